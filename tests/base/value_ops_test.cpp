// Value comparison, arithmetic, conversion and the column-value bridge.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "base/columnvalue.h"
#include "base/memory.h"
#include "base/messages.h"
#include "base/tovvar.h"

namespace {

// Tests for CTovVar: how values compare, read as truth and numbers, combine arithmetically,
// convert between tags and pass to and from ColumnValue. Small builders at the top make each kind
// of value. Date packs day, month and year. Binary copies bytes into a BlobAlloc block that the
// blob then holds. ListOf appends items in order. Most tests are case tables looped with a tag or
// label in each failure message. EXPECT_FATAL runs its statement in a gtest death-test child and
// expects exit code 1 with the text "Erro <code>:".
CTovVar Date(int day, int month, int year) { return CTovVar(PackedDate::FromInt32(PackDate(day, month, year))); }

CTovVar I32(int32_t v) { return CTovVar(v); }
CTovVar I64(int64_t v) { return CTovVar(v); }

// The caller's bytes are copied, so a string literal can be passed. MakeBlob then gets a block of
// exactly n bytes.
CTovVar Binary(const char* bytes, int32_t n)
{
  void* block = BlobAlloc(size_t(n));
  std::memcpy(block, bytes, size_t(n));
  return CTovVar(MakeBlob(n, block));
}

CTovVar ListOf(std::initializer_list<CTovVar> items)
{
  CTovVar l(ListDim{0, 1});
  for (const CTovVar& v : items)
    l.Append(v);
  return l;
}

// The tag check is a non-fatal EXPECT, so a wrong tag is reported and the text is still read. The
// string is built from Length rather than strlen, so inner NUL bytes survive.
std::string Text(const CTovVar& v)
{
  EXPECT_EQ(v.GetType(), VAR_TEXT);
  return std::string(v.GetText(), size_t(v.Length()));
}

// Day-month-year of a date, for messages and comparisons.
std::string Dmy(const CTovVar& v)
{
  PackedDate d = v.GetDate();
  return std::to_string(d.day) + "/" + std::to_string(d.month) + "/" + std::to_string(d.year);
}

// Days since 1 March of year 0 (proleptic Gregorian), an independent oracle
// for the date stepping.
int64_t CivilDays(int64_t y, int64_t m, int64_t d)
{
  // January and February count as months 11 and 12 of the year before, so a leap day is the last
  // day of its shifted year. Example: CivilDays(2012,2,29) is 734867 and CivilDays(2012,3,1) is
  // 734868.
  y -= m <= 2;
  // Subtracting 399 makes the division round down for negative years, so every year falls into a
  // whole 400-year era of 146097 days.
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  // Gives the day of the shifted year from a fixed month table: for March (m=3) the first term is
  // 0, and for February 29 it is 337 + 28 = 365.
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe;
}

void DeclineReports()
{
  // Every message query is answered with ANSWER_NO. EXPECT_FATAL installs this inside the
  // death-test child before running the statement.
  SetMessageAnswerHook([](const char*, const char*, int32_t) { return int32_t(ANSWER_NO); });
}

// The code is turned into a string by the preprocessor, so EXPECT_FATAL(x, 10) matches "Erro 10:"
// in the child's output.
#define EXPECT_FATAL(statement, code) \
  EXPECT_EXIT({ DeclineReports(); statement; }, ::testing::ExitedWithCode(1), "Erro " #code ":")

// ---- comparison ------------------------------------------------------------------

TEST(ValueCompare, AcrossAndWithinTags)
{
  struct Case {
    CTovVar a, b;
    int sign;
  };
  // Two adjacent addresses give pointer values with a known order.
  char cell[2];
  // The table shows several rules. int32, int64 and double compare by value across tags. Texts and
  // binaries compare unsigned bytes, with a proper prefix ordering first. Lists compare by count
  // before elements, so {9} is less than {1,1}. Null equals null.
  Case cases[] = {
      {I32(5), CTovVar(5.0), 0},
      {CTovVar(0.1 + 0.2), CTovVar(0.3), 0},  // inside the tolerance
      {CTovVar(1e-15), CTovVar(0.0), 1},
      {I32(3), I64(5000000000LL), -1},
      {I64(-1), I32(-1), 0},
      {I64(int64_t(1) << 40), CTovVar(1099511627776.5), -1},
      {CTovVar("abc"), CTovVar("abd"), -1},
      {CTovVar(""), CTovVar("a"), -1},
      {CTovVar("a"), CTovVar(""), 1},
      {CTovVar(""), CTovVar(""), 0},
      {CTovVar("Z"), CTovVar("a"), -1},
      {CTovVar("\xE9"), CTovVar("f"), 1},  // bytes are unsigned
      {ListOf({I32(1), I32(2)}), ListOf({I32(1), I32(3)}), -1},
      {ListOf({I32(9)}), ListOf({I32(1), I32(1)}), -1},
      {ListOf({}), ListOf({}), 0},
      {Binary("ab", 2), Binary("abc", 3), -1},
      {Binary("b", 1), Binary("abc", 3), 1},
      {CTovVar(MakeBlob(0, nullptr)), Binary("a", 1), -1},
      {CTovVar(MakeBlob(0, nullptr)), CTovVar(MakeBlob(0, nullptr)), 0},
      {Date(1, 2, 2012), Date(31, 1, 2012), 1},
      {Date(31, 12, 2011), Date(1, 1, 2012), -1},
      {Date(5, 3, 2012), Date(5, 3, 2012), 0},
      {CTovVar(static_cast<void*>(cell)), CTovVar(static_cast<void*>(cell + 1)), -1},
      {CTovVar(), CTovVar(), 0},
      {I32(INT32_MIN), I32(INT32_MAX), -1},
      {I64(INT64_MIN), I64(INT64_MAX), -1},
  };
  for (const Case& c : cases) {
    int r = CompareVars(c.a, c.b);
    // Only the sign of CompareVars is defined, so the result is folded to -1, 0 or 1 before it is
    // checked.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << "tags " << c.a.GetType() << "/" << c.b.GetType();
  }
}

TEST(ValueCompare, OperatorsFollowTheComparison)
{
  CTovVar a(I32(2)), b(CTovVar(3.0));
  EXPECT_TRUE(a < b);
  EXPECT_TRUE(a <= b);
  EXPECT_FALSE(a > b);
  EXPECT_FALSE(a >= b);
  EXPECT_TRUE(a != b);
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(CTovVar("x") == CTovVar("x"));
  EXPECT_TRUE(Date(1, 1, 2000) >= Date(1, 1, 2000));
}

TEST(ValueCompare, LocaleCollationIsPortuguese)
{
  // By bytes "B" < "a" and "é" > "f"; Portuguese collation orders them the other way.
  EXPECT_LT(CompareVars(CTovVar("B"), CTovVar("a"), false), 0);
  // The third argument selects locale collation, and false keeps the byte order shown in the first
  // line.
  EXPECT_GT(CompareVars(CTovVar("B"), CTovVar("a"), true), 0);
  EXPECT_LT(CompareVars(CTovVar("é"), CTovVar("f"), true), 0);
  EXPECT_LT(CompareVars(CTovVar("ação"), CTovVar("acre"), true), 0);
  EXPECT_EQ(CompareVars(CTovVar("maçã"), CTovVar("maçã"), true), 0);
  // Lists pass the flag on to their elements.
  EXPECT_GT(CompareVars(ListOf({CTovVar("B")}), ListOf({CTovVar("a")}), true), 0);
}

TEST(ValueCompareDeath, IncompatibleTagsAreFatal10)
{
  // Text against int32, date against int32 and null against text all end the process with code 10.
  // This holds for CompareVars and for the operators built on it.
  EXPECT_FATAL(CompareVars(CTovVar("1"), I32(1)), 10);
  EXPECT_FATAL((void)(Date(1, 1, 2000) == I32(1)), 10);
  EXPECT_FATAL((void)(CTovVar() < CTovVar("a")), 10);
}

TEST(ValueCompare, Compatibility)
{
  // The numeric tags are compatible with one another and texts with texts. A numeric-looking text
  // is still not compatible with a number.
  EXPECT_TRUE(IsCompatible(I32(1), CTovVar(1.0)));
  EXPECT_TRUE(IsCompatible(I64(1), I32(1)));
  EXPECT_TRUE(CTovVar("a").IsCompatible(CTovVar("")));
  EXPECT_FALSE(IsCompatible(CTovVar("1"), I32(1)));
  EXPECT_FALSE(Date(1, 1, 1).IsCompatible(I32(1)));
}

// ---- readings --------------------------------------------------------------------

TEST(ValueReadings, TruthAndNumbers)
{
  struct Case {
    CTovVar v;
    bool truth;
    int32_t i32;
    int64_t i64;
    double d;
  };
  int32_t packed = PackDate(5, 3, 2012);
  // For texts, IsTrue holds only for the exact text "S", and numeric readings of a text are zero.
  // A date reads as its packed int32 and is never true. ToInt on an int64 keeps the low 32 bits
  // (0x100000005 reads as 5). Doubles truncate toward zero (-2.7 reads as -2).
  Case cases[] = {
      {CTovVar("S"), true, 0, 0, 0},
      {CTovVar("s"), false, 0, 0, 0},
      {CTovVar("SS"), false, 0, 0, 0},
      {CTovVar("12"), false, 0, 0, 0},  // texts are no numbers here
      {CTovVar(-2.7), true, -2, -2, -2.7},
      {CTovVar(0.0), false, 0, 0, 0},
      {I32(-5), true, -5, -5, -5},
      {I64(0x100000005LL), true, 5, 0x100000005LL, 4294967301.0},
      {I64(0), false, 0, 0, 0},
      {Date(5, 3, 2012), false, packed, packed, double(packed)},
      {CTovVar(), false, 0, 0, 0},
      {ListOf({I32(1)}), false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.v.GetType());
    EXPECT_EQ(c.v.IsTrue(), c.truth);
    EXPECT_EQ(c.v.ToInt(), c.i32);
    EXPECT_EQ(c.v.ToInt64(), c.i64);
    EXPECT_DOUBLE_EQ(c.v.ToDouble(), c.d);
  }
}

TEST(ValueReadings, DoublesOutsideTheIntegerRangesAreDefined)
{
  // Doubles outside a target range saturate at its limits, and NaN reads as 0. Even 2147483647.9
  // stays at INT32_MAX after truncation.
  EXPECT_EQ(CTovVar(3e9).ToInt(), INT32_MAX);
  EXPECT_EQ(CTovVar(-3e9).ToInt(), INT32_MIN);
  EXPECT_EQ(CTovVar(3e9).ToInt64(), 3000000000LL);
  EXPECT_EQ(CTovVar(1e300).ToInt64(), INT64_MAX);
  EXPECT_EQ(CTovVar(-1e300).ToInt64(), INT64_MIN);
  EXPECT_EQ(CTovVar(std::nan("")).ToInt(), 0);
  EXPECT_EQ(CTovVar(std::nan("")).ToInt64(), 0);
  EXPECT_EQ(CTovVar(2147483647.9).ToInt(), INT32_MAX);
  EXPECT_EQ(CTovVar(-2147483648.9).ToInt(), INT32_MIN);
}

// ---- arithmetic ------------------------------------------------------------------

TEST(ValueArithmetic, ResultTagsAndValues)
{
  struct Case {
    const char* what;
    CTovVar result;
    int tag;
    double value;
  };
  // Tag rules: int32 plus or minus int32 wraps within int32. An int32 product widens to int64.
  // Every quotient is a double. int32 mixed with int64 sums to a double, not an int64. int64 with
  // int64 stays int64.
  Case cases[] = {
      {"int32 wraps", I32(INT32_MAX) + I32(1), VAR_INT32, double(INT32_MIN)},
      {"int32 minus wraps", I32(INT32_MIN) - I32(1), VAR_INT32, double(INT32_MAX)},
      {"int32 product widens", I32(65536) * I32(65536), VAR_INT64, 4294967296.0},
      {"int32 product sign", I32(-65536) * I32(65536), VAR_INT64, -4294967296.0},
      {"int32 quotient", I32(7) / I32(2), VAR_DOUBLE, 3.5},
      {"int64 sum", I64(1LL << 40) + I64(1), VAR_INT64, 1099511627777.0},
      {"int64 product", I64(3) * I64(-4), VAR_INT64, -12},
      {"mixed int32 int64 sum", I32(1) + I64(2), VAR_DOUBLE, 3},
      {"mixed int32 double", I32(1) - CTovVar(0.5), VAR_DOUBLE, 0.5},
      {"mixed product", I64(3) * CTovVar(0.5), VAR_DOUBLE, 1.5},
      {"double", CTovVar(1.25) * CTovVar(2.0), VAR_DOUBLE, 2.5},
      {"int64 quotient", I64(9) / I32(2), VAR_DOUBLE, 4.5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.result.GetType(), c.tag) << c.what;
    EXPECT_EQ(c.result.ToDouble(), c.value) << c.what;
  }
  // int64 products keep the low 64 bits.
  EXPECT_EQ((I64(INT64_MAX) * I64(2)).ToInt64(), -2);
  // A zero divisor gives the floating-point result.
  EXPECT_TRUE(std::isinf((I32(1) / I32(0)).ToDouble()));
  EXPECT_TRUE(std::isnan((CTovVar(0.0) / I64(0)).ToDouble()));
}

TEST(ValueArithmetic, TextsAndLists)
{
  EXPECT_EQ(Text(CTovVar("ab") + CTovVar("cd")), "abcd");
  // On texts, minus concatenates exactly as plus does.
  EXPECT_EQ(Text(CTovVar("ab") - CTovVar("cd")), "abcd");
  // Joining two empty texts gives a text with no allocated buffer.
  CTovVar empty = CTovVar("") + CTovVar("");
  EXPECT_TRUE(empty.IsText());
  EXPECT_FALSE(empty.HasBuffer());
  CTovVar grown("ab");
  grown.SetBlockGrowth(true);
  // A sum does not inherit the left operand's block-growth flag.
  EXPECT_FALSE((grown + CTovVar("c")).GetBlockGrowth());
  // Bytes after an inner NUL take part in a concatenation.
  CTovVar withNul("a");
  withNul.AppendChar('\0');
  EXPECT_EQ(Text(withNul + CTovVar("b")), std::string("a\0b", 3));

  CTovVar a(ListDim{0, 0});
  a.Append(I32(1));
  // A list sum copies both operands' items in order and reports base 0, as built for a. Items of
  // mixed tags are allowed.
  CTovVar sum = a + ListOf({I32(2), CTovVar("x")});
  ASSERT_EQ(sum.Count(), 3);
  EXPECT_EQ(sum.Base(), 0);
  EXPECT_EQ(sum.Item(2), CTovVar("x"));
  EXPECT_EQ(a.Count(), 1);  // operands unchanged
  // Adding a list to itself yields each item twice and still leaves a at one item.
  CTovVar twice = a + a;
  EXPECT_EQ(twice.Count(), 2);
}

TEST(ValueArithmetic, DateSteppingAndNormalising)
{
  struct Case {
    CTovVar result;
    int day, month, year;
  };
  // A number steps the date by whole days, with doubles truncated (2.9 steps 2). A date operand
  // adds or subtracts field by field before normalising. For example 31/1/2012 + (0,1,0) gives
  // 31/2/2012, and February 2012 has 29 days, so the result is 2/3/2012.
  Case cases[] = {
      {Date(31, 1, 2012) + I32(1), 1, 2, 2012},
      {Date(1, 3, 2012) - I32(1), 29, 2, 2012},
      {Date(1, 3, 2011) - I32(1), 28, 2, 2011},
      {Date(1, 3, 2000) - I32(1), 29, 2, 2000},
      {Date(1, 3, 1900) - I32(1), 28, 2, 1900},
      {Date(15, 6, 2012) + I32(-400), 12, 5, 2011},
      {Date(15, 6, 2012) - I32(-400), 20, 7, 2013},
      {Date(31, 12, 2012) + I32(1), 1, 1, 2013},
      {Date(1, 1, 2013) - I32(1), 31, 12, 2012},
      {Date(31, 1, 2012) + Date(0, 1, 0), 2, 3, 2012},
      {Date(15, 6, 2012) + I64(1), 16, 6, 2012},
      {Date(15, 6, 2012) + CTovVar(2.9), 17, 6, 2012},
      {Date(15, 6, 2012) - Date(0, 6, 0), 15, 12, 2011},   // month 0: December before
      {Date(15, 6, 2012) - Date(15, 0, 0), 31, 5, 2012},   // day 0: last day of the month before
      {Date(15, 11, 2012) + Date(0, 14, 0), 15, 1, 2014},  // month 25
      {Date(15, 6, 2012) - Date(0, 30, 0), 15, 12, 2009},  // month -24
      {Date(100, 100, 2000) + Date(100, 100, 0), 16, 2, 2017},  // beyond the signed byte while summing
  };
  for (const Case& c : cases)
    EXPECT_EQ(Dmy(c.result), Dmy(Date(c.day, c.month, c.year)));
}

TEST(ValueArithmetic, LargeDateStepsMatchTheCalendar)
{
  // The fixed seed repeats the same 500 cases on every run. Days stop at 28 so every start date
  // exists. Steps of up to 600000 days cross many leap and century years.
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> year(1600, 2400), month(1, 12), day(1, 28);
  std::uniform_int_distribution<int> step(-600000, 600000);
  for (int i = 0; i < 500; ++i) {
    int y = year(rng), m = month(rng), d = day(rng), n = step(rng);
    CTovVar moved = Date(d, m, y) + I32(n);
    PackedDate r = moved.GetDate();
    // The CivilDays difference between start and result must equal the step, checking the stepping
    // against an independent formula.
    ASSERT_EQ(CivilDays(r.year, r.month, r.day), CivilDays(y, m, d) + n)
        << d << "/" << m << "/" << y << " + " << n << " = " << Dmy(moved);
    ASSERT_GE(r.day, 1);
    ASSERT_LE(r.day, DaysInMonth(r.year, r.month));
  }
}

TEST(ValueArithmetic, CalendarHelpers)
{
  EXPECT_EQ(DaysInMonth(2012, 2), 29);
  EXPECT_EQ(DaysInMonth(1900, 2), 28);
  EXPECT_EQ(DaysInMonth(2000, 2), 29);
  // Year 0 counts as a leap year. Months outside 1..12 give 0 days, not a fatal error.
  EXPECT_EQ(DaysInMonth(0, 2), 29);
  EXPECT_EQ(DaysInMonth(2013, 4), 30);
  EXPECT_EQ(DaysInMonth(2013, 0), 0);
  EXPECT_EQ(DaysInMonth(2013, 13), 0);
  EXPECT_EQ(NormalizeDate(PackDate(32, 12, 1999)), PackDate(1, 1, 2000));
  EXPECT_EQ(NormalizeDate(PackDate(0, 1, 2000)), PackDate(31, 12, 1999));
  // Day 0 of March 2012 is 29 February, so day -1 is 28 February.
  EXPECT_EQ(NormalizeDate(PackDate(-1, 3, 2012)), PackDate(28, 2, 2012));
  EXPECT_EQ(NormalizeDate(PackDate(5, 13, 2000)), PackDate(5, 1, 2001));
  // Month -11 is 12 months below month 1, so it becomes January of the year before.
  EXPECT_EQ(NormalizeDate(PackDate(5, -11, 2000)), PackDate(5, 1, 1999));
}

TEST(ValueArithmetic, AssigningFormsAndSteps)
{
  CTovVar built("a");
  built.SetBlockGrowth(true);
  // With block growth on, 5000 one-byte appends grow the text in place to a 5001-byte length
  // inside an 8192-byte block.
  for (int i = 0; i < 5000; ++i)
    built += CTovVar("x");
  EXPECT_EQ(built.Length(), 5001);
  EXPECT_EQ(built.BlockCapacity(), 8192);  // grown in blocks, in place
  EXPECT_EQ(built.GetChar(5000), 'x');

  CTovVar self("ab");
  // Appending a text to itself doubles it instead of reading bytes already being written.
  self += self;
  EXPECT_EQ(Text(self), "abab");
  CTovVar fromEmpty("");
  fromEmpty += CTovVar("z");
  EXPECT_EQ(Text(fromEmpty), "z");
  CTovVar keep("q");
  keep += CTovVar("");
  EXPECT_EQ(Text(keep), "q");

  CTovVar n(I32(10));
  n -= I32(4);
  EXPECT_EQ(n, I32(6));
  n *= I32(2);
  EXPECT_EQ(n.GetType(), VAR_INT64);
  // n is int64 12 at this point, and division always gives a double, so the result is 1.5.
  n /= I32(8);
  EXPECT_EQ(n, CTovVar(1.5));
  // The conditional binds tighter than +=, so a true comparison adds int32 1.
  n += CTovVar("x") == CTovVar("x") ? I32(1) : I32(0);
  EXPECT_EQ(n, CTovVar(2.5));

  CTovVar i(I32(1));
  // Unlike built-in integers, the postfix forms also return the value after the step.
  EXPECT_EQ(i++, I32(2));  // both forms return the new value
  EXPECT_EQ(++i, I32(3));
  EXPECT_EQ(i--, I32(2));
  EXPECT_EQ(--i, I32(1));
  CTovVar day = Date(31, 12, 2012);
  // Stepping a date by one crosses the year boundary in both directions.
  EXPECT_EQ(Dmy(++day), "1/1/2013");
  EXPECT_EQ(Dmy(day--), "31/12/2012");

  CTovVar t("x");
  // Incrementing a text appends a space and decrementing drops the last byte. Decrementing an
  // empty text leaves it empty without a buffer and raises no error.
  EXPECT_EQ(Text(t++), "x ");
  EXPECT_EQ(Text(--t), "x");
  EXPECT_EQ(Text(--t), "");
  EXPECT_FALSE(t.HasBuffer());
  EXPECT_EQ(Text(--t), "");
}

TEST(ValueArithmeticDeath, PairsThatDoNotFitAreFatal10)
{
  // Pairs are checked by order: date + int32 steps the date, but int32 + date is fatal. List -
  // list is fatal even though list + list concatenates. Incrementing null is fatal too.
  EXPECT_FATAL(I32(3) + Date(1, 1, 2012), 10);
  EXPECT_FATAL(CTovVar("a") + I32(1), 10);
  EXPECT_FATAL(Date(1, 1, 2012) * I32(2), 10);
  EXPECT_FATAL(ListOf({}) - ListOf({}), 10);
  EXPECT_FATAL(CTovVar("4") / CTovVar("2"), 10);
  EXPECT_FATAL(Date(1, 1, 2012) + CTovVar("1"), 10);
  EXPECT_FATAL({ CTovVar n; ++n; }, 10);
}

// ---- conversion ------------------------------------------------------------------

struct ConvertCase {
  const char* what;
  CTovVar source;
  int target;
  CTovVar expected;
};

TEST(ValueConvert, TableCells)
{
  CTovVar emptyBin(MakeBlob(0, nullptr));
  CTovVar list = ListOf({I32(1), CTovVar("a")});
  // Notable cells: doubles become text as truncated integers even beyond the int32 range. Dates
  // become zero-padded MM-DD-YYYY text. Text turns into a double from its leading decimal number,
  // skipping leading spaces and trailing junk. The "nothing" cells come back with the int32 tag.
  // Text becomes a date without range checks. Int32 and date reach binary through their text, and
  // the last four targets give null.
  ConvertCase cases[] = {
      // to text
      {"text copy", CTovVar("abc"), VAR_TEXT, CTovVar("abc")},
      {"double truncated", CTovVar(-2.7), VAR_TEXT, CTovVar("-2")},
      {"double beyond int32", CTovVar(3e9 + 0.5), VAR_TEXT, CTovVar("3000000000")},
      {"double far beyond", CTovVar(-1e20), VAR_TEXT, CTovVar("-100000000000000000000")},
      {"date", Date(5, 3, 2012), VAR_TEXT, CTovVar("03-05-2012")},
      {"empty date", CTovVar(PackedDate()), VAR_TEXT, CTovVar("00-00-0000")},
      {"old date", Date(1, 1, 999), VAR_TEXT, CTovVar("01-01-0999")},
      {"far date", Date(1, 1, 12345), VAR_TEXT, CTovVar("01-01-12345")},
      {"list", list, VAR_TEXT, CTovVar("")},
      {"binary", Binary("hi", 2), VAR_TEXT, CTovVar("hi")},
      {"empty binary", emptyBin, VAR_TEXT, CTovVar("")},
      {"int32", I32(-42), VAR_TEXT, CTovVar("-42")},
      {"int64", I64(-9000000000LL), VAR_TEXT, CTovVar("-9000000000")},
      {"null", CTovVar(), VAR_TEXT, CTovVar("")},
      // to double
      {"text number", CTovVar("  -1.5e2xyz"), VAR_DOUBLE, CTovVar(-150.0)},
      {"text without number", CTovVar("abc"), VAR_DOUBLE, CTovVar(0.0)},
      {"text hex is no number", CTovVar("0x10"), VAR_DOUBLE, CTovVar(0.0)},
      {"text dangling exponent", CTovVar("2e"), VAR_DOUBLE, CTovVar(2.0)},
      {"empty text", CTovVar(""), VAR_DOUBLE, I32(0)},
      {"int32", I32(7), VAR_DOUBLE, CTovVar(7.0)},
      {"int64", I64(1LL << 40), VAR_DOUBLE, CTovVar(1099511627776.0)},
      {"date gives nothing", Date(1, 1, 2000), VAR_DOUBLE, I32(0)},
      {"binary number", Binary("2.5", 3), VAR_DOUBLE, CTovVar(2.5)},
      {"list", list, VAR_DOUBLE, I32(0)},
      // to int32
      {"text truncated", CTovVar("12.9"), VAR_INT32, I32(12)},
      {"negative text", CTovVar("-12.9"), VAR_INT32, I32(-12)},
      {"empty text", CTovVar(""), VAR_INT32, I32(0)},
      {"double", CTovVar(-7.9), VAR_INT32, I32(-7)},
      {"int64 low half", I64(0x100000003LL), VAR_INT32, I32(3)},
      {"pointer", CTovVar(static_cast<void*>(nullptr)), VAR_INT32, I32(0)},
      // to int64
      {"text integer", CTovVar("12.9"), VAR_INT64, I64(12)},
      {"big text", CTovVar(" 9000000000"), VAR_INT64, I64(9000000000LL)},
      {"text beyond 64 bits", CTovVar("99999999999999999999"), VAR_INT64, I64(INT64_MAX)},
      {"int32 sign", I32(-1), VAR_INT64, I64(-1)},
      {"double", CTovVar(-7.9), VAR_INT64, I64(-7)},
      {"binary", Binary("77", 2), VAR_INT64, I64(77)},
      // to date
      {"text", CTovVar("03-05-2012"), VAR_DATE, Date(5, 3, 2012)},
      {"year end", CTovVar("12-31-1999"), VAR_DATE, Date(31, 12, 1999)},
      {"no check", CTovVar("31-12-1999"), VAR_DATE, CTovVar(PackedDate::FromInt32(PackDate(12, 31, 1999)))},
      {"short text", CTovVar("03-05"), VAR_DATE, Date(5, 3, 0)},
      {"shorter text", CTovVar("1"), VAR_DATE, Date(0, 1, 0)},
      {"empty text", CTovVar(""), VAR_DATE, CTovVar(PackedDate())},
      {"double", CTovVar(5.0), VAR_DATE, CTovVar(PackedDate())},
      {"binary", Binary("03-05-2012", 10), VAR_DATE, CTovVar(PackedDate())},
      // to list
      {"text", CTovVar("a"), VAR_LIST, ListOf({})},
      {"list copy", list, VAR_LIST, list},
      {"null", CTovVar(), VAR_LIST, ListOf({})},
      // to binary
      {"text", CTovVar("ab"), VAR_BINARY, Binary("ab", 2)},
      {"empty text", CTovVar(""), VAR_BINARY, emptyBin},
      {"int32 via text", I32(12), VAR_BINARY, Binary("12", 2)},
      {"date via text", Date(5, 3, 2012), VAR_BINARY, Binary("03-05-2012", 10)},
      {"binary copy", Binary("x\0y", 3), VAR_BINARY, Binary("x\0y", 3)},
      {"list", list, VAR_BINARY, CTovVar()},
      {"null", CTovVar(), VAR_BINARY, CTovVar()},
      // targets without a conversion
      {"to null", CTovVar("a"), VAR_NULL, CTovVar()},
      {"to pointer", I32(1), VAR_POINTER, CTovVar()},
      {"to index", I32(1), VAR_INDEX, CTovVar()},
      {"to pointer array", I32(1), VAR_PTRARRAY, CTovVar()},
  };
  for (const ConvertCase& c : cases) {
    CTovVar before(c.source);
    CTovVar r = c.source.ConvertTo(c.target);
    // The tag is checked first with ASSERT, so a wrong tag stops the test before a cross-tag
    // CompareVars could end the process with code 10.
    ASSERT_EQ(r.GetType(), c.expected.GetType()) << c.what << " -> " << c.target;
    EXPECT_EQ(CompareVars(r, c.expected), 0) << c.what << " -> " << c.target;
    // ConvertTo must leave its source unchanged, checked against the copy taken before the call.
    EXPECT_EQ(CompareVars(c.source, before), 0) << c.what << ": source changed";
  }
}

TEST(ValueConvert, ShapesOfTheResults)
{
  // Binary-to-text keeps inner NUL bytes in the length and adds one NUL after the last byte.
  CTovVar fromBin = Binary("a\0b", 3).ConvertTo(VAR_TEXT);
  EXPECT_EQ(fromBin.Length(), 3);
  EXPECT_EQ(Text(fromBin), std::string("a\0b", 3));
  EXPECT_EQ(fromBin.TextBuffer()[3], '\0');

  CTovVar emptyList = I32(1).ConvertTo(VAR_LIST);
  EXPECT_EQ(emptyList.Count(), 0);
  EXPECT_EQ(emptyList.Base(), 1);

  CTovVar indexed = ListOf({I32(1), I32(2)});
  // The lookup gives the list an index chain. A list converted to a list comes back without it.
  indexed.Lookup(I32(1), 0);
  ASSERT_NE(indexed.IndexChain(), nullptr);
  EXPECT_EQ(indexed.ConvertTo(VAR_LIST).IndexChain(), nullptr);

  CTovVar emptyBin = CTovVar("").ConvertTo(VAR_BINARY);
  EXPECT_EQ(emptyBin.GetType(), VAR_BINARY);
  // Empty text converts to a binary whose data pointer is null, matching MakeBlob(0, nullptr).
  EXPECT_EQ(emptyBin.GetBlob().data, nullptr);
}

TEST(ValueConvert, BinaryBlocksAreReadOnlyToTheirEnd)
{
  // The block holds "12" but memory right behind it holds more digits.
  char* block = static_cast<char*>(BlobAlloc(4));
  std::memcpy(block, "1234", 4);
  CTovVar v(MakeBlob(2, block));
  // Only the blob's 2 bytes are parsed, so the digits "34" beyond its length do not change the
  // result 12.
  EXPECT_EQ(v.ConvertTo(VAR_INT64), I64(12));
  EXPECT_EQ(v.ConvertTo(VAR_INT32), I32(12));
  EXPECT_EQ(v.ConvertTo(VAR_DOUBLE), CTovVar(12.0));
}

TEST(ValueConvert, DateTextIsSharedPerThread)
{
  CTovVar a = Date(5, 3, 2012), b = Date(31, 12, 1999);
  const char* first = a.GetText();
  EXPECT_STREQ(first, "03-05-2012");
  const char* second = b.GetText();
  // Date text lives in one buffer per thread. The second call overwrites the first, so both
  // pointers show "12-31-1999".
  EXPECT_EQ(first, second);
  EXPECT_STREQ(first, "12-31-1999");

  // Another thread's dates leave this thread's text alone.
  std::thread other([] {
    for (int i = 0; i < 1000; ++i)
      Date(1, 1, 2000 + i % 50).GetText();
  });
  other.join();
  // The other thread's dates use their own buffer, so this thread's text is unchanged after the
  // join.
  EXPECT_STREQ(second, "12-31-1999");

  EXPECT_STREQ(CTovVar("txt").GetText(), "txt");
  EXPECT_STREQ(CTovVar("").GetText(), "");
  // GetText on a tag that is neither text nor date returns an empty string, and GetDate on one
  // returns an empty date.
  EXPECT_STREQ(I32(5).GetText(), "");
  EXPECT_EQ(Date(1, 2, 3).GetDate().ToInt32(), PackDate(1, 2, 3));
  EXPECT_TRUE(I32(5).GetDate().IsEmpty());
}

// ---- column values ---------------------------------------------------------------

TEST(ValueColumns, ToColumnValue)
{
  CTovVar text("abc");
  ColumnValue cv = text.ToColumnValue();
  EXPECT_EQ(cv.type, COL_TEXT);
  // The column value points into the text's own buffer, so it is valid only while text lives and
  // stays unchanged.
  EXPECT_EQ(cv.value.text, text.TextBuffer());  // not copied
  EXPECT_EQ(cv.length, 3);
  EXPECT_EQ(CTovVar("").ToColumnValue().length, 0);

  cv = I32(-5).ToColumnValue();
  EXPECT_EQ(cv.type, COL_INT32);
  EXPECT_EQ(cv.value.i32, -5);
  // Lengths are the byte widths of the values: 4 for int32 and date, 8 for double and int64.
  EXPECT_EQ(cv.length, 4);
  cv = CTovVar(2.5).ToColumnValue();
  EXPECT_EQ(cv.type, COL_DOUBLE);
  EXPECT_EQ(cv.value.d, 2.5);
  EXPECT_EQ(cv.length, 8);
  cv = I64(1LL << 40).ToColumnValue();
  EXPECT_EQ(cv.type, COL_INT64);
  EXPECT_EQ(cv.value.i64, 1LL << 40);
  EXPECT_EQ(cv.length, 8);
  cv = Date(5, 3, 2012).ToColumnValue();
  EXPECT_EQ(cv.type, COL_DATE);
  EXPECT_EQ(cv.value.date.year, 2012);
  EXPECT_EQ(cv.value.date.month, 3);
  EXPECT_EQ(cv.value.date.day, 5);
  EXPECT_EQ(cv.length, 4);
  CTovVar bin = Binary("xyz", 3);
  cv = bin.ToColumnValue();
  EXPECT_EQ(cv.type, COL_BINARY);
  // A binary hands over its own block pointer, just as text does.
  EXPECT_EQ(cv.value.block, bin.GetBlob().data);
  EXPECT_EQ(cv.length, 3);
  // Null, lists and pointers have no column form and all become int32 0.
  for (const CTovVar& other : {CTovVar(), ListOf({I32(1)}), CTovVar(static_cast<void*>(&cv))}) {
    cv = other.ToColumnValue();
    EXPECT_EQ(cv.type, COL_INT32);
    EXPECT_EQ(cv.value.i32, 0);
  }
}

TEST(ValueColumns, FromColumnValue)
{
  ColumnValue cv;
  cv.type = COL_TEXT;
  cv.value.text = "abcdef";  // not NUL-terminated at the length
  cv.length = 3;
  // Only length bytes are copied, so text need not end at that length.
  EXPECT_EQ(Text(CTovVar(cv)), "abc");
  cv.length = 0;
  CTovVar empty(cv);
  EXPECT_TRUE(empty.IsText());
  EXPECT_FALSE(empty.HasBuffer());

  cv = ColumnValue();
  cv.type = COL_TIMESTAMP;
  cv.value.timestamp = DbTimestamp{2012, 3, 5, 7, 8, 9};
  // Timestamps and times become digit texts, YYYYMMDDhhmmss and hhmmss, while a date stays a date.
  EXPECT_EQ(Text(CTovVar(cv)), "20120305070809");
  cv = ColumnValue();
  cv.type = COL_TIME;
  cv.value.time = DbTime{7, 8, 9};
  EXPECT_EQ(Text(CTovVar(cv)), "070809");
  cv = ColumnValue();
  cv.type = COL_DATE;
  cv.value.date = DbDate{2012, 3, 5};
  EXPECT_EQ(Dmy(CTovVar(cv)), "5/3/2012");
  cv = ColumnValue();
  cv.type = COL_INT64;
  cv.value.i64 = -(1LL << 40);
  EXPECT_EQ(CTovVar(cv), I64(-(1LL << 40)));
  EXPECT_EQ(CTovVar(cv).GetType(), VAR_INT64);
  cv.type = COL_INT32;
  cv.value.i32 = 9;
  EXPECT_EQ(CTovVar(cv).GetType(), VAR_INT32);
  cv.type = COL_DOUBLE;
  cv.value.d = 0.25;
  EXPECT_EQ(CTovVar(cv), CTovVar(0.25));
  cv.type = 9;
  // A type outside the handled ones gives null, as COL_NONE does.
  EXPECT_TRUE(CTovVar(cv).IsNull());
  cv.type = COL_NONE;
  EXPECT_TRUE(CTovVar(cv).IsNull());

  // Filling in place from the value's own text.
  CTovVar self("own text");
  // The column value points into self's own text while self is being refilled. The text must
  // survive this.
  self.FromColumnValue(self.ToColumnValue());
  EXPECT_EQ(Text(self), "own text");
  CTovVar replaced(ListOf({I32(1)}));
  ColumnValue num;
  num.type = COL_INT32;
  num.value.i32 = 4;
  num.length = 4;
  // Filling in place replaces the list with the int32 value.
  replaced.FromColumnValue(num);
  EXPECT_EQ(replaced, I32(4));
}

TEST(ValueColumns, BinaryBlocksChangeOwner)
{
  // FromColumnValue takes the column's block over.
  void* block = BlobAlloc(3);
  std::memcpy(block, "abc", 3);
  ColumnValue cv;
  cv.type = COL_BINARY;
  cv.value.block = block;
  cv.length = 3;
  CTovVar taken;
  // FromColumnValue keeps the same block pointer. The value now owns the block, and the column
  // must not free it.
  taken.FromColumnValue(cv);
  EXPECT_EQ(taken.GetBlob().data, block);
  EXPECT_EQ(taken.GetBlob().length, 3);

  // The constructor copies it and releases the column's block (the sanitizer
  // build sees a leak or a double free if either goes wrong).
  void* other = BlobAlloc(2);
  std::memcpy(other, "de", 2);
  cv.value.block = other;
  cv.length = 2;
  // The constructor makes a new block with the same bytes and frees the column's block, so the two
  // pointers differ.
  CTovVar copied(cv);
  EXPECT_NE(copied.GetBlob().data, other);
  EXPECT_EQ(CompareVars(copied, Binary("de", 2)), 0);

  cv.value.block = nullptr;
  cv.length = 0;
  // A null block with length 0 still yields a binary of length 0, not null.
  CTovVar none(cv);
  EXPECT_EQ(none.GetType(), VAR_BINARY);
  EXPECT_EQ(none.Length(), 0);
}

TEST(ValueColumns, RoundTrips)
{
  // Text, int32, double, int64 and date each come back from the column form with their tag and
  // value intact.
  for (const CTovVar& v : {CTovVar("texto"), I32(-3), CTovVar(1.5), I64(1LL << 50), Date(29, 2, 2012)}) {
    CTovVar back(v.ToColumnValue());
    EXPECT_EQ(back.GetType(), v.GetType());
    EXPECT_EQ(CompareVars(back, v), 0);
  }
}

}  // namespace

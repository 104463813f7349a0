/*
 * Checks the mask routines: padding a number with zeros or blanks to a width and decimals,
 * half-to-even rounding, compiling a mask text into place bytes, filling one slot of a compiled
 * mask, and formatting texts, dates and numbers with a mask. The fixture installs a message hook
 * for every test, so any box the code asks for is recorded in boxes and answered OK instead of
 * shown. Most tests end by checking that no box was asked for. The whole-number overflow test
 * expects one box per cut.
 */
#include "base/mask.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/maskplaces.h"
#include "base/messages.h"

namespace {

// Builds the string from the text pointer and the length the value reports, so the comparison
// covers exactly those bytes rather than reading up to a terminator.
std::string Str(const CTovVar& v) { return std::string(v.GetText(), size_t(v.Length())); }

// Records the boxes instead of showing them.
class MaskTest : public testing::Test {
 protected:
  void SetUp() override
  {
    // The hook stands in for the real box: it stores caption and message joined by '|' and answers
    // OK, so code that asks the user carries on as if confirmed.
    SetMessageAnswerHook([this](const char* message, const char* caption, int32_t) {
      boxes.push_back(std::string(caption) + "|" + message);
      return int32_t(ANSWER_OK);
    });
  }
  // The hook's lambda points at this fixture, so it is removed before the fixture is destroyed; a
  // later box then goes to the real dialog instead of a freed vector.
  void TearDown() override { SetMessageAnswerHook(nullptr); }
  // Entries are "caption|message", in the order the boxes were asked for.
  std::vector<std::string> boxes;
};

TEST_F(MaskTest, PadZerosAndBlanks)
{
  // zeros and blanks are the expected results for the same value, width and decimals; they differ
  // only in what fills the unused integer places.
  struct Case {
    CTovVar value;
    int32_t width, decimals;
    const char* zeros;
    const char* blanks;
  } cases[] = {
      {CTovVar(7), 2, 0, "07", " 7"},
      {CTovVar(3.14159), 3, 2, "003.14", "  3.14"},
      {CTovVar(-5.0), 4, 0, "-005", "  -5"},
      {CTovVar(long(-5)), 4, 0, "-005", "  -5"},
      {CTovVar(long(42)), 5, 2, "00042.00", "   42.00"},
      {CTovVar(0), 0, 0, "", ""},
      {CTovVar(12345.678), 3, 1, "345.7", "345.7"},  // cut silently to its last bytes
      {CTovVar("12"), 3, 0, "000", "  0"},            // a text has the number 0
      {CTovVar(2.5), 0, 1, ".5", ".5"},  // no integer places: only the point and decimals
      // Whole numbers without decimals print as "%.0f" does.
      {CTovVar(-0.0), 3, 0, "-00", " -0"},
      {CTovVar(123.0), 2, 0, "23", "23"},
      {CTovVar(int32_t(-2147483647 - 1)), 11, 0, "-2147483648", "-2147483648"},
      {CTovVar(1e20), 21, 0, "100000000000000000000", "100000000000000000000"},
      {CTovVar(2.5), 2, 0, "02", " 2"},
  };
  for (const Case& c : cases) {
    // Streaming the expected text names the failing row, since the loop gives no other hint.
    EXPECT_EQ(Str(PadZeros(c.value, c.width, c.decimals)), c.zeros) << c.zeros;
    EXPECT_EQ(Str(PadBlanks(c.value, c.width, c.decimals)), c.blanks) << c.blanks;
  }
  // A double cut to the width, as 12345.678 and 123.0 are, raises no box.
  EXPECT_TRUE(boxes.empty());
}

TEST_F(MaskTest, Int64OverflowIsReportedAndCut)
{
  // 123456 has six digits for four places: the last four, 3456, are kept and one box names the
  // original value.
  EXPECT_EQ(Str(PadZeros(CTovVar(long(123456)), 4)), "3456");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "TOV Software|Estouro de capacidade da mascara utilizada 123456");
  // "9.999" has four digit places around a literal point, so the same cut gives 3.456 and a second
  // box.
  EXPECT_EQ(Str(FormatValue(CTovVar(long(123456)), CTovVar("9.999"))), "3.456");
  EXPECT_EQ(boxes.size(), 2u);
}

TEST_F(MaskTest, RoundDecimalHalfToEven)
{
  struct Case {
    double x;
    int32_t d;
    double expected;
  } cases[] = {
      {2.5, 0, 2},         {3.5, 0, 4},         {-2.5, 0, -2},         {-0.125, 2, -0.12},
      {0.375, 2, 0.38},    {1234.5678, 2, 1234.57}, {7.6, -3, 8},      {2.4, 0, 2},
      {0.0, 3, 0.0},       {1e300, 2, 1e300},
  };
  // Ties go to the even neighbour at the given place: 2.5 becomes 2, 3.5 becomes 4, and 0.375
  // becomes 0.38. The row 7.6 with -3 gives 8, not a rounding to thousands, and 1e300 comes back
  // unchanged.
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(RoundDecimal(c.x, c.d), c.expected) << c.x << " " << c.d;
  CTovVar r = RoundValue(CTovVar(7), 2);
  // An int32 7 comes back as a double even though nothing needed rounding.
  EXPECT_EQ(r.GetType(), VAR_DOUBLE);
  EXPECT_DOUBLE_EQ(r.ToDouble(), 7.0);
}

TEST_F(MaskTest, CompileMaskBytes)
{
  // The compiled text starts with one character set by the & switches, which leave no trace in the
  // body. It is "0" with none, "1" with &Z, "2" with &M, and "3" with &m and &z together. Each
  // place letter becomes a byte, with x and X giving the same byte, while literals such as '.',
  // ',' and '-' stay. &R and &r become places, not switches. & before a place letter or another &
  // keeps that character as a literal, and a trailing & is dropped.
  struct Case {
    const char* mask;
    std::string compiled;
  } cases[] = {
      {"99.999-999", "0\xAD\xAD.\xAD\xAD\xAD-\xAD\xAD\xAD"},
      {"x#%X", "0\xA0\xB7\xAE\xA0"},
      {"&Z999,99", "1\xAD\xAD\xAD,\xAD\xAD"},
      {"&m&z", "3"},
      {"&M", "2"},
      {"&R&r", "0\xB8\xB8"},
      {"&9&#&X&%&&", "09#X%&"},
      {"ab&", "0ab"},
      {"", "0"},
  };
  for (const Case& c : cases) EXPECT_EQ(Str(CompileMask(CTovVar(c.mask))), c.compiled) << c.mask;
  // A value that is not a text compiles like the empty mask, to the prefix alone.
  EXPECT_EQ(Str(CompileMask(CTovVar(12))), "0");
}

TEST_F(MaskTest, FillMaskSlotSkipsLiteralsAndWaitsOnNonBlankPlaces)
{
  // The body has no switch prefix. It reads: literal '(', a place, ')', a place that refuses
  // blanks, then the sign place.
  std::string body = "(\xAD)\xB8\xAE";
  CTovVar compiled(body.c_str());
  std::string buffer = body;
  int32_t pos = 0;
  // The literal '(' is skipped before writing, so '1' lands at index 1 and pos ends past it, at 2.
  FillMaskSlot('1', &buffer[0], compiled, pos);
  EXPECT_EQ(pos, 2);
  FillMaskSlot(' ', &buffer[0], compiled, pos);  // the blank does not take the 0xB8 place
  // pos passed ')' and stopped on the next place without filling it, so the following 'z' still
  // lands at index 3.
  EXPECT_EQ(pos, 3);
  FillMaskSlot('z', &buffer[0], compiled, pos);
  EXPECT_EQ(pos, 4);
  FillMaskSlot('q', &buffer[0], compiled, pos);  // only the sign place is left: dropped
  EXPECT_EQ(pos, 5);
  // The filled places hold the characters; the sign place was never written and keeps its compiled
  // byte.
  EXPECT_EQ(buffer, "(1)z\xAE");
}

TEST_F(MaskTest, FormatTexts)
{
  // Characters fill the places left to right. Places left over get blanks ("12" in "99-99"),
  // surplus characters are dropped ("123456" in "999"), and an empty mask returns the text
  // unchanged. &M upper-cases, accented letters included. The &R place refuses a blank, so " b"
  // becomes "b ".
  struct Case {
    const char* value;
    const char* mask;
    std::string expected;
  } cases[] = {
      {"12345678", "99.999-999", "12.345-678"},
      {"ab", "&RX", "ab"},
      {" b", "&RX", "b "},
      {"abc", "&MXXX", "ABC"},
      {"ação", "&MXXXX", "AÇÃO"},
      {"abc", "&M", "ABC"},
      {"ab", "", "ab"},
      {"12", "99-99", "12-  "},
      {"123456", "999", "123"},
      {"1", "%9", "\xAE" "1"},      // a text leaves the sign place as it is
      {"a\xB7", "XX", "a\xB7"},     // a value's own byte equal to a place byte stays
      {"12", "99&", "12"},
  };
  for (const Case& c : cases) EXPECT_EQ(Str(FormatValue(CTovVar(c.value), CTovVar(c.mask))), c.expected) << c.mask;
  // With true the mask is taken as already compiled, so the compiled "9-9" gives "1-2".
  EXPECT_EQ(Str(FormatValue(CTovVar("12"), CompileMask(CTovVar("9-9")), true)), "1-2");
  // An empty value gives the empty text, not a row of blanks.
  EXPECT_EQ(Str(FormatValue(CTovVar(), CTovVar("99"))), "");
}

TEST_F(MaskTest, DatesIgnoreTheMask)
{
  PackedDate d;
  d.day = 5;
  d.month = 3;
  d.year = 2012;
  // A date always comes out as two-digit day, two-digit month and four-digit year joined by '/',
  // whatever the mask; an empty date keeps the slashes with blanks around them.
  EXPECT_EQ(Str(FormatValue(CTovVar(d), CTovVar("99-99"))), "05/03/2012");
  EXPECT_EQ(Str(FormatValue(CTovVar(PackedDate()), CTovVar(""))), "  /  /    ");
}

TEST_F(MaskTest, FormatNumbers)
{
  // Digits fill the digit places from the right and the decimals are rounded. Unused integer
  // places become blanks, or zeros with &Z, and so does a separator with no digit to its left:
  // 12.5 in "999.999,99" gives five blanks then "12,50". '%' takes '-' for a negative and a blank
  // otherwise. With no mask a double prints six decimals and a whole number all its digits. Text
  // outside the places, as "R$ ", stays.
  struct Case {
    CTovVar value;
    const char* mask;
    const char* expected;
  } cases[] = {
      {CTovVar(1234.5), "999.999,99", "  1.234,50"},
      {CTovVar(12.5), "999.999,99", "     12,50"},
      {CTovVar(12.5), "&Z999.999,99", "000.012,50"},
      {CTovVar(-12.5), "%999,99", "- 12,50"},
      {CTovVar(12.5), "%999,99", "  12,50"},
      {CTovVar(1234), "9.999", "1.234"},
      {CTovVar(234), "9.999", "  234"},
      {CTovVar(1234), "9.999,99", "1.234,00"},
      {CTovVar(long(-1234567)), "%9.999.999", "-1.234.567"},
      {CTovVar(0), "999,99", "  0,00"},
      {CTovVar(1234567.891), "999.999,99", "234.567,89"},  // too wide: cut silently
      {CTovVar(3.14159), "", "3.141590"},
      {CTovVar(-2.0), "", "-2.000000"},
      // Whole numbers without a mask: their digits, exact beyond a double's.
      {CTovVar(-2), "", "-2"},
      {CTovVar(long(9007199254740995)), "", "9007199254740995"},
      {CTovVar(long(9007199254740996)), "", "9007199254740996"},
      {CTovVar(long(INT64_MIN)), "", "-9223372036854775808"},
      {CTovVar(int32_t(INT32_MIN)), "", "-2147483648"},
      {CTovVar(5), "R$ &Z999", "R$ 005"},
  };
  for (const Case& c : cases) EXPECT_EQ(Str(FormatValue(c.value, CTovVar(c.mask))), c.expected) << c.mask;
  // Cutting 1234567.891 to the mask's width raises no box.
  EXPECT_TRUE(boxes.empty());
}

// "#" places are digit places of a number as "9" places are: they count for
// the width and the decimals, and take a blank where the number has no digit.
TEST_F(MaskTest, FormatNumbersWithBlankDigitPlaces)
{
  // The '%' sign place stays at the left edge, apart from the digits, as "-     13.835,65" shows.
  // A final '9' place rounds like the '#' places: 7.256 in "##,#9" gives " 7,26".
  struct Case {
    CTovVar value;
    const char* mask;
    const char* expected;
  } cases[] = {
      {CTovVar(13835.65), "%###.###.##9,99", "      13.835,65"},
      {CTovVar(-13835.65), "%###.###.##9,99", "-     13.835,65"},
      {CTovVar(12000), "%###.###.##9,99", "      12.000,00"},
      {CTovVar(1.50), "%###.###.##9,99", "           1,50"},
      {CTovVar(0), "%###.###.##9,99", "           0,00"},
      {CTovVar(1234), "###.##9,99", "  1.234,00"},
      {CTovVar(-1234), "%###.##9,99", "-  1.234,00"},
      {CTovVar(long(-1234567)), "%#.###.###", "-1.234.567"},
      {CTovVar(long(123456)), "###.###", "123.456"},  // fits: no overflow box
      {CTovVar(long(0)), "###", "  0"},
      {CTovVar(7.25), "##,##", " 7,25"},
      {CTovVar(7.256), "##,#9", " 7,26"},
      {CTovVar(12), "&Z###.##9", "000.012"},
      {CTovVar(1234567.891), "###.##9,99", "234.567,89"},  // too wide: cut silently as with "9"
      {CTovVar(5), "R$ ##9", "R$   5"},
  };
  for (const Case& c : cases) EXPECT_EQ(Str(FormatValue(c.value, CTovVar(c.mask))), c.expected) << c.mask;
  // As with "9" places, the cut of 1234567.891 raises no box.
  EXPECT_TRUE(boxes.empty());
}

}  // namespace

/*
 * Checks CTovDecimal, a 60-digit decimal with a power-of-ten exponent: parsing text and doubles,
 * writing text, the four operations, and reaching single digits. Values are built through Dec with
 * SetText and read back through Text with ToText, which writes all 60 digits. Full pads a short
 * expected form to that width, so cases stay brief. The exponent is the power of ten of the first
 * digit, so 123.45 has exponent 2 and digits 12345.
 */
#include "base/decimal.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Builds a decimal from text and ignores the length that SetText returns.
CTovDecimal Dec(const char* text)
{
  CTovDecimal d;
  d.SetText(text);
  return d;
}

std::string Repeat(const char* s, int n)
{
  std::string r;
  while (n-- > 0) r += s;
  return r;
}

std::string Text(const CTovDecimal& d)
{
  std::string s;
  d.ToText(s);
  return s;
}

CTovDecimal Dec(const std::string& text) { return Dec(text.c_str()); }

// The text ToText writes for a short form: all 60 digits are written, counted
// from the first significant one (from the "0" of zero itself).
std::string Full(std::string shortForm)
{
  // Examples: "0.3" counts 1 digit, already has a point and gets 59 zeros. "10" counts 2, gains a
  // point and gets 58. For "0" the count starts at the zero itself.
  size_t first = shortForm.find_first_of("123456789");
  if (first == std::string::npos) first = shortForm.find('0');
  int counted = 0;
  for (size_t i = first; i < shortForm.size(); ++i)
    if (shortForm[i] >= '0' && shortForm[i] <= '9') ++counted;
  if (shortForm.find('.') == std::string::npos && counted < 60) shortForm += '.';
  shortForm.append(size_t(60 - counted), '0');
  return shortForm;
}

TEST(DecimalTest, ParsesDigitsAndExponent)
{
  // Commas are skipped and a second point is ignored, so "12.3.4" reads as 12.34 with exponent 1.
  // Empty text is zero with exponent 0.
  struct Case {
    const char* text;
    int exponent;
    const char* firstDigits;
  } cases[] = {
      {"123.45", 2, "12345"}, {"0.05", -2, "5"},   {"50", 1, "50"},     {".5", -1, "5"},
      {"000.5", -1, "5"},     {"5.", 0, "5"},      {"1,234.5", 3, "12345"}, {"12.3.4", 1, "1234"},
      {"", 0, "0"},
  };
  for (const Case& c : cases) {
    CTovDecimal d = Dec(c.text);
    EXPECT_EQ(d.Exponent(), c.exponent) << c.text;
    for (size_t i = 0; c.firstDigits[i]; ++i) EXPECT_EQ(d.GetDigit(int32_t(i)), c.firstDigits[i] - '0') << c.text;
  }
  EXPECT_EQ(Text(Dec("123.45")), "123.45" + std::string(55, '0'));
  EXPECT_EQ(Text(Dec("0.05")), "0.05" + std::string(59, '0'));
  EXPECT_EQ(Text(Dec("-12.5")), "-12.5" + std::string(57, '0'));
  EXPECT_EQ(Text(Dec("-0")), "-0." + std::string(59, '0'));  // the sign of "-0" remains
  // SetText replaces the earlier content and returns the length of the text it took, here 4.
  EXPECT_EQ(Dec("abc").SetText("42.0"), 4);
}

TEST(DecimalTest, LongTextsKeepSixtyDigitsAndTheirPlaces)
{
  // 61 significant digits after the point: the 61st is dropped.
  std::string frac = "0." + std::string(60, '7') + "9";
  EXPECT_EQ(Text(Dec(frac.c_str())), "0." + std::string(60, '7'));

  // 70-digit integer ending in zeros: every digit is kept through the exponent.
  std::string big = "1" + std::string(69, '0');
  CTovDecimal d;
  EXPECT_EQ(d.SetText(big.c_str()), 70);
  EXPECT_EQ(d.Exponent(), 69);
  EXPECT_EQ(Text(d), big);

  // 70-digit integer whose last digits are not zero: refused rather than cut.
  std::string lossy = std::string(70, '9');
  EXPECT_EQ(d.SetText(lossy.c_str()), -1);
  // A refused text leaves zero with exponent 0.
  EXPECT_TRUE(d.IsZero());
  EXPECT_EQ(d.Exponent(), 0);

  // Past the 60 digits the fraction is truncation at the precision, not refused.
  std::string withFraction = std::string(59, '1') + ".25";
  EXPECT_EQ(d.SetText(withFraction.c_str()), 62);
  EXPECT_EQ(Text(d), std::string(59, '1') + ".2");
}

TEST(DecimalTest, ArithmeticGivesExactTexts)
{
  // Results are truncated, not rounded, at 60 digits. 2/3 ends in 6, and 100/7 has 2 integer
  // digits and 58 decimals: nine repeats of 285714, then 2857. Division by zero writes '?' as the
  // first digit.
  struct Case {
    const char* a;
    char op;
    const char* b;
    std::string expected;
  } cases[] = {
      {"0.1", '+', "0.2", Full("0.3")},
      {"9.99", '+', "0.01", Full("10")},
      {"0.5", '+', "0.5", Full("1")},
      {"5", '+', "0.001", Full("5.001")},
      {"0.001", '+', "5", Full("5.001")},
      {"-7", '+', "3", Full("-4")},
      {"3", '+', "-7", Full("-4")},
      {"-2", '+', "-3.5", Full("-5.5")},
      {"5", '-', "7", Full("-2")},
      {"7", '-', "7", Full("0")},
      {"1", '-', "100", Full("-99")},
      {"-3", '-', "-7", Full("4")},
      {"5", '-', "-3", Full("8")},
      {"-5", '-', "3", Full("-8")},
      {"123.456", '-', "0.0005", Full("123.4555")},
      {"1000", '-', "0.01", Full("999.99")},
      {"1.5", '*', "1.5", Full("2.25")},
      {"99", '*', "99", Full("9801")},
      {"-2.5", '*', "4", Full("-10")},
      {"-0.5", '*', "-0.02", Full("0.01")},
      {"0", '*', "123", Full("0")},
      {"10", '/', "4", Full("2.5")},
      {"-1", '/', "8", Full("-0.125")},
      {"0", '/', "5", Full("0")},
      {"1", '/', "3", "0." + std::string(60, '3')},
      {"2", '/', "3", "0." + std::string(60, '6')},
      {"100", '/', "7", "14." + Repeat("285714", 9) + "2857"},
      {"5", '/', "0", "?." + std::string(59, '0')},
  };
  for (const Case& c : cases) {
    CTovDecimal a = Dec(c.a), b = Dec(c.b);
    switch (c.op) {
      case '+': a += b; break;
      case '-': a -= b; break;
      case '*': a *= b; break;
      case '/': a /= b; break;
    }
    EXPECT_EQ(Text(a), c.expected) << c.a << ' ' << c.op << ' ' << c.b;
  }
}

TEST(DecimalTest, ZeroResultsArePositiveWithExponentZero)
{
  CTovDecimal a = Dec("7.25");
  a -= Dec("7.25");
  EXPECT_TRUE(a.IsZero());
  EXPECT_FALSE(a.IsNegative());
  EXPECT_EQ(a.Exponent(), 0);

  CTovDecimal q = Dec("-5");
  q /= Dec("0");
  EXPECT_FALSE(q.IsNegative());
  EXPECT_EQ(q.Exponent(), 0);
  // The division-by-zero marker is the digit value 0xF, outside 0–9, and it is written as '?'.
  EXPECT_EQ(q.GetDigit(0), 0xF);
}

TEST(DecimalTest, ResultsBeyondSixtyDigitsAreTruncated)
{
  CTovDecimal third = Dec("1");
  third /= Dec("3");
  third *= Dec("3");
  // 1/3 is already cut at 60 threes, so multiplying back by 3 gives 60 nines rather than 1.
  EXPECT_EQ(Text(third), "0." + std::string(60, '9'));

  // A carry out of the 60 places keeps its magnitude.
  std::string nines(60, '9');
  CTovDecimal d = Dec(nines.c_str());
  d += Dec("1");
  EXPECT_EQ(Text(d), "1" + std::string(60, '0'));
  EXPECT_EQ(d.Exponent(), 60);

  // Digits of a much smaller addend fall below the last place.
  CTovDecimal e = Dec("1");
  std::string tiny = "0." + std::string(70, '0') + "1";
  e += Dec(tiny.c_str());
  EXPECT_EQ(Text(e), Full("1"));
}

TEST(DecimalTest, AddingIntoZeroKeepsTheValue)
{
  CTovDecimal z;
  // Adding into a default, zero-valued decimal gives the addend exactly, and subtracting it back
  // gives zero again.
  z += Dec("0.05");
  std::string s = Text(z);
  EXPECT_EQ(s.substr(0, 4), "0.05");
  EXPECT_EQ(s.find_first_not_of('0', 4), std::string::npos);
  z -= Dec("0.05");
  EXPECT_TRUE(z.IsZero());

  CTovDecimal y;
  y += Dec("123");
  EXPECT_EQ(Text(y), Full("123"));
}

TEST(DecimalTest, SetDoubleRoundsTheDecimalFormHalfAwayFromZero)
{
  // SetDouble writes the double as fixed text with the given decimals, rounding that form half
  // away from zero, and parses it. It returns the text's length. With -1, six places are written,
  // so 0.1 gives the 8-character 0.100000. 2.675 gives 2.68 although the double lies just below
  // 2.675. -0.0000004 at 2 places becomes an unsigned zero of length 4.
  struct Case {
    double value;
    int decimals;
    std::string expected;
    int32_t length;  // of the fixed text that was parsed
  } cases[] = {
      {0.45, 2, Full("0.45"), 4},      {0.45, 1, Full("0.5"), 3},     {0.45, 0, Full("0"), 1},
      {0.444, 0, Full("0"), 1},        {2.675, 2, Full("2.68"), 4},   {1.005, 2, Full("1.01"), 4},
      {-2.4445, 0, Full("-2"), 2},     {2.4444, 0, Full("2"), 1},     {2.5, 0, Full("3"), 1},
      {-2.5, 0, Full("-3"), 2},        {9.996, 2, Full("10"), 5},     {0.1, -1, Full("0.1"), 8},
      {1234.5678, -1, Full("1234.5678"), 11}, {0.0000004, -1, Full("0"), 8},
      {-0.0000004, 2, Full("0"), 4},   {0.0, 2, Full("0"), 4},        {1e20, 0, Full("100000000000000000000"), 21},
  };
  for (const Case& c : cases) {
    CTovDecimal d;
    EXPECT_EQ(d.SetDouble(c.value, c.decimals), c.length) << c.value << " " << c.decimals;
    EXPECT_EQ(Text(d), c.expected) << c.value << " " << c.decimals;
  }
  CTovDecimal n;
  // Infinity is refused with -1 and leaves zero.
  EXPECT_EQ(n.SetDouble(1.0 / 0.0, 2), -1);
  EXPECT_TRUE(n.IsZero());
}

TEST(DecimalTest, DigitAccessAndShifts)
{
  CTovDecimal d = Dec("12");
  // ShiftRight moves the digits one place down and raises the exponent, keeping the value.
  // ShiftLeft does the opposite, and the second call drops the leading 1.
  EXPECT_EQ(d.ShiftRight(), 1);
  EXPECT_EQ(d.Exponent(), 2);
  EXPECT_EQ(Text(d), "012." + std::string(57, '0'));  // 0.12 × 10^2: the value is kept
  EXPECT_EQ(d.ShiftLeft(), 2);
  EXPECT_EQ(d.Exponent(), 1);
  EXPECT_EQ(d.ShiftLeft(), 1);  // the first digit is lost
  EXPECT_EQ(d.GetDigit(0), 2);

  CTovDecimal e;
  e.SetDigit(59, 9);
  e.IncrementDigit(59);
  EXPECT_EQ(e.GetDigit(59), 10);  // no carry into the digit before
  EXPECT_EQ(e.GetDigit(58), 0);
  e.SetDigit(60, 5);  // outside: ignored
  EXPECT_EQ(e.GetDigit(60), 0);

  std::string s;
  // ToText returns the first character it wrote.
  EXPECT_EQ(Dec("0.5").ToText(s), '0');
  // A 7 in the 60th decimal place has exponent −60.
  EXPECT_EQ(Dec("0." + std::string(59, '0') + "7").Exponent(), -60);
}

TEST(DecimalTest, NegativeExponentTextsGrowWithTheExponent)
{
  std::string text = "0." + std::string(499, '0') + "3";
  CTovDecimal d = Dec(text.c_str());
  // The exponent is not bound by the 60 digits, and the written text grows with it: 499 zeros,
  // then the 3, then 59 padding zeros.
  EXPECT_EQ(d.Exponent(), -500);
  EXPECT_EQ(Text(d), "0." + std::string(499, '0') + "3" + std::string(59, '0'));
}

}  // namespace

/*
 * Tests the check-digit, due-date factor, free-field, barcode, typeable-line and CPF/CNPJ routines
 * from base/boleto.h, mostly through tables of inputs paired with the expected texts. The fixture
 * installs a message hook that records the text of each message box and answers OK, so a refused
 * input can be checked by the box it raises instead of blocking on a dialog. TearDown removes the
 * hook again. BarcodeOfLine rebuilds a barcode from a typeable line, which lets each barcode case
 * check that the two outputs carry the same digits.
 */
#include "base/boleto.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/messages.h"

namespace {

// Copies exactly Length() bytes from GetText, so an empty value gives "".
std::string Str(const CTovVar& v) { return std::string(v.GetText(), size_t(v.Length())); }

// Builds a packed date value, narrowing day and month to 8 bits and the year to 16 bits.
CTovVar Date(int day, int month, int year)
{
  PackedDate d;
  d.day = int8_t(day);
  d.month = int8_t(month);
  d.year = int16_t(year);
  return CTovVar(d);
}

class BoletoTest : public testing::Test {
 protected:
  void SetUp() override
  {
    // Only the message text is kept, and every box is answered ANSWER_OK, so no test waits on a
    // dialog.
    SetMessageAnswerHook([this](const char* message, const char*, int32_t) {
      boxes.push_back(message);
      return int32_t(ANSWER_OK);
    });
  }
  // Clearing the hook stops later tests from writing into the vector of a destroyed fixture.
  void TearDown() override { SetMessageAnswerHook(nullptr); }
  std::vector<std::string> boxes;
};

// The barcode that a typeable line stands for: bank and currency, the general
// digit, factor and amount, and the free field without the fields' digits.
std::string BarcodeOfLine(const std::string& line)
{
  // Only digits are collected, so the dots and blanks of the line are ignored.
  std::string d;
  for (char c : line)
    if (c >= '0' && c <= '9') d += c;
  // A line without exactly 47 digits gives a text naming the count, which can never equal a
  // 44-digit barcode.
  if (d.size() != 47) return "bad length " + std::to_string(d.size());
  // Line digits 0-3 are bank and currency, 4-8 are the first five free digits (9 is their field
  // digit), 10-19 are the next ten (20 is their digit), 21-30 are the last ten (31 is their
  // digit), 32 is the general digit and 33-46 are factor and amount. The pieces add up to
  // 4+1+14+5+10+10 = 44 digits.
  return d.substr(0, 4) + d.substr(32, 1) + d.substr(33, 14) + d.substr(4, 5) + d.substr(10, 10) + d.substr(21, 10);
}

TEST_F(BoletoTest, CheckDigits)
{
  EXPECT_EQ(Str(CheckDigitMod10(CTovVar("01230067896"))), "3");
  EXPECT_EQ(Str(CheckDigitMod10(CTovVar(123))), "0");
  EXPECT_EQ(Str(CheckDigitMod10(CTovVar("123"))), "0");
  EXPECT_EQ(Str(CheckDigitMod10(CTovVar("0"))), "0");
  // For the text "-1" the test only requires some single decimal digit, not a particular one.
  EXPECT_EQ(Str(CheckDigitMod10(CTovVar("-1"))).size(), 1u);  // garbage in, still one digit
  EXPECT_GE(Str(CheckDigitMod10(CTovVar("-1")))[0], '0');
  EXPECT_LE(Str(CheckDigitMod10(CTovVar("-1")))[0], '9');

  // With a second argument of 0 the mod-11 digit comes back as an integer value, not as a text.
  CTovVar d = CheckDigitMod11(CTovVar("261533"), 0);
  EXPECT_EQ(d.GetType(), VAR_INT32);
  EXPECT_EQ(d.ToInt(), 9);
  EXPECT_EQ(CheckDigitMod11(CTovVar(261533), 0).ToInt(), 9);
  EXPECT_EQ(CheckDigitMod11(CTovVar(-261533), 0).ToInt(), 0);   // no digits: remainder 0
  EXPECT_EQ(CheckDigitMod11(CTovVar("261533"), 2).ToInt(), 7);  // 92 mod 11 = 4
}

TEST_F(BoletoTest, DueDateFactor)
{
  struct Case {
    CTovVar due;
    const char* factor;
  } cases[] = {
      {Date(3, 7, 2000), "1000"},  {Date(4, 7, 2000), "1001"},  {Date(1, 1, 1999), "1000"},
      {Date(21, 2, 2025), "9999"}, {Date(22, 2, 2025), "1000"},  // the banks' restart
      {Date(30, 11, 2025), "1281"}, {PackedDate(), "0000"},      {CTovVar("4321"), "4321"},
      {CTovVar(), "0000"},
  };
  // Streaming the factor names the failing case in the output.
  for (const Case& c : cases) EXPECT_EQ(Str(DueDateFactor(c.due)), c.factor) << c.factor;
}

TEST_F(BoletoTest, BarcodeDigitIsNeverZero)
{
  // Remainder 0 and 1 give "1"; the digit's own place does not count.
  EXPECT_EQ(Str(BarcodeCheckDigit(CTovVar("00000"))), "1");
  // This is the barcode expected from the short free field case below, so its general digit 3 is
  // also checked here on its own.
  std::string code = "34193100000000000011230000000000000000000000";
  EXPECT_EQ(Str(BarcodeCheckDigit(CTovVar(code.c_str()))), "3");
  // Position 4 holds the general digit, and changing it must leave the result unchanged.
  code[4] = '7';
  EXPECT_EQ(Str(BarcodeCheckDigit(CTovVar(code.c_str()))), "3");
}

TEST_F(BoletoTest, FreeFieldLayouts)
{
  struct Case {
    CTovVar field;
    const char* expected;
  } cases[] = {
      {BoletoFieldBancoob(CTovVar(1), CTovVar(3069), CTovVar(123456), CTovVar(1), CTovVar(7654321), CTovVar(1)),
       "1306901012345607654321001"},
      {BoletoFieldBancoBrasil(CTovVar(12345678901.0), CTovVar(1234), CTovVar(567890), CTovVar(18)),
       "1234567890112340056789018"},
      {BoletoFieldConvenioBB(CTovVar(0), CTovVar(123456), CTovVar(12345678901.0), CTovVar(21)),
       "0000001234561234567890121"},
      {BoletoFieldSicredi(CTovVar(22200001), CTovVar(710), CTovVar(3), CTovVar(12345)),
       "3122200001007100312345103"},
      {BoletoFieldItau(CTovVar(12345678), CTovVar(57), CTovVar(12345), CTovVar(109)), "1091234567800057123457000"},
      {BoletoFieldItauConvenio(CTovVar(12345678), CTovVar(1234567), CTovVar(12345), CTovVar(198)),
       "1981234567812345671234580"},
      // Digit texts count as their numbers.
      {BoletoFieldItau(CTovVar("12345678"), CTovVar(" 0057"), CTovVar("12345"), CTovVar("109")),
       "1091234567800057123457000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Str(c.field), c.expected);
    // Every layout must give exactly 25 characters, the width of the free field in the barcode.
    EXPECT_EQ(c.field.Length(), 25);
  }
}

TEST_F(BoletoTest, BarcodeAndTypeableLineAgree)
{
  struct Case {
    int bank;
    CTovVar due;
    double amount;
    CTovVar free;
    const char* barcode;
    const char* line;
  } cases[] = {
      {1, Date(15, 12, 2025), 1234.56, CTovVar("1234567890112340056789018"),
       "00192129600001234561234567890112340056789018",
       "00191.23454 67890.112344 00567.890181 2 12960000123456"},
      {341, Date(3, 7, 2000), 0.01, CTovVar("1091234567800057123457000"),
       "34199100000000000011091234567800057123457000",
       "34191.09123 34567.800056 71234.570001 9 10000000000001"},
      // A short free field is filled on the right in the barcode and in the line alike.
      {341, Date(3, 7, 2000), 0.01, CTovVar(" 123 "), "34193100000000000011230000000000000000000000", nullptr},
  };
  for (const Case& c : cases) {
    // Both builders get the same bank, currency 9, due date, amount and free field, so the two
    // results differ only in layout.
    std::string code = Str(BoletoBarcode(CTovVar(c.bank), CTovVar(9), c.due, CTovVar(c.amount), c.free));
    std::string line = Str(BoletoTypeableLine(CTovVar(c.bank), CTovVar(9), c.due, CTovVar(c.amount), c.free));
    EXPECT_EQ(code, c.barcode);
    // The short free field case has no expected line; only the line's length and its agreement
    // with the barcode are checked.
    if (c.line) {
      EXPECT_EQ(line, c.line);
    }
    EXPECT_EQ(line.size(), 54u);
    EXPECT_EQ(BarcodeOfLine(line), code);
  }
  // No case, not even the short free field, raises a message box.
  EXPECT_TRUE(boxes.empty());
}

TEST_F(BoletoTest, AmountOutsideTheBarcodeIsRefused)
{
  CTovVar free("1234567890112340056789018");
  // 99999999.99 is the largest amount that fits, and it still gives a full 44-digit barcode
  // without a box.
  EXPECT_EQ(Str(BoletoBarcode(CTovVar(1), CTovVar(9), Date(1, 1, 2026), CTovVar(99999999.99), free)).size(), 44u);
  EXPECT_TRUE(boxes.empty());
  // One cent above the limit in the barcode, or a negative amount in the line, returns the empty
  // text and raises one box each; only the first box's text is compared.
  EXPECT_EQ(Str(BoletoBarcode(CTovVar(1), CTovVar(9), Date(1, 1, 2026), CTovVar(100000000.0), free)), "");
  EXPECT_EQ(Str(BoletoTypeableLine(CTovVar(1), CTovVar(9), Date(1, 1, 2026), CTovVar(-5.0), free)), "");
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0], "Valor do boleto fora do limite do código de barras (0,00 a 99.999.999,99)");
}

TEST_F(BoletoTest, CpfAndCnpj)
{
  struct Case {
    const char* text;
    bool cpf;
    bool cnpj;
  } cases[] = {
      {"52998224725", true, false},
      {"  52998224725 ", true, false},
      {"52998224726", false, false},
      {"52998224735", false, false},
      {"529.982.247-25", false, false},
      {"11111111111", false, false},
      {"11222333000181", false, true},
      {"11222333000182", false, false},
      {"11222333000191", false, false},
      {"00000000000000", false, false},
      {"12ABC34501DE35", false, true},  // alphanumeric CNPJ
      {"12ABC34501DF35", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    // Each text goes through both routines, so a valid CPF must fail as a CNPJ and the reverse.
    // The formatted "529.982.247-25" fails, while the surrounding blanks of the second case are
    // accepted.
    EXPECT_EQ(CheckCpf(CTovVar(c.text)), c.cpf) << c.text;
    EXPECT_EQ(CheckCnpj(CTovVar(c.text)), c.cnpj) << c.text;
  }
  EXPECT_FALSE(CheckCpf(CTovVar(long(52998224725))));  // a number is not a text
}

}  // namespace

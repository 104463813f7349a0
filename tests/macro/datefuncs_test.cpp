// The built-ins on dates, numbers and amounts, and those for bank payment
// forms, called from macros.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/boleto.h"
#include "base/dates.h"
#include "base/numwords.h"
#include "macro/macrohost.h"
#include "screens/formdata.h"

namespace {

// Copies a value's text view into a std::string, so results and logs compare directly with
// literals.
std::string Text(const CTovVar& v) { return std::string(v.TextView()); }

// What one expression leaves behind: the value assigned to r and the text the macro run logged,
// such as a usage line.
struct Outcome {
  CTovVar value;
  std::string log;
};

// Wraps the expression as "r = <expression>;", runs it against a fresh table and reads r back by
// name, so no value or log carries over from one case to the next.
Outcome Eval(const std::string& expression)
{
  CTForm_Data table;
  CTovVar log = RunMacroText(CTovVar(("r = " + expression + ";").c_str()), &table);
  return {table.GetValue(CTovVar("r")), Text(log)};
}

// Ties go to the even neighbour (2.5→2, 3.5→4, -2.5→-2), ArredondarBaixo goes down even below zero
// (-1.25→-1.3), negative places round to tens (1234, -2 up→1300), and a huge place count leaves
// the value as it is.
TEST(MacroNumberBuiltins, Rounding)
{
  struct Case {
    const char* expression;
    double expected;
  } cases[] = {
      {"Arredondar(2.5, 0)", 2},        {"Arredondar(3.5, 0)", 4},          {"Arredondar(-2.5, 0)", -2},
      {"Arredondar(1.005, 2)", 1.0},    {"Arredondar(12.99923, 2)", 13.0},  {"ArredondarBaixo(-1.25, 1)", -1.3},
      {"ArredondarCima(1.21, 1)", 1.3}, {"ArredondarCima(1.1, 2)", 1.1},    {"ArredondarBaixo(1.15, 2)", 1.15},
      {"ArredondarBaixo(1.99, 0)", 1},  {"ArredondarCima(1234, -2)", 1300}, {"ArredondarCima(2.5, 1000)", 2.5},
  };
  for (const Case& c : cases) {
    Outcome o = Eval(c.expression);
    ASSERT_EQ(o.value.GetType(), VAR_DOUBLE) << c.expression;
    // The tolerance absorbs binary representation: 1.005 is stored just under itself, so rounding
    // it to two places gives 1.0.
    EXPECT_NEAR(o.value.ToDouble(), c.expected, 1e-12) << c.expression;
    EXPECT_EQ(o.log, "") << c.expression;
  }
  struct Usage {
    const char* expression;
    const char* log;
  } usages[] = {
      {"Arredondar(\"x\", 2)",
       "Informe o valor a ser arredondado e a quantidade de casas decimais. Ex: Arredondar(12.99923,2).\n"},
      {"ArredondarBaixo(1)", "Informe o valor a ser arredondar para baixo e a quantidade de casas decimais. Ex: "
                             "ArredondarBaixo(12.99923,2).\n"},
      {"ArredondarCima()", "Informe o valor a ser arredondado para cima e a quantidade de casas decimais. Ex: "
                           "ArredondarCima(12.99923,2).\n"},
  };
  // Text where a number is due, or too few arguments, give int32 0 and a usage line ending in a
  // newline, rather than a double result.
  for (const Usage& u : usages) {
    Outcome o = Eval(u.expression);
    EXPECT_EQ(o.value.GetType(), VAR_INT32) << u.expression;
    EXPECT_EQ(o.value.ToInt(), 0);
    EXPECT_EQ(o.log, u.log);
  }
}

// Numerico reads "." as thousands and "," as decimals, gives double 0 for text without digits and
// for dates, and keeps int32 for an int32 argument.
TEST(MacroNumberBuiltins, NumbersFromTextsAndColours)
{
  struct Case {
    const char* expression;
    int tag;
    double expected;
  } cases[] = {
      {"Numerico(\"R$ 1.234,56\")", VAR_DOUBLE, 1234.56},
      {"Numerico(\"R$ 1.234,56\", 1)", VAR_DOUBLE, 1.234},
      {"Numerico(\"abc\")", VAR_DOUBLE, 0},
      {"Numerico(\"\")", VAR_DOUBLE, 0},
      {"Numerico(Data(1, 1, 2000))", VAR_DOUBLE, 0},
      {"Numerico(Inteiro(7.9))", VAR_INT32, 7},
      {"Inteiro(-7.9)", VAR_INT32, -7},
      {"RGB(255, 0, 0)", VAR_INT32, 16711680},
      {"RGB(1, 2, 3)", VAR_INT32, 66051},
      {"RGB(1, 2)", VAR_INT32, 0},
  };
  // RGB puts red highest: RGB(1, 2, 3) = 1·65536 + 2·256 + 3 = 66051, and a missing component
  // gives 0.
  for (const Case& c : cases) {
    Outcome o = Eval(c.expression);
    EXPECT_EQ(o.value.GetType(), c.tag) << c.expression;
    EXPECT_NEAR(o.value.ToDouble(), c.expected, 1e-9) << c.expression;
  }
  // Inteiro of a text yields an empty list with base 1 instead of a number.
  Outcome list = Eval("Inteiro(\"7\")");
  ASSERT_EQ(list.value.GetType(), VAR_LIST);
  EXPECT_EQ(list.value.Count(), 0);
  EXPECT_EQ(list.value.Base(), 1);
}

// Text dates with one-digit fields are not read as day/month/year: "5/1/2012" gives day 5, month 0
// and year 12. 1/1/2000 is a Saturday, so DiaSemana gives 6 and DiaUtil gives 0 for it and the
// Sunday after, 1 for the Monday.
TEST(MacroDateBuiltins, ResultsByArguments)
{
  struct Case {
    const char* expression;
    const char* text;  // int32 results as their number
  } cases[] = {
      {"Dia(Data(31, 2, 2012))", "31"},  // not checked against the calendar
      {"Mes(Data(31, 2, 2012))", "2"},
      {"Ano(Data(\"25/12/2012\"))", "2012"},
      {"Mes(Data(\"25-12-2012\"))", "12"},
      {"Dia(Data(\"5/1/2012\"))", "5"},
      {"Mes(Data(\"5/1/2012\"))", "0"},
      {"Ano(Data(\"5/1/2012\"))", "12"},
      {"Dia(5)", "0"},
      {"Ano(\"2012\")", "0"},
      {"MesExtenso(Data(1, 3, 2012))", "março"},
      {"MesExtenso(3)", ""},
      {"DiaSemana(Data(1, 1, 2000))", "6"},
      {"DiaSemanaExtenso(6)", "Sábado"},
      {"DiaSemanaExtenso(2)", "Terça-feira"},
      {"DiaSemanaExtenso(7)", ""},
      {"DiaSemanaExtenso(-1)", ""},
      {"DiaUtil(Data(1, 1, 2000))", "0"},
      {"DiaUtil(Data(2, 1, 2000))", "0"},
      {"DiaUtil(Data(3, 1, 2000))", "1"},
      // Around month, year and leap-year ends.
      {"Dias(Data(31, 12, 2012), Data(1, 1, 2013))", "1"},
      {"Dias(Data(28, 2, 2012), Data(1, 3, 2012))", "2"},
      {"Dias(Data(28, 2, 2013), Data(1, 3, 2013))", "1"},
      {"Dias(Data(30, 4, 2024), Data(1, 5, 2024))", "1"},
      {"Dias(Data(1, 3, 2012), Data(28, 2, 2012))", "0"},
      {"Dias(\"01/01/2012\", Data(1, 1, 2012))", "Parametros inválidos para função 'Dias'."},
      {"HoraParaCaracter(125)", "2:05"},
      {"HoraParaCaracter(3600)", "60:00"},
      {"HoraParaCaracter(59)", "0:59"},
      {"HoraParaCaracter(\"59\")", ""},
      {"Formatar(Data(1, 1, 2000), \"DDMMAA\")", "010100"},
      {"Formatar(Data(7, 9, 1999), \"AAMMDD\")", "990907"},
      {"Formatar(Data(7, 9, 2012), \"DDMMAAAA\")", "07092012"},
      {"Formatar(Data(7, 9, 2012), \"MMDDAA\")", "090712"},
      {"Formatar(Data(7, 9, 2012), \"AAAA\")", "2012"},
      {"Formatar(Data(7, 9, 2012))", "07/09/2012"},
      {"Formatar(\"abc\")", "abc"},
      {"Formatar(1234.5, \"999.999,99\")", "  1.234,50"},
      {"Extenso(\"12\")", ""},
      {"Extenso(0)", ""},
  };
  // Results that are not text are converted, so int32 results compare as their digits and errors
  // as their message.
  for (const Case& c : cases) {
    Outcome o = Eval(c.expression);
    std::string text = o.value.IsText() ? Text(o.value) : Text(o.value.ConvertTo(VAR_TEXT));
    EXPECT_EQ(text, c.text) << c.expression;
  }
}

// Each built-in here must agree with the library call it mirrors rather than with a fixed literal,
// since its result depends on the clock or on shared wording.
TEST(MacroDateBuiltins, DatesFollowTheClockAndTheLibrary)
{
  CTovVar today = Today();
  Outcome now = Eval("DataAtual()");
  // The test may straddle midnight: one of the two readings agrees.
  EXPECT_TRUE(now.value == today || now.value == Today());
  EXPECT_EQ(Eval("Data()").value.GetType(), VAR_DATE);
  EXPECT_EQ(Eval("Data(5)").value.GetType(), VAR_DATE);
  EXPECT_EQ(Eval("DiaSemana()").value.ToInt(), DayOfWeek(Today()));
  // HoraAtual is checked only for its HH:MM:SS shape: eight characters with colons at 2 and 5.
  std::string time = Text(Eval("HoraAtual()").value);
  ASSERT_EQ(time.size(), 8u);
  EXPECT_EQ(time[2], ':');
  EXPECT_EQ(time[5], ':');

  // Currency names pass straight through; without them both names are empty.
  EXPECT_EQ(Text(Eval("Extenso(1234.56, \"real\", \"reais\")").value),
            Text(AmountInWords(CTovVar(1234.56), "real", "reais")));
  EXPECT_EQ(Text(Eval("Extenso(2.5)").value), Text(AmountInWords(CTovVar(2.5), "", "")));
  // The same date, packed, is spelled by DateInWords for each mode; with no mode the result is the
  // day-month-year form below.
  CTovVar date(PackedDate::FromInt32(PackDate(7, 9, 2012)));
  for (int mode : {0, 1, 2})
    EXPECT_EQ(Text(Eval("Extenso(Data(7, 9, 2012), " + std::to_string(mode) + ")").value),
              Text(DateInWords(date, mode)));
  EXPECT_EQ(Text(Eval("Extenso(Data(7, 9, 2012))").value), "07 de setembro de 2012");
}

// Formatar gives empty text either way, but the log tells a number without a mask from a type it
// cannot format.
TEST(MacroDateBuiltins, FormatarWithoutMaskLogsWhyItGivesNothing)
{
  Outcome number = Eval("Formatar(12)");
  EXPECT_EQ(Text(number.value), "");
  EXPECT_EQ(number.log, "Para valores deve ser especificado uma mascara ex: \"999.999,99\".\n");
  Outcome list = Eval("Formatar(Matriz(2))");
  EXPECT_EQ(Text(list.value), "");
  EXPECT_EQ(list.log, "Tipo inválido.\n");
}

// Free fields are 25 digits; the Banco do Brasil fields come from the library so only the macro
// binding is checked. Bad arguments give "" without logging. DigitoModulo10("1") is 10 minus the
// doubled 1, so 8.
TEST(MacroBankBuiltins, FreeFieldsAndCheckDigits)
{
  struct Case {
    const char* expression;
    std::string expected;
  } cases[] = {
      {"FebrabanSicredi(22200001, 710, 3, 12345)", "3122200001007100312345103"},
      {"FebrabanItau(12345678, 57, 12345, 109)", "1091234567800057123457000"},
      {"FebrabanItauConvenio(12345678, 1234567, 12345, 198)", "1981234567812345671234580"},
      {"FebrabanBancoBrasil(12345678901, 1234, 12345678, 18)",
       Text(BoletoFieldBancoBrasil(CTovVar(12345678901.0), CTovVar(1234), CTovVar(12345678), CTovVar(18)))},
      {"FebrabanConvenioBancoBrasil(123456, 654321, 12345678901, 21)",
       Text(BoletoFieldConvenioBB(CTovVar(123456), CTovVar(654321), CTovVar(12345678901.0), CTovVar(21)))},
      {"FebrabanBancoob(1, 3069, 123456, 1, 12345678, 1)", "1306901012345612345678001"},
      {"FebrabanBancoBrasil(\"1\", 2, 3, 4)", ""},
      {"FebrabanItau(1, 2, 3)", ""},
      {"FebrabanBancoob(1, 2, 3, 4, 5)", ""},
      {"DigitoModulo10(\"0000000000\")", "0"},
      {"DigitoModulo10(\"1\")", "8"},
      {"DigitoModulo10(1)", ""},
      {"DigitoModulo11(\"1\")", "9"},
      {"DigitoModulo11(\"0\")", "0"},
      {"DigitoModulo11(\"1\", 5)", "4"},
      {"DigitoModulo11(1)", "9"},
      {"DigitoModulo11()", ""},
      {"VerificaCPF(\"52998224725\")", "S"},
      {"VerificaCPF(\"529.982.247-25\")", "N"},
      {"VerificaCPF(\"11111111111\")", "N"},
      {"VerificaCPF(52998224725)", "N"},
      {"VerificaCNPJ(\"11222333000181\")", "S"},
      {"VerificaCNPJ(\"11222333000182\")", "N"},
  };
  // Every case, including rejected arguments, must leave the log empty.
  for (const Case& c : cases) {
    Outcome o = Eval(c.expression);
    std::string text = o.value.IsText() ? Text(o.value) : Text(o.value.ConvertTo(VAR_TEXT));
    EXPECT_EQ(text, c.expected) << c.expression;
    EXPECT_EQ(o.log, "") << c.expression;
  }
}

TEST(MacroBankBuiltins, BarcodeAndTypeableLine)
{
  // A Banco do Brasil form due on 15/12/2025.
  const char* args = "(1, 9, Data(15, 12, 2025), 1234.56, \"1234567890112340056789018\")";
  // The 44 digits read bank 001, currency 9, check digit 2, factor 1296 (22/02/2025 is 1000, plus
  // 296 days), amount 0000123456 in cents, then the free field.
  EXPECT_EQ(Text(Eval(std::string("FebrabanBarras") + args).value), "00192129600001234561234567890112340056789018");
  // The last two groups repeat the barcode's check digit and its factor and amount.
  EXPECT_EQ(Text(Eval(std::string("FebrabanDigitacao") + args).value),
            "00191.23454 67890.112344 00567.890181 2 12960000123456");

  // The due-date factor restarts at 1000 after 9999 (21/02/2025); before the
  // base date it is 1000 too.
  struct Factor {
    const char* due;
    const char* factor;
  } factors[] = {{"Data(21, 2, 2025)", "9999"}, {"Data(22, 2, 2025)", "1000"},
                 {"Data(1, 1, 1999)", "1000"},  {"Data(31, 12, 2025)", "1312"}};
  for (const Factor& f : factors) {
    // Only the factor and amount positions are checked, so the bank and free field stay fixed.
    std::string code =
        Text(Eval(std::string("FebrabanBarras(341, 9, ") + f.due + ", 12.34, \"1091234567800057123457000\")").value);
    ASSERT_EQ(code.size(), 44u) << f.due;
    // Digits 5 to 8 hold the factor: 31/12/2025 is 312 days after 22/02/2025, so 1312.
    EXPECT_EQ(code.substr(5, 4), f.factor) << f.due;
    // Digits 9 to 18 hold the amount in cents, zero-padded: 12.34 gives 0000001234.
    EXPECT_EQ(code.substr(9, 10), "0000001234") << f.due;
  }
  // The due date must be a date value, the free field a text.
  EXPECT_EQ(Text(Eval("FebrabanBarras(1, 9, \"15/12/2025\", 1, \"1\")").value), "");
  EXPECT_EQ(Text(Eval("FebrabanDigitacao(1, 9, Data(1, 1, 2025), 1, 2)").value), "");
}

}  // namespace

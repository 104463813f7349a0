// The built-ins on texts, called from macros: their results for fitting and
// unfitting arguments.
#include <gtest/gtest.h>

#include <iconv.h>

#include <string>
#include <vector>

#include "macro/functions.h"
#include "macro/macrohost.h"
#include "screens/formdata.h"

namespace {

std::string Text(const CTovVar& v) { return std::string(v.TextView()); }

// r = <expression>; the tag and text form of r, and the log.
struct Outcome {
  int tag;
  std::string text;
  std::string log;
};

Outcome Eval(const std::string& expression, CTForm_Data& table)
{
  // The expression is assigned to r and run as a whole macro. The returned text is the log, and r
  // is read back from the table.
  CTovVar log = RunMacroText(CTovVar(("r = " + expression + ";").c_str()), &table);
  CTovVar r = table.GetValue(CTovVar("r"));
  // The type tag is kept apart, and a value that is not text is converted to text so that every
  // case compares one string.
  return {r.GetType(), r.IsText() ? Text(r) : Text(r.ConvertTo(VAR_TEXT)), Text(log)};
}

TEST(MacroTextBuiltins, ResultsByArguments)
{
  struct Case {
    const char* expression;
    int tag;
    const char* text;
  };
  // Wrong arguments mostly give a message text as the result, not a log line. Meio counts from 1,
  // so ("abcdef", 2, 3) gives "bcd" and a start of 0 gives "". A negative count in Esquerda
  // returns the whole text.
  const std::vector<Case> cases = {
      {"Esquerda(\"abcdef\", 2)", VAR_TEXT, "ab"},
      {"Esquerda(\"abc\", -1)", VAR_TEXT, "abc"},
      {"Esquerda(12, 2)", VAR_TEXT, "Parametros inválidos para função 'Esquerda'."},
      {"Direita(\"abcdef\", 2)", VAR_TEXT, "ef"},
      {"Direita(\"abc\")", VAR_TEXT, "Parametros inválidos para função 'Direita'."},
      {"Meio(\"abcdef\", 2, 3)", VAR_TEXT, "bcd"},
      {"Meio(\"abcdef\", 0, 3)", VAR_TEXT, ""},
      {"Meio(\"abc\", 1)", VAR_TEXT, "Parametros inválidos para função 'Meio'."},
      {"Sobrenome(\"Ana Maria Costa\", 1)", VAR_TEXT, "Costa, Ana Maria"},
      {"Sobrenome(\"Ana Maria Costa\", 2)", VAR_TEXT, "Ana Maria"},
      {"Sobrenome(\"Ana Maria Costa\", 0)", VAR_TEXT, "Costa"},
      {"CortaPalavras(\"casa amarela\", 7)", VAR_TEXT, "casa"},
      {"CortaPalavras(\"abcdef\", 3)", VAR_TEXT, ""},
      {"CortaPalavras(1, 3)", VAR_TEXT, "Parametros inválidos para função 'CortaPalavras'."},
      {"Paragrafos(\"a<BR>b<BR>c\", 2)", VAR_TEXT, "a<BR>b"},
      {"Paragrafos(\"a<br>b<BR>c\", 1)", VAR_TEXT, "a<br>b"},
      {"Palavras(\"um dois tres\", 2)", VAR_TEXT, "um dois"},
      {"Palavras(\"um dois tres\", 0)", VAR_TEXT, ""},
      {"Palavras(\"um;dois,tres\", 1, \",\")", VAR_TEXT, "um;dois"},
      {"Palavras(\"x\")", VAR_TEXT, "Parametros inválidos para função 'Palavras(texto,palavras[,separador])'."},
      {"TextoEsquerda(\"ab\", 4) + \"|\"", VAR_TEXT, "ab  |"},
      {"TextoCentral(\"ab\", 5) + \"|\"", VAR_TEXT, " ab  |"},
      {"TextoJustificado(\"a b\", 5)", VAR_TEXT, "a   b"},
      {"TextoDireita(\"x\", 5, \"\", \"*\")", VAR_TEXT, "****x"},
      {"TextoDireita(\"x\", 5)", VAR_TEXT, "    x"},
      {"TextoDireita(\"x\", 5, 1, \"*\")", VAR_TEXT, "    x"},
      {"TextoEsquerda(\"aa bb\", 2, \"/\")", VAR_TEXT, "aa/bb/"},
      {"TextoCentral(1, 2)", VAR_TEXT, "Parametros inválidos para função 'TextoCentral'."},
      {"TextoJustificado(\"a\")", VAR_TEXT, "Parametros inválidos para função 'TextoJustificado'."},
      {"TextoDireita()", VAR_TEXT, "Parametros inválidos para função 'TextoDireita'."},
      {"TextoEsquerda(\"\")", VAR_TEXT, "Parametros inválidos para função 'TextoEsquerda'."},
      {"AnsiParaAbicomp(3)", VAR_TEXT, "Parametros inválidos para função 'AnsiParaAbicomp'."},
      {"Caracter(65)", VAR_TEXT, "A"},
      {"Caracter(45, 3)", VAR_TEXT, "---"},
      {"Caracter(45, 0)", VAR_TEXT, ""},
      {"Caracter(\"A\")", VAR_TEXT, ""},
      {"Substituir(\"banana\", \"an\", \"AN\")", VAR_TEXT, "bANANa"},
      {"Substituir(\"banana\", \"\", \"x\")", VAR_TEXT, "banana"},
      {"Substituir(\"banana\", \"a\")", VAR_TEXT, ""},
      {"Minusculas(\"ÁGUA\")", VAR_TEXT, "água"},
      {"Maiusculas(\"ação\")", VAR_TEXT, "AÇÃO"},
      {"Maiusculas(1)", VAR_NULL, ""},
      {"MaiusculaMinusculas(\"JOSÉ DA SILVA\")", VAR_TEXT, "José da Silva"},
      {"AbreviarNome(\"Maria da Silva Santos Neto\")", VAR_TEXT, "Maria S. Santos N."},
      {"Iniciais(\"  Ana   Costa  \")", VAR_TEXT, "AC"},
      {"Iniciais()", VAR_NULL, ""},
      {"TiraEspacos(\"  a b  \")", VAR_TEXT, "a b"},
      {"TiraEspacos(2)", VAR_TEXT, ""},
      {"Texto(\"abc\")", VAR_TEXT, "abc"},
      {"Texto(12)", VAR_TEXT, ""},
      {"RemoverAcentos(\"ação\")", VAR_TEXT, "acao"},
      {"RemoverAcentos(5)", VAR_TEXT, ""},
      {"AlfaNumérico(\"a-é 1!\")", VAR_TEXT, "ae 1"},
      {"AlfaNumerico(\"x\")", VAR_NULL, ""},
      {"FiltraNumeros(\"12.345-6\")", VAR_TEXT, "123456"},
      {"HTML(\"a&b\", \"\", \"N\")", VAR_TEXT, "a&b"},
      {"HTML(\"a&b\")", VAR_TEXT, "a&amp;b"},
      {"HTML(\"a  b\")", VAR_TEXT, "a&nbsp;&nbsp;b"},
      {"HTMLBasico(\"<b>\")", VAR_TEXT, "&lt;b&gt;"},
      {"HTMLBasico(\"'\")", VAR_TEXT, "&#39;"},
      {"HTMLBasico(\"a\nb\", \">\")", VAR_TEXT, ">a\r\n<BR>>b"},
      {"Tamanho(2.5)", VAR_INT32, "8"},
      {"Tamanho(\"abc\")", VAR_INT32, "3"},
      {"Tamanho()", VAR_INT32, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    // A fresh table for each case, so r never holds the previous result.
    CTForm_Data table;
    Outcome o = Eval(c.expression, table);
    EXPECT_EQ(o.tag, c.tag);
    EXPECT_EQ(o.text, c.text);
    // AlfaNumerico without the accent is not a built-in, because names must match exactly; r stays
    // null and only that call may write to the log.
    if (std::string(c.expression) != "AlfaNumerico(\"x\")") {
      EXPECT_EQ(o.log, "");
    }
  }
}

TEST(MacroTextBuiltins, SeparaTextoGivesAList)
{
  CTForm_Data table;
  // The default separator is ";" and a trailing one yields an empty last item, so "a;b;" gives
  // three items. With an empty separator "a,b" stays one item, and a number gives an empty list.
  RunMacroText(CTovVar("r = SeparaTexto(\"a;b;\"); s = SeparaTexto(\"a,b\", \"\"); t = SeparaTexto(1);"), &table);
  CTovVar r = table.GetValue(CTovVar("r"));
  ASSERT_TRUE(r.IsList());
  ASSERT_EQ(r.Count(), 3);
  EXPECT_EQ(Text(r.Item(1)), "a");
  EXPECT_EQ(Text(r.Item(2)), "b");
  EXPECT_EQ(Text(r.Item(3)), "");
  EXPECT_EQ(table.GetValue(CTovVar("s")).Count(), 1);
  CTovVar t = table.GetValue(CTovVar("t"));
  ASSERT_TRUE(t.IsList());
  EXPECT_EQ(t.Count(), 0);
}

TEST(MacroTextBuiltins, NamesMatchExactly)
{
  // Two names can lead to the same entry. The lookup is exact in accents and case, and the table
  // has 90 rows, each with its name as item 1.
  EXPECT_EQ(FindMacroFunction(CTovVar("Grafico")), FindMacroFunction(CTovVar("Imagem")));
  EXPECT_NE(FindMacroFunction(CTovVar("AlfaNumérico")), nullptr);
  EXPECT_EQ(FindMacroFunction(CTovVar("AlfaNumerico")), nullptr);
  EXPECT_EQ(FindMacroFunction(CTovVar("arredondar")), nullptr);
  EXPECT_EQ(gMacroFunctions.Count(), 90);
  EXPECT_EQ(Text(gMacroFunctions.Item(1).Item(1)), "AbreviarNome");
  EXPECT_EQ(Text(gMacroFunctions.Item(90).Item(1)), "XML_Texto");
}

// Every byte through our code-page 850 tables against the C library's iconv;
// a character the other code page lacks becomes '?'.
std::string Iconv(const char* from, const char* to, unsigned char byte)
{
  // One byte is converted. An error, or an output other than exactly one byte, counts as a
  // character the target code page lacks.
  iconv_t cd = iconv_open(to, from);
  char in[1] = {char(byte)};
  char out[8] = {};
  char* pin = in;
  char* pout = out;
  size_t inLeft = 1, outLeft = sizeof out;
  size_t r = iconv(cd, &pin, &inLeft, &pout, &outLeft);
  iconv_close(cd);
  if (r == size_t(-1) || pout - out != 1)
    return "?";
  return std::string(out, 1);
}

TEST(MacroTextBuiltins, OemConversionsAgreeWithIconv)
{
  std::string all;
  // Bytes 1 to 255 only: the text is passed through c_str, where a zero byte would end it.
  for (int b = 1; b < 256; ++b)
    all += char(b);
  CTForm_Data table;
  table.SetValue(CTovVar("t"), CTovVar(all.c_str()));
  EXPECT_EQ(Text(RunMacroText(CTovVar("o = OemParaAnsi(t); a = AnsiParaOem(t);"), &table)), "");
  std::string oem = Text(table.GetValue(CTovVar("o")));
  std::string ansi = Text(table.GetValue(CTovVar("a")));
  // One byte out for each byte in, so position b - 1 holds the conversion of byte b.
  ASSERT_EQ(oem.size(), 255u);
  ASSERT_EQ(ansi.size(), 255u);
  for (int b = 1; b < 256; ++b) {
    SCOPED_TRACE(b);
    EXPECT_EQ(oem.substr(size_t(b - 1), 1), Iconv("CP850", "CP1252", uint8_t(b)));
    EXPECT_EQ(ansi.substr(size_t(b - 1), 1), Iconv("CP1252", "CP850", uint8_t(b)));
  }
  // A number gives null, with nothing in the log.
  EXPECT_EQ(Text(RunMacroText(CTovVar("n = OemParaAnsi(5);"), &table)), "");
  EXPECT_TRUE(table.GetValue(CTovVar("n")).IsNull());
}

TEST(MacroTextBuiltins, ArgumentFetchersReportForeignWrappers)
{
  // A wrapper of another kind is still used, with one line per position.
  CTovMacroNode text;
  text.kind = NODE_TEXT;
  text.literal = LITERAL_TEXT;
  CTovVar abc("abc");
  text.value = &abc;
  CTovMacroNode wrapper;
  wrapper.kind = NODE_SEQUENCE;
  wrapper.left = &text;
  CTovMacroNode *a = nullptr, *b = nullptr, *c = nullptr, *d = nullptr, *e = nullptr, *f = nullptr;
  RunMacroText(CTovVar(""), nullptr);
  // The wrapper is looked through, so its left node fills the first slot and the rest stay null.
  get_four(&wrapper, &a, &b, &c, &d);
  EXPECT_EQ(a, &text);
  EXPECT_EQ(b, nullptr);
  get_six(nullptr, &a, &b, &c, &d, &e, &f);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(Text(GetMacroLog()), "Tipo do 1º nó inválido: (2) na função get_three()\n");
  EXPECT_EQ(Text(ForceString(&text)), "abc");
  CTovMacroNode number;
  number.literal = LITERAL_NUMBER;
  CTovVar twelve(12.9);
  number.value = &twelve;
  // The number is cut, not rounded: 12.9 gives "12". Reading "3,5" stops at the comma, giving 3.
  EXPECT_EQ(Text(ForceString(&number)), "12");
  CTovVar comma("3,5");
  text.value = &comma;
  EXPECT_EQ(ForceNumber(&text).ToDouble(), 3.0);
  char buffer[] = "a\\nb";
  // The backslash and "n" become a space and a line feed in place, so the text keeps its length.
  EXPECT_STREQ(ExpandNewlineEscapes(buffer), "a \nb");
}

}  // namespace

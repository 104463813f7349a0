// Macro texts run against a named-value table: what the log says and what
// the entries hold afterwards.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/messages.h"
#include "base/tovvar.h"
#include "macro/interpreter.h"
#include "macro/macrohost.h"
#include "screens/formdata.h"

namespace {

// Runs macro texts through the interpreter against a CTForm_Data table, then checks both the
// returned log text and the values left in the table. The table-driven test wraps each Case body
// in an Inicio function, and any directives written before "@@" are placed ahead of that function.
// It compares each listed name with Holds, which requires the same type tag as well as the same
// value. Separate tests cover date steps, calls between macro functions, recursion and its depth
// limit, and the two run guards: the tick source with the answer hook, and the step budget. Those
// hooks and the budget are process-wide, so each test sets them back to null or zero before it
// ends.
std::string Text(const CTovVar& v) { return std::string(v.TextView()); }

// Same tag and same value.
::testing::AssertionResult Holds(const CTovVar& actual, const CTovVar& expected)
{
  // For VAR_NULL only the tags are compared, so any null matches an expected null without calling
  // ==. Otherwise both the tag and == must agree, so an int64 7 does not match a double 7.0.
  if (actual.GetType() == expected.GetType() && (actual.GetType() == VAR_NULL || actual == expected))
    return ::testing::AssertionSuccess();
  // Both sides are printed as text and as a double, so a mismatch between equal-looking values,
  // such as an int64 and a double, still shows which tag each side carries.
  return ::testing::AssertionFailure() << "tag " << actual.GetType() << " value '"
                                       << Text(actual.ConvertTo(VAR_TEXT)) << "' (" << actual.ToDouble()
                                       << "), expected tag " << expected.GetType() << " value '"
                                       << Text(expected.ConvertTo(VAR_TEXT)) << "' (" << expected.ToDouble() << ")";
}

// One row of the table holds the macro body, the exact log expected back, and name/value pairs to
// check afterwards. Names that are not listed are not checked, and an empty list checks only the
// log.
struct Case {
  const char* body;
  const char* log;
  std::vector<std::pair<const char*, CTovVar>> values;
};

// Builds the PackedDate value used in date expectations; for example, Date(15, 1, 2024) is the
// start value in the date test.
PackedDate Date(int d, int m, int y) { return PackedDate::FromInt32(PackDate(d, m, y)); }

// The rows are built on the first call and kept in a function-local static, so their CTovVar
// values are only constructed when the test runs.
const std::vector<Case>& Cases()
{
  // The expected tags record what the interpreter yields. Arithmetic on numbers gives doubles,
  // while ^ and % give int64: 2.9 ^ 0 truncates to 2, and -7 % 2 keeps the sign as -1. A failing
  // statement leaves its target as CTovVar(0), and the run carries on to later statements, as y =
  // 1 after 7 % 0 shows.
  static const std::vector<Case> cases = {
      // arithmetic across tags
      {"a = 2 + 3 * 4 ^ 2;", "", {{"a", CTovVar(2.0 + 3.0 * 6)}}},  // 4 ^ 2 is a bitwise or: 6
      {"a = 6 ^ 3; b = 2.9 ^ 0;", "", {{"a", CTovVar(int64_t(7))}, {"b", CTovVar(int64_t(2))}}},
      {"a = -2 * 3;", "", {{"a", CTovVar(-6.0)}}},
      {"a = b = 1;", "", {{"a", CTovVar(1.0)}, {"b", CTovVar(1.0)}}},
      {"a = 7.9 % 2; b = -7 % 2;", "", {{"a", CTovVar(int64_t(1))}, {"b", CTovVar(int64_t(-1))}}},
      {"x = 7 % 0; y = 1;", "Erro na execução na linha: '0' Erro: Divisão por zero! \n",
       {{"x", CTovVar(0)}, {"y", CTovVar(1.0)}}},
      {"x = 1 / 0;", "Erro na execução na linha: '0' Erro: Divisão por zero! \n", {{"x", CTovVar(0)}}},
      {"x = 7 / 2;", "", {{"x", CTovVar(3.5)}}},
      {"x = \"ab\" + \"cd\";", "", {{"x", CTovVar("abcd")}}},
      {"x = \"ab\" + 1;", "Erro na execução na linha: '0' Erro: Tipos inválidos! \n", {{"x", CTovVar(0)}}},
      {"x = \"ab\" - \"b\";", "Erro na execução na linha: '0' Erro: Tipos inválidos! \n", {{"x", CTovVar(0)}}},
      {"x = \"ab\" * 2;", "Erro na execução na linha: '0' Erro: Tipos inválidos! \n", {{"x", CTovVar(0)}}},
      {"x = \"a\" + Desconhecida();", "Cuidado: Função 'Desconhecida' desconhecida na linha '0'\nErro na execução na linha: '0' Erro: Tipos inválidos! \n", {{"x", CTovVar(0)}}},
      {"x = \"a\"; x += \"b\"; x += 1;", "Erro na execução na linha: '0' Erro: Tipos inválidos! \n",
       {{"x", CTovVar("ab")}}},
      // -= on two texts joins them, as the value type's -= does; - stays refused above.
      {"u = \"a\"; u -= \"b\"; u -= \"\";", "", {{"u", CTovVar("ab")}}},
      {"u = \"a\"; u -= 1; n = 1; n -= \"b\";",
       "Erro na execução na linha: '0' Erro: Tipos inválidos! \nErro na execução na linha: '0' Erro: Tipos inválidos! \n",
       {{"u", CTovVar("a")}, {"n", CTovVar(1.0)}}},
      {"x = 10; x -= 4; x *= 2; x /= 4; y = 7; y %= 4;", "", {{"x", CTovVar(3.0)}, {"y", CTovVar(int64_t(3))}}},
      {"x = 1; x /= 0;", "Erro na execução na linha: '0' Erro: Divisão por zero! \n", {{"x", CTovVar(1.0)}}},
      {"x = 5; y = x++; z = ++x; w = x--;", "",
       {{"x", CTovVar(6.0)}, {"y", CTovVar(5.0)}, {"z", CTovVar(7.0)}, {"w", CTovVar(7.0)}}},
      {"s = \"ab\"; s++; t = \"ab\"; t--;", "", {{"s", CTovVar("ab ")}, {"t", CTovVar("a")}}},
      {"Variavel n = 3.7; Variavel m = \"x\"; Variavel k;", "", {{"n", CTovVar(3)}, {"m", CTovVar(0)}}},
      // conditions
      {"Se (\"\") a = 1; Se (0) b = 1; Se (0.0000001) c = 1;", "", {{"a", CTovVar(1.0)}, {"c", CTovVar(1.0)}}},
      {"Se (1 < \"a\") a = 1;", "Erro na execução na linha: '0' Erro: Tipos inválidos! \n", {}},
      {"Se (1 == \"a\") a = 1; Se (1 != \"a\") b = 2;", "", {{"b", CTovVar(2.0)}}},
      {"Se (1 < 2 E 2 < 3 OU 0) a = 1; Senao a = 2;", "", {{"a", CTovVar(1.0)}}},
      {"Se (!(1 < 2) || 0) a = 1; Senão a = 2;", "", {{"a", CTovVar(2.0)}}},
      {"a = 0; b = 1; Se (a) Se (b) x = 1; Senao x = 2;", "", {{"x", CTovVar("")}}},
      {"a = 1; b = 0; Se (a) Se (b) x = 1; Senao x = 2;", "", {{"x", CTovVar(2.0)}}},
      // loops and choices
      {"n = 0; Contar (i = 0; i < 10; i++) { Se (i == 3) Parar; n = n + 1; }", "",
       {{"i", CTovVar(3.0)}, {"n", CTovVar(3.0)}}},
      {"s = 0; i = 0; Enquanto (i < 5) { i++; s += i; }", "", {{"s", CTovVar(15.0)}}},
      {"i = 0; Enquanto (1) { i++; Se (i >= 4) Parar; }", "", {{"i", CTovVar(4.0)}}},
      {"Escolha (2) { Caso 1: a = 1; Caso 2: a = 2; Caso 3: a = 3; Parar; NenhumDestes: a = 4; }", "",
       {{"a", CTovVar(3.0)}}},
      {"Escolha (9) { Caso 1: a = 1; Parar; NenhumDestes: a = 4; }", "", {{"a", CTovVar(4.0)}}},
      {"a = 0; Escolha (1) { Caso \"1\": a = 1; }", "", {{"a", CTovVar(0.0)}}},
      {"a = 0; Contar (i = 0; i < 3; i++) Escolha (i) { Caso 1: a += 10; Parar; NenhumDestes: a += 1; }", "",
       {{"a", CTovVar(12.0)}}},
      // lists
      {"#Matriz(L); #Adiciona(L, 5); #Adiciona(L, \"abc\");@@ a = L[1]; b = L[2]; n = Tamanho(L);", "",
       {{"a", CTovVar(5.0)}, {"b", CTovVar("abc")}, {"n", CTovVar(2)}}},
      {"#Matriz(L); #Adiciona(L, 1);@@ L[1] = 7; L[1] += 1; L[1]++;", "", {{"L", [] {
                                                                            // The expected list holds one element, 9.0. L[1] =
                                                                            // 7, then += 1 gives 8, then ++ gives 9, all as
                                                                            // doubles.
                                                                            CTovVar l(ListDim{0, 1});
                                                                            l.Append(CTovVar(9.0));
                                                                            return l;
                                                                          }()}}},
      {"#Matriz(L); #Adiciona(L,1); #Adiciona(L,2); #Adiciona(L,3);@@ L[5] = 1;", "Posição inválida\n",
       {{"L", CTovVar(1.0)}}},
      {"x = 3; y = x[1];", "Tipo inválido\n", {{"y", CTovVar(3.0)}}},
      {"#Adiciona(Nunca, 1);@@", "Erro na execução: Variavel não definida ou não é matriz: Nunca", {}},
      {"#Matriz(L); #Adiciona(L, 1); #Matriz(N); #Adiciona(N, \"x\");@@ M = L; Se (L == M) a = 1; Se (L == N) b = 1; Se (L < N) c = 1;",
       "Erro na execução na linha: '0' Erro: Tipos inválidos! \n", {{"a", CTovVar(1.0)}, {"b", CTovVar("")}}},
      // calls
      {"x = Desconhecida(y = 5);", "Cuidado: Função 'Desconhecida' desconhecida na linha '0'\n",
       {{"x", CTovVar()}, {"y", CTovVar("")}}},
      {"x = Caracter(65);", "", {{"x", CTovVar("A")}}},
      {"#Matriz(L); #Adiciona(L, 5); #Adiciona(L, \"abc\");@@ x = Esquerda(L[2], 1); y = Tamanho(L[1]); z = Esquerda(L[1], 1);",
       "", {{"x", CTovVar("a")}, {"y", CTovVar(8)}, {"z", CTovVar("Parametros inválidos para função 'Esquerda'.")}}},
      {"#Matriz(L); #Adiciona(L, 4); #Adiciona(L, 5);@@ p = L.Procura(5);", "", {{"p", CTovVar(2)}}},
      {"x = Arredondar(\"a\", 1);",
       "Informe o valor a ser arredondado e a quantidade de casas decimais. Ex: Arredondar(12.99923,2).\n",
       {{"x", CTovVar(0)}}},
      {"d = \"abc\"; x = Tamanho(d) + Tamanho(2.5);", "", {{"x", CTovVar(11)}}},
  };
  return cases;
}

// Each case gets a fresh table, so no name carries over from one case to the next. SCOPED_TRACE
// tags failures with the body and then with the name being checked.
TEST(MacroInterpreter, TableOfMacroTexts)
{
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.body);
    CTForm_Data table;
    // Directives stand before the function, after "@@".
    std::string body = c.body;
    std::string directives;
    // A body such as "#Matriz(L);@@ a = L[1];" splits into the directives "#Matriz(L);", placed
    // before the function, and " a = L[1];", placed inside it. Without "@@" the whole text is the
    // body.
    size_t bar = body.find("@@");
    if (bar != std::string::npos) {
      directives = body.substr(0, bar);
      body = body.substr(bar + 2);
    }
    // The later multi-function tests also name their entry function Inicio, which is the one the
    // run begins from.
    CTovVar text((directives + "Variavel Inicio(Nulo){" + body + "}").c_str());
    // The log comes back as a text value, and an empty text means the run produced no messages.
    CTovVar log = CompileAndRunMacro(text, &table);
    EXPECT_EQ(Text(log), c.log);
    for (const auto& [name, value] : c.values) {
      SCOPED_TRACE(name);
      EXPECT_TRUE(Holds(table.GetValue(CTovVar(name)), value));
    }
  }
}

// RunMacroText takes bare statements, without the Inicio wrapper. Adding or subtracting a number
// moves a date by that many days and keeps the date tag. Date(15, 1, 2024) + 30 gives Date(14, 2,
// 2024): 16 days finish January and 14 more reach February. Subtracting 15 gives Date(31, 12,
// 2023), and ++ gives Date(16, 1, 2024).
TEST(MacroInterpreter, DatesStepByDays)
{
  CTForm_Data table;
  table.SetValue(CTovVar("d"), CTovVar(Date(15, 1, 2024)));
  EXPECT_EQ(Text(RunMacroText(CTovVar("e = d + 30; f = d - 15; d++;"), &table)), "");
  EXPECT_TRUE(Holds(table.GetValue(CTovVar("e")), CTovVar(Date(14, 2, 2024))));
  EXPECT_TRUE(Holds(table.GetValue(CTovVar("f")), CTovVar(Date(31, 12, 2023))));
  EXPECT_TRUE(Holds(table.GetValue(CTovVar("d")), CTovVar(Date(16, 1, 2024))));
}

// All functions share the one table. Dobro reads the n that Inicio set, and its extra arguments
// have no effect, so a is 4 * 2 = 8. Nada has no Retornar and yields CTovVar(0), but it sets n to
// 1, so c = Dobro() then gives 2.
TEST(MacroInterpreter, FunctionsOfTheMacro)
{
  CTForm_Data table;
  const char* text =
      "Variavel Dobro() { Retornar n * 2; }\n"
      "Variavel Nada() { n = 1; }\n"
      "Variavel Inicio() { n = 4; a = Dobro(1, 2); b = Nada(); c = Dobro(); }\n";
  CTovVar log = CompileAndRunMacro(CTovVar(text), &table);
  EXPECT_EQ(Text(log), "");
  EXPECT_TRUE(Holds(table.GetValue(CTovVar("a")), CTovVar(8.0)));
  EXPECT_TRUE(Holds(table.GetValue(CTovVar("b")), CTovVar(0)));
  EXPECT_TRUE(Holds(table.GetValue(CTovVar("c")), CTovVar(2.0)));
}

TEST(MacroInterpreter, RecursionAndTheDepthLimit)
{
  CTForm_Data table;
  // Fat keeps its state in the shared n. Each call lowers n, then multiplies n + 1 by the result
  // of the inner call, so n = 10 gives 10 * 9 * ... * 1 = 3628800.
  const char* factorial =
      "Variavel Fat() { Se (n <= 1) Retornar 1; n = n - 1; Retornar (n + 1) * Fat(); }\n"
      "Variavel Inicio() { n = 10; r = Fat(); }";
  EXPECT_EQ(Text(CompileAndRunMacro(CTovVar(factorial), &table)), "");
  EXPECT_TRUE(Holds(table.GetValue(CTovVar("r")), CTovVar(3628800.0)));

  // Endless recursion ends the run with one line instead of overflowing the stack.
  const char* endless = "Variavel F() { k++; F(); depois = 1; }\nVariavel Inicio() { k = 0; F(); fim = 1; }";
  CTovVar log = CompileAndRunMacro(CTovVar(endless), &table);
  // The depth message must appear exactly once, which is why find must equal rfind. That proves
  // the failure is reported once and does not repeat at every level as the stack unwinds.
  EXPECT_NE(Text(log).find("Limite de profundidade"), std::string::npos);
  EXPECT_EQ(Text(log).find("Limite de profundidade"), Text(log).rfind("Limite de profundidade"));
  // fim stays the empty text that an unset name reads as, so the statements in Inicio after the
  // failed call were skipped. Meanwhile k shows the recursion went deeper than ten levels before
  // it stopped.
  EXPECT_TRUE(Holds(table.GetValue(CTovVar("fim")), CTovVar("")));
  EXPECT_GT(table.GetValue(CTovVar("k")).ToDouble(), 10.0);

  // The next run starts afresh.
  EXPECT_EQ(Text(RunMacroText(CTovVar("ok = 1;"), &table)), "");
}

// The fake clock advances 1000 on every read, and the answer hook stands in for the dialog: it
// answers yes twice and no on the third question. The answer no ends the loop without a log line,
// leaving i at 33.
TEST(MacroInterpreter, EndlessWhileAsksAfterThirtySeconds)
{
  int64_t now = 0;
  // now is captured by reference, so the tick source must be cleared with
  // SetMacroTickSource(nullptr) before now goes out of scope, as the lines after the run do. The
  // same applies to the answer hook and asked.
  SetMacroTickSource([&now] { return now += 1000; });
  int asked = 0;
  SetMessageAnswerHook([&asked](const char* message, const char* caption, int32_t) {
    EXPECT_STREQ(message, "Loop infinito identificado na macro\nDeseja continuar a execução?");
    EXPECT_STREQ(caption, "TOV Software");
    return ++asked < 3 ? int32_t(ANSWER_YES) : int32_t(ANSWER_NO);
  });
  CTForm_Data table;
  EXPECT_EQ(Text(RunMacroText(CTovVar("i = 0; Enquanto (1) i++;"), &table)), "");
  SetMessageAnswerHook(nullptr);
  SetMacroTickSource(nullptr);
  EXPECT_EQ(asked, 3);
  // The deadline is not renewed: after the first question every pass asks.
  EXPECT_TRUE(Holds(table.GetValue(CTovVar("i")), CTovVar(33.0)));
}

TEST(MacroInterpreter, StepBudgetEndsAnEndlessCount)
{
  // The constant condition 1 never ends the count, so only the 5000-step budget stops it. Setting
  // the budget back to 0 afterwards keeps it from carrying over to later runs in this process.
  SetMacroStepBudget(5000);
  CTForm_Data table;
  CTovVar log = RunMacroText(CTovVar("Contar (i = 0; 1; i++) ;"), &table);
  SetMacroStepBudget(0);
  EXPECT_NE(Text(log).find("Limite de passos"), std::string::npos);
}

}  // namespace

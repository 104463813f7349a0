// What hosts rely on: compile once, run many times, the log of each run,
// bindings that survive the host's changes to the table, the print channel
// and the refusal of a second macro while one runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/messages.h"
#include "macro/interpreter.h"
#include "macro/macrohost.h"
#include "macro/macrostate.h"
#include "screens/formdata.h"

namespace {

// Copies the view into a std::string so that gtest can compare and print it.
std::string Text(const CTovVar& v) { return std::string(v.TextView()); }

TEST(MacroHost, EntryFunctionAndRunsOfOneCompiledMacro)
{
  CTForm_Data table;
  // An empty macro text runs to an empty log.
  EXPECT_EQ(Text(RunMacroText(CTovVar(""), &table)), "");

  // Both functions set quem, so the value read after the run shows which one was the entry: Inicio
  // runs although A comes first.
  CTovVar m = CompileMacro(CTovVar("Variavel A(){ quem = \"A\"; }\nVariavel Inicio(){ quem = \"Inicio\"; }"), &table);
  RunMacro(m, &table);
  EXPECT_EQ(Text(table.GetValue(CTovVar("quem"))), "Inicio");
  FreeMacro(m);
  // With no Inicio, the first function, A, is the one run.
  m = CompileMacro(CTovVar("Variavel A(){ quem = \"A\"; }\nVariavel B(){ quem = \"B\"; }"), &table);
  RunMacro(m, &table);
  EXPECT_EQ(Text(table.GetValue(CTovVar("quem"))), "A");
  FreeMacro(m);

  // Values persist between runs; each result holds only its own run's output.
  m = CompileMacro(CTovVar("Variavel Inicio(){ n++; Se (n == 2) x = Arredondar(\"a\", 1); }"), &table);
  // Starting n at 0 makes the second run the one where n == 2, and leaves n at 3 after three runs.
  table.SetValue(CTovVar("n"), CTovVar(0));
  EXPECT_EQ(Text(RunMacro(m, &table)), "");
  // The bad call to Arredondar in the second run gives its usage text, and the third run is empty
  // again, so no run's result carries the output of an earlier run.
  EXPECT_EQ(Text(RunMacro(m, &table)),
            "Informe o valor a ser arredondado e a quantidade de casas decimais. Ex: Arredondar(12.99923,2).\n");
  EXPECT_EQ(Text(RunMacro(m, &table)), "");
  EXPECT_EQ(table.GetValue(CTovVar("n")).ToInt(), 3);
  FreeMacro(m);
  // Freeing the compiled macro turns the variable back into a text.
  EXPECT_EQ(m.GetType(), VAR_TEXT);
}

TEST(MacroHost, SyntaxErrorKeepsTheFunctionsBeforeIt)
{
  CTForm_Data table;
  // The error in Inicio goes to the log with an HTML break, but A, compiled before it, is kept.
  CTovVar m = CompileMacro(CTovVar("Variavel A(){ x = 1; }\nVariavel Inicio(){ y = }"), &table);
  EXPECT_NE(Text(GetMacroLog()).find("<br>"), std::string::npos);
  // Without Inicio the run falls back to A, which sets x.
  EXPECT_EQ(Text(RunMacro(m, &table)), "");
  EXPECT_EQ(table.GetValue(CTovVar("x")).ToDouble(), 1.0);
  FreeMacro(m);
  // When the only function fails to compile, the run still returns an empty log.
  m = CompileMacro(CTovVar("Variavel Inicio(){ y = }"), &table);
  EXPECT_EQ(Text(RunMacro(m, &table)), "");
  FreeMacro(m);
}

TEST(MacroHost, TraceLinesWhenTheRestoredStateAsksForThem)
{
  CTovVar saved = SaveMacroState();
  // Item 4 of the saved state is the trace switch, as the reset of gMacroState.trace below shows.
  saved.Item(4) = CTovVar(1);
  RestoreMacroState(saved);
  CTForm_Data table;
  CTovVar log = RunMacroText(CTovVar("x = 1;"), &table);
  // Tracing is turned off before the check, so that a failure here does not leave tracing on for
  // later tests.
  gMacroState.trace = 0;
  EXPECT_EQ(Text(log), "Criando macro..\nMacro completada.\n");
}

TEST(MacroHost, ValueThatIsNoMacro)
{
  gMacroState.log = CTovVar("");
  AddMacroLog("antes");
  CTForm_Data table;
  // A value that is no compiled macro only gets this message back, and the log built so far is
  // kept.
  EXPECT_EQ(Text(RunMacro(CTovVar("texto"), &table)), "Variavel não é macro");
  EXPECT_EQ(Text(GetMacroLog()), "antes");
  CTovVar notMacro("x");
  // FreeMacro leaves a value that is no macro as it was.
  FreeMacro(notMacro);
  EXPECT_EQ(Text(notMacro), "x");
}

TEST(MacroHost, DeletedEntryIsBoundAnewOnTheNextRun)
{
  CTForm_Data table;
  CTovVar m = CompileMacro(CTovVar("Variavel Inicio(){ n = n + \"a\"; }"), &table);
  table.SetValue(CTovVar("outro"), CTovVar(1));
  // After compiling, n is deleted and the table is re-sorted, so any position bound at compile
  // time is stale; the run still finds n, which starts empty, so n + "a" gives "a".
  table.Delete(CTovVar("n"));
  table.SortByName();
  EXPECT_EQ(Text(RunMacro(m, &table)), "");
  EXPECT_EQ(Text(table.GetValue(CTovVar("n"))), "a");
  table.Clear();
  // After Clear the run binds n again and gets "a" once more.
  EXPECT_EQ(Text(RunMacro(m, &table)), "");
  EXPECT_EQ(Text(table.GetValue(CTovVar("n"))), "a");
  FreeMacro(m);
}

TEST(MacroHost, SecondMacroWhileOneRunsIsRefused)
{
  int64_t now = 0;
  // Each tick call moves the clock 40000 ahead, so the endless loop soon calls the message hook.
  SetMacroTickSource([&now] { return now += 40000; });
  CTovVar inner;
  SetMessageAnswerHook([&inner](const char*, const char*, int32_t) {
    CTForm_Data other;
    // Inside the hook the first macro is still running, so this second one is refused.
    inner = RunMacroText(CTovVar("z = 1;"), &other);
    return int32_t(ANSWER_NO);
  });
  CTForm_Data table;
  CTovVar log = RunMacroText(CTovVar("i = 0; Enquanto (1) i++; fim = 1;"), &table);
  // The hooks are removed before the checks, so that a failed check cannot leave them in place for
  // later tests.
  SetMessageAnswerHook(nullptr);
  SetMacroTickSource(nullptr);
  EXPECT_NE(Text(inner).find("recusado"), std::string::npos);
  EXPECT_NE(Text(log).find("recusado"), std::string::npos);
  // fim is set, so after the hook's answer the loop ended and the statement after it still ran.
  EXPECT_EQ(table.GetValue(CTovVar("fim")).ToDouble(), 1.0);
  // And nothing is left in use.
  EXPECT_EQ(Text(RunMacroText(CTovVar("y = 1;"), &table)), "");
}

TEST(MacroHost, SavedStateLetsAnotherMacroRunInBetween)
{
  CTForm_Data table;
  // Setting busy by hand puts the state where it would be inside a run.
  gMacroState.busy = true;  // as inside a run
  AddMacroLog("");
  gMacroState.log = CTovVar("saida da primeira");
  CTovVar saved = SaveMacroState();
  // The saved state has 12 items.
  ASSERT_EQ(saved.Count(), 12);
  // The macro run in between has its own empty log.
  EXPECT_EQ(Text(RunMacroText(CTovVar("x = 1;"), &table)), "");
  RestoreMacroState(saved);
  // Restoring brings back both the busy flag and the first macro's log.
  EXPECT_TRUE(gMacroState.busy);
  EXPECT_EQ(Text(GetMacroLog()), "saida da primeira");
  // Cleared so that later tests can run macros.
  gMacroState.busy = false;
}

// Holds each text the printer callback receives, in order.
std::vector<std::string> gPrinted;
void Capture(void*, CTovVar data) { gPrinted.push_back(Text(data)); }

TEST(MacroHost, PrintChannelAndStripping)
{
  gPrinted.clear();
  // With no printer set, nothing is sent.
  SendToMacroPrinter(CTovVar("x"), false);
  EXPECT_TRUE(gPrinted.empty());
  SetMacroPrinter(Capture, nullptr);
  // With stripping on, the escape pairs of the first two texts are removed, while the escape in
  // the third text is kept; with stripping off, the fourth text passes unchanged.
  SendToMacroPrinter(CTovVar("\x1b\x03" "ABC"), true);
  SendToMacroPrinter(CTovVar("\x1b\x01X"), true);
  SendToMacroPrinter(CTovVar("a\x1b\x09" "BC"), true);
  SendToMacroPrinter(CTovVar("\x1b\x03" "ABC"), false);
  SetMacroPrinter(nullptr, nullptr);
  ASSERT_EQ(gPrinted.size(), 4u);
  EXPECT_EQ(gPrinted[0], "ABC");
  EXPECT_EQ(gPrinted[1], "X");
  EXPECT_EQ(gPrinted[2], "a\x1b\x09" "BC");
  EXPECT_EQ(gPrinted[3], "\x1b\x03" "ABC");
}

TEST(MacroHost, CompileDiagnosticsStayForTheHost)
{
  CTForm_Data table;
  // The directive line fails while compiling, and that error is still in the log after
  // CompileMacro returns.
  CTovVar m = CompileMacro(CTovVar("#Adiciona(L, 1);\nVariavel Inicio(){ }"), &table);
  EXPECT_EQ(Text(GetMacroLog()), "Erro na execução: Variavel não definida ou não é matriz: L");
  CTovVar log = CompileAndRunMacro(CTovVar("#Adiciona(L, 1);\nVariavel Inicio(){ x = Arredondar(); }"), &table);
  // CompileAndRunMacro gives the compile error followed directly by the run's output, with no
  // separator.
  EXPECT_EQ(Text(log), "Erro na execução: Variavel não definida ou não é matriz: L"
                       "Informe o valor a ser arredondado e a quantidade de casas decimais. Ex: Arredondar(12.99923,2).\n");
  FreeMacro(m);
}

}  // namespace

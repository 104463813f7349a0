// The print progress dialog and the definition of the logical printers,
// as windows on the test display.
#include <gtest/gtest.h>

#include <chrono>

#include <wx/choice.h>
#include <wx/frame.h>

#include "platform/textconv.h"
#include "printguitest.h"
#include "printtest.h"
#include "reports/printer.h"
#include "reports/printerchoice.h"
#include "reports/progress.h"
#include "screens/controls.h"
#include "screens/gui_fixture.h"
#include "screens/tovctrl.h"

namespace {

class PrintDialogsGuiTest : public printtest::SchedulerGuiTest {};

// Converts the window's wx label to std::string, so every label check below compares against plain
// string literals.
std::string LabelOf(wxWindow* window)
{
  return FromWx(window->GetLabel());
}

}  // namespace

TEST_F(PrintDialogsGuiTest, ProgressDialogDisablesTheProgramUntilTheJobEnds)
{
  // This frame stands in for the program's other windows: the progress dialog must disable it
  // while shown and enable it again once the job ends.
  auto* other = new wxFrame(nullptr, wxID_ANY, wxString::FromAscii("Outra janela"));
  other->Show();
  guitest::Pump(100);

  CTovPrinter printer("VantiroPPD", nullptr, false);
  ASSERT_TRUE(printer.ShowProgress(other, "Relatório de vendas"));
  CTovPrinterDialog* dialog = printer.GetProgressDialog();
  ASSERT_NE(dialog, nullptr);
  guitest::Pump(100);
  EXPECT_EQ(FromWx(dialog->GetFrame()->GetTitle()), "Imprimindo");
  // With no close box, the "Cancelar" button is the only way the user can stop the job from the
  // dialog.
  EXPECT_FALSE(dialog->GetFrame()->HasFlag(wxCLOSE_BOX));
  EXPECT_FALSE(other->IsEnabled());
  EXPECT_EQ(LabelOf(printer.GetStatusLine()), "Inicializando impressora");
  bool sawTitle = false, sawDevice = false;
  // The title and device lines are found by their text among the placed windows, so the check
  // passes whatever order the layout gives them.
  for (wxWindow* child : dialog->GetPlacedWindows()) {
    sawTitle = sawTitle || LabelOf(child) == "Imprimindo Relatório de vendas";
    sawDevice = sawDevice || LabelOf(child) == "Em VantiroPPD";
  }
  EXPECT_TRUE(sawTitle);
  EXPECT_TRUE(sawDevice);

  printer.SetProgressText("Imprimindo página 1");
  EXPECT_EQ(LabelOf(printer.GetStatusLine()), "Imprimindo página 1");
  EXPECT_TRUE(guitest::SaveScreenshot(dialog->GetFrame(), "print_progress").size() > 0);

  // "Cancelar" cancels once: the button goes grey at the first click.
  CTButton* cancel = dialog->GetCancelButton();
  // Clicking the button's centre sends a real mouse event; PumpUntil then runs events until the
  // printer reports the cancel.
  guitest::ClickAt(cancel, wxPoint(cancel->GetSize().x / 2, cancel->GetSize().y / 2));
  EXPECT_TRUE(guitest::PumpUntil([&] { return printer.IsCancelled(); }));
  EXPECT_FALSE(cancel->IsEnabled());
  printer.SetProgressText("Finalizando impressão");
  // After a cancel, new progress text is ignored, so the line still reads the last text set before
  // the click.
  EXPECT_EQ(LabelOf(printer.GetStatusLine()), "Imprimindo página 1");

  printer.FinishJob();
  // Pumping lets the dialog's deferred destruction run before the null check.
  guitest::Pump(100);
  EXPECT_EQ(printer.GetProgressDialog(), nullptr);
  EXPECT_TRUE(other->IsEnabled());
  other->Destroy();
  guitest::Pump(50);
}

TEST_F(PrintDialogsGuiTest, LogicalPrintersAreDefinedInTheirDialog)
{
  printtest::ConfigStore store;
  // A definition in other letter case is found; one of a printer that is
  // gone shows unselected and is cleared on confirming.
  WriteConfigText(ConfigKey("Printer2"), CTovVar("vantiroraw"));
  WriteConfigText(ConfigKey("Printer5"), CTovVar("Removida"));

  // The choice hangs on a throwaway frame; destroying that frame frees the choice too.
  auto* choice = new wxChoice(new wxFrame(nullptr, wxID_ANY, wxString()), wxID_ANY);
  CTovVar numbers;
  FillLogicalPrinterChoice(choice, numbers);
  // There are ten entries, for logical printers 0 to 9. Entry 2 shows the stored text as written,
  // and undefined entry 3 shows an empty name after the dash.
  ASSERT_EQ(choice->GetCount(), 10u);
  EXPECT_EQ(FromWx(choice->GetString(2)), "2 - vantiroraw");
  EXPECT_EQ(FromWx(choice->GetString(3)), "3 - ");
  choice->GetParent()->Destroy();

  // WhileShown runs the last lambda, which opens the dialog, and calls the first one when a window
  // titled "Impressoras" shows; it returns whether that happened.
  bool seen = printtest::WhileShown(
      "Impressoras",
      [](CTovFrame* frame) {
        auto* screen = static_cast<CTovPeg*>(frame->GetOwner());
        ASSERT_EQ(screen->GetFieldCount(), 10);
        // Field controls are offset by one: control 1 is logical printer 0, control 3 is printer 2
        // and control 6 is printer 5.
        auto* row0 = static_cast<wxChoice*>(screen->GetFieldControl(1)->GetWindow());
        auto* row2 = static_cast<wxChoice*>(screen->GetFieldControl(3)->GetWindow());
        auto* row5 = static_cast<wxChoice*>(screen->GetFieldControl(6)->GetWindow());
        EXPECT_EQ(FromWx(row2->GetStringSelection()), "VantiroRaw");
        EXPECT_EQ(row5->GetSelection(), wxNOT_FOUND);
        row0->SetStringSelection(wxString::FromAscii("VantiroPPD"));
        guitest::SaveScreenshot(frame, "logical_printers");
        // Confirming writes every row back, so row 5, with no selection, is stored empty.
        screen->Confirm();
      },
      [] { DefineLogicalPrinters(nullptr); });
  ASSERT_TRUE(seen);
  EXPECT_EQ(std::string(GetLogicalPrinter(0).TextView()), "VantiroPPD");
  EXPECT_EQ(std::string(GetLogicalPrinter(2).TextView()), "VantiroRaw");
  EXPECT_EQ(std::string(GetLogicalPrinter(5).TextView()), "");
  EXPECT_EQ(std::string(GetLogicalPrinter(9).TextView()), "");
}

// A refusal of the queue shows on the status line for 5 seconds while the
// windows keep answering; the setting in force stays.
TEST_F(PrintDialogsGuiTest, RefusalShowsOnTheDialogWhileEventsKeepRunning)
{
  CTovPrinter printer("VantiroRaw", nullptr, false);
  ASSERT_TRUE(printer.IsOpen());
  ASSERT_TRUE(printer.ShowProgress(nullptr, "Frente e verso"));
  std::string shown;
  int ticks = 0;
  // This timer runs on the test's own event loop; it only ticks during the refusal's wait if that
  // wait keeps dispatching events.
  wxTimer watcher;
  watcher.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    ++ticks;
    // The status line is checked for null before its label is read.
    if (printer.GetStatusLine())
      shown = LabelOf(printer.GetStatusLine());
  });
  watcher.Start(100);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(printer.SetDuplex(2));
  auto waited = std::chrono::steady_clock::now() - start;
  watcher.Stop();
  EXPECT_GE(waited, std::chrono::milliseconds(4900));
  EXPECT_EQ(shown, "Este driver não suporta impressão frente e verso");
  EXPECT_GE(ticks, 20);  // the timer ran during the wait
  // The refused duplex request leaves the setting at simplex.
  EXPECT_EQ(printer.GetSettings().duplex, DUPLEX_SIMPLEX);
  printer.FinishJob();
  guitest::Pump(50);
}

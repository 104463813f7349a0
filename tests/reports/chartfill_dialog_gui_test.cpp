// The chart fill's options dialog driven on the test display.
#include "macro/macroeditor.h"  // before any wx header

#include <gtest/gtest.h>

#include <wx/checkbox.h>
#include <wx/choice.h>

#include "printguitest.h"
#include "reports/chartfill.h"
#include "reports/form.h"
#include "reports/graphics.h"
#include "reports/objectdialogs.h"
#include "screens/formdata.h"
#include "screens/gui_fixture.h"
#include "screens/peg.h"
#include "screens/valueedit.h"

namespace {

// Each test gets a rectangle on the fixture's form with a fresh chart fill attached, so
// OptionsDialog has a fill to edit and a rectangle whose modified flag can be checked.
class ChartFillDialogGuiTest : public printtest::FormGuiTest {
 protected:
  void SetUp() override
  {
    FormGuiTest::SetUp();
    // When the display is unavailable or the base setup failed, no objects are built; each test
    // checks IsSkipped again before touching them.
    if (IsSkipped() || HasFatalFailure())
      return;
    rect = new CTFG_Rectangle(&form, cls);
    chart = new CTFF_Graphic(rect);
    rect->SetFill(chart);
  }

  CTFG_Rectangle* rect = nullptr;
  CTFF_Graphic* chart = nullptr;
};

using printtest::Enter;
using printtest::ScreenOf;

// WhileShown uses this title to find the dialog's frame; each test asserts that the frame was
// seen.
const char* const kTitle = "Opções do preenchimento com gráfico";

}  // namespace

TEST_F(ChartFillDialogGuiTest, ConfirmedSettingsAreStoredAndTheMacroRunsAgain)
{
  if (IsSkipped())
    return;
  // The old macro checks that the editor starts from it. Rotation Y 20 checks that a field shows
  // the current value and stays unchanged. A cleared runPending lets the test see that confirming
  // sets it.
  chart->macro = CTovVar("Antigo();");
  chart->rotationY = 20;
  chart->runPending = false;
  bool seen = printtest::WhileShown(
      kTitle,
      [](CTovFrame* frame) {
        CTovPeg* screen = ScreenOf(frame);
        guitest::SaveScreenshot(frame, "chartfill_dialog");
        // Tipo, three rotations and grids, Perspectiva.
        ASSERT_EQ(screen->GetFieldCount(), 8);
        EXPECT_EQ(screen->GetFieldControl(4)->GetValue().ToInt(), 20);  // Rotação Y
        auto* kind = dynamic_cast<wxChoice*>(screen->GetFieldControl(1)->GetWindow());
        ASSERT_NE(kind, nullptr);
        ASSERT_EQ(kind->GetCount(), 4u);
        EXPECT_EQ(FromWx(kind->GetString(3)), "Barras");
        // The fields map as the assertions below show: selection 2 becomes chartType 2, field 2
        // becomes rotationX 45, field 3 becomes gridX 4 and field 7 becomes gridZ 3.
        kind->SetSelection(2);  // Rosca
        Enter(screen, 2, CTovVar(45));
        Enter(screen, 3, CTovVar(4));
        Enter(screen, 7, CTovVar(3));
        auto* box = dynamic_cast<wxCheckBox*>(screen->GetFieldControl(8)->GetWindow());
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(FromWx(box->GetLabel()), "Perspectiva");
        box->SetValue(true);
        auto* button = wxWindow::FindWindowById(kEditMacroButtonId, frame);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(FromWx(button->GetLabel()), "Editar macro do gráfico");
        // While the dialog is open, MacroUnderEdit holds a copy of the chart's macro, not the
        // fill's own value.
        EXPECT_EQ(MacroUnderEdit().TextView(), "Antigo();");
        // The button opens the macro editor. Confirming it puts "Novo();" under edit, and the fill
        // only takes it once the outer dialog is confirmed too.
        bool editorSeen = printtest::WhileShown(
            "Edição de macro",
            [](CTovFrame* editorFrame) {
              GetEditMacroParts().editor->SetText(wxString::FromAscii("Novo();"));
              ScreenOf(editorFrame)->Confirm();
            },
            [&] { EditMacroButton(screen, nullptr); });
        EXPECT_TRUE(editorSeen);
        screen->Confirm();
      },
      [&] { chart->OptionsDialog(nullptr); });
  ASSERT_TRUE(seen);
  EXPECT_EQ(chart->chartType, 2);
  EXPECT_EQ(chart->rotationX, 45);
  EXPECT_EQ(chart->gridX, 4);
  EXPECT_EQ(chart->rotationY, 20);
  EXPECT_EQ(chart->gridZ, 3);
  EXPECT_TRUE(chart->perspective);
  EXPECT_EQ(chart->macro.TextView(), "Novo();");
  // runPending was false before the dialog and is set by confirming.
  EXPECT_TRUE(chart->runPending);
  EXPECT_TRUE(chart->compiledMacro.IsText());
  EXPECT_TRUE(rect->IsModified());
}

TEST_F(ChartFillDialogGuiTest, ClosingWithoutConfirmingChangesNothing)
{
  if (IsSkipped())
    return;
  chart->macro = CTovVar("Fica();");
  chart->runPending = false;
  rect->SetModified(false);
  bool seen = printtest::WhileShown(
      kTitle,
      [](CTovFrame* frame) {
        // Changes field 2 (rotation X) and the macro under edit, then closes without confirming.
        // The fill must keep its default rotation 0 and its old macro.
        Enter(ScreenOf(frame), 2, CTovVar(90));
        MacroUnderEdit() = CTovVar("Outro();");
        frame->Close(true);
      },
      [&] { chart->OptionsDialog(nullptr); });
  ASSERT_TRUE(seen);
  EXPECT_EQ(chart->rotationX, 0);
  EXPECT_EQ(chart->macro.TextView(), "Fica();");
  EXPECT_FALSE(chart->runPending);
  EXPECT_FALSE(rect->IsModified());
}

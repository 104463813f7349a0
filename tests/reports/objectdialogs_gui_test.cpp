// The option dialogs of the drawn objects and of the brush and filled-area
// fills, driven on the test display.
#include "macro/macroeditor.h"  // before any wx header

#include <gtest/gtest.h>

#include <string>

#include <wx/checkbox.h>

#include "printguitest.h"
#include "reports/fills.h"
#include "reports/form.h"
#include "reports/graphics.h"
#include "reports/objectdialogs.h"
#include "screens/controls.h"
#include "screens/formdata.h"
#include "screens/gui_fixture.h"
#include "screens/peg.h"
#include "screens/valueedit.h"

namespace {

// Tests here build objects on form and cls, open each object's options dialog through
// printtest::WhileShown, act on its screen from the handler, and then check what the object
// stored.
class ObjectDialogsGuiTest : public printtest::FormGuiTest {};

using printtest::Enter;
using printtest::ScreenOf;
using printtest::Shown;
using printtest::Tick;

}  // namespace

TEST_F(ObjectDialogsGuiTest, LineEndsBecomeItsExtentAndTheMacrosAreCompiledAgain)
{
  // When the fixture reports a skip, the test returns at once, so none of the checks below run.
  if (IsSkipped())
    return;
  // Stored coordinates are in hundredths of the dialog's units: x 20 shows as 0.2, the final X
  // field shows (20 + 100) / 100 = 1.2, and the final Y field shows (30 - 10) / 100 = 0.2.
  auto* line = new CTFG_Line(&form, cls);
  line->record.x = 20;
  line->record.y = 30;
  line->record.w = 100;
  line->record.h = -10;
  // A non-empty compiled macro lets the last check prove that confirming the dialog clears it.
  line->compiledMacro = CTovVar("compilado");
  bool seen = printtest::WhileShown(
      "Opções do objeto linha",
      [](CTovFrame* frame) {
        CTovPeg* screen = ScreenOf(frame);
        ASSERT_EQ(screen->GetFieldCount(), 5);
        EXPECT_DOUBLE_EQ(Shown(screen, 1), 0.2);
        EXPECT_DOUBLE_EQ(Shown(screen, 3), 1.2);  // X final: X + W
        EXPECT_DOUBLE_EQ(Shown(screen, 4), 0.2);
        // Entering start (1.0, 1.0) and end (0.5, 3.0) gives x = y = 100 with extents w = 50 - 100
        // = -50 and h = 300 - 100 = 200, so an end left of the start yields a negative width.
        Enter(screen, 1, CTovVar(1.0));
        Enter(screen, 2, CTovVar(1.0));
        Enter(screen, 3, CTovVar(0.5));
        Enter(screen, 4, CTovVar(3.0));
        screen->Confirm();
      },
      [&] { line->OptionsDialog(nullptr); });
  ASSERT_TRUE(seen);
  EXPECT_DOUBLE_EQ(line->record.x, 100);
  EXPECT_DOUBLE_EQ(line->record.y, 100);
  EXPECT_DOUBLE_EQ(line->record.w, -50);
  EXPECT_DOUBLE_EQ(line->record.h, 200);
  EXPECT_TRUE(line->IsModified());
  EXPECT_EQ(line->compiledMacro.TextView(), "");
}

TEST_F(ObjectDialogsGuiTest, RectangleClampsItsCornersAndTransparentDropsTheOutline)
{
  if (IsSkipped())
    return;
  auto* rect = new CTFG_Rectangle(&form, cls);
  // Stored with red in the low byte; the colour control at field 10 shows this same colour as
  // 0xFF0000.
  rect->record.colour = 0x000000FF;  // red, low byte first
  rect->minimumHeight = 50;
  struct Case {
    double roundX, roundY;
    int32_t storedX, storedY;
  } cases[] = {{150, 30, 100, 30}, {0, 100, 0, 100}};
  for (const Case& c : cases) {
    // Cleared before each pass so the IsModified check belongs to that pass alone; minimumHeight
    // is not reset, so the second pass starts from the 125 stored by the first.
    rect->SetModified(false);
    bool seen = printtest::WhileShown(
        "Opções do objeto retangulo",
        [&](CTovFrame* frame) {
          CTovPeg* screen = ScreenOf(frame);
          ASSERT_EQ(screen->GetFieldCount(), 10);
          // Field 6 shows the minimum height divided by 100, and entering 1.25 stores 125.
          EXPECT_DOUBLE_EQ(Shown(screen, 6), rect->minimumHeight / 100);
          Enter(screen, 7, CTovVar(c.roundX));
          Enter(screen, 8, CTovVar(c.roundY));
          Enter(screen, 6, CTovVar(1.25));
          screen->Confirm();
        },
        [&] { rect->OptionsDialog(nullptr); });
    ASSERT_TRUE(seen);
    EXPECT_EQ(rect->roundX, c.storedX);
    EXPECT_EQ(rect->roundY, c.storedY);
    EXPECT_DOUBLE_EQ(rect->minimumHeight, 125);
    EXPECT_EQ(rect->record.colour, 0x000000FFu) << "the outline colour survives unchanged";
    EXPECT_TRUE(rect->IsModified());
  }

  // Ticking field 9 makes the rectangle transparent, which replaces the outline colour with
  // kNoColour.
  bool seen = printtest::WhileShown(
      "Opções do objeto retangulo",
      [](CTovFrame* frame) {
        CTovPeg* screen = ScreenOf(frame);
        EXPECT_EQ(screen->GetFieldControl(10)->GetValue().ToInt(), 0xFF0000) << "shown as red";
        Tick(screen, 9, true);
        screen->Confirm();
      },
      [&] { rect->OptionsDialog(nullptr); });
  ASSERT_TRUE(seen);
  EXPECT_EQ(rect->record.colour, kNoColour);
}

TEST_F(ObjectDialogsGuiTest, AfterMacroIsEditedWithoutTouchingTheMacro)
{
  if (IsSkipped())
    return;
  auto* rect = new CTFG_Rectangle(&form, cls);
  rect->macro = CTovVar("Antes();");
  rect->afterMacro = CTovVar("Depois();");
  bool seen = printtest::WhileShown(
      "Opções do objeto retangulo",
      [](CTovFrame* frame) {
        CTovPeg* screen = ScreenOf(frame);
        // The macro editor opens nested inside the still-open rectangle dialog; its handler sets
        // the editor text and confirms.
        bool editorSeen = printtest::WhileShown(
            "Edição de macro",
            [](CTovFrame* editorFrame) {
              GetEditMacroParts().editor->SetText(wxString::FromAscii("Novo();"));
              ScreenOf(editorFrame)->Confirm();
            },
            [&] { EditAfterMacroButton(screen, nullptr); });
        EXPECT_TRUE(editorSeen);
        // After the after-macro edit, the macro under edit is still the rectangle's own macro
        // text.
        EXPECT_EQ(MacroUnderEdit().TextView(), "Antes();");
        screen->Confirm();
      },
      [&] { rect->OptionsDialog(nullptr); });
  ASSERT_TRUE(seen);
  EXPECT_EQ(rect->macro.TextView(), "Antes();");
  EXPECT_EQ(rect->afterMacro.TextView(), "Novo();");
}

TEST_F(ObjectDialogsGuiTest, ClosingWithoutConfirmingChangesNothing)
{
  if (IsSkipped())
    return;
  auto* circle = new CTFG_Circle(&form, cls);
  auto* area = new CTFF_FilledArea(circle);
  circle->SetFill(area);
  circle->record.x = 40;
  area->text = CTovVar("AB");
  // Builds a handler that types one value into a field and then closes the frame instead of
  // confirming; field and value are captured by copy so the handler outlives this call.
  auto closeAfter = [](int32_t field, CTovVar value) {
    return [field, value](CTovFrame* frame) {
      Enter(ScreenOf(frame), field, value);
      frame->Close(true);
    };
  };
  ASSERT_TRUE(printtest::WhileShown("Opções do objeto circulo", closeAfter(1, CTovVar(9.0)),
                                    [&] { circle->OptionsDialog(nullptr); }));
  ASSERT_TRUE(printtest::WhileShown("Opções do preenchimento de área", closeAfter(6, CTovVar(2.0)),
                                    [&] { area->OptionsDialog(nullptr); }));
  // Neither the circle's X (field 1) nor the area's column count (field 6) took the entered value,
  // and the circle is not marked modified.
  EXPECT_DOUBLE_EQ(circle->record.x, 40);
  EXPECT_EQ(area->columns, 0);
  EXPECT_FALSE(circle->IsModified());
}

TEST_F(ObjectDialogsGuiTest, FillDialogsStoreTheirSettingsAndMarkTheOwner)
{
  if (IsSkipped())
    return;
  auto* rect = new CTFG_Rectangle(&form, cls);
  // A new rectangle's fill is expected to be a brush, which the assert checks before any use.
  auto* brush = dynamic_cast<CTFF_Brush*>(rect->fill);
  ASSERT_NE(brush, nullptr);
  brush->colour = 0x00FF0000;
  ASSERT_TRUE(printtest::WhileShown(
      "Opções do preenchimento padrão",
      [](CTovFrame* frame) {
        CTovPeg* screen = ScreenOf(frame);
        EXPECT_EQ(screen->GetFieldControl(2)->GetValue().ToInt(), 0xFF0000);
        Tick(screen, 1, true);
        screen->Confirm();
      },
      [&] { brush->OptionsDialog(nullptr); }));
  // Ticking field 1 sets the brush colour to kNoColour, and the owning rectangle is marked
  // modified.
  EXPECT_EQ(brush->colour, kNoColour);
  EXPECT_TRUE(rect->IsModified());

  // Reset so that the filled-area dialog's own change to the owner can be seen.
  rect->SetModified(false);
  auto* area = new CTFF_FilledArea(rect);
  rect->SetFill(area);
  // Fields of the filled-area dialog, as the checks below map them: 1 line before, 2 line after, 3
  // fill distance, 4 shift, 5 font size, 6 columns, 7 text; field 2 is left unticked so lineAfter
  // stays false.
  ASSERT_TRUE(printtest::WhileShown(
      "Opções do preenchimento de área",
      [](CTovFrame* frame) {
        CTovPeg* screen = ScreenOf(frame);
        ASSERT_EQ(screen->GetFieldCount(), 7);
        Tick(screen, 1, true);
        Enter(screen, 3, CTovVar(2));
        Enter(screen, 4, CTovVar(3));
        Enter(screen, 5, CTovVar(12));
        Enter(screen, 6, CTovVar(2));
        Enter(screen, 7, CTovVar("XYZ"));
        screen->Confirm();
      },
      [&] { area->OptionsDialog(nullptr); }));
  EXPECT_TRUE(area->lineBefore);
  EXPECT_FALSE(area->lineAfter);
  EXPECT_EQ(area->fillDistance, 2);
  EXPECT_DOUBLE_EQ(area->shift, 3);
  EXPECT_EQ(area->fontSize, 12);
  EXPECT_EQ(area->columns, 2);
  EXPECT_EQ(area->text.TextView(), "XYZ");
  EXPECT_TRUE(rect->IsModified());
}

// The paper dialog of a form and the layout dialog of a class, driven on
// the test display.
#include "macro/macroeditor.h"  // before any wx header

#include <gtest/gtest.h>

#include <wx/checkbox.h>

#include "printguitest.h"
#include "reports/form.h"
#include "reports/formdialogs.h"
#include "reports/objectdialogs.h"
#include "screens/choice.h"
#include "screens/controls.h"
#include "screens/formdata.h"
#include "screens/peg.h"
#include "screens/valueedit.h"

namespace {

using printtest::Enter;
using printtest::ScreenOf;
using printtest::Shown;

// Whether the window behind a numbered screen field accepts input.
bool Enabled(CTovPeg* screen, int32_t field)
{
  return screen->GetFieldControl(field)->GetWindow()->IsEnabled();
}

class FormDialogsGuiTest : public GuiTest {
 protected:
  // Declared before form, so it is built first and the form can be given its address.
  CTForm_Data values;
  CTF_Form form{&values, nullptr};
};

// Same members on the scheduler fixture; its IsSkipped tells the paper test when it cannot run.
class PaperDialogGuiTest : public printtest::SchedulerGuiTest {
 protected:
  CTForm_Data values;
  CTF_Form form{&values, nullptr};
};

}  // namespace

TEST_F(FormDialogsGuiTest, LandscapeSheetIsShownAsItLiesAndStoredPortrait)
{
  if (!guitest::Started())
    GTEST_SKIP() << "no display";
  // Sizes are in tenths of a millimetre and shown in centimetres: 2100 is shown as 21.0. With
  // orientation 2 the sheet is shown landscape, width 29.7 and height 21.0, while the header keeps
  // the portrait values.
  form.header.paperWidth = 2100;
  form.header.paperHeight = 2970;
  form.header.orientation = 2;
  form.header.paperCode = kUserPaperCode;
  form.header.marginLeft = 150;
  form.header.duplex = 1;
  bool seen = printtest::WhileShown(
      "Opções do formulário",
      [](CTovFrame* frame) {
        CTovPeg* screen = ScreenOf(frame);
        ASSERT_EQ(screen->GetFieldCount(), 9);
        EXPECT_DOUBLE_EQ(Shown(screen, 2), 29.7);
        EXPECT_DOUBLE_EQ(Shown(screen, 3), 21.0);
        // marginLeft 150 is shown as 1.5.
        EXPECT_DOUBLE_EQ(Shown(screen, 4), 1.5);
        // The orientation choice holds index 1 for landscape.
        EXPECT_EQ(screen->GetFieldControl(8)->GetValue().ToInt(), 1) << "Paisagem";
        // With kUserPaperCode the size fields stay editable.
        EXPECT_TRUE(Enabled(screen, 2)) << "a user-defined size is editable";
        screen->Confirm();
      },
      [&] { form.OptionsDialog(nullptr); });
  ASSERT_TRUE(seen);
  EXPECT_DOUBLE_EQ(form.header.paperWidth, 2100);
  EXPECT_DOUBLE_EQ(form.header.paperHeight, 2970);
  EXPECT_EQ(form.header.orientation, 2);
  EXPECT_EQ(form.header.duplex, 1);
  EXPECT_EQ(form.header.paperCode, kUserPaperCode);
  EXPECT_TRUE(form.IsModified());

  // Cancelled: nothing changes.
  form.SetModified(false);
  // Cancelled: a margin of 3.0 is typed, then the frame is closed without Confirm. marginLeft
  // stays 150 and the form is not marked modified.
  seen = printtest::WhileShown(
      "Opções do formulário",
      [](CTovFrame* frame) {
        CTovPeg* screen = ScreenOf(frame);
        Enter(screen, 4, CTovVar(3.0));
        screen->GetFrame()->Close(true);
      },
      [&] { form.OptionsDialog(nullptr); });
  ASSERT_TRUE(seen);
  EXPECT_DOUBLE_EQ(form.header.marginLeft, 150);
  EXPECT_FALSE(form.IsModified());
}

TEST_F(PaperDialogGuiTest, ListedPaperFillsAndLocksTheSize)
{
  if (IsSkipped())
    return;
  form.header.paperWidth = 1000;
  form.header.paperHeight = 1500;
  form.header.orientation = 1;
  form.header.paperCode = kUserPaperCode;
  bool seen = printtest::WhileShown(
      "Opções do formulário",
      [](CTovFrame* frame) {
        CTovPeg* screen = ScreenOf(frame);
        // Field 1 is the paper list.
        auto* paper = dynamic_cast<CTChoice*>(screen->GetFieldControl(1));
        ASSERT_NE(paper, nullptr);
        ASSERT_GE(paper->GetCount(), 2u);
        int a4 = wxNOT_FOUND;
        // Finds A4 case-insensitively; when several entries match, the last one wins.
        for (unsigned i = 0; i < paper->GetCount(); ++i)
          if (paper->GetString(i).Lower().Contains(wxString::FromAscii("a4")))
            a4 = int(i);
        std::string shown;
        for (unsigned i = 0; i < paper->GetCount(); ++i)
          shown += FromWx(paper->GetString(i)) + ";";
        // Without A4 the dialog is closed here, so that WhileShown can return.
        if (a4 == wxNOT_FOUND) {
          ADD_FAILURE() << "no A4 among " << shown;
          screen->GetFrame()->Close(true);
          return;
        }
        // SetSelection raises no selection event in wxWidgets, so the event is posted and the
        // queue pumped before the fields are read.
        paper->SetSelection(a4);
        PostChoiceSelected(paper, a4);
        guitest::Pump(100);
        // A listed paper fills in its portrait size and locks both size fields.
        EXPECT_NEAR(Shown(screen, 2), 21.0, 0.05);
        EXPECT_NEAR(Shown(screen, 3), 29.7, 0.05);
        EXPECT_FALSE(Enabled(screen, 2));
        EXPECT_FALSE(Enabled(screen, 3));

        // The last entry is the user-defined paper. Choosing it unlocks the fields and keeps the
        // size last shown.
        int user = int(paper->GetCount()) - 1;
        paper->SetSelection(user);
        PostChoiceSelected(paper, user);
        guitest::Pump(100);
        EXPECT_TRUE(Enabled(screen, 2));
        EXPECT_NEAR(Shown(screen, 2), 21.0, 0.05) << "the last size stays";
        // A4 is chosen again, so Confirm stores A4 and its size.
        paper->SetSelection(a4);
        PostChoiceSelected(paper, a4);
        guitest::Pump(100);
        screen->Confirm();
      },
      [&] { form.OptionsDialog(nullptr); });
  ASSERT_TRUE(seen);
  EXPECT_EQ(form.header.paperCode, 9) << "A4";
  // The queue's A4 comes from points: 209,9 x 297,04 mm.
  EXPECT_NEAR(form.header.paperWidth, 2100, 5);
  EXPECT_NEAR(form.header.paperHeight, 2970, 5);
}

TEST_F(FormDialogsGuiTest, ClassDialogStoresTheLayoutAndDropsTheCompiledMacro)
{
  if (!guitest::Started())
    GTEST_SKIP() << "no display";
  form.AddPage(0);
  struct Case {
    bool pageBreakAllowed;
    int32_t fields;
  } cases[] = {{false, 9}, {true, 10}};
  for (const Case& c : cases) {
    auto* cls = new CTF_Class("Detalhe", 2, -1, true, c.pageBreakAllowed, &form, 0);
    // Starts with a new page set, so the box in field 5 opens checked.
    cls->record.newPage = 1;
    cls->newPage = true;
    cls->record.maxY = 2500;
    cls->macro = CTovVar("Nulo;");
    // Confirm is expected to clear this and leave the source macro as it was.
    cls->compiledMacro = CTovVar("compilado");
    bool seen = printtest::WhileShown(
        "Opções da classe",
        [&](CTovFrame* frame) {
          CTovPeg* screen = ScreenOf(frame);
          ASSERT_EQ(screen->GetFieldCount(), c.fields);
          // maxY 2500 is shown as 25.0 centimetres.
          EXPECT_DOUBLE_EQ(Shown(screen, 4), 25.0);
          // -1.25 cm is stored as -125 and 0.5 cm as 50, in tenths of a millimetre.
          Enter(screen, 1, CTovVar(-1.25));
          Enter(screen, 2, CTovVar(0.5));
          // Unchecking the box clears both new-page flags. Without the box, record.newPage stays 1
          // and newPage stays true.
          if (c.pageBreakAllowed) {
            auto* box = dynamic_cast<wxCheckBox*>(screen->GetFieldControl(5)->GetWindow());
            ASSERT_NE(box, nullptr);
            EXPECT_TRUE(box->GetValue());
            box->SetValue(false);
          }
          screen->Confirm();
        },
        [&] { cls->OptionsDialog(nullptr); });
    ASSERT_TRUE(seen);
    EXPECT_DOUBLE_EQ(cls->record.nextX, -125) << "negative steps are allowed";
    EXPECT_DOUBLE_EQ(cls->record.nextY, 50);
    EXPECT_DOUBLE_EQ(cls->record.maxY, 2500);
    EXPECT_EQ(cls->record.newPage, c.pageBreakAllowed ? 0 : 1) << "without the box new page stays";
    EXPECT_EQ(cls->newPage, !c.pageBreakAllowed);
    EXPECT_EQ(cls->compiledMacro.TextView(), "") << "compiled again at the next print";
    EXPECT_EQ(cls->macro.TextView(), "Nulo;");
    EXPECT_TRUE(cls->IsModified());
    // After the dialog the macro table is the form's values.
    EXPECT_EQ(GetMacroTable(), &values);
  }
}

// The options dialog of the text fill, driven on the test display.
#include <gtest/gtest.h>

#include <wx/checkbox.h>

#include "htmledit/textfill.h"
#include "reports/form.h"
#include "reports/graphics.h"
#include "reports/printguitest.h"
#include "screens/formdata.h"
#include "screens/gui_fixture.h"
#include "screens/peg.h"
#include "screens/valueedit.h"

namespace {

class TextFillGuiTest : public GuiTest {
 protected:
  void SetUp() override
  {
    GuiTest::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    form.AddPage(1);
    cls = new CTF_Class("C", 3, -1, false, false, &form, 0);
  }

  CTForm_Data values;
  CTF_Form form{&values, nullptr};
  CTF_Class* cls = nullptr;
};

}  // namespace

TEST_F(TextFillGuiTest, ConfirmedDialogTakesTheFieldsAndRunsTheTextAgain)
{
  if (IsSkipped())
    return;
  auto* rect = new CTFG_Rectangle(&form, cls);
  auto* fill = new CTFF_Text(rect);
  rect->SetFill(fill);
  fill->text = CTovVar("<p>antes</p>");
  fill->CompileMacro();
  fill->runPending = false;
  ASSERT_TRUE(fill->compiled.IsList());

  for (bool confirm : {false, true}) {
    bool seen = printtest::WhileShown(
        "Opções do preenchimento de texto",
        [&](CTovFrame* frame) {
          auto* screen = static_cast<CTovPeg*>(frame->GetOwner());
          ASSERT_EQ(screen->GetFieldCount(), 4);
          EXPECT_EQ(screen->GetFieldControl(1)->GetValue().TextView(), "<p>antes</p>");
          dynamic_cast<CTEdi*>(screen->GetFieldControl(1))->CTovEdi::SetValue(CTovVar("<p>depois</p>"), true);
          dynamic_cast<CTEdi*>(screen->GetFieldControl(2))->CTovEdi::SetValue(CTovVar(12), true);
          dynamic_cast<wxCheckBox*>(screen->GetFieldControl(3)->GetWindow())->SetValue(false);
          dynamic_cast<CTEdi*>(screen->GetFieldControl(4))->CTovEdi::SetValue(CTovVar(1.5), true);
          if (confirm)
            screen->Confirm();
          else
            frame->Close(true);
        },
        [&] { fill->OptionsDialog(nullptr); });
    ASSERT_TRUE(seen);
    if (!confirm) {
      EXPECT_EQ(fill->text.TextView(), "<p>antes</p>");
      EXPECT_FALSE(fill->runPending);
      EXPECT_TRUE(fill->compiled.IsList());
    }
  }
  EXPECT_EQ(fill->text.TextView(), "<p>depois</p>");
  EXPECT_EQ(fill->paginator.ToInt(), 12);
  EXPECT_FALSE(fill->hyphenate);
  EXPECT_DOUBLE_EQ(fill->lineSpacing.ToDouble(), 1.5);
  EXPECT_TRUE(fill->runPending);
  EXPECT_EQ(fill->compiled.TextView(), "");
  EXPECT_TRUE(rect->IsModified());
}

// The styled macro editor and the macro editing dialog on a real display.
#include "macro/macroeditor.h"

#include <functional>
#include <string>

#include <wx/choice.h>
#include <wx/frame.h>
#include <wx/timer.h>

#include "platform/textconv.h"
#include "screens/formdata.h"
#include "screens/gui_fixture.h"
#include "screens/peg.h"
#include "screens/tovjan.h"

namespace {

// Checks the CTEdiStl styled editor and the EditMacro dialog on a live toolkit display.
// MacroEditorTest extends FrameGuiTest and opens a shown frame to parent each editor, but skips
// that step when the base setup was skipped or failed. EditMacro does not return until its dialog
// ends, so DialogDriver polls on a wxTimer until the dialog's frame is shown. It then runs the
// test's action once. The action reaches the dialog's controls through GetEditMacroParts and ends
// the dialog by confirming it or closing its frame.
std::string Text(const CTovVar& v) { return std::string(v.TextView()); }

class MacroEditorTest : public FrameGuiTest {
 protected:
  void SetUp() override
  {
    GuiTest::SetUp();
    if (IsSkipped() || HasFailure())
      return;
    frame_ = new wxFrame(nullptr, wxID_ANY, ToWx("Editor"));
    frame_->Show();
  }
};

TEST_F(MacroEditorTest, ValueInterfaceAndModifiedFlag)
{
  // frame_ owns the editor as its parent. A number is stored as its text "12", SetValue leaves the
  // modified flag clear, AddText sets it, and deleting that character clears it again.
  auto* editor = new CTEdiStl(frame_, wxID_ANY, 300, 200);
  editor->SetValue(CTovVar(12.0));
  CTovVar v = editor->GetValue();
  EXPECT_EQ(v.GetType(), VAR_TEXT);
  EXPECT_EQ(Text(v), "12");
  EXPECT_FALSE(editor->IsModified());
  editor->AddText(ToWx("x"));
  EXPECT_TRUE(editor->IsModified());
  editor->DeleteBack();
  EXPECT_FALSE(editor->IsModified());
  // The text with "ã" and the raw \xE9 byte must come back byte for byte.
  editor->SetValue(CTovVar("Senão \xE9"));
  EXPECT_EQ(Text(editor->GetValue()), "Senão \xE9");
  editor->SetReadOnly(true);
  EXPECT_TRUE(editor->GetReadOnly());
}

TEST_F(MacroEditorTest, KeywordsAndBuiltinsAreStyled)
{
  auto* editor = new CTEdiStl(frame_, wxID_ANY, 400, 200);
  const std::string text = "Se (x) y = Esquerda(\"a\", 12); // nota";
  editor->SetValue(CTovVar(text.c_str()));
  // Colourise(0, -1) styles the whole text at once. The offsets come from std::string::find, which
  // matches editor positions only because the rest of the text is ASCII.
  editor->Colourise(0, -1);
  auto styleAt = [&](const char* piece) { return editor->GetStyleAt(int(text.find(piece))); };
  EXPECT_EQ(styleAt("Se"), wxSTC_C_WORD);
  EXPECT_EQ(styleAt("Esquerda"), wxSTC_C_WORD2);
  EXPECT_EQ(styleAt("\"a\""), wxSTC_C_STRING);
  EXPECT_EQ(styleAt("12"), wxSTC_C_NUMBER);
  EXPECT_EQ(styleAt("// nota"), wxSTC_C_COMMENTLINE);
  EXPECT_EQ(styleAt("x)"), wxSTC_C_IDENTIFIER);
  EXPECT_EQ(editor->StyleGetForeground(wxSTC_C_WORD), wxColour(0, 0, 255));
  EXPECT_TRUE(editor->StyleGetItalic(wxSTC_C_COMMENTLINE));
  EXPECT_EQ(editor->GetTabWidth(), 3);
  EXPECT_FALSE(editor->GetUseTabs());
  EXPECT_EQ(editor->GetMarginType(1), wxSTC_MARGIN_NUMBER);
}

// Acts on the dialog once it is shown, from the toolkit's loop.
class DialogDriver : public wxTimer {
 public:
  // Polls every 50 ms. Notify returns early until the frame exists and is shown, then stops the
  // timer before acting, so the action runs only once.
  explicit DialogDriver(std::function<void(const EditMacroParts&)> action) : action_(std::move(action))
  {
    Start(50);
  }
  void Notify() override
  {
    const EditMacroParts& parts = GetEditMacroParts();
    if (!parts.screen || !parts.screen->GetFrame()->IsShown())
      return;
    Stop();
    action_(parts);
  }
  bool done = false;

 private:
  std::function<void(const EditMacroParts&)> action_;
};

// Sends a button event straight to the screen's Dispatch, the way a click on that id would.
void Click(CTovPeg* screen, int id)
{
  wxCommandEvent click(wxEVT_BUTTON, id);
  screen->Dispatch(&click);
}

// The empty name is left out of the variable list, so "Nome" sits at index 1. After the two
// presses with nothing selected, only "()" has been added. Then inserting Nome, typing " + " and
// inserting Esquerda gives "x = ()Nome + Esquerda()". After Confirm, GetEditMacroParts().screen is
// null again.
TEST_F(MacroEditorTest, DialogInsertsNamesAndConfirms)
{
  CTForm_Data table;
  table.SetValue(CTovVar("Total"), CTovVar(1));
  table.SetValue(CTovVar(""), CTovVar(2));
  table.SetValue(CTovVar("Nome"), CTovVar(3));
  std::vector<std::string> variables;
  std::string title;
  size_t functionCount = 0;
  DialogDriver driver([&](const EditMacroParts& parts) {
    title = FromWx(parts.screen->GetFrame()->GetTitle());
    for (unsigned i = 0; i < parts.variables->GetCount(); ++i)
      variables.push_back(FromWx(parts.variables->GetString(i)));
    functionCount = parts.functions->GetCount();
    EXPECT_EQ(FromWx(parts.editor->GetText()), "x = ");
    parts.editor->GotoPos(parts.editor->GetLength());
    Click(parts.screen, 4096);  // nothing selected: nothing inserted
    Click(parts.screen, 4097);  // no function selected: "()" alone
    parts.variables->SetSelection(1);
    Click(parts.screen, 4096);
    parts.editor->AddText(ToWx(" + "));
    parts.functions->SetStringSelection(ToWx("Esquerda"));
    Click(parts.screen, 4097);
    guitest::SaveScreenshot(parts.screen->GetFrame(), "macro_editor_dialog");
    parts.screen->Confirm();
  });
  bool confirmed = false;
  CTovVar result = EditMacro(frame_, CTovVar("x = "), &table, &confirmed);
  EXPECT_TRUE(confirmed);
  EXPECT_EQ(title, "Edição de macro");
  EXPECT_EQ(variables, (std::vector<std::string>{"Total", "Nome"}));
  EXPECT_EQ(functionCount, 90u);
  EXPECT_EQ(Text(result), "x = ()Nome + Esquerda()");
  EXPECT_EQ(GetEditMacroParts().screen, nullptr);
}

TEST_F(MacroEditorTest, CancelKeepsTheOldText)
{
  // With no table there are no variables. Closing the frame counts as a cancel, so the typed
  // "mudado" is dropped, the old text comes back, and confirmed is set to false.
  DialogDriver driver([&](const EditMacroParts& parts) {
    EXPECT_EQ(parts.variables->GetCount(), 0u);
    parts.editor->AddText(ToWx("mudado"));
    parts.screen->GetFrame()->Close();
  });
  bool confirmed = true;
  CTovVar result = EditMacro(frame_, CTovVar("original"), nullptr, &confirmed);
  EXPECT_FALSE(confirmed);
  EXPECT_EQ(Text(result), "original");
}

}  // namespace

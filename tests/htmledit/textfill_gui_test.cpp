// The options dialog of the text fill, driven on the test display; its text
// is edited in the HTML editor window on a real WebKit view.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <wx/base64.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/mstream.h>

#include <wx/checkbox.h>
#include <wx/timer.h>

#include "base/drip_server.h"
#include "htmledit/htmlcells.h"
#include "htmledit/htmledi.h"
#include "htmledit/htmleditor.h"
#include "htmledit/htmleditwindow.h"
#include "htmledit/textfill.h"
#include "macro/htmlmark.h"
#include "platform/textconv.h"
#include "reports/form.h"
#include "reports/graphics.h"
#include "reports/printguitest.h"
#include "screens/formdata.h"
#include "screens/gui_fixture.h"
#include "screens/peg.h"
#include "screens/valueedit.h"

namespace {

class TextFillGuiTest : public printtest::FormGuiTest {};

// What the editor window of an HTML edit control was given.
struct EditorSeen {
  bool opened = false;
  CTForm_Data* values = nullptr;
  HtmlMark* mark = nullptr;
  std::string markName;
};

// Opens the control's editor window as a right click does, writes text into
// its paragraph and confirms the window.
EditorSeen EditThroughEditor(CTHtmlEdi* control, const char* text)
{
  EditorSeen seen;
  wxTimer timer;
  timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    HtmlEditorState& state = GetHtmlEditorState();
    if (seen.opened || !gHtmlEditorCurrent || !state.screen || CTHtmlEditor::IsScriptRunning())
      return;
    seen.opened = true;
    seen.values = state.values;
    seen.mark = state.mark;
    if (state.mark)
      seen.markName = std::string(state.mark->GetName().TextView());
    std::string script = std::string("document.querySelector('p').textContent = '") + text + "'; true";
    gHtmlEditorCurrent->RunBridgeScript(ToWx(script));
    ConfirmEditor();
  });
  timer.Start(100);
  control->OpenEditor();
  timer.Stop();
  return seen;
}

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
  HtmlMark formMarks(CTovVar("formulario"));

  // The cancelled run edits the text through the editor all the same: the
  // editor's confirmation must not reach the fill past the dialog's cancel.
  for (bool confirm : {false, true}) {
    form.marks = confirm ? nullptr : &formMarks;
    EditorSeen seen;
    bool shown = printtest::WhileShown(
        "Opções do preenchimento de texto",
        [&](CTovFrame* frame) {
          CTovPeg* screen = printtest::ScreenOf(frame);
          ASSERT_EQ(screen->GetFieldCount(), 4);
          auto* html = dynamic_cast<CTHtmlEdi*>(screen->GetFieldControl(1));
          ASSERT_NE(html, nullptr);
          EXPECT_EQ(html->GetWindow()->GetSize(), wxSize(450, 200));
          EXPECT_EQ(html->GetValue().TextView(), "<p>antes</p>");
          if (confirm)
            guitest::SaveScreenshot(frame, "textfill_options");
          seen = EditThroughEditor(html, "depois");
          printtest::Enter(screen, 2, CTovVar(12));
          dynamic_cast<wxCheckBox*>(screen->GetFieldControl(3)->GetWindow())->SetValue(false);
          printtest::Enter(screen, 4, CTovVar(1.5));
          if (confirm)
            screen->Confirm();
          else
            frame->Close(true);
        },
        [&] { fill->OptionsDialog(nullptr); });
    ASSERT_TRUE(shown);
    ASSERT_TRUE(seen.opened);
    // The editor offers the form's values and marks, or marks of the dialog's own.
    EXPECT_EQ(seen.values, &values);
    if (confirm) {
      EXPECT_NE(seen.mark, nullptr);
      EXPECT_NE(seen.mark, &formMarks);
      EXPECT_EQ(seen.markName, "macro");
    } else {
      EXPECT_EQ(seen.mark, &formMarks);
      EXPECT_EQ(fill->text.TextView(), "<p>antes</p>");
      EXPECT_EQ(fill->paginator.ToInt(), 0);
      EXPECT_TRUE(fill->hyphenate);
      EXPECT_FALSE(fill->runPending);
      EXPECT_TRUE(fill->compiled.IsList());
      EXPECT_FALSE(rect->IsModified());
    }
  }
  form.marks = nullptr;
  EXPECT_EQ(fill->text.TextView(), "<p>depois</p>");
  EXPECT_EQ(fill->paginator.ToInt(), 12);
  EXPECT_FALSE(fill->hyphenate);
  EXPECT_DOUBLE_EQ(fill->lineSpacing.ToDouble(), 1.5);
  EXPECT_TRUE(fill->runPending);
  EXPECT_EQ(fill->compiled.TextView(), "");
  EXPECT_TRUE(rect->IsModified());
}

// The read-only HTML view shows pictures as printing does: one given in the
// text is decoded by the program, one on the network is not asked for.
TEST_F(TextFillGuiTest, HtmlViewShowsInlinePicturesAndFetchesNone)
{
  int port = 0;
  const int listener = driptest::ListenOnLoopback(4, port);
  ASSERT_NE(port, 0);

  // Each test runs in a process of its own: the PNG writer may not be there yet.
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
    wxInitAllImageHandlers();
  wxImage red(20, 10);
  red.SetRGB(wxRect(0, 0, 20, 10), 255, 0, 0);
  wxMemoryOutputStream png;
  ASSERT_TRUE(red.SaveFile(png, wxBITMAP_TYPE_PNG));
  std::string bytes(png.GetLength(), '\0');
  png.CopyTo(&bytes[0], bytes.size());
  const std::string html = "<p>logo <img src=\"data:image/png;base64," +
                           std::string(wxBase64Encode(bytes.data(), bytes.size()).ToAscii()) +
                           "\"> e da rede <img src=\"http://127.0.0.1:" + std::to_string(port) +
                           "/logo.png\" width=\"30\" height=\"30\"></p>";

  auto* frame = new wxFrame(nullptr, wxID_ANY, wxString(L"vista"), wxDefaultPosition, wxSize(500, 300));
  auto* view = new CTHtmlEdi(frame, wxID_ANY, 450, 200, &values, nullptr, CTovVar(""), CTovVar(""), CTovVar(""), 0,
                             nullptr);
  view->SetValue(CTovVar(html.c_str()));
  frame->Show();
  guitest::Pump(300);
  std::vector<const wxHtmlPictureCell*> pictures;
  std::function<void(const wxHtmlCell*)> walk = [&](const wxHtmlCell* cell) {
    for (; cell; cell = cell->GetNext()) {
      if (auto* p = dynamic_cast<const wxHtmlPictureCell*>(cell))
        pictures.push_back(p);
      walk(cell->GetFirstChild());
    }
  };
  walk(view->GetInternalRepresentation());
  ASSERT_EQ(pictures.size(), 2u);
  EXPECT_TRUE(pictures[0]->HasPicture());
  EXPECT_EQ(pictures[0]->GetWidth(), 20);
  EXPECT_FALSE(pictures[1]->HasPicture());
  EXPECT_EQ(pictures[1]->GetWidth(), 30);
  pollfd p{listener, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0) << "the view asked the network for a picture";
  frame->Destroy();
  guitest::Pump(50);
  close(listener);
}

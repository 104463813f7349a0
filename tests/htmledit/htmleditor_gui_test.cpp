// The HTML editing surface on a real WebKit view.
#include "screens/gui_fixture.h"

#include <wx/frame.h>
#include <wx/log.h>
#include <wx/webview.h>

#include "htmledit/htmleditor.h"
#include "platform/textconv.h"

namespace {

class HtmlEditorTest : public GuiTest {
 protected:
  void SetUp() override
  {
    GuiTest::SetUp();
    if (!guitest::Started())
      return;
    delete wxLog::SetActiveTarget(new wxLogStderr);
    frame_ = new wxFrame(nullptr, wxID_ANY, wxString(L"editor"), wxDefaultPosition, wxSize(800, 600));
    editor_ = new CTHtmlEditor(frame_, wxID_ANY, "", wxDefaultPosition, wxSize(750, 480), wxWANTS_CHARS, "text");
    frame_->Show();
    guitest::Pump(200);
  }
  void TearDown() override
  {
    if (frame_)
      frame_->Destroy();
    GuiTest::TearDown();
  }
  std::string Script(const char* js)
  {
    std::string out;
    editor_->RunBridgeScript(ToWx(js), &out);
    return out;
  }

  wxFrame* frame_ = nullptr;
  CTHtmlEditor* editor_ = nullptr;
};

TEST_F(HtmlEditorTest, SmokeRoundTrip)
{
  for (const wchar_t* js : {L"1+2", L"typeof vt", L"String(vt) + Object.keys(vt).join()", L"window.webkit.messageHandlers.vt.postMessage('hello'); 5", L"typeof window.webkit", L"typeof window.webkit.messageHandlers.vt", L"document.body.outerHTML.length", L"'a' + 'b'"}) {
    wxString out; bool ok = editor_->GetWebView()->RunScript(wxString(js), &out);
    std::cerr << ok << " [" << out.utf8_str() << "]\n";
  }
  editor_->SetHtml(CTovVar("<p>Ol\xE1 <!--NOME--> x</p><TOV:MACRO>Se (a < b) { Imprimir(\"x\"); }</TOV:MACRO>"));
  std::string html = editor_->GetHtml().GetText();
  std::cerr << "HTML: " << html << "\n";
  std::cerr << "num: " << Script("1+2") << " bool: " << Script("true") << " str: " << Script("'a\"b'") << "\n";
  editor_->SetHtml(CTovVar(""));
  EXPECT_EQ(editor_->GetHtml().GetText(), std::string(""));
}

}  // namespace

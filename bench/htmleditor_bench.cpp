// The HTML editing surface against the engine itself, in the same run: a
// 5 MB template (a table of about 41,000 rows with marks and macros) loaded
// into the editor and read back (CTHtmlEditor::SetHtml + GetHtml), against
// the engine loading the same markup as a page of a plain view and giving its
// body back as HTML. Also the longest time the program's main loop went
// without running (a timer ticks every 50 ms), which is how long the window
// could not repaint. Needs a display (run it under Xvfb). Prints seconds and
// the ratio editor / engine for each step.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/timer.h>
#include <wx/webview.h>

#include "base/text.h"
#include "bench/benchutil.h"
#include "htmledit/htmleditor.h"
#include "platform/textconv.h"

namespace {

using bench::Clock;
using bench::Seconds;

constexpr size_t kTemplateBytes = size_t(5) << 20;

class BenchApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

// The template: rows with field marks, accented text, an attribute and a
// macro with CR LF in its code.
std::string Template(size_t& rows)
{
  std::string out = "<p>Relat\xF3rio de <!--EMPRESA--></p><table border=\"1\"><tbody>";
  rows = 0;
  while (out.size() < kTemplateBytes) {
    std::string n = std::to_string(rows);
    out += "<tr><td><!--CODIGO--></td><td>Cliente " + n + " de S\xE3o Jos\xE9</td><td align=\"right\"><!--VALOR--></td>";
    out += "<td><TOV:MACRO>Se (x > " + n + ") {\r\n  Imprimir(\"a\");\r\n}</TOV:MACRO></td></tr>";
    ++rows;
  }
  out += "</tbody></table>";
  return out;
}

// Ticks of the main loop; the longest gap between two is the longest time
// the window could not repaint.
class LoopWatch : public wxTimer {
 public:
  LoopWatch() { Start(50); }
  void Notify() override
  {
    Clock::time_point now = Clock::now();
    longest_ = std::max(longest_, std::chrono::duration<double>(now - last_).count());
    last_ = now;
  }
  void Reset()
  {
    last_ = Clock::now();
    longest_ = 0;
  }
  // The longest gap so far, counting the one still open.
  double Longest() const { return std::max(longest_, Seconds(last_)); }

 private:
  Clock::time_point last_ = Clock::now();
  double longest_ = 0;
};

bool WaitFor(const bool& flag, int seconds)
{
  Clock::time_point start = Clock::now();
  while (!flag && Seconds(start) < seconds) {
    wxTheApp->Yield(true);
    wxMilliSleep(1);
  }
  return flag;
}

void Report(const char* step, double ours, double theirs)
{
  std::printf("%-28s editor %8.3f   engine %8.3f   ratio %.2f\n", step, ours, theirs, theirs > 0 ? ours / theirs : 0.0);
}

}  // namespace

int main(int argc, char** argv)
{
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "htmleditor_bench needs a display (run it under Xvfb)\n");
    return 1;
  }
  wxApp::SetInstance(new BenchApp);
  if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit())
    return 1;
  int status = 0;
  {
    size_t rows = 0;
    const std::string markup = Template(rows);
    auto* frame = new wxFrame(nullptr, wxID_ANY, wxString::FromAscii("htmleditor_bench"), wxPoint(0, 0),
                              wxSize(800, 600));
    frame->Show();
    auto* editor = new CTHtmlEditor(frame, wxID_ANY, "", wxDefaultPosition, wxSize(750, 480), 0, "text");
    wxWebView* plain = wxWebView::New(frame, wxID_ANY, wxString(), wxPoint(0, 0), wxSize(750, 480));
    bool loaded = false;
    plain->Bind(wxEVT_WEBVIEW_LOADED, [&loaded](wxWebViewEvent& e) {
      loaded = true;
      e.Skip();
    });
    plain->SetPage(wxString(L"<html><body></body></html>"), wxString(L"file:///"));
    WaitFor(loaded, 30);
    LoopWatch watch;
    const CTovVar text = BytesToText(markup.data(), int32_t(markup.size()));
    const wxString page = wxString(L"<html><body>") + ToWx(markup) + wxString(L"</body></html>");

    // The engine: the same markup as a page, then its body as HTML.
    double engineLoad = 1e9, engineGet = 1e9, ourSet = 1e9, ourGet = 1e9, setStall = 0, getStall = 0;
    bool whole = true;
    // The machine is shared: each step runs twice, alternating, the best counts.
    for (int round = 0; round < 2; ++round) {
      loaded = false;
      Clock::time_point start = Clock::now();
      plain->SetPage(page, wxString(L"file:///"));
      if (!WaitFor(loaded, 300))
        std::fprintf(stderr, "the plain view never loaded the page\n");
      wxString body;
      // Loaded is not yet laid out: the load ends with the page's layout,
      // as the editor's does.
      wxString height;
      plain->RunScript(wxString(L"document.body.offsetHeight"), &height);
      engineLoad = std::min(engineLoad, Seconds(start));
      start = Clock::now();
      plain->RunScript(wxString(L"document.body.innerHTML"), &body);
      engineGet = std::min(engineGet, Seconds(start));

      watch.Reset();
      start = Clock::now();
      editor->SetHtml(text);
      ourSet = std::min(ourSet, Seconds(start));
      setStall = std::max(setStall, watch.Longest());
      watch.Reset();
      start = Clock::now();
      CTovVar back = editor->GetHtml();
      ourGet = std::min(ourGet, Seconds(start));
      getStall = std::max(getStall, watch.Longest());
      whole = whole && back.TextView() == text.TextView();
    }
    std::printf("template of %zu bytes, %zu rows; read back byte for byte: %s\n", markup.size(), rows,
                whole ? "yes" : "NO");
    Report("load (SetHtml)", ourSet, engineLoad);
    Report("read back (GetHtml)", ourGet, engineGet);
    Report("load + read back", ourSet + ourGet, engineLoad + engineGet);
    std::printf("longest time the window could not repaint: SetHtml %.3f s, GetHtml %.3f s\n", setStall, getStall);
    if (!whole)
      status = 2;
    frame->Destroy();
  }
  wxTheApp->OnExit();
  wxEntryCleanup();
  return status;
}

// The HTML editing surface, the editor window and the HTML edit control on
// a real WebKit view and real windows.
// macroeditor.h first: it must be read before any other wx header.
#include "macro/macroeditor.h"

#include "screens/gui_fixture.h"

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <wx/choice.h>
#include <wx/frame.h>
#include <wx/textctrl.h>
#include <wx/toolbar.h>
#include <wx/log.h>
#include <wx/webview.h>
#include <wx/weakref.h>

#include "base/http_fixture.h"
#include "editorwindowtest.h"
#include "htmledit/gridhtmledi.h"
#include "htmledit/htmledi.h"
#include "htmledit/htmleditor.h"
#include "htmledit/htmleditwindow.h"
#include "base/dates.h"
#include "base/numwords.h"
#include "base/text.h"
#include "macro/htmlmark.h"
#include "platform/textconv.h"
#include "screens/formdata.h"
#include "screens/peg.h"
#include "screens/valueedit.h"

namespace {

// Returns the value's bytes with their explicit length, so an embedded NUL and everything after it
// are kept. A value that is not text yields a marker string, so comparing it with any expected
// document, including "", fails visibly.
std::string Text(const CTovVar& v)
{
  return v.IsText() ? std::string(v.GetText(), size_t(v.Length())) : std::string("<not a text>");
}

using editortest::Steps;

using editortest::InEditor;
using editortest::SendTool;

// The document itself has the keyboard (the engine's widget has the focus).
bool EditorFocused()
{
  // The bridge returns script results as text, so focus counts only when the answer is exactly
  // "true". With no open editor the check is false without running a script.
  return gHtmlEditorCurrent && InEditor("document.hasFocus()") == "true";
}

// Fixture for the real-engine tests: each test gets a shown 800x600 owner frame in frame_, which
// is the parent of the surfaces and the owner of the modal editor windows these tests open.
class HtmlEditorTest : public FrameGuiTest {
 protected:
  // Runs before every test; the owner frame exists only when the GUI harness has started.
  void SetUp() override
  {
    GuiTest::SetUp();
    // Without a started GUI the fixture stops after the base setup and creates no owner frame.
    if (!guitest::Started())
      return;
    // SetActiveTarget hands back the previous log target, which is deleted here; toolkit log
    // messages then go to the test's standard error output.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    frame_ = new wxFrame(nullptr, wxID_ANY, wxString(L"owner"), wxDefaultPosition, wxSize(800, 600));
    frame_->Show();
  }
  // Creates a bare editing surface as a child of frame_, which owns and deletes it. It then pumps
  // events for 100 ms so the engine can load its page before a test sends the first script.
  CTHtmlEditor* NewSurface()
  {
    // wxWANTS_CHARS lets keys such as Tab reach the control instead of being used for moving
    // between controls.
    auto* editor = new CTHtmlEditor(frame_, wxID_ANY, "", wxDefaultPosition, wxSize(750, 480), wxWANTS_CHARS, "text");
    guitest::Pump(100);
    return editor;
  }
};

// Round trip through the engine: each template goes in with SetHtml and must come back from
// GetHtml as listed, byte for byte unless the expected text shows a normalisation.
TEST_F(HtmlEditorTest, TemplatesSurviveTheEngine)
{
  CTHtmlEditor* editor = NewSurface();
  // given is what SetHtml receives and saved is what GetHtml must return. They differ only where
  // the engine rewrites the text: macro tags in upper case, an attribute value added after a name
  // that begins with "=", and unquoted or single-quoted values written in double quotes.
  struct Case {
    const char* given;
    const char* saved;
  } cases[] = {
      {"", ""},
      {"<p>Caro <!--NOME-->,</p><!--ITENS-->x<!--/ITENS-->", "<p>Caro <!--NOME-->,</p><!--ITENS-->x<!--/ITENS-->"},
      // Literal code: "<", "&" and quotes come back byte for byte.
      {"<TOV:MACRO>Se (a < b && c > 0) { Imprimir(\"&nbsp;\"); }</TOV:MACRO>",
       "<TOV:MACRO>Se (a < b && c > 0) { Imprimir(\"&nbsp;\"); }</TOV:MACRO>"},
      // Other engines saved it in lower case: it comes back upper-case.
      {"<p>a<tov:macro>x = 1;</tov:macro>b</p>", "<p>a<TOV:MACRO>x = 1;</TOV:MACRO>b</p>"},
      {"<p>Total<TOV:FILL TEXT=\".\">9,00</p>", "<p>Total<TOV:FILL TEXT=\".\">9,00</p>"},
      {"<p>Ol\xE1 \x80 \xA0</p>", "<p>Ol\xE1 \x80 &nbsp;</p>"},
      // Macros that print rows stay inside their table, not before it.
      {"<table><tbody><tr><td>a</td></tr><TOV:MACRO>Imprimir(\"<tr><td>b</td></tr>\");</TOV:MACRO></tbody></table>",
       "<table><tbody><tr><td>a</td></tr><TOV:MACRO>Imprimir(\"<tr><td>b</td></tr>\");</TOV:MACRO></tbody></table>"},
      {"<table><tbody><tr><TOV:MACRO>Imprimir(\"<td>b</td>\");</TOV:MACRO><td>a</td></tr></tbody></table>",
       "<table><tbody><tr><TOV:MACRO>Imprimir(\"<td>b</td>\");</TOV:MACRO><td>a</td></tr></tbody></table>"},
      {"<table><tbody><tr><td>a</td></tr><!--ITENS--><tr><td><!--X--></td></tr><!--/ITENS--></tbody></table>",
       "<table><tbody><tr><td>a</td></tr><!--ITENS--><tr><td><!--X--></td></tr><!--/ITENS--></tbody></table>"},
      // Field marks stay fillable in attribute values and in text-only elements.
      {"<p><a href=\"<!--URL-->\">x</a><img src=\"<!--FOTO-->\"><font color=\"<!--COR-->\">c</font></p>",
       "<p><a href=\"<!--URL-->\">x</a><img src=\"<!--FOTO-->\"><font color=\"<!--COR-->\">c</font></p>"},
      {"<p><textarea><!--OBS--> a < b</textarea></p>", "<p><textarea><!--OBS--> a < b</textarea></p>"},
      {"<p title=\"a<b>c\">t</p>", "<p title=\"a<b>c\">t</p>"},
      // A macro inside an attribute value, quotes in its code.
      {"<p><img src=\"<TOV:MACRO>Imprimir(\"f.png\");</TOV:MACRO>\"></p>",
       "<p><img src=\"<TOV:MACRO>Imprimir(\"f.png\");</TOV:MACRO>\"></p>"},
      // Marks and macros where an attribute would stand.
      {"<table><tbody><tr><td <!--ESTILO-->>a</td><td <TOV:MACRO>Imprimir(\"x\");</TOV:MACRO>>b</td></tr></tbody></table>",
       "<table><tbody><tr><td <!--ESTILO-->>a</td><td <TOV:MACRO>Imprimir(\"x\");</TOV:MACRO>>b</td></tr></tbody></table>"},
      {"<script>var a = \"<TOV:MACRO>Imprimir(1);</TOV:MACRO>\";</script>",
       "<script>var a = \"<TOV:MACRO>Imprimir(1);</TOV:MACRO>\";</script>"},
      // Macro code byte for byte: CR LF in the code and in its strings.
      {"<p>a</p><TOV:MACRO>x = 1;\r\nImprimir(\"a\r\nb\");\r\n</TOV:MACRO>",
       "<p>a</p><TOV:MACRO>x = 1;\r\nImprimir(\"a\r\nb\");\r\n</TOV:MACRO>"},
      {"<p><TOV:MACRO>Imprimir(\"\x81\x8D\x8F\x90\x9D%25 -- --> <!-- \t\");</TOV:MACRO></p>",
       "<p><TOV:MACRO>Imprimir(\"\x81\x8D\x8F\x90\x9D%25 -- --> <!-- \t\");</TOV:MACRO></p>"},
      // An attribute name that begins with "=" (the engine adds its value).
      {"<p =x>t</p>", "<p =x=\"\">t</p>"},
      // Comments that look like what the editor carries its elements in.
      {"<p><!--vtov:m 41 42--><!-- <TOV:MACRO>x</TOV:MACRO> --></p>",
       "<p><!--vtov:m 41 42--><!-- <TOV:MACRO>x</TOV:MACRO> --></p>"},
      // A macro or a mark in an attribute value without quotes or in single
      // quotes (the engine writes every value in double quotes).
      {"<table><tbody><tr><td width=<TOV:MACRO>Imprimir(5);</TOV:MACRO>>a</td></tr></tbody></table>",
       "<table><tbody><tr><td width=\"<TOV:MACRO>Imprimir(5);</TOV:MACRO>\">a</td></tr></tbody></table>"},
      {"<p title='<TOV:MACRO>Imprimir(\"a = b\");</TOV:MACRO>'><font size=<!--TAM-->>t</font></p>",
       "<p title=\"<TOV:MACRO>Imprimir(\"a = b\");</TOV:MACRO>\"><font size=\"<!--TAM-->\">t</font></p>"},
      // Text that looks like the editor's own carriers travels as itself.
      {"<p title=\"<!--vtov:c %41-->\" vtov-0=\"%41\" VTOV-1=x>t</p>",
       "<p title=\"<!--vtov:c %41-->\" vtov-0=\"%41\" VTOV-1=x>t</p>"},
      {"<p title=\"&#65124;&#xfe65\">t</p><textarea>&#65124;</textarea>",
       "<p title=\"&#65124;&#xfe65\">t</p><textarea>&#65124;</textarea>"},
      {"<!-- nota <!--vtov:c %41--><p>depois</p><!-- <!--vtov:c_%41--><p>fim</p>",
       "<!-- nota <!--vtov:c %41--><p>depois</p><!-- <!--vtov:c_%41--><p>fim</p>"},
      // Comments ended as the page's parser ends them.
      {"<!-- x --!><TOV:MACRO>a\r\nb</TOV:MACRO><!--><TOV:MACRO>c</TOV:MACRO><!---><p>d</p>",
       "<!-- x --!><TOV:MACRO>a\r\nb</TOV:MACRO><!--><TOV:MACRO>c</TOV:MACRO><!---><p>d</p>"},
  };
  // Each SetHtml replaces the whole previous document, so the cases do not affect one another. A
  // failure prints the given text to name the case.
  for (const Case& c : cases) {
    editor->SetHtml(CTovVar(c.given));
    EXPECT_EQ(Text(editor->GetHtml()), c.saved) << c.given;
  }
  // A NUL byte in a macro's code, and the text after it.
  static const char kWithNul[] = "<p>a</p><TOV:MACRO>x = 1;\0y = 2;</TOV:MACRO><p>b</p>";
  // sizeof counts the literal's terminating NUL but not the one inside the code, so subtracting
  // one keeps the inner NUL and the text after it.
  const std::string withNul(kWithNul, sizeof kWithNul - 1);
  // The value is built from a pointer and a byte count; a C string would end at the inner NUL.
  editor->SetHtml(BytesToText(withNul.data(), int32_t(withNul.size())));
  EXPECT_EQ(Text(editor->GetHtml()), withNul);
  // A document larger than the pieces it travels to and from the page in.
  std::string large;
  // Grows the document until it reaches 600 << 10 = 614400 bytes, well past the size of one piece
  // sent between the program and the page.
  for (int i = 0; large.size() < (size_t(600) << 10); ++i) {
    large += "<p>Linha " + std::to_string(i) + " de S\xE3o Jos\xE9 &amp; \x80</p>";
    if (i % 100 == 0)
      large += "<!--NOME--><TOV:MACRO>Imprimir(\"" + std::to_string(i) + "\");\r\n</TOV:MACRO>";
  }
  editor->SetHtml(BytesToText(large.data(), int32_t(large.size())));
  // Copied once so the comparison and the failure message both use the same bytes.
  const std::string back = Text(editor->GetHtml());
  // Compared with == rather than EXPECT_EQ, so a failure prints only the two sizes instead of 600
  // KiB of text twice.
  EXPECT_TRUE(back == large) << back.size() << " bytes back of " << large.size();
  // Starts from a small known document before the script edits its paragraph.
  editor->SetHtml(CTovVar("<p>\xC3\xA9</p>"));
  editor->RunBridgeScript(wxString(L"document.querySelector('p').textContent = '\\u4e2d \\ud83d\\ude00'"));
  // Each character goes out as its decimal code point. For 0x4E2D that is 4*4096 + 14*256 + 2*16 +
  // 13 = 20013. The pair D83D DE00 combines to 0x10000 + (0x3D << 10) + 0x200 = 128512.
  EXPECT_EQ(Text(editor->GetHtml()), "<p>&#20013; &#128512;</p>") << "a character outside CP1252 is kept as a reference";
}

// Names and ids of a document that would hide what the bridge uses: every
// document still comes back whole, and so do the documents after it.
TEST_F(HtmlEditorTest, NamesInADocumentDoNotHideTheBridge)
{
  // 8 names × 2 attributes (name, id) × 5 element shapes = 80 documents. Each document goes in,
  // must come back whole, and is followed by a plain one.
  CTHtmlEditor* editor = NewSurface();
  const char* names[] = {"body",  "documentElement",      "createComment", "createElement",
                         "querySelectorAll", "getElementsByTagName", "forms", "images"};
  // Each shape takes the attribute and then its value through two %s slots. Only these element
  // kinds are used in a document's named collections.
  const char* shapes[] = {"<img %s=\"%s\">", "<form %s=\"%s\"></form>", "<iframe %s=\"%s\"></iframe>",
                          "<embed %s=\"%s\">", "<object %s=\"%s\"></object>"};
  for (const char* name : names) {
    for (const char* attribute : {"name", "id"}) {
      for (const char* shape : shapes) {
        // 200 bytes hold the longest shape filled with the longest name ("getElementsByTagName"),
        // with room to spare.
        char element[200];
        std::snprintf(element, sizeof element, shape, attribute, name);
        const std::string document = std::string("<p>Caro <!--NOME-->,</p>") + element +
                                     "<p><TOV:MACRO>Imprimir(1);</TOV:MACRO></p>";
        // The named element sits between a field mark and a macro, so both of the editor's
        // carriers must pass alongside it.
        editor->SetHtml(CTovVar(document.c_str()));
        EXPECT_EQ(Text(editor->GetHtml()), document);
        // A second document after the hostile one checks that the bridge was left working and did
        // not keep the old names.
        editor->SetHtml(CTovVar("<p>depois</p>"));
        EXPECT_EQ(Text(editor->GetHtml()), "<p>depois</p>") << element;
      }
    }
  }
}

// The engine's waits run idle time, and idle time deletes the windows closed
// meanwhile. A screen closed while its editor waits for a script goes once
// the answer is in, not under the wait; an editor whose screen is already on
// its way out runs no script (the toolkit would delete it under the wait).
TEST_F(HtmlEditorTest, AScreenClosedAroundAWaitingEditorGoesAfterTheWait)
{
  // One pass closes the screen while a script is waiting; the other destroys it before the script
  // is asked for.
  for (bool closedDuringTheWait : {true, false}) {
    SCOPED_TRACE(closedDuringTheWait ? "closed during the wait" : "closed before the script");
    // A screen with no parent, so its frame's lifetime depends only on the close or destroy below.
    auto* screen = new CTovPeg(nullptr, "Editor", false, nullptr, wxDEFAULT_FRAME_STYLE);
    auto* editor = new CTHtmlEditor(screen->GetPanel(), wxID_ANY, "", wxDefaultPosition, wxSize(400, 300),
                                    wxWANTS_CHARS, "text");
    screen->GetFrame()->Show();
    guitest::Pump(100);
    // A first trivial script proves the engine is ready, so the later result reflects only the
    // close.
    ASSERT_TRUE(editor->RunBridgeScript(wxString(L"true")));
    // Weak references become null when the window is deleted, so the checks below can observe
    // deletion without touching a dangling pointer.
    wxWeakRef<wxWindow> frame(screen->GetFrame());
    wxWeakRef<wxWindow> alive(editor);
    std::string answer;
    bool ran = false;
    if (closedDuringTheWait) {
      // CallAfter runs the close from the event loop, and the script's wait pumps that loop, so
      // the forced close arrives while RunBridgeScript is still waiting.
      wxTheApp->CallAfter([frame] {
        if (frame)
          frame->Close(true);
      });
      // The script spins for 300 ms before answering, which keeps the wait open long enough for
      // the queued close to run inside it.
      ran = editor->RunBridgeScript(
          wxString(L"(function(){var t=Date.now();while(Date.now()-t<300){}return 'fim';})()"), &answer);
    } else {
      // Destroy only schedules deletion at idle time, so the screen is on its way out but not yet
      // gone when the script is asked for.
      screen->GetFrame()->Destroy();
      ran = editor->RunBridgeScript(wxString(L"'fim'"), &answer);
    }
    // Both passes require the editor to outlive its own call; deletion may happen only afterwards.
    EXPECT_TRUE(alive) << "the editor was deleted under its own wait";
    // Only the pass that closed during the wait runs its script and gets an answer; an editor
    // whose screen was already leaving must refuse and leave the answer empty.
    EXPECT_EQ(ran, closedDuringTheWait);
    EXPECT_EQ(answer, closedDuringTheWait ? "fim" : "");
    // Pumps events for up to 5000 ms until the frame's weak reference clears. The editor, as the
    // frame's child, must be gone with it.
    EXPECT_TRUE(guitest::PumpUntil([&] { return !frame; }, 5000)) << "the closed screen never went";
    EXPECT_FALSE(alive);
  }
}

// Clicks "Confirmar", the first tool of the open editor window's toolbar,
// with the mouse (the toolkit cannot tell a tool's place here).
void ClickConfirm()
{
  // The modal editor window's screen, which must be open when this runs.
  wxToolBar* toolbar = GetHtmlEditorState().screen->GetToolBar();
  // Uses the bar's client height as the tool size along both axes.
  const int height = toolbar->GetClientSize().y;
  // Clicks half a height in from the left, plus 2 pixels, at mid height; for a 32-pixel bar that
  // is (18, 16).
  guitest::ClickAt(toolbar, wxPoint(height / 2 + 2, height / 2));
}

// "Confirmar" pressed with the mouse stores the document as it reads back;
// a document that cannot be read back is never stored: the window says so
// and stays open, and closing it asks before losing the changes.
TEST_F(HtmlEditorTest, ConfirmStoresOnlyADocumentItCouldRead)
{
  // Every message the window shows is recorded, and each is answered yes.
  std::vector<std::string> said;
  // The hook stands in for the message box and gets the text, a second string and a number. The
  // value returned is taken as the user's answer.
  SetMessageAnswerHook([&](const char* message, const char*, int32_t) -> int32_t {
    said.push_back(message);
    return ANSWER_YES;
  });
  // Elements named createComment and body sit among a field mark and a macro, so the read behind
  // "Confirmar" must not be misled by them.
  const std::string document = "<p>Caro <!--NOME-->,</p><img name=\"createComment\"><img name=\"body\">"
                               "<p><TOV:MACRO>Imprimir(1);</TOV:MACRO></p>";
  // The first step is retried every tick until the window is shown; the second clicks "Confirmar"
  // with the real mouse.
  std::unique_ptr<Steps> steps(new Steps({
      [] { return gHtmlEditorCurrent && GetHtmlEditorState().screen && GetHtmlEditorState().screen->GetFrame()->IsShown(); },
      [] {
        ClickConfirm();
        return true;
      },
  }));
  // Runs the modal window and returns only when it closes. The Steps timer keeps firing inside its
  // loop and drives the clicks.
  CTovVar result = HtmlEditorWindow(frame_, CTovVar(document.c_str()), nullptr, nullptr, CTovVar(""), CTovVar(""),
                                    CTovVar(""), false, -1, nullptr);
  EXPECT_EQ(Text(result), document);
  EXPECT_TRUE(said.empty());

  // Set by the step that runs after the failed "Confirmar", to show the window did not close.
  bool stillOpen = false;
  steps.reset(new Steps({
      [] { return gHtmlEditorCurrent && GetHtmlEditorState().screen && GetHtmlEditorState().screen->GetFrame()->IsShown(); },
      [] {
        // Replaces the page's read function with one that throws, so "Confirmar" cannot read the
        // document back.
        InEditor("vt.getHtml = function () { throw new Error('x'); }; true");
        ClickConfirm();
        return true;
      },
      [&] {
        // The window must still be up after the failed confirm. Close(false) can be refused, so it
        // goes through the question about lost changes, which the hook answers yes.
        stillOpen = gHtmlEditorCurrent && GetHtmlEditorState().screen;
        if (stillOpen)
          GetHtmlEditorState().screen->GetFrame()->Close(false);
        return true;
      },
  }));
  result = HtmlEditorWindow(frame_, CTovVar("<p>texto</p>"), nullptr, nullptr, CTovVar(""), CTovVar(""), CTovVar(""),
                            false, -1, nullptr);
  // Checks that the failed read left the window open.
  EXPECT_TRUE(stillOpen);
  // Nothing was stored, so the window returns a value that is not text.
  EXPECT_FALSE(result.IsText());
  // Exactly two messages: the read failure first, then the lost-changes question from the close.
  ASSERT_EQ(said.size(), 2u);
  EXPECT_EQ(said[0], "N\xE3o foi poss\xEDvel ler o texto do editor. O modelo n\xE3o foi alterado.");
  EXPECT_EQ(said[1], "Deseja perder as altera\xE7\xF5" "es ?");
  // Removes the hook so later tests get the normal message handling.
  SetMessageAnswerHook(nullptr);
}

// Resident memory (kB) of this process's descendants: the engine's web and
// network processes.
long DescendantsRssKb()
{
  // Pairs of (pid, parent pid) for every process found in /proc.
  std::vector<std::pair<long, long>> parents;  // (pid, parent pid)
  // Every numeric entry in /proc is one process.
  if (DIR* proc = opendir("/proc")) {
    while (dirent* e = readdir(proc)) {
      // Names that are not numbers, such as "self", parse to 0 and are skipped.
      long pid = std::atol(e->d_name);
      if (pid <= 0)
        continue;
      // Reads the first line of the process's stat file; a process that has already ended gives an
      // empty line.
      std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
      std::string line;
      std::getline(stat, line);
      // The command name sits in parentheses and may itself hold spaces or ')', so parsing starts
      // after the last ')'. "1234 (Web Content) S 1200 ..." gives state 'S' and parent 1200.
      size_t close = line.rfind(')');
      if (close == std::string::npos)
        continue;
      char state = 0;
      long ppid = 0;
      // Keeps only lines where both the state and the parent pid were read.
      if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &ppid) == 2)
        parents.emplace_back(pid, ppid);
    }
    closedir(proc);
  }
  // Breadth-first walk from this process. The list grows while it is read, so the loop uses an
  // index instead of iterators that push_back would invalidate.
  std::vector<long> family{long(getpid())};
  // A child found here is appended and later searched for its own children, so grandchildren are
  // counted too.
  for (size_t k = 0; k < family.size(); ++k)
    for (const auto& p : parents)
      if (p.second == family[k])
        family.push_back(p.first);
  // Sum of the resident sizes in kB.
  long total = 0;
  // Starts at 1, so this test process itself is left out of the total.
  for (size_t k = 1; k < family.size(); ++k) {
    std::ifstream status("/proc/" + std::to_string(family[k]) + "/status");
    std::string line;
    // A "VmRSS:   52340 kB" line adds 52340: atol skips the spaces and stops at " kB". Kernel
    // threads have no such line and add nothing.
    while (std::getline(status, line))
      if (line.compare(0, 6, "VmRSS:") == 0)
        total += std::atol(line.c_str() + 6);
  }
  // Only the sizes at this moment; callers compare two readings.
  return total;
}

// The picture's bytes. They are written as logo.png both for the web server and for the local file
// paths below.
const char kOnePixelPng[] =
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01"
    "\x08\x06\x00\x00\x00\x1f\x15\xc4\x89\x00\x00\x00\x0d\x49\x44\x41\x54\x78\xda\x63\x64\xf8\xcf\x50"
    "\x0f\x00\x03\x86\x01\x80\x5a\x34\x7d\x6b\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82";

// The page loads pictures from data: and the web only: a device or any
// local file shows as a broken picture at once, and the engine does not
// grow reading it.
TEST_F(HtmlEditorTest, PagePolicyRefusesLocalFilesAsPictures)
{
  // A temporary folder that is served over HTTP and also reached through file paths.
  std::string folder = httptest::MakeFolder("htmlpolicy");
  ASSERT_FALSE(folder.empty());
  std::string picture = folder + "/logo.png";
  // sizeof includes the literal's terminating NUL, which is not part of the file.
  std::ofstream(picture, std::ios::binary).write(kOnePixelPng, sizeof kOnePixelPng - 1);
  // A free local port for the server, so parallel runs do not collide.
  int port = httptest::FreePort();
  std::string error;
  // Python's built-in HTTP server serves only the folder, bound to the loopback address.
  StartedProcess web = StartProcess({"/usr/bin/python3", "-m", "http.server", std::to_string(port), "--bind",
                                     "127.0.0.1", "--directory", folder},
                                    "", nullptr, &error);
  ASSERT_GT(web.pid, 0) << error;
  // Waits until the port answers, so the web picture cannot fail just because the server was still
  // starting.
  ASSERT_TRUE(httptest::WaitFor([&] { return httptest::PortAnswers(port); }));

  // The surface is created before the baseline is measured, so its processes already count in it.
  CTHtmlEditor* editor = NewSurface();
  // Extra settling time, so the baseline is taken after the engine has finished starting.
  guitest::Pump(300);
  // Baseline memory of the engine's processes before the pictures load.
  long before = DescendantsRssKb();
  // Five pictures: /dev/zero and the file as file URLs, the file as a bare path, a data URL and
  // the local web address. Only the last two may load.
  std::string html = "<p><img id=\"zero\" src=\"file:///dev/zero\"><img id=\"file\" src=\"file://" + picture +
                     "\"><img id=\"path\" src=\"" + picture +
                     "\"><img id=\"data\" src=\"data:image/png;base64,"
                     "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==\">"
                     "<img id=\"web\" src=\"http://127.0.0.1:" +
                     std::to_string(port) + "/logo.png\"></p>";
  // Loading this template is what makes the engine try each picture source.
  editor->SetHtml(CTovVar(html.c_str()));
  // Every picture settles (loaded or broken) well within the bound; a page
  // still reading /dev/zero never does.
  std::string settled;
  // A 6-second bound, polled every 100 ms: a page still reading a device would never report every
  // image complete.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(6);
  while (std::chrono::steady_clock::now() < end) {
    guitest::Pump(100);
    // The answer is "true" only when every image is complete, whether it loaded or broke.
    editor->RunBridgeScript(wxString(L"Array.prototype.every.call(document.images, function (i) { return i.complete; })"),
                            &settled);
    if (settled == "true")
      break;
  }
  // A further 500 ms, so memory is measured after any reading has had time to show up.
  guitest::Pump(500);
  // Growth in kB since the baseline.
  long grown = DescendantsRssKb() - before;
  std::string widths;
  // Each image's id with its natural width, joined by spaces, in document order.
  editor->RunBridgeScript(wxString(L"Array.prototype.map.call(document.images, function (i) { return i.id + '=' + "
                                   L"i.naturalWidth; }).join(' ')"),
                          &widths);
  // The server and the folder go before the checks, so a failed expectation does not leave them
  // behind.
  KillProcess(web);
  httptest::RemoveTree(folder);
  // All pictures must have settled within the bound.
  EXPECT_EQ(settled, "true");
  // A broken picture has a natural width of 0. The two permitted sources load the picture file and
  // report 1.
  EXPECT_EQ(widths, "zero=0 file=0 path=0 data=1 web=1");
  // 150 × 1024 = 153600 kB. A page pulling /dev/zero into memory would grow well beyond this.
  EXPECT_LT(grown, 150L * 1024) << "the engine's processes grew by " << grown << " kB";
  // The refused addresses are only not loaded; the template keeps them as written.
  EXPECT_EQ(Text(editor->GetHtml()), html) << "the addresses stay in the template";
}

// Scripts inside a loaded template, event handlers and links must not run or navigate the editor's
// page.
TEST_F(HtmlEditorTest, LoadedDocumentsRunNoScriptAndGoNowhere)
{
  CTHtmlEditor* editor = NewSurface();
  // The inline script and the broken picture's onerror handler would each write a title; the link
  // points at a local port.
  editor->SetHtml(CTovVar("<p>a</p><script>document.title='script';</script>"
                          "<img src=\"nada.png\" onerror=\"document.title='handler'\">"
                          "<a id=\"l\" href=\"http://127.0.0.1:9/x\">link</a>"));
  // Gives the script and the handler time to run if the page allowed them.
  guitest::Pump(500);
  std::string title;
  // An empty title means neither the script nor the handler ran.
  editor->RunBridgeScript(wxString(L"document.title"), &title);
  EXPECT_EQ(title, "");
  // A scripted click on the link, as a user's click would be.
  editor->RunBridgeScript(wxString(L"document.getElementById('l').click(); true"));
  guitest::Pump(500);
  std::string shell;
  // The page is still the editor's own only if its bridge object and the link are still there.
  editor->RunBridgeScript(wxString(L"typeof vt === 'object' && document.getElementById('l') !== null"), &shell);
  EXPECT_EQ(shell, "true") << "the link left the editor's page";
}

// Pasted HTML keeps its comment marks, and the command queries report support, enabled state and
// latching.
TEST_F(HtmlEditorTest, PasteKeepsCommentsAndCommandsReportTheirState)
{
  CTHtmlEditor* editor = NewSurface();
  // A known paragraph, so the caret can be placed at a character offset.
  editor->SetHtml(CTovVar("<p>um dois</p>"));
  editor->SetFocus();
  guitest::Pump(100);
  // A collapsed range at offset 3 of "um dois" puts the caret after "um ".
  editor->RunBridgeScript(wxString(L"var r = document.createRange(); var t = document.querySelector('p').firstChild;"
                                   L"r.setStart(t, 3); r.setEnd(t, 3); getSelection().removeAllRanges();"
                                   L"getSelection().addRange(r); true"));
  // "&nbsp" without its semicolon is still read as the entity. The expected output shows it
  // written back with the semicolon and the comment marks kept.
  editor->PasteHtml(CTovVar("&nbsp<!--ITENS-->ITENS<!--/ITENS-->"));
  EXPECT_EQ(Text(editor->GetHtml()), "<p>um &nbsp;<!--ITENS-->ITENS<!--/ITENS-->dois</p>");

  // Selects the paragraph's whole content, so the formatting commands apply to all of it.
  editor->RunBridgeScript(wxString(L"var r = document.createRange(); r.selectNodeContents(document.querySelector('p'));"
                                   L"getSelection().removeAllRanges(); getSelection().addRange(r); true"));
  // The mask keeps only the three flags: before the toggle bold must be supported and enabled but
  // not latched.
  EXPECT_EQ(editor->QueryCommand(HTML_CMD_BOLD) & (HTML_CMD_SUPPORTED | HTML_CMD_ENABLED | HTML_CMD_LATCHED),
            HTML_CMD_SUPPORTED | HTML_CMD_ENABLED);
  // Toggling bold on a selection that is not bold makes it latched.
  editor->ToggleBold();
  EXPECT_TRUE(editor->QueryCommand(HTML_CMD_BOLD) & HTML_CMD_LATCHED);
  // Alignment and font size are set and then read back through the editor's own queries.
  editor->SetAlignment(3);
  EXPECT_EQ(editor->GetAlignment(), 3);
  editor->SetFontSize(5);
  EXPECT_EQ(editor->GetFontSize(), 5);
  std::string html = Text(editor->GetHtml());
  EXPECT_NE(html.find("<b>"), std::string::npos) << html;
  EXPECT_NE(html.find("<!--ITENS-->ITENS<!--/ITENS-->"), std::string::npos) << html;
  // An unknown command id reports no flags at all.
  EXPECT_EQ(editor->QueryCommand(12345), 0);
}

// Drives the modal editor window with real clicks and keys. The checks are formatting from the
// toolbar, Tab kept inside the document, F8 selecting a placeholder, scripts not running, and
// "Confirmar" returning the edited template.
TEST_F(HtmlEditorTest, EditorWindowFormatsTakesRealKeysAndConfirms)
{
  // The window writes its own settings into this table; one of them is checked at the end.
  CTForm_Data values;
  bool tabKeptFocus = false;
  std::string placeholder;
  std::string title = "?";
  bool boldShown = false;
  bool centreShown = false;
  // Each step runs from the timer inside the modal loop. A step that returns false is tried again
  // 150 ms later.
  std::unique_ptr<Steps> steps(new Steps({
      [] { return gHtmlEditorCurrent && GetHtmlEditorState().screen && GetHtmlEditorState().screen->GetFrame()->IsShown(); },
      [] {
        // Keys reach the engine once the user clicked into the document.
        guitest::ClickAt(gHtmlEditorCurrent->GetWebView(), wxPoint(300, 300));
        // Selects the whole first paragraph, so bold and centring apply to it.
        InEditor("var r = document.createRange(); r.selectNodeContents(document.querySelector('p'));"
            "getSelection().removeAllRanges(); getSelection().addRange(r); true");
        // The tools go through the frame's event handler, as a toolbar press would.
        SendTool(HTML_TOOL_BOLD);
        SendTool(HTML_TOOL_ALIGN_CENTER);
        return true;
      },
      [&] {
        // Brings the toolbar's toggle states up to date with the selection before they are read.
        UpdateEditorTools();
        // The toggle states are read from the real toolbar.
        wxToolBar* toolbar = GetHtmlEditorState().screen->GetToolBar();
        // The bold tool must show as pressed after bold was applied.
        boldShown = toolbar->GetToolState(HTML_TOOL_BOLD);
        // Centre must be pressed and left released, as the alignment tools exclude one another.
        centreShown = toolbar->GetToolState(HTML_TOOL_ALIGN_CENTER) && !toolbar->GetToolState(HTML_TOOL_ALIGN_LEFT);
        // The title stays empty only if the template's onerror handler never ran.
        title = InEditor("document.title");
        // Collapses the caret to the start of the paragraph, where the Tab is typed next.
        InEditor("var r = document.createRange(); r.setStart(document.querySelector('p'), 0); r.collapse(true);"
            "getSelection().removeAllRanges(); getSelection().addRange(r); true");
        // Keyboard focus goes to the editor, so the simulated keys reach it.
        gHtmlEditorCurrent->SetFocus();
        return true;
      },
      [] {
        // The engine may not have taken focus yet: focus is asked for again and the step is
        // retried at the next tick.
        if (!EditorFocused()) {
          gHtmlEditorCurrent->SetFocus();
          return false;
        }
        // Sends a real Tab key; the expected output shows it as eight non-breaking spaces at the
        // caret.
        wxUIActionSimulator().Char(WXK_TAB);
        return true;
      },
      [&tabKeptFocus] {
        // After Tab the document itself must still hold focus.
        tabKeptFocus = EditorFocused();
        // F8 selects the next placeholder after the caret.
        wxUIActionSimulator().Char(WXK_F8);
        return true;
      },
      [&placeholder] {
        // Reads the selected text, which F8 should have made "{VALOR}".
        placeholder = Text(gHtmlEditorCurrent->GetSelectedText());
        // Retried until the selection appears, since F8 is handled asynchronously by the engine.
        return !placeholder.empty();
      },
      [] {
        // The window as the user sees it, kept with the run's artefacts.
        guitest::SaveScreenshot(GetHtmlEditorState().screen->GetFrame(), "html_editor_window");
        // Confirms the edit, which closes the window and makes HtmlEditorWindow return the
        // template.
        SendTool(HTML_TOOL_CONFIRM);
        return true;
      },
  }));
  // The template has a field mark, a placeholder, a macro with "<" in its code, and a picture
  // whose error handler would write a title.
  CTovVar result = HtmlEditorWindow(frame_, CTovVar("<p>Caro <!--NOME-->, valor {VALOR} aqui</p>"
                                                   "<TOV:MACRO>Se (a < b) { Imprimir(\"x\"); }</TOV:MACRO>"
                                                   "<img src=\"nada.png\" onerror=\"document.title='handler'\">"),
                                    &values, nullptr, CTovVar(""), CTovVar("CARTA"), CTovVar(""), false, -1, nullptr);
  // A confirmed edit returns text; anything else ends the test here.
  ASSERT_TRUE(result.IsText());
  std::string html = Text(result);
  EXPECT_NE(html.find("<!--NOME-->"), std::string::npos) << html;
  EXPECT_NE(html.find("<TOV:MACRO>Se (a < b) { Imprimir(\"x\"); }</TOV:MACRO>"), std::string::npos) << html;
  EXPECT_NE(html.find("<b>"), std::string::npos) << html;
  EXPECT_NE(html.find("center"), std::string::npos) << html;
  // Eight non-breaking spaces must appear, but not nine, so Tab inserts exactly eight.
  EXPECT_NE(html.find("&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;"), std::string::npos) << html;
  // Checks the upper bound of the Tab insertion.
  EXPECT_EQ(html.find("&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;"), std::string::npos) << html;
  EXPECT_TRUE(tabKeptFocus);
  EXPECT_TRUE(boldShown);
  EXPECT_TRUE(centreShown);
  EXPECT_EQ(placeholder, "{VALOR}");
  EXPECT_EQ(title, "");
  // No editor stays current after the modal window has returned.
  EXPECT_EQ(gHtmlEditorCurrent, nullptr);
  // The window records "N" under this key in the given table.
  EXPECT_EQ(Text(values.GetValue(CTovVar("Relatorio_Nova_Pagina"), CTovVar(""))), "N");
}

// A second editor window opened from inside the first must hand the shared editor state back to
// the outer window when it closes.
TEST_F(HtmlEditorTest, NestedEditorsRestoreTheOuterWindow)
{
  // Holds the outer surface, captured in the first step, so the steps can tell which window is
  // current.
  CTHtmlEditor* outerEditor = nullptr;
  CTovVar inner;
  bool outerRestored = false;
  std::string outerClassInside;
  std::unique_ptr<Steps> innerSteps;
  // The outer window's steps. Its second step blocks inside the inner window's modal loop until
  // that window closes.
  std::unique_ptr<Steps> steps(new Steps({
      [&] {
        // Retried until the outer window's surface is current.
        if (!gHtmlEditorCurrent || !GetHtmlEditorState().screen)
          return false;
        // Captured so the inner step can wait for a different surface.
        outerEditor = gHtmlEditorCurrent;
        return true;
      },
      [&] {
        // A timer does not fire again while its own step runs the inner
        // window's loop: the inner window gets steps of its own.
        innerSteps.reset(new Steps({
            [&] {
              if (!gHtmlEditorCurrent || gHtmlEditorCurrent == outerEditor)
                return false;
              outerClassInside = Text(GetHtmlEditorState().documentClass);
              InEditor("document.querySelector('p').textContent = 'mudou'; true");
              SendTool(HTML_TOOL_CONFIRM);
              return true;
            },
        }));
        // Opens the inner window with the outer surface as owner. The call blocks until the inner
        // steps confirm it.
        inner = HtmlEditorWindow(outerEditor, CTovVar("<p>dentro</p>"), nullptr, nullptr, CTovVar(""),
                                 CTovVar("INTERNA"), CTovVar(""), false, -1, nullptr);
        // After the inner window closes, the current surface and the document class must be the
        // outer ones again.
        outerRestored = gHtmlEditorCurrent == outerEditor && Text(GetHtmlEditorState().documentClass) == "EXTERNA";
        return true;
      },
      [&] {
        // Waits until the outer surface is current again before closing it.
        if (gHtmlEditorCurrent != outerEditor)
          return false;
        // Unchanged outer document: closing asks nothing.
        GetHtmlEditorState().screen->GetFrame()->Close(false);
        return true;
      },
  }));
  // Any question at all fails the test, since neither close involves a changed document.
  SetMessageAnswerHook([](const char*, const char*, int32_t) -> int32_t {
    ADD_FAILURE() << "no question expected";
    return ANSWER_NO;
  });
  // The outer window's document class is "EXTERNA"; the inner one sees "INTERNA" while it is open.
  CTovVar outer = HtmlEditorWindow(frame_, CTovVar("<p>fora</p>"), nullptr, nullptr, CTovVar(""), CTovVar("EXTERNA"),
                                   CTovVar(""), false, -1, nullptr);
  EXPECT_EQ(outerClassInside, "INTERNA");
  EXPECT_EQ(Text(inner), "<p>mudou</p>");
  EXPECT_TRUE(outerRestored);
  // Closing without confirming returns a non-text value equal to 0.
  EXPECT_FALSE(outer.IsText());
  // Checks the numeric value of the cancelled result.
  EXPECT_EQ(outer.ToInt(), 0);
  EXPECT_EQ(gHtmlEditorCurrent, nullptr);
}

// Closing a window whose document changed asks first: "no" keeps it open, and "yes" lets it close
// without storing anything.
TEST_F(HtmlEditorTest, ClosingAChangedDocumentAsks)
{
  std::vector<std::string> questions;
  // The hook's answer. It starts as "no" and is switched to "yes" before the second close.
  int answer = ANSWER_NO;
  // Records each question and gives the current answer.
  SetMessageAnswerHook([&](const char* message, const char*, int32_t) -> int32_t {
    questions.push_back(message);
    return answer;
  });
  // Steps: wait for the window, change the text and close, then check that it stayed and close
  // again with yes.
  std::unique_ptr<Steps> steps(new Steps({
      [] { return gHtmlEditorCurrent && GetHtmlEditorState().screen; },
      [] {
        // Changes the document, so the close has something to lose.
        InEditor("document.querySelector('p').textContent = 'outro'; true");
        // Close(false) can be refused, which is what lets the question keep the window open.
        GetHtmlEditorState().screen->GetFrame()->Close(false);
        return true;
      },
      [&] {
        // Still open after No; Yes lets it go.
        EXPECT_TRUE(gHtmlEditorCurrent);
        // The next close is answered yes and goes through.
        answer = ANSWER_YES;
        GetHtmlEditorState().screen->GetFrame()->Close(false);
        return true;
      },
  }));
  CTovVar result = HtmlEditorWindow(frame_, CTovVar("<p>texto</p>"), nullptr, nullptr, CTovVar(""), CTovVar(""),
                                    CTovVar(""), false, -1, nullptr);
  // A close, even one answered yes, stores nothing and returns no text.
  EXPECT_FALSE(result.IsText());
  // One question for each of the two closes.
  ASSERT_EQ(questions.size(), 2u);
  EXPECT_EQ(questions[0], "Deseja perder as alterações ?");
}

// The edit control shows the template filled from its table, while its value and the editor window
// work on the raw template.
TEST_F(HtmlEditorTest, EditControlShowsTheFilledTemplateAndEditsTheRawOne)
{
  // NOME is set, so the view can show it filled.
  CTForm_Data values;
  values.SetValue(CTovVar("NOME"), CTovVar("Ana"));
  HtmlMark mark(CTovVar("raiz"));
  // The control reads NOME from values when it shows the template.
  auto* control = new CTHtmlEdi(frame_, wxID_ANY, 450, 200, &values, &mark, CTovVar(""), CTovVar("CARTA"),
                                CTovVar(""), -1, nullptr);
  // A number given as the value is read back as its text.
  control->SetValue(CTovVar(42));
  EXPECT_EQ(Text(control->GetValue()), "42");
  // Setting the value in code does not count as a user change.
  EXPECT_FALSE(control->IsModified());

  // A template with one field mark, filled from the table in the view.
  control->SetValue(CTovVar("<p>Cara <!--NOME--></p>"));
  // Trimmed on both sides, so the paragraph's surrounding whitespace does not matter.
  EXPECT_EQ(FromWx(control->ToText().Trim(false).Trim(true)), "Cara Ana");
  EXPECT_EQ(Text(control->GetValue()), "<p>Cara <!--NOME--></p>");

  // Without a table the view shows the raw template, not a missing-value line.
  auto* bare = new CTHtmlEdi(frame_, wxID_ANY, 450, 200, nullptr, &mark, CTovVar(""), CTovVar(""), CTovVar(""), -1,
                             nullptr);
  // With no table the mark contributes nothing to the view and only the literal text remains.
  bare->SetValue(CTovVar("<p>Cara <!--NOME--></p>"));
  EXPECT_EQ(FromWx(bare->ToText().Trim(false).Trim(true)), "Cara");

  // Confirmed unchanged: modified all the same. Busy while the window is open.
  bool busyInside = false;
  // Runs while the control's editor window is open.
  std::unique_ptr<Steps> steps(new Steps({
      [] { return gHtmlEditorCurrent && GetHtmlEditorState().screen; },
      [&] {
        // The control must report itself busy while its window is open.
        busyInside = control->IsBusy();
        // A second open from inside the open window is expected to return at once.
        control->OpenEditor();  // a second open of the same control does nothing
        SendTool(HTML_TOOL_CONFIRM);
        return true;
      },
  }));
  // Blocks until the steps confirm the window.
  control->OpenEditor();
  EXPECT_TRUE(busyInside);
  EXPECT_FALSE(control->IsBusy());
  // Confirming counts as a change even though the text is the same.
  EXPECT_TRUE(control->IsModified());
  EXPECT_EQ(Text(control->GetValue()), "<p>Cara <!--NOME--></p>");

  // Read-only: the window opens without editing tools and its result is ignored.
  control->SetValue(CTovVar("<p>fixo</p>"));
  // A read-only control still opens its window, but without editing tools.
  control->SetReadOnly(true);
  bool hadBold = true;
  steps.reset(new Steps({
      [] { return gHtmlEditorCurrent && GetHtmlEditorState().screen; },
      [&] {
        // The bold tool's absence shows that the editing tools were left out.
        hadBold = GetHtmlEditorState().screen->GetToolBar()->FindById(HTML_TOOL_BOLD) != nullptr;
        InEditor("document.querySelector('p').textContent = 'mudou'; true");
        SendTool(HTML_TOOL_CONFIRM);
        return true;
      },
  }));
  // The window opens, the document is changed by script and confirmed, and the result must be
  // ignored.
  control->OpenEditor();
  EXPECT_FALSE(hadBold);
  // The value is unchanged and the control is not marked modified.
  EXPECT_EQ(Text(control->GetValue()), "<p>fixo</p>");
  EXPECT_FALSE(control->IsModified());
}

// On a screen, only a confirmed edit commits the screen's fields: what else
// was typed stays in its control after a cancelled or read-only window.
TEST_F(HtmlEditorTest, EditControlSavesItsScreenOnlyAfterAConfirmedEdit)
{
  // A screen holding a plain text field and an HTML control. The text field's typed value must
  // reach its variable only when an edit in the HTML window is confirmed.
  CTovPeg* screen = new CTovPeg(frame_, "Carta", false, nullptr, wxDEFAULT_FRAME_STYLE);
  CTovVar name("Ana");
  CTovVar letter("<p>texto</p>");
  // The plain edit whose typed value reaches name only when the screen's fields are saved.
  auto* edit = new CTEdi(screen->GetPanel(), wxID_ANY, 120, 0, 20, "");
  // Ties the edit to name on the screen.
  screen->AddVariableField("Nome", edit, &name, PEG_EDITABLE, 90, PLACE_RIGHT, STRETCH_NONE);
  // The HTML control, placed on the same screen and tied to letter.
  auto* control = new CTHtmlEdi(screen, wxID_ANY, 450, 200, nullptr, nullptr, CTovVar(""), CTovVar(""),
                                CTovVar(""), nullptr, -1, nullptr);
  screen->AddVariableField(nullptr, control, &letter, PEG_EDITABLE, 90, PLACE_RIGHT, STRETCH_NONE);
  screen->EndSection();
  // Copies the variables into the controls before anything is typed.
  screen->LoadFields();
  screen->Fit(true);
  guitest::Pump(200);
  // The base class's SetValue is named explicitly. It puts "Bia" into the control as typed text,
  // not yet into name.
  edit->CTovEdi::SetValue(CTovVar("Bia"), true);

  // Builds steps that wait for the window and close it without confirming.
  auto closeWithout = [] {
    return std::unique_ptr<Steps>(new Steps({
        [] { return gHtmlEditorCurrent && GetHtmlEditorState().screen; },
        [] {
          GetHtmlEditorState().screen->GetFrame()->Close(false);
          return true;
        },
    }));
  };
  // First case: closed without confirming.
  std::unique_ptr<Steps> steps = closeWithout();
  control->OpenEditor();
  // Done shows that every step ran, so the window really opened and closed.
  EXPECT_TRUE(steps->Done());
  EXPECT_EQ(Text(name), "Ana");
  EXPECT_EQ(Text(letter), "<p>texto</p>");

  // Second case: a read-only window, confirmed.
  control->SetReadOnly(true);
  steps.reset(new Steps({
      [] { return gHtmlEditorCurrent && GetHtmlEditorState().screen; },
      [] {
        SendTool(HTML_TOOL_CONFIRM);
        return true;
      },
  }));
  // Confirming the read-only window must not save the screen, so name still reads "Ana".
  control->OpenEditor();
  EXPECT_TRUE(steps->Done());
  EXPECT_EQ(Text(name), "Ana");

  // Third case: an edited and confirmed document saves every field on the screen.
  control->SetReadOnly(false);
  steps.reset(new Steps({
      [] { return gHtmlEditorCurrent && GetHtmlEditorState().screen; },
      [] {
        InEditor("document.querySelector('p').textContent = 'novo'; true");
        SendTool(HTML_TOOL_CONFIRM);
        return true;
      },
  }));
  control->OpenEditor();
  EXPECT_TRUE(steps->Done());
  // The typed name is committed along with the new letter.
  EXPECT_EQ(Text(name), "Bia");
  EXPECT_EQ(Text(letter), "<p>novo</p>");
  screen->GetFrame()->Destroy();
}

}  // namespace

namespace {

// Depth-first search of the children: a window's own subtree is searched before its next sibling,
// and the first wxChoice met is returned, or nullptr if there is none.
wxChoice* FindChoice(wxWindow* window)
{
  // Checks each direct child before recursing into it.
  for (wxWindow* child : window->GetChildren()) {
    if (auto* choice = dynamic_cast<wxChoice*>(child))
      return choice;
    // Recurses into this child's subtree.
    if (wxChoice* found = FindChoice(child))
      return found;
  }
  return nullptr;
}

// The first shown top-level window whose label equals title exactly, or nullptr. Hidden windows
// are skipped, so a dialog that has closed but not yet been deleted does not match.
wxWindow* TopWindowTitled(const char* title)
{
  // Only top-level windows are searched.
  for (wxWindow* top : wxTopLevelWindows)
    if (top->IsShown() && FromWx(top->GetLabel()) == title)
      return top;
  return nullptr;
}

// Writes an amount and a date in words after the values before the caret, and inserts a record
// mark chosen from the dialog's list of marks.
TEST_F(HtmlEditorTest, ValuesInWordsAndFieldOrRecordMarks)
{
  // The mark tree: root holds ITENS, which holds SUB.
  HtmlMark root(CTovVar("raiz"));
  auto* items = new HtmlMark(CTovVar("ITENS"));
  // Adds SUB as a child of ITENS.
  items->AddMark(new HtmlMark(CTovVar("SUB")), true);
  root.AddMark(items, true);
  std::vector<std::string> offered;
  std::unique_ptr<Steps> dialogSteps;
  // Steps driving the outer editor window.
  std::unique_ptr<Steps> steps(new Steps({
      [] { return gHtmlEditorCurrent && GetHtmlEditorState().screen; },
      [] {
        // The caret goes to the end of the amount's text, right after "1.234,56".
        InEditor("var t = document.getElementById('v').firstChild; var r = document.createRange();"
                 "r.setStart(t, t.data.length); r.collapse(true); getSelection().removeAllRanges();"
                 "getSelection().addRange(r); true");
        // Writes the number before the caret in words, in parentheses.
        WriteValueInWords();
        InEditor("var t = document.getElementById('d').firstChild; var r = document.createRange();"
                 "r.setStart(t, t.data.length); r.collapse(true); getSelection().removeAllRanges();"
                 "getSelection().addRange(r); true");
        WriteValueInWords();
        // Last caret: the very start of the "lista" paragraph, where the mark goes.
        InEditor("var r = document.createRange(); r.setStart(document.getElementById('m'), 0); r.collapse(true);"
                 "getSelection().removeAllRanges(); getSelection().addRange(r); true");
        return true;
      },
      [&] {
        // The dialog that InsertFieldOrRecord opens needs its own steps, because the step that
        // opens it blocks until it closes.
        dialogSteps.reset(new Steps({
            [&] {
              // Found by its title among the shown top-level windows.
              wxWindow* dialog = TopWindowTitled("Inserir campo ou registro");
              wxChoice* choice = dialog ? FindChoice(dialog) : nullptr;
              // Retried until the dialog and its choice exist.
              if (!choice)
                return false;
              // Records the offered names in list order.
              for (unsigned i = 0; i < choice->GetCount(); ++i)
                offered.push_back(FromWx(choice->GetString(i)));
              // Picks the first entry, ITENS.
              choice->SetSelection(0);
              // Confirms the dialog by sending the confirm id to its event handler.
              wxCommandEvent confirm(wxEVT_MENU, HTML_TOOL_CONFIRM);
              dialog->GetEventHandler()->ProcessEvent(confirm);
              return true;
            },
        }));
        // Blocks until the dialog closes.
        InsertFieldOrRecord();
        return true;
      },
      [] {
        SendTool(HTML_TOOL_CONFIRM);
        return true;
      },
  }));
  CTovVar result = HtmlEditorWindow(frame_, CTovVar("<p id=\"v\">Total 1.234,56</p><p id=\"d\">Em 12/05/2010</p>"
                                                   "<p id=\"m\">lista</p>"),
                                    nullptr, &root, CTovVar(""), CTovVar(""), CTovVar(""), false, -1, nullptr);
  // The expected words come from the same functions the editor uses, so the test does not depend
  // on their exact wording.
  std::string amount = Text(AmountInWords(CTovVar(1234.56), "", ""));
  std::string date = Text(DateInWords(ParseDate(CTovVar("12/05/2010")), 0));
  std::string html = Text(result);
  EXPECT_NE(html.find("Total 1.234,56(" + amount + ")"), std::string::npos) << html;
  EXPECT_NE(html.find("Em 12/05/2010(" + date + ")"), std::string::npos) << html;
  // The list shows the marks in tree order, parent before child.
  EXPECT_EQ(offered, (std::vector<std::string>{"ITENS", "SUB"}));
  // The chosen record mark goes in with opening and closing comments and a non-breaking space
  // before it, ahead of "lista".
  EXPECT_NE(html.find("&nbsp;<!--ITENS-->ITENS<!--/ITENS-->lista"), std::string::npos) << html;
}

}  // namespace

namespace {

// The grid's cell editor shows the template without its tags and keeps the raw template as its
// value.
TEST_F(HtmlEditorTest, GridCellEditorShowsTheBareTextAndKeepsTheValue)
{
  // A grid cell editor with no table and no mark tree.
  auto* cell = new CTGHtmlEdi(frame_, wxID_ANY, nullptr, nullptr, CTovVar(""), CTovVar(""), CTovVar(""));
  std::string bytes;
  // The derived class declares its own SetValue and GetValue overloads, which hide the base's by
  // name, so the base versions are named explicitly.
  cell->CTHtmlEdi::SetValue(CTovVar("<b>x</b>"));
  // Fills bytes with the cell's stored value.
  cell->GetValue(bytes);
  std::string shown;
  bool hasText = false;
  // Shows the value as text with its tags removed; "<b>x</b>" gives "x", and hasText is set
  // because some text remains.
  cell->DisplayText(shown, bytes.data(), int32_t(bytes.size()), hasText);
  EXPECT_TRUE(hasText);
  EXPECT_EQ(shown, "x");

  CTovVar out;
  // Turns the stored bytes back into the raw template, tags included.
  cell->ToValue(out, bytes.data(), int32_t(bytes.size()), CTovVar(""));
  EXPECT_EQ(Text(out), "<b>x</b>");
  // A null pointer with length 0 clears the value to "".
  cell->SetValue(nullptr, 0);
  EXPECT_EQ(Text(cell->CTHtmlEdi::GetValue()), "");
  cell->SetValue(bytes.data(), int32_t(bytes.size()));
  EXPECT_EQ(Text(cell->CTHtmlEdi::GetValue()), "<b>x</b>");
}

}  // namespace

namespace {

// A real click on a macro in the page opens the macro dialog with that macro's code. Its edited
// code replaces that macro alone.
TEST_F(HtmlEditorTest, ClickOnAMacroEditsItsCode)
{
  std::unique_ptr<Steps> macroSteps;
  std::string dialogCode;
  std::unique_ptr<Steps> steps(new Steps({
      [] { return gHtmlEditorCurrent && GetHtmlEditorState().screen && GetHtmlEditorState().screen->GetFrame()->IsShown(); },
      [&] {
        // Steps for the macro dialog, which runs its own modal loop under the click.
        macroSteps.reset(new Steps({
            [&] {
              // The dialog's screen and editor, available while it is open.
              const EditMacroParts& parts = GetEditMacroParts();
              if (!parts.screen || !parts.editor)
                return false;
              // The code exactly as the dialog received it.
              dialogCode = Text(parts.editor->GetValue());
              // Replaces the code as if typed, then confirms the dialog.
              parts.editor->SetText(wxString(L"Imprimir(2);"));  // as typed
              wxCommandEvent confirm(wxEVT_MENU, TOOL_CONFIRM);
              parts.screen->GetFrame()->GetEventHandler()->ProcessEvent(confirm);
              return true;
            },
            [] {
              // Waits until the macro dialog has gone before confirming the outer window.
              if (GetEditMacroParts().screen)
                return false;
              SendTool(HTML_TOOL_CONFIRM);
              return true;
            },
        }));
        // A real click on the element, where the page shows it.
        std::string box = InEditor("var b = document.querySelector('tov-macro').getBoundingClientRect();"
                                   "Math.round(b.left + b.width / 2) + ',' + Math.round(b.top + b.height / 2)");
        // The script answers "x,y". atoi reads up to the comma, so "120,45" gives 120.
        int x = std::atoi(box.c_str());
        // Reads again just past the comma: 45 in the same example.
        int y = std::atoi(box.c_str() + box.find(',') + 1);
        // Clicks the centre of the first macro's box, in page coordinates on the view.
        guitest::ClickAt(gHtmlEditorCurrent->GetWebView(), wxPoint(x, y));
        return true;
      },
  }));
  // The dialog gets the code as the template holds it, CR LF included.
  CTovVar result = HtmlEditorWindow(frame_,
                                    CTovVar("<p>a</p><TOV:MACRO>Se (a < b)\r\n{ Imprimir(1); }</TOV:MACRO>"
                                            "<TOV:MACRO>x = 1;\r\nImprimir(\"a\r\nb\");</TOV:MACRO>"),
                                    nullptr, nullptr, CTovVar(""), CTovVar(""), CTovVar(""), false, -1, nullptr);
  // The first macro's code reaches the dialog with its CR LF intact.
  EXPECT_EQ(dialogCode, "Se (a < b)\r\n{ Imprimir(1); }");
  EXPECT_EQ(Text(result),
            "<p>a</p><TOV:MACRO>Imprimir(2);</TOV:MACRO><TOV:MACRO>x = 1;\r\nImprimir(\"a\r\nb\");</TOV:MACRO>");
}

}  // namespace

namespace {

// Double-spacing conversion keeps each paragraph's alignment, and HTML typed into the insert
// dialog goes in at the caret together with its comments.
TEST_F(HtmlEditorTest, SpacingConversionAndHtmlInsertion)
{
  std::unique_ptr<Steps> dialogSteps;
  std::unique_ptr<Steps> steps(new Steps({
      [] { return gHtmlEditorCurrent && GetHtmlEditorState().screen; },
      [] {
        // Converts the document's paragraphs, keeping their alignment.
        ConvertDoubleSpacing();
        // Moves the caret to the end of the document, where the typed HTML goes.
        InEditor("vt.caretToEnd()");
        return true;
      },
      [&] {
        // The insert dialog runs its own modal loop, so it gets its own steps.
        dialogSteps.reset(new Steps({
            [] {
              wxWindow* dialog = TopWindowTitled("Incluir texto HTML");
              if (!dialog)
                return false;
              // The multi-line edit of the dialog, typed into.
              wxTextCtrl* edit = nullptr;
              // Recursive search. A later text control found replaces an earlier one, so the last
              // one found in depth-first order is kept.
              std::function<void(wxWindow*)> find = [&](wxWindow* w) {
                for (wxWindow* child : w->GetChildren()) {
                  if (auto* text = dynamic_cast<wxTextCtrl*>(child))
                    edit = text;
                  find(child);
                }
              };
              // Searches the whole dialog.
              find(dialog);
              if (!edit)
                return false;
              // ChangeValue sends no change event, so MarkDirty marks the text as modified
              // explicitly.
              edit->ChangeValue(wxString(L"<i>fim</i><!--TOTAL-->"));
              // Marks the text as changed.
              edit->MarkDirty();
              wxCommandEvent confirm(wxEVT_MENU, TOOL_CONFIRM);
              dialog->GetEventHandler()->ProcessEvent(confirm);
              return true;
            },
        }));
        // Opens the insert dialog, which blocks until the dialog steps confirm it.
        InsertHtml();
        return true;
      },
      [] {
        SendTool(HTML_TOOL_CONFIRM);
        return true;
      },
  }));
  // Two paragraphs, one aligned right, so the conversion has an alignment to carry over.
  CTovVar result = HtmlEditorWindow(frame_, CTovVar("<p align=\"right\">um</p><p>dois</p>"), nullptr, nullptr,
                                    CTovVar(""), CTovVar(""), CTovVar(""), false, -1, nullptr);
  // Paragraphs became divisions with their alignment; the HTML went in at the
  // caret (the end of the document) with its comment.
  EXPECT_EQ(Text(result), "<div align=\"right\">um</div><div>dois</div><i>fim</i><!--TOTAL-->");
}

}  // namespace

namespace {

// Ctrl with a digit sets the alignment, while a plain digit is typed as text.
TEST_F(HtmlEditorTest, CtrlDigitsAlignAndPlainDigitsType)
{
  // Starts at -2, so a value the editor never set cannot pass as 3.
  int32_t alignment = -2;
  std::unique_ptr<Steps> steps(new Steps({
      [] { return gHtmlEditorCurrent && GetHtmlEditorState().screen && GetHtmlEditorState().screen->GetFrame()->IsShown(); },
      [] {
        guitest::ClickAt(gHtmlEditorCurrent->GetWebView(), wxPoint(300, 300));
        InEditor("var t = document.querySelector('p').firstChild; var r = document.createRange();"
                 "r.setStart(t, t.data.length); r.collapse(true); getSelection().removeAllRanges();"
                 "getSelection().addRange(r); true");
        gHtmlEditorCurrent->SetFocus();
        return true;
      },
      [] {
        if (!EditorFocused()) {
          gHtmlEditorCurrent->SetFocus();
          return false;
        }
        // Ctrl+3 sends a control character, which the editor takes as an alignment command.
        wxUIActionSimulator().Char('3', wxMOD_CONTROL);
        return true;
      },
      [&] {
        // The alignment may lag behind the key, so the step retries until it reads 3.
        alignment = gHtmlEditorCurrent->GetAlignment();
        if (alignment != 3)
          return false;
        // A plain '1' must be typed at the caret, after "ab".
        wxUIActionSimulator().Char('1');
        return true;
      },
      [] { return InEditor("document.querySelector('p').textContent") == "ab1"; },
      [] {
        SendTool(HTML_TOOL_CONFIRM);
        return true;
      },
  }));
  // Starts from "ab", so the typed digit shows as "ab1".
  CTovVar result = HtmlEditorWindow(frame_, CTovVar("<p>ab</p>"), nullptr, nullptr, CTovVar(""), CTovVar(""),
                                    CTovVar(""), false, -1, nullptr);
  EXPECT_EQ(alignment, 3);
  std::string html = Text(result);
  // Alignment 3 shows in the saved HTML as "right".
  EXPECT_NE(html.find("right"), std::string::npos) << html;
  EXPECT_NE(html.find("ab1"), std::string::npos) << html;
}

}  // namespace

// The screen of an HTML edit control closed while its editor window opens
// (the view sets itself up by waiting for the engine) or while the window
// reads the document to print it: nothing of the gone screen is used, the
// owner is told before printing all the same, and every window goes.
TEST_F(HtmlEditorTest, AControlsScreenClosedWhileItsEditorOpensOrPrints)
{
  // Any message at all fails the test: neither pass should show one.
  SetMessageAnswerHook([](const char* message, const char*, int32_t) -> int32_t {
    ADD_FAILURE() << "unexpected message: " << message;
    return ANSWER_OK;
  });
  // One pass closes the screen while the window opens; the other closes it while the window reads
  // the document to print it.
  for (bool whilePrinting : {false, true}) {
    SCOPED_TRACE(whilePrinting ? "while printing" : "while opening");
    CTovPeg* screen = new CTovPeg(frame_, "Carta", false, nullptr, wxDEFAULT_FRAME_STYLE);
    CTovVar letter("<p>texto</p>");
    // The control is given a list value and the document class "CARTA".
    auto* control = new CTHtmlEdi(screen, wxID_ANY, 450, 200, nullptr, nullptr, CTovVar(ListDim{0, 1}),
                                  CTovVar("CARTA"), CTovVar(""), nullptr, -1, nullptr);
    screen->AddVariableField(nullptr, control, &letter, PEG_EDITABLE, 90, PLACE_RIGHT, STRETCH_NONE);
    screen->EndSection();
    screen->LoadFields();
    screen->Fit(true);
    guitest::Pump(200);
    wxWeakRef<wxWindow> screenFrame(screen->GetFrame());
    int told = 0;
    // Counts the notices the screen gets before printing and vetoes each one, so nothing is
    // actually printed.
    screen->GetFrame()->Bind(wxEventTypeTag<wxNotifyEvent>(gHtmlBeforePrintType), [&told](wxNotifyEvent& event) {
      ++told;
      event.Veto();
    });
    // Holds only a weak reference, so running after the screen has gone does nothing.
    auto closeScreen = [screenFrame] {
      if (screenFrame)
        screenFrame->Close(true);
    };
    std::unique_ptr<Steps> steps;
    if (whilePrinting) {
      // In the printing pass the window opens normally, then queues the close and presses Print in
      // the same step.
      steps.reset(new Steps({
          [] { return gHtmlEditorCurrent && GetHtmlEditorState().screen; },
          [closeScreen] {
            // The queued close runs inside Print's script wait.
            wxTheApp->CallAfter(closeScreen);
            SendTool(HTML_TOOL_PRINT);
            return true;
          },
      }));
    }
    // As the right click does: the window opens from the event queue, and the
    // close waits in the queue behind it.
    wxWeakRef<wxWindow> alive(control);
    // The open runs from the event queue. The control may be gone by then, so the weak reference
    // is checked first.
    wxTheApp->CallAfter([alive] {
      if (alive)
        static_cast<CTHtmlEdi*>(alive.get())->OpenEditor();
    });
    // In the opening pass the close is queued right behind the open, so it lands while the view is
    // still setting up.
    if (!whilePrinting)
      wxTheApp->CallAfter(closeScreen);
    // Within 20 s the screen, the control and the current editor must all be gone.
    EXPECT_TRUE(guitest::PumpUntil([&] { return !screenFrame && !alive && !gHtmlEditorCurrent; }, 20000));
    // The owner is told once before printing even though the screen closes, and not at all when
    // only opening.
    EXPECT_EQ(told, whilePrinting ? 1 : 0);
    guitest::Pump(200);
    // No shown window with the editor's title is left over.
    EXPECT_EQ(TopWindowTitled("Editor HTML"), nullptr) << "the editor window was left behind";
  }
  SetMessageAnswerHook(nullptr);
}

// A close asked while a script waits (Esc or the window's button during a
// long read) is taken once the script has its answer: a "Confirmar" under
// way keeps its document and nobody is asked about an unchanged one; after
// another script, a changed document is asked about outside the wait.
TEST_F(HtmlEditorTest, ACloseDuringAScriptWaitsForIt)
{
  // About 300000 bytes, so reading the document takes long enough for the queued close to land
  // during the script.
  std::string document;
  // Lines are added until the document reaches that size.
  for (int i = 0; document.size() < 300000; ++i)
    document += "<p>linha " + std::to_string(i) + "</p>";
  for (bool confirming : {true, false}) {
    SCOPED_TRACE(confirming ? "during Confirmar" : "during another tool");
    std::vector<bool> askedInsideAScript;
    // The only acceptable message is the lost-changes question. Each time it is asked, the hook
    // records whether a script was running.
    SetMessageAnswerHook([&](const char* message, const char*, int32_t) -> int32_t {
      EXPECT_EQ(std::string(message), "Deseja perder as altera\xE7\xF5" "es ?");
      // True here would mean the question came up inside a script's wait.
      askedInsideAScript.push_back(CTHtmlEditor::IsScriptRunning());
      return ANSWER_YES;
    });
    std::unique_ptr<Steps> steps(new Steps({
        [] { return gHtmlEditorCurrent && GetHtmlEditorState().screen && GetHtmlEditorState().screen->GetFrame()->IsShown(); },
        [confirming] {
          // Only the other-tool pass changes the document, so only it has changes to ask about.
          if (!confirming)
            InEditor("document.querySelector('p').textContent = 'mudou'; true");
          wxWeakRef<wxWindow> frame(GetHtmlEditorState().screen->GetFrame());
          // Queues the close to run during the tool's script wait.
          wxTheApp->CallAfter([frame] {
            if (frame)
              frame->Close(false);
          });
          // Either "Confirmar" or the spacing conversion. Both run a script over the large
          // document.
          SendTool(confirming ? HTML_TOOL_CONFIRM : HTML_TOOL_SPACING);
          return true;
        },
    }));
    CTovVar result = HtmlEditorWindow(frame_, CTovVar(document.c_str()), nullptr, nullptr, CTovVar(""), CTovVar(""),
                                      CTovVar(""), false, -1, nullptr);
    if (confirming) {
      // A close during "Confirmar" asks nothing and keeps the confirmed document.
      EXPECT_TRUE(askedInsideAScript.empty());
      EXPECT_TRUE(result.IsText() && Text(result) == document) << "the confirmed document was lost";
    } else {
      // After the spacing script finishes, the changed document is asked about once, outside any
      // script.
      EXPECT_EQ(askedInsideAScript, std::vector<bool>{false});
      EXPECT_FALSE(result.IsText());
    }
  }
  SetMessageAnswerHook(nullptr);
}

namespace {

// The control whose editor the handler opens; it is set just before the event is sent and cleared
// after.
CTHtmlEdi* gOpenedControl = nullptr;

// Handler bound to the screen's menu event. It opens the control's editor and blocks for as long
// as that window is open.
void OpenTheControlsEditor(CTovJan*, wxEvent*)
{
  if (gOpenedControl)
    gOpenedControl->OpenEditor();
}

}  // namespace

// A screen closed for good (the program ending) while a handler of its own
// runs the editor window of its HTML field: the window goes with the screen,
// instead of staying open over a screen hidden and waiting for it.
TEST_F(HtmlEditorTest, AScreenClosedForGoodUnderItsFieldsEditorTakesTheEditorAlong)
{
  // The HTML field's screen, which is forced closed while the field's editor runs inside the
  // screen's own handler.
  CTovPeg* screen = new CTovPeg(frame_, "Carta", false, nullptr, wxDEFAULT_FRAME_STYLE);
  CTovVar letter("<p>texto</p>");
  auto* control = new CTHtmlEdi(screen, wxID_ANY, 450, 200, nullptr, nullptr, CTovVar(""), CTovVar(""),
                                CTovVar(""), nullptr, -1, nullptr);
  screen->AddVariableField(nullptr, control, &letter, PEG_EDITABLE, 90, PLACE_RIGHT, STRETCH_NONE);
  screen->EndSection();
  screen->Fit(true);
  // The menu id the handler is bound to and the event below carries.
  constexpr int kOpenId = 7777;
  // Binds the plain function as the screen's handler for that id.
  screen->Bind(wxEVT_MENU, OpenTheControlsEditor, kOpenId);
  // Gives the handler the control to open.
  gOpenedControl = control;
  guitest::Pump(200);
  wxWeakRef<wxWindow> screenFrame(screen->GetFrame());
  bool leftOpen = false;
  int ticks = 0;
  // Steps: wait for the window, force the screen closed, then wait for the editor to go.
  std::unique_ptr<Steps> steps(new Steps({
      [] { return gHtmlEditorCurrent && GetHtmlEditorState().screen && GetHtmlEditorState().screen->GetFrame()->IsShown(); },
      [screenFrame] {
        if (screenFrame)
          screenFrame->Close(true);
        return true;
      },
      // Not gone after many ticks: closed here, so that the test ends.
      [&] {
        // Counts only while an editor is still open. Up to 30 tries at 150 ms, about 4.5 s, are
        // allowed; the step finishes as soon as no editor is current.
        if (!gHtmlEditorCurrent || ++ticks < 30)
          return !gHtmlEditorCurrent;
        leftOpen = true;
        // Closes the editor itself, so the blocked handler and the test can finish.
        GetHtmlEditorState().screen->GetFrame()->Close(true);
        return true;
      },
  }));
  // A menu event with the handler's id, sent as if from the screen's frame.
  wxCommandEvent open(wxEVT_MENU, kOpenId);
  open.SetEventObject(screen->GetFrame());
  // Runs the handler at once. This call returns only once the editor window has closed.
  screen->GetFrame()->GetEventHandler()->ProcessEvent(open);
  // Cleared so the handler cannot reach the control after the screen is gone.
  gOpenedControl = nullptr;
  EXPECT_FALSE(leftOpen) << "the editor window stayed open over its closed screen";
  EXPECT_EQ(Text(letter), "<p>texto</p>");
  // The screen's frame must be deleted within 5 s once the editor has gone.
  EXPECT_TRUE(guitest::PumpUntil([&] { return !screenFrame; }, 5000));
}

#include "htmledit/htmleditor.h"

#include <dlfcn.h>

#include <chrono>
#include <cstring>

#include <wx/app.h>
#include <wx/sizer.h>
#include <wx/utils.h>
#include <wx/webview.h>
#include <wx/weakref.h>

#include "base/text.h"
#include "htmledit/editor_js.h"
#include "platform/textconv.h"
#include "screens/tovjan.h"

const wxEventType gHtmlMacroClickType = wxNewEventType();
const wxEventType gHtmlEditorKeyType = wxNewEventType();
const wxEventType gHtmlEditorMenuType = wxNewEventType();
const wxEventType gHtmlEditorUpdateType = wxNewEventType();

namespace {

// The engine needs a while to start its page; a view that never gets ready
// (no display, a broken engine) must not hang the program.
constexpr int kReadyTimeoutMs = 15000;

const wxString kMessageHandler(L"tovhost");

bool IsNameByte(char c)
{
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Escapes text for the page; attribute values also get their quote escaped.
std::string EscapeMarkup(const std::string& text, bool attribute)
{
  std::string out;
  out.reserve(text.size() + 16);
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"':
        out += attribute ? "&quot;" : "\"";
        break;
      default: out += c;
    }
  }
  return out;
}

std::string EscapeText(const std::string& text) { return EscapeMarkup(text, false); }
std::string EscapeAttribute(const std::string& text) { return EscapeMarkup(text, true); }

// Undoes what the page's serialiser escapes in text and attribute values.
std::string Unescape(const std::string& text)
{
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '&') {
      out += text[i++];
      continue;
    }
    size_t semi = text.find(';', i);
    if (semi == std::string::npos || semi - i > 10) {
      out += text[i++];
      continue;
    }
    std::string entity = text.substr(i + 1, semi - i - 1);
    int code = -1;
    if (entity == "amp")
      code = '&';
    else if (entity == "lt")
      code = '<';
    else if (entity == "gt")
      code = '>';
    else if (entity == "quot")
      code = '"';
    else if (entity == "apos")
      code = '\'';
    else if (entity == "nbsp")
      code = 0xA0;
    else if (entity.size() > 1 && entity[0] == '#') {
      long value = (entity[1] == 'x' || entity[1] == 'X') ? std::strtol(entity.c_str() + 2, nullptr, 16)
                                                          : std::strtol(entity.c_str() + 1, nullptr, 10);
      int byte = value > 0 && value < 0x110000 ? UnicodeToCp1252(wchar_t(value)) : 0;
      if (byte > 0)
        code = byte;
    }
    if (code < 0) {
      out += text[i++];
      continue;
    }
    out += char(code);
    i = semi + 1;
  }
  return out;
}

// "<tov:fill text=x>" -> "<TOV:FILL text=x>": the tag name in upper case.
std::string UpperTagName(const std::string& tag)
{
  std::string out = tag;
  size_t i = 1;
  if (i < out.size() && out[i] == '/')
    ++i;
  for (; i < out.size() && (IsNameByte(out[i]) || out[i] == ':'); ++i)
    if (out[i] >= 'a' && out[i] <= 'z')
      out[i] = char(out[i] - 32);
  return out;
}

// The value of data-tov in an open tag of the page's serialiser, from the
// tag's start; end receives the position after the tag's ">".
bool ReadDataTov(const std::string& html, size_t start, std::string& value, size_t& end)
{
  size_t attr = html.find("data-tov=\"", start);
  size_t close = html.find('>', start);
  if (attr == std::string::npos || (close != std::string::npos && close < attr))
    return false;
  size_t vstart = attr + 10;
  size_t vend = html.find('"', vstart);
  if (vend == std::string::npos)
    return false;
  size_t gt = html.find('>', vend);
  if (gt == std::string::npos)
    return false;
  value = Unescape(html.substr(vstart, vend - vstart));
  end = gt + 1;
  return true;
}

// Copies the markup with its text and comments as they are; at every other
// "<" the handler appends what stands for the markup there and returns the
// position the copy goes on from.
template <class TagHandler>
std::string RewriteTags(const std::string& html, size_t reserve, TagHandler onTag)
{
  std::string out;
  out.reserve(reserve);
  size_t i = 0;
  const size_t n = html.size();
  while (i < n) {
    size_t lt = html.find('<', i);
    if (lt == std::string::npos) {
      out.append(html, i, std::string::npos);
      break;
    }
    out.append(html, i, lt - i);
    if (html.compare(lt, 4, "<!--") == 0) {
      size_t end = html.find("-->", lt + 4);
      size_t stop = end == std::string::npos ? n : end + 3;
      out.append(html, lt, stop - lt);
      i = stop;
      continue;
    }
    i = onTag(lt, out);
  }
  return out;
}

}  // namespace

std::string EscapeTovElements(const std::string& html)
{
  const size_t n = html.size();
  return RewriteTags(html, n + 64, [&html, n](size_t lt, std::string& out) {
    bool closing = lt + 1 < n && html[lt + 1] == '/';
    size_t nameStart = lt + (closing ? 2 : 1);
    if (!StartsWithNoCase(html, nameStart, "TOV:")) {
      out += '<';
      return lt + 1;
    }
    size_t gt = html.find('>', nameStart);
    if (gt == std::string::npos) {
      out.append(html, lt, std::string::npos);
      return n;
    }
    std::string tag = html.substr(lt, gt + 1 - lt);
    size_t nameEnd = nameStart + 4;
    while (nameEnd < gt && IsNameByte(html[nameEnd]))
      ++nameEnd;
    bool macro = !closing && nameEnd - nameStart == 9 && StartsWithNoCase(html, nameStart, "TOV:MACRO");
    if (macro) {
      size_t close = FindNoCase(html, "</TOV:MACRO", gt + 1);
      if (close != std::string::npos) {
        size_t closeEnd = html.find('>', close);
        out += "<tov-macro contenteditable=\"false\" data-tov=\"" + EscapeAttribute(tag) + "\">" +
               EscapeText(html.substr(gt + 1, close - gt - 1)) + "</tov-macro>";
        return closeEnd == std::string::npos ? n : closeEnd + 1;
      }
    }
    out += "<tov-tag contenteditable=\"false\" data-tov=\"" + EscapeAttribute(tag) + "\"></tov-tag>";
    return gt + 1;
  });
}

std::string RestoreTovElements(const std::string& html)
{
  const size_t n = html.size();
  return RewriteTags(html, n, [&html, n](size_t lt, std::string& out) {
    std::string value;
    size_t after = 0;
    if (html.compare(lt, 10, "<tov-macro") == 0 && ReadDataTov(html, lt, value, after)) {
      size_t close = html.find("</tov-macro>", after);
      size_t stop = close == std::string::npos ? n : close + 12;
      std::string content = html.substr(after, (close == std::string::npos ? n : close) - after);
      // The element is not editable, but a stray tag must not turn into code.
      std::string code;
      for (size_t k = 0; k < content.size(); ++k) {
        if (content[k] == '<') {
          size_t e = content.find('>', k);
          if (e == std::string::npos)
            break;
          k = e;
          continue;
        }
        code += content[k];
      }
      out += UpperTagName(value) + Unescape(code) + "</TOV:MACRO>";
      return stop;
    }
    if (html.compare(lt, 8, "<tov-tag") == 0 && ReadDataTov(html, lt, value, after)) {
      size_t close = html.find("</tov-tag>", after);
      out += UpperTagName(value);
      return close == std::string::npos ? after : close + 10;
    }
    out += '<';
    return lt + 1;
  });
}

wxString ScriptString(const wxString& text)
{
  wxString out(L"\"");
  out.reserve(text.length() + 16);
  for (wxString::const_iterator it = text.begin(); it != text.end(); ++it) {
    wxUniChar c = *it;
    uint32_t v = c.GetValue();
    if (c == L'"')
      out += L"\\\"";
    else if (c == L'\\')
      out += L"\\\\";
    else if (v < 0x20 || v > 0x7E || c == L'<' || c == L'>')
      out += wxString::Format(L"\\u%04x", unsigned(v > 0xFFFF ? 0xFFFD : v));
    else
      out += c;
  }
  out += L"\"";
  return out;
}

CTHtmlEditor::CTHtmlEditor(wxWindow* parent, wxWindowID id, const char* html, const wxPoint& pos,
                           const wxSize& size, long style, const char* name)
    : wxPanel(parent, id, pos, size, style | wxTAB_TRAVERSAL, ToWx(name ? name : "text"))
{
  view_ = wxWebView::New(this, wxID_ANY, wxString(), wxDefaultPosition, size, wxString::FromAscii(wxWebViewBackendDefault),
                         wxWANTS_CHARS, wxString(L"webview"));
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(view_, 1, wxEXPAND);
  SetSizer(sizer);
  view_->EnableContextMenu(false);
  view_->EnableHistory(false);
  view_->AddScriptMessageHandler(kMessageHandler);
  view_->AddUserScript(ToWx(kEditorBridgeScript), wxWEBVIEW_INJECT_AT_DOCUMENT_END);
  view_->Bind(wxEVT_WEBVIEW_NAVIGATING, &CTHtmlEditor::OnNavigating, this);
  view_->Bind(wxEVT_WEBVIEW_NEWWINDOW, &CTHtmlEditor::OnNewWindow, this);
  view_->Bind(wxEVT_WEBVIEW_LOADED, &CTHtmlEditor::OnLoaded, this);
  view_->Bind(wxEVT_WEBVIEW_SCRIPT_MESSAGE_RECEIVED, &CTHtmlEditor::OnScriptMessage, this);
  Bind(wxEVT_SET_FOCUS, &CTHtmlEditor::OnFocus, this);
  view_->SetPage(ToWx(kEditorShellPage), wxString(L"file:///"));
  view_->SetEditable(true);
  EnsureReady();
  if (html && *html)
    SetHtml(CTovVar(html));
}

CTHtmlEditor::~CTHtmlEditor()
{
  if (view_) {
    view_->Unbind(wxEVT_WEBVIEW_NAVIGATING, &CTHtmlEditor::OnNavigating, this);
    view_->Unbind(wxEVT_WEBVIEW_NEWWINDOW, &CTHtmlEditor::OnNewWindow, this);
    view_->Unbind(wxEVT_WEBVIEW_LOADED, &CTHtmlEditor::OnLoaded, this);
    view_->Unbind(wxEVT_WEBVIEW_SCRIPT_MESSAGE_RECEIVED, &CTHtmlEditor::OnScriptMessage, this);
  }
}

bool CTHtmlEditor::EnsureReady()
{
  if (ready_)
    return true;
  if (!view_ || !wxIsMainThread() || !wxTheApp)
    return false;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadyTimeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    wxTheApp->Yield(true);
    if (pageLoaded_) {
      // The view may report the blank page it starts with: ready is the
      // shell with the bridge in it.
      wxString output;
      if (RunScriptOnce(wxString(L"typeof vt === 'object' && document.documentElement.hasAttribute('data-vt-shell')"),
                        output) &&
          output == L"true") {
        ready_ = true;
        wxString ignored;
        RunScriptOnce(wxString(L"vt.setRules(") + ToWx(swallowRules_) + L")", ignored);
        return true;
      }
    }
    wxMilliSleep(5);
  }
  return false;
}

void CTHtmlEditor::OnNavigating(wxWebViewEvent& event)
{
  // Only the shell itself is ever shown: links, forms and refreshes of a
  // document go nowhere.
  if (!ready_) {
    event.Skip();
    return;
  }
  event.Veto();
}

void CTHtmlEditor::OnNewWindow(wxWebViewEvent&)
{
}

void CTHtmlEditor::OnLoaded(wxWebViewEvent& event)
{
  pageLoaded_ = true;
  event.Skip();
}

void CTHtmlEditor::OnScriptMessage(wxWebViewEvent& event)
{
  wxString message = event.GetString();
  if (message.StartsWith(L"key ")) {
    auto* key = new CTHtmlEditorKeyEvent(gHtmlEditorKeyType, GetId());
    key->SetEventObject(this);
    wxString rest = message.Mid(4);
    key->keyUp = rest.StartsWith(L"u");
    long code = 0;
    long mods = 0;
    wxString numbers = rest.Mid(2);
    numbers.BeforeFirst(L' ').ToLong(&code);
    numbers.AfterFirst(L' ').ToLong(&mods);
    key->keyCode = int32_t(code);
    key->ctrl = (mods & 1) != 0;
    key->shift = (mods & 2) != 0;
    key->alt = (mods & 4) != 0;
    wxQueueEvent(this, key);
    return;
  }
  if (message == L"menu") {
    auto* menu = new wxCommandEvent(gHtmlEditorMenuType, GetId());
    menu->SetEventObject(this);
    wxQueueEvent(this, menu);
    return;
  }
  if (message.StartsWith(L"macro ")) {
    long element = -1;
    message.Mid(6).ToLong(&element);
    auto* click = new wxCommandEvent(gHtmlMacroClickType, GetId());
    click->SetEventObject(this);
    click->SetInt(int(element));
    click->SetString(wxString());
    wxQueueEvent(this, click);
    return;
  }
  if (message == L"sel") {
    auto* update = new wxCommandEvent(gHtmlEditorUpdateType, GetId());
    update->SetEventObject(this);
    wxQueueEvent(this, update);
  }
}

void CTHtmlEditor::SetFocus()
{
  if (!view_) {
    wxPanel::SetFocus();
    return;
  }
  // wx focuses the widget around the engine's view, which takes the focus
  // away from the document: the engine's own widget is given the focus.
  using GrabFocus = void (*)(void*);
  static GrabFocus grab = reinterpret_cast<GrabFocus>(dlsym(RTLD_DEFAULT, "gtk_widget_grab_focus"));
  if (grab && view_->GetNativeBackend())
    grab(view_->GetNativeBackend());
  else
    view_->SetFocus();
  // The engine only types into the document once the document itself has
  // the focus, not merely its widget.
  CallAfter([this] { RunBridgeScript(wxString(L"vt.focus()")); });
}

void CTHtmlEditor::OnFocus(wxFocusEvent& event)
{
  SetFocus();
  event.Skip();
}

namespace {

// The toolkit runs a script by spinning the main loop until the answer
// comes; events handled meanwhile must not run scripts of their own, or the
// answers get mixed up.
int gScriptDepth = 0;

struct Deferred {
  wxWeakRef<wxEvtHandler> target;
  wxEvent* event;
};
std::vector<Deferred> gDeferred;

struct ScriptScope {
  ScriptScope() { ++gScriptDepth; }
  ~ScriptScope()
  {
    if (--gScriptDepth > 0 || gDeferred.empty())
      return;
    std::vector<Deferred> waiting;
    waiting.swap(gDeferred);
    for (Deferred& d : waiting) {
      if (d.target)
        wxQueueEvent(d.target.get(), d.event);
      else
        delete d.event;
    }
  }
};

}  // namespace

void CTHtmlEditor::DeferUntilScriptsEnd(wxEvtHandler* target, const wxEvent& event)
{
  gDeferred.push_back(Deferred{wxWeakRef<wxEvtHandler>(target), event.Clone()});
}

bool CTHtmlEditor::IsScriptRunning()
{
  return gScriptDepth > 0;
}

bool CTHtmlEditor::RunScriptOnce(const wxString& script, wxString& output)
{
  if (gScriptDepth > 0 || !view_)
    return false;
  ScriptScope scope;
  return view_->RunScript(script, &output);
}

bool CTHtmlEditor::RunBridgeScript(const wxString& script, std::string* result)
{
  if (result)
    result->clear();
  if (!view_ || !EnsureReady())
    return false;
  wxString output;
  if (!RunScriptOnce(script, output))
    return false;
  if (result)
    *result = FromWx(output);
  return true;
}

void CTHtmlEditor::SetHtml(const CTovVar& text)
{
  std::string html(text.TextView());
  RunBridgeScript(wxString(L"vt.load(") + ScriptString(ToWx(EscapeTovElements(html))) + L")");
}

CTovVar CTHtmlEditor::GetHtml()
{
  if (!view_ || !EnsureReady())
    return CTovVar("");
  wxString output;
  if (!RunScriptOnce(wxString(L"vt.getHtml()"), output))
    return CTovVar("");
  // Characters without a CP1252 form travel as references, so nothing the
  // user typed is lost on the way back.
  std::string bytes;
  bytes.reserve(output.length());
  for (wxString::const_iterator it = output.begin(); it != output.end(); ++it) {
    uint32_t v = (*it).GetValue();
    int b = v < 0x10000 ? UnicodeToCp1252(wchar_t(v)) : 0;
    if (v == 0)
      continue;
    if (b > 0)
      bytes += char(b);
    else
      bytes += "&#" + std::to_string(v) + ";";
  }
  std::string restored = RestoreTovElements(bytes);
  return CTovVar(restored.c_str());
}

void CTHtmlEditor::PasteHtml(const CTovVar& html)
{
  std::string text(html.TextView());
  RunBridgeScript(wxString(L"vt.paste(") + ScriptString(ToWx(EscapeTovElements(text))) + L")");
}

void CTHtmlEditor::SetEditMode(bool on)
{
  editMode_ = on;
  if (view_)
    view_->SetEditable(on);
}

namespace {

const char* CommandName(int32_t command)
{
  switch (command) {
    case HTML_CMD_FONT_NAME: return "fontName";
    case HTML_CMD_FONT_SIZE: return "fontSize";
    case HTML_CMD_JUSTIFY_FULL: return "justifyFull";
    case HTML_CMD_BOLD: return "bold";
    case HTML_CMD_JUSTIFY_CENTER: return "justifyCenter";
    case HTML_CMD_JUSTIFY_LEFT: return "justifyLeft";
    case HTML_CMD_JUSTIFY_RIGHT: return "justifyRight";
    case HTML_CMD_ITALIC: return "italic";
    case HTML_CMD_UNDERLINE: return "underline";
    default: return nullptr;
  }
}

}  // namespace

int32_t CTHtmlEditor::QueryCommand(int32_t command)
{
  const char* name = CommandName(command);
  std::string result;
  if (!name || !RunBridgeScript(wxString(L"vt.query('") + ToWx(name) + L"')", &result))
    return 0;
  return int32_t(std::strtol(result.c_str(), nullptr, 10));
}

bool CTHtmlEditor::Exec(const char* command, const wxString& valueScript)
{
  std::string result;
  wxString script = wxString(L"vt.exec('") + ToWx(command) + L"'";
  if (!valueScript.empty())
    script += L", " + valueScript;
  script += L")";
  return RunBridgeScript(script, &result) && result == "true";
}

int32_t CTHtmlEditor::GetAlignment()
{
  // One round trip for the four commands, in the order left, centre, right,
  // justified.
  std::string result;
  if (!RunBridgeScript(wxString(L"[vt.query('justifyLeft'), vt.query('justifyCenter'), "
                                L"vt.query('justifyRight'), vt.query('justifyFull')].join(',')"),
                       &result))
    return -1;
  int32_t flags[4] = {0, 0, 0, 0};
  const char* p = result.c_str();
  for (int k = 0; k < 4 && *p; ++k) {
    char* end = nullptr;
    flags[k] = int32_t(std::strtol(p, &end, 10));
    p = end && *end == ',' ? end + 1 : (end ? end : p);
  }
  if (!(flags[0] & HTML_CMD_ENABLED))
    return -1;
  for (int k = 0; k < 4; ++k)
    if (flags[k] & HTML_CMD_LATCHED)
      return k + 1;
  return 0;
}

void CTHtmlEditor::SetAlignment(int32_t alignment)
{
  switch (alignment) {
    case 1: Exec("justifyLeft"); break;
    case 2: Exec("justifyCenter"); break;
    case 3: Exec("justifyRight"); break;
    case 4: Exec("justifyFull"); break;
    default: break;
  }
}

void CTHtmlEditor::ToggleBold() { Exec("bold"); }
void CTHtmlEditor::ToggleItalic() { Exec("italic"); }
void CTHtmlEditor::ToggleUnderline() { Exec("underline"); }

CTovVar CTHtmlEditor::GetFontName()
{
  if (!view_)
    return CTovVar("");
  if (!(QueryCommand(HTML_CMD_FONT_NAME) & HTML_CMD_ENABLED))
    return CTovVar("DESABILITADO");
  std::string result;
  RunBridgeScript(wxString(L"vt.value('fontName')"), &result);
  // The engine reports a CSS family list: the first family, unquoted.
  std::string name = result.substr(0, result.find(','));
  while (!name.empty() && (name.front() == ' ' || name.front() == '"' || name.front() == '\''))
    name.erase(0, 1);
  while (!name.empty() && (name.back() == ' ' || name.back() == '"' || name.back() == '\''))
    name.pop_back();
  return CTovVar(name.c_str());
}

void CTHtmlEditor::SetFontName(const CTovVar& name)
{
  if (name.IsText())
    Exec("fontName", ScriptString(ToWx(name.GetText(), size_t(name.Length()))));
}

int32_t CTHtmlEditor::GetFontSize()
{
  if (!view_)
    return 0;
  if (!(QueryCommand(HTML_CMD_FONT_SIZE) & HTML_CMD_ENABLED))
    return -1;
  std::string result;
  RunBridgeScript(wxString(L"vt.value('fontSize')"), &result);
  return int32_t(std::strtol(result.c_str(), nullptr, 10));
}

void CTHtmlEditor::SetFontSize(int32_t size)
{
  Exec("fontSize", wxString::Format(L"'%d'", int(size)));
}

CTovVar CTHtmlEditor::GetMacroCode(int32_t element)
{
  std::string result;
  if (!RunBridgeScript(wxString::Format(L"vt.macro(%d) === null ? '\\u0001' : vt.macro(%d)", int(element),
                                        int(element)),
                       &result) ||
      result == "\x01")
    return CTovVar();
  return CTovVar(result.c_str());
}

bool CTHtmlEditor::SetMacroCode(int32_t element, const CTovVar& code)
{
  std::string result;
  std::string_view text = code.TextView();
  wxString script = wxString::Format(L"vt.setMacro(%d, ", int(element)) + ScriptString(ToWx(text.data(), text.size()));
  return RunBridgeScript(script + L")", &result) && result == "true";
}

void CTHtmlEditor::SetSwallowedKeys(const std::vector<std::pair<int32_t, bool>>& keys)
{
  std::string rules = "[";
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i)
      rules += ",";
    rules += "[" + std::to_string(keys[i].first) + "," + (keys[i].second ? "1" : "0") + "]";
  }
  rules += "]";
  swallowRules_ = rules;
  if (ready_)
    RunBridgeScript(wxString(L"vt.setRules(") + ToWx(swallowRules_) + L")");
}

CTovVar CTHtmlEditor::TextBeforeCaret()
{
  std::string result;
  RunBridgeScript(wxString(L"vt.beforeCaret()"), &result);
  return CTovVar(result.c_str());
}

void CTHtmlEditor::CollapseSelectionToEnd()
{
  RunBridgeScript(wxString(L"vt.collapseEnd()"));
}

bool CTHtmlEditor::SelectNext(const char* open, const char* close)
{
  std::string result;
  return RunBridgeScript(wxString(L"vt.selectNext(") + ScriptString(ToWx(open)) + L", " +
                             ScriptString(ToWx(close)) + L")",
                         &result) &&
         result == "true";
}

CTovVar CTHtmlEditor::GetSelectedText()
{
  std::string result;
  RunBridgeScript(wxString(L"vt.selectedText()"), &result);
  return CTovVar(result.c_str());
}

void CTHtmlEditor::MoveCaretToEnd()
{
  RunBridgeScript(wxString(L"vt.caretToEnd()"));
}

void CTHtmlEditor::ConvertParagraphsToDivs()
{
  RunBridgeScript(wxString(L"vt.paragraphsToDivs()"));
}

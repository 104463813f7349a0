#pragma once
// CTHtmlEditor: the surface on which the system's HTML documents are edited.
//
// It is a panel around a WebKit view switched into editing mode. The page is
// one fixed shell (styles, a content-security policy that lets no script of
// a document run) whose body receives the documents; a small script of our
// own, injected into every page, is the bridge: formatting goes through
// execCommand, insertion through DOM ranges (so comments, the field marks of
// the templates, survive), keys, clicks and the context menu come back as
// script messages. Navigation away from the shell is refused.
//
// The TOV elements of the templates (TOV:MACRO with literal code, TOV:PAGINA,
// TOV:FILL) would be lower-cased, re-parsed, moved out of tables and have
// their CR LF folded by the HTML parser, so they travel into the page as
// comments (which the parser keeps where they stand), become inert elements
// there and are written back, in upper case and byte for byte, when the
// document is read. Field marks in attribute values and in <textarea> or
// <title> come back as they were, not escaped.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <wx/event.h>
#include <wx/panel.h>

#include "base/tovvar.h"

class wxWebView;
class wxWebViewEvent;
class CTForm_Data;
class HtmlMark;
struct HtmlEditorTool;

// A TOV:MACRO element was clicked: posted to the editor (it travels up to the
// parents like a command event) with the editor's id; GetInt() is the number
// of the element in the document (for CTHtmlEditor::GetMacroCode).
extern const wxEventType gHtmlMacroClickType;
// A key went down or up in the document: a CTHtmlEditorKeyEvent, posted.
extern const wxEventType gHtmlEditorKeyType;
// The user asked for a context menu (right click): posted; the document shows
// none of its own.
extern const wxEventType gHtmlEditorMenuType;
// The selection changed: the tools that show its state may be updated.
extern const wxEventType gHtmlEditorUpdateType;

class CTHtmlEditorKeyEvent : public wxCommandEvent {
 public:
  CTHtmlEditorKeyEvent(wxEventType type = wxEVT_NULL, int id = 0) : wxCommandEvent(type, id) {}
  wxEvent* Clone() const override { return new CTHtmlEditorKeyEvent(*this); }

  int32_t keyCode = 0;  // the Windows key code (Tab 9, F2 113, "1" 49)
  bool keyUp = false;
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
};

// Status flags of CTHtmlEditor::QueryCommand.
enum HtmlCommandFlags : int32_t {
  HTML_CMD_SUPPORTED = 1,
  HTML_CMD_ENABLED = 2,
  HTML_CMD_LATCHED = 4,
};

// Command numbers of the formatting commands.
enum HtmlCommand : int32_t {
  HTML_CMD_FONT_NAME = 18,
  HTML_CMD_FONT_SIZE = 19,
  HTML_CMD_JUSTIFY_FULL = 50,
  HTML_CMD_BOLD = 52,
  HTML_CMD_JUSTIFY_CENTER = 57,
  HTML_CMD_JUSTIFY_LEFT = 59,
  HTML_CMD_JUSTIFY_RIGHT = 60,
  HTML_CMD_ITALIC = 56,
  HTML_CMD_UNDERLINE = 63,
};

class CTHtmlEditor : public wxPanel {
 public:
  CTHtmlEditor(wxWindow* parent, wxWindowID id, const char* html, const wxPoint& pos, const wxSize& size,
               long style, const char* name);
  ~CTHtmlEditor() override;

  // The keyboard goes to the document, never to the panel around it.
  void SetFocus() override;
  bool AcceptsFocus() const override { return false; }

  // Replaces the whole document by the text (CP1252 HTML).
  void SetHtml(const CTovVar& text);
  // The document's body as CP1252 HTML; the empty text when there is none.
  // Characters CP1252 cannot hold come back as numeric references.
  CTovVar GetHtml();
  // The same, telling whether the document could be read: false (and html
  // empty) when the view gave no answer or the bridge failed.
  bool ReadHtml(CTovVar& html);
  // Inserts HTML in place of the selection, comments included; the caret
  // ends after it. Nothing happens without a selection in the document.
  void PasteHtml(const CTovVar& html);
  // Editing mode on, or browse mode.
  void SetEditMode(bool on);
  bool GetEditMode() const { return editMode_; }

  // Flags of HtmlCommandFlags for one command of HtmlCommand; 0 for others.
  int32_t QueryCommand(int32_t command);
  // -1 when alignment is not possible here; 0 none; 1 left, 2 centre,
  // 3 right, 4 justified.
  int32_t GetAlignment();
  void SetAlignment(int32_t alignment);
  void ToggleBold();
  void ToggleItalic();
  void ToggleUnderline();
  // "DESABILITADO" when the font command is not possible here.
  CTovVar GetFontName();
  void SetFontName(const CTovVar& name);
  // -1 when not possible; else 1 to 7.
  int32_t GetFontSize();
  void SetFontSize(int32_t size);

  // Code of the macro element of that number (the click notification's
  // number); null when there is no such element.
  CTovVar GetMacroCode(int32_t element);
  bool SetMacroCode(int32_t element, const CTovVar& code);

  // The keys the document must not act on itself: (key code, only with Ctrl).
  void SetSwallowedKeys(const std::vector<std::pair<int32_t, bool>>& keys);

  // Selection helpers of the editor window's commands.
  // The run of digits, ".", "," and "/" right before the caret ("" for none).
  CTovVar TextBeforeCaret();
  // Puts the caret at the end of the selection.
  void CollapseSelectionToEnd();
  // Selects from the next `open` after the selection's start through the
  // first `close` after it (to the end of the document when there is none);
  // false when there is no `open`.
  bool SelectNext(const char* open, const char* close);
  // The selected text (plain, CP1252).
  CTovVar GetSelectedText();
  // Puts the caret at the end of the document.
  void MoveCaretToEnd();
  // Removes every paragraph, keeping its content and alignment in a DIV.
  void ConvertParagraphsToDivs();

  // Runs a script of the bridge and returns its result as CP1252 (strings
  // unquoted); false when the view refused. Meant for the editor window and
  // tests.
  bool RunBridgeScript(const wxString& script, std::string* result = nullptr);
  wxWebView* GetWebView() const { return view_; }
  // A script of some editor is waiting for its answer: handlers of posted
  // notifications wait until it has it (see RunScriptOnce).
  static bool IsScriptRunning();
  // Queues the event to the target once no script waits any more.
  static void DeferUntilScriptsEnd(wxEvtHandler* target, const wxEvent& event);

  // The modal editor window (see htmleditwindow.h) for an HTML edit control.
  static CTovVar EditModal(wxWindow* owner, const CTovVar& html, CTForm_Data* values, HtmlMark* mark,
                           const CTovVar& printValue, const CTovVar& documentClass, const CTovVar& printName,
                           bool readOnly, int32_t printer, const HtmlEditorTool* extraTools);

 private:
  bool EnsureReady();
  // One script at a time: false when another is still waiting.
  bool RunScriptOnce(const wxString& script, wxString& output);
  bool Exec(const char* command, const wxString& valueScript = wxString());
  void OnNavigating(wxWebViewEvent& event);
  void OnNewWindow(wxWebViewEvent& event);
  void OnLoaded(wxWebViewEvent& event);
  void OnScriptMessage(wxWebViewEvent& event);
  void OnFocus(wxFocusEvent& event);
  void OnSize(wxSizeEvent& event);

  wxWebView* view_ = nullptr;
  bool ready_ = false;
  bool pageLoaded_ = false;
  bool editMode_ = true;
  std::string swallowRules_ = "[]";
};

// Conversions between template HTML and what the editor's page holds (CP1252
// texts both ways).
std::string EscapeTovElements(const std::string& html);
std::string RestoreTovElements(const std::string& html);
// A text as a JavaScript string literal.
wxString ScriptString(const wxString& text);

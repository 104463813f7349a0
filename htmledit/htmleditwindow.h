#pragma once
// The modal HTML editor window "Editor HTML": one editing surface with the
// formatting tools, the key short cuts, insertion of fields, records and
// macros, and printing of the document through the report forms.
//
// The window keeps its state in process-wide variables that its handlers
// read; it saves them when it opens and restores them when it closes, so a
// window opened from inside another leaves the outer one intact.

#include <cstdint>

#include "base/tovvar.h"
#include "screens/tovjan.h"

class CTForm_Data;
class CTHtmlEditor;
class CTovPeg;
class HtmlMark;
class wxBitmap;
class wxChoice;
class wxWindow;

// An extra tool of the window's toolbar; arrays end with a null bitmap.
struct HtmlEditorTool {
  const wxBitmap* bitmap;
  const char* caption;
  int32_t id;
  CTovJanCallback callback;
};

// Tool ids of the window.
enum HtmlEditorToolId : int32_t {
  HTML_TOOL_CONFIRM = 2432,
  HTML_TOOL_FONT_NAME = 4099,
  HTML_TOOL_FONT_SIZE = 4100,
  HTML_TOOL_BOLD = 4608,
  HTML_TOOL_ITALIC = 4609,
  HTML_TOOL_UNDERLINE = 4610,
  HTML_TOOL_ALIGN_LEFT = 4611,
  HTML_TOOL_ALIGN_CENTER = 4612,
  HTML_TOOL_ALIGN_RIGHT = 4613,
  HTML_TOOL_ALIGN_JUSTIFY = 4614,
  HTML_TOOL_MACRO = 4615,
  HTML_TOOL_HTML = 4616,
  HTML_TOOL_AUTO_TEXT = 4617,
  HTML_TOOL_SPACING = 4618,
  HTML_TOOL_MARKS = 4619,
  HTML_TOOL_AS_TEXT = 4620,
  HTML_TOOL_PRINT = 4864,
};

struct HtmlEditorState {
  CTovVar html;          // given; the current HTML after "Confirmar"
  CTovVar loadedHtml;    // the document as the surface first gave it back; null when unreadable
  CTForm_Data* values = nullptr;
  HtmlMark* mark = nullptr;
  CTovVar printValue;
  CTovVar documentClass;
  CTovVar printName;
  int32_t printer = -1;
  wxWindow* owner = nullptr;
  int32_t pageCounter = 1;
  CTovPeg* screen = nullptr;
  void* speller = nullptr;
  wxChoice* fontName = nullptr;
  wxChoice* fontSize = nullptr;
  bool readOnly = false;
};

// The state of the open window (an empty state when none is open).
HtmlEditorState& GetHtmlEditorState();
// The editing surface of the open window; null when none is open.
extern CTHtmlEditor* gHtmlEditorCurrent;
// Gives the keyboard back to that surface, after a tool or a dialog had it.
void FocusEditor();
// The open window's frame, the parent of its dialogs; null when none is open.
wxWindow* HtmlEditorFrame();

// The auto-text switch: off unless a host turns it on; it decides the
// "Auto texto" tool and the F2 to F4 keys.
extern int32_t gAutoTextEnabled;

// What the spell checker and the auto texts plug into the window. Unset
// entries do nothing: no word is marked, no auto text is offered.
struct HtmlEditorExtensions {
  // Makes the document speller of a window that opens; returns the outer
  // window's speller, handed back to closeSpeller when the window closes.
  void* (*openSpeller)() = nullptr;
  void (*closeSpeller)(void* outer) = nullptr;
  void (*markMisspelledWords)(CTHtmlEditor* editor, bool wholeDocument) = nullptr;
  void (*pickAutoText)() = nullptr;
  void (*expandAutoText)() = nullptr;
  void (*newAutoTextFromSelection)() = nullptr;
};
HtmlEditorExtensions& GetHtmlEditorExtensions();

// Before and after printing the document, raised on the owner control and
// travelling up its parents. The first is a wxNotifyEvent with the current
// HTML as its string: a handler that vetoes it stops the printing. The
// second is a command event whose GetInt() is the pages printed plus one.
extern const wxEventType gHtmlBeforePrintType;
extern const wxEventType gHtmlAfterPrintType;

// Runs the window; the confirmed HTML as a text, or the integer 0 when the
// window was left without "Confirmar".
CTovVar HtmlEditorWindow(wxWindow* owner, const CTovVar& html, CTForm_Data* values, HtmlMark* mark,
                         const CTovVar& printValue, const CTovVar& documentClass, const CTovVar& printName,
                         bool readOnly, int32_t printer, const HtmlEditorTool* extraTools);

// The commands of the window, on its state (they do nothing without one).
void ConfirmEditor();
void InsertTabSpaces();
void InsertHtml();
void EditAsText();
void InsertMacro();
// The macro element of that number (the click notification's number).
void EditMacroElement(int32_t element);
void ConvertDoubleSpacing();
void InsertFieldOrRecord();
void WriteValueInWords();
void SelectNextPlaceholder(const char* open, const char* close);
void PrintDocument();
void UpdateEditorTools();

// macroeditor.h first: it must be read before any other wx header.
#include "macro/macroeditor.h"

#include "htmledit/htmleditwindow.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include <wx/choice.h>
#include <wx/fontenum.h>
#include <wx/toolbar.h>
#include <wx/weakref.h>

#include "base/bitmaps.h"
#include "base/dates.h"
#include "base/messages.h"
#include "base/numwords.h"
#include "htmledit/htmleditor.h"
#include "htmledit/textfill.h"
#include "macro/htmlmark.h"
#include "platform/textconv.h"
#include "reports/form.h"
#include "reports/printjob.h"
#include "reports/recordprint.h"
#include "screens/choice.h"
#include "screens/formdata.h"
#include "screens/peg.h"
#include "screens/valueedit.h"

CTHtmlEditor* gHtmlEditorCurrent = nullptr;
int32_t gAutoTextEnabled = 0;

const wxEventType gHtmlBeforePrintType = wxNewEventType();
const wxEventType gHtmlAfterPrintType = wxNewEventType();

namespace {

// Window style shared by the editor frame and by each of the three dialogs it opens (HTML
// insertion, text mode, field or record choice).
constexpr long kEditorFrameStyle = 0x2041180A;

// The open window's state, read by the handlers below; HtmlEditorWindow swaps it out on entry and
// puts the outer window's copy back on exit.
HtmlEditorState gState;

// Each value indexes gToolBitmaps and names the same position in kNames, so the order must be kept
// in step with that table.
enum ToolBitmap {
  BMP_OK, BMP_PRINT, BMP_BOLD, BMP_ITALIC, BMP_UNDERLINE, BMP_LEFT, BMP_CENTER, BMP_RIGHT, BMP_JUSTIFY,
  BMP_MACRO, BMP_HTML, BMP_SPACING, BMP_MARKS, BMP_AUTO_TEXT, BMP_COUNT
};

wxBitmap gToolBitmaps[BMP_COUNT];

void LoadToolBitmaps()
{
  // Bitmaps are loaded once per process and shared by every window opened afterwards, nested ones
  // included.
  static bool loaded = false;
  if (loaded)
    return;
  static const char* const kNames[BMP_COUNT] = {
      "botaook1", "botaoimprimir1", "botaofnegrito", "botaofitalico", "botaofsublinhado",
      "botaoaesquerda", "botaoacentralizado", "botaoadireita", "botaoajustificado", "botaonmacro",
      "botaonhtml", "botaorespaco", "botaomarks", "botaoautotexto"};
  for (int i = 0; i < BMP_COUNT; ++i)
    LoadResourceBitmap(gToolBitmaps[i], kNames[i]);
  loaded = true;
}

// A tool needs a bitmap on GTK; a missing resource becomes an empty one.
const wxBitmap& ToolBitmap(int index)
{
  // The blank is made on first need at 20 by 20, the size AddToolbar gives the toolbar.
  static wxBitmap blank;
  if (gToolBitmaps[index].IsOk())
    return gToolBitmaps[index];
  if (!blank.IsOk())
    blank = wxBitmap(20, 20);
  return blank;
}

void MarkWords(bool wholeDocument)
{
  // With no spell-check extension plugged in, or no open surface, this does nothing.
  HtmlEditorExtensions& ext = GetHtmlEditorExtensions();
  if (ext.markMisspelledWords && gHtmlEditorCurrent)
    ext.markMisspelledWords(gHtmlEditorCurrent, wholeDocument);
}

bool NamedValueIs(const char* name, const char* text)
{
  // Without form data no name can match. A missing name reads back as the "" default, and a
  // non-text value never matches, so only a text equal to the given one counts.
  if (!gState.values)
    return false;
  CTovVar value = gState.values->GetValue(CTovVar(name), CTovVar(""));
  return value.IsText() && std::string(value.GetText()) == text;
}

// ---- handlers ------------------------------------------------------------------

// A notification or a tool that arrives while a script waits for its
// answer is taken again later, in its turn.
bool PostponedWhileScriptRuns(wxEvent* event)
{
  // Returns true when the event has been queued for later; each caller then does nothing now.
  if (!CTHtmlEditor::IsScriptRunning() || !gHtmlEditorCurrent)
    return false;
  CTHtmlEditor::DeferUntilScriptsEnd(gHtmlEditorCurrent, *event);
  return true;
}

void OnConfirm(CTovJan*, wxEvent* event)
{
  if (!PostponedWhileScriptRuns(event))
    ConfirmEditor();
}
void OnPrint(CTovJan*, wxEvent* event)
{
  if (!PostponedWhileScriptRuns(event))
    PrintDocument();
}
// A formatting tool acts on the document, which keeps the keyboard.
template <class Action>
void FormatDocument(wxEvent* event, Action action)
{
  if (PostponedWhileScriptRuns(event))
    return;
  // The surface is checked again because the postponement test passes when no surface is open.
  if (gHtmlEditorCurrent)
    action(*gHtmlEditorCurrent);
  FocusEditor();
}

void OnBold(CTovJan*, wxEvent* event)
{
  FormatDocument(event, [](CTHtmlEditor& editor) { editor.ToggleBold(); });
}
void OnItalic(CTovJan*, wxEvent* event)
{
  FormatDocument(event, [](CTHtmlEditor& editor) { editor.ToggleItalic(); });
}
void OnUnderline(CTovJan*, wxEvent* event)
{
  FormatDocument(event, [](CTHtmlEditor& editor) { editor.ToggleUnderline(); });
}
void OnAlign(CTovJan*, wxEvent* event)
{
  // The alignment tools are numbered after bold: ALIGN_LEFT 4611 - 4608 - 2 gives 1, and
  // ALIGN_JUSTIFY 4614 gives 4, the same 1 to 4 that the number keys pass to SetAlignment.
  int32_t alignment = event->GetId() - HTML_TOOL_BOLD - 2;
  FormatDocument(event, [alignment](CTHtmlEditor& editor) { editor.SetAlignment(alignment); });
}
void OnMacroTool(CTovJan*, wxEvent* event)
{
  if (!PostponedWhileScriptRuns(event))
    InsertMacro();
}
void OnHtmlTool(CTovJan*, wxEvent* event)
{
  if (!PostponedWhileScriptRuns(event))
    InsertHtml();
}
void OnSpacingTool(CTovJan*, wxEvent* event)
{
  if (!PostponedWhileScriptRuns(event))
    ConvertDoubleSpacing();
}
void OnMarksTool(CTovJan*, wxEvent* event)
{
  if (!PostponedWhileScriptRuns(event))
    InsertFieldOrRecord();
}
void OnAsTextTool(CTovJan*, wxEvent* event)
{
  if (!PostponedWhileScriptRuns(event))
    EditAsText();
}
void OnAutoTextTool(CTovJan*, wxEvent* event)
{
  if (PostponedWhileScriptRuns(event))
    return;
  if (GetHtmlEditorExtensions().pickAutoText)
    GetHtmlEditorExtensions().pickAutoText();
  FocusEditor();
}

void OnFontName(CTovJan*, wxEvent* event)
{
  // The cast holds because this handler is bound only to wxEVT_CHOICE. The lambda keeps a pointer
  // to the event, which stays valid because FormatDocument calls it before returning.
  auto* command = static_cast<wxCommandEvent*>(event);
  FormatDocument(event, [command](CTHtmlEditor& editor) {
    editor.SetFontName(CTovVar(FromWx(command->GetString()).c_str()));
  });
}

void OnFontSize(CTovJan*, wxEvent* event)
{
  auto* command = static_cast<wxCommandEvent*>(event);
  // The size list holds "1" to "7" in that order, so selection 0 maps to size 1 and selection 6 to
  // size 7.
  FormatDocument(event, [command](CTHtmlEditor& editor) { editor.SetFontSize(command->GetSelection() + 1); });
}

// The surface raises this notification when its selection or formatting changes, and the toolbar
// is brought up to date from it.
void OnUpdateTools(CTovJan*, wxEvent* event)
{
  if (!PostponedWhileScriptRuns(event))
    UpdateEditorTools();
}

void OnMacroClick(CTovJan*, wxEvent* event)
{
  if (!PostponedWhileScriptRuns(event))
    EditMacroElement(static_cast<wxCommandEvent*>(event)->GetInt());
}

void OnContextMenu(CTovJan*, wxEvent*)
{
  // The document shows no menu of its own; nothing else to do.
}

// Keys: actions on key up only; which keys the document must not see itself
// is told to the surface in advance (SwallowedKeys).
void HtmlEditorKeys(CTovJan*, wxEvent* event)
{
  auto* key = static_cast<CTHtmlEditorKeyEvent*>(event);
  // Only key releases act. A key that arrives during a script is deferred before any action runs.
  if (!key->keyUp || !gHtmlEditorCurrent || PostponedWhileScriptRuns(event))
    return;
  HtmlEditorExtensions& ext = GetHtmlEditorExtensions();
  switch (key->keyCode) {
    case 9:
      // Tab is swallowed, so the surface never inserts its own tab; eight non-breaking spaces are
      // pasted instead.
      InsertTabSpaces();
      break;
    case 32:
    // These keys are not swallowed: the surface handles them itself, and only the words near the
    // caret are checked again afterwards.
    case 37:
    case 39:
      MarkWords(false);
      break;
    case 45:
      if (key->shift)
        MarkWords(true);
      break;
    case 49:
    case 50:
    case 51:
    case 52:
      // For codes 49 to 52, keyCode - 48 gives the alignment 1 to 4; for example 51 - 48 = 3,
      // which is right alignment in the tool order.
      if (key->ctrl)
        gHtmlEditorCurrent->SetAlignment(key->keyCode - 48);
      break;
    case 78:
      if (key->ctrl)
        gHtmlEditorCurrent->ToggleBold();
      break;
    case 83:
      if (key->ctrl)
        gHtmlEditorCurrent->ToggleUnderline();
      break;
    case 86:
      // Code 86 is not in SwallowedKeys, so the surface performs its own action first and the
      // whole document is then checked again.
      if (key->ctrl)
        MarkWords(true);
      break;
    case 113:
      // These three codes act only while auto text is on, which the header ties to the F2 to F4
      // keys; with an extension entry unset, only the spell check runs.
      if (gAutoTextEnabled) {
        if (ext.pickAutoText)
          ext.pickAutoText();
        MarkWords(true);
      }
      break;
    case 114:
      if (gAutoTextEnabled) {
        if (ext.expandAutoText)
          ext.expandAutoText();
        MarkWords(true);
      }
      break;
    case 115:
      if (gAutoTextEnabled) {
        if (ext.newAutoTextFromSelection)
          ext.newAutoTextFromSelection();
        MarkWords(true);
      }
      break;
    case 116:
      WriteValueInWords();
      MarkWords(true);
      break;
    case 119:
      SelectNextPlaceholder("{", "}");
      break;
    default:
      break;
  }
}

std::vector<std::pair<int32_t, bool>> SwallowedKeys()
{
  // The bool in each pair matches the ctrl test that HtmlEditorKeys applies to that code. It is
  // true for 49 to 52, 78 and 83, which act only with ctrl. Codes 117 to 123 are withheld from the
  // surface here but trigger no action in HtmlEditorKeys.
  std::vector<std::pair<int32_t, bool>> keys = {{9, false},  {49, true},  {50, true},  {51, true},
                                                {52, true},  {78, true},  {83, true},  {114, false},
                                                {115, false}, {116, false}, {117, false}, {118, false},
                                                {119, false}, {120, false}, {121, false}, {122, false},
                                                {123, false}};
  // The first auto-text key reaches the surface unless auto text is on, unlike 114 and 115, which
  // are always withheld.
  if (gAutoTextEnabled)
    keys.push_back({113, false});
  return keys;
}

void OnEditorClose(CTovJan* screen, wxEvent* event)
{
  auto* close = static_cast<wxCloseEvent*>(event);
  // A close asked while the document waits for a script (the Esc key or the
  // window's button during a long read) could not read the document now,
  // and its question would run inside the wait: it is taken again once the
  // script has its answer, when a "Confirmar" under way may have ended the
  // window already.
  if (close->CanVeto() && CTHtmlEditor::IsScriptRunning()) {
    // The close is sent to the frame again once the script has its answer, and this attempt is
    // vetoed.
    CTHtmlEditor::DeferUntilScriptsEnd(screen->GetFrame(), *close);
    close->Veto();
    return;
  }
  // The closing flag goes up before the question is asked and comes down again if the user keeps
  // the window.
  screen->SetClosing(true);
  if (close->CanVeto() && gHtmlEditorCurrent) {
    // A document that cannot be read back may hold changes: the user is asked.
    CTovVar now;
    // The user is asked whenever the first read-back failed, the current read fails, or the text
    // differs from the first read-back. Only a readable, unchanged document closes without a
    // question.
    if (!gState.loadedHtml.IsText() || !gHtmlEditorCurrent->ReadHtml(now) || !(now == gState.loadedHtml)) {
      if (ShowMessage("Deseja perder as alterações ?", MSG_YES_NO, screen->GetFrame()) != ANSWER_YES) {
        close->Veto();
        screen->SetClosing(false);
        return;
      }
    }
  }
  // Skipping lets the default close handling go on, which ends the modal run without "Confirmar".
  close->Skip();
}

void AddToolbar(CTovPeg* screen, const HtmlEditorTool* extraTools)
{
  wxToolBar* toolbar = screen->GetToolBar();
  toolbar->SetToolBitmapSize(wxSize(20, 20));
  screen->AddTool(ToolBitmap(BMP_OK), "Confirmar", HTML_TOOL_CONFIRM, OnConfirm, false);
  // The print tool appears only when the print value is neither null nor an empty text.
  if (!(gState.printValue.IsText() && gState.printValue.Length() == 0) && !gState.printValue.IsNull()) {
    toolbar->AddSeparator();
    screen->AddTool(ToolBitmap(BMP_PRINT), "Imprimir", HTML_TOOL_PRINT, OnPrint, false);
  }
  // Extra tools are added in array order until the entry whose bitmap is null.
  if (extraTools && extraTools->bitmap) {
    toolbar->AddSeparator();
    for (const HtmlEditorTool* tool = extraTools; tool->bitmap; ++tool)
      screen->AddTool(*tool->bitmap, tool->caption, tool->id, tool->callback, false);
  }
  // A read-only window stops here. It gets no font controls and no formatting tools, and it also
  // gets none of the event bindings below, so keys, tool refresh and macro clicks do nothing.
  if (gState.readOnly)
    return;
  toolbar->AddSeparator();
  // The choices belong to the toolbar. Their pointers live in gState so that FillFontChoices and
  // UpdateEditorTools can reach them; both stay null in a read-only window.
  gState.fontName = new wxChoice(toolbar, HTML_TOOL_FONT_NAME, wxDefaultPosition, wxSize(200, -1), 0, nullptr,
                                 wxCB_SORT);
  gState.fontSize = new wxChoice(toolbar, HTML_TOOL_FONT_SIZE, wxDefaultPosition, wxSize(50, -1), 0, nullptr,
                                 wxCB_SORT);
  toolbar->AddControl(gState.fontName);
  toolbar->AddControl(gState.fontSize);
  toolbar->AddSeparator();
  screen->AddTool(ToolBitmap(BMP_BOLD), "Negrito", HTML_TOOL_BOLD, OnBold, true);
  screen->AddTool(ToolBitmap(BMP_ITALIC), "Italico", HTML_TOOL_ITALIC, OnItalic, true);
  screen->AddTool(ToolBitmap(BMP_UNDERLINE), "Sublinhado", HTML_TOOL_UNDERLINE, OnUnderline, true);
  toolbar->AddSeparator();
  screen->AddTool(ToolBitmap(BMP_LEFT), "Alinhamento à esquerda", HTML_TOOL_ALIGN_LEFT, OnAlign, true);
  screen->AddTool(ToolBitmap(BMP_CENTER), "Alinhamento centralizado", HTML_TOOL_ALIGN_CENTER, OnAlign, true);
  screen->AddTool(ToolBitmap(BMP_RIGHT), "Alinhamento à direita", HTML_TOOL_ALIGN_RIGHT, OnAlign, true);
  screen->AddTool(ToolBitmap(BMP_JUSTIFY), "Alinhamento justificado", HTML_TOOL_ALIGN_JUSTIFY, OnAlign, true);
  toolbar->AddSeparator();
  screen->AddTool(ToolBitmap(BMP_MACRO), "Inserir macro", HTML_TOOL_MACRO, OnMacroTool, false);
  screen->AddTool(ToolBitmap(BMP_HTML), "Inserir HTML", HTML_TOOL_HTML, OnHtmlTool, false);
  screen->AddTool(ToolBitmap(BMP_SPACING), "Converter espaçamento duplo em simples", HTML_TOOL_SPACING,
                  OnSpacingTool, false);
  if (gState.mark && gState.mark->GetCount() > 0)
    screen->AddTool(ToolBitmap(BMP_MARKS), "Campos e Registros", HTML_TOOL_MARKS, OnMarksTool, false);
  if (gAutoTextEnabled)
    screen->AddTool(ToolBitmap(BMP_AUTO_TEXT), "Auto texto", HTML_TOOL_AUTO_TEXT, OnAutoTextTool, false);
  screen->AddTool(ToolBitmap(BMP_JUSTIFY), "Editar como texto", HTML_TOOL_AS_TEXT, OnAsTextTool, false);

  screen->Bind(gHtmlEditorKeyType, HtmlEditorKeys);
  screen->Bind(gHtmlEditorMenuType, OnContextMenu);
  screen->Bind(gHtmlEditorUpdateType, OnUpdateTools);
  screen->Bind(wxEVT_CHOICE, OnFontName, HTML_TOOL_FONT_NAME);
  screen->Bind(wxEVT_CHOICE, OnFontSize, HTML_TOOL_FONT_SIZE);
  screen->Bind(gHtmlMacroClickType, OnMacroClick);
}

void FillFontChoices()
{
  if (!gState.fontSize || !gState.fontName)
    return;
  for (int i = 1; i <= 7; ++i)
    gState.fontSize->Append(wxString::Format(L"%d", i));
  // Lists faces in all pitches, not only fixed-width ones. Sorting brings equal names together so
  // the loop below can drop the repeats.
  wxArrayString faces = wxFontEnumerator::GetFacenames(wxFONTENCODING_SYSTEM, false);
  faces.Sort();
  wxString previous(L"xxxx");
  for (const wxString& face : faces) {
    if (face == previous)
      continue;
    gState.fontName->Append(face);
    previous = face;
  }
}

// The choice of fields and records: every child of the mark, depth first.
void AddMarkItems(HtmlMark* mark, CTChoice* choice, CTovVar& values)
{
  // Each entry adds one line to the choice and one item to values, in the same order. This keeps
  // the choice's index and the value list aligned, with each mark's children following it
  // directly.
  for (int32_t i = 0; i < mark->GetCount(); ++i) {
    HtmlMark* child = mark->GetMark(i);
    CTovVar name = child->GetName();
    choice->Append(ToWx(name.IsText() ? name.GetText() : ""));
    int32_t at = values.AddItem();
    // Each value is a two-item list holding the name and the type name, the pair that
    // InsertFieldOrRecord reads back as the chosen value.
    CTovVar item(ListDim{2, 1});
    item.Item(1) = name;
    item.Item(2) = child->GetTypeName();
    values.Item(at) = item;
    AddMarkItems(child, choice, values);
  }
}

bool PrintPageCallback(CTovPrinter*, CTF_Form* form, int32_t, PrintJobState* state, wxDC* dc, CTovVar);

}  // namespace

HtmlEditorState& GetHtmlEditorState()
{
  return gState;
}

void FocusEditor()
{
  if (gHtmlEditorCurrent)
    gHtmlEditorCurrent->SetFocus();
}

wxWindow* HtmlEditorFrame()
{
  return gState.screen ? static_cast<wxWindow*>(gState.screen->GetFrame()) : nullptr;
}

HtmlEditorExtensions& GetHtmlEditorExtensions()
{
  static HtmlEditorExtensions extensions;
  return extensions;
}

CTovVar CTHtmlEditor::EditModal(wxWindow* owner, const CTovVar& html, CTForm_Data* values, HtmlMark* mark,
                                const CTovVar& printValue, const CTovVar& documentClass, const CTovVar& printName,
                                bool readOnly, int32_t printer, const HtmlEditorTool* extraTools)
{
  return HtmlEditorWindow(owner, html, values, mark, printValue, documentClass, printName, readOnly, printer,
                          extraTools);
}

CTovVar HtmlEditorWindow(wxWindow* owner, const CTovVar& html, CTForm_Data* values, HtmlMark* mark,
                         const CTovVar& printValue, const CTovVar& documentClass, const CTovVar& printName,
                         bool readOnly, int32_t printer, const HtmlEditorTool* extraTools)
{
  // The surface pointer lives outside gState, so it is saved on its own. Both are restored before
  // returning, so a nested window leaves the outer one able to keep working.
  HtmlEditorState outer = gState;
  CTHtmlEditor* outerEditor = gHtmlEditorCurrent;
  HtmlEditorExtensions& ext = GetHtmlEditorExtensions();

  gState = HtmlEditorState();
  // The speller is opened before the state is filled, and its return value is kept to be handed to
  // closeSpeller on exit.
  gState.speller = ext.openSpeller ? ext.openSpeller() : nullptr;
  gState.html = html;
  gState.values = values;
  gState.mark = mark;
  gState.printValue = printValue;
  gState.documentClass = documentClass;
  gState.printName = printName;
  gState.printer = printer;
  gState.owner = owner;
  gState.readOnly = readOnly;
  // The new-page flag starts at "N", so a macro sees that value until something sets "S".
  if (values)
    values->SetValue(CTovVar("Relatorio_Nova_Pagina"), CTovVar("N"));
  LoadToolBitmaps();

  auto* screen = new CTovPeg(owner, "Editor HTML", readOnly, nullptr, kEditorFrameStyle);
  gState.screen = screen;
  auto* editor = new CTHtmlEditor(screen->GetPanel(), wxID_ANY, "", wxDefaultPosition, wxSize(750, 480),
                                  wxWANTS_CHARS, "text");
  screen->PlaceControl(editor, PLACE_RIGHT, -1, STRETCH_NONE);
  gHtmlEditorCurrent = editor;
  editor->SetEditMode(!readOnly);
  // Keys are withheld from the surface only while it can be edited.
  if (!readOnly)
    editor->SetSwallowedKeys(SwallowedKeys());
  AddToolbar(screen, extraTools);
  screen->Bind(wxEVT_CLOSE_WINDOW, OnEditorClose);
  // Realize comes after every tool and control has been added. The font choices exist only from
  // AddToolbar on, so FillFontChoices runs after it.
  screen->GetToolBar()->Realize();
  FillFontChoices();

  // The given text may belong to the owner (an edit control's value), which
  // can go while the view sets itself up: the state's copy is loaded.
  editor->SetHtml(gState.html.IsText() ? gState.html : CTovVar(""));
  // An unreadable first read-back leaves loadedHtml null, which makes OnEditorClose always ask
  // before discarding.
  if (!editor->ReadHtml(gState.loadedHtml))
    gState.loadedHtml = CTovVar();
  screen->EndSection();
  int32_t result = screen->ShowModal(true, editor);
  // The frame goes at the next idle time; nothing of it is used from here.
  CTovVar answer = result ? gState.html : CTovVar(0);

  if (ext.closeSpeller)
    ext.closeSpeller(gState.speller);
  // The speller handed back is the one kept at opening, before the outer state is restored over
  // this window's state.
  gState = outer;
  gHtmlEditorCurrent = outerEditor;
  return answer;
}

void ConfirmEditor()
{
  if (!gState.screen || !gHtmlEditorCurrent)
    return;
  // A text that could not be read is never stored in place of the template:
  // the window stays open and says so.
  CTovVar html;
  // If the read fails, neither gState.html nor the screen changes, so the confirmation can be
  // tried again.
  if (!gHtmlEditorCurrent->ReadHtml(html)) {
    ShowMessage(CTovVar("Não foi possível ler o texto do editor. O modelo não foi alterado."), MSG_OK_CENTRE,
                gState.screen->GetFrame());
    return;
  }
  // gState.html is what HtmlEditorWindow returns when the modal run reports a nonzero result.
  gState.html = html;
  gState.screen->Confirm();
}

void UpdateEditorTools()
{
  CTHtmlEditor* editor = gHtmlEditorCurrent;
  if (!editor || !gState.screen || gState.readOnly)
    return;
  wxToolBar* toolbar = gState.screen->GetToolBar();
  static const int32_t kCommands[3] = {HTML_CMD_BOLD, HTML_CMD_ITALIC, HTML_CMD_UNDERLINE};
  for (int i = 0; i < 3; ++i) {
    // The tool ids for bold, italic and underline follow the same order as kCommands (4608 to
    // 4610). A tool shows pressed only when its command is both enabled and latched.
    int32_t flags = editor->QueryCommand(kCommands[i]);
    toolbar->EnableTool(HTML_TOOL_BOLD + i, (flags & HTML_CMD_ENABLED) != 0);
    toolbar->ToggleTool(HTML_TOOL_BOLD + i, (flags & HTML_CMD_ENABLED) && (flags & HTML_CMD_LATCHED));
  }
  // Every alignment tool is released first, so that at most one stays pressed.
  for (int id = HTML_TOOL_ALIGN_LEFT; id <= HTML_TOOL_ALIGN_JUSTIFY; ++id)
    toolbar->ToggleTool(id, false);
  int32_t alignment = editor->GetAlignment();
  for (int id = HTML_TOOL_ALIGN_LEFT; id <= HTML_TOOL_ALIGN_JUSTIFY; ++id)
    toolbar->EnableTool(id, alignment != -1);
  // Alignment 1 to 4 maps onto the tool ids after underline: 4610 + 1 gives ALIGN_LEFT and 4610 +
  // 4 gives ALIGN_JUSTIFY. The value -1 disables all four tools.
  if (alignment >= 1 && alignment <= 4)
    toolbar->ToggleTool(HTML_TOOL_UNDERLINE + alignment, true);
  if (gState.fontSize) {
    int32_t size = editor->GetFontSize();
    gState.fontSize->Enable(size != -1);
    // A size of -1 disables the choice. Sizes 1 to 7 select entries 0 to 6, and any other value
    // leaves the selection as it was.
    if (size >= 1 && size <= 7)
      gState.fontSize->SetSelection(size - 1);
  }
  if (gState.fontName) {
    CTovVar name = editor->GetFontName();
    std::string text = name.IsText() ? name.GetText() : "";
    // The surface reports "DESABILITADO" when no single font applies. A name missing from the list
    // gives wxNOT_FOUND to SetSelection.
    gState.fontName->Enable(text != "DESABILITADO");
    if (text != "DESABILITADO")
      gState.fontName->SetSelection(gState.fontName->FindString(ToWx(text), true));
  }
}

void InsertTabSpaces()
{
  if (gHtmlEditorCurrent)
    gHtmlEditorCurrent->PasteHtml(CTovVar("&nbsp&nbsp&nbsp&nbsp&nbsp&nbsp&nbsp&nbsp"));
}

void InsertHtml()
{
  if (!gHtmlEditorCurrent)
    return;
  CTovVar text("");
  auto* screen = new CTovPeg(HtmlEditorFrame(), "Incluir texto HTML", false, nullptr, kEditorFrameStyle);
  screen->AddPage("Macro");
  auto* edit = new CTEdi(screen->GetPanel(), wxID_ANY, 550, 0x8000, 0, "", nullptr, nullptr, nullptr, nullptr,
                         nullptr, 250);
  screen->AddVariableField("HTML", edit, &text, PEG_EDITABLE, 90, PLACE_RIGHT, STRETCH_HORIZONTAL);
  // A result of 1 means the dialog was confirmed. Only then is the typed text pasted at the caret.
  if (screen->Run(true, 0, false) == 1)
    gHtmlEditorCurrent->PasteHtml(text);
  FocusEditor();
}

void EditAsText()
{
  if (!gHtmlEditorCurrent)
    return;
  CTovVar text = gHtmlEditorCurrent->GetHtml();
  auto* screen = new CTovPeg(HtmlEditorFrame(), "Editor HTML (Modo Texto)", false, nullptr, kEditorFrameStyle);
  screen->AddPage("HTML");
  auto* edit = new CTEdi(screen->GetPanel(), wxID_ANY, 600, 0x8000, 0, "", nullptr, nullptr, nullptr, nullptr,
                         nullptr, 400);
  screen->AddVariableField(nullptr, edit, &text, PEG_EDITABLE, 90, PLACE_RIGHT, STRETCH_HORIZONTAL);
  // The whole document is replaced by the edited text, and only if the surface still exists after
  // the modal run.
  if (screen->Run(true, 0, false) == 1 && gHtmlEditorCurrent)
    gHtmlEditorCurrent->SetHtml(text);
}

void InsertMacro()
{
  if (!gHtmlEditorCurrent)
    return;
  bool changed = false;
  CTovVar code = EditMacro(HtmlEditorFrame(), CTovVar(""), gState.values, &changed);
  // The code is inserted only when EditMacro reports a change. For example, the code X becomes
  // <TOV:MACRO>X</TOV:MACRO> pasted at the caret.
  if (changed && gHtmlEditorCurrent) {
    CTovVar html("<TOV:MACRO>");
    html = html + code + CTovVar("</TOV:MACRO>");
    gHtmlEditorCurrent->PasteHtml(html);
  }
  FocusEditor();
}

void EditMacroElement(int32_t element)
{
  if (!gHtmlEditorCurrent)
    return;
  CTovVar code = gHtmlEditorCurrent->GetMacroCode(element);
  // An element number that yields no text (no such macro) ends the command without opening the
  // macro editor.
  if (!code.IsText())
    return;
  bool changed = false;
  CTovVar edited = EditMacro(HtmlEditorFrame(), code, gState.values, &changed);
  if (changed && gHtmlEditorCurrent)
    gHtmlEditorCurrent->SetMacroCode(element, edited);
  FocusEditor();
}

void ConvertDoubleSpacing()
{
  if (gHtmlEditorCurrent)
    gHtmlEditorCurrent->ConvertParagraphsToDivs();
  FocusEditor();
}

void InsertFieldOrRecord()
{
  if (!gHtmlEditorCurrent || !gState.mark)
    return;
  // The chosen value starts as an empty name and kind, so a dialog confirmed with no selection
  // inserts nothing.
  CTovVar chosen(ListDim{2, 1});
  chosen.Item(1) = CTovVar("");
  chosen.Item(2) = CTovVar("");
  CTovVar items(ListDim{0, 1});
  auto* screen = new CTovPeg(HtmlEditorFrame(), "Inserir campo ou registro", false, nullptr, kEditorFrameStyle);
  auto* choice = new CTChoice(screen->GetPanel(), wxID_ANY, 400, 0);
  AddMarkItems(gState.mark, choice, items);
  choice->SetItemValues(&items);
  screen->AddVariableField(nullptr, choice, &chosen, PEG_EDITABLE, 90, PLACE_RIGHT, STRETCH_HORIZONTAL);
  if (screen->Run(true, 0, false) == 1 && gHtmlEditorCurrent && chosen.IsList() && chosen.Count() >= 2 &&
      chosen.Item(1).IsText() && chosen.Item(1).Length() > 0) {
    std::string name = chosen.Item(1).GetText();
    CTovVar kind = chosen.Item(2);
    // For a mark named Cliente this gives "&nbsp<!--Cliente-->". A mark of the container type also
    // gets "Cliente<!--/Cliente-->", the name between an opening and a closing comment.
    std::string html = "&nbsp<!--" + name + "-->";
    if (kind.IsText() && std::string(kind.GetText()) == "HtmlMarkContainter")
      html += name + "<!--/" + name + "-->";
    gHtmlEditorCurrent->PasteHtml(CTovVar(html.c_str()));
  }
  FocusEditor();
}

void WriteValueInWords()
{
  if (!gHtmlEditorCurrent)
    return;
  CTovVar collected = gHtmlEditorCurrent->TextBeforeCaret();
  std::string text = collected.IsText() ? collected.GetText() : "";
  if (text.empty())
    return;
  CTovVar words;
  // Text containing a slash is read as a date, and its words are wrapped in parentheses.
  if (text.find('/') != std::string::npos) {
    words = CTovVar("(") + DateInWords(ParseDate(CTovVar(text.c_str())), 0) + CTovVar(")");
  } else {
    std::string number;
    // Dots are dropped and commas become the decimal point. For example, "1.234,56" becomes
    // "1234.56", which is then written out as an amount.
    for (char c : text) {
      if (c == '.')
        continue;
      number += c == ',' ? '.' : c;
    }
    // The value type reads the number, whatever the C library's locale.
    words = CTovVar("(") + AmountInWords(CTovVar(number.c_str()).ConvertTo(VAR_DOUBLE), "", "") + CTovVar(")");
  }
  // The selection is collapsed to its end first, so the words are pasted after the text that was
  // read.
  gHtmlEditorCurrent->CollapseSelectionToEnd();
  gHtmlEditorCurrent->PasteHtml(words);
}

void SelectNextPlaceholder(const char* open, const char* close)
{
  if (gHtmlEditorCurrent)
    gHtmlEditorCurrent->SelectNext(open, close);
}

namespace {

bool PrintPageCallback(CTovPrinter*, CTF_Form* form, int32_t, PrintJobState* state, wxDC* dc, CTovVar)
{
  if (gState.values) {
    // The page number is written before the counter moves on, so pages are numbered from 1. After
    // N pages the counter reads N + 1, the number that the after-print event carries.
    gState.values->SetValue(CTovVar("Relatorio_Pagina_Atual"), CTovVar(int(gState.pageCounter)));
    gState.values->SetValue(CTovVar("Relatorio_Nova_Pagina"), CTovVar("N"));
  }
  ++gState.pageCounter;
  if (form)
    form->PrintClass(dc, CTovVar(static_cast<void*>(state)), 1, -1);
  // Returning true asks for another page. This happens only when the form's macros set the
  // new-page flag to "S" and did not also ask for a new form, which the pass loop in PrintDocument
  // handles instead.
  return NamedValueIs("Relatorio_Nova_Pagina", "S") && !NamedValueIs("Relatorio_Novo_Formulario", "S");
}

}  // namespace

void PrintDocument()
{
  if (!gHtmlEditorCurrent || !gState.screen)
    return;
  // The owner is told before and after, and its named values are filled,
  // across waits for the engine and the print dialogs, in which its screen
  // may be closed: the screen is held until the printing is over, and an
  // owner that went all the same is told nothing more.
  wxWeakRef<wxWindow> owner(gState.owner ? gState.owner : HtmlEditorFrame());
  // The owner's top-level frame is marked in use for the whole print, so it stays alive until this
  // function returns.
  CTovFrameInUse ownerInUse(dynamic_cast<CTovFrame*>(wxGetTopLevelParent(owner.get())));
  CTovVar html = gHtmlEditorCurrent->GetHtml();
  if (!owner)
    return;
  wxNotifyEvent before(gHtmlBeforePrintType, wxID_ANY);
  before.SetString(ToWx(html.IsText() ? html.GetText() : ""));
  before.SetEventObject(owner);
  owner->GetEventHandler()->ProcessEvent(before);
  // Printing stops if a handler vetoed it, the surface went away, or the owner was destroyed while
  // the event was being processed.
  if (!before.IsAllowed() || !gHtmlEditorCurrent || !owner)
    return;
  // Each print restarts page numbering at 1, both in the counter and in the named value macros
  // read.
  gState.pageCounter = 1;
  if (gState.values) {
    gState.values->SetValue(CTovVar("Relatorio_Pagina_Atual"), CTovVar(1));
    // The owner may have completed the document while it was told: what
    // prints is the document as it stands now.
    if (gState.printName.IsText() && gState.printName.Length() > 0)
      gState.values->SetValue(gState.printName, FillMarksToHtml(gHtmlEditorCurrent->GetHtml()));
  }
  // Passes go on while the macros ask for a new form; a macro that always
  // asks cannot keep the job going for ever.
  for (int pass = 0; pass < 1000; ++pass) {
    // The new-form flag is reset before each pass, so a further pass runs only if the pass just
    // printed set it to "S" again.
    if (gState.values)
      gState.values->SetValue(CTovVar("Relatorio_Novo_Formulario"), CTovVar("N"));
    CTovVar propertyDefinitions(ListDim{0, 1});
    bool printed = PrintRecordForms(HtmlEditorFrame(), gState.documentClass, gState.documentClass, nullptr,
                                    PrintPageCallback, &gState.printValue, gState.values, 0xffff,
                                    &propertyDefinitions, 1, nullptr, gState.printer, gState.mark);
    if (!(printed && NamedValueIs("Relatorio_Novo_Formulario", "S")))
      break;
  }
  if (!owner)
    return;
  wxCommandEvent after(gHtmlAfterPrintType, wxID_ANY);
  after.SetInt(gState.pageCounter);
  // The after event is sent only if the owner still exists. It carries the counter, which is the
  // number of pages printed plus one.
  after.SetEventObject(owner);
  owner->GetEventHandler()->ProcessEvent(after);
}

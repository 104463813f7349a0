/*
 * Runs the auto-text commands of the HTML editor over the table AutoTexto: picking a text from a
 * list, expanding the word at the caret, storing the selection as a new text, and resolving
 * alternative blocks. The C++ side reads records, fills marked texts with the window's values and
 * escapes TOV elements. It then drives the page through the vt.at functions that EnsureScript
 * installs on first need. AutoTextList shows the modal record list, and gList shares that list's
 * state with the record handlers. A static hooks object puts the three commands into the editor's
 * extensions at program start-up.
 */
#include "htmledit/autotext.h"

#include <string>

#include <wx/frame.h>

#include "base/chartables.h"
#include "base/messages.h"
#include "base/text.h"
#include "database/dataset.h"
#include "database/tovtable.h"
#include "grid/tovcad.h"
#include "htmledit/htmledi.h"
#include "htmledit/htmleditor.h"
#include "htmledit/htmleditwindow.h"
#include "macro/htmlmark.h"
#include "platform/textconv.h"
#include "screens/controls.h"
#include "screens/events.h"
#include "screens/formdata.h"
#include "screens/peg.h"
#include "screens/valueedit.h"

namespace {

constexpr long kFormFrameStyle = 0x2041180A;
constexpr int32_t kListButtons = LOC_TOOL_EDIT | LOC_TOOL_INSERT | LOC_TOOL_DELETE | LOC_TOOL_CONFIRM;
// Blocks resolved in one run at most: each one is replaced, so only a
// document that keeps producing new ones could go on.
constexpr int32_t kMaxBlocks = 100000;

// The page side of the commands (ASCII only).
const char kAutoTextScript[] = R"JS((function () {
  if (vt.at) return true;
  var at = {};
  vt.at = at;
  var current = vt.range, select = vt.select, textNodes = vt.textNodes;
  function fragmentHtml(r) {
    var d = document.createElement('div');
    d.appendChild(r.cloneContents());
    return vt.markupOf(d);
  }
  // The caret as a text node and offset (the end of the text before it
  // when it stands between elements); null without text.
  function caretPoint(container, offset) {
    if (container.nodeType === 3) return [container, offset];
    var nodes = textNodes(), probe = document.createRange(), found = null;
    for (var i = 0; i < nodes.length; i++) {
      probe.setStart(container, offset);
      if (probe.comparePoint(nodes[i], 0) < 0) found = nodes[i]; else break;
    }
    return found ? [found, found.data.length] : null;
  }
  function wordAt(node, offset) {
    var seg = new Intl.Segmenter('pt-BR', {granularity: 'word'});
    var it = seg.segment(node.data)[Symbol.iterator]();
    for (var s = it.next(); !s.done; s = it.next()) {
      var a = s.value.index, b = a + s.value.segment.length;
      if (s.value.isWordLike && offset >= a && offset < b) return [a, b];
    }
    return null;
  }
  // The word at the caret, or the one right before it.
  at.word = function () {
    at.range = null;
    var r = current();
    if (!r) return '';
    var p = caretPoint(r.endContainer, r.endOffset);
    if (!p) return '';
    var w = wordAt(p[0], p[1]);
    if (!w && p[1] > 0) w = wordAt(p[0], p[1] - 1);
    if (!w) return '';
    at.range = document.createRange();
    at.range.setStart(p[0], w[0]);
    at.range.setEnd(p[0], w[1]);
    return 'W' + at.range.toString();
  };
  // Replaces the word by the HTML; the caret lands one character before the
  // place where the word began.
  at.replaceWord = function (html) {
    if (!at.range) return false;
    var keep = at.range.cloneRange();
    keep.collapse(true);
    if (keep.startContainer.nodeType === 3 && keep.startOffset > 0) keep.setStart(keep.startContainer, keep.startOffset - 1);
    keep.collapse(true);
    select(at.range);
    vt.paste(html);
    select(keep);
    at.range = null;
    return true;
  };
  // Inserts the HTML over the selection; the caret returns to its start.
  at.pasteAtStart = function (html) {
    var r = current();
    if (!r) return false;
    var keep = r.cloneRange();
    keep.collapse(true);
    vt.paste(html);
    select(keep);
    return true;
  };
  at.selectionHtml = function () {
    var r = current();
    if (!r || r.collapsed) return '';
    return fragmentHtml(r);
  };
  at.keepCaret = function () {
    var r = current();
    if (!r) { at.kept = null; return false; }
    at.kept = r.cloneRange();
    at.kept.collapse(true);
    return true;
  };
  at.restoreCaret = function () {
    if (at.kept) select(at.kept);
    at.kept = null;
    return true;
  };
  // Selects the next block from the caret: 'B' and its HTML, 'N' when
  // there is none, 'U' when its close marker is missing.
  at.nextBlock = function (open, close) {
    var r = current();
    if (!r) return 'N';
    var nodes = textNodes();
    var p = caretPoint(r.startContainer, r.startOffset);
    if (!p) return 'N';
    var text = '', starts = [], first = nodes.indexOf(p[0]);
    if (first < 0) return 'N';
    for (var i = first; i < nodes.length; i++) { starts.push(text.length); text += nodes[i].data; }
    var o = text.indexOf(open, p[1]);
    if (o < 0) return 'N';
    var c = text.indexOf(close, o + open.length);
    if (c < 0) return 'U';
    c += close.length;
    // Text positions to node points: a start belongs to the node it falls
    // in, an end to the node it closes.
    function point(pos, isEnd) {
      for (var k = 0; k < starts.length; k++) {
        var len = nodes[first + k].data.length;
        if (isEnd ? (pos > starts[k] && pos <= starts[k] + len) : (pos >= starts[k] && pos < starts[k] + len))
          return [nodes[first + k], pos - starts[k]];
      }
      return null;
    }
    var s = point(o, false), e = point(c, true);
    if (!s || !e) return 'N';
    var b = document.createRange();
    b.setStart(s[0], s[1]);
    b.setEnd(e[0], e[1]);
    select(b);
    return 'B' + fragmentHtml(b);
  };
  return true;
})())JS";

// Running the script again is harmless, because it returns true at once when vt.at already exists.
// A null editor, a failed run or any other result reads as false, and every caller then gives up.
bool EnsureScript(CTHtmlEditor* editor)
{
  std::string result;
  return editor && editor->RunBridgeScript(ToWx(kAutoTextScript), &result) && result == "true";
}

// The list state; nested lists keep the outer one aside.
struct ListState {
  CTovTable* table = nullptr;
  CTovVar documentClass;
  CTovVar name;
  int32_t formResult = 0;
  CTovCad* list = nullptr;
};
// Points at a local of the innermost running AutoTextList, so it is valid only while that call
// runs; null when no list is open.
ListState* gList = nullptr;

// The template filling of an auto text marked for it.
CTovVar ProcessText(const CTovVar& text)
{
  // Uses the window's own mark when it has one, otherwise a temporary mark named "macro`. Either
  // way the window's named values fill the text.
  HtmlEditorState& state = GetHtmlEditorState();
  if (state.mark)
    return state.mark->Process(text, state.values);
  HtmlMark temporary{CTovVar("macro")};
  return temporary.Process(text, state.values);
}

// The TEXTO of the table's current record, filled when it asks for it.
CTovVar RecordText(CTovTable* table, bool& processed)
{
  CTovVar text = BlobColumnText(table, CTovVar("TEXTO"));
  CTovVar process = Trim(CTovVar(table->GetField(CTovVar("PROCESSAR"))));
  processed = process.TextView() == "S";
  if (processed)
    text = ProcessText(text);
  return text;
}

// A record inserted from the list gets the class the list was opened for. Skip keeps the list's
// own handling of the event going.
void OnRecordCreated(CTovJan*, wxEvent* event)
{
  if (gList && gList->table)
    gList->table->SetField(CTovVar("CLASSE"), gList->documentClass);
  event->Skip();
}

// Opens the edit form modally over the list's table and tells the list whether the form ended with
// a non-zero (confirmed) result.
void AutoTextEdit(CTovLoc* list)
{
  ListState* state = gList;
  if (!state)
    return;
  auto* form = new CTovPeg(list ? static_cast<wxWindow*>(list->GetFrame()) : nullptr, "Editando Formulário", false,
                           state->table, kFormFrameStyle);
  AutoTextForm(form);
  // Without the section closed the frame is fitted to no rows at all and
  // shows nothing but its toolbar.
  form->EndSection();
  // The list waits for the form: closed meanwhile (the program ends), it
  // goes once the edit is over instead of under it.
  CTovFrameInUse listInUse(list ? list->GetFrame() : nullptr);
  state->formResult = form->Run(true, 0, true);
  // Once the guard reports the list's frame gone, list is dropped, so neither the list nor its
  // frame is touched again.
  if (!listInUse.Alive())
    list = nullptr;
  if (list)
    list->EditFinished(state->formResult != 0);
  if (list && list->GetFrame())
    list->GetFrame()->SetFocus();
}

// Skip(false) stops the list's built-in editing, so this form is the only one that opens.
void OnRecordEdit(CTovJan* screen, wxEvent* event)
{
  AutoTextEdit(static_cast<CTovLoc*>(screen));
  event->Skip(false);
}

}  // namespace

void AutoTextForm(CTovPeg* screen)
{
  HtmlEditorState& window = GetHtmlEditorState();
  // The class comes from the open list when there is one, else from the editor window. It names
  // the HTML field's class: "Laudo" gives "Laudo_AutoTexto".
  CTovVar documentClass = gList ? gList->documentClass : window.documentClass;
  wxWindow* page = screen->AddPage("Cadastro");
  screen->AddTableField("Nome", new CTEdi(page, wxID_ANY, 350, EDI_TEXT, 45, "&M"), "NOME", PEG_EDITABLE, 90,
                        PLACE_RIGHT, STRETCH_HORIZONTAL);
  screen->NewRow();
  screen->AddTableField("Descrição", new CTEdi(page, wxID_ANY, 350, EDI_TEXT, 255, "&M"), "DESCRICAO",
                        PEG_EDITABLE, 90, PLACE_RIGHT, STRETCH_HORIZONTAL);
  screen->NewRow();
  screen->AddTableField(" ", new CTCheck(page, wxID_ANY, "Processar macros", -1), "PROCESSAR", PEG_EDITABLE, 90,
                        PLACE_RIGHT, STRETCH_HORIZONTAL);
  screen->NewRow();
  CTovVar htmlClass((std::string(documentClass.TextView()) + "_AutoTexto").c_str());
  auto* text = new CTHtmlEdi(screen, wxID_ANY, 450, 200, window.values, window.mark, CTovVar(""), htmlClass,
                             CTovVar(""), nullptr, -1, nullptr);
  screen->AddTableField(nullptr, text, "TEXTO", PEG_EDITABLE, 90, PLACE_RIGHT, STRETCH_BOTH);
}

// Saves the outer list's state and restores it at the end, so a list opened from inside another
// list's form leaves the outer one working.
int32_t AutoTextList(wxWindow* parent, const CTovVar& documentClass, CTovVar* recno)
{
  ListState state;
  ListState* outer = gList;
  gList = &state;
  state.documentClass = documentClass;
  state.name = CTovVar("");

  // A missing or negative recno opens the table with -2. onRecord holds only when the table really
  // stands on the requested record.
  int64_t start = recno ? recno->ToInt64() : -2;
  state.table = new CTovTable("AutoTexto", false, false, nullptr, start >= 0 ? start : -2);
  bool onRecord = start >= 0 && state.table->IsOpen(true) && !state.table->IsEof() &&
                  state.table->GetRecno() == start;

  auto* list = new CTovCad(parent, "Auto Texto", state.table);
  state.list = list;
  list->AddSearchKey("Nome");
  list->AddSearchField("Classe", new CTEdi(list->GetPanel(), wxID_ANY, 350, EDI_TEXT, 45, ""), &state.documentClass,
                       "CLASSE", PEG_READ_ONLY, 60, PLACE_NEW_ROW);
  list->AddSearchField("Nome", new CTEdi(list->GetPanel(), wxID_ANY, 350, EDI_TEXT, 45, "&M"), &state.name, "NOME",
                       PEG_EDITABLE, 60, PLACE_NEW_ROW);
  list->AddResultColumn("Nome", 30, LOC_SORT_TEXT, "NOME", "&M");
  list->AddResultColumn("Descrição", 100, LOC_SORT_TEXT, "DESCRICAO", "&M");
  list->Bind(gRecordCreatedType, OnRecordCreated);
  list->Bind(gRecordEditType, OnRecordEdit);

  // The list is built hidden and shown modally, centred; opened on a record,
  // it first shows that record's form and closes when the form is confirmed.
  list->CreateButtons(0, nullptr, kListButtons, false);
  list->GetFrame()->Centre(wxBOTH);
  if (onRecord)
    AutoTextEdit(list);
  // When the list opened on a record and its form was confirmed, the list closes without being
  // shown; otherwise the user works in it modally.
  int32_t result = 0;
  if (onRecord && state.formResult) {
    list->GetFrame()->Close();
    if (parent)
      parent->SetFocus();
  } else {
    result = list->ShowModal(false, nullptr);
  }

  // Read before the table is closed and deleted. After this only the recno remains to reach the
  // chosen record.
  if (recno)
    *recno = CTovVar(int64_t(state.table->GetRecno()));
  state.table->Close();
  delete state.table;
  FocusEditor();
  gList = outer;
  return result;
}

void PickAutoText()
{
  CTHtmlEditor* editor = gHtmlEditorCurrent;
  HtmlEditorState& window = GetHtmlEditorState();
  if (!editor)
    return;
  // -1 makes the list open without a record. The editor is compared again afterwards because
  // another window may have become current while the list was open.
  CTovVar recno(int64_t(-1));
  if (AutoTextList(HtmlEditorFrame(), window.documentClass, &recno) == 0 || gHtmlEditorCurrent != editor)
    return;
  CTovVar text;
  bool processed = false;
  {
    // The list's table is gone by now, so the chosen record is reopened by its recno in a table of
    // its own.
    CTovTable table("AutoTexto", false, false, nullptr, recno.ToInt64());
    if (!table.IsOpen(true) || table.IsEof())
      return;
    text = RecordText(&table, processed);
    table.Close();
  }
  if (!EnsureScript(editor))
    return;
  std::string html = EscapeTovElements(std::string(text.TextView()));
  // pasteAtStart leaves the caret at the start of the inserted text. The following
  // ResolveAlternatives scans from the caret, so it reaches the blocks just inserted.
  editor->RunBridgeScript(wxString(L"vt.at.pasteAtStart(") + ScriptString(ToWx(html)) + L")");
  if (processed)
    ResolveAlternatives("[[", "]]");
  FocusEditor();
}

void ExpandAutoText()
{
  CTHtmlEditor* editor = gHtmlEditorCurrent;
  HtmlEditorState& window = GetHtmlEditorState();
  if (!editor || !EnsureScript(editor))
    return;
  std::string word;
  // The script returns "W" plus the word, so anything shorter than two characters or without the W
  // means no word. For "Wabc" the lookup name is "ABC", and the class is "" when the window has no
  // text class.
  if (!editor->RunBridgeScript(wxString(L"vt.at.word()"), &word) || word.size() < 2 || word[0] != 'W')
    return;
  CTovVar params(ListDim{0, 1});
  params.Append(ToUpper(CTovVar(word.substr(1).c_str())));
  params.Append(window.documentClass.IsText() ? window.documentClass : CTovVar(""));
  CTovVar text;
  bool found = false;
  bool processed = false;
  {
    CTovTable table("AutoTexto");
    if (table.QueryWithParams(CTovVar("SELECT * FROM AutoTexto WHERE NOME = ? AND CLASSE = ?"), params) &&
        !table.IsEof()) {
      found = true;
      text = RecordText(&table, processed);
    }
    table.Close();
  }
  if (!found)
    return;
  std::string html = EscapeTovElements(std::string(text.TextView()));
  // replaceWord leaves the caret just before where the word began, so the block scan that follows
  // covers the inserted text.
  editor->RunBridgeScript(wxString(L"vt.at.replaceWord(") + ScriptString(ToWx(html)) + L")");
  if (processed)
    ResolveAlternatives("[[", "]]");
}

void NewAutoTextFromSelection()
{
  CTHtmlEditor* editor = gHtmlEditorCurrent;
  HtmlEditorState& window = GetHtmlEditorState();
  if (!editor || !EnsureScript(editor)) {
    FocusEditor();
    return;
  }
  std::string html;
  editor->RunBridgeScript(wxString(L"vt.at.selectionHtml()"), &html);
  if (html.empty()) {
    FocusEditor();
    return;
  }
  // The page gives TOV elements in its escaped form; they are restored before the HTML is stored.
  html = RestoreTovElements(html);
  if (ShowMessage("Deseja criar um auto texto baseado nesta seleção ?", MSG_YES_NO | wxICON_QUESTION,
                  HtmlEditorFrame()) == ANSWER_YES) {
    CTovVar recno;
    bool stored = false;
    {
      CTovTable table("AutoTexto");
      // The new record gets only TEXTO and CLASSE. After a successful commit the list opens on it,
      // so its form shows at once for the name and description.
      if (table.Append()) {
        recno = CTovVar(int64_t(table.GetRecno()));
        table.SetField(CTovVar("TEXTO"), CTovVar(html.c_str()));
        table.SetField(CTovVar("CLASSE"), window.documentClass.IsText() ? window.documentClass : CTovVar(""));
        stored = table.Commit(true, true);
      }
      table.Close();
    }
    if (stored)
      AutoTextList(HtmlEditorFrame(), window.documentClass, &recno);
  }
  FocusEditor();
}

// Example "[[QTD^um^dois]]" with QTD = 1: the body "QTD^um^dois" is cut at the first ']', and the
// name is "QTD". The loop skips one '^' past "um" and "dois" is returned. A missing or non-numeric
// QTD gives 0 and "um". QTD = 2 runs out of '^' and gives "".
CTovVar ChooseAlternative(const std::string& block, CTForm_Data* values)
{
  std::string body = block.size() > 2 ? block.substr(2) : std::string();
  size_t end = body.find(']');
  if (end != std::string::npos)
    body.resize(end);
  size_t bar = body.find('^');
  CTovVar name = Trim(CTovVar(body.substr(0, bar).c_str()));
  if (bar == std::string::npos)
    return CTovVar("");
  double number = 0;
  if (values) {
    CTovVar value = values->GetValue(name, CTovVar(0));
    if (value.IsNumeric())
      number = value.ToDouble();
  }
  // Also rejects NaN, and keeps the loop count within int32 range.
  if (!(number >= 0 && number < 2147483647.0))
    return CTovVar("");
  int64_t wanted = int64_t(number);
  size_t at = bar + 1;
  for (int64_t i = 0; i < wanted; ++i) {
    size_t next = body.find('^', at);
    if (next == std::string::npos)
      return CTovVar("");
    at = next + 1;
  }
  size_t stop = body.find('^', at);
  return CTovVar(body.substr(at, stop == std::string::npos ? std::string::npos : stop - at).c_str());
}

// Needs the window's values. Without them, or when the caret can't be kept, nothing is resolved.
void ResolveAlternatives(const char* open, const char* close)
{
  CTHtmlEditor* editor = gHtmlEditorCurrent;
  CTForm_Data* values = GetHtmlEditorState().values;
  if (!editor || !values || !EnsureScript(editor))
    return;
  std::string kept;
  if (!editor->RunBridgeScript(wxString(L"vt.at.keepCaret()"), &kept) || kept != "true")
    return;
  const wxString find = wxString(L"vt.at.nextBlock(") + ScriptString(ToWx(open)) + L", " +
                        ScriptString(ToWx(close)) + L")";
  // Each round selects the next block from the caret and pastes the chosen alternative over it. It
  // stops on "N" (no block), "U" (no close marker), a failed call or kMaxBlocks.
  for (int32_t n = 0; n < kMaxBlocks; ++n) {
    std::string block;
    if (!editor->RunBridgeScript(find, &block) || block.empty() || block[0] != 'B')
      break;
    CTovVar chosen = ChooseAlternative(RestoreTovElements(block.substr(1)), values);
    editor->PasteHtml(chosen);
  }
  // Returns the caret kept by keepCaret, as it stood before the first block was selected.
  editor->RunBridgeScript(wxString(L"vt.at.restoreCaret()"));
}

namespace {

// Being a static object, its constructor fills the extension hooks at start-up, before any editor
// window can call them.
struct AutoTextHooks {
  AutoTextHooks()
  {
    HtmlEditorExtensions& ext = GetHtmlEditorExtensions();
    ext.pickAutoText = PickAutoText;
    ext.expandAutoText = ExpandAutoText;
    ext.newAutoTextFromSelection = NewAutoTextFromSelection;
  }
};
AutoTextHooks gAutoTextHooks;

}  // namespace

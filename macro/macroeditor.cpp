// The styled macro editor and the macro editing dialog.
#include "macro/macroeditor.h"

#include <string>

#include <wx/choice.h>
#include <wx/font.h>

#include "base/text.h"
#include "macro/functions.h"
#include "platform/textconv.h"
#include "screens/choice.h"
#include "screens/controls.h"
#include "screens/formdata.h"
#include "screens/peg.h"
#include "screens/tovjan.h"

namespace {

// Names of the built-ins, those an application added first, each followed by
// a blank.
std::string BuiltinNames()
{
  // Builds one blank-separated list, the form the lexer's keyword sets take: the first item of
  // each entry is the function name, and the extra functions come before the standard ones.
  std::string names;
  for (const CTovVar* list : {&gMacroExtraFunctions, &gMacroFunctions})
    for (int32_t i = 1; i <= list->Count(); ++i)
      names += std::string(list->Item(i).Item(1).TextView()) + " ";
  return names;
}

// Keyword set 0 for the lexer; some words appear both with and without the accent so either
// spelling is coloured.
const char* const kKeywords =
    "Se Senao Enquanto Contar Escolha Caso NenhumDestes Parar Senão Retornar Variavel Variável Nulo Procura E OU";

}  // namespace

CTEdiStl::CTEdiStl(wxWindow* parent, int32_t id, int32_t width, int32_t height)
    : wxStyledTextCtrl(parent, id, wxDefaultPosition, wxSize(width, height),
                       wxVSCROLL | wxHSCROLL | wxSUNKEN_BORDER, wxSTCNameStr)
{
  // Resets every style to the default before the font is set, so no style keeps an earlier face.
  StyleClearAll();
  wxFont font(11, wxFONTFAMILY_MODERN, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false, wxString());
  StyleSetFont(wxSTC_STYLE_DEFAULT, font);
  // Styles 0 to 99 cover every C lexer style coloured below, so all of them share the same
  // fixed-width face.
  for (int style = 0; style < 100; ++style)
    StyleSetFont(style, font);
  StyleSetForeground(wxSTC_STYLE_DEFAULT, *wxBLACK);
  StyleSetBackground(wxSTC_STYLE_DEFAULT, *wxWHITE);

  // With slop 1 and strict, the view scrolls to keep the caret at least one line or column away
  // from the edge; even makes the margin the same on both sides.
  SetVisiblePolicy(wxSTC_VISIBLE_SLOP | wxSTC_VISIBLE_STRICT, 1);
  SetXCaretPolicy(wxSTC_CARET_SLOP | wxSTC_CARET_STRICT | wxSTC_CARET_EVEN, 1);
  SetYCaretPolicy(wxSTC_CARET_SLOP | wxSTC_CARET_STRICT | wxSTC_CARET_EVEN, 1);
  SetWrapMode(wxSTC_WRAP_NONE);

  SetMarginType(1, wxSTC_MARGIN_NUMBER);
  // Margin 1 is sized for up to four-digit line numbers plus one extra character.
  SetMarginWidth(1, TextWidth(wxSTC_STYLE_LINENUMBER, "_9999"));
  SetMarginWidth(2, 3);

  SetIndentationGuides(wxSTC_IV_REAL);
  StyleSetForeground(wxSTC_STYLE_INDENTGUIDE, wxColour("DARK GREY"));
  // Tabs are three spaces wide and are inserted as spaces, so indentation guides and backspace
  // work in steps of three.
  SetTabWidth(3);
  SetIndent(3);
  SetUseTabs(false);
  SetTabIndents(true);
  SetBackSpaceUnIndents(true);

  // The C++ lexer styles keyword set 0 as WORD and keyword set 1 as WORD2, which is why the
  // built-in names get the second colour.
  SetLexer(wxSTC_LEX_CPP);
  const wxColour comment(0, 150, 0), text(150, 0, 0), op(0, 0, 150);
  SetStyle(wxSTC_C_COMMENT, comment, false, true, false);
  SetStyle(wxSTC_C_COMMENTLINE, comment, false, true, false);
  SetStyle(wxSTC_C_COMMENTDOC, comment, false, true, false);
  SetStyle(wxSTC_C_NUMBER, comment, false, false, false);
  SetStyle(wxSTC_C_STRING, text, false, false, false);
  SetStyle(wxSTC_C_CHARACTER, text, false, false, false);
  SetStyle(wxSTC_C_OPERATOR, op, false, false, false);
  SetStyle(wxSTC_C_WORD, wxColour(0, 0, 255), false, false, false);
  SetStyle(wxSTC_C_WORD2, wxColour(0, 150, 150), false, false, false);
  SetStyle(wxSTC_C_STRINGEOL, wxColour(255, 0, 0), false, false, false);

  // The keyword sets are read once, here; functions registered after the editor is built are not
  // coloured.
  SetKeyWords(0, ToWx(kKeywords));
  SetKeyWords(1, ToWx(BuiltinNames()));
}

CTEdiStl::~CTEdiStl() = default;

void CTEdiStl::SetStyle(int32_t style, const wxColour& colour, bool bold, bool italic, bool underline)
{
  StyleSetForeground(style, colour);
  StyleSetBold(style, bold);
  StyleSetItalic(style, italic);
  StyleSetUnderline(style, underline);
  StyleSetVisible(style, true);
}

void CTEdiStl::SetValue(const CTovVar& value)
{
  // The baseline is kept as text so that IsModified can compare it byte for byte with the
  // control's current contents.
  baseline_ = value.ConvertTo(VAR_TEXT);
  std::string_view t = baseline_.TextView();
  SetText(ToWx(t.data(), t.size()));
}

CTovVar CTEdiStl::GetValue()
{
  std::string t = FromWx(GetText());
  return BytesToText(t.data(), int32_t(t.size()));
}

bool CTEdiStl::IsModified()
{
  std::string t = FromWx(GetText());
  return std::string_view(t) != baseline_.ConvertTo(VAR_TEXT).TextView();
}

void CTEdiStl::SetReadOnly(bool readOnly) { wxStyledTextCtrl::SetReadOnly(readOnly); }

// ---- the dialog ---------------------------------------------------------------------

namespace {

// The button handlers get no context of their own, so they reach the open dialog's controls
// through this global.
EditMacroParts gParts;

// Button ids are bound below by exact id range, so each id selects only its own handler.
const int32_t kInsertVariable = 4096;
const int32_t kInsertFunction = 4097;

void Insert(const wxString& text)
{
  // The text is added at the caret; nothing happens when no dialog is open or nothing is selected.
  if (gParts.editor && !text.empty())
    gParts.editor->AddText(text);
}

void EditMacroInsertVariable(CTovJan*, wxEvent*)
{
  if (gParts.variables)
    Insert(gParts.variables->GetStringSelection());
}

void EditMacroInsertFunction(CTovJan*, wxEvent*)
{
  // A chosen name such as "Soma" is inserted as "Soma()".
  if (gParts.functions)
    Insert(gParts.functions->GetStringSelection() + "()");
}

}  // namespace

const EditMacroParts& GetEditMacroParts() { return gParts; }

CTovVar EditMacro(wxWindow* parent, const CTovVar& text, CTForm_Data* table, bool* confirmed)
{
  // The editor edits this copy. On cancel, the caller's text is returned untouched.
  CTovVar bound = text;
  const long style = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMAXIMIZE_BOX | wxRESIZE_BORDER | wxMAXIMIZE |
                     wxFRAME_FLOAT_ON_PARENT | wxFRAME_NO_TASKBAR | wxCLIP_CHILDREN | wxFULL_REPAINT_ON_RESIZE;
  auto* screen = new CTovPeg(parent, "Edição de macro", false, nullptr, style);
  wxPanel* page = screen->AddPage("Macro");

  auto* editor = new CTEdiStl(page, wxID_ANY, 550, 250);
  screen->AddVariableField(nullptr, editor, &bound, PEG_EDITABLE, 0, PLACE_NEW_SECTION, STRETCH_BOTH);

  auto* variables = new CTChoice(page, wxID_ANY, 370, 0);
  screen->AddControl("Variaveis", variables, 90, PLACE_NEW_ROW, STRETCH_NONE);
  auto* addVariable = new CTButton(page, kInsertVariable, "Incluir", 70);
  screen->AddControl(nullptr, addVariable, 0, PLACE_RIGHT, STRETCH_NONE);

  auto* functions = new CTChoice(page, wxID_ANY, 370, 0);
  screen->AddControl("Funções", functions, 90, PLACE_NEW_ROW, STRETCH_NONE);
  auto* addFunction = new CTButton(page, kInsertFunction, "Incluir", 70);
  screen->AddControl(nullptr, addFunction, 0, PLACE_RIGHT, STRETCH_NONE);
  screen->EndSection();

  screen->Bind(wxEVT_BUTTON, EditMacroInsertVariable, kInsertVariable, kInsertVariable);
  screen->Bind(wxEVT_BUTTON, EditMacroInsertFunction, kInsertFunction, kInsertFunction);

  // A null table leaves the variable list empty. Names are numbered from 1, and empty names are
  // skipped.
  for (int32_t i = 1; table && i <= table->GetCount(); ++i) {
    CTovVar name = table->GetName(i);
    if (name.Length() > 0)
      variables->Append(ToWx(std::string(name.TextView())));
  }
  for (const CTovVar* list : {&gMacroExtraFunctions, &gMacroFunctions})
    for (int32_t i = 1; i <= list->Count(); ++i)
      functions->Append(ToWx(std::string(list->Item(i).Item(1).TextView())));

  // The outer dialog's parts are saved and put back after Run, so a nested dialog does not leave
  // the globals pointing at its own controls after it closes.
  EditMacroParts previous = gParts;
  gParts = {screen, editor, variables, functions};
  // The screen deletes itself with its frame when the run ends.
  bool ok = screen->Run(true, 0, false) == 1;
  gParts = previous;
  if (confirmed)
    *confirmed = ok;
  return ok ? bound : text;
}

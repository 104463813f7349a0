/*
 * Offers the report forms a user may choose, loads a form's stored stream and asks for the form's
 * variables before printing. AskFormVariables reads a form's variable rows from a table into
 * gVariables (name, value, mask, kind, choices), fills their starting values from the form's
 * defaults or the saved configuration, optionally lets the user edit them in a grid dialog, then
 * hands each value to the form data and saves it back. The grid callbacks read and write
 * gVariables by line number. The editor and grid pointers are set only while RunVariablesDialog
 * runs, and the callbacks test them for null.
 */
#include "reports/formchoice.h"

#include <cmath>
#include <cstring>
#include <string>

#include <wx/config.h>
#include <wx/frame.h>

#include "base/dates.h"
#include "base/messages.h"
#include "base/text.h"
#include "database/dataset.h"
#include "database/tovtable.h"
#include "grid/celleditors.h"
#include "grid/ctgrid.h"
#include "platform/textconv.h"
#include "reports/form.h"
#include "screens/config.h"
#include "screens/formdata.h"
#include "screens/peg.h"

namespace {

// Base-1 list of rows: 1 name, 2 value, 3 mask, 4 kind, 5 choice list.
CTovVar gVariables;
// What the dialog's choice editor offers for the line being edited.
CTovVar gVariableOptions;
// The dialog's editors and grid, while the dialog exists.
CTGEdi* gContentEditor = nullptr;
class VariableChoiceEditor;
VariableChoiceEditor* gChoiceEditor = nullptr;
CTGrid* gVariablesGrid = nullptr;
// How many lines the grid has been given during the current reload.
int32_t gVariableLine = 0;

constexpr long kVariablesDialogStyle = wxCAPTION | wxCLIP_CHILDREN | wxFULL_REPAINT_ON_RESIZE | wxCLOSE_BOX |
                                       wxSYSTEM_MENU | wxFRAME_FLOAT_ON_PARENT | wxFRAME_NO_TASKBAR;

// The choice editor's items change with the line being edited, so a cell
// shows the item its value had when the line was loaded (the items of that
// line are in the editor then) rather than a fixed item list.
class VariableChoiceEditor : public CTGChoice {
 public:
  VariableChoiceEditor(wxWindow* grid, CTovVar* options) : CTGChoice(grid, wxID_ANY, options) {}

  void Offer(const CTovVar& options)
  {
    // Rebuilds both the values the editor reads and the shown items; a non-list options value
    // leaves the editor empty, and a non-text option shows as an empty item.
    gVariableOptions = CTovVar(ListDim{0, 1});
    Clear();
    for (int32_t i = 0; options.IsList() && i < options.Count(); ++i) {
      const CTovVar& option = options.Item(options.Base() + i);
      gVariableOptions.Append(option);
      Append(ToWx(option.IsText() ? option.GetText() : ""));
    }
    ReadItems();
  }
};

CTovVar* VariableAt(int32_t line)
{
  if (!gVariables.IsList() || line < 0 || line >= gVariables.Count())
    return nullptr;
  return &gVariables.Item(gVariables.Base() + line);
}

bool IsChoice(const CTovVar& variable) { return variable.Item(4).ToInt() == kVariableChoice; }

void MarkReadOnly(TovGrd* grid, int32_t line, int32_t column)
{
  Grid_Format format = grid->GetCellFormat(line, column);
  format.flags |= kGridReadOnly;
  grid->SetCellFormat(line, column, &format);
}

// Closing the dialog in any way keeps what is being typed.
void KeepOpenEdit(CTovJan*, wxEvent* event)
{
  if (gVariablesGrid)
    gVariablesGrid->EndEdit();
  event->Skip();
}

void RunVariablesDialog(wxWindow* parent)
{
  auto* screen = new CTovPeg(parent, "Variaveis", false, nullptr, kVariablesDialogStyle);
  wxWindow* panel = screen->GetPanel();
  // No insert and no delete: the lines are the variables and nothing else.
  auto* grid = new CTGrid(panel, kVariablesGridId, 450, 150, &VariablesGridLine, kGrdNoInsert | kGrdNoDelete, true);
  grid->AddColumn("Variavel", &VariableNameCell, 130, new CTGEdi(grid, wxID_ANY, EDI_TEXT, 45, "&M"));
  Grid_Format names = grid->GetColumnFormat(0);
  // Names are shown, never edited.
  names.flags |= kGridReadOnly;
  grid->SetColumnFormat(0, &names);
  gContentEditor = new CTGEdi(grid, wxID_ANY, EDI_TEXT, 45, "");
  grid->AddColumn("Conteúdo", &VariableContentCell, 150, gContentEditor);
  gChoiceEditor = new VariableChoiceEditor(grid, &gVariableOptions);
  grid->AddColumn("Escolha", &VariableChoiceCell, 150, gChoiceEditor);
  gVariablesGrid = grid;
  screen->AddControl(nullptr, grid, 0, PLACE_RIGHT, STRETCH_NONE);
  screen->Bind(gGridNotifyType, &VariablesGridEvent, kVariablesGridId);
  screen->Bind(wxEVT_CLOSE_WINDOW, &KeepOpenEdit);
  grid->SetEventTarget(screen->GetFrame());
  grid->ReloadLines();
  // The screen goes with its frame when the run ends.
  screen->Run(true, 0, false);
  // Cleared after the run so that KeepOpenEdit and VariablesGridEvent find null instead of
  // controls that are gone.
  gVariablesGrid = nullptr;
  gContentEditor = nullptr;
  gChoiceEditor = nullptr;
}

CTovVar Params1(const CTovVar& a)
{
  CTovVar p(ListDim{1, 1});
  p.Item(1) = a;
  return p;
}

CTovVar Trimmed(const CTovVar& v) { return Trim(CTovVar(ValueText(v).c_str())); }

bool ReadStream(CTF_Form* form, const CTovVar& reference, bool whole)
{
  CTovVar stream;
  // A numeric reference is a record number looked up in the table; a binary value is the stream
  // itself. Any other value, or an empty blob, returns false and leaves the form unchanged.
  if (reference.IsNumeric())
    LoadFormStream(reference.ToInt64(), stream);
  else if (reference.GetType() == VAR_BINARY)
    stream = reference;
  if (stream.GetType() != VAR_BINARY)
    return false;
  Blob blob = stream.GetBlob();
  if (!blob.data || blob.length <= 0)
    return false;
  CTovMemInStream in(blob.data, size_t(blob.length));
  // whole reads the full form; otherwise only the header and properties are read.
  return whole ? form->Read(in) : form->ReadHeader(in);
}

wxString Key(const CTovVar& prefix, const CTovVar& name, const char* suffix = "")
{
  // The key is prefix, name and suffix joined, e.g. a date variable's day key ends in "_Dia".
  return ConfigKey(CTovVar((ValueText(prefix) + ValueText(name) + suffix).c_str()));
}

long ReadLong(const wxString& key)
{
  long v = 0;
  // Without a configuration, or without the key, the value is 0.
  if (gConfig)
    gConfig->Read(key, &v, 0L);
  return v;
}

void WriteLong(const wxString& key, long v)
{
  if (gConfig)
    gConfig->Write(key, v);
}

}  // namespace

void FillFormChoice(wxItemContainer* choice, CTovVar& keys, const CTovVar& formClass)
{
  CTovTable table;
  if (!table.Open("Formularios"))
    return;
  // The user is bound twice, once for each user placeholder in the query.
  CTovVar params(ListDim{3, 1});
  params.Item(1) = formClass;
  params.Item(2) = CTovVar(int64_t(gCurrentUser));
  params.Item(3) = CTovVar(int64_t(gCurrentUser));
  // Keeps forms of the class that are granted to the user, to everyone (user 0 or null) or to a
  // group the user belongs to, sorted by name.
  const char* sql =
      "SELECT * FROM Formularios WHERE CLASSE = ? AND (EXISTS(SELECT RECNO FROM DirForm WHERE DirForm.FORM_NUM = "
      "Formularios.RECNO AND (DirForm.USUARIO = ? OR DirForm.USUARIO = 0 OR DirForm.USUARIO IS NULL)) OR "
      "(EXISTS(SELECT RECNO FROM DirFormGr WHERE DirFormGr.FORM_NUM = Formularios.RECNO AND DirFormGr.Grupo IN "
      "(SELECT Grupo FROM Grupos_Usuario WHERE Usuario = ?)))) ORDER BY NOME";
  if (table.QueryWithParams(CTovVar(sql), params))
    FillChoiceFromQuery(choice, keys, &table, "NOME", "RECNO", true);
  table.Close();
}

void LoadFormStream(int64_t recno, CTovVar& out)
{
  CTovTable table;
  if (!table.Open("Formularios"))
    return;
  // out stays as it was when the table does not open or no record matches.
  if (table.QueryWithParams(CTovVar("SELECT * FROM Formularios WHERE RECNO = ?"), Params1(CTovVar(recno))) &&
      !table.IsEof())
    out = CTovVar(table.GetField(CTovVar("ARQUIVO")));
  table.Close();
}

bool LoadForm(CTF_Form* form, const CTovVar& reference) { return ReadStream(form, reference, true); }
bool LoadFormProperties(CTF_Form* form, const CTovVar& reference) { return ReadStream(form, reference, false); }

CTovVar ParseVariableChoices(int32_t kind, const CTovVar& options)
{
  CTovVar list(ListDim{0, 1});
  // Kinds other than choice get an empty list.
  if (kind != kVariableChoice)
    return list;
  const std::string text = ValueText(Trimmed(options));
  size_t start = 0;
  // Splits on ';' and trims each piece. Empty pieces in the middle are kept but an empty last
  // piece is dropped: "a; ;b;" gives "a", "" and "b".
  for (size_t semi; (semi = text.find(';', start)) != std::string::npos; start = semi + 1)
    list.Item(list.AddItem()) = Trim(CTovVar(text.substr(start, semi - start).c_str()));
  CTovVar rest = Trim(CTovVar(text.substr(start).c_str()));
  if (!ValueText(rest).empty())
    list.Item(list.AddItem()) = rest;
  return list;
}

CTovVar& FormVariables() { return gVariables; }

void AskFormVariables(wxWindow* parent, int64_t recno, CTForm_Data* values, const CTovVar& keyPrefix, const char* tableName,
                      bool quiet)
{
  // Reset first, so a table that does not open leaves no variables from an earlier form.
  gVariables = CTovVar(ListDim{0, 1});
  CTovTable table;
  if (!table.Open(tableName))
    return;
  std::string sql = std::string("SELECT * FROM ") + tableName + " WHERE CAD_FRM = ?";
  if (table.QueryWithParams(CTovVar(sql.c_str()), Params1(CTovVar(recno)))) {
    for (; !table.IsEof(); table.Next()) {
      CTovVar row(ListDim{5, 1});
      CTovVar name = Trimmed(CTovVar(table.GetField(CTovVar("CAD_VAR"))));
      const int32_t kind = CTovVar(table.GetField(CTovVar("CAD_TIP"))).ToInt();
      CTovVar options(table.GetField(CTovVar("CAD_VPD")));
      row.Item(1) = name;
      row.Item(2) = CTovVar("");
      // In quiet mode, and for choice variables, the value starts empty. Otherwise a default
      // stored with the variable wins; without one, the last saved value is read from the
      // configuration.
      if (!quiet && kind != kVariableChoice) {
        CTovVar def = Trimmed(options);
        if (ValueText(def).empty()) {
          if (kind == kVariableText)
            row.Item(2) = ReadConfigText(Key(keyPrefix, name), CTovVar(""));
          else if (kind == kVariableNumber)
            row.Item(2) = CTovVar(double(ReadLong(Key(keyPrefix, name))) / 1000.0);
          else if (kind == kVariableDate)
            row.Item(2) = CTovVar(PackedDate::FromInt32(PackDate(int(ReadLong(Key(keyPrefix, name, "_Dia"))),
                                                                 int(ReadLong(Key(keyPrefix, name, "_Mes"))),
                                                                 int(ReadLong(Key(keyPrefix, name, "_Ano"))))));
        } else if (kind == kVariableNumber) {
          row.Item(2) = CTovVar(std::strtod(ValueText(def).c_str(), nullptr));
        } else if (kind == kVariableDate) {
          row.Item(2) = ParseDate(def);
        } else {
          row.Item(2) = def;
        }
      }
      row.Item(3) = Trimmed(CTovVar(table.GetField(CTovVar("CAD_MAS"))));
      row.Item(4) = CTovVar(kind);
      row.Item(5) = ParseVariableChoices(kind, options);
      gVariables.Item(gVariables.AddItem()) = row;
    }
  }
  table.Close();
  // With no variables there is no dialog and no value is handed to the form data.
  if (gVariables.Count() == 0)
    return;
  if (!quiet && parent)
    RunVariablesDialog(parent);
  // Rows are indexed from 1 here, unlike the grid's lines.
  for (int32_t i = 1; i <= gVariables.Count(); ++i) {
    CTovVar& row = gVariables.Item(i);
    const int32_t kind = row.Item(4).ToInt();
    if (quiet) {
      // In quiet mode each value comes from the option named VAR_ followed by the variable's name,
      // converted to the variable's kind.
      CTovVar answer = GetOptionText(CTovVar((std::string("VAR_") + ValueText(row.Item(1))).c_str()));
      if (kind == kVariableDate)
        answer = ParseDate(answer);
      else if (kind == kVariableNumber)
        answer = CTovVar(std::strtod(ValueText(answer).c_str(), nullptr));
      row.Item(2) = answer;
    }
    values->SetValue(row.Item(1), row.Item(2));
    // Quiet runs and choice variables are not saved to the configuration.
    if (quiet || kind == kVariableChoice)
      continue;
    if (kind == kVariableDate) {
      PackedDate d = row.Item(2).GetType() == VAR_DATE ? row.Item(2).GetDate() : PackedDate();
      WriteLong(Key(keyPrefix, row.Item(1), "_Dia"), d.day);
      WriteLong(Key(keyPrefix, row.Item(1), "_Mes"), d.month);
      WriteLong(Key(keyPrefix, row.Item(1), "_Ano"), d.year);
    } else if (kind == kVariableNumber) {
      // Truncated toward zero in thousandths: 1.2349 saves 1234 and reads back as 1.234. A
      // magnitude of 9.2e18 thousandths or more saves 0.
      const double scaled = std::trunc(row.Item(2).ToDouble() * 1000.0);
      WriteLong(Key(keyPrefix, row.Item(1)), std::fabs(scaled) < 9.2e18 ? long(scaled) : 0L);
    } else if (kind == kVariableText) {
      WriteConfigText(Key(keyPrefix, row.Item(1)), row.Item(2));
    }
  }
}

int32_t VariablesGridLine(TovGrd* grid, int32_t code, int32_t, int32_t)
{
  switch (code) {
    case kGrdReloadBegins:
      gVariableLine = 0;
      break;
    case kGrdNextLine:
      // Returning 2 ends the reload once every variable has a line.
      if (gVariableLine >= gVariables.Count())
        return 2;
      ++gVariableLine;
      break;
    // Choice lines lock column 1 (content) and other lines lock column 2 (choice), so each line
    // edits its value in one column only.
    case kGrdReloadEnded:
      // A line exists only after its notification: its cells are marked here.
      for (int32_t line = 0; line < grid->GetLineCount(); ++line)
        if (CTovVar* variable = VariableAt(line))
          MarkReadOnly(grid, line, IsChoice(*variable) ? 1 : 2);
      break;
    default:
      break;
  }
  return 0;
}

CTovVar& VariableNameCell(CTovVar& out, TovGrd*, int32_t line, int32_t, const CTovVar* newValue)
{
  // Edits are ignored here; the name column is read-only.
  if (!newValue) {
    CTovVar* variable = VariableAt(line);
    out = variable ? variable->Item(1) : CTovVar("");
  }
  return out;
}

CTovVar& VariableContentCell(CTovVar& out, TovGrd*, int32_t line, int32_t, const CTovVar* newValue)
{
  CTovVar* variable = VariableAt(line);
  // Both value columns share item 2. The content column shows and stores it only for non-choice
  // lines, and VariableChoiceCell does the reverse.
  if (newValue) {
    if (variable && !IsChoice(*variable))
      variable->Item(2) = *newValue;
  } else {
    out = variable && !IsChoice(*variable) ? variable->Item(2) : CTovVar("");
  }
  return out;
}

CTovVar& VariableChoiceCell(CTovVar& out, TovGrd*, int32_t line, int32_t, const CTovVar* newValue)
{
  CTovVar* variable = VariableAt(line);
  if (newValue) {
    if (variable && IsChoice(*variable))
      variable->Item(2) = *newValue;
  } else {
    out = variable && IsChoice(*variable) ? variable->Item(2) : CTovVar("");
  }
  return out;
}

void VariablesGridEvent(CTovJan*, wxEvent* event)
{
  auto* grid = static_cast<TGridEvent*>(event);
  // Skip comes first, so the grid still handles the event after the editor is set up.
  event->Skip();
  if (grid->GetCode() != kGridPrepareCell && grid->GetCode() != kGridEditing)
    return;
  CTovVar* variable = VariableAt(grid->GetLine());
  if (!variable)
    return;
  const bool choice = IsChoice(*variable);
  // The editors are shared by every line, so they are set up for the line just before its cell is
  // shown or edited. The content editor gets the line's mask and kind (plain text on choice
  // lines), and the choice editor gets the line's choices (an empty value for other kinds).
  if (grid->GetColumn() == 1 && gContentEditor) {
    const std::string mask = choice ? std::string() : ValueText(variable->Item(3));
    gContentEditor->Configure(mask.c_str(), choice ? EDI_TEXT : variable->Item(4).ToInt(), 45, nullptr);
  } else if (grid->GetColumn() == 2 && gChoiceEditor) {
    gChoiceEditor->Offer(choice ? variable->Item(5) : CTovVar());
  }
}

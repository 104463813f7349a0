/*
 * Runs the modal register of report forms for one class over the table Formularios. It also builds
 * the edit screen of a single form, with grids over DirForm, DirFormGr and CadVrf tied to that
 * form, and the tool that writes who may print each form. gRegister keeps what OpenFormRegister
 * was given, and the list's handlers and WriteFormAccessList read it later. EditFormRecord must
 * open the three child tables before BuildFormEditScreen builds grids over those globals, and it
 * drops them again once the edit screen returns. The static InstallOpener hands OpenFormRegister
 * to SetFormRegisterOpener when the module's statics are initialized.
 */
#include "reports/formregister.h"

#include <string>
#include <vector>

#include <wx/bitmap.h>
#include <wx/frame.h>

#include "base/bitmaps.h"
#include "base/files.h"
#include "base/messages.h"
#include "base/text.h"
#include "database/dataset.h"
#include "database/tovtable.h"
#include "grid/celleditors.h"
#include "grid/ctgrid.h"
#include "grid/tovcad.h"
#include "grid/usergroups.h"
#include "platform/textconv.h"
#include "reports/formoutput.h"
#include "screens/controls.h"
#include "screens/events.h"
#include "screens/peg.h"
#include "screens/selcad.h"
#include "screens/valueedit.h"

namespace {

// Shared by the form edit screen and the file-name dialog: a captioned window with a close box
// that floats over its parent and gets no taskbar entry.
constexpr long kScreenStyle = wxCAPTION | wxCLIP_CHILDREN | wxFULL_REPAINT_ON_RESIZE | wxCLOSE_BOX |
                              wxSYSTEM_MENU | wxFRAME_FLOAT_ON_PARENT | wxFRAME_NO_TASKBAR;
// ORed into every caller's rights before CreateButtons, so the "Confirmar" bit is set whatever the
// caller passed.
constexpr int32_t kConfirm = 8;

// One register state at a time: each OpenFormRegister overwrites it, and SetNewFormClass and
// WriteFormAccessList take the class from it.
FormRegisterState gRegister;

// Values behind the two choice editors of the edit screen: item i stands
// for element i + 1.
CTovVar gUserValues(ListDim{0, 1});
CTovVar gKindValues(ListDim{0, 1});

// The tables of the form being edited, and the user choice filled after the
// screen is built.
CTovTable* gRightsTable = nullptr;
// Valid only while EditFormRecord runs: opened before the screen is built, closed and nulled once
// it returns.
CTovTable* gGroupRightsTable = nullptr;
CTovTable* gVariablesTable = nullptr;
// Set while BuildFormEditScreen builds the grids and reset to null when the edit screen has run,
// so outside an edit they are null.
CTGChoice* gUserChoice = nullptr;
CTGChoice* gKindChoice = nullptr;

// Its constructor runs during static initialization, so the opener hook is set without any call
// from the rest of the program.
struct InstallOpener {
  InstallOpener() { SetFormRegisterOpener(&OpenFormRegister); }
} gInstallOpener;

// Non-text values are converted before trimming; the result is the raw bytes, so names compare and
// concatenate as std::string.
std::string Trimmed(const CTovVar& v) { return VarBytes(Trim(v.IsText() ? v : v.ConvertTo(VAR_TEXT))); }

// Controls must be parented to the current page when the screen has pages, else to its panel.
wxWindow* PageOf(CTovPeg* screen)
{
  return screen->GetCurrentPage() ? static_cast<wxWindow*>(screen->GetCurrentPage()) : screen->GetPanel();
}

CTovTable* OpenTable(const char* name)
{
  auto* table = new CTovTable();
  table->Open(name);
  return table;
}

// Takes the pointer by reference and nulls it, so a second call on the same global does nothing.
void DropTable(CTovTable*& table)
{
  if (!table)
    return;
  table->Close();
  delete table;
  table = nullptr;
}

// A grid of the edit screen over a table, its rows those of the form.
CTGrid* FormGrid(CTovPeg* screen, int32_t width, int32_t height, CTovTable* table, const char* linkField)
{
  CTGrid::Params p;
  p.parent = PageOf(screen);
  p.width = width;
  p.height = height;
  p.table = table;
  // The grid shows only the rows whose linkField holds the current form's number: FORM_NUM for
  // both rights tables, CAD_FRM for the variables.
  p.linkField = linkField;
  p.mask = "%99999999999999999999";
  p.joins = CTovVar(ListDim{0, 1});
  p.filter = CTovVar("");
  p.autoPost = true;
  return new CTGrid(p);
}

void FillUserChoice()
{
  gUserChoice->Clear();
  gUserChoice->Append(ToWx("Todos"));
  gUserValues = CTovVar(ListDim{0, 1});
  gUserValues.Append(CTovVar(int32_t(0)));
  CTovTable users;
  if (users.Open("CadUsu") && users.Query(CTovVar("SELECT RECNO,CAD_NOM FROM CadUsu ORDER BY CAD_NOM")))
    FillChoiceFromQuery(gUserChoice, gUserValues, &users, "CAD_NOM", "RECNO", false);
  users.Close();
  // Called after all appends, so the choice takes the final item list.
  gUserChoice->ReadItems();
}

void FillKindChoice()
{
  // The kinds are stored as their positions: "Caracter" 0, "Numérico" 1, "Data" 2, "Escolha" 3.
  gKindChoice->Clear();
  gKindValues = CTovVar(ListDim{0, 1});
  int32_t kind = 0;
  for (const char* name : {"Caracter", "Numérico", "Data", "Escolha"}) {
    gKindChoice->Append(ToWx(name));
    gKindValues.Append(CTovVar(kind++));
  }
  gKindChoice->ReadItems();
}

// Bound on the edit screen, so the window passed is that CTovPeg.
void EditDesignClicked(CTovJan* screen, wxEvent*) { EditFormDesign(static_cast<CTovPeg*>(screen)); }

// Packs the values in order as the list that fills the query's "?" placeholders.
CTovVar Params(std::initializer_list<CTovVar> values)
{
  CTovVar list(ListDim{0, 1});
  for (const CTovVar& v : values)
    list.Append(v);
  return list;
}

}  // namespace

FormRegisterState& CurrentFormRegister() { return gRegister; }

int32_t OpenFormRegister(wxWindow* parent, CTovVar formClass, CTForm_Data* values, CTovVar* classDefinitions,
                         int32_t rights, CTovVar* propertyDefinitions, HtmlMark* marks)
{
  // Kept as text, since it feeds the read-only class search field and the class parameter of the
  // access-list query.
  gRegister.formClass = formClass.IsText() ? formClass : formClass.ConvertTo(VAR_TEXT);
  // Emptied on every open, so the name search starts blank.
  gRegister.nameSearch = CTovVar("");
  gRegister.values = values;
  gRegister.classDefinitions = classDefinitions;
  gRegister.propertyDefinitions = propertyDefinitions;
  gRegister.marks = marks;

  // Open only while the register runs inside CreateButtons; dropped as soon as that returns.
  gRegister.table = OpenTable("Formularios");
  auto* list = new CTovCad(parent, "Cadastro de Formulários", gRegister.table);
  SetupFormsList(list);
  list->Bind(gRecordEditType, &EditFormRecord);
  // The return value of CreateButtons becomes the register's result.
  const int32_t result = list->CreateButtons(0, nullptr, rights | kConfirm, true);
  DropTable(gRegister.table);
  return result;
}

void SetupFormsList(CTovCad* list)
{
  wxWindow* page = list->GetCurrentPage() ? static_cast<wxWindow*>(list->GetCurrentPage()) : list->GetPanel();
  list->AddSearchKey("Nome");
  // Every search stays within the class, and a new row receives it.
  list->AddSearchField("Classe", new CTEdi(page, wxID_ANY, 350, EDI_TEXT, 45, ""), &gRegister.formClass, "CLASSE",
                       PEG_READ_ONLY, 90, PLACE_RIGHT, "=", STRETCH_HORIZONTAL);
  // The class field and the name field sit on separate rows of the search area.
  list->NewRow();
  list->AddSearchField("Nome", new CTEdi(page, wxID_ANY, 350, EDI_TEXT, 45, "&M"), &gRegister.nameSearch, "NOME",
                       PEG_EDITABLE, 90, PLACE_RIGHT);
  list->AddResultColumn("Nome", 80, LOC_SORT_TEXT, "NOME", "&M");
  wxBitmap bitmap;
  LoadResourceBitmap(bitmap, "botaoutilizar");
  list->AddTool(bitmap, "Listar formulários e usuários com acesso", kFormAccessToolId, &ListFormAccess, false);
  // A newly created row gets the register's class before it is edited.
  list->Bind(gRecordCreatedType, &SetNewFormClass);
}

void SetNewFormClass(CTovJan* list, wxEvent* event)
{
  // Only a screen with a table gets the class; either way Skip lets the creation event go on to
  // other handlers.
  if (CTovTable* table = static_cast<CTovPeg*>(list)->GetTable())
    table->SetField(CTovVar("CLASSE"), gRegister.formClass);
  event->Skip();
}

void EditFormRecord(CTovJan* screen, wxEvent*)
{
  auto* list = static_cast<CTovCad*>(screen);
  // Must be open before BuildFormEditScreen, whose grids and choices are built over these globals.
  gRightsTable = OpenTable("DirForm");
  gGroupRightsTable = OpenTable("DirFormGr");
  gVariablesTable = OpenTable("CadVrf");

  auto* edit = new CTovPeg(list->GetFrame(), "Editando Formulário", false, list->GetTable(), kScreenStyle);
  edit->AddPage("Cadastro");
  BuildFormEditScreen(edit);
  edit->EndSection();
  // Modal; a nonzero result tells the list that the edit was confirmed.
  const int32_t result = edit->Run(true, 0, false);

  // Cleared after Run, since the choices belonged to the edit screen that just finished.
  gUserChoice = nullptr;
  gKindChoice = nullptr;
  DropTable(gRightsTable);
  DropTable(gGroupRightsTable);
  DropTable(gVariablesTable);
  list->EditFinished(result != 0);
  if (list->GetFrame())
    list->GetFrame()->SetFocus();
}

void BuildFormEditScreen(CTovPeg* screen)
{
  wxWindow* page = PageOf(screen);
  screen->AddTableField("Nome", new CTEdi(page, wxID_ANY, 350, EDI_TEXT, 45, "&M"), "NOME", PEG_EDITABLE, 90,
                        PLACE_RIGHT, STRETCH_HORIZONTAL);
  screen->NewRow();

  // Each row grants the form to one user by USUARIO; the value is shown and chosen through
  // gUserChoice.
  CTGrid* users = FormGrid(screen, 350, 100, gRightsTable, "FORM_NUM");
  gUserChoice = new CTGChoice(users, wxID_ANY, &gUserValues);
  // Filled before the grid takes its rows, which show through the choice.
  FillUserChoice();
  users->AddColumn("Usuário", "USUARIO", 320, gUserChoice);
  screen->AddTableField("Dir. impressão", users, "RECNO", PEG_EDITABLE, 90, PLACE_RIGHT, STRETCH_HORIZONTAL);
  screen->NewRow();

  // Each row grants the form to a user group, picked from Grupos_Usuarios by name and stored as
  // its RECNO.
  CTGrid* groups = FormGrid(screen, 350, 100, gGroupRightsTable, "FORM_NUM");
  groups->AddColumn("Grupo", "Grupo", 320,
                    new CTGSelCad(groups, wxID_ANY, "Grupos_Usuarios", "Nome", "RECNO", &SelectUserGroup));
  screen->AddTableField("Dir. impressão", groups, "RECNO", PEG_EDITABLE, 90, PLACE_RIGHT, STRETCH_HORIZONTAL);
  screen->NewRow();

  // The variables the form asks for, one row each; CAD_TIP stores the kind position from
  // FillKindChoice.
  CTGrid* variables = FormGrid(screen, 450, 220, gVariablesTable, "CAD_FRM");
  variables->AddColumn("Variavel", "CAD_VAR", 150, new CTGEdi(variables, wxID_ANY, EDI_TEXT, 45, "&M"));
  variables->AddColumn("Conteúdo padrão", "CAD_VPD", 80, new CTGEdi(variables, wxID_ANY, EDI_TEXT, 0, ""));
  variables->AddColumn("Máscara", "CAD_MAS", 80, new CTGEdi(variables, wxID_ANY, EDI_TEXT, 45, ""));
  gKindChoice = new CTGChoice(variables, wxID_ANY, &gKindValues);
  FillKindChoice();
  variables->AddColumn("Tipo", "CAD_TIP", 100, gKindChoice);
  // No label and a label width of 0, so the variables grid takes the row's whole width.
  screen->AddTableField(nullptr, variables, "RECNO", PEG_EDITABLE, 0, PLACE_RIGHT, STRETCH_HORIZONTAL);
  screen->NewRow();

  screen->AddControl(" ", new CTButton(page, kEditFormDesignButtonId, "Editar formulário", 350), 90, PLACE_RIGHT,
                     STRETCH_NONE);
  // Bound by the button's id, so EditDesignClicked receives the edit screen itself.
  screen->Bind(wxEVT_BUTTON, &EditDesignClicked, kEditFormDesignButtonId);

}

void ListFormAccess(CTovJan* screen, wxEvent*)
{
  CTovVar fileName("");
  auto* dialog = new CTovPeg(screen->GetFrame(), "Listar usuários", false, nullptr, kScreenStyle);
  wxWindow* page = dialog->AddPage("Arquivo");
  dialog->AddVariableField("Arquivo", new CTEdi(page, wxID_ANY, 350, EDI_TEXT, 0, ""), &fileName, PEG_EDITABLE,
                           90, PLACE_RIGHT, STRETCH_HORIZONTAL);
  dialog->EndSection();
  // A cancelled dialog returns 0 and nothing is written.
  if (dialog->Run(true, 0, false) == 0)
    return;
  // A file that could not be written was reported already.
  if (!WriteFormAccessList(fileName))
    return;
  ShowMessage("Arquivo gerado");
}

bool WriteFormAccessList(CTovVar fileName)
{
  std::string text;
  CTovTable forms;
  CTovTable rights;
  // If either table fails to open or the form query fails, the text stays empty and an empty file
  // is still written.
  if (forms.Open("Formularios") && rights.Open("DirForm", false, false, &forms) &&
      forms.QueryWithParams(
          CTovVar("SELECT frm.RECNO,frm.NOME FROM Formularios frm WHERE CLASSE = ? ORDER BY NOME"),
          Params({gRegister.formClass}), true, false)) {
    // One block of lines for each form of the register's class, in name order.
    for (; !forms.IsEof(); forms.Next()) {
      const CTovVar name(forms.GetField(CTovVar("NOME")));
      const CTovVar recno(forms.GetRecno());
      if (rights.QueryWithParams(CTovVar("SELECT drf.RECNO FROM DirForm drf WHERE (drf.USUARIO = 0 OR "
                                         "drf.USUARIO IS NULL) AND drf.FORM_NUM = ?"),
                                 Params({recno})) &&
          !rights.IsEof()) {
        text += VarBytes(name.IsText() ? name : name.ConvertTo(VAR_TEXT)) + ";<Todos>\r\n";
        continue;
      }
      // Users given the form directly, then the members of its groups; a
      // name already listed is not listed again.
      std::vector<std::string> users;
      const char* queries[] = {
          "SELECT usr.RECNO,usr.CAD_NOM FROM CadUsu usr JOIN DirForm drf ON drf.USUARIO = usr.RECNO "
          "WHERE drf.FORM_NUM = ? ORDER BY CAD_NOM",
          "SELECT usr.RECNO,usr.CAD_NOM FROM CadUsu usr JOIN Grupos_Usuario gru ON gru.Usuario = usr.RECNO "
          "JOIN DirFormGr dfg ON dfg.Grupo = gru.Grupo WHERE dfg.FORM_NUM = ? ORDER BY CAD_NOM"};
      // A query that fails skips only that source of users.
      for (const char* sql : queries) {
        if (!rights.QueryWithParams(CTovVar(sql), Params({recno}), true, false))
          continue;
        for (; !rights.IsEof(); rights.Next()) {
          const std::string user = Trimmed(CTovVar(rights.GetField(CTovVar("CAD_NOM"))));
          bool listed = false;
          // The order seen is kept: direct users Ana, Bruno plus group members Ana, Carla give
          // Ana, Bruno, Carla.
          for (const std::string& u : users)
            listed = listed || u == user;
          if (!listed)
            users.push_back(user);
        }
      }
      const std::string form = Trimmed(name);
      // A form nobody was given gets the single line "<Nenhum>".
      if (users.empty())
        text += form + ";<Nenhum>\r\n";
      for (const std::string& user : users)
        text += form + ";" + user + "\r\n";
    }
  }
  rights.Close();
  forms.Close();
  const CTovVar bytes(text.c_str());
  // The result of the file write is the function's result; an empty text still yields a file.
  return WriteVarToFile(&fileName, &bytes);
}

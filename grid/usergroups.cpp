/*
 * Maintains user groups with a CTTCad screen over Grupos_Usuarios. Its edit form holds a tree of
 * the program's menu functions, each marked granted or denied for the group from its Dir_Grupos
 * row, and a right click switches that right. OnOpen opens Dir_Grupos nested in the groups table
 * and loads the two tree images; BuildEditForm builds the tree, and RefreshRightsTree repaints it
 * after every click. gUserGroupsScreen keeps one screen that does not block, the choosers make a
 * controller for each call, and DeclareUserGroupField offers a group's name to form data.
 */
#include "grid/usergroups.h"

#include <string>

#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/imaglist.h>
#include <wx/treectrl.h>

#include "base/bitmaps.h"
#include "base/messages.h"
#include "database/declarations.h"
#include "database/rights.h"
#include "database/tovtable.h"
#include "grid/tovcad.h"
#include "screens/controls.h"
#include "screens/events.h"
#include "screens/formdata.h"
#include "screens/peg.h"
#include "screens/rightstree.h"
#include "screens/valueedit.h"

// The screen OpenUserGroupsScreen opened; OnClosed clears it, so the next menu click opens a new
// screen instead of focusing the old one.
CTTCadCadGruposUsuarios* gUserGroupsScreen = nullptr;

namespace {

const char kTitle[] = "Cadastro de Grupos de Usuários";
const char kLockedQuestion[] = "Direito do grupo de usuários esta bloqueado,\ncontinuar aguardando ?";

int32_t UserGroupsMenuCommand(int32_t)
{
  OpenUserGroupsScreen(wxTheApp ? wxTheApp->GetTopWindow() : nullptr);
  return 0;
}

CTovMenuDef gUtilitiesMenu("&Utilitários", "", nullptr, nullptr, 0x7000, -1, 0, 0, -1);
CTovMenuDef gUserGroupsMenu("&Grupos de usuários", "Cadastro de grupos de usuários", nullptr, UserGroupsMenuCommand,
                            kUserGroupsCommand, 0x7000, 0, 0, -1);
// The bits 1, 4 and 2 match TCAD_EDIT, TCAD_DELETE and TCAD_INSERT of the record screen.
CTovRightDef gAlterRight("Alterar", 1, 0, kUserGroupsCommand);
CTovRightDef gDeleteRight("Excluir", 4, 0, kUserGroupsCommand);
CTovRightDef gInsertRight("Incluir", 2, 0, kUserGroupsCommand);

// Passes the event on untouched.
void NothingToDo(CTovJan*, wxEvent* event) { event->Skip(); }

void RightsTreeClicked(CTovJan* form, wxEvent* event)
{
  // The cast leaves out screens whose controller is not a user-groups one.
  if (auto* controller = dynamic_cast<CTTCadCadGruposUsuarios*>(CTTCad::Of(form)))
    controller->OnRightsTreeClick(static_cast<CTovPeg*>(form), static_cast<wxTreeEvent*>(event));
}

wxBitmap MaskedBitmap(const char* name)
{
  wxBitmap bitmap;
  LoadResourceBitmap(bitmap, name);
  // White pixels become transparent; a bitmap that failed to load comes back invalid and without a
  // mask.
  if (bitmap.IsOk())
    bitmap.SetMask(new wxMask(bitmap, *wxWHITE));
  return bitmap;
}

CTovVar OneValue(const CTovVar& value)
{
  // A one-element list that callers extend into query parameters.
  CTovVar list(ListDim{0, 1});
  list.Append(value);
  return list;
}

// The chooser's controller lives on the heap: its list schedules it for
// deletion at idle time when the choice ends. A chooser whose table did not
// open was never scheduled and is deleted here.
int32_t RunChooser(wxWindow* parent, CTovTable* table, CTovVar fixedFilter, CTovVar* out)
{
  auto* controller = new CTTCadCadGruposUsuarios();
  const int32_t rights = int32_t(GetRights(kUserGroupsCommand, gCurrentUser));
  const int32_t result = controller->Select(parent, table, kTitle, "Grupos_Usuarios", nullptr, rights, 0, nullptr,
                                            false, fixedFilter);
  // The selection is copied before the controller can be deleted.
  if (out)
    *out = controller->GetSelection();
  if (!wxTheApp || !wxTheApp->IsScheduledForDestruction(controller))
    delete controller;
  return result;
}

}  // namespace

CTTCadCadGruposUsuarios::~CTTCadCadGruposUsuarios()
{
  // The nested rights table is closed before it is deleted; images_ is deleted here because
  // SetImageList does not hand the list to the tree.
  if (rights_) {
    rights_->Close();
    delete rights_;
  }
  delete images_;
}

void CTTCadCadGruposUsuarios::OnOpen()
{
  // The name search starts empty each time the screen opens.
  nameSearch_ = CTovVar("");
  // Both images are 15x13 with masks, and their indexes mark granted and denied items.
  images_ = new wxImageList(15, 13, true, 2);
  grantedImage_ = images_->Add(MaskedBitmap("menu_habilitado"));
  deniedImage_ = images_->Add(MaskedBitmap("menu_desabilitado"));
  // Nested in the screen's table: a switched right belongs to the edit of
  // the group and is committed or dropped with it.
  rights_ = new CTovTable();
  rights_->Open("Dir_Grupos", false, false, GetTable());
}

void CTTCadCadGruposUsuarios::SetupList(CTovCad* list)
{
  // The search field goes on the list's current page, or on its panel when it has none.
  wxWindow* page = list->GetCurrentPage() ? static_cast<wxWindow*>(list->GetCurrentPage()) : list->GetPanel();
  list->AddSearchKey("Nome");
  list->AddSearchField("Nome", new CTEdi(page, wxID_ANY, 350, EDI_TEXT, 45, "&M"), &nameSearch_, "Nome",
                       PEG_EDITABLE, 90, PLACE_RIGHT, nullptr, STRETCH_HORIZONTAL);
  list->AddResultColumn("Nome", 160, LOC_SORT_TEXT, "Nome", "&M");
  list->Bind(gRecordEditSavedType, &NothingToDo);
}

void CTTCadCadGruposUsuarios::BuildEditForm(CTovPeg* form)
{
  // Every edit form gets a new tree, and tree_ points at the tree of the form now running.
  wxWindow* page = form->AddPage("Cadastro");
  form->AddTableField("Nome", new CTEdi(page, wxID_ANY, 350, EDI_TEXT, 45, "&M"), "Nome", PEG_EDITABLE, 90,
                      PLACE_RIGHT, STRETCH_HORIZONTAL);
  form->NewRow();
  form->PlaceControl(new CTStatic(page, "Direitos", 90), PLACE_RIGHT);
  tree_ = new wxTreeCtrl(page, kRightsTreeId, wxDefaultPosition, wxSize(350, 200),
                         wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT, wxDefaultValidator, wxString::FromAscii("treeCtrl"));
  form->PlaceControl(tree_, PLACE_RIGHT);
  tree_->SetImageList(images_);
  // The root stands for all functions and is never switched; it is drawn denied, and only its
  // descendants show the group's rights.
  const wxTreeItemId root =
      tree_->AddRoot(wxString::FromAscii("Sistema"), deniedImage_, -1, new CTItemData(kAllRightsFunction, 1, 0));
  FillMenuTree(tree_, root);
  // Rights 0 for the root's function mean that a child of that same function is drawn from 0
  // rather than from a query.
  RefreshRightsTree(tree_, root, kAllRightsFunction, 0);
  tree_->Expand(root);
  form->Bind(wxEVT_TREE_ITEM_RIGHT_CLICK, &RightsTreeClicked, kRightsTreeId);
}

void CTTCadCadGruposUsuarios::OnClosed()
{
  tree_ = nullptr;
  if (gUserGroupsScreen == this)
    gUserGroupsScreen = nullptr;
}

int64_t CTTCadCadGruposUsuarios::GetGroupRight(int32_t command, int64_t group)
{
  // 0 when the rights table is missing, the query fails or the group has no row for the function.
  if (!rights_)
    return 0;
  CTovVar params = OneValue(CTovVar(group));
  params.Append(CTovVar(command));
  if (!rights_->QueryWithParams(CTovVar("SELECT * FROM Dir_Grupos WHERE Grupo = ? AND Funcao = ?"), params) ||
      rights_->IsEof())
    return 0;
  return CTovVar(rights_->GetField(CTovVar("Direito"))).ToInt64();
}

bool CTTCadCadGruposUsuarios::CanToggleRights() const
{
  CTovPeg* form = GetEditForm();
  // Rights switch only while an edit form runs that is not read-only, and only for a user who
  // holds the edit right.
  return form && !form->IsReadOnly() && (GetRights() & TCAD_EDIT) != 0 && rights_;
}

bool CTTCadCadGruposUsuarios::ToggleGroupRight(int64_t group, int32_t command, int64_t mask)
{
  if (!CanToggleRights())
    return false;
  CTovVar params = OneValue(CTovVar(group));
  params.Append(CTovVar(command));
  const CTovVar select("SELECT * FROM Dir_Grupos WHERE Grupo = ? AND Funcao = ?");
  int64_t rights = 0;
  // A function without a row gets a new row for this group, starting from no rights.
  if (!rights_->QueryWithParams(select, params) || rights_->IsEof()) {
    if (!rights_->Append())
      return false;
    rights_->SetField(CTovVar("Grupo"), CTovVar(group));
    rights_->SetField(CTovVar("Funcao"), CTovVar(command));
  } else {
    // The group's edit holds its own transaction: waiting means asking
    // again, never rolling back what the form already changed.
    while (!rights_->LockRecord()) {
      MessageBoxArgs args;
      args.message = CTovVar(kLockedQuestion);
      args.caption = CTovVar(kMessageCaption);
      args.style = MSG_YES_NO | 0x0400;  // question icon
      if (ShowMessage(args) != ANSWER_YES)
        return false;
    }
    rights = CTovVar(rights_->GetField(CTovVar("Direito"))).ToInt64();
  }
  // When any bit of mask is set, all of mask's bits are cleared, otherwise all are set: rights 5
  // with mask 4 give 1, rights 1 with mask 4 give 5, and rights 1 with mask 3 give 0.
  rights = (rights & mask) ? (rights & ~mask) : (rights | mask);
  rights_->SetField(CTovVar("Direito"), CTovVar(rights));
  return rights_->Post();
}

void CTTCadCadGruposUsuarios::RefreshRightsTree(wxTreeCtrl* tree, const wxTreeItemId& item, int32_t command,
                                                int64_t rights)
{
  // The group is the current record of the groups table; without that table the queries use group
  // 0.
  const int64_t group = GetTable() ? GetTable()->GetRecno() : 0;
  wxTreeItemIdValue cookie;
  for (wxTreeItemId child = tree->GetFirstChild(item, cookie); child.IsOk(); child = tree->GetNextChild(item, cookie)) {
    auto* data = static_cast<CTItemData*>(tree->GetItemData(child));
    if (!data)
      continue;
    // A child of the same function as its parent takes the parent's rights without a query; any
    // other child reads its own row. It shows granted when those rights share a bit with its mask,
    // as stored 5 against mask 4 does.
    const int64_t own = data->functionId == command ? rights : GetGroupRight(data->functionId, group);
    tree->SetItemImage(child, (own & data->rights) != 0 ? grantedImage_ : deniedImage_);
    if (tree->ItemHasChildren(child))
      RefreshRightsTree(tree, child, data->functionId, own);
  }
}

void CTTCadCadGruposUsuarios::OnRightsTreeClick(CTovPeg*, wxTreeEvent* event)
{
  if (!tree_ || !event)
    return;
  const wxTreeItemId item = event->GetItem();
  auto* data = item.IsOk() ? static_cast<CTItemData*>(tree_->GetItemData(item)) : nullptr;
  // The root item is never switched, and the whole tree is repainted from the root whether or not
  // the switch succeeded.
  if (data && data->functionId != kAllRightsFunction && GetTable())
    ToggleGroupRight(GetTable()->GetRecno(), data->functionId, data->rights);
  const wxTreeItemId root = tree_->GetRootItem();
  tree_->SetItemImage(root, deniedImage_);
  RefreshRightsTree(tree_, root, kAllRightsFunction, 0);
}

void OpenUserGroupsScreen(wxWindow* parent)
{
  // Only one such screen: a second request brings the open list forward.
  if (gUserGroupsScreen) {
    gUserGroupsScreen->FocusList();
    return;
  }
  auto* controller = new CTTCadCadGruposUsuarios();
  gUserGroupsScreen = controller;
  const int32_t rights = int32_t(GetRights(kUserGroupsCommand, gCurrentUser));
  controller->Open(parent, kTitle, "Grupos_Usuarios", nullptr, rights, 0, nullptr, false);
  // A table that would not open was reported and left no list, so nothing
  // will ever close this screen: the next menu click must try again.
  if (!controller->GetList() && !(wxTheApp && wxTheApp->IsScheduledForDestruction(controller))) {
    if (gUserGroupsScreen == controller)
      gUserGroupsScreen = nullptr;
    delete controller;
  }
}

int32_t SelectUserGroup(wxWindow* parent, CTovTable* table, CTovVar* out, CTovVar fixedFilter)
{
  return RunChooser(parent, table, fixedFilter, out);
}

int32_t RunUserGroupsChooser(wxWindow* parent, CTovTable* table)
{
  return RunChooser(parent, table, CTovVar(""), nullptr);
}

void DeclareUserGroupField(CTForm_Data* values, CTovVar* fieldList, CTovTable* dataset, CTovVar* mode, int32_t kind,
                           const char* namePrefix, const char* alias)
{
  // With a dataset and a mode that is not a list, the values are loaded, into grid fields when the
  // mode is the number 1, and nothing is declared.
  if (dataset && mode && !mode->IsList()) {
    if (mode->IsNumeric() && mode->ToInt() == 1)
      CTForm_Data::LoadGridFields(values, *fieldList, dataset);
    else
      CTForm_Data::LoadFields(values, *fieldList, dataset);
    return;
  }
  // When declaring, a null alias becomes DR000, and the entry name is the prefix followed by
  // GrupoUsuario_Nome.
  const std::string tableAlias = alias ? alias : "DR000";
  const std::string entryName = std::string(namePrefix ? namePrefix : "") + "GrupoUsuario_Nome";
  const CTovVar column((tableAlias + "Nome").c_str());
  CTovVar* entry = values->FindEntry(CTovVar(entryName.c_str()), true);
  // The declared row holds the alias, the column, the aliased column, the table, the entry's
  // address and the entry name, in that order.
  CTovVar row(ListDim{0, 1});
  row.Append(CTovVar(tableAlias.c_str()));
  row.Append(CTovVar("Nome"));
  row.Append(column);
  row.Append(CTovVar("Grupos_Usuarios"));
  row.Append(CTovVar(static_cast<void*>(entry)));
  row.Append(CTovVar(entryName.c_str()));
  fieldList->Append(row);
  const CTovVar key(static_cast<void*>(entry));
  // The field gets a text of 45 X characters and is then marked as not used.
  values->SetField(key, dataset, column, CTovVar(std::string(45, 'X').c_str()), kind);
  values->SetUsed(key, 0);
}

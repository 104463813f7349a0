#pragma once
// "Cadastro de Grupos de Usuários": the user groups (Grupos_Usuarios) and,
// on each group's edit form, the tree of every declared menu command with
// the group's rights (Dir_Grupos), switched with a right click. The rights
// change inside the edit form's transaction: "Confirmar" keeps them, closing
// the form without it drops them, and only a user who may alter groups on
// an editable form can switch them.

#include <cstdint>

#include <wx/treebase.h>

#include "base/tovvar.h"
#include "grid/tovtcad.h"

class CTForm_Data;
class CTovTable;
class wxEvent;
class wxImageList;
class wxTreeCtrl;
class wxTreeEvent;

constexpr int32_t kUserGroupsCommand = 12286;
constexpr int32_t kRightsTreeId = 4096;

class CTTCadCadGruposUsuarios : public CTTCad {
 public:
  CTTCadCadGruposUsuarios() = default;
  ~CTTCadCadGruposUsuarios() override;

  void OnOpen() override;
  void SetupList(CTovCad* list) override;
  void BuildEditForm(CTovPeg* form) override;
  void OnClosed() override;

  // The group's right bits for the command; 0 without a Dir_Grupos row.
  int64_t GetGroupRight(int32_t command, int64_t group);
  // Flips the mask's bits in the group's row of the command (created when
  // missing). False when nothing changed: not allowed, or the row stayed
  // locked by another station and the user stopped waiting.
  bool ToggleGroupRight(int64_t group, int32_t command, int64_t mask);
  // The granted/denied images of every node below the item.
  void RefreshRightsTree(wxTreeCtrl* tree, const wxTreeItemId& item, int32_t command, int64_t rights);
  void OnRightsTreeClick(CTovPeg* form, wxTreeEvent* event);

  wxTreeCtrl* GetRightsTree() const { return tree_; }
  // Whether the rights of the group being edited may be switched.
  bool CanToggleRights() const;

 private:
  CTovVar nameSearch_{""};
  CTovTable* rights_ = nullptr;
  wxImageList* images_ = nullptr;
  int32_t grantedImage_ = -1;
  int32_t deniedImage_ = -1;
  wxTreeCtrl* tree_ = nullptr;
};

// The one non-modal user-groups screen; null when none is open.
extern CTTCadCadGruposUsuarios* gUserGroupsScreen;

// The menu handler: opens the screen, or brings the open one forward.
void OpenUserGroupsScreen(wxWindow* parent);

// The modal chooser; 1 when groups were chosen, their RECNOs then in *out.
// Fits the picker maintenance hook (CTGSelCad of the forms register).
int32_t SelectUserGroup(wxWindow* parent, CTovTable* table, CTovVar* out, CTovVar fixedFilter);
int32_t RunUserGroupsChooser(wxWindow* parent, CTovTable* table);

// The report-data field of a group's name: loads it from the dataset, or
// declares it (alias "DR000" unless given) as prefix + "GrupoUsuario_Nome".
void DeclareUserGroupField(CTForm_Data* values, CTovVar* fieldList, CTovTable* dataset, CTovVar* mode, int32_t kind,
                           const char* namePrefix, const char* alias);

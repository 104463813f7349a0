#pragma once
// The rights tree of the group-rights screen: the declared menus with their
// entries, and under each command the rights declared for it. Every node
// carries a CTItemData owned by the tree.

#include <cstdint>

#include <wx/treebase.h>

class wxTreeCtrl;

// One node per top-level menu under the root, filled with its entries.
void FillMenuTree(wxTreeCtrl* tree, const wxTreeItemId& root);

// Adds the entries from the position on under the parent, descending into
// submenus; stops after a submenu's end mark or on a top-level entry (left
// for the caller).
void AddMenuNodes(int32_t& position, wxTreeCtrl* tree, const wxTreeItemId& parent);

// One node per right declared for the function, in registration order.
void AddRightNodes(wxTreeCtrl* tree, const wxTreeItemId& parent, int32_t functionId);

/*
 * Builds the rights tree from the global menu declarations, a flat list in gMenuDefs whose nesting
 * comes only from the order of entries: top-level entries, submenu openers and submenu end marks.
 * FillMenuTree walks the list and passes one shared position to AddMenuNodes, which moves it
 * forward as it uses up entries and calls itself for each submenu. Each command entry then gets
 * the rights declared for it in gRightDefs through AddRightNodes.
 */
#include "screens/rightstree.h"

#include <wx/treectrl.h>

#include "database/declarations.h"
#include "database/rights.h"
#include "platform/textconv.h"

namespace {

// With no declarations loaded the count is 0, so the walks add nothing.
int32_t EntryCount() { return gMenuDefs ? gMenuDefs->Count() : 0; }

wxTreeItemId AppendMenuNode(wxTreeCtrl* tree, const wxTreeItemId& parent, const CTovMenuDef* entry)
{
  CTovVar caption = StripAmpersands(entry->caption);
  // Menu nodes carry the command id, zero low bits and the upper 32 bits of kMenuRightBit as their
  // second bit word.
  return tree->AppendItem(parent, ToWx(caption.GetText(), size_t(caption.Length())), 0, -1,
                          new CTItemData(entry->commandId, 0, uint32_t(kMenuRightBit >> 32)));
}

}  // namespace

void FillMenuTree(wxTreeCtrl* tree, const wxTreeItemId& root)
{
  int32_t position = 0;
  while (position < EntryCount()) {
    const CTovMenuDef* entry = gMenuDefs->At(position);
    // The position moves past the top entry first, so AddMenuNodes starts at its first child;
    // entries before the first MENU_TOP are passed over.
    ++position;
    if (entry->kind != MENU_TOP)
      continue;
    wxTreeItemId node = AppendMenuNode(tree, root, entry);
    AddMenuNodes(position, tree, node);
  }
}

void AddMenuNodes(int32_t& position, wxTreeCtrl* tree, const wxTreeItemId& parent)
{
  while (position < EntryCount()) {
    const CTovMenuDef* entry = gMenuDefs->At(position);
    switch (entry->kind) {
      case MENU_ITEM: {
        wxTreeItemId node = AppendMenuNode(tree, parent, entry);
        AddRightNodes(tree, node, entry->commandId);
        ++position;
        break;
      }
      case MENU_SUBMENU: {
        // The position moves past the opener before the recursive call, which then returns just
        // after the matching end mark.
        ++position;
        wxTreeItemId node = AppendMenuNode(tree, parent, entry);
        AddMenuNodes(position, tree, node);
        break;
      }
      case MENU_SUBMENU_END:
        // Using up the end mark lets the caller go on with the entry after it.
        ++position;
        return;
      case MENU_TOP:
      case MENU_TOP_ITEM:
        // The next top-level entry belongs to the caller.
        return;
      default:
        // Separators give no node; kinds this list does not have are passed over.
        ++position;
        break;
    }
  }
}

void AddRightNodes(wxTreeCtrl* tree, const wxTreeItemId& parent, int32_t functionId)
{
  // gRightDefs is checked on every pass, so without a rights list no node is added.
  for (int32_t i = 0; gRightDefs && i < gRightDefs->Count(); ++i) {
    const CTovRightDef* right = gRightDefs->At(i);
    if (right->functionId == functionId)
      tree->AppendItem(parent, ToWx(right->name ? right->name : ""), 0, -1,
                       new CTItemData(functionId, uint32_t(right->bits), uint32_t(right->bits2)));
  }
}

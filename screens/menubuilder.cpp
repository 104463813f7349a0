#include "screens/menubuilder.h"

#include <wx/frame.h>
#include <wx/menu.h>

#include "database/declarations.h"
#include "database/rights.h"
#include "database/tovtable.h"
#include "platform/textconv.h"

namespace {

// A command that runs from code but has no visible item.
const uint32_t kHiddenCommand = 0x80000001u;

int32_t EntryCount() { return gMenuDefs ? gMenuDefs->Count() : 0; }

const CTovMenuDef* EntryAt(int32_t position) { return gMenuDefs->At(position); }

wxString Text(const char* text) { return ToWx(text ? text : ""); }

// Passes over a submenu whose entries start at the position, nested submenus
// and its end mark included. A top-level entry ends the walk where it stands:
// a submenu left without its end mark must not swallow the next menu.
void SkipSubmenu(int32_t& position)
{
  int32_t depth = 1;
  while (position < EntryCount() && depth > 0) {
    int32_t kind = EntryAt(position)->kind;
    if (kind == MENU_TOP || kind == MENU_TOP_ITEM)
      return;
    if (kind == MENU_SUBMENU)
      ++depth;
    else if (kind == MENU_SUBMENU_END)
      --depth;
    ++position;
  }
}

}  // namespace

bool IsMenuEntryAvailable(int32_t commandId, int32_t availability)
{
  uint64_t rights = uint64_t(GetRights(commandId, gCurrentUser, nullptr, false));
  return (rights & kMenuRightBit) != 0 && (uint32_t(availability) & 0x7FFFFFFFu) != 0;
}

wxMenu* BuildMenu(int32_t& position)
{
  wxMenu* menu = new wxMenu(wxString());
  while (position < EntryCount()) {
    const CTovMenuDef* entry = EntryAt(position);
    switch (entry->kind) {
      case MENU_ITEM:
        if (IsMenuEntryAvailable(entry->commandId, entry->availability) &&
            uint32_t(entry->availability) != kHiddenCommand)
          menu->Append(entry->commandId, Text(entry->caption), Text(entry->helpText));
        ++position;
        break;
      case MENU_SUBMENU:
        ++position;
        // A submenu is offered as its first entry is; one that ends the list
        // has nothing to offer.
        if (position < EntryCount() && IsMenuEntryAvailable(entry->commandId, EntryAt(position)->availability)) {
          wxMenu* submenu = BuildMenu(position);
          menu->Append(entry->commandId, Text(entry->caption), submenu, Text(entry->helpText));
        } else {
          SkipSubmenu(position);
        }
        break;
      case MENU_SEPARATOR:
        menu->AppendSeparator();
        ++position;
        break;
      case MENU_SUBMENU_END:
        ++position;
        return menu;
      case MENU_TOP:
      case MENU_TOP_ITEM:
        // The next top-level entry: this menu is complete.
        return menu;
      default:
        // Not a kind of this list: passed over.
        ++position;
        break;
    }
  }
  return menu;
}

void BuildMenuBar(wxFrame* frame)
{
  wxMenuBar* bar = new wxMenuBar();
  int32_t position = 0;
  while (position < EntryCount()) {
    const CTovMenuDef* entry = EntryAt(position);
    // A top-level menu is offered as its first entry is; one that ends the
    // list has no entry and is left out.
    if (entry->kind != MENU_TOP || position + 1 >= EntryCount() ||
        !IsMenuEntryAvailable(entry->commandId, EntryAt(position + 1)->availability)) {
      ++position;
      continue;
    }
    ++position;
    wxMenu* menu = BuildMenu(position);
    bar->Append(menu, Text(entry->caption));
  }
  // The frame does not destroy a bar it is given a replacement for.
  wxMenuBar* previous = frame->GetMenuBar();
  frame->SetMenuBar(bar);
  delete previous;
}

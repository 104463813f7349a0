#pragma once
// The menus of the application window are built at run time from the menu
// declarations, filtered by the signed-in user's rights and by each entry's
// availability word. An item keeps its entry's command id, so a click reaches
// the frame as a menu command event with that id.

#include <cstdint>

class wxFrame;
class wxMenu;

// Whether the current user's rights for the command carry the menu bit (63)
// and the availability has one of bits 0-30 set.
bool IsMenuEntryAvailable(int32_t commandId, int32_t availability);

// Builds the menu bar from every top-level menu the user may see and gives it
// to the frame (a bar the frame had before is destroyed).
void BuildMenuBar(wxFrame* frame);

// Builds one menu from the entries at the position in gMenuDefs; on return
// the position stands after what was used (after the end mark of a submenu,
// or on the next top-level entry).
wxMenu* BuildMenu(int32_t& position);

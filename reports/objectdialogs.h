#pragma once
// The macro buttons shared by the option dialogs of the form's classes and
// drawn objects. While a dialog is open (one at a time, GUI thread) the
// macros it offers are kept here: the dialog copies them in before it runs
// and takes them back when the user confirms.

#include <wx/event.h>
#include <wx/frame.h>

#include "base/tovvar.h"

class CTForm_Data;
class CTovJan;

// The frame of every option dialog of objects and fills.
constexpr long kOptionsDialogStyle = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxCLIP_CHILDREN |
                                     wxFULL_REPAINT_ON_RESIZE | wxFRAME_FLOAT_ON_PARENT | wxFRAME_NO_TASKBAR;

// Ids of the macro buttons: "Editar macro" / "Macro anterior", and
// "Macro posterior".
constexpr int32_t kEditMacroButtonId = 4097;
constexpr int32_t kEditAfterMacroButtonId = 4098;

CTovVar& MacroUnderEdit();
CTovVar& AfterMacroUnderEdit();
// The values table whose names the macro editor lists.
void SetMacroTable(CTForm_Data* table);
CTForm_Data* GetMacroTable();

// Edits the macro under edit; a cancelled edit keeps the old text.
void EditMacroButton(CTovJan* screen, wxEvent* event);
// Edits the after-macro under edit the same way, leaving the macro under
// edit as it was.
void EditAfterMacroButton(CTovJan* screen, wxEvent* event);

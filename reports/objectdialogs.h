#pragma once
// The macro buttons shared by the option dialogs of the form's classes and
// drawn objects. While a dialog is open (one at a time, GUI thread) the
// macros it offers are kept here: the dialog copies them in before it runs
// and takes them back when the user confirms.

#include <wx/event.h>

#include "base/tovvar.h"
#include "screens/tovjan.h"

class CTForm_Data;
class CTovCtrl;
class CTovJan;
class CTovPeg;
class wxWindow;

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

// What the option dialogs of the report forms share: the screen with its
// "Propriedades" page, the label width, lengths (0.1 mm) shown in
// centimetres, "S"/"N" check boxes, a field bound to a value and a macro
// button.
namespace formdialog {
extern const int32_t kLabelWidth;
// An options screen in the dialog frame with its first page, named
// pageName, returned through page. Run it modally; it deletes itself when
// the run ends.
CTovPeg* NewOptionsScreen(wxWindow* parent, const char* title, wxWindow** page,
                          const char* pageName = "Propriedades");
CTovVar Shown(double length);
double Stored(const CTovVar& value);
CTovVar YesNo(bool yes);
bool IsYes(const CTovVar& value);
void Field(CTovPeg* screen, const char* label, CTovCtrl* control, CTovVar* value);
void MacroButton(CTovPeg* screen, wxWindow* page, int32_t id, const char* caption, CTovJanCallback handler,
                 int32_t width = 220);
}  // namespace formdialog

#pragma once
// The small dialogs before a record is printed: which form of the record's
// class (among those the user may print), which printer, whether to preview;
// the "Formulários" button opens the forms register to create or change a
// form. PrintRecordForms serves any caller with a page routine of its own;
// the record-form controller's dialog (installed as its print hook) also
// writes to a text file and stays open for one print after another.

#include <cstdint>

#include "base/tovvar.h"
#include "reports/printjob.h"

class CTForm_Data;
class CTTCad;
class CTovJan;
class CTovPeg;
class HtmlMark;
class wxEvent;
class wxWindow;

constexpr int32_t kFormsButtonId = 4352;

// Lets the caller publish values and add controls to the dialog's first
// page, above the form choice.
using PrintSetupCallback = void (*)(CTovVar* classDefinitions, CTForm_Data* values, CTovPeg* dialog);

// form: a form class (text; the dialog offers its forms) or a form stream
// (binary; the dialog asks only printer and preview). Shows the dialog and
// prints `passes` times; false when the user cancelled a dialog.
// logicalPrinter -1: the system's default printer is offered first.
bool PrintRecordForms(wxWindow* parent, CTovVar title, CTovVar form, PrintSetupCallback setup,
                      PageCallback pageCallback, CTovVar* classDefinitions, CTForm_Data* values,
                      int32_t registerRights, CTovVar* propertyDefinitions, int32_t passes, int32_t* pageNumber,
                      int32_t logicalPrinter, HtmlMark* marks);

// The controller whose record print runs.
extern CTTCad* gCurrentPrintTCad;
// The page routine of a controller's print: its PrintPage.
bool ForwardToCurrentTCad(CTovPrinter* printer, CTF_Form* form, int32_t page, PrintJobState* state, wxDC* dc,
                          CTovVar formKey);

// The controller's print dialog (its print hook).
void PrintTCadRecord(CTTCad* controller, CTovJan* screen);
// The controller dialog's forms register (its hook).
void OpenTCadFormsRegister(CTTCad* controller, CTovPeg* dialog);

// "Formulários" of the two dialogs.
void FormsButtonClicked(CTovJan* dialog, wxEvent* event);
void TCadFormsButtonClicked(CTovJan* dialog, wxEvent* event);

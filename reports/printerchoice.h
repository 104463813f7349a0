#pragma once
// Choosing a printer: the default CUPS destination, the installed ones, and
// the logical printers 0 to 9, an installation setting ("Printer0" to
// "Printer9" in gConfig) that maps the number a form asks for to a device.

#include <cstdint>

#include "base/tovvar.h"

class wxItemContainer;
class wxWindow;

// The name of the default destination; the empty text when there is none.
CTovVar GetDefaultPrinterName();
// Clears the choice and replaces names by a new list (base 1); appends every
// installed destination's name to both.
void FillPrinterChoice(wxItemContainer* choice, CTovVar& names);
// The device defined for logical printer 0 to 9 (empty when not defined);
// the empty text for any other number.
CTovVar GetLogicalPrinter(int32_t number);
// Clears the choice and replaces numbers by a new list; ten items "k - device"
// and the numbers 0 to 9.
void FillLogicalPrinterChoice(wxItemContainer* choice, CTovVar& numbers);
// The modal dialog that defines the ten logical printers.
void DefineLogicalPrinters(wxWindow* parent);

#pragma once
// Printing a record belongs to the report forms, which sit above the grids:
// the record-form controller reaches its print dialog and the forms register
// through these hooks, which the report forms install from a static object
// when they are linked in. Without them "Imprimir" does nothing.

class CTTCad;
class CTovJan;
class CTovPeg;

struct RecordPrintHooks {
  // The controller's print dialog over a screen (its record list or its edit
  // form); returns when the user cancels it.
  void (*printRecord)(CTTCad* controller, CTovJan* screen) = nullptr;
  // "Formulários" of that dialog: the forms register, then the form choice
  // refilled.
  void (*openFormsRegister)(CTTCad* controller, CTovPeg* dialog) = nullptr;
};

void SetRecordPrintHooks(const RecordPrintHooks& hooks);
const RecordPrintHooks& GetRecordPrintHooks();

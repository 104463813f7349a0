#pragma once
// The value formatter shared by "Formatar" and "Imprimir": a value laid into
// a mask, a date into one of the date masks, or the value's own text form.

#include "base/tovvar.h"

// value and mask may be null (no argument); a mask that is no text counts as
// absent. Logs why a value without a mask gives nothing.
CTovVar FormatMacroValue(const CTovVar* value, const CTovVar* mask);

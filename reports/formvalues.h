#pragma once
// The named values through which objects, classes and the print job talk to
// their macros, and the compile-once routine of those macros.

#include <cstdint>

#include "base/tovvar.h"

class CTF_Form;
class CTForm_Data;

// A number read back from a macro (0 when missing or not a number).
double FormNumber(CTForm_Data* values, const char* name);
// The same truncated to a whole int32, clamped instead of wrapped.
int32_t FormInt32(CTForm_Data* values, const char* name);
int32_t TruncToInt32(double v);
// Whether the value is the text "S"; a missing value takes the default.
bool FormYes(CTForm_Data* values, const char* name, const char* defaultValue);
void PutFormValue(CTForm_Data* values, const char* name, const CTovVar& value);

// Compiles a macro body as the entry routine, against the form's values.
CTovVar CompileFormMacro(CTF_Form* form, const CTovVar& body);
// Runs the body, compiling it first when compiled is still an empty text; a
// compilation with a diagnostic shows it once in a box with that caption
// (the compiled result is kept, so the box does not come back at every
// occurrence of a job).
void RunFormMacro(CTF_Form* form, const CTovVar& body, CTovVar& compiled, const char* caption);

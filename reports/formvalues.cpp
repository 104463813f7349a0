/*
 * Reads and writes named entries of a form's value store, turning numbers into clamped int32
 * values and a text flag into a bool, and compiles and runs macro bodies against that store.
 * RunFormMacro compiles only while the caller's variable still holds text, then keeps the result
 * there.
 */
#include "reports/formvalues.h"

#include <cmath>
#include <cstring>

#include "base/messages.h"
#include "base/text.h"
#include "macro/macrohost.h"
#include "reports/form.h"
#include "screens/formdata.h"

double FormNumber(CTForm_Data* values, const char* name) { return values->GetValue(CTovVar(name)).ToDouble(); }

int32_t TruncToInt32(double v)
{
  // NaN fails this test too and gives 0; anything at or below -2^31 gives INT32_MIN.
  if (!(v > -2147483648.0))
    return v != v ? 0 : INT32_MIN;
  // For example 3e9 gives INT32_MAX, while -2.7 truncates toward zero to -2.
  return v >= 2147483647.0 ? INT32_MAX : int32_t(v);
}

int32_t FormInt32(CTForm_Data* values, const char* name) { return TruncToInt32(std::trunc(FormNumber(values, name))); }

bool FormYes(CTForm_Data* values, const char* name, const char* defaultValue)
{
  CTovVar v = values->GetValue(CTovVar(name), CTovVar(defaultValue));
  return v.IsText() && std::strcmp(v.GetText(), "S") == 0;
}

void PutFormValue(CTForm_Data* values, const char* name, const CTovVar& value)
{
  values->SetValue(CTovVar(name), value);
}

CTovVar CompileFormMacro(CTF_Form* form, const CTovVar& body)
{
  return ::CompileMacro(CTovVar("Variavel Inicio(){") + body + CTovVar("}"), form->values);
}

void RunFormMacro(CTF_Form* form, const CTovVar& body, CTovVar& compiled, const char* caption)
{
  if (compiled.IsText()) {
    compiled = CompileFormMacro(form, body);
    CTovVar log = Trim(GetMacroLog());
    if (log.IsText() && log.GetText()[0]) {
      MessageBoxArgs args;
      args.message = log;
      args.caption = CTovVar(caption);
      args.style = MSG_OK_CENTRE;
      ShowMessage(args);
    }
  }
  ::RunMacro(compiled, form->values);
}

// The built-ins for bank payment forms: the banks' free fields, the barcode
// and its typeable line, the modulo-10 and modulo-11 check digits, and the
// CPF and CNPJ checks. The library computes; these only test the arguments.
#include <utility>

#include "base/boleto.h"
#include "macro/builtinresult.h"
#include "macro/builtins.h"
#include "macro/functions.h"

namespace {

using Field4 = CTovVar (*)(const CTovVar&, const CTovVar&, const CTovVar&, const CTovVar&);

CTovVar FreeField4(CTovVar& result, CTovMacroNode* first, Field4 field)
{
  CTovMacroNode *a, *b, *c, *d;
  get_four(first, &a, &b, &c, &d);
  result = CTovVar("");
  // All four arguments must be numbers. Otherwise the result is empty text and the library is not
  // called.
  if (!IsNumberArg(a) || !IsNumberArg(b) || !IsNumberArg(c) || !IsNumberArg(d))
    return result;
  return BuiltinResult(result, field(*a->value, *b->value, *c->value, *d->value));
}

using BarcodeLayout = CTovVar (*)(const CTovVar&, const CTovVar&, const CTovVar&, const CTovVar&, const CTovVar&);

CTovVar Barcode(CTovVar& result, CTovMacroNode* first, BarcodeLayout layout)
{
  CTovMacroNode *bank, *currency, *due, *amount, *freeField;
  get_five(first, &bank, &currency, &due, &amount, &freeField);
  result = CTovVar("");
  // The argument order is number, number, date, number, text. A mismatch anywhere gives empty
  // text.
  if (!IsNumberArg(bank) || !IsNumberArg(currency) || !IsDateArg(due) || !IsNumberArg(amount) ||
      !IsTextArg(freeField))
    return result;
  return BuiltinResult(result, layout(*bank->value, *currency->value, *due->value, *amount->value, *freeField->value));
}

CTovVar YesNo(CTovVar& result, CTovMacroNode* first, bool (*check)(const CTovVar&))
{
  CTovMacroNode* t;
  get_one(first, &t);
  // A non-text argument gives "N" without calling the check. A text argument gives "S" only when
  // the check returns true.
  return BuiltinResult(result, CTovVar(IsTextArg(t) && check(*t->value) ? "S" : "N"));
}

}  // namespace

CTovVar Macro_FebrabanBancoBrasil(CTovVar& result, CTovMacroNode* first)
{
  return FreeField4(result, first, BoletoFieldBancoBrasil);
}

CTovVar Macro_FebrabanConvenioBancoBrasil(CTovVar& result, CTovMacroNode* first)
{
  return FreeField4(result, first, BoletoFieldConvenioBB);
}

CTovVar Macro_FebrabanItau(CTovVar& result, CTovMacroNode* first) { return FreeField4(result, first, BoletoFieldItau); }

CTovVar Macro_FebrabanItauConvenio(CTovVar& result, CTovMacroNode* first)
{
  return FreeField4(result, first, BoletoFieldItauConvenio);
}

CTovVar Macro_FebrabanSicredi(CTovVar& result, CTovMacroNode* first)
{
  return FreeField4(result, first, BoletoFieldSicredi);
}

CTovVar Macro_FebrabanBancoob(CTovVar& result, CTovMacroNode* first)
{
  CTovMacroNode *a, *b, *c, *d, *e, *f;
  get_six(first, &a, &b, &c, &d, &e, &f);
  result = CTovVar("");
  if (!IsNumberArg(a) || !IsNumberArg(b) || !IsNumberArg(c) || !IsNumberArg(d) || !IsNumberArg(e) ||
      !IsNumberArg(f))
    return result;
  return BuiltinResult(result, BoletoFieldBancoob(*a->value, *b->value, *c->value, *d->value, *e->value, *f->value));
}

CTovVar Macro_FebrabanBarras(CTovVar& result, CTovMacroNode* first) { return Barcode(result, first, BoletoBarcode); }

CTovVar Macro_FebrabanDigitacao(CTovVar& result, CTovMacroNode* first)
{
  return Barcode(result, first, BoletoTypeableLine);
}

CTovVar Macro_DigitoModulo10(CTovVar& result, CTovMacroNode* first)
{
  CTovMacroNode* t;
  get_one(first, &t);
  // Only a text argument is checked. Anything else gives empty text.
  return BuiltinResult(result, IsTextArg(t) ? CheckDigitMod10(*t->value) : CTovVar(""));
}

CTovVar Macro_DigitoModulo11(CTovVar& result, CTovMacroNode* first)
{
  CTovMacroNode *v, *start;
  get_two(first, &v, &start);
  // Only the presence of the first value is tested, not its type.
  if (!v || !v->value)
    return BuiltinResult(result, CTovVar(""));
  // An absent second argument means a start of 0. A present one is read through ToInt.
  return BuiltinResult(result, CheckDigitMod11(*v->value, start ? start->value->ToInt() : 0));
}

CTovVar Macro_VerificaCPF(CTovVar& result, CTovMacroNode* first) { return YesNo(result, first, CheckCpf); }

CTovVar Macro_VerificaCNPJ(CTovVar& result, CTovMacroNode* first) { return YesNo(result, first, CheckCnpj); }

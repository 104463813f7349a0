#pragma once
// What the output built-ins hand to a running print job. The report layer
// installs its receiver here from a static object; without one the
// built-ins give their default result and say so in the macro log.

#include "base/tovvar.h"

// "Mensagem": the text (with its line break) joins the messages the running
// print job shows at its end.
using MacroFormMessageHook = void (*)(const CTovVar& text);
void SetMacroFormMessageHook(MacroFormMessageHook hook);

// Placeholder until the macro language lands: nothing compiles, nothing runs.
#include "macro/macrohost.h"

#include <cstdarg>

CTovVar CompileMacro(const CTovVar&, CTForm_Data*) { return CTovVar(""); }
CTovVar RunMacro(const CTovVar& compiled, CTForm_Data*)
{
  if (compiled.GetType() != VAR_PTRARRAY) return CTovVar("Variavel não é macro");
  return CTovVar("");
}
CTovVar CompileAndRunMacro(const CTovVar&, CTForm_Data*) { return CTovVar(""); }
CTovVar RunMacroText(const CTovVar&, CTForm_Data*) { return CTovVar(""); }
void FreeMacro(CTovVar& compiled) { compiled = CTovVar(""); }
CTovVar GetMacroLog() { return CTovVar(""); }
void AddMacroLog(const char*) {}
void AddMacroLogFormat(const char*, ...) {}
void SetMacroPrinter(MacroPrintCallback, void*) {}
void SendToMacroPrinter(const CTovVar&, bool) {}
CTovVar SaveMacroState() { return CTovVar(); }
void RestoreMacroState(const CTovVar&) {}
CTovVar* NewVarCopy(const CTovVar& value) { return new CTovVar(value); }

#pragma once
// What the rest of the framework sees of the macro language: compile a macro
// text against a named-value table, run it, run a text once, free it, and the
// macro log through which every diagnostic and all printed output of a run
// comes back to the host. One compilation or run at a time, on the GUI thread.

#include "base/tovvar.h"

class CTForm_Data;

// A compiled macro is a VAR_PTRARRAY value: node vector, count, capacity and
// the entry function's index. Copies share the tree; only FreeMacro frees it.
CTovVar CompileMacro(const CTovVar& text, CTForm_Data* table);
// Runs the entry function; returns the run's log. A value that is no compiled
// macro gives "Variavel não é macro".
CTovVar RunMacro(const CTovVar& compiled, CTForm_Data* table);
// Compiles, runs at once and frees; returns the compilation's diagnostics
// followed by the run's output.
CTovVar CompileAndRunMacro(const CTovVar& text, CTForm_Data* table);
// CompileAndRunMacro of "Variavel Inicio(Nulo){" + body + "}".
CTovVar RunMacroText(const CTovVar& body, CTForm_Data* table);
// Frees the tree of a compiled macro and clears the caller's value, so a
// second free does nothing.
void FreeMacro(CTovVar& compiled);

CTovVar GetMacroLog();
void AddMacroLog(const char* text);
void AddMacroLogFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The running print job's raw-data channel ("EnviaDados").
using MacroPrintCallback = void (*)(void* printer, CTovVar data);
void SetMacroPrinter(MacroPrintCallback callback, void* printer);
void SendToMacroPrinter(const CTovVar& data, bool strip);

CTovVar SaveMacroState();
void RestoreMacroState(const CTovVar& saved);
CTovVar* NewVarCopy(const CTovVar& value);

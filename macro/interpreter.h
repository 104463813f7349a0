#pragma once
// The macro interpreter: walks a compiled macro's tree over CTovVar values.
// A run never stops on an error: the faulty operation gives its fallback
// value, a line goes to the macro log and the run goes on.

#include <cstdint>
#include <functional>

#include "base/tovvar.h"
#include "macro/macronode.h"

void RunEntryFunction(int32_t index);
CTovVar RunFunction(CTovMacroNode* function);
CTovVar EvaluateNode(CTovMacroNode* node);
void ExecuteStatement(CTovMacroNode* node, int32_t* breakFlag = nullptr, const CTovVar* caseValue = nullptr,
                      int32_t* matched = nullptr, CTovVar* returnSlot = nullptr);
bool EvaluateCondition(CTovMacroNode* node);
void MacroRuntimeError(CTovMacroNode* node, const char* text);

// Binds a variable node to the current table's entry of that name (created
// when absent). Runs check the bindings again, so a macro whose entry the
// host deleted is bound anew instead of writing into freed memory.
void BindMacroVariable(CTovMacroNode* node, const CTovVar& name);
void CheckMacroBindings();

// Nesting of evaluations and calls of the macro's own functions stops here:
// the C stack would overflow long before a loop question could be asked.
constexpr int32_t kMacroMaxDepth = 2000;

// Milliseconds for the loop question of "Enquanto"; tests put in their own clock.
using MacroTickSource = std::function<int64_t()>;
void SetMacroTickSource(MacroTickSource source);  // empty: the steady clock

// At most this many statements and evaluations per run (0: no limit), for
// harnesses that must not hang on an endless "Contar".
void SetMacroStepBudget(int64_t steps);

// Longest text a macro may build (bytes): beyond it the operation fails with
// a log line instead of exhausting memory or reaching the value type's fatal
// error for oversized texts.
int64_t MacroTextLimit();
void SetMacroTextLimit(int64_t bytes);

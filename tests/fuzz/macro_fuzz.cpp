// Random macro texts through the compiler and two runs against a table.
// Nothing may crash, hang or end the process: endless loops end at the step
// budget, the loop question is answered No, and texts stay small.
#include <cstddef>
#include <cstdint>

#include "base/messages.h"
#include "base/text.h"
#include "macro/interpreter.h"
#include "macro/macrohost.h"
#include "screens/formdata.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  static const bool configured = [] {
    SetMacroStepBudget(20000);
    SetMacroTextLimit(int64_t(1) << 20);
    SetMessageAnswerHook([](const char*, const char*, int32_t) { return int32_t(ANSWER_NO); });
    return true;
  }();
  (void)configured;
  if (size > 8192)
    return 0;
  CTForm_Data table;
  table.SetValue(CTovVar("Texto"), CTovVar("Ana Maria Costa"));
  table.SetValue(CTovVar("Valor"), CTovVar(12.5));
  CTovVar text = BytesToText(reinterpret_cast<const char*>(data), int32_t(size));
  CTovVar compiled = CompileMacro(text, &table);
  RunMacro(compiled, &table);
  RunMacro(compiled, &table);
  FreeMacro(compiled);
  RunMacroText(text, &table);
  return 0;
}

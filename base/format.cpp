#include "base/format.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "base/memory.h"

CTovVar Format(const char* format, ...)
{
  va_list args;
  va_start(args, format);
  size_t size = 200;
  CTovVar result("");
  for (;;) {
    char* buffer = static_cast<char*>(AllocOrDie(size));
    // Each attempt consumes its own copy of the arguments.
    va_list attempt;
    va_copy(attempt, args);
    int printed = std::vsnprintf(buffer, size, format, attempt);
    va_end(attempt);
    if (printed < 0) {
      // The C library could not produce the output at all; a larger buffer
      // would not change that.
      std::free(buffer);
      break;
    }
    if (size_t(printed) < size) {
      buffer[printed] = 0;
      result = CTovVar(buffer);
      std::free(buffer);
      break;
    }
    // The library reports the length it needed.
    std::free(buffer);
    size = size_t(printed) + 200;
  }
  va_end(args);
  return result;
}

CTovVar EmptyText() { return CTovVar(""); }

int ReturnOne() { return 1; }

#pragma once
// printf into a new text value, without a length limit, and two trivial
// helpers that callbacks and defaults of the library use.

#include "base/tovvar.h"

// The printf result as a text, up to its first NUL. 64-bit integers are
// printed with PRId64 / PRIu64. An output the C library cannot produce (an
// invalid wide character, more than 2 GB) gives the empty text.
CTovVar Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

CTovVar EmptyText();

// Callback that must answer 1.
int ReturnOne();

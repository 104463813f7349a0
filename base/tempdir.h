#pragma once
// The program's temporary folder as a text of the program (Windows-1252).

#include "base/tovvar.h"

// The private temporary folder of this user, with its trailing '/'; the empty
// text when none can be had.
CTovVar GetTempDir();

#pragma once
// The database server's clock for Today and Now: the date and time of day as
// the server sees them, read through the program's connection.

#include "base/tovvar.h"

// Fills date (VAR_DATE) and seconds (VAR_INT32, seconds since midnight) from
// the server; seconds stay as they were when the time cannot be read.
void FetchServerDateTime(CTovVar& date, CTovVar& seconds);

// Makes Today and Now follow the server while gDatabase is open.
void InstallServerClock();

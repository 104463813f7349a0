#pragma once
// The database handed from the start-up program (build/vantiro) to the
// application it starts. The start-up program holds the database until it
// ends, and it ends once the started program releases the loader semaphore.
// On the embedded engine a database file is held by one program at a time,
// and a schema change wants exclusive access besides: so the started
// program first lets the start-up program go and waits for its end, then
// opens the database it was handed:
//
//   CTovVar path = StartedDatabasePath();         // empty: not handed one
//   if (path.Length() > 0 && !ReleaseStartupProgram(kStartupProgramWaitMs))
//     ...                                          // told to the user; end
//   db->Open(GetDatabaseUser().GetText(),
//            GetDatabasePassword(path.GetText(), true).GetText(), path.GetText());

#include <cstdint>
#include <string>
#include <vector>

#include "base/tovvar.h"

// Environment entries through which the start-up program tells the program
// it starts which database it opened and which process it is.
extern const char* const kHandedDatabaseVariable;  // "VANTIRO_DATABASE"
extern const char* const kStartupProgramVariable;  // "VANTIRO_STARTUP_PID"

// How long a started program waits for the start-up program to end: it may
// still be storing a version it downloaded.
const int32_t kStartupProgramWaitMs = 180000;

// The environment of a program started by the start-up program: this
// process's own, with the database path (a program text, CP1252) and this
// process's number in the two entries above.
std::vector<std::string> HandOverEnvironment(const char* databasePath);

// The database the start-up program handed over (CP1252, the form
// CTovDb::Open takes); empty when this program was not handed one. A program
// handed a database uses that one or ends with the reason: it never opens or
// creates another, even when the start-up program has ended meanwhile (the
// handed values are read when the program starts, and taken out of the
// environment, so that the programs it starts in turn are not handed it).
CTovVar StartedDatabasePath();

// Releases the loader semaphore once, then waits at most timeoutMs, in short
// steps, until the start-up program has ended. True when it has ended, or
// when there is nothing to wait for (not started by it, or it has ended
// already); a start-up program that is stopping (its semaphore gone) counts
// as gone and is only waited for. False, with the reason told in a box, when
// it did not end in time (10 s when its semaphore was gone).
bool ReleaseStartupProgram(int32_t timeoutMs);

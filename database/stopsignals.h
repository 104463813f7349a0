#pragma once
// SIGTERM, SIGINT (Ctrl+C) and SIGHUP end every program built on the
// framework in order: half-written files beside the user's are removed, the
// open transactions of the default connection are rolled back, this
// workstation's row is removed and the process ends with code 128 + the
// signal's number.
//
// The database engine installs handlers of its own for these signals when it
// first attaches (and then no longer lets them end the program), so every
// attachment and creation of a database puts these back: a program needs to
// do nothing to get this behaviour. A program that holds things of its own
// from its first line (the start-up program's loader semaphore) calls
// InstallStopSignals at the start of main.

#include <functional>

// Installs the handlers (again, when something replaced them) and starts the
// thread that carries out the stop; later calls only re-install.
void InstallStopSignals();

// Work of a higher layer let go of before the database when a stop signal
// ends the program, in the order added. The stop runs on the main thread when
// it comes within a few seconds; when it does not (a long call in progress),
// the steps added with fromAnyThread still run on the stop's own thread, the
// others are skipped.
void AddStopStep(std::function<void()> step, bool fromAnyThread = false);

// The normal end of the program has begun (the end of main, before the exit
// handlers): a stop signal from now on changes nothing, since a stop carried
// out beside the exit handlers would run its steps out of what they destroy.
// A stop already under way ends the process itself: the caller waits for it.
void EndWithoutStopSignals();

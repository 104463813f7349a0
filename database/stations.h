#pragma once
// The workstation registry. Every running copy of the program keeps one row
// of Estacoes locked for as long as it runs; a row that somebody else can lock
// belongs to a copy that no longer runs and is removed by the next copy that
// looks. A copy that must change the schema marks its own row CAD_EXC = 'S'
// once no other copy runs, and other copies refuse to start while such a row
// is alive.

#include <cstdint>

class CTovTable;

// RECNO of this workstation's row; 0 while not registered.
extern int64_t gStationId;
// The cursor whose transaction holds the own row locked; null while not
// registered. Cursors that change the own row are nested in it, so a commit
// that keeps locks keeps the own row locked; the other rows are looked at in
// fresh transactions, since this one only commits retaining and keeps the
// view it had when the copy registered.
extern CTovTable* gStationTable;
// Set once the administrator forced exclusive access: from then on it is
// granted at once.
extern bool gExclusiveForced;

// This workstation's number, registering the workstation on the first call
// (CheckStations, AcquireExclusiveAccess and SetStationUser call it too): from
// then on the own row stays open and locked in gStationTable. A program calls
// UnregisterStation() before it closes its database (CTovDb::Close would
// find that table still open, close it and return false naming it).
int64_t GetStationId();

// Appends the own row (date, time) and keeps it locked. Nothing when
// Estacoes does not exist.
void RegisterStation();

// Removes the rows of copies that no longer run, then: shared, true when no
// live workstation holds exclusive access; not shared, true when no other
// live workstation exists at all.
bool CheckStations(bool shared);

// Deletes the own row and forgets it; nothing when not registered.
void UnregisterStation();

// Exclusive use of the database: asks the user to close the other
// workstations (or the administrator to force it) until none is left, and
// marks the own row. False only when forcing was refused.
bool AcquireExclusiveAccess();

// Gives exclusive access back (CAD_EXC 'N').
bool ReleaseExclusiveAccess();

// Writes the signed-in user into the own row.
void SetStationUser();

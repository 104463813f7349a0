#pragma once
// Replication for the user and the command line: the set-up dialogue that
// numbers a database (as the central database, or as a client that obtains
// its number from the server) and runs its first replication; the menu
// command "&Cliente replicação" that runs a replication with options from
// the command line; and the start-up hook that takes the server address
// ("/REPLICACAO=host[:port]") and a database reuse ("/TOV_REUTILIZAR_BASE=n").
//
// Local settings of the set-up (CnfLocal, user 0): 52736 the identity this
// database is registered under, 52737 this installation's identity, 52738
// this database's name as a client ("SERVIDOR" for the central one), 52739
// "S" once the first replication after numbering succeeded.

#include <cstdint>
#include <string>

#include "base/tovvar.h"

class CTovHook;

// The replication server, host[:port]; empty until an option names it.
extern CTovVar gReplicationServer;

// Where a run started from the command line keeps what it would have shown:
// "replicacao.log" in the user's configuration folder (empty: not known).
std::string ReplicationLogPath();

// Start-up hook (code 0): false when it ran a database reuse.
int32_t ReplicationOptionsHook(CTovHook* hook);

// Handler of the menu command 0x700B: a replication with "/PACOTE=n" and
// "/ENVIAR" from the command line, after which the application ends.
int32_t ReplicationMenuCommand(int32_t command);

// True when the database ends up numbered and registered; false when the
// user closed a screen or a step failed.
bool ReplicationSetup();

// Titles of the set-up screens (tests look them up).
extern const char* const kSetupTitleFirst;     // "Cliente de replicação(1)"
extern const char* const kSetupTitleName;      // "Cliente de replicação(2)"
extern const char* const kSetupTitleRegister;  // "Cliente de replicação(4)"
extern const char* const kSetupTitleRetry;     // "Cliente de replicação(5)"

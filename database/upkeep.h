#pragma once
// Schema upkeep at start-up: every start brings the attached database to the
// schema the program declares. Missing generators and tables are created,
// older tables upgraded (columns added, retyped, dropped), and a database that
// a newer program has upgraded is refused. The first change asks the
// administrator password once and takes exclusive access of the database;
// while the database already matches, the upkeep only reads the catalogue and
// the version generators.
//
// The ask flag belongs to the caller: non-zero while the administrator
// password must still be asked (0 for a database created in this same start).

#include <cstdint>
#include <functional>

#include "base/tovvar.h"

// Rows [generator name in upper case, current value as int64] of every
// generator, read once by UpdateGenerators; the table, trigger and procedure
// upkeeps look versions up in it.
extern CTovVar gGeneratorValues;

// Creates the declared generators that are missing.
bool UpdateGenerators(int32_t& ask);

// Creates missing tables, upgrades tables whose stored version is older than
// the declared one, and drops undeclared columns after all tables were
// upgraded. False when the user refused or a step failed (and was reported).
bool UpdateTables(int32_t& ask);

// Creates the log triggers of the declared replicated tables where they are
// missing or older than declared; the other declared triggers are left
// alone. Runs at every start after UpdateTables: a database logs its changes
// from its first start on, numbered or not, and a replicated table that a
// newer program declares logs from the start that creates it. False when
// the user refused.
bool UpdateReplicationTriggers(int32_t& ask);

// True when a change may go ahead: asks the administrator password while the
// flag is set (clearing it once right), checks the PT_BR collation and
// obtains exclusive access.
bool AuthorizeSchemaChange(const char* title, int32_t& ask);

// Asks the administrator password and tells whether it is right; nothing else.
bool AskAdminPassword(const char* title);

// The PT_BR collation of ISO8859_1, which every text column uses, must exist;
// without it a box says so and the result is false.
bool EnsurePtBrCollation();

// The screen that asks the administrator password ("Senha para atualizar base
// de dados"): given the window title, it fills the typed password and returns
// true when the user confirmed. The screen layer installs the real dialog;
// without one the question counts as cancelled.
using AdminPasswordPrompt = std::function<bool(const char* title, CTovVar& password)>;
void SetAdminPasswordPrompt(AdminPasswordPrompt prompt);

// Name of the version generator of a table: NAME_VERSION in upper case.
CTovVar TableVersionGenerator(const char* table);

// The stored generator value of that name (upper case) in gGeneratorValues,
// and whether it is there.
int64_t StoredGeneratorValue(const char* name, bool* found = nullptr);

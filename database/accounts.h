#pragma once
// The database accounts. The program attaches with an administrator account
// whose password is not kept in the workstation's configuration: it is the
// built-in default unless the command line gives one ("/DBPSW=") or the
// database keeps another. To let every workstation find a changed password,
// the database keeps it scrambled in a reserved row of CnfLocal that only the
// low-privileged account TOV_SOFTWARE may read; "/SETDBPSW=" changes the
// administrator password, creates that account and stores the new password.

#include <cstdint>

#include "base/tovvar.h"

// Account name and password to attach with; gDatabasePassword holds the
// administrator default (from the local configuration) until something else
// is known.
extern CTovVar gDatabaseUser;
extern CTovVar gDatabasePassword;
// Set when the password came from a "/DBPSW=" argument.
extern bool gPasswordFromOption;

// The low-privileged account that reads the kept password.
extern const char* const kApplicationAccount;  // "TOV_SOFTWARE"

// The reserved row of CnfLocal that keeps the scrambled password.
const int32_t kStoredPasswordKey = 1000000;             // CAD_TIP
const int64_t kStoredPasswordUser = 999999999999LL;     // CAD_USU
const int32_t kStoredPasswordLength = 150;              // padded with blanks before scrambling

// One-byte scrambling keys: of the kept database password, and of the user
// passwords of CadUsu (whoever writes those must use the same key). Chosen so
// that the blanks that pad a kept password never scramble to a blank or a NUL.
const int32_t kStoredPasswordScrambleKey = 0x5A;
const int32_t kUsersTableKey = 0x3C;

// "/DBUSR=" (the first on the command line wins), else "CNGNWV".
CTovVar GetDatabaseUser();

// The password to attach with: with fromOptions, the last "/DBPSW=" argument;
// else, with a path, the password the database keeps (read through the
// application account); else the one determined last.
CTovVar GetDatabasePassword(const char* path, bool fromOptions);

// With "/DBPSW=": applies every "/SETDBPSW=" (new administrator password,
// application account, kept password), or, without one, keeps the password of
// this start in the database for the other workstations.
void SetDatabasePassword();

// The kept value of a password (padded, scrambled) and the password read back
// from a kept value.
CTovVar ScrambleStoredPassword(const CTovVar& password);
CTovVar UnscrambleStoredPassword(const CTovVar& stored);

#pragma once
// Numbered settings kept in the database, so that every workstation attached
// to it reads the same values: CnfLocal holds the installation's own settings,
// Configuracoes the application's general ones. A setting holds one value for
// all users (user 0) or one per user.
//
// Also the few built-in secrets of the program (master word, administrator
// default password, application account password), which are read from the
// local configuration of the workstation, with the built-in values as defaults.

#include <cstdint>
#include <functional>

#include "base/tovvar.h"

class CTovTable;

// Keys used by the program.
enum SettingKey : int32_t {
  SETTING_ASK_BEFORE_ACTIVATING = 233,  // Configuracoes: "S" asks before a newer version is activated
  SETTING_NO_UPDATE_CHECK = 234,        // Configuracoes: "S" turns the automatic update check off
  SETTING_PROXY_HOST = 235,             // CnfLocal
  SETTING_PROXY_PORT = 236,             // CnfLocal
  SETTING_PROXY_CREDENTIALS = 237,      // CnfLocal
  SETTING_REPLICATION_CLIENT_ID = 52736,
  SETTING_REPLICATION_INSTALLATION_ID = 52737,
  SETTING_REPLICATION_CLIENT_NAME = 52738,
  SETTING_REPLICATION_DONE = 52739,
};

// The value of the setting (local: CnfLocal, else Configuracoes); user 0 reads
// the value for all users (CAD_USU 0 or NULL), any other user only its own row.
// " " (one blank) when the table does not exist or no row matches.
CTovVar ReadSetting(int32_t key, bool local, int64_t user);

// Creates or updates the row and commits. With a parent the settings cursor
// works in the parent's transaction, so the parent's pending changes are
// committed with it. False when the table does not exist or the row could not
// be written; the user is told (a missing table or a row that could not be
// made here, other failures by the table layer).
bool WriteSetting(int32_t key, const CTovVar& value, bool local, int64_t user, CTovTable* parent = nullptr);

// ---- local configuration -------------------------------------------------------------------

// Reads one text value of the workstation's configuration store; false when
// the store has no such value. The application installs one backed by its
// configuration file; without one every value has its default.
using LocalConfigReader = std::function<bool(const char* key, CTovVar& value)>;
void SetLocalConfigReader(LocalConfigReader reader);

// Keys of the secrets in the configuration store.
extern const char* const kConfigMasterWord;           // "Database/MasterWord"
extern const char* const kConfigAdminPassword;        // "Database/AdminPassword"
extern const char* const kConfigApplicationPassword;  // "Database/ApplicationPassword"

// The value of the configuration store, or the default.
CTovVar LocalConfigText(const char* key, const char* defaultValue);

CTovVar MasterWord();            // opens the schema upkeep while no users table exists
CTovVar AdminDefaultPassword();  // of the administrator account, unless the database keeps another
CTovVar AppAccountPassword();    // of the account TOV_SOFTWARE that reads the kept password

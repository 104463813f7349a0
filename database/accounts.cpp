#include "database/accounts.h"

#include <cstring>
#include <string>

#include "base/dbhelpers.h"
#include "base/messages.h"
#include "base/text.h"
#include "database/dataset.h"
#include "database/settings.h"
#include "database/sqltext.h"
#include "database/tovdb.h"
#include "database/tovtable.h"

CTovVar gDatabaseUser("CNGNWV");
CTovVar gDatabasePassword;
bool gPasswordFromOption = false;

const char* const kApplicationAccount = "TOV_SOFTWARE";

namespace {

const char* const kStoredPasswordQuery =
    "SELECT * FROM CnfLocal WHERE CAD_TIP = 1000000  AND CAD_USU = 999999999999";
const char* const kStoredPasswordWait = "Aguardado arquivo de configurações ser liberado (1000000)";

// The administrator default is read from the local configuration on first
// use: the configuration store exists only once the application runs.
CTovVar& Password()
{
  if (gDatabasePassword.IsNull())
    gDatabasePassword = AdminDefaultPassword();
  return gDatabasePassword;
}

bool StartsWith(const char* text, const char* prefix)
{
  return text && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool SameText(const CTovVar& a, const CTovVar& b)
{
  return a.IsText() && b.IsText() && a.Length() == b.Length() &&
         std::memcmp(a.GetText(), b.GetText(), size_t(a.Length())) == 0;
}

bool TableExists(const char* name)
{
  CTovTable probe;
  return probe.TableExists(name);
}

CTovVar StoredValue(CTovTable& table)
{
  CTovVar value(table.GetField("CAD_TEX"));
  if (value.GetType() == VAR_BINARY)
    value = value.ConvertTo(VAR_TEXT);
  return value;
}

void Tell(const std::string& text)
{
  ShowMessage(CTovVar(text.c_str()));
}

// Puts the scrambled password into the reserved row the cursor has found
// (found) or appends that row; the caller posts and commits.
bool FillStoredRow(CTovTable& table, bool found, const CTovVar& password)
{
  if (!found) {
    if (!table.Append())
      return false;
    table.SetField("CAD_TIP", CTovVar(kStoredPasswordKey));
    table.SetField("CAD_USU", CTovVar(int64_t(kStoredPasswordUser)));
  } else if (!LockCurrentRow(&table, kStoredPasswordWait, true, CTovVar(""))) {
    return false;
  }
  table.SetField("CAD_TEX", ScrambleStoredPassword(password));
  return table.Post();
}

// One "/SETDBPSW=" value: the application account, the kept password and the
// administrator's new password, committed together.
void ApplyNewPassword(const CTovVar& password)
{
  const bool haveTable = TableExists("CnfLocal");
  CTovTable table;
  bool found = false;
  if (haveTable) {
    if (!table.Open("CnfLocal", false, false, nullptr, -2, gDatabase))
      return;
    found = table.Query(kStoredPasswordQuery);
    if (found && SameText(UnscrambleStoredPassword(StoredValue(table)), password)) {
      table.Close();
      return;
    }
  } else if (!table.Open("RDB$DATABASE", false, true, nullptr, -2, gDatabase)) {
    // Without CnfLocal nothing can be kept; the password is still changed.
    return;
  }

  // Fails when the account exists already; nothing else changes then.
  std::string create = std::string("CREATE USER ") + kApplicationAccount +
                       " PASSWORD " + QuoteSqlLiteral(AppAccountPassword().GetText()) + ";";
  table.Execute(create.c_str(), false);
  table.Commit(true, false);
  table.Rollback();

  if (haveTable) {
    if (!FillStoredRow(table, found, password)) {
      table.Close();
      return;
    }
    CTovTable privileges;
    if (privileges.Open("RDB$USER_PRIVILEGES", false, true, &table, -2, gDatabase) &&
        !privileges.Query("SELECT * FROM  RDB$USER_PRIVILEGES WHERE RDB$USER = 'TOV_SOFTWARE';"))
      table.Execute((std::string("GRANT SELECT ON CnfLocal TO ") + kApplicationAccount + ";").c_str());
    privileges.Close();
  }
  // The account name came from the command line: it goes into the statement
  // only as a plain name, the password only as a quoted literal.
  if (IsSqlIdentifier(gDatabaseUser.GetText())) {
    std::string alter = std::string("ALTER USER ") + gDatabaseUser.GetText() + " SET PASSWORD " +
                        QuoteSqlLiteral(password.GetText()) + ";";
    table.Execute(alter.c_str());
  } else {
    Tell(std::string("A senha não foi alterada: nome de conta inválido\n") + gDatabaseUser.GetText());
  }
  table.Commit(true, true);
  table.Close();
}

// Keeps the password of this start in the database, unless it is kept already.
void KeepPassword(const CTovVar& password)
{
  if (!TableExists("CnfLocal"))
    return;
  CTovTable table;
  if (!table.Open("CnfLocal", false, false, nullptr, -2, gDatabase))
    return;
  bool found = table.Query(kStoredPasswordQuery);
  if (found && SameText(UnscrambleStoredPassword(StoredValue(table)), password)) {
    table.Close();
    return;
  }
  if (FillStoredRow(table, found, password))
    table.Commit(true, true);
  table.Close();
}

}  // namespace

CTovVar ScrambleStoredPassword(const CTovVar& password)
{
  std::string padded(password.GetText(), size_t(password.IsText() ? password.Length() : 0));
  if (padded.size() < size_t(kStoredPasswordLength))
    padded.resize(size_t(kStoredPasswordLength), ' ');
  return XorScramble(BytesToText(padded.data(), int32_t(padded.size())), kStoredPasswordScrambleKey);
}

CTovVar UnscrambleStoredPassword(const CTovVar& stored)
{
  return Trim(XorScramble(TrimRight(stored), kStoredPasswordScrambleKey));
}

CTovVar GetDatabaseUser()
{
  for (int i = CommandLineCount() - 1; i >= 0; --i) {
    const char* argument = CommandLineArgument(i);
    if (StartsWith(argument, "/DBUSR="))
      gDatabaseUser = CTovVar(argument + 7);
  }
  return gDatabaseUser;
}

CTovVar GetDatabasePassword(const char* path, bool fromOptions)
{
  if (fromOptions) {
    for (int i = CommandLineCount() - 1; i >= 0; --i) {
      const char* argument = CommandLineArgument(i);
      if (StartsWith(argument, "/DBPSW=")) {
        gPasswordFromOption = true;
        gDatabasePassword = CTovVar(argument + 7);
        return gDatabasePassword;
      }
    }
  }
  if (path) {
    CTovDb* previousDefault = gDatabase;
    {
      CTovDb reader(kApplicationAccount, AppAccountPassword().GetText(), path);
      if (reader.IsOpen()) {
        CTovTable table;
        if (table.Open("CnfLocal", false, false, nullptr, -2, &reader) &&
            table.Query(kStoredPasswordQuery, true, true, false))
          gDatabasePassword = UnscrambleStoredPassword(StoredValue(table));
        table.Close();
        reader.Close();
      }
      // This short-lived connection must never stay the default one.
      if (gDatabase == &reader)
        gDatabase = previousDefault;
    }
  }
  return Password();
}

void SetDatabasePassword()
{
  if (!gPasswordFromOption)
    return;
  bool any = false;
  for (int i = CommandLineCount() - 1; i >= 0; --i) {
    const char* argument = CommandLineArgument(i);
    if (!StartsWith(argument, "/SETDBPSW="))
      continue;
    any = true;
    gDatabasePassword = CTovVar(argument + 10);
    ApplyNewPassword(gDatabasePassword);
  }
  if (any)
    return;
  KeepPassword(Password());
}

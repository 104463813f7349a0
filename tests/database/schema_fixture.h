#pragma once
// Shared by the tests of settings, accounts, workstations and the schema
// upkeep: the program's default connection on a fresh embedded database, and
// small reads that go around the code under test.

#include <gtest/gtest.h>

#include <string>

#include "base/columnvalue.h"
#include "base/tovvar.h"
#include "database/tovdb.h"
#include "database/tovtable.h"
#include "fbtest.h"

namespace schematest {

// The process's default connection (gDatabase), made once and kept: other
// connections made later must never become the default.
inline CTovDb* DefaultConnection()
{
  static CTovDb* db = gDatabase ? gDatabase : new CTovDb();
  return db;
}

// Attaches the default connection to a fresh database of that name.
inline std::string OpenFresh(const std::string& name)
{
  CTovDb* db = DefaultConnection();
  db->Close();
  std::string path = fbtest::CreateDatabase(name);
  if (!db->Open("SYSDBA", "", path.c_str()))
    ADD_FAILURE() << db->GetErrorText();
  return path;
}

// The first column of the first row of a query on the default connection, as
// a value (VAR_NULL when no row comes).
inline CTovVar Scalar(const std::string& sql)
{
  CTovTable t;
  CTovVar value;
  if (t.Open("RDB$DATABASE", false, true, nullptr, -2, gDatabase) && t.Query(sql.c_str(), true, true, false))
    value = CTovVar(t.GetColumnValue(0));
  t.Close();
  return value;
}

inline int64_t Count(const std::string& sql) { return Scalar(sql).ToInt64(); }

// Runs a statement on the default connection in its own committed transaction.
inline bool Exec(const std::string& sql)
{
  CTovTable t;
  if (!t.Open("RDB$DATABASE", false, true, nullptr, -2, gDatabase))
    return false;
  bool ok = t.Execute(sql.c_str(), false) && t.Commit(true, false);
  t.Close();
  return ok;
}

}  // namespace schematest

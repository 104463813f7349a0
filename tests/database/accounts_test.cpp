// Database accounts: the options, the kept password in CnfLocal (read back
// through the application account), and, on the private network server,
// CREATE USER, GRANT and ALTER USER.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/messages.h"
#include "base/text.h"
#include "database/accounts.h"
#include "database/declarations.h"
#include "database/settings.h"
#include "database/tovdb.h"
#include "database/tovtable.h"
#include "fbtest.h"
#include "schema_fixture.h"

namespace {

using schematest::Count;
using schematest::Exec;
using schematest::Scalar;

// The program name goes first, so the options sit from the second entry on, as they would in a
// real command line.
void CommandLine(std::vector<const char*> args)
{
  args.insert(args.begin(), "vantiro");
  SetCommandLine(int(args.size()), args.data());
}

// Puts back every piece of state the tests change: no options, user CNGNWV, no password determined
// and the option flag cleared. The first test checks that these defaults give the user CNGNWV and
// the password quillbern.
void ResetAccounts()
{
  CommandLine({});
  gDatabaseUser = CTovVar("CNGNWV");
  gDatabasePassword = CTovVar();
  gPasswordFromOption = false;
}

// The kept password lives in CAD_TEX, which is 200 wide, while its scrambled form is 150
// characters. The table is created through CTovTable rather than by SQL.
void CreateSettingsTable()
{
  CTovVar fields(ListDim{0, 1});
  AddFieldDef(fields, 2, "CAD_TIP", 0, 4);
  AddFieldDef(fields, 8, "CAD_USU", 0, 8);
  AddFieldDef(fields, 1, "CAD_TEX", 0, 200);
  CTovTable t;
  ASSERT_TRUE(t.CreateTable("CnfLocal", fields));
}

// Reads the one row that holds the kept password, selected by its CAD_TIP and CAD_USU values, and
// unscrambles it back to plain text.
std::string KeptPassword()
{
  return UnscrambleStoredPassword(
             Scalar("SELECT CAD_TEX FROM CnfLocal WHERE CAD_TIP = 1000000 AND CAD_USU = 999999999999"))
      .GetText();
}

TEST(AccountsOptions, UserAndPasswordFromTheCommandLine)
{
  ResetAccounts();
  EXPECT_STREQ(GetDatabaseUser().GetText(), "CNGNWV");
  EXPECT_STREQ(GetDatabasePassword(nullptr, true).GetText(), "quillbern");
  EXPECT_FALSE(gPasswordFromOption);

  // Repeated options resolve differently: the user takes its first value and the password its
  // last. The unrelated /X between them is skipped.
  CommandLine({"/DBUSR=PRIMEIRO", "/DBPSW=antes", "/X", "/DBUSR=SEGUNDO", "/DBPSW=depois"});
  EXPECT_STREQ(GetDatabaseUser().GetText(), "PRIMEIRO");       // the earlier one
  EXPECT_STREQ(GetDatabasePassword(nullptr, true).GetText(), "depois");  // the later one
  EXPECT_TRUE(gPasswordFromOption);
  // Without looking at the options: the password determined last.
  EXPECT_STREQ(GetDatabasePassword(nullptr, false).GetText(), "depois");

  // The administrator default comes from the local configuration.
  ResetAccounts();
  // The reader fills in a value for every key but reports it found only for kConfigAdminPassword,
  // so only that key supplies the default.
  SetLocalConfigReader([](const char* key, CTovVar& value) {
    value = CTovVar("configurada");
    return std::string(key) == kConfigAdminPassword;
  });
  EXPECT_STREQ(GetDatabasePassword(nullptr, true).GetText(), "configurada");
  SetLocalConfigReader(nullptr);
  ResetAccounts();
}

TEST(AccountsStoredPassword, KeptAs150ScrambledCharacters)
{
  // Covers the empty password, an ordinary one, one with bytes that scramble to NUL, and accented
  // text. Each keeps 150 characters and comes back unchanged.
  for (const char* password : {"", "quillbern", "Z[", "senha com acentuação"}) {
    CTovVar kept = ScrambleStoredPassword(CTovVar(password));
    EXPECT_EQ(kept.Length(), 150);
    EXPECT_STREQ(UnscrambleStoredPassword(kept).GetText(), password);
  }
  // A password longer than 150 keeps its own length: 160 characters give 160, not 150.
  std::string longer(160, 'x');
  EXPECT_EQ(ScrambleStoredPassword(CTovVar(longer.c_str())).Length(), 160);
}

class AccountsTest : public testing::Test {
 protected:
  void SetUp() override
  {
    ResetAccounts();
    // Each test gets a new database; path_ is kept so that a later start can look the password up
    // by path.
    path_ = schematest::OpenFresh("accounts");
  }
  void TearDown() override { ResetAccounts(); }
  std::string path_;
};

TEST_F(AccountsTest, PasswordOfThisStartIsKeptForTheOtherWorkstations)
{
  CreateSettingsTable();
  ASSERT_TRUE(Exec("CREATE GENERATOR BANCO_DADOS"));
  ASSERT_TRUE(Exec("GRANT SELECT ON CnfLocal TO TOV_SOFTWARE"));
  fbtest::ScriptedUser user;

  // No options: nothing is kept.
  SetDatabasePassword();
  EXPECT_EQ(Count("SELECT COUNT(*) FROM CnfLocal"), 0);
  // "/SETDBPSW=" alone does nothing either.
  CommandLine({"/SETDBPSW=nova"});
  // As at a start, the options are read first through GetDatabasePassword; SetDatabasePassword
  // then acts on what that read found. A lone /SETDBPSW writes nothing.
  GetDatabasePassword(nullptr, true);
  SetDatabasePassword();
  EXPECT_EQ(Count("SELECT COUNT(*) FROM CnfLocal"), 0);

  // A start with "/DBPSW=" keeps its password (with bytes that scramble to NUL).
  CommandLine({"/DBPSW=Z[segredo"});
  GetDatabasePassword(nullptr, true);
  SetDatabasePassword();
  ASSERT_EQ(Count("SELECT COUNT(*) FROM CnfLocal"), 1);
  EXPECT_EQ(KeptPassword(), "Z[segredo");
  // CAD_TEX is 200 wide, so the stored text is trimmed before its 150 scrambled characters are
  // counted.
  EXPECT_EQ(TrimRight(Scalar("SELECT CAD_TEX FROM CnfLocal")).Length(), 150);

  // A later start without options finds it through the application account.
  ResetAccounts();
  // With the options gone, the password comes back through the application account. The default
  // connection is left as it was and nothing is shown to the user.
  EXPECT_STREQ(GetDatabasePassword(path_.c_str(), true).GetText(), "Z[segredo");
  EXPECT_EQ(gDatabase, schematest::DefaultConnection());
  EXPECT_TRUE(user.Seen().empty());
}

TEST_F(AccountsTest, SameNewPasswordAsTheKeptOneRunsNoStatement)
{
  CreateSettingsTable();
  ASSERT_TRUE(Exec("CREATE GENERATOR BANCO_DADOS"));
  CommandLine({"/DBPSW=igual"});
  GetDatabasePassword(nullptr, true);
  SetDatabasePassword();
  ASSERT_EQ(KeptPassword(), "igual");

  CommandLine({"/DBPSW=igual", "/SETDBPSW=igual"});
  GetDatabasePassword(nullptr, true);
  SetDatabasePassword();
  // When the new password equals the kept one, the last statement run is the read of CnfLocal, so
  // no write or ALTER USER followed it.
  const char* last = gDatabase->GetLastSql();
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(std::string(last).rfind("SELECT * FROM CnfLocal", 0), 0u) << last;
}

TEST_F(AccountsTest, DatabaseWithoutCnfLocalIsTolerated)
{
  // No CnfLocal exists here: the save neither fails aloud nor asks anything, and the password
  // stays the one the options gave.
  fbtest::ScriptedUser user;
  CommandLine({"/DBPSW=qualquer"});
  GetDatabasePassword(nullptr, true);
  SetDatabasePassword();
  EXPECT_STREQ(GetDatabasePassword(path_.c_str(), false).GetText(), "qualquer");
  EXPECT_TRUE(user.Seen().empty());
}

// ---- on the private network server ---------------------------------------------------------------

class AccountsServer : public testing::Test {
 protected:
  void SetUp() override
  {
    // These tests need the network server. Without its address the test is skipped before any path
    // is set, and TearDown sees file_ empty and returns.
    if (fbtest::ServerAddress().empty())
      GTEST_SKIP() << "VANTIRO_TEST_FBSERVER not set (scripts/fbserver.sh start)";
    ResetAccounts();
    sysdba_ = fbtest::ServerPassword();
    // The process id keeps the file and the user name apart from those of other runs on the same
    // server.
    file_ = fbtest::ServerFolder() + "/accounts-" + std::to_string(getpid()) + ".fdb";
    std::remove(file_.c_str());
    path_ = fbtest::ServerAddress() + ":" + file_;
    user_ = "VTJ_" + std::to_string(getpid());
    CTovDb* db = schematest::DefaultConnection();
    db->Close();
    db->CreateDatabase("SYSDBA", sysdba_.c_str(), path_.c_str());
    ASSERT_TRUE(db->Open("SYSDBA", sysdba_.c_str(), path_.c_str())) << db->GetErrorText();
    CreateSettingsTable();
    ASSERT_TRUE(Exec("CREATE GENERATOR BANCO_DADOS"));
    // Noted before anything is created, so that TearDown drops TOV_SOFTWARE only when this test is
    // what made it.
    hadApplicationAccount_ = Count("SELECT COUNT(*) FROM SEC$USERS WHERE SEC$USER_NAME = 'TOV_SOFTWARE'") > 0;
    ASSERT_TRUE(Exec("CREATE USER " + user_ + " PASSWORD 'antiga'"));
    for (const std::string& grant : {"GRANT ALL ON CnfLocal TO " + user_ + " WITH GRANT OPTION",
                                      "GRANT USAGE ON GENERATOR CnfLocal TO " + user_,
                                      "GRANT USAGE ON GENERATOR BANCO_DADOS TO " + user_})
      ASSERT_TRUE(Exec(grant)) << grant;
  }
  void TearDown() override
  {
    if (file_.empty())
      return;
    CTovDb* db = schematest::DefaultConnection();
    db->Close();
    db->Open("SYSDBA", sysdba_.c_str(), path_.c_str());
    Exec("DROP USER " + user_);
    if (!hadApplicationAccount_)
      Exec("DROP USER TOV_SOFTWARE");
    db->Close();
    std::remove(file_.c_str());
    ResetAccounts();
  }
  // Uses a connection of its own, so a check of credentials never closes or replaces the default
  // connection.
  bool CanAttach(const std::string& user, const std::string& password)
  {
    CTovDb probe;
    bool ok = probe.Open(user.c_str(), password.c_str(), path_.c_str());
    probe.Close();
    return ok;
  }
  std::string sysdba_, file_, path_, user_;
  bool hadApplicationAccount_ = false;
};

TEST_F(AccountsServer, NewPasswordCreatesTheApplicationAccountAndChangesTheAdministrators)
{
  fbtest::ScriptedUser user;
  // The server's administrator "changes" its password to the same one: the
  // application account is created with its read right and the password kept.
  std::string dbpsw = "/DBPSW=" + sysdba_, setdbpsw = "/SETDBPSW=" + sysdba_;
  // SYSDBA sets its password to the same value. No ALTER USER changes it, yet the application
  // account is still created and the password kept.
  CommandLine({"/DBUSR=SYSDBA", dbpsw.c_str(), setdbpsw.c_str()});
  GetDatabaseUser();
  GetDatabasePassword(nullptr, true);
  SetDatabasePassword();
  EXPECT_TRUE(CanAttach("TOV_SOFTWARE", "QRTxWv518!Ly"));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM RDB$USER_PRIVILEGES WHERE RDB$USER = 'TOV_SOFTWARE' AND "
                  "RDB$RELATION_NAME = 'CNFLOCAL' AND RDB$PRIVILEGE = 'S'"),
            1);
  EXPECT_EQ(KeptPassword(), sysdba_);
  EXPECT_TRUE(CanAttach("SYSDBA", sysdba_));

  // An ordinary administrator account changes its own password; a quote in
  // it stays inside the literal.
  ResetAccounts();
  std::string dbusr = "/DBUSR=" + user_;
  // The new password contains a quote, which must stay inside the SQL literal for the later attach
  // with n'ova to work.
  CommandLine({dbusr.c_str(), "/DBPSW=antiga", "/SETDBPSW=n'ova"});
  CTovDb* db = schematest::DefaultConnection();
  db->Close();
  // The default connection is reopened as the ordinary account, so SetDatabasePassword changes
  // that account's own password on it.
  ASSERT_TRUE(db->Open(GetDatabaseUser().GetText(), GetDatabasePassword(path_.c_str(), true).GetText(),
                       path_.c_str()))
      << db->GetErrorText();
  SetDatabasePassword();
  EXPECT_TRUE(CanAttach(user_, "n'ova"));
  EXPECT_FALSE(CanAttach(user_, "antiga"));
  EXPECT_EQ(KeptPassword(), "n'ova");
  // None of these steps asked the user anything.
  EXPECT_TRUE(user.Questions().empty());

  // The next start finds the new password through the application account.
  ResetAccounts();
  // A fresh start with no options finds the password changed here, through the application
  // account.
  EXPECT_STREQ(GetDatabasePassword(path_.c_str(), true).GetText(), "n'ova");
}

}  // namespace

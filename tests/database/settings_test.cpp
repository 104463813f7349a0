// Settings in CnfLocal and Configuracoes on a real database: shared and per
// user, created once and updated after, nested in a caller's transaction,
// waiting for a row another workstation holds, duplicates left by a race.
#include <gtest/gtest.h>

#include <string>

#include "base/columnvalue.h"
#include "base/messages.h"
#include "base/text.h"
#include "database/declarations.h"
#include "database/settings.h"
#include "fbtest.h"
#include "schema_fixture.h"

namespace {

using schematest::Count;
using schematest::Exec;

// The same three fields serve both tables created in SetUpTestSuite: CAD_TIP as a 4-byte
// COL_INT32, CAD_USU as an 8-byte COL_INT64, and CAD_TEX as COL_TEXT of size 250.
CTovVar SettingsFields()
{
  CTovVar fields(ListDim{0, 1});
  AddFieldDef(fields, COL_INT32, "CAD_TIP", 0, 4);
  AddFieldDef(fields, COL_INT64, "CAD_USU", 0, 8);
  AddFieldDef(fields, COL_TEXT, "CAD_TEX", 0, 250);
  return fields;
}

// Trims the value read back so tests compare only its content.
std::string Text(const CTovVar& v) { return Trim(v).GetText(); }

class SettingsTest : public testing::Test {
 protected:
  // Runs once for the suite, so every test shares one database. That is why each test uses its own
  // setting number. Configuracoes is never created, which lets a write with false fail on the
  // missing table. path_ is kept for tests that open a second attachment.
  static void SetUpTestSuite()
  {
    path_ = new std::string(schematest::OpenFresh("settings"));
    CTovTable t;
    ASSERT_TRUE(t.CreateTable("CnfLocal", SettingsFields()));
    ASSERT_TRUE(t.CreateTable("Clientes", SettingsFields()));
    ASSERT_TRUE(Exec("CREATE GENERATOR BANCO_DADOS"));
  }
  static std::string* path_;
};

std::string* SettingsTest::path_ = nullptr;

TEST_F(SettingsTest, MissingTableOrRowReadsOneBlank)
{
  fbtest::ScriptedUser user;
  EXPECT_STREQ(ReadSetting(233, false, 0).GetText(), " ");  // no Configuracoes
  EXPECT_STREQ(ReadSetting(4711, true, 0).GetText(), " ");  // no such key
  EXPECT_TRUE(user.Seen().empty());
  // A write that cannot be kept is told, never lost in silence.
  EXPECT_FALSE(WriteSetting(233, CTovVar("S"), false, 0));
  ASSERT_EQ(user.Seen().size(), 1u);
  EXPECT_EQ(user.Seen()[0], "A configuração 233 não pôde ser gravada na tabela Configuracoes: a tabela não existe.");
}

TEST_F(SettingsTest, SharedAndPerUserValuesDoNotMix)
{
  fbtest::ScriptedUser user;
  ASSERT_TRUE(WriteSetting(235, CTovVar("proxy.local"), true, 0));
  EXPECT_EQ(Text(ReadSetting(235, true, 0)), "proxy.local");
  // With user 7 and only a user-0 row present, the read gives a blank; it does not take the shared
  // value.
  EXPECT_STREQ(ReadSetting(235, true, 7).GetText(), " ");  // no fallback to the shared value

  ASSERT_TRUE(WriteSetting(235, CTovVar("p7"), true, 7));
  EXPECT_EQ(Text(ReadSetting(235, true, 7)), "p7");
  EXPECT_EQ(Text(ReadSetting(235, true, 0)), "proxy.local");

  // A shared value kept with CAD_USU NULL counts as the value for all users.
  ASSERT_TRUE(Exec("INSERT INTO CnfLocal (RECNO,ACAO,CAD_TIP,CAD_USU,CAD_TEX) VALUES (9001,'i',236,NULL,'3128')"));
  EXPECT_EQ(Text(ReadSetting(236, true, 0)), "3128");
  ASSERT_TRUE(WriteSetting(236, CTovVar("8080"), true, 0));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM CnfLocal WHERE CAD_TIP = 236"), 1);
  EXPECT_EQ(Text(ReadSetting(236, true, 0)), "8080");
  EXPECT_TRUE(user.Seen().empty());
}

TEST_F(SettingsTest, FirstWriteCreatesOneRowAndLaterWritesUpdateIt)
{
  ASSERT_TRUE(WriteSetting(237, CTovVar("a:b"), true, 0));
  int64_t recno = Count("SELECT RECNO FROM CnfLocal WHERE CAD_TIP = 237");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM CnfLocal WHERE CAD_TIP = 237 AND CAD_USU = 0"), 1);
  // Written as an append is: placeholder first, then the post.
  EXPECT_STREQ(schematest::Scalar("SELECT ACAO FROM CnfLocal WHERE CAD_TIP = 237").GetText(), "a");

  // RECNO is unchanged after the second write, which shows the row was updated, not deleted and
  // inserted again.
  ASSERT_TRUE(WriteSetting(237, CTovVar("c:d"), true, 0));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM CnfLocal WHERE CAD_TIP = 237"), 1);
  EXPECT_EQ(Count("SELECT RECNO FROM CnfLocal WHERE CAD_TIP = 237"), recno);
  EXPECT_EQ(Text(ReadSetting(237, true, 0)), "c:d");
  // Values are bound, not pasted into the statement.
  ASSERT_TRUE(WriteSetting(237, CTovVar("it's; DROP TABLE CnfLocal"), true, 0));
  EXPECT_EQ(Text(ReadSetting(237, true, 0)), "it's; DROP TABLE CnfLocal");
}

TEST_F(SettingsTest, WithAParentTheParentsChangesAreCommittedTogether)
{
  // The parent row is appended but not committed. Passing &parent makes WriteSetting commit both.
  // A second attachment sees only committed data, so it confirms both were kept.
  CTovTable parent("Clientes");
  ASSERT_TRUE(parent.Append());
  ASSERT_TRUE(parent.SetField("CAD_TEX", CTovVar("cliente novo")));
  int64_t recno = parent.GetRecno();
  ASSERT_TRUE(WriteSetting(52738, CTovVar("Filial 2"), true, 0, &parent));

  // Seen from another attachment: both are committed.
  CTovDb other("SYSDBA", "", path_->c_str());
  CTovTable check("Clientes", false, false, nullptr, recno, &other);
  EXPECT_EQ(Text(CTovVar(check.GetField("CAD_TEX"))), "cliente novo");
  check.Close();
  other.Close();
  EXPECT_EQ(Text(ReadSetting(52738, true, 0)), "Filial 2");
  parent.Close();
}

TEST_F(SettingsTest, RowHeldByAnotherWorkstationWaitsAndMayBeGivenUp)
{
  ASSERT_TRUE(WriteSetting(52739, CTovVar("N"), true, 0));
  // A second attachment locks the setting's row. The write waits, shows the reminder, and gives up
  // when it is cancelled, leaving N. Once the lock is rolled back, the same write succeeds.
  CTovDb other("SYSDBA", "", path_->c_str());
  CTovTable holder("CnfLocal", false, false, nullptr, -2, &other);
  ASSERT_TRUE(holder.Query("SELECT * FROM CnfLocal WHERE CAD_TIP = 52739"));
  ASSERT_TRUE(holder.LockRecord());

  {
    fbtest::ScriptedUser user;  // the reminder is answered with Cancel
    EXPECT_FALSE(WriteSetting(52739, CTovVar("S"), true, 0));
    ASSERT_FALSE(user.Seen().empty());
    EXPECT_EQ(user.Seen().back(), "Aguardado arquivo de configurações ser liberado (52739)");
  }
  holder.Rollback();
  holder.Close();
  other.Close();
  EXPECT_EQ(Text(ReadSetting(52739, true, 0)), "N");
  ASSERT_TRUE(WriteSetting(52739, CTovVar("S"), true, 0));
  EXPECT_EQ(Text(ReadSetting(52739, true, 0)), "S");
}

TEST_F(SettingsTest, DuplicatesLeftByARaceAreFoldedIntoTheOldestRow)
{
  // Two workstations that both found no row each inserted one.
  ASSERT_TRUE(Exec("INSERT INTO CnfLocal (RECNO,ACAO,CAD_TIP,CAD_USU,CAD_TEX) VALUES (200,'a',52736,0,'B')"));
  // This leaves two rows for one key: RECNO 200 with user 0 and RECNO 100 with a NULL user. After
  // the write, only RECNO 100, the lower of the two, remains, holding C.
  ASSERT_TRUE(Exec("INSERT INTO CnfLocal (RECNO,ACAO,CAD_TIP,CAD_USU,CAD_TEX) VALUES (100,'a',52736,NULL,'A')"));
  ASSERT_TRUE(WriteSetting(52736, CTovVar("C"), true, 0));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM CnfLocal WHERE CAD_TIP = 52736"), 1);
  EXPECT_EQ(Count("SELECT RECNO FROM CnfLocal WHERE CAD_TIP = 52736"), 100);
  EXPECT_EQ(Text(ReadSetting(52736, true, 0)), "C");
}

TEST(SettingsLocalConfig, SecretsComeFromTheConfigurationWithBuiltInDefaults)
{
  SetLocalConfigReader(nullptr);
  EXPECT_STREQ(MasterWord().GetText(), "KESTREL WYND");
  EXPECT_STREQ(AdminDefaultPassword().GetText(), "quillbern");
  EXPECT_STREQ(AppAccountPassword().GetText(), "QRTxWv518!Ly");
  // A reader that returns false for every other key leaves those keys on their built-in values. It
  // is reset to nullptr at the end so later tests see the defaults again.
  SetLocalConfigReader([](const char* key, CTovVar& value) {
    if (std::string(key) != kConfigAdminPassword)
      return false;
    value = CTovVar("outra");
    return true;
  });
  EXPECT_STREQ(AdminDefaultPassword().GetText(), "outra");
  EXPECT_STREQ(MasterWord().GetText(), "KESTREL WYND");
  SetLocalConfigReader(nullptr);
}

}  // namespace

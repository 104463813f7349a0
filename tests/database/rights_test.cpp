// Rights of users on a real database: own rows, group rows, the all-rights
// row, nobody, the per-user cache and its reload by the hook of event 2, and
// a database that lacks the rights tables.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "database/declarations.h"
#include "database/hooks.h"
#include "database/rights.h"
#include "fbtest.h"
#include "schema_fixture.h"

namespace {

using schematest::Exec;

// Rights the program declares for two functions: the user-groups screen and
// one menu command with a second rights word.
CTovRightDef gAlterar("Alterar", 1, 0, 0x2FFE);
CTovRightDef gIncluir("Incluir", 2, 0, 0x2FFE);
CTovRightDef gExcluir("Excluir", 4, 0, 0x2FFE);
CTovRightDef gMenuRight("Executar", 8, 0x20, 0x7006);

const int64_t kBit63 = int64_t(0x8000000000000000ull);

using fbtest::FixtureStatements;

void CreateRightsTables()
{
  std::vector<std::string> statements = FixtureStatements("rights_tables.sql");
  ASSERT_EQ(statements.size(), 5u);
  for (const std::string& sql : statements)
    ASSERT_TRUE(Exec(sql)) << sql;
}

void UserRight(int64_t user, int32_t function, const std::string& bits)
{
  static int recno = 1000;
  ASSERT_TRUE(Exec("INSERT INTO CadDus (RECNO,ACAO,CAD_USU,CAD_FUN,CAD_DIR) VALUES (" + std::to_string(++recno) +
                   ",'i'," + std::to_string(user) + "," + std::to_string(function) + "," + bits + ")"));
}

void GroupRight(int64_t group, int32_t function, const std::string& bits)
{
  static int recno = 2000;
  ASSERT_TRUE(Exec("INSERT INTO Dir_Grupos (RECNO,ACAO,Grupo,Funcao,Direito) VALUES (" + std::to_string(++recno) +
                   ",'i'," + std::to_string(group) + "," + std::to_string(function) + "," + bits + ")"));
}

void Member(int64_t user, int64_t group)
{
  static int recno = 3000;
  ASSERT_TRUE(Exec("INSERT INTO Grupos_Usuario (RECNO,ACAO,Usuario,Grupo) VALUES (" + std::to_string(++recno) +
                   ",'i'," + std::to_string(user) + "," + std::to_string(group) + ")"));
}

class RightsTest : public testing::Test {
 protected:
  static void SetUpTestSuite()
  {
    schematest::OpenFresh("rights");
    CreateRightsTables();
    for (int user = 5; user <= 9; ++user)
      ASSERT_TRUE(Exec("INSERT INTO CadUsu (RECNO,ACAO,CAD_NOM) VALUES (" + std::to_string(user) + ",'i','U" +
                       std::to_string(user) + "')"));
    ASSERT_TRUE(Exec("INSERT INTO Grupos_Usuarios (RECNO,ACAO) VALUES (100,'i')"));
    ASSERT_TRUE(Exec("INSERT INTO Grupos_Usuarios (RECNO,ACAO) VALUES (101,'i')"));
    // Group 102 is gone: memberships in it count for nothing.
    GroupRight(100, 10, "2");
    GroupRight(100, 0xFFFF, "1");  // a group cannot hand out the whole system
    GroupRight(100, 30, "1");
    GroupRight(101, 10, "32");
    GroupRight(101, 40, "64");
    GroupRight(102, 10, "128");

    UserRight(5, 10, "1");
    UserRight(5, 10, "4");
    Member(5, 100);

    UserRight(6, 10, "8");
    Member(6, 100);
    Member(6, 101);
    Member(6, 102);

    UserRight(7, 0xFFFF, "1");
    UserRight(7, 10, "2");

    UserRight(8, 0xFFFF, "2");
    UserRight(8, 10, "1");

    UserRight(9, 30, "-9223372036854775807 - 1");  // bit 63 alone
    Member(9, 100);
  }

  void SetUp() override
  {
    gCurrentUser = 0;
    gRightsCache = CTovVar(ListDim{0, 1});
  }
  void TearDown() override
  {
    gCurrentUser = 0;
    gRightsCache = CTovVar(ListDim{0, 1});
  }
};

TEST_F(RightsTest, OwnRowsAndGroupRowsAreOred)
{
  fbtest::ScriptedUser user;
  struct Case {
    int64_t user;
    int32_t function;
    bool userOnly;
    int64_t expected;
  } cases[] = {
      {5, 10, false, 7},    // own 1 and 4, group 2
      {5, 10, true, 5},     // own rows only
      {5, 0xFFFF, false, 0},  // the group's all-rights row is ignored
      {5, 30, false, 1},    // a function only the group has
      {5, 99, false, 0},
      {6, 10, false, 42},   // own 8, groups 2 and 32; the missing group's 128 does not count
      {6, 40, false, 64},
      {6, 40, true, 0},
      {9, 30, false, kBit63 | 1},  // bit 63 is a right bit like any other
      {9, 30, true, kBit63},
      {0, 10, false, 0},    // nobody
      {0, 0xFFFF, false, 0},
  };
  for (const Case& c : cases) {
    CTovVar cache;
    EXPECT_EQ(GetRights(c.function, c.user, &cache, c.userOnly), c.expected)
        << "user " << c.user << " function " << c.function << (c.userOnly ? " user-only" : "");
  }
  EXPECT_TRUE(user.Seen().empty());
}

TEST_F(RightsTest, AllRightsRowGivesEveryDeclaredRight)
{
  const int64_t screenRights = kBit63 | 7;  // Alterar, Incluir, Excluir
  struct Case {
    int64_t user;
    int32_t function;
    int64_t expected;
  } cases[] = {
      {7, 0x2FFE, screenRights},
      {7, 10, kBit63},  // nothing declared for it: the stored 2 does not count either
      {7, 0xFFFF, 1},
      {8, 0x2FFE, 0},  // right 2 on 65535 gives nothing
      {8, 0xFFFF, 0},
      {8, 10, 1},
  };
  for (const Case& c : cases) {
    CTovVar cache;
    EXPECT_EQ(GetRights(c.function, c.user, &cache, false), c.expected)
        << "user " << c.user << " function " << c.function;
  }
}

TEST_F(RightsTest, RightsListHoldsOneRowPerFunction)
{
  CTovVar rights = LoadUserRights(CTovVar(int64_t(6)), false);
  ASSERT_EQ(rights.Count(), 3);
  EXPECT_EQ(rights.Item(1).ToInt64(), 6);
  EXPECT_EQ(rights.Item(2).ToInt(), 0);
  const CTovVar& rows = rights.Item(3);
  ASSERT_EQ(rows.Count(), 3);  // 10 from the user and two groups, 30 and 40 from groups
  int64_t seen[3] = {};
  for (int32_t i = 1; i <= 3; ++i) {
    int32_t function = rows.Item(i).Item(1).ToInt();
    int64_t value = rows.Item(i).Item(2).ToInt64();
    EXPECT_EQ(rows.Item(i).Item(2).GetType(), VAR_INT64);
    seen[function == 10 ? 0 : function == 30 ? 1 : 2] = value;
  }
  EXPECT_EQ(seen[0], 42);
  EXPECT_EQ(seen[1], 1);
  EXPECT_EQ(seen[2], 64);

  CTovVar all = LoadUserRights(CTovVar(int64_t(7)), true);
  ASSERT_EQ(all.Count(), 3);
  EXPECT_EQ(all.Item(2).ToInt(), 1);
  EXPECT_EQ(all.Item(3).Count(), 1);  // the 65535 row is the flag, not a row
}

TEST_F(RightsTest, MenuCommandsTakeTheDeclarationsWithoutReading)
{
  CTovVar cache;
  EXPECT_EQ(GetRights(0x7005, 5, &cache, false), kBit63);
  EXPECT_EQ(GetRights(0x7006, 5, &cache, false), int64_t(0x8000002000000008ull));
  EXPECT_EQ(GetRights(0x7006, 0, &cache, false), int64_t(0x8000002000000008ull));
  EXPECT_TRUE(cache.IsNull());  // never loaded

  gCurrentUser = -2;
  EXPECT_EQ(GetRights(10, 8, &cache, false), 1);
  EXPECT_TRUE(cache.IsNull());
}

TEST_F(RightsTest, SharedCacheIsReadPerUserAndReloadedByTheHook)
{
  gCurrentUser = 6;
  EXPECT_EQ(GetRights(10, 5), 7);
  EXPECT_EQ(gRightsCache.Item(1).ToInt64(), 5);
  EXPECT_EQ(GetRights(10, 6), 42);
  EXPECT_EQ(gRightsCache.Item(1).ToInt64(), 6);

  // Stored meanwhile: the cached user does not see it until the reload.
  UserRight(6, 50, "256");
  EXPECT_EQ(GetRights(50, 6), 0);
  // The reload hook ends the chain of its event (it answers 0).
  EXPECT_FALSE(RunHooks(HOOK_RELOAD_RIGHTS));
  EXPECT_EQ(gRightsCache.Item(1).ToInt64(), 6);
  EXPECT_EQ(GetRights(50, 6), 256);
  EXPECT_EQ(GetRights(10, 6), 42);

  // A cache loaded for one setting of user-only is kept for the other.
  CTovVar own;
  EXPECT_EQ(GetRights(10, 5, &own, true), 5);
  EXPECT_EQ(GetRights(10, 5, &own, false), 5);
  EXPECT_EQ(GetRights(10, 6, &own, false), 42);  // another user: read again
}

TEST(RightsItemData, RightWordsAreComposedUnsigned)
{
  CTItemData menu(0x7000, 0, 0x80000000u);
  EXPECT_EQ(menu.functionId, 0x7000);
  EXPECT_EQ(uint64_t(menu.rights), 0x8000000000000000ull);
  CTItemData right(0x2FFE, 0x80000004u, 0x10u);
  EXPECT_EQ(uint64_t(right.rights), 0x0000001080000004ull);
}

// A database without the rights tables: nobody has rights, and nobody is
// asked anything.
class RightsWithoutTablesTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { schematest::OpenFresh("rights_missing"); }
  void TearDown() override { gRightsCache = CTovVar(ListDim{0, 1}); }
};

TEST_F(RightsWithoutTablesTest, MissingTablesGiveNoRights)
{
  fbtest::ScriptedUser user;
  CTovVar rights = LoadUserRights(CTovVar(int64_t(5)), false);
  ASSERT_TRUE(rights.IsList());
  EXPECT_EQ(rights.Count(), 0);
  CTovVar cache;
  EXPECT_EQ(GetRights(10, 5, &cache, false), 0);
  EXPECT_EQ(GetRights(10, 5), 0);
  EXPECT_EQ(GetRights(0x7006, 5), int64_t(0x8000002000000008ull));

  // Only the users' own table: their rows count, the groups give nothing.
  ASSERT_TRUE(Exec(FixtureStatements("rights_tables.sql").at(1)));
  UserRight(5, 10, "1");
  EXPECT_EQ(GetRights(10, 5, &cache, false), 1);
  EXPECT_TRUE(user.Seen().empty());
}

}  // namespace

// Writing through the table object on a real Firebird: the statements with
// their audit columns, record locks between attachments (and between
// processes on the private server), commit and rollback.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/messages.h"
#include "database/tovdb.h"
#include "database/tovtable.h"
#include "fbtest.h"

extern char** environ;

namespace {

const char kStandard[] =
    "RECNO NUMERIC(18,0), ACAO CHAR(1), ULT_USUARIO NUMERIC(18,0), ULT_ESTACAO INTEGER, ULT_HORA TIMESTAMP";

std::vector<std::string> Schema()
{
  return {
      std::string("CREATE TABLE CLIENTES (") + kStandard + ", NOME CHAR(20), VALOR DOUBLE PRECISION, CODIGO INTEGER)",
      std::string("CREATE TABLE SEMGERADOR (") + kStandard + ", NOME CHAR(20))",
      "CREATE TABLE APAGADOS (RECNO NUMERIC(18,0), ACAO CHAR(1), ULT_USUARIO NUMERIC(18,0), ULT_ESTACAO INTEGER)",
      "CREATE GENERATOR BANCO_DADOS",
      "SET GENERATOR BANCO_DADOS TO 3",
      "CREATE GENERATOR CLIENTES",
      "SET GENERATOR CLIENTES TO 41",
      // What the replication triggers will read of a deleted row.
      "CREATE TRIGGER CLIENTES_AD FOR CLIENTES AFTER DELETE AS BEGIN "
      "INSERT INTO APAGADOS VALUES (OLD.RECNO, OLD.ACAO, OLD.ULT_USUARIO, OLD.ULT_ESTACAO); END",
      "INSERT INTO CLIENTES (RECNO, ACAO, NOME, VALOR) VALUES (5, 'a', 'CINCO', 5)",
      "INSERT INTO CLIENTES (RECNO, ACAO, NOME, VALOR) VALUES (7, 'a', 'SETE', 7)",
      "INSERT INTO CLIENTES (RECNO, ACAO, NOME, VALOR) VALUES (9, 'a', 'NOVE', 9)",
  };
}

class WriteTest : public testing::Test {
 protected:
  static void SetUpTestSuite()
  {
    path_ = new std::string(fbtest::CreateDatabase("tovwrite"));
    fbtest::RawScript(*path_, Schema());
    fbtest::OpenDefault(*path_);
  }
  static void TearDownTestSuite() { delete path_; }
  void TearDown() override { gCurrentUser = 0; }

  // The row as another attachment sees it after a commit.
  static CTovVar Committed(const char* sql, const char* column)
  {
    CTovDb other;
    EXPECT_TRUE(other.Open("SYSDBA", "", path_->c_str()));
    CTovTable t("CLIENTES", false, true, nullptr, -2, &other);
    CTovVar v;
    if (t.Query(sql))
      v = CTovVar(t.GetField(column));
    t.Close();
    other.Close();
    return v;
  }

  static std::string* path_;
};

std::string* WriteTest::path_ = nullptr;

std::string Sql(CTovTable& t) { return t.GetLastSql() ? t.GetLastSql() : ""; }

TEST_F(WriteTest, PostSendsOnlyTheSetColumnsWithTheAuditStamp)
{
  CTovTable t("CLIENTES", false, false, nullptr, 5);
  ASSERT_TRUE(t.SetField("NOME", "CINCO NOVO"));
  ASSERT_TRUE(t.SetField("VALOR", 55.5));
  ASSERT_TRUE(t.Post());
  EXPECT_EQ(Sql(t),
            "UPDATE CLIENTES SET ACAO = 'a',ULT_HORA = CURRENT_TIMESTAMP,ULT_ESTACAO = GEN_ID(BANCO_DADOS,0), "
            "ULT_USUARIO = 0, NOME = ?, VALOR = ? WHERE RECNO = 5");
  EXPECT_FALSE(t.IsModified());
  EXPECT_TRUE(t.IsLocked(5));

  ASSERT_TRUE(t.SetField("VALOR", 1));
  ASSERT_TRUE(t.Post(true));
  EXPECT_EQ(Sql(t), "UPDATE CLIENTES SET VALOR = ? WHERE RECNO = 5");

  ASSERT_TRUE(t.SetField("NOME", "QUINZE"));
  ASSERT_TRUE(t.Post(true, "CODIGO", 15));
  EXPECT_EQ(Sql(t), "UPDATE CLIENTES SET NOME = ? WHERE CODIGO = 15");
  t.Rollback();
}

TEST_F(WriteTest, PostStampsUserDatabaseAndServerTime)
{
  gCurrentUser = 77;
  CTovTable t("CLIENTES", false, false, nullptr, 7);
  ASSERT_TRUE(t.SetField("NOME", "SETE NOVO"));
  ASSERT_TRUE(t.Post());
  ASSERT_TRUE(t.Commit());
  const char* sql =
      "SELECT * FROM CLIENTES WHERE RECNO = 7 AND ACAO = 'a' AND ULT_USUARIO = 77 AND ULT_ESTACAO = 3 "
      "AND ULT_HORA BETWEEN CURRENT_TIMESTAMP - 1 AND CURRENT_TIMESTAMP";
  EXPECT_EQ(std::string(Committed(sql, "NOME").GetText()), "SETE NOVO           ");
}

TEST_F(WriteTest, InsertStatementsWithAndWithoutStandardColumns)
{
  CTovTable t("CLIENTES", false, false, nullptr, -1);
  ASSERT_TRUE(t.SetField("NOME", "A"));
  ASSERT_TRUE(t.SetField("VALOR", 2.0));
  ASSERT_TRUE(t.Post());  // no current row: stays pending for the insert
  EXPECT_TRUE(t.IsModified());
  ASSERT_TRUE(t.Insert());
  EXPECT_EQ(Sql(t),
            "INSERT INTO CLIENTES (RECNO,ACAO,ULT_HORA,ULT_USUARIO,ULT_ESTACAO,NOME,VALOR) VALUES "
            "(GEN_ID(CLIENTES,1),'i',CURRENT_TIMESTAMP,0,GEN_ID(BANCO_DADOS,0),?,?)");
  EXPECT_FALSE(t.IsModified());

  ASSERT_TRUE(t.SetField("RECNO", int64_t(1000)));
  ASSERT_TRUE(t.SetField("NOME", "B"));
  ASSERT_TRUE(t.Insert(true));
  EXPECT_EQ(Sql(t), "INSERT INTO CLIENTES (RECNO,NOME) VALUES (?,?)");
  ASSERT_TRUE(t.Query("SELECT * FROM CLIENTES WHERE NOME IN ('A', 'B') ORDER BY NOME"));
  EXPECT_EQ(std::string(CTovVar(t.GetField("ACAO")).GetText()), "i");
  EXPECT_GT(t.GetRecno(), 41);
  ASSERT_TRUE(t.Next());
  EXPECT_EQ(t.GetRecno(), 1000);
  EXPECT_TRUE(CTovVar(t.GetField("ACAO")).GetText()[0] == ' ' || CTovVar(t.GetField("ACAO")).Length() == 0);
  t.Rollback();
}

// A change made with no current row belongs to that row area: a query that
// replaces the area drops it, and the next Post writes nothing of it (it
// used to build its parameters from columns the new area does not have).
TEST_F(WriteTest, QueryDropsChangesMadeInTheAreaItReplaces)
{
  CTovTable t("CLIENTES", false, false, nullptr, -1);
  ASSERT_TRUE(t.SetField("CODIGO", 3));  // the last column of the full row
  ASSERT_TRUE(t.IsModified());
  const char* narrow = "SELECT RECNO, NOME FROM CLIENTES WHERE RECNO = 5";
  ASSERT_TRUE(t.Query(narrow));
  EXPECT_FALSE(t.IsModified());
  EXPECT_TRUE(t.Post());
  EXPECT_EQ(Sql(t), narrow);
  EXPECT_FALSE(t.IsLocked(5));

  // Changes on a row the query replaces are posted first, as before.
  ASSERT_TRUE(t.SetField("NOME", "CINCO OUTRO"));
  ASSERT_TRUE(t.Query("SELECT * FROM CLIENTES WHERE RECNO = 7"));
  EXPECT_FALSE(t.IsModified());
  ASSERT_TRUE(t.Query(narrow));
  EXPECT_EQ(std::string(CTovVar(t.GetField("NOME")).GetText()), "CINCO OUTRO         ");
  t.Rollback();
}

TEST_F(WriteTest, AppendMakesALockedPlaceholderWithTheNextNumber)
{
  ASSERT_TRUE(fbtest::RawExecute(*path_, "SET GENERATOR CLIENTES TO 41"));
  CTovTable t("CLIENTES");
  ASSERT_TRUE(t.Append());
  EXPECT_EQ(t.GetRecno(), 42);
  EXPECT_EQ(std::string(CTovVar(t.GetField("ACAO")).GetText()), "p");
  EXPECT_TRUE(t.IsLocked(42));
  EXPECT_EQ(t.LockedCount(), 1);
  ASSERT_TRUE(t.SetField("NOME", "NOVO"));
  ASSERT_TRUE(t.Commit());
  EXPECT_FALSE(t.IsLocked(42));
  EXPECT_EQ(std::string(Committed("SELECT * FROM CLIENTES WHERE RECNO = 42", "ACAO").GetText()), "a");

  // A table without its generator cannot number its records.
  fbtest::ScriptedUser user;
  CTovTable s("SEMGERADOR");
  bool exists = true;
  EXPECT_EQ(s.GenId("SEMGERADOR", 0, &exists), 0);
  EXPECT_FALSE(exists);
  EXPECT_TRUE(user.Questions().empty());
  EXPECT_FALSE(s.Append());
  ASSERT_EQ(user.Seen().size(), 1u);
  EXPECT_NE(user.Seen()[0].find("SEMGERADOR"), std::string::npos);
}

// Every statement of an append (the next number, the placeholder INSERT, the
// positioning and the post of the previous row) is prepared once per table
// and connection; the generator's existence is asked once.
TEST_F(WriteTest, AppendsReuseTheirPreparedStatements)
{
  CTovTable t("CLIENTES");
  ASSERT_TRUE(t.Append());
  ASSERT_TRUE(t.SetField("NOME", "NOVO"));
  ASSERT_TRUE(t.Append());  // posts the first row: every statement is prepared now
  int64_t before = gDatabase->PrepareCount();
  int64_t first = t.GetRecno();
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(t.SetField("NOME", "NOVO"));
    ASSERT_TRUE(t.Append());
  }
  EXPECT_EQ(gDatabase->PrepareCount() - before, 0);
  EXPECT_EQ(t.GetRecno(), first + 3);
  EXPECT_EQ(std::string(CTovVar(t.GetField("ACAO")).GetText()), "p");
  EXPECT_EQ(t.LockedCount(), 5);
  t.Rollback();
}

// A generator remembered as existing is forgotten when schema statements run:
// dropped it is missing again, re-created it is found again.
TEST_F(WriteTest, DroppedAndRecreatedGeneratorIsSeenAgain)
{
  CTovTable t;
  ASSERT_TRUE(t.CreateGenerator("GERADOR_PASSAGEIRO"));
  bool exists = false;
  EXPECT_EQ(t.GenId("GERADOR_PASSAGEIRO", 1, &exists), 1);
  EXPECT_TRUE(exists);
  ASSERT_TRUE(t.DropGenerator("GERADOR_PASSAGEIRO"));
  fbtest::ScriptedUser user;
  EXPECT_EQ(t.GenId("GERADOR_PASSAGEIRO", 1, &exists), 0);
  EXPECT_FALSE(exists);
  EXPECT_TRUE(user.Seen().empty());
  ASSERT_TRUE(t.CreateGenerator("GERADOR_PASSAGEIRO"));
  EXPECT_EQ(t.GenId("GERADOR_PASSAGEIRO", 5, &exists), 5);
  EXPECT_TRUE(exists);
  t.DropGenerator("GERADOR_PASSAGEIRO");
}

TEST_F(WriteTest, GeneratorsReadAndDraw)
{
  CTovTable t;  // not open: works on the default connection
  int64_t now = t.GenId("BANCO_DADOS", 0);
  EXPECT_EQ(now, 3);
  EXPECT_EQ(t.GenId("banco_dados", 1), 4);
  EXPECT_EQ(t.GenId("BANCO_DADOS", -1), 3);
  EXPECT_FALSE(t.IsOpen());
}

TEST_F(WriteTest, DeleteStampsTheRowBeforeRemovingIt)
{
  gCurrentUser = 12;
  CTovTable t("CLIENTES", false, false, nullptr, 9);
  ASSERT_TRUE(t.Delete(false, -1));
  EXPECT_EQ(Sql(t), "DELETE FROM CLIENTES WHERE RECNO = 9");
  ASSERT_TRUE(t.Commit());
  CTovTable log("APAGADOS", false, true);
  ASSERT_TRUE(log.Query("SELECT * FROM APAGADOS WHERE RECNO = 9"));
  EXPECT_EQ(std::string(CTovVar(log.GetField("ACAO")).GetText()), "e");
  EXPECT_EQ(CTovVar(log.GetField("ULT_USUARIO")).ToInt64(), 12);
  EXPECT_EQ(CTovVar(log.GetField("ULT_ESTACAO")).ToInt(), 3);

  ASSERT_TRUE(t.Append());
  int64_t recno = t.GetRecno();
  ASSERT_TRUE(t.Delete(true, recno));
  EXPECT_EQ(Sql(t), "DELETE FROM CLIENTES WHERE RECNO = " + std::to_string(recno));
  t.Rollback();
}

TEST_F(WriteTest, LocksHoldAgainstAnotherAttachmentUntilTheCommit)
{
  CTovDb second;
  ASSERT_TRUE(second.Open("SYSDBA", "", path_->c_str()));
  fbtest::ScriptedUser user;
  {
    CTovTable mine("CLIENTES", false, false, nullptr, 5);
    CTovTable theirs("CLIENTES", false, false, nullptr, 5, &second);

    ASSERT_TRUE(mine.LockRecord());
    EXPECT_EQ(std::string(CTovVar(mine.GetField("ACAO")).GetText()), "a");  // the row is not re-read
    CTovTable probe("CLIENTES", false, false, nullptr, 7);                   // another statement meanwhile
    std::string last = Sql(probe);
    ASSERT_TRUE(mine.LockRecord());  // already held: no statement
    EXPECT_EQ(Sql(mine), last);
    EXPECT_EQ(mine.LockedCount(), 1);

    EXPECT_FALSE(theirs.LockRecord());  // at once, and without a question
    EXPECT_TRUE(user.Seen().empty());
    EXPECT_NE(std::string(theirs.GetErrorText()).find("lock"), std::string::npos) << theirs.GetErrorText();

    // A keeping commit makes the change visible and still holds the record.
    ASSERT_TRUE(mine.SetField("NOME", "GUARDADO"));
    ASSERT_TRUE(mine.Commit(false));
    EXPECT_TRUE(mine.IsLocked(5));
    theirs.Rollback();
    EXPECT_FALSE(theirs.LockRecord());
    EXPECT_EQ(std::string(Committed("SELECT * FROM CLIENTES WHERE RECNO = 5", "NOME").GetText()),
              "GUARDADO            ");

    // A releasing commit frees it.
    ASSERT_TRUE(mine.Commit(true));
    EXPECT_EQ(mine.LockedCount(), 0);
    theirs.Rollback();  // a fresh snapshot sees the committed row
    EXPECT_TRUE(theirs.LockRecord());
    EXPECT_TRUE(theirs.Commit());
  }
  second.Close();
}

TEST_F(WriteTest, KeepingCommitGivesUpARecordTakenMeanwhile)
{
  CTovDb second;
  ASSERT_TRUE(second.Open("SYSDBA", "", path_->c_str()));
  fbtest::ScriptedUser user;
  {
    CTovTable root("CLIENTES", false, false, nullptr, 7);
    CTovTable nested("CLIENTES", false, false, &root, 5);
    ASSERT_TRUE(nested.LockRecord());
    // The root's releasing commit ends the lock, but the nested object still
    // lists the record; another attachment takes it in between.
    ASSERT_TRUE(root.Commit(true));
    CTovTable theirs("CLIENTES", false, false, nullptr, 5, &second);
    ASSERT_TRUE(theirs.LockRecord());
    EXPECT_FALSE(nested.Commit(false));  // reported, not waited for without end
    EXPECT_FALSE(nested.IsLocked(5));
    EXPECT_TRUE(user.Seen().empty());
    theirs.Rollback();
  }
  second.Close();
}

TEST_F(WriteTest, RollbackForgetsChangesAndLocks)
{
  CTovTable t("CLIENTES", false, false, nullptr, 5);
  ASSERT_TRUE(t.SetField("NOME", "ESQUECIDO"));
  ASSERT_TRUE(t.Post());
  ASSERT_TRUE(t.SetField("VALOR", 1));
  ASSERT_TRUE(t.Rollback());
  EXPECT_FALSE(t.IsModified());
  EXPECT_EQ(t.LockedCount(), 0);
  ASSERT_TRUE(t.GoTo(5, true));
  EXPECT_NE(std::string(CTovVar(t.GetField("NOME")).GetText()), "ESQUECIDO           ");
}

// A table opened native is refused every write with a box; nothing is
// written and the program goes on.
TEST_F(WriteTest, NativeTablesAreNotWritten)
{
  fbtest::ScriptedUser user;
  const char* count = "SELECT COUNT(*) AS N FROM CLIENTES";
  int64_t before = Committed(count, "N").ToInt64();
  CTovTable t("CLIENTES", false, true);
  ASSERT_TRUE(t.Query("SELECT * FROM CLIENTES WHERE RECNO = 5"));
  EXPECT_FALSE(t.Append());
  EXPECT_FALSE(t.LockRecord());
  EXPECT_FALSE(t.Delete());
  EXPECT_TRUE(t.SetField("NOME", "OUTRO"));
  EXPECT_FALSE(t.Post());
  const std::string refused = "A tabela CLIENTES foi aberta como nativa e não pode ser alterada.";
  EXPECT_EQ(user.Seen(), std::vector<std::string>(4, refused));
  t.Close();
  EXPECT_EQ(Committed(count, "N").ToInt64(), before);
  EXPECT_EQ(Committed("SELECT COUNT(*) AS N FROM CLIENTES WHERE NOME = 'OUTRO'", "N").ToInt64(), 0);
}

// ---- two processes on the private server ----------------------------------------------------

std::string NetworkPath(const char* file)
{
  return fbtest::ServerAddress() + ":" + fbtest::ServerFolder() + "/" + file;
}

// Started as a second process by the test below: locks record 5, says so on
// stdout, and holds the lock until its stdin closes.
TEST(NetworkLockHolder, DISABLED_HoldsRecordFive)
{
  const char* path = std::getenv("VT_LOCK_HOLDER_DB");
  ASSERT_NE(path, nullptr);
  CTovDb db;
  ASSERT_TRUE(db.Open("SYSDBA", fbtest::ServerPassword().c_str(), path));
  CTovTable t("CLIENTES", false, false, nullptr, 5, &db);
  ASSERT_TRUE(t.LockRecord());
  std::printf("LOCKED\n");
  std::fflush(stdout);
  char buf[16];
  while (read(0, buf, sizeof buf) > 0) {
  }
  t.Rollback();
  t.Close();
  db.Close();
}

TEST(NetworkLocks, ARecordLockedByAnotherProcessIsRefused)
{
  if (fbtest::ServerAddress().empty())
    GTEST_SKIP() << "VANTIRO_TEST_FBSERVER not set (scripts/fbserver.sh start)";
  std::string file = fbtest::ServerFolder() + "/locks.fdb";
  std::filesystem::remove(file);
  std::string path = NetworkPath("locks.fdb");
  fbtest::ScriptedUser user;
  {
    CTovDb setup;
    setup.CreateDatabase("SYSDBA", fbtest::ServerPassword().c_str(), path.c_str());
    ASSERT_TRUE(setup.Open("SYSDBA", fbtest::ServerPassword().c_str(), path.c_str())) << setup.GetErrorText();
    CTovTable t("RDB$DATABASE", false, true, nullptr, -2, &setup);
    for (const std::string& sql : Schema()) {
      ASSERT_TRUE(t.Execute(sql.c_str())) << sql;
      ASSERT_TRUE(t.Commit());  // a new table is used only once committed
    }
    t.Close();
    setup.Close();
  }

  int toChild[2], fromChild[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(fromChild), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
  posix_spawn_file_actions_addclose(&actions, toChild[1]);
  posix_spawn_file_actions_addclose(&actions, fromChild[0]);
  setenv("VT_LOCK_HOLDER_DB", path.c_str(), 1);
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  const char* argv[] = {self, "--gtest_filter=NetworkLockHolder.DISABLED_HoldsRecordFive",
                        "--gtest_also_run_disabled_tests", nullptr};
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, self, &actions, nullptr, const_cast<char**>(argv), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(toChild[0]);
  close(fromChild[1]);
  FILE* out = fdopen(fromChild[0], "r");
  char line[256];
  bool locked = false;
  while (std::fgets(line, sizeof line, out))
    if (std::strncmp(line, "LOCKED", 6) == 0) {
      locked = true;
      break;
    }
  ASSERT_TRUE(locked);

  CTovDb mine;
  ASSERT_TRUE(mine.Open("SYSDBA", fbtest::ServerPassword().c_str(), path.c_str()));
  {
    CTovTable t("CLIENTES", false, false, nullptr, 5, &mine);
    EXPECT_FALSE(t.LockRecord());
    EXPECT_TRUE(user.Seen().empty());
    CTovTable other("CLIENTES", false, false, nullptr, 7, &mine);
    EXPECT_TRUE(other.LockRecord());  // only the one record is held

    close(toChild[1]);  // the holder rolls back and ends
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    t.Rollback();
    EXPECT_TRUE(t.LockRecord());
  }
  std::fclose(out);
  mine.Close();
}

}  // namespace

// The workstation registry. In one process, a second attachment plays the
// other workstation; on the private network server (scripts/fbserver.sh) a
// second process of this program does, and is killed to leave a stale row.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/messages.h"
#include "base/text.h"
#include "database/declarations.h"
#include "database/stations.h"
#include "database/upkeep.h"
#include "fbtest.h"
#include "schema_fixture.h"

extern char** environ;

namespace {

using schematest::Count;
using schematest::Exec;
using schematest::Scalar;

class Prompter {
 public:
  Prompter()
  {
    SetAdminPasswordPrompt([this](const char* title, CTovVar& password) {
      titles.push_back(title);
      if (answers.empty())
        return false;
      password = CTovVar(answers.front().c_str());
      answers.pop_front();
      return true;
    });
  }
  ~Prompter() { SetAdminPasswordPrompt(nullptr); }
  std::vector<std::string> titles;
  std::deque<std::string> answers;
};

// Brings the attached database to the declared schema and adds the users
// table of the application with one user.
void PrepareSchema()
{
  int32_t ask = 0;
  ASSERT_TRUE(UpdateGenerators(ask));
  ASSERT_TRUE(UpdateTables(ask));
  UnregisterStation();
  CTovVar fields(ListDim{0, 1});
  AddFieldDef(fields, 1, "CAD_NOM", 0, 30);
  AddFieldDef(fields, 1, "CAD_SEN", 0, 40);
  CTovTable t;
  ASSERT_TRUE(t.CreateTable("CadUsu", fields));
  ASSERT_TRUE(Exec("INSERT INTO CadUsu (RECNO, CAD_NOM, CAD_SEN) VALUES (7, 'MARIA', '')"));
  ASSERT_TRUE(Exec("INSERT INTO CadUsu (RECNO, CAD_NOM, CAD_SEN) VALUES (8, 'ADMIN', 'chefe')"));
}

std::string StationRow(int64_t id, const char* column)
{
  return Trim(Scalar("SELECT " + std::string(column) + " FROM Estacoes WHERE RECNO = " + std::to_string(id)))
      .GetText();
}

// Another workstation on its own attachment: its row, held locked (live) or
// committed and let go (a copy that ended without cleaning up).
class OtherStation {
 public:
  OtherStation(const std::string& path, bool live, int64_t user = 0, const char* exclusive = nullptr)
      : db_("SYSDBA", "", path.c_str())
  {
    int64_t saved = gCurrentUser;
    gCurrentUser = user;
    table_.Open("Estacoes", false, false, nullptr, -1, &db_);
    table_.Append();
    if (exclusive)
      table_.SetField("CAD_EXC", CTovVar(exclusive));
    id = table_.GetRecno();
    table_.Commit(!live, true);
    gCurrentUser = saved;
    if (!live) {
      table_.Close();
      db_.Close();
    }
  }
  // Ends the way the program does: deletes its row and lets it go.
  void Leave()
  {
    table_.GoTo(id, true);
    table_.Delete(false, -1);
    table_.Commit(true, true);
    table_.Close();
    db_.Close();
  }
  ~OtherStation()
  {
    table_.Close();
    db_.Close();
  }
  int64_t id = 0;

 private:
  CTovDb db_;
  CTovTable table_;
};

class StationsTest : public testing::Test {
 protected:
  void SetUp() override
  {
    path_ = schematest::OpenFresh("stations");
    PrepareSchema();
  }
  void TearDown() override
  {
    UnregisterStation();
    gExclusiveForced = false;
    const char* argv[] = {"vantiro"};
    SetCommandLine(1, argv);
  }
  int64_t Rows() { return Count("SELECT COUNT(*) FROM Estacoes"); }
  std::string path_;
};

TEST_F(StationsTest, TwoLiveCopiesKeepTheirRows)
{
  fbtest::ScriptedUser user;
  OtherStation other(path_, true);
  int64_t id = GetStationId();
  ASSERT_NE(id, 0);
  EXPECT_EQ(GetStationId(), id);  // registered once
  EXPECT_FALSE(StationRow(id, "CAD_HOR").empty());
  EXPECT_TRUE(CheckStations(true));
  EXPECT_FALSE(CheckStations(false));
  EXPECT_EQ(Rows(), 2);
  EXPECT_TRUE(user.Seen().empty());
}

TEST_F(StationsTest, RowOfACopyThatEndedIsRemovedAtTheNextCheck)
{
  OtherStation ended(path_, false);
  ASSERT_EQ(Rows(), 1);
  EXPECT_TRUE(CheckStations(false));
  EXPECT_EQ(Rows(), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM Estacoes WHERE RECNO = " + std::to_string(ended.id)), 0);
}

TEST_F(StationsTest, LiveExclusiveMarkRefusesASharedStart)
{
  OtherStation exclusive(path_, true, 0, "S");
  EXPECT_FALSE(CheckStations(true));
  // A mark left by a copy that ended does not count.
  OtherStation stale(path_, false, 0, "S");
  EXPECT_FALSE(CheckStations(true));
}

TEST_F(StationsTest, UnregisterRemovesTheOwnRowOnlyWhenRegistered)
{
  UnregisterStation();  // nothing registered: nothing happens
  int64_t id = GetStationId();
  ASSERT_EQ(Rows(), 1);
  UnregisterStation();
  EXPECT_EQ(Rows(), 0);
  EXPECT_EQ(gStationId, 0);
  EXPECT_EQ(gStationTable, nullptr);
  EXPECT_NE(GetStationId(), id);  // a new registration gets a new row
}

TEST_F(StationsTest, StationOptionIsShownAndReplacedByTheRegistration)
{
  fbtest::ScriptedUser user;
  const char* argv[] = {"vantiro", "/ESTACAO=12"};
  SetCommandLine(2, argv);
  int64_t id = GetStationId();
  ASSERT_EQ(user.Seen().size(), 1u);
  EXPECT_EQ(user.Seen()[0], "parametro /ESTACAO=12 rest 12");
  EXPECT_NE(id, 12);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM Estacoes WHERE RECNO = " + std::to_string(id)), 1);
}

TEST_F(StationsTest, ExclusiveAccessWithoutOthersMarksTheOwnRow)
{
  fbtest::ScriptedUser user;
  OtherStation ended(path_, false);
  ASSERT_TRUE(AcquireExclusiveAccess());
  EXPECT_EQ(StationRow(gStationId, "CAD_EXC"), "S");
  EXPECT_EQ(Rows(), 1);
  EXPECT_TRUE(user.Seen().empty());
  // Marked and still held: another attachment cannot take the row away.
  {
    CTovDb other("SYSDBA", "", path_.c_str());
    CTovTable t("Estacoes", false, false, nullptr, gStationId, &other);
    EXPECT_FALSE(t.LockRecord());
    t.Close();
    other.Close();
  }
  // Every further change of the upkeep asks again: the row already carries
  // the mark and is not written a second time.
  int64_t saved = gCurrentUser;
  gCurrentUser = 42;
  EXPECT_TRUE(AcquireExclusiveAccess());
  gCurrentUser = saved;
  EXPECT_EQ(Scalar("SELECT ULT_USUARIO FROM Estacoes WHERE RECNO = " + std::to_string(gStationId)).ToInt64(), 0);
  EXPECT_EQ(StationRow(gStationId, "CAD_EXC"), "S");
  ASSERT_TRUE(ReleaseExclusiveAccess());
  EXPECT_EQ(StationRow(gStationId, "CAD_EXC"), "N");
}

TEST_F(StationsTest, ColleaguesAreListedAndForcingNeedsTheAdministrator)
{
  OtherStation maria(path_, true, 7);
  OtherStation unknown(path_, true, 0);
  fbtest::ScriptedUser user;
  Prompter prompter;
  user.Answer(ANSWER_YES);  // retry: the colleagues are still there
  user.Answer(ANSWER_NO);   // force: the administrator's word is wrong
  prompter.answers.push_back("errada");
  EXPECT_FALSE(AcquireExclusiveAccess());
  std::vector<std::string> questions = user.Questions();
  ASSERT_EQ(questions.size(), 2u);
  EXPECT_EQ(questions[0],
            "É necessário o acesso exclusivo ao banco de dados,\npor favor feche as outras estações.\nUsuarios\n"
            "MARIA\nNao identificado\n\nDeseja retentar o acesso exclusivo?");
  EXPECT_EQ(prompter.titles, (std::vector<std::string>{"Forçar atualizaçao"}));
  EXPECT_FALSE(gExclusiveForced);

  // Forcing while they still work (a new start, unmarked): the first forced
  // answer marks the own row and meets the colleagues again; the second
  // finds the mark.
  UnregisterStation();
  user.Forget();
  prompter.titles.clear();
  user.Answer(ANSWER_NO);
  user.Answer(ANSWER_NO);
  prompter.answers = {"chefe", "chefe"};
  EXPECT_TRUE(AcquireExclusiveAccess());
  EXPECT_EQ(user.Questions().size(), 2u);
  EXPECT_EQ(prompter.titles.size(), 2u);
  EXPECT_TRUE(gExclusiveForced);
  EXPECT_EQ(StationRow(gStationId, "CAD_EXC"), "S");
  EXPECT_EQ(Rows(), 3);  // the colleagues were not stopped

  user.Forget();
  EXPECT_TRUE(AcquireExclusiveAccess());  // forced once: granted at once
  EXPECT_TRUE(user.Seen().empty());
}

TEST_F(StationsTest, RetryingSucceedsOnceTheColleagueHasClosed)
{
  int64_t id = GetStationId();  // registered before the colleague closes
  OtherStation colleague(path_, true);
  int questions = 0;
  SetMessageAnswerHook([&](const char*, const char*, int32_t style) -> int32_t {
    if ((style & MSG_YES_NO) != MSG_YES_NO)
      return ANSWER_OK;
    ++questions;
    colleague.Leave();  // closes while the box is up
    return ANSWER_YES;
  });
  EXPECT_TRUE(AcquireExclusiveAccess());
  SetMessageAnswerHook(nullptr);
  EXPECT_EQ(questions, 1);
  EXPECT_EQ(StationRow(id, "CAD_EXC"), "S");
  EXPECT_EQ(Rows(), 1);
}

// ---- two processes on the private network server ------------------------------------------------

// The other workstation as a second process of this test program: it
// attaches, registers (exclusive when asked), says "ready" and waits until its
// input closes (then it unregisters) or it is killed.
TEST(StationsChild, Run)
{
  const char* path = std::getenv("VT_STATION_CHILD");
  if (!path)
    GTEST_SKIP() << "runs only as the second workstation of StationsServer";
  CTovDb* db = schematest::DefaultConnection();
  ASSERT_TRUE(db->Open("SYSDBA", fbtest::ServerPassword().c_str(), path)) << db->GetErrorText();
  fbtest::ScriptedUser user;
  if (std::getenv("VT_STATION_EXCLUSIVE"))
    ASSERT_TRUE(AcquireExclusiveAccess());
  else
    ASSERT_NE(GetStationId(), 0);
  std::printf("ready %lld\n", static_cast<long long>(gStationId));
  std::fflush(stdout);
  char c;
  while (read(0, &c, 1) > 0) {
  }
  UnregisterStation();
  db->Close();
}

class ChildStation {
 public:
  ChildStation(const std::string& path, bool exclusive)
  {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0)
      return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      env.push_back(*e);
    env.push_back("VT_STATION_CHILD=" + path);
    if (exclusive)
      env.push_back("VT_STATION_EXCLUSIVE=1");
    std::vector<char*> envp;
    for (std::string& s : env)
      envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=StationsChild.Run";
    char* argv[] = {self.data(), filter.data(), nullptr};
    if (posix_spawn(&pid_, self.c_str(), &actions, nullptr, argv, envp.data()) != 0)
      pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    output_ = fdopen(out[0], "r");
    // Wait for its "ready" line (gtest prints its own lines around it).
    char line[512];
    while (pid_ && output_ && std::fgets(line, sizeof line, output_)) {
      long long id;
      if (std::sscanf(line, "ready %lld", &id) == 1) {
        id_ = id;
        break;
      }
    }
  }
  ~ChildStation()
  {
    Finish();
    if (output_)
      std::fclose(output_);
  }
  int64_t Id() const { return id_; }
  // Closes its input: it unregisters and ends.
  int Finish()
  {
    if (input_ >= 0) {
      close(input_);
      input_ = -1;
    }
    return Reap();
  }
  void Kill()
  {
    if (pid_)
      kill(pid_, SIGKILL);
    Reap();
  }

 private:
  int Reap()
  {
    int status = -1;
    if (pid_) {
      waitpid(pid_, &status, 0);
      pid_ = 0;
    }
    return status;
  }
  pid_t pid_ = 0;
  int input_ = -1;
  FILE* output_ = nullptr;
  int64_t id_ = 0;
};

class StationsServer : public testing::Test {
 protected:
  void SetUp() override
  {
    if (fbtest::ServerAddress().empty())
      GTEST_SKIP() << "VANTIRO_TEST_FBSERVER not set (scripts/fbserver.sh start)";
    file_ = fbtest::ServerFolder() + "/stations-" + std::to_string(getpid()) + "-" +
            testing::UnitTest::GetInstance()->current_test_info()->name() + ".fdb";
    std::remove(file_.c_str());
    path_ = fbtest::ServerAddress() + ":" + file_;
    CTovDb* db = schematest::DefaultConnection();
    db->Close();
    fbtest::ScriptedUser user;
    db->CreateDatabase("SYSDBA", fbtest::ServerPassword().c_str(), path_.c_str());
    ASSERT_TRUE(db->Open("SYSDBA", fbtest::ServerPassword().c_str(), path_.c_str())) << db->GetErrorText();
    PrepareSchema();
  }
  void TearDown() override
  {
    UnregisterStation();
    gExclusiveForced = false;
    if (!file_.empty()) {
      schematest::DefaultConnection()->Close();
      std::remove(file_.c_str());
    }
  }
  std::string file_;
  std::string path_;
};

TEST_F(StationsServer, SecondProcessRefusedWhileTheFirstHoldsExclusiveAccess)
{
  ChildStation first(path_, true);
  ASSERT_NE(first.Id(), 0);
  EXPECT_FALSE(CheckStations(true));
  // Killed without cleaning up: its row stays, but nobody holds it any more.
  first.Kill();
  bool admitted = false;
  for (int i = 0; i < 50 && !admitted; ++i) {
    admitted = CheckStations(true);
    if (!admitted)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(admitted);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM Estacoes WHERE RECNO = " + std::to_string(first.Id())), 0);
}

TEST_F(StationsServer, TwoProcessesShareTheDatabaseUntilOneEnds)
{
  ChildStation other(path_, false);
  ASSERT_NE(other.Id(), 0);
  EXPECT_TRUE(CheckStations(true));
  EXPECT_FALSE(CheckStations(false));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM Estacoes"), 2);
  int status = other.Finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(CheckStations(false));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM Estacoes"), 1);
}

}  // namespace

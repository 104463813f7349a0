// Every way the start-up program ends, each in a child process of its own
// with the database open on the private Firebird server and this workstation
// registered, as every start has it: the status is the one promised, never a
// crash of the database client's own shut-down over the open attachment.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <chrono>

#include "base/messages.h"
#include "database/stations.h"
#include "database/stopsignals.h"
#include "database/tovdb.h"
#include "database/tovtable.h"
#include "database/upkeep.h"
#include "database/fbtest.h"
#include "shell/app.h"

namespace {

std::string* gPath = nullptr;

class ProcessEnd : public testing::Test {
 protected:
  static void SetUpTestSuite()
  {
    if (fbtest::ServerAddress().empty())
      return;
    // A child of a death test runs this again: it takes its parent's database.
    if (const char* given = std::getenv("VANTIRO_PROCESS_END_DATABASE")) {
      gPath = new std::string(given);
      return;
    }
    std::string file = fbtest::ServerFolder() + "/processend-" + std::to_string(getpid()) + ".fdb";
    std::remove(file.c_str());
    gPath = new std::string(fbtest::ServerAddress() + ":" + file);
    gDatabase = &gMainDatabase;
    fbtest::ScriptedUser user;
    gMainDatabase.CreateDatabase("SYSDBA", fbtest::ServerPassword().c_str(), gPath->c_str());
    if (!gMainDatabase.Open("SYSDBA", fbtest::ServerPassword().c_str(), gPath->c_str()))
      return;
    int32_t ask = 0;
    bool ready = UpdateGenerators(ask) && UpdateTables(ask);
    UnregisterStation();
    gMainDatabase.Close();
    if (!ready)
      gPath->clear();
    setenv("VANTIRO_PROCESS_END_DATABASE", gPath->c_str(), 1);
  }
  static void TearDownTestSuite()
  {
    if (gPath && !gPath->empty())
      std::remove(gPath->substr(gPath->find(':') + 1).c_str());
  }

  void SetUp() override
  {
    if (fbtest::ServerAddress().empty())
      GTEST_SKIP() << "no private Firebird server (scripts/fbserver.sh start)";
    ASSERT_TRUE(gPath && !gPath->empty()) << "the database on the server could not be prepared";
  }

  // The child's part: the database open, the workstation registered, then
  // the end. A child that comes back from the end says so by its code.
  static void EndWith(const std::function<void()>& end)
  {
    // Nobody answers boxes here: every question is answered No.
    SetMessageAnswerHook([](const char*, const char*, int32_t style) -> int32_t {
      return (style & MSG_YES_NO) == MSG_YES_NO ? ANSWER_NO : ANSWER_OK;
    });
    gDatabase = &gMainDatabase;
    if (!gMainDatabase.Open("SYSDBA", fbtest::ServerPassword().c_str(), gPath->c_str()))
      _exit(90);
    if (!CheckStations(true) || GetStationId() == 0)
      _exit(91);
    end();
    _exit(92);
  }

  static int64_t StationRows()
  {
    CTovDb look;
    if (!look.Open("SYSDBA", fbtest::ServerPassword().c_str(), gPath->c_str()))
      return -1;
    CTovDb* saved = gDatabase;
    gDatabase = &look;
    int64_t rows = -1;
    {
      CTovTable t;
      if (t.Open("Estacoes", false, true, nullptr, -2, &look) && t.Query("SELECT COUNT(*) AS N FROM Estacoes"))
        rows = CTovVar(t.GetField("N")).ToInt64();
      t.Close();
    }
    look.Close();
    gDatabase = saved;
    return rows;
  }
};

TEST_F(ProcessEnd, EveryEndLetsGoOfTheDatabaseAndEndsWithItsStatus)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* what;
    std::function<void()> end;
    int code;
    bool rowRemoved;  // the workstation's row is gone afterwards
  } cases[] = {
      {"normal end", [] { LetGoOfDatabaseAtEnd(); std::exit(0); }, 0, true},
      {"unhandled exception on the main thread", [] { ReportUnhandledException("teste"); }, 1, false},
      {"unhandled exception on the update thread",
       [] {
         std::thread worker([] { ReportUnhandledException("teste"); });
         worker.join();
       },
       1, false},
      {"fatal error", [] { FatalError(10); }, 1, false},
      {"stop signal",
       [] {
         AddShellStopSteps();
         InstallStopSignals();
         raise(SIGTERM);
         for (;;)
           pause();
       },
       128 + SIGTERM, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh process of this program (not a fork: the database client's
    // threads and exit handlers are its own).
    EXPECT_EXIT(EndWith(c.end), testing::ExitedWithCode(c.code), "");
    if (c.rowRemoved) {
      EXPECT_EQ(StationRows(), 0);
    }
    // A row left by an end that could not remove it is removed by the next
    // start; here the next case starts clean.
    {
      gDatabase = &gMainDatabase;
      ASSERT_TRUE(gMainDatabase.Open("SYSDBA", fbtest::ServerPassword().c_str(), gPath->c_str()));
      CTovTable t;
      ASSERT_TRUE(t.Open("Estacoes", false, false, nullptr, -2, &gMainDatabase));
      t.Execute("DELETE FROM Estacoes", false);
      t.Commit(true, true);
      t.Close();
      gMainDatabase.Close();
    }
  }
}

// A stop signal once the end of main has begun changes nothing: the exit
// handlers are under way on the main thread, and a stop carried out beside
// them ran its steps out of what they had already destroyed (a crash).
TEST_F(ProcessEnd, AStopSignalAfterTheEndBeganLeavesTheEndAlone)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(EndWith([] {
                AddShellStopSteps();
                InstallStopSignals();
                LetGoOfDatabaseAtEnd();
                raise(SIGTERM);
                // Time for a stop to act, were it still to come.
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                std::exit(0);
              }),
              testing::ExitedWithCode(0), "");
  EXPECT_EQ(StationRows(), 0);
}

// Two threads meet an exception at about the same time: the second waits
// until the first one's report is out whole before the process ends. The
// report here is longer than a pipe holds, and the pipe is read only after
// the second exception came, so a second end that did not wait cuts it.
TEST_F(ProcessEnd, ASecondExceptionLetsTheFirstReportOutWhole)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The death test's child runs this body again up to the statement: the
  // pipes are its parent's, handed down.
  const char* handed = std::getenv("VANTIRO_PROCESS_END_PIPES");
  int data[2] = {-1, -1};
  int go[2] = {-1, -1};
  std::string got;
  std::thread reader;
  if (handed) {
    std::sscanf(handed, "%d %d %d %d", &data[0], &data[1], &go[0], &go[1]);
  } else {
    ASSERT_EQ(pipe(data), 0);
    ASSERT_EQ(pipe(go), 0);
    std::string fds = std::to_string(data[0]) + " " + std::to_string(data[1]) + " " + std::to_string(go[0]) +
                      " " + std::to_string(go[1]);
    setenv("VANTIRO_PROCESS_END_PIPES", fds.c_str(), 1);
    reader = std::thread([&] {
      char byte = 0;
      (void)!read(go[0], &byte, 1);
      char buffer[65536];
      for (;;) {
        ssize_t n = read(data[0], buffer, sizeof buffer);
        if (n <= 0)
          break;
        got.append(buffer, size_t(n));
      }
    });
  }
  EXPECT_EXIT(
      {
        SetMessageAnswerHook([](const char*, const char*, int32_t) -> int32_t { return ANSWER_NO; });
        dup2(data[1], STDERR_FILENO);
        static std::string what = "INICIO" + std::string(300000, 'x') + "FIM-DO-PRIMEIRO";
        std::thread first([] { ReportUnhandledException(what.c_str()); });
        // The first report is being written (and waits for room in the pipe).
        int queued = 0;
        for (int i = 0; i < 5000 && queued < 4096; ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          ioctl(data[0], FIONREAD, &queued);
        }
        std::thread second([] { ReportUnhandledException("segundo"); });
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        (void)!write(go[1], "g", 1);
        first.join();
        second.join();
      },
      testing::ExitedWithCode(1), "");
  unsetenv("VANTIRO_PROCESS_END_PIPES");
  close(data[1]);
  close(go[1]);
  reader.join();
  close(data[0]);
  close(go[0]);
  EXPECT_NE(got.find("FIM-DO-PRIMEIRO"), std::string::npos) << got.size() << " bytes of the report";
}

// A crash ends with the crash's own signal, after its report, without the
// exit handlers either.
TEST_F(ProcessEnd, CrashEndsWithItsSignal)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(EndWith([] {
                InstallFatalSignalHandlers();
                raise(SIGSEGV);
              }),
              testing::KilledBySignal(SIGSEGV), "Motivo: Viola");
}

}  // namespace

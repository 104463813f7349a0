// SIGTERM, Ctrl+C and SIGHUP end a program built on the framework in order,
// also after the embedded engine put its own handlers in place on the first
// attachment. The program is a small application of its own (a fixture linked
// as one is), stopped by the signal; the database is read afterwards.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "database/stations.h"
#include "database/upkeep.h"
#include "platform/process.h"
#include "schema_fixture.h"

namespace {

using schematest::Count;
using schematest::Exec;

bool FileExists(const std::string& path)
{
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

TEST(StopSignals, EndTheApplicationInOrderAfterAnEmbeddedAttachment)
{
  struct Case {
    const char* what;
    int signo;
    const char* mode;
  } cases[] = {
      {"SIGTERM in the event loop", SIGTERM, ""},
      {"Ctrl+C in the event loop", SIGINT, ""},
      {"SIGHUP without an application object", SIGHUP, "sem-aplicacao"},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = schematest::OpenFresh("stop" + std::to_string(round) + ".fdb");
    int32_t ask = 0;
    ASSERT_TRUE(UpdateGenerators(ask));
    ASSERT_TRUE(UpdateTables(ask));
    UnregisterStation();
    ASSERT_TRUE(Exec("CREATE TABLE Notas (TEXTO CHAR(10))"));
    // The embedded engine lets one process at a time have the file.
    ASSERT_TRUE(gDatabase->Close());

    std::string ready = fbtest::Folder() + "/pronto" + std::to_string(round++);
    std::vector<std::string> args = {STOP_APP, path, ready};
    if (*c.mode)
      args.push_back(c.mode);
    std::string error;
    StartedProcess app = StartProcess(args, "", nullptr, &error);
    ASSERT_GT(app.pid, 0) << error;
    int code = -1;
    bool ended = false;
    for (int i = 0; i < 3000 && !FileExists(ready) && !ended; ++i) {
      ended = WaitProcess(app, 0, &code);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(ended) << "the application ended by itself with code " << code;
    ASSERT_TRUE(FileExists(ready)) << "the application did not come up";

    ASSERT_EQ(kill(app.pid, c.signo), 0);
    // Watchdog: an application that ignores the signal is killed and fails.
    ended = WaitProcess(app, 15000, &code);
    if (!ended)
      KillProcess(app);
    ASSERT_TRUE(ended) << "still running 15 s after the signal";
    EXPECT_EQ(code, 128 + c.signo);

    schematest::DefaultConnection()->Open("SYSDBA", "", path.c_str());
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Estacoes"), 0) << "the workstation row is removed";
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Notas"), 0) << "what was not committed is not kept";
  }
}

}  // namespace

// An application built on the framework as applications are (the shell
// taken only for what it calls) numbers its databases for replication with
// the set-up screens: the real program runs as a child on the test display,
// opens its own database as the default connection, and is answered through
// xdotool as a user would. The first database becomes the central one; a
// second obtains its number from a replication server over the first.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/http_fixture.h"
#include "database/fbtest.h"
#include "database/replication.h"
#include "database/settings.h"
#include "database/tovdb.h"
#include "database/tovtable.h"
#include "platform/process.h"
#include "rpl_test_server.h"
#include "shell_fixture.h"
#include "screens/gui_fixture.h"

namespace {

class ServerProcess : public testing::Environment {
 public:
  void SetUp() override { rplserver::ServeIfAsked(); }
};
testing::Environment* const gServerProcess = testing::AddGlobalTestEnvironment(new ServerProcess);

using shelltest::Eventually;
using shelltest::FirstLine;
using shelltest::OwnWindow;
using shelltest::Xdo;

// The application on its database, answered window by window.
class RunningApp {
 public:
  explicit RunningApp(const std::string& path)
  {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "VANTIRO_RPL_SERVER", 18) != 0)
        env.emplace_back(*e);
    env.emplace_back("GDK_BACKEND=x11");
    env.emplace_back("NO_AT_BRIDGE=1");
    std::string error;
    // What it prints goes to a file; the shell gives way to the program.
    process_ = StartProcess({"/bin/sh", "-c", "exec \"$0\" \"$1\" >\"$2\"", REPLICATION_APP, path, output_}, "",
                            &env, &error);
    EXPECT_GT(process_.pid, 0) << error;
  }
  ~RunningApp() { KillProcess(process_); }

  // Waits for the window titled so; empty (a failure) when the program
  // ended, or showed a box first (its own start failing).
  std::string Expect(const std::string& title)
  {
    std::string found, box;
    Eventually(
        [&] {
          found = OwnWindow(process_.pid, title);
          if (found.empty() && title != "TOV Software")
            box = OwnWindow(process_.pid, "TOV Software");
          return !found.empty() || !box.empty() || !Running();
        },
        40000);
    EXPECT_TRUE(box.empty()) << "a box came before the window " << title;
    EXPECT_FALSE(found.empty()) << "the window " << title;
    return found;
  }
  // Types each text (a Tab between them) and presses the key.
  void Press(const std::string& window, const std::vector<std::string>& texts, const std::string& key)
  {
    Eventually(
        [&] {
          Xdo({"windowactivate", "--sync", window});
          Xdo({"windowfocus", "--sync", window});
          return FirstLine(Xdo({"getactivewindow"})) == window;
        },
        5000);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (size_t i = 0; i < texts.size(); ++i) {
      if (i > 0)
        Xdo({"key", "Tab"});
      if (!texts[i].empty())
        Xdo({"type", "--delay", "20", texts[i]});
    }
    Xdo({"key", key});
  }
  bool Running() const
  {
    std::string state = httptest::ReadFile("/proc/" + std::to_string(process_.pid) + "/stat");
    size_t paren = state.rfind(')');
    return kill(process_.pid, 0) == 0 && !(paren != std::string::npos && paren + 2 < state.size() &&
                                           state[paren + 2] == 'Z');
  }
  // Its exit code once it ended; what it printed in *out.
  int Finish(std::string* out)
  {
    int code = -1;
    if (!WaitProcess(process_, 60000, &code)) {
      ADD_FAILURE() << "the application did not end";
      KillProcess(process_);
    }
    *out = httptest::ReadFile(output_);
    return code;
  }

 private:
  StartedProcess process_;
  std::string output_ = httptest::MakeFolder("rplapp") + "/saida.txt";
};

// A look at a database after the application ended.
int64_t Number(const std::string& path, const char* sql)
{
  CTovDb db;
  if (!db.Open("SYSDBA", "", path.c_str())) {
    ADD_FAILURE() << db.GetErrorText();
    return -1;
  }
  int64_t value = -1;
  {
    CTovTable t;
    if (t.Open("RDB$DATABASE", false, true, nullptr, -2, &db) && t.Query(sql, true, true, false))
      value = CTovVar(t.GetColumnValue(0)).ToInt64();
    t.Close();
  }
  db.Close();
  return value;
}

// The titles of the set-up screens as xdotool looks them up (the program's
// own texts are Windows-1252): "Cliente de replicação(1)" and "(2)".
const char* const kFirstScreen = "^Cliente de replica.*\\(1\\)$";
const char* const kNameScreen = "^Cliente de replica.*\\(2\\)$";

class ReplicationApp : public GuiTest {};

TEST_F(ReplicationApp, NumbersTheCentralDatabaseAndABranchOnItsOwnConnection)
{
  const std::string folder = fbtest::Folder();
  const std::string central = folder + "/rplapp_central.fdb";
  const std::string branch = folder + "/rplapp_filial.fdb";
  std::remove(central.c_str());
  std::remove(branch.c_str());

  // Both fields left empty: the central database, number 1.
  {
    RunningApp app(central);
    std::string first = app.Expect(kFirstScreen);
    ASSERT_FALSE(first.empty());
    app.Press(first, {}, "Return");
    std::string out;
    EXPECT_EQ(app.Finish(&out), 0);
    ASSERT_EQ(out, "numero 1\n");
  }
  EXPECT_EQ(Number(central, "SELECT COUNT(*) FROM RPL_DATABASES WHERE NUMERO = 1 AND NOME = 'SERVIDOR'"), 1);

  // A branch: the server over the central database gives it number 2.
  rplserver::RplTestServer server;
  ASSERT_TRUE(server.Start(central, folder + "/rplapp_server", true, "ReplicationApp.*"));
  {
    RunningApp app(branch);
    std::string first = app.Expect(kFirstScreen);
    ASSERT_FALSE(first.empty());
    app.Press(first, {"", server.Address()}, "Return");
    std::string name = app.Expect(kNameScreen);
    ASSERT_FALSE(name.empty());
    app.Press(name, {"Filial Norte"}, "Return");
    std::string told = app.Expect("TOV Software");  // "Obtido o endereço 2"
    ASSERT_FALSE(told.empty());
    app.Press(told, {}, "Return");
    std::string out;
    EXPECT_EQ(app.Finish(&out), 0);
    EXPECT_EQ(out, "numero 2\n");
  }
  server.Stop();
  EXPECT_EQ(Number(central, "SELECT COUNT(*) FROM RPL_DATABASES WHERE NUMERO = 2 AND NOME = 'FILIAL NORTE'"), 1);
  EXPECT_EQ(Number(branch, "SELECT COUNT(*) FROM RPL_DATABASES WHERE NUMERO = 1"), 1)
      << "the first replication brought the registry down";
}

}  // namespace

#pragma once
// A Firebird server of one test's own, started by scripts/fbserver.sh in a
// folder of its own, so that the test may kill it (kill -9) and start it
// again without disturbing the other tests that share the suite's server.
// The server's package is taken from the shared server's folder when the
// system has none installed.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "fbtest.h"
#include "platform/process.h"

namespace fbtest {

class OwnServer {
 public:
  explicit OwnServer(std::string root) : root_(std::move(root)) {}
  ~OwnServer() { Stop(); }
  OwnServer(const OwnServer&) = delete;
  OwnServer& operator=(const OwnServer&) = delete;

  // Starts it (again, after Kill) on the same port; false when it did not come up.
  bool Start()
  {
    std::filesystem::create_directories(root_);
    LinkPackage();
    const std::string out = Script("start");
    address_ = Value(out, "VANTIRO_TEST_FBSERVER");
    password_ = Value(out, "VANTIRO_TEST_FBPASSWORD");
    folder_ = Value(out, "VANTIRO_TEST_FBDIR");
    return !address_.empty() && !password_.empty();
  }

  // The server dies at once, as a crash or a power cut would end it.
  void Kill()
  {
    const pid_t pid = Pid();
    if (pid <= 0)
      return;
    ::kill(pid, SIGKILL);
    for (int i = 0; i < 200 && Alive(pid); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }

  void Stop()
  {
    if (!address_.empty())
      Script("stop");
  }

  // The path of a database file of this server, for CTovDb::Open.
  std::string Path(const char* file) const { return address_ + ":" + folder_ + "/" + file; }
  const std::string& Password() const { return password_; }
  const std::string& Folder() const { return folder_; }

 private:
  // The script runs with none of this process's descriptors but the
  // standard three (popen would hand it them all). The client library logs
  // to the system's Firebird log under a lock on the open file; a copy of
  // that file inherited while a thread of ours was writing to it keeps it
  // locked for as long as the script runs, and the server the script starts
  // waits on that lock before it opens its port: the start failed, and
  // every other Firebird process that logged meanwhile waited too.
  std::string Script(const char* verb) const
  {
    const std::string script = std::string(VANTIRO_SOURCE_DIR) + "/scripts/fbserver.sh";
    std::string out, error;
    RunPiped({"env", "VANTIRO_FBSERVER_DIR=" + root_, "bash", script, verb}, "", &out, 200000, "", nullptr, nullptr,
             &error);
    // What the script told besides its exports (why the server did not start).
    for (size_t at = 0; at < out.size();) {
      size_t end = out.find('\n', at);
      end = end == std::string::npos ? out.size() : end + 1;
      if (out.compare(at, 7, "export ") != 0)
        std::fputs(out.substr(at, end - at).c_str(), stderr);
      at = end;
    }
    if (!error.empty())
      std::fprintf(stderr, "fbserver.sh %s: %s\n", verb, error.c_str());
    return out;
  }

  static std::string Value(const std::string& exports, const std::string& name)
  {
    const std::string key = "export " + name + "=";
    size_t at = exports.find(key);
    if (at == std::string::npos)
      return "";
    at += key.size();
    return exports.substr(at, exports.find('\n', at) - at);
  }

  // Without a system server the script unpacks the package; the one the
  // suite's server unpacked serves here too.
  void LinkPackage() const
  {
    const std::string own = root_ + "/pkg";
    if (std::filesystem::exists("/usr/sbin/firebird") || std::filesystem::exists(own))
      return;
    const char* shared = std::getenv("VANTIRO_TEST_FBDIR");
    if (!shared)
      return;
    const std::string package = std::filesystem::path(shared).parent_path().string() + "/pkg";
    if (std::filesystem::exists(package))
      std::filesystem::create_directory_symlink(package, own);
  }

  pid_t Pid() const
  {
    std::ifstream in(root_ + "/firebird.pid");
    long pid = 0;
    in >> pid;
    return pid_t(pid);
  }

  // A killed server nobody reaped is a zombie: dead all the same.
  static bool Alive(pid_t pid)
  {
    if (::kill(pid, 0) != 0)
      return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
  }

  std::string root_;
  std::string address_, password_, folder_;
};

// A suite of tests sharing a server of their own, kept under the suite's
// folder in Suite::kServerFolder: started once for the suite and started
// again before each test (an earlier test may have left it killed). Without
// the suite's server (scripts/fbserver.sh) the tests are skipped.
template <class Suite>
class OwnServerTest : public testing::Test {
 protected:
  static void SetUpTestSuite()
  {
    if (ServerAddress().empty())
      return;
    server_ = new OwnServer(fbtest::Folder() + "/" + Suite::kServerFolder);
    if (!server_->Start()) {
      delete server_;
      server_ = nullptr;
    }
  }
  static void TearDownTestSuite()
  {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override
  {
    if (ServerAddress().empty())
      GTEST_SKIP() << "VANTIRO_TEST_FBSERVER not set (scripts/fbserver.sh start)";
    ASSERT_NE(server_, nullptr) << "the test's own server did not start";
    ASSERT_TRUE(server_->Start());
  }

  static inline OwnServer* server_ = nullptr;
};

}  // namespace fbtest

#pragma once
// Shared by the shell's tests: update folders made by the real packaging
// tool, a static web server on 127.0.0.1 that serves them as the update
// server, and a look at the rows of Sistema.

#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/http_fixture.h"
#include "base/tovvar.h"
#include "database/schema_fixture.h"
#include "base/text.h"
#include "database/tovtable.h"
#include "platform/process.h"
#include "shell/loader.h"

namespace shelltest {

// xdotool with its arguments; its output, "" when it failed.
inline std::string Xdo(const std::vector<std::string>& arguments)
{
  std::vector<std::string> args{"xdotool"};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::string out, error;
  int code = -1;
  if (RunPiped(args, "", &out, 10000, "", nullptr, &code, &error) != PipedStatus::OK || code != 0)
    return "";
  return out;
}

inline std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// The visible window of the process whose title matches, "" when none.
inline std::string OwnWindow(pid_t pid, const std::string& title)
{
  std::string list = Xdo({"search", "--onlyvisible", "--name", title});
  size_t p = 0;
  while (p < list.size()) {
    size_t end = list.find('\n', p);
    std::string window = list.substr(p, end - p);
    p = end == std::string::npos ? list.size() : end + 1;
    if (FirstLine(Xdo({"getwindowpid", window})) == std::to_string(pid))
      return window;
  }
  return "";
}

// Waits up to ms for the condition.
inline bool Eventually(const std::function<bool()>& condition, int ms)
{
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// Runs the packaging tool; its output (both streams) in *output.
inline int RunPack(const std::vector<std::string>& arguments, std::string* output = nullptr)
{
  std::vector<std::string> args{VANTIRO_PACK};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::string out, error;
  int code = -1;
  PipedStatus status = RunPiped(args, "", &out, 30000, "", nullptr, &code, &error);
  if (output)
    *output = out;
  return status == PipedStatus::OK ? code : -1;
}

// The update files of a program in folder (signed when a key file is given).
inline void Pack(const std::string& program, const std::string& version, const std::string& folder,
                 const std::string& keyFile = "")
{
  std::vector<std::string> args{"--program", program, "--version", version, "--out", folder};
  if (!keyFile.empty()) {
    args.push_back("--sign-key");
    args.push_back(keyFile);
  }
  std::string output;
  ASSERT_EQ(RunPack(args, &output), 0) << output;
}

// A new key pair; the secret key in keyFile, the public key returned.
inline std::string NewKey(const std::string& keyFile)
{
  std::string output;
  EXPECT_EQ(RunPack({"--new-key", keyFile}, &output), 0) << output;
  // The public key is the line of 64 hexadecimal digits.
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    std::string line = output.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (line.size() == 64 && line.find_first_not_of("0123456789abcdef") == std::string::npos)
      return line;
    if (end == std::string::npos)
      break;
    start = end + 1;
  }
  ADD_FAILURE() << "no public key in: " << output;
  return "";
}

// Python's static web server over root; the update files go under
// root/Atualizacoes-Software/. Every request is logged to root/../access.log.
class StaticServer {
 public:
  ~StaticServer() { Stop(); }
  bool Start(const std::string& rootFolder)
  {
    root = rootFolder;
    port = httptest::FreePort();
    std::string error;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      env.emplace_back(*e);
    process_ = StartProcess({"/bin/sh", "-c",
                             "exec python3 -m http.server " + std::to_string(port) +
                                 " --bind 127.0.0.1 --directory '" + root + "' 2>'" + root + ".log'"},
                            "", &env, &error);
    return process_.pid > 0 && httptest::WaitFor([&] { return httptest::PortAnswers(port); });
  }
  void Stop() { KillProcess(process_); }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port); }
  std::string Log() const { return httptest::ReadFile(root + ".log"); }
  std::string UpdateFolder() const { return root + "/Atualizacoes-Software"; }

  std::string root;
  int port = 0;

 private:
  StartedProcess process_;
};

struct SistemaRow {
  int64_t recno;
  int64_t version;
  int32_t crc;
  std::string active;
  std::string system;
  std::string program;
};

// The rows of Sistema on the default connection, oldest first (CAD_ATI
// trimmed; NULL reads as "").
inline std::vector<SistemaRow> SistemaRows()
{
  std::vector<SistemaRow> rows;
  CTovTable t;
  if (!t.Open("Sistema", false, false, nullptr, -2, gDatabase))
    return rows;
  t.Rollback();
  bool more = t.Query("SELECT * FROM Sistema ORDER BY RECNO", true, false, false);
  while (more && !t.IsEof()) {
    SistemaRow row;
    row.recno = CTovVar(t.GetField("RECNO")).ToInt64();
    row.version = CTovVar(t.GetField("CAD_VER")).ToInt64();
    row.crc = CTovVar(t.GetField("CAD_COD")).ToInt();
    CTovVar active(t.GetField("CAD_ATI"));
    row.active = active.IsText() ? Trim(active).GetText() : "";
    row.system = Trim(CTovVar(t.GetField("CAD_SIS"))).GetText();
    row.program = BytesOf(CTovVar(t.GetField("CAD_PRO")));
    rows.push_back(row);
    more = t.Next();
  }
  t.Close();
  return rows;
}

}  // namespace shelltest

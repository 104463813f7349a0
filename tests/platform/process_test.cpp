// Starting programs: argument arrays without a shell, exit codes and reaping,
// and children fed and drained through pipes at the same time.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/process.h"

namespace {

using Clock = std::chrono::steady_clock;

int64_t MillisecondsSince(Clock::time_point start)
{
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::string RandomBytes(size_t n)
{
  std::mt19937 random(12345);
  std::string s(n, '\0');
  for (char& c : s)
    c = char(random());
  return s;
}

TEST(RunPiped, LargeInputAndOutputMoveTogether)
{
  // Far beyond a pipe's 64 KB buffer: writing all input before reading any
  // output would block both sides for ever.
  std::string input = RandomBytes(8 << 20);
  std::string output, error;
  int code = -2;
  ASSERT_EQ(RunPiped({"cat"}, input, &output, 30000, "", nullptr, &code, &error), PipedStatus::OK) << error;
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(output == input) << output.size();

  // Standard output and standard error both land in the output.
  ASSERT_EQ(RunPiped({"/bin/sh", "-c", "head -c 3000000 /dev/zero; echo fim >&2; exit 3"}, "", &output, 30000, "",
                     nullptr, &code, &error),
            PipedStatus::OK);
  EXPECT_EQ(code, 3);
  ASSERT_EQ(output.size(), 3000004u);
  EXPECT_EQ(output.substr(2999999), std::string(1, '\0') + "fim\n");
}

TEST(RunPiped, ArgumentsFolderAndEnvironmentReachTheChildUnchanged)
{
  std::vector<std::string> args = {"/bin/sh", "-c", "printf '%s|' \"$@\"; pwd; printf '%s' \"$VT_VAR\"", "sh",
                                   "a b", "c\"d", "*", "$HOME", "; rm -rf /"};
  std::vector<std::string> env = {"VT_VAR=valor com espaço", "PATH=/usr/bin:/bin"};
  std::string output, error;
  ASSERT_EQ(RunPiped(args, "", &output, 10000, "/usr", &env, nullptr, &error), PipedStatus::OK) << error;
  EXPECT_EQ(output, "a b|c\"d|*|$HOME|; rm -rf /|/usr\nvalor com espaço");
}

TEST(RunPiped, FailuresAndTimeOuts)
{
  std::string output, error;
  EXPECT_EQ(RunPiped({"/nao/existe/programa"}, "", &output, 5000, "", nullptr, nullptr, &error),
            PipedStatus::START_FAILED);
  EXPECT_EQ(RunPiped({""}, "", &output, 5000, "", nullptr, nullptr, &error), PipedStatus::START_FAILED);

  // A child that never reads its input: the write fails without a SIGPIPE
  // ending this process.
  EXPECT_EQ(RunPiped({"/bin/true"}, RandomBytes(1 << 20), &output, 5000, "", nullptr, nullptr, &error),
            PipedStatus::INPUT_FAILED);

  // A child that never ends, with its output open or closed, is killed when
  // the time is up.
  for (const char* script : {"echo parcial; sleep 30", "echo parcial; exec >&- 2>&-; sleep 30"}) {
    Clock::time_point start = Clock::now();
    EXPECT_EQ(RunPiped({"/bin/sh", "-c", script}, "", &output, 400, "", nullptr, nullptr, &error),
              PipedStatus::TIMED_OUT)
        << script;
    int64_t took = MillisecondsSince(start);
    EXPECT_GE(took, 380) << script;
    EXPECT_LT(took, 5000) << script;
  }

  // What the child started goes with it.
  char marker[] = "/tmp/vantiro-neto-XXXXXX";
  int fd = mkstemp(marker);
  ASSERT_GE(fd, 0);
  close(fd);
  std::string script = std::string("sleep 30 & echo $! > ") + marker + "; wait";
  EXPECT_EQ(RunPiped({"/bin/sh", "-c", script}, "", &output, 400, "", nullptr, nullptr, &error),
            PipedStatus::TIMED_OUT);
  std::ifstream in(marker);
  int grandchild = 0;
  in >> grandchild;
  unlink(marker);
  ASSERT_GT(grandchild, 0);
  std::string state;
  for (int i = 0; i < 100; ++i) {
    std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
    std::string pid, name;
    state.clear();
    stat >> pid >> name >> state;
    if (state.empty() || state == "Z")
      break;
    usleep(10000);
  }
  EXPECT_TRUE(state.empty() || state == "Z") << state;  // gone, or dead and waiting for its reaper
}

TEST(RunPiped, OnlyTheStandardDescriptorsReachTheChild)
{
  int leak[2];
  ASSERT_EQ(pipe(leak), 0);  // without close-on-exec, on purpose
  std::string output, error;
  ASSERT_EQ(RunPiped({"/bin/sh", "-c", "ls /proc/$$/fd"}, "", &output, 10000, "", nullptr, nullptr, &error),
            PipedStatus::OK);
  close(leak[0]);
  close(leak[1]);
  EXPECT_EQ(output, "0\n1\n2\n");
}

TEST(StartProcess, ExitCodesWaitsAndKills)
{
  std::string error;
  StartedProcess p = StartProcess({"/bin/sh", "-c", "exit 7"}, "", nullptr, &error);
  ASSERT_GT(p.pid, 0) << error;
  int code = -2;
  EXPECT_TRUE(WaitProcess(p, -1, &code));
  EXPECT_EQ(code, 7);
  EXPECT_EQ(p.pid, -1);
  EXPECT_TRUE(WaitProcess(p, 0, &code));  // reaped already
  EXPECT_EQ(code, -1);

  StartedProcess sleeper = StartProcess({"sleep", "30"}, "", nullptr, &error);
  ASSERT_GT(sleeper.pid, 0) << error;
  pid_t pid = sleeper.pid;
  EXPECT_FALSE(WaitProcess(sleeper, 0, &code));
  Clock::time_point start = Clock::now();
  EXPECT_FALSE(WaitProcess(sleeper, 150, &code));
  EXPECT_GE(MillisecondsSince(start), 140);
  KillProcess(sleeper);
  EXPECT_EQ(sleeper.pid, -1);
  EXPECT_NE(kill(pid, 0), 0);  // reaped: no zombie left

  StartedProcess signalled = StartProcess({"/bin/sh", "-c", "kill -TERM $$"}, "", nullptr, &error);
  EXPECT_TRUE(WaitProcess(signalled, 10000, &code));
  EXPECT_EQ(code, 128 + SIGTERM);

  StartedProcess missing = StartProcess({"nao-existe-este-programa"}, "", nullptr, &error);
  EXPECT_EQ(missing.pid, -1);
  EXPECT_NE(error.find("nao-existe-este-programa"), std::string::npos) << error;
}

TEST(SplitCommandLine, WindowsRules)
{
  struct Case {
    const char* line;
    std::vector<std::string> words;
  };
  Case cases[] = {
      {"", {}},
      {"   ", {}},
      {"prog a  b\tc", {"prog", "a", "b", "c"}},
      {"\"C:\\Arquivos de Programas\\x.exe\" /DBUSR=SYSDBA", {"C:\\Arquivos de Programas\\x.exe", "/DBUSR=SYSDBA"}},
      {"a\"b c\"d", {"ab cd"}},
      {"\"\"", {""}},
      {"a\\\\b", {"a\\\\b"}},          // backslashes not before a quote stay
      {"a\\\"b", {"a\"b"}},            // \" is a literal quote
      {"\"a\\\\\" b", {"a\\", "b"}},   // \\" is one backslash and a closing quote
      {"\"a \"\"q\"\" b\"", {"a \"q\" b"}},
      {"$HOME *.txt ;ls", {"$HOME", "*.txt", ";ls"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SplitCommandLine(c.line), c.words) << c.line;
}

}  // namespace

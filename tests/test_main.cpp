// Entry of every test executable: death tests fork a fresh process, and the
// numeric locale stays "C" as in the program.
#include <gtest/gtest.h>

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// A window test run by CTest (VANTIRO_WINDOW_TEST) goes to the display CTest
// gave it ("id:91,slots:1" names display :91) and then holds that display's
// lock while it runs: two window tests on one display would take each
// other's keyboard focus. Only this process holds the lock (a program it
// started and left running must not keep the display from the next test);
// death tests run this main again and find it held by their parent.
void TakeTheDisplay()
{
  if (!std::getenv("VANTIRO_WINDOW_TEST") || std::getenv("VANTIRO_DISPLAY_HELD"))
    return;
  if (const char* given = std::getenv("CTEST_RESOURCE_GROUP_0_DISPLAY")) {
    std::string text = given;
    if (text.rfind("id:", 0) == 0) {
      std::string id = text.substr(3, text.find(',') == std::string::npos ? std::string::npos : text.find(',') - 3);
      setenv("DISPLAY", (":" + id).c_str(), 1);
    }
  }
  const char* display = std::getenv("DISPLAY");
  if (!display)
    return;
  std::string name = display;
  for (char& c : name)
    if (c == ':' || c == '/' || c == '.')
      c = '_';
  const char* tmp = std::getenv("TMPDIR");
  std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/vantiro-display" + name + ".lock";
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  // Another window test has the display: say what this one waits for.
  if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0)
    std::fprintf(stderr, "waiting for the display lock %s\n", path.c_str());
  if (fd < 0 || flock(fd, LOCK_EX) != 0) {
    std::fprintf(stderr, "the display lock %s could not be taken\n", path.c_str());
    return;
  }
  setenv("VANTIRO_DISPLAY_HELD", "1", 1);
}

#if !defined(__SANITIZE_ADDRESS__)  // there the sanitizer's own report says more
// A test that crashes says where before it ends as it would have: the stack
// goes to standard error, which CTest shows with the failure.
void TellTheStack(int signal)
{
  static const char head[] = "\n*** fatal signal; the stack:\n";
  ssize_t ignored = write(STDERR_FILENO, head, sizeof head - 1);
  (void)ignored;
  void* frames[64];
  backtrace_symbols_fd(frames, backtrace(frames, 64), STDERR_FILENO);
  // The default action ends the process. Reset here, not only through
  // SA_RESETHAND: the web engine installs its own handler over this one and
  // calls it from there, and raising through that one again printed this
  // stack for as long as the test was given.
  ::signal(signal, SIG_DFL);
  raise(signal);
}

void SayWhereACrashHappens()
{
  // backtrace() loads its unwinder on first use: not inside the handler.
  void* frame;
  backtrace(&frame, 1);
  struct sigaction action = {};
  action.sa_handler = &TellTheStack;
  action.sa_flags = SA_RESETHAND | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL})
    sigaction(signal, &action, nullptr);
}
#endif

}  // namespace

int main(int argc, char** argv)
{
  // Byte-wise texts: the death tests match CP1252 output with POSIX regexes.
  std::setlocale(LC_ALL, "C");
#if !defined(__SANITIZE_ADDRESS__)
  SayWhereACrashHappens();
#endif
  testing::InitGoogleTest(&argc, argv);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  if (!GTEST_FLAG_GET(list_tests))
    TakeTheDisplay();
  return RUN_ALL_TESTS();
}

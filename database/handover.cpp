#include "database/handover.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <wx/string.h>

#include "base/format.h"
#include "base/messages.h"
#include "platform/semaphore.h"
#include "platform/textconv.h"

extern char** environ;

const char* const kHandedDatabaseVariable = "VANTIRO_DATABASE";
const char* const kStartupProgramVariable = "VANTIRO_STARTUP_PID";

namespace {

// The semaphore the start-up program waits on: its product name followed by
// "_Loader_Semaphore".
const char* const kLoaderSemaphoreName = "Vantiro_Loader_Semaphore";

bool HasName(const char* entry, const char* name)
{
  size_t n = std::strlen(name);
  return std::strncmp(entry, name, n) == 0 && entry[n] == '=';
}

struct HandedValues {
  std::string path;    // the database as handed (UTF-8)
  pid_t startup = 0;   // the start-up program's process number
};

pid_t PidOf(const char* text)
{
  if (!text || !*text)
    return 0;
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  return (end && *end == 0 && value > 1) ? pid_t(value) : 0;
}

// The values the start-up program handed over, read once. They stay this
// program's whatever becomes of the start-up program afterwards (stopped, or
// ended the moment it started this one): a program handed a database uses it
// and no other. They are taken out of the environment at once, so that a
// program this one starts in turn is never taken for one the start-up
// program started.
const HandedValues& Handed()
{
  static const HandedValues values = [] {
    HandedValues v;
    const char* text = std::getenv(kHandedDatabaseVariable);
    if (text && *text)
      v.path = text;
    v.startup = v.path.empty() ? 0 : PidOf(std::getenv(kStartupProgramVariable));
    unsetenv(kHandedDatabaseVariable);
    unsetenv(kStartupProgramVariable);
    return v;
  }();
  return values;
}

// Before main, while the program has one thread: nothing reads the
// environment while the entries are taken out of it.
[[maybe_unused]] const bool gHandedRead = (Handed(), true);

// Whether the start-up program is still this program's parent: once it has
// ended this process belongs to another one. Its number alone could be given
// to a new process meanwhile.
// How long a start-up program whose semaphore is gone may take to end: its
// stop gives the main thread and the database a few seconds each.
const int32_t kStoppingWaitMs = 10000;

bool StartupProgramAlive(pid_t startup) { return startup > 0 && getppid() == startup; }

}  // namespace

std::vector<std::string> HandOverEnvironment(const char* databasePath)
{
  std::vector<std::string> env;
  for (char** entry = environ; entry && *entry; ++entry)
    if (!HasName(*entry, kHandedDatabaseVariable) && !HasName(*entry, kStartupProgramVariable))
      env.push_back(*entry);
  wxString path = ToWx(databasePath ? databasePath : "");
  env.push_back(std::string(kHandedDatabaseVariable) + "=" + std::string(path.utf8_str()));
  env.push_back(std::string(kStartupProgramVariable) + "=" + std::to_string(long(getpid())));
  return env;
}

CTovVar StartedDatabasePath()
{
  static const std::string path = [] {
    const std::string& handed = Handed().path;
    std::string text = FromWx(wxString::FromUTF8(handed.c_str()));
    // Bytes that are no UTF-8 were handed all the same: they are kept as they
    // came, so that the program tries them and ends with the reason, instead
    // of taking itself for one that was handed nothing.
    return text.empty() ? handed : text;
  }();
  return CTovVar(path.c_str());
}

bool ReleaseStartupProgram(int32_t timeoutMs)
{
  const pid_t startup = Handed().startup;
  // Not started by it, or it has ended already (taking its semaphore and its
  // hold on the database along): nothing to release or wait for.
  if (!StartupProgramAlive(startup))
    return true;
  // The semaphore's name is removed by the start-up program's own end: a
  // name gone while the process still lives is a start-up program that is
  // stopping (a stop signal, Ctrl+C), and it counts as gone. Its end is what
  // this program waits for, as after a release; a stop ends it within
  // seconds.
  NamedSemaphore semaphore;
  const bool released = semaphore.Open(kLoaderSemaphoreName) && semaphore.Release();
  semaphore.Close();
  for (int32_t waited = 0; StartupProgramAlive(startup); waited += 20) {
    // Still there long after its name went: not a stop (another start of
    // this user shared the name and removed it at its end), and this
    // program could never let it go.
    if (!released && waited >= kStoppingWaitMs) {
      ShowMessage(CTovVar("O programa de início não pôde ser avisado de que este programa começou: o semáforo "
                          "Vantiro_Loader_Semaphore não existe mais."),
                  MSG_OK_INFO);
      return false;
    }
    if (timeoutMs >= 0 && waited >= timeoutMs) {
      ShowMessage(Format("O programa de início (processo %d) não terminou em %d segundos e ainda usa o banco de "
                         "dados: feche-o e inicie o sistema novamente.",
                         int32_t(startup), timeoutMs / 1000),
                  MSG_OK_INFO);
      return false;
    }
    usleep(20000);
  }
  return true;
}

#include "database/handover.h"

#include <signal.h>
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

pid_t StartupProgramPid()
{
  const char* text = std::getenv(kStartupProgramVariable);
  if (!text || !*text)
    return 0;
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  return (end && *end == 0 && value > 1) ? pid_t(value) : 0;
}

// The start-up program is this program's parent: once it has ended this
// process belongs to another one. Its number alone could be given to a new
// process meanwhile.
bool StartupProgramEnded(pid_t startup)
{
  return getppid() != startup || (kill(startup, 0) != 0 && errno == ESRCH);
}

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
  // Read once, while the start-up program is still this program's parent:
  // only a program it started itself was handed the database (the entries
  // are inherited by whatever that program starts in turn).
  static const std::string path = [] {
    const char* text = std::getenv(kHandedDatabaseVariable);
    const pid_t startup = StartupProgramPid();
    if (!text || !*text || startup == 0 || getppid() != startup)
      return std::string();
    return FromWx(wxString::FromUTF8(text));
  }();
  return CTovVar(path.c_str());
}

bool ReleaseStartupProgram(int32_t timeoutMs)
{
  const pid_t startup = StartupProgramPid();
  if (startup == 0 || getppid() != startup)
    return true;
  NamedSemaphore semaphore;
  const bool released = semaphore.Open(kLoaderSemaphoreName) && semaphore.Release();
  // A start-up program stopped meanwhile (Ctrl+C) took its semaphore along,
  // and its hold on the database.
  if (!released && !StartupProgramEnded(startup)) {
    ShowMessage(CTovVar("O programa de início não pôde ser avisado de que este programa começou: o semáforo "
                        "Vantiro_Loader_Semaphore não existe mais."),
                MSG_OK_INFO);
    return false;
  }
  semaphore.Close();
  for (int32_t waited = 0; !StartupProgramEnded(startup); waited += 20) {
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

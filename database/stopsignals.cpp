#include "database/stopsignals.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <wx/app.h>

#include "base/dates.h"
#include "base/errorreport.h"
#include "base/files.h"
#include "base/messages.h"
#include "database/stations.h"
#include "database/tovdb.h"
#include "database/tovtable.h"

namespace {

const int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

// How long the stop waits for the main thread to take it over.
const int kMainThreadWaitMs = 3000;
// How long the release waits for a database call under way (a worker storing
// a download) before it leaves the workstation row to the next start, which
// removes rows nobody holds: less than the stop gives the main thread.
const int64_t kLockWaitMs = 2000;
// How long the stop lets a file being written in place end (a local disk
// takes far less for any file the program keeps).
const int kFilesGoingInWaitMs = 20000;

struct Step {
  std::function<void()> run;
  bool fromAnyThread;
};

std::mutex gStopMutex;
std::vector<Step> gSteps;
// The process whose stop thread reads gWakeFd: a forked child has none.
std::atomic<pid_t> gOwner{0};
int gWakeFd[2] = {-1, -1};
std::atomic<bool> gStopping{false};

// Signals ignored when the program started (nohup, a background job of a
// script) stay ignored.
bool gIgnoredAtStart[NSIG] = {};

bool NoteStartDispositions()
{
  for (int signo : kStopSignals) {
    struct sigaction current;
    gIgnoredAtStart[signo] = sigaction(signo, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
                             current.sa_handler == SIG_IGN;
  }
  return true;
}
[[maybe_unused]] const bool gStartNoted = NoteStartDispositions();

void OnStopSignal(int signo)
{
  int saved = errno;
  if (getpid() != gOwner.load()) {
    // A forked child has no stop thread: the signal does what it does by
    // default once this handler returns.
    signal(signo, SIG_DFL);
    raise(signo);
  } else {
    unsigned char byte = static_cast<unsigned char>(signo);
    ssize_t written = write(gWakeFd[1], &byte, 1);
    (void)written;
  }
  errno = saved;
}

// The default connection's part: the workstation row, then every open
// transaction rolled back; the attachment is closed when no table is left
// open, or the process end lets go of it.
void ReleaseDatabase()
{
  // A worker waiting for an answer of the main thread lets go of the lock
  // while it waits, so polling without handling events cannot wait on it.
  std::unique_lock<std::recursive_mutex> lock(gDbLock, std::defer_lock);
  int64_t until = SteadyMs() + kLockWaitMs;
  while (!lock.try_lock() && SteadyMs() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!lock.owns_lock() || !gDatabase || !gDatabase->IsOpen())
    return;
  UnregisterStation();
  for (int32_t i = 0; i < gDatabase->RegisteredTableCount(); ++i) {
    if (CTovTable* table = gDatabase->RegisteredTable(i))
      table->EndRootTransaction(false, false);
  }
  gDatabase->EndOwnTransaction(false);
  if (gDatabase->RegisteredTableCount() == 0)
    gDatabase->Close();
}

[[noreturn]] void EndProgram(int signo, bool onMainThread)
{
  std::vector<Step> steps;
  {
    std::lock_guard<std::mutex> guard(gStopMutex);
    steps = gSteps;
  }
  // A file being written in place is let end its content's going in, then
  // half-written files beside the user's go, from whichever thread; so does
  // this run's empty crash file: a stop is no crash to offer at the next start.
  EndFilesGoingIn(kFilesGoingInWaitMs);
  RemoveOpenTemporaries();
  DisarmCrashReport();
  for (const Step& step : steps)
    if (onMainThread || step.fromAnyThread)
      step.run();
  ReleaseDatabase();
  _exit(128 + signo);
}

// The stop's own thread: the handler only wakes it. The main thread does the
// releasing when it comes within a few seconds (a second signal does not
// wait); otherwise (a long call under way, no event loop) this thread does
// what may be done from any thread.
void WaitForStop(int wakeFd)
{
  unsigned char byte = 0;
  for (;;) {
    ssize_t n = read(wakeFd, &byte, 1);
    if (n == 1)
      break;
    if (n < 0 && errno == EINTR)
      continue;
    return;
  }
  int signo = byte;
  if (signo == SIGINT) {
    std::string line = std::string(FatalSignalReason(SIGINT, 0)) + "\n";
    WriteErrorOutput(line.data(), line.size());
  }
  // The console-safe instance: a console program has no GUI application.
  if (wxAppConsole* app = wxAppConsole::GetInstance()) {
    app->CallAfter([signo] {
      if (!gStopping.exchange(true))
        EndProgram(signo, true);
    });
    wxWakeUpIdle();
    struct pollfd again = {wakeFd, POLLIN, 0};
    poll(&again, 1, kMainThreadWaitMs);
  }
  if (!gStopping.exchange(true))
    EndProgram(signo, false);
  // The main thread is releasing: it gets the time its lock wait needs, and
  // the time a file being written in place needs.
  std::this_thread::sleep_for(std::chrono::milliseconds(kLockWaitMs + kMainThreadWaitMs));
  EndFilesGoingIn(kFilesGoingInWaitMs);
  _exit(128 + signo);
}

}  // namespace

void InstallStopSignals()
{
  std::lock_guard<std::mutex> guard(gStopMutex);
  if (gOwner.load() != getpid()) {
    // The first call, or the first in a forked child: a wake-up pipe and a
    // stop thread of this process's own.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
      return;
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    gWakeFd[0] = fds[0];
    gWakeFd[1] = fds[1];
    gOwner = getpid();
    std::thread(WaitForStop, fds[0]).detach();
  }
  for (int signo : kStopSignals) {
    void (*wanted)(int) = gIgnoredAtStart[signo] ? SIG_IGN : OnStopSignal;
    struct sigaction current;
    if (sigaction(signo, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
        current.sa_handler == wanted)
      continue;
    struct sigaction action = {};
    action.sa_handler = wanted;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signo, &action, nullptr);
  }
}

void EndWithoutStopSignals()
{
  if (!gStopping.exchange(true))
    return;
  // The stop's thread lets go of what it may and ends the process.
  for (;;)
    pause();
}

void AddStopStep(std::function<void()> step, bool fromAnyThread)
{
  std::lock_guard<std::mutex> guard(gStopMutex);
  gSteps.push_back(Step{std::move(step), fromAnyThread});
}

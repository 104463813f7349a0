/*
 * Starts programs through posix_spawnp, checks, waits for or kills them, and runs a command with
 * piped input and output under a deadline. Spawn is the shared start: it sets the child's standard
 * descriptors, closes every other one, resets its signal state and can give it its own process
 * group. StartProcess, ProcessEnded, WaitProcess and KillProcess share a StartedProcess whose pid
 * becomes -1 once the child is reaped; a pid of 0 or less counts as ended. RunPiped drives
 * non-blocking pipes with poll, then waits with the time left and kills the child's group on
 * time-out.
 */
#include "platform/process.h"

#include <errno.h>
#include <pthread.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

extern char** environ;

namespace {

std::string SystemError(const char* what, int err)
{
  return std::string(what) + ": " + std::strerror(err);
}

// The pointers point into items' strings, so items must stay alive and unchanged while the result
// is used; the trailing null ends the list as exec expects.
std::vector<char*> PointerArray(const std::vector<std::string>& items)
{
  std::vector<char*> out;
  out.reserve(items.size() + 1);
  for (const std::string& s : items)
    out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// Spawns with the given descriptors as the child's 0, 1 and 2 (-1 keeps the
// parent's). The child gets a clean signal state and none of the parent's
// other descriptors: a pipe of another thread's child that leaked into this
// one would keep that pipe open after its own child ended.
int Spawn(const std::vector<std::string>& args, const std::string& workDir,
          const std::vector<std::string>* env, int in, int out, int err, bool ownGroup, pid_t* pid)
{
  if (args.empty() || args[0].empty())
    return ENOENT;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  if (in >= 0)
    posix_spawn_file_actions_adddup2(&actions, in, 0);
  if (out >= 0)
    posix_spawn_file_actions_adddup2(&actions, out, 1);
  if (err >= 0)
    posix_spawn_file_actions_adddup2(&actions, err, 2);
  // Runs after the dup2 actions, so only descriptors 0 to 2 reach the program.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!workDir.empty())
    posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());

  // An empty mask unblocks every signal in the child, and SIGPIPE and SIGCHLD go back to default
  // handling even if this process ignores or catches them.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGCHLD);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (ownGroup) {
    // Group 0 makes the child's pid its group id, which RunPiped's kill(-pid) relies on.
    posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attr, flags);

  std::vector<char*> argv = PointerArray(args);
  std::vector<char*> envp;
  if (env)
    envp = PointerArray(*env);
  // posix_spawnp searches PATH when argv[0] has no slash and returns an error number instead of
  // setting errno; without env the child gets this process's environment.
  int rc = posix_spawnp(pid, argv[0], &actions, &attr, argv.data(), env ? envp.data() : environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return rc;
}

// Shell style: a normal exit gives its status, death by signal 9 gives 137, anything else -1.
int ExitCodeOf(int status)
{
  if (WIFEXITED(status))
    return WEXITSTATUS(status);
  if (WIFSIGNALED(status))
    return 128 + WTERMSIG(status);
  return -1;
}

using Clock = std::chrono::steady_clock;

int64_t MillisecondsLeft(Clock::time_point deadline)
{
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? left : 0;
}

// Writes to a pipe whose reader may be gone: the EPIPE must not become a
// SIGPIPE that ends the whole program. The signal is blocked for this thread
// while writing, and one it raised is taken off again.
ssize_t WriteNoSigpipe(int fd, const char* data, size_t size)
{
  sigset_t pipeSet, old;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  sigset_t pendingBefore;
  sigpending(&pendingBefore);
  ssize_t n = write(fd, data, size);
  int err = errno;
  // Only a SIGPIPE not pending before the write can be this write's, and sigtimedwait with a zero
  // wait takes it off without blocking.
  if (n < 0 && err == EPIPE && !sigismember(&pendingBefore, SIGPIPE)) {
    struct timespec zero = {0, 0};
    sigtimedwait(&pipeSet, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = err;
  return n;
}

void CloseFd(int& fd)
{
  if (fd >= 0)
    close(fd);
  fd = -1;
}

}  // namespace

StartedProcess StartProcess(const std::vector<std::string>& args, const std::string& workDir,
                            const std::vector<std::string>* env, std::string* error)
{
  StartedProcess p;
  pid_t pid = -1;
  int rc = Spawn(args, workDir, env, -1, -1, -1, false, &pid);
  if (rc != 0) {
    if (error)
      *error = SystemError(args.empty() ? "" : args[0].c_str(), rc);
    return p;
  }
  p.pid = pid;
  return p;
}

bool ProcessEnded(const StartedProcess& process)
{
  if (process.pid <= 0)
    return true;
  for (;;) {
    siginfo_t info;
    info.si_pid = 0;
    // WNOWAIT leaves the child unreaped, so WaitProcess can still collect its exit code; si_pid
    // stays 0 while it runs, and any error other than EINTR counts as ended.
    if (waitid(P_PID, id_t(process.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0)
      return info.si_pid == process.pid;
    if (errno != EINTR)
      return true;
  }
}

bool WaitProcess(StartedProcess& process, int32_t timeoutMs, int* exitCode)
{
  if (exitCode)
    *exitCode = -1;
  if (process.pid <= 0)
    return true;
  // A negative timeout waits without limit, zero checks once and a positive one bounds the wait.
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
  int sleepMs = 1;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(process.pid, &status, WNOHANG);
    if (r == process.pid) {
      if (exitCode)
        *exitCode = ExitCodeOf(status);
      process.pid = -1;
      return true;
    }
    if (r < 0 && errno != EINTR) {
      process.pid = -1;  // not our child (any more)
      return true;
    }
    if (timeoutMs == 0 || (timeoutMs > 0 && Clock::now() >= deadline))
      return false;
    // Short sleeps growing to 20 ms: no SIGCHLD handler to coordinate with
    // the toolkit's, and the answer comes quickly for short-lived children.
    int64_t step = sleepMs;
    if (timeoutMs > 0)
      step = std::min<int64_t>(step, std::max<int64_t>(MillisecondsLeft(deadline), 1));
    struct timespec ts = {time_t(step / 1000), long(step % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
    if (sleepMs < 20)
      sleepMs *= 2;
  }
}

void KillProcess(StartedProcess& process)
{
  if (process.pid <= 0)
    return;
  // SIGKILL cannot be caught, so the blocking waitpid returns and the child is reaped, leaving no
  // zombie.
  kill(process.pid, SIGKILL);
  int status;
  while (waitpid(process.pid, &status, 0) < 0 && errno == EINTR) {
  }
  process.pid = -1;
}

PipedStatus RunPiped(const std::vector<std::string>& args, const std::string& input,
                     std::string* output, int32_t timeoutMs, const std::string& workDir,
                     const std::vector<std::string>* env, int* exitCode, std::string* error)
{
  // The deadline starts before the pipes and spawn, so they count against it; a timeout of 0 or
  // less leaves no time and the child is killed on the first pass.
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
  if (exitCode)
    *exitCode = -1;
  output->clear();
  int outPipe[2] = {-1, -1};
  int inPipe[2] = {-1, -1};
  // Close-on-exec everywhere: only the dup2 copies reach the child.
  if (pipe2(outPipe, O_CLOEXEC) != 0) {
    if (error)
      *error = SystemError("pipe", errno);
    return PipedStatus::PIPE_FAILED;
  }
  if (pipe2(inPipe, O_CLOEXEC) != 0) {
    if (error)
      *error = SystemError("pipe", errno);
    CloseFd(outPipe[0]);
    CloseFd(outPipe[1]);
    return PipedStatus::PIPE_FAILED;
  }
  pid_t pid = -1;
  // Its own process group: a time-out ends whatever the child started too.
  int rc = Spawn(args, workDir, env, inPipe[0], outPipe[1], outPipe[1], true, &pid);
  // The parent drops the child's ends; a write end kept here would stop read from ever seeing end
  // of file.
  CloseFd(inPipe[0]);
  CloseFd(outPipe[1]);
  if (rc != 0) {
    if (error)
      *error = SystemError(args.empty() ? "" : args[0].c_str(), rc);
    CloseFd(inPipe[1]);
    CloseFd(outPipe[0]);
    return PipedStatus::START_FAILED;
  }
  StartedProcess child;
  child.pid = pid;

  // Non-blocking, so a write larger than the pipe's room or a read takes only what is ready
  // instead of stalling past the deadline.
  fcntl(inPipe[1], F_SETFL, fcntl(inPipe[1], F_GETFL) | O_NONBLOCK);
  fcntl(outPipe[0], F_SETFL, fcntl(outPipe[0], F_GETFL) | O_NONBLOCK);
  size_t written = 0;
  if (input.empty())
    CloseFd(inPipe[1]);  // the child sees the end of its input at once
  bool inputFailed = false;
  bool timedOut = false;
  char buffer[65536];
  while (inPipe[1] >= 0 || outPipe[0] >= 0) {
    int64_t left = MillisecondsLeft(deadline);
    if (left <= 0) {
      timedOut = true;
      break;
    }
    struct pollfd fds[2];
    int n = 0;
    int inIndex = -1, outIndex = -1;
    if (inPipe[1] >= 0) {
      fds[n] = {inPipe[1], POLLOUT, 0};
      inIndex = n++;
    }
    if (outPipe[0] >= 0) {
      fds[n] = {outPipe[0], POLLIN, 0};
      outIndex = n++;
    }
    int ready = poll(fds, nfds_t(n), int(std::min<int64_t>(left, 1000)));
    if (ready < 0) {
      if (errno == EINTR)
        continue;
      if (error)
        *error = SystemError("poll", errno);
      timedOut = true;  // cannot watch the child any more: treat as not ending
      break;
    }
    if (outIndex >= 0 && fds[outIndex].revents) {
      // Any event, hang-up included, leads to a read; 0 bytes or a hard error closes the read end.
      ssize_t got = read(outPipe[0], buffer, sizeof buffer);
      if (got > 0)
        output->append(buffer, size_t(got));
      else if (got == 0 || (errno != EAGAIN && errno != EINTR))
        CloseFd(outPipe[0]);
    }
    if (inIndex >= 0 && fds[inIndex].revents) {
      // An error or hang-up on the write end means the child closed its input before taking all of
      // it.
      if (fds[inIndex].revents & (POLLERR | POLLHUP)) {
        inputFailed = true;
        CloseFd(inPipe[1]);
      } else {
        ssize_t put = WriteNoSigpipe(inPipe[1], input.data() + written, input.size() - written);
        if (put > 0) {
          written += size_t(put);
          if (written == input.size())
            CloseFd(inPipe[1]);
        } else if (put < 0 && errno != EAGAIN && errno != EINTR) {
          inputFailed = true;
          CloseFd(inPipe[1]);
        }
      }
    }
  }
  CloseFd(inPipe[1]);
  CloseFd(outPipe[0]);

  if (!timedOut) {
    int64_t left = MillisecondsLeft(deadline);
    // Output can end before the child exits, so the exit is awaited for the time left, at least 1
    // ms.
    if (!WaitProcess(child, int32_t(std::max<int64_t>(left, 1)), exitCode))
      timedOut = true;
  }
  if (timedOut) {
    // The group kill reaches whatever the child started; KillProcess then reaps the child itself.
    kill(-pid, SIGKILL);
    KillProcess(child);
    if (error)
      *error = "timed out";
    return PipedStatus::TIMED_OUT;
  }
  // The exit code is already set here; an input failure is reported only when the child ended in
  // time.
  if (inputFailed) {
    if (error)
      *error = "the process did not read its whole input";
    return PipedStatus::INPUT_FAILED;
  }
  return PipedStatus::OK;
}

// Example: a "b c" "" d\"e gives a, b c, an empty word and d"e; backslashes not before a quote
// stay as written.
std::vector<std::string> SplitCommandLine(const std::string& line)
{
  std::vector<std::string> words;
  size_t i = 0;
  const size_t n = line.size();
  for (;;) {
    while (i < n && (line[i] == ' ' || line[i] == '\t'))
      ++i;
    if (i >= n)
      break;
    std::string word;
    bool quoted = false;
    while (i < n) {
      char c = line[i];
      if (!quoted && (c == ' ' || c == '\t'))
        break;
      if (c == '\\') {
        size_t slashes = 0;
        while (i < n && line[i] == '\\') {
          ++slashes;
          ++i;
        }
        if (i < n && line[i] == '"') {
          // 2n backslashes and a quote: n backslashes, the quote toggles;
          // 2n + 1: n backslashes and a literal quote.
          word.append(slashes / 2, '\\');
          if (slashes % 2) {
            word += '"';
            ++i;
          }
        } else {
          word.append(slashes, '\\');
        }
        continue;
      }
      if (c == '"') {
        if (quoted && i + 1 < n && line[i + 1] == '"') {
          word += '"';  // "" inside quotes: a literal quote
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      word += c;
      ++i;
    }
    words.push_back(word);
  }
  return words;
}

#pragma once
// Starting programs. A program is always started from an argument array, never
// through a shell: no word is re-split, no character is special. Descriptors
// of the parent other than the standard three never reach the child.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// A program started to run on its own (the launched application). The pid is
// kept so that the process can be asked about and reaped.
struct StartedProcess {
  pid_t pid = -1;
};

// Starts args[0] (looked up in PATH when it holds no '/') with args as its
// argument array, in workDir ("" keeps the caller's folder), with env as its
// whole environment ("NAME=value" entries; null keeps the caller's). The
// child keeps the caller's standard input, output and error. On failure pid
// is -1 and error says why (system text, English).
StartedProcess StartProcess(const std::vector<std::string>& args, const std::string& workDir,
                            const std::vector<std::string>* env, std::string* error);

// Waits at most timeoutMs (0: only looks, < 0: without limit) for the process
// to end; true when it has ended, which reaps it (its exit code, or 128 +
// signal number when a signal ended it, goes to exitCode). A process that was
// already reaped, or that is not our child, counts as ended with code -1.
bool WaitProcess(StartedProcess& process, int32_t timeoutMs, int* exitCode);

// Whether the process has ended, looked at without reaping it (a later
// WaitProcess still gets its exit code). True as well when it was reaped
// already or is not our child.
bool ProcessEnded(const StartedProcess& process);

// Ends the process (SIGKILL) and reaps it.
void KillProcess(StartedProcess& process);

// Result of RunPiped.
enum class PipedStatus {
  OK,                // the process ended; output holds what it wrote
  PIPE_FAILED,       // the pipes could not be made
  START_FAILED,      // the program could not be started
  INPUT_FAILED,      // the child stopped reading before it had its whole input
  TIMED_OUT,         // the process did not end in time and was killed
};

// Runs a program with its standard input fed from input and its standard
// output and standard error collected into output. Input and output move at
// the same time (poll on both pipes), so neither side can block the other
// whatever their sizes. The whole run, output included, is bounded by
// timeoutMs; a process still running then is killed, with the processes it
// started (the child leads its own process group). exitCode receives the
// process's exit code when it ended (as WaitProcess gives it).
PipedStatus RunPiped(const std::vector<std::string>& args, const std::string& input,
                     std::string* output, int32_t timeoutMs, const std::string& workDir,
                     const std::vector<std::string>* env, int* exitCode, std::string* error);

// The words of a command line: blanks separate words, double quotes group
// blanks into a word, a backslash before a double quote makes it literal (as
// the Windows command-line rules have it). Nothing else is interpreted.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

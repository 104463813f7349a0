#pragma once
// Talking to the user outside a screen, and dying: message boxes, the retry
// question of the database layer, command-line options and fatal errors.

#include <cstdint>
#include <functional>
#include <string>

#include "base/tovvar.h"

class wxWindow;

// Answer codes of the boxes.
enum MessageAnswer : int32_t {
  ANSWER_YES = 2,
  ANSWER_OK = 4,
  ANSWER_NO = 8,
  ANSWER_CANCEL = 16,
};

// Style bits the callers use (the toolkit's).
enum MessageStyle : int32_t {
  MSG_YES_NO = 0x0002 | 0x0008,   // wxYES | wxNO
  MSG_OK_CENTRE = 0x0004 | 0x0001, // wxOK | wxCENTRE
  MSG_OK_INFO = 0x0004 | 0x0800,  // wxOK | wxICON_INFORMATION
};

struct MessageBoxArgs {
  CTovVar message;
  CTovVar caption;
  int32_t style = MSG_OK_CENTRE;
  wxWindow* parent = nullptr;
};

extern const char* const kMessageCaption;  // "TOV Software"

// Shows a modal box and returns the button pressed. Called from a worker
// thread, the box is shown by the main thread while the worker waits.
int32_t ShowMessage(MessageBoxArgs args);
// The same with the program's caption.
int32_t ShowMessage(const CTovVar& message, int32_t style = MSG_OK_CENTRE, wxWindow* parent = nullptr);

// Ends every box on the display whose parent is the window or lies inside
// it, and every box asked for it (BoxOwnerScope), answered Cancel, and takes
// the window from it: a window that goes takes its boxes with it. GUI thread only; the frames of the screens call it as
// they go.
void EndMessageBoxesOf(wxWindow* window);

// The window the boxes asked on this worker thread belong to, while one of
// these lives on it: the function runs on the GUI thread as each box comes
// up. Such a box (shown over that window when the caller names no parent)
// ends with the window, answered Cancel, when it goes; once the function
// gives null (the window has begun to go) the box is not shown and answers
// Cancel at once. A window's search thread sets one, so that a question its
// code asks never outlives the window.
class BoxOwnerScope {
 public:
  explicit BoxOwnerScope(std::function<wxWindow*()> owner);
  ~BoxOwnerScope();
  BoxOwnerScope(const BoxOwnerScope&) = delete;
  BoxOwnerScope& operator=(const BoxOwnerScope&) = delete;

 private:
  const std::function<wxWindow*()>* previous_;
  std::function<wxWindow*()> owner_;
};

// Replaces the real boxes: the hook receives the text, the caption and the
// style (CP1252) and returns the answer. Tests script the user with it; an
// empty function restores the real boxes.
using MessageAnswerHook = std::function<int32_t(const char* message, const char* caption, int32_t style)>;
void SetMessageAnswerHook(MessageAnswerHook hook);
// The hook in place (empty: the real boxes), for a caller that replaces it
// for a while and puts it back.
MessageAnswerHook GetMessageAnswerHook();

// Work nobody watches (a replication run started from the command line):
// while one of these lives on a thread, ShowMessage on that thread shows
// nothing and waits for nobody. The text is appended, with the local date
// and time, to the unattended log, and the answer is OK for a notice and No
// for a question, at once.
class UnattendedScope {
 public:
  UnattendedScope();
  ~UnattendedScope();
  UnattendedScope(const UnattendedScope&) = delete;
  UnattendedScope& operator=(const UnattendedScope&) = delete;
};
bool IsUnattended();
// The file that keeps the texts of unattended work, where an administrator
// reads them (the owner's alone; kept under 1 MB, the older part in the
// same name followed by ".1"). Empty: the error output only.
void SetUnattendedLogPath(const std::string& path);
std::string UnattendedLogPath();

// Optional information box, then the Yes/No question; true unless the answer
// is Yes (No, Escape and the close box all give up).
bool AskRetry(const char* info, const char* question);

// The command-line arguments GetOption looks at (argv[0] is the program).
void SetCommandLine(int argc, const char* const* argv);
int CommandLineCount();
const char* CommandLineArgument(int i);

// The last argument that begins with name + "=", whole; VAR_INT32 0 when none.
CTovVar GetOption(const CTovVar& name);
// What follows the "=" of that argument; the empty text when none.
CTovVar GetOptionText(const CTovVar& name);

// The names of the options the program and its hooks read ("/NAME" or
// "/NAME=" or "NAME"; letter case does not matter). An argument is an option
// when "/" is followed by one of these names, alone or before "=": on this
// system a path also begins with "/".
void RegisterOptionName(const char* name);
bool IsKnownOption(const char* argument);
struct OptionNameRegistration {
  explicit OptionNameRegistration(const char* name) { RegisterOptionName(name); }
};

// Writes program text (CP1252) to the error output as UTF-8, the terminal's
// encoding. Safe inside a signal handler.
void WriteErrorOutput(const char* cp1252, size_t length);

// Portuguese text of a fatal error code.
const char* FatalErrorText(int32_t code);

// The dated report text that the fatal routines show and offer to send.
CTovVar FatalReportText(const char* messageLine);

// End the process after a framework or database error the code cannot survive.
[[noreturn]] void FatalError(int32_t code);
[[noreturn]] void FatalSqlError(const char* error, const char* object, const char* extra);

// Hands the report text to the error-report service, which may offer to send it.
// Until one is installed, the text is shown in a box.
using ErrorReportHook = std::function<void(const CTovVar& report, const CTovVar& extra, bool dumpNow)>;
void SetErrorReportHook(ErrorReportHook hook);

// Crash capture: signals mapped to the program's reason texts.
const char* FatalSignalReason(int signo, int code);
void InstallFatalSignalHandlers();
// Body of the crash path: builds and shows the report of a signal.
void DescribeFatalException(int signo, int code, const void* address);
// The crash path also writes its report line, the signal and the backtrace
// to this open descriptor (the error report's dump file); -1: none.
void SetCrashDumpDescriptor(int fd);

// Callbacks that must do nothing.
void DoNothing();
int ReturnZero();
void DiscardVar(CTovVar);
void DiscardValue(CTovVar);
void DiscardSecondVar(void*, CTovVar);

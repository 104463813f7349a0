// Message boxes, the retry question, command-line options and the fatal
// error path.
#include "base/messages.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <execinfo.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <wx/app.h>
#include <wx/msgdlg.h>
#include <wx/thread.h>
#include <wx/toplevel.h>
#include <wx/weakref.h>

#include "base/files.h"
#include "base/mainthread.h"
#include "base/text.h"
#include "platform/textconv.h"

const char* const kMessageCaption = "TOV Software";

namespace {

std::mutex gHookMutex;
MessageAnswerHook gAnswerHook;
ErrorReportHook gReportHook;
std::vector<std::string> gArgs;

// What a box answers when nobody can see it: OK for a notice, No for a question.
int32_t UnattendedAnswer(int32_t style)
{
  return (style & wxYES_NO) ? ANSWER_NO : ANSWER_OK;
}

// CP1252 bytes as UTF-8 on the descriptor. No allocation and no lock: the
// crash path calls it inside a signal handler.
void WriteConverted(int fd, const char* text, size_t length)
{
  char buffer[1024];
  size_t used = 0;
  auto flush = [&] {
    size_t done = 0;
    while (done < used) {
      ssize_t n = write(fd, buffer + done, used - done);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        break;
      done += size_t(n);
    }
    used = 0;
  };
  for (size_t i = 0; i < length; ++i) {
    if (used + 3 > sizeof buffer)
      flush();
    unsigned c = unsigned(Cp1252ToUnicode(static_cast<unsigned char>(text[i])));
    if (c < 0x80) {
      buffer[used++] = char(c);
    } else if (c < 0x800) {
      buffer[used++] = char(0xC0 | (c >> 6));
      buffer[used++] = char(0x80 | (c & 0x3F));
    } else {
      buffer[used++] = char(0xE0 | (c >> 12));
      buffer[used++] = char(0x80 | ((c >> 6) & 0x3F));
      buffer[used++] = char(0x80 | (c & 0x3F));
    }
  }
  flush();
}

int32_t AnswerFromDialog(int id)
{
  switch (id) {
    case wxID_YES: return ANSWER_YES;
    case wxID_OK: return ANSWER_OK;
    case wxID_NO: return ANSWER_NO;
    default: return ANSWER_CANCEL;
  }
}

// The boxes the GUI thread shows now, innermost last. Only the GUI thread
// reads or changes the list.
struct OpenBox {
  wxMessageDialog* box;
  bool ended;
  // The window the asking thread works for (see BoxOwnerScope), or null.
  wxWeakRef<wxWindow> owner;
};
std::vector<OpenBox*> gOpenBoxes;

bool ContainsWindow(wxWindow* tree, wxWindow* window)
{
  if (tree == window)
    return true;
  for (wxWindow* child : tree->GetChildren())
    if (ContainsWindow(child, window))
      return true;
  return false;
}

// Whether the pointer is a window that is still there and not on its way
// out: a worker may name a parent that went while its question travelled.
bool IsLiveWindow(wxWindow* window)
{
  for (wxWindow* top : wxTopLevelWindows)
    if (ContainsWindow(top, window))
      return !window->IsBeingDeleted() && !wxPendingDelete.Member(wxGetTopLevelParent(window));
  return false;
}

int32_t ShowBoxOnMainThread(const std::string& message, const std::string& caption, int32_t style,
                            wxWindow* parent, wxWindow* owner = nullptr)
{
  if (parent && !IsLiveWindow(parent))
    parent = nullptr;
  wxMessageDialog box(parent, ToWx(message), ToWx(caption), long(style));
  // The toolkit's stock labels are English without its translations; the
  // boxes speak the program's language whatever catalogues are installed.
  box.SetYesNoCancelLabels(ToWx("&Sim"), ToWx("&Não"), ToWx("&Cancelar"));
  OpenBox open{&box, false, owner};
  gOpenBoxes.push_back(&open);
  int id = box.ShowModal();
  gOpenBoxes.erase(std::find(gOpenBoxes.begin(), gOpenBoxes.end(), &open));
  return open.ended ? ANSWER_CANCEL : AnswerFromDialog(id);
}

std::string ApplicationName()
{
  if (wxTheApp && !wxTheApp->GetAppName().empty())
    return FromWx(wxTheApp->GetAppName());
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0)
    return "vantiro";
  path[n] = 0;
  const char* base = std::strrchr(path, '/');
  std::string name = base ? base + 1 : path;
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0)
    name.erase(dot);
  return name;
}

std::string FormatText(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string FormatText(const char* fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  va_list copy;
  va_copy(copy, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string out(n > 0 ? size_t(n) : 0, '\0');
  if (n > 0)
    std::vsnprintf(&out[0], size_t(n) + 1, fmt, ap);
  va_end(ap);
  return out;
}

std::atomic<bool> gDying{false};

[[noreturn]] void ReportAndExit(const std::string& messageLine, const char* extra)
{
  // A fatal error raised while reporting one (a destructor, the report
  // itself) must not loop.
  if (gDying.exchange(true))
    _exit(1);
  // The process will not go on: no half-written file is left for the time the
  // report waits for the user, nor after.
  RemoveOpenTemporaries();
  CTovVar report = FatalReportText(messageLine.c_str());
  WriteErrorOutput(report.GetText(), size_t(report.Length()));
  ErrorReportHook hook;
  {
    std::lock_guard<std::mutex> lock(gHookMutex);
    hook = gReportHook;
  }
  if (hook) {
    hook(report, CTovVar(extra ? extra : ""), true);
  } else {
    MessageBoxArgs args;
    args.message = report;
    args.caption = kMessageCaption;
    args.style = wxOK | wxICON_ERROR | wxCENTRE;
    ShowMessage(args);
  }
  // Not std::exit: its exit handlers include the database client's own
  // shutdown, which clears handle addresses it still holds (of tables that
  // went away while their server was gone) and crashes then, which would end
  // this report in a second crash. What is buffered goes out; the process
  // ends with the status the report promised, whatever state it is in.
  std::fflush(nullptr);
  _exit(1);
}

}  // namespace

void EndMessageBoxesOf(wxWindow* window)
{
  if (!window || !wxIsMainThread())
    return;
  using TransientFor = void (*)(void*, void*);
  using Respond = void (*)(void*, int);
  static auto transientFor = reinterpret_cast<TransientFor>(dlsym(RTLD_DEFAULT, "gtk_window_set_transient_for"));
  static auto respond = reinterpret_cast<Respond>(dlsym(RTLD_DEFAULT, "gtk_dialog_response"));
  const int kResponseCancel = -6;  // GTK_RESPONSE_CANCEL
  for (OpenBox* open : gOpenBoxes) {
    wxWindow* parent = open->box->GetParent();
    bool over = false;
    for (wxWindow* w = parent; w && !over; w = w->GetParent())
      over = w == window;
    // A box asked for the window, wherever it is shown.
    for (wxWindow* w = open->owner.get(); w && !over; w = w->GetParent())
      over = w == window;
    if (open->ended || !over)
      continue;
    open->ended = true;
    // The dialog forgets its parent, which it would otherwise tell of its
    // own end after the parent is gone.
    open->box->SetParent(nullptr);
    void* widget = open->box->GetHandle();
    if (widget && transientFor)
      transientFor(widget, nullptr);
    if (widget && respond)
      respond(widget, kResponseCancel);
  }
}

void SetMessageAnswerHook(MessageAnswerHook hook)
{
  std::lock_guard<std::mutex> lock(gHookMutex);
  gAnswerHook = std::move(hook);
}

MessageAnswerHook GetMessageAnswerHook()
{
  std::lock_guard<std::mutex> lock(gHookMutex);
  return gAnswerHook;
}

void SetErrorReportHook(ErrorReportHook hook)
{
  std::lock_guard<std::mutex> lock(gHookMutex);
  gReportHook = std::move(hook);
}

int32_t ShowMessage(const CTovVar& message, int32_t style, wxWindow* parent)
{
  MessageBoxArgs args;
  args.message = message;
  args.caption = CTovVar(kMessageCaption);
  args.style = style;
  args.parent = parent;
  return ShowMessage(args);
}

namespace {

thread_local int tUnattended = 0;
std::mutex gUnattendedLogMutex;
std::string gUnattendedLogPath;
const off_t kUnattendedLogBytes = 1 << 20;

void KeepUnattendedText(const std::string& caption, const std::string& message)
{
  char stamp[32] = "";
  std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local))
    std::strftime(stamp, sizeof stamp, "%d/%m/%Y %H:%M:%S", &local);
  std::string line = std::string(stamp) + " " + caption + ": " + message + "\n";
  WriteErrorOutput(line.data(), line.size());
  std::lock_guard<std::mutex> lock(gUnattendedLogMutex);
  if (gUnattendedLogPath.empty())
    return;
  struct stat st {};
  if (::stat(gUnattendedLogPath.c_str(), &st) == 0 && st.st_size > kUnattendedLogBytes)
    std::rename(gUnattendedLogPath.c_str(), (gUnattendedLogPath + ".1").c_str());
  int fd = ::open(gUnattendedLogPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0)
    return;
  WriteConverted(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace

namespace {
thread_local const std::function<wxWindow*()>* tBoxOwner = nullptr;
}  // namespace

BoxOwnerScope::BoxOwnerScope(std::function<wxWindow*()> owner) : previous_(tBoxOwner), owner_(std::move(owner))
{
  tBoxOwner = owner_ ? &owner_ : previous_;
}

BoxOwnerScope::~BoxOwnerScope() { tBoxOwner = previous_; }

UnattendedScope::UnattendedScope() { ++tUnattended; }
UnattendedScope::~UnattendedScope() { --tUnattended; }
bool IsUnattended() { return tUnattended > 0; }

void SetUnattendedLogPath(const std::string& path)
{
  std::lock_guard<std::mutex> lock(gUnattendedLogMutex);
  gUnattendedLogPath = path;
}

std::string UnattendedLogPath()
{
  std::lock_guard<std::mutex> lock(gUnattendedLogMutex);
  return gUnattendedLogPath;
}

int32_t ShowMessage(MessageBoxArgs args)
{
  std::string message = args.message.GetText();  // a date shows as its text
  std::string caption = args.caption.GetText();
  if (IsUnattended()) {
    KeepUnattendedText(caption, message);
    return UnattendedAnswer(args.style);
  }
  MessageAnswerHook hook;
  {
    std::lock_guard<std::mutex> lock(gHookMutex);
    hook = gAnswerHook;
  }
  if (hook)
    return hook(message.c_str(), caption.c_str(), args.style);

  if (!GuiApp()) {
    std::string line = caption + ": " + message + "\n";
    WriteErrorOutput(line.data(), line.size());
    return UnattendedAnswer(args.style);
  }
  if (wxIsMainThread())
    return ShowBoxOnMainThread(message, caption, args.style, args.parent);

  // GTK windows belong to the main thread: it shows the box while this thread waits.
  int32_t answer = ANSWER_CANCEL;
  int32_t style = args.style;
  wxWindow* parent = args.parent;
  const std::function<wxWindow*()>* owner = tBoxOwner;
  RunOnMainAndWait([&] {
    wxWindow* worksFor = nullptr;
    if (owner) {
      // The window this thread works for: gone or going, nobody is left to answer.
      worksFor = (*owner)();
      if (!worksFor)
        return;
    }
    answer = ShowBoxOnMainThread(message, caption, style, parent ? parent : worksFor, worksFor);
  });
  return answer;
}

bool AskRetry(const char* info, const char* question)
{
  if (info && *info) {
    MessageBoxArgs args;
    args.message = info;
    args.caption = kMessageCaption;
    args.style = MSG_OK_CENTRE;
    ShowMessage(args);
  }
  MessageBoxArgs args;
  args.message = question ? question : "";
  args.caption = kMessageCaption;
  args.style = MSG_YES_NO;
  // Escape or the close box is no permission to try again: only Yes retries.
  return ShowMessage(args) != ANSWER_YES;
}

void SetCommandLine(int argc, const char* const* argv)
{
  gArgs.clear();
  for (int i = 0; i < argc; ++i)
    gArgs.emplace_back(argv[i] ? argv[i] : "");
}

int CommandLineCount() { return int(gArgs.size()); }

const char* CommandLineArgument(int i)
{
  if (i < 0 || i >= int(gArgs.size()))
    return "";
  return gArgs[size_t(i)].c_str();
}

void WriteErrorOutput(const char* cp1252, size_t length)
{
  std::fflush(stderr);
  if (cp1252)
    WriteConverted(STDERR_FILENO, cp1252, length);
}

namespace {

std::mutex gOptionNamesMutex;

std::vector<std::string>& OptionNames()
{
  static std::vector<std::string> names;
  return names;
}

// Option names compare without case; the name ends at "=".
bool SameOptionName(std::string_view a, std::string_view b)
{
  return a.size() == b.size() && StartsWithNoCase(a, 0, b);
}

std::string_view OptionName(const char* text)
{
  std::string_view name(text);
  return name.substr(0, name.find('='));
}

bool IsRegisteredOption(std::string_view name)
{
  for (const std::string& known : OptionNames())
    if (SameOptionName(known, name))
      return true;
  return false;
}

}  // namespace

void RegisterOptionName(const char* name)
{
  if (!name)
    return;
  if (*name == '/')
    ++name;
  std::string_view wanted = OptionName(name);
  if (wanted.empty())
    return;
  std::lock_guard<std::mutex> lock(gOptionNamesMutex);
  if (!IsRegisteredOption(wanted))
    OptionNames().emplace_back(wanted);
}

bool IsKnownOption(const char* argument)
{
  if (!argument || argument[0] != '/')
    return false;
  std::lock_guard<std::mutex> lock(gOptionNamesMutex);
  return IsRegisteredOption(OptionName(argument + 1));
}

CTovVar GetOption(const CTovVar& name)
{
  std::string prefix = name.GetText();
  prefix += '=';
  for (size_t i = gArgs.size(); i-- > 1;) {
    if (gArgs[i].compare(0, prefix.size(), prefix) == 0)
      return CTovVar(gArgs[i].c_str());
  }
  return CTovVar(0);
}

CTovVar GetOptionText(const CTovVar& name)
{
  CTovVar whole = GetOption(name);
  if (!whole.IsText())
    return CTovVar("");
  return CTovVar(whole.GetText() + std::strlen(name.GetText()) + 1);
}

const char* FatalErrorText(int32_t code)
{
  switch (code) {
    case 1: return "Falta de Recursos no sistema (HANDLES)";
    case 2: return "Falta de Recursos no sistema (Memória)";
    case 3: return "Memória não pode ser alocada";
    case 10: return "Tipos diferentes";
    case 11: return "Tipo inválido";
    case 12: return "Dia inválido";
    case 13: return "Mês inválido";
    case 14: return "Memória insuficiente";
    case 15: return "Memória sobrecarregada";
    case 16: return "Posição inválida";
    case 17: return "Variável não definida";
    case 130: return "Erro no osicionamento do arquivo";
    case 131: return "Erro na gravação do arquivo";
    case 132: return "Erro no fechamento do arquivo";
    case 133: return "Erro na leitura do arquivo";
    case 134: return "Erro no compartilhamento do arquivo";
    case 135: return "Erro no travamento do arquivo";
    case 136: return "Arquivo corrompido";
    case 137: return "Campo não definido";
    case 138: return "Arquivo fechado";
    case 139: return "Erro no tamanho do registro do índice";
    case 140: return "Erro na posição do índice";
    case 141: return "Índice inválido";
    case 200: return "Máscara inválida";
    case 300: return "Recurso necessário indisponível no momento";
    default: return "Erro desconhecido";
  }
}

CTovVar FatalReportText(const char* messageLine)
{
  // The local clock: the database may be what failed.
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::string text = FormatText("Data: %02d/%02d/%04d Hora: %02d:%02d:%02d\n", local.tm_mday,
                                local.tm_mon + 1, local.tm_year + 1900, local.tm_hour, local.tm_min,
                                local.tm_sec);
  text += messageLine ? messageLine : "";
  text += "\n\n";
  return CTovVar(text.c_str());
}

void FatalError(int32_t code)
{
  ReportAndExit(FormatText("Software: %s -> Erro %d:%s\n\n", ApplicationName().c_str(), code,
                           FatalErrorText(code)),
                "");
}

void FatalSqlError(const char* error, const char* object, const char* extra)
{
  ReportAndExit(FormatText("Software: %s -> Erro SQL: %s : %s", ApplicationName().c_str(),
                           error ? error : "", object ? object : ""),
                extra);
}

// ---- crash capture ------------------------------------------------------------

const char* FatalSignalReason(int signo, int code)
{
  switch (signo) {
    case SIGSEGV:
      return "Violação no acesso";
    case SIGBUS:
      if (code == BUS_ADRALN)
        return "Dado fora de alinhamento";
      return "Erro na página de entrada";
    case SIGILL:
      if (code == ILL_PRVOPC || code == ILL_PRVREG)
        return "Função privilegiada";
      return "Instrução ilegal";
    case SIGFPE:
      switch (code) {
        case FPE_INTDIV:
        case FPE_FLTDIV: return "Divisão por zero";
        case FPE_INTOVF: return "Estouro no inteiro";
        case FPE_FLTOVF: return "Estouro em ponto flutuante";
        case FPE_FLTUND: return "Ponto flutuante mínimo";
        case FPE_FLTRES: return "Resultado inexato em ponto flutuante";
        case FPE_FLTINV: return "Operação inválida para ponto flutuante";
        case FPE_FLTSUB: return "Erro no acesso a matriz";
        default: return "Operação inválida para ponto flutuante";
      }
    case SIGINT:
      return "Saida com Ctrl+C";
    case SIGTRAP:
      return nullptr;  // a debugger's breakpoint or single step: no report
    case SIGABRT:
      return "Exceção lançada pela biblioteca de execução";
    default:
      return "Exceção do sistema";
  }
}

namespace {

char gAltStack[64 * 1024];
std::atomic<int> gCrashDumpFd{-1};
uintptr_t gStackLow = 0;  // lowest address of the main stack, for telling stack overflows

// Writes the report of a signal with the given reason.
void DescribeFatalSignal(const char* reason, int signo, int code, const void* address)
{
  // Only async-signal-safe output here: the report and a backtrace on stderr.
  char line[2300];
  int n = std::snprintf(line, sizeof line,
                        "Software: %s -> Erro não tratado\nMotivo: %.2047s no endereço 0x%8.8llX\n\n",
                        program_invocation_short_name, reason,
                        static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(address)));
  if (n > 0)
    WriteConverted(STDERR_FILENO, line, size_t(n) < sizeof line ? size_t(n) : sizeof line - 1);
  void* frames[64];
  int depth = backtrace(frames, 64);
  backtrace_symbols_fd(frames, depth, STDERR_FILENO);
  int dumpFd = gCrashDumpFd.load();
  if (dumpFd >= 0 && n > 0) {
    (void)!write(dumpFd, line, size_t(n) < sizeof line ? size_t(n) : sizeof line - 1);
    char sigLine[80];
    int m = std::snprintf(sigLine, sizeof sigLine, "Sinal: %d código: %d\n", signo, code);
    if (m > 0)
      (void)!write(dumpFd, sigLine, size_t(m) < sizeof sigLine ? size_t(m) : sizeof sigLine - 1);
    backtrace_symbols_fd(frames, depth, dumpFd);
  }
}

void OnFatalSignal(int signo, siginfo_t* info, void*)
{
  const int code = info ? info->si_code : 0;
  const char* reason = FatalSignalReason(signo, code);
  uintptr_t address = info ? reinterpret_cast<uintptr_t>(info->si_addr) : 0;
  if (signo == SIGSEGV && gStackLow && address < gStackLow && gStackLow - address < (1u << 20))
    reason = "Estouro de pilha";
  if (reason)
    DescribeFatalSignal(reason, signo, code, reinterpret_cast<const void*>(address));
  RemoveOpenTemporaries();
  // The default action ends the process with the signal's status.
  signal(signo, SIG_DFL);
  raise(signo);
}

}  // namespace

void DescribeFatalException(int signo, int code, const void* address)
{
  if (const char* reason = FatalSignalReason(signo, code))
    DescribeFatalSignal(reason, signo, code, address);
}

void SetCrashDumpDescriptor(int fd)
{
  gCrashDumpFd.store(fd);
}

void InstallFatalSignalHandlers()
{
  stack_t ss{};
  ss.ss_sp = gAltStack;
  ss.ss_size = sizeof gAltStack;
  sigaltstack(&ss, nullptr);
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* low = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &low, &size) == 0)
      gStackLow = reinterpret_cast<uintptr_t>(low);
    pthread_attr_destroy(&attr);
  }
  // Warm up backtrace() outside the handler: its first call may allocate.
  void* frames[4];
  backtrace(frames, 4);
  struct sigaction sa{};
  sa.sa_sigaction = OnFatalSignal;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  for (int s : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT})
    sigaction(s, &sa, nullptr);
}

// ---- callbacks that do nothing ----------------------------------------------------

void DoNothing() {}
int ReturnZero() { return 0; }
void DiscardVar(CTovVar) {}
void DiscardValue(CTovVar) {}
void DiscardSecondVar(void*, CTovVar) {}

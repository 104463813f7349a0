#include "shell/app.h"

#include <errno.h>
#include <fcntl.h>
#include <langinfo.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <thread>

#include <wx/fileconf.h>
#include <wx/log.h>
#include <wx/font.h>
#include <wx/image.h>
#include <wx/settings.h>
#include <wx/socket.h>
#include <wx/utils.h>

#include "base/bitmaps.h"
#include "base/dates.h"
#include "base/errorreport.h"
#include "base/files.h"
#include "base/format.h"
#include "base/mainthread.h"
#include "base/messages.h"
#include "base/text.h"
#include "database/accounts.h"
#include "database/hooks.h"
#include "database/rplpacket.h"
#include "database/settings.h"
#include "database/stations.h"
#include "database/stopsignals.h"
#include "database/upkeep.h"
#include "platform/textconv.h"
#include "screens/config.h"
#include "screens/controls.h"
#include "screens/maskededit.h"
#include "screens/passwordscreen.h"
#include "screens/peg.h"
#include "screens/status.h"
#include "screens/valueedit.h"
#include "shell/loader.h"
#include "shell/update.h"

const char* const kConfigServer = "Servidor";
const char* const kConfigUpdateServer = "Update/Server";
const char* const kConfigUpdatePublicKey = "Update/PublicKey";
const char* const kConfigErrorReportServer = "ErrorReport/Server";

CTovSta* gSplash = nullptr;
CTStatic* gSplashText = nullptr;
LoaderContext gLoaderContext;

CTovDb& gMainDatabase = *new CTovDb();
char gDatabasePath[260] = {0};

CTovVar gProxyHost("");
CTovVar gProxyUser("");
CTovVar gProxyPort(0);

namespace {

const char* const kDatabaseFile = "/TOV_Software/Dados/Vantiro.bdt";

// Caption, system menu, close box, floating on its parent, no task-bar
// button, clipped children, full repaint on resize.
const long kDialogStyle = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxFRAME_FLOAT_ON_PARENT | wxFRAME_NO_TASKBAR |
                          wxCLIP_CHILDREN | wxFULL_REPAINT_ON_RESIZE;

// Each database window lasts this long.
const int32_t kOpenWindowMs = 5000;

std::vector<std::string> gNativeArguments;
std::atomic<bool> gStartFailed{false};
// Whether the first argument survived its conversion to a program text.
bool gFirstArgumentRepresentable = true;
// Why the configuration store was refused (empty: it is usable).
std::string gConfigRefusal;
// Why nothing can be saved in the store, which is still read (empty: it
// can be written).
std::string gConfigWarning;

// The options this program and the layers under it read: a first argument
// naming one of them is never taken for the database's place.
const OptionNameRegistration kProgramOptions[] = {
    OptionNameRegistration("AGUARDAR"),   OptionNameRegistration("ATUALIZAR"),
    OptionNameRegistration("ATUALIZA"),   OptionNameRegistration("PROXY"),
    OptionNameRegistration("USUARIO-PROXY"), OptionNameRegistration("PORTA"),
    OptionNameRegistration("DBUSR"),      OptionNameRegistration("DBPSW"),
    OptionNameRegistration("SETDBPSW"),   OptionNameRegistration("ESTACAO"),
    OptionNameRegistration("REPLICACAO"), OptionNameRegistration("TOV_REUTILIZAR_BASE"),
    OptionNameRegistration("PACOTE"),     OptionNameRegistration("ENVIAR"),
};

// A name or argument as the system gave it, as a program text. The system's
// bytes are UTF-8 whatever the locale says (the C locale of a service or a
// bare terminal would turn "ç" into "Ã§"); bytes that are not UTF-8 are
// read in the locale's encoding, or one byte per character. False when a
// character has no CP1252 form (the text then holds "?" in its place).
bool ProgramTextOf(const std::string& native, std::string* text)
{
  wxString wide = wxString::FromUTF8(native.c_str(), native.size());
  if (wide.empty() && !native.empty())
    wide = wxString(native.c_str(), wxConvLibc);
  if (wide.empty() && !native.empty())
    wide = wxString::From8BitData(native.c_str(), native.size());
  *text = FromWx(wide);
  for (wxString::const_iterator it = wide.begin(); it != wide.end(); ++it) {
    wchar_t c = wchar_t((*it).GetValue());
    if (c != 0 && UnicodeToCp1252(c) == 0)
      return false;
  }
  return true;
}

CTovVar NativeToText(const std::string& native)
{
  std::string text;
  ProgramTextOf(native, &text);
  return CTovVar(text.c_str());
}

wxString KeyOf(const char* key) { return wxString::FromUTF8(key); }

bool SameText(const CTovVar& a, const CTovVar& b)
{
  return a.IsText() && b.IsText() && a.Length() == b.Length() &&
         std::memcmp(a.GetText(), b.GetText(), size_t(a.Length())) == 0;
}

// Every missing folder of an absolute path, with that mode; the cause of
// the first one that could not be made (0: none).
int MakeFolders(const std::string& folder, mode_t mode)
{
  if (folder.empty() || folder[0] != '/')
    return 0;
  for (size_t i = 1; i <= folder.size(); ++i) {
    if (i == folder.size() || folder[i] == '/') {
      std::string part = folder.substr(0, i);
      if (mkdir(part.c_str(), mode) != 0 && errno != EEXIST)
        return errno;
    }
  }
  return 0;
}

// The embedded engine creates the database file but not the folders above
// it; a server keeps its own folders.
void MakeLocalDatabaseFolders(const char* path)
{
  if (!path || path[0] != '/')
    return;
  std::string folder = NativeFileName(CTovVar(path));
  size_t slash = folder.rfind('/');
  if (slash == std::string::npos || slash == 0)
    return;
  folder.erase(slash);
  MakeFolders(folder, 0700);
}

// The cause of a failed file operation, in the user's words.
std::string CauseOf(int error)
{
  switch (error) {
    case EACCES:
    case EPERM: return "sem permissão de acesso";
    case EROFS: return "o sistema de arquivos é somente leitura";
    case ENOENT: return "a pasta não existe";
    case ENOTDIR: return "não é uma pasta";
    case ENOSPC: return "o disco está cheio";
    case EDQUOT: return "a cota de disco acabou";
    default: return std::strerror(error);
  }
}

// The embedded engine's files are bare paths; "host:path" is a server's.
bool IsLocalDatabase(const char* path) { return path && path[0] == '/'; }

enum class LocalFile { kMissing, kDatabase, kNotDatabase, kUnreadable };

// What lies at the database's place: a Firebird database begins with its
// header page (page type 1) whose on-disk structure version carries the
// Firebird flag (0x8000).
LocalFile LocalDatabaseFile(const std::string& native, int* error)
{
  struct stat st;
  if (stat(native.c_str(), &st) != 0) {
    *error = errno;
    return errno == ENOENT ? LocalFile::kMissing : LocalFile::kUnreadable;
  }
  if (!S_ISREG(st.st_mode))
    return LocalFile::kNotDatabase;
  int fd = open(native.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = errno;
    return LocalFile::kUnreadable;
  }
  unsigned char header[20] = {0};
  ssize_t n = read(fd, header, sizeof header);
  close(fd);
  if (n != ssize_t(sizeof header))
    return LocalFile::kNotDatabase;
  unsigned ods = unsigned(header[18]) | (unsigned(header[19]) << 8);
  if (header[0] != 1 || (ods & 0x8000u) == 0)
    return LocalFile::kNotDatabase;
  return LocalFile::kDatabase;
}

// Why a database could not be created in the folder of the file: the nearest
// folder that exists must be a folder this user may write in.
std::string FolderRefusal(const std::string& nativeFile)
{
  std::string folder = nativeFile.substr(0, nativeFile.rfind('/'));
  while (!folder.empty()) {
    struct stat st;
    if (stat(folder.c_str(), &st) == 0) {
      int error = 0;
      if (!S_ISDIR(st.st_mode))
        error = ENOTDIR;
      else if (access(folder.c_str(), W_OK | X_OK) != 0)
        error = errno;
      if (error == 0)
        return std::string();
      return Format("A pasta %s não pode ser usada para o banco de dados: %s.", NativeToText(folder).GetText(),
                    CauseOf(error).c_str())
          .GetText();
    }
    size_t slash = folder.rfind('/');
    folder.erase(slash == std::string::npos ? 0 : slash);
  }
  return std::string();
}

// After both windows of tries: what keeps a local database from being
// opened, when it is something creating one would not mend (empty: the
// master word may create it).
std::string LocalDatabaseRefusal(const char* path)
{
  if (!IsLocalDatabase(path))
    return std::string();
  std::string native = NativeFileName(CTovVar(path));
  int error = 0;
  switch (LocalDatabaseFile(native, &error)) {
    case LocalFile::kMissing: {
      // A link whose file is not there: the engine creates the database
      // where it leads, but not in a folder that is missing (a share not
      // mounted, a folder moved), which is the user's to mend.
      std::vector<char> target(PATH_MAX + 1, 0);
      ssize_t length = readlink(native.c_str(), target.data(), PATH_MAX);
      if (length > 0) {
        std::string led(target.data(), size_t(length));
        if (led[0] != '/')
          led = native.substr(0, native.rfind('/') + 1) + led;
        struct stat st;
        const size_t slash = led.rfind('/');
        if (slash != std::string::npos && slash > 0 && stat(led.substr(0, slash).c_str(), &st) != 0)
          return Format("O banco de dados %s não foi encontrado: esse caminho é um atalho para %s, numa pasta "
                        "que não existe. Corrija o atalho ou remova-o.",
                        path, NativeToText(led).GetText())
              .GetText();
      }
      return FolderRefusal(native);
    }
    case LocalFile::kUnreadable:
      return Format("O banco de dados %s não pode ser aberto: %s.", path, CauseOf(error).c_str()).GetText();
    case LocalFile::kNotDatabase:
      return Format("O arquivo %s não é um banco de dados (pode ter ficado incompleto numa criação "
                    "interrompida). Remova-o ou restaure uma cópia de segurança.",
                    path)
          .GetText();
    case LocalFile::kDatabase:
      break;
  }
  if (access(native.c_str(), R_OK | W_OK) != 0) {
    error = errno;
    return Format("O banco de dados %s não pode ser aberto: %s.", path, CauseOf(error).c_str()).GetText();
  }
  // A whole database this user may read and write that the embedded engine
  // still cannot open is held by another program's engine.
  return Format("O banco de dados %s está em uso por outro programa.\n\n%s", path, gMainDatabase.GetErrorText())
      .GetText();
}

// Why the database could not be opened when the engine's answer says it is
// not a missing database (empty: it may be missing, and the master word may
// create it). A refused login or a server that does not answer is never
// offered as a database to create.
std::string AttachRefusal(const char* path)
{
  const char* engine = gMainDatabase.GetAttachMessages();
  switch (gMainDatabase.GetAttachFailure()) {
    case AttachFailure::kLoginRefused:
      return Format("O servidor de banco de dados recusou o acesso da conta %s: a senha está errada ou a conta "
                    "não existe no servidor (veja /DBUSR= e /DBPSW=).\n\n%s",
                    GetDatabaseUser().GetText(), engine)
          .GetText();
    case AttachFailure::kUnreachable:
      return Format("O servidor de banco de dados de %s não responde: ele pode estar parado, ou o endereço ou a "
                    "porta estão errados.\n\n%s",
                    path, engine)
          .GetText();
    case AttachFailure::kOther:
      // The embedded engine's own places are looked at more closely by the
      // caller.
      if (IsLocalDatabase(path))
        return std::string();
      return Format("O banco de dados %s não pode ser aberto.\n\n%s", path, engine).GetText();
    case AttachFailure::kNone:
    case AttachFailure::kNotFound:
      break;
  }
  return std::string();
}

void ShowBox(const char* text, int32_t style)
{
  ShowMessage(CTovVar(text), style);
}

// A refused account: the server answered, and asking again changes nothing.
bool LoginRefused() { return gMainDatabase.GetAttachFailure() == AttachFailure::kLoginRefused; }

// One window of tries to open the database.
void OpenWindow(const char* path, bool& lastTrySucceeded)
{
  int64_t t0 = SteadyMs();
  while (SteadyMs() - t0 < kOpenWindowMs && !gMainDatabase.IsOpen()) {
    CTovVar user = GetDatabaseUser();
    CTovVar password = GetDatabasePassword(path, true);
    bool opened = gMainDatabase.Open(user.GetText(), password.GetText(), path);
    if (!opened && LoginRefused())
      return;
    if (!opened && lastTrySucceeded) {
      lastTrySucceeded = false;
      for (int i = 0; i < CommandLineCount(); ++i) {
        const char* argument = CommandLineArgument(i);
        const char* value = OptionValueOf(argument, "/AGUARDAR=");
        if (!value)
          continue;
        if (*value) {
          int32_t rounds = OptionNumber(value);
          for (int32_t r = 0; r < rounds; ++r) {
            wxMilliSleep(10);
            YieldIfMainThread();
          }
        }
        t0 = SteadyMs();
      }
    }
    YieldIfMainThread();
    // The tries of a window are quick failures; a short breath between them
    // keeps the processor free for the rest of the machine.
    if (!gMainDatabase.IsOpen())
      wxMilliSleep(10);
  }
}

// Two first starts at once were both given the master word, and the other
// one created the database first: this one opens it as that start made it,
// once it can (that start holds a database of the embedded engine until the
// program it launches takes over).
bool OpenMadeByAnotherStart(const char* path)
{
  SetStatusText(&gLoaderContext, CTovVar("O banco de dados está sendo criado por outro início do programa: "
                                         "aguardando para abri-lo..."));
  // The pause of "/AGUARDAR=" was had already.
  bool lastTrySucceeded = false;
  OpenWindow(path, lastTrySucceeded);
  if (!gMainDatabase.IsOpen() && !LoginRefused())
    OpenWindow(path, lastTrySucceeded);
  if (gMainDatabase.IsOpen())
    return true;
  // A refused account or a silent server has its own words; so has a file
  // that did not become a database (that start ended half-way).
  std::string text = AttachRefusal(path);
  int error = 0;
  if (text.empty() && IsLocalDatabase(path) &&
      LocalDatabaseFile(NativeFileName(CTovVar(path)), &error) != LocalFile::kDatabase)
    text = LocalDatabaseRefusal(path);
  // That start gave up its creation (a full disk) and removed what it began:
  // there is no database to wait for.
  if (text.empty() && IsLocalDatabase(path) &&
      LocalDatabaseFile(NativeFileName(CTovVar(path)), &error) == LocalFile::kMissing)
    text = Format("O banco de dados %s não foi criado: o outro início do programa que o criava não terminou a "
                  "criação. Inicie o programa de novo.",
                  path)
               .GetText();
  if (text.empty())
    text = Format("O banco de dados %s acaba de ser criado por outro início do programa, que o está usando: "
                  "ele poderá ser aberto quando aquele programa terminar.\n\n%s",
                  path, gMainDatabase.GetAttachMessages())
               .GetText();
  HideStatus(&gLoaderContext);
  ShowBox(text.c_str(), MSG_OK_INFO);
  return false;
}

void ApplyErrorReportSettings()
{
  ErrorReportSettings settings;
  settings.server = Trim(ConfigText(kConfigErrorReportServer));
  settings.proxyHost = gProxyHost;
  settings.proxyPort = gProxyPort;
  SetErrorReportSettings(settings);
}

std::string ApplicationName()
{
  wxAppConsole* app = wxAppConsole::GetInstance();
  if (app && !app->GetAppName().empty())
    return FromWx(app->GetAppName());
  return program_invocation_short_name;
}

}  // namespace

void AddShellStopSteps()
{
  // The launched program's semaphore goes first, from whatever thread: the
  // program waiting on it must not wait for this one's database. Its handle
  // stays open: the update thread may be inside its wait on it, and the
  // process ends right after the steps.
  AddStopStep(LetGoOfLoaderSemaphore, true);
  AddStopStep([] {
    if (gConfig)
      gConfig->Flush();
  });
}

// ---- configuration --------------------------------------------------------------------

std::string ConfigRefusalFor(const std::string& path, bool folder)
{
  struct stat st;
  if (lstat(path.c_str(), &st) != 0)
    return std::string();
  bool wrongKind = folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode);
  if (wrongKind || st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    CTovVar name = NativeToText(path);
    return Format("A configuração %s não pertence a este usuário ou pode ser alterada por outros usuários: "
                  "ela não será usada.",
                  name.GetText())
        .GetText();
  }
  return std::string();
}

void CreateConfig()
{
  if (gConfig)
    return;
  // Vantiro.conf in the user's configuration folder; values missing there
  // are read from the machine's /etc/Vantiro/Vantiro.conf.
  const std::string userFolder = UserConfigFolder();
  std::string local;
  gConfigRefusal.clear();
  gConfigWarning.clear();
  if (userFolder.empty()) {
    gConfigRefusal = "A pasta do usuário não é conhecida: a configuração não pode ser lida nem gravada.";
  } else {
    const std::string& folder = userFolder;
    // The store writes its file but not the folder it lives in.
    int error = MakeFolders(folder, 0700);
    local = folder + "/" + kProductName + ".conf";
    gConfigRefusal = ConfigRefusalFor(folder, true);
    if (gConfigRefusal.empty())
      gConfigRefusal = ConfigRefusalFor(local, false);
    // The store writes a new file beside the old one and renames it: the
    // folder must take new files.
    if (gConfigRefusal.empty() && error == 0 && access(folder.c_str(), W_OK | X_OK) != 0)
      error = errno;
    if (gConfigRefusal.empty() && error != 0)
      gConfigWarning = Format("A pasta de configuração %s não pode ser gravada: %s. As configurações desta "
                              "estação (como o Servidor) não serão guardadas.",
                              NativeToText(folder).GetText(), CauseOf(error).c_str())
                           .GetText();
  }
  // A refused store is still created, without a file of its own: the boxes
  // of the start need one, and nothing of it is read from or written there.
  if (!gConfigRefusal.empty())
    local.clear();
  std::string global = std::string("/etc/") + kProductName + "/" + kProductName + ".conf";
  long style = wxCONFIG_USE_GLOBAL_FILE | (local.empty() ? 0 : wxCONFIG_USE_LOCAL_FILE);
  gConfig = new wxFileConfig(ToWx(kProductName), ToWx("TOV Software"), wxString::FromUTF8(local.c_str()),
                             wxString::FromUTF8(global.c_str()), style);
}

const std::string& ConfigRefusal() { return gConfigRefusal; }

CTovVar ConfigText(const char* key) { return ReadConfigText(KeyOf(key), CTovVar("")); }

void WriteConfigText(const char* key, const CTovVar& value) { WriteConfigText(KeyOf(key), value); }

void InstallLocalConfigReader()
{
  SetLocalConfigReader([](const char* key, CTovVar& value) {
    if (!gConfig || !key)
      return false;
    wxString text;
    if (!gConfig->Read(KeyOf(key), &text))
      return false;
    value = CTovVar(FromWx(text).c_str());
    return true;
  });
}

const char* GetProductName()
{
  gProductCode = kProductCode;
  return kProductName;
}

bool ArgumentStartsWith(const char* argument, const char* name)
{
  return argument && name && std::strncmp(argument, name, std::strlen(name)) == 0;
}

bool IsOptionArgument(const char* argument) { return IsKnownOption(argument); }

const char* OptionValueOf(const char* argument, const char* name)
{
  if (!ArgumentStartsWith(argument, name))
    return nullptr;
  return argument + std::strlen(name);
}

int32_t OptionNumber(const char* value)
{
  // The text-to-number conversion of the values: a text that is no number
  // gives 0.
  return Trim(CTovVar(value ? value : "")).ConvertTo(VAR_INT32).ToInt();
}

CTovVar ServerFromArgument(const char* argument)
{
  CTovVar value(argument ? argument : "");
  // "host:folder" names a server; a bare folder is this machine's and is
  // kept absolute, so that a start from another folder means the same place.
  if (!argument || !*argument || argument[0] == '/' || std::strchr(argument, ':'))
    return value;
  char* cwd = getcwd(nullptr, 0);
  if (!cwd)
    return value;
  CTovVar absolute = NativeToText(cwd);
  std::free(cwd);
  if (absolute.Length() == 0 || absolute.GetText()[absolute.Length() - 1] != '/')
    absolute.AppendText("/");
  std::string rest = argument;
  while (rest.compare(0, 2, "./") == 0)
    rest.erase(0, 2);
  absolute.AppendText(rest.c_str());
  return absolute;
}

CTovVar GetServerSetting(const CTovVar& defaultText)
{
  CTovVar value = ConfigText(kConfigServer);
  if (CommandLineCount() > 1) {
    const char* first = CommandLineArgument(1);
    // An option in first place (a password, a proxy) is not a server: it
    // would be kept in the clear and break the database path.
    if (!IsOptionArgument(first)) {
      value = ServerFromArgument(first);
      WriteConfigText(kConfigServer, value);
    }
  }
  if (value.Length() == 0) {
    CTovVar typed = defaultText;
    auto* screen = new CTovPeg(GuiApp() ? GuiApp()->GetTopWindow() : nullptr, "Caminho do banco de dados", false,
                               nullptr, kDialogStyle);
    auto* edit = new CTEdi(screen->GetPanel(), wxID_ANY, 200, EDI_TEXT, 45, "");
    screen->AddVariableField("Pasta base", edit, &typed, PEG_EDITABLE, 90, PLACE_RIGHT, STRETCH_HORIZONTAL);
    screen->EndSection();
    if (screen->Run(true, 0, false) == 1 && typed.IsText())
      value = typed;
    else
      value = defaultText;
    WriteConfigText(kConfigServer, value);
  }
  return value;
}

const char* GetDatabasePath()
{
  CTovVar path = GetServerSetting(CTovVar("127.0.0.1:"));
  path.AppendText(kDatabaseFile);
  size_t n = std::min<size_t>(size_t(path.Length()), sizeof gDatabasePath - 1);
  std::memcpy(gDatabasePath, path.GetText(), n);
  gDatabasePath[n] = 0;
  return gDatabasePath;
}

void SetNativeArguments(int argc, char** argv)
{
  gNativeArguments.clear();
  for (int i = 0; i < argc && argv && argv[i]; ++i)
    gNativeArguments.emplace_back(argv[i]);
}

const std::vector<std::string>& NativeArguments() { return gNativeArguments; }

void MarkStartFailed() { gStartFailed = true; }
bool StartFailed() { return gStartFailed; }

bool AskMasterWord(CTovVar& word)
{
  return AskPasswordScreen("Banco de dados não encontrado", "Senha para criar base de dados", word);
}

void ReportUnhandledException(const char* what)
{
  // A second exception while the first is reported ends the process: the
  // report itself failing again on this thread at once; another thread's
  // once the first report is out whole (a few seconds at most: a writer stuck
  // on a full output must not keep the process up). The first may wait for
  // the main thread to show its box, so no thread waits for more than that.
  static std::atomic<bool> reporting{false};
  static std::atomic<bool> writtenOut{false};
  thread_local bool reportingHere = false;
  if (reporting.exchange(true)) {
    for (int i = 0; !reportingHere && !writtenOut.load() && i < 500; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::fflush(nullptr);
    _exit(1);
  }
  reportingHere = true;
  // The process will not go on: no half-written file is left for the time
  // the report waits for the user, nor after.
  RemoveOpenTemporaries();
  std::string line = "Software: " + ApplicationName() + " -> Erro não tratado\nMotivo: " +
                     FatalSignalReason(SIGABRT, 0);
  if (what && *what)
    line += std::string(" (") + what + ")";
  line += "\n\n";
  CTovVar text = FatalReportText(line.c_str());
  WriteErrorOutput(text.GetText(), size_t(text.Length()));
  writtenOut = true;
  AskSendErrorReport(&text, true, "");
  // Not std::exit: its handlers run the database client's own shutdown over
  // the attachment still open (the workstation's row, a table in use on
  // another thread), which crashes and would turn this end into a second
  // crash. What is buffered goes out; the status is the one promised.
  DisarmCrashReport();
  std::fflush(nullptr);
  _exit(1);
}

void LetGoOfDatabaseAtEnd()
{
  // The end of main runs the exit handlers, the database client's among
  // them, which crash over an attachment with an open cursor: the start
  // refused after the database was opened never reached OnExit. A stop
  // signal from here on is not carried out beside this and the exit handlers.
  EndWithoutStopSignals();
  if (!gMainDatabase.IsOpen())
    return;
  UnregisterStation();
  gMainDatabase.Close();
}

void MarkStartupPhase(const char* phase)
{
  static const char* const path = std::getenv("VANTIRO_STARTUP_TIMES");
  if (!path || !*path)
    return;
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  char line[128];
  int n = std::snprintf(line, sizeof line, "%s %lld\n", phase,
                        static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    return;
  if (n > 0 && write(fd, line, size_t(n)) < 0) {
    // A lost line only leaves the benchmark without that phase.
  }
  close(fd);
}

// ---- the application object ----------------------------------------------------------------

bool CTovApp::OnInit()
{
  MarkStartupPhase("toolkit");
  // The toolkit took the user's locale; numbers keep the "C" form.
  std::setlocale(LC_NUMERIC, "C");
  // File names are UTF-8, and the database client turns the UTF-8 names it
  // is given into the locale's character set: under the "C" locale of a
  // service or a bare session no accented name would reach the file system.
  std::setlocale(LC_CTYPE, "");
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0)
    std::setlocale(LC_CTYPE, "C.UTF-8");
  // The toolkit's own complaints go to the error output: a box of them at
  // the end would keep the program from ending.
  delete wxLog::SetActiveTarget(new wxLogStderr);
  {
    // From the system's own bytes: the toolkit drops an argument it cannot
    // decode, which would move every argument after it.
    std::vector<std::string> args;
    const std::vector<std::string>& native = NativeArguments();
    if (native.empty()) {
      for (int i = 0; i < argc; ++i)
        args.push_back(FromWx(argv[i]));
    }
    gFirstArgumentRepresentable = true;
    for (size_t i = 0; i < native.size(); ++i) {
      std::string text;
      bool whole = ProgramTextOf(native[i], &text);
      if (i == 1)
        gFirstArgumentRepresentable = whole;
      args.push_back(text);
    }
    std::vector<const char*> pointers;
    for (const std::string& a : args)
      pointers.push_back(a.c_str());
    SetCommandLine(int(pointers.size()), pointers.data());
  }
  GetProductName();
  gDatabase = &gMainDatabase;

  gDefaultGuiFont = new wxFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
  wxSocketBase::Initialize();

  // The error report needs its server before anything can fail; a crash of
  // an earlier run is offered before the status window covers the screen.
  CreateConfig();
  InstallLocalConfigReader();
  ApplyErrorReportSettings();
  InstallErrorReport();
  OfferPendingCrashReports();
  if (ArmCrashReport())
    std::atexit(DisarmCrashReport);
  SetAdminPasswordPrompt(AskAdminPasswordScreen);

  gSplash = new CTovSta(nullptr, nullptr, wxSTAY_ON_TOP | wxCLIP_CHILDREN);
  gSplashText = new CTStatic(gSplash->GetPanel(), "Inicializando...", 350);
  gSplash->AddControl(nullptr, gSplashText, 90, PLACE_RIGHT, STRETCH_NONE);
  gSplash->Open();
  BindLoaderContext(&gLoaderContext, gSplash, gSplashText);
  SetStatusText(&gLoaderContext, CTovVar("Inicializando..."));
  SetTopWindow(gSplash->GetFrame());
  YieldIfMainThread();
  MarkStartupPhase("window");

  wxInitAllImageHandlers();
  CreateConfig();
  LoadButtonImages();

  if (!ConfigRefusal().empty()) {
    HideStatus(&gLoaderContext);
    ShowBox(ConfigRefusal().c_str(), MSG_OK_INFO);
    return false;
  }
  // What is already kept there still serves: the start goes on.
  if (!gConfigWarning.empty()) {
    HideStatus(&gLoaderContext);
    ShowBox(gConfigWarning.c_str(), MSG_OK_INFO);
    ShowStatus(&gLoaderContext);
  }
  if (CommandLineCount() > 1 && !IsOptionArgument(CommandLineArgument(1)) && !gFirstArgumentRepresentable) {
    HideStatus(&gLoaderContext);
    ShowBox(Format("O caminho %s contém caracteres que não podem ser usados no nome do banco de dados.",
                   CommandLineArgument(1))
                .GetText(),
            MSG_OK_INFO);
    return false;
  }
  const char* path = GetDatabasePath();
  SetStatusText(&gLoaderContext, CTovVar("Abrindo banco de dados..."));

  bool lastTrySucceeded = true;
  OpenWindow(path, lastTrySucceeded);
  if (!gMainDatabase.IsOpen() && !LoginRefused())
    OpenWindow(path, lastTrySucceeded);

  int32_t ask = 1;
  if (!gMainDatabase.IsOpen()) {
    std::string refusal = AttachRefusal(path);
    if (refusal.empty())
      refusal = LocalDatabaseRefusal(path);
    if (!refusal.empty()) {
      HideStatus(&gLoaderContext);
      ShowBox(refusal.c_str(), MSG_OK_INFO);
      return false;
    }
    CTovVar word("");
    if (!AskMasterWord(word) || !SameText(word, MasterWord())) {
      // Nothing is shown any more: the program ends here.
      HideStatus(&gLoaderContext);
      return false;
    }
    ShowStatus(&gLoaderContext);
    SetStatusText(&gLoaderContext, CTovVar("Criando base de dados"));
    ask = 0;
    CTovVar user = GetDatabaseUser();
    CTovVar password = GetDatabasePassword(nullptr, false);
    MakeLocalDatabaseFolders(path);
    if (gMainDatabase.CreateDatabase(user.GetText(), password.GetText(), path)) {
      if (!gMainDatabase.Open(user.GetText(), password.GetText(), path)) {
        // Whole, but not to be opened: another program took it at once. It
        // is never removed.
        HideStatus(&gLoaderContext);
        ShowBox(Format("O banco de dados não pode ser aberto\n\n%s", gMainDatabase.GetErrorText()).GetText(),
                MSG_OK_INFO);
        return false;
      }
    } else if (gMainDatabase.GetCreateFailure() != CreateFailure::kExists) {
      // The creation told its cause and asked whether to try again (what it
      // began is gone): the answer was No.
      HideStatus(&gLoaderContext);
      return false;
    } else if (!OpenMadeByAnotherStart(path)) {
      return false;
    }
  }

  MarkStartupPhase("attach");
  SetDatabasePassword();
  if (!UpdateGenerators(ask) || !UpdateTables(ask) || !UpdateReplicationTriggers(ask))
    return false;
  MarkStartupPhase("upkeep");

  gProxyHost = Trim(ReadSetting(SETTING_PROXY_HOST, true, 0));
  gProxyUser = Trim(ReadSetting(SETTING_PROXY_CREDENTIALS, true, 0));
  gProxyPort = CTovVar(OptionNumber(ReadSetting(SETTING_PROXY_PORT, true, 0).GetText()));
  LoadUpdateSettings();

  if (!RunLoader(&gLoaderContext)) {
    MarkStartFailed();
    CloseStatus(&gLoaderContext);
  }
  // The options of the loader may have changed the proxy.
  ApplyErrorReportSettings();
  return true;
}

int CTovApp::OnRun()
{
  int code = wxApp::OnRun();
  return (code == 0 && StartFailed()) ? 1 : code;
}

int CTovApp::OnExit()
{
  ReleaseLoaderSemaphore();
  // The update thread may still be storing a download through the database.
  WaitForLoaderThreads();
  CloseLoaderSemaphore();
  UnregisterStation();
  RunHooks(HOOK_EXIT);
  gMainDatabase.Close();
  if (gConfig) {
    gConfig->Flush();
    delete gConfig;
    gConfig = nullptr;
  }
  return 0;
}

void CTovApp::OnUnhandledException()
{
  try {
    throw;
  } catch (const std::exception& e) {
    ReportUnhandledException(e.what());
  } catch (...) {
    ReportUnhandledException("");
  }
}

bool CTovApp::OnExceptionInMainLoop()
{
  OnUnhandledException();
  return false;
}

#include "shell/app.h"

#include <errno.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include <wx/fileconf.h>
#include <wx/log.h>
#include <wx/font.h>
#include <wx/image.h>
#include <wx/settings.h>
#include <wx/socket.h>
#include <wx/utils.h>

#include "base/bitmaps.h"
#include "base/errorreport.h"
#include "base/format.h"
#include "base/messages.h"
#include "base/text.h"
#include "database/accounts.h"
#include "database/hooks.h"
#include "database/rplpacket.h"
#include "database/settings.h"
#include "database/stations.h"
#include "database/upkeep.h"
#include "platform/textconv.h"
#include "screens/config.h"
#include "screens/controls.h"
#include "screens/maskededit.h"
#include "screens/peg.h"
#include "screens/status.h"
#include "screens/valueedit.h"
#include "shell/loader.h"
#include "shell/update.h"

const char* const kProductName = "Vantiro";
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
bool gStartFailed = false;

int64_t NowMs()
{
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

wxString KeyOf(const char* key) { return wxString::FromUTF8(key); }

bool SameText(const CTovVar& a, const CTovVar& b)
{
  return a.IsText() && b.IsText() && a.Length() == b.Length() &&
         std::memcmp(a.GetText(), b.GetText(), size_t(a.Length())) == 0;
}

// One password field on its own page: the master word and the administrator
// password are asked by the same kind of screen.
bool AskPasswordScreen(const char* title, const char* page, CTovVar& password)
{
  wxWindow* parent = wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
  // The status window stays above everything: it must not cover the question.
  bool statusShown = gLoaderContext.frameRef && parent == gLoaderContext.frameRef.get();
  if (statusShown) {
    parent = nullptr;
    HideStatus(&gLoaderContext);
  }
  CTovVar value("");
  auto* screen = new CTovPeg(parent, title, false, nullptr, kDialogStyle);
  screen->AddPage(page);
  auto* edit = new CTEdi(screen->GetPanel(), wxID_ANY, 350, EDI_PASSWORD, 35, "&M");
  screen->AddVariableField("Senha", edit, &value, PEG_EDITABLE, 90, PLACE_RIGHT, STRETCH_HORIZONTAL);
  screen->EndSection();
  // The screen deletes itself when it closes.
  bool confirmed = screen->Run(true, 0, false) == 1;
  if (statusShown)
    ShowStatus(&gLoaderContext);
  if (confirmed)
    password = value.IsText() ? value : CTovVar("");
  return confirmed;
}

// Every missing folder of an absolute path, with that mode.
void MakeFolders(const std::string& folder, mode_t mode)
{
  if (folder.empty() || folder[0] != '/')
    return;
  for (size_t i = 1; i <= folder.size(); ++i) {
    if (i == folder.size() || folder[i] == '/') {
      std::string part = folder.substr(0, i);
      if (mkdir(part.c_str(), mode) != 0 && errno != EEXIST)
        return;
    }
  }
}

// The embedded engine creates the database file but not the folders above
// it; a server keeps its own folders.
void MakeLocalDatabaseFolders(const char* path)
{
  if (!path || path[0] != '/')
    return;
  std::string folder = path;
  size_t slash = folder.rfind('/');
  if (slash == std::string::npos || slash == 0)
    return;
  folder.erase(slash);
  MakeFolders(folder, 0700);
}

void ShowBox(const char* text, int32_t style)
{
  MessageBoxArgs args;
  args.message = CTovVar(text);
  args.caption = CTovVar(kMessageCaption);
  args.style = style;
  ShowMessage(args);
}

// One window of tries to open the database.
void OpenWindow(const char* path, bool& lastTrySucceeded)
{
  int64_t t0 = NowMs();
  while (NowMs() - t0 < kOpenWindowMs && !gMainDatabase.IsOpen()) {
    CTovVar user = GetDatabaseUser();
    CTovVar password = GetDatabasePassword(path, true);
    bool opened = gMainDatabase.Open(user.GetText(), password.GetText(), path);
    if (!opened && lastTrySucceeded) {
      lastTrySucceeded = false;
      for (int i = 0; i < CommandLineCount(); ++i) {
        const char* argument = CommandLineArgument(i);
        if (!ArgumentStartsWith(argument, "/AGUARDAR="))
          continue;
        const char* value = argument + std::strlen("/AGUARDAR=");
        if (*value) {
          int32_t rounds = CTovVar(value).ToInt();
          for (int32_t r = 0; r < rounds; ++r) {
            wxMilliSleep(10);
            YieldIfMainThread();
          }
        }
        t0 = NowMs();
      }
    }
    YieldIfMainThread();
    // The tries of a window are quick failures; a short breath between them
    // keeps the processor free for the rest of the machine.
    if (!gMainDatabase.IsOpen())
      wxMilliSleep(10);
  }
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
  if (wxTheApp && !wxTheApp->GetAppName().empty())
    return FromWx(wxTheApp->GetAppName());
  return program_invocation_short_name;
}

}  // namespace

// ---- configuration --------------------------------------------------------------------

void CreateConfig()
{
  if (gConfig)
    return;
  // $XDG_CONFIG_HOME/Vantiro/Vantiro.conf (~/.config by default); values
  // missing there are read from the machine's /etc/Vantiro/Vantiro.conf.
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  std::string base = (xdg && xdg[0] == '/') ? std::string(xdg) : std::string(home && *home ? home : "/tmp") + "/.config";
  std::string folder = base + "/" + kProductName;
  // The store writes its file but not the folder it lives in.
  MakeFolders(folder, 0700);
  std::string local = folder + "/" + kProductName + ".conf";
  std::string global = std::string("/etc/") + kProductName + "/" + kProductName + ".conf";
  gConfig = new wxFileConfig(ToWx(kProductName), ToWx("TOV Software"), wxString::FromUTF8(local.c_str()),
                             wxString::FromUTF8(global.c_str()), wxCONFIG_USE_LOCAL_FILE | wxCONFIG_USE_GLOBAL_FILE);
}

CTovVar ConfigText(const char* key)
{
  if (!gConfig)
    return CTovVar("");
  wxString value;
  if (!gConfig->Read(KeyOf(key), &value))
    return CTovVar("");
  return CTovVar(FromWx(value).c_str());
}

void WriteConfigText(const char* key, const CTovVar& value)
{
  if (!gConfig)
    return;
  CTovVar text = value.IsText() ? value : value.ConvertTo(VAR_TEXT);
  gConfig->Write(KeyOf(key), ToWx(text.GetText(), size_t(text.Length())));
  gConfig->Flush();
}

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

bool IsOptionArgument(const char* argument)
{
  if (!argument || argument[0] != '/' || !(argument[1] >= 'A' && argument[1] <= 'Z'))
    return false;
  for (const char* p = argument + 1; *p; ++p) {
    if (*p == '=')
      return true;
    if (!((*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || *p == '-' || *p == '_'))
      return false;
  }
  return false;
}

CTovVar GetServerSetting(const CTovVar& defaultText)
{
  CTovVar value = ConfigText(kConfigServer);
  if (CommandLineCount() > 1) {
    const char* first = CommandLineArgument(1);
    // An option in first place (a password, a proxy) is not a server: it
    // would be kept in the clear and break the database path.
    if (!IsOptionArgument(first)) {
      value = CTovVar(first);
      WriteConfigText(kConfigServer, value);
    }
  }
  if (value.Length() == 0) {
    CTovVar typed = defaultText;
    auto* screen = new CTovPeg(wxTheApp ? wxTheApp->GetTopWindow() : nullptr, "Caminho do banco de dados", false,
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

bool AskAdminPasswordScreen(const char* title, CTovVar& password)
{
  return AskPasswordScreen(title ? title : "", "Senha para atualizar base de dados", password);
}

void ReportUnhandledException(const char* what)
{
  std::string line = "Software: " + ApplicationName() + " -> Erro não tratado\nMotivo: " +
                     FatalSignalReason(SIGABRT, 0);
  if (what && *what)
    line += std::string(" (") + what + ")";
  line += "\n\n";
  CTovVar text = FatalReportText(line.c_str());
  std::fwrite(text.GetText(), 1, size_t(text.Length()), stderr);
  AskSendErrorReport(&text, true, "");
  std::exit(1);
}

// ---- the application object ----------------------------------------------------------------

bool CTovApp::OnInit()
{
  // The toolkit took the user's locale; numbers keep the "C" form.
  std::setlocale(LC_NUMERIC, "C");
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
    for (const std::string& a : native) {
      wxString text(a.c_str(), wxConvLibc);
      if (text.empty() && !a.empty())
        text = wxString::From8BitData(a.c_str());
      args.push_back(FromWx(text));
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

  wxInitAllImageHandlers();
  CreateConfig();
  LoadButtonImages();

  const char* path = GetDatabasePath();
  SetStatusText(&gLoaderContext, CTovVar("Abrindo banco de dados..."));

  bool lastTrySucceeded = true;
  OpenWindow(path, lastTrySucceeded);
  OpenWindow(path, lastTrySucceeded);

  int32_t ask = 1;
  if (!gMainDatabase.IsOpen()) {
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
    gMainDatabase.CreateDatabase(user.GetText(), password.GetText(), path);
    if (!gMainDatabase.Open(user.GetText(), password.GetText(), path)) {
      HideStatus(&gLoaderContext);
      ShowBox("O banco de dados não pode ser aberto", MSG_OK_INFO);
      return false;
    }
  }

  SetDatabasePassword();
  if (!UpdateGenerators(ask) || !UpdateTables(ask) || !UpdateReplicationTriggers(ask))
    return false;

  gProxyHost = Trim(ReadSetting(SETTING_PROXY_HOST, true, 0));
  gProxyUser = Trim(ReadSetting(SETTING_PROXY_CREDENTIALS, true, 0));
  gProxyPort = CTovVar(Trim(ReadSetting(SETTING_PROXY_PORT, true, 0)).ToInt());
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

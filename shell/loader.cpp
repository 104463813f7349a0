#include "shell/loader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/crc32.h"
#include "base/files.h"
#include "base/format.h"
#include "base/memory.h"
#include "base/messages.h"
#include "base/pack.h"
#include "base/tempdir.h"
#include "base/text.h"
#include "database/declarations.h"
#include "database/handover.h"
#include "database/hooks.h"
#include "database/settings.h"
#include "database/stations.h"
#include "database/tovtable.h"
#include "shell/app.h"
#include "shell/loadercontext.h"
#include "shell/update.h"

NamedSemaphore gLoaderSemaphore;
StartedProcess gLaunchedProcess;
std::atomic<int32_t> gActiveVersion{0};

CTovVar SistemaFields()
{
  CTovVar list(ListDim{0, 1});
  AddFieldDef(list, COL_INT64, "CAD_VER", 0, 0);
  AddFieldDef(list, COL_INT32, "CAD_COD", 0, 0);
  AddFieldDef(list, COL_TEXT, "CAD_ATI", 0, 1);
  AddFieldDef(list, COL_TEXT, "CAD_SIS", 0, 10);
  AddFieldDef(list, COL_BINARY, "CAD_PRO", 0, 0);
  return list;
}

namespace {

CTovTableDef gSistemaDef("Sistema", SistemaFields(), 2, nullptr, false);
CTovIndexDef gSistemaKey("Sistema", "RECNO", 0);
CTovHook gUpdateOnStartHook(UpdateOnStartHook, HOOK_STARTUP_OPTIONS);

const char* const kNoVersionText = "Software não foi baixado corretamente, tente entrar novamente";
const char* const kNewestProgram = "SELECT * FROM Sistema WHERE CAD_SIS = 'WIN32' ORDER BY CAD_VER DESC";
const char* const kActiveProgram =
    "SELECT * FROM Sistema WHERE CAD_SIS = 'WIN32' AND CAD_ATI = 'S' ORDER BY CAD_VER DESC";

// Whether the loader has decided what it starts: the waiter must not look
// at the semaphore and the started program before that.
std::mutex gSettleMutex;
std::condition_variable gSettledCondition;
bool gLaunchSettled = false;
// Whether a loader run began in this process: without one there is nothing
// to wait for.
bool gLoaderStarted = false;
// Set once the program was started and the semaphore exists; neither
// changes afterwards.
std::atomic<bool> gLaunched{false};

void SettleLaunch()
{
  std::lock_guard<std::mutex> lock(gSettleMutex);
  gLaunchSettled = true;
  gSettledCondition.notify_all();
}

struct SettleOnReturn {
  ~SettleOnReturn() { SettleLaunch(); }
};

std::string SemaphoreName() { return std::string(kProductName) + "_Loader_Semaphore"; }

// A box with the status window out of its way.
int32_t Box(LoaderContext* context, const CTovVar& text, int32_t style)
{
  HideStatus(context);
  int32_t answer = ShowMessage(text, style);
  ShowStatus(context);
  return answer;
}

bool IsYes(const CTovVar& value)
{
  CTovVar t = Trim(value.IsText() ? value : value.ConvertTo(VAR_TEXT));
  return t.Length() == 1 && t.GetText()[0] == 'S';
}

CTovVar Column(CTovTable& table, const char* name) { return CTovVar(table.GetField(name)); }

// Files of earlier versions: everything in the folder whose name begins
// with the product name, and the half-written ones a start that was killed
// while writing left behind.
void RemoveProductFiles(const std::string& folder)
{
  DIR* dir = opendir(folder.c_str());
  if (!dir)
    return;
  std::vector<std::string> names;
  std::string product = kProductName;
  // ".tmp-" is how earlier versions named them.
  const std::string halfWritten[] = {"." + product, ".tmp-" + product};
  while (struct dirent* entry = readdir(dir))
    if (std::strncmp(entry->d_name, product.c_str(), product.size()) == 0 ||
        std::strncmp(entry->d_name, halfWritten[0].c_str(), halfWritten[0].size()) == 0 ||
        std::strncmp(entry->d_name, halfWritten[1].c_str(), halfWritten[1].size()) == 0)
      names.emplace_back(entry->d_name);
  closedir(dir);
  for (const std::string& name : names) {
    std::string path = folder + name;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
      unlink(path.c_str());
  }
}

bool ReadWholeFile(const std::string& path, std::string* out)
{
  out->clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0)
    return false;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      close(fd);
      return n == 0;
    }
    out->append(buffer, size_t(n));
  }
}

// The program already extracted by an earlier start, when it is exactly the
// stored one.
bool ExtractedProgramMatches(const std::string& path, int32_t storedCrc)
{
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())
    return false;
  std::string bytes;
  if (!ReadWholeFile(path, &bytes))
    return false;
  if (Crc32(bytes.data(), bytes.size(), 0) != uint32_t(storedCrc))
    return false;
  chmod(path.c_str(), 0700);
  return true;
}

// The semaphore the started program releases; a failure is told, since the
// start-up program could then never learn that the program is up.
bool CreateLoaderSemaphore(LoaderContext* context)
{
  if (gLoaderSemaphore.Create(SemaphoreName()))
    return true;
  int error = errno;
  Box(context,
      Format("Erro na criação do semáforo %s: %s", NamedSemaphore::SystemName(SemaphoreName()).c_str(),
             std::strerror(error)),
      MSG_OK_CENTRE);
  return false;
}

std::vector<std::string> LaunchArguments(const std::string& program)
{
  std::vector<std::string> args{program};
  const std::vector<std::string>& native = NativeArguments();
  if (!native.empty()) {
    args.insert(args.end(), native.begin() + 1, native.end());
  } else {
    for (int i = 1; i < CommandLineCount(); ++i)
      args.push_back(NativeFileName(CTovVar(CommandLineArgument(i))));
  }
  return args;
}

}  // namespace

// ---- version numbers and files ----------------------------------------------------------

int32_t VersionMajor(int32_t version) { return (version / 1000000) % 100; }
int32_t VersionMinor(int32_t version) { return (version / 10000) % 100; }
int32_t VersionBuild(int32_t version) { return version % 10000; }

CTovVar LoadingText(int32_t version)
{
  return Format("Carregando %s versão %d.%d:%d", kProductName, VersionMajor(version), VersionMinor(version),
                VersionBuild(version));
}

std::string ExecutableName(int32_t version)
{
  CTovVar name =
      Format("%s_%d_%d_%d.exe", kProductName, VersionMajor(version), VersionMinor(version), VersionBuild(version));
  return std::string(name.GetText(), size_t(name.Length()));
}

std::string LibraryName() { return std::string(kProductName) + ".dll"; }

std::string BytesOf(const CTovVar& value)
{
  if (value.IsText())
    return std::string(value.GetText(), size_t(value.Length()));
  if (value.GetType() == VAR_BINARY) {
    Blob blob = value.GetBlob();
    if (blob.length <= 0 || !blob.data)
      return std::string();
    std::string bytes(static_cast<const char*>(BlobLock(blob.data)), size_t(blob.length));
    BlobUnlock(blob.data);
    return bytes;
  }
  return std::string();
}

// ---- the loader ------------------------------------------------------------------------------

bool RunLoader(LoaderContext* context)
{
  {
    std::lock_guard<std::mutex> lock(gSettleMutex);
    gLoaderStarted = true;
  }
  SettleOnReturn settle;
  CTovVar folder("");
  for (int i = 0; i < CommandLineCount(); ++i) {
    const char* argument = CommandLineArgument(i);
    if (const char* host = OptionValueOf(argument, "/PROXY=")) {
      WriteSetting(SETTING_PROXY_HOST, CTovVar(host), true, 0);
      gProxyHost = CTovVar(host);
    } else if (const char* user = OptionValueOf(argument, "/USUARIO-PROXY=")) {
      WriteSetting(SETTING_PROXY_CREDENTIALS, CTovVar(user), true, 0);
      gProxyUser = CTovVar(user);
    } else if (const char* port = OptionValueOf(argument, "/PORTA=")) {
      WriteSetting(SETTING_PROXY_PORT, CTovVar(port), true, 0);
      gProxyPort = CTovVar(OptionNumber(port));
    } else if (const char* updateFolder = OptionValueOf(argument, "/ATUALIZAR=")) {
      folder = CTovVar(updateFolder);
    }
  }
  bool fromFolder = Trim(folder).Length() > 0;

  // The row the schema upkeep registered (exclusive mark included) goes;
  // CheckStations registers this workstation again.
  UnregisterStation();
  if (!CheckStations(true)) {
    Box(context, CTovVar("Existe uma estação com acesso exclusivo ao sistema"), MSG_OK_CENTRE);
    return false;
  }
  MarkStartupPhase("stations");

  CTovTable table;
  if (!table.Open("Sistema", false, false, nullptr, -2, gDatabase)) {
    Box(context, CTovVar(kNoVersionText), MSG_OK_CENTRE);
    return false;
  }
  bool threadStarted = false;
  if (table.Query(kNewestProgram)) {
    if (fromFolder)
      CheckForUpdate(0, context, folder);
    else
      threadStarted = StartUpdateThread(CTovVar(Column(table, "CAD_VER").ToInt()), context);
  } else if (fromFolder) {
    CheckForUpdate(0, context, folder);
  } else {
    table.Close();
    // Nothing stored and nowhere to fetch it from: say so instead of ending
    // as if all went well.
    if (!HasUpdateSource()) {
      Box(context,
          Format("Nenhuma versão do %s está armazenada no banco de dados e nenhum servidor de atualização "
                 "está configurado (Update/Server): nada foi iniciado.",
                 kProductName),
          MSG_OK_CENTRE);
      return false;
    }
    if (!CreateLoaderSemaphore(context))
      return false;
    // Nothing to start yet: the update thread stores the first version for
    // the next start and then ends this one.
    if (!StartUpdateThread(CTovVar(0), context))
      StartLoaderWaiter(context);
    return true;
  }

  MarkStartupPhase("update-check");
  // A version stored meanwhile (by the check above or by the thread) is
  // seen by a fresh transaction.
  table.Rollback();
  if (table.Query(kNewestProgram) && !IsYes(Column(table, "CAD_ATI"))) {
    HideStatus(context);
    bool activate = true;
    if (IsYes(ReadSetting(SETTING_ASK_BEFORE_ACTIVATING, false, 0))) {
      activate = ShowMessage(Format("Existe uma versão atualizada do %s. Deseja atualizar agora ?", kProductName),
                             MSG_YES_NO) == ANSWER_YES;
    }
    if (activate) {
      int64_t recno = Column(table, "RECNO").ToInt64();
      int32_t version = Column(table, "CAD_VER").ToInt();
      table.Execute(Format("DELETE FROM Sistema WHERE RECNO <> %" PRId64 " AND CAD_SIS = 'WIN32'", recno));
      table.Execute(Format("DELETE FROM Sistema WHERE CAD_VER <> %d AND CAD_SIS = 'WIN32DLL'", version));
      table.GoTo(recno, true);
      table.SetField("CAD_ATI", CTovVar("S"));
      table.Commit(true, true);
    }
    ShowStatus(context);
  }

  if (!table.Query(kActiveProgram)) {
    Box(context, CTovVar(kNoVersionText), MSG_OK_CENTRE);
    return false;
  }
  int32_t version = Column(table, "CAD_VER").ToInt();
  int32_t storedCrc = Column(table, "CAD_COD").ToInt();
  gActiveVersion = version;
  SetStatusText(context, LoadingText(version));

  std::string folderName = NativeFileName(GetTempDir());
  if (folderName.empty()) {
    Box(context, CTovVar("Erro na criação do processo"), MSG_OK_CENTRE);
    return false;
  }
  std::string program = folderName + ExecutableName(version);
  if (!ExtractedProgramMatches(program, storedCrc)) {
    RemoveProductFiles(folderName);
    std::string bytes = BytesOf(Column(table, "CAD_PRO"));
    // A row whose program is not the one its checksum names (damaged, or put
    // there by other means than the update check) is never started.
    if (bytes.empty() || Crc32(bytes.data(), bytes.size(), 0) != uint32_t(storedCrc)) {
      table.Delete();
      table.Commit(true, true);
      Box(context, CTovVar(kNoVersionText), MSG_OK_CENTRE);
      return false;
    }
    CTovVar error;
    // Half a program must never be started: without the whole file, no launch.
    if (!WriteFileAtomically(program, bytes, 0700, &error)) {
      Box(context, error, MSG_OK_CENTRE);
      return false;
    }
    if (table.Query(Format("SELECT * FROM Sistema WHERE CAD_SIS = 'WIN32DLL' AND CAD_VER = %d", version))) {
      std::string library = BytesOf(Column(table, "CAD_PRO"));
      CTovVar unpacked;
      if (!library.empty()) {
        CTovVar packedText = BytesToText(library.data(), int32_t(library.size()));
        unpacked = UnpackData(packedText, false);
        if (unpacked.Length() == 0) {
          // Once more with the reasons shown, the status window out of the way.
          HideStatus(context);
          UnpackData(packedText, true);
          ShowStatus(context);
        }
      }
      if (unpacked.Length() == 0) {
        table.Delete();
        table.Commit(true, true);
      } else if (!WriteFileAtomically(folderName + LibraryName(), BytesOf(unpacked), 0600, &error)) {
        Box(context, error, MSG_OK_CENTRE);
      }
    }
  }
  table.Close();
  MarkStartupPhase("extraction");

  // The semaphore exists before the program starts, so that the program can
  // always find it.
  if (!CreateLoaderSemaphore(context))
    return false;
  std::string startError;
  // The started program is told which database this program opened.
  const std::vector<std::string> environment = HandOverEnvironment(gDatabasePath);
  gLaunchedProcess = StartProcess(LaunchArguments(program), folderName, &environment, &startError);
  if (gLaunchedProcess.pid <= 0) {
    gLoaderSemaphore.Close();
    Box(context, CTovVar("Erro na criação do processo"), MSG_OK_CENTRE);
    return false;
  }
  MarkStartupPhase("spawn");
  gLaunched = true;
  if (!threadStarted)
    StartLoaderWaiter(context);
  return true;
}

void WaitForLaunchSettled()
{
  std::unique_lock<std::mutex> lock(gSettleMutex);
  gSettledCondition.wait(lock, [] { return gLaunchSettled || !gLoaderStarted; });
}

void WaitForLaunchedProgram()
{
  WaitForLaunchSettled();
  if (!gLoaderSemaphore.IsOpen())
    return;
  for (;;) {
    if (gLoaderSemaphore.Wait(100))
      return;
    if (gLaunchedProcess.pid <= 0)
      return;
    int code = 0;
    // A program that ended without releasing the semaphore lets the loader go too.
    if (WaitProcess(gLaunchedProcess, 0, &code)) {
      gLoaderSemaphore.Wait(0);
      return;
    }
  }
}

bool LaunchedProgramLetGo()
{
  // The count is looked at, not taken, and the program's end is looked at
  // without reaping it: the wait that ends this program takes both.
  return gLaunched && (gLoaderSemaphore.Count() > 0 || ProcessEnded(gLaunchedProcess));
}

void ReleaseLoaderSemaphore()
{
  if (gLoaderSemaphore.IsOpen())
    gLoaderSemaphore.Release();
}

void CloseLoaderSemaphore()
{
  gLoaderSemaphore.Close();
}

void LetGoOfLoaderSemaphore()
{
  ReleaseLoaderSemaphore();
  gLoaderSemaphore.RemoveName();
}

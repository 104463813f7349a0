#include "shell/update.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>

#include <wx/app.h>

#include "base/crc32.h"
#include "base/files.h"
#include "base/format.h"
#include "base/http.h"
#include "base/messages.h"
#include "base/pack.h"
#include "base/serialize.h"
#include "base/tempdir.h"
#include "base/text.h"
#include "database/hooks.h"
#include "database/settings.h"
#include "database/tovtable.h"
#include "screens/tovjan.h"
#include "screens/waits.h"
#include "shell/app.h"
#include "shell/loader.h"
#include "shell/loadercontext.h"
#include "shell/signature.h"

const char* const kUpdatePath = "/Atualizacoes-Software/";

namespace {

std::mutex gSettingsMutex;
CTovVar gUpdateServer("");
CTovVar gUpdatePublicKey("");

std::atomic<int32_t> gShortPauseMs{3000};
std::atomic<int32_t> gLongPauseMs{5000};

std::mutex gThreadsMutex;
std::condition_variable gThreadsDone;
int32_t gLiveThreads = 0;

const char* const kNewestProgram = "SELECT * FROM Sistema WHERE CAD_SIS = 'WIN32' ORDER BY CAD_VER DESC";

// A version answer is a list of two numbers: a few dozen bytes. Anything much
// larger is no answer, whoever sent it. Its signature is asked with the same
// room.
const size_t kMaxVersionAnswerBytes = 4096;
// The packed program: far above any program this loader starts, far below
// what would strain a workstation's memory while it is checked and unpacked.
const size_t kMaxPackageBytes = size_t(256) << 20;

bool IsYes(const CTovVar& value)
{
  CTovVar t = Trim(value.IsText() ? value : value.ConvertTo(VAR_TEXT));
  return t.Length() == 1 && t.GetText()[0] == 'S';
}

CTovVar UpdateFileName(const char* extension)
{
  return Format("%s%s%s", kUpdatePath, kProductName, extension);
}

// The check gives way once the started program has let this program go: the
// started program waits for this program's end before it opens the database,
// and its first window must not wait for the update server.
bool GivenWay() { return LaunchedProgramLetGo(); }

// A status text's pause, cut short when the check gives way: nobody reads
// the text any more.
void StatusPause(int32_t ms)
{
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (GivenWay())
      return;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0)
      return;
    WaitPumpingEvents(int32_t(std::min<int64_t>(left, 50)));
  }
}

HttpRequestArgs UpdateRequest(const CTovVar& server, const char* extension, LoaderContext* context, size_t maxBytes)
{
  HttpRequestArgs args;
  args.host = server;
  args.path = UpdateFileName(extension);
  args.progressContext = context;
  args.progressCallback = UpdateProgress;
  args.proxyHost = gProxyHost;
  args.proxyPort = gProxyPort;
  args.proxyUser = gProxyUser;
  args.contentType = CTovVar("application/x-www-form-urlencoded");
  args.maxBodyBytes = int32_t(std::min<size_t>(maxBytes, size_t(kMaxHttpBodyBytes)));
  args.cancelled = GivenWay;
  return args;
}

// Each file is asked with the largest size its use allows: the server's
// word on a length is never a reason to take more memory.
std::string Fetch(const CTovVar& server, const char* extension, LoaderContext* context, size_t maxBytes)
{
  return BytesOf(HttpRequest(UpdateRequest(server, extension, context, maxBytes)));
}

// A package download cut short (the started program let this program go, the
// connection broke, the deadline passed) is kept in the private temporary
// folder beside the version answer it belongs to, and continued by the next
// check that is given the same answer. The names do not begin with the
// product name: the loader clears those files when it writes a version.
std::string KeptPackagePath(const std::string& folder)
{
  return folder + "Atualizacao-" + kProductName + ".pz1.parcial";
}
std::string KeptAnswerPath(const std::string& folder)
{
  return folder + "Atualizacao-" + kProductName + ".ver.parcial";
}

void ForgetKeptDownload()
{
  std::string folder = NativeFileName(GetTempDir());
  if (folder.empty())
    return;
  unlink(KeptPackagePath(folder).c_str());
  unlink(KeptAnswerPath(folder).c_str());
}

bool ReadSmallFile(const std::string& path, std::string* out, size_t maxBytes)
{
  out->clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0)
    return false;
  char buffer[4096];
  bool ok = true;
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      ok = false;
    if (n <= 0)
      break;
    out->append(buffer, size_t(n));
    if (out->size() > maxBytes) {
      ok = false;
      break;
    }
  }
  close(fd);
  return ok;
}

// What a package download made of the bytes kept by an earlier check.
struct KeptUse {
  bool continued = false;  // the package returned begins with them
  bool useless = false;    // the server has no such part: they were dropped
  bool busy = false;       // another start of this user is downloading it
};

// The packed program of the version this answer names, whole, or empty when
// it did not come whole this time (what came is kept for the next check).
std::string DownloadPackage(const CTovVar& server, const std::string& answer, LoaderContext* context,
                            KeptUse* use)
{
  *use = KeptUse();
  std::string folder = NativeFileName(GetTempDir());
  if (folder.empty())
    return Fetch(server, ".pz1", context, kMaxPackageBytes);
  const std::string partPath = KeptPackagePath(folder);
  const std::string answerPath = KeptAnswerPath(folder);
  std::string keptAnswer;
  if (!ReadSmallFile(answerPath, &keptAnswer, kMaxVersionAnswerBytes) || keptAnswer != answer) {
    // Another version, or nothing kept: what there is belongs to no answer.
    unlink(partPath.c_str());
    CTovVar ignored;
    if (!WriteFileAtomically(answerPath, answer, 0600, &ignored))
      return Fetch(server, ".pz1", context, kMaxPackageBytes);
  }
  int fd = open(partPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    return Fetch(server, ".pz1", context, kMaxPackageBytes);
  struct stat st;
  // Another start of this user continuing the same download: this one
  // leaves it to that one.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    close(fd);
    return std::string();
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    use->busy = errno == EWOULDBLOCK;
    close(fd);
    return std::string();
  }
  if (fstat(fd, &st) != 0 || uint64_t(st.st_size) > kMaxPackageBytes) {
    close(fd);
    ForgetKeptDownload();
    return std::string();
  }
  const int64_t kept = int64_t(st.st_size);
  bool fromStart = false;
  auto sink = [fd, &fromStart](int64_t offset, const char* bytes, size_t count) {
    // A server that does not continue sends the whole package again.
    if (offset == 0 && ftruncate(fd, 0) != 0)
      return false;
    if (offset == 0)
      fromStart = true;
    while (count > 0) {
      ssize_t n = pwrite(fd, bytes, count, off_t(offset));
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        return false;
      bytes += n;
      count -= size_t(n);
      offset += n;
    }
    return true;
  };
  HttpDownloadState state;
  bool whole = HttpDownload(UpdateRequest(server, ".pz1", context, kMaxPackageBytes), kept, sink, &state);
  std::string packed;
  if (whole && fstat(fd, &st) == 0 && st.st_size == state.total) {
    packed.resize(size_t(st.st_size));
    size_t done = 0;
    while (done < packed.size()) {
      ssize_t n = pread(fd, &packed[done], packed.size() - done, off_t(done));
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        break;
      done += size_t(n);
    }
    if (done != packed.size())
      packed.clear();
  }
  if (state.keptUseless && ftruncate(fd, 0) != 0)
    unlink(partPath.c_str());
  close(fd);
  use->continued = kept > 0 && !fromStart && !packed.empty();
  use->useless = kept > 0 && state.keptUseless;
  return packed;
}

// A file of the update folder. A missing file is reported by the reader;
// the status window steps aside so that the box can be seen.
std::string ReadUpdateFile(LoaderContext* context, const CTovVar& folder, const char* extension,
                           size_t maxBytes = 0)
{
  CTovVar name = AppendPathSeparator(folder);
  name.AppendText(kProductName);
  name.AppendText(extension);
  struct stat st;
  if (maxBytes > 0 && stat(NativeFileName(name).c_str(), &st) == 0 && uint64_t(st.st_size) > maxBytes)
    return std::string();
  bool missing = access(NativeFileName(name).c_str(), F_OK) != 0;
  if (missing)
    HideStatus(context);
  CTovVar data;
  ReadFileToVar(&name, &data);
  if (missing)
    ShowStatus(context);
  return BytesOf(data);
}

std::string Unpack(LoaderContext* context, const std::string& packed)
{
  if (packed.empty() || packed.size() > size_t(INT32_MAX))
    return std::string();
  CTovVar text = BytesToText(packed.data(), int32_t(packed.size()));
  CTovVar unpacked = UnpackData(text, false);
  if (unpacked.Length() == 0) {
    // Once more with the reasons shown, the status window out of the way.
    HideStatus(context);
    UnpackData(text, true);
    ShowStatus(context);
  }
  return BytesOf(unpacked);
}

// Whether exactly this package is stored already: an update folder offers
// every version as new, and the same program must not be stored twice.
bool AlreadyStored(int64_t version, int32_t crc)
{
  CTovTable table;
  if (!table.Open("Sistema", false, false, nullptr, -2, gDatabase))
    return false;
  CTovVar params(ListDim{0, 1});
  params.Append(CTovVar(version));
  params.Append(CTovVar(crc));
  bool found = table.QueryWithParams(
      CTovVar("SELECT RECNO FROM Sistema WHERE CAD_SIS = 'WIN32' AND CAD_VER = ? AND CAD_COD = ?"), params);
  table.Close();
  return found;
}

bool StoreVersion(int64_t version, int32_t crc, const std::string& program)
{
  if (program.size() > size_t(INT32_MAX))
    return false;
  CTovTable table;
  if (!table.Open("Sistema", false, false, nullptr, -1, gDatabase) || !table.Append())
    return false;
  table.SetField("CAD_PRO", BytesToText(program.data(), int32_t(program.size())));
  table.SetField("CAD_VER", CTovVar(version));
  table.SetField("CAD_SIS", CTovVar("WIN32"));
  table.SetField("CAD_COD", CTovVar(crc));
  bool ok = table.Commit(true, true);
  table.Close();
  return ok;
}

void ShowFinalText(LoaderContext* context)
{
  // The label names the version really being started: on the update thread
  // that is known only once the loader has chosen it. Without the status
  // window (the start-up hook) there is no label and no loader to wait for.
  if (!context) {
    StatusPause(gLongPauseMs);
    return;
  }
  if (!wxIsMainThread())
    WaitForLaunchSettled();
  int32_t version = gActiveVersion;
  if (version != 0)
    SetStatusText(context, LoadingText(version));
  StatusPause(gLongPauseMs);
}

bool StartThread(LoaderContext* context, int32_t installed, bool check)
{
  auto* thread = new tsk1(context, installed, check);
  {
    std::lock_guard<std::mutex> lock(gThreadsMutex);
    ++gLiveThreads;
  }
  if (thread->Create() != wxTHREAD_NO_ERROR || thread->Run() != wxTHREAD_NO_ERROR) {
    // A detached thread that never ran is not deleted by the toolkit.
    delete thread;
    std::lock_guard<std::mutex> lock(gThreadsMutex);
    --gLiveThreads;
    gThreadsDone.notify_all();
    return false;
  }
  return true;
}

}  // namespace

// ---- settings ---------------------------------------------------------------------------

void LoadUpdateSettings()
{
  SetUpdateSettings(Trim(ConfigText(kConfigUpdateServer)), Trim(ConfigText(kConfigUpdatePublicKey)));
}

void SetUpdateSettings(const CTovVar& server, const CTovVar& publicKey)
{
  std::lock_guard<std::mutex> lock(gSettingsMutex);
  gUpdateServer = server.IsText() ? server : CTovVar("");
  gUpdatePublicKey = publicKey.IsText() ? publicKey : CTovVar("");
}

void SetUpdatePauses(int32_t shortMs, int32_t longMs)
{
  gShortPauseMs = shortMs;
  gLongPauseMs = longMs;
}

// ---- the thread --------------------------------------------------------------------------

tsk1::tsk1(LoaderContext* context, int32_t installed, bool check)
    : wxThread(wxTHREAD_DETACHED), context_(context), installed_(installed), check_(check)
{
}

wxThread::ExitCode tsk1::Entry()
{
  try {
    // With nothing stored this start was only for the first download: when
    // that failed, nothing was started and the program says so by its code.
    std::string failure;
    bool stored = check_ && CheckForUpdate(installed_, context_, CTovVar(""), &failure);
    if (check_ && !stored && installed_ == 0) {
      MarkStartFailed();
      // A server that was reached but lacked something: the user learns what,
      // since nothing starts.
      if (!failure.empty()) {
        HideStatus(context_);
        ShowMessage(CTovVar(("Nenhuma versão do " + std::string(kProductName) +
                             " está gravada no banco de dados e a primeira não pôde ser baixada.\n" + failure +
                             "\nO programa não foi iniciado.")
                                .c_str()),
                    MSG_OK_INFO);
        ShowStatus(context_);
      }
    }
    // The first version is only stored: the user learns why nothing starts.
    if (stored && installed_ == 0) {
      SetStatusText(context_, CTovVar("Nova versão baixada: será iniciada na próxima vez."));
      StatusPause(gLongPauseMs);
    }
    WaitForLaunchedProgram();
    CloseStatus(context_);
  } catch (const std::exception& e) {
    ReportUnhandledException(e.what());
  } catch (...) {
    ReportUnhandledException("");
  }
  std::lock_guard<std::mutex> lock(gThreadsMutex);
  --gLiveThreads;
  gThreadsDone.notify_all();
  return 0;
}

bool StartUpdateThread(const CTovVar& installed, LoaderContext* context)
{
  int32_t version = installed.ToInt();
  if (IsYes(ReadSetting(SETTING_NO_UPDATE_CHECK, false, 0)) && version != 0)
    return false;
  return StartThread(context, version, true);
}

bool StartLoaderWaiter(LoaderContext* context)
{
  return StartThread(context, 0, false);
}

void WaitForLoaderThreads()
{
  std::unique_lock<std::mutex> lock(gThreadsMutex);
  if (!wxIsMainThread() || !wxTheApp) {
    gThreadsDone.wait(lock, [] { return gLiveThreads <= 0; });
    return;
  }
  // A thread may be waiting for the main thread to show its box or
  // question: the main thread keeps handling events while it waits.
  while (!gThreadsDone.wait_for(lock, std::chrono::milliseconds(20), [] { return gLiveThreads <= 0; })) {
    lock.unlock();
    wxTheApp->ProcessPendingEvents();
    YieldIfMainThread();
    lock.lock();
  }
}

bool HasUpdateSource()
{
  std::lock_guard<std::mutex> lock(gSettingsMutex);
  return gUpdateServer.Length() > 0;
}

// ---- the check -----------------------------------------------------------------------------

namespace {

// The check itself; downloading tells, should it end by an exception, which
// step it had reached.
bool RunUpdateCheck(int32_t installed, LoaderContext* context, const CTovVar& folderText, bool& downloading,
                    std::string& failure)
{
  CTovVar folder = Trim(folderText.IsText() ? folderText : CTovVar(""));
  bool fromFolder = folder.Length() > 0;
  CTovVar server;
  CTovVar publicKey;
  {
    std::lock_guard<std::mutex> lock(gSettingsMutex);
    server = gUpdateServer;
    publicKey = gUpdatePublicKey;
  }
  // Without an update server in the configuration nothing is asked of the network.
  if (!fromFolder && server.Length() == 0)
    return false;

  SetStatusText(context, CTovVar("Verificando se há uma nova versão disponível..."));
  std::string answerBytes;
  if (fromFolder) {
    SetStatusTitle(context, CTovVar("Carregando uma nova versão"));
    answerBytes = ReadUpdateFile(context, folder, ".ver", kMaxVersionAnswerBytes);
  } else {
    answerBytes = Fetch(server, ".ver", context, kMaxVersionAnswerBytes);
    // Outside bytes are read as values only once the maker's signature
    // vouches for them. Without an answer there is nothing to vouch for: a
    // server that failed once is not waited for a second time.
    if (answerBytes.empty() || answerBytes.size() > kMaxVersionAnswerBytes) {
      answerBytes.clear();
    } else {
      const std::string signature = Fetch(server, ".vsg", context, kMaxVersionAnswerBytes);
      if (!VerifyVersionSignature(answerBytes, signature, BytesOf(publicKey))) {
        // The server answered: what is missing is the signature or the key
        // that checks it, and that is what the label says.
        const char* label;
        if (publicKey.Length() == 0) {
          label = "Chave das atualizações não configurada...";
          failure = "A chave pública das atualizações (Update/PublicKey) não está configurada, e sem ela nenhuma "
                    "versão baixada é aceita.";
        } else if (signature.empty()) {
          label = "Assinatura da versão não encontrada no servidor...";
          failure = std::string("O servidor de atualização respondeu, mas não entregou a assinatura da versão (") +
                    UpdateFileName(".vsg").GetText() + "): sem ela a versão não é aceita.";
        } else {
          label = "Assinatura da versão inválida...";
          failure = std::string("A assinatura da versão (") + UpdateFileName(".vsg").GetText() +
                    ") não confere com a chave pública das atualizações (Update/PublicKey).";
        }
        SetStatusText(context, CTovVar(label));
        StatusPause(gShortPauseMs);
        return false;
      }
    }
  }
  if (answerBytes.size() > kMaxVersionAnswerBytes)
    answerBytes.clear();

  // A list of the newest version number and the program's CRC-32. Anything
  // else (of another kind, out of range) is no answer: outside bytes must
  // never reach a comparison of values of different kinds.
  CTovVar answer;
  int32_t position = 0;
  if (answerBytes.size() <= size_t(INT32_MAX))
    ReadVarFromBuffer(answerBytes.data(), int32_t(answerBytes.size()), answer, &position);
  bool valid = answer.IsList() && answer.Count() >= 2;
  int64_t newest = 0;
  int32_t crc = 0;
  if (valid) {
    const CTovVar& number = answer.Item(answer.Base());
    const CTovVar& checksum = answer.Item(answer.Base() + 1);
    valid = number.IsNumeric() && checksum.GetType() == VAR_INT32;
    if (valid) {
      double value = number.ToDouble();
      valid = value >= 1 && value <= double(INT32_MAX);
      newest = valid ? number.ToInt64() : 0;
      crc = checksum.ToInt();
    }
  }
  if (!valid) {
    SetStatusText(context, CTovVar("Servidor não encontrado..."));
    StatusPause(gShortPauseMs);
    return false;
  }
  if (newest <= int64_t(installed) || AlreadyStored(newest, crc)) {
    SetStatusText(context, CTovVar("Versão atualizada..."));
    StatusPause(gShortPauseMs);
    ShowFinalText(context);
    return false;
  }

  downloading = true;
  std::string packed;
  std::string program;
  std::string signature;
  if (fromFolder) {
    packed = ReadUpdateFile(context, folder, ".pz1");
    program = packed.empty() ? ReadUpdateFile(context, folder, ".p1") : Unpack(context, packed);
  } else {
    SetStatusTitle(context, CTovVar("Fazendo download de uma nova versão (p1)"));
    SetStatusDownloadLook(context, true);
    // Bytes kept by an earlier check that do not make the package this
    // answer names (damaged, from a file the server replaced since, or past
    // its end) are the kept bytes' fault, not the maker's: once dropped, the
    // package is fetched again from its first byte, in this same check.
    for (int attempt = 0; attempt < 2; ++attempt) {
      KeptUse kept;
      packed = DownloadPackage(server, answerBytes, context, &kept);
      signature.clear();
      program.clear();
      failure.clear();
      // Cut short because the started program let this program go: what came
      // is kept for the next start, and nothing is told.
      if (packed.empty() && GivenWay())
        return false;
      // What every workstation will run must come from the maker: a download
      // is unpacked only with the maker's signature; the operator's folder is
      // trusted.
      if (!packed.empty())
        signature = Fetch(server, ".sig", context, kSignatureBytes);
      if (!packed.empty() && signature.empty() && GivenWay())
        return false;
      const bool signedByMaker =
          !packed.empty() && VerifyPackageSignature(answerBytes, packed, signature, BytesOf(publicKey));
      if (signedByMaker)
        program = Unpack(context, packed);
      else if (packed.empty() && kept.busy)
        failure = "A nova versão está sendo baixada por outra inicialização deste usuário neste computador: ela "
                  "será usada quando estiver gravada.";
      else if (packed.empty())
        failure = std::string("O servidor de atualização não entregou o programa (") +
                  UpdateFileName(".pz1").GetText() + ").";
      else if (signature.empty())
        failure = std::string("O servidor de atualização não entregou a assinatura do programa (") +
                  UpdateFileName(".sig").GetText() + "): sem ela o programa não é aceito.";
      else
        failure = std::string("A assinatura do programa (") + UpdateFileName(".sig").GetText() +
                  ") não confere com a versão e a chave pública das atualizações (Update/PublicKey).";
      const bool keptAtFault = kept.useless || (kept.continued && !signature.empty() && !signedByMaker);
      if (!keptAtFault || GivenWay())
        break;
      ForgetKeptDownload();
    }
  }

  const bool checked = !program.empty() && int32_t(Crc32(program.data(), program.size(), 0)) == crc;
  const bool good = checked && StoreVersion(newest, crc, program);
  // A whole package that was checked is done with once stored; one that
  // failed its checks is fetched anew, not continued. Without its signature,
  // or checked but not stored, it stays for the next check.
  if (!fromFolder && !packed.empty() && !signature.empty() && (good || !checked))
    ForgetKeptDownload();
  if (good) {
    if (!fromFolder)
      SetStatusDownloadLook(context, false);
    return true;
  }
  SetStatusText(context, CTovVar("Erro baixando nova versão..."));
  StatusPause(gShortPauseMs);
  if (!fromFolder)
    SetStatusDownloadLook(context, false);
  ShowFinalText(context);
  return false;
}

}  // namespace

bool CheckForUpdate(int32_t installed, LoaderContext* context, const CTovVar& folder, std::string* failure)
{
  // Whatever goes wrong while checking (memory for a download included) is a
  // failed check: the program already started goes on, and so does the wait
  // that ends the start-up program.
  bool downloading = false;
  std::string why;
  if (!failure)
    failure = &why;
  failure->clear();
  try {
    return RunUpdateCheck(installed, context, folder, downloading, *failure);
  } catch (const std::exception&) {
  }
  SetStatusText(context, CTovVar(downloading ? "Erro baixando nova versão..." : "Servidor não encontrado..."));
  StatusPause(gShortPauseMs);
  SetStatusDownloadLook(context, false);
  if (downloading)
    ShowFinalText(context);
  return false;
}

// ---- progress ------------------------------------------------------------------------------

CTovVar UpdateProgressText(int64_t total, int64_t received)
{
  if (total == -1) {
    if (received == 0)
      return CTovVar("Conectando ao servidor...");
    if (received == 1)
      return CTovVar("Enviando solicitação...");
    return CTovVar("");
  }
  int64_t percent = total > 0 ? int64_t(static_cast<__int128>(received) * 100 / total) : 0;
  return Format("Baixando atualização %" PRId64 "/%" PRId64 ", %" PRId64 " %%", received, total, percent);
}

void UpdateProgress(void* context, int64_t total, int64_t received)
{
  if (!context)
    return;
  SetStatusText(static_cast<LoaderContext*>(context), UpdateProgressText(total, received));
}

// ---- the start-up hook ----------------------------------------------------------------------

int32_t UpdateOnStartHook(CTovHook*)
{
  if (IsYes(ReadSetting(SETTING_NO_UPDATE_CHECK, false, 0)))
    return 1;
  int32_t installed = 0;
  {
    CTovTable table;
    if (!table.Open("Sistema", false, false, nullptr, -2, gDatabase) || !table.Query(CTovVar(kNewestProgram)))
      return 1;
    installed = CTovVar(table.GetField("CAD_VER")).ToInt();
    table.Close();
  }
  bool asked = false;
  for (int i = CommandLineCount() - 1; i >= 0 && !asked; --i)
    asked = std::strcmp(CommandLineArgument(i), "/ATUALIZA") == 0;
  if (!asked)
    return 1;
  bool dialled = false;
  if (!IsOnline())
    dialled = AutoDial();
  CheckForUpdate(installed, nullptr, CTovVar(""));
  if (dialled)
    AutoDialHangup();
  return 0;
}

// The error report: the question, the dump, the form posted to the maker's
// web server, and the crash files that carry a crash's report to the next
// start.
#include "base/errorreport.h"

#include <dirent.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/files.h"
#include "base/format.h"
#include "base/http.h"
#include "base/messages.h"
#include "base/tempdir.h"
#include "base/text.h"

namespace {

// The boundary opens each of the two parts that ErrorReportBody builds, and with "--" appended it
// closes the whole text.
const char* const kBoundary = "--------------010802070105050905030207";
const char* const kReportPath = "/minidump/contactscript.php";
// PostReport counts a report as stored only when the reply contains this text somewhere in it. Any
// other reply counts as a failed send.
const char* const kSuccessText = "Envio concluido com sucesso";
// Ask appends this question to the report text before showing it with Yes and No buttons.
const char* const kQuestion = "Deseja enviar o relatório do erro para TOV Software ?\n";

// gSettingsMutex guards gSettings. GetErrorReportSettings returns a copy taken under the lock, so
// a reader never sees a half-assigned value.
std::mutex gSettingsMutex;
ErrorReportSettings gSettings;

// gCrashMutex guards gCrashPath and gCrashFd together. ArmCrashReport sets both, DisarmCrashReport
// clears both, and CrashDumpOfThisRun reads the path.
std::mutex gCrashMutex;
std::string gCrashPath;  // native name of this run's crash file
// The value is -1 while no crash file is armed. ArmCrashReport returns early when a file is
// already open, so a second call keeps the first file.
int gCrashFd = -1;

int32_t Show(const CTovVar& text, int32_t style)
{
  return ShowMessage(text, style);
}

std::string Str(const CTovVar& v) { return std::string(v.TextView()); }

// Reads in 64 KiB chunks until end of file, retrying reads interrupted by a signal. It gives false
// on a failed open, on a read error, or past INT32_MAX bytes, the size BytesToText takes as
// int32_t; bytes read before the failure stay in out.
bool ReadWholeFile(const std::string& name, std::string* out)
{
  out->clear();
  int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  char buffer[65536];
  bool ok = true;
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0)
      break;
    out->append(buffer, size_t(n));
    if (out->size() > size_t(INT32_MAX)) {
      ok = false;
      break;
    }
  }
  close(fd);
  return ok;
}

std::string TempFolder()
{
  return NativeFileName(GetTempDir());
}

// A new, empty file "TOV<hex>.tmp" of this user in the temporary folder.
int NewDumpFile(std::string* name)
{
  std::string folder = TempFolder();
  if (folder.empty())
    return -1;
  std::random_device seed;
  std::mt19937 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    char leaf[32];
    // The name carries 20 random bits in hex, for example "TOV3A7F1.tmp". With O_EXCL an existing
    // name fails with EEXIST, and only then is another name tried, up to 100 times.
    std::snprintf(leaf, sizeof leaf, "TOV%X.tmp", unsigned(random() & 0xFFFFF));
    *name = folder + leaf;
    int fd = open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Any other open error ends the search at once and returns -1.
    if (fd >= 0 || errno != EEXIST)
      return fd;
  }
  return -1;
}

// The dump of this moment: the process, the calling thread and its backtrace.
bool WriteDumpNow(int fd)
{
  char head[128];
  // The thread number comes from the gettid system call: the kernel's id of the calling thread,
  // not a pthread handle.
  int n = std::snprintf(head, sizeof head, "Processo: %d Thread: %ld\n", int(getpid()), long(syscall(SYS_gettid)));
  if (n <= 0 || !WriteAll(fd, head, size_t(n)))
    return false;
  void* frames[128];
  int depth = backtrace(frames, 128);
  // backtrace_symbols_fd writes one line per frame straight to the descriptor without allocating
  // memory. The dump counts as written once the header is.
  backtrace_symbols_fd(frames, depth, fd);
  return true;
}

// What the crash path of this process wrote, if anything.
std::string CrashDumpOfThisRun()
{
  std::lock_guard<std::mutex> lock(gCrashMutex);
  std::string dump;
  // The result is empty when no crash file was armed. The file holds bytes only if the crash path
  // wrote to it during this run.
  if (!gCrashPath.empty())
    ReadWholeFile(gCrashPath, &dump);
  return dump;
}

// Percent-encodes every byte but the unreserved ones, so the form value
// arrives exactly as it was whatever it holds ("+", "&", "=", "%").
std::string PercentEncode(const std::string& in)
{
  // Each byte outside the unreserved set becomes "%" and two uppercase hex digits, so "a+b c"
  // becomes "a%2Bb%20c".
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(in.size() * 3);
  for (unsigned char c : in) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Posts the report; true when the server says it stored it.
bool PostReport(const CTovVar& text, const CTovVar& dump)
{
  // The request works on one copy of the settings, so a concurrent SetErrorReportSettings cannot
  // change the server or proxy halfway through.
  ErrorReportSettings settings = GetErrorReportSettings();
  if (Str(settings.server).empty())
    return false;
  HttpRequestArgs args;
  args.host = settings.server;
  args.path = kReportPath;
  args.proxyHost = settings.proxyHost;
  args.proxyPort = settings.proxyPort;
  args.proxyUser = "";
  args.postData = ErrorReportBody(text, dump);
  args.contentType = "application/x-www-form-urlencoded";
  args.maxBodyBytes = kMaxReportReplyBytes;
  CTovVar reply = HttpRequest(args);
  return Str(reply).find(kSuccessText) != std::string::npos;
}

void PostAndTell(const CTovVar& text, const CTovVar& dump)
{
  if (!PostReport(text, dump))
    Show(CTovVar("Erro no envio do relatório"), MSG_OK_CENTRE);
}

bool HasServer()
{
  return !Str(GetErrorReportSettings().server).empty();
}

// Appends the question and asks; true on Yes. Without a server there is
// nothing to ask: the report is only shown.
bool Ask(CTovVar* text)
{
  // Without a server no question is asked. The false return keeps callers from posting.
  if (!HasServer()) {
    Show(*text, MSG_OK_CENTRE);
    return false;
  }
  text->AppendText(kQuestion);
  return Show(*text, MSG_YES_NO) == ANSWER_YES;
}

std::string CrashFilePrefix() { return "TOVcrash_"; }

}  // namespace

void SetErrorReportSettings(const ErrorReportSettings& settings)
{
  std::lock_guard<std::mutex> lock(gSettingsMutex);
  gSettings = settings;
}

ErrorReportSettings GetErrorReportSettings()
{
  std::lock_guard<std::mutex> lock(gSettingsMutex);
  return gSettings;
}

void InstallErrorReport()
{
  // The hook copies the report so that the question and extra text can be appended without
  // touching the caller's value. The extra text lives in a std::string for the whole call, so its
  // c_str stays valid.
  SetErrorReportHook([](const CTovVar& report, const CTovVar& extra, bool dumpNow) {
    CTovVar text = report;
    std::string extraText = Str(extra);
    AskSendErrorReport(&text, dumpNow, extraText.c_str());
  });
}

void AskSendErrorReport(CTovVar* text, bool dumpNow, const char* extra)
{
  if (!text)
    return;
  // A report of another kind is replaced by empty text, so AppendText has text to work on.
  if (!text->IsText())
    *text = CTovVar("");
  if (!Ask(text))
    return;
  // The extra text is appended only after the user agreed, so it is sent but never shown in the
  // question.
  text->AppendText(extra ? extra : "");
  SendErrorReport(text, dumpNow);
}

void SendErrorReport(CTovVar* text, bool dumpNow)
{
  std::string dumpName;
  int fd = NewDumpFile(&dumpName);
  bool written = false;
  if (fd >= 0) {
    // With dumpNow false, this run's crash file is used when it has content. Otherwise, and always
    // with dumpNow true, the current thread's backtrace is written.
    std::string crash = dumpNow ? std::string() : CrashDumpOfThisRun();
    written = crash.empty() ? WriteDumpNow(fd) : WriteAll(fd, crash.data(), crash.size());
    // A failed close counts as a failed write, and the dump file is then removed.
    if (close(fd) != 0)
      written = false;
  }
  if (!written) {
    if (fd >= 0)
      unlink(dumpName.c_str());
    Show(CTovVar("Erro na geração do relatório"), MSG_OK_CENTRE);
    return;
  }
  std::string dump;
  // The dump is read back from the file just written and sent as text. The file is removed whether
  // or not the post succeeded.
  ReadWholeFile(dumpName, &dump);
  PostAndTell(text ? *text : CTovVar(""), BytesToText(dump.data(), int32_t(dump.size())));
  unlink(dumpName.c_str());
}

CTovVar ErrorReportBody(const CTovVar& text, const CTovVar& dump)
{
  std::string b = kBoundary;
  // The message text and the dump become two MIME parts. The dump is the base64 attachment named
  // minidump.dmp.
  std::string mime = b +
                     "\nContent-Type: text/plain; charset=ISO-8859-1\n"
                     "Content-Transfer-Encoding: quoted-printable\n\n";
  mime += Str(text);
  mime += "\n" + b +
          "\nContent-Type: application/octet-stream;\n name=minidump.dmp\n"
          "Content-Transfer-Encoding: base64\nContent-Disposition: attachment;\n filename=minidump.dmp\n\n";
  // A dump that is not text is sent as an empty attachment.
  mime += Str(Base64Encode(dump.IsText() ? dump : CTovVar(""), true));
  mime += "\n" + b + "--";
  std::string crlf;
  crlf.reserve(mime.size() + mime.size() / 32);
  // Each "\n" becomes "\r\n", so "a\nb" turns into "a\r\nb". The reserve assumes about one line
  // break per 32 bytes.
  for (char c : mime) {
    if (c == '\n')
      crlf += '\r';
    crlf += c;
  }
  // The whole MIME text is the single form field "msg". The result is empty when it would exceed
  // INT32_MAX bytes.
  std::string body = "msg=" + PercentEncode(crlf);
  if (body.size() > size_t(INT32_MAX))
    return CTovVar("");
  return BytesToText(body.data(), int32_t(body.size()));
}

bool ArmCrashReport()
{
  std::lock_guard<std::mutex> lock(gCrashMutex);
  if (gCrashFd >= 0)
    return true;
  std::string folder = TempFolder();
  if (folder.empty())
    return false;
  // The name carries the process id and the start time in seconds, as in
  // "TOVcrash_4321_<seconds>.dmp". OfferPendingCrashReports reads the process id back from it.
  std::string name = folder + CrashFilePrefix() + std::to_string(int(getpid())) + "_" +
                     std::to_string(long(std::time(nullptr))) + ".dmp";
  // O_TRUNC empties a leftover file with the same process id and second. O_NOFOLLOW refuses a
  // symbolic link at that name.
  int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0)
    return false;
  gCrashPath = name;
  gCrashFd = fd;
  // The descriptor is handed to the crash path, which writes its dump there.
  SetCrashDumpDescriptor(fd);
  return true;
}

void DisarmCrashReport()
{
  std::lock_guard<std::mutex> lock(gCrashMutex);
  if (gCrashFd < 0)
    return;
  // The descriptor is withdrawn from the crash path before it is closed, so no dump goes to a
  // closed or reused descriptor.
  SetCrashDumpDescriptor(-1);
  close(gCrashFd);
  // Removing the file at disarm means a run leaves its file for the next start only if it never
  // disarmed.
  unlink(gCrashPath.c_str());
  gCrashFd = -1;
  gCrashPath.clear();
}

void OfferPendingCrashReports()
{
  std::string folder = TempFolder();
  if (folder.empty())
    return;
  DIR* dir = opendir(folder.c_str());
  if (!dir)
    return;
  std::vector<std::string> names;
  const std::string prefix = CrashFilePrefix();
  while (struct dirent* e = readdir(dir)) {
    std::string leaf = e->d_name;
    // Only names of the form "TOVcrash_…dmp" qualify. atoi reads the process id after the prefix
    // and stops at the "_".
    if (leaf.compare(0, prefix.size(), prefix) != 0 || leaf.size() < prefix.size() + 4 ||
        leaf.compare(leaf.size() - 4, 4, ".dmp") != 0)
      continue;
    int pid = std::atoi(leaf.c_str() + prefix.size());
    if (pid <= 0 || pid == int(getpid()))
      continue;
    // The file of a run still going is that run's own.
    if (kill(pid_t(pid), 0) == 0 || errno == EPERM)
      continue;
    names.push_back(leaf);
  }
  closedir(dir);
  // Sorting gives a stable order. Files of one process id follow each other by their start time.
  std::sort(names.begin(), names.end());

  for (const std::string& leaf : names) {
    std::string path = folder + leaf;
    struct stat st;
    std::string dump;
    // Anything that is not a readable, non-empty regular file is removed without asking. lstat
    // does not follow links, so a symbolic link is removed, not read.
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !ReadWholeFile(path, &dump) || dump.empty()) {
      unlink(path.c_str());
      continue;
    }
    // The crash path wrote the report line first, ended by an empty line.
    size_t end = dump.find("\n\n");
    // Without an empty line, at most the first 2047 bytes serve as the report line.
    std::string line = end == std::string::npos ? dump.substr(0, std::min<size_t>(dump.size(), 2047))
                                                 : dump.substr(0, end + 2);
    std::tm local{};
    time_t when = st.st_mtime;
    localtime_r(&when, &local);
    // The file's last modification time, in local time as day/month/year, dates the report.
    CTovVar text = Format("Data: %02d/%02d/%04d Hora: %02d:%02d:%02d\n", local.tm_mday, local.tm_mon + 1,
                          local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
    text.AppendText(line.data(), int32_t(line.size()));
    text.AppendText("\n\n");
    // Removed before asking: a second start meanwhile must not offer it again.
    unlink(path.c_str());
    // The whole file, report line included, is sent as the dump.
    if (Ask(&text))
      PostAndTell(text, BytesToText(dump.data(), int32_t(dump.size())));
  }
}

void MakeTempFileName(char* buffer, size_t size, const char* extension)
{
  if (!buffer || size == 0)
    return;
  buffer[0] = 0;
  // The steady clock's milliseconds, cut to 32 bits, and 15 random bits form the name. Ticks
  // 0x1A2B and random 0x3C give "TOVTmp_1A2B3C", then the extension.
  uint32_t ticks = uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count());
  std::random_device seed;
  CTovVar name = GetTempDir();
  if (!name.IsText() || name.Length() <= 0)
    return;
  name.AppendText(Format("TOVTmp_%X%X", ticks, unsigned(seed() & 0x7FFF)).GetText());
  name.AppendText(extension ? extension : "");
  // A name that does not fit with its terminating zero leaves the empty string written at the
  // start.
  if (size_t(name.Length()) + 1 > size)
    return;
  std::memcpy(buffer, name.GetText(), size_t(name.Length()) + 1);
}

CTovVar ReadFileToText(const CTovVar& fileName)
{
  std::string name = NativeFileName(fileName);
  std::string bytes;
  // An empty name or an unreadable file gives empty text, the same as an empty file.
  if (name.empty() || !ReadWholeFile(name, &bytes))
    return CTovVar("");
  return BytesToText(bytes.data(), int32_t(bytes.size()));
}

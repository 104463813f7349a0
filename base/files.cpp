// Whole files, folder paths, child processes and whole socket writes.
#include "base/files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <wx/protocol/protocol.h>
#include <wx/string.h>

#include "base/format.h"
#include "base/memory.h"
#include "base/messages.h"
#include "base/text.h"
#include "platform/process.h"
#include "platform/textconv.h"

namespace {

void ShowError(const CTovVar& text)
{
  ShowMessage(text);
}

const char* TextOrEmpty(const CTovVar* v)
{
  return (v && v->IsText()) ? v->GetText() : "";
}

// The bytes of a text or binary value; nothing for any other value.
std::string BytesOf(const CTovVar* v)
{
  if (!v)
    return std::string();
  if (v->IsText())
    return std::string(v->TextView());
  if (v->GetType() == VAR_BINARY) {
    Blob b = v->GetBlob();
    if (b.length <= 0 || !b.data)
      return std::string();
    std::string out(static_cast<const char*>(BlobLock(b.data)), size_t(b.length));
    BlobUnlock(b.data);
    return out;
  }
  return std::string();
}

std::string NativeText(const std::string& cp1252)
{
  if (cp1252.empty())
    return std::string();
  wxString wide = ToWx(cp1252);
  wxCharBuffer native = wide.mb_str(*wxConvFileName);
  if (native.data() && native.length() > 0)
    return std::string(native.data(), native.length());
  // The file-name conversion of a process without the GUI follows the C
  // locale, which holds no accented letter: UTF-8, as the GUI uses then.
  wxScopedCharBuffer utf8 = wide.utf8_str();
  return utf8.data() ? std::string(utf8.data(), utf8.length()) : std::string();
}

}  // namespace

bool WriteAll(int fd, const char* data, size_t size)
{
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      if (n == 0)
        errno = EIO;
      return false;
    }
    data += n;
    size -= size_t(n);
  }
  return true;
}

std::string NativeFileName(const CTovVar& path)
{
  std::string_view bytes = path.TextView();
  if (bytes.empty())
    return std::string();
  return NativeText(std::string(bytes));
}

void ReadFileToVar(const CTovVar* path, CTovVar* out)
{
  if (!out)
    return;
  *out = CTovVar(MakeBlob(0, nullptr));
  std::string name = path ? NativeFileName(*path) : std::string();
  int fd = name.empty() ? -1 : open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    ShowError(CTovVar("Erro na abertura do arquivo"));
    return;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 || st.st_size > INT32_MAX) {
    close(fd);
    return;
  }
  size_t size = size_t(st.st_size);
  char* block = static_cast<char*>(BlobAlloc(size));
  size_t got = 0;
  bool failed = false;
  while (got < size) {
    ssize_t n = read(fd, block + got, size - got);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      failed = true;
      break;
    }
    if (n == 0)
      break;  // the file shrank meanwhile: what is there now
    got += size_t(n);
  }
  close(fd);
  if (failed || got == 0) {
    BlobFree(block);
    return;
  }
  *out = CTovVar(MakeBlob(int32_t(got), block));
}

bool WriteVarToFile(const CTovVar* path, const CTovVar* value)
{
  std::string name = path ? NativeFileName(*path) : std::string();
  int fd = name.empty() ? -1 : open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    ShowError(Format("Erro na abertura do arquivo: %s", TextOrEmpty(path)));
    return false;
  }
  std::string bytes = BytesOf(value);
  bool ok = WriteAll(fd, bytes.data(), bytes.size());
  // A full disk may only show when the file is closed.
  if (close(fd) != 0)
    ok = false;
  if (!ok) {
    ShowError(Format("Erro na gravação do arquivo: %s", TextOrEmpty(path)));
    return false;
  }
  return true;
}

CTovVar AppendPathSeparator(const CTovVar& path)
{
  CTovVar trimmed = Trim(path);
  if (!trimmed.IsText() || trimmed.Length() <= 0)
    return trimmed;
  if (trimmed.GetText()[trimmed.Length() - 1] != '/')
    trimmed.AppendChar('/');
  return trimmed;
}

CTovVar RunProcess(const CTovVar& commandLine, const CTovVar* input, CTovVar* error,
                   int32_t timeoutSeconds, const char* workDir, const CTovVar* environment)
{
  CTovVar ignored;
  if (!error)
    error = &ignored;
  *error = CTovVar("");

  std::vector<std::string> args;
  for (const std::string& word : SplitCommandLine(commandLine.IsText() ? commandLine.GetText() : ""))
    args.push_back(NativeText(word));

  std::vector<std::string> env;
  bool ownEnvironment = environment && environment->IsList() && environment->Count() > 0;
  if (ownEnvironment) {
    int32_t base = environment->Base();
    for (int32_t i = base; i < base + environment->Count(); ++i) {
      const CTovVar& pair = environment->Item(i);
      if (!pair.IsList() || pair.Count() < 2)
        continue;
      CTovVar name = pair.Item(pair.Base()).ConvertTo(VAR_TEXT);
      CTovVar value = pair.Item(pair.Base() + 1).ConvertTo(VAR_TEXT);
      env.push_back(NativeText(name.GetText()) + "=" + NativeText(value.GetText()));
    }
  }

  std::string output;
  std::string reason;
  int64_t timeoutMs = int64_t(timeoutSeconds) * 1000;
  if (timeoutMs > INT32_MAX)
    timeoutMs = INT32_MAX;
  PipedStatus status = RunPiped(args, BytesOf(input), &output, int32_t(timeoutMs),
                                workDir ? NativeText(workDir) : std::string(),
                                ownEnvironment ? &env : nullptr, nullptr, &reason);
  switch (status) {
    case PipedStatus::OK:
      return BytesToText(output.data(), int32_t(std::min<size_t>(output.size(), INT32_MAX)));
    case PipedStatus::PIPE_FAILED: *error = CTovVar("Erro na criação do pipe de saida"); break;
    case PipedStatus::START_FAILED: *error = CTovVar("Erro na criação do processo"); break;
    case PipedStatus::INPUT_FAILED: *error = CTovVar("Erro enviando dados para o processo"); break;
    case PipedStatus::TIMED_OUT: *error = CTovVar("Erro na tentativa de aguardar o processo"); break;
  }
  return CTovVar("");
}

bool ProtocolWriteBytes(wxProtocol* protocol, const void* bytes, size_t count)
{
  if (!protocol)
    return false;
  if (count == 0)
    return true;
  if (!protocol->IsOk())
    return false;  // closed: the toolkit would assert on it
  const char* p = static_cast<const char*>(bytes);
  while (count > 0) {
    uint32_t piece = uint32_t(std::min<size_t>(count, 1u << 20));
    protocol->Write(p, piece);
    if (protocol->Error())
      return false;
    uint32_t done = protocol->LastCount();
    if (done == 0)
      return false;  // nothing moved and no error reported: do not spin
    p += done;
    count -= done;
  }
  return true;
}

bool ProtocolWriteAll(wxProtocol* protocol, const char* text)
{
  return ProtocolWriteBytes(protocol, text, text ? std::strlen(text) : 0);
}

// ---- FileBeside ------------------------------------------------------------------------

bool FileBeside::Open(const std::string& target)
{
  Abandon();
  // A link is followed: the file it names is the one replaced.
  target_ = target;
  if (char* real = realpath(target.c_str(), nullptr)) {
    target_ = real;
    std::free(real);
  }
  struct stat old;
  const bool exists = stat(target_.c_str(), &old) == 0;
  if (exists && !S_ISREG(old.st_mode)) {
    fd_ = open(target_.c_str(), O_WRONLY | O_CLOEXEC);
    return fd_ >= 0;
  }
  mode_t mode;
  if (exists) {
    mode = old.st_mode & 07777;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  const size_t slash = target_.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : target_.substr(0, slash);
  const std::string leaf = slash == std::string::npos ? target_ : target_.substr(slash + 1);
  // A dot in front keeps the half-written file out of the user's listings.
  temporary_ = folder + "/." + leaf + ".XXXXXX";
  fd_ = mkostemp(&temporary_[0], O_CLOEXEC);
  if (fd_ < 0) {
    temporary_.clear();
    return false;
  }
  if (fchmod(fd_, mode) != 0) {
    const int error = errno;
    Abandon();
    errno = error;
    return false;
  }
  return true;
}

bool FileBeside::Commit()
{
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  const int fd = fd_;
  fd_ = -1;
  bool ok = fsync(fd) == 0 || errno == EINVAL || errno == EROFS;
  int error = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && !temporary_.empty() && rename(temporary_.c_str(), target_.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok && !temporary_.empty())
    unlink(temporary_.c_str());
  temporary_.clear();
  errno = error;
  return ok;
}

void FileBeside::Abandon()
{
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  if (!temporary_.empty()) {
    unlink(temporary_.c_str());
    temporary_.clear();
  }
}

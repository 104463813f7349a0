// Whole files, folder paths, child processes and whole socket writes.
#include "base/files.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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
#include "platform/tempdir.h"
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

namespace {

// Writes every byte, at `at` when it is not negative (the file position is
// then left alone), else at the file position.
bool WriteEvery(int fd, const char* data, size_t size, off_t at)
{
  while (size > 0) {
    ssize_t n = at < 0 ? write(fd, data, size) : pwrite(fd, data, size, at);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      if (n == 0)
        errno = EIO;
      return false;
    }
    data += n;
    size -= size_t(n);
    if (at >= 0)
      at += n;
  }
  return true;
}

}  // namespace

bool WriteAll(int fd, const char* data, size_t size)
{
  return WriteEvery(fd, data, size, -1);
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

namespace {

// The temporary files open now, read by the ends of the process that run no
// destructor. Lock-free, so that a signal handler may read it: a slot holds
// a name of its own (never freed once an end took it) and the process that
// made it, since a forked child inherits the parent's list.
struct OpenTemporary {
  std::atomic<char*> name{nullptr};
  std::atomic<pid_t> owner{0};
};
const int kOpenTemporaries = 64;
OpenTemporary gOpenTemporaries[kOpenTemporaries];

// The slot that names the file, or -1 when every slot is taken (the file is
// then left to the destructors alone).
int RememberTemporary(const std::string& name)
{
  char* copy = strdup(name.c_str());
  if (!copy)
    return -1;
  for (int i = 0; i < kOpenTemporaries; ++i) {
    char* empty = nullptr;
    if (gOpenTemporaries[i].name.compare_exchange_strong(empty, copy)) {
      gOpenTemporaries[i].owner.store(getpid());
      return i;
    }
  }
  std::free(copy);
  return -1;
}

void ForgetTemporary(int slot)
{
  if (slot >= 0)
    std::free(gOpenTemporaries[slot].name.exchange(nullptr));
}

std::string FolderOf(const std::string& path)
{
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The name a write to path lands on: a link at its end is followed, also
// when the file it names does not exist (an open that creates would create
// that file). False, with errno, for a loop of links.
bool NameWrittenTo(const std::string& path, std::string* out)
{
  std::string name = path;
  for (int hops = 0; hops < 40; ++hops) {
    char link[PATH_MAX];
    const ssize_t n = readlink(name.c_str(), link, sizeof link);
    if (n < 0) {
      *out = name;
      return true;  // not a link, or nothing there: the name itself
    }
    if (size_t(n) >= sizeof link) {
      errno = ENAMETOOLONG;
      return false;
    }
    const std::string to(link, size_t(n));
    name = to[0] == '/' ? to : FolderOf(name) + "/" + to;
  }
  errno = ELOOP;
  return false;
}

// Creates a file of a new name beside target, as open() creates one (the
// umask and the folder's default access list apply to mode); -1 with errno
// when the folder takes no new file.
int CreateBeside(const std::string& target, mode_t mode, std::string* made)
{
  const std::string folder = FolderOf(target);
  const size_t slash = target.rfind('/');
  std::string leaf = slash == std::string::npos ? target : target.substr(slash + 1);
  // A dot in front keeps the half-written file out of the user's listings;
  // a long name is cut so that the temporary one still fits.
  const size_t room = NAME_MAX - 8;
  if (leaf.size() > room)
    leaf.resize(room);
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[6];
    if (getrandom(random, sizeof random, 0) != ssize_t(sizeof random))
      return -1;
    std::string name = folder + "/." + leaf + ".";
    for (unsigned char r : random)
      name += kLetters[r % (sizeof kLetters - 1)];
    const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) {
      *made = name;
      return fd;
    }
    if (errno != EEXIST)
      return -1;
  }
  return -1;
}

// A file without a name for content gathered before it is copied into the
// target: beside the target, on its own file system, so that the room it
// takes comes from the disk a direct write of the target would fill (and
// not from a temporary folder that may be far smaller); where that folder
// takes no file of ours, in the private temporary folder, else in memory.
int OpenScratch(const std::string& target)
{
  const std::string folder = FolderOf(target);
  int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0)
    return fd;
  if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
    // A file system without unnamed files: a named one, removed at once
    // (the list of open temporaries covers the moment in between).
    std::string made;
    fd = CreateBeside(target, 0600, &made);
    if (fd >= 0) {
      const int slot = RememberTemporary(made);
      unlink(made.c_str());
      ForgetTemporary(slot);
      return fd;
    }
  }
  const std::string temp = PrivateTempFolder(TempParentFolder());
  fd = temp.empty() ? -1 : open(temp.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0)
    fd = memfd_create("vantiro-conteudo", MFD_CLOEXEC);
  return fd;
}

// The names of the extended attributes of the file; false with errno when
// they cannot be listed.
bool AttributeNames(int fd, std::vector<std::string>* names)
{
  names->clear();
  for (int attempt = 0; attempt < 8; ++attempt) {
    const ssize_t size = flistxattr(fd, nullptr, 0);
    if (size < 0)
      return errno == ENOTSUP;  // a file system without them: nothing to keep
    if (size == 0)
      return true;
    std::vector<char> list(size_t(size) + 1);
    const ssize_t got = flistxattr(fd, list.data(), list.size() - 1);
    if (got < 0 && errno == ERANGE)
      continue;  // grew meanwhile
    if (got < 0)
      return false;
    for (ssize_t at = 0; at < got;) {
      const std::string name(list.data() + at);
      at += ssize_t(name.size()) + 1;
      if (!name.empty())
        names->push_back(name);
    }
    return true;
  }
  errno = ERANGE;
  return false;
}

// Gives the file made to take the old one's place the old file's extended
// attributes, and only those (a folder's default access list, say, is not
// the old file's); false when any of them cannot be set or removed.
bool CopyAttributes(int from, int to)
{
  std::vector<std::string> oldNames, newNames;
  if (!AttributeNames(from, &oldNames) || !AttributeNames(to, &newNames))
    return false;
  for (const std::string& name : newNames)
    if (std::find(oldNames.begin(), oldNames.end(), name) == oldNames.end() && fremovexattr(to, name.c_str()) != 0)
      return false;
  for (const std::string& name : oldNames) {
    std::vector<char> value;
    ssize_t got = -1;
    for (int attempt = 0; attempt < 8; ++attempt) {
      const ssize_t size = fgetxattr(from, name.c_str(), nullptr, 0);
      if (size < 0)
        return false;
      value.resize(size_t(size) + 1);
      got = fgetxattr(from, name.c_str(), value.data(), value.size() - 1);
      if (got >= 0 || errno != ERANGE)
        break;
    }
    if (got < 0 || fsetxattr(to, name.c_str(), value.data(), size_t(got), 0) != 0)
      return false;
  }
  return true;
}

// Whether a rename over the file would keep what it is: the file is this
// user's, it has no other name, no access list would be lost, and the name
// still leads to it.
bool RenameKeepsIdentity(int fd, const struct stat& old, const std::string& name)
{
  struct stat named;
  return old.st_uid == geteuid() && old.st_nlink == 1 && stat(name.c_str(), &named) == 0 &&
         named.st_dev == old.st_dev && named.st_ino == old.st_ino &&
         fgetxattr(fd, "system.posix_acl_access", nullptr, 0) <= 0;
}

const size_t kCopyPiece = 65536;

// Whether what was written to the file is on its disk (a file system that
// keeps nothing to flush, or cannot flush, counts as done).
bool Synced(int fd)
{
  return fsync(fd) == 0 || errno == EINVAL || errno == EROFS;
}

bool ReadEvery(int fd, char* data, size_t size, off_t at)
{
  while (size > 0) {
    const ssize_t n = pread(fd, data, size, at);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      if (n == 0)
        errno = EIO;
      return false;
    }
    data += n;
    size -= size_t(n);
    at += n;
  }
  return true;
}

// Puts the content of the scratch file from into the file to, which it
// replaces, so that every failure met on the way leaves to as it was:
// - room first: what lies beyond the old end is written before any old byte
//   is touched (reserved piece by piece, where the file system reserves),
//   and a failure there only cuts the file back to its old length. Each
//   piece leaves the scratch file before it goes into the file, so the two
//   never hold more than the new content once: the room asked for is the
//   old content's and the new content's, the least that keeps both until
//   the end (a piece that then does not fit is needed no more, since a
//   failure puts back the old content, not the new);
// - then the old bytes are overwritten piece by piece, and each old piece
//   takes the place of the new one in the scratch file (room already held),
//   so a failure puts every overwritten piece back.
// *restored tells whether a failure left the old content whole.
bool SwapInto(int from, int to, bool readable, bool* restored)
{
  *restored = true;
  struct stat source, target;
  if (fstat(from, &source) != 0 || fstat(to, &target) != 0)
    return false;
  const off_t newSize = source.st_size;
  const off_t oldSize = target.st_size;
  std::vector<char> fresh(kCopyPiece), old(kCopyPiece);
  int error = 0;
  if (newSize > oldSize) {
    // From the end down to the old length: the scratch file is cut behind.
    off_t end = newSize;
    while (end > oldSize) {
      const off_t start = std::max(oldSize, (end - 1) / off_t(kCopyPiece) * off_t(kCopyPiece));
      const size_t size = size_t(end - start);
      bool moved = ReadEvery(from, fresh.data(), size, start) && ftruncate(from, start) == 0;
      if (moved) {
        const int reserved = fallocate(to, 0, start, off_t(size));
        moved = (reserved == 0 || errno == EOPNOTSUPP || errno == ENOSYS) &&
                WriteEvery(to, fresh.data(), size, start);
      }
      if (!moved) {
        error = errno;
        // Nothing of the old content was touched: its length is all to put back.
        while (ftruncate(to, oldSize) != 0 && errno == EINTR) {
        }
        errno = error;
        return false;
      }
      end = start;
    }
    // A file system that tells a full disk only when the data goes out (NFS)
    // tells it here, while the old bytes are still whole.
    if (!Synced(to)) {
      error = errno;
      while (ftruncate(to, oldSize) != 0 && errno == EINTR) {
      }
      errno = error;
      return false;
    }
  }
  const off_t common = std::min(oldSize, newSize);
  off_t saved = 0;       // the old bytes below it are kept in the scratch file
  bool unkept = false;   // old bytes were overwritten without a copy kept
  bool ok = true;
  for (off_t at = 0; at < common && ok;) {
    const size_t size = size_t(std::min<off_t>(off_t(kCopyPiece), common - at));
    ok = ReadEvery(from, fresh.data(), size, at);
    if (ok && readable) {
      ok = ReadEvery(to, old.data(), size, at) && WriteEvery(from, old.data(), size, at);
      if (ok)
        saved = at + off_t(size);
    }
    if (ok) {
      unkept = unkept || !readable;
      ok = WriteEvery(to, fresh.data(), size, at);
    }
    at += off_t(size);
  }
  // The old bytes beyond a shorter new end are kept nowhere else: they are
  // cut only once the new bytes are on the disk. A flush that fails after the
  // cut leaves the new content, which is whole, and not the old one.
  if (ok && newSize < oldSize)
    ok = Synced(to);
  if (ok && ftruncate(to, newSize) == 0) {
    if (Synced(to))
      return true;
    if (newSize < oldSize) {
      *restored = false;
      return false;
    }
  }
  error = errno;
  // Back: the overwritten old bytes, then the old length. Only what differs
  // is written, so the blocks written are blocks this copy wrote (a hole of
  // the old file that was not reached stays a hole, and takes no room).
  *restored = !unkept;
  const size_t kBlock = 4096;
  for (off_t at = 0; at < saved && *restored;) {
    const size_t size = size_t(std::min<off_t>(off_t(kCopyPiece), saved - at));
    *restored = ReadEvery(from, old.data(), size, at) && ReadEvery(to, fresh.data(), size, at);
    for (size_t block = 0; block < size && *restored; block += kBlock) {
      const size_t n = std::min(kBlock, size - block);
      if (std::memcmp(old.data() + block, fresh.data() + block, n) != 0)
        *restored = WriteEvery(to, old.data() + block, n, at + off_t(block));
    }
    at += off_t(size);
  }
  if (*restored)
    while (ftruncate(to, oldSize) != 0)
      if (errno != EINTR) {
        *restored = false;
        break;
      }
  if (*restored && !Synced(to))
    *restored = false;
  errno = error;
  return false;
}

// The contents going into files in place now, and whether the process is
// ending (no other may start then): a stop lets those under way end, since
// one cut short leaves its file part new, part old, with the old part's copy
// gone with the process.
std::atomic<int> gGoingIn{0};
std::atomic<bool> gEndingFiles{false};

// Counts one content going in, unless the process is ending.
class GoingIn {
 public:
  GoingIn()
  {
    ++gGoingIn;
    started_ = !gEndingFiles.load();
    if (!started_)
      --gGoingIn;
  }
  ~GoingIn()
  {
    if (started_)
      --gGoingIn;
  }
  GoingIn(const GoingIn&) = delete;
  GoingIn& operator=(const GoingIn&) = delete;
  bool Started() const { return started_; }

 private:
  bool started_ = false;
};

// The longest wait for another writer's content to go into the same file:
// far more than moving any file the program keeps takes, so only a writer
// that stopped half-way (held in a debugger, stopped by a signal) is not
// waited for to the end.
const int kOtherWriterWaitMs = 30000;

// Takes the file for this writer alone while its content goes in, so that
// two writers of one file (two programs, or two jobs of one) put in their
// contents one after the other, each whole, and never piece by piece into
// each other's. The lock goes with the descriptor's last close. False with
// EWOULDBLOCK when another writer holds it longer than the bound; a file
// system without locks is written unlocked, as it could only be.
bool TakeForWriting(int fd)
{
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kOtherWriterWaitMs);
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0)
      return true;
    if (errno == EINTR)
      continue;
    if (errno != EWOULDBLOCK)
      return true;
    if (std::chrono::steady_clock::now() >= deadline) {
      errno = EWOULDBLOCK;
      return false;
    }
    usleep(10000);
  }
}

// Whether the name no longer leads to the open file: another file was put
// in its place (its owner replaced it by a rename). A name that leads
// nowhere, or that cannot be looked up, changes nothing.
bool NameMovedOn(const std::string& name, int fd)
{
  struct stat named, open;
  return stat(name.c_str(), &named) == 0 && S_ISREG(named.st_mode) && fstat(fd, &open) == 0 &&
         (named.st_dev != open.st_dev || named.st_ino != open.st_ino);
}

// The regular file the name leads to, opened to be written in place (read
// back too where it may be), or only to be taken when not toWrite, and taken
// for this writer; -1 with errno when it cannot be.
int OpenTaken(const std::string& name, bool toWrite, bool* readable)
{
  *readable = true;
  int fd = open(name.c_str(), (toWrite ? O_RDWR : O_RDONLY) | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == EACCES) {
    *readable = false;
    fd = open(name.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  }
  if (fd < 0)
    return -1;
  struct stat st;
  bool taken = fstat(fd, &st) == 0;
  if (taken && !S_ISREG(st.st_mode)) {
    taken = false;
    errno = ENOENT;  // no file to take: nothing to wait for
  }
  // The writes go as to any open file (the open only was not to wait).
  taken = taken && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0 && TakeForWriting(fd);
  if (!taken) {
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

}  // namespace

void RemoveOpenTemporaries()
{
  const pid_t self = getpid();
  for (OpenTemporary& slot : gOpenTemporaries) {
    if (slot.owner.load() != self)
      continue;
    // Taken, not freed: the owner finds the slot empty and frees nothing,
    // and freeing is not for a signal handler.
    if (char* name = slot.name.exchange(nullptr))
      unlink(name);
  }
}

void EndFilesGoingIn(int maxMs)
{
  gEndingFiles = true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
  while (gGoingIn.load() > 0 && std::chrono::steady_clock::now() < deadline)
    usleep(5000);
}

bool FileBeside::Open(const std::string& target, int newFileMode)
{
  Abandon();
  if (target.empty()) {
    errno = ENOENT;
    return false;
  }
  // Opening the target for writing, as a direct write would, decides what is
  // allowed; links are followed as that open follows them.
  const int direct = open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (direct < 0 && errno != ENOENT)
    return false;
  struct stat old;
  if (direct >= 0) {
    if (fstat(direct, &old) != 0) {
      const int error = errno;
      close(direct);
      errno = error;
      return false;
    }
    if (!S_ISREG(old.st_mode)) {
      fd_ = direct;
      return true;
    }
  }
  if (!NameWrittenTo(target, &target_)) {
    const int error = errno;
    if (direct >= 0)
      close(direct);
    errno = error;
    return false;
  }
  if (direct < 0) {
    // A new file: made as a direct write would make it, under another name.
    fd_ = CreateBeside(target_, newFileMode < 0 ? 0666 : 0600, &temporary_);
    if (fd_ < 0)
      return false;
    slot_ = RememberTemporary(temporary_);
    if (newFileMode >= 0 && fchmod(fd_, mode_t(newFileMode) & 07777) != 0) {
      const int error = errno;
      Abandon();
      errno = error;
      return false;
    }
    return true;
  }
  if (RenameKeepsIdentity(direct, old, target_)) {
    fd_ = CreateBeside(target_, 0600, &temporary_);
    if (fd_ >= 0) {
      slot_ = RememberTemporary(temporary_);
      // The group first: changing it may clear the set-id bits.
      // The mode last, over whatever the attributes brought.
      struct stat made;
      if (fstat(fd_, &made) == 0 && (made.st_gid == old.st_gid || fchown(fd_, uid_t(-1), old.st_gid) == 0) &&
          CopyAttributes(direct, fd_) && fchmod(fd_, old.st_mode & 07777) == 0) {
        close(direct);
        return true;
      }
      // An attribute this user cannot give a file of its own (a capability,
      // a security label): the file is written in place and keeps them all.
      Abandon();
    }
  }
  // Written into the file itself when the job ends well. Read back too where
  // it may be, so that what the copy overwrites can be put back.
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", direct);
  const int both = open(self, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (both >= 0) {
    close(direct);
    inPlaceReadable_ = true;
  }
  fd_ = OpenScratch(target_);
  if (fd_ < 0) {
    const int error = errno;
    close(both >= 0 ? both : direct);
    errno = error;
    return false;
  }
  inPlaceFd_ = both >= 0 ? both : direct;
  // Commit looks the name up again, to find a file put in its place: from
  // the folder it names now, whatever the current folder is then.
  if (target_[0] != '/') {
    char here[PATH_MAX];
    if (getcwd(here, sizeof here))
      target_ = std::string(here) + "/" + target_;
  }
  return true;
}

bool FileBeside::Commit()
{
  oldContentLost_ = false;
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  bool ok = true;
  int error = 0;
  if (inPlaceFd_ >= 0) {
    bool restored = true;
    ok = TakeForWriting(inPlaceFd_);
    // Another file put in the name's place meanwhile is the file now: the
    // content goes into it, as it would had this writer come later, and not
    // into one no name leads to.
    for (int moves = 0; ok && NameMovedOn(target_, inPlaceFd_); ++moves) {
      bool readable = false;
      const int now = moves < 8 ? OpenTaken(target_, true, &readable) : -1;
      if (now < 0) {
        if (moves >= 8)
          errno = EWOULDBLOCK;
        ok = false;
        break;
      }
      close(inPlaceFd_);
      inPlaceFd_ = now;
      inPlaceReadable_ = readable;
    }
    if (ok) {
      const GoingIn goingIn;
      ok = goingIn.Started();
      if (!ok)
        errno = EINTR;  // the process is ending: the file stays as it was
      ok = ok && SwapInto(fd_, inPlaceFd_, inPlaceReadable_, &restored);
    }
    error = errno;
    oldContentLost_ = !restored;
    if (close(inPlaceFd_) != 0 && ok) {
      ok = false;
      error = errno;
      oldContentLost_ = true;  // the new content went in; what the close lost is not known
    }
    inPlaceFd_ = -1;
    close(fd_);
    fd_ = -1;
    errno = error;
    return ok;
  }
  const int fd = fd_;
  fd_ = -1;
  ok = fsync(fd) == 0 || errno == EINVAL || errno == EROFS;
  error = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  // The old file is taken first, so that a writer putting its content into
  // it in place ends before the new file takes its place.
  int old = -1;
  if (ok && !temporary_.empty()) {
    bool readable = false;
    old = OpenTaken(target_, false, &readable);
    if (old < 0 && errno == EWOULDBLOCK) {
      ok = false;
      error = errno;
    }
  }
  if (ok && !temporary_.empty() && rename(temporary_.c_str(), target_.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (old >= 0)
    close(old);
  if (!ok && !temporary_.empty())
    unlink(temporary_.c_str());
  ForgetTemporary(slot_);
  slot_ = -1;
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
  if (inPlaceFd_ >= 0) {
    close(inPlaceFd_);
    inPlaceFd_ = -1;
  }
  inPlaceReadable_ = false;
  if (!temporary_.empty()) {
    unlink(temporary_.c_str());
    temporary_.clear();
  }
  ForgetTemporary(slot_);
  slot_ = -1;
}

CTovVar FileErrorText(int error)
{
  switch (error) {
    case ENOSPC:
      return CTovVar("não há espaço livre no disco");
    case EDQUOT:
      return CTovVar("a cota de disco do usuário se esgotou");
    case EFBIG:
      return CTovVar("o arquivo passaria do tamanho máximo permitido");
    case EACCES:
    case EPERM:
      return CTovVar("permissão negada");
    case EROFS:
      return CTovVar("o disco só permite leitura");
    case EIO:
      return CTovVar("erro de leitura ou gravação no disco");
    case ENOENT:
      return CTovVar("a pasta não existe");
    case ENOTDIR:
      return CTovVar("o caminho passa por algo que não é uma pasta");
    case EISDIR:
      return CTovVar("o nome é de uma pasta");
    case ENAMETOOLONG:
      return CTovVar("o nome é longo demais");
    case ELOOP:
      return CTovVar("os atalhos do caminho formam um ciclo");
    case ETXTBSY:
      return CTovVar("o arquivo é um programa em execução");
    case EWOULDBLOCK:
      return CTovVar("o arquivo está sendo gravado por outro programa");
    default:
      return Format("erro %d do sistema", int32_t(error));
  }
}

bool WriteFileAtomically(const std::string& path, const std::string& bytes, unsigned mode, CTovVar* error)
{
  FileBeside file;
  if (file.Open(path, int(mode & 07777)) && WriteAll(file.Fd(), bytes.data(), bytes.size()) && file.Commit())
    return true;
  const int cause = errno;
  const bool lost = file.OldContentLost();
  file.Abandon();
  if (error)
    *error = Format("Erro na gravação do arquivo: %s: %s.%s", path.c_str(), FileErrorText(cause).GetText(),
                    lost ? " O conteúdo anterior do arquivo não pôde ser restaurado." : "");
  return false;
}

// Files the user keeps (a report's output or text file, an extracted program)
// are replaced whole, and writing one changes nothing about it but its
// contents: owner, group, mode and links stay, it is allowed exactly where
// opening the file for writing is, no umask of the process changes meanwhile,
// and no end of the process (a stop signal, a fatal error) leaves a
// half-written file beside it.
//
// Every case runs in a child process of its own that prepares its folder as
// root and then writes as an ordinary user (root may write any file); a full
// disk is a small memory file system mounted in the child's own mount
// namespace, or, where mounting is not allowed, a file size limit; a disk that
// reserves no room ahead (as NFS and many FUSE file systems) is a small ext2
// image mounted the same way, a small temporary folder is a small memory
// file system that TMPDIR names, and a disk that cannot take the data the
// process flushes is a filter of the kernel's that fails the flush calls.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "base/files.h"
#include "base/messages.h"
#include "database/stopsignals.h"
#include "../flushes_fail.h"

namespace {

const uid_t kOwner = 1001;
const uid_t kOtherUser = 1002;
const char kTarget[] = "relatorio.txt";

std::string ReadAll(const std::string& path, bool* exists = nullptr)
{
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (exists)
    *exists = fd >= 0;
  std::string text;
  if (fd < 0)
    return text;
  char buffer[65536];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
    text.append(buffer, size_t(n));
  close(fd);
  return text;
}

// A file of the folder's setup, made by root for its owner.
void Put(const std::string& name, const std::string& content, mode_t mode, uid_t owner = kOwner)
{
  int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || !WriteAll(fd, content.data(), content.size()) || fchown(fd, owner, owner) != 0 ||
      fchmod(fd, mode) != 0)
    std::perror(name.c_str());
  if (fd >= 0)
    close(fd);
}

void FolderIs(mode_t mode, uid_t owner = kOwner)
{
  if (chown(".", owner, owner) != 0 || chmod(".", mode) != 0)
    std::perror("folder");
}

// One big file that takes every block but room bytes.
void FillUpLeaving(off_t room)
{
  int fd = open("cheio", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  static const char block[4096] = {'x'};
  off_t size = 0;
  for (ssize_t n; fd >= 0 && (n = write(fd, block, sizeof block)) > 0;)
    size += n;
  if (fd >= 0 && room > 0 && ftruncate(fd, size > room ? size - room : 0) != 0)
    std::perror("cheio");
  if (fd >= 0)
    close(fd);
}

// Files made until the file system takes no more: of blocks (one big file)
// or of names (empty ones).
void FillUp(bool names)
{
  if (names) {
    for (int i = 0; i < 100000; ++i) {
      int fd = open(("cheio" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd < 0)
        return;
      close(fd);
    }
    return;
  }
  FillUpLeaving(0);
}

// A short content as it is; a long one as its length and runs of one byte
// ("a*4096 0x00*8192"), the first eight of them.
std::string Shown(const std::string& content, bool exists)
{
  if (!exists)
    return "(nada)";
  if (content.size() <= 32)
    return content;
  std::string line = std::to_string(content.size()) + " bytes";
  int runs = 0;
  for (size_t at = 0; at < content.size() && runs < 8; ++runs) {
    size_t end = at;
    while (end < content.size() && content[end] == content[at])
      ++end;
    char byte[8];
    const unsigned char c = static_cast<unsigned char>(content[at]);
    if (c > ' ' && c < 0x7f)
      std::snprintf(byte, sizeof byte, "%c", c);
    else
      std::snprintf(byte, sizeof byte, "0x%02x", c);
    line += std::string(" ") + byte + "*" + std::to_string(end - at);
    at = end;
  }
  return line;
}

// What the folder holds after a job, in one line: the target's contents,
// permissions and owner, whether its name is a link, another name's contents
// and the hidden files left beside it.
std::string Observe(const std::string& folder, const std::string& other)
{
  const std::string target = folder + "/" + kTarget;
  bool exists = false;
  std::string content = ReadAll(target, &exists);
  std::string line = "conteudo=" + Shown(content, exists);
  struct stat st;
  if (stat(target.c_str(), &st) == 0) {
    char mode[32];
    std::snprintf(mode, sizeof mode, " modo=%o dono=%u", unsigned(st.st_mode & 07777), unsigned(st.st_uid));
    line += mode;
  }
  char note[256];
  const ssize_t noteSize = getxattr(target.c_str(), "user.xdg.comment", note, sizeof note);
  if (noteSize >= 0)
    line += " nota=" + std::string(note, size_t(noteSize));
  struct stat link;
  if (lstat(target.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
    line += " link";
  if (!other.empty()) {
    bool otherExists = false;
    std::string otherContent = ReadAll(folder + "/" + other, &otherExists);
    line += " " + other + "=" + Shown(otherContent, otherExists);
  }
  int beside = 0;
  if (DIR* dir = opendir(folder.c_str())) {
    while (struct dirent* entry = readdir(dir))
      if (entry->d_name[0] == '.' && std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
        ++beside;
    closedir(dir);
  }
  return line + " ao_lado=" + std::to_string(beside);
}

enum class Job {
  kWrite,           // opens the target, writes the new contents, commits
  kWriteWhole,      // the same through WriteFileAtomically, new files 0700
  kWriteDirect,     // opens the target truncated and writes into it, as a program of any kind would
  kOpensBesideNew,  // many new files opened while another thread makes files
  kStopSignal,      // writes half and waits for SIGTERM
  kFatalEnd,        // writes half and ends in a fatal error
  kCrash,           // writes half and ends in an access violation
};

enum class Disk {
  kAsItIs,
  kFullOfBlocks,
  kFullOfNames,
  kNoReservations,  // 2 MiB of ext2 (no fallocate) with 200 KiB left after the setup
  kSmallTempFolder, // TMPDIR a memory file system of 1 MiB
  kFailingFlush,    // every flush of written data to the disk fails with EIO
  kSmallMemoryDisk, // a memory file system of 1 MiB
  kSmallExt4,       // 4 MiB of ext4 (reserves room ahead)
};

struct Case {
  const char* what;
  std::function<void()> setup;  // as root, in the case's folder
  uid_t writer;
  Job job;
  std::string contents;
  Disk disk;
  const char* other;  // another name whose contents are shown
  const char* expected;
};

// The child's part: the job as the writer, and what it left.
std::string RunJob(const Case& c, int toParent)
{
  std::string line;
  FileBeside file;
  switch (c.job) {
    case Job::kWrite: {
      if (!file.Open(kTarget)) {
        const std::string why = strerrorname_np(errno);
        return "recusado: " + why + " " + Observe(".", c.other);
      }
      bool ok = WriteAll(file.Fd(), c.contents.data(), c.contents.size());
      // Until the job ends well, the file is as it was.
      bool exists = false;
      std::string during = ReadAll(kTarget, &exists);
      ok = ok && file.Commit();
      file.Abandon();
      return std::string(ok ? "gravado" : "falhou") + " durante=" + Shown(during, exists) + " " +
             Observe(".", c.other);
    }
    case Job::kWriteWhole: {
      CTovVar error;
      bool ok = WriteFileAtomically(kTarget, c.contents, 0700, &error);
      return std::string(ok ? "gravado" : "falhou (" + std::string(error.GetText()) + ")") + " " +
             Observe(".", c.other);
    }
    case Job::kWriteDirect: {
      const int fd = open(kTarget, O_WRONLY | O_TRUNC | O_CLOEXEC);
      bool ok = fd >= 0 && WriteAll(fd, c.contents.data(), c.contents.size());
      const int error = errno;
      if (fd >= 0 && close(fd) != 0)
        ok = false;
      return std::string(ok ? "gravado" : std::string("falhou: ") + strerrorname_np(error)) + " " +
             Observe(".", c.other);
    }
    case Job::kOpensBesideNew: {
      // Another thread makes files as a direct open makes them while jobs
      // open new files: each of its files has the mode the umask gives.
      if (mkdir("outros", 0755) != 0)
        return "sem pasta";
      std::atomic<bool> done{false};
      std::thread other([&] {
        for (int i = 0; !done.load() && i < 200000; ++i) {
          int fd = open(("outros/" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
          if (fd >= 0)
            close(fd);
        }
      });
      for (int i = 0; i < 20000; ++i) {
        FileBeside job;
        job.Open("novo" + std::to_string(i % 10) + ".txt");
      }
      done = true;
      other.join();
      int open = 0;
      if (DIR* dir = opendir("outros")) {
        while (struct dirent* entry = readdir(dir)) {
          struct stat st;
          if (entry->d_name[0] != '.' && stat(("outros/" + std::string(entry->d_name)).c_str(), &st) == 0 &&
              (st.st_mode & 0022) != 0)
            ++open;
        }
        closedir(dir);
      }
      line = "abertos_a_todos=" + std::to_string(open);
      bool ok = file.Open(kTarget) && WriteAll(file.Fd(), c.contents.data(), c.contents.size()) && file.Commit();
      return line + (ok ? " gravado " : " falhou ") + Observe(".", c.other);
    }
    case Job::kStopSignal:
    case Job::kFatalEnd:
    case Job::kCrash: {
      if (c.job == Job::kStopSignal)
        InstallStopSignals();
      else if (c.job == Job::kCrash)
        InstallFatalSignalHandlers();
      else
        SetErrorReportHook([](const CTovVar&, const CTovVar&, bool) {});
      if (!file.Open(kTarget) || !WriteAll(file.Fd(), c.contents.data(), c.contents.size() / 2))
        return "falhou antes do fim";
      if (c.job == Job::kFatalEnd)
        FatalError(16);
      if (c.job == Job::kCrash)
        raise(SIGSEGV);
      (void)!write(toParent, "pronto", 6);
      for (;;)
        pause();
    }
  }
  return "?";
}

// Whether this process may mount a file system in a mount namespace of its
// own (root in a container without the right may not).
bool CanMount(const std::string& folder)
{
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    bool ok = unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
              mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") == 0;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Makes an empty file system of that type (2 MiB of ext2, by default) in the
// image file and mounts it on the folder, in this process's own mount
// namespace.
bool MountExt2(const std::string& image, const std::string& folder, const char* type = "ext2", int kib = 2048)
{
  const std::string make = std::string("mke2fs -q -F -t ") + type + " -b 1024 -m 0 '" + image + "' " +
                           std::to_string(kib) + " >/dev/null 2>&1";
  const std::string attach = std::string("mount -o loop -t ") + type + " '" + image + "' '" + folder +
                             "' >/dev/null 2>&1";
  return std::system(make.c_str()) == 0 && unshare(CLONE_NEWNS) == 0 &&
         mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 && std::system(attach.c_str()) == 0;
}

// Whether an ext2 image can be mounted here (a loop device and mke2fs).
bool CanMountExt2(const std::string& work)
{
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    const std::string folder = work + "/ext2-prova";
    bool ok = mkdir(folder.c_str(), 0755) == 0 && MountExt2(folder + ".img", folder);
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

using flushtest::FlushesFail;

// Runs the case in a child; what the child saw, or what the folder holds
// after a job that ended the process.
std::string RunCase(const Case& c, const std::string& folder, bool mountable)
{
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0)
    return "sem pipe";
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(pipeFds[0]);
    bool ready = chdir(folder.c_str()) == 0;
    if (ready && c.disk == Disk::kNoReservations)
      ready = MountExt2(folder + ".img", folder) && chdir(folder.c_str()) == 0;
    if (ready && c.disk == Disk::kSmallExt4)
      ready = MountExt2(folder + ".img", folder, "ext4", 4096) && chdir(folder.c_str()) == 0;
    if (ready && c.disk == Disk::kSmallMemoryDisk)
      ready = unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
              mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=1m") == 0 && chdir(folder.c_str()) == 0;
    if (ready && c.disk == Disk::kSmallTempFolder) {
      const std::string temp = folder + "-tmp";
      ready = mkdir(temp.c_str(), 0755) == 0 && unshare(CLONE_NEWNS) == 0 &&
              mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
              mount("tmpfs", temp.c_str(), "tmpfs", 0, "size=1m,mode=1777") == 0 &&
              setenv("TMPDIR", temp.c_str(), 1) == 0;
    }
    if (ready && (c.disk == Disk::kFullOfBlocks || c.disk == Disk::kFullOfNames) && mountable) {
      const char* options = c.disk == Disk::kFullOfNames ? "size=256k,nr_inodes=16" : "size=64k";
      ready = unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
              mount("tmpfs", folder.c_str(), "tmpfs", 0, options) == 0 && chdir(folder.c_str()) == 0;
    }
    if (ready)
      c.setup();
    if (ready && c.disk == Disk::kFullOfBlocks && !mountable) {
      // No mount: a file size limit stands for the full disk.
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit = {16384, 16384};
      ready = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    if (ready && (c.disk == Disk::kFullOfBlocks || c.disk == Disk::kFullOfNames) && mountable)
      FillUp(c.disk == Disk::kFullOfNames);
    if (ready && c.disk == Disk::kNoReservations)
      FillUpLeaving(200 * 1024);
    ready = ready && setgroups(0, nullptr) == 0 && setresgid(c.writer, c.writer, c.writer) == 0 &&
            setresuid(c.writer, c.writer, c.writer) == 0;
    umask(022);
    if (ready && c.disk == Disk::kFailingFlush)
      ready = FlushesFail();
    std::string line = ready ? RunJob(c, pipeFds[1]) : "preparo falhou";
    (void)!write(pipeFds[1], line.data(), line.size());
    _exit(0);
  }
  close(pipeFds[1]);
  std::string line;
  char buffer[4096];
  for (;;) {
    struct pollfd p = {pipeFds[0], POLLIN, 0};
    if (poll(&p, 1, 60000) <= 0)
      break;  // the watchdog below ends the child
    ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
    if (n <= 0)
      break;
    line.append(buffer, size_t(n));
    if (line == "pronto") {
      kill(pid, SIGTERM);
      line.clear();
    }
  }
  close(pipeFds[0]);
  int status = 0;
  for (int i = 0; i < 1500 && waitpid(pid, &status, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return "o filho não terminou";
  }
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (c.job == Job::kStopSignal || c.job == Job::kFatalEnd || c.job == Job::kCrash || code != 0)
    line = "saida=" + std::to_string(code) + " " + Observe(folder, c.other ? c.other : "");
  return line;
}

TEST(KeptFiles, WritingOneChangesNothingButItsContents)
{
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vt-keptfiles-XXXXXX";
  ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
  const std::string work = pattern;
  // The other users find their way to it as to any shared folder.
  ASSERT_EQ(chmod(work.c_str(), 0755), 0);
  ASSERT_EQ(geteuid(), 0u) << "the cases need other users: run as root";
  ASSERT_EQ(mkdir((work + "/montagem").c_str(), 0755), 0);
  const bool mountable = CanMount(work + "/montagem");
  if (!mountable)
    std::printf("no mount allowed here: a file size limit stands for the full disk\n");
  const bool ext2 = mountable && CanMountExt2(work);
  if (!ext2)
    std::printf("no ext2 image can be mounted here: the disk without reservations is not tried\n");

  const std::string old = "antigo";
  const std::string big(128 * 1024, 'x');
  const std::string mib(1024 * 1024, 'n');
  const std::string fourMib(4 * 1024 * 1024, 'n');
  const std::string sparseSized(4096 + 600 * 1024 + 4096, 'n');
  const Case cases[] = {
      {"another user's 0644 file in a shared folder is refused as a direct write is",
       [] {
         FolderIs(0777, 0);
         Put(kTarget, "antigo", 0644);
       },
       kOtherUser, Job::kWrite, "novo", Disk::kAsItIs, "",
       "recusado: EACCES conteudo=antigo modo=644 dono=1001 ao_lado=0"},
      {"another user's file open to all is written and stays its owner's",
       [] {
         FolderIs(0777, 0);
         Put(kTarget, "antigo", 0666);
       },
       kOtherUser, Job::kWrite, "novo", Disk::kAsItIs, "",
       "gravado durante=antigo conteudo=novo modo=666 dono=1001 ao_lado=0"},
      {"a writable file in a read-only folder is written",
       [] {
         Put(kTarget, "antigo", 0640);
         FolderIs(0555);
       },
       kOwner, Job::kWrite, "novo", Disk::kAsItIs, "",
       "gravado durante=antigo conteudo=novo modo=640 dono=1001 ao_lado=0"},
      {"a 0444 file is refused",
       [] {
         FolderIs(0755);
         Put(kTarget, "antigo", 0444);
       },
       kOwner, Job::kWrite, "novo", Disk::kAsItIs, "",
       "recusado: EACCES conteudo=antigo modo=444 dono=1001 ao_lado=0"},
      {"a second hard link sees the new contents",
       [] {
         FolderIs(0755);
         Put(kTarget, "antigo", 0600);
         if (link(kTarget, "copia.txt") != 0)
           std::perror("link");
       },
       kOwner, Job::kWrite, "novo", Disk::kAsItIs, "copia.txt",
       "gravado durante=antigo conteudo=novo modo=600 dono=1001 copia.txt=novo ao_lado=0"},
      {"a symbolic link stays a link to the file written",
       [] {
         FolderIs(0755);
         Put("real.txt", "antigo", 0640);
         if (symlink("real.txt", kTarget) != 0)
           std::perror("symlink");
       },
       kOwner, Job::kWrite, "novo", Disk::kAsItIs, "real.txt",
       "gravado durante=antigo conteudo=novo modo=640 dono=1001 link real.txt=novo ao_lado=0"},
      {"a dangling symbolic link: the file it names is made",
       [] {
         FolderIs(0755);
         if (symlink("real.txt", kTarget) != 0)
           std::perror("symlink");
       },
       kOwner, Job::kWrite, "novo", Disk::kAsItIs, "real.txt",
       "gravado durante=(nada) conteudo=novo modo=644 dono=1001 link real.txt=novo ao_lado=0"},
      {"a program written whole through a dangling link gets the mode asked for",
       [] {
         FolderIs(0755);
         if (symlink("programa", kTarget) != 0)
           std::perror("symlink");
       },
       kOwner, Job::kWriteWhole, "novo", Disk::kAsItIs, "programa",
       "gravado conteudo=novo modo=700 dono=1001 link programa=novo ao_lado=0"},
      {"files another thread makes while jobs open keep the umask",
       [] { FolderIs(0755); }, kOwner, Job::kOpensBesideNew, "novo", Disk::kAsItIs, "",
       "abertos_a_todos=0 gravado conteudo=novo modo=644 dono=1001 ao_lado=0"},
      {"SIGTERM in the middle of a job leaves the file and nothing beside it",
       [] {
         FolderIs(0755);
         Put(kTarget, "antigo", 0644);
       },
       kOwner, Job::kStopSignal, "novo conteudo", Disk::kAsItIs, "",
       "saida=143 conteudo=antigo modo=644 dono=1001 ao_lado=0" },
      {"a fatal error in the middle of a job leaves the file and nothing beside it",
       [] {
         FolderIs(0755);
         Put(kTarget, "antigo", 0644);
       },
       kOwner, Job::kFatalEnd, "novo conteudo", Disk::kAsItIs, "",
       "saida=1 conteudo=antigo modo=644 dono=1001 ao_lado=0" },
      {"a crash in the middle of a job leaves the file and nothing beside it",
       [] {
         FolderIs(0755);
         Put(kTarget, "antigo", 0644);
       },
       kOwner, Job::kCrash, "novo conteudo", Disk::kAsItIs, "",
       "saida=139 conteudo=antigo modo=644 dono=1001 ao_lado=0"},
      {"a full disk: a job that does not fit leaves the old contents",
       [] {
         FolderIs(0755);
         Put(kTarget, "antigo", 0644);
       },
       kOwner, Job::kWrite, big, Disk::kFullOfBlocks, "",
       "falhou durante=antigo conteudo=antigo modo=644 dono=1001 ao_lado=0"},
      {"a full disk written in place (a hard link): a job that does not fit leaves the old contents",
       [] {
         FolderIs(0755);
         Put(kTarget, "antigo", 0644);
         if (link(kTarget, "copia.txt") != 0)
           std::perror("link");
       },
       kOwner, Job::kWrite, big, Disk::kFullOfBlocks, "copia.txt",
       "falhou durante=antigo conteudo=antigo modo=644 dono=1001 copia.txt=antigo ao_lado=0"},
      {"no room for a name beside the file: written in place",
       [] {
         FolderIs(0755);
         Put(kTarget, "antigo", 0644);
       },
       kOwner, Job::kWrite, "novo", Disk::kFullOfNames, "",
       "gravado durante=antigo conteudo=novo modo=644 dono=1001 ao_lado=0"},
      {"a disk that reserves no room: another user's file that the new content does not fit keeps its old content",
       [] {
         FolderIs(0755, 0);
         Put(kTarget, std::string(300 * 1024, 'a'), 0666);
       },
       kOtherUser, Job::kWriteWhole, mib, Disk::kNoReservations, "",
       "falhou (Erro na gravação do arquivo: relatorio.txt: não há espaço livre no disco.) "
       "conteudo=307200 bytes a*307200 modo=666 dono=1001 ao_lado=0"},
      {"a disk that reserves no room: a file with holes that fills up while it is overwritten gets its old bytes back",
       [] {
         FolderIs(0755, 0);
         Put(kTarget, std::string(4096, 'a'), 0666);
         const int fd = open(kTarget, O_WRONLY | O_CLOEXEC);
         if (fd < 0 || pwrite(fd, std::string(4096, 'z').data(), 4096, 4096 + 600 * 1024) != 4096)
           std::perror("buraco");
         if (fd >= 0)
           close(fd);
       },
       kOtherUser, Job::kWriteWhole, sparseSized, Disk::kNoReservations, "",
       "falhou (Erro na gravação do arquivo: relatorio.txt: não há espaço livre no disco.) "
       "conteudo=622592 bytes a*4096 0x00*614400 z*4096 modo=666 dono=1001 ao_lado=0"},
      {"a disk that reserves no room: another user's file that fits is written in place",
       [] {
         FolderIs(0755, 0);
         Put(kTarget, std::string(300 * 1024, 'a'), 0666);
       },
       kOtherUser, Job::kWriteWhole, std::string(400 * 1024, 'n'), Disk::kNoReservations, "",
       "gravado conteudo=409600 bytes n*409600 modo=666 dono=1001 ao_lado=0"},
      {"a small temporary folder: another user's file takes content the temporary folder would not hold",
       [] {
         FolderIs(0777, 0);
         Put(kTarget, "antigo", 0666);
       },
       kOtherUser, Job::kWrite, fourMib, Disk::kSmallTempFolder, "",
       "gravado durante=antigo conteudo=4194304 bytes n*4194304 modo=666 dono=1001 ao_lado=0"},
      {"a small temporary folder: so does a file with another hard link",
       [] {
         FolderIs(0755);
         Put(kTarget, "antigo", 0644);
         if (link(kTarget, "copia.txt") != 0)
           std::perror("link");
       },
       kOwner, Job::kWrite, fourMib, Disk::kSmallTempFolder, "copia.txt",
       "gravado durante=antigo conteudo=4194304 bytes n*4194304 modo=644 dono=1001 "
       "copia.txt=4194304 bytes n*4194304 ao_lado=0"},
      {"an extended attribute stays with the file replaced",
       [] {
         FolderIs(0755);
         Put(kTarget, "antigo", 0644);
         if (setxattr(kTarget, "user.xdg.comment", "nota do dono", 12, 0) != 0)
           std::perror("setxattr");
       },
       kOwner, Job::kWrite, "novo", Disk::kAsItIs, "",
       "gravado durante=antigo conteudo=novo modo=644 dono=1001 nota=nota do dono ao_lado=0"},
      // Another user's file written in place needs room for the old content
      // and the new one until the end, and no more: where that fits, it is
      // written as a direct write is.
      {"a small memory disk: another user's file grows as a direct write grows it",
       [] {
         FolderIs(0777, 0);
         Put(kTarget, std::string(64 * 1024, 'a'), 0666);
       },
       kOtherUser, Job::kWriteDirect, std::string(576 * 1024, 'n'), Disk::kSmallMemoryDisk, "",
       "gravado conteudo=589824 bytes n*589824 modo=666 dono=1001 ao_lado=0"},
      {"a small memory disk: another user's file grows in place",
       [] {
         FolderIs(0777, 0);
         Put(kTarget, std::string(64 * 1024, 'a'), 0666);
       },
       kOtherUser, Job::kWriteWhole, std::string(576 * 1024, 'n'), Disk::kSmallMemoryDisk, "",
       "gravado conteudo=589824 bytes n*589824 modo=666 dono=1001 ao_lado=0"},
      {"a small memory disk: another user's file grows in place up to the room of both contents",
       [] {
         FolderIs(0777, 0);
         Put(kTarget, std::string(64 * 1024, 'a'), 0666);
       },
       kOtherUser, Job::kWriteWhole, std::string(928 * 1024, 'n'), Disk::kSmallMemoryDisk, "",
       "gravado conteudo=950272 bytes n*950272 modo=666 dono=1001 ao_lado=0"},
      {"a small memory disk: content that fits only in the old content's room keeps the old content",
       [] {
         FolderIs(0777, 0);
         Put(kTarget, std::string(64 * 1024, 'a'), 0666);
       },
       kOtherUser, Job::kWriteWhole, std::string(1000 * 1024, 'n'), Disk::kSmallMemoryDisk, "",
       "falhou (Erro na gravação do arquivo: relatorio.txt: não há espaço livre no disco.) "
       "conteudo=65536 bytes a*65536 modo=666 dono=1001 ao_lado=0"},
      {"a small ext4 disk: another user's file grows as a direct write grows it",
       [] {
         FolderIs(0777, 0);
         Put(kTarget, std::string(64 * 1024, 'a'), 0666);
       },
       kOtherUser, Job::kWriteDirect, std::string(1400 * 1024, 'n'), Disk::kSmallExt4, "",
       "gravado conteudo=1433600 bytes n*1433600 modo=666 dono=1001 ao_lado=0"},
      {"a small ext4 disk: another user's file grows in place",
       [] {
         FolderIs(0777, 0);
         Put(kTarget, std::string(64 * 1024, 'a'), 0666);
       },
       kOtherUser, Job::kWriteWhole, std::string(1400 * 1024, 'n'), Disk::kSmallExt4, "",
       "gravado conteudo=1433600 bytes n*1433600 modo=666 dono=1001 ao_lado=0"},
      // Every flush fails, the last one too: the old content is back, but
      // not known to be on the disk.
      {"a flush that fails: another user's file keeps the old bytes beyond a shorter new content",
       [] {
         FolderIs(0755, 0);
         Put(kTarget, std::string(300 * 1024, 'a'), 0666);
       },
       kOtherUser, Job::kWriteWhole, std::string(100 * 1024, 'n'), Disk::kFailingFlush, "",
       "falhou (Erro na gravação do arquivo: relatorio.txt: erro de leitura ou gravação no disco. O conteúdo "
       "anterior do arquivo não pôde ser restaurado.) conteudo=307200 bytes a*307200 modo=666 dono=1001 ao_lado=0"},
      {"a flush that fails: another user's file given an empty content keeps its old content",
       [] {
         FolderIs(0755, 0);
         Put(kTarget, std::string(300 * 1024, 'a'), 0666);
       },
       kOtherUser, Job::kWriteWhole, "", Disk::kFailingFlush, "",
       "falhou (Erro na gravação do arquivo: relatorio.txt: erro de leitura ou gravação no disco. O conteúdo "
       "anterior do arquivo não pôde ser restaurado.) conteudo=307200 bytes a*307200 modo=666 dono=1001 ao_lado=0"},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if ((c.disk == Disk::kFullOfNames || c.disk == Disk::kSmallTempFolder || c.disk == Disk::kSmallMemoryDisk) &&
        !mountable)
      continue;  // only a file system of few names (or of little room) shows it
    if ((c.disk == Disk::kNoReservations || c.disk == Disk::kSmallExt4) && !ext2)
      continue;
    const std::string folder = work + "/" + std::to_string(round++);
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    EXPECT_EQ(RunCase(c, folder, mountable), c.expected);
  }
  std::string removal = "rm -rf '" + work + "'";
  EXPECT_EQ(std::system(removal.c_str()), 0);
}

// Two programs of other users write the same file of its owner at once, in
// place, each with all its content gathered before it goes in: each round
// the file ends as one of the contents whole, and a writer whose content is
// not the file's says so.
TEST(KeptFiles, TwoWritersOfOneFileInPlaceLeaveOneContentWhole)
{
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vt-keptfiles-XXXXXX";
  ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
  ASSERT_EQ(chmod(pattern.c_str(), 0755), 0);
  ASSERT_EQ(geteuid(), 0u) << "the writers are other users: run as root";
  const std::string folder = pattern + "/compartilhada";
  ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
  ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
  const std::string target = folder + "/" + kTarget;
  const uid_t writers[2] = {kOtherUser, kOtherUser + 1};

  for (int round = 1; round <= 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    {
      const int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      const std::string old(1024 * 1024, 'o');
      ASSERT_TRUE(fd >= 0 && WriteAll(fd, old.data(), old.size()) && fchown(fd, kOwner, kOwner) == 0 &&
                  fchmod(fd, 0666) == 0);
      close(fd);
    }
    // The second content is the same size as the first in even rounds, and
    // longer in odd ones (it grows the file as it goes in).
    const std::string contents[2] = {std::string(2 * 1024 * 1024, 'A'),
                                     std::string((round % 2 ? 3 : 2) * 1024 * 1024, 'B')};
    int ready[2], go[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
    int said[2][2];
    pid_t pids[2];
    for (int w = 0; w < 2; ++w) {
      ASSERT_EQ(pipe2(said[w], O_CLOEXEC), 0);
      std::fflush(nullptr);
      pids[w] = fork();
      if (pids[w] == 0) {
        close(ready[0]);
        close(go[1]);
        close(said[w][0]);
        std::string line = "preparo falhou";
        FileBeside file;
        if (chdir(folder.c_str()) == 0 && setgroups(0, nullptr) == 0 &&
            setresgid(writers[w], writers[w], writers[w]) == 0 &&
            setresuid(writers[w], writers[w], writers[w]) == 0 && file.Open(kTarget) &&
            WriteAll(file.Fd(), contents[w].data(), contents[w].size())) {
          (void)!write(ready[1], "p", 1);
          // Both go on when the parent closes its end.
          char byte;
          (void)!read(go[0], &byte, 1);
          line = file.Commit() ? "gravado" : std::string("falhou: ") + FileErrorText(errno).GetText();
        }
        (void)!write(said[w][1], line.data(), line.size());
        _exit(0);
      }
      close(said[w][1]);
    }
    close(ready[1]);
    close(go[0]);
    char bytes[2];
    EXPECT_EQ(read(ready[0], bytes, 1) + read(ready[0], bytes + 1, 1), 2);
    close(go[1]);
    close(ready[0]);
    std::string lines[2];
    for (int w = 0; w < 2; ++w) {
      char buffer[512];
      for (ssize_t n; (n = read(said[w][0], buffer, sizeof buffer)) > 0;)
        lines[w].append(buffer, size_t(n));
      close(said[w][0]);
      waitpid(pids[w], nullptr, 0);
    }
    const std::string now = ReadAll(target);
    const std::string shown = "A " + lines[0] + ", B " + lines[1] + ": " + Shown(now, true);
    EXPECT_TRUE(now == contents[0] || now == contents[1]) << shown;
    for (int w = 0; w < 2; ++w) {
      if (lines[w] == "gravado")
        continue;
      EXPECT_EQ(lines[w], "falhou: o arquivo está sendo gravado por outro programa") << shown;
      EXPECT_TRUE(now == contents[1 - w]) << shown;
    }
  }
  EXPECT_EQ(std::system(("rm -rf '" + pattern + "'").c_str()), 0);
}

// A writer that stopped half-way while its content went in (held in a
// debugger, stopped by a signal) keeps the file taken: the next writer waits
// for it a bounded time, then fails and says why, and the file is as it was.
TEST(KeptFiles, AWriterStoppedHalfWayIsWaitedForABoundedTime)
{
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vt-keptfiles-XXXXXX";
  ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
  ASSERT_EQ(chmod(pattern.c_str(), 0777), 0);
  ASSERT_EQ(geteuid(), 0u) << "the writer is another user: run as root";
  const std::string target = pattern + "/" + kTarget;
  {
    const int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_TRUE(fd >= 0 && WriteAll(fd, "antigo", 6) && fchown(fd, kOwner, kOwner) == 0 && fchmod(fd, 0666) == 0);
    close(fd);
  }
  // The stopped writer's hold on the file, as its Commit took it.
  const int held = open(target.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);

  int said[2];
  ASSERT_EQ(pipe2(said, O_CLOEXEC), 0);
  std::fflush(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t writer = fork();
  if (writer == 0) {
    close(said[0]);
    close(held);
    CTovVar error;
    std::string line = "preparo falhou";
    if (setgroups(0, nullptr) == 0 && setresgid(kOtherUser, kOtherUser, kOtherUser) == 0 &&
        setresuid(kOtherUser, kOtherUser, kOtherUser) == 0)
      line = WriteFileAtomically(target, "novo", 0644, &error) ? "gravado" : error.GetText();
    (void)!write(said[1], line.data(), line.size());
    _exit(0);
  }
  close(said[1]);
  std::string line;
  char buffer[512];
  for (ssize_t n; (n = read(said[0], buffer, sizeof buffer)) > 0;)
    line.append(buffer, size_t(n));
  close(said[0]);
  waitpid(writer, nullptr, 0);
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(line, "Erro na gravação do arquivo: " + target + ": o arquivo está sendo gravado por outro programa.");
  EXPECT_GE(waited, 29.0);
  EXPECT_EQ(ReadAll(target), "antigo");
  close(held);
  EXPECT_EQ(std::system(("rm -rf '" + pattern + "'").c_str()), 0);
}

// A writer as another user, in a child process: opens the file (from the
// folder openIn, when given) and gathers its content, then waits for go to
// close before committing (from the folder commitIn, when given); its word
// ("gravado" or the failure's text) comes with Word.
struct Writer {
  pid_t pid = -1;
  int said = -1;
  int go = -1;

  Writer(uid_t user, const std::string& target, const std::string& content, bool waitForGo,
         const std::string& openIn = "", const std::string& commitIn = "")
  {
    int ready[2], goPipe[2], saidPipe[2];
    if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(goPipe, O_CLOEXEC) != 0 || pipe2(saidPipe, O_CLOEXEC) != 0)
      return;
    std::fflush(nullptr);
    pid = fork();
    if (pid == 0) {
      close(ready[0]);
      close(goPipe[1]);
      close(saidPipe[0]);
      std::string line = "preparo falhou";
      FileBeside file;
      if (setgroups(0, nullptr) == 0 && setresgid(user, user, user) == 0 && setresuid(user, user, user) == 0 &&
          (openIn.empty() || chdir(openIn.c_str()) == 0) && file.Open(target) &&
          WriteAll(file.Fd(), content.data(), content.size())) {
        close(ready[1]);
        char byte;
        if (waitForGo)
          (void)!read(goPipe[0], &byte, 1);
        if (!commitIn.empty() && chdir(commitIn.c_str()) != 0)
          _exit(1);
        line = file.Commit() ? "gravado" : std::string("falhou: ") + FileErrorText(errno).GetText();
      }
      (void)!write(saidPipe[1], line.data(), line.size());
      _exit(0);
    }
    close(ready[1]);
    close(goPipe[0]);
    close(saidPipe[1]);
    char byte;
    (void)!read(ready[0], &byte, 1);  // the content is gathered (or the child ended)
    close(ready[0]);
    go = goPipe[1];
    said = saidPipe[0];
  }

  void Go() { close(go); go = -1; }

  // Whether the writer has ended within ms.
  bool EndsWithin(int ms)
  {
    pollfd p = {said, POLLIN, 0};
    return poll(&p, 1, ms) == 1;
  }

  std::string Word()
  {
    std::string line;
    char buffer[512];
    for (ssize_t n; (n = read(said, buffer, sizeof buffer)) > 0;)
      line.append(buffer, size_t(n));
    close(said);
    if (go >= 0)
      close(go);
    waitpid(pid, nullptr, 0);
    return line;
  }
};

// The owner replaces its file by a rename while another user writes it in
// place: the one that ends last leaves its content, whole, and neither
// writes into a file no name leads to any more. A replacement that ended
// before the other user's content goes in is written over by it; one asked
// for while that content goes in waits for it.
TEST(KeptFiles, AReplacementByRenameAndAWriterInPlaceGoOneAfterTheOther)
{
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vt-keptfiles-XXXXXX";
  ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
  ASSERT_EQ(chmod(pattern.c_str(), 0777), 0);
  ASSERT_EQ(geteuid(), 0u) << "the writers are other users: run as root";
  const std::string target = pattern + "/" + kTarget;
  Put(target, "antigo", 0666);

  {
    SCOPED_TRACE("the replacement ends before the content in place goes in");
    Writer inPlace(kOtherUser, target, "do outro usuario", true);
    Writer owner(kOwner, target, "do dono", false);
    EXPECT_EQ(owner.Word(), "gravado");
    EXPECT_EQ(ReadAll(target), "do dono");
    inPlace.Go();
    const std::string word = inPlace.Word();
    const std::string now = ReadAll(target);
    EXPECT_TRUE(word == "gravado" ? now == "do outro usuario" : now == "do dono") << word << ": " << now;
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kOwner);
    EXPECT_EQ(st.st_mode & 07777, 0666u);
  }
  {
    SCOPED_TRACE("the replacement is asked for while the content in place goes in");
    Writer owner(kOwner, target, "do dono de novo", true);
    // That content going in, as its Commit holds the file.
    const int held = open(target.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    owner.Go();
    EXPECT_FALSE(owner.EndsWithin(1000));
    ASSERT_TRUE(WriteAll(held, "em seu lugar....", 16));
    close(held);
    EXPECT_EQ(owner.Word(), "gravado");
    EXPECT_EQ(ReadAll(target), "do dono de novo");
  }
  {
    SCOPED_TRACE("a name relative to a current folder that changed meanwhile");
    const std::string elsewhere = pattern + "/outra";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0777), 0);
    Put(elsewhere + "/" + kTarget, "outro arquivo", 0666);
    Writer inPlace(kOtherUser, kTarget, "pelo nome relativo", true, pattern, elsewhere);
    inPlace.Go();
    EXPECT_EQ(inPlace.Word(), "gravado");
    EXPECT_EQ(ReadAll(target), "pelo nome relativo");
    EXPECT_EQ(ReadAll(elsewhere + "/" + kTarget), "outro arquivo");
  }
  EXPECT_EQ(std::system(("rm -rf '" + pattern + "'").c_str()), 0);
}

// A stop signal while another user's file is being written in place (the
// old content kept nowhere but in an unnamed scratch file) lets the content
// go in whole before the process ends: the file is never left part new,
// part old.
TEST(KeptFiles, AStopSignalWhileTheContentGoesInPlaceLeavesOneContentWhole)
{
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vt-keptfiles-XXXXXX";
  ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
  ASSERT_EQ(chmod(pattern.c_str(), 0777), 0);
  ASSERT_EQ(geteuid(), 0u) << "the writer is another user: run as root";
  const std::string target = pattern + "/" + kTarget;
  const size_t size = 96 * 1024 * 1024;
  Put(target, std::string(size, 'o'), 0666);
  int said[2];
  ASSERT_EQ(pipe2(said, O_CLOEXEC), 0);
  std::fflush(nullptr);
  const pid_t writer = fork();
  if (writer == 0) {
    close(said[0]);
    FileBeside file;
    const std::string content(size, 'n');
    if (setgroups(0, nullptr) == 0 && setresgid(kOtherUser, kOtherUser, kOtherUser) == 0 &&
        setresuid(kOtherUser, kOtherUser, kOtherUser) == 0 && file.Open(target) &&
        WriteAll(file.Fd(), content.data(), content.size())) {
      InstallStopSignals();
      (void)!write(said[1], "p", 1);
      file.Commit();
      for (;;)
        pause();
    }
    _exit(1);
  }
  close(said[1]);
  char byte = 0;
  ASSERT_EQ(read(said[0], &byte, 1), 1);
  close(said[0]);
  // The signal comes as the first new bytes are seen in the file.
  const int watch = open(target.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(watch, 0);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (pread(watch, &byte, 1, 0) == 1 && byte == 'o' && std::chrono::steady_clock::now() < until) {
  }
  close(watch);
  kill(writer, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status;
  const std::string now = ReadAll(target);
  EXPECT_TRUE(now == std::string(size, 'o') || now == std::string(size, 'n')) << Shown(now, true);
  EXPECT_EQ(std::system(("rm -rf '" + pattern + "'").c_str()), 0);
}

// A program that runs cannot be written in place (a file with another link
// is): the old program stays, and the user is told why in words.
TEST(KeptFiles, ARunningProgramIsNotWrittenOverAndTheUserIsToldWhy)
{
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vt-keptfiles-XXXXXX";
  ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
  const std::string program = pattern + "/programa", other = pattern + "/outro-nome";
  ASSERT_EQ(std::system(("cp /bin/sleep '" + program + "'").c_str()), 0);
  ASSERT_EQ(link(program.c_str(), other.c_str()), 0);
  const std::string old = ReadAll(program);
  int ready[2];
  ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
  std::fflush(nullptr);
  const pid_t running = fork();
  if (running == 0) {
    execl(program.c_str(), "programa", "60", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(ready[1]);
  // The end of the pipe closes when the program replaces the child.
  char byte;
  EXPECT_EQ(read(ready[0], &byte, 1), 0);
  close(ready[0]);
  CTovVar error;
  EXPECT_FALSE(WriteFileAtomically(program, "novo", 0700, &error));
  EXPECT_EQ(std::string(error.GetText()),
            "Erro na gravação do arquivo: " + program + ": o arquivo é um programa em execução.");
  EXPECT_TRUE(ReadAll(program) == old);
  kill(running, SIGKILL);
  waitpid(running, nullptr, 0);
  EXPECT_EQ(std::system(("rm -rf '" + pattern + "'").c_str()), 0);
}

}  // namespace

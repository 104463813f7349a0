#include "platform/tempdir.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

namespace {

std::string WithoutTrailingSlashes(std::string path)
{
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  return path;
}

// True when path is a folder (not a link to one) owned by this user; its
// permissions are then set to 0700 when they are anything else.
bool IsPrivateFolder(const std::string& path)
{
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
  if (ok && (st.st_mode & 07777) != 0700)
    ok = fchmod(fd, 0700) == 0;
  close(fd);
  return ok;
}

std::string UserFolderName()
{
  return "vantiro-" + std::to_string(unsigned(geteuid()));
}

// Folders made by mkdtemp for parents whose usual folder was taken, one per
// parent for the life of the process.
std::mutex gFallbackLock;
std::map<std::string, std::string> gFallbackFolders;

std::string FallbackFolder(const std::string& parent)
{
  std::lock_guard<std::mutex> lock(gFallbackLock);
  auto it = gFallbackFolders.find(parent);
  if (it != gFallbackFolders.end() && IsPrivateFolder(it->second))
    return it->second;
  std::string pattern = (parent == "/" ? "" : parent) + "/" + UserFolderName() + "-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back(0);
  if (!mkdtemp(buf.data()))
    return std::string();
  std::string made(buf.data());
  if (!IsPrivateFolder(made))
    return std::string();
  gFallbackFolders[parent] = made;
  return made;
}

}  // namespace

std::string TempParentFolder()
{
  const char* env = std::getenv("TMPDIR");
  if (env && env[0] == '/') {
    struct stat st;
    if (stat(env, &st) == 0 && S_ISDIR(st.st_mode))
      return WithoutTrailingSlashes(env);
  }
  return "/tmp";
}

std::string PrivateTempFolder(const std::string& parentPath)
{
  std::string parent = WithoutTrailingSlashes(parentPath);
  if (parent.empty() || parent[0] != '/')
    return std::string();
  std::string folder = (parent == "/" ? "" : parent) + "/" + UserFolderName();
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    folder.clear();
  if (folder.empty() || !IsPrivateFolder(folder))
    folder = FallbackFolder(parent);
  if (folder.empty())
    return std::string();
  return folder + "/";
}

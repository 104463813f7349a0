#include "shell/product.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

const char* const kProductName = "Vantiro";

std::string UserHomeFolder()
{
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/')
    return home;
  // Without HOME the password database names it: a shared folder such as
  // /tmp would let any local user plant the update server and its key.
  struct passwd entry;
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/')
    return found->pw_dir;
  return std::string();
}

std::string UserConfigFolder()
{
  // $XDG_CONFIG_HOME/Vantiro (~/.config/Vantiro by default).
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    std::string home = UserHomeFolder();
    if (!home.empty())
      base = home + "/.config";
  }
  return base.empty() ? base : base + "/" + kProductName;
}

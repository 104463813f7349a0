/*
 * Gives tests throwaway local servers: each start makes a private temporary folder, picks or
 * learns a loopback port, launches a child process and polls until it can be used. PythonServer
 * passes the script a port file and a capture folder, waits for the port file to appear and reads
 * the port from it. TinyProxy writes its own configuration for a free port and is ready once that
 * port accepts connections. Both keep the started process and remove their folder on destruction,
 * and `port` and `dir` hold meaningful values only after a successful Start.
 */
#pragma once
// Real servers on 127.0.0.1 for the HTTP and error-report tests: the Python
// HTTP server of tests/fixtures/http_server.py and Debian's tinyproxy, each
// started by the test with its own files in a private folder.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ftw.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"

namespace httptest {

inline std::string MakeFolder(const char* tag)
{
  std::string pattern = std::string("/tmp/vantiro-") + tag + "-XXXXXX";
  // mkdtemp fills in the X's through the string's own buffer; on failure the empty string is
  // returned, which RemoveTree treats as nothing to remove.
  char* made = mkdtemp(&pattern[0]);
  return made ? std::string(made) : std::string();
}

inline void RemoveTree(const std::string& dir)
{
  if (dir.empty())
    return;
  // FTW_DEPTH visits a folder's contents before the folder itself, so remove finds every folder
  // already empty; FTW_PHYS removes symbolic links rather than following them; at most 16
  // descriptors stay open during the walk.
  nftw(dir.c_str(), [](const char* path, const struct stat*, int, struct FTW*) { return remove(path); }, 16,
       FTW_DEPTH | FTW_PHYS);
}

// A file that cannot be opened gives the empty string.
inline std::string ReadFile(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The socket is closed before returning, so the caller must bind the port again; the result is 0
// when binding fails.
inline int FreePort()
{
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

inline bool PortAnswers(int port)
{
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// A port on 127.0.0.1 where nothing listens: a server that is not running.
inline int ClosedPort()
{
  int port = FreePort();
  // EXPECT rather than ASSERT: a port that answers is recorded as a failure but still returned.
  EXPECT_FALSE(PortAnswers(port));
  return port;
}

// Polls every 20 ms; the check after the loop counts a condition that became true during the last
// sleep. With the default 10000 ms that is about 500 polls.
inline bool WaitFor(const std::function<bool()>& ready, int ms = 10000)
{
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (ready())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return ready();
}

// tests/fixtures/http_server.py on 127.0.0.1; dir receives its captures.
class PythonServer {
 public:
  ~PythonServer() { Stop(); }

  bool Start(int fixedPort = 0)
  {
    dir = MakeFolder("http");
    std::string portFile = dir + "/port";
    std::vector<std::string> args = {"/usr/bin/python3", std::string(VANTIRO_TEST_FIXTURES) + "/http_server.py",
                                     "--port-file", portFile, "--capture-dir", dir,
                                     "--port", std::to_string(fixedPort)};
    std::string error;
    m_process = StartProcess(args, "", nullptr, &error);
    // On failure the folder already exists; Stop, called from the destructor, removes it.
    if (m_process.pid <= 0)
      return false;
    if (!WaitFor([&] { return FileExists(portFile); })) {
      Stop();
      return false;
    }
    // The port always comes from the port file, so a fixedPort of 0 works too; content that is not
    // a number reads as 0 and Start returns false.
    port = std::atoi(ReadFile(portFile).c_str());
    return port > 0;
  }

  void Stop()
  {
    KillProcess(m_process);
    RemoveTree(dir);
    // Clearing `dir` makes the destructor's second Stop skip the removal.
    dir.clear();
  }

  std::string Address() const { return "127.0.0.1:" + std::to_string(port); }

  int port = 0;
  std::string dir;

 private:
  StartedProcess m_process;
};

// Debian's tinyproxy on a free loopback port, with Basic authorization when
// a user is given.
class TinyProxy {
 public:
  ~TinyProxy()
  {
    KillProcess(m_process);
    RemoveTree(dir);
  }

  bool Start(const std::string& user = "", const std::string& password = "")
  {
    dir = MakeFolder("proxy");
    port = FreePort();
    std::string conf = dir + "/tinyproxy.conf";
    std::ofstream out(conf);
    // The proxy listens on and accepts clients from loopback only, and it logs into its own
    // folder.
    out << "Port " << port << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nAllow 127.0.0.1\n"
        << "LogLevel Info\nLogFile \"" << dir << "/tinyproxy.log\"\nDisableViaHeader Yes\n";
    if (!user.empty())
      out << "BasicAuth " << user << " " << password << "\n";
    // Closing flushes the file before tinyproxy reads it.
    out.close();
    std::string error;
    // "-d" keeps tinyproxy in the foreground, so the started process is the proxy itself and
    // KillProcess stops it.
    m_process = StartProcess({"tinyproxy", "-d", "-c", conf}, "", nullptr, &error);
    if (m_process.pid <= 0)
      return false;
    return WaitFor([&] { return PortAnswers(port); });
  }

  int port = 0;
  std::string dir;

 private:
  StartedProcess m_process;
};

}  // namespace httptest

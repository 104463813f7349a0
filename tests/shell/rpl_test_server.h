#pragma once
// The replication server of the tests. The program only has the client side
// of the conversation; this is a server that answers it the way the client
// expects, over its own central database (number 1): it hands out client
// numbers with RegisterReplicationClient, builds each client's download
// with BuildReplicationPacket and applies uploads with
// ApplyReplicationPacket. It writes a transcript of every line and frame.
//
// It runs in a process of its own (the test program started again with
// VANTIRO_RPL_SERVER_DB set), because the embedded engine opens a database
// file for one process at a time and every database call of the layer goes
// to the process's default connection. RplTestServer starts and stops it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <csignal>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/format.h"
#include "base/messages.h"
#include "base/text.h"
#include "database/replication.h"
#include "database/rplpacket.h"
#include "database/tovdb.h"
#include "database/tovtable.h"
#include "platform/process.h"

namespace rplserver {

// ---- raw socket helpers (shared with the scripted peers of the tests) -----------------------

inline bool SendAll(int fd, const void* data, size_t n)
{
  auto* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
    if (k <= 0)
      return false;
    p += k;
    n -= size_t(k);
  }
  return true;
}

inline bool RecvAll(int fd, void* data, size_t n)
{
  auto* p = static_cast<char*>(data);
  while (n > 0) {
    ssize_t k = ::recv(fd, p, n, 0);
    if (k <= 0)
      return false;
    p += k;
    n -= size_t(k);
  }
  return true;
}

// One line up to CR LF (without it); false when the peer went away first.
inline bool RecvLine(int fd, std::string& line)
{
  line.clear();
  char c;
  while (RecvAll(fd, &c, 1)) {
    if (c == '\n' && !line.empty() && line.back() == '\r') {
      line.pop_back();
      return true;
    }
    line += c;
  }
  return false;
}

inline void PutU32(std::string& out, uint32_t v)
{
  for (int i = 0; i < 4; ++i)
    out += char(uint8_t(v >> (8 * i)));
}

inline std::string Frame(const std::string& payload)
{
  std::string f = "\xAD\xDE\xED\xFE";
  PutU32(f, uint32_t(payload.size()));
  f += payload;
  f += "\xED\xFE\xAD\xDE";
  PutU32(f, 0);
  return f;
}

inline bool RecvFrame(int fd, std::string& payload)
{
  unsigned char head[8];
  if (!RecvAll(fd, head, 8) || std::memcmp(head, "\xAD\xDE\xED\xFE", 4) != 0)
    return false;
  uint32_t n = uint32_t(head[4]) | uint32_t(head[5]) << 8 | uint32_t(head[6]) << 16 | uint32_t(head[7]) << 24;
  payload.assign(n, '\0');
  unsigned char tail[8];
  return (n == 0 || RecvAll(fd, &payload[0], n)) && RecvAll(fd, tail, 8) &&
         std::memcmp(tail, "\xED\xFE\xAD\xDE", 4) == 0;
}

// A listening socket on 127.0.0.1 (port 0: any free one); the port chosen.
inline int Listen(int& port)
{
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    return -1;
  }
  port = ntohs(a.sin_port);
  return fd;
}

// A peer on a free port that runs its script on the first connection and
// remembers every line the client sent.
class ScriptedPeer {
 public:
  using Script = std::function<void(int fd, ScriptedPeer& peer)>;
  explicit ScriptedPeer(Script script)
  {
    listen_ = Listen(port);
    thread_ = std::thread([this, script] {
      int fd = ::accept(listen_, nullptr, nullptr);
      if (fd < 0)
        return;
      script(fd, *this);
      // Whatever the client still says is recorded (and answered) until it
      // hangs up.
      std::string line;
      while (RecvLine(fd, line)) {
        lines.push_back(line);
        SendAll(fd, "221 ok\r\n", 8);
      }
      ::close(fd);
    });
  }
  ~ScriptedPeer()
  {
    ::shutdown(listen_, SHUT_RDWR);
    ::close(listen_);
    if (thread_.joinable())
      thread_.join();
  }
  // Reads a line into the record and sends the answer (when not empty).
  bool Expect(int fd, const std::string& answer)
  {
    std::string line;
    if (!RecvLine(fd, line))
      return false;
    lines.push_back(line);
    return answer.empty() || SendAll(fd, (answer + "\r\n").data(), answer.size() + 2);
  }
  // Answers each line by its command word from the table ("500 ?" for a
  // word not in it) until the client hangs up or `then`, called with the
  // command after its answer went out, returns false.
  void AnswerByCommand(int fd, const std::map<std::string, std::string>& answers,
                       const std::function<bool(const std::string& command)>& then)
  {
    std::string line;
    while (RecvLine(fd, line)) {
      lines.push_back(line);
      const std::string command = line.substr(0, line.find(' '));
      const auto found = answers.find(command);
      const std::string answer = found == answers.end() ? "500 ?" : found->second;
      SendAll(fd, (answer + "\r\n").data(), answer.size() + 2);
      if (!then(command))
        return;
    }
  }
  void Join()
  {
    if (thread_.joinable())
      thread_.join();
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port); }

  int port = 0;
  std::vector<std::string> lines;

 private:
  int listen_ = -1;
  std::thread thread_;
};

// Ends the test program when a test is still running after that many
// seconds: a hang fails the run instead of blocking it.
class Watchdog {
 public:
  Watchdog(int seconds, std::string what) : what_(std::move(what))
  {
    thread_ = std::thread([this, seconds] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!done_.wait_for(lock, std::chrono::seconds(seconds), [this] { return disarmed_; })) {
        std::fprintf(stderr, "watchdog: %s still running after %d s\n", what_.c_str(), seconds);
        std::fflush(stderr);
        _exit(86);
      }
    });
  }
  ~Watchdog()
  {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      disarmed_ = true;
    }
    done_.notify_all();
    thread_.join();
  }

 private:
  std::string what_;
  std::mutex mutex_;
  std::condition_variable done_;
  bool disarmed_ = false;
  std::thread thread_;
};

// ---- the server -----------------------------------------------------------------------------------

class Server {
 public:
  Server(const std::string& transcript, bool autoRelease) : transcript_(transcript), autoRelease_(autoRelease)
  {
    const char* marks = std::getenv("VANTIRO_RPL_SERVER_MARKS");
    marks_ = marks ? marks : "";
  }

  // Serves one connection after another until SHUTDOWN.
  void Run(int listenFd)
  {
    while (!shutdown_) {
      int fd = ::accept(listenFd, nullptr, nullptr);
      if (fd < 0)
        continue;
      Serve(fd);
      ::close(fd);
      Log("-- fechada");
    }
  }

 private:
  void Log(const std::string& line)
  {
    std::ofstream out(transcript_, std::ios::app | std::ios::binary);
    out << line << "\n";
  }
  bool Reply(int fd, const std::string& line)
  {
    Log("S: " + line);
    return SendAll(fd, (line + "\r\n").data(), line.size() + 2);
  }
  static std::string OneLine(const char* text)
  {
    std::string s = text ? text : "";
    for (char& c : s)
      if (c == '\r' || c == '\n')
        c = ' ';
    return s;
  }
  // With VANTIRO_RPL_SERVER_MARKS set, a file in that folder names the step
  // the server is at, so that a test can end a process there; while the file
  // "hold" is there, the server waits at that step for a while first.
  void Mark(const char* step)
  {
    if (marks_.empty())
      return;
    std::ofstream(marks_ + "/" + step) << ::getpid();
    if (std::filesystem::exists(marks_ + "/hold"))
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  }
  int64_t Generator(const char* name)
  {
    CTovTable t;
    return t.GenId(name, 0);
  }
  int64_t ClientPosition(int32_t number)
  {
    CTovTable t;
    int64_t v = 0;
    if (t.Open("RPL_DATABASES", false, false, nullptr, -2)) {
      t.Query(Format("SELECT * FROM RPL_DATABASES WHERE NUMERO = %d", number));
      if (!t.IsEof())
        v = CTovVar(t.GetField("ULT_REGISTRO")).ToInt64();
      t.Close();
    }
    return v;
  }

  void Serve(int fd)
  {
    int64_t final = 0;
    if (!Reply(fd, "200 servidor de replicacao pronto"))
      return;
    std::string line;
    while (RecvLine(fd, line)) {
      Log("C: " + line);
      std::istringstream words(line);
      std::string command;
      words >> command;
      if (command == "HELO") {
        Reply(fd, "250 ok");
      } else if (command == "GETID") {
        Reply(fd, "200 1");
      } else if (command == "GETFINALCOUNT") {
        final = Generator("REPLICATION_LOG");
        Reply(fd, "200 " + std::to_string(final));
      } else if (command == "GETDATA") {
        long long current = 0;
        int own = 0, size = 0;
        words >> current >> own >> size;
        int64_t start = current;
        CTovVar packet;
        PacketBuildStatus built = PACKET_ERROR;
        Mark("building");
        BuildReplicationPacket(packet, start, own, 0, size, &built);
        std::string bytes(packet.GetText(), size_t(packet.Length()));
        // Nothing more can go while the transaction holding the next log
        // number is open: this download ends, the next one resumes from
        // what the client applied.
        if (built == PACKET_NOTHING && start < final)
          start = final;
        Reply(fd, "200 " + std::to_string(bytes.size()) + " " + std::to_string(start));
        // A client told "no bytes" before the end reads no frame.
        if (!bytes.empty() || start >= final) {
          Log("S: [quadro " + std::to_string(bytes.size()) + "]");
          SendAll(fd, Frame(bytes).data(), bytes.size() + 16);
        }
      } else if (command == "GETLASTUPDATE") {
        int own = 0;
        words >> own;
        Mark("upload");
        Reply(fd, "200 " + std::to_string(ClientPosition(own)));
      } else if (command == "PUTDATA") {
        size_t n = 0;
        words >> n;
        Reply(fd, "200 envie o pacote");
        Mark("receiving");
        std::string payload;
        if (!RecvFrame(fd, payload))
          return;
        Log("C: [quadro " + std::to_string(payload.size()) + "]");
        Mark("applying");
        CTovVar error("");
        CTovVar packet = BytesToText(payload.data(), int32_t(payload.size()));
        if (payload.size() == n && ApplyReplicationPacket(packet, false, &error, nullptr))
          Reply(fd, "200 pacote aplicado");
        else
          Reply(fd, "500 " + OneLine(error.GetText()));
      } else if (command == "CREATEID") {
        int requested = 0;
        std::string identity, name;
        words >> requested >> identity;
        std::getline(words, name);
        if (!name.empty() && name[0] == ' ')
          name.erase(0, 1);
        CTovVar got = RegisterReplicationClient(requested, CTovVar(identity.c_str()), CTovVar(name.c_str()));
        if (got.GetType() == VAR_INT32) {
          if (autoRelease_) {
            CTovTable t;
            t.Open("RDB$DATABASE", false, true, nullptr, -2);
            t.Execute(Format("UPDATE RPL_DATABASES SET LIBERADO = 'S' WHERE NUMERO = %d", got.ToInt()), false);
            t.Commit(true, false);
          }
          Reply(fd, "1 " + std::to_string(got.ToInt()));
        } else {
          // Read, but not granted: the client shows the line.
          Reply(fd, "0 0 " + OneLine(got.GetText()));
        }
      } else if (command == "QUIT") {
        Reply(fd, "221 ate logo");
        return;
      } else if (command == "SHUTDOWN") {
        Reply(fd, "200 encerrando");
        shutdown_ = true;
        return;
      } else {
        Reply(fd, "500 comando desconhecido");
      }
    }
  }

  std::string transcript_;
  bool autoRelease_;
  bool shutdown_ = false;
  std::string marks_;
};

// Work a test program has the server process start beside serving (writers
// on the central database), run once the central database is open.
inline std::function<void()>& ServerSideWork()
{
  static std::function<void()> work;
  return work;
}

// In the server process: serves the central database named by the
// environment and ends the process. Nothing when the variable is not set.
inline void ServeIfAsked()
{
  const char* db = std::getenv("VANTIRO_RPL_SERVER_DB");
  if (!db || !*db)
    return;
  // A test program that dies takes its server with it.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() == 1)
    _exit(5);
  const char* dir = std::getenv("VANTIRO_RPL_SERVER_DIR");
  std::string folder = dir ? dir : "/tmp";
  // FIREBIRD_LOCK is the test process's: a database file that both opened at
  // once would be refused instead of damaged.
  SetMessageAnswerHook([](const char*, const char*, int32_t style) -> int32_t {
    return (style & MSG_YES_NO) == MSG_YES_NO ? ANSWER_NO : ANSWER_OK;
  });
  CTovDb* central = new CTovDb();
  if (!central->Open("SYSDBA", "", db))
    _exit(3);
  gDatabase = central;
  int port = 0;
  int fd = Listen(port);
  if (fd < 0)
    _exit(4);
  if (ServerSideWork())
    ServerSideWork()();
  Server server(folder + "/transcript.txt", std::getenv("VANTIRO_RPL_SERVER_RELEASE") != nullptr);
  {
    std::ofstream out(folder + "/port.tmp");
    out << port;
  }
  std::rename((folder + "/port.tmp").c_str(), (folder + "/port").c_str());
  server.Run(fd);
  central->Close();
  std::fflush(nullptr);
  _exit(0);
}

// In the test process: starts and stops the server on a central database
// file that no connection of the test holds open.
class RplTestServer {
 public:
  ~RplTestServer() { Stop(); }

  bool Start(const std::string& centralPath, const std::string& folder, bool autoRelease,
             const std::string& someTest, const std::vector<std::string>& extraEnv = {})
  {
    folder_ = folder;
    std::filesystem::create_directories(folder);
    std::filesystem::remove(folder + "/port");
    std::filesystem::remove(folder + "/transcript.txt");
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "VANTIRO_RPL_SERVER", 18) != 0)
        env.push_back(*e);
    env.push_back("VANTIRO_RPL_SERVER_DB=" + centralPath);
    env.push_back("VANTIRO_RPL_SERVER_DIR=" + folder);
    if (autoRelease)
      env.push_back("VANTIRO_RPL_SERVER_RELEASE=1");
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
      return false;
    self[n] = 0;
    // The test program's own start: the environment's set-up serves and ends
    // the process before any test runs; one test is named so that it does.
    std::string error;
    process_ = StartProcess({self, "--gtest_filter=" + someTest}, "", &env, &error);
    if (process_.pid <= 0)
      return false;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      std::ifstream in(folder + "/port");
      if (in >> port_)
        return true;
      int code = 0;
      if (WaitProcess(process_, 0, &code))
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Asks the server to end (so that it closes its database), else kills it.
  void Stop()
  {
    if (process_.pid <= 0)
      return;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (port_ > 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      std::string line;
      RecvLine(fd, line);
      SendAll(fd, "SHUTDOWN\r\n", 10);
      RecvLine(fd, line);
    }
    ::close(fd);
    int code = 0;
    if (!WaitProcess(process_, 20000, &code))
      KillProcess(process_);
    process_.pid = -1;
  }

  // Ends the server at once (SIGKILL), as a crash would.
  void Kill()
  {
    if (process_.pid <= 0)
      return;
    KillProcess(process_);
    process_.pid = -1;
  }

  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  int Port() const { return port_; }

  // The transcript lines so far.
  std::vector<std::string> Transcript() const
  {
    std::vector<std::string> lines;
    std::ifstream in(folder_ + "/transcript.txt", std::ios::binary);
    std::string line;
    while (std::getline(in, line))
      lines.push_back(line);
    return lines;
  }
  void ForgetTranscript() const { std::filesystem::remove(folder_ + "/transcript.txt"); }

 private:
  std::string folder_;
  int port_ = 0;
  StartedProcess process_;
};

}  // namespace rplserver

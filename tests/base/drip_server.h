#pragma once
// A hostile peer on 127.0.0.1 for the network deadline tests: it accepts one
// connection at a time, optionally reads a request up to its blank line,
// sends a head at once and then one byte every interval, for ever (with an
// interval of 0, a flood of bytes as fast as the client takes them); and a
// watchdog that ends the test program when a call under test never returns.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace driptest {

// A socket listening on a free port of 127.0.0.1; port stays as it was when
// none could be had.
inline int ListenOnLoopback(int backlog, int& port)
{
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd, backlog) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  return fd;
}

class DripServer {
 public:
  DripServer(std::string head, bool readRequest, int intervalMs)
      : m_head(std::move(head)), m_readRequest(readRequest), m_intervalMs(intervalMs)
  {
    m_listen = ListenOnLoopback(4, port);
    m_thread = std::thread([this] { Run(); });
  }

  ~DripServer()
  {
    m_stop = true;
    m_thread.join();
    close(m_listen);
  }

  std::string Address() const { return "127.0.0.1:" + std::to_string(port); }

  int port = 0;

 private:
  bool Wait(int fd, short events, int ms)
  {
    pollfd p = {fd, events, 0};
    return poll(&p, 1, ms) > 0;
  }

  void Run()
  {
    while (!m_stop) {
      if (!Wait(m_listen, POLLIN, 50))
        continue;
      int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0)
        continue;
      Serve(fd);
      close(fd);
    }
  }

  void Serve(int fd)
  {
    std::string request;
    while (m_readRequest && !m_stop && request.find("\r\n\r\n") == std::string::npos) {
      if (!Wait(fd, POLLIN, 50))
        continue;
      char buf[4096];
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0)
        return;
      request.append(buf, size_t(n));
    }
    if (!m_head.empty() && send(fd, m_head.data(), m_head.size(), MSG_NOSIGNAL) < 0)
      return;
    if (m_intervalMs == 0) {
      const std::string block(64 * 1024, 'x');
      while (!m_stop) {
        pollfd p = {fd, POLLOUT, 0};
        if (poll(&p, 1, 20) > 0 && send(fd, block.data(), block.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
            errno != EAGAIN)
          return;
      }
      return;
    }
    auto next = std::chrono::steady_clock::now();
    while (!m_stop) {
      next += std::chrono::milliseconds(m_intervalMs);
      while (!m_stop && std::chrono::steady_clock::now() < next) {
        // The client hanging up ends this connection.
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 20) > 0) {
          char buf[256];
          if (recv(fd, buf, sizeof buf, MSG_DONTWAIT) <= 0)
            return;
        }
      }
      if (send(fd, "x", 1, MSG_NOSIGNAL) != 1)
        return;
    }
  }

  std::string m_head;
  bool m_readRequest;
  int m_intervalMs;
  int m_listen = -1;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// Ends the whole program when not dismissed in time, so that a call that
// waits for ever fails the test instead of blocking the run.
class Watchdog {
 public:
  explicit Watchdog(int seconds)
  {
    m_thread = std::thread([this, seconds] {
      std::unique_lock<std::mutex> lock(m_mutex);
      if (!m_done.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_dismissed; })) {
        std::fprintf(stderr, "watchdog: the call under test did not return in %d s\n", seconds);
        std::_Exit(3);
      }
    });
  }

  ~Watchdog()
  {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_dismissed = true;
    }
    m_done.notify_all();
    m_thread.join();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_done;
  bool m_dismissed = false;
  std::thread m_thread;
};

}  // namespace driptest

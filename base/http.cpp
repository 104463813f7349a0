// A small HTTP/1.0 client over a blocking-with-deadline TCP socket. HTTP/1.0
// keeps the response simple for everyone on the way: the server closes the
// connection after the body and never chunks it.
#include "base/http.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "base/base64.h"
#include "base/format.h"
#include "base/memory.h"
#include "base/text.h"
#include "platform/netstate.h"

namespace {

const char* const kUserAgent = "Base TovSoftware 3.0";
const int32_t kDefaultProxyPort = 3128;
const size_t kPieceSize = 1024;
// A server or proxy that stops answering gives up the request after this
// long without progress (connect, each write, each read).
const int kIdleTimeoutMs = 60000;
// A peer that sends a byte now and then never trips the idle time-out; the
// whole exchange (connect, request, answer) must end within this.
std::atomic<int32_t> gDeadlineMs{kDefaultHttpDeadlineMs};
thread_local std::string tLastError;
const size_t kMaxHeaderBytes = 64 * 1024;

std::string Bytes(const CTovVar& v)
{
  if (v.IsText())
    return std::string(v.TextView());
  if (v.GetType() == VAR_BINARY) {
    Blob b = v.GetBlob();
    if (b.length <= 0 || !b.data)
      return std::string();
    std::string out(static_cast<const char*>(BlobLock(b.data)), size_t(b.length));
    BlobUnlock(b.data);
    return out;
  }
  return std::string();
}

// A host, path or request-line part must not carry blanks or control bytes:
// they would end the request line or start a header of the caller's text.
bool IsTokenSafe(const std::string& s)
{
  for (unsigned char c : s)
    if (c <= 0x20 || c == 0x7F)
      return false;
  return true;
}

// A header value may hold blanks but no line break.
bool IsHeaderSafe(const std::string& s)
{
  for (unsigned char c : s)
    if (c == '\r' || c == '\n' || c == 0)
      return false;
  return true;
}

// "name", "name:port", "[v6]" or "[v6]:port"; port "" when not given.
bool SplitHostPort(const std::string& text, std::string* host, std::string* port)
{
  port->clear();
  if (!text.empty() && text[0] == '[') {
    size_t close = text.find(']');
    if (close == std::string::npos)
      return false;
    *host = text.substr(1, close - 1);
    if (close + 1 < text.size()) {
      if (text[close + 1] != ':')
        return false;
      *port = text.substr(close + 2);
    }
  } else {
    size_t colon = text.find(':');
    if (colon != std::string::npos && text.find(':', colon + 1) == std::string::npos) {
      *host = text.substr(0, colon);
      *port = text.substr(colon + 1);
    } else {
      *host = text;
    }
  }
  if (host->empty())
    return false;
  if (port->empty())
    return true;
  if (port->size() > 5 || !std::all_of(port->begin(), port->end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  int n = std::atoi(port->c_str());
  return n >= 1 && n <= 65535;
}

using Clock = std::chrono::steady_clock;

// How often a wait looks whether its caller gave the request up.
const int kCancelLookMs = 50;

class Connection {
 public:
  Connection(Clock::time_point deadline, const std::function<bool()>& cancelled)
      : m_deadline(deadline), m_cancelled(cancelled)
  {
  }

  ~Connection()
  {
    if (m_fd >= 0)
      close(m_fd);
  }

  bool Connect(const struct addrinfo* list)
  {
    for (const struct addrinfo* ai = list; ai; ai = ai->ai_next) {
      int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
      if (fd < 0)
        continue;
      int rc = connect(fd, ai->ai_addr, ai->ai_addrlen);
      if (rc != 0 && errno == EINPROGRESS) {
        struct pollfd p = {fd, POLLOUT, 0};
        int err = 0;
        socklen_t len = sizeof err;
        if (PollWait(&p) > 0 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0)
          rc = 0;
      }
      if (rc == 0) {
        m_fd = fd;
        return true;
      }
      close(fd);
    }
    return false;
  }

  bool SendAll(const std::string& data)
  {
    size_t sent = 0;
    while (sent < data.size()) {
      ssize_t n = send(m_fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n > 0) {
        sent += size_t(n);
        continue;
      }
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        struct pollfd p = {m_fd, POLLOUT, 0};
        if (PollWait(&p) <= 0)
          return false;
        continue;
      }
      return false;
    }
    return true;
  }

  // One line without its CR LF; false at the end of the stream or when the
  // headers grow beyond reason.
  bool ReadLine(std::string* line)
  {
    line->clear();
    for (;;) {
      size_t nl = m_buffer.find('\n', m_pos);
      if (nl != std::string::npos) {
        line->assign(m_buffer, m_pos, nl - m_pos);
        m_pos = nl + 1;
        if (!line->empty() && line->back() == '\r')
          line->pop_back();
        return true;
      }
      if (m_pos > 0) {
        m_buffer.erase(0, m_pos);
        m_pos = 0;
      }
      if (m_buffer.size() > kMaxHeaderBytes || !Fill())
        return false;
    }
  }

  // Up to want bytes, fewer only at the end of the stream or on an error.
  size_t Read(char* out, size_t want)
  {
    size_t got = 0;
    while (got < want) {
      if (m_pos == m_buffer.size()) {
        m_buffer.clear();
        m_pos = 0;
        if (!Fill())
          break;
      }
      size_t n = std::min(want - got, m_buffer.size() - m_pos);
      std::memcpy(out + got, m_buffer.data() + m_pos, n);
      m_pos += n;
      got += n;
    }
    return got;
  }

  bool TimedOut() const { return m_timedOut; }
  bool Cancelled() const { return m_wasCancelled; }

 private:
  // Milliseconds left of the exchange; 0 once the deadline has passed.
  int RemainingMs()
  {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - Clock::now()).count();
    if (left <= 0) {
      m_timedOut = true;
      return 0;
    }
    return int(std::min<int64_t>(left, kIdleTimeoutMs));
  }

  // Whether the caller gave the request up; once it did, every wait fails.
  bool GivenUp()
  {
    if (!m_wasCancelled && m_cancelled && m_cancelled())
      m_wasCancelled = true;
    return m_wasCancelled;
  }

  // poll for one descriptor, bounded by the idle time-out and the deadline,
  // and given up as soon as the caller gives the request up.
  int PollWait(struct pollfd* p)
  {
    auto idleEnd = Clock::now() + std::chrono::milliseconds(kIdleTimeoutMs);
    for (;;) {
      if (GivenUp())
        return 0;
      int wait = RemainingMs();
      auto idleLeft = std::chrono::duration_cast<std::chrono::milliseconds>(idleEnd - Clock::now()).count();
      if (wait == 0 || idleLeft <= 0)
        return 0;
      wait = int(std::min<int64_t>(wait, idleLeft));
      if (m_cancelled)
        wait = std::min(wait, kCancelLookMs);
      int r = poll(p, 1, wait);
      if (r < 0 && errno == EINTR)
        continue;
      if (r == 0 && m_cancelled)
        continue;
      if (r == 0)
        RemainingMs();
      return r;
    }
  }

  bool Fill()
  {
    if (m_fd < 0 || m_ended)
      return false;
    // A fast peer never makes us wait: the deadline is checked here as well.
    if (RemainingMs() == 0 || GivenUp()) {
      m_ended = true;
      return false;
    }
    char chunk[16384];
    for (;;) {
      ssize_t n = recv(m_fd, chunk, sizeof chunk, 0);
      if (n > 0) {
        if (m_pos > 0 && m_pos == m_buffer.size()) {
          m_buffer.clear();
          m_pos = 0;
        }
        m_buffer.append(chunk, size_t(n));
        return true;
      }
      if (n == 0) {
        m_ended = true;
        return false;
      }
      if (errno == EINTR)
        continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        struct pollfd p = {m_fd, POLLIN, 0};
        if (PollWait(&p) > 0)
          continue;
      }
      m_ended = true;
      return false;
    }
  }

  Clock::time_point m_deadline;
  const std::function<bool()>& m_cancelled;
  bool m_wasCancelled = false;
  int m_fd = -1;
  std::string m_buffer;
  size_t m_pos = 0;
  bool m_ended = false;
  bool m_timedOut = false;
};

std::string HeaderValue(const std::string& line)
{
  size_t colon = line.find(':');
  std::string v = colon == std::string::npos ? std::string() : line.substr(colon + 1);
  size_t a = v.find_first_not_of(" \t");
  size_t b = v.find_last_not_of(" \t");
  return a == std::string::npos ? std::string() : v.substr(a, b - a + 1);
}

// What a response's head says beyond its length.
struct ResponseHead {
  int status = 0;
  // "Content-Range: bytes FIRST-LAST/WHOLE": FIRST and WHOLE (-1: not given
  // or not understood).
  int64_t rangeFirst = -1;
  int64_t rangeWhole = -1;
};

// "bytes FIRST-LAST/WHOLE" (WHOLE may be "*"), or "bytes */WHOLE" (the
// answer to a part beyond the end).
void ReadContentRange(const std::string& value, ResponseHead* head)
{
  if (!StartsWithNoCase(value, 0, "bytes "))
    return;
  const char* p = value.c_str() + 6;
  char* end = nullptr;
  if (*p == '*' && p[1] == '/') {
    long long whole = std::strtoll(p + 2, &end, 10);
    if (end != p + 2 && *end == 0 && whole >= 0)
      head->rangeWhole = whole;
    return;
  }
  long long first = std::strtoll(p, &end, 10);
  if (end == p || *end != '-' || first < 0)
    return;
  p = end + 1;
  long long last = std::strtoll(p, &end, 10);
  if (end == p || *end != '/' || last < first)
    return;
  p = end + 1;
  long long whole = -1;
  if (*p != '*') {
    whole = std::strtoll(p, &end, 10);
    if (end == p || *end != 0 || whole <= last)
      return;
  }
  head->rangeFirst = first;
  head->rangeWhole = whole;
}

// Reads the status line and the headers. False for anything but a 2xx
// answer whose body this client can read; total is the announced length or -1.
bool ReadResponseHead(Connection& conn, int64_t* total, ResponseHead* out = nullptr)
{
  ResponseHead ignored;
  ResponseHead* head = out ? out : &ignored;
  std::string line;
  size_t headerBytes = 0;
  for (;;) {
    if (!conn.ReadLine(&line))
      return false;
    // "HTTP/1.x NNN reason"
    if (line.compare(0, 5, "HTTP/") != 0)
      return false;
    size_t sp = line.find(' ');
    if (sp == std::string::npos || line.size() < sp + 4)
      return false;
    std::string code = line.substr(sp + 1, 3);
    if (!std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    int status = std::atoi(code.c_str());
    head->status = status;
    *total = -1;
    bool chunked = false;
    bool badLength = false;
    for (;;) {
      if (!conn.ReadLine(&line))
        return false;
      headerBytes += line.size() + 2;
      if (headerBytes > kMaxHeaderBytes)
        return false;
      if (line.empty())
        break;
      if (StartsWithNoCase(line, 0, "content-length:")) {
        std::string v = HeaderValue(line);
        if (v.empty() || v.size() > 10 || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }))
          badLength = true;
        else {
          int64_t n = std::strtoll(v.c_str(), nullptr, 10);
          // A value's length is an int32: a longer body cannot be held.
          if (n > INT32_MAX || (*total >= 0 && *total != n))
            badLength = true;
          *total = n;
        }
      } else if (StartsWithNoCase(line, 0, "content-range:")) {
        ReadContentRange(HeaderValue(line), head);
      } else if (StartsWithNoCase(line, 0, "transfer-encoding:")) {
        std::string v = HeaderValue(line);
        if (!StartsWithNoCase(v, 0, "identity"))
          chunked = true;
      }
    }
    if (status >= 100 && status < 200)
      continue;  // an interim answer: the real one follows
    return status >= 200 && status < 300 && !chunked && !badLength;
  }
}

void Fail(const char* reason, const std::string& host)
{
  tLastError = std::string(Format(reason, host.c_str()).GetText());
}

}  // namespace

void SetHttpDeadline(int32_t ms) { gDeadlineMs = ms > 0 ? ms : kDefaultHttpDeadlineMs; }

int32_t HttpDeadline() { return gDeadlineMs; }

CTovVar HttpLastError() { return CTovVar(tLastError.c_str()); }

namespace {

// The reason of a failed exchange: the connection's own state first.
void FailOn(const Connection& conn, const char* reason, const std::string& host)
{
  if (conn.Cancelled())
    Fail("A comunicação com o servidor %s foi interrompida.", host);
  else
    Fail(conn.TimedOut() ? "Tempo esgotado na comunicação com o servidor %s." : reason, host);
}

// Checks the request, connects, sends it and reads the head of the answer.
// from > 0 asks for the body from that byte on. False, with the reason kept,
// on any failure.
bool BeginExchange(const HttpRequestArgs& args, int64_t from, Connection& conn, std::string* hostText,
                   int64_t* total, ResponseHead* head)
{
  *hostText = Bytes(args.host);
  std::string path = Bytes(args.path);
  std::string proxyText = Bytes(args.proxyHost);
  std::string proxyUser = Bytes(args.proxyUser);
  std::string post = Bytes(args.postData);
  std::string contentType = Bytes(args.contentType);
  bool viaProxy = !proxyText.empty();

  if (hostText->empty() || path.empty() || path[0] != '/' || !IsTokenSafe(*hostText) || !IsTokenSafe(path) ||
      !IsTokenSafe(proxyText) || !IsHeaderSafe(proxyUser) || !IsHeaderSafe(contentType)) {
    Fail("Endereço inválido para o servidor %s.", *hostText);
    return false;
  }

  std::string connectHost, connectPort;
  if (viaProxy) {
    int32_t port = args.proxyPort.ConvertTo(VAR_INT32).ToInt();
    if (port == 0)
      port = kDefaultProxyPort;
    if (port < 1 || port > 65535)
      return false;
    std::string ignored;
    if (!SplitHostPort(proxyText, &connectHost, &ignored))
      return false;
    connectPort = std::to_string(port);
  } else {
    if (!SplitHostPort(*hostText, &connectHost, &connectPort))
      return false;
    if (connectPort.empty())
      connectPort = "80";
  }

  struct addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* addresses = nullptr;
  if (getaddrinfo(connectHost.c_str(), connectPort.c_str(), &hints, &addresses) != 0 || !addresses) {
    Fail("Servidor %s não encontrado.", connectHost);
    return false;
  }

  if (args.progressCallback)
    args.progressCallback(args.progressContext, -1, 0);
  bool connected = conn.Connect(addresses);
  freeaddrinfo(addresses);
  if (!connected) {
    FailOn(conn, "Não foi possível conectar ao servidor %s.", *hostText);
    return false;
  }
  if (args.progressCallback)
    args.progressCallback(args.progressContext, -1, 1);

  // Through a proxy the request line names the whole URL: proxies refuse
  // the path-only form.
  std::string request = post.empty() ? "GET " : "POST ";
  request += viaProxy ? "http://" + *hostText + path : path;
  request += " HTTP/1.0\r\n";
  request += "Host: " + *hostText + "\r\n";
  request += std::string("User-Agent: ") + kUserAgent + "\r\n";
  request += "Content-Location: http://" + *hostText + path + "\r\n";
  if (viaProxy && !proxyUser.empty()) {
    CTovVar encoded = Base64Encode(args.proxyUser, false);
    request += std::string("Proxy-Authorization: Basic ") + encoded.GetText() + "\r\n";
  }
  if (from > 0)
    request += "Range: bytes=" + std::to_string(from) + "-\r\n";
  if (!post.empty()) {
    request += "Content-Type: " + contentType + "\r\n";
    request += "Content-Length: " + std::to_string(post.size()) + "\r\n";
  }
  request += "\r\n";
  request += post;
  if (!conn.SendAll(request)) {
    FailOn(conn, "Falha no envio da requisição ao servidor %s.", *hostText);
    return false;
  }
  if (!ReadResponseHead(conn, total, head)) {
    FailOn(conn, "Resposta inválida do servidor %s.", *hostText);
    return false;
  }
  return true;
}

}  // namespace

CTovVar HttpRequest(HttpRequestArgs args)
{
  CTovVar result("");
  tLastError.clear();
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(gDeadlineMs.load());
  Connection conn(deadline, args.cancelled);
  std::string hostText;
  int64_t total = -1;
  ResponseHead head;
  if (!BeginExchange(args, 0, conn, &hostText, &total, &head))
    return result;
  auto failed = [&](const char* reason) {
    FailOn(conn, reason, hostText);
    return result;
  };
  auto progress = [&](int64_t total, int64_t received) {
    if (args.progressCallback)
      args.progressCallback(args.progressContext, total, received);
  };
  if (total == 0)
    return failed("O servidor %s respondeu sem conteúdo.");
  // What the caller cannot use is not read: a longer answer is no answer.
  // (One below a value's longest length: the byte past the bound must fit.)
  const int64_t maxBody = std::min<int64_t>(std::max<int32_t>(args.maxBodyBytes, 0), INT32_MAX - 1);
  if (total > maxBody)
    return failed("Resposta grande demais do servidor %s.");
  if (args.progressCallback)
    progress(total, 0);

  // The body grows as it arrives, straight into the value handed back: the
  // announced length is the peer's word, not a reason to reserve memory.
  // Without an announced length one byte past the bound is asked for, to
  // tell a body that fits from one that goes on.
  CTovVar body("");
  int64_t size = 0;
  int64_t capacity = 0;
  int64_t remaining = total;
  while (remaining != 0) {
    int64_t room = remaining < 0 ? maxBody + 1 - size : remaining;
    size_t want = size_t(std::min<int64_t>(room, int64_t(kPieceSize)));
    if (size + int64_t(want) > capacity) {
      capacity = std::min<int64_t>(std::max<int64_t>(capacity * 2, 64 * 1024), maxBody + 1);
      body.Reserve(int32_t(capacity));
    }
    size_t got = conn.Read(body.TextBuffer() + size, want);
    size += int64_t(got);
    if (remaining > 0)
      remaining -= int64_t(got);
    if (size > maxBody)
      return failed("Resposta grande demais do servidor %s.");
    progress(total, size);
    if (got < want)
      break;
  }
  // A connection that ended before the announced length, or ran out of time,
  // brought part of the answer only.
  if (conn.TimedOut() || conn.Cancelled() || remaining > 0)
    return failed("Resposta incompleta do servidor %s.");
  body.SetTextLength(int32_t(size));
  return body;
}

bool HttpDownload(const HttpRequestArgs& args, int64_t from, const HttpBodySink& sink, HttpDownloadState* state)
{
  HttpDownloadState ignored;
  HttpDownloadState& st = state ? *state : ignored;
  st = HttpDownloadState();
  tLastError.clear();
  if (from < 0)
    from = 0;
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(gDeadlineMs.load());
  Connection conn(deadline, args.cancelled);
  std::string hostText;
  int64_t total = -1;
  ResponseHead head;
  if (!BeginExchange(args, from, conn, &hostText, &total, &head)) {
    // Asked for the part after the whole body: what is kept is all of it.
    if (from > 0 && head.status == 416 && head.rangeWhole == from) {
      tLastError.clear();
      st.total = st.received = from;
      st.complete = true;
      return true;
    }
    // The bytes kept cannot be continued: the server has no such part.
    st.keptUseless = from > 0 && head.status == 416;
    return false;
  }
  auto failed = [&](const char* reason) {
    FailOn(conn, reason, hostText);
    return false;
  };
  // 206: the rest from the byte asked for; 200: the whole body from its
  // start (a server that does not continue).
  int64_t offset = 0;
  int64_t whole = total;
  if (head.status == 206) {
    if (from == 0 || head.rangeFirst != from || total < 0) {
      st.keptUseless = true;
      return failed("Resposta inválida do servidor %s.");
    }
    offset = from;
    whole = head.rangeWhole >= 0 ? head.rangeWhole : from + total;
    if (whole != from + total) {
      st.keptUseless = true;
      return failed("Resposta inválida do servidor %s.");
    }
  }
  st.continued = offset > 0;
  st.total = whole;
  if (whole == 0)
    return failed("O servidor %s respondeu sem conteúdo.");
  const int64_t maxBody = std::max<int64_t>(args.maxBodyBytes, 0);
  if (whole > maxBody)
    return failed("Resposta grande demais do servidor %s.");
  if (args.progressCallback)
    args.progressCallback(args.progressContext, whole, offset);

  char piece[16384];
  int64_t remaining = total;
  for (;;) {
    int64_t room = remaining < 0 ? maxBody + 1 - offset : remaining;
    if (room <= 0)
      break;
    size_t want = size_t(std::min<int64_t>(room, int64_t(sizeof piece)));
    size_t got = conn.Read(piece, want);
    if (offset + int64_t(got) > maxBody)
      return failed("Resposta grande demais do servidor %s.");
    if (got > 0) {
      if (!sink(offset, piece, got)) {
        Fail("O que chegou do servidor %s não pôde ser guardado.", hostText);
        return false;
      }
      offset += int64_t(got);
      st.received = offset;
      if (remaining > 0)
        remaining -= int64_t(got);
      if (args.progressCallback)
        args.progressCallback(args.progressContext, whole, offset);
    }
    if (got < want)
      break;
  }
  if (conn.TimedOut() || conn.Cancelled() || remaining > 0)
    return failed("Resposta incompleta do servidor %s.");
  st.total = offset;
  st.complete = true;
  return true;
}

bool IsOnline() { return PlatformIsOnline(); }
bool AutoDial() { return PlatformAutoDial(); }
bool AutoDialHangup() { return PlatformAutoDialHangup(); }

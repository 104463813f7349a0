// HTTP client against real servers on 127.0.0.1: the Python server of
// tests/fixtures/http_server.py (which also plays a capturing proxy, since it
// answers request lines that name a whole URL) and Debian's tinyproxy.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/http.h"
#include "base/drip_server.h"
#include "base/http_fixture.h"
#include "childbound.h"

namespace {

using httptest::PythonServer;
using httptest::TinyProxy;

std::string Str(const CTovVar& v) { return v.IsText() ? std::string(v.GetText(), size_t(v.Length())) : "<not text>"; }

std::string Pattern(size_t n)
{
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i)
    s[i] = char(i % 251);
  return s;
}

using Calls = std::vector<std::pair<int64_t, int64_t>>;

void Record(void* context, int64_t total, int64_t received)
{
  static_cast<Calls*>(context)->emplace_back(total, received);
}

class Http : public ::testing::Test {
 protected:
  static void SetUpTestSuite()
  {
    server = new PythonServer;
    ASSERT_TRUE(server->Start()) << "python3 tests/fixtures/http_server.py did not start";
  }
  static void TearDownTestSuite()
  {
    delete server;
    server = nullptr;
  }

  static HttpRequestArgs Args(const std::string& path)
  {
    HttpRequestArgs a;
    a.host = server->Address().c_str();
    a.path = path.c_str();
    return a;
  }

  static PythonServer* server;
};

PythonServer* Http::server = nullptr;

TEST_F(Http, GetSendsItsHeadersInOrderAndNoBodyHeaders)
{
  HttpRequestArgs a = Args("/echo/x");
  a.proxyUser = "ignorado:sem-proxy";  // no proxy: the credentials are not sent
  a.contentType = "text/plain";        // no body: no Content-Type
  std::string host = server->Address();
  EXPECT_EQ(Str(HttpRequest(a)), "GET /echo/x HTTP/1.0\r\n"
                                 "Host: " + host + "\r\n"
                                 "User-Agent: Base TovSoftware 3.0\r\n"
                                 "Content-Location: http://" + host + "/echo/x\r\n"
                                 "\r\n");
}

TEST_F(Http, PostCarriesTheBodyWithItsTypeAndLength)
{
  HttpRequestArgs a = Args("/echo");
  a.postData = "a=1&b=+2";
  a.contentType = "application/x-www-form-urlencoded";
  std::string host = server->Address();
  EXPECT_EQ(Str(HttpRequest(a)), "POST /echo HTTP/1.0\r\n"
                                 "Host: " + host + "\r\n"
                                 "User-Agent: Base TovSoftware 3.0\r\n"
                                 "Content-Location: http://" + host + "/echo\r\n"
                                 "Content-Type: application/x-www-form-urlencoded\r\n"
                                 "Content-Length: 8\r\n"
                                 "\r\n"
                                 "a=1&b=+2");
}

TEST_F(Http, BodyIsReadInPiecesOf1024WithProgress)
{
  Calls calls;
  HttpRequestArgs a = Args("/bytes/2500");
  a.progressCallback = Record;
  a.progressContext = &calls;
  CTovVar body = HttpRequest(a);
  ASSERT_TRUE(body.IsText());
  EXPECT_EQ(Str(body), Pattern(2500));  // zeros included
  EXPECT_EQ(calls, (Calls{{-1, 0}, {-1, 1}, {2500, 0}, {2500, 1024}, {2500, 2048}, {2500, 2500}}));
}

TEST_F(Http, ResponsesOfEveryShape)
{
  struct Case {
    const char* path;
    bool withProgress;
    std::string body;
  };
  Case cases[] = {
      {"/bytes/0", true, ""},                 // an announced empty body
      {"/bytes/0", false, ""},
      {"/nolength/3000", true, Pattern(3000)},  // read to the end of the connection
      {"/short/100/50", false, ""},           // shorter than announced: a failure
      {"/short/100/0", true, ""},
      {"/status/404", false, ""},
      {"/status/500", true, ""},
      {"/status/302", false, ""},             // a redirect's page is not the resource
      {"/bytes/3000000", false, Pattern(3000000)},
  };
  for (const Case& c : cases) {
    Calls calls;
    HttpRequestArgs a = Args(c.path);
    if (c.withProgress) {
      a.progressCallback = Record;
      a.progressContext = &calls;
    }
    CTovVar body = HttpRequest(a);
    EXPECT_TRUE(body.IsText()) << c.path;
    EXPECT_EQ(body.Length(), int32_t(c.body.size())) << c.path;
    EXPECT_TRUE(Str(body) == c.body) << c.path;
  }

  // Without a length the progress has no total; the last call has all bytes.
  Calls calls;
  HttpRequestArgs a = Args("/nolength/3000");
  a.progressCallback = Record;
  a.progressContext = &calls;
  HttpRequest(a);
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(calls[2], std::make_pair(int64_t(-1), int64_t(0)));
  EXPECT_EQ(calls.back(), std::make_pair(int64_t(-1), int64_t(3000)));
}

// A caller asks with the longest body it can use: one byte more, announced
// or not, is no answer.
TEST_F(Http, BodyLongerThanTheCallerCanUseIsRefused)
{
  struct Case {
    const char* path;
    int32_t max;
    std::string body;  // "": refused as too long
  };
  Case cases[] = {
      {"/bytes/4096", 4096, Pattern(4096)},
      {"/bytes/4097", 4096, ""},
      {"/nolength/4096", 4096, Pattern(4096)},
      {"/nolength/4097", 4096, ""},
      {"/bytes/64", 64, Pattern(64)},
      {"/nolength/65", 64, ""},
      {"/bytes/1", 0, ""},
  };
  for (const Case& c : cases) {
    Calls calls;
    HttpRequestArgs a = Args(c.path);
    a.maxBodyBytes = c.max;
    a.progressCallback = Record;
    a.progressContext = &calls;
    CTovVar body = HttpRequest(a);
    EXPECT_TRUE(Str(body) == c.body) << c.path << " " << c.max;
    if (c.body.empty()) {
      EXPECT_EQ(Str(HttpLastError()), "Resposta grande demais do servidor " + server->Address() + ".") << c.path;
      // Nothing past the bound was counted as received (the first two
      // calls are those of connecting).
      for (size_t i = 2; i < calls.size(); ++i)
        EXPECT_LE(calls[i].second, int64_t(c.max)) << c.path;
    } else {
      EXPECT_EQ(Str(HttpLastError()), "") << c.path;
    }
  }
}

// A peer that floods a body, with an announced length of 2 GB or none at
// all, while the caller can use 4 KiB: the request ends at once, within a
// few megabytes, in a child whose address space could not hold the body
// (memory asked for the flood fails by an exception).
TEST(HttpMemory, EndlessBodyEndsAtTheCallersBound)
{
  for (const char* head : {"HTTP/1.0 200 OK\r\nContent-Length: 2000000000\r\n\r\n", "HTTP/1.0 200 OK\r\n\r\n"}) {
    SCOPED_TRACE(head);
    childbound::ExpectInChild([head] {
      driptest::DripServer peer(head, true, 0);
      driptest::Watchdog watchdog(60);
      childbound::LimitAddressSpaceAbovePresent(size_t(512) << 20);
      const childbound::PeakGrowth growth;
      HttpRequestArgs a;
      a.host = peer.Address().c_str();
      a.path = "/Atualizacoes-Software/Vantiro.ver";
      a.maxBodyBytes = 4096;
      CTovVar body = HttpRequest(a);
      long grownKiB = growth.KiB();
      std::fprintf(stderr, "peak grew by %ld KiB\n", grownKiB);
      return body.Length() == 0 && Str(HttpLastError()).find("grande demais") != std::string::npos &&
             grownKiB < 16 * 1024;
    });
  }
}

TEST_F(Http, FailuresGiveTheEmptyText)
{
  // Name not resolved: no progress at all. Nobody listening: only the call
  // before connecting.
  struct Case {
    std::string host, path, contentType;
    Calls progress;
  };
  int closed = httptest::FreePort();
  Case cases[] = {
      {"nao-existe.invalid", "/echo", "", {}},
      {"127.0.0.1:" + std::to_string(closed), "/echo", "", {{-1, 0}}},
      {"127.0.0.1:99999", "/echo", "", {}},
      // Line breaks or blanks would smuggle a header or a second request in.
      {server->Address(), "/echo\r\nX-Falso: 1", "", {}},
      {server->Address(), "/echo HTTP/1.0", "", {}},
      {server->Address(), "/echo", "text/plain\r\nX-Falso: 1", {}},
      {server->Address(), "sem-barra", "", {}},
  };
  for (const Case& c : cases) {
    Calls calls;
    HttpRequestArgs a;
    a.host = c.host.c_str();
    a.path = c.path.c_str();
    a.postData = "x=1";
    a.contentType = c.contentType.c_str();
    a.progressCallback = Record;
    a.progressContext = &calls;
    CTovVar body = HttpRequest(a);
    EXPECT_TRUE(body.IsText() && body.Length() == 0) << c.host << c.path;
    EXPECT_EQ(calls, c.progress) << c.host << c.path;
  }
}

TEST_F(Http, ThroughAProxyTheRequestLineNamesTheWholeUrl)
{
  // The Python server stands as the proxy: the target host is never resolved.
  // The credentials are longer than one Base64 line: they still go on one.
  const char* user = "usuario.do.proxy@empresa.com.br:senha-bem-comprida-0123456789";
  HttpRequestArgs a;
  a.host = "atualizacoes.vantiro.invalid";
  a.path = "/echo/Vantiro.ver";
  a.proxyHost = "127.0.0.1";
  a.proxyPort = std::to_string(server->port).c_str();  // a text, as the settings give it
  a.proxyUser = user;
  EXPECT_EQ(Str(HttpRequest(a)),
            "GET http://atualizacoes.vantiro.invalid/echo/Vantiro.ver HTTP/1.0\r\n"
            "Host: atualizacoes.vantiro.invalid\r\n"
            "User-Agent: Base TovSoftware 3.0\r\n"
            "Content-Location: http://atualizacoes.vantiro.invalid/echo/Vantiro.ver\r\n"
            "Proxy-Authorization: Basic "
            "dXN1YXJpby5kby5wcm94eUBlbXByZXNhLmNvbS5icjpzZW5oYS1iZW0tY29tcHJpZGEtMDEyMzQ1Njc4OQ==\r\n"
            "\r\n");

  a.proxyUser = "";
  a.proxyPort = CTovVar(server->port);  // a number works the same
  std::string echoed = Str(HttpRequest(a));
  EXPECT_EQ(echoed.find("Proxy-Authorization"), std::string::npos) << echoed;
  EXPECT_EQ(echoed.compare(0, 4, "GET "), 0) << echoed;
}

TEST_F(Http, ProxyPortZeroOrEmptyMeans3128)
{
  if (!httptest::PortAnswers(3128)) {
    PythonServer on3128;
    if (!on3128.Start(3128))
      GTEST_SKIP() << "port 3128 is taken";
    for (CTovVar port : {CTovVar(""), CTovVar(0), CTovVar()}) {
      HttpRequestArgs a;
      a.host = "vantiro.invalid";
      a.path = "/bytes/10";
      a.proxyHost = "127.0.0.1";
      a.proxyPort = port;
      EXPECT_EQ(Str(HttpRequest(a)), Pattern(10));
    }
  } else {
    GTEST_SKIP() << "something else listens on 3128";
  }
}

TEST_F(Http, ThroughTinyproxy)
{
  TinyProxy open;
  ASSERT_TRUE(open.Start()) << "tinyproxy (Debian package tinyproxy) did not start";
  HttpRequestArgs a = Args("/bytes/5000");
  a.proxyHost = "127.0.0.1";
  a.proxyPort = std::to_string(open.port).c_str();
  EXPECT_EQ(Str(HttpRequest(a)), Pattern(5000));
  a = Args("/echo");
  a.proxyHost = "localhost";
  a.proxyPort = open.port;
  a.postData = "campo=valor";
  a.contentType = "application/x-www-form-urlencoded";
  std::string echoed = Str(HttpRequest(a));
  EXPECT_NE(echoed.find("User-Agent: Base TovSoftware 3.0\r\n"), std::string::npos) << echoed;
  EXPECT_NE(echoed.find("\r\n\r\ncampo=valor"), std::string::npos) << echoed;

  TinyProxy guarded;
  ASSERT_TRUE(guarded.Start("vantiro", "senha-secreta"));
  struct Case {
    const char* user;
    std::string body;
  };
  Case cases[] = {
      {"vantiro:senha-secreta", Pattern(700)},
      {"vantiro:errada", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    HttpRequestArgs g = Args("/bytes/700");
    g.proxyHost = "127.0.0.1";
    g.proxyPort = guarded.port;
    g.proxyUser = c.user;
    EXPECT_TRUE(Str(HttpRequest(g)) == c.body) << c.user;
  }
}

TEST_F(Http, RequestsRunOnManyThreadsAtOnce)
{
  std::vector<std::thread> threads;
  std::vector<std::string> bodies(6);
  for (size_t i = 0; i < bodies.size(); ++i)
    threads.emplace_back([&, i] { bodies[i] = Str(HttpRequest(Args("/bytes/" + std::to_string(100000 + i)))); });
  for (std::thread& t : threads)
    t.join();
  for (size_t i = 0; i < bodies.size(); ++i)
    EXPECT_TRUE(bodies[i] == Pattern(100000 + i)) << i;
}

// Run in a child that starts afresh (no server of the suite): its address
// space leaves no room for the 2 GB the head announces, so only memory for
// bytes that really came may be taken (asking for the announced length
// fails by an exception).
TEST(HttpMemory, AnnouncedLengthReservesNothing)
{
  childbound::ExpectInChild([] {
    driptest::DripServer peer("HTTP/1.0 200 OK\r\nContent-Length: 2000000000\r\n\r\n0123456789", true, 200);
    SetHttpDeadline(1000);
    childbound::LimitAddressSpaceAbovePresent(size_t(512) << 20);
    HttpRequestArgs a;
    a.host = peer.Address().c_str();
    a.path = "/grande";
    CTovVar body = HttpRequest(a);
    return body.Length() == 0 && HttpLastError().Length() > 0;
  });
}

// Peers that never stop and never finish: a silent one, one that drips the
// head, one that drips the body. The idle time-out never trips; the
// deadline ends each exchange.
TEST(HttpDeadline, SlowPeersEndAtTheDeadline)
{
  struct Case {
    const char* name;
    std::string head;
  };
  Case cases[] = {
      {"silent", ""},
      {"head", "HTTP/1.0 200 OK\r\nX-"},
      {"body", "HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n"},
      {"body without length", "HTTP/1.0 200 OK\r\n\r\n"},
  };
  SetHttpDeadline(1500);
  for (const Case& c : cases) {
    driptest::DripServer peer(c.head, true, c.head.empty() ? 60000 : 300);
    driptest::Watchdog watchdog(30);
    HttpRequestArgs a;
    a.host = peer.Address().c_str();
    a.path = "/atualizacao/Vantiro.ver";
    Calls calls;
    a.progressCallback = Record;
    a.progressContext = &calls;
    auto start = std::chrono::steady_clock::now();
    CTovVar body = HttpRequest(a);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(body.Length(), 0) << c.name;
    EXPECT_GE(ms, 1400) << c.name;
    EXPECT_LT(ms, 5000) << c.name;
    EXPECT_EQ(Str(HttpLastError()), "Tempo esgotado na comunicação com o servidor " + peer.Address() + ".")
        << c.name;
  }
  SetHttpDeadline(0);
  EXPECT_EQ(HttpDeadline(), kDefaultHttpDeadlineMs);
}

TEST(HttpConnectionState, AlwaysOnline)
{
  EXPECT_TRUE(IsOnline());
  EXPECT_TRUE(AutoDial());
  EXPECT_TRUE(AutoDialHangup());
}

// A download continues from the byte asked for when the server can, starts
// again from 0 when it cannot (the sink sees offset 0), and is whole at once
// when what is held is all of it.
TEST_F(Http, DownloadContinuesFromTheByteAskedFor)
{
  const size_t n = 50000;
  struct Case {
    const char* what;
    std::string path;
    int64_t from;
    int64_t firstOffset;
    bool continued;
  } cases[] = {
      {"from the start", "/range/50000", 0, 0, false},
      {"continued", "/range/50000", 12345, 12345, true},
      {"server that does not continue", "/bytes/50000", 12345, 0, false},
      {"all of it held already", "/range/50000", 50000, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string body = c.from > 0 ? Pattern(size_t(c.from)) : std::string();
    int64_t firstOffset = -1;
    auto sink = [&](int64_t offset, const char* bytes, size_t count) {
      if (firstOffset < 0)
        firstOffset = offset;
      body.resize(size_t(offset));
      body.append(bytes, count);
      return true;
    };
    HttpDownloadState state;
    EXPECT_TRUE(HttpDownload(Args(c.path), c.from, sink, &state)) << Str(HttpLastError());
    EXPECT_TRUE(state.complete);
    EXPECT_EQ(state.continued, c.continued);
    EXPECT_EQ(firstOffset, c.firstOffset);
    EXPECT_EQ(state.total, int64_t(n));
    EXPECT_TRUE(body == Pattern(n));
  }
}

// A download given up by its caller ends within moments, whether the server
// holds the connection before or during the body, with what arrived handed
// to the sink; so does an ordinary request.
TEST_F(Http, GivenUpRequestsEndAtOnce)
{
  const int slower = childbound::kAddressSanitizer ? 5 : 1;
  std::atomic<bool> stop{false};
  auto cancelled = [&] { return stop.load(); };
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    stop = true;
  });
  auto started = std::chrono::steady_clock::now();
  HttpRequestArgs args = Args("/stall/100000/3000");
  args.cancelled = cancelled;
  int64_t held = 0;
  HttpDownloadState state;
  EXPECT_FALSE(HttpDownload(args, 0, [&](int64_t offset, const char*, size_t count) {
    held = offset + int64_t(count);
    return true;
  }, &state));
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500 * slower));
  EXPECT_EQ(held, 3000);
  EXPECT_EQ(state.received, 3000);
  EXPECT_FALSE(state.complete);
  EXPECT_NE(Str(HttpLastError()).find("interrompida"), std::string::npos) << Str(HttpLastError());

  // Given up already: an ordinary request fails without waiting.
  started = std::chrono::steady_clock::now();
  EXPECT_EQ(Str(HttpRequest(args)), "");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500 * slower));
}

}  // namespace

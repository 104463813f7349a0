// Mail: the MIME text of a message, byte for byte, and its delivery through a
// real SMTP server on 127.0.0.1 (tests/fixtures/smtp_server.py, on Debian's
// python3-aiosmtpd) with AUTH LOGIN.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <wx/init.h>
#include <wx/socket.h>
#include <wx/url.h>

#include "base/drip_server.h"
#include "base/mail.h"
#include "childbound.h"

extern char** environ;

namespace {

const char* const kPython = "/usr/bin/python3";  // Debian's, where python3-aiosmtpd lives
const std::string kScript = std::string(VANTIRO_TEST_FIXTURES) + "/smtp_server.py";
const char* const kUser = "faturamento@vantiro.test";
// Longer than 54 bytes: its Base64 form is longer than one 72-character line.
const char* const kPassword = "uma-senha-bem-comprida-para-passar-de-uma-linha-de-base64-0123456789";
const std::string B = "_-_-_-_34abdf20302993ACD_===_";

std::string Str(const CTovVar& v) { return v.IsText() ? std::string(v.GetText(), size_t(v.Length())) : std::string(); }

std::string Hex(const std::string& bytes)
{
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string ReadFile(const std::string& path)
{
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::map<std::string, std::string> KeyValues(const std::string& text)
{
  std::map<std::string, std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq != std::string::npos)
      out[line.substr(0, eq)] += (out.count(line.substr(0, eq)) ? "," : "") + line.substr(eq + 1);
  }
  return out;
}

// Starts argv with its standard output on a pipe; returns the pid. With
// inFd, its standard input is a pipe too, whose writing end inFd receives.
// Pipes are close-on-exec: no other child holds them open.
pid_t Spawn(const std::vector<std::string>& args, int& outFd, int* inFd = nullptr)
{
  int fds[2];
  int in[2] = {-1, -1};
  if (pipe2(fds, O_CLOEXEC) != 0)
    return -1;
  if (inFd != nullptr && pipe2(in, O_CLOEXEC) != 0)
    return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  if (inFd != nullptr)
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  std::vector<char*> argv;
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
    pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  outFd = fds[0];
  if (inFd != nullptr) {
    close(in[0]);
    *inFd = in[1];
  }
  return pid;
}

// Runs argv to its end; its standard output.
std::string RunProgram(const std::vector<std::string>& args)
{
  int fd = -1;
  pid_t pid = Spawn(args, fd);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0)
    out.append(buf, size_t(n));
  close(fd);
  if (pid > 0)
    waitpid(pid, nullptr, 0);
  return out;
}

// The text every message must have, built here by hand rather than by the code under test.
std::string ExpectedData(const std::string& from, const std::string& to, const std::string& subjectBase64,
                         bool isHtml, const std::string& bodyCrlf)
{
  std::string t = "From: " + from + "\r\nTo: " + to + "\r\nSubject: =?iso-8859-1?B?" + subjectBase64 +
                  "?=\r\nMIME-Version: 1.0\r\nContent-Type: multipart/alternative;\tboundary=\"" + B +
                  "\"\r\n\r\n--" + B + "\r\n";
  t += isHtml ? "Content-Type: text/html; charset=iso-8859-1\r\n\r\n"
              : "Content-Type: text/plain; charset=iso-8859-1\r\n\r\n";
  return t + bodyCrlf + "\r\n--" + B + "--\r\n\r\n";
}

// The toolkit and its sockets, once for the whole program.
class WxEnvironment : public testing::Environment {
 public:
  void SetUp() override
  {
    ASSERT_TRUE(wxInitialize());
    ASSERT_TRUE(wxSocketBase::Initialize());
  }
  void TearDown() override
  {
    wxSocketBase::Shutdown();
    wxUninitialize();
  }
};
testing::Environment* const gWxEnvironment = testing::AddGlobalTestEnvironment(new WxEnvironment);

class MailServerTest : public testing::Test {
 protected:
  static void SetUpTestSuite()
  {
    char dir[] = "/tmp/vt_mail_XXXXXX";
    if (mkdtemp(dir) == nullptr) {
      problem_ = "cannot create the mail folder";
      return;
    }
    maildir_ = dir;
    if (access(kPython, X_OK) != 0) {
      problem_ = "Debian's /usr/bin/python3 is missing (apt-get install python3 python3-aiosmtpd)";
      return;
    }
    int fd = -1;
    // The server ends when its input closes, even if this process dies.
    pid_ = Spawn({kPython, kScript, "serve", maildir_, kUser, kPassword}, fd, &serverInput_);
    if (pid_ <= 0) {
      problem_ = "cannot start " + kScript;
      return;
    }
    // The first line says where the server listens, or why it cannot.
    std::string line;
    pollfd p{fd, POLLIN, 0};
    while (line.find('\n') == std::string::npos && poll(&p, 1, 30000) > 0) {
      char c[256];
      ssize_t n = read(fd, c, sizeof c);
      if (n <= 0)
        break;
      line.append(c, size_t(n));
    }
    close(fd);
    if (line.rfind("PORT ", 0) == 0) {
      port_ = std::atoi(line.c_str() + 5);
    } else {
      problem_ = "the SMTP server did not start: " +
                 (line.empty() ? std::string("no answer (is python3-aiosmtpd installed?)") : line);
    }
  }

  static void TearDownTestSuite()
  {
    if (serverInput_ >= 0) {
      close(serverInput_);
      serverInput_ = -1;
    }
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (!maildir_.empty())
      RunProgram({"/bin/rm", "-rf", maildir_});
  }

  void SetUp() override
  {
    // Never skipped: a machine without the server must fail loudly.
    ASSERT_TRUE(problem_.empty()) << problem_;
    before_ = Messages();
  }

  static std::vector<std::string> Messages()
  {
    std::vector<std::string> names;
    if (DIR* d = opendir(maildir_.c_str())) {
      while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n.size() > 4 && n.compare(n.size() - 4, 4, ".eml") == 0)
          names.push_back(n.substr(0, n.size() - 4));
      }
      closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Messages delivered since the test began.
  std::vector<std::string> NewMessages() const
  {
    std::vector<std::string> now = Messages();
    now.erase(now.begin(), now.begin() + long(before_.size()));
    return now;
  }

  std::string Path(const std::string& name, const char* ext) const { return maildir_ + "/" + name + ext; }

  MailArgs Args() const
  {
    MailArgs a;
    a.to = "cliente@destino.test";
    a.from = "cobranca@vantiro.test";
    a.subject = "Relatório de cobrança — março/2024";
    a.body = "Olá";
    a.server = CTovVar(("127.0.0.1:" + std::to_string(port_)).c_str());
    a.user = kUser;
    a.password = kPassword;
    return a;
  }

  static std::string problem_;
  static std::string maildir_;
  static pid_t pid_;
  static int serverInput_;
  static int port_;
  std::vector<std::string> before_;
};

std::string MailServerTest::problem_;
std::string MailServerTest::maildir_;
pid_t MailServerTest::pid_ = -1;
int MailServerTest::serverInput_ = -1;
int MailServerTest::port_ = 0;

// ---- composition -------------------------------------------------------------

TEST(MailMessageTest, FullTextMakesEveryLineEndCrLf)
{
  struct Case {
    const char* body;
    const char* expected;
  } cases[] = {
      {"a\nb", "a\r\nb\r\n"},
      {"a\r\nb\r\n", "a\r\nb\r\n\r\n"},
      {"a\r\n\nb", "a\r\n\r\nb\r\n"},
      {"a\rb", "a\rb\r\n"},  // a lone CR is no line end
      {"", "\r\n"},
  };
  for (const Case& c : cases) {
    MailMessage m;
    m.AddHeaderLine("X-Um: 1");
    m.AddHeaderLine("X-Dois: 2");
    m.AddBodyLine(c.body);
    EXPECT_EQ(Str(m.GetFullText()), std::string("X-Um: 1\r\nX-Dois: 2\r\n\r\n") + c.expected) << c.body;
  }
}

TEST(MailMessageTest, ComposedByteForByte)
{
  for (bool html : {false, true}) {
    MailArgs a;
    a.to = "cliente@destino.test";
    a.from = "cobranca@vantiro.test";
    a.subject = "Relatório de cobrança — março/2024";
    a.body = html ? "<p>Olá</p>\n<p>até logo</p>" : "Olá\nAté logo";
    a.isHtml = html;
    std::string body = html ? "<p>Olá</p>\r\n<p>até logo</p>" : "Olá\r\nAté logo";
    EXPECT_EQ(Str(ComposeMail(a).GetFullText()),
              ExpectedData("cobranca@vantiro.test", "cliente@destino.test",
                           "UmVsYXTzcmlvIGRlIGNvYnJhbudhIJcgbWFy528vMjAyNA==", html, body))
        << "html " << html;
  }
}

TEST(MailMessageTest, LongSubjectIsOneEncodedWord)
{
  MailArgs a;
  a.subject = CTovVar(std::string(40, 'x').append(std::string(80, '\xE7')).c_str());  // 120 bytes, "ç"
  MailMessage m = ComposeMail(a);
  std::string subject = Str(m.HeaderLines().at(2));
  EXPECT_EQ(subject.rfind("Subject: =?iso-8859-1?B?", 0), 0u);
  EXPECT_EQ(subject.size(), std::string("Subject: =?iso-8859-1?B?").size() + 160 + 2);
  EXPECT_EQ(subject.find_first_of("\r\n"), std::string::npos);
}

// ---- delivery ------------------------------------------------------------------

TEST_F(MailServerTest, DeliveredMessageReadsBackThroughTheEmailPackage)
{
  struct Case {
    const char* name;
    bool html;
    const char* body;
    const char* bodyCrlf;
  } cases[] = {
      {"plain text", false, "Olá, segue o relatório.\nAté logo.", "Olá, segue o relatório.\r\nAté logo."},
      {"html", true, "<p>Olá</p>\n<p>Até logo</p>", "<p>Olá</p>\r\n<p>Até logo</p>"},
      // A lone "." must not end the data early; ".." and ".x" come back as written.
      // A first line that looks like a header stays in the body.
      {"header-like first line", false, "Obs: pagar até sexta\nobrigado", "Obs: pagar até sexta\r\nobrigado"},
      {"dot lines", false, "linha 1\n.\nlinha 3\n..dois\n.x", "linha 1\r\n.\r\nlinha 3\r\n..dois\r\n.x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MailArgs a = Args();
    a.isHtml = c.html;
    a.body = c.body;
    CTovVar log;
    a.log = &log;
    ASSERT_TRUE(SendMail(a)) << Str(log);
    EXPECT_EQ(Str(log),
              "250 OK\n250 OK\n354 End data with <CR><LF>.<CR><LF>\n250 2.0.0 Message accepted for delivery\n");

    std::vector<std::string> got = NewMessages();
    ASSERT_EQ(got.size(), 1u);
    before_ = Messages();

    // Byte for byte what was composed, ending with the two empty lines
    // before the "." (the last CR LF belongs to the data).
    std::string raw = ReadFile(Path(got[0], ".eml"));
    EXPECT_EQ(raw, ExpectedData("cobranca@vantiro.test", "cliente@destino.test",
                                "UmVsYXTzcmlvIGRlIGNvYnJhbudhIJcgbWFy528vMjAyNA==", c.html, c.bodyCrlf) +
                       "\r\n");

    auto parsed = KeyValues(RunProgram({kPython, kScript, "parse", Path(got[0], ".eml")}));
    EXPECT_EQ(parsed["subject"], Hex("Relatório de cobrança — março/2024"));
    EXPECT_EQ(parsed["from"], "cobranca@vantiro.test");
    EXPECT_EQ(parsed["to"], "cliente@destino.test");
    EXPECT_EQ(parsed["content_type"], "multipart/alternative");
    EXPECT_EQ(parsed["boundary"], B);
    EXPECT_EQ(parsed["parts"], "1");
    EXPECT_EQ(parsed["part0_type"], c.html ? "text/html" : "text/plain");
    if (c.html) {
      EXPECT_EQ(parsed["part0_charset"], "iso-8859-1");
    }
    EXPECT_EQ(parsed["part0_payload"], Hex(c.bodyCrlf));

    auto envelope = KeyValues(ReadFile(Path(got[0], ".env")));
    EXPECT_EQ(envelope["login"], kUser);
    EXPECT_EQ(envelope["from"], "cobranca@vantiro.test");
    EXPECT_EQ(envelope["rcpt"], "cliente@destino.test");
    // Servers refuse an EHLO without a name.
    EXPECT_FALSE(envelope["helo"].empty());
    EXPECT_EQ(envelope["helo"].find(' '), std::string::npos);
  }
}

TEST_F(MailServerTest, FailuresReturnFalseWithTheTransactionRepliesInTheLog)
{
  struct Case {
    const char* name;
    const char* user;
    const char* password;
    const char* to;
    const char* log;
  } cases[] = {
      // Refused credentials end the exchange before the mail transaction.
      {"wrong password", kUser, "errada", "cliente@destino.test", ""},
      {"unknown user", "outro@vantiro.test", kPassword, "cliente@destino.test", ""},
      // Without a user nothing is authenticated, and this server wants it.
      {"no authentication", "", "", "cliente@destino.test", "530 5.7.0 Authentication required\n"},
      {"refused recipient", kUser, kPassword, "alguem@recusado.invalid", "250 OK\n550 5.1.1 Destinatario recusado\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MailArgs a = Args();
    a.user = c.user;
    a.password = c.password;
    a.to = c.to;
    CTovVar log("restos de antes");
    a.log = &log;
    EXPECT_FALSE(SendMail(a));
    EXPECT_EQ(Str(log), c.log);
    EXPECT_TRUE(NewMessages().empty());
  }
}

TEST_F(MailServerTest, LineBreaksInAddressesAreRefused)
{
  struct Case {
    const char* to;
    const char* from;
  } cases[] = {
      {"cliente@destino.test\r\nBcc: espiao@fora.test", "cobranca@vantiro.test"},
      {"cliente@destino.test>\r\nRCPT TO:<espiao@fora.test", "cobranca@vantiro.test"},
      {"cliente@destino.test", "cobranca@vantiro.test\nBcc: espiao@fora.test"},
      {"cliente@destino.test\r", "cobranca@vantiro.test"},
  };
  for (const Case& c : cases) {
    MailArgs a = Args();
    a.to = c.to;
    a.from = c.from;
    CTovVar log;
    a.log = &log;
    EXPECT_FALSE(SendMail(a)) << c.to << " / " << c.from;
    EXPECT_EQ(Str(log), "");
  }
  EXPECT_TRUE(NewMessages().empty());

  // The client refuses them too when used directly.
  wxSMTP smtp;
  smtp.SetFlags(wxSOCKET_BLOCK);
  ASSERT_TRUE(smtp.Connect(Args().server, nullptr));
  ASSERT_TRUE(smtp.AuthLogin(kUser, kPassword, nullptr));
  CTovVar reply;
  EXPECT_FALSE(smtp.SendCommand("NOOP\r\nRSET", &reply));
  EXPECT_TRUE(smtp.SendCommand("NOOP", &reply));
  EXPECT_EQ(Str(reply), "250 OK");
  smtp.SetSenderAddress("cobranca@vantiro.test");
  smtp.AddRecipient("cliente@destino.test");
  MailMessage m;
  m.AddHeaderLine("Subject: x\r\nBcc: espiao@fora.test");
  m.AddBodyLine("corpo");
  CTovVar log("");
  EXPECT_FALSE(smtp.Send(m, &log));
  EXPECT_EQ(Str(log), "");
  EXPECT_TRUE(NewMessages().empty());
}

TEST_F(MailServerTest, ConnectLogsTheGreetingAndTheWholeEhloReply)
{
  wxSMTP smtp;
  smtp.SetFlags(wxSOCKET_BLOCK);
  CTovVar log("");
  ASSERT_TRUE(smtp.Connect(Args().server, &log));
  // The EHLO reply spans several lines and ends with "250 HELP", not "250 OK".
  std::string text = Str(log);
  EXPECT_EQ(text.rfind("220 teste.local ", 0), 0u) << text;
  EXPECT_NE(text.find("\n250-teste.local\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n250-AUTH LOGIN PLAIN\n"), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - 9), "250 HELP\n") << text;
  CTovVar reply;
  EXPECT_TRUE(smtp.SendCommand("NOOP", &reply));  // nothing of the EHLO reply is left unread
  EXPECT_EQ(Str(reply), "250 OK");
  EXPECT_TRUE(smtp.Close());
  EXPECT_FALSE(smtp.IsConnected());
}

TEST_F(MailServerTest, UnreachableServerFailsWithAnEmptyLog)
{
  // A port nobody listens on: the server's own port once it is closed.
  wxIPV4address any;
  any.Hostname(wxT("127.0.0.1"));
  any.Service(0);
  unsigned short freePort = 0;
  {
    wxSocketServer probe(any);
    wxIPV4address bound;
    probe.GetLocal(bound);
    freePort = bound.Service();
  }
  for (std::string server : {"127.0.0.1:" + std::to_string(freePort), std::string("nao-existe.invalid"),
                             std::string("")}) {
    MailArgs a = Args();
    a.server = CTovVar(server.c_str());
    CTovVar log("antigo");
    a.log = &log;
    EXPECT_FALSE(SendMail(a)) << server;
    EXPECT_EQ(Str(log), "") << server;
  }
}

// A greeting that never ends its line, and a server that greets and then
// falls silent: the socket's idle time-out never trips, the deadline ends it.
TEST_F(MailServerTest, SlowServersEndAtTheDeadline)
{
  struct Case {
    const char* head;
    int intervalMs;
  };
  SetSmtpDeadline(1500);
  for (const Case& c : {Case{"220", 300}, Case{"220 ola\r\n", 60000}}) {
    driptest::DripServer peer(c.head, false, c.intervalMs);
    driptest::Watchdog watchdog(30);
    MailArgs a = Args();
    a.server = CTovVar(peer.Address().c_str());
    CTovVar log;
    a.log = &log;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(SendMail(a)) << c.head;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(ms, 1400) << c.head;
    EXPECT_LT(ms, 5000) << c.head;
    EXPECT_EQ(Str(log), "Tempo esgotado na comunicação com o servidor de e-mail.\n") << c.head;
  }
  SetSmtpDeadline(0);
  EXPECT_EQ(SmtpDeadline(), kDefaultSmtpDeadlineMs);
}

// An SMTP peer of one connection on 127.0.0.1 that answers every command
// with "250 OK" (DATA with 354, QUIT with 221), except that the greeting or
// the reply to the commands beginning with a flooded word comes as many
// continuation lines of a given length before its last line.
class FloodingSmtpPeer {
 public:
  struct Flood {
    std::string when;  // "greeting" or the command's first word
    int lines;         // continuation lines before "250 OK"; 0: one line that never ends
    size_t length;     // bytes of each line
  };

  explicit FloodingSmtpPeer(std::vector<Flood> floods) : m_floods(std::move(floods))
  {
    m_listen = driptest::ListenOnLoopback(1, m_port);
    m_thread = std::thread([this] { Run(); });
  }

  ~FloodingSmtpPeer()
  {
    shutdown(m_listen, SHUT_RDWR);
    m_thread.join();
    close(m_listen);
  }

  std::string Address() const { return "127.0.0.1:" + std::to_string(m_port); }

 private:
  bool Send(int fd, const std::string& bytes)
  {
    return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
  }

  // The reply, flooded when asked; false once the client went away.
  bool Reply(int fd, const std::string& when, const std::string& last)
  {
    for (const Flood& f : m_floods) {
      if (f.when != when)
        continue;
      if (f.lines == 0) {
        std::string endless(f.length, 'x');
        while (Send(fd, endless)) {
        }
        return false;
      }
      std::string line = last.substr(0, 3) + "-" + std::string(f.length, 'x') + "\r\n";
      for (int i = 0; i < f.lines; ++i)
        if (!Send(fd, line))
          return false;
    }
    return Send(fd, last + "\r\n");
  }

  void Run()
  {
    int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
      return;
    std::string in;
    bool data = false;
    bool more = Reply(fd, "greeting", "220 ola");
    while (more) {
      size_t end = in.find(data ? "\r\n.\r\n" : "\r\n");
      if (end == std::string::npos) {
        char buf[4096];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
          break;
        in.append(buf, size_t(n));
        continue;
      }
      std::string command = in.substr(0, end);
      in.erase(0, end + (data ? 5 : 2));
      if (data) {
        data = false;
        more = Reply(fd, "message", "250 OK");
        continue;
      }
      std::string word = command.substr(0, command.find(' '));
      if (word == "QUIT") {
        Send(fd, "221 tchau\r\n");
        break;
      }
      data = word == "DATA";
      more = Reply(fd, word, data ? "354 pode mandar" : "250 OK");
    }
    close(fd);
  }

  std::vector<Flood> m_floods;
  int m_listen = -1;
  int m_port = 0;
  std::thread m_thread;
};

MailArgs PeerArgs(const FloodingSmtpPeer& peer)
{
  MailArgs a;
  a.to = "cliente@destino.test";
  a.from = "cobranca@vantiro.test";
  a.subject = "Aviso";
  a.body = "Olá";
  a.server = CTovVar(peer.Address().c_str());
  return a;
}

// One reply holds at most 64 KiB: a longer one, wherever it comes, fails the
// exchange with a message in the log, and the log holds no more of it.
TEST(MailReplyBound, ReplyBeyondTheBoundFailsWithAMessage)
{
  using Flood = FloodingSmtpPeer::Flood;
  struct Case {
    const char* name;
    std::vector<Flood> floods;
    bool sent;
  };
  const std::string tooLong = "Resposta grande demais do servidor de e-mail.\n";
  const Case cases[] = {
      {"a long reply that fits", {{"MAIL", 60, 1000}, {"EHLO", 60, 1000}}, true},
      {"continuation lines to MAIL FROM", {{"MAIL", 999, 65000}}, false},
      {"continuation lines to the message", {{"message", 999, 65000}}, false},
      {"many short lines to RCPT TO", {{"RCPT", 20000, 10}}, false},
      {"a greeting that never ends its line", {{"greeting", 0, 65536}}, false},
      {"continuation lines to EHLO", {{"EHLO", 100, 1000}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FloodingSmtpPeer peer(c.floods);
    driptest::Watchdog watchdog(60);
    MailArgs a = PeerArgs(peer);
    CTovVar log("restos de antes");
    a.log = &log;
    EXPECT_EQ(SendMail(a), c.sent);
    std::string text = Str(log);
    EXPECT_LT(text.size(), size_t(70 * 1024));
    if (c.sent) {
      EXPECT_EQ(text.find("grande demais"), std::string::npos);
      EXPECT_EQ(text.substr(text.size() - 7), "250 OK\n");
    } else {
      ASSERT_GE(text.size(), tooLong.size());
      EXPECT_EQ(text.substr(text.size() - tooLong.size()), tooLong);
    }
  }
}

// A server that floods every command of the transaction with 999
// continuation lines of 65 KB. In a child, the peak memory of the whole
// exchange stays within a few megabytes.
TEST(MailReplyBound, FloodedRepliesTakeNoMemory)
{
  childbound::ExpectInChild([] {
    FloodingSmtpPeer peer(
        {{"MAIL", 999, 65000}, {"RCPT", 999, 65000}, {"DATA", 999, 65000}, {"message", 999, 65000}});
    driptest::Watchdog watchdog(60);
    const childbound::PeakGrowth growth;
    MailArgs a = PeerArgs(peer);
    CTovVar log("");
    a.log = &log;
    bool sent = SendMail(a);
    long grownKiB = growth.KiB();
    std::fprintf(stderr, "peak grew by %ld KiB, log of %d bytes\n", grownKiB, int(log.Length()));
    return !sent && log.Length() < 70 * 1024 && grownKiB < 16 * 1024;
  });
}

TEST(MailRegistrationTest, UrlClassCreatesTheClientBySchemeName)
{
  wxURL url(wxT("smtp://127.0.0.1"));
  ASSERT_EQ(url.GetError(), wxURL_NOERR);
  wxSMTP* smtp = dynamic_cast<wxSMTP*>(&url.GetProtocol());
  ASSERT_NE(smtp, nullptr);
  EXPECT_EQ(Str(smtp->GetSenderName()), "Anonymous");
}

}  // namespace

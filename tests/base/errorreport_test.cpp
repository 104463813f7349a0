// The error report as the maker's web server receives it: the test server of
// tests/fixtures/http_server.py stores each posted form and its decoded "msg"
// value, which the tests take apart. Fatal errors and crashes run in child
// processes (death tests) that reach the same server.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "base/errorreport.h"
#include "base/files.h"
#include "base/http_fixture.h"
#include "base/messages.h"
#include "base/null_write.h"
#include "base/tempdir.h"
#include "platform/process.h"

namespace {

using httptest::PythonServer;
using httptest::ReadFile;

const std::string B = "--------------010802070105050905030207";
const std::string kQuestion = "Deseja enviar o relatório do erro para TOV Software ?\n";

std::string Str(const CTovVar& v) { return v.IsText() ? std::string(v.GetText(), size_t(v.Length())) : ""; }

std::string Base64Decode(const std::string& in)
{
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    size_t v = alphabet.find(c);
    if (v == std::string::npos)
      continue;  // line ends and padding
    acc = (acc << 6) | uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += char((acc >> bits) & 0xFF);
    }
  }
  return out;
}

std::vector<std::string> FilesIn(const std::string& dir, const std::string& prefix, const std::string& suffix)
{
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.compare(0, prefix.size(), prefix) == 0 && n.size() >= suffix.size() &&
          n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
        names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// One posted report, taken apart.
struct Report {
  std::string raw;   // the form body as posted
  std::string msg;   // the decoded value of "msg"
  std::string text;  // the text part
  std::string dump;  // the attachment, decoded
  bool wellFormed = false;
};

Report Parse(const std::string& raw, const std::string& msg)
{
  Report r;
  r.raw = raw;
  r.msg = msg;
  const std::string head = B + "\r\nContent-Type: text/plain; charset=ISO-8859-1\r\n"
                               "Content-Transfer-Encoding: quoted-printable\r\n\r\n";
  const std::string middle = "\r\n" + B + "\r\nContent-Type: application/octet-stream;\r\n name=minidump.dmp\r\n"
                                          "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment;\r\n"
                                          " filename=minidump.dmp\r\n\r\n";
  const std::string tail = "\r\n" + B + "--";
  size_t mid = msg.find(middle);
  if (msg.compare(0, head.size(), head) != 0 || mid == std::string::npos || msg.size() < tail.size() ||
      msg.compare(msg.size() - tail.size(), tail.size(), tail) != 0)
    return r;
  r.text = msg.substr(head.size(), mid - head.size());
  std::string encoded = msg.substr(mid + middle.size(), msg.size() - tail.size() - mid - middle.size());
  // Base64 lines of 72 characters, each ended by CR LF.
  std::regex lines("^([A-Za-z0-9+/=]{72}\r\n)*([A-Za-z0-9+/=]{1,72}(\r\n)?)?$");
  if (!std::regex_match(encoded, lines))
    return r;
  r.dump = Base64Decode(encoded);
  r.wellFormed = true;
  return r;
}

bool HasBareLineFeed(const std::string& s)
{
  for (size_t i = 0; i < s.size(); ++i)
    if (s[i] == '\n' && (i == 0 || s[i - 1] != '\r'))
      return true;
  return false;
}

std::string CrLf(const std::string& s)
{
  std::string out;
  for (char c : s) {
    if (c == '\n')
      out += '\r';
    out += c;
  }
  return out;
}

class ErrorReport : public ::testing::Test {
 protected:
  // Death tests run this binary again: the children find the parent's server
  // and temporary folder in the environment.
  static void SetUpTestSuite()
  {
    if (!getenv("VT_REPORT_SERVER")) {
      server = new PythonServer;
      ASSERT_TRUE(server->Start()) << "python3 tests/fixtures/http_server.py did not start";
      setenv("VT_REPORT_SERVER", server->Address().c_str(), 1);
      setenv("VT_REPORT_CAPTURES", server->dir.c_str(), 1);
      tempParent = httptest::MakeFolder("tmp");
      setenv("TMPDIR", tempParent.c_str(), 1);
    }
  }
  static void TearDownTestSuite()
  {
    delete server;
    server = nullptr;
    httptest::RemoveTree(tempParent);
  }

  void SetUp() override
  {
    captures = getenv("VT_REPORT_CAPTURES");
    ErrorReportSettings settings;
    settings.server = getenv("VT_REPORT_SERVER");
    SetErrorReportSettings(settings);
    unlink((captures + "/reply.txt").c_str());
    seen = FilesIn(captures, "report-", ".msg").size();
    SetMessageAnswerHook([this](const char* message, const char* caption, int32_t style) {
      shown.push_back(std::string(caption) + "|" + std::to_string(style) + "|" + message);
      return answer;
    });
  }
  void TearDown() override { SetMessageAnswerHook(nullptr); }

  // Reports posted since the test began.
  std::vector<Report> NewReports()
  {
    std::vector<Report> out;
    std::vector<std::string> names = FilesIn(captures, "report-", ".msg");
    for (size_t i = seen; i < names.size(); ++i) {
      std::string base = captures + "/" + names[i].substr(0, names[i].size() - 4);
      out.push_back(Parse(ReadFile(base + ".raw"), ReadFile(base + ".msg")));
    }
    return out;
  }

  std::string TempDir() { return Str(GetTempDir()); }

  static PythonServer* server;
  static std::string tempParent;
  std::string captures;
  size_t seen = 0;
  int32_t answer = ANSWER_YES;
  std::vector<std::string> shown;
};

PythonServer* ErrorReport::server = nullptr;
std::string ErrorReport::tempParent;

TEST_F(ErrorReport, TheServerGetsTheTextAndTheDumpAsOneEncodedField)
{
  // "+", "&", "=" and "%" must arrive as they are; so must accents and CR LF.
  std::string original = "Data: 01/02/2024 Hora: 10:11:12\nSoftware: vantiro -> Erro 4:Erro desconhecido\n\n\n\n"
                         "preço+frete & taxa = 5% \n";
  CTovVar text(original.c_str());
  AskSendErrorReport(&text, true, "detalhe extra");

  ASSERT_EQ(shown.size(), 1u);  // the question, and nothing after a success
  EXPECT_EQ(shown[0], "TOV Software|10|" + original + kQuestion);
  EXPECT_EQ(Str(text), original + kQuestion + "detalhe extra");  // changed in place

  std::vector<Report> reports = NewReports();
  ASSERT_EQ(reports.size(), 1u);
  const Report& r = reports[0];
  EXPECT_TRUE(std::regex_match(r.raw, std::regex("msg=[A-Za-z0-9%._~-]*"))) << r.raw.substr(0, 200);
  ASSERT_TRUE(r.wellFormed) << r.msg.substr(0, 400);
  EXPECT_FALSE(HasBareLineFeed(r.msg));
  EXPECT_EQ(r.text, CrLf(original + kQuestion + "detalhe extra"));
  // The dump of this moment: this process and the calling thread's stack.
  EXPECT_EQ(r.dump.compare(0, 10 + std::to_string(getpid()).size(), "Processo: " + std::to_string(getpid())), 0)
      << r.dump;
  EXPECT_NE(r.dump.find("\n", r.dump.find("Thread: ")), std::string::npos);
  EXPECT_GT(std::count(r.dump.begin(), r.dump.end(), '\n'), 3);
  // The dump file was removed.
  EXPECT_TRUE(FilesIn(TempDir(), "TOV", ".tmp").empty());
}

TEST_F(ErrorReport, NoSendsNothing)
{
  answer = ANSWER_NO;
  CTovVar text("Software: x -> Erro 16:Posição inválida\n\n");
  AskSendErrorReport(&text, true, "extra");
  EXPECT_EQ(shown.size(), 1u);
  EXPECT_TRUE(NewReports().empty());
  EXPECT_EQ(Str(text), std::string("Software: x -> Erro 16:Posição inválida\n\n") + kQuestion);
}

TEST_F(ErrorReport, AFailedSendIsTold)
{
  // A reply without the success text, and no reply at all.
  {
    std::ofstream reply(captures + "/reply.txt");
    reply << "OK";
  }
  CTovVar text("relatório");
  SendErrorReport(&text, true);
  EXPECT_EQ(NewReports().size(), 1u);  // it arrived, but was not stored by the server's word

  ErrorReportSettings nobody;
  nobody.server = ("127.0.0.1:" + std::to_string(httptest::FreePort())).c_str();
  SetErrorReportSettings(nobody);
  SendErrorReport(&text, true);

  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0], "TOV Software|5|Erro no envio do relatório");
  EXPECT_EQ(shown[1], "TOV Software|5|Erro no envio do relatório");
  EXPECT_TRUE(FilesIn(TempDir(), "TOV", ".tmp").empty());
}

// The server's answer is read only up to a small bound: the largest answer
// with the success text counts, a longer one is not read and the report
// counts as not sent.
TEST_F(ErrorReport, TheAnswerIsReadWithinABound)
{
  const std::string success = "Envio concluido com sucesso";
  for (size_t size : {size_t(kMaxReportReplyBytes), size_t(kMaxReportReplyBytes) + 1, size_t(8) << 20}) {
    SCOPED_TRACE(size);
    {
      std::ofstream reply(captures + "/reply.txt", std::ios::binary);
      reply << success << std::string(size - success.size(), ' ');
    }
    shown.clear();
    CTovVar text("relatório");
    SendErrorReport(&text, true);
    if (size <= size_t(kMaxReportReplyBytes))
      EXPECT_TRUE(shown.empty());
    else
      EXPECT_EQ(shown, std::vector<std::string>{"TOV Software|5|Erro no envio do relatório"});
  }
}

TEST_F(ErrorReport, ThroughAProxy)
{
  httptest::TinyProxy proxy;
  ASSERT_TRUE(proxy.Start());
  ErrorReportSettings settings;
  settings.server = getenv("VT_REPORT_SERVER");
  settings.proxyHost = "127.0.0.1";
  settings.proxyPort = std::to_string(proxy.port).c_str();
  SetErrorReportSettings(settings);
  CTovVar text("via proxy");
  SendErrorReport(&text, true);
  EXPECT_TRUE(shown.empty()) << shown[0];
  std::vector<Report> reports = NewReports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].text, "via proxy");
}

TEST_F(ErrorReport, WithoutAServerTheReportIsOnlyShown)
{
  SetErrorReportSettings(ErrorReportSettings());
  CTovVar text("Software: x -> Erro 2:Falta de Recursos no sistema (Memória)\n\n");
  AskSendErrorReport(&text, true, "");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], "TOV Software|5|Software: x -> Erro 2:Falta de Recursos no sistema (Memória)\n\n");
  EXPECT_TRUE(NewReports().empty());
}

TEST_F(ErrorReport, AFatalErrorOffersTheReportAndEndsNonZero)
{
  EXPECT_EXIT(
      {
        InstallErrorReport();
        SetMessageAnswerHook([](const char*, const char*, int32_t) { return int32_t(ANSWER_YES); });
        FatalSqlError("Table not open", "CADCLI", "consulta de clientes");
      },
      ::testing::ExitedWithCode(1), "Erro SQL: Table not open : CADCLI");
  std::vector<Report> reports = NewReports();
  ASSERT_EQ(reports.size(), 1u);
  ASSERT_TRUE(reports[0].wellFormed);
  EXPECT_TRUE(std::regex_search(reports[0].text, std::regex("^Data: [0-9/]{10} Hora: [0-9:]{8}\r\n"
                                                            "Software: [^ ]+ -> Erro SQL: Table not open : CADCLI")))
      << reports[0].text;
  EXPECT_NE(reports[0].text.find(CrLf(kQuestion) + "consulta de clientes"), std::string::npos);
}

TEST_F(ErrorReport, ACrashIsOfferedAtTheNextStart)
{
  EXPECT_EXIT(
      {
        ArmCrashReport();
        InstallFatalSignalHandlers();
        WriteThroughNull();
      },
      // The error output is UTF-8; the dump file keeps the program's text.
      ::testing::KilledBySignal(SIGSEGV), "Motivo: Viola\xc3\xa7\xc3\xa3o no acesso");
  ASSERT_EQ(FilesIn(TempDir(), "TOVcrash_", ".dmp").size(), 1u);
  // A run still going keeps its own file; an empty one of a run that ended
  // normally... or was killed is removed without a word.
  std::string dead;
  {
    StartedProcess p = StartProcess({"/bin/true"}, "", nullptr, nullptr);
    dead = std::to_string(p.pid);
    WaitProcess(p, -1, nullptr);
  }
  std::string alive = std::to_string(getppid());
  { std::ofstream(TempDir() + "TOVcrash_" + dead + "_1.dmp"); }
  { std::ofstream(TempDir() + "TOVcrash_" + alive + "_1.dmp") << "Software: outro\n\n"; }

  OfferPendingCrashReports();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(std::regex_search(shown[0], std::regex("^TOV Software\\|10\\|Data: [0-9/]{10} Hora: [0-9:]{8}\n"
                                                     "Software: [^ ]+ -> Erro não tratado\nMotivo: Violação no acesso "
                                                     "no endereço 0x0+\n\n\n\nDeseja enviar o relatório do erro para TOV Software \\?\n$")))
      << shown[0];
  std::vector<Report> reports = NewReports();
  ASSERT_EQ(reports.size(), 1u);
  ASSERT_TRUE(reports[0].wellFormed);
  EXPECT_NE(reports[0].dump.find("Sinal: 11 "), std::string::npos) << reports[0].dump;
  EXPECT_GT(std::count(reports[0].dump.begin(), reports[0].dump.end(), '\n'), 5);  // the backtrace

  EXPECT_EQ(FilesIn(TempDir(), "TOVcrash_", ".dmp"), std::vector<std::string>{"TOVcrash_" + alive + "_1.dmp"});
  OfferPendingCrashReports();
  EXPECT_EQ(shown.size(), 1u);  // offered once only
  unlink((TempDir() + "TOVcrash_" + alive + "_1.dmp").c_str());

  // A normal end removes this run's file.
  ASSERT_TRUE(ArmCrashReport());
  EXPECT_EQ(FilesIn(TempDir(), "TOVcrash_" + std::to_string(getpid()) + "_", ".dmp").size(), 1u);
  DisarmCrashReport();
  EXPECT_TRUE(FilesIn(TempDir(), "TOVcrash_", ".dmp").empty());
}

TEST(MakeTempFileName, NamesAFileInTheTemporaryFolder)
{
  char buffer[300];
  MakeTempFileName(buffer, sizeof buffer, ".tmp");
  std::string dir = Str(GetTempDir());
  ASSERT_FALSE(dir.empty());
  EXPECT_TRUE(std::regex_match(std::string(buffer), std::regex(dir + "TOVTmp_[0-9A-F]+\\.tmp"))) << buffer;
  char tiny[8] = "lixo";
  MakeTempFileName(tiny, sizeof tiny, ".tmp");
  EXPECT_STREQ(tiny, "");
}

}  // namespace

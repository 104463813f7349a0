// The update check against a real embedded database: update folders made by
// the packaging tool, and a real web server (and forward proxy) on 127.0.0.1
// playing the maker's update server.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <wx/init.h>

#include "base/crc32.h"
#include "base/drip_server.h"
#include "base/files.h"
#include "base/format.h"
#include "base/messages.h"
#include "base/pack.h"
#include "base/serialize.h"
#include "base/tempdir.h"
#include "base/text.h"
#include "childbound.h"
#include "database/declarations.h"
#include "database/settings.h"
#include "database/stations.h"
#include "database/tovtable.h"
#include "database/upkeep.h"
#include "shell/app.h"
#include "shell/loader.h"
#include "shell/signature.h"
#include "shell/update.h"
#include "shell_fixture.h"

namespace {

using shelltest::SistemaRows;

std::string Program() { return httptest::ReadFile(VANTIRO_LAUNCHED_APP); }

void WriteBytes(const std::string& path, const std::string& bytes)
{
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

std::string Serialized(const CTovVar& value)
{
  CTovVar text = SerializeToText(value);
  return std::string(text.GetText(), size_t(text.Length()));
}

class UpdateCheck : public ::testing::Test {
 protected:
  void SetUp() override
  {
    work_ = httptest::MakeFolder("update");
    // Kept downloads live in the private temporary folder: each test program
    // has one of its own, as the tests of this program run side by side. It
    // stays for the process's life (the database engine keeps files there).
    static const bool ownTemp = [] {
      const char* root = std::getenv("VANTIRO_TEST_WORK");
      std::string folder = std::string(root && *root ? root : "/tmp") + "/update-tmp-" + std::to_string(getpid());
      mkdir(folder.c_str(), 0700);
      setenv("TMPDIR", folder.c_str(), 1);
      return true;
    }();
    (void)ownTemp;
    schematest::OpenFresh("update");
    int32_t ask = 0;
    ASSERT_TRUE(UpdateGenerators(ask));
    ASSERT_TRUE(UpdateTables(ask));
    UnregisterStation();
    // The settings tables are among the framework's own declarations: the
    // schema upkeep makes them, so the proxy and the other settings are kept.
    for (const char* table : {"CnfLocal", "Configuracoes"}) {
      CTovTable t;
      ASSERT_TRUE(t.TableExists(table)) << table;
    }
    SetUpdatePauses(0, 0);
    SetUpdateSettings(CTovVar(""), CTovVar(""));
    const char* argv[] = {"vantiro"};
    SetCommandLine(1, argv);
    program_ = Program();
    ASSERT_FALSE(program_.empty());
  }
  void TearDown() override
  {
    SetUpdateSettings(CTovVar(""), CTovVar(""));
    gProxyHost = CTovVar("");
    gProxyUser = CTovVar("");
    gProxyPort = CTovVar(0);
    httptest::RemoveTree(work_);
  }

  std::string work_;
  std::string program_;
};

TEST_F(UpdateCheck, FolderVersionIsStoredInactiveAndOnlyOnce)
{
  fbtest::ScriptedUser user;
  std::string folder = work_ + "/pasta";
  shelltest::Pack(VANTIRO_LAUNCHED_APP, "2.5.130", folder);

  EXPECT_TRUE(CheckForUpdate(0, nullptr, CTovVar(folder.c_str())));
  auto rows = SistemaRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].version, 2050130);
  EXPECT_EQ(rows[0].crc, int32_t(Crc32(program_.data(), program_.size(), 0)));
  EXPECT_EQ(rows[0].active, "") << "stored inactive: the next start activates it";
  EXPECT_EQ(rows[0].system, "WIN32");
  EXPECT_TRUE(rows[0].program == program_) << "the program is stored unpacked, byte for byte";

  // The operator's folder offers every version as new (installed 0), but the
  // very same package is not stored twice.
  EXPECT_FALSE(CheckForUpdate(0, nullptr, CTovVar(folder.c_str())));
  EXPECT_EQ(SistemaRows().size(), 1u);

  shelltest::Pack(VANTIRO_LAUNCHED_APP, "2.5.131", folder);
  EXPECT_FALSE(CheckForUpdate(2050131, nullptr, CTovVar(folder.c_str()))) << "not newer than the installed one";
  EXPECT_TRUE(CheckForUpdate(2050130, nullptr, CTovVar(folder.c_str())));
  rows = SistemaRows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].version, 2050131);
  EXPECT_TRUE(user.Seen().empty());
}

TEST_F(UpdateCheck, FolderPackagesAreCheckedBeforeAnythingIsStored)
{
  int32_t crc = int32_t(Crc32(program_.data(), program_.size(), 0));
  struct Case {
    const char* name;
    std::function<void(const std::string& folder)> spoil;
    bool stored;
    const char* message;  // a box the user sees, or null
  };
  const Case cases[] = {
      {"ver missing", [](const std::string& f) { std::remove((f + "/Vantiro.ver").c_str()); }, false,
       "Erro na abertura do arquivo"},
      {"answer is no list", [](const std::string& f) { WriteBytes(f + "/Vantiro.ver", Serialized(CTovVar("1"))); },
       false, nullptr},
      {"list too short",
       [](const std::string& f) {
         CTovVar list(ListDim{0, 1});
         list.Append(CTovVar(1000001));
         WriteBytes(f + "/Vantiro.ver", Serialized(list));
       },
       false, nullptr},
      // A version of another kind must not end the program with a fatal
      // comparison error: it is no valid answer.
      {"version as a text",
       [crc](const std::string& f) {
         CTovVar list(ListDim{0, 1});
         list.Append(CTovVar("1000001"));
         list.Append(CTovVar(crc));
         WriteBytes(f + "/Vantiro.ver", Serialized(list));
       },
       false, nullptr},
      {"checksum of another program",
       [crc](const std::string& f) {
         CTovVar list(ListDim{0, 1});
         list.Append(CTovVar(1000001));
         list.Append(CTovVar(crc ^ 1));
         WriteBytes(f + "/Vantiro.ver", Serialized(list));
       },
       false, nullptr},
      {"package cut short",
       [](const std::string& f) {
         std::string packed = httptest::ReadFile(f + "/Vantiro.pz1");
         WriteBytes(f + "/Vantiro.pz1", packed.substr(0, packed.size() / 2));
       },
       false, nullptr},
      // Without the packed file the plain one is taken, after the reader's message.
      {"only the plain program", [](const std::string& f) { std::remove((f + "/Vantiro.pz1").c_str()); }, true,
       "Erro na abertura do arquivo"},
  };
  size_t stored = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fbtest::ScriptedUser user;
    std::string folder = work_ + "/" + c.name;
    shelltest::Pack(VANTIRO_LAUNCHED_APP, "1.0.1", folder);
    c.spoil(folder);
    EXPECT_EQ(CheckForUpdate(0, nullptr, CTovVar(folder.c_str())), c.stored);
    if (c.stored)
      ++stored;
    EXPECT_EQ(SistemaRows().size(), stored);
    if (c.message) {
      ASSERT_FALSE(user.Seen().empty());
      EXPECT_NE(user.Seen()[0].find(c.message), std::string::npos) << user.Seen()[0];
    }
  }
}

TEST_F(UpdateCheck, DownloadIsStoredOnlyWithTheMakersSignature)
{
  fbtest::ScriptedUser user;
  std::string maker = shelltest::NewKey(work_ + "/maker.key");
  std::string stranger = shelltest::NewKey(work_ + "/stranger.key");
  shelltest::StaticServer server;
  ASSERT_TRUE(server.Start(work_ + "/web"));
  std::string updates = server.UpdateFolder();

  // The signature of another version's files, next to this version's.
  shelltest::Pack(VANTIRO_LAUNCHED_APP, "1.0.4", work_ + "/older", work_ + "/maker.key");
  shelltest::Pack(VANTIRO_LAUNCHED_APP, "1.0.5", updates, work_ + "/maker.key");
  std::string goodSignature = httptest::ReadFile(updates + "/Vantiro.sig");
  std::string olderSignature = httptest::ReadFile(work_ + "/older/Vantiro.sig");
  std::string goodAnswerSignature = httptest::ReadFile(updates + "/Vantiro.vsg");
  std::string olderAnswerSignature = httptest::ReadFile(work_ + "/older/Vantiro.vsg");

  struct Case {
    const char* name;
    std::string publicKey;
    std::string answerSignature;  // "" : no .vsg file
    std::string signature;        // "" : no .sig file
    bool packageFetched;
    const char* failure;  // what the check says is missing or wrong
  };
  const Case refused[] = {
      {"no public key configured", "", goodAnswerSignature, goodSignature, false,
       "A chave pública das atualizações (Update/PublicKey) não está configurada"},
      {"signed by someone else", stranger, goodAnswerSignature, goodSignature, false,
       "A assinatura da versão (/Atualizacoes-Software/Vantiro.vsg) não confere"},
      {"answer not signed", maker, "", goodSignature, false,
       "não entregou a assinatura da versão (/Atualizacoes-Software/Vantiro.vsg)"},
      {"answer signature of another version", maker, olderAnswerSignature, goodSignature, false,
       "A assinatura da versão (/Atualizacoes-Software/Vantiro.vsg) não confere"},
      {"package signature of the answer", maker, goodAnswerSignature, goodAnswerSignature, true,
       "A assinatura do programa (/Atualizacoes-Software/Vantiro.sig) não confere"},
      {"no package signature", maker, goodAnswerSignature, "", true,
       "não entregou a assinatura do programa (/Atualizacoes-Software/Vantiro.sig)"},
      {"package signature of another version", maker, goodAnswerSignature, olderSignature, true,
       "A assinatura do programa (/Atualizacoes-Software/Vantiro.sig) não confere"},
  };
  auto countRequests = [&](const char* file) {
    std::string log = server.Log();
    size_t n = 0;
    for (size_t p = log.find(file); p != std::string::npos; p = log.find(file, p + 1))
      ++n;
    return n;
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    std::remove((updates + "/Vantiro.sig").c_str());
    std::remove((updates + "/Vantiro.vsg").c_str());
    if (!c.signature.empty())
      WriteBytes(updates + "/Vantiro.sig", c.signature);
    if (!c.answerSignature.empty())
      WriteBytes(updates + "/Vantiro.vsg", c.answerSignature);
    SetUpdateSettings(CTovVar(server.Address().c_str()), CTovVar(c.publicKey.c_str()));
    size_t packages = countRequests("Vantiro.pz1");
    std::string failure;
    EXPECT_FALSE(CheckForUpdate(1000001, nullptr, CTovVar(""), &failure));
    EXPECT_NE(failure.find(c.failure), std::string::npos) << failure;
    EXPECT_TRUE(SistemaRows().empty());
    // An answer without the maker's signature is not even read.
    EXPECT_EQ(countRequests("Vantiro.pz1") > packages, c.packageFetched);
  }

  WriteBytes(updates + "/Vantiro.sig", goodSignature);
  WriteBytes(updates + "/Vantiro.vsg", goodAnswerSignature);
  SetUpdateSettings(CTovVar(server.Address().c_str()), CTovVar(maker.c_str()));
  EXPECT_TRUE(CheckForUpdate(1000001, nullptr, CTovVar("")));
  auto rows = SistemaRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].version, 1000005);
  EXPECT_EQ(rows[0].active, "");
  EXPECT_TRUE(rows[0].program == program_);

  // Up to date: the package is not even fetched.
  size_t packageRequests = 0;
  auto countPackageRequests = [&] {
    std::string log = server.Log();
    size_t n = 0;
    for (size_t p = log.find("Vantiro.pz1"); p != std::string::npos; p = log.find("Vantiro.pz1", p + 1))
      ++n;
    return n;
  };
  packageRequests = countPackageRequests();
  EXPECT_FALSE(CheckForUpdate(1000005, nullptr, CTovVar("")));
  EXPECT_EQ(countPackageRequests(), packageRequests);
  EXPECT_NE(server.Log().find("GET /Atualizacoes-Software/Vantiro.ver"), std::string::npos);

  // Without an update server in the configuration nothing is asked.
  std::string before = server.Log();
  SetUpdateSettings(CTovVar(""), CTovVar(maker.c_str()));
  EXPECT_FALSE(CheckForUpdate(0, nullptr, CTovVar("")));
  EXPECT_EQ(server.Log(), before);
  EXPECT_TRUE(user.Seen().empty());
}

TEST_F(UpdateCheck, OversizedOrUnsignedAnswersAndPackagesAreNeverParsed)
{
  fbtest::ScriptedUser user;
  std::string maker = shelltest::NewKey(work_ + "/maker.key");
  shelltest::StaticServer server;
  ASSERT_TRUE(server.Start(work_ + "/web"));
  std::string updates = server.UpdateFolder();
  shelltest::Pack(VANTIRO_LAUNCHED_APP, "1.0.5", updates, work_ + "/maker.key");
  SetUpdateSettings(CTovVar(server.Address().c_str()), CTovVar(maker.c_str()));

  // A version answer padded far beyond a list of two numbers, signed by the
  // maker all the same: refused by its size, before its signature or bytes.
  std::string answer = httptest::ReadFile(updates + "/Vantiro.ver");
  std::string padded = answer + std::string(8192, '\0');
  std::string secret = httptest::ReadFile(work_ + "/maker.key");
  std::string paddedSignature;
  ASSERT_TRUE(SignVersionAnswer(padded, secret, &paddedSignature));
  WriteBytes(updates + "/Vantiro.ver", padded);
  WriteBytes(updates + "/Vantiro.vsg", paddedSignature);
  EXPECT_FALSE(CheckForUpdate(1000001, nullptr, CTovVar("")));
  EXPECT_EQ(server.Log().find("Vantiro.vsg"), std::string::npos);
  EXPECT_EQ(server.Log().find("Vantiro.pz1"), std::string::npos);

  // The same from an update folder.
  std::string folder = work_ + "/pasta";
  shelltest::Pack(VANTIRO_LAUNCHED_APP, "1.0.6", folder);
  WriteBytes(folder + "/Vantiro.ver", httptest::ReadFile(folder + "/Vantiro.ver") + std::string(8192, '\0'));
  EXPECT_FALSE(CheckForUpdate(1000001, nullptr, CTovVar(folder.c_str())));
  EXPECT_TRUE(SistemaRows().empty());

  // A damaged package under a good answer is refused by its signature, not
  // unpacked: no box with the unpacker's reasons.
  shelltest::Pack(VANTIRO_LAUNCHED_APP, "1.0.5", updates, work_ + "/maker.key");
  std::string pz1 = httptest::ReadFile(updates + "/Vantiro.pz1");
  pz1[pz1.size() / 2] ^= 0x55;
  WriteBytes(updates + "/Vantiro.pz1", pz1);
  EXPECT_FALSE(CheckForUpdate(1000001, nullptr, CTovVar("")));
  EXPECT_TRUE(SistemaRows().empty());
  EXPECT_TRUE(user.Seen().empty());
}

// A server that has no answer is asked once: the answer's signature is not
// asked for after the answer failed, so a slow server is waited for once.
TEST_F(UpdateCheck, FailedAnswerIsNotFollowedByMoreRequests)
{
  fbtest::ScriptedUser user;
  std::string maker = shelltest::NewKey(work_ + "/maker.key");
  shelltest::StaticServer server;
  ASSERT_TRUE(server.Start(work_ + "/web"));
  shelltest::Pack(VANTIRO_LAUNCHED_APP, "1.0.5", server.UpdateFolder(), work_ + "/maker.key");
  std::remove((server.UpdateFolder() + "/Vantiro.ver").c_str());
  SetUpdateSettings(CTovVar(server.Address().c_str()), CTovVar(maker.c_str()));
  EXPECT_FALSE(CheckForUpdate(1000001, nullptr, CTovVar("")));
  std::string log = server.Log();
  EXPECT_NE(log.find("Vantiro.ver"), std::string::npos) << log;
  EXPECT_EQ(log.find("Vantiro.vsg"), std::string::npos) << log;
  EXPECT_EQ(log.find("Vantiro.pz1"), std::string::npos) << log;
  EXPECT_TRUE(SistemaRows().empty());
  EXPECT_TRUE(user.Seen().empty());
}

// A server that floods its version answer (2 GB announced, or no length and
// no end) while the update thread checks, in a child whose address space has
// no room for the flood: the answer is refused within a few megabytes, the
// check fails as a check, and the thread goes on to its wait instead of
// ending the start-up program.
TEST(UpdateThread, FloodedVersionAnswerFailsTheCheckNotTheProgram)
{
  for (const char* head : {"HTTP/1.0 200 OK\r\nContent-Length: 2000000000\r\n\r\n", "HTTP/1.0 200 OK\r\n\r\n"}) {
    SCOPED_TRACE(head);
    childbound::ExpectInChild([head] {
      // Never ended: the child ends while the update thread still runs.
      new wxInitializer;
      driptest::DripServer peer(head, true, 0);
      driptest::Watchdog watchdog(60);
      SetUpdatePauses(0, 0);
      SetUpdateSettings(CTovVar(peer.Address().c_str()), CTovVar(""));
      childbound::LimitAddressSpaceAbovePresent(size_t(512) << 20);
      const childbound::PeakGrowth growth;
      // Nothing installed: the failed check marks the start as failed,
      // which is how this test sees the thread come through it.
      auto* thread = new tsk1(nullptr, 0, true);
      if (thread->Create() != wxTHREAD_NO_ERROR || thread->Run() != wxTHREAD_NO_ERROR) {
        std::fprintf(stderr, "the update thread did not start\n");
        return false;
      }
      while (!StartFailed())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      long grownKiB = growth.KiB();
      std::fprintf(stderr, "peak grew by %ld KiB\n", grownKiB);
      return grownKiB < 32 * 1024;
    });
  }
}

TEST(StartOptions, FirstArgumentOptionOrPathAndNumericValues)
{
  struct Case {
    const char* argument;
    bool option;
  };
  // An option is "/" and a name the program knows, with or without "=", in
  // any letter case; everything else is a path, "/"-paths included.
  const Case cases[] = {
      {"/ATUALIZA", true},       {"/ENVIAR", true},          {"/aguardar=1", true},
      {"/PROXY=10.0.0.1", true}, {"/dbpsw=x", true},         {"/home/ana/dados", false},
      {"/ATUALIZAR", true},      {"/srv/vantiro", false},    {"dados", false},
      {"127.0.0.1:", false},     {"/PROXYS=1", false},       {"/", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsOptionArgument(c.argument), c.option) << c.argument;

  char* cwd = getcwd(nullptr, 0);
  ASSERT_NE(cwd, nullptr);
  std::string here = cwd;
  std::free(cwd);
  EXPECT_EQ(std::string(ServerFromArgument("dados").GetText()), here + "/dados");
  EXPECT_EQ(std::string(ServerFromArgument("./dados/sub").GetText()), here + "/dados/sub");
  for (const char* kept : {"/srv/dados", "127.0.0.1:", "servidor:/srv/dados", "servidor/3051:/x"})
    EXPECT_STREQ(ServerFromArgument(kept).GetText(), kept);

  struct Number {
    const char* text;
    int32_t value;
  };
  const Number numbers[] = {{"300", 300}, {" 8888 ", 8888}, {"abc", 0}, {"", 0}, {"-5", -5}};
  for (const Number& n : numbers)
    EXPECT_EQ(OptionNumber(n.text), n.value) << n.text;
  EXPECT_STREQ(OptionValueOf("/PORTA=8888", "/PORTA="), "8888");
  EXPECT_EQ(OptionValueOf("/PORTAL=1", "/PORTA="), nullptr);
}

TEST(StartOptions, HomeFolderWithoutHomeComesFromThePasswordDatabase)
{
  const char* saved = std::getenv("HOME");
  std::string keep = saved ? saved : "";
  struct passwd* entry = getpwuid(geteuid());
  ASSERT_NE(entry, nullptr);
  unsetenv("HOME");
  EXPECT_EQ(UserHomeFolder(), entry->pw_dir) << "never a shared folder such as /tmp";
  setenv("HOME", "/srv/casa", 1);
  EXPECT_EQ(UserHomeFolder(), "/srv/casa");
  if (saved)
    setenv("HOME", keep.c_str(), 1);
  else
    unsetenv("HOME");
}

TEST_F(UpdateCheck, DownloadGoesThroughTheProxyWithItsCredentials)
{
  std::string maker = shelltest::NewKey(work_ + "/maker.key");
  shelltest::StaticServer server;
  ASSERT_TRUE(server.Start(work_ + "/web"));
  shelltest::Pack(VANTIRO_LAUNCHED_APP, "3.1.7", server.UpdateFolder(), work_ + "/maker.key");
  httptest::TinyProxy proxy;
  ASSERT_TRUE(proxy.Start("ana", "s3nha"));
  SetUpdateSettings(CTovVar(server.Address().c_str()), CTovVar(maker.c_str()));
  gProxyHost = CTovVar("127.0.0.1");
  gProxyPort = CTovVar(proxy.port);

  gProxyUser = CTovVar("ana:errada");
  EXPECT_FALSE(CheckForUpdate(0, nullptr, CTovVar(""))) << "the proxy refuses wrong credentials";
  gProxyUser = CTovVar("ana:s3nha");
  EXPECT_TRUE(CheckForUpdate(0, nullptr, CTovVar("")));
  auto rows = SistemaRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].version, 3010007);
  EXPECT_NE(server.Log().find("Vantiro.pz1"), std::string::npos);
}

TEST_F(UpdateCheck, StartHookChecksOnlyWhenAskedAndWhenAllowed)
{
  std::string maker = shelltest::NewKey(work_ + "/maker.key");
  shelltest::Pack(VANTIRO_LAUNCHED_APP, "1.0.1", work_ + "/pasta");
  ASSERT_TRUE(CheckForUpdate(0, nullptr, CTovVar((work_ + "/pasta").c_str())));
  shelltest::StaticServer server;
  ASSERT_TRUE(server.Start(work_ + "/web"));
  shelltest::Pack(VANTIRO_LAUNCHED_APP, "1.0.2", server.UpdateFolder(), work_ + "/maker.key");
  SetUpdateSettings(CTovVar(server.Address().c_str()), CTovVar(maker.c_str()));

  const char* plain[] = {"vantiro", "/ATUALIZAR=x", "/ATUALIZA2"};
  SetCommandLine(3, plain);
  EXPECT_EQ(UpdateOnStartHook(nullptr), 1) << "only the exact option asks";
  EXPECT_EQ(SistemaRows().size(), 1u);

  const char* asked[] = {"vantiro", "/ATUALIZA"};
  SetCommandLine(2, asked);
  ASSERT_TRUE(WriteSetting(SETTING_NO_UPDATE_CHECK, CTovVar("S"), false, 0));
  EXPECT_EQ(UpdateOnStartHook(nullptr), 1) << "setting 234 turns the check off";
  EXPECT_FALSE(StartUpdateThread(CTovVar(1000001), nullptr)) << "no thread with a version installed";
  EXPECT_EQ(SistemaRows().size(), 1u);

  ASSERT_TRUE(WriteSetting(SETTING_NO_UPDATE_CHECK, CTovVar("N"), false, 0));
  EXPECT_EQ(UpdateOnStartHook(nullptr), 0);
  auto rows = SistemaRows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].version, 1000002);
}

// The stored program is written out and started only when it is the one its
// checksum names: a damaged row is refused and removed, nothing is written.
TEST_F(UpdateCheck, StoredProgramNotMatchingItsChecksumIsNeverStarted)
{
  shelltest::Pack(VANTIRO_LAUNCHED_APP, "1.0.1", work_ + "/pasta");
  ASSERT_TRUE(CheckForUpdate(0, nullptr, CTovVar((work_ + "/pasta").c_str())));
  int32_t crc = int32_t(Crc32(program_.data(), program_.size(), 0));
  {
    CTovTable table;
    ASSERT_TRUE(table.Open("Sistema", false, false, nullptr, -1, gDatabase));
    ASSERT_TRUE(table.Execute(Format("UPDATE Sistema SET CAD_ATI = 'S', CAD_COD = %d", crc ^ 1)));
    ASSERT_TRUE(table.Commit(true, true));
    table.Close();
  }
  // No update thread: a version is installed and setting 234 says so.
  ASSERT_TRUE(WriteSetting(SETTING_NO_UPDATE_CHECK, CTovVar("S"), false, 0));
  std::string temp = work_ + "/tmp";
  ASSERT_EQ(mkdir(temp.c_str(), 0700), 0);
  const char* savedTmp = std::getenv("TMPDIR");
  std::string saved = savedTmp ? savedTmp : "";
  setenv("TMPDIR", temp.c_str(), 1);
  std::string exe = std::string(GetTempDir().GetText()) + ExecutableName(1000001);

  fbtest::ScriptedUser user;
  bool started = RunLoader(nullptr);
  if (savedTmp)
    setenv("TMPDIR", saved.c_str(), 1);
  else
    unsetenv("TMPDIR");
  CloseLoaderSemaphore();
  EXPECT_FALSE(started);
  ASSERT_EQ(user.Seen().size(), 1u);
  EXPECT_NE(user.Seen()[0].find("Software n"), std::string::npos) << user.Seen()[0];
  struct stat st;
  EXPECT_NE(lstat(exe.c_str(), &st), 0) << "nothing written: " << exe;
  EXPECT_TRUE(SistemaRows().empty()) << "the damaged row is removed, the next start fetches it again";
}

TEST(UnhandledException, EndsWithTheReportAndAFailureCode)
{
  EXPECT_EXIT(ReportUnhandledException("std::bad_alloc"), ::testing::ExitedWithCode(1),
              // UTF-8 on the error output, not the program's CP1252 bytes.
              "Erro n\xc3\xa3o tratado\nMotivo: Exce\xc3\xa7\xc3\xa3o lan\xc3\xa7" "ada pela biblioteca de "
              "execu\xc3\xa7\xc3\xa3o \\(std::bad_alloc\\)");
}

TEST(UpdateTexts, ProgressAndVersionTexts)
{
  struct Progress {
    int64_t total, received;
    const char* text;
  };
  const Progress progress[] = {
      {-1, 0, "Conectando ao servidor..."},
      {-1, 1, "Enviando solicitação..."},
      {-1, 4096, ""},
      {2000, 1024, "Baixando atualização 1024/2000, 51 %"},
      {0, 0, "Baixando atualização 0/0, 0 %"},
      {5000000000LL, 4999999999LL, "Baixando atualização 4999999999/5000000000, 99 %"},
  };
  for (const Progress& p : progress)
    EXPECT_STREQ(UpdateProgressText(p.total, p.received).GetText(), p.text) << p.total << "/" << p.received;

  EXPECT_STREQ(LoadingText(2050130).GetText(), "Carregando Vantiro versão 2.5:130");
  EXPECT_EQ(ExecutableName(2050130), "Vantiro_2_5_130.exe");
  EXPECT_EQ(ExecutableName(99999999), "Vantiro_99_99_9999.exe");
  EXPECT_EQ(LibraryName(), "Vantiro.dll");
}

TEST(PackTool, WritesVerifiableUpdateFiles)
{
  std::string work = httptest::MakeFolder("pack");
  std::string output;
  EXPECT_EQ(shelltest::RunPack({"--help"}, &output), 0);
  EXPECT_NE(output.find("/ATUALIZAR="), std::string::npos);
  EXPECT_NE(output.find("/Atualizacoes-Software/"), std::string::npos);
  for (const char* bad : {"1.100.0", "1.0", "0.0.0", "1.0.10000", "a.b.c", "1.0.1x"})
    EXPECT_EQ(shelltest::RunPack({"--program", VANTIRO_LAUNCHED_APP, "--version", bad, "--out", work + "/x"}), 1)
        << bad;

  std::string publicKey = shelltest::NewKey(work + "/k");
  EXPECT_EQ(shelltest::RunPack({"--new-key", work + "/k"}), 1) << "an existing key file is never overwritten";
  struct stat st;
  ASSERT_EQ(stat((work + "/k").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  shelltest::Pack(VANTIRO_LAUNCHED_APP, "12.34.5678", work + "/out", work + "/k");
  std::string program = Program();
  std::string ver = httptest::ReadFile(work + "/out/Vantiro.ver");
  std::string pz1 = httptest::ReadFile(work + "/out/Vantiro.pz1");
  std::string sig = httptest::ReadFile(work + "/out/Vantiro.sig");
  EXPECT_TRUE(httptest::ReadFile(work + "/out/Vantiro.p1") == program);

  CTovVar answer;
  int32_t position = 0;
  ReadVarFromBuffer(ver.data(), int32_t(ver.size()), answer, &position);
  ASSERT_TRUE(answer.IsList());
  ASSERT_EQ(answer.Count(), 2);
  EXPECT_EQ(answer.Item(1).GetType(), VAR_INT32);
  EXPECT_EQ(answer.Item(1).ToInt(), 12345678);
  EXPECT_EQ(answer.Item(2).GetType(), VAR_INT32);
  EXPECT_EQ(answer.Item(2).ToInt(), int32_t(Crc32(program.data(), program.size(), 0)));
  EXPECT_TRUE(BytesOf(UnpackData(BytesToText(pz1.data(), int32_t(pz1.size())), false)) == program);

  EXPECT_TRUE(VerifyPackageSignature(ver, pz1, sig, publicKey));
  std::string vsg = httptest::ReadFile(work + "/out/Vantiro.vsg");
  EXPECT_TRUE(VerifyVersionSignature(ver, vsg, publicKey));
  EXPECT_FALSE(VerifyVersionSignature(ver, sig, publicKey)) << "one signature cannot stand for the other";
  EXPECT_FALSE(VerifyPackageSignature(ver, pz1, vsg, publicKey));
  std::string tampered = pz1;
  tampered[tampered.size() / 2] ^= 0x40;
  EXPECT_FALSE(VerifyPackageSignature(ver, tampered, sig, publicKey));
  EXPECT_FALSE(VerifyPackageSignature(pz1, ver, sig, publicKey)) << "the parts cannot trade places";
  EXPECT_FALSE(VerifyPackageSignature(ver, pz1, sig, publicKey.substr(1)));

  // Packed again without a key: no signature file of the earlier package stays.
  shelltest::Pack(VANTIRO_LAUNCHED_APP, "12.34.5679", work + "/out");
  EXPECT_FALSE(httptest::FileExists(work + "/out/Vantiro.sig"));
  EXPECT_FALSE(httptest::FileExists(work + "/out/Vantiro.vsg"));
  httptest::RemoveTree(work);
}

}  // namespace

namespace {

// tests/fixtures/update_server.py over a folder: continues a file from the
// byte a Range header asks for; its log has the path and the Range asked.
class RangeServer {
 public:
  ~RangeServer() { KillProcess(process_); }
  bool Start(const std::string& folder)
  {
    log_ = folder + ".log";
    std::string portFile = folder + ".port";
    unlink(portFile.c_str());
    std::string error;
    process_ = StartProcess({"python3", std::string(VANTIRO_TEST_FIXTURES) + "/update_server.py", "--port-file",
                             portFile, "--folder", folder, "--log", log_},
                            "", nullptr, &error);
    if (process_.pid <= 0 || !httptest::WaitFor([&] { return httptest::FileExists(portFile); }))
      return false;
    address_ = "127.0.0.1:" + httptest::ReadFile(portFile);
    return true;
  }
  std::string Address() const { return address_; }
  std::string Log() const { return httptest::ReadFile(log_); }

 private:
  StartedProcess process_;
  std::string log_;
  std::string address_;
};

}  // namespace

// A download kept from an earlier check that cannot be continued into the
// package the answer names (its bytes damaged, the server's file changed
// meanwhile under the same answer, or longer than the package) is fetched
// again whole in the same check: the version is stored, and nothing of the
// kept bytes is ever stored or taken for the maker's fault.
TEST_F(UpdateCheck, KeptDownloadThatCannotBeContinuedIsFetchedAgainWhole)
{
  fbtest::ScriptedUser user;
  std::string maker = shelltest::NewKey(work_ + "/maker.key");
  const std::string temp = NativeFileName(GetTempDir());
  ASSERT_FALSE(temp.empty());
  const std::string keptPackage = temp + "Atualizacao-Vantiro.pz1.parcial";
  const std::string keptAnswer = temp + "Atualizacao-Vantiro.ver.parcial";
  struct Case {
    const char* what;
    const char* version;
    int64_t stored;
    std::function<std::string(const std::string&)> kept;  // of the package
  } cases[] = {
      {"damaged bytes", "1.0.5", 1000005,
       [](const std::string& p) {
         std::string k = p.substr(0, p.size() / 2);
         k[k.size() / 2] = char(k[k.size() / 2] ^ 0x55);
         return k;
       }},
      {"another package under the same answer", "1.0.6", 1000006,
       [](const std::string& p) { return std::string(p.size() / 2, 'x'); }},
      {"longer than the package", "1.0.7", 1000007, [](const std::string& p) { return p + "sobra"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string folder = work_ + "/web" + c.version;
    shelltest::Pack(VANTIRO_LAUNCHED_APP, c.version, folder + "/Atualizacoes-Software", work_ + "/maker.key");
    const std::string package = httptest::ReadFile(folder + "/Atualizacoes-Software/Vantiro.pz1");
    ASSERT_GT(package.size(), 100u);
    WriteBytes(keptAnswer, httptest::ReadFile(folder + "/Atualizacoes-Software/Vantiro.ver"));
    WriteBytes(keptPackage, c.kept(package));
    RangeServer server;
    ASSERT_TRUE(server.Start(folder));
    SetUpdateSettings(CTovVar(server.Address().c_str()), CTovVar(maker.c_str()));
    std::string failure;
    EXPECT_TRUE(CheckForUpdate(1000001, nullptr, CTovVar(""), &failure)) << failure << "\n" << server.Log();
    auto rows = SistemaRows();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back().version, c.stored);
    EXPECT_NE(server.Log().find("/Atualizacoes-Software/Vantiro.pz1 -"), std::string::npos)
        << "fetched again from its first byte\n" << server.Log();
    EXPECT_FALSE(httptest::FileExists(keptPackage));
  }
  EXPECT_TRUE(user.Seen().empty());
}

// A download this user's other start is making (it holds the kept file) is
// left to it: nothing is fetched or stored here, and the reason told is
// that one, not a server that failed to deliver.
TEST_F(UpdateCheck, DownloadAnotherStartIsMakingIsLeftToIt)
{
  fbtest::ScriptedUser user;
  std::string maker = shelltest::NewKey(work_ + "/maker.key");
  const std::string temp = NativeFileName(GetTempDir());
  ASSERT_FALSE(temp.empty());
  std::string folder = work_ + "/web";
  shelltest::Pack(VANTIRO_LAUNCHED_APP, "1.0.5", folder + "/Atualizacoes-Software", work_ + "/maker.key");
  WriteBytes(temp + "Atualizacao-Vantiro.ver.parcial",
             httptest::ReadFile(folder + "/Atualizacoes-Software/Vantiro.ver"));
  int held = open((temp + "Atualizacao-Vantiro.pz1.parcial").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  RangeServer server;
  ASSERT_TRUE(server.Start(folder));
  SetUpdateSettings(CTovVar(server.Address().c_str()), CTovVar(maker.c_str()));
  std::string failure;
  EXPECT_FALSE(CheckForUpdate(1000001, nullptr, CTovVar(""), &failure));
  EXPECT_NE(failure.find("outra inicialização"), std::string::npos) << failure;
  EXPECT_EQ(server.Log().find("Vantiro.pz1"), std::string::npos) << server.Log();
  EXPECT_TRUE(SistemaRows().empty());
  close(held);
  EXPECT_TRUE(CheckForUpdate(1000001, nullptr, CTovVar(""), &failure)) << failure;
}

// A download checked whole that could not be stored (the table refused it)
// is kept: the next check stores it without fetching it again.
TEST_F(UpdateCheck, CheckedDownloadNotStoredIsKeptForTheNextCheck)
{
  fbtest::ScriptedUser user;
  std::string maker = shelltest::NewKey(work_ + "/maker.key");
  const std::string kept = NativeFileName(GetTempDir()) + "Atualizacao-Vantiro.pz1.parcial";
  std::string folder = work_ + "/web";
  shelltest::Pack(VANTIRO_LAUNCHED_APP, "1.0.5", folder + "/Atualizacoes-Software", work_ + "/maker.key");
  const std::string package = httptest::ReadFile(folder + "/Atualizacoes-Software/Vantiro.pz1");
  RangeServer server;
  ASSERT_TRUE(server.Start(folder));
  SetUpdateSettings(CTovVar(server.Address().c_str()), CTovVar(maker.c_str()));
  ASSERT_TRUE(schematest::Exec("DROP TABLE Sistema"));
  EXPECT_FALSE(CheckForUpdate(1000001, nullptr, CTovVar("")));
  EXPECT_EQ(httptest::ReadFile(kept), package) << "kept whole";
  int32_t ask = 0;
  ASSERT_TRUE(UpdateTables(ask));
  EXPECT_TRUE(CheckForUpdate(1000001, nullptr, CTovVar("")));
  ASSERT_EQ(SistemaRows().size(), 1u);
  EXPECT_NE(server.Log().find("Vantiro.pz1 bytes=" + std::to_string(package.size()) + "-"), std::string::npos)
      << server.Log();
  EXPECT_FALSE(httptest::FileExists(kept));
}

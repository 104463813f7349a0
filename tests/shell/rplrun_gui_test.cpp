// Replication runs under a real display against the test replication server
// (its own process, its own central database): two client databases
// exchange their changes through it; the conversation is checked line by
// line; the status window shows the progress; downloads that fail ask again;
// replication files are applied; client numbers are requested.
#include <algorithm>
#include <gtest/gtest.h>

#include <cinttypes>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/toplevel.h>

#include "base/bytestream.h"
#include "base/format.h"
#include "base/messages.h"
#include "base/serialize.h"
#include "database/rpl_sites.h"
#include "database/rplpacket.h"
#include "platform/textconv.h"
#include "rpl_test_server.h"
#include "screens/gui_fixture.h"
#include "shell/rplclient.h"
#include "shell/rplrun.h"

namespace {

using rpltest::ClientesLines;
using rpltest::Count;
using rpltest::Exec;
using rpltest::Use;

// In the server's own process this serves and ends it before any test runs.
class ServerProcess : public testing::Environment {
 public:
  void SetUp() override { rplserver::ServeIfAsked(); }
};
testing::Environment* const gServerProcess = testing::AddGlobalTestEnvironment(new ServerProcess);

const char* const kAnyTest = "RplRun.*";

std::string S(const CTovVar& v) { return v.IsText() ? v.GetText() : ""; }

// Looks at the status window while a run goes on: its label texts, and one
// screenshot of it once the download shows its progress.
class StatusWatcher {
 public:
  StatusWatcher()
  {
    timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Look(); });
    timer_.Start(15);
  }
  ~StatusWatcher() { timer_.Stop(); }
  std::set<std::string> texts;
  std::string screenshot;

 private:
  void Collect(wxWindow* w)
  {
    for (wxWindow* child : w->GetChildren()) {
      if (auto* label = dynamic_cast<wxStaticText*>(child))
        texts.insert(FromWx(label->GetLabel()));
      Collect(child);
    }
  }
  void Look()
  {
    for (wxWindow* w : wxTopLevelWindows) {
      auto* top = dynamic_cast<wxTopLevelWindow*>(w);
      if (!top || !top->IsShown() || FromWx(top->GetTitle()) != "Replicando base de dados")
        continue;
      Collect(top);
      // Once the download shows its progress, a few ticks later (so that the
      // window has been repainted), one picture.
      if (countdown_ < 0)
        for (const std::string& t : texts)
          if (t.rfind("Baixando", 0) == 0)
            countdown_ = 4;
      if (countdown_ > 0 && --countdown_ == 0)
        screenshot = Capture(top);
    }
  }
  std::string Capture(wxTopLevelWindow* top)
  {
    wxRect rect = top->GetScreenRect();
    wxScreenDC screen;
    wxBitmap bitmap(rect.width, rect.height);
    wxMemoryDC memory(bitmap);
    memory.Blit(0, 0, rect.width, rect.height, &screen, rect.x, rect.y);
    memory.SelectObject(wxNullBitmap);
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
      wxInitAllImageHandlers();
    std::string path = guitest::ArtefactFolder() + "/rplrun_status.png";
    return bitmap.SaveFile(wxString::FromUTF8(path.c_str()), wxBITMAP_TYPE_PNG) ? path : "saved nothing";
  }
  wxTimer timer_;
  int countdown_ = -1;
};

// Whatever the toolkit logs during a run would pop up in front of the user:
// here it fails the test, with its text.
class FailingLog : public wxLog {
 protected:
  void DoLogTextAtLevel(wxLogLevel level, const wxString& text) override
  {
    if (level <= wxLOG_Message)
      ADD_FAILURE() << "toolkit log: " << text.utf8_str();
  }
};

class RplRun : public GuiTest {
 protected:
  void SetUp() override
  {
    GuiTest::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    delete wxLog::SetActiveTarget(new FailingLog);
    central_ = rpltest::MakeSite("rcentral", 1);
    // The central database's own row, as its set-up writes it.
    rpltest::AddCentralRow();
    client2_ = rpltest::MakeSite("rclient2", 2);
    client3_ = rpltest::MakeSite("rclient3", 3);
  }
  void TearDown() override
  {
    server_.Stop();
    for (rpltest::Site* s : {&central_, &client2_, &client3_})
      rpltest::CloseSite(*s);
    gCurrentUser = 0;
    GuiTest::TearDown();
  }
  // The server takes the central database over.
  void StartServer(bool autoRelease = true)
  {
    central_.db->Close();
    if (gDatabase == central_.db)
      gDatabase = nullptr;
    ASSERT_TRUE(server_.Start(central_.path, rpltest::Folder() + "/server", autoRelease, kAnyTest));
    address_ = CTovVar(server_.Address().c_str());
  }
  // The server gives the central database back.
  void StopServer()
  {
    server_.Stop();
    ASSERT_TRUE(central_.db->Open("SYSDBA", "", central_.path.c_str()));
  }
  // Registers the current site with the server under its own number.
  void Register(int32_t number, const char* name)
  {
    CTovVar got = RequestReplicationId(address_, CTovVar(number), CTovVar(name), CTovVar(name));
    ASSERT_EQ(got.ToInt(), number);
  }
  bool Run(uint8_t sendOnly = 0, int packetSize = 200)
  {
    return RunReplicationClient(address_, CTovVar(""), CTovVar(packetSize), sendOnly);
  }

  rpltest::Site central_, client2_, client3_;
  rplserver::RplTestServer server_;
  CTovVar address_;
};

// Each line of the transcript against its pattern.
void ExpectTranscript(const std::vector<std::string>& lines, const std::vector<std::string>& patterns)
{
  ASSERT_EQ(lines.size(), patterns.size()) << [&] {
    std::string all;
    for (const std::string& l : lines)
      all += l + "\n";
    return all;
  }();
  for (size_t i = 0; i < lines.size(); ++i)
    EXPECT_TRUE(std::regex_match(lines[i], std::regex(patterns[i]))) << i << ": " << lines[i] << " ~ " << patterns[i];
}

TEST_F(RplRun, TwoClientsExchangeTheirChangesThroughTheServer)
{
  rpltest::Answers user;
  StartServer();
  Use(client2_);
  Register(2, "Loja2");
  Use(client3_);
  Register(3, "Loja3");

  // Client 2: many rows (so the download and upload take several packets).
  Use(client2_);
  gCurrentUser = 12;
  ASSERT_TRUE(Exec("EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < 450) DO BEGIN "
                   "INSERT INTO Clientes (RECNO,ACAO,ULT_HORA,ULT_USUARIO,ULT_ESTACAO,NOME,VALOR) VALUES "
                   "(GEN_ID(Clientes,1),'i',CURRENT_TIMESTAMP,12,2,'cliente ' || :I, :I * 2.5); I = I + 1; END END"));
  rpltest::AddCliente("Ana", 1.25, "observação da Ana");
  server_.ForgetTranscript();
  {
    StatusWatcher watcher;
    EXPECT_TRUE(Run());
    // The conversation of a first run: the registry rows come down, the
    // client's 451 rows go up in packets of 200.
    ExpectTranscript(server_.Transcript(),
                     {"S: 200 servidor de replicacao pronto", "C: HELO 2", "S: 250 ok", "C: GETID", "S: 200 1",
                      "C: GETFINALCOUNT", "S: 200 3", "C: GETDATA 0 2 200", "S: 200 [0-9]+ 3",
                      "S: \\[quadro [1-9][0-9]*\\]", "C: GETDATA 3 2 200", "S: 200 0 3", "S: \\[quadro 0\\]",
                      "C: GETLASTUPDATE 2", "S: 200 0", "C: PUTDATA [0-9]+", "S: 200 envie o pacote",
                      "C: \\[quadro [0-9]+\\]", "S: 200 pacote aplicado", "C: GETLASTUPDATE 2", "S: 200 200",
                      "C: PUTDATA [0-9]+", "S: 200 envie o pacote", "C: \\[quadro [0-9]+\\]",
                      "S: 200 pacote aplicado", "C: GETLASTUPDATE 2", "S: 200 400", "C: PUTDATA [0-9]+",
                      "S: 200 envie o pacote", "C: \\[quadro [0-9]+\\]", "S: 200 pacote aplicado",
                      "C: GETLASTUPDATE 2", "S: 200 451", "C: QUIT", "S: 221 ate logo", "-- fechada"});
    EXPECT_TRUE(watcher.texts.count("Enviando 0 de 454 atualizações. 0.00%")) << "first upload packet";
    bool times = false;
    for (const std::string& t : watcher.texts)
      times = times || std::regex_match(t, std::regex("Tempo total 0000:00:[0-9]{2}, Servidor 0000:00:[0-9]{2}, "
                                                      "Estação 0000:00:[0-9]{2}, Faltando 0000:00:[0-9]{2}"));
    EXPECT_TRUE(times);
  }
  std::vector<std::string> rows = ClientesLines();
  ASSERT_EQ(rows.size(), 451u);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM RPL_DATABASES WHERE NUMERO IN (1, 2, 3)"), 3) << "the registry came down";

  // Client 3 gets them in packets of 100 while it sends its own row.
  Use(client3_);
  gCurrentUser = 13;
  rpltest::AddCliente("Caio", 3.5);
  server_.ForgetTranscript();
  {
    StatusWatcher watcher;
    EXPECT_TRUE(Run(0, 100));
    EXPECT_FALSE(watcher.screenshot.empty());
    RecordProperty("status_screenshot", watcher.screenshot);
    EXPECT_TRUE(watcher.texts.count("Baixando 0 de 454 atualizações. 0.00%")) << [&] {
      std::string all;
      for (const std::string& t : watcher.texts)
        all += t + "\n";
      return all;
    }();
  }
  int getdata = 0;
  for (const std::string& l : server_.Transcript())
    getdata += l.rfind("C: GETDATA", 0) == 0;
  EXPECT_EQ(getdata, 6) << "454 log entries in packets of 100, and the empty one";
  std::vector<std::string> at3 = ClientesLines();
  ASSERT_EQ(at3.size(), 452u);

  // Client 2 again: Caio comes down; nothing is left to go up.
  Use(client2_);
  server_.ForgetTranscript();
  EXPECT_TRUE(Run());
  EXPECT_EQ(ClientesLines(), at3);
  std::vector<std::string> lines = server_.Transcript();
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[lines.size() - 5], "C: GETLASTUPDATE 2");
  EXPECT_EQ(lines[lines.size() - 4], "S: 200 451");

  // Client 3 once more: the log past its position holds only its own row,
  // passed over in one packet that moves the position to the log's end;
  // then one empty frame, and nothing to upload.
  Use(client3_);
  server_.ForgetTranscript();
  EXPECT_TRUE(Run());
  lines = server_.Transcript();
  ASSERT_GE(lines.size(), 15u);
  EXPECT_TRUE(std::regex_match(lines[7], std::regex("C: GETDATA 454 3 200"))) << lines[7];
  EXPECT_TRUE(std::regex_match(lines[8], std::regex("S: 200 [1-9][0-9]* 455"))) << lines[8];
  EXPECT_TRUE(std::regex_match(lines[9], std::regex("S: \\[quadro [1-9][0-9]*\\]"))) << lines[9];
  EXPECT_EQ(lines[10], "C: GETDATA 455 3 200");
  EXPECT_EQ(lines[11], "S: 200 0 455");
  EXPECT_EQ(lines[12], "S: [quadro 0]");
  EXPECT_EQ(lines[13], "C: GETLASTUPDATE 3");
  EXPECT_EQ(Count("SELECT ULT_REGISTRO FROM RPL_DATABASES WHERE NUMERO = 1"), 455);
  // The next run finds nothing at all to download.
  server_.ForgetTranscript();
  EXPECT_TRUE(Run());
  lines = server_.Transcript();
  ASSERT_GE(lines.size(), 11u);
  EXPECT_EQ(lines[7], "C: GETDATA 455 3 200");
  EXPECT_EQ(lines[8], "S: 200 0 455");
  EXPECT_EQ(lines[9], "S: [quadro 0]");

  // The central database holds the same rows.
  StopServer();
  Use(central_);
  EXPECT_EQ(ClientesLines(), at3);
  EXPECT_TRUE(user.Seen().empty()) << user.Seen().front();
}

TEST_F(RplRun, SendOnlyAndUnreleasedClients)
{
  rpltest::Answers user;
  // Client 3 is registered but not released by the central database.
  ASSERT_TRUE(Exec("DELETE FROM RPL_DATABASES WHERE NUMERO <> 1"));
  StartServer(false);
  Use(client2_);
  Register(2, "Loja2");
  Use(client3_);
  Register(3, "Loja3");

  rpltest::AddCliente("só sobe", 1);
  server_.ForgetTranscript();
  EXPECT_FALSE(Run()) << "nothing comes down for an unreleased client";
  std::vector<std::string> seen = user.Seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], "Servirdor não retornou dados para o pacote\nConfira se a base de dados 3 está liberada na "
                     "base principal");
  for (const std::string& l : server_.Transcript())
    EXPECT_EQ(l.find("PUTDATA"), std::string::npos) << "no upload after a failed download";

  // Sending only: no GETFINALCOUNT, no GETDATA; the upload goes (and the
  // central database refuses it: not released).
  user.Forget();
  server_.ForgetTranscript();
  EXPECT_FALSE(Run(1));
  std::vector<std::string> lines = server_.Transcript();
  std::vector<std::string> commands;
  for (const std::string& l : lines)
    if (l.rfind("C: ", 0) == 0)
      commands.push_back(l.substr(3, l.find(' ', 3) == std::string::npos ? std::string::npos : l.find(' ', 3) - 3));
  EXPECT_EQ(commands, (std::vector<std::string>{"HELO", "GETID", "GETLASTUPDATE", "PUTDATA", "[quadro", "QUIT"}));
  seen = user.Seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], "500 Replicação não liberada") << "the server's refusal of the frame is shown";

  // No server at all: false, and the run itself says nothing.
  server_.Stop();
  user.Forget();
  EXPECT_FALSE(Run());
  EXPECT_TRUE(user.Seen().empty());
}

// A row too large for any packet: what comes before it goes up, then the
// run stops and names the row instead of sending what the server refuses.
TEST_F(RplRun, AnUploadStopsAtARowNoPacketCanCarry)
{
  rpltest::Answers user;
  StartServer();
  Use(client2_);
  Register(2, "Loja2");
  rpltest::AddCliente("cabe", 1);
  const int64_t huge = rpltest::AddCliente("enorme", 2, std::string(size_t(kMaxPacketBodyBytes), 'o').c_str());
  server_.ForgetTranscript();
  EXPECT_FALSE(Run(1));
  EXPECT_EQ(user.Seen(), std::vector<std::string>{"Registro " + std::to_string(huge) +
                                                  " da tabela Clientes grande demais para um pacote de replicação "
                                                  "(mais de 24 MB): o envio das alterações para nele. Diminua o "
                                                  "registro (retire ou reduza os anexos, por exemplo) e replique de "
                                                  "novo."});
  int putdata = 0;
  for (const std::string& l : server_.Transcript())
    putdata += l.rfind("C: PUTDATA", 0) == 0;
  EXPECT_EQ(putdata, 1) << "only the packet of the row before it";
  StopServer();
  Use(central_);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM Clientes WHERE NOME = 'cabe'"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM Clientes"), 1);
}

TEST_F(RplRun, AFailedPacketAsksWhetherToTryAgain)
{
  rpltest::Answers user;
  Use(central_);
  rpltest::AddCliente("da central", 1);
  StartServer();
  Use(client2_);
  Register(2, "Loja2");
  // The client's table is of another version than the server's.
  CTovTable t;
  ASSERT_TRUE(t.SetGenerator("CLIENTES_VERSION", 0x2000009));
  rpltest::AddCliente("local", 1);
  user.Queue(ANSWER_YES);
  server_.ForgetTranscript();
  EXPECT_FALSE(Run());
  const std::string question = "Erro no processamento do pacote\n Versão dos dados de replicação não confere com a "
                               "versão do executável \n Deseja retentar ?";
  EXPECT_EQ(user.Seen(), (std::vector<std::string>{question, question})) << "Yes tries again, No stops";
  std::vector<std::string> getdata;
  for (const std::string& l : server_.Transcript()) {
    if (l.rfind("C: GETDATA ", 0) == 0)
      getdata.push_back(l);
    EXPECT_EQ(l.find("PUTDATA"), std::string::npos);
  }
  // The entries before the refused one were kept: the retry starts after them.
  const int64_t position = Count("SELECT ULT_REGISTRO FROM RPL_DATABASES WHERE NUMERO = 1");
  // (Each request may be followed by the next one, asked while the packet
  // is being applied.)
  EXPECT_GT(position, 0);
  ASSERT_GE(getdata.size(), 2u);
  EXPECT_EQ(getdata[0].rfind("C: GETDATA 0 2", 0), 0u) << getdata[0];
  const std::string retry = "C: GETDATA " + std::to_string(position) + " 2";
  EXPECT_TRUE(std::any_of(getdata.begin() + 1, getdata.end(),
                          [&](const std::string& l) { return l.rfind(retry, 0) == 0; }))
      << "the retry starts again where the failed apply left the position";
}

// The user answers Yes once the cause is mended: the download then reaches
// the end, and the run goes on to upload.
TEST_F(RplRun, ADownloadThatSucceedsOnRetryStillUploads)
{
  rpltest::Answers quiet;
  Use(central_);
  rpltest::AddCliente("da central", 1);
  StartServer();
  Use(client2_);
  Register(2, "Loja2");
  const int64_t version = rpltest::Generator("CLIENTES_VERSION");
  CTovTable t;
  ASSERT_TRUE(t.SetGenerator("CLIENTES_VERSION", 0x2000009));
  rpltest::AddCliente("local", 1);
  std::vector<std::string> seen;
  SetMessageAnswerHook([&](const char* message, const char*, int32_t) -> int32_t {
    seen.push_back(message ? message : "");
    CTovTable mend;
    mend.SetGenerator("CLIENTES_VERSION", version);
    return ANSWER_YES;
  });
  server_.ForgetTranscript();
  EXPECT_TRUE(Run());
  SetMessageAnswerHook(nullptr);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(seen[0].find("Deseja retentar ?"), std::string::npos);
  int putdata = 0;
  for (const std::string& l : server_.Transcript())
    putdata += l.rfind("C: PUTDATA", 0) == 0;
  EXPECT_EQ(putdata, 1) << "the upload follows the download that succeeded on retry";
  EXPECT_EQ(Count("SELECT COUNT(*) FROM Clientes"), 2);
  StopServer();
  Use(central_);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM Clientes WHERE NOME = 'local'"), 1);
}

// A packet that meets a row a local user holds: the run asks nothing while
// the rows it already wrote are locked (the apply ends first), and a run
// nobody watches asks nothing at all: it ends at once, keeps its reason in
// the unattended log and leaves no lock behind.
TEST_F(RplRun, APacketMeetingALocalLockNeverWaitsOnAQuestionHoldingLocks)
{
  Use(central_);
  const int64_t first = rpltest::AddCliente("primeiro", 1);
  const int64_t second = rpltest::AddCliente("segundo", 2);
  StartServer();
  Use(client2_);
  {
    rpltest::Answers quiet;
    Register(2, "Loja2");
    ASSERT_TRUE(Run());
  }
  ASSERT_EQ(Count("SELECT COUNT(*) FROM Clientes"), 2);
  // The central database changes both rows: one packet, first then second.
  StopServer();
  Use(central_);
  for (int64_t recno : {first, second}) {
    CTovTable t;
    ASSERT_TRUE(t.Open("Clientes", false, false, nullptr, recno));
    t.SetField("VALOR", CTovVar(double(recno % 1000) + 0.5));
    ASSERT_TRUE(t.Post());
    ASSERT_TRUE(t.Commit(true, true));
  }
  StartServer();
  Use(client2_);

  // A local user of the branch holds the second row.
  CTovDb local;
  ASSERT_TRUE(local.Open("SYSDBA", "", client2_.path.c_str()));
  auto lockFree = [&](int64_t recno) {
    CTovTable probe("Clientes", false, false, nullptr, -2, &local);
    const bool free = probe.Execute(Format("UPDATE Clientes SET QTD = QTD WHERE RECNO = %" PRId64, recno), false);
    probe.Rollback();
    return free;
  };
  CTovTable holder("Clientes", false, false, nullptr, -2, &local);
  ASSERT_TRUE(holder.Execute(Format("UPDATE Clientes SET QTD = 99 WHERE RECNO = %" PRId64, second), false));

  // Someone at the screen: every question finds the first row free.
  std::vector<std::string> asked;
  std::vector<bool> freeWhenAsked;
  SetMessageAnswerHook([&](const char* message, const char*, int32_t style) -> int32_t {
    if ((style & MSG_YES_NO) != MSG_YES_NO)
      return ANSWER_OK;
    asked.push_back(message ? message : "");
    freeWhenAsked.push_back(lockFree(first));
    return ANSWER_NO;
  });
  EXPECT_FALSE(Run());
  SetMessageAnswerHook(nullptr);
  ASSERT_FALSE(asked.empty());
  for (size_t i = 0; i < asked.size(); ++i)
    EXPECT_TRUE(freeWhenAsked[i]) << "asked while the run held the row: " << asked[i];
  EXPECT_NE(asked.back().find("Erro no processamento do pacote"), std::string::npos) << asked.back();

  // Nobody at the screen: no box at all; the run ends, its reason in the log.
  const std::string log = rpltest::Folder() + "/replicacao.log";
  std::filesystem::remove(log);
  SetUnattendedLogPath(log);
  gUnattendedRun = true;
  std::vector<std::string> shown;
  SetMessageAnswerHook([&](const char* message, const char*, int32_t) -> int32_t {
    shown.push_back(message ? message : "");
    return ANSWER_NO;
  });
  const bool done = Run();
  SetMessageAnswerHook(nullptr);
  gUnattendedRun = false;
  SetUnattendedLogPath("");
  EXPECT_FALSE(done);
  EXPECT_TRUE(shown.empty()) << shown.front();
  EXPECT_TRUE(lockFree(first)) << "the run left the row it wrote locked";
  std::ifstream in(log);
  std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(kept.find("Erro no processamento do pacote"), std::string::npos) << kept;
  EXPECT_NE(kept.find("update conflicts with concurrent update"), std::string::npos) << kept;

  // Once the local user is done, the next run goes through.
  ASSERT_TRUE(holder.Rollback());
  holder.Close();
  rpltest::Answers quiet;
  EXPECT_TRUE(Run());
  EXPECT_TRUE(quiet.Seen().empty());
  local.Close();
}

// A server that goes away with an uploaded packet leaves no reply line: the
// box says the connection was lost.
TEST_F(RplRun, AServerLostDuringAnUploadIsTold)
{
  rplserver::Watchdog watchdog(120, "RplRun.AServerLostDuringAnUploadIsTold");
  rpltest::Answers user;
  Use(client2_);
  rpltest::AddCliente("vai subir", 1);
  rplserver::ScriptedPeer peer([](int fd, rplserver::ScriptedPeer& p) {
    rplserver::SendAll(fd, "220 ola\r\n", 9);
    p.AnswerByCommand(
        fd, {{"HELO", "250 ok"}, {"GETID", "200 1"}, {"GETLASTUPDATE", "200 0"}, {"PUTDATA", "200 envie o pacote"}},
        [fd](const std::string& command) {
          if (command != "PUTDATA")
            return true;
          std::string payload;
          rplserver::RecvFrame(fd, payload);
          ::shutdown(fd, SHUT_RDWR);
          return false;
        });
  });
  address_ = CTovVar(peer.Address().c_str());
  EXPECT_FALSE(Run(1));
  peer.Join();
  EXPECT_EQ(user.Seen(), std::vector<std::string>{"Conexão com o servidor de replicação perdida"});
}

TEST_F(RplRun, ReplicationFilesAndClientNumbers)
{
  rpltest::Answers user;
  // Three packets of client 2 in a file.
  Use(client2_);
  for (int i = 0; i < 25; ++i)
    rpltest::AddCliente("do arquivo", i);
  std::string path = rpltest::Folder() + "/pacotes.rpl";
  {
    CTovFileOutStream out;
    ASSERT_TRUE(out.Open(path.c_str()));
    int64_t start = 0;
    for (int i = 0; i < 3; ++i) {
      CTovVar packet;
      BuildReplicationPacket(packet, start, 0, 2, 10);
      ASSERT_GT(packet.Length(), 0);
      ASSERT_TRUE(WriteVarToStream(out, packet));
    }
    ASSERT_TRUE(out.Close());
  }
  std::vector<std::string> rows = ClientesLines();
  Use(client3_);
  CTovVar noServer("");
  EXPECT_TRUE(RunReplicationClient(noServer, CTovVar(path.c_str()), CTovVar(200), 0));
  EXPECT_EQ(ClientesLines(), rows);
  EXPECT_EQ(Count("SELECT ULT_REGISTRO FROM RPL_DATABASES WHERE NUMERO = 2"), 25);

  // An empty file is nothing to do; a file cut short is an error.
  std::string empty = rpltest::Folder() + "/vazio.rpl";
  std::fclose(std::fopen(empty.c_str(), "wb"));
  EXPECT_TRUE(ApplyReplicationFile(CTovVar(empty.c_str())));
  std::string cut = rpltest::Folder() + "/cortado.rpl";
  std::filesystem::copy_file(path, cut);
  std::filesystem::resize_file(cut, std::filesystem::file_size(path) - 20);
  EXPECT_FALSE(RunReplicationClient(noServer, CTovVar(cut.c_str()), CTovVar(200), 0));
  EXPECT_EQ(user.Seen(), (std::vector<std::string>{"Erro no processamento do arquivo de replicação"}));

  // Client numbers from the server: a new one, a conflict, a number out of range.
  StartServer(false);
  user.Forget();
  Use(client3_);
  CTovVar got = RequestReplicationId(address_, CTovVar(0), CTovVar("Loja\r\nQUIT"), CTovVar("uuid-x"));
  EXPECT_EQ(got.GetType(), VAR_INT32);
  EXPECT_EQ(got.ToInt(), 2);
  got = RequestReplicationId(address_, CTovVar(2), CTovVar("Outra"), CTovVar("uuid-y"));
  EXPECT_EQ(got.ToInt(), 0);
  std::vector<std::string> seen = user.Seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].rfind("0 0 Conflito de endereços de replicação", 0), 0u) << seen[0];
  StopServer();
  Use(central_);
  EXPECT_EQ(S(Trim(rpltest::Scalar("SELECT NOME FROM RPL_DATABASES WHERE NUMERO = 2"))), "LojaQUIT")
      << "control characters never reach the line";
}

// A server that announces a packet and then sends an empty or short frame,
// or trickles its frame: the run never hangs. A damaged frame is fetched
// again (three times without asking), then the user is asked; a server past
// its deadline is cut off with one message.
TEST_F(RplRun, DamagedOrStalledFramesNeverHangTheRun)
{
  rplserver::Watchdog watchdog(180, "RplRun.DamagedOrStalledFramesNeverHangTheRun");
  rpltest::Answers user;
  Use(client2_);
  struct Case {
    const char* what;
    std::string frame;  // sent after the reply "200 100 10"
    bool trickle;
    int getdata;
    std::vector<std::string> seen;
  };
  const std::string question = "Erro no processamento do pacote\n Pacote inválido \n Deseja retentar ?";
  const std::vector<Case> cases = {
      {"empty frame", rplserver::Frame(""), false, 4, {question}},
      {"short frame", rplserver::Frame(std::string(50, 'x')), false, 4, {question}},
      {"trickled frame", rplserver::Frame(std::string(100, 'x')), true, 1, {CTRplClient::TimeoutText()}},
  };
  CTRplClient::SetDeadlines(2000, 2000);
  for (const Case& c : cases) {
    rplserver::ScriptedPeer peer([&c](int fd, rplserver::ScriptedPeer& p) {
      rplserver::SendAll(fd, "220 ola\r\n", 9);
      p.AnswerByCommand(fd,
                        {{"HELO", "250 ok"},
                         {"GETID", "200 1"},
                         {"GETFINALCOUNT", "200 10"},
                         {"GETDATA", "200 100 10"},
                         {"QUIT", "221 ate logo"}},
                        [fd, &c](const std::string& command) {
                          if (command == "QUIT")
                            return false;
                          if (command != "GETDATA")
                            return true;
                          if (!c.trickle) {
                            rplserver::SendAll(fd, c.frame.data(), c.frame.size());
                            return true;
                          }
                          for (char b : c.frame) {
                            if (!rplserver::SendAll(fd, &b, 1))
                              return false;
                            std::this_thread::sleep_for(std::chrono::milliseconds(300));
                          }
                          return true;
                        });
    });
    address_ = CTovVar(peer.Address().c_str());
    user.Forget();
    EXPECT_FALSE(Run()) << c.what;
    peer.Join();
    EXPECT_EQ(user.Seen(), c.seen) << c.what;
    int getdata = 0;
    for (const std::string& l : peer.lines)
      getdata += l.rfind("GETDATA 0 2 200", 0) == 0;
    EXPECT_EQ(getdata, c.getdata) << c.what;
    EXPECT_EQ(Count("SELECT COUNT(*) FROM RPL_DATABASES WHERE NUMERO = 1"), 0) << c.what;
  }
  CTRplClient::SetDeadlines(120000, 600000);
}

// The worker answers for every packet it takes, an empty one too.
TEST(RplPacketWorker, AnEmptyPacketEndsWithAResult)
{
  rplserver::Watchdog watchdog(60, "RplPacketWorker.AnEmptyPacketEndsWithAResult");
  CTovThProcessPacket worker;
  ASSERT_TRUE(worker.Start());
  EXPECT_TRUE(worker.HandOver(CTovVar("")));
  EXPECT_FALSE(worker.WaitApplied());
  EXPECT_TRUE(worker.IsUnreadable());
  EXPECT_EQ(S(worker.GetErrorText()), "Pacote inválido");
  worker.Reset();
  worker.Stop();
}

}  // namespace

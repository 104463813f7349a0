// The database layer when the server goes away and comes back: a retry that
// attaches again, work of the lost attachment told as lost, a commit that is
// reported for what it did, the fatal exit after the server died, a lost
// connection not mistaken for a missing generator, and a creation that
// failed half-way leaving nothing in the way of its retry.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/format.h"
#include "base/messages.h"
#include "database/tovdb.h"
#include "database/tovtable.h"
#include "fbtest.h"
#include "own_fbserver.h"

namespace {

const char kCreateNotas[] =
    "CREATE TABLE NOTAS (RECNO NUMERIC(18,0), ACAO CHAR(1), ULT_USUARIO NUMERIC(18,0), ULT_ESTACAO INTEGER, "
    "ULT_HORA TIMESTAMP, VALOR INTEGER)";

std::string Notice(const char* detail) { return std::string(kConnectionRenewedText) + "\n" + detail; }

bool StartsWith(const std::string& s, const std::string& head) { return s.rfind(head, 0) == 0; }

// The committed VALOR of a NOTAS row, read through an attachment of its own;
// -1 when the row is not there.
int32_t CommittedValor(const std::string& path, const std::string& password, int64_t recno)
{
  CTovDb other;
  if (!other.Open("SYSDBA", password.c_str(), path.c_str()))
    return -2;
  int32_t value = -1;
  {
    CTovTable t("NOTAS", false, false, nullptr, recno, &other);
    if (!t.IsEof())
      value = CTovVar(t.GetField("VALOR")).ToInt();
    t.Rollback();
  }
  other.Close();
  return value;
}

// A database with the table NOTAS (rows 1 and 2) on the test's own server.
std::string NotasDatabase(const fbtest::OwnServer& server, const char* file)
{
  std::filesystem::remove(server.Folder() + "/" + file);
  const std::string path = server.Path(file);
  CTovDb maker;
  maker.CreateDatabase("SYSDBA", server.Password().c_str(), path.c_str());
  for (const char* sql : {kCreateNotas, "CREATE GENERATOR NOTAS", "CREATE GENERATOR BANCO_DADOS",
                          "INSERT INTO NOTAS (RECNO, ACAO, VALOR) VALUES (1, 'a', 10)",
                          "INSERT INTO NOTAS (RECNO, ACAO, VALOR) VALUES (2, 'a', 20)", "SET GENERATOR NOTAS TO 2"})
    EXPECT_TRUE(fbtest::RawExecute(path, sql, "SYSDBA", server.Password().c_str())) << sql;
  return path;
}

// A TCP relay between the program and the test's own server. Armed, it
// counts what the program sends from then on; with a target, the server's
// answer to that many sendings is thrown away and the program's connection
// dropped: the last request (a commit) reaches the server, and its answer
// never comes back. Connections made after that are relayed whole. The
// program waits for each answer before it sends again, so a calibrating run
// of the same steps (target 0: count only) tells the target.
class AnswerDroppingRelay {
 public:
  explicit AnswerDroppingRelay(int serverPort) : serverPort_(serverPort)
  {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 8) != 0)
      return;
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~AnswerDroppingRelay()
  {
    stop_ = true;
    if (thread_.joinable())
      thread_.join();
    for (auto& pair : pairs_) {
      ::close(pair.client);
      ::close(pair.server);
    }
    ::close(listener_);
  }
  int Port() const { return port_; }
  void Arm(int target)
  {
    target_ = target;
    sent_ = 0;
    dropped_ = false;
    armed_ = true;
  }
  int Sent() const { return sent_; }
  bool Dropped() const { return dropped_; }

 private:
  struct Pair {
    int client, server;
    bool armed;
  };
  void Serve()
  {
    char buffer[65536];
    while (!stop_) {
      std::vector<pollfd> fds{{listener_, POLLIN, 0}};
      for (const Pair& p : pairs_) {
        fds.push_back({p.client, POLLIN, 0});
        fds.push_back({p.server, POLLIN, 0});
      }
      if (::poll(fds.data(), fds.size(), 50) <= 0)
        continue;
      if (armed_.exchange(false))
        for (Pair& p : pairs_)
          p.armed = true;
      if (fds[0].revents & POLLIN) {
        int client = ::accept(listener_, nullptr, nullptr);
        int server = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(uint16_t(serverPort_));
        if (client >= 0 && ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
          pairs_.push_back({client, server, false});
        } else {
          ::close(client);
          ::close(server);
        }
        continue;
      }
      for (size_t i = 0; i < pairs_.size(); ++i) {
        Pair& p = pairs_[i];
        bool closed = false;
        if (fds[1 + 2 * i].revents & (POLLIN | POLLHUP)) {
          ssize_t n = ::read(p.client, buffer, sizeof buffer);
          closed = n <= 0 || ::write(p.server, buffer, size_t(n)) != n;
          if (!closed && p.armed)
            ++sent_;
        }
        if (!closed && (fds[2 + 2 * i].revents & (POLLIN | POLLHUP))) {
          ssize_t n = ::read(p.server, buffer, sizeof buffer);
          if (n > 0 && p.armed && target_ > 0 && sent_ >= target_) {
            // The answer to what was sent after arming: lost on its way.
            dropped_ = true;
            closed = true;
          } else {
            closed = n <= 0 || ::write(p.client, buffer, size_t(n)) != n;
          }
        }
        if (closed) {
          ::close(p.client);
          ::close(p.server);
          pairs_.erase(pairs_.begin() + long(i));
          break;
        }
      }
    }
  }

  int serverPort_;
  int listener_ = -1;
  int port_ = 0;
  std::vector<Pair> pairs_;
  std::atomic<bool> stop_{false}, armed_{false}, dropped_{false};
  std::atomic<int> target_{0}, sent_{0};
  std::thread thread_;
};

// The path of a database file of the server, reached through the relay.
std::string ThroughRelay(const fbtest::OwnServer& server, const AnswerDroppingRelay& relay, const char* file)
{
  return "127.0.0.1/" + std::to_string(relay.Port()) + ":" + server.Folder() + "/" + file;
}

int ServerPort(const fbtest::OwnServer& server)
{
  const std::string path = server.Path("x");
  return std::atoi(path.c_str() + path.find('/') + 1);
}

class ConnectionLossTest : public testing::Test {
 protected:
  static void SetUpTestSuite()
  {
    if (fbtest::ServerAddress().empty())
      return;
    server_ = new fbtest::OwnServer(fbtest::Folder() + "/own-server");
    if (!server_->Start()) {
      delete server_;
      server_ = nullptr;
    }
  }
  static void TearDownTestSuite()
  {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override
  {
    if (fbtest::ServerAddress().empty())
      GTEST_SKIP() << "VANTIRO_TEST_FBSERVER not set (scripts/fbserver.sh start)";
    ASSERT_NE(server_, nullptr) << "the test's own server did not start";
    // Running again whatever an earlier test left.
    ASSERT_TRUE(server_->Start());
  }
  // The server dies and is started again while the program holds its
  // attachment.
  static void Restart()
  {
    server_->Kill();
    ASSERT_TRUE(server_->Start());
  }

  static fbtest::OwnServer* server_;
};

fbtest::OwnServer* ConnectionLossTest::server_ = nullptr;

// After the server restarted, Yes attaches again and repeats the write; work
// of the lost attachment (a record lock, a changed row) is told as lost and
// never written in silence; a cursor cut short says so at its next row.
TEST_F(ConnectionLossTest, RetryAttachesAgainAndTellsWhatWasLost)
{
  const std::string path = NotasDatabase(*server_, "reattach.fdb");
  const std::string password = server_->Password();
  CTovDb db;
  ASSERT_TRUE(db.Open("SYSDBA", password.c_str(), path.c_str())) << db.GetErrorText();
  {
    CTovTable notes("NOTAS", false, false, nullptr, -2, &db);
    CTovTable list("NOTAS", false, false, nullptr, -2, &db);
    ASSERT_TRUE(notes.Execute("INSERT INTO NOTAS (RECNO, ACAO, VALOR) VALUES (3, 'a', 30)"));
    ASSERT_TRUE(notes.Commit());

    // Between two writes.
    ASSERT_TRUE(list.Query("SELECT * FROM NOTAS ORDER BY RECNO"));
    ASSERT_EQ(list.GetRecno(), 1);
    Restart();
    {
      fbtest::ScriptedUser user;
      user.Answer(ANSWER_YES);
      EXPECT_TRUE(notes.Execute("INSERT INTO NOTAS (RECNO, ACAO, VALOR) VALUES (4, 'a', 40)"));
      EXPECT_TRUE(notes.Commit());
      ASSERT_EQ(user.Questions().size(), 1u);
      EXPECT_TRUE(StartsWith(user.Questions()[0], "QUERY EXECUTE IMMEDIATE: ")) << user.Questions()[0];
      EXPECT_NE(user.Questions()[0].find("\nRetentar ?"), std::string::npos);
      EXPECT_EQ(db.Reattachments(), 1u);
      EXPECT_EQ(CommittedValor(path, password, 3), 30);
      EXPECT_EQ(CommittedValor(path, password, 4), 40);
      // The other cursor's rows went with the old attachment.
      user.Forget();
      EXPECT_FALSE(list.Next());
      EXPECT_EQ(user.Seen(), std::vector<std::string>{Notice(kLostReadText)});
      ASSERT_TRUE(list.Query("SELECT * FROM NOTAS ORDER BY RECNO"));
      int rows = 1;
      while (list.Next())
        ++rows;
      EXPECT_EQ(rows, 4);
    }

    // An edit whose record lock went with the server.
    ASSERT_TRUE(notes.GoTo(1));
    ASSERT_TRUE(notes.LockRecord());
    notes.SetField("VALOR", CTovVar(11));
    Restart();
    {
      fbtest::ScriptedUser user;
      user.Answer(ANSWER_YES);
      EXPECT_FALSE(notes.Commit());
      ASSERT_EQ(user.Questions().size(), 1u);
      EXPECT_TRUE(StartsWith(user.Questions()[0], "QUERY PREPARE: ")) << user.Questions()[0];
      EXPECT_EQ(user.Seen().back(), Notice(kLostWorkText));
      // Asked again, it still refuses, without a question.
      user.Forget();
      EXPECT_FALSE(notes.Commit());
      EXPECT_EQ(user.Seen(), std::vector<std::string>{Notice(kLostWorkText)});
      EXPECT_EQ(CommittedValor(path, password, 1), 10);
      // Once rolled back, the record is edited as always.
      EXPECT_TRUE(notes.Rollback());
      ASSERT_TRUE(notes.GoTo(1));
      ASSERT_TRUE(notes.LockRecord());
      notes.SetField("VALOR", CTovVar(12));
      EXPECT_TRUE(notes.Commit());
      EXPECT_EQ(CommittedValor(path, password, 1), 12);
      EXPECT_EQ(user.Seen().size(), 1u);
    }
  }
  EXPECT_TRUE(db.Close());
}

// A commit that went through is reported as such even when the next
// transaction cannot start; the start is asked for where the table is used
// next. The start is refused by a transaction trigger of the database.
TEST_F(ConnectionLossTest, CommitIsReportedWhenTheNextStartFails)
{
  const std::string path = NotasDatabase(*server_, "nextstart.fdb");
  const std::string password = server_->Password();
  for (const char* sql : {"CREATE TABLE RECUSAR (CONEXAO BIGINT)", "CREATE EXCEPTION PARTIDA_RECUSADA 'recusada'",
                          "CREATE TRIGGER RECUSAR_INICIO ON TRANSACTION START AS BEGIN IF (EXISTS (SELECT 1 FROM "
                          "RECUSAR WHERE CONEXAO = CURRENT_CONNECTION)) THEN EXCEPTION PARTIDA_RECUSADA; END"})
    ASSERT_TRUE(fbtest::RawExecute(path, sql, "SYSDBA", password.c_str())) << sql;
  CTovDb db;
  ASSERT_TRUE(db.Open("SYSDBA", password.c_str(), path.c_str())) << db.GetErrorText();
  {
    CTovTable notes("NOTAS", false, false, nullptr, 2, &db);
    notes.SetField("VALOR", CTovVar(21));
    // The same commit makes every later start of this attachment fail.
    ASSERT_TRUE(notes.Execute("INSERT INTO RECUSAR (CONEXAO) VALUES (CURRENT_CONNECTION)"));
    fbtest::ScriptedUser user;
    EXPECT_TRUE(notes.Commit());
    EXPECT_TRUE(user.Seen().empty()) << user.Seen()[0];
    EXPECT_EQ(CommittedValor(path, password, 2), 21);

    // The next use asks; the trigger's row goes meanwhile, and Yes goes on.
    std::vector<std::string> asked;
    SetMessageAnswerHook([&](const char* message, const char*, int32_t style) -> int32_t {
      if ((style & MSG_YES_NO) != MSG_YES_NO)
        return ANSWER_OK;  // the statement shown before the question
      asked.push_back(message);
      fbtest::RawExecute(path, "DELETE FROM RECUSAR", "SYSDBA", password.c_str());
      return asked.size() < 3 ? ANSWER_YES : ANSWER_NO;  // a start that never comes back ends
    });
    EXPECT_TRUE(notes.GoTo(2));
    SetMessageAnswerHook(nullptr);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(StartsWith(asked[0], "TRANSACTION START: ")) << asked[0];
    EXPECT_NE(asked[0].find("recusada"), std::string::npos) << asked[0];
    EXPECT_EQ(CTovVar(notes.GetField("VALOR")).ToInt(), 21);
  }
  EXPECT_TRUE(db.Close());
}

// The commit reaches the server and its answer is lost: after Yes attaches
// again, the commit's mark tells that it went in, and the user is told so
// instead of being sent to do the work again. Without a mark (a database
// without the mark table) nobody can tell, and the user hears how to check.
TEST_F(ConnectionLossTest, ACommitWhoseAnswerWasLostIsFoundCommitted)
{
  const std::string direct = NotasDatabase(*server_, "answerlost.fdb");
  const std::string password = server_->Password();
  ASSERT_TRUE(fbtest::RawExecute(direct, std::string("CREATE TABLE ") + kCommitMarkTable +
                                             " (MARCA CHAR(40), HORA TIMESTAMP)",
                                 "SYSDBA", password.c_str()));
  struct Case {
    const char* file;
    bool marks;
    int32_t valor;
    const char* told;
    bool result;
  };
  for (const Case& c : {Case{"answerlost.fdb", true, 50, kCommitKeptText, true},
                        Case{"answerlost_nomark.fdb", false, 60, kCommitUnknownText, false}}) {
    if (!c.marks)
      NotasDatabase(*server_, c.file);
    AnswerDroppingRelay relay(ServerPort(*server_));
    ASSERT_GT(relay.Port(), 0);
    CTovDb db;
    ASSERT_TRUE(db.Open("SYSDBA", password.c_str(), ThroughRelay(*server_, relay, c.file).c_str()))
        << db.GetErrorText();
    db.HasCommitMarks();
    {
      CTovTable notes("NOTAS", false, false, nullptr, -2, &db);
      // A commit that keeps the transaction: nothing follows it on the wire.
      ASSERT_TRUE(notes.Execute(Format("INSERT INTO NOTAS (RECNO, ACAO, VALOR) VALUES (6, 'a', %d)", c.valor)));
      relay.Arm(0);
      ASSERT_TRUE(notes.Commit(false));
      const int sendings = relay.Sent();
      ASSERT_GT(sendings, 0);
      ASSERT_TRUE(notes.Execute(Format("INSERT INTO NOTAS (RECNO, ACAO, VALOR) VALUES (5, 'a', %d)", c.valor)));
      relay.Arm(sendings);
      fbtest::ScriptedUser user;
      user.Answer(ANSWER_YES);
      EXPECT_EQ(notes.Commit(false), c.result) << c.file;
      EXPECT_TRUE(relay.Dropped());
      ASSERT_EQ(user.Questions().size(), 1u);
      EXPECT_TRUE(StartsWith(user.Questions()[0], "TRANSACTION COMMIT RETAINING: ")) << user.Questions()[0];
      EXPECT_EQ(user.Seen().back(), Notice(c.told));
      EXPECT_EQ(CommittedValor(server_->Path(c.file), password, 5), c.valor) << "the commit went in";
      // The table goes on: with the commit known, without asking.
      user.Forget();
      if (!c.result) {
        EXPECT_TRUE(notes.Rollback());
      }
      ASSERT_TRUE(notes.GoTo(1));
      notes.SetField("VALOR", CTovVar(c.valor + 1));
      EXPECT_TRUE(notes.Commit());
      EXPECT_TRUE(user.Seen().empty()) << user.Seen().front();
      EXPECT_EQ(CommittedValor(server_->Path(c.file), password, 1), c.valor + 1);
    }
    db.Close();
  }
}

// A lost connection met while looking for the table's generator is told with
// the engine's own words, not as a generator that does not exist.
TEST_F(ConnectionLossTest, AppendAfterALostConnectionTellsTheEngineReason)
{
  const std::string path = NotasDatabase(*server_, "append.fdb");
  CTovDb db;
  ASSERT_TRUE(db.Open("SYSDBA", server_->Password().c_str(), path.c_str())) << db.GetErrorText();
  {
    CTovTable notes("NOTAS", false, false, nullptr, -2, &db);
    server_->Kill();
    fbtest::ScriptedUser user;  // No to the retry
    EXPECT_FALSE(notes.Append());
    ASSERT_EQ(user.Questions().size(), 1u);
    EXPECT_NE(user.Questions()[0].find("Error reading data from the connection"), std::string::npos)
        << user.Questions()[0];
    for (const std::string& seen : user.Seen())
      EXPECT_TRUE(seen.find("Gerador") == std::string::npos) << seen;
    notes.Close();
  }
  db.Close();
}

// The fatal exit with an attachment whose server died ends with status 1.
// The client library keeps the addresses of the handles it gave out and
// clears them when it shuts down at exit; a screen's table that went away
// after the server died (its rollback refused) leaves such addresses behind,
// here on the stack below where the program later ends, as a screen opened
// from deep inside the event loop would.
__attribute__((noinline)) void ScreenTableLostWithTheServer(CTovDb& db, fbtest::OwnServer& server, int depth)
{
  volatile char frame[512];
  frame[0] = char(depth);
  (void)frame[0];  // the frame must stay: it puts the table deeper in the stack
  if (depth > 0) {
    ScreenTableLostWithTheServer(db, server, depth - 1);
    return;
  }
  CTovTable notes("NOTAS", false, false, nullptr, 1, &db);
  if (notes.IsEof())
    std::exit(4);
  server.Kill();
}

[[noreturn]] void FatalErrorAfterTheServerDied(fbtest::OwnServer& server, const std::string& path)
{
  fbtest::ScriptedUser user;  // No to every retry, OK to the report
  CTovDb db;
  if (!db.Open("SYSDBA", server.Password().c_str(), path.c_str()))
    std::exit(3);
  ScreenTableLostWithTheServer(db, server, 64);
  FatalSqlError("Error in generator", "NOTAS", "");
}

TEST_F(ConnectionLossTest, FatalErrorAfterTheServerDiedEndsWithStatusOne)
{
  const std::string path = NotasDatabase(*server_, "fatal.fdb");
  EXPECT_EXIT(FatalErrorAfterTheServerDied(*server_, path), testing::ExitedWithCode(1), "Error in generator");
}

// In a child: the creation runs under a file size limit; the retry question
// makes room and answers Yes. Exit status 0 when that one Yes made the
// database.
[[noreturn]] void CreateUnderASizeLimitThenWithRoom(const std::string& path)
{
  ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = {1200 * 1024, RLIM_INFINITY};
  ::setrlimit(RLIMIT_FSIZE, &small);
  std::vector<std::string> asked;
  SetMessageAnswerHook([&](const char* message, const char*, int32_t style) -> int32_t {
    if ((style & MSG_YES_NO) != MSG_YES_NO)
      return ANSWER_OK;
    asked.push_back(message);
    if (asked.size() > 1)
      return ANSWER_NO;
    struct rlimit room = {RLIM_INFINITY, RLIM_INFINITY};
    ::setrlimit(RLIMIT_FSIZE, &room);
    return ANSWER_YES;
  });
  CTovDb db;
  db.CreateDatabase("SYSDBA", "", path.c_str());
  if (asked.size() != 1)
    std::exit(10 + int(asked.size()));
  if (asked[0].rfind("CREATE DATABASE: ", 0) != 0)
    std::exit(20);
  std::exit(db.Open("SYSDBA", "", path.c_str()) && db.Close() ? 0 : 30);
}

// A creation that runs out of room removes the file it began, so that Yes
// succeeds once there is room; a file that was there before stays.
TEST(CreateDatabaseRetry, FailedCreationLeavesNothingInTheWayOfYes)
{
  const std::string path = fbtest::Folder() + "/cheio.fdb";
  std::filesystem::remove(path);
  EXPECT_EXIT(CreateUnderASizeLimitThenWithRoom(path), testing::ExitedWithCode(0), "");

  const std::string kept = fbtest::Folder() + "/ja_existia.fdb";
  {
    std::ofstream out(kept);
    out << "antes";
  }
  fbtest::ScriptedUser user;  // No to the retry
  CTovDb db;
  db.CreateDatabase("SYSDBA", "", kept.c_str());
  EXPECT_EQ(user.Questions().size(), 1u);
  std::ifstream in(kept);
  std::string content;
  std::getline(in, content);
  EXPECT_EQ(content, "antes");
}

}  // namespace

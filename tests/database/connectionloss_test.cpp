// The database layer when the server goes away and comes back: a retry that
// attaches again, work of the lost attachment told as lost, a commit that is
// reported for what it did, the fatal exit after the server died, a lost
// connection not mistaken for a missing generator, and a creation that
// failed half-way leaving nothing in the way of its retry.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <sys/resource.h>
#include <sys/mount.h>
#include <sched.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/format.h"
#include "base/messages.h"
#include "database/objectupkeep.h"
#include "database/stations.h"
#include "database/tovdb.h"
#include "database/tovtable.h"
#include "database/upkeep.h"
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

// The table NOTAS with row 1 in an embedded database made by the test.
testing::AssertionResult MakeNotas(const std::string& path)
{
  for (const char* sql : {kCreateNotas, "CREATE GENERATOR NOTAS", "CREATE GENERATOR BANCO_DADOS",
                          "INSERT INTO NOTAS (RECNO, ACAO, VALOR) VALUES (1, 'a', 10)", "SET GENERATOR NOTAS TO 1"})
    if (!fbtest::RawExecute(path, sql))
      return testing::AssertionFailure() << sql;
  return testing::AssertionSuccess();
}

// A save as a screen makes it: a new record with the next VALOR, the
// transaction ending.
bool SaveNewNota(CTovTable& notes, int32_t& valor)
{
  if (!notes.Append())
    return false;
  notes.SetField("VALOR", CTovVar(++valor));
  return notes.Commit();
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

// The single number a query gives, read through a raw attachment of its own
// (no program lock taken: it runs beside a program call that waits); -1 on
// failure.
int64_t RawCount(const std::string& path, const std::string& sql, const std::string& password)
{
  std::string dpb(1, char(isc_dpb_version1));
  for (const auto& [tag, value] : {std::pair<char, std::string>{char(isc_dpb_user_name), "SYSDBA"},
                                   std::pair<char, std::string>{char(isc_dpb_password), password}}) {
    dpb += tag;
    dpb += char(value.size());
    dpb += value;
  }
  ISC_STATUS_ARRAY status;
  isc_db_handle db = 0;
  isc_tr_handle tr = 0;
  if (isc_attach_database(status, 0, path.c_str(), &db, short(dpb.size()), dpb.data()))
    return -1;
  alignas(XSQLDA) char buffer[XSQLDA_LENGTH(1)] = {};
  XSQLDA* out = reinterpret_cast<XSQLDA*>(buffer);
  out->version = SQLDA_VERSION1;
  out->sqln = out->sqld = 1;
  ISC_INT64 value = -1;
  short null = 0;
  out->sqlvar[0].sqltype = SQL_INT64 + 1;
  out->sqlvar[0].sqllen = sizeof value;
  out->sqlvar[0].sqldata = reinterpret_cast<char*>(&value);
  out->sqlvar[0].sqlind = &null;
  if (isc_start_transaction(status, &tr, 1, &db, 0, nullptr) ||
      isc_dsql_exec_immed2(status, &db, &tr, 0, sql.c_str(), 3, nullptr, out) || null)
    value = -1;
  if (tr)
    isc_rollback_transaction(status, &tr);
  isc_detach_database(status, &db);
  return value;
}

int64_t MarkCount(const std::string& path, const std::string& password)
{
  return RawCount(path, std::string("SELECT COUNT(*) FROM ") + kCommitMarkTable, password);
}

// The commit mark table, as the table upkeep declares it; oldIndex adds the
// index on MARCA that databases made by earlier versions still carry.
void MakeCommitMarks(const std::string& path, const char* password, bool oldIndex = false)
{
  EXPECT_TRUE(fbtest::RawExecute(path, std::string("CREATE TABLE ") + kCommitMarkTable + " (MARCA CHAR(40), HORA TIMESTAMP)",
                                 "SYSDBA", password));
  if (oldIndex) {
    EXPECT_TRUE(fbtest::RawExecute(
        path, std::string("CREATE INDEX CONFIRMACOES_MARCA ON ") + kCommitMarkTable + " (MARCA)", "SYSDBA", password));
  }
}

// Another station's mark not yet committed: its commit is on its way, or its
// user is being asked whether to try again. Its attachment and transaction
// stay open until the object goes (rolled back then).
class HeldMark {
 public:
  HeldMark(const std::string& path, const std::string& password)
  {
    std::string dpb(1, char(isc_dpb_version1));
    for (const auto& [tag, value] : {std::pair<char, std::string>{char(isc_dpb_user_name), "SYSDBA"},
                                     std::pair<char, std::string>{char(isc_dpb_password), password}}) {
      dpb += tag;
      dpb += char(value.size());
      dpb += value;
    }
    const std::string sql =
        std::string("INSERT INTO ") + kCommitMarkTable + " (MARCA, HORA) VALUES ('de outra estacao', CURRENT_TIMESTAMP)";
    held_ = isc_attach_database(status_, 0, path.c_str(), &db_, short(dpb.size()), dpb.data()) == 0 &&
            isc_start_transaction(status_, &tr_, 1, &db_, 0, nullptr) == 0 &&
            isc_dsql_execute_immediate(status_, &db_, &tr_, 0, sql.c_str(), 3, nullptr) == 0;
  }
  ~HeldMark()
  {
    if (tr_)
      isc_rollback_transaction(status_, &tr_);
    if (db_)
      isc_detach_database(status_, &db_);
  }
  bool Held() const { return held_; }

 private:
  ISC_STATUS_ARRAY status_;
  isc_db_handle db_ = 0;
  isc_tr_handle tr_ = 0;
  bool held_ = false;
};

// A TCP relay between the program and the test's own server. Armed, it
// counts what the program sends from then on; with a target, the server's
// answer to that many sendings is thrown away and the program's connection
// dropped: the last request (a commit) reaches the server, and its answer
// never comes back. Connections made after that are relayed whole. The
// program waits for each answer before it sends again, so a calibrating run
// of the same steps (target 0: count only) tells the target. Armed to hold,
// the request itself is kept back instead and the program's side dropped,
// while the server's side stays open: for the server the transaction is
// still running, until Release sends the request on.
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
      if (pair.client >= 0)
        ::close(pair.client);
      ::close(pair.server);
    }
    ::close(listener_);
  }
  int Port() const { return port_; }
  void Arm(int target, bool hold = false)
  {
    target_ = target;
    hold_ = hold;
    sent_ = 0;
    dropped_ = false;
    armed_ = true;
  }
  int Sent() const { return sent_; }
  bool Dropped() const { return dropped_; }
  void Release() { release_ = true; }
  // The held request is thrown away and the server's side closed: the
  // server sees the connection go and rolls its transaction back.
  void Discard() { discard_ = true; }

 private:
  struct Pair {
    int client, server;
    bool armed;
    std::string held;  // a request kept back; client is then -1
  };
  void Serve()
  {
    char buffer[65536];
    while (!stop_) {
      if (release_.exchange(false))
        for (Pair& p : pairs_)
          if (p.client < 0 && !p.held.empty()) {
            if (::write(p.server, p.held.data(), p.held.size()) != ssize_t(p.held.size()))
              ADD_FAILURE() << "the held request did not reach the server";
            p.held.clear();
          }
      if (discard_.exchange(false))
        for (size_t i = pairs_.size(); i-- > 0;)
          if (pairs_[i].client < 0 && !pairs_[i].held.empty()) {
            ::close(pairs_[i].server);
            pairs_.erase(pairs_.begin() + long(i));
          }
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
          pairs_.push_back({client, server, false, {}});
        } else {
          ::close(client);
          ::close(server);
        }
        continue;
      }
      for (size_t i = 0; i < pairs_.size(); ++i) {
        Pair& p = pairs_[i];
        bool closed = false;
        if (p.client >= 0 && (fds[1 + 2 * i].revents & (POLLIN | POLLHUP))) {
          ssize_t n = ::read(p.client, buffer, sizeof buffer);
          if (n > 0 && p.armed && hold_ && target_ > 0 && sent_ + 1 >= target_) {
            // The request is kept back; the program loses its connection.
            ++sent_;
            p.held.assign(buffer, size_t(n));
            ::close(p.client);
            p.client = -1;
            dropped_ = true;
            continue;
          }
          closed = n <= 0 || ::write(p.server, buffer, size_t(n)) != n;
          if (!closed && p.armed)
            ++sent_;
        }
        if (!closed && (fds[2 + 2 * i].revents & (POLLIN | POLLHUP))) {
          ssize_t n = ::read(p.server, buffer, sizeof buffer);
          if (p.client < 0) {
            // The answers to a held connection go nowhere.
            closed = n <= 0;
          } else if (n > 0 && p.armed && target_ > 0 && sent_ >= target_) {
            // The answer to what was sent after arming: lost on its way.
            dropped_ = true;
            closed = true;
          } else {
            closed = n <= 0 || ::write(p.client, buffer, size_t(n)) != n;
          }
        }
        if (closed) {
          if (p.client >= 0)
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
  std::atomic<bool> stop_{false}, armed_{false}, dropped_{false}, hold_{false}, release_{false}, discard_{false};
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

class ConnectionLossTest : public fbtest::OwnServerTest<ConnectionLossTest> {
 public:
  static constexpr const char* kServerFolder = "own-server";

 protected:
  // The server dies and is started again while the program holds its
  // attachment.
  static void Restart()
  {
    server_->Kill();
    ASSERT_TRUE(server_->Start());
  }
};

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
// instead of being sent to do the work again. Another station's mark, not
// committed while its user is asked whether to try again, never holds the
// lookup back (it would end unknown). A database made by earlier versions
// still has an index on the marks: they are found all the same. Without a
// mark (a database without the mark table) nobody can tell, and the user
// hears how to check.
TEST_F(ConnectionLossTest, ACommitWhoseAnswerWasLostIsFoundCommitted)
{
  const std::string password = server_->Password();
  struct Case {
    const char* file;
    bool marks;
    bool oldIndex;
    int32_t valor;
    const char* told;
    bool result;
  };
  for (const Case& c : {Case{"answerlost.fdb", true, false, 50, kCommitKeptText, true},
                        Case{"answerlost_index.fdb", true, true, 55, kCommitKeptText, true},
                        Case{"answerlost_nomark.fdb", false, false, 60, kCommitUnknownText, false}}) {
    const std::string direct = NotasDatabase(*server_, c.file);
    std::unique_ptr<HeldMark> otherStation;
    if (c.marks) {
      MakeCommitMarks(direct, password.c_str(), c.oldIndex);
      otherStation = std::make_unique<HeldMark>(direct, password);
      ASSERT_TRUE(otherStation->Held());
    }
    AnswerDroppingRelay relay(ServerPort(*server_));
    ASSERT_GT(relay.Port(), 0);
    CTovDb db;
    ASSERT_TRUE(db.Open("SYSDBA", password.c_str(), ThroughRelay(*server_, relay, c.file).c_str()))
        << db.GetErrorText();
    db.HasCommitMarks();
    {
      CTovTable notes("NOTAS", false, false, nullptr, -2, &db);
      // The connection's first marked commit also prepares the mark's
      // insert: the commit counted is a later one.
      ASSERT_TRUE(notes.Execute(Format("INSERT INTO NOTAS (RECNO, ACAO, VALOR) VALUES (90, 'a', %d)", c.valor)));
      ASSERT_TRUE(notes.Commit(false));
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
      ASSERT_EQ(user.Questions().size(), 1u) << testing::PrintToString(user.Questions()) << testing::PrintToString(user.Seen());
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

      // Saves as a screen makes them, the transaction ending with the
      // commit: a changed record (Post) and a new one (Append). The first
      // save of each kind prepares its statements, the second counts what
      // the commit sends (the next transaction's start follows it), the
      // third loses the answer.
      for (const bool append : {false, true}) {
        int sendings = 0;
        for (int run = 0; run < 3; ++run) {
          const int32_t valor = c.valor + (append ? 20 : 10) + run;
          if (append)
            ASSERT_TRUE(notes.Append());
          else
            ASSERT_TRUE(notes.GoTo(2));
          const int64_t recno = notes.GetRecno();
          notes.SetField("VALOR", CTovVar(valor));
          relay.Arm(run == 2 ? sendings : 0);
          user.Forget();
          if (run == 2)
            user.Answer(ANSWER_YES);
          const bool saved = notes.Commit();
          if (run < 2) {
            ASSERT_TRUE(saved);
            sendings = relay.Sent() - 1;
            continue;
          }
          const char* kind = append ? "Append" : "Post";
          EXPECT_EQ(saved, c.result) << c.file << " " << kind;
          EXPECT_TRUE(relay.Dropped()) << kind;
          ASSERT_EQ(user.Questions().size(), 1u) << kind;
          EXPECT_TRUE(StartsWith(user.Questions()[0], "TRANSACTION COMMIT: ")) << user.Questions()[0];
          EXPECT_EQ(user.Seen().back(), Notice(c.told)) << kind;
          EXPECT_EQ(CommittedValor(server_->Path(c.file), password, recno), valor) << kind << ": the save went in";
          if (!saved) {
            EXPECT_TRUE(notes.Rollback());
          }
        }
      }
    }
    db.Close();
  }
}

// The server has not yet seen the connection go: the lost attachment's
// commit is still on its way (the relay holds it) when the lookup runs. The
// lookup waits for that transaction: a commit that goes in meanwhile is told
// kept; one the server rolls back meanwhile (it sees the connection go, the
// commit never reached it) is told lost; one still pending when the wait
// ends is told unknown, never lost (it goes in afterwards: redoing the work
// would enter it twice). The same for a user who is not the administrator.
TEST_F(ConnectionLossTest, ACommitStillOnItsWayIsWaitedForAndNeverToldLost)
{
  const std::string direct = NotasDatabase(*server_, "onitsway.fdb");
  const std::string password = server_->Password();
  MakeCommitMarks(direct, password.c_str());
  for (const char* sql : {"CREATE OR ALTER USER CAIXA PASSWORD 'caixa1'", "GRANT ALL ON NOTAS TO CAIXA",
                          "GRANT ALL ON CONFIRMACOES TO CAIXA"})
    ASSERT_TRUE(fbtest::RawExecute(direct, sql, "SYSDBA", password.c_str())) << sql;
  // The lookup, waiting at the server: a read-committed transaction without
  // record versions (the program runs no other) with a statement running.
  const std::string waiting =
      "SELECT COUNT(*) FROM MON$STATEMENTS S JOIN MON$TRANSACTIONS T ON T.MON$TRANSACTION_ID = "
      "S.MON$TRANSACTION_ID WHERE S.MON$STATE = 1 AND T.MON$ISOLATION_MODE = 3";
  enum class During { kGoesIn, kRolledBack, kNothing };
  int64_t recno = 6;
  for (const bool administrator : {true, false})
  for (const During during : {During::kGoesIn, During::kRolledBack, During::kNothing}) {
    SCOPED_TRACE(administrator ? "SYSDBA" : "CAIXA");
    AnswerDroppingRelay relay(ServerPort(*server_));
    ASSERT_GT(relay.Port(), 0);
    CTovDb db;
    ASSERT_TRUE(db.Open(administrator ? "SYSDBA" : "CAIXA", administrator ? password.c_str() : "caixa1",
                        ThroughRelay(*server_, relay, "onitsway.fdb").c_str()))
        << db.GetErrorText();
    ASSERT_TRUE(db.HasCommitMarks());
    {
      CTovTable notes("NOTAS", false, false, nullptr, -2, &db);
      // The first marked commit also prepares the mark's insert: the one
      // counted is a later one.
      ASSERT_TRUE(notes.Execute(Format("INSERT INTO NOTAS (RECNO, ACAO, VALOR) VALUES (%d, 'a', 1)", int(recno++))));
      ASSERT_TRUE(notes.Commit(false));
      ASSERT_TRUE(notes.Execute(Format("INSERT INTO NOTAS (RECNO, ACAO, VALOR) VALUES (%d, 'a', 1)", int(recno++))));
      relay.Arm(0);
      ASSERT_TRUE(notes.Commit(false));
      const int sendings = relay.Sent();
      const int64_t held = recno++;
      ASSERT_TRUE(notes.Execute(Format("INSERT INTO NOTAS (RECNO, ACAO, VALOR) VALUES (%d, 'a', 70)", int(held))));
      relay.Arm(sendings, true);
      std::atomic<bool> answered{false};
      std::thread releaser;
      if (during != During::kNothing)
        releaser = std::thread([&] {
          while (!answered && RawCount(direct, waiting, password) < 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
          if (during == During::kGoesIn)
            relay.Release();
          else
            relay.Discard();
        });
      fbtest::ScriptedUser user;
      user.Answer(ANSWER_YES);
      const bool committed = notes.Commit(false);
      answered = true;
      if (releaser.joinable())
        releaser.join();
      EXPECT_TRUE(relay.Dropped());
      EXPECT_EQ(committed, during == During::kGoesIn);
      ASSERT_FALSE(user.Seen().empty());
      EXPECT_EQ(user.Seen().back(), Notice(during == During::kGoesIn       ? kCommitKeptText
                                           : during == During::kRolledBack ? kLostWorkText
                                                                           : kCommitUnknownText));
      if (!committed) {
        EXPECT_TRUE(notes.Rollback());
        relay.Release();
      }
      const int32_t expected = during == During::kRolledBack ? -1 : 70;
      int32_t valor = -2;
      for (int i = 0; i < 200 && valor != expected; ++i) {
        valor = CommittedValor(direct, password, held);
        if (valor != expected)
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      EXPECT_EQ(valor, expected) << (expected < 0 ? "the commit never went in" : "the commit went in");
    }
    db.Close();
  }
}

// A reattachment lets go of the mark's insert prepared on the lost
// attachment: the first commit on the new one prepares it there, and when
// that commit's answer is lost as well, its mark still tells that it went
// in. The database was made anew while the server was away; made without
// the mark table, it is saved to as ever, without a question.
TEST_F(ConnectionLossTest, TheMarkInsertIsPreparedAgainOnTheNewAttachment)
{
  const std::string password = server_->Password();
  const char* file = "prepared.fdb";
  for (const bool marks : {true, false}) {
    const std::string direct = NotasDatabase(*server_, file);
    MakeCommitMarks(direct, password.c_str());
    AnswerDroppingRelay relay(ServerPort(*server_));
    ASSERT_GT(relay.Port(), 0);
    const std::string path = ThroughRelay(*server_, relay, file);
    // What the first marked commit of an attachment sends, counted on a
    // connection of its own.
    int sendings = 0;
    {
      CTovDb first;
      ASSERT_TRUE(first.Open("SYSDBA", password.c_str(), path.c_str())) << first.GetErrorText();
      ASSERT_TRUE(first.HasCommitMarks());
      {
        CTovTable notes("NOTAS", false, false, nullptr, -2, &first);
        ASSERT_TRUE(notes.Execute("INSERT INTO NOTAS (RECNO, ACAO, VALOR) VALUES (7, 'a', 1)"));
        relay.Arm(0);
        ASSERT_TRUE(notes.Commit(false));
        sendings = relay.Sent();
        ASSERT_GT(sendings, 0);
      }
      EXPECT_TRUE(first.Close());
    }
    CTovDb db;
    ASSERT_TRUE(db.Open("SYSDBA", password.c_str(), path.c_str())) << db.GetErrorText();
    ASSERT_TRUE(db.HasCommitMarks());
    {
      CTovTable notes("NOTAS", false, false, nullptr, -2, &db);
      ASSERT_TRUE(notes.Execute("INSERT INTO NOTAS (RECNO, ACAO, VALOR) VALUES (8, 'a', 1)"));
      ASSERT_TRUE(notes.Commit(false));
      Restart();
      NotasDatabase(*server_, file);
      if (marks)
        MakeCommitMarks(direct, password.c_str());
      fbtest::ScriptedUser user;
      user.Answer(ANSWER_YES);
      ASSERT_TRUE(notes.Execute("INSERT INTO NOTAS (RECNO, ACAO, VALOR) VALUES (9, 'a', 90)"));
      ASSERT_EQ(db.Reattachments(), 1u);
      user.Forget();
      if (marks) {
        relay.Arm(sendings);
        user.Answer(ANSWER_YES);
      }
      EXPECT_TRUE(notes.Commit(false));
      if (marks) {
        EXPECT_TRUE(relay.Dropped());
        ASSERT_EQ(user.Questions().size(), 1u) << testing::PrintToString(user.Questions());
        EXPECT_TRUE(StartsWith(user.Questions()[0], "TRANSACTION COMMIT RETAINING: ")) << user.Questions()[0];
        EXPECT_EQ(user.Seen().back(), Notice(kCommitKeptText));
      } else {
        EXPECT_TRUE(user.Seen().empty()) << testing::PrintToString(user.Seen());
      }
      EXPECT_EQ(CommittedValor(direct, password, 9), 90);
      EXPECT_EQ(CommittedValor(direct, password, 8), -1) << "made anew";
    }
    db.Close();
  }
}

// A user without rights on the mark table saves as ever, by statement, by
// Post and by Append: the mark is refused quietly, nothing is asked.
TEST(CommitMarks, AUserWithoutRightsOnThemSavesWithoutQuestions)
{
  const std::string path = fbtest::CreateDatabase("marks_rights");
  for (const char* sql : {kCreateNotas, "CREATE GENERATOR NOTAS", "CREATE GENERATOR BANCO_DADOS",
                          "INSERT INTO NOTAS (RECNO, ACAO, VALOR) VALUES (1, 'a', 10)", "SET GENERATOR NOTAS TO 1",
                          "GRANT ALL ON NOTAS TO VENDEDOR", "GRANT USAGE ON GENERATOR NOTAS TO VENDEDOR",
                          "GRANT USAGE ON GENERATOR BANCO_DADOS TO VENDEDOR"})
    ASSERT_TRUE(fbtest::RawExecute(path, sql)) << sql;
  MakeCommitMarks(path, "");
  CTovDb db;
  ASSERT_TRUE(db.Open("VENDEDOR", "", path.c_str())) << db.GetErrorText();
  ASSERT_TRUE(db.HasCommitMarks());
  fbtest::ScriptedUser user;
  {
    CTovTable notes("NOTAS", false, false, nullptr, -2, &db);
    EXPECT_TRUE(notes.Execute("INSERT INTO NOTAS (RECNO, ACAO, VALOR) VALUES (5, 'a', 50)"));
    EXPECT_TRUE(notes.Commit());
    ASSERT_TRUE(notes.GoTo(1));
    notes.SetField("VALOR", CTovVar(11));
    EXPECT_TRUE(notes.Commit());
    ASSERT_TRUE(notes.Append());
    notes.SetField("VALOR", CTovVar(12));
    EXPECT_TRUE(notes.Commit(false));
  }
  EXPECT_TRUE(user.Seen().empty()) << testing::PrintToString(user.Seen());
  EXPECT_TRUE(db.Close());
  EXPECT_EQ(RawCount(path, "SELECT SUM(VALOR) FROM NOTAS", ""), 11 + 50 + 12);
  EXPECT_EQ(MarkCount(path, ""), 0);
}

// The marks stay few: a connection's marks go a batch at a time with its
// later marked commits (one made in a transaction older than them
// included), and with its close; marks a week old (left by a program that
// never closed) go at a close, while another connection's recent mark stays.
// A station's mark not yet committed (its user is being asked whether to
// try again) holds back neither the batches nor the removal at the close.
TEST(CommitMarks, StayFew)
{
  // The connection's marks removed at once.
  const int kBatch = 64;
  const std::string path = fbtest::CreateDatabase("marks_few");
  ASSERT_TRUE(MakeNotas(path));
  MakeCommitMarks(path, "");
  for (const std::string& sql :
       {std::string("INSERT INTO ") + kCommitMarkTable + " VALUES ('velha', CURRENT_TIMESTAMP - 8)",
        std::string("INSERT INTO ") + kCommitMarkTable + " VALUES ('de outra conexao', CURRENT_TIMESTAMP - 1)"})
    ASSERT_TRUE(fbtest::RawExecute(path, sql)) << sql;
  HeldMark otherStation(path, "");
  ASSERT_TRUE(otherStation.Held());
  CTovDb db;
  ASSERT_TRUE(db.Open("SYSDBA", "", path.c_str())) << db.GetErrorText();
  fbtest::ScriptedUser user;
  {
    CTovTable older("NOTAS", false, false, nullptr, -2, &db);
    ASSERT_TRUE(older.Execute("INSERT INTO NOTAS (RECNO, ACAO, VALOR) VALUES (10, 'a', 1)"));
    {
      CTovTable notes("NOTAS", false, false, nullptr, -2, &db);
      // At most a batch of earlier marks waits beside the newest one.
      int64_t most = 0;
      for (int i = 0; i < 2 * kBatch + 8; ++i) {
        ASSERT_TRUE(notes.Execute(Format("INSERT INTO NOTAS (RECNO, ACAO, VALOR) VALUES (%d, 'a', 1)", 1000 + i)));
        ASSERT_TRUE(notes.Commit());
        most = std::max(most, MarkCount(path, ""));
      }
      EXPECT_LE(most, 2 + kBatch + 1);
      EXPECT_GT(most, 2 + 1) << "marks are removed a batch at a time";
      ASSERT_TRUE(notes.Append());
      notes.SetField("VALOR", CTovVar(2));
      ASSERT_TRUE(notes.Commit(false));
      EXPECT_LE(MarkCount(path, ""), 2 + kBatch + 1);
    }
    // Its transaction began before those commits: their marks go all the same.
    for (int i = 0; i < kBatch + 1; ++i) {
      ASSERT_TRUE(older.Execute(Format("INSERT INTO NOTAS (RECNO, ACAO, VALOR) VALUES (%d, 'a', 1)", 2000 + i)));
      ASSERT_TRUE(older.Commit());
    }
    EXPECT_LE(MarkCount(path, ""), 2 + kBatch + 1);
  }
  EXPECT_TRUE(db.Close());
  EXPECT_EQ(MarkCount(path, ""), 1);
  EXPECT_EQ(RawCount(path, std::string("SELECT COUNT(*) FROM ") + kCommitMarkTable + " WHERE MARCA = 'de outra conexao'", ""), 1);
  EXPECT_TRUE(user.Seen().empty()) << testing::PrintToString(user.Seen());
}

// A marked commit prepares no statement of its own once the connection made
// its first mark, and the insert kept prepared never stands in the way:
// another connection and this one change the mark table's schema (the next
// marks go on, nobody is refused), and the connection closes and opens again
// on a database made anew, without the mark table and then with it. A commit
// the database refuses leaves no mark behind.
TEST(CommitMarks, ThePreparedInsertNeverStandsInTheWay)
{
  const std::string path = fbtest::CreateDatabase("marks_prepared");
  ASSERT_TRUE(MakeNotas(path));
  MakeCommitMarks(path, "");
  CTovDb db;
  ASSERT_TRUE(db.Open("SYSDBA", "", path.c_str())) << db.GetErrorText();
  fbtest::ScriptedUser user;
  int32_t valor = 100;
  auto save = [&](CTovTable& notes) { return SaveNewNota(notes, valor); };
  {
    CTovTable notes("NOTAS", false, false, nullptr, -2, &db);
    ASSERT_TRUE(save(notes));
    const int64_t before = db.PrepareCount();
    for (int i = 0; i < 10; ++i)
      ASSERT_TRUE(save(notes));
    EXPECT_EQ(db.PrepareCount() - before, 0);
    EXPECT_EQ(MarkCount(path, ""), 11) << "every commit is marked";

    // marked: whether the save after the change stores a mark (-1: not
    // looked at; without the table the connection writes none, but it may
    // not have learnt yet that the table is there again). An index on the
    // marks (earlier versions declared one) changes nothing.
    struct Change {
      bool here;
      std::string sql;
      int marked;
    };
    const std::string table = kCommitMarkTable;
    const std::string index = "CONFIRMACOES_MARCA";
    for (const Change& c : {Change{false, "ALTER TABLE " + table + " ADD NOTA INTEGER", 1},
                            Change{false, "ALTER TABLE " + table + " DROP NOTA", 1},
                            Change{false, "CREATE INDEX " + index + " ON " + table + " (MARCA)", 1},
                            Change{false, "DROP INDEX " + index, 1},
                            Change{true, "ALTER TABLE " + table + " ADD NOTA INTEGER", 1},
                            Change{true, "ALTER TABLE " + table + " DROP NOTA", 1},
                            Change{true, "DROP TABLE " + table, 0},
                            Change{false, "CREATE TABLE " + table + " (MARCA CHAR(40), HORA TIMESTAMP)", -1},
                            Change{false, "CREATE INDEX " + index + " ON " + table + " (MARCA)", 1}}) {
      const char* who = c.here ? "this connection" : "another connection";
      if (c.here) {
        EXPECT_TRUE(notes.Execute(c.sql.c_str())) << c.sql << ": " << db.GetErrorText();
        EXPECT_TRUE(notes.Commit()) << c.sql;
      } else {
        EXPECT_TRUE(fbtest::RawExecute(path, c.sql)) << who << ": " << c.sql;
      }
      const int64_t count = std::max<int64_t>(MarkCount(path, ""), 0);
      EXPECT_TRUE(save(notes)) << c.sql;
      if (c.marked >= 0) {
        EXPECT_EQ(std::max<int64_t>(MarkCount(path, ""), 0), count + c.marked) << "after " << who << ": " << c.sql;
      }
    }
    EXPECT_EQ(MarkCount(path, ""), 1) << "the table made again holds the one mark since";
  }
  EXPECT_TRUE(db.Close());

  {
    // A commit the database refuses (a trigger at its end): its mark goes
    // with its rollback; tried again in the same transaction once the
    // reason went, it keeps that one mark.
    for (const char* sql : {"CREATE EXCEPTION FIM_RECUSADO 'recusado'",
                            "CREATE TRIGGER RECUSAR_FIM ON TRANSACTION COMMIT AS BEGIN IF (EXISTS (SELECT 1 FROM "
                            "NOTAS WHERE VALOR < 0)) THEN EXCEPTION FIM_RECUSADO; END"})
      ASSERT_TRUE(fbtest::RawExecute(path, sql)) << sql;
    ASSERT_TRUE(db.Open("SYSDBA", "", path.c_str())) << db.GetErrorText();
    CTovTable notes("NOTAS", false, false, nullptr, -2, &db);
    ASSERT_TRUE(save(notes));
    for (const bool again : {false, true}) {
      const int64_t count = MarkCount(path, "");
      ASSERT_TRUE(notes.Append());
      notes.SetField("VALOR", CTovVar(-1));
      EXPECT_FALSE(notes.Commit(true, false));
      EXPECT_EQ(MarkCount(path, ""), count);
      if (again) {
        notes.SetField("VALOR", CTovVar(1));
        EXPECT_TRUE(notes.Commit(true, false)) << db.GetErrorText();
        EXPECT_EQ(MarkCount(path, ""), count + 1);
      } else {
        EXPECT_TRUE(notes.Rollback());
        EXPECT_EQ(MarkCount(path, ""), count);
      }
      EXPECT_TRUE(save(notes));
      EXPECT_EQ(MarkCount(path, ""), count + (again ? 2 : 1));
    }
    EXPECT_EQ(RawCount(path, "SELECT COUNT(*) FROM NOTAS WHERE VALOR < 0", ""), 0);
  }
  EXPECT_TRUE(db.Close());

  // The database is made anew at the same path, first without the marks.
  for (const bool marks : {false, true}) {
    std::filesystem::remove(path);
    {
      CTovDb maker;
      maker.CreateDatabase("SYSDBA", "", path.c_str());
    }
    ASSERT_TRUE(MakeNotas(path));
    if (marks)
      MakeCommitMarks(path, "");
    ASSERT_TRUE(db.Open("SYSDBA", "", path.c_str())) << db.GetErrorText();
    {
      CTovTable notes("NOTAS", false, false, nullptr, -2, &db);
      EXPECT_TRUE(save(notes));
      EXPECT_TRUE(save(notes));
    }
    EXPECT_EQ(RawCount(path, "SELECT COUNT(*) FROM NOTAS", ""), 3);
    if (marks) {
      EXPECT_EQ(MarkCount(path, ""), 2);
    }
    EXPECT_TRUE(db.Close());
  }
  EXPECT_TRUE(user.Seen().empty()) << testing::PrintToString(user.Seen());
}

// A database made by earlier versions carries an index on the marks, which
// costs every marked commit one more page written: the upkeep removes it,
// and the commits go on being marked.
TEST(CommitMarks, TheUpkeepRemovesTheIndexOfEarlierVersions)
{
  const std::string path = fbtest::CreateDatabase("marks_upkeep");
  ASSERT_TRUE(MakeNotas(path));
  MakeCommitMarks(path, "", true);
  const std::string indexes =
      std::string("SELECT COUNT(*) FROM RDB$INDICES WHERE RDB$RELATION_NAME = '") + kCommitMarkTable + "'";
  ASSERT_EQ(RawCount(path, indexes, ""), 1);
  // The upkeep works on the default connection.
  CTovDb own;
  ASSERT_TRUE(own.Open("SYSDBA", "", path.c_str())) << own.GetErrorText();
  CTovDb* const db = &own;
  struct DefaultConnection {
    CTovDb* before = gDatabase;
    explicit DefaultConnection(CTovDb* db) { gDatabase = db; }
    ~DefaultConnection() { gDatabase = before; }
  } useOwn(db);
  fbtest::ScriptedUser user;
  int32_t ask = 0;
  ASSERT_TRUE(UpdateGenerators(ask));
  ASSERT_TRUE(UpdateTables(ask));
  ASSERT_TRUE(UpdateIndices(ask));
  UnregisterStation();
  EXPECT_EQ(RawCount(path, indexes, ""), 0);
  ASSERT_TRUE(db->HasCommitMarks());
  const int64_t marks = MarkCount(path, "");
  {
    CTovTable notes("NOTAS", false, false, nullptr, -2, db);
    int32_t valor = 100;
    ASSERT_TRUE(SaveNewNota(notes, valor));
  }
  EXPECT_EQ(MarkCount(path, ""), marks + 1);
  EXPECT_TRUE(user.Seen().empty()) << testing::PrintToString(user.Seen());
  EXPECT_TRUE(db->Close());
}

// A schema change this connection makes to the mark table goes in at its
// commit, though marked commits of the connection come between: made by a
// table's query (not only by a statement), or waiting in one table's
// transaction while another table saves. Nothing is asked.
TEST(CommitMarks, AKeptInsertNeverHoldsBackThisConnectionsSchemaChange)
{
  for (const bool byQuery : {true, false}) {
    const std::string path = fbtest::CreateDatabase(byQuery ? "marks_ddl_query" : "marks_ddl_waiting");
    ASSERT_TRUE(MakeNotas(path));
    MakeCommitMarks(path, "");
    CTovDb db;
    ASSERT_TRUE(db.Open("SYSDBA", "", path.c_str())) << db.GetErrorText();
    fbtest::ScriptedUser user;
    int32_t valor = 100;
    auto save = [&](CTovTable& notes) { return SaveNewNota(notes, valor); };
    const std::string drop = std::string("DROP TABLE ") + kCommitMarkTable;
    {
      CTovTable notes("NOTAS", false, false, nullptr, -2, &db);
      ASSERT_TRUE(save(notes));
      ASSERT_TRUE(save(notes));
      EXPECT_EQ(MarkCount(path, ""), 2);
      CTovTable schema("NOTAS", false, false, nullptr, -2, &db);
      if (byQuery) {
        EXPECT_TRUE(schema.Query(drop.c_str(), false, true, false)) << db.GetErrorText();
      } else {
        EXPECT_TRUE(schema.Execute(drop.c_str(), false)) << db.GetErrorText();
        EXPECT_TRUE(save(notes));
      }
      EXPECT_TRUE(schema.Commit(true, false)) << db.GetErrorText();
      EXPECT_EQ(RawCount(path, std::string("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = '") +
                                   kCommitMarkTable + "'",
                         ""),
                0);
      EXPECT_TRUE(save(notes));
    }
    EXPECT_EQ(RawCount(path, "SELECT COUNT(*) FROM NOTAS", ""), byQuery ? 4 : 5);
    EXPECT_TRUE(db.Close());
    EXPECT_TRUE(user.Seen().empty()) << testing::PrintToString(user.Seen());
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
  fbtest::ScriptedUser user;
  CTovDb db;
  EXPECT_FALSE(db.CreateDatabase("SYSDBA", "", kept.c_str()));
  EXPECT_TRUE(user.Seen().empty()) << "no retry mends a file at the place: the caller is told";
  EXPECT_EQ(db.GetCreateFailure(), CreateFailure::kExists);
  EXPECT_EQ(std::string(db.GetErrorText()).find("I/O error"), std::string::npos) << db.GetErrorText();
  std::ifstream in(kept);
  std::string content;
  std::getline(in, content);
  EXPECT_EQ(content, "antes");
}

// In a child, in a mount namespace of its own: the creation runs on a small
// memory file system that a filler leaves without room. The question must
// say so in the user's words (it is written to the error output); the
// answer Yes comes once the filler is gone, and then the database is made.
// Exit status 0 when all of that held.
[[noreturn]] void CreateOnAFullDiskThenWithRoom(const std::string& folder)
{
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=4m") != 0)
    std::exit(2);
  const std::string filler = folder + "/ocupado";
  {
    std::ofstream out(filler, std::ios::binary);
    out << std::string(3800 * 1024, 'x');
    if (!out)
      std::exit(3);
  }
  const std::string path = folder + "/novo.fdb";
  std::vector<std::string> asked;
  bool leftBehind = false;
  SetMessageAnswerHook([&](const char* message, const char*, int32_t style) -> int32_t {
    asked.push_back(message);
    std::fprintf(stderr, "[%s]\n", message);
    if ((style & MSG_YES_NO) != MSG_YES_NO || asked.size() > 1)
      return ANSWER_NO;
    leftBehind = std::filesystem::exists(path);
    std::filesystem::remove(filler);
    return ANSWER_YES;
  });
  CTovDb db;
  const bool created = db.CreateDatabase("SYSDBA", "", path.c_str());
  if (asked.size() != 1)
    std::exit(10 + int(asked.size()));
  if (asked[0] != "O banco de dados " + path +
                      " não pôde ser criado: não há espaço livre no disco.\n"
                      "Libere espaço no disco e tente de novo.\nRetentar ?")
    std::exit(20);
  if (leftBehind)
    std::exit(21);
  std::exit(created && db.GetCreateFailure() == CreateFailure::kNone && db.Open("SYSDBA", "", path.c_str()) &&
                    db.Close()
                ? 0
                : 30);
}

// A full disk is told as such, in Portuguese and once: no engine English.
TEST(CreateDatabaseRetry, AFullDiskIsToldInTheUsersWords)
{
  const std::string folder = fbtest::Folder() + "/disco_pequeno";
  std::filesystem::create_directories(folder);
  EXPECT_EXIT(CreateOnAFullDiskThenWithRoom(folder), testing::ExitedWithCode(0), "");
}

// In a child, in a mount namespace of its own: a database made with room,
// then a filler takes what is left of the disk and the work on the database
// meets the full disk. The question must say so in the user's words (it is
// written to the error output). Exit status 0 when it did.
[[noreturn]] void WorkOnADiskThatFills(const std::string& folder)
{
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=4m") != 0)
    std::exit(2);
  const std::string path = folder + "/cheio.fdb";
  std::vector<std::string> asked;
  SetMessageAnswerHook([&](const char* message, const char*, int32_t) -> int32_t {
    asked.push_back(message);
    std::fprintf(stderr, "[%s]\n", message);
    return ANSWER_NO;
  });
  CTovDb db;
  if (!db.CreateDatabase("SYSDBA", "", path.c_str()) || !db.Open("SYSDBA", "", path.c_str()))
    std::exit(3);
  {
    // Whatever room is left, less a little.
    std::ofstream out(folder + "/ocupado", std::ios::binary);
    out << std::string(4 * 1024 * 1024, 'x');
  }
  isc_tr_handle tr = 0;
  bool failed = false;
  for (int i = 0; i < 50 && !failed; ++i) {
    if (!db.StartTransaction(&tr, false, false, nullptr, false))
      std::exit(4);
    failed = !db.ExecuteImmediate(Format("CREATE TABLE T%d (A VARCHAR(200), B VARCHAR(200))", i).GetText(), &tr,
                                  nullptr, true, nullptr) ||
             !db.EndTransaction(&tr, true, true);
    if (failed && tr)
      db.EndTransaction(&tr, false, false);
  }
  if (!failed || asked.empty())
    std::exit(5);
  // Before each question the statement it concerns is shown on its own.
  for (const std::string& question : asked)
    if (question.find("Retentar ?") != std::string::npos &&
        (question.find("não há espaço livre no disco") == std::string::npos ||
         question.find("No space left") != std::string::npos))
      std::exit(20);
  std::exit(0);
}

// A disk that fills while the database is worked on is told as a full disk
// in the user's words, like one met by the creation.
TEST(CreateDatabaseRetry, ADiskThatFillsLaterIsToldInTheUsersWords)
{
  const std::string folder = fbtest::Folder() + "/disco_que_enche";
  std::filesystem::create_directories(folder);
  EXPECT_EXIT(WorkOnADiskThatFills(folder), testing::ExitedWithCode(0), "");
}

}  // namespace


// The server rolled the lost commit back before the lookup, and another
// station's mark, not yet committed (its user is being asked whether to try
// again), took the place of the lost mark's row meanwhile. The commit is told
// lost at once: the lookup never waits behind that station's mark, nor calls
// the commit unknown for it.
TEST_F(ConnectionLossTest, ALostCommitWhoseMarksPlaceWasTakenIsToldLost)
{
  const std::string direct = NotasDatabase(*server_, "placetaken.fdb");
  const std::string password = server_->Password();
  MakeCommitMarks(direct, password.c_str());
  AnswerDroppingRelay relay(ServerPort(*server_));
  ASSERT_GT(relay.Port(), 0);
  CTovDb db;
  ASSERT_TRUE(db.Open("SYSDBA", password.c_str(), ThroughRelay(*server_, relay, "placetaken.fdb").c_str()))
      << db.GetErrorText();
  ASSERT_TRUE(db.HasCommitMarks());
  std::unique_ptr<HeldMark> otherStation;
  std::vector<std::string> seen;
  {
    CTovTable notes("NOTAS", false, false, nullptr, -2, &db);
    // The first marked commit also prepares the mark's insert: the one
    // counted is a later one.
    ASSERT_TRUE(notes.Execute("INSERT INTO NOTAS (RECNO, ACAO, VALOR) VALUES (6, 'a', 1)"));
    ASSERT_TRUE(notes.Commit(false));
    ASSERT_TRUE(notes.Execute("INSERT INTO NOTAS (RECNO, ACAO, VALOR) VALUES (7, 'a', 1)"));
    relay.Arm(0);
    ASSERT_TRUE(notes.Commit(false));
    const int sendings = relay.Sent();
    ASSERT_TRUE(notes.Execute("INSERT INTO NOTAS (RECNO, ACAO, VALOR) VALUES (8, 'a', 70)"));
    relay.Arm(sendings, true);
    // While the user is asked: the server sees the connection go and rolls
    // the transaction back, then the other station stores its mark.
    const std::string otherAttachments =
        "SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION AND MON$SYSTEM_FLAG = 0";
    SetMessageAnswerHook([&](const char* message, const char*, int32_t style) -> int32_t {
      seen.push_back(message ? message : "");
      if ((style & MSG_YES_NO) != MSG_YES_NO)
        return ANSWER_OK;
      relay.Discard();
      for (int i = 0; i < 200 && RawCount(direct, otherAttachments, password) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      otherStation = std::make_unique<HeldMark>(direct, password);
      return ANSWER_YES;
    });
    const bool committed = notes.Commit(false);
    SetMessageAnswerHook(nullptr);
    ASSERT_TRUE(otherStation && otherStation->Held());
    EXPECT_FALSE(committed);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), Notice(kLostWorkText));
    EXPECT_EQ(CommittedValor(direct, password, 8), -1) << "the commit never went in";
    EXPECT_TRUE(notes.Rollback());
  }
  otherStation.reset();
  db.Close();
}

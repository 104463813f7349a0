// Replication and the workstation registry when the server goes away in the
// middle of a read: a cut read is a failure of the packet builder and of the
// applier (never rows that are absent), and the workstation row is locked
// again on the new attachment.
//
// A read is cut at a known point: a computed column of the table runs a
// function that never returns for one row, so the fetch of that row stays
// busy in the server; a watcher sees the statement at work in the server's
// monitoring tables and kills the server. The retry question starts it
// again and answers Yes.
#include <gtest/gtest.h>
#include <ibase.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/messages.h"
#include "database/rplpacket.h"
#include "database/stations.h"
#include "fbtest.h"
#include "own_fbserver.h"
#include "rpl_sites.h"

namespace {

using rpltest::Site;

// ---- raw attachments of the test's own (the program's connection may be
// ---- held inside the cut fetch, with gDbLock) ----------------------------------------

class RawAttachment {
 public:
  RawAttachment(const std::string& path, const std::string& password)
  {
    std::string dpb(1, char(isc_dpb_version1));
    dpb += char(isc_dpb_user_name);
    dpb += char(6);
    dpb += "SYSDBA";
    dpb += char(isc_dpb_password);
    dpb += char(password.size());
    dpb += password;
    ISC_STATUS_ARRAY status;
    if (isc_attach_database(status, 0, path.c_str(), &db_, short(dpb.size()), dpb.data()))
      db_ = 0;
  }
  ~RawAttachment()
  {
    ISC_STATUS_ARRAY status;
    if (db_)
      isc_detach_database(status, &db_);
  }
  bool Attached() const { return db_ != 0; }

  // Runs one statement in a transaction that does not wait for locks; the
  // single integer it selects, when out is given. False on any failure.
  bool Run(const char* sql, int32_t* out = nullptr)
  {
    if (!db_)
      return false;
    static const char kTpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_concurrency, isc_tpb_nowait};
    ISC_STATUS_ARRAY status;
    isc_tr_handle tr = 0;
    if (isc_start_transaction(status, &tr, 1, &db_, short(sizeof kTpb), kTpb))
      return false;
    alignas(XSQLDA) char buffer[XSQLDA_LENGTH(1)] = {};
    XSQLDA* area = reinterpret_cast<XSQLDA*>(buffer);
    ISC_LONG value = 0;
    short null = 0;
    if (out) {
      area->version = SQLDA_VERSION1;
      area->sqln = area->sqld = 1;
      area->sqlvar[0].sqltype = SQL_LONG + 1;
      area->sqlvar[0].sqllen = sizeof value;
      area->sqlvar[0].sqldata = reinterpret_cast<char*>(&value);
      area->sqlvar[0].sqlind = &null;
    }
    const bool ok = !isc_dsql_exec_immed2(status, &db_, &tr, 0, sql, 3, nullptr, out ? area : nullptr);
    if (ok)
      isc_commit_transaction(status, &tr);
    else
      isc_rollback_transaction(status, &tr);
    if (ok && out)
      *out = null ? 0 : int32_t(value);
    return ok;
  }

 private:
  isc_db_handle db_ = 0;
};

// A function that never returns for 1, and a computed column of Clientes
// that calls it for the row named "trava": reading that row keeps the
// server busy until it dies.
void MakeStallingRow(const std::string& path, const std::string& password)
{
  RawAttachment raw(path, password);
  ASSERT_TRUE(raw.Attached());
  ASSERT_TRUE(raw.Run("CREATE FUNCTION TRAVA (X INTEGER) RETURNS INTEGER AS DECLARE I BIGINT = 0; BEGIN "
                      "WHILE (X = 1) DO I = I + 1; RETURN 0; END"));
  ASSERT_TRUE(raw.Run("ALTER TABLE Clientes ADD TRAVADO COMPUTED BY (TRAVA(IIF(NOME = 'trava', 1, 0)))"));
}

// Kills the server as soon as a statement whose text holds `text` is at
// work in it (the cut read), unless it has been stopped first.
class Cutter {
 public:
  Cutter(fbtest::OwnServer& server, std::string path, std::string text)
      : server_(server), path_(std::move(path)), text_(std::move(text))
  {
    thread_ = std::thread([this] { Watch(); });
  }
  ~Cutter()
  {
    stop_ = true;
    thread_.join();
  }
  bool Cut() const { return cut_; }

 private:
  void Watch()
  {
    RawAttachment raw(path_, server_.Password());
    const std::string sql = "SELECT CAST(COUNT(*) AS INTEGER) FROM MON$STATEMENTS WHERE MON$STATE = 1 AND "
                            "MON$ATTACHMENT_ID <> CURRENT_CONNECTION AND MON$SQL_TEXT CONTAINING '" +
                            text_ + "'";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!stop_ && std::chrono::steady_clock::now() < deadline) {
      int32_t busy = 0;
      if (raw.Run(sql.c_str(), &busy) && busy > 0) {
        server_.Kill();
        cut_ = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  fbtest::OwnServer& server_;
  std::string path_, text_;
  std::atomic<bool> stop_{false}, cut_{false};
  std::thread thread_;
};

// Answers the boxes: a retry question starts the server again and gets Yes
// (once), every other question No; remembers every text.
class RestartingUser {
 public:
  explicit RestartingUser(fbtest::OwnServer& server)
  {
    SetMessageAnswerHook([this, &server](const char* message, const char*, int32_t style) -> int32_t {
      seen_.push_back(message ? message : "");
      if ((style & MSG_YES_NO) != MSG_YES_NO)
        return ANSWER_OK;
      if (std::strstr(message, "Retentar ?") && !restarted_) {
        restarted_ = true;
        return server.Start() ? ANSWER_YES : ANSWER_NO;
      }
      return ANSWER_NO;
    });
  }
  ~RestartingUser() { SetMessageAnswerHook(nullptr); }
  bool Restarted() const { return restarted_; }
  const std::vector<std::string>& Seen() const { return seen_; }

 private:
  bool restarted_ = false;
  std::vector<std::string> seen_;
};

class ReplicationConnectionLossTest : public fbtest::OwnServerTest<ReplicationConnectionLossTest> {
 public:
  static constexpr const char* kServerFolder = "rpl-own-server";

 protected:
  void TearDown() override
  {
    for (Site* site : {&central_, &branch_})
      rpltest::CloseSite(*site);
  }

  // A site of the declared schema on the test's own server, numbered n.
  Site MakeServerSite(const char* file, int32_t number)
  {
    Site site;
    site.name = file;
    std::filesystem::remove(server_->Folder() + "/" + file);
    site.path = server_->Path(file);
    CTovDb* keep = gDatabase;
    {
      CTovDb maker;
      maker.CreateDatabase("SYSDBA", server_->Password().c_str(), site.path.c_str());
    }
    gDatabase = keep;
    site.db = new CTovDb();
    if (!site.db->Open("SYSDBA", server_->Password().c_str(), site.path.c_str())) {
      ADD_FAILURE() << "open " << site.path << ": " << site.db->GetErrorText();
      return site;
    }
    rpltest::Use(site);
    rpltest::Answers quiet;
    int32_t ask = 0;
    EXPECT_TRUE(UpdateGenerators(ask));
    CTovTable t;
    EXPECT_TRUE(t.SetGenerator("BANCO_DADOS", number));
    EXPECT_TRUE(UpdateTables(ask));
    EXPECT_TRUE(UpdateGenerators(ask));
    EXPECT_TRUE(UpdateIndices(ask));
    EXPECT_TRUE(UpdateTriggers(ask));
    UnregisterStation();
    gExclusiveForced = false;
    return site;
  }

  Site central_, branch_;
};

// The branch's server dies while the builder reads the rows its entries
// name: the build fails, instead of a packet whose entries carry no contents
// (which the receiver would take for rows that were gone).
TEST_F(ReplicationConnectionLossTest, BuilderFailsOnARowReadCutByALostConnection)
{
  branch_ = MakeServerSite("filial_cut_build.fdb", 2);
  ASSERT_GT(rpltest::AddCliente("primeiro", 1), 0);
  ASSERT_GT(rpltest::AddCliente("trava", 2), 0);
  MakeStallingRow(branch_.path, server_->Password());

  CTovVar packet;
  int64_t start = 0;
  PacketBuildStatus status = PACKET_BUILT;
  {
    RestartingUser user(*server_);
    Cutter cutter(*server_, branch_.path, "Clientes WHERE RECNO IN");
    BuildReplicationPacket(packet, start, 0, 2, 200, &status);
    EXPECT_TRUE(cutter.Cut());
    EXPECT_TRUE(user.Restarted());
  }
  EXPECT_EQ(status, PACKET_ERROR);
  EXPECT_EQ(packet.Length(), 0);
  // The next build, with the server back and nothing cut, sends both rows.
  RawAttachment(branch_.path, server_->Password()).Run("ALTER TABLE Clientes DROP TRAVADO");
  start = 0;
  rpltest::Answers quiet;
  BuildReplicationPacket(packet, start, 0, 2, 200, &status);
  EXPECT_EQ(status, PACKET_BUILT);
  EXPECT_TRUE(quiet.Seen().empty());
}

// The branch's server dies while the applier looks for the row an "E" entry
// deletes: the packet fails, nothing of it is committed, and the sender's
// position stays where it was, so the deletion is applied by a later run.
TEST_F(ReplicationConnectionLossTest, ApplierFailsOnARowReadCutByALostConnection)
{
  central_ = rpltest::MakeSite("central_cut_apply", 1);
  branch_ = MakeServerSite("filial_cut_apply.fdb", 3);
  rpltest::Use(central_);
  const int64_t recno = rpltest::AddCliente("trava", 5);
  ASSERT_GT(recno, 0);
  CTovVar packet;
  int64_t start = 0;
  PacketBuildStatus status = PACKET_ERROR;
  BuildReplicationPacket(packet, start, 0, 1, 200, &status);
  ASSERT_EQ(status, PACKET_BUILT);
  rpltest::Use(branch_);
  {
    rpltest::Answers quiet;
    CTovVar error;
    ASSERT_TRUE(ApplyReplicationPacket(packet, false, &error)) << error.GetText();
  }
  const int64_t positionBefore = rpltest::Count("SELECT ULT_REGISTRO FROM RPL_DATABASES WHERE NUMERO = 1");
  ASSERT_EQ(positionBefore, start);

  // The central database deletes the row; the branch reads it in the stalling form.
  rpltest::Use(central_);
  {
    CTovTable t;
    ASSERT_TRUE(t.Open("Clientes", false, false, nullptr, recno));
    ASSERT_TRUE(t.Delete(false, -1));
    ASSERT_TRUE(t.Commit(true, true));
  }
  BuildReplicationPacket(packet, start, 0, 1, 200, &status);
  ASSERT_EQ(status, PACKET_BUILT);
  MakeStallingRow(branch_.path, server_->Password());
  rpltest::Use(branch_);
  bool applied = true;
  CTovVar error;
  {
    RestartingUser user(*server_);
    Cutter cutter(*server_, branch_.path, "Clientes WHERE RECNO =");
    applied = ApplyReplicationPacket(packet, false, &error);
    EXPECT_TRUE(cutter.Cut());
    EXPECT_TRUE(user.Restarted());
  }
  EXPECT_FALSE(applied);
  RawAttachment raw(branch_.path, server_->Password());
  int32_t rows = -1, position = -1;
  ASSERT_TRUE(raw.Run(("SELECT CAST(COUNT(*) AS INTEGER) FROM Clientes WHERE RECNO = " + std::to_string(recno)).c_str(),
                      &rows));
  EXPECT_EQ(rows, 1);
  ASSERT_TRUE(raw.Run("SELECT CAST(ULT_REGISTRO AS INTEGER) FROM RPL_DATABASES WHERE NUMERO = 1", &position));
  EXPECT_EQ(position, positionBefore);

  // Applied again without the cut, the deletion goes through.
  ASSERT_TRUE(raw.Run("ALTER TABLE Clientes DROP TRAVADO"));
  rpltest::Answers quiet;
  EXPECT_TRUE(ApplyReplicationPacket(packet, false, &error)) << error.GetText();
  ASSERT_TRUE(raw.Run(("SELECT CAST(COUNT(*) AS INTEGER) FROM Clientes WHERE RECNO = " + std::to_string(recno)).c_str(),
                      &rows));
  EXPECT_EQ(rows, 0);
}

// A lost connection attached again takes the workstation row's lock again:
// another copy can neither lock nor delete the row of this running one.
TEST_F(ReplicationConnectionLossTest, ReattachingLocksTheWorkstationRowAgain)
{
  branch_ = MakeServerSite("filial_station.fdb", 2);
  const int64_t id = GetStationId();
  ASSERT_GT(id, 0);
  const std::string lock = "UPDATE Estacoes SET ACAO = UPPER(ACAO) WHERE RECNO = " + std::to_string(id);
  {
    RawAttachment other(branch_.path, server_->Password());
    EXPECT_FALSE(other.Run(lock.c_str())) << "the running copy's row is locked";
  }
  server_->Kill();
  ASSERT_TRUE(server_->Start());
  {
    fbtest::ScriptedUser user;
    user.Answer(ANSWER_YES);
    CTovTable t;
    ASSERT_TRUE(t.Open("Clientes", false, false, nullptr, -2));
    t.Query("SELECT * FROM Clientes");
    EXPECT_NE(t.CurrentRowArea(), nullptr);
    EXPECT_FALSE(t.ReadFailed());
    EXPECT_EQ(gDatabase->Reattachments(), 1u);
  }
  const int64_t now = gStationId;
  ASSERT_GT(now, 0);
  RawAttachment other(branch_.path, server_->Password());
  int32_t rows = 0;
  ASSERT_TRUE(other.Run(("SELECT CAST(COUNT(*) AS INTEGER) FROM Estacoes WHERE RECNO = " + std::to_string(now)).c_str(),
                        &rows));
  EXPECT_EQ(rows, 1);
  EXPECT_FALSE(other.Run(("UPDATE Estacoes SET ACAO = UPPER(ACAO) WHERE RECNO = " + std::to_string(now)).c_str()))
      << "the row of the running copy was left unlocked";
  EXPECT_FALSE(other.Run(("DELETE FROM Estacoes WHERE RECNO = " + std::to_string(now)).c_str()));
  UnregisterStation();
}

// A change of the workstation row that went with the connection stays lost
// for the call that made it: the row's lock taken again after the
// reattachment does not turn its commit into a success. The next use of
// the row works on it again, still locked.
TEST_F(ReplicationConnectionLossTest, AChangeOfTheWorkstationRowLostWithTheConnectionIsToldLost)
{
  branch_ = MakeServerSite("filial_station_lost.fdb", 2);
  const int64_t id = GetStationId();
  ASSERT_GT(id, 0);
  ASSERT_TRUE(gStationTable->Execute(
      ("UPDATE Estacoes SET ULT_USUARIO = 77 WHERE RECNO = " + std::to_string(id)).c_str()));
  server_->Kill();
  ASSERT_TRUE(server_->Start());
  {
    fbtest::ScriptedUser user;
    user.Answer(ANSWER_YES);
    EXPECT_FALSE(gStationTable->Commit(false, true)) << "the change went with the connection";
    EXPECT_EQ(gDatabase->Reattachments(), 1u);
    ASSERT_FALSE(user.Seen().empty());
    EXPECT_NE(user.Seen().back().find(kLostWorkText), std::string::npos) << user.Seen().back();
  }
  const int64_t now = gStationId;
  const std::string row = " AND RECNO = " + std::to_string(now);
  int32_t rows = 0;
  {
    RawAttachment other(branch_.path, server_->Password());
    ASSERT_TRUE(other.Run(("SELECT CAST(COUNT(*) AS INTEGER) FROM Estacoes WHERE ULT_USUARIO = 77" + row).c_str(),
                          &rows));
    EXPECT_EQ(rows, 0);
    EXPECT_FALSE(other.Run(("UPDATE Estacoes SET ACAO = UPPER(ACAO) WHERE 1 = 1" + row).c_str()));
  }
  const int64_t user0 = gCurrentUser;
  gCurrentUser = 5;
  {
    fbtest::ScriptedUser user;
    SetStationUser();
    EXPECT_TRUE(user.Seen().empty()) << user.Seen().front();
  }
  gCurrentUser = user0;
  RawAttachment other(branch_.path, server_->Password());
  ASSERT_TRUE(other.Run(("SELECT CAST(COUNT(*) AS INTEGER) FROM Estacoes WHERE ULT_USUARIO = 5" + row).c_str(),
                        &rows));
  EXPECT_EQ(rows, 1);
  EXPECT_FALSE(other.Run(("UPDATE Estacoes SET ACAO = UPPER(ACAO) WHERE 1 = 1" + row).c_str()))
      << "the row of the running copy was left unlocked";
  UnregisterStation();
}

}  // namespace

// Replication packets between real databases: a client (2) builds its
// changes, the central database (1) applies them and builds them on for
// another client (3), which ends with the same rows. Plus the packet layout,
// the scan of the log, large batches, and every refusal of the applier.
#include <gtest/gtest.h>
#include <ibase.h>

#include <bzlib.h>

#include <algorithm>
#include <cinttypes>
#include <memory>
#include <random>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>
#include <sstream>

#include "base/crc32.h"
#include "base/format.h"
#include "base/pack.h"
#include "base/serialize.h"
#include "base/text.h"
#include "childbound.h"
#include "database/replication.h"
#include "database/rplpacket.h"
#include "database/settings.h"
#include "database/upkeep.h"
#include "rpl_sites.h"

namespace {

using rpltest::ClientesLines;
using rpltest::Count;
using rpltest::Exec;
using rpltest::Generator;
using rpltest::Scalar;
using rpltest::Use;

const int64_t kRange = int64_t(1) << 53;

std::string S(const CTovVar& v) { return v.IsText() ? v.GetText() : ""; }

CTovVar Outer(const CTovVar& packet)
{
  CTovVar v;
  ReadVarFromBuffer(packet.TextBuffer(), packet.Length(), v, nullptr);
  return v;
}

CTovVar Inner(const CTovVar& outer)
{
  CTovVar bytes = UnpackData(outer.Item(4), false);
  CTovVar v;
  ReadVarFromBuffer(bytes.TextBuffer(), bytes.Length(), v, nullptr);
  return v;
}

CTovVar Repack(CTovVar outer, const CTovVar& inner)
{
  outer.Item(4) = PackData(SerializeToText(inner), PACK_BZIP2);
  return SerializeToText(outer);
}

// "I Clientes 3 2" per entry: function, table, number of content pairs, key offset in its range.
std::vector<std::string> EntryLines(const CTovVar& inner)
{
  std::vector<std::string> out;
  for (int32_t i = 2; i <= inner.Count(); ++i) {
    const CTovVar& e = inner.Item(i);
    out.push_back(S(e.Item(3)) + " " + S(e.Item(2)) + " " + std::to_string(e.Item(7).Count()));
  }
  return out;
}

class PacketTest : public testing::Test {
 protected:
  void SetUp() override
  {
    central_ = rpltest::MakeSite("central", 1);
    client2_ = rpltest::MakeSite("client2", 2);
    client3_ = rpltest::MakeSite("client3", 3);
    gCurrentUser = 0;
  }
  void TearDown() override
  {
    for (rpltest::Site* s : {&central_, &client2_, &client3_})
      rpltest::CloseSite(*s);
    gCurrentUser = 0;
  }
  // The central database's registry: its own row, as the set-up writes it,
  // and both clients, released or not.
  void RegisterClients(bool released)
  {
    Use(central_);
    rpltest::AddCentralRow();
    ASSERT_EQ(RegisterReplicationClient(2, CTovVar("uuid-2"), CTovVar("Loja 2")).ToInt(), 2);
    ASSERT_EQ(RegisterReplicationClient(3, CTovVar("uuid-3"), CTovVar("Loja 3")).ToInt(), 3);
    if (released) {
      ASSERT_TRUE(Exec("UPDATE RPL_DATABASES SET LIBERADO = 'S'"));
    }
  }
  // Builds on the current site; the packet and the position after it.
  CTovVar Build(int64_t& start, int32_t forDatabase, int32_t ofDatabase, int32_t batch = 200,
                PacketBuildStatus* status = nullptr, CTovVar* failure = nullptr)
  {
    CTovVar out;
    BuildReplicationPacket(out, start, forDatabase, ofDatabase, batch, status, failure);
    return out;
  }
  // Every packet of the current site for that reader, one after another.
  std::vector<CTovVar> BuildAll(int32_t forDatabase, int32_t ofDatabase, int32_t batch = 200)
  {
    std::vector<CTovVar> packets;
    int64_t start = 0;
    for (int guard = 0; guard < 100; ++guard) {
      CTovVar p = Build(start, forDatabase, ofDatabase, batch);
      if (p.Length() == 0)
        break;
      packets.push_back(p);
    }
    return packets;
  }
  // Sends what `from` holds for `to` until nothing is left, from where `to`
  // recorded it got to: a client's upload to the central database (1), or
  // the central database's download for a client.
  void Sync(rpltest::Site& from, int32_t fromNumber, rpltest::Site& to, int32_t toNumber)
  {
    for (int guard = 0; guard < 50; ++guard) {
      Use(to);
      int64_t start = Count("SELECT ULT_REGISTRO FROM RPL_DATABASES WHERE NUMERO = " + std::to_string(fromNumber));
      Use(from);
      if (fromNumber != 1) {
        // As the run does before an upload: the client learns the server's position.
        CTovVar failure("");
        ASSERT_TRUE(CatchUpWithCentral(fromNumber, start, failure)) << S(failure);
      }
      CTovVar packet =
          fromNumber == 1 ? Build(start, toNumber, 0, downloadBatch_) : Build(start, 0, fromNumber, uploadBatch_);
      if (packet.Length() == 0)
        return;
      Use(to);
      CTovVar error;
      ASSERT_TRUE(ApplyReplicationPacket(packet, false, &error, nullptr)) << S(error);
    }
    ADD_FAILURE() << "no end";
  }
  void Upload(rpltest::Site& client, int32_t number) { Sync(client, number, central_, 1); }
  // A client's run: download, then upload.
  void Run(int32_t number)
  {
    Download(*ClientSite(number), number);
    Upload(*ClientSite(number), number);
  }
  void Rounds(int n)
  {
    for (int i = 0; i < n; ++i)
      for (int32_t c : {2, 3})
        Run(c);
  }
  // Every database holds the same lines; the central database's are returned.
  std::vector<std::string> SameEverywhere(std::vector<std::string> (*lines)())
  {
    Use(central_);
    std::vector<std::string> there = lines();
    for (rpltest::Site* site : {&client2_, &client3_}) {
      Use(*site);
      EXPECT_EQ(lines(), there) << site->name;
    }
    return there;
  }
  void Download(rpltest::Site& client, int32_t number) { Sync(central_, 1, client, number); }
  rpltest::Site* ClientSite(int32_t number) { return number == 2 ? &client2_ : &client3_; }
  // A client's upload in packets of at most ten entries (the least a build
  // takes); the last entry of each packet, as EntryLines gives it.
  std::vector<std::string> UploadInPacketsOfTen(int32_t number)
  {
    std::vector<std::string> ends;
    rpltest::Site& client = *ClientSite(number);
    for (int guard = 0; guard < 20; ++guard) {
      Use(central_);
      int64_t start = Count("SELECT ULT_REGISTRO FROM RPL_DATABASES WHERE NUMERO = " + std::to_string(number));
      Use(client);
      CTovVar failure("");
      EXPECT_TRUE(CatchUpWithCentral(number, start, failure)) << S(failure);
      CTovVar packet = Build(start, 0, number, 10);
      if (packet.Length() == 0)
        break;
      ends.push_back(EntryLines(Inner(Outer(packet))).back());
      Use(central_);
      CTovVar error;
      EXPECT_TRUE(ApplyReplicationPacket(packet, false, &error, nullptr)) << S(error);
    }
    return ends;
  }

  // Rows moved away and back, downloaded by client 3 in packets of ten with
  // its moves between (defined with the tests that use it).
  void RowsMovedAwayAndBackInPacketsOfTen(bool byABranch, bool apart);

  rpltest::Site central_, client2_, client3_;
  // The entries a download packet takes at most (10 is the least a build takes).
  int32_t downloadBatch_ = 200;
  // The entries an upload packet takes at most.
  int32_t uploadBatch_ = 200;
};

// A second connection to a site's file holding a transaction open over one
// statement, as another workstation's screen does.
class OpenWriter {
 public:
  // wait false: a lock held by another transaction fails the statement
  // at once (a writer on the thread that holds it would wait for ever).
  OpenWriter(const std::string& path, const std::string& sql, bool wait = true)
  {
    std::string dpb = {char(isc_dpb_version1), char(isc_dpb_user_name), 6};
    dpb += "SYSDBA";
    const char tpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_concurrency, char(wait ? isc_tpb_wait : isc_tpb_nowait)};
    if (isc_attach_database(status_, 0, path.c_str(), &db_, short(dpb.size()), dpb.data()) ||
        isc_start_transaction(status_, &tr_, 1, &db_, short(sizeof tpb), tpb) ||
        isc_dsql_execute_immediate(status_, &db_, &tr_, 0, sql.c_str(), 3, nullptr))
    {
      char text[512];
      const ISC_STATUS* v = status_;
      std::string why;
      while (fb_interpret(text, sizeof text, &v))
        why += std::string(text) + "; ";
      ADD_FAILURE() << "open writer: " << why << sql;
    }
  }
  ~OpenWriter()
  {
    if (tr_)
      isc_rollback_transaction(status_, &tr_);
    if (db_)
      isc_detach_database(status_, &db_);
  }
  void Commit() { EXPECT_EQ(isc_commit_transaction(status_, &tr_), 0); }
  void Rollback() { EXPECT_EQ(isc_rollback_transaction(status_, &tr_), 0); }

 private:
  ISC_STATUS_ARRAY status_{};
  isc_db_handle db_ = 0;
  isc_tr_handle tr_ = 0;
};

std::string InsertCliente(int32_t station, const std::string& name)
{
  return "INSERT INTO Clientes (RECNO,ACAO,ULT_HORA,ULT_USUARIO,ULT_ESTACAO,NOME,VALOR) VALUES "
         "(GEN_ID(Clientes,1),'i',CURRENT_TIMESTAMP,7," +
         std::to_string(station) + ",'" + name + "',1)";
}

std::vector<std::string> Names()
{
  std::vector<std::string> out;
  for (const CTovVar& r : rpltest::Rows("SELECT TRIM(NOME) FROM Clientes ORDER BY NOME"))
    out.push_back(S(r.Item(1)));
  return out;
}

// Commit order is not log order: a change committed after a later one was
// sent still arrives, and a number whose transaction rolled back does not
// hold the rest back.
TEST_F(PacketTest, ALogNumberStillOpenHoldsThePositionBack)
{
  rpltest::Answers user;
  RegisterClients(true);
  for (bool upload : {true, false}) {
    SCOPED_TRACE(upload ? "upload" : "download");
    rpltest::Site& writer = upload ? client2_ : central_;
    rpltest::Site& reader = upload ? central_ : client2_;
    const int32_t station = upload ? 2 : 1;
    const std::string tag = upload ? "subida " : "descida ";
    auto send = [&] { upload ? Upload(client2_, 2) : Download(client2_, 2); };

    Use(writer);
    auto first = std::make_unique<OpenWriter>(writer.path, InsertCliente(station, tag + "1"));
    rpltest::AddCliente((tag + "2").c_str(), 2);
    send();
    first->Commit();
    OpenWriter dropped(writer.path, InsertCliente(station, tag + "desistido"));
    dropped.Rollback();
    Use(writer);
    rpltest::AddCliente((tag + "3").c_str(), 3);
    send();
    Use(reader);
    std::vector<std::string> names = Names();
    for (const char* n : {"1", "2", "3"})
      EXPECT_NE(std::find(names.begin(), names.end(), tag + n), names.end()) << tag + n;
    EXPECT_EQ(std::find(names.begin(), names.end(), tag + "desistido"), names.end());
  }
  EXPECT_TRUE(user.Seen().empty()) << user.Seen().front();
}

// Client 2 changes a row that client 3 deletes; whichever reaches the
// central database first, no row is left anywhere: a deletion wins, and an
// entry whose row is gone never makes a bare one.
TEST_F(PacketTest, ADeletionAndAConcurrentChangeEndTheSameEverywhere)
{
  rpltest::Answers user;
  RegisterClients(true);
  for (bool changeFirst : {true, false}) {
    SCOPED_TRACE(changeFirst ? "change first" : "deletion first");
    Use(central_);
    const int64_t recno = rpltest::AddCliente(changeFirst ? "mudado antes" : "apagado antes", 5);
    Download(client2_, 2);
    Download(client3_, 3);
    Use(client2_);
    {
      CTovTable t;
      ASSERT_TRUE(t.Open("Clientes", false, false, nullptr, recno));
      t.SetField("NOME", CTovVar("novo nome"));
      ASSERT_TRUE(t.Post());
      ASSERT_TRUE(t.Commit(true, true));
    }
    Use(client3_);
    {
      CTovTable t;
      ASSERT_TRUE(t.Open("Clientes", false, false, nullptr, -2));
      ASSERT_TRUE(t.Delete(false, recno));
      ASSERT_TRUE(t.Commit(true, true));
    }
    for (int32_t first : changeFirst ? std::vector<int32_t>{2, 3} : std::vector<int32_t>{3, 2}) {
      // A run: download, then upload.
      Download(*ClientSite(first), first);
      Upload(*ClientSite(first), first);
    }
    for (int32_t c : {2, 3, 2, 3}) {
      Download(*ClientSite(c), c);
      Upload(*ClientSite(c), c);
    }
    for (rpltest::Site* site : {&central_, &client2_, &client3_}) {
      Use(*site);
      EXPECT_EQ(Count("SELECT COUNT(*) FROM Clientes WHERE RECNO = " + std::to_string(recno)), 0) << site->name;
    }
  }
  EXPECT_TRUE(user.Seen().empty()) << user.Seen().front();
}

// The contents are read when the packet is made: the station, user and time
// that travel with them are those of the write that made them, not of the
// log entry that names the row. Here the central database changed the row
// after client 2 did; client 2's change reaches the central database later
// (its run downloads first, then uploads) and replaces it everywhere.
TEST_F(PacketTest, AuditColumnsNameTheWriteWhoseContentsTheyCarry)
{
  rpltest::Answers user;
  RegisterClients(true);
  Use(central_);
  gCurrentUser = 3;
  const int64_t recno = rpltest::AddCliente("primeira versão", 1);
  Download(client2_, 2);
  Download(client3_, 3);
  auto rename = [&](rpltest::Site& site, int64_t by, const char* name) {
    Use(site);
    gCurrentUser = by;
    CTovTable t;
    ASSERT_TRUE(t.Open("Clientes", false, false, nullptr, recno));
    t.SetField("NOME", CTovVar(name));
    ASSERT_TRUE(t.Post());
    ASSERT_TRUE(t.Commit(true, true));
  };
  rename(client2_, 12, "da loja 2");
  const std::string audit = "SELECT TRIM(NOME), ULT_ESTACAO, ULT_USUARIO, "
                            "SUBSTRING(CAST(ULT_HORA AS VARCHAR(24)) FROM 1 FOR 19) FROM Clientes";
  std::vector<CTovVar> ownWrite = rpltest::Rows(audit);
  rename(central_, 5, "da central");
  // A run of client 2 (download, upload), then one of client 3.
  Download(client2_, 2);
  Upload(client2_, 2);
  Download(client3_, 3);
  for (rpltest::Site* site : {&central_, &client2_, &client3_}) {
    Use(*site);
    std::vector<CTovVar> here = rpltest::Rows(audit);
    ASSERT_EQ(here.size(), 1u) << site->name;
    EXPECT_EQ(S(here[0].Item(1)), "da loja 2") << site->name;
    EXPECT_EQ(here[0].Item(2).ToInt(), 2) << site->name << ": the database of the write that won";
    EXPECT_EQ(here[0].Item(3).ToInt64(), 12) << site->name << ": the user of the write that won";
    // Times travel to the second.
    EXPECT_EQ(S(here[0].Item(4)), S(ownWrite[0].Item(4))) << site->name;
    EXPECT_EQ(S(here[0].Item(4)).size(), 19u);
  }
  EXPECT_TRUE(user.Seen().empty()) << user.Seen().front();
}

// A change written in one database, stamped as the application stamps it, and committed.
void Write(rpltest::Site& site, const std::string& sql)
{
  Use(site);
  ASSERT_TRUE(Exec(sql)) << sql;
}

std::string Stamp(int64_t user)
{
  return "ULT_HORA = CURRENT_TIMESTAMP, ULT_USUARIO = " + std::to_string(user) + ", ULT_ESTACAO = GEN_ID(BANCO_DADOS,0)";
}

std::string Rename(int64_t recno, int64_t user, const std::string& name)
{
  return "UPDATE Clientes SET ACAO = 'a', NOME = '" + name + "', " + Stamp(user) +
         " WHERE RECNO = " + std::to_string(recno);
}

// Client 2's change reaches the central database; then client 3 changes the
// same row and runs: its download must not write the earlier change over its
// own, which reaches the central database last and so wins everywhere. The
// same when client 3's change was committed from a transaction held open
// while the other change went round.
TEST_F(PacketTest, ABranchsLaterChangeIsNotThrownAway)
{
  rpltest::Answers user;
  RegisterClients(true);
  for (bool heldOpen : {false, true}) {
    SCOPED_TRACE(heldOpen ? "held open" : "committed at once");
    Use(central_);
    const int64_t recno = rpltest::AddCliente(heldOpen ? "aberta" : "linha", 1);
    Rounds(1);
    std::unique_ptr<OpenWriter> held;
    if (heldOpen)
      held = std::make_unique<OpenWriter>(client3_.path, Rename(recno, 33, "C3"));
    Write(client2_, Rename(recno, 22, "A2"));
    Run(2);
    if (held)
      held->Commit();
    else
      Write(client3_, Rename(recno, 33, "C3"));
    Run(3);
    Rounds(2);
    SameEverywhere(rpltest::ClientesLines);
    for (rpltest::Site* site : {&central_, &client2_, &client3_}) {
      Use(*site);
      std::vector<CTovVar> row =
          rpltest::Rows("SELECT TRIM(NOME), ULT_ESTACAO, ULT_USUARIO FROM Clientes WHERE RECNO = " + std::to_string(recno));
      ASSERT_EQ(row.size(), 1u) << site->name;
      EXPECT_EQ(S(row[0].Item(1)), "C3") << site->name;
      EXPECT_EQ(row[0].Item(2).ToInt(), 3) << site->name;
      EXPECT_EQ(row[0].Item(3).ToInt64(), 33) << site->name;
    }
  }
  EXPECT_TRUE(user.Seen().empty()) << user.Seen().front();
}

std::string InsertProduto(int64_t code, const std::string& name, int64_t user)
{
  return "INSERT INTO Produtos (RECNO,ACAO,ULT_HORA,ULT_USUARIO,ULT_ESTACAO,CODIGO,NOME,PRECO) VALUES "
         "(GEN_ID(Produtos,1),'i',CURRENT_TIMESTAMP," +
         std::to_string(user) + ",GEN_ID(BANCO_DADOS,0)," + std::to_string(code) + ",'" + name + "',1.5)";
}

std::string ChangeProduto(int64_t code, const std::string& name, int64_t user)
{
  return "UPDATE Produtos SET ACAO = 'a', NOME = '" + name + "', " + Stamp(user) + " WHERE CODIGO = " +
         std::to_string(code);
}

std::string DeleteProduto(int64_t code, int64_t user)
{
  return "EXECUTE BLOCK AS BEGIN UPDATE Produtos SET ACAO = 'e', " + Stamp(user) + " WHERE CODIGO = " +
         std::to_string(code) + "; DELETE FROM Produtos WHERE CODIGO = " + std::to_string(code) + "; END";
}

// A table keyed by a code follows the same rule as one keyed by RECNO: a
// deletion wins over a change made elsewhere at the same time, a code
// entered again after its deletion is a new row that reaches every
// database, and every database ends with the same rows, RECNO included.
TEST_F(PacketTest, TablesKeyedByACodeEndTheSameEverywhere)
{
  rpltest::Answers user;
  RegisterClients(true);
  Write(central_, InsertProduto(7, "sete", 1));
  Write(central_, InsertProduto(8, "oito", 1));
  Write(central_, InsertProduto(9, "nove", 1));
  Write(central_, InsertProduto(10, "dez", 1));
  Rounds(1);
  // Client 3 deletes code 10, enters it again and changes it, while the
  // central database deletes the old row: client 3's new row stays.
  Write(client3_, DeleteProduto(10, 33));
  Write(client3_, InsertProduto(10, "dez novo", 33));
  Write(client3_, ChangeProduto(10, "dez novo mudado", 33));
  Write(central_, DeleteProduto(10, 5));
  // Client 2 deletes code 7 while the central database changes it.
  Write(client2_, DeleteProduto(7, 22));
  Write(central_, ChangeProduto(7, "sete central", 5));
  // Client 2 deletes code 8 and enters it again while the central database changes it.
  Write(client2_, DeleteProduto(8, 22));
  Write(client2_, InsertProduto(8, "oito novo", 22));
  Write(central_, ChangeProduto(8, "oito central", 5));
  // Client 3 changes code 9 after the central database did; client 3's runs come last.
  Write(central_, ChangeProduto(9, "nove central", 5));
  Write(client3_, ChangeProduto(9, "nove loja 3", 33));
  Rounds(3);
  std::vector<std::string> lines = SameEverywhere(rpltest::ProdutosLines);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].substr(0, lines[0].find("|1.50|")), "8|oito novo");
  EXPECT_EQ(lines[1].substr(0, lines[1].find("|1.50|")), "9|nove loja 3");
  EXPECT_EQ(lines[2].substr(0, lines[2].find("|1.50|")), "10|dez novo mudado");
  Use(client2_);
  EXPECT_EQ(rpltest::ProdutosLines()[0], lines[0]) << "client 2's own row, its RECNO and stamps";
  EXPECT_TRUE(user.Seen().empty()) << user.Seen().front();
}

// Under a code, the rows a deletion and a change name are told apart by
// their RECNO. Client 2's upload reaches the central database before client
// 2 downloads the central's deletion (its download had stopped short, as it
// does behind a transaction still open):
// - the central database deletes code 60 while client 2 deletes it and
//   enters it again: the central's deletion, older there than client 2's new
//   row, must not remove that row at client 2;
// - client 2 changes code 61 while the central database deletes it and
//   enters it again: the change, made to the deleted row, must not be
//   written over the central's new row;
// - client 3 changes code 62 while client 2 deletes it and enters it again:
//   client 2's new row reaches client 3 in the place of the changed one.
TEST_F(PacketTest, UnderACodeDeletionsAndChangesKeepToTheirOwnRow)
{
  rpltest::Answers user;
  RegisterClients(true);
  Write(central_, InsertProduto(60, "da central", 1));
  Write(central_, InsertProduto(61, "da central", 1));
  Write(central_, InsertProduto(62, "da central", 1));
  Rounds(1);
  Write(client3_, ChangeProduto(62, "mudado na loja 3", 33));
  Write(client2_, DeleteProduto(62, 22));
  Write(client2_, InsertProduto(62, "62 de novo na loja 2", 22));
  Write(central_, DeleteProduto(60, 5));
  Write(client2_, DeleteProduto(60, 22));
  Write(client2_, InsertProduto(60, "de novo na loja 2", 22));
  Write(client2_, ChangeProduto(61, "mudado na loja 2", 22));
  Write(central_, DeleteProduto(61, 5));
  Write(central_, InsertProduto(61, "de novo na central", 5));
  Upload(client2_, 2);
  Rounds(2);
  std::vector<std::string> lines = SameEverywhere(rpltest::ProdutosLines);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("de novo na loja 2"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("de novo na central"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("62 de novo na loja 2"), std::string::npos) << lines[2];
  EXPECT_TRUE(user.Seen().empty()) << user.Seen().front();
}

// Under a code a deletion reaches only the row it deleted: a code deleted
// at one database while another deletes it and enters it again (a new row,
// a new RECNO) ends with that new row everywhere, whichever of the two
// databases runs first and whether the branch uploads or downloads first.
TEST_F(PacketTest, UnderACodeADeletionNeverRemovesTheRowEnteredAgain)
{
  rpltest::Answers user;
  RegisterClients(true);
  for (int64_t code : {7, 8, 9})
    Write(central_, InsertProduto(code, "antigo", 1));
  Rounds(1);
  // Branch 2 deletes code 7 and has not sent it; the central database
  // deletes it and enters it again; branch 2 downloads first.
  Write(client2_, DeleteProduto(7, 22));
  Write(central_, DeleteProduto(7, 5));
  Write(central_, InsertProduto(7, "sete de novo na central", 5));
  // Branch 3 deletes code 8, enters it again and sends it; branch 2's older
  // deletion of code 8 arrives after it.
  Write(client2_, DeleteProduto(8, 22));
  Write(client3_, DeleteProduto(8, 33));
  Write(client3_, InsertProduto(8, "oito de novo na loja 3", 33));
  Run(3);
  Run(2);
  // As for code 7, with branch 2 uploading before it downloads.
  Write(client2_, DeleteProduto(9, 22));
  Write(central_, DeleteProduto(9, 5));
  Write(central_, InsertProduto(9, "nove de novo na central", 5));
  Upload(client2_, 2);
  Rounds(2);
  std::vector<std::string> lines = SameEverywhere(rpltest::ProdutosLines);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].substr(0, lines[0].find("|1.50|")), "7|sete de novo na central");
  EXPECT_EQ(lines[1].substr(0, lines[1].find("|1.50|")), "8|oito de novo na loja 3");
  EXPECT_EQ(lines[2].substr(0, lines[2].find("|1.50|")), "9|nove de novo na central");
  EXPECT_TRUE(user.Seen().empty()) << user.Seen().front();
}

// Under a code, an entry carries only the row it names: a packet cut before
// the entry that entered the code again carries nothing for the earlier
// insert (whose row is gone), so the central database never holds the later
// row before its own insert arrives (a deletion made there meanwhile would
// be undone when that insert came).
TEST_F(PacketTest, UnderACodeAnEntryCarriesOnlyTheRowItNames)
{
  rpltest::Answers user;
  RegisterClients(true);
  Write(central_, InsertProduto(4, "da central", 1));
  Rounds(1);
  Write(client3_, DeleteProduto(4, 33));
  Write(client3_, InsertProduto(4, "segunda", 33));
  Use(client3_);
  for (int i = 0; i < 8; ++i)
    rpltest::AddCliente("enchimento", 1);
  Write(client3_, DeleteProduto(4, 33));
  Write(client3_, InsertProduto(4, "terceira", 33));
  Use(central_);
  int64_t start = Count("SELECT ULT_REGISTRO FROM RPL_DATABASES WHERE NUMERO = 3");
  Use(client3_);
  CTovVar first = Build(start, 0, 3, 10);
  ASSERT_GT(first.Length(), 0);
  const CTovVar inner = Inner(Outer(first));
  // The packet ends before the second deletion of the code.
  ASSERT_GE(inner.Count(), 3);
  for (int32_t i = 4; i <= inner.Count(); ++i)
    ASSERT_NE(S(inner.Item(i).Item(2)), "Produtos");
  EXPECT_EQ(S(inner.Item(3).Item(3)), "I");
  EXPECT_EQ(inner.Item(3).Item(7).Count(), 0) << "the insert of a row deleted since carries nothing";
  Use(central_);
  CTovVar error;
  ASSERT_TRUE(ApplyReplicationPacket(first, false, &error, nullptr)) << S(error);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM Produtos WHERE CODIGO = 4"), 0);
  Rounds(2);
  std::vector<std::string> lines = SameEverywhere(rpltest::ProdutosLines);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(0, lines[0].find("|1.50|")), "4|terceira");
  EXPECT_TRUE(user.Seen().empty()) << user.Seen().front();
}

// Under a code, a row of the central database replaced by a branch's row
// entered in its place leaves every other database too, even when the
// replacing row is deleted before they get it.
TEST_F(PacketTest, UnderACodeARowReplacedAtTheCentralDatabaseLeavesEveryBranch)
{
  rpltest::Answers user;
  RegisterClients(true);
  Write(central_, InsertProduto(40, "da central", 1));
  Write(client2_, InsertProduto(40, "da loja 2", 22));
  Run(3);
  Run(2);
  Write(client2_, DeleteProduto(40, 22));
  Rounds(2);
  EXPECT_TRUE(SameEverywhere(rpltest::ProdutosLines).empty());
  EXPECT_TRUE(user.Seen().empty()) << user.Seen().front();
}

// The central database's row logged again for a branch that deleted its own
// row kept in its place meets every state of the code at the branches: the
// other branch's waiting change or deletion of that row, the deleting branch
// entering the code again before it got the row, and both branches deleting
// rows of their own (the row logged once per packet, nothing logged from them).
TEST_F(PacketTest, UnderACodeTheRowLoggedAgainMeetsWhatTheBranchesHoldOfTheCode)
{
  rpltest::Answers user;
  RegisterClients(true);
  enum Then { kOtherChanges, kOtherDeletes, kEnteredAgain, kBothDelete };
  struct Case {
    const char* name;
    Then then;
    std::vector<std::string> expected;  // the lines of the code everywhere
  };
  const Case cases[] = {
      {"a loja 3 muda a linha", kOtherChanges, {"80|mudado na loja 3"}},
      {"a loja 3 apaga a linha", kOtherDeletes, {}},
      {"a loja 2 entra o código de novo", kEnteredAgain, {"82|de novo na loja 2"}},
      {"as duas lojas apagam as suas", kBothDelete, {"83|da central"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t code = 80 + int64_t(c.then);
    const std::string codeText = std::to_string(code);
    Write(central_, InsertProduto(code, "da central", 1));
    if (c.then == kBothDelete) {
      Write(client3_, InsertProduto(code, "da loja 3", 33));
      Download(client3_, 3);
    } else {
      Run(3);
    }
    Write(client2_, InsertProduto(code, "da loja 2", 22));
    Download(client2_, 2);
    Write(client2_, DeleteProduto(code, 22));
    Upload(client2_, 2);
    switch (c.then) {
      case kOtherChanges:
        Write(client3_, ChangeProduto(code, "mudado na loja 3", 33));
        break;
      case kOtherDeletes:
        Write(client3_, DeleteProduto(code, 33));
        break;
      case kEnteredAgain:
        Write(client2_, InsertProduto(code, "de novo na loja 2", 22));
        break;
      case kBothDelete:
        Write(client3_, DeleteProduto(code, 33));
        Upload(client3_, 3);
        break;
    }
    Rounds(3);
    std::vector<std::string> lines;
    for (const std::string& line : SameEverywhere(rpltest::ProdutosLines))
      if (line.rfind(codeText + "|", 0) == 0)
        lines.push_back(line.substr(0, line.find("|1.50|")));
    EXPECT_EQ(lines, c.expected);
    if (c.then == kBothDelete) {
      // The insert that entered the row, then the row logged again once for
      // each branch's packet.
      Use(central_);
      EXPECT_EQ(Count("SELECT COUNT(*) FROM REPLICATION_LOG WHERE TABELA = 'Produtos' AND FUNCAO IN ('I', 'A') AND "
                      "ESTACAO = 1 AND REGISTRO = " +
                      codeText),
                3);
    }
  }
  EXPECT_TRUE(user.Seen().empty()) << user.Seen().front();
}

// Under a code, a branch's change of a row that another database's row
// replaced meanwhile, then its change of the new row, go up in one packet:
// the later change carries the row (the earlier one names a row gone), and
// it reaches every database.
TEST_F(PacketTest, UnderACodeAChangeOfTheRowThatReplacedAnotherCarriesIt)
{
  rpltest::Answers user;
  RegisterClients(true);
  Write(central_, InsertProduto(70, "da central", 1));
  Rounds(1);
  Write(client2_, ChangeProduto(70, "mudado na loja 2", 22));
  Write(client3_, DeleteProduto(70, 33));
  Write(client3_, InsertProduto(70, "da loja 3", 33));
  Run(3);
  // Branch 2's waiting change goes with the row the central deleted; the
  // row of branch 3 comes in its place, and branch 2 changes it.
  Download(client2_, 2);
  Write(client2_, ChangeProduto(70, "loja 3 mudado na loja 2", 22));
  Rounds(2);
  std::vector<std::string> lines = SameEverywhere(rpltest::ProdutosLines);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(0, lines[0].find("|1.50|")), "70|loja 3 mudado na loja 2");
  EXPECT_TRUE(user.Seen().empty()) << user.Seen().front();
}

// The sender's registry row held by another connection: the packet is
// refused with the reason, nothing of it is committed, the retry asked for
// writes the same statement again, and the packet goes in once the row is free.
TEST_F(PacketTest, APacketRefusedForItsRegistryRowSaysWhy)
{
  rpltest::Answers user;
  RegisterClients(true);
  Use(client2_);
  rpltest::AddCliente("da loja 2", 1);
  int64_t start = 0;
  CTovVar packet = Build(start, 0, 2);
  ASSERT_GT(packet.Length(), 0);
  Use(central_);
  {
    OpenWriter held(central_.path, "UPDATE RPL_DATABASES SET ATIVADO = 'S' WHERE NUMERO = 2");
    user.Queue(ANSWER_YES);
    CTovVar error("");
    EXPECT_FALSE(ApplyReplicationPacket(packet, false, &error, nullptr));
    EXPECT_GT(Trim(error).Length(), 0) << "a refusal says why";
    // Asked, answered yes, retried and asked again (then answered no).
    EXPECT_GE(user.Seen().size(), 2u);
    for (const std::string& seen : user.Seen())
      EXPECT_EQ(seen.find("repeated"), std::string::npos) << seen;
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Clientes"), 0);
    held.Rollback();
  }
  user.Forget();
  CTovVar error("");
  EXPECT_TRUE(ApplyReplicationPacket(packet, false, &error, nullptr)) << S(error);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM Clientes"), 1);
  EXPECT_EQ(Count("SELECT ULT_REGISTRO FROM RPL_DATABASES WHERE NUMERO = 2"), start);
  EXPECT_TRUE(user.Seen().empty()) << user.Seen().front();
}

// The generator the record list draws Produtos codes from (TABLE_COLUMN).
CTovGeneratorDef gProdutosCodigoGenerator("Produtos_CODIGO", 0);

// Generated codes of a replicated table never repeat across databases: a
// code generator made in a numbered database, and one of a copy given a
// number (ReuseDatabase), hand out codes of their own database's range.
TEST_F(PacketTest, GeneratedCodesOfAReplicatedTableAreUniqueAcrossDatabases)
{
  rpltest::Answers user;
  RegisterClients(true);
  ASSERT_TRUE(IsReplicatedCodeGenerator("Produtos_CODIGO"));
  EXPECT_FALSE(IsReplicatedCodeGenerator("Produtos_OUTRA"));
  EXPECT_FALSE(IsReplicatedCodeGenerator("Produtos"));
  // Declared in a later version: made by the upkeep of a numbered branch.
  Use(client2_);
  ASSERT_TRUE(Exec("DROP GENERATOR Produtos_CODIGO"));
  int32_t ask = 0;
  ASSERT_TRUE(UpdateGenerators(ask));
  // A copy of the central database given number 3.
  Use(client3_);
  ASSERT_TRUE(Exec("SET GENERATOR Produtos_CODIGO TO 0"));
  SetAdminPasswordPrompt([](const char*, CTovVar& password) {
    password = MasterWord();
    return true;
  });
  ASSERT_TRUE(ReuseDatabase(CTovVar(3)));
  SetAdminPasswordPrompt(nullptr);
  user.Forget();
  std::vector<int64_t> codes;
  for (rpltest::Site* site : {&central_, &client2_, &client3_}) {
    Use(*site);
    CTovTable t;
    const int64_t code = t.GenId("Produtos_CODIGO", 1);
    codes.push_back(code);
    Write(*site, InsertProduto(code, "gerado em " + site->name, 1));
  }
  EXPECT_NE(codes[0], codes[1]);
  EXPECT_NE(codes[0], codes[2]);
  EXPECT_NE(codes[1], codes[2]);
  Rounds(2);
  EXPECT_EQ(SameEverywhere(rpltest::ProdutosLines).size(), 3u);
  EXPECT_TRUE(user.Seen().empty()) << user.Seen().front();
}

// A copy given its number again (ReuseDatabase) hands out RECNOs of rows
// it deleted: the new row made under an old number reaches every database.
TEST_F(PacketTest, ARecnoUsedAgainAfterReuseDatabaseIsNotDropped)
{
  rpltest::Answers user;
  RegisterClients(true);
  Use(client2_);
  std::vector<int64_t> made;
  for (const char* name : {"um", "dois", "três", "quatro"})
    made.push_back(rpltest::AddCliente(name, 1));
  Rounds(1);
  for (int i : {2, 3})
    Write(client2_, "EXECUTE BLOCK AS BEGIN UPDATE Clientes SET ACAO = 'e', " + Stamp(22) +
                        " WHERE RECNO = " + std::to_string(made[size_t(i)]) +
                        "; DELETE FROM Clientes WHERE RECNO = " + std::to_string(made[size_t(i)]) + "; END");
  Rounds(1);
  Use(client2_);
  SetAdminPasswordPrompt([](const char*, CTovVar& password) {
    password = MasterWord();
    return true;
  });
  ASSERT_TRUE(ReuseDatabase(CTovVar(2)));
  SetAdminPasswordPrompt(nullptr);
  user.Forget();
  const int64_t again = rpltest::AddCliente("de novo", 2);
  ASSERT_TRUE(again == made[2] || again == made[3]) << "the number of a deleted row";
  Rounds(2);
  std::vector<std::string> lines = SameEverywhere(rpltest::ClientesLines);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2].rfind(std::to_string(again) + "|de novo ", 0), 0u) << lines[2];
  EXPECT_TRUE(user.Seen().empty()) << user.Seen().front();
}

// Copies a closed site's file and opens the site again.
void CopySite(rpltest::Site& site, const std::string& from, const std::string& to)
{
  rpltest::CloseSite(site);
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  site.db = new CTovDb();
  ASSERT_TRUE(site.db->Open("SYSDBA", "", site.path.c_str())) << site.db->GetErrorText();
  Use(site);
}

// Client 2 is restored from a backup taken before it took a central change
// and changed the row again: it gets the row as the central database holds
// it (its own later write), and the changes it makes after the restore,
// under log numbers the server has already seen, still reach the others.
TEST_F(PacketTest, ABranchRestoredFromABackupCatchesUp)
{
  rpltest::Answers user;
  RegisterClients(true);
  Use(central_);
  const int64_t recno = rpltest::AddCliente("original", 1);
  const int64_t doomed = rpltest::AddCliente("apagado pela loja 2", 1);
  Rounds(1);
  const std::string backup = rpltest::Folder() + "/client2-backup.fdb";
  CopySite(client2_, client2_.path, backup);
  Write(central_, Rename(recno, 5, "da central"));
  Run(2);
  Write(client2_, Rename(recno, 22, "da loja 2 depois"));
  Run(2);
  Write(client2_, Rename(recno, 22, "da loja 2 por último"));
  // After the backup the branch also deletes a row and makes one: both
  // reach the others before the restore.
  Write(client2_, "EXECUTE BLOCK AS BEGIN UPDATE Clientes SET ACAO = 'e', " + Stamp(22) +
                      " WHERE RECNO = " + std::to_string(doomed) + "; DELETE FROM Clientes WHERE RECNO = " +
                      std::to_string(doomed) + "; END");
  Use(client2_);
  const int64_t madeAfterBackup = rpltest::AddCliente("da loja 2 depois da cópia", 4);
  Run(2);
  Rounds(1);
  CopySite(client2_, backup, client2_.path);
  Use(client2_);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM Clientes"), 2);
  // Its first run learns that it was restored.
  Run(2);
  Use(client2_);
  const int64_t later = rpltest::AddCliente("depois da volta", 3);
  Rounds(2);
  // The restored branch's new row takes a number of its own: the row it made
  // after the backup, which the others hold, is not replaced by it.
  EXPECT_NE(later, madeAfterBackup);
  Use(central_);
  const std::vector<std::string> lines = rpltest::ClientesLines();
  ASSERT_EQ(lines.size(), 3u);
  Use(client3_);
  EXPECT_EQ(rpltest::ClientesLines(), lines);
  Use(central_);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM Clientes WHERE RECNO = " + std::to_string(doomed)), 0);
  EXPECT_EQ(S(Scalar("SELECT TRIM(NOME) FROM Clientes WHERE RECNO = " + std::to_string(madeAfterBackup))),
            "da loja 2 depois da cópia");
  // The restored branch itself keeps what the backup holds of the rows only
  // it wrote after the backup (README: a restored branch).
  Use(client2_);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM Clientes WHERE RECNO IN (" + std::to_string(recno) + ", " +
                  std::to_string(later) + ")"),
            2);
  Use(central_);
  EXPECT_EQ(S(Scalar("SELECT TRIM(NOME) FROM Clientes WHERE RECNO = " + std::to_string(recno))),
            "da loja 2 por último");
  EXPECT_EQ(S(Scalar("SELECT TRIM(NOME) FROM Clientes WHERE RECNO = " + std::to_string(later))), "depois da volta");
  EXPECT_TRUE(user.Seen().empty()) << user.Seen().front();
}

// A branch restored from a backup taken before it sent a new row sends
// nothing of its log again: the central database applied it all, and the
// row, deleted there since, must not come back through it (here the
// branch's download stops before that deletion, behind a transaction the
// central database holds open).
TEST_F(PacketTest, ARestoredBranchSendsNothingTwice)
{
  rpltest::Answers user;
  RegisterClients(true);
  Rounds(1);
  Use(client2_);
  const int64_t made = rpltest::AddCliente("da loja 2", 1);
  const std::string backup = rpltest::Folder() + "/client2-before-sending.fdb";
  CopySite(client2_, client2_.path, backup);
  Run(2);
  Write(client2_, Rename(made, 22, "mudado na loja 2"));
  Run(2);
  Use(central_);
  const int64_t other = rpltest::AddCliente("outro", 2);
  {
    OpenWriter held(central_.path, Rename(other, 5, "aberta"));
    Write(central_, "EXECUTE BLOCK AS BEGIN UPDATE Clientes SET ACAO = 'e', " + Stamp(5) + " WHERE RECNO = " +
                        std::to_string(made) + "; DELETE FROM Clientes WHERE RECNO = " + std::to_string(made) +
                        "; END");
    CopySite(client2_, backup, client2_.path);
    Run(2);
    held.Commit();
  }
  Rounds(2);
  std::vector<std::string> lines = SameEverywhere(rpltest::ClientesLines);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("aberta"), std::string::npos) << lines[0];
  EXPECT_TRUE(user.Seen().empty()) << user.Seen().front();
}

// A restored branch takes back a row it wrote last after its backup; that
// row is not a change of its own to send again: deleted at the central
// database before the branch's upload, it stays deleted.
TEST_F(PacketTest, ARowComingBackToARestoredBranchIsNotSentAgain)
{
  rpltest::Answers user;
  RegisterClients(true);
  Rounds(1);
  const std::string backup = rpltest::Folder() + "/client2-before-the-row.fdb";
  CopySite(client2_, client2_.path, backup);
  Use(central_);
  const int64_t row = rpltest::AddCliente("da central", 1);
  Run(2);
  Write(client2_, Rename(row, 22, "mudado na loja 2"));
  Run(2);
  CopySite(client2_, backup, client2_.path);
  Download(client2_, 2);
  Use(client2_);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM Clientes WHERE RECNO = " + std::to_string(row)), 1);
  Write(central_, "EXECUTE BLOCK AS BEGIN UPDATE Clientes SET ACAO = 'e', " + Stamp(5) + " WHERE RECNO = " +
                      std::to_string(row) + "; DELETE FROM Clientes WHERE RECNO = " + std::to_string(row) + "; END");
  Upload(client2_, 2);
  Rounds(2);
  EXPECT_TRUE(SameEverywhere(rpltest::ClientesLines).empty());
  EXPECT_TRUE(user.Seen().empty()) << user.Seen().front();
}

// A branch restored from the same backup again, replication run after each
// restore before anyone writes: each restore's new rows take numbers of
// their own, and the rows made and sent after the earlier restore stay.
TEST_F(PacketTest, ABranchRestoredTwiceFromOneBackupKeepsWhatItSent)
{
  rpltest::Answers user;
  RegisterClients(true);
  Rounds(1);
  const std::string backup = rpltest::Folder() + "/client2-restored-twice.fdb";
  CopySite(client2_, client2_.path, backup);
  Use(client2_);
  std::vector<int64_t> made{rpltest::AddCliente("antes da primeira volta", 1)};
  Run(2);
  for (const char* name : {"depois da primeira volta", "depois da segunda volta", "depois da terceira volta"}) {
    CopySite(client2_, backup, client2_.path);
    Run(2);
    Use(client2_);
    made.push_back(rpltest::AddCliente(name, 2));
    Run(2);
  }
  Rounds(1);
  std::sort(made.begin(), made.end());
  EXPECT_EQ(std::unique(made.begin(), made.end()), made.end()) << "a number given out twice";
  Use(central_);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM Clientes"), 4);
  Use(client3_);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM Clientes"), 4);
  EXPECT_TRUE(user.Seen().empty()) << user.Seen().front();
}

// A write that a restore from an older backup took away before it was sent
// comes back with a later backup that holds it, and is sent then: nobody
// wrote in the branch between the two restores, so the central database
// never counted its log number as applied.
TEST_F(PacketTest, AWriteALaterBackupHoldsIsSentAfterRestoringIt)
{
  rpltest::Answers user;
  RegisterClients(true);
  Rounds(1);
  const std::string older = rpltest::Folder() + "/client2-older.fdb";
  const std::string later = rpltest::Folder() + "/client2-later.fdb";
  CopySite(client2_, client2_.path, older);
  Use(client2_);
  const int64_t row = rpltest::AddCliente("só na cópia mais nova", 2);
  CopySite(client2_, client2_.path, later);
  CopySite(client2_, older, client2_.path);
  Run(2);
  Use(central_);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM Clientes"), 0);
  CopySite(client2_, later, client2_.path);
  Run(2);
  Rounds(1);
  const std::vector<std::string> lines = SameEverywhere(rpltest::ClientesLines);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind(std::to_string(row) + "|", 0), 0u) << lines[0];
  EXPECT_TRUE(user.Seen().empty()) << user.Seen().front();
}

// Cuts a catch-up as a lost connection would: at the step of index `at` of
// the first catch-up, and at the step of that name in the ones after it.
struct CatchUpCut {
  size_t at;
  std::string name;
  size_t seen = 0;
  bool cut = false;
};

bool CutCatchUp(const char* step, void* data)
{
  CatchUpCut& c = *static_cast<CatchUpCut*>(data);
  const bool here = c.name.empty() ? c.seen == c.at : c.name == step;
  ++c.seen;
  if (!here)
    return true;
  c.name = step;
  c.cut = true;
  return false;
}

// A restore's catch-up cut at each of its steps, twice in a row (a run
// killed again at the same point), the branch restored each time from the
// same backup: the next run finishes the catch-up, and no RECNO nor
// generated code made after the backup is handed out again.
TEST_F(PacketTest, ARestoreCatchUpCutAtAnyStepIsFinishedByTheNextRun)
{
  rpltest::Answers user;
  RegisterClients(true);
  Rounds(1);
  const std::string backup = rpltest::Folder() + "/client2-cut-catch-up.fdb";
  CopySite(client2_, client2_.path, backup);
  // What the branch handed out since the backup: Clientes RECNOs, Produtos
  // RECNOs, generated codes. Each number made after a restore lies past
  // every one made since the backup (the move skips them all), so none is
  // ever made twice.
  std::vector<int64_t> made[3];
  auto make = [&](const std::string& name) {
    Use(client2_);
    const int64_t recno = rpltest::AddCliente(name.c_str(), 2);
    CTovTable t;
    const int64_t code = t.GenId("Produtos_CODIGO", 1);
    Write(client2_, InsertProduto(code, name, 22));
    Use(client2_);
    const int64_t produto = Scalar("SELECT RECNO FROM Produtos WHERE CODIGO = " + std::to_string(code)).ToInt64();
    int i = 0;
    for (int64_t number : {recno, produto, code}) {
      for (int64_t before : made[i])
        EXPECT_GT(number, before) << name << ": a number at or before one made since the backup";
      made[i++].push_back(number);
    }
  };
  make("antes da volta");
  Run(2);
  std::vector<std::string> cutAt;
  int64_t central = 0;
  for (size_t at = 0; at < 20; ++at) {
    // Something for the branch to download, so that its first packet
    // carries the central database's position.
    Use(central_);
    rpltest::AddCliente(("da central " + std::to_string(at)).c_str(), 1);
    ++central;
    CopySite(client2_, backup, client2_.path);
    CatchUpCut cut{at, ""};
    // Cut first inside the download's apply (the catch-up in the applier's
    // transaction), then in a catch-up of its own, as before an upload.
    {
      Use(client2_);
      int64_t start = Count("SELECT ULT_REGISTRO FROM RPL_DATABASES WHERE NUMERO = 1");
      Use(central_);
      const CTovVar packet = Build(start, 2, 0);
      ASSERT_GT(packet.Length(), 0);
      Use(client2_);
      SetCatchUpStepHook(CutCatchUp, &cut);
      CTovVar error;
      const bool applied = ApplyReplicationPacket(packet, false, &error, nullptr);
      SetCatchUpStepHook(nullptr, nullptr);
      EXPECT_EQ(applied, !cut.cut) << S(error);
      if (cut.cut) {
        EXPECT_EQ(Count("SELECT COUNT(*) FROM Clientes WHERE NOME LIKE 'da central%'"), 0) << "applied in part";
      }
    }
    if (cut.cut) {
      Use(central_);
      const int64_t ack = Count("SELECT ULT_REGISTRO FROM RPL_DATABASES WHERE NUMERO = 2");
      Use(client2_);
      cut.seen = 0;
      cut.cut = false;
      SetCatchUpStepHook(CutCatchUp, &cut);
      CTovVar failure("");
      const bool done = CatchUpWithCentral(2, ack, failure);
      SetCatchUpStepHook(nullptr, nullptr);
      EXPECT_FALSE(done);
      EXPECT_TRUE(cut.cut) << "the same step again";
    }
    if (cut.name.empty())
      break;
    cutAt.push_back(cut.name);
    Run(2);
    Use(central_);
    const int64_t ack = Count("SELECT ULT_REGISTRO FROM RPL_DATABASES WHERE NUMERO = 2");
    Use(client2_);
    EXPECT_GE(Generator("REPLICATION_LOG"), ack) << "cut at " << cut.name;
    make("depois do corte em " + cut.name);
    Run(2);
  }
  // Every generator the catch-up moves, the log and the registry row.
  EXPECT_GE(cutAt.size(), 4u);
  EXPECT_NE(std::find(cutAt.begin(), cutAt.end(), "REPLICATION_LOG"), cutAt.end());
  EXPECT_NE(std::find(cutAt.begin(), cutAt.end(), "Produtos_CODIGO"), cutAt.end());
  EXPECT_NE(std::find(cutAt.begin(), cutAt.end(), "RPL_DATABASES"), cutAt.end());
  Rounds(1);
  for (std::vector<int64_t>& numbers : made) {
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(std::unique(numbers.begin(), numbers.end()), numbers.end()) << "a number given out twice";
  }
  // Every row made reached the others (the restored branch itself keeps
  // what the backup holds of them).
  for (auto lines : {rpltest::ClientesLines, rpltest::ProdutosLines}) {
    Use(central_);
    const std::vector<std::string> there = lines();
    EXPECT_EQ(there.size(), made[2].size() + (lines == rpltest::ClientesLines ? central : 0));
    Use(client3_);
    EXPECT_EQ(lines(), there);
  }
  EXPECT_TRUE(user.Seen().empty()) << user.Seen().front();
}

// Another workstation of a restored branch writes while the branch takes
// its first packet, once the catch-up is done and before the packet's rows
// are committed (here while the packet's commit waits on the sender's
// registry row, which a third connection holds). The packet changes the
// branch's own registry row too. The workstation's rows take numbers past
// every one made since the backup, reach the others, and no RECNO nor code
// is handed out twice afterwards.
TEST_F(PacketTest, AWorkstationWritingDuringARestoredBranchsFirstPacketLosesNothing)
{
  rpltest::Answers quiet;
  RegisterClients(true);
  Rounds(1);
  const std::string backup = rpltest::Folder() + "/client2-first-packet.fdb";
  CopySite(client2_, client2_.path, backup);
  std::vector<int64_t> recnos, codes;
  auto madeHere = [&](const std::string& name) {
    Use(client2_);
    recnos.push_back(rpltest::AddCliente(name.c_str(), 2));
    CTovTable t;
    codes.push_back(t.GenId("Produtos_CODIGO", 1));
    Write(client2_, InsertProduto(codes.back(), name, 22));
  };
  madeHere("depois da cópia");
  Run(2);
  CopySite(client2_, backup, client2_.path);
  Use(central_);
  rpltest::AddCliente("da central", 1);
  // The packet also changes the branch's own registry row, which the
  // catch-up wrote.
  Write(central_, "UPDATE RPL_DATABASES SET ACAO = 'a', NOME = 'Loja 2 restaurada', " + Stamp(5) +
                      " WHERE NUMERO = 2");
  Use(client2_);
  int64_t start = Count("SELECT ULT_REGISTRO FROM RPL_DATABASES WHERE NUMERO = 1");
  Use(central_);
  const CTovVar packet = Build(start, 2, 0);
  ASSERT_GT(packet.Length(), 0);
  Use(client2_);
  {
    OpenWriter held(client2_.path, "UPDATE RPL_DATABASES SET ATIVADO = 'S' WHERE NUMERO = 1");
    // Four rows and four codes: more than the branch made since the backup.
    std::string block = "EXECUTE BLOCK AS DECLARE c BIGINT; BEGIN ";
    for (int i = 1; i <= 4; ++i) {
      const std::string name = "'do caixa " + std::to_string(i) + "'";
      block += "INSERT INTO Clientes (RECNO,ACAO,ULT_HORA,ULT_USUARIO,ULT_ESTACAO,NOME,VALOR) VALUES "
               "(GEN_ID(Clientes,1),'i',CURRENT_TIMESTAMP,23,2," + name + ",1); "
               "c = GEN_ID(Produtos_CODIGO,1); "
               "INSERT INTO Produtos (RECNO,ACAO,ULT_HORA,ULT_USUARIO,ULT_ESTACAO,CODIGO,NOME,PRECO) VALUES "
               "(GEN_ID(Produtos,1),'i',CURRENT_TIMESTAMP,23,2,:c," + name + ",1.5); ";
    }
    block += "END";
    int asked = 0;
    const MessageAnswerHook scripted = GetMessageAnswerHook();
    SetMessageAnswerHook([&](const char* message, const char* caption, int32_t style) -> int32_t {
      if ((style & MSG_YES_NO) != MSG_YES_NO || asked++)
        return scripted(message, caption, style);
      OpenWriter cashier(client2_.path, block, false);
      cashier.Commit();
      held.Rollback();
      return ANSWER_YES;
    });
    CTovVar error("");
    const bool applied = ApplyReplicationPacket(packet, false, &error, nullptr);
    SetMessageAnswerHook(scripted);
    ASSERT_TRUE(applied) << S(error);
    ASSERT_EQ(asked, 1);
  }
  Use(client2_);
  for (const CTovVar& r : rpltest::Rows("SELECT RECNO FROM Clientes WHERE NOME LIKE 'do caixa%'"))
    recnos.push_back(r.Item(1).ToInt64());
  for (const CTovVar& r : rpltest::Rows("SELECT CODIGO FROM Produtos WHERE NOME LIKE 'do caixa%'"))
    codes.push_back(r.Item(1).ToInt64());
  ASSERT_EQ(recnos.size(), 5u);
  EXPECT_EQ(S(Scalar("SELECT TRIM(NOME) FROM RPL_DATABASES WHERE NUMERO = 2")), "Loja 2 restaurada");
  madeHere("depois do primeiro pacote");
  Run(2);
  Rounds(1);
  for (std::vector<int64_t>* numbers : {&recnos, &codes}) {
    std::sort(numbers->begin(), numbers->end());
    EXPECT_EQ(std::unique(numbers->begin(), numbers->end()), numbers->end()) << "a number given out twice";
  }
  Use(central_);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM Clientes WHERE NOME LIKE 'do caixa%'"), 4);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM Clientes"), 7);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM Produtos"), 6);
  const std::vector<std::string> clientes = rpltest::ClientesLines(), produtos = rpltest::ProdutosLines();
  Use(client3_);
  EXPECT_EQ(rpltest::ClientesLines(), clientes);
  EXPECT_EQ(rpltest::ProdutosLines(), produtos);
}

// A branch enters a row, is copied, deletes the row and sends both (the
// insert carrying nothing, so that the central database never holds the
// row), and is restored from the copy, holding the row again. Its first run
// brings its deletion back, and it loses the row, under RECNO and under a
// code alike; a workstation's later change of it finds no row, and nothing
// of the row reaches any database; nobody is asked anything.
TEST_F(PacketTest, ARowARestoredBranchEnteredAndDeletedAfterItsBackupStaysDeletedWhenChangedThere)
{
  rpltest::Answers user;
  RegisterClients(true);
  Rounds(1);
  Use(client2_);
  const int64_t row = rpltest::AddCliente("da loja 2", 1);
  const int64_t code = 4100;
  Write(client2_, InsertProduto(code, "da loja 2", 22));
  const std::string backup = rpltest::Folder() + "/client2-holding-its-row.fdb";
  CopySite(client2_, client2_.path, backup);
  Write(client2_, "EXECUTE BLOCK AS BEGIN UPDATE Clientes SET ACAO = 'e', " + Stamp(22) + " WHERE RECNO = " +
                      std::to_string(row) + "; DELETE FROM Clientes WHERE RECNO = " + std::to_string(row) + "; END");
  Write(client2_, DeleteProduto(code, 22));
  Run(2);
  CopySite(client2_, backup, client2_.path);
  Use(client2_);
  ASSERT_EQ(Count("SELECT COUNT(*) FROM Clientes WHERE RECNO = " + std::to_string(row)), 1);
  ASSERT_EQ(Count("SELECT COUNT(*) FROM Produtos WHERE CODIGO = " + std::to_string(code)), 1);
  Run(2);
  Use(client2_);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM Clientes WHERE RECNO = " + std::to_string(row)), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM Produtos WHERE CODIGO = " + std::to_string(code)), 0);
  // Two changes of each row in one upload.
  for (const char* name : {"mudado na loja 2", "mudado de novo"}) {
    Write(client2_, Rename(row, 22, name));
    Write(client2_, ChangeProduto(code, name, 22));
  }
  Rounds(2);
  Use(central_);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM Clientes WHERE RECNO = " + std::to_string(row)), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM Produtos WHERE CODIGO = " + std::to_string(code)), 0);
  EXPECT_TRUE(SameEverywhere(rpltest::ClientesLines).empty());
  EXPECT_TRUE(SameEverywhere(rpltest::ProdutosLines).empty());
  EXPECT_TRUE(user.Seen().empty()) << user.Seen().front();
}

// A row that came back to a restored branch is not a row of its own to
// insert again: a user's later change of it there is a change, and a
// deletion the central database made meanwhile stands.
TEST_F(PacketTest, AChangeOfARowThatCameBackToARestoredBranchIsAChange)
{
  rpltest::Answers user;
  RegisterClients(true);
  Rounds(1);
  const std::string backup = rpltest::Folder() + "/client2-before-its-change.fdb";
  CopySite(client2_, client2_.path, backup);
  Use(central_);
  const int64_t row = rpltest::AddCliente("da central", 1);
  Run(2);
  Write(client2_, Rename(row, 22, "mudado na loja 2"));
  Run(2);
  CopySite(client2_, backup, client2_.path);
  Run(2);
  Use(client2_);
  ASSERT_EQ(Count("SELECT COUNT(*) FROM Clientes WHERE RECNO = " + std::to_string(row)), 1);
  Write(central_, "EXECUTE BLOCK AS BEGIN UPDATE Clientes SET ACAO = 'e', " + Stamp(5) + " WHERE RECNO = " +
                      std::to_string(row) + "; DELETE FROM Clientes WHERE RECNO = " + std::to_string(row) + "; END");
  Write(client2_, Rename(row, 22, "mudado de novo na loja 2"));
  Upload(client2_, 2);
  Rounds(2);
  EXPECT_TRUE(SameEverywhere(rpltest::ClientesLines).empty());
  EXPECT_TRUE(user.Seen().empty()) << user.Seen().front();
}

// Rows written before replication was set up are not in any log: a branch
// that starts empty gets them once the central database sends them all
// (ReplicateAllRows), or by starting as a copy of the central database
// given its own number (ReuseDatabase).
TEST_F(PacketTest, RowsOlderThanReplicationReachANewBranch)
{
  rpltest::Answers user;
  RegisterClients(true);
  for (const char* name : {"antigo 1", "antigo 2"})
    Write(central_, "INSERT INTO Clientes (RECNO,ACAO,NOME,VALOR,ULT_ESTACAO,ULT_USUARIO,ULT_HORA) VALUES "
                    "(GEN_ID(Clientes,1),'x','" + std::string(name) + "',1,1,1,CURRENT_TIMESTAMP)");
  Use(central_);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM REPLICATION_LOG WHERE TABELA = 'Clientes'"), 0);
  Rounds(1);
  Use(client2_);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM Clientes"), 0);
  Use(central_);
  ASSERT_TRUE(ReplicateAllRows(nullptr));
  Rounds(1);
  std::vector<std::string> lines = SameEverywhere(rpltest::ClientesLines);
  EXPECT_EQ(lines.size(), 2u);

  // A copy of the central database as client 4.
  Use(central_);
  ASSERT_EQ(RegisterReplicationClient(4, CTovVar("uuid-4"), CTovVar("Loja 4")).ToInt(), 4);
  ASSERT_TRUE(Exec("UPDATE RPL_DATABASES SET LIBERADO = 'S' WHERE NUMERO = 4"));
  rpltest::Site copy;
  copy.name = "client4";
  copy.path = rpltest::Folder() + "/client4.fdb";
  rpltest::CloseSite(central_);
  std::filesystem::copy_file(central_.path, copy.path, std::filesystem::copy_options::overwrite_existing);
  central_.db = new CTovDb();
  ASSERT_TRUE(central_.db->Open("SYSDBA", "", central_.path.c_str()));
  copy.db = new CTovDb();
  ASSERT_TRUE(copy.db->Open("SYSDBA", "", copy.path.c_str()));
  Use(copy);
  SetAdminPasswordPrompt([](const char*, CTovVar& password) {
    password = MasterWord();
    return true;
  });
  ASSERT_TRUE(ReuseDatabase(CTovVar(4)));
  SetAdminPasswordPrompt(nullptr);
  user.Forget();
  const int64_t made = rpltest::AddCliente("da loja 4", 4);
  EXPECT_GT(made, 3 * kRange);
  Sync(central_, 1, copy, 4);
  Sync(copy, 4, central_, 1);
  Rounds(1);
  lines = SameEverywhere(rpltest::ClientesLines);
  EXPECT_EQ(lines.size(), 3u);
  Use(copy);
  EXPECT_EQ(rpltest::ClientesLines(), lines);
  rpltest::CloseSite(copy);
  EXPECT_TRUE(user.Seen().empty()) << user.Seen().front();
}

TEST_F(PacketTest, ChangesTravelFromOneClientThroughTheCentralDatabaseToAnother)
{
  rpltest::Answers user;
  RegisterClients(true);

  Use(client2_);
  gCurrentUser = 44;
  int64_t ana = rpltest::AddCliente("Ana", 10.25, "nota da Ana");
  int64_t bia = rpltest::AddCliente("Bia", 20.5);
  int64_t caio = rpltest::AddCliente("Caio", 30.75);
  {
    CTovTable t;
    ASSERT_TRUE(t.Open("Clientes", false, false, nullptr, bia));
    t.SetField("NOME", CTovVar("Beatriz"));
    ASSERT_TRUE(t.Post());
    ASSERT_TRUE(t.Delete(false, caio));
    ASSERT_TRUE(t.Commit(true, true));
  }
  EXPECT_EQ(ana, kRange + 1);
  std::vector<std::string> atClient2 = ClientesLines();
  ASSERT_EQ(atClient2.size(), 2u);

  // Upload of client 2: its own entries only.
  std::vector<CTovVar> upload = BuildAll(0, 2);
  ASSERT_EQ(upload.size(), 1u);
  Use(central_);
  CTovVar error;
  bool unreadable = true;
  ASSERT_TRUE(ApplyReplicationPacket(upload[0], false, &error, &unreadable)) << S(error);
  EXPECT_FALSE(unreadable);
  EXPECT_EQ(ClientesLines(), atClient2) << "rows keep their origin's station, user and time";
  // The central database logged the applied changes as made in database 2.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM REPLICATION_LOG WHERE TABELA = 'Clientes' AND ESTACAO <> 2"), 0);
  EXPECT_EQ(Count("SELECT ULT_REGISTRO FROM RPL_DATABASES WHERE NUMERO = 2"), 5);
  EXPECT_EQ(S(Trim(Scalar("SELECT ATIVADO FROM RPL_DATABASES WHERE NUMERO = 2"))), "S");

  // What the central database builds for client 2 holds its own changes
  // too, as the central database holds them (a client restored from a backup
  // takes them back), its deletion of Caio (kept passed over there) as a
  // deletion; applied at client 2, which holds them, they write nothing and
  // log nothing. For client 3 it holds them all.
  int64_t start = 0;
  CTovVar back = Build(start, 2, 0);
  ASSERT_GT(back.Length(), 0);
  EXPECT_EQ(EntryLines(Inner(Outer(back))),
            (std::vector<std::string>{"I RPL_DATABASES 6", "I RPL_DATABASES 6", "I RPL_DATABASES 6", "I Clientes 7",
                                      "I Clientes 7", "E Clientes 0"}));
  EXPECT_EQ(start, Generator("REPLICATION_LOG")) << "the whole log in one packet";
  EXPECT_EQ(Build(start, 2, 0).Length(), 0);
  Use(client2_);
  ASSERT_TRUE(ApplyReplicationPacket(back, false, &error, nullptr)) << S(error);
  EXPECT_EQ(ClientesLines(), atClient2) << "its own changes coming back write nothing";
  EXPECT_EQ(Count("SELECT ULT_REGISTRO FROM RPL_DATABASES WHERE NUMERO = 1"), start);
  {
    PacketBuildStatus again = PACKET_BUILT;
    int64_t uploaded = 5;
    EXPECT_EQ(Build(uploaded, 0, 2, 200, &again).Length(), 0) << "nothing of it to send again";
    EXPECT_EQ(again, PACKET_NOTHING);
  }
  Use(central_);
  std::vector<CTovVar> forThree = BuildAll(3, 0);
  ASSERT_EQ(forThree.size(), 1u);
  Use(client3_);
  ASSERT_TRUE(ApplyReplicationPacket(forThree[0], false, &error, nullptr)) << S(error);
  EXPECT_EQ(ClientesLines(), atClient2);
  // The registry rows came along (their ULT_REGISTRO never does), and the
  // central database's position was recorded.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM RPL_DATABASES WHERE NUMERO = 2 AND ULT_REGISTRO IS NULL"), 1);
  // Its own row keeps how far the central database applied its log: nothing yet.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM RPL_DATABASES WHERE NUMERO = 3 AND ULT_REGISTRO = 0"), 1);
  EXPECT_EQ(S(Trim(Scalar("SELECT NOME FROM RPL_DATABASES WHERE NUMERO = 1"))), "SERVIDOR");
  // The position is the last entry applied: the central database's log
  // ends with client 2's deletion of Caio, which found no row there (Caio's
  // insert carried nothing) and is kept passed over, never sent.
  const CTovVar taken = Inner(Outer(forThree[0]));
  EXPECT_EQ(Count("SELECT ULT_REGISTRO FROM RPL_DATABASES WHERE NUMERO = 1"), taken.Item(taken.Count()).Item(1).ToInt64());
  // Client 3 logged them as made elsewhere: its own upload is empty.
  PacketBuildStatus status = PACKET_BUILT;
  start = 0;
  EXPECT_EQ(Build(start, 0, 3, 200, &status).Length(), 0);
  EXPECT_EQ(status, PACKET_NOTHING);
  EXPECT_TRUE(user.Seen().empty()) << user.Seen().front();
}

TEST_F(PacketTest, LayoutOfAPacket)
{
  rpltest::Answers user;
  Use(client2_);
  gCurrentUser = 9;
  int64_t recno = rpltest::AddCliente("Zé", 1.5);
  {
    CTovTable t;
    ASSERT_TRUE(t.Open("Clientes", false, false, nullptr, recno));
    for (const char* name : {"Zé 2", "Zé 3"}) {
      t.SetField("NOME", CTovVar(name));
      ASSERT_TRUE(t.Post());
      ASSERT_TRUE(t.Commit(true, true));
      ASSERT_TRUE(t.GoTo(recno));
    }
  }
  int64_t start = 0;
  PacketBuildStatus status = PACKET_ERROR;
  CTovVar packet = Build(start, 0, 2, 200, &status);
  EXPECT_EQ(status, PACKET_BUILT);
  EXPECT_EQ(start, 3);
  CTovVar outer = Outer(packet);
  ASSERT_TRUE(outer.IsList());
  ASSERT_EQ(outer.Count(), 5);
  EXPECT_EQ(outer.Base(), 1);
  EXPECT_EQ(outer.Item(1).GetType(), VAR_INT64);
  EXPECT_EQ(outer.Item(1).ToInt64(), 2);
  EXPECT_EQ(outer.Item(2).GetType(), VAR_INT32);
  EXPECT_EQ(outer.Item(2).ToInt(), 65539);
  EXPECT_EQ(outer.Item(3).GetType(), VAR_INT64);
  EXPECT_EQ(outer.Item(3).ToInt64(), 3);
  EXPECT_EQ(outer.Item(4).GetChar(0), '\x10');
  EXPECT_EQ(outer.Item(4).GetChar(1), '\x03') << "bzip2";
  EXPECT_EQ(outer.Item(5).GetType(), VAR_INT32);
  EXPECT_EQ(outer.Item(5).ToInt(), 9);

  CTovVar inner = Inner(outer);
  ASSERT_EQ(inner.Count(), 4);
  const CTovVar& header = inner.Item(1);
  ASSERT_EQ(header.Count(), 11);
  EXPECT_EQ(header.Item(1).ToInt64(), 2);
  EXPECT_EQ(header.Item(2).ToInt(), 65539);
  // An upload leaves the rest of the header null.
  for (int32_t i = 3; i <= 10; ++i)
    EXPECT_TRUE(header.Item(i).IsNull()) << i;
  EXPECT_EQ(S(header.Item(11)), std::string(51, 'X'));

  // Inserted and posted twice: the contents ride on the first entry only.
  EXPECT_EQ(EntryLines(inner), (std::vector<std::string>{"I Clientes 7", "A Clientes 0", "A Clientes 0"}));
  const CTovVar& e = inner.Item(2);
  ASSERT_EQ(e.Count(), 11);
  EXPECT_EQ(e.Item(1).ToInt64(), 1);
  EXPECT_EQ(e.Item(4).GetType(), VAR_INT64);
  EXPECT_EQ(e.Item(4).ToInt64(), recno);
  EXPECT_EQ(S(e.Item(5)), "RECNO");
  EXPECT_EQ(e.Item(6).ToInt64(), 0x2000001) << "the table's stored version";
  EXPECT_EQ(e.Item(8).GetType(), VAR_INT32);
  EXPECT_EQ(e.Item(8).ToInt(), 2);
  EXPECT_EQ(e.Item(9).ToInt64(), 9);
  EXPECT_EQ(e.Item(10).Length(), 14);
  EXPECT_EQ(S(e.Item(11)), "Clientes_" + std::to_string(recno));
  std::string columns;
  for (int32_t i = 1; i <= e.Item(7).Count(); ++i)
    columns += S(e.Item(7).Item(i).Item(1)) + " ";
  EXPECT_EQ(columns, "NOME VALOR CODIGO QTD NASC VISITA OBS ");
  // Text columns keep their blanks to the width; the current contents travel.
  EXPECT_EQ(S(e.Item(7).Item(1).Item(2)), "Zé 3" + std::string(36, ' '));
  EXPECT_EQ(S(e.Item(7).Item(6).Item(2)), "20240229134501");
  EXPECT_TRUE(user.Seen().empty());
}

TEST_F(PacketTest, ScanningTheLog)
{
  rpltest::Answers user;
  Use(client2_);
  for (int i = 0; i < 25; ++i)
    rpltest::AddCliente("x", i);
  const int64_t last = Generator("REPLICATION_LOG");
  ASSERT_EQ(last, 25);

  // At the end of the log: nothing, and start stays.
  int64_t start = last;
  PacketBuildStatus status = PACKET_BUILT;
  EXPECT_EQ(Build(start, 0, 2, 200, &status).Length(), 0);
  EXPECT_EQ(status, PACKET_NOTHING);
  EXPECT_EQ(start, last);

  // Batches are clamped to 10 ... 2000 entries.
  start = 0;
  EXPECT_EQ(Inner(Outer(Build(start, 0, 2, 5))).Count(), 11);
  EXPECT_EQ(start, 10);
  start = 0;
  EXPECT_EQ(Inner(Outer(Build(start, 0, 2, 5000))).Count(), 26);
  EXPECT_EQ(start, 25);

  // Entries of a table without a replication declaration are left out, but
  // passed: a log whose next entries are all such gives the ones after them.
  ASSERT_TRUE(Exec("EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < 30) DO BEGIN "
                   "INSERT INTO REPLICATION_LOG (RECNO,TABELA,FUNCAO,REGISTRO,ESTACAO) VALUES "
                   "(GEN_ID(REPLICATION_LOG,1),'Avulsa','I',1,2); I = I + 1; END END"));
  int64_t afterAvulsa = rpltest::AddCliente("depois", 1);
  start = last;
  CTovVar packet = Build(start, 0, 2, 10, &status);
  EXPECT_EQ(status, PACKET_BUILT);
  CTovVar inner = Inner(Outer(packet));
  ASSERT_EQ(inner.Count(), 2);
  EXPECT_EQ(inner.Item(2).Item(4).ToInt64(), afterAvulsa);
  EXPECT_EQ(start, 56);

  // Entries of other databases are not the upload's; a central database
  // building for a client passes over that client's own entries.
  ASSERT_TRUE(Exec("UPDATE REPLICATION_LOG SET ESTACAO = 7 WHERE RECNO > 50"));
  start = 50;
  EXPECT_EQ(Build(start, 0, 2, 10, &status).Length(), 0);
  EXPECT_EQ(status, PACKET_NOTHING);
  EXPECT_EQ(start, 56) << "windows without entries for the packet are passed over";
  EXPECT_TRUE(user.Seen().empty());
}

TEST_F(PacketTest, CentralDatabaseBuildsAndTakesOnlyForReleasedClients)
{
  rpltest::Answers user;
  RegisterClients(false);
  rpltest::AddCliente("central", 1);
  int64_t start = 0;
  PacketBuildStatus status = PACKET_BUILT;
  EXPECT_EQ(Build(start, 2, 0, 200, &status).Length(), 0);
  EXPECT_EQ(status, PACKET_NOT_RELEASED);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(Build(start, 9, 0, 200, &status).Length(), 0) << "a client without a row is not released";

  Use(client2_);
  rpltest::AddCliente("do cliente", 2);
  std::vector<CTovVar> upload = BuildAll(0, 2);
  ASSERT_EQ(upload.size(), 1u);
  Use(central_);
  std::vector<std::string> before = ClientesLines();
  CTovVar error;
  EXPECT_FALSE(ApplyReplicationPacket(upload[0], false, &error, nullptr));
  EXPECT_EQ(S(error), "Replicação não liberada");
  EXPECT_EQ(ClientesLines(), before);
  EXPECT_EQ(Count("SELECT ULT_REGISTRO FROM RPL_DATABASES WHERE NUMERO = 2"), 0);
  EXPECT_TRUE(user.Seen().empty()) << "said only to the caller";
}

TEST_F(PacketTest, BatchesLargerThanTheServersListLimit)
{
  rpltest::Answers user;
  RegisterClients(true);
  Use(client2_);
  ASSERT_TRUE(Exec("EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < 1700) DO BEGIN "
                   "INSERT INTO Clientes (RECNO,ACAO,ULT_HORA,ULT_USUARIO,ULT_ESTACAO,NOME,VALOR) VALUES "
                   "(GEN_ID(Clientes,1),'i',CURRENT_TIMESTAMP,3,2,'cliente ' || :I, :I * 1.5); I = I + 1; END END"));
  std::vector<CTovVar> upload = BuildAll(0, 2, 2000);
  ASSERT_EQ(upload.size(), 1u);
  EXPECT_EQ(Inner(Outer(upload[0])).Count(), 1701);
  std::vector<std::string> rows = ClientesLines();
  Use(central_);
  CTovVar error;
  ASSERT_TRUE(ApplyReplicationPacket(upload[0], false, &error, nullptr)) << S(error);
  EXPECT_EQ(ClientesLines(), rows);
  EXPECT_TRUE(user.Seen().empty());
}

// An observation of that many bytes, different for every row.
std::string LargeObservation(int row, size_t bytes)
{
  std::string text;
  text.reserve(bytes + 64);
  for (int line = 0; text.size() < bytes; ++line)
    text += "cliente " + std::to_string(row) + ", linha " + std::to_string(line) + " da observação\n";
  text.resize(bytes);
  return text;
}

// The keys the last build left in gPacketTables for a table.
std::vector<int64_t> PacketKeys(const char* table)
{
  std::vector<int64_t> keys;
  int32_t at = gPacketTables.Find(CTovVar(table), 1);
  if (at < gPacketTables.Base())
    return keys;
  const CTovVar& list = gPacketTables.Item(at).Item(4);
  for (int32_t i = list.Base(); i < list.Base() + list.Count(); ++i)
    keys.push_back(list.Item(i).ToInt64());
  return keys;
}

// Rows whose contents pass, together, what one packet may carry: the batch
// is split over packets that the receiver takes one after another, each
// ending where the next begins.
TEST_F(PacketTest, RowsBeyondOnePacketAreSplitOverSeveralPackets)
{
  rpltest::Answers user;
  RegisterClients(true);
  Use(client2_);
  const int kRows = 30;
  for (int i = 0; i < kRows; ++i)
    ASSERT_GT(rpltest::AddCliente(("grande " + std::to_string(i)).c_str(), i, LargeObservation(i, 1 << 20).c_str()),
              0);
  const std::vector<std::string> atClient2 = ClientesLines();

  std::vector<CTovVar> packets;
  std::vector<int64_t> logNumbers;
  int64_t start = 0;
  PacketBuildStatus status = PACKET_ERROR;
  for (int guard = 0; guard < 10; ++guard) {
    CTovVar packet = Build(start, 0, 2, 200, &status);
    if (packet.Length() == 0)
      break;
    EXPECT_EQ(status, PACKET_BUILT);
    CTovVar outer = Outer(packet);
    bool tooLong = true;
    EXPECT_GT(UnpackData(outer.Item(4), false, kMaxPacketBodyBytes, &tooLong).Length(), 0);
    EXPECT_FALSE(tooLong) << "packet " << packets.size() + 1;
    CTovVar inner = Inner(outer);
    ASSERT_GE(inner.Count(), 2);
    // The packet ends on its last entry, and the keys left for the table are
    // this packet's rows only.
    EXPECT_EQ(start, inner.Item(inner.Count()).Item(1).ToInt64());
    EXPECT_EQ(outer.Item(3).ToInt64(), start);
    std::vector<int64_t> keys;
    for (int32_t i = 2; i <= inner.Count(); ++i) {
      logNumbers.push_back(inner.Item(i).Item(1).ToInt64());
      keys.push_back(inner.Item(i).Item(4).ToInt64());
      EXPECT_EQ(inner.Item(i).Item(7).Count(), 7) << "every row whole";
    }
    EXPECT_EQ(PacketKeys("Clientes"), keys);
    packets.push_back(packet);
  }
  EXPECT_EQ(status, PACKET_NOTHING);
  EXPECT_GE(packets.size(), 2u);
  std::vector<int64_t> everyEntry;
  for (int64_t n = 1; n <= kRows; ++n)
    everyEntry.push_back(n);
  EXPECT_EQ(logNumbers, everyEntry) << "each entry once, in log order";

  Use(central_);
  for (const CTovVar& packet : packets) {
    CTovVar error;
    ASSERT_TRUE(ApplyReplicationPacket(packet, false, &error, nullptr)) << S(error);
  }
  EXPECT_TRUE(ClientesLines() == atClient2) << "every row arrived as it was";
  EXPECT_EQ(Count("SELECT ULT_REGISTRO FROM RPL_DATABASES WHERE NUMERO = 2"), kRows);
  EXPECT_TRUE(user.Seen().empty());
}

// A row that no packet can carry: the rows before it still go; at it the
// build stops with a text naming it, and stays before it however often it
// is asked.
TEST_F(PacketTest, ARowNoPacketCanCarryStopsTheBuildAtIt)
{
  rpltest::Answers user;
  Use(client2_);
  const int64_t before = rpltest::AddCliente("antes", 1);
  const int64_t huge = rpltest::AddCliente("enorme", 2, LargeObservation(0, size_t(kMaxPacketBodyBytes)).c_str());
  rpltest::AddCliente("depois", 3);

  int64_t start = 0;
  PacketBuildStatus status = PACKET_ERROR;
  CTovVar failure("");
  CTovVar first = Build(start, 0, 2, 200, &status, &failure);
  EXPECT_EQ(status, PACKET_BUILT);
  CTovVar inner = Inner(Outer(first));
  ASSERT_EQ(inner.Count(), 2);
  EXPECT_EQ(inner.Item(2).Item(4).ToInt64(), before);
  EXPECT_EQ(start, 1);
  EXPECT_EQ(PacketKeys("Clientes"), std::vector<int64_t>{before});

  const std::string expected = "Registro " + std::to_string(huge) +
                               " da tabela Clientes grande demais para um pacote de replicação (mais de 24 MB): "
                               "o envio das alterações para nele. Diminua o registro (retire ou reduza os anexos, "
                               "por exemplo) e replique de novo.";
  for (int attempt = 1; attempt <= 2; ++attempt) {
    status = PACKET_BUILT;
    failure = CTovVar("");
    EXPECT_EQ(Build(start, 0, 2, 200, &status, &failure).Length(), 0) << attempt;
    EXPECT_EQ(status, PACKET_ROW_TOO_LARGE) << attempt;
    EXPECT_EQ(S(failure), expected) << attempt;
    EXPECT_EQ(start, 1) << "nothing is passed over";
  }
  EXPECT_TRUE(user.Seen().empty()) << "said only to the caller";
}

TEST_F(PacketTest, RowsChangedSeveralTimesWithinOnePacket)
{
  rpltest::Answers user;
  RegisterClients(true);
  Use(client2_);
  // Made and removed again: the receiver makes a bare row and removes it.
  int64_t gone = rpltest::AddCliente("efêmero", 1);
  {
    CTovTable t;
    ASSERT_TRUE(t.Open("Clientes", false, false, nullptr, -2));
    ASSERT_TRUE(t.Delete(false, gone));
    ASSERT_TRUE(t.Commit(true, true));
  }
  // A registry row deleted and made again under the same number: its
  // contents ride on the entry after the deletion.
  ASSERT_EQ(RegisterReplicationClient(50, CTovVar("u-old"), CTovVar("antiga")).ToInt(), 50);
  {
    CTovTable t;
    ASSERT_TRUE(t.Open("RPL_DATABASES", false, false, nullptr, -2));
    ASSERT_TRUE(t.Query("SELECT * FROM RPL_DATABASES WHERE NUMERO = 50"));
    ASSERT_TRUE(t.Delete());
    ASSERT_TRUE(t.Commit(true, true));
  }
  ASSERT_EQ(RegisterReplicationClient(50, CTovVar("u-new"), CTovVar("nova")).ToInt(), 50);
  ASSERT_TRUE(Exec("UPDATE RPL_DATABASES SET ULT_REGISTRO = 999"));
  // A registry row made and removed: it arrives bare (no RECNO) and must go.
  ASSERT_EQ(RegisterReplicationClient(60, CTovVar("u-60"), CTovVar("breve")).ToInt(), 60);
  {
    CTovTable t;
    ASSERT_TRUE(t.Open("RPL_DATABASES", false, false, nullptr, -2));
    ASSERT_TRUE(t.Query("SELECT * FROM RPL_DATABASES WHERE NUMERO = 60"));
    ASSERT_TRUE(t.Delete());
    ASSERT_TRUE(t.Commit(true, true));
  }
  std::vector<CTovVar> upload = BuildAll(0, 2);
  ASSERT_EQ(upload.size(), 1u);
  CTovVar inner = Inner(Outer(upload[0]));
  // The deletion of number 50, made again since, goes passed over.
  EXPECT_EQ(EntryLines(inner), (std::vector<std::string>{"I Clientes 0", "E Clientes 0", "I RPL_DATABASES 0",
                                                          "X RPL_DATABASES 0", "I RPL_DATABASES 6",
                                                          "I RPL_DATABASES 0", "E RPL_DATABASES 0"}));
  // The registry's key is NUMERO: its RECNO travels as contents.
  EXPECT_EQ(S(inner.Item(6).Item(7).Item(1).Item(1)), "RECNO");

  // Applied where registry rows of other databases may be written: another
  // client (the central database takes only the sender's own row).
  Use(client3_);
  CTovVar error;
  ASSERT_TRUE(ApplyReplicationPacket(upload[0], false, &error, nullptr)) << S(error);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM Clientes"), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM RPL_DATABASES WHERE NUMERO = 60"), 0);
  std::vector<CTovVar> row = rpltest::Rows("SELECT TRIM(NOME), TRIM(CLIENT_UUID), ULT_REGISTRO FROM RPL_DATABASES "
                                           "WHERE NUMERO = 50");
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(S(row[0].Item(1)), "nova");
  EXPECT_EQ(S(row[0].Item(2)), "u-new");
  EXPECT_EQ(row[0].Item(3).ToInt64(), 0) << "never taken from a packet";
  EXPECT_TRUE(user.Seen().empty());
}

TEST_F(PacketTest, PacketsAppliedBeforeAreRecognised)
{
  rpltest::Answers user;
  RegisterClients(true);
  Use(client2_);
  rpltest::AddCliente("um", 1);
  std::vector<CTovVar> first = BuildAll(0, 2);
  rpltest::AddCliente("dois", 2);
  int64_t start = 1;
  CTovVar second = Build(start, 0, 2);
  ASSERT_EQ(first.size(), 1u);
  ASSERT_GT(second.Length(), 0);

  Use(central_);
  ASSERT_TRUE(ApplyReplicationPacket(first[0], false, nullptr, nullptr));
  ASSERT_TRUE(ApplyReplicationPacket(second, false, nullptr, nullptr));
  std::vector<std::string> rows = ClientesLines();
  ASSERT_EQ(rows.size(), 2u);
  const int64_t log = Generator("REPLICATION_LOG");
  EXPECT_EQ(Count("SELECT ULT_REGISTRO FROM RPL_DATABASES WHERE NUMERO = 2"), 2);

  // Below the stored position: nothing is touched. At it: every entry is
  // skipped and the registry row is written unchanged.
  ASSERT_TRUE(Exec("UPDATE Clientes SET NOME = 'local'"));
  EXPECT_TRUE(ApplyReplicationPacket(first[0], false, nullptr, nullptr));
  EXPECT_TRUE(ApplyReplicationPacket(second, false, nullptr, nullptr));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM Clientes WHERE NOME = 'local'"), 2);
  EXPECT_EQ(Count("SELECT ULT_REGISTRO FROM RPL_DATABASES WHERE NUMERO = 2"), 2);
  EXPECT_EQ(Generator("REPLICATION_LOG"), log) << "the registry's own update is not logged";
  EXPECT_TRUE(user.Seen().empty());
}

TEST_F(PacketTest, ApplierRefusesWhatItCannotTrust)
{
  RegisterClients(true);
  Use(client2_);
  rpltest::AddCliente("um", 1);
  rpltest::AddCliente("dois", 2);
  rpltest::AddCliente("três", 3);
  std::vector<CTovVar> upload = BuildAll(0, 2);
  ASSERT_EQ(upload.size(), 1u);
  const CTovVar good = upload[0];
  const CTovVar outer = Outer(good);
  const CTovVar inner = Inner(outer);

  struct Case {
    const char* what;
    CTovVar packet;
    const char* error;
    bool unreadable;
  };
  auto withOuter = [&](int32_t k, CTovVar v) {
    CTovVar o = outer;
    o.Item(k) = v;
    return SerializeToText(o);
  };
  auto withEntry = [&](int32_t entry, int32_t k, CTovVar v) {
    CTovVar in = inner;
    in.Item(entry).Item(k) = v;
    return Repack(outer, in);
  };
  // The rows a change of the key moved its row from, after the identity.
  auto withValue = [&](int32_t pair, CTovVar v) {
    CTovVar in = inner;
    in.Item(2).Item(7).Item(pair).Item(2) = v;
    return Repack(outer, in);
  };
  auto withColumn = [&](int32_t pair, const char* name) {
    CTovVar in = inner;
    in.Item(2).Item(7).Item(pair).Item(1) = CTovVar(name);
    return Repack(outer, in);
  };
  // The inner list's packed form, its header announcing another unpacked length.
  auto announcing = [&](int32_t length) {
    CTovVar body = outer.Item(4);
    char* header = body.TextBuffer();
    for (int k = 0; k < 4; ++k)
      header[10 + k] = char(uint8_t(uint32_t(length) >> (8 * k)));
    return body;
  };
  CTovVar shortOuter(ListDim{4, 1});
  CTovVar emptyInner(ListDim{1, 1});
  const std::string version = "Versão dos dados de replicação não confere com a versão do executável";
  const std::vector<Case> cases = {
      {"empty", CTovVar(""), "Pacote inválido", true},
      {"not a list", SerializeToText(CTovVar("lixo")), "Erro nos dados da replicação", true},
      {"short outer list", SerializeToText(shortOuter), version.c_str(), false},
      {"other format", withOuter(2, CTovVar(65538)), version.c_str(), false},
      {"other product", withOuter(5, CTovVar(8)), "Dados de replicação são de outro sistema", false},
      {"sender out of range", withOuter(1, CTovVar(int64_t(5000))), "Erro nos dados da replicação", false},
      {"damaged body", withOuter(4, CTovVar("\x10\x03 not packed at all")), "Erro nos dados compactados", true},
      {"no entries", Repack(outer, emptyInner), "Erro nos dados compactados", true},
      {"other table version", withEntry(2, 6, CTovVar(int64_t(0x2000002))), version.c_str(), false},
      {"undeclared table", withEntry(2, 2, CTovVar("Estacoes")), "Tabela não encontrada Estacoes", false},
      // Tables are looked at before the first write: the good entries before
      // an unknown table are not written either.
      {"undeclared table after good entries", withEntry(4, 2, CTovVar("Estacoes")), "Tabela não encontrada Estacoes",
       false},
      {"unknown table after good entries", withEntry(3, 2, CTovVar("Fornecedores")),
       "Tabela não encontrada Fornecedores", false},
      {"body announcing more than a packet may carry", withOuter(4, announcing(kMaxPacketBodyBytes + 1)),
       "Pacote de replicação grande demais", false},
      {"unknown table", withEntry(2, 2, CTovVar("X; DROP TABLE Clientes")),
       "Tabela não encontrada X; DROP TABLE Clientes", false},
      {"key other than the declared", withEntry(2, 5, CTovVar("QTD")), "Erro nos dados da replicação", false},
      {"entry not a list", withEntry(2, 7, CTovVar("x")), "Erro nos dados da replicação", false},
      {"time not 14 digits", withEntry(2, 10, CTovVar("2024")), "Erro nos dados da replicação", false},
      {"text into a number column", withValue(2, CTovVar("dez")), "Erro nos dados da replicação", false},
      {"number into a date column", withValue(5, CTovVar(3)), "Erro nos dados da replicação", false},
      {"short timestamp text", withValue(6, CTovVar("2024")), "Erro nos dados da replicação", false},
      // Column names are bare names of the table: the lookup would read
      // "T.C" as C and pass the guards on the key and the audit columns.
      {"column with a relation", withColumn(1, "CLIENTES.RECNO"), "Erro nos dados da replicação", false},
      {"column with an empty relation", withColumn(1, ".RECNO"), "Erro nos dados da replicação", false},
      {"audit column with a relation", withColumn(1, "X.ULT_ESTACAO"), "Erro nos dados da replicação", false},
      {"column name not an identifier", withColumn(1, "NOME = 1"), "Erro nos dados da replicação", false},
      // Times of 14 digits that no calendar holds are damaged data, refused
      // before the database is asked.
      {"entry time in month 13", withEntry(2, 10, CTovVar("20241301101010")), "Erro nos dados da replicação", false},
      {"entry time at hour 24", withEntry(2, 10, CTovVar("20240101240000")), "Erro nos dados da replicação", false},
      {"entry time on 30 February", withEntry(3, 10, CTovVar("20230230101010")), "Erro nos dados da replicação",
       false},
      {"timestamp value in month 13", withValue(6, CTovVar("20241399999999")), "Erro nos dados da replicação",
       false},
      {"timestamp value at minute 60", withValue(6, CTovVar("20240229136001")), "Erro nos dados da replicação",
       false},
      {"date value on 31 February", withValue(5, CTovVar(PackedDate{int8_t(31), int8_t(2), int16_t(2024)})),
       "Erro nos dados da replicação", false},
  };
  Use(central_);
  rpltest::Answers user;
  for (const Case& c : cases) {
    CTovVar error;
    bool unreadable = !c.unreadable;
    EXPECT_FALSE(ApplyReplicationPacket(c.packet, false, &error, &unreadable)) << c.what;
    EXPECT_EQ(S(error), c.error) << c.what;
    EXPECT_EQ(unreadable, c.unreadable) << c.what;
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Clientes"), 0) << c.what;
    EXPECT_EQ(Count("SELECT COUNT(*) FROM RPL_DATABASES WHERE ULT_REGISTRO > 0"), 0) << c.what;
  }
  EXPECT_EQ(Count("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'CLIENTES'"), 1);
  // The damaged body and the one announcing too much also show the
  // unpacker's own box.
  std::vector<std::string> seen = user.Seen();
  ASSERT_EQ(seen.size(), 2u);

  // Without a place for the text it is shown, the table version in its own words.
  user.Forget();
  EXPECT_FALSE(ApplyReplicationPacket(withEntry(2, 6, CTovVar(int64_t(1))), false, nullptr, nullptr));
  EXPECT_EQ(user.Seen(), (std::vector<std::string>{"Versão dos dados de replicação não confere com a versão da "
                                                   "tabela local"}));
  user.Forget();
  EXPECT_FALSE(ApplyReplicationPacket(withEntry(2, 6, CTovVar(int64_t(1))), true, nullptr, nullptr));
  EXPECT_TRUE(user.Seen().empty()) << "quiet shows nothing";

  // A failure after some entries keeps them and leaves the sender's position
  // on the last of them: none is applied twice.
  CTovVar in = inner;
  in.Item(4).Item(7).Item(2).Item(2) = CTovVar("dez");
  CTovVar error;
  EXPECT_FALSE(ApplyReplicationPacket(Repack(outer, in), false, &error, nullptr));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM Clientes"), 2);
  EXPECT_EQ(Count("SELECT ULT_REGISTRO FROM RPL_DATABASES WHERE NUMERO = 2"), 2);
  // Deleted here meanwhile, the last row applied stays deleted when the
  // whole packet comes again.
  ASSERT_TRUE(Exec("DELETE FROM Clientes WHERE NOME = 'dois'"));
  CTovVar error2;
  EXPECT_TRUE(ApplyReplicationPacket(good, false, &error2, nullptr)) << S(error2);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM Clientes"), 2);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM Clientes WHERE NOME = 'dois'"), 0);
  EXPECT_EQ(Count("SELECT ULT_REGISTRO FROM RPL_DATABASES WHERE NUMERO = 2"), 3);
}

TEST_F(PacketTest, QuietApplyStampsTheClientsOwnNumber)
{
  rpltest::Answers user;
  RegisterClients(true);
  rpltest::AddCliente("da central", 1);
  std::vector<CTovVar> forTwo = BuildAll(2, 0);
  ASSERT_EQ(forTwo.size(), 1u);
  Use(client2_);
  ASSERT_TRUE(ApplyReplicationPacket(forTwo[0], true, nullptr, nullptr));
  EXPECT_EQ(Count("SELECT ULT_ESTACAO FROM Clientes"), 2);
  EXPECT_TRUE(user.Seen().empty());
}

// Entries of the registry written by hand, as a client could send them.
CTovVar RegistryEntry(int64_t logNumber, const char* function, int32_t numero,
                      std::vector<std::pair<const char*, CTovVar>> pairs)
{
  CTovVar e(ListDim{11, 1});
  e.Item(1) = CTovVar(logNumber);
  e.Item(2) = CTovVar("RPL_DATABASES");
  e.Item(3) = CTovVar(function);
  e.Item(4) = CTovVar(int64_t(numero));
  e.Item(5) = CTovVar("NUMERO");
  e.Item(6) = CTovVar(Generator("RPL_DATABASES_VERSION"));
  CTovVar contents(ListDim{0, 1});
  for (auto& p : pairs) {
    CTovVar pair(ListDim{2, 1});
    pair.Item(1) = CTovVar(p.first);
    pair.Item(2) = p.second;
    contents.Append(pair);
  }
  e.Item(7) = contents;
  e.Item(8) = CTovVar(2);
  e.Item(9) = CTovVar(int64_t(1));
  e.Item(10) = CTovVar("20240105101500");
  e.Item(11) = Format("RPL_DATABASES_%d", numero);
  return e;
}

TEST_F(PacketTest, CentralRegistryTakesOnlyTheSendersOwnRowFromAClient)
{
  rpltest::Answers user;
  RegisterClients(true);
  ASSERT_TRUE(Exec("UPDATE RPL_DATABASES SET LIBERADO = 'N' WHERE NUMERO = 3"));
  Use(client2_);
  rpltest::AddCliente("um", 1);
  std::vector<CTovVar> upload = BuildAll(0, 2);
  ASSERT_EQ(upload.size(), 1u);
  const CTovVar outer = Outer(upload[0]);
  const CTovVar header = Inner(outer).Item(1);
  auto packet = [&](std::vector<CTovVar> entries) {
    CTovVar in(ListDim{0, 1});
    in.Append(header);
    for (CTovVar& e : entries)
      in.Append(e);
    CTovVar o = outer;
    o.Item(3) = in.Item(in.Count()).Item(1);
    return Repack(o, in);
  };
  Use(central_);
  auto registry = [] {
    std::vector<std::string> out;
    for (const CTovVar& r : rpltest::Rows("SELECT NUMERO, TRIM(NOME), TRIM(CLIENT_UUID), LIBERADO FROM "
                                          "RPL_DATABASES ORDER BY NUMERO"))
      out.push_back(std::to_string(r.Item(1).ToInt()) + " " + S(r.Item(2)) + " " + S(r.Item(3)) + " " +
                    S(r.Item(4)));
    return out;
  };
  const std::vector<std::string> before = registry();
  ASSERT_EQ(before, (std::vector<std::string>{"1 SERVIDOR uuid-central S", "2 Loja 2 uuid-2 S", "3 Loja 3 uuid-3 N"}));

  // Its own row: the name goes through; number, release and owner stay the
  // central database's. Other rows, new rows and deletions are passed over.
  CTovVar error;
  ASSERT_TRUE(ApplyReplicationPacket(
      packet({RegistryEntry(1, "A", 2,
                            {{"NOME", CTovVar("Loja Dois")}, {"LIBERADO", CTovVar("N")},
                             {"client_uuid", CTovVar("outro")}, {"RECNO", CTovVar(int64_t(999))}}),
              RegistryEntry(2, "A", 3, {{"LIBERADO", CTovVar("S")}, {"CLIENT_UUID", CTovVar("uuid-2")}}),
              RegistryEntry(3, "I", 77, {{"NOME", CTovVar("intrusa")}, {"LIBERADO", CTovVar("S")}}),
              RegistryEntry(4, "E", 1, {}), RegistryEntry(5, "E", 2, {})}),
      false, &error, nullptr))
      << S(error);
  EXPECT_EQ(registry(), (std::vector<std::string>{"1 SERVIDOR uuid-central S", "2 Loja Dois uuid-2 S",
                                                  "3 Loja 3 uuid-3 N"}));
  EXPECT_EQ(Count("SELECT ULT_REGISTRO FROM RPL_DATABASES WHERE NUMERO = 2"), 5);

  // A position is never taken from a packet, however the column is spelt:
  // a name with a relation part is damaged data.
  for (const char* name : {".ULT_REGISTRO", "RPL_DATABASES.ULT_REGISTRO", "ult_registro"}) {
    CTovVar e;
    bool written = ApplyReplicationPacket(packet({RegistryEntry(6, "A", 2, {{name, CTovVar(int64_t(1000000))}})}),
                                          false, &e, nullptr);
    EXPECT_EQ(Count("SELECT ULT_REGISTRO FROM RPL_DATABASES WHERE NUMERO = 2"), written ? 6 : 5) << name;
    EXPECT_EQ(Count("SELECT MAX(ULT_REGISTRO) FROM RPL_DATABASES"), written ? 6 : 5) << name;
    if (name[0] != 'u') {
      EXPECT_EQ(S(e), "Erro nos dados da replicação") << name;
    }
    Exec("UPDATE RPL_DATABASES SET ULT_REGISTRO = 5 WHERE NUMERO = 2");
  }
  EXPECT_TRUE(user.Seen().empty()) << user.Seen().front();
}

// Packets at and beyond what a packet may carry, applied in a child with a
// database of its own, whose peak memory is the applier's: a body at the
// bound (one large row, or the element-heavy list that costs the reader
// most) stays under 512 MB; a bzip2 body of 600 MB of zeros is refused before
// it is unpacked.
// The replication client refuses frames longer than kMaxPacketBytes: the
// longest body, made of bytes that do not compress, still fits.
TEST(PacketSize, TheLongestPacketFitsTheFrameBound)
{
  std::string bytes(size_t(kMaxPacketBodyBytes), '\0');
  std::mt19937 random(44);
  for (size_t i = 0; i < bytes.size(); i += 4) {
    const uint32_t r = random();
    std::memcpy(&bytes[i], &r, 4);
  }
  CTovVar outer(ListDim{5, 1});
  outer.Item(1) = CTovVar(int64_t(1023));
  outer.Item(2) = CTovVar(int(kPacketFormatVersion));
  outer.Item(3) = CTovVar(int64_t(INT64_MAX));
  outer.Item(4) = PackData(BytesToText(bytes.data(), int32_t(bytes.size())), PACK_BZIP2);
  outer.Item(5) = CTovVar(int(gProductCode));
  bytes.clear();
  const CTovVar packet = SerializeToText(outer);
  EXPECT_GT(packet.Length(), kMaxPacketBodyBytes) << "the bytes did not compress";
  EXPECT_LE(packet.Length(), kMaxPacketBytes);
}

TEST(PacketMemory, LargestAcceptedPacketsStayUnder512MB)
{
  enum Shape { kLargeRow, kManyElements, kBeyondTheBound };
  for (Shape shape : {kLargeRow, kManyElements, kBeyondTheBound}) {
    SCOPED_TRACE(shape);
    childbound::ExpectInChild([shape] {
      rpltest::Site site = rpltest::MakeSite("memoria", 3);
      rpltest::Answers user;
      const int64_t version = Generator("Clientes_Version");
      std::string body;  // the packed inner list
      if (shape == kLargeRow || shape == kManyElements) {
        std::string plain;
        if (shape == kLargeRow) {
          CTovVar inner(ListDim{0, 1});
          CTovVar header(ListDim{11, 1});
          header.Item(1) = CTovVar(int64_t(1));
          header.Item(2) = CTovVar(int(kPacketFormatVersion));
          header.Item(11) = CTovVar("XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX");
          inner.Append(header);
          CTovVar entry(ListDim{11, 1});
          entry.Item(1) = CTovVar(int64_t(1));
          entry.Item(2) = CTovVar("Clientes");
          entry.Item(3) = CTovVar("I");
          entry.Item(4) = CTovVar(int64_t(7));
          entry.Item(5) = CTovVar("RECNO");
          entry.Item(6) = CTovVar(int64_t(version));
          CTovVar pair(ListDim{2, 1});
          pair.Item(1) = CTovVar("OBS");
          pair.Item(2) = CTovVar(std::string(16, 'o').c_str());
          entry.Item(7) = CTovVar(ListDim{0, 1});
          entry.Item(7).Append(pair);
          entry.Item(8) = CTovVar(1);
          entry.Item(9) = CTovVar(int64_t(0));
          entry.Item(10) = CTovVar("20240101101010");
          entry.Item(11) = CTovVar("Clientes_7");
          inner.Append(entry);
          // The row's text grows until the list is exactly as long as a packet may carry.
          const int32_t rest = SerializeToText(inner).Length() - 16;
          std::string obs(size_t(kMaxPacketBodyBytes - rest), 'o');
          inner.Item(2).Item(7).Item(1).Item(2) = CTovVar(obs.c_str());
          obs.clear();
          obs.shrink_to_fit();
          CTovVar text = SerializeToText(inner);
          plain.assign(text.GetText(), size_t(text.Length()));
        } else {
          // Lists of 4000 nulls, four bytes each.
          const int32_t per = 4000;
          std::string list(12 + size_t(per) * 4, '\0');
          list[0] = VAR_LIST;
          std::memcpy(&list[4], &per, 4);
          list[8] = 1;
          for (int32_t i = 0; i < per; ++i)
            list[12 + size_t(i) * 4] = VAR_NULL;
          const int32_t lists = int32_t((kMaxPacketBodyBytes - 12) / int32_t(list.size()));
          plain.assign(12, '\0');
          plain[0] = VAR_LIST;
          std::memcpy(&plain[4], &lists, 4);
          plain[8] = 1;
          for (int32_t i = 0; i < lists; ++i)
            plain += list;
        }
        CTovVar packed = PackData(BytesToText(plain.data(), int32_t(plain.size())), PACK_BZIP2);
        body.assign(packed.GetText(), size_t(packed.Length()));
      } else {
        // 600 MB of zeros through bzip2 in pieces, and the header by hand.
        const uint32_t length = 600u << 20;
        std::string zeros(1 << 20, '\0');
        std::string stream(1 << 20, '\0');
        bz_stream z{};
        BZ2_bzCompressInit(&z, 5, 0, 30);
        uint32_t crc = 0;
        size_t made = 0;
        for (uint32_t fed = 0;; ) {
          int action = BZ_RUN;
          if (z.avail_in == 0 && fed < length) {
            z.next_in = &zeros[0];
            z.avail_in = unsigned(zeros.size());
            crc = Crc32(zeros.data(), zeros.size(), crc);
            fed += uint32_t(zeros.size());
          }
          if (fed == length)
            action = BZ_FINISH;
          z.next_out = &stream[made];
          z.avail_out = unsigned(stream.size() - made);
          int rc = BZ2_bzCompress(&z, action);
          made = stream.size() - z.avail_out;
          if (rc == BZ_STREAM_END)
            break;
          if (made == stream.size())
            stream.resize(stream.size() * 2);
        }
        BZ2_bzCompressEnd(&z);
        stream.resize(made);
        body.assign(16, '\0');
        auto put = [&](size_t at, uint32_t v) {
          for (int k = 0; k < 4; ++k)
            body[at + size_t(k)] = char(uint8_t(v >> (8 * k)));
        };
        body[0] = 16;
        body[1] = PACK_BZIP2;
        put(2, uint32_t(16 + stream.size()));
        put(6, crc);
        put(10, length);
        body += stream;
      }
      CTovVar outer(ListDim{5, 1});
      outer.Item(1) = CTovVar(int64_t(1));
      outer.Item(2) = CTovVar(int(kPacketFormatVersion));
      outer.Item(3) = CTovVar(int64_t(1));
      outer.Item(4) = BytesToText(body.data(), int32_t(body.size()));
      outer.Item(5) = CTovVar(int(gProductCode));
      body.clear();
      body.shrink_to_fit();
      CTovVar packet = SerializeToText(outer);
      outer = CTovVar();

      const childbound::PeakGrowth growth;
      CTovVar error;
      bool applied = ApplyReplicationPacket(packet, false, &error, nullptr);
      const long peakMiB = childbound::PeakMiB();
      const long grownMiB = growth.MiB();
      std::fprintf(stderr, "shape %d: applied %d (%s), peak %ld MiB, grew by %ld MiB\n", int(shape),
                   int(applied), S(error).c_str(), peakMiB, grownMiB);
      bool expected = shape == kLargeRow       ? applied && Count("SELECT COUNT(*) FROM Clientes") == 1
                      : shape == kManyElements ? !applied
                                               : !applied && S(error) == "Pacote de replicação grande demais";
      rpltest::CloseSite(site);
      return expected && peakMiB < 512 && (shape != kBeyondTheBound || grownMiB < 64);
    });
  }
}

}  // namespace

namespace branchmoves {

std::string DeleteCliente(int64_t recno, int64_t user)
{
  return "EXECUTE BLOCK AS BEGIN UPDATE Clientes SET ACAO = 'e', " + Stamp(user) + " WHERE RECNO = " +
         std::to_string(recno) + "; DELETE FROM Clientes WHERE RECNO = " + std::to_string(recno) + "; END";
}

// Every database's rows of the table, the same everywhere, as "key|name".
std::vector<std::string> KeysAndNames(const std::vector<std::string>& lines)
{
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    const size_t first = line.find('|');
    const size_t second = line.find('|', first + 1);
    std::string name = line.substr(first + 1, second - first - 1);
    name.erase(name.find_last_not_of(' ') + 1);
    out.push_back(line.substr(0, first) + "|" + name);
  }
  return out;
}

}  // namespace branchmoves

// A branch's rows entered after its backup and deleted before they were
// sent, held again by a copy of it (the branch restored from the backup, or
// another branch made from it, ReuseDatabase). The restored branch's first
// run brings it the deletion back, so its later change of the row finds no
// row; a change from the other copy is a change of a row the central
// database never had: it is inserted and reaches every database, the
// restored branch too, whichever of the two changes is made first.
TEST_F(PacketTest, AChangeFromACopyOfTheBranchOfARowTheRestoredBranchLostReachesEveryDatabase)
{
  using branchmoves::KeysAndNames;
  for (bool copyFirst : {false, true}) {
    SCOPED_TRACE(copyFirst ? "the copy's change first" : "the restored branch's change first");
    TearDown();
    SetUp();
    rpltest::Answers user;
    RegisterClients(true);
    Rounds(1);
    Use(client2_);
    const int64_t row = rpltest::AddCliente("da loja 2", 1);
    const int64_t code = 4100;
    Write(client2_, InsertProduto(code, "da loja 2", 22));
    const std::string backup = rpltest::Folder() + "/client2-holding-its-rows.fdb";
    CopySite(client2_, client2_.path, backup);
    CopySite(client3_, backup, client3_.path);
    SetAdminPasswordPrompt([](const char*, CTovVar& password) {
      password = MasterWord();
      return true;
    });
    ASSERT_TRUE(ReuseDatabase(CTovVar(3)));
    SetAdminPasswordPrompt(nullptr);
    user.Forget();
    Write(client2_, "EXECUTE BLOCK AS BEGIN UPDATE Clientes SET ACAO = 'e', " + Stamp(22) + " WHERE RECNO = " +
                        std::to_string(row) + "; DELETE FROM Clientes WHERE RECNO = " + std::to_string(row) + "; END");
    Write(client2_, DeleteProduto(code, 22));
    Run(2);
    CopySite(client2_, backup, client2_.path);
    Run(2);
    Use(client2_);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Clientes WHERE RECNO = " + std::to_string(row)), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Produtos WHERE CODIGO = " + std::to_string(code)), 0);
    auto change = [&](rpltest::Site& site, int32_t number, const std::string& name) {
      Write(site, Rename(row, number * 11, name));
      Write(site, ChangeProduto(code, name, number * 11));
      Run(number);
    };
    if (copyFirst)
      change(client3_, 3, "mudado na loja 3");
    change(client2_, 2, "mudado na loja 2");
    if (!copyFirst)
      change(client3_, 3, "mudado na loja 3");
    Rounds(2);
    const std::string last = "mudado na loja 3";
    EXPECT_EQ(KeysAndNames(SameEverywhere(rpltest::ClientesLines)),
              (std::vector<std::string>{std::to_string(row) + "|" + last}));
    EXPECT_EQ(KeysAndNames(SameEverywhere(rpltest::ProdutosLines)),
              (std::vector<std::string>{std::to_string(code) + "|" + last}));
    EXPECT_TRUE(user.Seen().empty()) << user.Seen().front();
  }
}

// The restored branch's changes of its rows deleted at the central database
// (their inserts having carried nothing) in separate uploads, downloads in
// small packets, and one more change held open by a workstation while the
// deletion comes back (the download refused until it ends, committed or
// rolled back): every database ends without the rows, the deletion logged
// again only once, and the code entered again afterwards is a new row
// everywhere.
TEST_F(PacketTest, ARestoredBranchsChangesOfItsRowsDeletedBeforeSendingEndDeletedAcrossPacketsAndOpenWrites)
{
  using branchmoves::KeysAndNames;
  rpltest::Answers user;
  RegisterClients(true);
  Rounds(1);
  downloadBatch_ = 10;
  int64_t code = 4100;
  for (bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "committed" : "rolled back");
    Use(client2_);
    const int64_t row = rpltest::AddCliente("da loja 2", 1);
    Write(client2_, InsertProduto(code, "da loja 2", 22));
    const std::string backup = rpltest::Folder() + "/client2-holding-its-rows.fdb";
    CopySite(client2_, client2_.path, backup);
    Write(client2_, "EXECUTE BLOCK AS BEGIN UPDATE Clientes SET ACAO = 'e', " + Stamp(22) + " WHERE RECNO = " +
                        std::to_string(row) + "; DELETE FROM Clientes WHERE RECNO = " + std::to_string(row) + "; END");
    Write(client2_, DeleteProduto(code, 22));
    Run(2);
    CopySite(client2_, backup, client2_.path);
    Use(central_);
    const int64_t deletionsBefore = Count("SELECT COUNT(*) FROM REPLICATION_LOG WHERE FUNCAO = 'E'");
    for (const char* name : {"um", "dois"}) {
      Write(client2_, Rename(row, 22, name));
      Write(client2_, ChangeProduto(code, name, 22));
      Upload(client2_, 2);
    }
    {
      OpenWriter held(client2_.path,
                      "EXECUTE BLOCK AS BEGIN " + Rename(row, 23, "aberta") + "; " + ChangeProduto(code, "aberta", 23) +
                          "; END",
                      false);
      Use(client2_);
      int64_t start = Count("SELECT ULT_REGISTRO FROM RPL_DATABASES WHERE NUMERO = 1");
      Use(central_);
      CTovVar packet = Build(start, 2, 0, downloadBatch_);
      ASSERT_GT(packet.Length(), 0u);
      Use(client2_);
      CTovVar error;
      EXPECT_FALSE(ApplyReplicationPacket(packet, false, &error, nullptr)) << "the download took the rows held";
      if (commit)
        held.Commit();
      else
        held.Rollback();
    }
    Upload(client2_, 2);
    Rounds(2);
    EXPECT_TRUE(SameEverywhere(rpltest::ClientesLines).empty());
    EXPECT_TRUE(SameEverywhere(rpltest::ProdutosLines).empty());
    Use(central_);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM REPLICATION_LOG WHERE FUNCAO = 'E'"), deletionsBefore + 2);
    Write(client2_, InsertProduto(code, "de novo", 22));
    Rounds(2);
    EXPECT_EQ(KeysAndNames(SameEverywhere(rpltest::ProdutosLines)),
              (std::vector<std::string>{std::to_string(code) + "|de novo"}));
    Write(central_, DeleteProduto(code, 5));
    Rounds(1);
    code += 100;
  }
  user.Forget();
}



// A copy of the central database taken over a gap in its log holds a write
// of a row; the central database writes the row again after the copy, by the
// same user within the same second (the row's stamps stay those of the write
// the copy holds). The copy's first download brings the write it holds
// first, carrying the row as the later write left it, and the later write
// after it carrying nothing: the copy must end with the later contents, as
// every other database does.
TEST_F(PacketTest, ACopyTakesALaterCentralWriteStampedAsTheWriteItHolds)
{
  using namespace branchmoves;
  rpltest::Answers user;
  RegisterClients(true);
  Use(central_);
  const int64_t recno = rpltest::AddCliente("central", 1);
  Write(central_, "EXECUTE BLOCK AS DECLARE x BIGINT; BEGIN x = GEN_ID(REPLICATION_LOG, 1); END");
  // Held by the copy: an insert under a code, a change under RECNO.
  Write(central_, InsertProduto(20, "central", 5));
  Write(central_, Rename(recno, 5, "mudado antes"));
  const std::string copy = rpltest::Folder() + "/central-copy-same-second.fdb";
  CopySite(central_, central_.path, copy);
  CopySite(client3_, copy, client3_.path);
  SetAdminPasswordPrompt([](const char*, CTovVar& password) {
    password = MasterWord();
    return true;
  });
  ASSERT_TRUE(ReuseDatabase(CTovVar(3)));
  SetAdminPasswordPrompt(nullptr);
  user.Forget();
  // Written again with the stamps left as they were: the same database,
  // user and second.
  Write(central_, "UPDATE Produtos SET ACAO = 'a', NOME = 'mudado depois' WHERE CODIGO = 20");
  Write(central_, "UPDATE Clientes SET ACAO = 'a', NOME = 'mudado depois' WHERE RECNO = " + std::to_string(recno));
  Rounds(2);
  EXPECT_EQ(KeysAndNames(SameEverywhere(rpltest::ProdutosLines)), (std::vector<std::string>{"20|mudado depois"}));
  EXPECT_EQ(KeysAndNames(SameEverywhere(rpltest::ClientesLines)),
            (std::vector<std::string>{std::to_string(recno) + "|mudado depois"}));
  EXPECT_TRUE(user.Seen().empty()) << user.Seen().front();
}



// The central database's log past a branch's position holds the branch's own
// entries around a number whose transaction is still open there: the
// download moves the branch's position past its own entries up to that
// number and no further, and the row the transaction writes reaches the
// branch once it commits.
TEST_F(PacketTest, ADownloadPassingOverTheClientsOwnEntriesStopsBeforeANumberStillOpen)
{
  using namespace branchmoves;
  rpltest::Answers user;
  RegisterClients(true);
  Write(client2_, InsertProduto(400, "antes", 22));
  Upload(client2_, 2);
  Use(central_);
  const int64_t before = Generator("REPLICATION_LOG");
  auto held = std::make_unique<OpenWriter>(central_.path, InsertProduto(500, "aberta", 5));
  Write(client2_, InsertProduto(501, "depois", 22));
  Upload(client2_, 2);
  Download(client2_, 2);
  Use(client2_);
  EXPECT_EQ(Count("SELECT ULT_REGISTRO FROM RPL_DATABASES WHERE NUMERO = 1"), before);
  held->Commit();
  held.reset();
  Download(client2_, 2);
  Use(central_);
  const int64_t end = Generator("REPLICATION_LOG");
  Use(client2_);
  EXPECT_EQ(Count("SELECT ULT_REGISTRO FROM RPL_DATABASES WHERE NUMERO = 1"), end);
  EXPECT_EQ(KeysAndNames(rpltest::ProdutosLines()),
            (std::vector<std::string>{"400|antes", "500|aberta", "501|depois"}));
  EXPECT_TRUE(user.Seen().empty()) << user.Seen().front();
}

// A central database whose log lacks its unique key cannot prove a missing
// number dead: its scan passes a number still held by an open transaction
// there. A download that finds nothing for the branch must then leave the
// branch's position where it was, with or without the branch's own entries
// after it: a position stored past that number would never bring the row
// the transaction writes once it commits.
TEST_F(PacketTest, ADownloadFromALogWithoutItsKeyLeavesThePositionBeforeANumberStillOpen)
{
  using namespace branchmoves;
  rpltest::Answers user;
  RegisterClients(true);
  Use(central_);
  ASSERT_TRUE(Exec("ALTER TABLE REPLICATION_LOG DROP CONSTRAINT RPLLOG_NUMERO"));
  struct Case {
    bool ownAfter;  // the branch's own entry logged after the open number
    int64_t code;
  };
  for (const Case& c : {Case{false, 600}, Case{true, 610}}) {
    SCOPED_TRACE(c.ownAfter ? "own entry after it" : "nothing after it");
    Run(2);
    Use(client2_);
    const int64_t before = Count("SELECT ULT_REGISTRO FROM RPL_DATABASES WHERE NUMERO = 1");
    auto held = std::make_unique<OpenWriter>(central_.path, InsertProduto(c.code, "aberta", 5));
    if (c.ownAfter) {
      Write(client2_, InsertProduto(c.code + 1, "depois", 22));
      Upload(client2_, 2);
    }
    Download(client2_, 2);
    Use(client2_);
    EXPECT_EQ(Count("SELECT ULT_REGISTRO FROM RPL_DATABASES WHERE NUMERO = 1"), before);
    held->Commit();
    held.reset();
    Download(client2_, 2);
    Use(client2_);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Produtos WHERE CODIGO = " + std::to_string(c.code)), 1);
  }
  EXPECT_TRUE(user.Seen().empty()) << user.Seen().front();
}

// ---- a client's deletion kept passed over at the central database ----

// Another database than the one whose deletion found no row at the central
// database (kept there passed over) changes that row: the row older than
// replication that both branches held, or the row a copy of the deleting
// branch took before the deletion. The change is inserted and reaches every
// database; only the deleting branch's own change (restored from an older
// backup) writes nothing.
TEST_F(PacketTest, AnotherDatabasesChangeOfARowWhoseDeletionFoundNoRowCentrallyReachesEveryDatabase)
{
  using namespace branchmoves;
  rpltest::Answers user;
  RegisterClients(true);
  for (bool copy : {false, true}) {
    SCOPED_TRACE(copy ? "a copy of the deleting branch" : "a row older than replication at both branches");
    int64_t row = 900;
    int64_t code = 77;
    std::string changer = "client2";
    if (!copy) {
      for (rpltest::Site* s : {&client2_, &client3_}) {
        Write(*s, "INSERT INTO Clientes (RECNO,ACAO,ULT_HORA,ULT_USUARIO,ULT_ESTACAO,NOME,VALOR) VALUES "
                  "(900,'x',CURRENT_TIMESTAMP,7,1,'antiga',1)");
        Write(*s, "INSERT INTO Produtos (RECNO,ACAO,ULT_HORA,ULT_USUARIO,ULT_ESTACAO,CODIGO,NOME,PRECO) VALUES "
                  "(900,'x',CURRENT_TIMESTAMP,7,1,77,'antiga',1.5)");
      }
      Write(client3_, DeleteCliente(row, 33));
      Write(client3_, DeleteProduto(code, 33));
      Run(3);
      Write(client2_, Rename(row, 22, "mudada"));
      Write(client2_, ChangeProduto(code, "mudada", 22));
    } else {
      Rounds(1);
      Write(client2_, InsertCliente(2, "antes"));
      row = Scalar("SELECT MAX(RECNO) FROM Clientes").ToInt64();
      code = 60;
      Write(client2_, InsertProduto(code, "antes", 22));
      const std::string taken = rpltest::Folder() + "/client2-copy-before-deleting.fdb";
      CopySite(client2_, client2_.path, taken);
      Write(client2_, DeleteCliente(row, 22));
      Write(client2_, DeleteProduto(code, 22));
      Run(2);
      CopySite(client3_, taken, client3_.path);
      SetAdminPasswordPrompt([](const char*, CTovVar& password) {
        password = MasterWord();
        return true;
      });
      ASSERT_TRUE(ReuseDatabase(CTovVar(3)));
      SetAdminPasswordPrompt(nullptr);
      user.Forget();
      Write(client3_, Rename(row, 33, "mudada"));
      Write(client3_, ChangeProduto(code, "mudada", 33));
    }
    Rounds(2);
    EXPECT_EQ(KeysAndNames(SameEverywhere(rpltest::ClientesLines)),
              (std::vector<std::string>{std::to_string(row) + "|mudada"}));
    EXPECT_EQ(KeysAndNames(SameEverywhere(rpltest::ProdutosLines)),
              (std::vector<std::string>{std::to_string(code) + "|mudada"}));
    Write(central_, DeleteCliente(row, 5));
    Write(central_, DeleteProduto(code, 5));
    Rounds(1);
  }
  EXPECT_TRUE(user.Seen().empty()) << user.Seen().front();
}

// Branch 2 is backed up twice: before it enters code 50 and changes it six
// times (sent), and after. Restored from the older backup, it deletes code 50
// and enters it again (sent); restored then from the newer backup, it enters
// ten codes. Every RECNO it hands out must be new: the central database and
// branch 3 end with the same rows, no two of them sharing a RECNO. Each
// restore's first run brings back the rows of the branch's range the central
// database holds and moves the generators past them, whichever backup the
// branch came from.
TEST_F(PacketTest, ARowMadeAfterARestoreFromANewerBackupTakesANewRecno)
{
  rpltest::Answers user;
  RegisterClients(true);
  Rounds(1);
  const std::string older = rpltest::Folder() + "/client2-older.fdb";
  const std::string newer = rpltest::Folder() + "/client2-newer.fdb";
  CopySite(client2_, client2_.path, older);
  Write(client2_, InsertProduto(50, "cinquenta", 22));
  for (int i = 0; i < 6; ++i)
    Write(client2_, ChangeProduto(50, "mudado " + std::to_string(i), 22));
  Run(2);
  CopySite(client2_, client2_.path, newer);
  CopySite(client2_, older, client2_.path);
  Run(2);
  Write(client2_, DeleteProduto(50, 22));
  Write(client2_, InsertProduto(50, "de novo", 22));
  Upload(client2_, 2);
  CopySite(client2_, newer, client2_.path);
  Run(2);
  for (int i = 0; i < 10; ++i)
    Write(client2_, InsertProduto(60 + i, "novo " + std::to_string(i), 22));
  Rounds(2);
  Use(central_);
  const std::vector<std::string> there = rpltest::ProdutosLines();
  EXPECT_EQ(there.size(), size_t(11));
  EXPECT_EQ(Count("SELECT COUNT(DISTINCT RECNO) FROM Produtos"), 11);
  Use(client3_);
  EXPECT_EQ(rpltest::ProdutosLines(), there);
  EXPECT_TRUE(user.Seen().empty()) << user.Seen().front();
}

struct DroppedMoveOnCase {
  const char* name;
  bool code;        // Produtos (under a code), else Clientes (under RECNO)
  bool onceMore;    // a further move of the row, sent in a packet of its own
  bool sentBehind;  // the last move sent while the transaction is still open
  bool deletes;     // the branch deletes the row there instead of moving it on
};

// A RECNO or a generated code drawn for a row that takes no log number (a
// new row given up after Append drew its RECNO, or a record screen's new row
// still open when the branch last sent) is no number the log counts: here
// five rows drawn so, then one row made and sent, the branch restored (each
// time from a backup taken just before), and a new row made after the first
// run, twice. The first run brings back the row that was sent and moves the
// generators past its RECNO and code, so the new row never takes them: every
// database ends with the 4 rows of Clientes and of Produtos that were made.
TEST_F(PacketTest, ARestoredBranchHandsOutNoNumberOfARowItSentAfterNumbersDrawnUnlogged)
{
  rpltest::Answers user;
  RegisterClients(true);
  Rounds(1);
  std::vector<int64_t> recnos, codes;
  for (bool screenOpen : {false, true}) {
    SCOPED_TRACE(screenOpen ? "new rows left open on their screens" : "new rows given up");
    const std::string backup = rpltest::Folder() + "/client2-drawn-unlogged.fdb";
    CopySite(client2_, client2_.path, backup);
    Use(client2_);
    CTovTable g;
    for (int i = 0; i < 5; ++i) {
      CTovTable t;
      ASSERT_TRUE(t.Open("Clientes", false, false, nullptr, -2));
      ASSERT_TRUE(t.Append());
      if (screenOpen)
        ASSERT_TRUE(t.Commit(true, false));
      else
        t.Rollback();
      t.Close();
      g.GenId("Produtos_CODIGO", 1);
    }
    recnos.push_back(rpltest::AddCliente("enviada", 2));
    codes.push_back(g.GenId("Produtos_CODIGO", 1));
    Write(client2_, InsertProduto(codes.back(), "enviado", 22));
    Run(2);
    CopySite(client2_, backup, client2_.path);
    Run(2);
    Use(client2_);
    recnos.push_back(rpltest::AddCliente("depois da volta", 3));
    codes.push_back(g.GenId("Produtos_CODIGO", 1));
    Write(client2_, InsertProduto(codes.back(), "depois da volta", 22));
    Rounds(1);
  }
  for (std::vector<int64_t>* numbers : {&recnos, &codes}) {
    std::vector<int64_t> sorted = *numbers;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end()) << "a number given out twice";
  }
  for (auto lines : {rpltest::ClientesLines, rpltest::ProdutosLines}) {
    Use(central_);
    const std::vector<std::string> there = lines();
    EXPECT_EQ(there.size(), 4u);
    Use(client3_);
    EXPECT_EQ(lines(), there);
  }
  EXPECT_TRUE(user.Seen().empty()) << user.Seen().front();
}

// Branch 3 handed out generated codes and sent the rows; it is then replaced
// by a copy of the central database given its number (ReuseDatabase). The
// copy's codes start past the ones branch 3 handed out, which every
// database holds: one of them handed out again would make two rows of one
// business number, and under the code the new row would replace the old one
// everywhere.
TEST_F(PacketTest, ACopyGivenTheNumberOfABranchThatGeneratedCodesHandsOutNewOnes)
{
  rpltest::Answers user;
  RegisterClients(true);
  auto generate = [&](rpltest::Site& site, const std::string& name, int64_t by) {
    Use(site);
    CTovTable t;
    const int64_t code = t.GenId("Produtos_CODIGO", 1);
    Write(site, InsertProduto(code, name, by));
    return code;
  };
  // As the set-up does when branch 3 gets its number.
  Use(client3_);
  {
    CTovTable t;
    ASSERT_TRUE(MoveCodeGeneratorsIntoRange(3, t));
  }
  generate(central_, "da central", 1);
  std::vector<int64_t> sent;
  for (const char* name : {"loja 3 um", "loja 3 dois", "loja 3 três"})
    sent.push_back(generate(client3_, name, 33));
  for (int64_t code : sent)
    ASSERT_GE(code, 2 * kRange) << "in the range of number 3";
  Rounds(1);
  Use(central_);
  ASSERT_EQ(Count("SELECT COUNT(*) FROM Produtos"), 4);

  // The new branch 3: a copy of the central database.
  rpltest::CloseSite(client3_);
  rpltest::CloseSite(central_);
  std::filesystem::copy_file(central_.path, client3_.path, std::filesystem::copy_options::overwrite_existing);
  for (rpltest::Site* site : {&central_, &client3_}) {
    site->db = new CTovDb();
    ASSERT_TRUE(site->db->Open("SYSDBA", "", site->path.c_str())) << site->db->GetErrorText();
  }
  Use(client3_);
  SetAdminPasswordPrompt([](const char*, CTovVar& password) {
    password = MasterWord();
    return true;
  });
  ASSERT_TRUE(ReuseDatabase(CTovVar(3)));
  SetAdminPasswordPrompt(nullptr);
  user.Forget();
  Rounds(1);
  std::vector<int64_t> made;
  for (const char* name : {"cópia um", "cópia dois"})
    made.push_back(generate(client3_, name, 34));
  for (int64_t code : made) {
    EXPECT_GE(code, 2 * kRange) << "in the range of number 3";
    for (int64_t old : sent)
      EXPECT_NE(code, old) << "a code branch 3 handed out and sent";
  }
  Rounds(2);
  std::vector<std::string> lines = SameEverywhere(rpltest::ProdutosLines);
  EXPECT_EQ(lines.size(), 6u);
  EXPECT_TRUE(user.Seen().empty()) << user.Seen().front();
}

// As the shell's packet worker applies (no retry question while the apply
// holds its locks): a packet whose sender's registry row another
// connection holds is refused with its reason and commits nothing; applied
// again once the row is free, it goes in once.
TEST_F(PacketTest, APacketRefusedForItsRegistryRowWithoutQuestionsSaysWhy)
{
  rpltest::Answers user;
  RegisterClients(true);
  Use(client2_);
  rpltest::AddCliente("da loja 2", 1);
  int64_t start = 0;
  CTovVar packet = Build(start, 0, 2);
  ASSERT_GT(packet.Length(), 0);
  Use(central_);
  for (bool committed : {false, true}) {
    SCOPED_TRACE(committed ? "the holder commits" : "the holder rolls back");
    {
      OpenWriter held(central_.path, "UPDATE RPL_DATABASES SET ATIVADO = 'S' WHERE NUMERO = 2");
      CTovVar error("");
      bool applied = true;
      {
        RetryQuestionsOff noQuestions;
        applied = ApplyReplicationPacket(packet, false, &error, nullptr);
      }
      EXPECT_FALSE(applied);
      EXPECT_GT(Trim(error).Length(), 0) << "a refusal says why";
      EXPECT_TRUE(user.Seen().empty()) << user.Seen().front();
      EXPECT_EQ(Count("SELECT COUNT(*) FROM Clientes"), 0);
      if (committed)
        held.Commit();
      else
        held.Rollback();
    }
  }
  CTovVar error("");
  EXPECT_TRUE(ApplyReplicationPacket(packet, false, &error, nullptr)) << S(error);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM Clientes"), 1);
  EXPECT_EQ(Count("SELECT ULT_REGISTRO FROM RPL_DATABASES WHERE NUMERO = 2"), start);
  EXPECT_TRUE(user.Seen().empty()) << user.Seen().front();
}

// Answered Yes after the other connection committed its change of the
// sender's registry row: the retry goes through, or the packet is refused
// with its reason (the apply's transaction, older than that commit, meets
// it as a conflict again: asked again, answered No); either way nothing is
// applied twice and a later apply takes the packet once.
TEST_F(PacketTest, ARetryOfTheRegistryRowAfterItsHolderCommittedEndsSound)
{
  rpltest::Answers user;
  RegisterClients(true);
  Use(client2_);
  rpltest::AddCliente("da loja 2", 1);
  rpltest::AddCliente("também da loja 2", 1);
  int64_t start = 0;
  CTovVar packet = Build(start, 0, 2);
  ASSERT_GT(packet.Length(), 0);
  Use(central_);
  auto held = std::make_unique<OpenWriter>(central_.path, "UPDATE RPL_DATABASES SET ATIVADO = 'S' WHERE NUMERO = 2");
  int asked = 0;
  SetMessageAnswerHook([&](const char* message, const char*, int32_t style) -> int32_t {
    if ((style & MSG_YES_NO) != MSG_YES_NO)
      return ANSWER_OK;
    EXPECT_EQ(std::string(message ? message : "").find("repeated"), std::string::npos) << message;
    if (++asked == 1) {
      held->Commit();
      held.reset();
      return ANSWER_YES;
    }
    return ANSWER_NO;
  });
  CTovVar error("");
  const bool applied = ApplyReplicationPacket(packet, false, &error, nullptr);
  SetMessageAnswerHook(nullptr);
  held.reset();
  if (!applied) {
    EXPECT_GT(Trim(error).Length(), 0) << "a refusal says why";
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Clientes"), 0);
    EXPECT_TRUE(ApplyReplicationPacket(packet, false, &error, nullptr)) << S(error);
  }
  EXPECT_EQ(Count("SELECT COUNT(*) FROM Clientes"), 2);
  EXPECT_EQ(Count("SELECT ULT_REGISTRO FROM RPL_DATABASES WHERE NUMERO = 2"), start);
  EXPECT_TRUE(ApplyReplicationPacket(packet, false, &error, nullptr)) << S(error);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM Clientes"), 2) << "applied once";
}

// ---- generated writes of codes and keys ------------------------------------------------------------

// The copy of the central database is taken before branch 3's last packet
// reached it, and is then given number 3 (ReuseDatabase) and run once
// before anyone writes in it. Then it and the other sites hand out codes:
// every row ends under a code of its own, in every database, the copy
// included, with the rows and codes the replaced branch wrote after it.
TEST_F(PacketTest, ACopyTakenBeforeTheBranchsLastPacketHandsOutNewCodes)
{
  rpltest::Answers user;
  RegisterClients(true);
  auto generate = [&](rpltest::Site& site, const std::string& name, int64_t by) {
    Use(site);
    CTovTable t;
    const int64_t code = t.GenId("Produtos_CODIGO", 1);
    Write(site, InsertProduto(code, name, by));
    return code;
  };
  for (auto [site, number] : {std::pair{&client2_, 2}, std::pair{&client3_, 3}}) {
    Use(*site);
    CTovTable t;
    ASSERT_TRUE(MoveCodeGeneratorsIntoRange(number, t));
  }
  generate(central_, "da central", 1);
  generate(client3_, "loja 3 um", 33);
  generate(client2_, "loja 2 um", 22);
  Rounds(1);
  generate(client3_, "loja 3 dois", 33);
  generate(client3_, "loja 3 três", 33);
  // The copy, taken now.
  const std::string copy = central_.path + ".copia";
  rpltest::CloseSite(central_);
  std::filesystem::copy_file(central_.path, copy, std::filesystem::copy_options::overwrite_existing);
  central_.db = new CTovDb();
  ASSERT_TRUE(central_.db->Open("SYSDBA", "", central_.path.c_str())) << central_.db->GetErrorText();
  // Branch 3's last packet, and the answer to it.
  Run(3);
  Run(3);
  Use(central_);
  ASSERT_EQ(Count("SELECT COUNT(*) FROM Produtos"), 5);
  rpltest::CloseSite(client3_);
  std::filesystem::copy_file(copy, client3_.path, std::filesystem::copy_options::overwrite_existing);
  client3_.db = new CTovDb();
  ASSERT_TRUE(client3_.db->Open("SYSDBA", "", client3_.path.c_str())) << client3_.db->GetErrorText();
  Use(client3_);
  SetAdminPasswordPrompt([](const char*, CTovVar& password) {
    password = MasterWord();
    return true;
  });
  ASSERT_TRUE(ReuseDatabase(CTovVar(3)));
  SetAdminPasswordPrompt(nullptr);
  user.Forget();
  Run(3);
  for (const char* name : {"cópia um", "cópia dois", "cópia três"})
    generate(client3_, name, 34);
  generate(client2_, "loja 2 dois", 22);
  generate(central_, "da central dois", 1);
  Rounds(3);
  Use(central_);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM Produtos"), 10) << "every row under a code of its own";
  const std::vector<std::string> there = rpltest::ProdutosLines();
  Use(client2_);
  EXPECT_EQ(rpltest::ProdutosLines(), there);
  // The copy, as a restored branch, gets back the rows the branch it
  // replaces wrote after the copy was taken, and its own codes come after
  // them.
  Use(client3_);
  EXPECT_EQ(rpltest::ProdutosLines(), there);
  EXPECT_TRUE(user.Seen().empty()) << user.Seen().front();
}

// An entry that fails halfway leaves nothing of its own: the row another
// database entered under a code held here is first marked to be written as
// a new row, then its contents turn out not to fit. The packet keeps the
// entry before it, the sender's position stays on that one, and the row
// held is as it was (no mark left on it that would make its next change
// here travel as an insert); the packet sent again, mended, applies it once.
TEST_F(PacketTest, AnEntryThatFailsHalfwayLeavesNothingOfItsOwn)
{
  rpltest::Answers user;
  RegisterClients(true);
  Write(central_, InsertProduto(7100, "da central", 1));
  Use(central_);
  const std::vector<std::string> before = rpltest::ProdutosLines();
  const int64_t actionBefore = Count("SELECT COUNT(*) FROM Produtos WHERE CODIGO = 7100 AND ACAO = 'i'");
  ASSERT_EQ(actionBefore, 1);
  Use(client2_);
  rpltest::AddCliente("antes", 1);
  Write(client2_, InsertProduto(7100, "da loja 2", 22));
  int64_t start = 0;
  const CTovVar packet = Build(start, 0, 2, 200);
  CTovVar outer = Outer(packet);
  CTovVar inner = Inner(outer);
  ASSERT_EQ(inner.Count(), 3);
  ASSERT_EQ(S(inner.Item(3).Item(2)), "Produtos");
  CTovVar damaged = inner;
  CTovVar& contents = damaged.Item(3).Item(7);
  for (int32_t i = 1; i <= contents.Count(); ++i)
    if (S(contents.Item(i).Item(1)) == "PRECO")
      contents.Item(i).Item(2) = CTovVar("caro");
  Use(central_);
  CTovVar error;
  EXPECT_FALSE(ApplyReplicationPacket(Repack(outer, damaged), false, &error, nullptr));
  EXPECT_EQ(S(error), "Erro nos dados da replicação");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM Clientes WHERE NOME = 'antes'"), 1) << "the entry before it stays";
  EXPECT_EQ(Count("SELECT ULT_REGISTRO FROM RPL_DATABASES WHERE NUMERO = 2"), 1);
  EXPECT_EQ(rpltest::ProdutosLines(), before);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM Produtos WHERE CODIGO = 7100 AND ACAO = 'i'"), 1)
      << "the row held keeps its mark";
  CTovVar error2;
  EXPECT_TRUE(ApplyReplicationPacket(packet, false, &error2, nullptr)) << S(error2);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM Clientes WHERE NOME = 'antes'"), 1) << "applied once";
  EXPECT_EQ(Count("SELECT COUNT(*) FROM Produtos WHERE CODIGO = 7100 AND TRIM(NOME) = 'da loja 2'"), 1);
  EXPECT_TRUE(user.Seen().empty()) << user.Seen().front();
}

// A branch's log written by the previous version, where a change of a code
// travelled as a move (the deletion under the old code and the insert under
// the new one naming the RECNO the row had before): a code changed, then
// more rows than a packet carries (attachments), then the code changed
// back, before the next run. The moves go as the plain deletions and
// inserts they are, in as many packets as the rows need, and the upload
// ends with every row at the central database: no sequence of ordinary
// saves stops the uploads for good.
TEST_F(PacketTest, AnEarlierVersionsCodeChangesAroundRowsBeyondAPacketUploadWhole)
{
  rpltest::Answers user;
  RegisterClients(true);
  Rounds(1);
  Write(client2_, InsertProduto(500, "trocado", 22));
  Run(2);
  Use(client2_);
  const int64_t recno = Count("SELECT RECNO FROM Produtos WHERE CODIGO = 500");
  // The log of the previous version held the row's former RECNO beside the
  // insert of a move.
  const bool formerRecnoKept =
      Count("SELECT COUNT(*) FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME = 'REPLICATION_LOG' AND "
            "RDB$FIELD_NAME = 'RECNO_ANTERIOR'") > 0;
  // The row goes from one code to the other as that version logged it: its
  // deletion under the first code (logged by the trigger), the row under
  // the second code written unlogged, and the move's insert in the log.
  auto moveCode = [&](int64_t from, int64_t to) {
    Write(client2_, DeleteProduto(from, 22));
    Write(client2_, "INSERT INTO Produtos (RECNO,ACAO,ULT_HORA,ULT_USUARIO,ULT_ESTACAO,CODIGO,NOME,PRECO) VALUES (" +
                        std::to_string(recno) + ",'r',CURRENT_TIMESTAMP,22,2," + std::to_string(to) +
                        ",'trocado',1.5)");
    Write(client2_, "INSERT INTO REPLICATION_LOG (RECNO,REGISTRO,TABELA,FUNCAO,ESTACAO,USUARIO,HORA_FUNCAO,RECNO_LINHA" +
                        std::string(formerRecnoKept ? ",RECNO_ANTERIOR" : "") +
                        ") VALUES (GEN_ID(REPLICATION_LOG,1)," + std::to_string(to) +
                        ",'Produtos','I',2,22,CURRENT_TIMESTAMP," + std::to_string(recno) +
                        (formerRecnoKept ? "," + std::to_string(recno) : std::string()) + ")");
  };
  moveCode(500, 501);
  Use(client2_);
  for (int i = 0; i < 26; ++i)
    ASSERT_GT(rpltest::AddCliente(("anexo " + std::to_string(i)).c_str(), i, LargeObservation(i, 1 << 20).c_str()),
              0);
  moveCode(501, 500);

  int packets = 0;
  for (int guard = 0; guard < 10; ++guard) {
    Use(central_);
    int64_t start = Count("SELECT ULT_REGISTRO FROM RPL_DATABASES WHERE NUMERO = 2");
    Use(client2_);
    PacketBuildStatus status = PACKET_ERROR;
    CTovVar failure("");
    CTovVar packet = Build(start, 0, 2, 200, &status, &failure);
    ASSERT_NE(status, PACKET_ROW_TOO_LARGE) << S(failure);
    ASSERT_NE(status, PACKET_ERROR);
    if (status == PACKET_NOTHING)
      break;
    ++packets;
    Use(central_);
    CTovVar error;
    ASSERT_TRUE(ApplyReplicationPacket(packet, false, &error, nullptr)) << S(error);
  }
  EXPECT_GE(packets, 2);
  Use(central_);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM Clientes WHERE NOME STARTING WITH 'anexo'"), 26);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM Produtos WHERE CODIGO = 500 AND RECNO = " + std::to_string(recno)), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM Produtos WHERE CODIGO = 501"), 0);
  EXPECT_TRUE(user.Seen().empty()) << user.Seen().front();
}

namespace {

// A product entered under a code by another workstation of a site, in a
// transaction held open.
std::string HeldProduto(int64_t code, const std::string& name)
{
  return "INSERT INTO Produtos (RECNO,ACAO,ULT_HORA,ULT_USUARIO,ULT_ESTACAO,CODIGO,NOME,PRECO) VALUES "
         "(GEN_ID(Produtos,1),'i',CURRENT_TIMESTAMP,22,GEN_ID(BANCO_DADOS,0)," +
         std::to_string(code) + ",'" + name + "',2.5)";
}

}  // namespace

// Two rows under one code at a branch (a branch whose start could not make
// the code's unique key, rows being held twice, and a row the branch entered
// in a transaction still open when the central database's row of that code
// arrived): the central database's deletion of its row deletes that row
// only, and stamps no other. The branch's own row keeps its stamps, goes up
// as its own, and every database ends with it.
TEST_F(PacketTest, ADeletionUnderACodeStampsAndDeletesOnlyTheRowOfItsRecno)
{
  rpltest::Answers user;
  RegisterClients(true);
  Rounds(1);
  Write(client2_, "ALTER TABLE Produtos DROP CONSTRAINT PRODUTOS_RK");
  Write(central_, InsertProduto(7200, "da central", 1));
  {
    OpenWriter held(client2_.path, HeldProduto(7200, "da loja 2"));
    Download(client2_, 2);
    held.Commit();
  }
  Use(client2_);
  ASSERT_EQ(Count("SELECT COUNT(*) FROM Produtos WHERE CODIGO = 7200"), 2);
  Write(central_, DeleteProduto(7200, 5));
  Download(client2_, 2);
  Use(client2_);
  const std::vector<CTovVar> own =
      rpltest::Rows("SELECT RECNO, ACAO, ULT_ESTACAO, ULT_USUARIO FROM Produtos WHERE CODIGO = 7200");
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(S(own[0].Item(2)), "i");
  EXPECT_EQ(own[0].Item(3).ToInt64(), 2);
  EXPECT_EQ(own[0].Item(4).ToInt64(), 22);
  Rounds(2);
  const std::vector<std::string> lines = SameEverywhere(rpltest::ProdutosLines);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("7200|da loja 2|2.50|" + std::to_string(own[0].Item(1).ToInt64()) + "|2|22|", 0), 0u)
      << lines[0];
  EXPECT_TRUE(user.Seen().empty()) << user.Seen().front();
}

// One code, one row: a row arriving under a code that another workstation
// of the branch is entering in a transaction still open (the unique index
// on the code refuses the second row) waits for a later run. The entries
// before it stay, the caller is told which row waits, nothing is lost, and
// once the other transaction ends the next runs leave one row under each
// code everywhere: the branch's own when it committed, the arriving one
// when it rolled back.
TEST_F(PacketTest, ARowArrivingUnderACodeEnteredInAnOpenTransactionWaitsForALaterRun)
{
  rpltest::Answers user;
  RegisterClients(true);
  Rounds(1);
  Use(client2_);
  if (Count("SELECT COUNT(*) FROM RDB$INDICES i JOIN RDB$INDEX_SEGMENTS s ON s.RDB$INDEX_NAME = i.RDB$INDEX_NAME "
            "WHERE i.RDB$RELATION_NAME = 'PRODUTOS' AND i.RDB$UNIQUE_FLAG = 1 AND s.RDB$FIELD_NAME = 'CODIGO'") == 0) {
    ASSERT_TRUE(Exec("CREATE UNIQUE INDEX PRODUTOS_CODIGO_UNICO ON Produtos (CODIGO)"));
  }
  Write(central_, InsertProduto(7299, "antes", 1));
  Write(central_, InsertProduto(7300, "da central", 1));
  Write(central_, InsertProduto(7400, "da central", 1));
  {
    OpenWriter kept(client2_.path, HeldProduto(7300, "da loja 2"));
    OpenWriter dropped(client2_.path, HeldProduto(7400, "desistido"));
    Use(client2_);
    int64_t start = Count("SELECT ULT_REGISTRO FROM RPL_DATABASES WHERE NUMERO = 1");
    Use(central_);
    const CTovVar packet = Build(start, 2, 0);
    Use(client2_);
    CTovVar error;
    EXPECT_FALSE(ApplyReplicationPacket(packet, false, &error, nullptr));
    const int64_t waiting = Count("SELECT RECNO FROM Produtos WHERE CODIGO = 7299");
    EXPECT_EQ(S(error), "O registro 7300 da tabela Produtos está sendo incluído em outra estação e ainda não foi "
                        "gravado lá: ele e as alterações seguintes ficam para a próxima replicação.");
    EXPECT_GT(waiting, 0) << "the entry before it stays";
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Produtos WHERE CODIGO IN (7300, 7400)"), 0);
    Use(central_);
    const int64_t before = Count("SELECT RECNO FROM REPLICATION_LOG WHERE FUNCAO = 'I' AND REGISTRO = 7300");
    Use(client2_);
    EXPECT_EQ(Count("SELECT ULT_REGISTRO FROM RPL_DATABASES WHERE NUMERO = 1"), before - 1);
    kept.Commit();
    dropped.Rollback();
  }
  Rounds(2);
  const std::vector<std::string> lines = SameEverywhere(rpltest::ProdutosLines);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].rfind("7300|da loja 2|2.50|", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2].rfind("7400|da central|1.50|", 0), 0u) << lines[2];
  EXPECT_TRUE(user.Seen().empty()) << user.Seen().front();
}

// A copy of the central database taken over a gap in its log (a number
// held by a transaction still open when branch 2's changes came) and given
// branch 2's number, the row written again after the copy by the central
// database, by the copy, or by both (the copy's change made before its
// download): the copied log holds branch 2's entries as the central
// database logged them, and the copy, holding branch 2's number, takes none
// of them for a change of its own waiting to be sent. The central database's
// change reaches it and stands; the copy's own change is sent and stands
// everywhere.
TEST_F(PacketTest, ACopyGivenTheNumberOfABranchKeepsTheChangesMadeAfterTheCopy)
{
  using namespace branchmoves;
  rpltest::Answers user;
  RegisterClients(true);
  const std::string copy = rpltest::Folder() + "/central-copy.fdb";
  struct Case {
    const char* name;
    bool central, copied;
    const char* expected;
  };
  const Case cases[] = {{"central changes", true, false, "depois da copia"},
                        {"copy changes", false, true, "na copia"},
                        {"both change, the copy last", true, true, "na copia"}};
  int64_t code = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write(client2_, InsertProduto(code, "da filial", 22));
    Run(2);
    Run(3);
    auto held = std::make_unique<OpenWriter>(central_.path, InsertProduto(code + 50, "aberta", 5));
    Write(client3_, ChangeProduto(code, "da loja 3", 33));
    Write(client2_, ChangeProduto(code, "da loja 2", 22));
    Run(3);
    Run(2);
    Write(client2_, ChangeProduto(code, "de novo", 22));
    Run(2);
    held->Commit();
    held.reset();
    CopySite(central_, central_.path, copy);
    CopySite(client2_, copy, client2_.path);
    SetAdminPasswordPrompt([](const char*, CTovVar& password) {
      password = MasterWord();
      return true;
    });
    ASSERT_TRUE(ReuseDatabase(CTovVar(2)));
    SetAdminPasswordPrompt(nullptr);
    user.Forget();
    if (c.central)
      Write(central_, ChangeProduto(code, "depois da copia", 5));
    if (c.copied)
      Write(client2_, ChangeProduto(code, "na copia", 22));
    Rounds(2);
    std::vector<std::string> mine;
    for (const std::string& l : KeysAndNames(SameEverywhere(rpltest::ProdutosLines))) {
      const int64_t k = std::stoll(l.substr(0, l.find('|')));
      if (k >= code && k < code + 50)
        mine.push_back(l);
    }
    EXPECT_EQ(mine, (std::vector<std::string>{std::to_string(code) + "|" + c.expected}));
    code += 100;
  }
  EXPECT_TRUE(user.Seen().empty()) << user.Seen().front();
}

// A copy of the central database given branch 2's number, then taken again
// from the same file (its first run learning it was restored), and a copy
// of that branch given branch 3's number: what each writes after its first
// run, under a code and under RECNO, reaches every database.
TEST_F(PacketTest, CopiesOfACopyAndACopyRestoredAgainSendWhatTheyWrite)
{
  using namespace branchmoves;
  rpltest::Answers user;
  RegisterClients(true);
  const std::string copy = rpltest::Folder() + "/central-copy.fdb";
  const std::string second = rpltest::Folder() + "/branch-copy.fdb";
  auto reuse = [&](int32_t number) {
    SetAdminPasswordPrompt([](const char*, CTovVar& password) {
      password = MasterWord();
      return true;
    });
    EXPECT_TRUE(ReuseDatabase(CTovVar(number)));
    SetAdminPasswordPrompt(nullptr);
    user.Forget();
  };
  Write(client2_, InsertProduto(500, "da filial", 22));
  Use(client2_);
  const int64_t recno = rpltest::AddCliente("da filial", 1);
  Rounds(1);
  Write(client2_, ChangeProduto(500, "mudada", 22));
  Write(client2_, Rename(recno, 22, "mudada"));
  Rounds(1);
  CopySite(central_, central_.path, copy);
  CopySite(client2_, copy, client2_.path);
  reuse(2);
  Write(client2_, ChangeProduto(500, "primeira", 22));
  Write(client2_, Rename(recno, 22, "primeira"));
  Rounds(1);
  // The same file again.
  CopySite(client2_, copy, client2_.path);
  reuse(2);
  Run(2);
  Write(client2_, ChangeProduto(500, "segunda", 22));
  Write(client2_, InsertProduto(510, "nova da segunda", 22));
  Write(client2_, Rename(recno, 22, "segunda"));
  Use(client2_);
  const int64_t made = rpltest::AddCliente("nova da segunda", 1);
  Rounds(2);
  // A copy of that branch given branch 3's number.
  CopySite(client2_, client2_.path, second);
  CopySite(client3_, second, client3_.path);
  reuse(3);
  Run(3);
  Write(client3_, ChangeProduto(510, "da terceira", 33));
  Write(client3_, Rename(made, 33, "da terceira"));
  Rounds(2);
  EXPECT_EQ(KeysAndNames(SameEverywhere(rpltest::ProdutosLines)),
            (std::vector<std::string>{"500|segunda", "510|da terceira"}));
  EXPECT_EQ(KeysAndNames(SameEverywhere(rpltest::ClientesLines)),
            (std::vector<std::string>{std::to_string(recno) + "|segunda", std::to_string(made) + "|da terceira"}));
  EXPECT_TRUE(user.Seen().empty()) << user.Seen().front();
}

// The central database's log ends with a client's deletion kept passed over
// (never sent), at a download packet's end, one past it and short of it:
// the downloads in packets of ten take every row, later entries too, and a
// copy of the central database made a branch then joins as any copy does,
// its changes after the copy reaching every database.
TEST_F(PacketTest, ALogEndingWithADeletionKeptPassedOverDownloadsAndCopiesWhole)
{
  using namespace branchmoves;
  rpltest::Answers user;
  RegisterClients(true);
  Rounds(1);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    Use(central_);
    for (int i = 0; i < 8 + round; ++i)
      rpltest::AddCliente(("c" + std::to_string(round) + "_" + std::to_string(i)).c_str(), 1);
    Write(client2_, InsertCliente(2, "some"));
    const int64_t gone = Scalar("SELECT MAX(RECNO) FROM Clientes").ToInt64();
    Write(client2_, DeleteCliente(gone, 22));
    Upload(client2_, 2);
    for (int guard = 0; guard < 20; ++guard) {
      Use(client3_);
      int64_t start = Count("SELECT ULT_REGISTRO FROM RPL_DATABASES WHERE NUMERO = 1");
      Use(central_);
      CTovVar packet = Build(start, 3, 0, 10);
      if (packet.Length() == 0)
        break;
      Use(client3_);
      CTovVar error;
      ASSERT_TRUE(ApplyReplicationPacket(packet, false, &error, nullptr)) << S(error);
    }
    Use(central_);
    const int64_t rows = Count("SELECT COUNT(*) FROM Clientes");
    Use(client3_);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Clientes"), rows);
    Use(central_);
    rpltest::AddCliente(("after" + std::to_string(round)).c_str(), 1);
    Rounds(2);
    EXPECT_EQ(SameEverywhere(rpltest::ClientesLines).size(), size_t(rows + 1));
  }
  Write(client2_, InsertCliente(2, "outra"));
  const int64_t gone = Scalar("SELECT MAX(RECNO) FROM Clientes").ToInt64();
  Write(client2_, DeleteCliente(gone, 22));
  Write(client2_, InsertProduto(50, "p", 22));
  Write(client2_, DeleteProduto(50, 22));
  Upload(client2_, 2);
  Use(central_);
  const int64_t before = Count("SELECT COUNT(*) FROM Clientes");
  const std::string copy = rpltest::Folder() + "/central-copy-ending-passed-over.fdb";
  CopySite(central_, central_.path, copy);
  CopySite(client3_, copy, client3_.path);
  SetAdminPasswordPrompt([](const char*, CTovVar& password) {
    password = MasterWord();
    return true;
  });
  ASSERT_TRUE(ReuseDatabase(CTovVar(3)));
  SetAdminPasswordPrompt(nullptr);
  user.Forget();
  Write(client3_, InsertProduto(50, "de novo", 33));
  Write(client3_, InsertCliente(3, "nova"));
  const int64_t fresh = Scalar("SELECT MAX(RECNO) FROM Clientes").ToInt64();
  Write(client3_, Rename(fresh, 33, "nova mudada"));
  Write(client3_, ChangeProduto(50, "de novo mudado", 33));
  Use(central_);
  rpltest::AddCliente("depois da copia", 1);
  Rounds(3);
  const std::vector<std::string> clientes = KeysAndNames(SameEverywhere(rpltest::ClientesLines));
  EXPECT_EQ(clientes.size(), size_t(before + 2));
  EXPECT_NE(std::find(clientes.begin(), clientes.end(), std::to_string(fresh) + "|nova mudada"), clientes.end());
  EXPECT_EQ(KeysAndNames(SameEverywhere(rpltest::ProdutosLines)), (std::vector<std::string>{"50|de novo mudado"}));
  EXPECT_TRUE(user.Seen().empty()) << user.Seen().front();
}

// A copy of the central database taken while a transaction there held log
// numbers it had not committed yet: that transaction's change, insert and
// deletion commit after the copy under those numbers, which the copy lacks
// (its own sending run meanwhile starts past the copied log and probes none
// of them; markers stored under them, as a sending run that probed them
// left them, do not hide them either). Its first download passes over the
// entries it holds already (the changes before the copy) and
// takes those three.
TEST_F(PacketTest, ACopyTakesWhatCommitsUnderTheCentralLogNumbersItLacked)
{
  using namespace branchmoves;
  rpltest::Answers user;
  RegisterClients(true);
  Use(central_);
  for (int64_t code : {20, 30, 31})
    Write(central_, InsertProduto(code, "central", 1));
  const int64_t recno = rpltest::AddCliente("central", 1);
  const int64_t gap = Count("SELECT GEN_ID(REPLICATION_LOG, 0) FROM RDB$DATABASE") + 1;
  Write(central_, "EXECUTE BLOCK AS DECLARE x BIGINT; BEGIN x = GEN_ID(REPLICATION_LOG, 3); END");
  Write(central_, ChangeProduto(20, "mudado", 5));
  Write(central_, ChangeProduto(20, "central", 5));
  Write(central_, Rename(recno, 5, "mudado"));
  Write(central_, Rename(recno, 5, "central"));
  const std::string copy = rpltest::Folder() + "/central-copy-late.fdb";
  CopySite(central_, central_.path, copy);
  CopySite(client3_, copy, client3_.path);
  SetAdminPasswordPrompt([](const char*, CTovVar& password) {
    password = MasterWord();
    return true;
  });
  ASSERT_TRUE(ReuseDatabase(CTovVar(3)));
  SetAdminPasswordPrompt(nullptr);
  user.Forget();
  Upload(client3_, 3);
  Use(client3_);
  const std::string markers = "SELECT COUNT(*) FROM REPLICATION_LOG WHERE RECNO BETWEEN " + std::to_string(gap) +
                              " AND " + std::to_string(gap + 2) + " AND FUNCAO = 'X'";
  EXPECT_EQ(Count(markers), 0);
  for (int64_t n = gap; n <= gap + 2; ++n)
    Write(client3_, "INSERT INTO REPLICATION_LOG (RECNO,TABELA,FUNCAO,REGISTRO,HORA_FUNCAO) VALUES (" +
                        std::to_string(n) + ",'','X',0,CURRENT_TIMESTAMP)");
  ASSERT_EQ(Count(markers), 3);
  // The transaction that drew the three numbers commits its writes under them.
  Write(central_, "EXECUTE BLOCK AS DECLARE top BIGINT; BEGIN " + ChangeProduto(30, "mudado depois", 5) + "; " +
                      InsertProduto(32, "novo depois", 5) + "; UPDATE Produtos SET ACAO = 'e', " + Stamp(5) +
                      " WHERE CODIGO = 31; DELETE FROM Produtos WHERE CODIGO = 31; top = GEN_ID(REPLICATION_LOG, 0); "
                      "UPDATE REPLICATION_LOG SET RECNO = RECNO - (:top - 2 - " +
                      std::to_string(gap) + ") WHERE RECNO > :top - 3; END");
  Rounds(2);
  EXPECT_EQ(KeysAndNames(SameEverywhere(rpltest::ProdutosLines)),
            (std::vector<std::string>{"20|central", "30|mudado depois", "32|novo depois"}));
  EXPECT_EQ(KeysAndNames(SameEverywhere(rpltest::ClientesLines)),
            (std::vector<std::string>{std::to_string(recno) + "|central"}));
  EXPECT_TRUE(user.Seen().empty()) << user.Seen().front();
}

// Branch 2 replaced, once every change was sent and taken, by a copy of
// the central database given its number, with or without a gap in the
// copied log, downloads in small packets or not, the copy's first run a
// whole one or one that only sends: whatever is written after it (by the
// central database, the copy or branch 3, under a code or under RECNO) ends
// everywhere as it does with branch 2 kept.
TEST_F(PacketTest, ACopyGivenTheNumberOfABranchEndsAsTheBranchItReplaced)
{
  using namespace branchmoves;
  rpltest::Answers user;
  RegisterClients(true);
  const std::string copy = rpltest::Folder() + "/central-copy.fdb";
  enum Action { kCentralChanges, kCopyChanges, kCopyDeletes, kOtherChangesFirst, kCopyDeletesCentralChanges };
  const char* actionNames[] = {"central changes", "copy changes", "copy deletes",
                               "branch 3 changes it first, then the copy", "copy deletes, central changes"};
  int64_t code = 3000;
  auto scenario = [&](bool underRecno, Action action, bool gap, bool uploadFirst, bool replaced) {
    // The row, made by branch 2 and changed there twice.
    int64_t key = code;
    auto insert = [&] {
      if (underRecno) {
        Use(client2_);
        key = rpltest::AddCliente("da filial", 1);
      } else {
        Write(client2_, InsertProduto(key, "da filial", 22));
      }
    };
    auto change = [&](rpltest::Site& site, int64_t at, const std::string& name, int64_t u) {
      Write(site, underRecno ? Rename(at, u, name) : ChangeProduto(at, name, u));
    };
    auto remove = [&](rpltest::Site& site, int64_t at, int64_t u) {
      Write(site, underRecno ? DeleteCliente(at, u) : DeleteProduto(at, u));
    };
    insert();
    Run(2);
    change(client2_, key, "mudada", 22);
    Run(2);
    change(client2_, key, "de volta", 22);
    Rounds(2);
    if (gap)
      Write(central_, "EXECUTE BLOCK AS DECLARE x BIGINT; BEGIN x = GEN_ID(REPLICATION_LOG, 3); END");
    if (replaced) {
      CopySite(central_, central_.path, copy);
      CopySite(client2_, copy, client2_.path);
      SetAdminPasswordPrompt([](const char*, CTovVar& password) {
        password = MasterWord();
        return true;
      });
      EXPECT_TRUE(ReuseDatabase(CTovVar(2)));
      SetAdminPasswordPrompt(nullptr);
      user.Forget();
    }
    // Its first run, before anyone writes there: a whole run or one that
    // only sends.
    if (uploadFirst)
      Upload(client2_, 2);
    else
      Run(2);
    switch (action) {
      case kCentralChanges:
        change(central_, key, "central", 5);
        break;
      case kCopyChanges:
        change(client2_, key, "filial", 22);
        break;
      case kCopyDeletes:
        remove(client2_, key, 22);
        break;
      case kOtherChangesFirst:
        change(client3_, key, "loja 3", 33);
        Run(3);
        change(client2_, key, "filial", 22);
        break;
      case kCopyDeletesCentralChanges:
        remove(client2_, key, 22);
        change(central_, key, "central", 5);
        break;
    }
    Rounds(2);
    std::vector<std::string> mine;
    for (const std::string& l :
         KeysAndNames(SameEverywhere(underRecno ? rpltest::ClientesLines : rpltest::ProdutosLines))) {
      const int64_t k = std::stoll(l.substr(0, l.find('|')));
      if (k == key)
        mine.push_back(l.substr(l.find('|') + 1));
    }
    code += 10;
    return mine;
  };
  int index = 0;
  for (bool underRecno : {false, true})
    for (Action action : {kCentralChanges, kCopyChanges, kCopyDeletes, kOtherChangesFirst,
                          kCopyDeletesCentralChanges})
      for (bool gap : {false, true}) {
        const bool uploadFirst = (index >> 1) % 2 == 1;
        downloadBatch_ = (index >> 2) % 2 == 1 ? 10 : 200;
        ++index;
        SCOPED_TRACE(std::string(underRecno ? "RECNO, " : "code, ") + actionNames[action] +
                     (gap ? ", gap" : "") + (uploadFirst ? ", upload first" : "") +
                     (downloadBatch_ == 10 ? ", small packets" : ""));
        const std::vector<std::string> kept = scenario(underRecno, action, gap, uploadFirst, false);
        EXPECT_EQ(scenario(underRecno, action, gap, uploadFirst, true), kept);
      }
  EXPECT_TRUE(user.Seen().empty()) << user.Seen().front();
}

// One code entered and committed at the central database and at a branch
// before either heard of the other's row (each under a RECNO of its own):
// whichever side runs first, every database ends with one row under the
// code, the same everywhere, and nobody is told of a failure.
TEST_F(PacketTest, ACodeCommittedAtTheCentralDatabaseAndABranchEndsOneRowEverywhere)
{
  rpltest::Answers user;
  RegisterClients(true);
  Rounds(1);
  for (const bool uploadFirst : {false, true}) {
    SCOPED_TRACE(uploadFirst ? "the branch sends first" : "the branch receives first");
    const int64_t code = uploadFirst ? 7401 : 7400;
    Write(central_, InsertProduto(code, "da central", 1));
    Write(client2_, InsertProduto(code, "da loja 2", 22));
    if (uploadFirst)
      Upload(client2_, 2);
    Rounds(2);
    std::vector<std::string> lines;
    for (const std::string& line : SameEverywhere(rpltest::ProdutosLines))
      if (line.rfind(std::to_string(code) + "|", 0) == 0)
        lines.push_back(line);
    EXPECT_EQ(lines.size(), 1u);
  }
  EXPECT_TRUE(user.Seen().empty()) << user.Seen().front();
}

// A branch's own writes come back to it in its downloads: one it sent,
// coming back after it changed the row again (or deleted it, or entered a
// code again) without sending, never undoes what it has not sent yet.
TEST_F(PacketTest, AnOwnWriteComingBackNeverUndoesALaterOneNotYetSent)
{
  using namespace branchmoves;
  rpltest::Answers user;
  RegisterClients(true);
  Rounds(1);
  Write(client2_, InsertCliente(2, "um"));
  const int64_t row = Scalar("SELECT MAX(RECNO) FROM Clientes").ToInt64();
  Write(client2_, InsertProduto(7500, "um", 22));
  Upload(client2_, 2);
  Write(client2_, Rename(row, 22, "dois"));
  Write(client2_, ChangeProduto(7500, "dois", 22));
  Download(client2_, 2);
  Use(client2_);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM Clientes WHERE NOME = 'dois' AND RECNO = " + std::to_string(row)), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM Produtos WHERE NOME = 'dois' AND CODIGO = 7500"), 1);
  Upload(client2_, 2);
  Write(client2_, DeleteCliente(row, 22));
  Write(client2_, DeleteProduto(7500, 22));
  Write(client2_, InsertProduto(7500, "tres", 22));
  Download(client2_, 2);
  Use(client2_);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM Clientes WHERE RECNO = " + std::to_string(row)), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM Produtos WHERE CODIGO = 7500 AND NOME = 'tres'"), 1);
  Rounds(2);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM Clientes WHERE RECNO = " + std::to_string(row)), 0);
  std::vector<std::string> lines;
  for (const std::string& line : SameEverywhere(rpltest::ProdutosLines))
    if (line.rfind("7500|", 0) == 0)
      lines.push_back(line.substr(0, line.find("|1.50|")));
  EXPECT_EQ(lines, (std::vector<std::string>{"7500|tres"}));
  SameEverywhere(rpltest::ClientesLines);
  EXPECT_TRUE(user.Seen().empty()) << user.Seen().front();
}

// A branch restored from a backup and run once ends with exactly the central
// database's rows, the rows it wrote after the backup included (changed,
// deleted, deleted and entered again under a code), whichever backup it is
// restored from (the same one again, an older one, a newer one), and its
// generators (RECNO and generated codes) end past every number of its range
// the central database holds, so that what it writes next is new everywhere.
#include <gtest/gtest.h>
#include <ibase.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "database/replication.h"
#include "database/rplpacket.h"
#include "database/settings.h"
#include "rpl_sites.h"

namespace {

using rpltest::Count;
using rpltest::Exec;
using rpltest::HeldWriter;
using rpltest::Scalar;
using rpltest::Use;

std::string S(const CTovVar& v) { return v.IsText() ? v.GetText() : ""; }
std::string N(int64_t v) { return std::to_string(v); }

// The generator the record screen draws Produtos' codes from.
CTovGeneratorDef gProdutosCodigoGenerator("Produtos_CODIGO", 0);

class RestoredBranch : public ::testing::Test {
 protected:
  void SetUp() override
  {
    central_ = rpltest::MakeSite("rs-central", 1);
    rpltest::AddCentralRow();
    ASSERT_EQ(RegisterReplicationClient(2, CTovVar("uuid-2"), CTovVar("Loja 2")).ToInt(), 2);
    ASSERT_EQ(RegisterReplicationClient(3, CTovVar("uuid-3"), CTovVar("Loja 3")).ToInt(), 3);
    ASSERT_TRUE(Exec("UPDATE RPL_DATABASES SET LIBERADO = 'S'"));
    branch_ = rpltest::MakeSite("rs-branch2", 2);
    other_ = rpltest::MakeSite("rs-branch3", 3);
    for (rpltest::Site* s : {&central_, &branch_, &other_}) {
      Use(*s);
      CTovTable via;
      ASSERT_TRUE(MoveCodeGeneratorsIntoRange(s == &central_ ? 1 : s == &branch_ ? 2 : 3, via));
    }
  }
  void TearDown() override
  {
    for (rpltest::Site* s : {&central_, &branch_, &other_})
      rpltest::CloseSite(*s);
  }

  int32_t NumberOf(rpltest::Site& s) { return &s == &central_ ? 1 : &s == &branch_ ? 2 : 3; }

  // Sends what `from` holds for `to` until nothing is left, from where `to`
  // recorded it got to, as a run does (the client catches up first).
  void Sync(rpltest::Site& from, rpltest::Site& to)
  {
    const int32_t fromNumber = NumberOf(from), toNumber = NumberOf(to);
    for (int guard = 0; guard < 50; ++guard) {
      Use(to);
      int64_t start = Count("SELECT ULT_REGISTRO FROM RPL_DATABASES WHERE NUMERO = " + N(fromNumber));
      Use(from);
      if (fromNumber != 1) {
        CTovVar failure("");
        ASSERT_TRUE(CatchUpWithCentral(fromNumber, start, failure)) << S(failure);
      }
      CTovVar packet;
      PacketBuildStatus status = PACKET_ERROR;
      BuildReplicationPacket(packet, start, fromNumber == 1 ? toNumber : 0, fromNumber == 1 ? 0 : fromNumber, 10,
                             &status);
      ASSERT_TRUE(status == PACKET_BUILT || status == PACKET_NOTHING) << status;
      if (packet.Length() == 0)
        return;
      Use(to);
      CTovVar error;
      ASSERT_TRUE(ApplyReplicationPacket(packet, false, &error, nullptr)) << S(error);
    }
    ADD_FAILURE() << "no end";
  }
  // A branch's run: download, then upload.
  void Run(rpltest::Site& b)
  {
    Sync(central_, b);
    Sync(b, central_);
  }

  // The branch's file copied aside (closed meanwhile), and put back.
  std::string Backup()
  {
    std::string path = branch_.path + ".backup" + N(++backups_);
    Copy(branch_.path, path);
    return path;
  }
  void Restore(const std::string& backup) { Copy(backup, branch_.path); }
  void Copy(const std::string& from, const std::string& to)
  {
    rpltest::CloseSite(branch_);
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    branch_.db = new CTovDb();
    ASSERT_TRUE(branch_.db->Open("SYSDBA", "", branch_.path.c_str()));
    Use(branch_);
  }

  // Writes as the table layer stamps them (ACAO 'i', 'a', 'e').
  std::string Stamp(rpltest::Site& s)
  {
    return "ULT_HORA = CURRENT_TIMESTAMP, ULT_USUARIO = " + N(10 + NumberOf(s)) +
           ", ULT_ESTACAO = GEN_ID(BANCO_DADOS,0)";
  }
  // A product under that code (0: a generated one); its RECNO.
  int64_t AddProduto(rpltest::Site& s, int64_t code, const std::string& nome)
  {
    Use(s);
    if (code == 0)
      code = Scalar("SELECT GEN_ID(Produtos_CODIGO,1) FROM RDB$DATABASE").ToInt64();
    EXPECT_TRUE(Exec("INSERT INTO Produtos (RECNO,ACAO,ULT_HORA,ULT_USUARIO,ULT_ESTACAO,CODIGO,NOME,PRECO) VALUES "
                     "(GEN_ID(Produtos,1),'i',CURRENT_TIMESTAMP," +
                     N(10 + NumberOf(s)) + ",GEN_ID(BANCO_DADOS,0)," + N(code) + ",'" + nome + "',1.5)"));
    return Count("SELECT MAX(RECNO) FROM Produtos WHERE CODIGO = " + N(code));
  }
  int64_t AddCliente(rpltest::Site& s, const std::string& nome)
  {
    Use(s);
    const int64_t recno = Scalar("SELECT GEN_ID(Clientes,1) FROM RDB$DATABASE").ToInt64();
    EXPECT_TRUE(Exec("INSERT INTO Clientes (RECNO,ACAO,ULT_HORA,ULT_USUARIO,ULT_ESTACAO,NOME,VALOR) VALUES (" +
                     N(recno) + ",'i',CURRENT_TIMESTAMP," + N(10 + NumberOf(s)) + ",GEN_ID(BANCO_DADOS,0),'" + nome +
                     "',1)"));
    return recno;
  }
  // Row of a table (0 Produtos, 1 Clientes) by RECNO.
  void Change(rpltest::Site& s, int table, int64_t recno, const std::string& nome)
  {
    Use(s);
    EXPECT_TRUE(Exec(std::string("UPDATE ") + kTables[table] + " SET ACAO = 'a', NOME = '" + nome + "', " +
                     Stamp(s) + " WHERE RECNO = " + N(recno)));
  }
  void Delete(rpltest::Site& s, int table, int64_t recno)
  {
    Use(s);
    EXPECT_TRUE(Exec(std::string("EXECUTE BLOCK AS BEGIN UPDATE ") + kTables[table] + " SET ACAO = 'e', " + Stamp(s) +
                     " WHERE RECNO = " + N(recno) + "; DELETE FROM " + kTables[table] + " WHERE RECNO = " + N(recno) +
                     "; END"));
  }
  int64_t Add(rpltest::Site& s, int table, const std::string& nome)
  {
    return table == 0 ? AddProduto(s, 0, nome) : AddCliente(s, nome);
  }

  // Every database holds the central database's rows of both tables.
  void ExpectEqual(const std::string& when)
  {
    Use(central_);
    const std::vector<std::string> produtos = rpltest::ProdutosLines(), clientes = rpltest::ClientesLines();
    for (rpltest::Site* s : {&branch_, &other_}) {
      Use(*s);
      EXPECT_EQ(rpltest::ProdutosLines(), produtos) << when << ": " << s->name;
      EXPECT_EQ(rpltest::ClientesLines(), clientes) << when << ": " << s->name;
    }
  }
  // The branch's generators stand past every number of its range the
  // central database holds.
  void ExpectGeneratorsPastCentral(const std::string& when)
  {
    const int64_t low = RecnoRangeStart(2), high = RecnoRangeStart(3);
    const std::string range = " BETWEEN " + N(low + 1) + " AND " + N(high - 1);
    Use(central_);
    const int64_t produtos = Count("SELECT MAX(RECNO) FROM Produtos WHERE RECNO" + range);
    const int64_t clientes = Count("SELECT MAX(RECNO) FROM Clientes WHERE RECNO" + range);
    const int64_t codes = Count("SELECT MAX(CODIGO) FROM Produtos WHERE CODIGO" + range);
    Use(branch_);
    EXPECT_GE(rpltest::Generator("Produtos"), produtos) << when;
    EXPECT_GE(rpltest::Generator("Clientes"), clientes) << when;
    EXPECT_GE(rpltest::Generator("Produtos_CODIGO"), codes) << when;
  }

  static constexpr const char* kTables[2] = {"Produtos", "Clientes"};
  rpltest::Site central_, branch_, other_;
  int backups_ = 0;
};

// Under a code: the code deleted and entered again after the backup (a new
// row, another RECNO). The restored branch holds the new row, not the old
// one, and its later changes of the new row reach everyone.
TEST_F(RestoredBranch, TakesBackACodeDeletedAndEnteredAgainAfterTheBackup)
{
  const int64_t old = AddProduto(branch_, 7, "antigo");
  Run(branch_);
  const std::string backup = Backup();
  Delete(branch_, 0, old);
  const int64_t again = AddProduto(branch_, 7, "novo");
  ASSERT_NE(again, old);
  Run(branch_);
  Run(other_);
  Restore(backup);
  Run(branch_);
  ExpectEqual("após a restauração");
  ExpectGeneratorsPastCentral("após a restauração");
  Use(central_);
  EXPECT_EQ(Count("SELECT RECNO FROM Produtos WHERE CODIGO = 7"), again);
  // A later change of the row entered again goes everywhere.
  Change(branch_, 0, again, "alterado");
  Run(branch_);
  Run(other_);
  ExpectEqual("após a alteração");
  Use(other_);
  EXPECT_EQ(S(Scalar("SELECT TRIM(NOME) FROM Produtos WHERE CODIGO = 7")), "alterado");
}

// A row deleted and sent after the backup, and a row changed after it, in
// both tables: the restored branch loses the one and holds the other as the
// central database does; a new row it writes then takes a number of its own.
TEST_F(RestoredBranch, TakesBackRowsDeletedOrChangedAfterTheBackup)
{
  for (int table : {0, 1}) {
    SCOPED_TRACE(kTables[table]);
    const int64_t deleted = Add(branch_, table, "apagada");
    const int64_t changed = Add(branch_, table, "antes");
    Run(branch_);
    const std::string backup = Backup();
    Delete(branch_, table, deleted);
    Change(branch_, table, changed, "depois");
    const int64_t newer = Add(branch_, table, "nova");
    Run(branch_);
    Run(other_);
    Restore(backup);
    Run(branch_);
    ExpectEqual("após a restauração");
    ExpectGeneratorsPastCentral("após a restauração");
    Use(branch_);
    EXPECT_EQ(Count(std::string("SELECT COUNT(*) FROM ") + kTables[table] + " WHERE RECNO = " + N(deleted)), 0);
    // Written there now, a row is a new one everywhere: it replaces none.
    const int64_t next = Add(branch_, table, "seguinte");
    EXPECT_GT(next, newer);
    Run(branch_);
    Run(other_);
    ExpectEqual("após a nova linha");
    Use(central_);
    EXPECT_EQ(Count(std::string("SELECT COUNT(*) FROM ") + kTables[table] + " WHERE RECNO IN (" + N(newer) + "," +
                    N(next) + ")"),
              2);
  }
}

// Restored twice from one backup, with writes sent between; then from an
// older backup, and from a newer one taken since: each time one run brings
// the central database's rows, and nothing written next replaces a row.
TEST_F(RestoredBranch, EndsEqualRestoredAgainFromTheSameAnOlderOrANewerBackup)
{
  std::vector<int64_t> rows[2];
  auto write = [&](const std::string& tag) {
    for (int table : {0, 1}) {
      rows[table].push_back(Add(branch_, table, tag));
      Change(branch_, table, rows[table].front(), tag + "-alt");
      if (rows[table].size() > 2) {
        Delete(branch_, table, rows[table][1]);
        rows[table].erase(rows[table].begin() + 1);
      }
    }
    // The other branch changes the branch's rows too.
    Run(branch_);
    Run(other_);
    for (int table : {0, 1})
      Change(other_, table, rows[table].back(), tag + "-outra");
    Run(other_);
  };
  write("a");
  Run(branch_);
  const std::string older = Backup();
  write("b");
  Run(branch_);
  const std::string backup = Backup();
  write("c");
  Run(branch_);
  for (const char* step : {"de novo", "outra vez"}) {
    Restore(backup);
    Run(branch_);
    ExpectEqual(std::string("restaurada ") + step);
    ExpectGeneratorsPastCentral(std::string("restaurada ") + step);
    write(std::string("d") + step);
    Run(branch_);
  }
  Restore(older);
  Run(branch_);
  ExpectEqual("restaurada da mais antiga");
  ExpectGeneratorsPastCentral("restaurada da mais antiga");
  write("e");
  Run(branch_);
  const std::string newer = Backup();
  write("f");
  Run(branch_);
  Restore(newer);
  Run(branch_);
  ExpectEqual("restaurada da mais nova");
  ExpectGeneratorsPastCentral("restaurada da mais nova");
  write("g");
  Run(branch_);
  Run(other_);
  ExpectEqual("no fim");
}

// A transaction open at the central database holds the restored branch's
// first download back before the rows it wrote after the backup: the rows
// it writes then still take numbers (RECNOs and generated codes) of their
// own, and once the transaction ends everyone holds the same rows.
TEST_F(RestoredBranch, WritesAfterARunHeldBackByAnOpenTransactionTakeNumbersOfTheirOwn)
{
  Add(branch_, 0, "antes");
  Add(branch_, 1, "antes");
  Run(branch_);
  const std::string backup = Backup();
  Use(central_);
  HeldWriter open(central_.path, "INSERT INTO Produtos (RECNO,ACAO,ULT_HORA,ULT_USUARIO,ULT_ESTACAO,CODIGO,NOME,"
                                      "PRECO) VALUES (GEN_ID(Produtos,1),'i',CURRENT_TIMESTAMP,11,1,-500,'aberta',1)");
  ASSERT_TRUE(open.Ok());
  const int64_t produto = Add(branch_, 0, "depois");
  const int64_t cliente = Add(branch_, 1, "depois");
  Use(branch_);
  const int64_t code = Count("SELECT CODIGO FROM Produtos WHERE RECNO = " + N(produto));
  Run(branch_);
  Restore(backup);
  Run(branch_);
  const int64_t produto2 = Add(branch_, 0, "restaurada");
  const int64_t cliente2 = Add(branch_, 1, "restaurada");
  Use(branch_);
  EXPECT_GT(produto2, produto);
  EXPECT_GT(cliente2, cliente);
  EXPECT_GT(Count("SELECT CODIGO FROM Produtos WHERE RECNO = " + N(produto2)), code);
  ASSERT_TRUE(open.Commit());
  Run(branch_);
  Run(other_);
  Run(branch_);
  ExpectEqual("no fim");
  ExpectGeneratorsPastCentral("no fim");
  Use(central_);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM Produtos WHERE NOME IN ('depois', 'restaurada')"), 2);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM Clientes WHERE NOME IN ('depois', 'restaurada')"), 2);
}

}  // namespace

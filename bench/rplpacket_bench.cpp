// What a branch's long chain of moves of one row costs in replication: the
// build of the upload of N changes of the key of one row (to and fro between
// two codes, and on through new codes), and the central database's apply of
// it, against the build and apply of N plain changes of one row over a log
// of the same length, in the same run on the embedded engine. A chain that
// grows with N must cost about N times a move, not N times the chain.
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/columnvalue.h"
#include "base/messages.h"
#include "bench/benchutil.h"
#include "database/declarations.h"
#include "database/objectupkeep.h"
#include "database/replication.h"
#include "database/rplpacket.h"
#include "database/stations.h"
#include "database/tovdb.h"
#include "database/tovtable.h"
#include "database/upkeep.h"

namespace {

using bench::Clock;
using bench::Seconds;

CTovVar ProdutosFields()
{
  CTovVar fields(ListDim{0, 1});
  AddFieldDef(fields, COL_INT64, "CODIGO", 0, 8);
  AddFieldDef(fields, COL_TEXT, "NOME", 0, 40);
  AddFieldDef(fields, COL_DOUBLE, "PRECO", 0, 8);
  return fields;
}

// A replicated table known by a code: a move changes the code.
CTovTableDef gProdutosDef("Produtos", ProdutosFields(), 1, nullptr);
CTovIndexDef gProdutosKey("Produtos", "RECNO", 0);
CTovIndexDef gProdutosCodigo("PRODUTOS_CODIGO", "Produtos", "CODIGO");
CTovReplicaDef gProdutosReplica("Produtos", "CODIGO", 1, "");

// A replicated table known by RECNO: a move changes the RECNO.
CTovTableDef gContasDef("Contas", ProdutosFields(), 1, nullptr);
CTovIndexDef gContasKey("Contas", "RECNO", 0);
CTovReplicaDef gContasReplica("Contas", "RECNO", 1, "");

[[noreturn]] void Fail(const std::string& what)
{
  std::fprintf(stderr, "rplpacket_bench: %s\n", what.c_str());
  std::exit(1);
}

void Use(CTovDb* db)
{
  UnregisterStation();
  gExclusiveForced = false;
  gDatabase = db;
}

CTovDb* MakeSite(const std::string& path, int32_t number)
{
  auto* db = new CTovDb();
  db->CreateDatabase("SYSDBA", "", path.c_str());
  if (!db->Open("SYSDBA", "", path.c_str()))
    Fail("open " + path);
  Use(db);
  int32_t ask = 0;
  CTovTable t;
  if (!UpdateGenerators(ask) || !t.SetGenerator("BANCO_DADOS", number) || !UpdateTables(ask) ||
      !UpdateGenerators(ask) || !UpdateIndices(ask) || !UpdateTriggers(ask))
    Fail("schema of " + path);
  UnregisterStation();
  return db;
}

void Exec(const std::string& sql)
{
  CTovTable t;
  if (!t.Open("RDB$DATABASE", false, true, nullptr, -2) || !t.Execute(sql.c_str(), false) || !t.Commit(true, false))
    Fail(sql);
  t.Close();
}

int64_t Count(const std::string& sql)
{
  CTovTable t;
  int64_t n = -1;
  if (t.Open("RDB$DATABASE", false, true, nullptr, -2) && t.Query(sql.c_str(), true, true, false) && !t.IsEof())
    n = CTovVar(t.GetColumnValue(0)).ToInt64();
  t.Close();
  return n;
}

const char* const kStamp = "ULT_HORA = CURRENT_TIMESTAMP, ULT_USUARIO = 22, ULT_ESTACAO = GEN_ID(BANCO_DADOS,0)";

struct Site {
  CTovDb* db;
  int32_t number;
};

// Every packet of from's log for to after what to has taken, built and then
// applied in turn: the seconds spent building and applying them.
void Sync(const Site& from, const Site& to, double& build, double& apply, int& packets)
{
  build = apply = 0;
  packets = 0;
  for (int guard = 0; guard < 10000; ++guard) {
    Use(to.db);
    int64_t start = Count("SELECT ULT_REGISTRO FROM RPL_DATABASES WHERE NUMERO = " + std::to_string(from.number));
    Use(from.db);
    if (from.number != 1) {
      CTovVar failure("");
      if (!CatchUpWithCentral(from.number, start, failure))
        Fail("catch up");
    }
    CTovVar packet;
    PacketBuildStatus status = PACKET_ERROR;
    auto began = Clock::now();
    BuildReplicationPacket(packet, start, from.number == 1 ? to.number : 0, from.number == 1 ? 0 : from.number, 200,
                           &status, nullptr);
    build += Seconds(began);
    if (status == PACKET_NOTHING)
      return;
    if (status != PACKET_BUILT)
      Fail("build");
    Use(to.db);
    CTovVar error;
    began = Clock::now();
    if (!ApplyReplicationPacket(packet, false, &error, nullptr))
      Fail(std::string("apply: ") + (error.IsText() ? error.GetText() : ""));
    apply += Seconds(began);
    ++packets;
  }
  Fail("no end");
}

}  // namespace

int main(int argc, char** argv)
{
  // "deletions N": the central database's download of N deletions of rows
  // under a code, against N plain changes of those rows, in the same run.
  // "recno-deletions N": the same under RECNO, the branch having moved every
  // tenth row away and back before. "recno-scattered N": the same with the
  // rows' RECNOs a hundred apart, each deletion's key far from the others'.
  const bool scattered = argc > 1 && std::string(argv[1]) == "recno-scattered";
  const bool underRecno = argc > 1 && (std::string(argv[1]) == "recno-deletions" || scattered);
  const bool deletions = argc > 1 && (std::string(argv[1]) == "deletions" || underRecno);
  std::vector<int> sizes;
  for (int i = deletions ? 2 : 1; i < argc; ++i)
    sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty())
    sizes = {300, 1000, 2000};
  const std::string folder = bench::EmbeddedDatabaseFolder("vt-rplbench");
  if (folder.empty())
    return 1;
  gCurrentUser = 0;
  const Site central{MakeSite(folder + "/central.fdb", 1), 1};
  const Site branch{MakeSite(folder + "/branch.fdb", 2), 2};
  Use(central.db);
  {
    CTovTable t;
    if (!t.Open("RPL_DATABASES", false, false, nullptr, -2))
      Fail("registry");
    t.Query("SELECT * FROM RPL_DATABASES WHERE NUMERO = 1");
    t.SetField("NOME", CTovVar("SERVIDOR"));
    t.SetField("NUMERO", CTovVar(1));
    t.SetField("CLIENT_UUID", CTovVar("uuid-central"));
    if (!t.Insert() || !t.Commit(true, true))
      Fail("central row");
    t.Close();
  }
  if (RegisterReplicationClient(2, CTovVar("uuid-2"), CTovVar("Loja 2")).ToInt() != 2)
    Fail("register");
  Exec("UPDATE RPL_DATABASES SET LIBERADO = 'S'");

  if (deletions) {
    const int n = sizes.empty() ? 20000 : sizes.front();
    const std::string table = underRecno ? "Contas" : "Produtos";
    Use(central.db);
    Exec("EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN WHILE (i < " + std::to_string(n) + ") DO BEGIN INSERT INTO " +
         table + " (RECNO, ACAO, ULT_HORA, ULT_USUARIO, ULT_ESTACAO, CODIGO, NOME, PRECO) VALUES (" +
         (scattered ? std::string("1000 + 100 * :i") : "GEN_ID(" + table + ", 1)") + ", 'i', CURRENT_TIMESTAMP, 5, GEN_ID(BANCO_DADOS, 0), 1000 + :i, 'linha', 1); i = i + 1; END END");
    double build = 0, apply = 0;
    int packets = 0;
    Sync(central, branch, build, apply, packets);
    if (underRecno) {
      Use(branch.db);
      Exec("UPDATE Contas SET ACAO = 'a', RECNO = RECNO + 100000000, " + std::string(kStamp) +
           (scattered ? " WHERE MOD(RECNO / 100, 10) = 0" : " WHERE MOD(RECNO, 10) = 0"));
      Exec("UPDATE Contas SET ACAO = 'a', RECNO = RECNO - 100000000, " + std::string(kStamp) +
           " WHERE RECNO > 100000000");
      Sync(branch, central, build, apply, packets);
    }
    Use(central.db);
    Exec("UPDATE " + table +
         " SET ACAO = 'a', PRECO = 2, ULT_HORA = CURRENT_TIMESTAMP, ULT_USUARIO = 5, ULT_ESTACAO = "
         "GEN_ID(BANCO_DADOS,0)");
    double plainBuild = 0, plainApply = 0;
    int plainPackets = 0;
    Sync(central, branch, plainBuild, plainApply, plainPackets);
    Use(central.db);
    Exec("EXECUTE BLOCK AS BEGIN UPDATE " + table +
         " SET ACAO = 'e', ULT_HORA = CURRENT_TIMESTAMP, ULT_USUARIO = 5, ULT_ESTACAO = GEN_ID(BANCO_DADOS,0); "
         "DELETE FROM " + table + "; END");
    double delBuild = 0, delApply = 0;
    int delPackets = 0;
    Sync(central, branch, delBuild, delApply, delPackets);
    Use(branch.db);
    const int64_t left = Count("SELECT COUNT(*) FROM " + table);
    std::printf("rplpacket_bench: a download of %d deletions under %s against %d changes\n", n,
                scattered ? "RECNO, keys a hundred apart," : underRecno ? "RECNO" : "a code", n);
    std::printf("  build: deletions %.3f s, changes %.3f s, ratio %.2f; apply: %.3f s, %.3f s, ratio %.2f; "
                "rows left %lld\n",
                delBuild, plainBuild, delBuild / plainBuild, delApply, plainApply, delApply / plainApply,
                (long long)left);
    Use(nullptr);
    for (CTovDb* db : {central.db, branch.db}) {
      db->Close();
      delete db;
    }
    std::filesystem::remove_all(folder);
    return left == 0 ? 0 : 1;
  }

  std::printf("rplpacket_bench: a branch's upload of N changes of one row, embedded Firebird 3\n");
  std::printf("  %-22s %6s %10s %10s %7s %10s %10s %7s\n", "moves", "N", "build s", "plain s", "ratio", "apply s",
              "plain s", "ratio");
  int64_t code = 1000;
  bool ok = true;
  for (const bool toAndFro : {true, false}) {
    for (const int n : sizes) {
      const int64_t plain = code, moved = code + 1;
      Use(central.db);
      for (const int64_t c : {plain, moved})
        Exec("INSERT INTO Produtos (RECNO, ACAO, ULT_HORA, ULT_USUARIO, ULT_ESTACAO, CODIGO, NOME, PRECO) VALUES "
             "(GEN_ID(Produtos, 1), 'i', CURRENT_TIMESTAMP, 5, GEN_ID(BANCO_DADOS, 0), " +
             std::to_string(c) + ", '" + (c == plain ? "simples" : "movido") + "', 1)");
      double build = 0, apply = 0;
      int packets = 0;
      Sync(central, branch, build, apply, packets);
      Sync(branch, central, build, apply, packets);

      // N plain changes of one row: 2N entries, as many as N moves write.
      Use(branch.db);
      Exec("EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN WHILE (i < " + std::to_string(2 * n) +
           ") DO BEGIN UPDATE Produtos SET ACAO = 'a', PRECO = :i, " + kStamp +
           " WHERE CODIGO = " + std::to_string(plain) + "; i = i + 1; END END");
      double plainBuild = 0, plainApply = 0;
      int plainPackets = 0;
      Sync(branch, central, plainBuild, plainApply, plainPackets);

      // N moves of the other row: to and fro between two codes, or on
      // through a new code each time.
      const std::string to = toAndFro ? "IIF(MOD(:i, 2) = 0, " + std::to_string(moved + 1) + ", " +
                                            std::to_string(moved) + ")"
                                      : std::to_string(moved) + " + 10 + :i";
      const std::string from = toAndFro ? "IIF(MOD(:i, 2) = 0, " + std::to_string(moved) + ", " +
                                              std::to_string(moved + 1) + ")"
                                        : "IIF(:i = 0, " + std::to_string(moved) + ", " + std::to_string(moved) +
                                              " + 9 + :i)";
      Exec("EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN WHILE (i < " + std::to_string(n) +
           ") DO BEGIN UPDATE Produtos SET ACAO = 'a', CODIGO = " + to + ", " + kStamp + " WHERE CODIGO = " + from +
           "; i = i + 1; END END");
      double moveBuild = 0, moveApply = 0;
      int movePackets = 0;
      Sync(branch, central, moveBuild, moveApply, movePackets);
      const int64_t last = toAndFro ? (n % 2 ? moved + 1 : moved) : moved + 10 + n - 1;
      Use(central.db);
      const bool arrived = Count("SELECT COUNT(*) FROM Produtos WHERE CODIGO = " + std::to_string(last) +
                                 " AND NOME = 'movido'") == 1;
      ok = ok && arrived;
      std::printf("  %-22s %6d %10.3f %10.3f %7.2f %10.3f %10.3f %7.2f%s\n", toAndFro ? "to and fro" : "on, new codes",
                  n, moveBuild, plainBuild, moveBuild / plainBuild, moveApply, plainApply, moveApply / plainApply,
                  arrived ? "" : "  (the row did not arrive)");
      std::fflush(stdout);
      code += 100000;
    }
  }
  Use(nullptr);
  for (CTovDb* db : {central.db, branch.db}) {
    db->Close();
    delete db;
  }
  std::filesystem::remove_all(folder);
  return ok ? 0 : 1;
}

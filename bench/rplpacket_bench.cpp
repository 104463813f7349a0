// What a download costs in replication: the central database's build and a
// branch's apply of N inserts of rows, N changes of them and N deletions of
// them, under a code and under RECNO, in the same run on the embedded
// engine. The changes are the baseline: the inserts and the deletions are
// given as ratios to them, and each kind in milliseconds per entry.
#include <stdlib.h>

#include <cctype>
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

// A replicated table known by a code.
CTovTableDef gProdutosDef("Produtos", ProdutosFields(), 1, nullptr);
CTovIndexDef gProdutosKey("Produtos", "RECNO", 0);
CTovIndexDef gProdutosCodigo("PRODUTOS_CODIGO", "Produtos", "CODIGO");
CTovReplicaDef gProdutosReplica("Produtos", "CODIGO", 1, "");

// A replicated table known by RECNO.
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

// The seconds one kind of download took, and its packets.
struct Timing {
  double build = 0, apply = 0;
  int packets = 0;
};

// The inserts, changes and deletions of n rows of a table at the central
// database, each downloaded by the branch in turn; rows a hundred RECNOs
// apart when scattered.
bool Measure(const Site& central, const Site& branch, const std::string& table, int n, bool scattered,
             Timing& inserts, Timing& changes, Timing& deletions)
{
  Use(central.db);
  Exec("EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN WHILE (i < " + std::to_string(n) + ") DO BEGIN INSERT INTO " +
       table + " (RECNO, ACAO, ULT_HORA, ULT_USUARIO, ULT_ESTACAO, CODIGO, NOME, PRECO) VALUES (" +
       (scattered ? std::string("1000 + 100 * :i") : "GEN_ID(" + table + ", 1)") +
       ", 'i', CURRENT_TIMESTAMP, 5, GEN_ID(BANCO_DADOS, 0), 1000 + :i, 'linha', 1); i = i + 1; END END");
  Sync(central, branch, inserts.build, inserts.apply, inserts.packets);
  Use(central.db);
  Exec("UPDATE " + table +
       " SET ACAO = 'a', PRECO = 2, ULT_HORA = CURRENT_TIMESTAMP, ULT_USUARIO = 5, ULT_ESTACAO = "
       "GEN_ID(BANCO_DADOS,0)");
  Sync(central, branch, changes.build, changes.apply, changes.packets);
  Use(branch.db);
  const bool changed = Count("SELECT COUNT(*) FROM " + table + " WHERE PRECO = 2") == n;
  Use(central.db);
  Exec("EXECUTE BLOCK AS BEGIN UPDATE " + table +
       " SET ACAO = 'e', ULT_HORA = CURRENT_TIMESTAMP, ULT_USUARIO = 5, ULT_ESTACAO = GEN_ID(BANCO_DADOS,0); "
       "DELETE FROM " + table + "; END");
  Sync(central, branch, deletions.build, deletions.apply, deletions.packets);
  Use(branch.db);
  return changed && Count("SELECT COUNT(*) FROM " + table) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
  // N (default 20000): the rows of each download. "deletions N",
  // "recno-deletions N" and "recno-scattered N": one table only (under a
  // code; under RECNO; under RECNO with the rows a hundred apart).
  const std::string only = argc > 1 && !std::isdigit(static_cast<unsigned char>(argv[1][0])) ? argv[1] : "";
  const int n = argc > (only.empty() ? 1 : 2) ? std::atoi(argv[only.empty() ? 1 : 2]) : 20000;
  if (n <= 0)
    Fail("a number of rows");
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

  struct Case {
    const char* arg;
    const char* label;
    const char* table;
    bool scattered;
  };
  const Case cases[] = {{"deletions", "a code", "Produtos", false},
                        {"recno-deletions", "RECNO", "Contas", false},
                        {"recno-scattered", "RECNO, a hundred apart", "Contas", true}};
  std::printf("rplpacket_bench: a download of %d rows (inserts, changes, deletions), embedded Firebird 3; "
              "baseline: the changes\n",
              n);
  std::printf("  %-24s %-10s %9s %9s %8s %9s %9s %8s\n", "key", "entries", "build s", "ms/entry", "ratio",
              "apply s", "ms/entry", "ratio");
  bool ok = true;
  for (const Case& c : cases) {
    if (only.empty() ? c.scattered : only != c.arg)
      continue;
    Timing inserts, changes, deletions;
    const bool ended = Measure(central, branch, c.table, n, c.scattered, inserts, changes, deletions);
    ok = ok && ended;
    for (const auto& [kind, t] : {std::pair<const char*, const Timing&>{"inserts", inserts},
                                   std::pair<const char*, const Timing&>{"changes", changes},
                                   std::pair<const char*, const Timing&>{"deletions", deletions}})
      std::printf("  %-24s %-10s %9.3f %9.3f %8.2f %9.3f %9.3f %8.2f%s\n", c.label, kind, t.build,
                  1000 * t.build / n, t.build / changes.build, t.apply, 1000 * t.apply / n, t.apply / changes.apply,
                  ended ? "" : "  (the branch does not hold what was sent)");
    std::fflush(stdout);
  }
  Use(nullptr);
  for (CTovDb* db : {central.db, branch.db}) {
    db->Close();
    delete db;
  }
  std::filesystem::remove_all(folder);
  return ok ? 0 : 1;
}

// What every workstation pays at every start: the schema upkeep (generators,
// tables) and the workstation registration on an up-to-date database holding
// the framework's tables and 200 more declared ones, against the bare
// catalogue reads that upkeep needs (RDB$RELATIONS, RDB$RELATION_FIELDS,
// RDB$GENERATORS through raw client calls), in the same run on the embedded
// engine.
#include <ibase.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/columnvalue.h"
#include "base/messages.h"
#include "bench/benchutil.h"
#include "database/declarations.h"
#include "database/stations.h"
#include "database/tovdb.h"
#include "database/tovtable.h"
#include "database/upkeep.h"

namespace {

const int kTables = 200;
const int kRounds = 20;

using bench::Seconds;

void Die(const char* what, const ISC_STATUS* status)
{
  char line[512];
  const ISC_STATUS* p = status;
  std::fprintf(stderr, "%s failed\n", what);
  while (fb_interpret(line, sizeof line, &p) > 0)
    std::fprintf(stderr, "  %s\n", line);
  std::exit(1);
}

// Runs a query and fetches every row; returns the row count.
int RawFetchAll(isc_db_handle* db, isc_tr_handle* tr, const char* sql)
{
  ISC_STATUS_ARRAY status;
  isc_stmt_handle stmt = 0;
  if (isc_dsql_allocate_statement(status, db, &stmt))
    Die("allocate", status);
  XSQLDA* out = static_cast<XSQLDA*>(std::calloc(1, XSQLDA_LENGTH(8)));
  out->version = SQLDA_VERSION1;
  out->sqln = 8;
  if (isc_dsql_prepare(status, tr, &stmt, 0, sql, 3, out))
    Die("prepare", status);
  std::vector<std::vector<char>> buffers(size_t(out->sqld));
  std::vector<short> nulls(size_t(out->sqld));
  for (int i = 0; i < out->sqld; ++i) {
    buffers[size_t(i)].resize(size_t(out->sqlvar[i].sqllen) + 2);
    out->sqlvar[i].sqldata = buffers[size_t(i)].data();
    out->sqlvar[i].sqlind = &nulls[size_t(i)];
  }
  if (isc_dsql_execute(status, tr, &stmt, 1, nullptr))
    Die("execute", status);
  int rows = 0;
  while (isc_dsql_fetch(status, &stmt, 1, out) == 0)
    ++rows;
  isc_dsql_free_statement(status, &stmt, DSQL_drop);
  std::free(out);
  return rows;
}

}  // namespace

int main()
{
  // A private folder for the database and the embedded engine's lock files.
  std::string folder = (std::filesystem::temp_directory_path() / ("vt-upkeep-bench-" + std::to_string(getpid()))).string();
  std::filesystem::create_directories(folder + "/lock");
  setenv("FIREBIRD_LOCK", (folder + "/lock").c_str(), 1);
  std::string path = folder + "/bench.fdb";
  SetMessageAnswerHook([](const char* message, const char*, int32_t) -> int32_t {
    std::fprintf(stderr, "unexpected box: %s\n", message);
    std::exit(1);
  });

  // 200 more tables in the declarations, as an application program has them.
  std::vector<std::string> names;
  for (int i = 0; i < kTables; ++i)
    names.push_back("BENCH_TABELA_" + std::to_string(i));
  CTovVar fields(ListDim{0, 1});
  AddFieldDef(fields, COL_TEXT, "NOME", 0, 40);
  AddFieldDef(fields, COL_DOUBLE, "VALOR", 0, 8);
  AddFieldDef(fields, COL_INT64, "CODIGO", 0, 8);
  AddFieldDef(fields, COL_DATE, "DATA", 0, 4);
  for (const std::string& name : names)
    new CTovTableDef(name.c_str(), fields, 1, nullptr);

  CTovDb db;
  db.CreateDatabase("SYSDBA", "", path.c_str());
  if (!db.Open("SYSDBA", "", path.c_str())) {
    std::fprintf(stderr, "open: %s\n", db.GetErrorText());
    return 1;
  }
  int32_t ask = 0;
  if (!UpdateGenerators(ask) || !UpdateTables(ask)) {
    std::fprintf(stderr, "first upkeep failed\n");
    return 1;
  }
  UnregisterStation();

  // The start of a workstation on the up-to-date database.
  auto start = bench::Clock::now();
  for (int r = 0; r < kRounds; ++r) {
    ask = 1;
    if (!UpdateGenerators(ask) || !UpdateTables(ask) || ask != 1) {
      std::fprintf(stderr, "upkeep changed something\n");
      return 1;
    }
    UnregisterStation();
    if (!CheckStations(true)) {
      std::fprintf(stderr, "workstation check refused\n");
      return 1;
    }
    UnregisterStation();
  }
  double layer = Seconds(start) / kRounds;
  db.Close();

  // The bare catalogue reads, through the client directly.
  ISC_STATUS_ARRAY status;
  isc_db_handle raw = 0;
  char dpb[] = {isc_dpb_version1, isc_dpb_user_name, 6, 'S', 'Y', 'S', 'D', 'B', 'A',
                isc_dpb_lc_ctype, 9, 'I', 'S', 'O', '8', '8', '5', '9', '_', '1'};
  if (isc_attach_database(status, 0, path.c_str(), &raw, short(sizeof dpb), dpb))
    Die("attach", status);
  int relations = 0, fieldRows = 0, generators = 0;
  start = bench::Clock::now();
  for (int r = 0; r < kRounds; ++r) {
    isc_tr_handle tr = 0;
    if (isc_start_transaction(status, &tr, 1, &raw, 0, nullptr))
      Die("start", status);
    relations = RawFetchAll(&raw, &tr, "SELECT RDB$RELATION_NAME FROM RDB$RELATIONS");
    fieldRows = RawFetchAll(&raw, &tr,
                            "SELECT RF.RDB$RELATION_NAME, RF.RDB$FIELD_NAME, F.RDB$FIELD_TYPE, F.RDB$CHARACTER_LENGTH "
                            "FROM RDB$RELATION_FIELDS RF JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE");
    generators = RawFetchAll(&raw, &tr, "SELECT RDB$GENERATOR_NAME FROM RDB$GENERATORS");
    isc_commit_transaction(status, &tr);
  }
  double bare = Seconds(start) / kRounds;
  isc_detach_database(status, &raw);

  std::printf("declared tables: %d (%d relations, %d columns, %d generators in the catalogue)\n",
              gTableDefs->Count(), relations, fieldRows, generators);
  std::printf("upkeep + workstation registration: %.2f ms per start\n", layer * 1000);
  std::printf("bare catalogue reads:              %.2f ms per start\n", bare * 1000);
  std::printf("ratio (upkeep / bare): %.1f\n", layer / bare);
  std::filesystem::remove_all(folder);
  return 0;
}

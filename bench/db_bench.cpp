// What the table object costs over the bare Firebird client: 20,000 rows
// written through CTovTable::Append + SetField (one commit at the end) and read
// back through Query/Next/GetField, against the same work done with prepared,
// parameterised isc_dsql_* statements, in the same run on the embedded engine,
// and against the statements the layer issues per row, issued raw. Then one
// row per commit, as a record screen saves, with the commit marks (the
// table that tells a commit whose answer was lost) and without them.
#include <ibase.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/benchutil.h"
#include "database/tovdb.h"
#include "database/tovtable.h"

namespace {

using bench::Clock;
using bench::Ms;

const int kRows = 20000;

void Die(const char* what, const ISC_STATUS* status)
{
  char line[512];
  std::fprintf(stderr, "%s\n", what);
  const ISC_STATUS* p = status;
  while (fb_interpret(line, sizeof line, &p) > 0)
    std::fprintf(stderr, "  %s\n", line);
  std::exit(1);
}

std::string Name(int i)
{
  char buf[48];
  std::snprintf(buf, sizeof buf, "Cliente número %d", i);
  return buf;
}

// ---- through the table object --------------------------------------------------------------

double LayerWrite()
{
  auto start = Clock::now();
  CTovTable t("T_LAYER");
  for (int i = 0; i < kRows; ++i) {
    if (!t.Append())
      std::exit(2);
    t.SetField("NOME", Name(i).c_str());
    t.SetField("VALOR", i * 1.25);
    t.SetField("QTD", i);
  }
  if (!t.Commit())
    std::exit(3);
  t.Close();
  return Ms(start);
}

double LayerRead(double& checksum)
{
  auto start = Clock::now();
  CTovTable t("T_LAYER");
  for (bool row = t.Query("SELECT * FROM T_LAYER ORDER BY RECNO"); row; row = t.Next()) {
    CTovVar nome(t.GetField("NOME"));
    CTovVar valor(t.GetField("VALOR"));
    CTovVar qtd(t.GetField("QTD"));
    checksum += valor.ToDouble() + qtd.ToInt() + nome.Length();
  }
  t.Close();
  return Ms(start);
}

// ---- through the bare client -----------------------------------------------------------------

// NOME, VALOR and QTD of a row, bound as the first three parameters of an
// area; Set(i) puts row i's values in place.
struct RowValues {
  char nome[64];
  double valor = 0;
  ISC_LONG qtd = 0;
  XSQLVAR* vars;

  explicit RowValues(XSQLDA* da) : vars(da->sqlvar)
  {
    vars[0].sqltype = SQL_TEXT;
    vars[0].sqlsubtype = 21;
    vars[0].sqldata = nome;
    vars[1].sqltype = SQL_DOUBLE;
    vars[1].sqllen = sizeof valor;
    vars[1].sqldata = reinterpret_cast<char*>(&valor);
    vars[2].sqltype = SQL_LONG;
    vars[2].sqllen = sizeof qtd;
    vars[2].sqldata = reinterpret_cast<char*>(&qtd);
  }
  RowValues(const RowValues&) = delete;
  RowValues& operator=(const RowValues&) = delete;

  void Set(int i)
  {
    std::string n = Name(i);
    std::memcpy(nome, n.data(), n.size());
    vars[0].sqllen = short(n.size());
    valor = i * 1.25;
    qtd = i;
  }
};

struct Raw {
  ISC_STATUS_ARRAY status;
  isc_db_handle db = 0;
  isc_tr_handle tr = 0;
};

double RawWrite(Raw& r)
{
  auto start = Clock::now();
  if (isc_start_transaction(r.status, &r.tr, 1, &r.db, 0, nullptr))
    Die("start", r.status);
  isc_stmt_handle st = 0;
  if (isc_dsql_allocate_statement(r.status, &r.db, &st))
    Die("alloc", r.status);
  const char* sql =
      "INSERT INTO T_RAW (RECNO,ACAO,ULT_HORA,ULT_USUARIO,ULT_ESTACAO,NOME,VALOR,QTD) VALUES "
      "(GEN_ID(T_RAW,1),'p',CURRENT_TIMESTAMP,0,GEN_ID(BANCO_DADOS,0),?,?,?)";
  if (isc_dsql_prepare(r.status, &r.tr, &st, 0, sql, 3, nullptr))
    Die("prepare", r.status);
  std::vector<char> area(XSQLDA_LENGTH(3));
  auto* in = reinterpret_cast<XSQLDA*>(area.data());
  in->version = SQLDA_VERSION1;
  in->sqln = in->sqld = 3;
  RowValues row(in);
  for (int i = 0; i < kRows; ++i) {
    row.Set(i);
    if (isc_dsql_execute(r.status, &r.tr, &st, 1, in))
      Die("insert", r.status);
  }
  isc_dsql_free_statement(r.status, &st, DSQL_drop);
  if (isc_commit_transaction(r.status, &r.tr))
    Die("commit", r.status);
  return Ms(start);
}

// The statements the table object issues per appended row (the next
// number, the placeholder INSERT, the positioning SELECT and the post's
// UPDATE), each prepared once and executed with bound values: the floor for
// the layer's design, so that its own cost shows apart from the count.
double RawSequenceWrite(Raw& r)
{
  auto start = Clock::now();
  if (isc_start_transaction(r.status, &r.tr, 1, &r.db, 0, nullptr))
    Die("start", r.status);
  auto area = [](int n) {
    auto* a = static_cast<XSQLDA*>(std::calloc(1, XSQLDA_LENGTH(n)));
    a->version = SQLDA_VERSION1;
    a->sqln = short(n);
    return a;
  };
  auto prepare = [&](isc_stmt_handle* st, const char* sql, XSQLDA* out) {
    if (isc_dsql_allocate_statement(r.status, &r.db, st))
      Die("alloc", r.status);
    if (isc_dsql_prepare(r.status, &r.tr, st, 0, sql, 3, out))
      Die(sql, r.status);
  };
  // Output buffers for what a statement describes.
  std::vector<std::vector<char>> keep;
  std::vector<ISC_SHORT> nulls(32);
  auto bind = [&](XSQLDA* out) {
    for (int i = 0; i < out->sqld; ++i) {
      keep.emplace_back(size_t(out->sqlvar[i].sqllen) + 8);
      out->sqlvar[i].sqldata = keep.back().data();
      out->sqlvar[i].sqlind = &nulls[size_t(i)];
    }
  };
  isc_stmt_handle next = 0, insert = 0, position = 0, update = 0;
  XSQLDA* nextOut = area(1);
  prepare(&next, "SELECT GEN_ID(T_SEQ,1) FROM RDB$DATABASE", nextOut);
  bind(nextOut);
  prepare(&insert,
          "INSERT INTO T_SEQ (RECNO,ACAO,ULT_HORA,ULT_USUARIO,ULT_ESTACAO) VALUES "
          "(?,'p',CURRENT_TIMESTAMP,0,GEN_ID(BANCO_DADOS,0))",
          nullptr);
  XSQLDA* row = area(16);
  prepare(&position, "SELECT * FROM T_SEQ WHERE RECNO = ?", row);
  bind(row);
  prepare(&update,
          "UPDATE T_SEQ SET ACAO = 'a',ULT_HORA = CURRENT_TIMESTAMP,ULT_ESTACAO = GEN_ID(BANCO_DADOS,0), "
          "ULT_USUARIO = 0, NOME = ?, VALOR = ?, QTD = ? WHERE RECNO = ?",
          nullptr);
  int64_t recno = 0;
  XSQLDA* key = area(1);
  key->sqld = 1;
  key->sqlvar[0].sqltype = SQL_INT64;
  key->sqlvar[0].sqllen = sizeof recno;
  key->sqlvar[0].sqldata = reinterpret_cast<char*>(&recno);
  XSQLDA* values = area(4);
  values->sqld = 4;
  RowValues written(values);
  values->sqlvar[3] = key->sqlvar[0];
  for (int i = 0; i < kRows; ++i) {
    if (isc_dsql_execute(r.status, &r.tr, &next, 1, nullptr) || isc_dsql_fetch(r.status, &next, 1, nextOut))
      Die("next", r.status);
    std::memcpy(&recno, nextOut->sqlvar[0].sqldata, sizeof recno);
    isc_dsql_free_statement(r.status, &next, DSQL_close);
    if (isc_dsql_execute(r.status, &r.tr, &insert, 1, key))
      Die("insert", r.status);
    if (isc_dsql_execute(r.status, &r.tr, &position, 1, key) || isc_dsql_fetch(r.status, &position, 1, row))
      Die("position", r.status);
    isc_dsql_free_statement(r.status, &position, DSQL_close);
    written.Set(i);
    if (isc_dsql_execute(r.status, &r.tr, &update, 1, values))
      Die("update", r.status);
  }
  for (isc_stmt_handle* st : {&next, &insert, &position, &update})
    isc_dsql_free_statement(r.status, st, DSQL_drop);
  for (XSQLDA* a : {nextOut, row, key, values})
    std::free(a);
  if (isc_commit_transaction(r.status, &r.tr))
    Die("commit", r.status);
  return Ms(start);
}

double RawRead(Raw& r, double& checksum)
{
  auto start = Clock::now();
  if (isc_start_transaction(r.status, &r.tr, 1, &r.db, 0, nullptr))
    Die("start", r.status);
  isc_stmt_handle st = 0;
  if (isc_dsql_allocate_statement(r.status, &r.db, &st))
    Die("alloc", r.status);
  std::vector<char> area(XSQLDA_LENGTH(3));
  auto* out = reinterpret_cast<XSQLDA*>(area.data());
  out->version = SQLDA_VERSION1;
  out->sqln = 3;
  if (isc_dsql_prepare(r.status, &r.tr, &st, 0, "SELECT NOME, VALOR, QTD FROM T_RAW ORDER BY RECNO", 3, out))
    Die("prepare", r.status);
  std::vector<std::vector<char>> buffers(3);
  std::vector<ISC_SHORT> nulls(3);
  for (int i = 0; i < 3; ++i) {
    buffers[size_t(i)].resize(size_t(out->sqlvar[i].sqllen) + 8);
    out->sqlvar[i].sqldata = buffers[size_t(i)].data();
    out->sqlvar[i].sqlind = &nulls[size_t(i)];
  }
  if (isc_dsql_execute(r.status, &r.tr, &st, 1, nullptr))
    Die("execute", r.status);
  while (isc_dsql_fetch(r.status, &st, 1, out) == 0) {
    double valor;
    ISC_LONG qtd;
    std::memcpy(&valor, out->sqlvar[1].sqldata, sizeof valor);
    std::memcpy(&qtd, out->sqlvar[2].sqldata, sizeof qtd);
    checksum += valor + qtd + out->sqlvar[0].sqllen;
  }
  isc_dsql_free_statement(r.status, &st, DSQL_drop);
  isc_commit_transaction(r.status, &r.tr);
  return Ms(start);
}

// ---- one row per commit -------------------------------------------------------------------

const int kCommits = 400;

const int kLongRun = 5000;

[[noreturn]] void Fail(const char* step, CTovDb& db)
{
  std::fprintf(stderr, "%s: %s\n", step, db.GetErrorText());
  std::exit(1);
}

// The rows of the mark table, counted on an attachment of its own.
int64_t MarkRows(const std::string& path)
{
  Raw r;
  std::string dpb = std::string(1, char(isc_dpb_version1)) + char(isc_dpb_user_name) + char(6) + "SYSDBA";
  if (isc_attach_database(r.status, 0, path.c_str(), &r.db, short(dpb.size()), dpb.data()))
    Die("attach", r.status);
  alignas(XSQLDA) char buffer[XSQLDA_LENGTH(1)] = {};
  XSQLDA* out = reinterpret_cast<XSQLDA*>(buffer);
  out->version = SQLDA_VERSION1;
  out->sqln = out->sqld = 1;
  ISC_INT64 n = -1;
  out->sqlvar[0].sqltype = SQL_INT64;
  out->sqlvar[0].sqllen = sizeof n;
  out->sqlvar[0].sqldata = reinterpret_cast<char*>(&n);
  const std::string sql = std::string("SELECT COUNT(*) FROM ") + kCommitMarkTable;
  if (isc_start_transaction(r.status, &r.tr, 1, &r.db, 0, nullptr) ||
      isc_dsql_exec_immed2(r.status, &r.db, &r.tr, 0, sql.c_str(), 3, nullptr, out))
    Die("count the marks", r.status);
  isc_commit_transaction(r.status, &r.tr);
  isc_detach_database(r.status, &r.db);
  return n;
}

// kCommits rows, each appended, set and committed on its own, as a record
// screen saves one record: the milliseconds per commit.
double OneRowCommits(const char* table)
{
  CTovTable t(table);
  auto start = Clock::now();
  for (int i = 0; i < kCommits; ++i) {
    if (!t.Append())
      std::exit(4);
    t.SetField("NOME", Name(i).c_str());
    t.SetField("VALOR", i * 1.25);
    t.SetField("QTD", i);
    if (!t.Commit(true, false))
      std::exit(5);
  }
  const double ms = Ms(start);
  t.Close();
  return ms / kCommits;
}

}  // namespace

int main()
{
  const std::string folder = bench::EmbeddedDatabaseFolder("vt-dbbench");
  if (folder.empty())
    return 1;
  std::string path = folder + "/bench.fdb";

  CTovDb db;
  db.CreateDatabase("SYSDBA", "", path.c_str());
  if (!db.Open("SYSDBA", "", path.c_str()))
    return 1;
  {
    CTovTable t;
    CTovVar columns(ListDim{0, 1});
    auto add = [&](int32_t code, const char* name, int32_t width) {
      CTovVar row(ListDim{4, 1});
      row.Item(1) = CTovVar(code);
      row.Item(2) = CTovVar(name);
      row.Item(4) = CTovVar(width);
      columns.Append(row);
    };
    add(COL_TEXT, "NOME", 40);
    add(COL_DOUBLE, "VALOR", 8);
    add(COL_INT32, "QTD", 4);
    t.SetGenerator("BANCO_DADOS", 1);
    if (!t.CreateTable("T_LAYER", columns) || !t.CreateTable("T_RAW", columns) || !t.CreateTable("T_SEQ", columns))
      return 1;
    // As the tables' declarations do: records are found by RECNO.
    if (!t.CreateIndex("T_LAYER_RECNO", "T_LAYER", "RECNO") || !t.CreateIndex("T_RAW_RECNO", "T_RAW", "RECNO") ||
        !t.CreateIndex("T_SEQ_RECNO", "T_SEQ", "RECNO"))
      return 1;
  }

  double layerSum = 0, rawSum = 0;
  double layerWrite = LayerWrite();
  double layerRead = LayerRead(layerSum);

  Raw raw;
  std::string dpb = std::string(1, char(isc_dpb_version1)) + char(isc_dpb_user_name) + char(6) + "SYSDBA" +
                    char(isc_dpb_lc_ctype) + char(9) + "ISO8859_1";
  if (isc_attach_database(raw.status, 0, path.c_str(), &raw.db, short(dpb.size()), dpb.data()))
    Die("attach", raw.status);
  double rawWrite = RawWrite(raw);
  double sequenceWrite = RawSequenceWrite(raw);
  double rawRead = RawRead(raw, rawSum);
  isc_detach_database(raw.status, &raw.db);

  // One row per commit: unmarked (no mark table: no mark row is written),
  // then marked, then unmarked and marked again, each on a connection opened
  // for it (a connection learns once whether the marks exist), so that
  // neither side gets the warmer cache.
  const std::string markTable = std::string("CREATE TABLE ") + kCommitMarkTable + " (MARCA CHAR(40), HORA TIMESTAMP)";
  auto schema = [&](const std::string& sql, const char* step) {
    db.Close();
    if (!db.Open("SYSDBA", "", path.c_str()))
      Fail(step, db);
    {
      CTovTable t("T_LAYER");
      if (!t.Execute(CTovVar(sql.c_str()), false) || !t.Commit(true, false))
        Fail(step, db);
    }
  };
  auto reopen = [&](const char* step) {
    db.Close();
    if (!db.Open("SYSDBA", "", path.c_str()))
      Fail(step, db);
  };
  double unmarked = 0, marked = 0;
  for (int round = 0; round < 2; ++round) {
    if (round == 1)
      schema(std::string("DROP TABLE ") + kCommitMarkTable, "per-commit: drop the mark table");
    reopen("per-commit: unmarked");
    if (db.HasCommitMarks())
      return 1;
    unmarked += OneRowCommits("T_LAYER");
    schema(markTable, "per-commit: make the mark table");
    reopen("per-commit: marked");
    if (!db.HasCommitMarks())
      return 1;
    marked += OneRowCommits("T_LAYER");
  }

  // A long run: two connections commit one row each in turn; the marks
  // (and the deleted ones not yet collected) must not pile up, nor the cost
  // of a commit grow with them.
  reopen("long run");
  CTovDb other;
  if (!other.Open("SYSDBA", "", path.c_str()))
    Fail("long run: second connection", other);
  // Milliseconds per commit in each tenth of the run.
  std::vector<double> tenths(10, 0.0);
  int64_t mostMarks = 0;
  {
    CTovTable mine("T_LAYER"), theirs("T_LAYER", false, false, nullptr, -2, &other);
    const int part = kLongRun / 10;
    for (int i = 0; i < kLongRun; ++i) {
      CTovTable& t = i % 2 ? theirs : mine;
      auto start = Clock::now();
      if (!t.Append())
        std::exit(4);
      t.SetField("NOME", Name(i).c_str());
      t.SetField("QTD", i);
      if (!t.Commit(true, false))
        std::exit(5);
      const double ms = Ms(start);
      tenths[size_t(i / part)] += ms / part;
      if (i % 250 == 249)
        mostMarks = std::max(mostMarks, MarkRows(path));
    }
  }
  const int64_t marksAtEnd = MarkRows(path);
  other.Close();
  db.Close();

  std::printf("db_bench: %d rows, embedded Firebird 3\n", kRows);
  std::printf("  write  layer %9.1f ms   raw %9.1f ms   ratio %6.2f\n", layerWrite, rawWrite, layerWrite / rawWrite);
  std::printf("  write  layer %9.1f ms   same statements raw %9.1f ms   ratio %6.2f\n", layerWrite, sequenceWrite,
              layerWrite / sequenceWrite);
  std::printf("  read   layer %9.1f ms   raw %9.1f ms   ratio %6.2f\n", layerRead, rawRead, layerRead / rawRead);
  std::printf("  one row per commit (%d commits, twice): marked %6.3f ms   unmarked %6.3f ms   ratio %6.2f\n",
              kCommits, marked / 2, unmarked / 2, marked / unmarked);
  std::printf("  long run, two connections, %d commits: first tenth %6.3f ms   last tenth %6.3f ms   ratio %6.2f\n",
              kLongRun, tenths.front(), tenths.back(), tenths.back() / tenths.front());
  std::printf("    ms per commit by tenth:");
  for (double ms : tenths)
    std::printf(" %.3f", ms);
  std::printf("\n");
  std::printf("  mark rows: at most %lld during the run, %lld at its end\n", (long long)mostMarks,
              (long long)marksAtEnd);
  std::printf("  (checksums %s)\n", layerSum == rawSum ? "agree" : "DIFFER");
  std::filesystem::remove_all(folder);
  return layerSum == rawSum ? 0 : 1;
}

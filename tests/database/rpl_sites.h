#pragma once
// Several databases of one replicated installation in one test program:
// each "site" is a fresh embedded database file with the whole declared
// schema (tables, indexes, log triggers), numbered like a central database
// (1) or a client (2 and up); Use() makes a site the default connection.
// Include it in one file per test program: it declares the replicated test
// tables "Clientes" (RECNO key) and "Produtos" (keyed by CODIGO) beside the
// layer's own tables.
//
// Self-contained (no other test support file), so that the shell tests and
// their replication server can use it too.

#include <gtest/gtest.h>
#include <ibase.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/columnvalue.h"
#include "base/memory.h"
#include "base/messages.h"
#include "database/declarations.h"
#include "database/objectupkeep.h"
#include "database/replication.h"
#include "database/settings.h"
#include "database/stations.h"
#include "database/tovdb.h"
#include "database/tovtable.h"
#include "database/upkeep.h"

namespace rpltest {

inline CTovVar ClientesFields()
{
  CTovVar fields(ListDim{0, 1});
  AddFieldDef(fields, COL_TEXT, "NOME", 0, 40);
  AddFieldDef(fields, COL_DOUBLE, "VALOR", 0, 8);
  AddFieldDef(fields, COL_INT64, "CODIGO", 0, 8);
  AddFieldDef(fields, COL_INT32, "QTD", 0, 4);
  AddFieldDef(fields, COL_DATE, "NASC", 0, 4);
  AddFieldDef(fields, COL_TIMESTAMP, "VISITA", 0, 8);
  AddFieldDef(fields, COL_BINARY, "OBS", 0, 8);
  return fields;
}

// A replicated table whose rows are known across databases by a code, not
// by RECNO: each database gives its own RECNO to a row it makes.
inline CTovVar ProdutosFields()
{
  CTovVar fields(ListDim{0, 1});
  AddFieldDef(fields, COL_INT64, "CODIGO", 0, 8);
  AddFieldDef(fields, COL_TEXT, "NOME", 0, 40);
  AddFieldDef(fields, COL_DOUBLE, "PRECO", 0, 8);
  return fields;
}

namespace declared {
inline CTovTableDef gClientesDef("Clientes", ClientesFields(), 1, nullptr);
inline CTovIndexDef gClientesKey("Clientes", "RECNO", 0);
inline CTovReplicaDef gClientesReplica("Clientes", "RECNO", 1, "");
inline CTovTableDef gProdutosDef("Produtos", ProdutosFields(), 1, nullptr);
inline CTovIndexDef gProdutosKey("Produtos", "RECNO", 0);
inline CTovIndexDef gProdutosCodigo("PRODUTOS_CODIGO", "Produtos", "CODIGO");
inline CTovReplicaDef gProdutosReplica("Produtos", "CODIGO", 1, "");
}  // namespace declared

// ---- files ----------------------------------------------------------------------------------

inline const std::string& Folder()
{
  static const std::string folder = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vt-rpltest-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data()))
      std::abort();
    std::string made = buf.data();
    std::filesystem::create_directory(made + "/lock");
    // Before the first client call: the embedded engine keeps its locks here.
    setenv("FIREBIRD_LOCK", (made + "/lock").c_str(), 1);
    static pid_t owner = getpid();
    static std::string* keep = new std::string(made);
    std::atexit([] {
      if (getpid() == owner) {
        std::error_code ec;
        std::filesystem::remove_all(*keep, ec);
      }
    });
    return made;
  }();
  return folder;
}

inline std::string CreateDatabaseFile(const std::string& name)
{
  std::string path = Folder() + "/" + name + ".fdb";
  std::filesystem::remove(path);
  std::string sql = "CREATE DATABASE '" + path + "' USER 'SYSDBA' DEFAULT CHARACTER SET ISO8859_1";
  ISC_STATUS_ARRAY status;
  isc_db_handle db = 0;
  isc_tr_handle tr = 0;
  if (isc_dsql_execute_immediate(status, &db, &tr, 0, sql.c_str(), 3, nullptr)) {
    std::fprintf(stderr, "CREATE DATABASE %s failed\n", path.c_str());
    std::abort();
  }
  isc_detach_database(status, &db);
  return path;
}

// ---- the user ---------------------------------------------------------------------------------

// Answers every box (from any thread): notices OK, questions the queued
// answers and then No. Remembers what was shown. The hook is the process's
// one: make sites before the test's own Answers, which MakeSite would end.
class Answers {
 public:
  Answers()
  {
    SetMessageAnswerHook([this](const char* message, const char*, int32_t style) -> int32_t {
      std::lock_guard<std::mutex> lock(mutex_);
      seen_.push_back(message ? message : "");
      bool question = (style & MSG_YES_NO) == MSG_YES_NO || (style & 0x10);
      if (!question)
        return ANSWER_OK;
      if (!queued_.empty()) {
        int32_t a = queued_.front();
        queued_.pop_front();
        return a;
      }
      return (style & MSG_YES_NO) == MSG_YES_NO ? ANSWER_NO : ANSWER_CANCEL;
    });
  }
  ~Answers() { SetMessageAnswerHook(nullptr); }
  void Queue(int32_t answer)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queued_.push_back(answer);
  }
  std::vector<std::string> Seen()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }
  void Forget()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    seen_.clear();
  }

 private:
  std::mutex mutex_;
  std::deque<int32_t> queued_;
  std::vector<std::string> seen_;
};

// ---- sites --------------------------------------------------------------------------------------

struct Site {
  std::string name;
  std::string path;
  CTovDb* db = nullptr;
};

// Makes the site the default connection (the workstation row of the previous
// one is given back first).
inline void Use(Site& site)
{
  UnregisterStation();
  gExclusiveForced = false;
  gDatabase = site.db;
}

// Detaches the site's connection and forgets it.
inline void CloseSite(Site& site)
{
  if (!site.db)
    return;
  if (gDatabase == site.db)
    UnregisterStation();
  site.db->Close();
  if (gDatabase == site.db)
    gDatabase = nullptr;
  delete site.db;
  site.db = nullptr;
}

// A fresh database with the declared schema, numbered n (0: left unnumbered),
// its generators in n's RECNO range. It becomes the default connection.
inline Site MakeSite(const std::string& name, int32_t number)
{
  Site site;
  site.name = name;
  site.path = CreateDatabaseFile(name);
  site.db = new CTovDb();
  if (!site.db->Open("SYSDBA", "", site.path.c_str())) {
    ADD_FAILURE() << "open " << site.path << ": " << site.db->GetErrorText();
    return site;
  }
  Use(site);
  Answers quiet;
  int32_t ask = 0;
  EXPECT_TRUE(UpdateGenerators(ask));
  if (number > 0) {
    CTovTable t;
    EXPECT_TRUE(t.SetGenerator("BANCO_DADOS", number));
  }
  EXPECT_TRUE(UpdateTables(ask));
  EXPECT_TRUE(UpdateGenerators(ask));  // the version generators the tables got
  EXPECT_TRUE(UpdateIndices(ask));
  EXPECT_TRUE(UpdateTriggers(ask));
  EXPECT_TRUE(UpkeepReplicatedTables(ask));  // as every start does after the triggers
  UnregisterStation();
  gExclusiveForced = false;
  EXPECT_TRUE(quiet.Seen().empty()) << quiet.Seen().front();
  return site;
}

// The central database's own registry row, as its set-up writes it, on the
// default connection.
inline void AddCentralRow()
{
  CTovTable t;
  ASSERT_TRUE(t.Open("RPL_DATABASES", false, false, nullptr, -2));
  t.Query("SELECT * FROM RPL_DATABASES WHERE NUMERO = 1");
  t.SetField("NOME", CTovVar("SERVIDOR"));
  t.SetField("NUMERO", CTovVar(1));
  t.SetField("CLIENT_UUID", CTovVar("uuid-central"));
  ASSERT_TRUE(t.Insert());
  ASSERT_TRUE(t.Commit(true, true));
  t.Close();
}

// ---- small reads and writes around the code under test --------------------------------------------

// Runs a statement on the default connection and commits it.
inline bool Exec(const std::string& sql)
{
  CTovTable t;
  if (!t.Open("RDB$DATABASE", false, true, nullptr, -2))
    return false;
  bool ok = t.Execute(sql.c_str(), false) && t.Commit(true, false);
  t.Close();
  return ok;
}

// The rows of a query, each a list of its column values (base 1).
inline std::vector<CTovVar> Rows(const std::string& sql)
{
  std::vector<CTovVar> rows;
  CTovTable t;
  if (!t.Open("RDB$DATABASE", false, true, nullptr, -2))
    return rows;
  if (t.Query(sql.c_str(), true, true, false)) {
    int32_t n = t.GetColumnCount();
    for (; !t.IsEof(); t.Next()) {
      CTovVar row(ListDim{0, 1});
      for (int32_t c = 0; c < n; ++c)
        row.Append(CTovVar(t.GetColumnValue(c)));
      rows.push_back(row);
    }
  }
  t.Close();
  return rows;
}

inline CTovVar Scalar(const std::string& sql)
{
  std::vector<CTovVar> rows = Rows(sql);
  return rows.empty() ? CTovVar() : rows[0].Item(1);
}

inline int64_t Count(const std::string& sql) { return Scalar(sql).ToInt64(); }

inline int64_t Generator(const char* name)
{
  return Scalar(std::string("SELECT GEN_ID(") + name + ",0) FROM RDB$DATABASE").ToInt64();
}

// The log as "FUNCAO TABELA REGISTRO ESTACAO USUARIO" lines in log order.
inline std::vector<std::string> LogLines()
{
  std::vector<std::string> out;
  for (const CTovVar& r : Rows("SELECT FUNCAO, TRIM(TABELA), REGISTRO, ESTACAO, USUARIO FROM REPLICATION_LOG "
                               "ORDER BY RECNO")) {
    char line[256];
    std::snprintf(line, sizeof line, "%s %s %lld %d %lld", r.Item(1).GetText(), r.Item(2).GetText(),
                  static_cast<long long>(r.Item(3).ToInt64()), r.Item(4).ToInt(),
                  static_cast<long long>(r.Item(5).ToInt64()));
    out.push_back(line);
  }
  return out;
}

// The contents of Clientes as comparable text lines, by RECNO.
inline std::vector<std::string> ClientesLines()
{
  std::vector<std::string> out;
  for (const CTovVar& r : Rows("SELECT RECNO, NOME, VALOR, CODIGO, QTD, NASC, VISITA, OBS, ULT_ESTACAO, "
                               "ULT_USUARIO, ULT_HORA FROM Clientes ORDER BY RECNO")) {
    std::string line;
    for (int32_t i = 1; i <= r.Count(); ++i) {
      const CTovVar& v = r.Item(i);
      if (i > 1)
        line += "|";
      if (v.GetType() == VAR_BINARY) {
        Blob b = v.GetBlob();
        line += std::string(static_cast<const char*>(b.data ? b.data : ""), size_t(b.length));
      } else if (v.GetType() == VAR_DOUBLE) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.4f", v.ToDouble());
        line += buf;
      } else if (v.IsNumeric()) {
        line += std::to_string(v.ToInt64());
      } else {
        line += v.GetText();
      }
    }
    out.push_back(line);
  }
  return out;
}

// The contents of Produtos as comparable text lines, by code: the code,
// the name, the price, the RECNO and the audit columns.
inline std::vector<std::string> ProdutosLines()
{
  std::vector<std::string> out;
  for (const CTovVar& r : Rows("SELECT CODIGO, TRIM(NOME), PRECO, RECNO, ULT_ESTACAO, ULT_USUARIO, "
                               "SUBSTRING(CAST(ULT_HORA AS VARCHAR(24)) FROM 1 FOR 19) FROM Produtos ORDER BY CODIGO")) {
    char line[512];
    std::snprintf(line, sizeof line, "%lld|%s|%.2f|%lld|%d|%lld|%s", static_cast<long long>(r.Item(1).ToInt64()),
                  r.Item(2).IsText() ? r.Item(2).GetText() : "", r.Item(3).ToDouble(),
                  static_cast<long long>(r.Item(4).ToInt64()), r.Item(5).ToInt(),
                  static_cast<long long>(r.Item(6).ToInt64()), r.Item(7).IsText() ? r.Item(7).GetText() : "");
    out.push_back(line);
  }
  return out;
}

// Appends and posts one client row as the application's screens do.
inline int64_t AddCliente(const char* nome, double valor, const char* obs = "")
{
  CTovTable t;
  if (!t.Open("Clientes", false, false, nullptr, -2))
    return -1;
  if (!t.Append())
    return -1;
  int64_t recno = t.GetRecno();
  t.SetField("NOME", CTovVar(nome));
  t.SetField("VALOR", CTovVar(valor));
  t.SetField("CODIGO", CTovVar(int64_t(recno % 1000 + 7)));
  t.SetField("QTD", CTovVar(int(recno % 50)));
  t.SetField("NASC", CTovVar(PackedDate{int8_t(12), int8_t(3), int16_t(1980)}));
  t.SetField("VISITA", CTovVar("20240229134501"));
  if (*obs) {
    size_t n = std::strlen(obs);
    void* block = BlobAlloc(n);
    std::memcpy(BlobLock(block), obs, n);
    BlobUnlock(block);
    t.SetField("OBS", CTovVar(MakeBlob(int32_t(n), block)));
  }
  t.Post();
  t.Commit(true, true);
  t.Close();
  return recno;
}

// A second connection holding a transaction open over one statement, as
// another workstation's screen does.
class HeldWriter {
 public:
  HeldWriter(const std::string& path, const std::string& sql)
  {
    std::string dpb = {char(isc_dpb_version1), char(isc_dpb_user_name), 6};
    dpb += "SYSDBA";
    ok_ = !isc_attach_database(status_, 0, path.c_str(), &db_, short(dpb.size()), dpb.data()) &&
          !isc_start_transaction(status_, &tr_, 1, &db_, 0, nullptr) &&
          !isc_dsql_execute_immediate(status_, &db_, &tr_, 0, sql.c_str(), 3, nullptr);
  }
  ~HeldWriter()
  {
    if (tr_)
      isc_rollback_transaction(status_, &tr_);
    if (db_)
      isc_detach_database(status_, &db_);
  }
  bool Ok() const { return ok_; }
  bool Commit() { return !isc_commit_transaction(status_, &tr_); }

 private:
  ISC_STATUS_ARRAY status_{};
  isc_db_handle db_ = 0;
  isc_tr_handle tr_ = 0;
  bool ok_ = false;
};

}  // namespace rpltest

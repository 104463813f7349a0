// Replication under concurrent use: a central database and two branches,
// each with writers of its own working at once (inserts, changes and
// deletions of the same keys of a table keyed by RECNO and of one keyed by
// a code, transactions committed in random order, rolled back, or held open
// across runs), the branches replicating in a loop through the test
// replication server, processes killed (SIGKILL) at chosen steps and started
// again. Every writer journals what it commits, in an unreplicated table,
// inside the same transaction. Once the writers stop, replication runs to
// the end; every replicated table is compared row by row across the
// databases, and every row against the journals: the final state must be
// the one the replication rule (README.md) gives from what was committed.
//
// Each database lives in its own process (the embedded engine opens a file
// for one process): the server process with the central writers, one
// process per branch with its writers and its runs (the real run, with its
// status window). scripts/rpl-stress.sh runs the same for longer, with an
// interruption every minute (VANTIRO_RPL_STRESS_SECONDS), in turn: a branch
// killed during a run, a branch killed between its download and its upload,
// the server killed while it receives a frame, while it applies a packet and
// while it builds one, a branch restored from a backup, and a copy of the
// central database given a number of its own (ReuseDatabase) that joins as
// a third branch.
#include <gtest/gtest.h>
#include <ibase.h>
#include <sys/prctl.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <unistd.h>
#include <thread>
#include <vector>

#include "database/rpl_sites.h"
#include "gui_app.h"
#include "platform/process.h"
#include "rpl_test_server.h"
#include "shell/rplclient.h"
#include "shell/rplrun.h"
#include "database/settings.h"
#include "database/upkeep.h"

namespace {

using Clock = std::chrono::steady_clock;

int EnvInt(const char* name, int fallback)
{
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

std::string EnvText(const char* name)
{
  const char* v = std::getenv(name);
  return v ? v : "";
}

void AppendLine(const std::string& path, const std::string& line)
{
  std::ofstream out(path, std::ios::app);
  out << line << "\n";
}

// ---- writers ------------------------------------------------------------------------------------

// Codes of the table keyed by a code that writers use.
const int kCodes = 60;

// What a row holds, as one text, written the same way into the journal and
// read back from the final rows.
const char* const kClientesContent =
    "TRIM(NOME) || '|' || COALESCE(CAST(VALOR AS VARCHAR(32)), '') || '|' || COALESCE(CODIGO, '') || '|' || "
    "COALESCE(QTD, '') || '|' || COALESCE(HASH(OBS), '') || '|' || COALESCE(OCTET_LENGTH(OBS), '')";
const char* const kProdutosContent =
    "TRIM(NOME) || '|' || COALESCE(CAST(PRECO AS VARCHAR(32)), '') || '|' || RECNO";

// Threads that write to a database through connections of their own, as
// other workstations do, until their time is up. Every write stamps the
// audit columns as the program does; deletions stamp the row first.
class Writers {
 public:
  Writers(std::string path, int threads, int seconds, uint32_t seed, int largeEvery, std::string stats)
      : path_(std::move(path)), stats_(std::move(stats)),
        largePieces_(std::max(1, EnvInt("VANTIRO_RPL_LARGE_PIECES", 2))),
        keySpread_(std::max(1, EnvInt("VANTIRO_RPL_KEY_SPREAD", 40)))
  {
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    for (int i = 0; i < threads; ++i)
      threads_.emplace_back([this, end, i, seed, largeEvery] { Work(end, seed * 31 + uint32_t(i), i, largeEvery); });
  }
  ~Writers() { Join(); }
  void Join()
  {
    for (std::thread& t : threads_)
      if (t.joinable())
        t.join();
  }

 private:
  void Work(Clock::time_point end, uint32_t seed, int index, int largeEvery)
  {
    std::mt19937 random(seed);
    auto pick = [&](int n) { return int(random() % uint32_t(n)); };
    ISC_STATUS_ARRAY status{};
    isc_db_handle db = 0;
    std::string dpb = {char(isc_dpb_version1), char(isc_dpb_user_name), 6};
    dpb += "SYSDBA";
    if (isc_attach_database(status, 0, path_.c_str(), &db, short(dpb.size()), dpb.data())) {
      AppendLine(stats_, "writer-attach-failed");
      return;
    }
    static const char kTpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_concurrency, isc_tpb_nowait};
    int64_t commits = 0;
    int serial = 0;
    const std::string origin = std::to_string(::getpid()) + "-" + std::to_string(index) + "-";
    while (Clock::now() < end) {
      isc_tr_handle tr = 0;
      if (isc_start_transaction(status, &tr, 1, &db, short(sizeof kTpb), kTpb))
        break;
      const std::string user = std::to_string(100 + index);
      const std::string stamp =
          "ULT_HORA = CURRENT_TIMESTAMP, ULT_USUARIO = " + user + ", ULT_ESTACAO = GEN_ID(BANCO_DADOS,0)";
      bool failed = false;
      const int operations = 1 + pick(3);
      for (int op = 0; op < operations && !failed; ++op) {
        ++serial;
        // The journal row of this operation, in its transaction: what the row
        // holds after the write, or before the deletion (which row went), from
        // the row itself.
        auto journal = [&](const char* table, const char* function, const char* keyColumn, const char* content) {
          return std::string("INSERT INTO DIARIO (SEQ,ORIGEM,TABELA,FUNCAO,CHAVE,CONTEUDO,ESTACAO,USUARIO,HORA) "
                             "SELECT GEN_ID(DIARIO_SEQ,1),'") +
                 origin + std::to_string(serial) + "','" + table + "','" + function + "'," + keyColumn + "," +
                 content + ",ULT_ESTACAO,ULT_USUARIO,ULT_HORA FROM " + table + " WHERE " + keyColumn + " = :K;";
        };
        std::string obs = "NULL";
        if (largeEvery > 0 && pick(largeEvery) == 0) {
          // A large row: blobs of 30,000 bytes joined.
          const int pieces = 1 + pick(largePieces_);
          obs.clear();
          for (int p = 0; p < pieces; ++p)
            obs += std::string(p ? " || " : "") + "CAST(LPAD('', 30000, '" + char('a' + pick(26)) +
                   std::to_string(pick(10)) + "') AS BLOB SUB_TYPE 0)";
        } else if (pick(2)) {
          obs = "'nota " + std::to_string(serial) + "'";
        }
        const std::string name = "'w" + user + "-" + std::to_string(serial) + "'";
        // Keys are taken among the lowest and the highest rows, which every
        // database has: the branches change and delete the same keys.
        const std::string someRow = "SELECT FIRST 1 SKIP " + std::to_string(pick(keySpread_)) +
                                    " RECNO FROM Clientes ORDER BY RECNO" + (pick(2) ? " DESC" : "") + " INTO :K;";
        const std::string code = std::to_string(1 + pick(kCodes));
        std::string sql = "EXECUTE BLOCK AS DECLARE K NUMERIC(18,0); BEGIN ";
        switch (pick(14)) {
          case 0:
          case 1:
          case 2:
          case 3:
            sql += "K = GEN_ID(Clientes,1); INSERT INTO Clientes (RECNO,ACAO,ULT_HORA,ULT_USUARIO,ULT_ESTACAO,NOME,VALOR,"
                   "CODIGO,QTD,OBS) VALUES (:K,'i',CURRENT_TIMESTAMP," +
                   user + ",GEN_ID(BANCO_DADOS,0)," + name + "," + std::to_string(pick(100000)) + " / 100.0," +
                   std::to_string(pick(1000)) + "," + std::to_string(pick(50)) + "," + obs + "); " +
                   journal("Clientes", "I", "RECNO", kClientesContent);
            break;
          case 4:
          case 5:
          case 6:
          case 7:
            sql += someRow + " IF (K IS NOT NULL) THEN BEGIN UPDATE Clientes SET ACAO = 'a', " + stamp +
                   ", NOME = " + name + ", VALOR = " + std::to_string(pick(100000)) + " / 100.0" +
                   (obs != "NULL" ? ", OBS = " + obs : "") + " WHERE RECNO = :K; " +
                   journal("Clientes", "A", "RECNO", kClientesContent) + " END";
            break;
          case 8:
          case 9:
            sql += someRow + " IF (K IS NOT NULL) THEN BEGIN UPDATE Clientes SET ACAO = 'e', " + stamp +
                   " WHERE RECNO = :K; " + journal("Clientes", "E", "RECNO", kClientesContent) +
                   " DELETE FROM Clientes WHERE RECNO = :K; END";
            break;
          case 10:
            sql += "K = " + code + "; IF (NOT EXISTS (SELECT 1 FROM Produtos WHERE CODIGO = :K)) THEN BEGIN "
                   "INSERT INTO Produtos (RECNO,ACAO,ULT_HORA,ULT_USUARIO,ULT_ESTACAO,CODIGO,NOME,PRECO) VALUES "
                   "(GEN_ID(Produtos,1),'i',CURRENT_TIMESTAMP," +
                   user + ",GEN_ID(BANCO_DADOS,0),:K," + name + "," + std::to_string(pick(10000)) + " / 100.0); " +
                   journal("Produtos", "I", "CODIGO", kProdutosContent) + " END";
            break;
          case 11:
          case 12:
            sql += "K = " + code + "; UPDATE Produtos SET ACAO = 'a', " + stamp + ", NOME = " + name +
                   ", PRECO = " + std::to_string(pick(10000)) + " / 100.0 WHERE CODIGO = :K; IF (ROW_COUNT > 0) THEN " +
                   "BEGIN " + journal("Produtos", "A", "CODIGO", kProdutosContent) + " END";
            break;
          default:
            sql += "K = " + code + "; IF (EXISTS (SELECT 1 FROM Produtos WHERE CODIGO = :K)) THEN BEGIN "
                   "UPDATE Produtos SET ACAO = 'e', " +
                   stamp + " WHERE CODIGO = :K; " + journal("Produtos", "E", "CODIGO", kProdutosContent) +
                   " DELETE FROM Produtos WHERE CODIGO = :K; END";
            break;
        }
        sql += " END";
        failed = isc_dsql_execute_immediate(status, &db, &tr, 0, sql.c_str(), 3, nullptr) != 0;
      }
      // Transactions stay open a while, so that they commit in another
      // order than they drew their log numbers; now and then one stays open
      // across several replication runs.
      std::this_thread::sleep_for(std::chrono::milliseconds(pick(holdEvery_) == 0 ? 2500 + pick(2000) : pick(40)));
      if (failed || pick(5) == 0) {
        isc_rollback_transaction(status, &tr);
      } else if (isc_commit_transaction(status, &tr) == 0) {
        ++commits;
      } else {
        isc_rollback_transaction(status, &tr);
      }
      if (commits % 50 == 49) {
        AppendLine(stats_, "commits 50");
        commits -= 50;
      }
    }
    AppendLine(stats_, "commits " + std::to_string(commits));
    isc_detach_database(status, &db);
  }

  std::string path_;
  std::string stats_;
  int largePieces_;  // a large row joins up to this many blobs of 30,000 bytes
  int keySpread_;    // keys are taken among this many lowest or highest rows
  int holdEvery_ = std::max(1, EnvInt("VANTIRO_RPL_HOLD_EVERY", 150));  // one transaction in so many stays open seconds
  std::vector<std::thread> threads_;
};

// ---- the roles of the test program's own processes ------------------------------------------------

// Answers the boxes of a process that runs alone: a packet that failed is
// fetched again a few times, every other question is No. Each text goes to
// the stats file.
void AnswerBoxesInto(const std::string& stats)
{
  static std::string file;
  static std::atomic<int> retries{0};
  file = stats;
  SetMessageAnswerHook([](const char* message, const char*, int32_t style) -> int32_t {
    std::string text = message ? message : "";
    for (char& c : text)
      if (c == '\n')
        c = ' ';
    AppendLine(file, "box " + text);
    if ((style & MSG_YES_NO) != MSG_YES_NO)
      return ANSWER_OK;
    if (text.find("Deseja retentar") != std::string::npos && ++retries % 4 != 0)
      return ANSWER_YES;
    return ANSWER_NO;
  });
}

// The server process also runs the central database's writers.
void CentralWritersIfAsked()
{
  if (EnvText("VANTIRO_RPL_SERVER_DB").empty() || EnvText("VANTIRO_RPL_CENTRAL_STATS").empty())
    return;
  rplserver::ServerSideWork() = [] {
    static Writers* writers =
        new Writers(EnvText("VANTIRO_RPL_SERVER_DB"), 2, EnvInt("VANTIRO_RPL_WRITE_SECONDS", 0),
                    uint32_t(EnvInt("VANTIRO_RPL_SEED", 1)), EnvInt("VANTIRO_RPL_LARGE_EVERY", 0),
                    EnvText("VANTIRO_RPL_CENTRAL_STATS"));
    (void)writers;
  };
}

// A branch: its writers and its replication runs, in a loop until the
// writers' time is up, then the given number of runs more; ends the process.
void BranchIfAsked()
{
  const std::string path = EnvText("VANTIRO_RPL_BRANCH_DB");
  if (path.empty())
    return;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  const std::string stats = EnvText("VANTIRO_RPL_BRANCH_STATS");
  const std::string marker = EnvText("VANTIRO_RPL_BRANCH_RUNNING");
  const int seconds = EnvInt("VANTIRO_RPL_WRITE_SECONDS", 0);
  const int extraRuns = EnvInt("VANTIRO_RPL_BRANCH_RUNS", 0);
  const uint32_t seed = uint32_t(EnvInt("VANTIRO_RPL_SEED", 1));
  if (!guitest::StartApp(new guitest::BasicApp, "rpl_branch"))
    _exit(7);
  AnswerBoxesInto(stats);
  CTovDb* db = new CTovDb();
  if (!db->Open("SYSDBA", "", path.c_str()))
    _exit(8);
  gDatabase = db;
  // A copy of another branch's database, given a number of its own before it works.
  if (const int reuse = EnvInt("VANTIRO_RPL_REUSE", 0)) {
    SetAdminPasswordPrompt([](const char*, CTovVar& password) {
      password = MasterWord();
      return true;
    });
    if (!ReuseDatabase(CTovVar(reuse)))
      _exit(9);
    SetAdminPasswordPrompt(nullptr);
    UnregisterStation();
    gExclusiveForced = false;
    AppendLine(stats, "reused " + std::to_string(reuse));
  }
  std::mt19937 random(seed);
  // A branch restored from a backup replicates once before anyone writes in
  // it, as the README asks: that run moves its numbers past those it handed
  // out after the backup.
  if (EnvInt("VANTIRO_RPL_RESTORED", 0)) {
    bool ok = false;
    for (int tries = 0; !ok && tries < 100; ++tries) {
      std::string where;
      std::ifstream(EnvText("VANTIRO_RPL_ADDRESS_FILE")) >> where;
      CTovVar address(where.c_str());
      CTovVar none("");
      CTovVar packet(200);
      ok = RunReplicationClient(address, none, packet, 0);
      AppendLine(stats, ok ? "run ok" : "run failed");
      if (!ok)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
  {
    Writers writers(path, seconds > 0 ? 2 : 0, seconds, seed, EnvInt("VANTIRO_RPL_LARGE_EVERY", 0), stats);
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    // The server's address is read before every run: a server started again listens elsewhere.
    const std::string addressFile = EnvText("VANTIRO_RPL_ADDRESS_FILE");
    for (int after = 0; Clock::now() < end || after < extraRuns;) {
      std::string where;
      std::ifstream(addressFile) >> where;
      CTovVar address(where.c_str());
      if (Clock::now() >= end)
        ++after;
      const int packet = 10 + int(random() % 190);
      { std::ofstream(marker) << "run"; }
      const bool ok = RunReplicationClient(address, CTovVar(""), CTovVar(packet), 0);
      std::filesystem::remove(marker);
      AppendLine(stats, std::string(ok ? "run ok" : "run failed") + (seconds == 0 ? " drain" : ""));
      std::this_thread::sleep_for(std::chrono::milliseconds(random() % 300));
    }
  }
  db->Close();
  std::fflush(nullptr);
  _exit(0);
}

class Roles : public testing::Environment {
 public:
  void SetUp() override
  {
    CentralWritersIfAsked();
    rplserver::ServeIfAsked();
    BranchIfAsked();
  }
};
testing::Environment* const gRoles = testing::AddGlobalTestEnvironment(new Roles);

const char* const kThisTest = "RplConvergence.*";

// ---- the test -----------------------------------------------------------------------------------------

struct Tally {
  int64_t commits = 0;
  int runs = 0;
  int failedRuns = 0;
  int failedDrainRuns = 0;
  std::map<std::string, int> boxes;
};

void ReadStats(const std::string& path, Tally& tally)
{
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("commits ", 0) == 0)
      tally.commits += std::atoll(line.c_str() + 8);
    else if (line.rfind("run ", 0) == 0) {
      ++tally.runs;
      tally.failedRuns += line.find("failed") != std::string::npos;
      tally.failedDrainRuns += line == "run failed drain";
    } else if (line.rfind("box ", 0) == 0)
      ++tally.boxes[line.substr(4, 60)];
  }
}

// The rows of the replicated tables as lines, data and audit columns of the
// test tables, and the registry's shared columns (its positions and release
// marks are each database's own).
std::vector<std::string> ReplicatedRows()
{
  std::vector<std::string> rows = rpltest::ClientesLines();
  for (const std::string& line : rpltest::ProdutosLines())
    rows.push_back("produto " + line);
  for (const CTovVar& r : rpltest::Rows("SELECT NUMERO, TRIM(NOME), TRIM(CLIENT_UUID) FROM RPL_DATABASES ORDER BY NUMERO"))
    rows.push_back("registro " + std::to_string(r.Item(1).ToInt()) + "|" + r.Item(2).GetText() + "|" +
                   r.Item(3).GetText());
  return rows;
}

// ---- the journals --------------------------------------------------------------------------------

// One committed write of a writer, or a row the test made before replication ran.
struct Journaled {
  std::string origin;  // writer process, thread and serial: unique across databases and restores
  int64_t seq = 0;     // order of the writes of one database
  std::string table;
  char function = 0;   // I, A, E
  int64_t key = 0;
  std::string content;
  int station = 0;
  int64_t user = 0;
  std::string time;  // full precision
  bool undone = false;  // made in a branch after the backup it was then restored from
};

const char* const kJournalColumns =
    "ORIGEM, SEQ, TRIM(TABELA), FUNCAO, CHAVE, CONTEUDO, ESTACAO, USUARIO, CAST(HORA AS VARCHAR(24))";

Journaled JournalRow(const CTovVar& r)
{
  Journaled j;
  j.origin = r.Item(1).IsText() ? r.Item(1).GetText() : "";
  j.seq = r.Item(2).ToInt64();
  j.table = r.Item(3).GetText();
  j.function = r.Item(4).GetText()[0];
  j.key = r.Item(5).ToInt64();
  j.content = r.Item(6).IsText() ? r.Item(6).GetText() : "";
  j.station = r.Item(7).ToInt();
  j.user = r.Item(8).ToInt64();
  j.time = r.Item(9).IsText() ? r.Item(9).GetText() : "";
  return j;
}

// The journal of the database open as the default connection.
std::vector<Journaled> ReadJournal()
{
  std::vector<Journaled> out;
  for (const CTovVar& r : rpltest::Rows(std::string("SELECT ") + kJournalColumns + " FROM DIARIO ORDER BY SEQ"))
    out.push_back(JournalRow(r));
  return out;
}

// The final rows, as the journal writes them: table and key -> content, station, user, time.
std::map<std::pair<std::string, int64_t>, Journaled> FinalRows()
{
  std::map<std::pair<std::string, int64_t>, Journaled> out;
  for (const char* table : {"Clientes", "Produtos"}) {
    const bool byCode = std::strcmp(table, "Produtos") == 0;
    for (const CTovVar& r : rpltest::Rows(std::string("SELECT '', 0, '") + table + "', 'F', " +
                                          (byCode ? "CODIGO" : "RECNO") + ", " +
                                          (byCode ? kProdutosContent : kClientesContent) +
                                          ", ULT_ESTACAO, ULT_USUARIO, CAST(ULT_HORA AS VARCHAR(24)) FROM " + table)) {
      Journaled j = JournalRow(r);
      out[{j.table, j.key}] = j;
    }
  }
  return out;
}

// Checks the final rows against the journals under the replication rule:
// a row present holds the values and audit columns of a journaled write,
// the last one its writer's database made to that row, and no deletion of
// that row came after it (under a code, the deletion of the row with that
// RECNO; an insert under a code used again is a new row);
// a row absent was deleted by some committed deletion. The rows are those
// of one database (site names it in the faults); the keys in skip are left
// out (a restored branch's keys that it alone may hold differently).
// Returns the faults found (the first ones are described).
int CheckAgainstJournals(const std::vector<Journaled>& journal,
                         const std::map<std::pair<std::string, int64_t>, Journaled>& rows, const std::string& site,
                         const std::set<std::pair<std::string, int64_t>>& skip, std::vector<std::string>& faults,
                         int& undoneKeys)
{
  std::map<std::pair<std::string, int64_t>, std::vector<const Journaled*>> byKey;
  for (const Journaled& j : journal)
    byKey[{j.table, j.key}].push_back(&j);
  for (const auto& [key, row] : rows)
    byKey[key];
  int count = 0;
  auto fault = [&](const std::pair<std::string, int64_t>& key, const std::string& what) {
    if (++count <= 8)
      faults.push_back(site + ": " + key.first + " " + std::to_string(key.second) + ": " + what);
  };
  undoneKeys = 0;
  for (const auto& [key, ops] : byKey) {
    if (skip.count(key))
      continue;
    bool anyUndone = false;
    // A deletion a restore took back at its branch was committed and may
    // have reached the others all the same: it accounts for a row absent.
    const Journaled* lastDeletion = nullptr;
    for (const Journaled* j : ops) {
      anyUndone = anyUndone || j->undone;
      if (j->function == 'E' && (!lastDeletion || j->time > lastDeletion->time))
        lastDeletion = j;
    }
    undoneKeys += anyUndone;
    auto found = rows.find(key);
    if (found == rows.end()) {
      bool onlyUndone = !ops.empty();
      for (const Journaled* j : ops)
        onlyUndone = onlyUndone && j->undone;
      if (!lastDeletion && !onlyUndone)
        fault(key, "ausente sem exclusão no diário (" + std::to_string(ops.size()) + " escritas)");
      continue;
    }
    const Journaled& f = found->second;
    const Journaled* write = nullptr;
    for (const Journaled* j : ops)
      if (j->function != 'E' && j->station == f.station && j->user == f.user && j->content == f.content &&
          j->time.substr(0, 19) == f.time.substr(0, 19))
        write = j;
    if (!write) {
      fault(key, "valores sem escrita no diário: " + f.content.substr(0, 60) + " estação " +
                     std::to_string(f.station) + " usuário " + std::to_string(f.user) + " " + f.time);
      continue;
    }
    if (!write->undone)
      for (const Journaled* j : ops)
        if (!j->undone && j->station == write->station && j->seq > write->seq && !j->origin.empty()) {
          fault(key, std::string("escrita posterior da estação ") + std::to_string(j->station) + " perdida (" +
                         j->function + " " + j->time + ")");
          break;
        }
    // Under a code, a row made again is another row (its own RECNO): a
    // deletion undoes this row only if it deleted this row, not an older or
    // another database's row under the same code that this row, arriving
    // later, replaced.
    const bool byCode = key.first == "Produtos";
    auto recnoOf = [](const std::string& content) { return content.substr(content.rfind('|') + 1); };
    const Journaled* deletion = nullptr;
    for (const Journaled* j : ops)
      if (!j->undone && j->function == 'E' && (!byCode || recnoOf(j->content) == recnoOf(f.content)) &&
          (!deletion || j->time > deletion->time))
        deletion = j;
    const bool newRowUnderCode = byCode && write->function == 'I';
    if (deletion && deletion->time > write->time && !newRowUnderCode)
      fault(key, "exclusão desfeita (estação " + std::to_string(deletion->station) + " " + deletion->time + ")");
  }
  return count;
}

void CreateJournal()
{
  ASSERT_TRUE(rpltest::Exec("CREATE TABLE DIARIO (SEQ NUMERIC(18,0), ORIGEM VARCHAR(40), TABELA CHAR(32), "
                            "FUNCAO CHAR(1), CHAVE NUMERIC(18,0), CONTEUDO VARCHAR(400), ESTACAO INTEGER, "
                            "USUARIO NUMERIC(18,0), HORA TIMESTAMP)"));
  ASSERT_TRUE(rpltest::Exec("CREATE GENERATOR DIARIO_SEQ"));
  // One row per code in a database: the start's upkeep gave the code column its unique key.
  ASSERT_EQ(rpltest::Count("SELECT COUNT(*) FROM RDB$RELATION_CONSTRAINTS WHERE RDB$CONSTRAINT_NAME = 'PRODUTOS_RK' "
                           "AND RDB$CONSTRAINT_TYPE = 'UNIQUE'"),
            1);
}

// Runs f with the database file open as the default connection.
template <typename F>
void WithDatabase(const std::string& path, F f)
{
  CTovDb db;
  ASSERT_TRUE(db.Open("SYSDBA", "", path.c_str())) << path;
  CTovDb* previous = gDatabase;
  gDatabase = &db;
  f();
  gDatabase = previous;
  db.Close();
}

enum Interruption {
  kBranchDuringRun,
  kBranchBetweenDownloadAndUpload,
  kServerMidFrame,
  kServerMidApply,
  kServerWhileBuilding,
  kBranchRestored,
  kCopyReused,
  kInterruptionKinds
};

const char* const kInterruptionNames[] = {"filial durante a replicação", "filial entre descida e subida",
                                          "servidor no meio de um quadro", "servidor aplicando um pacote",
                                          "servidor montando um pacote", "filial restaurada de uma cópia",
                                          "cópia da central reutilizada como base 4"};

TEST(RplConvergence, ConcurrentWritersKillsAndRunsEndWithTheSameRowsAndTheJournals)
{
  if (!guitest::DisplayReady())
    return;
  const int seconds = EnvInt("VANTIRO_RPL_STRESS_SECONDS", 15);
  const bool stress = std::getenv("VANTIRO_RPL_STRESS_SECONDS") != nullptr;
  const int kills = std::max(1, EnvInt("VANTIRO_RPL_INTERRUPTIONS", stress ? std::max(1, seconds / 60) : 1));
  // Large rows now and then: up to 60 KB in the test, up to 1.5 MB (rarer) under stress.
  const int largeEvery = stress ? 300 : 40;
  const int largePieces = stress ? 50 : 2;
  // The same keys on every database: a few hot ones in the test, more under stress.
  const int keySpread = stress ? 400 : 40;
  const uint32_t seed = uint32_t(EnvInt("VANTIRO_RPL_SEED", int(std::random_device()() % 100000)));
  // Which interruption comes first; the others follow in turn.
  const int firstKind = EnvInt("VANTIRO_RPL_FIRST_INTERRUPTION", stress ? 0 : int(seed % kInterruptionKinds));
  std::printf("semente %u, %d s de escrita, %d interrupções\n", seed, seconds, kills);
  rplserver::Watchdog watchdog(seconds * 3 + 900, "RplConvergence");

  const std::string folder = rpltest::Folder() + "/convergence";
  std::filesystem::create_directories(folder);
  const std::string marks = folder + "/marks";
  std::filesystem::create_directories(marks);
  rpltest::Site central = rpltest::MakeSite("conv_central", 1);
  std::vector<Journaled> initial;
  {
    rpltest::Answers quiet;
    rpltest::AddCentralRow();
    ASSERT_EQ(RegisterReplicationClient(2, CTovVar("uuid-2"), CTovVar("Filial 2")).ToInt(), 2);
    ASSERT_EQ(RegisterReplicationClient(3, CTovVar("uuid-3"), CTovVar("Filial 3")).ToInt(), 3);
    ASSERT_EQ(RegisterReplicationClient(4, CTovVar("uuid-4"), CTovVar("Filial 4")).ToInt(), 4);
    ASSERT_TRUE(rpltest::Exec("UPDATE RPL_DATABASES SET LIBERADO = 'S'"));
    // Rows older than the writers are in the central database only; the
    // rest every database gets through replication.
    for (int i = 0; i < 60; ++i)
      rpltest::AddCliente(("inicial " + std::to_string(i)).c_str(), i);
    CreateJournal();
    for (const auto& [key, row] : FinalRows()) {
      Journaled j = row;
      j.function = 'I';
      initial.push_back(j);
    }
  }
  rpltest::Site branchSites[3] = {rpltest::MakeSite("conv_b2", 2), rpltest::MakeSite("conv_b3", 3),
                                  rpltest::Site{"conv_b4", rpltest::Folder() + "/conv_b4.fdb", nullptr}};
  for (int b = 0; b < 2; ++b) {
    rpltest::Answers quiet;
    rpltest::Use(branchSites[b]);
    CreateJournal();
    rpltest::CloseSite(branchSites[b]);
  }
  rpltest::CloseSite(central);

  const std::string centralStats = folder + "/central.txt";
  const std::string addressFile = folder + "/address";
  std::filesystem::remove(centralStats);
  const auto writingEnds = Clock::now() + std::chrono::seconds(seconds);
  auto secondsLeft = [&] {
    return std::max(0, int(std::chrono::duration_cast<std::chrono::seconds>(writingEnds - Clock::now()).count()));
  };
  rplserver::RplTestServer server;
  int serverStarts = 0;
  auto startServer = [&](int writeSeconds) {
    ++serverStarts;
    bool started = server.Start(central.path, folder + "/server", false, kThisTest,
                                {"VANTIRO_RPL_CENTRAL_STATS=" + centralStats,
                                 "VANTIRO_RPL_WRITE_SECONDS=" + std::to_string(writeSeconds),
                                 "VANTIRO_RPL_SEED=" + std::to_string(seed + 1000 * uint32_t(serverStarts)),
                                 "VANTIRO_RPL_LARGE_EVERY=" + std::to_string(largeEvery),
                                 "VANTIRO_RPL_LARGE_PIECES=" + std::to_string(largePieces),
                                 "VANTIRO_RPL_KEY_SPREAD=" + std::to_string(keySpread),
                                 "VANTIRO_RPL_SERVER_MARKS=" + marks});
    std::ofstream(addressFile + ".tmp") << server.Address();
    std::filesystem::rename(addressFile + ".tmp", addressFile);
    return started;
  };
  ASSERT_TRUE(startServer(seconds));

  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  auto statsOf = [&](int b) { return folder + "/branch" + std::to_string(b + 2) + ".txt"; };
  auto markerOf = [&](int b) { return folder + "/running" + std::to_string(b + 2); };
  auto startBranch = [&](int b, int writeSeconds, int runs, uint32_t branchSeed, int reuse = 0,
                         bool restoredFromBackup = false) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "VANTIRO_RPL", 11) != 0)
        env.push_back(*e);
    env.push_back("VANTIRO_RPL_BRANCH_DB=" + branchSites[b].path);
    env.push_back("VANTIRO_RPL_BRANCH_STATS=" + statsOf(b));
    env.push_back("VANTIRO_RPL_BRANCH_RUNNING=" + markerOf(b));
    env.push_back("VANTIRO_RPL_ADDRESS_FILE=" + addressFile);
    env.push_back("VANTIRO_RPL_WRITE_SECONDS=" + std::to_string(writeSeconds));
    env.push_back("VANTIRO_RPL_BRANCH_RUNS=" + std::to_string(runs));
    env.push_back("VANTIRO_RPL_SEED=" + std::to_string(branchSeed));
    env.push_back("VANTIRO_RPL_LARGE_EVERY=" + std::to_string(largeEvery));
    env.push_back("VANTIRO_RPL_LARGE_PIECES=" + std::to_string(largePieces));
    env.push_back("VANTIRO_RPL_KEY_SPREAD=" + std::to_string(keySpread));
    if (reuse)
      env.push_back("VANTIRO_RPL_REUSE=" + std::to_string(reuse));
    if (restoredFromBackup)
      env.push_back("VANTIRO_RPL_RESTORED=1");
    std::string error;
    StartedProcess p = StartProcess({self, "--gtest_filter=" + std::string(kThisTest)}, "", &env, &error);
    EXPECT_GT(p.pid, 0) << error;
    return p;
  };
  auto finish = [&](StartedProcess& p, int timeoutMs) {
    if (p.pid <= 0)
      return;
    int code = -1;
    if (!WaitProcess(p, timeoutMs, &code)) {
      KillProcess(p);
      ADD_FAILURE() << "a branch did not end";
    }
    EXPECT_EQ(code, 0);
  };
  for (int b = 0; b < 3; ++b)
    std::filesystem::remove(statsOf(b));

  int branches = 2;  // a third joins as a reused copy
  StartedProcess running[3] = {startBranch(0, seconds, 0, seed + 2), startBranch(1, seconds, 0, seed + 3), {}};
  // Waits for the server to reach a step (the file it writes there); false after 30 s.
  auto awaitMark = [&](const char* step) {
    const std::string file = marks + "/" + step;
    std::filesystem::remove(file);
    const auto giveUp = Clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(file) && Clock::now() < giveUp)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return std::filesystem::exists(file);
  };
  // Journal rows made in a branch after its backup, kept before it is restored.
  std::vector<Journaled> savedJournal;
  std::map<int, std::string> backups;
  bool restored[2] = {false, false};
  int done[kInterruptionKinds] = {};
  std::mt19937 random(seed);
  const auto writingStarts = Clock::now();
  for (int k = 0; k < kills; ++k) {
    const auto at = writingStarts + std::chrono::milliseconds(int64_t(seconds) * 1000 * (k + 1) / (kills + 1) +
                                                              int64_t(random() % 2000));
    std::this_thread::sleep_until(at);
    const int kind = (firstKind + k) % kInterruptionKinds;
    int b = k % 2;
    auto restartBranch = [&](int which, bool restoredFromBackup = false) {
      running[which] = startBranch(which, secondsLeft(), 0, seed + 10 + uint32_t(k), 0, restoredFromBackup);
    };
    auto killBranch = [&](int which) {
      KillProcess(running[which]);
      AppendLine(statsOf(which), "killed");
      std::filesystem::remove(markerOf(which));
    };
    switch (kind) {
      case kBranchDuringRun: {
        const auto giveUp = Clock::now() + std::chrono::seconds(30);
        while (!std::filesystem::exists(markerOf(b)) && Clock::now() < giveUp)
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 200));
        killBranch(b);
        // Its database as it is now is the backup a later restore goes back to.
        backups[b] = branchSites[b].path + ".backup";
        std::filesystem::copy_file(branchSites[b].path, backups[b], std::filesystem::copy_options::overwrite_existing);
        restartBranch(b);
        break;
      }
      case kBranchBetweenDownloadAndUpload: {
        // The server holds the answer to the upload's first question while
        // the branch asking is killed.
        std::ofstream(marks + "/hold") << 1;
        if (awaitMark("upload")) {
          int number = 0;
          std::ifstream(marks + "/upload") >> number;
          if (number >= 2 && number - 2 < branches)
            b = number - 2;
        }
        killBranch(b);
        std::filesystem::remove(marks + "/hold");
        restartBranch(b);
        break;
      }
      case kServerMidFrame:
      case kServerMidApply:
      case kServerWhileBuilding: {
        if (kind == kServerMidFrame)
          std::ofstream(marks + "/hold") << 1;
        awaitMark(kind == kServerMidFrame ? "receiving" : kind == kServerMidApply ? "applying" : "building");
        server.Kill();
        std::filesystem::remove(marks + "/hold");
        AppendLine(centralStats, "killed");
        EXPECT_TRUE(startServer(secondsLeft()));
        break;
      }
      case kBranchRestored: {
        // A branch with a backup goes back to it.
        if (!backups.count(b) && !backups.empty())
          b = backups.begin()->first;
        killBranch(b);
        if (!backups.count(b)) {
          backups[b] = branchSites[b].path + ".backup";
          std::filesystem::copy_file(branchSites[b].path, backups[b],
                                     std::filesystem::copy_options::overwrite_existing);
        } else {
          WithDatabase(branchSites[b].path, [&] {
            for (Journaled& j : ReadJournal())
              savedJournal.push_back(j);
          });
          std::filesystem::copy_file(backups[b], branchSites[b].path,
                                     std::filesystem::copy_options::overwrite_existing);
          AppendLine(statsOf(b), "restored");
          restored[b] = true;
        }
        restartBranch(b, restored[b]);
        break;
      }
      case kCopyReused: {
        if (branches == 3) {
          b = 2;
          killBranch(2);
          restartBranch(2);
          break;
        }
        // A new branch made as the README says: a copy of the central
        // database (taken while the server is down) given its own number.
        server.Kill();
        AppendLine(centralStats, "killed");
        std::filesystem::copy_file(central.path, branchSites[2].path,
                                   std::filesystem::copy_options::overwrite_existing);
        WithDatabase(branchSites[2].path, [] {
          // The copy holds the central database's journal: those writes are the central's.
          ASSERT_TRUE(rpltest::Exec("DELETE FROM DIARIO"));
        });
        EXPECT_TRUE(startServer(secondsLeft()));
        running[2] = startBranch(2, secondsLeft(), 0, seed + 50 + uint32_t(k), 4);
        branches = 3;
        break;
      }
    }
    ++done[kind];
  }
  for (StartedProcess& p : running)
    finish(p, (seconds + 300) * 1000);
  std::this_thread::sleep_until(writingEnds + std::chrono::seconds(6));

  // The writers have stopped: replication runs to the end, branch after
  // branch, until a whole round of runs that succeed moves nothing (no
  // packet either way).
  auto lastLine = [](const std::string& path) {
    std::ifstream in(path);
    std::string line, last;
    while (std::getline(in, line))
      if (line.rfind("run ", 0) == 0)
        last = line;
    return last;
  };
  int rounds = 0;
  bool settled = false;
  for (; !settled && rounds < 10; ++rounds) {
    server.ForgetTranscript();
    settled = true;
    for (int b = 0; b < branches; ++b) {
      StartedProcess p = startBranch(b, 0, 1, seed + 100 + uint32_t(rounds));
      finish(p, 900 * 1000);
      settled = settled && lastLine(statsOf(b)) == "run ok drain";
    }
    for (const std::string& line : server.Transcript())
      if (line.rfind("C: PUTDATA", 0) == 0 || (line.rfind("S: [quadro ", 0) == 0 && line != "S: [quadro 0]"))
        settled = false;
  }
  EXPECT_TRUE(settled) << "replication never came to an end";
  server.Stop();

  std::vector<rpltest::Site*> sites = {&central, &branchSites[0], &branchSites[1]};
  if (branches == 3)
    sites.push_back(&branchSites[2]);
  std::vector<std::vector<std::string>> rows(sites.size());
  std::map<std::string, Journaled> journalByOrigin;
  // Every database's final rows go against the journals: a row lost at one
  // branch only is a fault there, not just a difference between databases.
  std::vector<std::map<std::pair<std::string, int64_t>, Journaled>> finalRows(sites.size());
  std::set<std::string> kept;
  for (size_t i = 0; i < sites.size(); ++i)
    WithDatabase(sites[i]->path, [&] {
      rows[i] = ReplicatedRows();
      for (Journaled& j : ReadJournal()) {
        kept.insert(j.origin);
        journalByOrigin.emplace(j.origin, j);
      }
      finalRows[i] = FinalRows();
    });
  // Against the journals: what every writer committed, the rows made before
  // the writers, and the journal rows a restore took back (marked undone).
  std::vector<Journaled> journal = initial;
  for (const Journaled& j : savedJournal)
    if (!kept.count(j.origin) && journalByOrigin.emplace(j.origin, j).second)
      journalByOrigin[j.origin].undone = true;
  for (const auto& [origin, j] : journalByOrigin)
    journal.push_back(j);
  // A restored branch does not get back what only it wrote after its backup
  // (README): on the keys it wrote then, it alone may differ.
  std::set<std::string> undoneLineKeys;
  std::set<std::pair<std::string, int64_t>> undoneJournalKeys;
  for (const auto& [origin, j] : journalByOrigin)
    if (j.undone) {
      undoneLineKeys.insert(j.table == "Produtos" ? "produto " + std::to_string(j.key) : std::to_string(j.key));
      undoneJournalKeys.insert({j.table, j.key});
    }
  std::vector<bool> restoredSite(sites.size(), false);
  for (size_t i = 1; i < sites.size(); ++i)
    restoredSite[i] = i - 1 < 2 && restored[i - 1];
  int restoredOnly = 0;
  // Row by row: every line of one database against the same key in the others.
  std::map<std::string, std::vector<std::string>> byKey;
  for (size_t i = 0; i < sites.size(); ++i)
    for (const std::string& line : rows[i]) {
      std::string key = line.substr(0, line.find('|'));
      byKey[key].resize(sites.size());
      byKey[key][i] = line;
    }
  int differences = 0;
  for (const auto& [key, lines] : byKey) {
    bool same = true;
    for (size_t i = 1; i < lines.size(); ++i)
      same = same && lines[i] == lines[0];
    if (!same && undoneLineKeys.count(key)) {
      bool othersSame = true;
      for (size_t i = 1; i < lines.size(); ++i)
        othersSame = othersSame && (restoredSite[i] || lines[i] == lines[0]);
      if (othersSame) {
        ++restoredOnly;
        continue;
      }
    }
    if (!same && ++differences <= 5) {
      std::string shown = "key " + key;
      for (size_t i = 0; i < lines.size(); ++i)
        shown += "\n " + sites[i]->name + ": " + lines[i].substr(0, 200);
      ADD_FAILURE() << shown;
    }
  }
  std::vector<std::string> faults;
  int undoneKeys = 0;
  int journalDifferences = 0;
  for (size_t i = 0; i < sites.size(); ++i) {
    int undoneHere = 0;
    journalDifferences += CheckAgainstJournals(journal, finalRows[i], sites[i]->name,
                                               restoredSite[i] ? undoneJournalKeys
                                                               : std::set<std::pair<std::string, int64_t>>{},
                                               faults, undoneHere);
    if (i == 0)
      undoneKeys = undoneHere;
  }
  for (const std::string& f : faults)
    ADD_FAILURE() << "diário: " << f;

  Tally tally;
  ReadStats(centralStats, tally);
  for (int b = 0; b < branches; ++b)
    ReadStats(statsOf(b), tally);
  // What the processes wrote stays for a look after the run.
  if (const char* work = std::getenv("VANTIRO_TEST_WORK")) {
    std::error_code ec;
    const std::string keptFolder = std::string(work) + "/rplconvergence";
    std::filesystem::remove_all(keptFolder, ec);
    std::filesystem::create_directories(keptFolder, ec);
    for (const std::string& f : {centralStats, statsOf(0), statsOf(1), statsOf(2)})
      std::filesystem::copy_file(f, keptFolder + "/" + std::filesystem::path(f).filename().string(), ec);
  }
  if (differences || journalDifferences) {
    // The databases stay for a look (the test's own folder goes at its end).
    const char* tmp = std::getenv("TMPDIR");
    const std::string keep = std::string(tmp && *tmp ? tmp : "/tmp") + "/rplconvergence-kept";
    std::error_code ec;
    std::filesystem::create_directories(keep, ec);
    for (const auto& entry : std::filesystem::directory_iterator(rpltest::Folder(), ec))
      if (entry.path().extension() == ".fdb" || entry.path().extension() == ".backup")
        std::filesystem::copy_file(entry.path(), keep + "/" + entry.path().filename().string(),
                                   std::filesystem::copy_options::overwrite_existing, ec);
    std::printf("bases guardadas em %s\n", keep.c_str());
  }
  int interruptions = 0;
  for (int d : done)
    interruptions += d;
  std::printf("commits %lld, operações no diário %zu, runs %d (falhas %d, ao final %d), interrupções %d, rodadas "
              "finais %d, registros comparados %zu, diferenças %d, diferenças com o diário %d (chaves com escritas "
              "desfeitas por restauração %d, diferentes só na filial restaurada %d)\n",
              static_cast<long long>(tally.commits), journal.size() - initial.size(), tally.runs, tally.failedRuns,
              tally.failedDrainRuns, interruptions, rounds, byKey.size(), differences, journalDifferences, undoneKeys,
              restoredOnly);
  for (int kind = 0; kind < kInterruptionKinds; ++kind)
    std::printf("  interrupção %dx: %s\n", done[kind], kInterruptionNames[kind]);
  for (const auto& [text, count] : tally.boxes)
    std::printf("  caixa %dx: %s\n", count, text.c_str());
  RecordProperty("commits", std::to_string(tally.commits));
  RecordProperty("rows_compared", std::to_string(byKey.size()));
  EXPECT_EQ(differences, 0);
  EXPECT_EQ(journalDifferences, 0);
  EXPECT_GT(tally.commits, 100);
  EXPECT_GT(rows[0].size(), 60u);
}

}  // namespace

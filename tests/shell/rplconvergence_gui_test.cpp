// Replication under concurrent use: a central database and two branches,
// each with writers of its own working at once (inserts, changes and
// deletions of the same keys, transactions committed in random order or
// rolled back), the branches replicating in a loop through the test
// replication server, one branch killed (SIGKILL) during a run and started
// again. Once the writers stop, replication runs to the end and every
// replicated table is compared row by row across the three databases.
//
// Each database lives in its own process (the embedded engine opens a file
// for one process): the server process with the central writers, one
// process per branch with its writers and its runs (the real run, with its
// status window). scripts/rpl-stress.sh runs the same for longer, with a
// kill every minute (VANTIRO_RPL_STRESS_SECONDS).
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
#include <string>
#include <thread>
#include <vector>

#include "database/rpl_sites.h"
#include "gui_app.h"
#include "platform/process.h"
#include "rpl_test_server.h"
#include "shell/rplclient.h"
#include "shell/rplrun.h"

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
        // Keys are taken among the lowest and the highest rows, which every
        // database has: the branches change and delete the same keys.
        const std::string someRow = std::string("(SELECT FIRST 1 SKIP ") + std::to_string(pick(keySpread_)) +
                                    " RECNO FROM Clientes ORDER BY RECNO" + (pick(2) ? " DESC)" : ")");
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
        const std::string name = "'w" + user + "-" + std::to_string(++serial) + "'";
        std::string sql;
        switch (pick(10)) {
          case 0:
          case 1:
          case 2:
          case 3:
            sql = "INSERT INTO Clientes (RECNO,ACAO,ULT_HORA,ULT_USUARIO,ULT_ESTACAO,NOME,VALOR,CODIGO,QTD,OBS) "
                  "VALUES (GEN_ID(Clientes,1),'i',CURRENT_TIMESTAMP," +
                  user + ",GEN_ID(BANCO_DADOS,0)," + name + "," + std::to_string(pick(100000)) + " / 100.0," +
                  std::to_string(pick(1000)) + "," + std::to_string(pick(50)) + "," + obs + ")";
            break;
          case 4:
          case 5:
          case 6:
          case 7:
            sql = "UPDATE Clientes SET ACAO = 'a', " + stamp + ", NOME = " + name +
                  ", VALOR = " + std::to_string(pick(100000)) + " / 100.0" + (obs != "NULL" ? ", OBS = " + obs : "") +
                  " WHERE RECNO = " + someRow;
            break;
          default:
            sql = "EXECUTE BLOCK AS DECLARE K NUMERIC(18,0); BEGIN SELECT FIRST 1 SKIP " + std::to_string(pick(keySpread_)) +
                  " RECNO FROM Clientes ORDER BY RECNO INTO :K; IF (K IS NOT NULL) THEN BEGIN "
                  "UPDATE Clientes SET ACAO = 'e', " +
                  stamp + " WHERE RECNO = :K; DELETE FROM Clientes WHERE RECNO = :K; END END";
            break;
        }
        failed = isc_dsql_execute_immediate(status, &db, &tr, 0, sql.c_str(), 3, nullptr) != 0;
      }
      // Transactions stay open a while, so that they commit in another
      // order than they drew their log numbers.
      std::this_thread::sleep_for(std::chrono::milliseconds(pick(40)));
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
  std::mt19937 random(seed);
  {
    Writers writers(path, seconds > 0 ? 2 : 0, seconds, seed, EnvInt("VANTIRO_RPL_LARGE_EVERY", 0), stats);
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    CTovVar address(EnvText("VANTIRO_RPL_ADDRESS").c_str());
    for (int after = 0; Clock::now() < end || after < extraRuns;) {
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
// test table, and the registry's shared columns (its positions and release
// marks are each database's own).
std::vector<std::string> ReplicatedRows()
{
  std::vector<std::string> rows = rpltest::ClientesLines();
  for (const CTovVar& r : rpltest::Rows("SELECT NUMERO, TRIM(NOME), TRIM(CLIENT_UUID) FROM RPL_DATABASES ORDER BY NUMERO"))
    rows.push_back("registro " + std::to_string(r.Item(1).ToInt()) + "|" + r.Item(2).GetText() + "|" +
                   r.Item(3).GetText());
  return rows;
}

TEST(RplConvergence, ConcurrentWritersKillsAndRunsEndWithTheSameRows)
{
  if (!guitest::DisplayReady())
    return;
  const int seconds = EnvInt("VANTIRO_RPL_STRESS_SECONDS", 15);
  const bool stress = std::getenv("VANTIRO_RPL_STRESS_SECONDS") != nullptr;
  const int kills = stress ? std::max(1, seconds / 60) : 1;
  // Large rows now and then: up to 60 KB in the test, up to 1.5 MB (rarer) under stress.
  const int largeEvery = stress ? 300 : 40;
  const int largePieces = stress ? 50 : 2;
  // The same keys on every database: a few hot ones in the test, more under stress.
  const int keySpread = stress ? 400 : 40;
  const uint32_t seed = uint32_t(EnvInt("VANTIRO_RPL_SEED", int(std::random_device()() % 100000)));
  std::printf("semente %u, %d s de escrita, %d interrupções\n", seed, seconds, kills);
  rplserver::Watchdog watchdog(seconds * 3 + 600, "RplConvergence");

  const std::string folder = rpltest::Folder() + "/convergence";
  std::filesystem::create_directories(folder);
  rpltest::Site central = rpltest::MakeSite("conv_central", 1);
  {
    rpltest::Answers quiet;
    rpltest::AddCentralRow();
    ASSERT_EQ(RegisterReplicationClient(2, CTovVar("uuid-2"), CTovVar("Filial 2")).ToInt(), 2);
    ASSERT_EQ(RegisterReplicationClient(3, CTovVar("uuid-3"), CTovVar("Filial 3")).ToInt(), 3);
    ASSERT_TRUE(rpltest::Exec("UPDATE RPL_DATABASES SET LIBERADO = 'S'"));
    // Rows older than replication are in the central database only; the
    // rest every database gets through replication.
    for (int i = 0; i < 60; ++i)
      rpltest::AddCliente(("inicial " + std::to_string(i)).c_str(), i);
  }
  rpltest::Site branches[2] = {rpltest::MakeSite("conv_b2", 2), rpltest::MakeSite("conv_b3", 3)};
  for (rpltest::Site* s : {&central, &branches[0], &branches[1]})
    rpltest::CloseSite(*s);

  const std::string centralStats = folder + "/central.txt";
  std::filesystem::remove(centralStats);
  rplserver::RplTestServer server;
  ASSERT_TRUE(server.Start(central.path, folder + "/server", false, kThisTest,
                           {"VANTIRO_RPL_CENTRAL_STATS=" + centralStats, "VANTIRO_RPL_WRITE_SECONDS=" +
                            std::to_string(seconds), "VANTIRO_RPL_SEED=" + std::to_string(seed),
                            "VANTIRO_RPL_LARGE_EVERY=" + std::to_string(largeEvery),
                            "VANTIRO_RPL_LARGE_PIECES=" + std::to_string(largePieces),
                            "VANTIRO_RPL_KEY_SPREAD=" + std::to_string(keySpread)}));
  const auto writingEnds = Clock::now() + std::chrono::seconds(seconds);

  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  auto statsOf = [&](int b) { return folder + "/branch" + std::to_string(b + 2) + ".txt"; };
  auto markerOf = [&](int b) { return folder + "/running" + std::to_string(b + 2); };
  auto startBranch = [&](int b, int writeSeconds, int runs, uint32_t branchSeed) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "VANTIRO_RPL", 11) != 0)
        env.push_back(*e);
    env.push_back("VANTIRO_RPL_BRANCH_DB=" + branches[b].path);
    env.push_back("VANTIRO_RPL_BRANCH_STATS=" + statsOf(b));
    env.push_back("VANTIRO_RPL_BRANCH_RUNNING=" + markerOf(b));
    env.push_back("VANTIRO_RPL_ADDRESS=" + server.Address());
    env.push_back("VANTIRO_RPL_WRITE_SECONDS=" + std::to_string(writeSeconds));
    env.push_back("VANTIRO_RPL_BRANCH_RUNS=" + std::to_string(runs));
    env.push_back("VANTIRO_RPL_SEED=" + std::to_string(branchSeed));
    env.push_back("VANTIRO_RPL_LARGE_EVERY=" + std::to_string(largeEvery));
    env.push_back("VANTIRO_RPL_LARGE_PIECES=" + std::to_string(largePieces));
    env.push_back("VANTIRO_RPL_KEY_SPREAD=" + std::to_string(keySpread));
    std::string error;
    StartedProcess p = StartProcess({self, "--gtest_filter=" + std::string(kThisTest)}, "", &env, &error);
    EXPECT_GT(p.pid, 0) << error;
    return p;
  };
  auto finish = [&](StartedProcess& p, int timeoutMs) {
    int code = -1;
    if (!WaitProcess(p, timeoutMs, &code)) {
      KillProcess(p);
      ADD_FAILURE() << "a branch did not end";
    }
    EXPECT_EQ(code, 0);
  };
  for (int b = 0; b < 2; ++b)
    std::filesystem::remove(statsOf(b));

  StartedProcess running[2] = {startBranch(0, seconds, 0, seed + 2), startBranch(1, seconds, 0, seed + 3)};
  // Kills spread over the writing time, the branches in turn, each during a run.
  std::mt19937 random(seed);
  const auto writingStarts = Clock::now();
  for (int k = 0; k < kills; ++k) {
    const auto at = writingStarts + std::chrono::milliseconds(int64_t(seconds) * 1000 * (k + 1) / (kills + 1) +
                                                              int64_t(random() % 2000));
    std::this_thread::sleep_until(at);
    const int b = k % 2;
    const auto giveUp = Clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(markerOf(b)) && Clock::now() < giveUp)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 200));
    KillProcess(running[b]);
    AppendLine(statsOf(b), "killed");
    std::filesystem::remove(markerOf(b));
    const int left = int(std::chrono::duration_cast<std::chrono::seconds>(writingEnds - Clock::now()).count());
    running[b] = startBranch(b, std::max(left, 0), 0, seed + 10 + uint32_t(k));
  }
  for (StartedProcess& p : running)
    finish(p, (seconds + 300) * 1000);
  std::this_thread::sleep_until(writingEnds + std::chrono::seconds(1));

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
  for (; !settled && rounds < 8; ++rounds) {
    server.ForgetTranscript();
    settled = true;
    for (int b = 0; b < 2; ++b) {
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

  std::vector<std::string> rows[3];
  rpltest::Site* sites[3] = {&central, &branches[0], &branches[1]};
  for (int i = 0; i < 3; ++i) {
    CTovDb db;
    ASSERT_TRUE(db.Open("SYSDBA", "", sites[i]->path.c_str()));
    CTovDb* previous = gDatabase;
    gDatabase = &db;
    rows[i] = ReplicatedRows();
    gDatabase = previous;
    db.Close();
  }
  // Row by row: every line of one database against the same key in the others.
  std::map<std::string, std::vector<std::string>> byKey;
  for (int i = 0; i < 3; ++i)
    for (const std::string& line : rows[i]) {
      std::string key = line.substr(0, line.find('|'));
      byKey[key].resize(3);
      byKey[key][i] = line;
    }
  int differences = 0;
  for (const auto& [key, lines] : byKey)
    if (lines[0] != lines[1] || lines[0] != lines[2]) {
      if (++differences <= 5)
        ADD_FAILURE() << "key " << key << "\n central: " << lines[0].substr(0, 200)
                      << "\n filial 2: " << lines[1].substr(0, 200) << "\n filial 3: " << lines[2].substr(0, 200);
    }

  Tally tally;
  ReadStats(centralStats, tally);
  ReadStats(statsOf(0), tally);
  ReadStats(statsOf(1), tally);
  // What the processes wrote stays for a look after the run.
  if (const char* work = std::getenv("VANTIRO_TEST_WORK")) {
    std::error_code ec;
    const std::string kept = std::string(work) + "/rplconvergence";
    std::filesystem::remove_all(kept, ec);
    std::filesystem::create_directories(kept, ec);
    for (const std::string& f : {centralStats, statsOf(0), statsOf(1)})
      std::filesystem::copy_file(f, kept + "/" + std::filesystem::path(f).filename().string(), ec);
  }
  std::printf("commits %lld, runs %d (falhas %d, ao final %d), interrupções %d, rodadas finais %d, "
              "registros comparados %zu, diferenças %d\n",
              static_cast<long long>(tally.commits), tally.runs, tally.failedRuns, tally.failedDrainRuns, kills,
              rounds, byKey.size(), differences);
  for (const auto& [text, count] : tally.boxes)
    std::printf("  caixa %dx: %s\n", count, text.c_str());
  RecordProperty("commits", std::to_string(tally.commits));
  RecordProperty("rows_compared", std::to_string(byKey.size()));
  EXPECT_EQ(differences, 0);
  EXPECT_GT(tally.commits, 100);
  EXPECT_GT(rows[0].size(), 60u);
}

}  // namespace

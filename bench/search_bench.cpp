// A search window over 100,000 customers on the embedded engine: the time
// from "Pesquisar" to the first paint of the grid that shows a row, and to
// the last row, against isql-fb fetching and printing the same query, in the
// same run (isql-fb's time includes its start and attachment). Each side runs
// three times and the best time counts (the machine is shared); the first
// paint is also taken over fifteen searches stopped once it came, whose
// worst time tells whether a first row ever waited for a status tick.
// Both sides run with the same fixed allocator settings (benchutil.h; the
// tunables reach isql-fb through its environment). Under callgrind
// (scripts/callgrind_steps.sh) each side runs once and each search is a
// dump of its own; isql-fb is counted whole.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/init.h>

#include "bench/benchutil.h"
#include "database/tovdb.h"
#include "database/tovtable.h"
#include "grid/tovgrid.h"
#include "grid/tovloc.h"
#include "platform/process.h"

namespace {

const int kRows = 100000;

using bench::Clock;
using bench::Ms;

class BenchApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

bool Execute(CTovTable& t, const char* sql)
{
  if (t.Execute(CTovVar(sql), false))
    return true;
  std::fprintf(stderr, "failed: %s\n%s\n", sql, t.GetErrorText() ? t.GetErrorText() : "");
  return false;
}

bool CreateCustomers()
{
  // Statements of this set-up run in the transaction of a catalogue table.
  CTovTable t("RDB$DATABASE", false, true);
  const char* digits =
      "SELECT 0 N FROM RDB$DATABASE UNION ALL SELECT 1 FROM RDB$DATABASE UNION ALL SELECT 2 FROM RDB$DATABASE "
      "UNION ALL SELECT 3 FROM RDB$DATABASE UNION ALL SELECT 4 FROM RDB$DATABASE UNION ALL SELECT 5 FROM "
      "RDB$DATABASE UNION ALL SELECT 6 FROM RDB$DATABASE UNION ALL SELECT 7 FROM RDB$DATABASE UNION ALL SELECT 8 "
      "FROM RDB$DATABASE UNION ALL SELECT 9 FROM RDB$DATABASE";
  std::string fill = std::string(
                         "INSERT INTO CLIENTES (RECNO, ACAO, CODIGO, NOME, CIDADE, VALOR, NASCIMENTO) WITH D (N) AS (") +
                     digits +
                     "), R (N) AS (SELECT A.N * 10000 + B.N * 1000 + C.N * 100 + E.N * 10 + F.N + 1 FROM D A "
                     "CROSS JOIN D B CROSS JOIN D C CROSS JOIN D E CROSS JOIN D F) "
                     "SELECT N, 'I', LPAD(CAST(N AS VARCHAR(6)), 6, '0'), 'Cliente ' || LPAD(CAST(N AS VARCHAR(6)), "
                     "6, '0'), IIF(MOD(N, 2) = 0, 'Santos', 'Recife'), N / 4.0, DATEADD(-MOD(N, 20000) DAY TO DATE "
                     "'2020-01-01') FROM R";
  return Execute(t, "CREATE TABLE CLIENTES (RECNO NUMERIC(18,0), ACAO CHAR(1), ULT_USUARIO NUMERIC(18,0), "
                    "ULT_ESTACAO INTEGER, ULT_HORA TIMESTAMP, CODIGO CHAR(6), NOME VARCHAR(40), CIDADE VARCHAR(30), "
                    "VALOR NUMERIC(15,2), NASCIMENTO DATE)") &&
         t.Commit(true, false) && Execute(t, fill.c_str()) && t.Commit(true, false);
}

struct SearchTimes {
  double first = 1e9;
  double all = 1e9;
  int32_t rows = 0;
};

// When the grid was first painted with a line in it since the search began:
// what the user sees, not what the stores hold.
struct FirstPaint {
  Clock::time_point start;
  double ms = -1;
  void Watch(TovGrid* grid)
  {
    grid->Bind(wxEVT_PAINT, [this, grid](wxPaintEvent& e) {
      e.Skip();
      std::lock_guard<GridMutex> lock(gGridLock);
      if (ms < 0 && grid->GetLineCount() > 0)
        ms = Ms(start);
    });
  }
  void Begin()
  {
    ms = -1;
    start = Clock::now();
  }
};

// One search: the grid is watched from the GUI thread, as the user sees it.
// With stopAtFirst the search is cancelled once a row was painted.
double TimeSearch(CTovLoc* w, FirstPaint& paint, SearchTimes& best, bool stopAtFirst)
{
  TovGrid* grid = w->GetGrid();
  paint.Begin();
  w->Search();
  while (w->IsSearching()) {
    if (stopAtFirst && paint.ms >= 0) {
      w->CancelSearch();
      break;
    }
    wxTheApp->Yield(true);
  }
  for (int i = 0; i < 200 && paint.ms < 0; ++i) {
    wxTheApp->Yield(true);
    wxMilliSleep(1);
  }
  wxTheApp->Yield(true);
  double all = Ms(paint.start);
  best.first = std::min(best.first, paint.ms < 0 ? 1e9 : paint.ms);
  if (!stopAtFirst) {
    best.all = std::min(best.all, all);
    best.rows = grid->GetLineCount();
  }
  return paint.ms;
}

double TimeIsql(const std::string& path, const std::string& query, int32_t& rows)
{
  std::string script = "SET HEADING OFF;\n" + query + ";\n";
  std::string output, error;
  int code = -1;
  Clock::time_point start = Clock::now();
  PipedStatus status = RunPiped({"/usr/bin/isql-fb", "-q", "-user", "SYSDBA", path}, script, &output, 600000, "",
                                nullptr, &code, &error);
  double ms = Ms(start);
  if (status != PipedStatus::OK || code != 0) {
    std::fprintf(stderr, "isql-fb failed (%d): %s\n%s\n", code, error.c_str(), output.substr(0, 500).c_str());
    return -1;
  }
  rows = int32_t(std::count(output.begin(), output.end(), '\n'));
  return ms;
}

}  // namespace

int main(int argc, char** argv)
{
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "search_bench needs a display (run it under Xvfb)\n");
    return 1;
  }
  bench::FixAllocator();
  setenv("GLIBC_TUNABLES", bench::FixedAllocatorTunables().c_str(), 1);
  const int rounds = bench::UnderValgrind() ? 1 : 3;
  const int firstRounds = bench::UnderValgrind() ? 0 : 15;
  const std::string folder = bench::EmbeddedDatabaseFolder("vt-searchbench");
  if (folder.empty())
    return 1;
  std::string path = folder + "/bench.fdb";

  wxApp::SetInstance(new BenchApp);
  if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit())
    return 1;

  // The embedded engine lets one process at a time open the file: the
  // database is made here and closed while isql-fb reads it.
  {
    CTovDb db;
    db.CreateDatabase("SYSDBA", "", path.c_str());
    if (!db.Open("SYSDBA", "", path.c_str()))
      return 1;
    gDatabase = &db;
    bool made = CreateCustomers();
    gDatabase = nullptr;
    db.Close();
    if (!made)
      return 1;
  }
  const std::string query = "SELECT CLIENTES.RECNO,CODIGO,NOME,CIDADE,VALOR,NASCIMENTO FROM CLIENTES";
  double isql = 1e9;
  int32_t isqlRows = 0;
  for (int round = 0; round < rounds; ++round) {
    double t = TimeIsql(path, query, isqlRows);
    if (t < 0)
      return 1;
    isql = std::min(isql, t);
  }

  SearchTimes ours;
  std::vector<double> firsts;
  {
    CTovDb db;
    if (!db.Open("SYSDBA", "", path.c_str()))
      return 1;
    gDatabase = &db;
    CTovTable table("CLIENTES");
    auto* w = new CTovLoc(nullptr, "search_bench", &table);
    w->AddSearchKey("Todos");
    w->AddResultColumn("Código", 60, LOC_SORT_TEXT, "CODIGO");
    w->AddResultColumn("Nome", 150, LOC_SORT_TEXT, "NOME");
    w->AddResultColumn("Cidade", 100, LOC_SORT_TEXT, "CIDADE");
    w->AddResultColumn("Valor", 90, LOC_SORT_NUMBER, "VALOR", "%999.999,99");
    w->AddResultColumn("Nascimento", 90, LOC_SORT_DATE, "NASCIMENTO");
    w->Show(0, false, 0);
    for (int i = 0; i < 50; ++i) {
      wxTheApp->Yield(true);
      wxMilliSleep(10);
    }
    FirstPaint paint;
    paint.Watch(w->GetGrid());
    for (int round = 0; round < rounds; ++round) {
      bench::StepBegins();
      TimeSearch(w, paint, ours, false);
      bench::StepEnds("search, all rows #" + std::to_string(round));
    }
    for (int round = 0; round < firstRounds; ++round) {
      double ms = TimeSearch(w, paint, ours, true);
      firsts.push_back(ms < 0 ? 1e9 : ms);
    }
    if (std::string(w->GetQueryText().GetText()) != query)
      std::fprintf(stderr, "the window ran another query: %s\n", w->GetQueryText().GetText());
    w->GetFrame()->Destroy();
    wxTheApp->Yield(true);
    wxTheApp->ProcessIdle();
    table.Close();
    gDatabase = nullptr;
    db.Close();
  }
  if (ours.rows != kRows || isqlRows < kRows)
    std::fprintf(stderr, "the grid shows %d rows, isql-fb printed %d lines, of %d\n", ours.rows, isqlRows, kRows);
  std::printf("search over %d rows: %s\n", kRows, query.c_str());
  std::sort(firsts.begin(), firsts.end());
  std::printf("first row painted     %9.1f ms (best of %zu searches)\n", ours.first, firsts.size() + size_t(rounds));
  if (!firsts.empty())
    std::printf("first row painted     %9.1f ms median, %.1f ms worst of %zu\n", firsts[firsts.size() / 2],
                firsts.back(), firsts.size());
  std::printf("all rows in the grid  %9.1f ms\n", ours.all);
  std::printf("isql-fb, all rows     %9.1f ms\n", isql);
  std::printf("ratio first row / isql-fb  %.3f\n", ours.first / isql);
  std::printf("ratio all rows / isql-fb   %.3f\n", ours.all / isql);
  wxEntryCleanup();
  std::filesystem::remove_all(folder);
  return 0;
}

// Real clicks and keys on a search window and a record list while the search
// thread fills them with 100,000 customers: a header click sorts, a double
// click edits and the Delete key asks, each stopping the thread that is
// still adding lines; a search window opened from a modal form that a double
// click opened fills and closes; and search windows destroyed at any moment
// of many short searches. Every step that could hang runs under a watchdog
// that ends the test program with a message instead.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>

#include <wx/app.h>
#include <wx/uiaction.h>

#include "grid/tovloc_fixture.h"

using namespace loctest;

namespace {

constexpr int32_t kCustomers = 100000;

// Ends the program with a message when the guarded step has not come back in
// time: a deadlock on the GUI thread would otherwise hang the run.
class Watchdog {
 public:
  Watchdog(const char* what, int seconds) : what_(what)
  {
    thread_ = std::thread([this, seconds] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!done_.wait_for(lock, std::chrono::seconds(seconds), [this] { return over_; })) {
        std::fprintf(stderr, "watchdog: %s did not come back within %d s (deadlock)\n", what_, seconds);
        std::fflush(stderr);
        std::abort();
      }
    });
  }
  ~Watchdog()
  {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      over_ = true;
    }
    done_.notify_all();
    thread_.join();
  }

 private:
  const char* what_;
  std::mutex mutex_;
  std::condition_variable done_;
  bool over_ = false;
  std::thread thread_;
};

// A computed column that takes a little time per row, so that a search over
// all customers is sure to be still filling when the input arrives.
CTovVar Unhurried(CTovLoc*)
{
  std::this_thread::sleep_for(std::chrono::microseconds(40));
  return CTovVar("x");
}

std::vector<int64_t> gEdited;
CTovLoc* gNestedFrom = nullptr;
int32_t gNestedLines = -1;
std::string gNestedStatus;

int32_t LinesOf(CTovLoc* w)
{
  std::lock_guard<GridMutex> lock(gGridLock);
  return w->GetGrid()->GetLineCount();
}

// The record key of a line; the search thread may be adding lines meanwhile.
int64_t LineKey(TovGrid* grid, int32_t line)
{
  std::lock_guard<GridMutex> lock(gGridLock);
  return grid->GetLineKey(line);
}

wxPoint CellCentre(TovGrid* grid, int32_t line, int32_t column)
{
  std::lock_guard<GridMutex> lock(gGridLock);
  wxRect r = grid->GetCellRect(line, column);
  return wxPoint(r.x + r.width / 2, r.y + r.height / 2);
}

}  // namespace

class SearchInputTest : public SearchDbTest {
 protected:
  static void SetUpTestSuite()
  {
    SearchDbTest::SetUpTestSuite();
    // 90,000 more customers beside the fixture's 10,000: "Cliente 010001" on.
    ASSERT_TRUE(fbtest::RawExecute(
        Path(),
        "INSERT INTO CLIENTES (RECNO, ACAO, CODIGO, NOME, CIDADE, VALOR, NASCIMENTO, CPF) "
        "WITH D (N) AS (SELECT 0 FROM RDB$DATABASE UNION ALL SELECT 1 FROM RDB$DATABASE UNION ALL "
        "SELECT 2 FROM RDB$DATABASE UNION ALL SELECT 3 FROM RDB$DATABASE UNION ALL "
        "SELECT 4 FROM RDB$DATABASE UNION ALL SELECT 5 FROM RDB$DATABASE UNION ALL "
        "SELECT 6 FROM RDB$DATABASE UNION ALL SELECT 7 FROM RDB$DATABASE UNION ALL "
        "SELECT 8 FROM RDB$DATABASE UNION ALL SELECT 9 FROM RDB$DATABASE), "
        "R (N) AS (SELECT A.N * 10000 + B.N * 1000 + C.N * 100 + E.N * 10 + F.N + 1 FROM D A CROSS JOIN D B "
        "CROSS JOIN D C CROSS JOIN D E CROSS JOIN D F) "
        "SELECT N, 'I', LPAD(CAST(N AS VARCHAR(6)), 6, '0'), 'Cliente ' || LPAD(CAST(N AS VARCHAR(6)), 6, '0'), "
        "IIF(MOD(N, 2) = 0, 'Santos', 'Recife'), N / 4.0, DATE '2020-01-01', N FROM R WHERE N > 10000"));
    ASSERT_TRUE(fbtest::RawExecute(Path(), "SET GENERATOR CLIENTES TO 200000"));
  }

  void SetUp() override
  {
    SearchDbTest::SetUp();
    gEdited.clear();
  }

  // The customer list with the unhurried column, shown and focused.
  template <class Window>
  Window* Open(const char* title)
  {
    Window* w = Build<Window>(title);
    w->AddComputedColumn("Conferido", 60, LOC_SORT_TEXT, Unhurried);
    return w;
  }

  static void Focus(CTovLoc* w)
  {
    w->GetFrame()->Raise();
    EXPECT_TRUE(guitest::PumpUntil([w] {
      wxWindow* focus = wxWindow::FindFocus();
      return focus && wxGetTopLevelParent(focus) == w->GetFrame();
    }));
    guitest::Pump(100);
  }

  // Searches every customer and waits until the thread has shown some lines
  // and is still adding more.
  void StartFilling(CTovLoc* w)
  {
    nome_ = "Cliente";
    w->GetKeyChoice()->SetSelection(KEY_NOME);
    w->ShowKeyFields();
    w->Search();
    ASSERT_TRUE(guitest::PumpUntil([w] { return LinesOf(w) >= 200; }, 60000));
    ASSERT_TRUE(w->IsSearching());
  }

  // The search stopped before its end: the input came while it was filling.
  static void ExpectStoppedEarly(CTovLoc* w)
  {
    EXPECT_TRUE(guitest::PumpUntil([w] { return !w->IsSearching(); }, 10000));
    EXPECT_LT(LinesOf(w), kCustomers) << "the thread was still filling";
  }
};

TEST_F(SearchInputTest, HeaderClickSortsWhileTheSearchFills)
{
  CTovLoc* w = Open<CTovLoc>("Pesquisa por clique");
  w->Show(KEY_NOME, false, 0);
  Focus(w);
  StartFilling(w);
  TovGrid* grid = w->GetGrid();
  wxPoint cell = CellCentre(grid, grid->GetTopLine(), COL_NOME);
  {
    Watchdog watchdog("a click on a column header while the search fills", 60);
    // A click the display lost (seen once on a loaded machine, the pointer
    // never reaching the header) is given again, as a user would; sorting by
    // the same column twice sorts it the same way.
    bool sorting = false;
    for (int click = 0; click < 4 && !sorting; ++click) {
      guitest::ClickAt(grid, wxPoint(cell.x, 8));
      sorting = guitest::PumpUntil([w] { return w->GetSortColumn() == COL_NOME; }, 2500);
    }
    EXPECT_TRUE(sorting);
  }
  ExpectStoppedEarly(w);
  // Sorted by name, which runs backwards here: "Cliente 1..." after "Cliente 0...".
  std::vector<std::string> names = ColumnTexts(w, COL_NOME);
  ASSERT_GT(names.size(), 1u);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

TEST_F(SearchInputTest, DoubleClickEditsWhileTheListFills)
{
  CTovCad* w = Open<CTovCad>("Lista por clique duplo");
  w->Bind(gRecordEditType, [](CTovJan* screen, wxEvent* event) {
    auto* list = static_cast<CTovLoc*>(screen);
    gEdited.push_back(list->GetTable()->GetRecno());
    event->Skip();
    list->EditFinished(false);
  });
  w->CreateButtons(KEY_NOME, nullptr, LOC_TOOL_EDIT, false);
  Focus(w);
  StartFilling(w);
  TovGrid* grid = w->GetGrid();
  int32_t line = grid->GetTopLine() + 2;
  int64_t recno = LineKey(grid, line);
  wxPoint cell = CellCentre(grid, line, COL_CODIGO);
  {
    Watchdog watchdog("a double click on a record list while the search fills", 60);
    wxUIActionSimulator sim;
    sim.MouseMove(grid->ClientToScreen(cell));
    guitest::PumpUntil([&] { return grid->ScreenToClient(wxGetMousePosition()) == cell; });
    sim.MouseDblClick();
    EXPECT_TRUE(guitest::PumpUntil([] { return !gEdited.empty(); }, 10000));
  }
  ExpectStoppedEarly(w);
  EXPECT_EQ(gEdited, std::vector<int64_t>{recno});
}

TEST_F(SearchInputTest, DeleteKeyAsksWhileTheListFills)
{
  CTovCad* w = Open<CTovCad>("Lista por tecla");
  w->CreateButtons(KEY_NOME, nullptr, LOC_TOOL_DELETE, false);
  Focus(w);
  StartFilling(w);
  TovGrid* grid = w->GetGrid();
  int32_t line = grid->GetTopLine() + 2;
  int64_t recno = LineKey(grid, line);
  fbtest::ScriptedUser user;  // says No to "Confirma a exclusão?"
  {
    Watchdog watchdog("the Delete key on a record list while the search fills", 60);
    // Ctrl selects the line without opening its editor, so the key reaches the grid.
    wxUIActionSimulator sim;
    sim.MouseMove(grid->ClientToScreen(CellCentre(grid, line, COL_NOME)));
    guitest::Pump(50);
    sim.KeyDown(WXK_CONTROL);
    sim.MouseClick();
    sim.KeyUp(WXK_CONTROL);
    EXPECT_TRUE(guitest::PumpUntil([&] {
      std::lock_guard<GridMutex> lock(gGridLock);
      return grid->IsSelected(line, 0);
    }));
    EXPECT_FALSE(grid->IsEditing());
    sim.Char(WXK_DELETE);
    EXPECT_TRUE(guitest::PumpUntil([&] { return !user.Seen().empty(); }, 10000));
  }
  ExpectStoppedEarly(w);
  EXPECT_EQ(user.Seen(), std::vector<std::string>{"Confirma a exclusão?"});
  EXPECT_EQ(Committed(recno, "CODIGO"), std::string(6 - std::to_string(recno).size(), '0') + std::to_string(recno));
}

// What a record form offers (the forms register, the group chooser of a
// cell): a modal search window of its own, searched and closed while the
// form's list still handles the double click that opened the form.
TEST_F(SearchInputTest, SearchFromAFormOpenedByADoubleClickFillsAndCloses)
{
  CTovCad* w = Build<CTovCad>("Lista com formulário");
  gNestedLines = -1;
  gNestedStatus.clear();
  w->Bind(gRecordEditType, [](CTovJan* screen, wxEvent* event) {
    auto* list = static_cast<CTovLoc*>(screen);
    event->Skip();
    gEdited.push_back(list->GetTable()->GetRecno());
    CTovTable forms("CLIENTES");
    auto* chooser = new CTovCad(list->GetFrame(), "Formulários", &forms);
    chooser->AddSearchKey("Todos", [] { return CTovVar("SELECT * FROM CLIENTES WHERE RECNO <= 50"); });
    chooser->AddResultColumn("Nome", 120, LOC_SORT_TEXT, "NOME");
    gNestedFrom = chooser;
    wxTheApp->CallAfter([] {
      CTovLoc* c = gNestedFrom;
      c->Search();
      guitest::PumpUntil([c] { return !c->IsSearching(); }, 15000);
      guitest::Pump(50);
      gNestedLines = LinesOf(c);
      gNestedStatus = FromWx(c->GetStatusLabel()->GetLabel());
      c->GetFrame()->Close(false);
    });
    chooser->CreateButtons(0, nullptr, LOC_TOOL_CONFIRM, true);
    list->EditFinished(false);
  });
  w->CreateButtons(KEY_NOME, nullptr, LOC_TOOL_EDIT, false);
  Focus(w);
  nome_ = "Cliente 0001";
  SearchWith(w, KEY_NOME);
  ASSERT_EQ(w->GetGrid()->GetLineCount(), 10);
  TovGrid* grid = w->GetGrid();
  wxPoint cell = CellCentre(grid, 2, COL_CODIGO);
  {
    Watchdog watchdog("a search window opened from a form that a double click opened", 60);
    wxUIActionSimulator sim;
    sim.MouseMove(grid->ClientToScreen(cell));
    guitest::PumpUntil([&] { return grid->ScreenToClient(wxGetMousePosition()) == cell; });
    sim.MouseDblClick();
    EXPECT_TRUE(guitest::PumpUntil([] { return gNestedLines >= 0; }, 30000));
    guitest::Pump(100);
  }
  EXPECT_EQ(gEdited, std::vector<int64_t>{grid->GetLineKey(2)});
  EXPECT_EQ(gNestedLines, 50);
  EXPECT_EQ(gNestedStatus, "50 itens encontrados.");
}

// A window destroyed just as its thread ends must wait until the thread has
// let go of it: the thread's last touch is the unlock of the window's mutex.
TEST_F(SearchInputTest, WindowsDestroyedAtAnyMomentOfShortSearches)
{
  std::mt19937 random(20240611);
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  int32_t rounds = 0;
  Watchdog watchdog("destroying search windows during short searches", 120);
  while (std::chrono::steady_clock::now() < end) {
    auto* w = new CTovLoc(nullptr, "Curta", table_);
    w->AddSearchKey("Poucos", [] { return CTovVar("SELECT * FROM CLIENTES WHERE RECNO <= 40"); });
    w->AddResultColumn("Nome", 100, LOC_SORT_TEXT, "NOME");
    w->Show(0, false, 0);
    w->Search();
    switch (random() % 3) {
      case 0:
        // While it runs, or just after.
        guitest::Pump(int(random() % 20));
        break;
      case 1:
        // Just as it ends: the moment it clears its pointer.
        while (w->IsSearching()) {
        }
        break;
      default:
        break;
    }
    delete w->GetFrame();
    ++rounds;
  }
  guitest::Pump(100);
  EXPECT_GT(rounds, 10);
  // The table is free for the GUI thread again.
  EXPECT_TRUE(table_->GoTo(9));
}

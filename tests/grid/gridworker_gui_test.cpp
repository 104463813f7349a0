// A worker thread fills a grid with 100,000 lines while the GUI thread
// scrolls and paints it: the worker touches only the stores under the grid
// lock and posts refreshes; the GUI reads under the lock. Also run under
// ThreadSanitizer (a separate build) to show there is no data race.
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "base/messages.h"
#include "grid/celleditors.h"
#include "grid/tovgrd.h"
#include "grid_fixture.h"

using gridtest::GridWindow;

namespace {

class GridWorkerGuiTest : public GuiTest {};

TEST_F(GridWorkerGuiTest, WorkerFillsWhileTheGuiScrolls)
{
  GridWindow w("Pesquisa", kGridRowHeaders | kGridColumnHeaders);
  TGridEdit* text = new TGridEdit(w.grid, wxID_ANY);
  w.grid->AddColumn(120, "Nome", text, nullptr, false);
  w.grid->AddColumn(80, "Codigo", new TGridEdit(w.grid, wxID_ANY), nullptr, false);
  w.grid->AddLine(20, "velha", 0, false);
  w.Show();
  w.Take();

  const int32_t total = 100000;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    w.grid->ClearLinesFromWorker();
    for (int32_t i = 0; i < total; ++i) {
      int32_t line = w.grid->AddLineFromWorker(20, "", i, false);
      std::string name = "Cliente " + std::to_string(i);
      std::string code = std::to_string(i * 7);
      w.grid->SetCellValueFromWorker(line, 0, name.c_str(), int32_t(name.size() + 1));
      w.grid->SetCellValueFromWorker(line, 1, code.c_str(), int32_t(code.size() + 1));
    }
    done = true;
  });

  int32_t seen = 0;
  int rounds = 0;
  while (!done) {
    wxMouseEvent wheel(wxEVT_MOUSEWHEEL);
    wheel.m_wheelRotation = (rounds % 7 == 6) ? 120 : -120;
    wheel.m_wheelDelta = 120;
    w.grid->GetEventHandler()->ProcessEvent(wheel);
    wxScrollWinEvent bottom(rounds % 5 == 0 ? wxEVT_SCROLLWIN_BOTTOM : wxEVT_SCROLLWIN_LINEUP, 0, wxVERTICAL);
    w.grid->GetEventHandler()->ProcessEvent(bottom);
    w.grid->Update();
    guitest::Pump(5);
    {
      // Readers during a fill hold the lock.
      std::lock_guard<GridMutex> lock(gGridLock);
      int32_t count = w.grid->GetLineCount();
      EXPECT_GE(count, seen);
      seen = count;
      if (count > 0) {
        std::string last = w.grid->GetCellText(count - 1, 1);
        EXPECT_TRUE(last.empty() || last == std::to_string((count - 1) * 7)) << last;
      }
    }
    ++rounds;
  }
  worker.join();
  guitest::Pump(100);

  EXPECT_GT(rounds, 1) << "the GUI ran while the worker filled";
  ASSERT_EQ(w.grid->GetLineCount(), total);
  for (int32_t line : {0, 1, 4999, 77777, total - 1}) {
    EXPECT_EQ(w.grid->GetLineKey(line), line);
    EXPECT_EQ(w.grid->GetCellText(line, 0), "Cliente " + std::to_string(line));
    EXPECT_EQ(w.grid->GetCellText(line, 1), std::to_string(line * 7));
  }
  EXPECT_STRNE(w.grid->GetLineTitle(0), "velha") << "the old line was cleared";
  for (const gridtest::Logged& l : w.Take())
    EXPECT_NE(std::get<0>(l), kGridLinesCleared) << "the worker's calls dispatch no event";

  // A refresh posted for a grid that is gone finds nothing.
  std::thread late([&] { w.grid->AddLineFromWorker(20, "", -1, false); });
  late.join();
  w.frame->Destroy();
  w.frame = nullptr;
  guitest::Pump(100);
}

// Counts the refreshes asked of it, and notes how many paints (counted by
// the test) there were at the last one.
class CountingGrid : public TovGrid {
 public:
  using TovGrid::TovGrid;
  void Refresh(bool erase = true, const wxRect* rect = nullptr) override
  {
    ++refreshes;
    paintsAtRefresh = paints.load();
    TovGrid::Refresh(erase, rect);
  }
  std::atomic<int32_t> refreshes{0};
  std::atomic<int32_t> paints{0};
  std::atomic<int32_t> paintsAtRefresh{0};
};

// A counting grid in the window's panel, shown in place of the window's own.
CountingGrid* CountingGridIn(GridWindow& w)
{
  auto* grid = new CountingGrid(w.panel, wxID_ANY, wxPoint(0, 0), wxSize(300, 200),
                                kGridRowHeaders | kGridColumnHeaders, gridtest::DefaultFormat(), 22, 44);
  w.grid->Hide();
  return grid;
}

// Worker-side calls made on the GUI thread itself refresh once, when the loop
// next runs, and not once per call; lines added with their cells refresh only
// when asked to.
TEST_F(GridWorkerGuiTest, WorkerCallsRefreshOnceAfterTheFill)
{
  GridWindow w("Pesquisa", kGridRowHeaders | kGridColumnHeaders);
  CountingGrid* grid = CountingGridIn(w);
  grid->AddColumn(120, "Nome", new TGridEdit(grid, wxID_ANY), nullptr, false);
  grid->AddColumn(80, "Codigo", new TGridEdit(grid, wxID_ANY), nullptr, false);
  w.Show();
  grid->refreshes = 0;

  for (int32_t i = 0; i < 300; ++i) {
    int32_t line = grid->AddLineFromWorker(20, "", i, false);
    std::string name = "Cliente " + std::to_string(i);
    grid->SetCellValueFromWorker(line, 0, name.c_str(), int32_t(name.size() + 1));
  }
  EXPECT_EQ(grid->refreshes, 0) << "a refresh per call";
  guitest::Pump(50);
  EXPECT_EQ(grid->refreshes, 1);

  grid->refreshes = 0;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    std::string name, code;
    for (int32_t i = 0; i < 2000; ++i) {
      name = "Linha " + std::to_string(i);
      code = i % 3 ? std::to_string(i * 7) : std::string();
      TovGrid::CellBytes cells[2] = {{name.c_str(), int32_t(name.size() + 1)},
                                     {code.empty() ? nullptr : code.c_str(), code.empty() ? 0 : int32_t(code.size() + 1)}};
      grid->AddLineFromWorker(20, "", 1000 + i, false, cells, 2);
    }
    done = true;
  });
  while (!done)
    guitest::Pump(5);
  worker.join();
  guitest::Pump(50);
  EXPECT_EQ(grid->refreshes, 0) << "lines with their cells refresh when asked";
  std::thread([&] { grid->RefreshFromWorker(); }).join();
  guitest::Pump(50);
  EXPECT_EQ(grid->refreshes, 1);

  // Shown with its scroll bar and left alone, the grid paints no more.
  int32_t paints = 0;
  grid->Bind(wxEVT_PAINT, [&paints](wxPaintEvent& e) {
    ++paints;
    e.Skip();
  });
  grid->Refresh();
  guitest::Pump(200);
  paints = 0;
  guitest::Pump(500);
  EXPECT_LE(paints, 1) << "a grid with a scroll bar repaints without end";

  ASSERT_EQ(grid->GetLineCount(), 2300);
  EXPECT_EQ(grid->GetCellText(299, 0), "Cliente 299");
  EXPECT_EQ(grid->GetCellText(300, 0), "Linha 0");
  EXPECT_EQ(grid->GetCellText(300, 1), "");
  EXPECT_EQ(grid->GetCellText(301, 1), "7");
  EXPECT_EQ(grid->GetLineKey(2299), 2999);
}

// Whether the calling thread holds the grid lock: another thread cannot take
// it within a second (a worker holds it only for moments).
bool GridLockHeldHere()
{
  return std::async(std::launch::async, [] {
           auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
           while (std::chrono::steady_clock::now() < end) {
             if (gGridLock.try_lock()) {
               gGridLock.unlock();
               return false;
             }
             std::this_thread::sleep_for(std::chrono::microseconds(100));
           }
           return true;
         })
      .get();
}

CTovVar gShownValue("Maria");

CTovVar& ShownValue(CTovVar& out, TovGrd*, int32_t, int32_t, const CTovVar* newValue)
{
  if (newValue)
    gShownValue = *newValue;
  out = gShownValue;
  return out;
}

int32_t OneLine(TovGrd*, int32_t code, int32_t count, int32_t)
{
  return code == kGrdNextLine && count >= 1 ? 2 : 0;
}

// A display callback that asks the user something, as applications do.
CTovVar AskingDisplay(const CTovVar& value)
{
  ShowMessage(CTovVar("Cliente com pendências"), MSG_OK_CENTRE);
  return value;
}

// Shows a value in brackets, and reports a text without writing one for an
// empty value.
class BracketEdit : public TGridEdit {
 public:
  using TGridEdit::TGridEdit;
  void DisplayText(std::string& text, const char* bytes, int32_t length, bool& hasText) override
  {
    hasText = true;
    if (bytes && length > 1)
      text = "[" + std::string(bytes) + "]";
  }
};

// Each cell of a worker's line gets its own display text: an empty cell after
// a filled one shows nothing, not its neighbour's text.
TEST_F(GridWorkerGuiTest, EveryCellOfAWorkersLineStartsFromAnEmptyText)
{
  GridWindow w("Pesquisa", kGridRowHeaders | kGridColumnHeaders);
  for (const char* name : {"Nome", "Apelido", "Cidade"})
    w.grid->AddColumn(100, name, new BracketEdit(w.grid, wxID_ANY), nullptr, false);
  std::thread([&] {
    std::string nome = "Ana", cidade = "Santos";
    TovGrid::CellBytes cells[3] = {
        {nome.c_str(), int32_t(nome.size() + 1)}, {nullptr, 0}, {cidade.c_str(), int32_t(cidade.size() + 1)}};
    w.grid->AddLineFromWorker(20, "", 1, false, cells, 3);
  }).join();
  EXPECT_EQ(w.grid->GetCellText(0, 0), "[Ana]");
  EXPECT_EQ(w.grid->GetCellText(0, 1), "");
  EXPECT_EQ(w.grid->GetCellText(0, 2), "[Santos]");
}

// A worker's value of another size than a fixed-size column keeps is stored
// as an empty element, and its cell shows that element's text, by either
// worker path.
TEST_F(GridWorkerGuiTest, AWorkersValueOfAnotherSizeShowsTheEmptyElement)
{
  GridWindow w("Pesquisa", kGridRowHeaders | kGridColumnHeaders);
  w.grid->AddColumn(40, "Marca", new TGridCheckBox(w.grid, wxID_ANY), nullptr, false);
  std::thread([&] {
    const char on = 1;
    TovGrid::CellBytes marked[] = {{&on, 1}};
    TovGrid::CellBytes longer[] = {{"xx", 2}};
    w.grid->AddLineFromWorker(20, "", 1, false, marked, 1);
    w.grid->AddLineFromWorker(20, "", 2, false, longer, 1);
    w.grid->AddLineFromWorker(20, "", 3, false, marked, 1);
    w.grid->SetCellValueFromWorker(2, 0, nullptr, 0);
  }).join();
  struct Case {
    int32_t line;
    const char* shown;
    char stored;
  } cases[] = {{0, "a", 1}, {1, "c", 0}, {2, "c", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE("line " + std::to_string(c.line));
    EXPECT_EQ(w.grid->GetCellText(c.line, 0), c.shown);
    std::string value;
    ASSERT_TRUE(w.grid->CopyCellValue(c.line, 0, value));
    EXPECT_EQ(value, std::string(1, c.stored));
  }
}

// A fill whose first line comes after the grid was painted empty, and whose
// next lines are slow to come: that first line is painted without waiting
// for them or for the worker's next refresh.
TEST_F(GridWorkerGuiTest, TheFirstLineOfAFillIsPaintedAtOnce)
{
  GridWindow w("Pesquisa", kGridRowHeaders | kGridColumnHeaders);
  CountingGrid* grid = CountingGridIn(w);
  grid->AddColumn(120, "Nome", new TGridEdit(grid, wxID_ANY), nullptr, false);
  w.Show();
  std::atomic<bool> lineShown{false};
  grid->Bind(wxEVT_PAINT, [&](wxPaintEvent& e) {
    std::lock_guard<GridMutex> lock(gGridLock);
    lineShown = lineShown || grid->GetLineCount() > 0;
    ++grid->paints;
    e.Skip();
  });
  guitest::Pump(100);
  grid->refreshes = 0;

  std::atomic<bool> release{false};
  auto waitFor = [](const std::function<bool()>& condition) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  };
  std::thread worker([&] {
    grid->ClearLinesFromWorker();
    // The query takes its time: the clearing is refreshed and painted first.
    waitFor([&] { return grid->refreshes > 0 && grid->paints > grid->paintsAtRefresh; });
    std::string name = "Cliente 1";
    TovGrid::CellBytes cell{name.c_str(), int32_t(name.size() + 1)};
    grid->AddLineFromWorker(20, "", 1, false, &cell, 1);
    waitFor([&] { return release.load(); });
    grid->AddLineFromWorker(20, "", 2, false, &cell, 1);
    grid->RefreshFromWorker();
  });
  EXPECT_TRUE(guitest::PumpUntil([&] { return lineShown.load(); }, 3000)) << "no paint showed the first line";
  release = true;
  worker.join();
  guitest::Pump(50);
  EXPECT_EQ(grid->GetLineCount(), 2);
}

// Clicking into a cell and out of it runs the column's display callback,
// which opens a box, while a worker fills another grid. The box must neither
// find the grid lock held nor keep the worker from adding lines while open.
TEST_F(GridWorkerGuiTest, ApplicationCodeRunsWithoutTheGridLock)
{
  GridWindow w("Pesquisa", kGridRowHeaders | kGridColumnHeaders);
  w.grid->AddColumn(120, "Nome", new TGridEdit(w.grid, wxID_ANY), nullptr, false);
  w.grid->Hide();
  auto* grid = new TovGrd(w.panel, wxID_ANY, 300, 200, nullptr, &OneLine, kGrdNoInsert | kGrdNoDelete, false);
  grid->AddColumn("Nome", &ShownValue, 150,
                  new CTGEdi(grid, 1, EDI_TEXT, 30, "", nullptr, nullptr, nullptr, nullptr, nullptr, &AskingDisplay));
  struct Boxes {
    int32_t shown = 0;
    int32_t underLock = 0;
    int32_t workerStalled = 0;
  } boxes;
  MessageAnswerHook previous = GetMessageAnswerHook();
  SetMessageAnswerHook([](const char*, const char*, int32_t) { return int32_t(ANSWER_OK); });
  grid->ReloadLines();
  w.Show();
  ASSERT_EQ(grid->GetLineCount(), 1);

  std::atomic<int32_t> added{0};
  std::atomic<bool> stop{false};
  std::thread worker([&] {
    std::string name = "Cliente";
    TovGrid::CellBytes cell{name.c_str(), int32_t(name.size() + 1)};
    while (!stop) {
      w.grid->AddLineFromWorker(20, "", added, false, &cell, 1);
      if (++added % 1000 == 0)
        w.grid->ClearLinesFromWorker();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  SetMessageAnswerHook([&](const char*, const char*, int32_t) {
    ++boxes.shown;
    if (GridLockHeldHere())
      ++boxes.underLock;
    // The box stays open until the worker has added a few more lines, or
    // gives up after two seconds.
    int32_t before = added;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (added < before + 3 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (added < before + 3)
      ++boxes.workerStalled;
    return int32_t(ANSWER_OK);
  });

  wxRect cell = grid->GetCellRect(0, 0);
  guitest::ClickAt(grid, wxPoint(cell.x + 40, cell.y + cell.height / 2));
  EXPECT_TRUE(guitest::PumpUntil([grid] { return grid->IsEditing(); }));
  guitest::ClickAt(grid, wxPoint(cell.x + 40, 180));
  EXPECT_TRUE(guitest::PumpUntil([grid] { return !grid->IsEditing(); }));
  SetMessageAnswerHook(previous);
  stop = true;
  worker.join();

  EXPECT_GE(boxes.shown, 2) << "opening and leaving the cell both show its text";
  EXPECT_EQ(boxes.underLock, 0) << "of " << boxes.shown << " boxes";
  EXPECT_EQ(boxes.workerStalled, 0) << "of " << boxes.shown << " boxes";
  EXPECT_EQ(grid->GetCellText(0, 0), "Maria");
}

// The caller's compare function runs without the grid lock, while a worker
// goes on adding lines after the ones being sorted; it reads the lines
// through GetCellText, which takes the lock for its copy.
TEST_F(GridWorkerGuiTest, SortingComparesWithoutTheGridLock)
{
  GridWindow w("Pesquisa", kGridRowHeaders | kGridColumnHeaders);
  w.grid->AddColumn(120, "Nome", new TGridEdit(w.grid, wxID_ANY), nullptr, false);
  const int32_t sorted = 200;
  for (int32_t i = 0; i < sorted; ++i)
    gridtest::SetText(w.grid, w.grid->AddLine(20, "", i, false), 0, std::to_string((i * 37) % sorted + 1000));
  w.Show();

  std::atomic<bool> stop{false};
  std::thread worker([&] {
    std::string name = "depois";
    TovGrid::CellBytes cell{name.c_str(), int32_t(name.size() + 1)};
    for (int32_t i = 0; !stop && i < 20000; ++i) {
      w.grid->AddLineFromWorker(20, "", -1, false, &cell, 1);
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  });
  struct Compared {
    TovGrid* grid;
    int32_t calls = 0;
    int32_t underLock = 0;
  } compared{w.grid};
  w.grid->SortLines(
      [](int32_t a, int32_t b, void* data) {
        auto* c = static_cast<Compared*>(data);
        if (c->calls++ % 128 == 0) {
          c->underLock += GridLockHeldHere() ? 1 : 0;
        }
        return c->grid->GetCellText(a, 0).compare(c->grid->GetCellText(b, 0));
      },
      &compared);
  stop = true;
  worker.join();

  EXPECT_GT(compared.calls, sorted);
  EXPECT_EQ(compared.underLock, 0);
  for (int32_t line = 0; line < sorted; ++line)
    ASSERT_EQ(w.grid->GetCellText(line, 0), std::to_string(1000 + line)) << line;
  EXPECT_EQ(w.grid->GetCellText(sorted, 0), w.grid->GetLineCount() > sorted ? "depois" : "");
}

}  // namespace

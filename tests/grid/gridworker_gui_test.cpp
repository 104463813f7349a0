// A worker thread fills a grid with 100,000 lines while the GUI thread
// scrolls and paints it: the worker touches only the stores under the grid
// lock and posts refreshes; the GUI reads under the lock. Also run under
// ThreadSanitizer (a separate build) to show there is no data race.
#include <atomic>
#include <string>
#include <thread>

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
      std::lock_guard<std::recursive_mutex> lock(gGridLock);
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

// Counts the refreshes asked of it.
class CountingGrid : public TovGrid {
 public:
  using TovGrid::TovGrid;
  void Refresh(bool erase = true, const wxRect* rect = nullptr) override
  {
    ++refreshes;
    TovGrid::Refresh(erase, rect);
  }
  std::atomic<int32_t> refreshes{0};
};

// Worker-side calls made on the GUI thread itself refresh once, when the loop
// next runs, and not once per call; lines added with their cells refresh only
// when asked to.
TEST_F(GridWorkerGuiTest, WorkerCallsRefreshOnceAfterTheFill)
{
  GridWindow w("Pesquisa", kGridRowHeaders | kGridColumnHeaders);
  auto* grid = new CountingGrid(w.panel, wxID_ANY, wxPoint(0, 0), wxSize(300, 200),
                                kGridRowHeaders | kGridColumnHeaders, gridtest::DefaultFormat(), 22, 44);
  w.grid->Hide();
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

}  // namespace

// The grid control against the toolkit's wxGrid over a virtual table, in the
// same run and window size (times in seconds): fill 100,000 lines of 10
// columns from texts made beforehand, paint every
// screenful from top to bottom, sort by a text and by a number column, and
// sort by a text as the record grids do (the shown texts read through
// GetCellText, compared as values with the collation); wxGrid sorts its own
// cells with the same comparison.
// Needs a display (run it under Xvfb). Prints seconds and the ratio
// ours / wxGrid for each step (below 1: faster than wxGrid). With
// --no-paint the paint step (most of the run's time) is left out; with
// --fill-only only the fills run (what scripts/callgrind_steps.sh counts).
// Both grids run with the same fixed allocator settings (benchutil.h).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/grid.h>
#include <wx/init.h>

#include "base/tovvar.h"
#include "bench/benchutil.h"
#include "grid/grideditors.h"
#include "grid/tovgrid.h"
#include "platform/textconv.h"

namespace {

using bench::Clock;
using bench::Seconds;

constexpr int32_t kLines = 100000;
// Both grids get the same window, whatever the frame's size is yet.
const wxSize kGridSize(980, 640);
constexpr int32_t kColumns = 10;
constexpr int32_t kTextColumn = 1;
constexpr int32_t kNumberColumn = 2;

// The same cell texts for both grids: a name, a number, then filler.
std::string CellText(int32_t line, int32_t column)
{
  uint32_t mixed = uint32_t(line) * 2654435761u;
  switch (column) {
    case 0:
      return std::to_string(line);
    case kTextColumn:
      return "Cliente " + std::to_string(mixed % 100003);
    case kNumberColumn:
      return std::to_string((mixed >> 7) % 1000000) + "." + std::to_string(mixed % 100);
    default:
      return "Campo " + std::to_string(column) + "/" + std::to_string(line % 977);
  }
}

// Made once, before any timing: both grids copy the same texts into their
// own storage, and the fills time that, not the making of the texts (which
// took most of each fill's time, the same on both sides).
std::vector<std::string> gCells;

void MakeCells()
{
  gCells.reserve(size_t(kLines) * kColumns);
  for (int32_t line = 0; line < kLines; ++line)
    for (int32_t c = 0; c < kColumns; ++c)
      gCells.push_back(CellText(line, c));
}

const std::string& Cell(int32_t line, int32_t column) { return gCells[size_t(line) * kColumns + size_t(column)]; }

int CompareText(const char* a, const char* b) { return std::strcmp(a, b); }

// The record grids' comparison of two shown texts.
int CompareAsValues(const char* a, const char* b) { return CompareVars(CTovVar(a), CTovVar(b), true); }

int CompareNumber(const char* a, const char* b)
{
  double x = std::atof(a);
  double y = std::atof(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

struct Timings {
  double fill = 0;
  double fillWorker = 0;
  double fillWorkerLines = 0;
  double paint = 0;
  double sortText = 0;
  double sortNumber = 0;
  double sortShown = 0;
  int pages = 0;
};

// --- Ours -------------------------------------------------------------------

struct SortColumn {
  TovGrid* grid;
  int32_t column;
  int (*compare)(const char*, const char*);
};

int CompareLines(int32_t a, int32_t b, void* data)
{
  SortColumn* sort = static_cast<SortColumn*>(data);
  const char* x;
  const char* y;
  int32_t lx, ly;
  sort->grid->GetShownRef(a, sort->column, &x, &lx);
  sort->grid->GetShownRef(b, sort->column, &y, &ly);
  return sort->compare(x ? x : "", y ? y : "");
}

// The record grids' own compare routine: each line's text copied through
// GetCellText, then compared as values.
int CompareShownLines(int32_t a, int32_t b, void* data)
{
  SortColumn* sort = static_cast<SortColumn*>(data);
  CTovVar left(sort->grid->GetCellText(a, sort->column).c_str());
  CTovVar right(sort->grid->GetCellText(b, sort->column).c_str());
  return CompareVars(left, right, true);
}

bool CheckSorted(TovGrid* grid, int32_t column, int (*compare)(const char*, const char*))
{
  for (int32_t line = 1; line < grid->GetLineCount(); ++line)
    if (compare(grid->GetCellText(line - 1, column).c_str(), grid->GetCellText(line, column).c_str()) > 0)
      return false;
  return true;
}

TovGrid* MakeOurs(wxFrame* frame)
{
  TovGrid* grid = new TovGrid(frame, wxID_ANY, wxPoint(0, 0), kGridSize, kGridRowHeaders | kGridColumnHeaders,
                              MakeGridFormat(0xF0FFFF, 0x8F, 0, 0x5C0000, 0xFFFFFF), 22, 44);
  for (int32_t c = 0; c < kColumns; ++c) {
    std::string name = "Coluna " + std::to_string(c);
    grid->AddColumn(90, name.c_str(), new TGridEdit(grid, wxID_ANY), nullptr, false);
  }
  grid->SetSize(kGridSize);
  return grid;
}

// The owner's way: a line, then each cell with its before-store event.
double FillOurs(TovGrid* grid)
{
  grid->ClearLines();
  Clock::time_point start = Clock::now();
  for (int32_t line = 0; line < kLines; ++line) {
    grid->AddLine(20, "", line, false);
    for (int32_t c = 0; c < kColumns; ++c) {
      const std::string& text = Cell(line, c);
      grid->SetCellValue(line, c, text.c_str(), int32_t(text.size() + 1));
    }
  }
  return Seconds(start);
}

// The search window's way: worker-side calls, no event per cell.
double FillOursFromWorker(TovGrid* grid)
{
  grid->ClearLines();
  Clock::time_point start = Clock::now();
  for (int32_t line = 0; line < kLines; ++line) {
    grid->AddLineFromWorker(20, "", line, false);
    for (int32_t c = 0; c < kColumns; ++c) {
      const std::string& text = Cell(line, c);
      grid->SetCellValueFromWorker(line, c, text.c_str(), int32_t(text.size() + 1));
    }
  }
  return Seconds(start);
}

// The search thread's way: each line with all its cells in one call.
double FillOursFromWorkerByLine(TovGrid* grid)
{
  grid->ClearLines();
  Clock::time_point start = Clock::now();
  TovGrid::CellBytes cells[kColumns];
  for (int32_t line = 0; line < kLines; ++line) {
    for (int32_t c = 0; c < kColumns; ++c) {
      const std::string& text = Cell(line, c);
      cells[c] = TovGrid::CellBytes{text.c_str(), int32_t(text.size() + 1)};
    }
    grid->AddLineFromWorker(20, "", line, false, cells, kColumns);
  }
  grid->RefreshFromWorker();
  return Seconds(start);
}

double PaintOurs(TovGrid* grid, int& pages)
{
  Clock::time_point start = Clock::now();
  wxScrollWinEvent top(wxEVT_SCROLLWIN_TOP, 0, wxVERTICAL);
  grid->GetEventHandler()->ProcessEvent(top);
  for (;;) {
    grid->Refresh();
    grid->Update();
    ++pages;
    int32_t before = grid->GetTopLine();
    wxScrollWinEvent page(wxEVT_SCROLLWIN_PAGEDOWN, 0, wxVERTICAL);
    grid->GetEventHandler()->ProcessEvent(page);
    if (grid->GetTopLine() == before)
      break;
  }
  return Seconds(start);
}

// From the order of the fill (untimed), then the timed sort with its repaint.
double SortOurs(TovGrid* grid, int32_t column, int (*compare)(const char*, const char*),
                TovGrid::CompareLines lines = CompareLines)
{
  SortColumn restore{grid, 0, CompareNumber};
  grid->SortLines(CompareLines, &restore);
  SortColumn by{grid, column, compare};
  Clock::time_point start = Clock::now();
  grid->SortLines(lines, &by);
  grid->Update();
  double seconds = Seconds(start);
  if (!CheckSorted(grid, column, compare))
    std::fprintf(stderr, "our sort by column %d is wrong\n", column);
  return seconds;
}

// --- wxGrid over a virtual table ---------------------------------------------

// Cells kept as CP1252 texts, rows reached through a permutation so a sort
// moves indexes only; the grid asks for every shown cell.
class BenchTable : public wxGridTableBase {
 public:
  int GetNumberRows() override { return int(order_.size()); }
  int GetNumberCols() override { return kColumns; }
  wxString GetValue(int row, int col) override { return ToWx(cells_[size_t(order_[size_t(row)]) * kColumns + size_t(col)]); }
  void SetValue(int row, int col, const wxString& value) override
  {
    cells_[size_t(order_[size_t(row)]) * kColumns + size_t(col)] = FromWx(value);
  }
  wxString GetColLabelValue(int col) override { return wxString::Format(wxString::FromAscii("Coluna %d"), col); }
  void AddRow(std::vector<std::string> row)
  {
    order_.push_back(int32_t(order_.size()));
    for (std::string& cell : row)
      cells_.push_back(std::move(cell));
  }
  void Sort(int32_t column, int (*compare)(const char*, const char*))
  {
    std::sort(order_.begin(), order_.end(), [&](int32_t a, int32_t b) {
      return compare(cells_[size_t(a) * kColumns + size_t(column)].c_str(),
                     cells_[size_t(b) * kColumns + size_t(column)].c_str()) < 0;
    });
  }
  bool Sorted(int32_t column, int (*compare)(const char*, const char*)) const
  {
    for (size_t i = 1; i < order_.size(); ++i)
      if (compare(cells_[size_t(order_[i - 1]) * kColumns + size_t(column)].c_str(),
                  cells_[size_t(order_[i]) * kColumns + size_t(column)].c_str()) > 0)
        return false;
    return true;
  }

 private:
  std::vector<std::string> cells_;
  std::vector<int32_t> order_;
};

wxGrid* MakeTheirs(wxFrame* frame)
{
  wxGrid* grid = new wxGrid(frame, wxID_ANY, wxPoint(0, 0), kGridSize);
  grid->SetDefaultRowSize(21, true);
  grid->SetDefaultColSize(91, true);
  grid->SetRowLabelSize(45);
  grid->SetColLabelSize(23);
  grid->SetSize(kGridSize);
  return grid;
}

double FillTheirs(wxGrid* grid, BenchTable*& table)
{
  Clock::time_point start = Clock::now();
  table = new BenchTable;
  for (int32_t line = 0; line < kLines; ++line) {
    std::vector<std::string> row;
    row.reserve(kColumns);
    for (int32_t c = 0; c < kColumns; ++c)
      row.push_back(Cell(line, c));
    table->AddRow(std::move(row));
  }
  grid->SetTable(table, true);
  return Seconds(start);
}

double PaintTheirs(wxGrid* grid, int& pages)
{
  Clock::time_point start = Clock::now();
  int visible = 0;
  for (int row = 0; row < kLines; row += std::max(visible, 1)) {
    grid->Scroll(0, row);
    grid->ForceRefresh();
    grid->Update();
    ++pages;
    if (!visible) {
      // Rows that fit in the window: the page step.
      int height = grid->GetGridWindow()->GetClientSize().y;
      visible = std::max(height / grid->GetDefaultRowSize(), 1);
    }
  }
  return Seconds(start);
}

double SortTheirs(wxGrid* grid, BenchTable* table, int32_t column, int (*compare)(const char*, const char*))
{
  table->Sort(0, CompareNumber);
  Clock::time_point start = Clock::now();
  table->Sort(column, compare);
  grid->ForceRefresh();
  grid->Update();
  double seconds = Seconds(start);
  if (!table->Sorted(column, compare))
    std::fprintf(stderr, "wxGrid sort by column %d is wrong\n", column);
  return seconds;
}

class BenchApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

void Report(const char* step, double ours, double theirs)
{
  std::printf("%-22s vantiro %8.3f   wxGrid %8.3f   ratio %.2f\n", step, ours, theirs,
              theirs > 0 ? ours / theirs : 0.0);
}

}  // namespace

int main(int argc, char** argv)
{
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "grid_bench needs a display (run it under Xvfb)\n");
    return 1;
  }
  bench::FixAllocator();
  bool paint = true;
  bool fillOnly = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-paint") == 0)
      paint = false;
    else if (std::strcmp(argv[i], "--fill-only") == 0)
      paint = false, fillOnly = true;
  }
  wxApp::SetInstance(new BenchApp);
  if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit())
    return 1;
  {
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, wxString::FromAscii("grid_bench"), wxPoint(0, 0), wxDefaultSize);
    frame->SetClientSize(kGridSize);
    TovGrid* ours = MakeOurs(frame);
    wxGrid* theirs = MakeTheirs(frame);
    // Timings only mean something once the window is on the screen: wait for
    // the first paint the window manager's mapping brings.
    int painted = 0;
    ours->Bind(wxEVT_PAINT, [&painted](wxPaintEvent& e) {
      ++painted;
      e.Skip();
    });
    theirs->Hide();
    frame->Show();
    for (int i = 0; i < 500 && !painted; ++i) {
      wxTheApp->Yield();
      wxMilliSleep(10);
    }
    theirs->Show();
    if (!painted)
      std::fprintf(stderr, "the window never showed: paint timings are void\n");
    MakeCells();
    BenchTable* table = nullptr;
    Timings o, t;
    o.fill = o.fillWorker = o.fillWorkerLines = t.fill = o.sortText = t.sortText = o.sortNumber = t.sortNumber = 1e9;
    o.sortShown = t.sortShown = 1e9;
    // The machine is shared: each quick step runs several times, alternating
    // between the grids, and the best time of each counts.
    // Under callgrind each fill is one dump of its own instructions.
    auto step = [](const char* name, int round, double seconds) {
      bench::StepEnds(std::string(name) + " #" + std::to_string(round));
      return seconds;
    };
    // The fills are quick (about 10 ms): nine rounds, so that a round the
    // machine slowed down does not count (two under callgrind, whose counts
    // don't vary; the first round also grows the stores).
    const int fillRounds = bench::UnderValgrind() ? 2 : 9;
    for (int round = 0; round < fillRounds; ++round) {
      bench::StepBegins();
      o.fill = std::min(o.fill, step("fill", round, FillOurs(ours)));
      bench::StepBegins();
      t.fill = std::min(t.fill, step("wxGrid fill", round, FillTheirs(theirs, table)));
      bench::StepBegins();
      o.fillWorker = std::min(o.fillWorker, step("fill, worker calls", round, FillOursFromWorker(ours)));
      bench::StepBegins();
      o.fillWorkerLines =
          std::min(o.fillWorkerLines, step("fill, worker lines", round, FillOursFromWorkerByLine(ours)));
    }
    if (fillOnly) {
      Report("fill", o.fill, t.fill);
      Report("fill, worker calls", o.fillWorker, t.fill);
      Report("fill, worker lines", o.fillWorkerLines, t.fill);
      frame->Destroy();
      wxTheApp->OnExit();
      wxEntryCleanup();
      return 0;
    }
    theirs->Hide();
    painted = 0;
    if (paint)
      o.paint = PaintOurs(ours, o.pages);
    if (painted < o.pages)
      std::fprintf(stderr, "only %d of %d pages were painted\n", painted, o.pages);
    ours->Hide();
    int theirsPainted = 0;
    theirs->GetGridWindow()->Bind(wxEVT_PAINT, [&theirsPainted](wxPaintEvent& e) {
      ++theirsPainted;
      e.Skip();
    });
    theirs->Show();
    for (int i = 0; i < 500 && !theirsPainted; ++i) {
      wxTheApp->Yield();
      wxMilliSleep(10);
    }
    theirsPainted = 0;
    if (paint)
      t.paint = PaintTheirs(theirs, t.pages);
    if (theirsPainted < t.pages)
      std::fprintf(stderr, "only %d of %d wxGrid pages were painted\n", theirsPainted, t.pages);
    for (int round = 0; round < 3; ++round) {
      o.sortText = std::min(o.sortText, SortOurs(ours, kTextColumn, CompareText));
      t.sortText = std::min(t.sortText, SortTheirs(theirs, table, kTextColumn, CompareText));
      o.sortNumber = std::min(o.sortNumber, SortOurs(ours, kNumberColumn, CompareNumber));
      t.sortNumber = std::min(t.sortNumber, SortTheirs(theirs, table, kNumberColumn, CompareNumber));
      o.sortShown = std::min(o.sortShown, SortOurs(ours, kTextColumn, CompareAsValues, CompareShownLines));
      t.sortShown = std::min(t.sortShown, SortTheirs(theirs, table, kTextColumn, CompareAsValues));
    }
    std::printf("%d lines x %d columns; pages painted: vantiro %d, wxGrid %d\n", kLines, kColumns, o.pages,
                t.pages);
    Report("fill", o.fill, t.fill);
    Report("fill, worker calls", o.fillWorker, t.fill);
    Report("fill, worker lines", o.fillWorkerLines, t.fill);
    if (paint) {
      Report("paint every page", o.paint, t.paint);
      Report("paint per page (ms)", 1000 * o.paint / std::max(o.pages, 1), 1000 * t.paint / std::max(t.pages, 1));
    }
    Report("sort by text", o.sortText, t.sortText);
    Report("sort by number", o.sortNumber, t.sortNumber);
    Report("sort by text, values", o.sortShown, t.sortShown);
    frame->Destroy();
  }
  wxTheApp->OnExit();
  wxEntryCleanup();
  return 0;
}

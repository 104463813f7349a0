// The grid's cells after long runs of changes made through its public calls,
// checked against a plain table kept beside it: lines inserted, removed,
// sorted and cleared, columns inserted, removed and given other editors,
// values of every size (and values taken from the grid itself) stored by the
// GUI thread and by the worker calls. Then workers fill the grid while the
// GUI fills, sorts and swaps editors: no value is lost, doubled or moved to
// another line. Also run under ThreadSanitizer and AddressSanitizer.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <wx/panel.h>
#include <wx/validate.h>

#include "grid/grideditors.h"
#include "grid/tovgrid.h"
#include "grid_fixture.h"

using gridtest::GridWindow;

namespace {

class GridFillGuiTest : public GuiTest {};

// A grid on a frame with nothing bound to its events: its fills take the
// grid's quickest ways.
struct PlainGridWindow {
  wxFrame* frame;
  TovGrid* grid;
  PlainGridWindow()
  {
    frame = new wxFrame(nullptr, wxID_ANY, wxString::FromAscii("Grade"), wxPoint(40, 40), wxSize(500, 350));
    grid = new TovGrid(frame, 4000, wxPoint(0, 0), wxSize(460, 260), kGridRowHeaders | kGridColumnHeaders,
                       gridtest::DefaultFormat(), 22, 44);
    frame->Show();
    guitest::Pump(50);
  }
  ~PlainGridWindow()
  {
    frame->Destroy();
    guitest::Pump(30);
  }
};

// An editor without a window that shows a value as "<value>".
class BracketEditor : public GridCnt {
 public:
  wxWindow* GetWindow() override { return nullptr; }
  void GetValue(std::string& bytes) override { bytes.clear(); }
  void SetValue(const char*, int32_t) override {}
  void DisplayText(std::string& text, const char* bytes, int32_t length, bool& hasText) override
  {
    text = "<" + (bytes && length > 0 ? std::string(bytes, strnlen(bytes, size_t(length))) : std::string()) + ">";
    hasText = true;
  }
  bool DisplayTextUnderGridLock() override { return true; }
};

enum Kind { kPlainText, kNoEditor, kBracket, kCheck, kKinds };

GridCnt* MakeEditor(TovGrid* grid, int kind)
{
  switch (kind) {
    case kPlainText:
      return new TGridEdit(grid, wxID_ANY);
    case kBracket:
      return new BracketEditor;
    case kCheck:
      return new TGridCheckBox(grid, wxID_ANY);
    default:
      return nullptr;
  }
}

// The plain table: per line its key and, per column, the value and the text
// kept for it.
struct Model {
  struct Cell {
    std::string value;
    std::string text;
  };
  struct Column {
    int kind;
    int32_t size;  // 0: values of any length
  };
  std::vector<Column> columns;
  std::vector<int64_t> keys;
  std::vector<std::vector<Cell>> cells;

  std::string Stored(int32_t column, const char* bytes, int32_t length) const
  {
    int32_t size = columns[size_t(column)].size;
    if (size > 0)
      return bytes && length == size ? std::string(bytes, size_t(size)) : std::string(size_t(size), '\0');
    return bytes && length > 0 ? std::string(bytes, size_t(length)) : std::string();
  }
  // The text the column's editor makes of a stored value ("" for none).
  std::string TextOf(int32_t column, const std::string& stored) const
  {
    switch (columns[size_t(column)].kind) {
      case kBracket:
        return "<" + std::string(stored.c_str(), strnlen(stored.c_str(), stored.size())) + ">";
      case kCheck:
        return !stored.empty() && stored[0] != 0 ? "a" : "c";
      default:
        return "";
    }
  }
  std::string Shown(int32_t line, int32_t column) const
  {
    const Cell& cell = cells[size_t(line)][size_t(column)];
    const std::string& s = cell.text.empty() ? cell.value : cell.text;
    return std::string(s.c_str(), strnlen(s.c_str(), s.size()));
  }
};

// Values of the lengths around the stores' boundaries, some with NULs inside.
std::string SomeValue(std::mt19937& random, int32_t serial)
{
  static const int32_t kLengths[] = {0, 1, 2, 3, 4, 7, 8, 9, 15, 16, 17, 31, 100, 9000};
  int32_t length = kLengths[random() % (sizeof kLengths / sizeof kLengths[0])];
  std::string value;
  std::string tag = std::to_string(serial);
  for (int32_t i = 0; i < length; ++i)
    value.push_back(i < int32_t(tag.size()) ? tag[size_t(i)] : char('a' + (serial + i) % 26));
  if (length > 3 && random() % 4 == 0)
    value[size_t(length / 2)] = '\0';
  return value;
}

void CheckAgainst(TovGrid* grid, const Model& model, const std::string& step)
{
  ASSERT_EQ(grid->GetLineCount(), int32_t(model.keys.size())) << step;
  ASSERT_EQ(grid->GetColumnCount(), int32_t(model.columns.size())) << step;
  for (int32_t line = 0; line < grid->GetLineCount(); ++line) {
    ASSERT_EQ(grid->GetLineKey(line), model.keys[size_t(line)]) << step << " line " << line;
    for (int32_t column = 0; column < grid->GetColumnCount(); ++column) {
      const char* bytes = nullptr;
      int32_t length = -1;
      grid->GetCellValueRef(line, column, &bytes, &length);
      std::string got = bytes && length > 0 ? std::string(bytes, size_t(length)) : std::string();
      ASSERT_EQ(got, model.cells[size_t(line)][size_t(column)].value) << step << " line " << line << " column "
                                                                       << column;
      std::string copied;
      grid->CopyCellValue(line, column, copied);
      ASSERT_EQ(copied, got) << step << " line " << line << " column " << column;
      ASSERT_EQ(grid->GetCellText(line, column), model.Shown(line, column))
          << step << " line " << line << " column " << column;
    }
  }
}

int CompareFirstColumn(int32_t a, int32_t b, void* data)
{
  auto* grid = static_cast<TovGrid*>(data);
  int order = grid->GetCellText(a, 0).compare(grid->GetCellText(b, 0));
  if (order != 0)
    return order;
  int64_t ka = grid->GetLineKey(a), kb = grid->GetLineKey(b);
  return ka < kb ? -1 : ka > kb ? 1 : 0;
}

// Every change the grid offers, at random, each checked against the table.
TEST_F(GridFillGuiTest, RandomChangesLeaveEveryCellAsTheTableHasIt)
{
  PlainGridWindow w;
  TovGrid* grid = w.grid;
  Model model;
  std::vector<GridCnt*> retired;
  uint32_t seed = 11;
  int32_t steps = 6000;
  if (const char* env = std::getenv("VANTIRO_GRID_FILL_SEED"))
    seed = uint32_t(std::atoi(env));
  if (const char* env = std::getenv("VANTIRO_GRID_FILL_STEPS"))
    steps = std::max(1, std::atoi(env));
  std::mt19937 random(seed);
  int64_t nextKey = 1;
  int32_t serial = 0;
  int32_t edits = 0;
  auto addColumn = [&](int32_t position, int kind) {
    GridCnt* editor = MakeEditor(grid, kind);
    int32_t at = grid->InsertColumn(position, 60, "C", editor, nullptr, false);
    model.columns.insert(model.columns.begin() + at, Model::Column{kind, kind == kCheck ? 1 : 0});
    for (auto& line : model.cells)
      line.insert(line.begin() + at, Model::Cell{model.Stored(at, nullptr, 0), ""});
  };
  auto retire = [&](GridCnt* editor) {
    if (editor)
      TovGrid::DeleteEditorWhenUnused(editor);
  };
  for (int kind = 0; kind < kKinds; ++kind)
    addColumn(-1, kind);
  for (int32_t step = 0; step < steps; ++step) {
    int32_t lines = grid->GetLineCount();
    int32_t columns = grid->GetColumnCount();
    int32_t line = lines > 0 ? int32_t(random() % uint32_t(lines)) : -1;
    int32_t column = columns > 0 ? int32_t(random() % uint32_t(columns)) : -1;
    std::string what;
    uint32_t op = random() % 100;
    std::string value = SomeValue(random, serial++);
    const char* bytes = value.empty() && random() % 2 ? nullptr : value.data();
    int32_t length = int32_t(value.size());
    if (op < 12) {
      // A line at the end or in the middle.
      int32_t position = random() % 3 == 0 && lines > 0 ? line : -1;
      int64_t key = nextKey++;
      int32_t at = grid->InsertLine(position, 20, "", key, false);
      model.keys.insert(model.keys.begin() + at, key);
      std::vector<Model::Cell> cells;
      for (int32_t c = 0; c < columns; ++c)
        cells.push_back(Model::Cell{model.Stored(c, nullptr, 0), ""});
      model.cells.insert(model.cells.begin() + at, cells);
      what = "insert line " + std::to_string(position);
    } else if (op < 20 && columns > 0) {
      // A worker's line with its cells (some of them).
      int64_t key = nextKey++;
      int32_t count = int32_t(random() % uint32_t(columns + 2));
      std::vector<std::string> values;
      for (int32_t c = 0; c < count; ++c)
        values.push_back(SomeValue(random, serial++));
      std::vector<TovGrid::CellBytes> cells;
      for (auto& v : values)
        cells.push_back(TovGrid::CellBytes{v.empty() ? nullptr : v.data(), int32_t(v.size())});
      bool withCells = random() % 4 != 0;
      if (withCells)
        grid->AddLineFromWorker(20, "", key, false, cells.data(), count);
      else
        grid->AddLineFromWorker(20, "", key, false);
      model.keys.push_back(key);
      std::vector<Model::Cell> row;
      for (int32_t c = 0; c < columns; ++c)
        row.push_back(Model::Cell{model.Stored(c, nullptr, 0), ""});
      for (int32_t c = 0; withCells && c < count && c < columns; ++c) {
        std::string stored = model.Stored(c, cells[size_t(c)].bytes, cells[size_t(c)].length);
        row[size_t(c)] = Model::Cell{stored, model.TextOf(c, stored)};
      }
      model.cells.push_back(row);
      what = "worker line";
    } else if (op < 26 && line >= 0) {
      grid->RemoveLine(line);
      model.keys.erase(model.keys.begin() + line);
      model.cells.erase(model.cells.begin() + line);
      what = "remove line " + std::to_string(line);
    } else if (op < 55 && line >= 0 && column >= 0) {
      // The GUI's store; now and then of the line just added, now and then of
      // a value taken from the grid itself.
      if (random() % 3 == 0)
        line = lines - 1;
      std::string taken;
      if (random() % 4 == 0) {
        int32_t l2 = int32_t(random() % uint32_t(lines));
        int32_t c2 = int32_t(random() % uint32_t(columns));
        grid->GetCellValueRef(l2, c2, &bytes, &length);
        taken = bytes && length > 0 ? std::string(bytes, size_t(length)) : std::string();
        value = taken;
      }
      std::string stored = model.Stored(column, bytes, length);
      grid->SetCellValue(line, column, bytes, length);
      model.cells[size_t(line)][size_t(column)].value = stored;
      what = "set " + std::to_string(line) + "," + std::to_string(column) + " length " + std::to_string(length);
    } else if (op < 70 && line >= 0 && column >= 0) {
      if (random() % 3 == 0)
        line = lines - 1;
      if (random() % 4 == 0) {
        int32_t l2 = int32_t(random() % uint32_t(lines));
        int32_t c2 = int32_t(random() % uint32_t(columns));
        grid->GetCellValueRef(l2, c2, &bytes, &length);
      }
      std::string stored = model.Stored(column, bytes, length);
      grid->SetCellValueFromWorker(line, column, bytes, length);
      model.cells[size_t(line)][size_t(column)] = Model::Cell{stored, model.TextOf(column, stored)};
      what = "worker set " + std::to_string(line) + "," + std::to_string(column);
    } else if (op < 74 && line >= 0 && column >= 0) {
      grid->UpdateCellText(line, column);
      int kind = model.columns[size_t(column)].kind;
      if (kind == kBracket || kind == kCheck) {
        auto& cell = model.cells[size_t(line)][size_t(column)];
        cell.text = model.TextOf(column, cell.value);
      }
      what = "update text";
    } else if (op < 78 && lines > 1) {
      ASSERT_TRUE(grid->SortLines(CompareFirstColumn, grid));
      std::map<int64_t, size_t> where;
      for (size_t i = 0; i < model.keys.size(); ++i)
        where[model.keys[i]] = i;
      Model sorted = model;
      for (int32_t l = 0; l < lines; ++l) {
        size_t from = where[grid->GetLineKey(l)];
        sorted.keys[size_t(l)] = model.keys[from];
        sorted.cells[size_t(l)] = model.cells[from];
      }
      model = sorted;
      for (int32_t l = 1; l < lines; ++l)
        ASSERT_LE(CompareFirstColumn(l - 1, l, grid), 0);
      what = "sort";
    } else if (op < 84 && columns < 8) {
      int32_t position = columns > 0 ? int32_t(random() % uint32_t(columns + 1)) : -1;
      addColumn(position, int(random() % kKinds));
      what = "insert column";
    } else if (op < 88 && column >= 0) {
      GridCnt* old = grid->GetColumnEditor(column);
      grid->RemoveColumn(column);
      retire(old);
      model.columns.erase(model.columns.begin() + column);
      for (auto& row : model.cells)
        row.erase(row.begin() + column);
      what = "remove column";
    } else if (op < 95 && column >= 0) {
      // Another editor (of a kind that may not fit the column's store).
      int kind = int(random() % kKinds);
      GridCnt* old = grid->GetColumnEditor(column);
      grid->SetColumnEditor(column, MakeEditor(grid, kind));
      retire(old);
      model.columns[size_t(column)].kind = kind;
      what = "editor " + std::to_string(kind);
    } else if (op < 96 && line >= 0 && column >= 0 && model.columns[size_t(column)].kind == kPlainText) {
      // The user's edit of a text cell, often one past the stored values.
      std::string typed = "ed" + std::to_string(serial);
      grid->BeginEdit(line, column);
      if (grid->IsEditing()) {
        static_cast<TGridEdit*>(grid->GetColumnEditor(column))->ChangeValue(wxString::FromAscii(typed.c_str()));
        grid->EndEdit();
        std::string stored = model.Stored(column, typed.c_str(), int32_t(typed.size() + 1));
        model.cells[size_t(line)][size_t(column)] = Model::Cell{stored, ""};
        ++edits;
      }
      what = "edit " + std::to_string(line) + "," + std::to_string(column);
    } else if (op < 97) {
      grid->ClearLines();
      model.keys.clear();
      model.cells.clear();
      what = "clear";
    } else if (op < 98) {
      std::vector<GridCnt*> old;
      for (int32_t c = 0; c < columns; ++c)
        old.push_back(grid->GetColumnEditor(c));
      grid->Reset();
      for (GridCnt* e : old)
        retire(e);
      model.columns.clear();
      for (auto& row : model.cells)
        row.clear();
      what = "reset";
    } else {
      grid->Refresh();
      grid->Update();
      what = "paint";
    }
    CheckAgainst(grid, model, "step " + std::to_string(step) + " (" + what + ")");
    if (HasFatalFailure())
      return;
    if (step % 200 == 0)
      guitest::Pump(1);
  }
  EXPECT_GT(edits, 0);
}

// A line's value in every column, made from its key: lengths 1 to 20, so
// that fills cross the stores' in-place limit.
std::string ValueFor(int64_t key, int32_t column)
{
  std::string value = "v" + std::to_string(key) + "." + std::to_string(column);
  value.resize(size_t(key % 20 + 1), 'x');
  return value;
}

void CheckFill(TovGrid* grid, const std::set<int64_t>& keys, int32_t columns)
{
  std::lock_guard<GridMutex> lock(gGridLock);
  std::set<int64_t> seen;
  ASSERT_EQ(grid->GetLineCount(), int32_t(keys.size()));
  for (int32_t line = 0; line < grid->GetLineCount(); ++line) {
    int64_t key = grid->GetLineKey(line);
    ASSERT_TRUE(seen.insert(key).second) << "line " << line << " key " << key << " twice";
    ASSERT_TRUE(keys.count(key)) << "line " << line << " key " << key;
    for (int32_t column = 0; column < columns; ++column) {
      std::string value;
      grid->CopyCellValue(line, column, value);
      ASSERT_EQ(value, ValueFor(key, column)) << "line " << line << " column " << column;
    }
  }
}

int CompareSecondColumn(int32_t a, int32_t b, void* data)
{
  auto* grid = static_cast<TovGrid*>(data);
  return grid->GetCellText(a, 1).compare(grid->GetCellText(b, 1));
}

// The GUI fills lines cell by cell while workers come and go, each adding
// lines whole or cell by cell; in the second round the GUI also sorts and
// replaces the first column's editor meanwhile (the workers then add whole
// lines only: a line's number is only good until the next sort). Every line
// keeps its own values.
TEST_F(GridFillGuiTest, WorkersThatComeAndGoDuringAGuiFillLoseNothing)
{
  for (bool sorting : {false, true}) {
    SCOPED_TRACE(sorting);
    PlainGridWindow w;
    TovGrid* grid = w.grid;
    grid->AddColumn(60, "Texto", new TGridEdit(grid, wxID_ANY), nullptr, false);
    grid->AddColumn(60, "Nada", nullptr, nullptr, false);
    grid->AddColumn(60, "Marcado", new BracketEditor, nullptr, false);
    const int32_t columns = 3;
    std::set<int64_t> keys;
    std::mutex keysLock;
    std::vector<std::thread> workers;
    std::atomic<int32_t> running{0};
    auto work = [&](int32_t id, bool whole) {
      for (int32_t j = 0; j < 300; ++j) {
        int64_t key = 1000000 * int64_t(id + 1) + j;
        std::string values[columns];
        TovGrid::CellBytes cells[columns];
        for (int32_t c = 0; c < columns; ++c) {
          values[c] = ValueFor(key, c);
          cells[c] = TovGrid::CellBytes{values[c].c_str(), int32_t(values[c].size())};
        }
        if (whole) {
          grid->AddLineFromWorker(20, "", key, false, cells, columns);
        } else {
          int32_t line = grid->AddLineFromWorker(20, "", key, false);
          for (int32_t c = 0; c < columns; ++c)
            grid->SetCellValueFromWorker(line, c, values[c].c_str(), int32_t(values[c].size()));
        }
        std::lock_guard<std::mutex> lock(keysLock);
        keys.insert(key);
      }
      --running;
    };
    int32_t started = 0;
    for (int32_t i = 1; i <= 20000; ++i) {
      int32_t line = grid->AddLine(20, "", i, false);
      for (int32_t c = 0; c < columns; ++c) {
        std::string value = ValueFor(i, c);
        grid->SetCellValue(line, c, value.c_str(), int32_t(value.size()));
      }
      {
        std::lock_guard<std::mutex> lock(keysLock);
        keys.insert(i);
      }
      if (i % 700 == 0 && running.load() < 3) {
        ++running;
        workers.emplace_back(work, started, sorting || started % 2 == 0);
        ++started;
      }
      if (sorting && i % 500 == 0) {
        grid->SortLines(CompareSecondColumn, grid);
        GridCnt* old = grid->GetColumnEditor(0);
        grid->SetColumnEditor(0, i % 1000 ? static_cast<GridCnt*>(new BracketEditor) : new TGridEdit(grid, wxID_ANY));
        TovGrid::DeleteEditorWhenUnused(old);
      }
      if (i % 1000 == 0) {
        grid->Refresh();
        grid->Update();
        guitest::Pump(1);
      }
    }
    for (auto& t : workers)
      t.join();
    CheckFill(grid, keys, columns);
    EXPECT_GT(started, 5);
  }
}

// A worker stores into a column whose editor the GUI keeps replacing (one
// that makes no text, one that does) while columns come and go after it:
// the worker reads what the column's editor is under the grid lock only.
TEST_F(GridFillGuiTest, AWorkerStoresWhileTheGuiReplacesTheColumnsEditor)
{
  PlainGridWindow w;
  TovGrid* grid = w.grid;
  grid->AddColumn(60, "Texto", new TGridEdit(grid, wxID_ANY), nullptr, false);
  std::atomic<bool> stop{false};
  std::atomic<int32_t> stored{0};
  std::thread worker([&] {
    for (int64_t key = 0; !stop.load(); ++key) {
      int32_t line = grid->AddLineFromWorker(20, "", key, false);
      std::string value = ValueFor(key, 0);
      grid->SetCellValueFromWorker(line, 0, value.c_str(), int32_t(value.size()));
      ++stored;
    }
  });
  for (int32_t round = 0; round < 400 || stored.load() < 1000; ++round) {
    GridCnt* old = grid->GetColumnEditor(0);
    grid->SetColumnEditor(0, round % 2 ? static_cast<GridCnt*>(new TGridEdit(grid, wxID_ANY)) : new BracketEditor);
    TovGrid::DeleteEditorWhenUnused(old);
    if (round % 3 == 0)
      grid->AddColumn(40, "Mais", nullptr, nullptr, false);
    else if (grid->GetColumnCount() > 1)
      grid->RemoveColumn(grid->GetColumnCount() - 1);
    guitest::Pump(1);
  }
  stop = true;
  worker.join();
  std::lock_guard<GridMutex> lock(gGridLock);
  ASSERT_EQ(grid->GetLineCount(), stored.load());
  for (int32_t line = 0; line < grid->GetLineCount(); ++line) {
    std::string value;
    grid->CopyCellValue(line, 0, value);
    ASSERT_EQ(value, ValueFor(grid->GetLineKey(line), 0)) << line;
  }
}

// A validator that passes anything (the base class can't be copied).
class AnyValidator : public wxValidator {
 public:
  wxObject* Clone() const override { return new AnyValidator; }
  bool Validate(wxWindow*) override { return true; }
};

// A grid filled on the quick way and then heard, in each way a handler can
// come: every cell stored afterwards sends its before-store event.
TEST_F(GridFillGuiTest, AGridHeardLaterSendsTheBeforeStoreEventForEveryCell)
{
  enum Way { kBound, kPushed, kValidator, kProcessor };
  for (Way way : {kBound, kPushed, kValidator, kProcessor}) {
    SCOPED_TRACE(int(way));
    PlainGridWindow w;
    TovGrid* grid = w.grid;
    grid->AddColumn(60, "Texto", new TGridEdit(grid, wxID_ANY), nullptr, false);
    grid->AddColumn(60, "Nada", nullptr, nullptr, false);
    for (int32_t i = 0; i < 200; ++i) {
      int32_t line = grid->AddLine(20, "", i, false);
      grid->SetCellValue(line, 0, "abc", 4);
      grid->SetCellValue(line, 1, "d", 2);
    }
    std::vector<std::pair<int32_t, int32_t>> heard;
    auto hear = [&heard](TGridEvent& e) {
      if (e.GetCode() == kGridBeforeStore)
        heard.emplace_back(e.GetLine(), e.GetColumn());
      e.Skip();
    };
    wxEvtHandler* pushed = nullptr;
    wxWindow* processor = nullptr;
    switch (way) {
      case kBound:
        grid->Bind(GridEventTag(), hear);
        break;
      case kPushed:
        pushed = new wxEvtHandler;
        pushed->Bind(GridEventTag(), hear);
        grid->PushEventHandler(pushed);
        break;
      case kValidator:
        grid->SetValidator(AnyValidator());
        grid->GetValidator()->Bind(GridEventTag(), hear);
        break;
      case kProcessor:
        processor = new wxPanel(w.frame);
        processor->Bind(GridEventTag(), hear);
        grid->AddCommandProcessor(processor, kGridBeforeStore);
        break;
    }
    std::vector<std::pair<int32_t, int32_t>> expected;
    for (int32_t i = 0; i < 200; ++i) {
      int32_t line = grid->AddLine(20, "", 1000 + i, false);
      for (int32_t column = 0; column < 2; ++column) {
        grid->SetCellValue(line, column, "xyz", 4);
        expected.emplace_back(line, column);
      }
    }
    EXPECT_EQ(heard, expected);
    if (way == kPushed)
      grid->PopEventHandler(true);
  }
}

// Threads that each add one line and end, one after another, while the GUI
// fills cell by cell: the GUI's quick way closes and opens again at every
// thread, and no line is lost or gets another's values.
TEST_F(GridFillGuiTest, ShortLivedWorkersDuringAGuiFillLoseNothing)
{
  PlainGridWindow w;
  TovGrid* grid = w.grid;
  grid->AddColumn(60, "Texto", new TGridEdit(grid, wxID_ANY), nullptr, false);
  grid->AddColumn(60, "Nada", nullptr, nullptr, false);
  const int32_t columns = 2;
  std::set<int64_t> keys;
  std::atomic<bool> stop{false};
  std::atomic<int32_t> added{0};
  std::thread spawner([&] {
    for (int64_t key = 1000000; !stop.load(); ++key) {
      std::thread([&, key] {
        std::string values[columns] = {ValueFor(key, 0), ValueFor(key, 1)};
        TovGrid::CellBytes cells[columns] = {{values[0].c_str(), int32_t(values[0].size())},
                                             {values[1].c_str(), int32_t(values[1].size())}};
        grid->AddLineFromWorker(20, "", key, false, cells, columns);
      }).join();
      ++added;
    }
  });
  for (int32_t i = 1; i <= 30000 || added.load() < 500; ++i) {
    int32_t line = grid->AddLine(20, "", i, false);
    for (int32_t c = 0; c < columns; ++c) {
      std::string value = ValueFor(i, c);
      grid->SetCellValue(line, c, value.c_str(), int32_t(value.size()));
    }
    keys.insert(i);
  }
  stop = true;
  spawner.join();
  for (int64_t key = 1000000; key < 1000000 + added.load(); ++key)
    keys.insert(key);
  CheckFill(grid, keys, columns);
}

}  // namespace

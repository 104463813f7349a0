// The grid while workers fill it and change its values: sorting, replacing
// column editors, editing and deleting lines go on meanwhile. A sort never
// reads past its lines and compares each line by one text; an editor that
// left its column is never entered again once the call that replaced it has
// returned, and the GUI waits for no thread inside it; an editor's display
// code runs on one thread at a time unless the editor says it may overlap. Also run under ThreadSanitizer and
// AddressSanitizer (separate builds) to show no race and no use after free.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/mainthread.h"
#include "grid/grideditors.h"
#include "grid/tovgrid.h"
#include "grid_fixture.h"

using gridtest::GridWindow;

namespace {

class GridThreadsGuiTest : public GuiTest {};

using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point start)
{
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// An editor without a window whose display text takes its time and counts
// the threads inside it. Shows a text as "<text>".
class CountingEditor : public GridCnt {
 public:
  explicit CountingEditor(int32_t delayMs = 0, bool overlap = false) : delayMs_(delayMs), overlap_(overlap) {}
  ~CountingEditor() override
  {
    alive_ = 0;
    ++destroyed;
    // Deleted while a thread was inside it.
    if (inside.load() != 0)
      ++deadEntries;
  }
  wxWindow* GetWindow() override { return nullptr; }
  void GetValue(std::string& bytes) override { bytes.clear(); }
  void SetValue(const char*, int32_t) override {}
  void DisplayText(std::string& text, const char* bytes, int32_t length, bool& hasText) override
  {
    if (alive_ != kAlive)
      ++deadEntries;
    ++entries;
    int32_t now = ++inside;
    int32_t seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    if (delayMs_ > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs_));
    text = "<" + (bytes && length > 0 ? std::string(bytes, strnlen(bytes, size_t(length))) : std::string()) + ">";
    hasText = true;
    --inside;
  }
  bool DisplayTextMayOverlap() override { return overlap_; }

  std::atomic<int32_t> inside{0};
  std::atomic<int32_t> most{0};
  std::atomic<int32_t> entries{0};
  // Counted across editors: an entry into one already deleted (what the
  // sanitizer builds report as a use after free).
  static std::atomic<int32_t> deadEntries;
  static std::atomic<int32_t> destroyed;

 private:
  static constexpr uint32_t kAlive = 0x600D600Du;
  volatile uint32_t alive_ = kAlive;
  int32_t delayMs_;
  bool overlap_;
};

std::atomic<int32_t> CountingEditor::deadEntries{0};
std::atomic<int32_t> CountingEditor::destroyed{0};

std::string Text(const char* s) { return std::string(s); }

// The line count while workers add lines: read under the grid lock.
int32_t LineCount(TovGrid* grid)
{
  std::lock_guard<GridMutex> lock(gGridLock);
  return grid->GetLineCount();
}

void SetTextFromWorker(TovGrid* grid, int32_t line, int32_t column, const std::string& text)
{
  grid->SetCellValueFromWorker(line, column, text.c_str(), int32_t(text.size() + 1));
}

// Eight lines "m a a m a a a z" sorted while a worker changes the median line
// (line 3) to "zzzz" during the pivot's comparison with itself: a sort that
// read the line twice in that comparison ran past its lines.
TEST_F(GridThreadsGuiTest, ALineChangedDuringASortIsComparedByOneText)
{
  GridWindow w("Grade", kGridRowHeaders | kGridColumnHeaders);
  w.grid->AddColumn(90, "N", new TGridEdit(w.grid, wxID_ANY), nullptr, false);
  const char* texts[] = {"m", "a", "a", "m", "a", "a", "a", "z"};
  for (int32_t i = 0; i < 8; ++i)
    gridtest::SetText(w.grid, w.grid->AddLine(20, "", i, false), 0, texts[i]);

  struct Probe {
    TovGrid* grid;
    int32_t calls = 0;
    int32_t outside = 0;
    int32_t changedAtCall = -1;
  } probe{w.grid};
  bool sorted = w.grid->SortLines(
      [](int32_t a, int32_t b, void* data) {
        auto* p = static_cast<Probe*>(data);
        ++p->calls;
        if (a < 0 || a >= 8 || b < 0 || b >= 8) {
          ++p->outside;
          return 0;
        }
        std::string left = p->grid->GetCellText(a, 0);
        // The pivot against itself (or, where the sort never asks that,
        // the same moment of the first pass): the worker changes the line.
        if (p->changedAtCall < 0 && (a == b || p->calls == 9)) {
          p->changedAtCall = p->calls;
          std::thread([&] { SetTextFromWorker(p->grid, 3, 0, "zzzz"); }).join();
        }
        std::string right = p->grid->GetCellText(b, 0);
        return left.compare(right) < 0 ? -1 : left.compare(right) > 0 ? 1 : 0;
      },
      &probe);

  EXPECT_GE(probe.changedAtCall, 0) << "the worker changed the line during the sort";
  EXPECT_EQ(probe.outside, 0) << "the compare function was handed a line that is not there";
  EXPECT_TRUE(sorted) << "sorted again from the new texts";
  ASSERT_EQ(w.grid->GetLineCount(), 8);
  std::vector<std::string> shown;
  for (int32_t line = 0; line < 8; ++line) {
    shown.push_back(w.grid->GetCellText(line, 0));
    // Every line keeps its own value.
    int64_t key = w.grid->GetLineKey(line);
    ASSERT_TRUE(key >= 0 && key < 8) << key;
    EXPECT_EQ(shown.back(), key == 3 ? Text("zzzz") : Text(texts[key])) << line;
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"a", "a", "a", "a", "a", "m", "z", "zzzz"}));
}

// A sort whose lines keep changing leaves them as they are and says so; lines
// a worker adds after the sorted ones do not stop it (see the worker test).
TEST_F(GridThreadsGuiTest, ASortWhoseLinesKeepChangingLeavesThemAlone)
{
  GridWindow w("Grade", kGridRowHeaders | kGridColumnHeaders);
  w.grid->AddColumn(90, "N", new TGridEdit(w.grid, wxID_ANY), nullptr, false);
  for (int32_t i = 0; i < 20; ++i)
    gridtest::SetText(w.grid, w.grid->AddLine(20, "", i, false), 0, std::to_string(100 - i));
  struct Probe {
    TovGrid* grid;
    int32_t calls = 0;
  } probe{w.grid};
  bool sorted = w.grid->SortLines(
      [](int32_t a, int32_t b, void* data) {
        auto* p = static_cast<Probe*>(data);
        if (++p->calls % 10 == 0)
          std::thread([&] { SetTextFromWorker(p->grid, 19, 0, std::to_string(p->calls)); }).join();
        return p->grid->GetCellText(a, 0).compare(p->grid->GetCellText(b, 0));
      },
      &probe);
  EXPECT_FALSE(sorted);
  for (int32_t line = 0; line < 19; ++line)
    EXPECT_EQ(w.grid->GetLineKey(line), line) << "the lines did not move";
}

// A worker inside the old editor (a display text that takes 400 ms) when the
// GUI replaces it: the call returns at once, the old editor handed to
// DeleteEditorWhenUnused lives until the worker has left it, and what the
// worker worked out with it is not kept.
TEST_F(GridThreadsGuiTest, ReplacingAnEditorDoesNotWaitForTheWorkerInsideIt)
{
  GridWindow w("Grade", kGridRowHeaders | kGridColumnHeaders);
  auto* old = new CountingEditor(400);
  CountingEditor replacement;
  w.grid->AddColumn(90, "N", old, nullptr, false);
  w.Show();

  std::string value = "abc";
  TovGrid::CellBytes cell{value.c_str(), int32_t(value.size() + 1)};
  std::atomic<bool> done{false};
  std::thread worker([&] {
    w.grid->AddLineFromWorker(20, "", 1, false, &cell, 1);
    done = true;
  });
  ASSERT_TRUE(guitest::PumpUntil([&] { return old->inside.load() == 1; }));
  Clock::time_point start = Clock::now();
  w.grid->SetColumnEditor(0, &replacement);
  int64_t waited = MsSince(start);
  int32_t insideAtReturn = old->inside.load();
  int32_t oldEntries = old->entries.load();
  int32_t destroyedBefore = CountingEditor::destroyed.load();
  TovGrid::DeleteEditorWhenUnused(old);
  int32_t destroyedAtOnce = CountingEditor::destroyed.load() - destroyedBefore;
  ASSERT_TRUE(guitest::PumpUntil([&] { return done.load(); }));
  worker.join();
  ASSERT_TRUE(guitest::PumpUntil([&] { return CountingEditor::destroyed.load() > destroyedBefore; }));

  EXPECT_EQ(insideAtReturn, 1) << "returned after " << waited << " ms";
  EXPECT_EQ(destroyedAtOnce, 0) << "deleted with the worker inside";
  EXPECT_EQ(oldEntries, 1);
  EXPECT_EQ(CountingEditor::deadEntries.load(), 0);
  EXPECT_EQ(w.grid->GetColumnEditor(0), &replacement);
  EXPECT_EQ(w.grid->GetLineCount(), 1);
  // The old editor's text belongs to an editor the column no longer has.
  EXPECT_EQ(w.grid->GetCellText(0, 0), "abc");
  w.grid->UpdateCellText(0, 0);
  EXPECT_EQ(w.grid->GetCellText(0, 0), "<abc>");
}

// An editor whose display code, on a worker, waits for the GUI thread (as a
// box shown from a worker does) once it is let go; on the GUI thread it throws
// when told to.
class AskingEditor : public CountingEditor {
 public:
  void DisplayText(std::string& text, const char* bytes, int32_t length, bool& hasText) override
  {
    if (throwNow)
      throw std::runtime_error("falha do editor");
    if (!wxIsMainThread()) {
      entered = true;
      while (!go)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      RunOnMainAndWait([this] { answered = true; });
    }
    CountingEditor::DisplayText(text, bytes, length, hasText);
  }
  std::atomic<bool> entered{false};
  std::atomic<bool> go{false};
  std::atomic<bool> answered{false};
  std::atomic<bool> throwNow{false};
};

// The GUI replaces an editor a worker is inside, and the worker waits for the
// GUI on the way. The replacing call returns without waiting (so no event
// handler runs under it) and the worker is answered afterwards. Also when the
// call is itself made from a handler run by a yield, where a yield does
// nothing more.
TEST_F(GridThreadsGuiTest, ReplacingAnEditorAWorkerWaitsInForTheGuiEndsAndTheWorkerIsAnswered)
{
  for (bool nested : {false, true}) {
    SCOPED_TRACE(nested ? "from a handler run by a yield" : "from the test");
    GridWindow w("Grade", kGridRowHeaders | kGridColumnHeaders);
    AskingEditor old;
    CountingEditor replacement;
    w.grid->AddColumn(90, "N", &old, nullptr, false);
    w.Show();

    std::string value = "abc";
    TovGrid::CellBytes cell{value.c_str(), int32_t(value.size() + 1)};
    std::thread worker([&] { w.grid->AddLineFromWorker(20, "", 1, false, &cell, 1); });
    ASSERT_TRUE(guitest::PumpUntil([&] { return old.entered.load(); }));

    bool replacing = false;
    bool replaced = false;
    bool handlerRan = false;
    bool handlerRanWhileReplacing = false;
    auto replace = [&] {
      old.go = true;
      replacing = true;
      w.grid->SetColumnEditor(0, &replacement);
      replacing = false;
      replaced = true;
    };
    wxTheApp->CallAfter([&] {
      handlerRan = true;
      handlerRanWhileReplacing = replacing;
    });
    if (nested) {
      wxTheApp->CallAfter(replace);
      // The handler above, then the replacing, run inside this yield.
      wxTheApp->Yield(true);
    } else {
      replace();
    }
    ASSERT_TRUE(guitest::PumpUntil([&] { return replaced && handlerRan && old.answered.load(); }));
    worker.join();

    EXPECT_TRUE(old.answered.load());
    EXPECT_FALSE(handlerRanWhileReplacing) << "an event handler ran under the replacing call";
    EXPECT_EQ(old.inside.load(), 0);
    EXPECT_EQ(w.grid->GetColumnEditor(0), &replacement);
    EXPECT_EQ(w.grid->GetLineCount(), 1);
  }
}

// Display code that throws lets its editor go: replacing the editor afterwards
// does not wait for it.
TEST_F(GridThreadsGuiTest, AnEditorWhoseDisplayCodeThrowsCanBeReplaced)
{
  GridWindow w("Grade", kGridRowHeaders | kGridColumnHeaders);
  AskingEditor old;
  CountingEditor replacement;
  w.grid->AddColumn(90, "N", &old, nullptr, false);
  w.Show();
  gridtest::SetText(w.grid, w.grid->AddLine(20, "", 1, false), 0, "abc");
  old.throwNow = true;
  bool threw = false;
  std::thread([&] {
    try {
      SetTextFromWorker(w.grid, 0, 0, "abc");
    } catch (const std::runtime_error&) {
      threw = true;
    }
  }).join();
  EXPECT_TRUE(threw);
  w.grid->SetColumnEditor(0, &replacement);
  EXPECT_EQ(w.grid->GetColumnEditor(0), &replacement);
  w.grid->UpdateCellText(0, 0);
  EXPECT_EQ(w.grid->GetCellText(0, 0), "<abc>");
}

// A worker that has taken the editors of a line's cells but not yet entered
// the second one when the GUI replaces it never enters it afterwards.
TEST_F(GridThreadsGuiTest, AReplacedEditorIsNotEnteredAfterwards)
{
  GridWindow w("Grade", kGridRowHeaders | kGridColumnHeaders);
  CountingEditor slow(400);
  auto* old = new CountingEditor;
  CountingEditor replacement;
  w.grid->AddColumn(90, "A", &slow, nullptr, false);
  w.grid->AddColumn(90, "B", old, nullptr, false);
  w.Show();

  std::string a = "um";
  std::string b = "dois";
  TovGrid::CellBytes cells[] = {{a.c_str(), int32_t(a.size() + 1)}, {b.c_str(), int32_t(b.size() + 1)}};
  std::thread worker([&] { w.grid->AddLineFromWorker(20, "", 1, false, cells, 2); });
  ASSERT_TRUE(guitest::PumpUntil([&] { return slow.inside.load() == 1; }));
  w.grid->SetColumnEditor(1, &replacement);
  int32_t oldEntries = old->entries.load();
  delete old;  // as the application does once the call has returned
  worker.join();

  EXPECT_EQ(oldEntries, 0);
  EXPECT_EQ(CountingEditor::deadEntries.load(), 0) << "the worker entered the deleted editor";
  EXPECT_EQ(w.grid->GetCellText(0, 0), "<um>");
  EXPECT_EQ(w.grid->GetCellText(0, 1), "dois") << "no text of the editor that left";
}

// The GUI thread works out the text of a cell while a worker stores values of
// the same column: the editor's display code never runs on both at once,
// unless it says it may.
TEST_F(GridThreadsGuiTest, AnEditorsDisplayCodeRunsOnOneThreadAtATime)
{
  for (bool overlap : {false, true}) {
    SCOPED_TRACE(overlap ? "may overlap" : "one at a time");
    GridWindow w("Grade", kGridRowHeaders | kGridColumnHeaders);
    CountingEditor editor(15, overlap);
    w.grid->AddColumn(90, "N", &editor, nullptr, false);
    for (int32_t i = 0; i < 4; ++i)
      gridtest::SetText(w.grid, w.grid->AddLine(20, "", i, false), 0, "x" + std::to_string(i));
    w.Show();
    std::atomic<bool> stop{false};
    std::thread worker([&] {
      for (int32_t i = 0; !stop && i < 40; ++i)
        SetTextFromWorker(w.grid, i % 4, 0, "w" + std::to_string(i));
    });
    for (int32_t i = 0; i < 40; ++i)
      w.grid->UpdateCellText(i % 4, 0);
    stop = true;
    worker.join();
    if (overlap)
      EXPECT_GE(editor.most.load(), 1);
    else
      EXPECT_EQ(editor.most.load(), 1) << "two threads inside one editor's display code";
    w.grid->Reset();
  }
}

// Workers add lines and change values while the GUI sorts, replaces a
// column's editor (deleting the old one at once), edits cells and deletes
// lines. The work is bounded (VANTIRO_GRID_STRESS_ROUNDS rounds of the GUI,
// 800 unless set); scripts/grid-stress.sh runs it longer.
TEST_F(GridThreadsGuiTest, WorkersFillWhileTheGuiSortsReplacesEditsAndDeletes)
{
  int32_t rounds = 800;
  if (const char* env = std::getenv("VANTIRO_GRID_STRESS_ROUNDS"))
    rounds = std::max(1, std::atoi(env));
  GridWindow w("Grade", kGridRowHeaders | kGridColumnHeaders);
  auto* text = new TGridEdit(w.grid, wxID_ANY);
  w.grid->AddColumn(90, "Nome", text, nullptr, false);
  auto* counted = new CountingEditor(0, false);
  w.grid->AddColumn(90, "Contado", counted, nullptr, false);
  w.grid->AddColumn(40, "Marca", new TGridCheckBox(w.grid, wxID_ANY), nullptr, false);
  for (int32_t i = 0; i < 50; ++i) {
    int32_t line = w.grid->AddLine(20, "", i, false);
    gridtest::SetText(w.grid, line, 0, "linha " + std::to_string(i));
  }
  w.Show();

  std::atomic<bool> stop{false};
  std::atomic<int64_t> workerCalls{0};
  auto work = [&](uint32_t seed) {
    std::mt19937 random(seed);
    while (!stop) {
      int32_t count = LineCount(w.grid);
      if (count < 400 && random() % 3 == 0) {
        std::string a = "novo " + std::to_string(random() % 1000);
        std::string b = std::to_string(random() % 100);
        char mark = char(random() % 2);
        TovGrid::CellBytes cells[] = {
            {a.c_str(), int32_t(a.size() + 1)}, {b.c_str(), int32_t(b.size() + 1)}, {&mark, 1}};
        w.grid->AddLineFromWorker(20, "", -1, false, cells, 3);
      } else if (count > 0) {
        int32_t line = int32_t(random() % uint32_t(count));
        int32_t column = int32_t(random() % 2);
        SetTextFromWorker(w.grid, line, column, "valor " + std::to_string(random() % 1000));
      }
      if (random() % 16 == 0)
        w.grid->RefreshFromWorker();
      ++workerCalls;
    }
  };
  std::thread worker1(work, 1u);
  std::thread worker2(work, 2u);

  struct Checked {
    TovGrid* grid;
    int32_t lines = 0;
    int32_t outside = 0;
  } checked{w.grid};
  auto compare = [](int32_t a, int32_t b, void* data) {
    auto* c = static_cast<Checked*>(data);
    // Workers only add lines while the GUI sorts: every line handed over
    // is there.
    int32_t lines = LineCount(c->grid);
    if (a < 0 || a >= lines || b < 0 || b >= lines) {
      ++c->outside;
      return 0;
    }
    return c->grid->GetCellText(a, 0).compare(c->grid->GetCellText(b, 0));
  };
  std::mt19937 random(7);
  std::vector<CountingEditor*> retired;
  int32_t sortsDone = 0;
  for (int32_t round = 0; round < rounds; ++round) {
    if (w.grid->SortLines(compare, &checked))
      ++sortsDone;
    // A new editor for the counted column; the old one goes once unused.
    auto* fresh = new CountingEditor(0, false);
    w.grid->SetColumnEditor(1, fresh);
    TovGrid::DeleteEditorWhenUnused(counted);
    counted = fresh;
    // An edit opened and closed on a cell of the text column.
    int32_t count = LineCount(w.grid);
    if (count > 0) {
      int32_t line = int32_t(random() % uint32_t(count));
      w.grid->BeginEdit(line, 0);
      if (w.grid->IsEditing())
        text->ChangeValue(wxString::FromAscii("editado"));
      w.grid->EndEdit();
      w.grid->UpdateCellText(int32_t(random() % uint32_t(count)), 1);
    }
    // Lines deleted, now and then all of them.
    count = LineCount(w.grid);
    if (count > 30)
      w.grid->RemoveLine(int32_t(random() % uint32_t(count)));
    if (round % 50 == 49)
      w.grid->ClearLines();
    guitest::Pump(1);
  }
  stop = true;
  worker1.join();
  worker2.join();

  EXPECT_EQ(checked.outside, 0);
  EXPECT_EQ(CountingEditor::deadEntries.load(), 0);
  EXPECT_GT(workerCalls.load(), rounds);
  EXPECT_GT(sortsDone, 0);
  // Quiet now: a sort orders every line.
  checked.lines = w.grid->GetLineCount();
  ASSERT_TRUE(w.grid->SortLines(compare, &checked));
  for (int32_t line = 1; line < checked.lines; ++line)
    ASSERT_LE(w.grid->GetCellText(line - 1, 0), w.grid->GetCellText(line, 0)) << line;
  std::printf("grid stress: %d rounds, %d sorts applied, %lld worker calls\n", rounds, sortsDone,
              static_cast<long long>(workerCalls.load()));
  w.grid->SetColumnEditor(1, nullptr);
  TovGrid::DeleteEditorWhenUnused(counted);
  guitest::Pump(20);
}

}  // namespace

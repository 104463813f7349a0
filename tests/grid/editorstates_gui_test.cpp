// A column's editor replaced, removed or reset, or the grid deleted, in every
// state the GUI and a worker inside the editor may be in, through real events
// on the display: the GUI thread never waits for a worker that waits for it
// (every box is answered, every case ends), and no editor is called after
// the call that made it leave returned. Also run under ThreadSanitizer and
// AddressSanitizer (separate builds), where a use of a deleted editor is a
// report of its own.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtk_boxes.h"

#include <wx/timer.h>
#include <wx/uiaction.h>

#include "base/mainthread.h"
#include "base/messages.h"
#include "grid/celleditors.h"
#include "grid/grideditors.h"
#include "grid/tovgrid.h"
#include "grid_fixture.h"

using gridtest::GridWindow;

namespace {

class GridEditorStatesGuiTest : public GuiTest {};

const char* const kEditorQuestion = "Pergunta do editor";
const char* const kScreenQuestion = "Pergunta da tela";
const char* const kOtherQuestion = "Aviso de outra tarefa";

void SpinUntil(const std::function<bool()>& done)
{
  while (!done())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Asks a box with this caption, as the application does (a real box).
int32_t Ask(const char* caption)
{
  MessageBoxArgs args;
  args.message = CTovVar("Confirma?");
  args.caption = CTovVar(caption);
  args.style = MSG_YES_NO;
  return ShowMessage(args);
}

// What the one worker inside the editor does there.
enum class Inside { kNothing, kStays, kAsksABox, kWaitsForMain };
const char* Name(Inside w)
{
  switch (w) {
    case Inside::kNothing: return "no worker";
    case Inside::kStays: return "worker inside display code";
    case Inside::kAsksABox: return "worker asking a box";
    case Inside::kWaitsForMain: return "worker waiting for a main-thread call";
  }
  return "";
}

// A text editor (a real control, so edits open in it) that notes every call
// made after it left its column, and every call made after it was deleted.
// On the designated worker its display code enters, says so, waits for go,
// then does what the case asks (stays until released, asks a box, waits for a
// main-thread call).
// What a test knows of its editor, kept apart from it (it may be deleted).
struct Watch {
  // Set by the test right after the call that made the editor leave returned.
  std::atomic<bool> departed{false};
  std::atomic<int32_t> callsAfterDeparture{0};
  std::atomic<int32_t> insideNow{0};
  std::atomic<bool> entered{false};
  std::atomic<bool> go{false};
  std::atomic<bool> posted{false};
  std::atomic<bool> release{false};
  std::atomic<bool> mainCallRan{false};
  std::atomic<int32_t> boxAnswer{-1};
  std::atomic<bool> destroyed{false};
};

class WatchedEditor : public TGridEdit {
 public:
  WatchedEditor(wxWindow* grid, Inside inside, Watch& watch) : TGridEdit(grid, wxID_ANY), w_(watch), inside_(inside)
  {
  }
  ~WatchedEditor() override
  {
    alive_ = 0;
    ++destroyed;
    w_.destroyed = true;
    if (w_.insideNow.load() != 0)
      ++deadUses;
  }
  void GetValue(std::string& bytes) override
  {
    Note();
    TGridEdit::GetValue(bytes);
  }
  void SetValue(const char* bytes, int32_t length) override
  {
    Note();
    TGridEdit::SetValue(bytes, length);
  }
  void DisplayText(std::string& text, const char* bytes, int32_t length, bool& hasText) override
  {
    Note();
    ++w_.insideNow;
    if (tDesignated) {
      Watch& w = w_;
      w.entered = true;
      SpinUntil([&w] { return w.go.load(); });
      switch (inside_) {
        case Inside::kStays:
          w.posted = true;
          SpinUntil([&w] { return w.release.load(); });
          break;
        case Inside::kAsksABox:
          w.posted = true;
          w.boxAnswer = Ask(kEditorQuestion);
          break;
        case Inside::kWaitsForMain:
          w.posted = true;
          RunOnMainAndWait([&w] { w.mainCallRan = true; });
          break;
        case Inside::kNothing:
          break;
      }
    }
    TGridEdit::DisplayText(text, bytes, length, hasText);
    --w_.insideNow;
  }
  bool DisplayTextMayOverlap() override { return false; }

  static thread_local bool tDesignated;
  static std::atomic<int32_t> deadUses;
  static std::atomic<int32_t> destroyed;

 private:
  void Note()
  {
    if (alive_ != kAlive)
      ++deadUses;
    // The GUI thread's calls: workers let in before the departure may still
    // finish theirs.
    if (w_.departed && wxIsMainThread())
      ++w_.callsAfterDeparture;
  }
  static constexpr uint32_t kAlive = 0x600D600Du;
  volatile uint32_t alive_ = kAlive;
  Watch& w_;
  Inside inside_;
};

thread_local bool WatchedEditor::tDesignated = false;
std::atomic<int32_t> WatchedEditor::deadUses{0};
std::atomic<int32_t> WatchedEditor::destroyed{0};

using gtkboxes::ShownBox;

// Runs the action once a box with that title is up (the timer then fires
// inside the box's own loop).
class WhenShown : public wxTimer {
 public:
  WhenShown(const char* title, std::function<void()> action) : title_(title), action_(std::move(action))
  {
    Start(20);
  }
  void Notify() override
  {
    if (!ShownBox(title_, false))
      return;
    Stop();
    action_();
  }

 private:
  const char* title_;
  std::function<void()> action_;
};

// Answers the boxes of that title by a real Return, once each has the keyboard.
class AnswerBoxes : public wxTimer {
 public:
  explicit AnswerBoxes(const char* title) : title_(title) { Start(100); }
  void Notify() override
  {
    if (!ShownBox(title_, true))
      return;
    shown = true;
    wxUIActionSimulator sim;
    sim.Char(WXK_RETURN);
  }
  bool shown = false;

 private:
  const char* title_;
};

void SetText(TovGrid* grid, int32_t line, int32_t column, const std::string& text)
{
  grid->SetCellValue(line, column, text.c_str(), int32_t(text.size() + 1));
}

// --- A box asked by a worker's display code while an edit is open ----------

std::atomic<int32_t> gDisplayAsks{0};
std::atomic<int32_t> gDisplayAnswers{0};

// A display callback that asks a question when it runs on a worker.
CTovVar AskingDisplay(const CTovVar& value)
{
  if (!wxIsMainThread()) {
    ++gDisplayAsks;
    ShowMessage(CTovVar("Mostrar o valor?"), MSG_YES_NO);
    ++gDisplayAnswers;
  }
  return value;
}

// A masked-edit column whose display code asks the user when it runs on a
// worker; an edit is open in that column when a worker stores a value in it.
// The box comes up and Return answers it. Also with a timer of the
// application replacing the column's editor while the box is up.
TEST_F(GridEditorStatesGuiTest, ABoxAskedByAWorkersDisplayCodeWhileAnEditIsOpenIsAnswered)
{
  for (bool replaceWhileUp : {false, true}) {
    SCOPED_TRACE(replaceWhileUp ? "editor replaced while the box is up" : "box only");
    gDisplayAsks = 0;
    gDisplayAnswers = 0;
    GridWindow w("Grade", kGridRowHeaders | kGridColumnHeaders);
    auto* asking = new CTGEdi(w.grid, 1, EDI_TEXT, 20, "", nullptr, nullptr, nullptr, nullptr, nullptr,
                              AskingDisplay);
    w.grid->AddColumn(120, "Nome", asking, nullptr, false);
    for (int32_t i = 0; i < 3; ++i) {
      std::string bytes = SerializedCell(CTovVar(("linha " + std::to_string(i)).c_str()));
      w.grid->SetCellValue(w.grid->AddLine(20, "", i, false), 0, bytes.data(), int32_t(bytes.size()));
    }
    w.Show();
    guitest::ClickAt(w.grid, w.CellCentre(1, 0));
    ASSERT_TRUE(guitest::PumpUntil([&] { return w.grid->IsEditing(); }));

    auto* replacement = new TGridEdit(w.grid, wxID_ANY);
    bool replaced = false;
    std::unique_ptr<WhenShown> replacer;
    if (replaceWhileUp)
      replacer.reset(new WhenShown("TOV Software", [&] {
        w.grid->SetColumnEditor(0, replacement);
        TovGrid::DeleteEditorWhenUnused(asking);
        replaced = true;
      }));
    AnswerBoxes answer("TOV Software");

    std::atomic<bool> stored{false};
    std::thread worker([&] {
      std::string bytes = SerializedCell(CTovVar("do worker"));
      w.grid->SetCellValueFromWorker(2, 0, bytes.data(), int32_t(bytes.size()));
      stored = true;
    });
    bool ended = guitest::PumpUntil([&] { return stored.load(); }, 30000);
    if (!ended) {
      // Hung: the GUI never answered. Nothing more can be checked.
      std::fprintf(stderr, "the box asked by the worker was never answered\n");
      std::_Exit(1);
    }
    worker.join();
    guitest::Pump(100);

    EXPECT_TRUE(answer.shown);
    EXPECT_EQ(gDisplayAsks.load(), 1);
    EXPECT_EQ(gDisplayAnswers.load(), 1);
    if (replaceWhileUp) {
      EXPECT_TRUE(replaced);
      EXPECT_EQ(w.grid->GetColumnEditor(0), replacement);
      // The value, without a text of the editor that left.
      std::string value;
      ASSERT_TRUE(w.grid->CopyCellValue(2, 0, value));
      EXPECT_EQ(value, SerializedCell(CTovVar("do worker")));
      EXPECT_NE(w.grid->GetCellText(2, 0), "do worker");
    } else {
      EXPECT_EQ(w.grid->GetCellText(2, 0), "do worker");
      // The cell the edit was open in shows its own value's text again.
      w.grid->EndEdit();
      guitest::Pump(50);
      EXPECT_EQ(w.grid->GetCellText(1, 0), "linha 1");
    }
  }
}

// An application's editor made from one of the framework's, with display
// code of its own that asks the user when it runs on a worker.
template <class Base>
class AskingOnWorker : public Base {
 public:
  explicit AskingOnWorker(wxWindow* grid) : Base(grid, wxID_ANY) {}
  void DisplayText(std::string& text, const char* bytes, int32_t length, bool& hasText) override
  {
    if (!wxIsMainThread()) {
      ++gDisplayAsks;
      ShowMessage(CTovVar("Mostrar o valor?"), MSG_YES_NO);
      ++gDisplayAnswers;
    }
    Base::DisplayText(text, bytes, length, hasText);
  }
};

// Repaints the grid now and then, as the GUI does while a box uncovers it.
class Repainter : public wxTimer {
 public:
  explicit Repainter(wxWindow* grid) : grid_(grid) { Start(30); }
  void Notify() override
  {
    grid_->Refresh();
    grid_->Update();
  }

 private:
  wxWindow* grid_;
};

// Such an editor answers as its base does that its display code may overlap,
// but that code is the application's: a worker storing a value through
// either path asks its box without the grid lock, and the GUI, painting the
// grid meanwhile, shows the box and Return answers it.
TEST_F(GridEditorStatesGuiTest, AnApplicationsEditorOfAFrameworkKindAsksAWorkersBoxWithoutTheGridLock)
{
  enum class Path { kValue, kLine };
  struct Case {
    const char* name;
    Path path;
    GridCnt* (*make)(wxWindow* grid);
    std::string value;
    const char* shown;
  } cases[] = {
      {"text, value", Path::kValue, [](wxWindow* g) -> GridCnt* { return new AskingOnWorker<TGridEdit>(g); },
       std::string("do worker", 10), "do worker"},
      {"text, line", Path::kLine, [](wxWindow* g) -> GridCnt* { return new AskingOnWorker<TGridEdit>(g); },
       std::string("do worker", 10), "do worker"},
      {"check, value", Path::kValue, [](wxWindow* g) -> GridCnt* { return new AskingOnWorker<CTGCheck>(g); },
       std::string(1, '\1'), "s"},
      {"check, line", Path::kLine, [](wxWindow* g) -> GridCnt* { return new AskingOnWorker<CTGCheck>(g); },
       std::string(1, '\1'), "s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gDisplayAsks = 0;
    gDisplayAnswers = 0;
    GridWindow w("Grade", kGridRowHeaders | kGridColumnHeaders);
    w.grid->AddColumn(120, "Nome", c.make(w.grid), nullptr, false);
    for (int32_t i = 0; i < 3; ++i)
      w.grid->AddLine(20, "", i, false);
    w.Show();
    Repainter repainter(w.grid);
    AnswerBoxes answer("TOV Software");

    std::atomic<bool> stored{false};
    // A GUI thread stuck on the grid lock pumps nothing more: this ends the
    // program instead of leaving it hanging.
    std::thread watchdog([&stored] {
      auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!stored && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (!stored) {
        std::fprintf(stderr, "the box asked by the worker was never answered\n");
        std::_Exit(1);
      }
    });
    std::thread worker([&] {
      if (c.path == Path::kValue) {
        w.grid->SetCellValueFromWorker(2, 0, c.value.data(), int32_t(c.value.size()));
      } else {
        TovGrid::CellBytes cell{c.value.data(), int32_t(c.value.size())};
        w.grid->AddLineFromWorker(20, "", 3, false, &cell, 1);
      }
      stored = true;
    });
    guitest::PumpUntil([&] { return stored.load(); }, 30000);
    worker.join();
    watchdog.join();
    guitest::Pump(50);

    EXPECT_TRUE(answer.shown);
    EXPECT_EQ(gDisplayAsks.load(), 1);
    EXPECT_EQ(gDisplayAnswers.load(), 1);
    EXPECT_EQ(w.grid->GetCellText(c.path == Path::kValue ? 2 : 3, 0), c.shown);
  }
}

// --- The editor leaving from its own begin-edit notifications --------------

enum class Change { kReplace, kRemove, kReset };
const char* Name(Change c)
{
  return c == Change::kReplace ? "replace" : c == Change::kRemove ? "remove the column" : "reset";
}

// A handler of the line-in-use, prepare-cell or editing notification of an
// edit opened by a click replaces the editor, removes its column or resets the
// grid, then the application deletes the old editor: the edit is dropped, the
// old editor is never called again.
TEST_F(GridEditorStatesGuiTest, AnEditorThatLeavesDuringItsBeginEditNotificationsIsNotCalledAgain)
{
  for (int32_t code : {kGridLineInUse, kGridPrepareCell, kGridEditing})
    for (Change change : {Change::kReplace, Change::kRemove, Change::kReset}) {
      SCOPED_TRACE(std::string("notification ") + std::to_string(code) + ", " + Name(change));
      int32_t deadBefore = WatchedEditor::deadUses.load();
      GridWindow w("Grade", kGridRowHeaders | kGridColumnHeaders);
      Watch watch;
      auto* old = new WatchedEditor(w.grid, Inside::kNothing, watch);
      auto* replacement = new TGridEdit(w.grid, wxID_ANY);
      w.grid->AddColumn(120, "A", old, nullptr, false);
      for (int32_t i = 0; i < 3; ++i)
        SetText(w.grid, w.grid->AddLine(20, "", i, false), 0, "v" + std::to_string(i));
      bool acted = false;
      // The grid outlives this scope's locals by a few events.
      auto live = std::make_shared<bool>(true);
      w.grid->Bind(GridEventTag(), [&, live](TGridEvent& e) {
        e.Skip();
        if (!*live || acted || e.GetCode() != code)
          return;
        acted = true;
        if (change == Change::kReplace)
          w.grid->SetColumnEditor(0, replacement);
        else if (change == Change::kRemove)
          w.grid->RemoveColumn(0);
        else
          w.grid->Reset();
        watch.departed = true;
        TovGrid::DeleteEditorWhenUnused(old);
      });
      w.Show();
      int32_t destroyedBefore = WatchedEditor::destroyed.load();
      guitest::ClickAt(w.grid, w.CellCentre(1, 0));
      guitest::Pump(100);

      ASSERT_TRUE(acted);
      EXPECT_EQ(WatchedEditor::destroyed.load(), destroyedBefore + 1) << "deleted: nobody was inside";
      EXPECT_EQ(WatchedEditor::deadUses.load(), deadBefore) << "the deleted editor was called";
      EXPECT_EQ(watch.callsAfterDeparture.load(), 0) << "the grid called the editor after it left";
      EXPECT_FALSE(w.grid->IsEditing()) << "an edit stayed open";
      EXPECT_EQ(w.grid->GetEditColumn(), -1);
      if (change == Change::kReplace) {
        EXPECT_FALSE(replacement->IsShown());
        EXPECT_EQ(w.grid->GetCellText(1, 0), "v1");
        // The next click edits in the new editor.
        guitest::ClickAt(w.grid, w.CellCentre(2, 0));
        ASSERT_TRUE(guitest::PumpUntil([&] { return w.grid->IsEditing(); }));
        EXPECT_EQ(w.grid->GetEditColumn(), 0);
        EXPECT_TRUE(replacement->IsShown());
      } else {
        EXPECT_EQ(w.grid->GetColumnCount(), 0);
      }
      *live = false;
    }
}

// --- The table of states ---------------------------------------------------

enum class Gui {
  kIdle,
  kEditOpen,
  kInBeginEdit,
  kInEndEdit,
  kInScreenBox,
  kInWorkerBox,
  kSorting,
  kSearchFilling,
};
const char* Name(Gui g)
{
  switch (g) {
    case Gui::kIdle: return "idle";
    case Gui::kEditOpen: return "edit open";
    case Gui::kInBeginEdit: return "inside a begin-edit notification";
    case Gui::kInEndEdit: return "inside an end-edit notification";
    case Gui::kInScreenBox: return "inside a box asked by the GUI";
    case Gui::kInWorkerBox: return "inside a box asked by a worker";
    case Gui::kSorting: return "sorting";
    case Gui::kSearchFilling: return "a search filling";
  }
  return "";
}

enum class Action { kReplace, kRemove, kReset, kDeleteGrid };
const char* Name(Action a)
{
  switch (a) {
    case Action::kReplace: return "replace the editor";
    case Action::kRemove: return "remove the column";
    case Action::kReset: return "reset";
    case Action::kDeleteGrid: return "delete the grid";
  }
  return "";
}

struct Result {
  bool ended = false;
  bool acted = false;
};

// One case of the table. The worker inside the editor stores a value in
// column 0 and stays in the editor's display code until the action has run;
// the action runs in the GUI state; then everything asked is answered and the
// case must end within its bound.
Result RunCase(Gui gui, Action action, Inside inside)
{
  Result result;
  auto* w = new GridWindow("Grade", kGridRowHeaders | kGridColumnHeaders);
  TovGrid* grid = w->grid;
  Watch watch;
  auto* old = new WatchedEditor(grid, inside, watch);
  auto* replacement = new TGridEdit(grid, wxID_ANY);
  grid->AddColumn(120, "A", old, nullptr, false);
  grid->AddColumn(120, "B", new TGridEdit(grid, wxID_ANY), nullptr, false);
  for (int32_t i = 0; i < 6; ++i) {
    int32_t line = grid->AddLine(20, "", i, false);
    SetText(grid, line, 0, "a" + std::to_string(9 - i));
    SetText(grid, line, 1, "b" + std::to_string(i));
  }
  w->Show();

  std::vector<std::unique_ptr<AnswerBoxes>> answers;
  std::vector<std::unique_ptr<WhenShown>> timers;
  bool gridGone = false;
  bool acted = false;
  std::atomic<bool> stopFill{false};
  std::thread filler;
  auto stopFiller = [&] {
    stopFill = true;
    if (filler.joinable())
      filler.join();
  };

  // The action, in whatever state the GUI is in when it runs.
  auto act = [&] {
    if (acted)
      return;
    acted = true;
    if (inside != Inside::kNothing) {
      watch.go = true;
      SpinUntil([&] { return watch.posted.load(); });
    }
    switch (action) {
      case Action::kReplace:
        grid->SetColumnEditor(0, replacement);
        break;
      case Action::kRemove:
        grid->RemoveColumn(0);
        break;
      case Action::kReset:
        grid->Reset();
        break;
      case Action::kDeleteGrid:
        // As a screen that closes does: its search stops first.
        stopFiller();
        w->frame->Destroy();
        w->frame = nullptr;
        gridGone = true;
        break;
    }
    if (action != Action::kDeleteGrid) {
      watch.departed = true;
      TovGrid::DeleteEditorWhenUnused(old);
    }
    watch.release = true;
    // Whatever is asked from now on is answered.
    for (const char* title : {kEditorQuestion, kScreenQuestion, kOtherQuestion})
      answers.emplace_back(new AnswerBoxes(title));
  };

  if (gui == Gui::kEditOpen || gui == Gui::kInEndEdit) {
    guitest::ClickAt(grid, w->CellCentre(1, 0));
    guitest::PumpUntil([&] { return grid->IsEditing(); });
  }
  auto live = std::make_shared<bool>(true);
  grid->Bind(GridEventTag(), [&, live](TGridEvent& e) {
    e.Skip();
    if (!*live)
      return;
    if ((gui == Gui::kInBeginEdit && e.GetCode() == kGridPrepareCell) ||
        (gui == Gui::kInEndEdit && e.GetCode() == kGridEditEnded))
      act();
  });
  if (gui == Gui::kSearchFilling)
    filler = std::thread([&] {
      for (int32_t i = 0; !stopFill && i < 20000; ++i) {
        std::string a = "f" + std::to_string(i);
        std::string b = "g" + std::to_string(i);
        TovGrid::CellBytes cells[] = {{a.c_str(), int32_t(a.size() + 1)}, {b.c_str(), int32_t(b.size() + 1)}};
        grid->AddLineFromWorker(20, "", i, false, cells, 2);
        if (i % 50 == 0)
          grid->RefreshFromWorker();
      }
    });

  std::atomic<bool> workerDone{false};
  std::thread worker;
  if (inside != Inside::kNothing) {
    worker = std::thread([&] {
      WatchedEditor::tDesignated = true;
      std::string v = "do worker";
      grid->SetCellValueFromWorker(2, 0, v.c_str(), int32_t(v.size() + 1));
      workerDone = true;
    });
    SpinUntil([&] { return watch.entered.load(); });
  } else {
    workerDone = true;
  }

  std::atomic<bool> otherDone{true};
  std::thread other;
  int32_t screenAnswer = -1;
  switch (gui) {
    case Gui::kIdle:
    case Gui::kEditOpen:
    case Gui::kSearchFilling:
      if (gui == Gui::kSearchFilling)
        guitest::Pump(30);
      act();
      break;
    case Gui::kInBeginEdit:
      guitest::ClickAt(grid, w->CellCentre(3, 0));
      break;
    case Gui::kInEndEdit:
      guitest::ClickAt(w->after, wxPoint(5, 5));
      break;
    case Gui::kInScreenBox:
      timers.emplace_back(new WhenShown(kScreenQuestion, act));
      wxTheApp->CallAfter([&] { screenAnswer = Ask(kScreenQuestion); });
      break;
    case Gui::kInWorkerBox:
      otherDone = false;
      timers.emplace_back(new WhenShown(kOtherQuestion, act));
      other = std::thread([&] {
        Ask(kOtherQuestion);
        otherDone = true;
      });
      break;
    case Gui::kSorting: {
      std::function<void()> inCompare = act;
      grid->SortLines(
          [](int32_t a, int32_t b, void* data) {
            (*static_cast<std::function<void()>*>(data))();
            return a - b;
          },
          &inCompare);
      break;
    }
  }

  result.ended = guitest::PumpUntil(
      [&] {
        return acted && workerDone.load() && otherDone.load() &&
               (gui != Gui::kInScreenBox || screenAnswer != -1);
      },
      30000);
  if (!result.ended) {
    std::fprintf(stderr, "%s / %s / %s: did not end\n", Name(gui), Name(action), Name(inside));
    std::fflush(stderr);
    std::_Exit(1);
  }
  result.acted = acted;
  if (worker.joinable())
    worker.join();
  if (other.joinable())
    other.join();
  stopFiller();
  guitest::Pump(50);

  EXPECT_EQ(watch.callsAfterDeparture.load(), 0) << "the departed editor was called";
  if (inside == Inside::kAsksABox) {
    EXPECT_NE(watch.boxAnswer.load(), -1);
  }
  if (inside == Inside::kWaitsForMain) {
    EXPECT_TRUE(watch.mainCallRan.load());
  }
  if (!gridGone) {
    EXPECT_FALSE(grid->IsEditing() && grid->GetColumnEditor(grid->GetEditColumn()) == nullptr);
    if (action == Action::kReplace) {
      EXPECT_EQ(grid->GetColumnEditor(0), replacement);
      // The worker's value, with no text of the editor that left.
      if (inside != Inside::kNothing) {
        EXPECT_EQ(grid->GetCellText(2, 0), "do worker");
      }
    } else if (action == Action::kRemove) {
      EXPECT_EQ(grid->GetColumnCount(), 1);
    } else {
      EXPECT_EQ(grid->GetColumnCount(), 0);
    }
  }
  answers.clear();
  timers.clear();
  *live = false;
  delete w;
  return result;
}

TEST_F(GridEditorStatesGuiTest, EveryStateEveryActionEndsAnswersEveryBoxAndUsesNothingGone)
{
  int32_t cases = 0;
  for (Gui gui : {Gui::kIdle, Gui::kEditOpen, Gui::kInBeginEdit, Gui::kInEndEdit, Gui::kInScreenBox,
                  Gui::kInWorkerBox, Gui::kSorting, Gui::kSearchFilling})
    for (Action action : {Action::kReplace, Action::kRemove, Action::kReset, Action::kDeleteGrid})
      for (Inside inside : {Inside::kNothing, Inside::kStays, Inside::kAsksABox, Inside::kWaitsForMain}) {
        // A grid is deleted once the workers that fill it have stopped:
        // with a worker inside an editor's code, its owner stops it first.
        if (action == Action::kDeleteGrid && inside != Inside::kNothing)
          continue;
        // A frame closed for good under a box it is the parent of is the
        // box's concern, not the grid's: tested with the screens.
        if (action == Action::kDeleteGrid && (gui == Gui::kInScreenBox || gui == Gui::kInWorkerBox))
          continue;
        SCOPED_TRACE(std::string(Name(gui)) + " / " + Name(action) + " / " + Name(inside));
        int32_t deadBefore = WatchedEditor::deadUses.load();
        std::printf("case: %s / %s / %s\n", Name(gui), Name(action), Name(inside));
        std::fflush(stdout);
        Result r = RunCase(gui, action, inside);
        EXPECT_TRUE(r.ended);
        EXPECT_TRUE(r.acted);
        EXPECT_EQ(WatchedEditor::deadUses.load(), deadBefore) << "an editor was used after it was deleted";
        ++cases;
      }
  std::printf("editor states: %d cases\n", cases);
}


// --- Texts worked out once a busy editor is free ----------------------------

// A text editor whose display text is the value in brackets; its display code
// may not overlap. On the designated worker it stays inside until released.
// It notes how many threads were ever inside at once.
class BracketEditor : public TGridEdit {
 public:
  explicit BracketEditor(wxWindow* grid) : TGridEdit(grid, wxID_ANY) {}
  void DisplayText(std::string& text, const char* bytes, int32_t length, bool& hasText) override
  {
    int32_t now = ++inside;
    int32_t seen = mostInside.load();
    while (now > seen && !mostInside.compare_exchange_weak(seen, now)) {
    }
    if (tHolds) {
      entered = true;
      SpinUntil([this] { return release.load(); });
    }
    text = "<" + std::string(bytes ? bytes : "", bytes ? strnlen(bytes, size_t(length)) : 0) + ">";
    hasText = true;
    --inside;
  }
  bool DisplayTextMayOverlap() override { return false; }

  static thread_local bool tHolds;
  std::atomic<int32_t> inside{0};
  std::atomic<int32_t> mostInside{0};
  std::atomic<bool> entered{false};
  std::atomic<bool> release{false};
};
thread_local bool BracketEditor::tHolds = false;

// A worker stays inside a column's editor while the GUI rebuilds the grid's
// columns with the same editor objects, as a screen does when it lays out its
// list anew: the GUI's texts wait until the worker left (never two threads
// inside an editor that said its code may not overlap), and every cell ends
// with the text of its own value, also when the columns moved meanwhile.
TEST_F(GridEditorStatesGuiTest, ABusyEditorsLaterTextsGoToTheirOwnCellsAfterTheColumnsChange)
{
  enum class Rebuild { kResetAndAddAgain, kRemoveColumnBefore };
  for (Rebuild rebuild : {Rebuild::kResetAndAddAgain, Rebuild::kRemoveColumnBefore}) {
    SCOPED_TRACE(rebuild == Rebuild::kResetAndAddAgain ? "reset, columns added again" : "column before removed");
    GridWindow w("Grade", kGridRowHeaders | kGridColumnHeaders);
    auto* plain = new TGridEdit(w.grid, wxID_ANY);
    auto* brackets = new BracketEditor(w.grid);
    w.grid->AddColumn(80, "Codigo", plain, nullptr, false);
    w.grid->AddColumn(120, "Nome", brackets, nullptr, false);
    for (int32_t i = 0; i < 2; ++i) {
      int32_t line = w.grid->AddLine(20, "", i, false);
      SetText(w.grid, line, 0, std::to_string(i));
      SetText(w.grid, line, 1, "antes");
      w.grid->UpdateCellText(line, 1);
    }
    w.Show();
    ASSERT_EQ(w.grid->GetCellText(0, 1), "<antes>");

    std::thread worker([&] {
      BracketEditor::tHolds = true;
      w.grid->SetCellValueFromWorker(1, 1, "do worker", 10);
    });
    SpinUntil([&] { return brackets->entered.load(); });

    int32_t line = 0, column = 1;
    if (rebuild == Rebuild::kResetAndAddAgain) {
      w.grid->Reset();
      w.grid->AddColumn(80, "Codigo", plain, nullptr, false);
      w.grid->AddColumn(120, "Nome", brackets, nullptr, false);
      line = w.grid->AddLine(20, "", 0, false);
      SetText(w.grid, line, 0, "0");
      SetText(w.grid, line, 1, "depois");
      w.grid->UpdateCellText(line, 1);
    } else {
      // A new value whose text the busy editor gives later, then the
      // column before it goes.
      SetText(w.grid, 0, 1, "depois");
      w.grid->UpdateCellText(0, 1);
      w.grid->RemoveColumn(0);
      column = 0;
    }
    EXPECT_EQ(brackets->mostInside.load(), 1) << "two threads inside an editor that may not overlap";

    brackets->release = true;
    worker.join();
    EXPECT_TRUE(guitest::PumpUntil([&] { return w.grid->GetCellText(line, column) == "<depois>"; }, 5000))
        << "the text shown: " << w.grid->GetCellText(line, column);
    w.grid->Reset();
    delete brackets;
    delete plain;
  }
}

// An editor the application replaced and handed to DeleteEditorWhenUnused
// is a child window of its grid: a grid deleted before the event loop ran
// again (a box of the application closing with its grid, in the same
// handler) takes the editor with it, and the editor is not deleted again.
TEST_F(GridEditorStatesGuiTest, AnEditorHandedForDeletionGoesOnceWhenItsGridGoesFirst)
{
  int32_t destroyedBefore = WatchedEditor::destroyed.load();
  Watch watch;
  auto* w = new GridWindow("Grade", kGridRowHeaders | kGridColumnHeaders);
  auto* old = new WatchedEditor(w->grid, Inside::kNothing, watch);
  w->grid->AddColumn(120, "Nome", old, nullptr, false);
  SetText(w->grid, w->grid->AddLine(20, "", 0, false), 0, "um");
  w->Show();
  w->grid->SetColumnEditor(0, new TGridEdit(w->grid, wxID_ANY));
  TovGrid::DeleteEditorWhenUnused(old);
  delete w->frame;
  w->frame = nullptr;
  delete w;
  guitest::Pump(100);
  EXPECT_EQ(WatchedEditor::destroyed.load(), destroyedBefore + 1);
}

}  // namespace

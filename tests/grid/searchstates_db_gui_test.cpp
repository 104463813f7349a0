// A search window whose thread waits for the GUI (a box asked by a computed
// column, or by a row filter's handler) while the GUI, inside that box's own
// loop, closes the window, destroys its frame or the frame's parent, starts a
// new search or sorts. The GUI never waits for that thread: every case ends;
// a window that goes takes the box with it (answered Cancel) and its thread
// ends by itself without reading another row; a new search or a sort is done
// once the box is answered and the old thread has left. Each case runs under
// a watchdog that ends the program when it hangs. Also run under
// ThreadSanitizer and AddressSanitizer (separate builds).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <wx/frame.h>
#include <wx/init.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include "gtk_boxes.h"
#include "grid/tovloc_fixture.h"

using namespace loctest;

namespace {

// Ends the program with a message when the case has not ended in time: a
// GUI thread frozen in a wait cannot be told to give up.
class Watchdog {
 public:
  Watchdog(std::string what, int seconds) : what_(std::move(what))
  {
    thread_ = std::thread([this, seconds] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!done_.wait_for(lock, std::chrono::seconds(seconds), [this] { return over_; })) {
        std::fprintf(stderr, "watchdog: %s did not end within %d s (the GUI hangs)\n", what_.c_str(), seconds);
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
  std::string what_;
  std::mutex mutex_;
  std::condition_variable done_;
  bool over_ = false;
  std::thread thread_;
};

const char* const kQuestion = "Pergunta da pesquisa";

// The search's question on the display, or null; active: only when it has
// the keyboard.
void* ShownBox(bool active) { return gtkboxes::ShownBox(kQuestion, active); }

// Runs the action once the question is up: the timer then fires inside the
// box's own loop.
class WhenAsked : public wxTimer {
 public:
  explicit WhenAsked(std::function<void()> action) : action_(std::move(action)) { Start(20); }
  void Notify() override
  {
    if (!ShownBox(false))
      return;
    Stop();
    action_();
  }

 private:
  std::function<void()> action_;
};

// Answers the question with a real Return (Yes) once it has the keyboard.
class AnswerYes : public wxTimer {
 public:
  AnswerYes() { Start(100); }
  void Notify() override
  {
    if (!ShownBox(true))
      return;
    wxUIActionSimulator sim;
    sim.Char(WXK_RETURN);
  }
};

enum class Asker { kCell, kCellOverWindow, kCellOverMain, kFilter };
enum class Action { kClose, kCloseModal, kDestroyFrame, kDeleteFrame, kDestroyParent, kDeleteParent, kNewSearch, kSort };

const char* Name(Asker a)
{
  switch (a) {
    case Asker::kCell: return "ColumnAsks";
    case Asker::kCellOverWindow: return "ColumnAsksOverTheWindow";
    case Asker::kCellOverMain: return "ColumnAsksOverTheMainWindow";
    case Asker::kFilter: return "RowFilterAsks";
  }
  return "";
}

const char* Name(Action a)
{
  switch (a) {
    case Action::kClose: return "Close";
    case Action::kCloseModal: return "CloseModal";
    case Action::kDestroyFrame: return "DestroyFrame";
    case Action::kDeleteFrame: return "DeleteFrame";
    case Action::kDestroyParent: return "DestroyParent";
    case Action::kDeleteParent: return "DeleteParent";
    case Action::kNewSearch: return "NewSearch";
    case Action::kSort: return "Sort";
  }
  return "";
}

bool WindowGoes(Action a) { return a != Action::kNewSearch && a != Action::kSort; }

// What the case's code saw, on whichever thread.
struct Seen {
  Asker asker = Asker::kCell;
  std::atomic<int32_t> cells{0};
  std::atomic<int32_t> filtered{0};
  std::atomic<int32_t> answer{-1};
  std::atomic<bool> acted{false};
  // Calls of the window's code that began after the action.
  std::atomic<int32_t> cellsAfter{0};
  std::atomic<int32_t> filteredAfter{0};
};
Seen* gSeen = nullptr;
// The application's main window, the search window's parent.
wxWindow* gMain = nullptr;

int32_t Ask(wxWindow* parent)
{
  MessageBoxArgs args;
  args.message = CTovVar("Mostrar esta linha?");
  args.caption = CTovVar(kQuestion);
  args.style = MSG_YES_NO;
  args.parent = parent;
  return ShowMessage(args);
}

// A computed column (on the search thread): the row's number; the third
// row asks, once, without a parent, over the search window or over the
// application's main window.
CTovVar AskingCell(CTovLoc* w)
{
  Seen& s = *gSeen;
  if (s.acted)
    ++s.cellsAfter;
  int32_t n = ++s.cells;
  if (n == 3 && s.asker != Asker::kFilter)
    s.answer = Ask(s.asker == Asker::kCellOverWindow ? w->GetFrame()
                   : s.asker == Asker::kCellOverMain ? gMain
                                                     : nullptr);
  return CTovVar(std::to_string(n).c_str());
}

// A row filter (on the GUI thread, the thread waiting for its answer): the
// third row asks, once, over the window; every row is shown.
void AskingFilter(CTovJan* screen, wxEvent* event)
{
  Seen& s = *gSeen;
  if (s.acted)
    ++s.filteredAfter;
  int32_t n = ++s.filtered;
  wxWindow* frame = screen->GetFrame();
  event->Skip();
  if (n == 3 && s.asker == Asker::kFilter)
    s.answer = Ask(frame);
}

CTovVar FortyCustomers() { return CTovVar("SELECT * FROM CLIENTES WHERE RECNO <= 40 ORDER BY RECNO"); }

struct Case {
  Action action;
  Asker asker;
};

std::string CaseName(const testing::TestParamInfo<Case>& info)
{
  return std::string(Name(info.param.action)) + "While" + Name(info.param.asker);
}

}  // namespace

// The two suites of this program share one database, made by the first.
class SearchStatesTest : public SearchDbTest {
 protected:
  static void SetUpTestSuite()
  {
    static bool made = false;
    if (!made)
      SearchDbTest::SetUpTestSuite();
    made = true;
  }
};

class SearchWaitingForTheGuiTest : public SearchStatesTest, public testing::WithParamInterface<Case> {};

TEST_P(SearchWaitingForTheGuiTest, EndsAndDoesWhatWasAsked)
{
  const Case c = GetParam();
  const std::string name = std::string(Name(c.action)) + " while " + Name(c.asker);
  // Real boxes: the question is the toolkit's dialog on the display.
  SetMessageAnswerHook({});
  Seen seen;
  seen.asker = c.asker;
  gSeen = &seen;

  wxWeakRef<wxFrame> parent(new wxFrame(nullptr, wxID_ANY, wxString::FromAscii("Principal"), wxPoint(20, 20),
                                        wxSize(500, 400)));
  parent->Show();
  gMain = parent.get();
  auto* w = new CTovLoc(parent.get(), "Pergunta durante a pesquisa", table_);
  list_ = w;
  w->AddSearchKey("Quarenta", FortyCustomers);
  w->AddResultColumn("Nome", 120, LOC_SORT_TEXT, "NOME");
  w->AddResultColumn("Nascimento", 90, LOC_SORT_DATE, "NASCIMENTO");
  w->AddComputedColumn("Linha", 50, LOC_SORT_NUMBER, AskingCell);
  w->Bind(gSearchRowFilterType, AskingFilter);
  wxWeakRef<CTovFrame> frame(w->GetFrame());

  std::unique_ptr<AnswerYes> answering;
  WhenAsked act([&] {
    switch (c.action) {
      case Action::kClose:
      case Action::kCloseModal:
        w->GetFrame()->Close(false);
        break;
      case Action::kDestroyFrame:
        w->GetFrame()->Destroy();
        break;
      case Action::kDeleteFrame:
        // Outright, not the framework's way: the thread is not waited for.
        delete w->GetFrame();
        break;
      case Action::kDestroyParent:
        parent->Destroy();
        break;
      case Action::kDeleteParent:
        // As the toolkit does with the windows left when the program ends.
        delete parent.get();
        break;
      case Action::kNewSearch:
        w->Search();
        break;
      case Action::kSort:
        w->SortByColumn(1);
        break;
    }
    seen.acted = true;
    // The window stays: the user answers the question.
    if (!WindowGoes(c.action))
      answering.reset(new AnswerYes);
  });

  Watchdog watchdog(name, 60);
  int32_t modalCode = -1;
  if (c.action == Action::kCloseModal) {
    wxTheApp->CallAfter([w] { w->Search(); });
    modalCode = w->Show(0, true, LOC_TOOL_CONFIRM);
    // Back from the run: the thread has left, and the table stands on no record.
    EXPECT_EQ(modalCode, 0);
    EXPECT_TRUE(frame && !frame->IsShown());
    EXPECT_LE(table_->GetRecno(), 0);
  } else {
    w->Show(0, false, 0);
    w->Search();
  }
  bool ended = guitest::PumpUntil(
      [&] {
        if (!seen.acted || seen.answer == -1)
          return false;
        return WindowGoes(c.action) ? !frame : !w->IsSearching();
      },
      30000);
  EXPECT_TRUE(ended) << name;
  answering.reset();
  guitest::Pump(100);

  EXPECT_TRUE(seen.acted.load());
  EXPECT_EQ(ShownBox(false), nullptr) << "the question is still on the display";
  if (WindowGoes(c.action)) {
    list_ = nullptr;
    // The box went with the window, and the thread read no more rows.
    EXPECT_EQ(seen.answer.load(), ANSWER_CANCEL);
    EXPECT_FALSE(frame);
    EXPECT_EQ(seen.cellsAfter.load(), 0);
    EXPECT_EQ(seen.filteredAfter.load(), 0);
  } else {
    EXPECT_EQ(seen.answer.load(), ANSWER_YES);
    ASSERT_TRUE(frame);
    if (c.action == Action::kNewSearch) {
      // The old search stopped; the new one read every row.
      EXPECT_EQ(w->GetGrid()->GetLineCount(), 40);
      EXPECT_EQ(StatusOf(w), "40 itens encontrados.");
      EXPECT_EQ(seen.cellsAfter.load(), 40);
    } else {
      // The lines shown before the question, sorted once the thread had
      // left: later customers were born earlier.
      EXPECT_EQ(w->GetSortColumn(), 1);
      ASSERT_EQ(w->GetGrid()->GetLineCount(), 2);
      EXPECT_EQ(w->GetGrid()->GetLineKey(0), 2);
      EXPECT_EQ(w->GetGrid()->GetLineKey(1), 1);
      EXPECT_EQ(seen.cellsAfter.load(), 0);
    }
  }
  // The table is the GUI thread's again.
  EXPECT_TRUE(table_->GoTo(7));
  EXPECT_EQ(table_->GetRecno(), 7);
  if (frame)
    frame->Destroy();
  guitest::PumpUntil([&] { return !frame; });
  list_ = nullptr;
  if (parent)
    parent->Destroy();
  guitest::Pump(50);
  gSeen = nullptr;
  gMain = nullptr;
}

std::vector<Case> EveryCase()
{
  std::vector<Case> cases;
  for (Action action : {Action::kClose, Action::kCloseModal, Action::kDestroyFrame, Action::kDeleteFrame,
                        Action::kDestroyParent, Action::kDeleteParent, Action::kNewSearch, Action::kSort})
    for (Asker asker : {Asker::kCell, Asker::kCellOverWindow, Asker::kCellOverMain, Asker::kFilter})
      cases.push_back(Case{action, asker});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryActionWhileTheThreadWaits, SearchWaitingForTheGuiTest, testing::ValuesIn(EveryCase()),
                         CaseName);

// A record list's "Editar" asked (as a double click does) while the thread
// waits for the user: the edit comes once the question is answered and the
// thread has left, on the line that was selected, and the list goes on.
TEST_F(SearchStatesTest, AnEditAskedWhileTheThreadWaitsComesOnceItHasLeft)
{
  SetMessageAnswerHook({});
  Seen seen;
  gSeen = &seen;
  static std::vector<int64_t> edited;
  edited.clear();
  auto* w = new CTovCad(nullptr, "Lista com pergunta", table_);
  list_ = w;
  w->AddSearchKey("Quarenta", FortyCustomers);
  w->AddResultColumn("Nome", 120, LOC_SORT_TEXT, "NOME");
  w->AddComputedColumn("Linha", 50, LOC_SORT_NUMBER, AskingCell);
  w->Bind(gRecordEditType, [](CTovJan* screen, wxEvent* event) {
    auto* list = static_cast<CTovLoc*>(screen);
    event->Skip();
    // The table is this thread's alone by now.
    EXPECT_FALSE(list->IsSearching());
    edited.push_back(list->GetTable()->GetRecno());
    list->EditFinished(false);
  });
  w->CreateButtons(0, nullptr, LOC_TOOL_EDIT, false);

  std::unique_ptr<AnswerYes> answering;
  WhenAsked act([&] {
    TovGrid* grid = w->GetGrid();
    {
      std::lock_guard<GridMutex> lock(gGridLock);
      grid->Select(1, 0);
    }
    w->EditSelected();
    // Not yet: the thread is still inside the column's code.
    EXPECT_TRUE(edited.empty());
    seen.acted = true;
    answering.reset(new AnswerYes);
  });
  Watchdog watchdog("an edit asked while the thread waits for the user", 60);
  w->Search();
  EXPECT_TRUE(guitest::PumpUntil([&] { return seen.acted && !edited.empty() && !w->IsSearching(); }, 30000));
  answering.reset();
  guitest::Pump(100);
  EXPECT_EQ(seen.answer.load(), ANSWER_YES);
  EXPECT_EQ(edited, std::vector<int64_t>{2});
  EXPECT_EQ(w->GetGrid()->GetLineCount(), 2);
  EXPECT_EQ(seen.cellsAfter.load(), 0);
  EXPECT_EQ(ShownBox(false), nullptr);
  gSeen = nullptr;
}

// A modal search window asked for a new search (or a sort) and then closed
// while its thread waits for the user: the close wins. The queued search does
// not start over the closed window, and the caller gets the table on no
// record once the thread has left.
TEST_F(SearchStatesTest, AModalRunClosedAfterASearchWasQueuedSearchesNoMore)
{
  SetMessageAnswerHook({});
  for (bool sort : {false, true}) {
    SCOPED_TRACE(sort ? "sort queued" : "search queued");
    Seen seen;
    gSeen = &seen;
    auto* w = new CTovLoc(nullptr, "Pesquisa modal fechada", table_);
    list_ = w;
    w->AddSearchKey("Quarenta", FortyCustomers);
    w->AddResultColumn("Nome", 120, LOC_SORT_TEXT, "NOME");
    w->AddResultColumn("Nascimento", 90, LOC_SORT_DATE, "NASCIMENTO");
    w->AddComputedColumn("Linha", 50, LOC_SORT_NUMBER, AskingCell);
    wxWeakRef<CTovFrame> frame(w->GetFrame());
    WhenAsked act([&] {
      if (sort)
        w->SortByColumn(1);
      else
        w->Search();
      w->GetFrame()->Close(false);
      seen.acted = true;
    });
    Watchdog watchdog("a modal run closed after a queued search", 60);
    wxTheApp->CallAfter([w] { w->Search(); });
    EXPECT_EQ(w->Show(0, true, LOC_TOOL_CONFIRM), 0);
    EXPECT_TRUE(guitest::PumpUntil([&] { return !frame && seen.answer != -1; }, 20000));
    guitest::Pump(200);
    EXPECT_EQ(seen.answer.load(), ANSWER_CANCEL);
    EXPECT_EQ(seen.cellsAfter.load(), 0) << "the closed window searched again";
    EXPECT_FALSE(frame);
    EXPECT_EQ(ShownBox(false), nullptr);
    EXPECT_LE(table_->GetRecno(), 0);
    if (frame)
      frame->Destroy();
    guitest::PumpUntil([&] { return !frame; }, 5000);
    list_ = nullptr;
    gSeen = nullptr;
  }
}

// The GUI thread keeps the database lock while it asks a retry question,
// and the search thread, in the middle of a table step, waits for it. A
// frame deleted outright from that question's loop must not freeze the
// program waiting for the thread.
namespace {
CTovVar SlowCell()
{
  wxMilliSleep(20);
  return CTovVar("x");
}
}  // namespace

TEST_F(SearchStatesTest, AFrameDeletedOutrightDuringTheGuisRetryQuestionDoesNotHang)
{
  auto* w = new CTovLoc(nullptr, "Pesquisa sem banco", table_);
  list_ = w;
  w->AddSearchKey("Quarenta", FortyCustomers);
  w->AddResultColumn("Nome", 120, LOC_SORT_TEXT, "NOME");
  w->AddComputedColumn("Devagar", 50, LOC_SORT_TEXT, SlowCell);
  w->Show(0, false, 0);
  wxWeakRef<CTovFrame> frame(w->GetFrame());
  int32_t questions = 0;
  // The question shows the statement first, then asks.
  SetMessageAnswerHook([&](const char*, const char*, int32_t) -> int32_t {
    if (++questions == 1) {
      // Meanwhile the thread reaches its next table step and waits.
      wxMilliSleep(150);
      delete frame.get();
      list_ = nullptr;
    }
    return ANSWER_NO;
  });
  Watchdog watchdog("a frame deleted outright during the GUI's retry question", 30);
  w->Search();
  guitest::Pump(100);
  CTovTable other("CLIENTES");
  EXPECT_FALSE(other.Query(CTovVar("SELECT NADA FROM NAO_EXISTE"), true, true, true));
  SetMessageAnswerHook({});
  EXPECT_GE(questions, 1);
  EXPECT_FALSE(frame);
  guitest::Pump(300);
  EXPECT_TRUE(table_->GoTo(7));
  EXPECT_EQ(table_->GetRecno(), 7);
}

// Another worker asks over the same window while its search thread waits for
// the user; then the window closes. Both boxes end with it, answered Cancel,
// and both threads go on.
TEST_F(SearchStatesTest, AnotherWorkersBoxOverTheWindowEndsWithIt)
{
  SetMessageAnswerHook({});
  Seen seen;
  seen.asker = Asker::kCellOverWindow;
  gSeen = &seen;
  auto* w = new CTovLoc(nullptr, "Duas perguntas", table_);
  list_ = w;
  w->AddSearchKey("Quarenta", FortyCustomers);
  w->AddResultColumn("Nome", 120, LOC_SORT_TEXT, "NOME");
  w->AddComputedColumn("Linha", 50, LOC_SORT_NUMBER, AskingCell);
  wxWeakRef<CTovFrame> frame(w->GetFrame());
  std::atomic<int32_t> otherAnswer{-1};
  std::thread other;
  int32_t shownBoxes = 0;
  WhenAsked act([&] {
    CTovFrame* f = w->GetFrame();
    other = std::thread([&otherAnswer, f] {
      MessageBoxArgs args;
      args.message = CTovVar("Outra pergunta?");
      args.caption = CTovVar(kQuestion);
      args.style = MSG_YES_NO;
      args.parent = f;
      otherAnswer = ShowMessage(args);
    });
  });
  // Both questions up, the second over the first: the window closes.
  struct Every : wxTimer {
    std::function<void()> fn;
    void Notify() override { fn(); }
  } closeWhenBoth;
  closeWhenBoth.fn = [&] {
    if (gtkboxes::MessageDialogs(true).size() < 2 || seen.acted)
      return;
    shownBoxes = int32_t(gtkboxes::MessageDialogs(true).size());
    seen.acted = true;
    frame->Close(false);
  };
  closeWhenBoth.Start(20);
  Watchdog watchdog("another worker's box over the window", 60);
  w->Show(0, false, 0);
  w->Search();
  EXPECT_TRUE(guitest::PumpUntil([&] { return !frame && otherAnswer != -1 && seen.answer != -1; }, 30000));
  if (other.joinable())
    other.join();
  list_ = nullptr;
  guitest::Pump(100);
  EXPECT_EQ(shownBoxes, 2);
  EXPECT_EQ(seen.answer.load(), ANSWER_CANCEL);
  EXPECT_EQ(otherAnswer.load(), ANSWER_CANCEL);
  EXPECT_EQ(seen.cellsAfter.load(), 0);
  EXPECT_EQ(ShownBox(false), nullptr);
  gSeen = nullptr;
}

// A modal search window closed from its own row-filter handler (the thread
// waiting for that answer): the run ends, no row is asked about again, and
// the caller gets the table on no record.
TEST_F(SearchStatesTest, AModalRunClosedFromItsRowFilterEnds)
{
  static int32_t filtered;
  filtered = 0;
  auto* w = new CTovLoc(nullptr, "Fechada pelo filtro", table_);
  list_ = w;
  w->AddSearchKey("Quarenta", FortyCustomers);
  w->AddResultColumn("Nome", 120, LOC_SORT_TEXT, "NOME");
  w->Bind(gSearchRowFilterType, [](CTovJan* screen, wxEvent* event) {
    event->Skip();
    if (++filtered == 3)
      screen->GetFrame()->Close(false);
  });
  wxWeakRef<CTovFrame> frame(w->GetFrame());
  Watchdog watchdog("a modal run closed from its row filter", 60);
  wxTheApp->CallAfter([w] { w->Search(); });
  EXPECT_EQ(w->Show(0, true, LOC_TOOL_CONFIRM), 0);
  EXPECT_LE(table_->GetRecno(), 0);
  EXPECT_TRUE(guitest::PumpUntil([&] { return !frame; }, 20000));
  guitest::Pump(100);
  list_ = nullptr;
  EXPECT_EQ(filtered, 3);
}

// The program ends (the toolkit deletes the windows left and shuts down)
// while a search window's thread runs: the process ends cleanly.
TEST_F(SearchStatesTest, TheProgramEndsWhileASearchRuns)
{
  EXPECT_EXIT(
      {
        SetMessageAnswerHook({});
        auto* w = new CTovLoc(nullptr, "Pesquisa no fim", table_);
        w->AddSearchKey("Quarenta", FortyCustomers);
        w->AddResultColumn("Nome", 120, LOC_SORT_TEXT, "NOME");
        w->AddComputedColumn("Devagar", 50, LOC_SORT_TEXT, SlowCell);
        w->Show(0, false, 0);
        w->Search();
        guitest::Pump(150);
        wxTheApp->OnExit();
        wxEntryCleanup();
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

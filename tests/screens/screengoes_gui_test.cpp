// A screen that goes while a question is up: closed, closed for good,
// destroyed or deleted from a timer while a box asked by one of its
// callbacks, by the GUI or by a worker is on the display. Every box is
// answered, every run ends, and nothing of the screen, its frame or the box
// is used after it went (the sanitizer build reports any such use).
#include "gtk_boxes.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/panel.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

#include "gui_fixture.h"
#include "screens/controls.h"
#include "screens/events.h"
#include "screens/peg.h"
#include "screens/tovjan.h"

namespace {

// The toolkit's message dialogs shown on the display now.
int ShownBoxes()
{
  return static_cast<int>(gtkboxes::MessageDialogs(true).size());
}

// Where the GUI is when the screen is made to go.
enum class State {
  Idle,                 // the screen's modal run, nothing else
  GuiBox,               // a box the GUI asked, outside the screen's callbacks
  WorkerBox,            // a box a worker asked, shown by the GUI
  CloseQuestion,        // the record screen's "lose the changes?" in its close callback
  CloseQuestionNoParent, // a close callback asking without a parent, going on with the screen
  NavigationQuestion,   // a navigation callback (Tab) asking
  ModalEndQuestion,     // a callback of the end of the modal run asking
  ModalEndFromCode,     // the same, the run ended by the application's code
};

enum class Action {
  Close,        // the screen closed as the user closes it
  CloseForced,  // Close(true), as at the program's end
  Destroy,      // the frame destroyed
  Delete,       // the frame deleted outright
  ParentGoes,   // the window the screen was opened over destroyed
};

const char* Name(State s)
{
  switch (s) {
    case State::Idle: return "idle";
    case State::GuiBox: return "box asked by the GUI";
    case State::WorkerBox: return "box asked by a worker";
    case State::CloseQuestion: return "close question";
    case State::CloseQuestionNoParent: return "close question without parent";
    case State::NavigationQuestion: return "navigation question";
    case State::ModalEndQuestion: return "modal-end question";
    case State::ModalEndFromCode: return "modal-end question, ended by code";
  }
  return "";
}

const char* Name(Action a)
{
  switch (a) {
    case Action::Close: return "close";
    case Action::CloseForced: return "Close(true)";
    case Action::Destroy: return "Destroy";
    case Action::Delete: return "delete";
    case Action::ParentGoes: return "parent destroyed";
  }
  return "";
}

// What the callbacks of the run saw; one run at a time.
struct RowRun {
  std::atomic<int> asked{0};
  std::atomic<int32_t> answer{-1};
};
RowRun* gRun = nullptr;

int32_t Ask(wxWindow* parent)
{
  ++gRun->asked;
  int32_t answer = ShowMessage(CTovVar("Deseja perder as alterações ?"), MSG_YES_NO, parent);
  gRun->answer = answer;
  return answer;
}

// As the HTML editor's window does: asks, then keeps the screen open.
void CloseAskingWithoutParent(CTovJan* screen, wxEvent* event)
{
  auto* close = static_cast<wxCloseEvent*>(event);
  if (close->CanVeto() && gRun->asked == 0 && Ask(nullptr) != ANSWER_YES) {
    close->Veto();
    screen->SetClosing(false);
    return;
  }
  close->Skip();
}

void NavigationAsking(CTovJan* screen, wxEvent* event)
{
  if (gRun->asked == 0)
    Ask(screen->GetFrame());
  event->Skip();
}

void ModalEndAsking(CTovJan* screen, wxEvent*)
{
  if (gRun->asked == 0)
    Ask(screen->GetFrame());
}

class ScreenGoesTest : public GuiTest {
 protected:
  struct Outcome {
    bool frameGone = false;
    int boxesLeft = 0;
    int userAnswers = 0;  // boxes the "user" had to answer after the action
    bool acted = false;
    int32_t answer = -1;
    int asked = 0;
  };

  // Makes the screen, brings the state about through real events, acts from
  // a timer once it holds, and answers what is left as a user would.
  Outcome RunRow(State state, Action action)
  {
    RowRun run;
    gRun = &run;
    Outcome out;
    CTovVar ticked("N");
    wxWeakRef<wxFrame> owner;
    if (action == Action::ParentGoes) {
      owner = new wxFrame(nullptr, wxID_ANY, wxString(L"Janela dona"));
      owner->Show();
    }
    auto* screen = new CTovPeg(owner.get(), "Tela que some", false, nullptr, wxDEFAULT_FRAME_STYLE);
    wxWeakRef<CTovFrame> frame(screen->GetFrame());
    auto* check = new CTCheck(screen->GetPanel(), 101, "Marcado", 120);
    screen->AddVariableField(nullptr, check, &ticked, 0, 0, PLACE_RIGHT, STRETCH_NONE);
    auto* first = new wxTextCtrl(screen->GetPanel(), 102, wxString());
    auto* second = new wxTextCtrl(screen->GetPanel(), 103, wxString());
    screen->PlaceControl(first, PLACE_RIGHT);
    screen->PlaceControl(second, PLACE_RIGHT);
    screen->EndSection();
    switch (state) {
      case State::CloseQuestion:
        screen->SetNoLoseChangesQuestion(false);
        break;
      case State::CloseQuestionNoParent:
        screen->Bind(wxEVT_CLOSE_WINDOW, CloseAskingWithoutParent);
        break;
      case State::NavigationQuestion:
        screen->Bind(wxEVT_NAVIGATION_KEY, NavigationAsking);
        break;
      case State::ModalEndQuestion:
      case State::ModalEndFromCode:
        screen->Bind(gScreenModalEndType, ModalEndAsking);
        break;
      default:
        break;
    }

    std::thread worker;
    std::atomic<bool> acted{false};
    auto act = [&] {
      if (acted.exchange(true))
        return;
      out.acted = true;
      if (!frame)
        return;
      switch (action) {
        case Action::Close: frame->Close(false); break;
        case Action::CloseForced: frame->Close(true); break;
        case Action::Destroy: frame->Destroy(); break;
        case Action::Delete: delete frame.get(); break;
        case Action::ParentGoes: owner->Destroy(); break;
      }
    };

    // The state is brought about once the screen has the keyboard.
    auto bringAbout = [&] {
      wxUIActionSimulator sim;
      switch (state) {
        case State::Idle:
          break;
        case State::GuiBox:
          wxTheApp->CallAfter([&] {
            if (frame)
              Ask(frame.get());
          });
          break;
        case State::WorkerBox: {
          wxWindow* parent = frame.get();
          worker = std::thread([parent] { Ask(parent); });
          break;
        }
        case State::CloseQuestion:
        case State::CloseQuestionNoParent:
        case State::ModalEndQuestion:
          sim.Char(WXK_ESCAPE);
          break;
        case State::NavigationQuestion:
          sim.Char(WXK_TAB);
          break;
        case State::ModalEndFromCode:
          wxTheApp->CallAfter([screen] { screen->EndModal(0); });
          break;
      }
    };
    bool keyDriven = state == State::CloseQuestion || state == State::CloseQuestionNoParent ||
                     state == State::ModalEndQuestion || state == State::NavigationQuestion;
    std::unique_ptr<guitest::WhenFocused> start(new guitest::WhenFocused(screen->GetFrame(), bringAbout));

    // Acts once the box is up (at once when the state has none); then,
    // as a user would, answers what is left and at last closes the screen
    // for good if it is still there.
    int ticks = 0;
    int ticksSinceAction = 0;
    // The action runs from a timer of its own: it may run a box itself (a
    // second close question), and the driver must go on meanwhile.
    wxTimer actor;
    actor.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { act(); });
    wxTimer driver;
    driver.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
      ++ticks;
      int boxes = ShownBoxes();
      if (!acted) {
        bool ready = state == State::Idle ? ticks >= 4 : boxes > 0;
        if ((ready || ticks > 100) && !actor.IsRunning())
          actor.StartOnce(10);
        // A key the window manager lost on the way (it may hand the focus
        // to the window the screen was opened over after the screen had it)
        // is pressed again, once the screen has the focus back.
        if (!ready && keyDriven && ticks % 15 == 0 && frame) {
          if (wxGetTopLevelParent(wxWindow::FindFocus()) == frame.get()) {
            bringAbout();
          } else {
            frame->Raise();
            first->SetFocus();
          }
        }
        return;
      }
      ++ticksSinceAction;
      if (ticksSinceAction < 8)
        return;
      if (boxes > 0) {
        ++out.userAnswers;
        wxUIActionSimulator sim;
        sim.Char(WXK_ESCAPE);
      } else if (ticksSinceAction > 16 && frame) {
        frame->Close(true);
      }
    });
    driver.Start(100);

    screen->Run(true, -2, false, first, [](CTovPeg* s) {
      // A change the close question asks about.
      static_cast<wxCheckBox*>(dynamic_cast<CTCheck*>(s->GetFieldControl(1)))->SetValue(true);
    });
    // The run ended: whatever still waits is answered before the row ends.
    guitest::PumpUntil([&] { return !frame && ShownBoxes() == 0 && (!worker.joinable() || run.answer != -1); },
                       15000);
    driver.Stop();
    start.reset();
    if (worker.joinable())
      worker.join();
    guitest::Pump(50);
    if (owner) {
      owner->Destroy();
      guitest::Pump(50);
    }
    out.frameGone = !frame;
    out.boxesLeft = ShownBoxes();
    out.answer = run.answer;
    out.asked = run.asked;
    gRun = nullptr;
    return out;
  }

  void RunTable(State state, std::initializer_list<Action> actions)
  {
    for (Action action : actions) {
      SCOPED_TRACE(std::string(Name(state)) + " x " + Name(action));
      Outcome out = RunRow(state, action);
      EXPECT_TRUE(out.acted);
      EXPECT_TRUE(out.frameGone);
      EXPECT_EQ(out.boxesLeft, 0);
      if (state == State::Idle)
        continue;
      // The record screen asks through its own code, not through Ask.
      bool counted = state != State::CloseQuestion;
      if (counted) {
        EXPECT_EQ(out.asked, 1) << "the question was asked once";
      }
      // A frame that goes takes its boxes with it, answered Cancel; a screen
      // closed as the user closes it leaves the question to the user.
      if (action != Action::Close) {
        EXPECT_EQ(out.userAnswers, 0) << "the box ended with its frame";
        if (counted) {
          EXPECT_EQ(out.answer, ANSWER_CANCEL);
        }
      } else if (counted) {
        EXPECT_NE(out.answer, ANSWER_YES);
      }
    }
  }
};

const std::initializer_list<Action> kAllActions = {Action::Close, Action::CloseForced, Action::Destroy,
                                                   Action::Delete, Action::ParentGoes};
// While a callback of the screen runs, the toolkit is inside an event of the
// frame (a key, a close): a window is never deleted outright there, only
// destroyed, as a window the screen was opened over is.
const std::initializer_list<Action> kInsideCallbackActions = {Action::Close, Action::CloseForced, Action::Destroy,
                                                              Action::ParentGoes};

TEST_F(ScreenGoesTest, BoxesNotAskedByTheScreenEndWithItsFrame)
{
  if (IsSkipped())
    return;
  RunTable(State::Idle, kAllActions);
  RunTable(State::GuiBox, kAllActions);
  RunTable(State::WorkerBox, kAllActions);
}

TEST_F(ScreenGoesTest, CloseQuestionOverTheFrameWhileTheScreenGoes)
{
  if (IsSkipped())
    return;
  RunTable(State::CloseQuestion, kInsideCallbackActions);
}

TEST_F(ScreenGoesTest, CloseQuestionWithoutParentWhileTheScreenGoes)
{
  if (IsSkipped())
    return;
  // The callback goes on with its screen after the answer, as the HTML
  // editor's does: the screen must still be there then.
  RunTable(State::CloseQuestionNoParent, kInsideCallbackActions);
}

TEST_F(ScreenGoesTest, NavigationQuestionWhileTheScreenGoes)
{
  if (IsSkipped())
    return;
  RunTable(State::NavigationQuestion, kInsideCallbackActions);
}

TEST_F(ScreenGoesTest, ModalEndQuestionWhileTheScreenGoes)
{
  if (IsSkipped())
    return;
  RunTable(State::ModalEndQuestion, kInsideCallbackActions);
  // Ended by code outside the frame's events, the frame may also be deleted
  // outright while the question is up.
  RunTable(State::ModalEndFromCode, kAllActions);
}

}  // namespace

namespace {

TEST_F(ScreenGoesTest, WorkerNamingAFrameThatWentGetsABoxWithoutParent)
{
  if (IsSkipped())
    return;
  // The worker's question travels while the frame it names goes.
  auto* screen = new CTovJan(nullptr, "Tela que some", wxDEFAULT_FRAME_STYLE);
  wxWindow* parent = screen->GetFrame();
  screen->GetFrame()->Show();
  guitest::Pump(50);
  delete screen->GetFrame();
  std::atomic<int32_t> answer{-1};
  std::thread worker([&] { answer = ShowMessage(CTovVar("Pergunta tardia"), MSG_YES_NO, parent); });
  wxTimer presser;
  presser.Bind(wxEVT_TIMER, [](wxTimerEvent&) {
    if (ShownBoxes() > 0) {
      wxUIActionSimulator sim;
      sim.Char(WXK_ESCAPE);
    }
  });
  presser.Start(300);
  EXPECT_TRUE(guitest::PumpUntil([&] { return answer != -1; }, 20000));
  presser.Stop();
  worker.join();
  EXPECT_EQ(answer, ANSWER_CANCEL);
  EXPECT_EQ(ShownBoxes(), 0);
}

}  // namespace

namespace {

struct RunAgain {
  int32_t code = -1;
  bool returned = false;
  bool shownWhileGoing = false;
};
RunAgain* gAgain = nullptr;

// A callback that goes on with its screen after the screen was made to go
// (here by itself, as by a close at the program's end under a question) and
// runs it modally once more.
void RunsItsScreenAgain(CTovJan* screen, wxEvent*)
{
  screen->GetFrame()->Destroy();
  gAgain->code = screen->ShowModal(false, nullptr);
  gAgain->returned = true;
}

TEST_F(ScreenGoesTest, AScreenOnItsWayOutIsNotRunAgain)
{
  if (IsSkipped())
    return;
  RunAgain again;
  gAgain = &again;
  auto* screen = new CTovJan(nullptr, "Tela que some", wxDEFAULT_FRAME_STYLE);
  wxWeakRef<CTovFrame> frame(screen->GetFrame());
  auto* button = new wxButton(screen->GetPanel(), 500, wxString(L"Outra vez"));
  screen->PlaceControl(button, PLACE_RIGHT);
  screen->EndSection();
  screen->Bind(wxEVT_BUTTON, RunsItsScreenAgain, 500);
  screen->Fit(true);
  // A run shown again could never end (nothing of the screen answers any
  // more): it is ended from here so that the test reports it.
  wxTimer watch;
  watch.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    if (frame && frame->IsGoing() && frame->IsShown() && frame->IsModal()) {
      again.shownWhileGoing = true;
      frame->EndModal(0);
    }
  });
  watch.Start(100);
  std::unique_ptr<guitest::WhenFocused> press(new guitest::WhenFocused(frame.get(), [] {
    wxUIActionSimulator sim;
    sim.Char(WXK_SPACE);
  }));
  button->SetFocus();
  EXPECT_TRUE(guitest::PumpUntil([&] { return again.returned && !frame; }, 20000));
  watch.Stop();
  press.reset();
  EXPECT_FALSE(again.shownWhileGoing);
  EXPECT_EQ(again.code, 0);
  if (frame)
    delete frame.get();
  gAgain = nullptr;
}


// A frame told to go while its code runs takes along at once every frame
// opened over it, over one of its controls or over a box of its own, and
// nothing else: a frame over another window stays, and a frame that is
// itself busy goes once its code ends.
TEST_F(ScreenGoesTest, ABusyFrameThatGoesTakesAlongOnlyWhatIsOverIt)
{
  if (IsSkipped())
    return;
  auto frame = [](wxWindow* parent) {
    auto* f = new CTovFrame(parent, wxID_ANY, wxString(L"t"), wxDefaultPosition, wxSize(200, 100),
                            wxDEFAULT_FRAME_STYLE, nullptr);
    f->Show();
    return f;
  };
  CTovFrame* a = frame(nullptr);
  auto* aInUse = new CTovFrameInUse(a);
  auto* panel = new wxPanel(a);
  auto* box = new wxDialog(a, wxID_ANY, wxString(L"d"));
  CTovFrame* other = frame(nullptr);
  CTovFrame* busy = frame(a);
  auto* busyInUse = new CTovFrameInUse(busy);
  wxWeakRef<CTovFrame> overPanel(frame(panel)), overBox(frame(box)), overOther(frame(other)),
      overBusy(frame(busy)), going(frame(a)), busyRef(busy), aRef(a), otherRef(other);
  wxWeakRef<wxDialog> boxRef(box);
  auto* goingInUse = new CTovFrameInUse(going.get());
  going->Destroy();
  guitest::Pump(100);
  a->Destroy();
  EXPECT_TRUE(aRef && busyRef && going && boxRef);
  for (CTovFrame* f : {overPanel.get(), overBox.get(), overBusy.get(), busyRef.get(), going.get()})
    EXPECT_TRUE(!f || f->IsGoing());
  EXPECT_TRUE(overOther && !overOther->IsGoing());
  guitest::Pump(200);
  EXPECT_FALSE(overPanel || overBox || overBusy);
  EXPECT_TRUE(busyRef && going && aRef);
  delete goingInUse;
  delete busyInUse;
  guitest::Pump(200);
  EXPECT_FALSE(going || busyRef);
  EXPECT_TRUE(aRef);
  delete aInUse;
  EXPECT_TRUE(guitest::PumpUntil([&] { return !aRef && !boxRef; }, 5000));
  EXPECT_TRUE(overOther && otherRef && !otherRef->IsGoing());
  other->Destroy();
  EXPECT_TRUE(guitest::PumpUntil([&] { return !otherRef && !overOther; }, 5000));
}

}  // namespace

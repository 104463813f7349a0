// A real message box on the display, closed by a simulated key press, from
// the main thread and from a worker thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include <wx/app.h>
#include <wx/init.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include "base/messages.h"

namespace {

class GuiTestApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

class MessageBoxGui : public ::testing::Test {
 protected:
  static void SetUpTestSuite()
  {
    if (!std::getenv("DISPLAY"))
      return;
    wxApp::SetInstance(new GuiTestApp);
    static int argc = 1;
    static char name[] = "message_box_gui_test";
    static char* argv[] = {name, nullptr};
    started_ = wxEntryStart(argc, argv) && wxTheApp->CallOnInit();
  }
  static void TearDownTestSuite()
  {
    if (started_) {
      wxTheApp->OnExit();
      wxEntryCleanup();
    }
  }
  void SetUp() override
  {
    if (!std::getenv("DISPLAY")) {
      if (std::getenv("VANTIRO_REQUIRE_DISPLAY"))
        FAIL() << "no DISPLAY although the test run asked for one";
      GTEST_SKIP() << "no display";
    }
    ASSERT_TRUE(started_);
    SetMessageAnswerHook(nullptr);
  }

  // Presses Return every 300 ms until stopped: the box takes the first one
  // that arrives after it has the focus.
  struct ReturnPresser {
    wxTimer timer;
    ReturnPresser()
    {
      timer.Bind(wxEVT_TIMER, [](wxTimerEvent&) {
        wxUIActionSimulator sim;
        sim.Char(WXK_RETURN);
      });
      timer.Start(300);
    }
  };

  static bool started_;
};

bool MessageBoxGui::started_ = false;

TEST_F(MessageBoxGui, OkBoxOnTheMainThread)
{
  ReturnPresser presser;
  MessageBoxArgs args;
  args.message = "Operação concluída.";
  args.caption = kMessageCaption;
  args.style = MSG_OK_INFO;
  EXPECT_EQ(ShowMessage(args), ANSWER_OK);
}

TEST_F(MessageBoxGui, BoxAskedByAWorkerIsShownByTheMainThread)
{
  ReturnPresser presser;
  std::atomic<int32_t> answer{-1};
  std::thread worker([&] {
    MessageBoxArgs args;
    args.message = "Mensagem de outra linha de execução";
    args.caption = kMessageCaption;
    args.style = MSG_OK_CENTRE;
    answer = ShowMessage(args);
  });
  for (int i = 0; i < 3000 && answer < 0; ++i) {
    wxTheApp->Yield(true);
    wxMilliSleep(10);
  }
  worker.join();
  EXPECT_EQ(answer, ANSWER_OK);
}

}  // namespace

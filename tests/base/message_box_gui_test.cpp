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
#include "gui_app.h"

namespace {

class MessageBoxGui : public guitest::ToolkitSuite {
 protected:
  static void SetUpTestSuite() { StartSuite("message_box_gui_test"); }
  void SetUp() override
  {
    ToolkitSuite::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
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
};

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

// A real message box on the display, closed by a simulated key press, from
// the main thread and from a worker thread.
#include <gtest/gtest.h>

#include "gtk_boxes.h"

#include <atomic>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>

#include <wx/app.h>
#include <wx/init.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include "base/messages.h"
#include "gui_app.h"
#include "platform/textconv.h"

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

// The buttons of the box on the display, read from the toolkit's own dialog,
// by the answer each gives; the box is then answered No.
std::map<int32_t, std::string> ButtonsOfShownBoxAnsweringNo()
{
  auto forResponse = gtkboxes::Gtk<void* (*)(void*, int)>("gtk_dialog_get_widget_for_response");
  auto label = gtkboxes::Gtk<const char* (*)(void*)>("gtk_button_get_label");
  auto respond = gtkboxes::Gtk<void (*)(void*, int)>("gtk_dialog_response");
  std::map<int32_t, std::string> buttons;
  if (!forResponse || !label || !respond)
    return buttons;
  const int kYes = -8, kNo = -9, kCancel = -6, kOk = -5;  // GTK_RESPONSE_*
  for (void* box : gtkboxes::MessageDialogs(false)) {
    for (auto [response, answer] : {std::pair{kYes, ANSWER_YES}, std::pair{kNo, ANSWER_NO},
                                    std::pair{kCancel, ANSWER_CANCEL}, std::pair{kOk, ANSWER_OK}}) {
      void* button = forResponse(box, response);
      if (button && label(button))
        buttons[answer] = FromWx(wxString::FromUTF8(label(button)));
    }
    respond(box, kNo);
    break;
  }
  return buttons;
}

TEST_F(MessageBoxGui, ButtonsSpeakPortuguese)
{
  std::map<int32_t, std::string> buttons;
  wxTimer timer;
  int ticks = 0;
  timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    buttons = ButtonsOfShownBoxAnsweringNo();
    if (!buttons.empty()) {
      timer.Stop();
    } else if (++ticks > 50) {
      // No box found in 10 s: close whatever has the focus so the test fails
      // instead of waiting for ever.
      wxUIActionSimulator sim;
      sim.Char(WXK_ESCAPE);
    }
  });
  timer.Start(200);
  MessageBoxArgs args;
  args.message = "Gravar as alterações?";
  args.caption = kMessageCaption;
  args.style = MSG_YES_NO | wxCANCEL;
  EXPECT_EQ(ShowMessage(args), ANSWER_NO);
  std::map<int32_t, std::string> expected = {
      {ANSWER_YES, "_Sim"}, {ANSWER_NO, "_Não"}, {ANSWER_CANCEL, "_Cancelar"}};
  EXPECT_EQ(buttons, expected);
}

}  // namespace

#pragma once
// Helpers of the printing GUI tests: a fixture that needs the private
// scheduler, and acting on a modal window that a call opens and only returns
// from once the window is closed.

#include <functional>
#include <string>

#include <wx/timer.h>

#include "platform/textconv.h"
#include "printtest.h"
#include "screens/gui_fixture.h"
#include "screens/peg.h"
#include "screens/tovjan.h"
#include "screens/valueedit.h"

namespace printtest {

// A window test that prints to the private scheduler.
class SchedulerGuiTest : public GuiTest {
 protected:
  void SetUp() override
  {
    GuiTest::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    REQUIRE_SCHEDULER();
  }
};

// Runs `open` while a timer looks for the shown frame titled `title` and hands
// it, once, to `handle`. True when the frame was seen.
inline bool WhileShown(const std::string& title, const std::function<void(CTovFrame*)>& handle,
                       const std::function<void()>& open)
{
  bool seen = false;
  wxTimer timer;
  timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    for (wxWindow* top : wxTopLevelWindows) {
      auto* frame = dynamic_cast<CTovFrame*>(top);
      if (seen || !frame || FromWx(frame->GetTitle()) != title || !frame->IsShown())
        continue;
      seen = true;
      handle(frame);
    }
  });
  timer.Start(50);
  open();
  timer.Stop();
  return seen;
}

// The screen behind a shown dialog's frame.
inline CTovPeg* ScreenOf(CTovFrame* frame)
{
  return static_cast<CTovPeg*>(frame->GetOwner());
}

// Types a value into an edit field as the user would: the control shows it
// while the value it was loaded with stays its baseline.
inline void Enter(CTovPeg* screen, int32_t field, const CTovVar& value)
{
  auto* edit = dynamic_cast<CTEdi*>(screen->GetFieldControl(field));
  ASSERT_NE(edit, nullptr) << "field " << field;
  edit->CTovEdi::SetValue(value, true);
}

}  // namespace printtest

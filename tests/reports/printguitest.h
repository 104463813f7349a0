#pragma once
// Helpers of the printing GUI tests: a fixture that needs the private
// scheduler, and acting on a modal window that a call opens and only returns
// from once the window is closed.

#include <functional>
#include <string>

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include "platform/textconv.h"
#include "printtest.h"
#include "reports/form.h"
#include "screens/formdata.h"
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

// A window test on a form with one page and one class (see FirstClass).
class FormGuiTest : public GuiTest {
 protected:
  void SetUp() override
  {
    GuiTest::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    cls = FirstClass(form);
  }

  CTForm_Data values;
  CTF_Form form{&values, nullptr};
  CTF_Class* cls = nullptr;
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

// For WhileShown("Imprimir", ...): the print dialog filled in as a user does,
// "Selecionadas" and these pages, and confirmed.
inline std::function<void(CTovFrame*)> SelectedPagesAnswer(const std::string& pages)
{
  return [pages](CTovFrame* frame) {
    CTovPeg* dialog = ScreenOf(frame);
    static_cast<wxChoice*>(dialog->GetFieldControl(1)->GetWindow())->SetSelection(2);
    static_cast<wxTextCtrl*>(dialog->GetFieldControl(2)->GetWindow())->ChangeValue(ToWx(pages.c_str()));
    dialog->Confirm();
  };
}

// Types a value into an edit field as the user would: the control shows it
// while the value it was loaded with stays its baseline.
inline void Enter(CTovPeg* screen, int32_t field, const CTovVar& value)
{
  auto* edit = dynamic_cast<CTEdi*>(screen->GetFieldControl(field));
  ASSERT_NE(edit, nullptr) << "field " << field;
  edit->CTovEdi::SetValue(value, true);
}

// The check box of a field; null when the field is no check box.
inline wxCheckBox* CheckBoxOf(CTovPeg* screen, int32_t field)
{
  return dynamic_cast<wxCheckBox*>(screen->GetFieldControl(field)->GetWindow());
}

// Ticks or clears a check box without the event a click sends.
inline void Tick(CTovPeg* screen, int32_t field, bool ticked)
{
  wxCheckBox* box = CheckBoxOf(screen, field);
  ASSERT_NE(box, nullptr) << "field " << field;
  box->SetValue(ticked);
}

// Ticks or clears a check box as a click does, with the event it sends.
inline void Click(CTovPeg* screen, int32_t field, bool ticked)
{
  wxCheckBox* box = CheckBoxOf(screen, field);
  ASSERT_NE(box, nullptr) << "field " << field;
  box->SetValue(ticked);
  wxCommandEvent click(wxEVT_CHECKBOX, box->GetId());
  click.SetEventObject(box);
  click.SetInt(ticked);
  box->GetEventHandler()->ProcessEvent(click);
}

// The value a field shows, as a number.
inline double Shown(CTovPeg* screen, int32_t field)
{
  return screen->GetFieldControl(field)->GetValue().ToDouble();
}

}  // namespace printtest

// The simple own controls on a real display: each one's value interface, the
// events they raise, what they paint and how they take keys.
#include <vector>

#include "base/dates.h"
#include "gui_fixture.h"
#include "platform/textconv.h"
#include "screens/controls.h"
#include "screens/events.h"
#include <glib-object.h>
#include <wx/colordlg.h>
#include <wx/modalhook.h>
#include <wx/timer.h>
#include "screens/peg.h"

namespace {

// Points at the running test's toggles_. The handlers bound in the tests capture nothing and push
// the ids of their events through it.
std::vector<int>* gToggles = nullptr;

// Each test gets a fresh "Controles" screen. Controls made with new on its panel are destroyed
// with the frame in TearDown.
class ControlsTest : public GuiTest {
 protected:
  void SetUp() override
  {
    GuiTest::SetUp();
    // When the base fixture skipped or failed, no screen is made, and TearDown checks for a null
    // screen_.
    if (IsSkipped() || HasFailure())
      return;
    screen_ = new CTovPeg(nullptr, "Controles", false, nullptr, wxDEFAULT_FRAME_STYLE);
    gToggles = &toggles_;
  }
  void TearDown() override
  {
    if (screen_)
      screen_->GetFrame()->Destroy();
    screen_ = nullptr;
    gToggles = nullptr;
    GuiTest::TearDown();
  }
  // Ends the section, fits the screen and pumps 300 ms, so that clicks and pixel captures meet a
  // laid-out, painted window.
  void Show()
  {
    screen_->EndSection();
    screen_->Fit(true);
    guitest::Pump(300);
  }
  wxPanel* Panel() { return screen_->GetPanel(); }

  CTovPeg* screen_ = nullptr;
  std::vector<int> toggles_;
};

TEST_F(ControlsTest, CheckBoxValuesAndModifiedTest)
{
  CTCheck* check = new CTCheck(Panel(), 7, "Ativo", 120);
  // The check box takes the given width and the standard field height, GetMenuBarHeight.
  EXPECT_EQ(check->GetSize(), wxSize(120, GetMenuBarHeight()));
  EXPECT_EQ(check->GetName(), wxString(L"check"));
  // "S" ticks the box, and GetValue answers "S" or "N".
  check->SetValue(CTovVar("S"));
  EXPECT_TRUE(check->wxCheckBox::GetValue());
  EXPECT_EQ(check->GetValue(), CTovVar("S"));
  EXPECT_FALSE(check->IsModified());
  // The qualified call bypasses CTCheck's SetValue, as a click would. The box now differs from the
  // value last set, so it counts as modified.
  check->wxCheckBox::SetValue(false);
  EXPECT_EQ(check->GetValue(), CTovVar("N"));
  EXPECT_TRUE(check->IsModified());

  // A null or empty set value counts as clear.
  check->SetValue(CTovVar(""));
  EXPECT_EQ(check->GetValue(), CTovVar("N"));
  EXPECT_FALSE(check->IsModified());
  // A null CTovVar clears the box as an empty text does.
  check->SetValue(CTovVar());
  EXPECT_FALSE(check->IsModified());
  check->wxCheckBox::SetValue(true);
  EXPECT_TRUE(check->IsModified());
  // Setting "N" while the box is ticked makes that the new baseline, so the box is no longer
  // modified.
  check->SetValue(CTovVar("N"));
  EXPECT_FALSE(check->IsModified());
  // Anything but "S" is not ticked.
  check->SetValue(CTovVar(1));
  EXPECT_EQ(check->GetValue(), CTovVar("N"));

  check->SetReadOnly(true);
  EXPECT_FALSE(check->IsEnabled());
  check->SetReadOnly(false);
  EXPECT_TRUE(check->IsEnabled());
  // The control is its own window.
  EXPECT_EQ(check->GetWindow(), check);
}

TEST_F(ControlsTest, ClickingACheckBoxTellsOnlyTheHandlersOfItsId)
{
  CTCheck* seven = new CTCheck(Panel(), 7, "Sete", 100);
  CTCheck* eight = new CTCheck(Panel(), 8, "Oito", 100);
  screen_->PlaceControl(seven, PLACE_RIGHT);
  screen_->PlaceControl(eight, PLACE_RIGHT);
  // The handler is bound for id 7 only. It records the id of each event it receives.
  screen_->Bind(gControlToggledType, [](CTovJan*, wxEvent* e) { gToggles->push_back(e->GetId()); }, 7, -1);
  Show();
  // Ticked first, so the click below unticks it and the value becomes "N".
  seven->SetValue(CTovVar("S"));

  guitest::ClickAt(seven, wxPoint(10, seven->GetSize().y / 2));
  // The click travels through the display, so the test waits for the event instead of checking at
  // once.
  EXPECT_TRUE(guitest::PumpUntil([&] { return !toggles_.empty(); }));
  EXPECT_EQ(toggles_, std::vector<int>{7});
  EXPECT_EQ(seven->GetValue(), CTovVar("N"));
  EXPECT_TRUE(seven->IsModified());

  guitest::ClickAt(eight, wxPoint(10, eight->GetSize().y / 2));
  // No event is expected from the second box, so a fixed pump replaces the wait.
  guitest::Pump(200);
  EXPECT_EQ(eight->GetValue(), CTovVar("S"));
  EXPECT_EQ(toggles_, std::vector<int>{7}) << "the handler is bound for id 7 only";
}

TEST_F(ControlsTest, ButtonAndLabelKeepTheDefaults)
{
  CTButton* button = new CTButton(Panel(), 300, "Gravar", 90);
  CTStatic* label = new CTStatic(Panel(), "Nome", 80);
  EXPECT_EQ(button->GetSize(), wxSize(90, GetMenuBarHeight()));
  EXPECT_EQ(label->GetSize(), wxSize(80, GetMenuBarHeight()));
  EXPECT_EQ(label->GetLabel(), wxString(L"Nome"));
  // Buttons and labels ignore SetValue. Their value is always 0 and they never report a change.
  for (CTovCtrl* c : std::vector<CTovCtrl*>{button, label}) {
    c->SetValue(CTovVar("x"));
    EXPECT_EQ(c->GetValue(), CTovVar(0));
    EXPECT_FALSE(c->IsModified());
  }
  EXPECT_EQ(button->GetWindow(), button);
  EXPECT_EQ(label->GetWindow(), label);
  // A null label text is accepted.
  EXPECT_TRUE(new CTStatic(Panel(), nullptr, 10));
}

TEST_F(ControlsTest, ColourFieldTakesNumbersTextsAndAnythingElse)
{
  CTCor* colour = new CTCor(Panel(), 400, 60);
  screen_->PlaceControl(colour, PLACE_RIGHT);
  Show();
  // The sampled area lies inside the swatch, 8 pixels in from its top-left corner.
  wxRect inside(8, 8, 20, 8);

  // An integer is read as 0xRRGGBB: 255 << 16 | 128 << 8 is 0xFF8000, which is red 255, green 128,
  // blue 0.
  colour->SetValue(CTovVar(int(255 << 16 | 128 << 8)));
  guitest::Pump(200);
  EXPECT_EQ(colour->GetColourShown(), wxColour(255, 128, 0));
  // The painted pixels are checked, not only the stored colour. The test waits until the paint
  // lands.
  EXPECT_TRUE(guitest::PumpUntil([&] { return guitest::HasColour(guitest::Capture(colour, inside), wxColour(255, 128, 0), 8); }));
  EXPECT_EQ(colour->GetValue(), CTovVar(int(255 << 16 | 128 << 8)));
  EXPECT_FALSE(colour->IsModified());

  // A three-byte text is read as red, green and blue bytes: 0, 0, 0xFF is blue. GetValue gives
  // back the same text form.
  const char blue[3] = {0, 0, char(0xFF)};
  CTovVar blueText("");
  blueText.AppendText(blue, 3);
  colour->SetValue(blueText);
  guitest::Pump(200);
  EXPECT_EQ(colour->GetColourShown(), wxColour(0, 0, 255));
  EXPECT_TRUE(guitest::PumpUntil([&] { return guitest::HasColour(guitest::Capture(colour, inside), wxColour(0, 0, 255), 8); }));
  EXPECT_EQ(colour->GetValue(), blueText);

  // A date is neither a number nor a text, so the field shows white. Its value then reads back as
  // a three-byte text whose first byte is 0xFF.
  colour->SetValue(Today());
  EXPECT_EQ(colour->GetColourShown(), wxColour(255, 255, 255));
  CTovVar white = colour->GetValue();
  EXPECT_EQ(white.Length(), 3);
  EXPECT_EQ(uint8_t(white.GetChar(0)), 0xFF);
}

namespace {

// Closes the colour dialog as Escape does (the close action of the native
// dialog), once it is on the screen. The dialog itself is told, not the
// display's keyboard: a key sent while the dialog is not yet, or no longer,
// the focused window reaches whatever is (the screen under the pointer,
// which Escape closes).
class ColourDialogCloser : public wxModalDialogHook {
 public:
  // Registered for exactly the lifetime of the object, so the hook sees only the dialogs of the
  // test that declares it.
  ColourDialogCloser() { Register(); }
  ~ColourDialogCloser() override { Unregister(); }

  // Set once a colour dialog has entered its modal run.
  bool seen = false;

  // Called on a timer while the dialog runs; closes it once only (a second
  // close would be delivered to a dialog already gone).
  void CloseWhenShown()
  {
    // Nothing happens until a colour dialog has entered, and nothing more after it has been closed
    // once.
    if (!dialog_ || closed_)
      return;
    // Visibility is read from the native widget. This keeps the close from being sent before the
    // dialog is on screen.
    gboolean visible = FALSE;
    g_object_get(dialog_->GetHandle(), "visible", &visible, nullptr);
    if (!visible)
      return;
    closed_ = true;
    g_signal_emit_by_name(dialog_->GetHandle(), "close");
  }

 protected:
  // Only colour dialogs are tracked. Returning wxID_NONE lets each dialog run as usual instead of
  // answering it here.
  int Enter(wxDialog* dialog) override
  {
    if (auto* colours = dynamic_cast<wxColourDialog*>(dialog)) {
      dialog_ = colours;
      seen = true;
      closed_ = false;
    }
    return wxID_NONE;
  }
  // Forgets the dialog when it ends, so later timer ticks do nothing.
  void Exit(wxDialog* dialog) override
  {
    if (dialog == dialog_)
      dialog_ = nullptr;
  }

 private:
  wxColourDialog* dialog_ = nullptr;
  bool closed_ = false;
};

}  // namespace

TEST_F(ControlsTest, ClickOpensTheColourDialogAndCancelKeepsTheColour)
{
  CTCor* colour = new CTCor(Panel(), 401, 60);
  screen_->PlaceControl(colour, PLACE_RIGHT);
  Show();
  // 0x102030 is red 0x10, green 0x20, blue 0x30. The dialog is expected to start from this colour.
  colour->SetValue(CTovVar(int(0x102030)));
  ColourDialogCloser closer;
  // Started before the click, so that its ticks, 200 ms apart, can close the dialog while it runs.
  wxTimer escape;
  escape.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { closer.CloseWhenShown(); });
  escape.Start(200);
  guitest::ClickAt(colour, wxPoint(10, 10));
  escape.Stop();
  EXPECT_TRUE(closer.seen);
  EXPECT_EQ(gCustomColours.GetColour(), wxColour(0x10, 0x20, 0x30)) << "the dialog starts from the field's colour";
  // The dialog data asks for the full chooser.
  EXPECT_TRUE(gCustomColours.GetChooseFull());
  // Closing the dialog without a choice leaves the value, and the modified flag, as they were.
  EXPECT_EQ(colour->GetValue(), CTovVar(int(0x102030)));
  EXPECT_FALSE(colour->IsModified());
}

TEST_F(ControlsTest, CalendarIsAMonthSheetThatPicksTheClickedDay)
{
  CTCalendario* calendar = new CTCalendario(Panel(), 500, 180);
  // Whatever width is given, the height is fixed at 159.
  EXPECT_EQ(calendar->GetSize(), wxSize(180, 159));
  EXPECT_EQ(calendar->GetValue(), Today());
  screen_->PlaceControl(calendar, PLACE_RIGHT);
  // A click on the sheet reaches the screen as wxEVT_BUTTON with the calendar's id, 500.
  screen_->Bind(wxEVT_BUTTON, [](CTovJan*, wxEvent* e) { gToggles->push_back(e->GetId()); }, 500, -1);
  Show();

  // March 2024 begins on a Friday: the 1st in column 5 of row 1, the 3rd (a
  // Sunday) in column 0 of row 2.
  CTovVar march15(PackedDate{15, 3, 2024});
  calendar->SetValue(march15);
  EXPECT_FALSE(calendar->IsModified());
  int32_t column = 0;
  int32_t row = 0;
  calendar->DayCell(1, &column, &row);
  EXPECT_EQ(column, 5);
  EXPECT_EQ(row, 1);
  calendar->DayCell(3, &column, &row);
  EXPECT_EQ(column, 0);
  EXPECT_EQ(row, 2);
  // Columns share the width less 10, with a 5-pixel offset. For CellOrigin(3, 2): x is int(3 * 170
  // / 7.0 + 5), which is 77, and y is int(2 * 149 / 7.0 + 5), which is 47.
  double cw = (180 - 10) / 7.0;
  EXPECT_EQ(calendar->CellOrigin(3, 2), wxPoint(int(3 * cw + 5), int(2 * (159 - 10) / 7.0 + 5)));
  guitest::Pump(200);
  // The selected day is drawn in yellow, the Sunday initial in red.
  calendar->DayCell(15, &column, &row);
  wxPoint cell = calendar->CellOrigin(column, row);
  EXPECT_TRUE(guitest::PumpUntil([&] {
    return guitest::HasColour(guitest::Capture(calendar, wxRect(cell, wxSize(int(cw), 15))), wxColour(255, 255, 0),
                              60);
  }));
  // Column 0 of row 0 holds the Sunday initial. Row 0 is the weekday header, since day 1 falls in
  // row 1.
  EXPECT_TRUE(guitest::HasColour(guitest::Capture(calendar, wxRect(calendar->CellOrigin(0, 0), wxSize(20, 15))),
                                 wxColour(255, 0, 0), 80));
  guitest::SaveScreenshot(screen_->GetFrame(), "screens_calendar");

  // A click on the 20th (a Wednesday) chooses it and tells the screen.
  calendar->DayCell(20, &column, &row);
  cell = calendar->CellOrigin(column, row);
  // The click lands 4 pixels inside the cell of the 20th.
  guitest::ClickAt(calendar, cell + wxPoint(4, 4));
  EXPECT_TRUE(guitest::PumpUntil([&] { return !toggles_.empty(); }));
  EXPECT_EQ(toggles_, std::vector<int>{500});
  EXPECT_EQ(calendar->GetValue(), CTovVar(PackedDate{20, 3, 2024}));
  EXPECT_TRUE(calendar->IsModified());

  // A click beside the days still tells the screen, the day stays.
  toggles_.clear();
  // (2, 2) lies in the margin, outside every day cell.
  guitest::ClickAt(calendar, wxPoint(2, 2));
  EXPECT_TRUE(guitest::PumpUntil([&] { return !toggles_.empty(); }));
  EXPECT_EQ(calendar->GetValue(), CTovVar(PackedDate{20, 3, 2024}));
}

// Builds a character event without sending it. The id is set so that id-filtered handlers see the
// event; the Unicode rule is the same as in the choice tests.
wxKeyEvent CharEvent(wxWindow* target, int code, bool shift = false, bool ctrl = false, bool alt = false)
{
  wxKeyEvent event(wxEVT_CHAR);
  event.m_keyCode = code;
  event.m_uniChar = code < 256 ? wxChar(code) : wxChar(WXK_NONE);
  event.m_shiftDown = shift;
  event.m_controlDown = ctrl;
  event.m_altDown = alt;
  event.SetEventObject(target);
  event.SetId(target->GetId());
  return event;
}

TEST_F(ControlsTest, ShortcutFieldTurnsKeysIntoShortcuts)
{
  CTAtalho* field = new CTAtalho(Panel(), 600, 150);
  screen_->PlaceControl(field, PLACE_RIGHT);
  // An empty field reads 0 and shows no text.
  EXPECT_EQ(field->GetValue(), CTovVar(0));
  EXPECT_TRUE(field->wxTextCtrl::GetValue().empty());

  struct Case {
    int code;
    bool shift, ctrl, alt;
    int32_t value;
    const char* text;
  };
  // The value is the upper-case character or key code, OR'd with 0x10000 for Shift, 0x20000 for
  // Ctrl and 0x40000 for Alt. 97 with Shift and Ctrl gives 0x30000 | 0x41. Ctrl+A delivered as
  // code 1 still maps to 'A', and numpad 7 to '7'.
  const Case cases[] = {
      {97, true, true, false, 0x30041, "<SFT>+<CTL>+A"},
      {1, false, true, false, 0x20041, "<CTL>+A"},  // Ctrl+A as the toolkit delivers it
      {WXK_F5, false, false, false, 344, "<F5>"},
      {WXK_F12, false, false, true, 0x40000 | 351, "<ALT>+<F12>"},
      {WXK_NUMPAD7, false, false, false, 0x37, "7"},
      {'z', false, false, false, 'Z', "Z"},
      {'#', false, false, false, '#', "#"},
      {'?', true, false, false, 0x10000 | '?', "<SFT>+?"},
      {' ', false, false, false, 0, ""},
      {'"', false, false, false, 0, ""},
      {':', false, false, false, 0, ""},
      {WXK_NUMPAD_ADD, false, false, false, 0, ""},
  };
  // Each key replaces the shortcut the field held. A key that makes no shortcut, such as the
  // space, clears it to 0 and an empty text.
  for (const Case& c : cases) {
    wxKeyEvent key = CharEvent(field, c.code, c.shift, c.ctrl, c.alt);
    field->GetEventHandler()->ProcessEvent(key);
    EXPECT_EQ(field->GetValue(), CTovVar(c.value)) << "key " << c.code;
    EXPECT_EQ(FromWx(field->wxTextCtrl::GetValue()), c.text) << "key " << c.code;
  }

  // SetValue shows the shortcut's text without marking the field modified.
  field->SetValue(CTovVar(0x20000 | 'B'));
  EXPECT_EQ(FromWx(field->wxTextCtrl::GetValue()), "<CTL>+B");
  EXPECT_FALSE(field->IsModified());
  // A fraction is truncated: 344.9 is kept as 344.
  field->SetValue(CTovVar(344.9));
  EXPECT_EQ(field->GetValue(), CTovVar(344));

  // Read-only, and the menu key: typing changes nothing.
  field->SetReadOnly(true);
  wxKeyEvent ignored = CharEvent(field, 'Q');
  field->GetEventHandler()->ProcessEvent(ignored);
  EXPECT_EQ(field->GetValue(), CTovVar(344));
  field->SetReadOnly(false);
  // The menu key leaves the value alone.
  wxKeyEvent menu = CharEvent(field, WXK_MENU);
  field->GetEventHandler()->ProcessEvent(menu);
  EXPECT_EQ(field->GetValue(), CTovVar(344));

  // A real key press on the display.
  Show();
  std::unique_ptr<guitest::WhenFocused> keys;
  field->SetFocus();
  // A real Ctrl+k becomes 0x20000 | 'K', and the change counts as modified.
  guitest::KeyWhenFocused(keys, screen_->GetFrame(), 'k', wxMOD_CONTROL);
  EXPECT_TRUE(guitest::PumpUntil([&] { return field->GetValue() == CTovVar(0x20000 | 'K'); }));
  EXPECT_EQ(FromWx(field->wxTextCtrl::GetValue()), "<CTL>+K");
  EXPECT_TRUE(field->IsModified());
}

struct TimerLog {
  int calls = 0;
  bool deleted = false;
};
// Global because the timer callbacks capture nothing and the destructor must reach the log too.
TimerLog* gTimerLog = nullptr;

// Marks its log when it is destroyed, so the test can see whether the timer deleted itself.
class TrackedTimer : public CTTimer {
 public:
  using CTTimer::CTTimer;
  ~TrackedTimer() override
  {
    if (gTimerLog)
      gTimerLog->deleted = true;
  }
};

TEST_F(ControlsTest, OneShotTimerCallsOnceAndDeletesItself)
{
  TimerLog log;
  gTimerLog = &log;
  // No pointer is kept: with false the timer fires once and then deletes itself.
  new TrackedTimer([](CTTimer*) { ++gTimerLog->calls; }, 30, false, true);
  EXPECT_TRUE(guitest::PumpUntil([&] { return log.deleted; }));
  // The extra 150 ms would show any second call.
  guitest::Pump(150);
  EXPECT_EQ(log.calls, 1);

  TimerLog repeating;
  gTimerLog = &repeating;
  // With true the timer keeps firing every 20 ms and is not deleted by itself, so the test stops
  // and deletes it.
  TrackedTimer* timer = new TrackedTimer([](CTTimer*) { ++gTimerLog->calls; }, 20, true, true);
  EXPECT_TRUE(guitest::PumpUntil([&] { return repeating.calls >= 3; }));
  EXPECT_FALSE(repeating.deleted) << "a running timer is not deleted";
  timer->Stop();
  delete timer;
  gTimerLog = nullptr;
}

}  // namespace

// The screen object on a real display: its own event table, the row layout,
// stretching, fitting, the modal run, the default action and the notebook.
#include <vector>

#include <wx/checkbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "base/bitmaps.h"
#include "gui_fixture.h"
#include "platform/textconv.h"
#include "screens/choice.h"
#include "screens/events.h"
#include "screens/tovjan.h"

namespace {

// Exercises CTovJan, the screen object, against real windows through the ScreenTest fixture. The
// fixture points the global gCalls at a per-test vector so that plain callbacks can record their
// order. TearDown destroys every screen's frame except those that Forget has marked as already
// gone. The tests cover the screen's event table and Dispatch, cursor-based row layout with its
// placement kinds, stretching on resize, Fit with and without notebook pages, modal runs, default
// actions triggered by keys, page cycling and tab order, and tools with empty images. The expected
// pixel values follow the layout's margins: a first row starts at x 10 and y 5, with 10 pixels
// between controls and 3 between rows.
std::vector<int>* gCalls = nullptr;

// Each callback pushes a tag so a test can assert which callbacks ran and in what order;
// SkippingCallback also calls Skip to report that it did not take the event.
void CallbackA(CTovJan*, wxEvent*) { gCalls->push_back(1); }
void CallbackB(CTovJan*, wxEvent*) { gCalls->push_back(2); }
void SkippingCallback(CTovJan*, wxEvent* e)
{
  gCalls->push_back(3);
  e->Skip();
}

const long kStyle = wxDEFAULT_FRAME_STYLE;

// A bare child window whose only role is its fixed size, so that layout expectations can be worked
// out by hand.
wxWindow* Box(wxWindow* parent, int w, int h)
{
  return new wxWindow(parent, wxID_ANY, wxDefaultPosition, wxSize(w, h));
}

class ScreenTest : public GuiTest {
 protected:
  void SetUp() override
  {
    GuiTest::SetUp();
    // Stop here if the base fixture skipped or failed the test, which leaves gCalls unset.
    if (IsSkipped() || HasFailure())
      return;
    gCalls = &calls_;
  }
  void TearDown() override
  {
    // Destroying the frame also takes the screen object with it, as the close tests check; entries
    // set to null by Forget belong to screens whose frame was already destroyed on close.
    for (CTovJan* s : screens_)
      if (s)
        s->GetFrame()->Destroy();
    screens_.clear();
    GuiTest::TearDown();
    // gCalls is reset only after the base teardown, so any callback that runs while the base
    // teardown finishes still finds the vector.
    gCalls = nullptr;
  }
  CTovJan* NewScreen(const char* title = "Tela de teste")
  {
    CTovJan* s = new CTovJan(nullptr, title, kStyle);
    screens_.push_back(s);
    return s;
  }
  // Call this after the test itself has caused a screen's frame to be destroyed, so that TearDown
  // does not destroy it a second time.
  void Forget(CTovJan* s)
  {
    for (CTovJan*& p : screens_)
      if (p == s)
        p = nullptr;
  }
  std::vector<int> calls_;
  std::vector<CTovJan*> screens_;
};

TEST_F(ScreenTest, LaterEntriesRunFirstAndTheFrameIsConnectedOnce)
{
  CTovJan* s = NewScreen();
  // An id of -1 matches any event id, while the second entry matches only id 5.
  s->Bind(gScreenPrintType, CallbackA, -1, -1);
  s->Bind(gScreenPrintType, CallbackB, 5, -1);

  // Through the frame, as a control's event would arrive: one connection,
  // so each callback runs once, the later-bound one first.
  wxCommandEvent e5(gScreenPrintType, 5);
  s->GetFrame()->GetEventHandler()->ProcessEvent(e5);
  EXPECT_EQ(calls_, (std::vector<int>{2, 1}));

  calls_.clear();
  wxCommandEvent e6(gScreenPrintType, 6);
  s->GetFrame()->GetEventHandler()->ProcessEvent(e6);
  // Id 6 matches only the -1 entry, so only callback A runs.
  EXPECT_EQ(calls_, (std::vector<int>{1}));
}

TEST_F(ScreenTest, SkippedFlagTellsWhetherSomebodyTookTheEvent)
{
  CTovJan* s = NewScreen();
  s->Bind(gScreenValidateType, CallbackA);
  s->Bind(gRecordInsertType, SkippingCallback);

  wxCommandEvent unmatched(gScreenShowType, 0);
  // When no entry matches, Dispatch leaves the event skipped; an event that a callback took comes
  // back not skipped.
  s->Dispatch(&unmatched);
  EXPECT_TRUE(unmatched.GetSkipped());

  wxCommandEvent taken(gScreenValidateType, 0);
  s->Dispatch(&taken);
  EXPECT_FALSE(taken.GetSkipped());

  // CallbackA takes Validate, so the result is false. Insert is skipped by its callback and Delete
  // has no entry, so both give true.
  EXPECT_FALSE(RaiseVetoable(s, gScreenValidateType));
  EXPECT_TRUE(RaiseVetoable(s, gRecordInsertType));
  EXPECT_TRUE(RaiseVetoable(s, gRecordDeleteType));

  // Once the screen is closing nothing is handled and nothing is skipped.
  calls_.clear();
  s->SetClosing(true);
  wxCommandEvent late(gScreenValidateType, 0);
  s->Dispatch(&late);
  EXPECT_FALSE(late.GetSkipped());
  wxCommandEvent lateUnmatched(gScreenShowType, 0);
  s->Dispatch(&lateUnmatched);
  EXPECT_FALSE(lateUnmatched.GetSkipped());
  EXPECT_TRUE(calls_.empty());
  s->SetClosing(false);
}

TEST_F(ScreenTest, RowsCentreLowControlsAndStacksReturnToTheSavedColumn)
{
  CTovJan* s = NewScreen();
  wxPanel* p = s->GetPanel();
  wxWindow* low = Box(p, 40, 15);
  wxWindow* tall = Box(p, 40, 30);
  s->PlaceControl(low, PLACE_RIGHT);
  s->PlaceControl(tall, PLACE_RIGHT);
  // low is 15 high and is placed at y 8 inside the row, while tall, 30 high, sits at the row top
  // of 5; tall starts at 10 + 40 + 10 = 60.
  EXPECT_EQ(low->GetPosition(), wxPoint(10, 8));
  EXPECT_EQ(tall->GetPosition(), wxPoint(60, 5));

  // A stack: kind 4, kind 6 (ends the first line), kind 4 again.
  s->PlaceControl(Box(p, 20, 30), PLACE_NEW_ROW);
  int rowTop = s->GetCursorY();
  int stackX = s->GetCursorX();
  wxWindow* first = Box(p, 50, 25);
  wxWindow* second = Box(p, 60, 40);
  wxWindow* third = Box(p, 70, 25);
  s->PlaceControl(first, PLACE_STACK_START);
  s->PlaceControl(second, PLACE_STACK_END);
  s->PlaceControl(third, PLACE_STACK_START);
  EXPECT_EQ(first->GetPosition(), wxPoint(stackX, rowTop));
  // second starts 50 + 10 = 60 past the stack column. third returns to that column on a new line,
  // 40 (the height of second, the tallest in the line) plus 3 lower.
  EXPECT_EQ(second->GetPosition(), wxPoint(stackX + 60, rowTop));
  EXPECT_EQ(third->GetPosition(), wxPoint(stackX, rowTop + 40 + 3));

  // Kind 3 goes below at the same x; kind 10 / 9 come back to the saved row.
  s->PlaceControl(Box(p, 10, 21), PLACE_NEW_ROW);
  int y = s->GetCursorY();
  int x = s->GetCursorX();
  wxWindow* a = Box(p, 30, 21);
  wxWindow* b = Box(p, 30, 21);
  wxWindow* c = Box(p, 30, 21);
  s->PlaceControl(a, PLACE_BELOW_SAVING);
  s->PlaceControl(b, PLACE_BELOW);
  s->PlaceControl(c, PLACE_RIGHT_AT_SAVED);
  EXPECT_EQ(a->GetPosition(), wxPoint(x, y));
  // b goes under a at 21 + 3 = 24 lower; c goes back to the position that a saved.
  EXPECT_EQ(b->GetPosition(), wxPoint(x, y + 24));
  EXPECT_EQ(c->GetPosition(), wxPoint(x, y));

  // Kind 7 keeps its own place and widens the screen.
  wxWindow* fixed = new wxWindow(p, wxID_ANY, wxPoint(400, 300), wxSize(50, 20));
  s->PlaceControl(fixed, PLACE_ABSOLUTE);
  EXPECT_EQ(fixed->GetPosition(), wxPoint(400, 300));
  // The width 450 is the fixed window's right edge (400 + 50); the height 340 is 20 past its
  // bottom edge at 320.
  EXPECT_EQ(s->GetLayoutWidth(), 450);
  EXPECT_EQ(s->GetLayoutHeight(), 340);
}

TEST_F(ScreenTest, NewRowAndEndSectionGrowTheScreen)
{
  CTovJan* s = NewScreen();
  wxPanel* p = s->GetPanel();
  s->PlaceControl(Box(p, 100, 30), PLACE_RIGHT);
  s->PlaceControl(Box(p, 50, 20), PLACE_RIGHT);
  s->NewRow();
  // NewRow moves below the tallest control of the row: 5 + 30 + 3. It also goes back to x 10. The
  // width adds each control's width plus a 10-pixel gap: 10 + 110 + 60.
  EXPECT_EQ(s->GetCursorY(), 5 + 30 + 3);
  EXPECT_EQ(s->GetCursorX(), 10);
  EXPECT_EQ(s->GetLayoutWidth(), 10 + 110 + 60);
  EXPECT_EQ(s->GetLayoutHeight(), 0);  // only EndSection grows it
  s->PlaceControl(Box(p, 40, 25), PLACE_NEW_ROW);
  s->EndSection();
  // The height is the row top of 38, plus the last row's 25 and 3, plus 21; the group bottom is
  // reset to 0.
  EXPECT_EQ(s->GetLayoutHeight(), 38 + 25 + 3 + 21);
  EXPECT_EQ(s->GetGroupBottom(), 0);
}

TEST_F(ScreenTest, FitGivesTheLaidOutSizeWithOrWithoutPages)
{
  CTovJan* plain = NewScreen("Sem abas");
  plain->PlaceControl(Box(plain->GetPanel(), 200, 40), PLACE_RIGHT);
  plain->EndSection();
  plain->Fit(false);
  // Without pages, the client height is the layout height plus 5, minus the 25 pixels kept for
  // tabs.
  EXPECT_EQ(plain->GetFrame()->GetClientSize(),
            wxSize(plain->GetLayoutWidth(), plain->GetLayoutHeight() + 5 - 25));

  // With pages the frame is 5 pixels higher than the layout, and more when
  // the notebook's tabs need more than the 25 pixels the layout leaves them:
  // a page always shows its last row as a screen without pages does.
  CTovJan* paged = NewScreen("Com abas");
  paged->AddPage("Primeira");
  wxWindow* last = Box(paged->GetPanel(), 200, 40);
  paged->PlaceControl(last, PLACE_RIGHT);
  paged->EndSection();
  paged->Fit(true);
  EXPECT_GE(paged->GetFrame()->GetClientSize().y, paged->GetLayoutHeight() + 5);
  EXPECT_EQ(paged->GetFrame()->GetClientSize().x, paged->GetLayoutWidth());
  wxWindow* page = paged->GetCurrentPage();
  ASSERT_TRUE(guitest::PumpUntil([&] { return page->GetSize().y > 0; }));
  guitest::Pump(100);
  // The page ends 4 pixels below the bottom edge of its last control.
  EXPECT_EQ(page->GetSize().y, last->GetRect().GetBottom() + 1 + 4);
}

TEST_F(ScreenTest, StretchingSharesTheGrowthAndMovesTheNeighbours)
{
  CTovJan* s = NewScreen();
  wxPanel* p = s->GetPanel();
  wxWindow* a = Box(p, 100, 30);
  wxWindow* b = Box(p, 100, 30);
  wxWindow* c = Box(p, 100, 30);
  wxWindow* right = Box(p, 40, 30);
  s->PlaceControl(a, PLACE_RIGHT, -1, STRETCH_HORIZONTAL);
  s->PlaceControl(b, PLACE_RIGHT, -1, STRETCH_HORIZONTAL);
  s->PlaceControl(c, PLACE_RIGHT, -1, STRETCH_HORIZONTAL);
  s->PlaceControl(right, PLACE_RIGHT);
  wxWindow* tallBox = Box(p, 80, 60);
  wxWindow* below = Box(p, 80, 20);
  s->PlaceControl(tallBox, PLACE_NEW_ROW, -1, STRETCH_VERTICAL);
  s->PlaceControl(below, PLACE_NEW_ROW);
  s->EndSection();
  s->Fit(true);
  guitest::Pump(300);

  wxPoint bPos = b->GetPosition();
  wxPoint cPos = c->GetPosition();
  wxPoint rightPos = right->GetPosition();
  wxPoint belowPos = below->GetPosition();
  wxSize client = s->GetFrame()->GetClientSize();
  // The base size equals the fitted client size, and stretching measures growth from it.
  ASSERT_EQ(client, s->GetBaseSize());

  s->GetFrame()->SetClientSize(client.x + 100, client.y + 50);
  ASSERT_TRUE(guitest::PumpUntil([&] { return s->GetFrame()->GetClientSize() == wxSize(client.x + 100, client.y + 50); }));
  guitest::Pump(200);

  // The 100 extra pixels are shared by three horizontal stretchers as 33, 33 and the remainder of
  // 34. Each later control shifts by the growth of the controls before it: b by 33, c by 66 and
  // the non-stretching box by all 100.
  EXPECT_EQ(a->GetSize().x, 133);
  EXPECT_EQ(b->GetSize().x, 133);
  EXPECT_EQ(c->GetSize().x, 134);
  EXPECT_EQ(b->GetPosition().x, bPos.x + 33);
  EXPECT_EQ(c->GetPosition().x, cPos.x + 66);
  EXPECT_EQ(right->GetPosition().x, rightPos.x + 100);
  // The single vertical stretcher takes all 50 extra pixels (60 becomes 110), and the row below it
  // moves down 50 without moving sideways.
  EXPECT_EQ(tallBox->GetSize().y, 110);
  EXPECT_EQ(below->GetPosition().y, belowPos.y + 50);
  EXPECT_EQ(below->GetPosition().x, belowPos.x);

  // Smaller than fitted: the frame snaps back to its fitted size.
  s->GetFrame()->SetClientSize(client.x - 60, client.y - 30);
  ASSERT_TRUE(guitest::PumpUntil([&] { return s->GetFrame()->GetClientSize() == s->GetMinimumSize(); }));
}

TEST_F(ScreenTest, ModalRunDisablesOtherWindowsUntilItEnds)
{
  wxFrame* other = new wxFrame(nullptr, wxID_ANY, wxString(L"Outra"));
  other->Show();
  CTovJan* s = NewScreen();
  s->PlaceControl(Box(s->GetPanel(), 100, 30), PLACE_RIGHT);
  s->EndSection();
  s->Bind(gScreenModalStartType, CallbackA);
  s->Bind(gScreenModalEndType, CallbackB);
  bool otherWasEnabled = true;
  bool wasModal = false;
  // CallAfter runs inside the modal loop, which is the only point where the disabled state and
  // IsModal can be seen before EndModal(7) ends the run.
  wxTheApp->CallAfter([&] {
    otherWasEnabled = other->IsEnabled();
    wasModal = s->GetFrame()->IsModal();
    s->EndModal(7);
  });
  EXPECT_EQ(s->ShowModal(true), 7);
  EXPECT_FALSE(otherWasEnabled);
  EXPECT_TRUE(wasModal);
  EXPECT_TRUE(other->IsEnabled());
  EXPECT_FALSE(s->GetFrame()->IsModal());
  // The modal-start callback fires before the modal-end callback.
  EXPECT_EQ(calls_, (std::vector<int>{1, 2}));
  other->Destroy();
}

TEST_F(ScreenTest, CloseEndsTheModalRunAndVetoKeepsTheFrame)
{
  CTovJan* s = NewScreen();
  s->PlaceControl(Box(s->GetPanel(), 100, 30), PLACE_RIGHT);
  s->EndSection();
  // A close handler that vetoes keeps the screen open and alive.
  static int closes = 0;
  closes = 0;
  // The first close is vetoed when a veto is allowed; the second close is skipped, so the default
  // handling goes on to destroy the frame.
  s->Bind(wxEVT_CLOSE_WINDOW, [](CTovJan*, wxEvent* e) {
    auto* close = static_cast<wxCloseEvent*>(e);
    if (++closes == 1 && close->CanVeto())
      close->Veto();
    else
      e->Skip();
  });
  wxWeakRef<wxFrame> frame(s->GetFrame());
  bool stillModal = false;
  bool closingAfterVeto = true;
  wxTheApp->CallAfter([&] {
    frame->Close(false);
    // This is read between the two closes: after the veto, the run must still be modal and the
    // screen must not be marked as closing.
    stillModal = static_cast<CTovFrame*>(frame.get())->IsModal();
    closingAfterVeto = s->IsClosing();
    frame->Close(false);
  });
  // A run ended by closing the frame returns 0; the frame is then destroyed, so Forget keeps
  // TearDown away from it.
  EXPECT_EQ(s->ShowModal(true), 0);
  Forget(s);
  EXPECT_TRUE(stillModal);
  EXPECT_FALSE(closingAfterVeto);
  EXPECT_EQ(closes, 2);
  EXPECT_FALSE(frame) << "a closed frame is destroyed, with its screen object";
}

TEST_F(ScreenTest, EscapeClosesAndF10RunsTheDefaultCommand)
{
  CTovJan* s = NewScreen();
  wxTextCtrl* text = new wxTextCtrl(s->GetPanel(), wxID_ANY);
  s->PlaceControl(text, PLACE_RIGHT);
  s->EndSection();
  s->AddTool(gBmpOk, "Confirmar", TOOL_CONFIRM, [](CTovJan* screen, wxEvent*) {
    gCalls->push_back(9);
    screen->EndModal(1);
  }, false);
  s->SetDefaultCommand(TOOL_CONFIRM);
  std::unique_ptr<guitest::WhenFocused> keys;
  // F10 triggers the default command TOOL_CONFIRM, whose tool records 9 and ends the run with 1.
  guitest::KeyWhenFocused(keys, s->GetFrame(), WXK_F10);
  EXPECT_EQ(s->ShowModal(true, text), 1);
  EXPECT_EQ(calls_, (std::vector<int>{9}));

  calls_.clear();
  guitest::KeyWhenFocused(keys, s->GetFrame(), WXK_RETURN);
  EXPECT_EQ(s->ShowModal(false, text), 1);
  EXPECT_EQ(calls_, (std::vector<int>{9})) << "Enter clicks the hidden default button";

  calls_.clear();
  guitest::KeyWhenFocused(keys, s->GetFrame(), WXK_ESCAPE);
  // Escape closes the screen without running the tool: the run returns 0 and the frame is
  // destroyed, hence the call to Forget.
  EXPECT_EQ(s->ShowModal(false, text), 0);
  Forget(s);
  EXPECT_TRUE(calls_.empty());
}

TEST_F(ScreenTest, EnterInAFieldOnANotebookPageRunsTheDefaultCommand)
{
  CTovJan* s = NewScreen("Página");
  s->AddPage("Dados");
  wxTextCtrl* text = new wxTextCtrl(s->GetPanel(), wxID_ANY);
  s->PlaceControl(text, PLACE_RIGHT);
  s->EndSection();
  s->AddTool(gBmpOk, "Confirmar", TOOL_CONFIRM, [](CTovJan* screen, wxEvent*) {
    gCalls->push_back(9);
    screen->EndModal(1);
  }, false);
  s->SetDefaultCommand(TOOL_CONFIRM);
  ASSERT_NE(s->GetDefaultButton(), nullptr);
  // On a paged screen, the hidden default button sits on the current page and is also the frame's
  // default item.
  EXPECT_EQ(s->GetDefaultButton()->GetParent(), s->GetCurrentPage());
  EXPECT_EQ(s->GetFrame()->GetDefaultItem(), s->GetDefaultButton());
  std::unique_ptr<guitest::WhenFocused> keys;
  guitest::KeyWhenFocused(keys, s->GetFrame(), WXK_RETURN);
  // Without the default action the run would never end.
  wxTimer guard;
  // If the default action never fires, the timer ends the run with 0 after 4 s, so the check fails
  // instead of hanging.
  guard.Bind(wxEVT_TIMER, [s](wxTimerEvent&) { s->EndModal(0); });
  guard.StartOnce(4000);
  EXPECT_EQ(s->ShowModal(true, text), 1) << "Enter in a field of a page clicks the hidden default button";
  guard.Stop();
  EXPECT_EQ(calls_, (std::vector<int>{9}));
}

TEST_F(ScreenTest, DefaultControlIsClickedWhenThereIsNoDefaultCommand)
{
  CTovJan* s = NewScreen();
  wxButton* ok = new wxButton(s->GetPanel(), 700, wxString(L"OK"));
  s->PlaceControl(ok, PLACE_RIGHT);
  s->EndSection();
  s->Bind(wxEVT_BUTTON, [](CTovJan* screen, wxEvent*) {
    gCalls->push_back(7);
    screen->EndModal(2);
  }, 700, -1);
  s->SetDefaultControl(ok);
  // This runs once the modal loop is up. With no default command set, DefaultAction clicks the
  // default control, and its id of 700 reaches the handler bound above.
  wxTheApp->CallAfter([s] { s->DefaultAction(); });
  EXPECT_EQ(s->ShowModal(true), 2);
  EXPECT_EQ(calls_, (std::vector<int>{7}));

  // A disabled default control is left alone.
  calls_.clear();
  ok->Disable();
  // Called outside a run with the button disabled, nothing is clicked, so no callback fires even
  // after pumping.
  s->DefaultAction();
  guitest::Pump(50);
  EXPECT_TRUE(calls_.empty());
}

TEST_F(ScreenTest, NotebookPagesCycleBothWays)
{
  CTovJan* s = NewScreen();
  s->AddPage("Um");
  s->PlaceControl(Box(s->GetPanel(), 50, 20), PLACE_RIGHT);
  s->EndSection();
  s->AddPage("Dois");
  s->PlaceControl(Box(s->GetPanel(), 50, 20), PLACE_RIGHT);
  s->EndSection();
  s->AddPage("Três");
  // Each AddPage starts the layout again at the top row, y 5.
  EXPECT_EQ(s->GetCursorY(), 5);
  CTTab* tabs = s->GetNotebook();
  ASSERT_EQ(tabs->GetPageCount(), 3u);
  EXPECT_EQ(tabs->GetPageText(2), ToWx("Três"));
  tabs->SetSelection(0);
  // Going backwards from the first page wraps to the last page, and going forwards from the last
  // page wraps to the first.
  s->CyclePage(false);
  EXPECT_EQ(tabs->GetSelection(), 2);
  s->CyclePage(true);
  EXPECT_EQ(tabs->GetSelection(), 0);
  s->CyclePage(true);
  EXPECT_EQ(tabs->GetSelection(), 1);

  // A navigation key that reaches the notebook turns the page.
  wxNavigationKeyEvent nav;
  nav.SetDirection(true);
  nav.SetEventObject(tabs);
  // A forward navigation event sent to the notebook itself moves from page 1 to page 2.
  tabs->GetEventHandler()->ProcessEvent(nav);
  EXPECT_EQ(tabs->GetSelection(), 2);
}

TEST_F(ScreenTest, TabMovesThroughThePanelAndTurnsThePagesAtTheirEnds)
{
  CTovJan* s = NewScreen("Tabulação");
  s->AddPage("Um");
  wxTextCtrl* a = new wxTextCtrl(s->GetPanel(), 801);
  s->PlaceControl(a, PLACE_RIGHT);
  wxStaticText* label = new wxStaticText(s->GetPanel(), wxID_ANY, wxString(L"rótulo"));
  s->PlaceControl(label, PLACE_RIGHT);
  wxTextCtrl* b = new wxTextCtrl(s->GetPanel(), 802);
  s->PlaceControl(b, PLACE_RIGHT);
  s->EndSection();
  s->AddPage("Dois");
  wxTextCtrl* c = new wxTextCtrl(s->GetPanel(), 803);
  s->PlaceControl(c, PLACE_RIGHT);
  wxTextCtrl* d = new wxTextCtrl(s->GetPanel(), 804);
  s->PlaceControl(d, PLACE_RIGHT);
  s->EndSection();
  s->Fit(true);
  guitest::Pump(300);
  a->SetFocus();
  ASSERT_TRUE(guitest::PumpUntil([&] { return wxWindow::FindFocus() == a; }));

  struct Step {
    int modifiers;
    wxWindow* focus;
    int page;
  };
  // Each step presses Tab with its modifiers and then waits for the listed focus and page. The
  // static label never takes focus, the last field of the last page wraps to the first page, and
  // Shift+Tab from the first field goes to the last field of the last page.
  const Step steps[] = {
      {0, b, 0},              // over the label
      {0, c, 1},              // the last control of a page turns the page
      {0, d, 1},
      {0, a, 0},              // round to the first page
      {wxMOD_SHIFT, d, 1},    // backwards from the first control
      {wxMOD_SHIFT, c, 1},
  };
  for (const Step& step : steps) {
    wxUIActionSimulator sim;
    sim.Char(WXK_TAB, step.modifiers);
    EXPECT_TRUE(guitest::PumpUntil([&] { return wxWindow::FindFocus() == step.focus; }, 1500))
        << "expected " << step.focus->GetId();
    EXPECT_EQ(s->GetNotebook()->GetSelection(), step.page);
  }
}

TEST_F(ScreenTest, EnterOnACheckBoxIsTheDefaultActionToo)
{
  CTovJan* s = NewScreen();
  wxCheckBox* box = new wxCheckBox(s->GetPanel(), 900, wxString(L"Marcar"));
  s->PlaceControl(box, PLACE_RIGHT);
  s->EndSection();
  s->AddTool(gBmpOk, "Confirmar", TOOL_CONFIRM, [](CTovJan* screen, wxEvent*) {
    gCalls->push_back(9);
    screen->EndModal(1);
  }, false);
  s->SetDefaultCommand(TOOL_CONFIRM);
  std::unique_ptr<guitest::WhenFocused> keys;
  guitest::KeyWhenFocused(keys, s->GetFrame(), WXK_RETURN);
  EXPECT_EQ(s->ShowModal(true, box), 1);
  EXPECT_EQ(calls_, (std::vector<int>{9}));
  // Enter runs the default command without toggling the check box.
  EXPECT_FALSE(box->GetValue()) << "Enter does not tick the box";

  // In an editable combo box Enter confirms as well.
  calls_.clear();
  // An editable combo box is added to the same screen; the second run gives it focus, and Enter
  // runs TOOL_CONFIRM again.
  CTCombo* combo = new CTCombo(s->GetPanel(), 901, 150, GetMenuBarHeight());
  s->PlaceControl(combo, PLACE_RIGHT);
  guitest::KeyWhenFocused(keys, s->GetFrame(), WXK_RETURN);
  EXPECT_EQ(s->ShowModal(true, combo), 1);
  EXPECT_EQ(calls_, (std::vector<int>{9}));
}

TEST_F(ScreenTest, ToolWithAnEmptyImageIsStillATool)
{
  // The shared images are empty until the start-up loads them.
  ASSERT_FALSE(gBmpOk.IsOk());
  CTovJan* s = NewScreen();
  wxToolBarToolBase* tool = nullptr;
  // AddTool returns the id it was given and hands back the tool through its last argument, even
  // when the bitmap is empty.
  EXPECT_EQ(s->AddTool(gBmpOk, "Receber", 4000, CallbackA, false, &tool), 4000);
  ASSERT_NE(tool, nullptr);
  EXPECT_FALSE(tool->GetNormalBitmap().IsOk());
  EXPECT_EQ(tool->GetShortHelp(), wxString(L"Receber"));
  s->PlaceControl(Box(s->GetPanel(), 120, 30), PLACE_RIGHT);
  s->EndSection();
  s->Fit(true);
  guitest::Pump(100);
  wxCommandEvent click(wxEVT_MENU, 4000);
  // A menu event carrying the tool's id reaches CallbackA through the screen's table.
  s->GetFrame()->GetEventHandler()->ProcessEvent(click);
  EXPECT_EQ(calls_, (std::vector<int>{1}));
}

TEST(ScreenHelpers, PackedNumbers)
{
  // Only the low byte of each argument is kept, with the first argument in the lowest byte: 0x112
  // gives 0x12 and 0x178 gives 0x78.
  EXPECT_EQ(PackBytes(0x112, 0x34, 0x56, 0x178), 0x78563412);
  // The first argument supplies the low 32 bits and the second the high half: all ones with -1
  // gives -1, and 5 with 1 gives 2^32 + 5.
  EXPECT_EQ(JoinInt64(0xFFFFFFFFu, -1), -1);
  EXPECT_EQ(JoinInt64(5u, 1), (int64_t(1) << 32) + 5);
}

}  // namespace

// The grid control on a real display: store operations through the grid,
// events in order with vetoes, editing by real typing, the editors' keys,
// mouse on headers and cells, widths remembered, scrolling and painting.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include <wx/fileconf.h>
#include <wx/uiaction.h>

#include "grid_fixture.h"
#include "platform/textconv.h"
#include "screens/config.h"

using gridtest::GridWindow;
using gridtest::Logged;
using gridtest::SetText;

namespace {

class GridGuiTest : public GuiTest {};

// Three text columns, lines "Ln Cc".
void Fill(GridWindow& w, int32_t lines, int32_t columns = 3)
{
  for (int32_t c = 0; c < columns; ++c) {
    std::string name = "Col" + std::to_string(c);
    w.grid->AddColumn(90, name.c_str(), new TGridEdit(w.grid, wxID_ANY), nullptr, false);
  }
  for (int32_t l = 0; l < lines; ++l) {
    w.grid->AddLine(20, "", l, false);
    for (int32_t c = 0; c < columns; ++c)
      SetText(w.grid, l, c, "L" + std::to_string(l) + " C" + std::to_string(c));
  }
}

std::vector<std::pair<int32_t, int32_t>> Selected(TovGrid* grid)
{
  // Pairs come in the order the grid reports them, and the tests compare that order exactly:
  // selecting (3,2) and then (1,0) yields {3,2},{1,0}, not a sorted list.
  std::vector<std::pair<int32_t, int32_t>> pairs;
  int32_t line, column;
  for (bool ok = grid->GetFirstSelection(line, column); ok; ok = grid->GetNextSelection(line, column))
    pairs.emplace_back(line, column);
  return pairs;
}

using Pairs = std::vector<std::pair<int32_t, int32_t>>;

TEST_F(GridGuiTest, LineAndColumnChangesKeepSelectionsFormatsAndValues)
{
  GridWindow w("Grade", kGridRowHeaders | kGridColumnHeaders | kGridCellSelect | kGridMultiSelect);
  Fill(w, 5);
  // Only the first argument is checked below, where it reads back as the format's background; red
  // marks a single cell and green a whole line.
  Grid_Format red = MakeGridFormat(0x0000FF, 0x8F, 0, 0x5C0000, 0);
  Grid_Format green = MakeGridFormat(0x00FF00, 0x8F, 0, 0x5C0000, 0);
  w.grid->Select(3, 2);
  w.grid->Select(1, 0);
  w.grid->SetCellFormat(3, 1, &red);
  w.grid->SetLineFormat(4, &green);

  w.grid->InsertLine(2, 20, "novo", 99, false);
  EXPECT_EQ(Selected(w.grid), (Pairs{{4, 2}, {1, 0}}));
  EXPECT_EQ(w.grid->GetCellFormat(4, 1).background, 0x0000FF);
  EXPECT_EQ(w.grid->GetCellFormat(5, 0).background, 0x00FF00);
  EXPECT_EQ(w.grid->GetCellText(2, 0), "");
  EXPECT_EQ(w.grid->GetCellText(3, 0), "L2 C0");

  w.grid->RemoveLine(1);
  EXPECT_EQ(Selected(w.grid), (Pairs{{3, 2}}));
  w.grid->RemoveColumn(0);
  EXPECT_EQ(Selected(w.grid), (Pairs{{3, 1}}));
  EXPECT_EQ(w.grid->GetCellFormat(3, 0).background, 0x0000FF);
  EXPECT_EQ(w.grid->GetColumnCount(), 2);
  EXPECT_STREQ(w.grid->GetColumnName(0), "Col1");
  EXPECT_EQ(w.grid->GetCellText(3, 1), "L3 C2");

  // A column added now has one empty value per line.
  w.grid->AddColumn(50, "Extra", new TGridEdit(w.grid, wxID_ANY), nullptr, false);
  for (int32_t l = 0; l < w.grid->GetLineCount(); ++l)
    EXPECT_EQ(w.grid->GetCellText(l, 2), "");

  // The log is emptied first so the comparisons below see only the events of ClearLines and Reset.
  w.Take();
  w.grid->ClearLines();
  EXPECT_EQ(w.grid->GetLineCount(), 0);
  EXPECT_TRUE(Selected(w.grid).empty());
  // ClearLines reports one event, with line -1 and column 0, and also empties the selection.
  EXPECT_EQ(w.Take(), (std::vector<Logged>{{kGridLinesCleared, -1, 0}}));
  w.grid->Reset();
  EXPECT_EQ(w.grid->GetColumnCount(), 0);
  EXPECT_EQ(w.Take(), (std::vector<Logged>{{kGridReset, -1, 0}}));
}

// A qsort-style comparison for SortLines: data is the grid, and lines compare by the number atol
// reads from column 0. A text that is not a number reads as 0.
int CompareNumbers(int32_t a, int32_t b, void* data)
{
  TovGrid* grid = static_cast<TovGrid*>(data);
  long x = std::atol(grid->GetCellText(a, 0).c_str());
  long y = std::atol(grid->GetCellText(b, 0).c_str());
  return x < y ? -1 : x > y ? 1 : 0;
}

TEST_F(GridGuiTest, SortingMovesValuesKeysAndLineFormatsButNotFixedLines)
{
  GridWindow w("Grade", kGridRowHeaders | kGridColumnHeaders);
  w.grid->AddColumn(90, "N", new TGridEdit(w.grid, wxID_ANY), nullptr, false);
  w.grid->AddColumn(90, "Check", new TGridCheckBox(w.grid, wxID_ANY), nullptr, false);
  // The editor's item list ends with a null pointer.
  const char* items[] = {"um", "dois", "tres", nullptr};
  TGridSelection* choice = new TGridSelection(w.grid, wxID_ANY, items);
  w.grid->AddColumn(90, "Choice", choice, nullptr, false);
  w.grid->AddLine(20, "cima", -1, false);
  SetText(w.grid, 0, 0, "-5");
  // A fixed seed makes the 300 values the same on every run.
  srand(7);
  const int32_t n = 300;
  for (int32_t i = 0; i < n; ++i) {
    int32_t value = rand() % 1000;
    int32_t line = w.grid->AddLine(20, "", value, false);
    SetText(w.grid, line, 0, std::to_string(value));
    // The checkbox value is a single byte, 0 or 1, taken from the parity of the value.
    char tick = char(value % 2);
    w.grid->SetCellValue(line, 1, &tick, 1);
    int32_t index = value % 3;
    // The choice value is the 4 raw bytes of the item index. UpdateCellText then sets the shown
    // text from it, which the check below expects to be items[value % 3].
    w.grid->SetCellValue(line, 2, reinterpret_cast<const char*>(&index), 4);
    w.grid->UpdateCellText(line, 2);
    // Some lines get a line format whose background is their own value, so after sorting each
    // format can be matched to its line.
    if (value == 500 || i == 17) {
      Grid_Format mark = MakeGridFormat(value, 0, 0, 0, 0);
      w.grid->SetLineFormat(line, &mark);
    }
  }
  int32_t novo = w.grid->AddLine(20, "Novo", 0, false);
  SetText(w.grid, novo, 0, "-1");
  // One leading and one trailing fixed line keep "cima" and "Novo" out of the sort.
  w.grid->SetLeadingFixedLines(1);
  w.grid->SetTrailingFixedLines(1);

  w.grid->SortLines(CompareNumbers, w.grid);

  EXPECT_EQ(w.grid->GetCellText(0, 0), "-5");
  EXPECT_STREQ(w.grid->GetLineTitle(n + 1), "Novo");
  // Between the fixed lines every key, checkbox byte, choice text and marked format must have
  // travelled with its number, and the numbers must be ascending.
  for (int32_t line = 1; line <= n; ++line) {
    long value = std::atol(w.grid->GetCellText(line, 0).c_str());
    if (line > 1) {
      ASSERT_LE(std::atol(w.grid->GetCellText(line - 1, 0).c_str()), value) << line;
    }
    EXPECT_EQ(w.grid->GetLineKey(line), value);
    std::string tick;
    w.grid->CopyCellValue(line, 1, tick);
    EXPECT_EQ(tick, std::string(1, char(value % 2)));
    EXPECT_EQ(w.grid->GetCellText(line, 2), items[value % 3]);
    Grid_Format format = w.grid->GetLineFormat(line);
    // Only lines whose background differs from the default carry a mark, so only those are
    // checked.
    if (format.background != w.grid->GetDefaultFormat().background) {
      EXPECT_EQ(format.background, value);
    }
  }
}

// Records events reaching a registered window, and can answer them.
struct Receiver {
  // A 1x1 panel at the origin that the grid can address as a registered window.
  wxWindow* window;
  std::vector<int32_t> codes;
  int32_t answer10 = 0;
  explicit Receiver(wxWindow* parent) : window(new wxPanel(parent, wxID_ANY, wxPoint(0, 0), wxSize(1, 1)))
  {
    window->Bind(GridEventTag(), [this](TGridEvent& e) {
      codes.push_back(e.GetCode());
      // A nonzero answer10 becomes the result of a before-edit event; all other codes, and an
      // answer10 of 0, are only recorded.
      if (e.GetCode() == kGridBeforeEdit && answer10)
        e.SetResult(answer10);
    });
  }
};

// A grid class that looks at its events in TryBefore, the toolkit's hook,
// with neither an event table nor a bound handler.
class PeekingGrid : public TovGrid {
 public:
  using TovGrid::TovGrid;
  std::vector<int32_t> codes;

 protected:
  bool TryBefore(wxEvent& event) override
  {
    // Grid events are recorded before any other handling, and the base TryBefore still runs, so
    // the grid behaves as usual.
    if (event.GetEventType() == gGridEventType)
      codes.push_back(static_cast<TGridEvent&>(event).GetCode());
    return TovGrid::TryBefore(event);
  }
};

TEST_F(GridGuiTest, AGridClassWithItsOwnTryBeforeSeesItsEvents)
{
  GridWindow w("Grade", kGridRowHeaders | kGridColumnHeaders);
  // The fixture's own grid is hidden so that the click lands on the PeekingGrid placed at the same
  // spot.
  w.grid->Hide();
  auto* grid = new PeekingGrid(w.panel, wxID_ANY, wxPoint(0, 0), wxSize(300, 200),
                               kGridRowHeaders | kGridColumnHeaders, gridtest::DefaultFormat(), 22, 44);
  grid->AddColumn(90, "Nome", new TGridEdit(grid, wxID_ANY), nullptr, false);
  for (int32_t l = 0; l < 3; ++l)
    SetText(grid, grid->AddLine(20, "", l, false), 0, "L" + std::to_string(l));
  w.Show();
  // Codes from building and showing the grid are dropped, so only the click's events are checked.
  grid->codes.clear();

  wxRect cell = grid->GetCellRect(1, 0);
  guitest::ClickAt(grid, wxPoint(cell.x + 20, cell.y + cell.height / 2));
  EXPECT_TRUE(guitest::PumpUntil([grid] { return grid->IsEditing(); }));
  // Only presence is checked, not order or count.
  for (int32_t code : {kGridSelectionChanged, kGridBeforeEdit, kGridEditing})
    EXPECT_NE(std::count(grid->codes.begin(), grid->codes.end(), code), 0) << code;
}

// A fill asks once whether anything can hear the before-store event and then
// skips it: a receiver attached afterwards (bound, pushed or registered)
// hears the next store.
TEST_F(GridGuiTest, AReceiverAttachedAfterAFillHearsTheNextStore)
{
  GridWindow w("Grade", kGridRowHeaders | kGridColumnHeaders);
  w.grid->Hide();
  enum Way { kBound, kPushed, kRegistered };
  for (Way way : {kBound, kPushed, kRegistered}) {
    // A fresh grid for each way, so each one starts from a fill that nobody hears.
    auto* grid = new TovGrid(w.panel, wxID_ANY, wxPoint(0, 0), wxSize(300, 200), kGridColumnHeaders,
                             gridtest::DefaultFormat(), 22, 44);
    // This column has no editor, because only storing is exercised here.
    grid->AddColumn(90, "Nome", nullptr, nullptr, false);
    grid->AddLine(20, "", 0, false);
    // Three stores before any receiver exists are the fill the grid decides to skip events for.
    for (int i = 0; i < 3; ++i)
      grid->SetCellValue(0, 0, "antes", 5);
    std::vector<int32_t> heard;
    auto hear = [&heard](TGridEvent& e) {
      heard.push_back(e.GetCode());
      // Skipping lets the event go on to the grid's own handling after it is heard.
      e.Skip();
    };
    // The receiver and the pushed handler are built on every pass, but each way attaches only one
    // of them.
    Receiver receiver(w.panel);
    auto* pushed = new wxEvtHandler;
    pushed->Bind(GridEventTag(), hear);
    switch (way) {
      case kBound: grid->Bind(GridEventTag(), hear); break;
      case kPushed: grid->PushEventHandler(pushed); break;
      case kRegistered: grid->AddCommandProcessor(receiver.window, kGridBeforeStore); break;
    }
    grid->SetCellValue(0, 0, "depois", 6);
    // A registered window records into its own list; the bound and pushed ways share the lambda's
    // list.
    std::vector<int32_t>& got = way == kRegistered ? receiver.codes : heard;
    EXPECT_EQ(std::count(got.begin(), got.end(), kGridBeforeStore), 1) << "way " << int(way);
    // The pushed handler is popped off the grid before it is deleted, so the grid's handler chain
    // never points at a freed object.
    if (way == kPushed)
      grid->PopEventHandler();
    delete pushed;
    grid->Destroy();
  }
}

TEST_F(GridGuiTest, EventsArriveInOrderAndBeforeEditCanVeto)
{
  GridWindow w("Grade", kGridRowHeaders | kGridColumnHeaders | kGridCellSelect);
  Fill(w, 4);
  Receiver receiver(w.panel);
  // The receiver is registered for these three codes only, so the other codes in the log never
  // reach it.
  for (int32_t code : {kGridBeforeEdit, kGridEditing, kGridEditEnded})
    w.grid->AddCommandProcessor(receiver.window, code);
  w.Show();
  w.Take();

  w.grid->BeginEdit(1, 2);
  ASSERT_TRUE(w.grid->IsEditing());
  // Opening an edit sends before-edit, then line-in-use with column 0, then prepare-cell, editing,
  // and a text update for the cell.
  EXPECT_EQ(w.Take(), (std::vector<Logged>{{kGridBeforeEdit, 1, 2},
                                           {kGridLineInUse, 1, 0},
                                           {kGridPrepareCell, 1, 2},
                                           {kGridEditing, 1, 2},
                                           {kGridCellTextUpdated, 1, 2}}));
  EXPECT_TRUE(w.grid->GetColumnEditor(2)->GetWindow()->IsShown());
  w.grid->EndEdit();
  EXPECT_FALSE(w.grid->IsEditing());
  EXPECT_FALSE(w.grid->GetColumnEditor(2)->GetWindow()->IsShown());
  // Closing sends a text update before edit-ended.
  EXPECT_EQ(w.Take(), (std::vector<Logged>{{kGridCellTextUpdated, 1, 2}, {kGridEditEnded, 1, 2}}));
  EXPECT_EQ(receiver.codes, (std::vector<int32_t>{kGridBeforeEdit, kGridEditing, kGridEditEnded}));
  EXPECT_EQ(w.grid->GetCellText(1, 2), "L1 C2") << "an untouched edit stores the same text";

  // The registered window's answer is the result; 1 keeps the editor closed.
  receiver.answer10 = 1;
  // SendEvent returns the registered window's answer, here 1.
  EXPECT_EQ(w.grid->SendEvent(kGridBeforeEdit, 0, 0), 1);
  w.Take();
  w.grid->BeginEdit(2, 1);
  EXPECT_FALSE(w.grid->IsEditing());
  // With the veto, only before-edit is sent and no editor is shown.
  EXPECT_EQ(w.Take(), (std::vector<Logged>{{kGridBeforeEdit, 2, 1}}));
  // After a refused edit the focus stays on the grid; the wait is capped at one second.
  guitest::PumpUntil([&] { return wxWindow::FindFocus() == w.grid; }, 1000);
  EXPECT_EQ(wxWindow::FindFocus(), w.grid);
  receiver.answer10 = 0;

  // A read-only cell still asks, but nothing opens; a passive one not even asks.
  Grid_Format readOnly = w.grid->GetDefaultFormat();
  readOnly.flags |= kGridReadOnly;
  w.grid->SetCellFormat(3, 0, &readOnly);
  w.grid->BeginEdit(3, 0);
  EXPECT_FALSE(w.grid->IsEditing());
  // The read-only cell still sends before-edit, but no editor opens.
  EXPECT_EQ(w.Take(), (std::vector<Logged>{{kGridBeforeEdit, 3, 0}}));
  Grid_Format passive = w.grid->GetDefaultFormat();
  passive.flags |= kGridPassive;
  w.grid->SetCellFormat(3, 1, &passive);
  w.grid->BeginEdit(3, 1);
  // A passive cell sends nothing at all.
  EXPECT_TRUE(w.Take().empty());

  // Out-of-range columns arrive as 0; a disabled grid refuses edits.
  EXPECT_EQ(w.grid->SendEvent(kGridSelectionChanged, -1, -1), 0);
  EXPECT_EQ(w.Take(), (std::vector<Logged>{{kGridSelectionChanged, -1, 0}}));
  w.grid->Disable();
  w.grid->BeginEdit(0, 0);
  EXPECT_FALSE(w.grid->IsEditing());
  w.grid->Enable();
}

TEST_F(GridGuiTest, TypingIntoACellStoresTheTextAndUpMovesTheEdit)
{
  GridWindow w("Grade", kGridRowHeaders | kGridColumnHeaders);
  Fill(w, 4);
  w.Show();
  w.Take();

  // One click opens the editor at once, selecting the whole line.
  guitest::ClickAt(w.grid, w.CellCentre(2, 1));
  ASSERT_TRUE(guitest::PumpUntil([&] { return w.grid->IsEditing(); }));
  EXPECT_EQ(w.grid->GetEditLine(), 2);
  EXPECT_EQ(w.grid->GetEditColumn(), 1);
  // Without kGridCellSelect a selection is a whole line, reported with column 0.
  EXPECT_EQ(Selected(w.grid), (Pairs{{2, 0}}));
  wxWindow* editor = w.grid->GetColumnEditor(1)->GetWindow();
  ASSERT_TRUE(guitest::PumpUntil([&] { return wxWindow::FindFocus() == editor; }));

  // GTK selects an entry's text when it takes the focus: type after it.
  wxTextCtrl* field = static_cast<wxTextCtrl*>(editor);
  // The cursor is put at the end so that the typed text is appended instead of replacing the
  // selected text.
  field->SetInsertionPointEnd();
  wxUIActionSimulator sim;
  sim.Text(" ok");
  ASSERT_TRUE(guitest::PumpUntil([&] { return FromWx(field->GetValue()) == "L2 C1 ok"; }))
      << FromWx(field->GetValue());
  sim.Char(WXK_UP);
  ASSERT_TRUE(guitest::PumpUntil([&] { return w.grid->IsEditing() && w.grid->GetEditLine() == 1; }, 8000));
  EXPECT_EQ(w.grid->GetCellText(2, 1), "L2 C1 ok");
  std::string raw;
  w.grid->CopyCellValue(2, 1, raw);
  // The stored value is the 8 characters plus a terminating NUL, 9 bytes in all.
  EXPECT_EQ(raw, std::string("L2 C1 ok", 9)) << "text cells keep their NUL";
  EXPECT_EQ(w.grid->GetEditColumn(), 1);
  EXPECT_EQ(Selected(w.grid), (Pairs{{1, 0}}));

  // Emptying a text stores no value; Esc ends the edit and keeps what was typed.
  ASSERT_TRUE(guitest::PumpUntil([&] { return wxWindow::FindFocus() == editor; }));
  field->SetInsertionPointEnd();
  for (int i = 0; i < 5; ++i)
    sim.Char(WXK_BACK);
  ASSERT_TRUE(guitest::PumpUntil([&] { return field->GetValue().empty(); })) << FromWx(field->GetValue());
  sim.Char(WXK_ESCAPE);
  ASSERT_TRUE(guitest::PumpUntil([&] { return !w.grid->IsEditing(); }));
  // raw starts as "x" to show that a failed copy clears it rather than leaving it untouched.
  raw = "x";
  EXPECT_FALSE(w.grid->CopyCellValue(1, 1, raw));
  EXPECT_EQ(raw, "");
  EXPECT_FALSE(editor->IsShown());

  // Clicking another window ends the edit too.
  guitest::ClickAt(w.grid, w.CellCentre(0, 0));
  ASSERT_TRUE(guitest::PumpUntil([&] { return w.grid->IsEditing(); }));
  // Moving the focus to the window after the grid ends an open edit.
  w.after->SetFocus();
  EXPECT_TRUE(guitest::PumpUntil([&] { return !w.grid->IsEditing(); }));
}

TEST_F(GridGuiTest, PopupOpenKeepsTheEditOpenWhenTheFocusLeaves)
{
  GridWindow w("Grade", kGridRowHeaders | kGridColumnHeaders);
  Fill(w, 2);
  w.Show();
  w.grid->BeginEdit(0, 0);
  ASSERT_TRUE(w.grid->IsEditing());
  wxWindow* editor = w.grid->GetColumnEditor(0)->GetWindow();
  guitest::PumpUntil([&] { return wxWindow::FindFocus() == editor; });
  // While the grid has been told a popup is open, losing the focus does not end the edit.
  wxCommandEvent open(gGridPopupOpenType, w.grid->GetId());
  w.grid->GetEventHandler()->ProcessEvent(open);
  w.after->SetFocus();
  guitest::Pump(200);
  EXPECT_TRUE(w.grid->IsEditing());
  wxCommandEvent closed(gGridPopupClosedType, w.grid->GetId());
  w.grid->GetEventHandler()->ProcessEvent(closed);
  // The focus goes back to the editor first, so the next change of focus is a real loss and, with
  // the popup closed, ends the edit.
  editor->SetFocus();
  guitest::Pump(100);
  w.after->SetFocus();
  EXPECT_TRUE(guitest::PumpUntil([&] { return !w.grid->IsEditing(); }));
}

TEST_F(GridGuiTest, ClosingTheWindowWithAnOpenEditIsQuiet)
{
  GridWindow w("Grade", kGridRowHeaders | kGridColumnHeaders);
  Fill(w, 2);
  w.Show();
  w.grid->BeginEdit(1, 1);
  ASSERT_TRUE(w.grid->IsEditing());
  guitest::PumpUntil([&] { return wxWindow::FindFocus() == w.grid->GetColumnEditor(1)->GetWindow(); });
  // The editor leaves as the window goes: the edit ends, at most once, and
  // nothing reaches a half-destroyed grid.
  w.Take();
  w.frame->Destroy();
  w.frame = nullptr;
  guitest::Pump(100);
  int ended = 0;
  // This counts everything logged since the last Take, including events sent while the frame was
  // being destroyed.
  for (const Logged& l : w.log)
    ended += std::get<0>(l) == kGridEditEnded;
  EXPECT_LE(ended, 1);
}

TEST_F(GridGuiTest, ChoiceSearchesTypedTextByteForByte)
{
  GridWindow w("Grade", kGridRowHeaders | kGridColumnHeaders);
  // The items differ in case, so the byte-for-byte search can be seen to prefer one over another.
  const char* items[] = {"Maria", "MARCOS", "Zé", nullptr};
  TGridSelection* choice = new TGridSelection(w.grid, wxID_ANY, items);
  w.grid->AddColumn(120, "Nome", choice, nullptr, false);
  w.grid->AddLine(22, "", 0, false);
  w.Show();
  std::vector<int> chosen;
  // Records each selection the choice reports; the typed search should report one.
  choice->Bind(wxEVT_CHOICE, [&](wxCommandEvent& e) { chosen.push_back(e.GetInt()); });

  w.grid->BeginEdit(0, 0);
  ASSERT_TRUE(w.grid->IsEditing());
  EXPECT_EQ(choice->GetSelection(), 0) << "no value selects the first item";
  ASSERT_TRUE(guitest::PumpUntil([&] { return wxWindow::FindFocus() == choice; }));
  wxUIActionSimulator sim;
  // The typed letters gather as "MA", which matches "MARCOS" (item 1) but not "Maria", whose
  // second byte is a lowercase 'a'.
  sim.Char('m');
  sim.Char('a');
  guitest::PumpUntil([&] { return choice->GetSelection() == 1; });
  EXPECT_EQ(choice->SearchText(), "MA");
  EXPECT_EQ(choice->GetSelection(), 1);
  EXPECT_EQ(chosen, std::vector<int>{1});
  // A letter that would leave no match is not added to the search text.
  sim.Char('x');  // nothing begins with MAX: the x is dropped
  guitest::Pump(100);
  EXPECT_EQ(choice->SearchText(), "MA");
  // Leaving the choice for another window ends the edit.
  w.after->SetFocus();
  ASSERT_TRUE(guitest::PumpUntil([&] { return !w.grid->IsEditing(); }));
  EXPECT_EQ(w.grid->GetCellText(0, 0), "MARCOS");
  const char* bytes;
  int32_t length;
  // The cell value is the 4-byte item index, whose first byte here is 1.
  w.grid->GetCellValueRef(0, 0, &bytes, &length);
  ASSERT_EQ(length, 4);
  EXPECT_EQ(bytes[0], 1);
  // A new edit clears the search text but starts on the stored item.
  w.grid->BeginEdit(0, 0);
  EXPECT_EQ(choice->SearchText(), "") << "a new edit searches afresh";
  EXPECT_EQ(choice->GetSelection(), 1);
  w.grid->EndEdit();
}

TEST_F(GridGuiTest, HeaderClicksNeedPressAndReleaseOnTheSameHeaderOfAnEditableGrid)
{
  GridWindow w("Grade", kGridRowHeaders | kGridColumnHeaders);
  Fill(w, 3);
  w.Show();
  wxUIActionSimulator sim;
  // Each step waits until the grid has seen it, so a busy machine does not
  // merge or reorder them.
  bool up = false;
  // Each release sets up, so press can wait until the grid has handled it.
  w.grid->Bind(wxEVT_LEFT_UP, [&](wxMouseEvent& e) {
    up = true;
    e.Skip();
  });
  // Press at from and release at to. Each move waits until the pointer is really there, and the
  // release waits until the grid has seen it.
  auto press = [&](wxPoint from, wxPoint to) {
    sim.MouseMove(w.grid->ClientToScreen(from));
    guitest::PumpUntil([&] { return w.grid->ScreenToClient(wxGetMousePosition()) == from; });
    sim.MouseDown();
    guitest::Pump(80);
    sim.MouseMove(w.grid->ClientToScreen(to));
    guitest::PumpUntil([&] { return w.grid->ScreenToClient(wxGetMousePosition()) == to; });
    up = false;
    sim.MouseUp();
    guitest::PumpUntil([&] { return up; });
    guitest::Pump(50);
  };
  // Takes the whole log but keeps only header clicks.
  auto clicks = [&] {
    std::vector<Logged> found;
    for (const Logged& l : w.Take())
      if (std::get<0>(l) == kGridColumnHeaderClick || std::get<0>(l) == kGridRowHeaderClick)
        found.push_back(l);
    return found;
  };
  // The x coordinate lies past the first 90-pixel column, inside the header of column 1, which
  // matches the click reported below.
  wxPoint header1(44 + 1 + 90 + 1 + 40, 10);
  wxPoint rowHeader2(20, w.CellCentre(2, 0).y);
  w.Take();
  press(header1, header1);
  EXPECT_EQ(clicks(), (std::vector<Logged>{{kGridColumnHeaderClick, 0, 1}}));
  press(rowHeader2, rowHeader2);
  EXPECT_EQ(clicks(), (std::vector<Logged>{{kGridRowHeaderClick, 2, 0}}));
  // Pressing on a header and releasing over a cell reports no click.
  press(header1, w.CellCentre(1, 1));
  EXPECT_TRUE(clicks().empty()) << "released elsewhere";

  // With editing turned off, header clicks are no longer reported and a cell click opens no
  // editor.
  w.grid->SetEditable(false);
  press(header1, header1);
  EXPECT_TRUE(clicks().empty());
  guitest::ClickAt(w.grid, w.CellCentre(1, 1));
  EXPECT_FALSE(w.grid->IsEditing());
  w.Take();
  wxKeyEvent insert(wxEVT_KEY_DOWN);
  insert.m_keyCode = WXK_INSERT;
  w.grid->GetEventHandler()->ProcessEvent(insert);
  // In a grid that is not editable, Insert is still reported, but no kGridInsertLine follows.
  EXPECT_EQ(w.Codes(), std::vector<int32_t>{kGridInsertKey}) << "no line is requested";

  // Not editable: a double click selects and sends event 11 without an editor.
  w.grid->ClearSelection();
  w.Take();
  wxPoint cell = w.CellCentre(2, 2);
  sim.MouseMove(w.grid->ClientToScreen(cell));
  guitest::PumpUntil([&] { return w.grid->ScreenToClient(wxGetMousePosition()) == cell; });
  sim.MouseDblClick();
  // The log fills as events arrive, so the wait looks at it directly rather than taking it.
  guitest::PumpUntil([&] {
    for (const Logged& l : w.log)
      if (std::get<0>(l) == kGridDoubleClick)
        return true;
    return false;
  });
  std::vector<int32_t> codes = w.Codes();
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes.back(), kGridDoubleClick);
  // The double click selects the line, reported as (2,0), and is the last event sent.
  EXPECT_EQ(Selected(w.grid), (Pairs{{2, 0}}));
}

TEST_F(GridGuiTest, KeysMoveTheSelectionAndAskForLines)
{
  GridWindow w("Grade", kGridRowHeaders | kGridColumnHeaders);
  Fill(w, 4);
  w.grid->SetEditable(true);
  w.Show();
  w.grid->SetFocus();
  // Sends a synthetic key-down to the grid and returns whether the grid skipped it, that is,
  // passed it on.
  auto key = [&](int code, int modifiers = 0) {
    wxKeyEvent e(wxEVT_KEY_DOWN);
    e.m_keyCode = code;
    e.m_shiftDown = modifiers & wxMOD_SHIFT;
    e.SetEventObject(w.grid);
    w.grid->GetEventHandler()->ProcessEvent(e);
    return e.GetSkipped();
  };
  w.grid->Select(0, 0);
  w.Take();
  key(WXK_UP);
  EXPECT_EQ(Selected(w.grid), (Pairs{{0, 0}})) << "Up in the first line keeps it";
  EXPECT_EQ(w.Take(), (std::vector<Logged>{{kGridSelectionChanged, -1, 0}, {kGridSelectionChanged, 0, 0}}));
  key(WXK_DOWN);
  key(WXK_DOWN);
  EXPECT_EQ(Selected(w.grid), (Pairs{{2, 0}}));
  Grid_Format hidden = w.grid->GetDefaultFormat();
  hidden.flags |= kGridHidden;
  w.grid->SetLineFormat(3, &hidden);
  key(WXK_DOWN);
  EXPECT_EQ(Selected(w.grid), (Pairs{{2, 0}})) << "a hidden last line is skipped";
  w.Take();
  // Without cell selection the grid does not handle Right, and it sends nothing.
  EXPECT_TRUE(key(WXK_RIGHT)) << "without cell selection Right is passed on";
  EXPECT_TRUE(w.Take().empty());

  key(WXK_DELETE);
  EXPECT_EQ(w.Take(), (std::vector<Logged>{{kGridDeleteKey, 2, 0}, {kGridDeleteLine, 2, 0}}));
  key(WXK_INSERT);
  // Insert reports the key at (0,0) and then asks for a new line with line -1.
  EXPECT_EQ(w.Take(), (std::vector<Logged>{{kGridInsertKey, 0, 0}, {kGridInsertLine, -1, 0}}));
  key(WXK_RETURN);
  // Enter is only reported as a key.
  EXPECT_EQ(w.Take(), (std::vector<Logged>{{kGridEnterKey, 0, 0}}));
}

TEST_F(GridGuiTest, CellSelectionArrowsWrapAndSkipHiddenCells)
{
  GridWindow w("Grade", kGridRowHeaders | kGridColumnHeaders | kGridCellSelect);
  Fill(w, 2);
  Grid_Format hidden = w.grid->GetDefaultFormat();
  hidden.flags |= kGridHidden;
  w.grid->SetCellFormat(1, 0, &hidden);
  w.Show();
  auto key = [&](int code) {
    wxKeyEvent e(wxEVT_KEY_DOWN);
    e.m_keyCode = code;
    w.grid->GetEventHandler()->ProcessEvent(e);
  };
  w.grid->Select(0, 2);
  key(WXK_RIGHT);
  EXPECT_EQ(Selected(w.grid), (Pairs{{1, 1}})) << "wraps to the next line past its hidden cell";
  key(WXK_LEFT);
  EXPECT_EQ(Selected(w.grid), (Pairs{{0, 2}}));
  w.grid->ClearSelection();
  w.grid->Select(1, 2);
  // At the last cell there is nowhere to go, so the selection stays.
  key(WXK_RIGHT);
  EXPECT_EQ(Selected(w.grid), (Pairs{{1, 2}})) << "the end keeps the starting cell";
  // Up keeps the column.
  key(WXK_UP);
  EXPECT_EQ(Selected(w.grid), (Pairs{{0, 2}}));
}

TEST_F(GridGuiTest, TabWalksEditableCellsAndLeavesAfterTheLast)
{
  GridWindow w("Grade", kGridRowHeaders | kGridColumnHeaders | kGridCellSelect);
  Fill(w, 2, 2);
  Grid_Format readOnly = w.grid->GetDefaultFormat();
  readOnly.flags |= kGridReadOnly;
  w.grid->SetCellFormat(0, 1, &readOnly);
  w.Show();
  w.grid->BeginEdit(0, 0);
  ASSERT_TRUE(w.grid->IsEditing());
  // Tab forward skips the read-only (0,1) and goes from (0,0) to (1,0).
  EXPECT_TRUE(w.grid->TabToCell(true));
  EXPECT_EQ(w.grid->GetEditLine(), 1) << "the read-only cell is skipped";
  EXPECT_EQ(w.grid->GetEditColumn(), 0);
  EXPECT_TRUE(w.grid->TabToCell(true));
  EXPECT_EQ(w.grid->GetEditColumn(), 1);
  // TabToCell(false) walks backwards, from (1,1) to (1,0).
  EXPECT_TRUE(w.grid->TabToCell(false));
  EXPECT_EQ(w.grid->GetEditColumn(), 0);
  ASSERT_TRUE(w.grid->TabToCell(true));
  guitest::PumpUntil([&] { return wxWindow::FindFocus() == w.grid->GetColumnEditor(1)->GetWindow(); });

  // A real Tab from the last cell: the edit ends and the focus goes on.
  wxUIActionSimulator sim;
  // A real Tab from the last editable cell, (1,1), ends the edit and moves the focus to the next
  // window.
  sim.Char(WXK_TAB);
  EXPECT_TRUE(guitest::PumpUntil([&] { return wxWindow::FindFocus() == w.after; }));
  EXPECT_FALSE(w.grid->IsEditing());
  // The untouched text is stored back unchanged.
  EXPECT_EQ(w.grid->GetCellText(1, 1), "L1 C1");
}

TEST_F(GridGuiTest, ColumnWidthsAreRememberedPerFrameTitle)
{
  // The process id in the file name keeps runs that happen at the same time apart.
  std::string file = guitest::ArtefactFolder() + "/grid_widths_" + std::to_string(getpid()) + ".ini";
  std::remove(file.c_str());
  gConfig = new wxFileConfig(wxString(), wxString(), wxString::FromUTF8(file.c_str()), wxString(),
                             wxCONFIG_USE_LOCAL_FILE);
  {
    GridWindow w("Clientes/Ativos", kGridRowHeaders | kGridColumnHeaders);
    // The prefix is the frame title followed by "_Grid_"; each width key adds the column name.
    EXPECT_EQ(w.grid->GetConfigPrefix(), "Clientes/Ativos_Grid_");
    w.grid->AddColumn(80, "Nome", new TGridEdit(w.grid, wxID_ANY), nullptr, false);
    w.grid->AddColumn(80, "Cidade", new TGridEdit(w.grid, wxID_ANY), nullptr, false);
    w.grid->AddLine(20, "", 0, false);
    w.Show();
    // Drag the right edge of "Nome" far to the left: it stops at 10 pixels.
    wxUIActionSimulator sim;
    // Starts the drag 2 pixels inside the right edge of the 80-pixel "Nome" header.
    wxPoint edge(44 + 1 + 80 - 2, 10);
    sim.MouseMove(w.grid->ClientToScreen(edge));
    guitest::Pump(50);
    sim.MouseDown();
    guitest::Pump(50);
    sim.MouseMove(w.grid->ClientToScreen(edge + wxPoint(-40, 0)));
    guitest::Pump(50);
    // During the drag the width follows the pointer: 80 - 40 = 40.
    EXPECT_EQ(w.grid->GetColumnWidth(0), 40);
    sim.MouseMove(w.grid->ClientToScreen(wxPoint(5, 10)));
    guitest::Pump(50);
    sim.MouseUp();
    guitest::Pump(100);
    // Dragging far to the left stops at 10 pixels, and the release stores that width.
    EXPECT_EQ(w.grid->GetColumnWidth(0), 10);
    EXPECT_EQ(ReadConfigInt(ConfigKey("Clientes/Ativos_Grid_Nome"), -1), 10);
    // Only the resized column is written; the missing "Cidade" key returns the default -1.
    EXPECT_EQ(ReadConfigInt(ConfigKey("Clientes/Ativos_Grid_Cidade"), -1), -1);
  }
  {
    GridWindow w("Clientes/Ativos", kGridRowHeaders | kGridColumnHeaders);
    w.grid->AddColumn(200, "Nome", new TGridEdit(w.grid, wxID_ANY), nullptr, false);
    w.grid->AddColumn(200, "Cidade", new TGridEdit(w.grid, wxID_ANY), nullptr, false);
    // A stored width replaces the width passed to AddColumn; columns without one keep theirs.
    EXPECT_EQ(w.grid->GetColumnWidth(0), 10) << "the remembered width wins";
    EXPECT_EQ(w.grid->GetColumnWidth(1), 200);
  }
  {
    GridWindow w("Fornecedores", kGridRowHeaders | kGridColumnHeaders);
    w.grid->AddColumn(200, "Nome", new TGridEdit(w.grid, wxID_ANY), nullptr, false);
    EXPECT_EQ(w.grid->GetColumnWidth(0), 200) << "another screen keeps its own widths";
  }
  // The global configuration is removed and the pointer cleared before the file is deleted.
  delete gConfig;
  gConfig = nullptr;
  std::remove(file.c_str());
}

TEST_F(GridGuiTest, WheelScrollsByPagesWithinTheLines)
{
  GridWindow w("Grade", kGridRowHeaders | kGridColumnHeaders);
  Fill(w, 100);
  w.Show();
  // The test assumes that between 4 and 19 lines fit fully in the window.
  int32_t page = w.grid->FullyVisibleLines();
  ASSERT_GT(page, 3);
  ASSERT_LT(page, 20);
  // One wheel notch is a rotation of 120, equal to the delta.
  auto wheel = [&](int rotation) {
    wxMouseEvent e(wxEVT_MOUSEWHEEL);
    e.m_wheelRotation = rotation;
    e.m_wheelDelta = 120;
    w.grid->GetEventHandler()->ProcessEvent(e);
  };
  // One notch down scrolls by a page of fully visible lines.
  wheel(-120);
  EXPECT_EQ(w.grid->GetTopLine(), page);
  for (int i = 0; i < 30; ++i)
    wheel(-120);
  EXPECT_EQ(w.grid->GetTopLine(), 100 - page) << "the last line stays the last fully visible one";
  wheel(120);
  EXPECT_EQ(w.grid->GetTopLine(), 100 - 2 * page);
  guitest::Pump(100);
  EXPECT_TRUE(w.grid->IsCellVisible(99, 0) || w.grid->GetTopLine() != 100 - page);

  EXPECT_TRUE(w.grid->EnsureVisible(3, 0));
  EXPECT_EQ(w.grid->GetTopLine(), 3);
  EXPECT_FALSE(w.grid->EnsureVisible(4, 0));
  wxScrollWinEvent bottom(wxEVT_SCROLLWIN_BOTTOM, 0, wxVERTICAL);
  w.grid->GetEventHandler()->ProcessEvent(bottom);
  EXPECT_EQ(w.grid->GetTopLine(), 100 - page);
  wxScrollWinEvent up(wxEVT_SCROLLWIN_PAGEUP, 0, wxVERTICAL);
  w.grid->GetEventHandler()->ProcessEvent(up);
  EXPECT_EQ(w.grid->GetTopLine(), 100 - 2 * page);
  wxScrollWinEvent top(wxEVT_SCROLLWIN_LINEUP, 0, wxVERTICAL);
  // 200 line-ups are more than enough to reach the top; the top line stops at 0.
  for (int i = 0; i < 200; ++i)
    w.grid->GetEventHandler()->ProcessEvent(top);
  EXPECT_EQ(w.grid->GetTopLine(), 0);
}

TEST_F(GridGuiTest, PaintsSelectionColourAndNoScrollBarWhenEmpty)
{
  GridWindow w("Grade", kGridRowHeaders | kGridColumnHeaders);
  w.grid->AddColumn(120, "Nome", new TGridEdit(w.grid, wxID_ANY), nullptr, false);
  w.Show();
  guitest::Pump(200);
  // With a column but no lines, there is no vertical range to scroll.
  EXPECT_FALSE(w.grid->HasScrollbar(wxVERTICAL) && w.grid->GetScrollRange(wxVERTICAL) > 0);
  wxImage empty = guitest::Capture(w.grid, wxRect(50, 30, 100, 100));
  // Without lines there are no cells, so the light cell background does not appear anywhere in the
  // region.
  EXPECT_FALSE(guitest::HasColour(empty, wxColour(255, 255, 240), 3)) << "no cells without lines";

  for (int i = 0; i < 3; ++i) {
    w.grid->AddLine(24, "", i, false);
    SetText(w.grid, i, 0, "MMMMMMMM");
  }
  w.grid->SetEditable(false);
  w.grid->Select(1, 0);
  w.grid->Refresh();
  guitest::Pump(300);
  wxRect cell = w.grid->GetCellRect(1, 0);
  wxImage selected = guitest::Capture(w.grid, cell);
  wxImage plain = guitest::Capture(w.grid, w.grid->GetCellRect(0, 0));
  // The selected cell shows the dark selection colour and light text; the unselected cell has the
  // light background and no selection colour.
  EXPECT_TRUE(guitest::HasColour(selected, wxColour(0, 0, 92), 6)) << "selection colour";
  EXPECT_TRUE(guitest::HasColour(selected, *wxWHITE, 60)) << "light text on the dark selection";
  EXPECT_FALSE(guitest::HasColour(plain, wxColour(0, 0, 92), 6));
  EXPECT_TRUE(guitest::HasColour(plain, wxColour(255, 255, 240), 3));
  // The screenshot is saved for inspection after the run.
  guitest::SaveScreenshot(w.frame, "grid_selection");
}

}  // namespace

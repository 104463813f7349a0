// The grid's mouse and keyboard: header presses and clicks, resizing by the
// header edges, selecting, opening editors, Tab walk and the edit keys.
#include <algorithm>

#include <wx/window.h>

#include "grid/tovgrid.h"
#include "screens/config.h"

namespace {
// How close to a header's far edge a press starts a resize.
constexpr int32_t kResizeGrip = 6;
// Smallest width or height a header drag can give. For example, a 50-pixel column dragged 60
// pixels to the left gets max(10, 50 + (-60)) = 10, both while dragging and on release.
constexpr int32_t kMinimumSize = 10;
}  // namespace

// Walks the columns from firstColumn_, skipping hidden and collapsed ones. Each column spans
// [left, left + width] inclusive, and the next starts one pixel after it. With the cell area at x
// 40 and a width of 100, the column covers 40..140, and its edge (resize grip) covers 134..140.
// The first column that holds x wins. The caller holds gGridLock.
bool TovGrid::HeaderColumnAt(int32_t x, int32_t& column, bool& onEdge) const
{
  int32_t left = CellArea().left;
  for (int32_t c = firstColumn_; c < columns_.Count(); ++c) {
    if (GetColumnFormat(c).flags & (kGridHidden | kGridCollapsed))
      continue;
    int32_t right = left + columns_.GetWidth(c);
    if (x >= left && x <= right) {
      column = c;
      onEdge = x >= right - kResizeGrip;
      return true;
    }
    left = right + 1;
  }
  return false;
}

// Same walk for lines, from topLine_, passing over lines that take no room. It stops once a line
// would start below the client area, so only lines on screen can be hit.
bool TovGrid::HeaderLineAt(int32_t y, int32_t& line, bool& onEdge) const
{
  int32_t top = CellArea().top;
  int32_t bottom = GetClientSize().y;
  for (int32_t l = topLine_; l < lines_.Count() && top < bottom; ++l) {
    if (!LineTakesRoom(l))
      continue;
    int32_t end = top + lines_.GetHeight(l);
    if (y >= top && y <= end) {
      line = l;
      onEdge = y >= end - kResizeGrip;
      return true;
    }
    top = end + 1;
  }
  return false;
}

int32_t TovGrid::LineCountLocked() const
{
  std::lock_guard<GridMutex> lock(gGridLock);
  return lines_.Count();
}

// Reports the selection and repaints.
void TovGrid::ChangedSelection(int32_t line, int32_t column)
{
  SendEvent(kGridSelectionChanged, line, column);
  Refresh();
}

// --- Mouse ----------------------------------------------------------------
//
// The handlers read the lines under the grid lock, which a search thread
// filling the grid takes too, and let it go before they capture the mouse,
// send events or open an editor: a handler of those events may stop the
// search and wait for its thread, or run a modal window whose own search
// thread needs the lock.

void TovGrid::OnLeftDown(wxMouseEvent& event)
{
  // In single-select mode every press, header presses included, empties the selection and reports
  // the empty selection before anything else happens.
  if (!(flags_ & kGridMultiSelect)) {
    ClearSelection();
    SendEvent(kGridSelectionChanged, -1, -1);
  }
  SetFocus();
  EndEdit();
  int32_t x = event.GetX();
  int32_t y = event.GetY();
  Band area = CellArea();
  bool onEdge = false;
  // Column header press. The lock is held only while the header geometry is read; capture and
  // repaint come after it is released (see the note above). The early returns inside the block
  // release it through the guard.
  if ((flags_ & kGridColumnHeaders) && y < area.top) {
    {
      std::lock_guard<GridMutex> lock(gGridLock);
      int32_t column;
      if (x < area.left || !HeaderColumnAt(x, column, onEdge))
        return;
      // A press on a resizable column's edge starts a drag. OnMotion and OnLeftUp compute the new
      // width as resizeSize_ + x - resizeStart_. A press on a fixed column's edge is ignored
      // altogether.
      if (onEdge) {
        if (!(GetColumnFormat(column).flags & kGridResizable))
          return;
        resizeColumn_ = column;
        resizeStart_ = x;
        resizeSize_ = columns_.GetWidth(column);
      } else {
        // The other field set to -2 marks the pressed header as being under the mouse, which is
        // how it is painted pressed.
        pressedColumn_ = column;
        pressedLine_ = -2;
      }
    }
    CaptureMouse();
    if (!onEdge)
      Refresh();
    return;
  }
  // Row header press, the mirror of the column case with lines and heights.
  if ((flags_ & kGridRowHeaders) && x < area.left) {
    {
      std::lock_guard<GridMutex> lock(gGridLock);
      int32_t line;
      if (y < area.top || !HeaderLineAt(y, line, onEdge))
        return;
      if (onEdge) {
        if (!(GetLineFormat(line).flags & kGridResizable))
          return;
        resizeLine_ = line;
        resizeStart_ = y;
        resizeSize_ = lines_.GetHeight(line);
      } else {
        pressedLine_ = line;
        pressedColumn_ = -2;
      }
    }
    CaptureMouse();
    if (!onEdge)
      Refresh();
    return;
  }
  int32_t line;
  int32_t column;
  {
    std::lock_guard<GridMutex> lock(gGridLock);
    // Outside both header fields: find the cell. A miss, line < 0, does nothing more.
    HitTest(x, y, line, column);
  }
  if (line < 0)
    return;
  // In cell-select mode the unit of selection is the cell; otherwise whole lines are selected,
  // stored with column 0.
  int32_t selected = (flags_ & kGridCellSelect) ? column : 0;
  if (flags_ & kGridMultiSelect) {
    // Ctrl toggles one entry. The state is read under the lock and then released, since Select and
    // Unselect lock for themselves. No editor is opened.
    if (event.ControlDown()) {
      bool wasSelected;
      {
        std::lock_guard<GridMutex> lock(gGridLock);
        wasSelected = IsSelected(line, selected);
      }
      if (wasSelected)
        Unselect(line, selected);
      else
        Select(line, selected);
      ChangedSelection(line, selected);
      return;
    }
    // Shift selects from the first stored selection entry to the clicked one; with nothing
    // selected, only the clicked one is selected. No editor is opened.
    if (event.ShiftDown()) {
      int32_t fromLine;
      int32_t fromColumn;
      bool anchored;
      {
        std::lock_guard<GridMutex> lock(gGridLock);
        anchored = selections_.Get(0, fromLine, fromColumn);
      }
      if (anchored)
        SelectRange(fromLine, fromColumn, line, selected);
      Select(line, selected);
      ChangedSelection(line, selected);
      return;
    }
    // A plain click in multi-select mode replaces the selection. In every mode it then opens the
    // editor on the hit column, even when whole lines are selected.
    ClearSelection();
  }
  Select(line, selected);
  ChangedSelection(line, selected);
  BeginEdit(line, column);
}

// The lock is held for the whole handler. During a drag the size changes live on each move, but
// the width is remembered only on release.
void TovGrid::OnMotion(wxMouseEvent& event)
{
  std::lock_guard<GridMutex> lock(gGridLock);
  int32_t x = event.GetX();
  int32_t y = event.GetY();
  if (resizeColumn_ >= 0) {
    columns_.SetWidth(resizeColumn_, std::max(kMinimumSize, resizeSize_ + x - resizeStart_));
    Refresh();
    return;
  }
  if (resizeLine_ >= 0) {
    lines_.SetHeight(resizeLine_, std::max(kMinimumSize, resizeSize_ + y - resizeStart_));
    Refresh();
    return;
  }
  Band area = CellArea();
  bool onEdge = false;
  int32_t column = -1;
  int32_t line = -1;
  bool inColumnHeaders = (flags_ & kGridColumnHeaders) && y < area.top && x >= area.left;
  bool inRowHeaders = (flags_ & kGridRowHeaders) && x < area.left && y >= area.top;
  wxStockCursor cursor = wxCURSOR_ARROW;
  // The resize cursor shows only over the edge of a resizable header; every other move sets the
  // arrow again.
  if (inColumnHeaders && HeaderColumnAt(x, column, onEdge) && onEdge &&
      (GetColumnFormat(column).flags & kGridResizable))
    cursor = wxCURSOR_SIZEWE;
  else if (inRowHeaders && HeaderLineAt(y, line, onEdge) && onEdge && (GetLineFormat(line).flags & kGridResizable))
    cursor = wxCURSOR_SIZENS;
  SetCursor(wxCursor(cursor));

  // A pressed header shows pressed only while the mouse is over it.
  if (pressedColumn_ >= 0) {
    // The other field flips between -2 (over the pressed header) and -1 (away from it), with a
    // repaint only when it changes.
    bool over = inColumnHeaders && HeaderColumnAt(x, column, onEdge) && column == pressedColumn_;
    int32_t state = over ? -2 : -1;
    if (state != pressedLine_) {
      pressedLine_ = state;
      Refresh();
    }
  } else if (pressedLine_ >= 0) {
    bool over = inRowHeaders && HeaderLineAt(y, line, onEdge) && line == pressedLine_;
    int32_t state = over ? -2 : -1;
    if (state != pressedColumn_) {
      pressedColumn_ = state;
      Refresh();
    }
  }
}

void TovGrid::OnLeftUp(wxMouseEvent& event)
{
  // The capture is released first, so every path below runs without it.
  if (HasCapture())
    ReleaseMouse();
  int32_t x = event.GetX();
  int32_t y = event.GetY();
  // The drag state is cleared before the work, so later moves no longer resize.
  if (resizeColumn_ >= 0) {
    int32_t column = resizeColumn_;
    resizeColumn_ = -1;
    int32_t width = std::max(kMinimumSize, resizeSize_ + x - resizeStart_);
    std::string key;
    {
      std::lock_guard<GridMutex> lock(gGridLock);
      columns_.SetWidth(column, width);
      // The key is built while the lock is held and copied, then written after the lock is
      // released. Widths are remembered per prefix and column name; line heights are not written.
      key = configPrefix_ + columns_.GetName(column);
    }
    WriteConfigInt(ConfigKey(key.c_str()), width);
    Refresh();
    return;
  }
  if (resizeLine_ >= 0) {
    int32_t line = resizeLine_;
    resizeLine_ = -1;
    SetLineHeight(line, std::max(kMinimumSize, resizeSize_ + y - resizeStart_));
    Refresh();
    return;
  }
  Band area = CellArea();
  bool onEdge = false;
  if (pressedColumn_ >= 0) {
    int32_t pressed = pressedColumn_;
    pressedColumn_ = pressedLine_ = -1;
    Refresh();
    bool over;
    {
      std::lock_guard<GridMutex> lock(gGridLock);
      int32_t column;
      over = y < area.top && x >= area.left && HeaderColumnAt(x, column, onEdge) && column == pressed;
    }
    if (over && IsEnabled() && editable_)
      SendEvent(kGridColumnHeaderClick, 0, pressed);
    return;
  }
  if (pressedLine_ >= 0) {
    int32_t pressed = pressedLine_;
    pressedColumn_ = pressedLine_ = -1;
    Refresh();
    bool over;
    {
      std::lock_guard<GridMutex> lock(gGridLock);
      int32_t line;
      over = x < area.left && y >= area.top && HeaderLineAt(y, line, onEdge) && line == pressed;
    }
    if (over && IsEnabled() && editable_)
      SendEvent(kGridRowHeaderClick, pressed, 0);
    return;
  }
}

// The cell under the mouse. A miss is handed to OnLeftDown as a fresh press, so a double press on
// a header edge can start a resize.
void TovGrid::OnLeftDouble(wxMouseEvent& event)
{
  int32_t line;
  int32_t column;
  {
    std::lock_guard<GridMutex> lock(gGridLock);
    HitTest(event.GetX(), event.GetY(), line, column);
  }
  if (line < 0) {
    // A double click on a header is two presses of it.
    OnLeftDown(event);
    return;
  }
  // The selection is emptied whatever the multi-select flag says. The editor is opened before
  // kGridDoubleClick is sent, so handlers of that event find it open.
  ClearSelection();
  SendEvent(kGridSelectionChanged, -1, -1);
  int32_t selected = (flags_ & kGridCellSelect) ? column : 0;
  Select(line, selected);
  ChangedSelection(line, selected);
  BeginEdit(line, column);
  SendEvent(kGridDoubleClick, line, column);
}

void TovGrid::OnRightUp(wxMouseEvent& event)
{
  // A right release during a header drag keeps the capture, so the drag goes on.
  if (resizeColumn_ < 0 && resizeLine_ < 0 && HasCapture())
    ReleaseMouse();
  // A pressed header is dropped, so the later left release sends no click. The event is skipped to
  // let context handling go on.
  if (pressedColumn_ != -1 || pressedLine_ != -1) {
    pressedColumn_ = pressedLine_ = -1;
    Refresh();
  }
  event.Skip();
}

void TovGrid::OnCaptureLost(wxMouseCaptureLostEvent&)
{
  // Every drag and press is abandoned. A column already dragged keeps the width of the last move,
  // and that width is not remembered.
  resizeColumn_ = resizeLine_ = -1;
  pressedColumn_ = pressedLine_ = -1;
  Refresh();
}

// --- Keys -----------------------------------------------------------------

void TovGrid::OnKeyDown(wxKeyEvent& event)
{
  bool shift = event.ShiftDown();
  switch (event.GetKeyCode()) {
    // When TabToCell finds no cell, the focus moves to the neighbouring control.
    case WXK_TAB:
      if (!TabToCell(!shift))
        Navigate(shift ? wxNavigationKeyEvent::IsBackward : wxNavigationKeyEvent::IsForward);
      return;
    case WXK_RETURN:
    case WXK_NUMPAD_ENTER:
      SendEvent(kGridEnterKey, 0, 0);
      return;
    case WXK_ESCAPE:
      EndEdit();
      return;
    case WXK_DELETE:
    case WXK_NUMPAD_DELETE: {
      // While an editor is open, Delete and Insert do nothing here.
      if (editor_)
        return;
      int32_t line;
      int32_t column;
      {
        std::lock_guard<GridMutex> lock(gGridLock);
        // The target is the first selected line and its smallest selected column. In cell mode, a
        // line with no column means nothing is sent.
        line = selections_.MinLine();
        column = selections_.MinColumn(line);
      }
      if (line < 0)
        return;
      if ((flags_ & kGridCellSelect) && column < 0)
        return;
      // kGridDeleteKey is always sent; the line deletion only when the grid is enabled and
      // editable.
      SendEvent(kGridDeleteKey, line, column);
      if (IsEnabled() && editable_)
        SendEvent(kGridDeleteLine, line, column);
      return;
    }
    case WXK_INSERT:
    case WXK_NUMPAD_INSERT:
      if (editor_)
        return;
      SendEvent(kGridInsertKey, 0, 0);
      if (IsEnabled() && editable_)
        SendEvent(kGridInsertLine, -1, -1);
      return;
    case WXK_UP:
    case WXK_NUMPAD_UP:
      MoveSelectionVertically(true, shift);
      return;
    case WXK_DOWN:
    case WXK_NUMPAD_DOWN:
      MoveSelectionVertically(false, shift);
      return;
    case WXK_LEFT:
    case WXK_NUMPAD_LEFT:
    case WXK_RIGHT:
    case WXK_NUMPAD_RIGHT:
      // In line mode, or while editing, Left and Right go on to other handlers.
      if (!(flags_ & kGridCellSelect) || editor_) {
        event.Skip();
        return;
      }
      MoveSelectionHorizontally(event.GetKeyCode() == WXK_LEFT || event.GetKeyCode() == WXK_NUMPAD_LEFT, shift);
      return;
    default:
      event.Skip();
  }
}

void TovGrid::HandleEditorKey(wxKeyEvent& event)
{
  // Escape, Tab, Up and Down are acted on as in the grid's own key handling; other keys go back to
  // the editor.
  int key = event.GetKeyCode();
  if (key == WXK_ESCAPE)
    EndEdit();
  else if (key == WXK_TAB) {
    bool forward = !event.ShiftDown();
    if (!TabToCell(forward))
      Navigate(forward ? wxNavigationKeyEvent::IsForward : wxNavigationKeyEvent::IsBackward);
  }
  else if (key == WXK_UP || key == WXK_NUMPAD_UP)
    MoveSelectionVertically(true, event.ShiftDown());
  else if (key == WXK_DOWN || key == WXK_NUMPAD_DOWN)
    MoveSelectionVertically(false, event.ShiftDown());
  else
    event.Skip();
}

void TovGrid::MoveSelectionVertically(bool up, bool shift)
{
  bool cellMode = flags_ & kGridCellSelect;
  bool extend = (flags_ & kGridMultiSelect) && shift;
  // The edit position is read before EndEdit, since a vertical move with an open edit reopens it
  // on the target line.
  bool wasEditing = editor_ != nullptr;
  int32_t editColumn = editColumn_;
  int32_t start;
  int32_t column;
  {
    std::lock_guard<GridMutex> lock(gGridLock);
    // Moving up starts from the smallest selected line, moving down from the largest. It is -1
    // when nothing is selected.
    start = wasEditing ? editLine_ : (up ? selections_.MinLine() : selections_.MaxLine());
    column = cellMode ? (wasEditing ? editColumn_ : std::max<int32_t>(selections_.MinColumn(start), 0)) : 0;
  }
  EndEdit();
  // Shift with multi-select in cell mode only ends the edit.
  if (extend && cellMode)
    return;
  if (LineCountLocked() == 0)
    return;
  if (!extend) {
    ClearSelection();
    SendEvent(kGridSelectionChanged, -1, -1);
  }
  // Without a selection the walk starts above the first line.
  int32_t step = start < 0 ? 1 : (up ? -1 : 1);
  int32_t target = start;
  {
    std::lock_guard<GridMutex> lock(gGridLock);
    for (int32_t l = start + step; l >= 0 && l < lines_.Count(); l += step) {
      bool visible = LineTakesRoom(l);
      if (visible && cellMode)
        visible = CellTakesRoom(l, column);
      if (visible && !cellMode) {
        visible = false;
        for (int32_t c = 0; c < columns_.Count() && !visible; ++c)
          visible = CellTakesRoom(l, c);
      }
      if (visible) {
        target = l;
        break;
      }
    }
  }
  if (target < 0)
    return;
  Select(target, column);
  SendEvent(kGridSelectionChanged, target, column);
  EnsureVisible(target, cellMode ? column : -1);
  Refresh();
  // The edit reopens in the column it had, even in line mode, where column is 0.
  if (wasEditing)
    BeginEdit(target, editColumn);
}

void TovGrid::MoveSelectionHorizontally(bool left, bool shift)
{
  bool extend = (flags_ & kGridMultiSelect) && shift;
  int32_t line;
  int32_t column;
  {
    std::lock_guard<GridMutex> lock(gGridLock);
    // Left starts from the smallest selected cell, right from the largest.
    if (left) {
      line = selections_.MinLine();
      column = selections_.MinColumn(line);
    } else {
      line = selections_.MaxLine();
      column = selections_.MaxColumn(line);
    }
  }
  if (line < 0) {
    line = 0;
    column = left ? 1 : -1;
  }
  if (!extend) {
    ClearSelection();
    SendEvent(kGridSelectionChanged, -1, -1);
  }
  int32_t targetLine = line;
  int32_t targetColumn = std::max<int32_t>(column, 0);
  {
    std::lock_guard<GridMutex> lock(gGridLock);
    int32_t l = line;
    int32_t c = column;
    int32_t columns = columns_.Count();
    // The walk wraps across line ends. With 3 columns, left from (2, 0) tries (1, 2).
    while (columns > 0) {
      c += left ? -1 : 1;
      if (c < 0) {
        c = columns - 1;
        --l;
      } else if (c >= columns) {
        c = 0;
        ++l;
      }
      if (l < 0 || l >= lines_.Count())
        break;  // at either end the starting cell stays selected
      if (LineTakesRoom(l) && CellTakesRoom(l, c)) {
        targetLine = l;
        targetColumn = c;
        break;
      }
    }
    // Only an empty grid with nothing selected gets here with targetLine equal to the count;
    // nothing is selected then.
    if (targetLine >= lines_.Count())
      return;
  }
  Select(targetLine, targetColumn);
  SendEvent(kGridSelectionChanged, targetLine, targetColumn);
  EnsureVisible(targetLine, targetColumn);
  Refresh();
}

bool TovGrid::TabToCell(bool forward)
{
  int32_t line;
  int32_t column;
  // Starting from the open edit, the edit ends first.
  if (editor_) {
    line = editLine_;
    column = editColumn_;
    EndEdit();
  } else {
    std::lock_guard<GridMutex> lock(gGridLock);
    line = selections_.MinLine();
    if (line < 0) {
      line = 0;
      // With nothing selected, a forward walk starts at (0, 0). A backward walk steps to line -1
      // and ends at once.
      column = forward ? -1 : 0;
    } else {
      // The selected cell itself is the first one to try.
      column = std::max<int32_t>(selections_.MinColumn(line), 0) + (forward ? -1 : 1);
    }
  }
  // A disabled or read-only grid clears its selection and lets the focus leave.
  if (!IsEnabled() || !editable_) {
    ClearSelection();
    return false;
  }
  int32_t columns = columns_.Count();
  // The line count is read under the lock, since a worker may be appending lines.
  int32_t lineCount = LineCountLocked();
  while (columns > 0 && lineCount > 0) {
    column += forward ? 1 : -1;
    if (column >= columns) {
      column = 0;
      ++line;
    } else if (column < 0) {
      column = columns - 1;
      --line;
    }
    if (line < 0 || line >= lineCount)
      break;
    bool passed;
    {
      std::lock_guard<GridMutex> lock(gGridLock);
      // Cells of lines that take no room, and read-only, hidden, passive or collapsed cells, are
      // passed over.
      passed = !LineTakesRoom(line) ||
               (GetCellFormat(line, column).flags & (kGridReadOnly | kGridHidden | kGridPassive | kGridCollapsed));
    }
    if (passed)
      continue;
    BeginEdit(line, column);
    // editor_ set means the edit opened; otherwise the walk goes on past that cell.
    if (editor_)
      return true;
  }
  // At the end of the walk: if the grid already has the focus, it leaves.
  if (wxWindow::FindFocus() == this)
    return false;
  bool noSelection;
  {
    std::lock_guard<GridMutex> lock(gGridLock);
    noSelection = selections_.Count() == 0;
  }
  // Otherwise Tab is entering the grid. It takes the focus and, if nothing is selected, selects
  // the first line forward or the last line backward (the first or last cell in cell mode).
  if (noSelection && lineCount > 0 && columns > 0) {
    int32_t target = forward ? 0 : lineCount - 1;
    int32_t targetColumn = (flags_ & kGridCellSelect) ? (forward ? 0 : columns - 1) : 0;
    Select(target, targetColumn);
  }
  SetFocus();
  Refresh();
  return true;
}

void TovGrid::OnNavigation(wxNavigationKeyEvent& event)
{
  // Tab inside an open editor arrives here too.
  if (event.IsWindowChange()) {
    event.Skip();
    return;
  }
  if (!TabToCell(event.GetDirection()))
    Navigate(event.GetDirection() ? wxNavigationKeyEvent::IsForward : wxNavigationKeyEvent::IsBackward);
}

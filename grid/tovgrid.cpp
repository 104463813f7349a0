#include "grid/tovgrid.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <thread>
#include <vector>

#include <wx/frame.h>

#include "grid/editoruse.h"
#include "platform/textconv.h"
#include "screens/config.h"
#include "screens/tovjan.h"

// The grid's own handlers sit in a static table, not in Bind's list: every
// grid event (one per stored cell while a grid is filled) is first looked for
// in that list, entry by entry, and finds nothing there.
wxBEGIN_EVENT_TABLE(TovGrid, wxControl)
  EVT_PAINT(TovGrid::OnPaint)
  EVT_ERASE_BACKGROUND(TovGrid::OnEraseBackground)
  EVT_SIZE(TovGrid::OnSize)
  EVT_SCROLLWIN(TovGrid::OnScroll)
  EVT_MOUSEWHEEL(TovGrid::OnWheel)
  EVT_LEFT_DOWN(TovGrid::OnLeftDown)
  EVT_LEFT_UP(TovGrid::OnLeftUp)
  EVT_LEFT_DCLICK(TovGrid::OnLeftDouble)
  EVT_RIGHT_UP(TovGrid::OnRightUp)
  EVT_MOTION(TovGrid::OnMotion)
  EVT_MOUSE_CAPTURE_LOST(TovGrid::OnCaptureLost)
  EVT_KEY_DOWN(TovGrid::OnKeyDown)
  EVT_NAVIGATION_KEY(TovGrid::OnNavigation)
  EVT_KILL_FOCUS(TovGrid::OnKillFocus)
  EVT_IDLE(TovGrid::OnIdle)
  EVT_COMMAND(wxID_ANY, gGridEndEditType, TovGrid::OnEditorEndEdit)
  EVT_COMMAND(wxID_ANY, gGridBeginEditType, TovGrid::OnBeginEditRequest)
  EVT_COMMAND(wxID_ANY, gGridPopupOpenType, TovGrid::OnPopupOpen)
  EVT_COMMAND(wxID_ANY, gGridPopupClosedType, TovGrid::OnPopupClosed)
wxEND_EVENT_TABLE()

TovGrid::TovGrid(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, int32_t flags,
                 const Grid_Format& defaultFormat, int32_t columnHeaderHeight, int32_t rowHeaderWidth)
    : defaultFormat_(defaultFormat),
      flags_(flags),
      columnHeaderHeight_(columnHeaderHeight),
      rowHeaderWidth_(rowHeaderWidth)
{
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  Create(parent, id, pos, size, wxVSCROLL | wxHSCROLL | wxCLIP_CHILDREN | wxTAB_TRAVERSAL | wxWANTS_CHARS,
         wxDefaultValidator, wxString::FromAscii("control"));
  SetFont(DefaultGuiFont());
  SetScrollbar(wxVERTICAL, 0, 0, 0);
  SetScrollbar(wxHORIZONTAL, 0, 0, 0);
  self_ = std::make_shared<wxWeakRef<TovGrid>>(this);
  for (wxWindow* w = parent; w; w = w->GetParent())
    if (wxFrame* frame = dynamic_cast<wxFrame*>(w)) {
      configPrefix_ = FromWx(frame->GetTitle()) + "_Grid_";
      break;
    }

}

TovGrid::~TovGrid()
{
  // The editors are children that call back into the grid when they lose the
  // focus: they go first, while the grid is whole and no edit is open.
  editor_ = nullptr;
  DestroyChildren();
  std::lock_guard<GridMutex> lock(gGridLock);
  if (HasCapture())
    ReleaseMouse();
  values_.Destroy();
  texts_.Destroy();
  lines_.Clear();
  columns_.Clear();
  RetireEditors(uses_);
}

// --- Lines ----------------------------------------------------------------

int32_t TovGrid::InsertLine(int32_t position, int32_t height, const char* title, int64_t key, bool owned)
{
  EndEdit();
  std::lock_guard<GridMutex> lock(gGridLock);
  if (position < 0 || position > lines_.Count())
    position = lines_.Count();
  if (position < lines_.Count())
    ++lineMoves_;
  position = lines_.Insert(position, height, title, key, owned);
  values_.InsertLine(position);
  texts_.InsertLine(position);
  selections_.LineInserted(position);
  formats_.LineInserted(position);
  return position;
}

int32_t TovGrid::AddLine(int32_t height, const char* title, int64_t key, bool owned)
{
  return InsertLine(-1, height, title, key, owned);
}

void TovGrid::RemoveLine(int32_t line)
{
  EndEdit();
  std::lock_guard<GridMutex> lock(gGridLock);
  if (line < 0 || line >= lines_.Count())
    return;
  ++lineMoves_;
  lines_.Remove(line);
  values_.RemoveLine(line);
  texts_.RemoveLine(line);
  selections_.LineRemoved(line);
  formats_.LineRemoved(line);
  if (topLine_ > lines_.Count())
    topLine_ = lines_.Count();
}

void TovGrid::ClearLinesUnlocked()
{
  ++lineMoves_;
  lines_.Clear();
  values_.Clear();
  texts_.Clear();
  selections_.Clear();
  formats_.LinesCleared();
  topLine_ = 0;
  firstColumn_ = 0;
}

void TovGrid::ClearLines()
{
  EndEdit();
  {
    std::lock_guard<GridMutex> lock(gGridLock);
    ClearLinesUnlocked();
  }
  SendEvent(kGridLinesCleared, -1, 0);
}

void TovGrid::SetLineKey(int32_t line, int64_t key, bool owned)
{
  std::lock_guard<GridMutex> lock(gGridLock);
  lines_.SetKey(line, key, owned);
}

void TovGrid::SetLineHeight(int32_t line, int32_t height)
{
  std::lock_guard<GridMutex> lock(gGridLock);
  lines_.SetHeight(line, height);
}

void TovGrid::SetLineTitle(int32_t line, const char* title)
{
  std::lock_guard<GridMutex> lock(gGridLock);
  lines_.SetTitle(line, title);
}

// Median-of-three quicksort down to ranges of four lines or fewer, finished by
// an insertion sort. It orders a list of line indexes; the lines stay where
// they are until the order is known (the compare routine reads them by their
// unmoved index), then each line moves once. The scans stop at the ends of
// their range whatever the compare routine answers: one that is not a
// consistent order gives a wrong order, never a step outside the list.
void TovGrid::SortRange(std::vector<int32_t>& order, CompareLines compare, void* data, int32_t lo, int32_t hi)
{
  auto less = [&](int32_t i, int32_t j) { return compare(order[size_t(i)], order[size_t(j)], data) < 0; };
  auto swap = [&](int32_t i, int32_t j) { std::swap(order[size_t(i)], order[size_t(j)]); };
  while (hi - lo + 1 > 4) {
    int32_t mid = lo + (hi - lo) / 2;
    if (less(mid, lo))
      swap(mid, lo);
    if (less(hi, lo))
      swap(hi, lo);
    if (less(hi, mid))
      swap(hi, mid);
    // The median goes next to the end; lo and hi already bound the partition.
    swap(mid, hi - 1);
    int32_t pivot = hi - 1;
    int32_t i = lo;
    int32_t j = hi - 1;
    for (;;) {
      while (++i < pivot && less(i, pivot)) {
      }
      while (--j > lo && less(pivot, j)) {
      }
      if (i >= j)
        break;
      swap(i, j);
    }
    swap(i, hi - 1);
    // Recurse into the smaller side, loop over the larger one.
    if (i - lo < hi - i) {
      SortRange(order, compare, data, lo, i - 1);
      lo = i + 1;
    } else {
      SortRange(order, compare, data, i + 1, hi);
      hi = i - 1;
    }
  }
  for (int32_t i = lo + 1; i <= hi; ++i)
    for (int32_t j = i; j > lo && less(j, j - 1); --j)
      swap(j, j - 1);
}

namespace {
// The grid whose SortLines runs on this thread: its sort view is written by
// this thread alone, so this thread reads it without the lock.
thread_local const TovGrid* tSortingGrid = nullptr;
}  // namespace

std::string TovGrid::SortViewText(int32_t line, int32_t column) const
{
  SortView& view = *sortView_;
  if (column < 0 || column >= columns_.Count())
    return std::string();
  if (size_t(column) >= view.columns.size())
    view.columns.resize(size_t(column) + 1);
  std::vector<std::string>& texts = view.columns[size_t(column)];
  if (texts.empty() && view.lines > 0) {
    // The whole column at its first reading: every later comparison sees
    // the texts as they were then.
    int32_t lines = std::min(view.lines, lines_.Count());
    texts.reserve(size_t(view.lines));
    for (int32_t l = 0; l < lines; ++l)
      texts.push_back(ShownText(l, column));
    texts.resize(size_t(view.lines));
  }
  if (line < 0 || line >= view.lines)
    return ShownText(line, column);
  return texts[size_t(line)];
}

bool TovGrid::SortLines(CompareLines compare, void* data)
{
  if (!compare)
    return false;
  EndEdit();
  // A line changed while the order was worked out may belong elsewhere: the
  // sort starts again from the new texts, a few times at most, and leaves
  // the lines as they are when they keep changing.
  bool sorted = false;
  for (int32_t attempt = 0; attempt < 3 && !sorted; ++attempt) {
    int32_t lo;
    int32_t hi;
    int32_t count;
    uint64_t moves;
    uint64_t changes;
    {
      std::lock_guard<GridMutex> lock(gGridLock);
      count = lines_.Count();
      lo = std::max<int32_t>(leadingFixed_, 0);
      hi = count - std::max<int32_t>(trailingFixed_, 0) - 1;
      moves = lineMoves_;
      changes = lineChanges_;
      if (hi > lo) {
        sortView_ = std::make_unique<SortView>();
        sortView_->thread = std::this_thread::get_id();
        sortView_->lines = count;
        tSortingGrid = this;
      }
    }
    if (hi <= lo) {
      sorted = true;
      break;
    }
    // The compare function is the caller's code and runs without the lock;
    // the texts it reads through GetCellText on this thread come from the
    // sort's copy, taken under the lock.
    std::vector<int32_t> order(static_cast<size_t>(count));
    std::iota(order.begin(), order.end(), 0);
    SortRange(order, compare, data, lo, hi);
    // Move the lines into that order, each once: position k takes the line
    // that was at order[k]. Lines added after the sorted ones (a worker
    // still filling) stay after them.
    std::lock_guard<GridMutex> lock(gGridLock);
    sortView_.reset();
    tSortingGrid = nullptr;
    if (lineMoves_ == moves && lineChanges_ == changes && lines_.Count() > hi) {
      ++lineMoves_;
      lines_.Reorder(order.data(), lo, hi);
      values_.ReorderLines(order.data(), lo, hi);
      texts_.ReorderLines(order.data(), lo, hi);
      formats_.LinesReordered(order.data(), lo, hi);
      sorted = true;
    }
  }
  Refresh();
  return sorted;
}

// --- Columns --------------------------------------------------------------

int32_t TovGrid::InsertColumn(int32_t position, int32_t width, const char* name, GridCnt* editor, void* data,
                              bool owned)
{
  if (editor && editor->GetWindow())
    editor->GetWindow()->Hide();
  EndEditForColumnChange();
  std::shared_ptr<grideditoruse::EditorUse> use = grideditoruse::Attach(editor);
  std::lock_guard<GridMutex> lock(gGridLock);
  if (position < 0 || position > columns_.Count())
    position = columns_.Count();
  std::string key = configPrefix_ + (name ? name : "");
  width = ReadConfigInt(ConfigKey(key.c_str()), width);
  if (position < columns_.Count())
    ++columnMoves_;
  position = columns_.Insert(position, width, name, editor, data, owned);
  uses_.insert(uses_.begin() + std::min<size_t>(size_t(position), uses_.size()), std::move(use));
  textless_.insert(textless_.begin() + std::min<size_t>(size_t(position), textless_.size()),
                   uint8_t(!editor || editor->MakesNoDisplayText()));
  values_.InsertStore(position, editor ? editor->ValueSize() : 0);
  // Display texts are of any length whatever the editor's value size.
  texts_.InsertStore(position, 0);
  selections_.ColumnInserted(position);
  formats_.ColumnInserted(position);
  return position;
}

int32_t TovGrid::AddColumn(int32_t width, const char* name, GridCnt* editor, void* data, bool owned)
{
  return InsertColumn(-1, width, name, editor, data, owned);
}

void TovGrid::RemoveColumn(int32_t column)
{
  EndEditForColumnChange();
  std::vector<std::shared_ptr<grideditoruse::EditorUse>> left;
  {
    std::lock_guard<GridMutex> lock(gGridLock);
    if (column < 0 || column >= columns_.Count())
      return;
    if (size_t(column) < uses_.size()) {
      left.push_back(std::move(uses_[size_t(column)]));
      uses_.erase(uses_.begin() + column);
    }
    if (size_t(column) < textless_.size())
      textless_.erase(textless_.begin() + column);
    ++columnMoves_;
    columns_.Remove(column);
    values_.RemoveStore(column);
    texts_.RemoveStore(column);
    selections_.ColumnRemoved(column);
    formats_.ColumnRemoved(column);
    if (firstColumn_ >= columns_.Count())
      firstColumn_ = std::max<int32_t>(columns_.Count() - 1, 0);
  }
  RetireEditors(left);
}

void TovGrid::Reset()
{
  EndEditForColumnChange();
  std::vector<std::shared_ptr<grideditoruse::EditorUse>> left;
  {
    std::lock_guard<GridMutex> lock(gGridLock);
    left.swap(uses_);
    textless_.clear();
    ++columnMoves_;
    int32_t lines = values_.LineCount();
    ++lineChanges_;
    values_.Destroy();
    texts_.Destroy();
    // The lines stay: the empty sets keep counting them for new columns.
    for (int32_t i = 0; i < lines; ++i) {
      values_.InsertLine(-1);
      texts_.InsertLine(-1);
    }
    columns_.Clear();
    selections_.Clear();
    formats_.Clear();
    firstColumn_ = 0;
  }
  RetireEditors(left);
  SendEvent(kGridReset, -1, 0);
}

void TovGrid::SetColumnName(int32_t column, const char* name)
{
  std::lock_guard<GridMutex> lock(gGridLock);
  columns_.SetName(column, name);
}

void TovGrid::SetColumnEditor(int32_t column, GridCnt* editor)
{
  if (column < 0 || column >= columns_.Count())
    return;
  // The grid never calls the old editor once this returns: an edit open in
  // it ends first (or, still being opened, is dropped).
  if (editor_ && editColumn_ == column)
    EndEditForColumnChange();
  if (editor && editor->GetWindow())
    editor->GetWindow()->Hide();
  std::vector<std::shared_ptr<grideditoruse::EditorUse>> left;
  left.push_back(grideditoruse::Attach(editor));
  {
    std::lock_guard<GridMutex> lock(gGridLock);
    if (column >= columns_.Count())
      return RetireEditors(left);
    columns_.SetEditor(column, editor);
    if (size_t(column) < uses_.size())
      std::swap(uses_[size_t(column)], left.front());
    if (size_t(column) < textless_.size())
      textless_[size_t(column)] = uint8_t(!editor || editor->MakesNoDisplayText());
  }
  RetireEditors(left);
}

void TovGrid::DeleteEditorWhenUnused(GridCnt* editor) { grideditoruse::DeleteWhenUnused(editor); }

void TovGrid::RetireEditors(std::vector<std::shared_ptr<grideditoruse::EditorUse>>& uses)
{
  for (auto& use : uses)
    grideditoruse::Retire(use);
  uses.clear();
}

void TovGrid::EndEditForColumnChange()
{
  if (editBeginning_) {
    editor_ = nullptr;
    return;
  }
  EndEdit();
}

void TovGrid::SetColumnData(int32_t column, void* data, bool owned) { columns_.SetData(column, data, owned); }

// --- Values ---------------------------------------------------------------

void TovGrid::SetCellValue(int32_t line, int32_t column, const char* bytes, int32_t length)
{
  if (!GridEventsUnheard())
    return SetCellValueHeard(line, column, bytes, length);
  // Most cells of a fill on the GUI thread (every other case goes the usual
  // way).
  if (!AppendQuick(line, column, bytes, length, false))
    StoreCellValue(line, column, bytes, length);
}

void TovGrid::SetCellValueHeard(int32_t line, int32_t column, const char* bytes, int32_t length)
{
  SendEvent(kGridBeforeStore, line, column);
  StoreCellValue(line, column, bytes, length);
}

void TovGrid::StoreCellValue(int32_t line, int32_t column, const char* bytes, int32_t length)
{
  std::lock_guard<GridMutex> lock(gGridLock);
  ++lineChanges_;
  values_.SetValue(column, line, bytes, length);
}

void TovGrid::GetCellValueRef(int32_t line, int32_t column, const char** bytes, int32_t* length) const
{
  values_.GetValueRef(column, line, bytes, length);
}

bool TovGrid::CopyCellValue(int32_t line, int32_t column, std::string& out) const
{
  return values_.CopyValue(column, line, out);
}

void TovGrid::GetShownRef(int32_t line, int32_t column, const char** bytes, int32_t* length) const
{
  // Display texts are always of varying size; a column without any (plain
  // text columns) is passed over without a lookup, which sorting feels.
  if (TextsKept(column)) {
    texts_.GetValueRef(column, line, bytes, length);
    if (*length > 0)
      return;
  }
  values_.GetValueRef(column, line, bytes, length);
}

std::string TovGrid::GetCellText(int32_t line, int32_t column) const
{
  if (tSortingGrid == this) {
    // The sort's compare function: a column already copied is read as is.
    const SortView& view = *sortView_;
    if (column >= 0 && size_t(column) < view.columns.size() && line >= 0 && line < view.lines &&
        !view.columns[size_t(column)].empty())
      return view.columns[size_t(column)][size_t(line)];
  }
  // A copy, taken under the lock: a worker may be adding lines meanwhile.
  std::lock_guard<GridMutex> lock(gGridLock);
  if (sortView_ && sortView_->thread == std::this_thread::get_id())
    return SortViewText(line, column);
  return ShownText(line, column);
}

std::string TovGrid::ShownText(int32_t line, int32_t column) const
{
  const char* bytes;
  int32_t length;
  GetShownRef(line, column, &bytes, &length);
  if (!bytes || length <= 0)
    return std::string();
  return std::string(bytes, strnlen(bytes, size_t(length)));
}

bool TovGrid::TakeTextSource(int32_t column, PendingText& pending) const
{
  bool valid = column >= 0 && column < columns_.Count();
  pending.editor = valid ? columns_.GetEditor(column) : nullptr;
  pending.elementSize = valid ? values_.ElementSize(column) : 0;
  pending.has = false;
  // The record is read in place: a pass is one more owner of it, no more
  // (every cell a worker stores comes through here).
  static const std::shared_ptr<grideditoruse::EditorUse> kNoUse;
  pending.pass = grideditoruse::Take(valid && size_t(column) < uses_.size() ? uses_[size_t(column)] : kNoUse);
  return pending.editor != nullptr;
}

namespace {

// A store of fixed-size values keeps one element, all zeros for a value of
// any other size: a cell's text is that of what the store keeps. Points
// bytes and length at that element (zeros holds a long one).
void AsStoredElement(int32_t elementSize, const char*& bytes, int32_t& length, std::string& zeros)
{
  static const char kZeroElement[16] = {};
  if (elementSize <= 0 || (bytes && length == elementSize))
    return;
  if (size_t(elementSize) <= sizeof kZeroElement) {
    bytes = kZeroElement;
  } else {
    zeros.assign(size_t(elementSize), '\0');
    bytes = zeros.data();
  }
  length = elementSize;
}

}  // namespace

bool TovGrid::TextWorkedOutLocked(int32_t column) const
{
  if (column < 0 || column >= columns_.Count() || !columns_.GetEditor(column))
    return true;
  return size_t(column) < uses_.size() && grideditoruse::UnderGridLock(uses_[size_t(column)]);
}

void TovGrid::WorkOutTextLocked(int32_t column, PendingText& pending, const char* bytes, int32_t length) const
{
  if (pending.pass.use)
    pending.pass = grideditoruse::Pass();
  pending.pass.generation = 0;
  pending.text.clear();
  pending.has = false;
  pending.editor = columns_.GetEditor(column);
  if (!pending.editor)
    return;
  pending.elementSize = values_.ElementSize(column);
  if (pending.elementSize > 0 && !(bytes && length == pending.elementSize)) {
    std::string zeros;
    AsStoredElement(pending.elementSize, bytes, length, zeros);
    pending.editor->DisplayText(pending.text, bytes, length, pending.has);
    return;
  }
  pending.editor->DisplayText(pending.text, bytes, length, pending.has);
}

grideditoruse::Outcome TovGrid::WorkOutText(PendingText& pending, const char* bytes, int32_t length, int32_t line,
                                            int32_t column)
{
  // Every cell starts from an empty text: an editor may report a text and
  // leave it as it found it.
  pending.text.clear();
  pending.has = false;
  if (!pending.editor || !pending.pass.use) {
    pending.pass = grideditoruse::Pass();
    return grideditoruse::Outcome::kCancelled;
  }
  std::string zeros;
  AsStoredElement(pending.elementSize, bytes, length, zeros);
  grideditoruse::Outcome outcome = grideditoruse::RunDisplayText(pending.pass, pending.text, bytes, length, pending.has);
  if (outcome == grideditoruse::Outcome::kBusy)
    grideditoruse::WhenFree(pending.pass, TextsLater(line, column));
  return outcome;
}

std::function<void()> TovGrid::TextsLater(int32_t line, int32_t column)
{
  uint64_t moves;
  uint64_t columnMoves;
  {
    std::lock_guard<GridMutex> lock(gGridLock);
    moves = lineMoves_;
    columnMoves = columnMoves_;
  }
  std::shared_ptr<wxWeakRef<TovGrid>> self = self_;
  return [self, line, column, moves, columnMoves] {
    TovGrid* grid = self->get();
    if (!grid)
      return;
    int32_t count;
    int32_t columns;
    bool moved;
    bool columnsMoved;
    {
      std::lock_guard<GridMutex> lock(gGridLock);
      count = grid->lines_.Count();
      columns = grid->columns_.Count();
      moved = grid->lineMoves_ != moves;
      columnsMoved = grid->columnMoves_ != columnMoves;
    }
    if (columnsMoved) {
      // The cell is in another column now: every text is worked out anew.
      for (int32_t c = 0; c < columns; ++c)
        for (int32_t l = 0; l < count; ++l)
          grid->RefreshDisplayText(l, c);
    } else if (line >= 0 && !moved) {
      grid->UpdateCellText(line, column);
    } else {
      for (int32_t l = 0; l < count; ++l)
        grid->RefreshDisplayText(l, column);
    }
    grid->Refresh();
  };
}

void TovGrid::KeepText(int32_t line, int32_t column, const PendingText& pending, bool newLine, bool valueChanged)
{
  if (line < 0 || line >= lines_.Count() || column < 0 || column >= columns_.Count())
    return;
  if (!pending.has || columns_.GetEditor(column) != pending.editor) {
    // No text for the new value (the editor left, or is busy and gives it
    // later): the cell shows the value, never the text of the one before.
    if (valueChanged)
      DropTextLocked(line, column);
    return;
  }
  const std::string& text = pending.text;
  if (!newLine)
    ++lineChanges_;
  texts_.SetValue(column, line, text.empty() ? nullptr : text.data(), int32_t(text.size()));
}

void TovGrid::DropKeptText(int32_t line, int32_t column)
{
  const char* bytes = nullptr;
  int32_t length = 0;
  texts_.GetValueRef(column, line, &bytes, &length);
  if (length > 0) {
    ++lineChanges_;
    texts_.SetValue(column, line, nullptr, 0);
  }
}

void TovGrid::RefreshDisplayText(int32_t line, int32_t column)
{
  PendingText pending;
  std::string value;
  {
    std::lock_guard<GridMutex> lock(gGridLock);
    if (line < 0 || line >= lines_.Count() || !TakeTextSource(column, pending))
      return;
    values_.CopyValue(column, line, value);
  }
  if (WorkOutText(pending, value.empty() ? nullptr : value.data(), int32_t(value.size()), line, column) !=
      grideditoruse::Outcome::kRan)
    return;
  std::lock_guard<GridMutex> lock(gGridLock);
  // A value changed meanwhile had its text worked out by whoever changed it.
  const char* bytes;
  int32_t length;
  values_.GetValueRef(column, line, &bytes, &length);
  if (size_t(length) == value.size() && (value.empty() || std::memcmp(bytes, value.data(), value.size()) == 0))
    KeepText(line, column, pending);
}

void TovGrid::UpdateCellText(int32_t line, int32_t column)
{
  if (line < 0 || line >= LineCountLocked() || column < 0 || column >= columns_.Count())
    return;
  RefreshDisplayText(line, column);
  SendEvent(kGridCellTextUpdated, line, column);
}

// --- Formats --------------------------------------------------------------

void TovGrid::SetCellFormat(int32_t line, int32_t column, const Grid_Format* format)
{
  if (format)
    formats_.Set(line, column, *format);
  else
    formats_.Remove(line, column);
}

void TovGrid::SetLineFormat(int32_t line, const Grid_Format* format) { SetCellFormat(line, -1, format); }

void TovGrid::SetColumnFormat(int32_t column, const Grid_Format* format) { SetCellFormat(-1, column, format); }

Grid_Format TovGrid::GetCellFormat(int32_t line, int32_t column) const
{
  const Grid_Format* found = formats_.Find(line, column);
  return found ? *found : defaultFormat_;
}

Grid_Format TovGrid::GetLineFormat(int32_t line) const
{
  const Grid_Format* found = formats_.FindExact(line, -1);
  return found ? *found : defaultFormat_;
}

Grid_Format TovGrid::GetColumnFormat(int32_t column) const
{
  const Grid_Format* found = formats_.FindExact(-1, column);
  return found ? *found : defaultFormat_;
}

// --- Selection ------------------------------------------------------------

void TovGrid::Select(int32_t line, int32_t column)
{
  EndEdit();
  std::lock_guard<GridMutex> lock(gGridLock);
  if (!(flags_ & kGridCellSelect))
    column = 0;
  selections_.Add(line, column);
}

void TovGrid::SelectRange(int32_t fromLine, int32_t fromColumn, int32_t toLine, int32_t toColumn)
{
  EndEdit();
  std::lock_guard<GridMutex> lock(gGridLock);
  if (!(flags_ & kGridCellSelect))
    fromColumn = toColumn = 0;
  selections_.Clear();
  int32_t lineStep = toLine >= fromLine ? 1 : -1;
  int32_t columnStep = toColumn >= fromColumn ? 1 : -1;
  for (int32_t l = fromLine;; l += lineStep) {
    for (int32_t c = fromColumn;; c += columnStep) {
      selections_.Add(l, c);
      if (c == toColumn)
        break;
    }
    if (l == toLine)
      break;
  }
}

void TovGrid::Unselect(int32_t line, int32_t column)
{
  EndEdit();
  std::lock_guard<GridMutex> lock(gGridLock);
  if (!(flags_ & kGridCellSelect))
    column = 0;
  selections_.Remove(line, column);
}

void TovGrid::ClearSelection()
{
  EndEdit();
  std::lock_guard<GridMutex> lock(gGridLock);
  selections_.Clear();
}

bool TovGrid::IsSelected(int32_t line, int32_t column) const
{
  if (!(flags_ & kGridCellSelect))
    column = 0;
  return selections_.Contains(line, column);
}

bool TovGrid::GetFirstSelection(int32_t& line, int32_t& column)
{
  selectionCursor_ = 0;
  return GetNextSelection(line, column);
}

bool TovGrid::GetNextSelection(int32_t& line, int32_t& column)
{
  if (!selections_.Get(selectionCursor_, line, column))
    return false;
  ++selectionCursor_;
  return true;
}

// --- Geometry -------------------------------------------------------------

TovGrid::Band TovGrid::CellArea() const
{
  Band band;
  band.left = (flags_ & kGridRowHeaders) ? rowHeaderWidth_ + 1 : 1;
  band.top = (flags_ & kGridColumnHeaders) ? columnHeaderHeight_ + 1 : 1;
  return band;
}

bool TovGrid::LineTakesRoom(int32_t line) const { return !(GetLineFormat(line).flags & kGridHidden); }

bool TovGrid::CellTakesRoom(int32_t line, int32_t column) const
{
  return !(GetCellFormat(line, column).flags & (kGridHidden | kGridCollapsed));
}

int32_t TovGrid::FullyVisibleLines() const
{
  int32_t bottom = GetClientSize().y;
  int32_t y = CellArea().top;
  int32_t count = 0;
  for (int32_t line = topLine_; line < lines_.Count(); ++line) {
    if (!LineTakesRoom(line)) {
      ++count;
      continue;
    }
    int32_t height = lines_.GetHeight(line);
    if (y + height > bottom)
      break;
    y += height + 1;
    ++count;
  }
  return count;
}

int32_t TovGrid::FullyVisibleColumns() const
{
  int32_t right = GetClientSize().x;
  int32_t x = CellArea().left;
  int32_t count = 0;
  for (int32_t column = firstColumn_; column < columns_.Count(); ++column) {
    if (GetColumnFormat(column).flags & (kGridHidden | kGridCollapsed)) {
      ++count;
      continue;
    }
    int32_t width = columns_.GetWidth(column);
    if (x + width > right)
      break;
    x += width + 1;
    ++count;
  }
  return count;
}

void TovGrid::HitTest(int32_t x, int32_t y, int32_t& line, int32_t& column) const
{
  line = -1;
  column = -1;
  Band area = CellArea();
  int32_t top = area.top;
  for (int32_t l = topLine_; l < lines_.Count(); ++l) {
    if (!LineTakesRoom(l))
      continue;
    int32_t height = lines_.GetHeight(l);
    if (y > top && y < top + height) {
      int32_t left = area.left;
      for (int32_t c = firstColumn_; c < columns_.Count(); ++c) {
        if (!CellTakesRoom(l, c))
          continue;
        int32_t width = columns_.GetWidth(c);
        if (x >= left && x <= left + width) {
          line = l;
          column = c;
          return;
        }
        left += width + 1;
      }
      return;
    }
    top += height + 1;
    if (top > GetClientSize().y)
      return;
  }
}

wxRect TovGrid::GetCellRect(int32_t line, int32_t column) const
{
  wxRect empty(-columns_.GetWidth(column), -lines_.GetHeight(line), 0, 0);
  if (line < topLine_ || line >= lines_.Count() || column < firstColumn_ || column >= columns_.Count())
    return empty;
  wxSize client = GetClientSize();
  Band area = CellArea();
  int32_t y = area.top;
  for (int32_t l = topLine_; l < line; ++l) {
    if (LineTakesRoom(l))
      y += lines_.GetHeight(l) + 1;
    if (y >= client.y)
      return empty;
  }
  int32_t x = area.left;
  for (int32_t c = firstColumn_; c < column; ++c) {
    if (CellTakesRoom(line, c))
      x += columns_.GetWidth(c) + 1;
    if (x >= client.x)
      return empty;
  }
  Grid_Format format = GetCellFormat(line, column);
  return wxRect(x - format.editLeft, y - format.editTop, columns_.GetWidth(column) + format.editWidth,
                lines_.GetHeight(line) + format.editHeight);
}

bool TovGrid::IsCellVisible(int32_t line, int32_t column) const
{
  if (line < topLine_ || line >= topLine_ + FullyVisibleLines())
    return false;
  if (column < 0)
    return true;
  return column >= firstColumn_ && column < firstColumn_ + FullyVisibleColumns();
}

bool TovGrid::EnsureVisible(int32_t line, int32_t column)
{
  std::lock_guard<GridMutex> lock(gGridLock);
  bool scrolled = false;
  if (line >= 0 && line < lines_.Count() && (line < topLine_ || line >= topLine_ + FullyVisibleLines())) {
    topLine_ = line;
    scrolled = true;
  }
  if (column >= 0 && column < columns_.Count() &&
      (column < firstColumn_ || column >= firstColumn_ + FullyVisibleColumns())) {
    firstColumn_ = column;
    scrolled = true;
  }
  return scrolled;
}

bool TovGrid::PointInRect(int32_t x, int32_t y, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
  return x >= std::min(x1, x2) && x <= std::max(x1, x2) && y >= std::min(y1, y2) && y <= std::max(y1, y2);
}

// --- Scrolling ------------------------------------------------------------

void TovGrid::ClampScroll()
{
  int32_t maxTop = std::max<int32_t>(lines_.Count() - FullyVisibleLines(), 0);
  topLine_ = std::clamp<int32_t>(topLine_, 0, maxTop);
  firstColumn_ = std::clamp<int32_t>(firstColumn_, 0, std::max<int32_t>(columns_.Count() - 1, 0));
}

void TovGrid::ScrollTo(int32_t topLine, int32_t firstColumn)
{
  {
    std::lock_guard<GridMutex> lock(gGridLock);
    int32_t maxTop = std::max<int32_t>(lines_.Count() - FullyVisibleLines(), 0);
    // The page size is measured from the current top line; from the new one
    // it may differ when line heights vary.
    topLine_ = std::clamp<int32_t>(topLine, 0, maxTop);
    topLine_ = std::clamp<int32_t>(topLine_, 0, std::max<int32_t>(lines_.Count() - FullyVisibleLines(), 0));
    firstColumn_ = std::clamp<int32_t>(firstColumn, 0, std::max<int32_t>(columns_.Count() - 1, 0));
  }
  Refresh();
}

void TovGrid::OnScroll(wxScrollWinEvent& event)
{
  std::lock_guard<GridMutex> lock(gGridLock);
  wxEventType type = event.GetEventType();
  int32_t top = topLine_;
  int32_t first = firstColumn_;
  if (event.GetOrientation() == wxVERTICAL) {
    int32_t page = std::max<int32_t>(FullyVisibleLines(), 1);
    if (type == wxEVT_SCROLLWIN_TOP)
      top = 0;
    else if (type == wxEVT_SCROLLWIN_BOTTOM)
      top = lines_.Count() - FullyVisibleLines();
    else if (type == wxEVT_SCROLLWIN_LINEUP)
      top -= 1;
    else if (type == wxEVT_SCROLLWIN_LINEDOWN)
      top += 1;
    else if (type == wxEVT_SCROLLWIN_PAGEUP)
      top -= page;
    else if (type == wxEVT_SCROLLWIN_PAGEDOWN)
      top += page;
    else
      top = event.GetPosition();
  } else {
    if (type == wxEVT_SCROLLWIN_TOP)
      first = 0;
    else if (type == wxEVT_SCROLLWIN_BOTTOM)
      first = columns_.Count() - 1;
    else if (type == wxEVT_SCROLLWIN_LINEUP)
      first -= 1;
    else if (type == wxEVT_SCROLLWIN_LINEDOWN)
      first += 1;
    else if (type == wxEVT_SCROLLWIN_PAGEUP)
      first = std::max<int32_t>(first * 2 - lastColumn_ + 1, 0);
    else if (type == wxEVT_SCROLLWIN_PAGEDOWN)
      first = lastColumn_ - 1;
    else
      first = event.GetPosition();
  }
  ScrollTo(top, first);
}

void TovGrid::OnWheel(wxMouseEvent& event)
{
  if (event.GetWheelAxis() != wxMOUSE_WHEEL_VERTICAL || event.GetWheelRotation() == 0)
    return;
  std::lock_guard<GridMutex> lock(gGridLock);
  int32_t page = std::max<int32_t>(FullyVisibleLines(), 1);
  ScrollTo(event.GetWheelRotation() < 0 ? topLine_ + page : topLine_ - page, firstColumn_);
}

void TovGrid::OnSize(wxSizeEvent& event)
{
  Refresh();
  event.Skip();
}
// --- Events and editing ---------------------------------------------------

int32_t TovGrid::SendEvent(int32_t code, int32_t line, int32_t column)
{
  // A grid that nothing listens to sends its events into the void: filling
  // one sends an event per cell, and the toolkit's search for handlers that
  // are not there would cost more than storing the cell.
  const bool local = MayHandleGridEvents();
  bool registered = false;
  for (int32_t i = 0; i < processors_.Count() && !registered; ++i) {
    const Grid_CommandProcessor* p = processors_.At(i);
    if (!p->handler)
      break;
    registered = p->code == code;
  }
  if (!local && !registered)
    return 0;
  int16_t id = column >= 0 && column < columns_.Count() ? int16_t(columns_.GetId(column)) : int16_t(0);
  TGridEvent event(gGridEventType, GetId(), code, line, id, this);
  // Handled here and by the registered windows only: the event goes neither
  // to parents nor to the application object.
  if (local)
    GetEventHandler()->ProcessEventLocally(event);
  for (int32_t i = 0; registered && i < processors_.Count(); ++i) {
    const Grid_CommandProcessor* p = processors_.At(i);
    if (!p->handler)
      break;
    if (p->code == code)
      p->handler->GetEventHandler()->ProcessEventLocally(event);
  }
  return event.GetResult();
}

bool TovGrid::OnDynamicBind(wxDynamicEventTableEntry& entry)
{
  if (entry.m_eventType == gGridEventType || entry.m_eventType == wxEVT_ANY)
    gridHandlersBound_ = true;
  return wxControl::OnDynamicBind(entry);
}

bool TovGrid::TryBefore(wxEvent& event) { return wxControl::TryBefore(event); }

bool TovGrid::TryAfter(wxEvent& event) { return wxControl::TryAfter(event); }

// The grid's own dispatch reaches a handler of grid events only through a
// handler bound to it, a handler pushed onto it or chained after it, its
// validator, the event table of a class derived from it, or a derived class's
// own TryBefore (TryAfter is not called by a local dispatch; it is looked at
// too, so that the test stays right should the dispatch ever go further).
bool TovGrid::MayHandleGridEvents()
{
  if (gridHandlersBound_ || GetEventHandler() != this || GetNextHandler() || GetValidator())
    return true;
  const std::type_info* type = &typeid(*this);
  if (type != handlingClass_) {
    classMayHandle_ = ClassMayHandleGridEvents();
    handlingClass_ = type;
  }
  return classMayHandle_;
}

bool TovGrid::ClassMayHandleGridEvents()
{
  if (GetEventTable() != &sm_eventTable)
    return true;
#if defined(__GNUC__) && !defined(__clang__)
  // GCC gives the function a virtual call on this object ends in; another
  // than the grid's own means a derived class replaced it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpmf-conversions"
  using Hook = bool (*)(TovGrid*, wxEvent&);
  Hook before = (Hook)(this->*(&TovGrid::TryBefore));
  Hook after = (Hook)(this->*(&TovGrid::TryAfter));
  Hook ownBefore = (Hook)(&TovGrid::TryBefore);
  Hook ownAfter = (Hook)(&TovGrid::TryAfter);
#pragma GCC diagnostic pop
  return before != ownBefore || after != ownAfter;
#else
  // Without a way to tell, every event is dispatched.
  return true;
#endif
}

void TovGrid::AddCommandProcessor(wxWindow* handler, int32_t code) { processors_.Add(handler, code); }

wxWindow* TovGrid::EditorWindow() const { return editor_ ? editor_->GetWindow() : nullptr; }

void TovGrid::BeginEdit(int32_t line, int32_t column)
{
  EndEdit();
  Grid_Format format;
  {
    std::lock_guard<GridMutex> lock(gGridLock);
    if (line < 0 || line >= lines_.Count() || column < 0 || column >= columns_.Count())
      return;
    format = GetCellFormat(line, column);
  }
  if (format.flags & (kGridHidden | kGridPassive | kGridCollapsed))
    return;
  if (EnsureVisible(line, column))
    Refresh();
  if (SendEvent(kGridBeforeEdit, line, column) != 0 || !IsEnabled() || !editable_) {
    SetFocus();
    return;
  }
  if (format.flags & kGridReadOnly)
    return;
  // The lock covers the stores only: the events, the editor's value and its
  // focus run handlers, and one of them may wait for a thread that fills a
  // grid.
  editBeginning_ = true;
  GridCnt* editor;
  uint64_t moves;
  {
    std::lock_guard<GridMutex> lock(gGridLock);
    editor = columns_.GetEditor(column);
    moves = lineMoves_;
  }
  wxWindow* window = editor ? editor->GetWindow() : nullptr;
  if (!window) {
    editBeginning_ = false;
    return;
  }
  editor_ = editor;
  editLine_ = line;
  editColumn_ = column;
  // The handlers of the notifications may replace the editor, remove the
  // column, reset the grid or move the lines (and the application may then
  // delete the editor): the edit goes on only while it is still this
  // editor's, on this cell, and else is dropped without calling the editor.
  auto stillOpen = [&] {
    std::lock_guard<GridMutex> lock(gGridLock);
    return editor_ == editor && editLine_ == line && editColumn_ == column && line < lines_.Count() &&
           column < columns_.Count() && columns_.GetEditor(column) == editor && lineMoves_ == moves;
  };
  auto drop = [&] {
    if (editor_ == editor && editLine_ == line && editColumn_ == column)
      editor_ = nullptr;
    if (!editor_) {
      editLine_ = -1;
      editColumn_ = -1;
    }
    editBeginning_ = false;
    Refresh();
  };
  for (int32_t code : {kGridLineInUse, kGridPrepareCell, kGridEditing}) {
    SendEvent(code, line, code == kGridLineInUse ? 0 : column);
    if (!stillOpen())
      return drop();
  }
  std::string value;
  wxRect place;
  {
    std::lock_guard<GridMutex> lock(gGridLock);
    values_.CopyValue(column, line, value);
    place = GetCellRect(line, column);
  }
  editor->SetValue(value.data(), int32_t(value.size()));
  if (!stillOpen())
    return drop();
  window->SetSize(place);
  window->Show();
  wxWeakRef<wxWindow> shown(window);
  RefreshDisplayText(line, column);
  SendEvent(kGridCellTextUpdated, line, column);
  if (!stillOpen()) {
    // Given the cell already: hidden again, unless the handler deleted it.
    if (shown)
      shown->Hide();
    return drop();
  }
  window->SetFocus();
  window->Refresh();
  editBeginning_ = false;
}

void TovGrid::EndEdit()
{
  if (!editor_ || editBeginning_ || editEnding_)
    return;
  editEnding_ = true;
  int32_t line = editLine_;
  int32_t column = editColumn_;
  GridCnt* editor = editor_;
  editor_ = nullptr;
  SetFocus();
  std::string value;
  editor->GetValue(value);
  PendingText pending;
  {
    std::lock_guard<GridMutex> lock(gGridLock);
    TakeTextSource(column, pending);
  }
  // A busy editor gives the text once it is free.
  WorkOutText(pending, value.empty() ? nullptr : value.data(), int32_t(value.size()), line, column);
  {
    std::lock_guard<GridMutex> lock(gGridLock);
    ++lineChanges_;
    values_.SetValue(column, line, value.empty() ? nullptr : value.data(), int32_t(value.size()));
    KeepText(line, column, pending, false, true);
  }
  SetFocus();
  if (wxWindow* window = editor->GetWindow())
    window->Hide();
  editEnding_ = false;
  SendEvent(kGridCellTextUpdated, line, column);
  SendEvent(kGridEditEnded, line, column);
  if (!editor_) {
    editLine_ = -1;
    editColumn_ = -1;
    Refresh();
  }
}

void TovGrid::OnEditorEndEdit(wxCommandEvent& event)
{
  if (painting_ || popupOpen_ || !editor_)
    return;
  // Only the open editor's leave counts. The focus passing to the grid
  // itself comes from the grid's own steps (ending an edit, a click), which
  // end or reopen the edit themselves: a late leave must not close the edit
  // they reopened.
  if (event.GetEventObject() && event.GetEventObject() != EditorWindow())
    return;
  if (event.GetClientData() == static_cast<wxWindow*>(this))
    return;
  EndEdit();
}

void TovGrid::OnBeginEditRequest(wxCommandEvent& event)
{
  YieldIfMainThread();
  BeginEdit(int32_t(event.GetExtraLong()), event.GetInt());
}

// GTK sends some controls no leave event (a choice keeps its focus on an
// inner button): once the program is idle, a focus found outside the grid and
// its editor ends the edit as a leave would have.
void TovGrid::OnIdle(wxIdleEvent& event)
{
  event.Skip();
  if (!editor_ || popupOpen_ || editBeginning_ || editEnding_ || painting_)
    return;
  wxWindow* focus = wxWindow::FindFocus();
  if (!focus)
    return;
  for (wxWindow* w = focus; w; w = w->GetParent())
    if (w == this)
      return;
  EndEdit();
}

void TovGrid::OnPopupOpen(wxCommandEvent&) { popupOpen_ = true; }

void TovGrid::OnPopupClosed(wxCommandEvent&) { popupOpen_ = false; }

void TovGrid::OnKillFocus(wxFocusEvent& event)
{
  event.Skip();
  if (popupOpen_ || !editor_)
    return;
  wxWindow* window = EditorWindow();
  for (wxWindow* w = event.GetWindow(); w; w = w->GetParent())
    if (w == window)
      return;
  EndEdit();
}

#pragma once
// The framework's own grid control: lines and columns with optional row and
// column headers, data in the containers of gridstores.h, double-buffered
// painting, scrolling by whole lines and columns, a selection of lines or
// cells, column widths remembered per screen, and a cell editor per column
// opened over a cell. Everything that happens is reported as a TGridEvent.
//
// Threads and locks.
// - The grid lives on the GUI thread: every operation not named *FromWorker
//   runs there (painting, editing, sorting, the change of column editors),
//   except GetCellText, which any thread may call, and the other getters,
//   which a worker calls only while it holds gGridLock.
// - A worker may fill the grid only through the *FromWorker operations,
//   which change the stores under gGridLock, dispatch no event and post one
//   refresh to the GUI thread. A reader on the GUI thread that must see a
//   consistent grid while a worker fills it takes gGridLock or reads through
//   GetCellText, which copies under it.
// - gGridLock (recursive, one for every grid) guards the line, value, text
//   and selection stores and the column list; it is taken and released
//   inside each operation. It is never held while events are dispatched,
//   while an editor's code runs (display texts, values, focus), or while a
//   thread is waited for; the one exception is the framework editors' own
//   display code that may overlap (DisplayTextUnderGridLock), which waits
//   for nothing and runs none of the application's: the *FromWorker
//   operations run it under the lock.
// - Display texts are worked out by the column's editor with no lock held,
//   on whichever thread stores the value (the GUI thread for an ended edit
//   and UpdateCellText, a worker for its fill), then kept under gGridLock
//   if the column still has that editor (stored with the value, or, for a
//   text worked out anew, if the value did not change meanwhile). An
//   editor's DisplayText runs on one thread at a time unless the editor
//   answers DisplayTextMayOverlap. Workers wait their turn; the GUI thread
//   never waits for one (the thread inside may be waiting for the GUI: a
//   box, a main-thread call): it keeps the value and works its text out
//   once the editor is free again (grid/editoruse.h).
// - The grid does not own its editors, and it never waits for an editor
//   that left a column: SetColumnEditor, RemoveColumn and Reset return at
//   once, and no thread enters the departed editor afterwards, though a
//   worker already inside its display code (or the GUI thread, further down
//   its own stack) may still be there. Delete a departed editor with
//   DeleteEditorWhenUnused, which deletes it on the GUI thread, from the
//   event loop, once the last of them has left. A change of the column
//   list made from a notification of an edit being opened drops that edit
//   before its editor is given the cell. Workers must have stopped before
//   the grid is destroyed.
// - SortLines runs on the GUI thread; the compare function runs without the
//   lock, and the texts it reads through GetCellText on that thread come
//   from a copy taken under the lock at its first reading of each column, so
//   no comparison sees two values of one line. The lines are reordered only
//   if none of them moved or changed meanwhile (lines a worker appends after
//   them do not count); otherwise the sort starts again, a few times at most.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include <wx/bitmap.h>
#include <wx/control.h>
#include <wx/weakref.h>

#include "grid/gridevents.h"
#include "grid/gridstores.h"

class wxDC;
#include "grid/editoruse.h"

// Grid flags.
enum : int32_t {
  kGridRowHeaders = 0x01,
  kGridColumnHeaders = 0x02,
  kGridMultiSelect = 0x04,
  kGridCellSelect = 0x08,
};

class TovGrid : public wxControl {
 public:
  TovGrid(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, int32_t flags,
          const Grid_Format& defaultFormat, int32_t columnHeaderHeight, int32_t rowHeaderWidth);
  ~TovGrid() override;

  // Lines (changes under gGridLock; inserting and clearing end an open edit).
  int32_t InsertLine(int32_t position, int32_t height, const char* title, int64_t key, bool owned);
  int32_t AddLine(int32_t height, const char* title, int64_t key, bool owned);
  void RemoveLine(int32_t line);
  void ClearLines();
  int32_t GetLineCount() const { return lines_.Count(); }
  int64_t GetLineKey(int32_t line) const { return lines_.GetKey(line); }
  void SetLineKey(int32_t line, int64_t key, bool owned = false);
  int32_t GetLineHeight(int32_t line) const { return lines_.GetHeight(line); }
  void SetLineHeight(int32_t line, int32_t height);
  const char* GetLineTitle(int32_t line) const { return lines_.GetTitle(line); }
  void SetLineTitle(int32_t line, const char* title);
  // Sorts the lines between the fixed ones; compare(a, b, data) < 0 puts a
  // first. The compare function runs without the grid lock and reads the
  // lines through GetCellText (see Threads above). false when the lines kept
  // changing and were left as they were.
  using CompareLines = int (*)(int32_t a, int32_t b, void* data);
  bool SortLines(CompareLines compare, void* data);
  // Who releases owned line keys and column data (malloc blocks by default).
  void SetLineKeyRelease(Grid_Release release) { lines_.SetRelease(release); }
  void SetColumnDataRelease(Grid_Release release) { columns_.SetRelease(release); }

  // Columns.
  int32_t InsertColumn(int32_t position, int32_t width, const char* name, GridCnt* editor, void* data, bool owned);
  int32_t AddColumn(int32_t width, const char* name, GridCnt* editor, void* data, bool owned);
  void RemoveColumn(int32_t column);
  void Reset();
  int32_t GetColumnCount() const { return columns_.Count(); }
  int32_t GetColumnWidth(int32_t column) const { return columns_.GetWidth(column); }
  // Neither locks nor remembers the width.
  void SetColumnWidth(int32_t column, int32_t width) { columns_.SetWidth(column, width); }
  const char* GetColumnName(int32_t column) const { return columns_.GetName(column); }
  void SetColumnName(int32_t column, const char* name);
  GridCnt* GetColumnEditor(int32_t column) const { return columns_.GetEditor(column); }
  void SetColumnEditor(int32_t column, GridCnt* editor);
  // Deletes an editor no column of any grid holds any more, on the GUI
  // thread from the event loop, once no thread is inside its code.
  static void DeleteEditorWhenUnused(GridCnt* editor);
  void* GetColumnData(int32_t column) const { return columns_.GetData(column); }
  void SetColumnData(int32_t column, void* data, bool owned);

  // Values.
  void SetCellValue(int32_t line, int32_t column, const char* bytes, int32_t length);
  void GetCellValueRef(int32_t line, int32_t column, const char** bytes, int32_t* length) const;
  bool CopyCellValue(int32_t line, int32_t column, std::string& out) const;
  // The display text when it is not empty, else the raw bytes.
  void GetShownRef(int32_t line, int32_t column, const char** bytes, int32_t* length) const;
  // A copy of the shown text, taken under the lock (safe while a worker fills).
  std::string GetCellText(int32_t line, int32_t column) const;
  void UpdateCellText(int32_t line, int32_t column);

  // Formats (not locked); a null format removes the entry.
  void SetCellFormat(int32_t line, int32_t column, const Grid_Format* format);
  void SetLineFormat(int32_t line, const Grid_Format* format);
  void SetColumnFormat(int32_t column, const Grid_Format* format);
  Grid_Format GetCellFormat(int32_t line, int32_t column) const;
  Grid_Format GetLineFormat(int32_t line) const;
  Grid_Format GetColumnFormat(int32_t column) const;
  const Grid_Format& GetDefaultFormat() const { return defaultFormat_; }
  void SetDefaultFormat(const Grid_Format& format) { defaultFormat_ = format; }

  // Selection (each change ends an open edit and runs under the lock).
  void Select(int32_t line, int32_t column);
  void SelectRange(int32_t fromLine, int32_t fromColumn, int32_t toLine, int32_t toColumn);
  void Unselect(int32_t line, int32_t column);
  void ClearSelection();
  bool IsSelected(int32_t line, int32_t column) const;
  bool GetFirstSelection(int32_t& line, int32_t& column);
  bool GetNextSelection(int32_t& line, int32_t& column);
  const Grid_Selections& Selections() const { return selections_; }

  // Geometry (client coordinates).
  void HitTest(int32_t x, int32_t y, int32_t& line, int32_t& column) const;
  wxRect GetCellRect(int32_t line, int32_t column) const;
  bool IsCellVisible(int32_t line, int32_t column) const;
  bool EnsureVisible(int32_t line, int32_t column);
  static bool PointInRect(int32_t x, int32_t y, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  int32_t GetTopLine() const { return topLine_; }
  int32_t GetFirstColumn() const { return firstColumn_; }
  // Lines from the top line that fit completely in the client area.
  int32_t FullyVisibleLines() const;

  // Events and editing.
  virtual int32_t SendEvent(int32_t code, int32_t line, int32_t column);
  void AddCommandProcessor(wxWindow* handler, int32_t code);
  void BeginEdit(int32_t line, int32_t column);
  void EndEdit();
  bool IsEditing() const { return editor_ != nullptr; }
  int32_t GetEditLine() const { return editLine_; }
  int32_t GetEditColumn() const { return editColumn_; }
  // Moves to the next (or previous) editable cell and opens it; false when
  // there is none and the focus should leave the grid.
  bool TabToCell(bool forward);

  // Small accessors.
  int32_t GetFlags() const { return flags_; }
  void SetCornerOffset(int32_t offset) { cornerOffset_ = offset; }
  void SetLeadingFixedLines(int32_t count) { leadingFixed_ = count; }
  void SetTrailingFixedLines(int32_t count) { trailingFixed_ = count; }
  bool IsEditable() const { return editable_; }
  void SetEditable(bool editable) { editable_ = editable; }
  const std::string& GetConfigPrefix() const { return configPrefix_; }

  // Worker side: change only the stores, under the lock, with no event; one
  // refresh is posted to the GUI thread however many calls come before it.
  int32_t AddLineFromWorker(int32_t height, const char* title, int64_t key, bool owned);
  void SetCellValueFromWorker(int32_t line, int32_t column, const char* bytes, int32_t length);
  void ClearLinesFromWorker();
  // A whole line, its cells' values (column by column from the first) with
  // it, in one take of the lock. Only the first line of an empty grid asks
  // for a refresh, so that a fill shows at once: a worker that adds many
  // lines asks for later ones with RefreshFromWorker when it wants them.
  struct CellBytes {
    const char* bytes;
    int32_t length;
  };
  int32_t AddLineFromWorker(int32_t height, const char* title, int64_t key, bool owned, const CellBytes* cells,
                            int32_t cellCount);
  void RefreshFromWorker();

  // Keys the open cell editor hands to the grid (Up and Down).
  void HandleEditorKey(wxKeyEvent& event);

 protected:
  bool OnDynamicBind(wxDynamicEventTableEntry& entry) override;
  // Passed on unchanged: they are here so that the grid can tell whether a
  // class derived from it replaced them, and then looks at its events.
  bool TryBefore(wxEvent& event) override;
  bool TryAfter(wxEvent& event) override;

 protected:
  // Draws one cell at its place (the cell rectangle without extensions).
  void DrawCell(wxDC& dc, int32_t line, int32_t column, const wxRect& rect, const Grid_Format& format);

 private:
  struct Band {
    int32_t left;
    int32_t top;
  };
  Band CellArea() const;
  bool CellTakesRoom(int32_t line, int32_t column) const;
  bool LineTakesRoom(int32_t line) const;
  int32_t FullyVisibleColumns() const;
  void ClampScroll();
  void ScrollTo(int32_t topLine, int32_t firstColumn);
  // A refresh queued to the GUI thread, unless one is queued already.
  void PostRefreshFromWorker()
  {
    if (!refreshPosted_.load(std::memory_order_acquire))
      PostRefresh();
  }
  void PostRefresh();
  void ClearLinesUnlocked();
  void SortRange(std::vector<int32_t>& order, CompareLines compare, void* data, int32_t lo, int32_t hi);
  // A display text is worked out with no lock held, since the editor may run
  // the application's code (a display callback, a record lookup, a message
  // box), and stored under the lock afterwards.
  struct PendingText {
    GridCnt* editor = nullptr;
    // The right to enter the editor's display code, taken with the pointer.
    grideditoruse::Pass pass;
    int32_t elementSize = 0;
    std::string text;
    bool has = false;
  };
  // Under the lock: the column's editor and the size of its store's values.
  bool TakeTextSource(int32_t column, PendingText& pending) const;
  // Under the lock: whether the column's text is worked out right there (no
  // editor, or one whose display code may run under the grid lock: it waits
  // for nothing and runs none of the application's), so a worker stores a
  // value in one lock section, with no pass.
  bool TextWorkedOutLocked(int32_t column) const;
  // Under the lock, for such a column: its editor and the text of a value as
  // its store will keep it.
  void WorkOutTextLocked(int32_t column, PendingText& pending, const char* bytes, int32_t length) const;
  // Without the lock: the text of a value as the column's store will keep it.
  // On the GUI thread an editor busy on another thread is not waited for
  // (kBusy): the text is worked out again once it is free.
  grideditoruse::Outcome WorkOutText(PendingText& pending, const char* bytes, int32_t length, int32_t line,
                                     int32_t column);
  // Works the texts out anew once the column's editor is free again: one
  // cell, or the whole column (line -1, or when lines moved meanwhile), or
  // every cell when the columns moved meanwhile.
  std::function<void()> TextsLater(int32_t line, int32_t column);
  // Under the lock: keeps the text when the line exists and the column still
  // has the editor that gave it.
  // A new line's texts (a worker's fill) change no line already there.
  // A value just stored (valueChanged) loses the text of the one before when
  // no text is kept for it.
  void KeepText(int32_t line, int32_t column, const PendingText& pending, bool newLine = false,
                bool valueChanged = false);
  // Editors that left their columns: no thread enters them from now on.
  static void RetireEditors(std::vector<std::shared_ptr<grideditoruse::EditorUse>>& uses);
  // Ends the open edit before the column list changes; an edit still being
  // opened (the change comes from one of its notifications) is dropped
  // instead, before its editor is given the cell.
  void EndEditForColumnChange();
  // The shown text of a cell, copied; under the lock.
  std::string ShownText(int32_t line, int32_t column) const;
  // The sort's copy of the shown texts, taken column by column at first
  // reading; under the lock, on the sorting thread.
  struct SortView {
    std::thread::id thread;
    int32_t lines = 0;
    std::vector<std::vector<std::string>> columns;
  };
  std::string SortViewText(int32_t line, int32_t column) const;
  // The display text of the stored value, computed anew; called without the lock.
  void RefreshDisplayText(int32_t line, int32_t column);
  bool HeaderColumnAt(int32_t x, int32_t& column, bool& onEdge) const;
  bool HeaderLineAt(int32_t y, int32_t& line, bool& onEdge) const;
  void MoveSelectionVertically(bool up, bool shift);
  void MoveSelectionHorizontally(bool left, bool shift);
  void ChangedSelection(int32_t line, int32_t column);
  // The line count read under the grid lock, while a worker may be adding lines.
  int32_t LineCountLocked() const;
  wxWindow* EditorWindow() const;

  void OnPaint(wxPaintEvent& event);
  void OnEraseBackground(wxEraseEvent&) {}
  void OnSize(wxSizeEvent& event);
  void OnScroll(wxScrollWinEvent& event);
  void OnWheel(wxMouseEvent& event);
  void OnLeftDown(wxMouseEvent& event);
  void OnLeftUp(wxMouseEvent& event);
  void OnLeftDouble(wxMouseEvent& event);
  void OnRightUp(wxMouseEvent& event);
  void OnMotion(wxMouseEvent& event);
  void OnCaptureLost(wxMouseCaptureLostEvent& event);
  void OnKeyDown(wxKeyEvent& event);
  void OnNavigation(wxNavigationKeyEvent& event);
  void OnKillFocus(wxFocusEvent& event);
  void OnIdle(wxIdleEvent& event);
  void OnEditorEndEdit(wxCommandEvent& event);
  void OnBeginEditRequest(wxCommandEvent& event);
  void OnPopupOpen(wxCommandEvent& event);
  void OnPopupClosed(wxCommandEvent& event);

  Grid_Columns columns_;
  // The use records of the columns' editors, column by column (under the lock).
  std::vector<std::shared_ptr<grideditoruse::EditorUse>> uses_;
  // Column by column (under the lock): 1 where the column has no editor or
  // one that makes no display text, so a worker stores its values as they
  // are, without asking any editor.
  std::vector<uint8_t> textless_;
  bool Textless(int32_t column) const { return size_t(uint32_t(column)) < textless_.size() && textless_[size_t(column)]; }
  // Under the lock: a stored value has no text; the one kept for the value
  // before goes.
  void DropTextLocked(int32_t line, int32_t column)
  {
    // Most columns never have a text: their store is passed over.
    if (TextsKept(column))
      DropKeptText(line, column);
  }
  void DropKeptText(int32_t line, int32_t column);
  // Whether the column's text store holds any text (under the lock).
  bool TextsKept(int32_t column) const
  {
    auto* texts = static_cast<const Grid_Line_Values_Variable*>(texts_.Store(column));
    return texts && texts->HeapUsed() > 0;
  }
  // On the mutex's quick way (the favoured thread, no call inside): the
  // value appended in place as the line's, where the column's store takes it
  // so and, for plainOnly, the column is plain and keeps no text (what the
  // column is is read inside only: the GUI thread changes it under the
  // lock). False: nothing was done.
  [[gnu::always_inline]] bool AppendQuick(int32_t line, int32_t column, const char* bytes, int32_t length,
                                          bool plainOnly)
  {
    if (!gGridLock.TryLockQuick())
      return false;
    bool stored = (!plainOnly || (Textless(column) && !TextsKept(column))) &&
                  values_.TryAppendValue(column, line, bytes, length);
    if (stored)
      ++lineChanges_;
    if (!gGridLock.UnlockQuick())
      gGridLock.WakeAfterQuick();
    return stored;
  }
  // The owner's store of a cell: with its before-store event, and the
  // store itself under the lock.
  void SetCellValueHeard(int32_t line, int32_t column, const char* bytes, int32_t length);
  void StoreCellValue(int32_t line, int32_t column, const char* bytes, int32_t length);
  // A worker's value the usual way: under the lock, with the column's text
  // worked out there or, for an editor whose display code may not run
  // under it, outside.
  void SetCellValueFromWorkerUsual(int32_t line, int32_t column, const char* bytes, int32_t length);
  Grid_Lines lines_;
  Grid_Values values_;
  Grid_Values texts_;
  Grid_Selections selections_;
  Grid_Formats formats_;
  Grid_CommandProcessors processors_;
  Grid_Format defaultFormat_;
  int32_t flags_;
  int32_t columnHeaderHeight_;
  int32_t rowHeaderWidth_;
  int32_t topLine_ = 0;
  int32_t firstColumn_ = 0;
  int32_t leadingFixed_ = 0;
  int32_t trailingFixed_ = 0;
  int32_t cornerOffset_ = 0;
  GridCnt* editor_ = nullptr;
  int32_t editLine_ = -1;
  int32_t editColumn_ = -1;
  bool editBeginning_ = false;
  bool editEnding_ = false;
  bool painting_ = false;
  bool popupOpen_ = false;
  // What the last paint drew.
  int32_t lastLine_ = 0;
  int32_t lastColumn_ = 0;
  bool lastLineFits_ = true;
  bool lastColumnFits_ = true;
  bool vScrollShown_ = false;
  bool hScrollShown_ = false;
  // Resizing a line or column by its header edge.
  int32_t resizeLine_ = -1;
  int32_t resizeColumn_ = -1;
  int32_t resizeStart_ = 0;
  int32_t resizeSize_ = 0;
  // Pressed headers: −1 none; −2 in the other field: the press is under the mouse.
  int32_t pressedColumn_ = -1;
  int32_t pressedLine_ = -1;
  wxBitmap buffer_;
  std::string configPrefix_;
  bool editable_ = true;
  int32_t selectionCursor_ = 0;
  // Changes (under the lock) whenever lines leave or move, so that work done
  // on line indexes without the lock can tell they still mean the same lines.
  uint64_t lineMoves_ = 0;
  // Changes when columns move to other positions (under the lock).
  uint64_t columnMoves_ = 0;
  // Changes (under the lock) whenever a value or text of a line already
  // there changes.
  uint64_t lineChanges_ = 0;
  // Set (under the lock) while SortLines works out the order.
  mutable std::unique_ptr<SortView> sortView_;
  // Made on the GUI thread; a worker's posted refresh finds the grid (or
  // nothing, once it is gone) through it.
  std::shared_ptr<wxWeakRef<TovGrid>> self_;
  std::atomic<bool> refreshPosted_{false};
  // Set once a handler of grid events (or of every event) is bound to the grid.
  bool gridHandlersBound_ = false;
  bool MayHandleGridEvents();
  // What the class of the object (its dynamic type, which changes while a
  // derived class is being built) says about handling grid events: its
  // event table and its TryBefore/TryAfter. Worked out once per class.
  const std::type_info* handlingClass_ = nullptr;
  bool classMayHandle_ = true;
  bool ClassMayHandleGridEvents();
  // Known to reach no handler at all: what a fill asks before each cell's
  // before-store event, at the price of a few loads.
  bool GridEventsUnheard()
  {
    return processors_.Count() == 0 && !gridHandlersBound_ && GetEventHandler() == this && !GetNextHandler() &&
           &typeid(*this) == handlingClass_ && !classMayHandle_ && !m_windowValidator;
  }
  wxDECLARE_EVENT_TABLE();
};

// The grid's calls for worker threads: lines and values stored under the
// grid lock, texts worked out where the editor allows, and one refresh
// queued to the GUI thread for many calls.
#include <algorithm>
#include <memory>
#include <vector>

#include "base/mainthread.h"
#include "grid/tovgrid.h"

// --- Worker side ----------------------------------------------------------

// Queued even on the GUI thread, so the calls of a fill made there refresh
// once, after it, and not once each.
void TovGrid::PostRefresh()
{
  if (refreshPosted_.exchange(true))
    return;
  std::shared_ptr<wxWeakRef<TovGrid>> self = self_;
  QueueToMain([self] {
    if (TovGrid* grid = self->get()) {
      grid->refreshPosted_ = false;
      grid->Refresh();
    }
  });
}

void TovGrid::RefreshFromWorker() { PostRefreshFromWorker(); }

int32_t TovGrid::AddLineFromWorker(int32_t height, const char* title, int64_t key, bool owned)
{
  int32_t position;
  {
    std::lock_guard<GridMutex> lock(gGridLock);
    position = lines_.Insert(-1, height, title, key, owned);
    values_.InsertLine(position);
    texts_.InsertLine(position);
  }
  PostRefreshFromWorker();
  return position;
}

int32_t TovGrid::AddLineFromWorker(int32_t height, const char* title, int64_t key, bool owned,
                                   const CellBytes* cells, int32_t cellCount)
{
  // Kept from line to line, so that a fill allocates no texts per line.
  thread_local std::vector<PendingText> pending;
  int32_t count;
  int32_t line = -1;
  {
    std::lock_guard<GridMutex> lock(gGridLock);
    count = std::max<int32_t>(std::min(cellCount, columns_.Count()), 0);
    if (pending.size() < size_t(count))
      pending.resize(size_t(count));
    bool here = true;
    for (int32_t column = 0; column < count && here; ++column)
      here = Textless(column) || TextWorkedOutLocked(column);
    if (here) {
      // Every text is worked out under the lock: the line goes in now.
      line = lines_.Insert(-1, height, title, key, owned);
      values_.InsertLine(line);
      texts_.InsertLine(line);
      for (int32_t column = 0; column < count; ++column) {
        if (Textless(column)) {
          values_.SetValue(column, line, cells[column].bytes, cells[column].length);
          continue;
        }
        PendingText& text = pending[size_t(column)];
        WorkOutTextLocked(column, text, cells[column].bytes, cells[column].length);
        values_.SetValue(column, line, cells[column].bytes, cells[column].length);
        // A new line's cell without a text has none to clear.
        if (text.has)
          KeepText(line, column, text, true);
      }
    } else {
      for (int32_t column = 0; column < count; ++column)
        TakeTextSource(column, pending[size_t(column)]);
    }
  }
  if (line < 0) {
    // On the GUI thread, a busy editor's texts come once it is free.
    for (int32_t column = 0; column < count; ++column)
      WorkOutText(pending[size_t(column)], cells[column].bytes, cells[column].length, -1, column);
    std::lock_guard<GridMutex> lock(gGridLock);
    line = lines_.Insert(-1, height, title, key, owned);
    values_.InsertLine(line);
    texts_.InsertLine(line);
    for (int32_t column = 0; column < count && column < columns_.Count(); ++column) {
      values_.SetValue(column, line, cells[column].bytes, cells[column].length);
      KeepText(line, column, pending[size_t(column)], true);
    }
  }
  // The first lines of an empty grid are painted as soon as they are there;
  // the ones after them wait for the worker's next refresh.
  if (line == 0)
    PostRefreshFromWorker();
  return line;
}

void TovGrid::SetCellValueFromWorker(int32_t line, int32_t column, const char* bytes, int32_t length)
{
  // A plain column's value, on the favoured thread, to a cell that keeps
  // no text.
  if (AppendQuick(line, column, bytes, length, true))
    return PostRefreshFromWorker();
  SetCellValueFromWorkerUsual(line, column, bytes, length);
}

void TovGrid::SetCellValueFromWorkerUsual(int32_t line, int32_t column, const char* bytes, int32_t length)
{
  PendingText pending;
  bool stored = false;
  {
    std::lock_guard<GridMutex> lock(gGridLock);
    if (Textless(column)) {
      // No text to work out: the value goes in as it is.
      ++lineChanges_;
      values_.SetValue(column, line, bytes, length);
      DropTextLocked(line, column);
      stored = true;
    } else if (TextWorkedOutLocked(column)) {
      WorkOutTextLocked(column, pending, bytes, length);
      ++lineChanges_;
      values_.SetValue(column, line, bytes, length);
      // Without a new text, only a text kept for the old value needs upkeep
      // (most columns keep none).
      if (pending.has || TextsKept(column))
        KeepText(line, column, pending, false, true);
      stored = true;
    } else {
      TakeTextSource(column, pending);
    }
  }
  if (!stored) {
    WorkOutText(pending, bytes, length, line, column);
    std::lock_guard<GridMutex> lock(gGridLock);
    ++lineChanges_;
    values_.SetValue(column, line, bytes, length);
    KeepText(line, column, pending, false, true);
  }
  PostRefreshFromWorker();
}

void TovGrid::ClearLinesFromWorker()
{
  {
    std::lock_guard<GridMutex> lock(gGridLock);
    ClearLinesUnlocked();
  }
  PostRefreshFromWorker();
}

#pragma once
// What the search window and its search thread share inside the grid
// library (tovloc.cpp, tovloc_thread.cpp).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "base/tovvar.h"
#include "grid/tovloc.h"

// What a search thread shares with its window. The GUI thread never waits
// for a thread that may be waiting for it, so the window may go while its
// thread still runs (inside a computed column's code, or waiting for a row
// filter's answer): this outlives both. The mutex is never held while
// anybody waits for anything else.
struct LocSearchState {
  std::recursive_mutex searchLock;
  std::mutex mutex;
  std::condition_variable changed;
  bool running = false;
  std::atomic<bool> stop{false};
  // The window was destroyed while its thread ran.
  bool windowGone = false;
  // The thread uses the window's table or grid now; it sets this only while
  // neither stop nor windowGone is set.
  bool touching = false;
  std::atomic<int32_t> found{0};

  // The thread is back from the owner's code: false when it must leave
  // without touching the window's things again.
  bool Resume()
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (stop.load() || windowGone)
      return false;
    touching = true;
    return true;
  }
  // The thread goes into the owner's code, which may wait for the GUI thread.
  void Suspend()
  {
    std::lock_guard<std::mutex> lock(mutex);
    touching = false;
    changed.notify_all();
  }
};

namespace locsearch {

// What a result cell shows of a column's value: a table's value through the
// column's mask, a computed one as text.
CTovVar ShownValue(CTovVar value, const CTovLocColumn& column, bool fromTable);

}  // namespace locsearch

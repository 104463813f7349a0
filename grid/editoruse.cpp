#include "grid/editoruse.h"

#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

#include <wx/thread.h>

#include "base/mainthread.h"
#include "grid/gridevents.h"

namespace grideditoruse {

struct Pass {
  GridCnt* editor;
  std::thread::id thread;
  bool overlap = false;
  bool inside = false;
  bool cancelled = false;
};

namespace {

struct Registry {
  std::mutex lock;
  std::condition_variable changed;
  std::list<Pass> passes;
};

Registry& Uses()
{
  static Registry* registry = new Registry;  // never destroyed: workers may outlive static destruction
  return *registry;
}

// Waits until done() holds, with the registry lock held by `lock`. The thread
// waited for may itself be waiting for the GUI (a box to show): the GUI thread
// runs those calls between short steps, and nothing else, since the caller is
// in the middle of changing the grid and no event handler may run under it.
template <typename Done>
void WaitUntil(std::unique_lock<std::mutex>& lock, Done done)
{
  Registry& r = Uses();
  bool main = wxIsMainThread();
  while (!done()) {
    if (!main) {
      r.changed.wait(lock);
      continue;
    }
    r.changed.wait_for(lock, std::chrono::milliseconds(10));
    if (done())
      break;
    lock.unlock();
    RunWaitingMainCalls();
    lock.lock();
  }
}

bool OtherThreadInside(const Registry& r, const GridCnt* editor, std::thread::id self)
{
  for (const Pass& p : r.passes)
    if (p.editor == editor && p.inside && p.thread != self)
      return true;
  return false;
}

void Remove(Registry& r, Pass* pass)
{
  for (auto it = r.passes.begin(); it != r.passes.end(); ++it)
    if (&*it == pass) {
      r.passes.erase(it);
      break;
    }
}

}  // namespace

Pass* Take(GridCnt* editor)
{
  if (!editor)
    return nullptr;
  // Asked while the editor surely stands in its column.
  bool overlap = editor->DisplayTextMayOverlap();
  Registry& r = Uses();
  std::lock_guard<std::mutex> lock(r.lock);
  r.passes.push_back(Pass{editor, std::this_thread::get_id(), overlap});
  return &r.passes.back();
}

bool RunDisplayText(Pass* pass, std::string& text, const char* bytes, int32_t length, bool& hasText)
{
  text.clear();
  hasText = false;
  if (!pass)
    return false;
  Registry& r = Uses();
  // Lets the pass go and wakes the waiters however this returns (the display
  // code may throw): a pass left inside would hold off every retiring of the
  // editor. Says whether the editor still stood when the pass went.
  struct Release {
    Registry& r;
    Pass* pass;
    bool released = false;
    bool operator()()
    {
      std::lock_guard<std::mutex> lock(r.lock);
      released = true;
      bool kept = !pass->cancelled;
      Remove(r, pass);
      r.changed.notify_all();
      return kept;
    }
    ~Release()
    {
      if (!released)
        (*this)();
    }
  } release{r, pass};
  std::thread::id self = std::this_thread::get_id();
  bool cancelled;
  {
    std::unique_lock<std::mutex> lock(r.lock);
    // The editor is alive while the pass is not cancelled: retiring waits
    // for no pass but the ones inside, and cancels the others first.
    if (!pass->overlap)
      WaitUntil(lock, [&] { return pass->cancelled || !OtherThreadInside(r, pass->editor, self); });
    cancelled = pass->cancelled;
    pass->inside = !cancelled;
  }
  if (cancelled) {
    release();
    return false;
  }
  pass->editor->DisplayText(text, bytes, length, hasText);
  if (!release()) {
    // Retired while it ran on this thread (the editor's code replaced it):
    // what it worked out belongs to nobody.
    text.clear();
    hasText = false;
    return false;
  }
  return true;
}

void Drop(Pass* pass)
{
  if (!pass)
    return;
  Registry& r = Uses();
  std::lock_guard<std::mutex> lock(r.lock);
  Remove(r, pass);
  r.changed.notify_all();
}

void Retire(GridCnt* editor)
{
  if (!editor)
    return;
  Registry& r = Uses();
  std::thread::id self = std::this_thread::get_id();
  std::unique_lock<std::mutex> lock(r.lock);
  for (Pass& p : r.passes)
    if (p.editor == editor)
      p.cancelled = true;
  r.changed.notify_all();
  WaitUntil(lock, [&] { return !OtherThreadInside(r, editor, self); });
}

}  // namespace grideditoruse

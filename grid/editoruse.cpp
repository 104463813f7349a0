#include "grid/editoruse.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <wx/thread.h>
#include <wx/weakref.h>
#include <wx/window.h>

#include "base/mainthread.h"
#include "grid/gridevents.h"

namespace grideditoruse {

namespace {

// An editor that is a window, followed from the GUI thread: a child of the
// grid goes with the grid when that is deleted first.
using Tracked = std::shared_ptr<wxWeakRef<wxWindow>>;

Tracked Track(GridCnt* editor)
{
  wxWindow* window = dynamic_cast<wxWindow*>(editor);
  return window ? std::make_shared<wxWeakRef<wxWindow>>(window) : nullptr;
}

// From the event loop, never under the caller: an editor is often a window,
// and the call may come from one of its own event handlers.
void DeleteOnGuiThread(GridCnt* editor, Tracked window)
{
  QueueToMain([editor, window] {
    if (window && !window->get())
      return;  // went with its parent
    delete editor;
  });
}

}  // namespace

// Owned together by the columns that hold the editor and by the passes taken
// to enter it: the last of them to let go deletes an editor the application
// handed to DeleteWhenUnused.
struct EditorUse {
  GridCnt* editor = nullptr;
  bool overlap = false;
  bool underGridLock = false;
  // Changes when the last column lets the editor go: passes taken before
  // are no longer let in.
  std::atomic<uint64_t> generation{0};
  // Set on the GUI thread before deleteWhenUnused.
  Tracked window;
  std::atomic<bool> deleteWhenUnused{false};
  std::mutex lock;
  std::condition_variable left;
  // Under lock.
  int32_t columns = 0;
  int32_t inside = 0;
  std::thread::id owner;  // the thread inside, for display code that may not overlap
  std::vector<std::function<void()>> whenFree;

  ~EditorUse()
  {
    if (deleteWhenUnused.load())
      DeleteOnGuiThread(editor, window);
  }
};

namespace {

// Editor -> its record, so that one editor in two columns has one record.
struct Registry {
  std::mutex lock;
  std::unordered_map<GridCnt*, std::weak_ptr<EditorUse>> uses;
};

Registry& Uses()
{
  static Registry* registry = new Registry;  // never destroyed: workers may outlive static destruction
  return *registry;
}

}  // namespace

std::shared_ptr<EditorUse> Attach(GridCnt* editor)
{
  if (!editor)
    return nullptr;
  std::shared_ptr<EditorUse> held;  // let go after the registry's lock
  Registry& r = Uses();
  std::lock_guard<std::mutex> lock(r.lock);
  std::weak_ptr<EditorUse>& slot = r.uses[editor];
  held = slot.lock();
  if (held) {
    std::lock_guard<std::mutex> useLock(held->lock);
    // A record no column holds any more may belong to an editor deleted
    // since, whose address this one took: it is not reused, unless a thread
    // is still inside (then it is this very editor, put back in a column:
    // a new record would let a second thread in beside that one).
    if ((held->columns > 0 || held->inside > 0) && !held->deleteWhenUnused.load()) {
      ++held->columns;
      return held;
    }
  }
  auto use = std::make_shared<EditorUse>();
  use->editor = editor;
  use->overlap = editor->DisplayTextMayOverlap();
  use->underGridLock = use->overlap && editor->DisplayTextUnderGridLock();
  use->columns = 1;
  slot = use;
  return use;
}

Pass Take(const std::shared_ptr<EditorUse>& use)
{
  Pass pass;
  if (use) {
    pass.use = use;
    pass.generation = use->generation.load(std::memory_order_acquire);
  }
  return pass;
}

bool UnderGridLock(const std::shared_ptr<EditorUse>& use) { return use && use->underGridLock; }

Outcome RunDisplayText(Pass& pass, std::string& text, const char* bytes, int32_t length, bool& hasText)
{
  text.clear();
  hasText = false;
  if (!pass.use)
    return Outcome::kCancelled;
  const uint64_t generation = pass.generation;
  // Holding the record holds off the editor's deletion.
  std::shared_ptr<EditorUse> use;
  if (pass.use->overlap) {
    use = std::move(pass.use);
    if (use->generation.load() != generation)
      return Outcome::kCancelled;
    use->editor->DisplayText(text, bytes, length, hasText);
  } else {
    const std::thread::id self = std::this_thread::get_id();
    const bool main = wxIsMainThread();
    {
      std::unique_lock<std::mutex> lock(pass.use->lock);
      for (;;) {
        if (pass.use->generation.load() != generation) {
          // Held past the lock's release (this may be the record's last owner).
          use = std::move(pass.use);
          return Outcome::kCancelled;
        }
        if (pass.use->inside == 0 || pass.use->owner == self)
          break;
        // The thread inside may be waiting for the GUI thread (a box it
        // shows): the GUI thread does not wait (the caller may ask WhenFree).
        if (main)
          return Outcome::kBusy;
        pass.use->left.wait(lock);
      }
      use = std::move(pass.use);
      ++use->inside;
      use->owner = self;
    }
    // Leaves however the display code ends (it may throw).
    struct Leave {
      EditorUse& use;
      ~Leave()
      {
        std::vector<std::function<void()>> calls;
        {
          std::lock_guard<std::mutex> lock(use.lock);
          if (--use.inside == 0) {
            use.owner = std::thread::id();
            calls.swap(use.whenFree);
          }
          use.left.notify_all();
        }
        for (auto& call : calls)
          QueueToMain(std::move(call));
      }
    };
    Leave leave{*use};
    use->editor->DisplayText(text, bytes, length, hasText);
  }
  if (use->generation.load() != generation) {
    // Retired while it ran: what it worked out belongs to nobody.
    text.clear();
    hasText = false;
    return Outcome::kCancelled;
  }
  return Outcome::kRan;
}

void WhenFree(Pass& pass, std::function<void()> call)
{
  std::shared_ptr<EditorUse> use = std::move(pass.use);
  pass.use.reset();
  if (!use || !call)
    return;
  {
    std::lock_guard<std::mutex> lock(use->lock);
    if (use->inside > 0 && use->owner != std::this_thread::get_id()) {
      use->whenFree.push_back(std::move(call));
      return;
    }
  }
  // Left meanwhile.
  QueueToMain(std::move(call));
}

void Retire(const std::shared_ptr<EditorUse>& use)
{
  if (!use)
    return;
  std::lock_guard<std::mutex> lock(use->lock);
  if (--use->columns > 0)
    return;
  use->generation.fetch_add(1);
  // Workers waiting their turn find their pass gone.
  use->left.notify_all();
}

void DeleteWhenUnused(GridCnt* editor)
{
  if (!editor)
    return;
  std::shared_ptr<EditorUse> use;
  {
    Registry& r = Uses();
    std::lock_guard<std::mutex> lock(r.lock);
    auto it = r.uses.find(editor);
    if (it != r.uses.end()) {
      use = it->second.lock();
      r.uses.erase(it);
    }
  }
  if (!use) {
    DeleteOnGuiThread(editor, Track(editor));
    return;
  }
  // Deleted when the last owner lets the record go: here, or a thread
  // still inside the editor's code.
  use->window = Track(editor);
  use->deleteWhenUnused = true;
}

}  // namespace grideditoruse

#include "grid/editoruse.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <wx/thread.h>

#include "base/mainthread.h"
#include "grid/gridevents.h"

namespace grideditoruse {

struct EditorUse {
  GridCnt* editor = nullptr;
  bool overlap = false;
  // Changes when the last column lets the editor go: passes taken before
  // are no longer let in.
  std::atomic<uint64_t> generation{0};
  // Threads inside display code that may overlap: counted without the lock,
  // since every cell a worker stores passes here.
  std::atomic<int32_t> overlapping{0};
  std::atomic<bool> deleteWhenUnused{false};
  std::atomic<bool> deleted{false};
  std::mutex lock;
  std::condition_variable left;
  // Under lock.
  int32_t columns = 0;
  int32_t inside = 0;
  std::thread::id owner;  // the thread inside, for display code that may not overlap
  std::vector<std::function<void()>> whenFree;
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

// From the event loop, never under the caller: an editor is often a window,
// and the call may come from one of its own event handlers.
void DeleteOnGuiThread(GridCnt* editor)
{
  QueueToMain([editor] { delete editor; });
}

void Forget(GridCnt* editor, const EditorUse* use);

// Under the record's lock: whether the editor is to be deleted now (set to
// be, and no thread left inside it).
GridCnt* DueForDeletion(EditorUse& use)
{
  if (!use.deleteWhenUnused.load() || use.deleted.load() || use.inside > 0 || use.overlapping.load() > 0)
    return nullptr;
  use.deleted = true;
  return use.editor;
}

void DeleteNow(EditorUse& use, GridCnt* editor)
{
  if (!editor)
    return;
  Forget(editor, &use);
  DeleteOnGuiThread(editor);
}

void Forget(GridCnt* editor, const EditorUse* use)
{
  Registry& r = Uses();
  std::lock_guard<std::mutex> lock(r.lock);
  auto it = r.uses.find(editor);
  if (it == r.uses.end())
    return;
  std::shared_ptr<EditorUse> held = it->second.lock();
  if (!held || held.get() == use)
    r.uses.erase(it);
}

}  // namespace

std::shared_ptr<EditorUse> Attach(GridCnt* editor)
{
  if (!editor)
    return nullptr;
  Registry& r = Uses();
  std::lock_guard<std::mutex> lock(r.lock);
  std::weak_ptr<EditorUse>& slot = r.uses[editor];
  if (std::shared_ptr<EditorUse> use = slot.lock()) {
    std::lock_guard<std::mutex> useLock(use->lock);
    // A record no column holds any more may belong to an editor deleted
    // since, whose address this one took: it is not reused.
    if (use->columns > 0 && !use->deleted) {
      ++use->columns;
      return use;
    }
  }
  auto use = std::make_shared<EditorUse>();
  use->editor = editor;
  use->overlap = editor->DisplayTextMayOverlap();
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

Outcome RunDisplayText(Pass& pass, std::string& text, const char* bytes, int32_t length, bool& hasText)
{
  text.clear();
  hasText = false;
  if (!pass.use)
    return Outcome::kCancelled;
  // Kept in the pass only when the editor is busy (see WhenFree).
  std::shared_ptr<EditorUse> use;
  if (pass.use->overlap)
    use = std::move(pass.use);
  const uint64_t generation = pass.generation;
  if (use) {
    // The count goes up before the editor is looked at again: whoever
    // retires and deletes it either sees this thread inside or is seen by it.
    struct Leave {
      EditorUse& use;
      ~Leave()
      {
        if (use.overlapping.fetch_sub(1) == 1 && use.deleteWhenUnused.load()) {
          GridCnt* editor;
          {
            std::lock_guard<std::mutex> lock(use.lock);
            editor = DueForDeletion(use);
          }
          DeleteNow(use, editor);
        }
      }
    };
    use->overlapping.fetch_add(1);
    Leave leave{*use};
    if (use->generation.load() != generation || use->deleted.load())
      return Outcome::kCancelled;
    use->editor->DisplayText(text, bytes, length, hasText);
    if (use->generation.load() != generation) {
      text.clear();
      hasText = false;
      return Outcome::kCancelled;
    }
    return Outcome::kRan;
  }
  const std::thread::id self = std::this_thread::get_id();
  const bool main = wxIsMainThread();
  {
    std::unique_lock<std::mutex> lock(pass.use->lock);
    for (;;) {
      if (pass.use->generation.load() != generation || pass.use->deleted) {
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
      GridCnt* toDelete = nullptr;
      {
        std::lock_guard<std::mutex> lock(use.lock);
        if (--use.inside == 0) {
          use.owner = std::thread::id();
          calls.swap(use.whenFree);
          toDelete = DueForDeletion(use);
        }
        use.left.notify_all();
      }
      DeleteNow(use, toDelete);
      for (auto& call : calls)
        QueueToMain(std::move(call));
    }
  };
  {
    Leave leave{*use};
    use->editor->DisplayText(text, bytes, length, hasText);
  }
  if (use->generation.load(std::memory_order_acquire) != generation) {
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
  use->generation.fetch_add(1, std::memory_order_acq_rel);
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
      if (!use || use->columns == 0)
        r.uses.erase(it);
    }
  }
  if (use) {
    // The last thread to leave hands it to the GUI thread.
    GridCnt* due;
    {
      std::lock_guard<std::mutex> lock(use->lock);
      use->deleteWhenUnused = true;
      due = DueForDeletion(*use);
    }
    DeleteNow(*use, due);
    return;
  }
  DeleteOnGuiThread(editor);
}

}  // namespace grideditoruse

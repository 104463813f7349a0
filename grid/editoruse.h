#pragma once
// Who is inside a cell editor's display code.
//
// A grid works out display texts with no lock held, on the GUI thread and on
// the workers that fill it, and it does not own its editors. The display code
// may run the application's code, and that code may wait for the GUI thread
// (a box, a main-thread call). The GUI thread therefore never waits here:
//
// - Each editor a grid column holds has a use record (EditorUse), owned
//   together by the columns holding the editor and by the passes taken to
//   enter it. A pass is taken under the grid lock together with the editor
//   pointer.
// - An editor that leaves its column is retired: passes taken before that
//   are no longer let in, and what a thread inside it works out is thrown
//   away. Retiring waits for nobody.
// - The framework's own display code that may overlap waits for nothing and
//   runs none of the application's: a worker storing values runs it under
//   the grid lock itself, with no pass (the editor cannot leave its column
//   meanwhile). Display code of the application's never runs under it.
// - A worker waits its turn when another thread is inside an editor whose
//   display code may not overlap. The GUI thread never does: it is told the
//   editor is busy, and a call handed in is queued to the GUI thread once the
//   last thread has left the editor.
// - An editor that left its columns is deleted through DeleteWhenUnused, on
//   the GUI thread from its event loop, once the last owner of its record
//   let it go (no thread is or will be inside it).
//
// Lock order: the grid lock before a use record's own lock.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class GridCnt;

namespace grideditoruse {

struct EditorUse;

// The right to enter an editor's display code, taken with the editor pointer.
struct Pass {
  std::shared_ptr<EditorUse> use;
  uint64_t generation = 0;
};

// The use record of an editor that goes into a column (made on first use,
// shared by every column that holds the editor). Null for no editor. GUI
// thread; asks the editor whether its display code may overlap.
std::shared_ptr<EditorUse> Attach(GridCnt* editor);
// A pass for the column's record (empty for none); under the grid lock.
Pass Take(const std::shared_ptr<EditorUse>& use);
// Whether the editor answered that its display code may overlap and may run
// under the grid lock: that code is the framework's own, waits for nothing
// and runs none of the application's, so the grid runs it under its lock,
// with no pass. False for no record.
bool UnderGridLock(const std::shared_ptr<EditorUse>& use);

enum class Outcome {
  kRan,        // the text was worked out
  kCancelled,  // the editor was retired: nothing is kept
  kBusy,       // GUI thread, another thread inside: nothing ran
};
// Runs the editor's display text for the pass, which it lets go, unless the
// editor is busy: on the GUI thread an editor busy on another thread is not
// waited for, and the pass is kept for WhenFree.
Outcome RunDisplayText(Pass& pass, std::string& text, const char* bytes, int32_t length, bool& hasText);
// After kBusy: queues the call to the GUI thread once the editor is free
// again (at once if it already is), and lets the pass go.
void WhenFree(Pass& pass, std::function<void()> call);
// The editor no longer stands in the columns that held it: passes taken
// before now are not let in. Returns at once.
void Retire(const std::shared_ptr<EditorUse>& use);
// Deletes an editor that left every column, once no thread is inside it.
void DeleteWhenUnused(GridCnt* editor);

}  // namespace grideditoruse

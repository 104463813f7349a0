#pragma once
// Who is inside a cell editor's display code, or on the way there.
//
// A grid works out display texts with no lock held, on the GUI thread and on
// the workers that fill it, and it does not own its editors: the application
// deletes an editor once it has replaced it. Every display text therefore
// goes through a pass taken under the grid lock together with the editor
// pointer. Entering the editor waits while another thread is inside it
// (unless the editor says its display code may overlap), and retiring an
// editor cancels the passes not yet inside and waits for the threads that
// are, so that no thread is or will be inside it afterwards.
//
// Lock order: the grid lock before this registry's own lock; nothing waits
// while holding the grid lock. Waits on the GUI thread run no application
// event, only the calls workers wait on (RunOnMainAndWait).

#include <cstdint>
#include <string>

class GridCnt;

namespace grideditoruse {

struct Pass;

// Registers a pass for the editor (null: none). Cheap; call it where the
// editor pointer is read, under the grid lock.
Pass* Take(GridCnt* editor);
// Runs the editor's display text for the pass and lets the pass go. false
// (nothing run, hasText false) when the editor was retired since the pass
// was taken.
bool RunDisplayText(Pass* pass, std::string& text, const char* bytes, int32_t length, bool& hasText);
// Lets a pass go without running anything.
void Drop(Pass* pass);
// Called once the editor no longer stands in the grid's column: cancels its
// passes not yet inside and waits for the threads inside it. The calling
// thread's own run (the editor's code replacing itself) is not waited for.
void Retire(GridCnt* editor);

}  // namespace grideditoruse

#pragma once
// Handing work to the GUI thread: GTK windows belong to it, so a worker that
// must touch a window or show a box goes through these.

#include <functional>

class wxApp;

// The application when it is a GUI one; null before the application exists
// and in a console process (a web print request runs as one). Windows, the
// top window and GUI event loops are reached only through it; what any
// application offers (Yield, CallAfter, the name) goes through
// wxAppConsole::GetInstance().
wxApp* GuiApp();

// Runs fn on the GUI thread and returns once it has run; what fn throws is
// thrown here. On the GUI thread, or before the application exists, fn runs
// at once.
void RunOnMainAndWait(const std::function<void()>& fn);

// GUI thread only: runs the calls workers wait on through RunOnMainAndWait,
// and no other event. For a GUI-thread wait on a worker that may itself be
// waiting on the GUI, where running application events would let handlers
// change what the waiting code stands on.
void RunWaitingMainCalls();

// Hands fn to the GUI thread and returns at once. On the GUI thread fn runs at
// once; without an application it is dropped. A window fn touches may be gone
// by the time it runs: hold it through a wxWeakRef made on the GUI thread.
void PostToMain(std::function<void()> fn);

// Hands fn to the GUI thread's event queue and returns at once, also on the
// GUI thread, where fn runs when the loop next handles events: work asked
// for many times in a row (a refresh) is then done once. Without an
// application it is dropped.
void QueueToMain(std::function<void()> fn);

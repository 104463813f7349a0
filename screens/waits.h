#pragma once
// Waiting on the GUI thread without freezing the windows.

#include <cstdint>

// Waits ms milliseconds. On the main thread it waits in short steps and runs
// the pending events between them, so windows repaint and buttons answer;
// elsewhere it simply sleeps.
void WaitPumpingEvents(int32_t ms);

/*
 * Waits about ms milliseconds, returning at once for zero or less; on the main thread with an
 * application object it alternates event yields with 10 ms sleeps until a steady deadline passes.
 */
#include "screens/waits.h"

#include <chrono>
#include <thread>

#include <wx/app.h>
#include <wx/thread.h>
#include <wx/utils.h>

#include "screens/tovjan.h"

void WaitPumpingEvents(int32_t ms)
{
  if (ms <= 0)
    return;
  if (!wxIsMainThread() || !wxAppConsole::GetInstance()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return;
  }
  // A steady-clock deadline keeps the total near ms however long each yield runs; the last step
  // may overshoot it.
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    YieldIfMainThread();
    wxMilliSleep(10);
  }
}

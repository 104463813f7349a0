#pragma once
// The status window as the loader and the update thread see it: its one
// label and the window itself. Both write their progress into it; the update
// thread does so from its own thread, and GTK windows belong to the main
// thread, so every change goes through the functions below, which do the
// work at once on the main thread and hand it to the main thread otherwise.
// A change that arrives after the window was closed does nothing.

#include <cstdint>
#include <type_traits>

#include <wx/window.h>
#include <wx/weakref.h>

#include "base/tovvar.h"

class CTovSta;
class CTStatic;

struct LoaderContext {
  CTStatic* label = nullptr;  // gSplashText
  CTovSta* status = nullptr;  // gSplash
  // Main thread only: they tell whether the windows still exist.
  wxWeakRef<wxWindow> labelRef;
  wxWeakRef<wxWindow> frameRef;
  // The window's look before the download changed it.
  long normalStyle = 0;
  int32_t normalWidth = 0;
  int32_t normalHeight = 0;
  bool downloadLook = false;
};

// Ties the context to an open status window and its label (main thread).
void BindLoaderContext(LoaderContext* context, CTovSta* status, CTStatic* label);

// The label's text; on the main thread the window repaints at once.
void SetStatusText(LoaderContext* context, const CTovVar& text);
// The window's title.
void SetStatusTitle(LoaderContext* context, const CTovVar& title);
// Hidden while a message box or a question is up, shown again afterwards.
void HideStatus(LoaderContext* context);
void ShowStatus(LoaderContext* context);
// During a download the window becomes a small captioned tool window, a
// little taller, no longer above every other window; off restores it.
void SetStatusDownloadLook(LoaderContext* context, bool on);
// Closes the window and wakes the main loop, which then finds no window left
// and ends.
void CloseStatus(LoaderContext* context);


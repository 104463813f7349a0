#pragma once
// CTovSta: the small window that shows one line about what the program is
// doing while it has no other window to show. It is a read-only record
// screen without a table; while it is open every other top-level window of
// the program is disabled.
//
// Typical use: construct; create a CTStatic on GetPanel() and add it with
// AddControl (no label text, kind 2); Open; for every step change the
// label's text and call Update; finally Close.

#include "screens/peg.h"

class CTovSta : public CTovPeg {
 public:
  CTovSta(wxWindow* parent, const char* title, long frameStyle);
  ~CTovSta() override;

  // Lays out, centres and shows the window, and disables all the others.
  void Open();
  // Lets the window repaint after its text changed; does nothing off the
  // main thread.
  void Update();
  // Enables the other windows again and destroys the window (and with it
  // this object). GUI thread only: another thread hands it over with
  // CloseFromAnyThread.
  void Close();
  // Close, run by the main thread whichever thread asks.
  static void CloseFromAnyThread(CTovSta* status);

 private:
  wxWindowDisabler* disabler_ = nullptr;
};

#pragma once
// The small window a print job shows while it runs: what is printed, where,
// the current step, and "Cancelar". Every other window of the program stays
// disabled meanwhile.

#include "screens/peg.h"

class CTButton;
class CTovPrinter;

// Id of the "Cancelar" button.
constexpr int32_t kProgressCancelId = 4096;

class CTovPrinterDialog : public CTovPeg {
 public:
  CTovPrinterDialog(wxWindow* parent, CTovPrinter* printer);
  ~CTovPrinterDialog() override;

  CTovPrinter* GetPrinter() const { return printer_; }
  CTButton* GetCancelButton() const { return cancel_; }
  void SetCancelButton(CTButton* button) { cancel_ = button; }
  // The printer goes away first: the dialog must not call it any more.
  void ForgetPrinter() { printer_ = nullptr; }

  // "Cancelar": disabled at once, so a second click cannot happen.
  static void OnCancel(CTovJan* screen, wxEvent* event);

 private:
  CTovPrinter* printer_;
  CTButton* cancel_ = nullptr;
};

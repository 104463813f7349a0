#pragma once
// The simple own controls: check box, push button, label, colour field,
// month calendar, keyboard-shortcut field and timer. All but the timer offer
// the value interface CTovCtrl; all are created at (0, 0) and placed by the
// screen's layout. One-line controls are as high as GetMenuBarHeight.

#include <cstdint>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/window.h>

#include "screens/tovctrl.h"

// Check box with the values "S" (ticked) and "N". Every click sends
// gControlToggledType with its id up to the screen.
class CTCheck : public wxCheckBox, public CTovCtrl {
 public:
  CTCheck(wxWindow* parent, int32_t id, const char* caption, int32_t width);

  void SetValue(const CTovVar& value) override;
  CTovVar GetValue() override;
  wxWindow* GetWindow() override { return this; }
  bool IsModified() override;
  void SetReadOnly(bool readOnly) override { Enable(!readOnly); }

  void OnClick(wxCommandEvent& event);

 private:
  CTovVar setValue_;
  wxDECLARE_EVENT_TABLE();
};

class CTButton : public wxButton, public CTovCtrl {
 public:
  CTButton(wxWindow* panel, int32_t id, const char* caption, int32_t width);
  wxWindow* GetWindow() override { return this; }
};

class CTStatic : public wxStaticText, public CTovCtrl {
 public:
  CTStatic(wxWindow* panel, const char* text, int32_t width);
  wxWindow* GetWindow() override { return this; }
};

// Colour field: its value is a colour as three bytes (red, green, blue), or,
// when it was set with a number, the int32 red << 16 | green << 8 | blue.
// A click opens the colour dialog.
class CTCor : public wxWindow, public CTovCtrl {
 public:
  CTCor(wxWindow* panel, int32_t id, int32_t width);

  void SetValue(const CTovVar& value) override;
  CTovVar GetValue() override;
  wxWindow* GetWindow() override { return this; }
  bool IsModified() override;
  void SetReadOnly(bool readOnly) override { Enable(!readOnly); }

  // The colour being shown.
  wxColour GetColourShown() const;

  void OnPaint(wxPaintEvent& event);
  void OnLeftDown(wxMouseEvent& event);

 private:
  void SetColourBytes(uint8_t red, uint8_t green, uint8_t blue);

  CTovVar setValue_;
  CTovVar colour_;
  wxDECLARE_EVENT_TABLE();
};

// Month sheet: a header row of weekday initials and the days of the shown
// month; a click chooses a day and sends a button-clicked event with the
// calendar's id to its parent.
class CTCalendario : public wxWindow, public CTovCtrl {
 public:
  CTCalendario(wxWindow* panel, int32_t id, int32_t width);

  void SetValue(const CTovVar& value) override;
  CTovVar GetValue() override { return date_; }
  wxWindow* GetWindow() override { return this; }
  bool IsModified() override;
  void SetReadOnly(bool readOnly) override { Enable(!readOnly); }

  const CTovVar& GetShownDate() const { return shown_; }
  // Shows and selects a date without making it the value last set, so the
  // calendar counts as changed (defined with the date chooser).
  void SetDate(const CTovVar& date);
  // Top-left corner of the cell of a column (0 = Sunday) and row (0 = header).
  wxPoint CellOrigin(int32_t column, int32_t row) const;
  // Column and row of a day of the shown month.
  void DayCell(int32_t day, int32_t* column, int32_t* row) const;

  void OnPaint(wxPaintEvent& event);
  void OnLeftDown(wxMouseEvent& event);

 private:
  double CellWidth() const;
  double CellHeight() const;

  CTovVar setValue_;
  CTovVar date_;
  CTovVar shown_;
  wxDECLARE_EVENT_TABLE();
};

// Shortcut modifier bits of CTAtalho's value.
enum ShortcutBits : int32_t {
  SHORTCUT_SHIFT = 0x10000,
  SHORTCUT_CTRL = 0x20000,
  SHORTCUT_ALT = 0x40000,
};

// Keyboard-shortcut field: the key the user presses becomes the value (key in
// the low 16 bits, modifier bits above), shown as text such as "<CTL>+A".
class CTAtalho : public wxTextCtrl, public CTovCtrl {
 public:
  CTAtalho(wxWindow* parent, int32_t id, int32_t width);

  void SetValue(const CTovVar& value) override;
  CTovVar GetValue() override { return CTovVar(int(shortcut_)); }
  wxWindow* GetWindow() override { return this; }
  bool IsModified() override;
  void SetReadOnly(bool readOnly) override { readOnly_ = readOnly; }

  int32_t GetShortcut() const { return shortcut_; }
  void OnChar(wxKeyEvent& event);

 private:
  void ShowShortcut();

  int32_t shortcut_ = 0;
  CTovVar setValue_;
  bool readOnly_ = false;
  wxDECLARE_EVENT_TABLE();
};

// Timer that calls a plain function; a one-shot timer may delete itself once
// it has fired.
class CTTimer : public wxTimer {
 public:
  using Callback = void (*)(CTTimer* timer);
  CTTimer(Callback callback, int32_t intervalMs, bool continuous, bool deleteWhenStopped);

  void Notify() override;

 private:
  Callback callback_;
  int32_t interval_;
  bool continuous_;
  bool deleteWhenStopped_;
};

#pragma once
// Drop-down list CTChoice and combo box CTCombo with the value interface.
//
// A CTChoice's value is the selected index, or an element of a parallel list
// of values, or a one-character code. Typing the beginning of an item
// (without regard to case) jumps to it.

#include <cstdint>
#include <string>

#include <wx/choice.h>
#include <wx/combobox.h>

#include "screens/tovctrl.h"

// Code and text of one item of the pairs constructor; a null code ends the array.
struct CTChoiceItem {
  const char* code;
  const char* text;
};

// Appends one byte to a typed prefix as the typing search of the lists does:
// Backspace removes the last byte, any other key adds its byte upper-cased.
// Returns false for keys the lists pass on (Tab, arrows, function and
// movement keys, Ctrl or Alt down).
bool AppendTypedKey(CTovVar& prefix, const wxKeyEvent& event);
// Whether an item begins with the typed prefix, both sides through the
// upper-case table: items in any case, accented letters included, match
// what the user typed.
bool StartsWithTyped(const std::string& item, const CTovVar& prefix);

class CTChoice : public wxChoice, public CTovCtrl {
 public:
  CTChoice(wxWindow* parent, int32_t id, int32_t width, int32_t ignored);
  // One item per code character, taken from the following arguments (const
  // char*), stopping early at a null.
  CTChoice(wxWindow* panel, int32_t id, int32_t width, int32_t ignored, const char* codes, ...);
  // A non-empty text firstItem becomes item 0 with the code " "; then one
  // item per pair.
  CTChoice(wxWindow* panel, int32_t id, int32_t width, int32_t ignored, const CTChoiceItem* pairs,
           CTovVar firstItem);
  // Up to count items (no limit when count <= 0) from the following const
  // char* arguments, stopping at a null.
  CTChoice(wxWindow* panel, int32_t id, int32_t width, int32_t ignored, int32_t count, ...);

  // Item i stands for element i + 1 of the list (not owned; null: none).
  void SetItemValues(CTovVar* values) { values_ = values; }
  // Returns the character after the source's terminating zero.
  const char* SetCodes(const char* codes);
  const std::string& GetCodes() const { return codes_; }
  const CTovVar& GetTypedPrefix() const { return typed_; }

  void SetValue(const CTovVar& value) override;
  CTovVar GetValue() override;
  wxWindow* GetWindow() override { return this; }
  bool IsModified() override;
  void SetReadOnly(bool readOnly) override { Enable(!readOnly); }

  void OnKillFocus(wxFocusEvent& event);
  void OnChar(wxKeyEvent& event);

 private:
  void AppendItem(const char* text);
  void SelectIfValid(int index);

  CTovVar* values_ = nullptr;
  std::string codes_;
  CTovVar setValue_;
  CTovVar typed_;
  wxDECLARE_EVENT_TABLE();
};

class CTCombo : public wxComboBox, public CTovCtrl {
 public:
  CTCombo(wxWindow* parent, int32_t id, int32_t width, int32_t height);

  void SetValue(const CTovVar& value) override;
  CTovVar GetValue() override;
  wxWindow* GetWindow() override { return this; }
  bool IsModified() override;
  void SetReadOnly(bool readOnly) override { Enable(!readOnly); }

 private:
  CTovVar setValue_;
};

// Selects the item and tells the control's own handlers, as a click would.
void PostChoiceSelected(wxChoice* control, int index);

#pragma once
// The grid's three built-in cell editors: a text field, a check box and a
// choice list. Each is a hidden child of the grid, shown over a cell while it
// is edited; on losing the focus it asks the grid to end the edit. Up and
// Down (text and check box), Tab and Esc (all three) are the grid's keys:
// they move or end the edit.

#include <cstdint>
#include <string>
#include <typeinfo>
#include <vector>

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/textctrl.h>

#include "base/tovvar.h"
#include "grid/gridevents.h"

// Text: the value is the text with its terminating NUL; an empty text is no
// value.
class TGridEdit : public wxTextCtrl, public GridCnt {
 public:
  TGridEdit(wxWindow* grid, wxWindowID id, const char* text = "");
  wxWindow* GetWindow() override { return this; }
  void GetValue(std::string& bytes) override;
  void SetValue(const char* bytes, int32_t length) override;
  void DisplayText(std::string& text, const char* bytes, int32_t length, bool& hasText) override;
  bool DisplayTextMayOverlap() override { return true; }
  bool DisplayTextUnderGridLock() override { return typeid(*this) == typeid(TGridEdit); }
  bool MakesNoDisplayText() override { return typeid(*this) == typeid(TGridEdit); }
  void DrawCell(wxDC& dc, int32_t x, int32_t y, int32_t width, int32_t height, const char* text,
                int32_t length) override;
  using wxTextCtrl::GetValue;
  using wxTextCtrl::SetValue;

 private:
  void OnKeyDown(wxKeyEvent& event);
  void OnKillFocus(wxFocusEvent& event);
};

// Check box: one byte, 1 ticked, 0 not; shown as "a" (ticked) or "c".
class TGridCheckBox : public wxCheckBox, public GridCnt {
 public:
  TGridCheckBox(wxWindow* grid, wxWindowID id, const char* label = "");
  wxWindow* GetWindow() override { return this; }
  void GetValue(std::string& bytes) override;
  void SetValue(const char* bytes, int32_t length) override;
  void DisplayText(std::string& text, const char* bytes, int32_t length, bool& hasText) override;
  bool DisplayTextMayOverlap() override { return true; }
  bool DisplayTextUnderGridLock() override { return typeid(*this) == typeid(TGridCheckBox); }
  int32_t ValueSize() override { return 1; }
  void DrawCell(wxDC& dc, int32_t x, int32_t y, int32_t width, int32_t height, const char* text,
                int32_t length) override;
  using wxCheckBox::GetValue;
  using wxCheckBox::SetValue;

 private:
  void OnKeyDown(wxKeyEvent& event);
  void OnKillFocus(wxFocusEvent& event);
  std::string label_;
};

// Choice: the selected index as int32 (no value selects item 0); shown as the
// item's text, " " for none. Typing searches the items by their beginning.
class TGridSelection : public wxChoice, public GridCnt {
 public:
  // items: a null-terminated list of CP1252 texts, or null.
  TGridSelection(wxWindow* grid, wxWindowID id, const char* const* items = nullptr);
  wxWindow* GetWindow() override { return this; }
  void GetValue(std::string& bytes) override;
  void SetValue(const char* bytes, int32_t length) override;
  void DisplayText(std::string& text, const char* bytes, int32_t length, bool& hasText) override;
  bool DisplayTextMayOverlap() override { return true; }
  bool DisplayTextUnderGridLock() override { return typeid(*this) == typeid(TGridSelection); }
  int32_t ValueSize() override { return 4; }
  void DrawCell(wxDC& dc, int32_t x, int32_t y, int32_t width, int32_t height, const char* text,
                int32_t length) override;
  const std::string& SearchText() const { return search_; }

 private:
  void OnChar(wxKeyEvent& event);
  void OnKillFocus(wxFocusEvent& event);
  void Search();
  // The item texts, kept here too so that display texts can be computed
  // off the GUI thread (a worker filling the grid) without touching GTK.
  std::vector<std::string> items_;
  std::string search_;
};

// Sends the end-edit request of an editor window to its grid (its parent);
// newFocus is the window that takes the focus, when known.
void RequestGridEndEdit(wxWindow* editor, wxWindow* newFocus);

// Up, Down, Tab and Esc of an editor handed to its grid; false for other keys.
bool PassKeyToGrid(wxWindow* editor, wxKeyEvent& event);
// The focus went to the editor itself or into one of its parts.
bool FocusStaysInside(wxWindow* editor, wxFocusEvent& event);
// An editor's focus loss: lets the event go on and, unless the focus moved
// within the editor, asks the grid to end the edit.
void EndEditUnlessFocusStays(wxWindow* editor, wxFocusEvent& event);
// Where an editor lies over its cell: a field covers the cell; a list picker
// stands a little inside it and drops its list below.
void SetFieldEditArea(Grid_Format& format);
void SetPickerEditArea(Grid_Format& format);
// A choice cell's bytes: the item index, four bytes little-endian.
std::string IndexToBytes(int32_t index);
// The index in a choice cell's first four bytes.
int32_t IndexFromBytes(const char* bytes);
// A cell's bytes: the serialised value (empty when it can't be serialised).
std::string SerializedCell(const CTovVar& value);
// The check box face of a cell with its label at its right.
void DrawGridCheckBox(wxWindow* window, wxDC& dc, int32_t x, int32_t y, int32_t height, bool checked,
                      const std::string& label);

#pragma once
// Cell editors of the record grids on the framework's own controls. Cell
// values are serialised CTovVar bytes, except the choice list's, which is its
// item index. Each editor is a hidden child of the grid until it edits a cell.

#include <cstdint>
#include <string>
#include <typeinfo>
#include <vector>

#include <wx/button.h>

#include "base/published.h"
#include "base/tovvar.h"
#include "grid/gridevents.h"
#include "screens/choice.h"
#include "screens/controls.h"
#include "screens/selcad.h"
#include "screens/valueedit.h"

class TovGrd;

// Turns a value into the text a cell shows.
using GEdiDisplayCallback = CTovVar (*)(const CTovVar& value);

class CTGEdi : public CTovEdi, public CTGridCtrl {
 public:
  CTGEdi(wxWindow* grid, wxWindowID id, int32_t flags, int32_t maxLength, const char* mask,
         EdiValidateCallback validate = nullptr, EdiNotifyCallback focus = nullptr, EdiNotifyCallback change = nullptr,
         EdiNotifyCallback chooser = nullptr, EdiConvertCallback convert = nullptr,
         GEdiDisplayCallback display = nullptr);

  wxWindow* GetWindow() override { return this; }
  void GetValue(std::string& bytes) override;
  void SetValue(const char* bytes, int32_t length) override;
  void DisplayText(std::string& text, const char* bytes, int32_t length, bool& hasText) override;
  void ToValue(CTovVar& out, const char* bytes, int32_t length, const CTovVar& templ) override;
  void StoreValue(TovGrid* grid, const CTovVar& value, int32_t line, int32_t column) override;
  void LayoutDefaults(Grid_Format& format) override;
  using CTovEdi::GetValue;
  using CTovEdi::SetValue;

  bool IsChooserRunning() const { return chooserRunning_; }

 private:
  void OnFocusLost(wxFocusEvent& event);
  void OnKey(wxKeyEvent& event);
  void OnChooser(wxCommandEvent& event);
  void HookChooserButton();

  int32_t flags_;
  std::string mask_;
  GEdiDisplayCallback display_;
  bool chooserRunning_ = false;
  wxButton* hooked_ = nullptr;
};

class CTGEdiCad : public CTEdiCad, public CTGridCtrl {
 public:
  CTGEdiCad(wxWindow* grid, wxWindowID id, int32_t flags, int32_t maxLength, const char* mask, const char* table,
            const CTovVar& codeColumns, const CTovVar& valueColumns, EdiSearchCallback search = nullptr,
            const char* join = nullptr, EdiCheckDigitCallback checkDigit = nullptr);

  wxWindow* GetWindow() override { return this; }
  void GetValue(std::string& bytes) override;
  void SetValue(const char* bytes, int32_t length) override;
  void DisplayText(std::string& text, const char* bytes, int32_t length, bool& hasText) override;
  void ToValue(CTovVar& out, const char* bytes, int32_t length, const CTovVar& templ) override;
  void StoreValue(TovGrid* grid, const CTovVar& value, int32_t line, int32_t column) override;
  void LayoutDefaults(Grid_Format& format) override;
  using CTEdiCad::GetValue;
  using CTEdiCad::SetValue;

 private:
  void OnFocusLost(wxFocusEvent& event);
  void OnKey(wxKeyEvent& event);

  int32_t flags_;
  std::string mask_;
};

class CTGChoice : public CTChoice, public CTGridCtrl {
 public:
  // Item i stands for element i + 1 of values (not owned; null: the index
  // itself is the value).
  CTGChoice(wxWindow* grid, wxWindowID id, CTovVar* values = nullptr);
  // One item per code character; items is null-terminated.
  CTGChoice(wxWindow* grid, wxWindowID id, const char* codes, const char* const* items);
  // (code, text) pairs ending at a null code; a non-empty firstItem is an
  // item of its own with the code " ".
  CTGChoice(wxWindow* grid, wxWindowID id, const CTChoiceItem* pairs, const char* firstItem = nullptr);

  wxWindow* GetWindow() override { return this; }
  void GetValue(std::string& bytes) override;
  void SetValue(const char* bytes, int32_t length) override;
  void DisplayText(std::string& text, const char* bytes, int32_t length, bool& hasText) override;
  bool DisplayTextMayOverlap() override { return true; }
  bool DisplayTextUnderGridLock() override { return typeid(*this) == typeid(CTGChoice); }
  int32_t ValueSize() override { return 4; }
  void ToValue(CTovVar& out, const char* bytes, int32_t length, const CTovVar& templ) override;
  void StoreValue(TovGrid* grid, const CTovVar& value, int32_t line, int32_t column) override;
  void LayoutDefaults(Grid_Format& format) override;
  using CTChoice::GetValue;
  using CTChoice::SetValue;
  // Takes the items as the control holds them now (filled through its item
  // container, e.g. FillChoiceFromQuery) as the texts the cells show. A
  // display text worked out meanwhile on another thread has the old texts
  // or the new ones, never a mixture.
  void ReadItems();

 private:
  void AddItems(std::vector<std::string> texts);
  void OnFocusLost(wxFocusEvent& event);

  CTovVar* values_ = nullptr;
  std::string codes_;
  // Item texts kept here too, replaced whole: display texts run on any
  // thread and never need the toolkit.
  Published<std::vector<std::string>> items_;
};

class CTGSelCad : public CTSelCad, public CTGridCtrl {
 public:
  CTGSelCad(wxWindow* grid, wxWindowID id, const char* table, const char* displayColumn, const char* keyColumn,
            SelCadMaintenance maintenance = nullptr, CTovVar fixedTexts = CTovVar(), CTovVar fixedKeys = CTovVar(),
            CTovVar condition = CTovVar(), CTovVar join = CTovVar());

  wxWindow* GetWindow() override { return this; }
  void GetValue(std::string& bytes) override;
  void SetValue(const char* bytes, int32_t length) override;
  void DisplayText(std::string& text, const char* bytes, int32_t length, bool& hasText) override;
  // Reads the published items only (see CTSelCad::ShownText).
  bool DisplayTextMayOverlap() override { return true; }
  bool DisplayTextUnderGridLock() override { return typeid(*this) == typeid(CTGSelCad); }
  void ToValue(CTovVar& out, const char* bytes, int32_t length, const CTovVar& templ) override;
  void StoreValue(TovGrid* grid, const CTovVar& value, int32_t line, int32_t column) override;
  void LayoutDefaults(Grid_Format& format) override;
  using CTSelCad::GetValue;
  using CTSelCad::SetValue;

 private:
  void OnFocusLost(wxFocusEvent& event);
};

class CTGFormulario : public CTFormulario, public CTGridCtrl {
 public:
  CTGFormulario(wxWindow* grid, wxWindowID id, CTovVar formClass, CTForm_Data* values = nullptr,
                CTovVar* classDefinitions = nullptr, int32_t rights = 0, CTovVar* propertyDefinitions = nullptr,
                HtmlMark* marks = nullptr);

  wxWindow* GetWindow() override { return this; }
  void GetValue(std::string& bytes) override;
  void SetValue(const char* bytes, int32_t length) override;
  void DisplayText(std::string& text, const char* bytes, int32_t length, bool& hasText) override;
  // Reads the published items only (see CTSelCad::ShownText).
  bool DisplayTextMayOverlap() override { return true; }
  bool DisplayTextUnderGridLock() override { return typeid(*this) == typeid(CTGFormulario); }
  void ToValue(CTovVar& out, const char* bytes, int32_t length, const CTovVar& templ) override;
  void StoreValue(TovGrid* grid, const CTovVar& value, int32_t line, int32_t column) override;
  void LayoutDefaults(Grid_Format& format) override;
  using CTSelCad::GetValue;
  using CTSelCad::SetValue;

 private:
  void OnFocusLost(wxFocusEvent& event);
};

class CTGCheck : public CTCheck, public CTGridCtrl {
 public:
  CTGCheck(wxWindow* grid, wxWindowID id, const char* caption = "");

  wxWindow* GetWindow() override { return this; }
  void GetValue(std::string& bytes) override;
  void SetValue(const char* bytes, int32_t length) override;
  void DisplayText(std::string& text, const char* bytes, int32_t length, bool& hasText) override;
  bool DisplayTextMayOverlap() override { return true; }
  bool DisplayTextUnderGridLock() override { return typeid(*this) == typeid(CTGCheck); }
  void DrawCell(wxDC& dc, int32_t x, int32_t y, int32_t width, int32_t height, const char* text,
                int32_t length) override;
  void ToValue(CTovVar& out, const char* bytes, int32_t length, const CTovVar& templ) override;
  void StoreValue(TovGrid* grid, const CTovVar& value, int32_t line, int32_t column) override;
  void LayoutDefaults(Grid_Format&) override {}
  using CTCheck::GetValue;
  using CTCheck::SetValue;

 private:
  void OnFocusLost(wxFocusEvent& event);
  std::string caption_;
};

class CTGButton : public wxButton, public CTGridCtrl {
 public:
  CTGButton(wxWindow* grid, wxWindowID id, const char* caption);

  wxWindow* GetWindow() override { return this; }
  void GetValue(std::string& bytes) override;
  void SetValue(const char* bytes, int32_t length) override;
  void DisplayText(std::string& text, const char* bytes, int32_t length, bool& hasText) override;
  bool DisplayTextMayOverlap() override { return true; }
  bool DisplayTextUnderGridLock() override { return typeid(*this) == typeid(CTGButton); }
  void DrawCell(wxDC& dc, int32_t x, int32_t y, int32_t width, int32_t height, const char* text,
                int32_t length) override;
  void ToValue(CTovVar& out, const char* bytes, int32_t length, const CTovVar& templ) override;
  void StoreValue(TovGrid* grid, const CTovVar& value, int32_t line, int32_t column) override;
  void LayoutDefaults(Grid_Format&) override {}

 private:
  std::string caption_;
  std::string text_;
};

#pragma once
// CTGHtmlEdi: the HTML edit control as the cell editor of the record grids.
// Cells hold the serialised value; they show the text without its tags.

#include <cstdint>
#include <string>

#include "grid/gridevents.h"
#include "htmledit/htmledi.h"

class CTGHtmlEdi : public CTHtmlEdi, public CTGridCtrl {
 public:
  CTGHtmlEdi(wxWindow* grid, wxWindowID id, CTForm_Data* values, HtmlMark* mark, const CTovVar& printValue,
             const CTovVar& documentClass, const CTovVar& printName, int32_t printer = -1,
             const HtmlEditorTool* extraTools = nullptr);

  wxWindow* GetWindow() override { return this; }
  void GetValue(std::string& bytes) override;
  void SetValue(const char* bytes, int32_t length) override;
  void DisplayText(std::string& text, const char* bytes, int32_t length, bool& hasText) override;
  void ToValue(CTovVar& out, const char* bytes, int32_t length, const CTovVar& templ) override;
  void StoreValue(TovGrid* grid, const CTovVar& value, int32_t line, int32_t column) override;
  void LayoutDefaults(Grid_Format& format) override;
  using CTHtmlEdi::GetValue;
  using CTHtmlEdi::SetValue;

 private:
  void OnFocusLost(wxFocusEvent& event);
  void OnKey(wxKeyEvent& event);
};

#pragma once
// CTHtmlEdi: the control through which screens show and edit an HTML
// document kept as a text value. It shows the document read-only, as it will
// be printed (the template filled from its mark container and named values
// when it has both), with the toolkit's HTML engine; a right click opens the
// editor window on the raw template. The value is always the raw template.

#include <cstdint>

#include <wx/html/htmlwin.h>

#include "base/tovvar.h"
#include "screens/tovctrl.h"

class CTForm_Data;
class CTovPeg;
class HtmlMark;
struct HtmlEditorTool;

// Asked before the editor opens; false keeps it closed.
using HtmlEdiApprove = bool (*)(CTovPeg* screen);

class CTHtmlEdi : public wxHtmlWindow, public CTovCtrl {
 public:
  // On a screen's content panel; after a confirmed edit the screen saves
  // its fields.
  CTHtmlEdi(CTovPeg* screen, wxWindowID id, int32_t width, int32_t height, CTForm_Data* values, HtmlMark* mark,
            const CTovVar& printValue, const CTovVar& documentClass, const CTovVar& printName,
            HtmlEdiApprove approve, int32_t printer, const HtmlEditorTool* extraTools);
  // On a plain parent window (the grid's cell editor).
  CTHtmlEdi(wxWindow* parent, wxWindowID id, int32_t width, int32_t height, CTForm_Data* values, HtmlMark* mark,
            const CTovVar& printValue, const CTovVar& documentClass, const CTovVar& printName, int32_t printer,
            const HtmlEditorTool* extraTools);
  ~CTHtmlEdi() override;

  void SetValue(const CTovVar& value) override;
  CTovVar GetValue() override { return current_; }
  wxWindow* GetWindow() override { return this; }
  bool IsModified() override;
  // Decides whether the editor window opens for editing or for looking only;
  // the view itself is always read-only.
  void SetReadOnly(bool readOnly) override { editable_ = !readOnly; }

  // Runs the editor window (the right click); a second call while it is
  // open does nothing.
  void OpenEditor();
  // The editor window of this control is open.
  bool IsBusy() const;

  bool IsEditable() const { return editable_; }
  CTovPeg* GetScreen() const { return screen_; }

 private:
  void ShowDocument();
  void OnRightClick(wxMouseEvent& event);
  void OnContextMenu(wxContextMenuEvent& event);
  void OnLinkClicked(wxHtmlLinkEvent& event);

  CTovVar baseline_;
  bool editable_ = true;
  CTForm_Data* values_;
  HtmlMark* mark_;
  CTovVar printValue_;
  CTovVar documentClass_;
  int32_t printer_;
  CTovVar printName_;
  const HtmlEditorTool* extraTools_;
  CTovVar current_;
  CTovPeg* screen_ = nullptr;
  HtmlEdiApprove approve_ = nullptr;
  bool busy_ = false;
};

/*
 * Connects the HTML edit control to a grid cell, whose contents are serialised value bytes.
 * CellValue and ReadVarFromBuffer turn those bytes into a value, and SerializedCell turns a value
 * back into bytes. SetValue loads the editor, GetValue returns its bytes, DisplayText gives the
 * text with tags stripped, and StoreValue writes a value into a grid cell. The focus and key
 * handlers decide when editing ends and which keys go back to the grid.
 */
#include "htmledit/gridhtmledi.h"

#include <cstdlib>

#include "base/serialize.h"
#include "base/text.h"
#include "grid/grideditors.h"
#include "grid/tovgrid.h"

namespace {

CTovVar CellValue(const char* bytes, int32_t length)
{
  CTovVar value("");
  // With zero or negative length nothing is read, so the result stays empty text.
  if (length > 0)
    ReadVarFromBuffer(bytes, length, value, nullptr);
  return value;
}

}  // namespace

CTGHtmlEdi::CTGHtmlEdi(wxWindow* grid, wxWindowID id, CTForm_Data* values, HtmlMark* mark,
                       const CTovVar& printValue, const CTovVar& documentClass, const CTovVar& printName,
                       int32_t printer, const HtmlEditorTool* extraTools)
    : CTHtmlEdi(grid, id, 10, 10, values, mark, printValue, documentClass, printName, printer, extraTools)
{
  Hide();
  Bind(wxEVT_KILL_FOCUS, &CTGHtmlEdi::OnFocusLost, this);
  Bind(wxEVT_KEY_DOWN, &CTGHtmlEdi::OnKey, this);
}

void CTGHtmlEdi::OnFocusLost(wxFocusEvent& event)
{
  // Skip lets the focus change go on even when this handler ends the edit.
  event.Skip();
  // The editor window takes the focus while it is open: the cell stays.
  if (IsBusy() || FocusStaysInside(this, event))
    return;
  RequestGridEndEdit(this, event.GetWindow());
}

void CTGHtmlEdi::OnKey(wxKeyEvent& event)
{
  int code = event.GetKeyCode();
  // Only the up and down arrows are offered to the grid; if PassKeyToGrid declines, the editor
  // gets the key.
  if ((code == WXK_UP || code == WXK_DOWN) && PassKeyToGrid(this, event))
    return;
  event.Skip();
}

void CTGHtmlEdi::GetValue(std::string& bytes)
{
  bytes = SerializedCell(CTHtmlEdi::GetValue());
}

void CTGHtmlEdi::SetValue(const char* bytes, int32_t length)
{
  CTHtmlEdi::SetValue(CellValue(bytes, length));
}

void CTGHtmlEdi::DisplayText(std::string& text, const char* bytes, int32_t length, bool& hasText)
{
  CTovVar value = CellValue(bytes, length);
  // Non-text values are converted to text first, so they still show.
  CTovVar plain = StripTags(value.IsText() ? value : value.ConvertTo(VAR_TEXT));
  text = plain.IsText() ? std::string(plain.GetText(), size_t(plain.Length())) : std::string();
  hasText = true;
}

void CTGHtmlEdi::ToValue(CTovVar& out, const char* bytes, int32_t length, const CTovVar& templ)
{
  out = templ;
  // With zero length, out stays an exact copy of templ.
  if (length > 0)
    ReadVarFromBuffer(bytes, length, out, nullptr);
}

void CTGHtmlEdi::StoreValue(TovGrid* grid, const CTovVar& value, int32_t line, int32_t column)
{
  std::string bytes = SerializedCell(value);
  grid->SetCellValue(line, column, bytes.data(), int32_t(bytes.size()));
}

void CTGHtmlEdi::LayoutDefaults(Grid_Format& format)
{
  SetFieldEditArea(format);
}

// The grid's painting: the headers and the cells with their formats and
// texts, the selection and the focus mark, drawn through a buffer.
#include <algorithm>

#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/settings.h>

#include "grid/tovgrid.h"
#include "platform/textconv.h"
#include "screens/config.h"

namespace {

wxColour Packed(int32_t rgb)
{
  return wxColour(uint8_t(rgb), uint8_t(rgb >> 8), uint8_t(rgb >> 16));
}

// Black on light colours, white on dark ones, so a selected cell stays legible
// whatever selection colour its format gives.
wxColour TextOn(const wxColour& background)
{
  int luminance = (299 * background.Red() + 587 * background.Green() + 114 * background.Blue()) / 1000;
  return luminance < 128 ? *wxWHITE : *wxBLACK;
}

wxColour Sys(wxSystemColour index) { return wxSystemSettings::GetColour(index); }

void FillRect(wxDC& dc, const wxRect& rect, const wxColour& colour)
{
  if (rect.width <= 0 || rect.height <= 0)
    return;
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(colour));
  dc.DrawRectangle(rect);
}

// A header face; pressed faces are sunken.
void DrawFace(wxDC& dc, const wxRect& rect, bool pressed)
{
  if (rect.width <= 0 || rect.height <= 0)
    return;
  FillRect(dc, rect, Sys(wxSYS_COLOUR_BTNFACE));
  wxColour light = Sys(wxSYS_COLOUR_3DHIGHLIGHT);
  wxColour shadow = Sys(wxSYS_COLOUR_BTNSHADOW);
  dc.SetPen(wxPen(pressed ? shadow : light));
  dc.DrawLine(rect.x, rect.y, rect.GetRight(), rect.y);
  dc.DrawLine(rect.x, rect.y, rect.x, rect.GetBottom());
  dc.SetPen(wxPen(pressed ? light : shadow));
  dc.DrawLine(rect.x, rect.GetBottom(), rect.GetRight() + 1, rect.GetBottom());
  dc.DrawLine(rect.GetRight(), rect.y, rect.GetRight(), rect.GetBottom());
}

void DrawCentred(wxDC& dc, const char* text, const wxRect& box)
{
  if (!text || !*text || box.width <= 0 || box.height <= 0)
    return;
  dc.SetClippingRegion(box);
  dc.DrawLabel(ToWx(text), box, wxALIGN_CENTRE);
  dc.DestroyClippingRegion();
}

}  // namespace

// --- Painting -------------------------------------------------------------

void TovGrid::DrawCell(wxDC& dc, int32_t line, int32_t column, const wxRect& rect, const Grid_Format& format)
{
  bool selected = IsSelected(line, column);
  // No exclusive-or on cairo: a selected cell is painted in the colour the
  // exclusive-or would have left (the selection colour), with a text colour
  // that stays readable on it.
  wxColour background = Packed(selected ? format.selection : format.background);
  FillRect(dc, wxRect(rect.x, rect.y, rect.width + 1, rect.height + 1), background);
  dc.SetPen(wxPen(Packed(format.border)));
  if (format.flags & kGridBorderTop)
    dc.DrawLine(rect.x - 1, rect.y - 1, rect.x + rect.width + 1, rect.y - 1);
  if (format.flags & kGridBorderBottom)
    dc.DrawLine(rect.x - 1, rect.y + rect.height, rect.x + rect.width + 1, rect.y + rect.height);
  if (format.flags & kGridBorderLeft)
    dc.DrawLine(rect.x - 1, rect.y - 1, rect.x - 1, rect.y + rect.height + 1);
  if (format.flags & kGridBorderRight)
    dc.DrawLine(rect.x + rect.width, rect.y - 1, rect.x + rect.width, rect.y + rect.height + 1);
  GridCnt* editor = columns_.GetEditor(column);
  if (!editor || rect.width <= 0 || rect.height <= 0)
    return;
  const char* bytes;
  int32_t length;
  GetShownRef(line, column, &bytes, &length);
  std::string text(bytes ? bytes : "", bytes ? size_t(length) : 0);
  dc.SetTextForeground(selected ? TextOn(background) : Sys(wxSYS_COLOUR_WINDOWTEXT));
  dc.SetClippingRegion(rect);
  editor->DrawCell(dc, rect.x, rect.y, rect.width, rect.height, text.c_str(), int32_t(text.size()));
  dc.DestroyClippingRegion();
}

void TovGrid::OnPaint(wxPaintEvent&)
{
  wxPaintDC window(this);
  wxSize size = GetClientSize();
  if (size.x <= 0 || size.y <= 0)
    return;
  if (editBeginning_ || editEnding_) {
    // Show the last picture; the edit changes what is there.
    if (buffer_.IsOk() && buffer_.GetSize() == size) {
      wxMemoryDC last(buffer_);
      window.Blit(0, 0, size.x, size.y, &last, 0, 0);
    }
    return;
  }
  // The lock covers the drawing from the stores; the event about the line
  // in use and the editor's move run after it.
  std::unique_lock<GridMutex> lock(gGridLock);
  painting_ = true;
  if (!buffer_.IsOk() || buffer_.GetSize() != size)
    buffer_.Create(size);
  wxMemoryDC dc(buffer_);
  dc.SetFont(DefaultGuiFont());
  dc.SetBackgroundMode(wxTRANSPARENT);

  int32_t lineCount = lines_.Count();
  int32_t columnCount = columns_.Count();
  topLine_ = std::clamp<int32_t>(topLine_, 0, lineCount);
  firstColumn_ = std::clamp<int32_t>(firstColumn_, 0, columnCount);

  wxColour windowColour = Sys(wxSYS_COLOUR_WINDOW);
  wxColour headerText = Sys(wxSYS_COLOUR_BTNTEXT);
  Band area = CellArea();
  bool rowHeaders = flags_ & kGridRowHeaders;
  bool columnHeaders = flags_ & kGridColumnHeaders;
  FillRect(dc, wxRect(0, 0, size.x, size.y), windowColour);

  // Header separators and the corner with the line count.
  dc.SetPen(wxPen(Packed(defaultFormat_.border)));
  if (columnHeaders)
    dc.DrawLine(0, columnHeaderHeight_, size.x, columnHeaderHeight_);
  if (rowHeaders)
    dc.DrawLine(rowHeaderWidth_, 0, rowHeaderWidth_, size.y);
  dc.SetTextForeground(headerText);
  if (rowHeaders && columnHeaders) {
    wxRect corner(0, 0, rowHeaderWidth_, columnHeaderHeight_);
    FillRect(dc, corner, Sys(wxSYS_COLOUR_BTNFACE));
    char count[16];
    std::snprintf(count, sizeof count, "%d", lineCount - cornerOffset_);
    DrawCentred(dc, count, corner);
  }

  // Column headers.
  int32_t x = area.left;
  if (columnHeaders) {
    for (int32_t c = firstColumn_; c < columnCount && x < size.x; ++c) {
      if (GetColumnFormat(c).flags & (kGridHidden | kGridCollapsed))
        continue;
      int32_t width = columns_.GetWidth(c);
      bool pressed = pressedColumn_ == c && pressedLine_ == -2;
      DrawFace(dc, wxRect(x, 0, width, columnHeaderHeight_), pressed);
      int32_t shift = pressed ? 2 : 0;
      dc.SetTextForeground(headerText);
      DrawCentred(dc, columns_.GetName(c), wxRect(x + 2 + shift, 2 + shift, width - 1, columnHeaderHeight_ - 4));
      x += width + 1;
    }
    DrawFace(dc, wxRect(x, 0, size.x - x, columnHeaderHeight_), false);
  }

  // Lines: row header, cells, the window colour right of the last cell.
  int32_t y = area.top;
  int32_t line = topLine_;
  int32_t lastColumn = firstColumn_;
  bool lineFits = true;
  bool columnFits = true;
  bool allColumns = true;
  int32_t drawn = 0;
  for (; line < lineCount && y < size.y; ++line) {
    if (!LineTakesRoom(line))
      continue;
    int32_t height = lines_.GetHeight(line);
    if (rowHeaders) {
      bool pressed = pressedLine_ == line && pressedColumn_ == -2;
      DrawFace(dc, wxRect(0, y, rowHeaderWidth_, height), pressed);
      int32_t shift = pressed ? 2 : 0;
      dc.SetTextForeground(headerText);
      DrawCentred(dc, lines_.GetTitle(line), wxRect(3 + shift, y + 2 + shift, rowHeaderWidth_ - 1, height - 4));
    }
    int32_t cx = area.left;
    int32_t c = firstColumn_;
    for (; c < columnCount && cx < size.x; ++c) {
      Grid_Format format = GetCellFormat(line, c);
      if (format.flags & (kGridHidden | kGridCollapsed))
        continue;
      int32_t width = columns_.GetWidth(c);
      DrawCell(dc, line, c, wxRect(cx, y, width, height), format);
      lastColumn = c;
      columnFits = cx + width <= size.x;
      cx += width + 1;
    }
    if (c < columnCount)
      allColumns = false;
    FillRect(dc, wxRect(cx, y, size.x - cx, height + 1), windowColour);
    lineFits = y + height <= size.y;
    y += height + 1;
    ++drawn;
  }
  if (rowHeaders)
    DrawFace(dc, wxRect(0, y, rowHeaderWidth_, size.y - y), false);
  if (defaultFormat_.flags & (kGridBorderTop | kGridBorderLeft)) {
    dc.SetPen(wxPen(Packed(defaultFormat_.border)));
    if (defaultFormat_.flags & kGridBorderTop)
      dc.DrawLine(area.left - 1, area.top - 1, size.x, area.top - 1);
    if (defaultFormat_.flags & kGridBorderLeft)
      dc.DrawLine(area.left - 1, area.top - 1, area.left - 1, y);
  }

  // The open editor's cell and place.
  int32_t inUse = -1;
  wxRect editorPlace;
  if (editor_ && editLine_ >= 0) {
    inUse = editLine_;
    wxRect cell = GetCellRect(editLine_, editColumn_);
    Grid_Format format = GetCellFormat(editLine_, editColumn_);
    wxRect bare(cell.x + format.editLeft, cell.y + format.editTop, cell.width - format.editWidth,
                cell.height - format.editHeight);
    if (cell.width > 0)
      DrawCell(dc, editLine_, editColumn_, bare, format);
    editorPlace = cell;
  }

  lastLine_ = line;
  lastColumn_ = lastColumn;
  lastLineFits_ = lineFits;
  lastColumnFits_ = columnFits;
  dc.SelectObject(wxNullBitmap);
  // A worker clearing the lines resets the scroll position.
  const int32_t top = topLine_;
  const int32_t first = firstColumn_;
  lock.unlock();
  {
    wxMemoryDC source(buffer_);
    window.Blit(0, 0, size.x, size.y, &source, 0, 0);
  }
  if (inUse >= 0) {
    SendEvent(kGridLineInUse, inUse, 0);
    if (wxWindow* w = editor_ ? editor_->GetWindow() : nullptr)
      if (w->GetRect() != editorPlace)
        w->SetSize(editorPlace);
  }

  // A scroll bar set to what it already shows is left alone: GTK lays the
  // window out again for every setting, which sends a size event and with it
  // another paint, so a grid with a scroll bar repainted without end.
  auto setScrollbar = [this](int orientation, int32_t position, int32_t thumb, int32_t range) {
    if (GetScrollPos(orientation) != position || GetScrollThumb(orientation) != thumb ||
        GetScrollRange(orientation) != range)
      SetScrollbar(orientation, position, thumb, range);
  };
  bool vHidden = line >= lineCount && top == 0 && lineFits;
  if (vHidden != !vScrollShown_ || !vHidden) {
    if (vHidden)
      SetScrollbar(wxVERTICAL, 0, 0, 0);
    else
      setScrollbar(wxVERTICAL, top, 1, lineCount - (drawn - 1) + 1);
    vScrollShown_ = !vHidden;
  }
  bool hHidden = allColumns && first == 0 && columnFits;
  if (hHidden != !hScrollShown_ || !hHidden) {
    if (hHidden)
      SetScrollbar(wxHORIZONTAL, 0, 0, 0);
    else
      setScrollbar(wxHORIZONTAL, first, 1, columnCount - 1);
    hScrollShown_ = !hHidden;
  }
  if (editor_ && editor_->GetWindow())
    editor_->GetWindow()->Refresh();
  painting_ = false;
}

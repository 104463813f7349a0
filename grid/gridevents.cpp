/*
 * Creates the grid's event types at start-up and implements the grid event, the shared text
 * drawing and the editors' default cell drawing.
 */
#include "grid/gridevents.h"

#include <wx/dc.h>

#include "grid/tovgrid.h"
#include "platform/textconv.h"

// One translation unit, so the counter hands the numbers out in this order.
const wxEventType gGridEventType = wxNewEventType();
const wxEventType gGridNotifyType = wxNewEventType();
const wxEventType gGridCtrlEventType = wxNewEventType();
const wxEventType gGridEndEditType = wxNewEventType();
const wxEventType gGridBeginEditType = wxNewEventType();
const wxEventType gGridPopupOpenType = wxNewEventType();
const wxEventType gGridPopupClosedType = wxNewEventType();

wxIMPLEMENT_DYNAMIC_CLASS(TGridEvent, wxEvent);

TGridEvent::TGridEvent(wxEventType type, int id, int32_t code, int32_t line, int16_t column, TovGrid* grid)
    : wxEvent(id, type), code_(code), line_(line), column_(column), grid_(grid)
{
  // Without a grid the event object stays unset.
  if (grid)
    SetEventObject(grid);
}

void DrawGridText(wxDC& dc, int32_t x, int32_t y, const char* text, int32_t length)
{
  // Null text or a non-positive length draws nothing; the length bounds the conversion, so no
  // terminating NUL is needed.
  if (!text || length <= 0)
    return;
  dc.DrawText(ToWx(text, size_t(length)), x, y);
}

// The base editor draws nothing; editors that show a cell override this.
void GridCnt::DrawCell(wxDC&, int32_t, int32_t, int32_t, int32_t, const char*, int32_t) {}

void CTGridCtrl::DrawCell(wxDC& dc, int32_t x, int32_t y, int32_t, int32_t, const char* text, int32_t length)
{
  DrawGridText(dc, x + 2, y + 3, text, length);
}

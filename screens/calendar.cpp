/*
 * A month calendar drawn by hand on a 7-by-7 grid inside a 5-pixel margin: a row of weekday
 * initials, then up to six rows of day numbers. shown_ picks the month drawn and date_ the
 * highlighted day. Painting, hit-testing and DayCell all walk the month the same way, one column
 * per weekday and a new row after column 6, so they agree on where each day sits.
 */
#include <wx/dcclient.h>

#include "base/dates.h"
#include "base/mask.h"
#include "platform/textconv.h"
#include "screens/controls.h"

wxBEGIN_EVENT_TABLE(CTCalendario, wxWindow)
  EVT_PAINT(CTCalendario::OnPaint)
  EVT_LEFT_DOWN(CTCalendario::OnLeftDown)
wxEND_EVENT_TABLE()

namespace {

const wxColour kRed(255, 0, 0);
const wxColour kYellow(255, 255, 0);

// Same year and month as `month`, with only the day replaced; used to ask DayOfWeek about each day
// in turn.
CTovVar DayOf(const PackedDate& month, int32_t day)
{
  PackedDate d = month;
  d.day = int8_t(day);
  return CTovVar(d);
}

}  // namespace

CTCalendario::CTCalendario(wxWindow* panel, int32_t id, int32_t width)
    : wxWindow(panel, id, wxPoint(0, 0), wxSize(width, int(width * 0.888888)), wxBORDER_SUNKEN, wxString(L"panel")),
      date_(Today()),
      shown_(Today())
{
}

void CTCalendario::SetValue(const CTovVar& value)
{
  setValue_ = value;
  date_ = value;
  shown_ = value;
  Refresh(true);
}

bool CTCalendario::IsModified()
{
  return DiffersFromSetValue(GetValue(), setValue_);
}

// The window width less both 5-pixel margins, split into seven columns: a 280-pixel wide calendar
// gives (280 - 10) / 7 ≈ 38.6 pixels per cell.
double CTCalendario::CellWidth() const
{
  return (GetSize().x - 10) / 7.0;
}

double CTCalendario::CellHeight() const
{
  return (GetSize().y - 10) / 7.0;
}

wxPoint CTCalendario::CellOrigin(int32_t column, int32_t row) const
{
  return wxPoint(int(column * CellWidth() + 5), int(row * CellHeight() + 5));
}

// Walks days 1 to `day` with the painter's row rule, so the answer matches where OnPaint drew that
// day; a day below 1 gives -1, -1.
void CTCalendario::DayCell(int32_t day, int32_t* column, int32_t* row) const
{
  PackedDate month = shown_.GetDate();
  int32_t r = 1;
  for (int32_t d = 1; d <= day; ++d) {
    int32_t c = DayOfWeek(DayOf(month, d));
    if (d == day) {
      *column = c;
      *row = r;
      return;
    }
    if (c == 6)
      ++r;
  }
  *column = -1;
  *row = -1;
}

void CTCalendario::OnPaint(wxPaintEvent& event)
{
  wxPaintDC dc(this);
  dc.SetFont(GetFont());
  dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  static const char* const initials[7] = {"D", "S", "T", "Q", "Q", "S", "S"};
  for (int32_t c = 0; c < 7; ++c) {
    dc.SetTextForeground(c == 0 ? kRed : *wxBLACK);
    dc.DrawText(ToWx(initials[c]), CellOrigin(c, 0));
  }
  PackedDate month = shown_.GetDate();
  PackedDate selected = date_.GetDate();
  int32_t last = DaysInMonth(month.year, month.month);
  int32_t row = 1;
  for (int32_t d = 1; d <= last; ++d) {
    int32_t c = DayOfWeek(DayOf(month, d));
    // Highlighted only when date_ holds a date inside the month on show; a selected day in another
    // month leaves every cell unmarked.
    bool isSelected = date_.GetType() == VAR_DATE && selected.day == d && selected.month == month.month &&
                      selected.year == month.year;
    dc.SetTextForeground(isSelected ? kYellow : c == 0 ? kRed : *wxBLACK);
    dc.DrawText(ToWx(PadBlanks(CTovVar(int(d)), 2).GetText()), CellOrigin(c, row));
    if (c == 6)
      ++row;
  }
  dc.SetTextForeground(*wxBLACK);
  event.Skip();
}

void CTCalendario::OnLeftDown(wxMouseEvent& event)
{
  PackedDate month = shown_.GetDate();
  int32_t last = DaysInMonth(month.year, month.month);
  double cw = CellWidth();
  double ch = CellHeight();
  int32_t row = 1;
  for (int32_t d = 1; d <= last; ++d) {
    int32_t c = DayOfWeek(DayOf(month, d));
    wxPoint origin = CellOrigin(c, row);
    if (event.GetX() >= origin.x && event.GetX() < origin.x + cw && event.GetY() >= origin.y &&
        event.GetY() < origin.y + ch) {
      date_ = DayOf(month, d);
      break;
    }
    if (c == 6)
      ++row;
  }
  // The parent hears of the click even when it missed every day cell; date_ then keeps its old
  // value.
  Refresh(false);
  wxCommandEvent clicked(wxEVT_BUTTON, GetId());
  clicked.SetEventObject(this);
  if (GetParent())
    GetParent()->GetEventHandler()->AddPendingEvent(clicked);
}

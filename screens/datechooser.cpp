/*
 * Handles the chooser button of the masked edit and supplies the chooser routines. A caller's
 * routine runs directly. A date field without one builds a modal screen whose month list, year
 * field and calendar are bound to local values. The three globals let the year field's callback
 * and the month list's handler, which get no pointer to that screen, reach its controls and move
 * the calendar to the chosen month. The file and folder choosers write the picked path into the
 * field.
 */
#include "screens/datechooser.h"

#include <algorithm>

#include <wx/dirdlg.h>
#include <wx/filedlg.h>

#include "base/dates.h"
#include "platform/textconv.h"
#include "screens/choice.h"
#include "screens/controls.h"
#include "screens/events.h"
#include "screens/maskededit.h"
#include "screens/peg.h"
#include "screens/tovjan.h"
#include "screens/valueedit.h"

CTChoice* gDateChooserMonth = nullptr;
CTEdi* gDateChooserYear = nullptr;
CTCalendario* gDateChooserCalendar = nullptr;

namespace {

// The screen binds its choice handler to this id, so only the month list's selections resync the
// calendar.
constexpr int32_t kMonthListId = 4096;
constexpr int32_t kYearFieldId = 4097;

const char* const kMonthNames[12] = {"Janeiro", "Fevereiro", "Março",    "Abril",   "Maio",     "Junho",
                                     "Julho",   "Agosto",    "Setembro", "Outubro", "Novembro", "Dezembro"};

}  // namespace

void CTCalendario::SetDate(const CTovVar& date)
{
  date_ = date;
  shown_ = date;
  Refresh(true);
}

void CTovEdi::OnChooserButton(wxCommandEvent&)
{
  if (chooser_) {
    // The field is marked edited before the routine runs; then the parent gets gEdiChosenType and
    // focus returns to the field.
    edited_ = true;
    chooser_(this);
    SendToParent(gEdiChosenType);
    SetFocus();
    return;
  }
  if (valueType_ != EDI_DATE)
    return;

  CTovVar current = GetValue();
  // A field holding no date opens on today's date.
  if (current.GetType() != VAR_DATE || IsEmptyVar(current))
    current = Today();
  PackedDate d = current.GetDate();
  // The values the chooser's fields are bound to; after a confirmed run the
  // date holds the day picked.
  CTovVar year(int(d.year));
  // The month list is indexed from 0, so month 3 is list entry 2; SyncDateChooserCalendar adds the
  // 1 back.
  CTovVar month(int(d.month) - 1);
  CTovVar date = current;

  auto* screen = new CTovPeg(this, "Escolha a data", false, nullptr,
                             wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxCLIP_CHILDREN | wxFULL_REPAINT_ON_RESIZE |
                                 wxFRAME_NO_TASKBAR | wxFRAME_FLOAT_ON_PARENT);
  wxPanel* panel = screen->GetPanel();
  // The globals point at this run's controls before any event can ask for them.
  gDateChooserMonth = new CTChoice(panel, kMonthListId, 85, 0);
  for (const char* name : kMonthNames)
    gDateChooserMonth->Append(ToWx(name));
  // GTK draws lists and fields with more padding than the sizes were made
  // for: each is widened until its longest content fits.
  gDateChooserMonth->SetSize(std::max(85, gDateChooserMonth->GetBestSize().x), -1);
  screen->AddVariableField(nullptr, gDateChooserMonth, &month, PEG_EDITABLE, 90, PLACE_RIGHT, STRETCH_HORIZONTAL);
  gDateChooserYear = new CTEdi(panel, kYearFieldId, 40, EDI_NUMBER, 4, "9999", nullptr, nullptr,
                               SyncDateChooserCalendar, nullptr, nullptr, GetMenuBarHeight());
  int yearWidth = gDateChooserYear->GetSizeFromTextSize(gDateChooserYear->GetTextExtent(wxString(L"0000")).x).x;
  gDateChooserYear->SetSize(std::max(40, yearWidth), -1);
  screen->AddVariableField(nullptr, gDateChooserYear, &year, PEG_EDITABLE, 90, PLACE_RIGHT, STRETCH_HORIZONTAL);
  screen->NewRow();
  gDateChooserCalendar = new CTCalendario(panel, wxID_ANY, 135);
  screen->AddVariableField(nullptr, gDateChooserCalendar, &date, PEG_EDITABLE, 90, PLACE_RIGHT, STRETCH_HORIZONTAL);
  screen->Bind(wxEVT_CHOICE, SyncDateChooserCalendar, kMonthListId, -1);
  screen->EndSection();

  // The screen deletes itself with its frame when the run ends.
  int32_t result = screen->Run(true, 0, false, nullptr, nullptr);
  // Only a run that ends with 1 writes the picked date, and only into an editable field; otherwise
  // the field keeps its value.
  if (result == 1 && IsEditable()) {
    SetValue(date, true);
    edited_ = true;  // checked when the field is left
  }
}

void SyncDateChooserCalendar(CTovEdi*)
{
  if (!gDateChooserYear || !gDateChooserMonth || !gDateChooserCalendar)
    return;
  int year = gDateChooserYear->GetValue().ToInt();
  int month = gDateChooserMonth->GetValue().ToInt();
  PackedDate d;
  // Day 1 is always used, so changing the month or year drops the day picked before; for example,
  // list entry 2 gives the first of month 3.
  d.day = 1;
  d.month = int8_t(month + 1);
  d.year = int16_t(year);
  gDateChooserCalendar->SetDate(CTovVar(d));
}

void SyncDateChooserCalendar(CTovJan*, wxEvent*)
{
  // Adapter with the screen-handler signature; both arguments are ignored.
  SyncDateChooserCalendar(static_cast<CTovEdi*>(nullptr));
}

void ChooseFile(CTovEdi* edit)
{
  wxString path = wxFileSelector(ToWx("Escolha o arquivo"), wxString(), wxString(), wxString(), wxString(L"*.*"), 0,
                                 nullptr);
  // An empty path means the selector was cancelled, and the field keeps its text.
  if (!path.empty())
    edit->SetValue(CTovVar(FromWx(path).c_str()), false);
}

void ChooseFolder(CTovEdi* edit)
{
  wxString path = wxDirSelector(ToWx("Escolha o diretório"), wxString(), wxDD_DEFAULT_STYLE, wxDefaultPosition,
                                nullptr);
  if (!path.empty())
    edit->SetValue(CTovVar(FromWx(path).c_str()), false);
}

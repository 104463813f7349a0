/*
 * Lists the installed CUPS destinations and the ten logical printers, and runs the dialog that
 * maps each logical number to a destination in gConfig. The names list is base 1 and runs parallel
 * to the choice rows, so choice row r is names.Item(r + 1). DefineLogicalPrinters relies on that
 * pairing when it saves.
 */
#include "reports/printerchoice.h"

#include <cups/cups.h>

#include <wx/ctrlsub.h>
#include <wx/frame.h>

#include "base/format.h"
#include "platform/textconv.h"
#include "reports/printer.h"
#include "screens/choice.h"
#include "screens/config.h"
#include "screens/peg.h"
#include "screens/valueedit.h"

namespace {

wxString LogicalPrinterKey(int32_t number)
{
  return ConfigKey(Format("Printer%d", int(number)));
}

CTovVar Text(const char* bytes)
{
  return CTovVar(bytes ? bytes : "");
}

}  // namespace

CTovVar GetDefaultPrinterName()
{
  return CTovVar(DefaultDestinationName().c_str());
}

void FillPrinterChoice(wxItemContainer* choice, CTovVar& names)
{
  if (choice)
    choice->Clear();
  // Both lists get the same appends in the same loop, skipped instances included, so row k and
  // item k+1 always name the same destination.
  names = CTovVar(ListDim{0, 1});
  cups_dest_t* dests = nullptr;
  int count = SchedulerDestinations(&dests);
  for (int i = 0; i < count; ++i) {
    if (dests[i].instance)  // instances are option sets of a queue, not printers
      continue;
    if (choice)
      choice->Append(ToWx(dests[i].name));
    names.Append(Text(dests[i].name));
  }
  cupsFreeDests(count, dests);
}

CTovVar GetLogicalPrinter(int32_t number)
{
  // Numbers outside 0 to 9 never reach the configuration.
  if (number < 0 || number > 9)
    return CTovVar("");
  return ReadConfigText(LogicalPrinterKey(number), CTovVar(""));
}

void FillLogicalPrinterChoice(wxItemContainer* choice, CTovVar& numbers)
{
  if (choice)
    choice->Clear();
  numbers = CTovVar(ListDim{0, 1});
  for (int32_t k = 0; k <= 9; ++k) {
    // For example, k = 3 with device "lp" gives the item "3 - lp".
    CTovVar item = Format("%d - ", int(k));
    CTovVar device = GetLogicalPrinter(k);
    item.AppendText(device.GetText(), device.Length());
    if (choice)
      choice->Append(ToWx(item.GetText(), size_t(item.Length())));
    numbers.Append(CTovVar(int(k)));
  }
}

void DefineLogicalPrinters(wxWindow* parent)
{
  const long style = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxCLIP_CHILDREN | wxFULL_REPAINT_ON_RESIZE |
                     wxFRAME_FLOAT_ON_PARENT | wxFRAME_NO_TASKBAR;
  auto* screen = new CTovPeg(parent, "Impressoras", false, nullptr, style);
  wxWindow* page = screen->AddPage("Definição");
  CTovVar names;
  CTovVar rows[10];
  CTChoice* choices[10];
  for (int32_t k = 0; k <= 9; ++k) {
    if (k > 0)
      screen->NewRow();
    choices[k] = new CTChoice(page, wxID_ANY, 350, 0);
    // Only the first row asks the scheduler; the other nine copy its items, so the dialog makes a
    // single request.
    if (k == 0)
      FillPrinterChoice(choices[0], names);
    else
      CopyChoiceItems(choices[k], choices[0]);
    // The row shows the defined device, found without regard to case.
    CTovVar defined = GetLogicalPrinter(k);
    int found = defined.Length() ? choices[k]->FindString(ToWx(defined.GetText(), size_t(defined.Length())), false)
                                 : wxNOT_FOUND;
    // A device that is no longer installed gives -1, so its row shows no selection.
    rows[k] = CTovVar(int(found == wxNOT_FOUND ? -1 : found));
    CTovVar label = Format("Impressora %d", int(k));
    screen->AddVariableField(label.GetText(), choices[k], &rows[k], PEG_EDITABLE, 90, PLACE_RIGHT,
                             STRETCH_HORIZONTAL);
  }
  screen->EndSection();
  // The screen deletes itself with its frame when the run ends.
  if (screen->Run(true, 0, false) != 1)
    return;
  for (int32_t k = 0; k <= 9; ++k) {
    int32_t row = rows[k].ToInt();
    CTovVar device("");
    // Row 2 saves names.Item(3). Row -1 saves the empty text, which leaves that logical printer
    // undefined.
    if (row >= 0 && row < names.Count())
      device = names.Item(row + 1);
    WriteConfigText(LogicalPrinterKey(k), device);
  }
}

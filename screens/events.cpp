/*
 * Takes every framework event type from the toolkit counter during static initialisation and holds
 * the colour data shared by all colour fields; RaiseVetoable runs the veto protocol against one
 * screen.
 */
#include "screens/events.h"

#include "screens/tovjan.h"

// One translation unit, so the counter hands the numbers out in this order.
const wxEventType gRecordEditType = wxNewEventType();
const wxEventType gRecordDeleteType = wxNewEventType();
const wxEventType gRecordInsertType = wxNewEventType();
const wxEventType gRecordCreatedType = wxNewEventType();
const wxEventType gRecordGridNotifyType = wxNewEventType();
const wxEventType gRecordBeforeActionType = wxNewEventType();
const wxEventType gScreenPrintType = wxNewEventType();
const wxEventType gRecordEditSavedType = wxNewEventType();
const wxEventType gRecordEditCancelledType = wxNewEventType();
const wxEventType gSearchFinishedType = wxNewEventType();
const wxEventType gSearchStartedType = wxNewEventType();
const wxEventType gSearchRowAddedType = wxNewEventType();
const wxEventType gSearchRowFilterType = wxNewEventType();
const wxEventType gRecordDeletedType = wxNewEventType();
const wxEventType gRecordBeforeEditType = wxNewEventType();
const wxEventType gScreenModalStartType = wxNewEventType();
const wxEventType gScreenModalEndType = wxNewEventType();
const wxEventType gRecordInsertedType = wxNewEventType();
const wxEventType gScreenValidateType = wxNewEventType();
const wxEventType gRecordBeforeDeleteType = wxNewEventType();
const wxEventType gScreenShowType = wxNewEventType();
const wxEventType gControlToggledType = wxNewEventType();

const wxEventType gEdiChosenType = wxNewEventType();
const wxEventType gEdiLeaveType = wxNewEventType();
const wxEventType gEdiEnterType = wxNewEventType();
const wxEventType gEdiCharType = wxNewEventType();

wxColourData gCustomColours;

bool RaiseVetoable(CTovJan* screen, wxEventType type, int id)
{
  wxCommandEvent event(type, id);
  // Cleared so that only a handler calling Skip lets the operation go ahead; a handler that takes
  // the event without skipping it vetoes the operation.
  event.Skip(false);
  // With no screen nothing is dispatched, and the cleared flag makes the result false.
  if (screen)
    screen->Dispatch(&event);
  return event.GetSkipped();
}

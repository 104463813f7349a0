#pragma once
// The framework's own event types and the data shared by all colour fields.
//
// Each type is a plain wxCommandEvent whose type is one of these numbers,
// taken from the toolkit's counter while the process starts. Code compares
// only against the globals, never against a fixed value.
//
// Veto style: a raiser that lets handlers refuse clears the skipped flag,
// dispatches, and goes ahead only when the flag is set afterwards (no handler
// matched, or each one that ran skipped the event). RaiseVetoable does that.

#include <wx/colourdata.h>
#include <wx/event.h>

class CTovJan;

// Screens and records (in the order they are taken from the counter).
extern const wxEventType gRecordEditType;
extern const wxEventType gRecordDeleteType;
extern const wxEventType gRecordInsertType;
extern const wxEventType gRecordCreatedType;
extern const wxEventType gRecordGridNotifyType;
extern const wxEventType gRecordBeforeActionType;
extern const wxEventType gScreenPrintType;
extern const wxEventType gRecordEditSavedType;
extern const wxEventType gRecordEditCancelledType;
extern const wxEventType gSearchFinishedType;
extern const wxEventType gSearchStartedType;
extern const wxEventType gSearchRowAddedType;
extern const wxEventType gSearchRowFilterType;
extern const wxEventType gRecordDeletedType;
extern const wxEventType gRecordBeforeEditType;
extern const wxEventType gScreenModalStartType;
extern const wxEventType gScreenModalEndType;
extern const wxEventType gRecordInsertedType;
extern const wxEventType gScreenValidateType;
extern const wxEventType gRecordBeforeDeleteType;
extern const wxEventType gScreenShowType;
extern const wxEventType gControlToggledType;

// The masked edit's types, sent to its parent window with the control's id;
// taken after all the others.
extern const wxEventType gEdiChosenType;
extern const wxEventType gEdiLeaveType;
extern const wxEventType gEdiEnterType;
extern const wxEventType gEdiCharType;

// Colour data shared by every colour field, so the custom colours the user
// picked stay offered in the next dialog.
extern wxColourData gCustomColours;

// Dispatches a command event of that type (id as given) to the screen's own
// event table and returns its skipped flag afterwards: true when nobody
// stopped the operation. The flag is cleared before the dispatch.
bool RaiseVetoable(CTovJan* screen, wxEventType type, int id = 0);

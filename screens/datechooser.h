#pragma once
// The "?" button of the masked edit: a chooser routine of the caller, the
// two ready-made ones for a file and a folder, and the small modal date
// chooser "Escolha a data" that a date field opens without a routine of its
// own (a month list, a year field and a calendar; the day is picked on the
// calendar).

class CTovEdi;
class CTovJan;
class CTChoice;
class CTEdi;
class CTCalendario;
class wxEvent;

// The controls of the date chooser that is open (it is modal, so there is
// only one); they keep pointing at the last chooser's controls after it closed.
extern CTChoice* gDateChooserMonth;
extern CTEdi* gDateChooserYear;
extern CTCalendario* gDateChooserCalendar;

// Sets the calendar to day 1 of the month and year chosen: the year field's
// change callback and the month list's selection handler.
void SyncDateChooserCalendar(CTovEdi* edit);
void SyncDateChooserCalendar(CTovJan* screen, wxEvent* event);

// Chooser callbacks: the path picked in a file or folder selector becomes
// the field's text.
void ChooseFile(CTovEdi* edit);
void ChooseFolder(CTovEdi* edit);

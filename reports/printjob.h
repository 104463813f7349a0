#pragma once
// One print job of a report form from start to end: the user's name and the
// form's asked variables for the macros, the printer, the paper, the form,
// then sheet after sheet through the caller's page routine, the messages
// macros left for the user, and the end of the document.

#include <cstdint>
#include <mutex>

#include "base/tovvar.h"
#include "reports/printer.h"

class CTF_Form;
class CTForm_Data;
class HtmlMark;
class wxDC;
class wxWindow;

// Held by a job from its start to its end; a job on another thread waits,
// one started again on the thread that runs a job is refused.
extern std::mutex gPrintLock;

// What the macros of the running job asked to show the user at its end;
// emptied when a job starts.
extern CTovVar gFormMessages;
void AddFormMessage(const CTovVar& text);

// Shows a failure of the job's printer in a box: the text, then the cause
// the printer knows, if any.
void TellPrinterFailure(const char* text, CTovPrinter* printer);

// One node of the sheets to print, bounds included (kOpenPageRange: no end).
using PageRange = CTovPageRange;
constexpr int32_t kOpenPageRange = 0x7FFFFFFF;
// "1-3,5,8-" into [1,3] [5,5] [8,open]; "-4" gives [0,4]; a trailing ","
// adds [0,open]; other characters are ignored. Null for an empty text.
PageRange* ParsePageRanges(const CTovVar& text);
void FreePageRanges(PageRange* ranges);

// Room the page routine keeps its position in between sheets; zeroed when
// the job starts.
struct PrintJobState {
  unsigned char bytes[16];
};

// Draws one sheet (usually through CTF_Form::PrepareClass / PrintClass);
// true when another sheet follows. page counts the sheets from the job's
// first number (1 unless the caller gave one); dc is the sheet's device, for
// page index 0 of the form; the class offsets are back at 0 on each call;
// state is the routine's own room, kept between the calls of one job.
using PageCallback = bool (*)(CTovPrinter* printer, CTF_Form* form, int32_t page, PrintJobState* state, wxDC* dc,
                              CTovVar formKey);

// The raw channel of the running job ("EnviaDados").
void PrintRawCallback(void* printer, CTovVar value);

// More sheets than this end the job with a message (a page routine that
// never says "no more").
extern int32_t gMaxPrintSheets;

// printerSelection: a device name (text), a logical printer number, or a
// pointer to a printer made by the caller (used, not deleted, given no page
// ranges). Logical printer 0 is "Impressora inválida" until an installation
// sets it (DefineLogicalPrinters); -1 is the system's default destination.
// formKey: the form's RECNO in Formularios or its stream (binary).
// pageNumber: the first sheet's number in, the number after the last out.
// True when the job ran to its end.
bool PrintForm(wxWindow* parent, CTovVar printerSelection, CTovVar& formKey, PageCallback pageCallback,
               const char* title, CTForm_Data* values, bool preview, int32_t spare, int32_t copies,
               CTovVar pageRanges, bool toTextFile, int32_t* pageNumber, HtmlMark* marks, const char* outputFile);

#pragma once
// What the forms manager offers beside printing on paper: a stored form's
// layout edited in the designer from the register's edit screen, a form
// printed into a PDF held in memory and handed out as a web answer (directly
// or after finding the record to print), PDF bytes saved to a file the user
// picks, and a report query stripped of the joined tables nothing uses.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "base/tovvar.h"
#include "reports/printjob.h"

class CTForm_Data;
class CTovPeg;
class CTovTable;

// --- Web answers ---------------------------------------------------------

// Where web answers go: the process's standard output unless replaced. An
// empty function puts standard output back.
using WebOutput = std::function<void(const char* bytes, size_t length)>;
void SetWebOutput(WebOutput output);

extern const char* const kWebPdfHeader;   // "Content-Type: application/pdf\n..." up to the blank line
extern const char* const kWebPrintError;  // the page of an empty PDF

// The PDF answer (header, then the bytes), or the error page when the bytes
// are empty. True for a PDF answer.
bool WriteWebAnswer(CTovVar* pdfBytes);

// Prints the form (a RECNO or a stream) into a new PDF printer, asking no
// variables, and writes the web answer. No window and no box: the messages
// of the job go to the error output. True when a PDF was answered.
bool PrintFormToWeb(CTovVar formKey, CTForm_Data* values, PageCallback pageCallback);

// One web request: the form named by the command-line option /FORMULARIO=
// within a class, optionally the record to print found in a table first.
class WebPrintJob {
 public:
  using Callback = void (*)();
  // With a table: the SELECT that finds the record ("" or "ERRO": none);
  // without: a non-empty text means go on.
  using QueryCallback = CTovVar (*)();
  // Asked on each fetched row: true stops at that row.
  using RowCallback = bool (*)();

  // tableSlot receives the table the job opens (cleared again when the job
  // deletes it); tableName null: no record is looked for. The error answer
  // is the page written when no record is found.
  WebPrintJob(CTovVar formClass, CTovTable** tableSlot, const char* tableName, Callback before, Callback after,
              QueryCallback query, RowCallback row, CTovVar errorAnswer, CTForm_Data* values,
              PageCallback pageCallback);

  // Finds the record, prints and answers: the PDF, or the error answer (no
  // record) or the error page (nothing printed). True for a PDF answer.
  bool Run();

  const CTovVar& GetFormKey() const { return formKey_; }

 private:
  CTForm_Data* values_;
  CTovTable** tableSlot_;
  PageCallback pageCallback_;
  const char* tableName_;
  Callback before_;
  Callback after_;
  QueryCallback query_;
  RowCallback row_;
  CTovVar errorAnswer_;
  CTovVar formKey_;
};

// --- Saving --------------------------------------------------------------

// Asks for a file name ("*.pdf") and writes the bytes there; false when the
// user gave up or the file could not be written (which was reported).
bool SavePdfToFile(CTovVar* pdfBytes);

// --- Query preparation ---------------------------------------------------

// Compiles every macro of the form (a RECNO or a stream), which marks the
// values they name as used, then prunes the fields and joins with PruneJoins.
// A form that does not load compiles nothing; the pruning still runs on what
// was marked before.
void PrepareFormQuery(CTovVar* formReference, CTForm_Data* values, CTovVar* fieldList, CTovVar* joinList,
                      CTovVar queryText, CTovVar orderText);
// The same for an HTML template: processing it marks the values its field
// marks and macros use.
void PrepareTemplateQuery(CTovVar* templateText, CTForm_Data* values, CTovVar* fieldList, CTovVar* joinList,
                          CTovVar queryText, CTovVar orderText);

// Appends item to refs[n] for every "DRnnn" in the text that names another
// join n within the lists (item -1: the query itself).
void CollectTableRefs(const CTovVar& text, int32_t item, CTovVar& refs);

// Drops the fields whose entry no macro used, then every join (alias DRnnn,
// n its position) that neither the query text, the order text, a kept field
// nor a kept join names.
void PruneJoins(CTForm_Data* values, CTovVar* fieldList, CTovVar* joinList, const CTovVar& queryText,
                const CTovVar& orderText);

// --- Editing --------------------------------------------------------------

// "Editar formulário" on the register's edit screen: the designer on the
// current form's stream with the form's variables and the user's name
// published; a saved layout is committed at once and the row locked again.
// A stored stream that does not read is reported and never opened.
void EditFormDesign(CTovPeg* screen);

/*
 * Prints forms into a PDF held in memory and writes it as a web answer, to standard output or to a
 * sink set by SetWebOutput. A WebPrintJob looks up the form by name and class once, when it is
 * built; Run then opens the record table, calls the caller's callbacks in a fixed order, finds the
 * row, prints and answers. QuietMessages turns message boxes into log lines for as long as a web
 * print runs. Query preparation compiles a form's or template's macros, which marks the values
 * they use, and then drops the fields and DRnnn joins nothing names.
 */
#include "reports/formoutput.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <wx/filedlg.h>

#include "base/bytestream.h"
#include "base/dates.h"
#include "base/dbhelpers.h"
#include "base/files.h"
#include "base/memory.h"
#include "base/messages.h"
#include "base/text.h"
#include "database/dataset.h"
#include "database/tovtable.h"
#include "macro/htmlmark.h"
#include "macro/macrohost.h"
#include "platform/textconv.h"
#include "reports/designer.h"
#include "reports/form.h"
#include "reports/formchoice.h"
#include "reports/formregister.h"
#include "reports/formvalues.h"
#include "reports/objecttypes.h"
#include "reports/pdfprinter.h"
#include "screens/formdata.h"
#include "screens/peg.h"

// The blank line at the end separates the header from the PDF bytes that follow it.
const char* const kWebPdfHeader =
    "Content-Type: application/pdf\nContent-Disposition: attachment; filename=Impresso.pdf\n\n";
const char* const kWebPrintError = "Content-Type: text/html\n\nErro na impressão (t0)";

namespace {

const char kWebTitle[] = "TOV Software - Impressão WWW";
// Names no form: a job without /FORMULARIO= finds nothing to print.
const char kNoFormName[] = "XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXSSSSSSSSWWWWWWWWWWWW";

OptionNameRegistration gFormOption("FORMULARIO");

// Empty by default, so Output falls back to standard output.
WebOutput gWebOutput;

void Output(const char* bytes, size_t length)
{
  if (gWebOutput) {
    gWebOutput(bytes, length);
    return;
  }
  // Flushed at once, so the answer leaves before the job goes on.
  std::fwrite(bytes, 1, length, stdout);
  std::fflush(stdout);
}

void Output(const char* text) { Output(text, std::strlen(text)); }

// A web request has nobody to click a box: while it runs, what the job would
// show goes to the error output (the web server's log) and every question is
// answered No. The hook in place before is put back on the way out.
class QuietMessages {
 public:
  // The hook in place is read before the new one is set, so the destructor can put it back.
  QuietMessages() : previous_(GetMessageAnswerHook())
  {
    SetMessageAnswerHook([](const char* message, const char* caption, int32_t style) -> int32_t {
      std::string line = std::string(caption) + ": " + message + "\n";
      WriteErrorOutput(line.data(), line.size());
      // Only a style that has every bit of MSG_YES_NO is answered No; any other box gets OK.
      return (style & MSG_YES_NO) == MSG_YES_NO ? ANSWER_NO : ANSWER_OK;
    });
  }
  ~QuietMessages() { SetMessageAnswerHook(previous_); }
  QuietMessages(const QuietMessages&) = delete;
  QuietMessages& operator=(const QuietMessages&) = delete;

 private:
  MessageAnswerHook previous_;
};

// Prints into a new PDF printer; the bytes, empty when nothing was printed.
CTovVar PrintToPdf(CTovVar& formKey, PageCallback pageCallback, CTForm_Data* values)
{
  CTovPDFPrinter printer(false);
  const bool printed = PrintForm(nullptr, CTovVar(static_cast<void*>(&printer)), formKey, pageCallback, kWebTitle,
                                 values, false, 0, 1, CTovVar(""), false, nullptr, nullptr, nullptr);
  CTovVar bytes = printer.GetPdfBytes();
  // A job that stopped half-way leaves a document that is not the report.
  return printed ? bytes : CTovVar("");
}

}  // namespace

void SetWebOutput(WebOutput output) { gWebOutput = std::move(output); }

bool WriteWebAnswer(CTovVar* pdfBytes)
{
  // PDF bytes arrive as a text value: a null, non-text or empty one gives the error page instead.
  if (pdfBytes && pdfBytes->IsText() && pdfBytes->Length() > 0) {
    std::string answer = kWebPdfHeader;
    // The header and the PDF go out in one Output call.
    answer.append(pdfBytes->TextView());
    Output(answer.data(), answer.size());
    return true;
  }
  Output(kWebPrintError);
  return false;
}

bool PrintFormToWeb(CTovVar formKey, CTForm_Data* values, PageCallback pageCallback)
{
  // Lives until the answer is written, so messages from printing and from writing both go to the
  // log.
  QuietMessages quiet;
  CTovVar bytes = PrintToPdf(formKey, pageCallback, values);
  return WriteWebAnswer(&bytes);
}

// ---------------------------------------------------------------------------
// WebPrintJob
// ---------------------------------------------------------------------------

WebPrintJob::WebPrintJob(CTovVar formClass, CTovTable** tableSlot, const char* tableName, Callback before,
                         Callback after, QueryCallback query, RowCallback row, CTovVar errorAnswer,
                         CTForm_Data* values, PageCallback pageCallback)
    : values_(values),
      tableSlot_(tableSlot),
      pageCallback_(pageCallback),
      tableName_(tableName),
      before_(before),
      after_(after),
      query_(query),
      row_(row),
      errorAnswer_(errorAnswer),
      formKey_(int64_t(0))
{
  // An empty option becomes kNoFormName, so the query below finds nothing; any other value is
  // unquoted first.
  CTovVar name = GetOptionValue(CTovVar("FORMULARIO"));
  name = VarBytes(name).empty() ? CTovVar(kNoFormName) : Unquote(name);

  QuietMessages quiet;
  CTovTable forms;
  // The table already in the caller's slot, if there is one, is passed as the parent of the
  // Formularios open.
  CTovTable* parent = tableSlot_ ? *tableSlot_ : nullptr;
  if (!forms.Open("Formularios", false, false, parent))
    return;
  CTovVar parameters(ListDim{0, 1});
  parameters.Append(name);
  parameters.Append(formClass.IsText() ? formClass : formClass.ConvertTo(VAR_TEXT));
  // Only the first matching row is used. When no row matches or the open fails, formKey_ stays 0
  // as the initializer set it.
  if (forms.QueryWithParams(CTovVar("SELECT * FROM Formularios WHERE NOME = ? AND CLASSE = ?"), parameters) &&
      !forms.IsEof())
    formKey_ = CTovVar(forms.GetRecno());
  forms.Close();
}

bool WebPrintJob::Run()
{
  QuietMessages quiet;
  bool failed = false;

  CTovTable* table = nullptr;
  if (tableName_) {
    table = new CTovTable();
    // The slot is filled before before_ and query_ run, so those callbacks can use the table. A
    // failed open still lets both callbacks run.
    if (tableSlot_)
      *tableSlot_ = table;
    if (!table->Open(tableName_))
      failed = true;
  }
  if (before_)
    before_();

  const CTovVar query = query_ ? query_() : CTovVar("");
  const std::string queryText = VarBytes(query);
  if (tableName_) {
    // "ERRO" from the query callback counts as no record, the same as an empty query.
    if (failed || queryText.empty() || queryText == "ERRO") {
      failed = true;
    } else {
      table->Rollback();
      if (!table->Query(query, true, true, false)) {
        failed = true;
      } else {
        // Stops at the first row the row callback accepts; without a callback, the first row is
        // taken. Example: rows A, B, C with the callback true only on B: A is skipped and B is
        // printed. If no row is accepted, the loop reaches the end and the job fails.
        while (!table->IsEof() && !(row_ ? row_() : true))
          table->Next();
        failed = table->IsEof();
      }
    }
  } else if (queryText.empty()) {
    failed = true;
  }

  CTovVar bytes("");
  if (!failed)
    bytes = PrintToPdf(formKey_, pageCallback_, values_);

  // after_ runs even when the job failed, and while the table is still open.
  if (after_)
    after_();
  if (table) {
    table->Close();
    delete table;
    // The caller's variable must not keep pointing at the freed table.
    if (tableSlot_ && *tableSlot_ == table)
      *tableSlot_ = nullptr;
  }

  // A failed search answers with the caller's page; a print that gave no bytes answers with
  // kWebPrintError through WriteWebAnswer.
  if (failed) {
    const std::string page = VarBytes(errorAnswer_);
    Output(page.data(), page.size());
    return false;
  }
  return WriteWebAnswer(&bytes);
}

// ---------------------------------------------------------------------------
// Saving
// ---------------------------------------------------------------------------

bool SavePdfToFile(CTovVar* pdfBytes)
{
  wxFileDialog dialog(nullptr, ToWx("Salvar relatório em arquivo PDF"), wxString(), wxString(), ToWx("*.pdf"),
                      wxFD_SAVE);
  if (dialog.ShowModal() != wxID_OK)
    return false;
  CTovVar path(FromWx(dialog.GetPath()).c_str());
  return WriteVarToFile(&path, pdfBytes);
}

// ---------------------------------------------------------------------------
// Query preparation
// ---------------------------------------------------------------------------

void CollectTableRefs(const CTovVar& text, int32_t item, CTovVar& refs)
{
  // For each "DR", up to three following characters go to strtol, which stops at the first
  // non-digit. Example: join 3 with "DR12.NOME" reads "12." as 12 and appends 3 to refs[12]. A
  // "DR" with no digits after it reads 0 and is ignored, as are a join naming itself and numbers
  // above the list's count.
  if (!text.IsText() || !refs.IsList())
    return;
  const std::string_view s = text.TextView();
  const int32_t count = refs.Count();
  const int32_t base = refs.Base();
  // The next search starts just after this "DR".
  for (size_t at = s.find("DR"); at != std::string_view::npos; at = s.find("DR", at + 2)) {
    // At most three characters, never past the end of the text.
    char digits[4] = {0, 0, 0, 0};
    const std::string_view rest = s.substr(at + 2, 3);
    std::memcpy(digits, rest.data(), rest.size());
    const int32_t n = int32_t(std::strtol(digits, nullptr, 10));
    if (n != item && n >= 1 && n <= count) {
      CTovVar& list = refs.Item(base + n - 1);
      if (list.IsList())
        list.Append(CTovVar(item));
    }
  }
}

// refs[n] collects who names join n: other joins by their number, and the query, order and kept
// fields as -1. A -1 never matches a join number, so it is never removed and keeps its join. Joins
// with nobody naming them are dropped, and the names they held are taken away from the others.
void PruneJoins(CTForm_Data* values, CTovVar* fieldList, CTovVar* joinList, const CTovVar& queryText,
                const CTovVar& orderText)
{
  if (fieldList && fieldList->IsList())
    CTForm_Data::PruneFieldList(values, *fieldList);
  if (!joinList || !joinList->IsList())
    return;
  const int32_t joins = joinList->Count();
  const int32_t joinBase = joinList->Base();
  // One empty list per join; the loops index it from 1 to joins.
  CTovVar refs(ListDim{0, 1});
  for (int32_t n = 1; n <= joins; ++n)
    refs.Append(CTovVar(ListDim{0, 1}));
  for (int32_t n = 1; n <= joins; ++n)
    CollectTableRefs(joinList->Item(joinBase + n - 1), n, refs);
  CollectTableRefs(queryText, -1, refs);
  CollectTableRefs(orderText, -1, refs);
  if (fieldList && fieldList->IsList()) {
    // The fields are already pruned, so only kept fields hold joins; only each field's first item
    // is scanned.
    for (int32_t i = 0; i < fieldList->Count(); ++i) {
      const CTovVar& field = fieldList->Item(fieldList->Base() + i);
      if (field.IsList() && field.Count() > 0)
        CollectTableRefs(field.Item(field.Base()), -1, refs);
    }
  }

  // A join only another unused join names goes with it: repeat until a pass
  // finds nothing left unreferenced.
  bool removed = true;
  while (removed) {
    removed = false;
    // Example: the query names DR1, join 1 names DR2 and join 3 names DR2, so refs is [-1], [1,
    // 3], []. The first pass drops join 3 and takes 3 out of refs[2], leaving [1]. The second pass
    // finds no empty list, so joins 1 and 2 stay.
    for (int32_t n = joins; n >= 1; --n) {
      CTovVar& own = refs.Item(n);
      if (!own.IsList() || own.Count() != 0)
        continue;
      for (int32_t i = 1; i <= joins; ++i) {
        CTovVar& other = refs.Item(i);
        if (i == n || !other.IsList())
          continue;
        for (int32_t k = other.Count(); k >= 1; --k)
          if (other.Item(other.Base() + k - 1).ToInt() == n)
            other.DeleteItem(other.Base() + k - 1);
      }
      // No longer a list, so later passes skip it and it is handled once.
      own = CTovVar("");
      removed = true;
    }
  }
  // Deleting from the end keeps the positions of the joins still to be checked.
  for (int32_t n = joins; n >= 1; --n) {
    const CTovVar& own = refs.Item(n);
    if (!own.IsList() || own.Count() == 0)
      joinList->DeleteItem(joinBase + n - 1);
  }
}

namespace {

// Compiling binds every name the macro uses to its entry of the values, which
// is all that is wanted here: the result is freed at once.
void CompileToMarkValues(CTF_Form& form, const CTovVar& macro)
{
  // A non-text or empty macro has nothing to compile.
  if (!macro.IsText() || macro.TextView().empty())
    return;
  CTovVar compiled = CompileFormMacro(&form, macro);
  FreeMacro(compiled);
}

}  // namespace

void PrepareFormQuery(CTovVar* formReference, CTForm_Data* values, CTovVar* fieldList, CTovVar* joinList,
                      CTovVar queryText, CTovVar orderText)
{
  DebugTrace("ctovfman", __LINE__, "");
  {
    CTF_Form form(values, nullptr);
    if (formReference && LoadForm(&form, *formReference)) {
      DebugTrace("ctovfman", __LINE__, "");
      for (int32_t p = 0; p < form.PageCount(); ++p) {
        for (CTF_Class* cls = form.Page(p)->classes; cls; cls = cls->next) {
          CompileToMarkValues(form, cls->macro);
          for (CTF_Graphic* object = cls->objects; object; object = object->next) {
            CompileToMarkValues(form, object->macro);
            CompileToMarkValues(form, object->afterMacro);
            // A fill's macros are compiled through the fill itself.
            if (object->fill)
              object->fill->CompileMacro();
          }
        }
      }
    }
    DebugTrace("ctovfman", __LINE__, "");
    PruneJoins(values, fieldList, joinList, queryText, orderText);
    // Cleared before the block ends, so the form is gone before the last trace.
    form.Clear();
  }
  DebugTrace("ctovfman", __LINE__, "");
}

void PrepareTemplateQuery(CTovVar* templateText, CTForm_Data* values, CTovVar* fieldList, CTovVar* joinList,
                          CTovVar queryText, CTovVar orderText)
{
  // Processing the template marks each value it names as used, just as compiling a form's macros
  // does.
  HtmlMark page(CTovVar("Pagina"));
  if (templateText)
    page.Process(*templateText, values);
  PruneJoins(values, fieldList, joinList, queryText, orderText);
}

// ---------------------------------------------------------------------------
// Editing the layout
// ---------------------------------------------------------------------------

namespace {

// A default as the kind of its variable asks: text, number, date, or the
// empty list of a choice.
CTovVar VariableValue(const CTovVar& text, int32_t kind)
{
  switch (kind) {
    case kVariableNumber:
      return text.ConvertTo(VAR_DOUBLE);
    case kVariableDate:
      return ParseDate(text);
    case kVariableChoice:
      return CTovVar(ListDim{0, 1});
    default:
      return text;
  }
}

CTovVar AsText(const ColumnValue& value)
{
  // The column value is converted to text when it is not text, then trimmed.
  CTovVar v(value);
  return Trim(v.IsText() ? v : v.ConvertTo(VAR_TEXT));
}

// Publishes each CadVrf row of the form as name to default, converted by CAD_TIP. It then
// publishes the current user's name as Relatorio_Usuario_Atual and sorts all values by name.
void PublishDesignValues(CTForm_Data* values, int64_t formRecno)
{
  CTovTable variables;
  CTovVar parameters(ListDim{0, 1});
  parameters.Append(CTovVar(formRecno));
  if (variables.Open("CadVrf") &&
      variables.QueryWithParams(CTovVar("SELECT * FROM CadVrf WHERE CAD_FRM = ?"), parameters, true, false)) {
    for (; !variables.IsEof(); variables.Next()) {
      const int32_t kind = CTovVar(variables.GetField(CTovVar("CAD_TIP"))).ToInt();
      values->SetValue(AsText(variables.GetField(CTovVar("CAD_VAR"))),
                       VariableValue(AsText(variables.GetField(CTovVar("CAD_VPD"))), kind));
    }
  }
  variables.Close();
  CTovTable user;
  // Only when CadUsu, opened with gCurrentUser, has a row is its CAD_NOM published.
  if (user.Open("CadUsu", false, false, nullptr, gCurrentUser) && !user.IsEof())
    values->SetValue(CTovVar("Relatorio_Usuario_Atual"), CTovVar(user.GetField(CTovVar("CAD_NOM"))));
  user.Close();
  values->SortByName();
}

}  // namespace

void EditFormDesign(CTovPeg* screen)
{
  FormRegisterState& state = CurrentFormRegister();
  CTovTable* table = screen ? screen->GetTable() : nullptr;
  if (!table)
    return;
  // A register opened without a values table still edits its forms: the
  // designer then gets a table of its own for the variables it publishes.
  CTForm_Data ownValues;
  CTForm_Data* values = state.values ? state.values : &ownValues;
  // The screen's fields are saved before the row's RECNO and ARQUIVO are read.
  screen->SaveFields(false, true);
  const int64_t recno = table->GetRecno();

  CTovMemOutStream* stream = nullptr;
  const CTovVar stored(table->GetField(CTovVar("ARQUIVO")));
  // A non-binary or empty ARQUIVO leaves stream null, so the designer receives the null pointer's
  // address. Any stream it leaves there is saved below.
  const Blob blob = stored.GetType() == VAR_BINARY ? stored.GetBlob() : Blob{};
  if (blob.data && blob.length > 0) {
    // A stream that does not read whole would open as a half form whose
    // save overwrites the stored one.
    CTF_Form check(values, nullptr);
    if (!LoadForm(&check, stored)) {
      ShowMessage("Erro na carga do formulário: o formulário gravado está danificado e não foi aberto.", MSG_OK_CENTRE,
                  screen->GetFrame());
      screen->LoadFields();
      return;
    }
    stream = new CTovMemOutStream();
    stream->Write(blob.data, size_t(blob.length));
  }

  PublishDesignValues(values, recno);
  OpenFormDesigner(screen->GetFrame(), &stream, values, state.classDefinitions, state.marks,
                   state.propertyDefinitions);

  if (stream) {
    // A stream that failed or holds nothing writes nothing, and the stored form is kept.
    const size_t length = stream->Ok() ? stream->Size() : 0;
    if (length > 0) {
      // The bytes are copied into a block from BlobAlloc that the new value wraps; the stream is
      // deleted just below.
      void* block = BlobAlloc(length);
      std::memcpy(block, stream->Data(), length);
      CTovVar bytes(MakeBlob(int32_t(length), block));
      table->SetField(CTovVar("ARQUIVO"), bytes);
      // After the commit, the row is locked again and the table is moved back to the same RECNO,
      // so the screen stays on this form.
      table->Commit(true, true);
      LockCurrentRow(table, "Aguardando liberação do formulário", false, CTovVar(""));
      table->GoTo(recno, true);
    }
    delete stream;
  }
  screen->LoadFields();
}

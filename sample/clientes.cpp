#include "sample/clientes.h"

#include <langinfo.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <wx/fileconf.h>
#include <wx/font.h>
#include <wx/image.h>
#include <wx/settings.h>

#include "base/bitmaps.h"
#include "base/columnvalue.h"
#include "base/bytestream.h"
#include "base/files.h"
#include "base/memory.h"
#include "base/format.h"
#include "base/mask.h"
#include "base/messages.h"
#include "base/text.h"
#include "database/accounts.h"
#include "database/declarations.h"
#include "database/handover.h"
#include "database/objectupkeep.h"
#include "database/stations.h"
#include "database/tovdb.h"
#include "database/tovtable.h"
#include "database/upkeep.h"
#include "grid/tovcad.h"
#include "grid/tovtcad.h"
#include "htmledit/htmleditwindow.h"
#include "htmledit/textfill.h"
#include "macro/macrohost.h"
#include "platform/textconv.h"
#include "reports/fills.h"
#include "reports/form.h"
#include "reports/graphics.h"
#include "reports/pdfprinter.h"
#include "reports/printjob.h"
#include "screens/config.h"
#include "screens/formdata.h"
#include "screens/passwordscreen.h"
#include "screens/peg.h"
#include "screens/valueedit.h"

CTovVar gCustomersPrinter(-1);

namespace {

// ---- the table -----------------------------------------------------------------------------
//
// Declared in code: the upkeep at start-up creates it (with RECNO, ACAO and
// the audit columns every table has) and its generators, and upgrades it when
// the version below grows. Text columns are padded CHAR: read values carry
// their trailing blanks (Trim them for display).

CTovVar CustomerFields()
{
  CTovVar fields;
  AddFieldDef(fields, COL_TEXT, "CODIGO", 0, 6);  // zero-filled code from CLIENTES_CODIGO
  AddFieldDef(fields, COL_TEXT, "NOME", 0, 40);
  AddFieldDef(fields, COL_TEXT, "CIDADE", 0, 30);
  AddFieldDef(fields, COL_DOUBLE, "LIMITE", 2, 8);
  return fields;
}

CTovTableDef gCustomersTable("Clientes", CustomerFields(), 1, nullptr);
// Every table is found by its RECNO.
CTovIndexDef gCustomersKey("Clientes", "RECNO", 0);
CTovIndexDef gCustomersByName("CLIENTES_NOME", "Clientes", "NOME");
// New records take their RECNO from the generator named like the table, and
// the record list gives codes from TABLE_COLUMN.
CTovGeneratorDef gCustomersRecno("CLIENTES", 0);
CTovGeneratorDef gCustomersCode("CLIENTES_CODIGO", 0);

CTovDb* gCustomersDb = nullptr;

// ---- the record screens --------------------------------------------------------------------

class CustomersScreen : public CTTCad {
 public:
  void SetupList(CTovCad* list) override
  {
    list->AddSearchKey("Nome");
    list->AddSearchField("Nome", new CTEdi(list->GetCurrentPage(), wxID_ANY, 200, EDI_TEXT, 40, ""), &searchName_,
                         "NOME", PEG_EDITABLE, 60, PLACE_NEW_ROW);
    list->AddResultColumn("Código", 60, LOC_SORT_TEXT, "CODIGO");
    list->AddResultColumn("Nome", 200, LOC_SORT_TEXT, "NOME");
    list->AddResultColumn("Cidade", 150, LOC_SORT_TEXT, "CIDADE");
    list->AddResultColumn("Limite", 100, LOC_SORT_NUMBER, "LIMITE", "%###.###.##9,99");
  }

  void BuildEditForm(CTovPeg* form) override
  {
    wxWindow* page = form->GetCurrentPage() ? form->GetCurrentPage() : form->GetPanel();
    form->AddTableField("Código", new CTEdi(page, wxID_ANY, 80, EDI_TEXT, 6, ""), "CODIGO", PEG_READ_ONLY, 60,
                        PLACE_NEW_ROW, STRETCH_NONE);
    name_ = new CTEdi(page, wxID_ANY, 250, EDI_TEXT, 40, "");
    form->AddTableField("Nome", name_, "NOME", PEG_EDITABLE, 60, PLACE_NEW_ROW, STRETCH_NONE);
    form->AddTableField("Cidade", new CTEdi(page, wxID_ANY, 200, EDI_TEXT, 30, ""), "CIDADE", PEG_EDITABLE, 60,
                        PLACE_NEW_ROW, STRETCH_NONE);
    form->AddTableField("Limite", new CTEdi(page, wxID_ANY, 120, EDI_NUMBER, 15, ""), "LIMITE",
                        PEG_EDITABLE, 60, PLACE_NEW_ROW, STRETCH_NONE);
  }

  // A customer needs a name. Called on "Confirmar", while the form is shown:
  // its controls hold what the user typed.
  bool ValidateForm() override
  {
    if (name_ && Trim(name_->GetValue()).Length() == 0) {
      ShowMessage(CTovVar("Informe o nome do cliente."), MSG_OK_INFO);
      return false;
    }
    return true;
  }

 private:
  CTovVar searchName_{""};
  CTEdi* name_ = nullptr;  // of the form being shown
};

// ---- the rows, as the totals and the report read them ---------------------------------------

struct Customer {
  std::string code, name, city;
  double limit = 0;
};

std::vector<Customer> ReadCustomers()
{
  std::vector<Customer> rows;
  CTovTable t;
  // A query on a table must select RECNO: the table object keeps its rows by it.
  if (!t.Open("CLIENTES") ||
      !t.Query(CTovVar("SELECT RECNO, CODIGO, NOME, CIDADE, LIMITE FROM CLIENTES ORDER BY NOME"))) {
    t.Close();
    return rows;
  }
  for (; !t.IsEof(); t.Next()) {
    Customer c;
    c.code = Trim(CTovVar(t.GetField(CTovVar("CODIGO")))).GetText();
    c.name = Trim(CTovVar(t.GetField(CTovVar("NOME")))).GetText();
    c.city = Trim(CTovVar(t.GetField(CTovVar("CIDADE")))).GetText();
    c.limit = CTovVar(t.GetField(CTovVar("LIMITE"))).ToDouble();
    rows.push_back(c);
  }
  // The query ran in the table's own transaction: end it.
  t.Rollback();
  t.Close();
  return rows;
}

// Writes the bytes beside the file and puts them in its place only when
// all of them were written: the old file stays whole when the disk is full.
bool ReplaceFile(const std::string& path, const char* data, size_t size)
{
  FileBeside file;
  if (file.Open(path) && WriteAll(file.Fd(), data, size) && file.Commit())
    return true;
  ShowMessage(Format("Não foi possível gravar %s: %s", path.c_str(), std::strerror(errno)), MSG_OK_INFO);
  return false;
}

// The file's bytes (program text, Windows-1252); empty when it is missing.
std::string ReadWholeFile(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

const char* const kMoneyMask = "%###.###.##9,99";

std::string Money(double value)
{
  return Trim(FormatValue(CTovVar(value), CTovVar(kMoneyMask))).GetText();
}

// ---- the band report ----------------------------------------------------------------------

enum ReportClass : int32_t { kTitleClass = 1, kBandClass = 2, kTotalClass = 3 };

// A rectangle of the class with a text fill: HTML with macros. Field marks
// (<!--NAME-->) and macros (<TOV:MACRO>) are filled at every drawing from
// the form's values, so a band shows the record it is drawn for. Lengths are
// in tenths of a millimetre from the class's place on the sheet (y down).
void AddText(CTF_Form& form, CTF_Class* cls, int32_t x, int32_t y, int32_t w, int32_t h, const char* html)
{
  auto* rect = new CTFG_Rectangle(&form, cls);
  rect->record.x = x;
  rect->record.y = y;
  rect->record.w = w;
  rect->record.h = h;
  rect->record.colour = kNoColour;
  auto* fill = new CTFF_Text(rect);
  fill->text = CTovVar(html);
  rect->SetFill(fill);
}

// The form: A4 portrait, 15 mm margins; a title at the top of every sheet,
// then one band per customer 6 mm apart, then the total under the last band.
// Forms are usually drawn in the designer and kept in the forms table; this
// one is built in code and handed to the job as its stream.
CTovVar CustomersForm()
{
  CTForm_Data values;
  CTF_Form form(&values, nullptr);
  form.header.paperWidth = 2100;
  form.header.paperHeight = 2970;
  form.header.orientation = 1;
  form.header.marginLeft = 150;
  form.header.marginTop = 150;
  form.AddPage(0);

  auto* title = new CTF_Class("Titulo", kTitleClass, -1, false, false, &form, 0);
  AddText(form, title, 0, 0, 1800, 100, "<p><b>Clientes</b> - página <TOV:MACRO>Imprimir(PAGINA);</TOV:MACRO></p>");

  // The band steps 6 mm down per customer from 15 mm below the title, and
  // stops at 26 cm: the next customers go to the next sheet.
  auto* band = new CTF_Class("Cliente", kBandClass, -1, true, true, &form, 0);
  band->record.nextY = 60;
  band->record.maxY = 2600;
  AddText(form, band, 0, 150, 300, 60, "<p><TOV:MACRO>Imprimir(CODIGO);</TOV:MACRO></p>");
  AddText(form, band, 300, 150, 800, 60, "<p><TOV:MACRO>Imprimir(NOME);</TOV:MACRO></p>");
  AddText(form, band, 1100, 150, 400, 60, "<p><TOV:MACRO>Imprimir(CIDADE);</TOV:MACRO></p>");
  AddText(form, band, 1500, 150, 300, 60, "<p align=\"right\"><TOV:MACRO>Imprimir(LIMITE);</TOV:MACRO></p>");
  // The total shares the band's place: it comes under the last customer.
  auto* total = new CTF_Class("Total", kTotalClass, kBandClass, false, true, &form, 0);
  total->record.nextY = 60;
  AddText(form, total, 0, 150, 1800, 60,
          "<p><b>Total: <TOV:MACRO>Imprimir(TOTAL_CLIENTES);</TOV:MACRO> clientes, limite "
          "<TOV:MACRO>Imprimir(TOTAL_LIMITE);</TOV:MACRO></b></p>");

  CTovMemOutStream out;
  if (!form.Write(out))
    return CTovVar("");
  void* block = BlobAlloc(out.Size());
  std::memcpy(block, out.Data(), out.Size());
  return CTovVar(MakeBlob(int32_t(out.Size()), block));
}

// The rows of the running job.
const std::vector<Customer>* gReportRows = nullptr;

// The job's page routine: called once per sheet with the sheet's device
// context; the state keeps the next customer between sheets. True when
// another sheet follows.
bool CustomersSheet(CTovPrinter*, CTF_Form* form, int32_t page, PrintJobState* state, wxDC* dc, CTovVar)
{
  // The macros print texts.
  form->values->SetValue(CTovVar("PAGINA"), Format("%d", page));
  int32_t next = 0;
  std::memcpy(&next, state->bytes, sizeof next);
  const std::vector<Customer>& rows = *gReportRows;

  if (form->PrepareClass(dc, kTitleClass, -1))
    form->PrintClass(dc, CTovVar(), kTitleClass, -1);
  while (next < int32_t(rows.size())) {
    const Customer& c = rows[size_t(next)];
    form->values->SetValue(CTovVar("CODIGO"), CTovVar(c.code.c_str()));
    form->values->SetValue(CTovVar("NOME"), CTovVar(c.name.c_str()));
    form->values->SetValue(CTovVar("CIDADE"), CTovVar(c.city.c_str()));
    form->values->SetValue(CTovVar("LIMITE"), CTovVar(Money(c.limit).c_str()));
    if (!form->PrepareClass(dc, kBandClass, -1))
      break;  // the sheet is full
    form->PrintClass(dc, CTovVar(), kBandClass, -1);
    ++next;
  }
  std::memcpy(state->bytes, &next, sizeof next);
  if (next < int32_t(rows.size()))
    return true;
  if (!form->PrepareClass(dc, kTotalClass, -1))
    return state->bytes[4]++ == 0;  // no room for the total: once more on a new sheet
  form->PrintClass(dc, CTovVar(), kTotalClass, -1);
  return false;
}

bool RunReport(wxWindow* parent, CTovVar printer, bool preview, CTovPDFPrinter* pdf)
{
  std::vector<Customer> rows = ReadCustomers();
  double sum = 0;
  for (const Customer& c : rows)
    sum += c.limit;
  CTForm_Data values;
  values.SetValue(CTovVar("TOTAL_CLIENTES"), Format("%d", int32_t(rows.size())));
  values.SetValue(CTovVar("TOTAL_LIMITE"), CTovVar(Money(sum).c_str()));
  CTovVar form = CustomersForm();
  gReportRows = &rows;
  int32_t page = 1;
  bool done = PrintForm(parent, pdf ? CTovVar(static_cast<void*>(pdf)) : printer, form, &CustomersSheet,
                        "Clientes", &values, preview, 0, 1, CTovVar(""), false, &page, nullptr, nullptr);
  gReportRows = nullptr;
  return done;
}

// The first letter template: a field mark per value the letter shows.
const char* const kFirstLetter =
    "<p>Prezado(a) <!--NOME-->,</p>"
    "<p>seu limite de crédito em <!--CIDADE--> é de R$ <!--LIMITE-->.</p>"
    "<p>Atenciosamente,</p>";

}  // namespace

// ---- start-up -----------------------------------------------------------------------------

bool StartCustomersApp(const std::string& databasePath, bool handedOver)
{
  // The toolkit took the user's locale; numbers in texts keep the "C" form.
  std::setlocale(LC_NUMERIC, "C");
  // The database client turns the UTF-8 file names it is given into the
  // locale's character set: under the "C" locale a program begins in, a
  // database in a folder with accents ("/home/joão/dados") would not open.
  std::setlocale(LC_CTYPE, "");
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0)
    std::setlocale(LC_CTYPE, "C.UTF-8");
  // Fonts and tool images the screens draw with, and the configuration store
  // that keeps window sizes and logical printers.
  if (!gDefaultGuiFont)
    gDefaultGuiFont = new wxFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
  wxInitAllImageHandlers();
  LoadButtonImages();
  if (!gConfig)
    gConfig = new wxFileConfig(ToWx("VantiroClientes"), ToWx("TOV Software"),
                               wxString::FromUTF8((databasePath + ".ini").c_str()), wxEmptyString,
                               wxCONFIG_USE_LOCAL_FILE);

  // The first CTovDb constructed is the default connection (gDatabase) that
  // tables, upkeep and screens use.
  if (!gCustomersDb)
    gCustomersDb = new CTovDb();
  bool opened = false;
  bool existed = true;
  if (handedOver) {
    // The start-up program's database (a Firebird server's or a file of the
    // embedded engine), with its database account: it is there already.
    CTovVar path = StartedDatabasePath();
    opened = gCustomersDb->Open(GetDatabaseUser().GetText(), GetDatabasePassword(path.GetText(), true).GetText(),
                                path.GetText());
  } else {
    existed = access(databasePath.c_str(), F_OK) == 0;
    // A creation that fails has told why (and asked whether to try again).
    if (!existed && !gCustomersDb->CreateDatabase("SYSDBA", "", databasePath.c_str()) &&
        gCustomersDb->GetCreateFailure() != CreateFailure::kExists)
      return false;
    opened = gCustomersDb->Open("SYSDBA", "", databasePath.c_str());
  }
  if (!opened) {
    // A handed database is never replaced by a new one: the program ends.
    if (handedOver)
      ShowMessage(Format("O banco de dados %s, entregue pelo programa de início, não pode ser aberto: o programa "
                         "termina.\n\n%s",
                         StartedDatabasePath().GetText(), gCustomersDb->GetErrorText()),
                  MSG_OK_INFO);
    else
      ShowMessage(Format("O banco de dados não pode ser aberto\n\n%s", gCustomersDb->GetErrorText()), MSG_OK_INFO);
    return false;
  }
  // Declared generators first, then the tables (created, or upgraded when
  // their declared version grew), then their indexes and keys (every
  // positioning looks a row up by RECNO), triggers, stored procedures and
  // external functions; ask 0: no questions on a new database. On an
  // existing one the first change asks the administrator password in the
  // ready-made screen.
  SetAdminPasswordPrompt(AskAdminPasswordScreen);
  int32_t ask = existed ? 1 : 0;
  return UpdateGenerators(ask) && UpdateTables(ask) && UpdateIndices(ask) && UpdateTriggers(ask) &&
         UpdateProcedures(ask) && UpdateFunctions(ask);
}

void StopCustomersApp()
{
  if (gCustomersDb) {
    // The upkeep registered this workstation (to see that no other copy
    // runs while it changes the schema); its row stays open and locked while
    // the program runs, and goes before the database.
    UnregisterStation();
    gCustomersDb->Close();
  }
  if (gConfig) {
    gConfig->Flush();
    delete gConfig;
    gConfig = nullptr;
  }
}

// ---- the tasks ------------------------------------------------------------------------------

void OpenCustomersList(wxWindow* parent)
{
  // The controller deletes itself when its list closes.
  auto* screen = new CustomersScreen;
  screen->Open(parent, "Clientes", "CLIENTES", "CODIGO", TCAD_EDIT | TCAD_INSERT | TCAD_DELETE, 0, "", false);
}

CTovVar CustomerTotals()
{
  // The macro sees the table's names as its variables; it runs once per row
  // and leaves its sums in the table.
  CTForm_Data values;
  values.SetValue(CTovVar("Quantidade"), CTovVar(0));
  values.SetValue(CTovVar("Soma"), CTovVar(0.0));
  values.SetValue(CTovVar("Limite"), CTovVar(0.0));
  CTovVar compiled = CompileMacro(CTovVar("Variavel Inicio(Nulo) { Quantidade = Quantidade + 1; "
                                          "Soma = Soma + Limite; }"),
                                  &values);
  for (const Customer& c : ReadCustomers()) {
    values.SetValue(CTovVar("Limite"), CTovVar(c.limit));
    RunMacro(compiled, &values);
  }
  FreeMacro(compiled);
  const int32_t count = values.GetValue(CTovVar("Quantidade")).ToInt();
  const double sum = values.GetValue(CTovVar("Soma")).ToDouble();
  return Format("Clientes: %d\nLimite total: %s", count, Money(sum).c_str());
}

bool PrintCustomersToPdf(wxWindow* parent, const std::string& pdfPath)
{
  CTovPDFPrinter pdf(true);
  if (!RunReport(parent, CTovVar(), false, &pdf))
    return false;
  CTovVar bytes = pdf.GetPdfBytes();
  return ReplaceFile(pdfPath, bytes.GetText(), size_t(bytes.Length()));
}

bool PreviewCustomers(wxWindow* parent, const CTovVar& printer)
{
  return RunReport(parent, printer, true, nullptr);
}

bool EditLetterTemplate(wxWindow* parent, const std::string& path)
{
  std::string stored = ReadWholeFile(path);
  CTovVar html(stored.empty() ? kFirstLetter : stored.c_str());
  // The names the editor offers to insert as field marks.
  CTForm_Data values;
  for (const char* name : {"NOME", "CIDADE", "LIMITE"})
    values.SetValue(CTovVar(name), CTovVar(""));
  CTovVar result = HtmlEditorWindow(parent, html, &values, nullptr, CTovVar(""), CTovVar("CARTA"), CTovVar(""),
                                    false, -1, nullptr);
  // The integer 0: left without "Confirmar".
  if (!result.IsText())
    return false;
  return ReplaceFile(path, result.GetText(), size_t(result.Length()));
}

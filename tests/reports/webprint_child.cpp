// A web request as the web server runs it: a process of its own that prints
// a stored form through WebPrintJob and answers on standard output. The exit
// code tells whether a PDF was answered (0) or an error page (3).
//
//   webprint_child DATABASE CLASS [/FORMULARIO=name] [/CONSULTA=select]
//
// With /CONSULTA the job opens CadUsu and looks for the record with that
// SELECT first ("ERRO" stands for a query the application could not build).
#include <cstdio>
#include <cstring>
#include <string>

#include <wx/init.h>

#include "base/dbhelpers.h"
#include "base/messages.h"
#include "database/tovdb.h"
#include "database/tovtable.h"
#include "reports/form.h"
#include "reports/formoutput.h"
#include "screens/formdata.h"

namespace {

constexpr int32_t kDetail = 7;

bool OneDetail(CTovPrinter*, CTF_Form* form, int32_t, PrintJobState*, wxDC* dc, CTovVar)
{
  if (form->PrepareClass(dc, kDetail, -1))
    form->PrintClass(dc, CTovVar(), kDetail, -1);
  return false;
}

OptionNameRegistration gQueryOption("CONSULTA");
CTovVar Query() { return GetOptionValue(CTovVar("CONSULTA")); }
bool FirstRow() { return true; }
// Only asked when no table is looked at: go on.
CTovVar GoOn() { return CTovVar("S"); }

}  // namespace

int main(int argc, char** argv)
{
  if (argc < 3) {
    std::fprintf(stderr, "uso: webprint_child BANCO CLASSE [/FORMULARIO=nome] [/CONSULTA=select]\n");
    return 2;
  }
  wxInitializer toolkit(argc, argv);
  SetCommandLine(argc, const_cast<const char* const*>(argv));
  CTovDb* db = new CTovDb();
  if (!db->Open("SYSDBA", "", argv[1])) {
    std::fprintf(stderr, "%s\n", db->GetErrorText());
    return 2;
  }
  CTForm_Data values;
  const bool withTable = !std::string(Query().GetText()).empty();
  CTovTable* table = nullptr;
  WebPrintJob job(CTovVar(argv[2]), &table, withTable ? "CadUsu" : nullptr, nullptr, nullptr,
                  withTable ? &Query : &GoOn, &FirstRow,
                  CTovVar("Content-Type: text/html\n\nRegistro não encontrado"), &values, &OneDetail);
  const bool answered = job.Run();
  if (table) {
    std::fprintf(stderr, "a tabela liberada ficou apontada\n");
    return 4;
  }
  db->Close();
  return answered ? 0 : 3;
}

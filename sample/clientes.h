#pragma once
// A small customers application on the framework, kept plain so that it can
// be read from top to bottom: where to start when writing an application.
//
//   clientes.cpp      the CLIENTES table (declared, created by the upkeep),
//                     its record screens, the totals macro, the band report
//                     and the letter template edited in the HTML editor
//   janela.cpp        the main window: one button per task
//   main_clientes.cpp the program: start-up in the order the framework needs
//
// Build and run (embedded engine, the database is created on first start):
//   cmake --build build --target vantiro-clientes && build/vantiro-clientes var/clientes

#include <string>

#include "base/tovvar.h"

class wxFrame;
class wxWindow;

// What the program does first, before any window: the "C" numeric locale,
// the fonts and tool images the screens draw with, the configuration store
// (`databasePath` + ".ini"), the database and the upkeep that creates or
// upgrades the declared tables and makes their indexes, keys and triggers
// (on an existing database the first change asks the administrator
// password). The database is the embedded one at `databasePath` (created
// when it does not exist), or, with `handedOver`, the one the start-up
// program handed over (StartedDatabasePath, database/handover.h), opened with
// the database account. False, with the cause told in a box, when the
// program cannot go on.
bool StartCustomersApp(const std::string& databasePath, bool handedOver = false);
// Closes the database and the configuration store.
void StopCustomersApp();

// The main window. `folder` receives the report's PDF ("clientes.pdf") and
// the letter template ("carta.html").
wxFrame* OpenMainWindow(const std::string& folder);

// Buttons of the main window (ids for tests and menus).
enum CustomersCommand : int {
  CMD_CUSTOMERS = 7101,  // "Clientes": the record list
  CMD_TOTALS,            // "Totais": the totals macro over the rows
  CMD_REPORT_PDF,        // "Relatório em PDF"
  CMD_REPORT_PREVIEW,    // "Visualizar relatório"
  CMD_LETTER,            // "Modelo de carta": the HTML editor
};

// The customers' record list (search, insert, edit, delete through the
// record screens), not modal.
void OpenCustomersList(wxWindow* parent);

// The totals macro run over every row: "Clientes: N\nLimite total: X".
CTovVar CustomerTotals();

// The band report (a title, a band per customer, a total): to the PDF file
// at `pdfPath`, or to the preview on `printer` (a queue name, or -1 for the
// system's default queue). True when the job ran to its end.
bool PrintCustomersToPdf(wxWindow* parent, const std::string& pdfPath);
bool PreviewCustomers(wxWindow* parent, const CTovVar& printer);

// The letter template: opens the stored one (or a first one) in the HTML
// editor and stores what was confirmed. True when a text was stored.
bool EditLetterTemplate(wxWindow* parent, const std::string& path);

// The printer the preview uses (-1: the system's default queue).
extern CTovVar gCustomersPrinter;

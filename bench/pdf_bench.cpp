// Speed of the PDF printer: 200 A4 pages of text and rules drawn through
// CTovPDFPrinter as a print job drives it, against the same drawing made
// directly on a cairo PDF surface (the same 600-dpi wxGCDC calls, no printer
// in between), in one run. Prints pages per second, the ratio of the times
// (aim: at most 1.5) and the sizes of both documents.
//
// Usage: pdf_bench [pages]   (default 200)

#include <cstdio>
#include <cstdlib>
#include <string>

#include <wx/dc.h>
#include <wx/font.h>
#include <wx/init.h>

#include "bench/benchutil.h"
#include "bench/directpdf.h"
#include "reports/pagedc.h"
#include "reports/pdfprinter.h"

namespace {

using bench::Clock;
using bench::Seconds;

// One report page: a title, 60 lines of columns and a rule under each.
// fontScale enlarges the fonts where nothing else brings them to 600 dpi.
void DrawPage(wxDC& dc, int page, double fontScale)
{
  const wxFont title(wxFontInfo(16 * fontScale).Bold().FaceName(wxString::FromAscii("Liberation Sans")));
  const wxFont body(wxFontInfo(9 * fontScale).FaceName(wxString::FromAscii("Liberation Sans")));
  dc.SetFont(title);
  dc.DrawText(wxString::Format(L"Relatorio de vendas - pagina %d", page), 500, 400);
  dc.SetFont(body);
  dc.SetPen(*wxBLACK_PEN);
  for (int line = 0; line < 60; ++line) {
    int y = 700 + line * 100;
    dc.DrawText(wxString::Format(L"%06d", page * 100 + line), 500, y);
    dc.DrawText(wxString::FromAscii("Cliente de teste com nome comprido"), 1100, y);
    dc.DrawText(wxString::Format(L"%10.2f", (page * 60 + line) * 13.37), 3600, y);
    dc.DrawLine(500, y + 90, 4400, y + 90);
  }
  dc.DrawRectangle(450, 650, 4000, 6100);
}

double ThroughPrinter(int pages, size_t& bytes)
{
  auto start = Clock::now();
  CTovPDFPrinter printer(false);
  printer.SetOrientation(1);
  printer.GetPageDC(0, false);
  printer.StartDocument("Relatorio", nullptr);
  for (int page = 1; page <= pages; ++page) {
    printer.StartPage();
    DrawPage(*printer.GetPageDC(0, false), page, 1.0);
    printer.EndPage();
  }
  printer.EndDocument();
  bytes = size_t(printer.GetPdfBytes().Length());
  return Seconds(start);
}

double Directly(int pages, size_t& bytes)
{
  auto start = Clock::now();
  bytes = bench::DrawPdfDirectly(pages, DrawPage).size();
  return Seconds(start);
}

}  // namespace

int main(int argc, char** argv)
{
  wxInitializer init(argc, argv);
  int pages = argc > 1 ? std::atoi(argv[1]) : 200;
  if (pages <= 0)
    pages = 200;
  size_t warm = 0;
  ThroughPrinter(2, warm);  // fonts and caches loaded once for both
  Directly(2, warm);
  size_t printerBytes = 0, directBytes = 0;
  double printer = ThroughPrinter(pages, printerBytes);
  double direct = Directly(pages, directBytes);
  std::printf("pages: %d\n", pages);
  std::printf("CTovPDFPrinter: %.1f pages/s, %zu bytes\n", pages / printer, printerBytes);
  std::printf("cairo PDF surface directly: %.1f pages/s, %zu bytes\n", pages / direct, directBytes);
  std::printf("time ratio printer/direct: %.2f (aim <= 1.5)\n", printer / direct);
  return 0;
}

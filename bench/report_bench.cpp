// Speed of the print runner: a report of 10,000 rows, one class occurrence
// per row (three filled-area fills and a rule), 20 rows to an A4 sheet, so
// 500 sheets, printed by PrintForm to a PDF document; against the same
// sheets drawn straight on a cairo PDF surface (the same texts and rules at
// the same 600-dpi positions, no form, layout or job in between), in one
// run. Prints pages per second of both and the ratio of the times (aim: at
// most 3).
//
// Usage: report_bench [rows]   (default 10000; 20 rows to a sheet)

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <wx/dc.h>
#include <wx/font.h>
#include <wx/init.h>

#include "base/memory.h"
#include "bench/benchutil.h"
#include "bench/directpdf.h"
#include "platform/textconv.h"
#include "reports/fills.h"
#include "reports/form.h"
#include "reports/graphics.h"
#include "reports/pagedc.h"
#include "reports/pdfprinter.h"
#include "reports/printjob.h"
#include "screens/formdata.h"

namespace {

using bench::Clock;
using bench::Seconds;

constexpr int32_t kRowClass = 5;
constexpr int32_t kRowsPerPage = 20;
constexpr double kMarginLeft = 150, kMarginTop = 200;  // 0.1 mm
constexpr double kRowStep = 120;

struct Area {
  double x, width;
  const char* text;
};
// Name, a dotted leader and the amount column of each row; 8 mm high.
const Area kAreas[] = {{0, 600, "Cliente"}, {620, 1000, "."}, {1640, 260, "R$"}};
constexpr double kAreaHeight = 80;
constexpr double kRuleY = 100, kRuleWidth = 1900;
constexpr int32_t kFontSize = 9;

int32_t gRows = 10000;

double Device(double tenthsMm) { return tenthsMm * kDeviceDpi / 254.0; }

CTovVar FormStream()
{
  CTForm_Data values;
  CTF_Form form(&values, nullptr);
  form.header.paperWidth = 2100;
  form.header.paperHeight = 2970;
  form.header.marginLeft = kMarginLeft;
  form.header.marginTop = kMarginTop;
  form.header.orientation = 1;
  form.AddPage(0);
  auto* cls = new CTF_Class("Linha", kRowClass, -1, true, true, &form, 0);
  cls->record.nextY = kRowStep;
  cls->record.maxY = kRowStep * kRowsPerPage;
  for (const Area& a : kAreas) {
    auto* rect = new CTFG_Rectangle(&form, cls);
    rect->record.x = a.x;
    rect->record.y = 0;
    rect->record.w = a.width;
    rect->record.h = kAreaHeight;
    rect->record.colour = kNoColour;
    auto* area = new CTFF_FilledArea(rect);
    area->text = CTovVar(a.text);
    area->fontSize = kFontSize;
    rect->SetFill(area);
  }
  auto* rule = new CTFG_Line(&form, cls);
  rule->record.x = 0;
  rule->record.y = kRuleY;
  rule->record.w = kRuleWidth;
  rule->record.h = 0;
  CTovMemOutStream out;
  if (!form.Write(out))
    std::abort();
  void* block = BlobAlloc(out.Size());
  std::memcpy(block, out.Data(), out.Size());
  return CTovVar(MakeBlob(int32_t(out.Size()), block));
}

// Twenty occurrences a sheet, each with its row published as a record print
// publishes a record's fields; the row number is kept in the job state.
bool RowsPage(CTovPrinter*, CTF_Form* form, int32_t, PrintJobState* state, wxDC* dc, CTovVar)
{
  int32_t row = 0;
  std::memcpy(&row, state->bytes, sizeof(row));
  for (int32_t i = 0; i < kRowsPerPage && row < gRows; ++i, ++row) {
    form->values->SetValue(CTovVar("Codigo"), CTovVar(row + 1));
    if (form->PrepareClass(dc, kRowClass, -1))
      form->PrintClass(dc, CTovVar(), kRowClass, -1);
  }
  std::memcpy(state->bytes, &row, sizeof(row));
  return row < gRows;
}

double ThroughPrintForm(size_t& bytes, int32_t& pages)
{
  auto start = Clock::now();
  CTForm_Data values;
  CTovPDFPrinter pdf(false);
  CTovVar key = FormStream();
  int32_t page = 1;
  if (!PrintForm(nullptr, CTovVar(static_cast<void*>(&pdf)), key, &RowsPage, "Relatorio", &values, false, 0, 1,
                 CTovVar(""), false, &page, nullptr, nullptr)) {
    std::fprintf(stderr, "the print job failed\n");
    std::exit(1);
  }
  pages = page - 1;
  bytes = size_t(pdf.GetPdfBytes().Length());
  return Seconds(start);
}

// The lines a filled area shows, made once: the baseline only draws.
std::vector<std::string> AreaLines(wxDC& dc, const Area& a)
{
  CTForm_Data values;
  CTF_Form form(&values, nullptr);
  form.AddPage(0);
  auto* cls = new CTF_Class("Medida", 1, -1, false, false, &form, 0);
  auto* rect = new CTFG_Rectangle(&form, cls);
  auto* area = new CTFF_FilledArea(rect);
  area->text = CTovVar(a.text);
  rect->SetFill(area);
  wxCoord cw = 0, ch = 0;
  dc.GetTextExtent(ToWx("W"), &cw, &ch);
  return area->Lines(int32_t(Device(a.width)) / cw, int32_t(Device(kAreaHeight)) / ch);
}

double Directly(size_t& bytes, int32_t pages)
{
  auto start = Clock::now();
  std::vector<std::string> lines[3];
  bool measured = false;
  int32_t row = 0;
  bytes = bench::DrawPdfDirectly(pages, [&](wxDC& dc, int, double fontScale) {
    const wxFont font(wxFontInfo(kFontSize * fontScale).Family(wxFONTFAMILY_TELETYPE).FaceName(ToWx("Courier New")));
    dc.SetFont(font);
    wxCoord cw = 0, ch = 0;
    dc.GetTextExtent(ToWx("W"), &cw, &ch);
    if (!measured) {
      for (int i = 0; i < 3; ++i)
        lines[i] = AreaLines(dc, kAreas[i]);
      measured = true;
    }
    dc.SetPen(*wxBLACK_PEN);
    for (int32_t i = 0; i < kRowsPerPage && row < gRows; ++i, ++row) {
      const double top = kMarginTop + i * kRowStep;
      for (int a = 0; a < 3; ++a) {
        wxCoord y = wxCoord(Device(top));
        for (const std::string& line : lines[a]) {
          dc.DrawText(ToWx(line.c_str()), wxCoord(Device(kMarginLeft + kAreas[a].x)), y);
          y += ch;
        }
      }
      const wxCoord ruleY = wxCoord(Device(top + kRuleY));
      dc.DrawLine(wxCoord(Device(kMarginLeft)), ruleY, wxCoord(Device(kMarginLeft + kRuleWidth)), ruleY);
    }
  }).size();
  return Seconds(start);
}

}  // namespace

int main(int argc, char** argv)
{
  wxInitializer init(argc, argv);
  const int32_t rows = argc > 1 ? std::atoi(argv[1]) : 10000;
  size_t warmBytes = 0;
  int32_t warmPages = 0;
  gRows = 2 * kRowsPerPage;  // fonts and caches loaded once for both
  ThroughPrintForm(warmBytes, warmPages);
  Directly(warmBytes, warmPages);
  gRows = rows > 0 ? rows : 10000;
  size_t jobBytes = 0, directBytes = 0;
  int32_t pages = 0;
  const double job = ThroughPrintForm(jobBytes, pages);
  const double direct = Directly(directBytes, pages);
  std::printf("rows: %d, pages: %d\n", gRows, pages);
  std::printf("PrintForm to CTovPDFPrinter: %.1f pages/s, %zu bytes\n", pages / job, jobBytes);
  std::printf("cairo PDF surface directly: %.1f pages/s, %zu bytes\n", pages / direct, directBytes);
  std::printf("time ratio PrintForm/direct: %.2f (aim <= 3)\n", job / direct);
  return 0;
}

// Whole print jobs of forms that hold text fills beside other objects: every
// object of every class comes out, whatever kind the objects drawn before it
// were, in the PDF document and in what reaches the private CUPS queue.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/messages.h"
#include "gui_app.h"
#include "htmledit/textfill.h"
#include "reports/fills.h"
#include "reports/form.h"
#include "reports/graphics.h"
#include "reports/pagedc.h"
#include "reports/pdfprinter.h"
#include "reports/printjob.h"
#include "reports/printguitest.h"
#include "reports/printtest.h"
#include "screens/formdata.h"

namespace {

// The HTML renderer takes its fonts from the toolkit.
class TextFillPrint : public guitest::ToolkitSuite {
 protected:
  static void SetUpTestSuite() { StartSuite("htmledit_textfillprint_test"); }
  void SetUp() override
  {
    if (!Started())
      GTEST_SKIP() << "no display";
  }
};

// Text fills in a rectangle, a rounded rectangle or an ellipse (the last
// two drawn through a clip of their shape), and a filled area.
enum ObjectKind { TEXT_FILL, FILLED_AREA, ROUNDED_TEXT_FILL, ELLIPSE_TEXT_FILL };

// An object of the class at the height y (0.1 mm) showing the text (HTML
// for the text fills).
void AddObject(CTF_Form& form, CTF_Class* cls, ObjectKind kind, const std::string& text, int32_t y)
{
  CTF_Graphic* object = nullptr;
  if (kind == ELLIPSE_TEXT_FILL) {
    object = new CTFG_Circle(&form, cls);
  } else {
    auto* rect = new CTFG_Rectangle(&form, cls);
    if (kind == ROUNDED_TEXT_FILL)
      rect->roundX = rect->roundY = 20;
    object = rect;
  }
  object->record.x = 100;
  object->record.y = y;
  object->record.w = 800;
  object->record.h = 100;
  object->record.colour = kNoColour;
  if (kind != FILLED_AREA) {
    auto* fill = new CTFF_Text(object);
    // In a shape the word stands in the middle, inside the shape's clip.
    std::string html = text;
    if (text.find('<') == std::string::npos)
      html = (kind == TEXT_FILL ? "<p>" : "<p align=\"center\">") + text + "</p>";
    fill->text = CTovVar(html.c_str());
    object->SetFill(fill);
  } else {
    auto* area = new CTFF_FilledArea(object);
    area->text = CTovVar(text.c_str());
    area->fontSize = 10;
    object->SetFill(area);
  }
}

struct Placed {
  int32_t classId;
  ObjectKind kind;
  const char* word;
};

// Classes 1, 2, ... on one page, each object under the one before.
CTovVar FormOf(const std::vector<Placed>& objects)
{
  CTForm_Data values;
  CTF_Form form(&values, nullptr);
  printtest::A4PortraitForm(form);
  form.header.paperCode = 9;
  int32_t y = 100;
  for (const Placed& p : objects) {
    CTF_Class* cls = form.FindClass(0, p.classId);
    if (!cls)
      cls = new CTF_Class(("C" + std::to_string(p.classId)).c_str(), p.classId, -1, false, false, &form, 0);
    AddObject(form, cls, p.kind, p.word, y);
    y += 200;
  }
  return printtest::FormStreamValue(form);
}

int32_t gClassCount = 0;

bool EveryClassOnce(CTovPrinter*, CTF_Form* form, int32_t, PrintJobState*, wxDC* dc, CTovVar)
{
  for (int32_t id = 1; id <= gClassCount; ++id)
    if (form->PrepareClass(dc, id, -1))
      form->PrintClass(dc, CTovVar(), id, -1);
  return false;
}

// A band report: title (class 1) on the first sheet, one band (class 2) per
// record while the sheet has room, the total (class 3) after the last.
constexpr int32_t kRecords = 50;

CTovVar BandReport()
{
  CTForm_Data values;
  CTF_Form form(&values, nullptr);
  printtest::A4PortraitForm(form);
  form.header.paperCode = 9;
  auto* title = new CTF_Class("Titulo", 1, -1, false, false, &form, 0);
  title->record.nextY = 200;
  title->record.maxY = 2600;
  AddObject(form, title, TEXT_FILL, "Titulo", 0);
  auto* band = new CTF_Class("Banda", 2, 1, true, true, &form, 0);
  band->record.nextY = 150;
  band->record.maxY = 2600;
  AddObject(form, band, TEXT_FILL, "Registro", 0);
  auto* total = new CTF_Class("Total", 3, 1, false, false, &form, 0);
  AddObject(form, total, TEXT_FILL, "Total", 0);
  return printtest::FormStreamValue(form);
}

bool Bands(CTovPrinter*, CTF_Form* form, int32_t page, PrintJobState* state, wxDC* dc, CTovVar)
{
  int32_t& printed = *reinterpret_cast<int32_t*>(state->bytes);
  if (page == 1 && form->PrepareClass(dc, 1, -1))
    form->PrintClass(dc, CTovVar(), 1, -1);
  while (printed < kRecords && form->PrepareClass(dc, 2, -1)) {
    form->PrintClass(dc, CTovVar(), 2, -1);
    ++printed;
  }
  if (printed < kRecords)
    return true;
  if (form->PrepareClass(dc, 3, -1))
    form->PrintClass(dc, CTovVar(), 3, -1);
  return false;
}

// A band report whose band shows its record through field marks: 36
// records of a product list, one band each, over several sheets.
constexpr int32_t kProducts = 36;

std::string ProductCode(int32_t n)
{
  char code[16];
  std::snprintf(code, sizeof(code), "%06d", int(n));
  return code;
}

CTovVar ProductReport()
{
  CTForm_Data values;
  CTF_Form form(&values, nullptr);
  printtest::A4PortraitForm(form);
  form.header.paperCode = 9;
  auto* band = new CTF_Class("Produto", 2, -1, true, true, &form, 0);
  band->record.nextY = 150;
  band->record.maxY = 2600;
  AddObject(form, band, TEXT_FILL, "<p><!--CODIGO--> <!--DESCRICAO--></p>", 0);
  return printtest::FormStreamValue(form);
}

bool ProductBands(CTovPrinter*, CTF_Form* form, int32_t, PrintJobState* state, wxDC* dc, CTovVar)
{
  int32_t& printed = *reinterpret_cast<int32_t*>(state->bytes);
  while (printed < kProducts && form->PrepareClass(dc, 2, -1)) {
    ++printed;
    form->values->SetValue(CTovVar("CODIGO"), CTovVar(ProductCode(printed).c_str()));
    form->values->SetValue(CTovVar("DESCRICAO"), CTovVar(("Produto" + std::to_string(printed * 7)).c_str()));
    form->PrintClass(dc, CTovVar(), 2, -1);
  }
  return printed < kProducts;
}

size_t Count(const std::string& text, const std::string& word)
{
  size_t n = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
    ++n;
  return n;
}

// The page texts of a job printed to a PDF document, or to the private
// queue (empty when it has none).
std::string PrintToPdf(CTovVar& key, PageCallback routine)
{
  CTovPDFPrinter pdf(false);
  CTForm_Data values;
  EXPECT_TRUE(PrintForm(nullptr, CTovVar(static_cast<void*>(&pdf)), key, routine, "Faixas", &values, false, 0, 1,
                        CTovVar(""), false, nullptr, nullptr, nullptr));
  return printtest::PageTexts(std::string(pdf.GetPdfBytes().TextView()));
}

std::string PrintToQueue(CTovVar& key, PageCallback routine)
{
  CTovPrinter printer("VantiroPPD", nullptr, false);
  CTForm_Data values;
  EXPECT_TRUE(PrintForm(nullptr, CTovVar(static_cast<void*>(&printer)), key, routine, "Faixas", &values, false, 0,
                        1, CTovVar(""), false, nullptr, nullptr, nullptr));
  return printtest::PageTexts(printtest::WaitForCapture(printer.GetJobId()).data);
}

// The same through the preview: its recorded pages, played into a PDF
// document to be read back.
std::string PrintToPreview(CTovVar& key, PageCallback routine)
{
  CTovPrinter printer("VantiroPPD", nullptr, true);
  CTForm_Data values;
  const bool shown = printtest::WhileShown(
      "Previsualizando - Faixas", [](CTovFrame* frame) { frame->Close(true); },
      [&] {
        EXPECT_TRUE(PrintForm(nullptr, CTovVar(static_cast<void*>(&printer)), key, routine, "Faixas", &values, true,
                              0, 1, CTovVar(""), false, nullptr, nullptr, nullptr));
      });
  EXPECT_TRUE(shown);
  std::string bytes;
  cairo_surface_t* document = NewPdfDocument(&bytes, PageGeometry(), "Faixas");
  for (const CTovVar& name : printer.GetFinishedPages())
    AppendPdfPage(document, printer.GetFinishedPage(name));
  cairo_surface_finish(document);
  cairo_surface_destroy(document);
  return printtest::PageTexts(bytes);
}

}  // namespace

TEST_F(TextFillPrint, EveryObjectAfterATextFillIsPrinted)
{
  struct Case {
    const char* what;
    std::vector<Placed> objects;
    int32_t classes;
  };
  const Case cases[] = {
      {"three text fills in one class",
       {{1, TEXT_FILL, "Alfa"}, {1, TEXT_FILL, "Beta"}, {1, TEXT_FILL, "Gama"}}, 1},
      {"three text fills in three classes",
       {{1, TEXT_FILL, "Alfa"}, {2, TEXT_FILL, "Beta"}, {3, TEXT_FILL, "Gama"}}, 3},
      {"a text fill and two filled areas",
       {{1, TEXT_FILL, "Alfa"}, {1, FILLED_AREA, "Beta"}, {1, FILLED_AREA, "Gama"}}, 1},
      {"a rounded-rectangle text fill, two text fills and a filled area",
       {{1, ROUNDED_TEXT_FILL, "Alfa"}, {1, TEXT_FILL, "Beta"}, {1, TEXT_FILL, "Gama"}, {1, FILLED_AREA, "Delta"}},
       1},
      {"an ellipse text fill, two text fills and a filled area",
       {{1, ELLIPSE_TEXT_FILL, "Alfa"}, {1, TEXT_FILL, "Beta"}, {1, TEXT_FILL, "Gama"}, {1, FILLED_AREA, "Delta"}},
       1},
      {"shapes one after the other, then a class of its own",
       {{1, ELLIPSE_TEXT_FILL, "Alfa"}, {1, ROUNDED_TEXT_FILL, "Beta"}, {1, FILLED_AREA, "Gama"},
        {2, TEXT_FILL, "Delta"}},
       2},
  };
  printtest::Boxes boxes;
  for (const Case& c : cases) {
    CTovVar key = FormOf(c.objects);
    gClassCount = c.classes;
    std::vector<std::string> outputs = {PrintToPdf(key, &EveryClassOnce)};
    if (printtest::HaveScheduler()) {
      outputs.push_back(PrintToQueue(key, &EveryClassOnce));
      outputs.push_back(PrintToPreview(key, &EveryClassOnce));
    }
    for (const std::string& text : outputs)
      for (const Placed& p : c.objects)
        EXPECT_NE(text.find(p.word), std::string::npos) << c.what << ": " << p.word << " missing in " << text;
  }
  EXPECT_TRUE(boxes.shown.empty()) << boxes.All();
}

TEST_F(TextFillPrint, ABandReportPrintsEveryBandOverItsSheets)
{
  printtest::Boxes boxes;
  CTovVar key = BandReport();
  const std::string text = PrintToPdf(key, &Bands);
  EXPECT_EQ(Count(text, "Titulo"), 1u) << text;
  EXPECT_EQ(Count(text, "Registro"), size_t(kRecords)) << text;
  EXPECT_EQ(Count(text, "Total"), 1u) << text;
  EXPECT_GE(Count(text, "|"), 3u) << "the 50 bands fill more than two sheets: " << text;
  EXPECT_TRUE(boxes.shown.empty()) << boxes.All();
}

// Each band's field marks are filled from its own record, on every sheet.
TEST_F(TextFillPrint, FieldMarksOfARepeatedBandShowEachRecord)
{
  printtest::Boxes boxes;
  CTovVar key = ProductReport();
  std::vector<std::string> outputs = {PrintToPdf(key, &ProductBands)};
  if (printtest::HaveScheduler())
    outputs.push_back(PrintToQueue(key, &ProductBands));
  for (const std::string& text : outputs) {
    EXPECT_GE(Count(text, "|"), 2u) << "the bands fill more than one sheet: " << text;
    for (int32_t n = 1; n <= kProducts; ++n) {
      const std::string line = ProductCode(n) + " Produto" + std::to_string(n * 7);
      EXPECT_EQ(Count(text, line), 1u) << line << " in " << text;
    }
  }
  EXPECT_TRUE(boxes.shown.empty()) << boxes.All();
}

// Drawing a text fill leaves the DC to what follows as it found it.
TEST_F(TextFillPrint, TheDrawingStateIsKept)
{
  CTForm_Data values;
  CTF_Form form(&values, nullptr);
  form.AddPage(1);
  auto* cls = new CTF_Class("C", 5, -1, false, false, &form, 0);
  form.scaleX = form.scaleY = kDeviceDpi / 254.0;
  auto* rect = new CTFG_Rectangle(&form, cls);
  auto* fill = new CTFF_Text(rect);
  rect->SetFill(fill);
  fill->text = CTovVar("<p><b>Alfa</b> <font color=\"#ff0000\">Beta</font></p>");

  CTovPageDC page{PageGeometry()};
  wxDC& dc = *page.GetDC();
  const wxFont font(wxFontInfo(9).FaceName(wxString::FromAscii("Liberation Serif")));
  dc.SetFont(font);
  dc.SetPen(wxPen(*wxBLUE, 3));
  dc.SetBrush(*wxGREEN_BRUSH);
  dc.SetTextForeground(*wxCYAN);
  dc.SetDeviceOrigin(7, 9);
  dc.SetUserScale(1.5, 1.5);
  wxRect before;
  const bool clippedBefore = dc.GetClippingBox(before);
  fill->Draw(dc, 100, 100, 3000, 1000);

  wxRect after;
  EXPECT_EQ(dc.GetClippingBox(after), clippedBefore);
  EXPECT_EQ(after, before);
  EXPECT_GT(after.width, 0);
  EXPECT_EQ(dc.GetFont(), font);
  EXPECT_EQ(dc.GetPen().GetColour(), *wxBLUE);
  EXPECT_EQ(dc.GetPen().GetWidth(), 3);
  EXPECT_EQ(dc.GetBrush().GetColour(), *wxGREEN);
  EXPECT_EQ(dc.GetTextForeground(), *wxCYAN);
  EXPECT_EQ(dc.GetDeviceOrigin(), wxPoint(7, 9));
  double sx = 0, sy = 0;
  dc.GetUserScale(&sx, &sy);
  EXPECT_EQ(sx, 1.5);
  EXPECT_EQ(sy, 1.5);
  // A clip set and taken away again after the text leaves the whole page.
  dc.SetClippingRegion(10, 10, 20, 20);
  dc.DestroyClippingRegion();
  EXPECT_EQ(dc.GetClippingBox(after), clippedBefore);
  EXPECT_EQ(after, before);
}

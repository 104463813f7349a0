// The chart fill: its stream record against bytes written from the layout
// by tests/fixtures/make_form_streams.py, the colour tables it leaves for
// chart macros, and its macro's data drawn on a 600-dpi page.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <wx/init.h>

#include "base/bytestream.h"
#include "reports/chart3d.h"
#include "reports/formkinds.h"
#include "reports/chartfill.h"
#include "reports/form.h"
#include "reports/formvalues.h"
#include "reports/graphics.h"
#include "reports/pagedc.h"
#include "reports/pdfprinter.h"
#include "printtest.h"
#include "screens/formdata.h"

namespace {

// Starts the toolkit under this test's name; the rendering tests call it before drawing.
void UseToolkit()
{
  printtest::StartToolkit("reports_chartfill_test");
}

using formkinds::ErrorOf;
using formkinds::Fixture;
using formkinds::ReadBytes;
using formkinds::Written;

using Sheet = printtest::DrawnForm;

}  // namespace

TEST(ChartFill, StreamRecordMatchesTheLayoutAndWritesBackByteForByte)
{
  // The golden bytes hold two rectangles in class 5 of page 0: a bar chart with every field set,
  // then a pie with defaults.
  const std::string golden = Fixture("chartfill_4001.bin");
  ASSERT_FALSE(golden.empty());
  CTForm_Data values;
  CTF_Form form(&values, nullptr);
  ASSERT_TRUE(ReadBytes(form, golden)) << ErrorOf(form);
  CTF_Graphic* rect = form.FindClass(0, 5)->objects;
  ASSERT_NE(rect, nullptr);
  auto* bars = dynamic_cast<CTFF_Graphic*>(rect->fill);
  ASSERT_NE(bars, nullptr);
  EXPECT_EQ(bars->kind, 6);
  EXPECT_EQ(bars->chartType, kChartBars);
  // The two reserved doubles carry odd values, so the round trip shows they are kept rather than
  // zeroed.
  EXPECT_DOUBLE_EQ(bars->reserved1, 1.5);
  EXPECT_DOUBLE_EQ(bars->reserved2, -2.0);
  EXPECT_EQ(bars->rotationX, 30);
  EXPECT_EQ(bars->rotationY, -45);
  // 370 is stored as read, not reduced to 10.
  EXPECT_EQ(bars->rotationZ, 370);
  EXPECT_EQ(bars->gridX, 4);
  EXPECT_EQ(bars->gridY, 5);
  EXPECT_EQ(bars->gridZ, 0);
  EXPECT_TRUE(bars->perspective);
  EXPECT_EQ(bars->macro.TextView(), "Grafico(Lista(Lista(Lista(1, 0, 0), 0.5)));");
  EXPECT_TRUE(bars->runPending);
  // 100 mm by 50 mm at 120 dots per inch.
  EXPECT_EQ(bars->RenderWidth(), 472);
  EXPECT_EQ(bars->RenderHeight(), 236);
  auto* pie = dynamic_cast<CTFF_Graphic*>(rect->next->fill);
  ASSERT_NE(pie, nullptr);
  EXPECT_EQ(pie->chartType, kChartPie);
  EXPECT_FALSE(pie->perspective);
  EXPECT_EQ(pie->macro.TextView(), "");

  // Writing the form again must reproduce the fixture exactly, which checks field order and
  // padding.
  EXPECT_EQ(Written(form), golden);
}

TEST(ChartFill, ShortOrBadRecordsLeaveTheObjectWithoutAFill)
{
  Sheet s;
  auto* rect = new CTFG_Rectangle(&s.form, s.cls);
  CTFF_Graphic model(rect);
  model.rotationZ = 15;
  model.macro = CTovVar("Grafico(L);");
  CTovMemOutStream out;
  ASSERT_TRUE(model.Write(out));
  const std::string whole = out.Bytes();
  // A 4-byte kind, the 172-byte record, then the macro value: its 11 characters plus 8 more bytes.
  ASSERT_EQ(whole.size(), 4u + 172 + 8 + 11);

  {
    CTovMemInStream in(whole.data(), whole.size());
    ASSERT_TRUE(ReadFill(rect, in));
    auto* back = dynamic_cast<CTFF_Graphic*>(rect->fill);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->rotationZ, 15);
    EXPECT_EQ(back->macro.TextView(), "Grafico(L);");
  }
  // A macro that is no text (a list here) is read as an empty macro rather
  // than one that cannot even be put together for compiling.
  {
    // Keeps the kind and record, then appends a list value as three little-endian 32-bit words.
    std::string listed = whole.substr(0, 4 + 172);
    for (int32_t v : {3, 0, 1})  // tag list, no elements, base 1
      for (int i = 0; i < 4; ++i)
        listed += char(uint32_t(v) >> (8 * i));
    CTovMemInStream in(listed.data(), listed.size());
    ASSERT_TRUE(ReadFill(rect, in));
    EXPECT_EQ(static_cast<CTFF_Graphic*>(rect->fill)->macro.TextView(), "");
    EXPECT_TRUE(static_cast<CTFF_Graphic*>(rect->fill)->macro.IsText());
  }
  // The kind and 171 bytes of the record.
  for (size_t cut : {size_t(4 + 171), size_t(4 + 172 + 3)}) {
    SCOPED_TRACE(cut);
    const std::string part = whole.substr(0, cut);
    CTovMemInStream in(part.data(), part.size());
    EXPECT_FALSE(ReadFill(rect, in));
    // After a failed read the rectangle holds no fill at all, not a partly read one.
    EXPECT_EQ(rect->fill, nullptr);
  }
}

TEST(ChartFill, NewFillLeavesTheColourTablesOnce)
{
  // Always two upper-case hex digits, zero-padded.
  EXPECT_EQ(ByteToHex(0).TextView(), "00");
  EXPECT_EQ(ByteToHex(0x0A).TextView(), "0A");
  EXPECT_EQ(ByteToHex(0xC7).TextView(), "C7");
  EXPECT_EQ(ByteToHex(255).TextView(), "FF");

  Sheet s;
  auto* rect = new CTFG_Rectangle(&s.form, s.cls);
  // Attaching a chart fill stores the colour tables among the form's values.
  rect->SetFill(new CTFF_Graphic(rect));
  const CTovVar basic = s.values.GetValue(CTovVar("Gráficos_Tabela_Cores_16_Basicas"));
  ASSERT_TRUE(basic.IsList());
  ASSERT_EQ(basic.Count(), 16);
  const CTovVar& first = basic.Item(1);
  ASSERT_EQ(first.Count(), 4);
  // Each entry is red, green and blue as fractions of 255, with its hex text fourth. 0x80 is 128,
  // so red is 128/255.
  EXPECT_DOUBLE_EQ(first.Item(1).ToDouble(), 128 / 255.0);
  EXPECT_DOUBLE_EQ(first.Item(2).ToDouble(), 0);
  EXPECT_EQ(first.Item(4).TextView(), "800000");
  EXPECT_EQ(basic.Item(14).Item(4).TextView(), "CCCCCC");
  const CTovVar other = s.values.GetValue(CTovVar("Gráficos_Tabela_Cores_16_Basicas1"));
  ASSERT_EQ(other.Count(), 16);
  EXPECT_EQ(other.Item(2).Item(4).TextView(), "339900");
  EXPECT_EQ(other.Item(8).Item(4).TextView(), "FF6600");

  struct Shades {
    const char* name;
    const char* second;
    const char* last;
  } shades[] = {{"Gráficos_Tabela_Cores_16_TonsCinza", "101010", "FFFFFF"},
                {"Gráficos_Tabela_Cores_16_TonsVermelho", "100000", "FF0000"},
                {"Gráficos_Tabela_Cores_16_TonsVerde", "001000", "00FF00"},
                {"Gráficos_Tabela_Cores_16_TonsAzul", "000010", "0000FF"}};
  for (const Shades& t : shades) {
    SCOPED_TRACE(t.name);
    const CTovVar table = s.values.GetValue(CTovVar(t.name));
    ASSERT_TRUE(table.IsList());
    // Seventeen entries: black, then sixteen steps of the shade. Entry 16 puts F0 in each channel
    // that the second entry steps; for example, red's "100000" gives "F00000".
    ASSERT_EQ(table.Count(), 17);
    EXPECT_EQ(table.Item(1).Item(4).TextView(), "000000");
    EXPECT_EQ(table.Item(2).Item(4).TextView(), t.second);
    EXPECT_EQ(table.Item(16).Item(4).TextView(), std::string(t.second[0] == '1' ? "F0" : "00") +
                                                     (t.second[2] == '1' ? "F0" : "00") +
                                                     (t.second[4] == '1' ? "F0" : "00"));
    EXPECT_EQ(table.Item(17).Item(4).TextView(), t.last);
  }

  // A form that has the basic table already gets nothing more.
  Sheet t;
  // The tables are only written when the basic table is missing. A form that has it keeps its
  // value and gets none of the other tables.
  PutFormValue(&t.values, "Gráficos_Tabela_Cores_16_Basicas", CTovVar("meu"));
  auto* other2 = new CTFG_Rectangle(&t.form, t.cls);
  other2->SetFill(new CTFF_Graphic(other2));
  EXPECT_EQ(t.values.GetValue(CTovVar("Gráficos_Tabela_Cores_16_Basicas")).TextView(), "meu");
  EXPECT_FALSE(t.values.Exists(CTovVar("Gráficos_Tabela_Cores_16_TonsAzul")));
}

// The macro's data is drawn at every drawing, also in the designer where
// the other macro fills show their last output.
TEST(ChartFill, MacroDataIsAskedForAtEveryDrawing)
{
  UseToolkit();
  Sheet s;
  // With fill macros off, as in the designer, the chart still runs its macro at each drawing.
  s.form.runFillMacros = false;
  auto* rect = new CTFG_Rectangle(&s.form, s.cls);
  // Form units are tenths of a millimetre: 508 is 50.8 mm, or 2 inches, which is 240 pixels at 120
  // dpi.
  rect->record.w = rect->record.h = 508;  // 50.8 mm: 240 pixels at 120 dpi
  auto* chart = new CTFF_Graphic(rect);
  rect->SetFill(chart);
  chart->chartType = kChartPie;
  chart->macro = CTovVar(
      "C = Matriz(); Adiciona(C, Chart_R); Adiciona(C, 0); Adiciona(C, Chart_B);"
      "S = Matriz(); Adiciona(S, C); Adiciona(S, 1);"
      "D = Matriz(); Adiciona(D, S); Grafico(D);");

  auto centre = [&](double r, double b) {
    PutFormValue(&s.values, "Chart_R", CTovVar(r));
    PutFormValue(&s.values, "Chart_B", CTovVar(b));
    CTovPageDC page{PageGeometry()};
    // The drawn box runs from 1000 to 2200, so its middle is (1000 + 2200) / 2 = 1600.
    chart->Draw(*page.GetDC(), 1000, 1000, 2200, 2200);
    // Device pixel (1600, 1600), the middle of the chart.
    return printtest::RecordedPixels(page.TakeRecording(), 1600, 1600, 1, 1)[0];
  };
  auto dominant = [](uint32_t rgb) {
    const int r = rgb >> 16 & 0xFF, g = rgb >> 8 & 0xFF, b = rgb & 0xFF;
    return r > 2 * g && r > 2 * b ? 'r' : b > 2 * r && b > 2 * g ? 'b' : '?';
  };
  // The colour follows form values set just before each drawing, which shows the macro ran again
  // each time.
  EXPECT_EQ(dominant(centre(0, 1)), 'b');
  EXPECT_FALSE(chart->runPending);
  EXPECT_EQ(dominant(centre(1, 0)), 'r');
}

// Through the form's printer the chart is one image of the PDF page, at the
// object's place: rasterised, its middle is the slice's colour.
TEST(ChartFill, PrintedChartLandsInThePdfAsAnImage)
{
  UseToolkit();
  CTovPDFPrinter printer(false);
  CTForm_Data values;
  CTF_Form form(&values, &printer);
  // Maps tenths of a millimetre, 254 to the inch, onto device pixels.
  form.scaleX = form.scaleY = kDeviceDpi / 254.0;
  form.AddPage(1);
  auto* cls = new CTF_Class("C", 3, -1, false, false, &form, 0);
  auto* rect = new CTFG_Rectangle(&form, cls);
  rect->record.w = rect->record.h = 1016;  // 10 cm
  auto* chart = new CTFF_Graphic(rect);
  rect->SetFill(chart);
  chart->chartType = kChartDoughnut;
  chart->macro = CTovVar(
      "C = Matriz(); Adiciona(C, 0); Adiciona(C, 0); Adiciona(C, 1);"
      "S = Matriz(); Adiciona(S, C); Adiciona(S, 1); D = Matriz(); Adiciona(D, S); Grafico(D);");

  wxDC* dc = printer.GetPageDC(0, false);
  ASSERT_NE(dc, nullptr);
  printer.StartDocument("Grafico", nullptr);
  printer.StartPage();
  // 2400 device pixels, the 4 inches of the 1016-unit rectangle.
  chart->Draw(*dc, 1200, 1200, 3600, 3600);  // 4 inches square at 600 dpi
  printer.EndPage();
  EXPECT_EQ(printer.GetImageCount(), 1);
  const std::string pdf = printtest::WriteTemp(std::string(printer.GetPdfBytes().TextView()));
  const std::string out = pdf + "-page";
  int status = -1;
  // pdftoppm rasterises page 1 at 50 dpi. The chart starts at 1200 / 600 = 2 inches, which is
  // pixel 100, and spans 200 pixels.
  printtest::Run("pdftoppm -r 50 -f 1 -l 1 -singlefile '" + pdf + "' '" + out + "'", &status);
  ASSERT_EQ(status, 0);
  const std::string ppm = printtest::ReadFile(out + ".ppm");
  std::remove(pdf.c_str());
  std::remove((out + ".ppm").c_str());
  int w = 0, h = 0, maxval = 0, used = 0;
  ASSERT_EQ(std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &w, &h, &maxval, &used), 3);
  // %n gives the offset after maxval; one whitespace byte then separates the header from the
  // binary pixels.
  const size_t pixels = size_t(used) + 1;
  // At 50 dpi the chart spans pixels 100 to 300; the ring's right side (ring
  // radius 0.4 of the view's 1.3) lies at 200 + 0.4 / 1.3 * 200.
  auto at = [&](int x, int y) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(ppm.data()) + pixels + (size_t(y) * w + x) * 3;
    return std::vector<int>{p[0], p[1], p[2]};
  };
  // 0.4 / 1.3 * 200 = 61.5, so 61 pixels right of the centre at 200 lands on the blue ring.
  const std::vector<int> ring = at(200 + 61, 200);
  EXPECT_GT(ring[2], 2 * ring[0]);
  EXPECT_GT(ring[2], 2 * ring[1]);
  const std::vector<int> hole = at(200, 200);
  EXPECT_GT(hole[0], 240);
  EXPECT_GT(hole[1], 240);
  // Pixel 90 lies left of the chart's start at 100, so it must be page white.
  const std::vector<int> outside = at(90, 200);
  EXPECT_GT(outside[0], 240);
}

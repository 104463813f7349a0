// Lines, rectangles and ellipses with their brush and filled-area fills: the
// stream records against bytes written from the layouts, the macro values
// an object publishes and takes back, and what lands on a 600-dpi page.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/bytestream.h"
#include "base/messages.h"
#include "childbound.h"
#include "printtest.h"
#include "reports/fills.h"
#include "reports/form.h"
#include "reports/graphics.h"
#include "reports/pagedc.h"
#include "screens/formdata.h"

#include <fstream>
#include <iterator>

namespace {

std::string Fixture(const std::string& name)
{
  std::ifstream f(std::string(VANTIRO_TEST_FIXTURES "/form_streams/") + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string Written(CTF_Form& form)
{
  CTovMemOutStream out;
  form.Write(out);
  return out.Bytes();
}

bool ReadBytes(CTF_Form& form, const std::string& bytes)
{
  CTovMemInStream in(bytes.data(), bytes.size());
  return form.Read(in);
}

std::vector<CTF_Graphic*> Objects(CTF_Class* cls)
{
  std::vector<CTF_Graphic*> list;
  for (CTF_Graphic* o = cls->objects; o; o = o->next)
    list.push_back(o);
  return list;
}

TEST(GraphicStream, CurrentVersionReadsEveryFieldAndWritesTheSameBytes)
{
  CTForm_Data values;
  CTF_Form form(&values, nullptr);
  const std::string golden = Fixture("graphics_4001.bin");
  ASSERT_TRUE(ReadBytes(form, golden)) << form.ReadError().GetText();
  std::vector<CTF_Graphic*> objects = Objects(form.FindClass(0, 5));
  ASSERT_EQ(objects.size(), 3u);

  auto* line = dynamic_cast<CTFG_Line*>(objects[0]);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->record.w, -50.0);
  EXPECT_EQ(line->record.colour, 0x000000FFu);
  EXPECT_EQ(line->fill, nullptr);
  EXPECT_STREQ(line->macro.GetText(), "Formulario_Objeto_X = 5;");
  EXPECT_TRUE(line->ready);

  auto* rect = dynamic_cast<CTFG_Rectangle*>(objects[1]);
  ASSERT_NE(rect, nullptr);
  EXPECT_EQ(rect->roundX, 25);
  EXPECT_EQ(rect->roundY, 100);
  EXPECT_EQ(rect->minimumWidth, 12.5);
  EXPECT_EQ(rect->minimumHeight, 80.0);
  EXPECT_EQ(rect->record.colour, kNoColour);
  auto* brush = dynamic_cast<CTFF_Brush*>(rect->fill);
  ASSERT_NE(brush, nullptr);
  EXPECT_EQ(brush->colour, 0x00FF0000u);
  EXPECT_EQ(brush->style, 100);

  auto* circle = dynamic_cast<CTFG_Circle*>(objects[2]);
  ASSERT_NE(circle, nullptr);
  auto* area = dynamic_cast<CTFF_FilledArea*>(circle->fill);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->reserved, 7);
  EXPECT_EQ(area->columns, 2);
  EXPECT_EQ(area->shift, 3.0);
  EXPECT_TRUE(area->lineBefore);
  EXPECT_FALSE(area->lineAfter);
  EXPECT_EQ(area->fillDistance, 4);
  EXPECT_EQ(area->fontSize, 12);
  EXPECT_STREQ(area->text.GetText(), "Pago");

  EXPECT_EQ(Written(form), golden);
}

TEST(GraphicStream, OlderRectangleHasNoMinimumsAndIsWrittenInTheCurrentLayout)
{
  CTForm_Data values;
  CTF_Form form(&values, nullptr);
  ASSERT_TRUE(ReadBytes(form, Fixture("graphics_2004.bin"))) << form.ReadError().GetText();
  auto* rect = dynamic_cast<CTFG_Rectangle*>(Objects(form.FindClass(0, 5))[1]);
  ASSERT_NE(rect, nullptr);
  EXPECT_EQ(rect->roundX, 25);
  EXPECT_EQ(rect->minimumWidth, 0.0);
  EXPECT_EQ(rect->minimumHeight, 0.0);
  EXPECT_EQ(Written(form), Fixture("graphics_2004_as4001.bin"));
}

TEST(GraphicStream, BadFillKindsAndShortRecordsRefuseTheForm)
{
  const std::string golden = Fixture("graphics_4001.bin");
  // The brush record: kind 1, colour 0x00FF0000, style 100.
  const std::string brush("\x01\x00\x00\x00\x00\x00\xFF\x00\x64\x00\x00\x00", 12);
  const size_t at = golden.find(brush);
  ASSERT_NE(at, std::string::npos);
  for (char kind : {char(0), char(7)}) {
    std::string bad = golden;
    bad[at] = kind;
    CTForm_Data values;
    CTF_Form form(&values, nullptr);
    EXPECT_FALSE(ReadBytes(form, bad)) << int(kind);
    EXPECT_NE(std::string(form.ReadError().GetText()).find("preenchimento"), std::string::npos)
        << form.ReadError().GetText();
  }
  for (size_t cut : {golden.size() - 3, at + 2, at + 10}) {
    CTForm_Data values;
    CTF_Form form(&values, nullptr);
    EXPECT_FALSE(ReadBytes(form, golden.substr(0, cut))) << cut;
  }
}

TEST(GraphicStream, RegistriesListTheDrawnTypesAndTheirFills)
{
  std::vector<std::string> labels;
  for (const ObjectTypeEntry* e = gObjectTypes; e && e->type <= 3; e = e->next)
    labels.push_back(e->label);
  EXPECT_EQ(labels, (std::vector<std::string>{"&Linha", "&Retangulo", "&Circulo"}));
  EXPECT_FALSE(FindObjectType(kGraphicLine)->hasFill);
  EXPECT_TRUE(FindObjectType(kGraphicCircle)->hasFill);
  ASSERT_NE(FindFillType(kFillBrush), nullptr);
  EXPECT_STREQ(FindFillType(kFillArea)->label, "&Preenchimendo de área");

  CTForm_Data values;
  CTF_Form form(&values, nullptr);
  form.AddPage(1);
  auto* cls = new CTF_Class("C", 3, -1, false, false, &form, 0);
  CTF_Graphic* rect = FindObjectType(kGraphicRectangle)->factory(&form, cls);
  EXPECT_EQ(rect->record.classId, 3);
  EXPECT_EQ(cls->objects, rect);
  auto* brush = dynamic_cast<CTFF_Brush*>(rect->fill);
  ASSERT_NE(brush, nullptr);
  EXPECT_EQ(brush->colour, kNoColour);
  EXPECT_FALSE(rect->ready);
}

TEST(FilledArea, ShiftedShortWrittenAsWholeCharacters)
{
  CTForm_Data values;
  CTF_Form form(&values, nullptr);
  form.AddPage(1);
  auto* cls = new CTF_Class("C", 3, -1, false, false, &form, 0);
  auto* rect = new CTFG_Rectangle(&form, cls);
  auto* area = new CTFF_FilledArea(rect);
  area->shift = 2.7;
  area->text = CTovVar("xy");
  rect->SetFill(area);
  CTovMemOutStream out;
  ASSERT_TRUE(area->Write(out));
  EXPECT_EQ(out.Bytes().size(), 4 + CTFF_FilledArea::kRecordSize + 8 + 2);
  CTovMemInStream in(out.Bytes().data() + 4, out.Bytes().size() - 4);
  CTFF_FilledArea back(rect);
  ASSERT_TRUE(back.Read(in));
  EXPECT_EQ(back.shift, 2.0);
  EXPECT_STREQ(back.text.GetText(), "xy");
}

struct AreaCase {
  const char* name;
  const char* text;
  double shift;
  int32_t columns;
  bool before, after;
  int32_t distance;
  int32_t cols, rows;
  std::vector<std::string> lines;
};

// An area of the owner with the text and layout settings of a case.
void Configure(CTFF_FilledArea& area, const char* text, double shift, int32_t columns, bool before, bool after,
               int32_t distance)
{
  area.text = CTovVar(text);
  area.shift = shift;
  area.columns = columns;
  area.lineBefore = before;
  area.lineAfter = after;
  area.fillDistance = distance;
}

TEST(FilledArea, LinesCoverTheArea)
{
  const std::string xyz8 = "XYZ        XYZ";
  const std::vector<AreaCase> cases = {
      {"empty text", "", 0, 0, false, false, -1, 10, 3, {}},
      {"no whole line", "AB", 0, 0, false, false, -1, 10, 0, {}},
      {"plain", "AB", 0, 0, false, false, -1, 10, 3, {"ABABABABAB", "ABABABABAB", "ABABABABAB"}},
      {"shift 1", "AB", 1, 0, false, false, -1, 10, 3, {"ABABABABAB", "BABABABABA", "ABABABABAB"}},
      {"columns 2", "XYZ", 0, 2, false, false, -1, 20, 1, {xyz8}},
      {"fill distance 2", "XYZ", 0, 2, false, false, 2, 20, 4,
       {xyz8, xyz8, "XYZXYZXYZXYZXYZXYZXY", xyz8}},
  };
  CTForm_Data values;
  CTF_Form form(&values, nullptr);
  CTFG_Rectangle owner(&form, nullptr);
  for (const AreaCase& c : cases) {
    CTFF_FilledArea area(&owner);
    Configure(area, c.text, c.shift, c.columns, c.before, c.after, c.distance);
    EXPECT_EQ(area.Lines(c.cols, c.rows), c.lines) << c.name;
  }
}

TEST(FilledArea, LineBeforeShrinksTheStartAndFinalLineMayOverrun)
{
  CTForm_Data values;
  CTF_Form form(&values, nullptr);
  CTFG_Rectangle owner(&form, nullptr);
  CTFF_FilledArea area(&owner);
  area.text = CTovVar("ABCD");
  area.shift = 3;
  area.lineBefore = true;
  std::vector<std::string> lines = area.Lines(40, 10);
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[0], "ABCDABCD");
  EXPECT_EQ(area.gap, 40);
  // pos 7 into a unit of ABCD and 40 blanks: the last 7 characters, then the
  // text once more since 33 characters are less than one unit.
  EXPECT_EQ(lines[1], std::string(7, ' ') + "ABCD");

  // The final line after many shifted lines starts beyond the area: blanks,
  // then the text once (a negative remainder takes all of it).
  CTFF_FilledArea last(&owner);
  last.text = CTovVar("ABCD");
  last.shift = 30;
  last.lineAfter = true;
  lines = last.Lines(20, 2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines.back(), std::string(30, ' ') + "ABCD");

  // Huge shifts and a single column over one line neither hang nor divide by zero.
  CTFF_FilledArea wild(&owner);
  wild.text = CTovVar("Z");
  wild.shift = 2e9;
  wild.columns = 1;
  wild.lineBefore = true;
  EXPECT_EQ(wild.Lines(5, 1).size(), 1u);
  wild.columns = 0;
  EXPECT_EQ(wild.Lines(5, 50).size(), 50u);
}

// Shifts of either sign are reduced by whole units: a negative shift starts
// each line that many characters earlier in the repeated text, as the shift
// of the same remainder does, and no line grows wider than its area. Run in a
// fresh process for its peak memory: the shift of -100000000 made lines of
// a billion characters and ended in bad_alloc at 4 GB.
TEST(FilledArea, NegativeShiftsAreReducedLikePositiveOnes)
{
  CTForm_Data values;
  CTF_Form form(&values, nullptr);
  CTFG_Rectangle owner(&form, nullptr);
  auto lines = [&](double shift, bool after, int32_t columns) {
    CTFF_FilledArea area(&owner);
    area.text = CTovVar("ABCD");
    area.shift = shift;
    area.lineAfter = after;
    area.columns = columns;
    return area.Lines(40, 10);
  };
  struct Case {
    double shift;
    double same;  // a shift of the same remainder by the text's length
  };
  // Huge shifts are read in the child below: before they were reduced, they
  // took gigabytes.
  const Case cases[] = {{-1, 3}, {-1000, 0}, {-4001, 3}, {-2, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shift);
    for (bool after : {false, true}) {
      const std::vector<std::string> got = lines(c.shift, after, 0);
      ASSERT_EQ(got.size(), 10u);
      for (size_t i = 0; i + 1 < got.size(); ++i)
        EXPECT_EQ(got[i].size(), 40u) << i;
      EXPECT_LE(got.back().size(), size_t(2 * 40 + 4));
      if (!after) {
        EXPECT_EQ(got, lines(c.same, false, 0));
      }
    }
    // With columns the unit holds blanks: still one line of the area each.
    for (const std::string& line : lines(c.shift, true, 3))
      EXPECT_LE(line.size(), size_t(40 + 4));
  }
  EXPECT_EQ(lines(-1, false, 0)[1], "BCDABCDABCDABCDABCDABCDABCDABCDABCDABCDA");

  const Case huge[] = {{-100000000, 0}, {-100000001, 3}, {double(INT32_MIN), 0}, {double(INT32_MAX), 3}};
  childbound::ExpectInChild([&] {
    childbound::LimitAddressSpace(size_t(4) << 30);
    const childbound::PeakGrowth growth;
    bool same = true;
    size_t total = 0;
    for (const Case& c : huge) {
      same = same && lines(c.shift, false, 0) == lines(c.same, false, 0);
      for (bool after : {false, true})
        for (const std::string& line : lines(c.shift, after, 0))
          total += line.size();
    }
    const long grown = growth.MiB();
    std::fprintf(stderr, "%zu characters, peak grew by %ld MiB\n", total, grown);
    return same && total <= 4 * 2 * 10 * (2 * 40 + 4) && grown < 16;
  });
}

// The rows and characters of a window are exactly those of the whole area,
// whatever the window cuts: the first and last rows (line before, final
// line), the middle of repeated units, the shifted starts.
TEST(FilledArea, WindowedLinesAreTheWholeLinesCut)
{
  struct Setting {
    const char* text;
    double shift;
    int32_t columns;
    bool before, after;
    int32_t distance;
  } settings[] = {
      {"AB", 0, 0, false, false, -1}, {"ABCD", 3, 0, true, true, -1}, {"XYZ", 0, 2, false, true, 2},
      {"ABCD", -7, 0, false, true, -1}, {"ABCD", 30, 0, false, true, -1}, {"Z", 1, 1, true, false, -1},
  };
  const CTFF_FilledArea::Window windows[] = {
      {0, 3, 0, 5}, {2, 9, 7, 33}, {9, 12, 0, 200}, {4, 5, 39, 41}, {0, 12, 100, 300}, {11, 12, 0, 3},
  };
  CTForm_Data values;
  CTF_Form form(&values, nullptr);
  CTFG_Rectangle owner(&form, nullptr);
  for (const Setting& set : settings) {
    CTFF_FilledArea area(&owner);
    Configure(area, set.text, set.shift, set.columns, set.before, set.after, set.distance);
    const std::vector<std::string> whole = area.Lines(40, 10);
    for (const CTFF_FilledArea::Window& w : windows) {
      SCOPED_TRACE(std::string(set.text) + " shift " + std::to_string(set.shift) + " rows " +
                   std::to_string(w.firstRow) + " columns " + std::to_string(w.firstColumn));
      std::vector<std::string> expected;
      for (int64_t r = w.firstRow; r < w.endRow && r < int64_t(whole.size()); ++r) {
        const std::string& line = whole[size_t(r)];
        const size_t from = std::min(size_t(w.firstColumn), line.size());
        expected.push_back(line.substr(from, size_t(w.endColumn - w.firstColumn)));
      }
      EXPECT_EQ(area.Lines(40, 10, w), expected);
    }
  }
}

// ---- drawing ---------------------------------------------------------------------

struct Page {
  Page() : dc(PageGeometry()) { printtest::StartToolkit("reports_graphics_test"); }
  // Colour of one device pixel of the recording, as 0xRRGGBB (white where blank).
  uint32_t Pixel(int x, int y)
  {
    if (!image) {
      cairo_surface_t* recording = dc.TakeRecording();
      PageGeometry g;
      int w = int(g.widthPt / kPointsPerDeviceUnit), h = int(g.heightPt / kPointsPerDeviceUnit);
      image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
      cairo_t* cr = cairo_create(image);
      cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_paint(cr);
      cairo_scale(cr, 1 / kPointsPerDeviceUnit, 1 / kPointsPerDeviceUnit);
      PlayRecording(cr, recording);
      cairo_destroy(cr);
      cairo_surface_destroy(recording);
      cairo_surface_flush(image);
    }
    const unsigned char* p = cairo_image_surface_get_data(image) + y * cairo_image_surface_get_stride(image) + x * 4;
    return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
  }
  ~Page()
  {
    if (image)
      cairo_surface_destroy(image);
  }
  CTovPageDC dc;
  cairo_surface_t* image = nullptr;
};

using printtest::DrawnForm;

CTFF_Brush* RedBrush(CTF_Graphic* object)
{
  auto* brush = dynamic_cast<CTFF_Brush*>(object->fill);
  brush->colour = 0x00FF0000;
  return brush;
}

TEST(GraphicDraw, FilledShapesAreClippedToTheirOutline)
{
  DrawnForm f;
  auto* rect = new CTFG_Rectangle(&f.form, f.cls);
  rect->ready = true;
  rect->record.x = 100;  // 10 mm: device 236
  rect->record.y = 100;
  rect->record.w = 254;  // 600 device units
  rect->record.h = 254;
  rect->roundX = 50;
  rect->roundY = 50;
  RedBrush(rect);
  auto* circle = new CTFG_Circle(&f.form, f.cls);
  circle->ready = true;
  circle->record.x = 1000;
  circle->record.y = 100;
  circle->record.w = 254;
  circle->record.h = 254;
  circle->record.colour = kNoColour;
  RedBrush(circle);
  auto* line = new CTFG_Line(&f.form, f.cls);
  line->ready = true;
  line->record.x = 100;
  line->record.y = 1000;
  line->record.w = 254;
  line->record.h = 0;
  line->record.colour = 0x00FF0000;  // blue as the toolkit packs it

  Page page;
  f.cls->DrawObjects(*page.dc.GetDC());
  const int rl = int(100 * f.form.scaleX), rt = rl;
  EXPECT_EQ(page.Pixel(rl + 300, rt + 300), 0xFF0000u);  // inside
  EXPECT_EQ(page.Pixel(rl + 300, rt + 4), 0xFF0000u);    // middle of the top edge
  EXPECT_EQ(page.Pixel(rl + 5, rt + 300), 0xFF0000u);
  EXPECT_EQ(page.Pixel(rl + 3, rt + 3), 0xFFFFFFu) << "corner rounded off";
  const int cl = int(1000 * f.form.scaleX);
  EXPECT_EQ(page.Pixel(cl + 300, rt + 300), 0xFF0000u);
  EXPECT_EQ(page.Pixel(cl + 30, rt + 30), 0xFFFFFFu) << "outside the ellipse";
  const int ly = int(1000 * f.form.scaleY);
  EXPECT_EQ(page.Pixel(rl + 300, ly) & 0x0000FFu, 0xFFu);
}

TEST(GraphicDraw, MacrosHideMoveAndResizeForLaterDrawings)
{
  DrawnForm f;
  auto* rect = new CTFG_Rectangle(&f.form, f.cls);
  rect->ready = true;
  rect->macro = CTovVar("Formulario_Objeto_Desenhar_Linha = \"N\"; Formulario_Objeto_X = 100;");
  rect->afterMacro = CTovVar("Formulario_Objeto_W = Formulario_Objeto_W * 2;");
  Page page;
  rect->Draw(*page.dc.GetDC());
  EXPECT_FALSE(rect->drawLine);
  EXPECT_TRUE(rect->drawFill);
  EXPECT_EQ(rect->record.x, 100.0);
  EXPECT_EQ(rect->record.w, 20.0);
  rect->Draw(*page.dc.GetDC());
  EXPECT_EQ(rect->record.w, 40.0);

  // No macro: nothing is read back, and an object not ready draws nothing.
  auto* plain = new CTFG_Line(&f.form, f.cls);
  f.values.SetValue(CTovVar("Formulario_Objeto_X"), CTovVar(999.0));
  plain->Draw(*page.dc.GetDC());
  EXPECT_FALSE(plain->drawLine);
  EXPECT_EQ(plain->record.x, 0.0);
}

TEST(GraphicDraw, MacroThatDoesNotCompileIsReportedOnce)
{
  DrawnForm f;
  int boxes = 0;
  std::string caption;
  SetMessageAnswerHook([&](const char*, const char* c, int32_t) {
    ++boxes;
    caption = c;
    return int32_t(ANSWER_OK);
  });
  auto* line = new CTFG_Line(&f.form, f.cls);
  line->ready = true;
  line->macro = CTovVar("isto nao ( compila");
  Page page;
  line->Draw(*page.dc.GetDC());
  line->Draw(*page.dc.GetDC());
  SetMessageAnswerHook(nullptr);
  EXPECT_EQ(boxes, 1);
  EXPECT_EQ(caption, "Erro na macro do objeto");
}

// A macro or a stream may give sizes far beyond the integers of the device:
// the shape then reaches past the page's edge instead of vanishing.
TEST(GraphicDraw, SizesBeyondTheDeviceIntegersReachThePageEdge)
{
  struct {
    const char* macro;
    double minimumHeight;
    int x, y;  // a device pixel far right or far down that the fill covers
  } cases[] = {
      {"Formulario_Objeto_W = 1000000 * 1000000 * 1000000;", 0, 4900, 300},
      {"Formulario_Objeto_H = 1000000 * 1000000 * 1000000;", 0, 300, 6900},
      {"", 1e18, 300, 6900},  // the drawn height of a measured rectangle
  };
  for (const auto& c : cases) {
    DrawnForm f;
    auto* rect = new CTFG_Rectangle(&f.form, f.cls);
    rect->ready = true;
    rect->record.x = 100;
    rect->record.y = 100;
    rect->record.w = 100;
    rect->record.h = 100;
    rect->record.colour = kNoColour;
    rect->macro = CTovVar(c.macro);
    rect->minimumHeight = c.minimumHeight;
    RedBrush(rect);
    Page page;
    rect->Draw(*page.dc.GetDC());
    const int inside = int(150 * f.form.scaleX);
    EXPECT_EQ(page.Pixel(inside, inside), 0xFF0000u) << c.macro << c.minimumHeight;
    EXPECT_EQ(page.Pixel(c.x, c.y), 0xFF0000u) << c.macro << c.minimumHeight;
    const CTF_Graphic::DeviceRect r = rect->DeviceRectangle();
    EXPECT_GT(r.width, 0);
    EXPECT_GT(r.height, 0);
  }
}

// Whether the recorded page has ink (a dark pixel) in the block of device
// units from (x, y), w x h. The recording stays the caller's.
bool InkIn(cairo_surface_t* recording, int x, int y, int w, int h)
{
  const std::vector<uint32_t> pixels = printtest::RecordedPixels(cairo_surface_reference(recording), x, y, w, h);
  return std::any_of(pixels.begin(), pixels.end(), [](uint32_t p) { return (p >> 8 & 0xFF) < 0x80; });
}

// A filled area in a 1-point font over an object of 10^9 (a stored form
// holding that is refused; a macro is held at 10 m) draws what the page shows
// and builds nothing beyond it: once 10^12 characters and bad_alloc after
// 47 s. The ordinary area covering the whole page is still drawn to its last
// row and column.
TEST(GraphicDraw, FilledAreaBuildsOnlyWhatThePageShows)
{
  printtest::StartToolkit("reports_graphics_test");
  struct Case {
    const char* name;
    const char* macro;
    double x, y, w, h;
    bool acrossThePage;  // characters reach the right edge
  } cases[] = {
      {"placed by macro at 10^9", "Formulario_Objeto_W = 1000000000; Formulario_Objeto_H = 1000000000;", 0, 0, 10,
       10, true},
      {"starting 5 m before the page", "Formulario_Objeto_X = -50000; Formulario_Objeto_Y = -50000;"
                                       "Formulario_Objeto_W = 2000000000; Formulario_Objeto_H = 2000000000;",
       0, 0, 10, 10, true},
      // The area's width in characters is measured with the extent of one,
      // wider than their step: the text ends before the right edge.
      {"the page itself", "", 0, 0, 2100, 2970, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    childbound::ExpectBounded(60, 64, [&] {
      const auto start = std::chrono::steady_clock::now();
      DrawnForm f;
      auto* rect = new CTFG_Rectangle(&f.form, f.cls);
      rect->ready = true;
      rect->record = {c.x, c.y, c.w, c.h, 3, kGraphicRectangle, 100, kNoColour, 0};
      rect->macro = CTovVar(c.macro);
      auto* area = new CTFF_FilledArea(rect);
      area->text = CTovVar("AB");
      area->fontSize = 1;
      rect->SetFill(area);
      CTovPageDC page{PageGeometry()};
      rect->Draw(*page.GetDC());
      cairo_surface_t* recording = page.TakeRecording();
      // Ink at the top left and at the bottom of the A4 page (4960 x 7016
      // device units).
      std::string wrong;
      if (!InkIn(recording, 0, 0, 60, 60))
        wrong += " no text at the top left";
      if (!InkIn(recording, 1000, 6940, 60, 60))
        wrong += " no text at the bottom";
      if (c.acrossThePage && !InkIn(recording, 4880, 6940, 60, 60))
        wrong += " no text at the bottom right";
      cairo_surface_destroy(recording);
      std::fprintf(stderr, "%s: %lld ms\n", c.name,
                   (long long)std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - start)
                       .count());
      return wrong;
    });
  }
}

TEST(GraphicDraw, HitTestUsesTheDeviceRectangle)
{
  DrawnForm f;
  f.form.scaleX = f.form.scaleY = 1;
  f.cls->offsetX = 5;
  auto* rect = new CTFG_Rectangle(&f.form, f.cls);
  rect->record.x = 10;
  rect->record.y = 10;
  rect->record.w = 10;
  rect->record.h = 10;
  EXPECT_TRUE(rect->HitTest(15, 10));
  EXPECT_TRUE(rect->HitTest(25, 20));
  EXPECT_FALSE(rect->HitTest(14, 10));
  EXPECT_FALSE(rect->HitTest(26, 10));
}

}  // namespace

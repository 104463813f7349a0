// The 3D chart renderer drawn headless through Mesa: the four kinds with
// their samples, colours sampled where the geometry puts them, the grid
// walls, labels, the data normalisation, hostile data lists, and the chart
// landing on a 600-dpi page.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "reports/chart3d.h"
#include "printtest.h"
#include "reports/pagedc.h"

namespace {

void UseToolkit()
{
  printtest::StartToolkit("reports_chart3d_test");
}

CTovVar List(std::initializer_list<CTovVar> items)
{
  CTovVar list(ListDim{0, 1});
  for (const CTovVar& item : items)
    list.Append(item);
  return list;
}

CTovVar Rgb(double r, double g, double b)
{
  return List({CTovVar(r), CTovVar(g), CTovVar(b)});
}

constexpr int kSide = 260;  // render size; the bitmap is twice it

// The chart rendered and averaged down to the render size.
wxImage Render(int32_t kind, CTovVar& data, int32_t rx = 0, int32_t ry = 0, int32_t rz = 0, int32_t grid = 0,
               bool perspective = false)
{
  ChartRequest r;
  r.chartType = kind;
  r.renderWidth = r.renderHeight = kSide;
  r.data = &data;
  r.rotationX = rx;
  r.rotationY = ry;
  r.rotationZ = rz;
  r.gridX = r.gridY = r.gridZ = grid;
  r.perspective = perspective;
  OffscreenGL gl;
  RenderChart(gl, r);
  wxImage image = ChartOutputImage(gl, kSide * 4, kSide * 4);
  return image;
}

// The pixel where the orthographic view puts chart point (x, y): the view
// shows -0.15 ... 1.15 on both axes.
struct Rgb8 {
  int r, g, b;
};
Rgb8 At(const wxImage& image, double x, double y)
{
  const int px = int((x + 0.15) / 1.3 * image.GetWidth());
  const int py = int((1.15 - y) / 1.3 * image.GetHeight());
  return {image.GetRed(px, py), image.GetGreen(px, py), image.GetBlue(px, py)};
}

bool IsWhite(Rgb8 c)
{
  return c.r > 245 && c.g > 245 && c.b > 245;
}
// The dominant channel of a lit surface: 'r', 'g', 'b', 'y' (red and green),
// 'w' (light and neutral), 'k' (dark and neutral), '?' otherwise.
char Hue(Rgb8 c)
{
  const int hi = std::max({c.r, c.g, c.b}), lo = std::min({c.r, c.g, c.b});
  if (hi - lo < 40)
    return hi > 150 ? 'w' : hi < 90 ? 'k' : '?';
  if (c.r > 2 * c.b && c.g > 2 * c.b && std::abs(c.r - c.g) < 60)
    return 'y';
  if (c.r == hi && c.r > 2 * c.g && c.r > 2 * c.b)
    return 'r';
  if (c.g == hi && c.g > 2 * c.r && c.g > 2 * c.b)
    return 'g';
  if (c.b == hi && c.b > 2 * c.r && c.b > 2 * c.g)
    return 'b';
  return '?';
}

// Whether any pixel of the chart-space box has that hue.
bool AnyIn(const wxImage& image, double x1, double y1, double x2, double y2, char hue)
{
  for (double x = x1; x <= x2; x += 0.002)
    for (double y = y1; y <= y2; y += 0.002)
      if (Hue(At(image, x, y)) == hue)
        return true;
  return false;
}

}  // namespace

TEST(Chart3D, MesaDrawsInThisProgram)
{
  // With libGL ahead of libOSMesa every call would go to a library with no
  // context: no renderer, and nothing drawn without any error.
  const std::string name = ChartRendererName();
  EXPECT_FALSE(name.empty());
  EXPECT_NE(name.find("llvmpipe"), std::string::npos) << name;
}

TEST(Chart3D, PieSlicesRunCounterClockwiseFromZero)
{
  UseToolkit();
  CTovVar empty(ListDim{0, 1});
  wxImage image = Render(kChartPie, empty);
  ASSERT_TRUE(image.IsOk());
  EXPECT_EQ(image.GetWidth(), kSide);
  // The sample went into the list: red 0.1, white 0.6, blue 0.3, yellow 1 of
  // a total of 2 (red to 18 degrees, white to 126, blue to 180, yellow on).
  ASSERT_EQ(empty.Count(), 4);
  auto onTop = [&](double degrees, double radius) {
    const double a = degrees * M_PI / 180;
    return Hue(At(image, 0.5 + radius * std::cos(a), 0.5 + radius * std::sin(a)));
  };
  EXPECT_EQ(onTop(9, 0.3), 'r');
  EXPECT_EQ(onTop(70, 0.3), 'w');
  EXPECT_EQ(onTop(153, 0.3), 'b');
  EXPECT_EQ(onTop(270, 0.3), 'y');
  EXPECT_EQ(onTop(270, 0.58), 'y');  // the rounded rim
  EXPECT_TRUE(IsWhite(At(image, 0.5 + 0.64, 0.5)));
  EXPECT_TRUE(IsWhite(At(image, -0.12, -0.12)));

  // One slice is a whole puck.
  CTovVar one = List({List({Rgb(0, 0, 1), CTovVar(5)})});
  image = Render(kChartPie, one);
  for (double degrees : {10.0, 100.0, 190.0, 280.0, 350.0})
    EXPECT_EQ(onTop(degrees, 0.4), 'b') << degrees;
}

TEST(Chart3D, DoughnutIsARingAroundAnEmptyMiddle)
{
  UseToolkit();
  CTovVar data = List({List({Rgb(0, 1, 0), CTovVar(1)}), List({Rgb(1, 0, 0), CTovVar(int32_t(3))})});
  wxImage image = Render(kChartDoughnut, data);
  auto ring = [&](double degrees, double radius) {
    const double a = degrees * M_PI / 180;
    return At(image, 0.5 + radius * std::cos(a), 0.5 + radius * std::sin(a));
  };
  EXPECT_EQ(Hue(ring(45, 0.4)), 'g');   // green: a quarter turn
  EXPECT_EQ(Hue(ring(200, 0.4)), 'r');  // red: the rest
  EXPECT_EQ(Hue(ring(300, 0.4)), 'r');
  EXPECT_TRUE(IsWhite(ring(45, 0.1)));   // the hole
  EXPECT_TRUE(IsWhite(ring(45, 0.63)));  // outside the tube
}

TEST(Chart3D, BarsStandInTheirSlotsWithAGapAfterEachGroup)
{
  UseToolkit();
  CTovVar sample = ChartSample(kChartBars);
  BarLayout layout = LayoutBars(sample);
  EXPECT_TRUE(layout.spacer);
  EXPECT_EQ(layout.categories, 4);
  EXPECT_DOUBLE_EQ(layout.slot, 1.0 / 15);  // 4 x 4 slots less the last gap
  EXPECT_EQ(layout.groupSlots, 3);

  CTovVar empty(ListDim{0, 1});
  wxImage image = Render(kChartBars, empty);
  const double s = 1.0 / 15;
  // Category 1: red 0.1, green 0.25, blue 0.6 high, then the gap.
  EXPECT_EQ(Hue(At(image, 0.5 * s, 0.05)), 'r');
  EXPECT_EQ(Hue(At(image, 1.5 * s, 0.15)), 'g');
  EXPECT_EQ(Hue(At(image, 2.5 * s, 0.4)), 'b');
  EXPECT_TRUE(IsWhite(At(image, 2.5 * s, 0.75)));  // above the blue bar
  EXPECT_TRUE(IsWhite(At(image, 3.5 * s, 0.2)));   // the gap
  // Category 4 ends the chart at x = 1 with no gap: red 1.0 high.
  EXPECT_EQ(Hue(At(image, 12.5 * s, 0.8)), 'r');
  EXPECT_EQ(Hue(At(image, 14.5 * s, 0.5)), 'b');
  EXPECT_TRUE(IsWhite(At(image, 1.04, 0.5)));
  // Category names in two rows under the groups, value labels in black.
  EXPECT_TRUE(AnyIn(image, 0.05, -0.09, 0.15, -0.03, 'k'));
  EXPECT_TRUE(AnyIn(image, 0.23, -0.13, 0.37, -0.09, 'k'));
  EXPECT_FALSE(AnyIn(image, 0.23, -0.06, 0.37, -0.03, 'k'));

  // One white series is a white bar, not a spacer dividing by zero.
  CTovVar lone = List({List({List({CTovVar(1), CTovVar(1), CTovVar(1), CTovVar(0), CTovVar("")}),
                             List({CTovVar(0), CTovVar(2), CTovVar(0), CTovVar("2"), CTovVar("x")})})});
  layout = LayoutBars(lone);
  EXPECT_FALSE(layout.spacer);
  EXPECT_DOUBLE_EQ(layout.slot, 1.0);
  image = Render(kChartBars, lone);
  EXPECT_TRUE(image.IsOk());
}

TEST(Chart3D, LinesAreRibbonsThroughTheNormalisedPoints)
{
  UseToolkit();
  CTovVar data = ChartSample(kChartLines);
  wxImage image = Render(kChartLines, data);
  // The samples' y run from 0.1 to 1: the red line's first point lands at
  // y 0, its second (x 0.25, y 0.4) at 1/3. Halfway along the segment:
  EXPECT_TRUE(AnyIn(image, 0.124, 0.16, 0.126, 0.185, 'r'));
  // Blue, the third series, sits behind and shows where the others do not:
  // its first point (0, 0.6) is at 5/9.
  EXPECT_TRUE(AnyIn(image, 0.0, 0.54, 0.01, 0.58, 'b'));
  EXPECT_TRUE(IsWhite(At(image, 0.5, 0.95)));

  // Seen from above the ribbons show their depth: three bands one behind the
  // other.
  CTovVar flat = List({List({Rgb(1, 0, 0), List({CTovVar(0), CTovVar(0.5)}), List({CTovVar(1), CTovVar(0.5)})}),
                       List({Rgb(0, 0, 1), List({CTovVar(0), CTovVar(0.5)}), List({CTovVar(1), CTovVar(0.5)})})});
  image = Render(kChartLines, flat, -90);
  EXPECT_TRUE(AnyIn(image, 0.5, 0.05, 0.5, 0.45, 'r'));
  EXPECT_TRUE(AnyIn(image, 0.5, -0.14, 0.5, -0.01, 'b'));
  EXPECT_FALSE(AnyIn(image, 0.5, 0.05, 0.5, 0.45, 'b'));
}

TEST(Chart3D, NormalisationMapsEachCoordinateOntoZeroToOne)
{
  CTovVar data = List({List({Rgb(1, 0, 0), List({CTovVar(10), CTovVar(5), CTovVar(int64_t(7))}),
                             List({CTovVar(30), CTovVar(5), CTovVar(int64_t(9))})}),
                       List({Rgb(0, 1, 0), List({CTovVar(20.0), CTovVar(5), CTovVar("texto")})}),
                       List({Rgb(0, 0, 1)})});
  CTovVar result = NormalizeSeries(data);
  const CTovVar& p1 = data.Item(1).Item(2);
  const CTovVar& p2 = data.Item(1).Item(3);
  const CTovVar& p3 = data.Item(2).Item(2);
  EXPECT_DOUBLE_EQ(p1.Item(1).ToDouble(), 0);
  EXPECT_DOUBLE_EQ(p2.Item(1).ToDouble(), 1);
  EXPECT_DOUBLE_EQ(p3.Item(1).ToDouble(), 0.5);
  // All equal in y: range 1, every point 0.
  EXPECT_DOUBLE_EQ(p1.Item(2).ToDouble(), 0);
  EXPECT_DOUBLE_EQ(p3.Item(2).ToDouble(), 0);
  EXPECT_DOUBLE_EQ(p2.Item(3).ToDouble(), 1);
  EXPECT_STREQ(p3.Item(3).GetText(), "texto");  // not a number: left alone
  // The colours (element 1 of each series) are no points.
  EXPECT_DOUBLE_EQ(data.Item(1).Item(1).Item(1).ToDouble(), 1);
  EXPECT_DOUBLE_EQ(result.Item(1).Item(1).ToDouble(), 10);
  EXPECT_DOUBLE_EQ(result.Item(2).Item(1).ToDouble(), 20);
  EXPECT_DOUBLE_EQ(result.Item(2).Item(2).ToDouble(), 1);
}

TEST(Chart3D, GridWallsFollowTheRotationQuadrants)
{
  struct Case {
    int32_t angle, quadrant;
  };
  for (Case c : {Case{0, 1}, Case{90, 1}, Case{91, 2}, Case{180, 2}, Case{200, 3}, Case{-90, 3}, Case{-180, 2},
                 Case{359, 4}, Case{-1, 4}})
    EXPECT_EQ(AngleQuadrant(c.angle), c.quadrant) << c.angle;
  // DrawChart applies the Y rotation negated: 180 becomes -180 (side wall at
  // x = 0), 90 becomes -90 (quadrant 3, the wall stays at x = 1).
  EXPECT_EQ(GridSideX(-180), 0);
  EXPECT_EQ(GridSideX(-90), 1);
  EXPECT_EQ(GridFloorY(200), 1);
  EXPECT_EQ(GridFloorY(30), 0);

  UseToolkit();
  // A grid of 4 behind two bars (heights 0 and 0.2, normalised to 0 and 1):
  // the back wall's lines show over the empty left half, black at the even,
  // grey at the odd divisions, white between them.
  CTovVar data = List({List({List({CTovVar(1), CTovVar(0), CTovVar(0), CTovVar(0), CTovVar("")}),
                             List({CTovVar(0), CTovVar(0.0), CTovVar(0), CTovVar(""), CTovVar("")}),
                             List({CTovVar(0), CTovVar(0.2), CTovVar(0), CTovVar(""), CTovVar("")})})});
  wxImage image = Render(kChartBars, data, 0, 0, 0, 4);
  auto darkest = [&](double x, double y) {
    int least = 255;
    for (double dx = -0.006; dx <= 0.006; dx += 0.002)
      for (double dy = -0.006; dy <= 0.006; dy += 0.002) {
        Rgb8 c = At(image, x + dx, y + dy);
        least = std::min(least, (c.r + c.g + c.b) / 3);
      }
    return least;
  };
  const int even = darkest(0.37, 0.5), odd = darkest(0.37, 0.75);
  EXPECT_LT(even, 200);
  EXPECT_LT(odd, 240);
  EXPECT_LT(even, odd);
  EXPECT_LT(darkest(0.25, 0.62), 240);  // x = 1/4
  EXPECT_TRUE(IsWhite(At(image, 0.37, 0.62)));
  EXPECT_EQ(Hue(At(image, 0.75, 0.5)), 'r');

  // A huge division count is capped and does not stall the drawing.
  image = Render(kChartLines, data, 0, 0, 0, 2000000000);
  EXPECT_TRUE(image.IsOk());
}

TEST(Chart3D, LabelsSplitMeasureAndStayAboveTheFloor)
{
  EXPECT_TRUE(SplitLines("  \n ").empty());
  EXPECT_EQ(SplitLines(" 10\n20 "), (std::vector<std::string>{"10", "20"}));

  OffscreenGL gl;
  ASSERT_TRUE(CreateOffscreenGL(gl, 200, 100));
  ASSERT_NE(gl.font, nullptr);  // the label face was found through fontconfig
  const TextExtent ab = MeasureText3D(gl, "AB");
  EXPECT_GT(ab.width, 1.0);
  EXPECT_LT(ab.width, 1.6);
  EXPECT_GT(ab.height, 0.6);
  EXPECT_LT(ab.height, 0.8);
  // Code 255 has no glyph: no width, nothing drawn.
  EXPECT_DOUBLE_EQ(MeasureText3D(gl, "A\xff" "B").width, ab.width);
  EXPECT_DOUBLE_EQ(MeasureText3D(gl, "\xff").width, 0);
  // Accented letters of the code page have their glyphs.
  EXPECT_GT(MeasureText3D(gl, "\xc7\xe3").width, 0.9);

  TextPlacement at;
  at.x = 0.5;
  at.y = 0.001;
  at.alignment = -1;
  std::vector<TextLinePlace> placed = PlaceText3D(gl, "1000", at);
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_DOUBLE_EQ(placed[0].y, 0);  // would have gone below the floor
  // Right-aligned: the block ends at x; the aspect (100 / 200) narrows it.
  EXPECT_NEAR(placed[0].x, 0.5 - MeasureText3D(gl, "1000").width * 0.05 * 0.5, 1e-9);

  // Two centred lines: the upper above y, the lower below, each centred.
  at.y = 0.5;
  at.alignment = 0;
  placed = PlaceText3D(gl, "A\nBBBB", at);
  ASSERT_EQ(placed.size(), 2u);
  EXPECT_DOUBLE_EQ(placed[0].y, 0.5);  // the first line on top, the block centred on y
  EXPECT_LT(placed[1].y, placed[0].y);
  EXPECT_GT(placed[0].x, placed[1].x);
}

TEST(Chart3D, HostileDataNeitherCrashesNorHangs)
{
  UseToolkit();
  // Slices summing to nearly nothing, a value far beyond the total, text
  // where numbers belong, lists where colours belong.
  CTovVar pie = List({List({Rgb(1, 0, 0), CTovVar(1e12)}), List({CTovVar("x"), CTovVar(-1e12 + 1)}),
                      CTovVar("nada"), List({})});
  EXPECT_TRUE(Render(kChartPie, pie).IsOk());
  CTovVar zero = List({List({Rgb(1, 0, 0), CTovVar(0)})});
  wxImage image = Render(kChartDoughnut, zero);
  EXPECT_TRUE(IsWhite(At(image, 0.9, 0.5)));  // a zero total draws nothing
  CTovVar bars = List({CTovVar(3), List({CTovVar("cabeça")}), List({Rgb(0, 0, 0), CTovVar("z")})});
  EXPECT_TRUE(Render(kChartBars, bars).IsOk());
  CTovVar lines = List({List({CTovVar(1), List({}), List({CTovVar("a"), CTovVar(1e308), CTovVar(-1e308)})})});
  EXPECT_TRUE(Render(kChartLines, lines).IsOk());
  CTovVar text("não é lista");
  EXPECT_TRUE(Render(kChartBars, text).IsOk());
  EXPECT_TRUE(text.IsList());  // an empty list is replaced by the sample

  // An unknown kind leaves the white bitmap.
  CTovVar any(ListDim{0, 1});
  image = Render(7, any);
  EXPECT_TRUE(IsWhite(At(image, 0.5, 0.5)));

  // A render size beyond the cap is scaled down, keeping its proportions.
  ChartRequest r;
  r.chartType = kChartPie;
  r.renderWidth = 100000;
  r.renderHeight = 50000;
  OffscreenGL gl;
  RenderChart(gl, r);
  EXPECT_EQ(gl.width, 2 * kMaxChartRenderSide);
  EXPECT_EQ(gl.height, kMaxChartRenderSide);
}

TEST(Chart3D, RotationsAndPerspectiveTurnTheScene)
{
  UseToolkit();
  CTovVar data = List({List({Rgb(1, 0, 0), CTovVar(1)}), List({Rgb(0, 0, 1), CTovVar(1)})});
  // Red on the upper half, blue on the lower; a half turn about Z swaps them.
  wxImage image = Render(kChartPie, data);
  EXPECT_EQ(Hue(At(image, 0.5, 0.8)), 'r');
  EXPECT_EQ(Hue(At(image, 0.5, 0.2)), 'b');
  image = Render(kChartPie, data, 0, 0, 540);  // reduced to 180
  EXPECT_EQ(Hue(At(image, 0.5, 0.8)), 'b');
  EXPECT_EQ(Hue(At(image, 0.5, 0.2)), 'r');
  // Turned edge-on about X the puck is a thin band across the middle.
  image = Render(kChartPie, data, 90);
  EXPECT_TRUE(IsWhite(At(image, 0.5, 0.8)));
  EXPECT_FALSE(IsWhite(At(image, 0.5, 0.5)));
  // The perspective view draws the scene too.
  image = Render(kChartPie, data, 0, 0, 0, 0, true);
  bool drawn = false;
  for (int y = 0; y < image.GetHeight() && !drawn; y += 4)
    for (int x = 0; x < image.GetWidth() && !drawn; x += 4)
      drawn = Hue({image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y)}) == 'r';
  EXPECT_TRUE(drawn);
}

TEST(Chart3D, DrawChartPutsThePictureOnThePage)
{
  UseToolkit();
  CTovPageDC page{PageGeometry()};
  CTovVar data = List({List({Rgb(0, 0, 1), CTovVar(1)})});
  ChartRequest r;
  r.dc = page.GetDC();
  r.chartType = kChartPie;
  r.x = 600;
  r.y = 1200;
  r.width = 1300;  // wider than the render size: drawn at the render size, stretched
  r.height = 1300;
  r.renderWidth = r.renderHeight = 236;  // 50 mm at 120 dpi
  r.data = &data;
  DrawChart(r);

  // The rectangle and 20 pixels around it.
  const std::vector<uint32_t> pixels = printtest::RecordedPixels(page.TakeRecording(), 580, 1180, 1340, 1340);
  auto pixel = [&](int x, int y) {
    const uint32_t c = pixels[size_t(y - 1180) * 1340 + size_t(x - 580)];
    return Rgb8{int(c >> 16 & 0xFF), int(c >> 8 & 0xFF), int(c & 0xFF)};
  };
  EXPECT_EQ(Hue(pixel(600 + 650, 1200 + 650)), 'b');       // the puck's middle
  EXPECT_TRUE(IsWhite(pixel(600 + 20, 1200 + 20)));        // the chart's white corner
  EXPECT_TRUE(IsWhite(pixel(600 + 1290, 1200 + 1290)));
  EXPECT_EQ(Hue(pixel(590, 1200 + 650)), 'g');             // outside the rectangle
  EXPECT_EQ(Hue(pixel(600 + 1310, 1200 + 650)), 'g');
}

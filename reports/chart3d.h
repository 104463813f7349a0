#pragma once
// The 3D chart renderer behind the chart fill: lines, pie, doughnut and bars
// drawn with OpenGL 1.1 on an off-screen bitmap (Mesa's OSMesa) at twice the
// render size, lit, turned by the chart's rotations, with optional grid walls
// and extruded labels, then averaged down and put on the target device
// through the printer's bitmap path, so paper, PDF and preview get the same
// picture. An empty data list draws a fixed sample.
//
// GUI thread only. Nothing outlives a drawing: the GL context, its bitmap
// and the glyphs are made at the start of DrawChart and released at its end.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <wx/image.h>

#include "base/tovvar.h"

class wxDC;
class CTovPrinter;
class FTFont;

enum ChartKind : int32_t {
  kChartLines = 0,
  kChartPie = 1,
  kChartDoughnut = 2,
  kChartBars = 3,
};

// What the chart fill hands over for one drawing.
struct ChartRequest {
  wxDC* dc = nullptr;
  // The form's printer, whose bitmap path draws the picture; null: the
  // device context is drawn on directly.
  CTovPrinter* printer = nullptr;
  int32_t chartType = kChartLines;
  // Target rectangle in device pixels.
  int32_t x = 0, y = 0, width = 0, height = 0;
  // The object's size at 120 dots per inch; the scene is drawn at twice it.
  int32_t renderWidth = 0, renderHeight = 0;
  // The data list; normalised (and filled with the sample when empty) in
  // place.
  CTovVar* data = nullptr;
  int32_t rotationX = 0, rotationY = 0, rotationZ = 0;
  int32_t gridX = 0, gridY = 0, gridZ = 0;
  bool perspective = false;
};

// A render side is capped so that the doubled bitmap stays within memory and
// the largest viewport Mesa grants; larger requests are scaled down keeping
// their proportions.
constexpr int32_t kMaxChartRenderSide = 2048;
// A grid finer than this draws as a solid wall anyway; the cap keeps a
// stored or macro-set count from stalling the drawing.
constexpr int32_t kMaxChartGridDivisions = 1000;

struct OffscreenGL;
void DrawChart(const ChartRequest& request);
// Steps of DrawChart before the copy: the scene drawn into gl (made here at
// twice the render size).
void RenderChart(OffscreenGL& gl, const ChartRequest& request);
// The scene alone, on a context made before (cleared first); the request's
// render size is not looked at.
void DrawChartScene(OffscreenGL& gl, const ChartRequest& request);

// ---- the off-screen context ------------------------------------------------------

struct OffscreenGL {
  OffscreenGL();
  ~OffscreenGL();
  OffscreenGL(const OffscreenGL&) = delete;
  OffscreenGL& operator=(const OffscreenGL&) = delete;

  int32_t width = 0;
  int32_t height = 0;
  // RGBA bytes, rows from the bottom (OpenGL's order).
  std::vector<uint8_t> pixels;
  void* context = nullptr;  // OSMesaContext
  std::unique_ptr<FTFont> font;
};

// Builds the context on a white bitmap of that size (the projection matrix
// selected and reset). False when Mesa refuses it; the bitmap then stays
// white and can still be copied.
bool CreateOffscreenGL(OffscreenGL& gl, int32_t width, int32_t height);
void ReleaseOffscreenGL(OffscreenGL& gl);

// Finishes the drawing and returns the bitmap averaged down to the output
// size: the render size (half the bitmap) when that is narrower than the
// target, else the target's size. Rows from the top.
wxImage ChartOutputImage(OffscreenGL& gl, int32_t targetWidth, int32_t targetHeight);
void CopyChartToDC(OffscreenGL& gl, wxDC& dc, CTovPrinter* printer, int32_t x, int32_t y, int32_t width,
                   int32_t height);

// The renderer's name as the GL library reports it from a small context;
// empty when no context can be made (nothing would be drawn).
std::string ChartRendererName();

// ---- parts of the drawing ------------------------------------------------------

// Maps coordinates 1 to 3 of every point (elements 2 ... of every series) to
// [0, 1]; returns [minimum list, range list].
CTovVar NormalizeSeries(CTovVar& data);

// Quadrant of an angle in degrees: 0 to 90 is 1, 91 to 180 is 2, ...
int32_t AngleQuadrant(int32_t degrees);
// Where the grid's floor and side wall stand for the (reduced) rotations.
double GridFloorY(int32_t rotationX);
double GridSideX(int32_t rotationY);
void DrawChartGrid(int32_t nx, int32_t ny, int32_t nz, int32_t rotationX, int32_t rotationY);

void DrawLineSeries(OffscreenGL& gl, CTovVar& data);
void DrawBarSeries(OffscreenGL& gl, CTovVar& data);
void DrawPieChart(CTovVar& data);
double DrawPieSlice(const double colour[3], double start, double end);
void DrawDoughnutChart(CTovVar& data);
double DrawTorusSlice(const double colour[3], double start, double end);

// The slots of a bar chart: slot width and how many slots a category group
// spans; a group of 0 slots when there is nothing to draw.
struct BarLayout {
  bool spacer = false;
  int32_t categories = 0;
  int32_t series = 0;
  double slot = 0;
  int32_t groupSlots = 0;
};
BarLayout LayoutBars(const CTovVar& data);

// The sample data of each kind, put into an empty list.
CTovVar ChartSample(int32_t chartType);

struct TextPlacement {
  double x = 0, y = 0, z = 0;
  double red = 0, green = 0, blue = 0;
  double rotationX = 0, rotationY = 0, rotationZ = 0;
  double scale = 0.05;
  int32_t alignment = 0;  // -1 right-aligned at x, -2 hanging below y, else centred
};

// Where the block of lines lands: the translation of each line (from the top
// line down), before the glyphs are drawn. Empty for an empty text.
struct TextLinePlace {
  std::string line;
  double x, y, z;
};
std::vector<TextLinePlace> PlaceText3D(OffscreenGL& gl, const std::string& text, const TextPlacement& at);
void DrawText3D(OffscreenGL& gl, const std::string& text, const TextPlacement& at);
// The trimmed text cut at line feeds; none for an empty text.
std::vector<std::string> SplitLines(const std::string& text);
struct TextExtent {
  double width = 0;
  double height = 0;
};
// In em units: the glyphs' advances, and the tallest glyph's box.
TextExtent MeasureText3D(OffscreenGL& gl, const std::string& line);

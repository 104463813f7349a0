/*
 * Renders the chart fill's 3D scene off screen with OSMesa and copies it to a device context.
 * DrawChart drives it: RenderChart caps the render size and builds an OffscreenGL at twice that
 * size (a white RGBA bitmap, GL state, and an extruded label font from a fontconfig-matched face).
 * DrawChartScene then sets projection, lights and rotations and hands the data list to the line,
 * bar, pie or doughnut painter. Finally CopyChartToDC resamples the bitmap down, flips its rows
 * and draws it through the printer or directly. Data is read through tolerant accessors that turn
 * missing or non-numeric elements into null, zero or empty text, and an empty list is replaced by
 * a fixed sample. GL calls act on the context last made current, so the context must be created
 * before any drawing helper runs and released after.
 */
#include "reports/chart3d.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

#include <GL/osmesa.h>
#include <GL/gl.h>
#include <GL/glu.h>
#include <FTGL/ftgl.h>
#include <fontconfig/fontconfig.h>

#include <wx/bitmap.h>
#include <wx/dc.h>

#include "base/bitmaps.h"
#include "platform/textconv.h"
#include "reports/imageproc.h"
#include "reports/printer.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// Glyph outlines are made at this many units per em and scaled back to one
// em, the unit the label scales are given in.
constexpr unsigned kGlyphUnits = 64;
// Depth of the extruded glyphs in ems once scaled back from glyph units.
constexpr float kGlyphExtrusion = 0.01f;

// ---- reading the data list ---------------------------------------------------------

// Element k (1-based position) of a list, whatever its base; null when the
// value is no list or too short, so hostile data never reaches a fatal
// index check.
const CTovVar* At(const CTovVar& list, int32_t k)
{
  // Position is counted from 1 and mapped onto the list's own base, so lists with different bases
  // read alike; a non-list, 0, a negative or a too-large k all give null.
  if (!list.IsList() || k < 1 || k > list.Count())
    return nullptr;
  return &list.Item(list.Base() + k - 1);
}

CTovVar* At(CTovVar& list, int32_t k)
{
  // Reuses the const lookup; casting its result back is allowed because the list passed in is
  // itself mutable.
  return const_cast<CTovVar*>(At(static_cast<const CTovVar&>(list), k));
}

int32_t CountOf(const CTovVar& v)
{
  // Anything that is not a list counts as having no elements, so loops over it run zero times.
  return v.IsList() ? v.Count() : 0;
}

double Number(const CTovVar* v)
{
  // Null and non-numeric values, text included, read as 0.
  if (!v || !v->IsNumeric())
    return 0;
  double d = v->ToDouble();
  // NaN and infinities also read as 0, so they cannot spread through sums and divisions.
  return std::isfinite(d) ? d : 0;
}

std::string TextOf(const CTovVar* v)
{
  if (!v)
    return std::string();
  if (v->IsText())
    return std::string(v->TextView());
  // Numbers are shown through the value type's own text conversion; any other kind gives empty
  // text.
  if (v->IsNumeric()) {
    CTovVar t = v->ConvertTo(VAR_TEXT);
    return std::string(t.TextView());
  }
  return std::string();
}

// [red, green, blue] of numbers 0 to 1.
void ColourOf(const CTovVar* v, double rgb[3])
{
  // A missing list or a missing component reads as 0, so an absent colour is black.
  for (int k = 0; k < 3; ++k)
    rgb[k] = v ? Number(At(*v, k + 1)) : 0;
}

bool IsEmptyData(const CTovVar& data)
{
  // A value that is not a list counts as empty too, so the painters replace it with the sample.
  return !data.IsList() || data.Count() == 0;
}

CTovVar List(std::initializer_list<CTovVar> items)
{
  CTovVar list(ListDim{0, 1});
  for (const CTovVar& item : items)
    list.Append(item);
  return list;
}

// ---- text -----------------------------------------------------------------------------

// The face the labels are drawn in ("Arial" as fontconfig resolves it, a
// metric twin on this platform), read once: each drawing builds its glyphs
// from these bytes in its own context.
const std::string& LabelFontBytes()
{
  // Built once by the static's initialiser; any fontconfig failure or unreadable file leaves it
  // empty, and then no label font is made and no labels are drawn.
  static const std::string bytes = [] {
    std::string data;
    if (!FcInit())
      return data;
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("Arial"));
    if (!pattern)
      return data;
    // Config and default substitutions run on the pattern before matching, so the match resolves
    // the family name to an installed file.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    // The query pattern is no longer needed once matched; the match itself is destroyed only after
    // its file name has been used.
    FcPatternDestroy(pattern);
    if (!match)
      return data;
    FcChar8* file = nullptr;
    if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file) {
      std::ifstream in(reinterpret_cast<const char*>(file), std::ios::binary);
      // The whole file is read as bytes; FTGL builds the face from memory, so the file is not
      // reopened for each drawing.
      data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    FcPatternDestroy(match);
    return data;
  }();
  return bytes;
}

// The glyphs exist for the codes 0 to 254; the control codes have no shape
// to show, and 255 none at all.
std::wstring Glyphs(const std::string& line)
{
  std::wstring out;
  for (unsigned char c : line) {
    // Control codes and 255 are dropped, e.g. the carriage return that SplitLines leaves at the
    // end of a CR LF line.
    if (c < 32 || c == 255)
      continue;
    // Each byte is read as Windows-1252; a zero result is dropped too.
    wchar_t w = Cp1252ToUnicode(c);
    if (w)
      out += w;
  }
  return out;
}

// Aspect factor of the labels: the bitmap's height over its width, so the
// letters keep their shape on a non-square chart.
double Aspect(const OffscreenGL& gl)
{
  // A default-built context has width 0; the factor then falls back to 1 instead of dividing by
  // zero. An 800 by 400 bitmap gives 0.5.
  return gl.width > 0 ? double(gl.height) / gl.width : 1;
}

// ---- geometry helpers ------------------------------------------------------------------

void Quad(const double n[3], const double a[3], const double b[3], const double c[3], const double d[3])
{
  // Must be called between glBegin(GL_QUADS) and glEnd; the one normal applies to all four
  // corners.
  glNormal3dv(n);
  glVertex3dv(a);
  glVertex3dv(b);
  glVertex3dv(c);
  glVertex3dv(d);
}

// A box from (x1, y1, z1) to (x2, y2, z2), every face with its outward
// normal.
void Box(double x1, double y1, double z1, double x2, double y2, double z2)
{
  // Sorting the ends makes the argument order irrelevant, so a bar from z 0 to -1, or one with a
  // negative height, still gets outward normals.
  const double lo[3] = {std::min(x1, x2), std::min(y1, y2), std::min(z1, z2)};
  const double hi[3] = {std::max(x1, x2), std::max(y1, y2), std::max(z1, z2)};
  // Per face: its normal and four corners, each corner as three picks of
  // the low (0) or high (1) end of x, y and z, counter-clockwise from
  // outside.
  static const struct {
    double normal[3];
    uint8_t corner[4][3];
  } faces[6] = {
      {{0, 0, 1}, {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}},
      {{0, 0, -1}, {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}},
      {{0, 1, 0}, {{0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 1, 0}}},
      {{0, -1, 0}, {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}},
      {{1, 0, 0}, {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}}},
      {{-1, 0, 0}, {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}}},
  };
  // Each face's normal is set before its four corners, so every face is lit flat.
  glBegin(GL_QUADS);
  for (const auto& face : faces) {
    glNormal3dv(face.normal);
    for (const auto& c : face.corner)
      glVertex3d(c[0] ? hi[0] : lo[0], c[1] ? hi[1] : lo[1], c[2] ? hi[2] : lo[2]);
  }
  glEnd();
}

// The slices of a pie or doughnut: slice i ends value / total of the turn
// after the previous end, the last at exactly one turn; each starts where
// the previous one's drawing stopped. A zero total draws nothing; an end is
// kept within the turn, so a value far beyond the total cannot send the arc
// loop round millions of times.
template <typename Slice>
void DrawSlices(const CTovVar& data, Slice slice)
{
  // Both passes read element 2 of each item as its value and element 1 as its colour; non-numeric
  // values count as 0.
  const int32_t n = CountOf(data);
  double total = 0;
  for (int32_t i = 1; i <= n; ++i)
    total += Number(At(*At(data, i), 2));
  // A zero total and a sum that overflowed to infinity both return before any division.
  if (!(total != 0) || !std::isfinite(total))
    return;
  double end = 0, start = 0;
  for (int32_t i = 1; i <= n; ++i) {
    const CTovVar& item = *At(data, i);
    double colour[3];
    ColourOf(At(item, 1), colour);
    // Worked example: values 0.1, 0.6, 0.3 and 1.0 give total 2, so the ends fall at 0.05, 0.35,
    // 0.5 and 1 turn.
    end += Number(At(item, 2)) / total * 2 * kPi;
    // Clamping to start keeps a negative value from turning backwards; forcing the last end to
    // 2*pi hides rounding in the running sum.
    const double to = i == n ? 2 * kPi : std::clamp(end, start, 2 * kPi);
    // The painter returns the angle it actually reached, short of to by less than one arc step, so
    // the next slice starts there and no gap or overlap opens.
    start = slice(colour, start, to);
  }
}

int32_t EvenUp(int32_t n)
{
  // Odd counts go up by one; even ones stand.
  return n % 2 ? n + 1 : n;
}

}  // namespace

// ---- the off-screen context ---------------------------------------------------------

OffscreenGL::OffscreenGL() = default;

OffscreenGL::~OffscreenGL()
{
  // Releasing here frees the context and glyphs even when a drawing stops early.
  ReleaseOffscreenGL(*this);
}

bool CreateOffscreenGL(OffscreenGL& gl, int32_t width, int32_t height)
{
  // Any earlier context on this object is released first, so a second call does not leak it.
  ReleaseOffscreenGL(gl);
  // A side below 1 becomes 1, so the bitmap is never empty.
  gl.width = std::max(width, 1);
  gl.height = std::max(height, 1);
  // White, as an empty chart or a refused context leaves it.
  gl.pixels.assign(size_t(gl.width) * size_t(gl.height) * 4, 0xFF);
  // Tries a 32-bit depth buffer, then 24 bits; with neither, the bitmap stays white and false is
  // returned.
  OSMesaContext ctx = OSMesaCreateContextExt(OSMESA_RGBA, 32, 0, 0, nullptr);
  if (!ctx)
    ctx = OSMesaCreateContextExt(OSMESA_RGBA, 24, 0, 0, nullptr);
  if (!ctx)
    return false;
  // The bitmap memory is handed to Mesa as the draw target, so pixels must not be reallocated
  // while the context lives.
  if (!OSMesaMakeCurrent(ctx, gl.pixels.data(), GL_UNSIGNED_BYTE, gl.width, gl.height)) {
    OSMesaDestroyContext(ctx);
    return false;
  }
  gl.context = ctx;

  // Alpha 0 in the clear colour does not show: ChartOutputImage copies only red, green and blue.
  glClearColor(1, 1, 1, 0);
  // No texture is ever bound: with none complete, texturing changes nothing.
  glEnable(GL_TEXTURE_2D);
  // With colour material on, each glColor4d call sets ambient and diffuse, so the painters colour
  // lit shapes with plain colour calls.
  glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
  glEnable(GL_COLOR_MATERIAL);
  // Source-alpha blending; every colour call in this file passes alpha 1, so blending shows mainly
  // on smoothed line edges.
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glEnable(GL_BLEND);
  // LEQUAL lets a later primitive at the same depth still pass, e.g. grid lines lying on the back
  // faces of bars at z = -1.
  glDepthFunc(GL_LEQUAL);
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_LINE_SMOOTH);
  glHint(GL_LINE_SMOOTH_HINT, GL_DONT_CARE);
  glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
  glViewport(0, 0, gl.width, gl.height);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();

  // The label font is optional: with no face bytes, or a face FTGL rejects, font stays null and
  // text measures as zero and is not drawn.
  const std::string& face = LabelFontBytes();
  if (!face.empty()) {
    auto font = std::make_unique<FTExtrudeFont>(reinterpret_cast<const unsigned char*>(face.data()), face.size());
    // Glyphs are built at 64 units per em, so the extrusion is given in those units: 0.01 * 64 =
    // 0.64.
    if (font->Error() == 0 && font->FaceSize(kGlyphUnits)) {
      font->Depth(kGlyphExtrusion * kGlyphUnits);
      gl.font = std::move(font);
    }
  }
  return true;
}

void ReleaseOffscreenGL(OffscreenGL& gl)
{
  // The glyphs' display lists belong to the context: gone before it is.
  gl.font.reset();
  if (gl.context) {
    // The context is unbound before it is destroyed, so no later GL call can draw into it.
    OSMesaMakeCurrent(nullptr, nullptr, 0, 0, 0);
    OSMesaDestroyContext(static_cast<OSMesaContext>(gl.context));
    gl.context = nullptr;
  }
}

wxImage ChartOutputImage(OffscreenGL& gl, int32_t targetWidth, int32_t targetHeight)
{
  // glFinish makes every queued GL command write into pixels before they are read.
  if (gl.context)
    glFinish();
  // The output is the render size (half the bitmap) unless that reaches the target width, in which
  // case the target size is used. A 1600 by 1200 bitmap gives 600 by 450 for a 600 by 450 target,
  // but 800 by 600 for a 1000 by 750 target.
  int32_t w = gl.width / 2, h = gl.height / 2;
  if (w >= targetWidth) {
    w = targetWidth;
    h = targetHeight;
  }
  // An empty bitmap or a zero output size gives an invalid image, which CopyChartToDC skips.
  if (w < 1 || h < 1 || gl.pixels.empty())
    return wxImage();
  std::vector<uint8_t> out(size_t(w) * size_t(h) * 4);
  // The doubled RGBA bitmap is resampled to w by h, four bytes per pixel.
  ResampleBitmap32(gl.pixels.data(), gl.width, gl.height, out.data(), w, h);
  wxImage image(w, h, false);
  unsigned char* rgb = image.GetData();
  for (int32_t row = 0; row < h; ++row) {
    // Source rows run bottom-up as OpenGL wrote them, so output row r reads source row h-1-r;
    // alpha is dropped.
    const uint8_t* src = out.data() + size_t(h - 1 - row) * size_t(w) * 4;
    unsigned char* dst = rgb + size_t(row) * size_t(w) * 3;
    for (int32_t col = 0; col < w; ++col) {
      dst[3 * col] = src[4 * col];
      dst[3 * col + 1] = src[4 * col + 1];
      dst[3 * col + 2] = src[4 * col + 2];
    }
  }
  return image;
}

void CopyChartToDC(OffscreenGL& gl, wxDC& dc, CTovPrinter* printer, int32_t x, int32_t y, int32_t width,
                   int32_t height)
{
  wxImage image = ChartOutputImage(gl, width, height);
  // The image may be smaller than the target rectangle; the draw call is still given the target
  // rectangle.
  if (!image.IsOk() || width < 1 || height < 1)
    return;
  wxBitmap bitmap(image);
  // With a printer, its bitmap path draws; otherwise the bitmap goes straight to the device
  // context.
  if (printer)
    printer->DrawBitmap(&dc, bitmap, x, y, width, height, false);
  else
    DrawBitmapMasked(dc, bitmap, x, y, width, height, false);
}

std::string ChartRendererName()
{
  OffscreenGL gl;
  // A 4 by 4 context is enough to query the library; the destructor releases it when gl leaves
  // scope, after the name has been copied into the string.
  if (!CreateOffscreenGL(gl, 4, 4))
    return std::string();
  const GLubyte* name = glGetString(GL_RENDERER);
  return name ? std::string(reinterpret_cast<const char*>(name)) : std::string();
}

// ---- the drawing -------------------------------------------------------------------------

namespace {

void SetLight(GLenum light, const GLfloat ambient[4], const GLfloat diffuse[4], const GLfloat specular[4],
              const GLfloat position[4])
{
  glLightfv(light, GL_AMBIENT, ambient);
  glLightfv(light, GL_DIFFUSE, diffuse);
  glLightfv(light, GL_SPECULAR, specular);
  glLightfv(light, GL_POSITION, position);
  glEnable(light);
}

void SetMaterial()
{
  static const GLfloat specular[4] = {0.7f, 0.7f, 0.7f, 1};
  glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, specular);
  glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 20);
}

// Three positional lights (w = 1): a dim main light at (-2, 2, 2), a specular-only light at (-2,
// -2, 2) and one at (0, 0, 10).
void SetLights()
{
  static const GLfloat none[4] = {0, 0, 0, 1};
  static const GLfloat ambient0[4] = {0.1f, 0.1f, 0.1f, 1}, diffuse0[4] = {0.3f, 0.3f, 0.3f, 1},
                       specular0[4] = {0.7f, 0.7f, 0.7f, 1}, position0[4] = {-2, 2, 2, 1};
  static const GLfloat specular1[4] = {0.5f, 0.5f, 0.2f, 1}, position1[4] = {-2, -2, 2, 1};
  static const GLfloat diffuse2[4] = {0.3f, 0.3f, 0.3f, 1}, specular2[4] = {0.1f, 0.1f, 0.1f, 1},
                       position2[4] = {0, 0, 10, 1};
  SetLight(GL_LIGHT0, ambient0, diffuse0, specular0, position0);
  SetMaterial();
  SetLight(GL_LIGHT1, none, none, specular1, position1);
  SetLight(GL_LIGHT2, none, diffuse2, specular2, position2);
  SetMaterial();
}

// An angle reduced by whole turns, keeping its sign.
int32_t Reduced(int32_t degrees)
{
  // The C++ remainder keeps the dividend's sign, so -370 gives -10 and 725 gives 5; results stay
  // in (-360, 360).
  return degrees % 360;
}

void GridAxis(int32_t n, const std::function<void(double)>& line)
{
  // Counts are clamped to 0 through kMaxChartGridDivisions; count divisions give count + 1 lines
  // at i / count.
  const int32_t count = std::clamp(n, 0, kMaxChartGridDivisions);
  for (int32_t i = 0; i <= count; ++i) {
    // Lines alternate black at even positions and grey at odd ones, starting black.
    if (i % 2)
      glColor4d(0.5, 0.5, 0.5, 1);
    else
      glColor4d(0, 0, 0, 1);
    // No divisions along an axis leaves only its first line.
    line(count ? double(i) / count : 0);
  }
}

}  // namespace

void RenderChart(OffscreenGL& gl, const ChartRequest& r)
{
  // Sizes below 1 become 1; a side above the cap scales both sides by the same factor, e.g. 4096
  // by 1024 becomes 2048 by 512.
  int32_t rw = std::max(r.renderWidth, 1), rh = std::max(r.renderHeight, 1);
  if (rw > kMaxChartRenderSide || rh > kMaxChartRenderSide) {
    const double f = double(kMaxChartRenderSide) / std::max(rw, rh);
    rw = std::max(int32_t(rw * f), 1);
    rh = std::max(int32_t(rh * f), 1);
  }
  // If Mesa refuses the context the scene is skipped, leaving the white bitmap to be copied.
  if (CreateOffscreenGL(gl, 2 * rw, 2 * rh))
    DrawChartScene(gl, r);
}

void DrawChartScene(OffscreenGL& gl, const ChartRequest& r)
{
  // Without a context there is nothing to draw on; CreateOffscreenGL must have succeeded.
  if (!gl.context)
    return;
  const int32_t rotationX = Reduced(r.rotationX);
  const int32_t rotationZ = Reduced(r.rotationZ);
  // The Y rotation is negated before use, and GridSideX receives the negated value too.
  const int32_t rotationY = -Reduced(r.rotationY);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  // Projection, translation and rotations all build up on the projection matrix; the modelview
  // matrix is not touched here.
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  if (r.perspective) {
    // Perspective looks from (0.5, 0.5, 3) at (0.5, 0.5, 0); orthographic shows x and y from -0.15
    // to 1.15 with a deep z range.
    gluPerspective(50, 1, 0.1, 20);
    gluLookAt(0.5, 0.5, 3, 0.5, 0.5, 0, 0, 1, 0);
  } else {
    glOrtho(-0.15, 1.15, -0.15, 1.15, -20, 20);
  }
  glEnable(GL_LIGHTING);
  glTranslated(0.5, 0.5, 1.5);
  SetLights();
  // Rotations apply about X, then Y, then Z, around the point the translation moved to.
  glRotated(rotationX, 1, 0, 0);
  glRotated(rotationY, 0, 1, 0);
  glRotated(rotationZ, 0, 0, 1);

  CTovVar scratch;
  // With no data list, the painters work on an empty local value, which they fill with the sample
  // and which is then discarded.
  CTovVar& data = r.data ? *r.data : scratch;
  const bool grid = r.gridX != 0 || r.gridY != 0 || r.gridZ != 0;
  switch (r.chartType) {
    case kChartLines:
    case kChartBars:
      // These two draw in the unit cube, centred on the turning point.
      glTranslated(-0.5, -0.5, 0);
      // Normalising runs before the painter's empty-data check, so a sample put in by
      // DrawLineSeries or DrawBarSeries is drawn as given, not normalised.
      NormalizeSeries(data);
      // Any non-zero grid count turns on all three axes' lines; an axis with count 0 still draws
      // its first line.
      if (grid)
        DrawChartGrid(r.gridX, r.gridY, r.gridZ, rotationX, rotationY);
      if (r.chartType == kChartLines)
        DrawLineSeries(gl, data);
      else
        DrawBarSeries(gl, data);
      break;
    case kChartPie:
      DrawPieChart(data);
      break;
    case kChartDoughnut:
      DrawDoughnutChart(data);
      break;
    default:
      break;
  }
}

void DrawChart(const ChartRequest& r)
{
  // Without a device context nothing is rendered at all.
  if (!r.dc)
    return;
  OffscreenGL gl;
  RenderChart(gl, r);
  CopyChartToDC(gl, *r.dc, r.printer, r.x, r.y, r.width, r.height);
  // Released explicitly; the destructor would do the same when gl leaves scope.
  ReleaseOffscreenGL(gl);
}

CTovVar ChartSample(int32_t chartType)
{
  auto rgb = [](double r, double g, double b) { return List({CTovVar(r), CTovVar(g), CTovVar(b)}); };
  auto point = [](double x, double y) { return List({CTovVar(x), CTovVar(y)}); };
  // Lines sample: each series is a colour, then (x, y) points. Pie and doughnut: colour and value.
  // Bars: a head [r, g, b, label flag, name], then per category [index, height, 0, value text,
  // category name].
  CTovVar data(ListDim{0, 1});
  if (chartType == kChartLines) {
    data.Append(List({rgb(1, 0, 0), point(0, 0.1), point(0.25, 0.4), point(0.5, 0.6), point(1, 1)}));
    data.Append(List({rgb(0, 1, 0), point(0, 0.25), point(0.25, 0.8), point(0.5, 0.6), point(1, 0.9)}));
    data.Append(List({rgb(0, 0, 1), point(0, 0.6), point(0.25, 0.4), point(0.5, 0.3), point(1, 0.7)}));
  } else if (chartType == kChartPie || chartType == kChartDoughnut) {
    data.Append(List({rgb(1, 0, 0), CTovVar(0.1)}));
    data.Append(List({rgb(1, 1, 1), CTovVar(0.6)}));
    data.Append(List({rgb(0, 0, 1), CTovVar(0.3)}));
    data.Append(List({rgb(1, 1, 0), CTovVar(1.0)}));
  } else if (chartType == kChartBars) {
    struct Series {
      const char* name;
      double r, g, b;
      int flag;
      int values[4];
    };
    // The last, white series with flag 0 is the spacer LayoutBars recognises: a gap after each
    // group, with no value labels.
    static const Series series[] = {{"Vermelho", 1, 0, 0, 1, {1000, 4000, 6000, 10000}},
                                    {"Verde", 0, 1, 0, 1, {2500, 8000, 6000, 9000}},
                                    {"Azul", 0, 0, 1, 1, {6000, 4000, 3000, 7000}},
                                    {"", 1, 1, 1, 0, {0, 0, 0, 0}}};
    for (const Series& s : series) {
      CTovVar list(ListDim{0, 1});
      list.Append(List({CTovVar(s.r), CTovVar(s.g), CTovVar(s.b), CTovVar(s.flag), CTovVar(s.name)}));
      for (int j = 0; j < 4; ++j) {
        const std::string value = s.flag ? std::to_string(s.values[j]) : std::string();
        const std::string name = "Valor " + std::to_string(j + 1);
        // Heights are divided by 10000, giving 0.1 to 1.0, the range the bar painter draws in.
        list.Append(List({CTovVar(j + 1), CTovVar(s.values[j] / 10000.0), CTovVar(0), CTovVar(value.c_str()),
                          CTovVar(name.c_str())}));
      }
      data.Append(list);
    }
  }
  return data;
}

CTovVar NormalizeSeries(CTovVar& data)
{
  // Per coordinate 1, 2 and 3: the smallest and largest numeric value over all points; a
  // coordinate never seen keeps 0 and 0.
  double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
  bool seen[3] = {false, false, false};
  const int32_t n = CountOf(data);
  // Pass 0 finds the bounds; pass 1 rewrites each numeric coordinate as (v - lo) / range, the
  // ranges being meaningful only once pass 0 is done.
  for (int pass = 0; pass < 2; ++pass) {
    double range[3];
    for (int k = 0; k < 3; ++k) {
      range[k] = hi[k] - lo[k];
      // A zero range (all values equal, or none) divides by 1, so equal values all become 0. For x
      // values 10, 20 and 30, lo 10 and range 20 give 0, 0.5 and 1.
      if (!(range[k] > 0))
        range[k] = 1;
    }
    for (int32_t i = 1; i <= n; ++i) {
      CTovVar& series = *At(data, i);
      const int32_t points = CountOf(series);
      // A series holding only its colour head, or nothing, has no points to scan.
      if (points <= 1)
        continue;
      for (int32_t j = 2; j <= points; ++j) {
        CTovVar& p = *At(series, j);
        for (int k = 0; k < 3; ++k) {
          CTovVar* c = At(p, k + 1);
          // Missing and non-numeric coordinates are skipped, neither widening the bounds nor being
          // rewritten.
          if (!c || !c->IsNumeric())
            continue;
          const double v = Number(c);
          if (pass == 0) {
            if (!seen[k]) {
              lo[k] = hi[k] = v;
              seen[k] = true;
            }
            lo[k] = std::min(lo[k], v);
            hi[k] = std::max(hi[k], v);
          } else {
            *c = CTovVar((v - lo[k]) / range[k]);
          }
        }
      }
    }
  }
  CTovVar minimum(ListDim{0, 1}), ranges(ListDim{0, 1});
  for (int k = 0; k < 3; ++k) {
    minimum.Append(CTovVar(lo[k]));
    // The returned ranges follow the same rule: a zero range is reported as 1.
    ranges.Append(CTovVar(hi[k] - lo[k] > 0 ? hi[k] - lo[k] : 1.0));
  }
  return List({minimum, ranges});
}

int32_t AngleQuadrant(int32_t degrees)
{
  // Inputs from Reduced lie in (-360, 360); negative ones move up by a turn first, e.g. -90
  // becomes 270, quadrant 3.
  const int32_t a = degrees < 0 ? degrees + 360 : degrees;
  // 0 counts as quadrant 1, and each quadrant ends on its multiple of 90: 90 is 1, 91 is 2 and 359
  // is 4.
  return a == 0 ? 1 : (a - 1) / 90 + 1;
}

double GridFloorY(int32_t rotationX)
{
  const int32_t q = AngleQuadrant(rotationX);
  // Quadrants 3 and 4 put the floor at y = 1, the others at y = 0.
  return q == 3 || q == 4 ? 1 : 0;
}

double GridSideX(int32_t rotationY)
{
  const int32_t q = AngleQuadrant(rotationY);
  // Quadrants 2 and 4 put the side wall at x = 0, the others at x = 1.
  return q == 2 || q == 4 ? 0 : 1;
}

void DrawChartGrid(int32_t nx, int32_t ny, int32_t nz, int32_t rotationX, int32_t rotationY)
{
  const double floor = GridFloorY(rotationX);
  const double side = GridSideX(rotationY);
  // The back wall stands at z = -1, the floor at y = floor and the side wall at x = side; each
  // axis draws its lines on the two walls that contain it.
  glBegin(GL_LINES);
  // x divisions: a vertical line on the back wall and a front-to-back line across the floor.
  GridAxis(nx, [&](double u) {
    glVertex3d(u, 0, -1);
    glVertex3d(u, 1, -1);
    glVertex3d(u, floor, 0);
    glVertex3d(u, floor, -1);
  });
  // y divisions: a horizontal line on the back wall and a front-to-back line on the side wall.
  GridAxis(ny, [&](double v) {
    glVertex3d(0, v, -1);
    glVertex3d(1, v, -1);
    glVertex3d(side, v, 0);
    glVertex3d(side, v, -1);
  });
  // z divisions, at depth -w: a line across the floor and a vertical line on the side wall.
  GridAxis(nz, [&](double w) {
    glVertex3d(0, floor, -w);
    glVertex3d(1, floor, -w);
    glVertex3d(side, 0, -w);
    glVertex3d(side, 1, -w);
  });
  glEnd();
}

void DrawLineSeries(OffscreenGL&, CTovVar& data)
{
  // An empty list is replaced in place by the sample, so the caller's data holds it after the
  // drawing.
  if (IsEmptyData(data))
    data = ChartSample(kChartLines);
  const int32_t n = CountOf(data);
  constexpr double kThick = 0.01;
  for (int32_t i = 1; i <= n; ++i) {
    const CTovVar& series = *At(data, i);
    double colour[3];
    // Element 1 of a series is its colour; elements 2 onward are points [x, y] or [x, y, z].
    ColourOf(At(series, 1), colour);
    glColor4d(colour[0], colour[1], colour[2], 1);
    const int32_t points = CountOf(series);
    glBegin(GL_QUADS);
    // Segment j joins point j to point j + 1 as a slab kThick high; a series with fewer than two
    // points draws nothing.
    for (int32_t j = 2; j < points; ++j) {
      const CTovVar& p1 = *At(series, j);
      const CTovVar& p2 = *At(series, j + 1);
      const double x1 = Number(At(p1, 1)), y1 = Number(At(p1, 2));
      const double x2 = Number(At(p2, 1)), y2 = Number(At(p2, 2));
      // Without a z, each series gets its own depth band, e.g. with 3 series, series 2 runs from
      // -1/3 to -2/3. A third coordinate on the segment's first point switches to the points' own
      // depths, negated.
      double zs = -double(i - 1) / n, ze = -double(i) / n;
      if (CountOf(p1) >= 3) {
        zs = -Number(At(p1, 3));
        ze = -Number(At(p2, 3));
      }
      const double a[3] = {x2, y2 + kThick, zs}, b[3] = {x2, y2, zs}, c[3] = {x1, y1, zs}, d[3] = {x1, y1 + kThick, zs};
      const double a2[3] = {x2, y2 + kThick, ze}, b2[3] = {x2, y2, ze}, c2[3] = {x1, y1, ze},
                   d2[3] = {x1, y1 + kThick, ze};
      static const double front[3] = {0, 0, 1}, back[3] = {0, 0, -1}, across[3] = {1, 0, 0};
      Quad(front, a, b, c, d);
      Quad(back, d2, c2, b2, a2);
      Quad(across, d, d2, a2, a);
      Quad(across, c, b, b2, c2);
      // Caps close the slab only at the last and first segments; inner joints stay open between
      // adjacent slabs.
      if (j + 1 == points) {
        static const double end[3] = {0, 1, 0};
        Quad(end, b, a, a2, b2);
      }
      if (j == 2) {
        static const double start[3] = {0, -1, 0};
        Quad(start, c, c2, d2, d);
      }
    }
    glEnd();
  }
}

BarLayout LayoutBars(const CTovVar& data)
{
  BarLayout layout;
  layout.series = CountOf(data);
  if (layout.series == 0)
    return layout;
  // Categories are counted from the first series, as its elements minus the head; other series are
  // read at the same indices, and a missing bar gives null.
  layout.categories = std::max(CountOf(*At(data, 1)) - 1, 0);
  double last[3];
  ColourOf(At(*At(data, layout.series), 1), last);
  // A white series alone is a white bar, not a gap between nothing.
  layout.spacer = last[0] == 1 && last[1] == 1 && last[2] == 1 && layout.series > 1;
  // The spacer takes a gap slot after every group but the last. With 4 series including the spacer
  // over 4 categories, that gives 4 * 4 - 1 = 15 slots of 1/15, 3 drawn per group.
  const int32_t slots = layout.categories * layout.series - (layout.spacer ? 1 : 0);
  // With no categories, groupSlots stays 0, which DrawBarSeries reads as nothing to draw.
  if (layout.categories == 0 || slots <= 0)
    return layout;
  layout.slot = 1.0 / slots;
  layout.groupSlots = layout.series - (layout.spacer ? 1 : 0);
  return layout;
}

void DrawBarSeries(OffscreenGL& gl, CTovVar& data)
{
  if (IsEmptyData(data))
    data = ChartSample(kChartBars);
  const BarLayout layout = LayoutBars(data);
  // Nothing to draw: no series or no categories.
  if (layout.groupSlots == 0)
    return;
  const CTovVar& first = *At(data, 1);
  // Category names are drawn only when the first series' head has 1 at element 4, the same flag
  // that turns on that series' value labels.
  const bool categoryNames = Number(At(*At(first, 1), 4)) == 1;
  const double group = layout.groupSlots * layout.slot;
  double x = 0;
  for (int32_t j = 1; j <= layout.categories; ++j) {
    const double groupStart = x;
    for (int32_t i = 1; i <= layout.series; ++i) {
      const CTovVar& series = *At(data, i);
      const CTovVar* head = At(series, 1);
      const CTovVar* bar = At(series, j + 1);
      // Names go under each group, centred over its drawn bars and staggered at -0.05 and -0.1 on
      // alternate categories.
      if (i == 1 && categoryNames && bar) {
        TextPlacement at;
        at.x = groupStart + group / 2;
        at.y = j % 2 ? -0.05 : -0.1;
        at.z = 1;
        DrawText3D(gl, TextOf(At(*bar, 5)), at);
      }
      // The spacer's slot after the last group is not counted among the slots, so it is skipped,
      // keeping the total width at 1.
      if (layout.spacer && i == layout.series && j == layout.categories)
        break;
      const double slotStart = x;
      // x advances even when the bar is missing, so later bars stay in their slots.
      x += layout.slot;
      if (!bar)
        continue;
      double colour[3];
      ColourOf(head, colour);
      const double height = Number(At(*bar, 2));
      // Value labels show element 4 at the bar's top, turned by element 6 degrees and aligned by
      // element 7.
      if (head && Number(At(*head, 4)) == 1) {
        TextPlacement at;
        at.x = slotStart + layout.slot / 2;
        at.y = height - 0.002;
        at.z = 1;
        at.rotationZ = Number(At(*bar, 6));
        at.alignment = int32_t(Number(At(*bar, 7)));
        DrawText3D(gl, TextOf(At(*bar, 4)), at);
      }
      glColor4d(colour[0], colour[1], colour[2], 1);
      // Each bar is a box one slot wide, from y 0 to its height and from z 0 back to -1.
      Box(slotStart, 0, 0, x, height, -1);
    }
  }
}

void DrawPieChart(CTovVar& data)
{
  if (IsEmptyData(data))
    data = ChartSample(kChartPie);
  // Each slice returns the angle it stopped at, which DrawSlices uses as the next slice's start.
  DrawSlices(data, [](const double colour[3], double start, double end) { return DrawPieSlice(colour, start, end); });
}

void DrawDoughnutChart(CTovVar& data)
{
  if (IsEmptyData(data))
    data = ChartSample(kChartDoughnut);
  DrawSlices(data,
             [](const double colour[3], double start, double end) { return DrawTorusSlice(colour, start, end); });
}

namespace {

// The arc of a slice between two angles: their cosines and sines.
struct ArcStep {
  double c0, s0, c1, s1;

  // The same point of the profile on both angles: at distance r from the
  // axis and height z, with the normal's radial and z parts.
  void Pair(double normalRadial, double normalZ, double r, double z) const
  {
    // Emits the profile point at both angles; consecutive calls inside a quad strip make one quad
    // per profile step.
    glNormal3d(normalRadial * c0, normalRadial * s0, normalZ);
    glVertex3d(r * c0, r * s0, z);
    glNormal3d(normalRadial * c1, normalRadial * s1, normalZ);
    glVertex3d(r * c1, r * s1, z);
  }
};

// Calls step for each arc from start in steps of pi/200 while the next angle
// is not beyond end; returns the last angle reached. Angles are counted, not
// summed, so the last one does not drift.
template <typename Step>
double AlongArc(double start, double end, Step step)
{
  // 400 steps per turn; an interval shorter than one step draws nothing and returns start.
  constexpr double kStep = kPi / 200;
  double prev = start;
  for (int32_t k = 1;; ++k) {
    const double a = start + k * kStep;
    // The small tolerance lets an end equal to a step angle, up to rounding, still be reached,
    // e.g. exactly 2*pi after 400 steps.
    if (a > end + 1e-12)
      break;
    step(ArcStep{std::cos(prev), std::sin(prev), std::cos(a), std::sin(a)});
    prev = a;
  }
  return prev;
}

}  // namespace

double DrawPieSlice(const double colour[3], double start, double end)
{
  // Radius 0.57, top face at z 0.08 and bottom face at -0.03, with the outer edges rounded by
  // radius 0.03.
  constexpr double kRadius = 0.57, kTop = 0.08, kEdge = 0.03;
  const int32_t edgeSegments = EvenUp(10);
  const double edgeStep = (kPi / 2) / edgeSegments;
  glColor4d(colour[0], colour[1], colour[2], 1);
  return AlongArc(start, end, [&](const ArcStep& arc) {
    // Each arc step draws a wedge of the bottom face, facing -z, and of the top face, facing +z,
    // wound in opposite orders.
    glBegin(GL_TRIANGLES);
    glNormal3d(0, 0, -1);
    glVertex3d(0, 0, -kEdge);
    glVertex3d(kRadius * arc.c1, kRadius * arc.s1, -kEdge);
    glVertex3d(kRadius * arc.c0, kRadius * arc.s0, -kEdge);
    glNormal3d(0, 0, 1);
    glVertex3d(0, 0, kTop);
    glVertex3d(kRadius * arc.c0, kRadius * arc.s0, kTop);
    glVertex3d(kRadius * arc.c1, kRadius * arc.s1, kTop);
    glEnd();
    // The rounded edges: quarter circles about (radius, 0) below and
    // (radius, top - edge) above, from the flat face out to the wall.
    for (double side : {-1.0, 1.0}) {
      const double centre = side < 0 ? 0 : kTop - kEdge;
      glBegin(GL_QUAD_STRIP);
      for (int32_t e = 0; e <= edgeSegments; ++e) {
        // At phi 0 the point lies on the flat face at radius R; at pi/2 it lies on the wall at R +
        // edge, e.g. the lower edge runs from (0.57, -0.03) to (0.60, 0).
        const double phi = e * edgeStep;
        arc.Pair(std::sin(phi), side * std::cos(phi), kRadius + kEdge * std::sin(phi),
                 centre + side * kEdge * std::cos(phi));
      }
      glEnd();
    }
    glBegin(GL_QUAD_STRIP);
    // The outer wall joins the two rounded edges, from z 0 to top - edge, at radius R + edge.
    arc.Pair(1, 0, kRadius + kEdge, 0);
    arc.Pair(1, 0, kRadius + kEdge, kTop - kEdge);
    glEnd();
  });
}

double DrawTorusSlice(const double colour[3], double start, double end)
{
  // A tube of radius 0.2 around a ring of radius 0.4, with 50 segments around the tube.
  constexpr double kRing = 0.4, kTube = 0.2;
  const int32_t segments = EvenUp(50);
  const double tubeStep = 2 * kPi / segments;
  glColor4d(colour[0], colour[1], colour[2], 1);
  return AlongArc(start, end, [&](const ArcStep& arc) {
    glBegin(GL_QUAD_STRIP);
    // For each arc step, one ring of quads goes full circle around the tube, each normal pointing
    // outward from the tube's centre line.
    for (int32_t t = 0; t <= segments; ++t) {
      const double th = t * tubeStep;
      arc.Pair(std::cos(th), -std::sin(th), kRing + kTube * std::cos(th), -kTube * std::sin(th));
    }
    glEnd();
  });
}

// ---- labels ---------------------------------------------------------------------------

std::vector<std::string> SplitLines(const std::string& text)
{
  std::vector<std::string> lines;
  // Only the ends of the whole text are trimmed; an all-whitespace text gives no lines.
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos)
    return lines;
  const size_t last = text.find_last_not_of(" \t\r\n");
  const std::string trimmed = text.substr(first, last - first + 1);
  size_t from = 0;
  for (;;) {
    // Inner lines keep their own spaces and any carriage return, e.g. " a\r\nb \n" gives "a\r" and
    // "b"; Glyphs later drops the carriage return.
    const size_t at = trimmed.find('\n', from);
    lines.push_back(trimmed.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos)
      break;
    from = at + 1;
  }
  return lines;
}

TextExtent MeasureText3D(OffscreenGL& gl, const std::string& line)
{
  TextExtent extent;
  // Without a font, every extent is zero.
  if (!gl.font)
    return extent;
  const std::wstring glyphs = Glyphs(line);
  // Advance is in glyph units; dividing by kGlyphUnits gives ems.
  extent.width = gl.font->Advance(glyphs.c_str()) / kGlyphUnits;
  for (wchar_t c : glyphs) {
    const wchar_t one[2] = {c, 0};
    FTBBox box = gl.font->BBox(one);
    // Height is the tallest single glyph box, not a line height, so a line of lowercase letters
    // measures lower than one with capitals.
    extent.height = std::max(extent.height, double(box.Upper().Y() - box.Lower().Y()) / kGlyphUnits);
  }
  return extent;
}

std::vector<TextLinePlace> PlaceText3D(OffscreenGL& gl, const std::string& text, const TextPlacement& at)
{
  std::vector<TextLinePlace> places;
  const std::vector<std::string> lines = SplitLines(text);
  if (lines.empty())
    return places;
  std::vector<double> widths;
  double W = 0, H = 0;
  for (const std::string& line : lines) {
    TextExtent e = MeasureText3D(gl, line);
    widths.push_back(e.width);
    W = std::max(W, e.width);
    H = std::max(H, e.height);
  }
  const double A = Aspect(gl);
  const double L = double(lines.size());
  const double theta = at.rotationZ * kPi / 180;
  for (size_t i = 0; i < lines.size(); ++i) {
    // Lines count from the top; below is the number of lines under line i.
    const double below = L - double(i + 1);
    // Vertical offset: centred puts the block's middle at y, -2 hangs it below y. For two lines of
    // height H at scale s, centred puts the top at y and the second at y - H*s; hanging puts them
    // at y - H*s and y - 2H*s.
    const double v = ((at.alignment == -2 ? L * H : L * H / 2) - below * H) * at.scale;
    // Horizontal offset, widened by the aspect factor: centred gives half the line's own width, so
    // each line is centred on x; -1 gives (W + width) / 2.
    const double h = ((at.alignment == -1 ? W : W / 2) - (W - widths[i]) / 2) * at.scale * A;
    double vr = v, hr = h;
    // A turned label rotates the offset by theta, with the aspect taken out and put back so the
    // turn is round on a non-square bitmap.
    if (at.rotationZ != 0) {
      vr = std::sin(theta) * h / A + std::cos(theta) * v;
      hr = std::cos(theta) * h - std::sin(theta) * v * A;
    }
    // A right-aligned label that would reach below y = 0 is moved so that its line sits at y = 0.
    if (at.alignment == -1 && at.y - vr < 0)
      vr = at.y;
    places.push_back({lines[i], at.x - hr, at.y - vr, at.z});
  }
  return places;
}

void DrawText3D(OffscreenGL& gl, const std::string& text, const TextPlacement& at)
{
  const std::vector<TextLinePlace> places = PlaceText3D(gl, text, at);
  // Places are computed even without a font, with zero extents, so the font is checked here too.
  if (places.empty() || !gl.font)
    return;
  const double A = Aspect(gl);
  glColor4d(at.red, at.green, at.blue, 1);
  for (const TextLinePlace& place : places) {
    glPushMatrix();
    // Per line: move to its place, scale by the label scale (x widened by the aspect), turn about
    // X, Y and Z, then shrink glyph units to ems. Each transform acts on everything issued after
    // it, so this order fixes how they combine.
    glTranslated(place.x, place.y, place.z);
    glScaled(at.scale * A, at.scale, at.scale);
    glRotated(at.rotationX, 1, 0, 0);
    glRotated(at.rotationY, 0, 1, 0);
    glRotated(at.rotationZ, 0, 0, 1);
    glScaled(1.0 / kGlyphUnits, 1.0 / kGlyphUnits, 1.0 / kGlyphUnits);
    gl.font->Render(Glyphs(place.line).c_str());
    glPopMatrix();
  }
}

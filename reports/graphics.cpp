/*
 * Draws the line, rectangle and ellipse objects of a form and lets macros change them through the
 * form's values. Each subclass Draw calls CTF_Graphic::Draw, which writes offsets, geometry and
 * draw flags, runs the object's macro if it has one and reads the results back. The subclass then
 * turns the record into device units with DeviceRectangle, draws fill and outline, and ends with
 * RunMacro for the after-macro. Curved fills are clipped through the DC's cairo context when there
 * is one, else to the bounding box, and device coordinates are clamped to kDeviceReach before
 * becoming integers.
 */
#include "reports/graphics.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <wx/dc.h>
#include <wx/graphics.h>

#include "base/messages.h"
#include "base/text.h"
#include "macro/macrohost.h"
#include "reports/fills.h"
#include "reports/form.h"
#include "reports/formvalues.h"
#include "reports/pagedc.h"
#include "screens/formdata.h"

namespace {

const char kDrawLine[] = "Formulario_Objeto_Desenhar_Linha";
const char kDrawFill[] = "Formulario_Objeto_Desenhar_Preenchimento";
const char kClassOffsetX[] = "Formulario_Classe_Deslocamento_X";
const char kClassOffsetY[] = "Formulario_Classe_Deslocamento_Y";
const char kFormOffsetX[] = "Formulario_Deslocamento_X";
const char kFormOffsetY[] = "Formulario_Deslocamento_Y";
const char kObjectX[] = "Formulario_Objeto_X";
const char kObjectY[] = "Formulario_Objeto_Y";
const char kObjectW[] = "Formulario_Objeto_W";
const char kObjectH[] = "Formulario_Objeto_H";
const char kSpaceUsed[] = "Formulario_Espaco_Usado";
const char kMacroErrorCaption[] = "Erro na macro do objeto";

// Null when the object has no form; otherwise the root class is looked up by the current page and
// the record's class id.
CTF_Class* RootOf(const CTF_Graphic& object)
{
  CTF_Form* form = object.form;
  return form ? form->FindRootClass(form->currentPage, object.record.classId) : nullptr;
}

// The offsets and geometry a macro may have changed.
void ReadBack(CTF_Graphic& object)
{
  CTForm_Data* values = object.form->values;
  if (CTF_Class* root = RootOf(object)) {
    root->offsetX = FormInt32(values, kClassOffsetX);
    root->offsetY = FormInt32(values, kClassOffsetY);
  }
  // These are form-wide fields, so a value a macro leaves here also shifts every object
  // DeviceRectangle computes afterwards.
  object.form->deviceOffsetX = FormInt32(values, kFormOffsetX);
  object.form->deviceOffsetY = FormInt32(values, kFormOffsetY);
  // A macro may place an object anywhere; what no page can show is held at
  // the reach a stored form may have.
  const auto reach = [&](const char* name) {
    const double v = FormNumber(values, name);
    // NaN becomes 0, and anything beyond plus or minus kMaxObjectReach is held at that bound.
    return std::isnan(v) ? 0.0 : std::clamp(v, -kMaxObjectReach, kMaxObjectReach);
  };
  object.record.x = reach(kObjectX);
  object.record.y = reach(kObjectY);
  object.record.w = reach(kObjectW);
  object.record.h = reach(kObjectH);
}

// An empty text counts as no macro, so it is never compiled or run.
bool HasText(const CTovVar& v) { return v.IsText() && v.GetText()[0] != '\0'; }

wxPen OutlinePen(const CTF_ObjectRecord& r)
{
  // Red is the low byte, green the next and blue the third, so 0x0000FF gives pure red; the width
  // is always 1.
  return wxPen(wxColour(r.colour & 0xFF, (r.colour >> 8) & 0xFF, (r.colour >> 16) & 0xFF), 1,
               wxPenStyle(r.penStyle));
}

cairo_t* CairoOf(wxDC& dc)
{
  wxGraphicsContext* gc = dc.GetGraphicsContext();
  // Null when the DC has no graphics context; the native context is taken to be a cairo context.
  return gc ? static_cast<cairo_t*>(gc->GetNativeContext()) : nullptr;
}

void EllipsePath(cairo_t* cr, double x1, double y1, double x2, double y2)
{
  double w = x2 - x1, h = y2 - y1;
  cairo_new_path(cr);
  // With no area the path stays empty, so a clip built from it lets nothing through.
  if (w <= 0 || h <= 0)
    return;
  cairo_save(cr);
  // A unit circle is scaled to the half sizes about the centre, which makes it an ellipse; the
  // path is kept in device space after the restore.
  cairo_translate(cr, x1 + w / 2, y1 + h / 2);
  cairo_scale(cr, w / 2, h / 2);
  cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
  cairo_restore(cr);
  cairo_close_path(cr);
}

// A rectangle whose corners are quarters of an ellipse cw wide and ch high.
void RoundedPath(cairo_t* cr, double x1, double y1, double x2, double y2, double cw, double ch)
{
  double w = x2 - x1, h = y2 - y1;
  // Corner sizes are held between 0 and the side, then halved: cw 40 on a width of 30 gives rx 15.
  double rx = std::min(std::max(cw, 0.0), w) / 2, ry = std::min(std::max(ch, 0.0), h) / 2;
  cairo_new_path(cr);
  if (w <= 0 || h <= 0)
    return;
  if (rx <= 0 || ry <= 0) {
    cairo_rectangle(cr, x1, y1, w, h);
    return;
  }
  auto corner = [&](double cx, double cy, double from) {
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_scale(cr, rx, ry);
    cairo_arc(cr, 0, 0, 1, from, from + M_PI / 2);
    cairo_restore(cr);
  };
  // Quarter arcs run clockwise from the top right; cairo joins them with straight lines, which
  // form the four edges.
  corner(x2 - rx, y1 + ry, -M_PI / 2);
  corner(x2 - rx, y2 - ry, 0);
  corner(x1 + rx, y2 - ry, M_PI / 2);
  corner(x1 + rx, y1 + ry, M_PI);
  cairo_close_path(cr);
}

// Draws the fill inside a shape: through a cairo clip where the DC has a
// cairo context, else clipped to the shape's bounding box.
template <typename Path>
void DrawClipped(wxDC& dc, CTF_Fill* fill, int32_t x1, int32_t y1, int32_t x2, int32_t y2, Path path)
{
  if (cairo_t* cr = CairoOf(dc)) {
    wxRect before;
    // The clip box in force is noted so it can be compared once the shape clip is gone.
    const bool clippedBefore = dc.GetClippingBox(before);
    cairo_save(cr);
    path(cr);
    // cairo_clip intersects with any clip already set and consumes the path.
    cairo_clip(cr);
    fill->Draw(dc, x1, y1, x2, y2);
    cairo_restore(cr);
    // The toolkit reads the clip from cairo when asked and keeps what it
    // read: asked inside the shape (a text fill keeping the DC's state, the
    // HTML renderer's clipper), it would go on reporting the shape's box,
    // and the next drawing that puts the clip back would clip the rest of
    // the sheet to it. Its account is brought back to the clip in force.
    wxRect after;
    const bool clippedAfter = dc.GetClippingBox(after);
    if (clippedAfter != clippedBefore || after != before) {
      dc.DestroyClippingRegion();
      if (clippedBefore)
        dc.SetClippingRegion(before);
    }
    return;
  }
  // Without cairo the fill is clipped to the bounding box only, and the region is removed
  // afterwards.
  dc.SetClippingRegion(x1, y1, x2 - x1, y2 - y1);
  fill->Draw(dc, x1, y1, x2, y2);
  dc.DestroyClippingRegion();
}

void StrokeRounded(wxDC& dc, const wxPen& pen, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t cw,
                   int32_t ch)
{
  // On the cairo path only the pen's colour is used, at a width of 1.
  if (cairo_t* cr = CairoOf(dc)) {
    cairo_save(cr);
    RoundedPath(cr, x1, y1, x2, y2, cw, ch);
    const wxColour& c = pen.GetColour();
    cairo_set_source_rgb(cr, c.Red() / 255.0, c.Green() / 255.0, c.Blue() / 255.0);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    cairo_restore(cr);
    return;
  }
  dc.SetBrush(*wxTRANSPARENT_BRUSH);
  dc.SetPen(pen);
  // The toolkit takes a single radius: half the smaller corner size, so 40 and 20 give 10.
  dc.DrawRoundedRectangle(x1, y1, x2 - x1, y2 - y1, std::min(cw, ch) / 2.0);
  dc.SetPen(wxNullPen);
  dc.SetBrush(wxNullBrush);
}

// Device coordinates that macros and streams can push anywhere are clamped
// before they become integers: 2^22 device units (177 m) lie far beyond any
// paper, their sums and differences still fit an int32, and cairo's 24.8
// fixed-point paths still hold them when a page is rendered at 600 dpi.
constexpr double kDeviceReach = 4194304.0;

int32_t DeviceUnits(double v)
{
  // A NaN survives std::clamp and becomes 0 in TruncToInt32; 5e6 becomes 4194304.
  return TruncToInt32(std::clamp(v, -kDeviceReach, kDeviceReach));
}

// A share of a length (the corner ellipse of a rounded rectangle).
int32_t PercentOf(int32_t length, int32_t percent)
{
  // The product is formed in 64 bits, then divided with truncation: length 250 at 30 percent gives
  // 75, and length 10 at 33 percent gives 3.
  return DeviceUnits(double(int64_t(length) * percent / 100));
}

CTF_Graphic* NewLine(CTF_Form* form, CTF_Class* cls) { return new CTFG_Line(form, cls); }
CTF_Graphic* NewRectangle(CTF_Form* form, CTF_Class* cls) { return new CTFG_Rectangle(form, cls); }
CTF_Graphic* NewCircle(CTF_Form* form, CTF_Class* cls) { return new CTFG_Circle(form, cls); }

// These globals register each type code with its label and factory during static initialisation.
ObjectTypeEntry gLineEntry(kGraphicLine, "&Linha", &NewLine, false);
ObjectTypeEntry gRectangleEntry(kGraphicRectangle, "&Retangulo", &NewRectangle, true);
ObjectTypeEntry gCircleEntry(kGraphicCircle, "&Circulo", &NewCircle, true);

}  // namespace

cairo_t* CairoOfDC(wxDC& dc) { return CairoOf(dc); }

wxRect VisibleDeviceArea(wxDC& dc)
{
  wxCoord x = 0, y = 0, w = 0, h = 0;
  // With no clip set the box comes back empty, which the device size then replaces.
  dc.GetClippingBox(&x, &y, &w, &h);
  wxRect visible(x, y, w, h);
  if (visible.IsEmpty()) {
    const wxSize size = dc.GetSize();
    visible = wxRect(0, 0, size.x, size.y);
  }
  if (visible.IsEmpty()) {
    // A device that tells no extent (a page context made over cairo): the
    // cairo clip below bounds it, or the reach of any device coordinate.
    const int32_t reach = int32_t(kDeviceReach);
    visible = wxRect(wxPoint(-reach, -reach), wxPoint(reach, reach));
  }
  if (cairo_t* cr = CairoOf(dc)) {
    double cx1 = 0, cy1 = 0, cx2 = 0, cy2 = 0;
    cairo_clip_extents(cr, &cx1, &cy1, &cx2, &cy2);
    // cairo's extents are fractional; flooring and clamping keeps them within the int32 range of
    // device units.
    const auto at = [](double v) { return DeviceUnits(std::floor(v)); };
    visible.Intersect(wxRect(wxPoint(at(cx1), at(cy1)), wxPoint(at(cx2), at(cy2))));
  }
  return visible;
}

// ---- base ------------------------------------------------------------------------

CTF_Graphic::DeviceRect CTF_Graphic::DeviceRectangle() const
{
  const CTF_Class* root = RootOf(*this);
  double ox = root ? root->offsetX : 0, oy = root ? root->offsetY : 0;
  double sx = form->scaleX, sy = form->scaleY;
  int32_t dx = form->deviceOffsetX, dy = form->deviceOffsetY;
  DeviceRect r;
  // For example x 10, w 20, no class offset, scale 2 and device offset 5 give left 25, right 65
  // and width 41, since both edges are counted.
  r.left = DeviceUnits((record.x + ox) * sx + dx);
  int32_t right = DeviceUnits((record.x + record.w + ox) * sx + dx);
  r.width = right - r.left + 1;
  r.top = DeviceUnits((record.y + oy) * sy + dy);
  int32_t bottom = DeviceUnits((record.y + record.h + oy) * sy + dy);
  r.height = bottom - r.top + 1;
  return r;
}

bool CTF_Graphic::HitTest(double x, double y) const
{
  DeviceRect r = DeviceRectangle();
  // The point is scaled only and tested against the half-open spans from left to left plus width.
  int32_t px = DeviceUnits(x * form->scaleX), py = DeviceUnits(y * form->scaleY);
  return r.left <= px && px < r.left + r.width && r.top <= py && py < r.top + r.height;
}

void CTF_Graphic::Draw(wxDC&)
{
  CTForm_Data* values = form->values;
  CTF_Class* root = RootOf(*this);
  // The spacing entry is reset to 0 before every object's macro.
  values->SetValue(CTovVar("Formulario_Espaçamento_Linha"), CTovVar(int32_t(0)));
  values->SetValue(CTovVar(kDrawLine), CTovVar("S"));
  values->SetValue(CTovVar(kDrawFill), CTovVar("S"));
  values->SetValue(CTovVar(kClassOffsetX), CTovVar(int32_t(root ? root->offsetX : 0)));
  values->SetValue(CTovVar(kClassOffsetY), CTovVar(int32_t(root ? root->offsetY : 0)));
  values->SetValue(CTovVar(kFormOffsetX), CTovVar(int32_t(form->deviceOffsetX)));
  values->SetValue(CTovVar(kFormOffsetY), CTovVar(int32_t(form->deviceOffsetY)));
  values->SetValue(CTovVar(kObjectX), CTovVar(record.x));
  values->SetValue(CTovVar(kObjectY), CTovVar(record.y));
  values->SetValue(CTovVar(kObjectW), CTovVar(record.w));
  values->SetValue(CTovVar(kObjectH), CTovVar(record.h));
  // Without a macro both flags simply follow ready.
  drawLine = drawFill = ready;
  if (!HasText(macro))
    return;
  RunFormMacro(form, macro, compiledMacro, kMacroErrorCaption);
  // After the macro a flag stays on only if ready and the value is the text "S"; a value the macro
  // never set defaults to "S".
  drawLine = ready && FormYes(values, kDrawLine, "S");
  drawFill = ready && FormYes(values, kDrawFill, "S");
  ReadBack(*this);
}

void CTF_Graphic::RunMacro()
{
  if (HasText(afterMacro))
    RunFormMacro(form, afterMacro, compiledAfterMacro, kMacroErrorCaption);
  // The read-back happens even when there is no after-macro, so geometry changed by an earlier
  // macro is taken up.
  ReadBack(*this);
}

// ---- line ------------------------------------------------------------------------

CTFG_Line::CTFG_Line(CTF_Form* form, CTF_Class* cls) : CTF_Graphic(form, cls, kGraphicLine) {}

void CTFG_Line::Draw(wxDC& dc)
{
  wxPen pen = OutlinePen(record);
  CTF_Graphic::Draw(dc);
  DeviceRect r = DeviceRectangle();
  if (drawLine && record.colour != kNoColour) {
    dc.SetPen(pen);
    // r.left plus r.width minus 1 is the right edge DeviceRectangle computed, so a negative width
    // draws leftwards.
    dc.DrawLine(r.left, r.top, r.left + r.width - 1, r.top + r.height - 1);
    dc.SetPen(wxNullPen);
  }
  CTF_Graphic::RunMacro();
}

// ---- ellipse ---------------------------------------------------------------------

CTFG_Circle::CTFG_Circle(CTF_Form* form, CTF_Class* cls) : CTF_Graphic(form, cls, kGraphicCircle)
{
  SetFill(NewDefaultFill(this));
}

void CTFG_Circle::Draw(wxDC& dc)
{
  wxPen pen = OutlinePen(record);
  CTF_Graphic::Draw(dc);
  DeviceRect r = DeviceRectangle();
  int32_t x2 = r.left + r.width - 1, y2 = r.top + r.height - 1;
  if (drawFill && fill)
    DrawClipped(dc, fill, r.left, r.top, x2, y2,
                [&](cairo_t* cr) { EllipsePath(cr, r.left, r.top, x2, y2); });
  if (drawLine && record.colour != kNoColour) {
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.SetPen(pen);
    // Width and height are reduced by 1 so the ellipse spans the inclusive rectangle from r.left
    // to x2.
    dc.DrawEllipse(r.left, r.top, r.width - 1, r.height - 1);
    dc.SetPen(wxNullPen);
    dc.SetBrush(wxNullBrush);
  }
  CTF_Graphic::RunMacro();
}

// ---- rectangle -------------------------------------------------------------------

CTFG_Rectangle::CTFG_Rectangle(CTF_Form* form, CTF_Class* cls) : CTF_Graphic(form, cls, kGraphicRectangle)
{
  SetFill(NewDefaultFill(this));
}

bool CTFG_Rectangle::ReadExtra(CTovInStream& in)
{
  // Reset first, so older streams that stop after the corners leave both minima at 0.
  minimumWidth = minimumHeight = 0;
  if (!in.ReadInt32(roundX) || !in.ReadInt32(roundY))
    return false;
  // Older streams end after the two int32 corners, 8 bytes; newer ones add two doubles and 64
  // reserved bytes, 88 in all.
  if (form->header.version < kFormVersionAfterMacro)
    return true;
  char reserved[64];
  if (!in.ReadDouble(minimumWidth) || !in.ReadDouble(minimumHeight) || !in.ReadExact(reserved, sizeof(reserved)))
    return false;
  if (!WithinObjectReach(minimumWidth) || !WithinObjectReach(minimumHeight)) {
    // The class id is named in the error, and the read fails.
    form->SetReadError("Retângulo da classe %d com tamanho mínimo fora de qualquer papel: formulário danificado",
                       record.classId);
    return false;
  }
  return true;
}

bool CTFG_Rectangle::WriteExtra(CTovOutStream& out)
{
  // Every write uses the newer 88-byte layout; only the last write's result is returned.
  static const char reserved[64] = {};
  out.WriteInt32(roundX);
  out.WriteInt32(roundY);
  out.WriteDouble(minimumWidth);
  out.WriteDouble(minimumHeight);
  return out.Write(reserved, sizeof(reserved));
}

void CTFG_Rectangle::Draw(wxDC& dc)
{
  wxPen pen = OutlinePen(record);
  CTF_Graphic::Draw(dc);
  DeviceRect r = DeviceRectangle();
  int32_t drawHeight = r.height;
  // For example a width of 201 with roundX 20 gives a corner 40 wide.
  const int32_t cornerW = PercentOf(r.width, roundX), cornerH = PercentOf(r.height, roundY);
  const bool rounded = roundX != 0 || roundY != 0;
  CTForm_Data* values = form->values;
  if (drawFill && fill) {
    const bool runFills = form->runFillMacros;
    // The object's own height, converted back from device units by scaleY, is the default space
    // used.
    values->SetValue(CTovVar(kSpaceUsed), CTovVar(double(r.height - 1) / form->scaleY));
    double used = 0;
    if (minimumHeight != 0) {
      // The fill reports the height it needs while drawing into a page that
      // is thrown away, at the same scale as the real device.
      {
        CTovPageDC measuring{PageGeometry()};
        // The measuring flag is set only around the draw into the thrown-away page.
        form->measuring = true;
        fill->Draw(*measuring.GetDC(), 0, 0, r.width, r.height);
        form->measuring = false;
      }
      used = FormNumber(values, kSpaceUsed);
      // The value read back is never less than minimumHeight.
      if (used < minimumHeight)
        used = minimumHeight;
      // For example used 50 at scaleY 2 gives a drawHeight of 101.
      drawHeight = DeviceUnits(used * form->scaleY + 1);
      // The saved setting is put back once the real fill has been drawn.
      form->runFillMacros = false;
    }
    const int32_t x2 = r.left + r.width, y2 = r.top + drawHeight;
    if (!rounded)
      fill->Draw(dc, r.left, r.top, x2, y2);
    else
      DrawClipped(dc, fill, r.left, r.top, x2, y2,
                  [&](cairo_t* cr) { RoundedPath(cr, r.left, r.top, x2, y2, cornerW, cornerH); });
    form->runFillMacros = runFills;
    if (minimumHeight != 0)
      values->SetValue(CTovVar(kSpaceUsed), CTovVar(used));
  }
  if (drawLine && record.colour != kNoColour) {
    if (rounded) {
      // The outline follows drawHeight, so it encloses a measured fill rather than the stored
      // height.
      StrokeRounded(dc, pen, r.left, r.top, r.left + r.width, r.top + drawHeight, cornerW, cornerH);
    } else {
      dc.SetBrush(*wxTRANSPARENT_BRUSH);
      dc.SetPen(pen);
      dc.DrawRectangle(r.left, r.top, r.width, drawHeight);
      dc.SetPen(wxNullPen);
      dc.SetBrush(wxNullBrush);
    }
  }
  CTF_Graphic::RunMacro();
}

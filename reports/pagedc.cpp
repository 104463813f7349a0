#include "reports/pagedc.h"

#include <string>

#include <cairo-pdf.h>
#include <wx/dcgraph.h>
#include <wx/graphics.h>

#include "platform/textconv.h"

namespace {

// The toolkit sizes the fonts of a graphics context at its own idea of the
// resolution (the screen's); the device draws at 600 dpi, so every font is
// handed to the context enlarged by that ratio while the DC keeps the font it
// was given (a renderer that reads the font back and sets it again must not
// enlarge it twice).
class PageDCImpl : public wxGCDCImpl {
 public:
  PageDCImpl(wxDC* owner, wxGraphicsContext* context) : wxGCDCImpl(owner, context) {}

  void SetFont(const wxFont& font) override
  {
    wxGCDCImpl::SetFont(font);
    ApplyFont();
  }
  void SetTextForeground(const wxColour& colour) override
  {
    wxGCDCImpl::SetTextForeground(colour);
    ApplyFont();
  }
  void SetGraphicsContext(wxGraphicsContext* context) override
  {
    wxGCDCImpl::SetGraphicsContext(context);
    ApplyFont();
  }
  void DoGetTextExtent(const wxString& text, wxCoord* x, wxCoord* y, wxCoord* descent, wxCoord* externalLeading,
                       const wxFont* theFont) const override
  {
    wxFont scaled = Scaled(theFont && theFont->IsOk() ? *theFont : m_font);
    wxGCDCImpl::DoGetTextExtent(text, x, y, descent, externalLeading, scaled.IsOk() ? &scaled : nullptr);
    const_cast<PageDCImpl*>(this)->ApplyFont();
  }
  wxSize GetPPI() const override { return wxSize(kDeviceDpi, kDeviceDpi); }
  // The toolkit follows the reset with a clip to the DC's size, which a
  // context made on a cairo context does not know (0 x 0): everything drawn
  // after the first clipped drawing (an HTML text) would vanish. The page has
  // no clip of its own, so none is put back.
  void DestroyClippingRegion() override
  {
    if (m_graphicContext) {
      m_graphicContext->ResetClip();
      m_graphicContext->SetPen(m_pen);
      m_graphicContext->SetBrush(m_brush);
    }
    wxDCImpl::DestroyClippingRegion();
    m_isClipBoxValid = false;
  }

 private:
  wxFont Scaled(const wxFont& font) const
  {
    if (!font.IsOk() || !m_graphicContext)
      return font;
    double dpiX = 72, dpiY = 72;
    m_graphicContext->GetDPI(&dpiX, &dpiY);
    if (dpiY <= 0)
      dpiY = 72;
    wxFont scaled(font);
    scaled.SetFractionalPointSize(font.GetFractionalPointSize() * kDeviceDpi / dpiY);
    return scaled;
  }
  void ApplyFont()
  {
    if (m_graphicContext && m_font.IsOk())
      m_graphicContext->SetFont(Scaled(m_font), m_textForegroundColour);
  }
};

class PageDC : public wxDC {
 public:
  explicit PageDC(wxGraphicsContext* context) : wxDC(new PageDCImpl(this, context)) {}
};

wxGraphicsContext* ContextOn(cairo_t* cr)
{
  return wxGraphicsRenderer::GetCairoRenderer()->CreateContextFromNativeContext(cr);
}

}  // namespace

cairo_surface_t* NewPageRecording(const PageGeometry& geometry)
{
  cairo_rectangle_t extents{0, 0, geometry.widthPt, geometry.heightPt};
  return cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &extents);
}

void PlayRecording(cairo_t* target, cairo_surface_t* recording)
{
  if (!target || !recording)
    return;
  cairo_save(target);
  cairo_set_source_surface(target, recording, 0, 0);
  cairo_paint(target);
  cairo_restore(target);
}

cairo_status_t AppendToString(void* closure, const unsigned char* data, unsigned int length)
{
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

bool RecordingSize(cairo_surface_t* recording, double& widthPt, double& heightPt)
{
  cairo_rectangle_t extents;
  if (!recording || !cairo_recording_surface_get_extents(recording, &extents))
    return false;
  widthPt = extents.width;
  heightPt = extents.height;
  return true;
}

cairo_surface_t* NewPdfDocument(std::string* bytes, const PageGeometry& geometry, const char* title)
{
  cairo_surface_t* document = cairo_pdf_surface_create_for_stream(AppendToString, bytes, geometry.widthPt,
                                                                   geometry.heightPt);
  cairo_pdf_surface_set_metadata(document, CAIRO_PDF_METADATA_AUTHOR, "TOV Software");
  SetPdfTitle(document, title);
  return document;
}

void SetPdfTitle(cairo_surface_t* document, const char* title)
{
  const std::string utf8(ToWx(title ? title : "").utf8_str().data());
  cairo_pdf_surface_set_metadata(document, CAIRO_PDF_METADATA_TITLE, utf8.c_str());
}

bool AppendPdfPage(cairo_surface_t* document, cairo_surface_t* recording)
{
  double w = 0, h = 0;
  if (!RecordingSize(recording, w, h))
    return false;
  cairo_pdf_surface_set_size(document, w, h);
  cairo_t* cr = cairo_create(document);
  PlayRecording(cr, recording);
  cairo_show_page(cr);
  cairo_destroy(cr);
  return true;
}

CTovDCState::CTovDCState(wxDC& dc)
    : dc_(dc),
      font_(dc.GetFont()),
      pen_(dc.GetPen()),
      brush_(dc.GetBrush()),
      background_(dc.GetBackground()),
      textForeground_(dc.GetTextForeground()),
      textBackground_(dc.GetTextBackground()),
      backgroundMode_(dc.GetBackgroundMode()),
      mapMode_(dc.GetMapMode()),
      deviceOrigin_(dc.GetDeviceOrigin()),
      layout_(dc.GetLayoutDirection())
{
  dc.GetUserScale(&userScaleX_, &userScaleY_);
  dc.GetLogicalScale(&logicalScaleX_, &logicalScaleY_);
  dc.GetLogicalOrigin(&logicalOrigin_.x, &logicalOrigin_.y);
  clipped_ = dc.GetClippingBox(clip_);
}

CTovDCState::~CTovDCState()
{
  if (dc_.GetMapMode() != mapMode_)
    dc_.SetMapMode(mapMode_);
  dc_.SetUserScale(userScaleX_, userScaleY_);
  dc_.SetLogicalScale(logicalScaleX_, logicalScaleY_);
  dc_.SetLogicalOrigin(logicalOrigin_.x, logicalOrigin_.y);
  dc_.SetDeviceOrigin(deviceOrigin_.x, deviceOrigin_.y);
  if (dc_.GetLayoutDirection() != layout_)
    dc_.SetLayoutDirection(layout_);
  // The clip is put back only when it changed: resetting it would also drop
  // a clip the caller set on the cairo context itself.
  wxRect clip;
  const bool clipped = dc_.GetClippingBox(clip);
  if (clipped != clipped_ || (clipped && clip != clip_)) {
    dc_.DestroyClippingRegion();
    if (clipped_)
      dc_.SetClippingRegion(clip_);
  }
  if (font_.IsOk())
    dc_.SetFont(font_);
  dc_.SetPen(pen_);
  dc_.SetBrush(brush_);
  dc_.SetBackground(background_);
  dc_.SetTextForeground(textForeground_);
  dc_.SetTextBackground(textBackground_);
  dc_.SetBackgroundMode(backgroundMode_);
}

CTovPageDC::CTovPageDC(const PageGeometry& geometry) : geometry_(geometry)
{
  Begin();
}

CTovPageDC::CTovPageDC(const PageGeometry& geometry, cairo_surface_t* target) : geometry_(geometry), target_(target)
{
  Begin();
}

CTovPageDC::~CTovPageDC()
{
  delete dc_;  // deletes the graphics context, which leaves cr_ to us
  End();
}

void CTovPageDC::Begin()
{
  if (!target_)
    recording_ = NewPageRecording(geometry_);
  cr_ = cairo_create(target_ ? target_ : recording_);
  cairo_scale(cr_, kPointsPerDeviceUnit, kPointsPerDeviceUnit);
  cairo_translate(cr_, geometry_.originX, geometry_.originY);
  if (dc_)
    dc_->GetImpl()->SetGraphicsContext(ContextOn(cr_));
  else
    dc_ = new PageDC(ContextOn(cr_));
  // Device defaults: black pen and brush, white background, black text, one
  // logical unit per device unit.
  dc_->SetMapMode(wxMM_TEXT);
  dc_->SetUserScale(1, 1);
  dc_->SetLogicalScale(1, 1);
  dc_->SetDeviceOrigin(0, 0);
  dc_->SetPen(*wxBLACK_PEN);
  dc_->SetBrush(*wxBLACK_BRUSH);
  dc_->SetBackground(*wxWHITE_BRUSH);
  dc_->SetTextForeground(*wxBLACK);
}

void CTovPageDC::End()
{
  if (cr_) {
    cairo_destroy(cr_);
    cr_ = nullptr;
  }
  if (recording_) {
    cairo_surface_destroy(recording_);
    recording_ = nullptr;
  }
}

void CTovPageDC::Restart()
{
  // The graphics context still points at cr_: a new one replaces it first.
  cairo_t* old = cr_;
  cairo_surface_t* oldRecording = recording_;
  cr_ = nullptr;
  recording_ = nullptr;
  Begin();
  cairo_destroy(old);
  if (oldRecording)
    cairo_surface_destroy(oldRecording);
}

cairo_surface_t* CTovPageDC::TakeRecording()
{
  cairo_surface_t* taken = recording_;
  if (taken)
    cairo_surface_reference(taken);
  Restart();
  return taken;
}

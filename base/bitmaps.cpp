#include "base/bitmaps.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include <cairo.h>

#include <wx/dc.h>
#include <wx/graphics.h>
#include <wx/image.h>
#include <wx/imagpng.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include "embedded_resources.h"

wxBitmap gBmpOk;
wxBitmap gBmpSearch;
wxBitmap gBmpEdit;
wxBitmap gBmpInsert;
wxBitmap gBmpCancel;
wxBitmap gBmpPrint;
wxBitmap gBmpReceive;

void LoadResourceBitmap(wxBitmap& bitmap, const char* name)
{
  bitmap = wxNullBitmap;
  if (!name)
    return;
  // Resource files are named in lower case.
  std::string key(name);
  for (char& c : key)
    if (c >= 'A' && c <= 'Z')
      c = char(c - 'A' + 'a');
  const EmbeddedResource* res = FindEmbeddedResource(key.c_str());
  if (!res)
    return;
  // The resources are PNG files; the handler may be needed before the
  // start-up has registered the image handlers.
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
    wxImage::AddHandler(new wxPNGHandler);
  wxImage image;
  {
    // An unreadable resource leaves the null bitmap, without a message to the user.
    wxLogNull quiet;
    wxMemoryInputStream stream(res->data, res->size);
    if (!image.LoadFile(stream, wxBITMAP_TYPE_ANY))
      return;
  }
  bitmap = MakeHalftoneBitmap(image, true);
}

void LoadButtonImages()
{
  LoadResourceBitmap(gBmpOk, "botaook");
  LoadResourceBitmap(gBmpSearch, "botaoprocurar");
  LoadResourceBitmap(gBmpEdit, "botaoeditar");
  LoadResourceBitmap(gBmpInsert, "botaoincluir");
  LoadResourceBitmap(gBmpCancel, "botaocancelar");
  LoadResourceBitmap(gBmpPrint, "botaoimprimir");
  LoadResourceBitmap(gBmpReceive, "botaoreceber");
}

wxBitmap MakeHalftoneBitmap(const wxImage& image, bool /*useHalftonePalette*/)
{
  if (!image.IsOk())
    return wxNullBitmap;
  return wxBitmap(image);
}

namespace {

// Nearest-neighbour copy of the part of the stretched bitmap that falls in
// the visible rectangle: a DC that cannot scale a picture itself gets no
// more pixels than it can show, whatever the area the picture covers.
void DrawVisiblePart(wxDC& dc, const wxImage& image, int x, int y, int w, int h)
{
  // The clipping box is the whole device where nothing clips it.
  wxRect shown;
  dc.GetClippingBox(shown);
  const wxRect visible = wxRect(x, y, w, h).Intersect(shown);
  if (visible.IsEmpty())
    return;
  const int sw = image.GetWidth(), sh = image.GetHeight();
  wxImage part(visible.width, visible.height, false);
  const unsigned char* from = image.GetData();
  unsigned char* to = part.GetData();
  for (int row = 0; row < visible.height; ++row) {
    const int64_t sy = std::min<int64_t>(int64_t(visible.y - y + row) * sh / h, sh - 1);
    for (int col = 0; col < visible.width; ++col) {
      const int64_t sx = std::min<int64_t>(int64_t(visible.x - x + col) * sw / w, sw - 1);
      std::memcpy(to + (size_t(row) * size_t(visible.width) + size_t(col)) * 3,
                  from + (size_t(sy) * size_t(sw) + size_t(sx)) * 3, 3);
    }
  }
  dc.DrawBitmap(wxBitmap(part), visible.x, visible.y, false);
}

// The image's pixels as a cairo surface (colours multiplied by their
// opacity, as cairo keeps them); null when cairo cannot hold it.
cairo_surface_t* SurfaceOf(const wxImage& image)
{
  const int sw = image.GetWidth(), sh = image.GetHeight();
  const bool alpha = image.HasAlpha();
  cairo_surface_t* surface = cairo_image_surface_create(alpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, sw, sh);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  cairo_surface_flush(surface);
  unsigned char* rows = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* rgb = image.GetData();
  const unsigned char* a = alpha ? image.GetAlpha() : nullptr;
  for (int row = 0; row < sh; ++row) {
    uint32_t* out = reinterpret_cast<uint32_t*>(rows + size_t(row) * size_t(stride));
    for (int col = 0; col < sw; ++col) {
      const size_t at = size_t(row) * size_t(sw) + size_t(col);
      const uint32_t o = a ? a[at] : 255;
      const uint32_t r = rgb[3 * at] * o / 255, g = rgb[3 * at + 1] * o / 255, b = rgb[3 * at + 2] * o / 255;
      out[col] = o << 24 | r << 16 | g << 8 | b;
    }
  }
  cairo_surface_mark_dirty(surface);
  return surface;
}

// The cairo context behind the DC, null for a DC that draws otherwise.
cairo_t* CairoOf(wxDC& dc)
{
  wxGraphicsContext* gc = dc.GetGraphicsContext();
  if (gc && gc->GetRenderer() == wxGraphicsRenderer::GetCairoRenderer() && gc->GetNativeContext())
    return static_cast<cairo_t*>(gc->GetNativeContext());
  return nullptr;
}

// The image's pixels as the source of a cairo drawing scaled to w x h, so
// only the picture's own pixels are ever held.
void PaintScaled(cairo_t* cr, cairo_surface_t* surface, int x, int y, int w, int h)
{
  const int sw = cairo_image_surface_get_width(surface), sh = cairo_image_surface_get_height(surface);
  if (sw <= 0 || sh <= 0)
    return;
  cairo_save(cr);
  cairo_translate(cr, x, y);
  cairo_scale(cr, double(w) / sw, double(h) / sh);
  cairo_set_source_surface(cr, surface, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  // At large scales the sampling of the outermost device pixels falls a
  // rounding outside the picture: its edge pixels are taken there.
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_rectangle(cr, 0, 0, sw, sh);
  cairo_fill(cr);
  cairo_restore(cr);
}

void DrawScaledByCairo(cairo_t* cr, const wxImage& image, int x, int y, int w, int h)
{
  cairo_surface_t* surface = SurfaceOf(image);
  if (!surface)
    return;
  PaintScaled(cr, surface, x, y, w, h);
  cairo_surface_destroy(surface);
}

// The bitmap's pixels, those under its mask too: the toolkit applies a mask
// whenever the bitmap has one, so a copy without it is drawn.
wxBitmap WithoutMask(const wxBitmap& bitmap)
{
  wxBitmap pixels(bitmap);
  if (pixels.GetMask())
    pixels.SetMask(nullptr);
  return pixels;
}

}  // namespace

cairo_surface_t* NewPictureSurface(const wxBitmap& bitmap)
{
  return bitmap.IsOk() ? SurfaceOf(WithoutMask(bitmap).ConvertToImage()) : nullptr;
}

bool DrawPictureSurface(wxDC& dc, cairo_surface_t* surface, int x, int y, int width, int height)
{
  cairo_t* cr = surface ? CairoOf(dc) : nullptr;
  if (!cr)
    return false;
  if (width > 0 && height > 0)
    PaintScaled(cr, surface, x, y, width, height);
  return true;
}

void DrawBitmapMasked(wxDC& dc, const wxBitmap& bitmap, int x, int y, int width, int height, bool useMask)
{
  if (!bitmap.IsOk())
    return;
  if (useMask && bitmap.GetMask()) {
    dc.DrawBitmap(bitmap, x, y, true);
    return;
  }
  const wxBitmap pixels = WithoutMask(bitmap);
  int w = width > 0 ? width : bitmap.GetWidth();
  int h = height > 0 ? height : bitmap.GetHeight();
  if (w == bitmap.GetWidth() && h == bitmap.GetHeight()) {
    dc.DrawBitmap(pixels, x, y, false);
    return;
  }
  // Nearest-neighbour scaling, as a plain stretched copy of the pixels. The
  // device scales the picture as it draws it (cairo scales the source
  // pattern), so a small picture on a large area never becomes a bitmap of
  // the area's size; elsewhere only the part that can be seen is made.
  const wxImage image = pixels.ConvertToImage();
  if (cairo_t* cr = CairoOf(dc)) {
    DrawScaledByCairo(cr, image, x, y, w, h);
    return;
  }
  DrawVisiblePart(dc, image, x, y, w, h);
}

bool DrawBitmapRepeated(wxDC& dc, const wxBitmap& bitmap, int x, int y, int width, int height, const wxRect& area)
{
  cairo_t* cr = bitmap.IsOk() && width > 0 && height > 0 ? CairoOf(dc) : nullptr;
  if (!cr)
    return false;
  if (area.IsEmpty())
    return true;
  const wxImage image = WithoutMask(bitmap).ConvertToImage();
  cairo_surface_t* surface = SurfaceOf(image);
  if (!surface)
    return false;
  // The pattern starts at the copy the area begins in, so its offset stays
  // within the area however far the first copy lies from it.
  auto copyStart = [](int64_t from, int64_t at, int64_t size) {
    const int64_t d = at - from;
    return from + (d >= 0 ? d / size : -((size - 1 - d) / size)) * size;
  };
  const int64_t firstX = copyStart(x, area.x, width), firstY = copyStart(y, area.y, height);
  cairo_save(cr);
  cairo_rectangle(cr, area.x, area.y, area.width, area.height);
  cairo_translate(cr, double(firstX), double(firstY));
  cairo_scale(cr, double(width) / image.GetWidth(), double(height) / image.GetHeight());
  cairo_set_source_surface(cr, surface, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_REPEAT);
  cairo_fill(cr);
  cairo_restore(cr);
  cairo_surface_destroy(surface);
  return true;
}

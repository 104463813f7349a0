#include "base/bitmaps.h"

#include <string>

#include <wx/dc.h>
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

void DrawBitmapMasked(wxDC& dc, const wxBitmap& bitmap, int x, int y, int width, int height, bool useMask)
{
  if (!bitmap.IsOk())
    return;
  if (useMask && bitmap.GetMask()) {
    dc.DrawBitmap(bitmap, x, y, true);
    return;
  }
  // Every pixel is copied, those under the mask too: the toolkit applies a
  // mask whenever the bitmap has one, so a copy without it is drawn.
  wxBitmap pixels(bitmap);
  if (pixels.GetMask())
    pixels.SetMask(nullptr);
  int w = width > 0 ? width : bitmap.GetWidth();
  int h = height > 0 ? height : bitmap.GetHeight();
  if (w == bitmap.GetWidth() && h == bitmap.GetHeight()) {
    dc.DrawBitmap(pixels, x, y, false);
    return;
  }
  // Nearest-neighbour scaling, as a plain stretched copy of the pixels.
  wxImage image = pixels.ConvertToImage();
  image.Rescale(w, h, wxIMAGE_QUALITY_NEAREST);
  dc.DrawBitmap(wxBitmap(image), x, y, false);
}

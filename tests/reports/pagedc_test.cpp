// The 600-dpi page DC: fonts come out at their size in points whatever the
// toolkit thinks the screen resolution is, and drawings are kept in points.
#include <gtest/gtest.h>

#include <wx/font.h>

#include "printtest.h"
#include "reports/pagedc.h"

namespace {

// Height in device units of what was drawn (the ink), measured on a 600-dpi
// image of the recording.
int InkHeight(cairo_surface_t* recording, const PageGeometry& g)
{
  int w = int(g.widthPt / kPointsPerDeviceUnit), h = int(g.heightPt / kPointsPerDeviceUnit);
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(image);
  cairo_scale(cr, 1 / kPointsPerDeviceUnit, 1 / kPointsPerDeviceUnit);
  PlayRecording(cr, recording);
  cairo_destroy(cr);
  cairo_surface_flush(image);
  int top = -1, bottom = -1, stride = cairo_image_surface_get_stride(image);
  const unsigned char* data = cairo_image_surface_get_data(image);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (data[y * stride + x * 4 + 3] > 128) {
        if (top < 0)
          top = y;
        bottom = y;
        break;
      }
  cairo_surface_destroy(image);
  return top < 0 ? 0 : bottom - top + 1;
}

}  // namespace

TEST(PageDC, TwelvePointFontIsOneHundredDeviceUnitsAtSixHundredDpi)
{
  printtest::StartToolkit("reports_pagedc_test");
  PageGeometry g;
  g.widthPt = 72;  // one inch square: 600 x 600 device units
  g.heightPt = 72;
  CTovPageDC page(g);
  wxDC* dc = page.GetDC();
  ASSERT_TRUE(dc->IsOk());
  EXPECT_EQ(dc->GetPPI(), wxSize(600, 600));
  wxFont font(wxFontInfo(12).FaceName(wxString::FromAscii("Liberation Sans")));
  dc->SetFont(font);
  EXPECT_DOUBLE_EQ(dc->GetFont().GetFractionalPointSize(), 12.0);  // the font read back is the one given

  // Line height of a 12-point font: its em (100 units at 600 dpi) plus the
  // face's ascent and descent overhang.
  wxCoord w = 0, h = 0;
  dc->GetTextExtent(wxString::FromAscii("W"), &w, &h);
  EXPECT_GE(h, 100);
  EXPECT_LE(h, 125);
  EXPECT_GT(w, 80);
  EXPECT_LT(w, 105);

  // A measure with another font must not change the font that draws.
  wxFont big(wxFontInfo(48).FaceName(wxString::FromAscii("Liberation Sans")));
  dc->GetTextExtent(wxString::FromAscii("W"), &w, &h, nullptr, nullptr, &big);
  EXPECT_GT(h, 400);
  dc->DrawText(wxString::FromAscii("W"), 100, 100);
  cairo_surface_t* recording = page.TakeRecording();
  // The capital W of Liberation Sans is 0.69 em high: about 69 units.
  int ink = InkHeight(recording, g);
  EXPECT_GE(ink, 64);
  EXPECT_LE(ink, 75);
  cairo_surface_destroy(recording);

  // A restarted page is blank and keeps the font.
  cairo_surface_t* empty = page.TakeRecording();
  EXPECT_EQ(InkHeight(empty, g), 0);
  cairo_surface_destroy(empty);
}

// The baseline of the PDF benches: A4 pages drawn straight on a cairo PDF
// surface through a 600-dpi wxGCDC, with no printer, form or job in between.
#pragma once

#include <cairo-pdf.h>

#include <functional>
#include <string>

#include <wx/dc.h>
#include <wx/dcgraph.h>
#include <wx/graphics.h>

#include "reports/pagedc.h"

namespace bench {

// Draws pages 1..pages with draw(dc, page, fontScale) and returns the
// document. The toolkit sizes fonts for the screen: fontScale is what
// enlarges them to 600 dpi.
inline std::string DrawPdfDirectly(int pages, const std::function<void(wxDC&, int, double)>& draw)
{
  std::string pdf;
  PageGeometry a4;
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(AppendToString, &pdf, a4.widthPt, a4.heightPt);
  for (int page = 1; page <= pages; ++page) {
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, kPointsPerDeviceUnit, kPointsPerDeviceUnit);
    {
      wxGCDC dc(wxGraphicsRenderer::GetCairoRenderer()->CreateContextFromNativeContext(cr));
      double dpiX = 96, dpiY = 96;
      dc.GetGraphicsContext()->GetDPI(&dpiX, &dpiY);
      draw(dc, page, kDeviceDpi / dpiY);
    }
    cairo_destroy(cr);
    cairo_surface_show_page(surface);
  }
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
  return pdf;
}

}  // namespace bench

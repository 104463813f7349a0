/*
 * Turns the print runner's calls into a PDF built in memory. CreateDocument makes the document on
 * first use, together with one page DC that draws straight onto the document's current page.
 * StartPage opens that page, and EndPage shows it and then appends the recorded pages of page
 * numbers above 0 in ascending order. pagePending_ tells whether the current document page has yet
 * to be begun. closed_ marks a document that GetPdfBytes has finished, after which no drawing
 * reaches it.
 */
#include "reports/pdfprinter.h"

#include <cairo-pdf.h>

#include <wx/ctrlsub.h>
#include <wx/dc.h>
#include <wx/graphics.h>
#include <wx/image.h>

CTovPDFPrinter::CTovPDFPrinter(bool showProgress) : CTovPrinter(NoDevice{}), showProgress_(showProgress) {}

CTovPDFPrinter::~CTovPDFPrinter()
{
  // The page DC's context draws on the document, so every page DC goes before the document is
  // finished and destroyed.
  pageNumberDCs_.clear();
  pageDC_.reset();
  if (document_) {
    cairo_surface_finish(document_);
    cairo_surface_destroy(document_);
  }
}

PageGeometry CTovPDFPrinter::A4() const
{
  PageGeometry g;
  // Orientation 1 keeps the A4 portrait default; any other value swaps width and height for
  // landscape.
  if (orientation_ != 1)
    std::swap(g.widthPt, g.heightPt);
  return g;
}

bool CTovPDFPrinter::CreateDocument()
{
  // An existing document is reused. Once GetPdfBytes has closed it, false makes callers get no DC.
  if (document_)
    return !closed_;
  PageGeometry g = A4();
  document_ = NewPdfDocument(&bytes_, g, "Impressão PDF");
  pageDC_.reset(new CTovPageDC(g, document_));
  pagePending_ = true;
  return true;
}

wxDC* CTovPDFPrinter::GetPageDC(int32_t pageNumber, bool)
{
  if (!CreateDocument())
    return nullptr;
  // Page number 0, and any number below it, draws on the document page. The page is begun here
  // when StartPage has not been called yet.
  if (pageNumber < 1) {
    if (pagePending_)
      StartPage();
    return pageDC_->GetDC();
  }
  // Numbers above kMaxPageNumber get no DC.
  if (pageNumber > kMaxPageNumber)
    return nullptr;
  // Only the numbers used have pages: none for the numbers between.
  std::unique_ptr<CTovPageDC>& page = pageNumberDCs_[pageNumber];
  // The map is ordered, so EndPage appends the pages in number order, and a number asked for twice
  // gets the same page. Example: numbers 0, 5 and 2 used give the document pages 0, 2, 5.
  if (!page)
    page.reset(new CTovPageDC(A4()));
  return page->GetDC();
}

bool CTovPDFPrinter::StartDocument(const char* documentName, const char*)
{
  if (CreateDocument())
    SetPdfTitle(document_, documentName);
  return true;
}

bool CTovPDFPrinter::StartPage()
{
  // A cancelled job, a page already begun or a closed document leaves nothing to do, and the call
  // still reports true.
  if (IsCancelledFlag() || !pagePending_ || !CreateDocument())
    return true;
  PageGeometry g = A4();
  // The size is set before the restart, so the page now begun has the A4 size for the current
  // orientation.
  cairo_pdf_surface_set_size(document_, g.widthPt, g.heightPt);
  // A fresh context: the page starts with the device defaults.
  pageDC_->SetGeometry(g);
  pageDC_->Restart();
  pagePending_ = false;
  return true;
}

bool CTovPDFPrinter::EndPage()
{
  if (IsCancelledFlag() || !document_ || closed_)
    return true;
  // Only a begun page is shown. A sheet that never asked for page number 0 adds no page of its
  // own.
  if (!pagePending_)
    cairo_surface_show_page(document_);
  // The sheet's page numbers above 0 follow its page number 0 in their order.
  for (auto& page : pageNumberDCs_) {
    cairo_surface_t* recording = page.second->TakeRecording();
    // A recording without a size adds no page; the recording is released either way.
    AppendPdfPage(document_, recording);
    cairo_surface_destroy(recording);
  }
  pageNumberDCs_.clear();
  // The next GetPageDC(0) or StartPage begins a new document page.
  pagePending_ = true;
  return true;
}

bool CTovPDFPrinter::AbortDocument()
{
  SetCancelledFlag(true);
  return true;
}

CTovVar CTovPDFPrinter::GetPdfBytes()
{
  if (!document_)
    return CTovVar("");
  // A later call skips this step and returns the same bytes again.
  if (!closed_) {
    // Drawing on a page that never ended still belongs in the document.
    pageNumberDCs_.clear();
    pageDC_.reset();
    cairo_surface_finish(document_);
    closed_ = true;
  }
  CTovVar bytes("");
  // bytes_ grows through the write callback as cairo writes, and finishing the document flushes
  // the rest into it.
  if (!bytes_.empty())
    bytes.AppendText(bytes_.data(), int32_t(bytes_.size()));
  return bytes;
}

bool CTovPDFPrinter::DrawBitmap(wxDC* dc, const wxBitmap& bitmap, int32_t x, int32_t y, int32_t width,
                                int32_t height, bool useMask)
{
  if (!dc || !bitmap.IsOk())
    return true;
  wxImage image = bitmap.ConvertToImage();
  if (!image.IsOk())
    return true;
  if (!useMask) {
    // Without the mask flag the image goes in opaque.
    image.SetMask(false);
    if (image.HasAlpha())
      image.ClearAlpha();
  }
  // A width or height of 0 or less takes the image's own size in device units.
  if (width <= 0)
    width = image.GetWidth();
  if (height <= 0)
    height = image.GetHeight();
  ++imageCounter_;
  // Through the page's graphics context the image is embedded at its own
  // resolution and scaled in the document, not resampled to the page.
  wxGraphicsContext* gc = dc->GetGraphicsContext();
  if (gc)
    gc->DrawBitmap(wxBitmap(image), x, y, width, height);
  else
    dc->DrawBitmap(wxBitmap(image), x, y, useMask);
  return true;
}

bool CTovPDFPrinter::GetResolution(int32_t& xDpi, int32_t& yDpi)
{
  xDpi = yDpi = kDeviceDpi;
  return true;
}

// Sizes are in tenths of a millimetre: 2100 x 2970 is A4 portrait.
bool CTovPDFPrinter::GetPaperSize(int32_t& width, int32_t& height)
{
  // The pages are A4 whatever paper the form names.
  width = orientation_ != 1 ? 2970 : 2100;
  height = orientation_ != 1 ? 2100 : 2970;
  return true;
}

bool CTovPDFPrinter::GetPrintableOffset(int32_t& x, int32_t& y)
{
  // Device (0, 0) is the corner of the paper.
  x = y = 0;
  return true;
}

bool CTovPDFPrinter::GetPaperList(wxItemContainer* choice, CTovVar& codes, CTovVar& sizes)
{
  if (choice)
    choice->Clear();
  // Empty lists: there is no paper to choose from.
  codes = CTovVar(ListDim{0, 1});
  sizes = CTovVar(ListDim{0, 1});
  return true;
}

bool CTovPDFPrinter::SetPaperSize(int32_t width, int32_t length, int32_t paperCode)
{
  // The paper code and user sizes are stored but do not change the page, which A4 sets.
  paperCode_ = paperCode;
  if (paperCode == PAPER_USER) {
    userWidth_ = width;
    userHeight_ = length;
  }
  return true;
}

bool CTovPDFPrinter::SetOrientation(int32_t orientation)
{
  orientation_ = orientation;
  return true;
}

bool CTovPDFPrinter::ShowProgress(wxWindow* parent, const char* title)
{
  // Without progress the call shows nothing and reports true.
  return showProgress_ ? CTovPrinter::ShowProgress(parent, title) : true;
}

bool CTovPDFPrinter::FinishJob()
{
  return showProgress_ ? CTovPrinter::FinishJob() : true;
}

bool CTovPDFPrinter::SetProgressText(const char* text)
{
  return showProgress_ ? CTovPrinter::SetProgressText(text) : true;
}

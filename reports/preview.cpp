/*
 * Shows a finished print job page by page in a maximised frame, and lets the user print all, the
 * current or a selection of its pages again. Rebuild renders the current page's recording into a
 * bitmap at 96 dpi times scale_ and keeps it selected in a memory DC. Paint blits the visible part
 * of that bitmap onto the canvas, framed by a light margin, black edges and a 10-pixel shadow on
 * the right and below. sx_ and sy_ are the scroll offsets: at 0 the full 50-pixel margin shows,
 * and at 50 the page's corner meets the window's. SetPage, the toolbar handlers and Scroll change
 * these or the page and ask for a repaint, and rebuild_ makes the next Paint rebuild the bitmap
 * first.
 */
#include "reports/preview.h"

#include <algorithm>
#include <cmath>

#include <wx/app.h>
#include <wx/dcbuffer.h>
#include <wx/dcmemory.h>
#include <wx/image.h>
#include <wx/utils.h>
#include <wx/window.h>

#include "base/bitmaps.h"
#include "base/format.h"
#include "base/text.h"
#include "reports/printer.h"
#include "reports/printjob.h"
#include "screens/choice.h"
#include "screens/valueedit.h"

namespace {

// The preview frame is resizable and starts maximised, floats over its parent and stays out of the
// taskbar.
const long kPreviewStyle = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMINIMIZE_BOX | wxMAXIMIZE_BOX |
                           wxRESIZE_BORDER | wxMAXIMIZE | wxHSCROLL | wxVSCROLL | wxCLIP_CHILDREN |
                           wxFULL_REPAINT_ON_RESIZE | wxFRAME_FLOAT_ON_PARENT | wxFRAME_NO_TASKBAR;
const long kDialogStyle = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxCLIP_CHILDREN | wxFULL_REPAINT_ON_RESIZE |
                          wxFRAME_FLOAT_ON_PARENT | wxFRAME_NO_TASKBAR;

// The toolbar's images, loaded for every preview built.
wxBitmap gBmpFirst, gBmpPrevious, gBmpNext, gBmpLast, gBmpPreviewPrint;

// The check fires only in builds with debug assertions; a tool whose image is missing otherwise
// gets an invalid bitmap.
void LoadToolImage(wxBitmap& bitmap, const char* name)
{
  LoadResourceBitmap(bitmap, name);
  wxASSERT_MSG(bitmap.IsOk(), wxString::FromAscii("missing tool image resource: ") + wxString::FromAscii(name));
}

const wxBrush& PageBrush()
{
  static const wxBrush brush(wxColour(255, 255, 255), wxBRUSHSTYLE_SOLID);
  return brush;
}
const wxBrush& LightBrush()
{
  // The margin is a slightly yellow white, so it differs from the pure white of the page.
  static const wxBrush brush(wxColour(255, 255, 248), wxBRUSHSTYLE_SOLID);
  return brush;
}
const wxBrush& ShadowBrush()
{
  static const wxBrush brush(wxColour(192, 192, 192), wxBRUSHSTYLE_SOLID);
  return brush;
}

// Screen pixels of a length in points at 96 dpi.
int32_t PointsToPixels(double points, double scale)
{
  // Example: the A4 width of 595.2756 pt at scale 1 gives 793.7, rounded to 794 pixels.
  return int32_t(std::lround(points * scale * 96.0 / 72.0));
}

CTovPreview* PreviewOf(CTovJan* screen)
{
  // This is valid only for screens that are previews; the toolbar handlers are bound on one.
  return static_cast<CTovPreview*>(screen);
}

}  // namespace

// Parses comma-separated items into 1-based page numbers in the order given. An item is "n",
// "a-b", "a-" (through the last page) or "-b" (from page 1). Duplicates stay, other characters are
// skipped, and pages outside 1..pageCount drop out. Example with 10 pages: "3, 8-12,-2" gives 3,
// 8, 9, 10, 1, 2. "5-3" gives nothing, and "3 4" reads as 34.
std::vector<int32_t> ParsePageSelection(const CTovVar& selection, int32_t pageCount)
{
  std::vector<int32_t> pages;
  // A selection that is not text is converted to text first.
  CTovVar trimmed = Trim(selection.IsText() ? selection : selection.ConvertTo(VAR_TEXT));
  std::string_view text = trimmed.TextView();
  // A number past the last page only has to stay past it.
  const int64_t cap = int64_t(pageCount) + 1;
  int64_t first = 0, second = 0;
  bool digits = false, range = false, secondDigits = false;
  auto endItem = [&] {
    if (digits || secondDigits) {
      int64_t from = first, to = first;
      if (range)
        to = secondDigits ? second : pageCount;
      for (int64_t p = std::max<int64_t>(from, 1); p <= std::min<int64_t>(to, pageCount); ++p)
        pages.push_back(int32_t(p));
    }
    first = second = 0;
    digits = range = secondDigits = false;
  };
  // The loop runs one step past the end with a made-up comma, so the last item is closed like the
  // others.
  for (size_t i = 0; i <= text.size(); ++i) {
    char c = i < text.size() ? text[i] : ',';
    if (c >= '0' && c <= '9') {
      int64_t& n = range ? second : first;
      n = std::min(n * 10 + (c - '0'), cap);
      (range ? secondDigits : digits) = true;
    } else if (c == '-') {
      // A second '-' in an item changes nothing, and the digits after it extend the same end
      // number: "1-2-3" reads as 1-23.
      range = true;
    } else if (c == ',') {
      endItem();
    }
  }
  return pages;
}

// The page is painted on a child window: a top-level frame shows no scroll
// bars here.
class PreviewCanvas : public wxWindow {
 public:
  PreviewCanvas(wxWindow* parent)
      : wxWindow(parent, wxID_ANY, wxDefaultPosition, wxSize(600, 400),
                 wxHSCROLL | wxVSCROLL | wxFULL_REPAINT_ON_RESIZE | wxBORDER_NONE)
  {
    // wxAutoBufferedPaintDC in Paint needs the paint background style, and the toolkit then does
    // not erase the canvas itself.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
  }
};

CTovPreview::CTovPreview(wxWindow* parent, const std::vector<CTovVar>& pages, const char* title,
                         CTovPrinter* printer)
    : CTovPeg(parent, title, false, nullptr, kPreviewStyle), pages_(pages), printer_(printer)
{
  // The images go into the shared globals each time a preview is built.
  LoadToolImage(gBmpFirst, "botaoinicio");
  LoadToolImage(gBmpPrevious, "botaovoltar");
  LoadToolImage(gBmpNext, "botaoavancar");
  LoadToolImage(gBmpLast, "botaofinal");
  LoadToolImage(gBmpPreviewPrint, "botaoimprimir");
  // A preview starts at the first page at scale 1 (96 dpi) and builds its bitmap on the first
  // paint.
  scale_ = 1.0;
  current_ = 0;
  rebuild_ = true;
  // The canvas fills the frame's panel, stretching both ways.
  canvas_ = new PreviewCanvas(GetPanel());
  PlaceControl(canvas_, PLACE_NEW_SECTION, -1, STRETCH_BOTH);
  EndSection();
}

CTovPreview::~CTovPreview()
{
  ReleasePage();
}

void CTovPreview::ReleasePage()
{
  if (memory_) {
    // The bitmap is deselected before the memory DC is deleted and the bitmap is let go.
    memory_->SelectObject(wxNullBitmap);
    delete memory_;
    memory_ = nullptr;
  }
  pageBitmap_ = wxBitmap();
}

void CTovPreview::ShowPreview(bool modal)
{
  // Every call adds the tools and the bindings again.
  AddTool(gBmpFirst, "Primeira página", PREVIEW_FIRST, OnFirst, false);
  AddTool(gBmpPrevious, "Página anterior", PREVIEW_PREVIOUS, OnPrevious, false);
  AddTool(gBmpNext, "Próxima página", PREVIEW_NEXT, OnNext, false);
  AddTool(gBmpLast, "Ultima página", PREVIEW_LAST, OnLast, false);
  AddTool(gBmpPreviewPrint, "Imprimir", PREVIEW_PRINT, OnPrint, false);
  canvas_->Bind(wxEVT_PAINT, [this](wxPaintEvent&) { Paint(); });
  // The page is painted whole, surroundings included: never erased first.
  canvas_->Bind(wxEVT_ERASE_BACKGROUND, [](wxEraseEvent&) {});
  // Each scroll kind goes to Scroll. Thumb release changes no position there; it only sets the bar
  // again and repaints.
  for (const wxEventTypeTag<wxScrollWinEvent>& type :
       {wxEVT_SCROLLWIN_TOP, wxEVT_SCROLLWIN_BOTTOM, wxEVT_SCROLLWIN_LINEUP, wxEVT_SCROLLWIN_LINEDOWN,
        wxEVT_SCROLLWIN_PAGEUP, wxEVT_SCROLLWIN_PAGEDOWN, wxEVT_SCROLLWIN_THUMBTRACK, wxEVT_SCROLLWIN_THUMBRELEASE})
    canvas_->Bind(type, [this](wxScrollWinEvent& event) { Scroll(event); });
  canvas_->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
    // The ranges follow the window, so the page's far edges stay reachable.
    if (!rebuild_)
      SetRanges();
    event.Skip();
  });
  Fit(true);
  GetFrame()->Maximize(true);
  if (modal)
    ShowModal(false);
}

void CTovPreview::SetRanges()
{
  wxSize client = canvas_->GetClientSize();
  // At the full range the page's far edge sits 50 pixels inside the window. Example: a page 794
  // wide in a 600-wide window gives 294, and at sx_ 294 the page spans -244..550, leaving a
  // 50-pixel gap.
  rangeX_ = pageWidth_ - client.x + 100;
  rangeY_ = pageHeight_ - client.y + 100;
  SetScrollBars(1);
}

void CTovPreview::SetPage(int32_t index)
{
  if (pages_.empty())
    return;
  // The index is clamped to the pages. The bitmap is dropped and rebuilt on the next paint, which
  // also puts the scroll back to (50, 50).
  current_ = std::clamp<int32_t>(index, 0, int32_t(pages_.size()) - 1);
  ReleasePage();
  rebuild_ = true;
  canvas_->Refresh(true);
}

void CTovPreview::OnFirst(CTovJan* screen, wxEvent*)
{
  PreviewOf(screen)->SetPage(0);
}

void CTovPreview::OnPrevious(CTovJan* screen, wxEvent*)
{
  CTovPreview* preview = PreviewOf(screen);
  // Previous on the first page sets the same page again, which still rebuilds it; Next on the last
  // page does the same.
  preview->SetPage(std::max(preview->current_ - 1, 0));
}

void CTovPreview::OnNext(CTovJan* screen, wxEvent*)
{
  CTovPreview* preview = PreviewOf(screen);
  preview->SetPage(std::min(preview->current_ + 1, preview->GetPageCount() - 1));
}

void CTovPreview::OnLast(CTovJan* screen, wxEvent*)
{
  CTovPreview* preview = PreviewOf(screen);
  preview->SetPage(preview->GetPageCount() - 1);
}

void CTovPreview::Rebuild()
{
  // An index past the pages gives no recording.
  cairo_surface_t* page = current_ < GetPageCount() ? printer_->GetFinishedPage(pages_[size_t(current_)]) : nullptr;
  // A page that cannot be had shows as a blank A4 sheet.
  double widthPt = PageGeometry().widthPt, heightPt = PageGeometry().heightPt;
  // RecordingSize leaves the A4 values when the page is null or has no extents, and PlayRecording
  // then draws nothing.
  RecordingSize(page, widthPt, heightPt);
  // At least 1 pixel each way, so the image surface always has a size.
  pageWidth_ = std::max(1, PointsToPixels(widthPt, scale_));
  pageHeight_ = std::max(1, PointsToPixels(heightPt, scale_));
  ReleasePage();

  // RGB24 keeps each pixel in a 32-bit word: red in bits 16-23, green in 8-15, blue in 0-7, the
  // top byte unused. The loop below reads each row at cairo's stride, which may exceed 4 x width,
  // and packs three bytes per pixel into the image.
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, pageWidth_, pageHeight_);
  cairo_t* cr = cairo_create(image);
  // Painting white first makes the parts the recording leaves transparent show as paper.
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  double pixelsPerPoint = scale_ * 96.0 / 72.0;
  // The recording is in points; this maps them to pixels.
  cairo_scale(cr, pixelsPerPoint, pixelsPerPoint);
  PlayRecording(cr, page);
  cairo_destroy(cr);
  // The surface is flushed before its pixel data is read directly.
  cairo_surface_flush(image);
  // The image is not cleared, since the loop writes every pixel.
  wxImage picture(pageWidth_, pageHeight_, false);
  const unsigned char* data = cairo_image_surface_get_data(image);
  int stride = cairo_image_surface_get_stride(image);
  unsigned char* rgb = picture.GetData();
  for (int y = 0; y < pageHeight_; ++y)
    for (int x = 0; x < pageWidth_; ++x) {
      uint32_t pixel = *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4);
      unsigned char* out = rgb + (size_t(y) * size_t(pageWidth_) + size_t(x)) * 3;
      out[0] = (pixel >> 16) & 0xFF;
      out[1] = (pixel >> 8) & 0xFF;
      out[2] = pixel & 0xFF;
    }
  cairo_surface_destroy(image);
  pageBitmap_ = wxBitmap(picture);
  // The bitmap stays selected in the memory DC until ReleasePage.
  memory_ = new wxMemoryDC(pageBitmap_);

  sx_ = 50;
  sy_ = 50;
  SetRanges();
  rebuild_ = false;
}

void CTovPreview::SetScrollBars(int32_t thumb)
{
  // The toolkit's range counts the thumb; the position runs 0..range.
  canvas_->SetScrollbar(wxHORIZONTAL, sx_, thumb, std::max(rangeX_, 50) + thumb);
  canvas_->SetScrollbar(wxVERTICAL, sy_, thumb, std::max(rangeY_, 50) + thumb);
}

void CTovPreview::Paint()
{
  wxAutoBufferedPaintDC dc(canvas_);
  wxSize client = canvas_->GetClientSize();
  const int32_t cw = client.x, ch = client.y;
  // One page step is the window size less 30, so a page down keeps 30 pixels of the last view.
  stepX_ = cw - 30;
  stepY_ = ch - 30;
  if (rebuild_ || !memory_)
    Rebuild();
  const int32_t sx = sx_, sy = sy_, pw = pageWidth_, ph = pageHeight_;
  // The gaps are the part of the window past the page's right and bottom edges, positive only when
  // that part is in view.
  const int32_t rightGap = sx + cw - pw - 50;
  const int32_t bottomGap = sy + ch - ph - 50;
  dc.SetPen(*wxTRANSPARENT_PEN);
  auto fill = [&dc](const wxBrush& brush, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (w <= 0 || h <= 0)
      return;
    dc.SetBrush(brush);
    dc.DrawRectangle(x, y, w, h);
  };
  auto line = [&dc](int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    dc.SetPen(*wxBLACK_PEN);
    dc.DrawLine(x1, y1, x2, y2);
    dc.SetPen(*wxTRANSPARENT_PEN);
  };
  // When the top margin shows, a light band 49 - sy high is drawn with a black line on row 49 -
  // sy, just above the page. The line spans the page's width, clipped to the window.
  if (sy < 50) {
    fill(LightBrush(), 0, 0, cw, 49 - sy);
    line(std::max(50 - sx, 0), 49 - sy, cw - std::max(rightGap, 0), 49 - sy);
  }
  if (sx < 50) {
    fill(LightBrush(), 0, 0, 49 - sx, ch);
    line(49 - sx, std::max(50 - sy, 0), 49 - sx, ch - std::max(bottomGap, 0));
  }
  // Below the page, at the row just past its bottom edge, comes a 10-pixel band. It has 11 light
  // pixels at the left edge, then the shadow from 10 pixels into the page to 10 past its right
  // edge, with light fill under it. The black line is drawn over the band's first row.
  if (bottomGap > 0) {
    int32_t y = ch - bottomGap;
    fill(LightBrush(), 0, y + 10, cw, bottomGap - 10);
    fill(LightBrush(), std::max(49 - sx, 0), y, 11, 10);
    int32_t shadowX = std::max(60 - sx, 0);
    // The shadow ends 10 pixels past the page's right edge when that edge is at least 11 pixels
    // inside the window; otherwise it runs to the window's edge.
    fill(ShadowBrush(), shadowX, y, cw - (rightGap >= 11 ? rightGap - 10 : 0) - shadowX, 10);
    line(std::max(50 - sx, 0), y, cw - std::max(rightGap, 0), y);
  }
  if (rightGap > 0) {
    int32_t x = cw - rightGap;
    fill(LightBrush(), x + 10, 0, rightGap - 10, ch);
    fill(LightBrush(), x, std::max(49 - sy, 0), 10, 11);
    int32_t shadowY = std::max(60 - sy, 0);
    fill(ShadowBrush(), x, shadowY, 10, ch - (bottomGap >= 11 ? bottomGap - 10 : 0) - shadowY);
    line(x, std::max(50 - sy, 0), x, ch - std::max(bottomGap, 0));
  }
  // The page's visible part, its top-left corner at (50 - sx, 50 - sy).
  int32_t left = std::max(50 - sx, 0), top = std::max(50 - sy, 0);
  // The visible part is clipped to the window, and the source point is the same part's offset
  // inside the bitmap.
  int32_t right = std::min(50 - sx + pw, cw), bottom = std::min(50 - sy + ph, ch);
  if (memory_ && right > left && bottom > top)
    dc.Blit(left, top, right - left, bottom - top, memory_, left - (50 - sx), top - (50 - sy));
  else if (!memory_)
    fill(PageBrush(), left, top, right - left, bottom - top);
}

void CTovPreview::Scroll(wxScrollWinEvent& event)
{
  bool horizontal = event.GetOrientation() == wxHORIZONTAL;
  int32_t& position = horizontal ? sx_ : sy_;
  // A page narrower (shorter) than the window rests at 50 and goes no further.
  int32_t range = std::max(horizontal ? rangeX_ : rangeY_, 50);
  // A line step is 1 pixel across and 20 pixels down.
  int32_t line = horizontal ? 1 : 20;
  int32_t step = horizontal ? stepX_ : stepY_;
  wxEventType type = event.GetEventType();
  // Dragging the thumb takes the toolkit's position as it is.
  if (type == wxEVT_SCROLLWIN_TOP)
    position = 0;
  else if (type == wxEVT_SCROLLWIN_BOTTOM)
    position = range;
  else if (type == wxEVT_SCROLLWIN_THUMBTRACK)
    position = event.GetPosition();
  else if (type == wxEVT_SCROLLWIN_LINEUP)
    position = std::max(position - line, 0);
  else if (type == wxEVT_SCROLLWIN_LINEDOWN)
    position = std::min(position + line, range);
  else if (type == wxEVT_SCROLLWIN_PAGEUP)
    position = std::max(position - step, 0);
  else if (type == wxEVT_SCROLLWIN_PAGEDOWN)
    position = std::min(position + step, range);
  // Here the thumb is 10 and the range is range + 10, so positions still run 0..range.
  canvas_->SetScrollbar(horizontal ? wxHORIZONTAL : wxVERTICAL, position, 10, range + 10);
  // No erase is asked for: Paint covers the whole client area.
  canvas_->Refresh(false);
}

bool CTovPreview::PrintPages(const CTovVar& mode, const CTovVar& selection)
{
  std::vector<CTovVar> names;
  std::string_view which = mode.TextView();
  // "T" takes every page, "A" the current one and "S" the parsed selection; any other mode leaves
  // the list empty.
  if (which == "T") {
    names = pages_;
  } else if (which == "A") {
    if (current_ < GetPageCount())
      names.push_back(pages_[size_t(current_)]);
  } else if (which == "S") {
    // ParsePageSelection gives 1-based pages within the count, so page - 1 indexes pages_.
    for (int32_t page : ParsePageSelection(selection, GetPageCount()))
      names.push_back(pages_[size_t(page - 1)]);
  }
  // A selection of pages the job does not have prints nothing: no job, no
  // blank sheet.
  if (names.empty())
    return true;
  // The waits on the queue keep the windows live: nothing may start another
  // print on this printer meanwhile.
  wxWindowDisabler busy;
  // Whatever ReplayPages reports, OnPrint turns false into a message for the user.
  return printer_->ReplayPages(names);
}

void CTovPreview::OnPrint(CTovJan* screen, wxEvent*)
{
  CTovPreview* preview = PreviewOf(screen);
  // The dialog holds a range choice and a selection text, bound to mode and selection.
  auto* dialog = new CTovPeg(preview->GetFrame(), "Imprimir", false, nullptr, kDialogStyle);
  wxWindow* page = dialog->AddPage("Dados");
  CTovVar mode("T");
  CTovVar selection("");
  // The codes are the item values of the three choices in order, so picking one sets mode to T, A
  // or S.
  CTovVar codes(ListDim{3, 1});
  codes.Item(1) = CTovVar("T");
  codes.Item(2) = CTovVar("A");
  codes.Item(3) = CTovVar("S");
  auto* range = new CTChoice(page, wxID_ANY, 350, 0);
  range->Append(wxString::FromAscii("Todas"));
  range->Append(wxString::FromAscii("Atual"));
  range->Append(wxString::FromAscii("Selecionadas"));
  range->SetItemValues(&codes);
  dialog->AddVariableField("Intervalo", range, &mode, PEG_EDITABLE, 90, PLACE_RIGHT, STRETCH_HORIZONTAL);
  dialog->NewRow();
  auto* edit = new CTEdi(page, wxID_ANY, 350, EDI_TEXT, 0, "");
  dialog->AddVariableField("Seleção", edit, &selection, PEG_EDITABLE, 90, PLACE_RIGHT, STRETCH_HORIZONTAL);
  dialog->EndSection();
  // The dialog deletes itself with its frame when the run ends.
  if (dialog->Run(true, 0, false) != 1)
    return;
  // The printer stops at the first page it cannot print; the user is told
  // why, as a print job tells it.
  if (!preview->PrintPages(mode, selection))
    TellPrinterFailure("Erro na impressão das páginas da previsualização", preview->printer_);
}

void ShowPreviewWindow(CTovPrinter* printer)
{
  // Without a printer or without finished pages, no window opens.
  if (!printer || printer->GetFinishedPages().empty())
    return;
  CTovVar title = Format("Previsualizando - %s", printer->GetDocumentName());
  wxWindow* parent = wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
  // pages_ holds the preview's own copy of the page names.
  auto* preview = new CTovPreview(parent, printer->GetFinishedPages(), title.GetText(), printer);
  preview->ShowPreview(true);
}

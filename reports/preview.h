#pragma once
// CTovPreview: the window that shows the pages of a preview job one at a
// time, on light surroundings with a drop shadow, pages through them with its
// toolbar and prints all, the current or chosen pages on the job's printer.

#include <cstdint>
#include <vector>

#include <wx/bitmap.h>

#include "base/tovvar.h"
#include "screens/peg.h"

class wxMemoryDC;
class wxScrollWinEvent;
class CTovPrinter;

// Toolbar ids.
enum PreviewToolId : int32_t {
  PREVIEW_FIRST = 2437,  // "Primeira página"
  PREVIEW_PREVIOUS = 2438,
  PREVIEW_NEXT = 2439,
  PREVIEW_LAST = 2440,
  PREVIEW_PRINT = 2441,  // "Imprimir"
};

// The pages (1-based) of a typed selection: comma-separated items, each a
// page n, a range a-b or an open range a- (to the last page); other
// characters are ignored. Items in the order written, so pages may repeat;
// pages outside 1..pageCount are left out, and numbers are clamped to the
// page count while they are read, so no range runs past the last page.
std::vector<int32_t> ParsePageSelection(const CTovVar& selection, int32_t pageCount);

class CTovPreview : public CTovPeg {
 public:
  // pages: the printer's finished pages, read in place; must not be empty.
  CTovPreview(wxWindow* parent, const std::vector<CTovVar>& pages, const char* title, CTovPrinter* printer);
  ~CTovPreview() override;

  // Adds the tools, binds the events and shows the window (modally when
  // asked; then it returns when the window is closed).
  virtual void ShowPreview(bool modal);

  // Shows page index (0-based), at its top-left corner.
  void SetPage(int32_t index);
  int32_t GetPageIndex() const { return current_; }
  int32_t GetPageCount() const { return int32_t(pages_.size()); }
  // Prints "T" all pages, "A" the current one, "S" the typed selection.
  bool PrintPages(const CTovVar& mode, const CTovVar& selection);

  // Scrolling as the scroll bars drive it (also for the tests).
  void Scroll(wxScrollWinEvent& event);
  int32_t GetScrollX() const { return sx_; }
  int32_t GetScrollY() const { return sy_; }
  int32_t GetRangeX() const { return rangeX_; }
  int32_t GetRangeY() const { return rangeY_; }
  int32_t GetPageWidth() const { return pageWidth_; }
  int32_t GetPageHeight() const { return pageHeight_; }
  wxWindow* GetCanvas() const { return canvas_; }

  static void OnFirst(CTovJan* screen, wxEvent* event);
  static void OnPrevious(CTovJan* screen, wxEvent* event);
  static void OnNext(CTovJan* screen, wxEvent* event);
  static void OnLast(CTovJan* screen, wxEvent* event);
  static void OnPrint(CTovJan* screen, wxEvent* event);

 private:
  void Paint();
  void Rebuild();
  void ReleasePage();
  void SetScrollBars(int32_t thumb);
  void SetRanges();

  wxMemoryDC* memory_ = nullptr;
  wxBitmap pageBitmap_;
  int32_t sx_ = 50;
  int32_t sy_ = 50;
  int32_t rangeX_ = 0;
  int32_t rangeY_ = 0;
  int32_t stepX_ = 0;
  int32_t stepY_ = 0;
  int32_t pageWidth_ = 0;
  int32_t pageHeight_ = 0;
  const std::vector<CTovVar>& pages_;
  int32_t current_ = 0;
  double scale_ = 1.0;
  bool rebuild_ = true;
  CTovPrinter* printer_;
  wxWindow* canvas_ = nullptr;
};

// Opens the preview of a finished preview job modally.
void ShowPreviewWindow(CTovPrinter* printer);

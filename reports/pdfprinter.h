#pragma once
// CTovPDFPrinter: the printer device that writes a print job into a PDF held
// in memory instead of sending it to a queue. The print runner drives it like
// any printer; the caller takes the bytes with GetPdfBytes afterwards.
//
// Pages are A4 (portrait or landscape as the form says) drawn at 600 dpi,
// 25.4 mm to the inch. Page number 0 of a sheet is drawn straight onto the
// document's current page; page numbers 1, 2, ... are recorded and follow
// it when the sheet ends. It never talks to CUPS: web servers print without
// one.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "reports/printer.h"

class CTovPDFPrinter : public CTovPrinter {
 public:
  explicit CTovPDFPrinter(bool showProgress);
  ~CTovPDFPrinter() override;

  // Closes the document and returns its bytes (NULs included); the empty
  // text when no page was ever requested. The document takes no drawing
  // afterwards.
  CTovVar GetPdfBytes();
  int32_t GetImageCount() const { return imageCounter_; }

  bool DrawBitmap(wxDC* dc, const wxBitmap& bitmap, int32_t x, int32_t y, int32_t width, int32_t height,
                  bool useMask) override;
  bool Open() override { return true; }
  bool Close() override { return true; }
  bool LoadDevMode() override { return true; }
  bool StartDocument(const char* documentName, const char* outputFile) override;
  bool StartPage() override;
  bool EndPage() override;
  bool EndDocument() override { return true; }
  bool SetPort(const char*) override { return true; }
  bool AbortDocument() override;
  bool GetResolution(int32_t& xDpi, int32_t& yDpi) override;
  bool GetPaperSize(int32_t& width, int32_t& height) override;
  bool GetPrintableOffset(int32_t& x, int32_t& y) override;
  bool ApplyDevMode(uint32_t, const char*) override { return true; }
  bool WaitForJob() override { return true; }
  wxDC* GetPageDC(int32_t pageNumber, bool direct) override;
  CTovPageDC* CreateMetafileDC(const char*) override { return nullptr; }
  bool SupportsCopies() override { return false; }
  bool ReleaseDCs() override { return true; }
  bool SelectPrinter(const char*) override { return true; }
  bool SelectLogicalPrinter(int32_t) override { return true; }
  bool GetPaperList(wxItemContainer* choice, CTovVar& codes, CTovVar& sizes) override;
  bool SetPaperSize(int32_t width, int32_t length, int32_t paperCode) override;
  bool SetOrientation(int32_t orientation) override;
  bool ShowProgress(wxWindow* parent, const char* title) override;
  bool SetDuplex(int32_t) override { return true; }
  bool FinishJob() override;
  bool SetProgressText(const char* text) override;
  bool SetCopies(int32_t) override { return true; }
  bool IsOpen() override { return true; }
  bool SendRaw(CTovVar) override { return true; }
  bool ReplayPages(std::vector<CTovVar>) override { return true; }

 private:
  PageGeometry A4() const;
  bool CreateDocument();

  std::unique_ptr<CTovPageDC> pageDC_;
  cairo_surface_t* document_ = nullptr;
  std::string bytes_;
  bool closed_ = false;
  int32_t paperCode_ = 9;
  int32_t userWidth_ = 0;
  int32_t userHeight_ = 0;
  int32_t orientation_ = 1;
  bool pagePending_ = true;
  bool showProgress_;
  int32_t imageCounter_ = 0;
  // The pages of the sheet's page numbers above 0, by number.
  std::map<int32_t, std::unique_ptr<CTovPageDC>> pageNumberDCs_;
};

// The PDF printer: A4 pages in memory with the author and the job's title,
// page numbers after their sheet, images with and without transparency,
// and a document that pdfinfo, pdftotext and qpdf accept.
#include <gtest/gtest.h>

#include <sstream>

#include <wx/bitmap.h>
#include <wx/dc.h>
#include <wx/font.h>
#include <wx/image.h>

#include "childbound.h"
#include "platform/textconv.h"
#include "printtest.h"
#include "reports/pdfprinter.h"

namespace {

class PdfPrinterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { printtest::StartToolkit("reports_pdfprinter_test"); }
  void TearDown() override
  {
    if (!path_.empty())
      std::remove(path_.c_str());
  }
  // Writes the document to a file and returns its path.
  const std::string& Save(CTovPDFPrinter& printer)
  {
    CTovVar bytes = printer.GetPdfBytes();
    path_ = printtest::WriteTemp(std::string(bytes.TextView()));
    return path_;
  }
  std::string path_;
};

// The calls of a print job: settings, the first page DC, the document, and
// each sheet with its page numbers.
void RunJob(CTovPDFPrinter& printer, const char* title, int sheets, int pageNumbers, int32_t orientation = 1)
{
  EXPECT_TRUE(printer.IsOpen());
  printer.SetCopies(3);
  printer.ShowProgress(nullptr, title);
  printer.SetOrientation(orientation);
  printer.SetPaperSize(2159, 2794, 1);
  printer.SetDuplex(1);
  ASSERT_NE(printer.GetPageDC(0, false), nullptr);
  int32_t x = 0, y = 0;
  printer.GetResolution(x, y);
  EXPECT_EQ(x, 600);
  printer.GetPrintableOffset(x, y);
  EXPECT_EQ(x, 0);
  EXPECT_TRUE(printer.StartDocument(title, nullptr));
  for (int sheet = 1; sheet <= sheets; ++sheet) {
    printer.SetProgressText("Imprimindo página");
    ASSERT_FALSE(printer.IsCancelled());
    printer.StartPage();
    for (int number = 0; number < pageNumbers; ++number)
      printtest::DrawLabel(printer.GetPageDC(number, false),
            ("Folha " + std::to_string(sheet) + " numero " + std::to_string(number)).c_str());
    printer.EndPage();
  }
  printer.SetProgressText("Finalizando impressão");
  printer.EndDocument();
  printer.FinishJob();
}

}  // namespace

TEST_F(PdfPrinterTest, OneSheetIsOneA4PageWithAuthorAndTitle)
{
  CTovPDFPrinter printer(false);
  RunJob(printer, "Relatório mensal", 1, 1);
  const std::string& path = Save(printer);
  EXPECT_EQ(printtest::PdfInfo(path, "Pages"), "1");
  // 25.4 mm to the inch: A4 is 595.28 x 841.89 points.
  EXPECT_EQ(printtest::PdfInfo(path, "Page size").rfind("595.276 x 841.89 pts (A4)", 0), 0u)
      << printtest::PdfInfo(path, "Page size");
  EXPECT_EQ(printtest::PdfInfo(path, "Author"), "TOV Software");
  EXPECT_EQ(printtest::PdfInfo(path, "Title"), "Relat\xC3\xB3rio mensal");  // UTF-8
  EXPECT_EQ(printtest::PageTexts(printtest::ReadFile(path)), "Folha 1 numero 0|");
  int status = -1;
  std::string check = printtest::Run("qpdf --check '" + path + "'", &status);
  EXPECT_EQ(status, 0) << check;
}

TEST_F(PdfPrinterTest, LandscapeFormsGiveLandscapeA4WhateverThePaper)
{
  CTovPDFPrinter printer(false);
  RunJob(printer, "Paisagem", 2, 1, 2);
  int32_t w = 0, h = 0;
  printer.GetPaperSize(w, h);
  EXPECT_EQ(w, 2970);
  EXPECT_EQ(h, 2100);
  const std::string& path = Save(printer);
  EXPECT_EQ(printtest::PdfInfo(path, "Pages"), "2");
  EXPECT_EQ(printtest::PdfInfo(path, "Page size").rfind("841.89 x 595.276 pts", 0), 0u)
      << printtest::PdfInfo(path, "Page size");
}

TEST_F(PdfPrinterTest, PageNumbersFollowTheirSheet)
{
  CTovPDFPrinter printer(false);
  RunJob(printer, "Duas vias", 2, 2);
  const std::string& path = Save(printer);
  EXPECT_EQ(printtest::PdfInfo(path, "Pages"), "4");
  EXPECT_EQ(printtest::PageTexts(printtest::ReadFile(path)),
            "Folha 1 numero 0|Folha 1 numero 1|Folha 2 numero 0|Folha 2 numero 1|");
}

// Page numbers are asked once per class occurrence and may come from a
// damaged form: each number used has one page after its sheet, in number
// order, however often it is asked; the numbers between make no pages, and
// a number beyond any form has none (once 100,000 blank pages, 454 MiB).
TEST_F(PdfPrinterTest, PageNumbersMakeNoBlankPagesAndAskingAgainAddsNone)
{
  childbound::ExpectBounded(60, 128, [] {
    CTovPDFPrinter printer(false);
    std::string wrong;
    if (!printer.GetPageDC(0, false) || !printer.StartDocument("Números", nullptr))
      return std::string("no document");
    for (int sheet = 1; sheet <= 2; ++sheet) {
      const std::string s = std::to_string(sheet);
      printer.StartPage();
      printtest::DrawLabel(printer.GetPageDC(0, false), ("Folha " + s).c_str());
      for (int occurrence = 0; occurrence < 50; ++occurrence) {
        wxDC* seven = printer.GetPageDC(7, false);
        if (occurrence == 0)
          printtest::DrawLabel(seven, ("Sete " + s).c_str());
        if (printer.GetPageDC(100000, false) || printer.GetPageDC(kMaxPageNumber + 1, false))
          wrong = "a page for a number beyond any form";
      }
      printtest::DrawLabel(printer.GetPageDC(3, false), ("Tres " + s).c_str());
      printer.EndPage();
    }
    printer.EndDocument();
    const std::string texts = printtest::PageTexts(std::string(printer.GetPdfBytes().TextView()));
    if (texts != "Folha 1|Tres 1|Sete 1|Folha 2|Tres 2|Sete 2|")
      wrong += " pages: " + texts.substr(0, 200);
    return wrong;
  });
}

TEST_F(PdfPrinterTest, NoPageRequestedGivesAnEmptyText)
{
  CTovPDFPrinter printer(false);
  EXPECT_EQ(printer.GetPdfBytes().Length(), 0);
}

TEST_F(PdfPrinterTest, CancelStopsThePages)
{
  CTovPDFPrinter printer(false);
  ASSERT_NE(printer.GetPageDC(0, false), nullptr);
  printer.StartDocument("Cancelado", nullptr);
  printer.StartPage();
  printtest::DrawLabel(printer.GetPageDC(0, false), "Folha 1");
  printer.EndPage();
  EXPECT_TRUE(printer.AbortDocument());
  EXPECT_TRUE(printer.IsCancelled());
  printer.StartPage();
  printer.EndPage();
  printer.EndDocument();
  // What was written before the cancel is still returned.
  const std::string& path = Save(printer);
  EXPECT_EQ(printtest::PdfInfo(path, "Pages"), "1");
}

TEST_F(PdfPrinterTest, ImagesAreEmbeddedOpaqueUnlessTheMaskIsAsked)
{
  wxImage picture(40, 20);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 40; ++x)
      picture.SetRGB(x, y, x < 20 ? 255 : 0, 0, x < 20 ? 0 : 255);
  picture.SetMaskColour(255, 0, 0);  // the left half is transparent
  wxBitmap bitmap(picture);
  ASSERT_TRUE(bitmap.GetMask() != nullptr);

  auto imagesOf = [this, &bitmap](bool useMask) {
    CTovPDFPrinter printer(false);
    wxDC* dc = printer.GetPageDC(0, false);
    printer.StartDocument("Imagens", nullptr);
    printer.StartPage();
    printer.DrawBitmap(dc, bitmap, 600, 600, 1200, 600, useMask);
    printer.DrawBitmap(dc, bitmap, 600, 1800, 0, 0, useMask);
    printer.EndPage();
    EXPECT_EQ(printer.GetImageCount(), 2);
    return printtest::Run("pdfimages -list '" + Save(printer) + "'");
  };
  // Rows of pdfimages -list whose type column is the word.
  auto count = [](const std::string& listing, const std::string& type) {
    std::istringstream lines(listing);
    std::string line, page, num, kind;
    int n = 0;
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      if (fields >> page >> num >> kind && kind == type)
        ++n;
    }
    return n;
  };
  std::string opaque = imagesOf(false);
  EXPECT_EQ(count(opaque, "image"), 2) << opaque;
  EXPECT_EQ(count(opaque, "smask"), 0) << opaque;
  std::string masked = imagesOf(true);
  EXPECT_EQ(count(masked, "smask"), 2) << masked;
}

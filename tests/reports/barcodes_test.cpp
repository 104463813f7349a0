// Barcodes printed into a PDF at 600 dpi, rasterised with pdftoppm at the
// same resolution (one device unit a pixel), read back with zbarimg and
// their bar patterns compared with what zint makes of the same text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <wx/image.h>

#include "base/boleto.h"
#include "reports/barcodes.h"
#include "reports/form.h"
#include "reports/graphics.h"
#include "reports/mediafills.h"
#include "reports/pdfprinter.h"
#include "reports/printtest.h"
#include "screens/formdata.h"

namespace {

class Barcodes : public testing::Test {
 protected:
  static void SetUpTestSuite()
  {
    printtest::StartToolkit("reports_barcodes_test");
    wxInitAllImageHandlers();
  }

  Barcodes() : form_(&values_, nullptr), rect_(&form_, nullptr)
  {
    fill_ = new CTFF_Barcode(&rect_);
    rect_.SetFill(fill_);
  }

  // The fill drawn into (x, y, w, h) of a PDF page; the page region crop
  // (device units) as a PNG file at 600 dpi.
  std::string Render(int32_t x, int32_t y, int32_t w, int32_t h, const wxRect& crop)
  {
    CTovPDFPrinter pdf(false);
    wxDC* dc = pdf.GetPageDC(0, false);
    pdf.StartDocument("Barras", nullptr);
    pdf.StartPage();
    fill_->Draw(*dc, x, y, x + w, y + h);
    pdf.EndPage();
    CTovVar bytes = pdf.GetPdfBytes();
    std::string path = printtest::WriteTemp(std::string(bytes.TextView()));
    std::string png = path + "-raster";
    std::ostringstream command;
    command << "pdftoppm -r 600 -singlefile -png -aa no -aaVector no -x " << crop.x << " -y " << crop.y << " -W "
            << crop.width << " -H " << crop.height << " '" << path << "' '" << png << "'";
    std::string out = printtest::Run(command.str());
    std::remove(path.c_str());
    files_.push_back(png + ".png");
    return png + ".png";
  }

  wxImage Load(const std::string& png)
  {
    wxImage image;
    EXPECT_TRUE(image.LoadFile(wxString::FromUTF8(png.c_str()), wxBITMAP_TYPE_PNG)) << png;
    return image;
  }

  void TearDown() override
  {
    for (const std::string& f : files_)
      std::remove(f.c_str());
  }

  CTForm_Data values_;
  CTF_Form form_;
  CTFG_Rectangle rect_;
  CTFF_Barcode* fill_;
  std::vector<std::string> files_;
};

// What zbarimg reads in the picture with only that symbology enabled
// (zbar finds UPC-A through its EAN-13 decoder).
std::string Scan(const std::string& png, const std::string& symbology)
{
  std::string options = "-Sdisable -S" + symbology + ".enable";
  if (symbology == "upca")
    options += " -Sean13.enable";
  std::string out = printtest::Run("zbarimg --nodbus --quiet --raw " + options + " '" + png + "'");
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
    out.pop_back();
  return out;
}

// Alternating run lengths (bar first) of a row of the picture, from its
// first dark pixel to its last.
std::vector<int> RowRuns(const wxImage& image, int y)
{
  std::vector<int> runs;
  int first = -1, last = -1;
  auto dark = [&](int x) { return image.GetRed(x, y) < 128; };
  for (int x = 0; x < image.GetWidth(); ++x)
    if (dark(x)) {
      if (first < 0)
        first = x;
      last = x;
    }
  if (first < 0)
    return runs;
  bool state = true;
  int n = 0;
  for (int x = first; x <= last; ++x) {
    if (dark(x) == state) {
      ++n;
    } else {
      runs.push_back(n);
      state = !state;
      n = 1;
    }
  }
  runs.push_back(n);
  return runs;
}

// Runs of zint's module dump of the text (bar first, padding dropped).
std::vector<int> ZintRuns(int symbology, const std::string& text)
{
  std::istringstream hex(printtest::Run("zint -b " + std::to_string(symbology) + " --dump -d '" + text + "'"));
  std::string bits, byte;
  while (hex >> byte)  // the last group may be shorter than a byte
    for (int i = int(byte.size()) * 4 - 1; i >= 0; --i)
      bits += (std::stoi(byte, nullptr, 16) >> i & 1) ? '1' : '0';
  bits.erase(0, bits.find('1'));
  bits.erase(bits.find_last_of('1') + 1);
  std::vector<int> runs;
  for (size_t i = 0; i < bits.size();) {
    size_t j = i;
    while (j < bits.size() && bits[j] == bits[i])
      ++j;
    runs.push_back(int(j - i));
    i = j;
  }
  return runs;
}

// Narrow (0) or wide (1) of each run, bars and spaces judged apart.
std::string WideNarrow(const std::vector<int>& runs)
{
  int lo[2] = {1 << 30, 1 << 30}, hi[2] = {0, 0};
  for (size_t i = 0; i < runs.size(); ++i) {
    lo[i % 2] = std::min(lo[i % 2], runs[i]);
    hi[i % 2] = std::max(hi[i % 2], runs[i]);
  }
  std::string out;
  for (size_t i = 0; i < runs.size(); ++i)
    out += runs[i] * 2 > lo[i % 2] + hi[i % 2] ? '1' : '0';
  return out;
}

// Modules of each run for a symbol of so many modules.
std::string Modules(const std::vector<int>& runs, int total)
{
  int width = 0;
  for (int r : runs)
    width += r;
  std::string out;
  for (int r : runs)
    out += char('0' + int(double(r) * total / width + 0.5));
  return out;
}

std::string ModulesOfZint(const std::vector<int>& runs)
{
  std::string out;
  for (int r : runs)
    out += char('0' + r);
  return out;
}

TEST_F(Barcodes, EachSymbologyReadsBackAndMatchesZint)
{
  const std::string boleto(
      BoletoBarcode(CTovVar(1), CTovVar(9), CTovVar("1296"), CTovVar(1234.56), CTovVar("1234567890112340056789018"))
          .TextView());
  ASSERT_EQ(boleto.size(), 44u);
  struct Case {
    int32_t model;
    std::string text;
    const char* zbar;
    int zint;
    int32_t width;
  };
  const Case cases[] = {
      {kBarcodeCode39, "ABC-123 $/+%.", "code39", 8, 3600},
      {kBarcodeInterleaved2of5, "0123456789", "i25", 3, 1800},
      {kBarcodeInterleaved2of5, boleto, "i25", 3, 4200},
      {kBarcodeUpcA, "036000291452", "upca", 34, 950},
  };
  for (const Case& c : cases) {
    for (int32_t flags : {0, kBarcodeDigits | kBarcodeFixedWidth}) {
      SCOPED_TRACE(c.text + (flags ? " fixed, digits" : ""));
      fill_->model = c.model;
      fill_->flags = flags;
      fill_->drawnData = CTovVar(c.text.c_str());
      const std::string png = Render(600, 600, c.width, 400, wxRect(300, 400, c.width + 600, 800));
      EXPECT_EQ(Scan(png, c.zbar), c.text);

      wxImage image = Load(png);
      ASSERT_TRUE(image.IsOk());
      const std::vector<int> mine = RowRuns(image, 200 + 100);
      const std::vector<int> zint = ZintRuns(c.zint, c.text);
      ASSERT_EQ(mine.size(), zint.size());
      if (c.model == kBarcodeUpcA)
        EXPECT_EQ(Modules(mine, 95), ModulesOfZint(zint));
      else
        EXPECT_EQ(WideNarrow(mine), WideNarrow(zint));
    }
  }
}

TEST_F(Barcodes, ModuleWidthsPlacementAndSkippedCharacters)
{
  fill_->flags = kBarcodeFixedWidth;
  fill_->model = kBarcodeUpcA;
  const wxRect crop(500, 500, 400, 300);
  auto extent = [&](const char* text, int32_t width) {
    fill_->drawnData = CTovVar(text);
    wxImage image = Load(Render(600, 600, width, 200, crop));
    std::vector<int> runs = RowRuns(image, 150);
    int first = -1, last = -1;
    for (int x = 0; x < image.GetWidth(); ++x)
      if (image.GetRed(x, 150) < 128) {
        if (first < 0)
          first = x;
        last = x;
      }
    return std::make_pair(first < 0 ? -1 : first + crop.x, last < 0 ? -1 : last + crop.x + 1);
  };
  // Module 2 with fixed widths: 190 units from the rectangle's left edge.
  auto full = extent("036000291452", 190);
  EXPECT_EQ(full.first, 600);
  EXPECT_EQ(full.second, 790);
  // A letter drops its 7 modules; the rest moves left.
  auto lettered = extent("03600A291452", 190);
  EXPECT_EQ(lettered.first, 600);
  EXPECT_EQ(lettered.second, 790 - 14);
  // Not 12 characters: nothing.
  EXPECT_EQ(extent("03600029145", 190).first, -1);

  // Code 39 of lower-case letters keeps only start and stop: ten bars.
  fill_->model = kBarcodeCode39;
  fill_->flags = 0;
  fill_->drawnData = CTovVar("abc");
  wxImage lower = Load(Render(600, 600, 1200, 200, wxRect(500, 500, 1400, 300)));
  std::vector<int> runs = RowRuns(lower, 150);
  EXPECT_EQ((runs.size() + 1) / 2, 10u);
  // Upper case: five characters centred in the rectangle (fixed widths
  // leave room on both sides).
  fill_->flags = kBarcodeFixedWidth;
  fill_->drawnData = CTovVar("ABC");
  wxImage upper = Load(Render(600, 600, 1200, 200, wxRect(500, 500, 1400, 300)));
  runs = RowRuns(upper, 150);
  EXPECT_EQ((runs.size() + 1) / 2, 25u);
  int first = 0;
  while (upper.GetRed(first, 150) >= 128)
    ++first;
  int last = upper.GetWidth() - 1;
  while (upper.GetRed(last, 150) >= 128)
    --last;
  EXPECT_NEAR((first + last) / 2.0 + 500, 600 + 600, 2);

  // Interleaved 2 of 5 puts a 0 in front of an odd count of digits.
  fill_->model = kBarcodeInterleaved2of5;
  fill_->drawnData = CTovVar("12345");
  EXPECT_EQ(Scan(Render(600, 600, 1200, 300, wxRect(300, 400, 1800, 600)), "i25"), "012345");
}

TEST_F(Barcodes, CharactersUnderTheBarsAndTheBackground)
{
  fill_->fontSize = CTovVar(8);
  EXPECT_EQ(BarcodeFontSize(fill_, 600, 99), 50);
  fill_->fontSize = CTovVar(0);
  EXPECT_EQ(BarcodeFontSize(fill_, 600, 99.7), 99);

  // With digits the data bars stop above the characters; guard bars run
  // the full height.
  fill_->model = kBarcodeUpcA;
  fill_->flags = kBarcodeDigits | kBarcodeFixedWidth;
  fill_->fontSize = CTovVar(10);
  fill_->drawnData = CTovVar("036000291452");
  fill_->background = 0x00FF00;  // green, painted over the whole area
  wxImage image = Load(Render(600, 600, 1000, 400, wxRect(500, 500, 1150, 600)));
  ASSERT_TRUE(image.IsOk());
  auto at = [&](int x, int y) {
    return image.GetRed(x - 500, y - 500) * 65536 + image.GetGreen(x - 500, y - 500) * 256 +
           image.GetBlue(x - 500, y - 500);
  };
  EXPECT_EQ(at(590, 590), 0xFFFFFF);  // outside
  EXPECT_EQ(at(1610, 1010), 0xFFFFFF);
  EXPECT_EQ(at(1580, 605), 0x00FF00);  // inside, right of the symbol
  EXPECT_EQ(at(605, 995), 0);          // start guard, full height
  // A bar of the first digit (0: 0001101, its first bar at module 6).
  const int digitBar = 600 + 10 * 6 + 5;
  EXPECT_EQ(at(digitBar, 700), 0);
  bool ends = false;  // ...and ends above the characters' line
  for (int y = 700; y < 1000 && !ends; ++y)
    ends = at(digitBar, y) != 0;
  EXPECT_TRUE(ends);
  bool text = false;  // some of the characters' ink below the bars
  for (int x = 640; x < 700 && !text; ++x)
    for (int y = 940; y < 1000 && !text; ++y)
      text = at(x, y) == 0;
  EXPECT_TRUE(text);

  // White is not painted; other models draw no barcode.
  fill_->background = 0xFFFFFF;
  fill_->model = 7;
  wxImage blank = Load(Render(600, 600, 950, 400, wxRect(500, 500, 1150, 600)));
  bool allWhite = true;
  for (int y = 0; y < blank.GetHeight() && allWhite; y += 3)
    for (int x = 0; x < blank.GetWidth() && allWhite; x += 3)
      allWhite = blank.GetRed(x, y) == 255 && blank.GetGreen(x, y) == 255;
  EXPECT_TRUE(allWhite);
}

}  // namespace

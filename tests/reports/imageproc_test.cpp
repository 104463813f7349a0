// Image routines: resampling arithmetic, adjustments checked against
// Python's colorsys, PNG resolution as pngcheck reads it, picture files
// that announce more pixels than they may have, and GIF pictures decoded as
// the toolkit's decoder showed them.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gif_lib.h>

#include <wx/image.h>
#include <wx/mstream.h>

#include "base/memory.h"
#include "childbound.h"
#include "reports/imageproc.h"
#include "reports/printtest.h"

namespace {

class ImageProc : public testing::Test {
 protected:
  static void SetUpTestSuite()
  {
    printtest::StartToolkit("reports_imageproc_test");
    wxInitAllImageHandlers();
  }
};

std::string BytesOf(const CTovVar& value)
{
  Blob blob = value.GetBlob();
  if (blob.length < 1 || !blob.data)
    return std::string();
  std::string out(static_cast<const char*>(BlobLock(blob.data)), size_t(blob.length));
  BlobUnlock(blob.data);
  return out;
}

CTovVar Binary(const std::string& bytes)
{
  void* block = BlobAlloc(bytes.size());
  std::memcpy(BlobLock(block), bytes.data(), bytes.size());
  BlobUnlock(block);
  return CTovVar(MakeBlob(int32_t(bytes.size()), block));
}

wxImage Filled(int w, int h, uint8_t r, uint8_t g, uint8_t b)
{
  wxImage image(w, h, false);
  image.SetRGB(wxRect(0, 0, w, h), r, g, b);
  return image;
}

std::string PngOf(const wxImage& image, bool colour, int depth)
{
  CTovVar out;
  EncodeImage(out, image, kImagePng, 0, colour, depth);
  return BytesOf(out);
}

TEST_F(ImageProc, ResamplingHalvesWithTheTentFilterAndKeepsFlatAreasFlat)
{
  // Rows 0, 60, 120, 180 going right; every row alike.
  std::vector<uint8_t> source(4 * 4 * 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      for (int c = 0; c < 4; ++c)
        source[size_t((y * 4 + x) * 4 + c)] = uint8_t(c == 3 ? 200 : x * 60);
  std::vector<uint8_t> target(2 * 2 * 4, 0);
  ResampleBitmap32(source.data(), 4, 4, target.data(), 2, 2);
  // Target column 0: taps at 0, 0, 1, 2, 3 weighing .5 .5 1 .5 0 (sum 2.5);
  // column 1: taps 1, 2, 3, 3, 3 weighing 0 .5 1 1 1 (sum 3.5).
  for (int y = 0; y < 2; ++y) {
    EXPECT_EQ(target[size_t(y * 8 + 0)], 48);
    EXPECT_EQ(target[size_t(y * 8 + 4)], 171);
    EXPECT_EQ(target[size_t(y * 8 + 3)], 200);  // a flat channel stays flat
    EXPECT_EQ(target[size_t(y * 8 + 7)], 200);
  }

  wxImage image = Filled(7, 5, 10, 130, 250);
  ResampleImage(image, 3, 11);
  ASSERT_EQ(image.GetWidth(), 3);
  ASSERT_EQ(image.GetHeight(), 11);
  for (int y = 0; y < 11; ++y)
    for (int x = 0; x < 3; ++x) {
      EXPECT_EQ(image.GetRed(x, y), 10);
      EXPECT_EQ(image.GetGreen(x, y), 130);
      EXPECT_EQ(image.GetBlue(x, y), 250);
    }
}

// Parameters the arithmetic cannot take are refused, the target untouched;
// so is a copy whose memory cannot be had.
TEST_F(ImageProc, ResamplerRefusesUnusableParametersAndMemoryItCannotHave)
{
  const std::vector<uint8_t> source(4 * 4 * 4, 100);
  struct {
    double support, blur;
    int32_t dw;
  } refused[] = {
      {std::nan(""), 1, 2}, {1, std::nan(""), 2}, {INFINITY, 1, 2}, {1, -INFINITY, 2},
      {1e300, 1, 2},        {-1e300, -1, 2},      {1, 1, 0},
  };
  for (const auto& r : refused) {
    std::vector<uint8_t> target(4 * 4 * 4, 7);
    EXPECT_FALSE(FilteredResample32(source.data(), 4, 4, target.data(), r.dw, 2, TentFilter, r.support, r.blur))
        << r.support << " " << r.blur << " " << r.dw;
    EXPECT_EQ(target, std::vector<uint8_t>(4 * 4 * 4, 7));
    wxImage image = Filled(7, 5, 10, 130, 250);
    EXPECT_FALSE(FilteredResampleImage(image, r.dw, 3, TentFilter, r.support, r.blur));
    EXPECT_EQ(image.GetWidth(), 7);
  }
  // Support 0 samples the nearest pixels.
  std::vector<uint8_t> target(2 * 2 * 4, 7);
  EXPECT_TRUE(FilteredResample32(source.data(), 4, 4, target.data(), 2, 2, TentFilter, 0, 1));
  EXPECT_EQ(target, std::vector<uint8_t>(2 * 2 * 4, 100));

  wxImage image = Filled(7, 5, 10, 130, 250);
  EXPECT_FALSE(ResampleImage(image, 9000, 9000)) << "above the pixels a picture may have";
  EXPECT_EQ(image.GetWidth(), 7);

  // 6000 x 6000 pixels (108 MB) with 32 MB of address space to spare.
  if (childbound::kAddressSanitizer)
    GTEST_SKIP() << "no address-space cap under AddressSanitizer";
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!childbound::LimitAddressSpaceAbovePresent(size_t(32) << 20))
      _exit(3);
    const bool resampled = ResampleImage(image, 6000, 6000);
    _exit(resampled ? 1 : image.IsOk() && image.GetWidth() == 7 ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: resampled anyway, 2: the image was lost, 3: no limit";
}

TEST_F(ImageProc, BrightnessContrastMirrorAndRotation)
{
  wxImage image(3, 1, false);
  image.SetRGB(0, 0, 0, 100, 200);
  image.SetRGB(1, 0, 128, 127, 255);
  image.SetRGB(2, 0, 10, 20, 30);
  EXPECT_EQ(AdjustBrightnessContrast(image, 0, 1), 1);
  const int contrast[9] = {0, 72, 255, 128, 126, 255, 0, 0, 0};
  for (int i = 0; i < 9; ++i)
    EXPECT_EQ(image.GetData()[i], contrast[i]) << i;
  AdjustBrightnessContrast(image, 0.1, 0);
  const int brighter[9] = {25, 97, 255, 153, 151, 255, 25, 25, 25};
  for (int i = 0; i < 9; ++i)
    EXPECT_EQ(image.GetData()[i], brighter[i]) << i;

  wxImage picture(3, 2, false);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x)
      picture.SetRGB(x, y, uint8_t(x * 10 + y), uint8_t(y * 50), uint8_t(x));
  const wxImage original = picture.Copy();
  auto same = [&](const wxImage& a) {
    return a.GetWidth() == original.GetWidth() && a.GetHeight() == original.GetHeight() &&
           std::memcmp(a.GetData(), original.GetData(), 18) == 0;
  };
  MirrorImage(picture, true);
  EXPECT_EQ(picture.GetRed(0, 0), 20);
  MirrorImage(picture, true);
  EXPECT_TRUE(same(picture));
  MirrorImage(picture, false);
  EXPECT_EQ(picture.GetRed(0, 0), 1);
  MirrorImage(picture, false);
  EXPECT_TRUE(same(picture));

  // A quarter turn clockwise: (row i, column j) goes to (row j, column
  // height - 1 - i).
  RotateImage(picture, 1);
  ASSERT_EQ(picture.GetWidth(), 2);
  ASSERT_EQ(picture.GetHeight(), 3);
  EXPECT_EQ(picture.GetRed(2 - 1 - 0, 2), 20);  // source row 0, column 2
  EXPECT_EQ(picture.GetRed(2 - 1 - 1, 0), 1);   // source row 1, column 0
  RotateImage(picture, 2);
  EXPECT_TRUE(same(picture));
  RotateImage(picture, 3);
  EXPECT_EQ(picture.GetRed(0, 0), 21);
  RotateImage(picture, 3);
  EXPECT_TRUE(same(picture));
  RotateImage(picture, 7);
  EXPECT_TRUE(same(picture));
}

TEST_F(ImageProc, LumaHistogramAndLevels)
{
  EXPECT_EQ(Luma(255, 0, 0), 76);
  EXPECT_EQ(Luma(0, 255, 0), 149);
  EXPECT_EQ(Luma(0, 0, 255), 29);

  wxImage image = Filled(4, 3, 255, 0, 0);
  image.SetRGB(0, 0, 0, 0, 255);
  uint32_t counts[256];
  EXPECT_EQ(LumaHistogram(image, counts), 3);
  EXPECT_EQ(counts[76], 11u);
  EXPECT_EQ(counts[29], 1u);

  LevelsChannel channel;
  channel.SetLow(10);
  channel.SetHigh(200);
  channel.SetGamma(2);
  BuildLevelsTable(channel);
  EXPECT_EQ(channel.Lookup(9), 0);
  EXPECT_EQ(channel.Lookup(10), 0);
  EXPECT_EQ(channel.Lookup(201), 255);
  EXPECT_EQ(channel.Lookup(200), 255);
  for (int i : {11, 50, 105, 199})
    EXPECT_EQ(channel.Lookup(uint8_t(i)), int(std::sqrt((i - 10) / 190.0) * 255 + 0.5)) << i;

  // Automatic levels stretch the darkest pixel to black and the brightest
  // to white, channel by channel.
  wxImage grey(3, 1, false);
  grey.SetRGB(0, 0, 50, 60, 70);
  grey.SetRGB(1, 0, 100, 110, 120);
  grey.SetRGB(2, 0, 150, 160, 170);
  EXPECT_EQ(AutoLevels(grey), 1);
  EXPECT_EQ(grey.GetRed(0, 0), 0);
  EXPECT_EQ(grey.GetBlue(2, 0), 255);
  EXPECT_EQ(grey.GetGreen(1, 0), 128);

  // A picture of one colour has no range to stretch: it keeps its colour.
  wxImage flat = Filled(2, 2, 90, 20, 200);
  AutoLevels(flat);
  EXPECT_EQ(flat.GetRed(1, 1), 90);
  EXPECT_EQ(flat.GetGreen(1, 1), 20);
  EXPECT_EQ(flat.GetBlue(1, 1), 200);
}

TEST_F(ImageProc, HslAgreesWithColorsys)
{
  // colorsys works in (h, l, s); its hue of a grey is 0 where ours is -1.
  const uint32_t colours[] = {0x0000FF, 0x00FF00, 0xFF0000, 0x808080, 0x336699, 0xC0FFEE,
                              0x102030, 0xFF00FF, 0x00FFFF, 0x7F3F1F, 0xFFFFFF, 0x000000};
  std::ostringstream script;
  script << "import colorsys\n";
  for (uint32_t c : colours)
    script << "h,l,s=colorsys.rgb_to_hls(" << (c & 0xFF) << "/255," << (c >> 8 & 0xFF) << "/255,"
           << (c >> 16 & 0xFF) << "/255)\nprint('%.12f %.12f %.12f' % (h, s, l))\n";
  const double hsl[][3] = {{0.1, 0.9, 0.3}, {0.5, 0.5, 0.5}, {0.95, 0.2, 0.8}, {0.6, 1.0, 0.25}, {1.0, 0.7, 0.6}};
  for (const auto& v : hsl)
    script << "print(' '.join(str(int(x*255+0.5)) for x in colorsys.hls_to_rgb(" << v[0] << "," << v[2] << ","
           << v[1] << ")))\n";
  std::string path = printtest::WriteTemp(script.str(), ".py");
  std::istringstream out(printtest::Run("python3 '" + path + "'"));
  std::remove(path.c_str());

  for (uint32_t c : colours) {
    double h = 0, s = 0, l = 0;
    ASSERT_TRUE(out >> h >> s >> l);
    const HslColour mine = RgbToHsl(c);
    const bool grey = ColourRed(c) == ColourGreen(c) && ColourGreen(c) == ColourBlue(c);
    EXPECT_NEAR(mine.hue, grey ? -1 : h, 1e-9) << std::hex << c;
    EXPECT_NEAR(mine.saturation, s, 1e-9) << std::hex << c;
    EXPECT_NEAR(mine.lightness, l, 1e-9) << std::hex << c;

    uint8_t back[3];
    HslToRgb(back, mine.hue, mine.saturation, mine.lightness);
    EXPECT_EQ(back[0], ColourRed(c));
    EXPECT_EQ(back[1], ColourGreen(c));
    EXPECT_EQ(back[2], ColourBlue(c));
  }
  for (const auto& v : hsl) {
    int r = 0, g = 0, b = 0;
    ASSERT_TRUE(out >> r >> g >> b);
    uint8_t mine[3];
    HslToRgb(mine, v[0], v[1], v[2]);
    EXPECT_NEAR(mine[0], r, 1) << v[0];
    EXPECT_NEAR(mine[1], g, 1) << v[0];
    EXPECT_NEAR(mine[2], b, 1) << v[0];
  }
  uint8_t red[3];
  HslToRgb(red, 1.0, 1.0, 0.5);  // the sixth sextant is the first
  EXPECT_EQ(red[0], 255);
  EXPECT_EQ(red[1], 0);
  EXPECT_EQ(red[2], 0);
}

TEST_F(ImageProc, PngCarriesTheResolutionAndGreyDepths)
{
  wxImage image(16, 2, false);
  for (int x = 0; x < 16; ++x) {
    image.SetRGB(x, 0, uint8_t(x * 17), uint8_t(x * 17), uint8_t(x * 17));
    const uint8_t v = x & 1 ? 136 : 120;
    image.SetRGB(x, 1, v, v, v);
  }
  image.SetOption(wxIMAGE_OPTION_RESOLUTIONX, 300);
  image.SetOption(wxIMAGE_OPTION_RESOLUTIONY, 150);
  struct Case {
    bool colour;
    int depth;
    const char* kind;
  };
  for (Case c : {Case{true, 8, "RGB"}, Case{false, 8, "8-bit grayscale"}, Case{false, 4, "4-bit grayscale"},
                 Case{false, 1, "1-bit grayscale"}}) {
    const std::string png = PngOf(image, c.colour, c.depth);
    ASSERT_FALSE(png.empty());
    std::string path = printtest::WriteTemp(png, ".png");
    int status = -1;
    std::string report = printtest::Run("pngcheck -v '" + path + "'", &status);
    std::remove(path.c_str());
    EXPECT_EQ(status, 0) << report;
    EXPECT_NE(report.find("11811x5905 pixels/meter"), std::string::npos) << report;
    EXPECT_NE(report.find(c.kind), std::string::npos) << report;

    wxImage back;
    ImageFromValue(back, Binary(png));
    ASSERT_TRUE(back.IsOk());
    EXPECT_EQ(back.GetWidth(), 16);
    if (c.depth == 1) {
      // Bilevel: dark half black, light half white.
      EXPECT_EQ(back.GetRed(0, 1), 0);
      EXPECT_EQ(back.GetRed(1, 1), 255);
    } else {
      EXPECT_NEAR(back.GetRed(5, 0), 85, 1);  // 4 bits keep multiples of 17
    }
  }
  EXPECT_TRUE(PngOf(image, false, 3).empty());

  // JPEG through the toolkit, at a chosen quality.
  CTovVar jpeg;
  EncodeImage(jpeg, Filled(40, 30, 200, 100, 50), kImageJpeg, 90, true, 8);
  ASSERT_EQ(jpeg.tag, VAR_BINARY);
  wxImage decoded;
  ImageFromValue(decoded, jpeg);
  ASSERT_TRUE(decoded.IsOk());
  EXPECT_EQ(decoded.GetWidth(), 40);
  EXPECT_NEAR(decoded.GetRed(20, 15), 200, 4);
  CTovVar none;
  EncodeImage(none, image, 7, 0, true, 8);
  EXPECT_EQ(none.tag, VAR_BINARY);
  EXPECT_EQ(none.Length(), 0);
}

// Picture headers that announce a size; the bytes after them do not matter
// because the size alone must refuse them.
std::string PngHeader(uint32_t w, uint32_t h)
{
  std::string b("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  for (uint32_t v : {w, h})
    for (int s = 24; s >= 0; s -= 8)
      b += char(v >> s & 0xFF);
  b += std::string("\x08\x02\0\0\0", 5) + std::string(4, '\0');
  return b;
}

std::string JpegHeader(uint16_t w, uint16_t h)
{
  std::string b("\xFF\xD8\xFF\xE0\x00\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 20);
  b += std::string("\xFF\xC0\x00\x11\x08", 5);
  b += char(h >> 8);
  b += char(h & 0xFF);
  b += char(w >> 8);
  b += char(w & 0xFF);
  b += std::string("\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 10);
  return b;
}

std::string BmpHeader(int32_t w, int32_t h)
{
  std::string b = "BM" + std::string(12, '\0');
  auto le32 = [&b](uint32_t v) {
    for (int s = 0; s < 32; s += 8)
      b += char(v >> s & 0xFF);
  };
  le32(40);
  le32(uint32_t(w));
  le32(uint32_t(h));
  b += std::string("\x01\0\x18\0", 4) + std::string(24, '\0');
  return b;
}

TEST_F(ImageProc, HostilePicturesAreRefusedBeforeDecoding)
{
  wxImage image;
  const std::string good = PngOf(Filled(3, 2, 1, 2, 3), true, 8);
  ASSERT_TRUE(DecodeImageBytes(image, good.data(), good.size()));
  EXPECT_EQ(image.GetWidth(), 3);
  // Every format whose size can be read first still loads.
  for (wxBitmapType type : {wxBITMAP_TYPE_JPEG, wxBITMAP_TYPE_BMP, wxBITMAP_TYPE_TIF}) {
    wxImage picture = Filled(5, 4, 0, 0, 0);
    wxMemoryOutputStream out;
    ASSERT_TRUE(picture.SaveFile(out, type)) << type;
    std::string bytes(size_t(out.GetLength()), '\0');
    out.CopyTo(&bytes[0], bytes.size());
    ASSERT_TRUE(DecodeImageBytes(image, bytes.data(), bytes.size())) << type;
    EXPECT_EQ(image.GetWidth(), 5) << type;
    EXPECT_EQ(image.GetHeight(), 4) << type;
  }
  // A GIF of one white pixel with a colour table and an extension block.
  const std::string gif(
      "GIF89a\x01\0\x01\0\x80\0\0\xFF\xFF\xFF\0\0\0!\xF9\x04\x01\0\0\0\0,\0\0\0\0\x01\0\x01\0\0\x02\x02"
      "D\x01\0;",
      43);
  ASSERT_TRUE(DecodeImageBytes(image, gif.data(), gif.size()));
  EXPECT_EQ(image.GetWidth(), 1);
  EXPECT_EQ(image.GetRed(0, 0), 255);

  struct Case {
    const char* what;
    std::string bytes;
  };
  std::string bigPng = good;
  bigPng.replace(16, 8, PngHeader(100000, 100000).substr(16, 8));
  const Case refused[] = {
      {"png 100000 x 100000", bigPng},
      {"png 0 wide", PngHeader(0, 5)},
      {"jpeg 65535 x 65535", JpegHeader(65535, 65535)},
      {"bmp 2^31 wide", BmpHeader(0x7FFFFFFF, 2)},
      {"bmp 60000 x -60000", BmpHeader(60000, -60000)},
      {"gif 65535 x 65535", std::string("GIF89a\xFF\xFF\xFF\xFF\0\0\0", 13)},
      // A small screen with one frame far larger than it.
      {"gif frame 60000 x 60000", std::string("GIF89a\x01\0\x01\0\0\0\0"
                                              "\x2C\0\0\0\0\x60\xEA\x60\xEA\0\x02\x02\x44\x01\0\x3B",
                                              29)},
      // Found by fuzzing: a control extension whose length byte lies, so a
      // walk by sub-block lengths misses the 64256 x 35073 frame behind it.
      {"gif frame behind a control extension",
        std::string("\x47\x49\x46\x38\x39\x61\x01\x00\x01\x00\x80\x00\x00\xFF\xFF\xFF\x00\x00\x00\x21\xF9\x04\x01\x00"
        "\x47\x49\x46\x38\x39\x61\x01\x00\x01\x00\x80\x00\x00\xFF\xFF\xFF\x00\x00\x00\x21\xF9\x04\x01\x00"
        "\x00\x00\x00\x2C\x00\x00\x00\x00\x00\xFB\x01\x89\x00\x02\x02\x44\x01\x00\x3B\x00\x00\x00\x00\x2C"
        "\x00\x00\x00\x00\x01\x00\x01\x89\x00\x02\x02\x44\x01\x00\x3B",
        87)},
      // Found by fuzzing: a frame whose data ends before its code size.
      {"gif frame without its code size",
        std::string("\x47\x49\x46\x38\x39\x61\x01\x00\x01\x00\x80\x5D\x00\xFF\xFF\xFF\x00\x00\x00\x21\x00\x47\x49\x46"
        "\x38\x11\x00\x29\x00\x00\x00\x01\x00\x80\x5D\x00\xFF\xFF\xFF\x00\x00\x00\x21\x00\x00\x00\x00\x00"
        "\x39\x61\x01\x02\x01\x00\x80\x00\x00\xFF\xFF\xFF\x00\x00\x00\x21\xF9\x04\x01\x00\x47\x49\x46\x38"
        "\x39\x61\x01\x00\x01\x00\x80\x00\x00\xFF\xFF\xFF\x00\x00\x44\x01\x00\x3B\x00\x00\x00\x00\x2C\x00"
        "\x00\x00\x00\x0F\x44\x01\x00\x3B",
        104)},
      {"tiff 70000 x 70000", std::string("II*\0\x08\0\0\0\x02\0\0\x01\x04\0\x01\0\0\0\x70\x11\x01\0"
                                         "\x01\x01\x04\0\x01\0\0\0\x70\x11\x01\0",
                                         34)},
      {"cut png", good.substr(0, 40)},
      {"garbage", std::string(200, '\x55')},
      {"xpm text", "/* XPM */\nstatic char *x[] = {\"1 1 1 1\", \"a c #FF0000\", \"a\"};\n"},
      {"empty", std::string()},
  };
  for (const Case& c : refused) {
    image = wxImage(2, 2);
    EXPECT_FALSE(DecodeImageBytes(image, c.bytes.data(), c.bytes.size())) << c.what;
    EXPECT_FALSE(image.IsOk()) << c.what;
  }

  // Values other than binary give no picture.
  ImageFromValue(image, CTovVar(good.substr(0, 8).c_str()));
  EXPECT_FALSE(image.IsOk());
  ImageFromValue(image, CTovVar(5));
  EXPECT_FALSE(image.IsOk());
}

// A JPEG whose second marker is FF 00, stuffing to libjpeg, which goes on to
// the next marker: the frame header of 26000 x 26000 right behind it is the
// one decoded. Read as a segment with a length, FF 00 hides that frame and
// leaves a 3 x 2 picture after it in view.
std::string HiddenFrameJpeg()
{
  CTovVar out;
  EncodeImage(out, Filled(3, 2, 200, 10, 10), kImageJpeg, 90, true, 8);
  const std::string small = BytesOf(out);
  std::string hidden = small.substr(2, small.size() - 4);  // no start, no end marker
  const size_t frame = hidden.find("\xFF\xC0");
  EXPECT_NE(frame, std::string::npos);
  hidden.replace(frame + 5, 4, std::string("\x65\x90\x65\x90", 4));  // 26000 high, 26000 wide
  const size_t length = hidden.size() + 2;
  EXPECT_LT(length, 0xFF00u);
  EXPECT_NE(length & 0xFF, 0xFFu);
  return std::string("\xFF\xD8\xFF\x00", 4) + char(length >> 8) + char(length & 0xFF) + hidden + small.substr(2);
}

// A TIFF whose directory names its width and length twice: libtiff keeps the
// first of repeated tags (26000 x 26000), the second says 2 x 2. 162 bytes.
std::string DuplicatedSizeTiff()
{
  std::string b("II*\0\x08\0\0\0", 8);
  auto le16 = [&b](uint32_t v) { b += char(v & 0xFF), b += char(v >> 8 & 0xFF); };
  auto le32 = [&](uint32_t v) { le16(v & 0xFFFF), le16(v >> 16); };
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
    le16(tag), le16(type), le32(1);
    if (type == 3)
      le16(value), le16(0);
    else
      le32(value);
  };
  const uint16_t kShort = 3, kLong = 4;
  le16(12);
  entry(256, kLong, 26000);  // ImageWidth
  entry(257, kLong, 26000);  // ImageLength
  entry(258, kShort, 8);     // BitsPerSample
  entry(259, kShort, 1);     // no compression
  entry(262, kShort, 1);     // black is zero
  entry(273, kLong, 158);    // StripOffsets
  entry(277, kShort, 1);     // SamplesPerPixel
  entry(278, kLong, 2);      // RowsPerStrip
  entry(279, kLong, 4);      // StripByteCounts
  entry(284, kShort, 1);     // PlanarConfiguration
  entry(256, kLong, 2);
  entry(257, kLong, 2);
  le32(0);
  b += std::string("\x10\x20\x30\x40", 4);
  return b;
}

// The size checked before decoding is the size the decoder decodes: both
// pictures are refused without their pixels ever being allocated (2 GB and
// more when they were). Run in a fresh process, so the peak memory is the
// decoding's own.
TEST_F(ImageProc, SizesAreReadAsTheDecodersReadThem)
{
  const std::string jpeg = HiddenFrameJpeg();
  const std::string tiff = DuplicatedSizeTiff();
  EXPECT_EQ(tiff.size(), 162u);
  childbound::ExpectInChild([&] {
    childbound::LimitAddressSpace(size_t(8) << 30);
    const childbound::PeakGrowth growth;
    wxImage image;
    const bool jpegRefused = !DecodeImageBytes(image, jpeg.data(), jpeg.size());
    const bool tiffRefused = !DecodeImageBytes(image, tiff.data(), tiff.size());
    const long grown = growth.MiB();
    std::fprintf(stderr, "jpeg refused %d, tiff refused %d, peak grew by %ld MiB\n", jpegRefused, tiffRefused,
                 grown);
    return jpegRefused && tiffRefused && grown < 64;
  });

  // The sizes that are within bounds come from the same reading.
  uint64_t w = 0, h = 0;
  EXPECT_FALSE(DecodedImageSize(jpeg.data(), jpeg.size(), w, h));
  std::string sound = jpeg;
  const size_t frame = sound.find("\xFF\xC0");
  sound.replace(frame + 5, 4, std::string("\x00\x07\x00\x05", 4));
  ASSERT_TRUE(DecodedImageSize(sound.data(), sound.size(), w, h));
  EXPECT_EQ(w, 5u);
  EXPECT_EQ(h, 7u);
  std::string soundTiff = tiff;
  soundTiff.replace(10 + 8, 4, std::string("\x03\0\0\0", 4));
  soundTiff.replace(10 + 12 + 8, 4, std::string("\x04\0\0\0", 4));
  ASSERT_TRUE(DecodedImageSize(soundTiff.data(), soundTiff.size(), w, h));
  EXPECT_EQ(w, 3u);
  EXPECT_EQ(h, 4u);
}

// ---- GIF pictures ------------------------------------------------------------------

// A GIF written by giflib's encoder: a screen, optionally a global colour
// table, and frames with their own table, interlacing and transparent
// colour. Pixel (x, y) of frame f has index (3x + 5y + f) % 8.
struct GifFrameSpec {
  int left, top, width, height;
  bool localTable;
  bool interlaced;
  int transparent;  // -1: no control extension
};

const GifColorType kGlobalColours[8] = {{10, 20, 30},   {255, 0, 0},     {0, 255, 0}, {0, 0, 255},
                                        {255, 0, 255}, {200, 200, 200}, {1, 2, 3},   {250, 250, 250}};
const GifColorType kLocalColours[8] = {{90, 80, 70}, {255, 0, 255}, {0, 0, 0},   {7, 7, 7},
                                       {0, 128, 0},  {128, 0, 0},   {0, 0, 128}, {255, 255, 255}};

int CollectGif(GifFileType* gif, const GifByteType* data, int n)
{
  static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), size_t(n));
  return n;
}

std::string GifOf(int screenW, int screenH, bool globalTable, const std::vector<GifFrameSpec>& frames)
{
  std::string bytes;
  int error = 0;
  GifFileType* gif = EGifOpen(&bytes, CollectGif, &error);
  EXPECT_NE(gif, nullptr);
  EGifSetGifVersion(gif, true);
  ColorMapObject* global = globalTable ? GifMakeMapObject(8, kGlobalColours) : nullptr;
  EXPECT_EQ(EGifPutScreenDesc(gif, screenW, screenH, 8, 0, global), GIF_OK);
  for (size_t f = 0; f < frames.size(); ++f) {
    const GifFrameSpec& s = frames[f];
    if (s.transparent >= 0) {
      GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 10, s.transparent};
      GifByteType extension[4];
      EGifGCBToExtension(&control, extension);
      EXPECT_EQ(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension), GIF_OK);
    }
    ColorMapObject* local = s.localTable ? GifMakeMapObject(8, kLocalColours) : nullptr;
    EXPECT_EQ(EGifPutImageDesc(gif, s.left, s.top, s.width, s.height, s.interlaced, local), GIF_OK);
    GifFreeMapObject(local);
    // An interlaced frame's rows go out in the order of its four passes.
    std::vector<int> rows;
    if (s.interlaced) {
      for (int y = 0; y < s.height; y += 8) rows.push_back(y);
      for (int y = 4; y < s.height; y += 8) rows.push_back(y);
      for (int y = 2; y < s.height; y += 4) rows.push_back(y);
      for (int y = 1; y < s.height; y += 2) rows.push_back(y);
    } else {
      for (int y = 0; y < s.height; ++y) rows.push_back(y);
    }
    std::vector<GifPixelType> line(size_t(s.width));
    for (int y : rows) {
      for (int x = 0; x < s.width; ++x)
        line[size_t(x)] = GifPixelType((3 * x + 5 * y + int(f)) % 8);
      EXPECT_EQ(EGifPutLine(gif, line.data(), s.width), GIF_OK);
    }
  }
  EGifCloseFile(gif, &error);
  GifFreeMapObject(global);
  return bytes;
}

// Well-formed GIFs come out as the toolkit's GIF decoder gave them, which
// stored forms were shown with: the first frame at its own size, its own or
// the global colour table, interlaced rows in place, and the transparent
// colour as a magenta mask (a magenta of the picture moved off it).
TEST_F(ImageProc, GifPicturesComeOutAsTheToolkitDecodedThem)
{
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"global table", GifOf(5, 4, true, {{0, 0, 5, 4, false, false, -1}})},
      {"local table only, interlaced", GifOf(7, 19, false, {{0, 0, 7, 19, true, true, -1}})},
      {"local table over a global one", GifOf(6, 3, true, {{0, 0, 6, 3, true, false, -1}})},
      {"transparent colour beside a magenta", GifOf(9, 9, true, {{0, 0, 9, 9, false, true, 2}})},
      {"transparent colour of a local table", GifOf(4, 4, true, {{0, 0, 4, 4, true, false, 1}})},
      {"animation: a small first frame inside its screen",
       GifOf(20, 12, true, {{3, 2, 8, 5, false, false, 6}, {0, 0, 20, 12, true, false, -1}})},
      // A data block counted one byte too long swallows the end of the
      // frame's data: its pixels are all there.
      {"last data block miscounted",
       std::string("GIF89a\x01\0\x01\0\x80\0\0\xFF\xFF\xFF\0\0\0,\0\0\0\0\x01\0\x01\0\0\x02\x02\x44\0;", 34)},
  };
  for (const Case& c : cases) {
    wxImage toolkit;
    {
      wxMemoryInputStream stream(c.bytes.data(), c.bytes.size());
      ASSERT_TRUE(toolkit.LoadFile(stream, wxBITMAP_TYPE_GIF)) << c.what;
    }
    wxImage image;
    ASSERT_TRUE(DecodeImageBytes(image, c.bytes.data(), c.bytes.size())) << c.what;
    uint64_t w = 0, h = 0;
    ASSERT_TRUE(DecodedImageSize(c.bytes.data(), c.bytes.size(), w, h)) << c.what;
    EXPECT_EQ(int(w), image.GetWidth()) << c.what;
    EXPECT_EQ(int(h), image.GetHeight()) << c.what;
    ASSERT_EQ(image.GetWidth(), toolkit.GetWidth()) << c.what;
    ASSERT_EQ(image.GetHeight(), toolkit.GetHeight()) << c.what;
    EXPECT_EQ(std::memcmp(image.GetData(), toolkit.GetData(), size_t(image.GetWidth() * image.GetHeight() * 3)), 0)
        << c.what;
    ASSERT_EQ(image.HasMask(), toolkit.HasMask()) << c.what;
    if (toolkit.HasMask()) {
      EXPECT_EQ(image.GetMaskRed(), toolkit.GetMaskRed()) << c.what;
      EXPECT_EQ(image.GetMaskGreen(), toolkit.GetMaskGreen()) << c.what;
      EXPECT_EQ(image.GetMaskBlue(), toolkit.GetMaskBlue()) << c.what;
    }
  }
  // Spot checks of what the toolkit agrees on: an interlaced row in place,
  // a transparent pixel, and a magenta of the picture kept apart from it.
  wxImage image;
  ASSERT_TRUE(DecodeImageBytes(image, cases[1].bytes.data(), cases[1].bytes.size()));
  EXPECT_EQ(image.GetRed(1, 6), kLocalColours[(3 + 30) % 8].Red);
  EXPECT_EQ(image.GetBlue(1, 6), kLocalColours[(3 + 30) % 8].Blue);
  ASSERT_TRUE(DecodeImageBytes(image, cases[3].bytes.data(), cases[3].bytes.size()));
  EXPECT_TRUE(image.IsTransparent(0, 2));   // index 2
  EXPECT_FALSE(image.IsTransparent(0, 4));  // index 4, magenta
  EXPECT_EQ(image.GetBlue(0, 4), 254);
}

// The inputs the fuzzer found crashing the toolkit's GIF decoder (a
// 4 GB memset below its stack buffer) or leaking its frames are refused or
// decoded within bounds. Each is a whole harness input: its first byte
// picks the picture target.
TEST_F(ImageProc, GifsThatBrokeTheToolkitsDecoderAreRefusedOrDecoded)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const char* name : {"gif_code_size_past_the_block", "gif_broken_frames", "gif_leaking_frames"}) {
    std::ifstream file(std::string(VANTIRO_SOURCE_DIR "/tests/fuzz/corpus/mediafill_fuzz/") + name, std::ios::binary);
    const std::string input((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_GT(input.size(), 1u) << name;
    const std::string bytes = input.substr(1);
    EXPECT_EXIT(
        {
          wxImage image;
          const bool decoded = DecodeImageBytes(image, bytes.data(), bytes.size());
          std::exit(!decoded || (image.IsOk() && int64_t(image.GetWidth()) * image.GetHeight() <= kMaxImagePixels)
                        ? 0
                        : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << name;
  }
}

}  // namespace

// Barcode and image fills: their stream records against golden bytes, the
// preparation of an image for the device, the four image layouts drawn
// into a PDF and read back as pixels, and the macros that feed both fills.
#include <gtest/gtest.h>

#include <chrono>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <png.h>

#include <wx/image.h>

#include "base/serialize.h"
#include "childbound.h"
#include "reports/fills.h"
#include "reports/formkinds.h"
#include "reports/graphics.h"
#include "reports/imageproc.h"
#include "reports/mediafills.h"
#include "reports/pagedc.h"
#include "reports/pdfprinter.h"
#include "reports/printjob.h"
#include "reports/printtest.h"
#include "screens/formdata.h"

using formkinds::ErrorOf;
using formkinds::Fixture;
using formkinds::ReadBytes;
using formkinds::Written;

namespace {

class MediaFills : public testing::Test {
 protected:
  static void SetUpTestSuite()
  {
    printtest::StartToolkit("reports_mediafills_test");
    wxInitAllImageHandlers();
  }
  void TearDown() override
  {
    for (const std::string& f : files_)
      std::remove(f.c_str());
  }

  // The fill drawn into (x, y, w, h) of a PDF page through the form's
  // printer; the page at 150 dpi (4 device units a pixel).
  wxImage Render(CTF_Form& form, CTF_Fill& fill, int32_t x, int32_t y, int32_t w, int32_t h,
                 int32_t* images = nullptr)
  {
    CTovPDFPrinter pdf(false);
    form.printer = &pdf;
    wxDC* dc = pdf.GetPageDC(0, false);
    pdf.StartDocument("Imagens", nullptr);
    pdf.StartPage();
    fill.Draw(*dc, x, y, x + w, y + h);
    pdf.EndPage();
    form.printer = nullptr;
    if (images)
      *images = pdf.GetImageCount();
    CTovVar bytes = pdf.GetPdfBytes();
    std::string path = printtest::WriteTemp(std::string(bytes.TextView()));
    files_.push_back(path);
    files_.push_back(path + "-page.png");
    printtest::Run("pdftoppm -r 150 -singlefile -png -W 600 -H 600 '" + path + "' '" + path + "-page'");
    wxImage page;
    EXPECT_TRUE(page.LoadFile(wxString::FromUTF8((path + "-page.png").c_str()), wxBITMAP_TYPE_PNG));
    return page;
  }

  std::vector<std::string> files_;
};

std::vector<CTF_Graphic*> Objects(CTF_Class* cls)
{
  std::vector<CTF_Graphic*> list;
  for (CTF_Graphic* o = cls ? cls->objects : nullptr; o; o = o->next)
    list.push_back(o);
  return list;
}

// A PNG of w x h pixels, left half red and right half blue, at that
// resolution (0: none).
CTovVar Picture(int w, int h, int dpi)
{
  wxImage image(w, h, false);
  image.SetRGB(wxRect(0, 0, w / 2, h), 255, 0, 0);
  image.SetRGB(wxRect(w / 2, 0, w - w / 2, h), 0, 0, 255);
  if (dpi) {
    image.SetOption(wxIMAGE_OPTION_RESOLUTIONX, dpi);
    image.SetOption(wxIMAGE_OPTION_RESOLUTIONY, dpi);
  }
  CTovVar out;
  return EncodeImage(out, image, kImagePng, 0, true, 8);
}

// The colour at device (x, y) of a page rendered at 150 dpi.
int ColourAt(const wxImage& page, int x, int y)
{
  return page.GetRed(x / 4, y / 4) << 16 | page.GetGreen(x / 4, y / 4) << 8 | page.GetBlue(x / 4, y / 4);
}

TEST_F(MediaFills, StreamRecordsReadAndWriteTheGoldenBytes)
{
  CTForm_Data values;
  CTF_Form form(&values, nullptr);
  form.scaleX = form.scaleY = 600 / 254.0;
  const std::string golden = Fixture("mediafills_4001.bin");
  ASSERT_FALSE(golden.empty());
  ASSERT_TRUE(ReadBytes(form, golden)) << ErrorOf(form);
  std::vector<CTF_Graphic*> objects = Objects(form.FindClass(0, 5));
  ASSERT_EQ(objects.size(), 4u);

  auto* bars = dynamic_cast<CTFF_Barcode*>(objects[0]->fill);
  ASSERT_NE(bars, nullptr);
  EXPECT_EQ(bars->barColour, 0x00102030);
  EXPECT_EQ(bars->flags, kBarcodeDigits | kBarcodeFixedWidth);
  EXPECT_EQ(bars->model, kBarcodeInterleaved2of5);
  EXPECT_STREQ(bars->data.GetText(), "0123456789");
  EXPECT_STREQ(bars->drawnData.GetText(), "0123456789");
  EXPECT_STREQ(bars->fontName.GetText(), "Arial");
  EXPECT_EQ(bars->fontSize.ToInt(), 9);
  EXPECT_EQ(bars->textColour, 0x00FF0000);
  EXPECT_EQ(bars->background, 0x00EEEEEE);

  auto* macroBars = dynamic_cast<CTFF_Barcode*>(objects[1]->fill);
  ASSERT_NE(macroBars, nullptr);
  EXPECT_TRUE(macroBars->MacroSwitch());
  EXPECT_EQ(macroBars->model, kBarcodeCode39);
  EXPECT_STREQ(macroBars->data.GetText(), "Imprimir(\"ABC\");");

  auto* image = dynamic_cast<CTFF_Image*>(objects[2]->fill);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->Layout(), kImageProportional);
  EXPECT_FALSE(image->MacroSwitch());
  EXPECT_EQ(image->width, 120.5);
  EXPECT_EQ(image->height, 80.25);
  EXPECT_EQ(image->data.tag, VAR_BINARY);
  EXPECT_EQ(image->reserved.ToInt(), -1);
  // Read before the form has a device: prepared at its own size...
  ASSERT_TRUE(image->bitmap.IsOk());
  EXPECT_EQ(image->pixelWidth, 3);
  // ...and again for the device at the first drawing; a 3 x 2 picture is
  // not enlarged for its 284 x 189 units.
  Render(form, *image, 0, 0, 400, 400);
  ASSERT_TRUE(image->bitmap.IsOk());
  EXPECT_EQ(image->bitmap.GetWidth(), 3);
  EXPECT_EQ(image->pixelWidth, 284);
  EXPECT_EQ(image->pixelHeight, 189);

  auto* macroImage = dynamic_cast<CTFF_Image*>(objects[3]->fill);
  ASSERT_NE(macroImage, nullptr);
  EXPECT_TRUE(macroImage->MacroSwitch());
  EXPECT_EQ(macroImage->Layout(), kImageRepeated);
  EXPECT_FALSE(macroImage->bitmap.IsOk());  // the macro brings the picture
  EXPECT_STREQ(macroImage->data.GetText(), "Imagem(Foto);");

  EXPECT_EQ(Written(form), golden);

  // Older writers: the font name alone, or a list without the background.
  CTForm_Data oldValues;
  CTF_Form old(&oldValues, nullptr);
  ASSERT_TRUE(ReadBytes(old, Fixture("mediafills_old.bin"))) << ErrorOf(old);
  objects = Objects(old.FindClass(0, 5));
  ASSERT_EQ(objects.size(), 4u);
  auto* nameOnly = dynamic_cast<CTFF_Barcode*>(objects[0]->fill);
  ASSERT_NE(nameOnly, nullptr);
  EXPECT_STREQ(nameOnly->fontName.GetText(), "Arial");
  EXPECT_EQ(nameOnly->fontSize.ToInt(), 0);
  EXPECT_EQ(nameOnly->textColour, 0);
  EXPECT_EQ(nameOnly->background, 0xFFFFFF);
  auto* threeElements = dynamic_cast<CTFF_Barcode*>(objects[1]->fill);
  ASSERT_NE(threeElements, nullptr);
  EXPECT_STREQ(threeElements->fontName.GetText(), "Courier New");
  EXPECT_EQ(threeElements->fontSize.ToInt(), 12);
  EXPECT_EQ(threeElements->textColour, 0x000000FF);
  EXPECT_EQ(threeElements->background, 0xFFFFFF);
  EXPECT_EQ(Written(old), Fixture("mediafills_old_as4001.bin"));
}

TEST_F(MediaFills, ShortRecordsRefuseTheFormAndTheMenuListsBothKinds)
{
  const std::string golden = Fixture("mediafills_4001.bin");
  // The first barcode record: kind 3, bar colour 0x00102030, flags 6, model 1.
  const std::string barcode("\x03\0\0\0\x30\x20\x10\0\x06\0\0\0\x01\0\0\0", 16);
  const size_t bars = golden.find(barcode);
  ASSERT_NE(bars, std::string::npos);
  // The image record: kind 4, flags 3.
  const size_t image = golden.find(std::string("\x04\0\0\0\x03\0\0\0", 8));
  ASSERT_NE(image, std::string::npos);
  for (size_t cut : {bars + 4, bars + 15, image + 4, image + 19}) {
    CTForm_Data values;
    CTF_Form form(&values, nullptr);
    EXPECT_FALSE(ReadBytes(form, golden.substr(0, cut))) << cut;
  }

  ASSERT_NE(FindFillType(kFillBarcode), nullptr);
  EXPECT_STREQ(FindFillType(kFillBarcode)->label, "&Código de barras");
  ASSERT_NE(FindFillType(kFillImage), nullptr);
  EXPECT_STREQ(FindFillType(kFillImage)->label, "&Imagem");
  CTForm_Data values;
  CTF_Form form(&values, nullptr);
  CTFG_Rectangle rect(&form, nullptr);
  CTF_Fill* fill = FindFillType(kFillImage)->factory(&rect);
  EXPECT_EQ(fill->kind, kFillImage);
  delete fill;
  auto* barcode3 = static_cast<CTFF_Barcode*>(FindFillType(kFillBarcode)->factory(&rect));
  EXPECT_EQ(barcode3->flags, kBarcodeDigits);
  EXPECT_STREQ(barcode3->fontName.GetText(), "Times New Roman");
  EXPECT_EQ(barcode3->background, 0xFFFFFF);
  delete barcode3;
}

// The stream of a form of one page and class 5 holding what add puts in it.
template <class Add>
std::string FormWith(Add add)
{
  CTForm_Data values;
  CTF_Form form(&values, nullptr);
  form.AddPage(0);
  auto* cls = new CTF_Class("Corpo", 5, -1, false, false, &form, 0);
  add(form, cls);
  return Written(form);
}

// An image fill whose unused value is refused by the value reader: the fill
// and with it the form are refused, never read on from inside the value.
// The bytes behind the refusal are a whole line object (x 11, y 22, colour
// 0xABCDEF) that a reader going on would take as the form's next object.
TEST_F(MediaFills, ARefusedValueInAFillRefusesTheForm)
{
  const std::string empty = FormWith([](CTF_Form&, CTF_Class*) {});
  const std::string withImage = FormWith([](CTF_Form& form, CTF_Class* cls) {
    auto* rect = new CTFG_Rectangle(&form, cls);
    auto* fill = new CTFF_Image(rect);
    fill->data = Picture(3, 2, 0);
    rect->SetFill(fill);
  });
  const std::string withLine = FormWith([](CTF_Form& form, CTF_Class* cls) {
    auto* line = new CTFG_Line(&form, cls);
    line->record.x = 11;
    line->record.y = 22;
    line->record.colour = 0xABCDEF;
  });
  ASSERT_EQ(withLine.compare(0, empty.size(), empty), 0);
  const std::string lineObject = withLine.substr(empty.size());
  // The image object ends with its unused value, int32 -1.
  const std::string reserved("\x07\0\0\0\xFF\xFF\xFF\xFF", 8);
  ASSERT_EQ(withImage.substr(withImage.size() - 8), reserved);
  const std::string front = withImage.substr(0, withImage.size() - 8);

  std::string nested;
  for (int i = 0; i <= kMaxSerializedNesting; ++i)
    nested += std::string("\x03\0\0\0\x01\0\0\0\x01\0\0\0", 12);
  const std::string tooMany = std::string("\x03\0\0\0\xFF\xFF\xFF\x7F\x01\0\0\0", 12);

  const std::string before = FormWith([](CTF_Form& form, CTF_Class* cls) { new CTFG_Rectangle(&form, cls); });
  for (const std::string& refused : {nested, tooMany}) {
    CTForm_Data values;
    CTF_Form form(&values, nullptr);
    ASSERT_TRUE(ReadBytes(form, before)) << ErrorOf(form);
    EXPECT_FALSE(ReadBytes(form, front + refused + lineObject));
    EXPECT_STREQ(ErrorOf(form).c_str(), "Preenchimento do tipo 4 incompleto");
    // The open form stays as it was.
    std::vector<CTF_Graphic*> objects = Objects(form.FindClass(0, 5));
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(Written(form), before);
  }
  // The same bytes with a sound value: both objects.
  CTForm_Data values;
  CTF_Form form(&values, nullptr);
  ASSERT_TRUE(ReadBytes(form, front + reserved + lineObject)) << ErrorOf(form);
  std::vector<CTF_Graphic*> objects = Objects(form.FindClass(0, 5));
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects[1]->record.x, 11);
  EXPECT_EQ(objects[1]->record.colour, 0xABCDEFu);
}

void CollectPng(png_structp png, png_bytep data, png_size_t n)
{
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), n);
}

// A grey PNG of side x side pixels, written a row at a time: a few hundred
// kilobytes that decode to side * side pixels.
CTovVar LargePng(uint32_t side)
{
  std::string bytes;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &bytes, CollectPng, nullptr);
  png_set_IHDR(png, info, side, side, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_byte> row(size_t(side) * 3, 0x80);
  for (uint32_t y = 0; y < side; ++y)
    png_write_row(png, row.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  void* block = BlobAlloc(bytes.size());
  std::memcpy(BlobLock(block), bytes.data(), bytes.size());
  BlobUnlock(block);
  return CTovVar(MakeBlob(int32_t(bytes.size()), block));
}

// Four pictures of 8192 x 8192, each within the limit of one picture, take
// 1 GB once decoded: the form is refused when its pictures pass the form's
// budget, before the next one is decoded. Run in a fresh process, so the
// peak memory is the reading's own.
TEST_F(MediaFills, PicturesOfAFormStayWithinTheFormsBudget)
{
  const CTovVar picture = LargePng(8192);
  // A form of that many rectangles, each showing the picture.
  auto formOf = [&picture](int pictures) {
    return FormWith([&](CTF_Form& form, CTF_Class* cls) {
      for (int i = 0; i < pictures; ++i) {
        auto* rect = new CTFG_Rectangle(&form, cls);
        auto* fill = new CTFF_Image(rect);
        fill->data = picture;
        rect->SetFill(fill);
      }
    });
  };
  const std::string stream = formOf(4);
  childbound::ExpectInChild([&] {
    childbound::LimitAddressSpace(size_t(6) << 30);
    const childbound::PeakGrowth growth;
    CTForm_Data values;
    CTF_Form form(&values, nullptr);
    const bool read = ReadBytes(form, stream);
    const long grown = growth.MiB();
    std::fprintf(stderr, "read %d (%s), peak grew by %ld MiB\n", read, ErrorOf(form).c_str(), grown);
    const bool named = ErrorOf(form) == "As imagens do formulário passam de 512 MB de memória";
    return !read && named && grown < 800;
  });

  // Two of them are within the budget.
  const std::string two = formOf(2);
  CTForm_Data values;
  CTF_Form form(&values, nullptr);
  EXPECT_TRUE(ReadBytes(form, two)) << ErrorOf(form);
}

std::vector<uint32_t> PagePixels(cairo_surface_t* recording, double dpi, int x, int y, int w, int h);

// Pictures a macro hands over count against the same budget as stored ones:
// three of 8192 x 8192 drawn at their size (each 256 MB decoded) took
// gigabytes; the third is not drawn and the job's messages say why.
TEST_F(MediaFills, PicturesFromMacrosCountAgainstTheFormsBudget)
{
  const CTovVar picture = LargePng(8192);
  childbound::ExpectInChild([&] {
    childbound::LimitAddressSpace(size_t(6) << 30);
    const childbound::PeakGrowth growth;
    const auto start = std::chrono::steady_clock::now();
    CTForm_Data values;
    values.SetValue(CTovVar("Foto"), picture);
    CTF_Form form(&values, nullptr);
    form.scaleX = form.scaleY = 600 / 254.0;
    CTF_Class* cls = printtest::FirstClass(form);
    std::vector<CTFF_Image*> fills;
    for (int i = 0; i < 3; ++i) {
      auto* rect = new CTFG_Rectangle(&form, cls);
      auto* fill = new CTFF_Image(rect);
      fill->flags = kImageStretched | kFillMacroSwitch;
      fill->data = CTovVar("Imagem(Foto);");
      fill->width = fill->height = 8192 * 254 / 600.0 + 1;  // at the picture's own size
      rect->SetFill(fill);
      fills.push_back(fill);
    }
    gFormMessages = CTovVar("");
    CTovPageDC page{PageGeometry()};
    for (CTFF_Image* fill : fills)
      fill->Draw(*page.GetDC(), 0, 0, 4000, 4000);
    cairo_surface_destroy(page.TakeRecording());
    const long grown = growth.MiB();
    const std::string messages(gFormMessages.TextView());
    std::fprintf(stderr, "drawn %d %d %d, peak grew by %ld MiB in %lld ms; %s\n", fills[0]->bitmap.IsOk(),
                 fills[1]->bitmap.IsOk(), fills[2]->bitmap.IsOk(), grown,
                 (long long)std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - start)
                     .count(),
                 messages.c_str());
    return fills[0]->bitmap.IsOk() && fills[1]->bitmap.IsOk() && !fills[2]->bitmap.IsOk() &&
           messages.find("As imagens do formulário passam de 512 MB") != std::string::npos && grown < 1600;
  });
}

// A picture drawn on every page (a logo on 200 preview pages kept in memory,
// a class drawn 12 times a sheet) is held once: the pages refer to one
// surface. Each drawing kept its own copy once: 3.1 GB for 200 pages of a
// picture of 2000 x 2000.
TEST_F(MediaFills, APictureDrawnOnEveryPageIsHeldOnce)
{
  const CTovVar picture = LargePng(2000);
  childbound::ExpectBounded(120, 160, [&] {
    const auto start = std::chrono::steady_clock::now();
    CTForm_Data values;
    CTF_Form form(&values, nullptr);
    form.scaleX = form.scaleY = 600 / 254.0;
    CTFG_Rectangle rect(&form, nullptr);
    auto* fill = new CTFF_Image(&rect);
    rect.SetFill(fill);
    fill->data = picture;
    fill->flags = kImageStretched;
    LoadFillImage(fill->bitmap, fill->data, fill->pixelWidth, fill->pixelHeight, 600, 600, 0, 0);
    std::string wrong;
    // The preview keeps every page.
    std::vector<cairo_surface_t*> pages;
    for (int p = 0; p < 200; ++p) {
      CTovPageDC page{PageGeometry()};
      fill->Draw(*page.GetDC(), 100, 100, 2100, 2100);
      pages.push_back(page.TakeRecording());
    }
    const std::vector<uint32_t> last = PagePixels(pages.back(), 60, 100, 100, 2, 2);
    if (last[0] != 0x808080u)
      wrong += " the last page does not show the picture";
    for (cairo_surface_t* page : pages)
      cairo_surface_destroy(page);
    // A PDF of 3 sheets, the picture drawn 12 times on each.
    CTovPDFPrinter pdf(false);
    form.printer = &pdf;
    wxDC* dc = pdf.GetPageDC(0, false);
    pdf.StartDocument("Logotipo", nullptr);
    for (int sheet = 0; sheet < 3; ++sheet) {
      pdf.StartPage();
      for (int k = 0; k < 12; ++k)
        fill->Draw(*dc, 100 + k * 300, 100 + k * 500, 400 + k * 300, 400 + k * 500);
      pdf.EndPage();
    }
    form.printer = nullptr;
    const std::string bytes(pdf.GetPdfBytes().TextView());
    const size_t images = printtest::PdfImageCount(bytes);
    if (images != 1)
      wrong += " the PDF holds " + std::to_string(images) + " pictures";
    std::fprintf(stderr, "%lld ms\n", (long long)std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - start)
                                            .count());
    return wrong;
  });
}

// The colours (0xRRGGBB) of w x h pixels of a recorded page shown at that
// resolution, from device (x, y) on.
std::vector<uint32_t> PagePixels(cairo_surface_t* recording, double dpi, int x, int y, int w, int h)
{
  cairo_surface_t* shown = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  cairo_t* cr = cairo_create(shown);
  cairo_scale(cr, dpi / 72, dpi / 72);
  cairo_set_source_surface(cr, recording, -x * 72.0 / 600, -y * 72.0 / 600);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(shown);
  const auto* px = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(shown));
  const int stride = cairo_image_surface_get_stride(shown) / 4;
  std::vector<uint32_t> out;
  for (int row = 0; row < h; ++row)
    for (int col = 0; col < w; ++col)
      out.push_back(px[row * stride + col] & 0xFFFFFF);
  cairo_surface_destroy(shown);
  return out;
}

// Draws a picture of 3 x 2 pixels (left column red, the others blue) in the
// layout over an object of 26000 x 26000 device units at the top left of an
// A4 page, in a fresh process with its address space bounded so that the
// peak memory is the drawing's own. Passes when the page shows what
// expected accepts and the peak grew by less than 64 MiB.
void ExpectDrawnOverHugeObject(int32_t layout, bool (*expected)(cairo_surface_t* page))
{
  childbound::ExpectInChild([&] {
    childbound::LimitAddressSpace(size_t(6) << 30);
    CTForm_Data values;
    CTF_Form form(&values, nullptr);
    CTFG_Rectangle rect(&form, nullptr);
    auto* fill = new CTFF_Image(&rect);
    rect.SetFill(fill);
    fill->data = Picture(3, 2, 0);
    fill->flags = layout;
    LoadFillImage(fill->bitmap, fill->data, fill->pixelWidth, fill->pixelHeight, 600, 600, 0, 0);
    CTovPageDC page{PageGeometry()};
    const childbound::PeakGrowth growth;
    fill->Draw(*page.GetDC(), 0, 0, 26000, 26000);
    cairo_surface_t* recording = page.TakeRecording();
    const bool shown = expected(recording);
    cairo_surface_destroy(recording);
    const long grown = growth.MiB();
    std::fprintf(stderr, "shown %d, peak grew by %ld MiB\n", shown, grown);
    return shown && grown < 64;
  });
}

// Stretched, the page's device scales the picture, so drawing takes the
// picture's memory, not the object's (it took gigabytes).
TEST_F(MediaFills, APictureStretchedOverAHugeObjectIsScaledByThePage)
{
  ExpectDrawnOverHugeObject(kImageStretched, [](cairo_surface_t* page) {
    // At 75 dpi: red on the left, blue on the right.
    return PagePixels(page, 75, 0, 0, 100, 100)[50 * 100 + 50] == 0xFF0000;
  });
}

// Repeated, the page repeats the picture as it draws it: the copies are
// exact wherever the page shows the object, and the page holds the
// picture's pixels, not those of every copy (150 MB for an A4 page).
TEST_F(MediaFills, APictureRepeatedOverAHugeObjectTakesThePicturesMemory)
{
  ExpectDrawnOverHugeObject(kImageRepeated, [](cairo_surface_t* page) {
    bool exact = true;
    for (const wxPoint at : {wxPoint(0, 0), wxPoint(2400, 3600), wxPoint(4890, 6950)}) {
      const std::vector<uint32_t> px = PagePixels(page, 600, at.x, at.y, 60, 40);
      for (int row = 0; row < 40; ++row)
        for (int col = 0; col < 60; ++col)
          exact = exact && px[size_t(row * 60 + col)] == ((at.x + col) % 3 == 0 ? 0xFF0000u : 0x0000FFu);
    }
    return exact;
  });
}

TEST_F(MediaFills, ImagesAreSizedFromTheirResolutionAndNeverEnlarged)
{
  wxBitmap bitmap;
  int32_t w = -1, h = -1;
  CTovVar data = Picture(200, 100, 200);
  LoadFillImage(bitmap, data, w, h, 600, 600, 0, 0);
  EXPECT_EQ(w, 600);
  EXPECT_EQ(h, 300);
  ASSERT_TRUE(bitmap.IsOk());
  EXPECT_EQ(bitmap.GetWidth(), 200);

  LoadFillImage(bitmap, data, w, h, 600, 600, 100, 50);
  EXPECT_EQ(w, 100);
  EXPECT_EQ(bitmap.GetWidth(), 100);
  EXPECT_EQ(bitmap.GetHeight(), 50);

  LoadFillImage(bitmap, data, w, h, 600, 600, 400, 200);
  EXPECT_EQ(w, 400);
  EXPECT_EQ(h, 200);
  EXPECT_EQ(bitmap.GetWidth(), 200);
  EXPECT_EQ(bitmap.GetHeight(), 100);

  // No resolution: the picture's own pixels.
  CTovVar plain = Picture(30, 20, 0);
  LoadFillImage(bitmap, plain, w, h, 600, 600, 0, 0);
  EXPECT_EQ(w, 30);
  EXPECT_EQ(h, 20);

  // A text is made binary first; bytes that are no picture give nothing.
  CTovVar text("nada de imagem");
  LoadFillImage(bitmap, text, w, h, 600, 600, 0, 0);
  EXPECT_EQ(text.tag, VAR_BINARY);
  EXPECT_FALSE(bitmap.IsOk());
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
}

TEST_F(MediaFills, TheFourLayoutsOnAPage)
{
  CTForm_Data values;
  CTF_Form form(&values, nullptr);
  CTFG_Rectangle rect(&form, nullptr);
  auto* fill = new CTFF_Image(&rect);
  rect.SetFill(fill);
  fill->data = Picture(40, 20, 0);  // big enough to keep its colours apart when smoothed
  LoadFillImage(fill->bitmap, fill->data, fill->pixelWidth, fill->pixelHeight, 600, 600, 0, 0);
  ASSERT_TRUE(fill->bitmap.IsOk());
  const int red = 0xFF0000, blue = 0x0000FF, white = 0xFFFFFF;

  // Centred, larger than its area: clipped to it.
  fill->flags = kImageCentred;
  fill->pixelWidth = 800;
  fill->pixelHeight = 400;
  wxImage page = Render(form, *fill, 400, 400, 400, 400);
  EXPECT_EQ(ColourAt(page, 380, 600), white);  // left of the area
  EXPECT_EQ(ColourAt(page, 450, 600), red);
  EXPECT_EQ(ColourAt(page, 750, 600), blue);
  EXPECT_EQ(ColourAt(page, 820, 600), white);
  EXPECT_EQ(ColourAt(page, 450, 520), red);

  // Stretched proportionally: full width, half height, at the top.
  fill->flags = kImageProportional;
  page = Render(form, *fill, 400, 400, 400, 400);
  EXPECT_EQ(ColourAt(page, 450, 420), red);
  EXPECT_EQ(ColourAt(page, 750, 580), blue);
  EXPECT_EQ(ColourAt(page, 600, 620), white);

  // Stretched: the whole area.
  fill->flags = kImageStretched;
  page = Render(form, *fill, 400, 400, 400, 400);
  EXPECT_EQ(ColourAt(page, 450, 780), red);
  EXPECT_EQ(ColourAt(page, 750, 780), blue);

  // Repeated: a picture one unit high and two wide covers the area, and
  // nothing outside it. The page repeats the picture as it draws it, so no
  // copy reaches the printer as an image of its own.
  fill->flags = kImageRepeated;
  fill->pixelWidth = 2;
  fill->pixelHeight = 1;
  int32_t images = 0;
  page = Render(form, *fill, 400, 400, 400, 400, &images);
  EXPECT_EQ(images, 0);
  for (int y = 404; y < 800; y += 40)
    for (int x = 404; x < 800; x += 40)
      EXPECT_NE(ColourAt(page, x, y), white) << x << "," << y;
  EXPECT_EQ(ColourAt(page, 380, 600), white);
  EXPECT_EQ(ColourAt(page, 600, 820), white);

  // Larger copies: 5 x 3 of 100 x 200 units, the last ones clipped.
  fill->pixelWidth = 100;
  fill->pixelHeight = 200;
  page = Render(form, *fill, 400, 400, 400, 400, &images);
  EXPECT_EQ(ColourAt(page, 420, 500), red);
  EXPECT_EQ(ColourAt(page, 480, 500), blue);
  EXPECT_EQ(ColourAt(page, 520, 700), red);

  // Unknown layouts draw nothing.
  fill->flags = 9;
  page = Render(form, *fill, 400, 400, 400, 400, &images);
  EXPECT_EQ(images, 0);
}

TEST_F(MediaFills, MacrosFeedTheFillsWhenTheyAreDue)
{
  CTForm_Data values;
  CTF_Form form(&values, nullptr);
  form.scaleX = form.scaleY = 600 / 254.0;
  CTFG_Rectangle rect(&form, nullptr);
  auto* bars = new CTFF_Barcode(&rect);
  rect.SetFill(bars);
  CTovPDFPrinter pdf(false);
  wxDC* dc = pdf.GetPageDC(0, false);
  pdf.StartDocument("Macros", nullptr);
  pdf.StartPage();

  // Without the switch the data is drawn as it is, whatever it says.
  bars->data = bars->drawnData = CTovVar("Imprimir(\"1\");");
  form.runFillMacros = true;
  bars->Draw(*dc, 0, 0, 1000, 300);
  EXPECT_STREQ(bars->drawnData.GetText(), "Imprimir(\"1\");");

  // With it the macro runs at every occurrence while the form prints...
  bars->flags |= kFillMacroSwitch;
  bars->data = CTovVar("Imprimir(Codigo);");
  values.SetValue(CTovVar("Codigo"), CTovVar("123"));
  bars->Draw(*dc, 0, 0, 1000, 300);
  EXPECT_STREQ(bars->drawnData.GetText(), "123");
  values.SetValue(CTovVar("Codigo"), CTovVar("456"));
  bars->Draw(*dc, 0, 0, 1000, 300);
  EXPECT_STREQ(bars->drawnData.GetText(), "456");
  // ...and in the designer only once after an edit.
  form.runFillMacros = false;
  values.SetValue(CTovVar("Codigo"), CTovVar("789"));
  bars->Draw(*dc, 0, 0, 1000, 300);
  EXPECT_STREQ(bars->drawnData.GetText(), "456");
  bars->Edited();
  bars->Draw(*dc, 0, 0, 1000, 300);
  EXPECT_STREQ(bars->drawnData.GetText(), "789");
  // A number printed by the macro arrives as a text.
  values.SetValue(CTovVar("Codigo"), CTovVar(42));
  bars->Edited();
  bars->Draw(*dc, 0, 0, 1000, 300);
  EXPECT_TRUE(bars->drawnData.IsText());

  // The image macro hands over its picture through "Imagem".
  CTFG_Rectangle frame(&form, nullptr);
  auto* image = new CTFF_Image(&frame);
  frame.SetFill(image);
  image->flags = kImageStretched | kFillMacroSwitch;
  image->data = CTovVar("Imagem(Foto);");
  image->width = 254;  // 1 inch: 600 device units
  image->height = 127;
  values.SetValue(CTovVar("Foto"), Picture(40, 20, 0));
  image->Draw(*dc, 0, 0, 600, 300);
  ASSERT_TRUE(image->bitmap.IsOk());
  EXPECT_EQ(image->pixelWidth, 600);
  EXPECT_EQ(image->pixelHeight, 300);
  EXPECT_EQ(image->bitmap.GetWidth(), 40);
  // A macro that hands over no picture leaves the fill empty.
  image->data = CTovVar("Imprimir(\"x\");");
  image->Edited();
  image->Draw(*dc, 0, 0, 600, 300);
  EXPECT_FALSE(image->bitmap.IsOk());
  pdf.EndPage();
}

}  // namespace

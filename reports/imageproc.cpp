#include "reports/imageproc.h"

#include <png.h>

#include <cstdio>  // before jpeglib.h, which needs FILE
#include <gif_lib.h>
#include <jpeglib.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <wx/bitmap.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include "base/memory.h"
#include "reports/formvalues.h"

namespace {

uint8_t ClampByte(double v)
{
  if (!(v > 0))
    return 0;
  if (v >= 255)
    return 255;
  return uint8_t(v);
}

// The taps of one axis: for each target sample, the source indices and
// their normalised weights, worked out once per call.
struct Taps {
  int32_t perSample = 0;
  std::vector<int32_t> index;
  std::vector<double> weight;
};

// The most taps one axis may have (samples x taps per sample): a filter that
// reaches further than this, which no smoothing needs, is refused rather
// than left to exhaust the memory.
constexpr double kMaxTapEntries = 16.0 * 1024 * 1024;

// False for parameters the arithmetic cannot take: a support or blur that is
// not a finite number, or a reach beyond the limit above.
bool AxisTaps(int32_t sourceSize, int32_t targetSize, ResampleFilter filter, double support, double blur,
              Taps& taps)
{
  if (!std::isfinite(support) || !std::isfinite(blur))
    return false;
  const double scale = double(sourceSize) / targetSize;
  double k = std::max(1.0, scale) * blur;
  double reach = k * support;
  if (reach < 0.5) {
    reach = 0.5;
    k = 1;
  }
  const double perSample = std::trunc(2 * reach) + 1;
  if (!(perSample * targetSize <= kMaxTapEntries))
    return false;
  taps.perSample = int32_t(perSample);
  taps.index.resize(size_t(targetSize) * size_t(taps.perSample));
  taps.weight.resize(taps.index.size());
  for (int32_t i = 0; i < targetSize; ++i) {
    const double centre = (i + 0.5) * scale;
    double sum = 0;
    const size_t at = size_t(i) * size_t(taps.perSample);
    for (int32_t j = 0; j < taps.perSample; ++j) {
      const double p = std::clamp(j + centre - reach, 0.0, double(sourceSize - 1));
      const int32_t index = int32_t(p);
      const double w = filter((centre - index) / k);
      taps.index[at + size_t(j)] = index;
      taps.weight[at + size_t(j)] = w;
      sum += w;
    }
    if (sum != 0 && sum != 1)
      for (int32_t j = 0; j < taps.perSample; ++j)
        taps.weight[at + size_t(j)] /= sum;
  }
  return true;
}

// The taps of both axes; false for unusable parameters or when their tables
// cannot be had.
bool ResampleTaps(int32_t sw, int32_t sh, int32_t dw, int32_t dh, ResampleFilter filter, double support,
                  double blur, Taps& cols, Taps& rows)
{
  if (sw < 1 || sh < 1 || dw < 1 || dh < 1 || !filter)
    return false;
  try {
    return AxisTaps(sw, dw, filter, support, blur, cols) && AxisTaps(sh, dh, filter, support, blur, rows);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void Resample(const uint8_t* source, int32_t sw, uint8_t* target, int32_t dw, int32_t dh, int32_t channels,
              const Taps& cols, const Taps& rows)
{
  const size_t stride = size_t(sw) * size_t(channels);
  double sum[4];
  for (int32_t y = 0; y < dh; ++y) {
    const size_t ry = size_t(y) * size_t(rows.perSample);
    for (int32_t x = 0; x < dw; ++x) {
      const size_t cx = size_t(x) * size_t(cols.perSample);
      std::fill(sum, sum + 4, 0.0);
      for (int32_t r = 0; r < rows.perSample; ++r) {
        const double rw = rows.weight[ry + size_t(r)];
        const uint8_t* line = source + size_t(rows.index[ry + size_t(r)]) * stride;
        for (int32_t c = 0; c < cols.perSample; ++c) {
          const double w = rw * cols.weight[cx + size_t(c)];
          const uint8_t* px = line + size_t(cols.index[cx + size_t(c)]) * size_t(channels);
          for (int32_t ch = 0; ch < channels; ++ch)
            sum[ch] += w * px[ch];
        }
      }
      uint8_t* out = target + (size_t(y) * size_t(dw) + size_t(x)) * size_t(channels);
      for (int32_t ch = 0; ch < channels; ++ch)
        out[ch] = ClampByte(sum[ch] + 0.5);
    }
  }
}

size_t PixelCount(const wxImage& image)
{
  if (!image.IsOk())
    return 0;
  return size_t(image.GetWidth()) * size_t(image.GetHeight());
}

// Big-endian and little-endian fields of file headers.
uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint32_t Le32(const uint8_t* p) { return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]; }
uint32_t Le16(const uint8_t* p) { return uint32_t(p[1]) << 8 | p[0]; }

// The size of a JPEG as libjpeg reads it from the markers before the first
// scan: the toolkit's JPEG handler decodes with the same library and takes
// this size for its pixels, whatever a frame header elsewhere says.
struct JpegErrors {
  jpeg_error_mgr manager;  // first, so the library's pointer is ours
  jmp_buf failed;
};

void JpegFail(j_common_ptr info)
{
  longjmp(reinterpret_cast<JpegErrors*>(info->err)->failed, 1);
}

void JpegQuiet(j_common_ptr, int) {}
void JpegNoOutput(j_common_ptr) {}

bool JpegSize(const uint8_t* b, size_t n, uint64_t& w, uint64_t& h)
{
  jpeg_decompress_struct info;
  JpegErrors errors;
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = JpegFail;
  errors.manager.emit_message = JpegQuiet;
  errors.manager.output_message = JpegNoOutput;
  jpeg_create_decompress(&info);
  // Nothing that needs destroying lives across the jump.
  if (setjmp(errors.failed)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_mem_src(&info, b, static_cast<unsigned long>(n));
  const bool read = jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK;
  if (read) {
    w = info.image_width;
    h = info.image_height;
  }
  jpeg_destroy_decompress(&info);
  return read;
}

// Picture bytes in memory, read from a position on by libtiff and giflib.
struct MemoryBytes {
  const uint8_t* bytes;
  size_t size;
  size_t at = 0;

  // Up to n bytes from the position on; how many came.
  size_t Read(void* to, int64_t n)
  {
    if (n <= 0 || at >= size)
      return 0;
    const size_t k = size_t(std::min<uint64_t>(uint64_t(n), size - at));
    std::memcpy(to, bytes + at, k);
    at += k;
    return k;
  }
};

// A TIFF in memory for libtiff, which the toolkit's TIFF handler decodes
// with: the size of the first directory as libtiff reads it (of repeated
// tags, the one the library keeps).
tmsize_t TiffRead(thandle_t handle, void* to, tmsize_t n)
{
  return tmsize_t(static_cast<MemoryBytes*>(handle)->Read(to, n));
}

tmsize_t TiffWrite(thandle_t, void*, tmsize_t) { return 0; }

toff_t TiffSeek(thandle_t handle, toff_t offset, int whence)
{
  auto* t = static_cast<MemoryBytes*>(handle);
  uint64_t from = 0;
  if (whence == SEEK_CUR)
    from = t->at;
  else if (whence == SEEK_END)
    from = t->size;
  if (offset > UINT64_MAX - from)
    return toff_t(-1);
  // Beyond the end is allowed, as on a file: reads there give nothing.
  t->at = size_t(std::min<uint64_t>(from + offset, SIZE_MAX));
  return toff_t(t->at);
}

int TiffClose(thandle_t) { return 0; }
toff_t TiffLength(thandle_t handle) { return toff_t(static_cast<MemoryBytes*>(handle)->size); }
int TiffMap(thandle_t, void**, toff_t*) { return 0; }
void TiffUnmap(thandle_t, void*, toff_t) {}
int TiffQuiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

bool TiffSize(const uint8_t* b, size_t n, uint64_t& w, uint64_t& h)
{
  MemoryBytes bytes{b, n};
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options)
    return false;
  TIFFOpenOptionsSetErrorHandlerExtR(options, TiffQuiet, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, TiffQuiet, nullptr);
  TIFF* tiff = TIFFClientOpenExt("image", "r", &bytes, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffLength,
                                 TiffMap, TiffUnmap, options);
  TIFFOpenOptionsFree(options);
  if (!tiff)
    return false;
  uint32_t width = 0, height = 0;
  const bool read = TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) == 1 &&
                    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height) == 1;
  TIFFClose(tiff);
  w = width;
  h = height;
  return read;
}

// A GIF in memory for giflib, which decodes GIF pictures here: the
// toolkit's own GIF decoder overruns its buffers on malformed frames.
int GifRead(GifFileType* gif, GifByteType* to, int n)
{
  return int(static_cast<MemoryBytes*>(gif->UserData)->Read(to, n));
}

// A GIF opened by giflib and read up to the descriptor of its first frame,
// with the frame's colour table and the code size its data begins with: the
// frame's size is the one giflib then decodes. Only the first frame of an
// animation is ever decoded, so its size is the whole cost.
class GifFirstFrame {
 public:
  GifFirstFrame(const uint8_t* b, size_t n) : bytes_{b, n}
  {
    int error = 0;
    gif_ = DGifOpen(&bytes_, GifRead, &error);
    if (!gif_)
      return;
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    while (DGifGetRecordType(gif_, &record) == GIF_OK) {
      if (record == IMAGE_DESC_RECORD_TYPE) {
        found_ = DGifGetImageDesc(gif_) == GIF_OK;
        return;
      }
      if (record != EXTENSION_RECORD_TYPE)
        return;
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif_, &code, &block) == GIF_ERROR)
        return;
      // The last control extension before the frame names its transparent colour.
      GraphicsControlBlock control;
      if (code == GRAPHICS_EXT_FUNC_CODE && block && DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK)
        transparent_ = control.TransparentColor;
      while (block)
        if (DGifGetExtensionNext(gif_, &block) == GIF_ERROR)
          return;
    }
  }
  ~GifFirstFrame()
  {
    if (gif_)
      DGifCloseFile(gif_, nullptr);
  }
  GifFirstFrame(const GifFirstFrame&) = delete;
  GifFirstFrame& operator=(const GifFirstFrame&) = delete;

  // False for bytes that are no GIF or break off before a frame.
  bool Found() const { return found_; }
  GifFileType* File() const { return gif_; }
  uint64_t Width() const { return found_ ? uint64_t(gif_->Image.Width) : 0; }
  uint64_t Height() const { return found_ ? uint64_t(gif_->Image.Height) : 0; }
  // The colour index shown transparent, -1 for none.
  int Transparent() const { return transparent_; }

 private:
  MemoryBytes bytes_;
  GifFileType* gif_ = nullptr;
  bool found_ = false;
  int transparent_ = NO_TRANSPARENT_COLOR;
};

bool WithinPixelLimit(uint64_t w, uint64_t h)
{
  return w > 0 && h > 0 && w <= uint64_t(kMaxImagePixels) && h <= uint64_t(kMaxImagePixels) &&
         w * h <= uint64_t(kMaxImagePixels);
}

// The first frame of a GIF at its own size (not placed on the logical
// screen). Transparent pixels become magenta under a mask of that colour;
// a magenta of the picture itself is moved one step off it, so the mask
// takes only the transparent ones.
bool DecodeGif(wxImage& image, const uint8_t* b, size_t n)
{
  GifFirstFrame frame(b, n);
  if (!frame.Found() || !WithinPixelLimit(frame.Width(), frame.Height()))
    return false;
  GifFileType* gif = frame.File();
  const int w = gif->Image.Width, h = gif->Image.Height;
  std::vector<GifPixelType> indices(size_t(w) * size_t(h), 0);
  // Interlaced frames hold their rows in four passes. A frame whose data
  // breaks off keeps the rows decoded before the break: some encoders
  // miscount the last data block, and their pictures have always shown.
  static const int kFirstRow[4] = {0, 4, 2, 1}, kRowStep[4] = {8, 8, 4, 2};
  const bool interlaced = gif->Image.Interlace;
  bool broken = false;
  for (int pass = 0; pass < (interlaced ? 4 : 1) && !broken; ++pass)
    for (int y = interlaced ? kFirstRow[pass] : 0; y < h && !broken; y += interlaced ? kRowStep[pass] : 1)
      broken = DGifGetLine(gif, &indices[size_t(y) * size_t(w)], w) == GIF_ERROR;

  // Colours the tables lack are black.
  uint8_t palette[256][3] = {};
  const ColorMapObject* map = gif->Image.ColorMap ? gif->Image.ColorMap : gif->SColorMap;
  const int colours = map ? std::clamp(map->ColorCount, 0, 256) : 0;
  for (int i = 0; i < colours; ++i) {
    palette[i][0] = map->Colors[i].Red;
    palette[i][1] = map->Colors[i].Green;
    palette[i][2] = map->Colors[i].Blue;
  }
  const int transparent = frame.Transparent();
  const bool masked = transparent >= 0 && transparent < 256;
  if (masked) {
    for (int i = 0; i < colours; ++i)
      if (palette[i][0] == 255 && palette[i][1] == 0 && palette[i][2] == 255)
        palette[i][2] = 254;
    palette[transparent][0] = 255;
    palette[transparent][1] = 0;
    palette[transparent][2] = 255;
  }
  image.Create(w, h, false);
  if (!image.IsOk())
    return false;
  uint8_t* rgb = image.GetData();
  for (size_t i = 0; i < indices.size(); ++i, rgb += 3)
    std::memcpy(rgb, palette[indices[i]], 3);
  if (masked)
    image.SetMaskColour(255, 0, 255);
  image.SetType(wxBITMAP_TYPE_GIF);
  return true;
}

// The size a picture will be decoded at, read before anything is decoded,
// and the handler that decodes it: the picture is decoded by that handler
// alone, so the size checked is the size of what is decoded.
bool AnnouncedSize(const uint8_t* b, size_t n, uint64_t& w, uint64_t& h, wxBitmapType& type)
{
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (n >= 24 && std::memcmp(b, kPng, 8) == 0 && std::memcmp(b + 12, "IHDR", 4) == 0) {
    // libpng takes the size from the header chunk, which must come first.
    type = wxBITMAP_TYPE_PNG;
    w = Be32(b + 16);
    h = Be32(b + 20);
    return true;
  }
  if (n >= 4 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) {
    type = wxBITMAP_TYPE_JPEG;
    return JpegSize(b, n, w, h);
  }
  if (n >= 3 && std::memcmp(b, "GIF", 3) == 0) {
    type = wxBITMAP_TYPE_GIF;
    const GifFirstFrame frame(b, n);
    w = frame.Width();
    h = frame.Height();
    return frame.Found();
  }
  if (n >= 26 && b[0] == 'B' && b[1] == 'M') {
    type = wxBITMAP_TYPE_BMP;
    if (Le32(b + 14) == 12) {
      w = Le16(b + 18);
      h = Le16(b + 20);
    } else {
      w = uint64_t(std::llabs(int64_t(int32_t(Le32(b + 18)))));
      h = uint64_t(std::llabs(int64_t(int32_t(Le32(b + 22)))));
    }
    return true;
  }
  if (n >= 8 && ((b[0] == 'I' && b[1] == 'I' && b[2] == 42 && b[3] == 0) ||
                 (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && b[3] == 42))) {
    type = wxBITMAP_TYPE_TIF;
    return TiffSize(b, n, w, h);
  }
  return false;
}

// The size of the picture and the handler that decodes it, read once: false
// for bytes refused before decoding.
bool MeasuredImage(const void* bytes, size_t length, uint64_t& w, uint64_t& h, wxBitmapType& type)
{
  return bytes && length > 0 && AnnouncedSize(static_cast<const uint8_t*>(bytes), length, w, h, type) &&
         WithinPixelLimit(w, h);
}

// The toolkit keeps a PNG's resolution in whole dots per centimetre, which
// loses the dots per inch it was written with (200 dpi would come back as
// 198); the pHYs chunk is read here instead.
void TakePngResolution(wxImage& image, const uint8_t* b, size_t n)
{
  for (size_t at = 8; at + 12 <= n;) {
    const size_t length = Be32(b + at);
    if (length > n - at - 12)
      return;
    const uint8_t* kind = b + at + 4;
    if (std::memcmp(kind, "IDAT", 4) == 0)
      return;
    if (std::memcmp(kind, "pHYs", 4) == 0 && length == 9) {
      const uint32_t x = Be32(kind + 4), y = Be32(kind + 8);
      if (kind[12] != PNG_RESOLUTION_METER)
        return;
      image.SetOption(wxIMAGE_OPTION_RESOLUTIONUNIT, wxIMAGE_RESOLUTION_INCHES);
      image.SetOption(wxIMAGE_OPTION_RESOLUTIONX, int(std::lround(x / 39.37)));
      image.SetOption(wxIMAGE_OPTION_RESOLUTIONY, int(std::lround(y / 39.37)));
      return;
    }
    at += 12 + length;
  }
}

void EnsureImageHandlers()
{
  static bool done = false;
  if (!done) {
    if (!wxImage::FindHandler(wxBITMAP_TYPE_JPEG))
      wxInitAllImageHandlers();
    done = true;
  }
}

// Resolution options in dots per inch, whatever unit the loader recorded.
double OptionDpi(const wxImage& image, const wxString& name)
{
  if (!image.HasOption(name))
    return 0;
  double value = image.GetOptionInt(name);
  if (image.GetOptionInt(wxIMAGE_OPTION_RESOLUTIONUNIT) == wxIMAGE_RESOLUTION_CM)
    value *= 2.54;
  return value;
}

CTovVar BinaryOf(const std::string& bytes)
{
  if (bytes.empty() || bytes.size() > size_t(INT32_MAX))
    return CTovVar(MakeBlob(0, nullptr));
  void* block = BlobAlloc(bytes.size());
  std::memcpy(BlobLock(block), bytes.data(), bytes.size());
  BlobUnlock(block);
  return CTovVar(MakeBlob(int32_t(bytes.size()), block));
}

struct PngWrite {
  wxOutputStream* stream;
};

void PngWriteData(png_structp png, png_bytep data, png_size_t length)
{
  auto* w = static_cast<PngWrite*>(png_get_io_ptr(png));
  w->stream->Write(data, length);
}

void PngQuiet(png_structp, png_const_charp) {}

}  // namespace

double TentFilter(double x)
{
  x = std::fabs(x);
  return x < 1 ? 1 - x : 0;
}

bool FilteredResample32(const uint8_t* source, int32_t sw, int32_t sh, uint8_t* target, int32_t dw, int32_t dh,
                        ResampleFilter filter, double support, double blur)
{
  Taps cols, rows;
  if (!source || !target || !ResampleTaps(sw, sh, dw, dh, filter, support, blur, cols, rows))
    return false;
  Resample(source, sw, target, dw, dh, 4, cols, rows);
  return true;
}

bool ResampleBitmap32(const uint8_t* source, int32_t sw, int32_t sh, uint8_t* target, int32_t dw, int32_t dh)
{
  return FilteredResample32(source, sw, sh, target, dw, dh, TentFilter, 1, 1);
}

bool FilteredResampleImage(wxImage& image, int32_t width, int32_t height, ResampleFilter filter, double support,
                           double blur)
{
  Taps cols, rows;
  if (!image.IsOk() || int64_t(width) * height > kMaxImagePixels ||
      !ResampleTaps(image.GetWidth(), image.GetHeight(), width, height, filter, support, blur, cols, rows))
    return false;
  wxImage out(width, height, false);
  if (!out.IsOk())
    return false;
  Resample(image.GetData(), image.GetWidth(), out.GetData(), width, height, 3, cols, rows);
  if (image.HasAlpha()) {
    // The alpha plane follows the colours through the same filter.
    out.SetAlpha();
    if (!out.GetAlpha())
      return false;
    Resample(image.GetAlpha(), image.GetWidth(), out.GetAlpha(), width, height, 1, cols, rows);
  }
  image = out;
  return true;
}

bool ResampleImage(wxImage& image, int32_t width, int32_t height)
{
  return FilteredResampleImage(image, width, height, TentFilter, 1, 1);
}

int32_t AdjustBrightnessContrast(wxImage& image, double brightness, double contrast)
{
  if (!image.IsOk())
    return 0;
  uint8_t map[256];
  const int32_t d = TruncToInt32(brightness * 255);
  for (int32_t v = 0; v < 256; ++v) {
    double x = v;
    if (contrast != 0)
      x = ClampByte(contrast * (x - 128) + x);
    if (d != 0)
      x = ClampByte(x + d);
    map[v] = uint8_t(x);
  }
  uint8_t* p = image.GetData();
  for (size_t i = 0, n = PixelCount(image) * 3; i < n; ++i)
    p[i] = map[p[i]];
  return image.GetHeight();
}

void MirrorImage(wxImage& image, bool horizontal)
{
  if (image.IsOk())
    image = image.Mirror(horizontal);
}

void RotateImage(wxImage& image, int32_t kind)
{
  if (!image.IsOk())
    return;
  if (kind == 1)
    image = image.Rotate90(true);
  else if (kind == 2)
    image = image.Rotate90(false);
  else if (kind == 3)
    image = image.Rotate180();
}

uint8_t Luma(uint8_t red, uint8_t green, uint8_t blue)
{
  return uint8_t(0.299 * red + 0.587 * green + 0.114 * blue);
}

int32_t LumaHistogram(const wxImage& image, uint32_t counters[256])
{
  std::fill(counters, counters + 256, 0u);
  if (!image.IsOk())
    return 0;
  const uint8_t* p = image.GetData();
  for (size_t i = 0, n = PixelCount(image); i < n; ++i, p += 3) {
    uint32_t& c = counters[Luma(p[0], p[1], p[2])];
    if (c != UINT32_MAX)
      ++c;
  }
  return image.GetHeight();
}

void BuildLevelsTable(LevelsChannel& channel)
{
  const int32_t low = channel.low, high = channel.high;
  for (int32_t i = 0; i < 256; ++i) {
    if (i < low)
      channel.table[i] = 0;
    else if (i > high)
      channel.table[i] = 255;
    else if (low == high)
      // No range to stretch: the value stays (a uniform picture keeps its
      // colour under automatic levels instead of turning black).
      channel.table[i] = uint8_t(i);
    else
      channel.table[i] = ClampByte(std::pow(double(i - low) / (high - low), 1 / channel.gamma) * 255 + 0.5);
  }
}

int32_t ApplyLevels(wxImage& image, LevelsChannel& red, LevelsChannel& green, LevelsChannel& blue)
{
  BuildLevelsTable(red);
  BuildLevelsTable(green);
  BuildLevelsTable(blue);
  if (!image.IsOk())
    return 0;
  uint8_t* p = image.GetData();
  for (size_t i = 0, n = PixelCount(image); i < n; ++i, p += 3) {
    p[0] = red.table[p[0]];
    p[1] = green.table[p[1]];
    p[2] = blue.table[p[2]];
  }
  return image.GetHeight();
}

int32_t AutoLevels(wxImage& image)
{
  if (!image.IsOk())
    return 0;
  const uint8_t black[3] = {0, 0, 0};
  const uint8_t* bright = black;
  const uint8_t* dark = black;
  int32_t brightest = 0, darkest = 255;
  const uint8_t* p = image.GetData();
  for (size_t i = 0, n = PixelCount(image); i < n; ++i, p += 3) {
    const int32_t l = Luma(p[0], p[1], p[2]);
    if (l > brightest) {
      brightest = l;
      bright = p;
    }
    if (l < darkest) {
      darkest = l;
      dark = p;
    }
  }
  LevelsChannel channels[3];
  for (int32_t c = 0; c < 3; ++c) {
    channels[c].low = dark[c];
    channels[c].high = bright[c];
  }
  return ApplyLevels(image, channels[0], channels[1], channels[2]);
}

HslColour RgbToHsl(uint32_t colour)
{
  const double r = ColourRed(colour) / 255.0, g = ColourGreen(colour) / 255.0, b = ColourBlue(colour) / 255.0;
  const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
  HslColour hsl;
  hsl.lightness = (mx + mn) * 0.500000000001;
  if (mx == mn)
    return hsl;
  const double delta = mx - mn;
  hsl.saturation = delta / (hsl.lightness <= 0.5 ? mx + mn : 2 - mx - mn);
  const double rr = (mx - r) / delta, gg = (mx - g) / delta, bb = (mx - b) / delta;
  double sextant;
  if (r == mx)
    sextant = g == mn ? 5 + bb : 1 - gg;
  else if (g == mx)
    sextant = b == mn ? 1 + rr : 3 - bb;
  else
    sextant = r == mn ? 3 + gg : 5 - rr;
  // Pure red comes out at the end of the circle; it is its start.
  if (sextant >= 6)
    sextant -= 6;
  hsl.hue = sextant / 6;
  return hsl;
}

void HslToRgb(uint8_t out[3], double hue, double saturation, double lightness)
{
  auto byte = [](double x) { return ClampByte(x * 255 + 0.5); };
  if (saturation == 0 || hue == -1) {
    out[0] = out[1] = out[2] = byte(lightness);
    return;
  }
  const double v = lightness <= 0.5 ? lightness * (1 + saturation) : lightness + saturation - lightness * saturation;
  const double m = 2 * lightness - v;
  const double h = hue * 6;
  const int32_t sextant = TruncToInt32(h);
  const double f = (h - std::floor(h)) * (v - m);
  const double rising = m + f, falling = v - f;
  double r, g, b;
  switch (sextant) {
    case 1: r = falling, g = v, b = m; break;
    case 2: r = m, g = v, b = rising; break;
    case 3: r = m, g = falling, b = v; break;
    case 4: r = rising, g = m, b = v; break;
    case 5: r = v, g = m, b = falling; break;
    default: r = v, g = rising, b = m; break;
  }
  out[0] = byte(r);
  out[1] = byte(g);
  out[2] = byte(b);
}

bool SavePng(const wxImage& image, wxOutputStream& stream, bool colour, int32_t greyDepth)
{
  if (!image.IsOk())
    return false;
  if (!colour && greyDepth != 1 && greyDepth != 2 && greyDepth != 4 && greyDepth != 8)
    return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngQuiet, PngQuiet);
  if (!png)
    return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  const int32_t width = image.GetWidth(), height = image.GetHeight();
  // Filled before the jump point, so nothing living across it changes.
  std::vector<png_byte> row(size_t(width) * 3);
  PngWrite sink{&stream};
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &sink, PngWriteData, nullptr);
  const png_uint_32 resX = png_uint_32(std::max(0.0, OptionDpi(image, wxIMAGE_OPTION_RESOLUTIONX) * 39.37));
  const png_uint_32 resY = png_uint_32(std::max(0.0, OptionDpi(image, wxIMAGE_OPTION_RESOLUTIONY) * 39.37));
  png_set_pHYs(png, info, resX, resY, PNG_RESOLUTION_METER);
  png_color_8 bits{};
  if (colour) {
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    bits.red = bits.green = bits.blue = 8;
  } else {
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), greyDepth, PNG_COLOR_TYPE_GRAY,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    bits.gray = png_byte(greyDepth);
  }
  png_set_sBIT(png, info, &bits);
  png_write_info(png, info);
  if (!colour)
    png_set_packing(png);
  const int32_t q = 255 / ((1 << greyDepth) - 1);
  const uint8_t* data = image.GetData();
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* line = data + size_t(y) * size_t(width) * 3;
    if (colour) {
      std::memcpy(row.data(), line, size_t(width) * 3);
    } else {
      for (int32_t x = 0; x < width; ++x) {
        const uint8_t* p = line + size_t(x) * 3;
        row[size_t(x)] = png_byte((Luma(p[0], p[1], p[2]) + q / 2) / q);
      }
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

CTovVar& EncodeImage(CTovVar& out, const wxImage& image, int32_t format, int32_t jpegQuality, bool pngColour,
                     int32_t greyDepth)
{
  out = CTovVar(MakeBlob(0, nullptr));
  wxMemoryOutputStream stream;
  if (format == kImageJpeg && image.IsOk()) {
    EnsureImageHandlers();
    wxImage copy = image;
    copy.SetOption(wxIMAGE_OPTION_QUALITY, jpegQuality);
    wxLogNull quiet;
    copy.SaveFile(stream, wxBITMAP_TYPE_JPEG);
  } else if (format == kImagePng) {
    SavePng(image, stream, pngColour, greyDepth);
  }
  const size_t n = size_t(stream.GetLength());
  if (n > 0) {
    std::string bytes(n, '\0');
    stream.CopyTo(&bytes[0], n);
    out = BinaryOf(bytes);
  }
  return out;
}

CTovVar& EncodeBitmap(CTovVar& out, const wxBitmap& bitmap, int32_t format, int32_t jpegQuality, bool pngColour,
                      int32_t greyDepth)
{
  if (!bitmap.IsOk()) {
    out = CTovVar(MakeBlob(0, nullptr));
    return out;
  }
  return EncodeImage(out, bitmap.ConvertToImage(), format, jpegQuality, pngColour, greyDepth);
}

bool DecodedImageSize(const void* bytes, size_t length, uint64_t& width, uint64_t& height)
{
  width = height = 0;
  wxBitmapType type = wxBITMAP_TYPE_INVALID;
  uint64_t w = 0, h = 0;
  if (!MeasuredImage(bytes, length, w, h, type))
    return false;
  width = w;
  height = h;
  return true;
}

bool DecodeImageBytes(wxImage& image, const void* bytes, size_t length)
{
  image = wxImage();
  uint64_t w = 0, h = 0;
  wxBitmapType type = wxBITMAP_TYPE_INVALID;
  if (!MeasuredImage(bytes, length, w, h, type))
    return false;
  const uint8_t* b = static_cast<const uint8_t*>(bytes);
  if (type == wxBITMAP_TYPE_GIF) {
    if (!DecodeGif(image, b, length))
      image = wxImage();
    return image.IsOk();
  }
  EnsureImageHandlers();
  wxMemoryInputStream stream(bytes, length);
  wxLogNull quiet;
  if (!image.LoadFile(stream, type) || !image.IsOk()) {
    image = wxImage();
    return false;
  }
  if (type == wxBITMAP_TYPE_PNG)
    TakePngResolution(image, b, length);
  return true;
}

void ImageFromValue(wxImage& image, const CTovVar& value)
{
  image = wxImage();
  if (value.tag != VAR_BINARY)
    return;
  Blob blob = value.GetBlob();
  if (blob.length < 1 || !blob.data)
    return;
  DecodeImageBytes(image, BlobLock(blob.data), size_t(blob.length));
  BlobUnlock(blob.data);
}

double ImageDpiX(const wxImage& image) { return OptionDpi(image, wxIMAGE_OPTION_RESOLUTIONX); }
double ImageDpiY(const wxImage& image) { return OptionDpi(image, wxIMAGE_OPTION_RESOLUTIONY); }

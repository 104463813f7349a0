#pragma once
// Image routines of the report forms: filtered resampling (the chart
// renderer smooths its oversampled picture with it), brightness and
// contrast, mirror and quarter turns, luma and its histogram, levels,
// RGB <-> HSL, and the bridge between toolkit images and binary values
// (JPEG or PNG bytes out, any known format in).
//
// Images are wxImage (3 bytes a pixel, red, green, blue, rows from the top)
// and are changed in place unless said otherwise. The 32-bit resampler
// works on raw buffers of 4 bytes a pixel.

#include <cstddef>
#include <cstdint>

#include "base/tovvar.h"

class wxImage;
class wxBitmap;
class wxOutputStream;

using ResampleFilter = double (*)(double x);

// 1 - |x| inside (-1, 1), else 0.
double TentFilter(double x);

// Resamples sw x sh pixels of 4 bytes into dw x dh pixels of 4 bytes
// (separable; every channel alike). False, the target untouched, for sizes
// below 1, a support or blur that is not a finite number, a filter that
// would reach beyond any use, or tap tables that cannot be had.
bool FilteredResample32(const uint8_t* source, int32_t sw, int32_t sh, uint8_t* target, int32_t dw, int32_t dh,
                        ResampleFilter filter, double support, double blur);
// The tent filter with support 1 and blur 1.
bool ResampleBitmap32(const uint8_t* source, int32_t sw, int32_t sh, uint8_t* target, int32_t dw, int32_t dh);

// Replaces the image by a resampled copy of width x height. False, the image
// unchanged, where the 32-bit resampler refuses, for a copy above
// kMaxImagePixels and when the copy's memory cannot be had.
bool FilteredResampleImage(wxImage& image, int32_t width, int32_t height, ResampleFilter filter, double support,
                           double blur);
bool ResampleImage(wxImage& image, int32_t width, int32_t height);

// v := contrast * (v - 128) + v, then v + trunc(brightness * 255), each
// clamped to 0..255, on every channel. Returns the image's height.
int32_t AdjustBrightnessContrast(wxImage& image, double brightness, double contrast);

// horizontal: every row reversed; otherwise the rows upside down.
void MirrorImage(wxImage& image, bool horizontal);
// 1 a quarter turn clockwise, 2 counter-clockwise, 3 a half turn; other
// kinds change nothing.
void RotateImage(wxImage& image, int32_t kind);

uint8_t Luma(uint8_t red, uint8_t green, uint8_t blue);
// counters[luma] counts the pixels of that luma (stopping at the top of
// the counter). Returns the image's height.
int32_t LumaHistogram(const wxImage& image, uint32_t counters[256]);

// One channel of a levels adjustment: values below low go to 0, above high
// to 255, between them along the gamma curve.
struct LevelsChannel {
  void SetLow(uint8_t value) { low = value; }
  void SetGamma(double value) { gamma = value; }
  void SetHigh(uint8_t value) { high = value; }
  uint8_t Lookup(uint8_t value) const { return table[value]; }

  uint8_t low = 0;
  double gamma = 1.0;
  uint8_t high = 255;
  uint8_t table[256] = {};
};

void BuildLevelsTable(LevelsChannel& channel);
// Builds the three tables and maps each pixel through them. Returns the
// image's height.
int32_t ApplyLevels(wxImage& image, LevelsChannel& red, LevelsChannel& green, LevelsChannel& blue);
// Levels from the darkest to the brightest pixel, channel by channel.
int32_t AutoLevels(wxImage& image);

// Colours as int32 hold red in the low byte, then green, then blue.
inline uint8_t ColourRed(uint32_t colour) { return uint8_t(colour & 0xFF); }
inline uint8_t ColourGreen(uint32_t colour) { return uint8_t(colour >> 8 & 0xFF); }
inline uint8_t ColourBlue(uint32_t colour) { return uint8_t(colour >> 16 & 0xFF); }

// Hue 0..1 (-1 for a grey, which has none), saturation and lightness 0..1.
struct HslColour {
  double hue = -1;
  double saturation = 0;
  double lightness = 0;
};

HslColour RgbToHsl(uint32_t colour);
// out: red, green, blue.
void HslToRgb(uint8_t out[3], double hue, double saturation, double lightness);

enum ImageFormat : int32_t {
  kImageJpeg = 0,
  kImagePng = 1,
};

// The image as a binary value of JPEG bytes (at that quality) or PNG bytes
// (colour, or grey of greyDepth bits); an empty binary value when nothing
// was written. out is returned.
CTovVar& EncodeImage(CTovVar& out, const wxImage& image, int32_t format, int32_t jpegQuality, bool pngColour,
                     int32_t greyDepth);
CTovVar& EncodeBitmap(CTovVar& out, const wxBitmap& bitmap, int32_t format, int32_t jpegQuality, bool pngColour,
                      int32_t greyDepth);
// PNG through libpng with the image's "ResolutionX"/"ResolutionY" (dots per
// inch) as its physical resolution. greyDepth: 1, 2, 4 or 8 bits.
bool SavePng(const wxImage& image, wxOutputStream& stream, bool colour, int32_t greyDepth);

// Pictures larger than this are refused before their pixels are allocated:
// a few bytes of a hostile file can announce gigabytes of pixels.
constexpr int64_t kMaxImagePixels = 64LL * 1024 * 1024;

// The size image bytes will be decoded at, read as their decoder reads it
// (libjpeg, libtiff and giflib read the size of JPEG, TIFF and GIF
// pictures); false for bytes DecodeImageBytes refuses before decoding: a
// format whose size cannot be known first, a broken header, or more than
// kMaxImagePixels.
bool DecodedImageSize(const void* bytes, size_t length, uint64_t& width, uint64_t& height);
// Decodes image bytes of any format the toolkit reads whose size can be
// read from its header (PNG, JPEG, GIF, BMP, TIFF); false, with the image
// left empty, for anything else, a broken file or one too large. GIF
// pictures are decoded by giflib, and of an animated one only the first
// frame, at its own size, with its transparent colour as a mask.
bool DecodeImageBytes(wxImage& image, const void* bytes, size_t length);
// The image's resolution options in dots per inch (0 when it has none),
// converted when the loader recorded them per centimetre.
double ImageDpiX(const wxImage& image);
double ImageDpiY(const wxImage& image);
// A binary value decoded as an image; anything else leaves it empty.
void ImageFromValue(wxImage& image, const CTovVar& value);

/*
 * Paints UPC-A, Interleaved 2 of 5 and Code 39 symbols from a fill's drawn data, sizing modules or
 * narrow and wide elements so that the symbol fills the box width. When kBarcodeFixedWidth is set,
 * those sizes are truncated to whole device units. The painters share two primitives,
 * DrawBarModules and DrawBarElements. A Digits object, built before drawing, reserves the text
 * height at the bottom, so data bars are shortened while guard bars keep the full height.
 * BarcodePainterOf picks the painter for a model number.
 */
#include "reports/barcodes.h"

#include <algorithm>
#include <cstring>
#include <string>

#include <wx/dc.h>
#include <wx/font.h>
#include <wx/pen.h>

#include "base/text.h"
#include "platform/textconv.h"
#include "reports/formvalues.h"
#include "reports/mediafills.h"

namespace {

// UPC-A left-hand (odd parity) digits; the right-hand digits are the same
// modules with bars and spaces exchanged.
const char* const kUpcDigits[10] = {"0001101", "0011001", "0010011", "0111101", "0100011",
                                    "0110001", "0101111", "0111011", "0110111", "0001011"};

// Interleaved 2 of 5: five elements a digit, 1 wide.
const uint8_t kI25Digits[10][5] = {{0, 0, 1, 1, 0}, {1, 0, 0, 0, 1}, {0, 1, 0, 0, 1}, {1, 1, 0, 0, 0},
                                   {0, 0, 1, 0, 1}, {1, 0, 1, 0, 0}, {0, 1, 1, 0, 0}, {0, 0, 0, 1, 1},
                                   {1, 0, 0, 1, 0}, {0, 1, 0, 1, 0}};
// With 0 as narrow and 1 as wide, the start is four narrow elements beginning with a bar; the stop
// is wide, narrow, narrow.
const uint8_t kI25Start[4] = {0, 0, 0, 0};
const uint8_t kI25Stop[3] = {1, 0, 0};

// Code 39: nine elements (bar first), 1 wide, searched in this order. The
// start/stop character is keyed by the byte 0x01 and has the asterisk's
// pattern.
struct Code39Char {
  char key;
  const char* elements;
};
// Each entry has exactly three '1' (wide) elements among nine, which the width formulas in
// PaintCode39 rely on.
const Code39Char kCode39[] = {
    {'1', "100100001"}, {'2', "001100001"}, {'3', "101100000"}, {'4', "000110001"}, {'5', "100110000"},
    {'6', "001110000"}, {'7', "000100101"}, {'8', "100100100"}, {'9', "001100100"}, {'0', "000110100"},
    {'A', "100001001"}, {'B', "001001001"}, {'C', "101001000"}, {'D', "000011001"}, {'E', "100011000"},
    {'F', "001011000"}, {'G', "000001101"}, {'H', "100001100"}, {'I', "001001100"}, {'J', "000011100"},
    {'K', "100000011"}, {'L', "001000011"}, {'M', "101000010"}, {'N', "000010011"}, {'O', "100010010"},
    {'P', "001010010"}, {'Q', "000000111"}, {'R', "100000110"}, {'S', "001000110"}, {'T', "000010110"},
    {'U', "110000001"}, {'V', "011000001"}, {'W', "111000000"}, {'X', "010010001"}, {'Y', "110010000"},
    {'Z', "011010000"}, {'-', "010000101"}, {'.', "110000100"}, {' ', "011000100"}, {'\x01', "010010100"},
    {'$', "010101000"}, {'/', "010100010"}, {'+', "010001010"}, {'%', "000101010"},
};

// Returns null for any byte not in the table, such as a lower-case letter; PaintCode39 skips such
// bytes.
const Code39Char* FindCode39(char c)
{
  for (const Code39Char& entry : kCode39)
    if (entry.key == c)
      return &entry;
  return nullptr;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The human-readable characters of one painting: the font selected for the
// painting's length, and the height the characters take under the bars (0
// when the fill prints none).
class Digits {
 public:
  // Turns the digits off when the size or resolution is not positive, leaving TextHeight at 0. The
  // sample's extent, clipped to the box, gives the text height.
  Digits(CTFF_Barcode* fill, wxDC& dc, int32_t width, int32_t height, int32_t dotsPerInchY, double fallbackUnits,
         const char* sample, const wxPen& barPen)
      : fill_(fill), dc_(dc), barPen_(barPen), on_((fill->flags & kBarcodeDigits) != 0)
  {
    if (!on_)
      return;
    const int32_t size = BarcodeFontSize(fill, dotsPerInchY, fallbackUnits);
    if (size <= 0 || dotsPerInchY <= 0) {
      on_ = false;
      return;
    }
    // The size is a height in device units; the devices take fonts in
    // points whatever their resolution.
    wxFont font(wxFontInfo(size * 72.0 / dotsPerInchY).FaceName(ToWx(ValueText(fill->fontName))));
    dc_.SetFont(font);
    wxCoord w = 0, h = 0;
    dc_.GetTextExtent(ToWx(sample), &w, &h);
    textHeight_ = std::min<int32_t>(h, height);
    digitWidth_ = std::min<int32_t>(w, width);
  }
  ~Digits()
  {
    if (on_)
      dc_.SetFont(wxNullFont);
  }

  int32_t TextHeight() const { return textHeight_; }

  // The colour is packed with red in bits 16..23. The bar pen is restored afterwards so that later
  // bars keep it.
  void Draw(char c, double x, int32_t top)
  {
    if (!on_)
      return;
    const int32_t rgb = fill_->textColour;
    dc_.SetPen(wxPen(wxColour(rgb >> 16 & 0xFF, rgb >> 8 & 0xFF, rgb & 0xFF)));
    const char text[2] = {c, 0};
    dc_.DrawText(ToWx(text), TruncToInt32(x), top);
    dc_.SetPen(barPen_);
  }

 private:
  CTFF_Barcode* fill_;
  wxDC& dc_;
  const wxPen& barPen_;
  bool on_;
  int32_t textHeight_ = 0;
  int32_t digitWidth_ = 0;
};

}  // namespace

// Scales from 96 per inch to the device and truncates: size 9 at 300 dpi gives 28.125, so 28. When
// that is 0, the fallback is used.
int32_t BarcodeFontSize(const CTFF_Barcode* fill, int32_t dotsPerInchY, double fallbackUnits)
{
  const int32_t size = TruncToInt32(fill->fontSize.ToDouble() * dotsPerInchY / 96);
  return size != 0 ? size : TruncToInt32(fallbackUnits);
}

// Draws one module per pattern character, stopping early at a NUL, and returns the x after the
// last one. A zero module width draws nothing.
double DrawBarModules(wxDC& dc, double x, int32_t y, double moduleWidth, int32_t height, const char* pattern,
                      int32_t count, char barChar)
{
  if (moduleWidth == 0)
    return x;
  for (int32_t i = 0; i < count && pattern[i]; ++i) {
    // Each module ends where the next begins: with a fractional module a
    // width of its own rounding would leave hairline gaps inside wide bars.
    const int32_t left = TruncToInt32(x);
    if (pattern[i] == barChar)
      dc.DrawRectangle(left, y, TruncToInt32(x + moduleWidth) - left, height);
    x += moduleWidth;
  }
  return x;
}

// Each width entry picks wide (nonzero) or narrow. barState flips after every element, so callers
// pass the same flag through consecutive calls to keep bars and spaces alternating.
double DrawBarElements(wxDC& dc, bool& barState, double x, int32_t y, double narrowWidth, double wideWidth,
                       int32_t height, const uint8_t* widths, int32_t count)
{
  if (narrowWidth == 0 && wideWidth == 0)
    return x;
  for (int32_t i = 0; i < count; ++i) {
    const double w = widths[i] ? wideWidth : narrowWidth;
    if (barState)
      dc.DrawRectangle(TruncToInt32(x), y, TruncToInt32(w), height);
    barState = !barState;
    x += w;
  }
  return x;
}

void PaintUpcA(CTFF_Barcode* fill, wxDC& dc, int32_t x, int32_t y, int32_t width, int32_t height, int32_t,
               int32_t dotsPerInchY, const wxPen& barPen)
{
  const std::string text = ValueText(fill->drawnData);
  // 95 modules: 3 + 6×7 + 5 + 6×7 + 3. A width of 189 gives 190/95 = 2 per module.
  double module = (width + 1) / 95.0;
  if ((fill->flags & kBarcodeFixedWidth) && module >= 1)
    module = double(TruncToInt32(module));
  if (module <= 0 || text.size() != 12)
    return;
  Digits digits(fill, dc, width, height, dotsPerInchY, 8 * module, "9", barPen);
  // Guard bars use the full height; digit bars stop above the text row.
  const int32_t barHeight = height - digits.TextHeight();
  const int32_t textTop = y + height - digits.TextHeight();
  double at = DrawBarModules(dc, x, y, module, height, "101", 3, '1');
  char barChar = '1';
  for (size_t i = 0; i < 12; ++i) {
    // The centre guard goes after the sixth digit; from then on, the '0' modules of the same
    // patterns are the bars.
    if (i == 6) {
      at = DrawBarModules(dc, at, y, module, height, "01010", 5, '1');
      barChar = '0';
    }
    const char c = text[i];
    if (!IsDigit(c))
      continue;
    digits.Draw(c, at, textTop);
    at = DrawBarModules(dc, at, y, module, barHeight, kUpcDigits[c - '0'], 7, barChar);
  }
  DrawBarModules(dc, at, y, module, height, "101", 3, '1');
}

void PaintInterleaved2of5(CTFF_Barcode* fill, wxDC& dc, int32_t x, int32_t y, int32_t width, int32_t height,
                          int32_t, int32_t dotsPerInchY, const wxPen& barPen)
{
  std::string text = ValueText(fill->drawnData);
  // Digits go in pairs, so "123" becomes "0123".
  if (text.size() % 2 != 0)
    text.insert(text.begin(), '0');
  const double n = double(text.size());
  // The symbol has 2n+1 wide and 3n+6 narrow elements; at ratio 2.5 that is 8n+8.5 narrow units.
  // For "0123" in width 405, narrow is 10 and wide is 25.
  const double unrounded = width / (8 * n + 8.5);
  double narrow = unrounded, wide = 2.5 * unrounded;
  if ((fill->flags & kBarcodeFixedWidth) && narrow >= 1) {
    narrow = double(TruncToInt32(unrounded));
    wide = double(TruncToInt32(2.5 * unrounded));
  }
  if (narrow <= 0)
    return;
  Digits digits(fill, dc, width, height, dotsPerInchY, 8 * narrow, "9", barPen);
  const int32_t barHeight = height - digits.TextHeight();
  const int32_t textTop = y + height - digits.TextHeight();
  const double symbolWidth = wide * (2 * n + 1) + narrow * (3 * n + 6);
  // Centres the symbol, which truncation may have made narrower than the box.
  double at = x + (width - symbolWidth) / 2;
  bool bar = true;
  at = DrawBarElements(dc, bar, at, y, narrow, wide, height, kI25Start, 4);
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    const char a = text[i], b = text[i + 1];
    if (!IsDigit(a) || !IsDigit(b))
      continue;
    digits.Draw(a, at, textTop);
    // The second digit's text starts halfway through the pair, which is 4 wide + 6 narrow.
    digits.Draw(b, at + 2 * wide + 3 * narrow, textTop);
    // The first digit's elements fall on bars and the second's on the spaces between them.
    uint8_t pair[10];
    for (int32_t k = 0; k < 5; ++k) {
      pair[2 * k] = kI25Digits[a - '0'][k];
      pair[2 * k + 1] = kI25Digits[b - '0'][k];
    }
    at = DrawBarElements(dc, bar, at, y, narrow, wide, barHeight, pair, 10);
  }
  DrawBarElements(dc, bar, at, y, narrow, wide, height, kI25Stop, 3);
}

void PaintCode39(CTFF_Barcode* fill, wxDC& dc, int32_t x, int32_t y, int32_t width, int32_t height, int32_t,
                 int32_t dotsPerInchY, const wxPen& barPen)
{
  const std::string text = "\x01" + ValueText(fill->drawnData) + "\x01";
  const double n = double(text.size());
  // Each character has 3 wide and 6 narrow elements, plus a narrow gap between characters, so
  // 14.5n−1 narrow units at ratio 2.5. "AB" framed gives n = 4; a width of 570 gives narrow 10.
  double narrow = width / (14.5 * n - 1), wide = 2.5 * narrow;
  if ((fill->flags & kBarcodeFixedWidth) && narrow >= 1) {
    narrow = double(TruncToInt32(narrow));
    wide = 2 * narrow;
    // Starts at ratio 2, then widens wide elements into the leftover, capped at 3 narrow. Narrow
    // 10 uses 510 of 570, so wide becomes 20 + 60/12 = 25.
    const double used = narrow * (7 * n - 1) + wide * 3 * n;
    if (width > used)
      wide = std::min(double(TruncToInt32(wide + (width - used) / (3 * n))), 3 * narrow);
  }
  if (narrow <= 0)
    return;
  Digits digits(fill, dc, width, height, dotsPerInchY, 16 * narrow, "W", barPen);
  const int32_t barHeight = height - digits.TextHeight();
  const int32_t textTop = y + height - digits.TextHeight();
  double at = x + (width - (narrow * (7 * n - 1) + wide * 3 * n)) / 2;
  bool bar = true;
  // Every character ends on a bar, so this one narrow element is a space and brings the flag back
  // to bar.
  static const uint8_t kGap[1] = {0};
  for (size_t i = 0; i < text.size(); ++i) {
    const Code39Char* entry = FindCode39(text[i]);
    if (!entry)
      continue;
    // Start and stop characters get full-height bars and no text.
    const bool guard = text[i] == '\x01';
    if (!guard)
      digits.Draw(text[i], at, textTop);
    uint8_t elements[9];
    for (int32_t k = 0; k < 9; ++k)
      elements[k] = entry->elements[k] == '1';
    at = DrawBarElements(dc, bar, at, y, narrow, wide, guard ? height : barHeight, elements, 9);
    if (i + 1 < text.size())
      at = DrawBarElements(dc, bar, at, y, narrow, wide, height, kGap, 1);
  }
}

BarcodePainter BarcodePainterOf(int32_t model)
{
  switch (model) {
    case kBarcodeUpcA: return PaintUpcA;
    case kBarcodeInterleaved2of5: return PaintInterleaved2of5;
    case kBarcodeCode39: return PaintCode39;
    default: return nullptr;
  }
}

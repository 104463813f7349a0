#pragma once
// The barcode painters of the barcode fill: UPC-A, interleaved 2 of 5 and
// Code 39. Each lays its bars out across the rectangle it is given (device
// units), with module widths worked out from the rectangle's width and,
// with fixed-width bars, rounded to whole device units. Bars are rectangles
// in the brush and pen the caller selected; the human-readable characters
// go under the bars in the fill's font. No check digit is computed or
// checked: the text is encoded as it stands.

#include <cstdint>

class CTFF_Barcode;
class wxDC;
class wxPen;

using BarcodePainter = void (*)(CTFF_Barcode* fill, wxDC& dc, int32_t x, int32_t y, int32_t width, int32_t height,
                                int32_t dotsPerInchX, int32_t dotsPerInchY, const wxPen& barPen);

void PaintUpcA(CTFF_Barcode* fill, wxDC& dc, int32_t x, int32_t y, int32_t width, int32_t height,
               int32_t dotsPerInchX, int32_t dotsPerInchY, const wxPen& barPen);
void PaintInterleaved2of5(CTFF_Barcode* fill, wxDC& dc, int32_t x, int32_t y, int32_t width, int32_t height,
                          int32_t dotsPerInchX, int32_t dotsPerInchY, const wxPen& barPen);
void PaintCode39(CTFF_Barcode* fill, wxDC& dc, int32_t x, int32_t y, int32_t width, int32_t height,
                 int32_t dotsPerInchX, int32_t dotsPerInchY, const wxPen& barPen);

// The painter of a model (0 UPC-A, 1 interleaved 2 of 5, 2 Code 39); null
// for any other.
BarcodePainter BarcodePainterOf(int32_t model);

// Draws the first count characters of pattern as modules of moduleWidth,
// a bar wherever the character is barChar (from the truncated x of the
// module to the truncated x of the next); returns the x after them (x
// itself when moduleWidth is 0).
double DrawBarModules(wxDC& dc, double x, int32_t y, double moduleWidth, int32_t height, const char* pattern,
                      int32_t count, char barChar);
// Draws count elements alternating bar and space from barState (which it
// leaves at the state after them); a non-zero byte of widths is a wide
// element. Returns the x after them (x itself when both widths are 0).
double DrawBarElements(wxDC& dc, bool& barState, double x, int32_t y, double narrowWidth, double wideWidth,
                       int32_t height, const uint8_t* widths, int32_t count);

// The size in device units of the human-readable characters: the fill's
// "Tamanho" at the device's resolution, or fallbackUnits when that is 0.
int32_t BarcodeFontSize(const CTFF_Barcode* fill, int32_t dotsPerInchY, double fallbackUnits);

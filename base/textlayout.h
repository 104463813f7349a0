#pragma once
// Fixed-width layout of texts for printed output (alignment, word wrapping,
// justification), person names in a normalised form, and banner rows drawn
// with an 8x8 font.
//
// A text for fixed-width output may carry printer control sequences that take
// no room on the line: ESC (0x1B), a length byte L that counts itself, and
// L - 1 further bytes. Everything here measures only the visible bytes and
// copies the sequences through unchanged.

#include <array>
#include <cstdint>

#include "base/tovvar.h"

// The IBM PC 8x8 glyphs of bytes 0 ... 127: byte * 8 + row, top row first,
// the leftmost pixel in the most significant bit.
extern const std::array<uint8_t, 1024> kBannerFont;

// Lower-case words that stay lower case inside a name ("da", "de", "dos"...),
// a list filled on first use by EnsureConnectorWords.
extern CTovVar gConnectorWords;
void EnsureConnectorWords();

// Every byte is one of "i", "v", "x" (the caller lower-cases the word first).
bool IsRomanNumeral(const CTovVar& word);

// Visible bytes of the text up to its NUL; a control sequence that would run
// past byteLength makes the answer byteLength.
int32_t VisibleLength(const CTovVar& text, int32_t byteLength);
// count visible bytes from the 1-based visible position start, with the
// control sequences among them.
CTovVar VisibleMid(const CTovVar& text, int32_t start, int32_t count);

// The next line of at most width visible bytes from position (0-based, moved
// to where the following line starts). Lines break at line feeds and, when
// too long, at their last blank. ended: the line was ended by a line feed or
// by the end of the text; more: false once the end of the text ended a line.
CTovVar NextLine(const CTovVar& text, int32_t& position, bool& more, int32_t width, bool& ended);

// One line, trimmed, laid out in width visible bytes; a longer line is cut.
CTovVar AlignLineLeft(const CTovVar& line, int32_t width, char fill);
CTovVar AlignLineRight(const CTovVar& line, int32_t width, char fill);
CTovVar CenterLine(const CTovVar& line, int32_t width, char fill);  // the odd fill byte goes right
CTovVar JustifyLine(const CTovVar& line, int32_t width, char fill);

// A text wrapped into lines of width, each aligned, with the separator between
// them (after the last one too when the text did not end there). An empty
// separator lays the whole text out as one line.
CTovVar TextLeft(const CTovVar& text, int32_t width, char fill, CTovVar separator);
CTovVar TextRight(CTovVar text, int32_t width, char fill, CTovVar separator);
CTovVar TextCentered(const CTovVar& text, int32_t width, char fill, CTovVar separator);
CTovVar TextJustified(const CTovVar& text, int32_t width, char fill, CTovVar separator);

// «JOSÉ DA SILVA II» -> «José da Silva II».
CTovVar Capitalize(const CTovVar& text);
// Words of the trimmed text (list, base 1); two separators in a row end it.
CTovVar SplitWords(CTovVar text);
// «MARIA DA SILVA SANTOS NETO» -> «Maria S. Santos N.».
CTovVar AbbreviateName(const CTovVar& name);
// mode <= 0: the last word; 1: «Silva, Maria»; >= 2: the name without its last word.
CTovVar Surname(const CTovVar& name, int32_t mode);

// One pixel row (0 ... 7) of the text drawn with the banner font: ink for a
// set pixel, paper for a clear one (an empty ink or paper draws the byte
// itself). Bytes from 0x80 up are skipped.
CTovVar BannerRow(const CTovVar& text, uint32_t row, const CTovVar& ink, const CTovVar& paper);

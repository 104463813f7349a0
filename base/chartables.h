#pragma once
// Character tables of the program's Windows-1252 texts: case conversion, the
// Abicomp printer set, and the conversions to HTML and to plain letters.
//
// Every case conversion of the library goes through the two case tables, so
// that Portuguese letters, and nothing else, change case the same way
// everywhere. Both tables also turn NUL, line breaks and most control bytes
// into blanks: texts upper-cased for keys and comparisons never carry them.

#include <cstdint>

#include "base/tovvar.h"

// Indexed by the unsigned byte.
extern const unsigned char gUpperCaseTable[256];
extern const unsigned char gLowerCaseTable[256];
extern const unsigned char gAbicompTable[256];

char UpperChar(char c);

// Convert the buffer in place and return it; a null buffer is left alone.
char* UpperInPlace(char* buffer, int32_t length);
char* LowerInPlace(char* buffer, int32_t length);

// Upper-case copy of a text or binary value (the tag is kept); an empty value
// gives the empty text, any other tag comes back as a copy.
CTovVar ToUpper(const CTovVar& value);

// The bytes of a text or binary value for a printer with the Abicomp set;
// other tags come back as they are.
CTovVar AnsiToAbicomp(CTovVar value);

// HTML of a text: optionally every special character as its named entity,
// each line feed as "\r\n<BR>" + linePrefix, linePrefix in front of the
// whole, and pairs of blanks as "&nbsp;&nbsp;".
CTovVar HtmlEncode(const CTovVar& text, const CTovVar& linePrefix, bool entities);

// As HtmlEncode, but only & < > " ' are escaped and blanks stay as they are.
CTovVar HtmlEncodeBasic(const CTovVar& text, const CTovVar& linePrefix, bool entities);

// Letters A-Z a-z, digits and blanks of a text; accented letters are kept,
// or replaced by their plain letter when replaceAccents is set; everything
// else is dropped. The result is built with the block-growth flag.
CTovVar AlphaNumeric(CTovVar text, bool replaceAccents);

// Copy with accented letters replaced by plain ones and runs of blanks shortened.
CTovVar RemoveAccents(const CTovVar& text);

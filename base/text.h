#pragma once
// Text functions over CTovVar values: substrings, trims, search and replace,
// splitting, word and paragraph cutting, tags, quotes and digits. Texts are
// single-byte (CP1252) byte strings; "character" means byte, positions are
// 1-based and counts are byte counts. Every function returns a new value and
// leaves its arguments alone, except ReplaceChar and TakeToken, which change
// the text they are given.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/tovvar.h"

// ASCII letters compared without case (other bytes as they are): mark-up
// tags and protocol headers. FindNoCase gives the position of the first
// match at or after from, or std::string_view::npos.
bool StartsWithNoCase(std::string_view text, size_t at, std::string_view prefix);
size_t FindNoCase(std::string_view text, std::string_view needle, size_t from);

// A text holding exactly these bytes (embedded NULs included); n <= 0 gives
// the empty text.
CTovVar BytesToText(const char* bytes, int32_t n);
// The bytes of a text value; any other kind gives an empty string.
std::string VarBytes(const CTovVar& value);
// The value as text: a text's bytes, empty for null, any other kind converted.
std::string ValueText(const CTovVar& value);

// ---- case copies and single bytes --------------------------------------
CTovVar UpperCase(CTovVar value);  // text bytes through the upper-case table; other tags unchanged
CTovVar LowerCase(CTovVar value);  // text bytes through the lower-case table; other tags unchanged
CTovVar ToLower(const CTovVar& text);
char LowerChar(char c);
int HexDigitValue(char c);  // 0 ... 15 for a hexadecimal digit of either case, -1 for any other byte
int32_t TruncateToInt(double d);  // towards zero; NaN gives 0, out of range is clamped
CTovVar ReplaceChar(CTovVar& text, char from, char to);

// ---- substrings and trims ----------------------------------------------
CTovVar Mid(const CTovVar& text, int32_t start, int32_t count);
CTovVar Left(const CTovVar& value, uint32_t count);  // a negative count means "all"
CTovVar Right(const CTovVar& text, int32_t count);
CTovVar TrimLeft(const CTovVar& text);   // drops leading blanks and NULs
CTovVar TrimRight(const CTovVar& text);  // drops trailing blanks and NULs
CTovVar Trim(const CTovVar& text);
CTovVar Initials(const CTovVar& text);
CTovVar Spaces(int32_t n);
CTovVar Replicate(char c, int32_t n);

// ---- search, replace and split -------------------------------------------
// Position of search in text counted from start (1 when it begins at start
// itself), 0 when absent or when start lies outside 1 ... length + 1.
int32_t FindText(const CTovVar& text, int32_t start, const CTovVar& search);
// mode 0 replaces every occurrence from start on, mode 2 only the last one,
// any other mode only the first. A value that is not a text comes back as it is.
CTovVar Replace(const CTovVar& text, int32_t start, const CTovVar& search,
                const CTovVar& replacement, int32_t mode);
CTovVar ReplaceAll(const CTovVar& text, const CTovVar& search, const CTovVar& replacement);
CTovVar SplitText(CTovVar text, CTovVar separator);  // list, base 1; last piece kept even when empty
CTovVar Words(const CTovVar& text, int32_t n, CTovVar separators);
CTovVar CutWords(const CTovVar& text, int32_t limit);
CTovVar FirstParagraphs(CTovVar text, int32_t n);  // paragraphs end at "<BR>"
CTovVar StripTags(CTovVar text);
CTovVar Unquote(CTovVar text);
CTovVar DigitsOnly(CTovVar text, int32_t width, bool zeroFill);
CTovVar KeepDigits(const CTovVar& text);
CTovVar TakeToken(CTovVar& text);  // up to the first comma; the text keeps what follows it
CTovVar FileExtension(const char* name);
bool IsEmailAddress(CTovVar text);
CTovVar UuEncode(const CTovVar& text);
void UuEncodeGroup(const unsigned char* buffer, int32_t offset, CTovVar& out);

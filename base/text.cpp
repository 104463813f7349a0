/*
 * Text helpers over CTovVar values: 1-based slicing, trims, search and replace, splitting, digit
 * filters, unquoting, tag stripping, uuencoding and ASCII case-blind search over string views.
 * Most functions read the bytes through TextView, build the result in a std::string or a growing
 * text, and return a new text through BytesToText. ReplaceChar and TakeToken change the caller's
 * value as well. Wrong types mostly end in FatalError through RequireText rather than in a
 * fallback value. FindText and Replace end their search at an embedded NUL, while the slicing
 * functions keep such bytes.
 */
#include "base/text.h"

#include <cmath>
#include <cstring>
#include <string>

#include "base/chartables.h"
#include "base/memory.h"
#include "base/messages.h"

namespace {

// Message numbers handed to FatalError when a value has the wrong tag or a binary has no data
// block.
const int32_t kWrongType = 11;
const int32_t kNoMemory = 14;

void RequireText(const CTovVar& v)
{
  if (!v.IsText()) FatalError(kWrongType);
}

// An empty text with block growth switched on, for results built by many single appends (Words,
// KeepDigits, UuEncode).
CTovVar GrowingText()
{
  CTovVar r("");
  r.SetBlockGrowth(true);
  return r;
}

// First occurrence of needle in [hay, hay + hayLen), or null.
const char* FindBytes(const char* hay, int32_t hayLen, const char* needle, int32_t needleLen)
{
  // An empty needle finds nothing here, so the callers' scan loops always advance. memmem compares
  // raw bytes, NULs included.
  if (needleLen <= 0 || hayLen < needleLen) return nullptr;
  return static_cast<const char*>(memmem(hay, size_t(hayLen), needle, size_t(needleLen)));
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string VarBytes(const CTovVar& value) { return std::string(value.TextView()); }

std::string ValueText(const CTovVar& value)
{
  // A null value gives an empty string instead of whatever ConvertTo would make of it.
  if (value.IsText())
    return std::string(value.TextView());
  if (value.IsNull())
    return std::string();
  return std::string(value.ConvertTo(VAR_TEXT).TextView());
}

CTovVar BytesToText(const char* bytes, int32_t n)
{
  CTovVar r("");
  if (n > 0 && bytes != nullptr) r.AppendText(bytes, n);
  return r;
}

// ---- case copies and single bytes --------------------------------------

CTovVar UpperCase(CTovVar value)
{
  if (value.IsText() && value.TextBuffer() != nullptr) UpperInPlace(value.TextBuffer(), value.Length());
  return value;
}

CTovVar LowerCase(CTovVar value)
{
  if (value.IsText() && value.TextBuffer() != nullptr) LowerInPlace(value.TextBuffer(), value.Length());
  return value;
}

CTovVar ToLower(const CTovVar& text)
{
  // An empty binary also comes back as an empty text, not as a binary.
  if ((text.IsText() || text.GetType() == VAR_BINARY) && text.Length() <= 0) return CTovVar("");
  if (text.GetType() == VAR_BINARY) {
    CTovVar copy(text);
    Blob b = copy.GetBlob();
    if (b.length > 0 && b.data != nullptr) {
      char* p = static_cast<char*>(BlobLock(b.data));
      LowerInPlace(p, b.length);
      BlobUnlock(b.data);
    }
    return copy;
  }
  // Any tag other than text or binary is returned unchanged.
  if (!text.IsText()) return text;
  CTovVar copy(text);
  LowerInPlace(copy.TextBuffer(), copy.Length());
  return copy;
}

char LowerChar(char c)
{
  return char(gLowerCaseTable[static_cast<unsigned char>(c)]);
}

int HexDigitValue(char c)
{
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

int32_t TruncateToInt(double d)
{
  // NaN gives 0 and out-of-range values clamp: 3e9 gives INT32_MAX, while -2.7 truncates toward
  // zero to -2.
  if (std::isnan(d)) return 0;
  if (d >= 2147483647.0) return INT32_MAX;
  if (d <= -2147483648.0) return INT32_MIN;
  return int32_t(d);
}

// Changes the caller's text in place and also returns a copy of it.
CTovVar ReplaceChar(CTovVar& text, char from, char to)
{
  if (text.IsText()) {
    char* p = text.TextBuffer();
    for (int32_t i = 0; p != nullptr && i < text.Length(); ++i)
      if (p[i] == from) p[i] = to;
  }
  return text;
}

// ---- substrings and trims ----------------------------------------------

CTovVar Mid(const CTovVar& text, int32_t start, int32_t count)
{
  RequireText(text);
  std::string_view t = text.TextView();
  // 1-based start, counted in 64 bits so that a very negative start cannot overflow. For "abcdef",
  // start 3 and count 10: available is 4, so the result is "cdef".
  int64_t available = int64_t(int32_t(t.size())) - start + 1;
  int64_t n = count < available ? count : available;
  // A start below 1, a count below 1 or a start past the end all give an empty text.
  if (n < 1 || start < 1) return CTovVar("");
  return BytesToText(t.data() + start - 1, int32_t(n));
}

CTovVar Left(const CTovVar& value, uint32_t count)
{
  // count is unsigned, so any count above the length is clamped to the whole value.
  if (value.Length() >= 0 && count > uint32_t(value.Length())) count = uint32_t(value.Length());
  if (count == 0) return CTovVar("");
  if (value.IsText()) return BytesToText(value.TextView().data(), int32_t(count));
  if (value.GetType() == VAR_BINARY) {
    Blob b = value.GetBlob();
    // A binary without a data block is fatal rather than read as empty.
    if (b.data == nullptr) FatalError(kNoMemory);
    const char* p = static_cast<const char*>(BlobLock(b.data));
    CTovVar r = BytesToText(p, int32_t(count));
    BlobUnlock(b.data);
    return r;
  }
  FatalError(kWrongType);
}

CTovVar Right(const CTovVar& text, int32_t count)
{
  RequireText(text);
  std::string_view t = text.TextView();
  if (count > int32_t(t.size())) count = int32_t(t.size());
  if (count < 1) return CTovVar("");
  return BytesToText(t.data() + int32_t(t.size()) - count, count);
}

CTovVar TrimLeft(const CTovVar& text)
{
  RequireText(text);
  std::string_view t = text.TextView();
  int32_t k = 0;
  while (k < int32_t(t.size()) && (t[k] == ' ' || t[k] == '\0')) ++k;
  // TrimLeft and TrimRight both treat NUL bytes as blanks.
  return Right(text, int32_t(t.size()) - k);
}

CTovVar TrimRight(const CTovVar& text)
{
  RequireText(text);
  std::string_view t = text.TextView();
  int32_t n = int32_t(t.size());
  while (n > 0 && (t[n - 1] == ' ' || t[n - 1] == '\0')) --n;
  return Left(text, uint32_t(n));
}

CTovVar Trim(const CTovVar& text)
{
  return TrimLeft(TrimRight(text));
}

CTovVar Initials(const CTovVar& text)
{
  CTovVar r("");
  std::string_view t = text.TextView();
  // Takes the first byte after each run of blanks, and the very first byte when it is not a blank:
  // "ab  cd" gives "ac". Only ' ' separates.
  bool armed = true;
  for (int32_t i = 0; i < int32_t(t.size()); ++i) {
    if (t[i] == ' ') {
      armed = true;
    } else if (armed) {
      r.AppendChar(t[i]);
      armed = false;
    }
  }
  return r;
}

CTovVar Spaces(int32_t n)
{
  return Replicate(' ', n);
}

CTovVar Replicate(char c, int32_t n)
{
  if (n <= 0) return CTovVar("");
  std::string s(size_t(n), c);
  return BytesToText(s.data(), n);
}

// ---- search, replace and split -------------------------------------------

int32_t FindText(const CTovVar& text, int32_t start, const CTovVar& search)
{
  if (!text.IsText()) return 0;
  std::string_view t = text.TextView();
  // start may be one past the end, where the search sees an empty C string. The result is 1-based
  // from start, not from the text's beginning: "abcabc", start 3, "ab" gives 2. An empty search
  // gives 1.
  if (start < 1 || start > int32_t(t.size()) + 1) return 0;
  // Both sides are read as C strings: a NUL ends the text and the search.
  const char* from = t.data() + start - 1;
  const char* hit = strstr(from, search.TextView().data());
  return hit == nullptr ? 0 : int32_t(hit - from) + 1;
}

CTovVar Replace(const CTovVar& text, int32_t start, const CTovVar& search,
                const CTovVar& replacement, int32_t mode)
{
  // mode 2 replaces the last occurrence, mode 0 replaces all of them, and any other mode replaces
  // only the first. Nothing found in mode 2 returns the text itself.
  if (start < 1) start = 1;
  if (!text.IsText()) return text;
  std::string_view t = text.TextView();
  std::string_view s = search.TextView();
  s = std::string_view(s.data(), strnlen(s.data(), s.size()));
  std::string_view r = replacement.TextView();
  // The search is cut at its first NUL. An empty search, a start past the end or a text shorter
  // than the search leaves the text unchanged.
  if (start > int32_t(t.size()) || s.empty() || int32_t(t.size()) < int32_t(s.size())) return text;

  // The search runs over the text as a C string (up to a NUL inside it);
  // the bytes behind that NUL are copied as they are.
  const char* region = t.data() + start - 1;
  int32_t regionLen = int32_t(strnlen(region, size_t(int32_t(t.size()) - start + 1)));
  const char* textEnd = t.data() + int32_t(t.size());
  std::string out;
  out.reserve(t.size());
  out.append(t.data(), size_t(start - 1));

  if (mode == 2) {
    // The last occurrence from start on.
    const char* last = nullptr;
    // Each scan resumes behind the previous match, so matches never overlap. In "aaa", "aa" is
    // last found at offset 0.
    for (const char* at = FindBytes(region, regionLen, s.data(), int32_t(s.size())); at != nullptr;
         at = FindBytes(at + int32_t(s.size()), int32_t(region + regionLen - at - int32_t(s.size())), s.data(), int32_t(s.size())))
      last = at;
    if (last == nullptr) return text;
    out.append(region, size_t(last - region));
    out.append(r.data(), r.size());
    out.append(last + int32_t(s.size()), size_t(textEnd - last - int32_t(s.size())));
    return BytesToText(out.data(), int32_t(out.size()));
  }

  const char* pos = region;
  const char* end = region + regionLen;
  while (const char* at = FindBytes(pos, int32_t(end - pos), s.data(), int32_t(s.size()))) {
    out.append(pos, size_t(at - pos));
    out.append(r.data(), r.size());
    pos = at + int32_t(s.size());
    if (mode != 0) break;
  }
  // Copies everything behind the last match up to the true end, including bytes behind a NUL that
  // ended the search region.
  out.append(pos, size_t(textEnd - pos));
  return BytesToText(out.data(), int32_t(out.size()));
}

CTovVar ReplaceAll(const CTovVar& text, const CTovVar& search, const CTovVar& replacement)
{
  return Replace(text, 1, search, replacement, 0);
}

CTovVar SplitText(CTovVar text, CTovVar separator)
{
  // An empty separator is fatal, because the scan below could never step past it.
  if (!text.IsText() || !separator.IsText() || separator.Length() <= 0) FatalError(kWrongType);
  std::string_view t = text.TextView();
  std::string_view s = separator.TextView();
  CTovVar list(ListDim{0, 1});
  int32_t pieceStart = 0;
  int32_t i = 0;
  while (i < int32_t(t.size())) {
    // Empty pieces are kept: "a,,b" split by "," gives "a", "" and "b". A trailing separator adds
    // a final empty piece.
    if (int32_t(t.size()) - i >= int32_t(s.size()) && memcmp(t.data() + i, s.data(), s.size()) == 0) {
      list.Item(list.AddItem()) = BytesToText(t.data() + pieceStart, i - pieceStart);
      i += int32_t(s.size());
      pieceStart = i;
    } else {
      ++i;
    }
  }
  // The last piece is always added, so an empty text gives a list with one empty text.
  list.Item(list.AddItem()) = BytesToText(t.data() + pieceStart, int32_t(t.size()) - pieceStart);
  return list;
}

CTovVar Words(const CTovVar& text, int32_t n, CTovVar separators)
{
  RequireText(text);
  CTovVar r = GrowingText();
  std::string_view t = text.TextView();
  if (t.empty() || n == 0) return r;
  std::string_view set = separators.TextView();
  int32_t end = int32_t(t.size());
  // With n above 0 the text is cut before the nth separator byte: "a b c", n 2, " " gives "a b". A
  // negative n or no separators keeps the whole text.
  if (n > 0) {
    int32_t seen = 0;
    for (int32_t i = 0; i < int32_t(t.size()); ++i) {
      if (!set.empty() && memchr(set.data(), t[i], set.size()) != nullptr && ++seen == n) {
        end = i;
        break;
      }
    }
  }
  if (end > 0) r.AppendText(t.data(), end);
  return r;
}

CTovVar CutWords(const CTovVar& text, int32_t limit)
{
  RequireText(text);
  if (text.Length() <= 0) return CTovVar("");
  CTovVar trimmed = Trim(text);
  std::string_view t = trimmed.TextView();
  // Only a trimmed text at least limit bytes long is cut. A limit of 0 or less then gives an empty
  // text.
  if (int32_t(t.size()) < limit) return trimmed;
  // Back from the first byte behind the limit to a blank, full stop or comma.
  int32_t k = limit;
  while (k > 0) {
    char c = k < int32_t(t.size()) ? t[k] : '\0';
    if (c == ' ' || c == '.' || c == ',') break;
    --k;
  }
  return BytesToText(t.data(), k);
}

CTovVar FirstParagraphs(CTovVar text, int32_t n)
{
  RequireText(text);
  std::string_view t = text.TextView();
  static const char kMarker[] = "<BR>";
  const int32_t markerLen = 4;
  if (t.empty()) return CTovVar("");
  if (n <= 0) return text;
  const char* cut = nullptr;
  int32_t found = 0;
  for (const char* at = FindBytes(t.data(), int32_t(t.size()), kMarker, markerLen); at != nullptr;
       at = FindBytes(at + markerLen, int32_t(t.data() + int32_t(t.size()) - at - markerLen), kMarker, markerLen)) {
    cut = at;
    if (++found == n) break;
  }
  // With fewer than n markers, the cut falls at the last one found: "a<BR>b<BR>c" with n 5 gives
  // "a<BR>b". With no marker the whole text is kept.
  if (cut == nullptr) return text;
  return BytesToText(t.data(), int32_t(cut - t.data()));
}

CTovVar StripTags(CTovVar text)
{
  std::string_view t = text.TextView();
  std::string out;
  out.reserve(t.size());
  for (int32_t i = 0; i < int32_t(t.size()); ++i) {
    char c = t[i];
    // A backslash keeps itself and the next byte, so an escaped '<' opens no tag: "a<b>c\<d" gives
    // "ac\<d".
    if (c == '\\') {
      out += c;
      if (i + 1 < int32_t(t.size())) out += t[++i];
    } else if (c == '<') {
      while (i < int32_t(t.size()) && t[i] != '>') ++i;
    } else {
      out += c;
    }
  }
  return BytesToText(out.data(), int32_t(out.size()));
}

CTovVar Unquote(CTovVar text)
{
  if (!text.IsText() || text.Length() < 1) return text;
  std::string_view t = text.TextView();
  char first = t[0];
  char last = t[int32_t(t.size()) - 1];
  if ((first == '"' && last == '"') || (first == '\'' && last == '\'')) {
    // A lone quote character counts as both ends and gives an empty text, like a pair of quotes.
    if (int32_t(t.size()) <= 2) return CTovVar("");
    return BytesToText(t.data() + 1, int32_t(t.size()) - 2);
  }
  return text;
}

CTovVar DigitsOnly(CTovVar text, int32_t width, bool zeroFill)
{
  if (width < 0) width = 0;
  std::string_view t = text.TextView();
  if (t.empty()) return zeroFill ? Replicate('0', width) : CTovVar("");
  std::string digits;
  // Collection stops after width digits, and a width of 0 takes them all.
  for (int32_t i = 0; i < int32_t(t.size()) && (width == 0 || int32_t(digits.size()) < width); ++i)
    if (IsDigit(t[i])) digits += t[i];
  if (!zeroFill) return BytesToText(digits.data(), int32_t(digits.size()));
  // The digits as a number right-aligned in width places, zero-filled; done on
  // the digits themselves so that no count of digits can overflow a 64-bit number.
  size_t lead = digits.find_first_not_of('0');
  digits.erase(0, lead == std::string::npos ? digits.size() : lead);
  if (digits.empty()) digits = "0";
  if (int32_t(digits.size()) < width) digits.insert(0, size_t(width) - digits.size(), '0');
  // Leading zeros are removed and the number is padded to width: "a0b12" with width 4 collects
  // "012" and gives "0012". With width 0 and zeroFill the result is empty.
  return BytesToText(digits.data(), width);
}

CTovVar KeepDigits(const CTovVar& text)
{
  CTovVar r = GrowingText();
  std::string_view t = text.TextView();
  for (int32_t i = 0; i < int32_t(t.size()); ++i)
    if (IsDigit(t[i])) r.AppendChar(t[i]);
  return r;
}

CTovVar TakeToken(CTovVar& text)
{
  // A non-text returns an empty text and leaves the value untouched.
  if (!text.IsText()) return CTovVar("");
  std::string_view t = text.TextView();
  const char* comma = static_cast<const char*>(memchr(t.data(), ',', t.size()));
  // With no comma the whole text is the token and the caller's text becomes empty. Otherwise
  // "a,b,c" gives "a" and leaves "b,c".
  if (comma == nullptr) {
    CTovVar token = text;
    text = CTovVar("");
    return token;
  }
  int32_t k = int32_t(comma - t.data());
  CTovVar token = BytesToText(t.data(), k);
  CTovVar rest = BytesToText(comma + 1, int32_t(t.size()) - k - 1);
  text = rest;
  return token;
}

CTovVar FileExtension(const char* name)
{
  if (name == nullptr) return CTovVar("");
  // Takes the part behind the last dot anywhere in the name: "archive.tar.gz" gives "gz", and
  // "dir.x/file" gives "x/file".
  const char* dot = strrchr(name, '.');
  return CTovVar(dot == nullptr ? "" : dot + 1);
}

bool IsEmailAddress(CTovVar text)
{
  std::string_view t = text.TextView();
  const char* at = static_cast<const char*>(memchr(t.data(), '@', t.size()));
  // Needs exactly one '@', not at either end, and a '.' somewhere behind it.
  if (at == nullptr || at == t.data() || at == t.data() + int32_t(t.size()) - 1) return false;
  int32_t restLen = int32_t(t.data() + int32_t(t.size()) - at - 1);
  if (memchr(at + 1, '@', size_t(restLen)) != nullptr) return false;
  return memchr(at + 1, '.', size_t(restLen)) != nullptr;
}

void UuEncodeGroup(const unsigned char* buffer, int32_t offset, CTovVar& out)
{
  const unsigned char* g = buffer + offset;
  uint32_t bits = uint32_t(g[0]) << 16 | uint32_t(g[1]) << 8 | g[2];
  for (int shift = 18; shift >= 0; shift -= 6) {
    uint32_t v = (bits >> shift) & 0x3F;
    // A zero six-bit value is written as '`' instead of a blank.
    out.AppendChar(v == 0 ? '`' : char(v + 32));
  }
}

CTovVar UuEncode(const CTovVar& text)
{
  CTovVar out = GrowingText();
  std::string_view t = text.TextView();
  // Lines hold 45 bytes and begin with the byte count plus 32. A short last group is padded with
  // zero bytes, and an empty text encodes as "`\n" alone.
  for (int32_t lineStart = 0; lineStart < int32_t(t.size()); lineStart += 45) {
    int32_t n = int32_t(t.size()) - lineStart < 45 ? int32_t(t.size()) - lineStart : 45;
    out.AppendChar(char(32 + n));
    for (int32_t g = 0; g < n; g += 3) {
      unsigned char group[3] = {0, 0, 0};
      for (int32_t k = 0; k < 3 && g + k < n; ++k) group[k] = static_cast<unsigned char>(t[lineStart + g + k]);
      UuEncodeGroup(group, 0, out);
    }
    out.AppendChar('\n');
  }
  out.AppendChar('`');
  out.AppendChar('\n');
  return out;
}

namespace {
// Folds ASCII letters only, so bytes above 127 must match exactly.
char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }
}  // namespace

bool StartsWithNoCase(std::string_view text, size_t at, std::string_view prefix)
{
  if (at > text.size() || text.size() - at < prefix.size())
    return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (AsciiUpper(text[at + i]) != AsciiUpper(prefix[i]))
      return false;
  return true;
}

size_t FindNoCase(std::string_view text, std::string_view needle, size_t from)
{
  // An empty needle finds nothing, and a start past the end gives npos.
  if (needle.empty() || from > text.size() || text.size() - from < needle.size())
    return std::string_view::npos;
  for (size_t i = from; i + needle.size() <= text.size(); ++i)
    if (StartsWithNoCase(text, i, needle))
      return i;
  return std::string_view::npos;
}

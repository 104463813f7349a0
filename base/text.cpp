#include "base/text.h"

#include <cmath>
#include <cstring>
#include <string>

#include "base/chartables.h"
#include "base/memory.h"
#include "base/messages.h"

namespace {

const int32_t kWrongType = 11;
const int32_t kNoMemory = 14;

// Bytes and length of a text; other tags read as the empty text.
struct Bytes {
  const char* p;
  int32_t n;
};

Bytes BytesOf(const CTovVar& v)
{
  std::string_view s = v.TextView();
  return {s.data(), int32_t(s.size())};
}

void RequireText(const CTovVar& v)
{
  if (!v.IsText()) FatalError(kWrongType);
}

CTovVar GrowingText()
{
  CTovVar r("");
  r.SetBlockGrowth(true);
  return r;
}

// First occurrence of needle in [hay, hay + hayLen), or null.
const char* FindBytes(const char* hay, int32_t hayLen, const char* needle, int32_t needleLen)
{
  if (needleLen <= 0 || hayLen < needleLen) return nullptr;
  return static_cast<const char*>(memmem(hay, size_t(hayLen), needle, size_t(needleLen)));
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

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
  if (!text.IsText()) return text;
  CTovVar copy(text);
  LowerInPlace(copy.TextBuffer(), copy.Length());
  return copy;
}

char LowerChar(char c)
{
  return char(gLowerCaseTable[static_cast<unsigned char>(c)]);
}

int32_t TruncateToInt(double d)
{
  if (std::isnan(d)) return 0;
  if (d >= 2147483647.0) return INT32_MAX;
  if (d <= -2147483648.0) return INT32_MIN;
  return int32_t(d);
}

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
  Bytes t = BytesOf(text);
  int64_t available = int64_t(t.n) - start + 1;
  int64_t n = count < available ? count : available;
  if (n < 1 || start < 1) return CTovVar("");
  return BytesToText(t.p + start - 1, int32_t(n));
}

CTovVar Left(const CTovVar& value, uint32_t count)
{
  if (value.Length() >= 0 && count > uint32_t(value.Length())) count = uint32_t(value.Length());
  if (count == 0) return CTovVar("");
  if (value.IsText()) return BytesToText(BytesOf(value).p, int32_t(count));
  if (value.GetType() == VAR_BINARY) {
    Blob b = value.GetBlob();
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
  Bytes t = BytesOf(text);
  if (count > t.n) count = t.n;
  if (count < 1) return CTovVar("");
  return BytesToText(t.p + t.n - count, count);
}

CTovVar TrimLeft(const CTovVar& text)
{
  RequireText(text);
  Bytes t = BytesOf(text);
  int32_t k = 0;
  while (k < t.n && (t.p[k] == ' ' || t.p[k] == '\0')) ++k;
  return Right(text, t.n - k);
}

CTovVar TrimRight(const CTovVar& text)
{
  RequireText(text);
  Bytes t = BytesOf(text);
  int32_t n = t.n;
  while (n > 0 && (t.p[n - 1] == ' ' || t.p[n - 1] == '\0')) --n;
  return Left(text, uint32_t(n));
}

CTovVar Trim(const CTovVar& text)
{
  return TrimLeft(TrimRight(text));
}

CTovVar Initials(const CTovVar& text)
{
  CTovVar r("");
  Bytes t = BytesOf(text);
  bool armed = true;
  for (int32_t i = 0; i < t.n; ++i) {
    if (t.p[i] == ' ') {
      armed = true;
    } else if (armed) {
      r.AppendChar(t.p[i]);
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
  Bytes t = BytesOf(text);
  if (start < 1 || start > t.n + 1) return 0;
  // Both sides are read as C strings: a NUL ends the text and the search.
  const char* from = t.p + start - 1;
  const char* hit = strstr(from, BytesOf(search).p);
  return hit == nullptr ? 0 : int32_t(hit - from) + 1;
}

CTovVar Replace(const CTovVar& text, int32_t start, const CTovVar& search,
                const CTovVar& replacement, int32_t mode)
{
  if (start < 1) start = 1;
  if (!text.IsText()) return text;
  Bytes t = BytesOf(text);
  Bytes s = BytesOf(search);
  s.n = int32_t(strnlen(s.p, size_t(s.n)));
  Bytes r = BytesOf(replacement);
  if (start > t.n || s.n == 0 || t.n < s.n) return text;

  // The search runs over the text as a C string (up to a NUL inside it);
  // the bytes behind that NUL are copied as they are.
  const char* region = t.p + start - 1;
  int32_t regionLen = int32_t(strnlen(region, size_t(t.n - start + 1)));
  const char* textEnd = t.p + t.n;
  std::string out;
  out.reserve(size_t(t.n));
  out.append(t.p, size_t(start - 1));

  if (mode == 2) {
    // The last occurrence from start on.
    const char* last = nullptr;
    for (const char* at = FindBytes(region, regionLen, s.p, s.n); at != nullptr;
         at = FindBytes(at + s.n, int32_t(region + regionLen - at - s.n), s.p, s.n))
      last = at;
    if (last == nullptr) return text;
    out.append(region, size_t(last - region));
    out.append(r.p, size_t(r.n));
    out.append(last + s.n, size_t(textEnd - last - s.n));
    return BytesToText(out.data(), int32_t(out.size()));
  }

  const char* pos = region;
  const char* end = region + regionLen;
  while (const char* at = FindBytes(pos, int32_t(end - pos), s.p, s.n)) {
    out.append(pos, size_t(at - pos));
    out.append(r.p, size_t(r.n));
    pos = at + s.n;
    if (mode != 0) break;
  }
  out.append(pos, size_t(textEnd - pos));
  return BytesToText(out.data(), int32_t(out.size()));
}

CTovVar ReplaceAll(const CTovVar& text, const CTovVar& search, const CTovVar& replacement)
{
  return Replace(text, 1, search, replacement, 0);
}

CTovVar SplitText(CTovVar text, CTovVar separator)
{
  if (!text.IsText() || !separator.IsText() || separator.Length() <= 0) FatalError(kWrongType);
  Bytes t = BytesOf(text);
  Bytes s = BytesOf(separator);
  CTovVar list(ListDim{0, 1});
  int32_t pieceStart = 0;
  int32_t i = 0;
  while (i < t.n) {
    if (t.n - i >= s.n && memcmp(t.p + i, s.p, size_t(s.n)) == 0) {
      list.Item(list.AddItem()) = BytesToText(t.p + pieceStart, i - pieceStart);
      i += s.n;
      pieceStart = i;
    } else {
      ++i;
    }
  }
  list.Item(list.AddItem()) = BytesToText(t.p + pieceStart, t.n - pieceStart);
  return list;
}

CTovVar Words(const CTovVar& text, int32_t n, CTovVar separators)
{
  RequireText(text);
  CTovVar r = GrowingText();
  Bytes t = BytesOf(text);
  if (t.n == 0 || n == 0) return r;
  Bytes set = BytesOf(separators);
  int32_t end = t.n;
  if (n > 0) {
    int32_t seen = 0;
    for (int32_t i = 0; i < t.n; ++i) {
      if (set.n > 0 && memchr(set.p, t.p[i], size_t(set.n)) != nullptr && ++seen == n) {
        end = i;
        break;
      }
    }
  }
  if (end > 0) r.AppendText(t.p, end);
  return r;
}

CTovVar CutWords(const CTovVar& text, int32_t limit)
{
  RequireText(text);
  if (text.Length() <= 0) return CTovVar("");
  CTovVar trimmed = Trim(text);
  Bytes t = BytesOf(trimmed);
  if (t.n < limit) return trimmed;
  // Back from the first byte behind the limit to a blank, full stop or comma.
  int32_t k = limit;
  while (k > 0) {
    char c = k < t.n ? t.p[k] : '\0';
    if (c == ' ' || c == '.' || c == ',') break;
    --k;
  }
  return BytesToText(t.p, k);
}

CTovVar FirstParagraphs(CTovVar text, int32_t n)
{
  RequireText(text);
  Bytes t = BytesOf(text);
  static const char kMarker[] = "<BR>";
  const int32_t markerLen = 4;
  if (t.n == 0) return CTovVar("");
  if (n <= 0) return text;
  const char* cut = nullptr;
  int32_t found = 0;
  for (const char* at = FindBytes(t.p, t.n, kMarker, markerLen); at != nullptr;
       at = FindBytes(at + markerLen, int32_t(t.p + t.n - at - markerLen), kMarker, markerLen)) {
    cut = at;
    if (++found == n) break;
  }
  if (cut == nullptr) return text;
  return BytesToText(t.p, int32_t(cut - t.p));
}

CTovVar StripTags(CTovVar text)
{
  Bytes t = BytesOf(text);
  std::string out;
  out.reserve(size_t(t.n));
  for (int32_t i = 0; i < t.n; ++i) {
    char c = t.p[i];
    if (c == '\\') {
      out += c;
      if (i + 1 < t.n) out += t.p[++i];
    } else if (c == '<') {
      while (i < t.n && t.p[i] != '>') ++i;
    } else {
      out += c;
    }
  }
  return BytesToText(out.data(), int32_t(out.size()));
}

CTovVar Unquote(CTovVar text)
{
  if (!text.IsText() || text.Length() < 1) return text;
  Bytes t = BytesOf(text);
  char first = t.p[0];
  char last = t.p[t.n - 1];
  if ((first == '"' && last == '"') || (first == '\'' && last == '\'')) {
    if (t.n <= 2) return CTovVar("");
    return BytesToText(t.p + 1, t.n - 2);
  }
  return text;
}

CTovVar DigitsOnly(CTovVar text, int32_t width, bool zeroFill)
{
  if (width < 0) width = 0;
  Bytes t = BytesOf(text);
  if (t.n == 0) return zeroFill ? Replicate('0', width) : CTovVar("");
  std::string digits;
  for (int32_t i = 0; i < t.n && (width == 0 || int32_t(digits.size()) < width); ++i)
    if (IsDigit(t.p[i])) digits += t.p[i];
  if (!zeroFill) return BytesToText(digits.data(), int32_t(digits.size()));
  // The digits as a number right-aligned in width places, zero-filled; done on
  // the digits themselves so that no count of digits can overflow a 64-bit number.
  size_t lead = digits.find_first_not_of('0');
  digits.erase(0, lead == std::string::npos ? digits.size() : lead);
  if (digits.empty()) digits = "0";
  if (int32_t(digits.size()) < width) digits.insert(0, size_t(width) - digits.size(), '0');
  return BytesToText(digits.data(), width);
}

CTovVar KeepDigits(const CTovVar& text)
{
  CTovVar r = GrowingText();
  Bytes t = BytesOf(text);
  for (int32_t i = 0; i < t.n; ++i)
    if (IsDigit(t.p[i])) r.AppendChar(t.p[i]);
  return r;
}

CTovVar TakeToken(CTovVar& text)
{
  if (!text.IsText()) return CTovVar("");
  Bytes t = BytesOf(text);
  const char* comma = static_cast<const char*>(memchr(t.p, ',', size_t(t.n)));
  if (comma == nullptr) {
    CTovVar token = text;
    text = CTovVar("");
    return token;
  }
  int32_t k = int32_t(comma - t.p);
  CTovVar token = BytesToText(t.p, k);
  CTovVar rest = BytesToText(comma + 1, t.n - k - 1);
  text = rest;
  return token;
}

CTovVar FileExtension(const char* name)
{
  if (name == nullptr) return CTovVar("");
  const char* dot = strrchr(name, '.');
  return CTovVar(dot == nullptr ? "" : dot + 1);
}

bool IsEmailAddress(CTovVar text)
{
  Bytes t = BytesOf(text);
  const char* at = static_cast<const char*>(memchr(t.p, '@', size_t(t.n)));
  if (at == nullptr || at == t.p || at == t.p + t.n - 1) return false;
  int32_t restLen = int32_t(t.p + t.n - at - 1);
  if (memchr(at + 1, '@', size_t(restLen)) != nullptr) return false;
  return memchr(at + 1, '.', size_t(restLen)) != nullptr;
}

void UuEncodeGroup(const unsigned char* buffer, int32_t offset, CTovVar& out)
{
  const unsigned char* g = buffer + offset;
  uint32_t bits = uint32_t(g[0]) << 16 | uint32_t(g[1]) << 8 | g[2];
  for (int shift = 18; shift >= 0; shift -= 6) {
    uint32_t v = (bits >> shift) & 0x3F;
    out.AppendChar(v == 0 ? '`' : char(v + 32));
  }
}

CTovVar UuEncode(const CTovVar& text)
{
  CTovVar out = GrowingText();
  Bytes t = BytesOf(text);
  for (int32_t lineStart = 0; lineStart < t.n; lineStart += 45) {
    int32_t n = t.n - lineStart < 45 ? t.n - lineStart : 45;
    out.AppendChar(char(32 + n));
    for (int32_t g = 0; g < n; g += 3) {
      unsigned char group[3] = {0, 0, 0};
      for (int32_t k = 0; k < 3 && g + k < n; ++k) group[k] = static_cast<unsigned char>(t.p[lineStart + g + k]);
      UuEncodeGroup(group, 0, out);
    }
    out.AppendChar('\n');
  }
  out.AppendChar('`');
  out.AppendChar('\n');
  return out;
}

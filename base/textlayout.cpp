#include "base/textlayout.h"

#include <cstring>
#include <mutex>
#include <string>

#include "base/chartables.h"
#include "base/messages.h"
#include "base/text.h"

CTovVar gConnectorWords;

namespace {

const char kEsc = 0x1B;

struct Bytes {
  const char* p;
  int32_t n;
};

Bytes BytesOf(const CTovVar& v)
{
  std::string_view s = v.TextView();
  return {s.data(), int32_t(s.size())};
}

// Layout accepts any value; what is not a text is laid out as the empty text.
CTovVar AsText(const CTovVar& v)
{
  return v.IsText() ? v : CTovVar("");
}

// Size of the control sequence at i (ESC and its length byte included), or -1
// when it would run past end.
int32_t SequenceSize(const char* p, int32_t i, int32_t end)
{
  int32_t L = i + 1 < end ? static_cast<unsigned char>(p[i + 1]) : 0;
  int32_t size = 1 + L;
  return i + size > end ? -1 : size;
}

std::mutex gConnectorMutex;

bool IsConnectorWord(const CTovVar& word)
{
  EnsureConnectorWords();
  Bytes w = BytesOf(word);
  int32_t count = gConnectorWords.Count();
  for (int32_t i = 1; i <= count; ++i) {
    Bytes c = BytesOf(gConnectorWords.Item(i));
    if (c.n == w.n && memcmp(c.p, w.p, size_t(w.n)) == 0) return true;
  }
  return false;
}

// The word separators of names and titles.
struct SeparatorSet {
  bool is[256] = {};
  SeparatorSet()
  {
    static const unsigned char kBytes[] = {
        0x20, 0x2C, 0x2E, 0x3B, 0x2F, 0x2A, 0x3F, 0x3A, 0x5D, 0x5B, 0x7B, 0x7D,
        0x28, 0x29, 0x26, 0xA8, 0x25, 0x24, 0x23, 0x40, 0x21, 0x27, 0x22, 0xB4,
        0x60, 0x3D, 0x2D, 0x3C, 0x3E, 0x5E, 0x7E, 0xA7, 0x7C, 0xA3, 0xA2, 0xAC};
    for (unsigned char b : kBytes) is[b] = true;
  }
};

bool IsWordSeparator(char c)
{
  static const SeparatorSet set;
  return set.is[static_cast<unsigned char>(c)];
}

// Length of the word at the front of [p, p + n): the bytes before the first separator.
int32_t WordLength(const char* p, int32_t n)
{
  int32_t k = 0;
  while (k < n && !IsWordSeparator(p[k])) ++k;
  return k;
}

CTovVar WithFirstUpper(const CTovVar& word)
{
  CTovVar r(word);
  if (r.IsText() && r.Length() > 0) r.SetChar(0, UpperChar(r.GetChar(0)));
  return r;
}

bool Is(const CTovVar& word, const char* literal)
{
  Bytes w = BytesOf(word);
  return int32_t(strlen(literal)) == w.n && memcmp(w.p, literal, size_t(w.n)) == 0;
}

enum class Layout { Left, Right, Centered, Justified };

CTovVar AlignWhole(Layout how, const CTovVar& line, int32_t width, char fill)
{
  switch (how) {
    case Layout::Left: return AlignLineLeft(line, width, fill);
    case Layout::Right: return AlignLineRight(line, width, fill);
    case Layout::Centered: return CenterLine(line, width, fill);
    case Layout::Justified: break;
  }
  return JustifyLine(line, width, fill);
}

CTovVar LayOut(Layout how, const CTovVar& value, int32_t width, char fill, const CTovVar& separator)
{
  CTovVar text = AsText(value);
  Bytes sep = BytesOf(separator);
  if (sep.n == 0) return AlignWhole(how, text, width, fill);

  CTovVar result("");
  bool appended = false;
  int32_t position = 0;
  bool more = true;
  bool ended = false;
  for (;;) {
    CTovVar line = NextLine(text, position, more, width, ended);
    if (line.Length() <= 0) break;
    // The last line of a paragraph is never stretched.
    CTovVar aligned = how == Layout::Justified && ended ? AlignLineLeft(line, width, fill)
                                                         : AlignWhole(how, line, width, fill);
    result.AppendText(BytesOf(aligned).p, aligned.Length());
    appended = true;
    if (more) result.AppendText(sep.p, sep.n);
  }
  if (!appended) return AlignWhole(how, text, width, fill);
  return result;
}

CTovVar Concat(const CTovVar& a, const CTovVar& b)
{
  CTovVar r = AsText(a);
  Bytes bb = BytesOf(b);
  if (bb.n > 0) r.AppendText(bb.p, bb.n);
  return r;
}

}  // namespace

void EnsureConnectorWords()
{
  std::lock_guard<std::mutex> lock(gConnectorMutex);
  if (gConnectorWords.IsList() && gConnectorWords.Count() > 0) return;
  static const char* const kWords[] = {"da", "de", "do", "em", "na", "no", "e",
                                       "a",  "o",  "as", "os", "às", "dos", "das"};
  CTovVar list(ListDim{0, 1});
  for (const char* w : kWords) list.Append(CTovVar(w));
  gConnectorWords = list;
}

bool IsRomanNumeral(const CTovVar& word)
{
  Bytes w = BytesOf(word);
  for (int32_t i = 0; i < w.n; ++i)
    if (w.p[i] != 'i' && w.p[i] != 'v' && w.p[i] != 'x') return false;
  return true;
}

int32_t VisibleLength(const CTovVar& text, int32_t byteLength)
{
  Bytes t = BytesOf(text);
  int32_t end = byteLength < t.n ? byteLength : t.n;
  int32_t count = 0;
  for (int32_t i = 0; i < end && t.p[i] != '\0';) {
    if (t.p[i] == kEsc) {
      int32_t size = SequenceSize(t.p, i, end);
      if (size < 0) return byteLength;
      i += size;
    } else {
      ++count;
      ++i;
    }
  }
  return count;
}

CTovVar VisibleMid(const CTovVar& text, int32_t start, int32_t count)
{
  if (count <= 0) return CTovVar("");
  if (!text.IsText()) FatalError(11);
  Bytes t = BytesOf(text);
  int32_t i = 0;
  for (int32_t skipped = 0; skipped < start - 1 && i < t.n;) {
    if (t.p[i] == kEsc) {
      int32_t size = SequenceSize(t.p, i, t.n);
      if (size < 0) return CTovVar("");
      i += size;
    } else {
      ++skipped;
      ++i;
    }
  }
  int32_t from = i;
  for (int32_t taken = 0; taken < count && i < t.n;) {
    if (t.p[i] == kEsc) {
      int32_t size = SequenceSize(t.p, i, t.n);
      i = size < 0 ? t.n : i + size;
    } else {
      ++taken;
      ++i;
    }
  }
  return BytesToText(t.p + from, i - from);
}

CTovVar NextLine(const CTovVar& text, int32_t& position, bool& more, int32_t width, bool& ended)
{
  more = true;
  ended = false;
  Bytes t = BytesOf(text);
  if (position < 0 || position >= t.n) return CTovVar("");
  if (width <= 0) {
    ++position;
    return CTovVar("");
  }
  const int32_t from = position;
  int32_t count = 0;
  int32_t lastBlank = -1;
  int32_t i = from;
  for (;;) {
    if (count >= width) {
      if (lastBlank > from) {
        position = lastBlank + 1;
        return BytesToText(t.p + from, lastBlank - from);
      }
      bool skip = i >= t.n || t.p[i] == ' ' || t.p[i] == '\n';
      position = skip ? i + 1 : i;
      return BytesToText(t.p + from, i - from);
    }
    if (i >= t.n) {
      ended = true;
      more = false;
      position = t.n;
      return BytesToText(t.p + from, i - from);
    }
    char c = t.p[i];
    if (c == '\n') {
      ended = true;
      position = i + 1;
      return BytesToText(t.p + from, i - from);
    }
    if (c == kEsc) {
      int32_t size = SequenceSize(t.p, i, t.n);
      if (size < 0) {
        ended = true;
        more = false;
        position = t.n + 1;
        return BytesToText(t.p + from, t.n - from);
      }
      i += size;
      continue;
    }
    if (c == ' ') lastBlank = i;
    ++count;
    ++i;
  }
}

CTovVar AlignLineLeft(const CTovVar& line, int32_t width, char fill)
{
  CTovVar t = Trim(AsText(line));
  int32_t c = VisibleLength(t, t.Length());
  if (c < width) return Concat(t, Replicate(fill, width - c));
  return VisibleMid(t, 1, width);
}

CTovVar AlignLineRight(const CTovVar& line, int32_t width, char fill)
{
  CTovVar t = Trim(AsText(line));
  int32_t c = VisibleLength(t, t.Length());
  if (c < width) return Concat(Replicate(fill, width - c), t);
  return VisibleMid(t, c - width + 1, width);
}

CTovVar CenterLine(const CTovVar& line, int32_t width, char fill)
{
  CTovVar t = Trim(AsText(line));
  int32_t c = VisibleLength(t, t.Length());
  if (c < width) {
    int32_t d = (width - c) / 2;
    return Concat(Concat(Replicate(fill, d), t), Replicate(fill, width - d - c));
  }
  return VisibleMid(t, (c - width) / 2 + 1, width);
}

CTovVar JustifyLine(const CTovVar& line, int32_t width, char fill)
{
  CTovVar t = Trim(AsText(line));
  int32_t c = VisibleLength(t, t.Length());
  // Cut by visible bytes, as the other aligners do, so that a line of exactly
  // width with control sequences in it comes back whole.
  if (c >= width) return VisibleMid(t, 1, width);
  Bytes b = BytesOf(t);

  // Blanks outside the control sequences.
  int32_t blanks = 0;
  for (int32_t i = 0; i < b.n;) {
    if (b.p[i] == kEsc) {
      int32_t size = SequenceSize(b.p, i, b.n);
      i = size < 0 ? b.n : i + size;
      continue;
    }
    if (b.p[i] == ' ') ++blanks;
    ++i;
  }
  if (c == 0 || blanks == 0) return AlignLineLeft(t, width, fill);

  // The k-th blank widens by g(k) - g(k - 1), g(k) = trunc(k * e): the extra
  // room goes to the later blanks first.
  double e = double(width - c) / blanks;
  std::string out;
  int32_t k = 0;
  int32_t previous = 0;
  for (int32_t i = 0; i < b.n;) {
    if (b.p[i] == kEsc) {
      int32_t size = SequenceSize(b.p, i, b.n);
      int32_t next = size < 0 ? b.n : i + size;
      out.append(b.p + i, size_t(next - i));
      i = next;
      continue;
    }
    if (b.p[i] == ' ') {
      ++k;
      int32_t g = int32_t(k * e);
      out.append(size_t(1 + g - previous), fill);
      previous = g;
    } else {
      out += b.p[i];
    }
    ++i;
  }
  return BytesToText(out.data(), int32_t(out.size()));
}

CTovVar TextLeft(const CTovVar& text, int32_t width, char fill, CTovVar separator)
{
  return LayOut(Layout::Left, text, width, fill, separator);
}

CTovVar TextRight(CTovVar text, int32_t width, char fill, CTovVar separator)
{
  return LayOut(Layout::Right, text, width, fill, separator);
}

CTovVar TextCentered(const CTovVar& text, int32_t width, char fill, CTovVar separator)
{
  return LayOut(Layout::Centered, text, width, fill, separator);
}

CTovVar TextJustified(const CTovVar& text, int32_t width, char fill, CTovVar separator)
{
  return LayOut(Layout::Justified, text, width, fill, separator);
}

CTovVar Capitalize(const CTovVar& text)
{
  EnsureConnectorWords();
  CTovVar rest = Trim(AsText(text));
  Bytes r = BytesOf(rest);
  CTovVar out("");
  bool first = true;
  int32_t i = 0;
  while (i < r.n) {
    int32_t n = WordLength(r.p + i, r.n - i);
    CTovVar word = ToLower(BytesToText(r.p + i, n));
    if (n > 0) {
      if (IsRomanNumeral(word))
        word = ToUpper(word);
      else if (first || !IsConnectorWord(word))
        word = WithFirstUpper(word);
      out.AppendText(BytesOf(word).p, word.Length());
    }
    first = false;
    i += n;
    if (i < r.n) out.AppendChar(r.p[i++]);
  }
  return out;
}

CTovVar SplitWords(CTovVar text)
{
  CTovVar words(ListDim{0, 1});
  CTovVar rest = Trim(AsText(text));
  Bytes r = BytesOf(rest);
  for (int32_t i = 0; i < r.n;) {
    int32_t n = WordLength(r.p + i, r.n - i);
    if (n == 0) break;
    words.Item(words.AddItem()) = BytesToText(r.p + i, n);
    i += n + 1;
  }
  return words;
}

CTovVar AbbreviateName(const CTovVar& name)
{
  EnsureConnectorWords();
  CTovVar words = SplitWords(ToLower(Trim(AsText(name))));
  CTovVar suffix("");
  int32_t count = words.Count();
  if (count > 0) {
    const CTovVar& last = words.Item(count);
    bool isSuffix = true;
    if (Is(last, "junior") || Is(last, "jr"))
      suffix = CTovVar("Jr.");
    else if (Is(last, "neto") || Is(last, "n"))
      suffix = CTovVar("N.");
    else if (Is(last, "filho") || Is(last, "f"))
      suffix = CTovVar("F.");
    else if (IsRomanNumeral(last))
      suffix = ToUpper(last);
    else
      isSuffix = false;
    if (isSuffix) {
      words.RemoveItem(count);
      --count;
    }
  }

  CTovVar out("");
  for (int32_t i = 1; i <= count; ++i) {
    const CTovVar& word = words.Item(i);
    if (IsRomanNumeral(word)) {
      out = Concat(out, ToUpper(word));
      out.AppendChar(' ');
    } else if (i == 1 || i == count) {
      out = Concat(out, WithFirstUpper(word));
      out.AppendChar(' ');
    } else if (word.Length() <= 3 && IsConnectorWord(word)) {
      continue;
    } else {
      out.AppendChar(UpperChar(word.GetChar(0)));
      out.AppendText(". ", 2);
    }
  }
  return Trim(Concat(out, suffix));
}

CTovVar Surname(const CTovVar& name, int32_t mode)
{
  CTovVar trimmed = Trim(AsText(name));
  Bytes t = BytesOf(trimmed);
  if (t.n == 0) return CTovVar("");
  const char* blank = static_cast<const char*>(memrchr(t.p, ' ', size_t(t.n)));
  int32_t lastStart = blank == nullptr ? 0 : int32_t(blank - t.p) + 1;
  CTovVar last = BytesToText(t.p + lastStart, t.n - lastStart);
  if (mode <= 0) return last;
  CTovVar rest = Trim(BytesToText(t.p, lastStart));
  if (mode >= 2) return rest;
  last.AppendText(", ", 2);
  return Concat(last, rest);
}

CTovVar BannerRow(const CTovVar& text, uint32_t row, const CTovVar& ink, const CTovVar& paper)
{
  CTovVar out("");
  if (row > 7) return out;
  Bytes t = BytesOf(text);
  Bytes in = BytesOf(ink);
  Bytes pa = BytesOf(paper);
  for (int32_t i = 0; i < t.n; ++i) {
    unsigned char byte = static_cast<unsigned char>(t.p[i]);
    if (byte >= 0x80) continue;
    Bytes own = {t.p + i, 1};
    Bytes on = in.n > 0 ? in : own;
    Bytes off = pa.n > 0 ? pa : own;
    uint8_t bits = kBannerFont[size_t(byte) * 8 + row];
    for (int bit = 7; bit >= 0; --bit) {
      const Bytes& b = (bits >> bit) & 1 ? on : off;
      out.AppendText(b.p, b.n);
    }
  }
  return out;
}

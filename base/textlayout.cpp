/*
 * Lays out texts for fixed-width printing and puts person names into a normalised form, measuring
 * lines by visible bytes only. LayOut drives the wrapping: it calls NextLine again and again with
 * a shared position, hands each line to one of the four aligners and joins the results with the
 * separator. Each aligner trims its line, measures it with VisibleLength, and then either pads it
 * with Replicate and Concat or cuts it with VisibleMid. SequenceSize is the one place that reads a
 * control sequence's length byte. The name functions split words on a fixed separator table and
 * consult the connector list, which EnsureConnectorWords fills under a mutex before any lookup.
 */
#include "base/textlayout.h"

#include <cstring>
#include <mutex>
#include <string>

#include "base/chartables.h"
#include "base/messages.h"
#include "base/text.h"

// Filled lazily by EnsureConnectorWords. A list that is already non-empty when that runs is left
// as it stands, so words assigned here beforehand take the place of the built-in ones.
CTovVar gConnectorWords;

namespace {

const char kEsc = 0x1B;

// Layout accepts any value; what is not a text is laid out as the empty text.
CTovVar AsText(const CTovVar& v)
{
  return v.IsText() ? v : CTovVar("");
}

// Size of the control sequence at i (ESC and its length byte included), or -1
// when it would run past end.
int32_t SequenceSize(const char* p, int32_t i, int32_t end)
{
  // The length byte counts itself, so ESC 0x03 x y gives L = 3 and size 4. An ESC as the last byte
  // has no length byte to read: L is taken as 0 and the ESC is a sequence of size 1 on its own.
  int32_t L = i + 1 < end ? static_cast<unsigned char>(p[i + 1]) : 0;
  int32_t size = 1 + L;
  return i + size > end ? -1 : size;
}

// Serialises EnsureConnectorWords, so two first uses on different threads build the list only
// once.
std::mutex gConnectorMutex;

// Compares bytes exactly against each listed word in turn, so the word must already be lower case
// to match. Each call goes through EnsureConnectorWords and its lock first.
bool IsConnectorWord(const CTovVar& word)
{
  EnsureConnectorWords();
  std::string_view w = word.TextView();
  int32_t count = gConnectorWords.Count();
  for (int32_t i = 1; i <= count; ++i) {
    std::string_view c = gConnectorWords.Item(i).TextView();
    if (c == w) return true;
  }
  return false;
}

// The word separators of names and titles.
struct SeparatorSet {
  // Indexed by the byte as unsigned char, so bytes from 0x80 up index it without going negative.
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
  // Built once, on the first call; C++ guarantees that initialisation happens once even when
  // several threads call first at the same time.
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
  // Only the first byte is mapped through UpperChar. An empty word or a value that is not text
  // comes back as given.
  CTovVar r(word);
  if (r.IsText() && r.Length() > 0) r.SetChar(0, UpperChar(r.GetChar(0)));
  return r;
}

bool Is(const CTovVar& word, const char* literal)
{
  std::string_view w = word.TextView();
  // An exact, case-sensitive comparison; callers pass words that are already lower-cased.
  return w == literal;
}

enum class Layout { Left, Right, Centered, Justified };

CTovVar AlignWhole(Layout how, const CTovVar& line, int32_t width, char fill)
{
  switch (how) {
    case Layout::Left: return AlignLineLeft(line, width, fill);
    case Layout::Right: return AlignLineRight(line, width, fill);
    case Layout::Centered: return CenterLine(line, width, fill);
    // Justified breaks out of the switch and reaches the JustifyLine call below, which also serves
    // any value outside the four cases.
    case Layout::Justified: break;
  }
  return JustifyLine(line, width, fill);
}

CTovVar LayOut(Layout how, const CTovVar& value, int32_t width, char fill, const CTovVar& separator)
{
  CTovVar text = AsText(value);
  std::string_view sep = separator.TextView();
  // Without a separator no wrapping happens: the whole text becomes one aligned line, cut to width
  // when it is longer.
  if (sep.empty()) return AlignWhole(how, text, width, fill);

  CTovVar result("");
  bool appended = false;
  // NextLine writes position, more and ended on every call; only position carries over from one
  // call to the next.
  int32_t position = 0;
  bool more = true;
  bool ended = false;
  for (;;) {
    CTovVar line = NextLine(text, position, more, width, ended);
    // NextLine gives a zero-length line once position has passed the end, for a line feed at the
    // start of a line, and when width <= 0; any of these stops the loop.
    if (line.Length() <= 0) break;
    // The last line of a paragraph is never stretched.
    CTovVar aligned = how == Layout::Justified && ended ? AlignLineLeft(line, width, fill)
                                                         : AlignWhole(how, line, width, fill);
    result.AppendText(aligned.TextView().data(), aligned.Length());
    appended = true;
    // With width 5 and «abc def»: «abc» comes back with more true and gets the separator, while
    // «def» reaches the end with more false and gets none.
    if (more) result.AppendText(sep.data(), int32_t(sep.size()));
  }
  // When nothing was laid out, the whole text is aligned as one line, so an empty text still comes
  // back as width fill bytes.
  if (!appended) return AlignWhole(how, text, width, fill);
  return result;
}

// Starts from a copy of a taken as text and appends b's bytes, so neither argument changes.
CTovVar Concat(const CTovVar& a, const CTovVar& b)
{
  CTovVar r = AsText(a);
  std::string_view bb = b.TextView();
  if (!bb.empty()) r.AppendText(bb.data(), int32_t(bb.size()));
  return r;
}

}  // namespace

void EnsureConnectorWords()
{
  std::lock_guard<std::mutex> lock(gConnectorMutex);
  // Returns at once when the list is already filled, so the built-in words are set only once, and
  // only when no non-empty list was put there first.
  if (gConnectorWords.IsList() && gConnectorWords.Count() > 0) return;
  static const char* const kWords[] = {"da", "de", "do", "em", "na", "no", "e",
                                       "a",  "o",  "as", "os", "às", "dos", "das"};
  // An empty list based at 1, the base that IsConnectorWord's loop counts from.
  CTovVar list(ListDim{0, 1});
  for (const char* w : kWords) list.Append(CTovVar(w));
  gConnectorWords = list;
}

bool IsRomanNumeral(const CTovVar& word)
{
  // An empty word passes, as there is no byte to reject. Only lower-case i, v and x count, so
  // «xiv» passes while «XIV» and «mix» do not.
  std::string_view w = word.TextView();
  for (int32_t i = 0; i < int32_t(w.size()); ++i)
    if (w[i] != 'i' && w[i] != 'v' && w[i] != 'x') return false;
  return true;
}

int32_t VisibleLength(const CTovVar& text, int32_t byteLength)
{
  std::string_view t = text.TextView();
  // byteLength is clamped to the text's size, and the scan also stops at the first NUL, so bytes
  // after a NUL are never counted.
  int32_t end = byteLength < int32_t(t.size()) ? byteLength : int32_t(t.size());
  int32_t count = 0;
  for (int32_t i = 0; i < end && t[i] != '\0';) {
    if (t[i] == kEsc) {
      int32_t size = SequenceSize(t.data(), i, end);
      // A sequence cut off by end makes the whole answer byteLength, not the count so far. For
      // example, «ab» ESC 0x05 x with byteLength 5 gives 5.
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
  // A count of zero or less returns the empty text before the type check, so in that case even a
  // value that is not text is accepted.
  if (count <= 0) return CTovVar("");
  if (!text.IsText()) FatalError(11);
  std::string_view t = text.TextView();
  int32_t i = 0;
  // First pass: steps over start - 1 visible bytes; a start of 1 or less skips nothing. Sequences
  // among the skipped bytes are left out of the result.
  for (int32_t skipped = 0; skipped < start - 1 && i < int32_t(t.size());) {
    if (t[i] == kEsc) {
      int32_t size = SequenceSize(t.data(), i, int32_t(t.size()));
      // A broken sequence in the skipped part yields the empty text.
      if (size < 0) return CTovVar("");
      i += size;
    } else {
      ++skipped;
      ++i;
    }
  }
  int32_t from = i;
  // Second pass: takes count visible bytes from here, including the sequences among them. It stops
  // right after the last byte taken, so a sequence just before the first byte taken is copied but
  // one just after the last is not.
  for (int32_t taken = 0; taken < count && i < int32_t(t.size());) {
    if (t[i] == kEsc) {
      int32_t size = SequenceSize(t.data(), i, int32_t(t.size()));
      // A broken sequence here runs the cut to the end of the text and keeps its bytes.
      i = size < 0 ? int32_t(t.size()) : i + size;
    } else {
      ++taken;
      ++i;
    }
  }
  return BytesToText(t.data() + from, i - from);
}

CTovVar NextLine(const CTovVar& text, int32_t& position, bool& more, int32_t width, bool& ended)
{
  // Both flags are reset on every call, so the caller reads only what this line set.
  more = true;
  ended = false;
  std::string_view t = text.TextView();
  // A position outside the text gives the empty line and leaves position as it is.
  if (position < 0 || position >= int32_t(t.size())) return CTovVar("");
  // With no room, position still advances by one byte, although the line is empty.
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
      // Width reached: the line breaks after the last blank seen, and that blank is dropped.
      // lastBlank must lie past from, because a blank at from would give an empty line. With width
      // 5 and «abc def», the blank is at 3 and count reaches 5 at i = 5, so the line is «abc» and
      // position becomes 4.
      if (lastBlank > from) {
        position = lastBlank + 1;
        return BytesToText(t.data() + from, lastBlank - from);
      }
      // No usable blank means a hard cut at i. A blank, a line feed or the end lying right at the
      // cut is stepped over: «abcde fg» at width 5 gives «abcde», position 6, and then «fg».
      bool skip = i >= int32_t(t.size()) || t[i] == ' ' || t[i] == '\n';
      position = skip ? i + 1 : i;
      return BytesToText(t.data() + from, i - from);
    }
    // The end of the text was reached before width: this is the text's last line, and both flags
    // record that.
    if (i >= int32_t(t.size())) {
      ended = true;
      more = false;
      position = int32_t(t.size());
      return BytesToText(t.data() + from, i - from);
    }
    char c = t[i];
    // A line feed ends the line and is consumed; more stays true, since more text may follow.
    if (c == '\n') {
      ended = true;
      position = i + 1;
      return BytesToText(t.data() + from, i - from);
    }
    if (c == kEsc) {
      int32_t size = SequenceSize(t.data(), i, int32_t(t.size()));
      if (size < 0) {
        ended = true;
        more = false;
        // Position goes one past the end so that the next call returns the empty line. The rest of
        // the text, the broken sequence included, forms this line.
        position = int32_t(t.size()) + 1;
        return BytesToText(t.data() + from, int32_t(t.size()) - from);
      }
      i += size;
      continue;
    }
    // Only blanks are break points. Sequences are skipped above and do not count toward width.
    if (c == ' ') lastBlank = i;
    ++count;
    ++i;
  }
}

CTovVar AlignLineLeft(const CTovVar& line, int32_t width, char fill)
{
  // The line is trimmed first, so a blank that NextLine left at either end takes no room.
  CTovVar t = Trim(AsText(line));
  int32_t c = VisibleLength(t, t.Length());
  // A short line is padded on the right up to width visible bytes: «ab» at width 5 gets 3 fill
  // bytes.
  if (c < width) return Concat(t, Replicate(fill, width - c));
  return VisibleMid(t, 1, width);
}

CTovVar AlignLineRight(const CTovVar& line, int32_t width, char fill)
{
  CTovVar t = Trim(AsText(line));
  int32_t c = VisibleLength(t, t.Length());
  if (c < width) return Concat(Replicate(fill, width - c), t);
  // A line that is too long keeps its last width visible bytes: c = 12 with width 10 starts at 3
  // and keeps bytes 3 through 12.
  return VisibleMid(t, c - width + 1, width);
}

CTovVar CenterLine(const CTovVar& line, int32_t width, char fill)
{
  CTovVar t = Trim(AsText(line));
  int32_t c = VisibleLength(t, t.Length());
  if (c < width) {
    // The odd fill byte goes to the right: c = 5 with width 10 gives d = 2 fill bytes on the left
    // and 3 on the right.
    int32_t d = (width - c) / 2;
    return Concat(Concat(Replicate(fill, d), t), Replicate(fill, width - d - c));
  }
  // A line that is too long is cut evenly, with the odd byte dropped on the right: c = 13 with
  // width 10 starts at 2, dropping 1 byte on the left and 2 on the right.
  return VisibleMid(t, (c - width) / 2 + 1, width);
}

CTovVar JustifyLine(const CTovVar& line, int32_t width, char fill)
{
  CTovVar t = Trim(AsText(line));
  int32_t c = VisibleLength(t, t.Length());
  // Cut by visible bytes, as the other aligners do, so that a line of exactly
  // width with control sequences in it comes back whole.
  if (c >= width) return VisibleMid(t, 1, width);
  std::string_view b = t.TextView();

  // Blanks outside the control sequences.
  int32_t blanks = 0;
  // Blanks are counted outside sequences only, which are the same bytes the widening loop below
  // treats as blanks.
  for (int32_t i = 0; i < int32_t(b.size());) {
    if (b[i] == kEsc) {
      int32_t size = SequenceSize(b.data(), i, int32_t(b.size()));
      i = size < 0 ? int32_t(b.size()) : i + size;
      continue;
    }
    if (b[i] == ' ') ++blanks;
    ++i;
  }
  // With no gap to widen, or nothing visible, the line is left-aligned instead.
  if (c == 0 || blanks == 0) return AlignLineLeft(t, width, fill);

  // The k-th blank widens by g(k) - g(k - 1), g(k) = trunc(k * e): the extra
  // room goes to the later blanks first.
  double e = double(width - c) / blanks;
  std::string out;
  int32_t k = 0;
  int32_t previous = 0;
  for (int32_t i = 0; i < int32_t(b.size());) {
    if (b[i] == kEsc) {
      int32_t size = SequenceSize(b.data(), i, int32_t(b.size()));
      int32_t next = size < 0 ? int32_t(b.size()) : i + size;
      // Sequences are copied through whole and leave g unchanged.
      out.append(b.data() + i, size_t(next - i));
      i = next;
      continue;
    }
    if (b[i] == ' ') {
      ++k;
      // Each blank is written as fill bytes, not as itself. For width 11 and «a b c d»: c = 7,
      // there are three blanks and e = 4/3, so g = 1, 2, 4 and the gaps get 2, 2 and 3 fill bytes,
      // giving 11 visible bytes in all.
      int32_t g = int32_t(k * e);
      out.append(size_t(1 + g - previous), fill);
      previous = g;
    } else {
      out += b[i];
    }
    ++i;
  }
  return BytesToText(out.data(), int32_t(out.size()));
}

CTovVar TextLeft(const CTovVar& text, int32_t width, char fill, CTovVar separator)
{
  // The four entry points differ only in the aligner that LayOut applies to each line.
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
  std::string_view r = rest.TextView();
  CTovVar out("");
  bool first = true;
  int32_t i = 0;
  // Each round takes one word and then copies exactly one separator byte unchanged. A separator in
  // word position gives an empty word, which adds nothing.
  while (i < int32_t(r.size())) {
    int32_t n = WordLength(r.data() + i, int32_t(r.size()) - i);
    CTovVar word = ToLower(BytesToText(r.data() + i, n));
    if (n > 0) {
      // Roman numerals are tested first, so they are written upper case even as the first word.
      // Connectors stay lower case unless they come first, and every other word gets an upper-case
      // first byte.
      if (IsRomanNumeral(word))
        word = ToUpper(word);
      else if (first || !IsConnectorWord(word))
        word = WithFirstUpper(word);
      out.AppendText(word.TextView().data(), word.Length());
    }
    first = false;
    i += n;
    if (i < int32_t(r.size())) out.AppendChar(r[i++]);
  }
  return out;
}

CTovVar SplitWords(CTovVar text)
{
  CTovVar words(ListDim{0, 1});
  CTovVar rest = Trim(AsText(text));
  std::string_view r = rest.TextView();
  for (int32_t i = 0; i < int32_t(r.size());) {
    int32_t n = WordLength(r.data() + i, int32_t(r.size()) - i);
    if (n == 0) break;
    words.Item(words.AddItem()) = BytesToText(r.data() + i, n);
    // n + 1 steps over the word and the single separator after it.
    i += n + 1;
  }
  return words;
}

CTovVar AbbreviateName(const CTovVar& name)
{
  EnsureConnectorWords();
  // The name is lower-cased before splitting, so the suffix, numeral and connector tests all
  // compare lower-case words.
  CTovVar words = SplitWords(ToLower(Trim(AsText(name))));
  CTovVar suffix("");
  int32_t count = words.Count();
  if (count > 0) {
    const CTovVar& last = words.Item(count);
    bool isSuffix = true;
    // Only the last word can be a suffix. It is removed from the list and added after the
    // abbreviated name.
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
  // Trace for «maria da silva santos neto»: «neto» has become «N.», leaving four words. «maria»,
  // the first word, gives «Maria »; «da» is a connector and is dropped; «silva» gives «S. »;
  // «santos», the last word, gives «Santos ».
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
  // Trimming removes the trailing blank when there is no suffix; otherwise the blank before the
  // suffix stays as its separator.
  return Trim(Concat(out, suffix));
}

CTovVar Surname(const CTovVar& name, int32_t mode)
{
  CTovVar trimmed = Trim(AsText(name));
  std::string_view t = trimmed.TextView();
  if (t.empty()) return CTovVar("");
  // The name splits at its last blank, which memrchr finds by searching from the end. When there
  // is no blank, the whole name is the last word.
  const char* blank = static_cast<const char*>(memrchr(t.data(), ' ', t.size()));
  int32_t lastStart = blank == nullptr ? 0 : int32_t(blank - t.data()) + 1;
  CTovVar last = BytesToText(t.data() + lastStart, int32_t(t.size()) - lastStart);
  if (mode <= 0) return last;
  // rest is trimmed again, dropping any blanks that stood before the last blank.
  CTovVar rest = Trim(BytesToText(t.data(), lastStart));
  if (mode >= 2) return rest;
  last.AppendText(", ", 2);
  // «Maria da Silva» with mode 1: last is «Silva», rest is «Maria da», and the result is «Silva,
  // Maria da».
  return Concat(last, rest);
}

CTovVar BannerRow(const CTovVar& text, uint32_t row, const CTovVar& ink, const CTovVar& paper)
{
  CTovVar out("");
  // Rows past 7 give the empty text; row is unsigned, so no row lies below 0.
  if (row > 7) return out;
  std::string_view t = text.TextView();
  std::string_view in = ink.TextView();
  std::string_view pa = paper.TextView();
  for (int32_t i = 0; i < int32_t(t.size()); ++i) {
    unsigned char byte = static_cast<unsigned char>(t[i]);
    // The font covers only bytes below 0x80.
    if (byte >= 0x80) continue;
    std::string_view own(t.data() + i, 1);
    std::string_view on = !in.empty() ? in : own;
    std::string_view off = !pa.empty() ? pa : own;
    // The font has one entry per row of each byte: for 'A' (65), row 0 reads entry 520.
    uint8_t bits = kBannerFont[size_t(byte) * 8 + row];
    // Bits are read from the most significant down, so the leftmost pixel comes first; each text
    // byte adds 8 copies of on or off.
    for (int bit = 7; bit >= 0; --bit) {
      std::string_view b = (bits >> bit) & 1 ? on : off;
      out.AppendText(b.data(), int32_t(b.size()));
    }
  }
  return out;
}

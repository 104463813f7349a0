/*
 * Checks the layout routines of base/textlayout.h. Printer control sequences (ESC, a length byte
 * that counts itself, then the bytes) take no columns when lines are measured, cut, aligned or
 * broken. Names are capitalized, abbreviated and split at the surname, and a bitmap font is drawn
 * row by row. S, T and Items convert between std::string and CTovVar as raw bytes, and Seq builds
 * a well-formed sequence.
 */
#include "base/textlayout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/messages.h"
#include "base/text.h"

namespace {

std::string S(const CTovVar& v)
{
  EXPECT_EQ(v.GetType(), VAR_TEXT);
  // A null buffer stands for the empty text.
  return v.TextBuffer() == nullptr ? std::string() : std::string(v.TextBuffer(), size_t(v.Length()));
}

CTovVar T(const std::string& s) { return BytesToText(s.data(), int32_t(s.size())); }

std::vector<std::string> Items(const CTovVar& list)
{
  std::vector<std::string> out;
  for (int32_t i = 1; i <= list.Count(); ++i) out.push_back(S(list.Item(i)));
  return out;
}

// A printer control sequence: ESC, its length byte (counting itself), then the bytes.
std::string Seq(const std::string& body) { return std::string("\x1b") + char(body.size() + 1) + body; }

TEST(TextLayoutMeasure, ControlSequencesTakeNoRoom)
{
  std::string line = Seq("xy") + "ab";  // ESC, 3, x, y, a, b
  // ESC, 3, x, y is one 4-byte sequence, so only "ab" is counted.
  EXPECT_EQ(VisibleLength(T(line), int32_t(line.size())), 2);
  EXPECT_EQ(VisibleLength(CTovVar("abc"), 3), 3);
  EXPECT_EQ(VisibleLength(CTovVar(""), 0), 0);
  // A sequence that claims more bytes than the text holds: the byte length.
  std::string broken = "ab" + std::string("\x1b\x09", 2) + "c";
  // ESC with length 9 promises 8 more bytes but only "c" follows, so every byte is counted as
  // visible.
  EXPECT_EQ(VisibleLength(T(broken), int32_t(broken.size())), int32_t(broken.size()));
  // A second sequence reaching past the end is caught as well, not read beyond the text.
  std::string two = Seq("abcd") + std::string("\x1b\x05", 2) + "x";
  // Seq("abcd") is a valid 6-byte sequence, but the ESC with length 5 that follows has only "x"
  // behind it.
  EXPECT_EQ(VisibleLength(T(two), int32_t(two.size())), int32_t(two.size()));
}

TEST(TextLayoutMeasure, VisibleMidTakesSequencesAlong)
{
  // The visible bytes are a, c, d and e, and start and count are in visible bytes. A sequence just
  // before the first counted byte, or between counted bytes, comes along. One after the last
  // counted byte stays out. Start 0 acts as 1, unlike Mid.
  std::string s = "a" + Seq("B") + "cd" + Seq("N") + "e";
  struct Case { int32_t start, count; std::string expected; };
  const Case cases[] = {
      {1, 1, "a"},
      {1, 2, "a" + Seq("B") + "c"},
      {2, 1, Seq("B") + "c"},
      {2, 2, Seq("B") + "cd"},  // the sequence behind the last counted byte stays out
      {3, 9, "d" + Seq("N") + "e"},
      {6, 1, ""},
      {0, 1, "a"},
      {1, 0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(S(VisibleMid(T(s), c.start, c.count)), c.expected) << c.start << "," << c.count;
  std::string broken = "ab" + std::string("\x1b\x09", 2);
  // With a sequence running past the end, start 4 gives empty text.
  EXPECT_EQ(S(VisibleMid(T(broken), 4, 1)), "");
}

TEST(TextLayoutDeathTest, VisibleMidOfANonTextIsFatal)
{
  EXPECT_EXIT(
      {
        SetMessageAnswerHook([](const char*, const char*, int32_t) { return int32_t(ANSWER_NO); });
        VisibleMid(CTovVar(3), 1, 1);
      },
      testing::ExitedWithCode(1), "Erro 11:");
}

TEST(TextLayoutAlign, OneLineInWidth)
{
  using Fn = CTovVar (*)(const CTovVar&, int32_t, char);
  struct Case { Fn fn; const char* name; std::string line; int32_t width; char fill; std::string expected; };
  // Left and right alignment trim blanks and pad with fill. Left keeps the first width bytes of a
  // long line, right the last, and center drops from both ends. Odd padding puts the extra fill on
  // the right ("*ab**"). Justify turns gap blanks into fill, with the later gap getting the extra:
  // 7 fill over 2 gaps gives 3 then 4. A line with no gap is padded on the right, and width 0
  // gives empty text.
  const Case cases[] = {
      {AlignLineLeft, "left", "ab", 5, '.', "ab..."},
      {AlignLineLeft, "left", "  ab  ", 4, '.', "ab.."},
      {AlignLineLeft, "left", "abcdef", 4, ' ', "abcd"},
      {AlignLineRight, "right", "ab", 5, '.', "...ab"},
      {AlignLineRight, "right", "abcdef", 4, ' ', "cdef"},
      {CenterLine, "center", "abcdef", 4, ' ', "bcde"},
      {CenterLine, "center", "ab", 5, '*', "*ab**"},
      {CenterLine, "center", "ab", 6, '*', "**ab**"},
      {JustifyLine, "justify", "a b c", 10, '_', "a___b____c"},
      {JustifyLine, "justify", "aa bb", 8, ' ', "aa    bb"},
      {JustifyLine, "justify", "abc", 6, '.', "abc..."},
      {JustifyLine, "justify", "", 3, '.', "..."},
      {JustifyLine, "justify", "abcdef", 4, ' ', "abcd"},
      {AlignLineLeft, "left", "abc", 0, '.', ""},
  };
  for (const Case& c : cases) EXPECT_EQ(S(c.fn(T(c.line), c.width, c.fill)), c.expected) << c.name << " " << c.line;
}

TEST(TextLayoutAlign, ALineOfExactlyWidthComesBackWholeFromEveryAligner)
{
  using Fn = CTovVar (*)(const CTovVar&, int32_t, char);
  const Fn aligners[] = {AlignLineLeft, AlignLineRight, CenterLine, JustifyLine};
  // Five visible bytes each; the second line carries control sequences.
  const std::string lines[] = {"ab cd", Seq("xy") + "ab c" + Seq("z") + "d"};
  // A line already at the width comes back byte for byte, sequences included.
  for (const std::string& line : lines)
    for (Fn fn : aligners) EXPECT_EQ(S(fn(T(line), 5, '.')), line);
}

TEST(TextLayoutAlign, SequencesKeepTheirPlaceAndTakeNoRoom)
{
  std::string line = Seq("xy") + "ab";
  // Padding goes outside the sequence, which keeps its place before "ab".
  EXPECT_EQ(S(AlignLineLeft(T(line), 4, '.')), line + "..");
  EXPECT_EQ(S(AlignLineRight(T(line), 4, '.')), ".." + line);
  // Blanks inside a sequence are not stretched.
  std::string withBlank = "a" + Seq(" ") + " b";
  // Only the blank outside the sequence is a gap. The visible "a b" (3) needs 2 more fill, and the
  // gap blank becomes all 3.
  EXPECT_EQ(S(JustifyLine(T(withBlank), 5, '_')), "a" + Seq(" ") + "___b");
}

TEST(TextLayoutLines, NextLineBreaksAtTheLastBlankAndAtLineFeeds)
{
  // pos is a 0-based byte offset moved past the consumed text, including the blank or line feed
  // that ended the line. more stays true while text remains, and ended is true when the line
  // stopped at a line feed or at the end of the text.
  CTovVar text("aaa bbb\ncc");
  int32_t pos = 0;
  bool more = false, ended = true;
  EXPECT_EQ(S(NextLine(text, pos, more, 7, ended)), "aaa");  // 7 visible bytes reached: cut at the blank
  EXPECT_EQ(pos, 4);
  EXPECT_TRUE(more);
  EXPECT_FALSE(ended);
  EXPECT_EQ(S(NextLine(text, pos, more, 7, ended)), "bbb");
  EXPECT_EQ(pos, 8);
  EXPECT_TRUE(more);
  EXPECT_TRUE(ended);
  EXPECT_EQ(S(NextLine(text, pos, more, 7, ended)), "cc");
  EXPECT_EQ(pos, 10);
  EXPECT_FALSE(more);
  EXPECT_TRUE(ended);
  EXPECT_EQ(S(NextLine(text, pos, more, 7, ended)), "");

  pos = 0;
  // Width 0 gives empty text but still moves pos by one.
  EXPECT_EQ(S(NextLine(text, pos, more, 0, ended)), "");
  EXPECT_EQ(pos, 1);
  pos = -1;
  EXPECT_EQ(S(NextLine(text, pos, more, 5, ended)), "");
  // "pos = 0" in the call resets pos before the empty text is read.
  EXPECT_EQ(S(NextLine(CTovVar(""), pos = 0, more, 5, ended)), "");
}

TEST(TextLayoutLines, MultiLineLayouts)
{
  using Fn = CTovVar (*)(const CTovVar&, int32_t, char, CTovVar);
  struct Case { Fn fn; const char* name; std::string text; int32_t width; const char* sep; std::string expected; };
  // Each line is padded to the width, and the lines are joined with sep. With an empty sep, only
  // the first line comes back. An over-long word is cut hard, and an empty line between line feeds
  // ends the layout before "b". In justified text the last line of each paragraph stays
  // left-aligned ("cc    ", "dd ee ").
  const Case cases[] = {
      {TextLeft, "left", "aaa bbb ccc", 7, "|", "aaa    |bbb    |ccc    "},
      {TextLeft, "left", "aaa bbb ccc", 7, "", "aaa bbb"},
      {TextLeft, "left", "abcdefghij", 5, "|", "abcde|fghij|"},
      {TextLeft, "left", "a\n\nb", 3, "|", "a  |"},
      {TextLeft, "left", "\nab", 4, "|", "\nab "},  // nothing laid out: the whole text as one line
      {TextLeft, "left", "ab" + Seq("B") + "cd ef", 4, "|", "ab" + Seq("B") + "cd|ef  "},
      {TextLeft, "left", "abc", 0, "|", ""},
      {[](const CTovVar& t, int32_t w, char f, CTovVar s) { return TextRight(t, w, f, s); }, "right",
       "aaa bbb ccc", 7, "|", "    aaa|    bbb|    ccc"},
      {TextCentered, "centered", "aa bbbb", 6, "/", "  aa  / bbbb "},
      {TextJustified, "justified", "aa bb cc dd", 8, "|", "aa    bb|cc dd   "},
      {TextJustified, "justified", "aa bb cc\ndd ee", 6, "|", "aa  bb|cc    |dd ee "},
      {TextJustified, "justified", "abcdefgh ij", 4, "|", "abcd|efgh|ij  "},
  };
  for (const Case& c : cases)
    EXPECT_EQ(S(c.fn(T(c.text), c.width, ' ', CTovVar(c.sep))), c.expected) << c.name << " " << c.text;
}

TEST(TextNames, ConnectorWordsAndRomanNumerals)
{
  // The list is filled in a fixed order, with "\xE0s" as a single byte.
  EnsureConnectorWords();
  EXPECT_EQ(Items(gConnectorWords),
            (std::vector<std::string>{"da", "de", "do", "em", "na", "no", "e", "a", "o", "as", "os",
                                      std::string("\xE0s"), "dos", "das"}));
  // Only lowercase Roman letters are accepted, and "vila" fails on its 'a'.
  EXPECT_TRUE(IsRomanNumeral(CTovVar("xiv")));
  EXPECT_FALSE(IsRomanNumeral(CTovVar("XIV")));
  EXPECT_FALSE(IsRomanNumeral(CTovVar("vila")));
}

TEST(TextNames, Capitalize)
{
  struct Case { const char* text; const char* expected; };
  // Each word gets a capital and the rest lowercase. Connector words stay lowercase except as the
  // first word ("Da Silva", "O Rei"), and Roman numerals become uppercase. The ends are trimmed,
  // inner double blanks are kept, and a word after '(' is still capitalized.
  const Case cases[] = {
      {"JOSÉ DA SILVA II", "José da Silva II"},
      {"DA SILVA", "Da Silva"},
      {"rua x, 10", "Rua X, 10"},
      {"o rei de portugal", "O Rei de Portugal"},
      {"xv de novembro", "XV de Novembro"},
      {"  PÃO DE AÇÚCAR  ", "Pão de Açúcar"},
      {"ÀS VEZES E SEMPRE", "Às Vezes e Sempre"},
      {"maria  (das dores)", "Maria  (das Dores)"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(S(Capitalize(CTovVar(c.text))), c.expected) << c.text;
}

TEST(TextNames, SplitWordsStopsAtTwoSeparatorsInARow)
{
  using V = std::vector<std::string>;
  // The ends are trimmed and '-' and '/' separate words, but ", " (two separators in a row) ends
  // the list after "a".
  EXPECT_EQ(Items(SplitWords(CTovVar("  ana maria  "))), (V{"ana", "maria"}));
  EXPECT_EQ(Items(SplitWords(CTovVar("a, b"))), (V{"a"}));
  EXPECT_EQ(Items(SplitWords(CTovVar("x-y/z"))), (V{"x", "y", "z"}));
  EXPECT_EQ(Items(SplitWords(CTovVar(""))), V{});
}

TEST(TextNames, AbbreviateName)
{
  struct Case { const char* name; const char* expected; };
  // Connector words are dropped. Most inner names shrink to an initial, while the surname before a
  // trailing suffix is kept. Suffixes shorten ("Neto" to "N.", "Filho" to "F.", "Junior" to
  // "Jr."), and Roman numerals stay whole in uppercase.
  const Case cases[] = {
      {"MARIA DA SILVA SANTOS NETO", "Maria S. Santos N."},
      {"JOSE CARLOS II", "Jose Carlos II"},
      {"ANA", "Ana"},
      {"FILHO", "F."},
      {"pedro alves junior", "Pedro Alves Jr."},
      {"joao de souza f", "Joao Souza F."},
      {"luis xiv de franca", "Luis XIV Franca"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(S(AbbreviateName(CTovVar(c.name))), c.expected) << c.name;
}

TEST(TextNames, Surname)
{
  struct Case { const char* name; int32_t mode; const char* expected; };
  // Mode 1 gives "Surname, Rest", with a trailing ", " for a single word. Mode 0 gives the last
  // name and mode 2 all before it. Out of range, -3 acts like 0 and 5 like 2.
  const Case cases[] = {
      {"Maria Silva", 1, "Silva, Maria"}, {"Silva", 1, "Silva, "},       {"  Ana  Lima ", 2, "Ana"},
      {"  Ana  Lima ", 0, "Lima"},       {"Ana Maria Lima", -3, "Lima"}, {"Ana Maria Lima", 5, "Ana Maria"},
      {"", 1, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(S(Surname(CTovVar(c.name), c.mode)), c.expected) << c.name << " " << c.mode;
}

TEST(TextBanner, RowsOfTheFont)
{
  const char* const a[8] = {"..##....", ".####...", "##..##..", "##..##..",
                            "######..", "##..##..", "##..##..", "........"};
  // Each glyph is 8 rows of 8 cells. Row 8 is past the glyph and gives empty text, and several
  // bytes put their rows side by side.
  for (uint32_t row = 0; row < 8; ++row) EXPECT_EQ(S(BannerRow(CTovVar("A"), row, CTovVar("#"), CTovVar("."))), a[row]);
  EXPECT_EQ(S(BannerRow(CTovVar("A"), 8, CTovVar("#"), CTovVar("."))), "");
  EXPECT_EQ(S(BannerRow(CTovVar("0a"), 6, CTovVar("#"), CTovVar("."))), ".#####.." ".###.##.");
  // Bytes from 0x80 up have no glyph and are skipped.
  EXPECT_EQ(S(BannerRow(CTovVar("éA"), 0, CTovVar("#"), CTovVar("."))), "..##....");
  // An empty ink or paper draws with the byte itself; ink may be longer than one byte.
  EXPECT_EQ(S(BannerRow(CTovVar("A"), 0, CTovVar(""), CTovVar("."))), "..AA....");
  // The two-byte ink is repeated per cell, and the empty paper draws with 'A'.
  EXPECT_EQ(S(BannerRow(CTovVar("A"), 1, CTovVar("[]"), CTovVar(""))), "A[][][][]AAA");
  EXPECT_EQ(S(BannerRow(CTovVar(" "), 3, CTovVar("#"), CTovVar("."))), "........");
  // Control byte 1 has a glyph of its own.
  EXPECT_EQ(S(BannerRow(T(std::string(1, '\x01')), 2, CTovVar("#"), CTovVar("."))), "#.#..#.#");
}

TEST(TextBanner, EveryGlyphButNulAndBlankHasInk)
{
  // Catches a picture row lost or shifted in the font table.
  for (int code = 1; code < 128; ++code) {
    if (code == ' ') continue;
    int ink = 0;
    // Row r of code c is kBannerFont[c * 8 + r], and any nonzero row counts as ink.
    for (int row = 0; row < 8; ++row) ink += kBannerFont[size_t(code * 8 + row)] != 0;
    EXPECT_GT(ink, 0) << code;
  }
  // Code 0 has an all-zero glyph.
  for (int row = 0; row < 8; ++row) EXPECT_EQ(kBannerFont[size_t(row)], 0) << row;
}

}  // namespace

/*
 * Checks the text routines of base/text.h on CTovVar values: substrings, trims, case copies,
 * search and replace, splitting, filters and uuencoding. The helpers S, T and Items move between
 * std::string and CTovVar, so each expectation compares raw bytes, embedded NULs included. The
 * death tests install a declining answer hook inside the child process, so a wrong tag ends it
 * with exit code 1 and an "Erro 11:" message.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "base/memory.h"
#include "base/messages.h"

namespace {

// The bytes of a text, embedded NULs included.
std::string S(const CTovVar& v)
{
  // A non-fatal check, so a wrong tag records a failure and the bytes are still read.
  EXPECT_EQ(v.GetType(), VAR_TEXT);
  // The empty text may have no buffer at all (see the Trim test), so a null buffer becomes an
  // empty string.
  return v.TextBuffer() == nullptr ? std::string() : std::string(v.TextBuffer(), size_t(v.Length()));
}

// Built from an explicit length, so bytes after an embedded NUL are kept.
CTovVar T(const std::string& s) { return BytesToText(s.data(), int32_t(s.size())); }

std::vector<std::string> Items(const CTovVar& list)
{
  std::vector<std::string> out;
  // Walks indexes 1..Count(), so it assumes a base-1 list, which SplitText returns.
  for (int32_t i = 1; i <= list.Count(); ++i) out.push_back(S(list.Item(i)));
  return out;
}

TEST(TextSubstrings, MidClampsCountAndRefusesStartsOutsideTheText)
{
  struct Case { int32_t start, count; const char* expected; };
  // Starts are 1-based and a count past the end is clamped, so {3,10} gives "cdef". A start of 0,
  // a negative start or one past the 6 bytes gives empty text, as does a count of 0 or less. The
  // INT32_MIN/INT32_MAX pair checks that start plus count at the int32 limits still gives empty.
  const Case cases[] = {
      {3, 10, "cdef"}, {1, 6, "abcdef"}, {6, 5, "f"}, {0, 3, ""},  {7, 1, ""},
      {-4, 100, ""},   {2, 0, ""},       {2, -1, ""}, {INT32_MIN, INT32_MAX, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(S(Mid(CTovVar("abcdef"), c.start, c.count)), c.expected) << c.start << "," << c.count;
  EXPECT_EQ(S(Mid(CTovVar(""), 1, 1)), "");
}

TEST(TextSubstrings, LeftAndRightKeepEmbeddedNulsAndClampCounts)
{
  CTovVar t = T(std::string("ab\0cd", 5));
  EXPECT_EQ(S(Left(t, 4)), std::string("ab\0c", 4));
  // The largest unsigned count is clamped to all 5 bytes.
  EXPECT_EQ(S(Left(t, uint32_t(-1))), std::string("ab\0cd", 5));
  EXPECT_EQ(S(Left(t, 0)), "");
  EXPECT_EQ(S(Right(t, 3)), std::string("\0cd", 3));
  EXPECT_EQ(S(Right(t, 9)), std::string("ab\0cd", 5));
  EXPECT_EQ(S(Right(t, 0)), "");
  // A negative count gives empty text, not the whole text.
  EXPECT_EQ(S(Right(t, -2)), "");
  EXPECT_EQ(S(Left(CTovVar(12.5), 0)), "");  // count 0 gives the empty text whatever the tag
}

TEST(TextSubstrings, LeftOfBinaryGivesItsFirstBytesAsText)
{
  void* block = BlobAlloc(4);
  memcpy(block, "wxyz", 4);
  CTovVar bin(MakeBlob(4, block));
  // Left also takes a binary value and returns a VAR_TEXT of its first bytes; S checks the tag.
  CTovVar r = Left(bin, 2);
  EXPECT_EQ(S(r), "wx");
  EXPECT_EQ(r.Length(), 2);
}

// A fatal error asks whether to send the report; the scripted user declines.
void Decline()
{
  // Every message is answered with ANSWER_NO, so the fatal path runs to its exit without waiting
  // for a user.
  SetMessageAnswerHook([](const char*, const char*, int32_t) { return int32_t(ANSWER_NO); });
}

TEST(TextDeathTest, WrongTagsEndTheProgramWithCode11)
{
  EXPECT_EXIT({ Decline(); Mid(CTovVar(1), 1, 1); }, testing::ExitedWithCode(1), "Erro 11:");
  EXPECT_EXIT({ Decline(); Right(CTovVar(2.5), 1); }, testing::ExitedWithCode(1), "Erro 11:");
  EXPECT_EXIT({ Decline(); Left(CTovVar(2.5), 1); }, testing::ExitedWithCode(1), "Erro 11:");
  // CTovVar() is VAR_NULL, which Trim refuses like any other non-text tag.
  EXPECT_EXIT({ Decline(); Trim(CTovVar()); }, testing::ExitedWithCode(1), "Erro 11:");
  EXPECT_EXIT({ Decline(); Words(CTovVar(1), 1, CTovVar(" ")); }, testing::ExitedWithCode(1), "Erro 11:");
  // An empty separator is refused with the same code as a non-text source.
  EXPECT_EXIT({ Decline(); SplitText(CTovVar("a;b"), CTovVar("")); }, testing::ExitedWithCode(1), "Erro 11:");
  EXPECT_EXIT({ Decline(); SplitText(CTovVar(1), CTovVar(";")); }, testing::ExitedWithCode(1), "Erro 11:");
}

TEST(TextTrims, DropBlanksAndNulsAtTheEnds)
{
  // Blanks and NULs are both trimmed, but only at the ends; the blank and NUL between "ab" and the
  // end survive TrimLeft.
  CTovVar t = T(std::string("  \0ab \0", 7));
  EXPECT_EQ(S(Trim(t)), "ab");
  EXPECT_EQ(S(TrimLeft(t)), std::string("ab \0", 4));
  EXPECT_EQ(S(TrimRight(t)), std::string("  \0ab", 5));
  EXPECT_EQ(S(Trim(CTovVar("   "))), "");
  // When nothing is left, the result has no buffer at all.
  EXPECT_EQ(Trim(CTovVar("   ")).TextBuffer(), nullptr);
  EXPECT_EQ(S(Trim(CTovVar("a b"))), "a b");
}

TEST(TextBasics, InitialsSpacesReplicateAndTruncate)
{
  // Each word gives its first byte; leading or doubled blanks start no extra word.
  EXPECT_EQ(S(Initials(CTovVar("ana  maria"))), "am");
  EXPECT_EQ(S(Initials(CTovVar(" jose da silva"))), "jds");
  EXPECT_EQ(S(Spaces(3)), "   ");
  EXPECT_EQ(S(Spaces(-1)), "");
  EXPECT_EQ(S(Replicate('*', 4)), "****");
  EXPECT_EQ(S(Replicate('*', 0)), "");
  // TruncateToInt rounds toward zero, saturates at the int32 limits and maps NaN to 0.
  EXPECT_EQ(TruncateToInt(2.9), 2);
  EXPECT_EQ(TruncateToInt(-2.9), -2);
  EXPECT_EQ(TruncateToInt(1e20), INT32_MAX);
  EXPECT_EQ(TruncateToInt(-1e20), INT32_MIN);
  EXPECT_EQ(TruncateToInt(std::nan("")), 0);
}

TEST(TextCase, CopiesGoThroughTheCaseTables)
{
  EXPECT_EQ(S(UpperCase(CTovVar("ação"))), "AÇÃO");
  EXPECT_EQ(S(LowerCase(CTovVar("AÇÃO"))), "ação");
  EXPECT_EQ(S(ToLower(CTovVar("JOSÉ"))), "josé");
  EXPECT_EQ(S(ToLower(CTovVar(""))), "");
  // The single-byte mapping covers bytes above 0x7F as well as ASCII.
  EXPECT_EQ(LowerChar('\xC7'), '\xE7');  // Ç -> ç
  EXPECT_EQ(LowerChar('Z'), 'z');
  // A non-text value comes back unchanged, tag included.
  CTovVar n = UpperCase(CTovVar(7));
  EXPECT_EQ(n.GetType(), VAR_INT32);
  EXPECT_EQ(n.ToInt(), 7);
}

TEST(TextCase, ReplaceCharChangesTheGivenText)
{
  CTovVar t = T(std::string("a.b\0.c", 6));
  // ReplaceChar works in place on t and keeps going past the embedded NUL, so both dots change.
  CTovVar r = ReplaceChar(t, '.', ',');
  EXPECT_EQ(S(t), std::string("a,b\0,c", 6));
  EXPECT_EQ(S(r), S(t));
}

TEST(TextSearch, FindTextCountsFromStart)
{
  struct Case { int32_t start; const char* search; int32_t expected; };
  const Case cases[] = {
      {1, "c", 3}, {4, "c", 3}, {4, "a", 1}, {1, "x", 0}, {7, "a", 0}, {8, "a", 0}, {0, "a", 0}, {2, "bca", 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FindText(CTovVar("abcabc"), c.start, CTovVar(c.search)), c.expected) << c.start << " " << c.search;
}

TEST(TextSearch, ReplaceModesAndStart)
{
  struct Case { const char* text; int32_t start; const char* search; const char* with; int32_t mode; const char* expected; };
  // Mode 0 replaces every match from start on, mode 1 only the first, and mode 2 here removes the
  // later X. A negative start acts as 1. Matches do not overlap, so "XXX" gives "YX". A start past
  // the end, a search longer than the text, or an empty or absent search leaves the text as it is.
  const Case cases[] = {
      {"aXbXc", 1, "X", "", 0, "abc"},
      {"aXbXc", 1, "X", "", 1, "abXc"},
      {"aXbXc", 3, "X", "", 0, "aXbc"},
      {"aXbXc", -5, "X", "--", 0, "a--b--c"},
      {"aXbXc", 1, "X", "", 2, "aXbc"},
      {"XXX", 1, "XX", "Y", 0, "YX"},
      {"aXb", 4, "X", "", 0, "aXb"},
      {"ab", 1, "abc", "", 0, "ab"},
      {"ab", 1, "", "z", 0, "ab"},
      {"ab", 1, "X", "z", 0, "ab"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(S(Replace(CTovVar(c.text), c.start, CTovVar(c.search), CTovVar(c.with), c.mode)), c.expected)
        << c.text << " " << c.start << " " << c.mode;
  EXPECT_EQ(S(ReplaceAll(CTovVar("1.234.567"), CTovVar("."), CTovVar(""))), "1234567");
}

TEST(TextSearch, ReplaceGrowsFarBeyondTheOriginalSize)
{
  // 3000 one-byte matches each become 100 bytes, so the output is 100 times the input and cannot
  // be sized from it.
  std::string text(3000, 'x');
  std::string with(100, 'y');
  CTovVar r = Replace(T(text), 1, CTovVar("x"), T(with), 0);
  EXPECT_EQ(r.Length(), 300000);
  EXPECT_EQ(S(r), std::string(300000, 'y'));
}

TEST(TextSearch, ReplaceLeavesOtherTagsAndBytesBehindANulAlone)
{
  // A non-text value is returned unchanged with its tag.
  CTovVar n = Replace(CTovVar(42), 1, CTovVar("4"), CTovVar("5"), 0);
  EXPECT_EQ(n.GetType(), VAR_INT32);
  EXPECT_EQ(n.ToInt(), 42);
  // The search stops at a NUL inside the text; the rest is copied as it is.
  EXPECT_EQ(S(Replace(T(std::string("aX\0X", 4)), 1, CTovVar("X"), CTovVar("Y"), 0)), std::string("aY\0X", 4));
}

TEST(TextSplit, SplitTextKeepsEmptyPieces)
{
  using V = std::vector<std::string>;
  // Adjacent separators give an empty piece, a trailing separator gives a final empty piece, and
  // empty text gives one empty piece.
  EXPECT_EQ(Items(SplitText(CTovVar("a;b;;c"), CTovVar(";"))), (V{"a", "b", "", "c"}));
  EXPECT_EQ(Items(SplitText(CTovVar("abc;"), CTovVar(";"))), (V{"abc", ""}));
  EXPECT_EQ(Items(SplitText(CTovVar(""), CTovVar(";"))), (V{""}));
  // A multi-byte separator must match whole: "a;" does not split on ";;".
  EXPECT_EQ(Items(SplitText(CTovVar("a;;"), CTovVar(";;"))), (V{"a", ""}));
  EXPECT_EQ(Items(SplitText(CTovVar("a;"), CTovVar(";;"))), (V{"a;"}));
  EXPECT_EQ(SplitText(CTovVar("x"), CTovVar(",")).Base(), 1);
}

TEST(TextSplit, WordsCopiesUpToTheNthSeparator)
{
  struct Case { const char* text; int32_t n; const char* seps; const char* expected; };
  // The result is the text up to, not including, the nth separator, and any byte of seps counts as
  // one. An n of 0 gives empty text. A negative n, an n past the last word, or empty seps gives
  // the whole text.
  const Case cases[] = {
      {"um dois tres", 1, " ", "um"},       {"um dois tres", 2, " ", "um dois"},
      {"um dois tres", 3, " ", "um dois tres"}, {"um dois tres", 0, " ", ""},
      {"um dois tres", -1, " ", "um dois tres"}, {"a,b;c", 2, ",;", "a,b"},
      {"", 1, " ", ""},                    {"abc", 1, "", "abc"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(S(Words(CTovVar(c.text), c.n, CTovVar(c.seps))), c.expected) << c.text << " " << c.n;
  EXPECT_TRUE(Words(CTovVar("a b"), 1, CTovVar(" ")).GetBlockGrowth());
}

TEST(TextSplit, CutWordsBacksOffToABoundary)
{
  struct Case { const char* text; int32_t limit; const char* expected; };
  // A text of exactly limit bytes is still backed off to its last blank, so "ab cd" gives "ab" at
  // 5 but stays whole at 6. The ends are trimmed first, commas and dots also count as boundaries,
  // and a word longer than the limit leaves nothing.
  const Case cases[] = {
      {"ab cd ef", 5, "ab cd"}, {"ab cd", 5, "ab"},   {"ab cd", 6, "ab cd"}, {"abcdefgh", 5, ""},
      {"  ab cd  ", 6, "ab cd"}, {"ab,cd.ef", 7, "ab,cd"}, {"", 3, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(S(CutWords(CTovVar(c.text), c.limit)), c.expected) << c.text << " " << c.limit;
}

TEST(TextSplit, FirstParagraphsCutsBeforeTheNthMarker)
{
  struct Case { const char* text; int32_t n; const char* expected; };
  // The text before the nth "<BR>" is kept. With fewer markers, the cut falls before the last one,
  // and n = 0 keeps everything. The match is case-sensitive, so "<br>" is not a marker.
  const Case cases[] = {
      {"A<BR>B<BR>C", 1, "A"}, {"A<BR>B<BR>C", 2, "A<BR>B"}, {"A<BR>B<BR>C", 3, "A<BR>B"},
      {"A<BR>B<BR>C", 9, "A<BR>B"}, {"A<BR>B", 5, "A"}, {"A<BR>B", 0, "A<BR>B"},
      {"A<br>B", 1, "A<br>B"}, {"", 1, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(S(FirstParagraphs(CTovVar(c.text), c.n)), c.expected) << c.text << " " << c.n;
}

TEST(TextFilters, StripTagsAndUnquote)
{
  // A backslash before '<' keeps that tag, with the backslash. An unterminated tag is dropped to
  // the end, and a trailing backslash stays.
  EXPECT_EQ(S(StripTags(CTovVar("a<b>c\\<d>e"))), "ac\\<d>e");
  EXPECT_EQ(S(StripTags(CTovVar("x<b unterminated"))), "x");
  EXPECT_EQ(S(StripTags(CTovVar("end\\"))), "end\\");
  // Unlike Unquote, StripTags turns a non-text value into empty text.
  EXPECT_EQ(S(StripTags(CTovVar(3))), "");

  struct Case { const char* text; const char* expected; };
  const Case cases[] = {
      {"\"abc\"", "abc"}, {"'abc'", "abc"}, {"'abc\"", "'abc\""}, {"\"\"", ""}, {"\"", ""}, {"abc", "abc"}, {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(S(Unquote(CTovVar(c.text))), c.expected) << c.text;
  EXPECT_EQ(Unquote(CTovVar(5)).GetType(), VAR_INT32);
}

TEST(TextFilters, DigitsOnlyWidthAndZeroFill)
{
  struct Case { const char* text; int32_t width; bool zeroFill; const char* expected; };
  // Only digits are kept, cut to the first width of them. Width 0 means all digits without zero
  // fill but none with it. Zero fill pads on the left, here past 20 digits.
  const Case cases[] = {
      {"12.345-6", 4, false, "1234"},
      {"12.345-6", 0, false, "123456"},
      {"12.345-6", 8, true, "00123456"},
      {"12.345-6", 4, true, "1234"},
      {"0012", 6, true, "000012"},
      {"abc", 3, true, "000"},
      {"", 5, true, "00000"},
      {"", 5, false, ""},
      {"123", 0, true, ""},
      {"12345678901234567890123", 25, true, "0012345678901234567890123"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(S(DigitsOnly(CTovVar(c.text), c.width, c.zeroFill)), c.expected) << c.text << " " << c.width;
  // Blanks and punctuation go. The result has block growth on, and a non-text value gives empty
  // text.
  CTovVar kept = KeepDigits(CTovVar("(11) 9876-5432"));
  EXPECT_EQ(S(kept), "1198765432");
  EXPECT_TRUE(kept.GetBlockGrowth());
  EXPECT_EQ(S(KeepDigits(CTovVar(12))), "");
}

TEST(TextFilters, TakeTokenShortensTheText)
{
  // TakeToken returns the part before the first comma and removes it, with the comma, from t. The
  // last token leaves t empty, and a leading comma gives an empty token.
  CTovVar t("a,b,c");
  EXPECT_EQ(S(TakeToken(t)), "a");
  EXPECT_EQ(S(t), "b,c");
  EXPECT_EQ(S(TakeToken(t)), "b");
  EXPECT_EQ(S(TakeToken(t)), "c");
  EXPECT_EQ(S(t), "");
  CTovVar lead(",x");
  EXPECT_EQ(S(TakeToken(lead)), "");
  EXPECT_EQ(S(lead), "x");
}

TEST(TextFilters, FileExtensionAndEmailAddress)
{
  // The extension is what follows the last dot. No dot or a null name gives empty text.
  EXPECT_EQ(S(FileExtension("relatorio.final.pdf")), "pdf");
  EXPECT_EQ(S(FileExtension("LEIAME")), "");
  EXPECT_EQ(S(FileExtension(nullptr)), "");

  struct Case { const char* text; bool ok; };
  const Case cases[] = {
      {"a@b.", true}, {"ana@empresa.com.br", true}, {"@b.c", false}, {"a.b@", false},
      {"a@b@c.d", false}, {"a@bc", false}, {"a.b@c", false}, {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsEmailAddress(CTovVar(c.text)), c.ok) << c.text;
}

TEST(TextFilters, UuEncodeLines)
{
  // Every line ends in '\n' and the output always closes with a "`" line, even for empty input.
  EXPECT_EQ(S(UuEncode(CTovVar("Cat"))), "#0V%T\n`\n");
  EXPECT_EQ(S(UuEncode(CTovVar(""))), "`\n");
  std::string bytes;
  for (int i = 0; i < 50; ++i) bytes += char(i);
  // 50 bytes need two data lines before the closing line, and the result has block growth on.
  CTovVar r = UuEncode(T(bytes));
  EXPECT_TRUE(r.GetBlockGrowth());
  EXPECT_EQ(S(r),
            "M``$\"`P0%!@<(\"0H+#`T.#Q`1$A,4%187&!D:&QP='A\\@(2(C)\"4F)R@I*BLL\n"
            "%+2XO,#$`\n"
            "`\n");
}

}  // namespace

// Case, Abicomp, HTML and plain-letter conversions of Windows-1252 texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/chartables.h"
#include "base/memory.h"

namespace {

// Texts are read through TextBuffer and binaries through the blob data, both for Length bytes, so
// inner NULs are kept; any other type or an empty value gives "".
std::string Bytes(const CTovVar& v)
{
  if (v.GetType() == VAR_TEXT)
    return v.Length() > 0 ? std::string(v.TextBuffer(), size_t(v.Length())) : std::string();
  if (v.GetType() == VAR_BINARY && v.Length() > 0)
    return std::string(static_cast<const char*>(v.GetBlob().data), size_t(v.Length()));
  return std::string();
}

// Appending with an explicit length keeps a NUL inside the bytes, where building from a C string
// would end the value there.
CTovVar Text(const std::string& bytes)
{
  CTovVar v("");
  if (!bytes.empty())
    v.AppendText(bytes.data(), int32_t(bytes.size()));
  return v;
}

// Copies the bytes into a block from BlobAlloc and wraps it with MakeBlob; an empty input gets a
// zero-length blob with no block.
CTovVar Binary(const std::string& bytes)
{
  if (bytes.empty())
    return CTovVar(MakeBlob(0, nullptr));
  void* block = BlobAlloc(bytes.size());
  std::memcpy(block, bytes.data(), bytes.size());
  return CTovVar(MakeBlob(int32_t(bytes.size()), block));
}

// Gives the byte value of a char, so bytes above 0x7F compare as 128-255 and index the 256-entry
// tables without going negative.
unsigned char U(char c) { return static_cast<unsigned char>(c); }

TEST(CaseTables, SingleBytes)
{
  struct Case {
    unsigned char in, upper, lower;
  } cases[] = {
      {U('a'), U('A'), U('a')},   {U('Z'), U('Z'), U('z')},   {U('ç'), U('Ç'), U('ç')},
      {U('Ç'), U('Ç'), U('ç')},   {U('ð'), U('Õ'), U('ð')},   {U('Ð'), U('Ð'), U('Ð')},
      {U('ø'), U('ø'), U('ø')},   {U('Ø'), U('Ø'), U('Ø')},   {U('ß'), U('ß'), U('ß')},
      {U('þ'), U('þ'), U('þ')},   {U('ÿ'), U('ÿ'), U('ÿ')},   {U('÷'), U('÷'), U('÷')},
      {U('×'), U('×'), U('×')},   {U('ý'), U('Ý'), U('ý')},   {U('µ'), U('µ'), U('µ')},
      {0x00, 0x20, 0x20},         {'\n', 0x20, 0x20},         {'\r', 0x20, 0x20},
      {'\t', '\t', '\t'},         {0x0B, 0x0B, 0x0B},         {0x0E, 0x0E, 0x0E},
      {0x0F, 0x20, 0x20},         {0x1F, 0x20, 0x20},         {'@', '@', '@'},
      {'[', '[', '['},            {'{', '{', '{'},            {0x7F, 0x7F, 0x7F},
      {0x9A, 0x9A, 0x9A},  // š has no partner in these tables
  };
  // Upper case is checked through UpperChar and lower case through the table itself. NUL, line
  // feed, carriage return, 0x0F and 0x1F become a blank in both tables, while tab, 0x0B and 0x0E
  // stay.
  for (const Case& c : cases) {
    // Prints the failing byte in hex.
    SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << int(c.in));
    EXPECT_EQ(U(UpperChar(char(c.in))), c.upper);
    EXPECT_EQ(gLowerCaseTable[c.in], c.lower);
  }
}

TEST(CaseTables, EveryLetterThatChangesCaseComesBack)
{
  // ð is the one letter whose upper case (Õ) belongs to another letter.
  for (int b = 0; b < 256; ++b) {
    unsigned char up = gUpperCaseTable[b];
    // Bytes below 0x20 are skipped because the control characters that change become a blank,
    // which has no way back.
    if (b >= 0x20 && up != b && b != U('ð')) {
      SCOPED_TRACE(b);
      EXPECT_EQ(gLowerCaseTable[up], b);
    }
    // Every byte changed by the lower table must return through the upper table, with no
    // exception.
    unsigned char low = gLowerCaseTable[b];
    if (b >= 0x20 && low != b) {
      SCOPED_TRACE(b);
      EXPECT_EQ(gUpperCaseTable[low], b);
    }
  }
}

TEST(CaseConversion, InPlace)
{
  // The line feed in the middle is expected to come out as a blank, as it does in UpperChar.
  char buf[] = "Ação é\nJÁ";
  EXPECT_EQ(UpperInPlace(buf, int32_t(std::strlen(buf))), buf);
  EXPECT_STREQ(buf, "AÇÃO É JÁ");
  EXPECT_STREQ(LowerInPlace(buf, 4), "ação É JÁ");  // only the given length
  // A null buffer gives back null.
  EXPECT_EQ(UpperInPlace(nullptr, 5), nullptr);
}

TEST(CaseConversion, ToUpperOfValues)
{
  EXPECT_EQ(Bytes(ToUpper(CTovVar("ação"))), "AÇÃO");

  CTovVar empty = ToUpper(CTovVar(""));
  EXPECT_EQ(empty.GetType(), VAR_TEXT);
  EXPECT_EQ(empty.Length(), 0);
  // An empty binary comes back as a text, not as a binary.
  EXPECT_EQ(ToUpper(Binary("")).GetType(), VAR_TEXT);

  // A binary keeps its type, and every byte of its length is converted.
  CTovVar bin = ToUpper(Binary(std::string("ab\0ç", 4)));
  EXPECT_EQ(bin.GetType(), VAR_BINARY);
  EXPECT_EQ(Bytes(bin), "AB Ç");  // NUL turns into a blank like in texts

  // A value that is neither text nor binary comes back with its type and value unchanged.
  CTovVar number = ToUpper(CTovVar(42));
  EXPECT_EQ(number.GetType(), VAR_INT32);
  EXPECT_EQ(number.ToInt(), 42);

  // ToUpper returns a new value, and its argument keeps its lower-case text.
  CTovVar original("abc");
  ToUpper(original);
  EXPECT_STREQ(original.GetText(), "abc");
}

TEST(Abicomp, TableAndValues)
{
  struct Case {
    unsigned char in, out;
  } cases[] = {
      {U('é'), 0xC8}, {U('ç'), 0xC6}, {U('Ç'), 0xA6}, {U('ã'), 0xC4}, {U('Õ'), 0xB3}, {U('©'), 'c'},
      {U('Å'), 'A'},  {U('å'), 'a'},  {U('Ð'), 'D'},  {U('×'), 'X'},  {U('Ø'), '0'},  {U('ø'), '0'},
      {U('¡'), 0xC0}, {U('ÿ'), 0xDA}, {U('þ'), 0x20}, {U('ð'), 0xDC}, {U('º'), 0xDD}, {U('ß'), 0xDB},
      {0xA0, 0xA0},   {0x80, 0x80},   {'A', 'A'},     {0x00, 0x00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << int(c.in));
    // Bytes without an Abicomp code map to an ASCII look-alike, such as © to c and Ø to 0, or to a
    // blank for þ; 0x80, 0xA0, ASCII and NUL stay as they are.
    EXPECT_EQ(gAbicompTable[c.in], c.out);
  }

  // Every byte of the length is mapped, also behind a NUL, and the tag is kept.
  CTovVar text = AnsiToAbicomp(Text(std::string("é\0ç", 3)));
  EXPECT_EQ(text.GetType(), VAR_TEXT);
  EXPECT_EQ(Bytes(text), std::string("\xC8\0\xC6", 3));
  CTovVar bin = AnsiToAbicomp(Binary("ã"));
  EXPECT_EQ(bin.GetType(), VAR_BINARY);
  EXPECT_EQ(Bytes(bin), "\xC4");
  // A double passes through unchanged.
  EXPECT_EQ(AnsiToAbicomp(CTovVar(2.5)).ToDouble(), 2.5);
}

TEST(HtmlEncode, Cases)
{
  struct Case {
    const char* text;
    const char* prefix;
    bool entities;
    const char* expected;
  } cases[] = {
      {"a\nb", "> ", false, "> a\r\n<BR>> b"},
      {"x  y", "", false, "x&nbsp;&nbsp;y"},
      {"x   y", "", false, "x&nbsp;&nbsp; y"},
      {"Ä & Ö", "", true, "&Auml; &amp; &Ouml;"},
      {"Ä & Ö", "", false, "Ä & Ö"},
      // each entity once: "&" goes first, and no entity is encoded again
      {"<&lt;>", "", true, "&lt;&amp;lt;&gt;"},
      {"ÆÐÞæðþ", "", true, "&AElig;&ETH;&THORN;&aelig;&eth;&thorn;"},
      {"€™“”‘’—–", "", true, "&euro;&trade;&ldquo;&rdquo;&lsquo;&rsquo;&mdash;&ndash;"},
      {"\"±°×÷¼½¾©®¢£«»", "", true,
       "&quot;&plusmn;&deg;&times;&divide;&frac14;&frac12;&frac34;&copy;&reg;&cent;&pound;&laquo;&raquo;"},
      {"Ação", "", true, "A&ccedil;&atilde;o"},
      {"'š", "", true, "'š"},  // characters without an entity stay
      // the prefix is in front of every line and its blanks count too
      {" a\n b", "  ", false, "&nbsp;&nbsp; a\r\n<BR>&nbsp;&nbsp; b"},
      {"", "> ", true, "> "},
  };
  // Each line feed becomes CRLF, then <BR>, then the prefix. In the runs tested, two blanks give
  // two &nbsp; and a third blank stays plain.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The entities flag governs only the character entities; blanks and line breaks are handled
    // either way.
    EXPECT_EQ(Bytes(HtmlEncode(CTovVar(c.text), CTovVar(c.prefix), c.entities)), c.expected);
  }
}

TEST(HtmlEncode, BytesBehindANulAreLeftAsTheyAre)
{
  // Encoding stops at the first NUL: only "a<\n" is encoded with its prefix, and the remaining
  // "\0<\n" is copied byte for byte.
  CTovVar r = HtmlEncode(Text(std::string("a<\n\0<\n", 6)), CTovVar("|"), true);
  EXPECT_EQ(Bytes(r), std::string("|a&lt;\r\n<BR>|") + std::string("\0<\n", 3));
}

TEST(HtmlEncodeBasic, Cases)
{
  struct Case {
    const char* text;
    const char* prefix;
    bool entities;
    const char* expected;
  } cases[] = {
      {"it's", "", true, "it&#39;s"},
      {"<a href=\"x\">&</a>", "", true, "&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;"},
      {"é  \"&\"", "", false, "é  \"&\""},
      {"x  ç", "", true, "x  ç"},  // blanks and accents stay
      {"a\nb\n", "# ", true, "# a\r\n<BR># b\r\n<BR># "},
  };
  // Only the quote, the apostrophe (as &#39;) and the markup characters are encoded, and only when
  // entities is true; blanks and accents are never touched. Each line break, including a trailing
  // one, still gets CRLF, <BR> and the prefix.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Bytes(HtmlEncodeBasic(CTovVar(c.text), CTovVar(c.prefix), c.entities)), c.expected);
  }
}

TEST(AlphaNumeric, Cases)
{
  struct Case {
    const char* text;
    bool replace;
    const char* expected;
  } cases[] = {
      {"São Paulo - SP!", false, "São Paulo  SP"},
      {"São Paulo - SP!", true, "Sao Paulo  SP"},
      {"Ø1", true, "01"},
      {"Ø1", false, "Ø1"},
      {"ÐðÿÆç", true, "deyAc"},
      {"ß€µ\t\r\n_-.", true, ""},  // not letters of the table: dropped
      {"R$ 1.234,56", false, "R 123456"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // With replace set, accented letters become plain ones (Ø becomes the digit 0); without it
    // they are kept. Punctuation, symbols, control characters and the underscore are dropped,
    // while blanks stay.
    CTovVar r = AlphaNumeric(CTovVar(c.text), c.replace);
    EXPECT_EQ(Bytes(r), c.expected);
    // Every result has block growth set.
    EXPECT_TRUE(r.GetBlockGrowth());
  }

  // Unlike AnsiToAbicomp, AlphaNumeric stops at the first NUL.
  CTovVar stopsAtNul = AlphaNumeric(Text(std::string("ab\0cd", 5)), true);
  EXPECT_EQ(Bytes(stopsAtNul), "ab");

  // A number gives an empty text, not the number, and that text also has block growth set.
  CTovVar notText = AlphaNumeric(CTovVar(123), true);
  EXPECT_EQ(notText.GetType(), VAR_TEXT);
  EXPECT_EQ(notText.Length(), 0);
  EXPECT_TRUE(notText.GetBlockGrowth());
}

TEST(RemoveAccents, Cases)
{
  struct Case {
    std::string text, expected;
  } cases[] = {
      {"Ação   Já", "Acao Ja"},
      {"ÄÖ", "AO"},
      {"ÁÀÂÄÃÅÆáàâäãåæÇçÐð", "AAAAAAAaaaaaaaCcde"},
      {"ÉÈÊËéèêëÍÌÎÏíìîïÑñ", "EEEEeeeeIIIIiiiiNn"},
      {"ÓÒÔÖÕóòôöõØøÚÙÛÜúùûüÝýÿ", "OOOOOooooo00UUUUuuuuYyy"},
      {"ßþ", "ßþ"},
      {"a" + std::string(10, ' ') + "b", "a b"},
      {"a" + std::string(11, ' ') + "b", "a b"},
      {"a" + std::string(2, ' ') + "b" + std::string(9, ' ') + "c", "a b c"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Besides mapping accents, Ø and ø become the digit 0, ß and þ stay, and any run of blanks
    // from 2 to 11 long shrinks to one.
    EXPECT_EQ(Bytes(RemoveAccents(Text(c.text))), c.expected);
  }
  // A value that is not a text comes back unchanged.
  EXPECT_EQ(RemoveAccents(CTovVar(7)).ToInt(), 7);
}

}  // namespace

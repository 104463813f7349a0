// Value helpers of the database and account code: scrambling, options, the
// debug trace, keyed lookups, serialised values and choice items.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/dbhelpers.h"
#include "base/messages.h"
#include "base/serialize.h"
#include "itemlist.h"
#include "platform/textconv.h"

namespace {

TEST(XorScramble, IsItsOwnInverse)
{
  // An empty text stays empty. For each key and text, the length is kept, and scrambling twice
  // with the same key gives back the original.
  EXPECT_EQ(XorScramble(CTovVar(""), 77).Length(), 0);
  const char* texts[] = {"quillbern", "Senha com acentuação", "A"};
  for (int32_t key : {0, 1, 0x5A, 255, 1000}) {
    for (const char* text : texts) {
      CTovVar scrambled = XorScramble(CTovVar(text), key);
      EXPECT_EQ(scrambled.Length(), int32_t(std::strlen(text)));
      EXPECT_EQ(std::string(XorScramble(scrambled, key).GetText()), text);
    }
  }
  // Byte i is XORed with key + i: a NUL may appear and counts in the length.
  CTovVar s = XorScramble(CTovVar("AB"), 0x41);
  ASSERT_EQ(s.Length(), 2);
  EXPECT_EQ(s.GetText()[0], 0);
  EXPECT_EQ(uint8_t(s.GetText()[1]), uint8_t('B' ^ 0x42));
  // A value that is not text ends the process with exit code 1 and an error message.
  EXPECT_EXIT(XorScramble(CTovVar(12), 1), testing::ExitedWithCode(1), "Tipo inv");
}

TEST(GetOptionValue, LastMatchingArgumentWins)
{
  // Options are written /NAME=value, and the name must match whole and in the same case. /XY and
  // /x do not match X, a bare /X gives its own name, and the later of two matches wins.
  struct Case {
    std::vector<const char*> args;
    const char* expected;
  } cases[] = {
      {{"prog", "/XY=1"}, ""},
      {{"prog", "/X"}, "X"},
      {{"prog", "/X=1", "/X=2"}, "2"},
      {{"prog", "/x=1"}, ""},
      {{"/X=0"}, "0"},  // index 0 is looked at too
  };
  for (const Case& c : cases) {
    SetCommandLine(int(c.args.size()), c.args.data());
    EXPECT_EQ(std::string(GetOptionValue("X").GetText()), c.expected);
  }
  // The command line is global, so it is cleared for the tests that follow.
  SetCommandLine(0, nullptr);
}

TEST(MaskSecrets, HidesPasswordsAndPasswordOptions)
{
  // A quoted password, doubled quotes included, becomes eight asterisks, and so does the value of
  // /DBPSW up to the next space.
  EXPECT_EQ(std::string(MaskSecrets("ALTER USER A PASSWORD 'x''y' GRANT").GetText()),
            "ALTER USER A PASSWORD '********' GRANT");
  EXPECT_EQ(std::string(MaskSecrets("vantiro /DBPSW=segredo /X=1").GetText()), "vantiro /DBPSW=******** /X=1");
  EXPECT_EQ(std::string(MaskSecrets("SELECT 1").GetText()), "SELECT 1");
}

// Runs in a death-test child. Without /TOV_DEBUG nothing is traced, so stderr holds only END.
void TraceWithout()
{
  const char* args[] = {"prog"};
  SetCommandLine(1, args);
  DebugTrace("a.cpp", 1, "x");
  std::fprintf(stderr, "END");
  std::exit(0);
}

// With the option on, the trace starts with an event-stream header and writes each call as
// file->line followed by the masked text. A null text gives the prefix alone.
void TraceWith()
{
  const char* args[] = {"prog", "/TOV_DEBUG=1"};
  SetCommandLine(2, args);
  DebugTrace("a.cpp", 12, " PASSWORD 'segredo'");
  DebugTrace("b.cpp", 3, nullptr);
  std::exit(0);
}

TEST(DebugTrace, OnlyWithTheOptionAndWithoutPasswords)
{
  // Each in a fresh process: the switch is settled once.
  EXPECT_EXIT(TraceWithout(), testing::ExitedWithCode(0), "^END$");
  EXPECT_EXIT(TraceWith(),
      testing::ExitedWithCode(0),
      "Content-Type: text-event-stream\n\na.cpp->12 PASSWORD '\\*\\*\\*\\*\\*\\*\\*\\*'\nb.cpp->3\n");
}

TEST(ListLookupValue, FindsRowsByKeyColumn)
{
  CTovVar list(ListDim{0, 1});
  for (int i = 1; i <= 3; ++i) {
    CTovVar row(ListDim{2, 1});
    row.Item(1) = CTovVar(i * 10);
    row.Item(2) = CTovVar(std::string(size_t(i), 'x').c_str());
    list.Append(row);
  }
  // Column 1 holds the key. Result column 0 asks for the row number, so key 20 gives row 2, and a
  // missing key gives the default.
  EXPECT_EQ(ListLookupValue(list, 1, 20, 0, -1).ToInt(), 2);
  EXPECT_EQ(std::string(ListLookupValue(list, 1, 30, 2, "none").GetText()), "xxx");
  EXPECT_EQ(std::string(ListLookupValue(list, 1, 40, 2, "none").GetText()), "none");
}

TEST(ValueFromBytes, RebuildsSerialisedValues)
{
  CTovVar list(ListDim{0, 1});
  list.Append(CTovVar("texto"));
  list.Append(CTovVar(int64_t(1) << 40));
  CTovVar bytes = SerializeToText(list);
  // A list holding a text and a 64-bit number survives SerializeToText followed by ValueFromBytes.
  CTovVar back = ValueFromBytes(bytes);
  ASSERT_TRUE(back.IsList());
  ASSERT_EQ(back.Count(), 2);
  EXPECT_EQ(std::string(back.Item(1).GetText()), "texto");
  EXPECT_EQ(back.Item(2).ToInt64(), int64_t(1) << 40);
  // An empty blob rebuilds as the 32-bit integer 0, while a non-text value such as 1.5 ends the
  // process.
  CTovVar empty = ValueFromBytes(CTovVar(MakeBlob(0, nullptr)));
  EXPECT_EQ(empty.GetType(), VAR_INT32);
  EXPECT_EQ(empty.ToInt(), 0);
  EXPECT_EXIT(ValueFromBytes(CTovVar(1.5)), testing::ExitedWithCode(1), "Tipo inv");
}

TEST(CopyChoiceItems, KeepsTheSelectionWhenItIsThere)
{
  ItemList source, target;
  source.Append(ToWx("Maçã"));
  source.Append(ToWx("Pera"));
  target.Append(ToWx("Pera"));
  target.SetSelection(0);
  // The target's items are replaced by the source's, and its selected string, Pera, is selected
  // again at its new index 1.
  CopyChoiceItems(&target, &source);
  ASSERT_EQ(target.GetCount(), 2u);
  EXPECT_EQ(FromWx(target.GetString(0)), "Maçã");
  EXPECT_EQ(target.GetSelection(), 1);

  ItemList unselected;
  unselected.Append(ToWx("Uva"));
  // A list with no selection ends with its first item selected.
  CopyChoiceItems(&unselected, &source);
  EXPECT_EQ(unselected.GetSelection(), 0);
}

}  // namespace

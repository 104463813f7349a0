// The value type: constructors, text storage, list storage, copy and clear.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <utility>

#include "base/memory.h"
#include "base/tovvar.h"
#include "base/varindex.h"

namespace {

CTovVar List(uint32_t count, int8_t base = 1) { return CTovVar(ListDim{count, base}); }

TEST(TovVarConstruct, ScalarTagsAndLengths)
{
  struct Case {
    CTovVar v;
    int tag;
    int32_t length;
  };
  char buf[1];
  Case cases[] = {
      {CTovVar(), VAR_NULL, 0},
      {CTovVar(1.5), VAR_DOUBLE, 8},
      {CTovVar(1.5f), VAR_DOUBLE, 8},
      {CTovVar(int32_t(-7)), VAR_INT32, 4},
      {CTovVar(uint32_t(0xFFFFFFFFu)), VAR_INT32, 4},
      {CTovVar(short(-2)), VAR_INT32, 4},
      {CTovVar(char(-3)), VAR_INT32, 4},
      {CTovVar((unsigned char)200), VAR_INT32, 4},
      {CTovVar(true), VAR_INT32, 4},
      {CTovVar(int64_t(1) << 40), VAR_INT64, 8},
      {CTovVar(uint64_t(1) << 63), VAR_INT64, 8},
      {CTovVar(PackedDate::FromInt32(PackDate(31, 12, 2026))), VAR_DATE, 4},
      {CTovVar(static_cast<void*>(buf)), VAR_POINTER, 4},
      {CTovVar(MakePtrArrayHeader(buf, 1, 2, 10)), VAR_PTRARRAY, 16},
      {CTovVar(IndexBuckets{503}), VAR_INDEX, 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.v.GetType(), c.tag);
    EXPECT_EQ(c.v.Length(), c.length) << "tag " << c.tag;
  }
}

TEST(TovVarConstruct, IntegersKeepTheirBitsAndSign)
{
  EXPECT_EQ(CTovVar(short(-2)).u.i32, -2);
  EXPECT_EQ(CTovVar(char(-3)).u.i32, -3);
  EXPECT_EQ(CTovVar((unsigned short)0xFFFF).u.i32, 0xFFFF);
  EXPECT_EQ(CTovVar((unsigned char)200).u.i32, 200);
  EXPECT_EQ(CTovVar(uint32_t(0xFFFFFFFFu)).u.i32, -1);
  // long is 64-bit here and must not be narrowed.
  long big = 5000000000L;
  CTovVar v(big);
  EXPECT_EQ(v.GetType(), VAR_INT64);
  EXPECT_EQ(v.u.i64, 5000000000LL);
  EXPECT_EQ(CTovVar(LLONG_MIN).u.i64, LLONG_MIN);
}

TEST(TovVarConstruct, SmallRoutines)
{
  EXPECT_EQ(PackDate(5, 3, 2024), 2024 * 65536 + 3 * 256 + 5);
  PackedDate d = PackedDate::FromInt32(PackDate(5, 3, 2024));
  EXPECT_EQ(d.day, 5);
  EXPECT_EQ(d.month, 3);
  EXPECT_EQ(d.year, 2024);
  EXPECT_EQ(MakeInt64(0xDEADBEEFu, 0x12345678u), int64_t(0x12345678DEADBEEFLL));
  uint32_t lo = 0, hi = 0;
  SplitInt64(lo, hi, -2);
  EXPECT_EQ(lo, 0xFFFFFFFEu);
  EXPECT_EQ(hi, 0xFFFFFFFFu);
  char byte = 0;
  EXPECT_EQ(MakeBlob(0, &byte).data, nullptr);
  EXPECT_EQ(MakeBlob(1, &byte).data, &byte);
}

TEST(TovVarText, EmptyTextHasNoBuffer)
{
  for (const char* p : {static_cast<const char*>(nullptr), ""}) {
    CTovVar v(p);
    EXPECT_EQ(v.GetType(), VAR_TEXT);
    EXPECT_EQ(v.Length(), 0);
    EXPECT_FALSE(v.HasBuffer());
    CTovVar copy(v);
    EXPECT_EQ(copy.GetType(), VAR_TEXT);
    EXPECT_FALSE(copy.HasBuffer());
  }
  CTovVar abc("abc");
  EXPECT_TRUE(abc.HasBuffer());
  EXPECT_EQ(abc.Length(), 3);
  EXPECT_STREQ(abc.TextBuffer(), "abc");
}

TEST(TovVarText, AppendsAndShortening)
{
  CTovVar v("abcd");
  v.AppendText("ef", 0);
  EXPECT_STREQ(v.TextBuffer(), "abcdef");
  v.AppendText("xyz", 2);
  EXPECT_STREQ(v.TextBuffer(), "abcdefxy");
  v.AppendText(nullptr, -6);
  EXPECT_STREQ(v.TextBuffer(), "ab");
  EXPECT_EQ(v.Length(), 2);
  v.AppendText(nullptr, -2);
  EXPECT_EQ(v.Length(), 0);
  EXPECT_FALSE(v.HasBuffer());

  // A NUL byte counts in the length.
  CTovVar z("");
  z.AppendChar('a');
  z.AppendChar('\0');
  z.AppendChar('b');
  EXPECT_EQ(z.Length(), 3);
  EXPECT_EQ(z.GetChar(1), 0);
  EXPECT_EQ(z.GetChar(2), 'b');
  EXPECT_EQ(z.TextBuffer()[3], 0);

  // Appends do nothing on other tags.
  CTovVar n(5);
  n.AppendText("x");
  n.AppendChar('y');
  EXPECT_EQ(n.GetType(), VAR_INT32);
  EXPECT_EQ(n.u.i32, 5);
}

TEST(TovVarText, GetAndSetCharBounds)
{
  CTovVar v("xyz");
  EXPECT_EQ(v.GetChar(-1), 0);
  EXPECT_EQ(v.GetChar(3), 0);
  v.SetChar(3, 'q');
  v.SetChar(1, 'Y');
  EXPECT_STREQ(v.TextBuffer(), "xYz");
}

TEST(TovVarText, BlockGrowthSizesInBlocksOf4096)
{
  CTovVar v("");
  v.SetBlockGrowth(true);
  v.Reserve(4095);
  EXPECT_TRUE(v.HasBuffer());
  EXPECT_EQ(v.BlockCapacity(), 0);  // a fresh buffer does not record its block
  v.Reserve(4095);
  EXPECT_EQ(v.BlockCapacity(), 4096);
  v.Reserve(4096);
  EXPECT_EQ(v.BlockCapacity(), 8192);
  EXPECT_EQ(v.Length(), 0);  // Reserve never changes the length

  // Built up byte by byte, the text stays intact across block changes.
  CTovVar big("");
  big.SetBlockGrowth(true);
  for (int i = 0; i < 10000; ++i)
    big.AppendChar(char('a' + i % 26));
  ASSERT_EQ(big.Length(), 10000);
  EXPECT_EQ(big.BlockCapacity(), 12288);
  for (int i = 0; i < 10000; i += 997)
    EXPECT_EQ(big.GetChar(i), char('a' + i % 26));

  // Copies carry the flag; constructors clear it; Clear keeps it.
  CTovVar copy(big);
  EXPECT_TRUE(copy.GetBlockGrowth());
  EXPECT_FALSE(CTovVar("x").GetBlockGrowth());
  big.Clear();
  EXPECT_TRUE(big.GetBlockGrowth());
}

TEST(TovVarText, ReserveTurnsOtherTagsIntoEmptyText)
{
  CTovVar v(3.25);
  v.Reserve(10);
  EXPECT_EQ(v.GetType(), VAR_TEXT);
  EXPECT_EQ(v.Length(), 0);
  std::memcpy(v.TextBuffer(), "0123456789", 10);
  v.SetTextLength(10);
  EXPECT_STREQ(v.TextBuffer(), "0123456789");
}

TEST(TovVarList, BasesAndBounds)
{
  for (int8_t base : {int8_t(1), int8_t(0), int8_t(-128), int8_t(127)}) {
    CTovVar l = List(3, base);
    EXPECT_EQ(l.Count(), 3);
    EXPECT_EQ(l.Base(), base);
    l.Item(base) = CTovVar(10);
    l.Item(base + 2) = CTovVar(30);
    EXPECT_EQ(l.Item(base).u.i32, 10);
    // doubles truncate toward zero
    EXPECT_EQ(l[CTovVar(double(base + 2) + (base + 2 >= 0 ? 0.9 : -0.9))].u.i32, 30);
    EXPECT_EQ(l[CTovVar(int64_t(base + 2))].u.i32, 30);
  }
}

TEST(TovVarList, InsertRemoveAndNewItemAt)
{
  CTovVar l = List(0, 0);
  for (int i = 0; i < 3; ++i)
    l.Item(l.AddItem()) = CTovVar(i);  // 0 1 2
  EXPECT_EQ(l.InsertItem(0), 0);
  l.Item(0) = CTovVar(-1);  // -1 0 1 2
  EXPECT_EQ(l.InsertItem(4), 4);  // base + count appends
  l.Item(4) = CTovVar(3);
  l.RemoveItem(1);  // -1 1 2 3
  int expected[] = {-1, 1, 2, 3};
  ASSERT_EQ(l.Count(), 4);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(l.Item(i).u.i32, expected[i]);

  // count + 1 appends whatever the base.
  CTovVar b0 = List(2, 0);
  EXPECT_EQ(b0.NewItemAt(3), 2);
  EXPECT_EQ(b0.Count(), 3);
  EXPECT_EQ(b0.InsertAt(4, CTovVar("x")), 3);
  EXPECT_STREQ(b0.Item(3).TextBuffer(), "x");
  EXPECT_EQ(b0.NewItemAt(1), 1);
  EXPECT_EQ(b0.Count(), 5);
  EXPECT_EQ(b0.Item(1).GetType(), VAR_NULL);
  EXPECT_STREQ(b0.Item(4).TextBuffer(), "x");
}

TEST(TovVarList, SlotGrowthSteps)
{
  CTovVar l = List(0);
  EXPECT_EQ(l.SlotCapacity(), 10);
  for (int i = 0; i < 10; ++i)
    l.AddItem();
  EXPECT_EQ(l.SlotCapacity(), 10);
  l.AddItem();  // the 11th element
  EXPECT_EQ(l.SlotCapacity(), 20);
  while (l.Count() < 33)
    l.AddItem();
  l.AddItem();  // at 33 elements the step is 11
  EXPECT_EQ(l.SlotCapacity(), 44);
  while (l.Count() < 60)
    l.AddItem();
  l.AddItem();  // at 60 elements the step is 20
  EXPECT_EQ(l.SlotCapacity(), 80);
  // Removing shrinks to (count div 10 + 1) * 10.
  while (l.Count() > 5)
    l.RemoveItem(1);
  EXPECT_EQ(l.SlotCapacity(), 10);
  EXPECT_EQ(List(25).SlotCapacity(), 30);
}

TEST(TovVarList, DeepCopyAndSelfCopy)
{
  CTovVar row = List(2);
  row.Item(1) = CTovVar("name");
  row.Item(2) = CTovVar(int64_t(42));
  CTovVar table = List(0);
  table.Append(row);
  table.Append(row);
  CTovVar copy(table);
  copy.Item(1).Item(1) = CTovVar("changed");
  EXPECT_STREQ(table.Item(1).Item(1).TextBuffer(), "name");
  EXPECT_STREQ(copy.Item(2).Item(1).TextBuffer(), "name");

  copy = copy;  // onto itself: nothing changes
  EXPECT_STREQ(copy.Item(1).Item(1).TextBuffer(), "changed");
  CTovVar::CopyFrom(&copy, &copy);
  EXPECT_EQ(copy.Count(), 2);

  // Assigning an element of a list to the list itself.
  CTovVar nested = List(1);
  nested.Item(1) = row;
  nested = nested.Item(1);
  EXPECT_EQ(nested.Count(), 2);
  EXPECT_STREQ(nested.Item(1).TextBuffer(), "name");

  // Appending a list's own element to it.
  CTovVar self = List(0);
  self.Append(CTovVar("a"));
  for (int i = 0; i < 20; ++i)
    self.Append(self.Item(1));
  EXPECT_EQ(self.Count(), 21);
  EXPECT_STREQ(self.Item(21).TextBuffer(), "a");
}

// A list overwritten by one of its own elements (a walk down nested rows,
// "row = row[1]") must read the element before freeing it. Under ASan a
// mistake here is a use after free; in any build the text must survive.
TEST(TovVarList, OverwrittenByItsOwnScalarElement)
{
  CTovVar flat = List(2);
  flat.Item(1) = CTovVar("primeiro");
  flat.Item(2) = CTovVar(7);
  flat = flat.Item(1);
  ASSERT_EQ(flat.GetType(), VAR_TEXT);
  EXPECT_STREQ(flat.GetText(), "primeiro");

  CTovVar deep = List(1);
  deep.Item(1) = List(1);
  deep.Item(1).Item(1) = CTovVar(int64_t(1) << 40);
  CTovVar::CopyFrom(&deep, &deep.Item(1).Item(1));
  ASSERT_EQ(deep.GetType(), VAR_INT64);
  EXPECT_EQ(deep.ToInt64(), int64_t(1) << 40);

  // The same by moving the element out.
  CTovVar moved = List(1);
  moved.Item(1) = CTovVar("levado");
  moved = std::move(moved.Item(1));
  ASSERT_EQ(moved.GetType(), VAR_TEXT);
  EXPECT_STREQ(moved.GetText(), "levado");

  // A growing target keeps its flag; the moved-from value does not pass it on.
  CTovVar target = List(1);
  target.SetBlockGrowth(true);
  target.Item(1) = CTovVar("x");
  target = target.Item(1);
  EXPECT_TRUE(target.GetBlockGrowth());
  CTovVar source("y");
  source.SetBlockGrowth(true);
  CTovVar plain;
  plain = std::move(source);
  EXPECT_TRUE(plain.GetBlockGrowth());
  EXPECT_FALSE(source.GetBlockGrowth());
}

// Turning block growth off and on again must not trust a block size recorded
// before the buffer was resized exactly.
TEST(TovVarText, BlockGrowthTurnedOffAndOnAgain)
{
  CTovVar t("");
  t.SetBlockGrowth(true);
  t.AppendText("abc");
  t.AppendText("d");
  ASSERT_EQ(t.BlockCapacity(), 4096);
  t.SetBlockGrowth(false);
  t.AppendText(nullptr, -3);  // the buffer now holds exactly "a"
  EXPECT_EQ(t.BlockCapacity(), 0);
  t.SetBlockGrowth(true);
  for (int i = 0; i < 100; ++i)
    t.AppendChar('x');
  ASSERT_EQ(t.Length(), 101);
  EXPECT_EQ(t.GetChar(0), 'a');
  EXPECT_EQ(t.GetChar(100), 'x');
}

TEST(TovVarCopy, EveryTag)
{
  void* block = BlobAlloc(3);
  std::memcpy(block, "\x01\x00\x02", 3);
  CTovVar bin(MakeBlob(3, block));
  CTovVar binCopy(bin);
  ASSERT_EQ(binCopy.Length(), 3);
  EXPECT_NE(binCopy.GetBlob().data, bin.GetBlob().data);
  EXPECT_EQ(std::memcmp(binCopy.GetBlob().data, "\x01\x00\x02", 3), 0);
  CTovVar emptyBin(MakeBlob(0, nullptr));
  EXPECT_EQ(CTovVar(emptyBin).GetBlob().data, nullptr);

  CTovVar d(2.5), i64(int64_t(-9)), date(PackedDate::FromInt32(PackDate(1, 2, 2003)));
  EXPECT_EQ(CTovVar(d).u.d, 2.5);
  EXPECT_EQ(CTovVar(i64).u.i64, -9);
  EXPECT_EQ(CTovVar(date).GetDate().ToInt32(), PackDate(1, 2, 2003));

  int x = 0;
  CTovVar p(static_cast<void*>(&x));
  EXPECT_EQ(CTovVar(p).GetPointer(), &x);
  EXPECT_EQ(CTovVar(1).GetPointer(), nullptr);

  CTovVar idx(IndexBuckets{7});
  idx.GetIndex()->Add(3, 1);
  CTovVar idxCopy(idx);
  ASSERT_NE(idxCopy.GetIndex(), nullptr);
  EXPECT_NE(idxCopy.GetIndex(), idx.GetIndex());
  EXPECT_EQ(idxCopy.GetIndex()->BucketCount(), 7);

  CTovVar parr(MakePtrArrayHeader(&x, 1, 10, 10));
  EXPECT_EQ(CTovVar(parr).GetPtrArray().items, &x);

  // Clearing returns every kind to null.
  for (CTovVar* v : {&bin, &d, &i64, &date, &p, &idx, &parr}) {
    v->Clear();
    EXPECT_EQ(v->GetType(), VAR_NULL);
    EXPECT_EQ(v->Length(), 0);
  }
}

TEST(TovVarCopy, ClearingAListWithIndexesFreesThem)
{
  // Runs clean under valgrind/ASan: the index nodes and buckets go with the list.
  CTovVar l = List(0);
  for (int i = 0; i < 50; ++i) {
    CTovVar row = List(2);
    row.Item(1) = CTovVar(i);
    row.Item(2) = CTovVar(i * 2);
    l.Append(row);
  }
  l.AttachIndex(new CTovVarIndex(l, 1, 503), 1);
  l.AttachIndex(new CTovVarIndex(l, 2, 503), 2);
  l.Append(l.Item(1));
  int nodes = 0;
  for (auto* n = l.IndexChain(); n; n = n->next)
    ++nodes;
  EXPECT_EQ(nodes, 2);
  CTovVar copy(l);
  EXPECT_EQ(copy.IndexChain(), nullptr);  // indexes are not copied
  l.DeleteItem(1);
  EXPECT_EQ(l.IndexChain(), nullptr);
  l.Clear();
  EXPECT_EQ(l.GetType(), VAR_NULL);
}

using TovVarDeath = ::testing::Test;

TEST(TovVarDeath, MisuseEndsTheProgramWithItsCode)
{
  auto fatal = [](int code) {
    return ::testing::ContainsRegex(std::string("Erro ") + std::to_string(code) + ":");
  };
  EXPECT_EXIT({ CTovVar l = List(2); l.Item(3); }, ::testing::ExitedWithCode(1), fatal(16));
  EXPECT_EXIT({ CTovVar l = List(2); l.Item(0); }, ::testing::ExitedWithCode(1), fatal(16));
  EXPECT_EXIT({ CTovVar l = List(2, 0); l.InsertItem(3); }, ::testing::ExitedWithCode(1), fatal(16));
  EXPECT_EXIT({ CTovVar l = List(2); l.RemoveItem(-1); }, ::testing::ExitedWithCode(1), fatal(16));
  // A double far outside int32 names no element, not the one at index 0.
  EXPECT_EXIT({ CTovVar l = List(2, 0); l[CTovVar(1e10)]; }, ::testing::ExitedWithCode(1), fatal(16));
  EXPECT_EXIT({ CTovVar l = List(2, -1); l[CTovVar(-1e300)]; }, ::testing::ExitedWithCode(1), fatal(16));
  // Counts an int32 cannot hold are refused, never cut to a small slot array.
  for (uint32_t count : {0x80000000u, 0xFFFFFFF6u, 0xFFFFFFFFu})
    EXPECT_EXIT({ CTovVar l(ListDim{count, 1}); }, ::testing::ExitedWithCode(1), fatal(16)) << count;
  EXPECT_EXIT({ CTovVar t("x"); t.AddItem(); }, ::testing::ExitedWithCode(1), fatal(11));
  EXPECT_EXIT({ CTovVar n(1); n.Count(); }, ::testing::ExitedWithCode(1), fatal(11));
  EXPECT_EXIT({ CTovVar n(1); n.GetChar(0); }, ::testing::ExitedWithCode(1), fatal(11));
  EXPECT_EXIT({ CTovVar n(1); n.SetChar(0, 'a'); }, ::testing::ExitedWithCode(1), fatal(11));
}

}  // namespace

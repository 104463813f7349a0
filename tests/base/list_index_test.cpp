// The hash index of list keys, list search and sort.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "base/crc32.h"
#include "base/messages.h"
#include "base/tovvar.h"
#include "base/varindex.h"
#include "childbound.h"

namespace {

CTovVar I32(int32_t v) { return CTovVar(v); }

CTovVar ListOf(std::initializer_list<CTovVar> items, int8_t base = 1)
{
  CTovVar l(ListDim{0, base});
  for (const CTovVar& v : items)
    l.Append(v);
  return l;
}

// A row of (code, name).
CTovVar Row(int32_t code, const char* name) { return ListOf({I32(code), CTovVar(name)}); }

std::vector<int32_t> Ints(const CTovVar& list, int32_t column = 0)
{
  std::vector<int32_t> out;
  for (int32_t i = list.Base(); i < list.Base() + list.Count(); ++i)
    out.push_back(CTovVar::KeyOf(list.Item(i), column).ToInt());
  return out;
}

const CTovVarIndex::Bucket* BucketOf(const CTovVarIndex& index, uint32_t hash)
{
  return index.BucketAt(int32_t(hash % uint32_t(index.BucketCount())));
}

void DeclineReports()
{
  SetMessageAnswerHook([](const char*, const char*, int32_t) { return int32_t(ANSWER_NO); });
}

#define EXPECT_FATAL(statement, code) \
  EXPECT_EXIT({ DeclineReports(); statement; }, ::testing::ExitedWithCode(1), "Erro " #code ":")

// ---- lookup ----------------------------------------------------------------------

TEST(ListLookup, PositionsFollowTheBase)
{
  CTovVar one = ListOf({CTovVar("a"), CTovVar("b"), CTovVar("c")});
  EXPECT_EQ(one.Lookup(CTovVar("a"), 0), 1);
  EXPECT_EQ(one.Lookup(CTovVar("c"), 0), 3);
  EXPECT_EQ(one.Lookup(CTovVar("d"), 0), 0);
  EXPECT_EQ(one.Lookup(CTovVar(""), 0), 0);

  // With base 0 the first element sits at position 0, which means "none".
  CTovVar zero = ListOf({CTovVar("a"), CTovVar("b")}, 0);
  EXPECT_EQ(zero.Lookup(CTovVar("a"), 0), 0);
  EXPECT_EQ(zero.Lookup(CTovVar("b"), 0), 1);

  CTovVar negative = ListOf({I32(10), I32(20), I32(30)}, -5);
  EXPECT_EQ(negative.Lookup(I32(30), 0), -3);
}

TEST(ListLookup, KeyColumnsAndDuplicates)
{
  CTovVar rows = ListOf({Row(7, "sete"), Row(3, "tres"), Row(7, "outro sete")});
  EXPECT_EQ(rows.Lookup(I32(7), 1), 1);  // the older entry: the lower index after a build
  EXPECT_EQ(rows.Lookup(CTovVar("tres"), 2), 2);
  EXPECT_EQ(rows.Find(I32(7), 1), 1);
  EXPECT_EQ(rows.Find(CTovVar("outro sete"), 2), 3);
  // One node per column, in the order they were asked for.
  ASSERT_NE(rows.IndexChain(), nullptr);
  EXPECT_EQ(rows.IndexChain()->column, 1);
  ASSERT_NE(rows.IndexChain()->next, nullptr);
  EXPECT_EQ(rows.IndexChain()->next->column, 2);
  EXPECT_EQ(rows.IndexChain()->next->next, nullptr);
  EXPECT_EQ(rows.IndexChain()->index->BucketCount(), 503);
  rows.Lookup(I32(3), 1);
  EXPECT_EQ(rows.IndexChain()->next->next, nullptr);

  // Appended rows enter the attached indexes.
  rows.Append(Row(9, "nove"));
  rows.Append(Row(9, "nove de novo"));
  EXPECT_EQ(rows.Lookup(I32(9), 1), 4);
  EXPECT_EQ(rows.Lookup(CTovVar("nove de novo"), 2), 5);
}

TEST(ListLookup, NumbersMatchAcrossNumericTags)
{
  CTovVar doubles = ListOf({CTovVar(1.0), CTovVar(7.0)});
  EXPECT_EQ(doubles.Lookup(I32(7), 0), 2);
  EXPECT_EQ(doubles.Lookup(CTovVar(int64_t(7)), 0), 2);
  CTovVar ints = ListOf({I32(7)});
  EXPECT_EQ(ints.Lookup(CTovVar(7.5), 0), 0);  // same hash, not equal
  EXPECT_EQ(ints.Find(CTovVar(7.0), 0), 1);
}

TEST(ListLookup, IncompatibleKeysSharingAHashDoNotMatch)
{
  // A text whose CRC equals a number's hash: the lookup walks past it instead
  // of ending the process.
  uint32_t crc = Crc32("abc", 3, 0);
  CTovVar texts = ListOf({CTovVar("abc")});
  EXPECT_EQ(texts.Lookup(I32(int32_t(crc)), 0), 0);
  EXPECT_EQ(texts.Find(I32(int32_t(crc)), 0), 0);
  CTovVar mixed = ListOf({CTovVar("abc"), I32(int32_t(crc))});
  EXPECT_EQ(mixed.Lookup(I32(int32_t(crc)), 0), 2);
  EXPECT_EQ(mixed.Find(I32(int32_t(crc)), 0), 2);
  EXPECT_EQ(mixed.Lookup(CTovVar("abc"), 0), 1);
  // The empty text, null and a list all hash to 0 alongside the number 0.
  CTovVar zeros = ListOf({CTovVar(""), CTovVar(), I32(0)});
  EXPECT_EQ(zeros.Lookup(I32(0), 0), 3);
  EXPECT_EQ(zeros.Lookup(CTovVar(), 0), 2);
}

TEST(ListLookup, IndexFollowsInsertSortAndDelete)
{
  CTovVar l = ListOf({I32(30), I32(10), I32(20)});
  EXPECT_EQ(l.Lookup(I32(10), 0), 2);

  l.InsertAt(1, I32(40));  // rebuilds
  EXPECT_EQ(l.Lookup(I32(10), 0), 3);
  EXPECT_EQ(l.Lookup(I32(40), 0), 1);
  EXPECT_EQ(l.InsertAt(5, I32(50)), 5);  // count + 1 appends
  EXPECT_EQ(l.Lookup(I32(50), 0), 5);

  l.Sort(0);  // rebuilds
  EXPECT_EQ(Ints(l), (std::vector<int32_t>{10, 20, 30, 40, 50}));
  for (int32_t i = 1; i <= 5; ++i)
    EXPECT_EQ(l.Lookup(I32(i * 10), 0), i);

  // Changes the index does not follow: a stale entry is rejected by the
  // comparison or by the bounds, never returned for a wrong element.
  l.RemoveItem(5);
  EXPECT_EQ(l.Lookup(I32(50), 0), 0);
  l.Item(1) = I32(99);
  EXPECT_EQ(l.Lookup(I32(10), 0), 0);
  EXPECT_EQ(l.Lookup(I32(99), 0), 0);  // missed: the index was not told

  l.DeleteItem(4);
  EXPECT_EQ(l.IndexChain(), nullptr);
  EXPECT_EQ(l.Lookup(I32(99), 0), 1);  // a fresh index sees every element
  EXPECT_NE(l.IndexChain(), nullptr);
}

TEST(ListLookup, FindOrAppend)
{
  CTovVar l(ListDim{0, 1});
  EXPECT_EQ(l.FindOrAppend(CTovVar("x"), 0), 1);
  EXPECT_EQ(l.FindOrAppend(CTovVar("y"), 0), 2);
  EXPECT_EQ(l.FindOrAppend(CTovVar("x"), 0), 1);
  EXPECT_EQ(l.Count(), 2);
  for (int i = 0; i < 2000; ++i)
    l.FindOrAppend(I32(i % 700), 0);
  EXPECT_EQ(l.Count(), 702);
  EXPECT_EQ(l.Lookup(I32(699), 0), 702);
}

TEST(ListFindTest, EmptyListsAndBases)
{
  EXPECT_EQ(ListFind(CTovVar(ListDim{0, 1}), I32(1), 0), 0);
  EXPECT_EQ(ListFind(CTovVar(ListDim{0, 0}), I32(1), 0), -1);
  CTovVar zero = ListOf({CTovVar("a"), CTovVar("b")}, 0);
  EXPECT_EQ(ListFind(zero, CTovVar("a"), 0), 0);
  EXPECT_EQ(ListFind(zero, CTovVar("z"), 0), -1);
  // Texts compare byte for byte.
  EXPECT_EQ(ListFind(ListOf({CTovVar("A")}), CTovVar("a"), 0), 0);
}

// ---- the index itself ------------------------------------------------------------

// A bucket keeps its first entries in its own line; the rest spill into a
// block that grows by a third (at least 10 places) and shrinks by 10.
TEST(VarIndex, BucketsSpillGrowByAThirdAndShrinkByTen)
{
  CTovVarIndex index(503);
  const uint32_t hash = 77;
  const int32_t inLine = int32_t(CTovVarIndex::kInlineEntries);
  auto spilled = [&] { return BucketOf(index, hash)->spillCapacity; };
  std::vector<int32_t> capacities;
  for (int32_t pos = 1; pos <= 60; ++pos) {
    EXPECT_EQ(index.Add(hash, pos), uint32_t(pos));
    if (pos <= inLine) {
      EXPECT_EQ(spilled(), 0);
      EXPECT_EQ(BucketOf(index, hash)->spill, nullptr);
    } else if (capacities.empty() || capacities.back() != spilled()) {
      capacities.push_back(spilled());
    }
  }
  EXPECT_EQ(capacities, (std::vector<int32_t>{10, 20, 30, 40, 53, 70}));
  CTovVarIndex copy(index);  // owns its own spill block

  // Down to 20 spilled entries by removal; then 10 places once 10 or fewer spill.
  for (int32_t pos = 60; pos > inLine + 20; --pos)
    index.Remove(I32(int32_t(hash)), pos);
  EXPECT_EQ(BucketOf(index, hash)->used, uint32_t(inLine + 20));
  EXPECT_EQ(spilled(), 20);
  for (int32_t pos = inLine + 20; pos > inLine + 11; --pos)
    index.Remove(I32(int32_t(hash)), pos);
  EXPECT_EQ(spilled(), 20);
  index.Remove(I32(int32_t(hash)), inLine + 11);
  EXPECT_EQ(BucketOf(index, hash)->used, uint32_t(inLine + 10));
  EXPECT_EQ(spilled(), 10);

  // A removal inside the line moves the spilled entries up, in their order.
  index.Remove(I32(int32_t(hash)), 2);
  std::vector<int32_t> order;
  uint32_t cursor = 0;
  for (int32_t p = index.FindFirst(hash, cursor); p != 0; p = index.FindNext(hash, cursor))
    order.push_back(p);
  std::vector<int32_t> expected{1};
  for (int32_t pos = 3; pos <= inLine + 10; ++pos)
    expected.push_back(pos);
  EXPECT_EQ(order, expected);
  for (int32_t pos = inLine + 10; pos > inLine + 2; --pos)
    index.Remove(I32(int32_t(hash)), pos);
  EXPECT_EQ(spilled(), 10);
  index.Remove(I32(int32_t(hash)), inLine + 2);  // the last spilled entry: the block goes
  EXPECT_EQ(spilled(), 0);
  EXPECT_EQ(BucketOf(index, hash)->spill, nullptr);
  for (int32_t pos = inLine + 1; pos > 2; --pos)
    index.Remove(I32(int32_t(hash)), pos);
  ASSERT_NE(BucketOf(index, hash), nullptr);
  index.Remove(I32(int32_t(hash)), 1);
  EXPECT_EQ(BucketOf(index, hash), nullptr);
  index.Remove(I32(int32_t(hash)), 1);  // nothing left: nothing happens

  std::vector<int32_t> copied;
  for (int32_t p = copy.FindFirst(hash, cursor); p != 0; p = copy.FindNext(hash, cursor))
    copied.push_back(p);
  ASSERT_EQ(copied.size(), 60u);
  for (int32_t i = 0; i < 60; ++i)
    EXPECT_EQ(copied[size_t(i)], i + 1);
}

TEST(VarIndex, RemovalKeepsTheOrderOfTheRest)
{
  CTovVarIndex index(1);  // one bucket: every hash shares it
  index.Insert(CTovVar("a"), 1);
  index.Insert(I32(5), 2);
  index.Insert(CTovVar("a"), 3);
  index.Insert(CTovVar("a"), 4);
  index.Remove(CTovVar("a"), 3);
  index.Remove(CTovVar("a"), 2);  // hash of "a" with position 2: no such entry
  uint32_t hash = CTovVarIndex::Hash(CTovVar("a")), cursor = 0;
  EXPECT_EQ(index.FindFirst(hash, cursor), 1);
  EXPECT_EQ(index.FindNext(hash, cursor), 4);
  EXPECT_EQ(index.FindNext(hash, cursor), 0);
  EXPECT_EQ(index.FindFirst(CTovVarIndex::Hash(I32(5)), cursor), 2);
  EXPECT_EQ(index.FindFirst(12345, cursor), 0);
}

TEST(VarIndex, HashesAndCopies)
{
  EXPECT_EQ(CTovVarIndex::Hash(CTovVar("abc")), Crc32("abc", 3, 0));
  EXPECT_EQ(CTovVarIndex::Hash(CTovVar("")), 0u);
  EXPECT_EQ(CTovVarIndex::Hash(CTovVar(7.9)), 7u);
  EXPECT_EQ(CTovVarIndex::Hash(CTovVar(int64_t(0x500000007LL))), 7u);
  EXPECT_EQ(CTovVarIndex::Hash(CTovVar(-1)), 0xFFFFFFFFu);
  EXPECT_EQ(CTovVarIndex::Hash(CTovVar(PackedDate::FromInt32(PackDate(5, 3, 2012)))),
            uint32_t(PackDate(5, 3, 2012)));
  EXPECT_EQ(CTovVarIndex::Hash(CTovVar(ListDim{2, 1})), 0u);

  CTovVar list = ListOf({CTovVar("x"), CTovVar("y")});
  CTovVar held(IndexBuckets{11});
  held.GetIndex()->Build(list, 0);
  CTovVar copy(held);
  held.GetIndex()->Build(ListOf({}), 0);  // the copy keeps its own buckets
  EXPECT_EQ(copy.GetIndex()->Lookup(list, CTovVar("y"), 0), 2);
  EXPECT_EQ(held.GetIndex()->Lookup(list, CTovVar("y"), 0), 0);
  CTovVarIndex built(list, 0, 3);
  EXPECT_EQ(built.Lookup(list, CTovVar("x"), 0), 1);
}

// ---- sort ------------------------------------------------------------------------

TEST(ListSortTest, SmallAndTextLists)
{
  CTovVar l = ListOf({I32(3), I32(1), I32(2)});
  l.Sort(0);
  EXPECT_EQ(Ints(l), (std::vector<int32_t>{1, 2, 3}));

  CTovVar texts = ListOf({CTovVar("b"), CTovVar("a"), CTovVar("B"), CTovVar(""), CTovVar("A")});
  ListSort(texts, 0);
  const char* expected[] = {"", "A", "B", "a", "b"};
  for (int i = 0; i < 5; ++i)
    EXPECT_STREQ(texts.Item(i + 1).GetText(), expected[i]);

  CTovVar one = ListOf({I32(1)});
  one.Sort(0);
  EXPECT_EQ(one.Count(), 1);
  CTovVar none(ListDim{0, 1});
  none.Sort(0);

  // The element records stay where they are; only the slots move.
  CTovVar rows = ListOf({Row(2, "b"), Row(1, "a")});
  const CTovVar* second = &rows.Item(2);
  rows.Sort(1);
  EXPECT_EQ(&rows.Item(1), second);
}

TEST(ListSortTest, LargeListsWithDuplicatesAndAnyBase)
{
  std::mt19937 rng(7);
  for (int8_t base : {int8_t(1), int8_t(0), int8_t(-100)}) {
    for (int n : {6, 7, 50, 1000, 5000}) {
      std::uniform_int_distribution<int> value(0, n / 4);  // many duplicates
      CTovVar rows(ListDim{0, base});
      std::vector<int32_t> keys;
      for (int i = 0; i < n; ++i) {
        int32_t k = value(rng);
        keys.push_back(k);
        rows.Append(ListOf({CTovVar("x"), I32(k), CTovVar(double(i))}));
      }
      rows.Lookup(I32(keys[0]), 2);
      rows.Sort(2);
      std::sort(keys.begin(), keys.end());
      ASSERT_EQ(Ints(rows, 2), keys) << "n " << n << " base " << int(base);
      // Every row survived once.
      std::vector<int32_t> ids = Ints(rows, 3);
      std::sort(ids.begin(), ids.end());
      for (int i = 0; i < n; ++i)
        ASSERT_EQ(ids[size_t(i)], i);
      // The index was rebuilt for the new order.
      int32_t pos = rows.Lookup(I32(keys.back()), 2);
      ASSERT_NE(pos, 0);
      EXPECT_EQ(rows.Item(pos).Item(2), I32(keys.back()));
    }
  }
}

TEST(ListSortTest, AlreadyOrderedAndReversedInput)
{
  for (bool reversed : {false, true}) {
    CTovVar l(ListDim{0, 1});
    for (int i = 0; i < 20000; ++i)
      l.Append(I32(reversed ? 20000 - i : i));
    l.Sort(0);
    std::vector<int32_t> got = Ints(l);
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
  }
}

// The sort is not stable, but where equal keys end up is fixed by the pivot
// rule: the middle is (lo + hi) / 2 over the caller's indexes, rounded toward
// zero, so a negative base moves it.
TEST(ListSortTest, EqualKeysEndWhereThePivotRulePutsThem)
{
  struct Case {
    int8_t base;
    std::vector<int32_t> order;
  };
  for (const Case& c : {Case{1, {0, 3, 4, 2, 1, 5}}, Case{-128, {0, 4, 2, 3, 1, 5}}}) {
    CTovVar rows(ListDim{0, c.base});
    for (int32_t i = 0; i < 6; ++i)
      rows.Append(ListOf({I32(7), I32(i)}));
    rows.Sort(1);
    EXPECT_EQ(Ints(rows, 2), c.order) << "base " << int(c.base);
  }
}

// ---- misuse ----------------------------------------------------------------------

TEST(ListIndexDeath, MisuseEndsTheProgram)
{
  EXPECT_FATAL(CTovVar("a").Lookup(CTovVar("a"), 0), 11);
  EXPECT_FATAL(ListFind(I32(1), I32(1), 0), 11);
  EXPECT_FATAL({
    CTovVar text("a");
    ListSort(text, 0);
  }, 11);
  // Building an index over a column needs rows that have it.
  EXPECT_FATAL(ListOf({I32(1)}).Lookup(I32(1), 1), 11);
  EXPECT_FATAL(ListOf({Row(1, "a")}).Lookup(I32(1), 3), 16);
  EXPECT_FATAL(ListFind(ListOf({I32(1)}), I32(1), 2), 11);
  // Sorting keys that cannot be compared.
  EXPECT_FATAL({
    CTovVar l = ListOf({CTovVar("a"), I32(1)});
    l.Sort(0);
  }, 10);
}

}  // namespace

namespace {

// The bucket count follows the rows: doubled past four entries per bucket,
// halved below one, never under the count the index was made with; entries
// of one hash keep their order through every move.
TEST(VarIndex, BucketCountFollowsTheEntries)
{
  CTovVarIndex index(7);
  const int32_t n = 1000;
  for (int32_t pos = 1; pos <= n; ++pos)
    index.Add(uint32_t(pos % 100), pos);  // ten positions per hash
  EXPECT_EQ(index.EntryCount(), n);
  EXPECT_GE(index.BucketCount() * CTovVarIndex::kMaxLoad, n);
  EXPECT_LE(index.BucketCount(), n);
  auto positions = [&](uint32_t hash) {
    std::vector<int32_t> found;
    uint32_t cursor = 0;
    for (int32_t p = index.FindFirst(hash, cursor); p != 0; p = index.FindNext(hash, cursor))
      found.push_back(p);
    return found;
  };
  EXPECT_EQ(positions(42), (std::vector<int32_t>{42, 142, 242, 342, 442, 542, 642, 742, 842, 942}));

  for (int32_t pos = n; pos > 5; --pos)
    index.Remove(I32(pos % 100), pos);
  EXPECT_EQ(index.EntryCount(), 5);
  EXPECT_EQ(index.BucketCount(), 7);
  EXPECT_EQ(positions(3), (std::vector<int32_t>{3}));

  // A list's index grows with its rows and finds each of them.
  CTovVar list(ListDim{0, 1});
  list.Lookup(I32(0), 0);
  for (int32_t i = 0; i < 20000; ++i)
    list.Append(I32(i * 7));
  EXPECT_GT(list.IndexChain()->index->BucketCount(), 20000 / CTovVarIndex::kMaxLoad);
  for (int32_t i = 0; i < 20000; i += 997)
    EXPECT_EQ(list.Lookup(I32(i * 7), 0), i + 1);
}

// A large bucket table asks for huge pages with a 2 MB alignment, which takes
// up to 2 MB of address space beyond the table: in a process with room for
// the table alone it is made without them, and works.
TEST(VarIndex, ALargeTableIsMadeWhereOnlyItsOwnSizeFits)
{
  // The address space cannot be limited under AddressSanitizer, whose shadow
  // takes terabytes of it at start: the case this is about cannot be made.
  if (childbound::kAddressSanitizer)
    GTEST_SKIP() << "no address-space limit under AddressSanitizer";
  const int32_t buckets = int32_t((size_t(64) << 20) / sizeof(CTovVarIndex::Bucket));
  childbound::ExpectInChild([buckets] {
    if (!childbound::LimitAddressSpaceAbovePresent(size_t(buckets) * sizeof(CTovVarIndex::Bucket) + (size_t(1) << 20)))
      return false;
    CTovVarIndex index(buckets);
    for (int32_t pos = 1; pos <= 1000; ++pos)
      index.Add(uint32_t(pos) * 2654435761u, pos);
    uint32_t cursor = 0;
    return index.BucketCount() == buckets && index.FindFirst(uint32_t(777) * 2654435761u, cursor) == 777;
  });
}

}  // namespace

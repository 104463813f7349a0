// The text buffer and the two arrays of the database layer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/containers.h"
#include "base/messages.h"

namespace {

// Answers every message box ANSWER_NO, so a fatal error inside EXPECT_EXIT does not wait on a
// dialog.
void DeclineReports()
{
  SetMessageAnswerHook([](const char*, const char*, int32_t) { return int32_t(ANSWER_NO); });
}

// Runs the statement in a child process and passes only when the child exits with code 1 and its
// output matches "Erro <code>:".
#define EXPECT_FATAL(statement, code) \
  EXPECT_EXIT({ DeclineReports(); statement; }, ::testing::ExitedWithCode(1), "Erro " #code ":")

TEST(StrBuf, GrowsToTheNewLengthPlus64)
{
  CTovStrBuf b;
  EXPECT_EQ(b.Data(), nullptr);
  // The first Append, even of "", allocates 64 bytes.
  EXPECT_STREQ(b.Append(""), "");
  EXPECT_EQ(b.capacity, 64);
  EXPECT_EQ(b.length, 0);

  b.Append(std::string(60, 'x').c_str());
  EXPECT_EQ(b.capacity, 64);
  // 60 + 10 = 70 bytes no longer fit in 64, so the capacity becomes 70 + 64 = 134.
  b.Append("0123456789");
  EXPECT_EQ(b.length, 70);
  EXPECT_EQ(b.capacity, 134);
  EXPECT_EQ(std::string(b.Data()), std::string(60, 'x') + "0123456789");

  // A length equal to the capacity leaves no room for the NUL: it grows.
  CTovStrBuf c;
  // 10 + 64 gives a capacity of 74.
  c.Append(std::string(10, 'a').c_str());
  EXPECT_EQ(c.capacity, 74);
  // A length of 74 equals the capacity of 74, so the buffer grows to 74 + 64 = 138.
  c.Append(std::string(64, 'b').c_str());
  EXPECT_EQ(c.length, 74);
  EXPECT_EQ(c.capacity, 138);

  b.Clear();
  EXPECT_EQ(b.Data(), nullptr);
  EXPECT_EQ(b.capacity, 0);
  // A second Clear on an emptied buffer is accepted, and appending null after it gives an empty
  // text rather than a null Data.
  b.Clear();
  b.Append(nullptr);
  EXPECT_STREQ(b.Data(), "");
}

TEST(StrBuf, NumbersAndUpperCase)
{
  CTovStrBuf b;
  b.Append("SELECT ");
  // The smallest 32-bit int is written in full, and AppendDouble writes six decimals, as %f does.
  b.AppendInt(-2147483647 - 1);
  b.Append(",");
  b.AppendInt64(-9000000000LL);
  b.Append(",");
  b.AppendDouble(2.5);
  b.Append(",");
  b.AppendDouble(-1e10);
  EXPECT_STREQ(b.Data(), "SELECT -2147483648,-9000000000,2.500000,-10000000000.000000");

  CTovStrBuf u;
  u.Append("abc xyz ção 12");
  u.MakeUpper();
  EXPECT_STREQ(u.Data(), "ABC XYZ çãO 12");  // the C library's conversion leaves CP1252 letters

  // The copy keeps its own text when the source is cleared.
  CTovStrBuf copy(b);
  b.Clear();
  EXPECT_STREQ(copy.Data(), "SELECT -2147483648,-9000000000,2.500000,-10000000000.000000");
}

TEST(PtrArray, PushGrowsByItsStep)
{
  CTovPtrArray<void*> a;
  // The default step is 10, so 25 pushes grow the capacity to 10, 20 and then 30.
  EXPECT_EQ(a.step, 10);
  int marker[25];
  for (int i = 0; i < 25; ++i)
    EXPECT_EQ(a.Push(&marker[i]), i);
  EXPECT_EQ(a.Count(), 25);
  EXPECT_EQ(a.capacity, 30);
  EXPECT_EQ(a.At(24), &marker[24]);

  CTovPtrArray<int32_t> z;
  z.step = 0;
  z.Push(1);
  EXPECT_EQ(z.step, 10);  // a step of 0 or less becomes 10 and stays
  EXPECT_EQ(z.capacity, 10);
  // A negative step set later is also replaced by 10 at the next growth: the tenth push past
  // capacity 10 gives 20.
  z.step = -3;
  for (int i = 0; i < 10; ++i)
    z.Push(i);
  EXPECT_EQ(z.step, 10);
  EXPECT_EQ(z.capacity, 20);

  // The header carries items, count, capacity and step, and the VAR_PTRARRAY value reports them
  // unchanged.
  PtrArrayHeader h = a.Header();
  CTovVar v(h);
  EXPECT_EQ(v.GetType(), VAR_PTRARRAY);
  EXPECT_EQ(v.GetPtrArray().items, static_cast<void*>(a.items));
  EXPECT_EQ(v.GetPtrArray().count, 25);
  EXPECT_EQ(v.GetPtrArray().capacity, 30);
  EXPECT_EQ(v.GetPtrArray().step, 10);

  // Clear frees the items but keeps the step, and a repeated Clear is accepted.
  a.Clear();
  EXPECT_EQ(a.items, nullptr);
  EXPECT_EQ(a.Count(), 0);
  EXPECT_EQ(a.capacity, 0);
  EXPECT_EQ(a.step, 10);
  a.Clear();
}

TEST(SearchArray, StepZeroGrowsOneAtATime)
{
  // Unlike the pointer array, the search array keeps a step of 0 and grows by one element per
  // push.
  CTovSearchArray<int32_t> s;
  s.step = 0;
  for (int i = 0; i < 3; ++i) {
    s.Push(i);
    EXPECT_EQ(s.capacity, i + 1);
  }
  EXPECT_EQ(s.step, 0);
}

TEST(SearchArray, FindAndCompareRoutines)
{
  CTovSearchArray<int64_t> recnos;
  EXPECT_EQ(recnos.Find(5), -1);
  // Find compares all 64 bits, so an element equal to the key only in its lower half is not a
  // match.
  recnos.Push(int64_t(1) << 32 | 5);
  recnos.Push(5);
  EXPECT_EQ(recnos.Find(5), 1);  // the upper halves differ
  EXPECT_EQ(recnos.Find(int64_t(1) << 32 | 5), 0);
  EXPECT_EQ(recnos.Find(int64_t(2) << 32 | 5), -1);

  CTovSearchArray<int32_t> columns;
  columns.Push(3);
  columns.Push(7);
  columns.Push(7);
  EXPECT_EQ(columns.Find(7), 1);
  // CompareInt returns the difference, 9 - 4 = 5; for INT32_MIN against 1 the test only requires a
  // nonzero result.
  int32_t a = 9, b = 4;
  EXPECT_EQ(CompareInt(&a, &b), 5);
  int32_t lo = INT32_MIN, hi = 1;
  EXPECT_NE(CompareInt(&lo, &hi), 0);
  int64_t x = 1, y = 1;
  EXPECT_EQ(CompareInt64(&x, &y), 0);

  // Another element type brings its own routine.
  CTovSearchArray<const char*> names([](const char* const* e, const char* const* k) {
    return int32_t(std::strcmp(*e, *k));
  });
  names.Push("CADCLI");
  names.Push("CADPRO");
  EXPECT_EQ(names.Find("CADPRO"), 1);
  // A routine that never returns 0 makes Find report -1, so matching rests on the routine alone.
  names.SetCompare([](const char* const*, const char* const*) { return int32_t(1); });
  EXPECT_EQ(names.Find("CADPRO"), -1);
}

TEST(SearchArray, RemoveShiftsAndShrinksByOneStep)
{
  CTovSearchArray<int32_t> s;
  for (int i = 0; i < 25; ++i)
    s.Push(i);
  EXPECT_EQ(s.capacity, 30);
  // Removal shifts the later elements down to keep their order; the capacity stays 30 while the
  // count of 24 is not below 30 - 10.
  s.RemoveAt(0);
  EXPECT_EQ(s.Count(), 24);
  EXPECT_EQ(s.At(0), 1);
  EXPECT_EQ(s.At(23), 24);
  EXPECT_EQ(s.capacity, 30);
  // 19 < 30 - 10: one step smaller.
  for (int i = 0; i < 5; ++i)
    s.RemoveAt(s.Count() - 1);
  EXPECT_EQ(s.Count(), 19);
  EXPECT_EQ(s.capacity, 20);
  s.RemoveAt(5);
  // The elements are 1..19 at this point, so removing index 5 (value 6) brings 7 into that place.
  EXPECT_EQ(s.At(5), 7);

  CTovSearchArray<int32_t> one;
  one.Push(42);
  one.RemoveAt(0);
  EXPECT_EQ(one.items, nullptr);  // the last element frees the block
  EXPECT_EQ(one.capacity, 0);

  // Emptied from a larger block: one step at a time, freed at the end.
  CTovSearchArray<int32_t> big;
  // 21 elements fill a capacity of 30, and emptying the array shrinks it to 20, then 10, then
  // frees it at 0.
  for (int i = 0; i < 21; ++i)
    big.Push(i);
  std::vector<int32_t> capacities{big.capacity};
  while (big.Count() > 0) {
    big.RemoveAt(0);
    if (capacities.back() != big.capacity)
      capacities.push_back(big.capacity);
  }
  EXPECT_EQ(capacities, (std::vector<int32_t>{30, 20, 10, 0}));
  EXPECT_EQ(big.items, nullptr);
}

TEST(ContainersDeath, PositionsOutsideTheArrayAreFatal16)
{
  // Reading index 1 of a one-element array, reading index -1, or removing at index 1 each ends the
  // process with error 16.
  EXPECT_FATAL({
    CTovPtrArray<int32_t> a;
    a.Push(1);
    a.At(1);
  }, 16);
  EXPECT_FATAL({
    CTovSearchArray<int64_t> s;
    s.Push(1);
    s.At(-1);
  }, 16);
  // Removing outside the array would silently drop the last element.
  EXPECT_FATAL({
    CTovSearchArray<int32_t> s;
    s.Push(1);
    s.RemoveAt(1);
  }, 16);
}

}  // namespace

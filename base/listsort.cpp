// Ascending sort of a list by a key column: quicksort down to ranges of five,
// then one insertion sort over the whole list. Only the slot pointers move.
#include <utility>

#include "base/messages.h"
#include "base/tovvar.h"

namespace {

class SlotSorter {
 public:
  SlotSorter(CTovVar& list, int32_t column) : slots_(list.u.list.slots), base_(list.u.list.base), column_(column) {}

  void Sort(int32_t lo, int32_t hi)
  {
    QuickSort(lo, hi);
    InsertionSort(lo, hi);
  }

 private:
  CTovVar*& Slot(int32_t i) { return slots_[i - base_]; }
  const CTovVar& Key(int32_t i) { return CTovVar::KeyOf(*Slot(i), column_); }
  int Compare(int32_t i, int32_t j) { return CompareVars(Key(i), Key(j), false); }
  void Exchange(int32_t i, int32_t j) { std::swap(Slot(i), Slot(j)); }

  void QuickSort(int32_t lo, int32_t hi)
  {
    while (hi - lo > 4) {
      // Rounded toward zero over the caller's indexes, as the rule has it: with
      // a negative base this differs from lo + (hi - lo) / 2, and the pivot
      // decides where equal keys end up.
      int32_t mid = int32_t((int64_t(lo) + hi) / 2);
      if (Compare(lo, mid) > 0)
        Exchange(lo, mid);
      if (Compare(lo, hi) > 0)
        Exchange(lo, hi);
      if (Compare(mid, hi) > 0)
        Exchange(mid, hi);
      int32_t p = hi - 1;
      Exchange(mid, p);
      int32_t i = lo + 1, j = p - 1;
      for (;;) {
        while (Compare(i, p) < 0)
          ++i;
        while (Compare(j, p) > 0)
          --j;
        if (i > j)
          break;
        Exchange(i, j);
        ++i;
        --j;
      }
      Exchange(i, p);
      // The two ranges are independent, so the order in which they are done
      // does not change the result; recursing into the smaller one keeps the
      // stack shallow on unlucky input.
      if (j - lo < hi - (i + 1)) {
        QuickSort(lo, j);
        lo = i + 1;
      } else {
        QuickSort(i + 1, hi);
        hi = j;
      }
    }
  }

  void InsertionSort(int32_t lo, int32_t hi)
  {
    for (int32_t i = lo + 1; i <= hi; ++i)
      for (int32_t j = i; j > lo && Compare(j - 1, j) > 0; --j)
        Exchange(j - 1, j);
  }

  CTovVar** slots_;
  int32_t base_;
  int32_t column_;
};

}  // namespace

void ListSort(CTovVar& list, int32_t column)
{
  if (!list.IsList())
    FatalError(11);
  if (list.length < 2)
    return;
  int32_t lo = list.u.list.base;
  SlotSorter(list, column).Sort(lo, lo + list.length - 1);
}

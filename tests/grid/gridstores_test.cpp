// The grid's containers on their own: value stores under replacement,
// removal and swapping, index upkeep of selections and formats, format
// lookup precedence, names cut to size, owned data released once; the
// grid's mutex shared between the thread it favours and threads that come
// and go.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "grid/gridstores.h"

namespace {

std::string Value(const Grid_Line_Values& store, int32_t line)
{
  const char* bytes;
  int32_t length;
  store.GetValueRef(line, &bytes, &length);
  return bytes ? std::string(bytes, size_t(length)) : std::string("<none>");
}

void Set(Grid_Line_Values& store, int32_t line, const std::string& value)
{
  store.SetValue(line, value.data(), int32_t(value.size()));
}

TEST(GridVariableStore, ReplacingKeepsEveryOtherValue)
{
  Grid_Line_Values_Variable store;
  store.SetLineCount(4);
  Set(store, 0, "alpha");
  Set(store, 1, "be");
  Set(store, 2, "gamma!");
  Set(store, 3, "d");
  uint32_t before0 = store.EntryAt(0)->offset;
  uint32_t before2 = store.EntryAt(2)->offset;
  uint32_t before3 = store.EntryAt(3)->offset;

  // Same length: overwritten in place, nothing else moves.
  Set(store, 1, "BE");
  EXPECT_EQ(store.EntryAt(0)->offset, before0);
  EXPECT_EQ(store.EntryAt(2)->offset, before2);
  EXPECT_EQ(store.EntryAt(3)->offset, before3);
  EXPECT_EQ(store.HeapUsed(), 14u);

  // Other lengths: the old bytes leave the heap, every other value stays readable.
  Set(store, 0, "a much longer first value");
  Set(store, 2, "g");
  Set(store, 3, "");
  EXPECT_EQ(Value(store, 0), "a much longer first value");
  EXPECT_EQ(Value(store, 1), "BE");
  EXPECT_EQ(Value(store, 2), "g");
  EXPECT_EQ(Value(store, 3), "<none>");
  EXPECT_EQ(store.HeapUsed(), 25u + 2u + 1u);

  // A value taken by reference from the store itself.
  const char* bytes;
  int32_t length;
  store.GetValueRef(0, &bytes, &length);
  store.SetValue(1, bytes, length);
  EXPECT_EQ(Value(store, 1), "a much longer first value");

  store.SwapLines(0, 2);
  store.RemoveLine(1);
  ASSERT_EQ(store.Count(), 3);
  EXPECT_EQ(Value(store, 0), "g");
  EXPECT_EQ(Value(store, 1), "a much longer first value");
  EXPECT_EQ(Value(store, 2), "<none>");
  Set(store, 2, "tail");
  EXPECT_EQ(Value(store, 1), "a much longer first value");
  EXPECT_EQ(Value(store, 2), "tail");

  std::string copy;
  EXPECT_TRUE(store.CopyValue(2, copy));
  EXPECT_EQ(copy, "tail");
  EXPECT_FALSE(store.CopyValue(7, copy));
  EXPECT_EQ(Value(store, -1), "<none>");
}

// Every length a fill stores, short ones (copied by hand) and longer ones,
// each beside its neighbours without touching them.
TEST(GridVariableStore, ValuesOfEveryLengthComeBackWhole)
{
  Grid_Line_Values_Variable store;
  std::vector<std::string> values;
  for (int32_t length = 1; length <= 40; ++length) {
    std::string value;
    for (int32_t i = 0; i < length; ++i)
      value += char('a' + (length + i) % 26);
    values.push_back(value);
    store.InsertLine(-1);
    Set(store, int32_t(values.size()) - 1, value);
  }
  for (size_t line = 0; line < values.size(); ++line)
    EXPECT_EQ(Value(store, int32_t(line)), values[line]) << "length " << line + 1;
}

TEST(GridVariableStore, ManyValuesSurviveRemovalsAcrossHeapSteps)
{
  Grid_Line_Values_Variable store;
  const int32_t n = 3000;  // several index and heap steps
  for (int32_t i = 0; i < n; ++i) {
    store.InsertLine(-1);
    Set(store, i, "value " + std::to_string(i));
  }
  for (int32_t i = n - 1; i >= 0; i -= 3)
    store.RemoveLine(i);
  int32_t line = 0;
  for (int32_t i = 0; i < n; ++i) {
    if ((n - 1 - i) % 3 == 0)
      continue;
    ASSERT_EQ(Value(store, line), "value " + std::to_string(i)) << line;
    ++line;
  }
  EXPECT_EQ(store.Count(), line);
}

// A store that never held a value (the display texts of a plain column)
// answers as one of empty values through every operation, and its first value
// leaves the others empty.
TEST(GridVariableStore, StoreOfEmptyValuesUntilTheFirstArrives)
{
  Grid_Line_Values_Variable store;
  store.SetLineCount(3);
  for (int32_t i = 0; i < 4; ++i)
    store.InsertLine(i % 2 ? 0 : -1);
  store.RemoveLine(1);
  store.SwapLines(0, 5);
  store.SetValue(2, nullptr, 0);
  std::string out = "x";
  EXPECT_FALSE(store.CopyValue(0, out));
  EXPECT_EQ(out, "");
  ASSERT_EQ(store.Count(), 6);
  ASSERT_NE(store.EntryAt(5), nullptr);
  EXPECT_EQ(store.EntryAt(5)->length, 0);
  EXPECT_EQ(store.EntryAt(6), nullptr);
  EXPECT_EQ(store.HeapUsed(), 0u);

  Set(store, 4, "quatro");
  store.InsertLine(0);
  store.SwapLines(0, 5);
  EXPECT_EQ(Value(store, 0), "quatro");
  for (int32_t line : {1, 2, 3, 4, 5, 6})
    EXPECT_EQ(Value(store, line), "<none>") << line;
  store.RemoveLine(0);
  EXPECT_EQ(store.Count(), 6);
  EXPECT_EQ(store.HeapUsed(), 0u);
}

// Lines put in a new order move with their values, the empty ones and those
// of fixed size alike, and the format entries follow their lines.
TEST(GridValues, ReorderedLinesKeepTheirValuesAndFormats)
{
  Grid_Values values;
  values.InsertStore(-1, 0);
  values.InsertStore(-1, 4);
  values.InsertStore(-1, 0);  // stays empty
  Grid_Formats formats;
  for (int32_t line = 0; line < 6; ++line) {
    values.InsertLine(-1);
    std::string text = "v" + std::to_string(line);
    values.SetValue(0, line, text.data(), int32_t(text.size()));
    char fixed[4] = {char('a' + line), 0, 0, char(line)};
    values.SetValue(1, line, fixed, 4);
  }
  Grid_Format red = MakeGridFormat(0x0000FF, 0, 0, 0, 0);
  formats.Set(1, -1, red);
  formats.Set(4, 0, red);
  formats.Set(-1, 1, red);
  // Lines 1 … 4 reversed; 0 and 5 stay.
  const int32_t order[6] = {0, 4, 3, 2, 1, 5};
  values.ReorderLines(order, 1, 4);
  formats.LinesReordered(order, 1, 4);
  std::vector<std::string> texts;
  for (int32_t line = 0; line < 6; ++line) {
    const char* bytes;
    int32_t length;
    values.GetValueRef(0, line, &bytes, &length);
    texts.emplace_back(bytes, size_t(length));
    values.GetValueRef(1, line, &bytes, &length);
    ASSERT_EQ(length, 4);
    EXPECT_EQ(bytes[0], char('a' + order[line]));
    EXPECT_EQ(bytes[3], char(order[line]));
    values.GetValueRef(2, line, &bytes, &length);
    EXPECT_EQ(length, 0);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"v0", "v4", "v3", "v2", "v1", "v5"}));
  EXPECT_NE(formats.FindExact(4, -1), nullptr);
  EXPECT_EQ(formats.FindExact(1, -1), nullptr);
  EXPECT_NE(formats.FindExact(1, 0), nullptr);
  EXPECT_NE(formats.FindExact(-1, 1), nullptr);
}

TEST(GridFixedStore, ElementsAreAllOrNothing)
{
  Grid_Line_Values_Fixed store(4);
  store.SetLineCount(3);
  Set(store, 0, "abcd");
  Set(store, 1, "wxyz");
  Set(store, 2, "abc");  // wrong length: a zero element
  EXPECT_EQ(Value(store, 0), "abcd");
  EXPECT_EQ(Value(store, 2), std::string(4, '\0'));
  store.InsertLine(1);
  EXPECT_EQ(Value(store, 1), std::string(4, '\0'));
  EXPECT_EQ(Value(store, 2), "wxyz");
  store.SwapLines(0, 2);
  EXPECT_EQ(Value(store, 0), "wxyz");
  EXPECT_EQ(Value(store, 2), "abcd");
  std::string copy;
  EXPECT_TRUE(store.CopyValue(1, copy));
  EXPECT_EQ(copy.size(), 4u);
  store.RemoveLine(0);
  EXPECT_EQ(Value(store, 1), "abcd");
  EXPECT_EQ(store.Count(), 3);
}

TEST(GridFixedStore, AlwaysOneSpareElementForSwapping)
{
  Grid_Line_Values_Fixed store(8);
  for (int32_t count = 0; count < 250; ++count) {
    store.InsertLine(-1);
    uint64_t v = uint64_t(count) * 0x0101010101010101ull;
    store.SetValue(count, reinterpret_cast<const char*>(&v), 8);
  }
  // Swapping the last line uses the spare element, not a neighbour.
  store.SwapLines(0, 249);
  uint64_t last;
  const char* bytes;
  int32_t length;
  store.GetValueRef(0, &bytes, &length);
  std::memcpy(&last, bytes, 8);
  EXPECT_EQ(last, 249 * 0x0101010101010101ull);
  store.GetValueRef(248, &bytes, &length);
  std::memcpy(&last, bytes, 8);
  EXPECT_EQ(last, 248 * 0x0101010101010101ull);
}

TEST(GridValues, NewColumnHasOneEmptyValuePerRemainingLine)
{
  Grid_Values set;
  set.InsertStore(-1, 0);
  set.InsertStore(-1, 4);
  for (int i = 0; i < 5; ++i)
    set.InsertLine(-1);
  set.SetValue(0, 4, "last", 4);
  set.RemoveLine(1);
  set.RemoveLine(0);
  set.InsertStore(1, 0);
  ASSERT_EQ(set.StoreCount(), 3);
  EXPECT_EQ(set.LineCount(), 3);
  EXPECT_EQ(set.Store(1)->Count(), 3);
  for (int32_t line = 0; line < 3; ++line)
    EXPECT_EQ(Value(*set.Store(1), line), "<none>");
  EXPECT_EQ(Value(*set.Store(0), 2), "last");
  EXPECT_EQ(Value(*set.Store(2), 0), std::string(4, '\0'));

  // Bad columns: nothing stored, nothing found.
  set.SetValue(9, 0, "x", 1);
  std::string out = "stale";
  EXPECT_FALSE(set.CopyValue(9, 0, out));
  EXPECT_TRUE(out.empty());
  set.RemoveStore(0);
  EXPECT_EQ(set.StoreCount(), 2);
}

// The set of stores against a plain model: a table of texts, one column per
// store, where a fixed store's cell is its element (zeros when empty) and a
// variable store's cell is its bytes (empty when none). Random operations,
// indexes out of range among them; after each one every cell of the set, and
// the lines just past its end, read back as the model says.
TEST(GridValues, RandomOperationsAgreeWithAPlainTable)
{
  struct Model {
    std::vector<int32_t> sizes;                  // 0: varying
    std::vector<std::vector<std::string>> cells;  // [column][line]
    int32_t lines = 0;
    std::string Empty(size_t column) const { return std::string(size_t(sizes[column]), '\0'); }
  };
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t below) {
    seed = seed * 1103515245u + 12345u;
    return below ? (seed >> 8) % below : 0;
  };
  for (int run = 0; run < 40; ++run) {
    Grid_Values set;
    Model model;
    auto check = [&](const char* step) {
      ASSERT_EQ(set.LineCount(), model.lines) << step;
      ASSERT_EQ(set.StoreCount(), int32_t(model.sizes.size())) << step;
      for (size_t c = 0; c < model.sizes.size(); ++c) {
        ASSERT_LE(set.Store(int32_t(c))->Count(), model.lines) << step;
        for (int32_t line = -1; line <= model.lines + 1; ++line) {
          const char* bytes;
          int32_t length;
          set.GetValueRef(int32_t(c), line, &bytes, &length);
          std::string copy;
          bool copied = set.CopyValue(int32_t(c), line, copy);
          std::string got = bytes ? std::string(bytes, size_t(length)) : std::string();
          if (line < 0 || line >= model.lines) {
            ASSERT_TRUE(!bytes && length == 0 && !copied) << step << " column " << c << " line " << line;
            continue;
          }
          const std::string& want = model.cells[c][size_t(line)];
          ASSERT_EQ(got, want) << step << " run " << run << " column " << c << " line " << line;
          ASSERT_EQ(copy, want) << step;
          ASSERT_EQ(copied, model.sizes[c] > 0 || !want.empty()) << step;
        }
      }
    };
    for (int op = 0; op < 300; ++op) {
      uint32_t kind = next(100);
      int32_t columns = int32_t(model.sizes.size());
      if (kind < 6 || columns == 0) {
        int32_t at = int32_t(next(uint32_t(columns) + 2)) - 1;
        int32_t size = next(3) == 0 ? 4 : 0;
        set.InsertStore(at, size);
        size_t c = at < 0 || at > columns ? size_t(columns) : size_t(at);
        model.sizes.insert(model.sizes.begin() + long(c), size);
        model.cells.insert(model.cells.begin() + long(c), std::vector<std::string>(size_t(model.lines), std::string(size_t(size), '\0')));
        check("insert store");
      } else if (kind < 9) {
        int32_t at = int32_t(next(uint32_t(columns) + 1));
        set.RemoveStore(at);
        if (at < columns) {
          model.sizes.erase(model.sizes.begin() + at);
          model.cells.erase(model.cells.begin() + at);
        }
        check("remove store");
      } else if (kind < 40) {
        // Mostly appended lines, as a fill adds them.
        int32_t at = next(4) == 0 ? int32_t(next(uint32_t(model.lines) + 3)) - 1 : -1;
        set.InsertLine(at);
        size_t line = at < 0 || at >= model.lines ? size_t(model.lines) : size_t(at);
        for (size_t c = 0; c < model.sizes.size(); ++c)
          model.cells[c].insert(model.cells[c].begin() + long(line), model.Empty(c));
        ++model.lines;
        check("insert line");
      } else if (kind < 75) {
        int32_t column = int32_t(next(uint32_t(columns) + 1));
        int32_t line = int32_t(next(uint32_t(model.lines) + 2)) - 1;
        size_t length = next(5) == 0 ? 0 : size_t(next(21));
        std::string value;
        for (size_t i = 0; i < length; ++i)
          value += char('a' + next(26));
        if (next(4) == 0)
          value = std::string(4, char('A' + next(26)));
        // Now and then a value read from the set itself.
        const char* bytes = value.empty() && next(2) == 0 ? nullptr : value.data();
        std::string from;
        if (next(8) == 0 && column < columns && model.lines > 0) {
          int32_t other = int32_t(next(uint32_t(model.lines)));
          int32_t otherLength;
          set.GetValueRef(column, other, &bytes, &otherLength);
          value = bytes ? std::string(bytes, size_t(otherLength)) : std::string();
        }
        set.SetValue(column, line, bytes, int32_t(value.size()));
        if (column < columns && line >= 0 && line < model.lines) {
          size_t c = size_t(column);
          if (model.sizes[c] > 0)
            model.cells[c][size_t(line)] = int32_t(value.size()) == model.sizes[c] && bytes ? value : model.Empty(c);
          else
            model.cells[c][size_t(line)] = bytes ? value : std::string();
        }
        check("set value");
      } else if (kind < 82) {
        int32_t line = int32_t(next(uint32_t(model.lines) + 2)) - 1;
        set.RemoveLine(line);
        if (line >= 0 && line < model.lines) {
          for (auto& column : model.cells)
            column.erase(column.begin() + line);
          --model.lines;
        }
        check("remove line");
      } else if (kind < 90) {
        int32_t a = int32_t(next(uint32_t(model.lines) + 2)) - 1;
        int32_t b = int32_t(next(uint32_t(model.lines) + 2)) - 1;
        set.SwapLines(a, b);
        if (a >= 0 && b >= 0 && a < model.lines && b < model.lines)
          for (auto& column : model.cells)
            std::swap(column[size_t(a)], column[size_t(b)]);
        check("swap lines");
      } else if (kind < 98) {
        if (model.lines < 2)
          continue;
        int32_t lo = int32_t(next(uint32_t(model.lines - 1)));
        int32_t hi = lo + 1 + int32_t(next(uint32_t(model.lines - lo - 1)));
        std::vector<int32_t> order(size_t(model.lines));
        for (int32_t k = 0; k < model.lines; ++k)
          order[size_t(k)] = k;
        for (int32_t k = hi; k > lo; --k)
          std::swap(order[size_t(k)], order[size_t(lo + int32_t(next(uint32_t(k - lo + 1))))]);
        set.ReorderLines(order.data(), lo, hi);
        for (auto& column : model.cells) {
          std::vector<std::string> before = column;
          for (int32_t k = lo; k <= hi; ++k)
            column[size_t(k)] = before[size_t(order[size_t(k)])];
        }
        check("reorder lines");
      } else {
        set.Clear();
        for (auto& column : model.cells)
          column.clear();
        model.lines = 0;
        check("clear");
      }
      if (HasFatalFailure())
        return;
    }
  }
}

TEST(GridSelections, FollowLinesAndColumns)
{
  struct Case {
    const char* what;
    void (*change)(Grid_Selections&);
    std::vector<Grid_Selection> after;
  };
  const Case cases[] = {
      {"only selected line removed", [](Grid_Selections& s) { s.LineRemoved(3); }, {{1, 4}}},
      {"earlier line removed", [](Grid_Selections& s) { s.LineRemoved(0); }, {{2, 1}, {0, 4}}},
      {"line inserted above", [](Grid_Selections& s) { s.LineInserted(2); }, {{4, 1}, {1, 4}}},
      {"column 2 of five removed", [](Grid_Selections& s) { s.ColumnRemoved(2); }, {{3, 1}, {1, 3}}},
      {"column 4 removed", [](Grid_Selections& s) { s.ColumnRemoved(4); }, {{3, 1}}},
      {"column inserted at 1", [](Grid_Selections& s) { s.ColumnInserted(1); }, {{3, 2}, {1, 5}}},
  };
  for (const Case& c : cases) {
    Grid_Selections s;
    s.Add(3, 1);
    s.Add(1, 4);
    s.Add(3, 1);  // already there
    c.change(s);
    ASSERT_EQ(s.Count(), int32_t(c.after.size())) << c.what;
    for (size_t i = 0; i < c.after.size(); ++i) {
      int32_t line, column;
      ASSERT_TRUE(s.Get(int32_t(i), line, column));
      EXPECT_EQ(line, c.after[i].line) << c.what;
      EXPECT_EQ(column, c.after[i].column) << c.what;
    }
  }

  Grid_Selections s;
  EXPECT_EQ(s.MinLine(), -1);
  s.Add(5, 2);
  s.Add(2, 7);
  s.Add(2, 3);
  EXPECT_EQ(s.MinLine(), 2);
  EXPECT_EQ(s.MaxLine(), 5);
  EXPECT_EQ(s.MinColumn(2), 3);
  EXPECT_EQ(s.MaxColumn(2), 7);
  EXPECT_EQ(s.MinColumn(9), -1);
  s.Remove(2, 7);
  EXPECT_FALSE(s.Contains(2, 7));
  EXPECT_TRUE(s.Contains(2, 3));
}

TEST(GridFormats, LookupPrecedence)
{
  Grid_Formats formats;
  Grid_Format line = MakeGridFormat(1, 0, 0, 0, 0);
  Grid_Format column = MakeGridFormat(2, 0, 0, 0, 0);
  Grid_Format cell = MakeGridFormat(3, 0, 0, 0, 0);
  formats.Set(4, -1, line);
  formats.Set(-1, 2, column);
  ASSERT_NE(formats.Find(4, 2), nullptr);
  EXPECT_EQ(formats.Find(4, 2)->background, 2) << "the one set last applies";
  formats.Set(4, -1, line);  // replacing keeps its place in the list
  EXPECT_EQ(formats.Find(4, 2)->background, 2);
  formats.Remove(-1, 2);
  formats.Set(-1, 2, column);
  formats.Set(4, -1, MakeGridFormat(5, 0, 0, 0, 0));
  EXPECT_EQ(formats.Find(4, 2)->background, 2);
  formats.Remove(4, -1);
  formats.Set(4, -1, line);
  EXPECT_EQ(formats.Find(4, 2)->background, 1);
  formats.Set(4, 2, cell);
  EXPECT_EQ(formats.Find(4, 2)->background, 3) << "an exact cell format beats both";
  // −1 asked for never matches an entry's −1.
  EXPECT_EQ(formats.Find(-1, 7), nullptr);
  EXPECT_EQ(formats.Find(9, -1), nullptr);
  EXPECT_EQ(formats.Find(5, 5), nullptr);

  formats.LineRemoved(3);  // everything of line 4 moves to line 3
  EXPECT_EQ(formats.Find(3, 2)->background, 3);
  formats.LinesSwapped(3, 8);
  EXPECT_EQ(formats.Find(8, 2)->background, 3);
  EXPECT_EQ(formats.Find(8, 0)->background, 1);
  formats.ColumnRemoved(2);
  EXPECT_EQ(formats.FindExact(8, 2), nullptr);
  EXPECT_EQ(formats.FindExact(-1, 2), nullptr);
  formats.Set(-1, 0, column);
  formats.LinesCleared();
  EXPECT_EQ(formats.Count(), 1) << "column formats stay";
  EXPECT_NE(formats.FindExact(-1, 0), nullptr);
}

int gReleased = 0;
void CountRelease(void* p)
{
  ++gReleased;
  delete static_cast<int*>(p);
}

TEST(GridColumnsAndLines, NamesIdsAndOwnedData)
{
  const char* forty = "0123456789012345678901234567890123456789";
  gReleased = 0;
  {
    Grid_Columns columns;
    columns.SetRelease(CountRelease);
    columns.Insert(-1, 50, forty, nullptr, new int(1), true);
    columns.Insert(-1, 60, "b", nullptr, nullptr, false);
    columns.Insert(0, 70, "first", nullptr, new int(2), true);
    EXPECT_STREQ(columns.GetName(1), "0123456789012345678901234567890");
    for (int32_t i = 0; i < columns.Count(); ++i)
      EXPECT_EQ(columns.GetId(i), i);
    columns.SetData(0, new int(3), true);  // releases the data it replaces
    EXPECT_EQ(gReleased, 1);
    columns.Remove(0);
    EXPECT_EQ(gReleased, 2);
    EXPECT_EQ(columns.GetId(1), 1);
    EXPECT_EQ(columns.GetWidth(9), 0);
    EXPECT_STREQ(columns.GetName(9), "");
  }
  EXPECT_EQ(gReleased, 3);

  gReleased = 0;
  {
    Grid_Lines lines;
    lines.SetRelease(CountRelease);
    lines.Insert(-1, 0x10014, forty, reinterpret_cast<intptr_t>(new int(4)), true);
    lines.Insert(-1, 20, "Novo", 0, true);  // an owned key of 0 is nothing to release
    EXPECT_EQ(lines.GetHeight(0), 0x14) << "only the low 16 bits are the height";
    EXPECT_STREQ(lines.GetTitle(0), "0123456789012345678901234567890");
    EXPECT_STREQ(lines.GetTitle(5), "");
    lines.SetKey(0, 77, false);
    EXPECT_EQ(gReleased, 1);
    EXPECT_EQ(lines.GetKey(0), 77);
  }
  EXPECT_EQ(gReleased, 1);
}

// A store refilled after a clear (a new search in the same grid) reads only
// what the new fill wrote: every value of a line added since is empty, in a
// store of each kind, whether the room of the earlier content was kept or
// given back.
TEST(GridValues, ARefillAfterAClearStartsFromEmptyValues)
{
  for (int32_t before : {3, 250, 20000}) {
    SCOPED_TRACE("lines before the clear: " + std::to_string(before));
    Grid_Values set;
    set.InsertStore(-1, 0);
    set.InsertStore(-1, 4);
    Grid_Lines lines;
    for (int32_t line = 0; line < before; ++line) {
      lines.Insert(-1, 20, "antes", line, false);
      set.InsertLine(-1);
      set.SetValue(0, line, "valor antigo", 12);
      set.SetValue(1, line, "abcd", 4);
    }
    set.Clear();
    lines.Clear();
    EXPECT_EQ(set.LineCount(), 0);
    EXPECT_EQ(lines.Count(), 0);
    for (int32_t line = 0; line < 300; ++line) {
      lines.Insert(-1, 20, "", line, false);
      set.InsertLine(-1);
    }
    set.SetValue(0, 7, "novo", 4);
    for (int32_t line = 0; line < 300; ++line) {
      const char* bytes;
      int32_t length;
      set.GetValueRef(0, line, &bytes, &length);
      ASSERT_EQ(line == 7 ? std::string("novo") : std::string(), bytes ? std::string(bytes, size_t(length)) : "")
          << "line " << line;
      ASSERT_EQ(Value(*set.Store(1), line), std::string(4, '\0')) << "line " << line;
      ASSERT_STREQ(lines.GetTitle(line), "");
      ASSERT_EQ(lines.GetKey(line), line);
    }
  }
}

// A clear keeps the room the records took, so that a refill moves nothing,
// but no more: the room of a large content goes at the clear of a small one
// after it.
TEST(GridColumnsAndLines, AClearKeepsOnlyTheRoomItsContentTook)
{
  Grid_Array<Grid_Line> lines([](int32_t count) { return (count / 100 + 1) * 100; });
  Grid_Line line{};
  for (int32_t i = 0; i < 100000; ++i)
    lines.Insert(-1, line);
  int32_t full = lines.Capacity();
  lines.Clear();
  EXPECT_EQ(lines.Capacity(), full);
  for (int32_t i = 0; i < 10; ++i)
    lines.Insert(-1, line);
  EXPECT_EQ(lines.Capacity(), full) << "the refill moved the records";
  lines.Clear();
  EXPECT_LE(lines.Capacity(), 100);
}

// The first thread to take the mutex goes in its own way until other
// threads come; they come in waves, so the way closes and opens again.
// Nobody is ever inside together with another, in either way, with
// recursion and try_lock mixed in, and no increment is lost.
TEST(GridMutex, ExcludesAcrossTheFavouredWayAndThreadsThatComeAndGo)
{
  GridMutex mutex;
  int64_t counter = 0;
  std::atomic<int32_t> inside{0};
  std::atomic<bool> overlapped{false};
  auto critical = [&] {
    if (inside.fetch_add(1, std::memory_order_relaxed) != 0)
      overlapped = true;
    ++counter;
    inside.fetch_sub(1, std::memory_order_relaxed);
  };
  {
    std::lock_guard<GridMutex> first(mutex);  // this thread is favoured now
    critical();
  }
  constexpr int kWaves = 4;
  constexpr int kThreads = 3;
  constexpr int kRounds = 20000;
  int64_t expected = 1;
  for (int wave = 0; wave < kWaves; ++wave) {
    // Alone again: the favoured way is open, the quick one too.
    for (int i = 0; i < kRounds; ++i) {
      if (i % 2 == 0 && mutex.TryLockQuick()) {
        critical();
        if (!mutex.UnlockQuick())
          mutex.WakeAfterQuick();
        continue;
      }
      std::lock_guard<GridMutex> lock(mutex);
      critical();
    }
    expected += kRounds;
    std::atomic<int32_t> started{0};
    std::vector<std::thread> others;
    for (int t = 0; t < kThreads; ++t)
      others.emplace_back([&, t] {
        started.fetch_add(1);
        for (int i = 0; i < kRounds; ++i) {
          if ((i + t) % 7 == 0) {
            while (!mutex.try_lock())
              std::this_thread::yield();
          } else {
            mutex.lock();
          }
          {
            std::lock_guard<GridMutex> again(mutex);  // recursive
            critical();
          }
          mutex.unlock();
        }
      });
    // The favoured thread keeps going in while the others come.
    while (started.load() < kThreads) {
      std::lock_guard<GridMutex> lock(mutex);
      critical();
      ++expected;
    }
    for (int i = 0; i < kRounds; ++i) {
      if (i % 5 == 0) {
        while (!mutex.try_lock())
          std::this_thread::yield();
        critical();
        mutex.unlock();
      } else if (i % 5 == 1) {
        // A fill's quick way: refused while others are there, or while this
        // thread holds the mutex already.
        if (mutex.TryLockQuick()) {
          critical();
          if (!mutex.UnlockQuick())
            mutex.WakeAfterQuick();
        } else {
          std::lock_guard<GridMutex> lock(mutex);
          EXPECT_FALSE(mutex.TryLockQuick());
          critical();
        }
      } else {
        std::lock_guard<GridMutex> lock(mutex);
        std::lock_guard<GridMutex> again(mutex);
        critical();
      }
    }
    expected += kRounds + int64_t(kThreads) * kRounds;
    for (std::thread& t : others)
      t.join();
  }
  std::lock_guard<GridMutex> lock(mutex);
  EXPECT_FALSE(overlapped.load());
  EXPECT_EQ(counter, expected);
}

// A mutex made where a destroyed one was is a new mutex to a thread that took
// the old one: the thread counts again, so the new mutex's favoured thread
// (here a worker) does not take its own way while that thread is inside.
TEST(GridMutex, AMutexMadeWhereAnotherWasExcludesAThreadThatTookTheOld)
{
  alignas(GridMutex) unsigned char room[sizeof(GridMutex)];
  for (int round = 0; round < 3; ++round) {
    GridMutex* mutex = new (room) GridMutex;
    int64_t counter = 0;
    std::atomic<int32_t> inside{0};
    std::atomic<bool> overlapped{false};
    auto critical = [&] {
      if (inside.fetch_add(1, std::memory_order_relaxed) != 0)
        overlapped = true;
      ++counter;
      inside.fetch_sub(1, std::memory_order_relaxed);
    };
    constexpr int kRounds = 100000;
    std::atomic<bool> favoured{false};
    std::thread worker([&] {
      for (int i = 0; i < kRounds; ++i) {
        std::lock_guard<GridMutex> lock(*mutex);
        critical();
        favoured = true;
      }
    });
    while (!favoured.load())
      std::this_thread::yield();
    // try_lock with a deadline: a broken exclusion must fail, not hang.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int done = 0;
    while (done < kRounds && std::chrono::steady_clock::now() < deadline) {
      if (!mutex->try_lock())
        continue;
      critical();
      mutex->unlock();
      ++done;
    }
    worker.join();
    EXPECT_EQ(done, kRounds) << "round " << round;
    EXPECT_FALSE(overlapped.load()) << "round " << round;
    EXPECT_EQ(counter, 2 * int64_t(kRounds)) << "round " << round;
    mutex->~GridMutex();
  }
}

}  // namespace

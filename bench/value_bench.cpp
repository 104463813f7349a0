// How the list hash index and text building of CTovVar compare with the
// standard containers doing the same work in the same run. The index has a
// bucket count that grows with the rows (four entries a bucket at most).
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>

#include "base/tovvar.h"
#include "bench/benchutil.h"

namespace {

using bench::Clock;
using bench::Seconds;

// Distinct keys that spread over the buckets like real RECNOs do.
int64_t KeyOf(int64_t i) { return i * 7 + 1; }

// Lookups are timed as the best of several passes over every key: one pass
// over 10,000 keys is too short to time on a busy machine.
int Passes(int64_t n) { return n >= 1000000 ? 5 : 200; }

struct Timing {
  double append = 0;
  double lookup = 0;  // one pass, the fastest
  void KeepLookup(double s) { lookup = lookup == 0 || s < lookup ? s : lookup; }
  double Total() const { return append + lookup; }
};

Timing RunList(int64_t n)
{
  Timing t;
  CTovVar list(ListDim{0, 1});
  list.Lookup(CTovVar(int64_t(0)), 0);  // attach the index, so appends keep it
  Clock::time_point start = Clock::now();
  for (int64_t i = 0; i < n; ++i)
    list.Append(CTovVar(KeyOf(i)));
  t.append = Seconds(start);

  int64_t misses = 0;
  for (int pass = 0; pass < Passes(n); ++pass) {
    start = Clock::now();
    for (int64_t i = 0; i < n; ++i)
      if (list.Lookup(CTovVar(KeyOf(i)), 0) != int32_t(i + 1))
        ++misses;
    t.KeepLookup(Seconds(start));
  }
  if (misses) {
    std::fprintf(stderr, "list lookup missed %" PRId64 " keys\n", misses);
    std::exit(1);
  }
  return t;
}

Timing RunMap(int64_t n)
{
  Timing t;
  std::unordered_map<int64_t, size_t> map;
  Clock::time_point start = Clock::now();
  for (int64_t i = 0; i < n; ++i)
    map.emplace(KeyOf(i), size_t(i + 1));
  t.append = Seconds(start);

  int64_t misses = 0;
  for (int pass = 0; pass < Passes(n); ++pass) {
    start = Clock::now();
    for (int64_t i = 0; i < n; ++i) {
      auto it = map.find(KeyOf(i));
      if (it == map.end() || it->second != size_t(i + 1))
        ++misses;
    }
    t.KeepLookup(Seconds(start));
  }
  if (misses) {
    std::fprintf(stderr, "map lookup missed %" PRId64 " keys\n", misses);
    std::exit(1);
  }
  return t;
}

double BuildText(int32_t bytes, bool blockGrowth)
{
  Clock::time_point start = Clock::now();
  CTovVar text("");
  text.SetBlockGrowth(blockGrowth);
  for (int32_t i = 0; i < bytes; ++i)
    text.AppendChar(char('a' + i % 26));
  double s = Seconds(start);
  if (text.Length() != bytes || text.GetChar(bytes - 1) != char('a' + (bytes - 1) % 26)) {
    std::fprintf(stderr, "text built wrongly\n");
    std::exit(1);
  }
  return s;
}

double BuildString(int32_t bytes)
{
  Clock::time_point start = Clock::now();
  std::string text;
  for (int32_t i = 0; i < bytes; ++i)
    text.push_back(char('a' + i % 26));
  double s = Seconds(start);
  if (text.size() != size_t(bytes)) {
    std::fprintf(stderr, "string built wrongly\n");
    std::exit(1);
  }
  return s;
}

}  // namespace

int main()
{
  std::printf("List of int64 rows with the hash index vs std::unordered_map<int64_t,size_t>\n");
  std::printf("%10s %12s %12s %12s %12s %10s %10s\n", "N", "list app s", "list find s", "map app s",
              "map find s", "ratio", "find ratio");
  for (int64_t n : {int64_t(10000), int64_t(1000000)}) {
    Timing list = RunList(n);
    Timing map = RunMap(n);
    std::printf("%10" PRId64 " %12.4f %12.6f %12.4f %12.6f %9.1fx %9.1fx\n", n, list.append, list.lookup,
                map.append, map.lookup, list.Total() / map.Total(), list.lookup / map.lookup);
  }

  const int32_t kText = 1 << 20;
  double blocks = BuildText(kText, true);
  double exact = BuildText(kText, false);
  double string = BuildString(kText);
  std::printf("\n1 MB text by 1-byte appends\n");
  std::printf("  CTovVar, block growth  %.4f s  ratio %.1fx\n", blocks, blocks / string);
  std::printf("  CTovVar, exact growth  %.4f s  ratio %.1fx\n", exact, exact / string);
  std::printf("  std::string            %.4f s\n", string);
  return 0;
}

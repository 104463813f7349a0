#pragma once
// Work that once ran for minutes or took gigabytes, run in a fresh child
// process (a death test): a limit on its address space makes memory it
// should never need fail instead of swapping, and its peak memory is
// measured apart from the test program's.

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace childbound {

// Under AddressSanitizer (scripts/sanitize.sh) the address space holds the
// sanitizer's shadow, terabytes reserved at start, and the heap carries its
// redzones and quarantine: no address-space cap applies, and a peak measures
// the sanitizer more than the work. The bounds then go unchecked (the
// ordinary build checks them), and work runs a few times slower: a time
// limit is stretched.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif

// The peak resident memory of this process so far.
inline long PeakKiB()
{
  if (kAddressSanitizer)
    return 0;
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}
inline long PeakMiB() { return PeakKiB() / 1024; }

// How far the peak has grown since this object was made: the memory of the
// work that followed, whatever came before it.
class PeakGrowth {
 public:
  PeakGrowth() : start_(PeakKiB()) {}
  long KiB() const { return PeakKiB() - start_; }
  long MiB() const { return KiB() / 1024; }

 private:
  long start_;
};

// The address space of this process limited to bytes; false when the limit
// could not be set (always under AddressSanitizer).
inline bool LimitAddressSpace(size_t bytes)
{
  if (kAddressSanitizer)
    return false;
  struct rlimit limit;
  limit.rlim_cur = limit.rlim_max = bytes;
  return setrlimit(RLIMIT_AS, &limit) == 0;
}

// The same, to what the process maps now and spare bytes more: no room for
// anything much larger than spare.
inline bool LimitAddressSpaceAbovePresent(size_t spare)
{
  long pages = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld", &pages) != 1)
      pages = 0;
    std::fclose(f);
  }
  return LimitAddressSpace(size_t(pages) * size_t(sysconf(_SC_PAGESIZE)) + spare);
}

// Runs work in a fresh child, which passes when work returns true. An
// exception that leaves work (memory the limit refused) fails it. What work
// writes to stderr shows in the failure. The child ends without running
// destructors of static objects, as threads of the work may still run.
inline void ExpectInChild(const std::function<bool()>& work)
{
  EXPECT_EXIT(
      {
        bool passed = false;
        try {
          passed = work();
        } catch (const std::exception& e) {
          std::fprintf(stderr, "exception: %s\n", e.what());
        } catch (...) {
          std::fprintf(stderr, "exception\n");
        }
        std::fprintf(stderr, "%s\n", passed ? "bounded" : "out of bounds");
        std::fflush(stderr);
        std::_Exit(passed ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "bounded");
}

// Runs work in a child that must end within `seconds`, in 4 GB of address
// space, and whose peak memory may grow by at most maxGrowthMiB. work
// returns "" when its results are right, else what was wrong.
inline void ExpectBounded(int seconds, long maxGrowthMiB, const std::function<std::string()>& work)
{
  ExpectInChild([&] {
    alarm(unsigned(kAddressSanitizer ? seconds * 5 : seconds));
    LimitAddressSpace(size_t(4) << 30);
    const PeakGrowth growth;
    std::string wrong = work();
    const long grown = growth.MiB();
    std::fprintf(stderr, "peak memory grew by %ld MiB\n", grown);
    if (grown > maxGrowthMiB)
      wrong += " peak memory grew by " + std::to_string(grown) + " MiB";
    if (!wrong.empty())
      std::fprintf(stderr, "%s\n", wrong.c_str());
    return wrong.empty();
  });
}

}  // namespace childbound

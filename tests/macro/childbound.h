// Work that once ran for minutes or took gigabytes, run in a fresh child
// process: an alarm ends it should it hang, an address-space limit ends it
// should it grow without bound, and its peak memory is measured apart from
// the test program's.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace childbound {

inline long PeakMiB()
{
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

// Runs work in a child that must end within `seconds` and whose peak memory
// may grow by at most maxGrowthMiB. work returns "" when its results are
// right, else what was wrong.
inline void ExpectBounded(int seconds, long maxGrowthMiB, const std::function<std::string()>& work)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        alarm(unsigned(seconds));
        struct rlimit limit;
        limit.rlim_cur = limit.rlim_max = size_t(4) << 30;
        setrlimit(RLIMIT_AS, &limit);
        long before = PeakMiB();
        std::string wrong = work();
        long grown = PeakMiB() - before;
        if (grown > maxGrowthMiB)
          wrong += " peak memory grew by " + std::to_string(grown) + " MiB";
        std::fprintf(stderr, "%s\n", wrong.empty() ? "bounded" : wrong.c_str());
        std::exit(wrong.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "bounded");
}

}  // namespace childbound

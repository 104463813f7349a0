// What the benchmark programs share: the clock they time with and the
// scratch folder an embedded-engine run works in.
#pragma once

#include <malloc.h>
#include <stdlib.h>
#include <valgrind/callgrind.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "base/messages.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

inline double Ms(Clock::time_point since)
{
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// The allocator's own moods out of the timings: glibc moves its mmap
// threshold with the sizes it sees and gives memory back to the kernel past
// a trim threshold, so one side of a comparison may pay page faults that the
// other, by the luck of the order of the steps, does not. Fixed thresholds,
// no trimming and no mmap'd blocks: a block freed is reused by the next
// step, whichever side runs it. For a program the bench starts (the
// baseline run as a child process), the same settings as glibc tunables.
constexpr int kMmapThreshold = 32 * 1024 * 1024;  // glibc's largest
constexpr int kTrimThreshold = 1024 * 1024 * 1024;

inline void FixAllocator()
{
  mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
}

// GLIBC_TUNABLES for a child the bench times against its own code.
inline std::string FixedAllocatorTunables()
{
  return "glibc.malloc.mmap_threshold=" + std::to_string(kMmapThreshold) +
         ":glibc.malloc.mmap_max=0:glibc.malloc.trim_threshold=" + std::to_string(kTrimThreshold);
}

// Under callgrind (scripts/callgrind_steps.sh), the instructions of one
// step: counts start at zero and the step's own dump is named after it.
// Outside valgrind both are no-ops.
inline bool UnderValgrind() { return RUNNING_ON_VALGRIND != 0; }
inline void StepBegins() { CALLGRIND_ZERO_STATS; }
inline void StepEnds(const std::string& name) { CALLGRIND_DUMP_STATS_AT(name.c_str()); }

// A fresh folder /tmp/<prefix>-XXXXXX for a run on the embedded engine, with
// a lock folder of its own so the run never meets another engine's locks;
// a message the layers would show goes to stderr and is answered "no".
// Empty when the folder can't be made; the caller removes it at the end.
inline std::string EmbeddedDatabaseFolder(const char* prefix)
{
  std::string name = std::string("/tmp/") + prefix + "-XXXXXX";
  if (!mkdtemp(name.data()))
    return std::string();
  std::string lock = name + "/lock";
  std::filesystem::create_directory(lock);
  setenv("FIREBIRD_LOCK", lock.c_str(), 1);
  SetMessageAnswerHook([](const char* message, const char*, int32_t) {
    std::fprintf(stderr, "%s\n", message);
    return int32_t(ANSWER_NO);
  });
  return name;
}

}  // namespace bench

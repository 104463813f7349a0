// What the benchmark programs share: the clock they time with and the
// scratch folder an embedded-engine run works in.
#pragma once

#include <stdlib.h>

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

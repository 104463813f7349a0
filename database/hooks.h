#pragma once
// Hooks: routines that components register, by a static declaration, for a
// numbered event of the application (start-up options, rights reload, exit).
// The application shell raises the event without knowing who takes part.

#include <cstdint>

#include "base/containers.h"

// Event codes.
enum HookCode : int32_t {
  HOOK_STARTUP_OPTIONS = 0,
  HOOK_RELOAD_RIGHTS = 2,
  HOOK_EXIT = 99,
};

class CTovHook {
 public:
  // Non-zero: go on with the next hook of the event.
  using Routine = int32_t (*)(CTovHook* hook);

  CTovHook(Routine routine, int32_t code);
  ~CTovHook();
  CTovHook(const CTovHook&) = delete;
  CTovHook& operator=(const CTovHook&) = delete;

  Routine routine;
  int32_t code;
};

// Null until the first hook registers; freed by the first hook destroyed at exit.
extern CTovPtrArray<CTovHook*>* gHooks;

// Runs the hooks of that code in registration order; false as soon as one
// returns zero (the rest of that code does not run). True without hooks.
bool RunHooks(int32_t code);

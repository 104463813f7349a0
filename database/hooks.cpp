#include "database/hooks.h"

// Constant-initialised: hooks of other units may register before this unit's
// dynamic initialisers have run.
CTovPtrArray<CTovHook*>* gHooks = nullptr;

CTovHook::CTovHook(Routine routine, int32_t code) : routine(routine), code(code)
{
  if (!gHooks) {
    gHooks = new CTovPtrArray<CTovHook*>();
    gHooks->step = 10;
  }
  gHooks->Push(this);
}

CTovHook::~CTovHook()
{
  delete gHooks;
  gHooks = nullptr;
}

bool RunHooks(int32_t code)
{
  if (!gHooks)
    return true;
  // The count is read at every step: a hook may register another.
  for (int32_t i = 0; gHooks && i < gHooks->Count(); ++i) {
    CTovHook* hook = gHooks->At(i);
    if (hook->code == code && hook->routine && hook->routine(hook) == 0)
      return false;
  }
  return true;
}

#pragma once
// What the signed-in user may do: one 64-bit set of right bits per function
// id. Menu commands take their rights from the right declarations compiled
// into the program; every other function from the database (the user's own
// rows in CadDus ORed with the rows of every group the user belongs to in
// Dir_Grupos). The rows are read once per user into a cached rights list.
//
// A rights list is a list (base 1): [1] the user number, [2] the all-rights
// flag (int32), [3] rows [function id (int32), right value (int64)], one row
// per function id. A list with no elements means nothing has been loaded.

#include <cstdint>

#include <wx/treebase.h>

#include "base/tovvar.h"

class CTovHook;

// Bit 63: the value comes from the menu declarations; the menu builder shows
// an entry only when it is set.
const uint64_t kMenuRightBit = 0x8000000000000000ull;
// The whole system: a user row with this function and right 1 grants every
// declared right of every function.
const int32_t kAllRightsFunction = 0xFFFF;
// Function ids of the menu commands, whose rights are the declarations'.
const int32_t kFirstMenuCommand = 0x7000;
const int32_t kLastMenuCommand = 0x7FFF;

// The rights list used when a caller brings no cache of its own.
extern CTovVar gRightsCache;

// Reads the rights of a user: the own CadDus rows and, unless userOnly, the
// rows of the user's groups. An empty list when CadDus is not there.
CTovVar LoadUserRights(const CTovVar& user, bool userOnly);

// Rights of the user for a function. cache null: gRightsCache. The cache is
// reloaded whenever it holds another user (not when only userOnly differs).
// 0 when no rights could be read.
int64_t GetRights(int32_t functionId, int64_t user, CTovVar* cache = nullptr, bool userOnly = false);

// Hook of event 2: the current user's rights are read again into gRightsCache.
int32_t ReloadCurrentUserRights(CTovHook* hook);

// Data of one node of the rights tree: a menu node carries kMenuRightBit, a
// right node the bits of its declaration (low word) and second word (high word).
class CTItemData : public wxTreeItemData {
 public:
  CTItemData(int32_t functionId, uint32_t low, uint32_t high);
  ~CTItemData() override;

  int32_t functionId;
  int64_t rights;
};

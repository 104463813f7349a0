#include "database/rights.h"

#include "base/columnvalue.h"
#include "database/declarations.h"
#include "database/hooks.h"
#include "database/tovdb.h"
#include "database/tovtable.h"

CTovVar gRightsCache(ListDim{0, 1});

namespace {

CTovHook gReloadRightsHook(ReloadCurrentUserRights, HOOK_RELOAD_RIGHTS);

// A right word as the bits the column holds: a 32-bit column can only hold
// the first word, so its bit 31 is a right bit and is never spread upwards.
uint64_t RightBits(const ColumnValue& column)
{
  switch (column.type) {
    case COL_INT32:
      return uint32_t(column.value.i32);
    case COL_INT64:
      return uint64_t(column.value.i64);
    default:
      return uint64_t(CTovVar(column).ToInt64());
  }
}

int32_t FunctionId(const ColumnValue& column)
{
  return column.type == COL_INT32 ? column.value.i32 : int32_t(CTovVar(column).ToInt64());
}

// ORs the bits into the function's row of the rights rows, or appends a row.
void MergeRight(CTovVar& rows, int32_t functionId, uint64_t bits)
{
  CTovVar key(functionId);
  int32_t at = rows.Lookup(key, 1);
  if (at != 0) {
    CTovVar& value = rows.Item(at).Item(2);
    value = CTovVar(int64_t(uint64_t(value.ToInt64()) | bits));
    return;
  }
  CTovVar row(ListDim{2, 1});
  row.Item(1) = key;
  row.Item(2) = CTovVar(int64_t(bits));
  rows.Append(row);
}

bool TableThere(const char* name)
{
  CTovTable probe;
  return probe.TableExists(name);
}

bool LoadedFor(const CTovVar& cache, int64_t user)
{
  return cache.IsList() && cache.Count() > 0 && cache.Item(1).ToInt64() == user;
}

}  // namespace

CTovVar LoadUserRights(const CTovVar& user, bool userOnly)
{
  CTovVar rights(ListDim{0, 1});
  // Without the table nobody has stored rights: the empty list says so, and
  // no question about a failed statement reaches the user.
  if (!gDatabase || !gDatabase->IsOpen() || !TableThere("CadDus"))
    return rights;
  CTovTable table;
  if (!table.Open("CadDus", false, false, nullptr, -2, gDatabase))
    return rights;

  rights = CTovVar(ListDim{3, 1});
  rights.Item(1) = user;
  rights.Item(2) = CTovVar(int32_t(0));
  rights.Item(3) = CTovVar(ListDim{0, 1});
  CTovVar& rows = rights.Item(3);

  CTovVar params(ListDim{1, 1});
  params.Item(1) = CTovVar(user.ToInt64());
  if (table.QueryWithParams("SELECT * FROM CadDus WHERE CAD_USU = ?", params)) {
    do {
      int32_t function = FunctionId(table.GetField("CAD_FUN"));
      uint64_t bits = RightBits(table.GetField("CAD_DIR"));
      if (function == kAllRightsFunction) {
        if (bits == 1)
          rights.Item(2) = CTovVar(int32_t(1));
      } else {
        MergeRight(rows, function, bits);
      }
    } while (table.Next());
  }

  // A membership counts only while its group exists. A database without the
  // group tables simply gives no group rights.
  if (!userOnly && TableThere("Grupos_Usuario") && TableThere("Grupos_Usuarios") && TableThere("Dir_Grupos") &&
      table.QueryWithParams("SELECT du.RECNO,du.Funcao,du.Direito FROM Grupos_Usuario gu "
                            "JOIN Grupos_Usuarios grs ON grs.RECNO = gu.Grupo "
                            "JOIN Dir_Grupos du ON du.Grupo = gu.Grupo "
                            "WHERE gu.Usuario = ? AND du.Funcao <> 65535 ORDER BY du.Funcao",
                            params)) {
    int32_t current = -1;
    uint64_t accumulated = 0;
    do {
      int32_t function = FunctionId(table.GetField("Funcao"));
      if (function != current) {
        if (current != -1)
          MergeRight(rows, current, accumulated);
        current = function;
        accumulated = 0;
      }
      accumulated |= RightBits(table.GetField("Direito"));
    } while (table.Next());
    if (current != -1)
      MergeRight(rows, current, accumulated);
  }
  table.Close();
  return rights;
}

int64_t GetRights(int32_t functionId, int64_t user, CTovVar* cache, bool userOnly)
{
  if (functionId >= kFirstMenuCommand && functionId <= kLastMenuCommand)
    return CollectRightBits(functionId);
  if (gCurrentUser < -1)
    return 1;
  CTovVar& rights = cache ? *cache : gRightsCache;
  if (!LoadedFor(rights, user))
    rights = LoadUserRights(CTovVar(user), userOnly);
  // Nothing could be read (no CadDus): no rights at all.
  if (!rights.IsList() || rights.Count() < 3)
    return 0;
  if (rights.Item(2).ToInt() != 0)
    return CollectRightBits(functionId);
  CTovVar& rows = rights.Item(3);
  int32_t at = rows.Lookup(CTovVar(functionId), 1);
  return at != 0 ? rows.Item(at).Item(2).ToInt64() : 0;
}

int32_t ReloadCurrentUserRights(CTovHook*)
{
  gRightsCache = LoadUserRights(CTovVar(gCurrentUser), false);
  return 0;
}

CTItemData::CTItemData(int32_t functionId, uint32_t low, uint32_t high)
    : functionId(functionId), rights(int64_t(uint64_t(high) << 32 | low))
{
}

CTItemData::~CTItemData() = default;

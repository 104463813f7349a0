#include "database/stations.h"

#include <cinttypes>
#include <cstdlib>
#include <mutex>
#include <cstring>
#include <string>

#include "base/dates.h"
#include "base/format.h"
#include "base/messages.h"
#include "base/text.h"
#include "database/tovdb.h"
#include "database/tovtable.h"
#include "database/upkeep.h"

int64_t gStationId = 0;
CTovTable* gStationTable = nullptr;
bool gExclusiveForced = false;

namespace {

bool TableExists(const char* name)
{
  CTovTable probe;
  return probe.TableExists(name);
}

std::string Trimmed(const ColumnValue& value) { return Trim(CTovVar(value)).GetText(); }

std::string OthersQuery(int64_t id)
{
  return Format("SELECT * FROM Estacoes WHERE RECNO <> %" PRId64, id).GetText();
}

// The user names of the other workstations, one a line.
std::string OtherUsers(CTovTable& cursor, int64_t id)
{
  std::string users;
  if (!cursor.Open("CadUsu", false, false, nullptr, -2, gDatabase))
    return users;
  std::string sql = Format("SELECT e1.*,u1.CAD_NOM AS Usuario FROM Estacoes e1 LEFT OUTER JOIN CadUsu u1 ON "
                           "u1.RECNO = e1.ULT_USUARIO WHERE e1.RECNO <> %" PRId64,
                           id)
                        .GetText();
  if (cursor.Query(sql.c_str())) {
    do {
      std::string name = Trimmed(cursor.GetField("Usuario"));
      users += name.empty() ? "Nao identificado" : name;
      users += "\n";
    } while (cursor.Next());
  }
  return users;
}

// The own row's lock went with a lost connection: another copy's check
// would take this running copy for gone and delete its row. The row is
// locked again on the new attachment; a row that went meanwhile is made
// anew (without an exclusive mark: exclusive access is asked again where
// it is needed). The lock is held by a table of its own: gStationTable's
// transaction may belong to a call still under way on another thread, and
// the work that went with the connection is told to that call as lost.
CTovTable* gStationKeeper = nullptr;

void KeepStationAfterReattach(CTovDb* connection)
{
  static thread_local bool inside = false;
  std::lock_guard<std::recursive_mutex> lock(gDbLock);
  if (inside || !gStationTable || gStationId == 0 || gStationTable->GetConnection() != connection)
    return;
  inside = true;
  if (!gStationKeeper)
    gStationKeeper = new CTovTable();
  CTovTable& keeper = *gStationKeeper;
  // A keeper of an earlier reattachment lost its lock with this one.
  keeper.Close();
  if (keeper.Open("Estacoes", false, false, nullptr, -2, connection)) {
    const bool held = keeper.GoTo(gStationId, true) && !keeper.IsEof() && keeper.LockRecord();
    if (!held) {
      keeper.Rollback();
      if (keeper.Append()) {
        keeper.SetField("CAD_DAT", Today());
        keeper.SetField("CAD_HOR", Now(1));
        gStationId = keeper.GetRecno();
        keeper.Commit(false, true);
      }
    }
  }
  inside = false;
}

// Before gStationTable is used again: it starts a new transaction (what its
// old one held was lost and told so) and takes the row's lock back from the
// keeper.
void TakeBackStationRow()
{
  std::lock_guard<std::recursive_mutex> lock(gDbLock);
  if (!gStationKeeper)
    return;
  gStationKeeper->Close();
  delete gStationKeeper;
  gStationKeeper = nullptr;
  if (gStationTable && gStationTable->Rollback() && gStationTable->GoTo(gStationId, true))
    gStationTable->LockRecord();
}

struct StationReattachHook {
  StationReattachHook() { AddReattachHook(KeepStationAfterReattach); }
} gStationReattachHook;

}  // namespace

int64_t GetStationId()
{
  if (gStationId != 0)
    return gStationId;
  for (int i = CommandLineCount() - 1; i >= 1; --i) {
    const char* argument = CommandLineArgument(i);
    if (!argument || std::strncmp(argument, "/ESTACAO=", 9) != 0)
      continue;
    gStationId = std::strtoll(argument + 9, nullptr, 10);
    MessageBoxArgs args;
    args.message = Format("parametro %s rest %" PRId64, argument, gStationId);
    args.caption = "tov";
    args.style = MSG_OK_CENTRE;
    ShowMessage(args);
  }
  RegisterStation();
  return gStationId;
}

void RegisterStation()
{
  if (!gStationTable)
    gStationTable = new CTovTable();
  auto forget = [] {
    delete gStationTable;
    gStationTable = nullptr;
  };
  if (!TableExists("Estacoes")) {
    forget();
    return;
  }
  if (!gStationTable->Open("Estacoes", false, false, nullptr, -1, gDatabase) || !gStationTable->Append()) {
    forget();
    return;
  }
  gStationTable->SetField("CAD_DAT", Today());
  gStationTable->SetField("CAD_HOR", Now(1));
  gStationId = gStationTable->GetRecno();
  // Written for everybody to see, and kept locked while this copy runs.
  gStationTable->Commit(false, true);
}

bool CheckStations(bool shared)
{
  int64_t id = GetStationId();
  if (id == 0)
    return true;
  if (!TableExists("Estacoes"))
    return true;
  // A transaction of its own, started now: the own row's transaction only
  // ever commits retaining and so keeps seeing the rows as they were when
  // this copy registered, colleagues that have closed since included. The
  // own row is not touched here and stays locked by its transaction.
  CTovTable cursor;
  if (!cursor.Open("Estacoes", false, false, nullptr, -1, gDatabase))
    return true;
  // A row nobody holds belongs to a copy that no longer runs.
  if (cursor.Query(OthersQuery(id).c_str())) {
    do {
      if (cursor.LockRecord())
        cursor.Delete(false, -1);
    } while (cursor.Next());
  }
  cursor.Commit(true, true);
  // A read that failed says nothing about the others: it admits nobody.
  bool admitted;
  if (shared)
    admitted = !cursor.Query("SELECT * FROM Estacoes WHERE CAD_EXC = 'S'") && !cursor.ReadFailed();
  else
    admitted = !cursor.Query(OthersQuery(id).c_str()) && !cursor.ReadFailed();
  cursor.Close();
  return admitted;
}

void UnregisterStation()
{
  TakeBackStationRow();
  if (!gStationTable)
    return;
  if (gStationTable->GoTo(gStationId, true))
    gStationTable->Delete(false, -1);
  gStationTable->Commit(true, true);
  gStationTable->Close();
  delete gStationTable;
  gStationTable = nullptr;
  gStationId = 0;
}

bool AcquireExclusiveAccess()
{
  int64_t id = GetStationId();
  if (id == 0 || gExclusiveForced)
    return true;
  TakeBackStationRow();
  id = gStationId;
  if (!TableExists("Estacoes") || !TableExists("CadUsu"))
    return true;
  // The own row is read and marked in its own transaction; the other rows are
  // looked at in fresh transactions (see CheckStations).
  CTovTable own;
  own.Open("Estacoes", false, false, gStationTable, id, gDatabase);
  CTovTable others;
  bool ok = true;
  const std::string removeOthers = Format("DELETE FROM Estacoes WHERE RECNO <> %" PRId64, id).GetText();
  for (;;) {
    // Fails while another running copy holds its row locked.
    bool removed = others.Open("Estacoes", false, false, nullptr, -2, gDatabase) &&
                   others.Execute(removeOthers.c_str(), false);
    if (removed)
      others.Commit(true, true);
    if (!removed)
      ok = false;
    // Nobody else left: a row already marked needs no second mark.
    bool mark = false;
    if (!(removed && ok)) {
      std::string users = OtherUsers(others, id);
      others.Close();
      MessageBoxArgs args;
      args.message = CTovVar(
          ("É necessário o acesso exclusivo ao banco de dados,\npor favor feche as outras estações.\nUsuarios\n" +
           users + "\nDeseja retentar o acesso exclusivo?")
              .c_str());
      args.caption = kMessageCaption;
      args.style = MSG_YES_NO;
      if (ShowMessage(args) != ANSWER_YES) {
        if (!AskAdminPassword("Forçar atualizaçao"))
          return false;
        gExclusiveForced = true;
        ok = true;
      }
      own.GoTo(id, true);
      mark = !ok;
    }
    others.Close();
    if (!mark) {
      ok = true;
      if (Trimmed(own.GetField("CAD_EXC")) == "S")
        return true;
    }
    // The mark is committed and the own row stays locked in the same
    // transaction: no starting copy can take the row away in between.
    own.SetField("CAD_EXC", CTovVar("S"));
    own.Commit(false, true);
    ok = false;
    if (CheckStations(false))
      return true;
  }
}

bool ReleaseExclusiveAccess()
{
  int64_t id = GetStationId();
  if (id == 0)
    return true;
  TakeBackStationRow();
  id = gStationId;
  CTovTable cursor;
  if (cursor.Open("Estacoes", false, false, gStationTable, id, gDatabase) &&
      Trimmed(cursor.GetField("CAD_EXC")) == "S") {
    cursor.SetField("CAD_EXC", CTovVar("N"));
    cursor.Commit(false, true);
  }
  return true;
}

void SetStationUser()
{
  TakeBackStationRow();
  if (!gStationTable)
    return;
  gStationTable->Execute(
      Format("UPDATE Estacoes SET ULT_USUARIO = %" PRId64 " WHERE RECNO = %" PRId64, gCurrentUser, gStationId));
  gStationTable->Commit(false, true);
}

// Restored branches and copies of the central database: a branch told how
// far the central database applied its log catches up with it (a log that
// ends before that number was restored from a backup), and a branch made
// from a copy of the central database knows where the copied log ends.
#include <cinttypes>
#include <vector>

#include "base/format.h"
#include "database/declarations.h"
#include "database/replication.h"
#include "database/rplpacket.h"
#include "database/rplpacket_internal.h"
#include "database/sqltext.h"
#include "database/tovtable.h"

using namespace rplpacket;

namespace {

CatchUpStepHook gCatchUpStepHook = nullptr;
void* gCatchUpStepData = nullptr;

}  // namespace

void SetCatchUpStepHook(CatchUpStepHook hook, void* data)
{
  gCatchUpStepHook = hook;
  gCatchUpStepData = data;
}

bool CatchUpWithCentral(CTovTable& transaction, int32_t own, int64_t acknowledged, CTovVar& failure)
{
  CTovTable q;
  if (!q.Open("REPLICATION_LOG", false, true, &transaction, -2)) {
    failure = CTovVar(q.GetErrorText());
    return false;
  }
  auto failed = [&] {
    failure = CTovVar(q.GetErrorText());
    q.Close();
    return false;
  };
  auto cutBefore = [&](const char* step) {
    if (!gCatchUpStepHook || gCatchUpStepHook(step, gCatchUpStepData))
      return false;
    failure = CTovVar("Acerto da posição de replicação interrompido");
    q.Close();
    return true;
  };
  q.Query(Format("SELECT RECNO, ULT_REGISTRO FROM RPL_DATABASES WHERE NUMERO = %d", own), true, true, false);
  if (RowsCut(q))
    return failed();
  const bool kept = !q.IsEof();
  const int64_t known = kept ? CTovVar(q.GetColumnValue(1)).ToInt64() : 0;
  bool stopped = false;
  const int64_t last = q.GenId("REPLICATION_LOG", 0, nullptr, &stopped);
  if (stopped)
    return failed();
  if (acknowledged > last) {
    // The central database applied more of this log than the log holds: the
    // database was restored from a backup, and the log numbers after `last`
    // up to that number were taken since the backup by changes the others
    // hold. Every row this database made since the backup and sent took one
    // of those numbers for its insert, so each table handed out at most
    // that many RECNOs since the backup: every table's generator moves on
    // by that many (within this database's range), so that a new row never
    // takes the number of one of them and replaces it everywhere. Restored
    // again from the same backup or an older one, the central database's
    // number has grown by every row sent since, and so does the move.
    //
    // The generators are set inside this transaction (a SET GENERATOR is
    // undone by a rollback, where GEN_ID is not), with the registry row
    // below: a catch-up cut at any step leaves every generator where it was,
    // and the next run makes the whole move once. Moved twice, a table would
    // run ahead of the log by one move, and a later restore from the same
    // backup would move it by too little. The values set take effect at the
    // commit, over whatever another connection drew meanwhile: the catch-up
    // is committed as soon as it is done, before a packet's entries are
    // applied, and nobody writes in a restored branch before it (README).
    //
    // Nothing of the log is sent again: every entry it holds is at or before
    // that number, so the central database applied it already (an insert
    // sent again would bring back a row deleted since).
    const int64_t step = acknowledged - last;
    const int64_t rangeSize = RecnoRangeStart(2) - RecnoRangeStart(1);
    const int64_t rangeEnd = RecnoRangeStart(own) + rangeSize - 1;
    // The generated codes of replicated tables move with them: each such
    // code was drawn by an insert, logged as one of those numbers.
    std::vector<const char*> generators;
    for (int32_t i = 0; gTableDefs && i < gTableDefs->Count(); ++i) {
      const CTovTableDef* def = gTableDefs->At(i);
      if (!def->native && IsSqlIdentifier(def->name) && !EqualsIgnoringCase(def->name, "REPLICATION_LOG"))
        generators.push_back(def->name);
    }
    for (int32_t i = 0; gGeneratorDefs && i < gGeneratorDefs->Count(); ++i) {
      const char* name = gGeneratorDefs->At(i)->name;
      if (IsReplicatedCodeGenerator(name) && IsSqlIdentifier(name))
        generators.push_back(name);
    }
    for (const char* name : generators) {
      stopped = false;
      bool exists = false;
      const int64_t current = q.GenId(name, 0, &exists, &stopped);
      if (stopped)
        return failed();
      if (!exists)
        continue;
      const int64_t move = std::min(step, rangeEnd - current);
      if (move <= 0)
        continue;
      if (cutBefore(name))
        return false;
      if (!q.Execute(Format("SET GENERATOR %s TO %" PRId64, name, current + move), false))
        return failed();
    }
    stopped = false;
    const int64_t logNow = q.GenId("REPLICATION_LOG", 0, nullptr, &stopped);
    if (stopped)
      return failed();
    if (cutBefore("REPLICATION_LOG"))
      return false;
    if (!q.Execute(Format("SET GENERATOR REPLICATION_LOG TO %" PRId64, logNow + step), false))
      return failed();
  }
  // Kept in this database's own registry row (not logged: ACAO "p"), so
  // that a backup remembers how far it had been sent.
  if (acknowledged != known || !kept) {
    const CTovVar sql =
        kept ? Format("UPDATE RPL_DATABASES SET ULT_REGISTRO = %" PRId64 ", ACAO = 'p' WHERE NUMERO = %d",
                      acknowledged, own)
             : Format("INSERT INTO RPL_DATABASES (RECNO, NUMERO, ULT_REGISTRO, ACAO) VALUES "
                      "(GEN_ID(RPL_DATABASES,1), %d, %" PRId64 ", 'p')",
                      own, acknowledged);
    if (cutBefore("RPL_DATABASES"))
      return false;
    if (!q.Execute(sql, false))
      return failed();
  }
  q.Close();
  return true;
}

bool CatchUpWithCentral(int32_t own, int64_t acknowledged, CTovVar& failure)
{
  CTovTable t;
  if (!t.Open("RPL_DATABASES", false, true, nullptr, -2)) {
    failure = CTovVar(t.GetErrorText());
    return false;
  }
  if (!CatchUpWithCentral(t, own, acknowledged, failure)) {
    t.Rollback();
    t.Close();
    return false;
  }
  const bool committed = t.Commit(true, false);
  if (!committed)
    failure = CTovVar(t.GetErrorText());
  t.Close();
  return committed;
}

namespace rplpacket {

bool CopiedLogEnd(CTovTable& transaction, int64_t& end)
{
  end = 0;
  CTovTable copied;
  if (!copied.Open("REPLICATION_LOG", false, true, &transaction, -2))
    return false;
  copied.Query(Format("SELECT REGISTRO FROM REPLICATION_LOG WHERE RECNO = %" PRId64 " AND FUNCAO = 'X' AND "
                      "TABELA = ''",
                      kCopiedLogEndNumber));
  if (RowsCut(copied)) {
    copied.Close();
    return false;
  }
  end = copied.IsEof() ? 0 : ReadInt64(copied, "REGISTRO");
  copied.Close();
  return true;
}

}  // namespace rplpacket

// Restored branches and copies of the central database: a branch told how
// far the central database applied its log catches up with it (a log that
// ends before that number was restored from a backup), a restored branch's
// generators move past the rows of its range that come back to it, and a
// branch made from a copy of the central database knows where the copied
// log ends.
#include <cinttypes>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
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
    // hold. The log moves past them, so that the next change is sent;
    // nothing of the log is sent again (every entry it holds is at or
    // before that number, so the central database applied it already: an
    // insert sent again would bring back a row deleted since).
    //
    // What the branch wrote after the backup comes back to it: its
    // downloads carry its own writes too, as the central database holds
    // them, and the rows of its range that come back move its generators
    // past them (KeepGeneratorsPastArrivingRow). Until they have all come
    // (a transaction still open at the central database may hold the
    // download back before some of them), a row written here could take
    // the number of one of them: every row made since the backup and sent
    // took one of those log numbers, so each generator steps on by that
    // many first. The step only skips numbers (GEN_ID, never back, kept
    // by a cut catch-up, made again by the next one): what the generators
    // end past does not depend on it.
    const int64_t step = acknowledged - last;
    const int64_t rangeSize = RecnoRangeStart(2) - RecnoRangeStart(1);
    const int64_t rangeEnd = RecnoRangeStart(own) + rangeSize - 1;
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
      if (!q.Execute(Format("EXECUTE BLOCK AS DECLARE n BIGINT; BEGIN n = GEN_ID(%s, %" PRId64 "); END", name, move),
                     false))
        return failed();
    }
    // The log is set inside this transaction with the registry row below (a
    // SET GENERATOR is undone by a rollback): a catch-up cut at any step
    // leaves the log where it was, and the next run makes the move.
    if (cutBefore("REPLICATION_LOG"))
      return false;
    if (!q.Execute(Format("SET GENERATOR REPLICATION_LOG TO %" PRId64, acknowledged), false))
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

namespace {

// Moves a generator forward to value when it stands below it. GEN_ID steps
// it (never back, whatever another connection draws meanwhile); a step
// left by a rolled-back packet only skips numbers.
bool MoveGeneratorTo(CTovTable& via, const char* generator, int64_t value)
{
  bool exists = false, failed = false;
  const int64_t current = via.GenId(generator, 0, &exists, &failed);
  if (failed)
    return false;
  if (!exists || current >= value)
    return true;
  return via.Execute(Format("EXECUTE BLOCK AS DECLARE n BIGINT; BEGIN n = GEN_ID(%s, %" PRId64 "); END", generator,
                            value - current),
                     false);
}

// A code as a number: a number column's value, or a text of digits.
bool CodeNumber(const CTovVar& value, int64_t& code)
{
  if (value.IsNumeric()) {
    code = value.ToInt64();
    return true;
  }
  if (!value.IsText())
    return false;
  std::string digits = value.GetText();
  while (!digits.empty() && digits.back() == ' ')
    digits.pop_back();
  size_t first = digits.find_first_not_of(' ');
  if (first == std::string::npos)
    return false;
  digits = digits.substr(first);
  if (digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos)
    return false;
  code = std::strtoll(digits.c_str(), nullptr, 10);
  return true;
}

}  // namespace

bool KeepGeneratorsPastArrivingRow(CTovTable& via, const CTovReplicaDef& def, int64_t own, int64_t recno,
                                   int64_t keyValue, const CTovVar& contents, bool writtenHere)
{
  if (own <= 1 || EqualsIgnoringCase(def.table, "RPL_DATABASES") || !IsSqlIdentifier(def.table))
    return true;
  const int64_t low = RecnoRangeStart(int32_t(own));
  const int64_t high = RecnoRangeStart(int32_t(own) + 1);
  if (recno > low && recno < high && !MoveGeneratorTo(via, def.table, recno))
    return false;
  // The generated codes of the table (generators TABLE_COLUMN).
  const size_t length = std::strlen(def.table);
  for (int32_t i = 0; gGeneratorDefs && i < gGeneratorDefs->Count(); ++i) {
    const char* name = gGeneratorDefs->At(i)->name;
    if (std::strlen(name) <= length + 1 || name[length] != '_' || strncasecmp(name, def.table, length) != 0 ||
        !IsReplicatedCodeGenerator(name) || !IsSqlIdentifier(name))
      continue;
    const char* column = name + length + 1;
    int64_t code = 0;
    bool known = false;
    if (EqualsIgnoringCase(column, def.keyField)) {
      code = keyValue;
      known = true;
    } else {
      for (int32_t p = 1; p <= contents.Count() && !known; ++p) {
        const CTovVar& pair = *Element(contents, p);
        if (EqualsIgnoringCase(Element(pair, 1)->GetText(), column))
          known = CodeNumber(*Element(pair, 2), code);
      }
    }
    if (!known || code <= 0)
      continue;
    // A generator an older version left outside this database's range
    // hands out codes of another range: a code this database wrote last
    // may be one of them.
    if (!(code > low && code < high)) {
      if (!writtenHere)
        continue;
      bool exists = false, failed = false;
      const int64_t current = via.GenId(name, 0, &exists, &failed);
      if (failed)
        return false;
      if (!exists || (current >= low && current < high))
        continue;
    }
    if (!MoveGeneratorTo(via, name, code))
      return false;
  }
  return true;
}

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

// The log numbers a packet may pass: a number missing from the log is
// probed, so that a position never passes a number whose transaction may
// still commit.
#include <algorithm>
#include <cinttypes>

#include "base/format.h"
#include "database/rplpacket_internal.h"
#include "database/tovdb.h"
#include "database/tovtable.h"

namespace rplpacket {

namespace {

// Log numbers are drawn inside the writing transaction, so the log may show
// n + 1 committed while n is still to come, or never will: a reader that
// passed n would lose it. A number missing from the reader's view is
// probed by storing an "X" entry under it in a transaction of its own that
// does not wait: the unique key refuses it while the writer's row exists,
// committed or not, and once stored it marks for good a number whose
// transaction rolled back (no writer can store that number any more).
bool MarkDeadLogNumber(int64_t number)
{
  CTovDb* db = gDatabase;
  // A connection held in one transaction for everything cannot commit a probe of its own.
  if (!db || db->OwnTransaction())
    return false;
  isc_tr_handle transaction = 0;
  // Quiet: a probe that cannot start leaves the number open for a later run.
  if (!db->StartTransaction(&transaction, false, false, nullptr, false, false))
    return false;
  const CTovVar sql = Format("INSERT INTO REPLICATION_LOG (RECNO,TABELA,FUNCAO,REGISTRO,HORA_FUNCAO) VALUES "
                             "(%" PRId64 ",'','X',0,CURRENT_TIMESTAMP)",
                             number);
  const bool stored = db->ExecuteImmediate(sql.GetText(), &transaction, nullptr, false, nullptr);
  const bool ended = db->EndTransaction(&transaction, stored, false);
  return stored && ended;
}

}  // namespace

bool LogNumbersAreUnique(CTovTable& log, bool& failed)
{
  CTovTable catalogue;
  failed = true;
  if (!catalogue.Open("RDB$DATABASE", false, true, &log, -2))
    return false;
  catalogue.Query("SELECT COUNT(*) FROM RDB$RELATION_CONSTRAINTS c JOIN RDB$INDEX_SEGMENTS s ON "
                  "s.RDB$INDEX_NAME = c.RDB$INDEX_NAME WHERE c.RDB$RELATION_NAME = 'REPLICATION_LOG' AND "
                  "c.RDB$CONSTRAINT_TYPE IN ('UNIQUE', 'PRIMARY KEY') AND s.RDB$FIELD_NAME = 'RECNO'",
                  true, true, false);
  failed = !catalogue.CurrentRowArea() || catalogue.ReadFailed();
  const bool unique = !failed && !catalogue.IsEof() && CTovVar(catalogue.GetColumnValue(0)).ToInt64() > 0;
  catalogue.Close();
  return unique;
}

int64_t SettleLogNumbers(CTovTable& log, int64_t settled, int64_t target, bool probe)
{
  CTovTable numbers;
  if (!numbers.Open("REPLICATION_LOG", false, true, &log, -2))
    return settled;
  numbers.Query(Format("SELECT RECNO FROM REPLICATION_LOG WHERE RECNO > %" PRId64 " AND RECNO <= %" PRId64
                       " ORDER BY RECNO",
                       settled, target));
  if (RowsCut(numbers)) {
    numbers.Close();
    return settled;
  }
  int64_t next = settled + 1;  // the first number not yet known settled
  bool open = false;
  auto settleUpTo = [&](int64_t present) {
    // A log without its unique key (the upkeep could not add it) proves
    // nothing by a probe: its missing numbers are passed, as before the key
    // existed, rather than holding replication back for ever.
    if (!probe && next < present)
      next = present;
    while (!open && next < present) {
      if (probe && MarkDeadLogNumber(next))
        ++next;
      else
        open = true;
    }
  };
  for (; !numbers.IsEof() && !open; numbers.Next()) {
    const int64_t n = ReadInt64(numbers, "RECNO");
    settleUpTo(n);
    if (!open && n >= next)
      next = n + 1;
  }
  if (RowsCut(numbers)) {
    // Numbers after the cut were not seen: none of them is settled.
    numbers.Close();
    return std::max(settled, next - 1);
  }
  settleUpTo(target + 1);
  numbers.Close();
  return next - 1;
}

}  // namespace rplpacket

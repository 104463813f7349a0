// Building replication packets from the change log and applying received
// ones.
#include "database/rplpacket.h"

#include <ibase.h>

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "base/columnvalue.h"
#include "base/format.h"
#include "base/messages.h"
#include "base/pack.h"
#include "base/serialize.h"
#include "base/text.h"
#include "database/declarations.h"
#include "database/replication.h"
#include "database/sqltext.h"
#include "database/tovdb.h"
#include "database/tovtable.h"
#include "database/upkeep.h"

// The product code packets carry and check; the application object sets it
// again from the product name.
int32_t gProductCode = 9;

CTovVar gPacketTables(ListDim{0, 1});

namespace {

// Firebird refuses IN lists of more than 1500 items; a packet may name 2000
// rows of one table.
const int32_t kKeysPerQuery = 500;

const char* const kHeaderMark = "XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX";

const char* const kVersionMismatch = "Versão dos dados de replicação não confere com a versão do executável";
const char* const kDamaged = "Erro nos dados da replicação";
const char* const kTooLarge = "Pacote de replicação grande demais";

// Element k (1 for the first, whatever the list's base) of a list, or null.
const CTovVar* Element(const CTovVar& list, int32_t k)
{
  if (!list.IsList() || k < 1 || k > list.Count())
    return nullptr;
  return &list.Item(list.Base() + k - 1);
}

CTovVar& ElementRef(CTovVar& list, int32_t k) { return list.Item(list.Base() + k - 1); }

bool IsNumber(const CTovVar* v) { return v && v->IsNumeric(); }
bool IsText(const CTovVar* v) { return v && v->IsText(); }

bool EqualsIgnoringCase(const char* a, const char* b)
{
  for (; *a && *b; ++a, ++b)
    if (std::toupper(static_cast<unsigned char>(*a)) != std::toupper(static_cast<unsigned char>(*b)))
      return false;
  return *a == *b;
}

bool AllDigits(const CTovVar& text, int32_t length)
{
  if (!text.IsText() || text.Length() != length)
    return false;
  const char* p = text.GetText();
  for (int32_t i = 0; i < length; ++i)
    if (!std::isdigit(static_cast<unsigned char>(p[i])))
      return false;
  return true;
}

int DigitsValue(const char* p, int n)
{
  int v = 0;
  for (int i = 0; i < n; ++i)
    v = v * 10 + (p[i] - '0');
  return v;
}

bool AllZeros(const char* p, int n)
{
  for (int i = 0; i < n; ++i)
    if (p[i] != '0')
      return false;
  return true;
}

// YYYYMMDD: no date at all, or a day of the calendar the database can store.
bool IsCalendarDay(int year, int month, int day)
{
  return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month);
}

bool ValidDigitsDate(const char* p)
{
  return AllZeros(p, 8) || IsCalendarDay(DigitsValue(p, 4), DigitsValue(p + 4, 2), DigitsValue(p + 6, 2));
}

// hhmmss of one day.
bool ValidDigitsClock(const char* p)
{
  return DigitsValue(p, 2) < 24 && DigitsValue(p + 2, 2) < 60 && DigitsValue(p + 4, 2) < 60;
}

// YYYYMMDDhhmmss: all zeros (no time), or a real day and a time of it.
bool ValidDigitsTimestamp(const CTovVar& text)
{
  if (!AllDigits(text, 14))
    return false;
  const char* p = text.GetText();
  if (AllZeros(p, 14))
    return true;
  return !AllZeros(p, 8) && ValidDigitsDate(p) && ValidDigitsClock(p + 8);
}

bool IsPlainColumnName(const CTovVar& name)
{
  // The column lookup reads "REL.COL" as COL of REL: only a bare name of the
  // table's own columns may pass the guards that compare names.
  return name.IsText() && int32_t(std::strlen(name.GetText())) == name.Length() && IsSqlIdentifier(name.GetText());
}

int64_t ReadInt64(CTovTable& table, const char* column) { return CTovVar(table.GetField(column)).ToInt64(); }

// Whether a query, or the reading of its rows that ended, failed: then its
// rows (or their end) say nothing. Every read of rows here is checked
// through this one test: no row area, or a read cut by a lost connection
// (which is not the end of the rows).
bool RowsCut(CTovTable& table) { return table.CurrentRowArea() == nullptr || table.ReadFailed(); }

CTovVar ReadTrimmedText(CTovTable& table, const char* column)
{
  ColumnValue cv = table.GetField(column);
  return cv.type == COL_TEXT ? Trim(CTovVar(cv)) : CTovVar("");
}

// The row of gPacketTables for a table, appended on first meeting.
CTovVar& PacketTableRow(const CTovReplicaDef* def, CTovTable& anyOpen)
{
  CTovVar name(def->table);
  int32_t at = gPacketTables.Find(name, 1);
  if (at >= gPacketTables.Base())
    return gPacketTables.Item(at);
  CTovVar row(ListDim{4, 1});
  row.Item(1) = name;
  row.Item(2) = CTovVar(def->keyField);
  row.Item(3) = CTovVar(int64_t(anyOpen.GenId(TableVersionGenerator(def->table).GetText(), 0)));
  row.Item(4) = CTovVar(ListDim{0, 1});
  int32_t index = gPacketTables.Append(row);
  return gPacketTables.Item(index);
}

bool IsAuditOrKey(const char* column, const char* keyField)
{
  return std::strcmp(column, keyField) == 0 || std::strcmp(column, "ACAO") == 0 ||
         std::strcmp(column, "ULT_USUARIO") == 0 || std::strcmp(column, "ULT_ESTACAO") == 0 ||
         std::strcmp(column, "ULT_HORA") == 0;
}

}  // namespace

bool PacketValueFitsColumnType(int32_t sqltype, const CTovVar& value)
{
  // The column layer ends the process on a value its column cannot take, and
  // the server refuses dates out of the calendar: values of a packet come
  // from outside, so both are checked here.
  int type = sqltype & ~1;
  bool numeric = type == SQL_DOUBLE || type == SQL_D_FLOAT || type == SQL_FLOAT || type == SQL_LONG ||
                 type == SQL_SHORT || type == SQL_INT64;
  switch (value.GetType()) {
    case VAR_TEXT:
      switch (type) {
        case SQL_TEXT:
        case SQL_VARYING:
        case SQL_BLOB:
          return true;
        case SQL_TIMESTAMP:
          return ValidDigitsTimestamp(value);
        case SQL_TYPE_DATE:
          return (AllDigits(value, 8) || AllDigits(value, 14)) && ValidDigitsDate(value.GetText());
        case SQL_TYPE_TIME:
          return (AllDigits(value, 6) && ValidDigitsClock(value.GetText())) ||
                 (AllDigits(value, 14) && ValidDigitsClock(value.GetText() + 8));
        default:
          return false;
      }
    case VAR_INT32:
    case VAR_INT64:
    case VAR_DOUBLE:
      return numeric;
    case VAR_BINARY:
      return type == SQL_BLOB;
    case VAR_DATE: {
      PackedDate d = value.GetDate();
      if (d.IsEmpty())
        return true;
      return (type == SQL_TIMESTAMP || type == SQL_TYPE_DATE) && IsCalendarDay(d.year, d.month, d.day);
    }
    default:
      return false;
  }
}

namespace {

// Counts what the serialiser writes, without keeping it; past the limit the
// stream fails, which stops the serialiser there.
class ByteCounter : public CTovOutStream {
 public:
  explicit ByteCounter(int64_t limit) : limit_(limit) {}
  int64_t Bytes() const { return bytes_; }

 protected:
  bool DoWrite(const void*, size_t n) override
  {
    bytes_ += int64_t(n);
    return bytes_ <= limit_;
  }

 private:
  int64_t limit_;
  int64_t bytes_ = 0;
};

// The bytes a value takes in its serialised form, counted up to just past limit.
int64_t SerializedBytes(const CTovVar& value, int64_t limit)
{
  ByteCounter counter(limit);
  WriteVarToStream(counter, value);
  return counter.Bytes();
}

enum class BodyOutcome { kBuilt, kNothing, kFailed, kTooLarge };

// What every try at a packet's body shares.
struct PacketScan {
  CTovTable& log;
  int64_t own;
  int64_t last;
  int32_t forDatabase;
  int32_t ofDatabase;
  int64_t window;      // log numbers per query
  int64_t settled;     // every log number up to here is committed or dead for good
  bool probe;          // log numbers are unique, so missing ones can be probed
  // For a client's download: how far its log was applied here; for a
  // client's upload: how far it applied the central database's log.
  CTovVar acknowledged;
  // (Upload) entries from this number on wait for a later packet (0: none):
  // the way of a moved row on to its last move cannot go in this one.
  int64_t stopBefore = 0;
  // (Upload) the way of a moved row on to its last move, with the rows
  // written between the moves, passes what a packet carries: the packet may
  // end inside it, and a move's insert in it whose row moved on since
  // carries the row as it stands at its last move, so that the central
  // database holds the row for the moves on in the next packet.
  bool cutWays = false;
  // (Upload) a move's insert whose row was deleted since, not moved on,
  // takes the entries up to that deletion. When that, with the rows written
  // between, passes what a packet carries, the tries begin again without it
  // (the deletion then goes in a later packet), before any try may end
  // inside a way: the moves alone may fit where a way cut inside cannot.
  bool toDeletions = true;
  // A try took entries up to such a deletion.
  bool tookDeletion = false;
  // (Download) the rows the packet's deletions name, made again under their
  // keys by entries close after them, with the rows written between, pass
  // what a packet carries: 1, the packet takes only the row made again of
  // the deletion it would end on; 2, that one too passes it: the packet may
  // end between any deletion and its row made again.
  int cutMadeAgain = 0;
};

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

// Whether the log's numbers carry a unique key: without it a probe proves
// nothing. failed: the catalogue could not be read.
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

// The highest n <= target such that every number after settled up to n is
// in the log as the reader sees it or was found dead; it stops before the
// first number whose transaction may still commit.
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

// The log numbers a change of the key draws for its deletion and its insert
// come one after the other within one trigger: other transactions draw at
// most a few numbers between them.
const int64_t kMoveDeletionWindow = 1000;

// (Upload) the rows a change of the key moved its row from, nearest first:
// the key and RECNO the row had before this move and, where this database
// had moved the row there itself, before that one, and so on, each with the
// log number of the move's deletion of it. Each move's deletion names the
// key it left; the insert that had made that row, when it was a move too,
// names the RECNO before it. The central database finds in them the row it
// knew, and whether another database deleted or moved it before this move
// arrived.
//
// A packet holds at most 64 of them. The central database looks at the
// rows left in this packet one by one until the oldest of them, and at that
// one alone in its own log; a row left in this packet again, under a key and
// RECNO already named nearer, tells it nothing more, unless it is that
// oldest one. Such rows are left out, so that a row moved to and fro more
// than 64 times in one packet still names the row the central database knew
// (cut at 64, the list would end on a key it had deleted the row under
// before, and the move would read as one of a row deleted there). A way
// longer still names the nearest rows and then that oldest one and the row
// before it.
//
// The way of each move insert of the packet is kept in ways, by the
// insert's log number: a move's way goes on as the way of the insert that
// had made the row there, read once for the packet instead of once per
// later move of the row. Each row left keeps what its way names, so that a
// move adds its own row to the way before it instead of looking at the
// whole way again (a row moved N times in a packet would cost N*N).
struct RowLeft {
  int64_t key, recno, deletion;
  std::shared_ptr<const RowLeft> before;  // the row left by the move before, if any
  // Left in this packet: the oldest row of the way left in it (this one or
  // one further on).
  const RowLeft* oldestInPacket = nullptr;
  // Rows of the way from this one on, and of them those left in this packet.
  int32_t rows = 0;
  int32_t rowsInPacket = 0;
  // Left in this packet: the rows left in it among those looked at from
  // here on, each not left under the same key and RECNO nearer, nearest
  // first; no more than one past what a list names.
  std::vector<const RowLeft*> firstLeft{};
};
// The packet's own deletions and inserts of one table that a way meets,
// read once each, in log order: the deletions by the RECNO they name, with
// the key; the inserts by key and RECNO, with the RECNO before a move.
struct PacketMoveEntries {
  int64_t readUpTo = 0;  // held: every such entry after the packet's start up to this number
  std::unordered_map<int64_t, std::vector<std::pair<int64_t, int64_t>>> deletions;
  std::map<std::pair<int64_t, int64_t>, std::vector<std::pair<int64_t, int64_t>>> inserts;
};
struct MoveWays {
  std::unordered_map<int64_t, std::shared_ptr<const RowLeft>> byInsert;
  std::map<std::string, PacketMoveEntries> entries;  // by the log's table name
};

// The latest of the (number, value) pairs, in log order, whose number is
// below the one given; null when none.
const std::pair<int64_t, int64_t>* LatestBefore(const std::vector<std::pair<int64_t, int64_t>>& entries,
                                                int64_t below)
{
  auto after = std::lower_bound(entries.begin(), entries.end(), std::make_pair(below, INT64_MIN));
  return after == entries.begin() ? nullptr : &*(after - 1);
}

bool RowsMovedFrom(CTovTable& log, const char* table, int64_t number, int64_t previousRecno, int64_t own,
                   int64_t packetStart, MoveWays& ways, CTovVar& chain)
{
  constexpr int32_t kMostRows = 64;
  // How far a way is followed: a row moved to and fro names few rows.
  constexpr int kMostMoves = 4096;
  chain = CTovVar(ListDim{0, 1});
  std::vector<RowLeft> read;
  std::shared_ptr<const RowLeft> rest;
  CTovTable q;
  if (!q.Open("REPLICATION_LOG", false, true, &log, -2))
    return false;
  // The way's steps inside the packet are found among its entries, read
  // once each (looked up in the whole log, each step would read every entry
  // of the key, or of this database); the log is asked only for what lies
  // before the packet. The same transaction: the same entries.
  PacketMoveEntries& held = ways.entries[table];
  held.readUpTo = std::max(held.readUpTo, packetStart);
  if (held.readUpTo < number - 1) {
    CTovVar range(ListDim{4, 1});
    range.Item(1) = CTovVar(table);
    range.Item(2) = CTovVar(int64_t(own));
    range.Item(3) = CTovVar(int64_t(held.readUpTo));
    range.Item(4) = CTovVar(int64_t(number));
    // "ESTACAO + 0": the numbers' index alone, not every entry of this
    // database each time. An insert without a key is never a key's.
    q.QueryWithParams("SELECT RECNO, REGISTRO, RECNO_LINHA, RECNO_ANTERIOR, IIF(FUNCAO = 'E', 1, 0) AS DELECAO "
                      "FROM REPLICATION_LOG WHERE TABELA = ? AND ESTACAO + 0 = ? AND (FUNCAO = 'E' OR "
                      "(FUNCAO = 'I' AND REGISTRO IS NOT NULL)) AND RECNO > ? AND RECNO < ? ORDER BY RECNO",
                      range);
    for (; !q.IsEof(); q.Next()) {
      const int64_t entry = ReadInt64(q, "RECNO");
      if (ReadInt64(q, "DELECAO") == 1)
        held.deletions[ReadInt64(q, "RECNO_LINHA")].emplace_back(entry, ReadInt64(q, "REGISTRO"));
      else
        held.inserts[{ReadInt64(q, "REGISTRO"), ReadInt64(q, "RECNO_LINHA")}].emplace_back(
            entry, ReadInt64(q, "RECNO_ANTERIOR"));
    }
    if (RowsCut(q)) {
      q.Close();
      return false;
    }
    held.readUpTo = number - 1;
  }
  int64_t at = number;
  int64_t recno = previousRecno;
  // Rows left before this packet are never left out, and a list names at
  // most kMostRows rows: the way is read no further back than that many of
  // them (a row moved many times in earlier packets is not followed back
  // through all those moves for each packet).
  int32_t leftBefore = 0;
  for (int hop = 0; hop < kMostMoves && recno > 0 && leftBefore < kMostRows; ++hop) {
    int64_t deletion = 0;
    int64_t key = 0;
    const auto deletions = held.deletions.find(recno);
    const std::pair<int64_t, int64_t>* inPacket =
        deletions == held.deletions.end() ? nullptr : LatestBefore(deletions->second, at);
    if (inPacket && inPacket->first > at - kMoveDeletionWindow) {
      deletion = inPacket->first;
      key = inPacket->second;
    } else {
      if (at - kMoveDeletionWindow >= packetStart)
        break;
      CTovVar params(ListDim{5, 1});
      params.Item(1) = CTovVar(table);
      params.Item(2) = CTovVar(int64_t(recno));
      params.Item(3) = CTovVar(int64_t(own));
      params.Item(4) = CTovVar(int64_t(at));
      params.Item(5) = CTovVar(int64_t(at - kMoveDeletionWindow));
      q.QueryWithParams("SELECT FIRST 1 RECNO, REGISTRO FROM REPLICATION_LOG WHERE TABELA = ? AND FUNCAO = 'E' AND "
                        "RECNO_LINHA = ? AND ESTACAO + 0 = ? AND RECNO < ? AND RECNO > ? ORDER BY RECNO DESC",
                        params);
      if (RowsCut(q)) {
        q.Close();
        return false;
      }
      if (q.IsEof())
        break;
      deletion = ReadInt64(q, "RECNO");
      key = ReadInt64(q, "REGISTRO");
    }
    read.push_back({key, recno, deletion, nullptr});
    if (deletion <= packetStart)
      ++leftBefore;
    // The insert that made the row under that key: a move of this database
    // too, or the end of the chain. Found through the key's entries alone:
    // "RECNO + 0" keeps the engine from walking the log's number index over
    // every entry before the move, once per moved row.
    const auto inserts = held.inserts.find({key, recno});
    const std::pair<int64_t, int64_t>* madeInPacket =
        inserts == held.inserts.end() ? nullptr : LatestBefore(inserts->second, deletion);
    int64_t before = 0;
    if (madeInPacket) {
      at = madeInPacket->first;
      before = madeInPacket->second;
    } else {
      CTovVar made(ListDim{5, 1});
      made.Item(1) = CTovVar(int64_t(key));
      made.Item(2) = CTovVar(table);
      made.Item(3) = CTovVar(int64_t(recno));
      made.Item(4) = CTovVar(int64_t(own));
      made.Item(5) = CTovVar(int64_t(deletion));
      q.QueryWithParams("SELECT FIRST 1 RECNO, RECNO_ANTERIOR FROM REPLICATION_LOG WHERE REGISTRO = ? AND TABELA = ? "
                        "AND FUNCAO = 'I' AND RECNO_LINHA = ? AND ESTACAO + 0 = ? AND RECNO + 0 < ? ORDER BY RECNO "
                        "DESC",
                        made);
      if (RowsCut(q)) {
        q.Close();
        return false;
      }
      if (q.IsEof())
        break;
      before = ReadInt64(q, "RECNO_ANTERIOR");
      at = ReadInt64(q, "RECNO");
    }
    if (before <= 0)
      break;
    const auto known = ways.byInsert.find(at);
    if (known != ways.byInsert.end()) {
      rest = known->second;
      break;
    }
    recno = before;
  }
  q.Close();
  for (auto row = read.rbegin(); row != read.rend(); ++row) {
    auto left = std::make_shared<RowLeft>(*row);
    left->before = rest;
    left->rows = rest ? rest->rows + 1 : 1;
    if (left->deletion > packetStart) {
      left->oldestInPacket = rest && rest->deletion > packetStart ? rest->oldestInPacket : left.get();
      left->rowsInPacket = rest ? rest->rowsInPacket + 1 : 1;
      // This row, then those the way before names that are still looked at
      // from here and not left under this row's key and RECNO.
      left->firstLeft.push_back(left.get());
      for (const RowLeft* further : rest ? rest->firstLeft : std::vector<const RowLeft*>()) {
        if (left->firstLeft.size() > size_t(kMostRows) || left->rows - further->rows >= kMostMoves)
          break;
        if (further->key != left->key || further->recno != left->recno)
          left->firstLeft.push_back(further);
      }
    }
    rest = std::move(left);
  }
  ways.byInsert[number] = rest;
  // Of the rows left in this packet, those not left again nearer, among the
  // first kMostMoves of the way, and the oldest one; then the rows left
  // before it, up to what a list names (at least one). Moved more times in
  // this packet than are looked at, the oldest row left in it and the one
  // before it are still named (ending on a row left nearer, the list would
  // have it looked up in their place).
  std::vector<const RowLeft*> named;
  const RowLeft* next = rest.get();
  if (next && next->deletion > packetStart) {
    named = next->firstLeft;
    if (named.back() != next->oldestInPacket)
      named.push_back(next->oldestInPacket);
    int32_t looked = next->rowsInPacket;
    next = next->oldestInPacket->before.get();
    if (next) {
      named.push_back(next);
      for (next = next->before.get(), ++looked; next && looked < kMostMoves && named.size() < size_t(kMostRows);
           next = next->before.get(), ++looked)
        named.push_back(next);
    }
  } else {
    for (; next && named.size() < size_t(kMostRows); next = next->before.get())
      named.push_back(next);
  }
  // More than a packet names: the nearest ones, then the oldest row left in
  // this packet and the one before it, which the central database looks up
  // (cut at 64, the last row named would be looked up in its place).
  size_t oldest = 0;
  while (oldest + 1 < named.size() && named[oldest + 1]->deletion > packetStart)
    ++oldest;
  if (named.size() > size_t(kMostRows) && oldest + 2 > size_t(kMostRows)) {
    const size_t tail = oldest + 1 < named.size() ? 2 : 1;
    named.erase(named.begin() + (kMostRows - tail), named.begin() + oldest);
  }
  if (named.size() > size_t(kMostRows))
    named.resize(kMostRows);
  for (const RowLeft* left : named) {
    CTovVar row(ListDim{3, 1});
    row.Item(1) = CTovVar(int64_t(left->key));
    row.Item(2) = CTovVar(int64_t(left->recno));
    row.Item(3) = CTovVar(int64_t(left->deletion));
    chain.Append(row);
  }
  return true;
}

// The number in that column of the first row a query of the log gives (0:
// no row), on a cursor of its own in the scan's transaction (the scan's is
// never moved); false when the rows could not be read.
bool FirstOfLog(CTovTable& log, const CTovVar& sql, const CTovVar& params, const char* column, int64_t& value)
{
  value = 0;
  CTovTable q;
  if (!q.Open("REPLICATION_LOG", false, true, &log, -2))
    return false;
  q.QueryWithParams(sql, params);
  const bool read = !RowsCut(q);
  if (read && !q.IsEof())
    value = ReadInt64(q, column);
  q.Close();
  return read;
}

// (Upload) the log number of the insert of the change of the key whose
// deletion is the entry at that number, or 0 when that deletion is no
// move's. The two go in one packet: applied in an earlier packet, the
// move's deletion could not tell the central database whether it found the
// row there.
bool MoveInsertAfter(CTovTable& log, const char* table, int64_t deletion, int64_t recno, int64_t own,
                     int64_t& insert)
{
  insert = 0;
  if (recno <= 0)
    return true;
  CTovVar params(ListDim{5, 1});
  params.Item(1) = CTovVar(table);
  params.Item(2) = CTovVar(int64_t(recno));
  params.Item(3) = CTovVar(int64_t(own));
  params.Item(4) = CTovVar(int64_t(deletion));
  params.Item(5) = CTovVar(int64_t(deletion + kMoveDeletionWindow));
  return FirstOfLog(log,
                    "SELECT FIRST 1 RECNO FROM REPLICATION_LOG WHERE TABELA = ? AND FUNCAO = 'I' AND "
                    "RECNO_ANTERIOR = ? AND ESTACAO + 0 = ? AND RECNO > ? AND RECNO < ? ORDER BY RECNO",
                    params, "RECNO", insert);
}

// (Download, under RECNO) the log number of the latest of the first inserts,
// each under a key of the packet's deletions still waiting for one, after
// that key's deletion and within the window after it, of another database
// than the receiver (0: none). waiting: the deletion's number by table and
// key; after: the packet's last number (an insert under such a key up to it
// would be in the packet). Rows made again there: the central database logs
// one right after its deletion for a client's move of the row away and back
// in one upload, and its own move of the row away and back logs it three
// entries on, after the row's insert away and that insert's deletion. Each
// deletion goes in one packet with its row made again: sent without it, the
// deletion travels passed over and the receiver keeps the row deleted,
// which it may change or move before the insert comes, and the insert,
// stamped as the write it knew when the row came back unchanged within the
// second, could not tell it that the row was made again. One query a table,
// over the log numbers from the packet's end to the last window's end.
bool RowsMadeAgainAfter(CTovTable& log, const std::map<std::pair<std::string, int64_t>, int64_t>& waiting,
                        int64_t after, int32_t receiver, int64_t& latest)
{
  latest = 0;
  // By table: each key's deletion, and the latest deletion.
  std::map<std::string, std::pair<std::map<int64_t, int64_t>, int64_t>> byTable;
  for (const auto& w : waiting) {
    auto& table = byTable[w.first.first];
    table.first[w.first.second] = w.second;
    table.second = std::max(table.second, w.second);
  }
  for (const auto& table : byTable) {
    CTovVar params(ListDim{4, 1});
    params.Item(1) = CTovVar(int64_t(after));
    params.Item(2) = CTovVar(int64_t(table.second.second + kMoveDeletionWindow));
    params.Item(3) = CTovVar(table.first.c_str());
    params.Item(4) = CTovVar(int64_t(receiver));
    CTovTable q;
    if (!q.Open("REPLICATION_LOG", false, true, &log, -2))
      return false;
    q.QueryWithParams("SELECT REGISTRO, RECNO FROM REPLICATION_LOG WHERE RECNO > ? AND RECNO < ? AND TABELA = ? AND "
                      "FUNCAO = 'I' AND (ESTACAO IS NULL OR NOT ESTACAO = ?) ORDER BY RECNO",
                      params);
    std::set<int64_t> found;
    for (; !q.IsEof(); q.Next()) {
      const auto deletion = table.second.first.find(ReadInt64(q, "REGISTRO"));
      const int64_t number = ReadInt64(q, "RECNO");
      if (deletion != table.second.first.end() && number > deletion->second &&
          number < deletion->second + kMoveDeletionWindow && found.insert(deletion->first).second)
        latest = std::max(latest, number);
    }
    const bool cut = RowsCut(q);
    q.Close();
    if (cut)
      return false;
  }
  return true;
}

// (Upload) whether the change of the key whose insert is the entry at that
// number, of the row it moved from that RECNO, was dropped here: its
// deletion is marked passed over (the central database's deletion or move
// of the row came first). The row it made is gone; a row under that key
// now came from elsewhere since, and rides on a later entry.
bool MoveDroppedHere(CTovTable& log, const char* table, int64_t insert, int64_t previousRecno, int64_t own,
                     bool& dropped)
{
  CTovVar params(ListDim{5, 1});
  params.Item(1) = CTovVar(table);
  params.Item(2) = CTovVar(int64_t(previousRecno));
  params.Item(3) = CTovVar(int64_t(own));
  params.Item(4) = CTovVar(int64_t(insert));
  params.Item(5) = CTovVar(int64_t(insert - kMoveDeletionWindow));
  int64_t passedOver = 0;
  const bool read = FirstOfLog(log,
                               "SELECT FIRST 1 IIF(FUNCAO = 'X', 1, 0) AS PASSADO FROM REPLICATION_LOG WHERE TABELA = ? "
                               "AND FUNCAO IN ('E', 'X') AND RECNO_LINHA = ? AND ESTACAO + 0 = ? AND RECNO < ? AND "
                               "RECNO > ? ORDER BY RECNO DESC",
                               params, "PASSADO", passedOver);
  dropped = passedOver == 1;
  return read;
}

// How many log numbers after a move's insert the row's next move is looked
// for first, in log order.
const int64_t kNextMoveLookahead = 64;

// (Upload) the log number of the insert of this database's next change of
// the key of the row that a change of the key put under that key and RECNO
// by the insert at that number, when the row's next deletion after it is
// such a change; else 0. The row moved on, that insert carries nothing: the
// central database can only tell the later move from one of a row deleted
// there when the whole way from the last row it held meets in one packet.
// deleted, when asked: the log number of that next deletion, whether a
// move's or not (0: none).
bool NextMoveInsert(CTovTable& log, const char* table, int64_t insert, int64_t key, int64_t recno, int64_t own,
                    int64_t& next, int64_t* deleted = nullptr)
{
  next = 0;
  if (deleted)
    *deleted = 0;
  if (recno <= 0)
    return true;
  // A row moved on mostly moves again soon after: the entries right after
  // the insert are looked at first, in log order (at each move of a long
  // chain, the key's entries would be read whole again).
  CTovVar near(ListDim{6, 1});
  near.Item(1) = CTovVar(int64_t(key));
  near.Item(2) = CTovVar(table);
  near.Item(3) = CTovVar(int64_t(recno));
  near.Item(4) = CTovVar(int64_t(own));
  near.Item(5) = CTovVar(int64_t(insert));
  near.Item(6) = CTovVar(int64_t(insert + kNextMoveLookahead));
  int64_t deletion = 0;
  if (!FirstOfLog(log,
                  "SELECT FIRST 1 RECNO FROM REPLICATION_LOG WHERE REGISTRO + 0 = ? AND TABELA = ? AND "
                  "FUNCAO = 'E' AND RECNO_LINHA = ? AND ESTACAO + 0 = ? AND RECNO > ? AND RECNO < ? ORDER BY RECNO",
                  near, "RECNO", deletion))
    return false;
  if (deletion <= 0) {
    // Found through the key's entries alone ("RECNO + 0"), as in RowsMovedFrom.
    CTovVar params(ListDim{5, 1});
    params.Item(1) = CTovVar(int64_t(key));
    params.Item(2) = CTovVar(table);
    params.Item(3) = CTovVar(int64_t(recno));
    params.Item(4) = CTovVar(int64_t(own));
    params.Item(5) = CTovVar(int64_t(insert));
    if (!FirstOfLog(log,
                    "SELECT FIRST 1 RECNO FROM REPLICATION_LOG WHERE REGISTRO = ? AND TABELA = ? AND FUNCAO = 'E' "
                    "AND RECNO_LINHA = ? AND ESTACAO + 0 = ? AND RECNO + 0 > ? ORDER BY RECNO",
                    params, "RECNO", deletion))
      return false;
  }
  if (deleted)
    *deleted = deletion;
  return deletion <= 0 || MoveInsertAfter(log, table, deletion, recno, own, next);
}

// (Upload) the key and RECNO of the row that a change of the key put under
// that key and RECNO by the insert at that number, after this database's
// later changes of its key (the same when none); movedOn: there was one.
bool WayEnd(CTovTable& log, const char* table, int64_t insert, int64_t key, int64_t recno, int64_t own,
            int64_t& endKey, int64_t& endRecno, bool& movedOn)
{
  endKey = key;
  endRecno = recno;
  movedOn = false;
  for (int64_t at = insert;;) {
    int64_t next = 0;
    if (!NextMoveInsert(log, table, at, endKey, endRecno, own, next))
      return false;
    if (next <= 0)
      return true;
    CTovTable q;
    if (!q.Open("REPLICATION_LOG", false, true, &log, -2))
      return false;
    CTovVar params(ListDim{1, 1});
    params.Item(1) = CTovVar(int64_t(next));
    q.QueryWithParams("SELECT REGISTRO, RECNO_LINHA FROM REPLICATION_LOG WHERE RECNO = ?", params);
    const bool read = !RowsCut(q) && !q.IsEof();
    if (read) {
      endKey = ReadInt64(q, "REGISTRO");
      endRecno = ReadInt64(q, "RECNO_LINHA");
    }
    q.Close();
    if (!read)
      return false;
    movedOn = true;
    at = next;
  }
}

// The station of the latest insert logged under the key after the log
// number given (0: none), under a table keyed by RECNO: the database that
// made the row the key names now, after a deletion there. (The first insert
// after the deletion may be of a row deleted again since, made by another
// database than the one whose row stands there now.)
bool RowMadeAgainBy(CTovTable& log, const char* table, int64_t key, int64_t deletion, int64_t& station)
{
  CTovVar params(ListDim{3, 1});
  params.Item(1) = CTovVar(table);
  params.Item(2) = CTovVar(int64_t(key));
  params.Item(3) = CTovVar(int64_t(deletion));
  return FirstOfLog(log,
                    "SELECT FIRST 1 ESTACAO FROM REPLICATION_LOG WHERE TABELA = ? AND REGISTRO = ? AND "
                    "FUNCAO = 'I' AND RECNO > ? ORDER BY RECNO DESC",
                    params, "ESTACAO", station);
}

// The RECNOs of the rows this database inserted into that table, logged
// after that number: read once per table and packet, so that a question
// asked of every entry goes to the log only for the rows it can concern.
// Numbers only ("ESTACAO + 0"): the entries after the packet's start, not
// every entry the database ever logged.
bool RowsInsertedSince(CTovTable& log, std::map<std::string, std::set<int64_t>>& cache, const char* table,
                       int64_t after, int64_t station, const std::set<int64_t>*& rows)
{
  auto found = cache.find(table);
  if (found == cache.end()) {
    std::set<int64_t> read;
    CTovVar params(ListDim{3, 1});
    params.Item(1) = CTovVar(table);
    params.Item(2) = CTovVar(int64_t(station));
    params.Item(3) = CTovVar(int64_t(after));
    CTovTable q;
    if (!q.Open("REPLICATION_LOG", false, true, &log, -2))
      return false;
    q.QueryWithParams("SELECT RECNO_LINHA FROM REPLICATION_LOG WHERE TABELA = ? AND FUNCAO = 'I' AND "
                      "ESTACAO + 0 = ? AND RECNO > ?",
                      params);
    for (; !q.IsEof(); q.Next())
      read.insert(ReadInt64(q, "RECNO_LINHA"));
    const bool cut = RowsCut(q);
    q.Close();
    if (cut)
      return false;
    found = cache.emplace(table, std::move(read)).first;
  }
  rows = &found->second;
  return true;
}

// Whether this database marked any entry of that table passed over after
// that number (a move of its dropped, among others): read once per table
// and packet; when none was, no move's insert of the packet was dropped.
bool AnyPassedOverSince(CTovTable& log, std::map<std::string, bool>& cache, const char* table, int64_t after,
                        int64_t station, bool& any)
{
  auto found = cache.find(table);
  if (found == cache.end()) {
    CTovVar params(ListDim{3, 1});
    params.Item(1) = CTovVar(table);
    params.Item(2) = CTovVar(int64_t(station));
    params.Item(3) = CTovVar(int64_t(after));
    int64_t first = 0;
    if (!FirstOfLog(log,
                    "SELECT FIRST 1 RECNO FROM REPLICATION_LOG WHERE TABELA = ? AND FUNCAO = 'X' AND "
                    "ESTACAO + 0 = ? AND RECNO > ?",
                    params, "RECNO", first))
      return false;
    found = cache.emplace(table, first > 0).first;
  }
  any = found->second;
  return true;
}

// (Download, under RECNO) whether the receiver made a row under the key
// (entered it, or moved a row there) by a write applied after the deletion
// of that number.
bool ReceiverMadeRowUnderKeySince(CTovTable& log, const char* table, int64_t key, int64_t deletion, int64_t receiver,
                                  bool& made)
{
  CTovVar params(ListDim{4, 1});
  params.Item(1) = CTovVar(table);
  params.Item(2) = CTovVar(int64_t(key));
  params.Item(3) = CTovVar(int64_t(receiver));
  params.Item(4) = CTovVar(int64_t(deletion));
  int64_t insert = 0;
  if (!FirstOfLog(log,
                  "SELECT FIRST 1 RECNO FROM REPLICATION_LOG WHERE TABELA = ? AND REGISTRO = ? AND FUNCAO = 'I' AND "
                  "ESTACAO = ? AND RECNO > ?",
                  params, "RECNO", insert))
    return false;
  made = insert > 0;
  return true;
}

// (Download, under a code) the database whose insert is the latest write
// logged of the row (its RECNO, under any code) after the deletion of that
// number, when it is an insert (0: none, or a deletion came later), and the
// key that insert put the row under.
bool RowLastMadeBy(CTovTable& log, const char* table, int64_t recno, int64_t deletion, int64_t& maker, int64_t& key)
{
  maker = 0;
  key = 0;
  CTovVar params(ListDim{3, 1});
  params.Item(1) = CTovVar(table);
  params.Item(2) = CTovVar(int64_t(recno));
  params.Item(3) = CTovVar(int64_t(deletion));
  CTovTable q;
  if (!q.Open("REPLICATION_LOG", false, true, &log, -2))
    return false;
  q.QueryWithParams("SELECT FIRST 1 CASE WHEN FUNCAO = 'I' THEN ESTACAO ELSE 0 END AS MAKER, REGISTRO FROM "
                    "REPLICATION_LOG WHERE TABELA = ? AND RECNO_LINHA = ? AND FUNCAO IN ('I', 'E') AND RECNO > ? "
                    "ORDER BY RECNO DESC",
                    params);
  const bool read = !RowsCut(q);
  if (read && !q.IsEof()) {
    maker = ReadInt64(q, "MAKER");
    key = ReadInt64(q, "REGISTRO");
  }
  q.Close();
  return read;
}

// (Download, under RECNO) a deletion of the packet: where it stands in the
// packet, its table, key and log number.
struct KeyDeletion {
  int32_t position;
  std::string table;
  int64_t key;
  int64_t number;
};

// Keys of a packet's deletions this close are read in one range of the log's
// keys: the entries under the keys between them cost less than a query more.
const int64_t kKeyRangeGap = 32;
// A packet's keys are read in this many ranges of a table at most: keys far
// apart widen the ranges rather than cost a query each.
const size_t kMaxKeyRanges = 64;

// (Download, under RECNO) for each deletion, whether a row came under the key
// from another database than the receiver after the receiver's last deletion
// there before it (its move of its row away, applied here): the deletion is
// of that row, which the receiver may never have held (its insert carries
// nothing when the row moved on since, in this packet or in one the receiver
// took before), not of the one the receiver moved. The receiver's deletions
// and the other databases' inserts under the packet's keys are read through
// the keys' entries alone, a query for each run of close keys (at most
// kMaxKeyRanges of them for a table).
bool RowsCameSinceMoves(CTovTable& log, const std::vector<KeyDeletion>& asked, int64_t receiver,
                        std::map<int32_t, bool>& came)
{
  std::map<std::string, std::set<int64_t>> keysOf;
  int64_t upper = 0;
  for (const KeyDeletion& d : asked) {
    keysOf[d.table].insert(d.key);
    upper = std::max(upper, d.number);
  }
  // By table and key, in log order: the numbers of the receiver's deletions
  // (true) and of the other databases' inserts (false).
  std::map<std::pair<std::string, int64_t>, std::map<int64_t, bool>> written;
  for (const auto& table : keysOf) {
    // Keys closer than the gap share a range; the gap grows so that at most
    // kMaxKeyRanges ranges remain (the widest gaps between keys split them).
    int64_t gap = kKeyRangeGap;
    if (table.second.size() > kMaxKeyRanges) {
      std::vector<int64_t> gaps;
      gaps.reserve(table.second.size());
      for (auto it = std::next(table.second.begin()); it != table.second.end(); ++it)
        gaps.push_back(*it - *std::prev(it));
      std::nth_element(gaps.begin(), gaps.begin() + (kMaxKeyRanges - 1), gaps.end(), std::greater<int64_t>());
      gap = std::max(gap, gaps[kMaxKeyRanges - 1]);
    }
    for (auto first = table.second.begin(); first != table.second.end();) {
      auto last = first;
      for (auto next = std::next(last); next != table.second.end() && *next - *last <= gap; ++next)
        last = next;
      CTovVar params(ListDim{6, 1});
      params.Item(1) = CTovVar(int64_t(*first));
      params.Item(2) = CTovVar(int64_t(*last));
      params.Item(3) = CTovVar(table.first.c_str());
      params.Item(4) = CTovVar(int64_t(upper));
      params.Item(5) = CTovVar(int64_t(receiver));
      params.Item(6) = CTovVar(int64_t(receiver));
      CTovTable q;
      if (!q.Open("REPLICATION_LOG", false, true, &log, -2))
        return false;
      q.QueryWithParams("SELECT REGISTRO, RECNO, FUNCAO FROM REPLICATION_LOG WHERE REGISTRO BETWEEN ? AND ? AND "
                        "TABELA = ? AND RECNO + 0 < ? AND ((FUNCAO = 'E' AND ESTACAO + 0 = ?) OR (FUNCAO = 'I' AND "
                        "(ESTACAO IS NULL OR NOT ESTACAO + 0 = ?)))",
                        params);
      for (; !q.IsEof(); q.Next()) {
        const int64_t key = ReadInt64(q, "REGISTRO");
        if (table.second.count(key))
          written[{table.first, key}][ReadInt64(q, "RECNO")] =
              std::strcmp(ReadTrimmedText(q, "FUNCAO").GetText(), "E") == 0;
      }
      const bool cut = RowsCut(q);
      q.Close();
      if (cut)
        return false;
      first = std::next(last);
    }
  }
  for (const KeyDeletion& d : asked) {
    bool another = false;
    const auto under = written.find({d.table, d.key});
    if (under != written.end()) {
      // From the deletion back to the receiver's last deletion before it.
      for (auto it = under->second.lower_bound(d.number); it != under->second.begin();) {
        --it;
        if (it->second) {
          came[d.position] = another;
          break;
        }
        another = true;
      }
    }
    came.emplace(d.position, false);
  }
  return true;
}

// Where a table's stamps of the last write are among the columns a query gives (-1: absent).
struct StampColumns {
  int32_t station = -1, user = -1, time = -1;
};

enum class RowCarried { kCarried, kNotOwn, kTooLarge };

// Puts the row the cursor stands on in the entry: its contents, and the
// stamps of the write that made them. bodyBytes counts what the packet
// grows by. An upload carries only the client's own writes (kNotOwn: the
// entry is left as it was).
RowCarried CarryRow(CTovTable& rows, const StampColumns& stamps, const char* keyField, int32_t ofDatabase,
                    CTovVar& entry, int64_t& bodyBytes)
{
  if (stamps.station >= 0 && stamps.user >= 0 && stamps.time >= 0) {
    const CTovVar author(rows.GetColumnValue(stamps.station));
    if (author.IsNumeric()) {
      // The contents go with the write that made them: its database,
      // user and time, whatever the entry that names the row says. An
      // upload carries only the client's own writes; a download carries
      // the row whoever wrote it last, the client included (a client
      // restored from a backup lacks its own later writes), and the
      // client keeps a change of its own not yet applied here.
      const int64_t by = author.ToInt64();
      if (ofDatabase >= 1 && by != ofDatabase)
        return RowCarried::kNotOwn;
      ElementRef(entry, 8) = CTovVar(int(by));
      ElementRef(entry, 9) = CTovVar(int64_t(CTovVar(rows.GetColumnValue(stamps.user)).ToInt64()));
      const CTovVar time(rows.GetColumnValue(stamps.time));
      if (ValidDigitsTimestamp(time))
        ElementRef(entry, 10) = time;
    }
  }
  CTovVar& contents = ElementRef(entry, 7);
  const int32_t columns = rows.GetColumnCount();
  for (int32_t c = 0; c < columns; ++c) {
    CTovVar column = rows.GetColumnName(c);
    if (IsAuditOrKey(column.GetText(), keyField))
      continue;
    CTovVar pair(ListDim{2, 1});
    pair.Item(1) = column;
    pair.Item(2) = CTovVar(rows.GetColumnValue(c));
    bodyBytes += SerializedBytes(pair, kMaxPacketBodyBytes);
    if (bodyBytes > kMaxPacketBodyBytes)
      return RowCarried::kTooLarge;
    contents.Append(pair);
  }
  return RowCarried::kCarried;
}

StampColumns FindStampColumns(CTovTable& rows)
{
  StampColumns stamps;
  stamps.station = rows.FindColumn(CTovVar("ULT_ESTACAO"));
  stamps.user = rows.FindColumn(CTovVar("ULT_USUARIO"));
  stamps.time = rows.FindColumn(CTovVar("ULT_HORA"));
  return stamps;
}

// One try at the inner list of at most limit entries after start, with the
// rows they name, serialised into body. kTooLarge as soon as the list passes
// what a packet may carry: inner then holds the entries of this try.
BodyOutcome BuildPacketBody(PacketScan& scan, int32_t limit, int64_t& start, CTovVar& inner, CTovVar& body)
{
  // Entries after it are this packet's.
  const int64_t packetStart = start;
  // (Upload) the rows each move insert of the packet left, by its number.
  MoveWays ways;
  // What the questions of single entries below can concern, per table.
  std::map<std::string, std::set<int64_t>> receiverInserts;
  std::map<std::string, bool> passedOverIn;
  CTovTable& log = scan.log;
  for (int32_t i = gPacketTables.Base(); i < gPacketTables.Base() + gPacketTables.Count(); ++i)
    gPacketTables.Item(i).Item(4) = CTovVar(ListDim{0, 1});

  inner = CTovVar(ListDim{0, 1});
  CTovVar header(ListDim{11, 1});
  header.Item(1) = CTovVar(int64_t(scan.own));
  header.Item(2) = CTovVar(int(kPacketFormatVersion));
  header.Item(kHeaderAcknowledged) = scan.acknowledged;
  header.Item(11) = CTovVar(kHeaderMark);
  inner.Append(header);

  // Which entry carries a row's contents: the last insert that names the row
  // after its last deletion in this packet, else the first entry after that
  // deletion, so that a row deleted and made again arrives whole, and as the
  // row the contents are of (under a code, a later insert may have put
  // another row, with another RECNO, in the place of the one changed).
  std::unordered_map<std::string, int32_t> carrier;
  // The deletions of the packet, by the key they name.
  std::unordered_map<std::string, std::vector<int32_t>> deletions;
  // Under a code, the RECNO of the row each entry names, by the entry's
  // position (when the log kept it): the row under the code when the packet
  // is made may be another one, entered after that row was deleted.
  std::unordered_map<int32_t, int64_t> namedRecno;
  // (Download, under a code) the last deletion sent as the insert of the row
  // the receiver's own later insert put under the key, by the key: it
  // carries that row even when another row's insert and deletion under the
  // key came between, in this packet.
  std::unordered_map<std::string, int32_t> sentAsInsert;

  // (Upload) a packet that would end on a change of the key's deletion
  // takes the change's insert too.
  int64_t lastDeletion = 0;
  int64_t lastDeletionRecno = 0;
  CTovVar lastDeletionTable;
  int64_t moveInsert = 0;
  // (Download) nor before the row made again under the key close after a
  // deletion under RECNO of the packet (RowsMadeAgainAfter): the deletions
  // with no insert under their key after them in the packet, by table and
  // key, that the packet's end has not looked at yet.
  std::map<std::pair<std::string, int64_t>, int64_t> waitingMadeAgain;
  // (Upload) nor after the insert of a change of the key whose row this
  // database moved on since, wherever that insert is in the packet: it takes
  // the way on to the row's last move (unless the packet may end inside
  // ways: then that insert carries the row as its last move left it), and
  // the deletion of the row there when it was deleted since (the central
  // database, dropping a move of the way, tells the deletion of the row it
  // moved from one of its own row held under that key only in the move's
  // packet). The packet's move inserts whose row no later entry of the
  // packet deleted, by the row (table, key, RECNO).
  std::map<std::tuple<std::string, int64_t, int64_t>, int64_t> openMoves;
  // (Upload, when the packet may end inside a way) the same, with each
  // insert's position, kept to the packet's end.
  std::map<std::tuple<std::string, int64_t, int64_t>, std::pair<int64_t, int32_t>> cutOpen;
  // (Upload) where in the packet the way of each moved row begins: the
  // position of its first move's deletion, by the row (table, key, RECNO)
  // the way took it to; the latest deletion of each row, by (table, RECNO),
  // at (position, key). And for each move insert whose row moved on, the
  // number of the insert of its next move and where its way begins.
  std::map<std::tuple<std::string, int64_t, int64_t>, int32_t> wayBegins;
  std::map<std::pair<std::string, int64_t>, std::pair<int32_t, int64_t>> latestDeletion;
  std::vector<std::pair<int64_t, int32_t>> waysOn;
  const int64_t cap = scan.stopBefore > 0 ? scan.stopBefore : INT64_MAX;
  // (Download, under RECNO) the packet's deletions; by position, whether
  // another database's row came under the key after the receiver's last move
  // of its row away from it.
  std::vector<KeyDeletion> keyDeletions;
  std::map<int32_t, bool> cameSinceMove;
  while (start < scan.last && (inner.Count() == 1 || start < moveInsert)) {
    int64_t end = start;
    bool found = false;
    bool open = false;  // the scan reached a number whose transaction may still commit
    do {
      end += scan.window;
      int64_t upper = end;  // numbers below it are read
      const int64_t wanted = std::min(end - 1, scan.last);
      if (wanted > scan.settled) {
        scan.settled = SettleLogNumbers(log, scan.settled, wanted, scan.probe);
        if (scan.settled < wanted) {
          open = true;
          upper = scan.settled + 1;
        }
      }
      if (upper > cap) {
        open = true;
        upper = cap;
      }
      CTovVar sql = scan.ofDatabase >= 1
                        ? Format("SELECT * FROM REPLICATION_LOG WHERE RECNO > %" PRId64 " AND RECNO < %" PRId64
                                 " AND ESTACAO = %d ORDER BY RECNO",
                                 start, upper, scan.ofDatabase)
                        : Format("SELECT * FROM REPLICATION_LOG WHERE RECNO > %" PRId64 " AND RECNO < %" PRId64
                                 " AND (NOT ESTACAO = %d OR ESTACAO IS NULL) ORDER BY RECNO",
                                 start, upper, scan.forDatabase);
      log.Query(sql);
      if (RowsCut(log))
        return BodyOutcome::kFailed;
      found = !log.IsEof();
    } while (!found && !open && end <= scan.last);
    if (!found) {
      // Every settled log number was looked at: none is for this packet. The
      // rest waits for the transaction that holds the next number.
      start = std::max(start, std::min({scan.settled, scan.last, cap - 1}));
      break;
    }
    for (;;) {
      for (; !log.IsEof() && (inner.Count() <= limit || start < moveInsert); log.Next()) {
        start = ReadInt64(log, "RECNO");
        CTovVar tableName = ReadTrimmedText(log, "TABELA");
        CTovReplicaDef* def = FindReplicaDef(tableName.GetText());
        if (!def)
          continue;
        CTovVar function(log.GetField("FUNCAO"));
        // A branch's deletion passed over (of moves dropped when the central
        // database's change of the row they moved came first) writes nothing
        // anywhere.
        if (std::strcmp(function.GetText(), "X") == 0)
          continue;
        // (Download) the central database's deletion of the row a client's
        // dropped move made names that client (in RECNO_ANTERIOR): no other
        // database ever held that row, and one that moved the row away from
        // that key itself, and sent the move, must not read it as a deletion
        // of the row it moved.
        if (scan.ofDatabase < 1 && scan.forDatabase >= 1 && std::strcmp(function.GetText(), "E") == 0 &&
            ReadInt64(log, "ESTACAO") == 1) {
          const int64_t loggedFor = ReadInt64(log, "RECNO_ANTERIOR");
          if (loggedFor > 0 && loggedFor != scan.forDatabase)
            continue;
        }
        CTovVar& tableRow = PacketTableRow(def, log);
        int64_t key = ReadInt64(log, "REGISTRO");
        // Under a code a deletion names its row by the RECNO too, which the
        // log keeps for it: the receiver deletes that row only, never another
        // one entered under the code since. (The registry is left out: each
        // database numbers its own registry rows.)
        const int64_t rowRecno = ReadInt64(log, "RECNO_LINHA");
        const bool underCode = rowRecno > 0 && !EqualsIgnoringCase(def->keyField, "RECNO") &&
                               !EqualsIgnoringCase(def->table, "RPL_DATABASES");
        // (Download) a deletion of a row that the receiver's own write put
        // where it stands here since (its move of the row on, applied after
        // this deletion, even a move back under this code): the deletion,
        // older, would take the row from the receiver alone (or drop the
        // moves that put it there). It goes as an insert of the row under
        // the key that write put it under, carrying the row as it stands
        // here: the receiver holding that write holds the same row and
        // writes nothing, and one restored from a backup taken before it
        // gets the row there (in the place of the one its backup holds under
        // an older code).
        if (underCode && std::strcmp(function.GetText(), "E") == 0 && scan.ofDatabase < 1 &&
            scan.forDatabase >= 1) {
          // Only a row the receiver inserted after the packet's start can be.
          const std::set<int64_t>* receivers = nullptr;
          if (!RowsInsertedSince(log, receiverInserts, def->table, packetStart, scan.forDatabase, receivers))
            return BodyOutcome::kFailed;
          int64_t maker = 0;
          int64_t madeUnder = 0;
          if (receivers->count(rowRecno) > 0 && !RowLastMadeBy(log, def->table, rowRecno, start, maker, madeUnder))
            return BodyOutcome::kFailed;
          if (maker == scan.forDatabase) {
            function = CTovVar("I");
            key = madeUnder;
            sentAsInsert[Format("%s_%" PRId64, tableName.GetText(), key).GetText()] = inner.Count() + 1;
          }
        }
        CTovVar entry(ListDim{11, 1});
        entry.Item(1) = CTovVar(int64_t(start));
        entry.Item(2) = tableName;
        entry.Item(3) = function;
        entry.Item(4) = CTovVar(int64_t(key));
        entry.Item(5) = CTovVar(def->keyField);
        entry.Item(6) = tableRow.Item(3);
        entry.Item(7) = CTovVar(ListDim{0, 1});
        entry.Item(8) = CTovVar(int(ReadInt64(log, "ESTACAO")));
        entry.Item(9) = CTovVar(int64_t(ReadInt64(log, "USUARIO")));
        entry.Item(10) = CTovVar(log.GetField("HORA_FUNCAO"));
        CTovVar identity = Format("%s_%" PRId64, tableName.GetText(), key);
        entry.Item(11) = identity;
        CTovVar& keys = tableRow.Item(4);
        CTovVar keyValue = CTovVar(int64_t(key));
        int32_t position = inner.Count() + 1;
        const bool isDeletion = std::strcmp(function.GetText(), "E") == 0;
        const bool deletionOfItsRow = isDeletion && underCode;
        if (rowRecno > 0 && !EqualsIgnoringCase(def->keyField, "RECNO") &&
            !EqualsIgnoringCase(def->table, "RPL_DATABASES"))
          namedRecno[position] = rowRecno;
        // A client's change of the key names the rows it moved the row from:
        // the central database drops it when another database deleted or
        // moved that row there first.
        const int64_t movedFrom = ReadInt64(log, "RECNO_ANTERIOR");
        if (scan.ofDatabase >= 1 && movedFrom > 0 && std::strcmp(function.GetText(), "I") == 0 &&
            !EqualsIgnoringCase(def->table, "RPL_DATABASES")) {
          CTovVar chain;
          if (!RowsMovedFrom(log, tableName.GetText(), start, movedFrom, scan.ofDatabase, packetStart, ways, chain))
            return BodyOutcome::kFailed;
          if (chain.Count() > 0)
            entry.Append(chain);
        }
        if (deletionOfItsRow) {
          CTovVar pair(ListDim{2, 1});
          pair.Item(1) = CTovVar("RECNO");
          pair.Item(2) = CTovVar(int64_t(rowRecno));
          entry.Item(7).Append(pair);
        }
        // Every key is looked up, deleted ones too: a deletion that does not
        // name its row's RECNO (logged before the log kept it) and whose key
        // names a row again by the time the packet is made is passed over.
        if (!deletionOfItsRow && keys.Find(keyValue, 0) < keys.Base())
          keys.Append(keyValue);
        // (Upload) the insert of a move dropped here carries nothing, and a
        // later entry of the packet under the key carries the row held there
        // now (taken in from elsewhere since, and maybe changed here).
        bool droppedMove = false;
        if (scan.ofDatabase >= 1 && movedFrom > 0 && std::strcmp(function.GetText(), "I") == 0 &&
            !EqualsIgnoringCase(def->table, "RPL_DATABASES")) {
          // The move's deletion lies within the window before its insert.
          bool anyPassedOver = true;
          if (!AnyPassedOverSince(log, passedOverIn, tableName.GetText(), packetStart - kMoveDeletionWindow,
                                  scan.ofDatabase, anyPassedOver) ||
              (anyPassedOver &&
               !MoveDroppedHere(log, tableName.GetText(), start, movedFrom, scan.ofDatabase, droppedMove)))
            return BodyOutcome::kFailed;
        }
        if (droppedMove) {
          carrier.erase(identity.GetText());
        } else if (std::strcmp(function.GetText(), "I") == 0) {
          carrier[identity.GetText()] = position;
        } else if (!isDeletion) {
          auto held = carrier.emplace(identity.GetText(), position);
          // Under a code, a change of another row than the one the carrier
          // names: that row was replaced since by a row another database
          // entered, whose deletion and insert are not in this packet (an
          // upload holds only this database's own entries, a download none
          // of the receiver's). The later row is the one the packet can
          // carry, on its first change here.
          if (!held.second && namedRecno.count(position)) {
            auto named = namedRecno.find(held.first->second);
            if (named != namedRecno.end() && named->second != namedRecno[position])
              held.first->second = position;
          }
        } else {
          // A deletion that names its RECNO deletes that row only: a carrier
          // of another row under the code (one that took the place of the
          // deleted row, or a row the central database logged again over a
          // client's move it dropped) still brings that row.
          auto held = carrier.find(identity.GetText());
          if (held != carrier.end()) {
            auto named = namedRecno.find(held->second);
            if (!deletionOfItsRow || named == namedRecno.end() || named->second == rowRecno)
              carrier.erase(held);
          }
          if (!deletionOfItsRow)
            deletions[identity.GetText()].push_back(position);
        }
        if (isDeletion && scan.forDatabase >= 1 && scan.ofDatabase < 1 && EqualsIgnoringCase(def->keyField, "RECNO") &&
            !EqualsIgnoringCase(def->table, "RPL_DATABASES")) {
          keyDeletions.push_back({position, def->table, key, start});
          waitingMadeAgain[{tableName.GetText(), key}] = start;
        } else if (std::strcmp(function.GetText(), "I") == 0) {
          waitingMadeAgain.erase({tableName.GetText(), key});
        }
        inner.Append(entry);
        lastDeletion = isDeletion ? start : 0;
        const bool moveInsertHere = scan.ofDatabase >= 1 && movedFrom > 0 &&
                                    std::strcmp(function.GetText(), "I") == 0 &&
                                    !EqualsIgnoringCase(def->table, "RPL_DATABASES");
        if (isDeletion) {
          openMoves.erase({tableName.GetText(), key, rowRecno});
          cutOpen.erase({tableName.GetText(), key, rowRecno});
        } else if (moveInsertHere && rowRecno > 0) {
          if (!scan.cutWays)
            openMoves[{tableName.GetText(), key, rowRecno}] = start;
          else if (!droppedMove)
            cutOpen[{tableName.GetText(), key, rowRecno}] = {start, position};
        }
        if (scan.ofDatabase >= 1 && rowRecno > 0) {
          if (isDeletion) {
            latestDeletion[{tableName.GetText(), rowRecno}] = {position, key};
          } else if (moveInsertHere) {
            int32_t begins = position;
            const auto deleted = latestDeletion.find({tableName.GetText(), movedFrom});
            if (deleted != latestDeletion.end()) {
              const auto before = wayBegins.find({tableName.GetText(), deleted->second.second, movedFrom});
              begins = before != wayBegins.end() ? before->second : deleted->second.first;
            }
            wayBegins[{tableName.GetText(), key, rowRecno}] = begins;
          }
        }
        lastDeletionRecno = rowRecno;
        lastDeletionTable = tableName;
      }
      if (RowsCut(log))
        return BodyOutcome::kFailed;
      if (scan.ofDatabase >= 1 && lastDeletion > 0 && moveInsert <= lastDeletion) {
        if (!MoveInsertAfter(log, lastDeletionTable.GetText(), lastDeletion, lastDeletionRecno, scan.ofDatabase,
                             moveInsert))
          return BodyOutcome::kFailed;
        lastDeletion = 0;
      }
      if (scan.ofDatabase < 1 && scan.forDatabase >= 1 && scan.cutMadeAgain == 1) {
        // Only the deletion the packet would end on, unless the packet
        // already takes entries past it.
        const auto last = std::find_if(waitingMadeAgain.begin(), waitingMadeAgain.end(), [&](const auto& w) {
          return lastDeletion > 0 && w.second == lastDeletion && moveInsert <= lastDeletion;
        });
        if (last == waitingMadeAgain.end())
          waitingMadeAgain.clear();
        else
          waitingMadeAgain = {*last};
      }
      if (scan.ofDatabase < 1 && scan.forDatabase >= 1 && scan.cutMadeAgain < 2 && !waitingMadeAgain.empty()) {
        int64_t madeAgain = 0;
        if (!RowsMadeAgainAfter(log, waitingMadeAgain, start, scan.forDatabase, madeAgain))
          return BodyOutcome::kFailed;
        moveInsert = std::max(moveInsert, madeAgain);
        // Each looked at once: a deletion taken in by the extension waits again.
        waitingMadeAgain.clear();
      }
      for (const auto& open : openMoves) {
        int64_t next = 0;
        int64_t deleted = 0;
        if (!NextMoveInsert(log, std::get<0>(open.first).c_str(), open.second, std::get<1>(open.first),
                            std::get<2>(open.first), scan.ofDatabase, next, &deleted))
          return BodyOutcome::kFailed;
        // Deleted there since, not moved on: the packet takes that deletion.
        if (next <= 0 && deleted > 0 && scan.toDeletions) {
          next = deleted;
          scan.tookDeletion = true;
        }
        moveInsert = std::max(moveInsert, next);
        if (next > 0) {
          const auto begins = wayBegins.find(open.first);
          if (begins != wayBegins.end())
            waysOn.emplace_back(next, begins->second);
        }
      }
      // Each looked at once: a move taken in by the extension is open again.
      openMoves.clear();
      if (start < moveInsert && !log.IsEof())
        continue;
      break;
    }
    // A window of entries of undeclared tables only: the scan goes on past it.
  }
  // A way on the packet could not take (its next move waits behind a
  // transaction still open here): the moves of that row before it would
  // reach the central database with nothing to carry, and it would lose the
  // row. The packet ends before the first of them, and they go with the rest.
  if (scan.ofDatabase >= 1) {
    int32_t cut = 0;
    for (const auto& way : waysOn)
      if (way.first > start && (cut == 0 || way.second < cut))
        cut = way.second;
    if (cut > 1) {
      const int64_t number = ElementRef(inner, cut).Item(1).ToInt64();
      if (number < cap) {
        scan.stopBefore = number;
        start = packetStart;
        return BuildPacketBody(scan, limit, start, inner, body);
      }
    }
  }
  if (inner.Count() < 2) {
    // Only a log whose numbers carry their unique key proves a missing one
    // dead: without it the scan passes numbers still held by open
    // transactions, and a position stored past one of them would never
    // bring its entry (a packet that carries one of those entries is sent
    // as before).
    if (scan.ofDatabase >= 1 || scan.forDatabase < 1 || start <= packetStart || !scan.probe)
      return BodyOutcome::kNothing;
    // (Download) the numbers looked at held nothing for the receiver but its
    // own entries (and entries that write nothing anywhere): a passed-over
    // entry under the last of them, every number up to it settled, takes its
    // position there. Its uploads say how far it took this log, and so does
    // a copy of it given a new number, whose uploads must not count the
    // original's writes there as another database's. The entry names no
    // table, row or time: no receiver takes it for a deletion.
    CTovVar passed(ListDim{11, 1});
    passed.Item(1) = CTovVar(int64_t(start));
    passed.Item(2) = CTovVar("");
    passed.Item(3) = CTovVar("X");
    passed.Item(4) = CTovVar(int64_t(0));
    passed.Item(5) = CTovVar("");
    passed.Item(6) = CTovVar(int64_t(0));
    passed.Item(7) = CTovVar(ListDim{0, 1});
    passed.Item(8) = CTovVar(int(scan.own));
    passed.Item(9) = CTovVar(int64_t(0));
    passed.Item(10) = CTovVar("");
    passed.Item(11) = CTovVar("");
    inner.Append(passed);
    body = SerializeToText(inner);
    return BodyOutcome::kBuilt;
  }

  // (Upload) the packet ends inside ways: each move's insert whose row moved
  // on since carries the row where its last move took it, instead of what
  // its own key holds now.
  struct WayCarrier {
    int32_t position;
    const CTovReplicaDef* def;
    int64_t key, recno;
  };
  std::vector<WayCarrier> wayCarriers;
  for (const auto& open : cutOpen) {
    const std::string& table = std::get<0>(open.first);
    const CTovReplicaDef* def = FindReplicaDef(table.c_str());
    if (!def)
      continue;
    WayCarrier way{open.second.second, def, 0, 0};
    bool movedOn = false;
    if (!WayEnd(log, table.c_str(), open.second.first, std::get<1>(open.first), std::get<2>(open.first),
                scan.ofDatabase, way.key, way.recno, movedOn))
      return BodyOutcome::kFailed;
    if (!movedOn)
      continue;
    // Under a code the key in the middle of the way may hold another
    // database's row at the central database, which an insert carrying this
    // row would replace there: such a way goes whole or not at all.
    if (!EqualsIgnoringCase(def->keyField, "RECNO"))
      return BodyOutcome::kTooLarge;
    auto at = carrier.find(Format("%s_%" PRId64, table.c_str(), std::get<1>(open.first)).GetText());
    if (at != carrier.end() && at->second == way.position)
      carrier.erase(at);
    wayCarriers.push_back(way);
  }
  // (Download, under RECNO) the deletions' word: whether another database's
  // row came under the key since the receiver's last move away from it (1);
  // if not, whether the receiver's own row came there after the deletion
  // (its move of a row there, or its entering it, applied after it), the
  // deletion then being of the row held there before (2).
  if (!keyDeletions.empty() && !RowsCameSinceMoves(log, keyDeletions, scan.forDatabase, cameSinceMove))
    return BodyOutcome::kFailed;
  std::set<int32_t> ownRowCame;
  for (const KeyDeletion& d : keyDeletions) {
    if (cameSinceMove[d.position])
      continue;
    const std::set<int64_t>* receivers = nullptr;
    bool made = false;
    if (!RowsInsertedSince(log, receiverInserts, d.table.c_str(), packetStart, scan.forDatabase, receivers) ||
        (receivers->count(d.key) > 0 &&
         !ReceiverMadeRowUnderKeySince(log, d.table.c_str(), d.key, d.number, scan.forDatabase, made)))
      return BodyOutcome::kFailed;
    if (made)
      ownRowCame.insert(d.position);
  }

  // Each pair adds its own serialised bytes to the list's: the reading stops
  // once the list has passed the bound, before the rest of the rows are held.
  int64_t bodyBytes = SerializedBytes(inner, kMaxPacketBodyBytes);
  for (int32_t i = gPacketTables.Base(); i < gPacketTables.Base() + gPacketTables.Count(); ++i) {
    CTovVar& tableRow = gPacketTables.Item(i);
    const CTovVar& keys = tableRow.Item(4);
    if (keys.Count() == 0)
      continue;
    const char* table = tableRow.Item(1).GetText();
    const char* keyField = tableRow.Item(2).GetText();
    const bool recnoKeyed = EqualsIgnoringCase(keyField, "RECNO") && !EqualsIgnoringCase(table, "RPL_DATABASES");
    CTovTable rows;
    if (!rows.Open(table, false, false, nullptr, -2))
      return BodyOutcome::kFailed;
    for (int32_t from = 0; from < keys.Count(); from += kKeysPerQuery) {
      std::string list;
      for (int32_t k = from; k < keys.Count() && k < from + kKeysPerQuery; ++k) {
        if (k > from)
          list += ",";
        list += std::to_string(keys.Item(keys.Base() + k).ToInt64());
      }
      rows.Query(Format("SELECT * FROM %s WHERE %s IN (%s)", table, keyField, list.c_str()));
      if (RowsCut(rows))
        return BodyOutcome::kFailed;
      const StampColumns stamps = FindStampColumns(rows);
      for (; !rows.IsEof(); rows.Next()) {
        CTovVar identity = Format("%s_%" PRId64, table, ReadInt64(rows, keyField));
        // The key names a row again: it was made again after the deletions
        // of this packet, by a later entry of this log (in this packet or a
        // later one, or the receiver's own, which it holds). Those deletions
        // would remove the receiver's row under that key, which may be that
        // very row: they go as passed-over entries, and the later entry
        // brings the row.
        auto deleted = deletions.find(identity.GetText());
        const bool madeAgain = deleted != deletions.end();
        if (madeAgain)
          for (int32_t position : deleted->second) {
            CTovVar& passed = ElementRef(inner, position);
            ElementRef(passed, 3) = CTovVar("X");
            // (Download, under RECNO) the database that made the row under
            // the key again after this deletion. When it is another one than
            // the receiver, a row the receiver holds under the key is the
            // one deleted here, and a change of its own not yet sent of that
            // row writes nothing (the deletion reached this database first);
            // when it is the receiver, the row is its own, made again there.
            if (recnoKeyed && scan.forDatabase >= 1 && scan.ofDatabase < 1) {
              int64_t by = 0;
              if (!RowMadeAgainBy(log, table, ReadInt64(rows, keyField), passed.Item(1).ToInt64(), by))
                return BodyOutcome::kFailed;
              if (by > 0)
                passed.Append(CTovVar(int64_t(by)));
            }
          }
        auto at = carrier.find(identity.GetText());
        int32_t carries = at != carrier.end() ? at->second : 0;
        // The row the receiver's own insert put under the key, whose older
        // deletion goes as its insert: that insert carries it.
        const auto asInsert = sentAsInsert.find(identity.GetText());
        if (asInsert != sentAsInsert.end() && namedRecno[asInsert->second] == ReadInt64(rows, "RECNO"))
          carries = asInsert->second;
        if (carries == 0) {
          // Its last entry here is a deletion (of this row's RECNO or of
          // another one), and the entry that made the row again comes in a
          // later packet: nothing rides on it here.
          continue;
        }
        // The row under the code is another one than the entry names (that
        // one was deleted and the code entered again by a later entry, which
        // brings this row): the entry carries nothing.
        auto named = namedRecno.find(carries);
        if (named != namedRecno.end() && named->second != ReadInt64(rows, "RECNO"))
          continue;
        if (CarryRow(rows, stamps, keyField, scan.ofDatabase, ElementRef(inner, carries), bodyBytes) ==
            RowCarried::kTooLarge)
          return BodyOutcome::kTooLarge;
      }
      // A read cut short is no row missing: entries left without contents
      // would tell the receiver there was nothing to write.
      if (RowsCut(rows))
        return BodyOutcome::kFailed;
    }
    rows.Close();
  }
  for (const WayCarrier& way : wayCarriers) {
    CTovTable rows;
    if (!rows.Open(way.def->table, false, false, nullptr, -2))
      return BodyOutcome::kFailed;
    // Under a code the row is the one of that RECNO: another one entered
    // under the code since is not it.
    const bool byCode = !EqualsIgnoringCase(way.def->keyField, "RECNO");
    CTovVar params(ListDim{uint32_t(byCode ? 2 : 1), 1});
    params.Item(1) = CTovVar(int64_t(way.key));
    if (byCode)
      params.Item(2) = CTovVar(int64_t(way.recno));
    rows.QueryWithParams(Format("SELECT * FROM %s WHERE %s = ?%s", way.def->table, way.def->keyField,
                                byCode ? " AND RECNO = ?" : ""),
                         params);
    if (RowsCut(rows))
      return BodyOutcome::kFailed;
    // Gone since (deleted after its last move): the insert carries nothing.
    if (!rows.IsEof() && CarryRow(rows, FindStampColumns(rows), way.def->keyField, scan.ofDatabase,
                                  ElementRef(inner, way.position), bodyBytes) == RowCarried::kTooLarge)
      return BodyOutcome::kTooLarge;
    rows.Close();
  }
  // (Download, under RECNO) a deletion says, thirteenth, whether a row of
  // another database came under the key after the receiver's move away (1),
  // or only the receiver's own row after the deletion (2), or not (0):
  // passed over, after the maker of the row there again; otherwise only when
  // one came, after an empty list of rows (the twelfth element of an
  // upload's move insert, which older receivers read so).
  for (const auto& since : cameSinceMove) {
    CTovVar& deletion = ElementRef(inner, since.first);
    const bool passedOver = std::strcmp(deletion.Item(3).GetText(), "X") == 0;
    const int64_t word = since.second ? 1 : ownRowCame.count(since.first) ? 2 : 0;
    if (passedOver && deletion.Count() == 12)
      deletion.Append(CTovVar(int64_t(word)));
    else if (!passedOver && word > 0) {
      deletion.Append(CTovVar(ListDim{0, 1}));
      deletion.Append(CTovVar(int64_t(word)));
    }
  }

  // The receiver bounds the unpacked body: the bytes that will be packed decide.
  body = SerializeToText(inner);
  if (body.Length() > kMaxPacketBodyBytes)
    return BodyOutcome::kTooLarge;
  return BodyOutcome::kBuilt;
}

}  // namespace

CTovVar& BuildReplicationPacket(CTovVar& out, int64_t& start, int32_t forDatabase, int32_t ofDatabase,
                                int32_t batch, PacketBuildStatus* status, CTovVar* failureText)
{
  out = CTovVar("");
  auto finish = [&](PacketBuildStatus s) -> CTovVar& {
    if (status)
      *status = s;
    return out;
  };
  if (batch < 10)
    batch = 10;
  if (batch > 2000)
    batch = 2000;

  CTovTable log;
  if (!log.Open("REPLICATION_LOG", false, true, nullptr, -2))
    return finish(PACKET_ERROR);
  const int64_t own = log.GenId("BANCO_DADOS", 0);
  // How far the receiver's own log was applied here, read before any row:
  // the rows the packet carries hold at least those changes of the receiver.
  CTovVar acknowledged;
  if (own == 1 && forDatabase >= 1) {
    CTovTable registry;
    bool released = false;
    if (registry.Open("RPL_DATABASES", false, false, nullptr, -2)) {
      registry.Query(Format("SELECT * FROM RPL_DATABASES WHERE NUMERO = %i", forDatabase));
      if (RowsCut(registry))
        return finish(PACKET_ERROR);
      released = !registry.IsEof() && std::strcmp(ReadTrimmedText(registry, "LIBERADO").GetText(), "S") == 0;
      if (released)
        acknowledged = CTovVar(int64_t(ReadInt64(registry, "ULT_REGISTRO")));
      registry.Close();
    }
    if (!released)
      return finish(PACKET_NOT_RELEASED);
  } else if (own > 1 && ofDatabase == own) {
    // How far this client took the central database's log: the central
    // database drops a move of a row deleted or moved away there (and maybe
    // back) after that point.
    CTovTable registry;
    if (!registry.Open("RPL_DATABASES", false, false, nullptr, -2))
      return finish(PACKET_ERROR);
    registry.Query("SELECT * FROM RPL_DATABASES WHERE NUMERO = 1");
    if (RowsCut(registry))
      return finish(PACKET_ERROR);
    // Before its first download a branch took none of it, and says so (0):
    // whatever the central database deleted or moved away came first. A copy
    // of the central database holds that log as it stood without having
    // taken it: ReuseDatabase sets its position where the copied log ends,
    // and when a number missing there left it none (the copy's log then
    // keeps the copied end) it says nothing.
    const int64_t taken = registry.IsEof() ? 0 : ReadInt64(registry, "ULT_REGISTRO");
    registry.Close();
    log.Query(Format("SELECT REGISTRO FROM REPLICATION_LOG WHERE RECNO = %" PRId64 " AND FUNCAO = 'X' AND TABELA = ''",
                     kCopiedLogEndNumber));
    if (RowsCut(log))
      return finish(PACKET_ERROR);
    const bool copy = !log.IsEof();
    if (taken > 0)
      acknowledged = CTovVar(int64_t(taken));
    else if (!copy)
      acknowledged = CTovVar(int64_t(0));
    // The entries of a copied log are the central database's: those it
    // logged for the branch whose number this copy took came from that
    // branch, and the central database holds them. The copy's own entries
    // come after its end.
    if (copy)
      start = std::max(start, ReadInt64(log, "REGISTRO"));
  }

  // The window follows the batch asked for, not the entries a try may take:
  // a smaller try reads a sparse log in as few queries.
  bool catalogueFailed = false;
  const bool unique = LogNumbersAreUnique(log, catalogueFailed);
  if (catalogueFailed)
    return finish(PACKET_ERROR);
  PacketScan scan{log,   own, log.GenId("REPLICATION_LOG", 0), forDatabase, ofDatabase, int64_t(1.3 * double(batch)),
                  start, unique, acknowledged};
  const int64_t from = start;
  CTovVar inner;
  CTovVar body;
  // Rows too large for batch entries in one packet: the same entries are
  // tried again, half as many each time, down to a single one. Half as many
  // as asked, when a try took more (the way of a moved row to its last move):
  // a try cut inside the moves takes the same entries however many it asks,
  // and one cut before them may still fit.
  for (int32_t limit = batch;;) {
    start = from;
    BodyOutcome outcome = BuildPacketBody(scan, limit, start, inner, body);
    if (outcome == BodyOutcome::kFailed)
      return finish(PACKET_ERROR);
    if (outcome == BodyOutcome::kNothing) {
      log.Close();
      return finish(PACKET_NOTHING);
    }
    if (outcome == BodyOutcome::kBuilt)
      break;
    const int32_t entries = inner.Count() - 1;
    if (entries > 1 && limit <= 1 && ofDatabase >= 1 && scan.toDeletions && scan.tookDeletion) {
      // A moved row's deletion far after its moves: the tries begin again
      // with the moves alone.
      scan.toDeletions = false;
      scan.stopBefore = 0;
      limit = batch;
      continue;
    }
    if (entries > 1 && limit <= 1 && ofDatabase >= 1 && !scan.cutWays) {
      // The way of a moved row on to its last move, with the rows written
      // between, is more than a packet carries: the tries begin again, each
      // free to end inside the way.
      scan.cutWays = true;
      scan.stopBefore = 0;
      limit = batch;
      continue;
    }
    if (entries > 1 && limit <= 1 && ofDatabase < 1 && scan.cutMadeAgain < 2) {
      // A deletion and the row made again after it, with the rows written
      // between, are more than a packet carries: the tries begin again, each
      // taking only the row made again of the deletion it would end on (a
      // row moved away and back a few entries on); when that too is more,
      // each free to end between them.
      ++scan.cutMadeAgain;
      limit = batch;
      continue;
    }
    if (entries <= 1 || limit <= 1) {
      // No packet can ever carry this row (a change of the key goes whole:
      // its deletion and its insert): the log stays before it, and the
      // caller says which row it is.
      const CTovVar& entry = ElementRef(inner, inner.Count());
      if (failureText)
        *failureText =
            entries > 1
                ? Format("Registro %" PRId64 " da tabela %s: a mudança de código do registro não cabe num "
                         "pacote de replicação (mais de %d MB)",
                         entry.Item(4).ToInt64(), entry.Item(2).GetText(), int(kMaxPacketBodyBytes >> 20))
                : Format("Registro %" PRId64 " da tabela %s grande demais para um pacote de replicação "
                         "(mais de %d MB)",
                         entry.Item(4).ToInt64(), entry.Item(2).GetText(), int(kMaxPacketBodyBytes >> 20));
      start = from;
      return finish(PACKET_ROW_TOO_LARGE);
    }
    limit = std::min(limit, entries) / 2;
  }
  log.Close();

  CTovVar outer(ListDim{5, 1});
  outer.Item(1) = CTovVar(int64_t(own));
  outer.Item(2) = CTovVar(int(kPacketFormatVersion));
  outer.Item(3) = CTovVar(int64_t(start));
  outer.Item(4) = PackData(body, PACK_BZIP2);
  outer.Item(5) = CTovVar(int(gProductCode));
  out = SerializeToText(outer);
  return finish(PACKET_BUILT);
}

// ---- a client's position at the central database ----------------------------------------------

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

// ---- reading a received packet ----------------------------------------------------------------

const char* ReadPacketOuter(const CTovVar& packet, PacketOuter& out, bool& unreadable)
{
  unreadable = false;
  if (!packet.IsText() || packet.Length() == 0) {
    unreadable = true;
    return "Pacote inválido";
  }
  CTovVar outer;
  ReadVarFromBuffer(packet.TextBuffer(), packet.Length(), outer, nullptr);
  if (!outer.IsList()) {
    unreadable = true;
    return kDamaged;
  }
  const CTovVar* version = Element(outer, 2);
  if (outer.Count() < 5 || !IsNumber(version) || version->ToInt64() != kPacketFormatVersion)
    return kVersionMismatch;
  const CTovVar* product = Element(outer, 5);
  if (!IsNumber(product) || product->ToInt64() != gProductCode)
    return "Dados de replicação são de outro sistema";
  const CTovVar* sender = Element(outer, 1);
  const CTovVar* lastExamined = Element(outer, 3);
  const CTovVar* body = Element(outer, 4);
  if (!IsNumber(sender) || !IsValidDatabaseNumber(sender->ToInt64()) || !IsNumber(lastExamined) || !IsText(body))
    return kDamaged;
  out.sender = int32_t(sender->ToInt64());
  out.lastExamined = lastExamined->ToInt64();
  out.body = *body;
  return nullptr;
}

namespace {

// One entry: [log number, table, function, key, key column, version,
// [[column, value] ...], station, user, time, identity]. Entries marked "X"
// are passed over by the applier and need only their number and function (a
// deletion passed over in a download under RECNO may add, twelfth, the
// number of the database that made the row under its key again, and,
// thirteenth, whether another database's row came under the key after the
// receiver's move away: 1 or 0). Any deletion of a download under RECNO may
// say that it came (twelfth an empty list, thirteenth 1).
bool IsSoundEntry(const CTovVar& entry)
{
  const CTovVar* number = Element(entry, 1);
  const CTovVar* function = Element(entry, 3);
  if (!IsNumber(number) || !IsText(function))
    return false;
  if (std::strcmp(function->GetText(), "X") == 0)
    return true;
  const CTovVar* contents = Element(entry, 7);
  const CTovVar* time = Element(entry, 10);
  if (!IsText(Element(entry, 2)) || !IsNumber(Element(entry, 4)) || !IsText(Element(entry, 5)) ||
      !IsNumber(Element(entry, 6)) || !contents || !contents->IsList() || !IsNumber(Element(entry, 8)) ||
      !IsNumber(Element(entry, 9)) || !time || !ValidDigitsTimestamp(*time))
    return false;
  for (int32_t i = 1; i <= contents->Count(); ++i) {
    const CTovVar* pair = Element(*contents, i);
    const CTovVar* column = pair ? Element(*pair, 1) : nullptr;
    if (!column || !Element(*pair, 2) || !IsPlainColumnName(*column))
      return false;
  }
  // (Download) whether another row came under the key since the receiver's move.
  if (const CTovVar* cameSince = Element(entry, 13))
    if (!IsNumber(cameSince))
      return false;
  // A change of the key: the rows it moved the row from, [key, RECNO, log
  // number of the move's deletion] each.
  if (const CTovVar* movedFrom = Element(entry, 12)) {
    if (!movedFrom->IsList() || movedFrom->Count() > 64)
      return false;
    for (int32_t i = 1; i <= movedFrom->Count(); ++i) {
      const CTovVar* row = Element(*movedFrom, i);
      if (!row || !row->IsList() || row->Count() != 3 || !IsNumber(Element(*row, 1)) ||
          !IsNumber(Element(*row, 2)) || !IsNumber(Element(*row, 3)))
        return false;
    }
  }
  return true;
}

}  // namespace

const char* ReadPacketEntries(const CTovVar& body, bool showErrors, CTovVar& inner, bool& unreadable)
{
  unreadable = false;
  inner = CTovVar();
  bool tooLong = false;
  CTovVar unpacked = UnpackData(body, showErrors, kMaxPacketBodyBytes, &tooLong);
  if (tooLong)
    return kTooLarge;
  if (unpacked.IsText() && unpacked.Length() > 0)
    ReadVarFromBuffer(unpacked.TextBuffer(), unpacked.Length(), inner, nullptr);
  if (!inner.IsList() || inner.Count() < 2) {
    unreadable = true;
    return "Erro nos dados compactados";
  }
  return CheckPacketEntries(inner);
}

const char* CheckPacketEntries(const CTovVar& inner)
{
  if (!inner.IsList() || inner.Count() < 2)
    return "Erro nos dados compactados";
  const CTovVar* header = Element(inner, 1);
  const CTovVar* headerVersion = header ? Element(*header, 2) : nullptr;
  if (!IsNumber(headerVersion) || headerVersion->ToInt64() != kPacketFormatVersion)
    return kVersionMismatch;
  // Every entry is checked before the first is written: a damaged packet
  // writes nothing.
  for (int32_t i = 2; i <= inner.Count(); ++i)
    if (!IsSoundEntry(*Element(inner, i)))
      return kDamaged;
  return nullptr;
}

// ---- the applier ------------------------------------------------------------------------------

namespace {

struct LocalEntry {
  bool present = false;
  int64_t number = 0;
  char function = 0;
  int64_t station = 0;
};

// (Branch) where this database's moves took a row: its key and RECNO after
// the last of them, the RECNOs it held on the way, and, when the moves are
// not yet sent, the log number of the first one's deletion of the row.
struct MovedRow {
  bool moved = false;
  int64_t key = 0;
  int64_t recno = 0;
  std::vector<int64_t> recnos;
  int64_t waitingFrom = 0;
  bool othersRow = false;  // the row where the moves took it is another database's now
  // Where sent moves left the row when the waiting ones went on from there
  // (SentMovesGoOnWaiting): key and RECNO.
  int64_t goneOnKey = 0;
  int64_t goneOnRecno = 0;
};

// The RECNO of the row an entry names, 0 when the entry does not say: the
// key itself under RECNO; under a code the contents' RECNO (a deletion
// carries only that). The registry's rows have a RECNO of each database's
// own and are known by their number alone.
int64_t EntryRowRecno(const CTovVar& contents, const char* keyField, int64_t keyValue, bool registry)
{
  if (registry)
    return 0;
  if (EqualsIgnoringCase(keyField, "RECNO"))
    return keyValue;
  for (int32_t i = 1; i <= contents.Count(); ++i) {
    const CTovVar& pair = *Element(contents, i);
    if (EqualsIgnoringCase(Element(pair, 1)->GetText(), "RECNO"))
      return Element(pair, 2)->IsNumeric() ? Element(pair, 2)->ToInt64() : 0;
  }
  return 0;
}

struct CachedTable {
  std::string name;
  const CTovReplicaDef* def;
  std::unique_ptr<CTovTable> table;
  int64_t version;
};

class PacketApplier {
 public:
  PacketApplier(bool quiet, CTovVar* errorText, bool* unreadable)
      : quiet_(quiet), errorText_(errorText), unreadable_(unreadable)
  {
    if (unreadable_)
      *unreadable_ = false;
  }
  ~PacketApplier() { CloseTables(); }

  bool Run(const CTovVar& packet);

 private:
  // Stored for the caller, else shown unless quiet.
  void Report(const char* text, const char* shown = nullptr)
  {
    if (errorText_) {
      *errorText_ = CTovVar(text);
      return;
    }
    if (quiet_)
      return;
    ShowMessage(CTovVar(shown ? shown : text));
  }
  void ReportOnly(const char* text)
  {
    if (errorText_)
      *errorText_ = CTovVar(text);
  }
  // A write that failed: the engine's reason, or a text of its own when the
  // engine gave none, for the caller (a refusal always says why).
  void ReportFailure(const char* engineText)
  {
    ReportOnly(engineText && *engineText ? engineText : "Erro ao gravar a posição da replicação");
  }
  // A packet that cannot be read is said only to the caller, who may fetch
  // it again; one of another version or system is reported.
  void ReportReading(const char* text, bool unreadable)
  {
    if (!unreadable) {
      Report(text);
      return;
    }
    ReportOnly(text);
    if (unreadable_)
      *unreadable_ = true;
  }
  bool ApplyEntry(const CTovVar& entry);
  // The latest entry of this database's log for that key (in the packet's
  // own transaction, so that entries applied before count); with a RECNO,
  // the latest for the row of that key and RECNO (entries logged before the
  // log kept RECNOs count for every row of the key).
  bool LatestLocalEntry(const char* table, int64_t key, int64_t recno, LocalEntry& latest);
  // (Branch, under a code) the rows of that RECNO held here under another
  // code than the one an arriving insert writes it under, not made or moved
  // there by this database and not yet sent: the same row left where it was
  // before a move sent from here (a branch restored from a backup taken
  // before the move). The row arriving is where the row stands now: those
  // go, deleted as the sender's (no entry of this database's own), so that
  // no two rows here share the RECNO a write finds its row by.
  bool RemoveStaleRowsOfRecno(const CachedTable& cached, int64_t key, int64_t recno, const CTovVar& station,
                              const CTovVar& user, const CTovVar& time);
  // Whether the row was inserted here after its last deletion logged here,
  // by an insert the central database has not applied yet.
  bool MadeHereNotSent(const char* table, int64_t key, bool& made, int64_t recno = 0);
  // (Branch) whether a deletion under that key (and RECNO, when given),
  // logged after the entry of that number, was passed over: this database's
  // own move of the row away from the key, dropped, or the deletion of its
  // moved row there that dropping its moves made.
  bool PassedOverSince(const char* table, int64_t key, int64_t recno, int64_t after, bool& passed);
  // (Branch) the row this database moved from the row of that key and
  // RECNO, by a change of the key of its own, as it stands after its later
  // moves. Only a deletion under a key this database moved that row away
  // from counts, sent or not: the central database logs the deletion of a
  // row it dropped under another key too (another branch's later move of
  // the same row, which came too late), and this database's moves stand
  // there. A move already sent counts only while none waits to be sent.
  // With waitingOnly, an insert of the row arrived under that key, written
  // by that station, user and time.
  bool MovedHere(const char* table, int64_t recno, int64_t deletedKey, bool waitingOnly, const CTovVar& station,
                 const CTovVar& user, const CTovVar& time, MovedRow& row);
  // (Branch) the deletion names the row a move (or insert) of this
  // database's own, sent, put under that key and RECNO, its later moves,
  // sent too, took the row on from there, and no other database's row came
  // under that key since (written here, or arriving in this packet): a move
  // or deletion of the row not yet sent, made where those sent moves left
  // it, goes on from them. waiting:
  // the log number of that move's deletion (0: none such); from: the number
  // of the sent insert the moves start at.
  bool SentMovesGoOnWaiting(const char* table, int64_t deletedKey, int64_t recno, int64_t& waiting, int64_t& from,
                            int64_t& leftKey, int64_t& leftRecno);
  // (Branch) the inserts of this packet that carried a row and wrote
  // nothing, a deletion of this database's own under that key and RECNO
  // waiting to be sent (table, key, RECNO): when that deletion is dropped
  // with the moves it went on from, the row is taken in after all.
  std::map<std::tuple<std::string, int64_t, int64_t>, CTovVar> passedForWaitingDeletion_;
  // (Branch) the rows the inserts of this packet named (table, key, RECNO),
  // written or not: a row another database brought under that key.
  std::set<std::tuple<std::string, int64_t, int64_t>> insertsArrived_;
  // (Branch) a deletion arrived of a row this database moved by a change of
  // the key: that deletion (or the sender's own move) reached the central
  // database first and wins, and the moved row goes. Also when the move was
  // sent: the central database then dropped it, and a branch restored from
  // a backup taken before the deletion arrived holds the moved row again and
  // gets the deletion again. With waitingOnly, only moves not yet sent
  // count (an insert of the row under the key they moved it from arrived:
  // the central database moved the row away and back, or entered it again,
  // before they reached it). dropped: whether moves of this database went.
  bool DropMovedHere(CachedTable& cached, int64_t deletedKey, int64_t recno, bool waitingOnly, const CTovVar& station,
                     const CTovVar& user, const CTovVar& time, bool& dropped, int64_t* droppedFrom = nullptr);
  // (Central database) whether the row a client's change of the key moved
  // (the first of the rows it names that this database knows) was deleted
  // or moved here before the move arrived: the move's deletion of it, in
  // this packet, found no row, or, in an earlier one, the last log entry
  // here for it is a deletion another database made, or this one. A row
  // the client moved there within this packet too never stood here: the
  // row it was moved from is looked at instead.
  // noneKnown: no row it names left an entry in this database's log.
  bool MovedRowGoneHere(const char* table, const CTovVar& movedFrom, bool& gone, bool* noneKnown = nullptr);
  // (Central database) logs the deletion of the row of that key and RECNO,
  // which it does not hold (or which a client's deletion that travelled
  // passed over deleted): as this database's, for the client whose dropped
  // move made the row (that client alone gets it); as the database given,
  // for every client but that one.
  bool LogDeletion(CachedTable& cached, int64_t key, int64_t recno, const CTovVar& user, int64_t station = 0);
  // (Central database) logs the row held under the key again, as a write
  // made here stamped with the row's user and time, so that every client
  // gets it in its next download: a change, or (function 'I') an insert.
  bool LogRowAgain(CachedTable& cached, int64_t key, int64_t recno, char function = 'A');
  // (Central database, under a code) the codes, other than that key, under
  // which the row of that RECNO stands here, put there last by the sender's
  // own insert (its move of the row there).
  bool SendersOwnMoveElsewhere(CachedTable& cached, int64_t key, int64_t recno, std::vector<int64_t>& keys);
  // (Central database, under a code) a client's change of its old copy of a
  // row it moved and sent: its deletion of the row under that key was kept
  // passed over here (the row's insert carried nothing), and the row's RECNO
  // stands here under the codes its own move put it under last
  // (SendersOwnMoveElsewhere), given in keys; empty: not such a change.
  bool SendersOldCopyOfItsMove(CachedTable& cached, int64_t key, int64_t recno, std::vector<int64_t>& keys);
  // (Central database, under a code) the sender's deletion, kept passed
  // over, of a row this database never held under that key, whose RECNO
  // stands here under other codes put there last by the sender's own
  // insert: the sender deleted an old copy of a row it moved on and sent (a
  // branch restored from a backup taken before that move holds the row
  // under its first code again). The row it sent stands; it never gets its
  // own move back, and would end with no row: the row is logged again under
  // each such code, as an insert, so that the sender gets it too.
  bool SendersOwnRowAgainForItsOldCopy(CachedTable& cached, int64_t key, int64_t recno);
  // (Central database) a client's deletion that found no row here, and
  // nothing logged of it, kept passed over; and whether the sender's own
  // one is kept for that key and RECNO.
  bool LogDeletionPassedOver(CachedTable& cached, int64_t key, int64_t recno, const CTovVar& user);
  bool DeletionPassedOverHere(const char* table, int64_t key, int64_t recno, bool& passed, int64_t station = 0);
  // (Central database) whether the deletion logged here under that number
  // is one logged again for another client alone, its own deletion of the
  // row being kept passed over here.
  bool DeletionLoggedAgainForAnother(const char* table, int64_t key, int64_t recno, int64_t number, bool& other);
  // The number in that column of the first row a query of the log gives (0:
  // no row), read in the registry's transaction; a failure is told.
  bool FirstInLog(const char* sql, const CTovVar& params, const char* column, int64_t& value);
  // Whether a log entry of this database is a change of its own that the
  // central database has not applied yet.
  bool NotYetSent(const LocalEntry& latest) const
  {
    return own_ != 1 && latest.present && latest.station == own_ && (!acknowledged_ || latest.number > ack_);
  }
  CachedTable* TableFor(const CTovVar& name);
  void CloseTables();

  bool quiet_;
  CTovVar* errorText_;
  bool* unreadable_;
  // A read failed (or was cut by a lost connection): what this call wrote
  // is not committed as done.
  bool readFailed_ = false;
  CTovTable registry_;
  std::vector<std::unique_ptr<CachedTable>> tables_;
  bool stampOwn_ = false;
  int64_t own_ = 0;
  int32_t sender_ = 0;
  // (Central database) the rows logged again by this packet.
  std::set<std::tuple<std::string, int64_t, int64_t>> loggedAgain_;
  // (Central database) the RECNOs whose old copy at the sender this packet
  // asked of (SendersOwnRowAgainForItsOldCopy).
  std::set<std::pair<std::string, int64_t>> oldCopyAsked_;
  // (Central database) the rows whose deletion this packet logged again for
  // the sender, its change naming a row gone here.
  std::set<std::tuple<std::string, int64_t, int64_t>> deletedAgain_;
  // The rows this packet's deletions deleted here (table, key, RECNO).
  std::set<std::tuple<std::string, int64_t, int64_t>> deletedHere_;
  // How far the sender's log was applied here before this packet.
  int64_t appliedBefore_ = -1;
  // (Central database) how far the client had taken this database's log
  // when it made the upload (-1: the packet does not say), the log numbers
  // of the deletions of the client's changes of the key in this packet, and
  // the rows whose move's deletion found this database had moved the row
  // away first, after that point (table, key, RECNO).
  int64_t centralTaken_ = -1;
  std::set<int64_t> moveDeletions_;
  // For each of those deletions, the rows the client's move named before it
  // that it left in earlier packets (the keys and RECNOs the row had at the
  // client before it came under the key the deletion names), and whether
  // this database logged a deletion of such a row for that client alone
  // after the last of its log the client took (table, key, RECNO).
  std::map<int64_t, std::vector<std::pair<int64_t, int64_t>>> wayBefore_;
  std::map<std::tuple<std::string, int64_t, int64_t>, bool> deletedForSenderAlone_;
  // (Central database) the log numbers of the entries of this packet passed
  // over by the client.
  std::set<int64_t> passedOverHere_;
  std::set<std::tuple<std::string, int64_t, int64_t>> movedHereFirst_;
  bool MovedAwayHereFirst(const char* table, int64_t key, int64_t recno, bool& first);
  // (Central database) the client's move's deletion (its log number) names
  // a row held here that the client never took (inserted last by another
  // database, after the last of this database's log the client took), and
  // the row came to that key at the client from a key and RECNO whose
  // deletion this database logged for the client alone after that point
  // (a move of the client's there was dropped, and no move of its own back
  // there stood since): the row the client moves never stood here.
  bool CameByADroppedMove(const char* table, int64_t key, int64_t recno, int64_t number, bool& dropped);
  // (Branch) a deletion passed over by the central database, under RECNO,
  // whose key another database made a row under again since: the row this
  // database holds under the key is the one deleted there, and its changes
  // of it not yet sent write nothing (marked passed over in its log); the
  // row made again arrives as an insert and is taken in. A row it made or
  // moved under the key itself, not yet sent, is left to the rules above.
  bool DropChangesOfRowMadeAgain(const CTovVar& entry);
  // (Branch) the same passed-over deletion says the central database
  // deleted, or moved away, the row this database knew under that key
  // before its row made again came: a move of this database not yet sent
  // that took the row away from that key came second, and is dropped as
  // when that deletion arrives (DropMovedHere). Not when this database's
  // own insert or deletion under the key, not yet sent, came before the
  // move (the row it moved is then its own), nor when its log holds that
  // very deletion (a copy of the central database).
  bool DropMovesOfRowMadeAgain(const CTovVar& entry);
  // The two above: the table (keyed by RECNO, not the registry) and key of
  // the central database's passed-over deletion naming another database as
  // the maker of the row there again; null when the entry says no such thing.
  const CTovReplicaDef* RowMadeAgainElsewhere(const CTovVar& entry, int64_t& key);
  // Whether this database inserted or deleted a row under the key itself
  // since its log was applied centrally, before log number before, or its
  // log holds the entry's very deletion (number, key and maker): a copy of
  // the central database.
  bool OwnWriteOrThatDeletion(CTovTable& log, const char* table, int64_t key, int64_t before, const CTovVar& entry,
                              int64_t maker, bool& found);
  // (Branch) the deletion being applied is of another row than the one a
  // sent move of this database took away from its key; or, when only
  // leaveOwnRowsSentMoves_, of the row held under the key before this
  // database's own row came there: a sent move of a row it brought under
  // the key itself stands, one of a row it had there from elsewhere (a
  // branch restored from a backup holds one the central database never got)
  // is followed.
  bool leaveSentMoves_ = false;
  bool leaveOwnRowsSentMoves_ = false;
  bool acknowledged_ = false;  // the packet says how far this client's log was applied centrally
  int64_t ack_ = 0;
  // (Branch made from a copy of the central database) where the copied log
  // ends (0: not such a copy), and whether an entry of the central database
  // is one the copy holds under that number as it came: its download, taken
  // again from the first number missing from the copy, brings those entries
  // again, and they are no writes made there since. An insert it holds that
  // carries the row (as it is now: the row may have changed since, and the
  // insert comes first in the packet) is a change of the row: without the
  // gap the change alone would have come, carrying the row.
  int64_t copiedEnd_ = 0;
  enum class CopyHolds { kNothing, kEntry, kEntryOfALaterWrite };
  bool HeldSinceTheCopy(const CTovVar& entry, CopyHolds& held);
};

void PacketApplier::CloseTables()
{
  for (auto& t : tables_)
    if (t->table)
      t->table->Close();
  tables_.clear();
}

CachedTable* PacketApplier::TableFor(const CTovVar& name)
{
  for (auto& t : tables_)
    if (t->name == name.GetText())
      return t.get();
  // Only tables declared as replicated may be written from outside, and
  // only under their declared names.
  const CTovReplicaDef* def = FindReplicaDef(name.GetText());
  CTovTable probe;
  if (!def || !probe.TableExists(def->table)) {
    std::string text = std::string("Tabela não encontrada ") + name.GetText();
    Report(text.c_str());
    return nullptr;
  }
  auto cached = std::make_unique<CachedTable>();
  cached->name = name.GetText();
  cached->def = def;
  cached->version = registry_.GenId(TableVersionGenerator(def->table).GetText(), 0);
  cached->table = std::make_unique<CTovTable>();
  if (!cached->table->Open(def->table, false, false, &registry_, -2)) {
    std::string text = std::string("Tabela não encontrada ") + name.GetText();
    Report(text.c_str());
    return nullptr;
  }
  tables_.push_back(std::move(cached));
  return tables_.back().get();
}

bool PacketApplier::LatestLocalEntry(const char* table, int64_t key, int64_t recno, LocalEntry& latest)
{
  latest = LocalEntry();
  CTovTable log;
  if (!log.Open("REPLICATION_LOG", false, true, &registry_, -2)) {
    ReportOnly(log.GetErrorText());
    return false;
  }
  CTovVar params(ListDim{recno > 0 ? 3u : 2u, 1});
  params.Item(1) = CTovVar(int64_t(key));
  params.Item(2) = CTovVar(table);
  if (recno > 0)
    params.Item(3) = CTovVar(int64_t(recno));
  log.QueryWithParams(recno > 0 ? "SELECT FIRST 1 RECNO, FUNCAO, ESTACAO FROM REPLICATION_LOG WHERE REGISTRO = ? AND "
                                  "TABELA = ? AND FUNCAO IN ('I', 'A', 'E') AND (RECNO_LINHA = ? OR RECNO_LINHA IS "
                                  "NULL) ORDER BY RECNO DESC"
                                : "SELECT FIRST 1 RECNO, FUNCAO, ESTACAO FROM REPLICATION_LOG WHERE REGISTRO = ? AND "
                                  "TABELA = ? AND FUNCAO IN ('I', 'A', 'E') ORDER BY RECNO DESC",
                      params);
  const bool read = !RowsCut(log);
  if (!read) {
    readFailed_ = true;
    ReportOnly(log.GetErrorText());
  } else if (!log.IsEof()) {
    latest.present = true;
    latest.number = ReadInt64(log, "RECNO");
    latest.function = ReadTrimmedText(log, "FUNCAO").GetText()[0];
    latest.station = ReadInt64(log, "ESTACAO");
  }
  log.Close();
  return read;
}

bool PacketApplier::MadeHereNotSent(const char* table, int64_t key, bool& made, int64_t recno)
{
  made = false;
  CTovTable log;
  if (!log.Open("REPLICATION_LOG", false, true, &registry_, -2)) {
    ReportOnly(log.GetErrorText());
    return false;
  }
  CTovVar params(ListDim{3, 1});
  params.Item(1) = CTovVar(int64_t(key));
  params.Item(2) = CTovVar(table);
  params.Item(3) = CTovVar(int64_t(acknowledged_ ? ack_ : -1));
  // Under a code, an insert of another RECNO (a move of another row to the
  // code, dropped since) did not make the row held. Nor did an insert of
  // this database's own followed by the row's insert from elsewhere: the
  // row made here left the key (a move here, dropped with the moves on
  // when the central database's deletion of the row arrived) and the row
  // held is the one taken in since.
  log.QueryWithParams(Format("SELECT FIRST 1 RECNO, FUNCAO, ESTACAO FROM REPLICATION_LOG WHERE REGISTRO = ? AND "
                             "TABELA = ? AND RECNO > ? AND FUNCAO IN ('E', 'I')%s ORDER BY RECNO DESC",
                             recno > 0 ? Format(" AND (RECNO_LINHA = %" PRId64 " OR RECNO_LINHA IS NULL)", recno)
                                             .GetText()
                                       : ""),
                      params);
  const bool read = !RowsCut(log);
  if (!read) {
    readFailed_ = true;
    ReportOnly(log.GetErrorText());
  } else
    made = !log.IsEof() && ReadTrimmedText(log, "FUNCAO").GetText()[0] == 'I' && ReadInt64(log, "ESTACAO") == own_;
  log.Close();
  return read;
}

bool PacketApplier::PassedOverSince(const char* table, int64_t key, int64_t recno, int64_t after, bool& passed)
{
  passed = false;
  CTovTable log;
  if (!log.Open("REPLICATION_LOG", false, true, &registry_, -2)) {
    ReportOnly(log.GetErrorText());
    return false;
  }
  CTovVar params(ListDim{recno > 0 ? 4u : 3u, 1});
  params.Item(1) = CTovVar(int64_t(key));
  params.Item(2) = CTovVar(table);
  params.Item(3) = CTovVar(int64_t(after));
  if (recno > 0)
    params.Item(4) = CTovVar(int64_t(recno));
  // Any maker: the deletion of the moved row, made when its moves were
  // dropped, carries the stamps of the entry that dropped them.
  log.QueryWithParams(Format("SELECT FIRST 1 RECNO FROM REPLICATION_LOG WHERE REGISTRO = ? AND TABELA = ? AND "
                             "RECNO > ? AND FUNCAO = 'X'%s",
                             recno > 0 ? " AND RECNO_LINHA = ?" : "")
                          .GetText(),
                      params);
  const bool read = !RowsCut(log);
  if (!read) {
    readFailed_ = true;
    ReportOnly(log.GetErrorText());
  } else
    passed = !log.IsEof();
  log.Close();
  return read;
}

bool PacketApplier::HeldSinceTheCopy(const CTovVar& entry, CopyHolds& held)
{
  held = CopyHolds::kNothing;
  const int64_t number = Element(entry, 1)->ToInt64();
  if (copiedEnd_ <= 0 || sender_ != 1 || own_ == 1 || number > copiedEnd_)
    return true;
  // A passed-over entry's other fields were not checked with the packet:
  // one that would not pass as the deletion it stands for is never held.
  if (std::strcmp(Element(entry, 3)->GetText(), "X") == 0) {
    CTovVar deletion = entry;
    ElementRef(deletion, 3) = CTovVar("E");
    if (!IsSoundEntry(deletion))
      return true;
  }
  CTovTable log;
  if (!log.Open("REPLICATION_LOG", false, true, &registry_, -2)) {
    ReportOnly(log.GetErrorText());
    return false;
  }
  CTovVar params(ListDim{1, 1});
  params.Item(1) = CTovVar(int64_t(number));
  log.QueryWithParams("SELECT TABELA, FUNCAO, REGISTRO, ESTACAO, USUARIO, HORA_FUNCAO, RECNO_LINHA FROM "
                      "REPLICATION_LOG WHERE RECNO = ?",
                      params);
  if (RowsCut(log)) {
    readFailed_ = true;
    ReportOnly(log.GetErrorText());
    log.Close();
    return false;
  }
  // The same entry: table, function (a deletion the sender passes over is a
  // deletion here), key, row and the stamps of the write. An entry carrying
  // the row carries the stamps of the row's last write: other ones say it
  // was written since. What a missing number holds here (a probe's marker,
  // never an entry) is no entry of the sender's.
  if (!log.IsEof()) {
    const char* function = Element(entry, 3)->GetText();
    const CTovVar logged = ReadTrimmedText(log, "FUNCAO");
    const CTovVar when(log.GetField("HORA_FUNCAO"));
    const CTovVar& time = *Element(entry, 10);
    const CTovReplicaDef* def = FindReplicaDef(Element(entry, 2)->GetText());
    const int64_t recno =
        def ? EntryRowRecno(*Element(entry, 7), def->keyField, Element(entry, 4)->ToInt64(),
                            EqualsIgnoringCase(def->table, "RPL_DATABASES"))
            : 0;
    const int64_t loggedRecno = ReadInt64(log, "RECNO_LINHA");
    const bool same = std::strcmp(ReadTrimmedText(log, "TABELA").GetText(), Element(entry, 2)->GetText()) == 0 &&
                      (std::strcmp(logged.GetText(), function) == 0 ||
                       (std::strcmp(function, "X") == 0 && std::strcmp(logged.GetText(), "E") == 0)) &&
                      ReadInt64(log, "REGISTRO") == Element(entry, 4)->ToInt64() &&
                      (recno <= 0 || loggedRecno <= 0 || recno == loggedRecno);
    const bool stamped = ReadInt64(log, "ESTACAO") == Element(entry, 8)->ToInt64() &&
                         ReadInt64(log, "USUARIO") == Element(entry, 9)->ToInt64() && when.IsText() && time.IsText() &&
                         std::strcmp(when.GetText(), time.GetText()) == 0;
    // One that carries the row is never passed over: the row may have been
    // written since by the same database and user within the second of the
    // write held, its stamps unchanged, and the later write's own entry, in
    // the same packet, then carries nothing. An insert comes as a change of
    // the row (it is no row made again), a change as it is.
    const bool carriesRow = (std::strcmp(function, "I") == 0 || std::strcmp(function, "A") == 0) &&
                            Element(entry, 7)->Count() > 0;
    if (same && carriesRow) {
      if (std::strcmp(function, "I") == 0)
        held = CopyHolds::kEntryOfALaterWrite;
    } else if (same && stamped)
      held = CopyHolds::kEntry;
    log.Close();
    // An insert carrying the row that this database deleted since, or moved
    // away, and sent: the central database holds the row all the same (it
    // dropped the move, its own move of the row having come first), and the
    // insert brings it back, as it would to any branch.
    if (held == CopyHolds::kEntryOfALaterWrite && def) {
      LocalEntry latest;
      if (!LatestLocalEntry(def->table, Element(entry, 4)->ToInt64(), recno, latest))
        return false;
      if (latest.present && latest.function == 'E' && latest.station == own_ && latest.number > copiedEnd_ &&
          !NotYetSent(latest))
        held = CopyHolds::kNothing;
    }
    return true;
  }
  log.Close();
  return true;
}

bool PacketApplier::MovedHere(const char* table, int64_t recno, int64_t deletedKey, bool waitingOnly,
                             const CTovVar& station, const CTovVar& user, const CTovVar& time, MovedRow& row)
{
  row = MovedRow();
  row.recno = recno;
  CTovTable log;
  if (!log.Open("REPLICATION_LOG", false, true, &registry_, -2)) {
    ReportOnly(log.GetErrorText());
    return false;
  }
  auto read = [&](const char* sql, CTovVar& params) {
    log.QueryWithParams(sql, params);
    if (!RowsCut(log))
      return true;
    readFailed_ = true;
    ReportOnly(log.GetErrorText());
    return false;
  };
  const int64_t ack = acknowledged_ ? ack_ : -1;
  // A move of this database not yet sent that took the row away from the
  // key the deletion names: its deletion of the row under that key, with
  // the move's insert right after it. A deletion under any other key (the
  // central database's of another branch's move of the row, which came too
  // late) names a row this database never moved the row from, and leaves
  // its moves alone.
  CTovVar away(ListDim{5, 1});
  away.Item(1) = CTovVar(table);
  away.Item(2) = CTovVar(int64_t(deletedKey));
  away.Item(3) = CTovVar(int64_t(recno));
  away.Item(4) = CTovVar(int64_t(ack));
  away.Item(5) = CTovVar(int64_t(kMoveDeletionWindow));
  if (!read(Format("SELECT FIRST 1 e.RECNO FROM REPLICATION_LOG e WHERE e.TABELA = ? AND e.REGISTRO = ? AND "
                   "e.RECNO_LINHA = ? AND e.FUNCAO = 'E' AND e.ESTACAO = %" PRId64 " AND e.RECNO > ? AND EXISTS "
                   "(SELECT 1 FROM REPLICATION_LOG i WHERE i.TABELA = e.TABELA AND i.RECNO_ANTERIOR = "
                   "e.RECNO_LINHA AND i.FUNCAO = 'I' AND i.ESTACAO = %" PRId64 " AND i.RECNO > e.RECNO AND "
                   "i.RECNO < e.RECNO + ?) ORDER BY e.RECNO",
                   own_, own_)
                .GetText(),
            away))
    return false;
  // The next move of this database from that RECNO after the entry of
  // that number: each read stays within the log's later part, not its whole
  // history (a deletion arriving reads it).
  const CTovVar moveSql = Format("SELECT FIRST 1 RECNO, REGISTRO, RECNO_LINHA FROM REPLICATION_LOG WHERE TABELA = ? "
                                 "AND RECNO_ANTERIOR = ? AND RECNO > ? AND FUNCAO = 'I' AND ESTACAO = %" PRId64
                                 " ORDER BY RECNO",
                                 own_);
  int64_t after = ack;
  bool sent = false;
  // The deletion names the row as a sent move of this database put it under
  // that key, and moves waiting go on from where its later sent moves left
  // it: the deleting database never let those sent moves stand (it deleted
  // or moved the row there first, or dropped the move and logged the
  // deletion for this database alone), and the waiting moves carry the same
  // row on. They go with it, as a waiting move away from that key would.
  // (A waiting move away from that key later, the row moved back there on
  // the way, is one of them.)
  int64_t goesOn = 0, chainFrom = 0;
  if (acknowledged_ && !waitingOnly && !leaveSentMoves_ &&
      !SentMovesGoOnWaiting(table, deletedKey, recno, goesOn, chainFrom, row.goneOnKey, row.goneOnRecno))
    return false;
  if (goesOn > 0 && !log.IsEof() && ReadInt64(log, "RECNO") < goesOn)
    goesOn = row.goneOnKey = row.goneOnRecno = 0;
  if (goesOn > 0) {
    row.waitingFrom = goesOn;
    after = chainFrom;
  } else if (!log.IsEof()) {
    row.waitingFrom = ReadInt64(log, "RECNO");
    after = row.waitingFrom;
    if (!waitingOnly) {
      // A row this database brought under that key itself (moved or
      // entered there) and moved away again, none of it sent yet, never
      // stood there for the deleting database: the deletion is of another
      // row (that database's own, moved there and away, say), and leaves
      // these moves alone.
      CTovVar before(ListDim{4, 1});
      before.Item(1) = CTovVar(table);
      before.Item(2) = CTovVar(int64_t(deletedKey));
      before.Item(3) = CTovVar(int64_t(recno));
      before.Item(4) = CTovVar(int64_t(row.waitingFrom));
      if (!read("SELECT FIRST 1 RECNO, FUNCAO, ESTACAO FROM REPLICATION_LOG WHERE TABELA = ? AND REGISTRO = ? AND "
                "RECNO_LINHA = ? AND FUNCAO IN ('I', 'E') AND RECNO < ? ORDER BY RECNO DESC",
                before))
        return false;
      if (!log.IsEof() && ReadTrimmedText(log, "FUNCAO").GetText()[0] == 'I' && ReadInt64(log, "ESTACAO") == own_ &&
          ReadInt64(log, "RECNO") > ack)
        return true;
      // The row this database moved away from that key first, not yet
      // sent, was made there by its own earlier move, also not yet sent
      // (from a key its sent move had taken the row to): the deletion names
      // the row as it stood there before those moves, which never reached
      // the deleting database; the moves start from another key, and stand.
      CTovVar made(ListDim{4, 1});
      made.Item(1) = CTovVar(table);
      made.Item(2) = CTovVar(int64_t(deletedKey));
      made.Item(3) = CTovVar(int64_t(recno));
      made.Item(4) = CTovVar(int64_t(row.waitingFrom));
      if (!read("SELECT FIRST 1 RECNO, FUNCAO, ESTACAO, RECNO_ANTERIOR FROM REPLICATION_LOG WHERE TABELA = ? AND "
                "REGISTRO = ? AND RECNO_LINHA = ? AND FUNCAO IN ('I', 'A') AND RECNO < ? ORDER BY RECNO DESC",
                made))
        return false;
      if (!log.IsEof() && ReadTrimmedText(log, "FUNCAO").GetText()[0] == 'I' && ReadInt64(log, "ESTACAO") == own_ &&
          ReadInt64(log, "RECNO_ANTERIOR") > 0 && ReadInt64(log, "RECNO") > ack)
        return true;
    }
    if (waitingOnly) {
      // The insert arriving says the row was made again there only when it
      // came here from elsewhere and arrives as another write than the one
      // this database knew before it moved the row: the same write arriving
      // again (a copy of the central database, or a branch restored from a
      // backup, downloads rows it holds) says nothing new. A row this
      // database made under that key itself (by a move of its own, sent)
      // arriving is the central database's own move of the row to the same
      // key, which stood there first: the row this database moved on from
      // that key is the one the central database holds, and its move
      // stands. Nothing known of the row: nothing is dropped. This
      // database's own changes of the row before the move (a copy changing
      // a row it copied, then moving it) do not hide the write it had from
      // elsewhere before them: the insert may arrive as either.
      CTovVar made(ListDim{4, 1});
      made.Item(1) = CTovVar(table);
      made.Item(2) = CTovVar(int64_t(deletedKey));
      made.Item(3) = CTovVar(int64_t(recno));
      made.Item(4) = CTovVar(int64_t(row.waitingFrom));
      // The latest write of the row before the move, then, when that is a
      // change of this database's own, the latest one made elsewhere.
      for (int pass = 0; pass < 2; ++pass) {
        if (!read(Format("SELECT FIRST 1 FUNCAO, ESTACAO, USUARIO, HORA_FUNCAO, RECNO_ANTERIOR FROM "
                         "REPLICATION_LOG WHERE TABELA "
                         "= ? AND REGISTRO = ? AND RECNO_LINHA = ? AND FUNCAO IN ('I', 'A') AND RECNO < ?%s ORDER "
                         "BY RECNO DESC",
                         pass == 0 ? "" : Format(" AND NOT (FUNCAO = 'A' AND ESTACAO = %" PRId64 ")", own_).GetText())
                      .GetText(),
                  made))
          return false;
        if (log.IsEof())
          return true;
        const int64_t by = ReadInt64(log, "ESTACAO");
        const char function = ReadTrimmedText(log, "FUNCAO").GetText()[0];
        // A row this database entered itself (an insert that is no move)
        // and sent arrives as another write only when the central database
        // moved it away and back, or entered it again: the move is dropped
        // then, as for a row from elsewhere.
        if (by == own_ && function == 'I' && ReadInt64(log, "RECNO_ANTERIOR") > 0)
          return true;
        const CTovVar when(log.GetField("HORA_FUNCAO"));
        if (by == station.ToInt64() && ReadInt64(log, "USUARIO") == user.ToInt64() && when.IsText() &&
            std::strcmp(when.GetText(), time.GetText()) == 0)
          return true;
        if (by != own_)
          break;
      }
    }
  } else {
    if (!acknowledged_ || waitingOnly || leaveSentMoves_)
      return true;
    // A move already sent counts when this database moved the row away
    // from the key the deletion names, nothing came under that key and
    // RECNO since (a row moved there elsewhere is another row), and no move
    // of the row waits to be sent (the central database then got the row
    // under the key that move took it from, and any deletion of it there
    // names that key).
    CTovVar from(ListDim{3, 1});
    from.Item(1) = CTovVar(table);
    from.Item(2) = CTovVar(int64_t(deletedKey));
    from.Item(3) = CTovVar(int64_t(recno));
    if (!read("SELECT FIRST 1 RECNO, FUNCAO, ESTACAO FROM REPLICATION_LOG WHERE TABELA = ? AND REGISTRO = ? AND "
              "RECNO_LINHA = ? ORDER BY RECNO DESC",
              from))
      return false;
    if (log.IsEof() || ReadTrimmedText(log, "FUNCAO").GetText()[0] != 'E' || ReadInt64(log, "ESTACAO") != own_)
      return true;
    // The row the deletion names is the one this database had there from
    // elsewhere: its first move of it away since. A row it moved under that
    // key and RECNO itself afterwards (and on again) is another row, which
    // the deleting database never held there.
    if (!read(Format("SELECT FIRST 1 e.RECNO FROM REPLICATION_LOG e WHERE e.TABELA = ? AND e.REGISTRO = ? AND "
                     "e.RECNO_LINHA = ? AND e.FUNCAO = 'E' AND e.ESTACAO = %" PRId64 " AND NOT EXISTS (SELECT 1 "
                     "FROM REPLICATION_LOG o WHERE o.TABELA = e.TABELA AND o.REGISTRO = e.REGISTRO AND "
                     "o.RECNO_LINHA = e.RECNO_LINHA AND o.RECNO > e.RECNO AND o.ESTACAO <> %" PRId64
                     ") ORDER BY e.RECNO",
                     own_, own_)
                  .GetText(),
              from))
      return false;
    if (log.IsEof())
      return true;
    const int64_t deletion = ReadInt64(log, "RECNO");
    if (leaveOwnRowsSentMoves_) {
      CTovVar made(ListDim{4, 1});
      made.Item(1) = CTovVar(table);
      made.Item(2) = CTovVar(int64_t(deletedKey));
      made.Item(3) = CTovVar(int64_t(recno));
      made.Item(4) = CTovVar(int64_t(deletion));
      if (!read("SELECT FIRST 1 RECNO, FUNCAO, ESTACAO FROM REPLICATION_LOG WHERE TABELA = ? AND REGISTRO = ? AND "
                "RECNO_LINHA = ? AND FUNCAO IN ('I', 'E') AND RECNO < ? ORDER BY RECNO DESC",
                made))
        return false;
      if (!log.IsEof() && ReadTrimmedText(log, "FUNCAO").GetText()[0] == 'I' && ReadInt64(log, "ESTACAO") == own_)
        return true;
    }
    CTovVar waiting(ListDim{3, 1});
    waiting.Item(1) = CTovVar(table);
    waiting.Item(2) = CTovVar(int64_t(recno));
    waiting.Item(3) = CTovVar(int64_t(ack));
    if (!read(moveSql.GetText(), waiting))
      return false;
    if (!log.IsEof())
      return true;
    after = deletion;
    sent = true;
  }
  // A sent move's row that another database wrote since under the key and
  // RECNO the moves took it to (the central database's own move of the row
  // there, which stood first, downloaded after the moves were dropped) is
  // that database's row now, not the one this database moved: it stays. So
  // does the row under the key a waiting move took it to, when another
  // database's row came there since (the moved row was lost there first, by
  // an earlier drop): the waiting moves go, that row stays.
  auto settle = [&]() {
    if (!row.moved || (!sent && waitingOnly))
      return true;
    CTovVar since(ListDim{4, 1});
    since.Item(1) = CTovVar(table);
    since.Item(2) = CTovVar(int64_t(row.key));
    since.Item(3) = CTovVar(int64_t(row.recno));
    since.Item(4) = CTovVar(int64_t(after));
    if (!read(Format("SELECT FIRST 1 RECNO FROM REPLICATION_LOG WHERE TABELA = ? AND REGISTRO = ? AND "
                     "RECNO_LINHA = ? AND RECNO > ? AND FUNCAO IN ('I', 'A') AND ESTACAO <> %" PRId64,
                     own_)
                  .GetText(),
              since))
      return false;
    if (!log.IsEof()) {
      if (sent)
        row.moved = false;
      else
        row.othersRow = true;
    }
    return true;
  };
  // Each move names the RECNO the row had before it (a change of the code
  // keeps it): the moves are followed one by one, in the order they were
  // made, so that every RECNO the row held on the way is known (a row moved
  // away, back and on passes by keys its latest move from a RECNO skips).
  // Every step reads a later log number than the one before: a row moved
  // back to a key or RECNO it held before ends the walk all the same, after
  // at most as many reads as the row has moves.
  row.recnos.push_back(recno);
  for (;;) {
    CTovVar params(ListDim{3, 1});
    params.Item(1) = CTovVar(table);
    params.Item(2) = CTovVar(int64_t(row.recno));
    params.Item(3) = CTovVar(int64_t(after));
    if (!read(moveSql.GetText(), params))
      return false;
    if (log.IsEof())
      return settle();
    const int64_t next = ReadInt64(log, "RECNO_LINHA");
    after = ReadInt64(log, "RECNO");
    row.key = ReadInt64(log, "REGISTRO");
    row.moved = true;
    if (next <= 0)
      return settle();
    row.recno = next;
    if (std::find(row.recnos.begin(), row.recnos.end(), next) == row.recnos.end())
      row.recnos.push_back(next);
  }
}

bool PacketApplier::SentMovesGoOnWaiting(const char* table, int64_t deletedKey, int64_t recno, int64_t& waiting,
                                         int64_t& from, int64_t& leftKey, int64_t& leftRecno)
{
  waiting = from = leftKey = leftRecno = 0;
  // Another database's row came under the key in this packet (its own move
  // there, first): the deletion may be of that row.
  if (insertsArrived_.count({table, deletedKey, recno}) || insertsArrived_.count({table, deletedKey, 0}))
    return true;
  CTovTable log;
  if (!log.Open("REPLICATION_LOG", false, true, &registry_, -2)) {
    ReportOnly(log.GetErrorText());
    return false;
  }
  auto read = [&](const char* sql, const CTovVar& params) {
    log.QueryWithParams(sql, params);
    if (!RowsCut(log))
      return true;
    readFailed_ = true;
    ReportOnly(log.GetErrorText());
    return false;
  };
  // The last insert of this database's own under that key and RECNO, sent.
  CTovVar start(ListDim{4, 1});
  start.Item(1) = CTovVar(table);
  start.Item(2) = CTovVar(int64_t(deletedKey));
  start.Item(3) = CTovVar(int64_t(recno));
  start.Item(4) = CTovVar(int64_t(ack_));
  if (!read(Format("SELECT FIRST 1 RECNO FROM REPLICATION_LOG WHERE TABELA = ? AND REGISTRO = ? AND RECNO_LINHA = ? "
                   "AND FUNCAO = 'I' AND ESTACAO = %" PRId64 " AND RECNO <= ? ORDER BY RECNO DESC",
                   own_)
                .GetText(),
            start))
    return false;
  if (log.IsEof())
    return true;
  const int64_t first = ReadInt64(log, "RECNO");
  // Nor did one come there since, written here.
  CTovVar other(ListDim{4, 1});
  other.Item(1) = CTovVar(table);
  other.Item(2) = CTovVar(int64_t(deletedKey));
  other.Item(3) = CTovVar(int64_t(recno));
  other.Item(4) = CTovVar(int64_t(first));
  if (!read(Format("SELECT FIRST 1 RECNO FROM REPLICATION_LOG WHERE TABELA = ? AND REGISTRO = ? AND RECNO_LINHA = ? "
                   "AND RECNO > ? AND FUNCAO IN ('I', 'A') AND (ESTACAO IS NULL OR ESTACAO <> %" PRId64 ")",
                   own_)
                .GetText(),
            other))
    return false;
  if (!log.IsEof())
    return true;
  // Step by step: the next write of the row where the last move left it
  // (this database's own changes of it aside) must be this database's move
  // of it away from there, or, past the sent ones, its waiting move or
  // deletion. Every step reads a later log number.
  int64_t key = deletedKey, at = recno, n = first;
  bool steps = false;
  for (;;) {
    CTovVar next(ListDim{3, 1});
    next.Item(1) = CTovVar(table);
    next.Item(2) = CTovVar(int64_t(at));
    next.Item(3) = CTovVar(int64_t(n));
    if (!read(Format("SELECT FIRST 1 RECNO, FUNCAO, ESTACAO, REGISTRO FROM REPLICATION_LOG WHERE TABELA = ? AND "
                     "RECNO_LINHA = ? AND RECNO > ? AND NOT (FUNCAO = 'A' AND ESTACAO = %" PRId64 ") ORDER BY RECNO",
                     own_)
                  .GetText(),
              next))
      return false;
    if (log.IsEof() || ReadTrimmedText(log, "FUNCAO").GetText()[0] != 'E' || ReadInt64(log, "ESTACAO") != own_ ||
        ReadInt64(log, "REGISTRO") != key)
      return true;
    const int64_t deletion = ReadInt64(log, "RECNO");
    if (deletion > ack_) {
      if (steps) {
        waiting = deletion;
        from = first;
        leftKey = key;
        leftRecno = at;
      }
      return true;
    }
    // The sent move's insert, right after its deletion.
    CTovVar insert(ListDim{4, 1});
    insert.Item(1) = CTovVar(table);
    insert.Item(2) = CTovVar(int64_t(at));
    insert.Item(3) = CTovVar(int64_t(deletion));
    insert.Item(4) = CTovVar(int64_t(deletion + kMoveDeletionWindow));
    if (!read(Format("SELECT FIRST 1 RECNO, REGISTRO, RECNO_LINHA FROM REPLICATION_LOG WHERE TABELA = ? AND "
                     "RECNO_ANTERIOR = ? AND FUNCAO = 'I' AND ESTACAO = %" PRId64 " AND RECNO > ? AND RECNO < ? "
                     "ORDER BY RECNO",
                     own_)
                  .GetText(),
              insert))
      return false;
    if (log.IsEof() || ReadInt64(log, "RECNO") > ack_ || ReadInt64(log, "RECNO_LINHA") <= 0)
      return true;
    n = ReadInt64(log, "RECNO");
    key = ReadInt64(log, "REGISTRO");
    at = ReadInt64(log, "RECNO_LINHA");
    steps = true;
  }
}

bool PacketApplier::DropMovedHere(CachedTable& cached, int64_t deletedKey, int64_t recno, bool waitingOnly,
                                  const CTovVar& station, const CTovVar& user, const CTovVar& time, bool& dropped,
                                  int64_t* droppedFrom)
{
  MovedRow row;
  dropped = false;
  if (!MovedHere(cached.def->table, recno, deletedKey, waitingOnly, station, user, time, row))
    return false;
  if (!row.moved)
    return true;
  dropped = true;
  if (droppedFrom)
    *droppedFrom = row.waitingFrom;
  CTovTable& t = *cached.table;
  const char* keyField = cached.def->keyField;
  t.Query(Format("SELECT * FROM %s WHERE %s = %" PRId64 " AND RECNO = %" PRId64, cached.def->table, keyField, row.key,
                 row.recno));
  if (RowsCut(t) || !t.CurrentRowArea()) {
    readFailed_ = true;
    ReportOnly(t.GetErrorText());
    return false;
  }
  const bool deletedHere = !row.othersRow && !t.IsEof();
  if (deletedHere) {
    t.SetField("ACAO", CTovVar("e"));
    t.SetField("ULT_ESTACAO", station);
    t.SetField("ULT_USUARIO", user);
    t.SetField("ULT_HORA", time);
    const CTovVar deletion = Format("DELETE FROM %s WHERE %s = %" PRId64 " AND RECNO = %" PRId64, cached.def->table,
                                    keyField, row.key, row.recno);
    if (!t.Post(true, CTovVar(keyField), CTovVar(int64_t(row.key))) || !t.Execute(deletion, true)) {
      ReportOnly(t.GetErrorText());
      return false;
    }
  }
  // The moves not yet sent write nothing, nor does a deletion of the moved
  // row this database made since: their deletions, marked as passed over,
  // never leave (the central database may hold the row again under a key
  // they name: moved back there, or moved there itself), and the decisions
  // here no longer take them for deletions waiting to be sent (the central
  // database's row under such a key must be taken in). Their inserts and
  // changes go, and carry nothing: the row they name is gone here (an
  // insert under a code that carries nothing makes the central database
  // log its row under that code again, for this database to get it).
  // (Marked once the row is gone: an entry applied again after a failure
  // finds the moves still waiting, and drops them then.)
  if (row.waitingFrom > 0) {
    std::string recnos;
    for (int64_t r : row.recnos)
      recnos += (recnos.empty() ? "" : ",") + std::to_string(r);
    // Under RECNO another row may have come under a key the moves took the
    // row through (a row taken in there, entered there, or moved there by
    // this database from a key the moves never took the row to): a
    // deletion of this database's own under that key after such an insert
    // is of that row, and stands.
    const std::string otherRowCame =
        EqualsIgnoringCase(cached.def->keyField, "RECNO")
            ? Format(" AND NOT EXISTS (SELECT 1 FROM REPLICATION_LOG i WHERE i.TABELA = l.TABELA AND i.REGISTRO = "
                     "l.REGISTRO AND i.FUNCAO = 'I' AND i.RECNO > %" PRId64 " AND i.RECNO < l.RECNO AND (i.ESTACAO "
                     "IS NULL OR i.ESTACAO <> %" PRId64 " OR COALESCE(i.RECNO_ANTERIOR, 0) NOT IN (%s)))",
                     row.waitingFrom, own_, recnos.c_str())
                  .GetText()
            : "";
    const CTovVar pass = Format("UPDATE REPLICATION_LOG l SET FUNCAO = 'X' WHERE l.TABELA = '%s' AND l.ESTACAO = %" PRId64
                                " AND l.RECNO >= %" PRId64 " AND l.FUNCAO = 'E' AND l.RECNO_LINHA IN (%s)%s",
                                cached.def->table, own_, row.waitingFrom, recnos.c_str(), otherRowCame.c_str());
    if (!t.Execute(pass, false)) {
      ReportOnly(t.GetErrorText());
      return false;
    }
    // The moved row deleted here under a key its later moves took it to,
    // not the key the arriving deletion names, was this database's alone:
    // the sender did not delete the row under that key (the central
    // database may hold it there, by its own move that stood first, and
    // log it again for this database to get it). That deletion, logged
    // here, is passed over too, so that it does not stand against the row
    // when it arrives.
    if (deletedHere && row.key != deletedKey) {
      const bool underRecno = EqualsIgnoringCase(keyField, "RECNO");
      const CTovVar moved =
          Format("UPDATE REPLICATION_LOG SET FUNCAO = 'X' WHERE TABELA = '%s' AND REGISTRO = %" PRId64
                 " AND FUNCAO = 'E' AND ESTACAO <> %" PRId64 " AND RECNO > %" PRId64 "%s",
                 cached.def->table, row.key, own_, row.waitingFrom,
                 underRecno ? "" : Format(" AND RECNO_LINHA = %" PRId64, row.recno).GetText());
      if (!t.Execute(moved, false)) {
        ReportOnly(t.GetErrorText());
        return false;
      }
    }
  }
  // The waiting deletion where the sent moves left the row is dropped too:
  // a row this packet brought under that key and RECNO (the deleting
  // database's own, moved there), passed by for that deletion, is taken in.
  if (row.goneOnKey != 0) {
    auto passed = passedForWaitingDeletion_.find({cached.def->table, row.goneOnKey, row.goneOnRecno});
    if (passed != passedForWaitingDeletion_.end()) {
      const CTovVar entry = passed->second;
      passedForWaitingDeletion_.erase(passed);
      if (!ApplyEntry(entry))
        return false;
    }
  }
  return true;
}

bool PacketApplier::RemoveStaleRowsOfRecno(const CachedTable& cached, int64_t key, int64_t recno,
                                          const CTovVar& station, const CTovVar& user, const CTovVar& time)
{
  const char* keyField = cached.def->keyField;
  CTovTable other;
  if (!other.Open(cached.def->table, false, false, &registry_, -2)) {
    ReportOnly(other.GetErrorText());
    return false;
  }
  other.Query(Format("SELECT * FROM %s WHERE RECNO = %" PRId64 " AND %s <> %" PRId64, cached.def->table, recno,
                     keyField, key));
  if (RowsCut(other) || !other.CurrentRowArea()) {
    readFailed_ = true;
    ReportOnly(other.GetErrorText());
    return false;
  }
  std::vector<int64_t> keys;
  for (; !other.IsEof(); other.Next())
    keys.push_back(CTovVar(other.GetField(keyField)).ToInt64());
  if (RowsCut(other)) {
    readFailed_ = true;
    ReportOnly(other.GetErrorText());
    return false;
  }
  for (int64_t held : keys) {
    LocalEntry latest;
    if (!LatestLocalEntry(cached.def->table, held, recno, latest))
      return false;
    // A row this database made or moved under that code itself and has not
    // sent stays: the central database decides on it when it arrives. A
    // change of its own not yet sent keeps nothing: it names a row gone at
    // the central database (moved on there), and writes nothing there.
    bool made = false;
    if (NotYetSent(latest) && !MadeHereNotSent(cached.def->table, held, made, recno))
      return false;
    if (made)
      continue;
    other.Query(Format("SELECT * FROM %s WHERE %s = %" PRId64 " AND RECNO = %" PRId64, cached.def->table, keyField,
                       held, recno));
    if (RowsCut(other) || !other.CurrentRowArea()) {
      readFailed_ = true;
      ReportOnly(other.GetErrorText());
      return false;
    }
    if (other.IsEof())
      continue;
    other.SetField("ACAO", CTovVar("e"));
    other.SetField("ULT_ESTACAO", station);
    other.SetField("ULT_USUARIO", user);
    other.SetField("ULT_HORA", time);
    const CTovVar deletion = Format("DELETE FROM %s WHERE %s = %" PRId64 " AND RECNO = %" PRId64, cached.def->table,
                                    keyField, held, recno);
    if (!other.Post(true, CTovVar(keyField), CTovVar(int64_t(held))) || !other.Execute(deletion, true)) {
      ReportOnly(other.GetErrorText());
      return false;
    }
  }
  return true;
}

// (Central database) whether another database than the sender, this one
// included, deleted the row (key and RECNO) after the last of this
// database's log the sender had taken when it made the packet: a move of the
// row, or its deletion, came here first, though the row may stand there again
// (moved away and back).
bool PacketApplier::MovedAwayHereFirst(const char* table, int64_t key, int64_t recno, bool& first)
{
  first = false;
  if (centralTaken_ < 0 || recno <= 0)
    return true;
  CTovTable log;
  if (!log.Open("REPLICATION_LOG", false, true, &registry_, -2)) {
    ReportOnly(log.GetErrorText());
    return false;
  }
  CTovVar params(ListDim{5, 1});
  params.Item(1) = CTovVar(int64_t(key));
  params.Item(2) = CTovVar(table);
  params.Item(3) = CTovVar(int64_t(recno));
  params.Item(4) = CTovVar(int64_t(sender_));
  params.Item(5) = CTovVar(int64_t(centralTaken_));
  // A removal that the sender's own insert of the row under the key (its
  // move of the row back, applied here after it) followed is of the row as
  // it was before: the sender's later writes are of the row it made there.
  log.QueryWithParams(Format("SELECT FIRST 1 e.RECNO FROM REPLICATION_LOG e WHERE e.REGISTRO = ? AND e.TABELA = ? "
                             "AND e.FUNCAO = 'E' AND e.RECNO_LINHA = ? AND (e.ESTACAO IS NULL OR NOT e.ESTACAO = ?) "
                             "AND e.RECNO > ? AND NOT EXISTS (SELECT 1 FROM REPLICATION_LOG i WHERE i.REGISTRO = "
                             "e.REGISTRO AND i.TABELA = e.TABELA AND i.RECNO_LINHA = e.RECNO_LINHA AND i.FUNCAO = 'I' "
                             "AND i.ESTACAO = %" PRId64 " AND i.RECNO > e.RECNO)",
                             int64_t(sender_))
                          .GetText(),
                      params);
  const bool read = !RowsCut(log);
  if (!read) {
    readFailed_ = true;
    ReportOnly(log.GetErrorText());
  } else
    first = !log.IsEof();
  log.Close();
  return read;
}

bool PacketApplier::CameByADroppedMove(const char* table, int64_t key, int64_t recno, int64_t number, bool& dropped)
{
  dropped = false;
  auto way = wayBefore_.find(number);
  if (centralTaken_ < 0 || recno <= 0 || way == wayBefore_.end() || way->second.empty())
    return true;
  CTovTable log;
  auto read = [&](const char* sql, const CTovVar& params) {
    if (!log.Open("REPLICATION_LOG", false, true, &registry_, -2)) {
      ReportOnly(log.GetErrorText());
      return false;
    }
    log.QueryWithParams(sql, params);
    if (!RowsCut(log))
      return true;
    readFailed_ = true;
    ReportOnly(log.GetErrorText());
    log.Close();
    return false;
  };
  // A row of the way whose deletion was logged here for the client alone,
  // with no move of the client's own back there applied after it (that
  // made the row it moved on from there). Each row is read once a packet:
  // the moves of a chain name the same rows.
  bool passed = false;
  for (size_t k = 0; !passed && k < way->second.size(); ++k) {
    const auto row = std::make_tuple(std::string(table), way->second[k].first, way->second[k].second);
    auto known = deletedForSenderAlone_.find(row);
    if (known == deletedForSenderAlone_.end()) {
      CTovVar params(ListDim{6, 1});
      params.Item(1) = CTovVar(int64_t(way->second[k].first));
      params.Item(2) = CTovVar(table);
      params.Item(3) = CTovVar(int64_t(way->second[k].second));
      params.Item(4) = CTovVar(int64_t(own_));
      params.Item(5) = CTovVar(int64_t(sender_));
      params.Item(6) = CTovVar(int64_t(centralTaken_));
      if (!read(Format("SELECT FIRST 1 e.RECNO FROM REPLICATION_LOG e WHERE e.REGISTRO = ? AND e.TABELA = ? AND "
                       "e.RECNO_LINHA = ? AND e.FUNCAO = 'E' AND e.ESTACAO = ? AND e.RECNO_ANTERIOR = ? AND e.RECNO > "
                       "? AND NOT EXISTS (SELECT 1 FROM REPLICATION_LOG i WHERE i.REGISTRO = e.REGISTRO AND i.TABELA "
                       "= e.TABELA AND i.RECNO_LINHA = e.RECNO_LINHA AND i.FUNCAO = 'I' AND i.ESTACAO = %" PRId64
                       " AND i.RECNO > e.RECNO)",
                       int64_t(sender_))
                    .GetText(),
                params))
        return false;
      known = deletedForSenderAlone_.emplace(row, !log.IsEof()).first;
      log.Close();
    }
    passed = known->second;
  }
  if (!passed)
    return true;
  // The row held here: inserted last by another database after that point,
  // the client never took it (nor made it: then its move is of it).
  CTovVar params(ListDim{3, 1});
  params.Item(1) = CTovVar(int64_t(key));
  params.Item(2) = CTovVar(table);
  params.Item(3) = CTovVar(int64_t(recno));
  if (!read("SELECT FIRST 1 RECNO, ESTACAO FROM REPLICATION_LOG WHERE REGISTRO = ? AND TABELA = ? AND RECNO_LINHA = ? "
            "AND FUNCAO = 'I' ORDER BY RECNO DESC",
            params))
    return false;
  dropped = !log.IsEof() && ReadInt64(log, "RECNO") > centralTaken_ && ReadInt64(log, "ESTACAO") != sender_;
  log.Close();
  return true;
}

const CTovReplicaDef* PacketApplier::RowMadeAgainElsewhere(const CTovVar& entry, int64_t& key)
{
  if (own_ == 1 || sender_ != 1 || !acknowledged_)
    return nullptr;
  // Only a central database that knows who made the row again says so; the
  // entry's other fields were not checked with it (a passed-over entry
  // needs only its number and function).
  const CTovVar* madeAgainBy = Element(entry, 12);
  const CTovVar* table = Element(entry, 2);
  const CTovVar* keyValue = Element(entry, 4);
  if (!IsNumber(madeAgainBy) || madeAgainBy->ToInt64() == own_ || !IsText(table) || !IsNumber(keyValue))
    return nullptr;
  const CTovReplicaDef* def = FindReplicaDef(table->GetText());
  if (!def || !EqualsIgnoringCase(def->keyField, "RECNO") || EqualsIgnoringCase(def->table, "RPL_DATABASES"))
    return nullptr;
  key = keyValue->ToInt64();
  return def;
}

bool PacketApplier::OwnWriteOrThatDeletion(CTovTable& log, const char* table, int64_t key, int64_t before,
                                           const CTovVar& entry, int64_t maker, bool& found)
{
  log.Query(Format("SELECT FIRST 1 RECNO FROM REPLICATION_LOG WHERE TABELA = '%s' AND REGISTRO = %" PRId64
                   " AND ((ESTACAO = %" PRId64 " AND RECNO > %" PRId64 " AND RECNO < %" PRId64
                   " AND FUNCAO IN ('I', 'E')) OR (RECNO = %" PRId64 " AND FUNCAO = 'E' AND ESTACAO = %" PRId64 "))",
                   table, key, own_, ack_, before, Element(entry, 1)->ToInt64(), maker));
  if (RowsCut(log)) {
    readFailed_ = true;
    ReportOnly(log.GetErrorText());
    return false;
  }
  found = !log.IsEof();
  return true;
}

bool PacketApplier::DropChangesOfRowMadeAgain(const CTovVar& entry)
{
  int64_t keyValue = 0;
  const CTovReplicaDef* def = RowMadeAgainElsewhere(entry, keyValue);
  if (!def)
    return true;
  CTovTable log;
  if (!log.Open("REPLICATION_LOG", false, true, &registry_, -2)) {
    ReportOnly(log.GetErrorText());
    return false;
  }
  // Nor when this database's log holds that very deletion (its number, key
  // and maker): a copy of the central database took it with the copy, and
  // its changes since are of the row made again (its first download may
  // bring again entries its log holds already).
  const CTovVar* deletedBy = Element(entry, 8);
  bool leave = false;
  if (!OwnWriteOrThatDeletion(log, def->table, keyValue, INT64_MAX, entry,
                              IsNumber(deletedBy) ? deletedBy->ToInt64() : -1, leave)) {
    log.Close();
    return false;
  }
  bool done = true;
  if (!leave) {
    const CTovVar pass = Format("UPDATE REPLICATION_LOG SET FUNCAO = 'X' WHERE TABELA = '%s' AND REGISTRO = %" PRId64
                                " AND ESTACAO = %" PRId64 " AND RECNO > %" PRId64 " AND FUNCAO = 'A'",
                                def->table, keyValue, own_, ack_);
    done = log.Execute(pass, false);
    if (!done)
      ReportOnly(log.GetErrorText());
  }
  log.Close();
  return done;
}

bool PacketApplier::DropMovesOfRowMadeAgain(const CTovVar& entry)
{
  int64_t keyValue = 0;
  const CTovReplicaDef* def = RowMadeAgainElsewhere(entry, keyValue);
  if (!def)
    return true;
  const CTovVar* deletedBy = Element(entry, 8);
  const CTovVar* user = Element(entry, 9);
  const CTovVar* time = Element(entry, 10);
  if (!IsNumber(deletedBy) || deletedBy->ToInt64() == own_ || !IsNumber(user) || !time ||
      !ValidDigitsTimestamp(*time))
    return true;
  CTovTable log;
  if (!log.Open("REPLICATION_LOG", false, true, &registry_, -2)) {
    ReportOnly(log.GetErrorText());
    return false;
  }
  // The first move of this database not yet sent away from the key: its
  // deletion of the row there, with the move's insert right after it (no
  // row made under the key between the two: a deletion followed by another
  // row's move there and on is no move of the row deleted).
  log.Query(Format("SELECT FIRST 1 e.RECNO FROM REPLICATION_LOG e WHERE e.TABELA = '%s' AND e.REGISTRO = %" PRId64
                   " AND e.RECNO_LINHA = %" PRId64 " AND e.FUNCAO = 'E' AND e.ESTACAO = %" PRId64
                   " AND e.RECNO > %" PRId64 " AND EXISTS (SELECT 1 FROM REPLICATION_LOG i WHERE i.TABELA = "
                   "e.TABELA AND i.RECNO_ANTERIOR = e.RECNO_LINHA AND i.FUNCAO = 'I' AND i.ESTACAO = %" PRId64
                   " AND i.RECNO > e.RECNO AND i.RECNO < e.RECNO + %" PRId64 " AND NOT EXISTS (SELECT 1 FROM "
                   "REPLICATION_LOG m WHERE m.TABELA = e.TABELA AND m.REGISTRO = e.REGISTRO AND m.FUNCAO = 'I' "
                   "AND m.RECNO > e.RECNO AND m.RECNO < i.RECNO)) ORDER BY e.RECNO",
                   def->table, keyValue, keyValue, own_, ack_, own_, kMoveDeletionWindow));
  if (RowsCut(log)) {
    readFailed_ = true;
    ReportOnly(log.GetErrorText());
    log.Close();
    return false;
  }
  // None waiting: a move of the row already sent counts (DropMovedHere)
  // when the central database says no other row came under the key after
  // that move was applied there (a branch restored from a backup holds a
  // move the central database never got, dropped here before the restore).
  // An older central database does not say: the sent moves stay.
  const CTovVar* cameSince = Element(entry, 13);
  const bool waiting = !log.IsEof();
  if (!waiting && !(IsNumber(cameSince) && cameSince->ToInt64() == 0)) {
    log.Close();
    return true;
  }
  const int64_t waitingFrom = waiting ? ReadInt64(log, "RECNO") : ack_ + 1;
  bool leave = false;
  const bool read = OwnWriteOrThatDeletion(log, def->table, keyValue, waitingFrom, entry, deletedBy->ToInt64(), leave);
  log.Close();
  if (!read)
    return false;
  if (leave)
    return true;
  CachedTable* cached = TableFor(*Element(entry, 2));
  if (!cached)
    return false;
  const CTovVar station = stampOwn_ ? CTovVar(int(own_)) : CTovVar(int(deletedBy->ToInt()));
  bool dropped = false;
  return DropMovedHere(*cached, keyValue, keyValue, false, station, CTovVar(int64_t(user->ToInt64())), *time,
                       dropped);
}

bool PacketApplier::MovedRowGoneHere(const char* table, const CTovVar& movedFrom, bool& gone, bool* noneKnown)
{
  gone = false;
  if (noneKnown)
    *noneKnown = false;
  for (int32_t i = 1; i <= movedFrom.Count(); ++i) {
    const CTovVar& row = *Element(movedFrom, i);
    const int64_t key = Element(row, 1)->ToInt64();
    const int64_t recno = Element(row, 2)->ToInt64();
    // The move's deletion came in this packet: it either deleted the row
    // here or found it gone (a client restored from a backup may move a row
    // it deleted itself after the backup).
    const bool inThisPacket = Element(row, 3)->ToInt64() > appliedBefore_;
    // The client had moved another row to that key in this packet (the
    // move's deletion of the row before it is in this packet too): the row
    // moved on from the key is that one, whatever a move of the row the
    // client knew there first, dropped here, left under the key and RECNO.
    const bool movedThereHere = inThisPacket && i < movedFrom.Count() &&
                                Element(*Element(movedFrom, i + 1), 3)->ToInt64() > appliedBefore_;
    // Or it left the row here: this database had moved it away first (and
    // maybe back since), which the client had not seen. The first move
    // stands.
    if (inThisPacket && !movedThereHere && movedHereFirst_.count({table, key, recno})) {
      gone = true;
      return true;
    }
    if (inThisPacket && deletedHere_.count({table, key, recno}))
      return true;
    // Its deletion came passed over (the client held a row under the key
    // again when it made the packet, its own moved or entered there since),
    // and so said nothing of the row here: when this database had moved or
    // deleted that row first, the same holds as for a deletion that came.
    if (inThisPacket && !movedThereHere && passedOverHere_.count(Element(row, 3)->ToInt64())) {
      bool first = false;
      if (!MovedAwayHereFirst(table, key, recno, first))
        return false;
      if (first) {
        movedHereFirst_.insert({table, key, recno});
        gone = true;
        return true;
      }
    }
    // It found no row: when the client had moved the row to that key in
    // this packet too (the move's deletion of the row before it is in this
    // packet, and an upload never ends between a move's two entries), the
    // row never stood here under that key (the insert carried nothing, the
    // row having moved on when the packet was made, or it was dropped
    // itself). What this database logged earlier under that key (the
    // client's own move away from it, sent before) says nothing of this
    // row: the row it was moved from decides.
    if (movedThereHere)
      continue;
    LocalEntry latest;
    if (!LatestLocalEntry(table, key, recno, latest))
      return false;
    if (!latest.present)
      continue;
    // In an earlier packet, a deletion logged here under that key before
    // the client's move of the row there was applied (its deletion of the
    // row it moved from, logged here after it) was of another row: the
    // move's insert carried nothing (the row moved on) and left the row
    // nowhere here. The row it was moved from decides.
    if (!inThisPacket && latest.function == 'E' && i < movedFrom.Count()) {
      const CTovVar& before = *Element(movedFrom, i + 1);
      CTovTable log;
      if (!log.Open("REPLICATION_LOG", false, true, &registry_, -2)) {
        ReportOnly(log.GetErrorText());
        return false;
      }
      CTovVar params(ListDim{5, 1});
      params.Item(1) = CTovVar(table);
      params.Item(2) = CTovVar(int64_t(Element(before, 1)->ToInt64()));
      params.Item(3) = CTovVar(int64_t(Element(before, 2)->ToInt64()));
      params.Item(4) = CTovVar(int64_t(sender_));
      params.Item(5) = CTovVar(int64_t(latest.number));
      log.QueryWithParams("SELECT FIRST 1 RECNO FROM REPLICATION_LOG WHERE TABELA = ? AND REGISTRO = ? AND "
                          "RECNO_LINHA = ? AND FUNCAO = 'E' AND ESTACAO = ? AND RECNO > ?",
                          params);
      if (RowsCut(log)) {
        readFailed_ = true;
        ReportOnly(log.GetErrorText());
        return false;
      }
      const bool cameAfter = !log.IsEof();
      log.Close();
      if (cameAfter)
        continue;
    }
    // In an earlier packet, the client's own deletion of that row, applied
    // here, is taken for the move's.
    gone = latest.function == 'E' && (inThisPacket || latest.station != sender_);
    return true;
  }
  if (noneKnown)
    *noneKnown = true;
  return true;
}

bool PacketApplier::LogDeletion(CachedTable& cached, int64_t key, int64_t recno, const CTovVar& user, int64_t station)
{
  CTovTable& t = *cached.table;
  // Logged as the central database's own (no station given: the sender's
  // dropped move made the row), the deletion is the sender's alone: the entry
  // keeps the sender's number in RECNO_ANTERIOR, which is read for inserts
  // only, and the download leaves it out for every other database. Logged as
  // another database's, it goes to every database but that one, as any entry.
  const bool senderAlone = station <= 0;
  const CTovVar sql = Format("INSERT INTO REPLICATION_LOG (RECNO,REGISTRO,TABELA,FUNCAO,ESTACAO,USUARIO,HORA_FUNCAO,"
                             "RECNO_LINHA,RECNO_ANTERIOR) VALUES (GEN_ID(REPLICATION_LOG,1),%" PRId64 ",'%s','E',%" PRId64
                             ",%" PRId64 ",CURRENT_TIMESTAMP,%" PRId64 ",%s)",
                             key, cached.def->table, senderAlone ? int64_t(own_) : station, user.ToInt64(), recno,
                             senderAlone ? std::to_string(sender_).c_str() : "NULL");
  if (!t.Execute(sql, false)) {
    ReportOnly(t.GetErrorText());
    return false;
  }
  return true;
}

bool PacketApplier::LogDeletionPassedOver(CachedTable& cached, int64_t key, int64_t recno, const CTovVar& user)
{
  const CTovVar sql = Format("INSERT INTO REPLICATION_LOG (RECNO,REGISTRO,TABELA,FUNCAO,ESTACAO,USUARIO,HORA_FUNCAO,"
                             "RECNO_LINHA) VALUES (GEN_ID(REPLICATION_LOG,1),%" PRId64 ",'%s','X',%" PRId64
                             ",%" PRId64 ",CURRENT_TIMESTAMP,%" PRId64 ")",
                             key, cached.def->table, int64_t(sender_), user.ToInt64(), recno);
  if (!cached.table->Execute(sql, false)) {
    ReportOnly(cached.table->GetErrorText());
    return false;
  }
  return true;
}

bool PacketApplier::FirstInLog(const char* sql, const CTovVar& params, const char* column, int64_t& value)
{
  value = 0;
  CTovTable log;
  if (!log.Open("REPLICATION_LOG", false, true, &registry_, -2)) {
    ReportOnly(log.GetErrorText());
    return false;
  }
  log.QueryWithParams(sql, params);
  if (RowsCut(log)) {
    readFailed_ = true;
    ReportOnly(log.GetErrorText());
    return false;
  }
  if (!log.IsEof())
    value = ReadInt64(log, column);
  log.Close();
  return true;
}

bool PacketApplier::DeletionPassedOverHere(const char* table, int64_t key, int64_t recno, bool& passed,
                                           int64_t station)
{
  // Only the client that deleted the row: another one holding it (a copy
  // of that client taken before the deletion, or a row older than
  // replication both held) changes a row the central database never had,
  // and its change is inserted, as it would be with no deletion logged.
  CTovVar params(ListDim{4, 1});
  params.Item(1) = CTovVar(int64_t(key));
  params.Item(2) = CTovVar(table);
  params.Item(3) = CTovVar(int64_t(recno));
  params.Item(4) = CTovVar(int64_t(station > 0 ? station : sender_));
  int64_t found = 0;
  const bool read = FirstInLog("SELECT FIRST 1 1 AS ACHADO FROM REPLICATION_LOG WHERE REGISTRO = ? AND TABELA = ? AND "
                               "RECNO_LINHA = ? AND FUNCAO = 'X' AND ESTACAO = ?",
                               params, "ACHADO", found);
  passed = read && found > 0;
  return read;
}

bool PacketApplier::DeletionLoggedAgainForAnother(const char* table, int64_t key, int64_t recno, int64_t number,
                                                  bool& other)
{
  other = false;
  CTovVar params(ListDim{1, 1});
  params.Item(1) = CTovVar(int64_t(number));
  int64_t loggedFor = 0;
  if (!FirstInLog("SELECT RECNO_ANTERIOR FROM REPLICATION_LOG WHERE RECNO = ? AND FUNCAO = 'E' AND ESTACAO = 1",
                  params, "RECNO_ANTERIOR", loggedFor))
    return false;
  if (loggedFor <= 0 || loggedFor == sender_)
    return true;
  return DeletionPassedOverHere(table, key, recno, other, loggedFor);
}

bool PacketApplier::SendersOwnMoveElsewhere(CachedTable& cached, int64_t key, int64_t recno,
                                            std::vector<int64_t>& keys)
{
  keys.clear();
  const char* table = cached.def->table;
  std::vector<int64_t> standing;
  {
    CTovTable other;
    if (!other.Open(table, false, true, &registry_, -2)) {
      ReportOnly(other.GetErrorText());
      return false;
    }
    CTovVar params(ListDim{2, 1});
    params.Item(1) = CTovVar(int64_t(recno));
    params.Item(2) = CTovVar(int64_t(key));
    other.QueryWithParams(Format("SELECT %s FROM %s WHERE RECNO = ? AND %s <> ?", cached.def->keyField, table,
                                 cached.def->keyField),
                          params);
    for (; !other.IsEof(); other.Next())
      standing.push_back(CTovVar(other.GetField(cached.def->keyField)).ToInt64());
    if (RowsCut(other)) {
      readFailed_ = true;
      ReportOnly(other.GetErrorText());
      return false;
    }
    other.Close();
  }
  if (standing.empty())
    return true;
  // The latest insert or deletion logged of that RECNO: the sender's insert
  // under the key the row stands under (its move there, or its entering).
  int64_t maker = 0, madeUnder = 0;
  if (!RowLastMadeBy(registry_, table, recno, 0, maker, madeUnder)) {
    readFailed_ = true;
    ReportOnly(registry_.GetErrorText());
    return false;
  }
  for (int64_t there : standing)
    if (maker == sender_ && madeUnder == there)
      keys.push_back(there);
  return true;
}

bool PacketApplier::SendersOldCopyOfItsMove(CachedTable& cached, int64_t key, int64_t recno,
                                            std::vector<int64_t>& keys)
{
  keys.clear();
  // Only the client whose deletion it was: another one holding the old copy
  // (a copy of that client) changes a row it never moved.
  bool passedOver = false;
  if (!DeletionPassedOverHere(cached.def->table, key, recno, passedOver))
    return false;
  return !passedOver || SendersOwnMoveElsewhere(cached, key, recno, keys);
}

bool PacketApplier::SendersOwnRowAgainForItsOldCopy(CachedTable& cached, int64_t key, int64_t recno)
{
  // Once a packet for a RECNO: a chain of moves in one packet passes
  // through many codes the row never stood under here. Whatever the first
  // asking finds stays true for the packet: the row could only come to stand
  // here since by the sender's own insert carrying it, and the sender then
  // held it under that code when it made the packet, and deleted it under
  // no other (a database holds one row of a RECNO).
  if (EqualsIgnoringCase(cached.def->keyField, "RECNO") || !oldCopyAsked_.insert({cached.def->table, recno}).second)
    return true;
  std::vector<int64_t> sendersOwn;
  if (!SendersOwnMoveElsewhere(cached, key, recno, sendersOwn))
    return false;
  for (int64_t there : sendersOwn)
    if (!LogRowAgain(cached, there, recno, 'I'))
      return false;
  return true;
}

bool PacketApplier::LogRowAgain(CachedTable& cached, int64_t key, int64_t recno, char function)
{
  // Once a packet is enough: the entry carries the row as it is when a
  // download is made.
  if (!loggedAgain_.insert({cached.def->table, key, recno}).second)
    return true;
  const char* table = cached.def->table;
  const char* keyField = cached.def->keyField;
  const CTovVar sql = Format("INSERT INTO REPLICATION_LOG (RECNO,REGISTRO,TABELA,FUNCAO,ESTACAO,USUARIO,HORA_FUNCAO,"
                             "RECNO_LINHA) SELECT GEN_ID(REPLICATION_LOG,1),%s,'%s','%c',%" PRId64
                             ",ULT_USUARIO,ULT_HORA,RECNO FROM %s WHERE %s = %" PRId64 " AND RECNO = %" PRId64,
                             keyField, table, function == 'I' ? 'I' : 'A', own_, table, keyField, key, recno);
  CTovTable& t = *cached.table;
  if (!t.Execute(sql, false)) {
    ReportOnly(t.GetErrorText());
    return false;
  }
  return true;
}

bool IsAuditColumn(const char* name)
{
  return EqualsIgnoringCase(name, "ACAO") || EqualsIgnoringCase(name, "ULT_ESTACAO") ||
         EqualsIgnoringCase(name, "ULT_USUARIO") || EqualsIgnoringCase(name, "ULT_HORA");
}

// What only the central database decides about its registry: which number a
// row has, whether it is released, which installation owns it.
bool IsCentralRegistryColumn(const char* name)
{
  return EqualsIgnoringCase(name, "NUMERO") || EqualsIgnoringCase(name, "LIBERADO") ||
         EqualsIgnoringCase(name, "CLIENT_UUID");
}

// Whether a content pair of that column is written: the key and the audit
// columns are the entry's to set, never the contents'; a registry position
// is each database's own; at the central database a client never sets its
// number, release or owner. Names are bare identifiers (checked on
// reading), compared as the column lookup compares them: ignoring case.
bool IsContentColumn(const char* name, const char* keyField, bool registry, bool centralRegistry)
{
  if (registry && EqualsIgnoringCase(name, "ULT_REGISTRO"))
    return false;
  if (centralRegistry && IsCentralRegistryColumn(name))
    return false;
  return !EqualsIgnoringCase(name, keyField) && !IsAuditColumn(name);
}

bool SameValue(const CTovVar& a, const CTovVar& b)
{
  if (a.IsNumeric() && b.IsNumeric())
    return a.ToDouble() == b.ToDouble() && a.ToInt64() == b.ToInt64();
  if (a.GetType() != b.GetType())
    return false;
  if (a.IsText())
    return a.Length() == b.Length() && std::memcmp(a.GetText(), b.GetText(), size_t(a.Length())) == 0;
  return CompareVars(a, b, false) == 0;
}

// Whether the row holds every value the contents carry.
bool SameRow(CTovTable& t, XSQLDA* area, const CTovVar& contents, const char* keyField, bool registry)
{
  for (int32_t i = 1; i <= contents.Count(); ++i) {
    const CTovVar& pair = *Element(contents, i);
    const char* name = Element(pair, 1)->GetText();
    if (!IsContentColumn(name, keyField, registry, false))
      continue;
    int32_t index = t.FindColumn(*Element(pair, 1));
    if (index >= 0 && !SameValue(CTovVar(t.GetColumnValue(index, area)), *Element(pair, 2)))
      return false;
  }
  return true;
}

// ---- the rule: what the receiver does -----------------------------------------------------------
//
// The table of the replication rule in README.md, row by row: what the
// receiver holds under the entry's key (and, with no row held, for the row
// the entry names by key and RECNO), and what arrives. The applier works
// out the state and carries the decision out. The rule's clauses beside the
// table's cells are weighed in ApplyEntry around this call, where the state
// they need is read, each named there: a row whose RECNO stands here under
// another code, moves of the key (dropped, passed over, logged again), and
// what the central database logs again for one client alone.

// What the receiver holds.
enum class RowHeld {
  // No row, and it never deleted the row the entry names.
  kNoRow,
  // No row: it deleted the row the entry names (its last log entry for that
  // key and RECNO is a deletion), and at a branch that deletion was sent.
  kNoRowDeleted,
  // (Branch) no row: its own deletion of the row (or another change of its
  // own) is not yet sent.
  kNoRowDeletionNotSent,
  // The row, with no change of its own waiting to be sent (the central
  // database: always).
  kRow,
  // (Branch) the row, with its own change not yet sent.
  kRowWithChangeNotSent,
};

enum class RowArrival { kInsert, kChange, kDeletion };

enum class RowDecision {
  kNothing,  // nothing is written
  kWrite,    // the row takes the arriving contents and stamps (inserted when not held)
  kDelete,   // the row held is deleted
};

// otherRow: the row held under the key has another RECNO than the one the
// entry names (a code entered again). madeHereAfterDeletion: the waiting
// change is an insert this database made after a deletion of the key (a
// new row). withContents: the entry carries the row (an insert or change
// whose row was gone when the packet was made carries nothing).
// movedRowGone: (central database) the entry is the insert of a client's
// change of the key, and the row it moved was deleted or moved here by
// another database's change before it arrived.
RowDecision ReceiverDecision(RowHeld held, bool otherRow, bool madeHereAfterDeletion, RowArrival arrival,
                             bool withContents, bool movedRowGone)
{
  // An entry whose row was gone, or written by a later entry, when the
  // packet was made writes nothing.
  if (arrival != RowArrival::kDeletion && !withContents)
    return RowDecision::kNothing;
  // (Central database) the insert of a client's change of the key, whose
  // row another database deleted or moved here before it arrived: it names
  // a row gone here and writes nothing, whatever is held under the new key.
  if (arrival == RowArrival::kInsert && movedRowGone)
    return RowDecision::kNothing;
  switch (held) {
    case RowHeld::kNoRow:
      // inserted | inserted (a row older than replication) | nothing
      return arrival == RowArrival::kDeletion ? RowDecision::kNothing : RowDecision::kWrite;
    case RowHeld::kNoRowDeleted:
      // inserted: the row made again | nothing: the deletion stands | nothing
      return arrival == RowArrival::kInsert ? RowDecision::kWrite : RowDecision::kNothing;
    case RowHeld::kNoRowDeletionNotSent:
      // nothing: its deletion replaces the arriving row centrally | nothing | nothing
      return RowDecision::kNothing;
    case RowHeld::kRow:
      switch (arrival) {
        case RowArrival::kInsert:
          // the row takes the contents (another row under the key takes its place)
          return RowDecision::kWrite;
        case RowArrival::kChange:
          // a change of another row, deleted here and entered again since: nothing
          return otherRow ? RowDecision::kNothing : RowDecision::kWrite;
        case RowArrival::kDeletion:
          // deleted, when the deletion names this row
          return otherRow ? RowDecision::kNothing : RowDecision::kDelete;
      }
      break;
    case RowHeld::kRowWithChangeNotSent:
      switch (arrival) {
        case RowArrival::kInsert:
          // kept; but another row entered in the place of this one, which
          // the sender deleted, takes its place (unless this row was itself
          // made here after a deletion: it replaces the other when it arrives)
          return otherRow && !madeHereAfterDeletion ? RowDecision::kWrite : RowDecision::kNothing;
        case RowArrival::kChange:
          // kept
          return RowDecision::kNothing;
        case RowArrival::kDeletion:
          // deleted, the waiting change dropped; kept when the waiting change
          // is an insert made after a deletion, or the deletion names another row
          return otherRow || madeHereAfterDeletion ? RowDecision::kNothing : RowDecision::kDelete;
      }
      break;
  }
  return RowDecision::kNothing;
}

// The entry's shape was checked when the packet was read (ReadPacketEntries).
bool PacketApplier::ApplyEntry(const CTovVar& entry)
{
  const CTovVar& table = *Element(entry, 2);
  const CTovVar& function = *Element(entry, 3);
  const CTovVar& key = *Element(entry, 4);
  const CTovVar& keyColumn = *Element(entry, 5);
  const CTovVar& version = *Element(entry, 6);
  const CTovVar& contents = *Element(entry, 7);
  const CTovVar& station = *Element(entry, 8);
  const CTovVar& user = *Element(entry, 9);
  const CTovVar& time = *Element(entry, 10);
  CachedTable* cached = TableFor(table);
  if (!cached)
    return false;
  if (version.ToInt64() != cached->version) {
    Report(kVersionMismatch, "Versão dos dados de replicação não confere com a versão da tabela local");
    return false;
  }
  // The row is found and written through the declared key only.
  const char* keyField = cached->def->keyField;
  if (!EqualsIgnoringCase(keyColumn.GetText(), keyField)) {
    Report(kDamaged);
    return false;
  }
  const bool registry = EqualsIgnoringCase(cached->def->table, "RPL_DATABASES");
  const int64_t keyValue = key.ToInt64();
  const bool isDelete = std::strcmp(function.GetText(), "E") == 0;
  if (own_ != 1 && !registry && std::strcmp(function.GetText(), "I") == 0) {
    // One that carries nothing (the row moved on there since) names no RECNO.
    insertsArrived_.insert({cached->def->table, keyValue, EntryRowRecno(contents, cached->def->keyField, keyValue, registry)});
  }
  // At the central database a client's upload speaks for that client's own
  // registry row only, and never for its number, release or owner. Other
  // rows' entries are passed over, not refused: a client's log may hold a
  // registry row it wrote while applying (the sender's row of a packet).
  const bool centralRegistry = registry && own_ == 1;
  if (centralRegistry && (isDelete || keyValue != sender_))
    return true;
  CTovVar stationStamp = stampOwn_ ? CTovVar(int(own_)) : CTovVar(int(station.ToInt()));
  CTovVar userStamp(int64_t(user.ToInt64()));
  // The row the entry names: its key and, when the entry says, its RECNO.
  const int64_t arrivingRecno = EntryRowRecno(contents, keyField, keyValue, registry);
  // (Central database) a client's change of the key whose row this
  // database moved away after the last of its log the client took: the row
  // here (moved back, or another one since) is left, and the move's insert
  // is dropped (MovedRowGoneHere).
  if (isDelete && own_ == 1 && !registry && arrivingRecno > 0 &&
      moveDeletions_.count(Element(entry, 1)->ToInt64())) {
    // A row the client moved here by a move dropped here never stood here
    // either: the row held is this database's own.
    bool first = movedHereFirst_.count({cached->def->table, keyValue, arrivingRecno}) > 0;
    if (!first && !MovedAwayHereFirst(cached->def->table, keyValue, arrivingRecno, first))
      return false;
    // Nor did a row the client moved here by a move dropped in an earlier
    // packet, made before the client took what dropped it.
    if (!first &&
        !CameByADroppedMove(cached->def->table, keyValue, arrivingRecno, Element(entry, 1)->ToInt64(), first))
      return false;
    if (first) {
      movedHereFirst_.insert({cached->def->table, keyValue, arrivingRecno});
      return true;
    }
  }
  // (Central database) a client's deletion of the row it moved there by a
  // move dropped in this packet: that row never stood here, and the row
  // held under the key (the same RECNO when this database's own move took
  // the row to the same key first) is this database's own. The deletion
  // goes with the move, as it does at the client when this database's move
  // reaches it first.
  if (isDelete && own_ == 1 && !registry && arrivingRecno > 0 &&
      movedHereFirst_.count({cached->def->table, keyValue, arrivingRecno}))
    return true;
  bool dropped = false;
  // (Branch, under RECNO) the central database says a row of another
  // database came under the key after this database's move of its row away
  // was applied there: the deletion is of that row, and the moves sent stand.
  // When it says only this database's own row came under the key after the
  // deletion (2), the deletion is of the row held there before: the sent
  // moves of a row this database brought under the key itself stand.
  const CTovVar* cameSince = Element(entry, 13);
  const int64_t cameSinceSaid = isDelete && own_ != 1 && sender_ == 1 && !registry &&
                                        EqualsIgnoringCase(keyField, "RECNO") && IsNumber(cameSince)
                                    ? cameSince->ToInt64()
                                    : 0;
  leaveSentMoves_ = cameSinceSaid == 1;
  leaveOwnRowsSentMoves_ = cameSinceSaid == 2;
  const bool droppedRead =
      !(isDelete && own_ != 1 && arrivingRecno > 0) ||
      DropMovedHere(*cached, keyValue, arrivingRecno, false, stationStamp, userStamp, time, dropped);
  leaveSentMoves_ = false;
  leaveOwnRowsSentMoves_ = false;
  if (!droppedRead)
    return false;
  CTovTable& t = *cached->table;
  const CTovVar rowQuery = Format("SELECT * FROM %s WHERE %s = %" PRId64, cached->def->table, keyField, keyValue);
  t.Query(rowQuery);
  XSQLDA* area = RowsCut(t) ? nullptr : t.CurrentRowArea();
  if (!area) {
    // A row whose read was cut is not a row that is absent.
    readFailed_ = true;
    ReportOnly(t.GetErrorText());
    return false;
  }
  for (const char* needed : {keyField, "RECNO", "ACAO", "ULT_ESTACAO", "ULT_USUARIO", "ULT_HORA"})
    if (t.FindColumn(CTovVar(needed)) < 0) {
      std::string text = std::string("Tabela não encontrada ") + cached->def->table;
      Report(text.c_str());
      return false;
    }
  const bool found = !t.IsEof();
  const int64_t localRecno = found ? CTovVar(t.GetField("RECNO")).ToInt64() : 0;
  // What happened here last decides, for every key column alike (the table
  // of the replication rule in README.md): to the row held under the key,
  // or, with none held, to the row the entry names (a deletion here of
  // another row under that key, a code entered again since, says nothing of
  // this one).
  LocalEntry latest;
  if (!LatestLocalEntry(cached->def->table, keyValue, found ? 0 : arrivingRecno, latest))
    return false;
  // (Branch) the row comes under the key this database moved it away from,
  // by a move not yet sent: the central database changed the key of the row
  // itself (away and back) or entered it again, before the move reached it
  // (under RECNO the deletion that went with it does not travel once the
  // key names a row again). The move is dropped, as for that deletion, and
  // the row is taken in. Under a code that deletion always travels, naming
  // its RECNO, and has dropped the move before the insert comes: the insert
  // alone then says only that the row was changed there since the write
  // this database knew (a copy or a restored branch downloads again the
  // inserts of rows it holds, carrying the rows as they are now), and the
  // move, reaching the central database after that change, wins.
  if (own_ != 1 && !found && !isDelete && std::strcmp(function.GetText(), "I") == 0 && arrivingRecno > 0 &&
      contents.Count() > 0 && NotYetSent(latest) && latest.function == 'E' &&
      EqualsIgnoringCase(keyField, "RECNO")) {
    int64_t droppedFrom = 0;
    if (!DropMovedHere(*cached, keyValue, arrivingRecno, true, stationStamp, userStamp, time, dropped, &droppedFrom))
      return false;
    // The drop read and wrote through the same table, freeing the row area
    // read above: the key is read again (it still names no row: the drop
    // only deletes), so that the rest writes through its own row area.
    if (dropped) {
      t.Query(rowQuery);
      area = RowsCut(t) ? nullptr : t.CurrentRowArea();
      if (!area) {
        readFailed_ = true;
        ReportOnly(t.GetErrorText());
        return false;
      }
    }
    if (dropped && !LatestLocalEntry(cached->def->table, keyValue, arrivingRecno, latest))
      return false;
    // An insert of the dropped moves themselves (the row moved back here
    // and on again) is no change of this database's own waiting here: it
    // carries nothing, the row being gone.
    if (dropped && droppedFrom > 0 && NotYetSent(latest) && latest.function != 'E' && latest.number > droppedFrom)
      latest = LocalEntry();
  }
  // (Branch) no row under the key, and the last write here of it is an
  // insert or change of this database's own not yet sent, whose moving away
  // since was passed over: moves dropped by an earlier entry (the row moved
  // here and on again, or moved here last and deleted when the moves were
  // dropped). That write carries nothing, the row being gone, and is no
  // change of this database's own waiting here. A move of the row away from
  // the key made here before the dropped moves brought it back, and not
  // dropped with them, still waits to be sent: its deletion is then the
  // last write here of the row under the key.
  if (own_ != 1 && !found && NotYetSent(latest) && latest.function != 'E') {
    bool passed = false;
    if (!PassedOverSince(cached->def->table, keyValue, arrivingRecno, latest.number, passed))
      return false;
    if (passed) {
      // The write before the one passed over, when it is such a deletion.
      LocalEntry before;
      if (arrivingRecno > 0) {
        CTovTable log;
        if (!log.Open("REPLICATION_LOG", false, true, &registry_, -2)) {
          ReportOnly(log.GetErrorText());
          return false;
        }
        CTovVar params(ListDim{4, 1});
        params.Item(1) = CTovVar(int64_t(keyValue));
        params.Item(2) = CTovVar(cached->def->table);
        params.Item(3) = CTovVar(int64_t(arrivingRecno));
        params.Item(4) = CTovVar(int64_t(latest.number));
        log.QueryWithParams("SELECT FIRST 1 RECNO, FUNCAO, ESTACAO FROM REPLICATION_LOG WHERE REGISTRO = ? AND "
                            "TABELA = ? AND RECNO_LINHA = ? AND FUNCAO IN ('I', 'A', 'E') AND RECNO < ? ORDER BY "
                            "RECNO DESC",
                            params);
        if (RowsCut(log)) {
          readFailed_ = true;
          ReportOnly(log.GetErrorText());
          return false;
        }
        if (!log.IsEof()) {
          before.present = true;
          before.number = ReadInt64(log, "RECNO");
          before.function = ReadTrimmedText(log, "FUNCAO").GetText()[0];
          before.station = ReadInt64(log, "ESTACAO");
        }
        log.Close();
      }
      latest = before.function == 'E' && NotYetSent(before) ? before : LocalEntry();
    }
  }
  // (Central database) another database's change of a row whose deletion
  // was logged again here for the client that deleted it (that client's
  // change of it met its own deletion kept passed over, below): that
  // deletion is the client's alone, and the row is as it was before it, one
  // this database never held (a copy of that client, or a row older than
  // replication both held): the change is inserted and reaches every
  // database, that client too.
  if (own_ == 1 && !found && !isDelete && !registry && arrivingRecno > 0 && contents.Count() > 0 &&
      function.GetText()[0] == 'A' && latest.present && latest.function == 'E' && latest.station == 1) {
    bool other = false;
    if (!DeletionLoggedAgainForAnother(cached->def->table, keyValue, arrivingRecno, latest.number, other))
      return false;
    if (other)
      latest = LocalEntry();
  }
  const bool mineNotSent = NotYetSent(latest);
  auto stamp = [&](const char* action) {
    t.SetField("ACAO", CTovVar(action));
    t.SetField("ULT_ESTACAO", stationStamp);
    t.SetField("ULT_USUARIO", userStamp);
    t.SetField("ULT_HORA", time);
  };
  // Rows are found by the declared key: a row that arrived bare (its RECNO
  // was not carried) must still go.
  const CTovVar keyName(keyField);
  const CTovVar keyNumber = CTovVar(int64_t(keyValue));
  const RowArrival arrival =
      isDelete ? RowArrival::kDeletion : function.GetText()[0] == 'I' ? RowArrival::kInsert : RowArrival::kChange;
  // Under a key other than RECNO an entry names its row's RECNO too:
  // another RECNO than the row's here is another row under that key (one
  // entered again after the row here was deleted at the sender, or the row
  // a change was made to, deleted here and entered again since).
  const bool otherRow = found && arrivingRecno > 0 && arrivingRecno != localRecno;
  RowHeld held;
  if (found)
    held = mineNotSent ? RowHeld::kRowWithChangeNotSent : RowHeld::kRow;
  else if (mineNotSent)
    held = RowHeld::kNoRowDeletionNotSent;
  else if (latest.present && latest.function == 'E')
    held = RowHeld::kNoRowDeleted;
  else
    held = RowHeld::kNoRow;
  // Under a code, a change of a row this database never had under that
  // code nor deleted there, whose RECNO stands here under another code: the
  // row was moved away here (by its maker's own move, whose deletion found
  // no row here to delete and so left nothing in the log under the old
  // code). The change names a row gone here and writes nothing; inserted,
  // it would be a second row of that RECNO. (A branch restored from a backup
  // taken before its move changes the row it holds again under the old code.)
  if (held == RowHeld::kNoRow && arrival == RowArrival::kChange && !registry && arrivingRecno > 0 &&
      contents.Count() > 0 && !EqualsIgnoringCase(keyField, "RECNO")) {
    CTovTable other;
    if (!other.Open(cached->def->table, false, true, &registry_, -2)) {
      ReportOnly(other.GetErrorText());
      return false;
    }
    other.Query(Format("SELECT FIRST 1 RECNO FROM %s WHERE RECNO = %" PRId64, cached->def->table, arrivingRecno));
    if (RowsCut(other)) {
      readFailed_ = true;
      ReportOnly(other.GetErrorText());
      return false;
    }
    const bool movedAway = !other.IsEof();
    other.Close();
    if (movedAway && (own_ != 1 || latest.present))
      return true;
    if (movedAway) {
      // (Central database) the client that moved the row there itself
      // changed its old copy: restored from a backup taken before the move,
      // it holds the row under this code again and never gets its own move
      // back. Its deletion of the old copy is logged again for it alone, and
      // the row where its move took it again, as an insert (read before that
      // deletion is logged), so that it ends with the row every other
      // database holds. Once a packet: the entries carry the row as it is
      // when the download is made.
      std::vector<int64_t> movedTo;
      if (!SendersOldCopyOfItsMove(*cached, keyValue, arrivingRecno, movedTo))
        return false;
      if (movedTo.empty() || !deletedAgain_.insert({cached->def->table, keyValue, arrivingRecno}).second)
        return true;
      if (!LogDeletion(*cached, keyValue, arrivingRecno, userStamp))
        return false;
      for (int64_t there : movedTo)
        if (!LogRowAgain(*cached, there, arrivingRecno, 'I'))
          return false;
      return true;
    }
  }
  // (Central database) a client's change of a row this database neither
  // holds nor logged anything of, whose deletion from that client it applied
  // while finding no row (kept passed over, below): the row never stood here
  // (its insert carried nothing, the client having deleted or moved it on
  // before sending it), and is gone. The client holds it again (restored
  // from a backup taken before that deletion, or a copy of it taken before):
  // the change names a deleted row and writes nothing; inserted, it would
  // bring back a row deleted everywhere (or a second row of a row moved on).
  // The deletion is logged again for that client alone (once a packet), so
  // that it loses the row it changed: no other database holds it, and the
  // deletion kept passed over is never sent.
  if (own_ == 1 && held == RowHeld::kNoRow && !latest.present && arrival == RowArrival::kChange && !registry &&
      arrivingRecno > 0 && contents.Count() > 0) {
    bool passedOver = false;
    if (!DeletionPassedOverHere(cached->def->table, keyValue, arrivingRecno, passedOver))
      return false;
    if (passedOver) {
      if (!deletedAgain_.insert({cached->def->table, keyValue, arrivingRecno}).second)
        return true;
      return LogDeletion(*cached, keyValue, arrivingRecno, userStamp);
    }
  }
  bool madeHere = false;
  if (held == RowHeld::kRowWithChangeNotSent &&
      ((arrival == RowArrival::kInsert && otherRow) || (arrival == RowArrival::kDeletion && !otherRow)) &&
      !MadeHereNotSent(cached->def->table, keyValue, madeHere,
                       registry || EqualsIgnoringCase(keyField, "RECNO") ? 0 : localRecno))
    return false;
  bool movedRowGone = false;
  const CTovVar* movedFrom = Element(entry, 12);
  bool noneKnown = false;
  if (own_ == 1 && !registry && arrival == RowArrival::kInsert && movedFrom &&
      !MovedRowGoneHere(cached->def->table, *movedFrom, movedRowGone, &noneKnown))
    return false;
  // (Central database, under a code) a client's move of a row none of whose
  // keys before it this database ever knew, while the row's RECNO stands
  // here under another code than those: the client moved the row from where
  // it stood before it reached here (its moves through a key arrive as one
  // move past it: a branch restored from a backup holds the row under such
  // a key again), and this database, or another branch's move, took it on
  // since. That move came first and stands, as for a row moved here first.
  // (The row standing under a key the move names is the row moved, one
  // older than replication, whose deletion came passed over.)
  if (noneKnown && !movedRowGone && contents.Count() > 0 && arrivingRecno > 0 &&
      !EqualsIgnoringCase(keyField, "RECNO")) {
    CTovTable other;
    if (!other.Open(cached->def->table, false, true, &registry_, -2)) {
      ReportOnly(other.GetErrorText());
      return false;
    }
    other.Query(Format("SELECT %s FROM %s WHERE RECNO = %" PRId64 " AND %s <> %" PRId64, keyField,
                       cached->def->table, arrivingRecno, keyField, keyValue));
    std::vector<int64_t> standing;
    for (; !other.IsEof(); other.Next())
      standing.push_back(CTovVar(other.GetField(keyField)).ToInt64());
    if (RowsCut(other)) {
      readFailed_ = true;
      ReportOnly(other.GetErrorText());
      return false;
    }
    other.Close();
    for (int64_t held : standing) {
      bool named = false;
      for (int32_t k = 1; k <= movedFrom->Count() && !named; ++k)
        named = Element(*Element(*movedFrom, k), 1)->ToInt64() == held;
      movedRowGone = movedRowGone || !named;
    }
  }
  if (contents.Count() == 0 && movedRowGone) {
    // The client moved the row on since: the move on from here, in this
    // packet, is dropped too. The insert itself writes nothing (below).
    // Bare, it does not name its RECNO: under a code a move keeps the
    // RECNO the row had before it.
    const int64_t recno =
        arrivingRecno > 0 ? arrivingRecno : Element(*Element(*movedFrom, 1), 2)->ToInt64();
    movedHereFirst_.insert({cached->def->table, keyValue, recno});
    movedRowGone = false;
  }
  // (Central database) a client's move of the row held here back under
  // this key and RECNO, after its move away from them: the move away's
  // deletion found the row standing again when the client made its packet
  // and travelled passed over, so that the row held here is the one the
  // client deleted. When another database deleted it, or moved it away
  // (and maybe back), after the last of this database's log the client
  // took, that came first: the client's moves go, as for a row gone here.
  // Otherwise the client's deletion is logged here, as the client's, before
  // the row the client made again takes the place of this one: every other
  // database then learns that the row was deleted and made again (its own
  // changes of the deleted row go, as a deletion's arrival drops them), not
  // that it was changed.
  bool awayAndBack = false;
  if (own_ == 1 && !registry && arrival == RowArrival::kInsert && found && localRecno == arrivingRecno &&
      movedFrom && !movedRowGone && contents.Count() > 0) {
    for (int32_t k = 1; k <= movedFrom->Count() && !awayAndBack; ++k) {
      const CTovVar& row = *Element(*movedFrom, k);
      awayAndBack = Element(row, 1)->ToInt64() == keyValue && Element(row, 2)->ToInt64() == arrivingRecno;
    }
    if (awayAndBack && !MovedAwayHereFirst(cached->def->table, keyValue, arrivingRecno, movedRowGone))
      return false;
    if (movedRowGone)
      awayAndBack = false;
  }
  const RowDecision decision =
      ReceiverDecision(held, otherRow, madeHere, arrival, contents.Count() > 0, movedRowGone);
  // (Branch, under a code) the row written under this key may stand here
  // under another code too, left there by a restore (above).
  if (decision == RowDecision::kWrite && arrival == RowArrival::kInsert && own_ != 1 && !registry &&
      arrivingRecno > 0 && !EqualsIgnoringCase(keyField, "RECNO") && !(found && localRecno == arrivingRecno) &&
      !RemoveStaleRowsOfRecno(*cached, keyValue, arrivingRecno, stationStamp, userStamp, time))
    return false;
  if (decision == RowDecision::kNothing && movedRowGone) {
    // The client holds the row it moved, which goes nowhere else: the
    // deletion of it, logged here, takes it from the client too. A row held
    // here under the new key is logged again after it, so that the client
    // ends with this database's row. The client's later move of that row
    // on, from here, is dropped too.
    movedHereFirst_.insert({cached->def->table, keyValue, arrivingRecno});
    // Under a code the row moved may stand here under another code, put
    // there last by the client's own move (sent before a restore from a
    // backup that holds the row under an older code again): the client
    // never gets that move back, and would end with no row. It is logged
    // again there, as an insert (as a row logged again under a code is), so
    // that the client gets it in the place of the row it loses. Read before
    // the deletion below is logged (a deletion of that RECNO).
    std::vector<int64_t> sendersOwn;
    if (arrivingRecno > 0 && !EqualsIgnoringCase(keyField, "RECNO") &&
        !SendersOwnMoveElsewhere(*cached, keyValue, arrivingRecno, sendersOwn))
      return false;
    if (!(found && localRecno == arrivingRecno) && !LogDeletion(*cached, keyValue, arrivingRecno, userStamp))
      return false;
    if (found && !LogRowAgain(*cached, keyValue, localRecno))
      return false;
    for (int64_t there : sendersOwn)
      if (!LogRowAgain(*cached, there, arrivingRecno, 'I'))
        return false;
    return true;
  }
  if (decision == RowDecision::kNothing) {
    if (own_ != 1 && !registry && held == RowHeld::kNoRowDeletionNotSent && arrival == RowArrival::kInsert &&
        arrivingRecno > 0 && contents.Count() > 0)
      passedForWaitingDeletion_[{cached->def->table, keyValue, arrivingRecno}] = entry;
    // A client's deletion of a row this database neither holds nor logged
    // anything of (its insert carried nothing, the row deleted or moved on
    // at the client before it was sent) is kept in the log passed over (X):
    // it is never sent, and tells a later change of that row (from the
    // client restored from an older backup, or a copy of it) that the row
    // is gone here. A row of its RECNO standing here under another code by
    // the sender's own move is logged again, so that the sender, whose
    // deleted copy was an old one, gets it back (SendersOwnRowAgainForItsOldCopy).
    if (own_ == 1 && !registry && arrival == RowArrival::kDeletion && !found && !latest.present &&
        arrivingRecno > 0)
      return LogDeletionPassedOver(*cached, keyValue, arrivingRecno, userStamp) &&
             SendersOwnRowAgainForItsOldCopy(*cached, keyValue, arrivingRecno);
    // A client's deletion of another row under the key than the one held
    // here: the client held that row instead of this one. Most often it
    // entered it there in the place of this one, kept it over this one's
    // insert (which it passed by), and deleted or moved it before sending
    // it, so that it never reached here. This row stands: logged once more,
    // as a write of this database, it reaches every client again, the
    // deleting one included (one that holds it writes the same values).
    // A client's insert that carries nothing (its row was gone when it was
    // sent) says the same, under a code or under RECNO: the client may have
    // kept that row over this one's insert and lost it since without a
    // deletion of its own (a row it moved there, dropped when the deletion
    // of the row it moved arrived first).
    // Under a code it is logged as an insert: the client may have deleted
    // this very row under the code before (its own move away, sent and
    // applied here, the row moved back here since), and a change would meet
    // that deletion there and write nothing.
    const bool bareInsert = arrival == RowArrival::kInsert && found && contents.Count() == 0;
    if (own_ == 1 && !registry && ((arrival == RowArrival::kDeletion && otherRow) || bareInsert))
      return LogRowAgain(*cached, keyValue, localRecno, EqualsIgnoringCase(keyField, "RECNO") ? 'A' : 'I');
    return true;
  }
  if (decision == RowDecision::kDelete) {
    stamp("e");
    const CTovVar deletion =
        arrivingRecno > 0 ? Format("DELETE FROM %s WHERE %s = %" PRId64 " AND RECNO = %" PRId64, cached->def->table,
                                   keyField, keyValue, arrivingRecno)
                          : Format("DELETE FROM %s WHERE %s = %" PRId64, cached->def->table, keyField, keyValue);
    if (!t.Post(true, keyName, keyNumber) || !t.Execute(deletion, true)) {
      ReportOnly(t.GetErrorText());
      return false;
    }
    deletedHere_.insert({cached->def->table, keyValue, arrivingRecno > 0 ? arrivingRecno : localRecno});
    return true;
  }
  const bool insert = arrival == RowArrival::kInsert;
  // A write of this database's own coming back unchanged: nothing to do
  // (writing it would log it as a new change of this database).
  if (found && !stampOwn_ && station.ToInt64() == own_ && SameRow(t, area, contents, keyField, registry) &&
      SameValue(CTovVar(t.GetField("ULT_ESTACAO")), stationStamp) &&
      SameValue(CTovVar(t.GetField("ULT_USUARIO")), userStamp) && SameValue(CTovVar(t.GetField("ULT_HORA")), time))
    return true;
  // A row this branch wrote last, coming back from the central database (a
  // branch restored from a backup lacks its own later writes): taken in
  // without a log entry. Logged, it would carry this database's number and
  // go up again as a new change of its own (an insert sent again brings back
  // a row deleted there since). It is marked "r", which no trigger logs and
  // which, unlike a placeholder's "p", makes a later change of the row here
  // log a change, not an insert (an insert would bring the row back at the
  // central database over a deletion made there meanwhile).
  const bool ownComingBack = own_ != 1 && !stampOwn_ && station.ToInt64() == own_;
  if (!found) {
    t.SetField(keyName, keyNumber);
  } else if (insert && !ownComingBack) {
    // A row entered elsewhere in the place of this one: it is written as the
    // row it is, and logged as an insert (a row marked "p" and then written
    // is logged so), so that it travels on as a new row and not as a change
    // of this one.
    t.SetField("ACAO", CTovVar("p"));
    if (!t.Post(true, keyName, keyNumber)) {
      ReportOnly(t.GetErrorText());
      return false;
    }
    // (Central database) the client's deletion of the row met above, logged
    // before the row the client made again takes its place, once this
    // database holds the row (another workstation may hold it in a
    // transaction open: the entry then fails, and leaves no deletion).
    if (awayAndBack && !LogDeletion(*cached, keyValue, arrivingRecno, userStamp, sender_))
      return false;
  }
  for (int32_t i = 1; i <= contents.Count(); ++i) {
    const CTovVar& pair = *Element(contents, i);
    const CTovVar& column = *Element(pair, 1);
    const CTovVar& value = *Element(pair, 2);
    const char* name = column.GetText();
    if (!IsContentColumn(name, keyField, registry, centralRegistry))
      continue;
    int32_t index = t.FindColumn(column);
    if (index < 0)
      continue;
    if (!PacketValueFitsColumnType(area->sqlvar[index].sqltype, value)) {
      Report(kDamaged);
      return false;
    }
    t.SetColumnValue(index, value.ToColumnValue());
  }
  // A row new here is inserted as an insert, whatever the entry says, so
  // that it is logged and travels on to the databases that lack it too; a
  // row found here is written as a change (logged as an insert when it
  // replaces the row, above), so that it travels on too.
  stamp(ownComingBack ? "r" : found ? "a" : "i");
  bool written = found ? t.Post(true, keyName, keyNumber) : t.Insert(true);
  if (!written)
    ReportOnly(t.GetErrorText());
  return written;
}

bool PacketApplier::Run(const CTovVar& packet)
{
  PacketOuter outer;
  bool unreadable = false;
  if (const char* failure = ReadPacketOuter(packet, outer, unreadable)) {
    ReportReading(failure, unreadable);
    return false;
  }
  sender_ = outer.sender;

  int64_t applied = -1;
  bool anyApplied = false;
  bool result = true;
  if (!registry_.Open("RPL_DATABASES", false, false, nullptr, -2)) {
    Report("Erro ao abrir o cadastro de bases de replicação");
    return false;
  }
  const CTovVar registryQuery = Format("SELECT * FROM RPL_DATABASES WHERE NUMERO = %d", sender_);
  registry_.Query(registryQuery);
  if (!registry_.CurrentRowArea() || registry_.ReadFailed()) {
    Report(registry_.GetErrorText());
    registry_.Close();
    return false;
  }
  const bool senderKnown = !registry_.IsEof();
  if (senderKnown)
    applied = ReadInt64(registry_, "ULT_REGISTRO");
  appliedBefore_ = applied;
  own_ = registry_.GenId("BANCO_DADOS", 0);
  if (own_ == 1) {
    if (!senderKnown || std::strcmp(ReadTrimmedText(registry_, "LIBERADO").GetText(), "S") != 0) {
      ReportOnly("Replicação não liberada");
      registry_.Close();
      return false;
    }
  } else if (quiet_) {
    stampOwn_ = true;
  }
  if (outer.lastExamined < applied) {
    registry_.Close();
    return true;
  }

  CTovVar inner;
  if (const char* failure = ReadPacketEntries(outer.body, true, inner, unreadable)) {
    ReportReading(failure, unreadable);
    registry_.Close();
    return false;
  }

  // A client learns from the central database's packet how far its own log
  // was applied there: its own changes after that are still to be sent.
  // The catch-up is committed on its own before any entry is applied: the
  // generators it sets take effect at its commit, and until then every
  // other connection (another workstation, a screen of this program) draws
  // the numbers the catch-up skips, under log numbers never sent, and
  // clashes with the log numbers this packet's writes take.
  const CTovVar* acknowledged = Element(*Element(inner, 1), kHeaderAcknowledged);
  if (own_ != 1 && acknowledged && acknowledged->IsNumeric() && sender_ == 1) {
    acknowledged_ = true;
    ack_ = acknowledged->ToInt64();
    CTovVar failure("");
    if (!CatchUpWithCentral(int32_t(own_), ack_, failure)) {
      Report(failure.GetText());
      registry_.Rollback();
      registry_.Close();
      return false;
    }
    // The packet's transaction (nothing written in it yet) starts again
    // after that commit: begun before it, it would see this database's own
    // registry row as it was, and a change of that row arriving in the
    // packet would conflict with the catch-up's.
    if (!registry_.Rollback()) {
      Report(registry_.GetErrorText());
      registry_.Close();
      return false;
    }
  }

  // (Branch) where the log it holds as a copy of the central database ends.
  if (own_ != 1 && sender_ == 1) {
    CTovTable copied;
    if (!copied.Open("REPLICATION_LOG", false, true, &registry_, -2)) {
      Report(copied.GetErrorText());
      registry_.Rollback();
      registry_.Close();
      return false;
    }
    copied.Query(Format("SELECT REGISTRO FROM REPLICATION_LOG WHERE RECNO = %" PRId64 " AND FUNCAO = 'X' AND "
                        "TABELA = ''",
                        kCopiedLogEndNumber));
    if (RowsCut(copied)) {
      Report(copied.GetErrorText());
      copied.Close();
      registry_.Rollback();
      registry_.Close();
      return false;
    }
    copiedEnd_ = copied.IsEof() ? 0 : ReadInt64(copied, "REGISTRO");
    copied.Close();
    // The copied log's entries are the central database's, those it logged
    // for the branch whose number this database took among them: none is a
    // change of this database's own waiting to be sent.
    if (acknowledged_ && copiedEnd_ > ack_)
      ack_ = copiedEnd_;
  }

  // Every table an entry will write is known, declared and opened before the
  // first write: a packet refused for a table writes nothing.
  for (int32_t i = 2; i <= inner.Count(); ++i) {
    const CTovVar& entry = *Element(inner, i);
    if (Element(entry, 1)->ToInt64() <= applied || std::strcmp(Element(entry, 3)->GetText(), "X") == 0)
      continue;
    if (!TableFor(*Element(entry, 2))) {
      CloseTables();
      registry_.Rollback();
      registry_.Close();
      return false;
    }
  }

  // (Central database) the deletions of the client's changes of the key:
  // each move's insert names them (an upload never ends a packet between
  // the two).
  if (own_ == 1) {
    const CTovVar* taken = Element(*Element(inner, 1), kHeaderAcknowledged);
    if (taken && taken->IsNumeric())
      centralTaken_ = taken->ToInt64();
    for (int32_t i = 2; i <= inner.Count(); ++i) {
      if (std::strcmp(Element(*Element(inner, i), 3)->GetText(), "X") == 0)
        passedOverHere_.insert(Element(*Element(inner, i), 1)->ToInt64());
      const CTovVar* movedFrom = Element(*Element(inner, i), 12);
      if (!movedFrom)
        continue;
      for (int32_t k = 1; k <= movedFrom->Count(); ++k) {
        const int64_t deletion = Element(*Element(*movedFrom, k), 3)->ToInt64();
        moveDeletions_.insert(deletion);
        // Of those in this packet, the rows it left in earlier packets (each
        // once: a chain to and fro names the same rows over and over): a row
        // left in this one is looked at as the packet is applied
        // (movedHereFirst_).
        if (deletion <= appliedBefore_ || wayBefore_.count(deletion))
          continue;
        auto& before = wayBefore_[deletion];
        std::set<std::pair<int64_t, int64_t>> seen;
        for (int32_t j = k + 1; j <= movedFrom->Count(); ++j)
          if (Element(*Element(*movedFrom, j), 3)->ToInt64() <= appliedBefore_ &&
              seen.insert({Element(*Element(*movedFrom, j), 1)->ToInt64(), Element(*Element(*movedFrom, j), 2)->ToInt64()})
                  .second)
            before.push_back({Element(*Element(*movedFrom, j), 1)->ToInt64(),
                              Element(*Element(*movedFrom, j), 2)->ToInt64()});
      }
    }
  }

  for (int32_t i = 2; i <= inner.Count(); ++i) {
    const CTovVar& entry = *Element(inner, i);
    const int64_t number = Element(entry, 1)->ToInt64();
    if (number <= applied)
      continue;
    // (A copy of the central database) an entry it holds already, taken
    // with the copy: nothing to write, and the position moves past it.
    CopyHolds held = CopyHolds::kNothing;
    if (!HeldSinceTheCopy(entry, held)) {
      result = false;
      break;
    }
    if (held == CopyHolds::kEntry) {
      applied = number;
      anyApplied = true;
      continue;
    }
    if (held == CopyHolds::kEntryOfALaterWrite) {
      CTovVar change = entry;
      ElementRef(change, 3) = CTovVar("A");
      if (!ApplyEntry(change)) {
        result = false;
        break;
      }
      applied = number;
      anyApplied = true;
      continue;
    }
    // A passed-over entry (a deletion whose key names a row again at the
    // sender) writes nothing, and the position moves past it.
    if (std::strcmp(Element(entry, 3)->GetText(), "X") == 0) {
      if (!DropMovesOfRowMadeAgain(entry) || !DropChangesOfRowMadeAgain(entry)) {
        result = false;
        break;
      }
      applied = number;
      anyApplied = true;
      continue;
    }
    if (!ApplyEntry(entry)) {
      result = false;
      break;
    }
    applied = number;
    anyApplied = true;
  }
  // The entries applied before a failure are kept, and the sender's position
  // stays on the last of them: an entry is never applied twice. (Applied
  // again later, an insert would bring back a row deleted here since, and a
  // change would undo a later one.) A failure before any entry, or a read
  // cut short, commits nothing.
  if (!result && (readFailed_ || !anyApplied))
    applied = -1;
  CloseTables();

  if (applied != -1) {
    registry_.Query(registryQuery);
    if (registry_.ReadFailed()) {
      ReportOnly(registry_.GetErrorText());
      registry_.Rollback();
      registry_.Close();
      return false;
    }
    bool positioned = false;
    if (!registry_.IsEof()) {
      registry_.SetField("ULT_REGISTRO", CTovVar(int64_t(applied)));
      registry_.SetField("ACAO", CTovVar("p"));
      registry_.SetField("ATIVADO", CTovVar("S"));
      positioned = registry_.Post(true, CTovVar("NUMERO"), CTovVar(int(sender_)));
    } else if (registry_.CurrentRowArea()) {
      registry_.SetField("NUMERO", CTovVar(int(sender_)));
      registry_.SetField("ULT_REGISTRO", CTovVar(int64_t(applied)));
      registry_.SetField("ATIVADO", CTovVar("S"));
      positioned = registry_.Insert(false);
    }
    // Entries committed without the sender's position would be applied
    // again by the next packet: without it nothing is committed, and the
    // caller learns why (the commit would otherwise write the pending
    // position once more as a stamped change).
    if (!positioned) {
      ReportFailure(registry_.GetErrorText());
      registry_.Rollback();
      registry_.Close();
      return false;
    }
    if (!registry_.Commit(true, true)) {
      ReportFailure(registry_.GetErrorText());
      result = false;
    }
  } else {
    registry_.Rollback();
  }
  registry_.Close();
  return result;
}

}  // namespace

bool ApplyReplicationPacket(const CTovVar& packet, bool quiet, CTovVar* errorText, bool* unreadable)
{
  PacketApplier applier(quiet, errorText, unreadable);
  return applier.Run(packet);
}

// Applying a received replication packet: each entry's situation is read,
// the rule decides what to do with it (ReceiverDecision, the one place it
// is decided), and the decision is carried out; then the sender's position
// is recorded in RPL_DATABASES, in the same transaction.
#include <ibase.h>

#include <cinttypes>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "base/columnvalue.h"
#include "base/format.h"
#include "base/messages.h"
#include "database/replication.h"
#include "database/rplpacket.h"
#include "database/rplpacket_internal.h"
#include "database/tovdb.h"
#include "database/tovtable.h"
#include "database/upkeep.h"

using namespace rplpacket;

namespace {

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
// the entry names by key and RECNO), and what arrives. ApplyEntry reads the
// situation into one value (ReadSituation), ReceiverDecision says what to
// do with it, and CarryOut does it; nothing else decides.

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

// (A branch made from a copy of the central database) what the copy holds
// of an entry of the central database's that came with the copy.
enum class CopyHolds {
  kNothing,             // not such an entry
  kEntry,               // that very entry: nothing to write
  kEntryOfALaterWrite,  // the insert of a row the copy holds, carrying the row as it is now: a change
};

// Everything the rule looks at, read by ApplyEntry before it decides.
struct EntrySituation {
  RowArrival arrival = RowArrival::kChange;
  bool passedOver = false;    // the entry is marked "X"
  bool foreignRegistry = false;  // (central database) a registry entry not of the sender's own row
  CopyHolds copy = CopyHolds::kNothing;
  bool central = false;       // this database is the central one
  RowHeld held = RowHeld::kNoRow;
  // The row held under the key has another RECNO than the one the entry
  // names (a code entered again).
  bool otherRow = false;
  // The waiting change is an insert this database made after a deletion of
  // the key (a new row).
  bool madeHereAfterDeletion = false;
  // The entry carries the row (an insert or change whose row was gone, or
  // written by a later entry, when the packet was made carries nothing).
  bool withContents = false;
  // The entry is a write of this database's own coming back (a branch
  // restored from a backup lacks its own later writes), and the row held
  // already holds it, contents and stamps.
  bool ownComingBack = false;
  bool ownAlreadyHeld = false;
  // (Central database, no row under the key and nothing logged of the row
  // the entry names) a deletion of it arriving from a client: the row never
  // stood here (its insert carried nothing, the client having deleted it
  // before sending it).
  bool neverHeld = false;
  // (Central database) the sender's own deletion of that row arrived here
  // before, finding no row, and was kept passed over: a change of it from
  // the sender, which holds the row again (restored from a backup taken
  // before that deletion), names a row gone everywhere.
  bool deletedBySenderBefore = false;
};

enum class ReceiverAction {
  kNothing,        // nothing is written
  kInsert,         // the row is inserted (logged, so that it travels on)
  kUpdate,         // the row held takes the arriving contents and stamps (logged as a change)
  kReplace,        // another row takes the place of the row held (logged as an insert)
  kTakeBack,       // this database's own write comes back: written without a log entry
  kDelete,         // the row held is deleted
  kLogHeldAgain,   // (central database) the row held is logged again, so that every client gets it
  kKeepDeletion,   // (central database) the deletion is kept in the log passed over ("X"), sent back to its sender alone
  kLogDeletion,    // (central database) the deletion of the row is logged again, so that the sender loses it
};

// The rule, from the situation alone.
ReceiverAction ReceiverDecision(const EntrySituation& s)
{
  if (s.passedOver || s.foreignRegistry || s.copy == CopyHolds::kEntry)
    return ReceiverAction::kNothing;
  const RowArrival arrival = s.arrival;
  const bool found = s.held == RowHeld::kRow || s.held == RowHeld::kRowWithChangeNotSent;
  // What arrives under that rule for the row held.
  bool write = false;
  bool remove = false;
  if (arrival == RowArrival::kDeletion || s.withContents) {
    switch (s.held) {
      case RowHeld::kNoRow:
        // inserted | inserted (a row older than replication) | nothing
        write = arrival != RowArrival::kDeletion;
        break;
      case RowHeld::kNoRowDeleted:
        // inserted: the row made again | nothing: the deletion stands | nothing
        write = arrival == RowArrival::kInsert;
        break;
      case RowHeld::kNoRowDeletionNotSent:
        // nothing: its deletion replaces the arriving row centrally
        break;
      case RowHeld::kRow:
        // the row takes the contents (another row under the key takes its
        // place) | a change of another row, deleted here and entered again
        // since: nothing | deleted, when the deletion names this row
        write = arrival == RowArrival::kInsert || (arrival == RowArrival::kChange && !s.otherRow);
        remove = arrival == RowArrival::kDeletion && !s.otherRow;
        break;
      case RowHeld::kRowWithChangeNotSent:
        // kept; but another row entered in the place of this one, which the
        // sender deleted, takes its place (unless this row was itself made
        // here after a deletion: it replaces the other when it arrives) |
        // kept | deleted, the waiting change dropped; kept when the waiting
        // change is an insert made after a deletion, or the deletion names
        // another row
        write = arrival == RowArrival::kInsert && s.otherRow && !s.madeHereAfterDeletion;
        remove = arrival == RowArrival::kDeletion && !s.otherRow && !s.madeHereAfterDeletion;
        break;
    }
  }
  if (remove)
    return ReceiverAction::kDelete;
  // (Central database) a client's deletion of a row that never stood here is
  // kept, passed over, so that a later change of that row from the client
  // restored from an older backup (or a copy of it) is known as a change of
  // a deleted row; that change writes nothing, and the deletion is logged
  // again so that the client loses the row it holds again.
  if (s.central && s.held == RowHeld::kNoRow && s.neverHeld && arrival == RowArrival::kDeletion)
    return ReceiverAction::kKeepDeletion;
  if (s.central && s.held == RowHeld::kNoRow && s.deletedBySenderBefore && arrival == RowArrival::kChange &&
      s.withContents)
    return ReceiverAction::kLogDeletion;
  if (write) {
    if (s.ownComingBack)
      return s.ownAlreadyHeld ? ReceiverAction::kNothing : ReceiverAction::kTakeBack;
    if (!found)
      return ReceiverAction::kInsert;
    return arrival == RowArrival::kInsert ? ReceiverAction::kReplace : ReceiverAction::kUpdate;
  }
  // (Central database) a client's deletion of another row under the key
  // than the one held here, or its insert that carries nothing: the client
  // held another row there instead of this one (it kept its own row over
  // this one's insert and deleted it before sending it). This row stands,
  // and is logged again so that it reaches every client, that one too.
  if (s.central && found &&
      ((arrival == RowArrival::kDeletion && s.otherRow) || (arrival == RowArrival::kInsert && !s.withContents)))
    return ReceiverAction::kLogHeldAgain;
  return ReceiverAction::kNothing;
}

AppliedEntryHook gAppliedEntryHook = nullptr;
void* gAppliedEntryData = nullptr;

const char* DecisionName(ReceiverAction a)
{
  switch (a) {
    case ReceiverAction::kNothing: return "nothing";
    case ReceiverAction::kInsert: return "insert";
    case ReceiverAction::kUpdate: return "update";
    case ReceiverAction::kReplace: return "replace";
    case ReceiverAction::kTakeBack: return "take-back";
    case ReceiverAction::kDelete: return "delete";
    case ReceiverAction::kLogHeldAgain: return "log-held-again";
    case ReceiverAction::kKeepDeletion: return "keep-deletion";
    case ReceiverAction::kLogDeletion: return "log-deletion";
  }
  return "?";
}

// The rule's decision for an entry, told to a test that asks.
ReceiverAction Decide(const CTovVar& entry, const EntrySituation& s)
{
  const ReceiverAction action = ReceiverDecision(s);
  if (gAppliedEntryHook)
    gAppliedEntryHook(entry, DecisionName(action), gAppliedEntryData);
  return action;
}

struct LocalEntry {
  bool present = false;
  int64_t number = 0;
  char function = 0;
  int64_t station = 0;
};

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
  // A read that failed (or was cut by a lost connection): told, and what
  // this call wrote is not committed as done.
  bool ReadFailed(CTovTable& t)
  {
    readFailed_ = true;
    ReportOnly(t.GetErrorText());
    return false;
  }
  // One entry: its situation is read, the rule decides, and the decision
  // is carried out.
  bool ApplyEntry(const CTovVar& entry);
  // What the carrying out needs of what the reading found.
  struct EntryRow {
    CachedTable* cached = nullptr;
    const char* keyField = "";
    bool registry = false;
    bool centralRegistry = false;
    int64_t keyValue = 0;
    int64_t arrivingRecno = 0;  // the RECNO the entry names (0: it names none)
    bool found = false;         // a row under the key, read into the table's row area
    int64_t localRecno = 0;
    XSQLDA* area = nullptr;
    CTovVar stationStamp, userStamp;
  };
  bool ReadSituation(const CTovVar& entry, EntrySituation& s, EntryRow& row);
  bool CarryOut(ReceiverAction action, const CTovVar& entry, EntryRow& row);
  // The latest entry of this database's log for that key (in the packet's
  // own transaction, so that entries applied before count); with a RECNO,
  // the latest for the row of that key and RECNO (entries logged before the
  // log kept RECNOs count for every row of the key).
  bool LatestLocalEntry(const char* table, int64_t key, int64_t recno, LocalEntry& latest);
  // Whether the row was inserted here after its last deletion logged here,
  // by an insert the central database has not applied yet.
  bool MadeHereNotSent(const char* table, int64_t key, bool& made, int64_t recno);
  // (A branch made from a copy of the central database) whether an entry of
  // the central database is one the copy holds under that number as it
  // came: its download, taken again from the first number missing from the
  // copy, brings those entries again, and they are no writes made there
  // since. An insert it holds that carries the row (as it is now: the row
  // may have changed since, and the insert comes first in the packet) is a
  // change of the row: without the gap the change alone would have come,
  // carrying the row.
  bool HeldSinceTheCopy(const CTovVar& entry, CopyHolds& held);
  // (Central database) logs the row held under the key again, as a write
  // made here stamped with the row's user and time, so that every client
  // gets it in its next download: a change, or (function 'I') an insert.
  bool LogRowAgain(CachedTable& cached, int64_t key, int64_t recno, char function);
  // (Central database) logs the deletion of the row of that key and RECNO,
  // which it does not hold, as its own (once a packet for a row); with
  // function 'X', keeps the sender's deletion passed over.
  bool LogDeletion(CachedTable& cached, int64_t key, int64_t recno, const CTovVar& user, char function);
  // (Central database) whether the sender's deletion of the row of that key
  // and RECNO is kept here passed over.
  bool DeletionKeptHere(const char* table, int64_t key, int64_t recno, bool& kept);
  // Whether a log entry of this database is a change of its own that the
  // central database has not applied yet.
  bool NotYetSent(const LocalEntry& latest) const
  {
    return own_ != 1 && latest.present && latest.station == own_ && (!acknowledged_ || latest.number > ack_);
  }
  CachedTable* TableFor(const CTovVar& name);
  void CloseTables();
  // Before the first of more than one write of an entry: a savepoint that a
  // failure of a later one goes back to. (A single statement is undone by
  // the engine when it fails, its trigger's log entry with it.)
  bool SavepointBeforeWrites()
  {
    if (registry_.Execute(CTovVar("SAVEPOINT RPL_ENTRADA"), false)) {
      savepoint_ = true;
      return true;
    }
    ReportOnly(registry_.GetErrorText());
    return false;
  }

  bool quiet_;
  CTovVar* errorText_;
  bool* unreadable_;
  bool readFailed_ = false;
  bool savepoint_ = false;  // the entry being applied took its savepoint
  CTovTable registry_;
  std::vector<std::unique_ptr<CachedTable>> tables_;
  bool stampOwn_ = false;
  int64_t own_ = 0;
  int32_t sender_ = 0;
  // (Central database) the rows logged again by this packet, and those whose
  // deletion it logged again.
  std::set<std::tuple<std::string, int64_t, int64_t>> loggedAgain_;
  std::set<std::tuple<std::string, int64_t, int64_t>> deletedAgain_;
  bool acknowledged_ = false;  // the packet says how far this client's log was applied centrally
  int64_t ack_ = 0;
  // (Branch made from a copy of the central database) where the copied log
  // ends (0: not such a copy).
  int64_t copiedEnd_ = 0;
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
  if (RowsCut(log))
    return ReadFailed(log);
  if (!log.IsEof()) {
    latest.present = true;
    latest.number = ReadInt64(log, "RECNO");
    latest.function = ReadTrimmedText(log, "FUNCAO").GetText()[0];
    latest.station = ReadInt64(log, "ESTACAO");
  }
  log.Close();
  return true;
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
  // Under a code, an insert of another RECNO did not make the row held.
  log.QueryWithParams(Format("SELECT FIRST 1 RECNO, FUNCAO, ESTACAO FROM REPLICATION_LOG WHERE REGISTRO = ? AND "
                             "TABELA = ? AND RECNO > ? AND FUNCAO IN ('E', 'I')%s ORDER BY RECNO DESC",
                             recno > 0 ? Format(" AND (RECNO_LINHA = %" PRId64 " OR RECNO_LINHA IS NULL)", recno)
                                             .GetText()
                                       : ""),
                      params);
  if (RowsCut(log))
    return ReadFailed(log);
  made = !log.IsEof() && ReadTrimmedText(log, "FUNCAO").GetText()[0] == 'I' && ReadInt64(log, "ESTACAO") == own_;
  log.Close();
  return true;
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
  if (RowsCut(log))
    return ReadFailed(log);
  // What a missing number holds here (a probe's marker, never an entry) is
  // no entry of the sender's.
  if (log.IsEof()) {
    log.Close();
    return true;
  }
  // The same entry: table, function (a deletion the sender passes over is a
  // deletion here), key, row and the stamps of the write. An entry carrying
  // the row carries the stamps of the row's last write: other ones say it
  // was written since.
  const char* function = Element(entry, 3)->GetText();
  const CTovVar logged = ReadTrimmedText(log, "FUNCAO");
  const CTovVar when(log.GetField("HORA_FUNCAO"));
  const CTovVar& time = *Element(entry, 10);
  const CTovReplicaDef* def = FindReplicaDef(Element(entry, 2)->GetText());
  const int64_t recno = def ? EntryRowRecno(*Element(entry, 7), def->keyField, Element(entry, 4)->ToInt64(),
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
  log.Close();
  // One that carries the row is never passed over: the row may have been
  // written since by the same database and user within the second of the
  // write held, its stamps unchanged, and the later write's own entry, in
  // the same packet, then carries nothing. An insert comes as a change of
  // the row (it is no row made again), a change as it is.
  const bool carriesRow =
      (std::strcmp(function, "I") == 0 || std::strcmp(function, "A") == 0) && Element(entry, 7)->Count() > 0;
  if (same && carriesRow) {
    if (std::strcmp(function, "I") == 0)
      held = CopyHolds::kEntryOfALaterWrite;
  } else if (same && stamped) {
    held = CopyHolds::kEntry;
  }
  // An insert carrying the row that this database deleted since, and sent:
  // the insert brings it back, as it would to any branch.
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

bool PacketApplier::LogDeletion(CachedTable& cached, int64_t key, int64_t recno, const CTovVar& user, char function)
{
  if (function == 'E' && !deletedAgain_.insert({cached.def->table, key, recno}).second)
    return true;
  const CTovVar sql = Format("INSERT INTO REPLICATION_LOG (RECNO,REGISTRO,TABELA,FUNCAO,ESTACAO,USUARIO,HORA_FUNCAO,"
                             "RECNO_LINHA) VALUES (GEN_ID(REPLICATION_LOG,1),%" PRId64 ",'%s','%c',%" PRId64
                             ",%" PRId64 ",CURRENT_TIMESTAMP,%" PRId64 ")",
                             key, cached.def->table, function, function == 'X' ? int64_t(sender_) : own_,
                             user.ToInt64(), recno);
  if (!cached.table->Execute(sql, false)) {
    ReportOnly(cached.table->GetErrorText());
    return false;
  }
  return true;
}

bool PacketApplier::DeletionKeptHere(const char* table, int64_t key, int64_t recno, bool& kept)
{
  kept = false;
  CTovTable log;
  if (!log.Open("REPLICATION_LOG", false, true, &registry_, -2)) {
    ReportOnly(log.GetErrorText());
    return false;
  }
  CTovVar params(ListDim{4, 1});
  params.Item(1) = CTovVar(int64_t(key));
  params.Item(2) = CTovVar(table);
  params.Item(3) = CTovVar(int64_t(recno));
  params.Item(4) = CTovVar(int64_t(sender_));
  log.QueryWithParams("SELECT FIRST 1 RECNO FROM REPLICATION_LOG WHERE REGISTRO = ? AND TABELA = ? AND "
                      "RECNO_LINHA = ? AND FUNCAO = 'X' AND ESTACAO = ?",
                      params);
  if (RowsCut(log))
    return ReadFailed(log);
  kept = !log.IsEof();
  log.Close();
  return true;
}

bool PacketApplier::ApplyEntry(const CTovVar& entry)
{
  EntrySituation s;
  EntryRow row;
  return ReadSituation(entry, s, row) && CarryOut(Decide(entry, s), entry, row);
}

// The entry's shape was checked when the packet was read (ReadPacketEntries).
bool PacketApplier::ReadSituation(const CTovVar& entry, EntrySituation& s, EntryRow& row)
{
  const CTovVar& function = *Element(entry, 3);
  s.central = own_ == 1;
  s.passedOver = std::strcmp(function.GetText(), "X") == 0;
  // A passed-over entry (a deletion whose key names a row again at the
  // sender) writes nothing, and the position moves past it; a copy's entry
  // it took with the copy likewise.
  if (!HeldSinceTheCopy(entry, s.copy))
    return false;
  if (s.passedOver || s.copy == CopyHolds::kEntry)
    return true;

  const CTovVar& table = *Element(entry, 2);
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
  const char kind = function.GetText()[0];
  s.arrival = kind == 'E' ? RowArrival::kDeletion : kind == 'I' ? RowArrival::kInsert : RowArrival::kChange;
  // A copy's insert of a row it holds, carrying the row as it is now, is a
  // change of that row.
  if (s.copy == CopyHolds::kEntryOfALaterWrite)
    s.arrival = RowArrival::kChange;
  s.withContents = contents.Count() > 0;
  // At the central database a client's upload speaks for that client's own
  // registry row only, and never for its number, release or owner. Other
  // rows' entries are passed over, not refused: a client's log may hold a
  // registry row it wrote while applying (the sender's row of a packet).
  const bool centralRegistry = registry && s.central;
  s.foreignRegistry = centralRegistry && (s.arrival == RowArrival::kDeletion || keyValue != sender_);
  if (s.foreignRegistry)
    return true;

  const CTovVar stationStamp = stampOwn_ ? CTovVar(int(own_)) : CTovVar(int(station.ToInt()));
  const CTovVar userStamp(int64_t(user.ToInt64()));
  // The row the entry names: its key and, when the entry says, its RECNO.
  const int64_t arrivingRecno = EntryRowRecno(contents, keyField, keyValue, registry);
  CTovTable& t = *cached->table;
  // The row the entry names comes first when the key holds more than one
  // (another row entered under a code here while the entry's row arrived).
  t.Query(arrivingRecno > 0 && KeyedByCode(cached->def->table, keyField)
              ? Format("SELECT * FROM %s WHERE %s = %" PRId64 " ORDER BY IIF(RECNO = %" PRId64 ", 0, 1), RECNO",
                       cached->def->table, keyField, keyValue, arrivingRecno)
              : Format("SELECT * FROM %s WHERE %s = %" PRId64, cached->def->table, keyField, keyValue));
  XSQLDA* area = RowsCut(t) ? nullptr : t.CurrentRowArea();
  // A row whose read was cut is not a row that is absent.
  if (!area)
    return ReadFailed(t);
  for (const char* needed : {keyField, "RECNO", "ACAO", "ULT_ESTACAO", "ULT_USUARIO", "ULT_HORA"})
    if (t.FindColumn(CTovVar(needed)) < 0) {
      std::string text = std::string("Tabela não encontrada ") + cached->def->table;
      Report(text.c_str());
      return false;
    }
  const bool found = !t.IsEof();
  const int64_t localRecno = found ? CTovVar(t.GetField("RECNO")).ToInt64() : 0;
  // What happened here last decides, for every key column alike: to the row
  // held under the key, or, with none held, to the row the entry names (a
  // deletion here of another row under that key, a code entered again
  // since, says nothing of this one).
  LocalEntry latest;
  if (!LatestLocalEntry(cached->def->table, keyValue, found ? 0 : arrivingRecno, latest))
    return false;
  const bool mineNotSent = NotYetSent(latest);
  // Under a key other than RECNO an entry names its row's RECNO too:
  // another RECNO than the row's here is another row under that key.
  s.otherRow = found && arrivingRecno > 0 && arrivingRecno != localRecno;
  if (found)
    s.held = mineNotSent ? RowHeld::kRowWithChangeNotSent : RowHeld::kRow;
  else if (mineNotSent)
    s.held = RowHeld::kNoRowDeletionNotSent;
  else if (latest.present && latest.function == 'E')
    s.held = RowHeld::kNoRowDeleted;
  else
    s.held = RowHeld::kNoRow;
  if (s.held == RowHeld::kRowWithChangeNotSent &&
      ((s.arrival == RowArrival::kInsert && s.otherRow) || (s.arrival == RowArrival::kDeletion && !s.otherRow)) &&
      !MadeHereNotSent(cached->def->table, keyValue, s.madeHereAfterDeletion,
                       KeyedByCode(cached->def->table, keyField) ? localRecno : 0))
    return false;
  if (s.central && s.held == RowHeld::kNoRow && !latest.present && !registry && arrivingRecno > 0) {
    s.neverHeld = true;
    if (s.arrival == RowArrival::kChange && s.withContents &&
        !DeletionKeptHere(cached->def->table, keyValue, arrivingRecno, s.deletedBySenderBefore))
      return false;
  }
  // A row this branch wrote last, coming back from the central database.
  s.ownComingBack = !s.central && !stampOwn_ && station.ToInt64() == own_;
  s.ownAlreadyHeld = found && s.ownComingBack && SameRow(t, area, contents, keyField, registry) &&
                     SameValue(CTovVar(t.GetField("ULT_ESTACAO")), stationStamp) &&
                     SameValue(CTovVar(t.GetField("ULT_USUARIO")), userStamp) &&
                     SameValue(CTovVar(t.GetField("ULT_HORA")), time);

  row.cached = cached;
  row.keyField = keyField;
  row.registry = registry;
  row.centralRegistry = centralRegistry;
  row.keyValue = keyValue;
  row.arrivingRecno = arrivingRecno;
  row.found = found;
  row.localRecno = localRecno;
  row.area = area;
  row.stationStamp = stationStamp;
  row.userStamp = userStamp;
  return true;
}

bool PacketApplier::CarryOut(ReceiverAction action, const CTovVar& entry, EntryRow& row)
{
  if (action == ReceiverAction::kNothing)
    return true;
  CachedTable* cached = row.cached;
  CTovTable& t = *cached->table;
  const char* keyField = row.keyField;
  const bool registry = row.registry;
  const int64_t keyValue = row.keyValue;
  const int64_t arrivingRecno = row.arrivingRecno;
  const bool found = row.found;
  const int64_t localRecno = row.localRecno;
  XSQLDA* area = row.area;
  const CTovVar& stationStamp = row.stationStamp;
  const CTovVar& userStamp = row.userStamp;
  const CTovVar& contents = *Element(entry, 7);
  const CTovVar& time = *Element(entry, 10);
  const CTovVar keyName(keyField);
  const CTovVar keyNumber = CTovVar(int64_t(keyValue));
  auto stamp = [&](const char* mark) {
    t.SetField("ACAO", CTovVar(mark));
    t.SetField("ULT_ESTACAO", stationStamp);
    t.SetField("ULT_USUARIO", userStamp);
    t.SetField("ULT_HORA", time);
  };
  switch (action) {
    case ReceiverAction::kNothing:
      return true;
    case ReceiverAction::kKeepDeletion:
      return LogDeletion(*cached, keyValue, arrivingRecno, userStamp, 'X');
    case ReceiverAction::kLogDeletion:
      return LogDeletion(*cached, keyValue, arrivingRecno, userStamp, 'E');
    case ReceiverAction::kLogHeldAgain:
      return LogRowAgain(*cached, keyValue, localRecno, KeyedByCode(cached->def->table, keyField) ? 'I' : 'A');
    case ReceiverAction::kDelete: {
      // The deletion and its stamp name the row by its RECNO: another row
      // under the key (one this database holds beside it) is not touched.
      const int64_t recno = arrivingRecno > 0 ? arrivingRecno : localRecno;
      if (!SavepointBeforeWrites())
        return false;
      stamp("e");
      if (!t.Post(true, CTovVar("RECNO"), CTovVar(int64_t(recno))) ||
          !t.Execute(Format("DELETE FROM %s WHERE %s = %" PRId64 " AND RECNO = %" PRId64, cached->def->table,
                            keyField, keyValue, recno),
                     true)) {
        ReportOnly(t.GetErrorText());
        return false;
      }
      return true;
    }
    case ReceiverAction::kReplace:
      // Another row entered elsewhere in the place of this one: it is
      // written as the row it is, and logged as an insert (a row marked "p"
      // and then written is logged so), so that it travels on as a new row
      // and not as a change of this one.
      if (!SavepointBeforeWrites())
        return false;
      t.SetField("ACAO", CTovVar("p"));
      if (!t.Post(true, CTovVar("RECNO"), CTovVar(int64_t(localRecno)))) {
        ReportOnly(t.GetErrorText());
        return false;
      }
      break;
    case ReceiverAction::kInsert:
      t.SetField(keyName, keyNumber);
      break;
    case ReceiverAction::kTakeBack:
      if (!found)
        t.SetField(keyName, keyNumber);
      break;
    case ReceiverAction::kUpdate:
      break;
  }
  for (int32_t i = 1; i <= contents.Count(); ++i) {
    const CTovVar& pair = *Element(contents, i);
    const CTovVar& column = *Element(pair, 1);
    const CTovVar& value = *Element(pair, 2);
    if (!IsContentColumn(column.GetText(), keyField, registry, row.centralRegistry))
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
  // A row new here is inserted as an insert, so that it is logged and
  // travels on to the databases that lack it too; a row found here is
  // written as a change, so that it travels on too. A row this branch wrote
  // last, coming back to it (a branch restored from a backup lacks its own
  // later writes), is taken in without a log entry: logged, it would carry
  // this database's number and go up again as a new change of its own. It
  // is marked "r", which no trigger logs and which, unlike a placeholder's
  // "p", makes a later change of the row here log a change, not an insert.
  stamp(action == ReceiverAction::kTakeBack ? "r" : action == ReceiverAction::kInsert ? "i" : "a");
  // A new row under a code may meet one another workstation is entering
  // (below): that refusal is told to the caller, not asked about.
  const bool written = !found ? t.Insert(true, registry || !KeyedByCode(cached->def->table, keyField))
                              : t.Post(true, CTovVar("RECNO"), CTovVar(int64_t(localRecno)));
  // A row of this database's own range coming back (a branch restored from
  // a backup) moves its generators past it.
  if (written && !KeepGeneratorsPastArrivingRow(t, *cached->def, own_, arrivingRecno, keyValue, contents,
                                                 Element(entry, 8)->ToInt64() == own_)) {
    ReportOnly(t.GetErrorText());
    return false;
  }
  if (written)
    return true;
  // A row another workstation is entering under the key, not yet committed,
  // holds it (the engine refuses a second row under the key, or the lock):
  // the row arriving waits for a later run, with the entries after it, and
  // the caller is told why.
  const int32_t sqlCode = gDatabase ? gDatabase->GetLastSqlCode() : 0;
  if (!found && !registry && (sqlCode == -803 || sqlCode == -901 || sqlCode == -913)) {
    ReportOnly(Format("O registro %" PRId64 " da tabela %s está sendo incluído em outra estação e ainda não foi "
                      "gravado lá: ele e as alterações seguintes ficam para a próxima replicação.",
                      keyValue, cached->def->table)
                   .GetText());
    return false;
  }
  ReportOnly(t.GetErrorText());
  return false;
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
    if (!CopiedLogEnd(registry_, copiedEnd_)) {
      Report(registry_.GetErrorText());
      registry_.Rollback();
      registry_.Close();
      return false;
    }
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

  for (int32_t i = 2; i <= inner.Count(); ++i) {
    const CTovVar& entry = *Element(inner, i);
    const int64_t number = Element(entry, 1)->ToInt64();
    if (number <= applied)
      continue;
    // Each entry is applied whole or not at all: a failure halfway (a row
    // marked before its contents were refused, a stamp written before its
    // deletion failed) goes back to the savepoint the entry took before its
    // first write (SavepointBeforeWrites), and the entries before it stay.
    savepoint_ = false;
    if (!ApplyEntry(entry)) {
      result = false;
      if (savepoint_ && !registry_.Execute(CTovVar("ROLLBACK TO SAVEPOINT RPL_ENTRADA"), false))
        readFailed_ = true;  // what the entry wrote could not be undone: nothing is committed
      break;
    }
    if (savepoint_ && !registry_.Execute(CTovVar("RELEASE SAVEPOINT RPL_ENTRADA ONLY"), false)) {
      ReportOnly(registry_.GetErrorText());
      result = false;
      readFailed_ = true;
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

void SetAppliedEntryHook(AppliedEntryHook hook, void* data)
{
  gAppliedEntryHook = hook;
  gAppliedEntryData = data;
}

bool ApplyReplicationPacket(const CTovVar& packet, bool quiet, CTovVar* errorText, bool* unreadable)
{
  PacketApplier applier(quiet, errorText, unreadable);
  return applier.Run(packet);
}

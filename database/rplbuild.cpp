// Building a replication packet from the change log: the entries after a
// log number, with the current contents of the rows they name.
#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/columnvalue.h"
#include "base/format.h"
#include "base/pack.h"
#include "base/serialize.h"
#include "database/replication.h"
#include "database/rplpacket.h"
#include "database/rplpacket_internal.h"
#include "database/tovtable.h"
#include "database/upkeep.h"

using namespace rplpacket;

CTovVar gPacketTables(ListDim{0, 1});

namespace {

// Firebird refuses IN lists of more than 1500 items; a packet may name 2000
// rows of one table.
const int32_t kKeysPerQuery = 500;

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
  // For a client's download: how far its log was applied here.
  CTovVar acknowledged;
};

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
  const int64_t packetStart = start;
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
  // The deletions of the packet that do not name their RECNO, by the key
  // they name.
  std::unordered_map<std::string, std::vector<int32_t>> deletions;
  // Under a code, the RECNO of the row each entry names, by the entry's
  // position (when the log kept it): the row under the code when the packet
  // is made may be another one, entered after that row was deleted.
  std::unordered_map<int32_t, int64_t> namedRecno;

  while (start < scan.last && inner.Count() == 1) {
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
      CTovVar sql = scan.ofDatabase >= 1
                        ? Format("SELECT * FROM REPLICATION_LOG WHERE RECNO > %" PRId64 " AND RECNO < %" PRId64
                                 " AND ESTACAO = %d ORDER BY RECNO",
                                 start, upper, scan.ofDatabase)
                        // A download carries the receiver's own writes too, as
                        // they stand here: a branch restored from a backup lacks
                        // those it made since, and takes them back; one that holds
                        // them writes nothing.
                        : Format("SELECT * FROM REPLICATION_LOG WHERE RECNO > %" PRId64 " AND RECNO < %" PRId64
                                 " ORDER BY RECNO",
                                 start, upper);
      log.Query(sql);
      if (RowsCut(log))
        return BodyOutcome::kFailed;
      found = !log.IsEof();
    } while (!found && !open && end <= scan.last);
    if (!found) {
      // Every settled log number was looked at: none is for this packet. The
      // rest waits for the transaction that holds the next number.
      start = std::max(start, std::min(scan.settled, scan.last));
      break;
    }
    for (; !log.IsEof() && inner.Count() <= limit; log.Next()) {
      start = ReadInt64(log, "RECNO");
      CTovVar tableName = ReadTrimmedText(log, "TABELA");
      const CTovReplicaDef* def = FindReplicaDef(tableName.GetText());
      if (!def)
        continue;
      CTovVar function(log.GetField("FUNCAO"));
      // A probe's marker, or an entry passed over, writes nothing anywhere;
      // but a client's deletion kept passed over (of a row never held here)
      // goes back to that client alone, as a deletion: restored from a
      // backup that holds the row, the client loses it.
      if (std::strcmp(function.GetText(), "X") == 0) {
        if (scan.ofDatabase >= 1 || scan.forDatabase < 1 || ReadInt64(log, "ESTACAO") != scan.forDatabase)
          continue;
        function = CTovVar("E");
      }
      CTovVar& tableRow = PacketTableRow(def, log);
      const int64_t key = ReadInt64(log, "REGISTRO");
      // Under a code every entry names its row by the RECNO too, which the
      // log keeps beside the key: a deletion removes that row only, never
      // another one entered under the code since.
      const int64_t rowRecno = ReadInt64(log, "RECNO_LINHA");
      const bool underCode = rowRecno > 0 && KeyedByCode(def->table, def->keyField);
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
      const CTovVar identity = Format("%s_%" PRId64, tableName.GetText(), key);
      entry.Item(11) = identity;
      const int32_t position = inner.Count() + 1;
      const char kind = function.GetText()[0];
      const bool deletionOfItsRow = kind == 'E' && underCode;
      if (underCode)
        namedRecno[position] = rowRecno;
      if (deletionOfItsRow) {
        CTovVar pair(ListDim{2, 1});
        pair.Item(1) = CTovVar("RECNO");
        pair.Item(2) = CTovVar(int64_t(rowRecno));
        entry.Item(7).Append(pair);
      }
      // Every key is looked up, deleted ones too: a deletion that does not
      // name its row's RECNO and whose key names a row again by the time the
      // packet is made is passed over.
      CTovVar& keys = tableRow.Item(4);
      const CTovVar keyValue = CTovVar(int64_t(key));
      if (!deletionOfItsRow && keys.Find(keyValue, 0) < keys.Base())
        keys.Append(keyValue);
      if (kind == 'I') {
        carrier[identity.GetText()] = position;
      } else if (kind != 'E') {
        auto held = carrier.emplace(identity.GetText(), position);
        // Under a code, a change of another row than the one the carrier
        // names: that row was replaced since by a row another database
        // entered, whose deletion and insert are not in this packet (an
        // upload holds only this database's own entries, a download none of
        // the receiver's). The later row is the one the packet can carry, on
        // its first change here.
        if (!held.second && underCode) {
          auto named = namedRecno.find(held.first->second);
          if (named != namedRecno.end() && named->second != rowRecno)
            held.first->second = position;
        }
      } else {
        // A deletion that names its RECNO deletes that row only: a carrier
        // of another row under the code still brings that row.
        auto held = carrier.find(identity.GetText());
        if (held != carrier.end()) {
          auto named = namedRecno.find(held->second);
          if (!deletionOfItsRow || named == namedRecno.end() || named->second == rowRecno)
            carrier.erase(held);
        }
        if (!deletionOfItsRow)
          deletions[identity.GetText()].push_back(position);
      }
      inner.Append(entry);
    }
    if (RowsCut(log))
      return BodyOutcome::kFailed;
    // A window of entries of undeclared tables only: the scan goes on past it.
  }
  if (inner.Count() < 2) {
    // Only a log whose numbers carry their unique key proves a missing one
    // dead: without it the scan passes numbers still held by open
    // transactions, and a position stored past one of them would never
    // bring its entry.
    if (scan.ofDatabase >= 1 || scan.forDatabase < 1 || start <= packetStart || !scan.probe)
      return BodyOutcome::kNothing;
    // (Download) the numbers looked at held nothing for the receiver but its
    // own entries (and entries that write nothing anywhere): a passed-over
    // entry under the last of them, every number up to it settled, takes its
    // position there, so that a copy of the receiver given a new number
    // starts its download past them. The entry names no table, row or time:
    // no receiver takes it for a deletion.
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
        const CTovVar identity = Format("%s_%" PRId64, table, ReadInt64(rows, keyField));
        // The key names a row again: it was made again after the deletions
        // of this packet, by a later entry of this log (in this packet or a
        // later one, or the receiver's own, which it holds). Those deletions
        // would remove the receiver's row under that key, which may be that
        // very row: they go as passed-over entries, and the later entry
        // brings the row.
        auto deleted = deletions.find(identity.GetText());
        if (deleted != deletions.end())
          for (int32_t position : deleted->second)
            ElementRef(ElementRef(inner, position), 3) = CTovVar("X");
        auto at = carrier.find(identity.GetText());
        // Its last entry here is a deletion, and the entry that made the row
        // again comes in a later packet: nothing rides on it here.
        if (at == carrier.end())
          continue;
        // The row under the code is another one than the entry names (that
        // one was deleted and the code entered again by a later entry, which
        // brings this row): the entry carries nothing.
        auto named = namedRecno.find(at->second);
        if (named != namedRecno.end() && named->second != ReadInt64(rows, "RECNO"))
          continue;
        if (CarryRow(rows, stamps, keyField, scan.ofDatabase, ElementRef(inner, at->second), bodyBytes) ==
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
    // The entries of a copied log are the central database's: those it
    // logged for the branch whose number this copy took came from that
    // branch, and the central database holds them. The copy's own entries
    // come after its end.
    int64_t copiedEnd = 0;
    if (!CopiedLogEnd(log, copiedEnd))
      return finish(PACKET_ERROR);
    start = std::max(start, copiedEnd);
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
  // tried again, half as many each time, down to a single one.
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
    if (entries <= 1 || limit <= 1) {
      // No packet can ever carry this row: the log stays before it, and the
      // caller says which row it is and what to do.
      const CTovVar& entry = ElementRef(inner, inner.Count());
      if (failureText)
        *failureText = Format("Registro %" PRId64 " da tabela %s grande demais para um pacote de replicação "
                              "(mais de %d MB): o envio das alterações para nele. Diminua o registro (retire ou "
                              "reduza os anexos, por exemplo) e replique de novo.",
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

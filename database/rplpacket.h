#pragma once
// Replication packets: a batch of REPLICATION_LOG entries of one database
// together with the current contents of the rows they name, built from the
// log and applied to another database.
//
// A packet is the serialised form of the list [sender's database number
// (int64), format version 65539, last log number examined (int64), the
// packed (bzip2) serialised inner list, product code]. The inner list holds
// a header [sender, 65539, the receiver's acknowledged position or null,
// 7 nulls, 51 "X"] and then one entry per log row:
// [log RECNO, table, function "I"/"A"/"E", key value, key column, the
// sender's table version, [[column, value] ...], database where the change
// was made, user, time as 14 digits, "TABLE_KEY"].

#include <cstdint>

#include "base/tovvar.h"

// The product code that packets carry and check (9). Defined weak here so
// that the application object may own the definition.
extern int32_t gProductCode;

constexpr int32_t kPacketFormatVersion = 65539;

// Element of the inner list's header that, in a packet the central database
// builds for a client, holds how far that client's own log had been applied
// at the central database when the packet was made (int64): the client keeps
// a change of its own made after that number. Other packets leave it null.
constexpr int32_t kHeaderAcknowledged = 3;

// The longest unpacked inner list a packet may carry. Read into values, a
// list takes up to fifteen times its serialised bytes: 24 MiB keeps the
// applier of the largest accepted packet (about 400 MB at worst) under
// 512 MB, and still carries 2000 entries of rows of 12 KB each.
constexpr int32_t kMaxPacketBodyBytes = 24 << 20;

// The longest packet a builder makes: the body packed (bzip2 grows bytes
// that do not compress by at most 1 % and 600 bytes) in the outer list.
constexpr int32_t kMaxPacketBytes = kMaxPacketBodyBytes + kMaxPacketBodyBytes / 50 + 65536;

// Rows [table, key column, version (int64), [key values]] of every replicated
// table a build of this process has met. Builds must not overlap.
extern CTovVar gPacketTables;

enum PacketBuildStatus : int32_t {
  PACKET_BUILT = 0,          // out holds a packet
  PACKET_NOTHING = 1,        // nothing left to send from start on
  PACKET_NOT_RELEASED = 2,   // the central database has not released that client
  PACKET_ERROR = 3,          // a read failed or a row matched no entry: nothing sent
  PACKET_ROW_TOO_LARGE = 4,  // the next entry's row alone passes kMaxPacketBodyBytes: nothing sent
};

// Builds the packet of the log entries after start: with ofDatabase >= 1 the
// entries made in that database (a client's upload), otherwise the entries
// not made in forDatabase (the central database preparing a client's
// download). At most batch (10 ... 2000) entries, fewer when their rows
// would make the unpacked body longer than kMaxPacketBodyBytes, which the
// receiver refuses. out is the empty text when no packet was built; start
// ends on the last log number examined. Windows of the log without entries
// for the packet are passed over, so start reaches the last log number when
// nothing is left. Only a single row that no packet can carry stops it:
// start stays where it was and the result is PACKET_ROW_TOO_LARGE, with a
// text naming its table and key, and what to do, in failureText (when given).
CTovVar& BuildReplicationPacket(CTovVar& out, int64_t& start, int32_t forDatabase, int32_t ofDatabase,
                                int32_t batch, PacketBuildStatus* status = nullptr,
                                CTovVar* failureText = nullptr);

// Checks a received packet and writes its entries into the local tables in
// one transaction, then records in RPL_DATABASES how far the sender's log
// has been applied. True when every entry was applied or the packet had
// been applied before. Failure texts go to errorText when given, else to a
// message box (unless quiet); unreadable tells that the packet itself could
// not be read, so that the caller may fetch it again without asking.
//
// A packet writes only tables that carry a replication declaration, through
// the declared key column, with values that fit the columns.
bool ApplyReplicationPacket(const CTovVar& packet, bool quiet, CTovVar* errorText = nullptr,
                            bool* unreadable = nullptr);

// For tests: told, for every entry the applier decides on, the entry and
// the decision of the receiver's rule ("nothing", "insert", "update",
// "replace", "take-back", "delete", "log-held-again", "keep-deletion",
// "log-deletion"). A write that then fails is undone with its entry, which
// is decided again when it comes again. Set only while no replication runs
// (null: nobody is told).
using AppliedEntryHook = void (*)(const CTovVar& entry, const char* decision, void* data);
void SetAppliedEntryHook(AppliedEntryHook hook, void* data);

// A client told how far the central database applied its log (a download
// packet's header, or the server's answer before an upload): the number is
// kept in the client's own registry row, and a log that ends before it (the
// database was restored from a backup) moves past it, and its tables'
// generators move past the numbers handed out since the backup, all of it
// inside the transaction (a rollback undoes the moves too). The first form
// runs in the given table's transaction, the second in a transaction of its
// own that it commits (the moves take effect only at that commit: until
// then other connections draw the numbers they skip, so the transaction
// holds nothing else). False with the reason in failure.
class CTovTable;
bool CatchUpWithCentral(CTovTable& transaction, int32_t own, int64_t acknowledged, CTovVar& failure);
bool CatchUpWithCentral(int32_t own, int64_t acknowledged, CTovVar& failure);

// A cut of the catch-up at a chosen step, as a lost connection or a killed
// process makes it: before each of its writes the catch-up asks the given
// routine (with the generator it is about to move, or "RPL_DATABASES" before
// the registry row), and a false answer ends it there as a failure, its
// transaction rolled back by the caller. For tests; set only while no
// replication runs (null: never cut).
using CatchUpStepHook = bool (*)(const char* step, void* data);
void SetCatchUpStepHook(CatchUpStepHook hook, void* data);

// ---- reading a received packet, before any table is looked at ------------------------------

// What the outer list of a packet says.
struct PacketOuter {
  int32_t sender = 0;         // 1 ... 1023
  int64_t lastExamined = 0;   // the sender's last log number in this packet
  CTovVar body;               // the packed inner list
};

// Reads and checks the outer list. Null when it is sound, else the failure
// text; unreadable tells that the bytes are no packet at all (fetching them
// again may help), as opposed to a packet of another version or system.
const char* ReadPacketOuter(const CTovVar& packet, PacketOuter& out, bool& unreadable);

// Unpacks the body (with the unpacker's own boxes when showErrors), refusing
// one beyond kMaxPacketBodyBytes, and checks the shape of every entry: its fields of the right kinds, its time a real
// date and time of 14 digits, its content columns plain identifiers. Null
// when the inner list can be applied, else the failure text; unreadable as
// above. Tables, versions and column types are the applier's to check.
const char* ReadPacketEntries(const CTovVar& body, bool showErrors, CTovVar& inner, bool& unreadable);

// The checks of ReadPacketEntries on an inner list already read.
const char* CheckPacketEntries(const CTovVar& inner);

// Whether a content value can go into a column of that SQL type (the
// XSQLVAR sqltype, null flag included): texts into text columns, numbers
// into number columns, dates and times only when every field is within its
// calendar range (all zeros: empty).
bool PacketValueFitsColumnType(int32_t sqltype, const CTovVar& value);

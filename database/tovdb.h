#pragma once
// CTovDb: one attachment to a Firebird database. The only code that calls the
// Firebird client; every client call runs inside one failure protocol that
// names the operation, collects the server's messages and asks the user
// "Retentar ?" (through the message answer hook), repeating the call on Yes.

#include <ibase.h>

#include <cstdint>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/columnvalue.h"
#include "base/containers.h"

class CTovTable;

// Why an attachment was refused, as the engine's status tells it: only a
// database that is not there may be created; a refused account or a server
// that does not answer is something else to mend.
enum class AttachFailure { kNone, kNotFound, kLoginRefused, kUnreachable, kOther };

// Why a creation failed: no room on the disk (or the user's quota), a file
// already at the place (another program created it meanwhile), or another
// cause the engine's lines tell.
enum class CreateFailure { kNone, kNoRoom, kExists, kOther };

// Held for the whole of every connection operation, retry questions on the
// main thread included: a thread that reaches the database while the user is
// being asked waits. A worker lets go of it while its question waits for the
// main thread, which would otherwise never get to show it.
extern std::recursive_mutex gDbLock;

// GUI thread: lets go, while it lives, of every level of gDbLock this thread
// holds through the connections' operations (a retry question it is asking),
// and takes them back when it goes. For a wait on a worker that may itself be
// waiting for that lock, as a worker's question lets go of it.
class DbLockLetGo {
 public:
  DbLockLetGo();
  ~DbLockLetGo();
  DbLockLetGo(const DbLockLetGo&) = delete;
  DbLockLetGo& operator=(const DbLockLetGo&) = delete;

 private:
  const int depth_;
};

class CTovDb;
// The first connection constructed: the program's default connection.
extern CTovDb* gDatabase;

// Serial number of the next output descriptor area.
extern int32_t gAreaSerial;

// What the user is told when a lost connection was attached again: the
// first line, then what became of the work in progress.
extern const char kConnectionRenewedText[];
extern const char kLostWorkText[];      // uncommitted locks and writes
extern const char kInterruptedText[];   // the operation must be repeated
extern const char kLostReadText[];      // an open cursor's rows
extern const char kCommitKeptText[];    // a commit whose answer was lost went in
extern const char kCommitUnknownText[]; // ... and nothing tells whether it did

// The table of commit marks: a transaction with writes stores a mark of its
// own in it just before its commit, so that a commit whose answer was lost
// with the connection can be looked for on the new attachment.
// The table has no index (see WriteCommitMark).
extern const char kCommitMarkTable[];   // "CONFIRMACOES" (MARCA, HORA)
void TellConnectionRenewed(const char* detail);

class CTovDb;
// Called, under gDbLock and on the thread that attached again, after a lost
// connection was attached again and its tables let go of the old handles:
// what a lost attachment took with it (a lock held for the program's whole
// run) is taken again here.
using ReattachHook = void (*)(CTovDb* connection);
void AddReattachHook(ReattachHook hook);

// One value per thread: the texts a connection keeps about the last failure
// and the last statement belong to the thread that caused them, so a worker
// reading its own failure never sees (or holds a pointer into) the text of
// another thread's later statement.
template <class T>
class PerThreadValue {
 public:
  PerThreadValue() = default;
  explicit PerThreadValue(const T& initial) : initial_(initial) {}

  T& Get() const
  {
    std::lock_guard<std::mutex> guard(mutex_);
    auto found = values_.find(std::this_thread::get_id());
    if (found == values_.end())
      found = values_.emplace(std::this_thread::get_id(), initial_).first;
    return found->second;
  }
  operator T&() const { return Get(); }
  template <class U>
  PerThreadValue& operator=(U&& value)
  {
    Get() = std::forward<U>(value);
    return *this;
  }
  template <class U>
  PerThreadValue& operator+=(U&& value)
  {
    Get() += std::forward<U>(value);
    return *this;
  }
  const char* c_str() const { return Get().c_str(); }
  void clear() { Get().clear(); }
  bool empty() const { return Get().empty(); }

 private:
  T initial_{};
  mutable std::mutex mutex_;
  // Nodes of a map never move: a reference handed to a thread stays valid.
  mutable std::map<std::thread::id, T> values_;
};

// While one of these lives on a thread, the failure protocol asks no retry
// question on that thread: a failed call fails at once, as after No. Work
// whose transaction may hold record locks runs under it, so that nobody is
// asked while others wait on those locks: it rolls back or commits first and
// asks afterwards.
class RetryQuestionsOff {
 public:
  RetryQuestionsOff();
  ~RetryQuestionsOff();
  RetryQuestionsOff(const RetryQuestionsOff&) = delete;
  RetryQuestionsOff& operator=(const RetryQuestionsOff&) = delete;
  static bool Active();
};

class CTovDb {
 public:
  CTovDb();
  CTovDb(const char* user, const char* password, const char* path);
  ~CTovDb();
  CTovDb(const CTovDb&) = delete;
  CTovDb& operator=(const CTovDb&) = delete;

  // path: server, colon, path of the file on the server ("host:/x/y.fdb",
  // "host/port:/x/y.fdb"), or a bare file path for the embedded engine.
  bool Open(const char* user, const char* password, const char* path);
  // Why the calling thread's last Open on this connection failed, and the
  // engine's own lines about it (without the operation's name or the
  // question); kNone and "" after a successful one.
  AttachFailure GetAttachFailure() const { return attachFailure_.Get(); }
  const char* GetAttachMessages() const { return attachMessages_.c_str(); }
  // Tables still open on the connection are closed first (what they did not
  // commit is rolled back); the connection is then closed all the same, but
  // the call returns false with their names in the error text.
  bool Close();
  // Creates the database file (ISO8859_1) and detaches. False when it was
  // not created. A failure is told here, asked about ("Retentar ?", in the
  // user's words when the engine names the cause), except a file already at
  // the place, which no retry mends: that one is left to the caller
  // (GetCreateFailure), with its text in the error text. What a failed
  // creation began is removed; a file that was there before never is.
  bool CreateDatabase(const char* user, const char* password, const char* path);
  // Why the calling thread's last CreateDatabase failed (kNone after success).
  CreateFailure GetCreateFailure() const { return createFailure_.Get(); }

  bool IsOpen() const { return (flags_ & 1) != 0; }
  void SetOpen(bool open) { flags_ = open ? uint8_t(flags_ | 1) : uint8_t(flags_ & ~1); }
  // The calling thread's own texts: they stay as they are until this thread's
  // next operation on the connection, whatever other threads do meanwhile.
  const char* GetErrorText() const { return errorText_.c_str(); }
  const char* GetLastSql() const { return lastSqlSet_.Get() ? lastSql_.c_str() : nullptr; }
  int32_t GetLastSqlCode() const { return lastSqlCode_.Get(); }
  int32_t GetLastFetchResult() const { return lastFetch_; }
  int32_t GetLastSegmentResult() const { return lastSegment_; }
  isc_db_handle* Handle() { return &db_; }

  // When the status vector holds an error: writes "operation: messages" into
  // the error text, shows it when asked, true.
  bool CheckStatus(const char* operation, bool show);
  // Keeps text as the calling thread's error text; shows it when asked.
  void SetErrorText(const std::string& text, bool show);

  // ---- transactions (a transaction is the address of the caller's handle) ----
  bool StartOwnTransaction();
  bool EndOwnTransaction(bool commit);
  // ask false: a failure asks nothing and leaves the handle 0 (the caller
  // meets it at the next use).
  bool StartTransaction(isc_tr_handle* handle, bool readOnly, bool wait, const char* tableName,
                        bool exclusive, bool ask = true);
  // mark: the commit mark the transaction stored (or null): when the commit's
  // answer is lost with the connection and the user's Yes attaches again,
  // the mark tells whether the commit went in (true, and the user hears so),
  // did not (false, the work is told as lost) or nobody can tell (false, and
  // the user is told how to check).
  bool EndTransaction(isc_tr_handle* handle, bool commit, bool ask, const char* mark = nullptr);
  bool CommitRetaining(isc_tr_handle* handle, bool ask, const char* mark = nullptr);
  // Whether this database keeps commit marks: the table exists with its
  // columns MARCA and HORA (an index it may still carry from earlier
  // versions changes nothing but the cost; the index upkeep removes it).
  bool HasCommitMarks();
  // Stores a new commit mark (in mark) in the transaction, and removes marks
  // of this connection's earlier commits, a batch at a time, in a
  // transaction of its own. The insert is prepared once per attachment: a
  // reattachment, a schema statement run through this connection and its
  // close let go of it. The mark handed back is the stored UUID, the row's
  // record key, by which the lookup reads that row alone, and the number of
  // the transaction, whose end the lookup waits for only while it runs. A mark
  // that cannot be written (no rights on the table, say) leaves mark empty:
  // nothing is asked and the texts stay. False only when the connection was
  // lost meanwhile: that is met as by any statement (the user is asked).
  bool WriteCommitMark(isc_tr_handle* handle, std::string& mark);
  bool RollbackRetaining(isc_tr_handle* handle, bool ask);
  isc_tr_handle OwnTransaction() const { return ownTransaction_; }

  // ---- statements ----
  bool AllocStatement(isc_stmt_handle* statement);
  bool DropStatement(isc_stmt_handle* statement);
  bool FreeStatement(isc_stmt_handle* statement);
  bool SetCursorName(isc_stmt_handle* statement, const char* name);
  // Prepares (unless *lastText holds the same text), describes and executes a
  // statement. The output area in *out belongs to the caller's slot.
  // shownSql, when given, is what the last statement text shows instead (the
  // values written into it), so that a retry question names the row.
  bool Prepare(const char* sql, char** lastText, isc_stmt_handle* statement, isc_tr_handle* transaction,
               XSQLDA* in, XSQLDA** out, bool ask, int32_t* areaSize, const char* shownSql = nullptr);
  // False at the end of the rows and when the fetch failed; *failed (when
  // given) tells the two apart: a failure, a read cut by a lost connection
  // included, is never the end of the rows.
  bool Fetch(isc_stmt_handle* statement, XSQLDA* out, bool* failed = nullptr);
  // How a prepared SELECT names the relation of each column of its result,
  // as the engine describes it (isc_info_sql_relation_alias): the alias the
  // query gives the relation, "" for a relation named without one and for a
  // column of no relation. False, with aliases empty, when the engine could
  // not be asked.
  bool DescribeRelationAliases(isc_stmt_handle* statement, std::vector<std::string>& aliases);
  bool ExecuteImmediate(const char* sql, isc_tr_handle* transaction, XSQLDA* in, bool ask, XSQLDA* out);

  // Output areas: n variables, each with its value buffer (sqllen + 32) and,
  // for nullable columns, its null indicator; a serial number behind them.
  static XSQLDA* NewDescriptorArea(int32_t variables);
  static void AllocateBuffers(XSQLDA* area);
  static void FreeDescriptorArea(XSQLDA** area);
  static void CopyDescriptorArea(XSQLDA** target, const XSQLDA* source);
  static int32_t AreaSerial(const XSQLDA* area);
  static int32_t AreaBytes(int32_t variables);

  // ---- blobs ----
  bool ReadBlob(void** block, int32_t* size, ISC_QUAD* blobId, isc_tr_handle* transaction);
  bool GetBlobSize(int32_t* size, ISC_QUAD* blobId, isc_tr_handle* transaction);
  bool WriteBlob(void* block, int32_t size, ISC_QUAD* blobId, isc_tr_handle* transaction);

  // ---- dates and times ----
  void EncodeTimestamp(ISC_TIMESTAMP* out, const DbTimestamp& in);
  void DecodeTimestamp(DbTimestamp* out, const ISC_TIMESTAMP& in);
  void EncodeDate(ISC_DATE* out, const DbDate& in);
  void DecodeDate(DbDate* out, const ISC_DATE& in);
  void EncodeTime(ISC_TIME* out, const DbTime& in);
  void DecodeTime(DbTime* out, const ISC_TIME& in);

  // Statements the server prepared on this connection (prepared statements
  // and immediate executions): a measure of how often texts are re-prepared.
  int64_t PrepareCount() const { return prepares_; }

  // Generators known to exist, remembered for the life of the connection;
  // any schema statement run through it (CREATE, ALTER, DROP...) forgets them.
  bool KnowsGenerator(const std::string& upperName);
  void NoteGenerator(const std::string& upperName);
  void ForgetGenerators();

  // Whether the calling thread's last operation on this connection was cut
  // by a lost connection that the user then had attached again.
  bool WasReattached() const { return reattached_.Get(); }
  // How many times the connection was attached again after it was lost.
  uint32_t Reattachments() const { return reattachments_; }

  // ---- open tables ----
  void RegisterTable(CTovTable* table);
  void UnregisterTable(CTovTable* table);
  // Copies of the registered table addresses, taken under gDbLock.
  int32_t RegisteredTableCount();
  CTovTable* RegisteredTable(int32_t i);

 private:
  enum AskMode { ASK_NEVER, ASK_ALWAYS, ASK_CALLER };
  // What a call does when the user's Yes attached the lost connection again:
  // calls that only need the attachment run again; calls on a transaction,
  // statement or blob of the lost attachment end (their wrapper decides);
  // detaching and creating never attach again.
  enum class AfterReattach { kRepeat, kEnd, kNever };

  // The failure protocol around one client call (which writes status_).
  template <class Call>
  bool Protected(const char* operation, int attempts, bool ask, bool showInfo, Call&& call,
                 AfterReattach after = AfterReattach::kEnd);
  // Attaches again with the path and parameters of the last Open, after the
  // server went away; the tables drop what belonged to the lost attachment.
  bool Reattach();
  // The tables open on this connection, as a copy (closing a table
  // unregisters it); the caller holds the lock.
  std::vector<CTovTable*> OpenTablesLocked() const;
  // Whether a statement cut by a reattachment may run again in a new
  // transaction (starting one when needed): only in a table's transaction
  // whose uncommitted work did not go with the lost attachment (such work is
  // never redone in silence).
  bool MayRunAgain(isc_tr_handle* transaction);
  void TellInterrupted(const char* detail);
  // After a call that a reattachment ended: tells the user, false.
  bool Interrupted(const char* detail);
  // sent: when the commit was asked for (a mark not found after days may
  // have been removed as old).
  bool EndedWithLostAttachment(isc_tr_handle* handle, bool commit, const char* mark,
                               std::chrono::steady_clock::time_point sent = {});
  // Looks for a commit mark on the current attachment: 1 found, 0 not there,
  // -1 not known (unreadable, or its transaction still in flight past the
  // bound).
  int FindCommitMark(const std::string& mark);
  // A mark whose commit is known to have gone in: removed by a later marked
  // commit, or at the close.
  void KeepCommitMark(const char* mark);
  // Removes a batch of kept marks once there are enough of them.
  void RemoveKeptMarks();
  // Inserts the mark bound in `in` in the transaction, through a statement
  // prepared once per attachment, and reads the row's record key into
  // `out`; asks nothing. A failure lets go of the
  // statement (the next mark prepares it again).
  bool InsertCommitMark(isc_tr_handle* handle, XSQLDA* in, XSQLDA* out);
  // Lets go of the prepared mark insert. On a live attachment it is freed;
  // one of an attachment that went is only forgotten (the client may give
  // its handle number to a statement of the new attachment).
  void ForgetMarkStatement(bool free);
  // A schema statement run in `transaction`: the schema changes when that
  // transaction commits, which a statement kept prepared on one of the
  // changed tables would refuse ("object in use"). Until it ends the mark
  // insert is prepared for each mark and let go of at once.
  void NoteSchemaChange(const char* sql, isc_tr_handle* transaction);
  // The transaction `handle` (its value before the call) has ended, or its
  // changes went in or were undone (a retaining end).
  void SchemaSettled(isc_tr_handle handle);
  // At the close: removes this connection's marks and those left over from
  // connections that ended without closing; asks nothing.
  void DropCommitMarks();
  // Runs one statement in a transaction of its own (never the connection's
  // own one) that asks nothing, committed when asked; the calling thread's
  // texts stay as they were. False when any step failed.
  bool RunAside(const char* tpb, size_t tpbLength, const std::string& sql, XSQLDA* in, XSQLDA* out, bool commit);
  // The single integer a statement selects, read aside; -1 when it could not
  // be read.
  int64_t ReadCount(const char* sql);
  bool PrepareOnce(const char* sql, char** lastText, isc_stmt_handle* statement, isc_tr_handle* transaction,
                   XSQLDA* in, XSQLDA** out, bool ask, int32_t* areaSize, const char* shownSql);
  void AppendStatusMessages();
  void SetLastSql(const char* sql);
  bool Detach();

  isc_db_handle db_ = 0;
  char dpb_[2048];
  ISC_STATUS_ARRAY status_;
  int32_t lastFetch_ = 0;
  int32_t lastSegment_ = 0;
  PerThreadValue<std::string> errorText_;
  uint8_t flags_ = 0;
  PerThreadValue<std::string> lastSql_;
  PerThreadValue<bool> lastSqlSet_;
  PerThreadValue<int32_t> lastSqlCode_;
  PerThreadValue<AttachFailure> attachFailure_{AttachFailure::kNone};
  PerThreadValue<std::string> attachMessages_;
  PerThreadValue<CreateFailure> createFailure_{CreateFailure::kNone};
  isc_tr_handle ownTransaction_ = 0;
  // The target and parameter block of the last successful Open, for
  // attaching again after a lost connection.
  std::string path_;
  size_t dpbLength_ = 0;
  std::atomic<uint32_t> reattachments_{0};
  PerThreadValue<bool> reattached_{false};
  CTovSearchArray<int64_t> tables_;
  std::atomic<int64_t> prepares_{0};
  // Whether the commit mark table exists: -1 not known yet.
  std::atomic<int> commitMarks_{-1};
  // The mark insert prepared on the current attachment (0: not prepared);
  // used under gDbLock.
  isc_stmt_handle markInsert_ = 0;
  // Transactions that ran a schema statement and have not ended; used under
  // gDbLock.
  std::set<isc_tr_handle> schemaPending_;
  // Marks of this connection's commits that went in, not yet removed.
  std::mutex marksMutex_;
  std::vector<std::string> keptMarks_;
  std::mutex generatorsMutex_;
  std::set<std::string> generators_;
};

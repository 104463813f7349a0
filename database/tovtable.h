#pragma once
// CTovTable: the cursor through which every component reads and writes
// records. One object runs over one table or one query on a connection; it
// positions by RECNO (at once or deferred until the row is needed), walks the
// rows of a SELECT, hands columns out and takes them in as ColumnValue,
// writes with the audit columns, locks records by an uncommitted update, and
// carries the schema statements. A nested object (opened with a parent) has
// no transaction of its own: it works in its root's.
//
// Ordinary tables carry RECNO NUMERIC(18,0), ACAO CHAR(1), ULT_USUARIO
// NUMERIC(18,0), ULT_ESTACAO INTEGER and ULT_HORA TIMESTAMP. A table opened
// native has none of them: it serves queries and plain inserts only.

#include <ibase.h>

#include <cstdint>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/columnvalue.h"
#include "base/containers.h"
#include "base/tovvar.h"
#include "database/tovdb.h"

// Number of the signed-in user, stamped into ULT_USUARIO; 0 for nobody.
extern int64_t gCurrentUser;

// Hash index of the column names of one row area (at most 53 buckets, keyed
// by the sum of the upper-cased characters of the name).
class CTovColumnIndex {
 public:
  explicit CTovColumnIndex(const XSQLDA* area);
  const XSQLDA* Area() const { return area_; }
  // 0-based column whose alias name (and, when given, relation name) matches
  // ignoring case; -1 when none.
  int32_t Find(const char* column, size_t columnLength, const char* relation) const;
  static int32_t ColumnHashKey(const char* name, size_t length);

 private:
  const XSQLDA* area_;
  int32_t bucketCount_;
  std::vector<std::vector<std::pair<int32_t, int32_t>>> buckets_;  // (key, 1-based column)
};

class CTovTable {
 public:
  CTovTable();
  explicit CTovTable(const char* name, bool callerFlag = false, bool native = false, CTovTable* parent = nullptr,
                     int64_t recno = -2, CTovDb* connection = gDatabase);
  ~CTovTable();
  CTovTable(const CTovTable&) = delete;
  CTovTable& operator=(const CTovTable&) = delete;
  // Declared text columns are CHAR: a value read back comes padded with
  // blanks to the column's width (Trim it before comparing).

  // ---- opening, positioning, queries --------------------------------------
  // recno -2: open without positioning.
  bool Open(const char* name, bool callerFlag = false, bool native = false, CTovTable* parent = nullptr,
            int64_t recno = -2, CTovDb* connection = gDatabase);
  bool Close();
  bool GoTo(int64_t recno, bool now = true);
  // On an ordinary table the select list must bring RECNO (rows are known by
  // it); a query without it (a count, a sum) is refused: false, the reason in
  // the error text (and a box when ask). Such queries run on an object opened
  // native (Open's native true).
  bool Query(const CTovVar& sql, bool fetchFirst = true, bool closeCursor = true, bool ask = true);
  // The same with the values of a list (base 1) bound to the "?" marks of the
  // text in order: texts, numbers, dates and nulls reach the server as
  // parameters, never as part of the statement.
  bool QueryWithParams(const CTovVar& sql, const CTovVar& params, bool fetchFirst = true, bool closeCursor = true,
                       bool ask = true);
  bool Next();
  bool Prev();
  bool IsOpen(bool complete = false);
  bool IsEof() const;
  // Whether the rows of the last query or positioning stopped because the
  // read failed (a statement or a fetch that failed, a cursor cut by a lost
  // connection) rather than at their end: IsEof() is then true too, and the
  // rows read so far are not all there are.
  bool ReadFailed() const { return readFailed_; }
  int64_t GetRecno() const { return recno_; }
  const char* GetName() const;
  bool IsModified() const { return (flags_ & F_PENDING) != 0; }
  bool IsNative() const { return (flags_ & F_NATIVE) != 0; }
  bool GetCallerFlag() const { return (flags_ & F_CALLER) != 0; }
  const char* GetErrorText() const;
  const char* GetLastSql() const;
  CTovDb* GetConnection() const { return db_; }
  CTovTable* GetParent() const { return parent_; }
  void SetConnection(CTovDb* connection);
  bool SetCursorName(const char* name);
  // One step back needs the row before the current one kept.
  void SetKeepPrevious(bool keep) { keepPrevious_ = keep ? 1 : 0; }

  void ReleaseStatements();
  isc_tr_handle* RootTransaction();
  bool EnsureTransaction();
  bool EndRootTransaction(bool commit, bool ask);

  XSQLDA* CurrentRowArea() { return rowArea_; }
  XSQLDA* CatalogueArea() { return catalogueArea_; }

  // ---- column access --------------------------------------------------------
  // Columns are counted from 0, in the order of the select list (RECNO of
  // "SELECT RECNO, NOME ..." is column 0), as FindColumn returns them. An
  // index outside 0 .. GetColumnCount() - 1 ends the program with the fatal
  // SQL error "Field not defined".
  int32_t FindColumn(const CTovVar& name, XSQLDA* area = nullptr, const char* relation = nullptr);
  CTovVar GetColumnName(int32_t index, XSQLDA* area = nullptr, CTovVar* relation = nullptr);
  int32_t GetColumnCount(XSQLDA* area = nullptr);
  CTovColumnIndex* BuildColumnIndex(XSQLDA* area = nullptr);
  ColumnValue GetColumnValue(int32_t index, XSQLDA* area = nullptr);
  ColumnValue GetField(const CTovVar& name, XSQLDA* area = nullptr, const char* relation = nullptr);
  int32_t GetFieldLength(int32_t index, XSQLDA* area = nullptr);
  int32_t GetFieldLength(const CTovVar& name, XSQLDA* area, const char* relation);
  bool SetColumnValue(int32_t index, const ColumnValue& value, XSQLDA* area = nullptr);
  bool SetColumnValueByName(const CTovVar& name, const ColumnValue& value, XSQLDA* area = nullptr,
                            const char* relation = nullptr);
  bool SetField(const CTovVar& name, const CTovVar& value, XSQLDA* area = nullptr, const char* relation = nullptr);
  bool SetFieldIfChanged(const CTovVar& name, const CTovVar& value, XSQLDA* area = nullptr,
                         const char* relation = nullptr);
  CTovVar GetModifiedColumnNames(CTovVar& out, XSQLDA* area = nullptr, CTovVar* relation = nullptr);

  // ---- writing, locks, transactions -----------------------------------------
  // An empty key column means RECNO with the current RECNO.
  bool Post(bool noAudit = false, const CTovVar& keyColumn = CTovVar(), const CTovVar& keyValue = CTovVar());
  bool Append();
  // ask false: a refusal is not asked about (the caller tells it).
  bool Insert(bool raw = false, bool ask = true);
  bool Delete(bool direct = false, int64_t recno = -1);
  bool LockRecord();
  bool IsLocked(int64_t recno);
  bool Commit(bool release = true, bool ask = true);
  bool Rollback();
  bool Execute(const CTovVar& sql, bool ask = true);
  // The next value (step 1) or the current one (step 0). A generator that does
  // not exist gives 0 with *exists false; one that could not be asked (the
  // connection failed and the user gave up retrying) gives 0 with *failed true.
  int64_t GenId(const char* generator, int32_t step, bool* exists = nullptr, bool* failed = nullptr);
  void FreeRowList();
  int32_t LockedCount() const { return locked_.Count(); }
  // Whether this object or another one in the same transaction holds record
  // locks or written rows that a rollback would lose.
  bool TransactionHoldsWrites();

  // ---- a lost connection attached again (called by the connection) --------
  // First every table notes whether its transaction held locks or writes
  // (then lost with it), then each lets go of the dead handles. A table whose
  // work was lost refuses to write or commit until it is rolled back or
  // closed; a cursor cut short says so at its next row.
  void NoteLostAttachment();
  void ForgetAttachment();
  bool LostWork() { return Root()->lostWork_; }

  // ---- schema statements and catalogue checks -------------------------------
  bool TableExists(const char* name);
  bool IndexExists(const char* name);
  bool TriggerExists(const char* name);
  bool ProcedureExists(const char* name);
  bool GeneratorExists(const char* name);
  bool CreateIndex(const char* index, const char* table, const char* fields);
  bool DropIndex(const char* index);
  bool CreateTrigger(const char* trigger, const char* table, const char* text);
  bool DropTrigger(const char* trigger);
  bool DeclareFunction(const char* name, const char* declaration);
  bool CreateProcedure(const char* name, const char* text);
  bool DropProcedure(const char* name);
  bool CreateGenerator(const char* name);
  bool SetGenerator(const char* name, int64_t value);
  bool DropGenerator(const char* name);
  // columns: list of rows [type code, name, -, width].
  bool CreateTable(const char* name, const CTovVar& columns, bool native = false, CTovTable* parent = nullptr,
                   CTovDb* connection = gDatabase);
  // changes: list of rows [type code, name, change (0 add, 1 type, 2 drop, 3 dependants), width].
  bool AlterTable(const CTovVar& changes);
  CTovVar GetColumns();

 private:
  enum : uint8_t {
    F_CALLER = 1,
    F_NOROW = 2,
    F_OPEN = 4,
    F_PENDING = 8,
    F_NATIVE = 16,
    F_POSITIONED = 32,
    F_FRESH = 64,
    F_SAVED_NOROW = 128,
  };
  void SetFlag(uint8_t bit, bool on) { flags_ = on ? uint8_t(flags_ | bit) : uint8_t(flags_ & ~bit); }
  bool Has(uint8_t bit) const { return (flags_ & bit) != 0; }
  void Complete();  // a deferred positioning
  bool RunQuery(const char* sql, XSQLDA* in, bool fetchFirst, bool closeCursor, bool ask);
  CTovTable* Root();
  bool AllocateStatements(CTovDb* connection);
  bool PrepareToOpen(const char* name, CTovTable* parent, CTovDb* connection);  // Open, CreateTable
  bool ReadyToWrite();
  // Before an update that sets the replication key of a replicated table:
  // true, after telling the user why, when the row named by whereColumn =
  // whereValue would change its key in a database that takes part in
  // replication (or the check could not be made).
  bool RefusesKeyChange(const std::string& whereColumn, int64_t whereValue);
  // A misuse told at the call: the connection's error text says it, a box
  // shows it when show is set, and the call returns false.
  bool Refuse(const std::string& text, bool show);
  bool ExecuteModified(const std::string& sql, XSQLDA* parameters, bool ask = true);
  static XSQLDA* NewParameterArea(int32_t count);
  // Points var at the 64-bit integer, which must outlive the execution.
  static void BindInt64(XSQLVAR& var, int64_t* value);
  void FreeRowArea();
  void NoteLocked(int64_t recno);
  void ForgetLocks();
  int64_t RecnoFromRow();
  XSQLDA* BuildParameterArea();
  bool RelockAfterCommit();
  void NoteWrite();
  // The root's transaction ended (or went with the connection): no writes,
  // no mark.
  void ForgetWrites();
  // The root's transaction, started when it has none (after a releasing
  // commit whose next start failed, or a reattachment): a start that fails
  // is told here, where the table is next used.
  isc_tr_handle* WorkTransaction();
  // True, after telling the user, when the work of this transaction was lost
  // with the connection.
  bool RefuseLostWork();
  // On a root table about to commit writes: stores the transaction's commit
  // mark (in mark; empty when the database keeps none or refused it). False
  // when the transaction's work went with a lost connection meanwhile (told).
  bool WriteCommitMark(std::string& mark);
  // The catalogue checks and simple DDL statements.
  bool CatalogueCheck(const char* prefix, const char* name);
  // 1 the generator exists, 0 it does not, -1 the catalogue could not be read.
  int GeneratorLookup(const char* name);
  bool PrepareStatementContext();  // close, statements, transaction
  void EndStatementContext(bool commit);
  bool RunDdl(const std::string& sql);
  bool BeginGeneratorWork(bool markOpen, bool& temporary);
  bool RunGeneratorStatement(const std::string& sql);
  void EndGeneratorWork(bool temporary, bool markOpen);
  bool SecondCursorQuery(const char* sql, bool ask);
  bool SetText(XSQLVAR& var, const ColumnValue& value, bool& empty);
  [[noreturn]] void InvalidFieldType(const XSQLVAR& var);

  CTovDb* db_ = nullptr;
  uint8_t flags_ = 0;
  isc_stmt_handle statement_ = 0;
  isc_stmt_handle catalogueStatement_ = 0;
  uint8_t catalogueCursorOpen_ = 0;
  uint8_t cursorOpen_ = 0;
  char* lastText_ = nullptr;
  char* catalogueLastText_ = nullptr;
  // The placeholder INSERT of Append, prepared once and executed again.
  isc_stmt_handle appendStatement_ = 0;
  char* appendLastText_ = nullptr;
  XSQLDA* appendArea_ = nullptr;
  // The UPDATE of Post, prepared again only when other columns are posted.
  isc_stmt_handle postStatement_ = 0;
  char* postLastText_ = nullptr;
  XSQLDA* postArea_ = nullptr;
  isc_tr_handle transaction_ = 0;
  XSQLDA* rowArea_ = nullptr;
  XSQLDA* previousArea_ = nullptr;
  uint8_t steppedBack_ = 0;
  int32_t rowAreaSize_ = 0;
  XSQLDA* catalogueArea_ = nullptr;
  XSQLDA* parameterArea_ = nullptr;
  char name_[32] = {0};
  uint8_t statementsFree_ = 1;
  int64_t recno_ = -1;
  CTovSearchArray<int32_t> modified_;
  CTovSearchArray<int64_t> locked_;
  std::unordered_set<int64_t> lockedSet_;
  CTovColumnIndex* columnIndex_ = nullptr;
  int32_t indexSerial_ = 0;  // serial of the area the index was built for
  CTovTable* parent_ = nullptr;
  int32_t recnoColumn_ = -1;
  uint8_t keepPrevious_ = 0;
  // On a root table: the transaction in which a statement of it or of a
  // nested table wrote something not yet committed (0: none).
  isc_tr_handle wroteIn_ = 0;
  // On a root table: locks or writes of its transaction went with a lost
  // connection.
  bool lostWork_ = false;
  // The open cursor had rows left when its connection was lost.
  bool cursorLost_ = false;
  // The cursor holds a positioning (one row), not a query's rows.
  bool positioned_ = false;
  // The last query's or positioning's rows ended in a failed read.
  bool readFailed_ = false;
  // On a root table: the commit mark stored in the transaction markIn_,
  // kept until that transaction ends (a commit tried again reuses it).
  std::string mark_;
  isc_tr_handle markIn_ = 0;
};

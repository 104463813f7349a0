// The table object: opening, positioning, queries, transactions of nested
// tables.
#include "database/tovtable.h"

#include <cstdlib>
#include <functional>
#include <cstring>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/memory.h"
#include "base/messages.h"
#include "database/sqltext.h"

int64_t gCurrentUser = 0;

CTovTable::CTovTable()
{
  // A fresh object has no deferred positioning (F_POSITIONED set, so Complete does nothing) and no
  // current row, so IsEof is true before any Open.
  flags_ = F_POSITIONED | F_NOROW;
}

// Takes its starting flags from the default constructor, then opens; a failed Open leaves the
// object closed, seen only through IsOpen or the error text.
CTovTable::CTovTable(const char* name, bool callerFlag, bool native, CTovTable* parent, int64_t recno,
                     CTovDb* connection)
    : CTovTable()
{
  Open(name, callerFlag, native, parent, recno, connection);
}

CTovTable::~CTovTable()
{
  // Close rolls back a root's transaction; when that rollback fails it returns false with F_OPEN
  // still set, which the block below handles.
  Close();
  if (Has(F_OPEN)) {
    // The rollback at Close failed and the user gave up: the object goes
    // away all the same, and must not stay in the connection's registry.
    if (db_)
      db_->UnregisterTable(this);
    // With parent_ cleared, ReleaseStatements treats the object as a root and tries once more to
    // roll back any transaction_ it holds before dropping the handles.
    parent_ = nullptr;
    ReleaseStatements();
  }
  // These run whether or not the table was open: the row area, the saved previous row, the
  // modified-column list and the lock records are freed in every case.
  FreeRowArea();
  CTovDb::FreeDescriptorArea(&previousArea_);
  modified_.Clear();
  ForgetLocks();
}

void CTovTable::Complete()
{
  // A deferred GoTo only stored recno_ and cleared F_POSITIONED; the real SELECT runs here, before
  // a read, close or query touches the cursor.
  if (!Has(F_POSITIONED))
    GoTo(recno_, true);
}

CTovTable* CTovTable::Root()
{
  // Follows parent_ links to the table with no parent; only that one's transaction_, wroteIn_,
  // lostWork_ and mark_ are used for the whole tree.
  CTovTable* t = this;
  while (t->parent_)
    t = t->parent_;
  return t;
}

isc_tr_handle* CTovTable::RootTransaction() { return &Root()->transaction_; }

bool CTovTable::EnsureTransaction()
{
  CTovTable* root = Root();
  // Started lazily when the root has none, on the root's connection or, when the root has none, on
  // this object's.
  if (root->transaction_ == 0) {
    CTovDb* db = root->db_ ? root->db_ : db_;
    if (!db)
      return false;
    db->StartTransaction(&root->transaction_, false, false, nullptr, false);
  }
  // True only when a handle exists afterwards: a start that failed leaves 0 and gives false.
  return root->transaction_ != 0;
}

isc_tr_handle* CTovTable::WorkTransaction()
{
  // The result is not checked here: after a failed start the pointer leads to a zero handle.
  EnsureTransaction();
  return RootTransaction();
}

void CTovTable::NoteLostAttachment()
{
  CTovTable* root = Root();
  // Work counts as lost when this table held record locks, or when the root's current transaction
  // is the one marked in wroteIn_.
  if (locked_.Count() > 0 || (root->transaction_ != 0 && root->wroteIn_ == root->transaction_))
    root->lostWork_ = true;
  // Only a query cursor (not a one-row positioning) with a current row is marked, so its next Next
  // reports a cut read instead of a plain end.
  if (cursorOpen_ && !positioned_ && !Has(F_NOROW))
    cursorLost_ = true;
}

void CTovTable::ForgetAttachment()
{
  // Nothing to forget when the handles were already released or there is no connection.
  if (statementsFree_ || !db_)
    return;
  // Every handle belonged to the lost attachment; none is handed back to
  // the client. The current row stays readable in its area.
  statement_ = 0;
  catalogueStatement_ = 0;
  appendStatement_ = 0;
  postStatement_ = 0;
  for (char** text : {&lastText_, &catalogueLastText_, &appendLastText_, &postLastText_}) {
    std::free(*text);
    *text = nullptr;
  }
  CTovDb::FreeDescriptorArea(&appendArea_);
  CTovDb::FreeDescriptorArea(&postArea_);
  CTovDb::FreeDescriptorArea(&catalogueArea_);
  cursorOpen_ = 0;
  catalogueCursorOpen_ = 0;
  // Only a root clears the transaction handle; a nested table keeps pointing at its root's, which
  // the root clears in its own call.
  if (!parent_) {
    transaction_ = 0;
    ForgetWrites();
  }
  ForgetLocks();
  // Fresh handles on the reattached connection let the object be queried again without reopening;
  // statementsFree_ stays 0 for them.
  db_->AllocStatement(&statement_);
  db_->AllocStatement(&catalogueStatement_);
}

bool CTovTable::EndRootTransaction(bool commit, bool ask)
{
  // Nested tables, tables without a transaction and tables without a connection report success
  // without ending anything.
  if (parent_ || !transaction_ || !db_)
    return true;
  // On failure transaction_ keeps its handle, so the caller may try again or roll back.
  if (!db_->EndTransaction(&transaction_, commit, ask))
    return false;
  transaction_ = 0;
  return true;
}

bool CTovTable::AllocateStatements(CTovDb* connection)
{
  // The connection is recorded even when null or when allocation then fails.
  db_ = connection;
  statement_ = 0;
  catalogueStatement_ = 0;
  cursorOpen_ = 0;
  catalogueCursorOpen_ = 0;
  if (!db_)
    return false;
  if (!db_->AllocStatement(&statement_) || !db_->AllocStatement(&catalogueStatement_)) {
    // Marking the handles live lets ReleaseStatements drop the one that may have been allocated
    // before the other failed; it then sets statementsFree_ back to 1.
    statementsFree_ = 0;
    ReleaseStatements();
    return false;
  }
  statementsFree_ = 0;
  return true;
}

void CTovTable::SetConnection(CTovDb* connection)
{
  // Handles belong to a connection: they are dropped on the old one before new ones are taken on
  // the new one.
  ReleaseStatements();
  AllocateStatements(connection);
}

void CTovTable::FreeRowArea()
{
  // Pending changes live in the area's buffers: they go with it.
  FreeRowList();
  CTovDb::FreeDescriptorArea(&rowArea_);
  // The column index was built over the freed area, so it and the alias flag go too; a kept index
  // would describe freed descriptors.
  delete columnIndex_;
  columnIndex_ = nullptr;
  aliasesKnown_ = false;
}

void CTovTable::ReleaseStatements()
{
  // Handles are dropped on the server only while live; after a lost attachment or an earlier
  // release they are only zeroed below.
  if (!statementsFree_ && db_) {
    if (statement_)
      db_->DropStatement(&statement_);
    if (catalogueStatement_)
      db_->DropStatement(&catalogueStatement_);
    if (appendStatement_)
      db_->DropStatement(&appendStatement_);
    if (postStatement_)
      db_->DropStatement(&postStatement_);
  }
  appendStatement_ = 0;
  postStatement_ = 0;
  CTovDb::FreeDescriptorArea(&appendArea_);
  CTovDb::FreeDescriptorArea(&postArea_);
  std::free(appendLastText_);
  appendLastText_ = nullptr;
  std::free(postLastText_);
  postLastText_ = nullptr;
  CTovDb::FreeDescriptorArea(&catalogueArea_);
  FreeRowArea();
  std::free(lastText_);
  lastText_ = nullptr;
  std::free(catalogueLastText_);
  catalogueLastText_ = nullptr;
  // A root's open transaction is rolled back (commit false, asking on failure); a nested table
  // never ends its root's.
  if (!parent_ && transaction_ && db_) {
    if (db_->EndTransaction(&transaction_, false, true))
      transaction_ = 0;
  }
  SetFlag(F_OPEN, false);
  // transaction_ is zeroed whether or not that rollback succeeded, and the object counts as closed
  // from here on.
  transaction_ = 0;
  ForgetWrites();
  statement_ = 0;
  catalogueStatement_ = 0;
  cursorOpen_ = 0;
  catalogueCursorOpen_ = 0;
  // Marks the handles released, so a second call (Close, then the destructor) drops nothing twice.
  statementsFree_ = 1;
}

// Closes what is open and readies the statements on the connection.
bool CTovTable::PrepareToOpen(const char* name, CTovTable* parent, CTovDb* connection)
{
  Complete();
  if (Has(F_OPEN))
    Close();
  // Set before the name check, so a refused name still leaves the new parent recorded.
  parent_ = parent;
  // The name goes into every statement of the object: one that is no plain
  // identifier opens nothing.
  if (!IsSqlIdentifier(name))
    return Refuse(Format("Nome de tabela inválido: \"%s\".", name ? name : "").GetText(), true);
  if (!connection)
    return false;
  // Live handles on the same connection are reused; otherwise they are released (which also frees
  // the areas and rolls back a root's transaction) and taken again.
  if (connection != db_ || !statement_ || statementsFree_) {
    ReleaseStatements();
    if (!AllocateStatements(connection))
      return false;
  }
  return true;
}

bool CTovTable::Open(const char* name, bool callerFlag, bool native, CTovTable* parent, int64_t recno,
                     CTovDb* connection)
{
  if (!PrepareToOpen(name, parent, connection))
    return false;
  // Registered before the transaction starts; a failed start unregisters it again below.
  db_->RegisterTable(this);
  bool ok;
  // A nested table starts its root's transaction when needed and keeps none of its own; a root
  // starts one only when it has none.
  if (parent_)
    ok = Root()->EnsureTransaction();
  else if (transaction_ == 0)
    ok = db_->StartTransaction(&transaction_, false, false, nullptr, false);
  else
    ok = true;
  SetFlag(F_NATIVE, native);
  SetFlag(F_PENDING, false);
  if (!ok) {
    // Not open, so not registered: the connection's Close must not reach it.
    db_->UnregisterTable(this);
    return false;
  }
  SetFlag(F_CALLER, callerFlag);
  SetFlag(F_NOROW, true);
  SetFlag(F_OPEN, true);
  SetFlag(F_POSITIONED, true);
  recno_ = -1;
  // The name was checked as an identifier but not for length: anything past 31 characters is cut,
  // and the copy is always terminated.
  std::strncpy(name_, name, sizeof name_ - 1);
  name_[sizeof name_ - 1] = 0;
  modified_.Clear();
  // recno -2 opens without positioning; a native table is never positioned here, since GoTo
  // refuses it any RECNO but -1.
  if (!native && recno != -2)
    GoTo(recno, true);
  return true;
}

bool CTovTable::Refuse(const std::string& text, bool show)
{
  // Falls back to the global connection when this object has none, and shows a box directly only
  // when neither exists.
  CTovDb* db = db_ ? db_ : gDatabase;
  if (db)
    db->SetErrorText(text, show);
  else if (show)
    ShowMessage(CTovVar(text.c_str()));
  return false;
}

bool CTovTable::Close()
{
  Complete();
  if (!Has(F_OPEN))
    return true;
  // Only a root with a transaction rolls it back; a failed rollback returns false with the table
  // still open and parent_ cleared.
  if (!parent_ && transaction_) {
    if (!db_->EndTransaction(&transaction_, false, true)) {
      parent_ = nullptr;
      return false;
    }
    transaction_ = 0;
    ForgetWrites();
  }
  lostWork_ = false;
  cursorLost_ = false;
  readFailed_ = false;
  parent_ = nullptr;
  db_->UnregisterTable(this);
  FreeRowArea();
  CTovDb::FreeDescriptorArea(&previousArea_);
  steppedBack_ = 0;
  SetFlag(F_OPEN, false);
  SetFlag(F_NOROW, true);
  ReleaseStatements();
  return true;
}

bool CTovTable::GoTo(int64_t recno, bool now)
{
  if (!Has(F_OPEN))
    return false;
  // Writes any pending column changes of the current row before the cursor leaves it.
  Post();
  // Deferred: GoTo(42, false) only leaves recno_ at 42 with F_POSITIONED clear; Complete runs the
  // SELECT later.
  if (!now) {
    SetFlag(F_POSITIONED, false);
    SetFlag(F_PENDING, false);
    recno_ = recno;
    return true;
  }
  SetFlag(F_POSITIONED, true);
  std::string sql = "SELECT * FROM ";
  sql += name_;
  // The RECNO is bound: every positioning runs the statement prepared by the
  // first. The text shown for it still names the row.
  std::string shown;
  XSQLDA* key = nullptr;
  // A native table has no RECNO; with -1 it prepares "WHERE 1 = 2", which brings no row but fills
  // rowArea_ with the column layout.
  if (IsNative()) {
    if (recno != -1)
      return Refuse(Format("A tabela %s foi aberta como nativa: ela não se posiciona por RECNO.", name_).GetText(),
                    true);
    sql += " WHERE 1 = 2";
  } else {
    // Example: recno 42 on table T shows "SELECT * FROM T WHERE RECNO = 42", while the server gets
    // the "?" text with 42 bound, so the text matches lastText_ on every call and the row area is
    // kept.
    shown = sql + " WHERE RECNO = " + std::to_string(recno);
    sql += " WHERE RECNO = ?";
    key = NewParameterArea(1);
    BindInt64(key->sqlvar[0], &recno);
  }
  if (!lastText_ || sql != lastText_)
    FreeRowArea();
  // An open cursor must be closed before the statement runs again.
  if (cursorOpen_)
    db_->FreeStatement(&statement_);
  SetFlag(F_NOROW, true);
  cursorOpen_ = 0;
  cursorLost_ = false;
  readFailed_ = false;
  positioned_ = true;
  recno_ = -1;
  // BindInt64 points key at the local recno, so key must live until Prepare returns; it is freed
  // right after.
  bool prepared = db_->Prepare(sql.c_str(), &lastText_, &statement_, WorkTransaction(), key, &rowArea_, true,
                               &rowAreaSize_, key ? shown.c_str() : nullptr);
  std::free(key);
  if (!prepared) {
    readFailed_ = true;
    FreeRowArea();
    return false;
  }
  cursorOpen_ = 1;
  // A native table ends here with an open cursor but no row.
  if (IsNative()) {
    SetFlag(F_NOROW, true);
    SetFlag(F_FRESH, true);
    return true;
  }
  SetFlag(F_NOROW, false);
  SetFlag(F_FRESH, true);
  // Next then fetches the single row and sets recno_ from its RECNO; no row gives F_NOROW and
  // false.
  recnoColumn_ = FindColumn("RECNO");
  return Next();
}

int64_t CTovTable::RecnoFromRow()
{
  if (recnoColumn_ < 0)
    FatalSqlError("Recno not defined", name_, "");
  ColumnValue cv = GetColumnValue(recnoColumn_);
  // RECNO may arrive as a 32-bit, double or 64-bit value; a double is truncated toward zero and
  // any other type gives -1.
  switch (cv.type) {
    case COL_INT32: return int64_t(cv.value.i32);
    case COL_DOUBLE: return int64_t(cv.value.d);
    case COL_INT64: return cv.value.i64;
    default: return -1;
  }
}

bool CTovTable::Next()
{
  Complete();
  // Checked before the open and no-row tests, since NoteLostAttachment set it on a cursor that
  // still had a row.
  if (cursorLost_) {
    // Its rows went with the connection: not an end of rows to pass over.
    cursorLost_ = false;
    readFailed_ = true;
    SetFlag(F_NOROW, true);
    recno_ = -1;
    TellConnectionRenewed(kLostReadText);
    return false;
  }
  if (!Has(F_OPEN) || Has(F_NOROW) || !cursorOpen_)
    return false;
  if (Has(F_PENDING)) {
    Post();
    SetFlag(F_PENDING, false);
  }
  bool fetched = true;
  // After a Prev, Next swaps the areas back instead of fetching; otherwise the current row is
  // copied to previousArea_ before being overwritten, except right after a query (F_FRESH), when
  // there is no row yet.
  if (keepPrevious_) {
    if (steppedBack_) {
      std::swap(rowArea_, previousArea_);
      // Restores the end-of-rows state as it stood before Prev.
      SetFlag(F_NOROW, Has(F_SAVED_NOROW));
      steppedBack_ = 0;
      fetched = false;
    } else if (!Has(F_FRESH)) {
      CTovDb::CopyDescriptorArea(&previousArea_, rowArea_);
    }
  }
  bool failed = false;
  // Fetch false covers both the end of rows and a failed read; failed tells them apart for
  // ReadFailed.
  if (fetched && !db_->Fetch(&statement_, rowArea_, &failed)) {
    readFailed_ = failed;
    SetFlag(F_NOROW, true);
    recno_ = -1;
    // The connection told the user already when this fetch was cut.
    cursorLost_ = false;
    return false;
  }
  SetFlag(F_FRESH, false);
  if (IsNative()) {
    recno_ = -1;
    return true;
  }
  recno_ = RecnoFromRow();
  return true;
}

bool CTovTable::Prev()
{
  if (!keepPrevious_)
    return Refuse(Format("A tabela %s não guarda a linha anterior (SetKeepPrevious): não há como voltar uma linha.",
                         name_)
                      .GetText(),
                  true);
  Complete();
  // Only one step back: not before the first fetch (F_FRESH), not twice in a row, not without a
  // saved row.
  if (!Has(F_OPEN) || Has(F_FRESH) || !cursorOpen_ || steppedBack_ || !previousArea_)
    return false;
  if (Has(F_PENDING)) {
    Post();
    SetFlag(F_PENDING, false);
  }
  std::swap(rowArea_, previousArea_);
  SetFlag(F_SAVED_NOROW, Has(F_NOROW));
  SetFlag(F_NOROW, false);
  steppedBack_ = 1;
  if (IsNative())
    recno_ = -1;
  else
    recno_ = RecnoFromRow();
  return true;
}

bool CTovTable::Query(const CTovVar& sql, bool fetchFirst, bool closeCursor, bool ask)
{
  // A non-text argument runs as an empty text.
  return RunQuery(sql.IsText() ? sql.GetText() : "", nullptr, fetchFirst, closeCursor, ask);
}

namespace {

std::string NotOpenText(const char* name)
{
  return Format("A tabela %s não está aberta: a consulta não foi feita.", name && *name ? name : "(sem nome)")
      .GetText();
}

// Longest text a parameter carries as such; a longer one travels as a blob,
// which the server converts where the statement wants a text (and refuses
// where it does not fit), never cut short in silence.
const int32_t kMaxTextParameter = 32765;

using BlobWriter = std::function<bool(const void* bytes, int32_t length, ISC_QUAD* id)>;

// Fills an input area with the values of a list; the buffers live in storage.
// False when a long value could not be written as a blob.
bool BindParameters(XSQLDA* area, CTovDb* db, const CTovVar& params, std::vector<std::string>& storage,
                    std::vector<ISC_SHORT>& indicators, const BlobWriter& writeBlob)
{
  // One list item per parameter of the area, taken in order from the list's base.
  int32_t n = area->sqld;
  storage.assign(size_t(n), std::string());
  indicators.assign(size_t(n), 0);
  for (int32_t i = 0; i < n; ++i) {
    const CTovVar& v = params.Item(params.Base() + i);
    XSQLVAR& var = area->sqlvar[i];
    std::string& buf = storage[size_t(i)];
    // storage and indicators are sized before the loop, so the pointers into them stay valid until
    // the statement runs.
    var.sqlind = &indicators[size_t(i)];
    auto raw = [&](const void* p, size_t len) { buf.assign(static_cast<const char*>(p), len); };
    auto asBlob = [&](const void* bytes, int32_t length, short subtype) {
      ISC_QUAD id;
      std::memset(&id, 0, sizeof id);
      if (!writeBlob(bytes, length, &id))
        return false;
      var.sqltype = SQL_BLOB + 1;
      var.sqlsubtype = subtype;
      var.sqlscale = 0;
      var.sqllen = sizeof id;
      raw(&id, sizeof id);
      return true;
    };
    switch (v.GetType()) {
      case VAR_TEXT:
        // Example: a 40000-byte text exceeds 32765 and goes as a blob of subtype 1; a 100-byte one
        // binds as SQL_TEXT of length 100. Each sqltype "+ 1" marks the parameter nullable, so
        // sqlind is read.
        if (v.Length() > kMaxTextParameter) {
          if (!asBlob(v.GetText(), v.Length(), 1))
            return false;
          break;
        }
        var.sqltype = SQL_TEXT + 1;
        var.sqlsubtype = 21;  // ISO8859_1, the connection's character set
        var.sqllen = ISC_SHORT(v.Length());
        raw(v.GetText(), size_t(var.sqllen));
        break;
      case VAR_BINARY: {
        Blob b = v.GetBlob();
        if (b.length > kMaxTextParameter) {
          void* bytes = BlobLock(b.data);
          bool written = asBlob(bytes, b.length, 0);
          BlobUnlock(b.data);
          if (!written)
            return false;
          break;
        }
        var.sqltype = SQL_TEXT + 1;
        var.sqlsubtype = 1;  // OCTETS
        var.sqllen = ISC_SHORT(b.length);
        raw(b.data, size_t(var.sqllen));
        break;
      }
      case VAR_INT32: {
        ISC_LONG x = v.ToInt();
        var.sqltype = SQL_LONG + 1;
        var.sqllen = sizeof x;
        raw(&x, sizeof x);
        break;
      }
      case VAR_INT64: {
        ISC_INT64 x = v.ToInt64();
        var.sqltype = SQL_INT64 + 1;
        var.sqllen = sizeof x;
        raw(&x, sizeof x);
        break;
      }
      case VAR_DOUBLE: {
        double x = v.ToDouble();
        var.sqltype = SQL_DOUBLE + 1;
        var.sqllen = sizeof x;
        raw(&x, sizeof x);
        break;
      }
      case VAR_DATE: {
        PackedDate p = v.GetDate();
        ISC_DATE x = 0;
        if (p.IsEmpty()) {
          // An empty date binds as NULL through the indicator; the zero in x is then ignored.
          indicators[size_t(i)] = -1;
        } else {
          DbDate d{p.year, uint8_t(p.month), uint8_t(p.day)};
          db->EncodeDate(&x, d);
        }
        var.sqltype = SQL_TYPE_DATE + 1;
        var.sqllen = sizeof x;
        raw(&x, sizeof x);
        break;
      }
      // Any other type binds as a NULL integer.
      default: {
        ISC_LONG x = 0;
        var.sqltype = SQL_LONG + 1;
        var.sqllen = sizeof x;
        indicators[size_t(i)] = -1;
        raw(&x, sizeof x);
        break;
      }
    }
    // Eight spare bytes follow each value; sqldata is taken only after the resize, since resizing
    // may move the buffer.
    buf.resize(buf.size() + 8);
    var.sqldata = &buf[0];
  }
  return true;
}

}  // namespace

bool CTovTable::QueryWithParams(const CTovVar& sql, const CTovVar& params, bool fetchFirst, bool closeCursor,
                                bool ask)
{
  if (!Has(F_OPEN))
    return Refuse(NotOpenText(name_), ask);
  std::vector<std::string> storage;
  std::vector<ISC_SHORT> indicators;
  // A params value that is not a list gives an area of 0 parameters.
  XSQLDA* in = NewParameterArea(params.IsList() ? params.Count() : 0);
  // The blob belongs to the transaction the statement runs in.
  BlobWriter writeBlob = [&](const void* bytes, int32_t length, ISC_QUAD* id) {
    // The blob is written in the root transaction the statement will run in, started first when
    // needed.
    if (!EnsureTransaction())
      return false;
    // The bytes are copied into a block allocated here and freed right after the write.
    void* block = BlobAlloc(size_t(length));
    std::memcpy(BlobLock(block), bytes, size_t(length));
    BlobUnlock(block);
    bool written = db_->WriteBlob(block, length, id, WorkTransaction());
    BlobFree(block);
    return written;
  };
  if (!BindParameters(in, db_, params, storage, indicators, writeBlob)) {
    std::free(in);
    return false;
  }
  // storage and indicators outlive RunQuery, since the area points into them.
  bool ok = RunQuery(sql.IsText() ? sql.GetText() : "", in, fetchFirst, closeCursor, ask);
  std::free(in);
  return ok;
}

bool CTovTable::RunQuery(const char* text, XSQLDA* in, bool fetchFirst, bool closeCursor, bool ask)
{
  if (!Has(F_OPEN))
    return Refuse(NotOpenText(name_), ask);
  Post();
  // What Post could not write (no current row, or a failed write) belongs
  // to the rows this query replaces.
  FreeRowList();
  // The same text as last time keeps the row area and its layout.
  if (!lastText_ || std::strcmp(text, lastText_) != 0)
    FreeRowArea();
  if (closeCursor && cursorOpen_) {
    db_->FreeStatement(&statement_);
    cursorOpen_ = 0;
  }
  cursorLost_ = false;
  readFailed_ = false;
  // Marks the cursor as a query's rows, which NoteLostAttachment needs to mark it cut.
  positioned_ = false;
  if (!db_->Prepare(text, &lastText_, &statement_, WorkTransaction(), in, &rowArea_, ask, &rowAreaSize_)) {
    readFailed_ = true;
    FreeRowArea();
    cursorOpen_ = 0;
    SetFlag(F_NOROW, true);
    recno_ = -1;
    return false;
  }
  // A successful Prepare that leaves no statement handle returns true without opening a cursor.
  if (!statement_)
    return true;
  cursorOpen_ = 1;
  SetFlag(F_NOROW, false);
  SetFlag(F_FRESH, true);
  if (!IsNative()) {
    recnoColumn_ = FindColumn("RECNO");
    // The rows of an ordinary table are known by their RECNO; a result
    // without it (a count, a sum) is read through a table opened native.
    if (recnoColumn_ < 0 && rowArea_ && rowArea_->sqld > 0) {
      db_->FreeStatement(&statement_);
      cursorOpen_ = 0;
      SetFlag(F_NOROW, true);
      recno_ = -1;
      return Refuse(Format("A consulta na tabela %s não traz a coluna RECNO: inclua RECNO na consulta ou abra a "
                           "tabela como nativa.\n%s",
                           name_, MaskSqlSecrets(text).c_str())
                        .GetText(),
                    ask);
    }
  }
  // With fetchFirst false the caller's first Next reads the first row; F_FRESH keeps it from
  // saving an empty previous row.
  return fetchFirst ? Next() : true;
}

bool CTovTable::IsOpen(bool complete)
{
  if (complete)
    Complete();
  return Has(F_OPEN);
}

// A closed table counts as at its end.
bool CTovTable::IsEof() const { return !Has(F_OPEN) || Has(F_NOROW); }

const char* CTovTable::GetName() const { return Has(F_OPEN) ? name_ : nullptr; }

const char* CTovTable::GetErrorText() const { return db_ ? db_->GetErrorText() : nullptr; }

const char* CTovTable::GetLastSql() const { return db_ ? db_->GetLastSql() : nullptr; }

bool CTovTable::SetCursorName(const char* name)
{
  Complete();
  if (!db_)
    return false;
  // Names the cursor of the main statement only, not the catalogue one.
  return db_->SetCursorName(&statement_, name);
}

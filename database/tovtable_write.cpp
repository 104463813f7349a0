// Writing through the table object: update, append, insert and delete with the
// audit columns, record locks by an uncommitted update, commit and rollback,
// any SQL text in the table's transaction, and generator values.
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>
#include <thread>

#include "base/format.h"
#include "base/uuid.h"
#include "base/messages.h"
#include "database/replication.h"
#include "database/sqltext.h"
#include "database/tovtable.h"

namespace {

// How often a record is locked again after a commit that keeps the locks, and
// the pause between the tries, before the commit reports that it lost it.
const int kRelockTries = 5;
const int kRelockPauseMs = 20;

std::string ColumnName(const XSQLVAR& var)
{
  std::string name(var.sqlname, size_t(var.sqlname_length > 0 ? var.sqlname_length : 0));
  return CatalogueName(name.c_str());
}

std::string AuditStamp(const char* action)
{
  std::string s = " SET ACAO = '";
  s += action;
  s += "',ULT_HORA = CURRENT_TIMESTAMP,ULT_ESTACAO = GEN_ID(BANCO_DADOS,0)";
  return s;
}

}  // namespace

// A zeroed input area of count variables, released with std::free.
XSQLDA* CTovTable::NewParameterArea(int32_t count)
{
  size_t bytes = XSQLDA_LENGTH(count < 1 ? 1 : count);
  auto* area = static_cast<XSQLDA*>(std::calloc(1, bytes));
  if (!area)
    FatalError(2);
  area->version = SQLDA_VERSION1;
  area->sqln = short(count);
  area->sqld = short(count);
  area->sqldabc = ISC_LONG(bytes);
  return area;
}

void CTovTable::BindInt64(XSQLVAR& var, int64_t* value)
{
  var.sqltype = SQL_INT64;
  var.sqlscale = 0;
  var.sqllen = sizeof *value;
  var.sqldata = reinterpret_cast<char*>(value);
  var.sqlind = nullptr;
}

XSQLDA* CTovTable::BuildParameterArea()
{
  int32_t n = modified_.Count();
  // Pending marks name columns of the current row area; one that does not
  // is a change made elsewhere, and nothing of it may be written.
  for (int32_t i = 0; i < n; ++i) {
    if (!rowArea_ || modified_.At(i) < 0 || modified_.At(i) >= rowArea_->sqld) {
      FreeRowList();
      return nullptr;
    }
  }
  XSQLDA* area = NewParameterArea(n);
  // The variables share the row's value buffers and null indicators.
  for (int32_t i = 0; i < n; ++i)
    area->sqlvar[i] = rowArea_->sqlvar[modified_.At(i)];
  return area;
}

void CTovTable::FreeRowList()
{
  modified_.Clear();
  SetFlag(F_PENDING, false);
}

// The common start of the writes: not open is a quiet false, a native table is
// refused with a box, and so is work the lost connection took with it.
bool CTovTable::ReadyToWrite()
{
  Complete();
  if (!Has(F_OPEN))
    return false;
  if (IsNative())
    return Refuse(Format("A tabela %s foi aberta como nativa e não pode ser alterada.", name_).GetText(), true);
  return !RefuseLostWork();
}

bool CTovTable::RefuseLostWork()
{
  if (!LostWork())
    return false;
  // What this write builds on (the record's lock, the rows written before)
  // is no longer in the database: going on would save over other users'
  // changes or into rows that are gone.
  TellConnectionRenewed(kLostWorkText);
  return true;
}

// Runs an UPDATE or INSERT of the modified columns; on success nothing is
// pending any more. Releases the parameter area.
bool CTovTable::ExecuteModified(const std::string& sql, XSQLDA* parameters, bool ask)
{
  parameterArea_ = parameters;
  bool ok = db_->ExecuteImmediate(sql.c_str(), WorkTransaction(), parameters, ask, nullptr);
  parameterArea_ = nullptr;
  std::free(parameters);
  if (ok) {
    SetFlag(F_PENDING, false);
    modified_.Clear();
  }
  return ok;
}

bool CTovTable::Post(bool noAudit, const CTovVar& keyColumn, const CTovVar& keyValue)
{
  // Nothing pending: nothing to complete either (a deferred positioning
  // always starts without pending changes).
  if (!Has(F_PENDING))
    return true;
  Complete();
  if (!Has(F_PENDING) || !Has(F_OPEN) || Has(F_NOROW) || !rowArea_)
    return true;
  if (!ReadyToWrite())
    return false;
  std::string key = "RECNO";
  int64_t keyNumber = recno_;
  if (keyColumn.IsText() && keyColumn.Length() > 0) {
    RequireSqlIdentifier(keyColumn.GetText());
    key = keyColumn.GetText();
    keyNumber = keyValue.ToInt64();
  }
  if (RefusesKeyChange(key, keyNumber))
    return false;
  if (!noAudit) {
    // A stamped write sets the audit columns itself: values set for them
    // before (a raw write that failed and is posted again stamped) would
    // name a column twice, which the server refuses.
    for (int32_t i = modified_.Count() - 1; i >= 0; --i) {
      const std::string column = ColumnName(rowArea_->sqlvar[modified_.At(i)]);
      if (column == "ACAO" || column == "ULT_HORA" || column == "ULT_ESTACAO" || column == "ULT_USUARIO")
        modified_.RemoveAt(i);
    }
  }
  XSQLDA* parameters = BuildParameterArea();
  if (!parameters)
    return false;
  std::string sql = "UPDATE ";
  sql += name_;
  if (noAudit) {
    sql += " SET ";
  } else {
    sql += AuditStamp("a");
    sql += ", ULT_USUARIO = ";
    sql += std::to_string(gCurrentUser);
  }
  for (int32_t i = 0; i < modified_.Count(); ++i) {
    if (!(noAudit && i == 0))
      sql += ", ";
    sql += ColumnName(rowArea_->sqlvar[modified_.At(i)]);
    sql += " = ?";
  }
  sql += " WHERE ";
  sql += key;
  // The key is bound, so that posts of the same columns run one prepared
  // statement; the text shown for it still names the row.
  std::string shown = sql + " = " + std::to_string(keyNumber);
  sql += " = ?";
  int32_t n = modified_.Count();
  XSQLDA* withKey = NewParameterArea(n + 1);
  for (int32_t i = 0; i < n; ++i)
    withKey->sqlvar[i] = parameters->sqlvar[i];
  std::free(parameters);
  BindInt64(withKey->sqlvar[n], &keyNumber);
  bool ok = (postStatement_ || db_->AllocStatement(&postStatement_)) &&
            db_->Prepare(sql.c_str(), &postLastText_, &postStatement_, WorkTransaction(), withKey, &postArea_, true,
                         nullptr, shown.c_str());
  std::free(withKey);
  if (ok) {
    SetFlag(F_PENDING, false);
    modified_.Clear();
  }
  if (ok) {
    NoteLocked(recno_);
    NoteWrite();
  }
  return ok;
}

bool CTovTable::RefusesKeyChange(const std::string& whereColumn, int64_t whereValue)
{
  // Only a write that sets the replication key of a replicated table asks.
  const CTovReplicaDef* def = FindReplicaDef(name_);
  if (!def || !def->keyField || !IsSqlIdentifier(def->keyField))
    return false;
  int32_t keyColumn = -1;
  for (int32_t i = 0; i < modified_.Count() && keyColumn < 0; ++i)
    if (strcasecmp(ColumnName(rowArea_->sqlvar[modified_.At(i)]).c_str(), def->keyField) == 0)
      keyColumn = modified_.At(i);
  if (keyColumn < 0)
    return false;
  // The database says whether the stored row holds another key, was ever
  // logged (a placeholder, ACAO "p", was not: its first post gives it its
  // key) and whether this database takes part in replication. The update
  // trigger refuses the same; asked first, nothing is written and the user
  // gets the reason instead of a failed statement.
  std::string sql = std::string("SELECT COUNT(*) FROM ") + name_ + " WHERE " + whereColumn + " = ? AND " +
                    def->keyField + " IS DISTINCT FROM ? AND UPPER(ACAO) IS DISTINCT FROM 'P' AND "
                    "GEN_ID(BANCO_DADOS,0) > 0";
  XSQLDA* in = NewParameterArea(2);
  BindInt64(in->sqlvar[0], &whereValue);
  // The new key shares the row's buffer and null indicator.
  in->sqlvar[1] = rowArea_->sqlvar[keyColumn];
  int64_t changed = 0;
  short changedNull = 0;
  XSQLDA* out = NewParameterArea(1);
  BindInt64(out->sqlvar[0], &changed);
  out->sqlvar[0].sqltype = SQL_INT64 + 1;
  out->sqlvar[0].sqlind = &changedNull;
  const bool read = db_->ExecuteImmediate(sql.c_str(), WorkTransaction(), in, true, out);
  std::free(in);
  std::free(out);
  // A check that could not be made refuses too: the user saw why.
  if (!read)
    return true;
  if (changed == 0)
    return false;
  Refuse(KeyChangeRefusalText(name_, def->keyField).GetText(), true);
  return true;
}

bool CTovTable::Append()
{
  if (!ReadyToWrite())
    return false;
  Post();
  bool exists = true;
  bool failed = false;
  int64_t recno = GenId(name_, 1, &exists, &failed);
  // A catalogue that could not be read says nothing about the generator:
  // the user saw the engine's own reason when the retry was offered.
  if (failed)
    return false;
  if (!exists) {
    // Without its generator every new record would get the same number.
    MessageBoxArgs args;
    std::string text = "Gerador de números de registro da tabela ";
    text += name_;
    text += " não encontrado.";
    args.message = text.c_str();
    args.caption = kMessageCaption;
    args.style = MSG_OK_CENTRE;
    ShowMessage(args);
    return false;
  }
  // Prepared once per table object and connection; the numbers are bound.
  std::string sql = "INSERT INTO ";
  sql += name_;
  sql += " (RECNO,ACAO,ULT_HORA,ULT_USUARIO,ULT_ESTACAO) VALUES (?,'p',CURRENT_TIMESTAMP,?,GEN_ID(BANCO_DADOS,0))";
  if (!appendStatement_ && !db_->AllocStatement(&appendStatement_))
    return false;
  int64_t values[2] = {recno, gCurrentUser};
  XSQLDA* in = NewParameterArea(2);
  for (int32_t i = 0; i < 2; ++i)
    BindInt64(in->sqlvar[i], &values[i]);
  bool inserted = db_->Prepare(sql.c_str(), &appendLastText_, &appendStatement_, WorkTransaction(), in,
                               &appendArea_, true, nullptr);
  std::free(in);
  if (!inserted)
    return false;
  NoteWrite();
  if (!GoTo(recno, true))
    return false;
  NoteLocked(recno);
  return true;
}

bool CTovTable::Insert(bool raw, bool ask)
{
  Complete();
  if (!Has(F_OPEN) || !rowArea_ || RefuseLostWork())
    return false;
  bool plain = raw || IsNative();
  XSQLDA* parameters = BuildParameterArea();
  if (!parameters)
    return false;
  std::string sql = "INSERT INTO ";
  sql += name_;
  sql += plain ? " (" : " (RECNO,ACAO,ULT_HORA,ULT_USUARIO,ULT_ESTACAO";
  for (int32_t i = 0; i < modified_.Count(); ++i) {
    if (!(plain && i == 0))
      sql += ",";
    sql += ColumnName(rowArea_->sqlvar[modified_.At(i)]);
  }
  if (plain) {
    sql += ") VALUES (";
  } else {
    sql += ") VALUES (GEN_ID(";
    sql += name_;
    sql += ",1),'i',CURRENT_TIMESTAMP,";
    sql += std::to_string(gCurrentUser);
    sql += ",GEN_ID(BANCO_DADOS,0)";
  }
  for (int32_t i = 0; i < modified_.Count(); ++i) {
    if (!(plain && i == 0))
      sql += ",";
    sql += "?";
  }
  sql += ")";
  bool ok = ExecuteModified(sql, parameters, ask);
  if (ok)
    NoteWrite();
  return ok;
}

bool CTovTable::Delete(bool direct, int64_t recno)
{
  if (!ReadyToWrite())
    return false;
  if (recno == -1)
    recno = recno_;
  std::string where = " WHERE RECNO = " + std::to_string(recno);
  if (!direct) {
    // The stamp tells the replication triggers who deleted the record.
    std::string stamp = std::string("UPDATE ") + name_ + AuditStamp("e") +
                        ",ULT_USUARIO = " + std::to_string(gCurrentUser) + where;
    if (!db_->ExecuteImmediate(stamp.c_str(), WorkTransaction(), nullptr, true, nullptr))
      return false;
    NoteWrite();
  }
  std::string sql = std::string("DELETE FROM ") + name_ + where;
  if (!db_->ExecuteImmediate(sql.c_str(), WorkTransaction(), nullptr, true, nullptr))
    return false;
  NoteWrite();
  return true;
}

// The locked RECNOs keep their order (they are taken again in it after a
// commit that keeps them); the set answers "is it locked" without a walk.
void CTovTable::NoteLocked(int64_t recno)
{
  if (lockedSet_.insert(recno).second)
    locked_.Push(recno);
}

void CTovTable::ForgetLocks()
{
  locked_.Clear();
  lockedSet_.clear();
}

bool CTovTable::LockRecord()
{
  if (!ReadyToWrite())
    return false;
  if (lockedSet_.count(recno_))
    return true;
  std::string sql =
      std::string("UPDATE ") + name_ + " SET ACAO = UPPER(ACAO) WHERE RECNO = " + std::to_string(recno_);
  if (!db_->ExecuteImmediate(sql.c_str(), WorkTransaction(), nullptr, false, nullptr))
    return false;
  NoteLocked(recno_);
  return true;
}

bool CTovTable::IsLocked(int64_t recno)
{
  Complete();
  return Has(F_OPEN) && lockedSet_.count(recno) != 0;
}

void CTovTable::ForgetWrites()
{
  wroteIn_ = 0;
  mark_.clear();
}

void CTovTable::NoteWrite()
{
  CTovTable* root = Root();
  // The first write of a transaction: a mark kept from an earlier one
  // (whose handle number may come again) is not this one's.
  if (root->wroteIn_ != root->transaction_)
    root->mark_.clear();
  root->wroteIn_ = root->transaction_;
}

bool CTovTable::TransactionHoldsWrites()
{
  if (!db_)
    return false;
  // Rows inserted, deleted or changed by a statement leave no trace in the
  // lists below; the root remembers the transaction they went into.
  CTovTable* root = Root();
  if (root->wroteIn_ != 0 && root->wroteIn_ == root->transaction_)
    return true;
  isc_tr_handle* mine = RootTransaction();
  std::lock_guard<std::recursive_mutex> lock(gDbLock);
  for (int32_t i = 0; i < db_->RegisteredTableCount(); ++i) {
    CTovTable* t = db_->RegisteredTable(i);
    if (t && t->RootTransaction() == mine && (t->locked_.Count() > 0 || t->Has(F_PENDING)))
      return true;
  }
  return locked_.Count() > 0 || Has(F_PENDING);
}

bool CTovTable::RelockAfterCommit()
{
  // The commit ended every lock; the records edited here are taken again.
  // A record another connection took in between is given up (and reported)
  // instead of being waited for without end.
  bool all = true;
  for (int32_t i = 0; i < locked_.Count();) {
    int64_t recno = locked_.At(i);
    char sql[160];
    std::snprintf(sql, sizeof sql, "UPDATE %s SET ACAO = UPPER(ACAO) WHERE RECNO = %lld", name_,
                  static_cast<long long>(recno));
    bool ok = false;
    for (int t = 0; t < kRelockTries && !ok; ++t) {
      if (t)
        std::this_thread::sleep_for(std::chrono::milliseconds(kRelockPauseMs));
      ok = db_->ExecuteImmediate(sql, WorkTransaction(), nullptr, false, nullptr);
    }
    if (ok) {
      ++i;
    } else {
      locked_.RemoveAt(i);
      lockedSet_.erase(recno);
      all = false;
    }
  }
  return all;
}

bool CTovTable::Commit(bool release, bool ask)
{
  Complete();
  if (!Has(F_OPEN))
    return false;
  // A change that could not be written is not committed away as if it had
  // been: the transaction stays, with the change still pending.
  if (!Post() || RefuseLostWork())
    return false;
  if (release)
    ForgetLocks();
  bool result;
  std::string mark;
  if (!parent_ && !WriteCommitMark(mark))
    return false;
  if (parent_) {
    result = parent_->Commit(release, ask);
  } else if (release) {
    if (transaction_) {
      if (!db_->EndTransaction(&transaction_, true, ask, mark.c_str()))
        return false;
      transaction_ = 0;
    }
    // The commit went in, also when its answer was lost with the connection.
    lostWork_ = false;
    ForgetWrites();
    // The commit is what is reported. The next transaction is started
    // quietly; when that fails, the table's next use starts it and says why.
    db_->StartTransaction(&transaction_, false, false, nullptr, false, false);
    result = true;
  } else {
    result = db_->CommitRetaining(&transaction_, true, mark.c_str());
    if (result) {
      ForgetWrites();
      lostWork_ = false;
    }
  }
  if (!release && !RelockAfterCommit())
    result = false;
  return result;
}

bool CTovTable::WriteCommitMark(std::string& mark)
{
  mark.clear();
  // Only a transaction with writes has a commit worth knowing about.
  if (!db_ || transaction_ == 0 || wroteIn_ != transaction_)
    return true;
  // A commit tried again in the same transaction (the first one refused)
  // keeps the mark the transaction already holds.
  if (!mark_.empty() && markIn_ == transaction_) {
    mark = mark_;
    return true;
  }
  if (!db_->HasCommitMarks())
    return true;
  if (db_->WriteCommitMark(&transaction_, mark)) {
    mark_ = mark;
    markIn_ = transaction_;
    return true;
  }
  // The work this commit was for went with a lost connection (the user was
  // told).
  return !LostWork();
}

bool CTovTable::Rollback()
{
  Complete();
  if (!Has(F_OPEN))
    return false;
  ForgetLocks();
  lostWork_ = false;
  cursorLost_ = false;
  bool result;
  if (parent_) {
    result = parent_->Rollback();
  } else {
    if (transaction_) {
      if (!db_->EndTransaction(&transaction_, false, true))
        return false;
      transaction_ = 0;
    }
    ForgetWrites();
    result = EnsureTransaction();
  }
  if (result) {
    modified_.Clear();
    SetFlag(F_PENDING, false);
  }
  return result;
}

bool CTovTable::Execute(const CTovVar& sql, bool ask)
{
  Complete();
  if (!Has(F_OPEN) || RefuseLostWork())
    return false;
  if (!db_->ExecuteImmediate(sql.IsText() ? sql.GetText() : "", WorkTransaction(), nullptr, ask, nullptr))
    return false;
  NoteWrite();
  return true;
}

bool CTovTable::SecondCursorQuery(const char* sql, bool ask)
{
  if (!catalogueLastText_ || std::strcmp(sql, catalogueLastText_) != 0)
    CTovDb::FreeDescriptorArea(&catalogueArea_);
  if (catalogueCursorOpen_) {
    db_->FreeStatement(&catalogueStatement_);
    catalogueCursorOpen_ = 0;
  }
  if (!db_->Prepare(sql, &catalogueLastText_, &catalogueStatement_, WorkTransaction(), nullptr, &catalogueArea_,
                    ask, nullptr))
    return false;
  catalogueCursorOpen_ = 1;
  return true;
}

int64_t CTovTable::GenId(const char* generator, int32_t step, bool* exists, bool* failed)
{
  if (exists)
    *exists = true;
  if (failed)
    *failed = false;
  // The generator could not be asked: neither a value nor "no generator".
  auto unread = [&] {
    if (failed)
      *failed = true;
    return int64_t(0);
  };
  if (statementsFree_ && !AllocateStatements(gDatabase))
    return unread();
  Complete();
  bool temporary = !Has(F_OPEN);
  if (temporary) {
    if (!EnsureTransaction())
      return unread();
    SetFlag(F_OPEN, true);
  }
  auto cleanup = [&] {
    if (temporary) {
      SetFlag(F_OPEN, false);
      EndRootTransaction(true, true);
      ReleaseStatements();
    }
  };
  std::string upper = generator ? generator : "";
  for (char& c : upper)
    c = char(std::toupper(static_cast<unsigned char>(c)));
  // Existence is asked of the catalogue once per connection.
  bool known = IsSqlIdentifier(generator) && db_->KnowsGenerator(upper);
  if (!known) {
    const int found = GeneratorLookup(generator);
    if (found != 1) {
      cleanup();
      if (found < 0)
        return unread();
      if (exists)
        *exists = false;
      return 0;
    }
  }
  if (!known)
    db_->NoteGenerator(upper);
  std::string sql = "SELECT GEN_ID(";
  sql += upper;
  sql += ",";
  sql += std::to_string(step);
  sql += ") FROM RDB$DATABASE";
  if (SecondCursorQuery(sql.c_str(), true) && db_->Fetch(&catalogueStatement_, catalogueArea_)) {
    ColumnValue cv = GetField("GEN_ID", catalogueArea_);
    int64_t value = cv.type == COL_INT64 ? cv.value.i64 : cv.type == COL_INT32 ? cv.value.i32 : 0;
    cleanup();
    return value;
  }
  cleanup();
  FatalSqlError("Error in generator", generator, "");
}

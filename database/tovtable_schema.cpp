// Schema statements of the table object: catalogue checks, indexes, triggers,
// functions, procedures, generators, CREATE TABLE with the standard columns and
// the table's own generator, ALTER TABLE from a change list, and the
// description of a table's columns.
#include <cctype>
#include <cstring>
#include <string>

#include "base/messages.h"
#include "base/text.h"
#include "database/sqltext.h"
#include "database/tovtable.h"

namespace {

// Copies and upper-cases each byte through unsigned char, because std::toupper on a negative char
// value is undefined; e.g. "orders'" becomes "ORDERS'".
std::string Upper(std::string s)
{
  for (char& c : s)
    c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Picks the clause form TypeText builds: a column of CREATE TABLE, a column added by ALTER TABLE
// ... ADD, or a type change by ALTER COLUMN.
enum TypeMode { TYPE_CREATE, TYPE_ADD, TYPE_ALTER };

// Text columns carry the database's character set and the Portuguese
// collation wherever they are created, so that ORDER BY and comparisons are
// the same for old and new columns.
std::string TypeText(int32_t code, int32_t width, TypeMode mode)
{
  // Only TYPE_ALTER puts the TYPE keyword before the type; e.g. (COL_INT32, any width, TYPE_ALTER)
  // gives " TYPE INTEGER", and with TYPE_CREATE it gives " INTEGER".
  std::string prefix = mode == TYPE_ALTER ? " TYPE " : " ";
  switch (code) {
    case COL_TEXT:
      if (mode == TYPE_ALTER)
        return prefix + "CHAR(" + std::to_string(width) + ")";
      // For CREATE and ADD, (COL_TEXT, 30) gives " CHAR(30)CHARACTER SET ISO8859_1 COLLATE PT_BR".
      // For ALTER it gives " TYPE CHAR(30)" with no character set or collation. Width is used only
      // for text.
      return " CHAR(" + std::to_string(width) + ")CHARACTER SET ISO8859_1 COLLATE PT_BR";
    case COL_INT32: return prefix + "INTEGER";
    case COL_DOUBLE: return prefix + "DOUBLE PRECISION";
    case COL_BINARY: return prefix + "BLOB";
    case COL_TIMESTAMP: return prefix + "TIMESTAMP";
    case COL_DATE: return prefix + "DATE";
    case COL_TIME: return prefix + "TIME";
    case COL_INT64: return prefix + "NUMERIC(18,0)";
    default: return "";
  }
}

// Element i of a declaration row, or a null value when the row is shorter.
CTovVar RowItem(const CTovVar& row, int32_t i)
{
  // Indices are absolute, counted from the row's Base, so with Base 1 and Count 4 the valid
  // indices are 1 to 4. A row that is not a list yields a null value rather than failing.
  if (!row.IsList() || i < row.Base() || i >= row.Base() + row.Count())
    return CTovVar();
  return row.Item(i);
}

// A missing or non-text element gives an empty name, which RequireSqlIdentifier then checks at the
// callers.
std::string ItemText(const CTovVar& row, int32_t i)
{
  CTovVar v = RowItem(row, i);
  return v.IsText() ? v.GetText() : "";
}

}  // namespace

// ---- shared steps --------------------------------------------------------------------------

bool CTovTable::PrepareStatementContext()
{
  // Closes an open cursor before the statement runs. A child table works in the root's
  // transaction, and a parent-less one starts its own only when it holds none. Pair each
  // successful call with EndStatementContext.
  Complete();
  if (Has(F_OPEN))
    Close();
  if (statementsFree_ && !AllocateStatements(gDatabase))
    return false;
  bool ok;
  if (parent_)
    ok = Root()->EnsureTransaction();
  else if (transaction_ == 0)
    ok = db_->StartTransaction(&transaction_, false, false, nullptr, false);
  else
    ok = true;
  // On failure nothing is left allocated, so callers simply return false without calling
  // EndStatementContext.
  if (!ok)
    ReleaseStatements();
  return ok;
}

void CTovTable::EndStatementContext(bool commit)
{
  // Only a transaction the object owns is ended; a child leaves the root's transaction to the
  // root. The handle is cleared only when ending succeeded.
  if (!parent_ && transaction_ && db_) {
    if (db_->EndTransaction(&transaction_, commit, true))
      transaction_ = 0;
  }
  ReleaseStatements();
}

bool CTovTable::CatalogueCheck(const char* prefix, const char* name)
{
  // Only reads, so the context is ended without commit on every path, including when the name is
  // rejected.
  if (!PrepareStatementContext())
    return false;
  bool found = false;
  // A name that is not a plain identifier cannot be in the catalogue as one,
  // and must not reach the statement.
  if (IsSqlIdentifier(name)) {
    // The whole statement is upper-cased, so a name given as "orders" is compared as 'ORDERS'.
    std::string sql = Upper(std::string(prefix) + name + "'");
    // A row fetched means the name exists. A failed prepare or fetch also reads as "not found".
    found = SecondCursorQuery(sql.c_str(), true) && db_->Fetch(&catalogueStatement_, catalogueArea_);
  }
  EndStatementContext(false);
  return found;
}

bool CTovTable::RunDdl(const std::string& sql)
{
  if (!PrepareStatementContext())
    return false;
  // The DDL is always followed by ending with commit, even when it failed, so the statements are
  // released either way.
  bool ok = db_->ExecuteImmediate(sql.c_str(), WorkTransaction(), nullptr, true, nullptr);
  EndStatementContext(true);
  return ok;
}

// ---- catalogue checks --------------------------------------------------------------------

bool CTovTable::TableExists(const char* name)
{
  return CatalogueCheck("SELECT * FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = '", name);
}

bool CTovTable::IndexExists(const char* name)
{
  return CatalogueCheck("SELECT * FROM RDB$INDICES WHERE RDB$INDEX_NAME = '", name);
}

bool CTovTable::TriggerExists(const char* name)
{
  return CatalogueCheck("SELECT * FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME = '", name);
}

bool CTovTable::ProcedureExists(const char* name)
{
  return CatalogueCheck("SELECT * FROM RDB$PROCEDURES WHERE RDB$PROCEDURE_NAME = '", name);
}

// The -1 "could not ask" answer counts as not existing here.
bool CTovTable::GeneratorExists(const char* name) { return GeneratorLookup(name) == 1; }

int CTovTable::GeneratorLookup(const char* name)
{
  Complete();
  // Returns 1 when the generator is found, 0 when it is absent or the name is not an identifier,
  // and -1 when the catalogue could not be asked.
  if (!IsSqlIdentifier(name))
    return 0;
  // An open table asks in its own transaction and statements. Otherwise they are set up just for
  // this lookup and torn down after it.
  bool temporary = !Has(F_OPEN);
  if (temporary) {
    if (statementsFree_ && !AllocateStatements(gDatabase))
      return -1;
    if (!EnsureTransaction()) {
      ReleaseStatements();
      return -1;
    }
  }
  std::string sql = Upper(std::string("SELECT * FROM RDB$GENERATORS WHERE RDB$GENERATOR_NAME = '") + name + "'");
  int found = -1;
  if (SecondCursorQuery(sql.c_str(), true)) {
    bool failed = false;
    if (db_->Fetch(&catalogueStatement_, catalogueArea_, &failed))
      found = 1;
    else if (!failed)
      found = 0;  // no such row; a fetch that failed says nothing
  }
  if (temporary) {
    EndRootTransaction(true, true);
    ReleaseStatements();
  }
  return found;
}

// ---- indexes, triggers, functions, procedures ---------------------------------------------

bool CTovTable::CreateIndex(const char* index, const char* table, const char* fields)
{
  RequireSqlIdentifier(index);
  RequireSqlIdentifier(table);
  // Only the index and table names are checked; a null field list becomes an empty pair of
  // parentheses.
  return RunDdl(std::string("CREATE INDEX ") + index + " ON " + table + " (" + (fields ? fields : "") + ")");
}

bool CTovTable::DropIndex(const char* index)
{
  RequireSqlIdentifier(index);
  return RunDdl(std::string("DROP INDEX ") + index);
}

bool CTovTable::CreateTrigger(const char* trigger, const char* table, const char* text)
{
  RequireSqlIdentifier(trigger);
  RequireSqlIdentifier(table);
  return RunDdl(std::string("CREATE TRIGGER ") + trigger + " FOR " + table + " " + (text ? text : ""));
}

bool CTovTable::DropTrigger(const char* trigger)
{
  RequireSqlIdentifier(trigger);
  return RunDdl(std::string("DROP TRIGGER ") + trigger);
}

bool CTovTable::DeclareFunction(const char* name, const char* declaration)
{
  RequireSqlIdentifier(name);
  return RunDdl(std::string("DECLARE EXTERNAL FUNCTION ") + name + " " + (declaration ? declaration : ""));
}

bool CTovTable::CreateProcedure(const char* name, const char* text)
{
  RequireSqlIdentifier(name);
  return RunDdl(std::string("CREATE PROCEDURE ") + name + " " + (text ? text : ""));
}

bool CTovTable::DropProcedure(const char* name)
{
  RequireSqlIdentifier(name);
  return RunDdl(std::string("DROP PROCEDURE ") + name);
}

// ---- generators ------------------------------------------------------------------------------

bool CTovTable::BeginGeneratorWork(bool markOpen, bool& temporary)
{
  // Statements are allocated before Complete(), unlike PrepareStatementContext. An open table
  // keeps its transaction and nothing is ended afterwards.
  if (statementsFree_ && !AllocateStatements(gDatabase))
    return false;
  Complete();
  temporary = !Has(F_OPEN);
  if (temporary) {
    bool ok;
    if (parent_)
      ok = Root()->EnsureTransaction();
    else if (transaction_ == 0)
      ok = db_->StartTransaction(&transaction_, false, false, nullptr, false);
    else
      ok = true;
    if (!ok)
      return false;
    // Marking the object open makes nested calls such as GeneratorExists and CreateGenerator reuse
    // this transaction. It also makes RunGeneratorStatement commit after each statement.
    if (markOpen)
      SetFlag(F_OPEN, true);
  }
  return true;
}

bool CTovTable::RunGeneratorStatement(const std::string& sql)
{
  bool ok = db_->ExecuteImmediate(sql.c_str(), WorkTransaction(), nullptr, true, nullptr);
  // Commits only while the object counts as open: an open table's changes
  // are committed and its locks released by a generator statement.
  if (ok && Has(F_OPEN))
    Commit(true, true);
  return ok;
}

void CTovTable::EndGeneratorWork(bool temporary, bool markOpen)
{
  // Undoes only what BeginGeneratorWork set up when the object was not open.
  if (!temporary)
    return;
  if (markOpen)
    SetFlag(F_OPEN, false);
  if (!parent_ && transaction_) {
    if (db_->EndTransaction(&transaction_, true, true))
      transaction_ = 0;
  }
  ReleaseStatements();
}

bool CTovTable::CreateGenerator(const char* name)
{
  RequireSqlIdentifier(name);
  bool temporary;
  if (!BeginGeneratorWork(false, temporary))
    return false;
  bool ok = RunGeneratorStatement(std::string("CREATE GENERATOR ") + name);
  EndGeneratorWork(temporary, false);
  return ok;
}

bool CTovTable::DropGenerator(const char* name)
{
  RequireSqlIdentifier(name);
  bool temporary;
  if (!BeginGeneratorWork(false, temporary))
    return false;
  bool ok = RunGeneratorStatement(std::string("DROP GENERATOR ") + name);
  EndGeneratorWork(temporary, false);
  return ok;
}

bool CTovTable::SetGenerator(const char* name, int64_t value)
{
  RequireSqlIdentifier(name);
  bool temporary;
  // markOpen is true so that the existence check and a possible CREATE GENERATOR run in the same
  // transaction as the SET. Each of them is committed on its own.
  if (!BeginGeneratorWork(true, temporary))
    return false;
  // A failed CreateGenerator is not checked; the SET then fails and reports the result.
  if (!GeneratorExists(name))
    CreateGenerator(name);
  bool ok = RunGeneratorStatement(std::string("SET GENERATOR ") + name + " TO " + std::to_string(value));
  EndGeneratorWork(temporary, true);
  return ok;
}

// ---- tables ------------------------------------------------------------------------------------

bool CTovTable::CreateTable(const char* name, const CTovVar& columns, bool native, CTovTable* parent,
                            CTovDb* connection)
{
  if (!PrepareToOpen(name, parent, connection))
    return false;
  bool ok;
  // A parent-less object already holding a transaction uses it; a child uses the root's.
  if (!parent_ && transaction_)
    ok = true;
  else if (parent_)
    ok = Root()->EnsureTransaction();
  else
    ok = db_->StartTransaction(&transaction_, false, false, nullptr, false);
  if (!ok) {
    ReleaseStatements();
    return false;
  }
  // The name is truncated to fit name_ and always terminated.
  std::strncpy(name_, name, sizeof name_ - 1);
  name_[sizeof name_ - 1] = 0;

  std::string sql = "CREATE TABLE ";
  sql += name;
  // Unless native, five standard columns come first, so each declared column is preceded by a
  // comma. In a native table, only the first column has none.
  sql += native ? " (" : " (RECNO NUMERIC(18,0),ACAO CHAR(1),ULT_USUARIO NUMERIC(18,0),ULT_ESTACAO INTEGER,ULT_HORA TIMESTAMP";
  int32_t count = columns.IsList() ? columns.Count() : 0;
  for (int32_t i = 0; i < count; ++i) {
    const CTovVar& row = columns.Item(columns.Base() + i);
    std::string column = ItemText(row, 2);
    RequireSqlIdentifier(column.c_str());
    if (!(native && i == 0))
      sql += ", ";
    sql += column;
    // Each row gives the name at item 2, the type code at item 1 and the text width at item 4;
    // e.g. {_, COL_INT32, "QTD", _, 4} adds ", QTD INTEGER".
    sql += TypeText(RowItem(row, 1).ToInt(), RowItem(row, 4).ToInt(), TYPE_CREATE);
  }
  sql += ")";
  SetFlag(F_NOROW, true);
  SetFlag(F_POSITIONED, true);
  bool created = db_->ExecuteImmediate(sql.c_str(), WorkTransaction(), nullptr, true, nullptr);
  if (created) {
    // F_OPEN is set for the moment so that GenId and SetGenerator work in this transaction rather
    // than in temporary ones.
    SetFlag(F_OPEN, true);
    int64_t start = 0;
    // REPLICATION_LOG always starts at 0. GenId with step 0 reads BANCO_DADOS without advancing
    // it.
    if (std::strcmp(Upper(name).c_str(), "REPLICATION_LOG") != 0) {
      // Each database of a replicated installation draws its RECNOs from its
      // own range: (number - 1) * 2^53, the number taken modulo 2048.
      bool exists = true;
      int64_t n = GenId("BANCO_DADOS", 0, &exists);
      if (exists && n - 1 >= 0) {
        // E.g. n = 3: 2 << 21 is 4194304, and << 32 gives 2^54 as the start. For n = 2049 the
        // shift overflows the 32 bits and the start is 0. A missing generator or n ≤ 0 leaves 0.
        uint32_t high = uint32_t(uint64_t(n - 1) << 21);
        start = int64_t(uint64_t(high) << 32);
      }
    }
    // The generator carries the table's own name, which Append draws RECNOs from with GenId(name_,
    // 1).
    SetGenerator(name, start);
    SetFlag(F_OPEN, false);
  }
  if (!parent_ && transaction_) {
    if (db_->EndTransaction(&transaction_, true, true))
      transaction_ = 0;
  }
  ReleaseStatements();
  // The object ends without a parent, whichever one it was created under.
  parent_ = nullptr;
  return created;
}

bool CTovTable::AlterTable(const CTovVar& changes)
{
  Complete();
  // Works on the table already open under name_; a closed object returns false without building
  // anything.
  if (!Has(F_OPEN))
    return false;
  std::string sql = "ALTER TABLE ";
  sql += name_;
  bool anyClause = false;
  bool dependants = false;
  int32_t count = changes.IsList() ? changes.Count() : 0;
  for (int32_t i = 0; i < count; ++i) {
    const CTovVar& row = changes.Item(changes.Base() + i);
    // Change codes: 0 adds the column, 1 changes its type, 2 drops it, and 3 adds no clause but
    // asks for the table's constraints, triggers and dependants to be dropped first.
    int32_t change = RowItem(row, 3).ToInt();
    if (change == 3) {
      dependants = true;
      continue;
    }
    std::string column = ItemText(row, 2);
    RequireSqlIdentifier(column.c_str());
    // Commas go between clauses only, whatever the order of the elements.
    if (anyClause)
      sql += ",";
    switch (change) {
      case 0:
        sql += " ADD " + column + TypeText(RowItem(row, 1).ToInt(), RowItem(row, 4).ToInt(), TYPE_ADD);
        break;
      case 1:
        sql += " ALTER COLUMN " + column + TypeText(RowItem(row, 1).ToInt(), RowItem(row, 4).ToInt(), TYPE_ALTER);
        break;
      case 2:
        sql += " DROP " + column;
        break;
      default:
        break;
    }
    anyClause = true;
  }

  if (dependants) {
    std::string upper = Upper(name_);
    // Pending work is committed before the catalogue is read, so the drops below start from a
    // committed state.
    Commit(true, true);
    CTovTable other;
    other.Open("RDB$RELATION_CONSTRAINTS", false, true, nullptr, -2, gDatabase);
    auto dropEach = [&](const char* query, const char* column, const std::string& statement) {
      if (!other.Query(query))
        return;
      do {
        // Catalogue names are blank-padded, so they are trimmed before being put into the
        // statement.
        CTovVar name = Trim(CTovVar(other.GetField(column)));
        std::string text = statement + CatalogueName(name.GetText());
        // Each drop runs through this table object's Query; a failure there does not stop the
        // loop.
        Query(text.c_str(), false, true, true);
      } while (other.Next());
    };
    std::string constraints = "SELECT * FROM RDB$RELATION_CONSTRAINTS WHERE RDB$RELATION_NAME = '" + upper +
                              "' ORDER BY RDB$CONSTRAINT_TYPE DESC";
    dropEach(constraints.c_str(), "RDB$CONSTRAINT_NAME",
             std::string("ALTER TABLE ") + name_ + " DROP CONSTRAINT ");
    std::string triggers = "SELECT * FROM RDB$TRIGGERS WHERE RDB$RELATION_NAME = '" + upper + "'";
    dropEach(triggers.c_str(), "RDB$TRIGGER_NAME", "DROP TRIGGER ");
    Commit(true, true);
    // The helper's transaction is rolled back between the two reads, so the dependency query that
    // follows sees the drops just committed.
    other.Rollback();
    std::string dependencies =
        "SELECT DISTINCT RDB$DEPENDENT_NAME FROM RDB$DEPENDENCIES WHERE RDB$DEPENDED_ON_NAME = '" + upper + "'";
    dropEach(dependencies.c_str(), "RDB$DEPENDENT_NAME", "DROP TRIGGER ");
    Commit(true, true);
    GoTo(-1, true);
    other.Close();
  }

  Commit(true, true);
  // With only code-3 rows, or none, the drops and commits are all that happens and the result is
  // true.
  if (!anyClause)
    return true;
  // The ALTER runs after the commit above, and no commit follows it in this method.
  return db_->ExecuteImmediate(sql.c_str(), WorkTransaction(), nullptr, true, nullptr);
}

CTovVar CTovTable::GetColumns()
{
  Complete();
  if (!Has(F_OPEN))
    return CTovVar(0);
  GoTo(-1, true);
  CTovVar list(ListDim{0, 1});
  if (!rowArea_)
    return list;
  for (int32_t i = 0; i < rowArea_->sqld; ++i) {
    const XSQLVAR& var = rowArea_->sqlvar[i];
    CTovVar row(ListDim{4, 1});
    int32_t code = 0, width = 0;
    // Clearing bit 0 drops the nullable flag, so nullable and non-null columns of a type map
    // alike.
    switch (var.sqltype & ~1) {
      case SQL_VARYING:
      case SQL_TEXT: code = COL_TEXT; width = var.sqllen; break;
      case SQL_DOUBLE:
      case SQL_FLOAT: code = COL_DOUBLE; width = 8; break;
      case SQL_LONG:
      // SMALLINT also maps to COL_INT32 width 4, and FLOAT to COL_DOUBLE. Passing this list to
      // CreateTable therefore makes INTEGER and DOUBLE PRECISION columns.
      case SQL_SHORT: code = COL_INT32; width = 4; break;
      case SQL_TIMESTAMP: code = COL_TIMESTAMP; width = 8; break;
      case SQL_BLOB: code = COL_BINARY; width = 0; break;
      case SQL_TYPE_TIME: code = COL_TIME; width = 3; break;
      case SQL_TYPE_DATE: code = COL_DATE; width = 4; break;
      case SQL_INT64: code = COL_INT64; width = 8; break;
      default: break;
    }
    // An unlisted SQL type leaves items 1 and 4 unset and only the name is filled.
    if (code) {
      row.Item(1) = CTovVar(code);
      row.Item(4) = CTovVar(width);
    }
    // The name comes from the alias, which the query may have renamed, and uses the same item
    // positions CreateTable and AlterTable read.
    row.Item(2) = CTovVar(std::string(var.aliasname, size_t(var.aliasname_length)).c_str());
    list.Append(row);
  }
  return list;
}

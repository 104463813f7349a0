// The replication log, the registry of replicated databases, database
// numbers and their RECNO ranges.
#include "database/replication.h"

#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>

#include "base/columnvalue.h"
#include "base/format.h"
#include "base/messages.h"
#include "base/text.h"
#include "database/declarations.h"
#include "database/sqltext.h"
#include "database/tovtable.h"
#include "database/upkeep.h"

CTovPtrArray<CTovReplicaDef*>* gReplicaDefs = nullptr;
std::recursive_mutex gReplicationLock;

namespace {

const int64_t kRangeSize = int64_t(1) << 53;

// Every entry names its row by the table's key and by the row's RECNO: under
// a code, a code deleted and entered again is another row, with a RECNO of
// its own, and a deletion must not reach it.
const char* const kLogInsert =
    "INSERT INTO REPLICATION_LOG (RECNO,REGISTRO,TABELA,FUNCAO,ESTACAO,USUARIO,HORA_FUNCAO,RECNO_LINHA) VALUES "
    "(GEN_ID(REPLICATION_LOG,1),";

// The insert of a change of the key names the RECNO the row had before it
// (the row it moves): a database where that row was deleted or moved first
// drops it.
const char* const kLogMoveInsert =
    "INSERT INTO REPLICATION_LOG (RECNO,REGISTRO,TABELA,FUNCAO,ESTACAO,USUARIO,HORA_FUNCAO,RECNO_LINHA,"
    "RECNO_ANTERIOR) VALUES (GEN_ID(REPLICATION_LOG,1),";

CTovVar Concat(std::initializer_list<const char*> pieces)
{
  std::string s;
  for (const char* p : pieces)
    s += p ? p : "";
  return CTovVar(s.c_str());
}

CTovVar FieldList(void (*fill)(CTovVar&))
{
  CTovVar list(ListDim{0, 1});
  fill(list);
  return list;
}

CTovVar TriggerName(const char* table, const char* suffix) { return Concat({table, suffix}); }

void BuildTrigger(CTovReplicaDef::Trigger& trigger, const char* table, const char* suffix, CTovVar body,
                  bool declare)
{
  trigger.name = TriggerName(table, suffix);
  trigger.body = std::move(body);
  // The declaration keeps pointers into the two texts, which never change
  // again while the declaration lives.
  if (declare)
    trigger.def = new CTovTriggerDef(trigger.name.GetText(), table, trigger.body.GetText(), kReplicationTriggerVersion);
}

void ShowNotice(const CTovVar& text)
{
  ShowMessage(text);
}

// A text column as the value, trailing blanks and all, or "" when absent.
CTovVar TextField(CTovTable& table, const char* column)
{
  ColumnValue cv = table.GetField(column);
  return cv.type == COL_TEXT ? CTovVar(cv) : CTovVar("");
}

int64_t IntField(CTovTable& table, const char* column) { return CTovVar(table.GetField(column)).ToInt64(); }

// A registration that could not be written: nothing of it stays pending,
// and the caller gets a refusal instead of a number.
CTovVar WriteFailed(CTovTable& table)
{
  table.Rollback();
  table.Close();
  return CTovVar("Erro ao gravar o cadastro de bases de replicação,\nchame a assistência técnica.");
}

}  // namespace

int64_t RecnoRangeStart(int32_t number) { return int64_t(number < 1 ? 0 : number - 1) * kRangeSize; }

bool IsValidDatabaseNumber(int64_t number) { return number >= 1 && number <= kMaxDatabaseNumber; }

// ---- the declaration of a replicated table -------------------------------------------------------

CTovVar ReplicationDeleteTriggerBody(const char* table, const char* keyField)
{
  return Concat({"AFTER DELETE AS \t\t\tBEGIN \n\t\t\t\t", kLogInsert, "OLD.", keyField, ",'", table,
                 "','E',OLD.ULT_ESTACAO,OLD.ULT_USUARIO,OLD.ULT_HORA,OLD.RECNO);\n\t\t\tEND;"});
}

CTovVar ReplicationInsertTriggerBody(const char* table, const char* keyField)
{
  return Concat({"AFTER INSERT AS \t\t\tBEGIN \n\t\t\t\tIF (NEW.ACAO = 'i') THEN\n\t\t\t\tBEGIN\t\t\t\t\t", kLogInsert,
                 "NEW.", keyField, ",'", table,
                 "','I',NEW.ULT_ESTACAO,NEW.ULT_USUARIO,NEW.ULT_HORA,NEW.RECNO);\n\t\t\t\tEND\n\t\t\tEND;"});
}

CTovVar ReplicationUpdateTriggerBody(const char* table, const char* keyField)
{
  // A row held under a code that another row, entered elsewhere in its
  // place, replaces (marked "p", then written with another RECNO): the
  // replaced row's deletion is logged before the insert, so that every
  // database holding it loses it, even when the new row is gone by then.
  // A change of the key itself (or of the RECNO under a code) makes the row
  // another row for every other database: it travels as the deletion of the
  // row under its old key and the insert of the row under its new one.
  // (Each database numbers its own registry rows, and under RECNO another
  // RECNO is another key: neither has such a replacement.)
  std::string replaced;
  if (strcasecmp(keyField, "RECNO") != 0 && strcasecmp(table, "RPL_DATABASES") != 0)
    replaced = std::string("IF (OLD.RECNO IS DISTINCT FROM NEW.RECNO) THEN\n\t\t\t\t\t\t\t") + kLogInsert +
               "OLD." + keyField + ",'" + table +
               "','E',NEW.ULT_ESTACAO,NEW.ULT_USUARIO,NEW.ULT_HORA,OLD.RECNO);\n\t\t\t\t\t\t";
  return Concat({"AFTER UPDATE AS \t\t\tBEGIN \n\t\t\t    IF (NEW.ACAO = 'a') THEN\n\t\t\t\t\tIF (UPPER(OLD.ACAO) = "
                 "'P') THEN\n\t\t\t\t\tBEGIN\n\t\t\t\t\t\t",
                 replaced.c_str(), kLogInsert, "NEW.", keyField, ",'", table,
                 "','I',NEW.ULT_ESTACAO,NEW.ULT_USUARIO,NEW.ULT_HORA,NEW.RECNO);\n\t\t\t\t\tEND\n\t\t\t\t\tELSE IF (OLD.",
                 keyField, " IS DISTINCT FROM NEW.", keyField,
                 " OR OLD.RECNO IS DISTINCT FROM NEW.RECNO) THEN\n\t\t\t\t\tBEGIN\n\t\t\t\t\t\t", kLogInsert, "OLD.",
                 keyField, ",'", table, "','E',NEW.ULT_ESTACAO,NEW.ULT_USUARIO,NEW.ULT_HORA,OLD.RECNO);\n\t\t\t\t\t\t",
                 kLogMoveInsert, "NEW.", keyField, ",'", table,
                 "','I',NEW.ULT_ESTACAO,NEW.ULT_USUARIO,NEW.ULT_HORA,NEW.RECNO,OLD.RECNO);\n\t\t\t\t\tEND\n\t\t\t\t\tELSE\n\t\t\t\t\tBEGIN\n\t\t\t"
                 "\t\t\t",
                 kLogInsert, "OLD.", keyField, ",'", table,
                 "','A',NEW.ULT_ESTACAO,NEW.ULT_USUARIO,NEW.ULT_HORA,NEW.RECNO);\n\t\t\t\t\tEND\n\t\t\tEND;"});
}

CTovReplicaDef::CTovReplicaDef(const char* table_, const char* keyField_, int32_t mode_, const char* filter_)
    : table(table_), keyField(keyField_), mode(mode_), filter(filter_)
{
  bool declare = mode == 1;
  if (declare) {
    BuildTrigger(deleteTrigger, table, "_RE", ReplicationDeleteTriggerBody(table, keyField), true);
    BuildTrigger(insertTrigger, table, "_RI", ReplicationInsertTriggerBody(table, keyField), true);
    BuildTrigger(updateTrigger, table, "_RA", ReplicationUpdateTriggerBody(table, keyField), true);
  }
  if (!gReplicaDefs) {
    gReplicaDefs = new CTovPtrArray<CTovReplicaDef*>();
    gReplicaDefs->step = 10;
  }
  gReplicaDefs->Push(this);
}

CTovReplicaDef::~CTovReplicaDef()
{
  delete deleteTrigger.def;
  delete insertTrigger.def;
  delete updateTrigger.def;
  deleteTrigger.def = insertTrigger.def = updateTrigger.def = nullptr;
  // Teardown: the first declaration destroyed takes the list with it.
  delete gReplicaDefs;
  gReplicaDefs = nullptr;
}

CTovReplicaDef* FindReplicaDef(const char* table)
{
  if (!gReplicaDefs || !table)
    return nullptr;
  for (int32_t i = 0; i < gReplicaDefs->Count(); ++i) {
    CTovReplicaDef* def = gReplicaDefs->At(i);
    if (def->table && std::strcmp(def->table, table) == 0)
      return def;
  }
  return nullptr;
}

// ---- the two tables ----------------------------------------------------------------------------

void ReplicationLogFields(CTovVar& list)
{
  AddFieldDef(list, COL_INT64, "RECNO", 0, 8);
  AddFieldDef(list, COL_TEXT, "TABELA", 0, 32);
  AddFieldDef(list, COL_TEXT, "FUNCAO", 0, 1);
  AddFieldDef(list, COL_INT64, "REGISTRO", 0, 8);
  AddFieldDef(list, COL_INT32, "ESTACAO", 0, 4);
  AddFieldDef(list, COL_INT64, "USUARIO", 0, 8);
  AddFieldDef(list, COL_TIMESTAMP, "HORA_FUNCAO", 0, 8);
  // RECNO of the row the entry names (null in entries logged before it was kept).
  AddFieldDef(list, COL_INT64, "RECNO_LINHA", 0, 8);
  // For the insert of a change of the key: the RECNO the row had before it.
  AddFieldDef(list, COL_INT64, "RECNO_ANTERIOR", 0, 8);
}

void RplDatabasesFields(CTovVar& list)
{
  AddFieldDef(list, COL_TEXT, "NOME", 0, 32);
  AddFieldDef(list, COL_INT32, "NUMERO", 0, 4);
  AddFieldDef(list, COL_INT64, "ULT_REGISTRO", 0, 8);
  AddFieldDef(list, COL_TEXT, "CLIENT_UUID", 0, 45);
  AddFieldDef(list, COL_TEXT, "LIBERADO", 0, 1);
  AddFieldDef(list, COL_TEXT, "ATIVADO", 0, 1);
}

bool RplDatabasesAfterUpgrade(int32_t previousVersion, CTovTable* table)
{
  if (previousVersion < 1 || previousVersion > 5 || !table)
    return true;
  table->Execute("DELETE FROM RPL_DATABASES WHERE RECNO = 0", true);
  table->Execute("DELETE FROM Configuracoes WHERE RECNO = 0", true);
  table->Commit(true, true);
  return true;
}

namespace {

// The upgrade of the log stopped: the user is told why, and the start ends
// (the stored version stays, so the next start tries again).
bool LogUpgradeFailed(CTovTable* table, const char* step)
{
  std::string text = std::string("Erro na tentativa de atualizar a tabela REPLICATION_LOG (") + step + ")\n";
  const char* error = table->GetErrorText();
  text += error ? error : "";
  table->Rollback();
  ShowMessage(CTovVar(text.c_str()));
  return false;
}

}  // namespace

bool ReplicationLogAfterUpgrade(int32_t, CTovTable* table)
{
  if (!table)
    return true;
  // The packet builder probes a missing log number by storing it: only a
  // unique key makes a writer that still holds that number refuse the probe.
  table->Query("SELECT COUNT(*) FROM RDB$RELATION_CONSTRAINTS WHERE RDB$CONSTRAINT_NAME = 'RPLLOG_NUMERO'", true,
               true, false);
  if (!table->CurrentRowArea() || table->ReadFailed())
    return LogUpgradeFailed(table, "leitura do catálogo");
  if (!table->IsEof() && CTovVar(table->GetColumnValue(0)).ToInt64() > 0)
    return true;
  // A number stored twice (a generator set back, a copy merged in) names two
  // changes: each is kept. The oldest by its time (storage order among equal
  // times) keeps its number; the others are numbered anew, oldest first,
  // after every number given out so far (the generator first brought past
  // the highest one stored), so that they are sent as changes made now, in
  // the order they were made. A receiver that already took one of them under
  // the old number applies it once more: an insert or a change brings the
  // row as it is now, but a deletion deletes again a row made anew since
  // under the same number.
  const char* renumber =
      "EXECUTE BLOCK AS DECLARE top BIGINT; DECLARE k CHAR(8) CHARACTER SET OCTETS; BEGIN "
      "SELECT MAX(RECNO) FROM REPLICATION_LOG INTO :top; "
      "IF (top IS NOT NULL AND top > GEN_ID(REPLICATION_LOG, 0)) THEN "
      "top = GEN_ID(REPLICATION_LOG, top - GEN_ID(REPLICATION_LOG, 0)); "
      "FOR SELECT l.RDB$DB_KEY FROM REPLICATION_LOG l WHERE EXISTS (SELECT 1 FROM REPLICATION_LOG o "
      "WHERE o.RECNO = l.RECNO AND (COALESCE(o.HORA_FUNCAO, TIMESTAMP '0001-01-01 00:00:00') < "
      "COALESCE(l.HORA_FUNCAO, TIMESTAMP '0001-01-01 00:00:00') OR (COALESCE(o.HORA_FUNCAO, TIMESTAMP "
      "'0001-01-01 00:00:00') = COALESCE(l.HORA_FUNCAO, TIMESTAMP '0001-01-01 00:00:00') AND o.RDB$DB_KEY < "
      "l.RDB$DB_KEY))) "
      "ORDER BY COALESCE(l.HORA_FUNCAO, TIMESTAMP '0001-01-01 00:00:00'), l.RDB$DB_KEY INTO :k DO "
      "UPDATE REPLICATION_LOG SET RECNO = GEN_ID(REPLICATION_LOG, 1) WHERE RDB$DB_KEY = :k; END";
  if (!table->Execute(renumber, false) || !table->Commit(true, false))
    return LogUpgradeFailed(table, "números repetidos");
  // The key is made at the commit, not at the statement: a refusal shows there.
  if (!table->Execute("ALTER TABLE REPLICATION_LOG ADD CONSTRAINT RPLLOG_NUMERO UNIQUE (RECNO)", false) ||
      !table->Commit(true, false))
    return LogUpgradeFailed(table, "chave única dos números");
  return true;
}

namespace {
CTovTableDef gReplicationLogDef("REPLICATION_LOG", FieldList(ReplicationLogFields), 10, ReplicationLogAfterUpgrade,
                                true);
CTovTableDef gRplDatabasesDef("RPL_DATABASES", FieldList(RplDatabasesFields), 7, RplDatabasesAfterUpgrade, false);
CTovIndexDef gReplicationLogKey("REPLICATION_LOG", "RECNO", 1);
CTovIndexDef gRplDatabasesKey("RPL_DATABASES", "RECNO", 0);
CTovIndexDef gRplLogNreg("RPLLOG_NREG", "REPLICATION_LOG", "REGISTRO,TABELA");
CTovIndexDef gRplLogRecno("RPLLOG_RECNO", "REPLICATION_LOG", "RECNO");
CTovIndexDef gRplLogEstacao("RPLLOG_ESTACAO", "REPLICATION_LOG", "ESTACAO");
CTovGeneratorDef gReplicationLogGenerator("REPLICATION_LOG", 0);
CTovReplicaDef gRplDatabasesReplica("RPL_DATABASES", "NUMERO", 1, "");
}  // namespace

// ---- maintenance -------------------------------------------------------------------------------

CTovVar RegisterReplicationClient(int32_t number, CTovVar identity, CTovVar name)
{
  std::lock_guard<std::recursive_mutex> lock(gReplicationLock);
  if (number != 0 && !IsValidDatabaseNumber(number))
    return Format("Endereço de replicação inválido: %d,\nchame a assistência técnica.", number);
  CTovTable table;
  if (!table.Open("RPL_DATABASES", false, false, nullptr, -2))
    return CTovVar("Erro ao abrir o cadastro de bases de replicação");
  CTovVar givenName = name.IsText() ? name : CTovVar("");
  CTovVar givenIdentity = identity.IsText() ? identity : CTovVar("");
  if (number != 0) {
    table.Query(Format("SELECT * FROM RPL_DATABASES WHERE NUMERO = %d", number));
    if (!table.CurrentRowArea())
      return CTovVar("Erro ao ler o cadastro de bases de replicação");
    if (!table.IsEof()) {
      CTovVar stored = Trim(TextField(table, "CLIENT_UUID"));
      // The column keeps its blanks up to the width: both sides are trimmed.
      if (stored != Trim(givenIdentity) && stored.Length() > 0) {
        CTovVar owner = Trim(TextField(table, "NOME"));
        table.Close();
        return Format(
            "Conflito de endereços de replicação,\nEndereco: %d\nNome: %s\nConflitando com: %s\n chame a assistência "
            "técnica.",
            number, givenName.GetText(), owner.GetText());
      }
      table.SetField("CLIENT_UUID", givenIdentity);
      table.SetField("NOME", givenName);
      if (!table.Post() || !table.Commit(true, true))
        return WriteFailed(table);
      table.Close();
      return CTovVar(int(number));
    }
  } else {
    table.Query("SELECT * FROM RPL_DATABASES ORDER BY NUMERO");
    if (!table.CurrentRowArea())
      return CTovVar("Erro ao ler o cadastro de bases de replicação");
    int32_t candidate = 2;
    while (!table.IsEof()) {
      int64_t used = IntField(table, "NUMERO");
      if (candidate < used)
        break;
      if (candidate == used)
        ++candidate;
      table.Next();
    }
    if (candidate > kMaxDatabaseNumber) {
      table.Close();
      return CTovVar("Numero de clientes de replicação excedido,\nchame a assistência técnica");
    }
    number = candidate;
    // The search left the cursor on a registered row: the new row's values
    // go into a row area of their own, so nothing of that row can be
    // written back.
    table.Query(Format("SELECT * FROM RPL_DATABASES WHERE NUMERO = %d", number));
    if (!table.CurrentRowArea() || !table.IsEof())
      return WriteFailed(table);
  }
  table.SetField("NOME", givenName);
  table.SetField("CLIENT_UUID", givenIdentity);
  table.SetField("NUMERO", CTovVar(int(number)));
  if (!table.Insert(false) || !table.Commit(true, true))
    return WriteFailed(table);
  table.Close();
  return CTovVar(int(number));
}

bool ReplicateAllRows(const char* tableName)
{
  if (!gReplicaDefs)
    return true;
  for (int32_t i = 0; i < gReplicaDefs->Count(); ++i) {
    CTovReplicaDef* def = gReplicaDefs->At(i);
    if (def->mode != 1)
      continue;
    if (tableName && std::strcmp(def->table, tableName) != 0)
      continue;
    CTovTable table;
    if (!table.Open(def->table, false, false, nullptr, -2))
      continue;
    table.Execute(Format("UPDATE %s SET ULT_USUARIO = 1,ULT_ESTACAO = 1,ACAO = 'a',ULT_HORA = CURRENT_TIMESTAMP",
                         def->table),
                  true);
    table.Commit(true, true);
    table.Close();
  }
  return true;
}

namespace {

// The replicated table and declared column a generator TABLE_COLUMN hands
// out codes of; false when it is no such generator.
bool CodeGeneratorColumn(const char* generator, const CTovTableDef** table, CTovVar* column)
{
  if (!generator || !gTableDefs)
    return false;
  const std::string name = generator;
  for (int32_t i = 0; i < gTableDefs->Count(); ++i) {
    const CTovTableDef* def = gTableDefs->At(i);
    const size_t length = std::strlen(def->name);
    if (def->native || name.size() <= length + 1 || name[length] != '_' ||
        strncasecmp(name.c_str(), def->name, length) != 0 || !FindReplicaDef(def->name))
      continue;
    const std::string wanted = name.substr(length + 1);
    const CTovVar& fields = def->fields;
    for (int32_t f = fields.Base(); fields.IsList() && f < fields.Base() + fields.Count(); ++f)
      if (strcasecmp(fields.Item(f).Item(2).GetText(), wanted.c_str()) == 0) {
        if (table)
          *table = def;
        if (column)
          *column = fields.Item(f);
        return true;
      }
  }
  return false;
}

// The highest code of a number's range that the generator's column holds
// (0 when none): rows another database made under that number (a branch
// whose number a copy takes) are held here, and their codes are not to be
// handed out again. A text column holds the codes zero-filled to its width.
bool HighestCodeHeld(const char* generator, int64_t low, CTovTable& via, int64_t& highest)
{
  highest = 0;
  const CTovTableDef* def = nullptr;
  CTovVar column;
  if (!CodeGeneratorColumn(generator, &def, &column) || !IsSqlIdentifier(def->name) ||
      !IsSqlIdentifier(column.Item(2).GetText()))
    return true;
  const char* name = column.Item(2).GetText();
  int64_t high = low + kRangeSize - 1;
  CTovVar params(ListDim{2, 1});
  CTovVar sql;
  const bool text = column.Item(1).ToInt() == COL_TEXT;
  if (text) {
    // Only texts as wide as the column: zero-filled to one width, their
    // order is their numbers' (a shorter text of digits, "002", would sort
    // above every code of the range).
    const int32_t width = column.Item(4).ToInt();
    const std::string first = std::to_string(low + 1);
    if (width <= 0 || int32_t(first.size()) > width)
      return true;
    std::string last = std::to_string(high);
    if (int32_t(last.size()) > width)
      last = std::string(size_t(width), '9');
    params = CTovVar(ListDim{3, 1});
    params.Item(1) = CTovVar((std::string(size_t(width) - first.size(), '0') + first).c_str());
    params.Item(2) = CTovVar((std::string(size_t(width) - last.size(), '0') + last).c_str());
    params.Item(3) = CTovVar(width);
    sql = Format("SELECT MAX(%s) AS ULT_COD FROM %s WHERE %s BETWEEN ? AND ? AND CHAR_LENGTH(TRIM(%s)) = ? AND "
                 "TRIM(%s) SIMILAR TO '[0-9]+'",
                 name, def->name, name, name, name);
  } else {
    // An INTEGER column holds no code past its largest value: the bounds
    // stay within it (a bound beyond would fail the query).
    if (column.Item(1).ToInt() == COL_INT32) {
      const int64_t largest = 2147483647;
      if (low + 1 > largest)
        return true;
      high = std::min(high, largest);
    }
    params.Item(1) = CTovVar(int64_t(low + 1));
    params.Item(2) = CTovVar(int64_t(high));
    sql = Format("SELECT MAX(%s) AS ULT_COD FROM %s WHERE %s BETWEEN ? AND ?", name, def->name, name);
  }
  // On a table opened native: the query brings no RECNO (the caller's, when
  // so opened, so that a failure leaves its reason there).
  const bool viaServes = via.IsOpen() && via.IsNative();
  CTovTable own;
  if (!viaServes && !own.Open(def->name, false, true, nullptr, -2))
    return false;
  CTovTable& q = viaServes ? via : own;
  q.QueryWithParams(sql, params, true, true, false);
  if (!q.CurrentRowArea() || q.ReadFailed())
    return false;
  if (!q.IsEof()) {
    const CTovVar value(q.GetField("ULT_COD"));
    if (text) {
      const CTovVar digits = Trim(value);
      if (digits.IsText() && digits.Length() > 0)
        highest = std::strtoll(digits.GetText(), nullptr, 10);
    } else {
      highest = value.ToInt64();
    }
  }
  if (highest <= low || highest > high)
    highest = 0;
  return true;
}

}  // namespace

bool IsReplicatedCodeGenerator(const char* generator) { return CodeGeneratorColumn(generator, nullptr, nullptr); }

bool MoveCodeGeneratorsIntoRange(int32_t number, CTovTable& via)
{
  const int64_t low = RecnoRangeStart(number);
  for (int32_t i = 0; gGeneratorDefs && i < gGeneratorDefs->Count(); ++i) {
    const char* name = gGeneratorDefs->At(i)->name;
    if (!IsReplicatedCodeGenerator(name) || !IsSqlIdentifier(name))
      continue;
    bool exists = false, failed = false;
    const int64_t g = via.GenId(name, 0, &exists, &failed);
    if (failed)
      return false;
    if (!exists)
      continue;
    const bool inRange = g >= low && g < low + kRangeSize;
    const int64_t offset = ((g % kRangeSize) + kRangeSize) % kRangeSize;
    // Never below a code of the range held here: given the number of a
    // database that handed out codes (a branch replaced by a copy), the
    // codes it sent are in every database.
    int64_t held = 0;
    if (!HighestCodeHeld(name, low, via, held))
      return false;
    const int64_t value = std::max(inRange ? g : low + offset, held);
    if (inRange && value == g)
      continue;
    if (!via.SetGenerator(name, value))
      return false;
  }
  return true;
}

bool ReuseDatabase(CTovVar numberValue)
{
  int32_t n = numberValue.ToInt();
  if (!IsValidDatabaseNumber(n)) {
    // Beyond 1023 the RECNO range no longer fits in 64 bits.
    ShowNotice(Format("Número de base de dados inválido: %d", n));
    return false;
  }
  int32_t ask = 1;
  if (!AuthorizeSchemaChange(Format("Confirma a reutilização da base %d ?", n).GetText(), ask))
    return false;
  // Opened native: it serves the MAX queries of tables of every shape.
  CTovTable table;
  if (!table.Open("RPL_DATABASES", false, true, nullptr, -2))
    return false;
  const int64_t low = RecnoRangeStart(n);
  const int64_t high = low + kRangeSize - 1;
  for (int32_t i = 0; gTableDefs && i < gTableDefs->Count(); ++i) {
    const CTovTableDef* def = gTableDefs->At(i);
    if (def->native)
      continue;
    table.Query(Format("SELECT MAX(RECNO) AS ULT_REG FROM %s WHERE RECNO > %" PRId64 " AND RECNO < %" PRId64,
                       def->name, low, high));
    // An empty range reads as 0 (NULL); any RECNO of the range is above low.
    int64_t last = table.IsEof() ? 0 : CTovVar(table.GetField("ULT_REG")).ToInt64();
    if (last <= low)
      last = low;
    table.SetGenerator(def->name, last + 1);
  }
  // Generated codes move into the number's range as its RECNOs do: the
  // codes the original hands out from now on are not this database's.
  if (!MoveCodeGeneratorsIntoRange(n, table)) {
    // The number is not taken: left in the original's range, the codes
    // this copy hands out would be the original's too.
    ShowNotice(Format("Os geradores de códigos não puderam ser movidos para a faixa da base %d: %s", n,
                      table.GetErrorText()));
    table.Close();
    return false;
  }
  // A copy of the central database holds its log as it stood: it takes the
  // central database's log from there on, never again from the start (the
  // central database's old deletions and inserts of rows the copy holds,
  // downloaded again, would read as writes made there since, over the
  // copy's own changes). Only up to the first number missing from the
  // copy: a transaction still open at the central database when the copy
  // was taken may commit there later.
  //
  // It keeps where its copied log ends. The entries after the first missing
  // number that the copy holds come again in its first download: it passes
  // them over then (and takes the ones that commit later under a missing
  // number). Every entry up to that end is the central database's, the ones
  // it logged for the branch whose number the copy takes included: applied
  // there already, they are never sent again nor count as changes of the
  // copy's own waiting to be sent. Its own later entries take numbers past
  // that end: the log's generator stays where the copy found it, at or past
  // every number held.
  if (table.GenId("BANCO_DADOS", 0) == 1) {
    auto readFailed = [&] {
      ShowNotice(Format("A posição da cópia no log da base central não pôde ser lida: %s", table.GetErrorText()));
      table.Close();
      return false;
    };
    table.Query("SELECT MIN(l.RECNO) AS ULT_REG FROM REPLICATION_LOG l WHERE l.RECNO >= 1 AND NOT EXISTS "
                "(SELECT 1 FROM REPLICATION_LOG m WHERE m.RECNO = l.RECNO + 1) AND EXISTS "
                "(SELECT 1 FROM REPLICATION_LOG f WHERE f.RECNO = 1)");
    if (!table.CurrentRowArea() || table.ReadFailed())
      return readFailed();
    const int64_t copied = table.IsEof() ? 0 : CTovVar(table.GetField("ULT_REG")).ToInt64();
    table.Query("SELECT MAX(RECNO) AS ULT_REG FROM REPLICATION_LOG");
    if (!table.CurrentRowArea() || table.ReadFailed())
      return readFailed();
    const int64_t held = table.IsEof() ? 0 : CTovVar(table.GetField("ULT_REG")).ToInt64();
    // Without a gap nothing is taken again. (Given number 1 again, the
    // database is the central one: it downloads from nobody.)
    const bool keepPosition = copied > 0;
    const bool keepEnd = held > 0 && n != 1;
    bool written = true;
    if (keepPosition) {
      // The position in the central database's registry row, written unlogged (ACAO "p").
      table.Query("SELECT NUMERO FROM RPL_DATABASES WHERE NUMERO = 1");
      if (!table.CurrentRowArea() || table.ReadFailed())
        return readFailed();
      written = table.Execute(
          table.IsEof() ? Format("INSERT INTO RPL_DATABASES (RECNO, NUMERO, ULT_REGISTRO, ACAO) VALUES "
                                 "(GEN_ID(RPL_DATABASES,1), 1, %" PRId64 ", 'p')",
                                 copied)
                        : Format("UPDATE RPL_DATABASES SET ULT_REGISTRO = %" PRId64 ", ACAO = 'p' WHERE NUMERO = 1",
                                 copied),
          false);
    }
    // The end of the copied log, in the log itself, where no reader of
    // changes looks (every position is at or past it).
    if (written && keepEnd)
      written = table.Execute(Format("UPDATE OR INSERT INTO REPLICATION_LOG (RECNO,TABELA,FUNCAO,REGISTRO,"
                                     "HORA_FUNCAO) VALUES (%" PRId64 ",'','X',%" PRId64
                                     ",CURRENT_TIMESTAMP) MATCHING (RECNO)",
                                     kCopiedLogEndNumber, held),
                              false);
    if ((keepPosition || keepEnd) && (!written || !table.Commit(true, false))) {
      ShowNotice(Format("A posição da cópia no log da base central não pôde ser gravada: %s", table.GetErrorText()));
      table.Close();
      return false;
    }
  }
  table.SetGenerator("BANCO_DADOS", n);
  ShowNotice("Base reconfigurada");
  table.Close();
  return true;
}

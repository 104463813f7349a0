// The replication log, the registry of replicated databases, database
// numbers and their RECNO ranges.
#include "database/replication.h"

#include <algorithm>
#include <cstdio>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

#include "base/columnvalue.h"
#include "base/crc32.h"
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

// A text as an SQL string literal.
std::string Quoted(const std::string& text)
{
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'')
      out += '\'';
  }
  return out + "'";
}

bool KeyedByCode(const char* keyField) { return strcasecmp(keyField, "RECNO") != 0; }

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

CTovVar KeyChangeRefusalText(const char* table, const char* keyField)
{
  return Format("A chave de replicação (coluna %s) de um registro da tabela %s não pode ser alterada: "
                "esta base de dados participa da replicação, e nela uma chave nova é um registro novo.\n"
                "Para usar outra chave, inclua um novo registro e exclua o antigo.",
                keyField, table);
}

CTovVar DuplicateKeyRefusalText(const char* table, const char* keyField)
{
  return Format("A tabela %s já tem um registro com esse valor na coluna %s, a chave de replicação: "
                "dois registros não podem ter a mesma chave.",
                table, keyField);
}

CTovVar ReplicationDeleteTriggerBody(const char* table, const char* keyField)
{
  return Concat({"AFTER DELETE AS \t\t\tBEGIN \n\t\t\t\t", kLogInsert, "OLD.", keyField, ",'", table,
                 "','E',OLD.ULT_ESTACAO,OLD.ULT_USUARIO,OLD.ULT_HORA,OLD.RECNO);\n\t\t\tEND;"});
}

CTovVar ReplicationInsertTriggerBody(const char* table, const char* keyField)
{
  return Concat({"AFTER INSERT AS \t\t\tBEGIN \n\t\t\t\tIF (NEW.ACAO = 'i') THEN\n\t\t\t\tBEGIN\t\t\t\t\t", kLogInsert,
                 "NEW.", keyField, ",'", table, "','I',NEW.ULT_ESTACAO,NEW.ULT_USUARIO,NEW.ULT_HORA,NEW.RECNO);\n\t\t\t\tEND\n\t\t\tEND;"});
}

CTovVar ReplicationUpdateTriggerBody(const char* table, const char* keyField)
{
  // A change of the key (only before numbering, or of a placeholder: the
  // key trigger refuses the others) makes the row another row: the deletion
  // of the row under its old key and the insert under its new one.
  //
  // A row held under a code that another row, entered elsewhere in its
  // place, replaces (marked "p", then written with another RECNO): the
  // replaced row's deletion is logged before the insert, so that every
  // database holding it loses it, even when the new row is gone by then.
  // (Each database numbers its own registry rows: they have no such
  // replacement.)
  std::string replaced;
  if (KeyedByCode(keyField) && strcasecmp(table, "RPL_DATABASES") != 0)
    replaced = std::string("IF (OLD.RECNO IS DISTINCT FROM NEW.RECNO) THEN\n\t\t\t\t\t\t\t") + kLogInsert +
               "OLD." + keyField + ",'" + table +
               "','E',NEW.ULT_ESTACAO,NEW.ULT_USUARIO,NEW.ULT_HORA,OLD.RECNO);\n\t\t\t\t\t\t";
  return Concat({"AFTER UPDATE AS \t\t\tBEGIN \n\t\t\t    IF (NEW.ACAO = 'a') THEN\n\t\t\t\t\tIF (UPPER(OLD.ACAO) = "
                 "'P') THEN\n\t\t\t\t\tBEGIN\n\t\t\t\t\t\t",
                 replaced.c_str(), kLogInsert, "NEW.", keyField, ",'", table,
                 "','I',NEW.ULT_ESTACAO,NEW.ULT_USUARIO,NEW.ULT_HORA,NEW.RECNO);\n\t\t\t\t\tEND\n\t\t\t\t\tELSE IF (OLD.",
                 keyField, " IS DISTINCT FROM NEW.", keyField, ") THEN\n\t\t\t\t\tBEGIN\n\t\t\t\t\t\t", kLogInsert,
                 "OLD.", keyField, ",'", table,
                 "','E',NEW.ULT_ESTACAO,NEW.ULT_USUARIO,NEW.ULT_HORA,OLD.RECNO);\n\t\t\t\t\t\t", kLogInsert, "NEW.",
                 keyField, ",'", table,
                 "','I',NEW.ULT_ESTACAO,NEW.ULT_USUARIO,NEW.ULT_HORA,NEW.RECNO);\n\t\t\t\t\tEND\n\t\t\t\t\tELSE\n\t\t\t\t\tBEGIN\n\t\t\t"
                 "\t\t\t",
                 kLogInsert, "OLD.", keyField, ",'", table,
                 "','A',NEW.ULT_ESTACAO,NEW.ULT_USUARIO,NEW.ULT_HORA,NEW.RECNO);\n\t\t\t\t\tEND\n\t\t\tEND;"});
}

CTovVar ReplicationKeyTriggerBody(const char* table, const char* keyField)
{
  // Before the row is written, so that the user reads why (and not a key
  // violation of the engine): in a numbered database the key of a row that
  // was ever logged (not a placeholder, ACAO "p") never changes, whoever
  // writes it; under a code, a second row under a code that is there is
  // refused (a new row finds none of its own; a row whose code changes still
  // holds the old one).
  std::string body = std::string("BEFORE INSERT OR UPDATE AS \n\t\t\tBEGIN \n\t\t\t\tIF (UPDATING AND OLD.") + keyField +
                     " IS DISTINCT FROM NEW." + keyField +
                     " AND UPPER(OLD.ACAO) IS DISTINCT FROM 'P' AND GEN_ID(BANCO_DADOS,0) > 0) THEN\n\t\t\t\t\tEXCEPTION " +
                     kReplicationRefusal + " " + Quoted(KeyChangeRefusalText(table, keyField).GetText()) + ";\n";
  if (KeyedByCode(keyField))
    body += std::string("\t\t\t\tIF (NEW.") + keyField + " IS NOT NULL AND (INSERTING OR OLD." + keyField +
            " IS DISTINCT FROM NEW." + keyField + ") AND EXISTS (SELECT 1 FROM " + table + " d WHERE d." + keyField +
            " = NEW." + keyField + ")) THEN\n\t\t\t\t\tEXCEPTION " + kReplicationRefusal + " " +
            Quoted(DuplicateKeyRefusalText(table, keyField).GetText()) + ";\n";
  body += "\t\t\tEND;";
  return CTovVar(body.c_str());
}

CTovReplicaDef::CTovReplicaDef(const char* table_, const char* keyField_, int32_t mode_, const char* filter_)
    : table(table_), keyField(keyField_), mode(mode_), filter(filter_)
{
  bool declare = mode == 1;
  if (declare) {
    BuildTrigger(deleteTrigger, table, "_RE", ReplicationDeleteTriggerBody(table, keyField), true);
    BuildTrigger(insertTrigger, table, "_RI", ReplicationInsertTriggerBody(table, keyField), true);
    BuildTrigger(updateTrigger, table, "_RA", ReplicationUpdateTriggerBody(table, keyField), true);
    BuildTrigger(keyTrigger, table, "_RC", ReplicationKeyTriggerBody(table, keyField), true);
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
  delete keyTrigger.def;
  deleteTrigger.def = insertTrigger.def = updateTrigger.def = keyTrigger.def = nullptr;
  // Teardown: the first declaration destroyed takes the list with it.
  delete gReplicaDefs;
  gReplicaDefs = nullptr;
}

CTovReplicaDef* FindReplicaDef(const char* table)
{
  if (!gReplicaDefs || !table)
    return nullptr;
  // Names as the schema compares them: without case.
  for (int32_t i = 0; i < gReplicaDefs->Count(); ++i) {
    CTovReplicaDef* def = gReplicaDefs->At(i);
    if (def->table && strcasecmp(def->table, table) == 0)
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

namespace {

// One value of a query on the routine's table (opened native); false when
// the read failed.
bool ReadCount(CTovTable* table, const std::string& sql, int64_t& value)
{
  value = 0;
  table->Query(sql.c_str(), true, true, false);
  if (!table->CurrentRowArea() || table->ReadFailed())
    return false;
  if (!table->IsEof())
    value = CTovVar(table->GetColumnValue(0)).ToInt64();
  return true;
}

// Whether the trigger is one of the declared replication triggers.
bool IsDeclaredReplicationTrigger(const std::string& name)
{
  for (int32_t i = 0; gReplicaDefs && i < gReplicaDefs->Count(); ++i) {
    const CTovReplicaDef* def = gReplicaDefs->At(i);
    for (const CTovReplicaDef::Trigger* t :
         {&def->deleteTrigger, &def->insertTrigger, &def->updateTrigger, &def->keyTrigger})
      if (t->def && strcasecmp(t->name.GetText(), name.c_str()) == 0)
        return true;
  }
  return false;
}

}  // namespace

bool ReplicationLogAfterUpgrade(int32_t, CTovTable* table)
{
  if (!table)
    return true;
  // The exception the replication triggers raise, before any of them is
  // made.
  int64_t count = 0;
  if (!ReadCount(table,
                 std::string("SELECT COUNT(*) FROM RDB$EXCEPTIONS WHERE RDB$EXCEPTION_NAME = '") +
                     kReplicationRefusal + "'",
                 count))
    return LogUpgradeFailed(table, "leitura do catálogo");
  const std::string create =
      std::string("CREATE EXCEPTION ") + kReplicationRefusal + " 'Alteração recusada pela replicação'";
  if (count == 0 && (!table->Execute(create.c_str(), false) ||
                     !table->Commit(true, false)))
    return LogUpgradeFailed(table, "exceção da replicação");
  // The column of the moves of older versions goes with this upgrade; the
  // replication triggers of those versions write it and would keep it: they
  // go first, and the trigger upkeep that follows makes them anew.
  table->Query("SELECT DISTINCT RDB$DEPENDENT_NAME FROM RDB$DEPENDENCIES WHERE RDB$DEPENDED_ON_NAME = "
               "'REPLICATION_LOG' AND RDB$FIELD_NAME = 'RECNO_ANTERIOR' AND RDB$DEPENDENT_TYPE = 2",
               true, true, false);
  if (!table->CurrentRowArea() || table->ReadFailed())
    return LogUpgradeFailed(table, "leitura do catálogo");
  std::vector<std::string> writers;
  for (; !table->IsEof(); table->Next())
    writers.push_back(Trim(CTovVar(table->GetColumnValue(0))).GetText());
  if (table->ReadFailed())
    return LogUpgradeFailed(table, "leitura do catálogo");
  for (const std::string& name : writers) {
    if (!IsDeclaredReplicationTrigger(name) || !IsSqlIdentifier(name.c_str()))
      continue;
    if (!table->Execute(("DROP TRIGGER " + name).c_str(), false) || !table->Commit(true, false))
      return LogUpgradeFailed(table, "gatilhos da versão anterior");
  }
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
CTovTableDef gReplicationLogDef("REPLICATION_LOG", FieldList(ReplicationLogFields), 11, ReplicationLogAfterUpgrade,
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
    if (tableName && strcasecmp(def->table, tableName) != 0)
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

namespace {

// A generator to be set, with the value it had (to put back when a later
// step fails).
struct GeneratorChange {
  std::string name;
  int64_t before = 0;
  int64_t after = 0;
};

}  // namespace

// Where each generator of generated codes of replicated tables must stand for
// that number: in its range (keeping its offset in the range), and never
// below a code of the range held here: given the number of a database that
// handed out codes (a branch replaced by a copy, a generator dropped or set
// back), the codes it sent are in every database. Only reads; false when one
// failed (the reason in via's error text).
static bool PlanCodeGenerators(int32_t number, CTovTable& via, std::vector<GeneratorChange>& changes)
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
    int64_t held = 0;
    if (!HighestCodeHeld(name, low, via, held))
      return false;
    const int64_t value = std::max(inRange ? g : low + offset, held);
    if (inRange && value == g)
      continue;
    changes.push_back(GeneratorChange{name, g, value});
  }
  return true;
}

namespace {

std::string ErrorOf(CTovTable& table)
{
  const char* error = table.GetErrorText();
  return error && *error ? error : "erro desconhecido";
}

// Sets the generators in order; on a failure puts back the ones already set
// and says which failed (in failedName).
bool SetGenerators(CTovTable& via, const std::vector<GeneratorChange>& changes, std::string& failedName,
                   std::string& error)
{
  for (size_t i = 0; i < changes.size(); ++i) {
    if (via.SetGenerator(changes[i].name.c_str(), changes[i].after))
      continue;
    failedName = changes[i].name;
    error = ErrorOf(via);
    for (size_t j = i; j-- > 0;)
      via.SetGenerator(changes[j].name.c_str(), changes[j].before);
    return false;
  }
  return true;
}

void PutBack(CTovTable& via, const std::vector<GeneratorChange>& changes)
{
  for (size_t j = changes.size(); j-- > 0;)
    via.SetGenerator(changes[j].name.c_str(), changes[j].before);
}

// The name of the unique key of a table's replication key.
std::string ReplicationKeyName(const char* table)
{
  std::string name = std::string(table) + "_RK";
  if (IsSqlIdentifier(name.c_str()))
    return UpperCase(CTovVar(name.c_str())).GetText();
  // Too long for an identifier: a checksum of the table's name.
  const std::string upper = UpperCase(CTovVar(table)).GetText();
  char tail[16];
  std::snprintf(tail, sizeof tail, "RPLK_%08X", unsigned(Crc32(upper.data(), upper.size(), 0)));
  return tail;
}

// Gives the key column of each table replicated by a code a unique key, so
// that one database never holds two rows under one code, also when two
// transactions enter the same code at once (the triggers see only committed
// rows). Rows already held twice keep it from being made: the administrator
// is told which, and the start goes on (the triggers still refuse a code that
// is there); a later start makes it once they are gone.
bool UpkeepReplicationKeys(int32_t& ask)
{
  for (int32_t i = 0; gReplicaDefs && i < gReplicaDefs->Count(); ++i) {
    const CTovReplicaDef* def = gReplicaDefs->At(i);
    if (!def->table || !def->keyField || !KeyedByCode(def->keyField) || !IsSqlIdentifier(def->table) ||
        !IsSqlIdentifier(def->keyField))
      continue;
    const std::string key = ReplicationKeyName(def->table);
    CTovTable q;
    if (!q.Open("RDB$DATABASE", false, true, nullptr, -2))
      return false;
    int64_t present = 0;
    if (!ReadCount(&q, "SELECT COUNT(*) FROM RDB$RELATION_CONSTRAINTS WHERE RDB$CONSTRAINT_NAME = '" + key + "'",
                   present))
      return false;
    if (present > 0)
      continue;
    int64_t tables = 0;
    if (!ReadCount(&q, "SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = '" +
                           std::string(UpperCase(CTovVar(def->table)).GetText()) + "'",
                   tables))
      return false;
    if (tables == 0)
      continue;
    q.Query(Format("SELECT FIRST 1 %s, COUNT(*) FROM %s WHERE %s IS NOT NULL GROUP BY %s HAVING COUNT(*) > 1",
                   def->keyField, def->table, def->keyField, def->keyField),
            true, true, false);
    if (!q.CurrentRowArea() || q.ReadFailed())
      return false;
    if (!q.IsEof()) {
      const CTovVar repeated = Trim(CTovVar(q.GetColumnValue(0)).ConvertTo(VAR_TEXT));
      ShowNotice(Format("A tabela %s tem mais de um registro com o mesmo valor na coluna %s, a chave de "
                        "replicação (por exemplo %s).\nEnquanto houver registros repetidos, esta base não pode "
                        "impedir que duas estações incluam ao mesmo tempo a mesma chave: exclua os registros "
                        "que sobram.",
                        def->table, def->keyField, repeated.IsText() ? repeated.GetText() : ""));
      continue;
    }
    q.Close();
    if (!AuthorizeSchemaChange("Chave de replicação não encontrada", ask))
      return false;
    CTovTable t;
    if (!t.Open("RDB$DATABASE", false, true, nullptr, -2))
      return false;
    // A key the rows refuse (a repeated key entered meanwhile) is left for
    // a later start, as above.
    if (!t.Execute(Format("ALTER TABLE %s ADD CONSTRAINT %s UNIQUE (%s)", def->table, key.c_str(), def->keyField),
                   false) ||
        !t.Commit(true, false)) {
      ShowNotice(Format("A chave única da coluna %s da tabela %s não pôde ser criada:\n%s", def->keyField,
                        def->table, ErrorOf(t).c_str()));
      t.Rollback();
    }
    t.Close();
  }
  return true;
}

}  // namespace

bool MoveCodeGeneratorsIntoRange(int32_t number, CTovTable& via)
{
  std::vector<GeneratorChange> changes;
  std::string failed, error;
  return PlanCodeGenerators(number, via, changes) && SetGenerators(via, changes, failed, error);
}

bool UpkeepReplicatedTables(int32_t& ask)
{
  if (!UpkeepReplicationKeys(ask))
    return false;
  // Generated codes stay in this database's range, past every code of the
  // range held: a database numbered by a version that left its generators
  // where they were, a generator dropped (made again at the start of the
  // range) or set back.
  CTovTable via;
  if (!via.Open("RDB$DATABASE", false, true, nullptr, -2))
    return false;
  bool exists = false, failed = false;
  const int64_t number = via.GenId("BANCO_DADOS", 0, &exists, &failed);
  if (failed)
    return false;
  if (!exists || !IsValidDatabaseNumber(number))
    return true;
  std::vector<GeneratorChange> changes;
  if (!PlanCodeGenerators(int32_t(number), via, changes)) {
    ShowNotice(Format("Os geradores de códigos não puderam ser conferidos:\n%s", ErrorOf(via).c_str()));
    return false;
  }
  if (changes.empty())
    return true;
  if (!AuthorizeSchemaChange("Gerador de códigos fora da faixa da base", ask))
    return false;
  std::string name, error;
  if (!SetGenerators(via, changes, name, error)) {
    ShowNotice(Format("O gerador de códigos %s não pôde ser ajustado à faixa da base %d:\n%s", name.c_str(),
                      int32_t(number), error.c_str()));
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
  if (!table.Open("RPL_DATABASES", false, true, nullptr, -2)) {
    ShowNotice(Format("O cadastro de bases de replicação (RPL_DATABASES) não pôde ser aberto: a base não foi "
                      "reconfigurada.\n%s",
                      ErrorOf(table).c_str()));
    return false;
  }
  // Everything is read first: a read that fails is told and nothing is
  // changed. The generators are not transactional: a write that fails puts
  // back the ones already set.
  auto failure = [&](const CTovVar& what) {
    ShowNotice(Format("%s: a base não foi reconfigurada.\n%s", what.GetText(), ErrorOf(table).c_str()));
    table.Close();
    return false;
  };
  const int64_t low = RecnoRangeStart(n);
  const int64_t high = low + kRangeSize - 1;
  std::vector<GeneratorChange> changes;
  for (int32_t i = 0; gTableDefs && i < gTableDefs->Count(); ++i) {
    const CTovTableDef* def = gTableDefs->At(i);
    if (def->native)
      continue;
    table.Query(Format("SELECT MAX(RECNO) AS ULT_REG FROM %s WHERE RECNO > %" PRId64 " AND RECNO < %" PRId64,
                       def->name, low, high));
    if (!table.CurrentRowArea() || table.ReadFailed())
      return failure(Format("O maior RECNO da tabela %s não pôde ser lido", def->name));
    // An empty range reads as 0 (NULL); any RECNO of the range is above low.
    int64_t last = table.IsEof() ? 0 : CTovVar(table.GetField("ULT_REG")).ToInt64();
    if (last <= low)
      last = low;
    bool failed = false;
    const int64_t before = table.GenId(def->name, 0, nullptr, &failed);
    if (failed)
      return failure(Format("O gerador da tabela %s não pôde ser lido", def->name));
    changes.push_back(GeneratorChange{def->name, before, last + 1});
  }
  // Generated codes move into the number's range as its RECNOs do: the
  // codes the original hands out from now on are not this database's.
  if (!PlanCodeGenerators(n, table, changes))
    return failure(Format("Os geradores de códigos não puderam ser lidos para a faixa da base %d", n));
  bool failed = false;
  const int64_t numberBefore = table.GenId("BANCO_DADOS", 0, nullptr, &failed);
  if (failed)
    return failure("O número desta base de dados não pôde ser lido");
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
  std::vector<CTovVar> positionWrites;
  if (numberBefore == 1) {
    const char* what = "A posição da cópia no log da base central não pôde ser lida";
    table.Query("SELECT MIN(l.RECNO) AS ULT_REG FROM REPLICATION_LOG l WHERE l.RECNO >= 1 AND NOT EXISTS "
                "(SELECT 1 FROM REPLICATION_LOG m WHERE m.RECNO = l.RECNO + 1) AND EXISTS "
                "(SELECT 1 FROM REPLICATION_LOG f WHERE f.RECNO = 1)");
    if (!table.CurrentRowArea() || table.ReadFailed())
      return failure(what);
    const int64_t copied = table.IsEof() ? 0 : CTovVar(table.GetField("ULT_REG")).ToInt64();
    table.Query("SELECT MAX(RECNO) AS ULT_REG FROM REPLICATION_LOG");
    if (!table.CurrentRowArea() || table.ReadFailed())
      return failure(what);
    const int64_t held = table.IsEof() ? 0 : CTovVar(table.GetField("ULT_REG")).ToInt64();
    // Without a gap nothing is taken again. (Given number 1 again, the
    // database is the central one: it downloads from nobody.)
    if (copied > 0) {
      // The position in the central database's registry row, written unlogged (ACAO "p").
      table.Query("SELECT NUMERO FROM RPL_DATABASES WHERE NUMERO = 1");
      if (!table.CurrentRowArea() || table.ReadFailed())
        return failure(what);
      positionWrites.push_back(table.IsEof()
                                   ? Format("INSERT INTO RPL_DATABASES (RECNO, NUMERO, ULT_REGISTRO, ACAO) VALUES "
                                            "(GEN_ID(RPL_DATABASES,1), 1, %" PRId64 ", 'p')",
                                            copied)
                                   : Format("UPDATE RPL_DATABASES SET ULT_REGISTRO = %" PRId64
                                            ", ACAO = 'p' WHERE NUMERO = 1",
                                            copied));
    }
    // The end of the copied log, in the log itself, where no reader of
    // changes looks (every position is at or past it).
    if (held > 0 && n != 1)
      positionWrites.push_back(Format("UPDATE OR INSERT INTO REPLICATION_LOG (RECNO,TABELA,FUNCAO,REGISTRO,"
                                      "HORA_FUNCAO) VALUES (%" PRId64 ",'','X',%" PRId64
                                      ",CURRENT_TIMESTAMP) MATCHING (RECNO)",
                                      kCopiedLogEndNumber, held));
  }
  changes.push_back(GeneratorChange{"BANCO_DADOS", numberBefore, n});

  // The writes: the generators (put back when one fails), then the position
  // in one transaction (the generators put back when it fails).
  std::string name, error;
  if (!SetGenerators(table, changes, name, error)) {
    ShowNotice(Format("O gerador %s não pôde ser ajustado: a base não foi reconfigurada.\n%s", name.c_str(),
                      error.c_str()));
    table.Close();
    return false;
  }
  bool written = true;
  for (const CTovVar& sql : positionWrites)
    written = written && table.Execute(sql, false);
  if (!written || (!positionWrites.empty() && !table.Commit(true, false))) {
    error = ErrorOf(table);
    table.Rollback();
    PutBack(table, changes);
    ShowNotice(Format("A posição da cópia no log da base central não pôde ser gravada: a base não foi "
                      "reconfigurada.\n%s",
                      error.c_str()));
    table.Close();
    return false;
  }
  ShowNotice("Base reconfigurada");
  table.Close();
  return true;
}

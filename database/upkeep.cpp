/*
 * Brings the attached database to the schema the program declares, reading the catalogue through
 * CTovTable and walking the generator, table and replica definition lists. UpdateGenerators first
 * loads every generator value into gGeneratorValues. StoredGeneratorValue looks versions up in
 * that list, and the version pass of UpdateTables reads them through it. UpdateTables creates
 * missing tables and upgrades older ones through UpgradeTable, which collects column drops that
 * ApplyDeferredDrops carries out only after every table is upgraded. Every change first passes
 * Authorize. It asks the administrator password through the installed prompt while the caller's
 * ask flag is set, then checks the PT_BR collation and takes exclusive access.
 */
#include "database/upkeep.h"

#include <strings.h>

#include <cinttypes>
#include <cstring>
#include <string>

#include "base/columnvalue.h"
#include "base/dbhelpers.h"
#include "base/format.h"
#include "base/mainthread.h"
#include "base/mask.h"
#include "base/messages.h"
#include "base/text.h"
#include "database/accounts.h"
#include "database/declarations.h"
#include "database/objectupkeep.h"
#include "database/replication.h"
#include "database/settings.h"
#include "database/sqltext.h"
#include "database/stations.h"
#include "database/tovdb.h"
#include "database/tovtable.h"

CTovVar gGeneratorValues;

namespace {

// A function-local static, so the prompt exists before anyone installs one. While it holds an
// empty function, every question ends as kNoPrompt.
AdminPasswordPrompt& Prompt()
{
  static AdminPasswordPrompt prompt;
  return prompt;
}

void Tell(const std::string& text)
{
  ShowMessage(CTovVar(text.c_str()));
}

// The authorisation of AuthorizeSchemaChange; detail says what the change is
// when the administrator does not authorise it.
bool Authorize(const char* title, const std::string& detail, int32_t& ask);

// The failure text of the connection and the statement that failed.
std::string FailureDetails()
{
  // Without a connection both parts fall back to empty, so the result is then just a newline.
  const char* error = gDatabase ? gDatabase->GetErrorText() : "";
  const char* sql = gDatabase ? gDatabase->GetLastSql() : nullptr;
  return std::string(error ? error : "") + "\n" + (sql ? sql : "");
}

std::string Upper(const char* name) { return UpperCase(CTovVar(name)).GetText(); }

// A text pasted into a string literal of a catalogue query.
std::string Literal(const char* text)
{
  // Doubles each single quote, so O'BRIEN becomes O''BRIEN and the text cannot end the literal
  // early.
  std::string out;
  for (const char* p = text; *p; ++p) {
    if (*p == '\'')
      out += '\'';
    out += *p;
  }
  return out;
}

bool SameName(const CTovVar& a, const char* b) { return strcasecmp(a.GetText(), b) == 0; }

bool IsStandardColumn(const char* name)
{
  // These are the bookkeeping columns that UpgradeTable adds to every non-native table. The drop
  // scan never removes them from such a table, even when the declaration leaves them out.
  static const char* const kStandard[] = {"RECNO", "ACAO", "ULT_USUARIO", "ULT_ESTACAO", "ULT_HORA"};
  for (const char* s : kStandard)
    if (strcasecmp(name, s) == 0)
      return true;
  return false;
}

// Builds a one-item list through AddFieldDef and returns that item, so the row has exactly
// AddFieldDef's field layout. Callers append it to change lists that AlterTable applies.
CTovVar ChangeRow(int32_t type, const char* name, int32_t action, int32_t width)
{
  CTovVar list(ListDim{0, 1});
  AddFieldDef(list, type, name, action, width);
  return list.Item(1);
}

// The current column of that name (case-insensitive), or null.
const CTovVar* FindColumn(const CTovVar& columns, const char* name)
{
  // Column rows are read as item 1 the type, item 2 the name and item 4 the width. A non-list
  // column set finds nothing.
  if (!columns.IsList())
    return nullptr;
  for (int32_t i = columns.Base(); i < columns.Base() + columns.Count(); ++i)
    if (SameName(columns.Item(i).Item(2), name))
      return &columns.Item(i);
  return nullptr;
}

bool IsDeclared(const CTovVar& fields, const char* name) { return FindColumn(fields, name) != nullptr; }

// Drops the indexes that use a column about to be dropped, in the upgrading
// table's transaction. Indexes that back a primary, unique or foreign key are
// left alone: they cannot be dropped as indexes, and trying would fail every
// start from then on.
void DropIndexesOfColumn(CTovTable& table, const char* column, const char* tableName)
{
  CTovTable segments;
  if (!segments.Open("RDB$INDEX_SEGMENTS", false, true, nullptr, -2, gDatabase))
    return;
  // The column name is used as given, while the table name is upper-cased. Both pass through
  // Literal, so a quote in either stays inside its literal.
  std::string sql =
      "SELECT DISTINCT RDB$INDICES.RDB$INDEX_NAME FROM RDB$INDEX_SEGMENTS JOIN RDB$INDICES ON "
      "RDB$INDICES.RDB$INDEX_NAME = RDB$INDEX_SEGMENTS.RDB$INDEX_NAME WHERE RDB$INDEX_SEGMENTS.RDB$FIELD_NAME = '" +
      Literal(column) + "' AND RDB$INDICES.RDB$RELATION_NAME = '" + Literal(Upper(tableName).c_str()) +
      "' AND NOT EXISTS (SELECT 1 FROM RDB$RELATION_CONSTRAINTS RC WHERE RC.RDB$INDEX_NAME = "
      "RDB$INDICES.RDB$INDEX_NAME)";
  // A successful Query sits on the first row, so the do-while drops that index before asking Next.
  // A query with no row leaves nothing to drop.
  if (segments.Query(sql.c_str())) {
    do {
      // Trim strips the blank padding of the fixed-width catalogue name before it is quoted.
      CTovVar name = Trim(CTovVar(segments.GetField("RDB$INDEX_NAME")));
      table.Execute(("DROP INDEX " + CatalogueName(name.GetText())).c_str());
    } while (segments.Next());
  }
  segments.Close();
}

// Pass 2 for one table whose stored version is older than the declared one.
bool UpgradeTable(const CTovTableDef* def, int32_t stored, CTovVar& deferred, int32_t& ask)
{
  const char* name = def->name;
  const bool native = def->native != 0;
  // Only the low 24 bits of each version are shown; for example a stored 0x01000005 prints as 5.
  const std::string detail = Format("A tabela %s está na versão %d no banco de dados e este programa usa a "
                                   "versão %d.",
                                   name, int32_t(stored & 0xFFFFFF), int32_t(def->version & 0xFFFFFF))
                                .GetText();
  // A refusal returns before the table is opened, and UpdateTables passes the false straight up.
  if (!Authorize((std::string("Versão desatualizada da tabela ") + name).c_str(), detail, ask))
    return false;
  CTovTable table;
  const char* locked = "Existe outro usuário bloqueando uma \ntabela que precisa ser atualizada.";
  // Any failure to open is reported with the locking message, whatever its cause.
  if (!table.Open(name, true, true, nullptr, -1, gDatabase)) {
    Tell(locked);
    return false;
  }
  // Holds the columns as the database has them now. It is reread after the routine runs, because
  // the routine may change them.
  CTovVar current = table.GetColumns();
  CTovVar changes(ListDim{0, 1});
  bool recnoMissing = true;

  const CTovVar& fields = def->fields;
  // A declared field with no current column gives an add row (action 0). A different type, or for
  // text a different width, gives a retype row (action 1). For example, a declared COL_TEXT of
  // width 40 against a stored width of 30 yields a retype.
  for (int32_t i = fields.Base(); fields.IsList() && i < fields.Base() + fields.Count(); ++i) {
    const CTovVar& field = fields.Item(i);
    int32_t type = field.Item(1).ToInt();
    int32_t width = field.Item(4).ToInt();
    const CTovVar* column = FindColumn(current, field.Item(2).GetText());
    if (!column) {
      changes.Append(ChangeRow(type, field.Item(2).GetText(), 0, width));
    } else {
      int32_t haveType = column->Item(1).ToInt();
      if (haveType != type || (type == COL_TEXT && column->Item(4).ToInt() != width))
        changes.Append(ChangeRow(type, field.Item(2).GetText(), 1, width));
    }
  }
  bool hasAcao = FindColumn(current, "ACAO"), hasUser = FindColumn(current, "ULT_USUARIO"),
       hasStation = FindColumn(current, "ULT_ESTACAO"), hasTime = FindColumn(current, "ULT_HORA");
  // For native tables recnoMissing stays true even though no RECNO is added; there it only feeds
  // the reopen argument below.
  if (!native && FindColumn(current, "RECNO"))
    recnoMissing = false;
  // Native tables get none of the bookkeeping columns; for other tables each missing one becomes
  // an add row.
  if (!native) {
    if (!hasAcao)
      changes.Append(ChangeRow(COL_TEXT, "ACAO", 0, 1));
    if (!hasUser)
      changes.Append(ChangeRow(COL_INT64, "ULT_USUARIO", 0, 8));
    if (!hasStation)
      changes.Append(ChangeRow(COL_INT32, "ULT_ESTACAO", 0, 4));
    if (!hasTime) {
      // Triggers written for the old row layout must go before the statement.
      changes.Append(ChangeRow(COL_TIMESTAMP, "ULT_HORA", 0, 8));
      changes.Append(ChangeRow(COL_TIMESTAMP, "ULT_HORA", 3, 8));
    }
    if (recnoMissing)
      changes.Append(ChangeRow(COL_INT64, "RECNO", 0, 8));
  }

  // With a routine, the changes so far are committed first. The table is then reopened, and the
  // routine gets the stored version's low 24 bits and the open table, so it sees the added
  // columns. The list is emptied because its rows are already applied.
  if (def->routine) {
    if (changes.Count() > 0) {
      if (!table.AlterTable(changes)) {
        Tell(std::string("Erro na tentativa de atualizar a tabela(1) ") + name);
        return false;
      }
      table.Commit(true, true);
    }
    changes = CTovVar(ListDim{0, 1});
    table.Close();
    if (!table.Open(name, true, recnoMissing || native, nullptr, -1, gDatabase)) {
      Tell(locked);
      return false;
    }
    // A false from the routine stops the upkeep with no message from this function.
    if (!def->routine(stored & 0xFFFFFF, &table))
      return false;
    table.Commit(true, true);
    current = table.GetColumns();
  }

  // Every current column that is undeclared, and for non-native tables not a standard column, is
  // queued with action 2. Its plain indexes go now, but the column itself waits for pass 3.
  CTovVar drops(ListDim{0, 1});
  bool recnoInteger = false;
  for (int32_t i = current.Base(); current.IsList() && i < current.Base() + current.Count(); ++i) {
    const CTovVar& column = current.Item(i);
    const char* columnName = column.Item(2).GetText();
    if ((native || !IsStandardColumn(columnName)) && !IsDeclared(fields, columnName)) {
      drops.Append(ChangeRow(column.Item(1).ToInt(), columnName, 2, column.Item(4).ToInt()));
      DropIndexesOfColumn(table, columnName, name);
    }
    // A COL_INT32 RECNO is widened for non-native tables whether or not other changes exist.
    if (strcasecmp(columnName, "RECNO") == 0 && column.Item(1).ToInt() == COL_INT32)
      recnoInteger = true;
  }
  if (!native && recnoInteger) {
    // The key becomes NUMERIC(18,0) once its constraints and triggers are gone.
    changes.Append(ChangeRow(COL_INT64, "RECNO", 1, 8));
    changes.Append(ChangeRow(COL_INT64, "RECNO", 3, 8));
  }
  if (changes.Count() > 0) {
    if (!table.AlterTable(changes)) {
      Tell(std::string("Erro na tentativa de atualizar a tabela(2) ") + name);
      return false;
    }
    table.Commit(true, true);
  }
  // The row [table name, drop list] is queued, and ApplyDeferredDrops applies it once every table
  // has its new version.
  if (drops.Count() > 0) {
    CTovVar row(ListDim{2, 1});
    row.Item(1) = CTovVar(name);
    row.Item(2) = drops;
    deferred.Append(row);
  }
  // The generator is created if absent and set to the full declared version, high bits included,
  // so the next start compares equal and skips this table.
  CTovVar version = TableVersionGenerator(name);
  if (!table.GeneratorExists(version.GetText()))
    table.CreateGenerator(version.GetText());
  table.SetGenerator(version.GetText(), int64_t(def->version));
  table.Close();
  return true;
}

bool ApplyDeferredDrops(const CTovVar& deferred)
{
  // Each queued table is opened, altered and committed on its own. The first failure returns
  // false, and the rows after it are not applied.
  for (int32_t i = deferred.Base(); i < deferred.Base() + deferred.Count(); ++i) {
    const char* name = deferred.Item(i).Item(1).GetText();
    CTovTable table;
    if (!table.Open(name, true, true, nullptr, -1, gDatabase)) {
      Tell(std::string("Erro na tentativa de atualizar a tabela(4) ") + name);
      return false;
    }
    if (!table.AlterTable(deferred.Item(i).Item(2))) {
      Tell(std::string("Erro na tentativa de atualizar a tabela(2) ") + name);
      return false;
    }
    table.Commit(true, true);
    table.Close();
  }
  return true;
}

// Whether the typed word opens the upkeep: the administrator's password of
// the users table, or, while there is no users table, the master word.
bool IsAdminPassword(const CTovVar& typed)
{
  CTovTable users;
  // The users table decides only when its query ran. A missing table, a failed open, or a query
  // that described no columns falls back to the master word.
  if (users.TableExists("CadUsu") && users.Open("CadUsu", false, false, nullptr, -1, gDatabase)) {
    bool found = users.Query("SELECT * FROM CadUsu WHERE CAD_NOM = 'ADMIN'", true, true, false);
    // A query that ran has described its columns, with or without a row.
    if (found || users.GetColumnCount() > 0) {
      CTovVar stored = found ? CTovVar(users.GetField("CAD_SEN")) : CTovVar("");
      if (stored.GetType() == VAR_BINARY)
        stored = stored.ConvertTo(VAR_TEXT);
      // When CadUsu_Version is above 1, the stored text is unscrambled with kUsersTableKey before
      // the comparison.
      if (users.GenId("CadUsu_Version", 0) > 1)
        // The column pads the scrambled text with blanks of its own.
        stored = XorScramble(TrimRight(stored), kUsersTableKey);
      users.Close();
      stored = Trim(stored);
      // The comparison is exact and case-sensitive on length and bytes, and a typed value that is
      // not text never matches.
      return typed.IsText() && stored.Length() == typed.Length() &&
             std::memcmp(stored.GetText(), typed.GetText(), size_t(typed.Length())) == 0;
    }
    users.Close();
  }
  CTovVar master = MasterWord();
  return typed.IsText() && master.Length() == typed.Length() &&
         std::memcmp(master.GetText(), typed.GetText(), size_t(typed.Length())) == 0;
}

}  // namespace

// Replaces the installed prompt; passing an empty function removes it.
void SetAdminPasswordPrompt(AdminPasswordPrompt prompt) { Prompt() = std::move(prompt); }

CTovVar TableVersionGenerator(const char* table)
{
  return UpperCase(CTovVar((std::string(table) + "_Version").c_str()));
}

int64_t StoredGeneratorValue(const char* name, bool* found)
{
  if (found)
    *found = false;
  // An empty or non-list cache answers 0 with found false, the same as an absent name.
  if (!gGeneratorValues.IsList() || gGeneratorValues.Count() == 0)
    return 0;
  int32_t position = gGeneratorValues.Lookup(UpperCase(CTovVar(name)), 1);
  // Lookup gives 0 for an absent name. UpdateTables reads that 0 as version 0, which is older than
  // any positive declared version.
  if (position == 0)
    return 0;
  if (found)
    *found = true;
  return gGeneratorValues.Item(position).Item(2).ToInt64();
}

namespace {

// TellRefusal reports kWrong and kNoPrompt; a kCancelled answer stops without a message.
enum class PasswordAnswer { kRight, kWrong, kCancelled, kNoPrompt };

PasswordAnswer AskAdminPasswordAnswer(const char* title)
{
  if (!Prompt())
    return PasswordAnswer::kNoPrompt;
  CTovVar password("");
  // The prompt fills password. A false return counts as a cancel, and the typed text is then not
  // checked.
  if (!Prompt()(title, password))
    return PasswordAnswer::kCancelled;
  return IsAdminPassword(password) ? PasswordAnswer::kRight : PasswordAnswer::kWrong;
}

// A change the administrator did not authorise is told: what it was, why
// it was not made and what to do. A question the user cancelled needs no
// telling.
void TellRefusal(PasswordAnswer answer, const char* title, const std::string& detail)
{
  std::string text = std::string(title ? title : "") + "\n\n";
  if (!detail.empty())
    text += detail + "\n";
  if (answer == PasswordAnswer::kWrong) {
    text += "A senha do administrador está incorreta: a alteração do banco de dados não foi autorizada "
            "e não foi feita.\n"
            "Entre novamente e digite a senha do usuário ADMIN (enquanto o banco de dados não tem a tabela "
            "de usuários, a palavra-mestra).";
  } else {
    text += "Só o administrador pode autorizar esta alteração do banco de dados, e este programa não "
            "pergunta a senha dele: a alteração não foi feita.\n"
            "O programa deve instalar a pergunta antes da manutenção das tabelas: "
            "SetAdminPasswordPrompt(AskAdminPasswordScreen) (screens/passwordscreen.h).";
    // The one who can mend it is the program's developer, who reads the
    // terminal as well (without a display the box itself goes there).
    if (GuiApp()) {
      std::string line = text + "\n";
      WriteErrorOutput(line.data(), line.size());
    }
  }
  Tell(text);
}

bool Authorize(const char* title, const std::string& detail, int32_t& ask)
{
  // Only the first right answer clears ask. Later changes in the same start skip the question but
  // still check the collation and take exclusive access each time.
  if (ask) {
    PasswordAnswer answer = AskAdminPasswordAnswer(title);
    if (answer != PasswordAnswer::kRight) {
      if (answer != PasswordAnswer::kCancelled)
        TellRefusal(answer, title, detail);
      return false;
    }
    ask = 0;
  }
  // The collation is checked only after the password, so a refused password never reads the
  // catalogue.
  if (!EnsurePtBrCollation())
    return false;
  return AcquireExclusiveAccess();
}

}  // namespace

bool AskAdminPassword(const char* title) { return AskAdminPasswordAnswer(title) == PasswordAnswer::kRight; }

bool EnsurePtBrCollation()
{
  CTovTable collations;
  // The check is true only when the catalogue opens and the query finds a row.
  bool present = collations.Open("RDB$COLLATIONS", false, true, nullptr, -2, gDatabase) &&
                 collations.Query("SELECT * FROM RDB$COLLATIONS WHERE RDB$CHARACTER_SET_ID = 21 AND "
                                  "RDB$COLLATION_NAME = 'PT_BR'");
  collations.Close();
  if (!present)
    Tell("O servidor de banco de dados não oferece a ordenação PT_BR do conjunto de caracteres ISO8859_1.\n"
         "Sem ela as tabelas não podem ser criadas nem atualizadas.");
  return present;
}

bool AuthorizeSchemaChange(const char* title, int32_t& ask) { return Authorize(title, "", ask); }

bool UpdateGenerators(int32_t& ask)
{
  // Refreshed before the early return, because the table upkeep reads versions from this list even
  // when no generators are declared.
  gGeneratorValues = ListGenerators("");
  if (!gGeneratorDefs)
    return true;
  for (int32_t i = 0; i < gGeneratorDefs->Count(); ++i) {
    const CTovGeneratorDef* def = gGeneratorDefs->At(i);
    bool found = false;
    // Only existence matters here: a declared generator that is already present keeps its value.
    StoredGeneratorValue(def->name, &found);
    if (found)
      continue;
    if (!Authorize("Gerador não encontrado",
                   std::string("O gerador ") + def->name + " não existe no banco de dados e este programa o cria.",
                   ask))
      return false;
    CTovTable table;
    // Generated codes of a replicated table start in this database's own
    // range, as its RECNOs do (unnumbered: the first range).
    int64_t value = def->value;
    if (IsReplicatedCodeGenerator(def->name)) {
      bool exists = false, failed = false;
      const int64_t number = table.GenId("BANCO_DADOS", 0, &exists, &failed);
      // A failed read of BANCO_DADOS stops the upkeep. Any number outside 1..kMaxDatabaseNumber
      // counts as database 1; for example, 0 uses RecnoRangeStart(1).
      if (failed)
        return false;
      value += RecnoRangeStart(int32_t(number >= 1 && number <= kMaxDatabaseNumber ? number : 1));
    }
    table.SetGenerator(def->name, value);
  }
  return true;
}

bool UpdateTables(int32_t& ask)
{
  if (!gTableDefs)
    return true;
  // The relation list is read once, before any table is created.
  CTovVar relations = ListRelations();
  CTovVar deferred(ListDim{0, 1});

  // Pass 1: missing tables.
  for (int32_t i = 0; i < gTableDefs->Count(); ++i) {
    const CTovTableDef* def = gTableDefs->At(i);
    // An empty relation list skips the lookup, so every declared table counts as missing.
    if (relations.Count() > 0 && relations.Lookup(UpperCase(CTovVar(def->name)), 0) != 0)
      continue;
    if (!Authorize((std::string("Tabela não encontrada ") + def->name).c_str(),
                   std::string("A tabela ") + def->name + " não existe no banco de dados e este programa a cria.",
                   ask))
      return false;
    CTovTable table;
    if (!table.CreateTable(def->name, def->fields, def->native != 0, nullptr, gDatabase)) {
      Tell("Erro na criação da tabela\n" + FailureDetails());
      return false;
    }
    if (!table.Open(def->name, false, def->native != 0, nullptr, -1, gDatabase)) {
      Tell("Erro na abertura da tabela\n" + FailureDetails());
      return false;
    }
    // A new table's routine gets -1 where UpgradeTable passes the stored version, and a false from
    // it stops the upkeep.
    if (def->routine && !def->routine(-1, &table))
      return false;
    table.Close();
  }

  // Pass 2: versions.
  for (int32_t i = 0; i < gTableDefs->Count(); ++i) {
    const CTovTableDef* def = gTableDefs->At(i);
    // The comparison uses the full stored value, high bits included; the messages show only the
    // low 24 bits.
    int32_t stored = int32_t(StoredGeneratorValue(TableVersionGenerator(def->name).GetText()));
    int32_t declared = def->version;
    if (stored < declared) {
      if (!UpgradeTable(def, stored, deferred, ask))
        return false;
    } else if (stored > declared) {
      // The program does not run against a database a newer program upgraded.
      std::string text = "Base de dados muito atualizada \npara este executável\n";
      text += PadZeros(CTovVar(stored & 0xFFFFFF), 15).GetText();
      text += "->";
      text += PadZeros(CTovVar(declared & 0xFFFFFF), 15).GetText();
      text += "\n";
      text += def->name;
      Tell(text);
      return false;
    }
  }

  // Pass 3: columns are dropped only once every table has its new version.
  return ApplyDeferredDrops(deferred);
}

namespace {
bool IsReplicationTrigger(const CTovTriggerDef* trigger)
{
  for (int32_t i = 0; gReplicaDefs && i < gReplicaDefs->Count(); ++i) {
    const CTovReplicaDef* def = gReplicaDefs->At(i);
    if (trigger == def->deleteTrigger.def || trigger == def->insertTrigger.def || trigger == def->updateTrigger.def ||
        trigger == def->keyTrigger.def)
      return true;
  }
  return false;
}
}  // namespace

bool UpdateReplicationTriggers(int32_t& ask)
{
  // The replicated tables are kept up only when the trigger pass succeeded, because && stops at
  // the first false.
  return UpdateTriggers(ask, IsReplicationTrigger) && UpkeepReplicatedTables(ask);
}

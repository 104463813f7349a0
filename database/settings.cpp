#include "database/settings.h"

#include <cinttypes>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/messages.h"
#include "database/dataset.h"
#include "database/tovdb.h"
#include "database/tovtable.h"

const char* const kConfigMasterWord = "Database/MasterWord";
const char* const kConfigAdminPassword = "Database/AdminPassword";
const char* const kConfigApplicationPassword = "Database/ApplicationPassword";

namespace {

LocalConfigReader& Reader()
{
  static LocalConfigReader reader;
  return reader;
}

const char* TableName(bool local) { return local ? "CnfLocal" : "Configuracoes"; }

std::string UserCondition(int64_t user)
{
  if (user != 0)
    return Format(" AND CAD_USU = %" PRId64, user).GetText();
  return " AND (CAD_USU = 0 OR CAD_USU IS NULL)";
}

std::string SettingQuery(bool local, int32_t key, int64_t user)
{
  return Format("SELECT * FROM %s WHERE CAD_TIP = %d %s", TableName(local), key, UserCondition(user).c_str())
      .GetText();
}

bool TableExists(const char* name)
{
  CTovTable probe;
  return probe.TableExists(name);
}

// Two workstations that write a new setting at the same moment do not see
// each other's row (each reads its own snapshot), so both may insert one.
// After its commit every writer therefore keeps only the oldest row of the
// setting, the one it wrote unless a race left another; the writer that
// commits last sees every row, so one row remains. A row another writer is
// deleting at the same moment is left to it.
void RemoveDuplicateRows(CTovTable& table, bool local, int32_t key, int64_t user)
{
  std::string sql = Format("SELECT RECNO FROM %s WHERE CAD_TIP = %d %s ORDER BY RECNO", TableName(local), key,
                           UserCondition(user).c_str())
                        .GetText();
  std::vector<int64_t> recnos;
  if (table.Query(sql.c_str(), true, true, false)) {
    do {
      recnos.push_back(table.GetRecno());
    } while (table.Next());
  }
  if (recnos.size() < 2)
    return;
  for (size_t i = 1; i < recnos.size(); ++i) {
    std::string where = Format(" WHERE RECNO = %" PRId64, recnos[i]).GetText();
    // The stamp lets the replication log name who removed the row.
    std::string stamp =
        Format("UPDATE %s SET ACAO = 'e',ULT_HORA = CURRENT_TIMESTAMP,ULT_ESTACAO = GEN_ID(BANCO_DADOS,0),"
               "ULT_USUARIO = %" PRId64,
               TableName(local), gCurrentUser)
            .GetText();
    if (table.Execute((stamp + where).c_str(), false))
      table.Execute((std::string("DELETE FROM ") + TableName(local) + where).c_str(), false);
  }
  table.Commit(true, false);
}

}  // namespace

CTovVar ReadSetting(int32_t key, bool local, int64_t user)
{
  if (!TableExists(TableName(local)))
    return CTovVar(" ");
  CTovTable table;
  if (!table.Open(TableName(local), false, false, nullptr, -2, gDatabase))
    return CTovVar(" ");
  CTovVar value(" ");
  if (table.Query(SettingQuery(local, key, user).c_str())) {
    value = CTovVar(table.GetField("CAD_TEX"));
    if (value.GetType() == VAR_BINARY)
      value = value.ConvertTo(VAR_TEXT);
  }
  table.Close();
  return value;
}

bool WriteSetting(int32_t key, const CTovVar& value, bool local, int64_t user, CTovTable* parent)
{
  // A setting that cannot be kept is told: the caller believes it kept.
  auto refuse = [&](const char* cause) {
    ShowMessage(Format("A configuração %d não pôde ser gravada na tabela %s: %s", key, TableName(local), cause));
    return false;
  };
  if (!TableExists(TableName(local)))
    return refuse("a tabela não existe.");
  CTovTable table;
  if (!table.Open(TableName(local), false, false, parent, -2, gDatabase))
    return refuse("a tabela não pôde ser aberta.");
  // The oldest row is the one written and kept (see RemoveDuplicateRows).
  const std::string query = SettingQuery(local, key, user) + " ORDER BY RECNO";
  bool found = table.Query(query.c_str());
  if (!found) {
    // A placeholder row ('p'), as an append makes it: its first post logs the
    // insert for replication.
    std::string insert =
        Format("UPDATE OR INSERT INTO %s (RECNO,ACAO,ULT_HORA,ULT_USUARIO,ULT_ESTACAO,CAD_TIP,CAD_USU) VALUES "
               "(GEN_ID(%s,1),'p',CURRENT_TIMESTAMP,%" PRId64 ",GEN_ID(BANCO_DADOS,0),%d,%" PRId64
               ") MATCHING (CAD_TIP,CAD_USU)",
               TableName(local), TableName(local), gCurrentUser, key, user)
            .GetText();
    // A failed statement undoes itself; closing a root cursor rolls back the
    // rest, and a nested one leaves the parent's work alone.
    if (!table.Execute(insert.c_str()) || !table.Query(query.c_str())) {
      table.Close();
      return refuse("a linha não pôde ser criada.");
    }
  } else {
    std::string message = Format("Aguardado arquivo de configurações ser liberado (%d)", key).GetText();
    if (!LockCurrentRow(&table, message.c_str(), true, CTovVar(""))) {
      table.Close();
      return false;
    }
  }
  table.SetField("CAD_TEX", value);
  bool ok = table.Commit(true, true);
  if (ok)
    RemoveDuplicateRows(table, local, key, user);
  table.Close();
  return ok;
}

// ---- local configuration -------------------------------------------------------------------

void SetLocalConfigReader(LocalConfigReader reader) { Reader() = std::move(reader); }

CTovVar LocalConfigText(const char* key, const char* defaultValue)
{
  CTovVar value;
  if (Reader() && Reader()(key, value) && value.IsText())
    return value;
  return CTovVar(defaultValue);
}

CTovVar MasterWord() { return LocalConfigText(kConfigMasterWord, "KESTREL WYND"); }

CTovVar AdminDefaultPassword() { return LocalConfigText(kConfigAdminPassword, "quillbern"); }

CTovVar AppAccountPassword() { return LocalConfigText(kConfigApplicationPassword, "QRTxWv518!Ly"); }

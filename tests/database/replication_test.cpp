// The replication log on real databases: the declarations and trigger texts,
// what the triggers log for each kind of write, the RECNO range of a
// database number, the registration of clients, marking every row as
// changed, and reusing a copied database under another number.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/text.h"
#include "database/replication.h"
#include "rpl_sites.h"

namespace {

using rpltest::Count;
using rpltest::Exec;
using rpltest::Generator;
using rpltest::LogLines;
using rpltest::Scalar;

const int64_t kRange = int64_t(1) << 53;

// A replicated table without triggers: its log entries travel, its rows are
// never marked by ReplicateAllRows.
CTovReplicaDef gNotasReplica("Notas", "RECNO", 2, "");

std::string S(const CTovVar& v) { return v.GetText(); }

// ---- declarations -----------------------------------------------------------------------------

TEST(ReplicationDeclarations, TablesIndexesAndTheRegistryReplica)
{
  const CTovTableDef* log = nullptr;
  const CTovTableDef* registry = nullptr;
  for (int32_t i = 0; i < gTableDefs->Count(); ++i) {
    if (std::string(gTableDefs->At(i)->name) == "REPLICATION_LOG")
      log = gTableDefs->At(i);
    if (std::string(gTableDefs->At(i)->name) == "RPL_DATABASES")
      registry = gTableDefs->At(i);
  }
  ASSERT_TRUE(log && registry);
  EXPECT_TRUE(log->native);
  // Version 8: the log numbers got their unique key; 9: each entry keeps its
  // row's RECNO; 11: the column of the moves went.
  EXPECT_EQ(log->version, 0x200000B);
  EXPECT_EQ(log->routine, &ReplicationLogAfterUpgrade);
  EXPECT_FALSE(registry->native);
  EXPECT_EQ(registry->version, 0x2000007);
  EXPECT_EQ(registry->routine, &RplDatabasesAfterUpgrade);

  std::string columns;
  for (const CTovTableDef* def : {log, registry})
    for (int32_t i = 1; i <= def->fields.Count(); ++i) {
      const CTovVar& f = def->fields.Item(i);
      columns += S(f.Item(2)) + ":" + std::to_string(f.Item(1).ToInt()) + ":" + std::to_string(f.Item(4).ToInt()) + " ";
    }
  EXPECT_EQ(columns,
            "RECNO:8:8 TABELA:1:32 FUNCAO:1:1 REGISTRO:8:8 ESTACAO:2:4 USUARIO:8:8 HORA_FUNCAO:5:8 RECNO_LINHA:8:8 "
            "NOME:1:32 NUMERO:2:4 ULT_REGISTRO:8:8 CLIENT_UUID:1:45 LIBERADO:1:1 ATIVADO:1:1 ");

  std::vector<std::string> indexes;
  for (int32_t i = 0; i < gIndexDefs->Count(); ++i) {
    const CTovIndexDef* d = gIndexDefs->At(i);
    std::string table = d->table;
    if (table == "REPLICATION_LOG" || table == "RPL_DATABASES")
      indexes.push_back(std::string(d->name ? d->name : "-") + " " + table + " " + d->fields + " " +
                        std::to_string(d->flag));
  }
  EXPECT_EQ(indexes, (std::vector<std::string>{"- REPLICATION_LOG RECNO 1", "- RPL_DATABASES RECNO 0",
                                               "RPLLOG_NREG REPLICATION_LOG REGISTRO,TABELA 0",
                                               "RPLLOG_RECNO REPLICATION_LOG RECNO 0",
                                               "RPLLOG_ESTACAO REPLICATION_LOG ESTACAO 0"}));

  CTovReplicaDef* replica = FindReplicaDef("RPL_DATABASES");
  ASSERT_NE(replica, nullptr);
  EXPECT_STREQ(replica->keyField, "NUMERO");
  EXPECT_EQ(replica->mode, 1);
  EXPECT_STREQ(replica->filter, "");
  // Delete, insert, update, each registered as version 6 with the same texts.
  std::vector<std::string> names;
  for (CTovReplicaDef::Trigger* t : {&replica->deleteTrigger, &replica->insertTrigger, &replica->updateTrigger}) {
    ASSERT_NE(t->def, nullptr);
    EXPECT_EQ(t->def->version, 6);
    EXPECT_STREQ(t->def->table, "RPL_DATABASES");
    EXPECT_EQ(t->def->body, t->body.GetText());
    names.push_back(t->def->name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"RPL_DATABASES_RE", "RPL_DATABASES_RI", "RPL_DATABASES_RA"}));
  EXPECT_EQ(FindReplicaDef("rpl_databases"), replica) << "names are compared as the schema does: without case";

  CTovReplicaDef* notas = FindReplicaDef("Notas");
  ASSERT_NE(notas, nullptr);
  EXPECT_EQ(notas->deleteTrigger.def, nullptr);
  EXPECT_EQ(notas->updateTrigger.def, nullptr);
}

TEST(ReplicationDeclarations, TriggerTextsAreTheStoredOnes)
{
  const std::string insert =
      "INSERT INTO REPLICATION_LOG (RECNO,REGISTRO,TABELA,FUNCAO,ESTACAO,USUARIO,HORA_FUNCAO,RECNO_LINHA) VALUES "
      "(GEN_ID(REPLICATION_LOG,1),";
  EXPECT_EQ(S(ReplicationDeleteTriggerBody("Pedidos", "RECNO")),
            "AFTER DELETE AS \t\t\tBEGIN \n\t\t\t\t" + insert +
                "OLD.RECNO,'Pedidos','E',OLD.ULT_ESTACAO,OLD.ULT_USUARIO,OLD.ULT_HORA,OLD.RECNO);\n\t\t\tEND;");
  EXPECT_EQ(S(ReplicationInsertTriggerBody("Pedidos", "RECNO")),
            "AFTER INSERT AS \t\t\tBEGIN \n\t\t\t\tIF (NEW.ACAO = 'i') THEN\n\t\t\t\tBEGIN\t\t\t\t\t" + insert +
                "NEW.RECNO,'Pedidos','I',NEW.ULT_ESTACAO,NEW.ULT_USUARIO,NEW.ULT_HORA,NEW.RECNO);\n\t\t\t\tEND\n\t\t\tEND;");
}

// ---- on a database --------------------------------------------------------------------------------

class ReplicationLogTest : public testing::Test {
 protected:
  void SetUp() override
  {
    site_ = rpltest::MakeSite("log", 3);
    gCurrentUser = 0;
  }
  void TearDown() override
  {
    rpltest::CloseSite(site_);
    gCurrentUser = 0;
    SetAdminPasswordPrompt(nullptr);
  }
  rpltest::Site site_;
};

TEST_F(ReplicationLogTest, TriggersLogWhatEachWriteMarks)
{
  rpltest::Answers user;
  gCurrentUser = 17;
  CTovTable t;
  ASSERT_TRUE(t.Open("Clientes", false, false, nullptr, -2));

  // Append writes a placeholder: no entry until its first post ("I"), then "A".
  ASSERT_TRUE(t.Append());
  const int64_t first = t.GetRecno();
  EXPECT_EQ(first, 2 * kRange + 1) << "database 3 draws its RECNOs from its own range";
  ASSERT_TRUE(t.Commit(true, true));
  EXPECT_TRUE(LogLines().empty());
  ASSERT_TRUE(t.GoTo(first));
  t.SetField("NOME", CTovVar("Ana"));
  ASSERT_TRUE(t.Post());
  ASSERT_TRUE(t.Commit(true, true));
  ASSERT_TRUE(t.GoTo(first));
  t.SetField("NOME", CTovVar("Ana Maria"));
  ASSERT_TRUE(t.Post());
  ASSERT_TRUE(t.Commit(true, true));
  const std::string a = std::to_string(first);
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"I Clientes " + a + " 3 17", "A Clientes " + a + " 3 17"}));

  // A record lock and a commit without changes log nothing; neither does a
  // change that is rolled back.
  ASSERT_TRUE(t.GoTo(first));
  ASSERT_TRUE(t.LockRecord());
  ASSERT_TRUE(t.Commit(true, true));
  ASSERT_TRUE(t.GoTo(first));
  t.SetField("NOME", CTovVar("desfeito"));
  ASSERT_TRUE(t.Post());
  ASSERT_TRUE(t.Rollback());
  EXPECT_EQ(LogLines().size(), 2u);

  // Insert logs "I" at once; a placeholder deleted before any post logs one
  // "E", stamped with the user who deleted it.
  t.SetField("NOME", CTovVar("Bia"));
  ASSERT_TRUE(t.Insert());
  ASSERT_TRUE(t.Append());
  const int64_t placeholder = t.GetRecno();
  ASSERT_TRUE(t.Commit(true, true));
  gCurrentUser = 21;
  ASSERT_TRUE(t.Delete(false, placeholder));
  ASSERT_TRUE(t.Commit(true, true));
  t.Close();
  std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2], "I Clientes " + std::to_string(placeholder - 1) + " 3 17");
  EXPECT_EQ(lines[3], "E Clientes " + std::to_string(placeholder) + " 3 21");
  // Log numbers are a dense local sequence from 1.
  EXPECT_EQ(Count("SELECT MIN(RECNO) FROM REPLICATION_LOG"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM REPLICATION_LOG WHERE HORA_FUNCAO IS NULL"), 0);
  EXPECT_TRUE(user.Seen().empty());
}

TEST_F(ReplicationLogTest, RegisterClientHandsOutNumbersAndRefusesConflicts)
{
  rpltest::Answers user;
  // No rows: the first client gets 2.
  CTovVar got = RegisterReplicationClient(0, CTovVar("uuid-a"), CTovVar("Loja A"));
  ASSERT_EQ(got.GetType(), VAR_INT32);
  EXPECT_EQ(got.ToInt(), 2);
  // The new row is an ordinary insert, logged for the other databases.
  EXPECT_EQ(LogLines().back(), "I RPL_DATABASES 2 3 0");

  // Gaps are filled from the bottom: 1, 2, 3, 5 give 4.
  ASSERT_TRUE(Exec("INSERT INTO RPL_DATABASES (RECNO,ACAO,NUMERO,NOME) VALUES (901,'a',1,'SERVIDOR')"));
  ASSERT_TRUE(Exec("INSERT INTO RPL_DATABASES (RECNO,ACAO,NUMERO,NOME) VALUES (903,'a',3,'Loja C')"));
  ASSERT_TRUE(Exec("INSERT INTO RPL_DATABASES (RECNO,ACAO,NUMERO,NOME) VALUES (905,'a',5,'Loja E')"));
  EXPECT_EQ(RegisterReplicationClient(0, CTovVar("uuid-d"), CTovVar("Loja D")).ToInt(), 4);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM RPL_DATABASES WHERE NUMERO = 4 AND NOME = 'Loja D' AND "
                  "CLIENT_UUID = 'uuid-d'"),
            1);

  // A row whose identity is blank is claimed by the first to ask for it.
  ASSERT_TRUE(Exec("INSERT INTO RPL_DATABASES (RECNO,ACAO,NUMERO,NOME,CLIENT_UUID) VALUES (907,'a',7,'velha','  ')"));
  got = RegisterReplicationClient(7, CTovVar("uuid-g"), CTovVar("Loja G"));
  EXPECT_EQ(got.GetType(), VAR_INT32);
  EXPECT_EQ(got.ToInt(), 7);
  EXPECT_EQ(S(Trim(Scalar("SELECT NOME FROM RPL_DATABASES WHERE NUMERO = 7"))), "Loja G");
  // The same installation again (the column pads its identity with blanks).
  EXPECT_EQ(RegisterReplicationClient(7, CTovVar("uuid-g"), CTovVar("Loja G2")).ToInt(), 7);
  EXPECT_EQ(S(Trim(Scalar("SELECT NOME FROM RPL_DATABASES WHERE NUMERO = 7"))), "Loja G2");
  // Another installation asking for a taken number is refused by text.
  got = RegisterReplicationClient(7, CTovVar("uuid-x"), CTovVar("Intrusa"));
  ASSERT_TRUE(got.IsText());
  EXPECT_EQ(S(got),
            "Conflito de endereços de replicação,\nEndereco: 7\nNome: Intrusa\nConflitando com: Loja G2\n chame a "
            "assistência técnica.");
  // A number nobody has is registered as asked.
  EXPECT_EQ(RegisterReplicationClient(40, CTovVar("uuid-40"), CTovVar("Loja 40")).ToInt(), 40);
  // Numbers outside the ranges are refused.
  for (int32_t bad : {-1, 1024, 5000})
    EXPECT_TRUE(RegisterReplicationClient(bad, CTovVar("u"), CTovVar("n")).IsText()) << bad;
  EXPECT_EQ(Count("SELECT COUNT(*) FROM RPL_DATABASES WHERE NUMERO < 0 OR NUMERO > 1023"), 0);

  // Every number taken: 2 ... 1023 leave nothing.
  ASSERT_TRUE(Exec("DELETE FROM RPL_DATABASES"));
  ASSERT_TRUE(Exec("EXECUTE BLOCK AS DECLARE I INTEGER = 2; BEGIN WHILE (I <= 1023) DO BEGIN "
                   "INSERT INTO RPL_DATABASES (RECNO,ACAO,NUMERO) VALUES (:I,'a',:I); I = I + 1; END END"));
  got = RegisterReplicationClient(0, CTovVar("uuid-z"), CTovVar("Loja Z"));
  ASSERT_TRUE(got.IsText());
  EXPECT_EQ(S(got), "Numero de clientes de replicação excedido,\nchame a assistência técnica");
  EXPECT_TRUE(user.Seen().empty());
}

TEST_F(ReplicationLogTest, AFailedRegistrationWritesNothing)
{
  // Rows 2, 3 and 5; the registry's generator is gone, so the insert of 4
  // fails (the retry question answered No).
  ASSERT_TRUE(Exec("INSERT INTO RPL_DATABASES (RECNO,ACAO,NUMERO,NOME,CLIENT_UUID) VALUES (902,'a',2,'B','u-2')"));
  ASSERT_TRUE(Exec("INSERT INTO RPL_DATABASES (RECNO,ACAO,NUMERO,NOME,CLIENT_UUID) VALUES (903,'a',3,'C','u-3')"));
  ASSERT_TRUE(Exec("INSERT INTO RPL_DATABASES (RECNO,ACAO,NUMERO,NOME,CLIENT_UUID) VALUES (905,'a',5,'E','u-5')"));
  ASSERT_TRUE(Exec("DROP SEQUENCE RPL_DATABASES"));
  const std::vector<CTovVar> before = rpltest::Rows("SELECT * FROM RPL_DATABASES ORDER BY RECNO");
  rpltest::Answers user;
  CTovVar got = RegisterReplicationClient(0, CTovVar("u-4"), CTovVar("D"));
  ASSERT_TRUE(got.IsText()) << "no number for a row that was not written: " << got.ToInt();
  EXPECT_EQ(S(got), "Erro ao gravar o cadastro de bases de replicação,\nchame a assistência técnica.");
  const std::vector<CTovVar> after = rpltest::Rows("SELECT * FROM RPL_DATABASES ORDER BY RECNO");
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i)
    for (int32_t c = 1; c <= after[i].Count(); ++c)
      EXPECT_EQ(CompareVars(after[i].Item(c), before[i].Item(c)), 0) << "row " << i << " column " << c;
  EXPECT_FALSE(user.Seen().empty()) << "the failed insert asked whether to try again";
}

// A declared trigger that is not a replication one: the start-up leaves it
// to the full trigger upkeep.
CTovTriggerDef gClientesOther("CLIENTES_OUTRO", "Clientes", "AFTER INSERT AS BEGIN END", 1);

TEST(ReplicationStartUp, TheSchemaUpkeepCreatesTheLogTriggers)
{
  // A database brought up as the start-up does: generators and tables only.
  rpltest::Site site;
  site.path = rpltest::CreateDatabaseFile("startup");
  site.db = new CTovDb();
  ASSERT_TRUE(site.db->Open("SYSDBA", "", site.path.c_str()));
  rpltest::Use(site);
  rpltest::Answers user;
  int32_t ask = 0;
  ASSERT_TRUE(UpdateGenerators(ask));
  ASSERT_TRUE(UpdateTables(ask));
  ASSERT_TRUE(UpdateReplicationTriggers(ask));
  UnregisterStation();
  gExclusiveForced = false;

  CTovTable t;
  for (const char* name : {"RPL_DATABASES_RI", "RPL_DATABASES_RA", "RPL_DATABASES_RE", "CLIENTES_RI", "CLIENTES_RA",
                           "CLIENTES_RE"})
    EXPECT_TRUE(t.TriggerExists(name)) << name;
  EXPECT_FALSE(t.TriggerExists("CLIENTES_OUTRO"));
  EXPECT_EQ(Generator("CLIENTES_RIV"), kReplicationTriggerVersion);
  // Registry rows and replicated tables log from the first start on.
  ASSERT_EQ(RegisterReplicationClient(0, CTovVar("u"), CTovVar("Loja")).ToInt(), 2);
  rpltest::AddCliente("Ana", 1);
  std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(0, 18), "I RPL_DATABASES 2 ");
  EXPECT_EQ(lines[1].substr(0, 11), "I Clientes ");

  // The next start finds them and changes nothing.
  ask = 1;
  ASSERT_TRUE(UpdateGenerators(ask));
  ASSERT_TRUE(UpdateTables(ask));
  EXPECT_TRUE(UpdateReplicationTriggers(ask));
  EXPECT_EQ(ask, 1) << "nothing asked";
  EXPECT_TRUE(user.Seen().empty()) << user.Seen().front();
  UnregisterStation();
  rpltest::CloseSite(site);
}

TEST_F(ReplicationLogTest, ReplicateAllRowsMarksEveryRowAsChangedByTheCentralDatabase)
{
  rpltest::Answers user;
  gCurrentUser = 5;
  const int64_t posted = rpltest::AddCliente("Ana", 1.5);
  CTovTable t;
  ASSERT_TRUE(t.Open("Clientes", false, false, nullptr, -2));
  ASSERT_TRUE(t.Append());
  const int64_t placeholder = t.GetRecno();
  ASSERT_TRUE(t.Commit(true, true));
  t.Close();
  ASSERT_TRUE(Exec("DELETE FROM REPLICATION_LOG"));
  ASSERT_TRUE(RegisterReplicationClient(0, CTovVar("u"), CTovVar("Loja")).ToInt() == 2);
  ASSERT_TRUE(Exec("DELETE FROM REPLICATION_LOG"));

  ASSERT_TRUE(ReplicateAllRows("Clientes"));
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"A Clientes " + std::to_string(posted) + " 1 1",
                                                  "I Clientes " + std::to_string(placeholder) + " 1 1"}));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM Clientes WHERE ULT_ESTACAO = 1 AND ULT_USUARIO = 1 AND ACAO = 'a'"), 2);

  ASSERT_TRUE(Exec("DELETE FROM REPLICATION_LOG"));
  ASSERT_TRUE(ReplicateAllRows(nullptr));
  std::vector<std::string> lines = LogLines();
  std::sort(lines.begin(), lines.end());  // the tables come in declaration order
  EXPECT_EQ(lines, (std::vector<std::string>{"A Clientes " + std::to_string(posted) + " 1 1",
                                             "A Clientes " + std::to_string(placeholder) + " 1 1",
                                             "A RPL_DATABASES 2 1 1"}));
  EXPECT_TRUE(user.Seen().empty());
}

TEST_F(ReplicationLogTest, ReuseDatabaseMovesTheGeneratorsIntoTheNewRange)
{
  // Rows of another range and of range 3; Estacoes holds nothing of range 3.
  ASSERT_TRUE(Exec("INSERT INTO Clientes (RECNO,ACAO,NOME) VALUES (" + std::to_string(2 * kRange + 41) + ",'a','x')"));
  ASSERT_TRUE(Exec("INSERT INTO Clientes (RECNO,ACAO,NOME) VALUES (" + std::to_string(2 * kRange + 7) + ",'a','y')"));
  ASSERT_TRUE(Exec("INSERT INTO Clientes (RECNO,ACAO,NOME) VALUES (" + std::to_string(3 * kRange + 5) + ",'a','z')"));
  ASSERT_TRUE(Exec("SET GENERATOR BANCO_DADOS TO 9"));
  const int64_t logBefore = Generator("REPLICATION_LOG");

  std::vector<std::string> titles;
  SetAdminPasswordPrompt([&](const char* title, CTovVar& password) {
    titles.push_back(title);
    password = MasterWord();
    return titles.size() > 1;  // the first time the administrator declines
  });
  rpltest::Answers user;
  EXPECT_FALSE(ReuseDatabase(CTovVar(3)));
  EXPECT_EQ(Generator("BANCO_DADOS"), 9);
  EXPECT_TRUE(user.Seen().empty()) << "a declined prompt shows nothing";

  ASSERT_TRUE(ReuseDatabase(CTovVar(3)));
  EXPECT_EQ(titles.back(), "Confirma a reutilização da base 3 ?");
  EXPECT_EQ(Generator("CLIENTES"), 2 * kRange + 42);
  EXPECT_EQ(Generator("RPL_DATABASES"), 2 * kRange + 1);
  // The workstation row the exclusive access wrote is in the range too.
  EXPECT_EQ(Generator("ESTACOES"), Count("SELECT MAX(RECNO) FROM Estacoes") + 1);
  EXPECT_GT(Generator("ESTACOES"), 2 * kRange);
  EXPECT_EQ(Generator("BANCO_DADOS"), 3);
  EXPECT_EQ(Generator("REPLICATION_LOG"), logBefore);
  EXPECT_EQ(user.Seen(), (std::vector<std::string>{"Base reconfigurada"}));

  // Numbers whose range does not fit are refused before anything is asked.
  user.Forget();
  size_t asked = titles.size();
  for (int32_t bad : {0, 1024, -3}) {
    EXPECT_FALSE(ReuseDatabase(CTovVar(bad)));
  }
  EXPECT_EQ(titles.size(), asked);
  EXPECT_EQ(user.Seen().size(), 3u);
  EXPECT_EQ(Generator("BANCO_DADOS"), 3);
}

// A read that fails (of an ordinary table, of the registry) is told as what
// it is, and nothing is changed: no generator, not the number.
TEST(ReplicationReuse, AFailedReadIsToldAndChangesNothing)
{
  struct Case {
    const char* breaks;
    const char* told;
  };
  for (const Case& c : {Case{"DROP TABLE Clientes", "O maior RECNO da tabela Clientes não pôde ser lido"},
                        Case{"DROP TABLE RPL_DATABASES", "O maior RECNO da tabela RPL_DATABASES não pôde ser lido"}}) {
    SCOPED_TRACE(c.breaks);
    rpltest::Site site = rpltest::MakeSite("reusefails", 9);
    rpltest::Answers user;
    rpltest::AddCliente("Ana", 1);
    ASSERT_TRUE(Exec(c.breaks));
    auto generators = [] {
      std::vector<std::string> out;
      for (const CTovVar& r : rpltest::Rows("SELECT TRIM(RDB$GENERATOR_NAME) FROM RDB$GENERATORS WHERE "
                                            "RDB$SYSTEM_FLAG = 0 AND RDB$GENERATOR_NAME <> 'ESTACOES' ORDER BY 1"))
        out.push_back(std::string(r.Item(1).GetText()) + "=" + std::to_string(Generator(r.Item(1).GetText())));
      return out;
    };
    const std::vector<std::string> before = generators();
    SetAdminPasswordPrompt([](const char*, CTovVar& password) {
      password = MasterWord();
      return true;
    });
    EXPECT_FALSE(ReuseDatabase(CTovVar(3)));
    SetAdminPasswordPrompt(nullptr);
    EXPECT_EQ(generators(), before);
    EXPECT_EQ(Generator("BANCO_DADOS"), 9);
    const std::vector<std::string> seen = user.Seen();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().rfind(c.told, 0), 0u) << seen.back();
    EXPECT_NE(seen.back().find("a base não foi reconfigurada"), std::string::npos);
    for (const std::string& text : seen)
      EXPECT_EQ(text.find("Base reconfigurada"), std::string::npos);
    UnregisterStation();
    gExclusiveForced = false;
    rpltest::CloseSite(site);
  }
}

// ---- keys ----------------------------------------------------------------------------------------

bool Contains(const std::vector<std::string>& seen, const std::string& part)
{
  for (const std::string& s : seen)
    if (s.find(part) != std::string::npos)
      return true;
  return false;
}

// Runs a statement that must fail on the default connection: the engine's
// reason ("" when it went through, then rolled back).
std::string ExecError(const std::string& sql)
{
  CTovTable t;
  if (!t.Open("RDB$DATABASE", false, true, nullptr, -2))
    return "not opened";
  const bool ok = t.Execute(sql.c_str(), false);
  const std::string error = ok ? "" : gDatabase->GetErrorText();
  t.Rollback();
  t.Close();
  return error;
}

// A product entered as the record list does: a placeholder, then its code.
int64_t AddProduto(int64_t code, const char* nome)
{
  CTovTable t;
  if (!t.Open("Produtos", false, false, nullptr, -2) || !t.Append())
    return -1;
  const int64_t recno = t.GetRecno();
  t.SetField("CODIGO", CTovVar(code));
  t.SetField("NOME", CTovVar(nome));
  if (!t.Post() || !t.Commit(true, true))
    return -1;
  t.Close();
  return recno;
}

// In a numbered database the key of a replicated row never changes: the
// table layer refuses the post with the reason and sends nothing, the update
// trigger refuses the same change made by plain SQL; a placeholder still
// gets its key at its first post, and the same key set again is no change.
TEST_F(ReplicationLogTest, AChangeOfTheReplicationKeyIsRefused)
{
  rpltest::Answers user;
  const int64_t produto = AddProduto(10, "Caneta");
  ASSERT_GT(produto, 0);
  const int64_t cliente = rpltest::AddCliente("Ana", 1);
  ASSERT_TRUE(Exec("DELETE FROM REPLICATION_LOG"));
  ASSERT_TRUE(user.Seen().empty()) << user.Seen().front();

  struct Case {
    const char* table;
    int64_t recno;
    const char* column;
    int64_t other;
  };
  for (const Case& c : {Case{"Produtos", produto, "CODIGO", 11}, Case{"Clientes", cliente, "RECNO", cliente + 5}}) {
    SCOPED_TRACE(c.table);
    user.Forget();
    CTovTable t;
    ASSERT_TRUE(t.Open(c.table, false, false, nullptr, c.recno));
    t.SetField("NOME", CTovVar("outro nome"));
    t.SetField(c.column, CTovVar(c.other));
    EXPECT_FALSE(t.Post());
    EXPECT_TRUE(t.IsModified()) << "what the user set stays pending";
    EXPECT_EQ(std::string(t.GetLastSql()).rfind("UPDATE", 0), std::string::npos) << "no update was sent";
    const std::string reason = S(KeyChangeRefusalText(c.table, c.column));
    EXPECT_EQ(user.Seen(), (std::vector<std::string>{reason}));
    EXPECT_NE(reason.find(c.table), std::string::npos);
    EXPECT_NE(reason.find(std::string("coluna ") + c.column), std::string::npos);
    EXPECT_FALSE(t.Commit(true, true)) << "nor by a commit";
    ASSERT_TRUE(t.Rollback());
    t.Close();
    EXPECT_EQ(Count(std::string("SELECT COUNT(*) FROM ") + c.table + " WHERE RECNO = " + std::to_string(c.recno) +
                    " AND NOME = 'outro nome'"),
              0);
    // Plain SQL: the trigger refuses it with the same reason.
    const std::string error = ExecError(std::string("UPDATE ") + c.table + " SET " + c.column + " = " +
                                        std::to_string(c.other) + " WHERE RECNO = " + std::to_string(c.recno));
    EXPECT_NE(error.find(reason), std::string::npos) << error;
  }
  EXPECT_EQ(Count("SELECT COUNT(*) FROM Produtos WHERE CODIGO = 10 AND RECNO = " + std::to_string(produto)), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM Clientes WHERE RECNO = " + std::to_string(cliente)), 1);
  EXPECT_TRUE(LogLines().empty());

  // The same key set again changes nothing of it: the post goes through.
  user.Forget();
  CTovTable t;
  ASSERT_TRUE(t.Open("Produtos", false, false, nullptr, produto));
  t.SetField("CODIGO", CTovVar(int64_t(10)));
  t.SetField("PRECO", CTovVar(2.5));
  EXPECT_TRUE(t.Post());
  EXPECT_TRUE(t.Commit(true, true));
  t.Close();
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"A Produtos 10 3 0"}));
  EXPECT_TRUE(user.Seen().empty());
}

// Before the database has a number nothing it logs has travelled: a key
// still changes, logged as the deletion of the row under its old key and
// the insert under the new one.
TEST(ReplicationKeys, BeforeNumberingAKeyStillChanges)
{
  rpltest::Site site = rpltest::MakeSite("unnumbered", 0);
  rpltest::Answers user;
  const int64_t produto = AddProduto(10, "Caneta");
  ASSERT_TRUE(Exec("DELETE FROM REPLICATION_LOG"));
  CTovTable t;
  ASSERT_TRUE(t.Open("Produtos", false, false, nullptr, produto));
  t.SetField("CODIGO", CTovVar(int64_t(12)));
  EXPECT_TRUE(t.Post());
  EXPECT_TRUE(t.Commit(true, true));
  t.Close();
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"E Produtos 10 0 0", "I Produtos 12 0 0"}));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM REPLICATION_LOG WHERE RECNO_LINHA = " + std::to_string(produto)), 2);
  EXPECT_TRUE(user.Seen().empty());
  rpltest::CloseSite(site);
}

// One database never holds two rows under one code: a second one is refused
// whether it comes as an insert, as a placeholder's first post or from
// another transaction not yet committed; rows held twice by an older
// database keep the unique key from being made without stopping the start.
TEST_F(ReplicationLogTest, OneCodeOneRow)
{
  rpltest::Answers user;
  ASSERT_GT(AddProduto(20, "Lápis"), 0);
  const std::string reason = S(DuplicateKeyRefusalText("Produtos", "CODIGO"));
  user.Forget();
  {
    // An insert and a placeholder's first post (the retry question answered No).
    CTovTable t;
    ASSERT_TRUE(t.Open("Produtos", false, false, nullptr, -2));
    t.Query("SELECT * FROM Produtos WHERE RECNO = -1");
    t.SetField("CODIGO", CTovVar(int64_t(20)));
    EXPECT_FALSE(t.Insert());
    EXPECT_TRUE(Contains(user.Seen(), reason)) << (user.Seen().empty() ? "" : user.Seen().back());
    EXPECT_EQ(gDatabase->GetLastSqlCode(), -836) << "the trigger's exception";
    ASSERT_TRUE(t.Rollback());
    user.Forget();
    ASSERT_TRUE(t.Append());
    t.SetField("CODIGO", CTovVar(int64_t(20)));
    EXPECT_FALSE(t.Post());
    EXPECT_TRUE(Contains(user.Seen(), reason));
    ASSERT_TRUE(t.Rollback());
    t.Close();
  }
  EXPECT_EQ(Count("SELECT COUNT(*) FROM Produtos WHERE CODIGO = 20"), 1);

  // Another connection holds code 30 in a transaction still open: an insert
  // of 30 here fails at once, and after that transaction ends it goes in
  // only when the other one did not commit.
  CTovDb other;
  ASSERT_TRUE(other.Open("SYSDBA", "", site_.path.c_str()));
  CTovTable theirs;
  ASSERT_TRUE(theirs.Open("Produtos", false, false, nullptr, -2, &other));
  theirs.Query("SELECT * FROM Produtos WHERE RECNO = -1");
  theirs.SetField("CODIGO", CTovVar(int64_t(30)));
  ASSERT_TRUE(theirs.Insert());
  user.Forget();
  {
    CTovTable mine;
    ASSERT_TRUE(mine.Open("Produtos", false, false, nullptr, -2));
    mine.Query("SELECT * FROM Produtos WHERE RECNO = -1");
    mine.SetField("CODIGO", CTovVar(int64_t(30)));
    EXPECT_FALSE(mine.Insert());
    // The unique key's violation (SQLCODE -803, isc_unique_key_violation):
    // the trigger does not see the other transaction's row.
    EXPECT_EQ(gDatabase->GetLastSqlCode(), -803);
    EXPECT_NE(std::string(gDatabase->GetErrorText()).find("PRODUTOS_RK"), std::string::npos)
        << gDatabase->GetErrorText();
    mine.Rollback();
    ASSERT_TRUE(theirs.Rollback());
    mine.Query("SELECT * FROM Produtos WHERE RECNO = -1");
    mine.SetField("CODIGO", CTovVar(int64_t(30)));
    EXPECT_TRUE(mine.Insert());
    EXPECT_TRUE(mine.Commit(true, true));
    mine.Close();
  }
  theirs.Close();
  other.Close();
  EXPECT_EQ(Count("SELECT COUNT(*) FROM Produtos WHERE CODIGO = 30"), 1);

  // A database of an older version holds code 40 twice: the start tells and
  // goes on; once one of them is gone, a later start makes the key.
  ASSERT_TRUE(Exec("ALTER TABLE Produtos DROP CONSTRAINT PRODUTOS_RK"));
  ASSERT_TRUE(Exec("DROP TRIGGER PRODUTOS_RC"));
  ASSERT_TRUE(Exec("INSERT INTO Produtos (RECNO,ACAO,CODIGO,NOME) VALUES (" + std::to_string(2 * kRange + 900) +
                   ",'a',40,'um')"));
  ASSERT_TRUE(Exec("INSERT INTO Produtos (RECNO,ACAO,CODIGO,NOME) VALUES (" + std::to_string(2 * kRange + 901) +
                   ",'a',40,'outro')"));
  const char* key = "SELECT COUNT(*) FROM RDB$RELATION_CONSTRAINTS WHERE RDB$CONSTRAINT_NAME = 'PRODUTOS_RK'";
  user.Forget();
  int32_t ask = 0;
  EXPECT_TRUE(UpdateReplicationTriggers(ask));
  EXPECT_EQ(Count(key), 0);
  ASSERT_EQ(user.Seen().size(), 1u);
  EXPECT_NE(user.Seen()[0].find("Produtos"), std::string::npos);
  EXPECT_NE(user.Seen()[0].find("CODIGO"), std::string::npos);
  EXPECT_NE(user.Seen()[0].find("40"), std::string::npos);
  // The trigger is back and refuses a third one.
  EXPECT_NE(ExecError("INSERT INTO Produtos (RECNO,ACAO,CODIGO,NOME) VALUES (" + std::to_string(2 * kRange + 902) +
                      ",'a',40,'terceiro')")
                .find(reason),
            std::string::npos);
  ASSERT_TRUE(Exec("DELETE FROM Produtos WHERE RECNO = " + std::to_string(2 * kRange + 901)));
  user.Forget();
  EXPECT_TRUE(UpdateReplicationTriggers(ask));
  EXPECT_EQ(Count(key), 1);
  EXPECT_TRUE(user.Seen().empty());
  UnregisterStation();
  gExclusiveForced = false;
}

// A database of the version before: its log has the column of the moves and
// its update triggers write it. The start drops the column (the triggers
// that write it go first and come back new), and the database logs and
// refuses as this version does.
TEST_F(ReplicationLogTest, TheUpgradeDropsTheColumnOfTheMoves)
{
  rpltest::Answers user;
  ASSERT_TRUE(Exec("ALTER TABLE REPLICATION_LOG ADD RECNO_ANTERIOR NUMERIC(18,0)"));
  ASSERT_TRUE(Exec("DROP TRIGGER PRODUTOS_RA"));
  ASSERT_TRUE(Exec("CREATE TRIGGER PRODUTOS_RA FOR Produtos AFTER UPDATE AS BEGIN IF (NEW.ACAO = 'a') THEN "
                   "INSERT INTO REPLICATION_LOG (RECNO,REGISTRO,TABELA,FUNCAO,ESTACAO,USUARIO,HORA_FUNCAO,"
                   "RECNO_LINHA,RECNO_ANTERIOR) VALUES (GEN_ID(REPLICATION_LOG,1),NEW.CODIGO,'Produtos','A',"
                   "NEW.ULT_ESTACAO,NEW.ULT_USUARIO,NEW.ULT_HORA,NEW.RECNO,OLD.RECNO); END"));
  ASSERT_TRUE(Exec("SET GENERATOR PRODUTOS_RAV TO 5"));
  ASSERT_TRUE(Exec("SET GENERATOR REPLICATION_LOG_VERSION TO " + std::to_string(0x200000A)));
  const int64_t produto = AddProduto(50, "Régua");
  ASSERT_TRUE(Exec("UPDATE Produtos SET NOME = 'Régua 30 cm', ACAO = 'a' WHERE RECNO = " + std::to_string(produto)));
  const int64_t entries = Count("SELECT COUNT(*) FROM REPLICATION_LOG");

  int32_t ask = 0;
  ASSERT_TRUE(UpdateGenerators(ask));
  ASSERT_TRUE(UpdateTables(ask));
  ASSERT_TRUE(UpdateReplicationTriggers(ask));
  UnregisterStation();
  gExclusiveForced = false;
  EXPECT_TRUE(user.Seen().empty()) << user.Seen().front();
  EXPECT_EQ(Count("SELECT COUNT(*) FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME = 'REPLICATION_LOG' AND "
                  "RDB$FIELD_NAME = 'RECNO_ANTERIOR'"),
            0);
  EXPECT_EQ(Generator("REPLICATION_LOG_VERSION"), 0x200000B);
  EXPECT_EQ(Generator("PRODUTOS_RAV"), kReplicationTriggerVersion);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM REPLICATION_LOG"), entries) << "the log keeps its entries";
  ASSERT_TRUE(Exec("UPDATE Produtos SET NOME = 'Régua', ACAO = 'a' WHERE RECNO = " + std::to_string(produto)));
  EXPECT_EQ(LogLines().back(), "A Produtos 50 3 0");
  EXPECT_NE(ExecError("UPDATE Produtos SET CODIGO = 51 WHERE RECNO = " + std::to_string(produto))
                .find(S(KeyChangeRefusalText("Produtos", "CODIGO"))),
            std::string::npos);
}

TEST_F(ReplicationLogTest, RegistryRoutineRemovesTheRowsOldVersionsLeft)
{
  rpltest::Answers user;
  // The schema upkeep declares the settings table; made here only without it.
  if (!CTovTable().TableExists("Configuracoes")) {
    ASSERT_TRUE(Exec("CREATE TABLE Configuracoes (RECNO NUMERIC(18,0), CAD_TIP INTEGER)"));
  }
  struct Case {
    int32_t previous;
    bool removes;
  };
  for (const Case& c : {Case{-1, false}, Case{6, false}, Case{0, false}, Case{1, true}, Case{3, true}, Case{5, true}}) {
    ASSERT_TRUE(Exec("DELETE FROM RPL_DATABASES"));
    ASSERT_TRUE(Exec("DELETE FROM Configuracoes"));
    ASSERT_TRUE(Exec("INSERT INTO RPL_DATABASES (RECNO,ACAO,NUMERO) VALUES (0,'a',2)"));
    ASSERT_TRUE(Exec("INSERT INTO RPL_DATABASES (RECNO,ACAO,NUMERO) VALUES (8,'a',3)"));
    ASSERT_TRUE(Exec("INSERT INTO Configuracoes (RECNO,CAD_TIP) VALUES (0,1)"));
    CTovTable table;
    ASSERT_TRUE(table.Open("RPL_DATABASES", false, false, nullptr, -2));
    EXPECT_TRUE(RplDatabasesAfterUpgrade(c.previous, &table));
    table.Close();
    EXPECT_EQ(Count("SELECT COUNT(*) FROM RPL_DATABASES"), c.removes ? 1 : 2) << c.previous;
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Configuracoes"), c.removes ? 0 : 1) << c.previous;
  }
  EXPECT_TRUE(user.Seen().empty());
}

// A log of the version before its unique key, holding numbers twice: the
// upgrade keeps every entry (the oldest of each number keeps it, the others
// are numbered after the highest one in the order they were made, not in
// the order they are stored), makes the key and is done, once and without
// a question. An upgrade that cannot make the key says so and the
// start ends, its version left for the next start.
TEST_F(ReplicationLogTest, LogUpgradeNumbersRepeatedEntriesAnewAndFailsAsAFailure)
{
  rpltest::Answers user;
  const std::string version7 = "SET GENERATOR REPLICATION_LOG_VERSION TO " + std::to_string(0x2000007);
  ASSERT_TRUE(Exec("ALTER TABLE REPLICATION_LOG DROP CONSTRAINT RPLLOG_NUMERO"));
  ASSERT_TRUE(Exec(version7));
  ASSERT_TRUE(Exec("DELETE FROM REPLICATION_LOG"));
  // 5 three times, 6 twice, 7 once; the generator was set back to 6. The
  // minute each entry was made: storage order is not time order.
  const int numbers[] = {5, 6, 5, 7, 6, 5};
  const int minutes[] = {3, 5, 1, 0, 4, 2};
  for (int i = 0; i < 6; ++i)
    ASSERT_TRUE(Exec("INSERT INTO REPLICATION_LOG (RECNO,TABELA,FUNCAO,REGISTRO,ESTACAO,USUARIO,HORA_FUNCAO) VALUES (" +
                     std::to_string(numbers[i]) + ",'Clientes','A'," + std::to_string(100 + i) +
                     ",3,0,TIMESTAMP '2026-01-02 10:0" + std::to_string(minutes[i]) + ":00')"));
  ASSERT_TRUE(Exec("SET GENERATOR REPLICATION_LOG TO 6"));
  const char* key = "SELECT COUNT(*) FROM RDB$RELATION_CONSTRAINTS WHERE RDB$CONSTRAINT_NAME = 'RPLLOG_NUMERO'";
  int32_t ask = 0;
  ASSERT_TRUE(UpdateGenerators(ask));
  EXPECT_TRUE(UpdateTables(ask));
  EXPECT_EQ(Count(key), 1);
  EXPECT_EQ(Generator("REPLICATION_LOG_VERSION"), 0x200000B);
  EXPECT_EQ(Count("SELECT COUNT(DISTINCT REGISTRO) FROM REPLICATION_LOG"), 6);
  EXPECT_EQ(Count("SELECT COUNT(DISTINCT RECNO) FROM REPLICATION_LOG"), 6);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM REPLICATION_LOG WHERE RECNO IN (5, 6, 7)"), 3);
  EXPECT_EQ(Count("SELECT MAX(RECNO) FROM REPLICATION_LOG"), 10);
  EXPECT_EQ(Generator("REPLICATION_LOG"), 10);
  // The oldest of each number keeps it; the others follow in time order.
  const int expected[] = {9, 10, 5, 7, 6, 8};
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(Count("SELECT RECNO FROM REPLICATION_LOG WHERE REGISTRO = " + std::to_string(100 + i)), expected[i])
        << "entry " << i;
  EXPECT_TRUE(user.Seen().empty()) << user.Seen().front();
  // The next start has nothing left to do.
  ASSERT_TRUE(UpdateGenerators(ask));
  EXPECT_TRUE(UpdateTables(ask));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM REPLICATION_LOG"), 6);
  EXPECT_TRUE(user.Seen().empty());

  // The key's name is taken by an index: the key cannot be made.
  ASSERT_TRUE(Exec("ALTER TABLE REPLICATION_LOG DROP CONSTRAINT RPLLOG_NUMERO"));
  ASSERT_TRUE(Exec("CREATE INDEX RPLLOG_NUMERO ON RPL_DATABASES (NOME)"));
  ASSERT_TRUE(Exec(version7));
  ASSERT_TRUE(UpdateGenerators(ask));
  EXPECT_FALSE(UpdateTables(ask));
  EXPECT_EQ(Generator("REPLICATION_LOG_VERSION"), 0x2000007);
  EXPECT_EQ(Count(key), 0);
  bool told = false;
  for (const std::string& seen : user.Seen())
    told = told || seen.find("REPLICATION_LOG") != std::string::npos;
  EXPECT_TRUE(told);
}

}  // namespace

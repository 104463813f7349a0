// The schema upkeep at start-up on real databases: a fresh database gets every
// declaration, a second start changes nothing and asks nothing, databases left
// by an older program (isql-fb fixtures) are upgraded, one upgraded by a newer
// program is refused, and the administrator password decides.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/columnvalue.h"
#include "base/dbhelpers.h"
#include "base/messages.h"
#include "base/text.h"
#include "database/accounts.h"
#include "database/declarations.h"
#include "database/settings.h"
#include "database/sqltext.h"
#include "database/stations.h"
#include "database/upkeep.h"
#include "fbtest.h"
#include "schema_fixture.h"

namespace {

using schematest::Count;
using schematest::Exec;
using schematest::Scalar;

// ---- what this test program declares beside the layer's own tables ----------------------------

std::vector<int32_t> gClientesRoutine;

bool ClientesAfterUpgrade(int32_t previous, CTovTable* table)
{
  gClientesRoutine.push_back(previous);
  return table && table->IsOpen();
}

CTovVar ClientesFields()
{
  CTovVar fields(ListDim{0, 1});
  AddFieldDef(fields, COL_TEXT, "NOME", 0, 30);
  AddFieldDef(fields, COL_DOUBLE, "VALOR", 0, 8);
  AddFieldDef(fields, COL_INT64, "CODIGO", 0, 8);
  return fields;
}

CTovVar LogFields()
{
  CTovVar fields(ListDim{0, 1});
  AddFieldDef(fields, COL_TEXT, "TABELA", 0, 31);
  AddFieldDef(fields, COL_INT64, "REGISTRO", 0, 8);
  return fields;
}

CTovTableDef gClientesDef("Clientes", ClientesFields(), 3, ClientesAfterUpgrade);
CTovTableDef gLogDef("Registro_Log", LogFields(), 1, nullptr, true);
CTovGeneratorDef gTestGeneratorDef("TESTE_GERADOR", 42);

// ---- helpers -----------------------------------------------------------------------------------

// Answers the administrator password screen: each answer is (confirmed, word);
// without answers the screen is cancelled.
class Prompter {
 public:
  Prompter()
  {
    SetAdminPasswordPrompt([this](const char* title, CTovVar& password) {
      titles.push_back(title);
      if (answers.empty())
        return false;
      auto a = answers.front();
      answers.pop_front();
      password = CTovVar(a.second.c_str());
      return a.first;
    });
  }
  ~Prompter() { SetAdminPasswordPrompt(nullptr); }
  std::vector<std::string> titles;
  std::deque<std::pair<bool, std::string>> answers;
};

// The default connection on a new database, built by isql-fb from a fixture
// script (or empty).
std::string Fixture(const std::string& name, const char* script)
{
  CTovDb* db = schematest::DefaultConnection();
  db->Close();
  std::string path = fbtest::Folder() + "/" + name + ".fdb";
  std::remove(path.c_str());
  std::string command = "( echo \"CREATE DATABASE '" + path +
                        "' USER 'SYSDBA' DEFAULT CHARACTER SET ISO8859_1;\"";
  if (script)
    command += std::string("; cat '") + VANTIRO_TEST_FIXTURES + "/" + script + "'";
  command += " ) | isql-fb -q -b -user SYSDBA >/dev/null";
  if (std::system(command.c_str()) != 0)
    ADD_FAILURE() << "isql-fb failed: " << command;
  if (!db->Open("SYSDBA", "", path.c_str()))
    ADD_FAILURE() << db->GetErrorText();
  return path;
}

// Everything of the schema that an upkeep could change: columns with their
// types, indexes, triggers, and the version generators with their values.
std::string Snapshot()
{
  std::string out;
  CTovTable t;
  t.Open("RDB$RELATION_FIELDS", false, true, nullptr, -2, gDatabase);
  if (t.Query("SELECT TRIM(RF.RDB$RELATION_NAME) || '.' || TRIM(RF.RDB$FIELD_NAME) || ':' || F.RDB$FIELD_TYPE || "
              "'/' || COALESCE(F.RDB$CHARACTER_LENGTH, 0) FROM RDB$RELATION_FIELDS RF JOIN RDB$FIELDS F ON "
              "F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE WHERE RF.RDB$SYSTEM_FLAG = 0 ORDER BY 1")) {
    do {
      out += CTovVar(t.GetColumnValue(0)).GetText();
      out += "\n";
    } while (t.Next());
  }
  if (t.Query("SELECT TRIM(RDB$INDEX_NAME) FROM RDB$INDICES WHERE RDB$SYSTEM_FLAG = 0 UNION ALL SELECT "
              "TRIM(RDB$TRIGGER_NAME) FROM RDB$TRIGGERS WHERE RDB$SYSTEM_FLAG = 0 ORDER BY 1")) {
    do {
      out += CTovVar(t.GetColumnValue(0)).GetText();
      out += "\n";
    } while (t.Next());
  }
  t.Close();
  CTovVar versions = ListGenerators("_VERSION");
  for (int32_t i = 1; i <= versions.Count(); ++i)
    out += std::string(versions.Item(i).Item(1).GetText()) + "=" +
           std::to_string(versions.Item(i).Item(2).ToInt64()) + "\n";
  return out;
}

int64_t GeneratorValue(const std::string& name)
{
  CTovTable t;
  bool exists = false;
  int64_t value = t.GenId(name.c_str(), 0, &exists);
  return exists ? value : -1;
}

// Type code and width of a column as the table layer sees it; {0, 0} when absent.
std::pair<int32_t, int32_t> Column(const char* table, const char* column)
{
  CTovTable t;
  std::pair<int32_t, int32_t> result{0, 0};
  if (!t.Open(table, false, true, nullptr, -2, gDatabase))
    return result;
  CTovVar columns = t.GetColumns();
  for (int32_t i = 1; columns.IsList() && i <= columns.Count(); ++i)
    if (std::string(columns.Item(i).Item(2).GetText()) == column)
      result = {columns.Item(i).Item(1).ToInt(), columns.Item(i).Item(4).ToInt()};
  t.Close();
  return result;
}

bool Exists(const char* what, const char* name)
{
  CTovTable t;
  std::string w = what;
  if (w == "table")
    return t.TableExists(name);
  if (w == "index")
    return t.IndexExists(name);
  return t.TriggerExists(name);
}

class UpkeepTest : public testing::Test {
 protected:
  void SetUp() override
  {
    gClientesRoutine.clear();
    gGeneratorValues = CTovVar();
  }
  void TearDown() override
  {
    // The own row's cursor must go before its connection does.
    UnregisterStation();
    gExclusiveForced = false;
  }
};

// ---- tests -------------------------------------------------------------------------------------

TEST_F(UpkeepTest, FreshDatabaseGetsEveryDeclarationAndASecondStartChangesNothing)
{
  Fixture("fresh", nullptr);
  {
    fbtest::ScriptedUser user;
    Prompter prompter;
    int32_t ask = 0;  // created in this start: the creator typed the master word
    ASSERT_TRUE(UpdateGenerators(ask));
    ASSERT_TRUE(UpdateTables(ask));
    EXPECT_TRUE(prompter.titles.empty());
    EXPECT_TRUE(user.Seen().empty()) << user.Seen().front();
  }
  for (int32_t i = 0; i < gTableDefs->Count(); ++i) {
    const CTovTableDef* def = gTableDefs->At(i);
    EXPECT_TRUE(Exists("table", def->name)) << def->name;
    EXPECT_EQ(GeneratorValue(TableVersionGenerator(def->name).GetText()), def->version) << def->name;
  }
  for (int32_t i = 0; i < gGeneratorDefs->Count(); ++i)
    EXPECT_EQ(GeneratorValue(gGeneratorDefs->At(i)->name), gGeneratorDefs->At(i)->value);
  EXPECT_EQ(GeneratorValue("ESTACOES_VERSION"), 0x2000001);
  // Created, then upgraded in the same start because no version was stored.
  EXPECT_EQ(gClientesRoutine, (std::vector<int32_t>{-1, 0}));
  EXPECT_EQ(Column("Clientes", "ULT_HORA").first, COL_TIMESTAMP);
  EXPECT_EQ(Column("Clientes", "NOME"), std::make_pair(int32_t(COL_TEXT), 30));
  EXPECT_EQ(Column("Registro_Log", "RECNO").first, 0);  // native: no standard columns
  EXPECT_EQ(Column("Estacoes", "CAD_HOR"), std::make_pair(int32_t(COL_TEXT), 8));

  // Second start: only catalogue and generator reads; nobody is asked.
  UnregisterStation();
  const std::string before = Snapshot();
  gClientesRoutine.clear();
  fbtest::ScriptedUser user;
  Prompter prompter;
  int32_t ask = 1;
  ASSERT_TRUE(UpdateGenerators(ask));
  ASSERT_TRUE(UpdateTables(ask));
  EXPECT_TRUE(prompter.titles.empty());
  EXPECT_TRUE(user.Seen().empty());
  EXPECT_EQ(ask, 1);
  EXPECT_EQ(gStationId, 0);  // exclusive access was never needed
  EXPECT_TRUE(gClientesRoutine.empty());
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(UpkeepTest, OlderDatabaseIsUpgradedKeepingItsRows)
{
  Fixture("upgrade", "upkeep_upgrade.sql");
  fbtest::ScriptedUser user;
  Prompter prompter;
  prompter.answers.push_back({true, "KESTREL WYND"});  // no CadUsu yet: the master word
  int32_t ask = 1;
  ASSERT_TRUE(UpdateGenerators(ask));
  ASSERT_TRUE(UpdateTables(ask));
  EXPECT_EQ(prompter.titles, (std::vector<std::string>{"Gerador não encontrado"}));
  EXPECT_EQ(ask, 0);
  EXPECT_TRUE(user.Seen().empty()) << user.Seen().front();

  EXPECT_EQ(Column("Clientes", "NOME"), std::make_pair(int32_t(COL_TEXT), 30));
  EXPECT_EQ(Column("Clientes", "VALOR").first, COL_DOUBLE);
  EXPECT_EQ(Column("Clientes", "CODIGO").first, COL_INT64);
  EXPECT_EQ(Column("Clientes", "ULT_HORA").first, COL_TIMESTAMP);
  EXPECT_EQ(Column("Clientes", "RECNO").first, COL_INT64);
  // Undeclared columns are gone, with the index on one of them; the unique
  // constraint's index was left to the column drop.
  EXPECT_EQ(Column("Clientes", "OBS").first, 0);
  EXPECT_EQ(Column("Clientes", "CHAVE_ANTIGA").first, 0);
  EXPECT_EQ(Column("Clientes", "CODIGO_ANTIGO").first, 0);
  EXPECT_FALSE(Exists("index", "CLIENTES_OBS"));
  EXPECT_TRUE(Exists("index", "CLIENTES_NOME"));
  EXPECT_FALSE(Exists("trigger", "CLIENTES_BI"));  // dropped before ULT_HORA was added
  EXPECT_EQ(Column("Registro_Log", "SOBRA").first, 0);
  EXPECT_EQ(Column("Registro_Log", "RECNO").first, 0);

  EXPECT_EQ(Trim(Scalar("SELECT NOME FROM Clientes WHERE RECNO = 1")).GetText(), std::string("Maria da Silva"));
  EXPECT_EQ(Scalar("SELECT VALOR FROM Clientes WHERE RECNO = 1").ToDouble(), 10.0);
  EXPECT_EQ(gClientesRoutine, (std::vector<int32_t>{2}));
  EXPECT_EQ(GeneratorValue("CLIENTES_VERSION"), 0x2000003);
  EXPECT_EQ(GeneratorValue("TESTE_GERADOR"), 42);
  EXPECT_TRUE(Exists("table", "Estacoes"));

  // And the next start finds nothing to do.
  UnregisterStation();
  Prompter again;
  ask = 1;
  ASSERT_TRUE(UpdateGenerators(ask));
  ASSERT_TRUE(UpdateTables(ask));
  EXPECT_TRUE(again.titles.empty());
}

TEST_F(UpkeepTest, DatabaseUpgradedByANewerProgramIsRefused)
{
  Fixture("toonew", "upkeep_too_new.sql");
  fbtest::ScriptedUser user;
  Prompter prompter;
  int32_t ask = 0;
  ASSERT_TRUE(UpdateGenerators(ask));
  EXPECT_FALSE(UpdateTables(ask));
  ASSERT_FALSE(user.Seen().empty());
  EXPECT_EQ(user.Seen().back(),
            "Base de dados muito atualizada \npara este executável\n000000000000004->000000000000003\nClientes");
  EXPECT_EQ(Column("Clientes", "NOVA_COLUNA").first, COL_INT32);  // nothing dropped
  EXPECT_EQ(GeneratorValue("CLIENTES_VERSION"), 0x2000004);
}

TEST_F(UpkeepTest, StoredVersionWithoutTheMarkCountsAsOlder)
{
  Fixture("unmarked", nullptr);
  int32_t ask = 0;
  ASSERT_TRUE(UpdateGenerators(ask));
  ASSERT_TRUE(UpdateTables(ask));
  UnregisterStation();
  // An older program stored plain numbers: 5 is still below 3 | 0x2000000.
  ASSERT_TRUE(Exec("SET GENERATOR CLIENTES_VERSION TO 5"));
  gClientesRoutine.clear();
  ASSERT_TRUE(UpdateGenerators(ask));
  ASSERT_TRUE(UpdateTables(ask));
  EXPECT_EQ(gClientesRoutine, (std::vector<int32_t>{5}));
  EXPECT_EQ(GeneratorValue("CLIENTES_VERSION"), 0x2000003);
}

class UpkeepPasswordTest : public UpkeepTest {
 protected:
  void SetUp() override
  {
    UpkeepTest::SetUp();
    Fixture("users", "upkeep_users.sql");
    CTovTable users("CadUsu");
    ASSERT_TRUE(users.Append());
    users.SetField("CAD_NOM", CTovVar("ADMIN"));
    users.SetField("CAD_SEN", XorScramble(CTovVar("segredo"), kUsersTableKey));
    ASSERT_TRUE(users.Commit(true, true));
    users.Close();
  }
};

TEST_F(UpkeepPasswordTest, WrongOrCancelledPasswordChangesNothing)
{
  struct Case {
    bool confirmed;
    const char* word;
  };
  for (Case c : {Case{false, "segredo"}, Case{true, "KESTREL WYND"}, Case{true, "Segredo"}, Case{true, ""}}) {
    fbtest::ScriptedUser user;
    Prompter prompter;
    prompter.answers.push_back({c.confirmed, c.word});
    int32_t ask = 1;
    EXPECT_FALSE(UpdateGenerators(ask)) << c.word;
    EXPECT_EQ(ask, 1);
    EXPECT_EQ(prompter.titles.size(), 1u);
    EXPECT_EQ(GeneratorValue("TESTE_GERADOR"), -1);
    // A cancelled question is the user's own choice; a wrong password is told.
    if (!c.confirmed) {
      EXPECT_TRUE(user.Seen().empty()) << user.Seen().front();
      continue;
    }
    ASSERT_EQ(user.Seen().size(), 1u) << c.word;
    const std::string& told = user.Seen()[0];
    EXPECT_EQ(told.rfind("Gerador não encontrado\n\nO gerador TESTE_GERADOR não existe", 0), 0u) << told;
    EXPECT_NE(told.find("A senha do administrador está incorreta"), std::string::npos) << told;
    EXPECT_NE(told.find("usuário ADMIN"), std::string::npos) << told;
  }
}

// An upgrade nobody can authorise (the program installed no password
// question) or the administrator did not (a wrong password) is told: which
// table, from which version to which, why nothing was done, what to do.
TEST_F(UpkeepTest, RefusedUpgradeIsToldWithTheTableAndWhatToDo)
{
  struct Case {
    bool prompt;
    const char* why;
    const char* what;
  };
  for (Case c : {Case{false, "este programa não pergunta a senha", "SetAdminPasswordPrompt(AskAdminPasswordScreen)"},
                 Case{true, "A senha do administrador está incorreta", "digite a senha do usuário ADMIN"}}) {
    SCOPED_TRACE(c.why);
    Fixture("refused", "upkeep_upgrade.sql");
    {
      // Everything else up to date: only the table's version is behind.
      fbtest::ScriptedUser user;
      Prompter first;
      first.answers.push_back({true, "KESTREL WYND"});
      int32_t ask = 1;
      ASSERT_TRUE(UpdateGenerators(ask));
      ASSERT_TRUE(UpdateTables(ask));
      UnregisterStation();
    }
    ASSERT_TRUE(Exec("SET GENERATOR CLIENTES_VERSION TO 33554434"));
    fbtest::ScriptedUser user;
    std::unique_ptr<Prompter> prompter;
    if (c.prompt) {
      prompter.reset(new Prompter);
      prompter->answers.push_back({true, "ERRADA"});
    } else {
      SetAdminPasswordPrompt(nullptr);
    }
    int32_t ask = 1;
    ASSERT_TRUE(UpdateGenerators(ask));
    EXPECT_FALSE(UpdateTables(ask));
    EXPECT_EQ(ask, 1);
    ASSERT_EQ(user.Seen().size(), 1u);
    const std::string& told = user.Seen()[0];
    EXPECT_EQ(told.rfind("Versão desatualizada da tabela Clientes\n\n"
                         "A tabela Clientes está na versão 2 no banco de dados e este programa usa a versão 3.\n",
                         0),
              0u)
        << told;
    EXPECT_NE(told.find(c.why), std::string::npos) << told;
    EXPECT_NE(told.find(c.what), std::string::npos) << told;
    EXPECT_EQ(GeneratorValue("CLIENTES_VERSION"), 0x2000002) << "nothing was changed";
  }
}

TEST_F(UpkeepPasswordTest, RightPasswordIsAskedOnceAndTakesExclusiveAccess)
{
  fbtest::ScriptedUser user;
  Prompter prompter;
  prompter.answers.push_back({true, "segredo"});
  int32_t ask = 1;
  ASSERT_TRUE(UpdateGenerators(ask));
  ASSERT_TRUE(UpdateTables(ask));
  EXPECT_EQ(prompter.titles.size(), 1u);
  EXPECT_EQ(ask, 0);
  EXPECT_EQ(Column("Clientes", "CODIGO").first, COL_INT64);
  ASSERT_NE(gStationId, 0);
  EXPECT_EQ(Trim(Scalar("SELECT CAD_EXC FROM Estacoes WHERE RECNO = " + std::to_string(gStationId))).GetText(),
            std::string("S"));
}

TEST_F(UpkeepPasswordTest, UsersTableWithoutAdminTakesOnlyAnEmptyPassword)
{
  ASSERT_TRUE(Exec("DELETE FROM CadUsu"));
  for (const char* word : {"segredo", "KESTREL WYND"}) {
    Prompter prompter;
    prompter.answers.push_back({true, word});
    EXPECT_FALSE(AskAdminPassword("Forçar atualizaçao")) << word;
  }
  Prompter prompter;
  prompter.answers.push_back({true, ""});
  EXPECT_TRUE(AskAdminPassword("Forçar atualizaçao"));
  EXPECT_EQ(prompter.titles, (std::vector<std::string>{"Forçar atualizaçao"}));

  // Version 1 of the users table kept passwords in the clear.
  ASSERT_TRUE(Exec("INSERT INTO CadUsu (RECNO, CAD_NOM, CAD_SEN) VALUES (50, 'ADMIN', 'claro')"));
  ASSERT_TRUE(Exec("SET GENERATOR CADUSU_VERSION TO 1"));
  prompter.answers.push_back({true, "claro"});
  EXPECT_TRUE(AskAdminPassword("x"));
}

TEST_F(UpkeepTest, PtBrCollationIsThere)
{
  Fixture("collation", nullptr);
  fbtest::ScriptedUser user;
  EXPECT_TRUE(EnsurePtBrCollation());
  EXPECT_TRUE(user.Seen().empty());
}

// Names built from declarations must fit Firebird's 31 bytes and stay plain
// identifiers, or the statements that use them fail at every start.
TEST(UpkeepNames, EveryDerivedNameFitsFirebirdsLimit)
{
  auto check = [](const std::string& name) {
    EXPECT_TRUE(IsSqlIdentifier(name.c_str())) << name;
    EXPECT_LE(name.size(), 31u) << name;
  };
  for (int32_t i = 0; gTableDefs && i < gTableDefs->Count(); ++i) {
    const CTovTableDef* def = gTableDefs->At(i);
    check(def->name);
    check(TableVersionGenerator(def->name).GetText());
    for (int32_t f = 1; f <= def->fields.Count(); ++f)
      check(def->fields.Item(f).Item(2).GetText());
  }
  for (int32_t i = 0; gIndexDefs && i < gIndexDefs->Count(); ++i) {
    const CTovIndexDef* def = gIndexDefs->At(i);
    if (def->flag == 0)
      check(def->name ? def->name : std::string(def->table) + "_" + def->fields);
  }
  for (int32_t i = 0; gGeneratorDefs && i < gGeneratorDefs->Count(); ++i)
    check(gGeneratorDefs->At(i)->name);
  for (int32_t i = 0; gTriggerDefs && i < gTriggerDefs->Count(); ++i) {
    check(std::string(gTriggerDefs->At(i)->name) + "V");
    check(std::string(gTriggerDefs->At(i)->name) + "_VR");
  }
  for (int32_t i = 0; gProcedureDefs && i < gProcedureDefs->Count(); ++i)
    check(std::string(gProcedureDefs->At(i)->name) + "V");
}

}  // namespace

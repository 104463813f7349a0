// Upkeep of declared indexes, triggers, stored procedures and external
// functions on a real database.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "base/columnvalue.h"
#include "base/messages.h"
#include "database/declarations.h"
#include "database/objectupkeep.h"
#include "database/sqltext.h"
#include "database/stations.h"
#include "database/upkeep.h"
#include "fbtest.h"
#include "schema_fixture.h"

namespace {

using schematest::Count;
using schematest::Exec;

// Builds the field list for the Pedidos table declaration below. It starts empty with shape
// ListDim{0, 1}, and each AddFieldDef call adds one field: CLIENTE as COL_INT64 with size 8, and
// SITUACAO as COL_TEXT with size 1.
CTovVar PedidosFields()
{
  CTovVar fields(ListDim{0, 1});
  AddFieldDef(fields, COL_INT64, "CLIENTE", 0, 8);
  AddFieldDef(fields, COL_TEXT, "SITUACAO", 0, 1);
  return fields;
}

// These declarations are globals, so they exist before any test runs, and the Update* calls work
// from them. The index tests below expect the key on RECNO to come out as PEDIDOS_RECNO.
CTovTableDef gPedidosDef("Pedidos", PedidosFields(), 1, nullptr);
CTovIndexDef gPedidosKey("Pedidos", "RECNO", 0);
// Its third argument is 1, while the other keys pass 0. IndexesFollowTheDeclarations expects no
// PEDIDOS_SITUACAO index to exist for this declaration.
CTovIndexDef gPedidosSkipped("Pedidos", "SITUACAO", 1);
// The four-argument form names the index itself, so the expected name is PEDIDOS_CLIENTE rather
// than one built from the table and field.
CTovIndexDef gPedidosCliente("PEDIDOS_CLIENTE", "Pedidos", "CLIENTE");
CTovIndexDef gPedidosPair("Pedidos", "CLIENTE, SITUACAO", 0);
// The trailing number is the version the tests read back from the generator named after the
// trigger plus V. For example, PEDIDOS_RIV must read 3 and PEDIDOS_CHECKV must read 2.
CTovTriggerDef gPedidosRi("PEDIDOS_RI", "Pedidos", "AFTER INSERT AS BEGIN END", 3);
CTovTriggerDef gPedidosCheck("PEDIDOS_CHECK", "Pedidos",
                             "BEFORE INSERT AS BEGIN IF (NEW.SITUACAO IS NULL) THEN NEW.SITUACAO = 'A'; END", 2);
// The procedure's version 2 is read back from SOMA_PEDIDOSV. Its body suspends TOTAL = 2, which
// ProceduresAndFunctions selects to check that the procedure really runs.
CTovProcedureDef gSomaProc("SOMA_PEDIDOS", "RETURNS (TOTAL INTEGER) AS BEGIN TOTAL = 2; SUSPEND; END", 2);
// No version number is given here. The test only checks that the function exists and that a second
// UpdateFunctions call still succeeds.
CTovFunctionDef gFunction("TESTE_STRLEN",
                          "CSTRING(255) RETURNS INTEGER BY VALUE ENTRY_POINT 'IB_UDF_strlen' MODULE_NAME 'ib_udf'");

// Picks the system table by kind and counts rows with that exact name. Any kind not listed falls
// through to RDB$GENERATORS. The name is pasted between quotes, so callers pass the upper-case
// names the catalog stores.
bool Has(const char* what, const char* name)
{
  std::string w = what;
  std::string sql = w == "index"     ? "SELECT COUNT(*) FROM RDB$INDICES WHERE RDB$INDEX_NAME = '"
                    : w == "trigger" ? "SELECT COUNT(*) FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME = '"
                    : w == "procedure" ? "SELECT COUNT(*) FROM RDB$PROCEDURES WHERE RDB$PROCEDURE_NAME = '"
                    : w == "function"  ? "SELECT COUNT(*) FROM RDB$FUNCTIONS WHERE RDB$FUNCTION_NAME = '"
                                       : "SELECT COUNT(*) FROM RDB$GENERATORS WHERE RDB$GENERATOR_NAME = '";
  return Count(sql + name + "'") > 0;
}

// GEN_ID with a step of 0 reads the generator's value without moving it.
int64_t Generator(const char* name) { return schematest::Scalar(std::string("SELECT GEN_ID(") + name + ",0) FROM RDB$DATABASE").ToInt64(); }

class SchemaObjectsTest : public testing::Test {
 protected:
  // Each test gets a fresh database, first brought to the declared generators and tables with ask
  // = 0. No workstation registration is kept across the setup.
  void SetUp() override
  {
    schematest::OpenFresh("objects");
    int32_t ask = 0;
    ASSERT_TRUE(UpdateGenerators(ask));
    ASSERT_TRUE(UpdateTables(ask));
    UnregisterStation();
  }
  void TearDown() override
  {
    // Resets the admin password prompt because RefusedAuthorisationStopsTheUpkeep installs one
    // that always refuses.
    UnregisterStation();
    SetAdminPasswordPrompt(nullptr);
  }
  // The generators as a new start reads them.
  void Restart()
  {
    UnregisterStation();
    int32_t ask = 0;
    ASSERT_TRUE(UpdateGenerators(ask));
  }
};

TEST_F(SchemaObjectsTest, IndexesFollowTheDeclarations)
{
  // Sets up objects the upkeep must tell apart: an undeclared table with its own index, an
  // undeclared index on a declared table, and a unique constraint on a declared table.
  ASSERT_TRUE(Exec("CREATE TABLE Avulsa (A INTEGER)"));
  ASSERT_TRUE(Exec("CREATE INDEX AVULSA_A ON Avulsa (A)"));
  ASSERT_TRUE(Exec("CREATE INDEX PEDIDOS_VELHO ON Pedidos (SITUACAO)"));
  ASSERT_TRUE(Exec("ALTER TABLE Pedidos ADD CONSTRAINT PEDIDOS_UNICO UNIQUE (CLIENTE, SITUACAO)"));
  fbtest::ScriptedUser user;
  int32_t ask = 0;
  ASSERT_TRUE(UpdateIndices(ask));
  EXPECT_TRUE(Has("index", "PEDIDOS_RECNO"));    // a key, named table_fields
  EXPECT_TRUE(Has("index", "PEDIDOS_CLIENTE"));  // a named index
  EXPECT_TRUE(Has("index", "PEDIDOS_CLIENTE_SITUACAO"));  // a key on two fields
  EXPECT_FALSE(Has("index", "PEDIDOS_SITUACAO"));  // flagged: skipped
  EXPECT_FALSE(Has("index", "ESTACOES_RECNO"));  // never on the workstation table
  EXPECT_FALSE(Has("index", "PEDIDOS_VELHO"));   // declared table, undeclared index
  EXPECT_TRUE(Has("index", "AVULSA_A"));         // undeclared table: left alone
  // The unique constraint survives even though no declaration matches it.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM RDB$RELATION_CONSTRAINTS WHERE RDB$CONSTRAINT_NAME = 'PEDIDOS_UNICO'"), 1);
  EXPECT_TRUE(user.Seen().empty()) << user.Seen().front();

  // Nothing left to do: nobody is asked.
  int32_t again = 1;
  EXPECT_TRUE(UpdateIndices(again));
  EXPECT_EQ(again, 1);
}

TEST(KeyIndexNames, AreIdentifiersAndSingleFieldNamesStay)
{
  struct Case {
    const char* table;
    const char* fields;
    const char* name;
  };
  // A wanted name that ends in % only checks the part before the %, because a name this long is
  // cut to fit an identifier. The third case shows that spaces around the commas are dropped.
  Case cases[] = {
      {"Pedidos", "RECNO", "Pedidos_RECNO"},
      {"T", "A,B", "T_A_B"},
      {"T", " A , B ,C", "T_A_B_C"},
      {"NOTAS_FISCAIS_ENTRADA", "FORNECEDOR,NUMERO_NOTA,SERIE", "NOTAS_FISCAIS_ENTRADA_%"},
  };
  for (const Case& c : cases) {
    std::string name = KeyIndexName(c.table, c.fields);
    EXPECT_TRUE(IsSqlIdentifier(name.c_str())) << name;
    std::string want = c.name;
    if (want.back() == '%')
      EXPECT_EQ(name.compare(0, want.size() - 1, want, 0, want.size() - 1), 0) << name;
    else
      EXPECT_EQ(name, want);
  }
  // Long names that differ only beyond the cut stay apart.
  EXPECT_NE(KeyIndexName("NOTAS_FISCAIS_ENTRADA", "FORNECEDOR,NUMERO_NOTA,SERIE"),
            KeyIndexName("NOTAS_FISCAIS_ENTRADA", "FORNECEDOR,NUMERO_NOTA,SUBSERIE"));
}

TEST_F(SchemaObjectsTest, OldReplicationTriggerIsReplacedByItsNewName)
{
  // Sets up the older layout: a replication trigger and its _VR version generator. After the
  // upkeep, both are gone and PEDIDOS_RI stands in their place with its declared version 3.
  ASSERT_TRUE(Exec("CREATE TRIGGER PEDIDOS_RPL_INCLUSAO FOR Pedidos AFTER INSERT AS BEGIN END"));
  ASSERT_TRUE(Exec("CREATE GENERATOR PEDIDOS_RPL_INCLUSAO_VR"));
  Restart();
  fbtest::ScriptedUser user;
  int32_t ask = 0;
  ASSERT_TRUE(UpdateTriggers(ask));
  EXPECT_FALSE(Has("trigger", "PEDIDOS_RPL_INCLUSAO"));
  EXPECT_FALSE(Has("generator", "PEDIDOS_RPL_INCLUSAO_VR"));
  EXPECT_TRUE(Has("trigger", "PEDIDOS_RI"));
  EXPECT_EQ(Generator("PEDIDOS_RIV"), 3);
  EXPECT_TRUE(Has("trigger", "PEDIDOS_CHECK"));
  EXPECT_EQ(Generator("PEDIDOS_CHECKV"), 2);
  EXPECT_TRUE(user.Seen().empty()) << user.Seen().front();

  // Up to date on the next start.
  Restart();
  int32_t again = 1;
  EXPECT_TRUE(UpdateTriggers(again));
  EXPECT_EQ(again, 1);
}

TEST_F(SchemaObjectsTest, OutdatedOrMissingTriggersAreRecreated)
{
  int32_t ask = 0;
  ASSERT_TRUE(UpdateTriggers(ask));
  // An older program kept the version under NAME_VR; a lower one means outdated.
  ASSERT_TRUE(Exec("DROP GENERATOR PEDIDOS_CHECKV"));
  // Version 1 under the old _VR name is below the declared 2. The upkeep must recreate the
  // trigger, store 2 under PEDIDOS_CHECKV and drop the _VR generator.
  ASSERT_TRUE(Exec("CREATE GENERATOR PEDIDOS_CHECK_VR"));
  ASSERT_TRUE(Exec("SET GENERATOR PEDIDOS_CHECK_VR TO 1"));
  // Someone dropped this one; its version still reads current.
  ASSERT_TRUE(Exec("DROP TRIGGER PEDIDOS_RI"));
  Restart();
  fbtest::ScriptedUser user;
  ASSERT_TRUE(UpdateTriggers(ask));
  EXPECT_FALSE(Has("generator", "PEDIDOS_CHECK_VR"));
  EXPECT_EQ(Generator("PEDIDOS_CHECKV"), 2);
  EXPECT_TRUE(Has("trigger", "PEDIDOS_CHECK"));
  EXPECT_TRUE(Has("trigger", "PEDIDOS_RI"));
  EXPECT_TRUE(user.Seen().empty()) << user.Seen().front();
}

TEST_F(SchemaObjectsTest, ProceduresAndFunctions)
{
  fbtest::ScriptedUser user;
  int32_t ask = 0;
  ASSERT_TRUE(UpdateProcedures(ask));
  EXPECT_TRUE(Has("procedure", "SOMA_PEDIDOS"));
  EXPECT_EQ(Generator("SOMA_PEDIDOSV"), 2);

  // Lowers the stored version below the declared 2 and restarts so the upkeep reads it again. The
  // procedure is then recreated and its version goes back to 2.
  ASSERT_TRUE(Exec("SET GENERATOR SOMA_PEDIDOSV TO 1"));
  Restart();
  ASSERT_TRUE(UpdateProcedures(ask));
  EXPECT_EQ(Generator("SOMA_PEDIDOSV"), 2);
  EXPECT_EQ(schematest::Scalar("SELECT TOTAL FROM SOMA_PEDIDOS").ToInt(), 2);

  ASSERT_TRUE(UpdateFunctions(ask));
  EXPECT_TRUE(Has("function", "TESTE_STRLEN"));
  ASSERT_TRUE(UpdateFunctions(ask));  // declared once only
  EXPECT_TRUE(user.Seen().empty()) << user.Seen().front();
}

TEST_F(SchemaObjectsTest, RefusedAuthorisationStopsTheUpkeep)
{
  // The prompt refuses, and ask = 1 means the upkeep asks for authorisation. Each call must then
  // fail without creating its first object.
  SetAdminPasswordPrompt([](const char*, CTovVar&) { return false; });
  int32_t ask = 1;
  EXPECT_FALSE(UpdateIndices(ask));
  EXPECT_FALSE(UpdateTriggers(ask));
  EXPECT_FALSE(UpdateProcedures(ask));
  EXPECT_FALSE(UpdateFunctions(ask));
  EXPECT_FALSE(Has("index", "PEDIDOS_RECNO"));
  EXPECT_FALSE(Has("trigger", "PEDIDOS_RI"));
}

}  // namespace

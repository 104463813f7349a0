// Generated codes of replicated tables held in text columns (zero-filled to
// the column's width, as the record list writes them): a database given a
// number again (ReuseDatabase) hands out codes past those of that number's
// range it holds, whatever else the column holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "database/replication.h"
#include "database/settings.h"
#include "rpl_sites.h"

namespace {

using rpltest::Exec;
using rpltest::Use;

const int64_t kRange = int64_t(1) << 53;

CTovVar CodedFields(int32_t width)
{
  CTovVar fields(ListDim{0, 1});
  AddFieldDef(fields, COL_TEXT, "CODIGO", 0, width);
  AddFieldDef(fields, COL_TEXT, "NOME", 0, 40);
  return fields;
}

// Codes as wide as every number's (19 digits), and codes too narrow for
// branch 3's (16: its codes have 17 digits).
CTovTableDef gPedidosDef("Pedidos", CodedFields(19), 1, nullptr);
CTovIndexDef gPedidosKey("Pedidos", "RECNO", 0);
CTovReplicaDef gPedidosReplica("Pedidos", "RECNO", 1, "");
CTovGeneratorDef gPedidosCodigo("Pedidos_CODIGO", 0);
CTovTableDef gNotasDef("Notas", CodedFields(16), 1, nullptr);
CTovIndexDef gNotasKey("Notas", "RECNO", 0);
CTovReplicaDef gNotasReplica("Notas", "RECNO", 1, "");
CTovGeneratorDef gNotasCodigo("Notas_CODIGO", 0);

// Codes wider than any number's (a column of 20 characters), and codes in
// numeric columns: a NUMERIC(18,0) one and an INTEGER one (of a database
// that hands out small codes only: the central one).
CTovTableDef gVendasDef("Vendas", CodedFields(20), 1, nullptr);
CTovIndexDef gVendasKey("Vendas", "RECNO", 0);
CTovReplicaDef gVendasReplica("Vendas", "RECNO", 1, "");
CTovGeneratorDef gVendasCodigo("Vendas_CODIGO", 0);
CTovVar NumberCodedFields(int32_t type)
{
  CTovVar fields(ListDim{0, 1});
  AddFieldDef(fields, type, "CODIGO", 0, type == COL_INT32 ? 4 : 8);
  AddFieldDef(fields, COL_TEXT, "NOME", 0, 40);
  return fields;
}
CTovTableDef gLotesDef("Lotes", NumberCodedFields(COL_INT64), 1, nullptr);
CTovIndexDef gLotesKey("Lotes", "RECNO", 0);
CTovReplicaDef gLotesReplica("Lotes", "RECNO", 1, "");
CTovGeneratorDef gLotesCodigo("Lotes_CODIGO", 0);
CTovTableDef gCaixasDef("Caixas", NumberCodedFields(COL_INT32), 1, nullptr);
CTovIndexDef gCaixasKey("Caixas", "RECNO", 0);
CTovReplicaDef gCaixasReplica("Caixas", "RECNO", 1, "");
CTovGeneratorDef gCaixasCodigo("Caixas_CODIGO", 0);

// A table replicated by its code whose replica is declared in another case
// than the table: names are compared as the schema does, without case.
CTovTableDef gArtigosDef("Artigos", NumberCodedFields(COL_INT64), 1, nullptr);
CTovIndexDef gArtigosKey("Artigos", "RECNO", 0);
CTovReplicaDef gArtigosReplica("ARTIGOS", "CODIGO", 1, "");
CTovGeneratorDef gArtigosCodigo("Artigos_CODIGO", 0);

std::string Padded(int64_t code, size_t width)
{
  std::string digits = std::to_string(code);
  return std::string(width - digits.size(), '0') + digits;
}

TEST(RplCodes, ACopyGivenANumberAgainHandsOutTextCodesPastTheOnesOfThatNumberItHolds)
{
  rpltest::Site site = rpltest::MakeSite("codes", 1);
  Use(site);
  rpltest::Answers user;
  const int64_t low = 2 * kRange;  // number 3
  // What the copy holds: its own codes, branch 3's (the highest one past
  // the others' offsets), one of number 4 and texts that only look like
  // codes of number 3.
  const std::string pedidos[] = {Padded(7, 19),           Padded(low + 1, 19),   Padded(low + 40, 19),
                                 Padded(low + 12, 19),    Padded(low + kRange + 5, 19), "001801439850948199A",
                                 "  " + std::to_string(low + 90).substr(0, 10)};
  int i = 0;
  for (const std::string& code : pedidos)
    ASSERT_TRUE(Exec("INSERT INTO Pedidos (RECNO,ACAO,ULT_HORA,ULT_USUARIO,ULT_ESTACAO,CODIGO,NOME) VALUES "
                     "(GEN_ID(Pedidos,1),'i',CURRENT_TIMESTAMP,1,1,'" +
                     code + "','pedido " + std::to_string(++i) + "')"));
  ASSERT_TRUE(Exec("INSERT INTO Notas (RECNO,ACAO,ULT_HORA,ULT_USUARIO,ULT_ESTACAO,CODIGO,NOME) VALUES "
                   "(GEN_ID(Notas,1),'i',CURRENT_TIMESTAMP,1,1,'" +
                   Padded(3, 16) + "','nota')"));
  ASSERT_TRUE(Exec("SET GENERATOR Pedidos_CODIGO TO 7"));
  ASSERT_TRUE(Exec("SET GENERATOR Notas_CODIGO TO 3"));
  SetAdminPasswordPrompt([](const char*, CTovVar& password) {
    password = MasterWord();
    return true;
  });
  EXPECT_TRUE(ReuseDatabase(CTovVar(3)));
  SetAdminPasswordPrompt(nullptr);
  {
    CTovTable t;
    EXPECT_EQ(t.GenId("Pedidos_CODIGO", 0), low + 40) << "past the highest code of number 3 held";
    EXPECT_EQ(t.GenId("Notas_CODIGO", 0), low + 3) << "a column too narrow holds none of them";
  }
  // Given the number again, nothing held above the generator: it stays.
  ASSERT_TRUE(Exec("SET GENERATOR Pedidos_CODIGO TO " + std::to_string(low + 50)));
  SetAdminPasswordPrompt([](const char*, CTovVar& password) {
    password = MasterWord();
    return true;
  });
  EXPECT_TRUE(ReuseDatabase(CTovVar(3)));
  SetAdminPasswordPrompt(nullptr);
  {
    CTovTable t;
    EXPECT_EQ(t.GenId("Pedidos_CODIGO", 0), low + 50);
  }
  for (const std::string& seen : user.Seen())
    EXPECT_EQ(seen, "Base reconfigurada");
  rpltest::CloseSite(site);
}

bool Reuse(int32_t number)
{
  SetAdminPasswordPrompt([](const char*, CTovVar& password) {
    password = MasterWord();
    return true;
  });
  const bool done = ReuseDatabase(CTovVar(number));
  SetAdminPasswordPrompt(nullptr);
  return done;
}

bool Insert(const char* table, const std::string& code)
{
  return Exec(std::string("INSERT INTO ") + table +
              " (RECNO,ACAO,ULT_HORA,ULT_USUARIO,ULT_ESTACAO,CODIGO,NOME) VALUES "
              "(GEN_ID(" + table + ",1),'i',CURRENT_TIMESTAMP,1,1," + code + ",'x')");
}

// Given a number again, for each shape of code column and number: the
// generator ends past the highest code of that number's range the column
// holds, whatever else it holds (codes of other numbers, texts of digits
// shorter than the column, blanks), and the number is taken.
TEST(RplCodes, EveryShapeOfCodeColumnHandsOutCodesPastTheOnesHeld)
{
  struct Case {
    const char* what;
    const char* table;
    int32_t number;
    std::vector<std::string> held;  // literals of the column's values
    int64_t generator;              // before
    int64_t expected;               // after
  };
  const int64_t r3 = 2 * kRange;
  const int64_t top = 1022 * kRange;  // number 1023
  auto text = [](int64_t code, size_t width) { return "'" + Padded(code, width) + "'"; };
  const std::vector<Case> cases = {
      {"20 characters: zero-filled to 20", "Vendas", 3,
       {text(5, 20), text(r3 + 9, 20), text(r3 + 30, 20), text(r3 + kRange + 2, 20)}, 5, r3 + 30},
      {"19 characters: a short text of digits sorts above the codes", "Pedidos", 3,
       {text(r3 + 30, 19), "'002'", "'0020'", "''", "NULL", "'   '"}, 5, r3 + 30},
      {"20 characters: a short text of digits sorts above the codes", "Vendas", 3,
       {text(r3 + 30, 20), "'0002'"}, 5, r3 + 30},
      {"NUMERIC(18,0): number 3", "Lotes", 3, {"5", std::to_string(r3 + 30), std::to_string(r3 + kRange + 1)}, 5,
       r3 + 30},
      {"NUMERIC(18,0): the last number", "Lotes", 1023,
       {std::to_string(top + 77), std::to_string(top + kRange - 1), std::to_string(top - 1)}, 5,
       top + kRange - 1},
      {"NUMERIC(18,0): no row of the range", "Lotes", 2, {"5", std::to_string(r3 + 1)}, 8, kRange + 8},
      {"NUMERIC(18,0): the generator already past", "Lotes", 3, {std::to_string(r3 + 30)}, r3 + 40, r3 + 40},
      {"NUMERIC(18,0): number 1 given again", "Lotes", 1, {"12", std::to_string(kRange + 3)}, kRange + 5, 12},
      {"INTEGER: number 1 given again", "Caixas", 1, {"12", "40"}, 30, 40},
      {"INTEGER: no row", "Caixas", 1, {}, 30, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rpltest::Site site = rpltest::MakeSite("shapes", 2);
    Use(site);
    rpltest::Answers user;
    for (const std::string& v : c.held)
      ASSERT_TRUE(Insert(c.table, v)) << v;
    const std::string generator = std::string(c.table) + "_CODIGO";
    ASSERT_TRUE(Exec("SET GENERATOR " + generator + " TO " + std::to_string(c.generator)));
    EXPECT_TRUE(Reuse(c.number));
    {
      CTovTable t;
      EXPECT_EQ(t.GenId(generator.c_str(), 0), c.expected);
      EXPECT_EQ(t.GenId("BANCO_DADOS", 0), c.number);
    }
    for (const std::string& seen : user.Seen())
      EXPECT_EQ(seen, "Base reconfigurada");
    rpltest::CloseSite(site);
  }
}

// A copy given a number hands out the codes of a table whose replica is
// declared in another case from that number's range too.
TEST(RplCodes, AReplicaDeclaredInAnotherCaseHasItsCodesMoved)
{
  rpltest::Site site = rpltest::MakeSite("othercase", 1);
  Use(site);
  rpltest::Answers user;
  for (int code = 1; code <= 5; ++code)
    ASSERT_TRUE(Insert("Artigos", std::to_string(code)));
  ASSERT_TRUE(Exec("SET GENERATOR Artigos_CODIGO TO 5"));
  EXPECT_TRUE(IsReplicatedCodeGenerator("Artigos_CODIGO"));
  EXPECT_TRUE(Reuse(3));
  CTovTable t;
  EXPECT_EQ(t.GenId("Artigos_CODIGO", 0), 2 * kRange + 5);
  rpltest::CloseSite(site);
}

// Every start brings each generator of codes of a numbered database into its
// range, past the highest code of that range its column holds: a database
// numbered by a version that left the generators where they were, a
// generator dropped or set back. One already there is left alone, and
// nothing is asked.
TEST(RplCodes, EveryStartKeepsTheCodeGeneratorsInTheRangePastTheCodesHeld)
{
  struct Case {
    const char* what;
    const char* table;
    std::vector<std::string> held;
    std::string generator;  // the statement that puts it where it is
    int64_t expected;
  };
  const int64_t r3 = 2 * kRange;
  auto at = [](int64_t v) { return std::to_string(v); };
  const std::vector<Case> cases = {
      {"numbered by an older version: the central database's codes", "Artigos", {"1", "2", "57"},
       "SET GENERATOR Artigos_CODIGO TO 57", r3 + 57},
      {"dropped", "Artigos", {at(r3 + 1), at(r3 + 40)}, "DROP SEQUENCE Artigos_CODIGO", r3 + 40},
      {"set back", "Lotes", {at(r3 + 1), at(r3 + 40)}, "SET GENERATOR Lotes_CODIGO TO 3", r3 + 40},
      {"set back within the range", "Artigos", {at(r3 + 40)}, "SET GENERATOR Artigos_CODIGO TO " + at(r3 + 2),
       r3 + 40},
      {"a text column", "Pedidos", {"'" + Padded(r3 + 12, 19) + "'"}, "SET GENERATOR Pedidos_CODIGO TO 12", r3 + 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rpltest::Site site = rpltest::MakeSite("startcodes", 3);
    Use(site);
    rpltest::Answers user;
    for (const std::string& v : c.held)
      ASSERT_TRUE(Insert(c.table, v)) << v;
    ASSERT_TRUE(Exec(c.generator));
    const std::string generator = std::string(c.table) + "_CODIGO";
    int32_t ask = 0;
    ASSERT_TRUE(UpdateGenerators(ask));
    ASSERT_TRUE(UpdateTables(ask));
    EXPECT_TRUE(UpdateReplicationTriggers(ask));
    UnregisterStation();
    gExclusiveForced = false;
    {
      CTovTable t;
      EXPECT_EQ(t.GenId(generator.c_str(), 0), c.expected);
    }
    EXPECT_TRUE(user.Seen().empty()) << user.Seen().front();
    // The next start finds it in place: nothing to do, nothing asked.
    ask = 1;
    ASSERT_TRUE(UpdateGenerators(ask));
    ASSERT_TRUE(UpdateTables(ask));
    EXPECT_TRUE(UpdateReplicationTriggers(ask));
    EXPECT_EQ(ask, 1);
    UnregisterStation();
    gExclusiveForced = false;
    rpltest::CloseSite(site);
  }
}

}  // namespace

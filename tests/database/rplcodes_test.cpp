// Generated codes of replicated tables held in text columns (zero-filled to
// the column's width, as the record list writes them): a database given a
// number again (ReuseDatabase) hands out codes past those of that number's
// range it holds, whatever else the column holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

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

}  // namespace

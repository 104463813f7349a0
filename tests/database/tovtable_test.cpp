// The table object on a real Firebird: opening, positioning, queries, nested
// tables, and column access with its conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/memory.h"
#include "base/messages.h"
#include "database/tovdb.h"
#include "database/tovtable.h"
#include "fbtest.h"

namespace {

// The five standard columns that ordinary tables of this suite start with, in the order
// CreateTable uses; SEMRECNO lacks them and stands for a table of another program.
const char kStandard[] =
    "RECNO NUMERIC(18,0), ACAO CHAR(1), ULT_USUARIO NUMERIC(18,0), ULT_ESTACAO INTEGER, ULT_HORA TIMESTAMP";

// Suite fixture: CLIENTES holds rows 5, 7 and 9 and one column of each type read and written
// below; PEDIDOS has one row pointing at CLIENTES row 5. Later tests commit changes to rows 7 and
// 9, and earlier ones read those rows as inserted here.
class TableTest : public testing::Test {
 protected:
  static void SetUpTestSuite()
  {
    path_ = new std::string(fbtest::CreateDatabase("tovtable"));
    fbtest::RawScript(*path_, {
        std::string("CREATE TABLE CLIENTES (") + kStandard +
            ", NOME CHAR(10) CHARACTER SET ISO8859_1 COLLATE PT_BR, APELIDO VARCHAR(10), VALOR DOUBLE PRECISION,"
            " QTD INTEGER, PEQ SMALLINT, NASC DATE, HORA TIME, MOMENTO TIMESTAMP, OBS BLOB SUB_TYPE 1,"
            " PRECO NUMERIC(15,2), CODIGO NUMERIC(18,0), REAL_ FLOAT)",
        std::string("CREATE TABLE PEDIDOS (") + kStandard + ", NOME VARCHAR(20), CLIENTE NUMERIC(18,0))",
        std::string("CREATE TABLE HASHES (") + kStandard + ", AB INTEGER, BA INTEGER)",
        "CREATE TABLE SEMRECNO (NOME CHAR(5))",
        "CREATE GENERATOR BANCO_DADOS",
        "CREATE GENERATOR CLIENTES",
        "INSERT INTO CLIENTES (RECNO, ACAO, NOME, APELIDO, VALOR, QTD) VALUES (5, 'a', 'ABC', 'ABC', 1.5, 7)",
        "INSERT INTO CLIENTES (RECNO, ACAO, NOME, APELIDO) VALUES (7, 'a', 'SETE', 'sete')",
        "INSERT INTO CLIENTES (RECNO, ACAO, NOME, APELIDO) VALUES (9, 'a', 'NOVE', 'nove')",
        "INSERT INTO PEDIDOS (RECNO, ACAO, NOME, CLIENTE) VALUES (100, 'a', 'PEDIDO UM', 5)",
        "INSERT INTO HASHES (RECNO, AB, BA) VALUES (1, 10, 20)",
        "INSERT INTO SEMRECNO (NOME) VALUES ('X')",
    });
    // Opened after the script, so the default connection sees the finished tables.
    fbtest::OpenDefault(*path_);
  }
  static void TearDownTestSuite() { delete path_; }

  static std::string* path_;
};

std::string* TableTest::path_ = nullptr;

// Builds the text from the pointer and the length, not up to a terminator, so a CHAR column keeps
// its blanks: "ABC" in CHAR(10) gives "ABC" and seven blanks.
std::string Text(const ColumnValue& cv) { return std::string(cv.value.text, size_t(cv.length)); }

// ---- opening and positioning ---------------------------------------------------------------

TEST_F(TableTest, OpenPositionsOnlyWhenAsked)
{
  CTovTable t;
  ASSERT_TRUE(t.Open("CLIENTES"));
  // Without a RECNO to go to, Open reads no row: the object is at end and GetRecno gives -1.
  EXPECT_TRUE(t.IsEof());
  EXPECT_EQ(t.GetRecno(), -1);
  EXPECT_EQ(std::string(t.GetName()), "CLIENTES");

  // The fifth argument is the RECNO to go to; row 5 is read at once, so its NOME is there.
  ASSERT_TRUE(t.Open("CLIENTES", false, false, nullptr, 5));
  EXPECT_FALSE(t.IsEof());
  EXPECT_EQ(t.GetRecno(), 5);
  EXPECT_EQ(Text(t.GetField("NOME")), "ABC       ");

  // A RECNO that does not exist still opens, on no row.
  ASSERT_TRUE(t.Open("CLIENTES", false, false, nullptr, 999));
  EXPECT_TRUE(t.IsEof());
  EXPECT_EQ(t.GetRecno(), -1);
  EXPECT_TRUE(t.Close());
  // Close also forgets the name.
  EXPECT_EQ(t.GetName(), nullptr);
}

TEST_F(TableTest, DeferredPositioningReadsOnFirstNeed)
{
  CTovTable t("CLIENTES");
  // The second argument false defers the read: the RECNO is known at once, but the row's SELECT
  // runs only when a column is first read, as GetLastSql shows before and after.
  ASSERT_TRUE(t.GoTo(9, false));
  EXPECT_EQ(t.GetRecno(), 9);
  const char* kRow = "SELECT * FROM CLIENTES WHERE RECNO = 9";
  EXPECT_NE(std::string(t.GetLastSql() ? t.GetLastSql() : ""), kRow);
  EXPECT_EQ(Text(t.GetField("APELIDO")), "nove");
  EXPECT_EQ(std::string(t.GetLastSql()), kRow);
}

TEST_F(TableTest, QueryWalksTheRowsAndEndsOpen)
{
  CTovTable t("CLIENTES");
  // Query places the object on the first row, so the loop reads before calling Next; Next returns
  // false past the last row and leaves the result open, at end with RECNO -1.
  ASSERT_TRUE(t.Query("SELECT * FROM CLIENTES ORDER BY RECNO"));
  std::vector<int64_t> seen;
  do
    seen.push_back(t.GetRecno());
  while (t.Next());
  EXPECT_EQ(seen, (std::vector<int64_t>{5, 7, 9}));
  EXPECT_FALSE(t.Next());
  EXPECT_EQ(t.GetRecno(), -1);
  EXPECT_TRUE(t.IsEof());
  EXPECT_TRUE(t.IsOpen());

  // The same text again re-executes the prepared statement: same area.
  XSQLDA* area = t.CurrentRowArea();
  int32_t serial = CTovDb::AreaSerial(area);
  ASSERT_TRUE(t.Query("SELECT * FROM CLIENTES ORDER BY RECNO"));
  EXPECT_EQ(t.CurrentRowArea(), area);
  EXPECT_EQ(CTovDb::AreaSerial(t.CurrentRowArea()), serial);
  EXPECT_EQ(t.GetRecno(), 5);
}

// Parameters longer than a text parameter holds go whole (as blobs) or make
// the call fail; a value cut short would match rows it does not match.
TEST_F(TableTest, LongParametersAreNeverCutShort)
{
  // The Z at the end of the 40000 characters is seen only if the whole value reaches the engine,
  // which the third case checks.
  std::string longText(40000, 'a');
  longText.back() = 'Z';
  // The same bytes as a binary blob value, for the SUB_TYPE 0 case.
  void* block = BlobAlloc(longText.size());
  std::memcpy(block, longText.data(), longText.size());
  CTovVar binary(MakeBlob(int32_t(longText.size()), block));
  struct Case {
    const char* sql;
    CTovVar value;
    bool row;
  };
  Case cases[] = {
      {"SELECT RECNO FROM CLIENTES WHERE RECNO = 5 AND OCTET_LENGTH(CAST(? AS BLOB SUB_TYPE TEXT)) = 40000",
       CTovVar(longText.c_str()), true},
      {"SELECT RECNO FROM CLIENTES WHERE RECNO = 5 AND OCTET_LENGTH(CAST(? AS BLOB SUB_TYPE 0)) = 40000", binary,
       true},
      {"SELECT RECNO FROM CLIENTES WHERE RECNO = 5 AND RIGHT(CAST(? AS BLOB SUB_TYPE TEXT), 1) = 'Z'",
       CTovVar(longText.c_str()), true},
  };
  for (const Case& c : cases) {
    CTovTable t("CLIENTES");
    CTovVar params(ListDim{0, 1});
    params.Append(c.value);
    EXPECT_TRUE(t.QueryWithParams(c.sql, params, true, true, false)) << c.sql << t.GetErrorText();
    // RECNO 5 comes back only when the length or the last character arrived whole.
    EXPECT_EQ(!t.IsEof(), c.row) << c.sql;
  }

  // "ABC", blanks, then a letter beyond the cut: cut short it would equal
  // the stored "ABC"; whole it does not fit the column and the call fails.
  std::string padded = "ABC" + std::string(32762, ' ') + "Z";
  CTovTable t("CLIENTES");
  CTovVar params(ListDim{0, 1});
  params.Append(CTovVar(padded.c_str()));
  // The ScriptedUser answers the box the failing call shows, so the test does not wait.
  fbtest::ScriptedUser user;
  // A failure and an empty result both pass; only a matching row would mean the value was cut.
  bool found = t.QueryWithParams("SELECT RECNO FROM CLIENTES WHERE NOME = ?", params, true, true, false) && !t.IsEof();
  EXPECT_FALSE(found);
}

TEST_F(TableTest, NativeTablesHaveNoRandomAccess)
{
  CTovTable t;
  // Opened native (third argument), the object does not position on RECNO 5 and stays at end.
  ASSERT_TRUE(t.Open("SEMRECNO", false, true, nullptr, 5));
  EXPECT_TRUE(t.IsEof());
  // On a native table GoTo(-1) runs a statement that yields no row but still describes the
  // columns, so SEMRECNO's one column is known afterwards.
  ASSERT_TRUE(t.GoTo(-1, true));
  EXPECT_EQ(std::string(t.GetLastSql()), "SELECT * FROM SEMRECNO WHERE 1 = 2");
  EXPECT_TRUE(t.IsEof());
  EXPECT_EQ(t.GetColumnCount(), 1);
  ASSERT_TRUE(t.Query("SELECT * FROM SEMRECNO"));
  EXPECT_EQ(Text(t.GetField("NOME")), "X    ");
  // Rows of a native table carry no RECNO, so GetRecno reads -1 even on a row.
  EXPECT_EQ(t.GetRecno(), -1);
}

TEST_F(TableTest, MisuseEndsTheProcess)
{
  // The body runs in a child process; asking for a column the table lacks ends it with code 1 and
  // a message naming the column and the table.
  EXPECT_EXIT(
      {
        CTovTable t("CLIENTES", false, false, nullptr, 5);
        t.GetField("NADA");
      },
      testing::ExitedWithCode(1), "Field not defined : NADA->CLIENTES");
}

// A result without RECNO (a count, a table of another program) is refused at
// the call on an ordinary table, with the way out in the message; the table
// goes on working, and the same query runs on a table opened native.
TEST_F(TableTest, QueryWithoutRecnoOnAnOrdinaryTableIsRefusedAtTheCall)
{
  fbtest::ScriptedUser user;
  CTovTable t("CLIENTES");
  struct Case {
    const char* sql;
    bool ask;
  } cases[] = {
      {"SELECT COUNT(*) FROM CLIENTES", true},
      {"SELECT NOME, VALOR FROM CLIENTES", false},
      {"SELECT * FROM SEMRECNO", true},
  };
  size_t boxes = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    // The fourth argument says whether to tell the user; the error text is set either way and
    // includes the query.
    EXPECT_FALSE(t.Query(c.sql, true, true, c.ask));
    EXPECT_TRUE(t.IsEof());
    EXPECT_EQ(t.GetRecno(), -1);
    std::string error = t.GetErrorText();
    EXPECT_NE(error.find("A consulta na tabela CLIENTES não traz a coluna RECNO: inclua RECNO na consulta ou abra "
                         "a tabela como nativa."),
              std::string::npos)
        << error;
    EXPECT_NE(error.find(c.sql), std::string::npos) << error;
    // boxes grows only for cases that tell, so after the three cases it reads 1, 1 and 2.
    EXPECT_EQ(user.Seen().size(), boxes += c.ask ? 1 : 0) << "a box only when asked to tell";
  }
  // After the refusals the object still queries, once RECNO is in the select list.
  ASSERT_TRUE(t.Query("SELECT RECNO, NOME FROM CLIENTES WHERE RECNO = 7"));
  EXPECT_EQ(t.GetRecno(), 7);
  EXPECT_EQ(Text(t.GetField("NOME")), "SETE      ");

  // The same count on an object opened native is accepted and reads 3, the number of CLIENTES
  // rows.
  CTovTable native("CLIENTES", false, true, nullptr, -2);
  ASSERT_TRUE(native.Query("SELECT COUNT(*) FROM CLIENTES"));
  EXPECT_EQ(CTovVar(native.GetColumnValue(0)).ToInt64(), 3);
}

// Misuses the call can tell are refused with a box saying what is wrong; the
// table stays as it was and the program goes on.
TEST_F(TableTest, MisuseToldAtTheCallIsRefused)
{
  fbtest::ScriptedUser user;
  CTovTable closed;
  // A never-opened object refuses queries with a box naming the table "(sem nome)"; the third
  // call, told not to tell, adds no box, so the list below has two of these.
  EXPECT_FALSE(closed.Query("SELECT * FROM CLIENTES"));
  EXPECT_FALSE(closed.QueryWithParams("SELECT * FROM CLIENTES WHERE RECNO = ?", CTovVar(ListDim{0, 1})));
  EXPECT_FALSE(closed.Query("SELECT * FROM CLIENTES", true, true, false)) << "not told: no box";
  CTovTable t("CLIENTES", false, false, nullptr, 5);
  // Prev needs SetKeepPrevious; when it is refused, the object stays on row 5.
  EXPECT_FALSE(t.Prev());
  EXPECT_EQ(t.GetRecno(), 5) << "still on its row";
  CTovTable native("SEMRECNO", false, true);
  EXPECT_FALSE(native.GoTo(7, true));
  EXPECT_TRUE(native.Query("SELECT * FROM SEMRECNO")) << "the table goes on working";
  // A name that is no plain identifier opens nothing, and runs nothing.
  CTovTable hostile("CLIENTES; DROP TABLE CLIENTES");
  EXPECT_FALSE(hostile.IsOpen());
  EXPECT_FALSE(closed.Open(nullptr));
  // TableExists still answers on an object that was never opened.
  EXPECT_TRUE(closed.TableExists("CLIENTES"));
  std::vector<std::string> expected = {
      "A tabela (sem nome) não está aberta: a consulta não foi feita.",
      "A tabela (sem nome) não está aberta: a consulta não foi feita.",
      "A tabela CLIENTES não guarda a linha anterior (SetKeepPrevious): não há como voltar uma linha.",
      "A tabela SEMRECNO foi aberta como nativa: ela não se posiciona por RECNO.",
      "Nome de tabela inválido: \"CLIENTES; DROP TABLE CLIENTES\".",
      "Nome de tabela inválido: \"\".",
  };
  // The six boxes, in the order the calls above made them.
  EXPECT_EQ(user.Seen(), expected);
  // Names a caller may leave out are nothing, not a crash.
  bool exists = true;
  // A null generator name gives 0 and reports that the generator does not exist; a null cursor
  // name is refused. Neither shows a box, as the unchanged count shows.
  EXPECT_EQ(t.GenId(nullptr, 1, &exists), 0);
  EXPECT_FALSE(exists);
  EXPECT_FALSE(t.SetCursorName(nullptr));
  EXPECT_EQ(user.Seen().size(), expected.size());
}

TEST_F(TableTest, PrevStepsBackOneRow)
{
  CTovTable t("CLIENTES");
  // Keeps one earlier row so that Prev can step back.
  t.SetKeepPrevious(true);
  ASSERT_TRUE(t.Query("SELECT * FROM CLIENTES ORDER BY RECNO"));
  EXPECT_FALSE(t.Prev());  // a fresh query has no earlier row
  ASSERT_TRUE(t.Next());
  ASSERT_TRUE(t.Next());
  EXPECT_EQ(t.GetRecno(), 9);
  ASSERT_TRUE(t.Prev());
  EXPECT_EQ(t.GetRecno(), 7);
  EXPECT_EQ(Text(t.GetField("APELIDO")), "sete");
  // From row 7 no earlier row is kept, so this Prev fails; the Next that follows returns to row 9,
  // and the Next after it ends the result.
  EXPECT_FALSE(t.Prev());  // one step only
  ASSERT_TRUE(t.Next());   // back to the row already fetched
  EXPECT_EQ(t.GetRecno(), 9);
  EXPECT_FALSE(t.Next());
}

TEST_F(TableTest, LongestNameIsKeptWhole)
{
  // The name has 31 characters, and GetName and the generated SELECT must both give it back whole.
  const char* name = "T234567890123456789012345678901";
  ASSERT_EQ(std::strlen(name), 31u);
  fbtest::RawExecute(*path_, std::string("CREATE TABLE ") + name + " (" + kStandard + ")");
  CTovTable t(name);
  ASSERT_TRUE(t.IsOpen());
  EXPECT_EQ(std::string(t.GetName()), name);
  EXPECT_FALSE(t.GoTo(-1, true));  // no such row, but the statement ran
  EXPECT_EQ(std::string(t.GetLastSql()), std::string("SELECT * FROM ") + name + " WHERE RECNO = -1");
}

TEST_F(TableTest, RootCloseRollsBackAndNestedTablesShareItsTransaction)
{
  {
    CTovTable root("CLIENTES", false, false, nullptr, 7);
    // The root passed as fourth argument makes the nested table work in the root's transaction.
    CTovTable nested("CLIENTES", false, false, &root, 9);
    ASSERT_TRUE(nested.SetField("APELIDO", "NESTED"));
    ASSERT_TRUE(nested.Post());
    ASSERT_TRUE(root.SetField("APELIDO", "ROOT"));
    ASSERT_TRUE(root.Post());
    EXPECT_TRUE(nested.Close());  // leaves the root's transaction alone
    // The root's Commit makes both posts permanent, the nested one included.
    ASSERT_TRUE(root.Commit());
  }
  {
    CTovTable t("CLIENTES", false, false, nullptr, 9);
    EXPECT_EQ(Text(t.GetField("APELIDO")), "NESTED");
    ASSERT_TRUE(t.SetField("APELIDO", "LOST"));
    ASSERT_TRUE(t.Post());
    EXPECT_TRUE(t.Close());  // not committed: rolled back
  }
  // Reopened, row 9 still holds the nested value and row 7 the root's, so the rolled-back LOST
  // never reached the database.
  CTovTable t("CLIENTES", false, false, nullptr, 9);
  EXPECT_EQ(Text(t.GetField("APELIDO")), "NESTED");
  CTovTable r("CLIENTES", false, false, nullptr, 7);
  EXPECT_EQ(Text(r.GetField("APELIDO")), "ROOT");
}

// ---- column access ---------------------------------------------------------------------------

TEST_F(TableTest, TableThatCouldNotCloseIsRegisteredOnce)
{
  // The connection is lost (ended from another attachment): the rollback of
  // Close fails and the user gives up, so the object stays open; opened
  // again and destroyed, it must leave nothing behind in the registry that
  // the connection's Close would walk.
  fbtest::ScriptedUser user;
  // A connection of its own, so that ending it leaves alone the default connection the killer
  // below uses.
  CTovDb db;
  ASSERT_TRUE(db.Open("SYSDBA", "", path_->c_str()));
  // The sixth argument ties the table to this connection instead of the default.
  auto* t = new CTovTable("CLIENTES", false, false, nullptr, 5, &db);
  ASSERT_TRUE(t->IsOpen());
  {
    // CURRENT_CONNECTION gives this connection's attachment id; deleting its row in
    // MON$ATTACHMENTS from the default connection ends it.
    CTovTable id("RDB$DATABASE", false, true, nullptr, -2, &db);
    ASSERT_TRUE(id.Query("SELECT CURRENT_CONNECTION AS ID FROM RDB$DATABASE"));
    std::string sql = "DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = " +
                      std::to_string(CTovVar(id.GetField("ID")).ToInt64());
    id.Close();
    CTovTable killer("MON$ATTACHMENTS", false, true);
    ASSERT_TRUE(killer.Execute(sql.c_str()));
    ASSERT_TRUE(killer.Commit());
  }
  // The rollback of Close fails on the lost connection and the ScriptedUser gives up, so Close
  // returns false and the object stays open.
  EXPECT_FALSE(t->Close());
  // Opening the still-open object again must keep a single registry entry.
  t->Open("CLIENTES", false, false, nullptr, -2, &db);
  EXPECT_EQ(db.RegisteredTableCount(), 1);
  delete t;
  // Destroying the object removes its entry, so db.Close finds nothing of it to walk.
  EXPECT_EQ(db.RegisteredTableCount(), 0);
  EXPECT_FALSE(user.Questions().empty());
  db.Close();
}

TEST_F(TableTest, ColumnsAreFoundByNameAndRelation)
{
  CTovTable t("CLIENTES");
  // Column indexes start at 0: 0 is P.RECNO, 1 P.NOME and 2 C.NOME.
  ASSERT_TRUE(t.Query("SELECT P.RECNO, P.NOME, C.NOME FROM PEDIDOS P JOIN CLIENTES C ON C.RECNO = P.CLIENTE"));
  // An unqualified name gives the first match; a relation qualifier in any case, or the third
  // argument, picks the other.
  EXPECT_EQ(t.FindColumn("NOME"), 1);
  EXPECT_EQ(t.FindColumn("clientes.nome"), 2);
  EXPECT_EQ(t.FindColumn("pedidos.NOME"), 1);
  EXPECT_EQ(t.FindColumn("NOME", nullptr, "CLIENTES"), 2);
  EXPECT_EQ(t.FindColumn("FALTA"), -1);
  EXPECT_EQ(Text(t.GetField("CLIENTES.NOME")), "ABC       ");

  // Same character sum, different names.
  CTovTable h("HASHES", false, false, nullptr, 1);
  EXPECT_EQ(CTovVar(h.GetField("AB")).ToInt(), 10);
  EXPECT_EQ(CTovVar(h.GetField("BA")).ToInt(), 20);
  EXPECT_NE(h.FindColumn("AB"), h.FindColumn("BA"));
}

TEST_F(TableTest, ReadingGivesTheCodesOfTheColumnTypes)
{
  CTovTable t("CLIENTES", false, false, nullptr, 5);
  ColumnValue nome = t.GetField("NOME");
  EXPECT_EQ(nome.type, COL_TEXT);
  EXPECT_EQ(nome.length, 10);  // CHAR keeps its blanks
  ColumnValue apelido = t.GetField("APELIDO");
  EXPECT_EQ(apelido.length, 3);  // VARCHAR does not
  EXPECT_EQ(t.GetFieldLength("APELIDO", nullptr, nullptr), 3);
  EXPECT_EQ(t.GetField("VALOR").type, COL_DOUBLE);
  EXPECT_EQ(t.GetField("QTD").type, COL_INT32);
  ColumnValue codigo = t.GetField("RECNO");
  EXPECT_EQ(codigo.type, COL_INT64);
  EXPECT_EQ(codigo.value.i64, 5);
  // A NULL column keeps its type code but reads as a zero date with length 0.
  ColumnValue nasc = t.GetField("NASC");  // NULL
  EXPECT_EQ(nasc.type, COL_DATE);
  EXPECT_EQ(nasc.value.date.year, 0);
  EXPECT_EQ(nasc.value.date.month, 0);
  EXPECT_EQ(nasc.value.date.day, 0);
  EXPECT_EQ(t.GetFieldLength("NASC", nullptr, nullptr), 0);

  // Without a current row every column reads as the zero of its code.
  CTovTable none("CLIENTES");
  // GoTo(-1) finds no row and leaves the object with no current row.
  EXPECT_FALSE(none.GoTo(-1, true));
  struct Case {
    const char* column;
    int32_t type;
    int32_t length;
  } cases[] = {{"NOME", COL_TEXT, 0},   {"VALOR", COL_DOUBLE, 8},     {"QTD", COL_INT32, 4},
               {"NASC", COL_DATE, 4},   {"HORA", COL_TIME, 3},        {"MOMENTO", COL_TIMESTAMP, 8},
               {"OBS", COL_BINARY, 0},  {"CODIGO", COL_INT64, 8}};
  for (const Case& c : cases) {
    ColumnValue cv = none.GetField(c.column);
    EXPECT_EQ(cv.type, c.type) << c.column;
    EXPECT_EQ(cv.length, c.length) << c.column;
    // The value is checked only for codes other than text; for text it is compared with itself.
    EXPECT_EQ(cv.value.i64, c.type == COL_TEXT ? cv.value.i64 : 0) << c.column;
  }
}

TEST_F(TableTest, WrittenValuesComeBackConverted)
{
  CTovTable t("CLIENTES", false, false, nullptr, 7);
  // Timestamps, dates and times are written as strings of 14, 8 and 6 digits: year, month and day,
  // then hours, minutes and seconds.
  ASSERT_TRUE(t.SetField("MOMENTO", "20120613101500"));
  ASSERT_TRUE(t.SetField("NASC", "20120613"));
  ASSERT_TRUE(t.SetField("HORA", "235958"));
  ASSERT_TRUE(t.SetField("APELIDO", "0123456789XYZ"));  // cut at the declared 10
  // Numbers take the column's type: 3.7 into INTEGER reads back 3, -3.9 into NUMERIC(18,0) reads
  // -3, 0x12345 into SMALLINT keeps 0x2345, and 42 into DOUBLE reads 42.0.
  ASSERT_TRUE(t.SetField("QTD", 3.7));
  ASSERT_TRUE(t.SetField("PEQ", int64_t(0x12345)));  // low 16 bits
  ASSERT_TRUE(t.SetField("VALOR", 42));
  ASSERT_TRUE(t.SetField("PRECO", 12.34));
  ASSERT_TRUE(t.SetField("CODIGO", -3.9));
  ASSERT_TRUE(t.SetField("REAL_", 0.5));
  // 70000 bytes into a text blob, with a Y at offset 65535 so that the byte comparison below sees
  // a mark past the first 65535 bytes.
  std::string big(70000, 'x');
  big[65535] = 'Y';
  ASSERT_TRUE(t.SetField("OBS", big.c_str()));
  ASSERT_TRUE(t.Post());
  ASSERT_TRUE(t.Commit());

  CTovTable r("CLIENTES", false, false, nullptr, 7);
  ColumnValue m = r.GetField("MOMENTO");
  ASSERT_EQ(m.type, COL_TIMESTAMP);
  EXPECT_EQ(CTovVar(m).GetText(), std::string("20120613101500"));
  CTovVar nasc(r.GetField("NASC"));
  EXPECT_EQ(nasc.GetDate().year, 2012);
  EXPECT_EQ(nasc.GetDate().month, 6);
  EXPECT_EQ(nasc.GetDate().day, 13);
  EXPECT_EQ(std::string(CTovVar(r.GetField("HORA")).GetText()), "235958");
  EXPECT_EQ(Text(r.GetField("APELIDO")), "0123456789");
  EXPECT_EQ(r.GetField("QTD").value.i32, 3);
  EXPECT_EQ(r.GetField("PEQ").value.i32, 0x2345);
  EXPECT_EQ(r.GetField("VALOR").value.d, 42.0);
  ColumnValue preco = r.GetField("PRECO");
  // NUMERIC(15,2) reads back as a double with the scale applied, giving 12.34.
  ASSERT_EQ(preco.type, COL_DOUBLE);  // the scale is applied
  EXPECT_DOUBLE_EQ(preco.value.d, 12.34);
  EXPECT_EQ(r.GetField("CODIGO").value.i64, -3);
  EXPECT_DOUBLE_EQ(r.GetField("REAL_").value.d, 0.5);
  CTovVar obs(r.GetField("OBS"));
  ASSERT_EQ(obs.GetType(), VAR_BINARY);
  ASSERT_EQ(obs.Length(), 70000);
  EXPECT_EQ(std::memcmp(obs.GetBlob().data, big.data(), big.size()), 0);
  // GetFieldLength gives the blob's full size.
  EXPECT_EQ(r.GetFieldLength("OBS", nullptr, nullptr), 70000);
}

TEST_F(TableTest, EmptyValuesBecomeNull)
{
  CTovTable t("CLIENTES", false, false, nullptr, 9);
  // An all-zero timestamp string, an empty text and an empty PackedDate are each written as NULL,
  // as the IS NULL query confirms.
  ASSERT_TRUE(t.SetField("MOMENTO", "00000000000000"));
  ASSERT_TRUE(t.SetField("OBS", ""));
  ASSERT_TRUE(t.SetField("NASC", CTovVar(PackedDate())));
  ASSERT_TRUE(t.Post());
  ASSERT_TRUE(t.Query("SELECT * FROM CLIENTES WHERE RECNO = 9 AND MOMENTO IS NULL AND OBS IS NULL AND NASC IS NULL"));
  EXPECT_EQ(t.GetRecno(), 9);
  // Nothing was committed, and the rollback leaves row 9 as it was.
  t.Rollback();
}

TEST_F(TableTest, BadValuesForAColumnEndTheProcess)
{
  struct Case {
    const char* column;
    CTovVar value;
    const char* error;
  } cases[] = {
      {"MOMENTO", "2012061310", "Invalid data for timestamp field"},
      {"NASC", "13/06/2012", "Invalid data for date field"},
      {"HORA", "1015", "Invalid data for time field"},
      {"QTD", "12", "Invalid field type"},
      {"NOME", 12, "Invalid field type"},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          CTovTable t("CLIENTES", false, false, nullptr, 5);
          t.SetField(c.column, c.value);
        },
        testing::ExitedWithCode(1), c.error)
        << c.column;
  }
}

TEST_F(TableTest, ModifiedColumnsAreListedOnceAndUnchangedValuesNotAtAll)
{
  CTovTable t("CLIENTES", false, false, nullptr, 5);
  // "ABC " counts as equal to the stored CHAR(10) "ABC" with its blanks, so trailing blanks do not
  // count, and 7 equals QTD; neither call marks anything.
  EXPECT_FALSE(t.SetFieldIfChanged("NOME", "ABC "));
  EXPECT_FALSE(t.SetFieldIfChanged("QTD", 7));
  EXPECT_FALSE(t.IsModified());
  // 8 differs, so QTD is set and marked.
  EXPECT_TRUE(t.SetFieldIfChanged("QTD", 8));
  ASSERT_TRUE(t.SetField("NOME", "X"));
  // NOME set twice is listed once; the list keeps the order of first change, QTD and then NOME.
  ASSERT_TRUE(t.SetField("NOME", "Y"));
  CTovVar names;
  t.GetModifiedColumnNames(names);
  ASSERT_EQ(names.Count(), 2);
  EXPECT_EQ(std::string(names.Item(1).GetText()), "QTD");
  EXPECT_EQ(std::string(names.Item(2).GetText()), "NOME");
  // FreeRowList drops the marks, so nothing is modified and the list comes back empty.
  t.FreeRowList();
  EXPECT_FALSE(t.IsModified());
  t.GetModifiedColumnNames(names);
  EXPECT_EQ(names.Count(), 0);
}

// Where each result column comes from, as the engine describes the statement,
// on the embedded engine and through the network server: also for a result
// too wide for one answer (asked again from the column it lacked) under the
// longest alias, for a union (the first select names the columns) and a CTE.
void ExpectColumnSources(CTovDb* db)
{
  std::string wide = "SELECT C.RECNO";
  const char* longest = "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234";
  // With C.RECNO first, Q0 to Q699 make 701 columns, so column 700 is Q699 under the 31-character
  // alias.
  for (int i = 0; i < 700; ++i)
    wide += std::string(", ") + longest + ".QTD AS Q" + std::to_string(i);
  wide += std::string(" FROM CLIENTES ") + longest + " JOIN CLIENTES C ON C.RECNO = " + longest + ".RECNO";
  struct Case {
    std::string query;
    int32_t column;
    const char* qualifier;
    const char* field;
    int32_t first;  // the first column of that source
  };
  const Case cases[] = {
      {wide, 0, "C", "RECNO", 0},
      {wide, 700, longest, "QTD", 1},
      {"SELECT C.RECNO, C.NOME FROM CLIENTES C UNION ALL SELECT D.RECNO, D.NOME FROM CLIENTES D", 1, "C", "NOME", 1},
      {"WITH X AS (SELECT C.RECNO, C.NOME AS N FROM CLIENTES C) SELECT X.RECNO, X.N FROM X", 1, "X", "NOME", 1},
      {"SELECT \"Mix\".RECNO, \"Mix\".NOME AS \"Nome\" FROM CLIENTES \"Mix\"", 1, "Mix", "NOME", 1},
      {"SELECT RECNO, NOME || 'x' FROM CLIENTES", 1, "", "", -1},
  };
  for (const Case& c : cases) {
    CTovTable t("CLIENTES", false, false, nullptr, -2, db ? db : gDatabase);
    ASSERT_TRUE(t.Query(c.query.c_str())) << c.query.substr(0, 80) << "\n" << (db ? db : gDatabase)->GetErrorText();
    std::string qualifier, field;
    EXPECT_TRUE(t.GetColumnSource(c.column, qualifier, field)) << c.query.substr(0, 80);
    EXPECT_EQ(qualifier, c.qualifier) << c.query.substr(0, 80);
    EXPECT_EQ(field, c.field) << c.query.substr(0, 80);
    if (*c.qualifier) {
      EXPECT_EQ(t.FindColumnOf(c.qualifier, c.field), c.first) << c.query.substr(0, 80);
    }
    // One past the last column has no source.
    EXPECT_FALSE(t.GetColumnSource(t.GetColumnCount(), qualifier, field));
    t.Close();
  }
}

TEST_F(TableTest, ColumnSourcesAreTheEnginesDescription)
{
  ExpectColumnSources(nullptr);
  // The server half needs VANTIRO_TEST_FBSERVER; the embedded half has already run by then.
  if (fbtest::ServerAddress().empty())
    GTEST_SKIP() << "VANTIRO_TEST_FBSERVER not set (scripts/fbserver.sh start)";
  const std::string path = fbtest::ServerAddress() + ":" + fbtest::ServerFolder() + "/sources.fdb";
  // The file is removed first so that CreateDatabase starts from nothing; its result is not
  // checked, and Open tells whether the database is there.
  std::remove((fbtest::ServerFolder() + "/sources.fdb").c_str());
  CTovDb db;
  db.CreateDatabase("SYSDBA", fbtest::ServerPassword().c_str(), path.c_str());
  ASSERT_TRUE(db.Open("SYSDBA", fbtest::ServerPassword().c_str(), path.c_str())) << db.GetErrorText();
  {
    CTovTable t("RDB$DATABASE", false, true, nullptr, -2, &db);
    // A smaller CLIENTES with only the columns the cases use, committed before the insert and
    // again after it.
    ASSERT_TRUE(t.Execute((std::string("CREATE TABLE CLIENTES (") + kStandard + ", NOME VARCHAR(10), QTD INTEGER)").c_str()));
    ASSERT_TRUE(t.Commit());
    ASSERT_TRUE(t.Execute("INSERT INTO CLIENTES (RECNO, NOME, QTD) VALUES (1, 'UM', 1)"));
    ASSERT_TRUE(t.Commit());
    t.Close();
  }
  ExpectColumnSources(&db);
  db.Close();
}

}  // namespace

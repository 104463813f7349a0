// Schema statements and catalogue checks on a real Firebird, seen through the
// RDB$ catalogue.
#include <gtest/gtest.h>

#include <string>

#include "base/messages.h"
#include "base/text.h"
#include "database/tovdb.h"
#include "database/tovtable.h"
#include "fbtest.h"

namespace {

// Suite fixture: one database with an ESTACOES table and a BANCO_DADOS generator set to 1, opened
// as the default connection before any test runs; ESTACOES is used by several tests, and each test
// creates tables of its own.
class SchemaTest : public testing::Test {
 protected:
  static void SetUpTestSuite()
  {
    // The path stays on the heap for the whole suite so later raw scripts, such as the one making
    // DEPENDE, reach the same file; TearDownTestSuite frees it.
    path_ = new std::string(fbtest::CreateDatabase("tovschema"));
    // RawScript works on the file directly, before the default connection is opened below, so
    // ESTACOES and the generator exist by the time the object under test first reads the
    // catalogue.
    fbtest::RawScript(*path_, {"CREATE TABLE ESTACOES (RECNO NUMERIC(18,0))", "CREATE GENERATOR BANCO_DADOS",
                               "SET GENERATOR BANCO_DADOS TO 1"});
    fbtest::OpenDefault(*path_);
  }
  static void TearDownTestSuite() { delete path_; }

  // The first column of the first row of a catalogue query, trimmed.
  static CTovVar Catalogue(const std::string& sql)
  {
    // Opened on RDB$DATABASE as native (third argument), so a result without a RECNO column is
    // accepted; a failed query or one with no row leaves v as a null CTovVar.
    CTovTable t("RDB$DATABASE", false, true);
    CTovVar v;
    if (t.Query(sql.c_str())) {
      v = CTovVar(t.GetColumnValue(0));
      // Catalogue CHAR columns come padded with blanks, so a collation name would not compare
      // equal to "PT_BR" untrimmed; only text is trimmed, and counts stay numbers.
      if (v.IsText())
        v = Trim(v);
    }
    return v;
  }

  static CTovVar Row(int32_t code, const char* name, int32_t change, int32_t width)
  {
    // One column description as CreateTable and AlterTable read it: item 1 the type code, 2 the
    // name, 3 the change (in these tests 0 adds, 1 changes, 2 drops, and 3 with no name clears
    // what depends on the table), 4 the width.
    CTovVar row(ListDim{4, 1});
    row.Item(1) = CTovVar(code);
    row.Item(2) = CTovVar(name);
    row.Item(3) = CTovVar(change);
    row.Item(4) = CTovVar(width);
    return row;
  }

  static std::string* path_;
};

std::string* SchemaTest::path_ = nullptr;

// Column names of a table in catalogue order, joined with commas; RDB$FIELD_NAME is CHAR, so each
// name is trimmed. The table name goes into the statement as is, so callers pass the upper-case
// catalogue form.
std::string FieldsOf(const char* table)
{
  CTovTable t("RDB$DATABASE", false, true);
  std::string out;
  std::string sql = std::string("SELECT RDB$FIELD_NAME FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME = '") + table +
                    "' ORDER BY RDB$FIELD_POSITION";
  // Query returns true when it lands on a first row and Next on each further one, so an empty
  // result gives an empty string.
  for (bool row = t.Query(sql.c_str()); row; row = t.Next()) {
    if (!out.empty())
      out += ",";
    out += Trim(CTovVar(t.GetColumnValue(0))).GetText();
  }
  return out;
}

TEST_F(SchemaTest, CatalogueChecksIgnoreCaseAndCloseTheObject)
{
  CTovTable t("ESTACOES");
  ASSERT_TRUE(t.IsOpen());
  EXPECT_TRUE(t.TableExists("estacoes"));
  // Running an Exists check closes the object that was open on ESTACOES; a caller that goes on
  // using the table must open it again.
  EXPECT_FALSE(t.IsOpen());
  EXPECT_FALSE(t.TableExists("NAO_HA"));
  EXPECT_FALSE(t.TableExists("X' OR '1' = '1"));  // not a name: never reaches the statement
  EXPECT_TRUE(t.GeneratorExists("banco_dados"));
  EXPECT_FALSE(t.GeneratorExists("NENHUM"));
  EXPECT_FALSE(t.IndexExists("NENHUM"));
  EXPECT_FALSE(t.TriggerExists("NENHUM"));
  EXPECT_FALSE(t.ProcedureExists("NENHUM"));
}

TEST_F(SchemaTest, CreateTablePutsTheStandardColumnsFirstAndNumbersTheRecords)
{
  // The width applies to text only, so VALOR passes 0.
  CTovVar columns(ListDim{0, 1});
  columns.Append(Row(COL_TEXT, "NOME", 0, 40));
  columns.Append(Row(COL_DOUBLE, "VALOR", 0, 0));
  CTovTable t;
  // The name goes in mixed case; unquoted in the statement, Firebird stores it upper case, which
  // is why FieldsOf and the collation query ask for CLIENTES.
  ASSERT_TRUE(t.CreateTable("Clientes", columns));
  EXPECT_FALSE(t.IsOpen());
  // The five standard columns come before the caller's columns, always in this order.
  EXPECT_EQ(FieldsOf("CLIENTES"), "RECNO,ACAO,ULT_USUARIO,ULT_ESTACAO,ULT_HORA,NOME,VALOR");
  // A text column gets character set ISO8859_1 with the PT_BR collation, as the statement checked
  // below also shows.
  EXPECT_EQ(std::string(Catalogue("SELECT C.RDB$COLLATION_NAME FROM RDB$RELATION_FIELDS RF "
                                  "JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE "
                                  "JOIN RDB$COLLATIONS C ON C.RDB$COLLATION_ID = RF.RDB$COLLATION_ID "
                                  "AND C.RDB$CHARACTER_SET_ID = F.RDB$CHARACTER_SET_ID "
                                  "WHERE RF.RDB$RELATION_NAME = 'CLIENTES' AND RF.RDB$FIELD_NAME = 'NOME'")
                            .GetText()),
            "PT_BR");
  EXPECT_EQ(t.GenId("CLIENTES", 0), 0);  // database number 1

  // The exact statement, as the retry box shows it when it fails.
  fbtest::ScriptedUser user;
  // The second CreateTable of the same name fails in the engine; the ScriptedUser answers the
  // retry box and records its text, whose first entry is the statement, with a blank before each
  // caller column and none after CHAR(40).
  EXPECT_FALSE(t.CreateTable("Clientes", columns));
  ASSERT_FALSE(user.Seen().empty());
  EXPECT_EQ(user.Seen()[0],
            "CREATE TABLE Clientes (RECNO NUMERIC(18,0),ACAO CHAR(1),ULT_USUARIO NUMERIC(18,0),ULT_ESTACAO "
            "INTEGER,ULT_HORA TIMESTAMP, NOME CHAR(40)CHARACTER SET ISO8859_1 COLLATE PT_BR, VALOR DOUBLE PRECISION)");
}

TEST_F(SchemaTest, RecordNumbersOfADatabaseLieInItsOwnRange)
{
  CTovTable t;
  // BANCO_DADOS holds the database number; it is set to 3 here and back to 1 at the end, so later
  // tests still see database 1.
  ASSERT_TRUE(t.SetGenerator("BANCO_DADOS", 3));
  CTovVar columns(ListDim{0, 1});
  columns.Append(Row(COL_INT32, "N", 0, 0));
  ASSERT_TRUE(t.CreateTable("TERCEIRO", columns));
  // A new table's generator starts where the database's range begins: with number 1, CLIENTES
  // started at 0; with number 3, TERCEIRO starts at 2 << 53. Both cases match (number - 1) << 53.
  EXPECT_EQ(t.GenId("TERCEIRO", 0), int64_t(2) << 53);
  ASSERT_TRUE(t.CreateTable("REPLICATION_LOG", columns));
  // REPLICATION_LOG is the exception: its generator starts at 0 even with number 3.
  EXPECT_EQ(t.GenId("REPLICATION_LOG", 0), 0);
  ASSERT_TRUE(t.SetGenerator("BANCO_DADOS", 1));

  // A native table has no standard columns but still gets its generator.
  ASSERT_TRUE(t.CreateTable("NATIVA", columns, true));
  EXPECT_EQ(FieldsOf("NATIVA"), "N");
  EXPECT_TRUE(t.GeneratorExists("NATIVA"));

  // Dropped through a plain statement, it leaves the catalogue.
  CTovTable any("RDB$DATABASE", false, true);
  ASSERT_TRUE(any.Execute("DROP TABLE NATIVA"));
  ASSERT_TRUE(any.Commit());
  any.Close();
  EXPECT_FALSE(t.TableExists("NATIVA"));
}

TEST_F(SchemaTest, GeneratorStatements)
{
  CTovTable t;
  EXPECT_FALSE(t.GeneratorExists("NOVO_GEN"));
  // 1 << 40 checks that a value beyond 32 bits is kept.
  ASSERT_TRUE(t.SetGenerator("NOVO_GEN", int64_t(1) << 40));  // created on the way
  EXPECT_EQ(t.GenId("NOVO_GEN", 0), int64_t(1) << 40);
  ASSERT_TRUE(t.DropGenerator("NOVO_GEN"));
  EXPECT_FALSE(t.GeneratorExists("NOVO_GEN"));
  ASSERT_TRUE(t.CreateGenerator("NOVO_GEN"));
  // A fresh generator starts at 0, so a step of 1 gives 1, while a step of 0 reads without
  // changing it.
  EXPECT_EQ(t.GenId("NOVO_GEN", 1), 1);
}

TEST_F(SchemaTest, IndexTriggerAndProcedureStatements)
{
  CTovTable t;
  ASSERT_TRUE(t.CreateIndex("ESTACOES_RECNO", "ESTACOES", "RECNO"));
  EXPECT_TRUE(t.IndexExists("ESTACOES_RECNO"));
  ASSERT_TRUE(t.DropIndex("ESTACOES_RECNO"));
  EXPECT_FALSE(t.IndexExists("ESTACOES_RECNO"));

  ASSERT_TRUE(t.CreateTrigger("ESTACOES_BI", "ESTACOES", "BEFORE INSERT AS BEGIN NEW.RECNO = 1; END"));
  EXPECT_TRUE(t.TriggerExists("ESTACOES_BI"));
  ASSERT_TRUE(t.DropTrigger("ESTACOES_BI"));
  EXPECT_FALSE(t.TriggerExists("ESTACOES_BI"));

  // Everything after the name is passed as the procedure text; the procedure selects like a table,
  // so Catalogue reads Y for X = 21 as 42.
  ASSERT_TRUE(t.CreateProcedure("DOBRO", "(X INTEGER) RETURNS (Y INTEGER) AS BEGIN Y = X * 2; SUSPEND; END"));
  EXPECT_TRUE(t.ProcedureExists("DOBRO"));
  EXPECT_EQ(Catalogue("SELECT Y FROM DOBRO(21)").ToInt(), 42);
  ASSERT_TRUE(t.DropProcedure("DOBRO"));
  EXPECT_FALSE(t.ProcedureExists("DOBRO"));
  // A name that is not a plain identifier ends the process with code 1 and an "Invalid identifier"
  // message; the death test runs the call in a child process.
  EXPECT_EXIT(t.CreateIndex("X; DROP TABLE ESTACOES", "ESTACOES", "RECNO"), testing::ExitedWithCode(1),
              "Invalid identifier");
}

TEST_F(SchemaTest, AlterTableAddsChangesAndDropsColumns)
{
  CTovVar columns(ListDim{0, 1});
  columns.Append(Row(COL_TEXT, "NOME", 0, 10));
  columns.Append(Row(COL_INT32, "VELHO", 0, 0));
  CTovTable t;
  ASSERT_TRUE(t.CreateTable("MUDANCA", columns));
  // AlterTable works on the table the object has open, so it is opened first.
  ASSERT_TRUE(t.Open("MUDANCA"));
  CTovVar changes(ListDim{0, 1});
  changes.Append(Row(COL_INT32, "NOVO", 0, 0));
  changes.Append(Row(COL_TEXT, "NOME", 1, 30));
  changes.Append(Row(COL_INT32, "VELHO", 2, 0));
  changes.Append(Row(COL_TEXT, "TEXTO", 0, 5));
  // One call adds NOVO, widens NOME from 10 to 30, drops VELHO and adds TEXTO.
  ASSERT_TRUE(t.AlterTable(changes));
  // Unlike CreateTable, AlterTable leaves the object open; the Commit that follows makes the
  // change permanent.
  EXPECT_TRUE(t.IsOpen());
  ASSERT_TRUE(t.Commit());
  // Added columns go at the end after NOME, and VELHO is gone.
  EXPECT_EQ(FieldsOf("MUDANCA"), "RECNO,ACAO,ULT_USUARIO,ULT_ESTACAO,ULT_HORA,NOME,NOVO,TEXTO");

  // GetColumns uses the same four-item layout as Row, with the change item null; widths are byte
  // sizes for numbers and timestamps (8 for NUMERIC(18,0), 4 for INTEGER) and characters for text.
  CTovVar described = t.GetColumns();
  ASSERT_EQ(described.Count(), 8);
  struct Expect {
    int32_t code, width;
    const char* name;
  } expect[] = {{COL_INT64, 8, "RECNO"},     {COL_TEXT, 1, "ACAO"},   {COL_INT64, 8, "ULT_USUARIO"},
                {COL_INT32, 4, "ULT_ESTACAO"}, {COL_TIMESTAMP, 8, "ULT_HORA"}, {COL_TEXT, 30, "NOME"},
                {COL_INT32, 4, "NOVO"},      {COL_TEXT, 5, "TEXTO"}};
  for (int i = 0; i < 8; ++i) {
    const CTovVar& row = described.Item(i + 1);
    EXPECT_EQ(row.Item(1).ToInt(), expect[i].code) << expect[i].name;
    EXPECT_EQ(std::string(row.Item(2).GetText()), expect[i].name);
    EXPECT_TRUE(row.Item(3).IsNull());
    EXPECT_EQ(row.Item(4).ToInt(), expect[i].width) << expect[i].name;
  }
  // Added and widened text columns keep the Portuguese collation.
  for (const char* column : {"NOME", "TEXTO"}) {
    EXPECT_EQ(std::string(Catalogue(std::string("SELECT C.RDB$COLLATION_NAME FROM RDB$RELATION_FIELDS RF "
                                                "JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE "
                                                "JOIN RDB$COLLATIONS C ON C.RDB$COLLATION_ID = RF.RDB$COLLATION_ID "
                                                "AND C.RDB$CHARACTER_SET_ID = F.RDB$CHARACTER_SET_ID "
                                                "WHERE RF.RDB$RELATION_NAME = 'MUDANCA' AND RF.RDB$FIELD_NAME = '") +
                                    column + "'")
                              .GetText()),
              "PT_BR")
        << column;
  }

  // The exact statement, shown when it fails (the column to drop is gone).
  fbtest::ScriptedUser user;
  CTovVar again(ListDim{0, 1});
  again.Append(Row(COL_INT32, "OUTRO", 0, 0));
  again.Append(Row(COL_INT32, "VELHO", 2, 0));
  // VELHO was dropped above, so this call fails; the recorded statement shows that the adds and
  // drops of one call go into a single ALTER TABLE, joined by commas in the order given.
  EXPECT_FALSE(t.AlterTable(again));
  ASSERT_FALSE(user.Seen().empty());
  EXPECT_EQ(user.Seen()[0], "ALTER TABLE MUDANCA ADD OUTRO INTEGER, DROP VELHO");
  t.Close();
}

TEST_F(SchemaTest, AlterTableClearsWhatDependsOnTheTable)
{
  // DEPENDE comes from a raw script so that it carries a primary key, a CHECK constraint and a
  // trigger.
  fbtest::RawScript(*path_, {
      "CREATE TABLE DEPENDE (RECNO NUMERIC(18,0) NOT NULL PRIMARY KEY, ACAO CHAR(1), ULT_USUARIO NUMERIC(18,0),"
      " ULT_ESTACAO INTEGER, ULT_HORA TIMESTAMP, N INTEGER CHECK (N > 0))",
      "CREATE TRIGGER DEPENDE_BI FOR DEPENDE BEFORE INSERT AS BEGIN NEW.N = 1; END",
  });
  // The triggers of the CHECK constraint go with the constraint: their own
  // DROP TRIGGER fails and asks, and the clean-up goes on after No.
  fbtest::ScriptedUser user;
  CTovTable t("DEPENDE");
  CTovVar changes(ListDim{0, 1});
  // Change 3 with no type or name asks AlterTable to remove the table's constraints and triggers;
  // it comes before adding M in the same call.
  changes.Append(Row(0, "", 3, 0));
  changes.Append(Row(COL_INT32, "M", 0, 0));
  ASSERT_TRUE(t.AlterTable(changes));
  ASSERT_TRUE(t.Commit());
  // After the commit DEPENDE has no constraint or trigger left, and every column remains, with M
  // added at the end.
  EXPECT_EQ(Catalogue("SELECT COUNT(*) FROM RDB$RELATION_CONSTRAINTS WHERE RDB$RELATION_NAME = 'DEPENDE'").ToInt(), 0);
  EXPECT_EQ(Catalogue("SELECT COUNT(*) FROM RDB$TRIGGERS WHERE RDB$RELATION_NAME = 'DEPENDE'").ToInt(), 0);
  EXPECT_EQ(FieldsOf("DEPENDE"), "RECNO,ACAO,ULT_USUARIO,ULT_ESTACAO,ULT_HORA,N,M");
}

}  // namespace

// The dataset query builder: field lists and references, bound comparisons
// and range conditions, the joined SELECT, and the dataset run and code cache
// on a real Firebird.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "base/dates.h"
#include "base/messages.h"
#include "base/text.h"
#include "database/fbtest.h"
#include "database/tovdb.h"
#include "database/tovtable.h"
#include "macro/querybuilder.h"
#include "screens/formdata.h"

namespace {

std::string Str(const CTovVar& v) { return std::string(v.TextView()); }

std::string Marks(const CTovVar& sql)
{
  // Turns typed markers such as CAST(? AS BIGINT) or CAST(? AS VARCHAR(30)) into a plain "?", so
  // that expectations can check the shape of the SQL apart from the casts.
  static const std::regex kCast(R"(CAST\(\? AS (VARCHAR\([0-9]+\)|BIGINT)\))");
  return std::regex_replace(Str(sql), kCast, "?");
}

// The bound values as texts (numbers in decimal).
std::vector<std::string> Params(const BoundSql& q)
{
  std::vector<std::string> out;
  // Parameters are read from 1 to Count.
  for (int32_t i = 1; i <= q.params.Count(); ++i) {
    const CTovVar& v = q.params.Item(i);
    // Texts are returned as they are; every other kind of value is read through ToInt64.
    out.push_back(v.IsText() ? Str(v) : std::to_string(v.ToInt64()));
  }
  return out;
}

CTovVar List(std::initializer_list<const char*> items)
{
  // Starts empty, and each item is appended; the tests read items from 1.
  CTovVar list(ListDim{0, 1});
  for (const char* item : items)
    list.Append(CTovVar(item));
  return list;
}

// ---- ranges -----------------------------------------------------------------------------------

TEST(RangeConditions, NumberRanges)
{
  struct Case {
    const char* condition;
    const char* ranges;
    const char* sql;
    std::vector<std::string> params;
  } cases[] = {
      {"", "1-5,7,10-", " ( (N >= ? AND N <= ?) OR N = ? OR N >= ?)", {"1", "5", "7", "10"}},
      {"X = 1", "-20", "X = 1 AND ( N <= ?)", {"20"}},
      {"", "a1b2, 3 ", " ( N = ? OR N = ?)", {"12", "3"}},
      {"", "1-2-3", " ( (N >= ? AND N <= ?))", {"1", "23"}},
      {"", "99999999999999999999999", " ( N = ?)", {"9223372036854775807"}},
      {"", ",,-,x", "", {}},
      {"X = 1", "", "X = 1", {}},
  };
  BoundSql one;
  AddNumberRangeCondition(one, "7", "N");
  // Without Marks, the single value's marker shows its BIGINT cast.
  EXPECT_EQ(Str(one.sql), " ( N = CAST(? AS BIGINT))");
  for (const Case& c : cases) {
    // The BoundSql starts from the given condition text.
    BoundSql q(c.condition);
    AddNumberRangeCondition(q, c.ranges, "N");
    EXPECT_EQ(Marks(q.sql), c.sql) << c.ranges;
    EXPECT_EQ(Params(q), c.params) << c.ranges;
  }
}

TEST(RangeConditions, TextRanges)
{
  struct Case {
    const char* ranges;
    const char* sql;
    std::vector<std::string> params;
  } cases[] = {
      {"ABC", " ( C LIKE ?)", {"ABC%"}},
      {"A-C,MAR", " ( (C >= ? AND C <= ?) OR C LIKE ?)", {"A", "C", "MAR%"}},
      {"-M, P-", " ( C <= ? OR C >= ?)", {"M", " P"}},
      {"x' OR '1'='1", " ( C LIKE ?)", {"x' OR '1'='1%"}},
  };
  for (const Case& c : cases) {
    BoundSql q;
    AddTextRangeCondition(q, c.ranges, "C");
    EXPECT_EQ(Marks(q.sql), c.sql) << c.ranges;
    EXPECT_EQ(Params(q), c.params) << c.ranges;
  }
}

// ---- comparisons and field references -------------------------------------------------------------

TEST(Comparisons, ValuesAreBoundByKind)
{
  BoundSql q;
  AddComparison(q, CTovVar(int64_t(12)), "C", "=");
  // The first comparison is added with no AND in front; the ones after it are joined with AND.
  EXPECT_EQ(Str(q.sql), " C = ?");
  AddComparison(q, CTovVar(int32_t(3)), "DR001.D", ">=");
  AddComparison(q, CTovVar(1.5), "E", "<");
  AddComparison(q, ParseDate("31/12/2025"), "F", "<=");
  AddComparison(q, CTovVar("ab'c"), "G", "like");
  EXPECT_EQ(Marks(q.sql), " C = ? AND DR001.D >= ? AND E < ? AND F <= ? AND G like ?");
  ASSERT_EQ(q.params.Count(), 5);
  // Each value is bound with its own type: int64, double, date or text.
  EXPECT_EQ(q.params.Item(1).GetType(), VAR_INT64);
  EXPECT_EQ(q.params.Item(3).ToDouble(), 1.5);
  EXPECT_EQ(q.params.Item(4).GetType(), VAR_DATE);
  EXPECT_EQ(Str(q.params.Item(5)), "ab'c");

  // Empty values, and values with nothing to compare, leave the condition alone.
  BoundSql before = q;
  // Empty or blank texts, zeros of each number type, a default value, this list and a default date
  // add neither SQL nor a parameter.
  for (const CTovVar& empty : {CTovVar(""), CTovVar("  "), CTovVar(0), CTovVar(int64_t(0)), CTovVar(0.0), CTovVar(),
                               CTovVar(ListDim{2, 1}), CTovVar(PackedDate{})})
    AddComparison(q, empty, "C", "=");
  EXPECT_EQ(Str(q.sql), Str(before.sql));
  EXPECT_EQ(q.params.Count(), 5);
}

TEST(ComparisonsDeathTest, ColumnsAndOperatorsAreChecked)
{
  BoundSql q;
  // Column names, operators, table names and field names are checked, and a bad one ends the
  // process with the message shown.
  EXPECT_DEATH(AddComparison(q, CTovVar(1), "C = 1 OR 1", "="), "Invalid identifier");
  EXPECT_DEATH(AddComparison(q, CTovVar(1), "C", "= 1 OR C ="), "Invalid operator");
  EXPECT_DEATH(AddNumberRangeCondition(q, "1", "N;"), "Invalid identifier");
  CTovVar fields;
  EXPECT_DEATH(AddQueryField(fields, "DR000", "NOME AS X"), "Invalid identifier");
  EXPECT_DEATH(BuildDatasetQuery("CLI DR000; DELETE FROM CLI", BoundSql(), CTovVar(), CTovVar()),
               "Invalid identifier");
}

TEST(FieldList, RowsAndReferences)
{
  CTovVar fields;
  AddQueryField(fields, "DR000", "NOME");
  // The third argument becomes the row's select alias, and the result column name joins that alias
  // to the column: CID + NOME = CIDNOME.
  AddQueryField(fields, "DR001", "NOME", "CID");
  // Same table and column as row 2, with no alias given.
  AddQueryField(fields, "DR001", "NOME");
  ASSERT_EQ(fields.Count(), 3);
  const CTovVar& row = fields.Item(2);
  EXPECT_EQ(Str(row.Item(QF_SELECT_ALIAS)), "CID");
  EXPECT_EQ(Str(row.Item(QF_COLUMN)), "NOME");
  EXPECT_EQ(Str(row.Item(QF_RESULT)), "CIDNOME");
  EXPECT_EQ(Str(row.Item(QF_TABLE_ALIAS)), "DR001");
  // Until the host sets a link, the link slot is an int32 and the field name is empty.
  EXPECT_EQ(row.Item(QF_LINK).GetType(), VAR_INT32);
  EXPECT_EQ(Str(row.Item(QF_FIELD)), "");

  // Rows 2 and 3 both match DR001.NOME, and the first match, CIDNOME, is returned; a table no row
  // names gives an empty text.
  EXPECT_EQ(Str(ResultColumn(fields, "DR001", "NOME")), "CIDNOME");
  EXPECT_EQ(Str(ResultColumn(fields, "DR002", "NOME")), "");

  // The host names its fields and links them to entries whose uses are counted.
  CTForm_Data table;
  // The second argument makes the entry if it is missing.
  CTovVar* entry = table.FindEntry("Cliente_Cidade", true);
  fields.Item(2).Item(QF_FIELD) = CTovVar("CIDADE");
  fields.Item(2).Item(QF_LINK) = CTovVar(static_cast<void*>(entry));
  // With true the reference is alias.column, with false it is the result column; each of the two
  // calls adds one to the linked entry's use count, which reaches 2.
  EXPECT_EQ(Str(FieldReference("CIDADE", fields, true)), "CID.NOME");
  EXPECT_EQ(Str(FieldReference("CIDADE", fields, false)), "CIDNOME");
  EXPECT_EQ(entry->Item(FD_USED).ToInt(), 2);
  // A field name that no row carries gives an empty text.
  EXPECT_EQ(Str(FieldReference("OUTRO", fields, true)), "");
  EXPECT_EQ(Str(FieldReferenceByColumn("DR001", "NOME", fields, true, 1)), "DR001.NOME");
  EXPECT_EQ(Str(FieldReferenceByColumn("DR001", "NOME", fields, true, 2)), "");
  // The lookups by column leave the use count at 2.
  EXPECT_EQ(entry->Item(FD_USED).ToInt(), 2);
}

TEST(FieldList, ConditionOnAJoinedTableMakesItsJoinInner)
{
  CTovVar fields;
  AddQueryField(fields, "DR000", "NOME");
  AddQueryField(fields, "DR002", "UF");
  CTovVar joins = List({"LEFT OUTER JOIN CIDADES DR001 ON DR001.RECNO = DR000.CIDADE",
                        "LEFT OUTER JOIN ESTADOS DR002 ON DR002.RECNO = DR001.ESTADO"});
  BoundSql q;
  // An empty value adds no comparison and leaves the join as it was.
  AddFieldComparison(q, CTovVar(""), joins, fields, "DR002", "UF", "=");
  EXPECT_EQ(Str(joins.Item(2)), "LEFT OUTER JOIN ESTADOS DR002 ON DR002.RECNO = DR001.ESTADO");
  // A real comparison on DR002 turns its LEFT OUTER JOIN into a plain JOIN.
  AddFieldComparison(q, CTovVar("SP"), joins, fields, "DR002", "UF", "=");
  AddFieldComparison(q, CTovVar("ANA"), joins, fields, "DR000", "NOME", "STARTING WITH");
  EXPECT_EQ(Marks(q.sql), " DR002.UF = ? AND DR000.NOME STARTING WITH ?");
  EXPECT_EQ(Str(joins.Item(1)), "LEFT OUTER JOIN CIDADES DR001 ON DR001.RECNO = DR000.CIDADE");
  EXPECT_EQ(Str(joins.Item(2)), "JOIN ESTADOS DR002 ON DR002.RECNO = DR001.ESTADO");
  // A column no field names is compared all the same.
  AddFieldComparison(q, CTovVar(5), joins, fields, "DR001", "POP", ">");
  EXPECT_EQ(Marks(q.sql), " DR002.UF = ? AND DR000.NOME STARTING WITH ? AND DR001.POP > ?");
  EXPECT_EQ(Str(joins.Item(1)), "JOIN CIDADES DR001 ON DR001.RECNO = DR000.CIDADE");
}

TEST(FieldList, CollectJoinAliases)
{
  CTovVar aliases;
  // Only aliases of DR and three digits other than DR000 are gathered, so DR01 and DRX12 are
  // skipped.
  CollectJoinAliases("DR001.X = DR000.Y AND DR012.Z > DR001.W OR DR01 DRX12", aliases);
  CollectJoinAliases("DR012 DR003", aliases);
  // Aliases keep the order they were first seen, and a repeat, DR012 in the second call, is not
  // added again.
  ASSERT_EQ(aliases.Count(), 3);
  EXPECT_EQ(Str(aliases.Item(1)), "DR001");
  EXPECT_EQ(Str(aliases.Item(2)), "DR012");
  EXPECT_EQ(Str(aliases.Item(3)), "DR003");
}

// ---- the SELECT -------------------------------------------------------------------------------------

TEST(DatasetQuery, SelectListsAndClauses)
{
  CTovVar fields;
  AddQueryField(fields, "DR000", "NOME");
  AddQueryField(fields, "DR000", "CIDADE");
  // RECNO comes first, then each field as alias.column AS result column.
  EXPECT_EQ(Str(BuildDatasetQuery("CLI", BoundSql(), CTovVar(), fields).sql),
            "SELECT DR000.RECNO,DR000.NOME AS DR000NOME,DR000.CIDADE AS DR000CIDADE FROM CLI DR000 ;");

  // An empty select alias makes the field appear as its bare column.
  fields.Item(2).Item(QF_SELECT_ALIAS) = CTovVar("");
  BoundSql where(" DR000.NOME = ?");
  where.Bind(CTovVar("X"));
  // The extra arguments add GROUP BY, ORDER BY, the extra select text and DISTINCT; the WHERE text
  // and its bound value are taken over.
  BoundSql q = BuildDatasetQuery("CLI", where, CTovVar(), fields, "DR000.NOME", "DR000.NOME", ",1 AS UM", true);
  EXPECT_EQ(Str(q.sql),
            "SELECT DISTINCT DR000.RECNO,DR000.NOME AS DR000NOME,CIDADE,1 AS UM FROM CLI DR000 \n WHERE  DR000.NOME = "
            "?\n GROUP BY DR000.NOME\n ORDER BY DR000.NOME;");
  EXPECT_EQ(q.params.Count(), 1);
  // The count flag puts COUNT(*) AS REG_COUNT where RECNO was.
  EXPECT_EQ(Str(BuildDatasetQuery("CLI", BoundSql(), CTovVar(), fields, "", "", "", true, true).sql),
            "SELECT COUNT(*) AS REG_COUNT,DR000.NOME AS DR000NOME,CIDADE FROM CLI DR000 ;");
  // This flag selects DR000.* in place of the listed columns.
  EXPECT_EQ(Str(BuildDatasetQuery("CLI", BoundSql(), CTovVar(), CTovVar(), "", "", "", false, true, true).sql),
            "SELECT DR000.* FROM CLI DR000 ;");
}

TEST(DatasetQuery, JoinsAreBracketedAndReferencedOnesGoFirst)
{
  CTovVar joins = List({"LEFT OUTER JOIN CIDADES DR001 ON DR001.RECNO = DR000.CIDADE",
                        "LEFT OUTER JOIN ESTADOS DR002 ON DR002.RECNO = DR001.ESTADO",
                        "LEFT OUTER JOIN VENDEDORES DR003 ON DR003.RECNO = DR000.VENDEDOR"});
  // Each join but the last closes a bracket opened in front of the main table, so the joins nest
  // in order.
  EXPECT_EQ(Str(BuildDatasetQuery("CLI", BoundSql(), joins, CTovVar()).sql),
            "SELECT DR000.RECNO FROM ((CLI DR000 \n"
            "LEFT OUTER JOIN CIDADES DR001 ON DR001.RECNO = DR000.CIDADE)\n"
            "LEFT OUTER JOIN ESTADOS DR002 ON DR002.RECNO = DR001.ESTADO)\n"
            "LEFT OUTER JOIN VENDEDORES DR003 ON DR003.RECNO = DR000.VENDEDOR;");

  // The condition reaches DR002, whose join reaches DR001: both become inner
  // joins and move to the front; the caller's list is not changed.
  BoundSql where(" DR002.UF = ?");
  where.Bind(CTovVar("SP"));
  // The last flag turns on the promotion of joins that the condition reaches.
  EXPECT_EQ(Str(BuildDatasetQuery("CLI", where, joins, CTovVar(), "", "", "", false, false, false, true).sql),
            "SELECT DR000.RECNO FROM (CLI DR000 \n"
            "JOIN CIDADES DR001 ON DR001.RECNO = DR000.CIDADE\n"
            "JOIN ESTADOS DR002 ON DR002.RECNO = DR001.ESTADO)\n"
            "LEFT OUTER JOIN VENDEDORES DR003 ON DR003.RECNO = DR000.VENDEDOR\n WHERE  DR002.UF = ?;");
  EXPECT_EQ(Str(joins.Item(1)), "LEFT OUTER JOIN CIDADES DR001 ON DR001.RECNO = DR000.CIDADE");
}

// ---- on the database ------------------------------------------------------------------------------

const char kStandard[] =
    "RECNO NUMERIC(18,0), ACAO CHAR(1), ULT_USUARIO NUMERIC(18,0), ULT_ESTACAO INTEGER, ULT_HORA TIMESTAMP";

class QueryDbTest : public testing::Test {
 protected:
  // The database is created and filled once for the whole suite, and it is opened as the default
  // connection.
  static void SetUpTestSuite()
  {
    path_ = new std::string(fbtest::CreateDatabase("querybuilder"));
    // The CIDADES generator starts at 100, so the first city added gets RECNO 101; CARLA has no
    // city, so she has no state under a left join.
    fbtest::RawScript(*path_, {
        std::string("CREATE TABLE CLI (") + kStandard +
            ", NOME VARCHAR(30) CHARACTER SET ISO8859_1 COLLATE PT_BR, CIDADE NUMERIC(18,0), CODIGO INTEGER)",
        std::string("CREATE TABLE CIDADES (") + kStandard +
            ", NOME VARCHAR(10) CHARACTER SET ISO8859_1 COLLATE PT_BR, ESTADO NUMERIC(18,0))",
        std::string("CREATE TABLE ESTADOS (") + kStandard + ", UF CHAR(2))",
        "CREATE GENERATOR BANCO_DADOS",
        "CREATE GENERATOR CIDADES",
        "SET GENERATOR CIDADES TO 100",
        "INSERT INTO ESTADOS (RECNO, ACAO, UF) VALUES (1, 'a', 'SP')",
        "INSERT INTO ESTADOS (RECNO, ACAO, UF) VALUES (2, 'a', 'RJ')",
        "INSERT INTO CIDADES (RECNO, ACAO, NOME, ESTADO) VALUES (10, 'a', 'CAMPINAS  ', 1)",
        "INSERT INTO CIDADES (RECNO, ACAO, NOME, ESTADO) VALUES (11, 'a', 'NITEROI', 2)",
        "INSERT INTO CIDADES (RECNO, ACAO, NOME, ESTADO) VALUES (12, 'a', 'O''LEARY', 1)",
        "INSERT INTO CLI (RECNO, ACAO, NOME, CIDADE, CODIGO) VALUES (1, 'a', 'ANA', 10, 5)",
        "INSERT INTO CLI (RECNO, ACAO, NOME, CIDADE, CODIGO) VALUES (2, 'a', 'BRUNO', 11, 7)",
        "INSERT INTO CLI (RECNO, ACAO, NOME, CIDADE, CODIGO) VALUES (3, 'a', 'CARLA', NULL, 12)",
        "INSERT INTO CLI (RECNO, ACAO, NOME, CIDADE, CODIGO) VALUES (4, 'a', 'O''HARA', 12, 20)",
    });
    fbtest::OpenDefault(*path_);
  }
  static void TearDownTestSuite() { delete path_; }
  // The path is allocated in SetUpTestSuite and freed in TearDownTestSuite.
  static std::string* path_;
};

std::string* QueryDbTest::path_ = nullptr;

// Fills the field and join lists, then reads NOME and the state of each row
// into the user value.
void ClientHost(CTovVar& user, CTovVar& fields, CTovTable* dataset, CTovVar& joins, CTovVar& host1, CTovVar&,
                CTovVar&)
{
  // Called first with no dataset, to fill the field and join lists, and then with the open
  // dataset, to read its rows.
  if (!dataset) {
    AddQueryField(fields, "DR000", "NOME");
    AddQueryField(fields, "DR002", "UF");
    joins.Append(CTovVar("LEFT OUTER JOIN CIDADES DR001 ON DR001.RECNO = DR000.CIDADE"));
    joins.Append(CTovVar("LEFT OUTER JOIN ESTADOS DR002 ON DR002.RECNO = DR001.ESTADO"));
    host1 = CTovVar("filled");
    return;
  }
  // By the second call the join list has become an int32.
  EXPECT_EQ(joins.GetType(), VAR_INT32);
  for (; !dataset->IsEof(); dataset->Next()) {
    // Result columns are named alias + column, so DR000NOME and DR002UF.
    std::string line = Str(Trim(CTovVar(dataset->GetField("DR000NOME")))) + "/" +
                       Str(Trim(CTovVar(dataset->GetField("DR002UF"))));
    user.Append(CTovVar(line.c_str()));
  }
}

std::vector<std::string> Lines(const CTovVar& list)
{
  std::vector<std::string> out;
  for (int32_t i = 1; i <= list.Count(); ++i)
    out.push_back(Str(list.Item(i)));
  return out;
}

TEST_F(QueryDbTest, RunsTheHostsDatasetWithBoundRanges)
{
  fbtest::ScriptedUser user;
  struct Case {
    const char* numbers;
    const char* texts;
    std::vector<std::string> rows;
  } cases[] = {
      {"", "", {"ANA/SP", "BRUNO/RJ", "CARLA/", "O'HARA/SP"}},
      {"1-6,20", "", {"ANA/SP", "O'HARA/SP"}},
      {"7-", "B-D", {"BRUNO/RJ", "CARLA/"}},
      {"99999999999999999999", "", {}},
      {"", "O'H", {"O'HARA/SP"}},
      {"", "'; DROP TABLE CLI", {}},
      {"", "' OR ''='", {}},
      {"", "AN%,_A%", {"ANA/SP", "CARLA/"}},
      {"", "UMNOMEMUITOMAISLONGOQUEACOLUNADOCLIENTE", {}},
  };
  for (const Case& c : cases) {
    BoundSql where;
    AddNumberRangeCondition(where, c.numbers, "DR000.CODIGO");
    AddTextRangeCondition(where, c.texts, "DR000.NOME");
    CTovVar rows(ListDim{0, 1}), host1, host2;
    EXPECT_TRUE(RunDatasetQuery(ClientHost, "CLI", where, rows, host1, host2)) << c.numbers << c.texts;
    EXPECT_EQ(Str(host1), "filled");
    std::vector<std::string> got = Lines(rows);
    // Sorted, since the order of the rows is not fixed.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.rows) << c.numbers << " " << c.texts;
  }
  // No message reached the scripted user.
  EXPECT_TRUE(user.Seen().empty());
}

TEST_F(QueryDbTest, ReferencedJoinsRunAsInnerJoins)
{
  fbtest::ScriptedUser user;
  CTovVar fields;
  AddQueryField(fields, "DR000", "NOME");
  CTovVar joins = List({"LEFT OUTER JOIN CIDADES DR001 ON DR001.RECNO = DR000.CIDADE",
                        "LEFT OUTER JOIN ESTADOS DR002 ON DR002.RECNO = DR001.ESTADO"});
  BoundSql where;
  // The comparison reaches DR002, and the last flag of BuildDatasetQuery makes both joins inner,
  // so BRUNO (RJ) and CARLA (no city) are dropped.
  AddFieldComparison(where, CTovVar("SP"), joins, fields, "DR002", "UF", "=");
  BoundSql q = BuildDatasetQuery("CLI", where, joins, fields, "DR000.NOME", "", "", false, false, false, true);
  CTovTable t;
  ASSERT_TRUE(t.Open("CLI"));
  std::vector<std::string> names;
  for (bool row = t.QueryWithParams(q.sql, q.params); row && !t.IsEof(); row = t.Next())
    names.push_back(Str(Trim(CTovVar(t.GetField("DR000NOME")))));
  EXPECT_EQ(names, (std::vector<std::string>{"ANA", "O'HARA"})) << Str(q.sql) << t.GetErrorText();

  t.Close();

  // A count has no RECNO: it runs on a native cursor. The join that the
  // condition made inner still drops the client without a city.
  q = BuildDatasetQuery("CLI", BoundSql(), joins, CTovVar(), "", "", "", false, true);
  CTovTable counter;
  ASSERT_TRUE(counter.Open("CLI", false, true));
  ASSERT_TRUE(counter.QueryWithParams(q.sql, q.params));
  EXPECT_EQ(CTovVar(counter.GetField("REG_COUNT")).ToInt(), 3);
  counter.Close();
  EXPECT_TRUE(user.Seen().empty());
}

TEST_F(QueryDbTest, CodeCacheFindsOrAddsRecords)
{
  fbtest::ScriptedUser user;
  CTovVar cache;
  // Loads pairs of name and RECNO from CIDADES; names come trimmed, so "CAMPINAS  " becomes
  // CAMPINAS.
  LoadCodeCache(cache, "CIDADES", "NOME");
  ASSERT_EQ(cache.Count(), 3);
  EXPECT_EQ(Str(cache.Item(1).Item(1)), "CAMPINAS");
  EXPECT_EQ(cache.Item(1).Item(2).ToInt64(), 10);
  EXPECT_EQ(Str(cache.Item(3).Item(1)), "O'LEARY");

  CTovTable cities;
  ASSERT_TRUE(cities.Open("CIDADES"));
  // The searched name is trimmed before the lookup.
  EXPECT_EQ(CodeRecordNumber(cities, "NOME", cache, "  NITEROI "), 11);
  // A name that is missing is inserted with the next generator value, 101, and added to the cache;
  // the next lookup finds it without another insert.
  int64_t added = CodeRecordNumber(cities, "NOME", cache, " SANTOS");
  EXPECT_EQ(added, 101);
  EXPECT_EQ(CodeRecordNumber(cities, "NOME", cache, "SANTOS"), 101);
  ASSERT_EQ(cache.Count(), 4);
  EXPECT_EQ(Str(cache.Item(4).Item(1)), "SANTOS");
  // Committed so that reloading the cache reads the new city from the table.
  ASSERT_TRUE(cities.Commit());
  cities.Close();

  LoadCodeCache(cache, "CIDADES", "NOME");
  ASSERT_EQ(cache.Count(), 4);
  EXPECT_EQ(cache.Item(4).Item(2).ToInt64(), 101);
  EXPECT_TRUE(user.Seen().empty());
}

void TwoEntries(CTForm_Data* table, CTovVar& value)
{
  table->SetValue("A", value);
  table->SetValue("B", CTovVar("b"));
}

TEST(CollectTableRows, CopiesTheRowsTheCallbackMade)
{
  CTovVar rows = CollectTableRows(TwoEntries, CTovVar("ignored"));
  ASSERT_EQ(rows.Count(), 2);
  EXPECT_EQ(rows.Item(1).Item(FD_VALUE).ToInt(), 1);
  EXPECT_EQ(Str(rows.Item(2).Item(FD_NAME)), "B");
  // A list passed in reaches A as a list.
  rows = CollectTableRows(TwoEntries, List({"x"}));
  EXPECT_TRUE(rows.Item(1).Item(FD_VALUE).IsList());
}

}  // namespace

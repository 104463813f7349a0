// The search window over 10,000 customers: the SELECT built from the chosen
// key (typed values bound, never pasted), the search thread filling the grid
// with its live count, row filters and search events, sorting, keys,
// "Confirmar" in a modal chooser, and closing or destroying the window while
// the thread still reads.
#include <atomic>
#include <chrono>
#include <cstring>
#include <regex>
#include <thread>

#include <wx/choice.h>
#include <wx/stattext.h>

#include "grid/tovloc_fixture.h"

using namespace loctest;

namespace {

std::string Params(const CTovVar& params)
{
  std::string out;
  for (int32_t i = 1; i <= params.Count(); ++i) {
    const CTovVar& p = params.Item(i);
    out += (out.empty() ? "" : "|") + (p.IsText() ? std::string(p.TextView()) : std::to_string(p.ToInt64()));
  }
  return out;
}

std::atomic<int32_t> gSlowRows{0};

// A computed column that takes its time, so that a search runs long enough
// to be watched and interrupted.
CTovVar SlowCell(CTovLoc*)
{
  std::this_thread::sleep_for(std::chrono::microseconds(500));
  return CTovVar(std::to_string(++gSlowRows).c_str());
}

std::vector<std::string> gEvents;
std::atomic<bool> gOffMain{false};
bool gDropAll = false;

// Notes an event once per run of equal ones, and whether it came off the GUI thread.
void Note(const char* what)
{
  if (!wxIsMainThread())
    gOffMain = true;
  if (gEvents.empty() || gEvents.back() != what)
    gEvents.push_back(what);
}

CTovVar CityQuery() { return CTovVar("SELECT * FROM CLIENTES WHERE CIDADE = 'Recife' AND RECNO <= 10"); }
CTovVar EmptyQuery() { return CTovVar(""); }

}  // namespace

TEST_F(SearchDbTest, QueryOfTheChosenKeyBindsTypedValues)
{
  CTovLoc* w = Build<CTovLoc>();
  w->Show(KEY_NOME, false, 0);
  const std::string select = "SELECT CLIENTES.RECNO,CODIGO,NOME,VALOR,NASCIMENTO,CPF FROM CLIENTES";
  struct Case {
    int32_t key;
    CTovVar nome, cidade, valor, exceto;
    const char* where;
    const char* params;
    int32_t rows;
  } cases[] = {
      // Blanks at the end are dropped and the rest is a prefix.
      {KEY_NOME, "Cliente 0012  ", "", "", "", " WHERE NOME STARTING CAST(? AS VARCHAR(12))", "Cliente 0012", 10},
      // All fields empty, no fixed filter: no WHERE at all.
      {KEY_NOME, "", "", "", "", "", "", 10000},
      {KEY_CIDADE, "", "Santos", CTovVar(int64_t(2474)), "",
       " WHERE CIDADE STARTING CAST(? AS VARCHAR(6)) AND VALOR >= ?", "Santos|2474", 3},
      {KEY_EXCETO, "", "", "", "Santos", " WHERE CIDADE <> CAST(? AS VARCHAR(6))", "Santos", 5000},
      // What the user types stays a value.
      {KEY_NOME, "x' OR '1'='1", "", "", "", " WHERE NOME STARTING CAST(? AS VARCHAR(12))", "x' OR '1'='1", 0},
  };
  for (const Case& c : cases) {
    nome_ = c.nome;
    cidade_ = c.cidade;
    valor_ = c.valor;
    exceto_ = c.exceto;
    SearchWith(w, c.key);
    EXPECT_EQ(std::string(w->GetQueryText().TextView()), select + c.where);
    EXPECT_EQ(Params(w->GetQueryParams()), c.params);
    EXPECT_EQ(w->GetGrid()->GetLineCount(), c.rows) << c.where;
    EXPECT_EQ(StatusOf(w), std::to_string(c.rows) + " itens encontrados.");
  }
  // The fixed filter counts as the first condition.
  w->SetFixedFilter("CIDADE = ?", [] {
    CTovVar p(ListDim{0, 1});
    p.Append(CTovVar("Recife"));
    return p;
  }());
  nome_ = "Cliente 0001";
  // The edit field shows quotes as acute accents: it would write its own
  // text back over the value unless it shows the new one.
  w->LoadFields();
  SearchWith(w, KEY_NOME);
  EXPECT_EQ(std::string(w->GetQueryText().TextView()),
            select + " WHERE CIDADE = ? AND NOME STARTING CAST(? AS VARCHAR(12))");
  EXPECT_EQ(Params(w->GetQueryParams()), "Recife|Cliente 0001");
  EXPECT_EQ(ColumnTexts(w, COL_CODIGO),
            (std::vector<std::string>{"000011", "000013", "000015", "000017", "000019"}));
}

TEST_F(SearchDbTest, CellsAreFormattedAndKeysAreTheRecnos)
{
  CTovLoc* w = Build<CTovLoc>();
  w->Show(KEY_CODIGO, false, 0);
  codigo_ = "000042";
  SearchWith(w, KEY_CODIGO);
  ASSERT_EQ(w->GetGrid()->GetLineCount(), 1);
  EXPECT_EQ(w->GetGrid()->GetLineKey(0), 42);
  EXPECT_EQ(w->GetGrid()->GetCellText(0, COL_NOME), "Cliente 00042");
  EXPECT_EQ(w->GetGrid()->GetCellText(0, COL_VALOR), "-   14,50");
  EXPECT_EQ(w->GetGrid()->GetCellText(0, COL_NASCIMENTO), "20/11/2019");
  EXPECT_EQ(w->GetGrid()->GetCellText(0, COL_CPF), "30000000042");
}

TEST_F(SearchDbTest, MandatoryFieldLeftEmptyQueriesNothing)
{
  CTovLoc* w = Build<CTovLoc>();
  w->Show(KEY_NOME, false, 0);
  nome_ = "Cliente 0000";
  SearchWith(w, KEY_NOME);
  ASSERT_EQ(w->GetGrid()->GetLineCount(), 9);
  fbtest::ScriptedUser user;
  SearchWith(w, KEY_CODIGO);
  ASSERT_EQ(user.Seen().size(), 1u);
  EXPECT_EQ(user.Seen()[0], "O preenchimento do campo <Código> é obrigatório.");
  EXPECT_EQ(StatusOf(w), "0 itens encontrados");
  EXPECT_EQ(w->GetGrid()->GetLineCount(), 0);
  EXPECT_FALSE(w->IsSearching());
}

TEST_F(SearchDbTest, NoKeyChosenOnlyClearsTheGrid)
{
  CTovLoc* w = Build<CTovLoc>();
  w->Show(KEY_NOME, false, 0);
  nome_ = "Cliente 0000";
  SearchWith(w, KEY_NOME);
  ASSERT_EQ(w->GetGrid()->GetLineCount(), 9);
  w->GetKeyChoice()->SetSelection(wxNOT_FOUND);
  w->Search();
  EXPECT_FALSE(w->IsSearching());
  EXPECT_EQ(w->GetGrid()->GetLineCount(), 0);
  EXPECT_EQ(w->GetQueryText().Length(), 0);
}

TEST_F(SearchDbTest, JoinsExtraColumnsAndColumnsReadButNotSelected)
{
  auto* w = new CTovLoc(nullptr, "Clientes e cidades", table_);
  list_ = w;
  w->AddSearchKey("Nome");
  w->AddSearchField("Nome", Edit(w, 30), &nome_, "CLIENTES.NOME", PEG_EDITABLE, 60, PLACE_NEW_ROW);
  w->AddJoin("JOIN CIDADES C ON C.NOME = CLIENTES.CIDADE");
  w->AddJoin("LEFT OUTER JOIN CIDADES D ON D.RECNO = CLIENTES.RECNO");
  w->AddSelectColumn("C.UF");
  w->AddResultColumn("Código", 60, LOC_SORT_TEXT, "CLIENTES.CODIGO");
  w->AddResultColumn("UF", 30, LOC_SORT_TEXT, ":UF");
  w->AddResultColumn("Falta", 60, LOC_SORT_TEXT, ":NAO_HA");
  w->Show(0, false, 0);
  nome_ = "Cliente 0000";
  SearchWith(w, 0);
  EXPECT_EQ(std::string(w->GetQueryText().TextView()),
            "SELECT CLIENTES.RECNO,CLIENTES.CODIGO,C.UF FROM (CLIENTES JOIN CIDADES C ON C.NOME = "
            "CLIENTES.CIDADE)LEFT OUTER JOIN CIDADES D ON D.RECNO = CLIENTES.RECNO WHERE CLIENTES.NOME STARTING "
            "CAST(? AS VARCHAR(12))");
  ASSERT_EQ(w->GetGrid()->GetLineCount(), 9);
  EXPECT_EQ(w->GetGrid()->GetCellText(0, 0), "000001");
  EXPECT_EQ(w->GetGrid()->GetCellText(0, 1), "PE");
  EXPECT_EQ(w->GetGrid()->GetCellText(1, 1), "SP");
  // A column the result does not have shows "err" in every line.
  EXPECT_EQ(ColumnTexts(w, 2), std::vector<std::string>(9, "err"));
}

// A record list over a join: columns named through the joined table's alias
// (in any letter case) show the joined row's values, beside a column of the
// same name of the list's own table, for a key that gives its own query and
// for a plain key with a join.
TEST_F(SearchDbTest, ColumnsNamedThroughAJoinAliasShowTheJoinedValues)
{
  auto* w = new CTovCad(nullptr, "Clientes e cidades", table_);
  list_ = w;
  w->AddSearchKey("Três primeiros", [] {
    return CTovVar("SELECT CLIENTES.RECNO, CODIGO, CLIENTES.NOME, C.NOME, C.UF FROM CLIENTES "
                   "LEFT JOIN CIDADES C ON C.NOME = CLIENTES.CIDADE WHERE CLIENTES.RECNO <= 3 "
                   "ORDER BY CLIENTES.RECNO");
  });
  w->AddSearchKey("Nome");
  w->AddSearchField("Nome", Edit(w, 30), &nome_, "CLIENTES.NOME", PEG_EDITABLE, 60, PLACE_NEW_ROW);
  w->AddJoin("LEFT JOIN CIDADES AS C ON C.NOME = CLIENTES.CIDADE");
  w->AddResultColumn("Código", 60, LOC_SORT_TEXT, "CODIGO");
  w->AddResultColumn("Nome", 100, LOC_SORT_TEXT, "CLIENTES.NOME");
  w->AddResultColumn("Cidade", 100, LOC_SORT_TEXT, "C.NOME");
  w->AddResultColumn("UF", 30, LOC_SORT_TEXT, "c.UF");
  w->CreateButtons(0, nullptr, 0, false);

  SearchWith(w, 0);
  ASSERT_EQ(w->GetGrid()->GetLineCount(), 3);
  EXPECT_EQ(ColumnTexts(w, 1), (std::vector<std::string>{"Cliente 00001", "Cliente 00002", "Cliente 00003"}));
  EXPECT_EQ(ColumnTexts(w, 2), (std::vector<std::string>{"Recife", "Santos", "Recife"}));
  EXPECT_EQ(ColumnTexts(w, 3), (std::vector<std::string>{"PE", "SP", "PE"}));

  nome_ = "Cliente 0000";
  SearchWith(w, 1);
  ASSERT_EQ(w->GetGrid()->GetLineCount(), 9);
  for (int32_t line = 0; line < 9; ++line) {
    const int n = std::stoi(w->GetGrid()->GetCellText(line, 0));
    EXPECT_EQ(w->GetGrid()->GetCellText(line, 2), n % 2 ? "Recife" : "Santos") << n;
    EXPECT_EQ(w->GetGrid()->GetCellText(line, 3), n % 2 ? "PE" : "SP") << n;
  }

}

// Every shape of query shows the columns it names: a qualified column is the
// column of the relation the query calls so (its alias, or its own name
// where it has none), as the engine describes the statement, whatever else
// the query holds (FROM inside EXTRACT or TRIM, sub-selects, EXISTS, a table
// joined twice, views, procedures, derived tables). Each case is searched
// with a click on "Pesquisar" and shows the first two customers.
TEST_F(SearchDbTest, ResultColumnsAreTheColumnsTheEngineNames)
{
  const std::vector<std::string> names = {"Cliente 00001", "Cliente 00002"};
  const std::vector<std::string> cities = {"Recife", "Santos"};
  const std::vector<std::string> states = {"PE", "SP"};
  const std::vector<std::string> err(2, "err");
  struct Column {
    const char* expression;
    std::vector<std::string> shown;
  };
  struct Case {
    const char* query;
    std::vector<Column> columns;
  };
  const Case cases[] = {
      // A FROM that is no table reference, sub-selects naming a table again.
      {"SELECT CLIENTES.RECNO, CLIENTES.NOME FROM CLIENTES WHERE EXTRACT(YEAR FROM CLIENTES.NASCIMENTO) > 1000 "
       "AND CLIENTES.RECNO <= 2 ORDER BY CLIENTES.RECNO",
       {{"CLIENTES.NOME", names}}},
      {"SELECT CLIENTES.RECNO, CLIENTES.NOME FROM CLIENTES WHERE CLIENTES.VALOR >= (SELECT MIN(VALOR) FROM CLIENTES) "
       "AND CLIENTES.RECNO <= 2 ORDER BY CLIENTES.RECNO",
       {{"CLIENTES.NOME", names}}},
      {"SELECT C.RECNO, C.NOME FROM CLIENTES C WHERE C.CIDADE IN (SELECT NOME FROM CIDADES) AND C.RECNO <= 2 "
       "ORDER BY C.RECNO",
       {{"C.NOME", names}}},
      {"SELECT C.RECNO, C.NOME, C.CIDADE FROM CLIENTES C WHERE EXISTS (SELECT 1 FROM CIDADES D WHERE D.NOME = "
       "C.CIDADE) AND C.RECNO <= 2 ORDER BY C.RECNO",
       {{"C.NOME", names}, {"C.CIDADE", cities}}},
      {"SELECT C.RECNO, C.NOME, TRIM(BOTH ' ' FROM C.CIDADE) AS CIDADE FROM CLIENTES C WHERE C.RECNO <= 2 "
       "ORDER BY C.RECNO",
       {{"C.NOME", names}, {":CIDADE", cities}, {"C.CIDADE", err}}},
      // A birthday list: both dates fall in December.
      {"SELECT K.RECNO, K.NOME FROM CLIENTES K WHERE EXTRACT(MONTH FROM K.NASCIMENTO) = 12 AND K.RECNO <= 2 "
       "ORDER BY K.RECNO",
       {{"K.NOME", names}, {"k.nome", names}}},
      // Joins, AS names, a table joined twice and joined with itself.
      {"SELECT CLIENTES.RECNO, CLIENTES.NOME, C.NOME, C.UF FROM CLIENTES LEFT JOIN CIDADES AS C ON C.NOME = "
       "CLIENTES.CIDADE WHERE CLIENTES.RECNO <= 2 ORDER BY CLIENTES.RECNO",
       {{"CLIENTES.NOME", names}, {"C.NOME", cities}, {"c.UF", states}, {"NOME", names}}},
      {"SELECT CLIENTES.RECNO, C.UF AS NOME, C.NOME FROM CLIENTES JOIN CIDADES C ON C.NOME = CLIENTES.CIDADE "
       "WHERE CLIENTES.RECNO <= 2 ORDER BY CLIENTES.RECNO",
       {{"C.NOME", cities}, {":NOME", states}, {"CLIENTES.NOME", err}}},
      {"SELECT CLIENTES.RECNO, C.UF, D.UF FROM CLIENTES JOIN CIDADES C ON C.NOME = CLIENTES.CIDADE "
       "JOIN CIDADES D ON D.RECNO = 1 WHERE CLIENTES.RECNO <= 2 ORDER BY CLIENTES.RECNO",
       {{"C.UF", states}, {"D.UF", {"SP", "SP"}}, {"CIDADES.UF", err}}},
      {"SELECT CLIENTES.RECNO, CLIENTES.NOME, K.NOME FROM CLIENTES JOIN CLIENTES K ON K.RECNO = CLIENTES.RECNO + 1 "
       "WHERE CLIENTES.RECNO <= 2 ORDER BY CLIENTES.RECNO",
       {{"CLIENTES.NOME", names}, {"K.NOME", {"Cliente 00002", "Cliente 00003"}}}},
      // An alias spelt like another table's name stands for its own table.
      {"SELECT CIDADES.RECNO, X.NOME, CIDADES.NOME FROM CLIENTES CIDADES JOIN CIDADES X ON X.NOME = CIDADES.CIDADE "
       "WHERE CIDADES.RECNO <= 2 ORDER BY CIDADES.RECNO",
       {{"CIDADES.NOME", names}, {"X.NOME", cities}}},
      // A table named by its own name although the query gave it an alias.
      {"SELECT C.RECNO, C.NOME FROM CLIENTES C WHERE C.RECNO <= 2 ORDER BY C.RECNO", {{"CLIENTES.NOME", names}}},
      // Quoted aliases keep their letter case.
      {"SELECT \"c\".RECNO, \"c\".NOME FROM CLIENTES \"c\" WHERE \"c\".RECNO <= 2 ORDER BY 1",
       {{"\"c\".NOME", names}, {"C.NOME", err}}},
      // Views, procedures and derived tables.
      {"SELECT V.RECNO, V.NOME, V.UF FROM CLIENTES_UF V WHERE V.RECNO <= 2 ORDER BY V.RECNO",
       {{"V.NOME", names}, {"V.UF", states}, {"CLIENTES.NOME", err}}},
      {"SELECT RECNO, NOME, UF FROM CLIENTES_UF WHERE RECNO <= 2 ORDER BY RECNO", {{"CLIENTES_UF.UF", states}}},
      {"SELECT P.RECNO, P.NOME FROM CLIENTES_ATE(2) P", {{"P.NOME", names}, {"CLIENTES_ATE.NOME", names}}},
      {"SELECT Q.RECNO, Q.NOME, Q.CIDADE FROM (SELECT C.RECNO, C.NOME, D.NOME AS CIDADE FROM CLIENTES C JOIN "
       "CIDADES D ON D.NOME = C.CIDADE WHERE C.RECNO <= 2) Q ORDER BY Q.RECNO",
       {{"Q.NOME", names}, {":CIDADE", cities}, {"C.NOME", err}}},
      // The engine describes a derived table's column, and a sub-select's
      // that calls its table by the same name, by the column inside: of the
      // columns so described, the one the result also calls by that name.
      {"SELECT Q.RECNO, Q.CIDADE, Q.NOME FROM (SELECT C.RECNO, D.NOME AS CIDADE, C.NOME FROM CLIENTES C JOIN "
       "CIDADES D ON D.NOME = C.CIDADE WHERE C.RECNO <= 2) Q ORDER BY Q.RECNO",
       {{"Q.NOME", names}, {":CIDADE", cities}}},
      {"SELECT K.RECNO, (SELECT K.NOME FROM CLIENTES K WHERE K.RECNO = 3) AS TERCEIRO, K.NOME FROM CLIENTES K "
       "WHERE K.RECNO <= 2 ORDER BY K.RECNO",
       {{"K.NOME", names}, {":TERCEIRO", {"Cliente 00003", "Cliente 00003"}}}},
      {"SELECT K.RECNO, (SELECT K.NOME FROM CLIENTES K WHERE K.RECNO = 3) AS TERCEIRO, K.NOME AS CLIENTE "
       "FROM CLIENTES K WHERE K.RECNO <= 2 ORDER BY K.RECNO",
       {{"K.NOME", err}, {":CLIENTE", names}}},
  };
  for (const Case& c : cases) {
    auto* w = new CTovLoc(nullptr, "Coluna qualificada", table_);
    list_ = w;
    static const char* query = nullptr;
    query = c.query;
    w->AddSearchKey("Dois primeiros", [] { return CTovVar(query); });
    for (const Column& column : c.columns)
      w->AddResultColumn(column.expression, 100, LOC_SORT_TEXT, column.expression);
    w->Show(0, false, 0);
    guitest::Pump(100);
    ASSERT_TRUE(guitest::ClickTool(w->GetToolBar(), 2433)) << c.query;
    EXPECT_TRUE(guitest::PumpUntil([w] { return StatusOf(w).find("encontrados") != std::string::npos; }))
        << c.query;
    WaitForSearch(w);
    ASSERT_EQ(w->GetGrid()->GetLineCount(), 2) << c.query;
    for (size_t i = 0; i < c.columns.size(); ++i)
      EXPECT_EQ(ColumnTexts(w, int32_t(i)), c.columns[i].shown) << c.query << "\n" << c.columns[i].expression;
    w->GetFrame()->Destroy();
    list_ = nullptr;
    guitest::Pump(30);
  }
}

// Whole-number columns without a mask show their exact digits (codes of a
// branch's range beyond 2^53 stay apart); scaled numbers keep their decimals.
TEST_F(SearchDbTest, WholeNumbersWithoutAMaskShowTheirDigits)
{
  auto* w = new CTovLoc(nullptr, "Códigos", table_);
  list_ = w;
  w->AddSearchKey("Dois primeiros", [] {
    return CTovVar("SELECT RECNO, CPF, CAST(9007199254740994 + RECNO AS NUMERIC(18,0)) AS CODIGO, "
                   "CAST(-9223372036854775807 + 1 - RECNO AS BIGINT) AS MENOR, CAST(RECNO AS INTEGER) AS INTEIRO, "
                   "CAST(-RECNO AS SMALLINT) AS PEQUENO, VALOR FROM CLIENTES WHERE RECNO <= 2 ORDER BY RECNO");
  });
  const char* expressions[] = {"RECNO", "CPF", ":CODIGO", ":MENOR", ":INTEIRO", ":PEQUENO", "VALOR"};
  for (const char* e : expressions)
    w->AddResultColumn(e, 100, LOC_SORT_NUMBER, e);
  w->Show(0, false, 0);
  guitest::Pump(100);
  ASSERT_TRUE(guitest::ClickTool(w->GetToolBar(), 2433));
  EXPECT_TRUE(guitest::PumpUntil([w] { return StatusOf(w).find("encontrados") != std::string::npos; }));
  WaitForSearch(w);
  ASSERT_EQ(w->GetGrid()->GetLineCount(), 2);
  const std::vector<std::vector<std::string>> shown = {
      {"1", "2"},
      {"30000000001", "30000000002"},
      {"9007199254740995", "9007199254740996"},
      {"-9223372036854775807", "-9223372036854775808"},
      {"1", "2"},
      {"-1", "-2"},
      {"-24.700000", "-24.500000"},
  };
  for (size_t c = 0; c < shown.size(); ++c)
    EXPECT_EQ(ColumnTexts(w, int32_t(c)), shown[c]) << expressions[c];
}

TEST_F(SearchDbTest, ComputedColumnsSelectEveryColumnAndCallbackKeysGiveTheQuery)
{
  auto* w = new CTovLoc(nullptr, "Clientes", table_);
  list_ = w;
  w->AddSearchKey("Recife", CityQuery);
  w->AddSearchKey("Nada", EmptyQuery);
  w->AddResultColumn("Nome", 100, LOC_SORT_TEXT, "NOME");
  w->AddComputedColumn("Janela", 100, LOC_SORT_TEXT, [](CTovLoc* loc) { return CTovVar(loc->GetTable()->GetName()); });
  w->SetClientPointer(const_cast<char*>("cliente"));
  w->AddComputedColumn("Cliente", 100, LOC_SORT_TEXT, [](void* client) { return CTovVar(static_cast<char*>(client)); });
  w->Show(0, false, 0);
  SearchWith(w, 0);
  EXPECT_EQ(std::string(w->GetQueryText().TextView()), std::string(CityQuery().TextView()));
  ASSERT_EQ(w->GetGrid()->GetLineCount(), 5);
  EXPECT_EQ(ColumnTexts(w, 0), (std::vector<std::string>{"Cliente 00001", "Cliente 00003", "Cliente 00005",
                                                        "Cliente 00007", "Cliente 00009"}));
  EXPECT_EQ(w->GetGrid()->GetCellText(4, 1), "CLIENTES");
  EXPECT_EQ(w->GetGrid()->GetCellText(4, 2), "cliente");
  // An empty query text searches nothing.
  SearchWith(w, 1);
  EXPECT_EQ(w->GetGrid()->GetLineCount(), 0);

  // With a computed column a plain key selects table.*.
  auto* other = new CTovLoc(nullptr, "Clientes 2", table_);
  other->AddSearchKey("Nome");
  other->AddSearchField("Nome", Edit(other, 30), &nome_, "NOME", PEG_EDITABLE, 60, PLACE_NEW_ROW);
  other->AddResultColumn("Nome", 100, LOC_SORT_TEXT, "NOME");
  other->AddComputedColumn("Fixo", 100, LOC_SORT_TEXT, [] { return CTovVar("fixo"); });
  other->Show(0, false, 0);
  nome_ = "Cliente 09999";
  SearchWith(other, 0);
  EXPECT_EQ(std::string(other->GetQueryText().TextView()),
            "SELECT CLIENTES.* FROM CLIENTES WHERE NOME STARTING CAST(? AS VARCHAR(13))");
  ASSERT_EQ(other->GetGrid()->GetLineCount(), 1);
  EXPECT_EQ(other->GetGrid()->GetCellText(0, 1), "fixo");
  other->GetFrame()->Destroy();
  guitest::Pump(30);
}

TEST_F(SearchDbTest, RowFilterAndSearchEventsRunOnTheGuiThread)
{
  CTovLoc* w = Build<CTovLoc>();
  gEvents.clear();
  gOffMain = false;
  gDropAll = false;
  w->Bind(gSearchStartedType, [](CTovJan*, wxEvent*) { Note("started"); });
  w->Bind(gSearchRowAddedType, [](CTovJan*, wxEvent*) { Note("row"); });
  w->Bind(gSearchFinishedType, [](CTovJan*, wxEvent*) { Note("finished"); });
  // Odd RECNOs are dropped: the filter consumes their event.
  w->Bind(gSearchRowFilterType, [](CTovJan* screen, wxEvent* e) {
    Note("filter");
    auto* loc = static_cast<CTovLoc*>(screen);
    auto* event = static_cast<wxCommandEvent*>(e);
    // The table stands on the row being asked about.
    EXPECT_EQ(loc->GetTable()->GetRecno(), event->GetExtraLong());
    if (!gDropAll && event->GetExtraLong() % 2 == 0)
      event->Skip();
  });
  w->Show(KEY_NOME, false, 0);
  nome_ = "Cliente 0010";
  SearchWith(w, KEY_NOME);
  EXPECT_FALSE(gOffMain);
  EXPECT_EQ(ColumnTexts(w, COL_CODIGO),
            (std::vector<std::string>{"000100", "000102", "000104", "000106", "000108"}));
  EXPECT_EQ(StatusOf(w), "5 itens encontrados.");
  ASSERT_GE(gEvents.size(), 4u);
  EXPECT_EQ(gEvents.front(), "started");
  EXPECT_EQ(gEvents.back(), "finished");

  // A filter that consumes every row leaves the grid empty.
  gDropAll = true;
  SearchWith(w, KEY_NOME);
  EXPECT_EQ(w->GetGrid()->GetLineCount(), 0);
  EXPECT_EQ(StatusOf(w), "0 itens encontrados.");
}

TEST_F(SearchDbTest, SortsTextNumberAndDateColumns)
{
  CTovLoc* w = Build<CTovLoc>();
  w->Show(KEY_NOME, false, 0);
  nome_ = "Cliente 0000";  // customers 1 to 9
  SearchWith(w, KEY_NOME);
  nome_ = "";
  ASSERT_EQ(w->GetGrid()->GetLineCount(), 9);
  // Amounts (n - 100) / 4 are negative: numbers keep their signs.
  w->SortByColumn(COL_VALOR);
  EXPECT_EQ(ColumnTexts(w, COL_CODIGO).front(), "000001");
  EXPECT_EQ(ColumnTexts(w, COL_CODIGO).back(), "000009");
  // Later customers were born earlier.
  w->SortByColumn(COL_NASCIMENTO);
  EXPECT_EQ(ColumnTexts(w, COL_CODIGO).front(), "000009");
  EXPECT_EQ(ColumnTexts(w, COL_CODIGO).back(), "000001");
  EXPECT_EQ(w->GetGrid()->GetLineKey(0), 9);
  w->SortByColumn(COL_NOME);
  EXPECT_EQ(ColumnTexts(w, COL_CODIGO).front(), "000001");
  // A click on a column header sorts through the grid event.
  w->GetGrid()->SendEvent(kGridColumnHeaderClick, -1, COL_NASCIMENTO);
  EXPECT_EQ(w->GetSortColumn(), COL_NASCIMENTO);
  EXPECT_EQ(ColumnTexts(w, COL_CODIGO).front(), "000009");
}

TEST(SortTexts, NumbersAndDatesOfShownTexts)
{
  struct {
    const char* text;
    double number;
  } numbers[] = {{"10", 10}, {"9", 9}, {"1,5", 1.5}, {"1,2", 1.2}, {"1.234,56", 1234.56}, {"-3,25", -3.25},
                 {"3,25-", -3.25}, {"30000000042", 30000000042.0}, {"", 0}, {"abc", 0}};
  for (auto& n : numbers)
    EXPECT_DOUBLE_EQ(ParseSortNumber(n.text), n.number) << n.text;
  EXPECT_EQ(ParseSortNumber(nullptr), 0);
  EXPECT_EQ(ParseSortDate("31/12/2019"), 20191231);
  EXPECT_EQ(ParseSortDate("01/01/2020"), 20200101);
  EXPECT_EQ(ParseSortDate("1/01/2020"), 0);
  EXPECT_EQ(ParseSortDate(""), 0);
}

TEST_F(SearchDbTest, SortPutsEmptyCellsFirstAndComparesBigNumbersExactly)
{
  auto* w = new CTovLoc(nullptr, "Ordem", table_);
  list_ = w;
  w->AddSearchKey("Nada", EmptyQuery);
  w->AddResultColumn("Número", 100, LOC_SORT_NUMBER, "CPF");
  w->AddResultColumn("Data", 100, LOC_SORT_DATE, "NOME");
  w->Show(0, false, 0);
  TovGrid* g = w->GetGrid();
  const char* values[][2] = {{"30000000042", "01/02/2020"}, {"", "1/02/2020"}, {"-5", ""},
                             {"4294967338", "31/01/2020"}, {"30000000041", "01/02/2019"}};
  for (auto& v : values) {
    int32_t line = g->AddLine(20, "", 0, false);
    for (int c = 0; c < 2; ++c)
      g->SetCellValue(line, c, *v[c] ? v[c] : nullptr, *v[c] ? int32_t(std::strlen(v[c]) + 1) : 0);
  }
  w->SortByColumn(0);
  EXPECT_EQ(ColumnTexts(w, 0),
            (std::vector<std::string>{"", "-5", "4294967338", "30000000041", "30000000042"}));
  // A date of another length sorts as 0, before every full date.
  w->SortByColumn(1);
  EXPECT_EQ(ColumnTexts(w, 1),
            (std::vector<std::string>{"", "1/02/2020", "01/02/2019", "31/01/2020", "01/02/2020"}));
}

TEST_F(SearchDbTest, LiveCountWhileSearchingAndCloseStopsTheThread)
{
  auto* w = new CTovLoc(nullptr, "Lenta", table_);
  list_ = w;
  w->AddSearchKey("Todos");
  w->AddResultColumn("Nome", 100, LOC_SORT_TEXT, "NOME");
  w->AddComputedColumn("Conta", 60, LOC_SORT_NUMBER, SlowCell);
  w->Show(0, false, 0);
  gSlowRows = 0;
  w->Search();
  ASSERT_TRUE(w->IsSearching());
  std::regex counting("([0-9]+) itens \\(pesquisando\\)");
  std::smatch m;
  std::string seen;
  EXPECT_TRUE(guitest::PumpUntil(
      [&] {
        seen = StatusOf(w);
        return std::regex_match(seen, m, counting) && std::stoi(m[1]) > 0;
      },
      10000))
      << seen;
  EXPECT_TRUE(w->IsSearching());
  {
    // The thread is still adding lines: read them under the grid lock.
    std::lock_guard<GridMutex> lock(gGridLock);
    EXPECT_GT(w->GetGrid()->GetLineCount(), 0);
  }
  // Closing stops the thread without waiting for it (it may be inside the
  // computed column): the row it is in is the last, and the window goes
  // once the thread has left.
  wxWeakRef<CTovFrame> frame(w->GetFrame());
  w->GetFrame()->Close(false);
  int32_t atClose = gSlowRows;
  EXPECT_TRUE(guitest::PumpUntil([&] { return !frame; }, 5000));
  int32_t rows = gSlowRows;
  EXPECT_LE(rows, atClose + 1);
  EXPECT_LT(rows, 10000);
  guitest::Pump(100);
  EXPECT_EQ(gSlowRows, rows);
  list_ = nullptr;
  // The table is free for the GUI thread again.
  EXPECT_TRUE(table_->GoTo(7));
  EXPECT_EQ(table_->GetRecno(), 7);
}

TEST_F(SearchDbTest, DestroyingTheFrameWhileSearchingWaitsForTheThread)
{
  for (int round = 0; round < 3; ++round) {
    auto* w = new CTovLoc(nullptr, "Lenta", table_);
    w->AddSearchKey("Todos");
    w->AddResultColumn("Nome", 100, LOC_SORT_TEXT, "NOME");
    w->AddComputedColumn("Conta", 60, LOC_SORT_NUMBER, SlowCell);
    w->Show(0, false, 0);
    gSlowRows = 0;
    w->Search();
    guitest::Pump(20 + round * 40);
    wxWeakRef<CTovFrame> frame(w->GetFrame());
    w->GetFrame()->Destroy();
    EXPECT_TRUE(guitest::PumpUntil([&] { return !frame; }));
    int32_t rows = gSlowRows;
    guitest::Pump(50);
    EXPECT_EQ(gSlowRows, rows);
  }
  EXPECT_TRUE(table_->GoTo(8));
}

TEST_F(SearchDbTest, CloseWhileTheSearchIsBeingBuiltIsVetoed)
{
  auto* w = new CTovLoc(nullptr, "Fechar", table_);
  list_ = w;
  static CTovLoc* closing;
  static bool closed;
  closing = w;
  w->AddSearchKey("Fecha", [] {
    closed = closing->GetFrame()->Close(false);
    return CTovVar("");
  });
  w->AddResultColumn("Nome", 100, LOC_SORT_TEXT, "NOME");
  w->Show(0, false, 0);
  closed = true;
  w->Search();
  guitest::Pump(50);
  EXPECT_FALSE(closed);
  EXPECT_TRUE(w->GetFrame()->IsShown());
}

TEST_F(SearchDbTest, KeysSearchAndCycleTheSearchKeys)
{
  CTovLoc* w = Build<CTovLoc>();
  w->Show(KEY_NOME, false, 0);
  auto press = [w](int code) {
    wxKeyEvent key(wxEVT_CHAR_HOOK);
    key.m_keyCode = code;
    w->OnKey(&key);
    return key.GetSkipped();
  };
  press(WXK_PAGEUP);
  EXPECT_EQ(w->GetChosenKey(), KEY_EXCETO);
  EXPECT_TRUE(w->GetSearchField(4).input->IsShown());
  EXPECT_FALSE(w->GetSearchField(0).input->IsShown());
  press(WXK_PAGEDOWN);
  EXPECT_EQ(w->GetChosenKey(), KEY_NOME);
  press(WXK_PAGEDOWN);
  EXPECT_EQ(w->GetChosenKey(), KEY_CODIGO);
  EXPECT_TRUE(press('A'));
  codigo_ = "000007";
  EXPECT_FALSE(press(WXK_F11));
  WaitForSearch(w);
  ASSERT_EQ(w->GetGrid()->GetLineCount(), 1);
  EXPECT_EQ(w->GetGrid()->GetLineKey(0), 7);
}

TEST_F(SearchDbTest, AFailedQueryIsToldAndFindsNothing)
{
  auto* w = new CTovLoc(nullptr, "Errada", table_);
  list_ = w;
  w->AddSearchKey("Nome");
  w->AddJoin("JOIN NAO_EXISTE X ON X.RECNO = CLIENTES.RECNO");
  w->AddResultColumn("Nome", 100, LOC_SORT_TEXT, "NOME");
  w->Show(0, false, 0);
  fbtest::ScriptedUser user;
  SearchWith(w, 0);
  EXPECT_TRUE(guitest::PumpUntil([&] { return !user.Seen().empty(); }));
  ASSERT_EQ(user.Seen().size(), 1u);
  EXPECT_EQ(user.Seen()[0].rfind("Erro na pesquisa\n", 0), 0u) << user.Seen()[0];
  EXPECT_EQ(w->GetGrid()->GetLineCount(), 0);
  EXPECT_EQ(StatusOf(w), "0 itens encontrados.");
  // The table is usable again.
  EXPECT_TRUE(table_->GoTo(5));
}

namespace {

CTovVar FirstTwenty() { return CTovVar("SELECT * FROM CLIENTES WHERE RECNO <= 20"); }

CTovVar SlowerCell(CTovLoc*)
{
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return CTovVar(std::to_string(++gSlowRows).c_str());
}

}  // namespace

// Rows arriving over a second repaint the grid with the status, every
// 250 ms, and at the end: not once per row, each paint taking the grid lock
// the rows go in under.
TEST_F(SearchDbTest, RowsRepaintTheGridWithTheStatusNotPerRow)
{
  auto* w = new CTovLoc(nullptr, "Pintura", table_);
  list_ = w;
  w->AddSearchKey("Vinte", FirstTwenty);
  w->AddResultColumn("Nome", 100, LOC_SORT_TEXT, "NOME");
  w->AddComputedColumn("Conta", 60, LOC_SORT_NUMBER, SlowerCell);
  w->Show(0, false, 0);
  guitest::Pump(200);
  int32_t paints = 0;
  w->GetGrid()->Bind(wxEVT_PAINT, [&paints](wxPaintEvent& e) {
    ++paints;
    e.Skip();
  });
  gSlowRows = 0;
  auto start = std::chrono::steady_clock::now();
  w->Search();
  EXPECT_TRUE(guitest::PumpUntil([w] { return !w->IsSearching(); }, 30000));
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  guitest::Pump(100);
  ASSERT_EQ(w->GetGrid()->GetLineCount(), 20);
  EXPECT_EQ(StatusOf(w), "20 itens encontrados.");
  EXPECT_EQ(w->GetGrid()->GetCellText(19, 1), "20");
  // The clearing, then each status and the end; a paint that moves the
  // scroll bar, and a status that changes the toolbar, bring more from the
  // toolkit. (A repaint per row gave about 40 here.)
  EXPECT_GE(paints, 1);
  EXPECT_LE(paints, 3 * (ms / 250 + 2)) << "in " << ms << " ms";
}

// A modal Show that ends with "Confirmar" returns 1 with the window still
// there, so that its caller reads the confirmed RECNOs; the window goes at
// the next idle time. A close box ends the run with 0 the same way.
TEST_F(SearchDbTest, AModalShowLeavesTheConfirmedSelectionReadable)
{
  CTovLoc* w = Build<CTovLoc>();
  nome_ = "Cliente 006";
  wxWeakRef<CTovFrame> frame(w->GetFrame());
  static std::vector<int64_t> chosen;
  chosen.clear();
  wxTheApp->CallAfter([w] {
    SearchWith(w, KEY_NOME);
    TovGrid* grid = w->GetGrid();
    grid->ClearSelection();
    for (int32_t line : {4, 1}) {
      grid->Select(line, 0);
      chosen.push_back(grid->GetLineKey(line));
    }
    w->ConfirmSelection();
  });
  EXPECT_EQ(w->Show(KEY_NOME, true, LOC_TOOL_CONFIRM), 1);
  ASSERT_TRUE(frame) << "the window went before its caller could read it";
  EXPECT_FALSE(frame->IsShown());
  CTovVar recnos = w->GetSelectedRecnos();
  ASSERT_EQ(recnos.Count(), 2);
  EXPECT_EQ(recnos.Item(1).ToInt64(), chosen[0]);
  EXPECT_EQ(recnos.Item(2).ToInt64(), chosen[1]);
  EXPECT_TRUE(guitest::PumpUntil([&frame] { return !frame; }, 2000));
  list_ = nullptr;

  CTovLoc* again = Build<CTovLoc>();
  frame = again->GetFrame();
  wxTheApp->CallAfter([again] { again->GetFrame()->Close(false); });
  EXPECT_EQ(again->Show(KEY_NOME, true, LOC_TOOL_CONFIRM), 0);
  ASSERT_TRUE(frame);
  EXPECT_EQ(again->GetSelectedRecnos().Count(), 0);
  EXPECT_TRUE(guitest::PumpUntil([&frame] { return !frame; }, 2000));
  list_ = nullptr;

  // Outside a modal run a close goes ahead as ever, also for a window that
  // was never shown.
  CTovLoc* unshown = Build<CTovLoc>();
  frame = unshown->GetFrame();
  unshown->GetFrame()->Close(false);
  EXPECT_TRUE(guitest::PumpUntil([&frame] { return !frame; }, 2000));
  list_ = nullptr;
}

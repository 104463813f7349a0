// Search words turned into SQL: the LIKE conditions of the expression grammar,
// the word-index query and the index writer, their error reports, and the
// statements run on a real Firebird with quotes and wildcards in the words.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "base/messages.h"
#include "base/text.h"
#include "childbound.h"
#include "database/fbtest.h"
#include "database/tovdb.h"
#include "database/tovtable.h"
#include "macro/searchgrammar.h"

namespace {

std::string Str(const CTovVar& v) { return std::string(v.TextView()); }

// The statement with each text mark's cast written as a plain "?".
std::string Marks(const CTovVar& sql)
{
  // Matches the cast wrapped around each text mark, such as "CAST(? AS VARCHAR(6))", so an
  // expected statement can be written with plain marks and need not change with the length of each
  // pattern.
  static const std::regex kCast(R"(CAST\(\? AS VARCHAR\([0-9]+\)\))");
  return std::regex_replace(Str(sql), kCast, "?");
}

// Bound values are read from the 1-based list, Item(1) through Count(), so the vector keeps the
// order of the marks in the statement.
std::vector<std::string> Params(const BoundSql& q)
{
  std::vector<std::string> out;
  for (int32_t i = 1; i <= q.params.Count(); ++i)
    out.push_back(Str(q.params.Item(i)));
  return out;
}

// ---- the expression grammar -----------------------------------------------------------------

TEST(ExpressionGrammar, BuildsBoundLikeConditions)
{
  // Each word becomes its own mark bound to "%word%". In the first case, plain words join with OR,
  // "+" with AND and "-" with AND NOT, and a bracketed group stays bracketed; since SQL binds AND
  // tighter than OR, it reads a OR (b AND c AND NOT d) OR (x OR y).
  struct Case {
    const char* text;
    const char* column;
    const char* sql;
    std::vector<std::string> params;
  } cases[] = {
      {"a b +c -d (x y)", "NOME",
       "NOME LIKE ? OR NOME LIKE ? AND NOME LIKE ? AND NOT NOME LIKE ? OR (NOME LIKE ? OR NOME LIKE ?)",
       {"%a%", "%b%", "%c%", "%d%", "%x%", "%y%"}},
      {"\"um\"", "C", "C LIKE ?", {"%um%"}},
      {"-x", "C", "NOT C LIKE ?", {"%x%"}},
      {"+x", "C", "C LIKE ?", {"%x%"}},
      {"  'dois  tres' ", "T.C", "T.C LIKE ?", {"%dois  tres%"}},
      {"\"O'Brien\" 'diz \"oi\"'", "C", "C LIKE ? OR C LIKE ?", {"%O'Brien%", "%diz \"oi\"%"}},
      {"a\tb c-d", "C", "C LIKE ? OR C LIKE ? AND NOT C LIKE ?", {"%a\tb%", "%c%", "%d%"}},
      {"(-a (b))", "C", "(NOT C LIKE ? OR (C LIKE ?))", {"%a%", "%b%"}},
      {"\"\"", "C", "C LIKE ?", {"%%"}},
  };
  // What the scripted user sees must stay empty: none of these texts is an error, so no message is
  // shown.
  fbtest::ScriptedUser user;
  for (const Case& c : cases) {
    // Each pattern is cast to a VARCHAR of its own length; for "abcd" that is 4 letters plus the
    // two percent signs, hence VARCHAR(6).
    BoundSql q = ExpressionToSqlCondition(c.text, c.column);
    EXPECT_EQ(Marks(q.sql), c.sql) << c.text;
    EXPECT_EQ(Params(q), c.params) << c.text;
  }
  EXPECT_TRUE(user.Seen().empty());
  // Each pattern is cast to its own length, not the column's.
  EXPECT_EQ(Str(ExpressionToSqlCondition("abcd", "C").sql), "C LIKE CAST(? AS VARCHAR(6))");
}

TEST(ExpressionGrammar, BlankTextGivesNothingAndNoMessage)
{
  fbtest::ScriptedUser user;
  // Empty and all-blank texts give an empty condition with no bound values.
  for (const char* text : {"", "   "}) {
    BoundSql q = ExpressionToSqlCondition(text, "C");
    EXPECT_TRUE(q.IsEmpty());
    EXPECT_EQ(q.params.Count(), 0);
  }
  EXPECT_TRUE(user.Seen().empty());
}

TEST(ExpressionGrammar, SyntaxErrorsAreReportedAndGiveNoCondition)
{
  // A report quotes the whole text, then gives the line and the 1-based column where parsing
  // stopped and the numbered message. In "(a b" the text ends at column 5 while ")" is still
  // expected.
  struct Case {
    const char* text;
    const char* report;
  } cases[] = {
      {"(a b", "\"(a b\", Linha 1, Col 5: esperando \")\" (E7)"},
      {")", "\")\", Linha 1, Col 1: símbolo não esperado na Expressão (E9)"},
      {"+)", "\"+)\", Linha 1, Col 2: símbolo não esperado na Palavra (E10)"},
      {"a \"aberta", "\"a \"aberta\", Linha 1, Col 3: EOF esperado (E0)"},
      {"a\nb", "\"a\nb\", Linha 1, Col 2: EOF esperado (E0)"},
      // A second error close behind the first is not reported; one further on is.
      {"+) a", "\"+) a\", Linha 1, Col 2: símbolo não esperado na Palavra (E10)"},
      {"(+) a b ) c",
       "\"(+) a b ) c\", Linha 1, Col 3: símbolo não esperado na Palavra (E10)\n"
       "\"(+) a b ) c\", Linha 1, Col 9: EOF esperado (E0)"},
  };
  std::vector<std::pair<std::string, std::string>> boxes;
  // Each message box is captured with its caption and answered with OK. The lambda holds a
  // reference to the local vector, so the hook is cleared at the end of the test.
  SetMessageAnswerHook([&](const char* message, const char* caption, int32_t) {
    boxes.emplace_back(message, caption);
    return int32_t(ANSWER_OK);
  });
  for (const Case& c : cases) {
    // Cleared for each case so the count below covers only that text: each failing text shows
    // exactly one box.
    boxes.clear();
    BoundSql q = ExpressionToSqlCondition(c.text, "C");
    EXPECT_TRUE(q.IsEmpty()) << c.text;
    EXPECT_EQ(q.params.Count(), 0) << c.text;
    EXPECT_EQ(Str(SearchErrorText()), c.report);
    ASSERT_EQ(boxes.size(), 1u) << c.text;
    EXPECT_EQ(boxes[0].first, c.report);
    EXPECT_EQ(boxes[0].second, "Erro na expressão");
  }
  // The next good search clears the report.
  boxes.clear();
  // A good search resets the stored report to "" and shows no box.
  ExpressionToSqlCondition("ok", "C");
  EXPECT_EQ(Str(SearchErrorText()), "");
  EXPECT_TRUE(boxes.empty());
  SetMessageAnswerHook(nullptr);
}

TEST(ExpressionGrammar, ColumnsAndLinesAreCountedWithTabStops)
{
  exbusScanner s(CTovVar("\tab\n  cd"));
  EXPECT_EQ(s.Get(), EX_WORD);  // the tab belongs to the word
  EXPECT_EQ(s.Column(), 1);
  EXPECT_EQ(s.Get(), EX_OTHER);
  EXPECT_EQ(s.Column(), 11);  // after the tab, column 9, then a and b
  EXPECT_EQ(s.Get(), EX_WORD);
  EXPECT_EQ(s.Line(), 2);
  EXPECT_EQ(s.Column(), 3);
  EXPECT_EQ(s.GetString(), "cd");
  EXPECT_EQ(s.Get(), EX_EOF);
}

TEST(ExpressionGrammar, LongTokensAndDeepBracketsAreBounded)
{
  fbtest::ScriptedUser user;
  std::string word(2000, 'w');
  // A word of 2000 letters is cut to 511, so its pattern has 513 characters with the percent
  // signs.
  BoundSql q = ExpressionToSqlCondition(word.c_str(), "C");
  ASSERT_EQ(q.params.Count(), 1);
  EXPECT_EQ(Str(q.params.Item(1)), "%" + std::string(511, 'w') + "%");

  // Far past the bound of nested groups. Past the bound every bracket left
  // still adds a bit to the condition text, which grows by one reallocation
  // a piece: under AddressSanitizer each of those moves the whole text (it
  // never grows a block in place) and 100,000 brackets take minutes, so a
  // tenth as many are given there.
  std::string deep(childbound::kAddressSanitizer ? 10000 : 100000, '(');
  // Brackets nested past the bound give an empty condition and a single report, not one for each
  // bracket.
  q = ExpressionToSqlCondition(deep.c_str(), "C");
  EXPECT_TRUE(q.IsEmpty());
  EXPECT_EQ(user.Seen().size(), 1u);
}

TEST(ExpressionGrammar, ListingMarksTheErroneousLine)
{
  exbusScanner scanner(CTovVar("a\n)"));
  // Store records error 7 against the second line. The listing then numbers every line, puts a
  // caret line with the message under the marked line, and ends with the count of errors.
  XMPortError errors(&scanner);
  errors.Store(7, 2, 1);
  EXPECT_EQ(Str(errors.Listing("a\n)")),
            "Listando:\n\n    1  a\n    2  )\n***** ^ esperando \")\" (E7)\n\n\n    1 erros de sintaxe\n");
  // A number with no message gives "", not a null pointer. The word grammar's error class has a
  // message for 12 that the expression one lacks.
  EXPECT_STREQ(errors.GetErrorMsg(12), "");
  XMPortError1 wordErrors(&scanner);
  EXPECT_STREQ(wordErrors.GetErrorMsg(12), "Numero de erro em conflito");
  EXPECT_STREQ(wordErrors.GetErrorMsg(13), "");
}

TEST(SearchGrammarDeathTest, NamesThatAreNoIdentifiersEndTheProcess)
{
  // A column or table argument that is not a plain identifier ends the process rather than
  // reaching a statement, whichever builder receives it. The fifth argument here is the table of
  // words.
  EXPECT_DEATH(ExpressionToSqlCondition("a", "NOME = NOME OR 1"), "Invalid identifier");
  EXPECT_DEATH(BuildWordSearchQuery("a", "T", "RECNO", "NOME", "P; DROP", "ID", "W"), "Invalid identifier");
  // A parser built without its error manager exits with code 1; the local subclass only gives the
  // constructor a null second argument.
  EXPECT_EXIT(
      {
        exbusScanner s(CTovVar("a"));
        struct P : CRParser {
          P(AbsScanner* s) : CRParser(s, nullptr) {}
          void Parse() override {}
        } p(&s);
      },
      testing::ExitedWithCode(1), "CRParser::CRParser: No Scanner or No Error Mgr");
}

TEST(SearchGrammar, NeutraliseQuotesReplacesEverySingleQuote)
{
  // Each single quote is replaced in place by byte 0xB4; the other characters come back as they
  // were given.
  CTovVar text("O'Brien d'Ávila");
  NeutraliseQuotes(text);
  EXPECT_EQ(Str(text), "O\xB4" "Brien d\xB4\xC1vila");
}

// ---- word index --------------------------------------------------------------------------------

TEST(WordIndex, WordsAreUpperCaseWithoutAccentsAndCut)
{
  // Length is the cut applied to each word, and 0 means no cut, as "Fernandes" shows. Both
  // "Fernandes" and "Fernando" cut to 6 become "FERNAN", which is kept once. Digits and
  // punctuation split words, and words shorter than three letters ("de", "jk") are left out.
  struct Case {
    const char* text;
    int32_t length;
    std::vector<std::string> words;
  } cases[] = {
      {"PEDRO Ãlvares de", 20, {"PEDRO", "ALVARES"}},
      {"pedro PEDRO Pedro", 20, {"PEDRO"}},
      {"ABC123def,ghi.jk", 20, {"ABC", "DEF", "GHI"}},
      {"Ação çÇ Bjørn Straße ÿes", 20, {"ACAO", "BJ0RN", "STRA", "YES"}},
      {"Fernandes Fernando", 6, {"FERNAN"}},
      {"Fernandes", 0, {"FERNANDES"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IndexWords(c.text, c.length), c.words) << c.text;
}

TEST(WordIndex, OverlongWordsAreSplitDroppingTheCharacterBetween)
{
  // Thirty runs of ten letters make one word of 300. Even with no cut a word holds at most 255, so
  // the 256th character is dropped and the rest, 44 letters, becomes a second word.
  std::string text;
  for (int i = 0; i < 30; ++i)
    text += "ABCDEFGHIJ";
  std::vector<std::string> words = IndexWords(text.c_str(), 0);
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[0], text.substr(0, 255));
  EXPECT_EQ(words[1], text.substr(256));
}

TEST(WordIndex, BuildsTheQueryTexts)
{
  fbtest::ScriptedUser user;
  // An empty search text looks for rows whose column is null or empty. An extra condition is
  // appended in brackets with AND, and its bound values travel with the query.
  BoundSql q = BuildWordSearchQuery("", "PESSOAS", "RECNO", "NOME", "PALAVRAS", "ID", "PALAVRA");
  EXPECT_EQ(Str(q.sql), "SELECT * FROM PESSOAS TBL WHERE TBL.NOME IS NULL OR TBL.NOME = ''");
  q = BuildWordSearchQuery("  ", "PESSOAS", "RECNO", "NOME", "PALAVRAS", "ID", "PALAVRA", "TBL.RECNO > ?",
                           [] {
                             // A one-item list holding 1, bound to the mark of the extra
                             // condition.
                             CTovVar p(ListDim{0, 1});
                             p.Append(CTovVar(int64_t(1)));
                             return p;
                           }());
  EXPECT_EQ(Str(q.sql),
            "SELECT * FROM PESSOAS TBL WHERE (TBL.NOME IS NULL OR TBL.NOME = '') AND (TBL.RECNO > ?)");
  EXPECT_EQ(q.params.Count(), 1);

  // The required word is the smallest group, so it narrows the rows.
  q = BuildWordSearchQuery("jo maria +*silva -souza", "PESSOAS", "RECNO", "NOME", "PALAVRAS", "ID", "PALAVRA");
  // The required word, given with a leading "*", joins the table of words so that only rows
  // holding a matching word are read. Its pattern is bound first, and then the whole expression is
  // still applied to the name column.
  EXPECT_EQ(Marks(q.sql),
            "SELECT * FROM PESSOAS TBL JOIN PALAVRAS TB2 ON TB2.ID = TBL.RECNO WHERE (TB2.PALAVRA LIKE ?) AND "
            "(TBL.NOME LIKE ? OR TBL.NOME LIKE ? AND TBL.NOME LIKE ? AND NOT TBL.NOME LIKE ?)");
  EXPECT_EQ(Params(q), (std::vector<std::string>{"%silva%", "%jo%", "%maria%", "%silva%", "%souza%"}));

  // Only excluded words: nothing to narrow with.
  q = BuildWordSearchQuery("-souza", "PESSOAS", "RECNO", "NOME", "PALAVRAS", "ID", "PALAVRA");
  // Only excluded words: there is no join, just the expression on the column.
  EXPECT_EQ(Marks(q.sql), "SELECT * FROM PESSOAS TBL WHERE (NOT TBL.NOME LIKE ?)");
  EXPECT_TRUE(user.Seen().empty());
}

TEST(WordIndex, SyntaxErrorsFallBackToTheEmptyTextQuery)
{
  // The word-index grammar has its own numbering and wording, without accents: ")" alone is E10
  // here, while the expression grammar calls it E9.
  struct Case {
    const char* text;
    const char* report;
  } cases[] = {
      {"*", "\"*\", Linha 1, Col 2: str esperado (E1)"},
      {"(ab", "\"(ab\", Linha 1, Col 4: \")\" esperado (E8)"},
      {"'ab", "\"'ab\", Linha 1, Col 4: \"'\" esperado (E4)"},
      {"+)", "\"+)\", Linha 1, Col 2: simbolo nao esperado em Palavra (E11)"},
      {")", "\")\", Linha 1, Col 1: simbolo nao esperado em Expressao (E10)"},
  };
  for (const Case& c : cases) {
    // A fresh scripted user for each case, so the one message counted belongs to that text.
    fbtest::ScriptedUser user;
    BoundSql q = BuildWordSearchQuery(c.text, "PESSOAS", "RECNO", "NOME", "PALAVRAS", "ID", "PALAVRA");
    EXPECT_EQ(Str(q.sql), "SELECT * FROM PESSOAS TBL WHERE TBL.NOME IS NULL OR TBL.NOME = ''") << c.text;
    EXPECT_EQ(Str(SearchErrorText()), c.report);
    EXPECT_EQ(user.Seen().size(), 1u) << c.text;
  }
}

// ---- on the database ----------------------------------------------------------------------------

const char kStandard[] =
    "RECNO NUMERIC(18,0), ACAO CHAR(1), ULT_USUARIO NUMERIC(18,0), ULT_ESTACAO INTEGER, ULT_HORA TIMESTAMP";

// One database per suite, created in SetUpTestSuite and kept through its tests. Its rows hold a
// quote, a percent sign, an underscore, a statement-like name and names sharing words for the
// word-index searches.
class SearchDbTest : public testing::Test {
 protected:
  static void SetUpTestSuite()
  {
    path_ = new std::string(fbtest::CreateDatabase("searchgrammar"));
    fbtest::RawScript(*path_, {
        std::string("CREATE TABLE PESSOAS (") + kStandard +
            ", NOME VARCHAR(40) CHARACTER SET ISO8859_1 COLLATE PT_BR, CURTO VARCHAR(5))",
        "CREATE TABLE PALAVRAS (ID NUMERIC(18,0), PALAVRA VARCHAR(20) CHARACTER SET ISO8859_1 COLLATE PT_BR)",
        "CREATE GENERATOR BANCO_DADOS",
        "INSERT INTO PESSOAS (RECNO, ACAO, NOME, CURTO) VALUES (1, 'a', 'O''BRIEN', 'ab')",
        "INSERT INTO PESSOAS (RECNO, ACAO, NOME) VALUES (2, 'a', '100% PURO')",
        "INSERT INTO PESSOAS (RECNO, ACAO, NOME) VALUES (3, 'a', 'ANA_PAULA')",
        "INSERT INTO PESSOAS (RECNO, ACAO, NOME) VALUES (4, 'a', 'ANAXPAULA')",
        "INSERT INTO PESSOAS (RECNO, ACAO, NOME) VALUES (5, 'a', '''; DROP TABLE PESSOAS; --')",
        "INSERT INTO PESSOAS (RECNO, ACAO, NOME) VALUES (6, 'a', 'PEDRO ALVARES CABRAL')",
        "INSERT INTO PESSOAS (RECNO, ACAO, NOME) VALUES (7, 'a', 'PEDRO DE SOUZA')",
        "INSERT INTO PESSOAS (RECNO, ACAO, NOME) VALUES (8, 'a', 'MARIA ALVARES')",
    });
    // Opened as the default, so the tables below are opened by name only.
    fbtest::OpenDefault(*path_);
  }
  static void TearDownTestSuite() { delete path_; }

  // RECNOs of the rows the query finds (each once).
  static std::set<int64_t> Run(const BoundSql& q)
  {
    // A set, so a row that the join returns once per matching word is counted once. The loop stops
    // on a failed query or at the end of the rows.
    std::set<int64_t> out;
    CTovTable t;
    EXPECT_TRUE(t.Open("PESSOAS"));
    for (bool row = t.QueryWithParams(q.sql, q.params); row && !t.IsEof(); row = t.Next())
      out.insert(CTovVar(t.GetField("RECNO")).ToInt64());
    t.Close();
    return out;
  }
  static std::set<int64_t> Search(const char* text, const char* column = "NOME")
  {
    // The condition is appended with its bound values after the fixed "WHERE ".
    BoundSql condition = ExpressionToSqlCondition(text, column);
    BoundSql q("SELECT * FROM PESSOAS WHERE ");
    q.Append(condition);
    return Run(q);
  }

  static std::string* path_;
};

std::string* SearchDbTest::path_ = nullptr;

TEST_F(SearchDbTest, QuotesAndHostileWordsAreOnlySearchedFor)
{
  fbtest::ScriptedUser user;
  EXPECT_EQ(Search("\"O'BRIEN\""), (std::set<int64_t>{1}));
  EXPECT_EQ(Search("\"'; DROP TABLE PESSOAS; --\""), (std::set<int64_t>{5}));
  // The quote and OR inside the word are only part of the pattern, so no row matches.
  EXPECT_EQ(Search("\"x' OR '1'='1\""), std::set<int64_t>{});
  EXPECT_EQ(Search("PEDRO -SOUZA"), (std::set<int64_t>{6}));
  EXPECT_EQ(Search("+PEDRO +ALVARES"), (std::set<int64_t>{6}));
  EXPECT_EQ(Search("MARIA (CABRAL SOUZA)"), (std::set<int64_t>{6, 7, 8}));
  // A word longer than the column it is compared with just finds nothing.
  EXPECT_EQ(Search("ABCDEFGHIJKLMNOPQRSTUVWXYZ", "CURTO"), std::set<int64_t>{});
  // CURTO is five characters wide; "a" finds row 1's 'ab'.
  EXPECT_EQ(Search("a", "CURTO"), (std::set<int64_t>{1}));
  EXPECT_TRUE(user.Seen().empty());
  CTovTable t;
  EXPECT_TRUE(t.Open("PESSOAS"));
  // The table and row 5 are still there after the statement-like searches.
  EXPECT_TRUE(t.Query("SELECT * FROM PESSOAS WHERE RECNO = 5"));
}

TEST_F(SearchDbTest, TypedWildcardsKeepTheirLikeMeaning)
{
  fbtest::ScriptedUser user;
  // Percent and underscore typed in a word keep their LIKE meaning. "ANA_PAULA" also finds
  // "ANAXPAULA", and a quoted "%" becomes "%%%", which matches every row.
  EXPECT_EQ(Search("100%"), (std::set<int64_t>{2}));
  EXPECT_EQ(Search("ANA_PAULA"), (std::set<int64_t>{3, 4}));
  EXPECT_EQ(Search("\"%\""), (std::set<int64_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(SearchDbTest, WordIndexIsWrittenAndNarrowsTheSearch)
{
  fbtest::ScriptedUser user;
  CTovTable words;
  ASSERT_TRUE(words.Open("PALAVRAS", false, true));
  const char* names[] = {"O'BRIEN", "100% PURO", "ANA_PAULA", "ANAXPAULA", "'; DROP TABLE PESSOAS; --",
                         "PEDRO ALVARES CABRAL", "PEDRO DE SOUZA", "MARIA ALVARES"};
  // Each name is indexed under its RECNO with words cut to 20 characters, the width of PALAVRA.
  for (int64_t id = 1; id <= 8; ++id)
    ASSERT_TRUE(WriteWordIndex(words, id, names[id - 1], 20, "ID", "PALAVRA"));
  // Writing again replaces the record's words.
  ASSERT_TRUE(WriteWordIndex(words, 7, "Pedro de Souza pedro", 20, "ID", "PALAVRA"));
  ASSERT_TRUE(words.Commit());

  CTovTable check;
  ASSERT_TRUE(check.Open("PALAVRAS", false, true));
  std::vector<std::string> found;
  for (bool row = check.Query("SELECT ID, PALAVRA FROM PALAVRAS WHERE ID IN (5, 7) ORDER BY ID, PALAVRA");
       row && !check.IsEof(); row = check.Next())
    found.push_back(std::to_string(CTovVar(check.GetField("ID")).ToInt64()) + ":" +
                    Str(Trim(CTovVar(check.GetField("PALAVRA")))));
  check.Close();
  // Row 5 keeps only DROP, PESSOAS and TABLE, split at quotes, semicolons and dashes. The
  // rewritten row 7 holds PEDRO and SOUZA once each: "de" is too short, and the old words are
  // replaced.
  EXPECT_EQ(found, (std::vector<std::string>{"5:DROP", "5:PESSOAS", "5:TABLE", "7:PEDRO", "7:SOUZA"}));

  auto search = [](const char* text) {
    return Run(BuildWordSearchQuery(text, "PESSOAS", "RECNO", "NOME", "PALAVRAS", "ID", "PALAVRA"));
  };
  EXPECT_EQ(search("+PEDRO -SOUZA"), (std::set<int64_t>{6}));
  EXPECT_EQ(search("+pedro -souza"), (std::set<int64_t>{6}));  // the collation ignores case
  EXPECT_EQ(search("+Álvares"), (std::set<int64_t>{6, 8}));     // and accents
  // A leading "*" lets the required word match inside an indexed word, so "LVAR" finds ALVARES.
  EXPECT_EQ(search("+*LVAR"), (std::set<int64_t>{6, 8}));
  EXPECT_EQ(search("'PEDRO ALVARES'"), (std::set<int64_t>{6}));
  EXPECT_EQ(search("\"DROP TABLE\""), (std::set<int64_t>{5}));
  // The semicolon stays in the word, and neither the index nor the names hold "DROP;".
  EXPECT_EQ(search("+DROP; +TABLE"), std::set<int64_t>{});
  EXPECT_TRUE(user.Seen().empty());
  // An empty search falls back to the null-or-empty query, and every row here has a name.
  EXPECT_EQ(Run(BuildWordSearchQuery("", "PESSOAS", "RECNO", "NOME", "PALAVRAS", "ID", "PALAVRA")),
            std::set<int64_t>{});
}

}  // namespace

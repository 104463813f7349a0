// Web answers of stored forms printed by a process of their own (the PDF
// after its headers, the error pages and exit codes), and the pruning of
// report joins nothing refers to.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../database/fbtest.h"
#include "../database/schema_fixture.h"
#include "formsdb.h"
#include "base/memory.h"
#include "platform/process.h"
#include "printtest.h"
#include "reports/chartfill.h"
#include "reports/fills.h"
#include "reports/form.h"
#include "reports/formoutput.h"
#include "reports/graphics.h"
#include "screens/formdata.h"

namespace {

using schematest::Exec;

// Class number of the detail class in the stored form.
constexpr int32_t kDetail = 7;

// One A4 form with one detail class holding a filled rectangle "Web".
CTovVar FormStream()
{
  // An A4 portrait form with margins 200 and 250. Its class steps 150 down to 2400; a 300 by 100
  // rectangle with no line colour holds the filled text "Web" at size 10.
  CTForm_Data values;
  CTF_Form form(&values, nullptr);
  printtest::A4PortraitForm(form);
  form.header.marginLeft = 200;
  form.header.marginTop = 250;
  auto* cls = new CTF_Class("Detalhe", kDetail, -1, true, true, &form, 0);
  cls->record.nextY = 150;
  cls->record.maxY = 2400;
  auto* rect = new CTFG_Rectangle(&form, cls);
  rect->record.x = 100;
  rect->record.w = 300;
  rect->record.h = 100;
  rect->record.colour = kNoColour;
  auto* area = new CTFF_FilledArea(rect);
  area->text = CTovVar("Web");
  area->fontSize = 10;
  rect->SetFill(area);
  return printtest::FormStreamValue(form);
}

// The stream cut in the middle of its objects: a form that cannot be read.
CTovVar Damaged(const CTovVar& stream)
{
  // Keeps the first half of the bytes, rounded down: 1001 bytes keep 500. The copy goes into a
  // block of its own that becomes the new blob.
  Blob whole = stream.GetBlob();
  const int32_t keep = whole.length / 2;
  void* block = BlobAlloc(size_t(keep));
  std::memcpy(block, whole.data, size_t(keep));
  return CTovVar(MakeBlob(keep, block));
}

void StoreForm(int64_t recno, const char* formClass, std::string name, const CTovVar& stream)
{
  // Doubles each quote for the SQL literal. Searching again from at + 2 skips both quotes of the
  // pair. Example: "Pedido 'aspas'" becomes "Pedido ''aspas''".
  for (size_t at = name.find('\''); at != std::string::npos; at = name.find('\'', at + 2))
    name.insert(at, 1, '\'');
  // Only the row is inserted through SQL; the stream is then written into ARQUIVO through a table
  // opened on that RECNO.
  ASSERT_TRUE(Exec("INSERT INTO Formularios (RECNO,ACAO,CLASSE,NOME) VALUES (" + std::to_string(recno) + ",'i','" +
                   formClass + "','" + name + "')"));
  CTovTable t;
  ASSERT_TRUE(t.Open("Formularios", false, false, nullptr, -2));
  ASSERT_TRUE(t.GoTo(recno));
  t.SetField("ARQUIVO", stream);
  ASSERT_TRUE(t.Post());
  // The row is committed so that the print process, which attaches on its own, can read it.
  ASSERT_TRUE(t.Commit(true, false));
  t.Close();
}

struct Answer {
  // Stays -1 when the run reports no exit code.
  int exitCode = -1;
  std::string out;
  std::string err;
  // Headers run up to and including the first blank line. Without one, find gives npos, npos + 2
  // wraps to 1, Headers holds the first character and Body the rest.
  std::string Headers() const { return out.substr(0, out.find("\n\n") + 2); }
  std::string Body() const { return out.substr(out.find("\n\n") + 2); }
};

class WebPrintTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite()
  {
    printtest::StartToolkit("reports_formoutput_db_test");
    path_ = schematest::OpenFresh("formoutput");
    formsdb::CreateFormTables();
    // Every write stamps the station from it.
    ASSERT_TRUE(Exec("CREATE GENERATOR BANCO_DADOS"));
    ASSERT_TRUE(Exec("INSERT INTO CadUsu (RECNO,ACAO,CAD_NOM) VALUES (5,'i','Ana')"));
    const CTovVar stream = FormStream();
    // Forms 1 and 2 read; form 3 does not. Form 4 does not read either and has the same name as
    // form 1 but in class "Nota".
    StoreForm(1, "Pedido", "Pedido web", stream);
    StoreForm(2, "Pedido", "Pedido 'aspas'", stream);
    StoreForm(3, "Pedido", "Danificado", Damaged(stream));
    StoreForm(4, "Nota", "Pedido web", Damaged(stream));
    // The child attaches to the file itself.
    schematest::DefaultConnection()->Close();
  }
  // After the suite, the default connection moves to a fresh database of its own.
  static void TearDownTestSuite() { schematest::OpenFresh("formoutput_end"); }

  // Runs the web print process; its standard error goes to a file of its own
  // so that the answer on standard output stays as the web server gets it.
  static Answer Run(std::vector<std::string> options, const char* formClass = "Pedido")
  {
    const std::string errors = printtest::WorkFolder() + "/webprint_errors.txt";
    // The shell takes the child as $0 and the rest as "$@" and sends standard error to the file
    // named in ERRORS. Because of exec, the exit code is the child's.
    std::vector<std::string> args = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>\"$ERRORS\"", WEBPRINT_CHILD, path_,
                                     formClass};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<std::string> env;
    // The child gets this process's environment plus ERRORS.
    for (char** e = environ; *e; ++e)
      env.push_back(*e);
    env.push_back("ERRORS=" + errors);
    Answer answer;
    std::string error;
    // If the run does not end OK, the test fails with the reported error, but the answer is still
    // returned.
    EXPECT_EQ(RunPiped(args, "", &answer.out, 120000, "", &env, &answer.exitCode, &error), PipedStatus::OK) << error;
    answer.err = printtest::ReadFile(errors);
    return answer;
  }

  static std::string path_;
};
std::string WebPrintTest::path_;

std::string PdfInfo(const std::string& body)
{
  const std::string file = printtest::WorkFolder() + "/webprint_answer.pdf";
  FILE* f = std::fopen(file.c_str(), "wb");
  std::fwrite(body.data(), 1, body.size(), f);
  std::fclose(f);
  std::string info;
  int code = -1;
  // A nonzero exit of pdfinfo gives a text without "Pages:" in front, so the callers' checks fail
  // and show it.
  RunPiped({"pdfinfo", file}, "", &info, 30000, "", nullptr, &code, nullptr);
  return code == 0 ? info : "pdfinfo falhou: " + info;
}

}  // namespace

TEST_F(WebPrintTest, StoredFormIsAnsweredAsAPdfAfterItsHeaders)
{
  // Plain, quoted, and with single quotes; the last is stored with doubled quotes and must still
  // be found.
  for (const char* option : {"/FORMULARIO=Pedido web", "/FORMULARIO=\"Pedido web\"", "/FORMULARIO=Pedido 'aspas'"}) {
    SCOPED_TRACE(option);
    Answer answer = Run({option});
    EXPECT_EQ(answer.exitCode, 0) << answer.err;
    EXPECT_EQ(answer.Headers(), kWebPdfHeader);
    const std::string info = PdfInfo(answer.Body());
    EXPECT_NE(info.find("Pages:"), std::string::npos) << info;
    EXPECT_NE(info.find("A4"), std::string::npos) << info;
  }
}

TEST_F(WebPrintTest, FailuresAnswerAnErrorPageAndANonZeroExit)
{
  struct Case {
    std::vector<std::string> options;
    const char* formClass;
    const char* page;
  } cases[] = {
      {{"/FORMULARIO=Danificado"}, "Pedido", kWebPrintError},
      // The name is looked up within the class: the damaged one of "Nota".
      {{"/FORMULARIO=Pedido web"}, "Nota", kWebPrintError},
      {{}, "Pedido", kWebPrintError},
      {{"/FORMULARIO=Ninguém"}, "Pedido", kWebPrintError},
      {{"/FORMULARIO=Pedido web", "/CONSULTA=ERRO"}, "Pedido", "Content-Type: text/html\n\nRegistro não encontrado"},
      {{"/FORMULARIO=Pedido web", "/CONSULTA=SELECT * FROM CadUsu WHERE RECNO = 99"}, "Pedido",
       "Content-Type: text/html\n\nRegistro não encontrado"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.empty() ? std::string("sem opção") : c.options.back());
    Answer answer = Run(c.options, c.formClass);
    // Each failure exits with 3, and standard output holds exactly the page.
    EXPECT_EQ(answer.exitCode, 3) << answer.err;
    EXPECT_EQ(answer.out, c.page);
  }
}

TEST_F(WebPrintTest, RecordFoundInATableIsPrinted)
{
  // RECNO 5 exists in CadUsu, so the query finds a record and the form prints.
  Answer answer = Run({"/FORMULARIO=Pedido web", "/CONSULTA=SELECT * FROM CadUsu WHERE RECNO = 5"});
  EXPECT_EQ(answer.exitCode, 0) << answer.err;
  EXPECT_EQ(answer.Headers(), kWebPdfHeader);
  EXPECT_NE(PdfInfo(answer.Body()).find("Pages:"), std::string::npos);
}

// --- Joins ----------------------------------------------------------------

namespace {

CTovVar Texts(std::initializer_list<const char*> texts)
{
  CTovVar list(ListDim{0, 1});
  for (const char* t : texts)
    list.Append(CTovVar(t));
  return list;
}

std::string Joined(const CTovVar& list)
{
  std::string out;
  for (int32_t i = 0; i < list.Count(); ++i)
    out += (i ? "|" : "") + std::string(list.Item(list.Base() + i).TextView());
  return out;
}

// A field list row: expression, then the link PruneFieldList reads
// (a row pointer to the entry; the entry used or not).
CTovVar Field(CTForm_Data& values, const char* expression, const char* entry, bool used)
{
  // Item 1 is the expression, items 2 to 4 are blank, and item 5 points to the entry, looked up in
  // values with true as its second argument. The used mark is set through that link.
  CTovVar row(ListDim{0, 1});
  row.Append(CTovVar(expression));
  for (int i = 2; i <= 4; ++i)
    row.Append(CTovVar(""));
  row.Append(CTovVar(static_cast<void*>(values.FindEntry(CTovVar(entry), true, nullptr, nullptr))));
  values.SetUsed(row.Item(5), used ? 1 : 0);
  return row;
}

}  // namespace

// DRn names join n in the list; DR000 is the main table. A join is kept when the query, the order
// or another kept join names it.
TEST(PruneJoinsTest, JoinsSurviveOnlyWhenSomethingKeptNamesThem)
{
  struct Case {
    const char* name;
    std::vector<const char*> joins;
    const char* query;
    const char* order;
    const char* kept;
  } cases[] = {
      {"the query names DR001", {"JOIN A DR001 ON DR001.X = DR000.X"}, "SELECT DR001.Y", "", "JOIN A DR001 ON DR001.X = DR000.X"},
      {"a join naming only itself goes", {"JOIN A DR001 ON DR001.X = DR000.X"}, "SELECT DR000.Y", "", ""},
      {"a chain of unused joins goes whole",
       {"JOIN A DR001 ON DR001.X = DR000.X", "JOIN B DR002 ON DR002.X = DR001.X"}, "SELECT DR000.Y", "", ""},
      {"a used join keeps the join it names",
       {"JOIN A DR001 ON DR001.X = DR000.X", "JOIN B DR002 ON DR002.X = DR001.X"}, "", "ORDER BY DR002.Z",
       "JOIN A DR001 ON DR001.X = DR000.X|JOIN B DR002 ON DR002.X = DR001.X"},
      {"named twice by a dropped join",
       {"JOIN A DR001 ON DR001.X = DR000.X", "JOIN B DR002 ON DR002.X = DR001.X AND DR002.W = DR001.W"}, "", "",
       ""},
      {"DR5 and a blank; DR0 and beyond the joins count as nothing",
       {"J1", "J2", "J3", "J4", "JOIN E DR5 ON 1=1"}, "WHERE DR 5 = 1 OR DR0 = 1 OR DR009 = 2", "",
       "JOIN E DR5 ON 1=1"},
      {"a reference at the very end of the text", {"J1", "J2"}, "X.DR2", "", "J2"},
  };
  // The field list starts empty, so only the texts decide what is kept.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CTForm_Data values;
    CTovVar fields(ListDim{0, 1});
    CTovVar joins(ListDim{0, 1});
    for (const char* j : c.joins)
      joins.Append(CTovVar(j));
    PruneJoins(&values, &fields, &joins, CTovVar(c.query), CTovVar(c.order));
    EXPECT_EQ(Joined(joins), c.kept);
  }
}

// Join 2 is named only by an unused field, so that field and join 2 go. Join 1 is kept through its
// used field.
TEST(PruneJoinsTest, FieldsNoMacroUsesAreDroppedWithTheirJoins)
{
  CTForm_Data values;
  CTovVar fields(ListDim{0, 1});
  fields.Append(Field(values, "DR001.NOME", "Cliente_Nome", true));
  fields.Append(Field(values, "DR002.CIDADE", "Cidade_Nome", false));
  CTovVar joins = Texts({"LEFT JOIN Clientes DR001 ON DR001.RECNO = DR000.CLIENTE",
                         "LEFT JOIN Cidades DR002 ON DR002.RECNO = DR000.CIDADE"});
  PruneJoins(&values, &fields, &joins, CTovVar("SELECT DR000.RECNO FROM Pedidos DR000"), CTovVar(""));
  ASSERT_EQ(fields.Count(), 1);
  EXPECT_EQ(std::string(fields.Item(1).Item(1).TextView()), "DR001.NOME");
  EXPECT_EQ(Joined(joins), "LEFT JOIN Clientes DR001 ON DR001.RECNO = DR000.CLIENTE");
}

namespace {

// Entries A..E, each named by one field whose expression names join DR00n.
struct QueryFixture {
  CTForm_Data values;
  CTovVar fields{ListDim{0, 1}};
  CTovVar joins{ListDim{0, 1}};
  explicit QueryFixture(const char* usedBefore = "")
  {
    for (char c = 'A'; c <= 'E'; ++c) {
      const std::string n(1, c), join = "DR00" + std::to_string(c - 'A' + 1);
      fields.Append(Field(values, (join + ".X").c_str(), n.c_str(), n == usedBefore));
      joins.Append(CTovVar(("LEFT JOIN T" + n + " " + join + " ON " + join + ".RECNO = DR000.R" + n).c_str()));
    }
  }
  // The first five characters of each kept expression: "DR003.X" gives "DR003".
  std::string KeptFields() const
  {
    std::string out;
    for (int32_t i = 0; i < fields.Count(); ++i)
      out += fields.Item(fields.Base() + i).Item(1).TextView().substr(0, 5);
    return out;
  }
};

// A form naming A in its class macro, B in an object's macro, C in its
// after-macro and D in its chart fill's macro; E is named nowhere.
CTovVar QueryForm()
{
  CTForm_Data values;
  CTF_Form form(&values, nullptr);
  form.AddPage(0);
  auto* cls = new CTF_Class("Detalhe", kDetail, -1, true, true, &form, 0);
  cls->macro = CTovVar("Imprimir(A);");
  auto* rect = new CTFG_Rectangle(&form, cls);
  rect->macro = CTovVar("Imprimir(B);");
  rect->afterMacro = CTovVar("Imprimir(C);");
  auto* chart = new CTFF_Graphic(rect);
  chart->macro = CTovVar("Imprimir(D);");
  rect->SetFill(chart);
  return printtest::FormStreamValue(form);
}

}  // namespace

TEST(PrepareQueryTest, FormMacrosKeepTheFieldsAndJoinsTheyName)
{
  QueryFixture q;
  CTovVar form = QueryForm();
  PrepareFormQuery(&form, &q.values, &q.fields, &q.joins, CTovVar("SELECT DR000.R FROM P DR000"), CTovVar(""));
  // The macros name A to D, so their fields and joins stay. E, named nowhere, loses field DR005
  // and its join.
  EXPECT_EQ(q.KeptFields(), "DR001DR002DR003DR004");
  EXPECT_EQ(q.joins.Count(), 4);
  EXPECT_EQ(Joined(q.joins).find("DR005"), std::string::npos);

  // A form that does not read compiles nothing: only what was marked before
  // keeps its field and join.
  QueryFixture damaged("C");
  // The form is cut in half, so nothing is compiled from it. Only C, marked before, keeps its
  // field and join.
  CTovVar bad = Damaged(form);
  PrepareFormQuery(&bad, &damaged.values, &damaged.fields, &damaged.joins, CTovVar(""), CTovVar(""));
  EXPECT_EQ(damaged.KeptFields(), "DR003");
  EXPECT_EQ(Joined(damaged.joins), "LEFT JOIN TC DR003 ON DR003.RECNO = DR000.RC");
}

TEST(PrepareQueryTest, TemplateMarksAndMacrosKeepTheFieldsAndJoinsTheyName)
{
  QueryFixture q;
  CTovVar tpl("<p><!--A--></p><TOV:MACRO>Imprimir(C);</TOV:MACRO>");
  // The <!--A--> mark names A and the macro names C. The order text keeps join DR005 but not E's
  // field, so there are three joins for two fields.
  PrepareTemplateQuery(&tpl, &q.values, &q.fields, &q.joins, CTovVar(""), CTovVar("ORDER BY DR005.X"));
  EXPECT_EQ(q.KeptFields(), "DR001DR003");
  EXPECT_EQ(q.joins.Count(), 3);
  EXPECT_NE(Joined(q.joins).find("DR005"), std::string::npos) << "named by the order text";
}

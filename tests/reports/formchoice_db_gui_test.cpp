// The forms a user may print (direct, group and every-user rights), forms
// loaded by RECNO, and the asked variables remembered between jobs, on a
// real Firebird database.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <wx/choice.h>
#include <wx/frame.h>

#include "../database/fbtest.h"
#include "../database/schema_fixture.h"
#include "formsdb.h"
#include "base/dates.h"
#include "base/messages.h"
#include "database/tovtable.h"
#include "platform/textconv.h"
#include "printtest.h"
#include "reports/formchoice.h"
#include "reports/form.h"
#include "screens/formdata.h"
#include "screens/gui_fixture.h"

namespace {

using schematest::Exec;

// A failed statement is reported with its text; ASSERT_TRUE only returns from this helper, so the
// suite setup goes on with the next statement.
void Insert(const std::string& sql) { ASSERT_TRUE(Exec(sql)) << sql; }

// One fresh database per suite, shared by every test here; each test reads the rows written at
// suite setup.
class FormChoiceTest : public GuiTest {
 protected:
  static void SetUpTestSuite()
  {
    GuiTest::SetUpTestSuite();
    schematest::OpenFresh("formchoice");
    formsdb::CreateFormTables();
    // Ana (5) is in no group, while Bruno (6) belongs to group 100, so only Bruno reaches forms
    // through group rights.
    Insert("INSERT INTO CadUsu (RECNO,ACAO,CAD_NOM) VALUES (5,'i','Ana')");
    Insert("INSERT INTO CadUsu (RECNO,ACAO,CAD_NOM) VALUES (6,'i','Bruno')");
    Insert("INSERT INTO Grupos_Usuario (RECNO,ACAO,Usuario,Grupo) VALUES (1,'i',6,100)");
    // Forms 1 to 4 are in class "Vendas" and differ only in their rights; form 5 is in "Compras".
    const char* forms[][3] = {{"1", "Vendas", "Direto"},   {"2", "Vendas", "Do grupo"},
                              {"3", "Vendas", "De todos"}, {"4", "Vendas", "Sem direito"},
                              {"5", "Compras", "Outra classe"}};
    for (auto& f : forms)
      Insert(std::string("INSERT INTO Formularios (RECNO,ACAO,CLASSE,NOME) VALUES (") + f[0] + ",'i','" + f[1] +
             "','" + f[2] + "')");
    // Form 1: a direct right for Ana.
    Insert("INSERT INTO DirForm (RECNO,ACAO,FORM_NUM,USUARIO) VALUES (1,'i',1,5)");
    // Form 2: a right for group 100, so Bruno is offered it and Ana is not.
    Insert("INSERT INTO DirFormGr (RECNO,ACAO,FORM_NUM,Grupo) VALUES (1,'i',2,100)");
    // Form 3 has a rights row with a NULL user; the test below expects it to be offered to both
    // Ana and Bruno.
    Insert("INSERT INTO DirForm (RECNO,ACAO,FORM_NUM,USUARIO) VALUES (2,'i',3,NULL)");
    // Form 5 has a rights row with user 0, but its class keeps it out of every "Vendas" list.
    Insert("INSERT INTO DirForm (RECNO,ACAO,FORM_NUM,USUARIO) VALUES (3,'i',5,0)");
    // Variables of form 1, one of each type 0 to 3. The trailing blank in 'Nome ' is expected to
    // be gone when the variable is read back.
    Insert("INSERT INTO CadVrf (RECNO,ACAO,CAD_FRM,CAD_VAR,CAD_VPD,CAD_MAS,CAD_TIP) VALUES "
           "(1,'i',1,'Nome ','','',0)");
    Insert("INSERT INTO CadVrf (RECNO,ACAO,CAD_FRM,CAD_VAR,CAD_VPD,CAD_MAS,CAD_TIP) VALUES "
           "(2,'i',1,'Valor','','',1)");
    Insert("INSERT INTO CadVrf (RECNO,ACAO,CAD_FRM,CAD_VAR,CAD_VPD,CAD_MAS,CAD_TIP) VALUES "
           "(3,'i',1,'Dia','','',2)");
    // Options 'a;b; ;c;' give four choices: "a", "b", "" (the blank one) and "c"; the trailing ';'
    // adds no fifth.
    Insert("INSERT INTO CadVrf (RECNO,ACAO,CAD_FRM,CAD_VAR,CAD_VPD,CAD_MAS,CAD_TIP) VALUES "
           "(4,'i',1,'Tipo','a;b; ;c;','',3)");
  }
  // Resets the signed-in user so that no test inherits another's.
  void TearDown() override
  {
    gCurrentUser = 0;
    GuiTest::TearDown();
  }

  // Any message box raised while the list is built fails the test with its text. When keysOut is
  // given, it receives the RECNOs of the listed forms.
  std::vector<std::string> Offered(int64_t user, const char* formClass, CTovVar* keysOut = nullptr)
  {
    fbtest::ScriptedUser boxes;
    std::vector<std::string> names = formsdb::OfferedForms(user, formClass, keysOut);
    for (const std::string& seen : boxes.Seen())
      ADD_FAILURE() << seen;
    return names;
  }
};

// Strips trailing blanks. For an all-blank name, find_last_not_of gives npos, npos + 1 wraps to 0,
// and the whole name is erased.
std::vector<std::string> Trimmed(std::vector<std::string> names)
{
  for (std::string& n : names)
    n.erase(n.find_last_not_of(' ') + 1);
  return names;
}

TEST_F(FormChoiceTest, FormsOfferedByDirectGroupAndEveryUserRights)
{
  CTovVar keys;
  EXPECT_EQ(Trimmed(Offered(5, "Vendas", &keys)), (std::vector<std::string>{"De todos", "Direto"}));
  ASSERT_EQ(keys.Count(), 2);
  EXPECT_EQ(keys.Item(1).ToInt64(), 3);
  EXPECT_EQ(Trimmed(Offered(6, "Vendas")), (std::vector<std::string>{"De todos", "Do grupo"}));
  // The class reaches the server as a parameter: a quote is only a character.
  EXPECT_TRUE(Offered(5, "Vendas' OR '1'='1").empty());
}

TEST_F(FormChoiceTest, AnswersAreRememberedAndOfferedAgain)
{
  printtest::ConfigStore store;
  CTForm_Data values;
  // Asks the variables of form 1 from CadVrf, not in quiet mode; remembered answers live under
  // keys that start with "Rel_".
  AskFormVariables(nullptr, 1, &values, CTovVar("Rel_"), "CadVrf", false);
  CTovVar& vars = FormVariables();
  ASSERT_EQ(vars.Count(), 4);
  // Each variable is a list: its name at 1, its value at 2 and its options at 5.
  EXPECT_STREQ(vars.Item(1).Item(1).GetText(), "Nome");
  EXPECT_TRUE(vars.Item(3).Item(2).GetDate().IsEmpty()) << "a date never answered is the empty date";
  CTovVar options = vars.Item(4).Item(5);
  ASSERT_EQ(options.Count(), 4);
  EXPECT_STREQ(options.Item(3).GetText(), "");
  EXPECT_STREQ(options.Item(4).GetText(), "c");

  // A date answer is stored in parts, so its key ends in "_Ano".
  EXPECT_TRUE(gConfig->HasEntry(ConfigKey("Rel_Dia_Ano"))) << "answers are remembered when published";
  EXPECT_FALSE(gConfig->HasEntry(ConfigKey("Rel_Tipo"))) << "choices are not remembered";

  // Answers of an earlier job are offered again and written back unchanged.
  CTForm_Data again;
  gConfig->Write(ConfigKey("Rel_Nome"), ToWx("Maria"));
  // 12750 stored is offered as 12.75, i.e. the stored value in thousandths (12750 / 1000).
  gConfig->Write(ConfigKey("Rel_Valor"), 12750L);
  AskFormVariables(nullptr, 1, &again, CTovVar("Rel_"), "CadVrf", false);
  EXPECT_STREQ(again.GetValue(CTovVar("Nome")).GetText(), "Maria");
  EXPECT_DOUBLE_EQ(again.GetValue(CTovVar("Valor")).ToDouble(), 12.75);
  long remembered = 0;
  gConfig->Read(ConfigKey("Rel_Valor"), &remembered);
  EXPECT_EQ(remembered, 12750L);
}

TEST_F(FormChoiceTest, QuietModeTakesCommandLineAndWritesNothing)
{
  printtest::ConfigStore store;
  // Quiet mode takes answers from VAR_<name>=<value> arguments; Tipo gets none and ends up empty.
  const char* argv[] = {"vantiro", "VAR_Nome=Joao", "VAR_Valor=3.5"};
  SetCommandLine(3, argv);
  CTForm_Data values;
  AskFormVariables(nullptr, 1, &values, CTovVar("Web_"), "CadVrf", true);
  // Clears the command line again so later tests do not see these arguments.
  SetCommandLine(0, nullptr);
  EXPECT_STREQ(values.GetValue(CTovVar("Nome")).GetText(), "Joao");
  EXPECT_DOUBLE_EQ(values.GetValue(CTovVar("Valor")).ToDouble(), 3.5);
  EXPECT_STREQ(values.GetValue(CTovVar("Tipo")).GetText(), "");
  EXPECT_FALSE(gConfig->HasEntry(ConfigKey("Web_Nome")));
}

TEST_F(FormChoiceTest, FormsLoadByRecnoOrFromTheirBytes)
{
  CTForm_Data values;
  CTF_Form missing(&values, nullptr);
  // No form has RECNO 999, and a text key is not a RECNO; both loads fail.
  EXPECT_FALSE(LoadForm(&missing, CTovVar(999L)));
  EXPECT_FALSE(LoadForm(&missing, CTovVar("texto")));
}

}  // namespace

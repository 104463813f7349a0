// The forms register on a real database: opened from a form picker through
// its hook, its tools by rights, a new form's class, the edit screen with the
// form's print rights and variables, and the access-list file.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <wx/toolbar.h>

#include "../database/fbtest.h"
#include "../database/schema_fixture.h"
#include "base/messages.h"
#include "database/tovtable.h"
#include "grid/ctgrid.h"
#include "grid/tovcad.h"
#include "printguitest.h"
#include "reports/formregister.h"
#include "screens/events.h"
#include "screens/formdata.h"
#include "screens/selcad.h"

namespace {

using schematest::Exec;

class FormRegisterTest : public GuiTest {
 protected:
  static void SetUpTestSuite()
  {
    GuiTest::SetUpTestSuite();
    schematest::OpenFresh("formregister");
    for (const char* file : {"rights_tables.sql", "form_tables.sql"})
      for (const std::string& sql : fbtest::FixtureStatements(file))
        ASSERT_TRUE(Exec(sql)) << sql;
    for (const char* generator : {"BANCO_DADOS", "Formularios", "DirForm", "DirFormGr", "CadVrf"})
      ASSERT_TRUE(Exec(std::string("CREATE GENERATOR ") + generator));
    ASSERT_TRUE(Exec("SET GENERATOR Formularios TO 100"));
    const char* statements[] = {
        "INSERT INTO CadUsu (RECNO,ACAO,CAD_NOM) VALUES (5,'i','Ana')",
        "INSERT INTO CadUsu (RECNO,ACAO,CAD_NOM) VALUES (6,'i','Bruno')",
        "INSERT INTO CadUsu (RECNO,ACAO,CAD_NOM) VALUES (7,'i','Ana')",
        "INSERT INTO Grupos_Usuarios (RECNO,ACAO,Nome) VALUES (100,'i','Vendas')",
        "INSERT INTO Grupos_Usuario (RECNO,ACAO,Usuario,Grupo) VALUES (1,'i',6,100)",
        "INSERT INTO Grupos_Usuario (RECNO,ACAO,Usuario,Grupo) VALUES (2,'i',5,100)",
        "INSERT INTO Formularios (RECNO,ACAO,CLASSE,NOME) VALUES (1,'i','Pedido','Direto e grupo')",
        "INSERT INTO Formularios (RECNO,ACAO,CLASSE,NOME) VALUES (2,'i','Pedido','Aberto')",
        "INSERT INTO Formularios (RECNO,ACAO,CLASSE,NOME) VALUES (3,'i','Pedido','Fechado')",
        "INSERT INTO Formularios (RECNO,ACAO,CLASSE,NOME) VALUES (4,'i','Pedido','Homonimos')",
        "INSERT INTO Formularios (RECNO,ACAO,CLASSE,NOME) VALUES (5,'i','Nota','Outra classe')",
        "INSERT INTO DirForm (RECNO,ACAO,FORM_NUM,USUARIO) VALUES (1,'i',1,5)",
        "INSERT INTO DirFormGr (RECNO,ACAO,FORM_NUM,Grupo) VALUES (1,'i',1,100)",
        "INSERT INTO DirForm (RECNO,ACAO,FORM_NUM,USUARIO) VALUES (2,'i',2,0)",
        "INSERT INTO DirForm (RECNO,ACAO,FORM_NUM,USUARIO) VALUES (3,'i',4,5)",
        "INSERT INTO DirForm (RECNO,ACAO,FORM_NUM,USUARIO) VALUES (4,'i',4,7)",
        "INSERT INTO DirForm (RECNO,ACAO,FORM_NUM,USUARIO) VALUES (5,'i',5,0)",
        "INSERT INTO CadVrf (RECNO,ACAO,CAD_FRM,CAD_VAR,CAD_VPD,CAD_MAS,CAD_TIP) VALUES (1,'i',1,'Dia','','',2)",
    };
    for (const char* sql : statements)
      ASSERT_TRUE(Exec(sql)) << sql;
  }

  // The tools of the shown register list.
  static std::vector<int> Tools(CTovFrame* frame)
  {
    std::vector<int> ids;
    wxToolBar* bar = frame->GetToolBar();
    for (int id : {int(TOOL_CONFIRM), int(TOOL_SEARCH), int(TOOL_EDIT), int(TOOL_INSERT), int(TOOL_DELETE),
                   int(TOOL_PRINT), int(kFormAccessToolId)})
      if (bar && bar->FindById(id))
        ids.push_back(id);
    return ids;
  }
};

std::string ReadAll(const std::string& path)
{
  std::string out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
      out.append(buffer, n);
    std::fclose(f);
  }
  return out;
}

}  // namespace

TEST_F(FormRegisterTest, PickerOpensTheRegisterThroughItsHook)
{
  fbtest::ScriptedUser boxes;
  ASSERT_EQ(GetFormRegisterOpener(), &OpenFormRegister) << "installed when the report forms are linked in";
  wxFrame* frame = new wxFrame(nullptr, wxID_ANY, ToWx("Impressão"));
  CTForm_Data values;
  CTovVar classes(ListDim{0, 1});
  CTovVar properties(ListDim{0, 1});
  auto* picker = new CTFormulario(frame, 60, 200, CTovVar("Pedido"), &values, &classes, 16, &properties, nullptr);
  std::vector<int> tools;
  EXPECT_TRUE(printtest::WhileShown(
      "Cadastro de Formulários",
      [&](CTovFrame* shown) {
        tools = Tools(shown);
        EXPECT_EQ(CurrentFormRegister().values, &values);
        EXPECT_EQ(CurrentFormRegister().classDefinitions, &classes);
        EXPECT_EQ(CurrentFormRegister().propertyDefinitions, &properties);
        EXPECT_EQ(std::string(CurrentFormRegister().formClass.TextView()), "Pedido");
        shown->Close(true);
      },
      [&] { picker->Reload(); }));
  EXPECT_EQ(tools, (std::vector<int>{TOOL_CONFIRM, TOOL_SEARCH, TOOL_PRINT, kFormAccessToolId}));
  EXPECT_EQ(CurrentFormRegister().table, nullptr) << "the register's table goes when it returns";
  frame->Destroy();
}

TEST_F(FormRegisterTest, ToolsFollowTheRights)
{
  fbtest::ScriptedUser boxes;
  struct Case {
    int32_t rights;
    std::vector<int> tools;
  } cases[] = {
      {0, {TOOL_CONFIRM, TOOL_SEARCH, kFormAccessToolId}},
      {0xFFFF,
       {TOOL_CONFIRM, TOOL_SEARCH, TOOL_EDIT, TOOL_INSERT, TOOL_DELETE, TOOL_PRINT, kFormAccessToolId}},
  };
  for (const Case& c : cases) {
    std::vector<int> tools;
    int32_t result = -1;
    EXPECT_TRUE(printtest::WhileShown(
        "Cadastro de Formulários",
        [&](CTovFrame* shown) {
          tools = Tools(shown);
          shown->Close(true);
        },
        [&] { result = OpenFormRegister(nullptr, CTovVar("Pedido"), nullptr, nullptr, c.rights, nullptr, nullptr); }));
    EXPECT_EQ(tools, c.tools) << c.rights;
    EXPECT_EQ(result, 0) << "closed without Confirmar";
  }
}

TEST_F(FormRegisterTest, AccessListNamesEachUserOnceAndMarksOpenAndClosedForms)
{
  fbtest::ScriptedUser boxes;
  CurrentFormRegister().formClass = CTovVar("Pedido");
  const std::string path = printtest::WorkFolder() + "/acesso_formularios.txt";
  ASSERT_TRUE(WriteFormAccessList(CTovVar(path.c_str())));
  const std::string open = "Aberto" + std::string(54, ' ') + ";<Todos>\r\n";
  EXPECT_EQ(ReadAll(path), open +
                               "Direto e grupo;Ana\r\n"
                               "Direto e grupo;Bruno\r\n"
                               "Fechado;<Nenhum>\r\n"
                               "Homonimos;Ana\r\n");
  EXPECT_TRUE(boxes.Seen().empty());

  // A file that cannot be written is reported, and the caller says nothing more.
  EXPECT_FALSE(WriteFormAccessList(CTovVar("/nao/existe/acesso.txt")));
  EXPECT_EQ(boxes.Seen().size(), 1u);
  std::remove(path.c_str());
}

TEST_F(FormRegisterTest, EditScreenShowsTheFormsRightsAndVariables)
{
  fbtest::ScriptedUser boxes;
  CTovTable* table = nullptr;
  std::vector<std::string> users, groups, variables;
  EXPECT_TRUE(printtest::WhileShown(
      "Cadastro de Formulários",
      [&](CTovFrame* shown) {
        // Out of the timer's handler: the edit screen's own wait needs it.
        shown->CallAfter([&, shown] {
          auto* list = static_cast<CTovCad*>(shown->GetOwner());
          table = list->GetTable();
          ASSERT_TRUE(table->GoTo(1, true));
          ASSERT_TRUE(table->LockRecord());
          printtest::WhileShown(
              "Editando Formulário",
              [&](CTovFrame* edit) {
                auto* screen = static_cast<CTovPeg*>(edit->GetOwner());
                // Fields from 1: the name, then the three grids.
                for (auto [field, out] : {std::pair{2, &users}, {3, &groups}, {4, &variables}}) {
                  auto* grid = dynamic_cast<CTGrid*>(screen->GetFieldControl(field));
                  EXPECT_NE(grid, nullptr) << field;
                  // Each grid ends in the empty line where a new row is typed.
                  for (int32_t line = 0; grid && line < grid->GetLineCount(); ++line) {
                    std::string text = grid->GetCellText(line, 0);
                    out->push_back(text.erase(text.find_last_not_of(' ') + 1));
                  }
                }
                edit->Close(true);
              },
              [&] {
                wxCommandEvent event(gRecordEditType);
                EditFormRecord(list, &event);
              });
          shown->Close(true);
        });
      },
      [&] { OpenFormRegister(nullptr, CTovVar("Pedido"), nullptr, nullptr, 0xFFFF, nullptr, nullptr); }));
  EXPECT_EQ(users, (std::vector<std::string>{"Ana", ""}));
  EXPECT_EQ(groups, (std::vector<std::string>{"Vendas", ""}));
  EXPECT_EQ(variables, (std::vector<std::string>{"DIA", ""})) << "the name column's mask shows capitals";
}

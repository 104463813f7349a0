// The forms register on a real database: opened from a form picker through
// its hook, its tools by rights, a new form's class, the edit screen with the
// form's print rights and variables, rights chosen in its grids as the form
// choice then sees them, layouts saved from the designer, and the
// access-list file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <wx/choice.h>
#include <wx/frame.h>
#include <wx/timer.h>
#include <wx/toolbar.h>

#include "../database/fbtest.h"
#include "../database/schema_fixture.h"
#include "formsdb.h"
#include "base/bytestream.h"
#include "base/memory.h"
#include "base/messages.h"
#include "database/tovdb.h"
#include "database/tovtable.h"
#include "grid/ctgrid.h"
#include "grid/tovcad.h"
#include "printguitest.h"
#include "reports/designer.h"
#include "reports/form.h"
#include "reports/formchoice.h"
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
    path_ = new std::string(schematest::OpenFresh("formregister"));
    formsdb::CreateFormTables();
    for (const char* generator : {"BANCO_DADOS", "Formularios", "DirForm", "DirFormGr", "CadVrf"})
      ASSERT_TRUE(Exec(std::string("CREATE GENERATOR ") + generator));
    // New rows are numbered past the ones written below.
    for (const char* generator : {"Formularios", "DirForm", "DirFormGr", "CadVrf"})
      ASSERT_TRUE(Exec(std::string("SET GENERATOR ") + generator + " TO 100"));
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

  void TearDown() override
  {
    gCurrentUser = 0;
    GuiTest::TearDown();
  }

  // Opens the register of the class, takes the form as the list does before
  // its edit event (recno 0: inserts a new one through the list), and hands
  // the shown edit screen to `handle` out of the timer's handler (the
  // screen's own waits need it). `handle` ends the screen; the list is
  // closed afterwards.
  static bool WithEditScreen(const char* formClass, int64_t recno, CTForm_Data* values,
                             const std::function<void(CTovFrame*, CTovPeg*)>& handle)
  {
    bool shown = false;
    printtest::WhileShown(
        "Cadastro de Formulários",
        [&](CTovFrame* list) {
          list->CallAfter([&, list] {
            auto* records = static_cast<CTovCad*>(list->GetOwner());
            shown = printtest::WhileShown(
                "Editando Formulário",
                [&](CTovFrame* edit) {
                  edit->CallAfter([&, edit] { handle(edit, printtest::ScreenOf(edit)); });
                },
                [&] {
                  if (recno == 0) {
                    records->InsertRecord();
                    return;
                  }
                  CTovTable* table = records->GetTable();
                  EXPECT_TRUE(table->GoTo(recno, true));
                  EXPECT_TRUE(table->LockRecord());
                  wxCommandEvent event(gRecordEditType);
                  EditFormRecord(records, &event);
                });
            list->Close(true);
          });
        },
        [&] {
          CTovVar classes(ListDim{0, 1});
          CTovVar properties(ListDim{0, 1});
          OpenFormRegister(nullptr, CTovVar(formClass), values, &classes, 0xFFFF, &properties, nullptr);
        });
    return shown;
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

  static std::string* path_;
};

std::string* FormRegisterTest::path_ = nullptr;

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

std::string TrimmedText(std::string text) { return text.erase(text.find_last_not_of(' ') + 1); }

// The names of the forms of a class that the form choice offers to a user.
std::vector<std::string> Offered(int64_t user, const char* formClass)
{
  const int64_t signedIn = gCurrentUser;
  std::vector<std::string> names = formsdb::OfferedForms(user, formClass);
  gCurrentUser = signedIn;
  for (std::string& name : names)
    name = TrimmedText(name);
  return names;
}

// The first column of the first row, as text, read through an attachment of
// its own: only what was committed.
std::string CommittedText(const std::string& path, const char* sql)
{
  std::string text = "no row";
  bool read = fbtest::ReadElsewhere(
      path, "RDB$DATABASE", -2,
      [&](CTovTable& t) {
        if (t.Query(CTovVar(sql), true, true, false) && !t.IsEof())
          text = TrimmedText(CTovVar(t.GetColumnValue(0)).ConvertTo(VAR_TEXT).GetText());
      },
      true);
  return read ? text : "no connection";
}

// A new line of a rights grid as the user makes it: a click on "Novo", the
// item chosen in the cell's editor once it opens, the cell left.
void ChooseInNewLine(CTGrid* grid, const std::string& item)
{
  grid->SendEvent(kGridRowHeaderClick, grid->GetLineCount() - 1, -1);
  ASSERT_TRUE(guitest::PumpUntil([grid] { return grid->IsEditing(); }));
  auto* choice = dynamic_cast<wxChoice*>(grid->GetColumnEditor(grid->GetEditColumn())->GetWindow());
  ASSERT_NE(choice, nullptr);
  int found = wxNOT_FOUND;
  for (unsigned i = 0; i < choice->GetCount(); ++i)
    if (TrimmedText(FromWx(choice->GetString(i))) == item)
      found = int(i);
  ASSERT_NE(found, wxNOT_FOUND) << item;
  choice->SetSelection(found);
  wxCommandEvent chosen(wxEVT_CHOICE, choice->GetId());
  chosen.SetEventObject(choice);
  chosen.SetInt(found);
  choice->GetEventHandler()->ProcessEvent(chosen);
  grid->EndEdit();
}

// The form's stream as committed, read through an attachment of its own;
// whether that attachment could take the row's lock too.
struct CommittedForm {
  std::string bytes;
  bool lockable = false;
};

CommittedForm ReadCommittedForm(const std::string& path, int64_t recno)
{
  CommittedForm out;
  fbtest::ReadElsewhere(path, "Formularios", recno, [&](CTovTable& t) {
    const CTovVar stored(t.GetField(CTovVar("ARQUIVO")));
    if (stored.GetType() == VAR_BINARY && stored.GetBlob().data)
      out.bytes.assign(static_cast<const char*>(stored.GetBlob().data), size_t(stored.GetBlob().length));
    out.lockable = t.LockRecord();
  });
  return out;
}

// A small form on Letter paper (a new form would be A4).
CTovVar SmallForm()
{
  CTForm_Data values;
  CTF_Form form(&values, nullptr);
  form.header.paperWidth = 2159;
  form.header.paperHeight = 2794;
  form.AddPage(0);
  return printtest::FormStreamValue(form);
}

// Presses "Editar formulário" on the edit screen while a timer hands the
// designer, once it runs, to `script`, which ends it. False when no designer
// ran.
bool WithDesignerFrom(CTovPeg* screen, const std::function<void(CTF_Editor*)>& script)
{
  bool ran = false;
  wxTimer timer;
  timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    for (wxWindow* top : wxTopLevelWindows) {
      auto* editor = dynamic_cast<CTF_Editor*>(top);
      if (ran || !editor || !editor->IsShown() || !editor->IsRunning())
        continue;
      ran = true;
      timer.Stop();
      script(editor);
      return;
    }
  });
  timer.Start(50);
  auto* button = wxWindow::FindWindowById(kEditFormDesignButtonId, screen->GetFrame());
  EXPECT_NE(button, nullptr);
  if (button) {
    wxCommandEvent click(wxEVT_BUTTON, kEditFormDesignButtonId);
    click.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(click);
  }
  timer.Stop();
  return ran;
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
  std::vector<std::string> users, groups, variables;
  EXPECT_TRUE(WithEditScreen("Pedido", 1, nullptr, [&](CTovFrame* edit, CTovPeg* screen) {
    // Fields from 1: the name, then the three grids.
    for (auto [field, out] : {std::pair{2, &users}, {3, &groups}, {4, &variables}}) {
      auto* grid = dynamic_cast<CTGrid*>(screen->GetFieldControl(field));
      EXPECT_NE(grid, nullptr) << field;
      // Each grid ends in the empty line where a new row is typed.
      for (int32_t line = 0; grid && line < grid->GetLineCount(); ++line)
        out->push_back(TrimmedText(grid->GetCellText(line, 0)));
    }
    edit->Close(true);
  }));
  EXPECT_EQ(users, (std::vector<std::string>{"Ana", ""}));
  EXPECT_EQ(groups, (std::vector<std::string>{"Vendas", ""}));
  EXPECT_EQ(variables, (std::vector<std::string>{"DIA", ""})) << "the name column's mask shows capitals";
}

TEST_F(FormRegisterTest, RightsChosenInTheGridsDecideWhoIsOfferedTheForm)
{
  fbtest::ScriptedUser boxes;
  for (const char* sql : {"INSERT INTO CadUsu (RECNO,ACAO,CAD_NOM) VALUES (8,'i','Carla')",
                          "INSERT INTO Grupos_Usuarios (RECNO,ACAO,Nome) VALUES (101,'i','Caixa')",
                          "INSERT INTO Grupos_Usuario (RECNO,ACAO,Usuario,Grupo) VALUES (3,'i',8,101)",
                          "INSERT INTO Formularios (RECNO,ACAO,CLASSE,NOME) VALUES (20,'i','Recibo','Recibo velho')",
                          "INSERT INTO Formularios (RECNO,ACAO,CLASSE,NOME) VALUES (21,'i','Recibo','Reserva')"})
    ASSERT_TRUE(Exec(sql)) << sql;
  for (int64_t user : {5, 6, 8})
    EXPECT_TRUE(Offered(user, "Recibo").empty()) << "a form without rights rows is offered to nobody";

  // Bruno directly, and the group "Caixa" (Carla), chosen in the grids' new
  // lines; a new name; then "Confirmar".
  EXPECT_TRUE(WithEditScreen("Recibo", 20, nullptr, [&](CTovFrame*, CTovPeg* screen) {
    printtest::Enter(screen, 1, CTovVar("Recibo"));
    auto* users = dynamic_cast<CTGrid*>(screen->GetFieldControl(2));
    auto* groups = dynamic_cast<CTGrid*>(screen->GetFieldControl(3));
    ASSERT_TRUE(users && groups);
    ChooseInNewLine(users, "Bruno");
    ChooseInNewLine(groups, "Caixa");
    EXPECT_EQ(TrimmedText(users->GetCellText(0, 0)), "Bruno");
    EXPECT_EQ(TrimmedText(groups->GetCellText(0, 0)), "Caixa");
    screen->Confirm();
  }));
  EXPECT_EQ(CommittedText(*path_, "SELECT NOME FROM Formularios WHERE RECNO = 20"), "Recibo");
  EXPECT_EQ(CommittedText(*path_, "SELECT CAST(USUARIO AS VARCHAR(20)) FROM DirForm WHERE FORM_NUM = 20"), "6");
  EXPECT_EQ(CommittedText(*path_, "SELECT CAST(Grupo AS VARCHAR(20)) FROM DirFormGr WHERE FORM_NUM = 20"), "101");
  EXPECT_EQ(Offered(6, "Recibo"), (std::vector<std::string>{"Recibo"}));
  EXPECT_EQ(Offered(8, "Recibo"), (std::vector<std::string>{"Recibo"})) << "through the group";
  EXPECT_TRUE(Offered(5, "Recibo").empty()) << "neither named nor in the group";

  // An edit given up adds nothing: a name typed, then the screen closed
  // without "Confirmar" (this screen does not ask before losing it).
  EXPECT_TRUE(WithEditScreen("Recibo", 21, nullptr, [&](CTovFrame* edit, CTovPeg* screen) {
    printtest::Enter(screen, 1, CTovVar("Outro nome"));
    edit->Close(false);
  }));
  EXPECT_EQ(CommittedText(*path_, "SELECT NOME FROM Formularios WHERE RECNO = 21"), "Reserva");
  EXPECT_EQ(CommittedText(*path_, "SELECT COUNT(*) FROM DirForm WHERE FORM_NUM = 21"), "0");
  EXPECT_EQ(CommittedText(*path_, "SELECT COUNT(*) FROM DirFormGr WHERE FORM_NUM = 21"), "0");
  EXPECT_EQ(Offered(6, "Recibo"), (std::vector<std::string>{"Recibo"}));
  EXPECT_TRUE(Offered(5, "Recibo").empty());
  EXPECT_TRUE(boxes.Seen().empty());
}

TEST_F(FormRegisterTest, LayoutSavedInTheDesignerIsCommittedAtOnceAndTheRowStaysLocked)
{
  fbtest::ScriptedUser boxes;
  const CTovVar small = SmallForm();
  const Blob whole = small.GetBlob();
  void* half = BlobAlloc(size_t(whole.length / 2));
  std::memcpy(half, whole.data, size_t(whole.length / 2));
  const CTovVar damaged(MakeBlob(whole.length / 2, half));
  for (auto [recno, stream] : {std::pair{int64_t(30), &small}, {int64_t(31), &damaged}}) {
    ASSERT_TRUE(Exec("INSERT INTO Formularios (RECNO,ACAO,CLASSE,NOME) VALUES (" + std::to_string(recno) +
                     ",'i','Etiqueta','Etiqueta " + std::to_string(recno) + "')"));
    CTovTable t;
    ASSERT_TRUE(t.Open("Formularios", false, false, nullptr, recno));
    ASSERT_TRUE(t.SetField(CTovVar("ARQUIVO"), *stream));
    ASSERT_TRUE(t.Post());
    ASSERT_TRUE(t.Commit(true, false));
    t.Close();
  }
  ASSERT_TRUE(Exec("INSERT INTO CadVrf (RECNO,ACAO,CAD_FRM,CAD_VAR,CAD_VPD,CAD_MAS,CAD_TIP) VALUES "
                   "(50,'i',30,'Desconto ','2.5','',1)"));
  const std::string before = ReadCommittedForm(*path_, 30).bytes;
  ASSERT_EQ(before, std::string(static_cast<const char*>(whole.data), size_t(whole.length)));
  gCurrentUser = 6;

  // Saved: a page added in the designer reaches the row before the edit
  // screen ends, and the row is the screen's again.
  CTForm_Data values;
  CommittedForm saved;
  bool stillLocked = false;
  EXPECT_TRUE(WithEditScreen("Etiqueta", 30, &values, [&](CTovFrame* edit, CTovPeg* screen) {
    EXPECT_TRUE(WithDesignerFrom(screen, [&](CTF_Editor* e) {
      EXPECT_DOUBLE_EQ(e->form->header.paperWidth, 2159) << "the stored form is open";
      EXPECT_EQ(e->form->PageCount(), 1);
      EXPECT_DOUBLE_EQ(values.GetValue(CTovVar("Desconto")).ToDouble(), 2.5) << "the form's variables";
      EXPECT_EQ(TrimmedText(values.GetValue(CTovVar("Relatorio_Usuario_Atual")).GetText()), "Bruno");
      e->Command(kCmdNewPage);
      e->Command(kCmdSave);
      e->Command(kCmdExit);
    }));
    saved = ReadCommittedForm(*path_, 30);
    stillLocked = screen->GetTable()->IsLocked(30);
    edit->Close(true);
  }));
  CTForm_Data readBack;
  CTF_Form form(&readBack, nullptr);
  CTovMemInStream in(saved.bytes.data(), saved.bytes.size());
  ASSERT_TRUE(form.Read(in)) << "committed while the screen was open";
  EXPECT_EQ(form.PageCount(), 2);
  EXPECT_DOUBLE_EQ(form.header.paperWidth, 2159);
  EXPECT_FALSE(saved.lockable) << "locked again for the screen";
  EXPECT_TRUE(stillLocked);
  const std::string afterSave = ReadCommittedForm(*path_, 30).bytes;
  EXPECT_EQ(afterSave, saved.bytes);

  // Closed without saving: nothing changes. A register opened without a
  // values table edits its forms all the same.
  EXPECT_TRUE(boxes.Seen().empty()) << "saved: nothing asked, nothing reported";
  EXPECT_TRUE(WithEditScreen("Etiqueta", 30, nullptr, [&](CTovFrame* edit, CTovPeg* screen) {
    EXPECT_TRUE(WithDesignerFrom(screen, [&](CTF_Editor* e) {
      e->Command(kCmdNewPage);
      boxes.Answer(ANSWER_NO);  // do not save the changes
      e->Command(kCmdExit);
    }));
    edit->Close(true);
  }));
  EXPECT_EQ(boxes.Questions(), (std::vector<std::string>{"Deseja salvar as alterações ?"}));
  EXPECT_EQ(ReadCommittedForm(*path_, 30).bytes, afterSave);

  // A form never designed opens as a new form, and its first layout is
  // stored.
  ASSERT_TRUE(Exec("INSERT INTO Formularios (RECNO,ACAO,CLASSE,NOME) VALUES (32,'i','Etiqueta','Nova')"));
  EXPECT_TRUE(WithEditScreen("Etiqueta", 32, &values, [&](CTovFrame* edit, CTovPeg* screen) {
    EXPECT_TRUE(WithDesignerFrom(screen, [&](CTF_Editor* e) {
      EXPECT_DOUBLE_EQ(e->form->header.paperWidth, 2100);
      e->Command(kCmdSave);
      e->Command(kCmdExit);
    }));
    edit->Close(true);
  }));
  const std::string first = ReadCommittedForm(*path_, 32).bytes;
  CTF_Form designed(&readBack, nullptr);
  CTovMemInStream firstIn(first.data(), first.size());
  EXPECT_TRUE(designed.Read(firstIn));
  EXPECT_DOUBLE_EQ(designed.header.paperWidth, 2100);

  // A stream that does not read is reported, and the designer never opens
  // on it.
  boxes.Forget();
  bool opened = true;
  EXPECT_TRUE(WithEditScreen("Etiqueta", 31, &values, [&](CTovFrame* edit, CTovPeg* screen) {
    opened = WithDesignerFrom(screen, [](CTF_Editor* e) { e->Command(kCmdExit); });
    edit->Close(true);
  }));
  EXPECT_FALSE(opened);
  ASSERT_EQ(boxes.Seen().size(), 1u);
  EXPECT_NE(boxes.Seen()[0].find("danificado"), std::string::npos);
  EXPECT_EQ(ReadCommittedForm(*path_, 31).bytes.size(), size_t(whole.length / 2));
}

TEST_F(FormRegisterTest, NewFormTakesTheClassAndIsDesignedBeforeConfirmar)
{
  fbtest::ScriptedUser boxes;
  CTForm_Data values;
  EXPECT_TRUE(WithEditScreen("Convite", 0, &values, [&](CTovFrame*, CTovPeg* screen) {
    printtest::Enter(screen, 1, CTovVar("Casamento"));
    EXPECT_TRUE(WithDesignerFrom(screen, [](CTF_Editor* e) {
      e->Command(kCmdNewPage);
      e->Command(kCmdSave);
      e->Command(kCmdExit);
    }));
    screen->Confirm();
  }));
  EXPECT_EQ(CommittedText(*path_, "SELECT COUNT(*) FROM Formularios WHERE CLASSE = 'Convite'"), "1");
  EXPECT_EQ(CommittedText(*path_, "SELECT NOME FROM Formularios WHERE CLASSE = 'Convite'"), "Casamento");
  const std::string recno = CommittedText(*path_, "SELECT CAST(RECNO AS VARCHAR(20)) FROM Formularios "
                                                  "WHERE CLASSE = 'Convite'");
  ASSERT_NE(recno.find_first_of("0123456789"), std::string::npos) << recno;
  const std::string bytes = ReadCommittedForm(*path_, std::stoll(recno)).bytes;
  CTF_Form form(&values, nullptr);
  CTovMemInStream in(bytes.data(), bytes.size());
  ASSERT_TRUE(form.Read(in));
  EXPECT_EQ(form.PageCount(), 2);
  EXPECT_TRUE(boxes.Seen().empty());
}

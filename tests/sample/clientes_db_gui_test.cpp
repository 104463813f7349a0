// The customers sample application driven end to end as its user drives it:
// buttons of the main window clicked, records inserted with the Insert key
// and typed into their form, edited by a double click, deleted with the
// Delete key, the totals box, the report's PDF read back, the preview shown
// and the letter template edited and confirmed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <clocale>
#include <functional>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/frame.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include "base/drip_server.h"
#include "base/messages.h"
#include "base/text.h"
#include "database/fbtest.h"
#include "database/tovtable.h"
#include "grid/tovcad.h"
#include "grid/tovgrid.h"
#include "gui_app.h"
#include "htmledit/editorwindowtest.h"
#include "htmledit/htmleditor.h"
#include "platform/textconv.h"
#include "reports/printtest.h"
#include "sample/clientes.h"
#include "screens/gui_fixture.h"
#include "screens/peg.h"
#include "screens/tovctrl.h"
#include "screens/tovjan.h"

namespace {

using editortest::Steps;

// The shown top-level frame with that title, or null.
CTovFrame* ShownFrame(const std::string& title)
{
  for (wxWindow* top : wxTopLevelWindows) {
    auto* frame = dynamic_cast<CTovFrame*>(top);
    if (frame && frame->IsShown() && FromWx(frame->GetTitle()) == title)
      return frame;
  }
  return nullptr;
}

// The grid line whose name column shows that name, or -1.
int32_t LineOf(TovGrid* grid, const std::string& name)
{
  for (int32_t line = 0; line < grid->GetLineCount(); ++line)
    if (Trim(CTovVar(grid->GetCellText(line, 1).c_str())).GetText() == name)
      return line;
  return -1;
}

// Whether the keyboard focus is inside the frame.
bool Focused(wxWindow* frame)
{
  wxWindow* focus = wxWindow::FindFocus();
  return frame && focus && wxGetTopLevelParent(focus) == frame;
}

void ClickButton(wxFrame* main, int id)
{
  auto* button = dynamic_cast<wxButton*>(main->FindWindow(id));
  ASSERT_NE(button, nullptr) << id;
  main->Raise();
  guitest::Pump(100);
  wxSize size = button->GetClientSize();
  guitest::ClickAt(button, wxPoint(size.x / 2, size.y / 2));
}

struct Row {
  std::string code, name, city;
  double limit;
};

// The customers as another attachment sees them, by name.
std::vector<Row> Committed(const std::string& path)
{
  std::vector<Row> rows;
  fbtest::ReadElsewhere(path, "CLIENTES", -2, [&](CTovTable& t) {
    if (!t.Query(CTovVar("SELECT RECNO, CODIGO, NOME, CIDADE, LIMITE FROM CLIENTES ORDER BY NOME")))
      return;
    for (; !t.IsEof(); t.Next())
      rows.push_back({Trim(CTovVar(t.GetField(CTovVar("CODIGO")))).GetText(),
                      Trim(CTovVar(t.GetField(CTovVar("NOME")))).GetText(),
                      Trim(CTovVar(t.GetField(CTovVar("CIDADE")))).GetText(),
                      CTovVar(t.GetField(CTovVar("LIMITE"))).ToDouble()});
  });
  return rows;
}

// The letters and digits of a text: what a masked field shows of what was typed.
std::string Alnum(const std::string& text)
{
  std::string out;
  for (char c : text)
    if (std::isalnum(static_cast<unsigned char>(c)))
      out += c;
  return out;
}

// The typing of one record form: each text typed into its field, then F10
// ("Confirmar").
std::vector<std::function<bool()>> FillForm(const std::vector<std::pair<int, std::string>>& fields)
{
  std::vector<std::function<bool()>> steps;
  steps.push_back([] {
    CTovFrame* form = ShownFrame("Clientes - Edição");
    if (!form)
      return false;
    if (!Focused(form)) {
      form->Raise();
      return false;
    }
    return true;
  });
  for (const auto& field : fields) {
    const int index = field.first;
    const std::string text = field.second;
    auto control = [index]() -> wxTextCtrl* {
      CTovFrame* form = ShownFrame("Clientes - Edição");
      if (!form)
        return nullptr;
      return dynamic_cast<wxTextCtrl*>(static_cast<CTovPeg*>(form->GetOwner())->GetFieldControl(index)->GetWindow());
    };
    steps.push_back([control, text] {
      wxTextCtrl* edit = control();
      if (!edit)
        return false;
      edit->SetFocus();
      wxUIActionSimulator sim;
      // Select what the field holds, then type over it.
      sim.Char(WXK_END);
      sim.Char(WXK_HOME, wxMOD_SHIFT);
      sim.Char(WXK_BACK);
      sim.Text(text.c_str());
      return true;
    });
    // The keys reach the field a little later: the next field waits for them.
    steps.push_back([control, text] {
      wxTextCtrl* edit = control();
      return edit && Alnum(FromWx(edit->GetValue())).rfind(Alnum(text), 0) == 0;
    });
  }
  steps.push_back([] {
    wxUIActionSimulator().Char(WXK_F10);
    return true;
  });
  return steps;
}

class CustomersAppTest : public guitest::ToolkitSuite {
 protected:
  static void SetUpTestSuite() { StartSuite("sample_clientes_db_gui_test"); }
};

TEST_F(CustomersAppTest, ACustomersDayFromTheMainWindow)
{
  const std::string folder = fbtest::Folder() + "/clientes";
  mkdir(folder.c_str(), 0755);
  const std::string db = folder + "/clientes.fdb";
  // Every box the application shows is seen here (and answered OK or No
  // unless an answer is queued).
  fbtest::ScriptedUser user;
  driptest::Watchdog watchdog(240);
  ASSERT_TRUE(StartCustomersApp(db)) << "a new database is created and its tables made";
  ASSERT_TRUE(Committed(db).empty());
  wxFrame* main = OpenMainWindow(folder);
  guitest::Pump(300);

  // The record list.
  ClickButton(main, CMD_CUSTOMERS);
  ASSERT_TRUE(guitest::PumpUntil([] { return ShownFrame("Clientes") != nullptr; }));
  CTovFrame* listFrame = ShownFrame("Clientes");
  auto* list = static_cast<CTovCad*>(listFrame->GetOwner());
  TovGrid* grid = list->GetGrid();
  ASSERT_NE(grid, nullptr);

  // Three customers through the Insert key and their forms (fields: 1 code,
  // 2 name, 3 city, 4 limit).
  const std::vector<std::vector<std::pair<int, std::string>>> typed = {
      {{2, "Ana Souza"}, {3, "Santos"}, {4, "1500"}},
      {{2, "Bruno Lima"}, {3, "Recife"}, {4, "250"}},
      {{2, "Carla Dias"}, {3, "Natal"}, {4, "40"}},
  };
  for (const auto& fields : typed) {
    Steps steps(FillForm(fields));
    grid->SetFocus();
    ASSERT_TRUE(guitest::PumpUntil([&] { return Focused(listFrame); }));
    wxUIActionSimulator().Char(WXK_INSERT);
    ASSERT_TRUE(guitest::PumpUntil([&] { return steps.Done() && !ShownFrame("Clientes - Edição"); }, 30000))
        << "the form of " << fields[0].second;
    ASSERT_TRUE(user.Seen().empty()) << user.Seen()[0];
  }
  std::vector<Row> rows = Committed(db);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].name, "Ana Souza");
  EXPECT_EQ(rows[0].city, "Santos");
  EXPECT_DOUBLE_EQ(rows[0].limit, 1500);
  EXPECT_EQ(rows[1].code.size(), 6u) << "codes come zero-filled from the generator";
  EXPECT_EQ(rows[2].name, "Carla Dias");

  // F10 searches again: the list shows the three.
  grid->SetFocus();
  ASSERT_TRUE(guitest::PumpUntil([&] { return Focused(listFrame); }));
  wxUIActionSimulator().Char(WXK_F10);
  ASSERT_TRUE(guitest::PumpUntil([&] { return grid->GetLineCount() == 3; })) << grid->GetLineCount();

  // Bruno moves to Olinda: a double click on his line opens his form.
  const int32_t bruno = LineOf(grid, "Bruno Lima");
  ASSERT_GE(bruno, 0);
  {
    Steps steps(FillForm({{3, "Olinda"}}));
    wxRect cell = grid->GetCellRect(bruno, 1);
    wxUIActionSimulator sim;
    sim.MouseMove(grid->ClientToScreen(wxPoint(cell.x + cell.width / 2, cell.y + cell.height / 2)));
    guitest::Pump(100);
    sim.MouseDblClick();
    ASSERT_TRUE(guitest::PumpUntil([&] { return steps.Done() && !ShownFrame("Clientes - Edição"); }, 30000));
  }
  rows = Committed(db);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1].city, "Olinda");
  // The list shows the saved change on his line at once, without a new search.
  ASSERT_EQ(grid->GetLineCount(), 3);
  ASSERT_EQ(LineOf(grid, "Bruno Lima"), bruno);
  EXPECT_EQ(Trim(CTovVar(grid->GetCellText(bruno, 2).c_str())).GetText(), std::string("Olinda"));
  EXPECT_EQ(Trim(CTovVar(grid->GetCellText(bruno, 3).c_str())).GetText(), std::string("250,00"));

  // Carla goes: a click selects her line alone, Delete asks, Yes deletes.
  {
    user.Answer(ANSWER_YES);
    ASSERT_TRUE(guitest::PumpUntil([&] { return grid->GetLineCount() == 3; }));
    const int32_t carla = LineOf(grid, "Carla Dias");
    ASSERT_GE(carla, 0);
    wxRect cell = grid->GetCellRect(carla, 1);
    wxUIActionSimulator sim;
    sim.MouseMove(grid->ClientToScreen(wxPoint(cell.x + cell.width / 2, cell.y + cell.height / 2)));
    guitest::Pump(100);
    sim.MouseClick();
    ASSERT_TRUE(guitest::PumpUntil([&] { return grid->IsSelected(carla, 0) && !grid->IsSelected(bruno, 0); }));
    sim.Char(WXK_DELETE);
    ASSERT_TRUE(guitest::PumpUntil([&] { return Committed(db).size() == 2; }, 15000))
        << Committed(db).size();
    EXPECT_EQ(user.Seen(), std::vector<std::string>{"Confirma a exclusão?"});
  }
  const size_t seenBefore = user.Seen().size();
  listFrame->Close(true);
  guitest::Pump(200);

  // The totals macro over the rows.
  ClickButton(main, CMD_TOTALS);
  ASSERT_TRUE(guitest::PumpUntil([&] { return user.Seen().size() == seenBefore + 1; }));
  EXPECT_EQ(user.Seen().back(), "Clientes: 2\nLimite total: 1.750,00");

  // The band report to PDF: the title, a band per customer and the total.
  {
    ClickButton(main, CMD_REPORT_PDF);
    ASSERT_TRUE(guitest::PumpUntil([&] { return user.Seen().size() == seenBefore + 2; }, 30000));
    EXPECT_EQ(user.Seen().back(), "Relatório gravado em " + folder + "/clientes.pdf");
    std::string text = printtest::Run("pdftotext -layout '" + folder + "/clientes.pdf' -");
    // pdftotext writes UTF-8.
    for (const char* expected : {"Clientes - p\xc3\xa1gina 1", "Ana Souza", "Santos", "1.500,00", "Bruno Lima", "Olinda",
                                 "250,00", "Total: 2 clientes, limite 1.750,00"})
      EXPECT_NE(text.find(expected), std::string::npos) << expected << " in:\n" << text;
    EXPECT_EQ(text.find("Carla"), std::string::npos) << text;
  }

  // The preview on the private scheduler's queue, closed by its user.
  if (printtest::HaveScheduler()) {
    gCustomersPrinter = CTovVar("VantiroPPD");
    bool seen = false;
    Steps steps({[&] {
      CTovFrame* frame = ShownFrame("Previsualizando - Clientes");
      if (!frame)
        return false;
      seen = true;
      frame->Close();
      return true;
    }});
    ClickButton(main, CMD_REPORT_PREVIEW);
    EXPECT_TRUE(guitest::PumpUntil([&] { return steps.Done(); }, 30000));
    EXPECT_TRUE(seen) << "the preview window was shown";
  }

  // The letter template: typed into, confirmed, stored with its marks.
  {
    const std::string path = folder + "/carta.html";
    Steps steps({
        [] { return gHtmlEditorCurrent && GetHtmlEditorState().screen; },
        [] {
          // Typed where the letter begins, as the editing surface's own
          // insertion does it.
          editortest::InEditor("var p = document.querySelector('p'); var r = document.createRange();"
                               "r.setStart(p, 0); r.collapse(true); var s = getSelection();"
                               "s.removeAllRanges(); s.addRange(r);"
                               "document.execCommand('insertText', false, 'Recife, 1 de maio. '); true");
          return true;
        },
        [] {
          return guitest::ClickTool(GetHtmlEditorState().screen->GetToolBar(), HTML_TOOL_CONFIRM);
        },
    });
    ClickButton(main, CMD_LETTER);
    ASSERT_TRUE(guitest::PumpUntil([&] { return steps.Done() && !gHtmlEditorCurrent; }, 60000));
    std::string stored = printtest::ReadFile(path);
    EXPECT_NE(stored.find("Recife, 1 de maio."), std::string::npos) << stored;
    for (const char* mark : {"<!--NOME-->", "<!--CIDADE-->", "<!--LIMITE-->"})
      EXPECT_NE(stored.find(mark), std::string::npos) << mark << " in " << stored;
  }

  EXPECT_EQ(user.Seen().size(), seenBefore + 2) << user.Seen().back();
  main->Destroy();
  guitest::Pump(100);
  StopCustomersApp();
}

// The declared key on RECNO (every positioning looks a row up by it) and the
// index by name exist once the application has started, on a new database
// and on one whose indexes were lost.
TEST_F(CustomersAppTest, TheDeclaredIndexesAreMade)
{
  const std::string folder = fbtest::Folder() + "/clientes_indices";
  mkdir(folder.c_str(), 0755);
  const std::string db = folder + "/clientes.fdb";
  fbtest::ScriptedUser user;
  driptest::Watchdog watchdog(120);
  auto indexes = [&db] {
    std::vector<std::string> names;
    fbtest::ReadElsewhere(db, "CLIENTES", -2, [&](CTovTable& t) {
      if (!t.Query(CTovVar("SELECT 0 AS RECNO, TRIM(RDB$INDEX_NAME) AS NOME FROM RDB$INDICES "
                           "WHERE RDB$RELATION_NAME = 'CLIENTES' ORDER BY 2")))
        return;
      for (; !t.IsEof(); t.Next())
        names.push_back(Trim(CTovVar(t.GetField(CTovVar("NOME")))).GetText());
    });
    return names;
  };
  const std::vector<std::string> declared = {"CLIENTES_NOME", "CLIENTES_RECNO"};

  ASSERT_TRUE(StartCustomersApp(db));
  StopCustomersApp();
  EXPECT_EQ(indexes(), declared) << "on a new database";

  ASSERT_TRUE(fbtest::RawExecute(db, "DROP INDEX CLIENTES_NOME"));
  ASSERT_TRUE(fbtest::RawExecute(db, "DROP INDEX CLIENTES_RECNO"));
  ASSERT_TRUE(indexes().empty());
  {
    guitest::AnswerScreen right("Índice não encontrado", "kestrel wynd", WXK_RETURN);
    EXPECT_TRUE(StartCustomersApp(db));
    EXPECT_TRUE(right.Shown()) << "making an index asks the administrator";
    StopCustomersApp();
  }
  EXPECT_EQ(indexes(), declared) << "on a database whose indexes were lost";
  EXPECT_TRUE(user.Seen().empty()) << user.Seen().front();
}

// The database the start-up program hands over lies wherever the user keeps
// it: in a folder with accents (the path a program text, CP1252), opened by
// a program that began, as a plain toolkit program does, in the "C" locale.
// The main window at the size it opens with shows every button whole: none
// gets less height than it needs (GTK draws such a button as a sliver).
TEST_F(CustomersAppTest, TheMainWindowShowsEveryButtonWhole)
{
  const std::string folder = fbtest::Folder() + "/janela";
  mkdir(folder.c_str(), 0755);
  wxFrame* main = OpenMainWindow(folder);
  // Shown, placed by the window manager and laid out at its own size.
  ASSERT_TRUE(guitest::PumpUntil([&] { return main->IsShownOnScreen(); }));
  guitest::Pump(500);
  EXPECT_FALSE(guitest::SaveScreenshot(main, "sample_main_window").empty());
  const wxSize client = main->GetClientSize();
  for (int id = CMD_CUSTOMERS; id <= CMD_LETTER; ++id) {
    auto* button = dynamic_cast<wxButton*>(main->FindWindow(id));
    ASSERT_NE(button, nullptr) << id;
    SCOPED_TRACE(FromWx(button->GetLabel()));
    const wxRect rect(main->ScreenToClient(button->GetScreenPosition()), button->GetSize());
    EXPECT_GE(rect.height, button->GetBestSize().y);
    EXPECT_GE(rect.width, button->GetBestSize().x);
    EXPECT_LE(rect.GetBottom(), client.y - 1) << "inside the window";
  }
  main->Destroy();
  guitest::Pump(100);
}

TEST_F(CustomersAppTest, ADatabaseInAFolderWithAccentsOpens)
{
  std::setlocale(LC_CTYPE, "C");
  const std::string folder = fbtest::Folder() + "/" + reinterpret_cast<const char*>(u8"Dados de João");
  mkdir(folder.c_str(), 0755);
  const std::string file = folder + "/clientes.fdb";
  fbtest::ScriptedUser user;
  driptest::Watchdog watchdog(120);
  EXPECT_TRUE(StartCustomersApp(FromWx(wxString::FromUTF8(file.c_str()))));
  StopCustomersApp();
  EXPECT_EQ(access(file.c_str(), F_OK), 0) << "the file keeps the folder's name";
  EXPECT_TRUE(user.Seen().empty()) << user.Seen().front();
}

// A database left by an older version of the application, whose table is one
// version behind: the start asks the administrator password in the ready-made
// screen before it raises the version. A wrong password is told and changes
// nothing; the right one lets the upgrade through, and the default connection
// stays the application's own.
TEST_F(CustomersAppTest, RaisingTheTableVersionAsksTheAdministrator)
{
  const std::string folder = fbtest::Folder() + "/clientes_versao";
  mkdir(folder.c_str(), 0755);
  const std::string db = folder + "/clientes.fdb";
  fbtest::ScriptedUser user;
  driptest::Watchdog watchdog(120);
  ASSERT_TRUE(StartCustomersApp(db));
  CTovDb* own = gDatabase;
  StopCustomersApp();
  ASSERT_TRUE(fbtest::RawExecute(db, "SET GENERATOR CLIENTES_VERSION TO 0"));
  auto storedVersion = [&db] {
    int64_t value = -1;
    fbtest::ReadElsewhere(db, "CLIENTES", -2, [&](CTovTable& t) {
      if (t.Query(CTovVar("SELECT 0 AS RECNO, GEN_ID(CLIENTES_VERSION, 0) FROM RDB$DATABASE")))
        value = CTovVar(t.GetColumnValue(1)).ToInt64();
    });
    return value;
  };

  const char* const title = "Versão desatualizada da tabela Clientes";
  {
    guitest::AnswerScreen wrong(title, "errada", WXK_RETURN);
    EXPECT_FALSE(StartCustomersApp(db));
    EXPECT_TRUE(wrong.Shown());
    ASSERT_EQ(user.Seen().size(), 1u);
    EXPECT_NE(user.Seen()[0].find(title), std::string::npos) << user.Seen()[0];
    EXPECT_NE(user.Seen()[0].find("A senha do administrador está incorreta"), std::string::npos) << user.Seen()[0];
    StopCustomersApp();
  }
  EXPECT_EQ(storedVersion(), 0);

  {
    // No users table: the master word, typed in lower case as the field
    // turns it to upper case.
    guitest::AnswerScreen right(title, "kestrel wynd", WXK_RETURN);
    EXPECT_TRUE(StartCustomersApp(db));
    EXPECT_TRUE(right.Shown());
    EXPECT_EQ(user.Seen().size(), 1u) << user.Seen().back();
    EXPECT_EQ(gDatabase, own) << "the application's connection is the default one";
    StopCustomersApp();
  }
  EXPECT_EQ(storedVersion(), 0x2000001);
}

}  // namespace

// Record grids over real tables on the embedded Firebird engine: the line
// query, editing, inserting and deleting with and without auto-post (read
// back through a second attachment), the record-lock wait, and a grid over
// an in-memory list.
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/uiaction.h>

#include "base/messages.h"
#include "database/fbtest.h"
#include "database/tovdb.h"
#include "database/tovtable.h"
#include "grid/celleditors.h"
#include "grid/ctgrid.h"
#include "screens/gui_fixture.h"

namespace {

std::string* path_ = nullptr;

// The committed rows of one order as "NOME:QTD" in RECNO order, read through
// an attachment of their own.
std::string CommittedItems(int pedido)
{
  std::string all;
  bool read = fbtest::ReadElsewhere(*path_, "ITENS", -2, [&](CTovTable& t) {
    CTovVar params(ListDim{1, 1});
    params.Item(1) = CTovVar(pedido);
    t.QueryWithParams("SELECT RECNO, NOME, QTD FROM ITENS WHERE PEDIDO = ? ORDER BY RECNO", params);
    while (!t.IsEof()) {
      CTovVar nome(t.GetField("NOME")), qtd(t.GetField("QTD"));
      all += (all.empty() ? "" : "|") + std::string(nome.TextView()) + ":" + std::to_string(qtd.ToInt());
      t.Next();
    }
  });
  return read ? all : "no connection";
}

class RecordGridTest : public FrameGuiTest {
 protected:
  static void SetUpTestSuite()
  {
    GuiTest::SetUpTestSuite();
    path_ = new std::string(fbtest::CreateDatabase("recordgrid"));
    fbtest::RawScript(*path_, fbtest::FixtureStatements("grid_tables.sql"));
    fbtest::OpenDefault(*path_);
  }

  void SetUp() override
  {
    GuiTest::SetUp();
    if (IsSkipped() || HasFailure())
      return;
    // An unexpected box fails the test instead of waiting for a user.
    SetMessageAnswerHook([](const char* message, const char*, int32_t) {
      ADD_FAILURE() << "unexpected message: " << message;
      return int32_t(ANSWER_CANCEL);
    });
    frame_ = new wxFrame(nullptr, wxID_ANY, wxString::FromAscii("grade"), wxPoint(30, 30), wxSize(520, 360));
    panel_ = new wxPanel(frame_);
    panel_->Bind(GridCtrlEventTag(), [this](CTGridEvt& e) {
      notes_.push_back(e.GetCode());
      if (e.GetCode() == vetoCode_)
        e.SetResult(1);
    });
    frame_->Show();
    guitest::Pump(50);
  }

  // An order's grid: items linked by PEDIDO, columns NOME and QTD.
  CTGrid* OrderGrid(CTovTable* table, int pedido, bool autoPost)
  {
    CTGrid::Params p;
    p.parent = panel_;
    p.id = 700;
    p.width = 480;
    p.height = 300;
    p.table = table;
    p.linkField = "PEDIDO";
    p.orderBy = "RECNO";
    p.autoPost = autoPost;
    auto* grid = new CTGrid(p);
    grid->AddColumn("Nome", "NOME", 200, new CTGEdi(grid, 1, EDI_TEXT, 30, ""));
    grid->AddColumn("Qtd", "QTD", 80, new CTGEdi(grid, 2, EDI_NUMBER, 6, ""));
    grid->SetValue(CTovVar(pedido));
    return grid;
  }

  // Types a value into a cell as the editor would leave it, then ends the edit.
  static void Edit(TovGrd* grid, int32_t line, int32_t column, const CTovVar& value)
  {
    auto* editor = static_cast<CTGridCtrl*>(grid->GetColumnEditor(column));
    editor->StoreValue(grid, value, line, column);
    grid->SendEvent(kGridEditEnded, line, column);
  }

  static std::vector<std::string> Names(TovGrd* grid)
  {
    std::vector<std::string> out;
    for (int32_t l = 0; l < grid->GetLineCount(); ++l)
      out.push_back(grid->GetLineTitle(l) + std::string("=") + grid->GetCellText(l, 0));
    return out;
  }

  wxPanel* panel_ = nullptr;
  std::vector<int32_t> notes_;
  int32_t vetoCode_ = -100;
};

TEST_F(RecordGridTest, LineQueryTexts)
{
  CTovTable table("ITENS");
  CTGrid::Params p;
  p.parent = panel_;
  p.table = &table;
  p.linkField = "PEDIDO";
  {
    CTGrid grid(p);
    grid.SetValue(CTovVar(12));
    CTGridQuery q = grid.BuildQuery(CTovVar(""));
    EXPECT_EQ(std::string(q.sql.TextView()), "SELECT DR000.* FROM ITENS DR000  WHERE (DR000.PEDIDO  =  ?)");
    ASSERT_EQ(q.params.Count(), 1);
    EXPECT_EQ(q.params.Item(1).ToInt(), 12);
    // The filter follows the link.
    q = grid.BuildQuery(CTovVar("DR000.QTD > 0"));
    EXPECT_EQ(std::string(q.sql.TextView()),
              "SELECT DR000.* FROM ITENS DR000  WHERE (DR000.PEDIDO  =  ?) AND DR000.QTD > 0");
  }
  {
    // Array form: an empty value leaves its condition out unless marked "*".
    const char* names[] = {"NOME", "*QTD", nullptr};
    CTGrid::Params a = p;
    a.linkField = nullptr;
    a.linkFields = names;
    a.joins = CTovVar(ListDim{0, 1});
    a.joins.Append(CTovVar("JOIN CIDADES C1 ON C1.RECNO = DR000.QTD "));
    a.joins.Append(CTovVar("JOIN CIDADES C2 ON C2.RECNO = DR000.PEDIDO"));
    a.selectList = "DR000.RECNO,DR000.NOME";  // a record grid's rows are known by their RECNO
    a.orderBy = "DR000.NOME";
    CTGrid grid(a);
    CTovVar link(ListDim{0, 1});
    link.Append(CTovVar(""));
    link.Append(CTovVar(3));
    grid.SetValue(link);
    CTGridQuery q = grid.BuildQuery(CTovVar(""));
    EXPECT_EQ(std::string(q.sql.TextView()),
              "SELECT DR000.RECNO,DR000.NOME FROM (ITENS DR000 JOIN CIDADES C1 ON C1.RECNO = DR000.QTD )JOIN CIDADES C2 ON "
              "C2.RECNO = DR000.PEDIDO WHERE (DR000.QTD  =  ?) ORDER BY DR000.NOME");
    ASSERT_EQ(q.params.Count(), 1);
    EXPECT_EQ(q.params.Item(1).ToInt(), 3);
  }
  {
    // No link: no condition group; a filter then opens the WHERE clause.
    CTGrid::Params n = p;
    n.linkField = nullptr;
    CTGrid grid(n);
    EXPECT_EQ(std::string(grid.BuildQuery(CTovVar("")).sql.TextView()), "SELECT DR000.* FROM ITENS DR000 ");
    EXPECT_EQ(std::string(grid.BuildQuery(CTovVar("QTD = 1")).sql.TextView()),
              "SELECT DR000.* FROM ITENS DR000  WHERE QTD = 1");
  }
  {
    // A quote in a link text is a value, not SQL.
    CTGrid::Params q = p;
    q.linkField = "NOME";
    CTGrid grid(q);
    grid.SetValue(CTovVar("x' OR 1=1 --"));
    EXPECT_EQ(grid.GetLineCount(), 1);  // only "Novo"
  }
  table.Rollback();
}

TEST_F(RecordGridTest, EditInsertDeleteWithoutAutoPostCommitOnlyWhenTheOwnerCommits)
{
  CTovTable table("ITENS");
  CTGrid* grid = OrderGrid(&table, 1, false);
  ASSERT_EQ(grid->GetLineCount(), 1);
  EXPECT_STREQ(grid->GetLineTitle(0), "Novo");

  // Insert through the "Novo" header: the link field gets the master value.
  grid->SendEvent(kGridRowHeaderClick, 0, -1);
  ASSERT_EQ(grid->GetLineCount(), 2);
  EXPECT_STREQ(grid->GetLineTitle(0), "Del.");
  EXPECT_EQ(grid->GetLineKey(0), 101);
  Edit(grid, 0, 0, CTovVar("Parafuso"));
  Edit(grid, 0, 1, CTovVar(7));
  EXPECT_EQ(grid->GetCellText(0, 0), "Parafuso");
  EXPECT_EQ(grid->GetCellValue(0, 1).ToInt(), 7);
  EXPECT_TRUE(grid->IsModified());
  EXPECT_EQ(CommittedItems(1), "");

  grid->SendEvent(kGridRowHeaderClick, 1, -1);
  Edit(grid, 1, 0, CTovVar("Porca"));
  ASSERT_TRUE(table.Commit());
  EXPECT_EQ(CommittedItems(1), "Parafuso:7|Porca:0");

  // A fresh grid reads the committed lines back; deleting one removes its record.
  grid->Destroy();
  grid = OrderGrid(&table, 1, false);
  ASSERT_EQ(grid->GetLineCount(), 3);
  EXPECT_EQ(grid->GetCellText(1, 0), "Porca");
  grid->SendEvent(kGridRowHeaderClick, 0, -1);
  ASSERT_EQ(grid->GetLineCount(), 2);
  EXPECT_EQ(grid->GetCellText(0, 0), "Porca");
  EXPECT_TRUE(grid->IsSelected(0, 0));
  ASSERT_TRUE(table.Commit());
  EXPECT_EQ(CommittedItems(1), "Porca:0");
  grid->Destroy();
}

TEST_F(RecordGridTest, AutoPostCommitsEveryChangeAtOnce)
{
  CTovTable table("ITENS");
  CTGrid* grid = OrderGrid(&table, 2, true);
  grid->SendEvent(kGridRowHeaderClick, 0, -1);
  EXPECT_EQ(CommittedItems(2), ":0");
  Edit(grid, 0, 0, CTovVar("Arruela"));
  Edit(grid, 0, 1, CTovVar(3));
  EXPECT_EQ(CommittedItems(2), "Arruela:3");
  // Committed at once: nothing is pending for the owner.
  EXPECT_FALSE(grid->IsModified());

  // Vetoed insertions and deletions do nothing.
  vetoCode_ = kGrdInsertRequested;
  grid->SendEvent(kGridRowHeaderClick, 1, -1);
  EXPECT_EQ(grid->GetLineCount(), 2);
  vetoCode_ = kGrdDeleteRequested;
  grid->SendEvent(kGridRowHeaderClick, 0, -1);
  EXPECT_EQ(grid->GetLineCount(), 2);
  vetoCode_ = -100;

  grid->SendEvent(kGridRowHeaderClick, 0, -1);
  EXPECT_EQ(grid->GetLineCount(), 1);
  EXPECT_EQ(CommittedItems(2), "");
  grid->Destroy();
}

TEST_F(RecordGridTest, LockWaitGivesUpWithoutStoringThenSucceeds)
{
  fbtest::RawExecute(*path_, "INSERT INTO ITENS (RECNO, PEDIDO, NOME, QTD) VALUES (50, 3, 'Prego', 1)");
  CTovDb second;
  ASSERT_TRUE(second.Open("SYSDBA", "", path_->c_str()));
  fbtest::ScriptedUser user;
  {
    CTovTable theirs("ITENS", false, false, nullptr, 50, &second);
    ASSERT_TRUE(theirs.LockRecord());

    CTovTable table("ITENS");
    CTGrid* grid = OrderGrid(&table, 3, false);
    ASSERT_EQ(grid->GetLineCount(), 2);
    // No answer queued: the waiting message is cancelled and the user told.
    Edit(grid, 0, 1, CTovVar(9));
    EXPECT_EQ(grid->GetCellValue(0, 1).ToInt(), 1);
    ASSERT_GE(user.Seen().size(), 2u);
    EXPECT_EQ(user.Seen().front(), "Aguardando liberação da tabela");
    EXPECT_NE(user.Seen().back().find("não foi gravada"), std::string::npos);
    user.Forget();

    // A DELETE refused by the other attachment's lock keeps the line.
    grid->SendEvent(kGridRowHeaderClick, 0, -1);
    EXPECT_EQ(grid->GetLineCount(), 2);
    EXPECT_EQ(grid->GetCellText(0, 0), "Prego");
    user.Forget();

    // The other attachment lets go while this one waits: the change is stored.
    std::thread release([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      theirs.Commit();
    });
    for (int i = 0; i < 100; ++i)
      user.Answer(ANSWER_OK);
    Edit(grid, 0, 1, CTovVar(9));
    release.join();
    EXPECT_EQ(grid->GetCellValue(0, 1).ToInt(), 9);
    ASSERT_TRUE(table.Commit());
    EXPECT_EQ(CommittedItems(3), "Prego:9");
    grid->Destroy();
  }
  second.Close();
}

TEST_F(RecordGridTest, ListBoundGridInsertsEditsDeletesAndSorts)
{
  CTovVar rows(ListDim{0, 1});
  for (const char* name : {"Bruno", "Ana"}) {
    CTovVar row(ListDim{0, 1});
    row.Append(CTovVar(name));
    row.Append(CTovVar(int(std::string(name).size())));
    rows.Append(row);
  }
  CTovVar initialName(""), initialAge(18);
  auto* grid = new CTGrid(panel_, 701, 300, 200, &rows, 1, kCTGridSortList, nullptr, false);
  grid->AddFieldColumn("Nome", &initialName, 120, new CTGEdi(grid, 1, EDI_TEXT, 20, ""));
  grid->AddFieldColumn("Idade", &initialAge, 60, new CTGEdi(grid, 2, EDI_NUMBER, 3, ""));
  grid->ReloadLines();
  ASSERT_EQ(grid->GetLineCount(), 3);
  EXPECT_EQ(grid->GetCellText(1, 0), "Ana");

  Edit(grid, 1, 1, CTovVar(30));
  EXPECT_EQ(rows.Item(2).Item(2).ToInt(), 30);

  grid->SendEvent(kGridRowHeaderClick, 2, -1);
  ASSERT_EQ(rows.Count(), 3);
  EXPECT_EQ(rows.Item(3).Count(), 3);  // two bound columns and one extra element
  EXPECT_EQ(rows.Item(3).Item(2).ToInt(), 18);
  Edit(grid, 2, 0, CTovVar("Carla"));
  EXPECT_EQ(std::string(rows.Item(3).Item(1).TextView()), "Carla");

  // A header click sorts the list itself by that column.
  grid->SendEvent(kGridColumnHeaderClick, -1, 0);
  EXPECT_EQ(std::string(rows.Item(1).Item(1).TextView()), "Ana");
  EXPECT_EQ(grid->GetCellText(0, 0), "Ana");
  EXPECT_EQ(grid->GetCellText(2, 0), "Carla");

  grid->SendEvent(kGridRowHeaderClick, 0, -1);
  ASSERT_EQ(rows.Count(), 2);
  EXPECT_EQ(std::string(rows.Item(1).Item(1).TextView()), "Bruno");
  EXPECT_TRUE(grid->IsModified());
  grid->Destroy();
}

int32_t SkipEveryRow(CTGrid*, int32_t code, int32_t, int32_t, int32_t defaultAnswer)
{
  return code == kGrdNextLine ? 1 : defaultAnswer;
}

TEST_F(RecordGridTest, RowFlagsSkippedRowsAndLoadingThatNeverWritesBack)
{
  fbtest::RawExecute(*path_, "INSERT INTO ITENS (RECNO, PEDIDO, NOME, QTD, SITUACAO) VALUES (60, 4, 'Cola', 2, 'C')");
  CTovTable table("ITENS");
  CTGrid::Params p;
  p.parent = panel_;
  p.width = 300;
  p.height = 200;
  p.table = &table;
  p.linkField = "PEDIDO";
  p.options = kGrdNoInsert | kGrdNoDelete;
  {
    CTGrid grid(p);
    CTovVar values(ListDim{0, 1});
    values.Append(CTovVar("A"));
    values.Append(CTovVar("B"));
    auto* choice = new CTGChoice(&grid, 1, &values);
    choice->Append(wxString::FromAscii("Aberto"));
    choice->Append(wxString::FromAscii("Baixado"));
    grid.AddColumn("Situação", "SITUACAO", 80, choice);
    grid.SetValue(CTovVar(4));
    // No "Novo" line, no caption; neither header click does anything.
    ASSERT_EQ(grid.GetLineCount(), 1);
    EXPECT_STREQ(grid.GetLineTitle(0), "");
    EXPECT_EQ(grid.GetCellText(0, 0), " ");  // C is none of the items
    notes_.clear();
    grid.SendEvent(kGridRowHeaderClick, -1, -1);
    grid.SendEvent(kGridRowHeaderClick, 0, -1);
    EXPECT_EQ(grid.GetLineCount(), 1);
    EXPECT_EQ(std::count(notes_.begin(), notes_.end(), kGrdInsertRequested), 0);
    EXPECT_EQ(std::count(notes_.begin(), notes_.end(), kGrdDeleteRequested), 0);
    EXPECT_FALSE(grid.IsModified());
  }
  ASSERT_TRUE(table.Commit());
  CTovDb other;
  ASSERT_TRUE(other.Open("SYSDBA", "", path_->c_str()));
  {
    CTovTable row("ITENS", false, false, nullptr, 60, &other);
    EXPECT_EQ(CTovVar(row.GetField("SITUACAO")), CTovVar("C"));
    row.Rollback();
  }
  other.Close();

  // A line callback that skips every row leaves only the "Novo" line.
  p.options = 0;
  p.callback = &SkipEveryRow;
  CTGrid skipping(p);
  skipping.SetValue(CTovVar(4));
  ASSERT_EQ(skipping.GetLineCount(), 1);
  EXPECT_STREQ(skipping.GetLineTitle(0), "Novo");
  table.Rollback();
}

TEST_F(RecordGridTest, ANewLineOpensItsEditorOnceTheClickIsDone)
{
  CTovTable table("ITENS");
  CTGrid* grid = OrderGrid(&table, 5, false);
  grid->SendEvent(kGridRowHeaderClick, 0, -1);
  EXPECT_FALSE(grid->IsEditing());
  EXPECT_TRUE(guitest::PumpUntil([grid] { return grid->IsEditing(); }));
  EXPECT_EQ(grid->GetEditLine(), 0);
  EXPECT_EQ(grid->GetEditColumn(), 0);
  EXPECT_EQ(std::count(notes_.begin(), notes_.end(), kGrdLineInserted), 1);
  grid->EndEdit();
  table.Rollback();
  grid->Destroy();
}

// An auto-post grid of an order with three choice columns, one per way of
// mapping items: values A/B over NOME, codes AB over SITUACAO, a plain index
// of three items over QTD. values must outlive the grid.
CTGrid* ChoiceGrid(wxWindow* parent, CTovTable* table, int pedido, CTovVar& values)
{
  CTGrid::Params p;
  p.parent = parent;
  p.width = 480;
  p.height = 300;
  p.table = table;
  p.linkField = "PEDIDO";
  p.autoPost = true;
  auto* grid = new CTGrid(p);
  values = CTovVar(ListDim{0, 1});
  values.Append(CTovVar("A"));
  values.Append(CTovVar("B"));
  auto* byValue = new CTGChoice(grid, 1, &values);
  byValue->Append(wxString::FromAscii("Alfa"));
  byValue->Append(wxString::FromAscii("Beta"));
  byValue->ReadItems();
  const char* const codeItems[] = {"Aberto", "Baixado", nullptr};
  auto* byCode = new CTGChoice(grid, 2, "AB", codeItems);
  auto* byIndex = new CTGChoice(grid, 3);
  for (const char* item : {"zero", "um", "dois"})
    byIndex->Append(wxString::FromAscii(item));
  byIndex->ReadItems();
  grid->AddColumn("Nome", "NOME", 100, byValue);
  grid->AddColumn("Situação", "SITUACAO", 100, byCode);
  grid->AddColumn("Qtd", "QTD", 100, byIndex);
  grid->SetValue(CTovVar(pedido));
  return grid;
}

// NOME|SITUACAO|QTD of a record as another attachment reads it.
std::string CommittedChoices(int64_t recno)
{
  std::string out = "no connection";
  fbtest::ReadElsewhere(*path_, "ITENS", recno, [&](CTovTable& t) {
    CTovVar nome(t.GetField("NOME")), situacao(t.GetField("SITUACAO")), qtd(t.GetField("QTD"));
    out = std::string(nome.TextView()) + "|" + std::string(situacao.TextView()) + "|" + std::to_string(qtd.ToInt());
  });
  return out;
}

// A single click opens a choice cell's editor; leaving it without choosing
// must not put an item in place of a value the items do not know. Each
// column over a record that holds something else.
TEST_F(RecordGridTest, LeavingAChoiceCellWithoutChoosingKeepsTheRecordsValue)
{
  fbtest::RawExecute(*path_,
                     "INSERT INTO ITENS (RECNO, ACAO, PEDIDO, NOME, QTD, SITUACAO) VALUES (70, 'I', 6, 'C', 7, 'C')");
  CTovTable table("ITENS");
  CTovVar values;
  CTGrid* grid = ChoiceGrid(panel_, &table, 6, values);
  ASSERT_EQ(grid->GetLineCount(), 2);
  // The first click must reach a window that is there and has the focus
  // (on a loaded machine the window manager may still be mapping it).
  frame_->Raise();
  grid->SetFocus();
  ASSERT_TRUE(guitest::PumpUntil([grid] { return wxWindow::FindFocus() == grid; }));
  guitest::Pump(100);

  // The cell itself, not the room its editor takes beyond it.
  auto centre = [grid](int32_t column) {
    wxRect r = grid->GetCellRect(0, column);
    Grid_Format f = grid->GetCellFormat(0, column);
    return wxPoint(r.x + f.editLeft + grid->GetColumnWidth(column) / 2, r.y + f.editTop + grid->GetLineHeight(0) / 2);
  };
  for (int32_t column = 0; column < 3; ++column) {
    EXPECT_EQ(grid->GetCellText(0, column), " ") << column;
    guitest::ClickAt(grid, centre(column));
    EXPECT_TRUE(guitest::PumpUntil([&] { return grid->IsEditing() && grid->GetEditColumn() == column; }))
        << column;
    // Away to the empty part of the grid, below its lines.
    guitest::ClickAt(grid, wxPoint(centre(column).x, 260));
    EXPECT_TRUE(guitest::PumpUntil([&] { return !grid->IsEditing(); })) << column;
    EXPECT_EQ(CommittedChoices(70), "C|C|7") << column;
    EXPECT_EQ(grid->GetCellText(0, column), " ") << column;
  }
  grid->Destroy();
  table.Rollback();
}

// A new record has nothing in its choice fields: every column shows its first
// item and the record is committed with the first item's value, code or index.
TEST_F(RecordGridTest, ANewRecordTakesTheFirstItemOfEveryChoiceColumn)
{
  CTovTable table("ITENS");
  CTovVar values;
  CTGrid* grid = ChoiceGrid(panel_, &table, 9, values);
  ASSERT_EQ(grid->GetLineCount(), 1);
  frame_->Raise();
  grid->SetFocus();
  ASSERT_TRUE(guitest::PumpUntil([grid] { return wxWindow::FindFocus() == grid; }));
  wxUIActionSimulator().Char(WXK_INSERT);
  ASSERT_TRUE(guitest::PumpUntil([grid] { return grid->GetLineCount() == 2 && grid->IsEditing(); }));
  // Leaving the editor the new line opened stores its cell once more.
  guitest::ClickAt(grid, wxPoint(100, 260));
  ASSERT_TRUE(guitest::PumpUntil([grid] { return !grid->IsEditing(); }));

  EXPECT_EQ(CommittedChoices(grid->GetLineKey(0)), "A|A|0");
  EXPECT_EQ(grid->GetCellText(0, 0), "Alfa");
  EXPECT_EQ(grid->GetCellText(0, 1), "Aberto");
  EXPECT_EQ(grid->GetCellText(0, 2), "zero");
  grid->Destroy();
  table.Rollback();
}

}  // namespace

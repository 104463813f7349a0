// The record list window over the customers: its tools by flags, insert with
// prefilled columns and a generated code, edit and delete waiting for record
// locks held by another attachment, the vetoes of its owner, print and grid
// notifications, the modal chooser and the remembered size.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <thread>
#include <unistd.h>

#include <wx/app.h>
#include <wx/fileconf.h>

#include "grid/tovloc_fixture.h"
#include "screens/config.h"

using namespace loctest;

namespace {

struct Seen {
  wxEventType type;
  int id;
  int64_t recno;   // the table's RECNO when the event came
  bool lockedElsewhere;  // whether another attachment could not lock it then
};

std::vector<Seen> gSeen;
std::vector<wxEventType> gVetoed;  // consumed when dispatched
CTovLoc* gList = nullptr;
const char* gPath = nullptr;
int gSaveEdits = 1;
int64_t gKeep = -1;  // the record whose gRecordDeleteType is consumed  // how EditFinished is called from the edit handler (-1: not at all)

// Whether a second attachment finds the record locked (its own lock fails).
bool LockedElsewhere(int64_t recno)
{
  bool locked = false;
  fbtest::ReadElsewhere(gPath, "CLIENTES", recno, [&](CTovTable& t) {
    if (t.IsOpen() && !t.IsEof())
      locked = !t.LockRecord();
  });
  return locked;
}

void Record(CTovJan* screen, wxEvent* event)
{
  auto* loc = static_cast<CTovLoc*>(screen);
  wxEventType type = event->GetEventType();
  int64_t recno = loc->GetTable()->IsEof() ? -1 : loc->GetTable()->GetRecno();
  bool lockedElsewhere = (type == gRecordEditType || type == gRecordDeletedType) && recno > 0 && LockedElsewhere(recno);
  gSeen.push_back({type, event->GetId(), recno, lockedElsewhere});
  bool veto = std::find(gVetoed.begin(), gVetoed.end(), type) != gVetoed.end() ||
              (type == gRecordDeleteType && recno == gKeep);
  event->Skip(!veto);
  if (type == gRecordEditType && gSaveEdits >= 0)
    loc->EditFinished(gSaveEdits == 1);
}

const wxEventType* AllTypes(size_t& n)
{
  static const wxEventType types[] = {gRecordBeforeActionType, gRecordInsertType,      gRecordCreatedType,
                                      gRecordBeforeEditType,   gRecordEditType,        gRecordInsertedType,
                                      gRecordBeforeDeleteType, gRecordDeleteType,      gRecordDeletedType,
                                      gScreenPrintType,        gRecordEditSavedType,   gRecordEditCancelledType,
                                      gRecordGridNotifyType};
  n = sizeof types / sizeof types[0];
  return types;
}

std::vector<wxEventType> Types()
{
  std::vector<wxEventType> out;
  for (const Seen& s : gSeen)
    out.push_back(s.type);
  return out;
}

}  // namespace

class RecordListTest : public SearchDbTest {
 protected:
  void SetUp() override
  {
    SearchDbTest::SetUp();
    if (IsSkipped() || HasFailure() || !table_)
      return;
    gSeen.clear();
    gVetoed.clear();
    gSaveEdits = 1;
    gKeep = -1;
    gPath = Path().c_str();
    CTovCad::SetLockRetryPause(10);
  }
  void TearDown() override
  {
    CTovCad::SetLockRetryPause(1000);
    SearchDbTest::TearDown();
  }

  // The customer list with every event recorded, shown with the flags and
  // searched for the customers whose names begin with prefix.
  CTovCad* Open(int32_t flags, const char* prefix, const char* title = "Clientes")
  {
    CTovCad* w = Build<CTovCad>(title);
    gList = w;
    size_t n = 0;
    const wxEventType* types = AllTypes(n);
    for (size_t i = 0; i < n; ++i)
      w->Bind(types[i], Record);
    w->CreateButtons(KEY_NOME, "CODIGO", flags, false);
    if (prefix) {
      nome_ = prefix;
      SearchWith(w, KEY_NOME);
      gSeen.clear();
    }
    return w;
  }

  static void SelectLines(CTovLoc* w, std::initializer_list<int32_t> lines)
  {
    w->GetGrid()->ClearSelection();
    for (int32_t l : lines)
      w->GetGrid()->Select(l, 0);
  }

  static int32_t LineOf(CTovLoc* w, int64_t recno)
  {
    for (int32_t l = 0; l < w->GetGrid()->GetLineCount(); ++l)
      if (w->GetGrid()->GetLineKey(l) == recno)
        return l;
    return -1;
  }
};

TEST_F(RecordListTest, ToolsFollowTheFlagsAndEnterSearches)
{
  CTovCad* w = Open(0, nullptr);
  wxToolBar* bar = w->GetToolBar();
  EXPECT_NE(bar->FindById(TOOL_SEARCH), nullptr);
  for (int id : {TOOL_CONFIRM, TOOL_EDIT, TOOL_INSERT, TOOL_DELETE, TOOL_PRINT})
    EXPECT_EQ(bar->FindById(id), nullptr) << id;
  nome_ = "Cliente 0000";
  w->DefaultAction();
  WaitForSearch(w);
  EXPECT_EQ(w->GetGrid()->GetLineCount(), 9);
  ASSERT_FALSE(gSeen.empty());
  EXPECT_EQ(gSeen.front().type, gRecordBeforeActionType);
  // Actions the flags do not allow do nothing.
  SelectLines(w, {0});
  w->EditSelected();
  w->DeleteSelected();
  w->InsertRecord();
  EXPECT_EQ(gSeen.size(), 1u);
  w->GetFrame()->Destroy();
  list_ = nullptr;
  guitest::Pump(30);

  CTovCad* all = Open(31, nullptr, "Todos");
  wxToolBar* tools = all->GetToolBar();
  int previous = -1;
  for (int id : {TOOL_CONFIRM, TOOL_SEARCH, TOOL_EDIT, TOOL_INSERT, TOOL_DELETE, TOOL_PRINT}) {
    int pos = tools->GetToolPos(id);
    EXPECT_GT(pos, previous) << id;
    previous = pos;
  }
}

TEST_F(RecordListTest, InsertPrefillsRealColumnsAndStoresAZeroPaddedCode)
{
  ASSERT_TRUE(fbtest::RawExecute(Path(), "SET GENERATOR CLIENTES_CODIGO TO 41"));
  auto* w = new CTovCad(nullptr, "Novos", table_);
  list_ = w;
  gList = w;
  CTovVar uf("SP");
  w->AddSearchKey("Nome");
  w->AddSearchField("Nome", Edit(w, 30), &nome_, "CLIENTES.NOME", PEG_EDITABLE, 60, PLACE_NEW_ROW);
  w->AddSearchField("Cidade", Edit(w, 30), &cidade_, "CIDADE", PEG_EDITABLE, 60, PLACE_NEW_ROW);
  // Not a column of the table: the typed value has nowhere to go.
  w->AddSearchField("UF", Edit(w, 2), &uf, "C.UF", PEG_EDITABLE, 60, PLACE_NEW_ROW);
  w->AddResultColumn("Nome", 150, LOC_SORT_TEXT, "NOME");
  size_t n = 0;
  const wxEventType* types = AllTypes(n);
  for (size_t i = 0; i < n; ++i)
    w->Bind(types[i], Record);
  w->CreateButtons(0, "CODIGO", LOC_TOOL_INSERT, false);
  nome_ = "Novo cliente";
  cidade_ = "";
  w->InsertRecord();
  EXPECT_EQ(Types(), (std::vector<wxEventType>{gRecordBeforeActionType, gRecordInsertType, gRecordCreatedType,
                                               gRecordBeforeEditType, gRecordEditType, gRecordEditSavedType,
                                               gRecordInsertedType}));
  ASSERT_EQ(gSeen.size(), 7u);
  int64_t recno = gSeen[4].recno;
  EXPECT_GT(recno, 20000);
  EXPECT_EQ(gSeen[3].id, 1);
  EXPECT_EQ(gSeen[4].id, 1);
  // The new row is committed before its edit, and locked during it.
  EXPECT_TRUE(gSeen[4].lockedElsewhere);
  EXPECT_EQ(Committed(recno, "NOME"), "Novo cliente");
  EXPECT_EQ(Committed(recno, "CODIGO"), "000042");
  EXPECT_EQ(Committed(recno, "CIDADE"), "");
  EXPECT_FALSE(LockedElsewhere(recno));
}

TEST_F(RecordListTest, VetoedAndDiscardedInsertsLeaveNoRow)
{
  CTovCad* w = Open(LOC_TOOL_INSERT, nullptr);
  nome_ = "Vetado";
  gVetoed = {gRecordInsertType};
  w->InsertRecord();
  EXPECT_EQ(Types(), (std::vector<wxEventType>{gRecordBeforeActionType, gRecordInsertType}));

  gSeen.clear();
  gVetoed = {gRecordInsertedType};
  gSaveEdits = 0;
  w->InsertRecord();
  ASSERT_EQ(gSeen.size(), 7u);
  EXPECT_EQ(gSeen[5].type, gRecordEditCancelledType);
  int64_t recno = gSeen[4].recno;
  EXPECT_EQ(Committed(recno, "NOME"), "<none>");

  // Nobody consumes the event, but the edit of the new row was cancelled.
  gSeen.clear();
  gVetoed.clear();
  w->InsertRecord();
  ASSERT_EQ(gSeen.size(), 7u);
  EXPECT_EQ(Committed(gSeen[4].recno, "NOME"), "<none>");
  nome_ = "Vetado";
  SearchWith(w, KEY_NOME);
  EXPECT_EQ(w->GetGrid()->GetLineCount(), 0);
  // A saved one stays.
  gSaveEdits = 1;
  gSeen.clear();
  w->InsertRecord();
  ASSERT_EQ(gSeen.size(), 7u);
  EXPECT_EQ(Committed(gSeen[4].recno, "NOME"), "Vetado");
}

TEST_F(RecordListTest, EditLocksTheSelectedRecordUntilTheEditEnds)
{
  CTovCad* w = Open(LOC_TOOL_EDIT, "Cliente 0030");
  fbtest::ScriptedUser user;
  w->EditSelected();
  EXPECT_EQ(user.Seen(), std::vector<std::string>{"Não há nenhum item selecionado"});
  EXPECT_TRUE(gSeen.empty());

  SelectLines(w, {3, 1});
  gSaveEdits = -1;
  w->EditSelected();
  EXPECT_EQ(Types(), (std::vector<wxEventType>{gRecordBeforeActionType, gRecordBeforeEditType, gRecordEditType}));
  ASSERT_EQ(gSeen.size(), 3u);
  EXPECT_EQ(gSeen[2].recno, 303);
  EXPECT_EQ(gSeen[2].id, 0);
  EXPECT_TRUE(gSeen[2].lockedElsewhere);
  EXPECT_TRUE(LockedElsewhere(303));
  w->EditFinished(false);
  EXPECT_FALSE(LockedElsewhere(303));
  EXPECT_EQ(gSeen.back().type, gRecordEditCancelledType);

  // A double click edits too.
  gSeen.clear();
  gSaveEdits = 1;
  w->GetGrid()->SendEvent(kGridDoubleClick, 3, 0);
  EXPECT_EQ(Types(), (std::vector<wxEventType>{gRecordBeforeActionType, gRecordBeforeEditType, gRecordEditType,
                                               gRecordEditSavedType}));
}

// A saved edit shows at once in the line of its record, as the search now
// gives that record: the columns of the record itself under whatever name
// the query gave them, and the joined table's row the edited record joins
// now (its city changed), also a column whose name in the result is a name
// of the record's table. The other record's line stays as it was.
TEST_F(RecordListTest, ASavedEditShowsTheRecordsLineAsTheSearchNowGivesIt)
{
  auto* w = new CTovCad(nullptr, "Clientes e cidades", table_);
  list_ = w;
  w->AddSearchKey("Dois", [] {
    return CTovVar("SELECT K.RECNO, K.NOME AS CLIENTE, K.CIDADE, C.NOME, C.UF FROM CLIENTES K JOIN CIDADES C "
                   "ON C.NOME = K.CIDADE WHERE K.RECNO BETWEEN 9001 AND 9002 ORDER BY K.RECNO");
  });
  w->AddResultColumn("Cliente", 100, LOC_SORT_TEXT, ":CLIENTE");
  w->AddResultColumn("Cidade do cliente", 100, LOC_SORT_TEXT, "K.CIDADE");
  w->AddResultColumn("Cidade", 100, LOC_SORT_TEXT, ":NOME");
  w->AddResultColumn("UF", 30, LOC_SORT_TEXT, "C.UF");
  w->Bind(gRecordEditType, [](CTovJan* screen, wxEvent*) {
    auto* loc = static_cast<CTovLoc*>(screen);
    CTovTable* t = loc->GetTable();
    EXPECT_TRUE(t->SetField(CTovVar("NOME"), CTovVar("Cliente 09001 mudou")));
    EXPECT_TRUE(t->SetField(CTovVar("CIDADE"), CTovVar("Santos")));
    EXPECT_TRUE(t->Post());
    EXPECT_TRUE(t->Commit());
    loc->EditFinished(true);
  });
  w->CreateButtons(0, nullptr, LOC_TOOL_EDIT, false);
  SearchWith(w, 0);
  ASSERT_EQ(w->GetGrid()->GetLineCount(), 2);
  auto line = [w](int32_t l) {
    std::vector<std::string> out;
    for (int32_t c = 0; c < 4; ++c)
      out.push_back(w->GetGrid()->GetCellText(l, c));
    return out;
  };
  EXPECT_EQ(line(0), (std::vector<std::string>{"Cliente 09001", "Recife", "Recife", "PE"}));
  SelectLines(w, {0});
  w->EditSelected();
  EXPECT_EQ(Committed(9001, "NOME"), "Cliente 09001 mudou");
  EXPECT_EQ(line(0), (std::vector<std::string>{"Cliente 09001 mudou", "Santos", "Santos", "SP"}));
  EXPECT_EQ(line(1), (std::vector<std::string>{"Cliente 09002", "Santos", "Santos", "SP"}));

  // The customers as the other tests know them.
  ASSERT_TRUE(table_->GoTo(9001, true));
  EXPECT_TRUE(table_->SetField(CTovVar("NOME"), CTovVar("Cliente 09001")));
  EXPECT_TRUE(table_->SetField(CTovVar("CIDADE"), CTovVar("Recife")));
  EXPECT_TRUE(table_->Post());
  EXPECT_TRUE(table_->Commit());
}

// A sub-select of the record's own table is described by the engine as that
// table's column, like the record's own: a saved edit leaves it as shown
// rather than put the edited record's value into it.
TEST_F(RecordListTest, ASavedEditLeavesASubSelectOfTheSameTableAsShown)
{
  auto* w = new CTovCad(nullptr, "Clientes e vizinho", table_);
  list_ = w;
  w->AddSearchKey("Dois", [] {
    return CTovVar("SELECT RECNO, NOME, (SELECT NOME FROM CLIENTES WHERE RECNO = 9003) AS VIZINHO FROM CLIENTES "
                   "WHERE RECNO BETWEEN 9001 AND 9002 ORDER BY RECNO");
  });
  w->AddResultColumn("Cliente", 100, LOC_SORT_TEXT, ":NOME");
  w->AddResultColumn("Vizinho", 100, LOC_SORT_TEXT, ":VIZINHO");
  w->Bind(gRecordEditType, [](CTovJan* screen, wxEvent*) {
    auto* loc = static_cast<CTovLoc*>(screen);
    CTovTable* t = loc->GetTable();
    EXPECT_TRUE(t->SetField(CTovVar("NOME"), CTovVar("Cliente 09001 mudou")));
    EXPECT_TRUE(t->Post());
    EXPECT_TRUE(t->Commit());
    loc->EditFinished(true);
  });
  w->CreateButtons(0, nullptr, LOC_TOOL_EDIT, false);
  SearchWith(w, 0);
  ASSERT_EQ(w->GetGrid()->GetLineCount(), 2);
  EXPECT_EQ(w->GetGrid()->GetCellText(0, 1), "Cliente 09003");
  SelectLines(w, {0});
  w->EditSelected();
  EXPECT_EQ(Committed(9001, "NOME"), "Cliente 09001 mudou");
  EXPECT_EQ(w->GetGrid()->GetCellText(0, 1), "Cliente 09003");

  ASSERT_TRUE(table_->GoTo(9001, true));
  EXPECT_TRUE(table_->SetField(CTovVar("NOME"), CTovVar("Cliente 09001")));
  EXPECT_TRUE(table_->Post());
  EXPECT_TRUE(table_->Commit());
}

namespace {

// One query shape of the saved-edit table below: the search (null: the
// plain key "Nome" of the customer list, its prefix a bound parameter), the
// result columns it shows, the record edited and what its lines show then.
struct EditShape {
  const char* name;
  const char* sql;
  std::vector<const char*> columns;
  const char* newName;
  const char* newCity;  // null: the city stays
  std::vector<std::vector<std::string>> lines;  // of the edited record, in any order
};

const char* gShapeSql = nullptr;
const char* gNewName = nullptr;
const char* gNewCity = nullptr;

int gEditsSaved = 0;

void SaveTheEdit(CTovJan* screen, wxEvent*)
{
  auto* loc = static_cast<CTovLoc*>(screen);
  CTovTable* t = loc->GetTable();
  EXPECT_TRUE(t->SetField(CTovVar("NOME"), CTovVar(gNewName)));
  if (gNewCity) {
    EXPECT_TRUE(t->SetField(CTovVar("CIDADE"), CTovVar(gNewCity)));
  }
  EXPECT_TRUE(t->Post());
  EXPECT_TRUE(t->Commit());
  loc->EditFinished(true);
  ++gEditsSaved;
}

}  // namespace

// After a saved edit the lines of the record show what the search itself
// now gives for that record: each shape is checked against its known values
// and against what a new search of the same window shows for the record.
// Derived tables and sub-selects of the record's own table, a view and a
// procedure over it are read through the search; a shape that cannot be read
// so (FOR UPDATE) still shows the record's own columns as they now are.
TEST_F(RecordListTest, ASavedEditShowsWhatTheSearchNowGivesForTheRecord)
{
  const std::vector<std::string> kAs = {"Cliente 09001 mudou"};
  const std::vector<EditShape> shapes = {
      {"derived table over a self-join, a renamed column",
       "SELECT C.RECNO, C.NOME, D.OUTRO FROM CLIENTES C JOIN (SELECT RECNO, NOME AS OUTRO FROM CLIENTES) D "
       "ON D.RECNO = C.RECNO + 1 WHERE C.RECNO BETWEEN 9000 AND 9002 ORDER BY C.RECNO",
       {":NOME", ":OUTRO"},
       "Cliente 09001 mudou",
       nullptr,
       {{"Cliente 09001 mudou", "Cliente 09002"}}},
      {"derived table over a self-join, the record's name left out",
       "SELECT V.RECNO, V.CIDADE, V.OUTRO FROM (SELECT C.RECNO, C.CIDADE, D.NOME AS OUTRO FROM CLIENTES C "
       "JOIN CLIENTES D ON D.RECNO = C.RECNO + 1) V WHERE V.RECNO BETWEEN 9000 AND 9002",
       {"V.CIDADE", ":OUTRO"},
       "Cliente 09001 mudou",
       "Santos",
       {{"Santos", "Cliente 09002"}}},
      {"derived table called like the table",
       "SELECT CLIENTES.RECNO, CLIENTES.OUTRO FROM (SELECT C.RECNO, D.NOME AS OUTRO FROM CLIENTES C "
       "JOIN CLIENTES D ON D.RECNO = C.RECNO + 1) CLIENTES WHERE CLIENTES.RECNO BETWEEN 9000 AND 9002",
       {":OUTRO"},
       "Cliente 09001 mudou",
       nullptr,
       {{"Cliente 09002"}}},
      {"derived table over a sub-select of the same table",
       "SELECT V.RECNO, V.VIZINHO FROM (SELECT RECNO, (SELECT X.NOME FROM CLIENTES X WHERE X.RECNO = "
       "CLIENTES.RECNO + 1) AS VIZINHO FROM CLIENTES) V WHERE V.RECNO BETWEEN 9000 AND 9002",
       {":VIZINHO"},
       "Cliente 09001 mudou",
       nullptr,
       {{"Cliente 09002"}}},
      {"sub-selects of the same table",
       "SELECT RECNO, NOME, (SELECT X.NOME FROM CLIENTES X WHERE X.RECNO = CLIENTES.RECNO) AS MESMO, "
       "(SELECT X.NOME FROM CLIENTES X WHERE X.RECNO = CLIENTES.RECNO + 1) AS VIZINHO FROM CLIENTES "
       "WHERE RECNO BETWEEN 9001 AND 9002 ORDER BY RECNO",
       {":NOME", ":MESMO", ":VIZINHO"},
       "Cliente 09001 mudou",
       nullptr,
       {{"Cliente 09001 mudou", "Cliente 09001 mudou", "Cliente 09002"}}},
      {"join whose joined row follows the edit",
       "SELECT K.RECNO, K.NOME AS CLIENTE, K.CIDADE, C.NOME, C.UF FROM CLIENTES K JOIN CIDADES C "
       "ON C.NOME = K.CIDADE WHERE K.RECNO BETWEEN 9001 AND 9002 ORDER BY K.RECNO",
       {":CLIENTE", "K.CIDADE", ":NOME", "C.UF"},
       "Cliente 09001 mudou",
       "Santos",
       {{"Cliente 09001 mudou", "Santos", "Santos", "SP"}}},
      {"AS names, a column twice and unnamed columns",
       "SELECT NOME AS N1, RECNO, NOME, UPPER(NOME) AS GRITO, NOME || '!', CIDADE AS \"Cidade\", 1 + 1 "
       "FROM CLIENTES WHERE RECNO BETWEEN 9001 AND 9002 ORDER BY NOME DESC",
       {":N1", "NOME", ":GRITO", ":Cidade"},
       "Cliente 09001 mudou",
       nullptr,
       {{"Cliente 09001 mudou", "Cliente 09001 mudou", "CLIENTE 09001 MUDOU", "Recife"}}},
      {"view", "SELECT RECNO, NOME, UF FROM CLIENTES_UF WHERE RECNO BETWEEN 9001 AND 9002",
       {"NOME", "UF"}, "Cliente 09001 mudou", "Santos", {{"Cliente 09001 mudou", "SP"}}},
      {"selectable procedure, a comment at the end",
       "SELECT P.RECNO, P.NOME FROM CLIENTES_ATE(9002) P WHERE P.RECNO >= 9001 -- até 9002",
       {"P.NOME"}, "Cliente 09001 mudou", nullptr, {{"Cliente 09001 mudou"}}},
      {"union, the record twice",
       "SELECT RECNO, NOME, 'a' AS LADO FROM CLIENTES WHERE RECNO = 9001 UNION ALL "
       "SELECT RECNO, NOME, 'b' FROM CLIENTES WHERE RECNO BETWEEN 9001 AND 9002 ORDER BY 3, 1",
       {"NOME", ":LADO"},
       "Cliente 09001 mudou",
       nullptr,
       {{"Cliente 09001 mudou", "a"}, {"Cliente 09001 mudou", "b"}}},
      {"plain key, its prefix a parameter", nullptr, {}, "Cliente 09001 mudou", nullptr,
       {{"009001", "Cliente 09001 mudou", " 2.225,20", "11/05/1995", "30000009001"}}},
      {"FOR UPDATE, which cannot be read through",
       "SELECT RECNO, NOME, CIDADE FROM CLIENTES WHERE RECNO BETWEEN 9001 AND 9002 FOR UPDATE",
       {"NOME", "CIDADE"}, "Cliente 09001 mudou", "Santos", {{"Cliente 09001 mudou", "Santos"}}},
  };
  for (const EditShape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    gShapeSql = shape.sql;
    gNewName = shape.newName;
    gNewCity = shape.newCity;
    CTovCad* w;
    int32_t key = 0;
    if (shape.sql) {
      w = new CTovCad(nullptr, "Formas", table_);
      list_ = w;
      w->AddSearchKey("Forma", [] { return CTovVar(gShapeSql); });
      for (const char* column : shape.columns)
        w->AddResultColumn(column, 100, LOC_SORT_TEXT, column);
    } else {
      w = Build<CTovCad>("Formas");
      nome_ = "Cliente 0900";
      key = KEY_NOME;
    }
    w->Bind(gRecordEditType, SaveTheEdit);
    w->CreateButtons(key, nullptr, LOC_TOOL_EDIT, false);
    SearchWith(w, key);
    const int32_t width = int32_t(w->GetResultColumns().size());
    auto linesOf = [w, width](int64_t recno) {
      std::vector<std::vector<std::string>> out;
      for (int32_t l = 0; l < w->GetGrid()->GetLineCount(); ++l)
        if (w->GetGrid()->GetLineKey(l) == recno) {
          out.emplace_back();
          for (int32_t c = 0; c < width; ++c)
            out.back().push_back(w->GetGrid()->GetCellText(l, c));
        }
      std::sort(out.begin(), out.end());
      return out;
    };
    const int32_t before = w->GetGrid()->GetLineCount();
    ASSERT_GE(LineOf(w, 9001), 0);
    SelectLines(w, {LineOf(w, 9001)});
    // The user's "Editar", with the mouse.
    const int saved = gEditsSaved;
    ASSERT_TRUE(guitest::ClickTool(w->GetToolBar(), TOOL_EDIT));
    ASSERT_TRUE(guitest::PumpUntil([saved] { return gEditsSaved > saved; }));
    EXPECT_EQ(Committed(9001, "NOME"), shape.newName);
    EXPECT_EQ(w->GetGrid()->GetLineCount(), before);
    std::vector<std::vector<std::string>> expected = shape.lines;
    std::sort(expected.begin(), expected.end());
    const std::vector<std::vector<std::string>> refreshed = linesOf(9001);
    EXPECT_EQ(refreshed, expected);
    // A new search shows the same.
    SearchWith(w, key);
    EXPECT_EQ(linesOf(9001), refreshed);

    w->GetFrame()->Destroy();
    list_ = nullptr;
    guitest::Pump(30);
    ASSERT_TRUE(fbtest::RawExecute(
        Path(), "UPDATE CLIENTES SET NOME = 'Cliente 09001', CIDADE = 'Recife' WHERE RECNO = 9001"));
  }
}

// A computed column is asked again with the table on the edited record. A
// record the edit took out of the search shows the change on its line,
// computed column included, until a new search leaves it out.
TEST_F(RecordListTest, ASavedEditAsksComputedColumnsAgainAndShowsARecordThatLeftTheSearchAsItIsNow)
{
  CTovCad* w = Build<CTovCad>("Calculadas");
  w->AddComputedColumn("Grito", 100, LOC_SORT_TEXT, [](CTovLoc* loc) {
    CTovVar nome(loc->GetTable()->GetField(CTovVar("NOME")));
    std::string upper = nome.IsText() ? std::string(nome.GetText(), size_t(nome.Length())) : "?";
    for (char& ch : upper)
      ch = char(std::toupper(static_cast<unsigned char>(ch)));
    return CTovVar(upper.c_str());
  });
  w->Bind(gRecordEditType, SaveTheEdit);
  w->CreateButtons(KEY_NOME, nullptr, LOC_TOOL_EDIT, false);
  nome_ = "Cliente 0900";
  SearchWith(w, KEY_NOME);
  const int32_t count = w->GetGrid()->GetLineCount();
  ASSERT_EQ(count, 10);
  const int32_t grito = 5;
  gNewCity = nullptr;
  gNewName = "Cliente 09001 mudou";
  SelectLines(w, {LineOf(w, 9001)});
  w->EditSelected();
  EXPECT_EQ(w->GetGrid()->GetCellText(LineOf(w, 9001), COL_NOME), "Cliente 09001 mudou");
  EXPECT_EQ(w->GetGrid()->GetCellText(LineOf(w, 9001), grito), "CLIENTE 09001 MUDOU");

  gNewName = "Outro 09002";
  SelectLines(w, {LineOf(w, 9002)});
  w->EditSelected();
  EXPECT_EQ(Committed(9002, "NOME"), "Outro 09002");
  EXPECT_EQ(w->GetGrid()->GetLineCount(), count);
  // Out of the search now, the line still shows the change, not the values
  // before it, until the next search.
  EXPECT_EQ(w->GetGrid()->GetCellText(LineOf(w, 9002), COL_NOME), "Outro 09002");
  EXPECT_EQ(w->GetGrid()->GetCellText(LineOf(w, 9002), grito), "OUTRO 09002");
  SearchWith(w, KEY_NOME);
  EXPECT_EQ(w->GetGrid()->GetLineCount(), count - 1);
  EXPECT_EQ(LineOf(w, 9002), -1);

  ASSERT_TRUE(fbtest::RawExecute(
      Path(), "UPDATE CLIENTES SET NOME = 'Cliente ' || LPAD(CAST(RECNO AS VARCHAR(5)), 5, '0') WHERE RECNO IN (9001, 9002)"));
}

namespace {

// A shape whose rows for the edited record are not those its lines were
// filled from: the expected lines after the edit, in any order.
struct RowsShape {
  const char* name;
  const char* sql;
  std::vector<const char*> columns;
  const char* newName;
  std::vector<std::vector<std::string>> lines;
};

}  // namespace

// Where the search gives the edited record on several lines and, after the
// edit, on fewer rows, which row is which line is not known: no line shows
// another line's row (two lines of one tag), the record's own columns show
// as they now are. A read through the search that fails on a later row asks
// nobody and still shows the edit.
TEST_F(RecordListTest, ASavedEditThatChangesTheRecordsRowsShowsNoLineAsAnother)
{
  const std::vector<RowsShape> shapes = {
      {"union, the edit takes the record out of one side",
       "SELECT RECNO, NOME, 'a' AS LADO FROM CLIENTES WHERE RECNO = 9001 AND NOME STARTING 'Cliente' UNION ALL "
       "SELECT RECNO, NOME, 'b' FROM CLIENTES WHERE RECNO BETWEEN 9001 AND 9002 ORDER BY 3, 1",
       {"NOME", ":LADO"},
       "Outro 09001",
       {{"Outro 09001", "a"}, {"Outro 09001", "b"}}},
      {"join, the edit leaves one of the record's two joined rows",
       "SELECT K.RECNO, K.NOME, D.NOME AS VIZINHO FROM CLIENTES K JOIN CLIENTES D "
       "ON D.RECNO IN (K.RECNO + 1, K.RECNO + 2) AND (D.RECNO = K.RECNO + 1 OR K.NOME STARTING 'Cliente') "
       "WHERE K.RECNO BETWEEN 9001 AND 9002 ORDER BY K.RECNO, D.RECNO",
       {"K.NOME", ":VIZINHO"},
       "Outro 09001",
       {{"Outro 09001", "Cliente 09002"}, {"Outro 09001", "Cliente 09003"}}},
      {"union, a later row of the record fails to convert",
       "SELECT RECNO, NOME, 0 AS N FROM CLIENTES WHERE RECNO BETWEEN 9001 AND 9002 UNION ALL "
       "SELECT RECNO, NOME, CAST(SUBSTRING(NOME FROM 9 FOR 5) AS INTEGER) FROM CLIENTES WHERE RECNO = 9001",
       {"NOME", ":N"},
       "Cliente x9001",
       {{"Cliente x9001", "0"}, {"Cliente x9001", "9001"}}},
  };
  for (const RowsShape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    gShapeSql = shape.sql;
    gNewName = shape.newName;
    gNewCity = nullptr;
    auto* w = new CTovCad(nullptr, "Linhas", table_);
    list_ = w;
    w->AddSearchKey("Forma", [] { return CTovVar(gShapeSql); });
    for (const char* column : shape.columns)
      w->AddResultColumn(column, 100, LOC_SORT_TEXT, column);
    w->Bind(gRecordEditType, SaveTheEdit);
    w->CreateButtons(0, nullptr, LOC_TOOL_EDIT, false);
    SearchWith(w, 0);
    const int32_t width = int32_t(w->GetResultColumns().size());
    auto linesOf = [w, width](int64_t recno) {
      std::vector<std::vector<std::string>> out;
      for (int32_t l = 0; l < w->GetGrid()->GetLineCount(); ++l)
        if (w->GetGrid()->GetLineKey(l) == recno) {
          out.emplace_back();
          for (int32_t c = 0; c < width; ++c)
            out.back().push_back(w->GetGrid()->GetCellText(l, c));
        }
      std::sort(out.begin(), out.end());
      return out;
    };
    ASSERT_EQ(linesOf(9001).size(), shape.lines.size());
    SelectLines(w, {LineOf(w, 9001)});
    w->EditSelected();
    EXPECT_EQ(Committed(9001, "NOME"), shape.newName);
    std::vector<std::vector<std::string>> expected = shape.lines;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(linesOf(9001), expected);

    w->GetFrame()->Destroy();
    list_ = nullptr;
    guitest::Pump(30);
    ASSERT_TRUE(fbtest::RawExecute(Path(), "UPDATE CLIENTES SET NOME = 'Cliente 09001' WHERE RECNO = 9001"));
  }
}

TEST_F(RecordListTest, EditWaitsForALockHeldElsewhereAndAsksAtEveryFifthTry)
{
  CTovCad* w = Open(LOC_TOOL_EDIT, "Cliente 0031");
  CTovDb second;
  ASSERT_TRUE(second.Open("SYSDBA", "", Path().c_str()));
  {
    CTovTable theirs("CLIENTES", false, false, nullptr, 312, &second);
    ASSERT_TRUE(theirs.LockRecord());
    SelectLines(w, {2});
    {
      // Yes twice, then No: three questions, fifteen failed tries, no edit.
      fbtest::ScriptedUser user;
      user.Answer(ANSWER_YES);
      user.Answer(ANSWER_YES);
      auto start = std::chrono::steady_clock::now();
      w->EditSelected();
      auto waited = std::chrono::steady_clock::now() - start;
      const std::string question = "Informações estão sendo \neditadas por outro usuário,\ndeseja aguardar?";
      EXPECT_EQ(user.Seen(), std::vector<std::string>(3, question));
      EXPECT_GE(waited, std::chrono::milliseconds(12 * 10));
      EXPECT_TRUE(gSeen.empty());
    }
    {
      // The other attachment lets go while the list waits: the edit goes on.
      fbtest::ScriptedUser user;
      for (int i = 0; i < 100; ++i)
        user.Answer(ANSWER_YES);
      CTovCad::SetLockRetryPause(40);
      wxTheApp->CallAfter([&theirs] { theirs.Commit(); });
      gSaveEdits = 0;
      w->EditSelected();
      ASSERT_EQ(Types(), (std::vector<wxEventType>{gRecordBeforeActionType, gRecordBeforeEditType,
                                                   gRecordEditType, gRecordEditCancelledType}));
      EXPECT_EQ(gSeen[2].recno, 312);
      EXPECT_TRUE(gSeen[2].lockedElsewhere);
    }
  }
  second.Close();
}

TEST_F(RecordListTest, EditOfARecordDeletedElsewhereSaysSo)
{
  CTovCad* w = Open(LOC_TOOL_EDIT, "Cliente 0032");
  ASSERT_TRUE(fbtest::RawExecute(Path(), "DELETE FROM CLIENTES WHERE RECNO = 325"));
  SelectLines(w, {5});
  fbtest::ScriptedUser user;
  w->EditSelected();
  EXPECT_EQ(user.Seen(), std::vector<std::string>{"Item não encontrado"});
  EXPECT_TRUE(gSeen.empty());
}

TEST_F(RecordListTest, DeleteHandlesEachSelectedRecordAndCommitsOnce)
{
  CTovCad* w = Open(LOC_TOOL_DELETE, "Cliente 0040");
  fbtest::ScriptedUser user;
  // Nothing selected, then a No to the question: nothing happens.
  w->DeleteSelected();
  EXPECT_EQ(user.Seen(), std::vector<std::string>{"Não há nenhum item selecionado"});
  SelectLines(w, {1});
  user.Forget();
  w->DeleteSelected();
  EXPECT_EQ(user.Seen(), std::vector<std::string>{"Confirma a exclusão?"});
  EXPECT_EQ(Committed(401, "CODIGO"), "000401");

  // 402 is deleted elsewhere; the owner keeps 404; 401 and 403 go.
  ASSERT_TRUE(fbtest::RawExecute(Path(), "DELETE FROM CLIENTES WHERE RECNO = 402"));
  gKeep = 404;
  SelectLines(w, {1, 2, 3, 4});
  user.Forget();
  user.Answer(ANSWER_YES);
  gSeen.clear();
  w->DeleteSelected();
  EXPECT_EQ(user.Seen(), (std::vector<std::string>{"Confirma a exclusão?", "Item não encontrado"}));
  int deleted = 0;
  for (const Seen& s : gSeen)
    if (s.type == gRecordDeletedType) {
      ++deleted;
      EXPECT_TRUE(s.lockedElsewhere) << s.recno;
    }
  EXPECT_EQ(deleted, 2);
  EXPECT_EQ(Committed(401, "CODIGO"), "<none>");
  EXPECT_EQ(Committed(403, "CODIGO"), "<none>");
  EXPECT_EQ(Committed(404, "CODIGO"), "000404");
  EXPECT_EQ(gSeen.front().type, gRecordBeforeDeleteType);
  // Only the lines of the records deleted here leave the list.
  std::vector<int64_t> keys;
  for (int32_t line = 0; line < w->GetGrid()->GetLineCount(); ++line)
    keys.push_back(w->GetGrid()->GetLineKey(line));
  EXPECT_EQ(std::count(keys.begin(), keys.end(), 401), 0);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), 403), 0);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), 402), 1);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), 404), 1);
}

TEST_F(RecordListTest, DeleteSkipsARecordWhoseLockTheUserGivesUpOn)
{
  CTovCad* w = Open(LOC_TOOL_DELETE, "Cliente 0041");
  CTovDb second;
  ASSERT_TRUE(second.Open("SYSDBA", "", Path().c_str()));
  {
    CTovTable theirs("CLIENTES", false, false, nullptr, 412, &second);
    ASSERT_TRUE(theirs.LockRecord());
    SelectLines(w, {1, 2, 3});
    fbtest::ScriptedUser user;
    user.Answer(ANSWER_YES);  // the delete question; the lock question gets No
    w->DeleteSelected();
    ASSERT_EQ(user.Seen().size(), 2u);
    EXPECT_EQ(user.Seen()[1], "Informações estão sendo \neditadas por outro usuário,\ndeseja aguardar?");
    theirs.Rollback();
  }
  second.Close();
  EXPECT_EQ(Committed(411, "CODIGO"), "<none>");
  EXPECT_EQ(Committed(412, "CODIGO"), "000412");
  EXPECT_EQ(Committed(413, "CODIGO"), "<none>");
  // A vetoed delete does not even ask.
  gVetoed = {gRecordBeforeDeleteType};
  fbtest::ScriptedUser user;
  SelectLines(w, {0});
  w->DeleteSelected();
  EXPECT_TRUE(user.Seen().empty());
}

// The holder commits after the list's first failed try: the next try, in a
// transaction of its own, locks and deletes the record with no question, and
// the record deleted before the wait stays deleted. A holder who deletes the
// record meanwhile leaves "Item não encontrado" and the next record goes.
TEST_F(RecordListTest, DeleteWaitEndsWhenTheHolderLetsGo)
{
  CTovCad* w = Open(LOC_TOOL_DELETE, "Cliente 0042");
  CTovCad::SetLockRetryPause(40);
  CTovDb second;
  ASSERT_TRUE(second.Open("SYSDBA", "", Path().c_str()));
  {
    CTovTable theirs("CLIENTES", false, false, nullptr, 422, &second);
    ASSERT_TRUE(theirs.LockRecord());
    SelectLines(w, {1, 2});
    fbtest::ScriptedUser user;
    for (int i = 0; i < 4; ++i)
      user.Answer(ANSWER_YES);
    wxTheApp->CallAfter([&theirs] { EXPECT_TRUE(theirs.Commit()); });
    w->DeleteSelected();
    EXPECT_EQ(user.Seen(), std::vector<std::string>{"Confirma a exclusão?"});
  }
  EXPECT_EQ(Committed(421, "CODIGO"), "<none>");
  EXPECT_EQ(Committed(422, "CODIGO"), "<none>");
  std::vector<wxEventType> types = Types();
  EXPECT_EQ(std::count(types.begin(), types.end(), gRecordDeletedType), 2);
  EXPECT_EQ(LineOf(w, 421), -1);
  EXPECT_EQ(LineOf(w, 422), -1);

  {
    CTovTable theirs("CLIENTES", false, false, nullptr, 423, &second);
    ASSERT_TRUE(theirs.LockRecord());
    SelectLines(w, {LineOf(w, 423), LineOf(w, 424)});
    fbtest::ScriptedUser user;
    for (int i = 0; i < 4; ++i)
      user.Answer(ANSWER_YES);
    wxTheApp->CallAfter([&theirs] {
      EXPECT_TRUE(theirs.Delete(false, 423));
      EXPECT_TRUE(theirs.Commit());
    });
    w->DeleteSelected();
    EXPECT_EQ(user.Seen(), (std::vector<std::string>{"Confirma a exclusão?", "Item não encontrado"}));
  }
  second.Close();
  EXPECT_EQ(Committed(423, "CODIGO"), "<none>");
  EXPECT_EQ(Committed(424, "CODIGO"), "<none>");
}

TEST_F(RecordListTest, PrintPositionsTheTableAndSelectionsAreForwarded)
{
  CTovCad* w = Open(LOC_TOOL_PRINT, "Cliente 0050");
  SelectLines(w, {6});
  w->PrintSelected();
  ASSERT_EQ(Types(), std::vector<wxEventType>{gScreenPrintType});
  EXPECT_EQ(gSeen[0].recno, 506);

  static int64_t notified;
  static int32_t notifiedLine;
  notified = -1;
  w->Bind(gRecordGridNotifyType, [](CTovJan*, wxEvent* e) {
    auto* n = dynamic_cast<CTovCadGridNotify*>(e);
    ASSERT_NE(n, nullptr);
    notified = n->GetRecno();
    notifiedLine = n->GetLine();
    EXPECT_EQ(n->GetCode(), kGridSelectionChanged);
  });
  w->GetGrid()->SendEvent(kGridSelectionChanged, 4, 1);
  EXPECT_EQ(notified, 504);
  EXPECT_EQ(notifiedLine, 4);
  notified = -1;
  w->GetGrid()->SendEvent(kGridSelectionChanged, -1, 1);
  EXPECT_EQ(notified, -1);
}

TEST_F(RecordListTest, ModalChooserConfirmsOrLeavesTheTableOnNoRecord)
{
  CTovCad* w = Build<CTovCad>("Escolha");
  nome_ = "Cliente 0060";
  wxTheApp->CallAfter([w] {
    SearchWith(w, KEY_NOME);
    SelectLines(w, {7, 2});
    w->ConfirmSelection();
  });
  wxWeakRef<CTovFrame> frame(w->GetFrame());
  EXPECT_EQ(w->CreateButtons(KEY_NOME, nullptr, LOC_TOOL_CONFIRM, true), 1);
  list_ = nullptr;
  EXPECT_EQ(table_->GetRecno(), 607);
  // The list is still there for its caller to read what was confirmed.
  ASSERT_TRUE(frame);
  CTovVar recnos = w->GetSelectedRecnos();
  ASSERT_EQ(recnos.Count(), 2);
  EXPECT_EQ(recnos.Item(1).ToInt64(), 607);
  EXPECT_EQ(recnos.Item(2).ToInt64(), 602);
  guitest::Pump(50);
  EXPECT_FALSE(frame);

  // "Confirmar" without a selection keeps the window; a close returns 0.
  CTovCad* again = Build<CTovCad>("Escolha");
  static std::vector<std::string> said;
  said.clear();
  wxTheApp->CallAfter([again] {
    fbtest::ScriptedUser user;
    again->ConfirmSelection();
    said = user.Seen();
    EXPECT_TRUE(again->GetFrame()->IsShown());
    again->GetFrame()->Close(false);
  });
  EXPECT_EQ(again->CreateButtons(KEY_NOME, nullptr, LOC_TOOL_CONFIRM, true), 0);
  list_ = nullptr;
  EXPECT_EQ(said, std::vector<std::string>{"Não há nenhum item selecionado"});
  EXPECT_TRUE(table_->IsEof());
  guitest::Pump(50);
}

TEST_F(RecordListTest, ReopeningAListWithTheSameTitleRestoresItsSize)
{
  std::string file = guitest::ArtefactFolder() + "/tovcad_sizes_" + std::to_string(getpid()) + ".ini";
  std::remove(file.c_str());
  gConfig = new wxFileConfig(wxString(), wxString(), wxString::FromUTF8(file.c_str()), wxString(),
                             wxCONFIG_USE_LOCAL_FILE);
  CTovCad* w = Open(0, nullptr, "Tamanho/Clientes");
  w->GetFrame()->SetSize(730, 520);
  guitest::Pump(100);
  wxSize size = w->GetFrame()->GetSize();
  w->GetFrame()->Close(false);
  list_ = nullptr;
  guitest::Pump(50);
  CTovCad* again = Open(0, nullptr, "Tamanho/Clientes");
  EXPECT_EQ(again->GetFrame()->GetSize(), size);
  delete gConfig;
  gConfig = nullptr;
  std::remove(file.c_str());
}

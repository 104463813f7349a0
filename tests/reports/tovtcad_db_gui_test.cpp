// The record-form controller over the customers: which edit forms open
// read-only, the lock wait against another attachment, an insert whose form
// is not confirmed, the change history and the list closing.
#include <dlfcn.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/toolbar.h>
#include <wx/uiaction.h>

#include "base/text.h"
#include "database/rights.h"
#include "grid/ctgrid.h"
#include "grid/tovloc_fixture.h"
#include "grid/tovtcad.h"
#include "reports/printguitest.h"
#include "screens/peg.h"

using namespace loctest;

namespace {

// The exact text asked while the record is locked elsewhere. The lock-wait test compares each
// message with it.
const char kLockQuestion[] = "Informações estão sendo \neditadas por outro usuário,\ndeseja abrir somente leitura?";

// The customers' screen: a name key, two columns and a form with the name.
class Customers : public CTTCad {
 public:
  // The search field is bound to name_, so every list OpenList opens starts with a search for
  // "Cliente 0001".
  void SetupList(CTovCad* list) override
  {
    list->AddSearchKey("Nome");
    list->AddSearchField("Nome", new CTEdi(list->GetCurrentPage(), wxID_ANY, 200, EDI_TEXT, 30, ""), &name_,
                         "NOME", PEG_EDITABLE, 60, PLACE_NEW_ROW);
    list->AddResultColumn("Código", 60, LOC_SORT_TEXT, "CODIGO");
    list->AddResultColumn("Nome", 150, LOC_SORT_TEXT, "NOME");
  }
  void BuildEditForm(CTovPeg* form) override
  {
    // Falls back to the form's panel when the form has no current page.
    form->AddTableField("Nome", new CTEdi(form->GetCurrentPage() ? form->GetCurrentPage() : form->GetPanel(),
                                          wxID_ANY, 200, EDI_TEXT, 40, ""),
                        "NOME", PEG_EDITABLE, 60, PLACE_NEW_ROW, STRETCH_NONE);
  }
  // Read from a field so the rights test can turn locking off case by case.
  bool LockOnEdit() override { return lockOnEdit; }
  // One entry per finished edit, true when it was saved. Tests compare the whole sequence.
  void AfterEdit(bool saved) override { edits.push_back(saved); }
  // closed must be set before the list can close. Every test that makes a Customers points it at
  // the fixture's counter.
  void OnClosed() override { ++*closed; }
  ~Customers() override
  {
    // gone is optional; it lets a test see the moment the controller is deleted.
    if (gone)
      *gone = true;
  }

  bool lockOnEdit = true;
  std::vector<bool> edits;
  int* closed = nullptr;
  bool* gone = nullptr;

 private:
  CTovVar name_{"Cliente 0001"};
};

// Whether a second attachment finds the record locked.
bool LockedElsewhere(const std::string& path, int64_t recno)
{
  bool locked = false;
  fbtest::ReadElsewhere(path, "CLIENTES", recno, [&](CTovTable& t) {
    if (t.IsOpen() && !t.IsEof())
      locked = !t.LockRecord();
  });
  return locked;
}

int64_t CountRows(const char* where)
{
  CTovTable t;
  // -1 stays when the table cannot be opened or the query fails. An empty where counts every row.
  int64_t n = -1;
  // A table's rows carry a RECNO: the count comes under that name.
  if (t.Open("CLIENTES") &&
      t.Query(CTovVar((std::string("SELECT COUNT(*) AS RECNO FROM CLIENTES ") + where).c_str())))
    n = CTovVar(t.GetField(CTovVar("RECNO"))).ToInt64();
  t.Close();
  return n;
}

}  // namespace

class RecordFormTest : public SearchDbTest {
 protected:
  // One database for the suite. It is built from three fixture files run in order as one script,
  // then opened as the default attachment.
  static void SetUpTestSuite()
  {
    GuiTest::SetUpTestSuite();
    Path() = fbtest::CreateDatabase("tcad");
    std::vector<std::string> script;
    for (const char* file : {"search_tables.sql", "rights_tables.sql", "history_tables.sql"})
      for (const std::string& sql : fbtest::FixtureStatements(file))
        script.push_back(sql);
    fbtest::RawScript(Path(), script);
    fbtest::OpenDefault(Path());
  }

  void SetUp() override
  {
    SearchDbTest::SetUp();
    // A short pause between lock retries keeps the lock-wait test fast. TearDown puts 1000 back.
    CTovCad::SetLockRetryPause(10);
    closed_ = 0;
  }
  void TearDown() override
  {
    CTovCad::SetLockRetryPause(1000);
    // Closes a list a failed test left open. Tests that close their own list clear controller_
    // first.
    if (controller_ && controller_->GetList() && controller_->GetList()->GetFrame()) {
      controller_->GetList()->GetFrame()->Close(true);
      guitest::Pump(50);
    }
    controller_ = nullptr;
    SearchDbTest::TearDown();
  }

  // Opens the customers' list with the rights and searches "Cliente 0001".
  Customers* OpenList(int32_t rights)
  {
    auto* c = new Customers;
    c->closed = &closed_;
    // controller_ is set before Open, so TearDown can close the list even when the search fails.
    controller_ = c;
    c->Open(nullptr, "Clientes", "CLIENTES", "CODIGO", rights, 0, "", false);
    EXPECT_NE(c->GetList(), nullptr);
    if (c->GetList())
      WaitForSearch(c->GetList());
    return c;
  }

  // Runs the edit of a record and hands the shown form to `look`, which
  // closes it (or confirms it).
  static bool WhileEditing(Customers* c, int64_t recno, bool newRecord, const std::function<void(CTovPeg*)>& look)
  {
    // The table is positioned first because the edit acts on its current record. The result is
    // whether WhileShown saw the form.
    c->GetTable()->GoTo(recno, true);
    return printtest::WhileShown(
        "Clientes - Edição", [&](CTovFrame* frame) { look(static_cast<CTovPeg*>(frame->GetOwner())); },
        [&] { c->EditRecord(c->GetList(), newRecord); });
  }

  Customers* controller_ = nullptr;
  int closed_ = 0;
};

TEST_F(RecordFormTest, RightsAndTheLockDecideWhetherTheFormIsEditable)
{
  if (IsSkipped())
    return;
  struct Case {
    int32_t rights;
    bool lockOnEdit;
    bool newRecord;
    bool readOnly;
  } cases[] = {
      {0, true, false, true},    // no edit right: read-only although locked
      {TCAD_EDIT, true, false, false},
      {TCAD_EDIT, false, false, true},  // no lock wanted, none taken
      {0, true, true, false},    // a new record needs no edit right
  };
  // No edit right gives a read-only form even though the lock is taken. The edit right with the
  // lock is editable, and without the lock it is read-only. A new record is editable with no
  // rights at all.
  for (const Case& k : cases) {
    Customers* c = OpenList(k.rights);
    c->lockOnEdit = k.lockOnEdit;
    wxToolBar* tools = c->GetList()->GetToolBar();
    EXPECT_NE(tools->FindById(TOOL_EDIT), nullptr) << "\"Editar\" is always offered";
    // Editar is offered whatever the rights; insert only with TCAD_INSERT.
    EXPECT_EQ(tools->FindById(TOOL_INSERT) != nullptr, (k.rights & TCAD_INSERT) != 0);
    bool lockedMeanwhile = false;
    bool seen = WhileEditing(c, 1, k.newRecord, [&](CTovPeg* form) {
      EXPECT_EQ(form->IsReadOnly(), k.readOnly) << k.rights << " " << k.lockOnEdit << " " << k.newRecord;
      EXPECT_FALSE(form->GetNoLoseChangesQuestion()) << "the lose-changes question is on";
      // Taken while the form is open, so it shows whether the edit holds the lock, whatever the
      // form's read-only state.
      lockedMeanwhile = LockedElsewhere(Path(), 1);
      form->GetFrame()->Close();
    });
    ASSERT_TRUE(seen);
    EXPECT_EQ(lockedMeanwhile, k.lockOnEdit) << "the record is locked while its form is open";
    EXPECT_FALSE(LockedElsewhere(Path(), 1)) << "closing the form gives the lock back";
    // Each case has a fresh controller, so there is one unsaved edit per case.
    EXPECT_EQ(c->edits, std::vector<bool>{false});
    c->GetList()->GetFrame()->Close(true);
    guitest::Pump(50);
    // The list is closed already; clearing controller_ keeps TearDown from closing it again.
    controller_ = nullptr;
  }
  // One OnClosed per case, four in all.
  EXPECT_EQ(closed_, 4) << "every list closing reached the controller";
}

TEST_F(RecordFormTest, ARecordLockedElsewhereIsAskedAboutEveryFifthTry)
{
  if (IsSkipped())
    return;
  Customers* c = OpenList(TCAD_EDIT);
  CTovDb other;
  ASSERT_TRUE(other.Open("SYSDBA", "", Path().c_str()));
  {
    // Record 2 is opened and locked through the other attachment, so the edit finds it locked.
    CTovTable held("CLIENTES", false, false, nullptr, 2, &other);
    ASSERT_TRUE(held.LockRecord());
    std::vector<std::string> questions;
    SetMessageAnswerHook([&](const char* message, const char*, int32_t) {
      questions.push_back(message);
      // The first answer, No, keeps waiting; the second, Yes, opens the form read-only. So exactly
      // two questions are expected.
      return int32_t(questions.size() < 2 ? ANSWER_NO : ANSWER_YES);
    });
    bool seen = WhileEditing(c, 2, false, [&](CTovPeg* form) {
      EXPECT_TRUE(form->IsReadOnly()) << "read-only was chosen";
      form->GetFrame()->Close();
    });
    EXPECT_TRUE(seen);
    EXPECT_EQ(questions, (std::vector<std::string>{kLockQuestion, kLockQuestion})) << "No waits on, Yes stops";
    // Rolling back gives the lock up before the other attachment closes.
    held.Rollback();
  }
  other.Close();
}

TEST_F(RecordFormTest, AnInsertWhoseFormIsNotConfirmedLeavesNoRow)
{
  if (IsSkipped())
    return;
  Customers* c = OpenList(TCAD_EDIT | TCAD_INSERT);
  // Counted after OpenList, so only the inserts below change it.
  const int64_t before = CountRows("");
  bool seen = printtest::WhileShown(
      "Clientes - Edição",
      [](CTovFrame* frame) {
        auto* form = static_cast<CTovPeg*>(frame->GetOwner());
        EXPECT_FALSE(form->IsReadOnly());
        // Closing without confirming must remove the row the insert created.
        frame->Close();
      },
      [&] { c->GetList()->InsertRecord(); });
  ASSERT_TRUE(seen);
  EXPECT_EQ(CountRows(""), before) << "the new row went away with its cancelled form";

  seen = printtest::WhileShown(
      "Clientes - Edição",
      [](CTovFrame* frame) {
        auto* form = static_cast<CTovPeg*>(frame->GetOwner());
        auto* name = dynamic_cast<CTEdi*>(form->GetFieldControl(1));
        ASSERT_NE(name, nullptr);
        // The qualified call runs CTovEdi's SetValue itself, not an override in CTEdi.
        name->CTovEdi::SetValue(CTovVar("Cliente novo"), true);
        form->Confirm();
      },
      [&] { c->GetList()->InsertRecord(); });
  ASSERT_TRUE(seen);
  EXPECT_EQ(CountRows(""), before + 1);
  EXPECT_EQ(CountRows("WHERE NOME = 'Cliente novo'"), 1);
  // false from the cancelled insert, then true from the confirmed one.
  EXPECT_EQ(c->edits, (std::vector<bool>{false, true}));
}

TEST_F(RecordFormTest, HistoryListsTheRecordsChangesOnEveryStation)
{
  if (IsSkipped())
    return;
  // The log holds three rows for record 3 of CLIENTES. It also has one row for record 4 and one
  // for another table, which the history must leave out.
  for (const char* sql : {
           "INSERT INTO CadUsu (RECNO,ACAO,CAD_NOM) VALUES (5,'i','Ana')",
           "INSERT INTO RPL_DATABASES (RECNO,NOME,NUMERO) VALUES (1,'Matriz',1)",
           "INSERT INTO REPLICATION_LOG VALUES (1,'CLIENTES','I',3,1,5,'2026-03-09 10:11:12')",
           "INSERT INTO REPLICATION_LOG VALUES (2,'CLIENTES','a',3,2,NULL,'2026-03-10 08:00:00')",
           "INSERT INTO REPLICATION_LOG VALUES (3,'CLIENTES','X',3,1,5,'2026-03-11 09:30:00')",
           "INSERT INTO REPLICATION_LOG VALUES (4,'CLIENTES','E',4,1,5,'2026-03-11 09:30:00')",
           "INSERT INTO REPLICATION_LOG VALUES (5,'CIDADES','E',3,1,5,'2026-03-11 09:30:00')",
       }) {
    CTovTable t;
    ASSERT_TRUE(t.Open("CLIENTES"));
    // Each statement is committed on its own; a rejected one fails the test and names the
    // statement.
    ASSERT_TRUE(t.Execute(CTovVar(sql))) << sql;
    ASSERT_TRUE(t.Commit());
    t.Close();
  }
  Customers* c = OpenList(TCAD_EDIT);
  c->GetTable()->GoTo(3, true);
  // HistoryRows reads the history of the table's current record, which is why record 3 is made
  // current first.
  CTovVar rows = c->HistoryRows();
  ASSERT_EQ(rows.Count(), 3);
  // Each row gives action name, day-first time, user name and station name. Station 2 has no
  // RPL_DATABASES row and a NULL user, so both names are empty. The unknown action "X" reads
  // "ERRO!!!".
  const char* expected[3][4] = {{"Inclusão", "09032026101112", "Ana", "Matriz"},
                                {"Alteração", "10032026080000", "", ""},  // a station with no database row
                                {"ERRO!!!", "11032026093000", "Ana", "Matriz"}};
  for (int32_t i = 0; i < 3; ++i)
    for (int32_t j = 0; j < 4; ++j)
      EXPECT_STREQ(rows.Item(i + 1).Item(j + 1).GetText(), expected[i][j]) << i << " " << j;

  bool seen = printtest::WhileShown(
      "Alterações no registro",
      [](CTovFrame* frame) {
        auto* grid = dynamic_cast<CTGrid*>(wxWindow::FindWindowById(31126, frame));
        ASSERT_NE(grid, nullptr);
        EXPECT_EQ(grid->GetLineCount(), 3);
        // The grid shows the same time with separators: day/month/year hours:minutes:seconds.
        EXPECT_EQ(grid->GetCellText(0, 1), "09/03/2026 10:11:12");
        EXPECT_TRUE(static_cast<CTovPeg*>(frame->GetOwner())->IsReadOnly());
        frame->Close();
      },
      [&] { c->ShowHistory(); });
  EXPECT_TRUE(seen);
}

TEST(RecordFormTimes, LogTimesAreShownDayFirst)
{
  // The digits of YYYYMMDDhhmmss are moved into DDMMYYYYhhmmss; an empty value stays empty.
  EXPECT_STREQ(DayFirstTime(CTovVar("20260309101112")).GetText(), "09032026101112");
  EXPECT_STREQ(DayFirstTime(CTovVar("")).GetText(), "");
  // Action letters are read in either case, and empty text gives the error name.
  for (const char* f : {"I", "i"})
    EXPECT_STREQ(HistoryActionName(CTovVar(f)), "Inclusão");
  EXPECT_STREQ(HistoryActionName(CTovVar("e")), "Exclusão");
  EXPECT_STREQ(HistoryActionName(CTovVar("")), "ERRO!!!");
}

// The committed NOME of a customer, read through an attachment of its own.
std::string CommittedName(const std::string& path, int64_t recno)
{
  std::string name = "<none>";
  fbtest::ReadElsewhere(path, "CLIENTES", recno, [&](CTovTable& t) {
    if (!t.IsEof())
      name = Trim(CTovVar(t.GetField(CTovVar("NOME")))).GetText();
  });
  return name;
}

// The table is on a record when the chooser opens its form, as the
// user-groups screen leaves it; another user saved that record meanwhile.
// The form shows that save and the user's typing goes on from it, never over
// it; a record deleted meanwhile is not edited at all.
TEST_F(RecordFormTest, TheFormShowsTheRecordAsItIsUnderItsLock)
{
  if (IsSkipped())
    return;
  // The given table is opened on record 8 before the other user's save, so it holds the older
  // name.
  CTovTable given("CLIENTES", false, false, nullptr, 8);
  ASSERT_FALSE(given.IsEof());
  {
    CTovDb other;
    ASSERT_TRUE(other.Open("SYSDBA", "", Path().c_str()));
    CTovTable theirs("CLIENTES", false, false, nullptr, 8, &other);
    // The other attachment locks, changes and commits record 8, then closes, so the lock is free
    // when the form asks for it.
    ASSERT_TRUE(theirs.LockRecord());
    theirs.SetField(CTovVar("NOME"), CTovVar("Gravado por outro"));
    ASSERT_TRUE(theirs.Commit());
    theirs.Close();
    other.Close();
  }
  auto* c = new Customers;
  c->closed = &closed_;
  std::string shown;
  std::unique_ptr<guitest::WhenFocused> typing;
  int32_t chosen = -1;
  bool seen = printtest::WhileShown(
      "Clientes - Edição",
      [&](CTovFrame* frame) {
        // The shown name is the committed one, read again under the form's lock rather than taken
        // from the given table.
        shown = Trim(printtest::ScreenOf(frame)->GetFieldControl(1)->GetValue()).GetText();
        // Once the form has focus, the simulated user goes to the end of the name, types " e meu"
        // and presses F10. The committed "Gravado por outro e meu" then shows the typing went on
        // from the other save.
        typing.reset(new guitest::WhenFocused(frame, [] {
          wxUIActionSimulator sim;
          sim.Char(WXK_END);
          sim.Text(" e meu");
          guitest::Pump(100);
          sim.Char(WXK_F10);
        }));
      },
      [&] {
        chosen = c->Select(nullptr, &given, "Clientes", "CLIENTES", "CODIGO", TCAD_EDIT, 0, "", false, CTovVar(""));
      });
  ASSERT_TRUE(seen);
  EXPECT_EQ(shown, "Gravado por outro");
  // 1 comes with the saved form; the program's-end test expects 0 when nothing was saved or
  // chosen.
  EXPECT_EQ(chosen, 1);
  EXPECT_EQ(CommittedName(Path(), 8), "Gravado por outro e meu");
  guitest::Pump(50);
  // Ends the given table's transaction, which still held its older view of record 8.
  given.Rollback();

  // Gone before its lock was taken: told, and no form.
  Customers* list = OpenList(TCAD_EDIT);
  // The table stands on record 12 before the row is deleted behind it by a raw statement.
  ASSERT_TRUE(list->GetTable()->GoTo(12, true));
  ASSERT_TRUE(fbtest::RawExecute(Path(), "DELETE FROM CLIENTES WHERE RECNO = 12"));
  // Collects the messages shown while it lives; the only one expected is "Item não encontrado".
  fbtest::ScriptedUser user;
  bool opened = printtest::WhileShown(
      "Clientes - Edição", [](CTovFrame* frame) { frame->Close(true); },
      [&] { list->EditRecord(list->GetList(), false); });
  EXPECT_FALSE(opened);
  EXPECT_EQ(user.Seen(), std::vector<std::string>{"Item não encontrado"});
  // No form was opened, so AfterEdit never ran.
  EXPECT_TRUE(list->edits.empty());
}

TEST_F(RecordFormTest, ChoosingFromATableOnARecordEditsThatRecordFirst)
{
  if (IsSkipped())
    return;
  auto* c = new Customers;
  c->closed = &closed_;
  // Record 7 is current in the given table, so Select edits it before anything else.
  CTovTable given("CLIENTES", false, false, nullptr, 7);
  ASSERT_FALSE(given.IsEof());
  int32_t chosen = -1;
  bool seen = printtest::WhileShown(
      "Clientes - Edição",
      [](CTovFrame* frame) {
        auto* form = static_cast<CTovPeg*>(frame->GetOwner());
        EXPECT_FALSE(form->IsReadOnly());
        form->Confirm();
      },
      [&] {
        chosen = c->Select(nullptr, &given, "Clientes", "CLIENTES", "CODIGO", TCAD_EDIT, 0, "", false, CTovVar(""));
      });
  ASSERT_TRUE(seen);
  EXPECT_EQ(chosen, 1) << "saved without the list being shown modally";
  EXPECT_TRUE(given.IsOpen()) << "a given table stays open";
  ASSERT_EQ(c->GetSelection().Count(), 1);
  // The selection holds that one record, 7.
  EXPECT_EQ(c->GetSelection().Item(1).ToInt64(), 7);
  // Pumped so the controller, deleted at idle time, goes before the rollback.
  guitest::Pump(50);  // the controller goes at idle time
  given.Rollback();
}

namespace {

// A form that shows the last action of its record.
class AuditedCustomers : public Customers {
 public:
  void BuildEditForm(CTovPeg* form) override
  {
    Customers::BuildEditForm(form);
    // Adds the last-action fields after the customer's own field.
    ShowLastAction(form, 400);
  }
};

}  // namespace

TEST_F(RecordFormTest, TheLastActionIsShownToUsersWithTheRight)
{
  if (IsSkipped())
    return;
  {
    CTovTable t;
    ASSERT_TRUE(t.Open("CLIENTES"));
    // A rights row for user 5 only; user 6 has none.
    ASSERT_TRUE(t.Execute(CTovVar("INSERT INTO CadDus (RECNO,ACAO,CAD_USU,CAD_FUN,CAD_DIR) VALUES (1,'i',5,65535,1)")));
    ASSERT_TRUE(t.Execute(CTovVar("UPDATE CLIENTES SET ULT_HORA = '2026-03-09 10:11:12' WHERE RECNO = 9")));
    ASSERT_TRUE(t.Commit());
    t.Close();
  }
  struct Case {
    int64_t user;
    int32_t fields;
  } cases[] = {{5, 4}, {6, 1}};
  for (const Case& k : cases) {
    gCurrentUser = k.user;
    // Emptying the cache makes the rights be read again for the new user.
    gRightsCache = CTovVar();
    auto* c = new AuditedCustomers;
    c->closed = &closed_;
    controller_ = c;
    c->Open(nullptr, "Clientes", "CLIENTES", "CODIGO", TCAD_EDIT, 0, "", false);
    WaitForSearch(c->GetList());
    bool seen = WhileEditing(c, 9, false, [&](CTovPeg* form) {
      EXPECT_EQ(form->GetFieldCount(), k.fields) << "user " << k.user;
      if (k.fields == 4) {
        auto* action = dynamic_cast<wxChoice*>(form->GetFieldControl(2)->GetWindow());
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(FromWx(action->GetStringSelection()), "Inclusão");
        // The time comes from the ULT_HORA set above, kept day-first.
        EXPECT_STREQ(c->GetLastActionTime().GetText(), "09032026101112");
        EXPECT_NE(wxWindow::FindWindowById(kLastActionHistoryButtonId, form->GetFrame()), nullptr);
      }
      form->GetFrame()->Close();
    });
    EXPECT_TRUE(seen);
    c->GetList()->GetFrame()->Close(true);
    guitest::Pump(50);
    controller_ = nullptr;
  }
  // Restores the user and the cache for the tests that follow.
  gCurrentUser = 0;
  gRightsCache = CTovVar();
}

namespace {

class CheckedCustomers : public Customers {
 public:
  // Refuses at first; the test allows it between the two prints.
  bool ValidateForm() override { return valid; }
  bool valid = false;
};

}  // namespace

TEST_F(RecordFormTest, PrintingFromTheFormSavesOnlyValidDataAndLocksAgain)
{
  if (IsSkipped())
    return;
  auto* c = new CheckedCustomers;
  c->closed = &closed_;
  controller_ = c;
  c->Open(nullptr, "Clientes", "CLIENTES", "CODIGO", TCAD_EDIT | TCAD_PRINT, 0, "", false);
  WaitForSearch(c->GetList());
  const std::string before = Committed(11, "NOME");
  bool seen = WhileEditing(c, 11, false, [&](CTovPeg* form) {
    auto* name = dynamic_cast<CTEdi*>(form->GetFieldControl(1));
    ASSERT_NE(name, nullptr);
    name->CTovEdi::SetValue(CTovVar("Nome recusado"), true);
    // Sent to the form as the screen's print command would be.
    wxCommandEvent print(gScreenPrintType, 0);
    form->Dispatch(&print);
    // With ValidateForm false, the print neither commits the typed name nor prints.
    EXPECT_EQ(Committed(11, "NOME"), before) << "refused data is neither saved nor printed";
    c->valid = true;
    name->CTovEdi::SetValue(CTovVar("Nome impresso"), true);
    form->Dispatch(&print);
    EXPECT_EQ(Committed(11, "NOME"), "Nome impresso");
    // After the valid print commits, the still-open form holds the record's lock again.
    EXPECT_TRUE(LockedElsewhere(Path(), 11)) << "the record is locked again after the print";
    form->GetFrame()->Close();
  });
  EXPECT_TRUE(seen);
}

TEST_F(RecordFormTest, TheProgramsEndWhileChoosingEditsARecordClosesListAndForm)
{
  if (IsSkipped())
    return;
  // Choosing on a record edits it before the list is shown; the program ends
  // meanwhile and closes every window, the list (made, not yet shown) first.
  auto* c = new Customers;
  c->closed = &closed_;
  CTovTable given("CLIENTES", false, false, nullptr, 7);
  ASSERT_FALSE(given.IsEof());
  wxWeakRef<CTovFrame> list;
  int32_t chosen = -1;
  bool listShownAgain = false;
  // A list shown or run again on its way out could never be closed: its run
  // is ended from here so that the test reports it instead of hanging. The
  // toolkit's own window is asked whether it is shown: the frame's flag is
  // set again when the window manager's late answer to an earlier show
  // comes after the frame was hidden, though nothing is on the screen.
  using Visible = int (*)(void*);
  // Looked up at run time from the loaded toolkit. A null result stops the test, since the watch
  // below needs it.
  static auto visible = reinterpret_cast<Visible>(dlsym(RTLD_DEFAULT, "gtk_widget_get_visible"));
  ASSERT_NE(visible, nullptr);
  wxTimer watch;
  watch.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    // Only a list on its way out is watched. Being modal or visible then is what the test rejects,
    // and EndModal lets that run return.
    if (list && list->IsGoing() && (list->IsModal() || (list->GetHandle() && visible(list->GetHandle())))) {
      listShownAgain = true;
      list->EndModal(0);
    }
  });
  watch.Start(100);
  bool seen = printtest::WhileShown(
      "Clientes - Edição",
      [&](CTovFrame* frame) {
        wxWeakRef<CTovFrame> form(frame);
        // While the form is up, the list exists, made but not shown. It is closed before the form,
        // as at the program's end.
        list = c->GetList() ? c->GetList()->GetFrame() : nullptr;
        if (list)
          list->Close(true);
        if (form)
          form->Close(true);
      },
      [&] {
        chosen = c->Select(nullptr, &given, "Clientes", "CLIENTES", "CODIGO", TCAD_EDIT, 0, "", false, CTovVar(""));
      });
  watch.Stop();
  EXPECT_TRUE(seen);
  EXPECT_EQ(chosen, 0) << "nothing was saved or chosen";
  EXPECT_FALSE(listShownAgain);
  // The weak reference becomes null once the list frame is destroyed.
  EXPECT_TRUE(guitest::PumpUntil([&] { return !list; }, 5000)) << "the list went";
  EXPECT_EQ(guitest::FindTopLevel("Clientes - Edição"), nullptr);
  given.Rollback();
}

TEST_F(RecordFormTest, AListClosedUnderItsRecordsFormGoesAfterTheEdit)
{
  if (IsSkipped())
    return;
  // The program ends while a record of the list is edited: the list is
  // closed first, then the form. The edit returns into the controller and
  // the form works on its table until then.
  Customers* c = OpenList(TCAD_EDIT);
  bool gone = false;
  // Set so the destructor reports when the controller goes.
  c->gone = &gone;
  wxWeakRef<CTovFrame> list(c->GetList()->GetFrame());
  c->GetTable()->GoTo(1, true);
  bool goneUnderTheForm = true;
  bool seen = printtest::WhileShown(
      "Clientes - Edição",
      [&](CTovFrame* frame) {
        // Out of the look over the windows, which the closes change.
        wxWeakRef<CTovFrame> form(frame);
        // Deferred with CallAfter because the closes change the windows WhileShown is looking
        // through. The weak reference guards against a form already gone.
        wxTheApp->CallAfter([&, form] {
          if (list)
            list->Close(true);
          guitest::Pump(100);
          // After 100 ms of events the controller must still exist, since the edit has not yet
          // returned into it.
          goneUnderTheForm = gone;
          if (form)
            form->Close(true);
        });
      },
      [&] {
        // As the list's "Editar" asks for it.
        wxCommandEvent edit(gRecordEditType, 0);
        // Dispatching the edit event goes the way the list's "Editar" button does, not through
        // EditRecord directly.
        c->GetList()->Dispatch(&edit);
      });
  // The controller goes by itself with its list after the edit, so TearDown must not touch it.
  controller_ = nullptr;
  EXPECT_TRUE(seen);
  EXPECT_FALSE(goneUnderTheForm) << "the controller waits for the edit";
  EXPECT_TRUE(guitest::PumpUntil([&] { return !list && gone; }, 5000)) << "list and controller go after it";
  // One closing reached OnClosed.
  EXPECT_EQ(closed_, 1);
  // The lock on record 1 is free again once form and controller are gone.
  EXPECT_FALSE(LockedElsewhere(Path(), 1)) << "the record's lock is given back";
}

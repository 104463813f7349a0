// The record-editing screen bound to a real table on the embedded Firebird
// engine: loading, editing by simulated typing, validation, saving, the
// lose-changes question, access codes, enabling rules, tools and the
// remembered size.
#include <functional>
#include <string>
#include <vector>

#include <wx/fileconf.h>

#include "base/bitmaps.h"
#include "database/fbtest.h"
#include "database/replication.h"
#include "database/tovdb.h"
#include "database/tovtable.h"
#include "gui_fixture.h"
#include "platform/textconv.h"
#include "screens/choice.h"
#include "screens/config.h"
#include "screens/controls.h"
#include "screens/events.h"
#include "screens/peg.h"
#include "screens/selcad.h"
#include "screens/valueedit.h"

namespace {

// Columns shared by every test table. RECNO is the record number the screens open by, e.g. RECNO 1
// for CLIENTES.
const char kStandard[] =
    "RECNO NUMERIC(18,0), ACAO CHAR(1), ULT_USUARIO NUMERIC(18,0), ULT_ESTACAO INTEGER, ULT_HORA TIMESTAMP";

// A control that holds any value: it shows what kind-3 and kind-4 fields hand it.
class ValueBox : public wxPanel, public CTovCtrl {
 public:
  // A plain panel sized like a one-line control, so the layout can place it like the others.
  explicit ValueBox(wxWindow* parent) : wxPanel(parent, wxID_ANY, wxPoint(0, 0), wxSize(60, GetMenuBarHeight())) {}
  // Stores the value both as current and as the baseline. Assigning value directly afterwards
  // makes IsModified true, which the tests use to simulate an edit.
  void SetValue(const CTovVar& v) override
  {
    value = v;
    set = v;
  }
  CTovVar GetValue() override { return value; }
  wxWindow* GetWindow() override { return this; }
  // Modified means the current value differs from the last value handed in by SetValue.
  bool IsModified() override { return DiffersFromSetValue(value, set); }
  // Only records the flag, which the tests read to check which access codes make a field
  // read-only.
  void SetReadOnly(bool ro) override { readOnly = ro; }
  CTovVar value;
  CTovVar set;
  bool readOnly = false;
};

// Steps run one after another from inside a modal run; each returns true
// when it is done.
class Script : public wxTimer {
 public:
  void Add(std::function<bool()> step) { steps_.push_back(std::move(step)); }
  // Ticks every 60 ms. Started before a modal Run, it drives the screen from inside its event
  // loop.
  void Go() { Start(60); }
  void Notify() override
  {
    // A step that pumps events must not be entered again by this timer.
    if (running_)
      return;
    running_ = true;
    // A step that returns false is retried on the next tick, so waiting steps poll until their
    // condition holds.
    if (next_ < steps_.size() && steps_[next_]())
      ++next_;
    // After the last step the timer stops. Finished then tells whether every step ran before Run
    // returned.
    if (next_ >= steps_.size())
      Stop();
    running_ = false;
  }
  bool Finished() const { return next_ >= steps_.size(); }

 private:
  std::vector<std::function<bool()>> steps_;
  size_t next_ = 0;
  bool running_ = false;
};

// Calls of Validator, plus the calls counted by the validate handler in
// ValidateHandlerThatTakesTheEventRejectsTheData.
int gValidations = 0;
bool gValidatorAnswer = true;
// Returns gValidatorAnswer. False refuses a confirmation, true lets it proceed.
bool Validator()
{
  ++gValidations;
  return gValidatorAnswer;
}

CTovVar gCallbackStore;
// With null the screen is reading, and the fixed text is returned. With a value it is writing, and
// the value lands in gCallbackStore. An empty store afterwards proves nothing was written back.
CTovVar CallbackBinding(const CTovVar* value)
{
  if (!value)
    return CTovVar("do callback");
  gCallbackStore = *value;
  return CTovVar();
}

// Null-terminated column list of the list field: element 1 goes to NOME and element 2 to OBS.
const char* gColumns[] = {"NOME", "OBS", nullptr};

// Its log triggers are not this program's concern (mode 2: none declared):
// the table layer refuses a change of its code by itself.
CTovReplicaDef gProdutosReplica("PRODUTOS", "CODIGO", 2, "");

class RecordScreenTest : public GuiTest {
 protected:
  static void SetUpTestSuite()
  {
    GuiTest::SetUpTestSuite();
    // Button images need a running GUI and load only when one started. The database is built
    // regardless.
    if (guitest::Started())
      LoadButtonImages();
    path_ = new std::string(fbtest::CreateDatabase("recordscreen"));
    // Runs below the framework's own connection before OpenDefault: the generator, three tables,
    // the CHECK that refuses 'Recusado', and the rows of PRODUTOS and CIDADES.
    fbtest::RawScript(*path_, {
        "CREATE GENERATOR BANCO_DADOS",
        std::string("CREATE TABLE CIDADES (") + kStandard + ", NOME VARCHAR(30))",
        std::string("CREATE TABLE CLIENTES (") + kStandard +
            ", NOME VARCHAR(40) CHARACTER SET ISO8859_1 COLLATE PT_BR, ATIVO CHAR(1), CIDADE NUMERIC(18,0),"
            " COR INTEGER, OBS VARCHAR(40), VALOR DOUBLE PRECISION)",
        // A name the database refuses: the write of the confirmation fails.
        "ALTER TABLE CLIENTES ADD CONSTRAINT NOME_ACEITO CHECK (NOME IS NULL OR NOME <> 'Recusado')",
        // Replicated, known in every database by its code.
        std::string("CREATE TABLE PRODUTOS (") + kStandard + ", CODIGO NUMERIC(18,0), NOME VARCHAR(40))",
        "INSERT INTO PRODUTOS (RECNO, ACAO, CODIGO, NOME) VALUES (1, 'a', 10, 'Caneta')",
        "INSERT INTO CIDADES (RECNO, NOME) VALUES (10, 'Santos')",
        "INSERT INTO CIDADES (RECNO, NOME) VALUES (11, 'Campinas')",
    });
    fbtest::OpenDefault(*path_);
    // Settings go to a file in the test folder, so the remembered screen sizes never touch a
    // user's configuration.
    config_ = new std::string(fbtest::Folder() + "/vantiro.ini");
    gConfig = new wxFileConfig(wxString(), wxString(), wxString::FromUTF8(config_->c_str()), wxString(),
                               wxCONFIG_USE_LOCAL_FILE);
  }
  static void TearDownTestSuite()
  {
    delete gConfig;
    gConfig = nullptr;
  }

  void SetUp() override
  {
    GuiTest::SetUp();
    if (IsSkipped() || HasFailure())
      return;
    // Each test starts with exactly one CLIENTES row, RECNO 1 'Ana', whatever an earlier test
    // saved.
    fbtest::RawExecute(*path_, "DELETE FROM CLIENTES");
    fbtest::RawExecute(*path_, "INSERT INTO CLIENTES (RECNO, ACAO, NOME, ATIVO, CIDADE, COR, OBS) VALUES "
                               "(1, 'a', 'Ana', 'N', 10, 255, 'obs')");
    // Opens record 1. A failure aborts the test, since every screen is bound to table_.
    ASSERT_TRUE(table_.Open("CLIENTES", false, false, nullptr, 1));
    gValidations = 0;
    gValidatorAnswer = true;
    gCallbackStore = CTovVar();
    // The variable field's binding. Tests read it back to see whether a save wrote to it.
    program_ = CTovVar("valor do programa");
  }
  void TearDown() override
  {
    table_.Close();
    GuiTest::TearDown();
  }

  // One column of the stored record, read through a fresh table object.
  static CTovVar Stored(const char* column)
  {
    // Reads through a separate table object, so the check does not depend on the state of table_
    // or of the screen.
    CTovTable t;
    if (!t.Open("CLIENTES", false, false, nullptr, 1))
      return CTovVar();
    CTovVar v(t.GetField(CTovVar(column)));
    t.Close();
    return v;
  }

  // The usual record screen: name, active, city, colour (enabled while
  // active), remark (shown only), a program value, a callback and a pair of
  // columns.
  CTovPeg* Build(bool readOnly = false, const char* title = "Cadastro de Clientes")
  {
    // The screen edits the record table_ currently holds. readOnly disables every field and drops
    // the confirm tool (see ReadOnlyScreenShowsButNeverWrites and
    // ModesChooseTheToolsAndWhetherFieldsLoad).
    screen_ = new CTovPeg(nullptr, title, readOnly, &table_, wxDEFAULT_FRAME_STYLE);
    wxPanel* p = screen_->GetPanel();
    name_ = new CTCombo(p, 101, 250, GetMenuBarHeight());
    active_ = new CTCheck(p, 102, "Ativo", 80);
    // The city box lists NOME of Cidades and stores RECNO, so Santos is 10 and Campinas is 11.
    city_ = new CTSelCad(p, 103, 150, "Cidades", "NOME", "RECNO", nullptr, 0, CTovVar(""), CTovVar(""),
                         CTovVar(""), CTovVar(""));
    colour_ = new CTCor(p, 104, 60);
    remark_ = new CTCombo(p, 105, 250, GetMenuBarHeight());
    program_box_ = new CTCombo(p, 106, 250, GetMenuBarHeight());
    callback_ = new ValueBox(p);
    pair_ = new ValueBox(p);
    screen_->AddTableField("Nome", name_, "NOME", PEG_EDITABLE, 90, PLACE_RIGHT, STRETCH_HORIZONTAL);
    screen_->AddTableField(nullptr, active_, "ATIVO", PEG_EDITABLE, 0, PLACE_RIGHT, STRETCH_NONE);
    screen_->AddTableField("Cidade", city_, "CIDADE", PEG_EDITABLE, 90, PLACE_NEW_ROW, STRETCH_NONE);
    // Colour is enabled only while active_ holds "S". RefreshEnabling and the checkbox click
    // re-evaluate the rule.
    screen_->AddTableFieldWithEnabler("Cor", colour_, "COR", active_, PEG_EDITABLE, CTovVar("S"), 40, PLACE_RIGHT,
                                      STRETCH_NONE);
    // Access 2 is shown read-only, yet a value the program sets is written back on confirm (OBS
    // becomes "alterada").
    screen_->AddTableField("Obs.", remark_, "OBS", PEG_SHOWN_ONLY, 90, PLACE_NEW_ROW, STRETCH_HORIZONTAL);
    screen_->AddVariableField("Programa", program_box_, &program_, PEG_EDITABLE, 90, PLACE_NEW_ROW, STRETCH_NONE);
    // Access 1 is read-only and never written back, and a change to it alone never raises the
    // lose-changes question.
    screen_->AddCallbackField("Função", callback_, CallbackBinding, PEG_READ_ONLY, 60, PLACE_RIGHT, STRETCH_NONE);
    screen_->AddListField(nullptr, pair_, gColumns, PEG_EDITABLE, 0, PLACE_RIGHT, STRETCH_NONE);
    // Closes the layout section. GetFieldCount afterwards counts all eight added fields.
    screen_->EndSection();
    return screen_;
  }

  void ClickTool(int id)
  {
    // Sends the same wxEVT_MENU a toolbar button would, straight through the frame's event
    // handler, so no click position is needed.
    wxCommandEvent click(wxEVT_MENU, id);
    screen_->GetFrame()->GetEventHandler()->ProcessEvent(click);
  }

  static std::string* path_;
  static std::string* config_;
  CTovTable table_;
  CTovVar program_;
  CTovPeg* screen_ = nullptr;
  CTCombo* name_ = nullptr;
  CTCheck* active_ = nullptr;
  CTSelCad* city_ = nullptr;
  CTCor* colour_ = nullptr;
  CTCombo* remark_ = nullptr;
  CTCombo* program_box_ = nullptr;
  ValueBox* callback_ = nullptr;
  ValueBox* pair_ = nullptr;
};

std::string* RecordScreenTest::path_ = nullptr;
std::string* RecordScreenTest::config_ = nullptr;

TEST_F(RecordScreenTest, LoadsEditsByTypingValidatesAndSaves)
{
  Build();
  screen_->AddValidator(Validator);
  int32_t firstField = 0;
  Script script;
  std::unique_ptr<guitest::WhenFocused> typing;
  script.Add([&] {
    // Loaded from the record and the bindings.
    EXPECT_EQ(name_->GetValue(), CTovVar("Ana"));
    EXPECT_EQ(active_->GetValue(), CTovVar("N"));
    EXPECT_EQ(city_->GetValue(), CTovVar(int64_t(10)));
    EXPECT_EQ(colour_->GetValue(), CTovVar(255));
    EXPECT_EQ(remark_->GetValue(), CTovVar("obs"));
    EXPECT_EQ(program_box_->GetValue(), CTovVar("valor do programa"));
    EXPECT_EQ(callback_->value, CTovVar("do callback"));
    EXPECT_TRUE(pair_->value.IsList() && pair_->value.Count() == 2 && pair_->value.Item(1) == CTovVar("Ana") &&
                pair_->value.Item(2) == CTovVar("obs"));
    // Access codes and the enabling rule.
    EXPECT_TRUE(name_->IsEnabled());
    EXPECT_FALSE(remark_->IsEnabled()) << "access 2 is shown read-only";
    EXPECT_TRUE(callback_->readOnly) << "access 1";
    EXPECT_FALSE(colour_->IsEnabled()) << "colour needs the box ticked";
    // Taken before the script moves the focus. It accepts the combo itself or a child window of
    // it, which may be the inner text control holding the focus.
    firstField = wxWindow::FindFocus() == name_ || (wxWindow::FindFocus() && wxWindow::FindFocus()->GetParent() == name_);
    name_->SetFocus();
    name_->SelectAll();
    // Types the text once the frame has the focus. The next step polls until the combo shows it.
    guitest::TextWhenFocused(typing, screen_->GetFrame(), "Maria Silva");
    return true;
  });
  script.Add([&] { return name_->GetValue() == CTovVar("Maria Silva"); });
  script.Add([&] {
    // Ticking the box enables the colour at once.
    guitest::ClickAt(active_, wxPoint(10, active_->GetSize().y / 2));
    return true;
  });
  script.Add([&] { return colour_->IsEnabled(); });
  script.Add([&] {
    city_->SetSelection(0);  // Campinas
    remark_->SetValue(CTovVar("pelo programa"));
    // Calls the wxComboBox base directly, bypassing the CTovCtrl SetValue used just above.
    remark_->wxComboBox::SetValue(wxString(L"alterada"));
    program_box_->wxComboBox::SetValue(wxString(L"novo valor"));
    guitest::SaveScreenshot(screen_->GetFrame(), "screens_record_screen");
    // The first confirmation is refused by the validator: the fields are
    // loaded again from their bindings, which hold the edited values.
    gValidatorAnswer = false;
    wxUIActionSimulator sim;
    // F10 is a confirming key: the next step waits until the validator has run.
    sim.Char(WXK_F10);
    return true;
  });
  script.Add([&] {
    // Polls until the refused confirmation has called the validator.
    if (gValidations == 0)
      return false;
    EXPECT_FALSE(name_->IsModified());
    EXPECT_EQ(name_->GetValue(), CTovVar("Maria Silva"));
    EXPECT_EQ(program_, CTovVar("novo valor"));
    gValidatorAnswer = true;
    ClickTool(TOOL_CONFIRM);
    return true;
  });
  EXPECT_EQ(screen_->GetFieldCount(), 8);
  script.Go();
  // Modal run. Returns 1 once the record was confirmed and saved.
  EXPECT_EQ(screen_->Run(true, 0, false), 1);
  EXPECT_TRUE(script.Finished());
  // One refused call after F10 and one accepted call after the confirm tool.
  EXPECT_EQ(gValidations, 2);
  EXPECT_TRUE(firstField) << "the first field has the focus";

  EXPECT_EQ(Stored("NOME"), CTovVar("Maria Silva"));
  EXPECT_EQ(Stored("ATIVO"), CTovVar("S"));
  // Selection 0 of the city list is Campinas, RECNO 11.
  EXPECT_EQ(Stored("CIDADE"), CTovVar(int64_t(11)));
  EXPECT_EQ(Stored("OBS"), CTovVar("alterada")) << "access 2 writes back what the program changed";
  EXPECT_EQ(program_, CTovVar("novo valor"));
  EXPECT_EQ(gCallbackStore, CTovVar()) << "access 1 is never written back";
  EXPECT_EQ(table_.LockedCount(), 0) << "confirming releases the locks";
}

// An amount field whose mask has blank places ("#"), bound to a DOUBLE
// column: confirming after a change of another field keeps the amount, and
// an amount typed into it is the one saved.
TEST_F(RecordScreenTest, AmountsWithBlankPlacesAreSavedAsShown)
{
  struct Case {
    const char* mask;
    const char* typed;  // nothing: another field is changed
    double saved;
  };
  const Case cases[] = {
      {"%###.###.##9,99", nullptr, 24.9},
      {"%###.###.##9,99", "3,99", 3.99},
      {"###.###.##9,99", nullptr, 24.9},
      {"#######9,99", "3,99", 3.99},
      {"%999.999,99", "3,99", 3.99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mask) + (c.typed ? " typed" : " kept"));
    fbtest::RawExecute(*path_, "UPDATE CLIENTES SET NOME = 'Ana', VALOR = 24.9 WHERE RECNO = 1");
    // Reopened so table_ reads the VALOR just written behind it by RawExecute.
    table_.Close();
    ASSERT_TRUE(table_.Open("CLIENTES", false, false, nullptr, 1));
    screen_ = new CTovPeg(nullptr, "Cadastro de Valores", false, &table_, wxDEFAULT_FRAME_STYLE);
    wxPanel* p = screen_->GetPanel();
    name_ = new CTCombo(p, 101, 250, GetMenuBarHeight());
    auto* amount = new CTEdi(p, 102, 120, EDI_NUMBER, 15, c.mask);
    screen_->AddTableField("Nome", name_, "NOME", PEG_EDITABLE, 90, PLACE_RIGHT, STRETCH_HORIZONTAL);
    screen_->AddTableField("Valor", amount, "VALOR", PEG_EDITABLE, 90, PLACE_NEW_ROW, STRETCH_NONE);
    screen_->EndSection();
    Script script;
    std::unique_ptr<guitest::WhenFocused> typing;
    std::string shown;
    script.Add([&] {
      // Shown text is taken before any edit. Every mask must display 24.9 as "24,90".
      shown = amount->GetShownText();
      if (c.typed) {
        amount->SetFocus();
        guitest::TextWhenFocused(typing, screen_->GetFrame(), c.typed);
      } else {
        // When nothing is typed into the amount, changing the name gives the confirmation
        // something to save, and VALOR must survive unchanged.
        name_->wxComboBox::SetValue(wxString(L"Bia"));
      }
      return true;
    });
    // With typed text, polls until the amount field reports the change.
    script.Add([&] { return !c.typed || amount->IsModified(); });
    script.Add([&] {
      // Lets pending key events settle before confirming.
      guitest::Pump(100);
      ClickTool(TOOL_CONFIRM);
      return true;
    });
    script.Go();
    EXPECT_EQ(screen_->Run(true, 0, false), 1);
    EXPECT_TRUE(script.Finished());
    EXPECT_NE(shown.find("24,90"), std::string::npos) << "[" << shown << "]";
    EXPECT_DOUBLE_EQ(Stored("VALOR").ToDouble(), c.saved);
  }
}

// A stored negative amount in masks without a sign place shows as the
// amount only. Confirming after the user typed into another field writes it
// back as it was; digits typed into it keep the sign the amount had; a
// minus typed into a sign place is saved.
TEST_F(RecordScreenTest, NegativeAmountsKeepTheirSign)
{
  struct Case {
    const char* mask;
    const char* typed;  // nothing: the name is typed instead
    double saved;
  };
  const Case cases[] = {
      {"###.###.##9,99", nullptr, -24.9},
      {"#######9,99", nullptr, -24.9},
      {"999.999,99", nullptr, -24.9},
      {"###.###.##9,99", "3,99", -3.99},
      {"%###.###.##9,99", "-3,99", -3.99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mask) + (c.typed ? " typed" : " kept"));
    fbtest::RawExecute(*path_, "UPDATE CLIENTES SET NOME = 'Ana', VALOR = -24.9 WHERE RECNO = 1");
    table_.Close();
    ASSERT_TRUE(table_.Open("CLIENTES", false, false, nullptr, 1));
    screen_ = new CTovPeg(nullptr, "Cadastro de Valores", false, &table_, wxDEFAULT_FRAME_STYLE);
    wxPanel* p = screen_->GetPanel();
    name_ = new CTCombo(p, 101, 250, GetMenuBarHeight());
    auto* amount = new CTEdi(p, 102, 120, EDI_NUMBER, 15, c.mask);
    screen_->AddTableField("Nome", name_, "NOME", PEG_EDITABLE, 90, PLACE_RIGHT, STRETCH_HORIZONTAL);
    screen_->AddTableField("Valor", amount, "VALOR", PEG_EDITABLE, 90, PLACE_NEW_ROW, STRETCH_NONE);
    screen_->EndSection();
    Script script;
    std::unique_ptr<guitest::WhenFocused> typing;
    std::string shown;
    script.Add([&] {
      shown = amount->GetShownText();
      // With typed text the amount gets the keys; otherwise the name is selected and overwritten
      // with "Bia".
      wxWindow* target = c.typed ? static_cast<wxWindow*>(amount) : name_;
      target->SetFocus();
      if (!c.typed)
        name_->SelectAll();
      guitest::TextWhenFocused(typing, screen_->GetFrame(), c.typed ? c.typed : "Bia");
      return true;
    });
    script.Add([&] { return c.typed ? amount->IsModified() : name_->GetValue() == CTovVar("Bia"); });
    script.Add([&] {
      guitest::Pump(100);
      ClickTool(TOOL_CONFIRM);
      return true;
    });
    script.Go();
    EXPECT_EQ(screen_->Run(true, 0, false), 1);
    EXPECT_TRUE(script.Finished());
    EXPECT_NE(shown.find("24,90"), std::string::npos) << "[" << shown << "]";
    // Only a mask with '%' shows the minus. For "###.###.##9,99" the text holds "24,90" without
    // '-', yet -24.9 is saved when nothing is typed there.
    EXPECT_EQ(std::string(c.mask).find('%') == std::string::npos, shown.find('-') == std::string::npos)
        << "[" << shown << "]";
    EXPECT_DOUBLE_EQ(Stored("VALOR").ToDouble(), c.saved);
    if (!c.typed) {
      EXPECT_EQ(Stored("NOME"), CTovVar("Bia"));
    }
  }
}

// The write fails and the user gives up retrying: the screen stays open with
// what was typed instead of closing as if it had been saved.
TEST_F(RecordScreenTest, FailedCommitKeepsTheScreenOpen)
{
  Build();
  int retries = 0;
  // Answers No to every message, counting the retry questions the refused write raises.
  SetMessageAnswerHook([&](const char* message, const char*, int32_t) -> int32_t {
    if (std::string(message).find("Retentar ?") != std::string::npos)
      ++retries;
    return ANSWER_NO;
  });
  bool stayedOpen = false;
  Script script;
  script.Add([&] {
    // 'Recusado' violates the NOME_ACEITO check, so the commit fails.
    name_->wxComboBox::SetValue(wxString(L"Recusado"));
    ClickTool(TOOL_CONFIRM);
    return true;
  });
  script.Add([&] {
    stayedOpen = screen_->GetFrame()->IsShown();
    EXPECT_EQ(name_->GetValue(), CTovVar("Recusado"));
    // Close(true) forces the frame shut, so Run returns 0 instead of the confirm result 1.
    screen_->GetFrame()->Close(true);
    return true;
  });
  script.Go();
  EXPECT_EQ(screen_->Run(true, 0, false), 0);
  EXPECT_TRUE(stayedOpen);
  EXPECT_GE(retries, 1);
  SetMessageAnswerHook(nullptr);
  // Undoes whatever the failed attempt left pending on table_ before reading the stored row.
  table_.Rollback();
  EXPECT_EQ(Stored("NOME"), CTovVar("Ana"));
}

// In a database that takes part in replication the code of a replicated
// record cannot change: the screen stays open with what was typed and the
// user reads why; nothing is written.
TEST_F(RecordScreenTest, ARefusedChangeOfTheCodeKeepsTheEditsAndTellsWhy)
{
  // This generator value makes the database take part in replication. It is set back to 0 at the
  // end so later tests are unaffected.
  ASSERT_TRUE(fbtest::RawExecute(*path_, "SET GENERATOR BANCO_DADOS TO 3"));
  CTovTable produtos;
  ASSERT_TRUE(produtos.Open("PRODUTOS", false, false, nullptr, 1));
  screen_ = new CTovPeg(nullptr, "Cadastro de Produtos", false, &produtos, wxDEFAULT_FRAME_STYLE);
  wxPanel* p = screen_->GetPanel();
  // A ValueBox holds the code, so assigning its value marks it modified without any typing.
  auto* code = new ValueBox(p);
  auto* name = new CTCombo(p, 202, 250, GetMenuBarHeight());
  screen_->AddTableField("Código", code, "CODIGO", PEG_EDITABLE, 90, PLACE_RIGHT, STRETCH_NONE);
  screen_->AddTableField("Nome", name, "NOME", PEG_EDITABLE, 90, PLACE_NEW_ROW, STRETCH_HORIZONTAL);
  screen_->EndSection();
  std::vector<std::string> told;
  SetMessageAnswerHook([&](const char* message, const char*, int32_t) -> int32_t {
    told.push_back(message ? message : "");
    return ANSWER_NO;
  });
  bool stayedOpen = false;
  Script script;
  script.Add([&] {
    // Changes the code of the replicated record from 10 to 11, which the table layer refuses.
    code->value = CTovVar(int64_t(11));
    name->wxComboBox::SetValue(wxString(L"Caneta azul"));
    ClickTool(TOOL_CONFIRM);
    return true;
  });
  script.Add([&] {
    stayedOpen = screen_->GetFrame()->IsShown();
    EXPECT_EQ(code->GetValue().ToInt64(), 11);
    EXPECT_EQ(name->GetValue(), CTovVar("Caneta azul"));
    screen_->GetFrame()->Close(true);
    return true;
  });
  script.Go();
  EXPECT_EQ(screen_->Run(true, 0, false), 0);
  SetMessageAnswerHook(nullptr);
  EXPECT_TRUE(stayedOpen);
  ASSERT_FALSE(told.empty());
  // The first message shown is the refusal text for PRODUTOS.CODIGO.
  EXPECT_EQ(told.front(), std::string(KeyChangeRefusalText("PRODUTOS", "CODIGO").GetText()));
  // Drops whatever the refused confirmation left pending before closing.
  produtos.Rollback();
  produtos.Close();
  fbtest::RawExecute(*path_, "SET GENERATOR BANCO_DADOS TO 0");
  CTovTable stored;
  ASSERT_TRUE(stored.Open("PRODUTOS", false, false, nullptr, 1));
  EXPECT_EQ(CTovVar(stored.GetField(CTovVar("CODIGO"))).ToInt64(), 10);
  EXPECT_EQ(CTovVar(stored.GetField(CTovVar("NOME"))), CTovVar("Caneta"));
  stored.Close();
}

TEST_F(RecordScreenTest, ListFieldWritesEachElementToItsColumn)
{
  Build();
  Script script;
  script.Add([&] {
    // Replaces the pair with a new list. The two appended elements map to NOME and OBS in gColumns
    // order.
    pair_->value = CTovVar(ListDim{0, 1});
    pair_->value.Append(CTovVar("Nome do par"));
    pair_->value.Append(CTovVar("obs do par"));
    ClickTool(TOOL_CONFIRM);
    return true;
  });
  script.Go();
  // The confirmation succeeds and saves both columns from the list.
  EXPECT_EQ(screen_->Run(true, 0, false), 1);
  EXPECT_EQ(Stored("NOME"), CTovVar("Nome do par"));
  EXPECT_EQ(Stored("OBS"), CTovVar("obs do par"));
}

TEST_F(RecordScreenTest, ValidateHandlerThatTakesTheEventRejectsTheData)
{
  Build();
  // The handler's code has no refusal of its own. The first confirmation still leaves the screen
  // open, and the second ends the modal run with 5 before anything is saved.
  screen_->Bind(gScreenValidateType, [](CTovJan* s, wxEvent*) {
    ++gValidations;
    if (gValidations == 2)
      static_cast<CTovPeg*>(s)->EndModal(5);
  });
  Script script;
  script.Add([&] {
    name_->wxComboBox::SetValue(wxString(L"Rejeitado"));
    ClickTool(TOOL_CONFIRM);
    return true;
  });
  script.Add([&] {
    EXPECT_TRUE(screen_->GetFrame()->IsShown()) << "a refused confirmation keeps the screen";
    ClickTool(TOOL_CONFIRM);
    return true;
  });
  script.Go();
  EXPECT_EQ(screen_->Run(true, 0, false), 5);
  // The frame is destroyed here after EndModal(5).
  screen_->GetFrame()->Destroy();
  EXPECT_EQ(Stored("NOME"), CTovVar("Ana"));
}

TEST_F(RecordScreenTest, LoseChangesQuestionGuardsModifiedEditableFields)
{
  Build();
  // Turns the question on. Answers are served in order, first No and then Yes.
  screen_->SetNoLoseChangesQuestion(false);
  std::vector<std::string> questions;
  std::vector<int32_t> answers = {ANSWER_NO, ANSWER_YES};
  SetMessageAnswerHook([&](const char* message, const char* caption, int32_t style) -> int32_t {
    questions.push_back(message);
    EXPECT_STREQ(caption, "TOV Software");
    EXPECT_EQ(style & MSG_YES_NO, MSG_YES_NO);
    int32_t a = answers.front();
    answers.erase(answers.begin());
    return a;
  });
  Script script;
  script.Add([&] {
    // A change to a field of access 1 alone never asks.
    callback_->value = CTovVar("mudado");
    EXPECT_TRUE(callback_->IsModified());
    // Both with no event and with a vetoable close event, the callback field's change alone lets
    // the screen go without asking.
    EXPECT_TRUE(screen_->AskLoseChanges(nullptr));
    wxCloseEvent probe(wxEVT_CLOSE_WINDOW);
    probe.SetCanVeto(true);
    EXPECT_TRUE(screen_->AskLoseChanges(&probe));
    EXPECT_TRUE(questions.empty());
    name_->wxComboBox::SetValue(wxString(L"Perdido"));
    // A modified editable field now makes the close ask. The first answer, No, vetoes it.
    screen_->GetFrame()->Close(false);
    return true;
  });
  script.Add([&] {
    EXPECT_EQ(questions.size(), 1u);
    EXPECT_TRUE(screen_->GetFrame()->IsShown()) << "No keeps the screen open";
    // The second close gets Yes, so Run ends with 0 and nothing is saved.
    screen_->GetFrame()->Close(false);
    return true;
  });
  script.Go();
  EXPECT_EQ(screen_->Run(true, 0, false), 0);
  ASSERT_EQ(questions.size(), 2u);
  EXPECT_EQ(questions[0], "Deseja perder as alterações ?");
  EXPECT_EQ(Stored("NOME"), CTovVar("Ana")) << "closing saves nothing";
  SetMessageAnswerHook(nullptr);
}

TEST_F(RecordScreenTest, ReadOnlyScreenShowsButNeverWrites)
{
  Build(true, "Consulta de Clientes");
  screen_->SetNoLoseChangesQuestion(false);
  int asked = 0;
  SetMessageAnswerHook([&](const char*, const char*, int32_t) -> int32_t {
    ++asked;
    return ANSWER_NO;
  });
  Script script;
  script.Add([&] {
    EXPECT_EQ(name_->GetValue(), CTovVar("Ana"));
    for (wxWindow* w : std::vector<wxWindow*>{name_, active_, city_, colour_, remark_, program_box_})
      EXPECT_FALSE(w->IsEnabled()) << FromWx(w->GetName());
    EXPECT_TRUE(callback_->readOnly);
    EXPECT_TRUE(pair_->readOnly);
    // Even a rule that would enable the colour leaves it read-only.
    active_->SetValue(CTovVar("S"));
    screen_->RefreshEnabling();
    EXPECT_FALSE(colour_->IsEnabled());
    name_->wxComboBox::SetValue(wxString(L"Nunca"));
    program_box_->wxComboBox::SetValue(wxString(L"nunca"));
    // Even an explicit save of the fields writes neither the table nor the bound variable.
    screen_->SaveFields(true, true);
    screen_->GetFrame()->Close(false);
    return true;
  });
  script.Go();
  EXPECT_EQ(screen_->Run(true, 0, false), 0);
  EXPECT_EQ(asked, 0) << "closing a read-only screen never asks";
  EXPECT_EQ(Stored("NOME"), CTovVar("Ana"));
  EXPECT_EQ(program_, CTovVar("valor do programa"));
  SetMessageAnswerHook(nullptr);
}

TEST_F(RecordScreenTest, ModesChooseTheToolsAndWhetherFieldsLoad)
{
  struct Case {
    int32_t mode;
    bool confirm, print, loaded;
  };
  // Each mode gives whether the confirm and print tools exist and whether the fields load. For
  // example -3 keeps confirm but loads nothing, and -4 has neither tool and loads nothing.
  const Case cases[] = {
      {-1, true, true, true}, {0, true, false, true}, {0x10, true, true, true},
      {-2, false, false, true}, {-3, true, false, false}, {-4, false, false, false},
  };
  for (const Case& c : cases) {
    Build();
    wxToolBar* tools = nullptr;
    bool loaded = false;
    int prints = 0;
    // The bound handler takes no captures, so it reaches this case's counter through a static
    // pointer reset for every case.
    static int* printsSeen = nullptr;
    printsSeen = &prints;
    screen_->Bind(gScreenPrintType, [](CTovJan*, wxEvent*) { ++*printsSeen; });
    // Non-modal run. The checks read the toolbar and fields it left.
    screen_->Run(false, c.mode, false);
    tools = screen_->GetFrame()->GetToolBar();
    loaded = name_->GetValue() == CTovVar("Ana");
    EXPECT_EQ(tools && tools->FindById(TOOL_CONFIRM), c.confirm) << "mode " << c.mode;
    EXPECT_EQ(tools && tools->FindById(TOOL_PRINT), c.print) << "mode " << c.mode;
    EXPECT_EQ(loaded, c.loaded) << "mode " << c.mode;
    // The default command follows the confirm tool, -1 when there is none.
    EXPECT_EQ(screen_->GetDefaultCommand(), c.confirm ? TOOL_CONFIRM : -1);
    if (c.print) {
      ClickTool(TOOL_PRINT);
      EXPECT_EQ(prints, 1);
    }
    // Destroyed before the next case builds a new screen on the same members.
    screen_->GetFrame()->Destroy();
    guitest::Pump(30);
  }
  // A read-only screen has no "Confirmar" whatever the mode.
  Build(true);
  screen_->Run(false, 0, false);
  wxToolBar* tools = screen_->GetFrame()->GetToolBar();
  EXPECT_FALSE(tools && tools->FindById(TOOL_CONFIRM));
  screen_->GetFrame()->Destroy();
}

TEST_F(RecordScreenTest, RemembersItsSizeUnderTheTitle)
{
  gConfig->DeleteAll();
  // Size keys are the title plus "_W" and "_H".
  gConfig->Write(ConfigKey("Clientes/Tamanho_W"), 800L);
  gConfig->Write(ConfigKey("Clientes/Tamanho_H"), 600L);
  Build(false, "Clientes/Tamanho");
  wxSize opened;
  wxSize fitted;
  Script script;
  script.Add([&] {
    // The timer may fire while the screen is still being built (fitting
    // pumps events), and GTK reports a few-pixel size until the window
    // manager has placed the shown frame.
    wxSize now = screen_->GetFrame()->GetSize();
    if (!screen_->GetFrame()->IsShown() || now.x < 50 || now.y < 50)
      return false;
    opened = screen_->GetFrame()->GetSize();
    fitted = screen_->GetMinimumSize();
    EXPECT_TRUE(screen_->GetFrame()->HasFlag(wxRESIZE_BORDER));
    // Resized by the test. The new size must be written to the keys when the screen closes.
    screen_->GetFrame()->SetSize(850, 640);
    return true;
  });
  script.Add([&] {
    // Waits until the resize has actually taken effect before closing.
    if (screen_->GetFrame()->GetSize() != wxSize(850, 640))
      return false;
    screen_->GetFrame()->Close(false);
    return true;
  });
  script.Go();
  // The third argument true makes this run restore and save the size. The frame opens at the
  // stored 800x600.
  EXPECT_EQ(screen_->Run(true, 0, true), 0);
  EXPECT_EQ(opened, wxSize(800, 600));
  EXPECT_EQ(ReadConfigInt(ConfigKey("Clientes/Tamanho_W"), 0), 850);
  EXPECT_EQ(ReadConfigInt(ConfigKey("Clientes/Tamanho_H"), 0), 640);

  // A stored size below the fitted one is raised to it.
  gConfig->Write(ConfigKey("Clientes/Tamanho_W"), 100L);
  gConfig->Write(ConfigKey("Clientes/Tamanho_H"), 50L);
  Build(false, "Clientes/Tamanho");
  wxSize client;
  Script second;
  second.Add([&] {
    // Polls until the client size has been raised to exactly the fitted minimum.
    if (screen_->GetFrame()->GetClientSize() != screen_->GetMinimumSize())
      return false;
    client = screen_->GetFrame()->GetClientSize();
    screen_->GetFrame()->Close(false);
    return true;
  });
  second.Go();
  EXPECT_EQ(screen_->ShowSized(), 0);
  EXPECT_TRUE(second.Finished());
  EXPECT_GE(client.x, 300);
}

}  // namespace

// Record pickers over real tables on the embedded Firebird engine: filling,
// keys, invalid values, refiltering, dependent pickers, the maintenance
// screen, and the form picker with its print rights.
#include <string>
#include <vector>

#include "database/fbtest.h"
#include "database/tovdb.h"
#include "database/tovtable.h"
#include "gui_fixture.h"
#include "platform/textconv.h"
#include "screens/formdata.h"
#include "screens/peg.h"
#include "screens/selcad.h"

namespace {

// Columns every test table starts with. The pickers key on RECNO unless told otherwise, and the
// tables below only add their own columns after these.
const char kStandard[] =
    "RECNO NUMERIC(18,0), ACAO CHAR(1), ULT_USUARIO NUMERIC(18,0), ULT_ESTACAO INTEGER, ULT_HORA TIMESTAMP";

// Joins a choice's items with "|" in their shown order, so one string comparison checks both
// content and order. An empty choice gives "".
std::string Texts(wxChoice* c)
{
  std::string all;
  for (unsigned i = 0; i < c->GetCount(); ++i)
    all += (i ? "|" : "") + FromWx(c->GetString(i));
  return all;
}

// The database is built once for the whole suite. Each test gets a fresh screen whose panel
// parents the pickers, so destroying the frame in TearDown takes them all along.
class PickerTest : public GuiTest {
 protected:
  // Everything the tests expect comes from this script. Cidades row 13 has an empty NOME and the
  // 'X''' literals store X' to prove quotes travel as parameters. FORMULARIOS 4 has no DIRFORM
  // row, and PRODUTOS mixes case and accents for the typing test.
  static void SetUpTestSuite()
  {
    GuiTest::SetUpTestSuite();
    path_ = new std::string(fbtest::CreateDatabase("pickers"));
    std::vector<std::string> script = {
        "CREATE GENERATOR BANCO_DADOS",
        "CREATE GENERATOR CIDADES",
        "SET GENERATOR CIDADES TO 100",
        std::string("CREATE TABLE ESTADOS (") + kStandard + ", SIGLA VARCHAR(3), NOME VARCHAR(30))",
        std::string("CREATE TABLE CIDADES (") + kStandard +
            ", NOME VARCHAR(30) CHARACTER SET ISO8859_1 COLLATE PT_BR, UF VARCHAR(3), CODIGO INTEGER)",
        std::string("CREATE TABLE FORMULARIOS (") + kStandard + ", NOME VARCHAR(30), CLASSE VARCHAR(20))",
        std::string("CREATE TABLE DIRFORM (") + kStandard + ", FORM_NUM NUMERIC(18,0), USUARIO NUMERIC(18,0))",
        "INSERT INTO ESTADOS (RECNO, SIGLA, NOME) VALUES (1, 'SP', 'São Paulo')",
        "INSERT INTO ESTADOS (RECNO, SIGLA, NOME) VALUES (2, 'X''', 'Aspas')",
        "INSERT INTO CIDADES (RECNO, NOME, UF, CODIGO) VALUES (10, 'Santos', 'SP', 300)",
        "INSERT INTO CIDADES (RECNO, NOME, UF, CODIGO) VALUES (11, 'Campinas', 'SP', 200)",
        "INSERT INTO CIDADES (RECNO, NOME, UF, CODIGO) VALUES (12, 'Aspásia', 'X''', 100)",
        "INSERT INTO CIDADES (RECNO, NOME, UF, CODIGO) VALUES (13, '', 'SP', 400)",
        "INSERT INTO FORMULARIOS (RECNO, NOME, CLASSE) VALUES (1, 'Nota todos', 'NF')",
        "INSERT INTO FORMULARIOS (RECNO, NOME, CLASSE) VALUES (2, 'Nota do cinco', 'NF')",
        "INSERT INTO FORMULARIOS (RECNO, NOME, CLASSE) VALUES (3, 'Recibo', 'REC')",
        "INSERT INTO FORMULARIOS (RECNO, NOME, CLASSE) VALUES (4, 'Nota sem direito', 'NF')",
        "INSERT INTO FORMULARIOS (RECNO, NOME, CLASSE) VALUES (5, 'Aspas', 'N''F')",
        "INSERT INTO DIRFORM (RECNO, FORM_NUM, USUARIO) VALUES (1, 1, 0)",
        "INSERT INTO DIRFORM (RECNO, FORM_NUM, USUARIO) VALUES (2, 2, 5)",
        "INSERT INTO DIRFORM (RECNO, FORM_NUM, USUARIO) VALUES (3, 3, 0)",
        "INSERT INTO DIRFORM (RECNO, FORM_NUM, USUARIO) VALUES (4, 5, 0)",
        std::string("CREATE TABLE PRODUTOS (") + kStandard +
            ", NOME VARCHAR(30) CHARACTER SET ISO8859_1 COLLATE PT_BR)",
        "INSERT INTO PRODUTOS (RECNO, NOME) VALUES (1, 'Filial 0993')",
        "INSERT INTO PRODUTOS (RECNO, NOME) VALUES (2, 'Filial 0995')",
        "INSERT INTO PRODUTOS (RECNO, NOME) VALUES (3, 'filial 1000')",
        "INSERT INTO PRODUTOS (RECNO, NOME) VALUES (4, 'Açougue')",
        "INSERT INTO PRODUTOS (RECNO, NOME) VALUES (5, 'AÇAÍ')",
        "INSERT INTO PRODUTOS (RECNO, NOME) VALUES (6, 'maçaneta')",
        "INSERT INTO PRODUTOS (RECNO, NOME) VALUES (7, 'Maçã verde')",
    };
    // The script runs straight on the file before it is opened as the default database that the
    // pickers query.
    fbtest::RawScript(*path_, script);
    fbtest::OpenDefault(*path_);
  }

  void SetUp() override
  {
    GuiTest::SetUp();
    // A skipped or failed base setup leaves screen_ null; TearDown and the tests rely on that
    // check.
    if (IsSkipped() || HasFailure())
      return;
    screen_ = new CTovPeg(nullptr, "Seletores", false, nullptr, wxDEFAULT_FRAME_STYLE);
  }
  void TearDown() override
  {
    if (screen_)
      screen_->GetFrame()->Destroy();
    screen_ = nullptr;
    // The form picker test changes the current user; resetting it keeps later tests from seeing
    // user 5 or 7.
    gCurrentUser = 0;
    GuiTest::TearDown();
  }
  wxPanel* Panel() { return screen_->GetPanel(); }
  // Built with no maintenance callback and empty conditions, so the picker lists every row of the
  // table. It is not placed on the screen unless the test does so.
  CTSelCad* Cities(const char* display = "NOME", const char* key = "RECNO", const char* table = "Cidades")
  {
    return new CTSelCad(Panel(), 50, 200, table, display, key, nullptr, 0, CTovVar(""), CTovVar(""), CTovVar(""),
                        CTovVar(""));
  }

  static std::string* path_;
  CTovPeg* screen_ = nullptr;
};

std::string* PickerTest::path_ = nullptr;

TEST_F(PickerTest, FillsFromTheTableOrderedByTheShownColumn)
{
  CTSelCad* picker = Cities();
  EXPECT_EQ(FromWx(picker->GetString(0)), "   ") << "an empty name is shown as three blanks";
  // Rows come sorted by NOME: the empty name (row 13) sorts first, then Aspásia, Campinas, Santos.
  EXPECT_EQ(Texts(picker), "   |Aspásia|Campinas|Santos");
  EXPECT_EQ(picker->ColumnList(), CTovVar("NOME,RECNO"));
  // With no selection the value is that of item 0, the empty-name row, whose RECNO is 13.
  EXPECT_EQ(picker->GetValue(), CTovVar(int64_t(13))) << "nothing selected gives item 0's key";
  picker->SetValue(CTovVar(int64_t(11)));
  EXPECT_EQ(FromWx(picker->GetStringSelection()), "Campinas");
  EXPECT_EQ(picker->GetValue(), CTovVar(int64_t(11)));
  EXPECT_FALSE(picker->IsModified());
  // SetValue above left IsModified false, while a selection made afterwards counts as a change.
  picker->SetSelection(3);
  EXPECT_TRUE(picker->IsModified());

  CTSelCad* byCode = Cities("NOME", "CODIGO");
  // With CODIGO as the key, RECNO is put first in the column list alongside the shown and key
  // columns.
  EXPECT_EQ(byCode->ColumnList(), CTovVar("RECNO,NOME,CODIGO"));
  byCode->SetValue(CTovVar(300));
  EXPECT_EQ(FromWx(byCode->GetStringSelection()), "Santos");

  CTSelCad* aliased = Cities("c.NOME", "c.RECNO", "Cidades c");
  // Aliased columns and table are kept exactly as given.
  EXPECT_EQ(aliased->ColumnList(), CTovVar("c.NOME,c.RECNO"));
  EXPECT_EQ(Texts(aliased), "   |Aspásia|Campinas|Santos");
  aliased->SetValue(CTovVar(int64_t(10)));
  EXPECT_EQ(FromWx(aliased->GetStringSelection()), "Santos");
}

// Typing into a picker whose items are in mixed case finds the item typed:
// the typed letters and the items compare through the same upper-case
// table, accented letters included (the cedilla key of a Brazilian
// keyboard).
TEST_F(PickerTest, TypingFindsTheItemWhateverItsLetterCase)
{
  guitest::BrazilianKeyboard layout;
  ASSERT_TRUE(layout.ok()) << "setxkbmap (package x11-xkb-utils) and the layouts (xkb-data) are needed";
  // Without this pause the first keys could be read with the previous key map.
  guitest::Pump(300);  // the toolkit learns the new key map
  CTSelCad* picker = Cities("NOME", "RECNO", "Produtos");
  screen_->PlaceControl(picker, PLACE_RIGHT);
  screen_->EndSection();
  screen_->Fit(true);
  struct Case {
    const char* keys;  // X key names
    int64_t chosen;    // the key of the item then selected
  };
  // Each typed prefix must land on one row whatever its case. "f I L I A L space 1" reaches
  // "filial 1000" (3), and "a ccedilla a" reaches "AÇAÍ" (5). "m a ccedilla a n" must pass over
  // "Maçã verde" to "maçaneta" (6).
  const Case cases[] = {
      {"F i l i a l space 0 9 9 5", 2},
      {"f I L I A L space 1", 3},
      {"A ccedilla o", 4},
      {"a ccedilla a", 5},
      {"m a ccedilla a n", 6},
  };
  // Keys reach the picker once the window manager gave the window the
  // keyboard: a first letter is typed until the picker heard it.
  screen_->GetFrame()->Raise();
  picker->SetFocus();
  ASSERT_TRUE(guitest::PumpUntil([&] { return wxWindow::FindFocus() == picker; }));
  bool heard = false;
  // The first key may be lost while the window manager hands over the focus, so "F" is typed up to
  // 20 times until the picker's typed prefix shows it.
  for (int i = 0; i < 20 && !heard; ++i) {
    ASSERT_TRUE(guitest::Xdotool("F")) << "xdotool is needed";
    heard = picker->GetTypedPrefix() == CTovVar("F");
  }
  ASSERT_TRUE(heard);
  for (const Case& c : cases) {
    // Backspaces forget what was typed before.
    ASSERT_TRUE(guitest::Xdotool("BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace "
                                 "BackSpace BackSpace BackSpace BackSpace"));
    ASSERT_EQ(picker->GetTypedPrefix(), CTovVar(""));
    // Resetting to row 1 makes sure the selection checked next came from the keys of this case,
    // not the last one.
    picker->SetValue(CTovVar(int64_t(1)));
    ASSERT_TRUE(guitest::Xdotool(c.keys));
    EXPECT_TRUE(guitest::PumpUntil([&] { return picker->GetValue() == CTovVar(c.chosen); }, 3000))
        << c.keys << ": " << FromWx(picker->GetStringSelection());
  }
}

TEST_F(PickerTest, UnknownKeysBecomeAnInvalidItem)
{
  CTSelCad* picker = Cities();
  picker->SetValue(CTovVar(int64_t(999)));
  // The unknown key 999 adds a fifth item after the four rows and selects it, and the value stays
  // 999.
  ASSERT_EQ(picker->GetCount(), 5u);
  EXPECT_EQ(FromWx(picker->GetString(4)), "<Seleção Inválida>");
  EXPECT_EQ(picker->GetSelection(), 4);
  EXPECT_EQ(picker->GetValue(), CTovVar(int64_t(999)));

  // An empty value selects the first item instead.
  picker->SetValue(CTovVar(0));
  EXPECT_EQ(picker->GetSelection(), 0);
  EXPECT_EQ(picker->GetCount(), 5u);

  // A key of another kind never equals a row's key.
  picker->SetValue(CTovVar("11"));
  // A text "11" matches no numeric RECNO, so one more invalid item is added, giving six.
  EXPECT_EQ(picker->GetCount(), 6u);
}

TEST_F(PickerTest, FixedItemsComeFirstAndRefilteringKeepsTheValue)
{
  CTovVar texts(ListDim{0, 1});
  texts.Append(CTovVar("(nenhuma)"));
  texts.Append(CTovVar("(todas)"));
  CTovVar keys(ListDim{0, 1});
  keys.Append(CTovVar(int64_t(0)));
  keys.Append(CTovVar(int64_t(-1)));
  CTSelCad* picker = Cities();
  picker->SetFixedItems(CTovVar("UF = 'SP'"), texts, keys);
  // The fixed items lead, then only SP cities: the empty name, Campinas and Santos.
  EXPECT_EQ(Texts(picker), "(nenhuma)|(todas)|   |Campinas|Santos");
  picker->SetValue(CTovVar(int64_t(-1)));
  EXPECT_EQ(picker->GetSelection(), 1);

  // A single fixed text with a single key.
  picker->SetFixedItems(CTovVar(""), CTovVar("(só uma)"), CTovVar(int64_t(7)));
  EXPECT_EQ(Texts(picker), "(só uma)|   |Aspásia|Campinas|Santos");

  picker->SetValue(CTovVar(int64_t(10)));
  picker->SetCondition(CTovVar("CODIGO >= 200"));
  // Santos (CODIGO 300) passes CODIGO >= 200, so the value and the unmodified flag both survive
  // the refilter.
  EXPECT_EQ(picker->GetValue(), CTovVar(int64_t(10))) << "still among the rows";
  EXPECT_FALSE(picker->IsModified()) << "a refilter alone is no change";
  picker->SetCondition(CTovVar("CODIGO < 200"));
  // Only Aspásia (100) passes CODIGO < 200. Santos is gone, so the selection falls to the fixed
  // item and counts as a change.
  EXPECT_EQ(picker->GetSelection(), 0) << "gone from the rows: the first item";
  EXPECT_TRUE(picker->IsModified());
  picker->SetJoin(CTovVar("JOIN (SELECT SIGLA FROM ESTADOS) e ON e.SIGLA = Cidades.UF"));
  // The condition CODIGO < 200 still holds under the join. Aspásia's UF X' matches the X' state
  // row, so it alone stays.
  EXPECT_EQ(Texts(picker), "(só uma)|Aspásia");
}

TEST_F(PickerTest, DependentPickerIsFilteredByTheSelectedKey)
{
  CTSelCad* states = new CTSelCad(Panel(), 51, 150, "Estados", "NOME", "SIGLA", nullptr, 0, CTovVar(""),
                                  CTovVar(""), CTovVar(""), CTovVar(""));
  CTSelCad* cities = Cities();
  states->SetDependent(cities, CTovVar("UF"));
  screen_->PlaceControl(states, PLACE_RIGHT);
  screen_->PlaceControl(cities, PLACE_RIGHT);
  states->SetValue(CTovVar("SP"));
  // The test pumps events before checking the dependent picker's new filter.
  guitest::Pump(100);
  // The dependent column becomes a placeholder condition rather than text with the key pasted in.
  EXPECT_EQ(cities->GetCondition(), CTovVar("UF = ?"));
  EXPECT_EQ(Texts(cities), "   |Campinas|Santos");

  // The key travels as a parameter, quote and all.
  states->SetValue(CTovVar("X'"));
  guitest::Pump(100);
  EXPECT_EQ(Texts(cities), "Aspásia");
  ASSERT_EQ(cities->GetConditionParameters().Count(), 1);
  EXPECT_EQ(cities->GetConditionParameters().Item(1), CTovVar("X'"));
}

int32_t gMaintenanceCalls = 0;

// Stands in as the maintenance callback. It checks that it receives the picker's condition,
// appends Bauru (CODIGO 500 passes CODIGO > 0), and returns 1 only if the commit succeeds.
int32_t AddCity(wxWindow*, CTovTable* table, CTovVar*, CTovVar condition)
{
  ++gMaintenanceCalls;
  EXPECT_EQ(condition, CTovVar("CODIGO > 0"));
  if (!table->Append())
    return 0;
  table->SetField(CTovVar("NOME"), CTovVar("Bauru"));
  table->SetField(CTovVar("UF"), CTovVar("SP"));
  table->SetField(CTovVar("CODIGO"), CTovVar(500));
  return table->Commit(true, true) ? 1 : 0;
}

TEST_F(PickerTest, MaintenanceScreenAddsARowThatIsSelected)
{
  CTSelCad* plain = Cities();
  // Reload without a maintenance callback leaves the four rows untouched.
  plain->Reload();  // without a maintenance callback nothing happens
  EXPECT_EQ(plain->GetCount(), 4u);

  CTSelCad* picker = new CTSelCad(Panel(), 52, 200, "Cidades", "NOME", "RECNO", AddCity, 0, CTovVar(""),
                                  CTovVar(""), CTovVar("CODIGO > 0"), CTovVar(""));
  picker->SetValue(CTovVar(int64_t(11)));
  gMaintenanceCalls = 0;
  // A right click opens the maintenance.
  wxMouseEvent right(wxEVT_RIGHT_DOWN);
  right.SetEventObject(picker);
  picker->GetEventHandler()->ProcessEvent(right);
  EXPECT_EQ(gMaintenanceCalls, 1);
  // Bauru sorts between Aspásia and Campinas and becomes the selection.
  EXPECT_EQ(Texts(picker), "   |Aspásia|Bauru|Campinas|Santos");
  EXPECT_EQ(FromWx(picker->GetStringSelection()), "Bauru");
  EXPECT_TRUE(picker->IsModified()) << "the set value stays the one the screen gave";
  // The row is removed because every test shares this database and the others count four cities.
  fbtest::RawExecute(*path_, "DELETE FROM CIDADES WHERE NOME = 'Bauru'");
}

// Holds each argument the form register opener received, so the test can compare them one by one.
struct OpenerCall {
  int calls = 0;
  wxWindow* parent = nullptr;
  CTovVar formClass;
  CTForm_Data* values = nullptr;
  CTovVar* classDefinitions = nullptr;
  int32_t rights = 0;
  CTovVar* propertyDefinitions = nullptr;
  HtmlMark* marks = nullptr;
};
OpenerCall* gOpener = nullptr;

int32_t RecordingOpener(wxWindow* parent, CTovVar formClass, CTForm_Data* values, CTovVar* classDefinitions,
                        int32_t rights, CTovVar* propertyDefinitions, HtmlMark* marks)
{
  gOpener->calls++;
  gOpener->parent = parent;
  gOpener->formClass = formClass;
  gOpener->values = values;
  gOpener->classDefinitions = classDefinitions;
  gOpener->rights = rights;
  gOpener->propertyDefinitions = propertyDefinitions;
  gOpener->marks = marks;
  return 1;
}

TEST_F(PickerTest, FormPickerOffersTheFormsTheUserMayPrint)
{
  gCurrentUser = 5;
  // User 5 gets form 1 (USUARIO 0) and form 2 (USUARIO 5) in name order. Form 4 has no DIRFORM row
  // and does not show.
  CTFormulario* forms = new CTFormulario(Panel(), 60, 200, CTovVar("NF"), nullptr, nullptr, 0, nullptr, nullptr);
  EXPECT_EQ(Texts(forms), "Nota do cinco|Nota todos");
  gCurrentUser = 7;
  CTFormulario* others = new CTFormulario(Panel(), 61, 200, CTovVar("NF"), nullptr, nullptr, 0, nullptr, nullptr);
  // User 7 matches only the USUARIO 0 row of class NF.
  EXPECT_EQ(Texts(others), "Nota todos");
  CTFormulario* quoted = new CTFormulario(Panel(), 62, 200, CTovVar("N'F"), nullptr, nullptr, 0, nullptr, nullptr);
  EXPECT_EQ(Texts(quoted), "Aspas") << "the class is a parameter, never part of the statement";

  // The forms register opens only with button flags, and the picker is not refilled.
  OpenerCall call;
  gOpener = &call;
  SetFormRegisterOpener(RecordingOpener);
  // This picker was made with rights 0, so Reload does not call the opener.
  others->Reload();
  EXPECT_EQ(call.calls, 0);
  CTForm_Data values;
  CTovVar classes = CTovVar(ListDim{0, 1});
  CTovVar properties = CTovVar(ListDim{0, 1});
  // The pointer is only compared for identity and is never dereferenced.
  HtmlMark* marks = reinterpret_cast<HtmlMark*>(&properties);  // only passed on, never used here
  CTFormulario* withButtons =
      new CTFormulario(Panel(), 63, 200, CTovVar("REC"), &values, &classes, 16, &properties, marks);
  EXPECT_EQ(Texts(withButtons), "Recibo");
  withButtons->Reload();
  EXPECT_EQ(call.calls, 1);
  EXPECT_EQ(call.parent, withButtons);
  EXPECT_EQ(call.formClass, CTovVar("REC"));
  EXPECT_EQ(call.values, &values);
  EXPECT_EQ(call.classDefinitions, &classes);
  EXPECT_EQ(call.rights, 16);
  EXPECT_EQ(call.propertyDefinitions, &properties);
  EXPECT_EQ(call.marks, marks);
  // Unhooking the opener keeps later code from calling RecordingOpener once gOpener is null again.
  SetFormRegisterOpener(nullptr);
  withButtons->Reload();  // no register linked in: nothing happens
  EXPECT_EQ(call.calls, 1);
  gOpener = nullptr;
}

TEST_F(PickerTest, NamedValuesTakeColumnsFromTheDatasetRow)
{
  CTovTable cities;
  ASSERT_TRUE(cities.Open("CIDADES"));
  ASSERT_TRUE(cities.Query(CTovVar("SELECT * FROM CIDADES WHERE RECNO = 10")));
  CTForm_Data t;
  // NOME is read from the row the query selected, RECNO 10 (Santos), and the kind 3 is stored with
  // it.
  t.SetField(CTovVar("Cidade"), &cities, CTovVar("NOME"), CTovVar(0), 3);
  EXPECT_EQ(t.GetValue(CTovVar("Cidade")), CTovVar("Santos"));
  EXPECT_EQ(t.GetKind(CTovVar("Cidade")), 3);

  // Passing true creates the "Codigo" entry, whose address LoadFields writes through.
  CTovVar* code = t.FindEntry(CTovVar("Codigo"), true);
  CTovVar fields(ListDim{0, 1});
  // The row has six slots, indexed by the FL_ constants; FL_LINK holds the address of the target
  // entry.
  CTovVar row(ListDim{6, 1});
  row.Item(FL_FIELD) = CTovVar("CODIGO");
  row.Item(FL_COLUMN) = CTovVar("CODIGO");
  row.Item(FL_LINK) = CTovVar(static_cast<void*>(code));
  row.Item(FL_GRID_LINK) = CTovVar(0);
  fields.Append(row);
  CTForm_Data::LoadFields(&t, fields, &cities);
  // CODIGO of row 10 is 300, copied into the linked entry.
  EXPECT_EQ(t.GetValue(CTovVar("Codigo")), CTovVar(300));
  cities.Close();
}

}  // namespace

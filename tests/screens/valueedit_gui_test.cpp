// The value interface of the masked edit and the record-code field against a
// real Firebird table (embedded engine, a private database file).
#include <ibase.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <wx/choice.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/textctrl.h>

#include "base/messages.h"
#include "database/tovdb.h"
#include "database/tovtable.h"
#include "database/fbtest.h"
#include "gui_fixture.h"
#include "platform/textconv.h"
#include "screens/maskededit.h"
#include "screens/tovjan.h"
#include "screens/valueedit.h"

namespace {

// Takes the text's bytes with its explicit length, so every byte up to Length() counts; a non-text
// value also reads as the empty string, so comparing with "" cannot tell the two apart.
std::string Bytes(const CTovVar& v)
{
  return v.IsText() ? std::string(v.GetText(), size_t(v.Length())) : std::string();
}

// ---------------------------------------------------------------------------
// A private database with a table of customers
// ---------------------------------------------------------------------------

CTovDb* gConnection = nullptr;

bool CreateCustomerDatabase(std::string* error)
{
  std::string path = fbtest::CreateDatabase("edicad");
  const std::string standard =
      "RECNO NUMERIC(18,0), ACAO CHAR(1), ULT_USUARIO NUMERIC(18,0), ULT_ESTACAO INTEGER, ULT_HORA TIMESTAMP";
  // The doubled quote stores the code AB'CD. The three rows carry RECNO 77, 78 and 79, which the
  // tests below use as field values.
  fbtest::RawScript(path, {"CREATE TABLE CLIENTES (" + standard +
                      ", CODIGO VARCHAR(5), NOME VARCHAR(30) CHARACTER SET ISO8859_1 COLLATE PT_BR, NUM INTEGER)",
                  "INSERT INTO CLIENTES (RECNO, CODIGO, NOME, NUM) VALUES (77, '00012', 'Fulano de Tal', 12)",
                  "INSERT INTO CLIENTES (RECNO, CODIGO, NOME, NUM) VALUES (78, '00034', 'Beltrano', 34)",
                  "INSERT INTO CLIENTES (RECNO, CODIGO, NOME, NUM) VALUES (79, 'AB''CD', 'Aspas', 56)"});
  gConnection = new CTovDb();
  // On failure the engine's error text goes to *error, and SetUpTestSuite then leaves gConnection
  // null so that every test's SetUp stops on it.
  if (!gConnection->Open("SYSDBA", "", path.c_str())) {
    *error = gConnection->GetErrorText();
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------

CTovVar gFoundRecno;
int32_t gFoundData = 0;
// Found-record callback given to CustomerField: it keeps the RECNO reported and the data number
// passed to the field (7 there), and SetUp clears both before each test.
void RememberFound(const CTovVar& recno, int32_t data)
{
  gFoundRecno = recno;
  gFoundData = data;
}

// Check digit of the codes: the last digit must be the sum of the others
// modulo 10. Index 0 checks a typed code; the shown forms pass unchanged.
CTovVar SumCheckDigit(const CTovVar& value, int32_t index)
{
  // Any index other than 0 returns the value untouched, so only a typed code is checked.
  if (index != 0)
    return value;
  std::string s = Bytes(value);
  int sum = 0;
  // Sums the first four characters as digits. For "00034" the sum is 0+0+0+3 = 3, so the fifth
  // digit must be 3. "00034" is refused and "00033" passes.
  for (size_t i = 0; i + 1 < 5 && i < s.size(); ++i)
    sum += s[i] - '0';
  // A code shorter than five characters, or a wrong last digit, comes back as empty text, which
  // the field takes as a refusal.
  if (s.size() < 5 || s[4] - '0' != sum % 10)
    return CTovVar("");
  return value;
}

// gSearchRecno picks the record ChooseRecord finds, and 0 means nothing is chosen. gSearchCalls
// counts the calls, including ones whose choice is not taken.
int64_t gSearchRecno = 0;
int gSearchCalls = 0;
// Search callback: it moves the field's table onto the chosen row with its own query and returns 1
// only when that row exists. It returns 0 when nothing is chosen or the row is missing.
int32_t ChooseRecord(CTEdiCad*, CTovTable* table, CTovVar*, const CTovVar& filter)
{
  ++gSearchCalls;
  EXPECT_EQ(Bytes(filter), "");
  if (gSearchRecno == 0)
    return 0;
  table->Query(CTovVar(("SELECT CLIENTES.* FROM CLIENTES WHERE RECNO = " + std::to_string(gSearchRecno)).c_str()));
  return table->IsEof() ? 0 : 1;
}

class EdiCadTest : public GuiTest {
 protected:
  static void SetUpTestSuite()
  {
    GuiTest::SetUpTestSuite();
    // The database is built once for the whole suite. A failure keeps its message in dbError_, and
    // each SetUp reports it.
    if (!gConnection && !CreateCustomerDatabase(&dbError_))
      gConnection = nullptr;
  }
  void SetUp() override
  {
    GuiTest::SetUp();
    // A skipped or failed base set-up returns before any window is made.
    if (IsSkipped() || HasFailure())
      return;
    ASSERT_NE(gConnection, nullptr) << dbError_;
    // Every message box is recorded instead of shown and answered No, so no modal dialog blocks
    // the test and tests can require messages_ to be empty.
    SetMessageAnswerHook([this](const char* message, const char*, int32_t) {
      messages_.push_back(message);
      return int32_t(ANSWER_NO);
    });
    frame_ = new wxFrame(nullptr, wxID_ANY, wxString(L"Teste do campo de código"), wxPoint(50, 50), wxSize(600, 300));
    panel_ = new wxPanel(frame_);
    other_ = new wxTextCtrl(panel_, wxID_ANY, wxString(), wxPoint(10, 200), wxSize(120, -1));
    // A plain text edit that lookups fill with the record's name. Its CTovCtrl pointer,
    // descriptionCtrl_, is what the fields receive by address.
    description_ = new CTEdi(panel_, wxID_ANY, 250, EDI_TEXT, 0, "", nullptr, nullptr, nullptr, nullptr, nullptr);
    description_->Move(300, 10);
    descriptionCtrl_ = description_;
    frame_->Show();
    // Lets the frame appear before any focus is asked for.
    guitest::Pump(100);
    // The search and found globals live at file scope, so each test resets them.
    gFoundRecno = CTovVar();
    gFoundData = 0;
    gSearchCalls = 0;
    gSearchRecno = 0;
  }
  void TearDown() override
  {
    // Destroying the frame also takes down the fields each test created on its panel.
    if (frame_)
      frame_->Destroy();
    frame_ = nullptr;
    GuiTest::TearDown();
  }

  // Code and name in one field: "#####" the code, the rest the name.
  CTEdiCad* CustomerField(EdiCheckDigitCallback checkDigit = nullptr, EdiSearchCallback search = nullptr)
  {
    // A two-entry list of the columns the field shows, used as given. With this mask the key width
    // is 5 and the shown text is 21 characters: 5 for the code and 16 for the name.
    CTovVar code(ListDim{0, 1});
    code.Append(CTovVar("CODIGO"));
    code.Append(CTovVar("-NOME"));
    auto* f = new CTEdiCad(panel_, wxID_ANY, 250, 0, 0, "#####&RXXXXXXXXXXXXXXX", "CLIENTES", code,
                           CTovVar("RECNO"), search, "NOME", &descriptionCtrl_, RememberFound, 7, "", "", checkDigit);
    f->Move(10, 10);
    return f;
  }

  bool Focus(wxWindow* w)
  {
    frame_->Raise();
    w->SetFocus();
    // Focus moves asynchronously, so the loop pumps events until the window really has it. The
    // result lets a test stop before typing into the wrong window.
    bool ok = guitest::PumpUntil([&] { return wxWindow::FindFocus() == w; });
    guitest::Pump(50);
    return ok;
  }
  void Type(const char* keys)
  {
    // Real keystrokes go to the focused window, so Focus must come first. The pump afterwards lets
    // the edit handle them.
    wxUIActionSimulator sim;
    sim.Text(keys);
    guitest::Pump(200);
  }

  static std::string dbError_;
  std::vector<std::string> messages_;
  wxFrame* frame_ = nullptr;
  wxPanel* panel_ = nullptr;
  wxTextCtrl* other_ = nullptr;
  CTEdi* description_ = nullptr;
  CTovCtrl* descriptionCtrl_ = nullptr;
};
std::string EdiCadTest::dbError_;

// ---------------------------------------------------------------------------
// CTEdi
// ---------------------------------------------------------------------------

TEST_F(EdiCadTest, ValueEditReportsChangesAgainstItsBaseline)
{
  CTEdi* e = new CTEdi(panel_, wxID_ANY, 100, EDI_NUMBER, 0, "999.999,99");
  EXPECT_EQ(e->GetSize().y, GetMenuBarHeight());
  CTovCtrl* ctrl = e;
  EXPECT_EQ(ctrl->GetWindow(), e);
  // The int 12 shows as "     12,00". Positions 5 and 6 hold the digits 1 and 2.
  ctrl->SetValue(CTovVar(12));  // an int32 baseline against a double reading
  EXPECT_EQ(e->GetShownText(), "     12,00");
  EXPECT_FALSE(ctrl->IsModified());
  ASSERT_TRUE(Focus(e));
  // Selecting position 6 and typing replaces the units digit: 12 becomes 13.
  e->SetSelection(6, 7);
  Type("3");
  EXPECT_EQ(e->GetShownText(), "     13,00");
  EXPECT_TRUE(ctrl->IsModified());
  EXPECT_DOUBLE_EQ(ctrl->GetValue().ToDouble(), 13.0);
  e->SetSelection(6, 7);
  Type("2");
  // Typing 2 restores 12,00. The double read back equals the int baseline, so the comparison is by
  // value, not by type.
  EXPECT_FALSE(ctrl->IsModified()) << "the value shown at first is back";

  ctrl->SetReadOnly(true);
  EXPECT_FALSE(e->IsEditable());
  ctrl->SetReadOnly(false);
  EXPECT_TRUE(e->IsEditable());
}

// ---------------------------------------------------------------------------
// CTEdiCad
// ---------------------------------------------------------------------------

TEST_F(EdiCadTest, KeyWidthComesFromTheMask)
{
  struct Case {
    const char* mask;
    int32_t flags;
    int32_t width;
  };
  // Each mask's key width is checked against the value in the table. Flags 1 gives 10000 even for
  // a mask with &R.
  const std::vector<Case> cases = {
      {"#####&RXXXXXXXXXXXXXXX", 0, 5}, {"&R#####", 0, -1},   {"#####&RXXX", 1, 10000},
      {"X9&&9#x&R99", 0, 4},            {"XXX&", 0, 3},        {"&ZABC", 0, 10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    auto* f = new CTEdiCad(panel_, wxID_ANY, 100, c.flags, 0, c.mask, "CLIENTES", CTovVar("CODIGO"),
                           CTovVar("RECNO"), nullptr, "", nullptr, nullptr, 0, "", "", nullptr);
    EXPECT_EQ(f->GetKeyWidth(), c.width);
    // Each field is destroyed before the next case makes its own.
    f->Destroy();
  }
}

TEST_F(EdiCadTest, ShowsTheCodeAndDescriptionOfTheStoredRecord)
{
  CTEdiCad* f = CustomerField();
  EXPECT_TRUE(f->LooksUp());
  EXPECT_EQ(f->GetSize().y, GetMenuBarHeight());
  f->SetValue(CTovVar(static_cast<long long>(77)));
  // The code 00012 fills the key part, and "Fulano de Tal" (13 characters) is padded with 3 spaces
  // to the 16 name positions.
  EXPECT_EQ(f->GetShownText(), "00012Fulano de Tal   ");
  EXPECT_EQ(Bytes(description_->GetValue()), "Fulano de Tal");
  EXPECT_EQ(gFoundRecno.ToInt64(), 77);
  EXPECT_EQ(gFoundData, 7);
  EXPECT_FALSE(f->IsModified());
  EXPECT_EQ(f->GetValue().ToInt64(), 77);
  EXPECT_TRUE(messages_.empty());
}

TEST_F(EdiCadTest, TypedCodeFindsItsRecordAndAnUnknownOneFindsNone)
{
  CTEdiCad* f = CustomerField();
  f->SetValue(CTovVar(static_cast<long long>(77)));
  ASSERT_TRUE(Focus(f));
  f->SetInsertionPoint(0);
  // With the insertion point at 0, the five digits overwrite the code part, and reading the value
  // looks the code up, giving RECNO 78.
  Type("00034");
  EXPECT_EQ(f->GetValue().ToInt64(), 78);
  EXPECT_TRUE(f->IsModified());
  // Leaving shows the record found: its code, its name, its description.
  other_->SetFocus();
  guitest::Pump(200);
  EXPECT_EQ(f->GetShownText(), "00034Beltrano        ");
  EXPECT_EQ(Bytes(description_->GetValue()), "Beltrano");

  // A code of no record reads as the RECNO's zero value and shows blank.
  ASSERT_TRUE(Focus(f));
  f->SetInsertionPoint(0);
  Type("99999");
  EXPECT_EQ(f->GetValue().ToInt64(), 0);
  other_->SetFocus();
  guitest::Pump(200);
  // All 21 positions are blank: the key part and the name part alike.
  EXPECT_EQ(f->GetShownText(), std::string(21, ' '));
  EXPECT_EQ(Bytes(description_->GetValue()), "");
  EXPECT_TRUE(messages_.empty()) << messages_.front();
}

TEST_F(EdiCadTest, CodesReachTheServerAsParameters)
{
  // A stored code with a quote is a code like any other.
  auto* byCode = new CTEdiCad(panel_, wxID_ANY, 250, 0, 0, "XXXXX", "CLIENTES", CTovVar("CODIGO"),
                              CTovVar("CODIGO"), nullptr, "NOME", &descriptionCtrl_, nullptr, 0, "", "", nullptr);
  byCode->SetValue(CTovVar("AB'CD"));
  EXPECT_EQ(byCode->GetShownText(), "AB'CD");
  EXPECT_EQ(Bytes(description_->GetValue()), "Aspas");

  // Typed text compared with a numeric column adds no condition.
  CTovVar number(ListDim{0, 1});
  number.Append(CTovVar(":NUM"));
  auto* byNumber = new CTEdiCad(panel_, wxID_ANY, 250, 0, 0, "XXXXXXXXXX", "CLIENTES", number, CTovVar("RECNO"),
                                nullptr, "", nullptr, nullptr, 0, "", "", nullptr);
  // This text is not a number, so it adds no condition and reads 0, not the first of the rows it
  // would match as part of a statement.
  byNumber->ChangeValue(wxString(L"0 OR 1=1  "));
  EXPECT_EQ(byNumber->GetValue().ToInt64(), 0);
  byNumber->ChangeValue(wxString(L"56        "));
  // "56" is compared as the number 56, which is the NUM of RECNO 79.
  EXPECT_EQ(byNumber->GetValue().ToInt64(), 79);
  EXPECT_TRUE(messages_.empty()) << messages_.front();
}

TEST_F(EdiCadTest, CheckDigitRefusesACodeAndKeepsTheStoredValue)
{
  CTEdiCad* f = CustomerField(SumCheckDigit);
  f->SetValue(CTovVar(static_cast<long long>(77)));
  f->ChangeValue(wxString(L"00034"));  // 0+0+0+3 = 3, not 4
  CTovVar v = f->GetValue();
  // The refusal shows exactly one message, and the value stays the RECNO given last.
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0], "D\xEDgito verificador inv\xE1lido");
  EXPECT_EQ(v.ToInt64(), 77) << "the value last given stands";
  messages_.clear();
  f->ChangeValue(wxString(L"00033"));
  EXPECT_EQ(f->GetValue().ToInt64(), 0) << "accepted, but no record has this code";
  EXPECT_TRUE(messages_.empty());
}

TEST_F(EdiCadTest, NumericCodeColumnsArePaddedAndComparedAsNumbers)
{
  CTovVar code(ListDim{0, 1});
  code.Append(CTovVar(":NUM"));
  auto* f = new CTEdiCad(panel_, wxID_ANY, 100, 0, 0, "#####", "CLIENTES", code, CTovVar("RECNO"), nullptr, "",
                         nullptr, RememberFound, 0, "", "", nullptr);
  f->SetValue(CTovVar(static_cast<long long>(77)));
  // The field shows NUM 12 zero-padded to the mask's five digits.
  EXPECT_EQ(f->GetShownText(), "00012");
  f->ChangeValue(wxString(L"00034"));
  EXPECT_EQ(f->GetValue().ToInt64(), 78);
  f->ChangeValue(wxString(L"     "));
  // Blanks compare as NUM 0, and no row has NUM 0.
  EXPECT_EQ(f->GetValue().ToInt64(), 0) << "an empty code is searched as 0";
  f->ChangeValue(wxString(L"3x4  "));
  EXPECT_EQ(f->GetValue().ToInt64(), 0) << "not a number: no record";
  EXPECT_TRUE(messages_.empty()) << messages_.front();
}

TEST_F(EdiCadTest, StoredTextOfNoRecordShowsSelecaoInvalida)
{
  auto* f = new CTEdiCad(panel_, wxID_ANY, 250, 0, 0, "#####&RXXXXXXXXXXXXXXXXXX", "CLIENTES", CTovVar("CODIGO"),
                         CTovVar("CODIGO"), nullptr, "NOME", &descriptionCtrl_, nullptr, 0, "", "", nullptr);
  EXPECT_TRUE(f->LooksUp());
  f->SetValue(CTovVar("00012"));
  EXPECT_EQ(f->GetShownText().substr(0, 5), "00012");
  EXPECT_EQ(Bytes(description_->GetValue()), "Fulano de Tal");
  f->SetValue(CTovVar("55555"));
  // A stored code with no matching row keeps its code in the key part and shows this text in the
  // name part, padded to the mask's width.
  EXPECT_EQ(f->GetShownText(), "55555Sele\xE7\xE3o inv\xE1lida   ");
}

TEST_F(EdiCadTest, SameCodeAndValueColumnsMakeNoLookUp)
{
  // A table that does not exist: any statement would fail.
  auto* f = new CTEdiCad(panel_, wxID_ANY, 100, 0, 0, "XXXXX", "NAO_EXISTE", CTovVar("CODIGO"), CTovVar("CODIGO"),
                         nullptr, "", nullptr, nullptr, 0, "", "", SumCheckDigit);
  // With the same code and value columns and no description, there is no lookup. The table name is
  // never queried, and the value is the text as typed.
  EXPECT_FALSE(f->LooksUp());
  f->SetValue(CTovVar("12345"));
  EXPECT_EQ(f->GetShownText(), "12345");
  f->ChangeValue(wxString(L"99999"));
  // 9+9+9+9 = 36, and 6 is not 9, so SumCheckDigit would refuse 99999. Here it is never called.
  EXPECT_EQ(Bytes(f->GetValue()), "99999") << "and no check digit either";
  EXPECT_TRUE(messages_.empty());
}

TEST_F(EdiCadTest, SearchTakesTheChosenRecordUnlessReadOnly)
{
  CTEdiCad* f = CustomerField(nullptr, ChooseRecord);
  // Giving a search callback adds the side button.
  ASSERT_NE(f->GetSideButton(), nullptr);
  f->SetValue(CTovVar(static_cast<long long>(77)));

  gSearchRecno = 78;
  CTEdiCad::SearchRecord(f);
  EXPECT_EQ(gSearchCalls, 1);
  EXPECT_EQ(f->GetShownText(), "00034Beltrano        ");
  EXPECT_EQ(f->GetValue().ToInt64(), 78);
  // The search changes the value but not the baseline, which stays 77.
  EXPECT_TRUE(f->IsModified()) << "the baseline stays";

  // Nothing chosen: nothing changes.
  gSearchRecno = 0;
  CTEdiCad::SearchRecord(f);
  // The callback returned 0 (its second call), so the value keeps 78.
  EXPECT_EQ(f->GetValue().ToInt64(), 78);

  // Read-only: the search runs, its choice is not taken.
  f->SetValue(CTovVar(static_cast<long long>(77)));
  f->SetReadOnly(true);
  EXPECT_TRUE(f->IsReadOnly());
  EXPECT_FALSE(f->IsEditable());
  gSearchRecno = 78;
  CTEdiCad::SearchRecord(f);
  // The third call ran while the field was read-only, yet the value stays 77.
  EXPECT_EQ(gSearchCalls, 3);
  EXPECT_EQ(f->GetValue().ToInt64(), 77);
  f->SetReadOnly(false);
  EXPECT_TRUE(f->IsEditable());
  EXPECT_TRUE(messages_.empty()) << messages_.front();
}

TEST_F(EdiCadTest, CopyChoiceItemsReplacesTheDestinationList)
{
  auto* source = new wxChoice(panel_, wxID_ANY);
  auto* destination = new wxChoice(panel_, wxID_ANY);
  source->Append(ToWx("Março"));
  source->Append(wxString(L"Abril"));
  destination->Append(wxString(L"velho"));
  // The destination's old item "velho" is dropped, leaving exactly the source's two items in
  // order.
  CopyChoiceItems(destination, source);
  ASSERT_EQ(destination->GetCount(), 2u);
  // The accented item comes back in single-byte form.
  EXPECT_EQ(FromWx(destination->GetString(0)), "Mar\xE7o");
  EXPECT_EQ(destination->GetString(1), wxString(L"Abril"));
}

}  // namespace

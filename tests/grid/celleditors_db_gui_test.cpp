// The cell editors on the own controls: each one's value goes into a cell as
// bytes and comes back as the same typed value, and the cell shows the text
// its control would. The record picker reads a real table.
#include <string>

#include <wx/frame.h>
#include <wx/panel.h>

#include "base/tovvar.h"
#include "database/fbtest.h"
#include "database/tovdb.h"
#include "grid/celleditors.h"
#include "grid/tovgrd.h"
#include "screens/gui_fixture.h"

namespace {

class CellEditorTest : public FrameGuiTest {
 protected:
  static void SetUpTestSuite()
  {
    GuiTest::SetUpTestSuite();
    static std::string path = fbtest::CreateDatabase("celleditors");
    fbtest::RawScript(path, fbtest::FixtureStatements("grid_tables.sql"));
    fbtest::OpenDefault(path);
  }
  void SetUp() override
  {
    GuiTest::SetUp();
    if (IsSkipped() || HasFailure())
      return;
    frame_ = new wxFrame(nullptr, wxID_ANY, wxString::FromAscii("editores"), wxPoint(30, 30), wxSize(420, 260));
    grid_ = new TovGrd(new wxPanel(frame_), 710, 400, 220, nullptr, kGrdNoInsert, false);
    frame_->Show();
  }

  static CTovVar& Nothing(CTovVar& out, TovGrd*, int32_t, int32_t, const CTovVar*) { return out; }

  // A column for the editor with one line; returns the column.
  int32_t Column(CTGridCtrl* editor)
  {
    int32_t column = grid_->AddColumn("c", &Nothing, 80, editor);
    if (grid_->GetLineCount() == 0)
      grid_->AddLine(20, "Del.", 0, false);
    return column;
  }
  // Stores the value in the cell, returns what the cell gives back.
  CTovVar RoundTrip(CTGridCtrl* editor, int32_t column, const CTovVar& value, const CTovVar& templ = CTovVar())
  {
    editor->StoreValue(grid_, value, 0, column);
    std::string bytes;
    grid_->CopyCellValue(0, column, bytes);
    grid_->UpdateCellText(0, column);
    CTovVar out;
    editor->ToValue(out, bytes.data(), int32_t(bytes.size()), templ);
    return out;
  }
  std::string Shown(int32_t column) { return grid_->GetCellText(0, column); }

  TovGrd* grid_ = nullptr;
};

TEST_F(CellEditorTest, EditsKeepTheirTypedValues)
{
  auto* text = new CTGEdi(grid_, 1, EDI_TEXT, 20, "");
  int32_t c = Column(text);
  EXPECT_EQ(RoundTrip(text, c, CTovVar("Ação")), CTovVar("Ação"));
  EXPECT_EQ(Shown(c), "Ação");
  // A binary source gets a binary value back.
  CTovVar binary = RoundTrip(text, c, CTovVar("abc"), CTovVar("x").ConvertTo(VAR_BINARY));
  EXPECT_EQ(binary.GetType(), VAR_BINARY);
  EXPECT_EQ(binary.ConvertTo(VAR_TEXT), CTovVar("abc"));
  // An empty cell leaves the template as it is.
  CTovVar out;
  text->ToValue(out, nullptr, 0, CTovVar("antes"));
  EXPECT_EQ(out, CTovVar("antes"));

  auto* number = new CTGEdi(grid_, 2, EDI_NUMBER, 9, "9.999");
  c = Column(number);
  CTovVar n = RoundTrip(number, c, CTovVar(1234));
  EXPECT_EQ(n.ToInt(), 1234);
  EXPECT_EQ(Shown(c), "1.234");
  // The cell's bytes reach the control and come back out of it.
  std::string bytes;
  grid_->CopyCellValue(0, c, bytes);
  number->SetValue(bytes.data(), int32_t(bytes.size()));
  EXPECT_EQ(number->GetShownText(), "1.234");
  std::string again;
  number->GetValue(again);
  CTovVar back;
  number->ToValue(back, again.data(), int32_t(again.size()), CTovVar(0));
  EXPECT_EQ(back.ToInt(), 1234);

  auto* password = new CTGEdi(grid_, 3, EDI_TEXT | EDI_PASSWORD, 20, "");
  c = Column(password);
  EXPECT_EQ(RoundTrip(password, c, CTovVar("segredo")), CTovVar("segredo"));
  EXPECT_EQ(Shown(c), "******************");
}

TEST_F(CellEditorTest, ChoiceMapsItemsThreeWays)
{
  CTovVar values(ListDim{0, 1});
  values.Append(CTovVar("A"));
  values.Append(CTovVar("B"));
  auto* byList = new CTGChoice(grid_, 1, &values);
  byList->Append(wxString::FromAscii("Alfa"));
  byList->Append(wxString::FromAscii("Beta"));
  int32_t c = Column(byList);
  // Surrounding blanks do not hide an item.
  EXPECT_EQ(RoundTrip(byList, c, CTovVar(" B ")), CTovVar("B"));
  // A value that is no item shows as invalid and is not written anywhere;
  // should the user leave it so, the cell gives back the source's own value.
  EXPECT_EQ(RoundTrip(byList, c, CTovVar("C"), CTovVar("C")), CTovVar("C"));
  EXPECT_EQ(Shown(c), " ");

  const char* const items[] = {"Sim", "Não", nullptr};
  auto* byCode = new CTGChoice(grid_, 2, "SN", items);
  c = Column(byCode);
  EXPECT_EQ(RoundTrip(byCode, c, CTovVar("N")), CTovVar("N"));
  EXPECT_EQ(Shown(c), "Não");
  byCode->SetSelection(0);
  std::string bytes;
  byCode->GetValue(bytes);
  CTovVar chosen;
  byCode->ToValue(chosen, bytes.data(), int32_t(bytes.size()), CTovVar(""));
  EXPECT_EQ(chosen, CTovVar("S"));

  const CTChoiceItem pairs[] = {{"A", "Aberto"}, {"F", "Fechado"}, {nullptr, nullptr}};
  auto* byPairs = new CTGChoice(grid_, 3, pairs, "(nenhum)");
  c = Column(byPairs);
  EXPECT_EQ(RoundTrip(byPairs, c, CTovVar("F")), CTovVar("F"));
  EXPECT_EQ(Shown(c), "Fechado");

  auto* byIndex = new CTGChoice(grid_, 4);
  byIndex->Append(wxString::FromAscii("zero"));
  byIndex->Append(wxString::FromAscii("um"));
  c = Column(byIndex);
  EXPECT_EQ(RoundTrip(byIndex, c, CTovVar(1)), CTovVar(1));
  EXPECT_EQ(grid_->GetColumnFormat(c).editHeight, 160);
}

TEST_F(CellEditorTest, CheckAndButtonCells)
{
  auto* check = new CTGCheck(grid_, 1, "");
  int32_t c = Column(check);
  EXPECT_EQ(RoundTrip(check, c, CTovVar("S")), CTovVar("S"));
  EXPECT_EQ(Shown(c), "s");
  EXPECT_EQ(RoundTrip(check, c, CTovVar("x")), CTovVar("N"));
  EXPECT_EQ(Shown(c), "n");

  auto* button = new CTGButton(grid_, 2, "Abrir");
  c = Column(button);
  EXPECT_EQ(RoundTrip(button, c, CTovVar("")), CTovVar("Abrir"));
  EXPECT_EQ(Shown(c), "Abrir");
  EXPECT_EQ(RoundTrip(button, c, CTovVar("Fechar")), CTovVar("Fechar"));
}

TEST_F(CellEditorTest, RecordPickerShowsTheChosenRecord)
{
  auto* picker = new CTGSelCad(grid_, 1, "CIDADES", "NOME", "RECNO");
  int32_t c = Column(picker);
  EXPECT_EQ(RoundTrip(picker, c, CTovVar(int64_t(2)), CTovVar(int64_t(0))).ToInt64(), 2);
  EXPECT_EQ(Shown(c), "Campinas");
  // An empty value becomes the picker's own empty value.
  CTovVar empty = RoundTrip(picker, c, CTovVar(int64_t(0)), CTovVar(int64_t(0)));
  EXPECT_EQ(empty, picker->CTSelCad::GetValue());
}

}  // namespace

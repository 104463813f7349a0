// The "Variaveis" dialog of the asked variables, driven on the test display
// over a real Firebird database: what each line offers, which cells are
// read-only, and that the answers as edited are published and remembered
// however the dialog is closed.
#include <gtest/gtest.h>

#include <string>

#include <wx/choice.h>
#include <wx/frame.h>

#include "../database/fbtest.h"
#include "../database/schema_fixture.h"
#include "formsdb.h"
#include "base/dates.h"
#include "grid/celleditors.h"
#include "grid/ctgrid.h"
#include "grid/gridstores.h"
#include "platform/textconv.h"
#include "printguitest.h"
#include "reports/formchoice.h"
#include "screens/formdata.h"
#include "screens/gui_fixture.h"
#include "screens/peg.h"

namespace {

using schematest::Exec;

// Every test in this suite shares one fresh database named formvariables, in which form 7 has four
// asked variables. Each test also gets a shown frame_ that serves as the dialog's parent.
class FormVariablesGuiTest : public FrameGuiTest {
 protected:
  static void SetUpTestSuite()
  {
    GuiTest::SetUpTestSuite();
    schematest::OpenFresh("formvariables");
    formsdb::CreateFormTables();
    // Each row gives RECNO, action, form 7, the variable's name, its default or options, its mask
    // and its kind (0 to 3). The last row's 'a;b; ;c;' yields the four options the test expects,
    // with the blank entry counted as the empty option.
    const char* rows[] = {
        "(1,'i',7,'Nome','','',0)",          "(2,'i',7,'Valor','','',1)",
        "(3,'i',7,'Dia','','99/99/9999',2)", "(4,'i',7,'Tipo','a;b; ;c;','',3)",
    };
    for (const char* row : rows)
      ASSERT_TRUE(Exec(std::string("INSERT INTO CadVrf (RECNO,ACAO,CAD_FRM,CAD_VAR,CAD_VPD,CAD_MAS,CAD_TIP) "
                                   "VALUES ") +
                       row));
  }
  void SetUp() override
  {
    GuiTest::SetUp();
    // The toolkit may be absent or have failed to start. Returning here leaves frame_ unmade, so
    // every test checks IsSkipped before it uses frame_.
    if (IsSkipped() || HasFatalFailure())
      return;
    frame_ = new wxFrame(nullptr, wxID_ANY, ToWx("Relatórios"));
    frame_->Show();
  }
};

CTGrid* GridOf(CTovFrame* frame)
{
  // The grid is found by its id among the dialog's children. The result is null if the grid is
  // missing or is not a CTGrid, and the callers assert that it is not.
  return dynamic_cast<CTGrid*>(wxWindow::FindWindowById(kVariablesGridId, frame));
}

bool ReadOnlyCell(CTGrid* grid, int32_t line, int32_t column)
{
  return (grid->GetCellFormat(line, column).flags & kGridReadOnly) != 0;
}

// Opens a cell's editor, lets `type` change it, and ends the edit as
// leaving the cell does.
template <typename Editor, typename Type>
void EditCell(CTGrid* grid, int32_t line, int32_t column, Type type, bool end = true)
{
  // An ASSERT here returns only from EditCell, not from the caller's lambda. The caller's later
  // steps still run after a fatal failure in this function.
  grid->BeginEdit(line, column);
  ASSERT_TRUE(grid->IsEditing()) << "line " << line << " column " << column;
  auto* editor = dynamic_cast<Editor*>(grid->GetColumnEditor(column));
  ASSERT_NE(editor, nullptr);
  type(editor);
  if (end)
    grid->EndEdit();
}

}  // namespace

TEST_F(FormVariablesGuiTest, EachLineOffersItsKindAndTheAnswersAsEditedArePublished)
{
  if (IsSkipped())
    return;
  printtest::ConfigStore store;
  // The answer remembered under the prefix plus the variable's name, here Rel_Nome, is offered as
  // the starting content of the Nome line.
  gConfig->Write(ConfigKey("Rel_Nome"), ToWx("Maria"));
  CTForm_Data values;
  // WhileShown runs the last lambda and hands the window titled Variaveis to the first lambda once
  // it appears. It returns whether that window was ever seen.
  bool seen = printtest::WhileShown(
      "Variaveis",
      [](CTovFrame* frame) {
        CTGrid* grid = GridOf(frame);
        ASSERT_NE(grid, nullptr);
        ASSERT_EQ(grid->GetLineCount(), 4) << "one line per variable, no line to insert";
        ASSERT_EQ(grid->GetColumnCount(), 3);
        EXPECT_STREQ(grid->GetColumnName(1), "Conteúdo");
        EXPECT_STRCASEEQ(grid->GetCellText(0, 0).c_str(), "Nome") << "shown through the name column's mask";
        EXPECT_EQ(grid->GetCellText(0, 1), "Maria") << "the remembered answer is offered";
        for (int32_t line = 0; line < 4; ++line) {
          EXPECT_TRUE(ReadOnlyCell(grid, line, 0)) << "names are not edited";
          const bool choice = line == 3;
          EXPECT_EQ(ReadOnlyCell(grid, line, 1), choice) << line;
          EXPECT_EQ(ReadOnlyCell(grid, line, 2), !choice) << line;
        }
        EditCell<CTGEdi>(grid, 0, 1, [](CTGEdi* edit) {
          EXPECT_EQ(edit->GetValueType(), EDI_TEXT);
          edit->CTovEdi::SetValue(CTovVar("Carla"), true);
        });
        EditCell<CTGEdi>(grid, 1, 1, [](CTGEdi* edit) {
          EXPECT_EQ(edit->GetValueType(), EDI_NUMBER) << "the editor follows the line's kind";
          edit->CTovEdi::SetValue(CTovVar(12.75), true);
        });
        EditCell<CTGChoice>(grid, 3, 2, [](CTGChoice* choice) {
          ASSERT_EQ(choice->GetCount(), 4u) << "a, b, the empty option and c";
          EXPECT_EQ(FromWx(choice->GetString(3)), "c");
          choice->SetSelection(3);
        });
        EXPECT_EQ(grid->GetCellText(3, 2), "c");
        // The date is still being typed when the close box is pressed.
        EditCell<CTGEdi>(
            grid, 2, 1,
            [](CTGEdi* edit) {
              EXPECT_EQ(edit->GetValueType(), EDI_DATE);
              edit->CTovEdi::SetValue(CTovVar(PackedDate::FromInt32(PackDate(9, 3, 2026))), true);
            },
            false);
        frame->Close();
      },
      [&] { AskFormVariables(frame_, 7, &values, CTovVar("Rel_"), "CadVrf", false); });
  ASSERT_TRUE(seen);
  EXPECT_STREQ(values.GetValue(CTovVar("Nome")).GetText(), "Carla");
  EXPECT_DOUBLE_EQ(values.GetValue(CTovVar("Valor")).ToDouble(), 12.75);
  EXPECT_STREQ(values.GetValue(CTovVar("Tipo")).GetText(), "c");
  CTovVar day = values.GetValue(CTovVar("Dia"));
  ASSERT_EQ(day.GetType(), VAR_DATE);
  EXPECT_EQ(day.GetDate().day, 9);
  EXPECT_EQ(day.GetDate().year, 2026);
  long remembered = 0;
  gConfig->Read(ConfigKey("Rel_Valor"), &remembered);
  // The number is remembered scaled by 1000, so 12.75 is read back as 12750.
  EXPECT_EQ(remembered, 12750L);
  EXPECT_EQ(FromWx(gConfig->Read(ConfigKey("Rel_Nome"))), "Carla");
  // Choice answers such as Tipo are published in the values but are never written to the
  // configuration.
  EXPECT_FALSE(gConfig->HasEntry(ConfigKey("Rel_Tipo"))) << "choices are not remembered";
}

TEST_F(FormVariablesGuiTest, AFormWithoutVariablesOrWithoutAParentShowsNoDialog)
{
  if (IsSkipped())
    return;
  printtest::ConfigStore store;
  CTForm_Data values;
  auto noDialog = [](CTovFrame* frame) {
    ADD_FAILURE() << "a dialog was shown";
    frame->Close();
  };
  // Form 99 has no rows in CadVrf, so no dialog may appear. The second call passes no parent for
  // form 7.
  EXPECT_FALSE(printtest::WhileShown("Variaveis", noDialog,
                                     [&] { AskFormVariables(frame_, 99, &values, CTovVar("Rel_"), "CadVrf", false); }));
  EXPECT_FALSE(printtest::WhileShown("Variaveis", noDialog,
                                     [&] { AskFormVariables(nullptr, 7, &values, CTovVar("Rel_"), "CadVrf", false); }));
  // The call with no parent still loaded form 7's four variables, even though it showed nothing.
  EXPECT_EQ(FormVariables().Count(), 4);
}

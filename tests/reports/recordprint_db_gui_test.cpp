// The record printing dialogs on the test display, over a real Firebird
// database and the private CUPS queue: PrintRecordForms with a form stream
// and with a form class, and the record-form controller's dialog reached
// through its print hook, printing a record to a text file.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <wx/checkbox.h>
#include <wx/frame.h>

#include "../database/fbtest.h"
#include "../database/schema_fixture.h"
#include "formsdb.h"
#include "base/memory.h"
#include "base/text.h"
#include "database/tovtable.h"
#include "grid/tovcad.h"
#include "grid/tovtcad.h"
#include "printguitest.h"
#include "reports/fills.h"
#include "reports/form.h"
#include "reports/graphics.h"
#include "reports/preview.h"
#include "reports/recordprint.h"
#include "screens/choice.h"
#include "screens/formdata.h"
#include "screens/peg.h"
#include "screens/selcad.h"

namespace {

using schematest::Exec;

// Class number of the single line class. FormStream builds the class under it and OneLine prepares
// and prints it, so both must use the same value.
constexpr int32_t kLine = 2;
// Queue name as it appears in the dialog's printer choice. SelectText looks for this exact text
// once trailing blanks are cut.
const char kQueue[] = "VantiroPPD";

// Writes the user's name, from the named values, to the report's text file.
class NameFill : public CTF_Fill {
 public:
  // 905 is the fill type this class gives its base. gNameEntry below registers the same number
  // with MakeName.
  explicit NameFill(CTF_Graphic* owner) : CTF_Fill(owner, 905) {}
  void Draw(wxDC&, int32_t, int32_t, int32_t, int32_t) override
  {
    // Writes only when the form has a text output file open, so a job sent to a printer draws
    // nothing here.
    if (FILE* f = owner->form->textOutput) {
      // Users::PrintPage sets "Nome" before each print; without that the default empty text is
      // written.
      CTovVar name = owner->form->values->GetValue(CTovVar("Nome"), CTovVar(""));
      // A value that is not text writes "?", so the file still shows one entry for the draw.
      std::fputs(name.IsText() ? name.GetText() : "?", f);
      owner->form->textWritten = true;
    }
  }
};
CTF_Fill* MakeName(CTF_Graphic* owner) { return new NameFill(owner); }
FillTypeEntry gNameEntry(905, "&Nome", &MakeName);

// Builds an A4 form whose only class, kLine, holds a 500 by 100 rectangle with no colour and a
// NameFill, and returns its stream as the forms table keeps it. An empty textFile leaves the
// output-name property unset, as in the first test.
CTovVar FormStream(const std::string& textFile)
{
  CTForm_Data values;
  CTF_Form form(&values, nullptr);
  printtest::A4PortraitForm(form);
  auto* cls = new CTF_Class("Linha", kLine, -1, false, false, &form, 0);
  auto* rect = new CTFG_Rectangle(&form, cls);
  rect->record.w = 500;
  rect->record.h = 100;
  rect->record.colour = kNoColour;
  rect->SetFill(new NameFill(rect));
  if (!textFile.empty())
    form.SetProperty(kFormPropertyOutputName, CTovVar(textFile.c_str()));
  return printtest::FormStreamValue(form);
}

int gPages = 0;
// Page handler shared by the tests and by Users::PrintPage. It counts the call and prints the line
// class once, only when PrepareClass accepts it.
bool OneLine(CTovPrinter*, CTF_Form* form, int32_t, PrintJobState*, wxDC* dc, CTovVar)
{
  ++gPages;
  if (form->PrepareClass(dc, kLine, -1))
    form->PrintClass(dc, CTovVar(), kLine, -1);
  return false;
}

// The users' screen: each record print publishes the name of the record.
class Users : public CTTCad {
 public:
  void SetupList(CTovCad* list) override
  {
    list->AddSearchKey("Nome");
    list->AddResultColumn("Nome", 150, LOC_SORT_TEXT, "CAD_NOM");
  }
  // Counts each dialog setup. The controller test expects one per showing, three in all, each with
  // an empty list of class definitions.
  void SetupPrintDialog(CTovVar* classDefinitions, CTForm_Data*, CTovPeg*) override
  {
    ++setups;
    EXPECT_TRUE(classDefinitions && classDefinitions->IsList() && classDefinitions->Count() == 0);
  }
  bool PrintPage(CTovPrinter* printer, CTF_Form* form, int32_t page, PrintJobState* state, wxDC* dc,
                 CTovVar key) override
  {
    // The name is trimmed of its CHAR padding so NameFill writes "Bruno" alone. The key is kept to
    // show which stored form printed.
    form->values->SetValue(CTovVar("Nome"), Trim(CTovVar(GetTable()->GetField(CTovVar("CAD_NOM")))));
    printedForms.push_back(key.ToInt64());
    return OneLine(printer, form, page, state, dc, key);
  }
  int setups = 0;
  std::vector<int64_t> printedForms;
};

// Hands each showing of the frame titled `title` to the next handler while
// `open` runs; the number of showings seen.
int EachShowing(const std::string& title, const std::vector<std::function<void(CTovPeg*)>>& handlers,
                const std::function<void()>& open)
{
  // Index of the next handler and, at the end, the number of showings handled.
  size_t next = 0;
  wxTimer timer;
  // The timer only fires while open runs an event loop, as the dialogs it shows do. Each tick acts
  // on at most one frame.
  timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    for (wxWindow* top : wxTopLevelWindows) {
      auto* frame = dynamic_cast<CTovFrame*>(top);
      // A report written to a text file ends in the preview of its sheets.
      if (frame && frame->IsShown() && !frame->IsBeingDeleted() && dynamic_cast<CTovPreview*>(frame->GetOwner())) {
        frame->Close();
        return;
      }
      // Frames renamed "visto" were handed over already. A dialog still shown on the next 50 ms
      // tick would otherwise get the following handler too.
      if (!frame || next >= handlers.size() || FromWx(frame->GetTitle()) != title || !frame->IsShown() ||
          frame->IsBeingDeleted() || FromWx(frame->GetName()) == "visto")
        continue;
      frame->SetName(ToWx("visto"));
      handlers[next++](static_cast<CTovPeg*>(frame->GetOwner()));
      return;
    }
  });
  timer.Start(50);
  open();
  // Stopped before the timer leaves scope, so no tick runs after open returns.
  timer.Stop();
  return int(next);
}

CTChoice* ChoiceField(CTovPeg* dialog, int32_t field)
{
  return dynamic_cast<CTChoice*>(dialog->GetFieldControl(field));
}

// Entry texts without the padding of the CHAR columns they come from.
std::string EntryText(CTChoice* choice, int at)
{
  std::string text = FromWx(choice->GetString(unsigned(at)));
  // For "Ficha" padded with blanks, find_last_not_of gives 4 and five characters stay. An
  // all-blank entry gives npos + 1, which is 0, so the text becomes empty.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

void SelectText(CTChoice* choice, const char* text)
{
  ASSERT_NE(choice, nullptr);
  for (unsigned at = 0; at < choice->GetCount(); ++at)
    if (EntryText(choice, int(at)) == text) {
      choice->SetSelection(int(at));
      return;
    }
  // Reached only when no entry matched; the selection stays as it was.
  ADD_FAILURE() << "no entry " << text;
}

std::string Selected(CTChoice* choice)
{
  // Empty text both for a field that is no CTChoice and for a choice with nothing selected.
  return choice && choice->GetSelection() != wxNOT_FOUND ? EntryText(choice, choice->GetSelection()) : "";
}

int32_t gRegisterCalls = 0;
int32_t gRegisterRights = 0;
// Stands in for the forms register. It counts calls and keeps the rights passed: 0x1F arrives as
// 0x1F, and TCAD_EDIT | TCAD_PRINT | 0x30000 is expected to arrive as 3.
int32_t FakeRegister(wxWindow*, CTovVar, CTForm_Data*, CTovVar*, int32_t rights, CTovVar*, HtmlMark*)
{
  ++gRegisterCalls;
  gRegisterRights = rights;
  return 0;
}

class RecordPrintTest : public printtest::SchedulerGuiTest {
 protected:
  // Builds the suite's database once: users 5 "Ana" and 6 "Bruno", and forms 1 "Ficha" and 2
  // "Lista" of class Usuarios, each writing to its own TextFile.
  static void SetUpTestSuite()
  {
    GuiTest::SetUpTestSuite();
    schematest::OpenFresh("recordprint");
    formsdb::CreateFormTables();
    SetMessageAnswerHook([](const char* message, const char*, int32_t) {
      ADD_FAILURE() << "unexpected message: " << message;
      return int32_t(ANSWER_NO);
    });
    for (const char* generator : {"FORMULARIOS", "BANCO_DADOS"})
      ASSERT_TRUE(Exec(std::string("CREATE GENERATOR ") + generator));
    ASSERT_TRUE(Exec("INSERT INTO CadUsu (RECNO,ACAO,CAD_NOM) VALUES (5,'i','Ana')"));
    ASSERT_TRUE(Exec("INSERT INTO CadUsu (RECNO,ACAO,CAD_NOM) VALUES (6,'i','Bruno')"));
    for (int recno : {1, 2}) {
      CTovTable forms;
      ASSERT_TRUE(forms.Open("Formularios"));
      ASSERT_TRUE(forms.Append());
      forms.SetField(CTovVar("RECNO"), CTovVar(int64_t(recno)));
      forms.SetField(CTovVar("CLASSE"), CTovVar("Usuarios"));
      forms.SetField(CTovVar("NOME"), CTovVar(recno == 1 ? "Ficha" : "Lista"));
      forms.SetField(CTovVar("ARQUIVO"), FormStream(TextFile(recno)));
      ASSERT_TRUE(forms.Commit());
      forms.Close();
      ASSERT_TRUE(Exec("INSERT INTO DirForm (RECNO,ACAO,FORM_NUM,USUARIO) VALUES (" + std::to_string(recno) +
                       ",'i'," + std::to_string(recno) + ",NULL)"));
    }
  }
  static std::string TextFile(int recno)
  {
    return printtest::WorkFolder() + "/recordprint-" + std::to_string(recno) + ".txt";
  }
  void SetUp() override
  {
    SchedulerGuiTest::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    gPages = 0;
    gRegisterCalls = 0;
    SetFormRegisterOpener(&FakeRegister);
    // Unlike the suite setup, unexpected messages here are answered OK, so the dialog flow goes on
    // while the test fails.
    SetMessageAnswerHook([](const char* message, const char*, int32_t) {
      ADD_FAILURE() << "unexpected message: " << message;
      return int32_t(ANSWER_OK);
    });
  }
  void TearDown() override
  {
    SetFormRegisterOpener(nullptr);
    SetMessageAnswerHook(nullptr);
    GuiTest::TearDown();
  }
};

}  // namespace

TEST_F(RecordPrintTest, AFormStreamAsksOnlyPrinterAndPreviewAndPassesRepeat)
{
  if (IsSkipped())
    return;
  // With 0 passes the call is expected to return true without showing a dialog; no handler is
  // running here.
  EXPECT_TRUE(PrintRecordForms(nullptr, CTovVar("Notas"), FormStream(""), nullptr, &OneLine, nullptr, nullptr,
                               0xFFFF, nullptr, 0, nullptr, -1, nullptr))
      << "no pass: nothing shown";
  std::vector<std::string> printers;
  auto choose = [&](CTovPeg* dialog) {
    // Printer and preview only, with no forms button, because the form is given as a stream and
    // not as a class.
    ASSERT_EQ(dialog->GetFieldCount(), 2) << "printer and preview only";
    EXPECT_EQ(wxWindow::FindWindowById(kFormsButtonId, dialog->GetFrame()), nullptr);
    printers.push_back(Selected(ChoiceField(dialog, 1)));
    SelectText(ChoiceField(dialog, 1), kQueue);
    dialog->Confirm();
  };
  int32_t pageNumber = 1;
  // Two passes with page numbering. Each shows the dialog once and each job calls OneLine once, so
  // pageNumber goes 1, 2, 3.
  int shown = EachShowing("Impressão: Notas", {choose, choose}, [&] {
    EXPECT_TRUE(PrintRecordForms(nullptr, CTovVar("Notas"), FormStream(""), nullptr, &OneLine, nullptr, nullptr,
                                 0xFFFF, nullptr, 2, &pageNumber, -1, nullptr));
  });
  EXPECT_EQ(shown, 2);
  EXPECT_EQ(gPages, 2) << "one job per pass";
  EXPECT_EQ(pageNumber, 3) << "the page count runs on over the passes";
  ASSERT_EQ(printers.size(), 2u);
  EXPECT_EQ(printers[1], kQueue) << "the second pass offers the printer of the first";
}

TEST_F(RecordPrintTest, AFormClassOffersItsFormsAndTheRegister)
{
  if (IsSkipped())
    return;
  auto cancel = [](CTovPeg* dialog) {
    CTChoice* forms = ChoiceField(dialog, 1);
    ASSERT_NE(forms, nullptr);
    ASSERT_EQ(forms->GetCount(), 2u);
    EXPECT_EQ(Selected(forms), "Ficha") << "the first form is offered";
    // Moving off the first form makes the check after the register show a refreshed list, not one
    // left as it was.
    forms->SetSelection(1);
    wxCommandEvent click(wxEVT_BUTTON, kFormsButtonId);
    dialog->Dispatch(&click);
    EXPECT_EQ(gRegisterCalls, 1);
    EXPECT_EQ(gRegisterRights, 0x1F);
    EXPECT_EQ(Selected(forms), "Ficha") << "the refreshed list starts at its first form";
    dialog->GetFrame()->Close();
  };
  bool printed = true;
  int shown = EachShowing("Impressão: Usuarios", {cancel}, [&] {
    // A class name as the form value makes the dialog list the forms stored for class Usuarios.
    printed = PrintRecordForms(nullptr, CTovVar("Usuarios"), CTovVar("Usuarios"), nullptr, &OneLine, nullptr,
                               nullptr, 0x1F, nullptr, 1, nullptr, -1, nullptr);
  });
  EXPECT_EQ(shown, 1);
  // Closing the frame instead of confirming is what makes the call return false.
  EXPECT_FALSE(printed) << "cancelled";
  EXPECT_EQ(gPages, 0);
}

TEST_F(RecordPrintTest, TheControllersDialogPrintsOneRecordAfterAnother)
{
  if (IsSkipped())
    return;
  // Removes an earlier run's output so the ReadFile below sees only this run's text.
  std::remove(TextFile(2).c_str());
  auto* users = new Users;
  users->Open(nullptr, "Usuarios", "CadUsu", nullptr, TCAD_EDIT | TCAD_PRINT | 0x30000, 0, "Usuarios", false);
  ASSERT_NE(users->GetList(), nullptr);
  CTovTable* table = users->GetTable();
  // Record 6 is Bruno, the name the text file must hold.
  table->GoTo(6, true);

  auto secondForm = [](CTovPeg* dialog) {
    ASSERT_EQ(dialog->GetFieldCount(), 4);
    EXPECT_EQ(Selected(ChoiceField(dialog, 1)), "Ficha") << "the first showing offers the first form";
    SelectText(ChoiceField(dialog, 1), "Lista");
    SelectText(ChoiceField(dialog, 2), kQueue);
    auto* textFile = dynamic_cast<wxCheckBox*>(dialog->GetFieldControl(4)->GetWindow());
    ASSERT_NE(textFile, nullptr);
    textFile->SetValue(true);  // "Gerar arquivo", ticked as the user does
    dialog->Confirm();
  };
  // Confirming with no printer prints nothing, as printedForms staying at {2} shows.
  auto noPrinter = [](CTovPeg* dialog) {
    EXPECT_EQ(Selected(ChoiceField(dialog, 1)), "Lista") << "the printed form is offered again";
    EXPECT_EQ(Selected(ChoiceField(dialog, 2)), kQueue);
    EXPECT_EQ(dialog->GetFieldControl(4)->GetValue().GetText()[0], 'S');
    ChoiceField(dialog, 2)->SetSelection(wxNOT_FOUND);
    dialog->Confirm();
  };
  auto registerThenCancel = [](CTovPeg* dialog) {
    EXPECT_EQ(Selected(ChoiceField(dialog, 1)), "Lista");
    EXPECT_EQ(Selected(ChoiceField(dialog, 2)), "") << "no printer after an answer without one";
    wxCommandEvent click(wxEVT_BUTTON, kFormsButtonId);
    dialog->Dispatch(&click);
    EXPECT_EQ(gRegisterRights, 3) << "the upper half of the rights";
    EXPECT_EQ(Selected(ChoiceField(dialog, 1)), "") << "nothing chosen after the register";
    // Closing the frame ends the repeated dialog.
    dialog->GetFrame()->Close();
  };
  int shown = EachShowing("Impressão: Usuarios", {secondForm, noPrinter, registerThenCancel},
                          [&] { users->PrintRecord(users->GetList()); });
  EXPECT_EQ(shown, 3);
  EXPECT_EQ(users->setups, 3);
  EXPECT_EQ(users->printedForms, std::vector<int64_t>{2});
  EXPECT_EQ(printtest::ReadFile(TextFile(2)), "Bruno\r\n") << "the record was printed to the form's text file";
  EXPECT_EQ(gRegisterCalls, 1);
  EXPECT_EQ(table->GetRecno(), 6) << "the table stands on its record again";
  // A forced close and a pump let the list go before the next test.
  users->GetList()->GetFrame()->Close(true);
  guitest::Pump(50);
}

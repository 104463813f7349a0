// The file a report goes to when the form names none: chosen in the save
// dialog on the test display, completed with the form's extension.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <wx/filedlg.h>
#include <wx/modalhook.h>

#include "base/memory.h"
#include "base/messages.h"
#include "platform/textconv.h"
#include "printtest.h"
#include "reports/fills.h"
#include "reports/form.h"
#include "reports/graphics.h"
#include "reports/pdfprinter.h"
#include "reports/printjob.h"
#include "screens/formdata.h"
#include "screens/gui_fixture.h"

namespace {

constexpr int32_t kRow = 3;

// Writes one cell per occurrence to the report's text file.
class CellFill : public CTF_Fill {
 public:
  explicit CellFill(CTF_Graphic* owner) : CTF_Fill(owner, 904) {}
  void Draw(wxDC&, int32_t, int32_t, int32_t, int32_t) override
  {
    if (FILE* f = owner->form->textOutput) {
      std::fputs("x", f);
      owner->form->textWritten = true;
    }
  }
};
CTF_Fill* MakeCell(CTF_Graphic* owner) { return new CellFill(owner); }
FillTypeEntry gCellEntry(904, "&Celula", &MakeCell);

CTovVar FormStream(const char* extension)
{
  CTForm_Data values;
  CTF_Form form(&values, nullptr);
  printtest::A4PortraitForm(form);
  auto* cls = new CTF_Class("Linha", kRow, -1, false, false, &form, 0);
  auto* rect = new CTFG_Rectangle(&form, cls);
  rect->record.w = 300;
  rect->record.h = 100;
  rect->record.colour = kNoColour;
  rect->SetFill(new CellFill(rect));
  form.SetProperty(kFormPropertyOutputExtension, CTovVar(extension));
  return printtest::FormStreamValue(form);
}

bool OneRow(CTovPrinter*, CTF_Form* form, int32_t, PrintJobState*, wxDC* dc, CTovVar)
{
  if (form->PrepareClass(dc, kRow, -1))
    form->PrintClass(dc, CTovVar(), kRow, -1);
  return false;
}

// Answers the save dialog of a text-file job: the file dialog of this toolkit
// is no top-level window of its own, so it is met where every modal dialog
// passes. An empty path cancels it.
class SaveDialogAnswer : public wxModalDialogHook {
 public:
  explicit SaveDialogAnswer(const std::string& path) : path_(path) { Register(); }
  ~SaveDialogAnswer() override { Unregister(); }

  bool answered = false;
  std::string message;

 protected:
  int Enter(wxDialog* dialog) override
  {
    // The file dialog passes here twice on its way to the screen.
    auto* files = dynamic_cast<wxFileDialog*>(dialog);
    if (!files || answered)
      return wxID_NONE;
    answered = true;
    message = FromWx(files->GetMessage());
    if (path_.empty())
      return wxID_CANCEL;
    // The path is taken from the shown chooser, which changes its folder in
    // its own time.
    wxTheApp->CallAfter([files, this] {
      files->SetPath(ToWx(path_));
      guitest::PumpUntil([&] { return FromWx(files->GetPath()) == path_; });
      files->EndModal(wxID_OK);
    });
    return wxID_NONE;
  }
  void Exit(wxDialog*) override {}

 private:
  std::string path_;
};

// Runs a text-file job with `path` chosen in its save dialog (cancelled when
// empty); the dialog's message is kept.
bool PrintToChosenFile(const char* extension, const std::string& path, std::string& message)
{
  CTForm_Data values;
  CTovPDFPrinter pdf(false);
  CTovVar key = FormStream(extension);
  SaveDialogAnswer answer(path);
  bool printed = PrintForm(nullptr, CTovVar(static_cast<void*>(&pdf)), key, &OneRow, "Arquivo", &values, false, 0, 1,
                           CTovVar(""), true, nullptr, nullptr, nullptr);
  EXPECT_TRUE(answer.answered) << "no save dialog";
  message = answer.message;
  return printed;
}

class TextFileChooserGuiTest : public GuiTest {
 protected:
  void SetUp() override
  {
    GuiTest::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    SetMessageAnswerHook([this](const char* m, const char* c, int32_t) {
      shown.push_back(std::string(c) + ": " + m);
      return int32_t(ANSWER_OK);
    });
    folder = printtest::WorkFolder() + "/textfilechooser";
    printtest::Run("rm -rf '" + folder + "' && mkdir -p '" + folder + "'");
  }
  void TearDown() override
  {
    SetMessageAnswerHook(nullptr);
    GuiTest::TearDown();
  }

  std::vector<std::string> shown;
  std::string folder;
};

}  // namespace

TEST_F(TextFileChooserGuiTest, TheChosenNameGetsTheFormsExtension)
{
  if (IsSkipped())
    return;
  struct Case {
    const char* extension;
    const char* chosen;
    const char* written;
  } cases[] = {
      {"csv", "saida", "saida.csv"},
      {".csv", "vendas", "vendas.csv"},
      {"", "notas", "notas.txt"},
      {"", "contas.dat", "contas.dat"},
  };
  for (const Case& c : cases) {
    std::string message;
    EXPECT_TRUE(PrintToChosenFile(c.extension, folder + "/" + c.chosen, message)) << c.chosen;
    EXPECT_EQ(message, "Salvar relatório em arquivo texto");
    EXPECT_EQ(printtest::ReadFile(folder + "/" + c.written), "x\r\n") << c.extension << " " << c.chosen;
  }
  EXPECT_TRUE(shown.empty()) << shown.front();
}

TEST_F(TextFileChooserGuiTest, CancellingTheChoiceEndsTheJobWithAMessage)
{
  if (IsSkipped())
    return;
  std::string message;
  EXPECT_FALSE(PrintToChosenFile("csv", "", message));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], "TOV Software: Erro na inicialização da impressora");
  EXPECT_TRUE(gPrintLock.try_lock()) << "the job let the lock go";
  gPrintLock.unlock();
}

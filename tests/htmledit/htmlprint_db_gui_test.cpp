// Printing the HTML editor's document: the "Imprimir" tool opens the record
// print dialog on the forms of the document's class, stored in a real
// Firebird table, and the chosen form's text fill prints the published
// document to the private CUPS queue.
// macroeditor.h first: it must be read before any other wx header.
#include "macro/macroeditor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <dirent.h>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <wx/frame.h>
#include <wx/log.h>
#include <wx/timer.h>

#include "../database/fbtest.h"
#include "../database/schema_fixture.h"
#include "../reports/printguitest.h"
#include "base/memory.h"
#include "database/tovtable.h"
#include "htmledit/htmleditor.h"
#include "htmledit/htmleditwindow.h"
#include "htmledit/textfill.h"
#include "reports/form.h"
#include "reports/graphics.h"
#include "screens/choice.h"
#include "screens/formdata.h"
#include "screens/peg.h"

namespace {

using schematest::Exec;

const char kQueue[] = "VantiroPPD";

std::string Text(const CTovVar& v)
{
  return v.IsText() ? std::string(v.GetText(), size_t(v.Length())) : std::string("<not a text>");
}

// A letter form: its class 1 is a rectangle whose text fill prints the
// document published under DOCUMENTO.
CTovVar LetterForm()
{
  CTForm_Data values;
  CTF_Form form(&values, nullptr);
  form.header.paperWidth = 2100;
  form.header.paperHeight = 2970;
  form.header.orientation = 1;
  form.AddPage(0);
  auto* cls = new CTF_Class("Carta", 1, -1, false, false, &form, 0);
  auto* rect = new CTFG_Rectangle(&form, cls);
  rect->record.x = 100;
  rect->record.y = 100;
  rect->record.w = 1800;
  rect->record.h = 600;
  rect->record.colour = kNoColour;
  auto* fill = new CTFF_Text(rect);
  fill->text = CTovVar("<!--DOCUMENTO-->");
  rect->SetFill(fill);
  return printtest::FormStreamValue(form);
}

// The jobs the capture backend has kept so far.
std::set<std::string> CapturedJobs()
{
  std::set<std::string> jobs;
  if (DIR* dir = opendir(std::getenv("VANTIRO_CUPS_OUT"))) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name.size() > 8 && name.compare(name.size() - 8, 8, ".options") == 0)
        jobs.insert(name.substr(0, name.size() - 8));
    }
    closedir(dir);
  }
  return jobs;
}

// Steps run one after another from a timer; a step that returns false is
// tried again at the next tick, until its time is up. A timer is not fired
// again while its own step runs a modal loop, so the steps that act on a
// window a step opens belong to a runner of their own, made before it opens.
class Steps : public wxTimer {
 public:
  explicit Steps(std::vector<std::function<bool()>> steps, int tickMs = 100, int patienceMs = 30000)
      : steps_(std::move(steps)), patienceTicks_(patienceMs / tickMs)
  {
    Start(tickMs);
  }
  void Notify() override
  {
    // Like the user, a step waits while the editor waits for a script.
    if (CTHtmlEditor::IsScriptRunning() || next_ >= steps_.size())
      return;
    size_t current = next_++;
    if (steps_[current]()) {
      waited_ = 0;
      return;
    }
    next_ = current;
    // A step that never comes to pass fails the test instead of hanging it.
    if (++waited_ > patienceTicks_) {
      ADD_FAILURE() << "step " << current + 1 << " never came to pass";
      waited_ = 0;
      ++next_;
    }
  }
  bool Done() const { return next_ >= steps_.size(); }

 private:
  std::vector<std::function<bool()>> steps_;
  size_t next_ = 0;
  int waited_ = 0;
  int patienceTicks_;
};

void SendTool(int id)
{
  HtmlEditorState& state = GetHtmlEditorState();
  ASSERT_TRUE(state.screen);
  wxCommandEvent event(wxEVT_MENU, id);
  event.SetEventObject(state.screen->GetFrame());
  state.screen->GetFrame()->GetEventHandler()->ProcessEvent(event);
}

// The shown print dialog of the letters, handed out once.
CTovPeg* PrintDialog()
{
  for (wxWindow* top : wxTopLevelWindows) {
    auto* frame = dynamic_cast<CTovFrame*>(top);
    if (frame && frame->IsShown() && !frame->IsBeingDeleted() && FromWx(frame->GetTitle()) == "Impressão: CARTA" &&
        FromWx(frame->GetName()) != "visto") {
      frame->SetName(ToWx("visto"));
      return static_cast<CTovPeg*>(frame->GetOwner());
    }
  }
  return nullptr;
}

class HtmlPrintTest : public printtest::SchedulerGuiTest {
 protected:
  static void SetUpTestSuite()
  {
    GuiTest::SetUpTestSuite();
    schematest::OpenFresh("htmlprint");
    for (const char* file : {"rights_tables.sql", "form_tables.sql"})
      for (const std::string& sql : fbtest::FixtureStatements(file))
        ASSERT_TRUE(Exec(sql)) << sql;
    for (const char* generator : {"FORMULARIOS", "BANCO_DADOS"})
      ASSERT_TRUE(Exec(std::string("CREATE GENERATOR ") + generator));
    CTovTable forms;
    ASSERT_TRUE(forms.Open("Formularios"));
    ASSERT_TRUE(forms.Append());
    forms.SetField(CTovVar("RECNO"), CTovVar(int64_t(1)));
    forms.SetField(CTovVar("CLASSE"), CTovVar("CARTA"));
    forms.SetField(CTovVar("NOME"), CTovVar("Carta"));
    forms.SetField(CTovVar("ARQUIVO"), LetterForm());
    ASSERT_TRUE(forms.Commit());
    forms.Close();
    ASSERT_TRUE(Exec("INSERT INTO DirForm (RECNO,ACAO,FORM_NUM,USUARIO) VALUES (1,'i',1,NULL)"));
  }
  void SetUp() override
  {
    SchedulerGuiTest::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    delete wxLog::SetActiveTarget(new wxLogStderr);
    SetMessageAnswerHook([](const char* message, const char*, int32_t) {
      ADD_FAILURE() << "unexpected message: " << message;
      return int32_t(ANSWER_OK);
    });
    frame_ = new wxFrame(nullptr, wxID_ANY, wxString(L"owner"), wxDefaultPosition, wxSize(800, 600));
    frame_->Bind(wxEventTypeTag<wxNotifyEvent>(gHtmlBeforePrintType), [this](wxNotifyEvent& event) {
      beforeHtml_ = FromWx(event.GetString());
      if (veto_)
        event.Veto();
    });
    frame_->Bind(wxEventTypeTag<wxCommandEvent>(gHtmlAfterPrintType),
                 [this](wxCommandEvent& event) { afterPages_.push_back(event.GetInt()); });
    frame_->Show();
  }
  void TearDown() override
  {
    SetMessageAnswerHook(nullptr);
    if (frame_)
      frame_->Destroy();
    GuiTest::TearDown();
  }
  // Opens the editor on the document, presses "Imprimir" once the document
  // is loaded, hands the print dialog (if one shows) to `dialog`, then
  // confirms the editor. The editor's result.
  CTovVar EditAndPrint(const char* html, const std::function<void(CTovPeg*)>& dialog)
  {
    std::unique_ptr<Steps> dialogSteps;
    Steps steps({
        [] { return gHtmlEditorCurrent && GetHtmlEditorState().screen; },
        [&] {
          dialogSteps.reset(new Steps({[&] {
            CTovPeg* shown = PrintDialog();
            if (!shown)
              return false;
            dialogShown_ = true;
            dialog(shown);
            return true;
          }}));
          // Returns once the printing has ended.
          SendTool(HTML_TOOL_PRINT);
          dialogSteps.reset();
          return true;
        },
        [] {
          SendTool(HTML_TOOL_CONFIRM);
          return true;
        },
    });
    CTovVar result = HtmlEditorWindow(frame_, CTovVar(html), &values_, nullptr, CTovVar(ListDim{0, 1}),
                                      CTovVar("CARTA"), CTovVar("DOCUMENTO"), false, -1, nullptr);
    EXPECT_TRUE(steps.Done());
    return result;
  }

  wxFrame* frame_ = nullptr;
  CTForm_Data values_;
  bool veto_ = false;
  bool dialogShown_ = false;
  std::string beforeHtml_;
  std::vector<int> afterPages_;
};

}  // namespace

TEST_F(HtmlPrintTest, TheToolPrintsTheDocumentThroughTheClasssForm)
{
  if (IsSkipped())
    return;
  const std::set<std::string> before = CapturedJobs();
  int formsOffered = -1;
  CTovVar result = EditAndPrint("<p>Caro <b>Ana</b>\xA8.</p>", [&](CTovPeg* dialog) {
    auto* forms = dynamic_cast<CTChoice*>(dialog->GetFieldControl(1));
    auto* printers = dynamic_cast<CTChoice*>(dialog->GetFieldControl(2));
    EXPECT_NE(forms, nullptr);
    EXPECT_NE(printers, nullptr);
    if (forms && printers) {
      formsOffered = int(forms->GetCount());
      forms->SetSelection(0);
      printers->SetSelection(printers->FindString(ToWx(kQueue)));
    }
    dialog->Confirm();
  });
  ASSERT_TRUE(result.IsText());
  EXPECT_EQ(formsOffered, 1) << "the forms of the document's class";
  EXPECT_NE(beforeHtml_.find("<b>Ana</b>"), std::string::npos) << beforeHtml_;

  // The document is published with its leader as a fill tag.
  const std::string published = Text(values_.GetValue(CTovVar("DOCUMENTO"), CTovVar("")));
  EXPECT_NE(published.find("<b>Ana</b>"), std::string::npos) << published;
  EXPECT_NE(published.find("<TOV:FILL TEXT=\".\">"), std::string::npos) << published;
  EXPECT_EQ(values_.GetValue(CTovVar("Relatorio_Pagina_Atual"), CTovVar(0)).ToInt(), 1);
  EXPECT_EQ(Text(values_.GetValue(CTovVar("Relatorio_Novo_Formulario"), CTovVar(""))), "N");
  EXPECT_EQ(afterPages_, std::vector<int>{2}) << "one page printed";

  std::string job;
  for (int i = 0; i < 150 && job.empty(); ++i) {
    for (const std::string& name : CapturedJobs())
      if (!before.count(name))
        job = name;
    if (job.empty())
      guitest::Pump(100);
  }
  ASSERT_FALSE(job.empty()) << "no job reached the queue";
  const std::string pages =
      printtest::PageTexts(printtest::ReadFile(std::string(std::getenv("VANTIRO_CUPS_OUT")) + "/" + job + ".data"));
  EXPECT_EQ(pages.rfind("Caro Ana....", 0), 0u) << pages;
  EXPECT_EQ(pages.substr(pages.size() - 2), ".|") << "the leader reaches the end of the line: " << pages;
}

TEST_F(HtmlPrintTest, AVetoedPrintShowsNoDialogAndPrintsNothing)
{
  if (IsSkipped())
    return;
  veto_ = true;
  const std::set<std::string> before = CapturedJobs();
  CTovVar result = EditAndPrint("<p>Nada</p>", [](CTovPeg* dialog) { dialog->GetFrame()->Close(); });
  ASSERT_TRUE(result.IsText());
  EXPECT_NE(beforeHtml_.find("Nada"), std::string::npos);
  EXPECT_FALSE(dialogShown_);
  EXPECT_TRUE(afterPages_.empty());
  EXPECT_FALSE(values_.Exists(CTovVar("DOCUMENTO")));
  guitest::Pump(500);
  EXPECT_EQ(CapturedJobs(), before);
}

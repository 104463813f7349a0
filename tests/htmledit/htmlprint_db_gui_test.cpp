// Printing the HTML editor's document: the "Imprimir" tool opens the record
// print dialog on the forms of the document's class, stored in a real
// Firebird table, and the chosen form's text fill prints the published
// document to the private CUPS queue, over the pages and forms that the
// form's macros ask for.
// macroeditor.h first: it must be read before any other wx header.
#include "macro/macroeditor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <wx/frame.h>
#include <wx/log.h>
#include <wx/panel.h>
#include <wx/timer.h>

#include "../database/fbtest.h"
#include "../database/schema_fixture.h"
#include "../reports/formsdb.h"
#include "../reports/printguitest.h"
#include "editorwindowtest.h"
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

// A form of one class (1) holding a rectangle whose text fill prints the
// document published under DOCUMENTO; the rectangle's after-macro decides
// about further pages and forms.
CTovVar DocumentForm(const char* afterMacro, int32_t paginator)
{
  CTForm_Data values;
  CTF_Form form(&values, nullptr);
  printtest::A4PortraitForm(form);
  auto* cls = new CTF_Class("Documento", 1, -1, false, false, &form, 0);
  auto* rect = new CTFG_Rectangle(&form, cls);
  rect->record.x = 100;
  rect->record.y = 100;
  rect->record.w = 1800;
  rect->record.h = 600;
  rect->record.colour = kNoColour;
  rect->afterMacro = CTovVar(afterMacro);
  auto* fill = new CTFF_Text(rect);
  fill->text = CTovVar("<!--DOCUMENTO-->");
  fill->paginator = CTovVar(paginator);
  rect->SetFill(fill);
  return printtest::FormStreamValue(form);
}

// Paragraphs "Item101" to "Item124": more than one page of the book.
std::string LongDocument()
{
  std::string html;
  for (int i = 1; i <= 24; ++i)
    html += "<p>Item" + std::to_string(100 + i) + "</p>";
  return html;
}

// The jobs of that title (the document's class) kept so far.
std::set<std::string> CapturedJobs(const std::string& title) { return printtest::CapturedJobs({title}); }

// Steps run one after another from a timer; a step that returns false is
// tried again at the next tick, until its time is up. A timer is not fired
// again while its own step runs a modal loop, so what acts on a window that
// a step opens runs from a timer of its own, started before it opens.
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

using editortest::SendTool;

// A print dialog shown since the last call, handed out once.
CTovPeg* NewPrintDialog()
{
  for (wxWindow* top : wxTopLevelWindows) {
    auto* frame = dynamic_cast<CTovFrame*>(top);
    if (frame && frame->IsShown() && !frame->IsBeingDeleted() &&
        FromWx(frame->GetTitle()).rfind("Impressão: ", 0) == 0 && FromWx(frame->GetName()) != "visto") {
      frame->SetName(ToWx("visto"));
      return static_cast<CTovPeg*>(frame->GetOwner());
    }
  }
  return nullptr;
}

// Picks the class's only form and the private queue, and prints.
void PrintToQueue(CTovPeg* dialog)
{
  auto* forms = dynamic_cast<CTChoice*>(dialog->GetFieldControl(1));
  auto* printers = dynamic_cast<CTChoice*>(dialog->GetFieldControl(2));
  EXPECT_NE(forms, nullptr);
  EXPECT_NE(printers, nullptr);
  if (forms && printers) {
    EXPECT_EQ(forms->GetCount(), 1u) << "the forms of the document's class";
    forms->SetSelection(0);
    printers->SetSelection(printers->FindString(ToWx(kQueue)));
  }
  dialog->Confirm();
}

// The jobs kept since `before`, waiting a while for `count` of them; the
// page texts of each, in the order of their names.
std::vector<std::string> NewJobPages(const std::string& title, const std::set<std::string>& before, size_t count)
{
  std::set<std::string> jobs;
  for (int i = 0; i < 150 && jobs.size() < count; ++i) {
    jobs.clear();
    for (const std::string& name : CapturedJobs(title))
      if (!before.count(name))
        jobs.insert(name);
    if (jobs.size() < count)
      guitest::Pump(100);
  }
  // "job-9" before "job-10".
  std::vector<std::string> ordered(jobs.begin(), jobs.end());
  std::sort(ordered.begin(), ordered.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  std::vector<std::string> pages;
  for (const std::string& job : ordered)
    pages.push_back(printtest::PageTexts(
        printtest::ReadFile(std::string(std::getenv("VANTIRO_CUPS_OUT")) + "/" + job + ".data")));
  return pages;
}

class HtmlPrintTest : public printtest::SchedulerGuiTest {
 protected:
  static void SetUpTestSuite()
  {
    GuiTest::SetUpTestSuite();
    schematest::OpenFresh("htmlprint");
    formsdb::CreateFormTables();
    for (const char* generator : {"FORMULARIOS", "BANCO_DADOS"})
      ASSERT_TRUE(Exec(std::string("CREATE GENERATOR ") + generator));
    // A letter fits its area; a book's text goes on over the following
    // pages; a circular asks for a second form after its first page.
    AddForm(1, "CARTA", DocumentForm("", 0));
    AddForm(2, "LIVRO", DocumentForm("Se (Formulario_Paginador_Final00001 > 0) { Relatorio_Nova_Pagina = \"S\"; }", 1));
    AddForm(3, "CIRCULAR", DocumentForm("Se (Relatorio_Pagina_Atual == 1) { Relatorio_Novo_Formulario = \"S\"; }", 0));
  }
  static void AddForm(int recno, const char* documentClass, const CTovVar& stream)
  {
    CTovTable forms;
    ASSERT_TRUE(forms.Open("Formularios"));
    ASSERT_TRUE(forms.Append());
    forms.SetField(CTovVar("RECNO"), CTovVar(int64_t(recno)));
    forms.SetField(CTovVar("CLASSE"), CTovVar(documentClass));
    forms.SetField(CTovVar("NOME"), CTovVar(documentClass));
    forms.SetField(CTovVar("ARQUIVO"), stream);
    ASSERT_TRUE(forms.Commit());
    forms.Close();
    ASSERT_TRUE(Exec("INSERT INTO DirForm (RECNO,ACAO,FORM_NUM,USUARIO) VALUES (" + std::to_string(recno) + ",'i'," +
                     std::to_string(recno) + ",NULL)"));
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
      if (beforePrint_)
        beforePrint_();
      if (veto_)
        event.Veto();
    });
    frame_->Bind(wxEventTypeTag<wxCommandEvent>(gHtmlAfterPrintType),
                 [this](wxCommandEvent& event) { afterPages_.push_back(event.GetInt()); });
    // The editor's owner is a control inside the window that listens: the
    // notifications travel up to it.
    owner_ = new wxPanel(frame_);
    frame_->Show();
  }
  void TearDown() override
  {
    SetMessageAnswerHook(nullptr);
    if (frame_)
      frame_->Destroy();
    GuiTest::TearDown();
  }
  // Opens the editor on the document of the class, presses "Imprimir" once
  // the document is loaded, hands each print dialog that shows to `dialog`,
  // then confirms the editor. The editor's result.
  CTovVar EditAndPrint(const char* html, const char* documentClass, const std::function<void(CTovPeg*)>& dialog,
                       bool withValues = true)
  {
    Steps steps({
        [] { return gHtmlEditorCurrent && GetHtmlEditorState().screen; },
        [&] {
          // A timer of its own: this one does not fire while its step runs
          // the print dialog's loop.
          wxTimer dialogs;
          dialogs.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            if (CTovPeg* shown = NewPrintDialog()) {
              ++dialogsShown_;
              dialog(shown);
            }
          });
          dialogs.Start(100);
          // Returns once the printing has ended.
          SendTool(HTML_TOOL_PRINT);
          dialogs.Stop();
          return true;
        },
        [] {
          SendTool(HTML_TOOL_CONFIRM);
          return true;
        },
    });
    CTovVar result = HtmlEditorWindow(owner_, CTovVar(html), withValues ? &values_ : nullptr, nullptr,
                                      CTovVar(ListDim{0, 1}), CTovVar(documentClass), CTovVar("DOCUMENTO"), false, -1,
                                      nullptr);
    EXPECT_TRUE(steps.Done());
    return result;
  }
  int Named(const char* name) { return values_.GetValue(CTovVar(name), CTovVar(-1)).ToInt(); }

  wxFrame* frame_ = nullptr;
  wxPanel* owner_ = nullptr;
  CTForm_Data values_;
  bool veto_ = false;
  std::function<void()> beforePrint_;
  int dialogsShown_ = 0;
  std::string beforeHtml_;
  std::vector<int> afterPages_;
};

}  // namespace

// What prints is the document as it stands once the owner was told: a
// change made then is in it.
TEST_F(HtmlPrintTest, TheToolPrintsTheCurrentDocumentThroughTheClasssForm)
{
  if (IsSkipped())
    return;
  const std::set<std::string> before = CapturedJobs("CARTA");
  beforePrint_ = [] {
    gHtmlEditorCurrent->RunBridgeScript(wxString(L"document.querySelector('b').textContent = 'Bia'; true"));
  };
  CTovVar result = EditAndPrint("<p>Caro <b>Ana</b>\xA8.</p>", "CARTA", &PrintToQueue);
  ASSERT_TRUE(result.IsText());
  EXPECT_EQ(dialogsShown_, 1);
  EXPECT_EQ(beforeHtml_, "<p>Caro <b>Ana</b>\xA8.</p>") << "the owner is told the document before printing";

  // The document is published with its leader as a fill tag.
  const std::string published = Text(values_.GetValue(CTovVar("DOCUMENTO"), CTovVar("")));
  EXPECT_EQ(published, "<p>Caro <b>Bia</b><TOV:FILL TEXT=\".\"></p>");
  EXPECT_EQ(Named("Relatorio_Pagina_Atual"), 1);
  EXPECT_EQ(Text(values_.GetValue(CTovVar("Relatorio_Novo_Formulario"), CTovVar(""))), "N");
  EXPECT_EQ(afterPages_, std::vector<int>{2}) << "one page printed";

  const std::vector<std::string> jobs = NewJobPages("CARTA", before, 1);
  ASSERT_EQ(jobs.size(), 1u) << "one job reached the queue";
  EXPECT_EQ(jobs[0].rfind("Caro Bia....", 0), 0u) << jobs[0];
  EXPECT_EQ(jobs[0].substr(jobs[0].size() - 2), ".|") << "one page, the leader to the end of the line: " << jobs[0];
}

// A text longer than its area goes on over the pages the form's macro asks
// for; the owner hears of the pages printed plus one.
TEST_F(HtmlPrintTest, ALongDocumentGoesOnOverPagesAndThePagesAreCounted)
{
  if (IsSkipped())
    return;
  const std::set<std::string> before = CapturedJobs("LIVRO");
  const std::string html = LongDocument();
  CTovVar result = EditAndPrint(html.c_str(), "LIVRO", &PrintToQueue);
  ASSERT_TRUE(result.IsText());
  EXPECT_EQ(dialogsShown_, 1);

  const std::vector<std::string> jobs = NewJobPages("LIVRO", before, 1);
  ASSERT_EQ(jobs.size(), 1u);
  const std::string& text = jobs[0];
  const int pages = int(std::count(text.begin(), text.end(), '|'));
  EXPECT_GE(pages, 2) << text;
  EXPECT_LE(pages, 10) << text;
  EXPECT_EQ(afterPages_, std::vector<int>{pages + 1}) << text;
  EXPECT_EQ(Named("Relatorio_Pagina_Atual"), pages);
  // Every paragraph once, in order, none cut between two pages.
  size_t at = 0;
  for (int i = 1; i <= 24; ++i) {
    const std::string item = "Item" + std::to_string(100 + i);
    const size_t found = text.find(item, at);
    ASSERT_NE(found, std::string::npos) << item << " in " << text;
    EXPECT_EQ(text.find(item, found + 1), std::string::npos) << item << " twice in " << text;
    at = found + item.size();
  }
}

// A macro that asks for a new form gets the dialog again; the pages of
// both forms are counted together.
TEST_F(HtmlPrintTest, ANewFormAskedForPrintsAnotherPass)
{
  if (IsSkipped())
    return;
  const std::set<std::string> before = CapturedJobs("CIRCULAR");
  CTovVar result = EditAndPrint("<p>Aviso</p>", "CIRCULAR", &PrintToQueue);
  ASSERT_TRUE(result.IsText());
  EXPECT_EQ(dialogsShown_, 2);
  EXPECT_EQ(afterPages_, std::vector<int>{3});
  const std::vector<std::string> jobs = NewJobPages("CIRCULAR", before, 2);
  EXPECT_EQ(jobs, (std::vector<std::string>{"Aviso|", "Aviso|"}));
}

// Without named values nothing is published and nothing can ask for more
// pages: the book prints its first page alone.
TEST_F(HtmlPrintTest, WithoutValuesEachFormPrintsOnePage)
{
  if (IsSkipped())
    return;
  const std::set<std::string> before = CapturedJobs("LIVRO");
  const std::string html = LongDocument();
  CTovVar result = EditAndPrint(html.c_str(), "LIVRO", &PrintToQueue, false);
  ASSERT_TRUE(result.IsText());
  EXPECT_EQ(dialogsShown_, 1);
  EXPECT_EQ(afterPages_, std::vector<int>{2});
  const std::vector<std::string> jobs = NewJobPages("LIVRO", before, 1);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(std::count(jobs[0].begin(), jobs[0].end(), '|'), 1) << jobs[0];
  EXPECT_EQ(jobs[0].find("Item"), std::string::npos) << "nothing published: " << jobs[0];
}

TEST_F(HtmlPrintTest, AVetoedPrintShowsNoDialogAndPrintsNothing)
{
  if (IsSkipped())
    return;
  veto_ = true;
  const std::set<std::string> before = CapturedJobs("CARTA");
  CTovVar result = EditAndPrint("<p>Nada</p>", "CARTA", [](CTovPeg* dialog) { dialog->GetFrame()->Close(); });
  ASSERT_TRUE(result.IsText());
  EXPECT_EQ(beforeHtml_, "<p>Nada</p>");
  EXPECT_EQ(dialogsShown_, 0);
  EXPECT_TRUE(afterPages_.empty());
  EXPECT_FALSE(values_.Exists(CTovVar("DOCUMENTO")));
  guitest::Pump(500);
  EXPECT_EQ(CapturedJobs("CARTA"), before);
}

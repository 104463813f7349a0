// What reaches the private CUPS queue from whole print jobs, and what the
// job says when its document does not get there: a missing output folder, a
// file that cannot grow, a job cancelled at the queue by another client, a job longer
// than the scheduler's wait for a document, page choices that match no sheet,
// and device codes sent by a class macro.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <csignal>
#include <functional>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <cups/cups.h>
#include <wx/timer.h>

#include "base/messages.h"
#include "printguitest.h"
#include "reports/fills.h"
#include "reports/form.h"
#include "reports/graphics.h"
#include "reports/preview.h"
#include "reports/printer.h"
#include "reports/printjob.h"
#include "reports/progress.h"
#include "screens/controls.h"
#include "screens/formdata.h"
#include "screens/waits.h"
#include "base/drip_server.h"
#include "reports/printerchoice.h"

namespace {

class PrintDeliveryGuiTest : public printtest::SchedulerGuiTest {};

constexpr int32_t kBody = 4;

// One class with a filled rectangle; the class macro and the text file's
// name are the test's.
CTovVar FormStream(const char* classMacro = "", const char* textFile = "")
{
  CTForm_Data values;
  CTF_Form form(&values, nullptr);
  printtest::A4PortraitForm(form);
  form.header.paperCode = 9;  // the queue's A4, taken without a notice
  auto* cls = new CTF_Class("Corpo", kBody, -1, false, false, &form, 0);
  cls->macro = CTovVar(classMacro);
  auto* rect = new CTFG_Rectangle(&form, cls);
  rect->record.w = 500;
  rect->record.h = 300;
  static_cast<CTFF_Brush*>(rect->fill)->colour = 0x00336699;
  if (*textFile)
    form.SetProperty(kFormPropertyOutputName, CTovVar(textFile));
  return printtest::FormStreamValue(form);
}

// The sheets of a job: how many, what happens while each is drawn, and
// whether the class is drawn on it.
struct Sheets {
  int32_t count = 1;
  int32_t drawnOnly = 0;  // 0: the class on every sheet; n: only on sheet n
  std::function<void(CTovPrinter*, int32_t)> during;
};
Sheets gSheets;

bool SheetRoutine(CTovPrinter* printer, CTF_Form* form, int32_t page, PrintJobState*, wxDC* dc, CTovVar)
{
  if ((gSheets.drawnOnly == 0 || gSheets.drawnOnly == page) && form->PrepareClass(dc, kBody, -1))
    form->PrintClass(dc, CTovVar(), kBody, -1);
  if (gSheets.during)
    gSheets.during(printer, page);
  return page < gSheets.count;
}

using printtest::Boxes;

bool Print(CTovVar& key, const char* queue, const char* ranges = "", bool preview = false, bool toText = false,
           const char* outputFile = nullptr)
{
  CTForm_Data values;
  return PrintForm(nullptr, CTovVar(queue), key, &SheetRoutine, "Entrega", &values, preview, 0, 1, CTovVar(ranges),
                   toText, nullptr, nullptr, outputFile);
}

std::string CaptureFolder() { return std::getenv("VANTIRO_CUPS_OUT"); }

// The documents of the jobs this test program printed, known by their titles
// (a job given none has an empty one).
std::vector<std::string> CapturedData()
{
  std::vector<std::string> names;
  for (const std::string& job : printtest::CapturedJobs({"Entrega", "Entrega prevista", "Marca", ""}))
    names.push_back(job + ".data");
  return names;
}

// Sends a one-page job and waits until the backend has it: the queue works
// in order, so every job sent before has been captured by then. The
// documents captured since `before`, the marker's left out.
std::vector<std::string> DocumentsSince(const std::vector<std::string>& before, const char* queue)
{
  CTovPrinter marker(queue, nullptr, false);
  EXPECT_TRUE(marker.StartDocument("Marca", nullptr));
  marker.StartPage();
  printtest::DrawLabel(marker.GetPageDC(0, false), "Marca");
  marker.EndPage();
  EXPECT_TRUE(marker.EndDocument());
  const std::string markerName = "job-" + std::to_string(marker.GetJobId()) + ".data";
  EXPECT_FALSE(printtest::WaitForCapture(marker.GetJobId()).data.empty()) << "the marker job did not arrive";
  std::vector<std::string> added;
  for (const std::string& name : CapturedData())
    if (name != markerName && std::find(before.begin(), before.end(), name) == before.end())
      added.push_back(printtest::ReadFile(CaptureFolder() + "/" + name));
  return added;
}

// The preview window of a job, closed once it shows.
void ClosePreviewWhileShown(const std::function<void()>& job)
{
  printtest::WhileShown("Previsualizando - Entrega", [](CTovFrame* frame) { frame->Close(true); }, job);
}

TEST_F(PrintDeliveryGuiTest, AFailedDeliveryFailsTheJobAndSaysWhy)
{
  CTovVar key = FormStream();
  gSheets = Sheets{2, 0, nullptr};
  {
    Boxes boxes;
    EXPECT_FALSE(Print(key, "VantiroPPD", "", false, false, "/pasta-que-nao-existe/relatorio.pdf"));
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].find("TOV Software: Erro na inicialização do trabalho de impressão:\n"), 0u)
        << boxes.shown[0];
    EXPECT_NE(boxes.shown[0].find("/pasta-que-nao-existe/relatorio.pdf"), std::string::npos) << boxes.shown[0];
  }
  {
    // A file that cannot be written to its end: the file size limit stands
    // in for a full disk.
    const std::string file = printtest::WorkFolder() + "/printdelivery-limit.pdf";
    std::remove(file.c_str());
    Boxes boxes;
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 300;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool printed = Print(key, "VantiroPPD", "", false, false, file.c_str());
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_FALSE(printed);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_NE(boxes.shown[0].find(":\nErro na gravação do arquivo " + file + ": "), std::string::npos)
        << boxes.shown[0];
    EXPECT_NE(access(file.c_str(), F_OK), 0) << "the broken file the job made is left behind";
  }
  // Cancelled at the queue by another client while its sheets are made.
  int cancelledJob = 0;
  gSheets = Sheets{3, 0, [&](CTovPrinter* printer, int32_t page) {
                     if (page == 2 && printer->GetJobId() > 0) {
                       cancelledJob = printer->GetJobId();
                       int status = -1;
                       std::string out = printtest::Run("cancel " + std::to_string(cancelledJob), &status);
                       EXPECT_EQ(status, 0) << out;
                     }
                   }};
  Boxes boxes;
  EXPECT_FALSE(Print(key, "VantiroPPD"));
  ASSERT_GT(cancelledJob, 0) << "the queue had no job while the sheets were made";
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_NE(boxes.shown[0].find("Erro na finalização do trabalho de impressão:\nO trabalho " +
                                std::to_string(cancelledJob) + " foi cancelado"),
            std::string::npos)
      << boxes.shown[0];
}

// No sheet inside the page range, or a preview selection of pages the job
// does not have: nothing reaches the queue, not even a blank sheet.
TEST_F(PrintDeliveryGuiTest, NoDocumentWhenNoSheetQualifies)
{
  const std::vector<std::string> before = CapturedData();
  CTovVar key = FormStream();
  gSheets = Sheets{2, 0, nullptr};
  {
    Boxes boxes;
    EXPECT_TRUE(Print(key, "VantiroPPD", "5"));
    EXPECT_TRUE(boxes.shown.empty()) << boxes.All();
  }

  CTovPrinter printer("VantiroPPD", nullptr, true);
  ASSERT_TRUE(printer.StartDocument("Entrega prevista", nullptr));
  for (int sheet = 1; sheet <= 4; ++sheet) {
    printer.StartPage();
    printtest::DrawLabel(printer.GetPageDC(0, false), "Folha");
    printer.EndPage();
  }
  auto* preview = new CTovPreview(nullptr, printer.GetFinishedPages(), "Previsualizando - Previsto", &printer);
  preview->ShowPreview(false);
  guitest::Pump(100);
  bool answered = false;
  bool filled = printtest::WhileShown(
      "Imprimir",
      [&](CTovFrame* frame) {
        printtest::SelectedPagesAnswer("5")(frame);
        answered = true;
      },
      [&] {
        ASSERT_TRUE(guitest::ClickTool(preview->GetFrame()->GetToolBar(), PREVIEW_PRINT));
        guitest::PumpUntil([&] { return answered; });
      });
  EXPECT_TRUE(filled);
  preview->GetFrame()->Close(true);
  guitest::Pump(50);

  EXPECT_TRUE(DocumentsSince(before, "VantiroPPD").empty());
}

// A class macro that opens the cash drawer: the codes go to the device only
// from a sheet that is printed on it, and once.
TEST_F(PrintDeliveryGuiTest, DeviceCodesOnlyFromPrintedSheets)
{
  const char kCodes[] = "GAVETA-ABRIR";
  CTovVar key = FormStream("EnviaDados(\"GAVETA-ABRIR\", 0);");
  const std::vector<std::string> before = CapturedData();
  gSheets = Sheets{2, 1, nullptr};
  Boxes boxes;
  // A preview.
  ClosePreviewWhileShown([&] { EXPECT_TRUE(Print(key, "VantiroRaw", "", true)); });
  // A text file (its job previews too).
  const std::string text = printtest::WorkFolder() + "/printdelivery.txt";
  CTovVar textKey = FormStream("EnviaDados(\"GAVETA-ABRIR\", 0);", text.c_str());
  ClosePreviewWhileShown([&] { EXPECT_TRUE(Print(textKey, "VantiroRaw", "", false, true)); });
  std::remove(text.c_str());
  // Sheet 1 outside the range.
  EXPECT_TRUE(Print(key, "VantiroRaw", "2"));
  // The document going to a file.
  const std::string pdf = printtest::WorkFolder() + "/printdelivery.pdf";
  EXPECT_TRUE(Print(key, "VantiroRaw", "", false, false, pdf.c_str()));
  EXPECT_EQ(printtest::ReadFile(pdf).compare(0, 5, "%PDF-"), 0);
  std::remove(pdf.c_str());
  std::vector<std::string> documents = DocumentsSince(before, "VantiroRaw");
  EXPECT_EQ(std::count(documents.begin(), documents.end(), kCodes), 0) << "codes sent from sheets not printed";

  // Printed: the codes arrive once.
  const std::vector<std::string> beforePrinted = CapturedData();
  EXPECT_TRUE(Print(key, "VantiroRaw"));
  documents = DocumentsSince(beforePrinted, "VantiroRaw");
  EXPECT_EQ(std::count(documents.begin(), documents.end(), kCodes), 1);
  EXPECT_TRUE(boxes.shown.empty()) << boxes.All();
}

// A scheduler of the test's own, started beside the test's usual one from
// the same packages with extra lines for its configuration, and the client
// library pointed at it; stopped and removed at the end. The test may stop,
// pause and start it again meanwhile.
class OwnScheduler {
 public:
  explicit OwnScheduler(const std::string& conf)
  {
    const char* tmp = std::getenv("TMPDIR");
    root_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/cupsd-own-" + std::to_string(getpid());
    const std::string out = CaptureFolder();
    pkg_ = out.substr(0, out.rfind('/')) + "/pkg";
    conf_ = conf;
    if (!Start())
      return;
    savedServer_ = std::getenv("CUPS_SERVER");
    savedOut_ = out;
    setenv("CUPS_SERVER", server_.c_str(), 1);
    setenv("VANTIRO_CUPS_OUT", out_.c_str(), 1);
    cupsSetServer(server_.c_str());
  }
  ~OwnScheduler()
  {
    Resume();
    if (!savedServer_.empty()) {
      setenv("CUPS_SERVER", savedServer_.c_str(), 1);
      setenv("VANTIRO_CUPS_OUT", savedOut_.c_str(), 1);
      cupsSetServer(savedServer_.c_str());
    }
    Stop();
    printtest::Run("rm -rf '" + root_ + "'");
  }
  bool Started() const { return !out_.empty(); }
  // Starts it (again: same port, same spool).
  bool Start()
  {
    int status = -1;
    std::string exports = printtest::Run(Env() + "VANTIRO_CUPSD_PKG='" + pkg_ + "' VANTIRO_CUPSD_CONF='" + conf_ +
                                             "' bash '" VANTIRO_SOURCE_DIR "/scripts/cupsd.sh' start",
                                         &status);
    std::istringstream lines(exports);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("export CUPS_SERVER=", 0) == 0)
        server_ = line.substr(19);
      if (line.rfind("export VANTIRO_CUPS_OUT=", 0) == 0)
        out_ = line.substr(24);
    }
    if (status != 0 || server_.empty() || out_.empty()) {
      ADD_FAILURE() << "the second scheduler did not start: " << exports;
      out_.clear();
      return false;
    }
    return true;
  }
  void Stop() { printtest::Run(Env() + "bash '" VANTIRO_SOURCE_DIR "/scripts/cupsd.sh' stop"); }
  // The process keeps its connections but answers nothing.
  void Pause() { Signal(SIGSTOP); }
  void Resume() { Signal(SIGCONT); }

 private:
  std::string Env() const { return "VANTIRO_CUPSD_DIR='" + root_ + "' "; }
  void Signal(int sig)
  {
    const int pid = std::atoi(printtest::ReadFile(root_ + "/cupsd.pid").c_str());
    if (pid > 0)
      kill(pid, sig);
  }
  std::string root_, pkg_, conf_, server_, out_, savedServer_, savedOut_;
};

// A job that runs longer than the scheduler waits for a document still
// reaches the printer, every sheet of it.
TEST_F(PrintDeliveryGuiTest, AJobLongerThanTheSchedulersWaitIsPrinted)
{
  // It gives a job 3 seconds between its creation and its document.
  OwnScheduler scheduler("MultipleOperationTimeout 3");
  ASSERT_TRUE(scheduler.Started());
  CTovVar key = FormStream();
  gSheets = Sheets{4, 0, [](CTovPrinter*, int32_t) { WaitPumpingEvents(2000); }};
  Boxes boxes;
  EXPECT_TRUE(Print(key, "VantiroPPD"));
  EXPECT_TRUE(boxes.shown.empty()) << boxes.All();
  // The only job of this scheduler.
  const std::string data = printtest::WaitForCapture(1).data;
  ASSERT_EQ(data.compare(0, 5, "%PDF-"), 0) << "the job did not reach the capture backend";
  std::string path = printtest::WriteTemp(data);
  EXPECT_EQ(printtest::PdfInfo(path, "Pages"), "4");
  std::remove(path.c_str());
}

}  // namespace

namespace {

// Clicks "Cancelar" on the job's progress window, as the user does.
void ClickCancel(CTovPrinter* printer)
{
  ASSERT_NE(printer->GetProgressDialog(), nullptr);
  CTButton* cancel = printer->GetProgressDialog()->GetCancelButton();
  guitest::ClickAt(cancel, wxPoint(cancel->GetSize().x / 2, cancel->GetSize().y / 2));
  EXPECT_TRUE(guitest::PumpUntil([&] { return printer->IsCancelled(); }));
}

}  // namespace

// The document goes to a file the user already has: a job that prints no
// sheet, is cancelled or cannot write its end leaves that file as it was and
// nothing beside it; a job that ends well replaces it whole.
TEST_F(PrintDeliveryGuiTest, AnExistingOutputFileIsReplacedOnlyByAWholeDocument)
{
  const std::string folder = printtest::WorkFolder();
  const std::string file = folder + "/printdelivery-kept.pdf";
  const std::string old = "%PDF-1.4 o documento de ontem\n";
  CTovVar key = FormStream();
  struct Case {
    const char* what;
    const char* ranges;
    bool cancel;
    bool fullDisk;
    bool printed;
  };
  const Case cases[] = {
      {"a page range that matches no sheet", "5", false, false, true},
      {"cancelled on sheet 2", "", true, false, false},
      {"a full disk", "", false, true, false},
  };
  for (const Case& c : cases) {
    std::remove(file.c_str());
    ASSERT_EQ(printtest::Run("printf '%s' '" + old + "' > '" + file + "' && chmod 640 '" + file + "'"), "");
    gSheets = Sheets{3, 0, nullptr};
    if (c.cancel)
      gSheets.during = [](CTovPrinter* printer, int32_t page) {
        if (page == 2)
          ClickCancel(printer);
      };
    Boxes boxes;
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    if (c.fullDisk) {
      std::signal(SIGXFSZ, SIG_IGN);
      rlimit small = saved;
      small.rlim_cur = 300;
      ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    }
    const bool printed = Print(key, "VantiroPPD", c.ranges, false, false, file.c_str());
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_EQ(printed, c.printed) << c.what;
    EXPECT_EQ(printtest::ReadFile(file), old) << c.what;
    EXPECT_EQ(printtest::FilesStartingWith(folder, "printdelivery-kept").size(), 1u) << c.what << ": something left beside";
    if (c.fullDisk)
      EXPECT_EQ(boxes.shown.size(), 1u) << boxes.All();
    else
      EXPECT_TRUE(boxes.shown.empty()) << c.what << ": " << boxes.All();
  }
  // A whole document takes the old file's place and its permissions.
  gSheets = Sheets{2, 0, nullptr};
  EXPECT_TRUE(Print(key, "VantiroPPD", "", false, false, file.c_str()));
  EXPECT_EQ(printtest::PdfInfo(file, "Pages"), "2");
  EXPECT_EQ(printtest::Run("stat -c %a '" + file + "'"), "640\n");
  EXPECT_EQ(printtest::FilesStartingWith(folder, "printdelivery-kept").size(), 1u);
  std::remove(file.c_str());
}

// A caller may leave the page ranges, the printer and the other values of
// the entry points null: nothing ends the program, null means nothing.
TEST_F(PrintDeliveryGuiTest, NullValuesMeanNothing)
{
  EXPECT_EQ(ParsePageRanges(CTovVar()), nullptr);
  EXPECT_TRUE(ParsePageSelection(CTovVar(), 3).empty());
  gFormMessages = CTovVar("");
  AddFormMessage(CTovVar());
  EXPECT_EQ(gFormMessages.TextView(), "\n");
  PrintRawCallback(nullptr, CTovVar());

  CTovVar key = FormStream();
  gSheets = Sheets{2, 0, nullptr};
  const std::vector<std::string> before = CapturedData();
  Boxes boxes;
  CTForm_Data values;
  EXPECT_TRUE(PrintForm(nullptr, CTovVar("VantiroPPD"), key, &SheetRoutine, nullptr, &values, false, 0, 1, CTovVar(),
                        false, nullptr, nullptr, nullptr));
  EXPECT_TRUE(boxes.shown.empty()) << boxes.All();
  const std::vector<std::string> documents = DocumentsSince(before, "VantiroPPD");
  ASSERT_EQ(documents.size(), 1u);
  const std::string path = printtest::WriteTemp(documents[0]);
  EXPECT_EQ(printtest::PdfInfo(path, "Pages"), "2") << "a null page range prints every sheet";
  std::remove(path.c_str());

  EXPECT_FALSE(PrintForm(nullptr, CTovVar(), key, &SheetRoutine, "Entrega", &values, false, 0, 1, CTovVar(), false,
                         nullptr, nullptr, nullptr));
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0], ": Impressora inválida");
  CTovVar none;
  EXPECT_FALSE(PrintForm(nullptr, CTovVar("VantiroPPD"), none, &SheetRoutine, "Entrega", &values, false, 0, 1,
                         CTovVar(), false, nullptr, nullptr, nullptr));
}

namespace {

// Fails a test that hangs: when the guarded code has not returned within the
// time, the action frees it (the scheduler is stopped for good) and Fired
// says so.
class Watchdog {
 public:
  Watchdog(int seconds, std::function<void()> action)
      : thread_([this, seconds, action] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (!done_.wait_for(lock, std::chrono::seconds(seconds), [this] { return finished_; })) {
            fired_ = true;
            action();
          }
        })
  {
  }
  ~Watchdog() { Finish(); }
  // The guarded code returned; true when the watchdog had to free it.
  bool Finish()
  {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finished_ = true;
    }
    done_.notify_all();
    if (thread_.joinable())
      thread_.join();
    return fired_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  std::atomic<bool> fired_{false};
  std::thread thread_;
};

// The state of a job on the scheduler the client library is set to; -1 when
// it has no such job.
int JobState(int jobId)
{
  cups_job_t* jobs = nullptr;
  const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, nullptr, 0, CUPS_WHICHJOBS_ALL);
  int state = -1;
  for (int i = 0; i < count; ++i)
    if (jobs[i].id == jobId)
      state = jobs[i].state;
  cupsFreeJobs(count, jobs);
  return state;
}

}  // namespace

// The scheduler stops answering in the middle of a job (paused on sheet 2 of
// 4): the end of the document waits for its answer no longer than the bound,
// with the windows live, and the job fails with that cause. "Cancelar"
// pressed during such a wait ends the job at once, without a box.
TEST_F(PrintDeliveryGuiTest, ASchedulerThatStopsAnsweringFailsTheJob)
{
  OwnScheduler scheduler("");
  ASSERT_TRUE(scheduler.Started());
  const int32_t savedWait = gSchedulerWaitMs;
  CTovVar key = FormStream();
  {
    gSchedulerWaitMs = 3000;
    gSheets = Sheets{4, 0, [&](CTovPrinter*, int32_t page) {
                       if (page == 2)
                         scheduler.Pause();
                     }};
    Boxes boxes;
    Watchdog watchdog(60, [&] { scheduler.Stop(); });
    EXPECT_FALSE(Print(key, "VantiroPPD"));
    EXPECT_FALSE(watchdog.Finish()) << "the job still waited for the scheduler after 60 seconds";
    ASSERT_EQ(boxes.shown.size(), 1u) << boxes.All();
    EXPECT_NE(boxes.shown[0].find("Erro na finalização do trabalho de impressão:\n"), std::string::npos)
        << boxes.shown[0];
    EXPECT_NE(boxes.shown[0].find("tempo esgotado (sem resposta em 3 segundos)"), std::string::npos)
        << boxes.shown[0];
    EXPECT_NE(boxes.shown[0].find("pode ter ficado na fila de impressão"), std::string::npos) << boxes.shown[0];
    scheduler.Resume();
  }
  {
    // "Cancelar" while the end of the document waits for the stopped
    // scheduler: the wait ends at once and the job is cancelled at the
    // scheduler then and there, by a request of its own within the bound
    // (the scheduler runs again while it waits); the job ends as a cancel,
    // without a box, and its whole document, which the scheduler reads when
    // it runs again, never prints.
    gSchedulerWaitMs = 8000;
    wxTimer click, resume;
    CTovPrinter* running = nullptr;
    int job = 0;
    resume.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { scheduler.Resume(); });
    click.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
      ASSERT_NE(running->GetProgressDialog(), nullptr);
      CTButton* cancel = running->GetProgressDialog()->GetCancelButton();
      resume.StartOnce(1500);
      guitest::ClickAt(cancel, wxPoint(cancel->GetSize().x / 2, cancel->GetSize().y / 2));
    });
    gSheets = Sheets{4, 0, [&](CTovPrinter* printer, int32_t page) {
                       running = printer;
                       if (page == 2)
                         scheduler.Pause();
                       if (page == 4) {
                         job = printer->GetJobId();
                         click.StartOnce(1500);
                       }
                     }};
    Boxes boxes;
    Watchdog watchdog(60, [&] { scheduler.Stop(); });
    EXPECT_FALSE(Print(key, "VantiroPPD"));
    EXPECT_FALSE(watchdog.Finish()) << "\"Cancelar\" did not end the wait";
    EXPECT_TRUE(boxes.shown.empty()) << boxes.All();
    ASSERT_GT(job, 0);
    scheduler.Resume();
    EXPECT_EQ(JobState(job), IPP_JSTATE_CANCELED);
    guitest::Pump(1000);
    EXPECT_EQ(access((CaptureFolder() + "/job-" + std::to_string(job) + ".data").c_str(), F_OK), -1)
        << "the cancelled job " << job << " was printed";
  }
  {
    // "Cancelar" while the first sheet waits for the stopped scheduler,
    // before any job of this print exists: the wait ends at once too.
    gSchedulerWaitMs = 60000;
    wxTimer click;
    CTovPrinter* running = nullptr;
    click.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
      ASSERT_NE(running->GetProgressDialog(), nullptr);
      CTButton* cancel = running->GetProgressDialog()->GetCancelButton();
      guitest::ClickAt(cancel, wxPoint(cancel->GetSize().x / 2, cancel->GetSize().y / 2));
    });
    gSheets = Sheets{2, 0, [&](CTovPrinter* printer, int32_t page) {
                       running = printer;
                       if (page == 1) {
                         scheduler.Pause();
                         click.StartOnce(1500);
                       }
                     }};
    Boxes boxes;
    Watchdog watchdog(30, [&] { scheduler.Resume(); });
    EXPECT_FALSE(Print(key, "VantiroPPD"));
    EXPECT_FALSE(watchdog.Finish()) << "\"Cancelar\" did not end the wait";
    EXPECT_TRUE(boxes.shown.empty()) << boxes.All();
    scheduler.Resume();
  }
  gSchedulerWaitMs = savedWait;
}

// The scheduler goes away between sheets: the box names what failed, not a
// stale answer of an earlier request, and says the job may remain; the next
// job to the queue, once it is back, cancels it.
TEST_F(PrintDeliveryGuiTest, ASchedulerGoneBetweenSheetsIsTheCauseAndItsJobIsCancelledLater)
{
  OwnScheduler scheduler("");
  ASSERT_TRUE(scheduler.Started());
  CTovVar key = FormStream();
  int leftJob = 0;
  gSheets = Sheets{3, 0, [&](CTovPrinter* printer, int32_t page) {
                     if (page == 2) {
                       leftJob = printer->GetJobId();
                       scheduler.Stop();
                     }
                   }};
  {
    Boxes boxes;
    EXPECT_FALSE(Print(key, "VantiroPPD"));
    ASSERT_GT(leftJob, 0);
    ASSERT_EQ(boxes.shown.size(), 1u) << boxes.All();
    const std::string& box = boxes.shown[0];
    EXPECT_NE(box.find("Erro no envio do documento à fila de impressão: conexão "), std::string::npos) << box;
    EXPECT_EQ(box.find("successful-ok"), std::string::npos) << box;
    EXPECT_NE(box.find("O trabalho " + std::to_string(leftJob) + " pode ter ficado na fila de impressão"),
              std::string::npos)
        << box;
  }
  ASSERT_TRUE(scheduler.Start());
  gSheets = Sheets{1, 0, nullptr};
  Boxes boxes;
  EXPECT_TRUE(Print(key, "VantiroPPD"));
  EXPECT_TRUE(boxes.shown.empty()) << boxes.All();
  const int state = JobState(leftJob);
  EXPECT_TRUE(state == IPP_JSTATE_CANCELED || state == -1) << "job " << leftJob << " is in state " << state;
}

// "Imprimir" in the preview with the scheduler gone: the user is told, with
// the cause.
TEST_F(PrintDeliveryGuiTest, AFailedPrintFromThePreviewIsTold)
{
  OwnScheduler scheduler("");
  ASSERT_TRUE(scheduler.Started());
  CTovPrinter printer("VantiroPPD", nullptr, true);
  ASSERT_TRUE(printer.IsOpen());
  ASSERT_TRUE(printer.StartDocument("Entrega prevista", nullptr));
  for (int sheet = 1; sheet <= 2; ++sheet) {
    printer.StartPage();
    printtest::DrawLabel(printer.GetPageDC(0, false), "Folha");
    printer.EndPage();
  }
  scheduler.Stop();
  auto* preview = new CTovPreview(nullptr, printer.GetFinishedPages(), "Previsualizando - Previsto", &printer);
  preview->ShowPreview(false);
  guitest::Pump(100);
  Boxes boxes;
  bool answered = false;
  bool confirmed = printtest::WhileShown(
      "Imprimir",
      [&](CTovFrame* frame) {
        printtest::ScreenOf(frame)->Confirm();
        answered = true;
      },
      [&] {
        ASSERT_TRUE(guitest::ClickTool(preview->GetFrame()->GetToolBar(), PREVIEW_PRINT));
        guitest::PumpUntil([&] { return answered; });
      });
  EXPECT_TRUE(confirmed);
  preview->GetFrame()->Close(true);
  guitest::Pump(50);
  ASSERT_EQ(boxes.shown.size(), 1u) << boxes.All();
  EXPECT_EQ(boxes.shown[0],
            "TOV Software: Erro na impressão das páginas da previsualização:\n"
            "Sem conexão com a fila de impressão: conexão recusada")
      << boxes.shown[0];
}

namespace {

// A scheduler that takes connections and never answers: a listening socket
// on 127.0.0.1 that accepts nothing (the system completes the connections);
// the client library is pointed at it while it lives.
class SilentScheduler {
 public:
  SilentScheduler() : fd_(driptest::ListenOnLoopback(64, port_))
  {
    if (fd_ >= 0)
      cupsSetServer(("127.0.0.1:" + std::to_string(port_)).c_str());
  }
  ~SilentScheduler()
  {
    // Back to the private scheduler of the environment.
    cupsSetServer(nullptr);
    if (fd_ >= 0)
      close(fd_);
  }
  bool Listening() const { return fd_ >= 0; }
  // Frees a client that still waits (for a watchdog).
  void Hang() { shutdown(fd_, SHUT_RDWR); }

 private:
  int port_ = 0;
  int fd_;
};

}  // namespace

// Opening a printer asks the scheduler within the bound, like every other
// request, and runs no event of the application inside the constructor: an
// event queued before it runs only when the caller's loop runs again. The
// default printer and the list of printers are asked the same way. A queue
// the private scheduler does not have is no printer, and none is looked for
// on a connection without the bound. A refused setting with no progress
// window runs no event either.
TEST_F(PrintDeliveryGuiTest, OpeningAPrinterOnASilentSchedulerEndsAtTheBoundAndRunsNoEvent)
{
  {
    CTovPrinter unknown("FilaQueNaoExiste", nullptr, false);
    EXPECT_FALSE(unknown.IsOpen());
    CTovPrinter known("VantiroPPD", nullptr, false);
    EXPECT_TRUE(known.IsOpen());
    // A refused setting before any progress window: nothing to show, and no
    // event runs inside the call.
    CTovPrinter raw("VantiroRaw", nullptr, false);
    ASSERT_TRUE(raw.IsOpen());
    bool ran = false;
    wxTheApp->CallAfter([&] { ran = true; });
    EXPECT_FALSE(raw.SetDuplex(2));
    EXPECT_FALSE(ran);
    guitest::PumpUntil([&] { return ran; });
  }
  const int32_t savedWait = gSchedulerWaitMs;
  gSchedulerWaitMs = 2000;
  {
    SilentScheduler silent;
    ASSERT_TRUE(silent.Listening());
    bool ran = false;
    wxTheApp->CallAfter([&] { ran = true; });
    Watchdog watchdog(60, [&] { silent.Hang(); });
    {
      CTovPrinter printer("fila", nullptr, false);
      EXPECT_FALSE(printer.IsOpen());
      EXPECT_FALSE(ran) << "an event queued before the constructor ran inside it";
    }
    EXPECT_FALSE(ran) << "an event queued before ran inside the destructor";
    EXPECT_EQ(GetDefaultPrinterName().TextView(), "");
    CTovVar names;
    FillPrinterChoice(nullptr, names);
    EXPECT_EQ(names.Count(), 0);
    EXPECT_FALSE(ran);
    EXPECT_FALSE(watchdog.Finish()) << "the scheduler was still waited for after 60 seconds";
    guitest::PumpUntil([&] { return ran; });
    EXPECT_TRUE(ran);
  }
  gSchedulerWaitMs = savedWait;
}

// Waiting for a job on the queue: a printed job is done; a scheduler that
// does not answer is a failure within the bound, with its cause, not a job
// taken for printed.
TEST_F(PrintDeliveryGuiTest, WaitingForAJobIsBoundedAndNoAnswerIsAFailure)
{
  CTovPrinter printer("VantiroPPD", nullptr, false);
  ASSERT_TRUE(printer.IsOpen());
  EXPECT_FALSE(printer.WaitForJob()) << "no job yet";
  ASSERT_TRUE(printer.StartDocument("Entrega", nullptr));
  printer.StartPage();
  printtest::DrawLabel(printer.GetPageDC(0, false), "Espera");
  printer.EndPage();
  ASSERT_TRUE(printer.EndDocument());
  EXPECT_TRUE(printer.WaitForJob()) << printer.GetDeliveryError();
  EXPECT_EQ(printer.GetDeliveryError(), "");

  const int32_t savedWait = gSchedulerWaitMs;
  gSchedulerWaitMs = 1000;
  {
    SilentScheduler silent;
    ASSERT_TRUE(silent.Listening());
    Watchdog watchdog(60, [&] { silent.Hang(); });
    EXPECT_FALSE(printer.WaitForJob());
    EXPECT_FALSE(watchdog.Finish()) << "the job was still waited for after 60 seconds";
    EXPECT_NE(printer.GetDeliveryError().find("tempo esgotado (sem resposta em 1 segundos)"), std::string::npos)
        << printer.GetDeliveryError();
  }
  gSchedulerWaitMs = savedWait;
}

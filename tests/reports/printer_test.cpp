// The printer device on the private CUPS scheduler: logical printers, a job
// with copies, media and sides as the capture backend received it, page
// ranges and page numbers, the raw queue's refusals and raw pass-through, and
// the held jobs of a program killed in the middle of a document.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <stddef.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include <cairo-pdf.h>

#include <wx/dc.h>
#include <wx/font.h>

#include "platform/textconv.h"
#include "printtest.h"
#include "reports/printer.h"
#include "reports/printerchoice.h"
#include "screens/config.h"
#include "../flushes_fail.h"

using printtest::CapturedJob;

namespace {

class PrinterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { printtest::StartToolkit("reports_printer_test"); }
  void SetUp() override { REQUIRE_SCHEDULER(); }
};

// Prints sheets 1..count: "Folha n" on page number 0 and, with back pages,
// "Verso n" on page number 1. Returns the job id.
int PrintSheets(CTovPrinter& printer, int count, bool backPages)
{
  EXPECT_NE(printer.GetPageDC(0, false), nullptr);
  EXPECT_TRUE(printer.StartDocument("Relatório de teste", nullptr));
  for (int sheet = 1; sheet <= count; ++sheet) {
    EXPECT_FALSE(printer.IsCancelled());
    printer.StartPage();
    printtest::DrawLabel(printer.GetPageDC(0, false), ("Folha " + std::to_string(sheet)).c_str());
    if (backPages)
      printtest::DrawLabel(printer.GetPageDC(1, false), ("Verso " + std::to_string(sheet)).c_str());
    printer.EndPage();
  }
  EXPECT_TRUE(printer.EndDocument());
  return printer.GetJobId();
}

}  // namespace

TEST_F(PrinterTest, LogicalPrintersComeFromTheConfiguration)
{
  printtest::ConfigStore store;
  WriteConfigText(ConfigKey("Printer2"), CTovVar("VantiroRaw"));
  EXPECT_STREQ(GetLogicalPrinter(2).GetText(), "VantiroRaw");
  EXPECT_STREQ(GetLogicalPrinter(3).GetText(), "");
  WriteConfigText(ConfigKey("Printer10"), CTovVar("VantiroRaw"));  // never read: no such logical printer
  EXPECT_STREQ(GetLogicalPrinter(10).GetText(), "");
  EXPECT_STREQ(GetLogicalPrinter(-1).GetText(), "");

  CTovVar numbers;
  FillLogicalPrinterChoice(nullptr, numbers);
  ASSERT_EQ(numbers.Count(), 10);
  EXPECT_EQ(numbers.Item(1).ToInt(), 0);
  EXPECT_EQ(numbers.Item(10).ToInt(), 9);

  EXPECT_STREQ(GetDefaultPrinterName().GetText(), "VantiroPPD");
  CTovVar names;
  FillPrinterChoice(nullptr, names);
  std::vector<std::string> installed;
  for (int i = 1; i <= names.Count(); ++i)
    installed.push_back(names.Item(i).GetText());
  EXPECT_NE(std::find(installed.begin(), installed.end(), "VantiroPPD"), installed.end());
  EXPECT_NE(std::find(installed.begin(), installed.end(), "VantiroRaw"), installed.end());

  CTovPrinter logical2(2, nullptr, false);
  EXPECT_TRUE(logical2.IsOpen());
  EXPECT_STREQ(logical2.GetDeviceName(), "VantiroRaw");
  // An undefined logical printer stays closed, and prints nothing.
  CTovPrinter logical3(3, nullptr, false);
  EXPECT_FALSE(logical3.IsOpen());
  EXPECT_EQ(logical3.GetPageDC(0, false), nullptr);
  int32_t x = 0, y = 0;
  logical3.GetResolution(x, y);
  EXPECT_EQ(x, 1);
  EXPECT_FALSE(logical3.StartDocument("x", nullptr));
  for (int32_t number : {10, -1}) {
    CTovPrinter fallback(number, nullptr, false);
    EXPECT_TRUE(fallback.IsOpen());
    EXPECT_STREQ(fallback.GetDeviceName(), "VantiroPPD") << number;
  }
  CTovPrinter unknown("NoSuchQueue", nullptr, false);
  EXPECT_FALSE(unknown.IsOpen());
}

TEST_F(PrinterTest, JobCarriesCopiesMediaAndSidesAndPageNumbersFollowTheirSheet)
{
  CTovPrinter printer("VantiroPPD", nullptr, false);
  ASSERT_TRUE(printer.IsOpen());
  EXPECT_TRUE(printer.SupportsCopies());
  EXPECT_TRUE(printer.SetCopies(2));
  EXPECT_TRUE(printer.SetPaperSize(2159, 2794, 1));  // letter
  EXPECT_TRUE(printer.SetDuplex(2));                 // long edge
  EXPECT_EQ(printer.GetSettings().media, "na_letter_8.5x11in");

  int32_t dpiX = 0, dpiY = 0, offX = 0, offY = 0, w = 0, h = 0;
  ASSERT_NE(printer.GetPageDC(0, false), nullptr);
  printer.GetResolution(dpiX, dpiY);
  EXPECT_EQ(dpiX, 600);
  EXPECT_EQ(dpiY, 600);
  printer.GetPrintableOffset(offX, offY);  // the queue's 12-point margins
  EXPECT_EQ(offX, 100);
  EXPECT_EQ(offY, 100);
  printer.GetPaperSize(w, h);
  EXPECT_EQ(w, 2159);
  EXPECT_EQ(h, 2794);

  int jobId = PrintSheets(printer, 2, true);
  ASSERT_GT(jobId, 0);
  CapturedJob job = printtest::WaitForCapture(jobId);
  ASSERT_FALSE(job.data.empty()) << "the job did not reach the capture backend";
  EXPECT_EQ(job.copies, "2\n");
  EXPECT_NE(job.options.find("media=na_letter_8.5x11in"), std::string::npos) << job.options;
  EXPECT_NE(job.options.find("sides=two-sided-long-edge"), std::string::npos) << job.options;
  EXPECT_EQ(job.data.compare(0, 5, "%PDF-"), 0);

  std::string path = printtest::WriteTemp(job.data);
  EXPECT_EQ(printtest::PdfInfo(path, "Pages"), "4");
  EXPECT_EQ(printtest::PdfInfo(path, "Page size").rfind("612 x 792 pts", 0), 0u);
  EXPECT_EQ(printtest::PdfInfo(path, "Author"), "TOV Software");
  EXPECT_EQ(printtest::PdfInfo(path, "Title"), "Relat\xC3\xB3rio de teste");  // UTF-8 in the PDF
  std::remove(path.c_str());
  // Sheet 1 page numbers 0 and 1, then sheet 2's.
  EXPECT_EQ(printtest::PageTexts(job.data), "Folha 1|Verso 1|Folha 2|Verso 2|");
  EXPECT_TRUE(printer.WaitForJob());
}

// A page number asked by every class occurrence of every sheet keeps one
// page: 3 sheets with 50 occurrences each once delivered 303 pages.
TEST_F(PrinterTest, PageNumberAskedByEveryOccurrenceKeepsOnePage)
{
  CTovPrinter printer("VantiroPPD", nullptr, false);
  ASSERT_TRUE(printer.IsOpen());
  ASSERT_NE(printer.GetPageDC(0, false), nullptr);
  ASSERT_TRUE(printer.StartDocument("Numerada", nullptr));
  for (int sheet = 1; sheet <= 3; ++sheet) {
    printer.StartPage();
    printtest::DrawLabel(printer.GetPageDC(0, false), ("Folha " + std::to_string(sheet)).c_str());
    for (int occurrence = 0; occurrence < 50; ++occurrence) {
      wxDC* two = printer.GetPageDC(2, false);
      if (occurrence == 0)
        printtest::DrawLabel(two, ("Anexo " + std::to_string(sheet)).c_str());
      EXPECT_EQ(printer.GetPageDC(1000000, false), nullptr);
    }
    printer.EndPage();
  }
  ASSERT_TRUE(printer.EndDocument());
  CapturedJob job = printtest::WaitForCapture(printer.GetJobId());
  ASSERT_FALSE(job.data.empty());
  EXPECT_EQ(printtest::PageTexts(job.data), "Folha 1|Anexo 1|Folha 2|Anexo 2|Folha 3|Anexo 3|");
}

TEST_F(PrinterTest, SheetsOutsideThePageRangesAreDrawnButNotPrinted)
{
  CTovPageRange range{2, 3, nullptr};
  CTovPrinter printer("VantiroPPD", &range, false);
  ASSERT_TRUE(printer.IsOpen());
  int jobId = PrintSheets(printer, 4, false);
  EXPECT_EQ(printer.GetPageCounter(), 4);
  CapturedJob job = printtest::WaitForCapture(jobId);
  ASSERT_FALSE(job.data.empty());
  EXPECT_EQ(printtest::PageTexts(job.data), "Folha 2|Folha 3|");
}

TEST_F(PrinterTest, PreviewRecordsPagesInMemoryAndReplaysAChoiceOfThem)
{
  CTovPageRange later{3, 2147483647, nullptr};
  CTovPageRange first{1, 1, &later};
  CTovPrinter printer("VantiroPPD", &first, true);
  ASSERT_TRUE(printer.IsOpen());
  int32_t offX = -1, offY = -1;
  printer.GetPrintableOffset(offX, offY);
  EXPECT_EQ(offX, 0);
  EXPECT_EQ(offY, 0);
  EXPECT_EQ(PrintSheets(printer, 4, false), 0);  // nothing went to the queue
  // Sheet 2 was skipped; sheets 1, 3 and 4 each have their page.
  ASSERT_EQ(printer.GetFinishedPages().size(), 3u);
  for (const CTovVar& name : printer.GetFinishedPages())
    EXPECT_NE(printer.GetFinishedPage(name), nullptr);

  const auto& pages = printer.GetFinishedPages();
  ASSERT_TRUE(printer.ReplayPages({pages[2], pages[0]}));
  CapturedJob job = printtest::WaitForCapture(printer.GetJobId());
  ASSERT_FALSE(job.data.empty());
  EXPECT_EQ(printtest::PageTexts(job.data), "Folha 4|Folha 1|");
  EXPECT_TRUE(printer.IsPreview());
  // A name that is no page of the job stops the replay.
  EXPECT_FALSE(printer.ReplayPages({CTovVar("tovprev_99_0")}));
}

TEST_F(PrinterTest, CancelledPreviewKeepsNoPages)
{
  CTovPrinter printer("VantiroPPD", nullptr, true);
  ASSERT_TRUE(printer.StartDocument("Cancelado", nullptr));
  printer.StartPage();
  printtest::DrawLabel(printer.GetPageDC(0, false), "Folha 1");
  printer.EndPage();
  printer.StartPage();
  EXPECT_TRUE(printer.AbortDocument());
  EXPECT_TRUE(printer.IsCancelled());
  EXPECT_TRUE(printer.EndPage());
  printer.ReleaseDCs();
  EXPECT_TRUE(printer.GetFinishedPages().empty());
}

TEST_F(PrinterTest, OutputFileIsNamedByTheProgramTextOfItsPath)
{
  // The path is a program text: "relatório" in CP1252 becomes a UTF-8 name.
  const std::string folder = printtest::WorkFolder();
  const std::string native = folder + "/relat\xc3\xb3rio.pdf";
  std::remove(native.c_str());
  CTovPrinter printer("VantiroPPD", nullptr, false);
  ASSERT_NE(printer.GetPageDC(0, false), nullptr);
  ASSERT_TRUE(printer.StartDocument("Arquivo", (folder + "/relat\xf3rio.pdf").c_str()));
  printer.StartPage();
  printtest::DrawLabel(printer.GetPageDC(0, false), "Folha 1");
  printer.EndPage();
  EXPECT_TRUE(printer.EndDocument());
  std::ifstream in(native, std::ios::binary);
  char head[5] = {};
  EXPECT_TRUE(in.read(head, sizeof(head))) << native;
  EXPECT_EQ(std::string(head, sizeof(head)), "%PDF-");
  std::remove(native.c_str());
}

using flushtest::FlushesFail;

// Another user's file that this user may write but not read is rewritten in
// place with no copy of its old bytes: when that fails half-way (every flush
// fails here), the job says the old content could not be put back.
TEST_F(PrinterTest, AnOutputFileLeftPartlyRewrittenSaysSo)
{
  ASSERT_EQ(geteuid(), 0u) << "the case needs other users: run as root";
  const std::string folder = printtest::WorkFolder() + "/somente-escrita-" + std::to_string(getpid());
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const std::string file = folder + "/relatorio.pdf";
  {
    std::ofstream out(file, std::ios::binary);
    out << std::string(100000, 'a');
  }
  ASSERT_EQ(chown(file.c_str(), 1001, 1001), 0);
  ASSERT_EQ(chmod(file.c_str(), 0622), 0);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string said = "preparo falhou";
    if (setgroups(0, nullptr) == 0 && setresgid(1002, 1002, 1002) == 0 && setresuid(1002, 1002, 1002) == 0 &&
        FlushesFail()) {
      CTovPrinter printer("VantiroPPD", nullptr, false);
      bool ok = printer.GetPageDC(0, false) && printer.StartDocument("Arquivo", file.c_str());
      if (ok) {
        printer.StartPage();
        printtest::DrawLabel(printer.GetPageDC(0, false), "Folha 1");
        printer.EndPage();
        ok = printer.EndDocument();
      }
      said = (ok ? "gravado " : "falhou ") + printer.GetDeliveryError();
    }
    (void)!write(fds[1], said.data(), said.size());
    _exit(0);
  }
  close(fds[1]);
  std::string said;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
    said.append(buffer, size_t(n));
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(said.rfind("falhou Erro na gravação do arquivo " + file + ": ", 0), 0u) << said;
  EXPECT_NE(said.find("O conteúdo anterior do arquivo não pôde ser restaurado."), std::string::npos) << said;
  printtest::Run("rm -rf '" + folder + "'");
}

// Another user's output file that another program is writing keeps this job
// waiting a bounded time; then the job fails, says why in words, and the
// file is as it was.
TEST_F(PrinterTest, AnOutputFileAnotherProgramIsWritingIsToldSo)
{
  ASSERT_EQ(geteuid(), 0u) << "the case needs other users: run as root";
  const std::string folder = printtest::WorkFolder() + "/sendo-gravado-" + std::to_string(getpid());
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const std::string file = folder + "/relatorio.pdf";
  {
    std::ofstream out(file, std::ios::binary);
    out << "antigo";
  }
  ASSERT_EQ(chown(file.c_str(), 1001, 1001), 0);
  ASSERT_EQ(chmod(file.c_str(), 0666), 0);
  // The other program's hold on the file while its content goes in.
  const int held = open(file.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    close(held);
    std::string said = "preparo falhou";
    if (setgroups(0, nullptr) == 0 && setresgid(1002, 1002, 1002) == 0 && setresuid(1002, 1002, 1002) == 0) {
      CTovPrinter printer("VantiroPPD", nullptr, false);
      bool ok = printer.GetPageDC(0, false) && printer.StartDocument("Arquivo", file.c_str());
      if (ok) {
        printer.StartPage();
        printtest::DrawLabel(printer.GetPageDC(0, false), "Folha 1");
        printer.EndPage();
        ok = printer.EndDocument();
      }
      said = (ok ? "gravado " : "falhou ") + printer.GetDeliveryError();
    }
    (void)!write(fds[1], said.data(), said.size());
    _exit(0);
  }
  close(fds[1]);
  std::string said;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
    said.append(buffer, size_t(n));
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  close(held);
  EXPECT_EQ(said, "falhou Erro na gravação do arquivo " + file + ": o arquivo está sendo gravado por outro programa");
  EXPECT_EQ(printtest::ReadFile(file), "antigo");
  printtest::Run("rm -rf '" + folder + "'");
}

TEST_F(PrinterTest, PaperListOfTheQueue)
{
  CTovPrinter printer("VantiroPPD", nullptr, false);
  CTovVar codes, sizes;
  ASSERT_TRUE(printer.GetPaperList(nullptr, codes, sizes));
  ASSERT_EQ(sizes.Count(), 3);
  ASSERT_EQ(codes.Count(), 4);  // A4, Letter, Legal, then the user size
  std::vector<int> found;
  for (int i = 1; i <= 3; ++i)
    found.push_back(codes.Item(i).ToInt());
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<int>{1, 5, 9}));
  EXPECT_EQ(codes.Item(4).ToInt(), PAPER_USER);
  for (int i = 1; i <= 3; ++i)
    if (codes.Item(i).ToInt() == 9) {
      EXPECT_NEAR(sizes.Item(i).Item(1).ToDouble(), 21.0, 0.02);
      EXPECT_NEAR(sizes.Item(i).Item(2).ToDouble(), 29.7, 0.02);
    }
  // Landscape pages swap the sides of the paper.
  EXPECT_TRUE(printer.SetOrientation(ORIENT_LANDSCAPE));
  int32_t w = 0, h = 0;
  printer.GetPaperSize(w, h);
  EXPECT_NEAR(w, 2970, 1);  // the queue's A4 is 595 x 842 points
  EXPECT_NEAR(h, 2100, 1);
}

TEST(PaperCodes, WindowsNumbersAndMediaNames)
{
  struct {
    int32_t code;
    const char* media;
  } table[] = {{1, "na_letter_8.5x11in"},       {5, "na_legal_8.5x14in"},  {7, "na_executive_7.25x10.5in"},
               {8, "iso_a3_297x420mm"},         {9, "iso_a4_210x297mm"},   {11, "iso_a5_148x210mm"},
               {13, "jis_b5_182x257mm"},        {14, "na_foolscap_8.5x13in"}};
  for (auto& row : table) {
    EXPECT_STREQ(PaperCodeToMedia(row.code), row.media);
    EXPECT_EQ(MediaToPaperCode(row.media), row.code);
  }
  EXPECT_EQ(PaperCodeToMedia(PAPER_USER), nullptr);
  EXPECT_EQ(PaperCodeToMedia(3), nullptr);
  EXPECT_EQ(MediaToPaperCode("om_small-photo_100x150mm"), 0);
}

// An unknown paper number is refused like a paper the queue lacks: the
// notice shows and the paper in force stays.
TEST_F(PrinterTest, UnknownPaperCodeIsRefusedAndThePaperStays)
{
  CTovPrinter printer("VantiroPPD", nullptr, false);
  ASSERT_EQ(printer.GetSettings().media, "iso_a4_210x297mm");
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(printer.SetPaperSize(2500, 3530, 3));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4900));
  EXPECT_EQ(printer.GetSettings().media, "iso_a4_210x297mm");
  EXPECT_EQ(printer.GetSettings().paperSize, 9);
  EXPECT_FALSE(printer.GetSettings().fields & PSF_PAPERSIZE);
  // A user size the queue has is taken by its size.
  EXPECT_TRUE(printer.SetPaperSize(2159, 3556, PAPER_USER));
  EXPECT_EQ(printer.GetSettings().media, "na_legal_8.5x14in");
}

TEST_F(PrinterTest, RawQueueRefusesSidesAndTakesRawBytesWhole)
{
  CTovPrinter printer("VantiroRaw", nullptr, false);
  ASSERT_TRUE(printer.IsOpen());
  // No media list: the paper cannot change, and nothing is said.
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(printer.SetPaperSize(2159, 2794, 1));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
  // Sides are refused: the notice, then simplex stays.
  EXPECT_FALSE(printer.SetDuplex(1));
  EXPECT_EQ(printer.GetSettings().duplex, DUPLEX_SIMPLEX);
  EXPECT_FALSE(printer.GetSettings().fields & PSF_DUPLEX);
  // Duplex codes 0 and 7 both mean simplex: no change, no notice.
  EXPECT_TRUE(printer.SetDuplex(0));
  EXPECT_TRUE(printer.SetDuplex(7));

  // More than 64 KB, NULs inside: all of it arrives, as a job of its own.
  std::string raw(70000, '\0');
  for (size_t i = 0; i < raw.size(); ++i)
    raw[i] = char(i * 7 + 1);
  raw[10] = '\0';
  CTovVar value("");
  value.AppendText(raw.data(), int32_t(raw.size()));
  ASSERT_TRUE(printer.SendRaw(value));
  std::string out = std::getenv("VANTIRO_CUPS_OUT");
  bool arrived = false;
  for (int round = 0; round < 150 && !arrived; ++round) {
    DIR* dir = opendir(out.c_str());
    while (dirent* entry = dir ? readdir(dir) : nullptr) {
      std::string name = entry->d_name;
      if (name.size() > 5 && name.compare(name.size() - 5, 5, ".data") == 0 &&
          printtest::ReadFile(out + "/" + name) == raw)
        arrived = true;
    }
    if (dir)
      closedir(dir);
    if (!arrived)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(arrived);
}

namespace {

// The state of a job on the private scheduler (IPP_JSTATE_*); 0 when the
// scheduler does not know it.
int JobState(int jobId)
{
  http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 30000, nullptr);
  if (!http)
    return 0;
  char uri[HTTP_MAX_URI];
  std::snprintf(uri, sizeof uri, "ipp://localhost/jobs/%d", jobId);
  ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  int state = 0;
  if (ipp_t* response = cupsDoRequest(http, request, "/jobs/")) {
    if (ipp_attribute_t* attr = ippFindAttribute(response, "job-state", IPP_TAG_ENUM))
      state = ippGetInteger(attr, 0);
    ippDelete(response);
  }
  httpClose(http);
  return state;
}

// A job the user holds with lp -H: its id, 0 when lp refused it.
int UserHeldJob(const std::string& title)
{
  const std::string pdf = printtest::WorkFolder() + "/printtest-retido-" + std::to_string(getpid()) + ".pdf";
  cairo_surface_t* surface = cairo_pdf_surface_create(pdf.c_str(), 595, 842);
  cairo_t* cr = cairo_create(surface);
  cairo_show_page(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  const std::string said =
      printtest::Run("lp -d VantiroPPD -H indefinite -t '" + title + "' '" + pdf + "'");
  std::remove(pdf.c_str());
  const size_t dash = said.find("VantiroPPD-");
  return dash == std::string::npos ? 0 : std::atoi(said.c_str() + dash + 11);
}

// In a process of its own: prints sheets of a document to the queue; with
// stopAfter > 0 tells the job's id after that many sheets and waits to be
// killed, else ends the document and exits 0 when it was delivered.
pid_t PrintInChild(const char* title, int stopAfter, int* jobId)
{
  int fds[2];
  if (pipe(fds) != 0)
    return -1;
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    CTovPrinter printer("VantiroPPD", nullptr, false);
    bool ok = printer.GetPageDC(0, false) && printer.StartDocument(title, nullptr);
    for (int sheet = 1; ok && sheet <= (stopAfter > 0 ? stopAfter : 2); ++sheet) {
      printer.StartPage();
      printtest::DrawLabel(printer.GetPageDC(0, false), ("Folha " + std::to_string(sheet)).c_str());
      ok = printer.EndPage();
    }
    if (ok && stopAfter > 0) {
      const int id = printer.GetJobId();
      (void)!write(fds[1], &id, sizeof id);
      for (;;)
        pause();
    }
    ok = ok && printer.EndDocument();
    const int id = printer.GetJobId();
    (void)!write(fds[1], &id, sizeof id);
    _exit(ok ? 0 : 1);
  }
  close(fds[1]);
  *jobId = 0;
  if (pid > 0 && read(fds[0], jobId, sizeof *jobId) != ssize_t(sizeof *jobId))
    *jobId = 0;
  close(fds[0]);
  return pid;
}

}  // namespace

TEST_F(PrinterTest, JobLeftHeldByAProgramThatEndedIsCancelledByTheNextJob)
{
  const int userJob = UserHeldJob("Retido pelo usuario");
  ASSERT_GT(userJob, 0);

  // A program killed in the middle of its document leaves its job held.
  int leftJob = 0;
  const pid_t killed = PrintInChild("Largado no meio", 2, &leftJob);
  ASSERT_GT(killed, 0);
  kill(killed, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(killed, &status, 0), killed);
  ASSERT_GT(leftJob, 0);
  EXPECT_EQ(JobState(leftJob), IPP_JSTATE_HELD);

  // The next job of the program, in another process, cancels it; the job
  // the user holds stays as the user left it.
  int nextJob = 0;
  const pid_t next = PrintInChild("Impressão seguinte", 0, &nextJob);
  ASSERT_GT(next, 0);
  ASSERT_EQ(waitpid(next, &status, 0), next);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_GT(nextJob, 0);
  EXPECT_EQ(JobState(leftJob), IPP_JSTATE_CANCELED);
  EXPECT_EQ(JobState(userJob), IPP_JSTATE_HELD);

  // A job of a program that still runs is left alone too.
  int runningJob = 0;
  const pid_t running = PrintInChild("Ainda imprimindo", 1, &runningJob);
  ASSERT_GT(running, 0);
  int thirdJob = 0;
  const pid_t third = PrintInChild("Mais uma impressão", 0, &thirdJob);
  ASSERT_GT(third, 0);
  ASSERT_EQ(waitpid(third, &status, 0), third);
  EXPECT_EQ(JobState(runningJob), IPP_JSTATE_HELD);
  kill(running, SIGKILL);
  waitpid(running, &status, 0);

  printtest::Run("cancel " + std::to_string(userJob) + " " + std::to_string(runningJob));
}

// A copy of the program in a sandbox of its own processes (its own process
// numbers and their list, as a container or a desktop sandbox has) on the
// same computer: it cannot tell whether a program outside it still runs, and
// leaves the job of one that does alone.
TEST_F(PrinterTest, AJobOfAProgramOutsideASandboxIsLeftToIt)
{
  int runningJob = 0;
  const pid_t running = PrintInChild("Ainda imprimindo fora", 1, &runningJob);
  ASSERT_GT(running, 0);
  ASSERT_GT(runningJob, 0);
  std::fflush(nullptr);
  const pid_t sandbox = fork();
  if (sandbox == 0) {
    if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0)
      _exit(2);
    const pid_t inside = fork();
    if (inside == 0) {
      if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount("proc", "/proc", "proc", 0, nullptr) != 0)
        _exit(3);
      int jobId = 0;
      const pid_t printing = PrintInChild("Impressão no isolamento", 0, &jobId);
      int status = 0;
      _exit(printing > 0 && waitpid(printing, &status, 0) == printing && WIFEXITED(status) &&
                    WEXITSTATUS(status) == 0 && jobId > 0
                ? 0
                : 4);
    }
    int status = 0;
    _exit(inside > 0 && waitpid(inside, &status, 0) == inside && WIFEXITED(status) ? WEXITSTATUS(status) : 5);
  }
  int status = 0;
  ASSERT_EQ(waitpid(sandbox, &status, 0), sandbox);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(JobState(runningJob), IPP_JSTATE_HELD);
  kill(running, SIGKILL);
  waitpid(running, &status, 0);
  printtest::Run("cancel " + std::to_string(runningJob));
}

namespace {

// A computer as a program sees it: its machine identity and its boot.
struct Computer {
  const char* machineId;  // /etc/machine-id
  const char* bootId;     // /proc/sys/kernel/random/boot_id
  const char* uptime = nullptr;  // /proc/uptime, when not this computer's
};

bool WriteText(const std::string& path, const std::string& text)
{
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  return bool(out);
}

// Makes this process see the computer given, in a mount namespace of its own
// (the host name and the user stay this computer's); false when it cannot.
bool BecomeComputer(const Computer& computer)
{
  const std::string folder = printtest::WorkFolder() + "/printtest-computer-" + std::to_string(getpid());
  const std::string machine = folder + "-machine-id", boot = folder + "-boot-id";
  const std::string uptime = folder + "-uptime";
  bool ok = WriteText(machine, std::string(computer.machineId) + "\n") &&
            WriteText(boot, std::string(computer.bootId) + "\n") &&
            unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            mount(machine.c_str(), "/etc/machine-id", nullptr, MS_BIND, nullptr) == 0 &&
            mount(boot.c_str(), "/proc/sys/kernel/random/boot_id", nullptr, MS_BIND, nullptr) == 0;
  if (ok && computer.uptime)
    ok = WriteText(uptime, std::string(computer.uptime) + "\n") &&
         mount(uptime.c_str(), "/proc/uptime", nullptr, MS_BIND, nullptr) == 0;
  // The mounts keep the files they show.
  std::remove(machine.c_str());
  std::remove(boot.c_str());
  std::remove(uptime.c_str());
  return ok;
}

// A copy of the program printing a document of two sheets in a process of
// its own, on the computer given: after the first sheet it tells its job's
// id and waits, with the job held while its pages stream; Finish lets it end
// the document.
class ProgramPrinting {
 public:
  ProgramPrinting(const char* title, const Computer& computer)
  {
    int fromChild[2], toChild[2];
    if (pipe2(fromChild, O_CLOEXEC) != 0 || pipe2(toChild, O_CLOEXEC) != 0)
      return;
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      close(fromChild[0]);
      close(toChild[1]);
      if (!BecomeComputer(computer))
        _exit(2);
      CTovPrinter printer("VantiroPPD", nullptr, false);
      bool ok = printer.GetPageDC(0, false) && printer.StartDocument(title, nullptr);
      if (ok) {
        printer.StartPage();
        printtest::DrawLabel(printer.GetPageDC(0, false), "Folha 1");
        ok = printer.EndPage();
      }
      int id = ok ? printer.GetJobId() : 0;
      (void)!write(fromChild[1], &id, sizeof id);
      char go = 0;
      if (read(toChild[0], &go, 1) != 1)
        _exit(3);
      printer.StartPage();
      printtest::DrawLabel(printer.GetPageDC(0, false), "Folha 2");
      ok = printer.EndPage() && printer.EndDocument();
      const std::string said = ok ? "entregue" : std::string(ToWx(printer.GetDeliveryError()).utf8_str());
      (void)!write(fromChild[1], said.data(), said.size());
      _exit(ok ? 0 : 1);
    }
    close(fromChild[1]);
    close(toChild[0]);
    fromChild_ = fromChild[0];
    toChild_ = toChild[1];
    if (pid_ > 0 && read(fromChild_, &jobId_, sizeof jobId_) != ssize_t(sizeof jobId_))
      jobId_ = 0;
  }
  ~ProgramPrinting()
  {
    Kill();
    if (fromChild_ >= 0)
      close(fromChild_);
    if (toChild_ >= 0)
      close(toChild_);
  }
  int JobId() const { return jobId_; }
  // What the program said of its document: "entregue" or the user's message.
  std::string Finish()
  {
    if (pid_ <= 0 || write(toChild_, "c", 1) != 1)
      return "sem programa";
    std::string said;
    char buffer[512];
    for (ssize_t n; (n = read(fromChild_, buffer, sizeof buffer)) > 0;)
      said.append(buffer, size_t(n));
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return said;
  }
  // The program ends without a word, its job still held.
  void Kill()
  {
    if (pid_ <= 0)
      return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int jobId_ = 0;
  int fromChild_ = -1, toChild_ = -1;
};

}  // namespace

// Computers of one name are many (the name every workstation of a company
// gets, copies of one system): a computer is known by its machine identity.
// A job of another computer of the same name and the same user, printing to
// the same scheduler, is left to it whether its program still runs or not
// (nothing here can tell); so is one of a copy of this computer's system
// that kept its identity, made after this computer started; a job a program
// of an earlier boot of this computer left held is cancelled by the next
// job.
TEST_F(PrinterTest, AJobOfAnotherComputerOfTheSameNameIsLeftToIt)
{
  const std::string self = printtest::ReadFile("/etc/machine-id");
  ASSERT_EQ(self.size(), 33u) << "this computer has no machine identity";
  const std::string thisMachine = self.substr(0, 32);
  const std::string boot = printtest::ReadFile("/proc/sys/kernel/random/boot_id");
  ASSERT_EQ(boot.size(), 37u);
  const std::string thisBoot = boot.substr(0, 36);
  const std::string other = thisMachine[0] == 'a' ? "b" + thisMachine.substr(1) : "a" + thisMachine.substr(1);
  const Computer otherComputer = {other.c_str(), "0e0e0e0e-1111-4222-8333-444455556666"};
  const Computer earlierBoot = {thisMachine.c_str(), "0e0e0e0e-1111-4222-8333-777788889999"};
  const Computer copy = {thisMachine.c_str(), "0e0e0e0e-1111-4222-8333-aaaabbbbcccc"};
  // This computer as it is seen after it started anew, two seconds ago.
  const Computer restarted = {thisMachine.c_str(), thisBoot.c_str(), "2.00 2.00"};

  ProgramPrinting killedHere("Boot anterior deste computador", earlierBoot);
  ASSERT_GT(killedHere.JobId(), 0);
  killedHere.Kill();
  std::this_thread::sleep_for(std::chrono::milliseconds(4500));
  ProgramPrinting streaming("Outro computador imprimindo", otherComputer);
  ProgramPrinting killedThere("Outro computador desligado", otherComputer);
  ProgramPrinting copyStreaming("Cópia deste sistema imprimindo", copy);
  ASSERT_GT(streaming.JobId(), 0);
  ASSERT_GT(killedThere.JobId(), 0);
  ASSERT_GT(copyStreaming.JobId(), 0);
  killedThere.Kill();

  // This computer prints; its job looks at every held job of the user.
  ProgramPrinting next("Impressão deste computador", restarted);
  ASSERT_GT(next.JobId(), 0);

  EXPECT_EQ(JobState(streaming.JobId()), IPP_JSTATE_HELD);
  EXPECT_EQ(JobState(killedThere.JobId()), IPP_JSTATE_HELD);
  EXPECT_EQ(JobState(copyStreaming.JobId()), IPP_JSTATE_HELD);
  EXPECT_EQ(JobState(killedHere.JobId()), IPP_JSTATE_CANCELED);
  // The other computers' documents go on and are printed.
  EXPECT_EQ(streaming.Finish(), "entregue");
  EXPECT_NE(JobState(streaming.JobId()), IPP_JSTATE_CANCELED);
  EXPECT_EQ(copyStreaming.Finish(), "entregue");
  EXPECT_EQ(next.Finish(), "entregue");
  printtest::Run("cancel " + std::to_string(killedThere.JobId()));
}

// A computer without a machine identity yet ("uninitialized" early in its
// first boot, or none at all) still knows its own programs of this boot: a
// job one of them left held when it ended is cancelled by the next job, and
// one of a program still printing is left to it.
TEST_F(PrinterTest, AComputerWithoutAnIdentityStillCancelsTheJobsItsEndedProgramsLeft)
{
  const std::string boot = printtest::ReadFile("/proc/sys/kernel/random/boot_id");
  ASSERT_EQ(boot.size(), 37u);
  const std::string thisBoot = boot.substr(0, 36);
  for (const char* identity : {"uninitialized", ""}) {
    SCOPED_TRACE(std::string("/etc/machine-id: \"") + identity + "\"");
    const Computer noIdentity = {identity, thisBoot.c_str()};
    ProgramPrinting streaming("Ainda imprimindo", noIdentity);
    ProgramPrinting killed("Terminado no meio", noIdentity);
    ASSERT_GT(streaming.JobId(), 0);
    ASSERT_GT(killed.JobId(), 0);
    killed.Kill();
    ProgramPrinting next("Impressão seguinte", noIdentity);
    ASSERT_GT(next.JobId(), 0);
    EXPECT_EQ(JobState(killed.JobId()), IPP_JSTATE_CANCELED);
    EXPECT_EQ(JobState(streaming.JobId()), IPP_JSTATE_HELD);
    EXPECT_EQ(streaming.Finish(), "entregue");
    EXPECT_EQ(next.Finish(), "entregue");
  }
}

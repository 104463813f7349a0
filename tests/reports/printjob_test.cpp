// Whole print jobs of forms built in code, to PDF documents read back with
// the poppler tools and to text files.
#include <gtest/gtest.h>

#include <cups/cups.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <fstream>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/memory.h"
#include "base/messages.h"
#include "printtest.h"
#include "reports/fills.h"
#include "reports/form.h"
#include "reports/graphics.h"
#include "reports/pdfprinter.h"
#include "reports/printjob.h"
#include "screens/formdata.h"

namespace {

// Writes its text to the report's text file, a tab between two cells.
class CellsFill : public CTF_Fill {
 public:
  explicit CellsFill(CTF_Graphic* owner) : CTF_Fill(owner, 903) {}
  void Draw(wxDC&, int32_t, int32_t, int32_t, int32_t) override
  {
    if (FILE* f = owner->form->textOutput) {
      std::fputs("a\tb", f);
      owner->form->textWritten = true;
    }
  }
  bool Write(CTovOutStream& out) override { return CTF_Fill::Write(out); }
};
CTF_Fill* MakeCells(CTF_Graphic* owner) { return new CellsFill(owner); }
FillTypeEntry gCellsEntry(903, "&Celulas", &MakeCells);

constexpr int32_t kDetail = 7;

// A4 portrait, margins 20 mm left and 25 mm top; one detail class stepping
// 15 mm down, holding a rectangle with a filled area "XY" at X 10 mm.
CTovVar FormStream(const char* classMacro, bool cells = false, const char* outputName = "")
{
  CTForm_Data values;
  CTF_Form form(&values, nullptr);
  printtest::A4PortraitForm(form);
  form.header.marginLeft = 200;
  form.header.marginTop = 250;
  auto* cls = new CTF_Class("Detalhe", kDetail, -1, true, true, &form, 0);
  cls->record.nextY = 150;
  cls->record.maxY = 2400;
  cls->macro = CTovVar(classMacro);
  auto* rect = new CTFG_Rectangle(&form, cls);
  rect->record.x = 100;
  rect->record.y = 0;
  rect->record.w = 300;
  rect->record.h = 100;
  rect->record.colour = kNoColour;
  if (cells) {
    rect->SetFill(new CellsFill(rect));
  } else {
    auto* area = new CTFF_FilledArea(rect);
    area->text = CTovVar("XY");
    area->fontSize = 10;
    rect->SetFill(area);
  }
  if (*outputName)
    form.SetProperty(kFormPropertyOutputName, CTovVar(outputName));
  return printtest::FormStreamValue(form);
}

// Three occurrences per sheet; another sheet while a macro asks for it.
bool ThreeRows(CTovPrinter*, CTF_Form* form, int32_t, PrintJobState* state, wxDC* dc, CTovVar)
{
  ++state->bytes[0];
  for (int i = 0; i < 3 && form->PrepareClass(dc, kDetail, -1); ++i)
    form->PrintClass(dc, CTovVar(), kDetail, -1);
  CTovVar next = form->values->GetValue(CTovVar("Relatorio_Nova_Pagina"), CTovVar(""));
  return next.IsText() && std::strcmp(next.GetText(), "S") == 0;
}

bool Always(CTovPrinter*, CTF_Form*, int32_t, PrintJobState*, wxDC*, CTovVar) { return true; }

using printtest::Boxes;

struct Word {
  double xMin, yMin;
  std::string text;
};

std::vector<Word> Words(const std::string& pdf)
{
  std::string path = printtest::WriteTemp(pdf);
  std::string html = printtest::Run("pdftotext -bbox '" + path + "' -");
  std::remove(path.c_str());
  std::vector<Word> words;
  std::regex re("<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\"[^>]*>([^<]*)</word>");
  for (std::sregex_iterator it(html.begin(), html.end(), re), end; it != end; ++it)
    words.push_back({std::stod((*it)[1]), std::stod((*it)[2]), (*it)[3]});
  return words;
}

constexpr double kPointsPerTenthMm = 72 / 254.0;

TEST(PrintJob, SheetsFollowTheMacroAndTextLandsWhereTheLayoutPutsIt)
{
  printtest::StartToolkit("reports_printjob_test");
  Boxes boxes;
  CTForm_Data values;
  CTovPDFPrinter pdf(false);
  CTovVar key = FormStream(
      "Se (Relatorio_Pagina_Atual < 3) { Relatorio_Nova_Pagina = \"S\"; } "
      "Mensagem(\"linha\");");
  int32_t pageNumber = 1;
  ASSERT_TRUE(PrintForm(nullptr, CTovVar(static_cast<void*>(&pdf)), key, &ThreeRows, "Teste", &values, false, 0, 1,
                        CTovVar(""), false, &pageNumber, nullptr, nullptr));
  EXPECT_EQ(pageNumber, 4);
  const std::string bytes(pdf.GetPdfBytes().TextView());
  std::string path = printtest::WriteTemp(bytes);
  EXPECT_EQ(printtest::PdfInfo(path, "Pages"), "3");
  std::remove(path.c_str());

  std::vector<Word> words = Words(bytes);
  ASSERT_GE(words.size(), 3u);
  // Left: margin 200 + X 100; rows 0, 150, 300 below the top margin 250.
  EXPECT_NEAR(words[0].xMin, 300 * kPointsPerTenthMm, 1.5);
  for (int row = 0; row < 3; ++row) {
    const double top = (250 + 150 * row) * kPointsPerTenthMm;
    bool found = false;
    for (const Word& w : words)
      found = found || std::fabs(w.yMin - top) < 3.0;
    EXPECT_TRUE(found) << "a line at the top of occurrence " << row;
  }
  EXPECT_EQ(words[0].text.substr(0, 4), "XYXY");

  ASSERT_EQ(boxes.shown.size(), 1u) << "the messages of the whole job in one box";
  EXPECT_NE(boxes.shown[0].find("Mensagens do Formulário"), std::string::npos);
  EXPECT_NE(boxes.shown[0].find(": linha\nlinha\n"), std::string::npos) << boxes.shown[0];
}

TEST(PrintJob, ARoutineThatNeverStopsMeetsTheCeiling)
{
  printtest::StartToolkit("reports_printjob_test");
  Boxes boxes;
  CTForm_Data values;
  CTovPDFPrinter pdf(false);
  CTovVar key = FormStream("");
  const int32_t saved = gMaxPrintSheets;
  gMaxPrintSheets = 4;
  EXPECT_TRUE(PrintForm(nullptr, CTovVar(static_cast<void*>(&pdf)), key, &Always, "Teste", &values, false, 0, 1,
                        CTovVar(""), false, nullptr, nullptr, nullptr));
  gMaxPrintSheets = saved;
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_NE(boxes.shown[0].find("passou de 4 páginas"), std::string::npos);
  std::string path = printtest::WriteTemp(std::string(pdf.GetPdfBytes().TextView()));
  EXPECT_EQ(printtest::PdfInfo(path, "Pages"), "4");
  std::remove(path.c_str());
}

bool OneSheet(CTovPrinter*, CTF_Form*, int32_t, PrintJobState*, wxDC*, CTovVar) { return false; }

// A preview asked of a device the caller made, which shows nothing on the
// screen, is refused with the reason; without the preview the same device
// writes its PDF.
TEST(PrintJob, PreviewThroughACallersPdfIsRefusedWithTheReason)
{
  printtest::StartToolkit("reports_printjob_test");
  Boxes boxes;
  CTForm_Data values;
  CTovVar key = FormStream("");
  CTovPDFPrinter refused(false);
  EXPECT_FALSE(PrintForm(nullptr, CTovVar(static_cast<void*>(&refused)), key, &OneSheet, "Teste", &values, true, 0,
                         1, CTovVar(""), false, nullptr, nullptr, nullptr));
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_NE(boxes.shown[0].find("Visualização impossível"), std::string::npos) << boxes.shown[0];
  EXPECT_NE(boxes.shown[0].find("pelo nome ou pelo número da impressora"), std::string::npos) << boxes.shown[0];
  EXPECT_EQ(refused.GetPdfBytes().Length(), 0) << "nothing was drawn";

  CTovPDFPrinter written(false);
  EXPECT_TRUE(PrintForm(nullptr, CTovVar(static_cast<void*>(&written)), key, &OneSheet, "Teste", &values, false, 0,
                        1, CTovVar(""), false, nullptr, nullptr, nullptr));
  EXPECT_GT(written.GetPdfBytes().Length(), 0);
  EXPECT_EQ(boxes.shown.size(), 1u);
}

// The default destination (-1) on a machine whose CUPS names none: told so,
// with how to choose one, instead of "Impressora inválida".
TEST(PrintJob, NoDefaultPrinterSaysHowToChooseOne)
{
  printtest::StartToolkit("reports_printjob_test");
  // A scheduler that is not there and no default named by the environment.
  cupsSetServer("127.0.0.1:9");
  unsetenv("LPDEST");
  unsetenv("PRINTER");
  Boxes boxes;
  CTForm_Data values;
  CTovVar key = FormStream("");
  for (int32_t selection : {-1, 10}) {
    EXPECT_FALSE(PrintForm(nullptr, CTovVar(selection), key, &OneSheet, "Teste", &values, false, 0, 1, CTovVar(""),
                           false, nullptr, nullptr, nullptr));
  }
  cupsSetServer(nullptr);
  ASSERT_EQ(boxes.shown.size(), 2u);
  for (const std::string& told : boxes.shown) {
    EXPECT_NE(told.find("Não há impressora padrão neste computador."), std::string::npos) << told;
    EXPECT_NE(told.find("lpoptions -d"), std::string::npos) << told;
  }
}

TEST(PrintJob, BadFormOrPrinterEndsTheJob)
{
  printtest::StartToolkit("reports_printjob_test");
  Boxes boxes;
  CTForm_Data values;
  CTovVar garbage("isto não é um formulário");
  CTovPDFPrinter pdf(false);
  EXPECT_FALSE(PrintForm(nullptr, CTovVar(static_cast<void*>(&pdf)), garbage, &Always, "Teste", &values, false, 0, 1,
                         CTovVar(""), false, nullptr, nullptr, nullptr));
  EXPECT_TRUE(boxes.shown.empty()) << "an unreadable header shows nothing";
  CTovVar key = FormStream("");
  EXPECT_FALSE(PrintForm(nullptr, CTovVar(static_cast<void*>(nullptr)), key, &Always,
                         "Teste", &values, false, 0, 1, CTovVar(""), false, nullptr, nullptr, nullptr));
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_NE(boxes.shown[0].find("Impressora inválida"), std::string::npos);
  // A form the reader refuses: the box names the reader's cause.
  {
    CTForm_Data formValues;
    CTF_Form damaged(&formValues, nullptr);
    printtest::A4PortraitForm(damaged);
    damaged.Page(0)->number = 5;
    CTovVar stream = printtest::FormStreamValue(damaged);
    EXPECT_FALSE(PrintForm(nullptr, CTovVar(static_cast<void*>(&pdf)), stream, &Always, "Teste", &values, false, 0, 1,
                           CTovVar(""), false, nullptr, nullptr, nullptr));
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_NE(boxes.shown[1].find("Erro na carga do formulário:\nA página 1 do formulário tem o número 5"),
              std::string::npos)
        << boxes.shown[1];
  }
  // The lock was given back on both ways out.
  EXPECT_TRUE(gPrintLock.try_lock());
  gPrintLock.unlock();
}

TEST(PrintJob, TextFileGetsTabsAndLineEnds)
{
  printtest::StartToolkit("reports_printjob_test");
  Boxes boxes;
  CTForm_Data values;
  CTovPDFPrinter pdf(false);
  const std::string file = printtest::WorkFolder() + "/printjob-text.txt";
  std::remove(file.c_str());
  CTovVar key = FormStream("", true, file.c_str());
  ASSERT_TRUE(PrintForm(nullptr, CTovVar(static_cast<void*>(&pdf)), key, &ThreeRows, "Teste", &values, false, 0, 1,
                        CTovVar(""), true, nullptr, nullptr, nullptr));
  EXPECT_EQ(printtest::ReadFile(file), "a\tb\r\na\tb\r\na\tb\r\n");

  // A file that cannot be created is reported and ends the job.
  CTovVar bad = FormStream("", true, "/nonexistent-folder/x.txt");
  EXPECT_FALSE(PrintForm(nullptr, CTovVar(static_cast<void*>(&pdf)), bad, &ThreeRows, "Teste", &values, false, 0, 1,
                         CTovVar(""), true, nullptr, nullptr, nullptr));
  ASSERT_FALSE(boxes.shown.empty());
  EXPECT_NE(boxes.shown.back().find("/nonexistent-folder/x.txt"), std::string::npos);
}

bool RowsThenCancel(CTovPrinter* printer, CTF_Form* form, int32_t page, PrintJobState* state, wxDC* dc, CTovVar key)
{
  ThreeRows(printer, form, page, state, dc, key);
  printer->AbortDocument();  // what "Cancelar" does
  return true;
}

// A report to a text file the user already has: a cancelled job or one whose
// text could not be written leaves that file as it was and nothing beside it;
// a job that ends well replaces it whole and keeps its permissions.
TEST(PrintJob, AnExistingTextFileIsReplacedOnlyByAWholeReport)
{
  printtest::StartToolkit("reports_printjob_test");
  const std::string folder = printtest::WorkFolder();
  const std::string file = folder + "/printjob-kept.txt";
  const std::string old = "o relat\xF3rio de ontem\r\n";
  // Only a half-written report is hidden beside the file.
  auto leftBeside = [&] { return printtest::FilesStartingWith(folder, ".printjob-kept").size(); };
  CTovVar key = FormStream("", true, file.c_str());
  struct Case {
    const char* what;
    PageCallback routine;
    rlim_t sizeLimit;  // 0: none
    bool box;
  };
  const Case cases[] = {
      {"cancelled", &RowsThenCancel, 0, false},
      {"a full disk", &ThreeRows, 5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    printtest::Run("rm -f '" + file + "'");
    {
      std::ofstream out(file, std::ios::binary);
      out << old;
    }
    ASSERT_EQ(printtest::Run("chmod 640 '" + file + "'"), "");
    Boxes boxes;
    CTForm_Data values;
    CTovPDFPrinter pdf(false);
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    if (c.sizeLimit) {
      std::signal(SIGXFSZ, SIG_IGN);
      rlimit small = saved;
      small.rlim_cur = c.sizeLimit;
      ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    }
    PrintForm(nullptr, CTovVar(static_cast<void*>(&pdf)), key, c.routine, "Teste", &values, false, 0, 1, CTovVar(""),
              true, nullptr, nullptr, nullptr);
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_EQ(printtest::ReadFile(file), old);
    EXPECT_EQ(leftBeside(), 0u);
    EXPECT_EQ(boxes.shown.size(), c.box ? 1u : 0u) << boxes.All();
    // Why, in the user's words, and that the file the user had is untouched.
    if (c.box) {
      EXPECT_NE(boxes.All().find("Erro na gravação do arquivo texto: o arquivo passaria do tamanho máximo "
                                 "permitido. Nenhum arquivo existente foi alterado."),
                std::string::npos)
          << boxes.All();
    }
  }
  // A whole report takes the old file's place and its permissions.
  Boxes boxes;
  CTForm_Data values;
  CTovPDFPrinter pdf(false);
  EXPECT_TRUE(PrintForm(nullptr, CTovVar(static_cast<void*>(&pdf)), key, &ThreeRows, "Teste", &values, false, 0, 1,
                        CTovVar(""), true, nullptr, nullptr, nullptr));
  EXPECT_EQ(printtest::ReadFile(file), "a\tb\r\na\tb\r\na\tb\r\n");
  EXPECT_EQ(printtest::Run("stat -c %a '" + file + "'"), "640\n");
  EXPECT_EQ(leftBeside(), 0u);
  EXPECT_TRUE(boxes.shown.empty()) << boxes.All();

  // A file with a second name is written into: both names show the report.
  const std::string second = folder + "/printjob-kept-2.txt";
  std::remove(second.c_str());
  {
    std::ofstream out(file, std::ios::binary);
    out << old;
  }
  ASSERT_EQ(link(file.c_str(), second.c_str()), 0);
  EXPECT_TRUE(PrintForm(nullptr, CTovVar(static_cast<void*>(&pdf)), key, &ThreeRows, "Teste", &values, false, 0, 1,
                        CTovVar(""), true, nullptr, nullptr, nullptr));
  EXPECT_EQ(printtest::ReadFile(second), "a\tb\r\na\tb\r\na\tb\r\n");
  EXPECT_EQ(leftBeside(), 0u);
  std::remove(second.c_str());
  std::remove(file.c_str());

  // A pipe named as the text file is written into, and stays a pipe.
  const std::string pipe = folder + "/printjob-pipe.txt";
  std::remove(pipe.c_str());
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  std::string received;
  std::thread reader([&] { received = printtest::ReadFile(pipe); });
  CTovVar toPipe = FormStream("", true, pipe.c_str());
  EXPECT_TRUE(PrintForm(nullptr, CTovVar(static_cast<void*>(&pdf)), toPipe, &ThreeRows, "Teste", &values, false, 0, 1,
                        CTovVar(""), true, nullptr, nullptr, nullptr));
  reader.join();
  EXPECT_EQ(received, "a\tb\r\na\tb\r\na\tb\r\n");
  struct stat st;
  ASSERT_EQ(stat(pipe.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(leftBeside(), 0u);
  std::remove(pipe.c_str());
}

std::string RangesText(const char* text)
{
  std::string out;
  PageRange* list = ParsePageRanges(CTovVar(text));
  for (PageRange* r = list; r; r = r->next)
    out += "[" + std::to_string(r->first) + "," + (r->last == kOpenPageRange ? "-" : std::to_string(r->last)) + "]";
  FreePageRanges(list);
  return out;
}

TEST(PrintJob, PageRangeText)
{
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"1-3,5,8-", "[1,3][5,5][8,-]"},
      {"-4", "[0,4]"},
      {"2,", "[2,2][0,-]"},
      {" 7 ", "[7,7]"},
      {"1 a 3", "[13,13]"},  // other characters are ignored
      {"", ""},
      {"99999999999", "[2147483647,-]"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RangesText(c.first), c.second) << c.first;
}

}  // namespace

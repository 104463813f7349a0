// The text fill: its stream record in every version, the leader marks, the
// drawing with its named values (space used, line spacing, continuation over
// areas and pages), the text-file output, and a PDF of three pages whose
// leaders reach the right edge of the area.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include <wx/base64.h>
#include <wx/dc.h>
#include <wx/image.h>

#include "base/bytestream.h"
#include "base/crc32.h"
#include "base/drip_server.h"
#include "base/memory.h"
#include "childbound.h"
#include "gui_app.h"
#include "htmledit/htmlcells.h"
#include "htmledit/textfill.h"
#include "platform/textconv.h"
#include "reports/fills.h"
#include "reports/form.h"
#include "reports/graphics.h"
#include "reports/imageproc.h"
#include "reports/pagedc.h"
#include "reports/pdfprinter.h"
#include "reports/printjob.h"
#include "reports/printtest.h"
#include "screens/formdata.h"

namespace {

std::string Text(const CTovVar& v) { return std::string(v.TextView()); }

std::string Fixture(const std::string& name)
{
  std::ifstream f(std::string(VANTIRO_TEST_FIXTURES "/form_streams/") + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The HTML renderer takes its fonts from the toolkit: the tests run the
// toolkit on the display, although they open no window.
class TextFill : public guitest::ToolkitSuite {
 protected:
  static void SetUpTestSuite() { StartSuite("htmledit_textfill_test"); }
};

// A form with one class on one page, holding rectangles with text fills,
// at the devices' scale (600 dpi, lengths in 0.1 mm).
struct FillForm {
  CTForm_Data values;
  CTF_Form form{&values, nullptr};
  CTF_Class* cls = nullptr;

  FillForm()
  {
      form.AddPage(1);
    cls = new CTF_Class("Corpo", 5, -1, false, false, &form, 0);
    form.scaleX = form.scaleY = kDeviceDpi / 254.0;
  }
  CTFF_Text* AddFill(const std::string& html)
  {
    auto* rect = new CTFG_Rectangle(&form, cls);
    auto* fill = new CTFF_Text(rect);
    rect->SetFill(fill);
    fill->text = CTovVar(html.c_str());
    return fill;
  }
  double Number(const CTovVar& name) { return values.GetValue(name).ToDouble(); }
  double Number(const char* name) { return Number(CTovVar(name)); }
};

std::string Lines(int count, const char* word = "Linha")
{
  std::string html;
  for (int i = 1; i <= count; ++i)
    html += "<p>" + std::string(word) + " " + std::to_string(i) + "</p>";
  return html;
}

// ---- stream --------------------------------------------------------------------------

CTFF_Text* FillOf(CTF_Form& form)
{
  CTF_Class* c = form.FindClass(0, 5);
  if (!c || !c->objects)
    return nullptr;
  return dynamic_cast<CTFF_Text*>(c->objects->fill);
}

TEST_F(TextFill, StreamEveryVersionReadsByItsRulesAndWritesTheCurrentRecord)
{
  struct Case {
    const char* file;
    int paginator;
    const char* text;
    bool hyphenate;
    double spacing;
  };
  const std::string raw = "<p>Preço <MACRO>Imprimir(1);</MACRO>\xA8.</p>";
  const std::string leaders = "<p>Preço <TOV:MACRO>Imprimir(1);</TOV:MACRO><TOV:FILL TEXT=\".\"></p>";
  const std::vector<Case> cases = {
      {"textfill_2000", 0, leaders.c_str(), true, 1},  {"textfill_2005", 7, leaders.c_str(), true, 1},
      {"textfill_3000", 7, "", true, 1},
      {"textfill_3001", 7, raw.c_str(), true, 1},      {"textfill_3002", 7, raw.c_str(), false, 1},
      {"textfill_4001", 7, raw.c_str(), false, 1.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    CTForm_Data values;
    CTF_Form form(&values, nullptr);
    const std::string bytes = Fixture(std::string(c.file) + ".bin");
    ASSERT_FALSE(bytes.empty());
    CTovMemInStream in(bytes.data(), bytes.size());
    ASSERT_TRUE(form.Read(in)) << form.ReadError().GetText();
    CTFF_Text* fill = FillOf(form);
    ASSERT_NE(fill, nullptr);
    EXPECT_EQ(fill->paginator.ToInt(), c.paginator);
    // 0x3000 keeps "<MACRO>" untouched (renamed below 0x2006 only) but
    // turns the leader mark into a tag.
    const std::string expected = std::string(c.file) == "textfill_3000"
                                     ? "<p>Preço <MACRO>Imprimir(1);</MACRO><TOV:FILL TEXT=\".\"></p>"
                                     : c.text;
    EXPECT_EQ(Text(fill->text), expected);
    EXPECT_EQ(fill->hyphenate, c.hyphenate);
    EXPECT_DOUBLE_EQ(fill->lineSpacing.ToDouble(), c.spacing);
    if (c.spacing == 1) {
      EXPECT_EQ(fill->lineSpacing.GetType(), VAR_INT32);
    }

    CTovMemOutStream out;
    ASSERT_TRUE(form.Write(out));
    const std::string golden =
        Fixture(std::string(c.file) + (std::string(c.file) == "textfill_4001" ? ".bin" : "_as4001.bin"));
    EXPECT_EQ(out.Bytes(), golden);
  }
  ASSERT_NE(FindFillType(kFillText), nullptr);
  EXPECT_STREQ(FindFillType(kFillText)->label, "&Texto");
}

TEST_F(TextFill, StreamShortPaginatorFailsTheRead)
{
  const std::string golden = Fixture("textfill_4001.bin");
  // The record: kind 2, paginator 7.
  const std::string head("\x02\x00\x00\x00\x07\x00\x00\x00", 8);
  const size_t at = golden.rfind(head);
  ASSERT_NE(at, std::string::npos);
  CTForm_Data values;
  CTF_Form form(&values, nullptr);
  CTovMemInStream in(golden.data(), at + 6);
  EXPECT_FALSE(form.Read(in));
}

TEST_F(TextFill, LeaderMarksBecomeTags)
{
  EXPECT_EQ(Text(FillMarksToHtml(CTovVar("sem marcas"))), "sem marcas");
  EXPECT_EQ(Text(FillMarksToHtml(CTovVar("a\xA8-b\xA8.c"))), "a<TOV:FILL TEXT=\"-\">b<TOV:FILL TEXT=\".\">c");
  // Characters that would end the attribute or open mark-up are escaped.
  EXPECT_EQ(Text(FillMarksToHtml(CTovVar("\xA8\"\xA8<\xA8&"))),
            "<TOV:FILL TEXT=\"&quot;\"><TOV:FILL TEXT=\"&lt;\"><TOV:FILL TEXT=\"&amp;\">");
  // A mark at the very end has no character and stays a byte.
  EXPECT_EQ(Text(FillMarksToHtml(CTovVar("fim\xA8"))), "fim\xA8");
}

// ---- drawing --------------------------------------------------------------------------

TEST_F(TextFill, EmptyTextDrawsNothing)
{
  FillForm f;
  CTFF_Text* fill = f.AddFill("");
  CTovPageDC page{PageGeometry()};
  fill->Draw(*page.GetDC(), 100, 100, 2000, 1000);
  EXPECT_FALSE(f.values.Exists(CTovVar(kTextFillSpaceUsed)));
}

TEST_F(TextFill, SpaceUsedAndMacrosFilledFromTheValues)
{
  FillForm f;
  f.form.scaleY = 4;
  f.values.SetValue(CTovVar("NOME"), CTovVar("Ana"));
  f.values.SetValue(CTovVar("n"), CTovVar(0));
  CTFF_Text* fill = f.AddFill("<p>Olá <!--NOME--> <TOV:MACRO>n++; Imprimir(\"<b><!--NOME--></b>\");</TOV:MACRO></p>");
  CTovPageDC page{PageGeometry()};
  fill->Draw(*page.GetDC(), 100, 100, 3000, 2000);
  EXPECT_EQ(Text(fill->output), "<p>Olá Ana <b>Ana</b></p>");
  const int total = TextFillRenderer().GetTotalHeight();
  EXPECT_GT(total, 80);  // one line of 12 points at 600 dpi
  EXPECT_LT(total, 300);
  EXPECT_DOUBLE_EQ(f.Number(kTextFillSpaceUsed), total / 4.0 + 5);
  // The fill's own spacing is published when nothing else set one.
  EXPECT_EQ(f.Number(kTextFillLineSpacing), 1.0);
  EXPECT_EQ(f.Number("n"), 1.0);
  // While the form prints, every drawing runs the macro again.
  fill->Draw(*page.GetDC(), 100, 100, 3000, 2000);
  EXPECT_EQ(f.Number("n"), 2.0);
  // The designer runs it only when the fill was created or edited.
  f.form.runFillMacros = false;
  fill->Draw(*page.GetDC(), 100, 100, 3000, 2000);
  EXPECT_EQ(f.Number("n"), 2.0);
  fill->Edited();
  fill->Draw(*page.GetDC(), 100, 100, 3000, 2000);
  EXPECT_EQ(f.Number("n"), 3.0);
  EXPECT_EQ(TextFillRenderer().GetBaseFontSize(), 12);
}

TEST_F(TextFill, LineSpacingFromTheValuesMakesLinesTaller)
{
  FillForm f;
  // One paragraph wrapped into many lines: only the lines grow, not the
  // paragraph's margins.
  std::string words;
  for (int i = 0; i < 150; ++i)
    words += "palavra" + std::to_string(i) + " ";
  CTFF_Text* fill = f.AddFill("<p>" + words + "</p>");
  CTovPageDC page{PageGeometry()};
  fill->Draw(*page.GetDC(), 100, 100, 4000, 6000);
  const int single = TextFillRenderer().GetTotalHeight();
  const double usedSingle = f.Number(kTextFillSpaceUsed);

  // A class macro's 1.5 wins over the fill's own "Entre-Linha".
  fill->lineSpacing = CTovVar(3);
  f.values.SetValue(CTovVar(kTextFillLineSpacing), CTovVar(1.5));
  fill->Draw(*page.GetDC(), 100, 100, 4000, 6000);
  const int spaced = TextFillRenderer().GetTotalHeight();
  EXPECT_EQ(TextFillRenderer().GetLineSpacing(), 150);
  EXPECT_GT(spaced, single * 13 / 10);
  EXPECT_LT(spaced, single * 17 / 10);
  EXPECT_GT(f.Number(kTextFillSpaceUsed), usedSingle * 1.3);

  // An explicit 0 gives way to the fill's own spacing again.
  f.values.SetValue(CTovVar(kTextFillLineSpacing), CTovVar(0));
  fill->lineSpacing = CTovVar(1);
  fill->Draw(*page.GetDC(), 100, 100, 4000, 6000);
  EXPECT_EQ(TextFillRenderer().GetTotalHeight(), single);
}

TEST_F(TextFill, PaginatorContinuesOnTheNextDrawingWithoutRunningTheMacro)
{
  FillForm f;
  f.values.SetValue(CTovVar("n"), CTovVar(0));
  CTFF_Text* fill = f.AddFill("<TOV:MACRO>n++;</TOV:MACRO>" + Lines(30));
  fill->paginator = CTovVar(7);
  const CTovVar cont = PaginatorValueName(kPaginatorContinue, 7);
  const CTovVar final = PaginatorValueName(kPaginatorFinal, 7);
  EXPECT_EQ(Text(cont), "Formulario_Paginador_Continua00007");
  CTovPageDC page{PageGeometry()};

  fill->Draw(*page.GetDC(), 100, 100, 4000, 1600);
  const int total = TextFillRenderer().GetTotalHeight();
  ASSERT_GT(total, 3000);
  const double first = f.Number(cont);
  EXPECT_GT(first, 0);
  EXPECT_EQ(f.Number(final), first);
  EXPECT_EQ(f.Number(PaginatorValueName(kPaginatorSpaceUsed, 7)), f.Number(kTextFillSpaceUsed));
  ASSERT_EQ(fill->pageBreaks.size(), 1u);
  EXPECT_LE(fill->pageBreaks[0], 1500);  // never more than the area holds

  int drawings = 1;
  int drawn = int(fill->pageBreaks[0]);
  while (f.Number(final) != 0 && drawings < 20) {
    fill->Draw(*page.GetDC(), 100, 100, 4000, 1600);
    ++drawings;
    drawn = fill->pageBreaks.empty() ? 0 : fill->pageBreaks.back();
  }
  EXPECT_EQ(f.Number(cont), 0);
  EXPECT_EQ(f.Number("n"), 1.0);  // continuations never ran the macro
  EXPECT_EQ(int(fill->pageBreaks.size()), drawings - 1);
  EXPECT_GE(drawings, total / 1500 + 1);
  EXPECT_LT(drawn, total);
  // The next drawing from the top runs the macro and forgets the breaks.
  fill->Draw(*page.GetDC(), 100, 100, 4000, 1600);
  EXPECT_EQ(f.Number("n"), 2.0);
  EXPECT_EQ(fill->pageBreaks.size(), 1u);
}

TEST_F(TextFill, AFirstLineTallerThanTheAreaStillAdvances)
{
  FillForm f;
  CTFF_Text* fill = f.AddFill("<p><font size=7>Grande</font></p><p>fim</p>");
  fill->paginator = CTovVar(2);
  CTovPageDC page{PageGeometry()};
  int drawings = 0;
  do {
    fill->Draw(*page.GetDC(), 100, 100, 4000, 140);
    ++drawings;
  } while (f.Number(PaginatorValueName(kPaginatorFinal, 2)) != 0 && drawings < 50);
  EXPECT_LT(drawings, 50);
}

TEST_F(TextFill, TextFileOutput)
{
  FillForm f;
  CTFF_Text* first = f.AddFill("<p><b>Um</b></p>");
  CTFF_Text* second = f.AddFill("<p>Dois</p>");
  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  f.form.textOutput = file;  // the form closes it
  CTovPageDC page{PageGeometry()};
  auto occurrence = [&]() {
    f.form.textWritten = false;
    first->Draw(*page.GetDC(), 100, 100, 4000, 1000);
    second->Draw(*page.GetDC(), 100, 100, 4000, 1000);
    std::fputs("|", file);
  };
  occurrence();
  f.values.SetValue(CTovVar("Formulario_Gravar_Tabulação"), CTovVar("N"));
  occurrence();
  f.values.SetValue(CTovVar("Formulario_Gravar_HTML"), CTovVar("S"));
  occurrence();
  // A continuation writes nothing.
  second->paginator = CTovVar(3);
  f.values.SetValue(PaginatorValueName(kPaginatorContinue, 3), CTovVar(1));
  f.form.textWritten = false;
  second->Draw(*page.GetDC(), 100, 100, 4000, 1000);

  std::fflush(file);
  std::rewind(file);
  std::string written;
  for (int c; (c = std::fgetc(file)) != EOF;)
    written += char(c);
  EXPECT_EQ(written, "Um\tDois|UmDois|<p><b>Um</b></p><p>Dois</p>|");
}

TEST_F(TextFill, GrowingRectangleMeasuresWithoutMovingTheContinuation)
{
  FillForm f;
  CTFF_Text* fill = f.AddFill(Lines(40));
  fill->paginator = CTovVar(4);
  auto* rect = static_cast<CTFG_Rectangle*>(fill->owner);
  rect->ready = true;
  rect->record.x = 100;
  rect->record.y = 100;
  rect->record.w = 1700;
  rect->record.h = 400;
  rect->record.colour = kNoColour;
  rect->minimumHeight = 50;
  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  f.form.textOutput = file;
  CTovPageDC page{PageGeometry()};
  rect->Draw(*page.GetDC());

  // The drawing that counts started at the top, as the measuring one did.
  ASSERT_EQ(fill->pageBreaks.size(), 1u);
  const double cont = f.Number(PaginatorValueName(kPaginatorContinue, 4));
  EXPECT_NEAR(cont * f.form.scaleY, fill->pageBreaks[0], 1);
  EXPECT_FALSE(f.form.measuring);
  std::fflush(file);
  std::rewind(file);
  std::string written;
  for (int c; (c = std::fgetc(file)) != EOF;)
    written += char(c);
  EXPECT_EQ(written.find("Linha 1 "), written.rfind("Linha 1 "));  // once
  EXPECT_NE(written.find("Linha 40"), std::string::npos);
}

// ---- the TOV:FILL cell ----------------------------------------------------------------

// The cells of that kind in the tree from cell on, in document order.
template <class Kind>
std::vector<Kind*> CellsOf(wxHtmlCell* cell)
{
  std::vector<Kind*> found;
  for (; cell; cell = cell->GetNext()) {
    if (auto* kind = dynamic_cast<Kind*>(cell))
      found.push_back(kind);
    std::vector<Kind*> inner = CellsOf<Kind>(cell->GetFirstChild());
    found.insert(found.end(), inner.begin(), inner.end());
  }
  return found;
}

TEST_F(TextFill, FillCellTakesTheRestOfItsLine)
{
  CTovPageDC page{PageGeometry()};
  CTHtmlRenderer renderer;
  renderer.SetDC(page.GetDC(), 6.25);
  renderer.SetSize(3000, 5000);
  renderer.SetHtmlText(
      ToWx(std::string("<p>Item<TOV:FILL TEXT=\".\">depois</p>"
                       "<p>Curto<TOV:FILL TEXT=\"" +
                       std::string(80, 'W') + "\"></p><p>x<TOV:FILL TEXT=\"&quot;\"></p>")));
  std::vector<wxHtmlFillCell*> cells = CellsOf<wxHtmlFillCell>(renderer.GetCells());
  ASSERT_EQ(cells.size(), 3u);

  wxHtmlFillCell* dots = cells[0];
  EXPECT_EQ(dots->GetText(), wxString::FromAscii("."));
  ASSERT_GT(dots->GetTextWidth(), 0);
  EXPECT_EQ(dots->GetAvailableWidth(), 3000);
  const int copies = dots->CopyCount();
  const int right = dots->GetPosX() + copies * dots->GetTextWidth();
  EXPECT_LT(right, 3000);
  EXPECT_GE(right, 3000 - dots->GetTextWidth() - 1);
  // What follows the leaders starts the next line.
  wxHtmlCell* after = dots->GetNext();
  while (after && !dynamic_cast<wxHtmlWordCell*>(after))
    after = after->GetNext();
  ASSERT_NE(after, nullptr);
  EXPECT_GT(after->GetPosY(), dots->GetPosY());
  EXPECT_EQ(after->GetPosX(), 0);

  // Wider than the rest of the line: nothing drawn.
  EXPECT_EQ(cells[1]->CopyCount(), 0);
  // The attribute's entity is decoded.
  EXPECT_EQ(cells[2]->GetText(), wxString::FromAscii("\""));
}

TEST_F(TextFill, HyphenationRoutineBreaksWordsItAccepts)
{
  CTovPageDC page{PageGeometry()};
  CTHtmlRenderer renderer;
  renderer.SetDC(page.GetDC(), 6.25);
  renderer.SetSize(1500, 5000);
  const wxString html = ToWx(std::string("<p>aaaa bbbb cccc dddd eeee ffff gggg hhhh</p>"));
  renderer.SetHtmlText(html);
  const int unbroken = renderer.GetTotalHeight();
  static int calls = 0;
  renderer.SetHyphenation(wxUniChar('-'), [](const wxString&, wxUniChar, int) {
    ++calls;
    return 0;
  });
  renderer.SetHtmlText(html);
  EXPECT_GT(calls, 0);
  EXPECT_EQ(renderer.GetTotalHeight(), unbroken);

  renderer.SetHyphenation(wxUniChar('-'), [](const wxString&, wxUniChar, int lastFitting) { return lastFitting; });
  renderer.SetHtmlText(ToWx(std::string("<p>aaaa bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb</p>")));
  std::vector<wxString> words;
  for (wxHtmlCell* c = renderer.GetCells()->GetFirstChild(); c; c = c->GetNext())
    for (wxHtmlCell* w = c->GetFirstChild(); w; w = w->GetNext())
      if (dynamic_cast<wxHtmlWordCell*>(w))
        words.push_back(w->ConvertToText(nullptr));
  ASSERT_GE(words.size(), 3u);
  EXPECT_TRUE(words[1].EndsWith(wxString::FromAscii("-")));
}

// ---- pictures ------------------------------------------------------------------------------

std::string Bytes(const std::string& path)
{
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string DataAddress(const std::string& bytes)
{
  return "data:image/png;base64," + std::string(wxBase64Encode(bytes.data(), bytes.size()).ToAscii());
}

// A PNG of a red picture of w x h pixels.
std::string RedPng(int w, int h)
{
  wxImage image(w, h);
  image.SetRGB(wxRect(0, 0, w, h), 255, 0, 0);
  CTovVar png;
  EncodeImage(png, image, kImagePng, 0, true, 8);
  const Blob blob = png.GetBlob();
  std::string bytes(static_cast<const char*>(BlobLock(blob.data)), size_t(blob.length));
  BlobUnlock(blob.data);
  return bytes;
}

// A GIF of 35 bytes announcing side x side pixels.
std::string TinyGif(int side)
{
  const char lo = char(side & 0xFF), hi = char(side >> 8);
  std::string g = "GIF89a";
  g += std::string{lo, hi, lo, hi, char(0x80), 0, 0};
  g += std::string("\0\0\0\xFF\xFF\xFF", 6);
  g += std::string{',', 0, 0, 0, 0, lo, hi, lo, hi, 0};
  g += std::string("\x02\x02\x44\x01\x00;", 6);
  return g;
}

// A PNG announcing w x h pixels (its header whole and checked), whose rows
// are those of one pixel.
std::string PngHeader(uint32_t w, uint32_t h)
{
  std::string png = RedPng(1, 1);
  for (int i = 0; i < 4; ++i) {
    png[16 + i] = char(w >> (24 - 8 * i));
    png[20 + i] = char(h >> (24 - 8 * i));
  }
  const uint32_t crc = Crc32(png.data() + 12, 17, 0);  // "IHDR" and its 13 bytes
  for (int i = 0; i < 4; ++i)
    png[29 + i] = char(crc >> (24 - 8 * i));
  return png;
}

// A listening socket on 127.0.0.1 that nothing should reach.
struct Listener {
  Listener()
  {
    fd = driptest::ListenOnLoopback(4, port);
  }
  ~Listener() { close(fd); }
  bool Reached()
  {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
  }
  int fd;
  int port = 0;
};

// Pictures a text fill takes from the text, a file or the network are decoded
// by the program's bounded decoding or not at all: GIFs that crashed the
// toolkit's decoder (giflib decodes them within the budget), a GIF of 35 bytes and a PNG announcing 16000 x 16000
// pixels (2.76 GB once), an address on the network (fetched during the
// print once) and a file that is no picture all leave a missing picture and
// the text around it.
TEST_F(TextFill, HostilePicturesAreMissingNeverDecodedByTheToolkitOrFetched)
{
  wxInitAllImageHandlers();  // as the program has them
  const std::string corpus = std::string(VANTIRO_SOURCE_DIR) + "/tests/fuzz/corpus/mediafill_fuzz/";
  const std::string folder = printtest::WorkFolder();
  std::ofstream(folder + "/nao_imagem.png") << "isto nao e uma imagem";
  Listener web;
  const std::string http = "http://127.0.0.1:" + std::to_string(web.port) + "/logo.png";
  struct Case {
    const char* name;
    std::string src;
    bool mayDecode = false;  // what giflib makes of it, within the picture budget
  } cases[] = {
      {"broken GIF frames", DataAddress(Bytes(corpus + "gif_broken_frames").substr(1)), true},
      {"GIF code size past the block", DataAddress(Bytes(corpus + "gif_code_size_past_the_block").substr(1)), true},
      {"GIF of leaking frames", DataAddress(Bytes(corpus + "gif_leaking_frames").substr(1)), true},
      {"GIF of 16000 x 16000 in 35 bytes", DataAddress(TinyGif(16000))},
      {"PNG of 16000 x 16000", DataAddress(PngHeader(16000, 16000))},
      {"web address", http},
      {"web address with https", "https://127.0.0.1:" + std::to_string(web.port) + "/logo.png"},
      {"file that is no picture", "nao_imagem.png"},
      {"missing file", "file://" + folder + "/nao_existe.png"},
      {"device", "/dev/zero"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    childbound::ExpectBounded(30, c.mayDecode ? long(kMaxHtmlPictureBytes >> 20) : 64, [&] {
      const auto start = std::chrono::steady_clock::now();
      CTovPageDC page{PageGeometry()};
      CTHtmlRenderer renderer;
      renderer.SetDC(page.GetDC(), 6.25);
      renderer.SetSize(3000, 5000);
      renderer.SetHtmlText(ToWx("<p>Antes <img src=\"" + c.src + "\" width=\"40\"> depois</p>"),
                           ToWx(folder.c_str()));
      renderer.Render(0, 0, 0, true);
      std::string wrong;
      const std::vector<wxHtmlPictureCell*> cells = CellsOf<wxHtmlPictureCell>(renderer.GetCells());
      if (cells.size() != 1 || (cells[0]->HasPicture() && !c.mayDecode))
        wrong += " a picture was made";
      if (cells.size() == 1 && cells[0]->GetWidth() != 250)
        wrong += " the tag's width is not kept: " + std::to_string(cells[0]->GetWidth());
      if (renderer.GetTotalHeight() <= 0)
        wrong += " no text";
      std::fprintf(stderr, "%lld ms\n", (long long)std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now() - start)
                                              .count());
      return wrong;
    });
  }
  EXPECT_FALSE(web.Reached()) << "a picture was asked on the network";
}

// The largest ordinary use: a report of 200 pages with the same logo in its
// text fill on every page, from a file beside the text and inline. The
// picture is decoded and held once, drawn on every page, and the PDF holds
// it once.
TEST_F(TextFill, LogoOnEveryPageOfALongReportIsHeldOnce)
{
  const std::string folder = printtest::WorkFolder();
  const std::string png = RedPng(600, 300);
  std::ofstream(folder + "/logo.png", std::ios::binary) << png;
  for (const std::string& src : {std::string("logo.png"), DataAddress(png)}) {
    SCOPED_TRACE(src.substr(0, 30));
    childbound::ExpectBounded(120, 256, [&] {
      const auto start = std::chrono::steady_clock::now();
      std::string wrong;
      CTovPDFPrinter printer(false);
      if (!printer.GetPageDC(0, false) || !printer.StartDocument("Logotipo", nullptr))
        return std::string("no document");
      CTHtmlRenderer renderer;
      int64_t held = -1;
      for (int sheet = 1; sheet <= 200; ++sheet) {
        printer.StartPage();
        renderer.SetDC(printer.GetPageDC(0, false), 6.25);
        renderer.SetSize(4000, 6000);
        renderer.SetHtmlText(ToWx("<p><img src=\"" + src + "\" width=\"100\"></p><p>Folha " +
                                  std::to_string(sheet) + "</p>"),
                             ToWx(folder.c_str()));
        const std::vector<wxHtmlPictureCell*> cells = CellsOf<wxHtmlPictureCell>(renderer.GetCells());
        if (cells.size() != 1 || !cells[0]->HasPicture() || cells[0]->GetWidth() != 625 ||
            cells[0]->GetHeight() != 312)
          wrong = " the logo is missing or of another size on sheet " + std::to_string(sheet);
        renderer.Render(400, 400, 0, true);
        printer.EndPage();
        if (sheet == 1)
          held = HtmlPictureBytesHeld();
        else if (HtmlPictureBytesHeld() != held)
          wrong = " the pictures held grew on sheet " + std::to_string(sheet);
      }
      printer.EndDocument();
      const std::string pdf(printer.GetPdfBytes().TextView());
      const size_t images = printtest::PdfImageCount(pdf);
      if (images != 1)
        wrong += " the PDF holds " + std::to_string(images) + " pictures";
      const std::string path = printtest::WriteTemp(pdf);
      if (printtest::PdfInfo(path, "Pages") != "200")
        wrong += " pages: " + printtest::PdfInfo(path, "Pages");
      std::remove(path.c_str());
      std::fprintf(stderr, "%zu bytes of PDF, %lld ms\n", pdf.size(),
                   (long long)std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - start)
                       .count());
      return wrong;
    });
  }
}

// A text's picture that the picture store refuses (the pictures of the form
// would pass its limit) is told among the job's messages, once; an ordinary
// photo beside it prints, and a text of ordinary photos says nothing.
TEST_F(TextFill, APictureLeftOutForTheStoresLimitIsTold)
{
  const std::string folder = printtest::WorkFolder();
  std::ofstream(folder + "/foto_comum.png", std::ios::binary) << RedPng(4000, 3000);
  // 8000 x 7800 pixels announced, within the decoder's limit: twice its
  // 250 MB beside the 48 MB of the ordinary photo would pass the store's.
  std::ofstream(folder + "/foto_enorme.png", std::ios::binary) << PngHeader(8000, 7800);
  const std::string told = "As imagens do formulário passam de 512 MB de memória: uma imagem de um texto não foi "
                           "impressa.\n";
  const std::string ordinary = "<img src=\"" + folder + "/foto_comum.png\" width=\"400\">";
  const std::string huge = "<img src=\"" + folder + "/foto_enorme.png\" width=\"400\">";
  struct Case {
    std::string html;
    std::string messages;
  };
  const Case cases[] = {
      {"<p>Antes " + ordinary + " depois</p>", ""},
      {"<p>Antes " + ordinary + " " + huge + " depois</p>", told},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    gFormMessages = CTovVar("");
    FillForm f;
    CTFF_Text* fill = f.AddFill(c.html);
    CTovPageDC page{PageGeometry()};
    for (int drawing = 0; drawing < 2; ++drawing)
      fill->Draw(*page.GetDC(), 100, 100, 4000, 3000);
    const std::vector<wxHtmlPictureCell*> cells = CellsOf<wxHtmlPictureCell>(TextFillRenderer().GetCells());
    ASSERT_GE(cells.size(), 1u);
    EXPECT_TRUE(cells[0]->HasPicture()) << "the ordinary photo";
    EXPECT_EQ(Text(gFormMessages), c.messages);
  }
  gFormMessages = CTovVar("");
}

// A picture is drawn where its cell lies, at the cell's size.
TEST_F(TextFill, PictureIsDrawnInItsCell)
{
  CTovPageDC page{PageGeometry()};
  CTHtmlRenderer renderer;
  renderer.SetDC(page.GetDC(), 6.25);
  renderer.SetSize(3000, 5000);
  renderer.SetHtmlText(ToWx("<p><img src=\"" + DataAddress(RedPng(40, 20)) + "\"></p>"));
  const std::vector<wxHtmlPictureCell*> cells = CellsOf<wxHtmlPictureCell>(renderer.GetCells());
  ASSERT_EQ(cells.size(), 1u);
  ASSERT_TRUE(cells[0]->HasPicture());
  EXPECT_EQ(cells[0]->GetWidth(), 250);
  EXPECT_EQ(cells[0]->GetHeight(), 125);
  renderer.Render(100, 100, 0, true);
  const int x = 100 + cells[0]->GetAbsPos().x, y = 100 + cells[0]->GetAbsPos().y;
  const std::vector<uint32_t> inside = printtest::RecordedPixels(page.TakeRecording(), x + 10, y + 10, 200, 100);
  size_t red = 0;
  for (uint32_t p : inside)
    red += p == 0xFF0000u;
  EXPECT_EQ(red, inside.size());
}

// ---- PDF ----------------------------------------------------------------------------------

std::string RunCommand(const std::string& command)
{
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p)
    return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
    out.append(buf, n);
  pclose(p);
  return out;
}

TEST_F(TextFill, PdfThreePagesWithLeadersToTheRightEdge)
{
  FillForm f;
  std::string html;
  for (int i = 1; i <= 24; ++i)
    html += "<p>Capitulo " + std::to_string(i) + "<TOV:FILL TEXT=\".\"></p><p align=\"right\">FIM" +
            std::to_string(i % 10) + "</p>";
  CTFF_Text* fill = f.AddFill(html);
  fill->paginator = CTovVar(1);
  const CTovVar final = PaginatorValueName(kPaginatorFinal, 1);
  // The area: 20 mm margins left and right on A4, its height 40 % of the text.
  const int32_t left = 472, right = 4488, top = 472;
  int32_t height = 0;
  {
    CTovPageDC measure{PageGeometry()};
    fill->Draw(*measure.GetDC(), left, top, right, top + 100000);
    height = TextFillRenderer().GetTotalHeight() * 4 / 10;
    f.values.SetValue(PaginatorValueName(kPaginatorContinue, 1), CTovVar(0));
  }

  CTovPDFPrinter printer(false);
  ASSERT_NE(printer.GetPageDC(0, false), nullptr);
  ASSERT_TRUE(printer.StartDocument("Texto", nullptr));
  int pages = 0;
  do {
    printer.StartPage();
    fill->Draw(*printer.GetPageDC(0, false), left, top, right, top + height);
    printer.EndPage();
    ++pages;
  } while (f.Number(final) != 0 && pages < 10);
  EXPECT_EQ(pages, 3);
  printer.FinishJob();

  const std::string path = printtest::WriteTemp(std::string(printer.GetPdfBytes().TextView()));
  ASSERT_FALSE(path.empty());
  const std::string info = RunCommand("pdfinfo " + path);
  const size_t pagesAt = info.find("Pages:");
  ASSERT_NE(pagesAt, std::string::npos) << info;
  EXPECT_EQ(std::atoi(info.c_str() + pagesAt + 6), 3) << info;
  const std::string layout = RunCommand("pdftotext -layout " + path + " -");
  std::remove(path.c_str());

  // Each leader line ends where the right-aligned line below it ends.
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = layout.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(layout.substr(start, nl - start));
  int checked = 0, chapters = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find("Capitulo") == std::string::npos)
      continue;
    ++chapters;
    size_t dots = lines[i].find_last_not_of(' ');
    EXPECT_EQ(lines[i][dots], '.') << lines[i];
    EXPECT_NE(lines[i].find("....."), std::string::npos) << lines[i];
    for (size_t j = i + 1; j < lines.size() && j < i + 3; ++j) {
      size_t fim = lines[j].find("FIM");
      if (fim == std::string::npos)
        continue;
      const size_t end = fim + 3;  // the last character of "FIMn"
      EXPECT_GE(dots + 2, end) << lines[i] << "\n" << lines[j];
      EXPECT_LE(dots, end + 4) << lines[i] << "\n" << lines[j];
      ++checked;
      break;
    }
  }
  EXPECT_EQ(chapters, 24) << layout;
  EXPECT_GE(checked, 20) << layout;
}

}  // namespace

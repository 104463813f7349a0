// The report-form stream against streams written from the record layouts by
// tests/fixtures/make_form_streams.py: every version the reader knows, the
// byte-exact current writer, and damaged streams refused by name.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/tempdir.h"
#include "reports/formkinds.h"

using namespace formkinds;
using ::testing::HasSubstr;

namespace {

// Returns where the first copy of `what` starts in the stream bytes. If it is absent, a non-fatal
// failure naming the string is recorded and npos is returned, so the test goes on and later checks
// report as well.
size_t Find(const std::string& bytes, const std::string& what)
{
  size_t at = bytes.find(what);
  EXPECT_NE(at, std::string::npos) << what;
  return at;
}

// Writes v over four bytes starting at `at`, least significant byte first. The cast to uint32_t
// keeps the two's-complement bits, so 3 becomes 03 00 00 00 and -2 becomes FE FF FF FF.
void PutInt32(std::string& bytes, size_t at, int32_t v)
{
  for (int i = 0; i < 4; ++i)
    bytes[at + i] = char(uint32_t(v) >> (8 * i));
}

// Copies the double's bit pattern into an integer with memcpy, then writes its eight bytes least
// significant first. This matches how PutInt32 lays out an int32.
void PutDouble(std::string& bytes, size_t at, double v)
{
  uint64_t u = 0;
  std::memcpy(&u, &v, sizeof(u));
  for (int i = 0; i < 8; ++i)
    bytes[at + i] = char(u >> (8 * i));
}

// Collects the number field of each page, in page order, so a whole page list can be checked with
// one vector comparison.
std::vector<int32_t> PageNumbers(const CTF_Form& form)
{
  std::vector<int32_t> numbers;
  for (int32_t p = 0; p < form.PageCount(); ++p)
    numbers.push_back(form.Page(p)->number);
  return numbers;
}

TEST(FormStream, EmptyFormIsHeaderEndRecordsAndEndClass)
{
  // Every header field is set by hand on a form with no pages, classes or properties. The writer's
  // output can then be compared with the fixture byte for byte.
  CTF_Form form(nullptr, nullptr);
  form.header.paperWidth = 2100;
  form.header.paperHeight = 2970;
  form.header.marginLeft = form.header.marginRight = 200;
  form.header.marginTop = form.header.marginBottom = 250;
  form.header.orientation = 2;
  form.header.paperCode = 9;
  form.header.duplex = 1;
  std::string golden = Fixture("form_empty.bin");
  // The length is checked first, so a fixture of another length fails here with a short message
  // instead of a long byte diff.
  ASSERT_EQ(golden.size(), 2287u);
  EXPECT_EQ(Written(form), golden);

  CTF_Form back(nullptr, nullptr);
  ASSERT_TRUE(ReadBytes(back, golden)) << ErrorOf(back);
  EXPECT_EQ(back.PageCount(), 0);
  EXPECT_EQ(back.header.paperCode, 9);
  EXPECT_EQ(back.header.orientation, 2);
  EXPECT_EQ(back.header.duplex, 1);
  EXPECT_EQ(back.header.marginTop, 250);
}

// Each older layout read and written again gives the current layout of the
// same form, with what the old layout lacks filled in by the version rules.
TEST(FormStream, EveryVersionReadsAndWritesTheCurrentLayout)
{
  // Each older layout has a companion fixture holding the same form in layout 4001. Version 4001
  // is the current layout, so its own file is the expected output.
  for (const char* version : {"2002", "2003", "2004", "2005", "3000", "3fff", "4000", "4001"}) {
    SCOPED_TRACE(version);
    std::string old = Fixture(std::string("form_") + version + ".bin");
    std::string current = std::string(version) == "4001" ? old : Fixture(std::string("form_") + version + "_as4001.bin");
    ASSERT_FALSE(old.empty());
    CTF_Form form(nullptr, nullptr);
    ASSERT_TRUE(ReadBytes(form, old)) << ErrorOf(form);
    EXPECT_EQ(form.header.version, kFormVersionCurrent);
    EXPECT_FALSE(form.IsModified());
    EXPECT_EQ(Written(form), current);

    // Reading the converted bytes and writing them again must give the same bytes, so the current
    // layout is a fixed point.
    CTF_Form again(nullptr, nullptr);
    ASSERT_TRUE(ReadBytes(again, current)) << ErrorOf(again);
    EXPECT_EQ(Written(again), current);
  }
}

TEST(FormStream, OldestVersionGetsOnePageAndTheDefaults)
{
  CTF_Form form(nullptr, nullptr);
  ASSERT_TRUE(ReadBytes(form, Fixture("form_2002.bin"))) << ErrorOf(form);
  // Layout 2002 has no paper code or duplex field. These are the values the version rules are
  // expected to supply.
  EXPECT_EQ(form.header.paperCode, 256);
  EXPECT_EQ(form.header.duplex, 0);
  // The oldest layout gets a single page, numbered 0, and no property records.
  EXPECT_EQ(PageNumbers(form), std::vector<int32_t>{0});
  EXPECT_EQ(form.PropertyCount(), 0);
  ASSERT_EQ(form.Page(0)->ClassCount(), 3);
  // Each class of the single page is expected to be placed on page 0, with no restarts and a skip
  // of 1 in both directions.
  for (CTF_Class* c = form.Page(0)->classes; c; c = c->next) {
    EXPECT_EQ(c->record.pageIndex, 0);
    EXPECT_EQ(c->record.restartX, 0);
    EXPECT_EQ(c->record.restartY, 0);
    EXPECT_EQ(c->record.skipX, 1);
    EXPECT_EQ(c->record.skipY, 1);
  }
  CTF_Class* title = form.FindClass(0, 10);
  ASSERT_NE(title, nullptr);
  EXPECT_STREQ(title->record.name, "Título");
  EXPECT_STREQ(title->macro.GetText(), "Relatorio_Nova_Pagina = \"N\";");
  EXPECT_TRUE(title->newPage);
  ASSERT_EQ(title->ObjectCount(), 2);
  CTF_Graphic* plain = title->objects;
  EXPECT_STREQ(plain->macro.GetText(), "Formulario_Objeto_X = 5;");
  EXPECT_STREQ(plain->afterMacro.GetText(), "");  // no after-macro before 0x2005
  EXPECT_TRUE(plain->ready);
  EXPECT_EQ(plain->record.w, -35.0);
  EXPECT_EQ(plain->record.colour, 0x00FF8040u);
  // The second object of the title class is a Boxed. Its fill must be read as the test fill kind
  // and must point back to its owner.
  auto* boxed = static_cast<Boxed*>(plain->next);
  EXPECT_EQ(boxed->corner, 25);
  EXPECT_EQ(boxed->minimum, 0.0);
  ASSERT_NE(boxed->fill, nullptr);
  EXPECT_EQ(boxed->fill->kind, kTestFill);
  EXPECT_EQ(boxed->fill->owner, boxed);
  EXPECT_STREQ(static_cast<TestFill*>(boxed->fill)->text.GetText(), "<b>Olá</b>");
}

TEST(FormStream, CurrentVersionKeepsPagesPropertiesAndAfterMacros)
{
  CTF_Form form(nullptr, nullptr);
  ASSERT_TRUE(ReadBytes(form, Fixture("form_4001.bin"))) << ErrorOf(form);
  // Two pages carry the number 1, so page numbers need not be distinct.
  EXPECT_EQ(PageNumbers(form), (std::vector<int32_t>{1, 1, 2}));
  EXPECT_STREQ(form.GetProperty(kFormPropertyOutputName, VAR_TEXT).GetText(), "saida");
  EXPECT_STREQ(form.GetProperty(kFormPropertyOutputExtension, VAR_TEXT).GetText(), "txt");
  EXPECT_EQ(form.header.duplex, 1);
  // The same class id on two pages: each object is in the class of its page.
  EXPECT_EQ(form.FindClass(0, 10)->ObjectCount(), 2);
  EXPECT_EQ(form.FindClass(2, 10)->ObjectCount(), 1);
  EXPECT_EQ(form.FindClass(1, 20)->record.pageIndex, 1);
  CTF_Graphic* plain = form.FindClass(0, 10)->objects;
  EXPECT_STREQ(plain->afterMacro.GetText(), "x = 1;");
  EXPECT_EQ(static_cast<Boxed*>(plain->next)->minimum, 150.0);
  EXPECT_EQ(form.FindClass(0, 11)->record.restartY, 1);
  // Every object's form is the form that was read into, not a scratch one.
  for (int32_t p = 0; p < form.PageCount(); ++p)
    for (CTF_Class* c = form.Page(p)->classes; c; c = c->next) {
      // Each class and each object must point at the form that was read into, and the loop checks
      // this on all three pages.
      EXPECT_EQ(c->form, &form);
      for (CTF_Graphic* o = c->objects; o; o = o->next)
        EXPECT_EQ(o->form, &form);
    }

  // Version 0x3FFF: the page records follow the header directly.
  CTF_Form older(nullptr, nullptr);
  // Layout 0x3FFF has no property records but keeps the same pages as 4001.
  ASSERT_TRUE(ReadBytes(older, Fixture("form_3fff.bin"))) << ErrorOf(older);
  EXPECT_EQ(older.PropertyCount(), 0);
  EXPECT_EQ(PageNumbers(older), (std::vector<int32_t>{1, 1, 2}));
}

TEST(FormStream, OlderBannerIsAcceptedAndAnyOtherRefusedBeforeAnythingIsDropped)
{
  CTF_Form form(nullptr, nullptr);
  // A stream under the older banner is accepted. Writing it gives the current fixture exactly.
  ASSERT_TRUE(ReadBytes(form, Fixture("form_oldbanner.bin"))) << ErrorOf(form);
  EXPECT_EQ(Written(form), Fixture("form_4001.bin"));  // written under the current banner

  // One byte changed in the banner, or its terminator.
  for (size_t at : {size_t(60), size_t(137)}) {
    std::string changed = Fixture("form_4001.bin");
    // Flipping the lowest bit changes one byte. Each position is tried on its own copy of the
    // stream.
    changed[at] ^= 1;
    CTovMemInStream in(changed.data(), changed.size());
    EXPECT_FALSE(form.ReadHeader(in)) << at;
    EXPECT_THAT(ErrorOf(form), HasSubstr("não é um formulário"));
    EXPECT_EQ(form.PageCount(), 3);
    EXPECT_EQ(form.PropertyCount(), 2);
  }
}

TEST(FormStream, ReadHeaderStartsOverAndKeepsOnlyHeaderAndProperties)
{
  std::string bytes = Fixture("form_4001.bin");
  CTF_Form form(nullptr, nullptr);
  ASSERT_TRUE(ReadBytes(form, bytes));
  CTovMemInStream in(bytes.data(), bytes.size());
  char skipped[1000];
  // The first 1000 bytes are consumed before ReadHeader. It still succeeds, so it reads from the
  // stream's start and not from the current position.
  in.Read(skipped, sizeof(skipped));
  ASSERT_TRUE(form.ReadHeader(in)) << ErrorOf(form);
  EXPECT_EQ(form.PageCount(), 0);
  EXPECT_EQ(form.PropertyCount(), 2);
  // The header is 821 bytes. It is followed by two 516-byte property records and the 516-byte
  // record ending them, so 821 + 3 × 516 = 2369 bytes, where the page records begin.
  EXPECT_EQ(in.Tell(), 821 + 3 * 516);
  EXPECT_EQ(in.BytesLeft(), int64_t(bytes.size()) - (821 + 3 * 516));
}

TEST(FormStream, FileStreamsRoundTrip)
{
  std::string path = std::string(::testing::TempDir()) + "/form_stream_test.mfl";
  CTF_Form form(nullptr, nullptr);
  ASSERT_TRUE(ReadBytes(form, Fixture("form_4001.bin")));
  {
    CTovFileOutStream out;
    ASSERT_TRUE(out.Open(path.c_str()));
    ASSERT_TRUE(form.Write(out));
    ASSERT_TRUE(out.Close());
  }
  CTovFileInStream in;
  ASSERT_TRUE(in.Open(path.c_str()));
  // The file must hold exactly as many bytes as the in-memory writer produces for the same form.
  EXPECT_EQ(in.Length(), int64_t(Fixture("form_4001.bin").size()));
  CTF_Form back(nullptr, nullptr);
  ASSERT_TRUE(back.Read(in)) << ErrorOf(back);
  EXPECT_EQ(Written(back), Fixture("form_4001.bin"));
  // The same stream read again starts over from its first byte.
  CTF_Form twice(nullptr, nullptr);
  // The stream was left at its end by the first Read. A full second form is read from it all the
  // same.
  ASSERT_TRUE(twice.Read(in)) << ErrorOf(twice);
  EXPECT_EQ(twice.PageCount(), 3);
  std::remove(path.c_str());
}

// A damaged stream is refused with a message that names the fault; the form
// it was read into keeps what it held.
TEST(FormStream, DamagedStreamsAreRefusedByName)
{
  const std::string good = Fixture("form_4001.bin");
  // A class record begins 4 bytes before its name. The cases below patch the class page at +176
  // and the root id at +132 from this start.
  const size_t lineClass = Find(good, "Linha") - 4;
  // The title is matched with one byte for its accented letter, as the stream stores it.
  const size_t titleClass = Find(good, std::string("T\xEDtulo")) - 4;
  // A macro begins with a 4-byte kind and a 4-byte length, followed by its text. So the macro
  // starts 8 bytes before the text, and its length sits at +4.
  const size_t titleMacro = Find(good, "Relatorio_Nova_Pagina") - 8;
  // The object record is 184 bytes and is followed directly by its macro. In it, x is at +0, y at
  // +8, width at +16, height at +24, class at +36, type at +40 and page at +52.
  const size_t object = Find(good, "Formulario_Objeto_X = 5;") - 8 - 184;
  // The fill text has its own 8-byte kind-and-length header. The fill's kind field lies 8 bytes
  // before that header.
  const size_t fillText = Find(good, "<b>Ol") - 8;
  const size_t fillKind = fillText - 8;
  // This is the record that ends the two property records. Cutting 100 bytes into it gives
  // "Propriedade 3".
  const size_t propertyEnd = 821 + 2 * 516;
  const size_t pages = propertyEnd + 516;

  struct Case {
    const char* name;
    std::string bytes;
    const char* message;
  };
  // Each case gets its own copy of the good stream with one int32 overwritten. The lambda below
  // does the same for a double.
  auto patched = [&](size_t at, int32_t v) {
    std::string b = good;
    PutInt32(b, at, v);
    return b;
  };
  auto patchedLength = [&](size_t at, double v) {
    std::string b = good;
    PutDouble(b, at, v);
    return b;
  };
  // Offsets and values follow from the layout above. Class page 3 is one past pages 0 to 2. A
  // length of 0x7FFFFFFF runs past the stream's end. Root id 12 on the title closes a chain back
  // onto it. Ten zero bytes after the last object are read as a cut object record. A page number
  // of 4 is more than the three pages. Widths and heights of ±10^9, NaN and infinity are all
  // refused as lengths.
  std::vector<Case> cases = {
      {"header cut", good.substr(0, 500), "Cabeçalho do formulário incompleto"},
      {"banner", patched(0, 0x20564F55), "não é um formulário de relatório"},
      {"property cut", good.substr(0, propertyEnd + 100), "Propriedade 3 do formulário incompleta"},
      {"page cut", good.substr(0, pages + 516 + 100), "Página 2 do formulário incompleta"},
      {"class cut", good.substr(0, lineClass + 200), "Registro de classe incompleto"},
      {"class page", patched(lineClass + 176, 3), "está na página 3, que o formulário não tem"},
      {"negative class page", patched(lineClass + 176, -2), "está na página -2"},
      {"macro length", patched(titleMacro + 4, 0x7FFFFFFF), "Macro da classe 10 passa do fim"},
      {"macro kind", patched(titleMacro, VAR_INT32), "Macro da classe 10 não é um texto"},
      {"root missing", patched(lineClass + 132, 99), "classe raiz 99 da classe 11 não está na página 0"},
      {"root cycle", patched(titleClass + 132, 12), "voltam a ela mesma"},
      {"object class", patched(object + 36, 77), "Objeto da classe 77, que não está na página 0"},
      {"object page", patched(object + 52, 9), "Objeto na página 9"},
      {"object type", patched(object + 40, 4), "Tipo de objeto 4 desconhecido"},
      {"fill kind", patched(fillKind, 7), "Tipo de preenchimento 7 desconhecido"},
      {"fill text length", patched(fillText + 4, 1 << 30), "Preenchimento do tipo 901 incompleto"},
      {"object macro", patched(object + 184 + 4, 1 << 20), "Macro do objeto da classe 10 passa do fim"},
      {"object cut", good.substr(0, object + 100), "Registro de objeto incompleto"},
      {"no fill kind", good.substr(0, fillKind), "Preenchimento do objeto da classe 10 incompleto"},
      {"bytes after the objects", good + std::string(10, '\0'), "Registro de objeto incompleto"},
      // Numbers and lengths that would drive the work of a print.
      {"page number past the pages", patched(pages + 2 * 516, 4), "A página 3 do formulário tem o número 4"},
      {"page number of two billion", patched(pages, 2000000000), "formulário danificado"},
      {"object width of 10^9", patchedLength(object + 16, 1e9), "fora de qualquer papel"},
      {"object height of -10^9", patchedLength(object + 24, -1e9), "fora de qualquer papel"},
      {"object x not a number", patchedLength(object, std::nan("")), "fora de qualquer papel"},
      {"object y infinite", patchedLength(object + 8, HUGE_VAL), "fora de qualquer papel"},
  };

  // Every case is read into a form that already holds another valid form. A refused read must
  // leave that form's written bytes exactly as they were.
  const std::string before = Fixture("form_2005_as4001.bin");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CTF_Form form(nullptr, nullptr);
    ASSERT_TRUE(ReadBytes(form, before));
    EXPECT_FALSE(ReadBytes(form, c.bytes));
    EXPECT_THAT(ErrorOf(form), HasSubstr(c.message));
    EXPECT_EQ(Written(form), before);
  }
}

// The same bounds at their limits: a page numbered as high as the form has
// pages and an object reaching 10 m are read and kept.
TEST(FormStream, PageNumbersAndObjectLengthsAtTheirLimitsAreRead)
{
  std::string bytes = Fixture("form_4001.bin");
  const size_t pages = 821 + 3 * 516;
  const size_t object = Find(bytes, "Formulario_Objeto_X = 5;") - 8 - 184;
  // The third page gets number 3, equal to the page count: the highest number accepted. Number 4
  // is refused in the case list above.
  PutInt32(bytes, pages + 2 * 516, 3);
  // An x of -100000 and a width of 100000 sit at the limit and are still accepted, while ±10^9 was
  // refused.
  PutDouble(bytes, object, -100000.0);
  PutDouble(bytes, object + 16, 100000.0);
  CTF_Form form(nullptr, nullptr);
  ASSERT_TRUE(ReadBytes(form, bytes)) << ErrorOf(form);
  EXPECT_EQ(PageNumbers(form), (std::vector<int32_t>{1, 1, 3}));
  int found = 0;
  for (int32_t p = 0; p < form.PageCount(); ++p)
    for (const CTF_Class* c = form.Page(p)->classes; c; c = c->next)
      for (const CTF_Graphic* o = c->objects; o; o = o->next)
        found += o->record.x == -100000.0 && o->record.w == 100000.0;
  EXPECT_EQ(found, 1);
}

// Ids repeated in a stream: the setter and the getter both address the
// first record with the id.
TEST(FormStream, RepeatedPropertyIdsAddressTheFirstRecord)
{
  std::string bytes = Fixture("form_4001.bin");
  // Each property record starts with its 4-byte id, so 821 + 516 is the id of the second record.
  PutInt32(bytes, 821 + 516, kFormPropertyOutputName);  // the second record now repeats the first id
  CTF_Form form(nullptr, nullptr);
  ASSERT_TRUE(ReadBytes(form, bytes)) << ErrorOf(form);
  EXPECT_STREQ(form.GetProperty(kFormPropertyOutputName, VAR_TEXT).GetText(), "saida");
  form.SetProperty(kFormPropertyOutputName, CTovVar("novo"));
  // Only the first record is changed. The second keeps "txt" under the same id.
  EXPECT_STREQ(form.PropertyAt(0).value, "novo");
  EXPECT_STREQ(form.PropertyAt(1).value, "txt");
  // An empty value removes only the first record. The getter then finds the former second record
  // and returns "txt".
  form.SetProperty(kFormPropertyOutputName, CTovVar(""));
  EXPECT_EQ(form.PropertyCount(), 1);
  EXPECT_STREQ(form.GetProperty(kFormPropertyOutputName, VAR_TEXT).GetText(), "txt");
}

// The designer's paste: one object read into another class and page.
TEST(FormStream, ObjectReadIntoTheClassAndPageGiven)
{
  CTF_Form form(nullptr, nullptr);
  ASSERT_TRUE(ReadBytes(form, Fixture("form_4001.bin")));
  CTovMemOutStream out;
  form.currentPage = 0;
  CTF_Graphic* boxed = form.FindClass(0, 10)->objects->next;
  // A single object is written alone, as a paste buffer holds it, without the form around it.
  ASSERT_TRUE(boxed->Write(out));

  CTovMemInStream in(out.Data(), out.Size());
  // The object stored under class 10 on page 0 is read into class 20 on page 1. The given class
  // and page replace the stored ones, and the object is appended to that class.
  CTF_Graphic* pasted = ReadGraphicObject(&form, in, 20, 1);
  ASSERT_NE(pasted, nullptr) << ErrorOf(form);
  EXPECT_EQ(form.FindClass(1, 20)->ObjectCount(), 2);
  EXPECT_EQ(pasted->record.classId, 20);
  EXPECT_EQ(pasted->record.pageIndex, 1);
  EXPECT_EQ(static_cast<Boxed*>(pasted)->corner, 25);
  // Reading the exhausted stream returns null but leaves ReadError empty. This is how a clean end
  // is told apart from damage.
  EXPECT_EQ(ReadGraphicObject(&form, in, 20, 1), nullptr);  // nothing left: a clean end
  EXPECT_STREQ(form.ReadError().GetText(), "");
  // Deleting the pasted object unlinks it from class 20, which goes back to its one object.
  delete pasted;
  EXPECT_EQ(form.FindClass(1, 20)->ObjectCount(), 1);
}

// No screen device is made until something is drawn: a form loads, saves
// and converts with no display and no toolkit started.
TEST(FormStream, ConvertsWithoutADisplay)
{
  // The block runs in a child process, so unsetting the display variables does not reach other
  // tests. The result leaves the child only as its exit code, with 3 meaning a failed read or
  // mismatched bytes.
  EXPECT_EXIT(
      {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        CTF_Form form(nullptr, nullptr);
        bool ok = ReadBytes(form, Fixture("form_2002.bin")) && Written(form) == Fixture("form_2002_as4001.bin");
        std::exit(ok ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

// A writer that fails part-way: the write reports it and the form stays modified.
class FailingStream : public CTovOutStream {
 public:
  // The stream accepts writes until their total would pass `room`.
  explicit FailingStream(size_t room) : room_(room) {}

 protected:
  bool DoWrite(const void*, size_t n) override
  {
    // A write larger than what is left fails and consumes nothing. With room 100, writes of 60
    // then 60 leave 40 after the first, and the second fails.
    if (n > room_)
      return false;
    room_ -= n;
    return true;
  }

 private:
  size_t room_;
};

TEST(FormStream, FailedWriteIsReportedAndLeavesTheFormModified)
{
  CTF_Form form(nullptr, nullptr);
  ASSERT_TRUE(ReadBytes(form, Fixture("form_4001.bin")));
  // One object is marked modified, so the form is modified before any write is tried.
  form.FindClass(0, 11)->objects->SetModified(true);
  // The failure lands at the first write (0), inside the 821-byte header (100), past the page
  // records (5000), and on the stream's last byte.
  for (size_t room : {size_t(0), size_t(100), size_t(5000), Fixture("form_4001.bin").size() - 1}) {
    FailingStream out(room);
    EXPECT_FALSE(form.Write(out)) << room;
    EXPECT_TRUE(form.IsModified());
  }
  CTovMemOutStream out;
  // Only a complete write clears the modified flags.
  EXPECT_TRUE(form.Write(out));
  EXPECT_FALSE(form.IsModified());
}

}  // namespace

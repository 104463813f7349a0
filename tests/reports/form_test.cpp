// The report form in memory: properties, class chains, modified flags and
// the definition lists. Forms here never touch a display.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/messages.h"
#include "reports/formkinds.h"

using namespace formkinds;

namespace {

// Installs a message hook that answers every prompt with ANSWER_NO. A fatal report inside a death
// test is then answered without anyone at the screen.
void DeclineReports()
{
  SetMessageAnswerHook([](const char*, const char*, int32_t) { return int32_t(ANSWER_NO); });
}

TEST(Form, ConstructedEmptyWithTheCurrentVersion)
{
  CTF_Form form(nullptr, nullptr);
  EXPECT_EQ(form.header.version, 0x4001);
  EXPECT_EQ(form.PageCount(), 0);
  EXPECT_EQ(form.PropertyCount(), 0);
  EXPECT_TRUE(form.runFillMacros);
  EXPECT_FALSE(form.IsModified());
}

TEST(Form, PropertiesAreStoredAsTextAndReadByKind)
{
  CTF_Form form(nullptr, nullptr);
  form.SetProperty(kFormPropertyOutputExtension, CTovVar(5));
  // The integer is stored as the text "5". Each getter converts that text to the kind asked for.
  EXPECT_STREQ(form.GetProperty(kFormPropertyOutputExtension, VAR_TEXT).GetText(), "5");
  CTovVar asInt = form.GetProperty(kFormPropertyOutputExtension, VAR_INT32);
  EXPECT_EQ(asInt.GetType(), VAR_INT32);
  EXPECT_EQ(asInt.u.i32, 5);

  form.SetProperty(1, CTovVar(2.5));
  // A double is stored with six decimals.
  EXPECT_STREQ(form.GetProperty(1, VAR_TEXT).GetText(), "2.500000");
  EXPECT_EQ(form.GetProperty(1, VAR_DOUBLE).u.d, 2.5);
  form.SetProperty(2, CTovVar(long(-9000000000)));
  EXPECT_STREQ(form.GetProperty(2, VAR_TEXT).GetText(), "-9000000000");
  EXPECT_EQ(form.GetProperty(2, VAR_INT64).u.i64, -9000000000);
  EXPECT_EQ(form.GetProperty(2, VAR_INT32).u.i32, INT32_MIN);  // held to the range, never wrapped
  form.SetProperty(3, CTovVar(PackedDate::FromInt32(PackDate(7, 9, 2026))));
  // A date is stored as its text and is read back to the same packed value.
  EXPECT_STREQ(form.GetProperty(3, VAR_TEXT).GetText(), "07/09/2026");
  EXPECT_EQ(form.GetProperty(3, VAR_DATE).GetDate().ToInt32(), PackDate(7, 9, 2026));

  form.SetProperty(4, CTovVar(std::string(600, 'a').c_str()));
  // Stored text is limited to 510 characters, so 600 characters come back as 510.
  EXPECT_EQ(std::string(form.GetProperty(4, VAR_TEXT).GetText()), std::string(510, 'a'));

  // A second set changes the record in place; an empty value removes it.
  form.SetProperty(kFormPropertyOutputExtension, CTovVar("csv"));
  // The five ids set above each have one record. Setting the extension again changed its record
  // and did not add one.
  EXPECT_EQ(form.PropertyCount(), 5);
  // An integer 0 removes the record, as an empty value does. The getter then falls back to the
  // empty text default.
  form.SetProperty(kFormPropertyOutputExtension, CTovVar(0));
  EXPECT_EQ(form.PropertyCount(), 4);
  EXPECT_STREQ(form.GetProperty(kFormPropertyOutputExtension, VAR_TEXT).GetText(), "");
}

TEST(Form, AbsentPropertiesGiveTheDefaultOfTheirKind)
{
  CTF_Form form(nullptr, nullptr);
  struct {
    int32_t kind;
    int type;
  } cases[] = {{VAR_TEXT, VAR_TEXT}, {VAR_DOUBLE, VAR_INT32}, {VAR_INT32, VAR_INT32}, {VAR_INT64, VAR_INT32},
               {VAR_DATE, VAR_DATE}, {VAR_LIST, VAR_NULL},    {99, VAR_NULL}};
  for (auto c : cases) {
    CTovVar v = form.GetProperty(kFormPropertyOutputName, c.kind);
    EXPECT_EQ(v.GetType(), c.type) << c.kind;
    // A kind given as a double or an int64 defaults to an int32 0. A list kind and an unknown kind
    // such as 99 give a null value.
    EXPECT_TRUE(v.GetType() != VAR_INT32 || v.u.i32 == 0);
  }
  EXPECT_TRUE(form.GetProperty(kFormPropertyOutputName, VAR_DATE).GetDate().IsEmpty());
}

// A, B (root A) and C (root B) on a page, D alone on a second one.
struct Chain : ::testing::Test {
  Chain() : form(nullptr, nullptr)
  {
    form.AddPage(1);
    form.AddPage(2);
    a = new CTF_Class("A", 1, -1, true, false, &form, 0);
    b = new CTF_Class("B", 2, 1, false, true, &form, 0);
    c = new CTF_Class("C", 3, 2, false, false, &form, 0);
    d = new CTF_Class("D", 4, -1, false, false, &form, 1);
  }
  CTF_Form form;
  CTF_Class *a, *b, *c, *d;
};

TEST_F(Chain, RootClassIsTheEndOfTheChain)
{
  EXPECT_EQ(form.FindRootClass(0, 3), a);
  EXPECT_EQ(form.FindRootClass(0, 2), a);
  EXPECT_EQ(form.FindRootClass(0, 1), a);
  EXPECT_EQ(form.FindRootClass(1, 4), d);
  EXPECT_EQ(form.FindClass(1, 1), nullptr);  // classes are looked up on their own page
  EXPECT_EQ(form.FindRootClass(0, 9), nullptr);

  // A damaged chain ends at the last class reached instead of looping.
  a->record.rootId = 3;
  // With A's root set to C, the chain A→C→B→A loops. Only a non-null result is required.
  EXPECT_NE(form.FindRootClass(0, 3), nullptr);
  a->record.rootId = 42;
  // A root id that no class on the page has stops the walk at A.
  EXPECT_EQ(form.FindRootClass(0, 3), a);
}

TEST_F(Chain, NewClassesKeepTheirSettingsAndDefaults)
{
  EXPECT_EQ(form.Page(0)->ClassCount(), 3);
  EXPECT_EQ(form.Page(0)->classes, a);
  EXPECT_EQ(a->next, b);
  EXPECT_EQ(a->record.repeating, 1);
  EXPECT_EQ(b->record.pageBreakAllowed, 1);
  EXPECT_EQ(d->record.pageIndex, 1);
  EXPECT_EQ(a->record.skipX, 1);
  EXPECT_EQ(a->record.skipY, 1);
  EXPECT_EQ(a->record.restartX, 0);
  EXPECT_TRUE(a->runMacro);
  // A default-constructed class belongs to no form and has id and root id of -1.
  CTF_Class loose;
  EXPECT_EQ(loose.record.id, -1);
  EXPECT_EQ(loose.record.rootId, -1);
  EXPECT_STREQ(loose.record.name, "");
}

TEST_F(Chain, OffsetsResetAndObjectsFound)
{
  b->offsetX = 10;
  c->offsetY = 20;
  c->finished = true;
  // ResetClassOffsets clears both offsets and the finished flag on every class.
  form.ResetClassOffsets();
  EXPECT_EQ(b->offsetX, 0);
  EXPECT_EQ(c->offsetY, 0);
  EXPECT_FALSE(c->finished);

  EXPECT_FALSE(form.HasObjects(4));
  // The Plain constructor links the new object into d. HasObjects takes a class id, here 4, and
  // not a page.
  new Plain(&form, d);
  EXPECT_TRUE(form.HasObjects(4));
  EXPECT_FALSE(form.HasObjects(77));
}

TEST_F(Chain, ModifiedFlagsReachEveryObjectAndAWriteClearsThem)
{
  CTF_Graphic* first = new Plain(&form, c);
  CTF_Graphic* second = new Boxed(&form, c);
  EXPECT_EQ(c->objects, first);
  EXPECT_EQ(first->next, second);
  EXPECT_EQ(second->record.classId, 3);
  EXPECT_EQ(second->fill->kind, kTestFill);
  EXPECT_FALSE(form.IsModified());
  // Marking one object modified shows up in its class and in the form. The other classes, such as
  // b, are not affected.
  second->SetModified(true);
  EXPECT_TRUE(form.IsModified());
  EXPECT_TRUE(c->IsModified());
  EXPECT_FALSE(b->IsModified());

  CTovMemOutStream out;
  ASSERT_TRUE(form.Write(out));
  EXPECT_FALSE(form.IsModified());

  // Setting the form's flag reaches downward to every object and to classes on other pages, such
  // as d on page 1.
  form.SetModified(true);
  EXPECT_TRUE(first->IsModified());
  EXPECT_TRUE(d->modified);
  form.SetModified(false);
  EXPECT_FALSE(form.IsModified());

  // Deleting an object takes it out of its class.
  delete first;
  EXPECT_EQ(c->objects, second);
  EXPECT_EQ(c->ObjectCount(), 1);
}

TEST_F(Chain, ClearDeletesEverything)
{
  new Boxed(&form, a);
  form.SetProperty(1, CTovVar("x"));
  // Clear removes the pages with their classes and objects, and the properties too.
  form.Clear();
  EXPECT_EQ(form.PageCount(), 0);
  EXPECT_EQ(form.PropertyCount(), 0);
}

TEST_F(Chain, PageOutsideTheFormIsFatal)
{
  // Page 2 is one past the form's two pages, and -1 is below them. Each case must end the process
  // with code 1 and an "Erro 16:" message.
  EXPECT_EXIT({ DeclineReports(); form.FindClass(2, 1); }, ::testing::ExitedWithCode(1), "Erro 16:");
  EXPECT_EXIT({ DeclineReports(); new CTF_Class("X", 9, -1, false, false, &form, -1); },
              ::testing::ExitedWithCode(1), "Erro 16:");
}

TEST(Form, DefinitionListsAppendRows)
{
  CTovVar classes;
  AddClassDefinition(classes, 10, "Título", 1, -1, 255);
  AddClassDefinition(classes, 11, "Linha", 0, 10, 0);
  ASSERT_EQ(classes.Count(), 2);
  // Rows and their items are numbered from 1. The items are id, name, root id, the next number and
  // the last number, so row 2 has root 10.
  const CTovVar& row = classes.Item(1);
  EXPECT_EQ(row.Item(1).u.i32, 10);
  EXPECT_STREQ(row.Item(2).GetText(), "Título");
  EXPECT_EQ(row.Item(3).u.i32, -1);
  EXPECT_EQ(row.Item(4).u.i32, 1);
  EXPECT_EQ(row.Item(5).u.i32, 255);
  EXPECT_EQ(classes.Item(2).Item(3).u.i32, 10);

  CTovVar properties;
  // The property definition's fourth item is a list whose dimensions are given as {0, 1}, and that
  // list holds no items.
  AddPropertyDefinition(properties, kFormPropertyOutputName, "Nome do arquivo na geração", 0, CTovVar(ListDim{0, 1}));
  ASSERT_EQ(properties.Count(), 1);
  EXPECT_EQ(properties.Item(1).Item(1).u.i32, kFormPropertyOutputName);
  EXPECT_EQ(properties.Item(1).Item(3).u.i32, 0);
  EXPECT_TRUE(properties.Item(1).Item(4).IsList());
  EXPECT_EQ(properties.Item(1).Item(4).Count(), 0);
}

// Kinds are kept in number order whatever order they registered in, and a
// number taken already is refused.
TEST(Form, RegistriesKeepNumberOrder)
{
  // Each entry registers itself when constructed. Type 901 is already taken by "&Plano", so `twin`
  // is refused while 900 and 950 join the list.
  ObjectTypeEntry later(950, "&Depois", &MakePlain, false);
  ObjectTypeEntry earlier(900, "&Antes", &MakePlain, false);
  ObjectTypeEntry twin(901, "&Outro", &MakePlain, false);
  EXPECT_TRUE(later.registered);
  EXPECT_TRUE(earlier.registered);
  EXPECT_FALSE(twin.registered);
  std::vector<int32_t> order;
  for (const ObjectTypeEntry* e = gObjectTypes; e; e = e->next)
    order.push_back(e->type);
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  EXPECT_STREQ(FindObjectType(901)->label, "&Plano");
  EXPECT_TRUE(FindObjectType(kBoxed)->hasFill);
  EXPECT_STREQ(FindFillType(kTestFill)->label, "&Teste");
  EXPECT_EQ(FindFillType(902), nullptr);
}

}  // namespace

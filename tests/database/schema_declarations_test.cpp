// Declarations in code: registration before main, menu order, the services
// over the menu and right lists, hooks, and the catalogue readers on a real
// database.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/columnvalue.h"
#include "database/declarations.h"
#include "database/hooks.h"
#include "database/tovdb.h"
#include "database/tovtable.h"
#include "fbtest.h"

namespace {

// ---- registration before main --------------------------------------------------------------

TEST(SchemaDeclarations, LayerDeclaresItsTablesBeforeMain)
{
  ASSERT_NE(gTableDefs, nullptr);
  const CTovTableDef* estacoes = nullptr;
  for (int32_t i = 0; i < gTableDefs->Count(); ++i)
    if (std::string(gTableDefs->At(i)->name) == "Estacoes")
      estacoes = gTableDefs->At(i);
  ASSERT_NE(estacoes, nullptr);
  // The whole version must read 0x2000001, and masking it with 0xFFFFFF must leave 1. The
  // catalogue suite below sets its generator ESTACOES_VERSION to 33554433, which is the same value
  // in decimal.
  EXPECT_EQ(estacoes->version, 0x2000001);
  EXPECT_EQ(estacoes->version & 0xFFFFFF, 1);
  EXPECT_FALSE(estacoes->native);
  // CTovVar items are numbered from 1, so Item(2) is the second of the three fields. Within that
  // field, item 1 holds the column type, item 2 the name and item 4 the value 8.
  ASSERT_EQ(estacoes->fields.Count(), 3);
  const CTovVar& hor = estacoes->fields.Item(2);
  EXPECT_EQ(hor.Item(1).ToInt(), COL_TEXT);
  EXPECT_STREQ(hor.Item(2).GetText(), "CAD_HOR");
  EXPECT_EQ(hor.Item(4).ToInt(), 8);
  EXPECT_EQ(estacoes->fields.Item(1).Item(1).ToInt(), COL_DATE);
  // Called with -1 and no table, the table's routine still returns true.
  EXPECT_TRUE(estacoes->routine(-1, nullptr));

  ASSERT_NE(gGeneratorDefs, nullptr);
  EXPECT_STREQ(gGeneratorDefs->At(0)->name, "BANCO_DADOS");
  ASSERT_NE(gIndexDefs, nullptr);
  // The first index declaration has no name and covers only RECNO.
  EXPECT_EQ(gIndexDefs->At(0)->name, nullptr);
  EXPECT_STREQ(gIndexDefs->At(0)->fields, "RECNO");
  // Nothing declares procedures or functions: their lists do not exist.
  EXPECT_EQ(gProcedureDefs, nullptr);
  EXPECT_EQ(gFunctionDefs, nullptr);
}

// EXPECT_EXIT runs the body in a child process, so freeing the global procedure list there leaves
// gProcedureDefs untouched for the other tests. Twelve declarations grow the list to capacity 20.
// Deleting any one of them, here the sixth, frees the whole list and nulls the pointer.
TEST(SchemaDeclarations, FirstDestroyedDeclarationFreesTheList)
{
  EXPECT_EXIT(
      {
        std::vector<CTovProcedureDef*> defs;
        for (int i = 0; i < 12; ++i)
          defs.push_back(new CTovProcedureDef("P", "AS BEGIN END", 1));
        bool grew = gProcedureDefs && gProcedureDefs->Count() == 12 && gProcedureDefs->capacity == 20;
        delete defs[5];
        bool freed = gProcedureDefs == nullptr;
        delete defs[0];  // finds no list and does nothing
        std::exit(grew && freed && gProcedureDefs == nullptr ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// ---- menu order -------------------------------------------------------------------------------

struct MenuEntry {
  const char* caption;
  int32_t id;
  // -1 marks a top-level entry; any other value is the command id of the parent menu.
  int32_t parent;
  bool handler;
  // 0 leaves the kind to registration, which derives it from parent and handler. In the first case
  // a top entry without a handler gets 1, a top entry with one gets 3, a child without one gets 2
  // and a child with one gets 0.
  int32_t kind;
};

// Doubling the argument shows that RunMenuCommand reached this handler: 21 comes back as 42.
int32_t Handler(int32_t argument) { return argument * 2; }

// Registers the entries in order on an empty menu list and describes the
// result as "caption/kind" items; the entries are freed afterwards.
std::vector<std::string> Register(const std::vector<MenuEntry>& entries)
{
  // Each CTovMenuDef constructor adds itself to gMenuDefs, so the list is dropped first and every
  // case starts from an empty menu.
  delete gMenuDefs;
  gMenuDefs = nullptr;
  std::vector<CTovMenuDef*> made;
  for (const MenuEntry& s : entries)
    made.push_back(new CTovMenuDef(s.caption, "", nullptr, s.handler ? Handler : nullptr, s.id, s.parent, 0, s.kind,
                                   -1));
  std::vector<std::string> out;
  // gMenuDefs stays null when no entry registered, so the loop checks it on each pass.
  for (int32_t i = 0; gMenuDefs && i < gMenuDefs->Count(); ++i)
    out.push_back(std::string(gMenuDefs->At(i)->caption) + "/" + std::to_string(gMenuDefs->At(i)->kind));
  // The descriptions are read before any entry is deleted, because deleting the first entry frees
  // the whole list.
  for (CTovMenuDef* e : made)
    delete e;
  return out;
}

TEST(SchemaMenuOrder, RegistrationSequences)
{
  struct Case {
    const char* what;
    std::vector<MenuEntry> entries;
    std::vector<std::string> expected;
  };
  // The expected lists are in the order the registry keeps. For example, C, A, B at ids 0x7002,
  // 0x7000, 0x7001 come out as A, B, C. Filho, registered before its parent Pai exists, lands
  // after Outro.
  const std::vector<Case> cases = {
      {"kinds derived from parent and handler",
       {{"Menu", 0x7000, -1, false, 0}, {"Top item", 0x7001, -1, true, 0}, {"Sub", 0x7002, 0x7000, false, 0},
        {"Item", 0x7003, 0x7000, true, 0}},
       {"Menu/1", "Item/0", "Sub/2", "Top item/3"}},
      {"top-level entries by command id",
       {{"C", 0x7002, -1, false, 0}, {"A", 0x7000, -1, false, 0}, {"B", 0x7001, -1, true, 0}},
       {"A/1", "B/3", "C/1"}},
      {"entries of a menu alphabetical whatever the order",
       {{"&Utilitários", 0x7000, -1, false, 0}, {"&Zeta", 0x7001, 0x7000, true, 0},
        {"Alfa", 0x7002, 0x7000, true, 0}, {"&beta", 0x7003, 0x7000, true, 0}},
       {"&Utilitários/1", "Alfa/0", "&beta/0", "&Zeta/0"}},
      {"same id and kind twice keeps the first",
       {{"&Utilitários", 0x7000, -1, false, 0}, {"&Cliente replicação", 0x700B, 0x7000, true, 0},
        {"&Utilitários (2)", 0x7000, -1, false, 0}, {"&Grupos de usuários", 0x2FFE, 0x7000, true, 0}},
       {"&Utilitários/1", "&Cliente replicação/0", "&Grupos de usuários/0"}},
      {"an entry before its parent goes to the end",
       {{"Outro", 0x7100, -1, false, 0}, {"Filho", 0x7001, 0x7000, true, 0}, {"Pai", 0x7000, -1, false, 0}},
       {"Pai/1", "Outro/1", "Filho/0"}},
      {"entries stay ahead of the menu's separators",
       {{"M", 0x7000, -1, false, 0}, {"-", 0x7001, 0x7000, false, MENU_SEPARATOR}, {"Beta", 0x7002, 0x7000, true, 0},
        {"Alfa", 0x7003, 0x7000, true, 0}},
       {"M/1", "Alfa/0", "Beta/0", "-/4"}},
      {"a submenu is one block; its end mark follows its entries",
       {{"M", 0x7000, -1, false, 0}, {"Sub", 0x7010, 0x7000, false, 0}, {"A", 0x7011, 0x7010, true, 0},
        {"", 0x7010, 0x7000, false, MENU_SUBMENU_END}, {"Zeta", 0x7012, 0x7000, true, 0},
        {"B", 0x7013, 0x7000, true, 0}, {"X", 0x7014, 0x7010, true, 0}},
       {"M/1", "B/0", "Sub/2", "A/0", "X/0", "/5", "Zeta/0"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Register(c.entries), c.expected) << c.what;
}

TEST(SchemaMenuOrder, StripAmpersandsAndRunMenuCommand)
{
  // Both an empty string and null give a single space.
  EXPECT_STREQ(StripAmpersands("").GetText(), " ");
  EXPECT_STREQ(StripAmpersands(nullptr).GetText(), " ");
  // Every ampersand is removed, and "&&" does not turn into a literal one: the two spaces around
  // it stay, giving "Grupos  usuários".
  EXPECT_STREQ(StripAmpersands("&Grupos && usu&ários").GetText(), "Grupos  usuários");

  delete gMenuDefs;
  gMenuDefs = nullptr;
  // With no list, the command finds nothing and returns 0.
  EXPECT_EQ(RunMenuCommand(0x7001, 5), 0);  // no list: treated as empty
  CTovMenuDef* top = new CTovMenuDef("M", "", nullptr, nullptr, 0x7000, -1, 0, 0, -1);
  CTovMenuDef* item = new CTovMenuDef("I", "", nullptr, Handler, 0x7001, 0x7000, 0, 0, -1);
  EXPECT_EQ(RunMenuCommand(0x7001, 21), 42);
  // The top entry has no handler, so the command returns the entry count instead, which is 2 here.
  EXPECT_EQ(RunMenuCommand(0x7000, 21), 2);  // no handler: the number of entries
  delete top;
  delete item;
  EXPECT_EQ(gMenuDefs, nullptr);
}

TEST(SchemaRights, CollectRightBits)
{
  // With no rights declared, 0x2FFE still yields the top bit on its own.
  delete gRightDefs;
  gRightDefs = nullptr;
  EXPECT_EQ(CollectRightBits(0x2FFE), int64_t(0x8000000000000000ull));
  std::vector<CTovRightDef*> rights = {new CTovRightDef("Alterar", 1, 0, 0x2FFE),
                                       new CTovRightDef("Incluir", 2, 0x10, 0x2FFE),
                                       new CTovRightDef("Excluir", 4, 0, 0x2FFE), new CTovRightDef("X", 8, 0, 0x1)};
  EXPECT_EQ(CollectRightBits(0xFFFF), 1);
  // Under 0x2FFE, the bits 1, 2 and 4 combine to 7, and Incluir's 0x10 shows up 32 bits higher as
  // 0x1000000000. X belongs to id 0x1 and adds nothing.
  EXPECT_EQ(CollectRightBits(0x2FFE), int64_t(0x8000001000000007ull));
  // No right is declared under 0x1234, so only the top bit comes back.
  EXPECT_EQ(CollectRightBits(0x1234), int64_t(0x8000000000000000ull));
  for (CTovRightDef* r : rights)
    delete r;
}

// ---- hooks -------------------------------------------------------------------------------------

std::vector<std::string>* gCalls = nullptr;
// Set to 0, this makes HookA return 0, which ends the run at that hook.
int32_t gStopAt = -1;

// Each hook appends its letter to gCalls, so the test can check which hooks ran and in what order.
int32_t HookA(CTovHook*)
{
  gCalls->push_back("A");
  return gStopAt == 0 ? 0 : 1;
}
int32_t HookB(CTovHook*)
{
  gCalls->push_back("B");
  return 1;
}
int32_t HookC(CTovHook*)
{
  gCalls->push_back("C");
  return 1;
}

TEST(SchemaHooks, RunByCodeInRegistrationOrder)
{
  std::vector<std::string> calls;
  gCalls = &calls;
  EXPECT_EQ(gHooks, nullptr);
  // With no hooks registered, a run reports success.
  EXPECT_TRUE(RunHooks(HOOK_EXIT));  // nothing registered

  // HookB is registered under code 0, so a run of code 2 calls only A and then C, in registration
  // order.
  std::vector<CTovHook*> hooks = {new CTovHook(HookA, 2), new CTovHook(HookB, 0), new CTovHook(HookC, 2)};
  gStopAt = -1;
  EXPECT_TRUE(RunHooks(2));
  EXPECT_EQ(calls, (std::vector<std::string>{"A", "C"}));

  calls.clear();
  gStopAt = 0;
  // A returning 0 stops the run before C, and RunHooks returns false.
  EXPECT_FALSE(RunHooks(2));
  EXPECT_EQ(calls, (std::vector<std::string>{"A"}));

  calls.clear();
  // A code with no hooks calls nothing and still returns true.
  EXPECT_TRUE(RunHooks(99));
  EXPECT_TRUE(calls.empty());

  for (CTovHook* h : hooks)
    delete h;
  // Deleting every hook leaves the global list null again.
  EXPECT_EQ(gHooks, nullptr);
  gCalls = nullptr;
}

// ---- catalogue readers on a real database -------------------------------------------------------

class SchemaCatalogueTest : public testing::Test {
 protected:
  // One database serves the whole suite, built with raw statements before it is opened. Estacoes
  // is a declared table, while Undeclared, OTHER_GEN and the lowercase quoted sequence are not
  // declared anywhere.
  static void SetUpTestSuite()
  {
    std::string path = fbtest::CreateDatabase("catalogue");
    const char* setup[] = {
        "CREATE TABLE Estacoes (RECNO NUMERIC(18,0), CAD_EXC CHAR(1))",
        "CREATE TABLE Undeclared (RECNO NUMERIC(18,0), A INTEGER)",
        "CREATE INDEX Estacoes_X ON Estacoes (CAD_EXC)",
        "CREATE INDEX Undeclared_A ON Undeclared (A)",
        "CREATE GENERATOR ESTACOES_VERSION",
        "SET GENERATOR ESTACOES_VERSION TO 33554433",
        "CREATE GENERATOR OTHER_GEN",
        "SET GENERATOR OTHER_GEN TO 7",
        "CREATE SEQUENCE \"odd name\"",
        "CREATE TRIGGER Estacoes_T FOR Estacoes BEFORE INSERT AS BEGIN END",
        "CREATE PROCEDURE Proc_P AS BEGIN END",
    };
    for (const char* sql : setup)
      ASSERT_TRUE(fbtest::RawExecute(path, sql)) << sql;
    db_ = new CTovDb();
    ASSERT_TRUE(db_->Open("SYSDBA", "", path.c_str())) << db_->GetErrorText();
  }
  static void TearDownTestSuite()
  {
    db_->Close();
    delete db_;
  }

  static bool HasName(const CTovVar& list, const char* name)
  {
    // Items are numbered from 1 up to Count().
    for (int32_t i = 1; i <= list.Count(); ++i)
      if (std::string(list.Item(i).GetText()) == name)
        return true;
    return false;
  }

  static CTovDb* db_;
};

CTovDb* SchemaCatalogueTest::db_ = nullptr;

TEST_F(SchemaCatalogueTest, NamesComeTrimmedAndUpperCased)
{
  // An empty Seen() afterwards shows the readers put nothing in front of the user.
  fbtest::ScriptedUser user;
  CTovVar relations = ListRelations();
  EXPECT_TRUE(HasName(relations, "ESTACOES"));
  EXPECT_TRUE(HasName(relations, "RDB$RELATIONS"));
  EXPECT_TRUE(HasName(ListTriggers(), "ESTACOES_T"));
  EXPECT_TRUE(HasName(ListProcedures(), "PROC_P"));
  // Only checks that two reads return the same count, whatever that count is.
  EXPECT_EQ(ListFunctions().Count(), ListFunctions().Count());
  EXPECT_TRUE(user.Seen().empty());
}

TEST_F(SchemaCatalogueTest, GeneratorsWithTheirValuesAndFilter)
{
  fbtest::ScriptedUser user;
  // An empty filter lists every generator. Each item is a pair of name and current value, and the
  // value is typed INT64.
  CTovVar all = ListGenerators("");
  bool foundVersion = false, foundOther = false, foundOdd = false;
  for (int32_t i = 1; i <= all.Count(); ++i) {
    std::string name = all.Item(i).Item(1).GetText();
    if (name == "ESTACOES_VERSION") {
      foundVersion = true;
      EXPECT_EQ(all.Item(i).Item(2).GetType(), VAR_INT64);
      EXPECT_EQ(all.Item(i).Item(2).ToInt64(), 33554433);
    }
    if (name == "OTHER_GEN") {
      foundOther = true;
      EXPECT_EQ(all.Item(i).Item(2).ToInt64(), 7);
    }
    // A name that needs quoting does not break the list.
    foundOdd |= name == "ODD NAME";
  }
  EXPECT_TRUE(foundVersion && foundOther && foundOdd);

  // With this filter, of the generators created here only ESTACOES_VERSION remains.
  CTovVar versions = ListGenerators("_VERSION");
  ASSERT_EQ(versions.Count(), 1);
  EXPECT_STREQ(versions.Item(1).Item(1).GetText(), "ESTACOES_VERSION");
  // A quote in the filter stays inside the literal.
  EXPECT_EQ(ListGenerators("x' OR 'a'='a").Count(), 0);
  EXPECT_TRUE(user.Seen().empty());
}

TEST_F(SchemaCatalogueTest, IndicesOfDeclaredTablesAreMarked)
{
  CTovVar indices = ListIndices();
  // The marking writes a third item for each index: 0 for Estacoes_X, which is on a declared
  // table, and 1000 for Undeclared_A.
  MarkIndicesOfDeclaredTables(indices);
  int32_t estacoes = -1, undeclared = -1;
  for (int32_t i = 1; i <= indices.Count(); ++i) {
    std::string name = indices.Item(i).Item(1).GetText();
    if (name == "ESTACOES_X") {
      EXPECT_STREQ(indices.Item(i).Item(2).GetText(), "ESTACOES");
      estacoes = indices.Item(i).Item(3).ToInt();
    }
    if (name == "UNDECLARED_A")
      undeclared = indices.Item(i).Item(3).ToInt();
  }
  EXPECT_EQ(estacoes, 0);
  EXPECT_EQ(undeclared, 1000);
}

}  // namespace

// Menus built from the declarations in a real frame, filtered by the rights
// users have on a real database and by the entries' availability; and the
// rights tree of the same declarations in a real tree control.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/treectrl.h>

#include "database/declarations.h"
#include "database/rights.h"
#include "database/tovdb.h"
#include "database/tovtable.h"
#include "database/fbtest.h"
#include "gui_fixture.h"
#include "platform/textconv.h"
#include "screens/menubuilder.h"
#include "screens/rightstree.h"

namespace {

// Shared handler of every command declaration. In the expected order, a top-level declaration with
// a handler gets kind 3 (Sobre) and one without gets kind 1 (Utilitários, Oculto, Zzz).
int32_t Handler(int32_t) { return 1; }

// All bits set. With the command in range or with the user's rights it is accepted in every case
// of AvailabilityNeedsTheMenuBitAndOneOfTheLowBits.
const int32_t kVisible = -1;
// Bit 31 plus bit 0: IsMenuEntryAvailable accepts it, yet the built bars never hold 0x700B, the
// one declaration that uses it.
const int32_t kHiddenCommand = int32_t(0x80000001u);
// Bit 31 with no other bit set. It is rejected just like an availability of 0.
const int32_t kOnlyBit31 = int32_t(0x80000000u);

// The declarations, in an order that exercises the sorted insertion: every
// parent before its entries, end marks after their submenus.
CTovMenuDef gUtil("&Utilitários", "", nullptr, nullptr, 0x7000, -1, 0, 0, kVisible);
// Hidden command under Utilitários. The rights tree still lists it, because the tree ignores
// availability.
CTovMenuDef gRepl("&Cliente replicação", "Replicação de dados", nullptr, Handler, 0x700B, 0x7000, 0, 0,
                  kHiddenCommand);
// Repeats the id 0x7000 of gUtil. The expected order in DeclarationsStandInMenuOrder holds
// Utilitários only once.
CTovMenuDef gUtilAgain("&Utilitários", "", nullptr, nullptr, 0x7000, -1, 0, 0, kVisible);  // dropped
// Id 0x2FFE is 12286, the function of the CadDus rows of users 5 and 6 and of the three rights
// Alterar, Incluir and Excluir. Outside 0x7000-0x7FFF it shows only with rights carrying the menu
// bit.
CTovMenuDef gGroups("&Grupos de usuários", "Cadastro de grupos de usuários e seus direitos", nullptr, Handler, 0x2FFE,
                    0x7000, 0, 0, kVisible);
CTovMenuDef gCad("&Cadastros", "", nullptr, nullptr, 0x7100, -1, 0, 0, kVisible);
CTovMenuDef gCli("&Clientes", "Cadastro de clientes", nullptr, Handler, 0x7101, 0x7100, 0, 0, kVisible);
// Id 0x3001 is 12289, the second row of user 5. Like Grupos it lies outside the menu command
// range, so user 6 and user 8 never see it.
CTovMenuDef gStock("&Estoque", "Posição do estoque", nullptr, Handler, 0x3001, 0x7100, 0, 0, kVisible);
CTovMenuDef gSuppliers("&Fornecedores", "", nullptr, Handler, 0x7102, 0x7100, 0, 0, kOnlyBit31);
CTovMenuDef gProducts("&Produtos", "", nullptr, Handler, 0x7103, 0x7100, 0, 0, 0);
CTovMenuDef gReports("&Relatórios", "Relatórios do sistema", nullptr, nullptr, 0x7110, 0x7100, 0, 0, kVisible);
CTovMenuDef gSales("&Vendas", "", nullptr, Handler, 0x7111, 0x7110, 0, 0, kVisible);
CTovMenuDef gYearly("&Anuais", "", nullptr, nullptr, 0x7112, 0x7110, 0, 0, kVisible);
CTovMenuDef gSummary("&Resumo", "", nullptr, Handler, 0x7113, 0x7112, 0, 0, kVisible);
// An end mark repeats the id of the submenu it closes and that submenu's parent. It sorts right
// after the submenu's last entry with kind 5.
CTovMenuDef gYearlyEnd("", "", nullptr, nullptr, 0x7112, 0x7110, 0, MENU_SUBMENU_END, kVisible);
CTovMenuDef gZeta("&Zeta", "", nullptr, Handler, 0x7114, 0x7110, 0, 0, 1);
CTovMenuDef gReportsEnd("", "", nullptr, nullptr, 0x7110, 0x7100, 0, MENU_SUBMENU_END, kVisible);
// Its first entry Alfa is unavailable. So none of 0x7120-0x7124 reaches the bar, although Beta,
// Interno and Gama are visible on their own.
CTovMenuDef gLocked("&Bloqueado", "", nullptr, nullptr, 0x7120, 0x7100, 0, 0, kVisible);
CTovMenuDef gLockedA("&Alfa", "", nullptr, Handler, 0x7121, 0x7120, 0, 0, kOnlyBit31);
CTovMenuDef gLockedSub("&Beta", "", nullptr, nullptr, 0x7122, 0x7120, 0, 0, kVisible);
CTovMenuDef gLockedInner("&Interno", "", nullptr, Handler, 0x7123, 0x7122, 0, 0, kVisible);
CTovMenuDef gLockedSubEnd("", "", nullptr, nullptr, 0x7122, 0x7120, 0, MENU_SUBMENU_END, kVisible);
CTovMenuDef gLockedC("&Gama", "", nullptr, Handler, 0x7124, 0x7120, 0, 0, kVisible);
CTovMenuDef gLockedEnd("", "", nullptr, nullptr, 0x7120, 0x7100, 0, MENU_SUBMENU_END, kVisible);
// Kind 4. Its caption "~" sorts after every lettered caption of Cadastros, so the separator ends
// that menu both in the order and in the bar ("...|-}").
CTovMenuDef gSeparator("~", "", nullptr, nullptr, 0x71FF, 0x7100, 0, MENU_SEPARATOR, kVisible);
CTovMenuDef gAbout("&Sobre", "", nullptr, Handler, 0x7150, -1, 0, 0, kVisible);  // a top-level item
// Its first entry Item has availability 0, so the whole Oculto menu is missing from the bar while
// Jota alone would be visible.
CTovMenuDef gHidden("&Oculto", "", nullptr, nullptr, 0x7200, -1, 0, 0, kVisible);
CTovMenuDef gHiddenFirst("&Item", "", nullptr, Handler, 0x7201, 0x7200, 0, 0, 0);
CTovMenuDef gHiddenSecond("&Jota", "", nullptr, Handler, 0x7202, 0x7200, 0, 0, kVisible);
// Highest top-level id, last in the order. It never becomes a menu of the bar, but it is a leaf
// node of the rights tree.
CTovMenuDef gLast("&Zzz", "", nullptr, nullptr, 0x7F00, -1, 0, 0, kVisible);  // ends the list

// Arguments as the tree reads them: caption, low 32 bits, high 32 bits, function. Excluir's 4 and
// 0x10 give rights (0x10 << 32) | 4 = 0x0000001000000004; Incluir's 2 and 0 give 2.
CTovRightDef gAlterar("Alterar", 1, 0, 0x2FFE);
CTovRightDef gIncluir("Incluir", 2, 0, 0x2FFE);
CTovRightDef gExcluir("Excluir", 4, 0x10, 0x2FFE);
CTovRightDef gConsultar("Consultar", 8, 0, 0x3001);

// ---- a database with the rights of four users -------------------------------

bool Exec(const std::string& sql)
{
  // A table object opened on RDB$DATABASE of gDatabase serves only to run arbitrary statements.
  CTovTable t;
  if (!t.Open("RDB$DATABASE", false, true, nullptr, -2, gDatabase))
    return false;
  // Commit runs only when Execute succeeded, because && short-circuits; Close runs either way.
  bool ok = t.Execute(sql.c_str(), false) && t.Commit(true, false);
  t.Close();
  return ok;
}

using fbtest::FixtureStatements;

// Users 5 (the screen's rights stored with the menu bit, and the stock
// command), 6 (the screen's rights without the menu bit), 7 (the whole system)
// and 8 (nothing).
bool OpenRightsDatabase(std::string* error)
{
  // A fresh database is opened as the default connection. db is kept only to report the error text
  // of a failing statement.
  CTovDb* db = fbtest::OpenDefault(fbtest::CreateDatabase("menus"));
  std::vector<std::string> statements = FixtureStatements("rights_tables.sql");
  // CAD_DIR is INT64_MIN + 7: bit 63 (the menu bit) plus bits 0-2. The subtraction yields
  // INT64_MIN without writing 9223372036854775808, which exceeds the signed 64-bit range.
  statements.push_back("INSERT INTO CadDus (RECNO,CAD_USU,CAD_FUN,CAD_DIR) VALUES (1,5,12286,-9223372036854775807-1+7)");
  // User 5 also holds function 12289 (Estoque) with bit 63 alone. The menu bit with no right bit
  // is enough to show it.
  statements.push_back("INSERT INTO CadDus (RECNO,CAD_USU,CAD_FUN,CAD_DIR) VALUES (2,5,12289,-9223372036854775807-1)");
  // The same three right bits as user 5 on Grupos, but without bit 63, so MenusOf(6) leaves Grupos
  // out.
  statements.push_back("INSERT INTO CadDus (RECNO,CAD_USU,CAD_FUN,CAD_DIR) VALUES (3,6,12286,7)");
  // The row on function 65535 with rights 1 is what makes user 7's bar equal to user 5's full one.
  statements.push_back("INSERT INTO CadDus (RECNO,CAD_USU,CAD_FUN,CAD_DIR) VALUES (4,7,65535,1)");
  // Each statement runs and commits on its own. The first failure stops the loop and reports that
  // statement with the database's error text.
  for (const std::string& sql : statements)
    if (!Exec(sql)) {
      *error = sql + ": " + db->GetErrorText();
      return false;
    }
  return true;
}

// ---- what a menu shows ---------------------------------------------------------

std::string Describe(wxMenu* menu)
{
  // Joins item labels with "|", writes separators as "-" and nests submenus in braces, e.g.
  // "&Relatórios{&Anuais{&Resumo}|&Vendas}". GetItemLabel keeps the '&' mnemonics.
  std::string out;
  for (wxMenuItem* item : menu->GetMenuItems()) {
    if (!out.empty())
      out += "|";
    if (item->IsSeparator()) {
      out += "-";
      continue;
    }
    out += FromWx(item->GetItemLabel());
    if (item->GetSubMenu())
      out += "{" + Describe(item->GetSubMenu()) + "}";
  }
  return out;
}

std::string Describe(wxMenuBar* bar)
{
  std::string out;
  // Top-level menus are separated by single spaces, each followed by its items in braces.
  for (size_t i = 0; i < bar->GetMenuCount(); ++i) {
    if (!out.empty())
      out += " ";
    out += FromWx(bar->GetMenuLabel(i)) + "{" + Describe(bar->GetMenu(i)) + "}";
  }
  return out;
}

// Lists only the children of node, never node's own text. A child is followed by braces only when
// HasChildren reports descendants.
std::string Describe(wxTreeCtrl* tree, const wxTreeItemId& node)
{
  std::string out;
  wxTreeItemIdValue cookie;
  for (wxTreeItemId child = tree->GetFirstChild(node, cookie); child.IsOk(); child = tree->GetNextChild(node, cookie)) {
    if (!out.empty())
      out += "|";
    out += FromWx(tree->GetItemText(child));
    if (tree->HasChildren(child))
      out += "{" + Describe(tree, child) + "}";
  }
  return out;
}

// Returns the first direct child whose text matches exactly, or an invalid id when none does.
wxTreeItemId Child(wxTreeCtrl* tree, const wxTreeItemId& node, const char* text)
{
  wxTreeItemIdValue cookie;
  for (wxTreeItemId child = tree->GetFirstChild(node, cookie); child.IsOk(); child = tree->GetNextChild(node, cookie))
    if (FromWx(tree->GetItemText(child)) == text)
      return child;
  return wxTreeItemId();
}

class MenuBuilderTest : public GuiTest {
 protected:
  static void SetUpTestSuite()
  {
    GuiTest::SetUpTestSuite();
    // Without DISPLAY the database is never created. SetUp then stops before the readiness
    // assertion whenever GuiTest::SetUp skipped or failed.
    if (std::getenv("DISPLAY"))
      databaseReady_ = OpenRightsDatabase(&databaseError_);
  }
  void SetUp() override
  {
    GuiTest::SetUp();
    if (IsSkipped() || HasFailure())
      return;
    // Every test needs the rights rows, so a failed database setup fails each test with the
    // failing statement.
    ASSERT_TRUE(databaseReady_) << databaseError_;
    frame_ = new wxFrame(nullptr, wxID_ANY, ToWx("Vantiro"), wxDefaultPosition, wxSize(640, 400));
    frame_->Show();
    // Lets the frame appear before any bar is built on it.
    guitest::Pump(50);
  }
  void TearDown() override
  {
    if (frame_)
      frame_->Destroy();
    frame_ = nullptr;
    // gCurrentUser is global, so it is reset to keep one test's user out of the next.
    gCurrentUser = 0;
    GuiTest::TearDown();
  }

  // The bar depends on gCurrentUser at build time. It is rebuilt on every call, and "(no bar)"
  // marks a frame left without one.
  std::string MenusOf(int64_t user)
  {
    gCurrentUser = user;
    BuildMenuBar(frame_);
    guitest::Pump(20);
    return frame_->GetMenuBar() ? Describe(frame_->GetMenuBar()) : "(no bar)";
  }

  wxFrame* frame_ = nullptr;
  static bool databaseReady_;
  static std::string databaseError_;
};

bool MenuBuilderTest::databaseReady_ = false;
std::string MenuBuilderTest::databaseError_;

TEST_F(MenuBuilderTest, DeclarationsStandInMenuOrder)
{
  // The fixture itself: what the builder walks.
  std::string order;
  // Walks gMenuDefs in stored order, printing each caption without '&' and its kind. End marks
  // print as " :5", a blank caption followed by the separator.
  for (int32_t i = 0; i < gMenuDefs->Count(); ++i)
    order += std::string(i ? " " : "") + StripAmpersands(gMenuDefs->At(i)->caption).GetText() + ":" +
             std::to_string(gMenuDefs->At(i)->kind);
  EXPECT_EQ(order,
            "Utilitários:1 Cliente replicação:0 Grupos de usuários:0 Cadastros:1 Bloqueado:2 Alfa:0 Beta:2 Interno:0 "
            " :5 Gama:0  :5 Clientes:0 Estoque:0 Fornecedores:0 Produtos:0 Relatórios:2 Anuais:2 Resumo:0  :5 "
            "Vendas:0 Zeta:0  :5 ~:4 Sobre:3 Oculto:1 Item:0 Jota:0 Zzz:1");
}

TEST_F(MenuBuilderTest, MenusFollowTheRightsOfEachUser)
{
  const std::string full =
      "&Utilitários{&Grupos de usuários} "
      "&Cadastros{&Clientes|&Estoque|&Relatórios{&Anuais{&Resumo}|&Vendas|&Zeta}|-}";
  // Stored rights with the menu bit.
  EXPECT_EQ(MenusOf(5), full);
  // Stored rights without the menu bit show nothing; the menu commands
  // (0x7000-0x7FFF) still follow their availability alone.
  EXPECT_EQ(MenusOf(6), "&Utilitários{} &Cadastros{&Clientes|&Relatórios{&Anuais{&Resumo}|&Vendas|&Zeta}|-}");
  // The whole system: every declared function carries the menu bit.
  EXPECT_EQ(MenusOf(7), full);
  // Nobody's rights, and a rebuilt bar replaces the one before.
  EXPECT_EQ(MenusOf(8), "&Utilitários{} &Cadastros{&Clientes|&Relatórios{&Anuais{&Resumo}|&Vendas|&Zeta}|-}");
  // Building for user 5 after user 8 gives the full bar again, so nothing of the previous bar
  // survives.
  EXPECT_EQ(MenusOf(5), full);
}

TEST_F(MenuBuilderTest, ItemsKeepTheirCommandIdsAndHelp)
{
  MenusOf(5);
  wxMenuBar* bar = frame_->GetMenuBar();
  ASSERT_NE(bar, nullptr);
  // wxMenuBar::FindItem searches every menu and nested submenu by command id.
  wxMenuItem* groups = bar->FindItem(0x2FFE);
  ASSERT_NE(groups, nullptr);
  EXPECT_EQ(FromWx(groups->GetHelp()), "Cadastro de grupos de usuários e seus direitos");
  EXPECT_TRUE(groups->IsEnabled());
  wxMenuItem* reports = bar->FindItem(0x7110);
  ASSERT_NE(reports, nullptr);
  ASSERT_NE(reports->GetSubMenu(), nullptr);
  EXPECT_EQ(FromWx(reports->GetHelp()), "Relatórios do sistema");
  EXPECT_NE(bar->FindItem(0x7113), nullptr);  // inside the nested submenu
  EXPECT_EQ(FromWx(bar->FindItem(0x3001)->GetHelp()), "Posição do estoque");

  // Never shown: a command without a visible item, availability with bit 31
  // alone or none, an unavailable submenu with everything in it, a menu whose
  // first entry is unavailable, and a menu that ends the list.
  for (int32_t id : {0x700B, 0x7102, 0x7103, 0x7120, 0x7121, 0x7122, 0x7123, 0x7124, 0x7201, 0x7202, 0x7150})
    EXPECT_EQ(bar->FindItem(id), nullptr) << std::hex << id;
  // FindMenu compares top-level labels, so the lookup passes the caption with its '&'.
  EXPECT_EQ(bar->FindMenu(ToWx("&Oculto")), wxNOT_FOUND);
  EXPECT_EQ(bar->FindMenu(ToWx("&Zzz")), wxNOT_FOUND);
}

TEST_F(MenuBuilderTest, AvailabilityNeedsTheMenuBitAndOneOfTheLowBits)
{
  // User 6 holds 0x2FFE only without bit 63, so 0x2FFE fails even with kVisible. 0x4444 has no
  // rights row and no menu range, so it fails too.
  gCurrentUser = 6;
  struct Case {
    int32_t command;
    int32_t availability;
    bool expected;
  } cases[] = {
      {0x7101, kVisible, true},      {0x7101, 1, true},
      {0x7101, 0x40000000, true},    {0x7101, kOnlyBit31, false},
      {0x7101, 0, false},            {0x7101, kHiddenCommand, true},  // BuildMenu still leaves the item out
      {0x2FFE, kVisible, false},     {0x4444, kVisible, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsMenuEntryAvailable(c.command, c.availability), c.expected)
        << std::hex << c.command << " " << c.availability;
  // User 5's row on 0x2FFE carries bit 63, so the same command passes with availability 1.
  gCurrentUser = 5;
  EXPECT_TRUE(IsMenuEntryAvailable(0x2FFE, 1));
}

TEST_F(MenuBuilderTest, RightsTreeHoldsEveryEntryWithItsRights)
{
  // FillMenuTree adds the declarations under the given root and ignores every availability value.
  wxTreeCtrl* tree = new wxTreeCtrl(frame_, wxID_ANY, wxDefaultPosition, wxSize(600, 380));
  wxTreeItemId root = tree->AddRoot(ToWx("Direitos"));
  FillMenuTree(tree, root);
  tree->ExpandAll();
  guitest::Pump(50);

  // Whatever the availability; separators and top-level items give no node.
  EXPECT_EQ(Describe(tree, root),
            "Utilitários{Cliente replicação|Grupos de usuários{Alterar|Incluir|Excluir}}|"
            "Cadastros{Bloqueado{Alfa|Beta{Interno}|Gama}|Clientes|Estoque{Consultar}|Fornecedores|Produtos|"
            "Relatórios{Anuais{Resumo}|Vendas|Zeta}}|"
            "Oculto{Item|Jota}|Zzz");

  // Each node's item data is a CTItemData holding the function id and the 64-bit rights.
  auto data = [&](const wxTreeItemId& node) { return static_cast<CTItemData*>(tree->GetItemData(node)); };
  wxTreeItemId util = Child(tree, root, "Utilitários");
  ASSERT_TRUE(util.IsOk());
  ASSERT_NE(data(util), nullptr);
  EXPECT_EQ(data(util)->functionId, 0x7000);
  // A menu node carries bit 63 alone, the menu bit with no right bit.
  EXPECT_EQ(uint64_t(data(util)->rights), 0x8000000000000000ull);
  wxTreeItemId groups = Child(tree, util, "Grupos de usuários");
  ASSERT_TRUE(groups.IsOk());
  EXPECT_EQ(data(groups)->functionId, 0x2FFE);
  EXPECT_EQ(uint64_t(data(groups)->rights), 0x8000000000000000ull);
  wxTreeItemId remove = Child(tree, groups, "Excluir");
  ASSERT_TRUE(remove.IsOk());
  EXPECT_EQ(data(remove)->functionId, 0x2FFE);
  // Excluir's halves combine as (0x10 << 32) | 4.
  EXPECT_EQ(data(remove)->rights, int64_t(0x0000001000000004ull));
  EXPECT_EQ(data(Child(tree, groups, "Incluir"))->rights, 2);
  wxTreeItemId reports = Child(tree, Child(tree, root, "Cadastros"), "Relatórios");
  ASSERT_TRUE(reports.IsOk());
  EXPECT_EQ(data(reports)->functionId, 0x7110);
  // Right nodes use image index 0.
  EXPECT_EQ(tree->GetItemImage(remove), 0);
}

}  // namespace

// The user-groups screen on a real database: the rights tree over the
// declared menus, rights switched by a right click inside the group's edit
// (kept by "Confirmar", dropped otherwise), no switching without the right
// to alter groups, the chooser of the forms register's group cell, and a
// menu that opens the screen again after its table failed to open.
#include <gtest/gtest.h>

#include <string>

#include <wx/treectrl.h>

#include "../database/fbtest.h"
#include "../database/schema_fixture.h"
#include "base/messages.h"
#include "database/declarations.h"
#include "database/rights.h"
#include "database/tovtable.h"
#include "grid/tovcad.h"
#include "grid/usergroups.h"
#include "printguitest.h"

namespace {

using schematest::Exec;
using schematest::Scalar;

// Fixture for the user-groups screen. One database serves the whole suite. Each test keeps the
// screen it opened in controller_, so TearDown can close it even when an assertion stops the test
// early.
class UserGroupsTest : public GuiTest {
 protected:
  // Builds the suite's database once: the rights tables, three generators, group 100 ("Vendas")
  // and a stored right 6 for command 1234. Rows written by one test stay for the later tests, so a
  // test that reads stored rights must not assume they are still at this starting state.
  static void SetUpTestSuite()
  {
    GuiTest::SetUpTestSuite();
    path_ = schematest::OpenFresh("usergroups");
    for (const std::string& sql : fbtest::FixtureStatements("rights_tables.sql"))
      ASSERT_TRUE(Exec(sql)) << sql;
    for (const char* generator : {"BANCO_DADOS", "Dir_Grupos", "Grupos_Usuarios"})
      ASSERT_TRUE(Exec(std::string("CREATE GENERATOR ") + generator));
    ASSERT_TRUE(Exec("INSERT INTO Grupos_Usuarios (RECNO,ACAO,Nome) VALUES (100,'i','Vendas')"));
    ASSERT_TRUE(Exec("INSERT INTO Dir_Grupos (RECNO,ACAO,Grupo,Funcao,Direito) VALUES (900,'i',100,1234,6)"));
  }
  void SetUp() override
  {
    GuiTest::SetUp();
    // The lock retry pause is shortened for the tests and set back to 1000 in TearDown.
    CTovCad::SetLockRetryPause(10);
  }
  void TearDown() override
  {
    // The screen is closed only if it got as far as a list with a frame. The pump lets the close
    // be handled before the next test starts, which also clears gUserGroupsScreen when the menu
    // opened the screen.
    if (controller_ && controller_->GetList() && controller_->GetList()->GetFrame()) {
      controller_->GetList()->GetFrame()->Close(true);
      guitest::Pump(50);
    }
    // The fixture only forgets the controller here; it does not delete it.
    controller_ = nullptr;
    CTovCad::SetLockRetryPause(1000);
    GuiTest::TearDown();
  }

  // The rights passed to Open decide what the edit form allows. TCAD_EDIT lets group rights be
  // switched, while 0 gives a read-only form, as the second test checks.
  CTTCadCadGruposUsuarios* OpenGroups(int32_t rights)
  {
    auto* c = new CTTCadCadGruposUsuarios;
    controller_ = c;
    c->Open(nullptr, "Cadastro de Grupos de Usuários", "Grupos_Usuarios", nullptr, rights, 0, nullptr, false);
    EXPECT_NE(c->GetList(), nullptr);
    return c;
  }

  // Edits group 100 and hands the shown form to `look`, which ends it.
  static bool WhileEditing(CTTCadCadGruposUsuarios* c, const std::function<void(CTovPeg*)>& look)
  {
    // The table is placed on group 100 first so that EditRecord opens that group. WhileShown runs
    // the edit, hands the titled form to `look` and reports whether that form appeared.
    c->GetTable()->GoTo(100, true);
    return printtest::WhileShown(
        "Cadastro de Grupos de Usuários - Edição",
        [&](CTovFrame* frame) { look(static_cast<CTovPeg*>(frame->GetOwner())); },
        [&] { c->EditRecord(c->GetList(), false); });
  }

  // The node of the tree whose data is (command, mask); invalid when none.
  static wxTreeItemId Find(wxTreeCtrl* tree, const wxTreeItemId& item, int32_t command, int64_t mask)
  {
    // Depth-first search: a child is tested before its descendants, and the first match in that
    // order is returned. Nodes with no data are skipped, but their children are still searched.
    // The mask must match exactly, so the menu entry, "Alterar" (1) and "Excluir" (4) of one
    // command are different nodes.
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = tree->GetFirstChild(item, cookie); child.IsOk();
         child = tree->GetNextChild(item, cookie)) {
      auto* data = static_cast<CTItemData*>(tree->GetItemData(child));
      if (data && data->functionId == command && data->rights == mask)
        return child;
      wxTreeItemId below = Find(tree, child, command, mask);
      if (below.IsOk())
        return below;
    }
    return wxTreeItemId();
  }

  static void RightClick(CTTCadCadGruposUsuarios* c, CTovPeg* form, const wxTreeItemId& item)
  {
    // Calls the controller's handler directly with a synthetic right-click event on its own tree,
    // so no mouse or real click is needed.
    wxTreeEvent event(wxEVT_TREE_ITEM_RIGHT_CLICK, c->GetRightsTree(), item);
    c->OnRightsTreeClick(form, &event);
  }

  // A node counts as granted when it shows image 0; any other image counts as not granted.
  static bool Granted(wxTreeCtrl* tree, const wxTreeItemId& item) { return tree->GetItemImage(item) == 0; }

  static int64_t StoredRight(int32_t command)
  {
    // Gives -1 when group 100 has no row for the command, which keeps "no row" apart from a stored
    // 0.
    CTovVar v = Scalar("SELECT Direito FROM Dir_Grupos WHERE Grupo = 100 AND Funcao = " + std::to_string(command));
    return v.IsNull() ? -1 : v.ToInt64();
  }

  CTTCadCadGruposUsuarios* controller_ = nullptr;
  static std::string path_;
};
std::string UserGroupsTest::path_;

}  // namespace

TEST_F(UserGroupsTest, ConfirmedClicksKeepRightsAndCancelledOnesDropThem)
{
  fbtest::ScriptedUser boxes;
  CTTCadCadGruposUsuarios* c = OpenGroups(TCAD_EDIT);
  ASSERT_NE(c->GetList(), nullptr);

  // First edit: the screen's own command has no row yet; its "Alterar" is
  // switched on, then the root is clicked (nothing to switch), then confirmed.
  EXPECT_TRUE(WhileEditing(c, [&](CTovPeg* form) {
    wxTreeCtrl* tree = c->GetRightsTree();
    ASSERT_NE(tree, nullptr);
    // The menu entry node is only checked for existence; the test switches the Alterar and Excluir
    // bits under it.
    const wxTreeItemId entry = Find(tree, tree->GetRootItem(), kUserGroupsCommand, int64_t(kMenuRightBit));
    const wxTreeItemId alter = Find(tree, tree->GetRootItem(), kUserGroupsCommand, 1);
    const wxTreeItemId remove = Find(tree, tree->GetRootItem(), kUserGroupsCommand, 4);
    ASSERT_TRUE(entry.IsOk() && alter.IsOk() && remove.IsOk());
    EXPECT_EQ(tree->GetItemText(alter), wxString::FromAscii("Alterar"));
    EXPECT_FALSE(Granted(tree, alter));
    RightClick(c, form, alter);
    EXPECT_TRUE(Granted(tree, alter));
    EXPECT_FALSE(Granted(tree, remove)) << "only the clicked bit";
    // The root carries no (command, mask) data, so clicking it must leave Alterar as it was.
    RightClick(c, form, tree->GetRootItem());
    EXPECT_TRUE(Granted(tree, alter));
    EXPECT_EQ(StoredRight(kUserGroupsCommand), -1) << "nothing is committed before Confirmar";
    form->Confirm();
  }));
  // Confirmar stored exactly the Alterar bit (1), even though the root was clicked too.
  EXPECT_EQ(StoredRight(kUserGroupsCommand), 1);
  // Exactly one row for command 12286, so confirming wrote a single row rather than one per click.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM Dir_Grupos WHERE Grupo = 100 AND Funcao = 12286").ToInt(), 1);

  // Second edit: "Excluir" on, "Alterar" off, then closed without Confirmar.
  EXPECT_TRUE(WhileEditing(c, [&](CTovPeg* form) {
    wxTreeCtrl* tree = c->GetRightsTree();
    const wxTreeItemId alter = Find(tree, tree->GetRootItem(), kUserGroupsCommand, 1);
    const wxTreeItemId remove = Find(tree, tree->GetRootItem(), kUserGroupsCommand, 4);
    EXPECT_TRUE(Granted(tree, alter));
    RightClick(c, form, remove);
    RightClick(c, form, alter);
    EXPECT_FALSE(Granted(tree, alter));
    EXPECT_TRUE(Granted(tree, remove));
    // Closing the frame instead of calling Confirm is the cancel path; both switches made above
    // must be dropped.
    form->GetFrame()->Close(true);
  }));
  EXPECT_EQ(StoredRight(kUserGroupsCommand), 1) << "a cancelled edit leaves the rights as they were";
  // Row 900 from the suite setup keeps its 6, so saving one command's rights does not touch other
  // commands.
  EXPECT_EQ(StoredRight(1234), 6) << "other commands untouched";
  // Each message box the scripted user saw fails the test, because both edits are expected to
  // finish without any box.
  for (const std::string& seen : boxes.Seen())
    ADD_FAILURE() << seen;
}

TEST_F(UserGroupsTest, WithoutTheRightToAlterNothingIsSwitched)
{
  fbtest::ScriptedUser boxes;
  CTTCadCadGruposUsuarios* c = OpenGroups(0);
  ASSERT_NE(c->GetList(), nullptr);
  // Read first because the suite's data is shared: an earlier test may already have stored a right
  // here.
  const int64_t before = StoredRight(kUserGroupsCommand);
  EXPECT_TRUE(WhileEditing(c, [&](CTovPeg* form) {
    EXPECT_TRUE(form->IsReadOnly());
    wxTreeCtrl* tree = c->GetRightsTree();
    const wxTreeItemId remove = Find(tree, tree->GetRootItem(), kUserGroupsCommand, 4);
    ASSERT_TRUE(remove.IsOk());
    const bool was = Granted(tree, remove);
    RightClick(c, form, remove);
    EXPECT_EQ(Granted(tree, remove), was);
    // Calling the toggle directly is refused as well, not only the click.
    EXPECT_FALSE(c->ToggleGroupRight(100, kUserGroupsCommand, 4));
    form->GetFrame()->Close(true);
  }));
  EXPECT_EQ(StoredRight(kUserGroupsCommand), before);
}

TEST_F(UserGroupsTest, MenuCommandOpensOneScreen)
{
  fbtest::ScriptedUser boxes;
  // The global is filled by the menu command and cleared when the screen's frame closes.
  ASSERT_EQ(gUserGroupsScreen, nullptr);
  RunMenuCommand(kUserGroupsCommand, 0);
  ASSERT_NE(gUserGroupsScreen, nullptr);
  CTTCadCadGruposUsuarios* first = gUserGroupsScreen;
  // Kept in controller_ so TearDown closes the screen if an assertion below fails.
  controller_ = first;
  RunMenuCommand(kUserGroupsCommand, 0);
  EXPECT_EQ(gUserGroupsScreen, first) << "a second click brings the open screen forward";
  EXPECT_EQ(FromWx(first->GetList()->GetFrame()->GetTitle()), "Cadastro de Grupos de Usuários");
  first->GetList()->GetFrame()->Close(true);
  guitest::Pump(50);
  controller_ = nullptr;
  EXPECT_EQ(gUserGroupsScreen, nullptr);
}

TEST_F(UserGroupsTest, ChooserOfTheGroupCellHandsOutTheGroupAndGoesAtIdleTime)
{
  fbtest::ScriptedUser boxes;
  // A user who may alter groups, so that the chooser's edit form can be
  // confirmed.
  ASSERT_TRUE(Exec("INSERT INTO CadDus (RECNO,ACAO,CAD_USU,CAD_FUN,CAD_DIR) VALUES (70,'i',77,12286,7)"));
  // The current user is saved here and restored below, with the rights reloaded both times, so
  // later tests run with the original rights.
  const int64_t user = gCurrentUser;
  gCurrentUser = 77;
  ReloadCurrentUserRights(nullptr);
  int32_t chosen = -1;
  CTovVar out;
  {
    // As the picker cell runs it: a table of its own standing on the group,
    // closed as soon as the chooser returns.
    CTovTable given("Grupos_Usuarios", false, false, nullptr, 100);
    ASSERT_FALSE(given.IsEof());
    EXPECT_TRUE(printtest::WhileShown(
        "Cadastro de Grupos de Usuários - Edição",
        [](CTovFrame* frame) { static_cast<CTovPeg*>(frame->GetOwner())->Confirm(); },
        [&] { chosen = SelectUserGroup(nullptr, &given, &out, CTovVar("")); }));
    given.Rollback();
  }
  guitest::Pump(50);  // the chooser's controller is deleted now
  gCurrentUser = user;
  ReloadCurrentUserRights(nullptr);
  // Confirming makes SelectUserGroup return 1 and put a single value into `out`: the group the
  // table stood on.
  EXPECT_EQ(chosen, 1);
  ASSERT_EQ(out.Count(), 1);
  EXPECT_EQ(out.Item(1).ToInt64(), 100);
  for (const std::string& seen : boxes.Seen())
    ADD_FAILURE() << seen;
}

TEST_F(UserGroupsTest, ScreenWhoseTableDidNotOpenCanBeOpenedLater)
{
  fbtest::ScriptedUser boxes;
  // The connection to the server is gone: the table does not open.
  schematest::DefaultConnection()->Close();
  OpenUserGroupsScreen(nullptr);
  // The failed open must not leave the global set, otherwise the later menu call would only try to
  // bring a screen that does not exist forward.
  EXPECT_EQ(gUserGroupsScreen, nullptr);
  ASSERT_FALSE(boxes.Seen().empty());
  EXPECT_NE(boxes.Seen().back().find("Erro na abertura da tabela"), std::string::npos) << boxes.Seen().back();

  // Reopens the same file; path_ was kept from SetUpTestSuite for this.
  ASSERT_TRUE(schematest::DefaultConnection()->Open("SYSDBA", "", path_.c_str()));
  OpenUserGroupsScreen(nullptr);
  ASSERT_NE(gUserGroupsScreen, nullptr) << "the menu tries again";
  controller_ = gUserGroupsScreen;
  ASSERT_NE(controller_->GetList(), nullptr);
  EXPECT_EQ(FromWx(controller_->GetList()->GetFrame()->GetTitle()), "Cadastro de Grupos de Usuários");
}

// Runs without the fixture and without a database: declaring the field only fills the two
// structures passed to it.
TEST(UserGroupFieldTest, DeclaredWithTheDefaultAlias)
{
  CTForm_Data values;
  CTovVar fields(ListDim{0, 1});
  CTovVar mode(int32_t(0));
  // Kind 3 with the "Rel_" prefix adds one row to `fields`: item 1 "DR000", item 3 "DR000Nome" and
  // item 6 the prefix plus "GrupoUsuario_Nome". The same name is added to `values` with kind 3 and
  // a text of 45 'X' characters.
  DeclareUserGroupField(&values, &fields, nullptr, &mode, 3, "Rel_", nullptr);
  ASSERT_EQ(fields.Count(), 1);
  const CTovVar& row = fields.Item(1);
  EXPECT_EQ(std::string(row.Item(1).TextView()), "DR000");
  EXPECT_EQ(std::string(row.Item(3).TextView()), "DR000Nome");
  EXPECT_EQ(std::string(row.Item(6).TextView()), "Rel_GrupoUsuario_Nome");
  EXPECT_EQ(values.GetKind(CTovVar("Rel_GrupoUsuario_Nome")), 3);
  EXPECT_EQ(std::string(values.GetValue(CTovVar("Rel_GrupoUsuario_Nome"), CTovVar()).TextView()),
            std::string(45, 'X'));
}

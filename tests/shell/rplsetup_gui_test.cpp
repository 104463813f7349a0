// The replication set-up screens, the replication menu command and the
// start-up options, under a real display and against the test replication
// server: a fresh database becomes the central one; another obtains a client
// number, moves its generators into its range and replicates for the first
// time; the command line chooses the server, the packet size and a reuse.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <wx/frame.h>
#include <wx/log.h>
#include <wx/weakref.h>

#include "database/hooks.h"
#include "database/rpl_sites.h"
#include "platform/textconv.h"
#include "rpl_test_server.h"
#include "screens/gui_fixture.h"
#include "screens/peg.h"
#include "screens/tovjan.h"
#include "screens/valueedit.h"
#include "shell/rplrun.h"
#include "shell/rplsetup.h"

namespace {

using rpltest::Count;
using rpltest::Exec;
using rpltest::Scalar;
using rpltest::Use;

class ServerProcess : public testing::Environment {
 public:
  void SetUp() override { rplserver::ServeIfAsked(); }
};
testing::Environment* const gServerProcess = testing::AddGlobalTestEnvironment(new ServerProcess);

const int64_t kRange = int64_t(1) << 53;

std::string S(const CTovVar& v) { return v.IsText() ? Trim(v).GetText() : ""; }

// The modal set-up screen of that title, when it is open.
CTovPeg* OpenScreen(const std::string& title)
{
  for (wxWindow* w : wxTopLevelWindows) {
    auto* frame = dynamic_cast<CTovFrame*>(w);
    if (frame && frame->IsShown() && frame->IsModal() && FromWx(frame->GetTitle()) == title)
      return dynamic_cast<CTovPeg*>(frame->GetOwner());
  }
  return nullptr;
}

// Plays the user of the set-up screens: each step waits for its screen,
// types into its fields (as the user would: the fields count as changed)
// and confirms, or closes it.
class SetupUser {
 public:
  struct Step {
    std::string title;
    std::vector<std::string> values;  // one per field, in field order
    bool confirm;
  };
  explicit SetupUser(std::vector<Step> steps) : steps_(std::move(steps))
  {
    timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Tick(); });
    timer_.Start(40);
  }
  ~SetupUser() { timer_.Stop(); }
  bool Finished() const { return next_ >= steps_.size(); }
  std::vector<int32_t> fieldCounts;
  // Per field seen: "U" for an upper-case mask, then its length limit.
  std::vector<std::string> fieldShapes;

 private:
  void Tick()
  {
    if (busy_ || Finished())
      return;
    const Step& step = steps_[next_];
    CTovPeg* screen = OpenScreen(step.title);
    if (!screen)
      return;
    busy_ = true;
    ++next_;
    fieldCounts.push_back(screen->GetFieldCount());
    for (int32_t i = 1; i <= screen->GetFieldCount(); ++i)
      if (auto* edit = dynamic_cast<CTEdi*>(screen->GetFieldControl(i)))
        fieldShapes.push_back(std::string(edit->IsUpperCase() ? "U" : "-") + std::to_string(edit->GetMaxLength()));
    for (size_t i = 0; i < step.values.size() && int32_t(i) < screen->GetFieldCount(); ++i)
      if (auto* edit = dynamic_cast<CTEdi*>(screen->GetFieldControl(int32_t(i) + 1)))
        edit->CTovEdi::SetValue(CTovVar(step.values[i].c_str()), true);
    if (step.confirm)
      screen->Confirm();
    else
      screen->GetFrame()->Close();
    busy_ = false;
  }
  std::vector<Step> steps_;
  size_t next_ = 0;
  bool busy_ = false;
  wxTimer timer_;
};

std::string Setting(int32_t key) { return S(ReadSetting(key, true, 0)); }

class RplSetup : public GuiTest {
 protected:
  void SetUp() override
  {
    GuiTest::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    gReplicationServer = CTovVar("");
  }
  void TearDown() override
  {
    server_.Stop();
    for (rpltest::Site* s : {&central_, &client_})
      rpltest::CloseSite(*s);
    const char* none[] = {"vantiro"};
    SetCommandLine(1, none);
    SetAdminPasswordPrompt(nullptr);
    gReplicationServer = CTovVar("");
    if (wxTheApp->GetTopWindow())
      wxTheApp->GetTopWindow()->Destroy();
    wxTheApp->SetTopWindow(nullptr);
    GuiTest::TearDown();
  }
  // A site with the settings table the set-up writes to (the schema upkeep
  // makes it: it is one of the framework's own declarations).
  rpltest::Site MakeSite(const std::string& name, int32_t number)
  {
    rpltest::Site site = rpltest::MakeSite(name, number);
    CTovTable t;
    EXPECT_TRUE(t.TableExists("CnfLocal"));
    return site;
  }
  // The central database, numbered and with its own registry row, served.
  void StartCentral()
  {
    central_ = MakeSite("scentral", 1);
    rpltest::AddCentralRow();
    rpltest::CloseSite(central_);
    central_.db = new CTovDb();
    ASSERT_TRUE(server_.Start(central_.path, rpltest::Folder() + "/sserver", true, "RplSetup.*"));
  }
  void SetArgs(std::vector<std::string> args)
  {
    args_ = std::move(args);
    argv_.clear();
    for (const std::string& a : args_)
      argv_.push_back(a.c_str());
    SetCommandLine(int(argv_.size()), argv_.data());
  }
  wxFrame* MakeTopWindow()
  {
    auto* frame = new wxFrame(nullptr, wxID_ANY, ToWx("principal"));
    wxTheApp->SetTopWindow(frame);
    return frame;
  }

  rpltest::Site central_, client_;
  rplserver::RplTestServer server_;
  std::vector<std::string> args_;
  std::vector<const char*> argv_;
};

TEST_F(RplSetup, DeclaredHookAndMenuEntries)
{
  bool hook = false;
  for (int32_t i = 0; gHooks && i < gHooks->Count(); ++i)
    hook = hook || (gHooks->At(i)->routine == &ReplicationOptionsHook && gHooks->At(i)->code == 0);
  EXPECT_TRUE(hook);
  const CTovMenuDef* menu = nullptr;
  const CTovMenuDef* item = nullptr;
  for (int32_t i = 0; gMenuDefs && i < gMenuDefs->Count(); ++i) {
    const CTovMenuDef* d = gMenuDefs->At(i);
    if (d->commandId == 0x7000)
      menu = d;
    if (d->commandId == 0x700B)
      item = d;
  }
  ASSERT_TRUE(menu && item);
  EXPECT_STREQ(menu->caption, "&Utilitários");
  EXPECT_EQ(menu->kind, MENU_TOP);
  EXPECT_EQ(menu->availability, -1);
  EXPECT_STREQ(item->caption, "&Cliente replicação");
  EXPECT_STREQ(item->helpText, "Cliente de replicação");
  EXPECT_EQ(item->handler, &ReplicationMenuCommand);
  EXPECT_EQ(item->parentId, 0x7000);
  EXPECT_EQ(item->kind, MENU_ITEM);
  EXPECT_EQ(uint32_t(item->availability), 0x80000001u);
}

TEST_F(RplSetup, StartUpOptionsChooseTheServerOrReuseTheDatabase)
{
  wxFrame* top = MakeTopWindow();
  int commands = 0;
  top->Bind(wxEVT_MENU, [&](wxCommandEvent&) { ++commands; }, 0x700B);
  std::vector<std::string> prompts;
  SetAdminPasswordPrompt([&](const char* title, CTovVar&) {
    prompts.push_back(title);
    return false;
  });

  // The leftmost address wins, and the command is queued for the main loop.
  SetArgs({"vantiro", "/REPLICACAO=10.0.0.5:2600", "/X", "/REPLICACAO=192.168.0.1"});
  EXPECT_EQ(ReplicationOptionsHook(nullptr), 1);
  EXPECT_EQ(S(gReplicationServer), "10.0.0.5:2600");
  EXPECT_EQ(commands, 0);
  guitest::PumpUntil([&] { return commands == 1; }, 2000);
  EXPECT_EQ(commands, 1);

  // A reuse placed after the address runs first; nothing more is looked at.
  gReplicationServer = CTovVar("");
  SetArgs({"vantiro", "/REPLICACAO=10.1.1.1", "/TOV_REUTILIZAR_BASE=3"});
  EXPECT_EQ(ReplicationOptionsHook(nullptr), 0);
  EXPECT_EQ(S(gReplicationServer), "");
  // Placed before it, the address is taken, but no command is queued.
  SetArgs({"vantiro", "/TOV_REUTILIZAR_BASE=3", "/REPLICACAO=10.2.2.2"});
  EXPECT_EQ(ReplicationOptionsHook(nullptr), 0);
  EXPECT_EQ(S(gReplicationServer), "10.2.2.2");
  guitest::Pump(200);
  EXPECT_EQ(commands, 1);
  EXPECT_EQ(prompts, (std::vector<std::string>{"Confirma a reutilização da base 3 ?",
                                               "Confirma a reutilização da base 3 ?"}));
}

TEST_F(RplSetup, MenuCommandTakesPacketSizeAndSendOnlyFromTheCommandLine)
{
  StartCentral();
  client_ = MakeSite("sclient", 2);
  rpltest::Answers user;
  CTovVar address(server_.Address().c_str());
  ASSERT_EQ(RequestReplicationId(address, CTovVar(2), CTovVar("Loja"), CTovVar("uuid-loja")).ToInt(), 2);
  gReplicationServer = address;

  wxWeakRef<wxFrame> top(MakeTopWindow());
  SetArgs({"vantiro", "/PACOTE=50", "/PACOTE=80"});
  server_.ForgetTranscript();
  ReplicationMenuCommand(0x700B);
  bool sized = false;
  for (const std::string& l : server_.Transcript())
    sized = sized || l == "C: GETDATA 0 2 50";
  EXPECT_TRUE(sized) << "the leftmost packet size";
  guitest::PumpUntil([&] { return !top; }, 2000);
  EXPECT_FALSE(top) << "the application ends after a replication started this way";

  MakeTopWindow();
  SetArgs({"vantiro", "/ENVIAR_TUDO"});
  rpltest::AddCliente("sobe", 1);
  server_.ForgetTranscript();
  ReplicationMenuCommand(0x700B);
  bool downloaded = false, uploaded = false;
  for (const std::string& l : server_.Transcript()) {
    downloaded = downloaded || l.rfind("C: GETDATA", 0) == 0 || l == "C: GETFINALCOUNT";
    uploaded = uploaded || l.rfind("C: PUTDATA", 0) == 0;
  }
  EXPECT_FALSE(downloaded) << "any argument beginning with /ENVIAR sends only";
  EXPECT_TRUE(uploaded);
  EXPECT_TRUE(user.Seen().empty()) << user.Seen().front();
}

TEST_F(RplSetup, AFreshDatabaseWithoutAServerBecomesTheCentralOne)
{
  client_ = MakeSite("scentralnova", 0);
  rpltest::Answers user;
  {
    SetupUser setup({{kSetupTitleFirst, {"", ""}, true}});
    EXPECT_TRUE(ReplicationSetup());
    EXPECT_TRUE(setup.Finished());
    EXPECT_EQ(setup.fieldCounts, (std::vector<int32_t>{2}));
  }
  EXPECT_EQ(rpltest::Generator("BANCO_DADOS"), 1);
  const std::string identity = Setting(SETTING_REPLICATION_INSTALLATION_ID);
  EXPECT_EQ(identity.size(), 36u);
  EXPECT_EQ(Setting(SETTING_REPLICATION_CLIENT_ID), identity);
  EXPECT_EQ(Setting(SETTING_REPLICATION_CLIENT_NAME), "SERVIDOR");
  EXPECT_EQ(Setting(SETTING_REPLICATION_DONE), "S");
  std::vector<CTovVar> rows = rpltest::Rows("SELECT NOME, CLIENT_UUID FROM RPL_DATABASES WHERE NUMERO = 1");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(S(rows[0].Item(1)), "SERVIDOR");
  EXPECT_EQ(S(rows[0].Item(2)), identity);
  EXPECT_TRUE(user.Seen().empty());

  // Numbered, registered and replicated: a second set-up asks nothing.
  EXPECT_TRUE(ReplicationSetup());
  EXPECT_TRUE(user.Seen().empty());
}

TEST_F(RplSetup, AClientObtainsItsNumberAndReplicatesForTheFirstTime)
{
  StartCentral();
  client_ = MakeSite("snova", 0);
  rpltest::Answers user;
  rpltest::AddCliente("antes", 1);
  rpltest::AddCliente("antes 2", 2);
  ASSERT_EQ(rpltest::Generator("CLIENTES"), 2);
  {
    // A file without an address is not enough for a client: asked again,
    // then the address and the name.
    std::string empty = rpltest::Folder() + "/nada.rpl";
    std::fclose(std::fopen(empty.c_str(), "wb"));
    SetupUser setup({{kSetupTitleFirst, {empty, ""}, true},
                     {kSetupTitleFirst, {"", server_.Address()}, true},
                     {kSetupTitleName, {"Loja Nova"}, true}});
    EXPECT_TRUE(ReplicationSetup());
    EXPECT_TRUE(setup.Finished());
    EXPECT_EQ(setup.fieldCounts, (std::vector<int32_t>{2, 2, 1}));
    EXPECT_EQ(setup.fieldShapes, (std::vector<std::string>{"-0", "-0", "-0", "-0", "U32"}));
  }
  EXPECT_EQ(user.Seen(), (std::vector<std::string>{"Para cliente de replicação é necessário o\npreenchimento do "
                                                   "campo, endereço servidor\ncom o número ip ou dominio do servidor "
                                                   "de replicação.",
                                                   "Obtido o endereço 2"}));
  EXPECT_EQ(rpltest::Generator("BANCO_DADOS"), 2);
  EXPECT_EQ(rpltest::Generator("CLIENTES"), kRange + 2) << "the sequence moved into the range of 2";
  EXPECT_EQ(rpltest::Generator("REPLICATION_LOG"), Count("SELECT MAX(RECNO) FROM REPLICATION_LOG"));
  const std::string identity = Setting(SETTING_REPLICATION_INSTALLATION_ID);
  EXPECT_EQ(identity.size(), 36u);
  EXPECT_EQ(Setting(SETTING_REPLICATION_CLIENT_ID), identity);
  EXPECT_EQ(Setting(SETTING_REPLICATION_DONE), "S");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM RPL_DATABASES WHERE NUMERO = 1 AND NOME = 'SERVIDOR'"), 1)
      << "the first replication brought the registry down";
  // New rows draw from the new range.
  EXPECT_EQ(rpltest::AddCliente("depois", 3), kRange + 3);

  // The server has it under the name typed.
  server_.Stop();
  ASSERT_TRUE(central_.db->Open("SYSDBA", "", central_.path.c_str()));
  Use(central_);
  std::vector<CTovVar> rows = rpltest::Rows("SELECT NOME, CLIENT_UUID FROM RPL_DATABASES WHERE NUMERO = 2");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(S(rows[0].Item(1)), "Loja Nova");
  EXPECT_EQ(S(rows[0].Item(2)), identity);
}

TEST_F(RplSetup, ClosingAScreenEndsTheSetUp)
{
  client_ = MakeSite("sfechada", 0);
  rpltest::Answers user;
  {
    SetupUser setup({{kSetupTitleFirst, {}, false}});
    EXPECT_FALSE(ReplicationSetup());
    EXPECT_TRUE(setup.Finished());
  }
  EXPECT_EQ(rpltest::Generator("BANCO_DADOS"), 0);
  // A numbered database that never registered: its name and the address are
  // asked; without the address it cannot register.
  CTovTable t;
  ASSERT_TRUE(t.SetGenerator("BANCO_DADOS", 4));
  {
    SetupUser setup({{kSetupTitleRegister, {"Filial"}, true}});
    EXPECT_FALSE(ReplicationSetup());
    EXPECT_TRUE(setup.Finished());
    EXPECT_EQ(setup.fieldShapes, (std::vector<std::string>{"U32", "-0"})) << "the name, then the address";
  }
  EXPECT_EQ(Setting(SETTING_REPLICATION_CLIENT_NAME), "Filial");
  EXPECT_EQ(user.Seen(), (std::vector<std::string>{"È necessário o endereço do servidor para cadastrar este cliente"}));
  EXPECT_EQ(Setting(SETTING_REPLICATION_INSTALLATION_ID).size(), 36u);
  EXPECT_EQ(Setting(SETTING_REPLICATION_CLIENT_ID), "");
}

const char* const kWriteFailed =
    "Não foi possível gravar a configuração da replicação nesta base de dados.\nA configuração foi interrompida.";

TEST_F(RplSetup, AFailedWriteOfTheCentralRowStopsTheSetUp)
{
  client_ = MakeSite("scentralfalha", 0);
  // The registry's generator is gone: the insert of its own row fails (the
  // retry question answered No).
  ASSERT_TRUE(Exec("DROP SEQUENCE RPL_DATABASES"));
  rpltest::Answers user;
  {
    SetupUser setup({{kSetupTitleFirst, {"", ""}, true}});
    EXPECT_FALSE(ReplicationSetup());
    EXPECT_TRUE(setup.Finished());
  }
  std::vector<std::string> seen = user.Seen();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), kWriteFailed);
  EXPECT_EQ(rpltest::Generator("BANCO_DADOS"), 0) << "not numbered without its registry row";
  EXPECT_EQ(Count("SELECT COUNT(*) FROM RPL_DATABASES"), 0);
  EXPECT_NE(Setting(SETTING_REPLICATION_DONE), "S");
}

// A generator statement the database refuses (a DDL trigger): the number
// comes first, the generators move only under it, and a failed move takes
// the number back.
TEST_F(RplSetup, GeneratorsMoveOnlyUnderTheNewNumber)
{
  StartCentral();
  struct Case {
    const char* site;
    const char* refused;  // the sequence whose change fails
    int64_t clientes;     // the CLIENTES sequence afterwards
  };
  for (const Case& c : {Case{"snumerofalha", "BANCO_DADOS", 2}, Case{"sgeradorfalha", "CLIENTES", 2}}) {
    client_ = MakeSite(c.site, 0);
    rpltest::AddCliente("antes", 1);
    rpltest::AddCliente("antes 2", 2);
    ASSERT_TRUE(Exec("CREATE EXCEPTION E_BLOQUEIO 'bloqueado'"));
    ASSERT_TRUE(Exec(std::string("CREATE TRIGGER BLOQUEIO BEFORE ALTER SEQUENCE AS BEGIN "
                                 "IF (RDB$GET_CONTEXT('DDL_TRIGGER', 'OBJECT_NAME') = '") +
                     c.refused + "') THEN EXCEPTION E_BLOQUEIO; END"));
    rpltest::Answers user;
    {
      SetupUser setup({{kSetupTitleFirst, {"", server_.Address()}, true}, {kSetupTitleName, {"Loja"}, true}});
      EXPECT_FALSE(ReplicationSetup()) << c.site;
      EXPECT_TRUE(setup.Finished()) << c.site;
    }
    std::vector<std::string> seen = user.Seen();
    ASSERT_FALSE(seen.empty()) << c.site;
    EXPECT_EQ(seen.back(), kWriteFailed) << c.site;
    EXPECT_EQ(rpltest::Generator("BANCO_DADOS"), 0) << c.site;
    EXPECT_EQ(rpltest::Generator("CLIENTES"), c.clientes) << c.site;
    EXPECT_NE(Setting(SETTING_REPLICATION_DONE), "S") << c.site;
    rpltest::CloseSite(client_);
  }
}

}  // namespace

// The start-up program's own screens on the display: the master word that
// creates the database, the administrator password of the schema upkeep,
// and the server setting with its dialog.
#include <gtest/gtest.h>

#include <memory>

#include <wx/fileconf.h>
#include <wx/toplevel.h>
#include <wx/uiaction.h>

#include "base/messages.h"
#include "platform/textconv.h"
#include "screens/config.h"
#include "screens/gui_fixture.h"
#include "screens/passwordscreen.h"
#include "shell/app.h"

namespace {

// Each test writes settings to its own file, named with the process id, in the artefact folder.
// gConfig points at that file, so the shell functions read and store there.
class ShellDialogs : public GuiTest {
 protected:
  void SetUp() override
  {
    GuiTest::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    file_ = guitest::ArtefactFolder() + "/shell_dialogs_" + std::to_string(getpid()) + ".conf";
    // A file left from an earlier run is removed so that no stored server setting is present at
    // the start.
    std::remove(file_.c_str());
    gConfig = new wxFileConfig(wxString(L"Vantiro"), wxString(L"TOV Software"), wxString::FromUTF8(file_.c_str()),
                               wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
  }
  void TearDown() override
  {
    delete gConfig;
    gConfig = nullptr;
    std::remove(file_.c_str());
    GuiTest::TearDown();
  }
  void CommandLine(std::vector<const char*> args) { SetCommandLine(int(args.size()), args.data()); }

  std::string file_;
};

TEST_F(ShellDialogs, MasterWordTypedInLowerCaseComesBackInUpperCase)
{
  guitest::AnswerScreen answer("Banco de dados não encontrado", "kestrel wynd", WXK_RETURN, "shell_master_word_dialog");
  CTovVar word("");
  EXPECT_TRUE(AskMasterWord(word));
  EXPECT_TRUE(answer.Shown());
  // The word typed in lower case comes back upper-cased.
  EXPECT_STREQ(word.GetText(), "KESTREL WYND");

  guitest::AnswerScreen cancel("Banco de dados não encontrado", "", WXK_ESCAPE);
  CTovVar other("");
  // Escape cancels: the call returns false and leaves the word empty.
  EXPECT_FALSE(AskMasterWord(other));
  EXPECT_EQ(other.Length(), 0);
}

TEST_F(ShellDialogs, AdministratorPasswordScreenHasTheGivenTitle)
{
  guitest::AnswerScreen answer("Atualizando tabelas", "chefe", WXK_RETURN);
  CTovVar password("");
  EXPECT_TRUE(AskAdminPasswordScreen("Atualizando tabelas", password));
  EXPECT_STREQ(password.GetText(), "CHEFE");
}

TEST_F(ShellDialogs, ServerSettingComesFromTheFirstArgumentUnlessItIsAnOption)
{
  gConfig->Write(wxString(L"Servidor"), wxString(L"servidor:"));
  CommandLine({"vantiro", "/DBPSW=segredo", "/tmp/dados"});
  // The first argument is an option, so the stored value wins. The password option is not written
  // as the server.
  EXPECT_STREQ(GetServerSetting(CTovVar("127.0.0.1:")).GetText(), "servidor:");
  EXPECT_EQ(gConfig->Read(wxString(L"Servidor"), wxString()), wxString(L"servidor:"))
      << "a password must never be kept as the server";

  CommandLine({"vantiro", "/tmp/dados da empresa", "/DBPSW=segredo"});
  EXPECT_STREQ(GetServerSetting(CTovVar("127.0.0.1:")).GetText(), "/tmp/dados da empresa");
  EXPECT_EQ(gConfig->Read(wxString(L"Servidor"), wxString()), wxString(L"/tmp/dados da empresa"));
  // The database path is built under the server setting taken from the first argument.
  EXPECT_STREQ(GetDatabasePath(), "/tmp/dados da empresa/TOV_Software/Dados/Vantiro.bdt");

  struct Case {
    const char* argument;
    bool option;
  };
  // Option names are matched in either case. A plain path, a server address and "/Dados=1" are not
  // options.
  for (const Case& c : {Case{"/PROXY=host", true}, Case{"/USUARIO-PROXY=a:b", true}, Case{"/ATUALIZAR=/x", true},
                        Case{"/tmp/x", false}, Case{"/Dados=1", false}, Case{"127.0.0.1:", false},
                        Case{"/ESTACAO", true}, Case{"/estacao=2", true}})
    EXPECT_EQ(IsOptionArgument(c.argument), c.option) << c.argument;
}

TEST_F(ShellDialogs, EmptyServerSettingIsAskedAndKept)
{
  // No value and an option in first place: the dialog asks.
  CommandLine({"vantiro", "/DBPSW=segredo"});
  {
    guitest::AnswerScreen answer("Caminho do banco de dados", "", WXK_ESCAPE);
    // The dialog was cancelled, so the default is returned and also stored.
    EXPECT_STREQ(GetServerSetting(CTovVar("127.0.0.1:")).GetText(), "127.0.0.1:") << "cancelled: the default";
    EXPECT_TRUE(answer.Shown());
  }
  EXPECT_EQ(gConfig->Read(wxString(L"Servidor"), wxString()), wxString(L"127.0.0.1:"));

  // Removing the entry makes the next call ask again.
  gConfig->DeleteEntry(wxString(L"Servidor"));
  {
    // The default is offered selected: Enter keeps it, typing replaces it.
    guitest::AnswerScreen kept("Caminho do banco de dados", "", WXK_RETURN);
    EXPECT_STREQ(GetServerSetting(CTovVar("10.0.0.1:")).GetText(), "10.0.0.1:");
  }
  gConfig->DeleteEntry(wxString(L"Servidor"));
  guitest::AnswerScreen typed("Caminho do banco de dados", "/dados", WXK_RETURN);
  // Text typed replaces the offered default and is stored.
  EXPECT_STREQ(GetServerSetting(CTovVar("10.0.0.1:")).GetText(), "/dados");
  EXPECT_EQ(gConfig->Read(wxString(L"Servidor"), wxString()), wxString(L"/dados"));
}

}  // namespace

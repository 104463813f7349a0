// The administrator password screen as any program on the framework uses it:
// linked with the screen layer alone, it brings no connection of its own,
// and a status window that stays above everything steps aside while it asks.
#include <wx/uiaction.h>

#include "database/tovdb.h"
#include "gui_fixture.h"
#include "screens/controls.h"
#include "screens/passwordscreen.h"
#include "screens/status.h"

namespace {

class PasswordScreenTest : public GuiTest {};

TEST_F(PasswordScreenTest, AsksOverTheStatusWindowWithoutAConnectionOfItsOwn)
{
  EXPECT_EQ(gDatabase, nullptr) << "linking the screen made no default connection";

  CTovSta* status = new CTovSta(nullptr, nullptr, wxCLIP_CHILDREN | wxSTAY_ON_TOP);
  CTStatic* label = new CTStatic(status->GetPanel(), "Atualizando tabelas...", 350);
  status->AddControl(nullptr, label, 90, PLACE_RIGHT, STRETCH_NONE);
  status->Open();
  wxTheApp->SetTopWindow(status->GetFrame());
  guitest::Pump(200);

  const char* const title = "Versão desatualizada da tabela Produtos";
  bool statusHiddenMeanwhile = false;
  wxTimer watch;
  watch.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    if (guitest::FindTopLevel(title))
      statusHiddenMeanwhile = !status->GetFrame()->IsShown();
  });
  watch.Start(50);
  {
    guitest::AnswerScreen answer(title, "chefe", WXK_RETURN);
    CTovVar typed("");
    EXPECT_TRUE(AskAdminPasswordScreen(title, typed));
    EXPECT_TRUE(answer.Shown());
    EXPECT_STREQ(typed.GetText(), "CHEFE") << "letters are turned to upper case";
  }
  watch.Stop();
  EXPECT_TRUE(statusHiddenMeanwhile) << "the status window would cover the question";
  EXPECT_TRUE(status->GetFrame()->IsShown()) << "and is back afterwards";

  {
    guitest::AnswerScreen cancel(title, "", WXK_ESCAPE);
    CTovVar kept("antes");
    EXPECT_FALSE(AskAdminPasswordScreen(title, kept));
    EXPECT_STREQ(kept.GetText(), "antes");
  }
  EXPECT_EQ(gDatabase, nullptr);
  status->Close();
  guitest::Pump(100);
}

}  // namespace

// The screens' helpers in a process whose application is a console one, as
// a web print request runs: they pump what there is to pump and never treat
// the application as a GUI one (no windows, no top window).
#include <gtest/gtest.h>

#include <unistd.h>

#include <wx/app.h>
#include <wx/init.h>

#include "base/mainthread.h"
#include "screens/tovjan.h"
#include "screens/waits.h"

namespace {

// The exit code tells the first thing that went wrong (0: none).
int RunHelpersUnderConsoleApp()
{
  static char name[] = "screens_consoleapp_test";
  static char* argv[] = {name, nullptr};
  int argc = 1;
  wxInitializer toolkit(argc, argv);
  if (!toolkit.IsOk() || !wxAppConsole::GetInstance())
    return 2;
  if (GuiApp())
    return 3;
  bool ran = false;
  wxAppConsole::GetInstance()->CallAfter([&ran] { ran = true; });
  YieldIfMainThread();
  WaitPumpingEvents(30);
  // No window is made to measure a text field: the usual height.
  if (GetMenuBarHeight() != 21)
    return 4;
  return ran ? 0 : 5;
}

}  // namespace

TEST(ConsoleAppTest, HelpersRunUnderAConsoleApplication)
{
  EXPECT_EXIT(_exit(RunHelpersUnderConsoleApp()), testing::ExitedWithCode(0), "");
}

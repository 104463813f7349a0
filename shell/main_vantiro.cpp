// Entry of the start-up program.
#include <clocale>

#include <wx/app.h>
#include <wx/init.h>

#include "base/messages.h"
#include "database/stopsignals.h"
#include "shell/app.h"

wxIMPLEMENT_APP_NO_MAIN(CTovApp);

int main(int argc, char** argv)
{
  MarkStartupPhase("main");
  InstallFatalSignalHandlers();
  // SIGTERM and Ctrl+C end the program promptly, wherever the start is.
  AddShellStopSteps();
  InstallStopSignals();
  // The launched program receives these exactly as they came.
  SetNativeArguments(argc, argv);
  int code = wxEntry(argc, argv);
  LetGoOfDatabaseAtEnd();
  // OnInit refused the start: the main loop never ran.
  return code == 0 ? 0 : 1;
}

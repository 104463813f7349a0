// Entry of the start-up program.
#include <clocale>
#include <cstdio>

#include <wx/app.h>
#include <wx/init.h>

#include "base/messages.h"
#include "platform/textconv.h"

class CTovApp : public wxApp {
 public:
  bool OnInit() override
  {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i)
      args.push_back(FromWx(argv[i]));
    std::vector<const char*> ptrs;
    for (const std::string& a : args)
      ptrs.push_back(a.c_str());
    SetCommandLine(int(ptrs.size()), ptrs.data());
    std::printf("Vantiro %s\n", VANTIRO_VERSION);
    return false;
  }
};

wxIMPLEMENT_APP_NO_MAIN(CTovApp);

int main(int argc, char** argv)
{
  InstallFatalSignalHandlers();
  int rc = wxEntry(argc, argv);
  // wx sets the locale from the environment; numbers stay in the "C" form.
  std::setlocale(LC_NUMERIC, "C");
  return rc;
}

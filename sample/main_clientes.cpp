// The customers sample program: `vantiro-clientes FOLDER` keeps its embedded
// database (clientes.fdb), the report's PDF and the letter template in FOLDER.
// Stored as a version and started by the start-up program (build/vantiro),
// it works on the database that program opened, and keeps its files in the
// folder VantiroClientes of the user's configuration folder.
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include <wx/app.h>
#include <wx/frame.h>

#include "database/handover.h"
#include "sample/clientes.h"

namespace {

class CustomersApp : public wxApp {
 public:
  bool OnInit() override
  {
    // Handed a database by the start-up program: that one and no other,
    // even when the start-up program ended (a stop signal, Ctrl+C) the moment
    // it started this one. The start-up program goes first, and with it its
    // hold on the database; then the handed database is opened, or the
    // program ends with the reason. A folder among the arguments is never
    // taken for a place of its own then: they are the start-up program's.
    if (StartedDatabasePath().Length() > 0) {
      folder_ = UserFolder();
      mkdir(folder_.c_str(), 0700);
      if (!ReleaseStartupProgram(kStartupProgramWaitMs) || !StartCustomersApp(folder_ + "/clientes", true))
        return false;
    } else {
      folder_ = argc > 1 ? std::string(argv[1].utf8_str()) : std::string("var/clientes");
      mkdir(folder_.c_str(), 0755);
      if (!StartCustomersApp(folder_ + "/clientes.fdb"))
        return false;
    }
    SetTopWindow(OpenMainWindow(folder_));
    return true;
  }
  int OnExit() override
  {
    StopCustomersApp();
    return 0;
  }

 private:
  // $XDG_CONFIG_HOME/VantiroClientes (~/.config/VantiroClientes).
  static std::string UserFolder()
  {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    std::string base = config && *config ? config : std::string(home && *home ? home : ".") + "/.config";
    mkdir(base.c_str(), 0700);
    return base + "/VantiroClientes";
  }

  std::string folder_;
};

}  // namespace

wxIMPLEMENT_APP(CustomersApp);

// The customers sample program: `vantiro-clientes FOLDER` keeps its embedded
// database (clientes.fdb), the report's PDF and the letter template in FOLDER.
#include <sys/stat.h>

#include <string>

#include <wx/app.h>
#include <wx/frame.h>

#include "sample/clientes.h"

namespace {

class CustomersApp : public wxApp {
 public:
  bool OnInit() override
  {
    folder_ = argc > 1 ? std::string(argv[1].utf8_str()) : std::string("var/clientes");
    mkdir(folder_.c_str(), 0755);
    if (!StartCustomersApp(folder_ + "/clientes.fdb"))
      return false;
    SetTopWindow(OpenMainWindow(folder_));
    return true;
  }
  int OnExit() override
  {
    StopCustomersApp();
    return 0;
  }

 private:
  std::string folder_;
};

}  // namespace

wxIMPLEMENT_APP(CustomersApp);

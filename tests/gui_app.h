#pragma once
// The toolkit inside a test program: an application object that does
// nothing on its own, started on the test display. Tests skip without a
// display, and fail instead when the run asked for one
// (VANTIRO_REQUIRE_DISPLAY).

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <wx/app.h>
#include <wx/init.h>

namespace guitest {

class BasicApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

// Makes app the application and starts the toolkit as program `name`;
// whether it started.
inline bool StartApp(wxApp* app, const char* name)
{
  wxApp::SetInstance(app);
  // The toolkit keeps argv for the life of the application.
  static std::string program;
  program = name;
  static int argc = 1;
  static char* argv[] = {nullptr, nullptr};
  argv[0] = &program[0];
  return wxEntryStart(argc, argv) && wxTheApp->CallOnInit();
}

// For SetUp: false, with the test skipped (or failed, when the run asked for
// a display), when there is no display.
inline bool DisplayReady()
{
  if (std::getenv("DISPLAY"))
    return true;
  if (std::getenv("VANTIRO_REQUIRE_DISPLAY"))
    [] { FAIL() << "no DISPLAY although the test run asked for one"; }();
  else
    [] { GTEST_SKIP() << "no display"; }();
  return false;
}

// A suite that starts the toolkit before its first test and shuts it down
// after its last one. The derived suite starts it under its own program name:
//   static void SetUpTestSuite() { StartSuite("x_gui_test"); }
class ToolkitSuite : public ::testing::Test {
 protected:
  static void StartSuite(const char* name)
  {
    if (!std::getenv("DISPLAY"))
      return;
    Started() = StartApp(new BasicApp, name);
  }
  static void TearDownTestSuite()
  {
    if (Started()) {
      wxTheApp->OnExit();
      wxEntryCleanup();
      Started() = false;
    }
  }
  void SetUp() override
  {
    if (!DisplayReady())
      return;
    ASSERT_TRUE(Started());
  }
  static bool& Started()
  {
    static bool started = false;
    return started;
  }
};

}  // namespace guitest

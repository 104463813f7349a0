#pragma once
// Real windows on the test display: the toolkit is started once per test
// program and left running until the process ends. Tests skip without a
// display, and fail instead when the run asked for one
// (VANTIRO_REQUIRE_DISPLAY).

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/toplevel.h>
#include <wx/timer.h>
#include <wx/toolbar.h>
#include <wx/uiaction.h>
#include <wx/utils.h>
#include <wx/window.h>

#include "base/messages.h"
#include "gui_app.h"

namespace guitest {

class App : public BasicApp {
 public:
  // An assertion of the toolkit is a failure of the test, not a dialog.
  void OnAssertFailure(const wxChar* file, int line, const wxChar* func, const wxChar* cond,
                       const wxChar* msg) override
  {
    ADD_FAILURE() << "toolkit assertion: " << wxString(cond).utf8_str() << " " << wxString(msg).utf8_str() << " at "
                  << wxString(file).utf8_str() << ":" << line << " in " << wxString(func).utf8_str();
  }
};

inline bool& Started()
{
  static bool started = false;
  return started;
}

inline bool StartToolkit()
{
  static bool tried = false;
  if (tried)
    return Started();
  tried = true;
  if (!std::getenv("DISPLAY"))
    return false;
  setenv("GDK_BACKEND", "x11", 0);
  setenv("NO_AT_BRIDGE", "1", 0);
  Started() = StartApp(new App, "screens_gui_test");
  return Started();
}

// Lets the toolkit run for about ms milliseconds.
inline void Pump(int ms = 50)
{
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  do {
    wxTheApp->ProcessPendingEvents();
    wxTheApp->Yield(true);
    wxMilliSleep(5);
  } while (std::chrono::steady_clock::now() < end);
  wxTheApp->ProcessIdle();
}

// Pumps until the condition holds or the time runs out. The default is long
// because real keys wait for the window manager's focus, which is slow on a
// loaded machine; a condition that holds returns at once.
inline bool PumpUntil(const std::function<bool()>& condition, int ms = 10000)
{
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end)
      return false;
    Pump(10);
  }
  return true;
}

// Runs the action once the keyboard focus is inside the top-level window
// (simulated keys go to whatever has the focus), checking every 50 ms.
class WhenFocused : public wxTimer {
 public:
  WhenFocused(wxWindow* topLevel, std::function<void()> action) : top_(topLevel), action_(std::move(action))
  {
    Start(50);
  }
  void Notify() override
  {
    wxWindow* focus = wxWindow::FindFocus();
    if (!focus || wxGetTopLevelParent(focus) != top_)
      return;
    Stop();
    action_();
  }

 private:
  wxWindow* top_;
  std::function<void()> action_;
};

// Simulates one key (with modifiers) once the window has the focus.
inline void KeyWhenFocused(std::unique_ptr<WhenFocused>& holder, wxWindow* topLevel, int key, int modifiers = 0)
{
  holder.reset(new WhenFocused(topLevel, [key, modifiers] {
    wxUIActionSimulator sim;
    sim.Char(key, modifiers);
  }));
}

// Types a text once the window has the focus.
inline void TextWhenFocused(std::unique_ptr<WhenFocused>& holder, wxWindow* topLevel, const char* text)
{
  std::string copy(text);
  holder.reset(new WhenFocused(topLevel, [copy] {
    wxUIActionSimulator sim;
    sim.Text(copy.c_str());
  }));
}

// Folder of the artefacts of a test run.
inline std::string ArtefactFolder()
{
  const char* work = std::getenv("VANTIRO_TEST_WORK");
  return work && *work ? work : "/tmp";
}

// Reads what the X server shows in a rectangle of the screen. The toolkit's
// own screen device context gives stale pictures under GTK 3, so the root
// window is read through Xlib, loaded at run time (the test programs are not
// linked to it).
inline wxImage CaptureScreen(const wxRect& rect)
{
  using OpenDisplay = Display* (*)(const char*);
  using CloseDisplay = int (*)(Display*);
  using RootWindow = Window (*)(Display*);
  using GetImage = XImage* (*)(Display*, Drawable, int, int, unsigned, unsigned, unsigned long, int);
  static void* xlib = dlopen("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
  wxImage image(rect.width > 0 ? rect.width : 1, rect.height > 0 ? rect.height : 1);
  if (!xlib || rect.width <= 0 || rect.height <= 0)
    return image;
  auto open = reinterpret_cast<OpenDisplay>(dlsym(xlib, "XOpenDisplay"));
  auto close = reinterpret_cast<CloseDisplay>(dlsym(xlib, "XCloseDisplay"));
  auto root = reinterpret_cast<RootWindow>(dlsym(xlib, "XDefaultRootWindow"));
  auto get = reinterpret_cast<GetImage>(dlsym(xlib, "XGetImage"));
  if (!open || !close || !root || !get)
    return image;
  Display* display = open(nullptr);
  if (!display)
    return image;
  XImage* x = get(display, root(display), rect.x, rect.y, unsigned(rect.width), unsigned(rect.height), ~0UL, ZPixmap);
  if (x) {
    for (int yy = 0; yy < rect.height; ++yy)
      for (int xx = 0; xx < rect.width; ++xx) {
        unsigned long pixel = x->f.get_pixel(x, xx, yy);
        image.SetRGB(xx, yy, (pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF);
      }
    x->f.destroy_image(x);
  }
  close(display);
  return image;
}

// What the screen shows of a window's area (client coordinates of the window).
inline wxImage Capture(wxWindow* window, const wxRect& area)
{
  return CaptureScreen(wxRect(window->ClientToScreen(area.GetTopLeft()), area.GetSize()));
}

// Whether some pixel of the image is close to the colour.
inline bool HasColour(const wxImage& image, const wxColour& colour, int tolerance = 40)
{
  for (int y = 0; y < image.GetHeight(); ++y)
    for (int x = 0; x < image.GetWidth(); ++x)
      if (std::abs(image.GetRed(x, y) - colour.Red()) <= tolerance &&
          std::abs(image.GetGreen(x, y) - colour.Green()) <= tolerance &&
          std::abs(image.GetBlue(x, y) - colour.Blue()) <= tolerance)
        return true;
  return false;
}

// Clicks the left button at a point of a window (client coordinates).
inline void ClickAt(wxWindow* window, const wxPoint& point)
{
  wxUIActionSimulator sim;
  sim.MouseMove(window->ClientToScreen(point));
  Pump(50);
  sim.MouseClick();
  Pump(100);
}

// Clicks the toolbar's tool with the mouse, as the user does. The tool's
// place comes from the toolkit's own toolbar item; false when it has none.
inline bool ClickTool(wxToolBar* toolbar, int id)
{
  struct Allocation {
    int x, y, width, height;
  };
  using NthItem = void* (*)(void*, int);
  using GetAllocation = void (*)(void*, Allocation*);
  using Child = void* (*)(void*);
  using TypeOf = unsigned long (*)();
  using IsA = int (*)(void*, unsigned long);
  auto nth = reinterpret_cast<NthItem>(dlsym(RTLD_DEFAULT, "gtk_toolbar_get_nth_item"));
  auto allocation = reinterpret_cast<GetAllocation>(dlsym(RTLD_DEFAULT, "gtk_widget_get_allocation"));
  auto child = reinterpret_cast<Child>(dlsym(RTLD_DEFAULT, "gtk_bin_get_child"));
  auto toolbarType = reinterpret_cast<TypeOf>(dlsym(RTLD_DEFAULT, "gtk_toolbar_get_type"));
  auto isA = reinterpret_cast<IsA>(dlsym(RTLD_DEFAULT, "g_type_check_instance_is_a"));
  const int pos = toolbar ? toolbar->GetToolPos(id) : wxNOT_FOUND;
  if (!nth || !allocation || !child || !toolbarType || !isA || pos == wxNOT_FOUND)
    return false;
  // The toolkit's toolbar, or the box the window keeps it in.
  void* bar = toolbar->GetHandle();
  if (!isA(bar, toolbarType()))
    bar = child(bar);
  void* item = bar && isA(bar, toolbarType()) ? nth(bar, pos) : nullptr;
  if (!item)
    return false;
  Allocation a{};
  allocation(item, &a);
  // The allocation is in the toolbar widget's own coordinates.
  ClickAt(toolbar, wxPoint(a.x + a.width / 2, a.y + a.height / 2));
  return true;
}

// Saves what the screen shows of a top-level window as a PNG artefact and
// returns its path ("" when it could not be taken).
inline std::string SaveScreenshot(wxTopLevelWindow* window, const std::string& name)
{
  if (!window)
    return "";
  Pump(200);
  window->Raise();
  Pump(200);
  wxImage image = CaptureScreen(window->GetScreenRect());
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
    wxInitAllImageHandlers();
  std::string path = ArtefactFolder() + "/" + name + ".png";
  if (!image.SaveFile(wxString::FromUTF8(path.c_str()), wxBITMAP_TYPE_PNG))
    return "";
  return path;
}

// Keys as a Brazilian keyboard sends them, dead keys included, through the
// X server and GTK's input method: the layout is switched to "br" while the
// object lives and put back afterwards.
class BrazilianKeyboard {
 public:
  BrazilianKeyboard()
  {
    if (std::FILE* query = popen("setxkbmap -query 2>/dev/null", "r")) {
      char line[256];
      while (std::fgets(line, sizeof line, query)) {
        std::string l = line;
        if (l.rfind("layout:", 0) == 0) {
          size_t start = l.find_first_not_of(" ", 7);
          size_t end = l.find_last_not_of(" \n");
          if (start != std::string::npos && end >= start)
            previous_ = l.substr(start, end - start + 1);
        }
      }
      pclose(query);
    }
    ok_ = !previous_.empty() && std::system("setxkbmap br 2>/dev/null") == 0;
  }
  ~BrazilianKeyboard()
  {
    if (ok_)
      std::system(("setxkbmap '" + previous_ + "' 2>/dev/null").c_str());
  }
  BrazilianKeyboard(const BrazilianKeyboard&) = delete;
  BrazilianKeyboard& operator=(const BrazilianKeyboard&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
  std::string previous_;
};

// Key names (X keysyms) pressed through the X server by xdotool, then time
// for them to arrive; false when xdotool failed.
inline bool Xdotool(const char* keys)
{
  std::string command = std::string("xdotool key --delay 40 ") + keys;
  bool ok = std::system(command.c_str()) == 0;
  Pump(200);
  return ok;
}

// The shown top-level window of that title (CP1252), or null.
inline wxTopLevelWindow* FindTopLevel(const char* title)
{
  for (wxWindow* w : wxTopLevelWindows)
    if (auto* top = dynamic_cast<wxTopLevelWindow*>(w))
      if (top->IsShown() && top->GetTitle() == wxString(title, wxCSConv(wxFONTENCODING_CP1252)))
        return top;
  return nullptr;
}

// Once the screen of that title is up and has the keyboard: types the text
// (when given) and presses the key.
class AnswerScreen {
 public:
  AnswerScreen(const char* title, std::string text, int key, const std::string& screenshot = "")
      : title_(title), text_(std::move(text)), key_(key), screenshot_(screenshot)
  {
    timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Look(); });
    timer_.Start(100);
  }
  bool Shown() const { return shown_; }

 private:
  void Look()
  {
    wxTopLevelWindow* top = FindTopLevel(title_);
    if (!top || typing_)
      return;
    shown_ = true;
    if (!screenshot_.empty())
      guitest::SaveScreenshot(top, screenshot_);
    std::string text = text_;
    int key = key_;
    typing_.reset(new guitest::WhenFocused(top, [text, key] {
      wxUIActionSimulator sim;
      if (!text.empty())
        sim.Text(text.c_str());
      guitest::Pump(100);
      sim.Char(key);
    }));
  }

  const char* title_;
  std::string text_;
  int key_;
  std::string screenshot_;
  bool shown_ = false;
  wxTimer timer_;
  std::unique_ptr<guitest::WhenFocused> typing_;
};

}  // namespace guitest

class GuiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { guitest::StartToolkit(); }
  void SetUp() override
  {
    if (!guitest::DisplayReady())
      return;
    ASSERT_TRUE(guitest::Started()) << "the toolkit did not start on " << std::getenv("DISPLAY");
    SetMessageAnswerHook(nullptr);
  }
  void TearDown() override
  {
    SetMessageAnswerHook(nullptr);
    // Frames closed by a test go away before the next one starts.
    if (guitest::Started())
      guitest::Pump(20);
  }
};

// A window test with a top-level frame of its own (frame_, made by the
// test's SetUp), destroyed when the test ends.
class FrameGuiTest : public GuiTest {
 protected:
  void TearDown() override
  {
    if (frame_)
      frame_->Destroy();
    frame_ = nullptr;
    GuiTest::TearDown();
  }

  wxFrame* frame_ = nullptr;
};

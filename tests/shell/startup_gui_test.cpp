// The start-up program end to end: the real build/vantiro runs as a child
// process on the test display, against the embedded engine and against the
// private Firebird server, launches the fixture that plays the application,
// and is answered from outside through xdotool as a user would.
#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <wx/image.h>

#include "base/crc32.h"
#include "base/text.h"
#include "childbound.h"
#include "database/declarations.h"
#include "database/settings.h"
#include "database/stations.h"
#include "database/tovdb.h"
#include "database/tovtable.h"
#include "screens/gui_fixture.h"
#include "shell_fixture.h"

// Last: its macros (None, Status, ...) would clash with the names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using shelltest::SistemaRows;

using shelltest::Eventually;
using shelltest::FirstLine;
using shelltest::Xdo;

// What the fixture recorded of each start, in order.
struct Launch {
  std::string cwd;
  std::vector<std::string> args;
  bool semaphore = false;
  pid_t pid = 0;
};

std::vector<Launch> ReadLaunches(const std::string& path)
{
  std::vector<Launch> launches;
  std::string text = httptest::ReadFile(path);
  size_t p = 0;
  Launch current;
  auto field = [&](const char* name, std::string* value) {
    size_t n = std::strlen(name);
    if (text.compare(p, n + 1, std::string(name) + " ") != 0)
      return false;
    size_t colon = text.find(':', p + n + 1);
    size_t length = std::stoul(text.substr(p + n + 1, colon - p - n - 1));
    *value = text.substr(colon + 1, length);
    p = colon + 1 + length + 1;
    return true;
  };
  while (p < text.size()) {
    std::string value;
    if (field("cwd", &value)) {
      current = Launch();
      current.cwd = value;
    } else if (field("arg", &value)) {
      current.args.push_back(value);
    } else {
      size_t end = text.find('\n', p);
      std::string line = text.substr(p, end - p);
      p = end == std::string::npos ? text.size() : end + 1;
      if (line == "semaphore opened")
        current.semaphore = true;
      else if (line.compare(0, 4, "pid ") == 0)
        current.pid = pid_t(std::atoi(line.c_str() + 4));
      else if (line == "end")
        launches.push_back(current);
    }
  }
  return launches;
}

// Whether starts can run in a mount namespace of their own (as root here).
bool PrivateMountsWork()
{
  static const bool works = [] {
    std::string out, error;
    int code = -1;
    return RunPiped({"unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                     "mount -t tmpfs -o mode=1777 tmpfs /dev/shm"},
                    "", &out, 10000, "", nullptr, &code, &error) == PipedStatus::OK &&
           code == 0;
  }();
  return works;
}

// The command that starts a program with a /dev/shm of its own, with
// readOnly (when given) mounted read-only, and with smallDisk (when given) a
// memory file system of 256 KiB, too small for a database. The loader semaphore's name is the
// user's: start-up tests of the same user running at the same time elsewhere
// on the machine would otherwise release or take each other's. The program
// keeps the process number of the command (each step replaces itself), and
// what it launches shares its namespace.
std::vector<std::string> Isolated(const std::vector<std::string>& args, const std::string& readOnly,
                                  const std::string& smallDisk = "")
{
  if (!PrivateMountsWork())
    return args;
  std::vector<std::string> command{
      "unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
      "mount -t tmpfs -o mode=1777 tmpfs /dev/shm || exit 97\n"
      "if [ -n \"$1\" ]; then mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" || exit 97; fi\n"
      "if [ -n \"$2\" ]; then mount -t tmpfs -o size=256k tmpfs \"$2\" || exit 97; fi\n"
      "shift 2\nexec \"$@\"",
      "sh", readOnly, smallDisk};
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

// One workstation: its own configuration, temporary folder and record of
// the launched program; the Firebird lock folder is the test's, so that the
// test and the program never hold the same embedded database at once
// without knowing of each other.
class Workstation {
 public:
  Workstation()
  {
    home = httptest::MakeFolder("estacao");
    mkdir((home + "/config").c_str(), 0700);
    mkdir((home + "/tmp").c_str(), 0700);
    record = home + "/launches.txt";
    fbtest::Folder();
  }
  ~Workstation() { httptest::RemoveTree(home); }

  std::string ConfigFile() const { return home + "/config/Vantiro/Vantiro.conf"; }
  std::string TempFolder() const { return home + "/tmp/vantiro-" + std::to_string(getuid()) + "/"; }

  void WriteConfig(const std::string& text)
  {
    mkdir((home + "/config/Vantiro").c_str(), 0700);
    std::ofstream(ConfigFile()) << text;
  }

  // Starts build/vantiro with these arguments (the program name comes first);
  // readOnly: a folder the program may read but not write.
  StartedProcess Start(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& extra = {},
                       const std::string& readOnly = "")
  {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      size_t eq = entry.find('=');
      vars[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
    }
    vars["XDG_CONFIG_HOME"] = home + "/config";
    vars["TMPDIR"] = home + "/tmp";
    vars["VANTIRO_FIXTURE_RECORD"] = record;
    vars["GDK_BACKEND"] = "x11";
    vars["NO_AT_BRIDGE"] = "1";
    vars.erase("VANTIRO_FIXTURE_KEEP");
    for (const auto& kv : extra)
      vars[kv.first] = kv.second;
    std::vector<std::string> env;
    for (const auto& kv : vars)
      env.push_back(kv.first + "=" + kv.second);
    std::vector<std::string> args{VANTIRO_PROGRAM};
    args.insert(args.end(), arguments.begin(), arguments.end());
    // Without a namespace of its own only the permissions keep a folder
    // from being written (which binds every user but root).
    if (!readOnly.empty() && !PrivateMountsWork())
      chmod(readOnly.c_str(), 0500);
    std::string error;
    StartedProcess process = StartProcess(Isolated(args, readOnly, smallDisk), "", &env, &error);
    EXPECT_GT(process.pid, 0) << error;
    return process;
  }

  // Waits for the program to end (killing it after timeoutMs); its exit code.
  int Finish(StartedProcess& process, int timeoutMs = 30000)
  {
    int code = -1;
    if (!WaitProcess(process, timeoutMs, &code)) {
      ADD_FAILURE() << "the start-up program did not end";
      KillProcess(process);
    }
    return code;
  }

  std::vector<Launch> Launches() const { return ReadLaunches(record); }

  std::string home;
  std::string record;
  // A folder that the program sees as a disk too small for a database.
  std::string smallDisk;
};

// The visible windows whose title matches and that belong to the process
// (this xdotool ignores --pid beside --name: the owner is checked apart).
std::string OwnWindow(const StartedProcess& process, const std::string& title)
{
  return shelltest::OwnWindow(process.pid, title);
}

bool Running(const StartedProcess& process)
{
  // A process that ended stays a zombie until Finish reaps it.
  if (kill(process.pid, 0) != 0)
    return false;
  std::string state = httptest::ReadFile("/proc/" + std::to_string(process.pid) + "/stat");
  size_t paren = state.rfind(')');
  return !(paren != std::string::npos && paren + 2 < state.size() && state[paren + 2] == 'Z');
}

// The window of the process whose title matches, waiting up to ms for it.
std::string WaitForWindow(const StartedProcess& process, const std::string& title, int ms)
{
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end && Running(process)) {
    std::string found = OwnWindow(process, title);
    if (!found.empty())
      return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return "";
}

std::map<std::string, int> Geometry(const std::string& window)
{
  std::map<std::string, int> g;
  std::string shell = Xdo({"getwindowgeometry", "--shell", window});
  size_t p = 0;
  while (p < shell.size()) {
    size_t end = shell.find('\n', p);
    std::string line = shell.substr(p, end - p);
    size_t eq = line.find('=');
    if (eq != std::string::npos)
      g[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
    p = end == std::string::npos ? shell.size() : end + 1;
  }
  return g;
}

// The program's untitled one-line window (the status window), if visible.
std::string StatusWindow(const StartedProcess& process)
{
  std::string list = Xdo({"search", "--onlyvisible", "--name", "^$"});
  size_t p = 0;
  while (p < list.size()) {
    size_t end = list.find('\n', p);
    std::string window = list.substr(p, end - p);
    p = end == std::string::npos ? list.size() : end + 1;
    if (FirstLine(Xdo({"getwindowpid", window})) != std::to_string(process.pid))
      continue;
    auto g = Geometry(window);
    if (g["HEIGHT"] > 0 && g["HEIGHT"] < 100 && g["WIDTH"] > 300)
      return window;
  }
  return "";
}

// Saves what the screen shows as a PNG artefact: the whole screen, read
// from the X server (the window manager's frames make the reported window
// positions unreliable, and the toolkit's screen copy may be stale).
std::string Screenshot(const std::string& name)
{
  Display* display = XOpenDisplay(nullptr);
  if (!display)
    return "";
  Window root = DefaultRootWindow(display);
  XWindowAttributes attributes;
  XGetWindowAttributes(display, root, &attributes);
  XImage* image = XGetImage(display, root, 0, 0, unsigned(attributes.width), unsigned(attributes.height), AllPlanes,
                            ZPixmap);
  std::string path;
  if (image) {
    wxImage out(attributes.width, attributes.height);
    for (int y = 0; y < attributes.height; ++y)
      for (int x = 0; x < attributes.width; ++x) {
        unsigned long pixel = XGetPixel(image, x, y);
        out.SetRGB(x, y, (pixel & image->red_mask) >> 16, (pixel & image->green_mask) >> 8, pixel & image->blue_mask);
      }
    XDestroyImage(image);
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
      wxInitAllImageHandlers();
    path = guitest::ArtefactFolder() + "/" + name + ".png";
    if (!out.SaveFile(wxString::FromUTF8(path.c_str()), wxBITMAP_TYPE_PNG))
      path.clear();
  }
  XCloseDisplay(display);
  return path;
}

// Types into the window as the user would, then presses Return. The window
// must have the keyboard first: the window manager gives it on activation.
void TypeAndConfirm(const std::string& window, const std::string& text, const std::string& screenshot = "")
{
  bool focused = Eventually(
      [&] {
        Xdo({"windowactivate", "--sync", window});
        Xdo({"windowfocus", "--sync", window});
        return FirstLine(Xdo({"getactivewindow"})) == window;
      },
      5000);
  EXPECT_TRUE(focused) << "the window never got the keyboard";
  // The toolkit puts the caret into the field after the window is up.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  if (!text.empty())
    Xdo({"type", "--delay", "20", text});
  if (!screenshot.empty()) {
    EXPECT_FALSE(Screenshot(screenshot).empty());
  }
  Xdo({"key", "Return"});
}

// Gives the window the keyboard and types the text (when given), then
// presses the key (when given).
void TypeAndPress(const std::string& window, const std::string& text, const std::string& key)
{
  Eventually(
      [&] {
        Xdo({"windowactivate", "--sync", window});
        Xdo({"windowfocus", "--sync", window});
        return FirstLine(Xdo({"getactivewindow"})) == window;
      },
      5000);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  if (!text.empty())
    Xdo({"type", "--delay", "20", text});
  if (!key.empty())
    Xdo({"key", key});
}

// The crash files (TOVcrash_*.dmp) in the workstation's temporary folder.
std::vector<std::string> CrashFiles(const Workstation& ws)
{
  std::vector<std::string> names;
  if (DIR* dir = opendir(ws.TempFolder().c_str())) {
    while (struct dirent* e = readdir(dir)) {
      std::string name = e->d_name;
      if (name.compare(0, 9, "TOVcrash_") == 0)
        names.push_back(name);
    }
    closedir(dir);
  }
  return names;
}

// Reads of the database after the program ended: the test attaches, looks
// and detaches again before the next start.
class Look {
 public:
  Look(const std::string& path, const char* password = "")
  {
    db_ = schematest::DefaultConnection();
    db_->Close();
    open_ = db_->Open("SYSDBA", password, path.c_str());
    EXPECT_TRUE(open_) << db_->GetErrorText();
  }
  ~Look() { db_->Close(); }
  int64_t Count(const std::string& sql) { return open_ ? schematest::Count(sql) : -1; }

 private:
  CTovDb* db_;
  bool open_;
};

class StartUp : public GuiTest {
 protected:
  void SetUp() override
  {
    GuiTest::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    program_ = httptest::ReadFile(VANTIRO_LAUNCHED_APP);
    ASSERT_FALSE(program_.empty());
  }

  // A fresh database: the open windows pass, the master word creates it.
  void FreshStart(Workstation& ws, const std::vector<std::string>& args, const std::string& shotPrefix)
  {
    StartedProcess process = ws.Start(args);
    std::string status;
    EXPECT_TRUE(Eventually([&] { return !(status = StatusWindow(process)).empty(); }, 30000))
        << "the status window shows while the database is looked for";
    if (!status.empty() && !shotPrefix.empty()) {
      EXPECT_FALSE(Screenshot(shotPrefix + "_status_window").empty());
    }
    std::string dialog = WaitForWindow(process, "Banco de dados n", 20000);
    ASSERT_FALSE(dialog.empty()) << "the master-word dialog";
    EXPECT_TRUE(Eventually([&] { return StatusWindow(process).empty(); }, 15000))
        << "the status window steps aside for the dialog";
    TypeAndConfirm(dialog, "kestrel wynd", shotPrefix.empty() ? "" : shotPrefix + "_master_word");
    EXPECT_EQ(ws.Finish(process), 0);
  }

  // The first start with version 1.0.1 in the update folder: the database is
  // created in the data folder it answers.
  std::string FirstStartFromUpdateFolder(Workstation& ws)
  {
    std::string data = ws.home + "/dados";
    std::string folder = ws.home + "/atualizacao";
    shelltest::Pack(VANTIRO_LAUNCHED_APP, "1.0.1", folder);
    FreshStart(ws, {data, "/ATUALIZAR=" + folder}, "");
    return data;
  }

  // Answers every box of the process with Return until it ends or ms pass;
  // its exit code, or -1 (and the process killed) when it did not end.
  int AnswerUntilEnd(Workstation& ws, StartedProcess& process, int ms)
  {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (Running(process) && std::chrono::steady_clock::now() < end) {
      std::string box = OwnWindow(process, "TOV Software");
      if (!box.empty()) {
        Xdo({"windowactivate", "--sync", box});
        Xdo({"windowfocus", "--sync", box});
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        Xdo({"key", "Return"});
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    return ws.Finish(process, 1000);
  }

  // A start that must be refused with a box of its own and never offer to
  // create the database.
  void ExpectRefusalBox(Workstation& ws, const std::vector<std::string>& args, const std::string& shot)
  {
    StartedProcess process = ws.Start(args);
    std::string box = WaitForWindow(process, "TOV Software", 30000);
    EXPECT_FALSE(box.empty()) << "the cause is shown";
    EXPECT_TRUE(OwnWindow(process, "Banco de dados n").empty()) << "creation is never offered";
    if (!box.empty())
      TypeAndConfirm(box, "", shot);
    EXPECT_NE(ws.Finish(process), 0);
    EXPECT_TRUE(ws.Launches().empty());
  }

  // Closes every box of the process with Escape (No to a question) until it
  // ends or ms pass; how many boxes it showed (the first one kept as the
  // screenshot shot). Its exit code in *code (-1, and the process killed,
  // when it did not end).
  int CloseBoxesUntilEnd(Workstation& ws, StartedProcess& process, int ms, const std::string& shot, int* code)
  {
    std::vector<std::string> seen;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (Running(process) && std::chrono::steady_clock::now() < end) {
      std::string box = OwnWindow(process, "TOV Software");
      if (!box.empty()) {
        if (std::find(seen.begin(), seen.end(), box) == seen.end()) {
          seen.push_back(box);
          if (seen.size() == 1 && !shot.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            Screenshot(shot);
          }
        }
        TypeAndPress(box, "", "Escape");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    *code = ws.Finish(process, 1000);
    return int(seen.size());
  }

  std::string program_;
};

TEST_F(StartUp, EmbeddedDatabaseFromCreationToUpdates)
{
  Workstation ws;
  std::string data = ws.home + "/dados";
  std::string database = data + "/TOV_Software/Dados/Vantiro.bdt";
  std::string folder = ws.home + "/atualizacao";
  shelltest::Pack(VANTIRO_LAUNCHED_APP, "1.0.1", folder);
  const std::string nonAscii = "a\xc3\xa7\xc3\xa3o";  // "ação" as the system passes it

  // A wrong master word ends the start: nothing is created, the exit code says so.
  {
    StartedProcess process = ws.Start({data, "/ATUALIZAR=" + folder});
    std::string dialog = WaitForWindow(process, "Banco de dados n", 20000);
    ASSERT_FALSE(dialog.empty());
    TypeAndConfirm(dialog, "palavra errada");
    EXPECT_NE(ws.Finish(process), 0);
    EXPECT_FALSE(httptest::FileExists(database));
    EXPECT_TRUE(ws.Launches().empty());
  }

  // The whole road: created, version read from the folder, activated,
  // extracted, launched with this program's arguments, released.
  FreshStart(ws, {data, "/ATUALIZAR=" + folder, "dois  espa\xc3\xa7os", nonAscii}, "shell_embedded");
  auto launches = ws.Launches();
  ASSERT_EQ(launches.size(), 1u);
  std::string exe = ws.TempFolder() + "Vantiro_1_0_1.exe";
  EXPECT_EQ(launches[0].cwd + "/", ws.TempFolder());
  EXPECT_EQ(launches[0].args,
            (std::vector<std::string>{exe, data, "/ATUALIZAR=" + folder, "dois  espa\xc3\xa7os", nonAscii}));
  EXPECT_TRUE(launches[0].semaphore);
  struct stat st;
  ASSERT_EQ(stat(exe.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_NE(httptest::ReadFile(ws.ConfigFile()).find("Servidor=" + data), std::string::npos);
  {
    Look look(database);
    auto rows = SistemaRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].version, 1000001);
    EXPECT_EQ(rows[0].active, "S");
    EXPECT_EQ(look.Count("SELECT COUNT(*) FROM Estacoes"), 0) << "the workstation row goes at the end";
  }

  // Second start: the extracted program is started as it is.
  ino_t inode = st.st_ino;
  StartedProcess second = ws.Start({data, "segundo"});
  EXPECT_EQ(ws.Finish(second), 0);
  launches = ws.Launches();
  ASSERT_EQ(launches.size(), 2u);
  EXPECT_EQ(launches[1].args, (std::vector<std::string>{exe, data, "segundo"}));
  ASSERT_EQ(stat(exe.c_str(), &st), 0);
  EXPECT_EQ(st.st_ino, inode) << "not written again";

  // A changed file in the temporary folder is never started: it is written again.
  {
    std::ofstream(exe, std::ios::binary | std::ios::trunc) << "#!/bin/sh\nexit 0\n";
  }
  StartedProcess third = ws.Start({data});
  EXPECT_EQ(ws.Finish(third), 0);
  EXPECT_TRUE(httptest::ReadFile(exe) == program_);
  EXPECT_EQ(ws.Launches().size(), 3u);

  // The update server offers a newer signed version: stored for the next start.
  std::string maker = shelltest::NewKey(ws.home + "/maker.key");
  shelltest::StaticServer server;
  ASSERT_TRUE(server.Start(ws.home + "/web"));
  shelltest::Pack(VANTIRO_LAUNCHED_APP, "1.0.2", server.UpdateFolder(), ws.home + "/maker.key");
  ws.WriteConfig("Servidor=" + data + "\n[Update]\nServer=" + server.Address() + "\nPublicKey=" + maker + "\n");
  // The started program releases the start-up program only once the check
  // has had time to finish: a release cuts the check short.
  StartedProcess fourth = ws.Start({data}, {{"VANTIRO_FIXTURE_DELAY_MS", "5000"}});
  EXPECT_EQ(ws.Finish(fourth), 0);
  launches = ws.Launches();
  ASSERT_EQ(launches.size(), 4u);
  EXPECT_EQ(launches[3].args[0], exe) << "this start still runs the active version";
  EXPECT_NE(server.Log().find("GET /Atualizacoes-Software/Vantiro.sig"), std::string::npos);
  {
    Look look(database);
    auto rows = SistemaRows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].version, 1000002);
    EXPECT_EQ(rows[1].active, "");
  }

  // The next start activates it and starts it; the old version is gone.
  ws.WriteConfig("Servidor=" + data + "\n");
  StartedProcess fifth = ws.Start({data});
  EXPECT_EQ(ws.Finish(fifth), 0);
  launches = ws.Launches();
  ASSERT_EQ(launches.size(), 5u);
  EXPECT_EQ(launches[4].args[0], ws.TempFolder() + "Vantiro_1_0_2.exe");
  EXPECT_FALSE(httptest::FileExists(exe));
  {
    Look look(database);
    auto rows = SistemaRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].version, 1000002);
    EXPECT_EQ(rows[0].active, "S");
  }

  // The installation asks before a new version is activated (setting 233):
  // declined, the active version starts and the new one waits; accepted, it
  // is activated. The proxy options are kept as the installation's settings.
  {
    // The settings tables came with the database.
    Look look(database);
    ASSERT_TRUE(WriteSetting(SETTING_ASK_BEFORE_ACTIVATING, CTovVar("S"), false, 0));
  }
  shelltest::Pack(VANTIRO_LAUNCHED_APP, "1.0.3", folder);
  for (bool accept : {false, true}) {
    SCOPED_TRACE(accept ? "accepted" : "declined");
    // The second time the version is already stored: no folder needed.
    StartedProcess asking = accept ? ws.Start({data})
                                   : ws.Start({data, "/ATUALIZAR=" + folder, "/PROXY=proxy.local", "/PORTA=abc"});
    std::string question = WaitForWindow(asking, "TOV Software", 20000);
    ASSERT_FALSE(question.empty()) << "the question before the activation";
    if (accept) {
      TypeAndConfirm(question, "", "shell_activation_question");
    } else {
      Xdo({"windowactivate", "--sync", question});
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      Xdo({"key", "Escape"});
    }
    EXPECT_EQ(ws.Finish(asking), 0);
    launches = ws.Launches();
    ASSERT_FALSE(launches.empty());
    EXPECT_EQ(launches.back().args[0], ws.TempFolder() + (accept ? "Vantiro_1_0_3.exe" : "Vantiro_1_0_2.exe"));
    Look look(database);
    auto rows = SistemaRows();
    ASSERT_EQ(rows.size(), accept ? 1u : 2u);
    EXPECT_EQ(rows.back().version, 1000003);
    EXPECT_EQ(rows.back().active, accept ? "S" : "");
    EXPECT_STREQ(Trim(ReadSetting(SETTING_PROXY_HOST, true, 0)).GetText(), "proxy.local");
    EXPECT_STREQ(Trim(ReadSetting(SETTING_PROXY_PORT, true, 0)).GetText(), "abc");
  }

  // A launched program that ends without releasing the semaphore still lets
  // the start-up program end. Under AddressSanitizer both programs start
  // several times slower (a start took 11.6 s on a busy machine, the run
  // being niced): the bounds are five times as long there, still far from
  // a wait that never ends.
  const int slower = childbound::kAddressSanitizer ? 5 : 1;
  auto started = std::chrono::steady_clock::now();
  StartedProcess sixth = ws.Start({data}, {{"VANTIRO_FIXTURE_KEEP", "1"}});
  EXPECT_EQ(ws.Finish(sixth, 15000 * slower), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10 * slower));
  EXPECT_EQ(ws.Launches().size(), 8u);
}

// A folder for databases on the private server, removed at the end.
class ServerPlace {
 public:
  ServerPlace()
  {
    base = fbtest::ServerFolder() + "/shell-" + std::to_string(getpid()) + "-" + std::to_string(++serial_);
    EXPECT_EQ(std::system(("mkdir -p '" + base + "/TOV_Software/Dados'").c_str()), 0);
    server = fbtest::ServerAddress() + ":" + base;
    database = server + "/TOV_Software/Dados/Vantiro.bdt";
  }
  ~ServerPlace() { httptest::RemoveTree(base); }
  bool DatabaseFileExists() const { return httptest::FileExists(base + "/TOV_Software/Dados/Vantiro.bdt"); }

  std::string base, server, database;

 private:
  static int serial_;
};
int ServerPlace::serial_ = 0;

#define REQUIRE_SERVER()                                                              \
  do {                                                                                \
    if (fbtest::ServerAddress().empty()) {                                            \
      if (std::getenv("VANTIRO_REQUIRE_DISPLAY"))                                     \
        FAIL() << "no private Firebird server (scripts/fbserver.sh start)";            \
      GTEST_SKIP() << "no private Firebird server";                                   \
    }                                                                                 \
  } while (0)

TEST_F(StartUp, NetworkServerAndExclusiveAccessElsewhere)
{
  REQUIRE_SERVER();
  std::string password = fbtest::ServerPassword();
  Workstation ws;
  ServerPlace place;
  const std::string& server = place.server;
  const std::string& database = place.database;
  std::string folder = ws.home + "/atualizacao";
  shelltest::Pack(VANTIRO_LAUNCHED_APP, "4.2.17", folder);
  std::vector<std::string> account{"/DBUSR=SYSDBA", "/DBPSW=" + password};

  std::vector<std::string> first{server};
  first.insert(first.end(), account.begin(), account.end());
  first.push_back("/ATUALIZAR=" + folder);
  FreshStart(ws, first, "shell_server");
  auto launches = ws.Launches();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].args[0], ws.TempFolder() + "Vantiro_4_2_17.exe");
  EXPECT_EQ(launches[0].args[1], server);
  EXPECT_EQ(httptest::ReadFile(ws.ConfigFile()).find("DBPSW"), std::string::npos)
      << "the password never reaches the configuration";
  {
    Look look(database, password.c_str());
    auto rows = SistemaRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].version, 4020017);
    EXPECT_EQ(rows[0].active, "S");
    EXPECT_EQ(look.Count("SELECT COUNT(*) FROM Estacoes"), 0);
  }

  // Another workstation holds exclusive access: the start is refused.
  Look holder(database, password.c_str());
  struct Release {
    ~Release()
    {
      ReleaseExclusiveAccess();
      UnregisterStation();
    }
  } release;
  RegisterStation();
  ASSERT_NE(gStationId, 0);
  {
    // Marked as the schema upkeep marks its own row; the row stays locked.
    CTovTable own;
    ASSERT_TRUE(own.Open("Estacoes", false, false, gStationTable, gStationId, gDatabase));
    own.SetField("CAD_EXC", CTovVar("S"));
    ASSERT_TRUE(own.Commit(false, true));
  }
  std::vector<std::string> again{server};
  again.insert(again.end(), account.begin(), account.end());
  StartedProcess refused = ws.Start(again);
  std::string box = WaitForWindow(refused, "TOV Software", 20000);
  EXPECT_FALSE(box.empty()) << "the refusal is shown";
  if (!box.empty())
    TypeAndConfirm(box, "", "shell_exclusive_refused");
  EXPECT_EQ(ws.Finish(refused), 1);
  EXPECT_EQ(ws.Launches().size(), 1u) << "nothing was started";
}

}  // namespace

namespace {

TEST_F(StartUp, AccentedDataFolderAndLeftoversOfAKilledStart)
{
  Workstation ws;
  const std::string data = ws.home + "/opera\xc3\xa7\xc3\xb5" "es";  // "operações" as the system passes it
  const std::string database = data + "/TOV_Software/Dados/Vantiro.bdt";
  std::string folder = ws.home + "/atualizacao";
  shelltest::Pack(VANTIRO_LAUNCHED_APP, "1.0.1", folder);
  // A start killed while writing the program left its half-written file.
  ASSERT_EQ(mkdir((ws.home + "/tmp/vantiro-" + std::to_string(getuid())).c_str(), 0700), 0);
  std::string leftover = ws.TempFolder() + ".tmp-Vantiro_1_0_1.exe.Ab12Cd";
  std::ofstream(leftover) << "meio programa";

  FreshStart(ws, {data, "/ATUALIZAR=" + folder}, "");
  EXPECT_TRUE(httptest::FileExists(database)) << "created under the accented folder";
  EXPECT_NE(httptest::ReadFile(ws.ConfigFile()).find("Servidor=" + data + "\n"), std::string::npos)
      << "kept as the system spells it";
  EXPECT_FALSE(httptest::FileExists(leftover));
  ASSERT_EQ(ws.Launches().size(), 1u);

  // The next start finds it at once: no dialog, the program is started.
  StartedProcess again = ws.Start({data});
  EXPECT_EQ(ws.Finish(again), 0);
  EXPECT_EQ(ws.Launches().size(), 2u);
}

TEST_F(StartUp, UnusableDatabasePlacesAreToldNotOfferedForCreation)
{
  Workstation ws;
  // What a kill during the creation or a full disk leaves: an empty file.
  std::string data = ws.home + "/dados";
  ASSERT_EQ(std::system(("mkdir -p '" + data + "/TOV_Software/Dados'").c_str()), 0);
  std::string database = data + "/TOV_Software/Dados/Vantiro.bdt";
  std::ofstream(database).close();
  ExpectRefusalBox(ws, {data}, "shell_not_a_database");
  EXPECT_TRUE(httptest::FileExists(database)) << "a file it did not make is left alone";

  // A link at the database's place into a folder that is not there (a share
  // not mounted, a folder moved): no creation makes a database there. Once
  // the folder is there, the database is made where the link leads.
  ASSERT_EQ(unlink(database.c_str()), 0);
  const std::string target = ws.home + "/desmontado/Vantiro.bdt";
  ASSERT_EQ(symlink(target.c_str(), database.c_str()), 0);
  ExpectRefusalBox(ws, {data}, "shell_link_to_nothing");
  struct stat link;
  EXPECT_EQ(lstat(database.c_str(), &link), 0) << "the link is left alone";
  EXPECT_FALSE(httptest::FileExists(target));

  // A data folder that cannot be one (here: a file where the folder goes).
  std::string blocked = ws.home + "/arquivo";
  std::ofstream(blocked) << "x";
  ExpectRefusalBox(ws, {blocked}, "");

  // The folder the link leads into is back.
  ASSERT_EQ(mkdir((ws.home + "/desmontado").c_str(), 0700), 0);
  const std::string folder = ws.home + "/atualizacao";
  shelltest::Pack(VANTIRO_LAUNCHED_APP, "1.0.1", folder);
  FreshStart(ws, {data, "/ATUALIZAR=" + folder}, "");
  EXPECT_TRUE(httptest::FileExists(target)) << "made where the link leads";
}

TEST_F(StartUp, DatabaseInUseByAnotherProgram)
{
  Workstation ws;
  std::string data = FirstStartFromUpdateFolder(ws);
  std::string database = data + "/TOV_Software/Dados/Vantiro.bdt";
  ASSERT_EQ(ws.Launches().size(), 1u);
  // This test's own embedded engine holds the file now.
  Look holder(database);
  StartedProcess process = ws.Start({data});
  std::string box = WaitForWindow(process, "TOV Software", 30000);
  EXPECT_FALSE(box.empty()) << "told that another program uses it";
  EXPECT_TRUE(OwnWindow(process, "Banco de dados n").empty()) << "not taken for a missing database";
  if (!box.empty())
    TypeAndConfirm(box, "", "shell_database_in_use");
  EXPECT_NE(ws.Finish(process), 0);
}

TEST_F(StartUp, ProxyOptionsAreKeptAndTheirPortHonoured)
{
  Workstation ws;
  std::string data = FirstStartFromUpdateFolder(ws);
  // The update server is reachable only through the proxy, which is a web
  // server that logs the requests it is handed.
  shelltest::StaticServer proxy;
  ASSERT_TRUE(proxy.Start(ws.home + "/proxy"));
  std::string maker = shelltest::NewKey(ws.home + "/maker.key");
  ws.WriteConfig("Servidor=" + data + "\n[Update]\nServer=atualizacoes.invalid\nPublicKey=" + maker + "\n");
  // The started program releases the start-up program only once the check
  // has had time to ask: a release cuts the check short.
  const std::map<std::string, std::string> late{{"VANTIRO_FIXTURE_DELAY_MS", "3000"}};
  StartedProcess first =
      ws.Start({data, "/PROXY=127.0.0.1", "/PORTA=" + std::to_string(proxy.port)}, late);
  EXPECT_EQ(ws.Finish(first), 0);
  EXPECT_NE(proxy.Log().find("GET http://atualizacoes.invalid/Atualizacoes-Software/Vantiro.ver"),
            std::string::npos)
      << "the port of /PORTA= is used";
  size_t requests = proxy.Log().size();

  // Kept as the installation's settings: the next start without options
  // goes through the same proxy and port.
  StartedProcess second = ws.Start({data}, late);
  EXPECT_EQ(ws.Finish(second), 0);
  EXPECT_NE(proxy.Log().find("Vantiro.ver", requests), std::string::npos);
  EXPECT_EQ(ws.Launches().size(), 3u);
}

TEST_F(StartUp, NothingStoredAndNoUpdateSourceIsToldAndFails)
{
  Workstation ws;
  std::string data = ws.home + "/dados";
  StartedProcess process = ws.Start({data});
  std::string dialog = WaitForWindow(process, "Banco de dados n", 20000);
  ASSERT_FALSE(dialog.empty());
  TypeAndConfirm(dialog, "kestrel wynd");
  std::string box = WaitForWindow(process, "TOV Software", 20000);
  EXPECT_FALSE(box.empty()) << "why nothing was started";
  if (!box.empty())
    TypeAndConfirm(box, "", "shell_nothing_to_start");
  EXPECT_NE(ws.Finish(process), 0);
  EXPECT_TRUE(ws.Launches().empty());
}

TEST_F(StartUp, ConfigurationOthersMayWriteIsRefused)
{
  Workstation ws;
  std::string data = ws.home + "/dados";
  ws.WriteConfig("Servidor=" + data + "\n[Update]\nServer=127.0.0.1:9\n");
  ASSERT_EQ(chmod((ws.home + "/config/Vantiro").c_str(), 0777), 0);
  ExpectRefusalBox(ws, {}, "shell_configuration_refused");
  EXPECT_FALSE(httptest::FileExists(data)) << "nothing was done with the planted values";
}

TEST_F(StartUp, TerminationAndCtrlCEndTheProgramPromptly)
{
  // Watchdog: a start that swallows the signal is killed after 15 s and fails.
  for (int signo : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signo == SIGTERM ? "SIGTERM" : "SIGINT");
    Workstation ws;
    StartedProcess process = ws.Start({ws.home + "/dados"});
    // By the time the dialog shows, the database engine has been loaded and
    // has tried the file: its own signal handling is in place.
    ASSERT_FALSE(WaitForWindow(process, "Banco de dados n", 20000).empty());
    auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(process.pid, signo), 0);
    EXPECT_EQ(ws.Finish(process, 15000), 128 + signo);
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(5));
    // A stop is no crash: the run's crash file goes with it.
    EXPECT_TRUE(CrashFiles(ws).empty());
  }
}

TEST_F(StartUp, ExitDoesNotHangBehindAFailingDownload)
{
  Workstation ws;
  std::string data = FirstStartFromUpdateFolder(ws);
  std::string database = data + "/TOV_Software/Dados/Vantiro.bdt";
  ASSERT_EQ(ws.Launches().size(), 1u);
  {
    // The active program no longer matches its checksum: the start fails.
    Look look(database);
    EXPECT_EQ(look.Count("SELECT COUNT(*) FROM Sistema"), 1);
    ASSERT_TRUE(schematest::Exec("UPDATE Sistema SET CAD_COD = CAD_COD + 1"));
  }
  // An update server with a newer signed version whose package comes late
  // and damaged.
  std::string maker = shelltest::NewKey(ws.home + "/maker.key");
  std::string web = ws.home + "/web";
  shelltest::Pack(VANTIRO_LAUNCHED_APP, "1.0.2", web + "/Atualizacoes-Software", ws.home + "/maker.key");
  int port = httptest::FreePort();
  std::string script =
      "import http.server, time\n"
      "class H(http.server.SimpleHTTPRequestHandler):\n"
      "  def do_GET(self):\n"
      "    if self.path.endswith('.pz1'):\n"
      "      time.sleep(2); body = b'lixo' * 100\n"
      "      self.send_response(200); self.send_header('Content-Length', str(len(body))); self.end_headers()\n"
      "      self.wfile.write(body); return\n"
      "    super().do_GET()\n"
      "http.server.ThreadingHTTPServer(('127.0.0.1', " + std::to_string(port) + "), "
      "lambda *a: H(*a, directory='" + web + "')).serve_forever()\n";
  std::string error;
  StartedProcess server = StartProcess({"python3", "-c", script}, "", nullptr, &error);
  ASSERT_GT(server.pid, 0) << error;
  struct Stop {
    StartedProcess& p;
    ~Stop() { KillProcess(p); }
  } stop{server};
  ASSERT_TRUE(httptest::WaitFor([&] { return httptest::PortAnswers(port); }));
  ws.WriteConfig("Servidor=" + data + "\n[Update]\nServer=127.0.0.1:" + std::to_string(port) +
                 "\nPublicKey=" + maker + "\n");

  // Watchdog: every box is answered; a start still alive after 60 s fails.
  StartedProcess process = ws.Start({data});
  EXPECT_EQ(AnswerUntilEnd(ws, process, 60000), 1);
  EXPECT_EQ(ws.Launches().size(), 1u) << "nothing was started";
}

// A start asked for its times (the start-up benchmark) records each phase
// once, in the order they run.
TEST_F(StartUp, PhasesAreRecordedWhenAsked)
{
  Workstation ws;
  std::string data = FirstStartFromUpdateFolder(ws);
  const std::string times = ws.home + "/fases.txt";

  StartedProcess process = ws.Start({data}, {{"VANTIRO_STARTUP_TIMES", times}});
  EXPECT_EQ(ws.Finish(process), 0);
  std::istringstream in(httptest::ReadFile(times));
  std::vector<std::string> phases;
  std::string name;
  long long ns = 0, before = 0;
  while (in >> name >> ns) {
    phases.push_back(name);
    EXPECT_GE(ns, before) << name;
    before = ns;
  }
  EXPECT_EQ(phases, (std::vector<std::string>{"main", "toolkit", "window", "attach", "upkeep", "stations",
                                              "update-check", "extraction", "spawn"}));
  ASSERT_EQ(ws.Launches().size(), 2u);
}

// A refused account and a server that does not answer are told as such,
// with the engine's words, and are never offered as a database to create.
TEST_F(StartUp, RefusedLoginAndStoppedServerAreToldNotOfferedForCreation)
{
  REQUIRE_SERVER();
  ServerPlace place;
  const std::string password = "/DBPSW=" + fbtest::ServerPassword();
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* shot;
  } cases[] = {
      {"wrong password", {place.server, "/DBUSR=SYSDBA", "/DBPSW=nao-e-a-senha"}, "shell_login_refused"},
      {"unknown account", {place.server, "/DBUSR=NINGUEM_AQUI", "/DBPSW=x"}, ""},
      {"stopped server",
       {"127.0.0.1/" + std::to_string(httptest::ClosedPort()) + ":" + place.base, "/DBUSR=SYSDBA", password},
       "shell_server_unreachable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Workstation ws;
    ExpectRefusalBox(ws, c.args, c.shot);
    EXPECT_FALSE(place.DatabaseFileExists());
  }
}

// SIGTERM and Ctrl+C let go of this workstation's row in Estacoes wherever
// the start is: while the update check hangs on a server that never answers
// (on its own thread) and during the pause after an update folder's check
// (on the main thread). A second attachment reads the table afterwards.
TEST_F(StartUp, StopSignalsLetGoOfTheWorkstationRow)
{
  REQUIRE_SERVER();
  ServerPlace place;
  Workstation ws;
  std::vector<std::string> start{place.server, "/DBUSR=SYSDBA", "/DBPSW=" + fbtest::ServerPassword()};
  std::string folder = ws.home + "/atualizacao";
  shelltest::Pack(VANTIRO_LAUNCHED_APP, "1.0.1", folder);
  std::vector<std::string> first = start;
  first.push_back("/ATUALIZAR=" + folder);
  FreshStart(ws, first, "");
  ASSERT_EQ(ws.Launches().size(), 1u);

  // An update server that takes the connection and never answers.
  int port = httptest::FreePort();
  std::string accepted = ws.home + "/aceitas.txt";
  std::string script = "import socket, time\n"
                       "s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                       "s.bind(('127.0.0.1', " + std::to_string(port) + ")); s.listen(8); held = []\n"
                       "while True:\n"
                       "  c, _ = s.accept(); held.append(c)\n"
                       "  open('" + accepted + "', 'a').write('x')\n";
  std::string error;
  StartedProcess silent = StartProcess({"python3", "-c", script}, "", nullptr, &error);
  ASSERT_GT(silent.pid, 0) << error;
  struct Stop {
    StartedProcess& p;
    ~Stop() { KillProcess(p); }
  } stop{silent};
  ASSERT_TRUE(httptest::WaitFor([&] { return httptest::PortAnswers(port); }));
  std::string hexKey(64, 'a');

  auto rows = [&] {
    Look look(place.database, fbtest::ServerPassword().c_str());
    return look.Count("SELECT COUNT(*) FROM Estacoes");
  };
  for (bool duringCheck : {true, false}) {
    for (int signo : {SIGTERM, SIGINT}) {
      SCOPED_TRACE(std::string(duringCheck ? "update check" : "pause") + (signo == SIGTERM ? ", SIGTERM" : ", SIGINT"));
      size_t launches = ws.Launches().size();
      StartedProcess process;
      if (duringCheck) {
        ws.WriteConfig("Servidor=" + place.server + "\n[Update]\nServer=127.0.0.1:" + std::to_string(port) +
                       "\nPublicKey=" + hexKey + "\n");
        size_t asked = httptest::ReadFile(accepted).size();
        // The started program stays up without releasing the semaphore: a
        // release would end the check at once.
        process = ws.Start(start, {{"VANTIRO_FIXTURE_KEEP", "stay"}});
        // The program is started and the thread waits for the answer.
        ASSERT_TRUE(Eventually(
            [&] { return ws.Launches().size() > launches && httptest::ReadFile(accepted).size() > asked; }, 30000));
      } else {
        ws.WriteConfig("Servidor=" + place.server + "\n");
        std::vector<std::string> withFolder = start;
        withFolder.push_back("/ATUALIZAR=" + folder);
        process = ws.Start(withFolder);
        // Registered; the version in the folder is stored already, so the
        // status texts pause for seconds before anything is started.
        ASSERT_TRUE(Eventually([&] { return rows() == 1; }, 30000));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(ws.Launches().size(), launches) << "still in the pause";
      }
      ASSERT_EQ(kill(process.pid, signo), 0);
      // Watchdog: a stop that hangs is killed and fails.
      EXPECT_EQ(ws.Finish(process, 15000), 128 + signo);
      for (const Launch& launch : ws.Launches())
        if (launch.pid > 0)
          kill(launch.pid, SIGKILL);
      EXPECT_EQ(rows(), 0) << "the workstation row is gone";
    }
  }
}

// SIGTERM and Ctrl+C while a thread of the program waits end it with 128 +
// the signal, never with a crash of that thread: while the update thread
// waits for the started program (which stays up without releasing the
// semaphore), while it pauses on its status texts, while the update check
// waits for a server that never answers, and while it waits for the answer
// to its box.
TEST_F(StartUp, StopSignalsWhileAThreadWaitsEndWithTheSignalsStatus)
{
  Workstation ws;
  std::string data = FirstStartFromUpdateFolder(ws);
  ASSERT_EQ(ws.Launches().size(), 1u);

  // The maker's update server: it answers the stored version, signed, and
  // notes each request; a second one takes connections and never answers.
  std::string maker = shelltest::NewKey(ws.home + "/maker.key");
  std::string web = ws.home + "/web";
  shelltest::Pack(VANTIRO_LAUNCHED_APP, "1.0.1", web + "/Atualizacoes-Software", ws.home + "/maker.key");
  int port = httptest::FreePort();
  std::string asked = ws.home + "/pedidos.txt";
  std::string script =
      "import http.server\n"
      "class H(http.server.SimpleHTTPRequestHandler):\n"
      "  def do_GET(self):\n"
      "    super().do_GET(); open('" + asked + "', 'a').write(self.path + '\\n')\n"
      "http.server.ThreadingHTTPServer(('127.0.0.1', " + std::to_string(port) + "), "
      "lambda *a: H(*a, directory='" + web + "')).serve_forever()\n";
  int silentPort = httptest::FreePort();
  std::string accepted = ws.home + "/aceitas.txt";
  std::string silentScript = "import socket\n"
                             "s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                             "s.bind(('127.0.0.1', " + std::to_string(silentPort) + ")); s.listen(8); held = []\n"
                             "while True:\n"
                             "  c, _ = s.accept(); held.append(c)\n"
                             "  open('" + accepted + "', 'a').write('x')\n";
  std::string error;
  StartedProcess server = StartProcess({"python3", "-c", script}, "", nullptr, &error);
  ASSERT_GT(server.pid, 0) << error;
  StartedProcess silent = StartProcess({"python3", "-c", silentScript}, "", nullptr, &error);
  ASSERT_GT(silent.pid, 0) << error;
  struct Stop {
    StartedProcess& a;
    StartedProcess& b;
    ~Stop()
    {
      KillProcess(a);
      KillProcess(b);
    }
  } stop{server, silent};
  ASSERT_TRUE(httptest::WaitFor([&] { return httptest::PortAnswers(port); }));
  ASSERT_TRUE(httptest::WaitFor([&] { return httptest::PortAnswers(silentPort); }));

  auto stayingPrograms = [&] {
    for (const Launch& launch : ws.Launches())
      if (launch.pid > 0)
        kill(launch.pid, SIGKILL);
  };
  struct Reap {
    std::function<void()> run;
    ~Reap() { run(); }
  } reap{stayingPrograms};

  enum Phase { kWait, kPause, kCheck };
  struct Case {
    const char* what;
    Phase phase;
    int signo;
  } cases[] = {
      // The wait is where the semaphore is in use: a few tries each.
      {"wait for the started program", kWait, SIGTERM}, {"wait for the started program", kWait, SIGTERM},
      {"wait for the started program", kWait, SIGTERM}, {"wait for the started program", kWait, SIGINT},
      {"wait for the started program", kWait, SIGINT},  {"pause", kPause, SIGTERM},
      {"pause", kPause, SIGINT},                         {"update check", kCheck, SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + (c.signo == SIGTERM ? ", SIGTERM" : ", SIGINT"));
    size_t launches = ws.Launches().size();
    // The started program stays up without releasing the semaphore: a
    // release would end the pause and the check at once.
    std::map<std::string, std::string> extra{{"VANTIRO_FIXTURE_KEEP", "stay"}};
    size_t before = 0;
    if (c.phase == kWait) {
      ws.WriteConfig("Servidor=" + data + "\n");
    } else if (c.phase == kPause) {
      ws.WriteConfig("Servidor=" + data + "\n[Update]\nServer=127.0.0.1:" + std::to_string(port) +
                     "\nPublicKey=" + maker + "\n");
      before = httptest::ReadFile(asked).size();
    } else {
      ws.WriteConfig("Servidor=" + data + "\n[Update]\nServer=127.0.0.1:" + std::to_string(silentPort) +
                     "\nPublicKey=" + maker + "\n");
      before = httptest::ReadFile(accepted).size();
    }
    StartedProcess process = ws.Start({data}, extra);
    if (c.phase == kWait) {
      // Without an update server the thread goes straight to its wait.
      ASSERT_TRUE(Eventually([&] { return ws.Launches().size() > launches; }, 30000));
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    } else if (c.phase == kPause) {
      // The answer and its signature read: "Versão atualizada..." for seconds.
      ASSERT_TRUE(Eventually(
          [&] { return httptest::ReadFile(asked).substr(before).find(".vsg") != std::string::npos; }, 30000));
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    } else {
      ASSERT_TRUE(Eventually([&] { return httptest::ReadFile(accepted).size() > before; }, 30000));
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    ASSERT_TRUE(Running(process)) << "the program is still in that phase";
    ASSERT_EQ(kill(process.pid, c.signo), 0);
    // Watchdog: a stop that hangs is killed and fails.
    EXPECT_EQ(ws.Finish(process, 15000), 128 + c.signo);
    stayingPrograms();
  }

  // A first start whose download fails: the update thread tells why in a box
  // and waits for the answer.
  Workstation first;
  std::string fresh = first.home + "/dados";
  first.WriteConfig("Servidor=" + fresh + "\n[Update]\nServer=127.0.0.1:" + std::to_string(port) + "\n");
  StartedProcess process = first.Start({fresh});
  // A step that fails leaves no program behind: its output would keep the
  // test from ending.
  struct FirstStartEnds {
    StartedProcess& process;
    ~FirstStartEnds()
    {
      if (Running(process))
        KillProcess(process);
    }
  } firstStartEnds{process};
  std::string dialog = WaitForWindow(process, "Banco de dados n", 30000);
  ASSERT_FALSE(dialog.empty()) << "the master-word dialog";
  TypeAndConfirm(dialog, "kestrel wynd");
  // The new database is made first, which takes a while on a busy machine.
  ASSERT_FALSE(WaitForWindow(process, "TOV Software", 120000).empty()) << "the update thread's box";
  ASSERT_EQ(kill(process.pid, SIGTERM), 0);
  EXPECT_EQ(first.Finish(process, 15000), 128 + SIGTERM);
}

// A configuration folder that cannot be written is told in a box naming it
// and the cause; what it holds still serves and the start goes on.
TEST_F(StartUp, ConfigurationFolderThatCannotBeWrittenIsTold)
{
  Workstation ws;
  std::string data = ws.home + "/dados";
  ws.WriteConfig("Servidor=" + data + "\n");
  std::string folder = ws.home + "/config/Vantiro";
  struct Restore {
    std::string folder;
    ~Restore() { chmod(folder.c_str(), 0700); }
  } restore{folder};
  StartedProcess process = ws.Start({ws.home + "/outros-dados"}, {}, folder);
  std::string box = WaitForWindow(process, "TOV Software", 20000);
  ASSERT_FALSE(box.empty()) << "the folder and the cause are shown";
  TypeAndConfirm(box, "", "shell_configuration_read_only");
  EXPECT_TRUE(Eventually([&] { return !StatusWindow(process).empty(); }, 30000)) << "the start goes on";
  ASSERT_TRUE(Running(process));
  ASSERT_EQ(kill(process.pid, SIGTERM), 0);
  EXPECT_EQ(ws.Finish(process, 15000), 128 + SIGTERM);
  EXPECT_EQ(httptest::ReadFile(ws.ConfigFile()), "Servidor=" + data + "\n") << "nothing was written";
}

// A first start on a disk without room for the database: the user is told
// so once, in the question whether to try again; after No nothing more is
// shown and the start ends.
TEST_F(StartUp, AFullDiskAtTheFirstStartIsToldOnce)
{
  if (!PrivateMountsWork())
    GTEST_SKIP() << "no mount namespaces here";
  Workstation ws;
  const std::string data = ws.home + "/dados";
  ASSERT_EQ(mkdir(data.c_str(), 0700), 0);
  ws.smallDisk = data;
  StartedProcess process = ws.Start({data});
  std::string dialog = WaitForWindow(process, "Banco de dados n", 30000);
  ASSERT_FALSE(dialog.empty()) << "the master-word dialog";
  TypeAndConfirm(dialog, "kestrel wynd");
  int code = 0;
  EXPECT_EQ(CloseBoxesUntilEnd(ws, process, 60000, "shell_full_disk", &code), 1)
      << "the full disk, told once (no second box about a missing file)";
  EXPECT_NE(code, 0);
  EXPECT_NE(code, -1) << "the start ended after No";
  EXPECT_TRUE(ws.Launches().empty());
}

// Two first starts at once, both given the master word: one creates the
// database; the other finds it made and opens it. On the embedded engine
// the first start holds it (its file is one program's at a time), which the
// second says once; on a server the second goes on with it. The database
// the first made stays whole.
TEST_F(StartUp, TwoFirstStartsAtOnceCreateTheDatabaseOnce)
{
  const bool server = !fbtest::ServerAddress().empty();
  for (bool onServer : {false, true}) {
    if (onServer && !server)
      continue;
    SCOPED_TRACE(onServer ? "server" : "embedded");
    Workstation first, second;
    ServerPlace place;
    const std::string data = onServer ? place.server : first.home + "/dados";
    const std::string database = data + "/TOV_Software/Dados/Vantiro.bdt";
    const std::string folder = first.home + "/atualizacao";
    shelltest::Pack(VANTIRO_LAUNCHED_APP, "1.0.1", folder);
    std::vector<std::string> args{data, "/ATUALIZAR=" + folder};
    if (onServer) {
      args.push_back("/DBUSR=SYSDBA");
      args.push_back("/DBPSW=" + fbtest::ServerPassword());
    }
    // The programs stay up without letting go: each start keeps the
    // database meanwhile.
    const std::map<std::string, std::string> stay{{"VANTIRO_FIXTURE_KEEP", "stay"}};
    StartedProcess one = first.Start(args, stay);
    StartedProcess two = second.Start(args, stay);
    std::string dialogOne = WaitForWindow(one, "Banco de dados n", 30000);
    std::string dialogTwo = WaitForWindow(two, "Banco de dados n", 30000);
    ASSERT_FALSE(dialogOne.empty());
    ASSERT_FALSE(dialogTwo.empty());
    // The word goes into both dialogs first; the second confirms once the
    // first made the database and launched its program (while it works, its
    // status window keeps the keyboard).
    TypeAndPress(dialogTwo, "kestrel wynd", "");
    TypeAndPress(dialogOne, "kestrel wynd", "Return");
    ASSERT_TRUE(Eventually([&] { return first.Launches().size() == 1; }, 60000)) << "the first start goes on";
    // On a loaded machine the first start's status window may still take the
    // keyboard for a moment: the word is confirmed until the dialog goes.
    EXPECT_TRUE(Eventually(
        [&] {
          if (OwnWindow(two, "Banco de dados n").empty())
            return true;
          TypeAndPress(dialogTwo, "", "Return");
          std::this_thread::sleep_for(std::chrono::milliseconds(1500));
          return OwnWindow(two, "Banco de dados n").empty();
        },
        30000))
        << "the second start's dialog takes the word";

    if (onServer) {
      EXPECT_TRUE(Eventually([&] { return second.Launches().size() == 1; }, 60000))
          << "the second opens the database made and goes on";
      EXPECT_TRUE(OwnWindow(two, "TOV Software").empty()) << "nothing to tell";
      ASSERT_EQ(kill(two.pid, SIGTERM), 0);
      EXPECT_EQ(second.Finish(two, 15000), 128 + SIGTERM);
    } else {
      int code = 0;
      EXPECT_EQ(CloseBoxesUntilEnd(second, two, 60000, "shell_created_by_another_start", &code), 1)
          << "one box: made by the other start, which holds it";
      EXPECT_NE(code, 0);
      EXPECT_NE(code, -1);
      EXPECT_TRUE(second.Launches().empty());
    }

    ASSERT_EQ(kill(one.pid, SIGTERM), 0);
    EXPECT_EQ(first.Finish(one, 15000), 128 + SIGTERM);
    for (Workstation* ws : {&first, &second})
      for (const Launch& launch : ws->Launches())
        if (launch.pid > 0)
          kill(launch.pid, SIGKILL);
    Look look(database, onServer ? fbtest::ServerPassword().c_str() : "");
    EXPECT_EQ(SistemaRows().size(), 1u) << "the first start's database, whole";
  }
}

}  // namespace

namespace {

// tests/fixtures/update_server.py: the update files of a folder, continued
// from the byte asked for; silent, slow or stalling on request. Its log has
// a line per request: the path and the Range asked ("-": none).
class UpdateServer {
 public:
  ~UpdateServer() { KillProcess(process_); }
  bool Start(const std::string& folder, const std::vector<std::string>& options = {})
  {
    log = folder + ".log";
    std::string portFile = folder + ".port";
    unlink(portFile.c_str());
    unlink(log.c_str());
    std::vector<std::string> args{"python3", std::string(VANTIRO_TEST_FIXTURES) + "/update_server.py",
                                  "--port-file", portFile, "--folder", folder, "--log", log};
    args.insert(args.end(), options.begin(), options.end());
    std::string error;
    process_ = StartProcess(args, "", nullptr, &error);
    if (process_.pid <= 0 || !httptest::WaitFor([&] { return httptest::FileExists(portFile); }))
      return false;
    port = std::atoi(httptest::ReadFile(portFile).c_str());
    return port > 0;
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port); }
  std::string Log() const { return httptest::ReadFile(log); }

  int port = 0;
  std::string log;

 private:
  StartedProcess process_;
};

int64_t MonotonicNs()
{
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// The moment (CLOCK_MONOTONIC) the last started fixture released the semaphore.
int64_t LastReleaseNs(const Workstation& ws)
{
  std::string text = httptest::ReadFile(ws.record);
  size_t at = text.rfind("released_ns ");
  return at == std::string::npos ? 0 : std::atoll(text.c_str() + at + 12);
}

// The started program's release ends the start-up program at once, whatever
// the update check is doing: after an up-to-date answer (its status pauses
// are cut short), while a server that took the connection never answers, and
// in the middle of a download, which is kept in the private temporary folder
// and continued from where it stopped by a later check (never fetched again
// from its first byte), then stored whole.
TEST_F(StartUp, ReleaseDoesNotWaitForTheUpdateCheck)
{
  Workstation ws;
  std::string data = FirstStartFromUpdateFolder(ws);
  ASSERT_EQ(ws.Launches().size(), 1u);
  std::string maker = shelltest::NewKey(ws.home + "/maker.key");
  // The stored version, and a newer one whose package is large enough to be
  // cut in the middle.
  std::string same = ws.home + "/mesma";
  shelltest::Pack(VANTIRO_LAUNCHED_APP, "1.0.1", same + "/Atualizacoes-Software", ws.home + "/maker.key");
  std::string newer = ws.home + "/nova";
  shelltest::Pack(VANTIRO_SAMPLE, "1.0.2", newer + "/Atualizacoes-Software", ws.home + "/maker.key");
  const int64_t packageBytes =
      int64_t(httptest::ReadFile(newer + "/Atualizacoes-Software/Vantiro.pz1").size());
  ASSERT_GT(packageBytes, 200000);
  const std::string kept = ws.TempFolder() + "Atualizacao-Vantiro.pz1.parcial";
  const int slower = childbound::kAddressSanitizer ? 5 : 1;

  struct Case {
    const char* what;
    std::string folder;
    std::vector<std::string> options;
  } cases[] = {
      {"up-to-date server", same, {}},
      {"silent server", ws.home + "/muda", {"--silent"}},
      {"download cut by the release", newer, {"--stall-after", "100000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UpdateServer server;
    ASSERT_TRUE(server.Start(c.folder, c.options));
    ws.WriteConfig("Servidor=" + data + "\n[Update]\nServer=" + server.Address() + "\nPublicKey=" + maker + "\n");
    size_t launches = ws.Launches().size();
    // The release comes a second after the start: the check is in its pause,
    // waiting for the answer, or in the middle of the download.
    StartedProcess process = ws.Start({data}, {{"VANTIRO_FIXTURE_DELAY_MS", "1000"}});
    // Watchdog: today's start-up program waits for the whole check (8 s of
    // pauses, a minute for the silent server).
    EXPECT_EQ(ws.Finish(process, 30000), 0);
    int64_t ended = MonotonicNs();
    ASSERT_EQ(ws.Launches().size(), launches + 1);
    int64_t released = LastReleaseNs(ws);
    ASSERT_GT(released, 0);
    EXPECT_LT(ended - released, 2000000000LL * slower) << "ended " << (ended - released) / 1000000 << " ms after the release";
    EXPECT_NE(server.Log(), "") << "the check had begun";
  }
  // What arrived of the package before the release is kept.
  int64_t have = int64_t(httptest::ReadFile(kept).size());
  EXPECT_GT(have, 0);
  EXPECT_LE(have, 100000);

  // The next check continues it: the started program here stays up without
  // releasing, so the check runs to its end, and the version is stored whole;
  // then the program ends, and with it the start-up program.
  UpdateServer server;
  ASSERT_TRUE(server.Start(newer));
  ws.WriteConfig("Servidor=" + data + "\n[Update]\nServer=" + server.Address() + "\nPublicKey=" + maker + "\n");
  size_t launches = ws.Launches().size();
  StartedProcess process = ws.Start({data}, {{"VANTIRO_FIXTURE_KEEP", "stay"}});
  ASSERT_TRUE(Eventually([&] { return ws.Launches().size() > launches; }, 30000));
  EXPECT_TRUE(Eventually([&] { return !httptest::FileExists(kept); }, 30000)) << "the download was checked";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  kill(ws.Launches().back().pid, SIGKILL);
  EXPECT_EQ(ws.Finish(process, 60000), 0);
  EXPECT_NE(server.Log().find("/Atualizacoes-Software/Vantiro.pz1 bytes=" + std::to_string(have) + "-"),
            std::string::npos)
      << server.Log();
  EXPECT_EQ(server.Log().find("/Atualizacoes-Software/Vantiro.pz1 -"), std::string::npos) << "never from the start";
  EXPECT_FALSE(httptest::FileExists(kept)) << "done with once stored";
  {
    Look look(data + "/TOV_Software/Dados/Vantiro.bdt");
    auto rows = SistemaRows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].version, 1000002);
    EXPECT_EQ(rows[1].active, "");
  }
}

}  // namespace

namespace {

// The stored version that the process parent started (the customers sample
// started by build/vantiro, once it runs as "Vantiro_*.exe"), looked for in
// tight steps for at most ms; 0 if none.
pid_t ChildOf(pid_t parent, int ms)
{
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (DIR* dir = opendir("/proc")) {
      while (struct dirent* e = readdir(dir)) {
        pid_t pid = pid_t(std::atoi(e->d_name));
        if (pid <= 0)
          continue;
        std::string stat = httptest::ReadFile("/proc/" + std::to_string(pid) + "/stat");
        size_t paren = stat.rfind(')');
        if (paren == std::string::npos)
          continue;
        int ppid = 0;
        char state = 0;
        if (std::sscanf(stat.c_str() + paren + 1, " %c %d", &state, &ppid) == 2 && ppid == parent &&
            httptest::ReadFile("/proc/" + std::to_string(pid) + "/cmdline").find("/Vantiro_") != std::string::npos) {
          closedir(dir);
          return pid;
        }
      }
      closedir(dir);
    }
    usleep(200);
  }
  return 0;
}

// The loader semaphore's file as the process sees it (its /dev/shm may be
// a private one).
std::string SemaphoreFileOf(pid_t pid)
{
  return "/proc/" + std::to_string(pid) + "/root/dev/shm/sem.Vantiro_Loader_Semaphore." + std::to_string(geteuid());
}

class SampleStart : public StartUp {
 protected:
  // The sample stored as a version and started once through build/vantiro on
  // a new database: it makes its table (the master word answers the upkeep's
  // question) and shows its main window, which is then closed.
  std::string FirstStartWithTheSample(Workstation& ws)
  {
    std::string data = ws.home + "/dados";
    std::string folder = ws.home + "/atualizacao";
    shelltest::Pack(VANTIRO_SAMPLE, "1.0.2", folder);
    StartedProcess process = ws.Start({data, "/ATUALIZAR=" + folder});
    std::string dialog = WaitForWindow(process, "Banco de dados n", 30000);
    EXPECT_FALSE(dialog.empty()) << "the master-word dialog";
    if (dialog.empty())
      return data;
    TypeAndConfirm(dialog, "kestrel wynd");
    StartedProcess sample{ChildOf(process.pid, 120000)};
    EXPECT_GT(sample.pid, 0) << "the sample was started";
    EXPECT_EQ(ws.Finish(process, 60000), 0);
    std::string question = WaitForWindow(sample, "Tabela n|Gerador n|ndice n", 60000);
    EXPECT_FALSE(question.empty()) << "the sample's first schema change asks the password";
    if (!question.empty())
      TypeAndConfirm(question, "KESTREL WYND");
    EXPECT_FALSE(WaitForWindow(sample, "Clientes - exemplo Vantiro", 60000).empty());
    kill(sample.pid, SIGTERM);
    EXPECT_TRUE(Eventually([&] { return !Running(sample); }, 15000));
    return data;
  }
};

// A program handed a database (VANTIRO_DATABASE) that cannot be opened ends
// with a box saying so; it never makes a database of its own, though it was
// given a folder and the start-up program it names is no longer there: a
// missing database, and a handed value that is no text of this system (bytes
// that are no UTF-8) alike.
TEST_F(SampleStart, HandedDatabaseThatCannotBeOpenedEndsTheProgram)
{
  Workstation ws;
  // A start-up program that has ended: a process number nobody has now.
  StartedProcess gone = StartProcess({"true"}, "", nullptr, nullptr);
  int code = 0;
  WaitProcess(gone, -1, &code);
  struct Case {
    const char* what;
    std::string handed;
  } cases[] = {
      {"missing database", ws.home + "/nada/TOV_Software/Dados/Vantiro.bdt"},
      {"no UTF-8", ws.home + "/nada\xff/Vantiro.bdt"},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string folder = ws.home + "/pasta" + std::to_string(round++);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      env.emplace_back(*e);
    env.push_back("XDG_CONFIG_HOME=" + ws.home + "/config");
    env.push_back("VANTIRO_DATABASE=" + c.handed);
    env.push_back("VANTIRO_STARTUP_PID=" + std::to_string(gone.pid));
    std::string error;
    StartedProcess sample = StartProcess({VANTIRO_SAMPLE, folder}, "", &env, &error);
    ASSERT_GT(sample.pid, 0) << error;
    std::string box = WaitForWindow(sample, "TOV Software", 30000);
    EXPECT_FALSE(box.empty()) << "the reason is told";
    EXPECT_TRUE(OwnWindow(sample, "Clientes - exemplo Vantiro").empty());
    if (!box.empty())
      TypeAndConfirm(box, "", "sample_handed_database_missing");
    EXPECT_NE(ws.Finish(sample, 15000), 0);
    EXPECT_FALSE(httptest::FileExists(folder + "/clientes.fdb")) << "no database of its own";
    EXPECT_FALSE(httptest::FileExists(ws.home + "/nada")) << "nor the handed one created";
  }
}

// A stop signal to build/vantiro the moment it starts the sample: whether it
// has ended by the time the sample looks (the sample's parent is then
// another process) or is still ending (its semaphore already gone), the
// sample goes on with the database it was handed: no refusal, no database
// of its own. The sample is held (SIGSTOP) from its first moment so that
// each state is met for sure.
TEST_F(SampleStart, StopSignalAtTheHandOverLeavesTheSampleOnTheHandedDatabase)
{
  Workstation ws;
  std::string data = FirstStartWithTheSample(ws);
  ASSERT_FALSE(HasFailure());
  for (bool stillEnding : {false, true}) {
    SCOPED_TRACE(stillEnding ? "start-up program still ending" : "start-up program ended");
    StartedProcess loader = ws.Start({data});
    StartedProcess sample{ChildOf(loader.pid, 60000)};
    ASSERT_GT(sample.pid, 0);
    ASSERT_EQ(kill(sample.pid, SIGSTOP), 0);
    struct Reap {
      StartedProcess& sample;
      ~Reap()
      {
        kill(sample.pid, SIGCONT);
        kill(sample.pid, SIGKILL);
      }
    } reap{sample};
    std::string semaphore = SemaphoreFileOf(loader.pid);
    ASSERT_TRUE(Eventually([&] { return httptest::FileExists(semaphore); }, 10000));
    ASSERT_EQ(kill(loader.pid, SIGTERM), 0);
    bool caught = false;
    if (stillEnding) {
      // The stop's first step removes the semaphore's name; the program is
      // held right then, before it has ended.
      auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (httptest::FileExists(semaphore) && std::chrono::steady_clock::now() < end)
        usleep(100);
      caught = kill(loader.pid, SIGSTOP) == 0 && Running(loader);
      if (caught) {
        kill(sample.pid, SIGCONT);
        // The sample finds the name gone and the start-up program alive: it
        // waits for its end instead of refusing.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        EXPECT_TRUE(OwnWindow(sample, "TOV Software").empty()) << "not refused";
        EXPECT_TRUE(Running(sample));
        kill(loader.pid, SIGCONT);
      } else {
        std::cout << "[ INFO     ] the start-up program ended before it could be held\n";
      }
    }
    EXPECT_EQ(ws.Finish(loader, 15000), 128 + SIGTERM);
    kill(sample.pid, SIGCONT);
    std::string box;
    std::string window;
    Eventually(
        [&] {
          box = OwnWindow(sample, "TOV Software");
          window = OwnWindow(sample, "Clientes - exemplo Vantiro");
          return !box.empty() || !window.empty() || !Running(sample);
        },
        60000);
    EXPECT_TRUE(box.empty()) << "the sample refused to start";
    if (!box.empty()) {
      EXPECT_FALSE(Screenshot(std::string("sample_refused_") + (caught ? "ending" : "ended")).empty());
    }
    EXPECT_FALSE(window.empty()) << "the sample's main window";
    EXPECT_FALSE(httptest::FileExists(data + "/clientes.fdb")) << "no database of its own in its first argument";
    kill(sample.pid, SIGTERM);
    EXPECT_TRUE(Eventually([&] { return !Running(sample); }, 15000));
  }
}

}  // namespace

namespace {

// A child of parent other than other whose command line holds text; 0 if none.
pid_t ChildRunning(pid_t parent, const std::string& text, pid_t other)
{
  pid_t found = 0;
  if (DIR* dir = opendir("/proc")) {
    while (struct dirent* e = readdir(dir)) {
      pid_t pid = pid_t(std::atoi(e->d_name));
      if (pid <= 0 || pid == other)
        continue;
      std::string stat = httptest::ReadFile("/proc/" + std::to_string(pid) + "/stat");
      size_t paren = stat.rfind(')');
      int ppid = 0;
      char state = 0;
      if (paren != std::string::npos && std::sscanf(stat.c_str() + paren + 1, " %c %d", &state, &ppid) == 2 &&
          ppid == parent &&
          httptest::ReadFile("/proc/" + std::to_string(pid) + "/cmdline").find(text) != std::string::npos) {
        found = pid;
        break;
      }
    }
    closedir(dir);
  }
  return found;
}

// The visible windows with this title, whoever owns them.
std::vector<std::string> WindowsTitled(const std::string& title)
{
  std::vector<std::string> out;
  std::string list = Xdo({"search", "--onlyvisible", "--name", title});
  for (size_t p = 0; p < list.size();) {
    size_t end = list.find('\n', p);
    std::string window = list.substr(p, end - p);
    if (!window.empty())
      out.push_back(window);
    p = end == std::string::npos ? list.size() : end + 1;
  }
  return out;
}

// Two starts of the same user at once (a double click), each on a database
// of its own and both seeing one /dev/shm, as on a desktop: they share the
// loader semaphore's name. Each start's sample shows its main window
// promptly: none is refused, none waits for the other start.
TEST_F(SampleStart, TwoStartsOfTheSameUserAtOnceBothStart)
{
  if (!PrivateMountsWork())
    GTEST_SKIP() << "no private /dev/shm for the two starts";
  Workstation a;
  Workstation b;
  std::string dataA = FirstStartWithTheSample(a);
  std::string dataB = FirstStartWithTheSample(b);
  ASSERT_FALSE(HasFailure());
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    env.emplace_back(*e);
  env.push_back("GDK_BACKEND=x11");
  env.push_back("NO_AT_BRIDGE=1");
  auto startOf = [](const Workstation& ws, const std::string& data) {
    return "env XDG_CONFIG_HOME='" + ws.home + "/config' TMPDIR='" + ws.home + "/tmp' '" + VANTIRO_PROGRAM + "' '" +
           data + "' &\n";
  };
  // The second start comes while the first still waits for its sample, and
  // each sample is held from its first moment: the first sample's release
  // then meets two start-up programs sharing one semaphore, and the second
  // sample looks after that.
  const std::string go = a.home + "/go";
  std::string script = "mount -t tmpfs -o mode=1777 tmpfs /dev/shm || exit 97\n" + startOf(a, dataA) +
                       "while [ ! -e '" + go + "' ]; do sleep 0.02; done\n" + startOf(b, dataB) + "wait\n";
  std::string error;
  StartedProcess both =
      StartProcess({"unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", script}, "", &env, &error);
  ASSERT_GT(both.pid, 0) << error;
  auto loaderOf = [&](pid_t other) {
    pid_t found = 0;
    Eventually(
        [&] {
          found = ChildRunning(both.pid, VANTIRO_PROGRAM, other);
          return found > 0;
        },
        30000);
    return found;
  };
  StartedProcess loaderA{loaderOf(0)};
  ASSERT_GT(loaderA.pid, 0);
  StartedProcess sampleA{ChildOf(loaderA.pid, 60000)};
  ASSERT_GT(sampleA.pid, 0);
  kill(sampleA.pid, SIGSTOP);
  std::ofstream(go) << "1";
  StartedProcess loaderB{loaderOf(loaderA.pid)};
  ASSERT_GT(loaderB.pid, 0);
  StartedProcess sampleB{ChildOf(loaderB.pid, 60000)};
  ASSERT_GT(sampleB.pid, 0);
  kill(sampleB.pid, SIGSTOP);
  ASSERT_TRUE(Running(loaderA)) << "the first start still waits for its sample";
  kill(sampleA.pid, SIGCONT);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  kill(sampleB.pid, SIGCONT);
  std::vector<std::string> windows;
  std::vector<std::string> boxes;
  Eventually(
      [&] {
        windows = WindowsTitled("Clientes - exemplo Vantiro");
        boxes = WindowsTitled("TOV Software");
        return windows.size() >= 2 || !boxes.empty();
      },
      30000);
  EXPECT_EQ(windows.size(), 2u) << "both samples' main windows";
  EXPECT_TRUE(boxes.empty()) << "a start was refused";
  if (windows.size() != 2 || !boxes.empty())
    Screenshot("two_starts_of_one_user");
  for (pid_t pid : {sampleA.pid, sampleB.pid})
    kill(pid, SIGTERM);
  int code = 0;
  if (!WaitProcess(both, 30000, &code)) {
    ADD_FAILURE() << "the starts did not end";
    KillProcess(both);
  }
  for (pid_t pid : {sampleA.pid, sampleB.pid})
    kill(pid, SIGKILL);
}

}  // namespace

// What a user waits for at every start: the wall time from starting
// build/vantiro to the moment the launched program releases the loader
// semaphore, on an up-to-date embedded database with the version already
// extracted, and where that time goes (the program records its phases in
// the file VANTIRO_STARTUP_TIMES names); against the floor of the same work
// done bare: the toolkit started and one window shown by a bare program,
// one attachment with one query and a detach by isql-fb, plus starting the
// launched program directly and waiting for its release.
//
//   startup_bench [BUILD_DIR]     (default: the folder above this program's)
//   startup_bench --window        (the bare program: prints when its window shows)
//
// Needs a display (DISPLAY; scripts/display.sh starts Xvfb) and xdotool for
// the one-time creation of the database, whose master word it types.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/stattext.h>

#include "bench/benchutil.h"
#include "platform/process.h"
#include "platform/semaphore.h"

namespace {

const int kRounds = 15;
const char* const kMasterWord = "BANCADA";

int64_t MonotonicNs()
{
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

std::string ReadFile(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

[[noreturn]] void Die(const std::string& what)
{
  std::fprintf(stderr, "startup_bench: %s\n", what.c_str());
  std::exit(1);
}

// The release time of the last launch the fixture recorded.
int64_t LastRelease(const std::string& record)
{
  std::string text = ReadFile(record);
  size_t p = text.rfind("released_ns ");
  return p == std::string::npos ? 0 : std::atoll(text.c_str() + p + 12);
}

double Median(std::vector<double> v)
{
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The floor's window: the toolkit started, one frame with a text shown and
// drawn, then the moment printed and the program ended.
class FloorApp : public wxApp {
 public:
  bool OnInit() override
  {
    auto* frame = new wxFrame(nullptr, wxID_ANY, wxString::FromAscii("Vantiro"));
    new wxStaticText(frame, wxID_ANY, wxString::FromAscii("Inicializando..."));
    frame->Show();
    frame->Update();
    Yield(true);
    std::printf("shown_ns %lld\n", static_cast<long long>(MonotonicNs()));
    std::fflush(stdout);
    frame->Destroy();
    return false;
  }
};

// The phases the start-up program records, in their order, each timed from
// the one before it (the first from the start of the process).
struct Phase {
  const char* mark;
  const char* title;
};
const Phase kPhases[] = {
    {"main", "program loaded (libraries, static objects)"},
    {"toolkit", "toolkit start"},
    {"window", "settings, error report, status window shown"},
    {"attach", "database attach"},
    {"upkeep", "schema upkeep"},
    {"stations", "workstation registered, others checked"},
    {"update-check", "update check"},
    {"extraction", "activation, extraction"},
    {"spawn", "spawn"},
};
const size_t kPhaseCount = sizeof kPhases / sizeof kPhases[0];

// The time of each mark in the file, or 0 when it is missing.
std::vector<int64_t> PhaseTimes(const std::string& path)
{
  std::vector<int64_t> times(kPhaseCount, 0);
  std::istringstream in(ReadFile(path));
  std::string name;
  long long ns = 0;
  while (in >> name >> ns)
    for (size_t i = 0; i < kPhaseCount; ++i)
      if (name == kPhases[i].mark)
        times[i] = ns;
  return times;
}

std::string Run(const std::vector<std::string>& args, int* code)
{
  std::string out, error;
  if (RunPiped(args, "", &out, 60000, "", nullptr, code, &error) != PipedStatus::OK)
    Die("cannot run " + args[0] + ": " + error);
  return out;
}

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(FloorApp);

int main(int argc, char** argv)
{
  if (argc > 1 && std::string(argv[1]) == "--window") {
    wxEntry(argc, argv);
    return 0;
  }
  std::string build;
  if (argc > 1) {
    build = argv[1];
  } else {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
      Die("cannot find this program");
    self[n] = 0;
    build = self;
    build = build.substr(0, build.rfind('/'));
    build = build.substr(0, build.rfind('/'));
  }
  const std::string vantiro = build + "/vantiro";
  const std::string pack = build + "/vantiro-pack";
  const std::string fixture = build + "/tests/launched_app";
  if (!std::getenv("DISPLAY"))
    Die("no DISPLAY (start one: source scripts/display.sh; vantiro_start_display)");

  char folderTemplate[] = "/tmp/vantiro-bench-XXXXXX";
  if (!mkdtemp(folderTemplate))
    Die("mkdtemp");
  const std::string work = folderTemplate;
  const std::string data = work + "/dados";
  const std::string record = work + "/launches.txt";
  const std::string phases = work + "/phases.txt";
  const std::string database = data + "/TOV_Software/Dados/Vantiro.bdt";
  const std::string lock = work + "/lock";
  std::system(("mkdir -p '" + lock + "' '" + work + "/config/Vantiro' '" + work + "/tmp'").c_str());
  std::ofstream(work + "/config/Vantiro/Vantiro.conf") << "[Database]\nMasterWord=" << kMasterWord << "\n";
  setenv("XDG_CONFIG_HOME", (work + "/config").c_str(), 1);
  setenv("TMPDIR", (work + "/tmp").c_str(), 1);
  setenv("FIREBIRD_LOCK", lock.c_str(), 1);
  setenv("VANTIRO_FIXTURE_RECORD", record.c_str(), 1);
  setenv("GDK_BACKEND", "x11", 1);
  setenv("NO_AT_BRIDGE", "1", 1);

  int code = 0;
  Run({pack, "--program", fixture, "--version", "1.0.1", "--out", work + "/atualizacao"}, &code);
  if (code != 0)
    Die("vantiro-pack failed");

  // Once: the database is created (the master word typed), the version stored,
  // activated and extracted.
  std::string error;
  StartedProcess first = StartProcess({vantiro, data, "/ATUALIZAR=" + work + "/atualizacao"}, "", nullptr, &error);
  bool typed = false;
  for (int i = 0; i < 600 && !typed; ++i) {
    std::string found = Run({"xdotool", "search", "--onlyvisible", "--name", "Banco de dados n"}, &code);
    if (code == 0 && !found.empty()) {
      std::string window = found.substr(0, found.find('\n'));
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      Run({"xdotool", "windowactivate", "--sync", window}, &code);
      Run({"xdotool", "windowfocus", "--sync", window}, &code);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      Run({"xdotool", "type", "--delay", "20", kMasterWord}, &code);
      Run({"xdotool", "key", "Return"}, &code);
      typed = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!WaitProcess(first, 60000, &code) || code != 0)
    Die("the first start failed");

  // The start-up road, timed from the start to the release, phase by phase.
  setenv("VANTIRO_STARTUP_TIMES", phases.c_str(), 1);
  std::vector<double> startup;
  std::vector<std::vector<double>> phaseMs(kPhaseCount + 1);
  for (int i = 0; i < kRounds; ++i) {
    std::ofstream(phases, std::ios::trunc).close();
    int64_t t0 = MonotonicNs();
    StartedProcess p = StartProcess({vantiro, data}, "", nullptr, &error);
    if (!WaitProcess(p, 60000, &code) || code != 0)
      Die("a start failed");
    int64_t released = LastRelease(record);
    if (released <= t0)
      Die("the launched program did not release the semaphore");
    startup.push_back(double(released - t0) / 1e6);
    std::vector<int64_t> times = PhaseTimes(phases);
    int64_t before = t0;
    for (size_t k = 0; k < kPhaseCount; ++k) {
      if (times[k] == 0)
        Die(std::string("the start-up program did not record the phase ") + kPhases[k].mark);
      phaseMs[k].push_back(double(times[k] - before) / 1e6);
      before = times[k];
    }
    phaseMs[kPhaseCount].push_back(double(released - before) / 1e6);
  }
  unsetenv("VANTIRO_STARTUP_TIMES");

  // The floor: the toolkit started and one window shown...
  std::vector<double> window;
  char self[4096];
  ssize_t selfLength = readlink("/proc/self/exe", self, sizeof self - 1);
  if (selfLength <= 0)
    Die("cannot find this program");
  self[selfLength] = 0;
  for (int i = 0; i < kRounds; ++i) {
    int64_t t0 = MonotonicNs();
    std::string out = Run({self, "--window"}, &code);
    size_t at = out.find("shown_ns ");
    if (at == std::string::npos)
      Die("the bare window program did not show its window");
    window.push_back(double(std::atoll(out.c_str() + at + 9) - t0) / 1e6);
  }

  // ... one attachment, one query, a detach...
  std::vector<double> attach;
  for (int i = 0; i < kRounds; ++i) {
    auto t0 = bench::Clock::now();
    std::string out, err;
    int c = 0;
    RunPiped({"isql-fb", "-q", "-user", "SYSDBA", database}, "SELECT COUNT(*) FROM Sistema;\n", &out, 60000, "",
             nullptr, &c, &err);
    if (c != 0 || out.find("1") == std::string::npos)
      Die("isql-fb failed: " + out);
    attach.push_back(bench::Ms(t0));
  }
  // ... and the launched program started directly, up to its release.
  std::vector<double> spawn;
  for (int i = 0; i < kRounds; ++i) {
    NamedSemaphore semaphore;
    if (!semaphore.Create("Vantiro_Loader_Semaphore"))
      Die("cannot create the semaphore");
    int64_t t0 = MonotonicNs();
    StartedProcess p = StartProcess({fixture, data}, "", nullptr, &error);
    if (!semaphore.Wait(10000))
      Die("the fixture did not release the semaphore");
    // Its record is written after the release.
    WaitProcess(p, 10000, &code);
    int64_t released = LastRelease(record);
    spawn.push_back(double(released - t0) / 1e6);
  }

  double road = Median(startup);
  double floor = Median(window) + Median(attach) + Median(spawn);
  std::printf("start-up to release (median of %d): %.1f ms\n", kRounds, road);
  for (size_t k = 0; k < kPhaseCount; ++k)
    std::printf("  %-48s %7.1f ms\n", kPhases[k].title, Median(phaseMs[k]));
  std::printf("  %-48s %7.1f ms\n", "launched program up to its release", Median(phaseMs[kPhaseCount]));
  std::printf("floor: toolkit + one window %.1f ms, attach + query + detach %.1f ms, launch to release %.1f ms, "
              "together %.1f ms\n",
              Median(window), Median(attach), Median(spawn), floor);
  std::printf("ratio: %.2f\n", floor > 0 ? road / floor : 0.0);
  std::system(("rm -rf '" + work + "'").c_str());
  return 0;
}

// The macro interpreter against Lua 5.4 on the same loop, in the same run:
// integer and double arithmetic, a comparison, a text concatenation and a
// text built-in, 1,000,000 times. Lua runs as a child process (lua5.4 from
// the Debian package) and times its own loop with os.clock.
//
// Then the compile time and peak memory of three macros of 10 MB: many short
// lines, one long line, one long string literal. Compiling takes time and
// memory linear in the text, so each should compile in well under 2 s and
// within ten times its size. `macro_bench compile` runs only these.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "bench/benchutil.h"
#include "macro/macrohost.h"
#include "platform/process.h"
#include "screens/formdata.h"

namespace {

const char* const kMacro =
    "Variavel Inicio(){\n"
    "  n = 0; d = 0.5; s = \"abc\"; t = \"\"; i = 0;\n"
    "  Enquanto (i < 1000000) {\n"
    "    n = n + i % 7;\n"
    "    d = d * 1.000001 + 0.25;\n"
    "    Se (n > 100000) n = n - 100000;\n"
    "    t = Esquerda(s, 2);\n"
    "    s = t + \"c\";\n"
    "    i = i + 1;\n"
    "  }\n"
    "}\n";

const char* const kLua =
    "local n, d, s, t, i = 0, 0.5, 'abc', '', 0\n"
    "local start = os.clock()\n"
    "while i < 1000000 do\n"
    "  n = n + i % 7\n"
    "  d = d * 1.000001 + 0.25\n"
    "  if n > 100000 then n = n - 100000 end\n"
    "  t = string.sub(s, 1, 2)\n"
    "  s = t .. 'c'\n"
    "  i = i + 1\n"
    "end\n"
    "io.write(string.format('%.6f %d %s\\n', os.clock() - start, n, s))\n";

double RunOurs(double* n)
{
  CTForm_Data table;
  CTovVar compiled = CompileMacro(CTovVar(kMacro), &table);
  auto start = bench::Clock::now();
  CTovVar log = RunMacro(compiled, &table);
  double seconds = bench::Seconds(start);
  FreeMacro(compiled);
  if (log.Length() > 0)
    std::fprintf(stderr, "macro log: %s\n", log.GetText());
  *n = table.GetValue(CTovVar("n")).ToDouble();
  return seconds;
}

double RunLua(long* n)
{
  std::string output, error;
  int exitCode = -1;
  PipedStatus status = RunPiped({"lua5.4", "-"}, kLua, &output, 120000, "", nullptr, &exitCode, &error);
  if (status != PipedStatus::OK || exitCode != 0) {
    std::fprintf(stderr, "lua5.4 did not run (install the Debian package lua5.4): %s %s\n", error.c_str(),
                 output.c_str());
    std::exit(1);
  }
  double seconds = 0;
  std::sscanf(output.c_str(), "%lf %ld", &seconds, n);
  return seconds;
}

const size_t kBigMacro = size_t(10) << 20;

std::string Repeated(const std::string& piece, size_t bytes)
{
  std::string out;
  out.reserve(bytes + piece.size());
  while (out.size() < bytes)
    out += piece;
  return out;
}

struct CompileFigures {
  double seconds = -1;
  double peakMb = -1;  // resident memory the compile added at its peak
};

int64_t ResidentBytes()
{
  long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
      resident = 0;
    std::fclose(f);
  }
  return int64_t(resident) * sysconf(_SC_PAGESIZE);
}

// Compiles the text in a child of its own (best time of two, after checking
// the compiled macro runs without a message), so that its peak memory is
// the compile's alone.
CompileFigures Compile(const char* what, const std::string& text)
{
  int channel[2];
  if (pipe(channel) != 0)
    return {};
  pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    CTForm_Data table;
    CTovVar source(text.c_str());
    const int64_t before = ResidentBytes();
    CompileFigures figures;
    figures.seconds = 1e9;
    for (int round = 0; round < 2; ++round) {
      auto start = bench::Clock::now();
      CTovVar compiled = CompileMacro(source, &table);
      double seconds = bench::Seconds(start);
      figures.seconds = seconds < figures.seconds ? seconds : figures.seconds;
      CTovVar log = GetMacroLog();
      if (log.Length() == 0)
        log = RunMacro(compiled, &table);
      if (log.Length() > 0)
        std::fprintf(stderr, "%s: macro log: %.200s\n", what, log.GetText());
      FreeMacro(compiled);
    }
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    figures.peakMb = double(int64_t(usage.ru_maxrss) * 1024 - before) / 1048576.0;
    bool written = write(channel[1], &figures, sizeof figures) == ssize_t(sizeof figures);
    _exit(written ? 0 : 1);
  }
  close(channel[1]);
  CompileFigures figures;
  if (child < 0 || read(channel[0], &figures, sizeof figures) != ssize_t(sizeof figures))
    figures = {};
  close(channel[0]);
  if (child > 0)
    waitpid(child, nullptr, 0);
  return figures;
}

void CompileBigMacros()
{
  const std::string head = "Variavel Inicio(){\n";
  const double sourceMb = double(kBigMacro) / 1048576.0;
  const std::pair<const char*, std::string> shapes[] = {
      {"short lines", head + Repeated("  x = 1;\n", kBigMacro) + "}\n"},
      {"one long line", head + Repeated("x = 1; ", kBigMacro) + "\n}\n"},
      {"one long string", head + "s = \"" + Repeated("abcdefghij", kBigMacro) + "\";\n}\n"},
  };
  for (const auto& [what, text] : shapes) {
    CompileFigures f = Compile(what, text);
    std::printf("compile 10 MB, %s: %.3f s, peak +%.0f MB = %.1fx the source (aim < 2 s, < 10x)\n", what,
                f.seconds, f.peakMb, f.peakMb / sourceMb);
  }
}

}  // namespace

int main(int argc, char** argv)
{
  // "compile": only the compile of the big macros (no Lua needed).
  if (argc > 1 && std::string(argv[1]) == "compile") {
    CompileBigMacros();
    return 0;
  }
  double best = 1e9, bestLua = 1e9;
  double n = 0;
  long luaN = 0;
  for (int round = 0; round < 3; ++round) {
    double ours = RunOurs(&n);
    double lua = RunLua(&luaN);
    best = ours < best ? ours : best;
    bestLua = lua < bestLua ? lua : bestLua;
  }
  CompileBigMacros();
  std::printf("loop of 1,000,000: macro %.3f s, Lua 5.4 %.3f s, ratio ours/Lua %.2f (n %.0f / %ld)\n", best,
              bestLua, best / bestLua, n, luaN);
  return 0;
}

// The macro interpreter against Lua 5.4 on the same loop, in the same run:
// integer and double arithmetic, a comparison, a text concatenation and a
// text built-in, 1,000,000 times. Lua runs as a child process (lua5.4 from
// the Debian package) and times its own loop with os.clock.
//
// Then the compile time of three macros of 10 MB: many short lines, one long
// line, one long string literal. Compiling takes time linear in the text, so
// each should compile in well under 2 s.
#include <cstdio>
#include <cstdlib>
#include <string>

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

// Seconds to compile the text (best of two), after checking the compiled
// macro runs without a message.
double CompileSeconds(const char* what, const std::string& text)
{
  CTForm_Data table;
  CTovVar source(text.c_str());
  double best = 1e9;
  for (int round = 0; round < 2; ++round) {
    auto start = bench::Clock::now();
    CTovVar compiled = CompileMacro(source, &table);
    double seconds = bench::Seconds(start);
    best = seconds < best ? seconds : best;
    CTovVar log = GetMacroLog();
    if (log.Length() == 0)
      log = RunMacro(compiled, &table);
    if (log.Length() > 0)
      std::fprintf(stderr, "%s: macro log: %.200s\n", what, log.GetText());
    FreeMacro(compiled);
  }
  return best;
}

void CompileBigMacros()
{
  const std::string head = "Variavel Inicio(){\n";
  double lines = CompileSeconds("short lines", head + Repeated("  x = 1;\n", kBigMacro) + "}\n");
  double line = CompileSeconds("one line", head + Repeated("x = 1; ", kBigMacro) + "\n}\n");
  double string = CompileSeconds("one string", head + "s = \"" + Repeated("abcdefghij", kBigMacro) + "\";\n}\n");
  std::printf("compile 10 MB: short lines %.3f s, one long line %.3f s, one long string %.3f s (aim < 2 s each)\n",
              lines, line, string);
}

}  // namespace

int main()
{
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

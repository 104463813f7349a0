// Throughput of the packed-data methods against the standard tools on a
// 32 MB mixed corpus, in one run: method 2 (LZW) against `compress -b12`
// (Debian ncompress), method 3 (bzip2) against `bzip2 -5`, and CRC-32
// against zlib's crc32. The tools are timed as whole processes reading and
// writing files in a temporary folder (a RAM disk when there is one).
//
// Usage: pack_bench [megabytes]   (default 32)

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "base/pack.h"
#include "bench/benchutil.h"

// Declared here so posix_spawnp can give each tool the same environment as this process, PATH
// included.
extern char** environ;

namespace {

using bench::Clock;

// Text-like records (words, numbers, dates, line ends) with binary records
// (little-endian integers, amounts, small flags, some noise) between them.
std::string MakeCorpus(size_t size)
{
  static const char* words[] = {"cliente", "fornecedor", "nota", "fiscal", "valor", "total", "pedido",
                                "estoque", "produto", "código", "vencimento", "boleto", "banco", "agência",
                                "conta", "pagamento", "recebimento", "desconto", "juros", "multa", "São Paulo",
                                "Rio de Janeiro", "Belo Horizonte", "LTDA", "ME", "S/A", "rua", "avenida"};
  const size_t nwords = sizeof words / sizeof *words;
  // A fixed seed, so every run with the same size builds byte for byte the same corpus and packed
  // sizes can be compared between runs.
  std::mt19937 g(2024);
  std::string s;
  s.reserve(size + 4096);
  char line[160];
  // Whole records are appended, so the last chunk can run past size; the resize below trims it to
  // exactly size bytes.
  while (s.size() < size) {
    // About three quarters text, one quarter binary, in chunks of a few KB.
    bool text = g() % 4 != 0;
    // Each chunk is between 2048 and 8191 bytes, all text or all binary.
    size_t chunk = 2048 + g() % 6144;
    size_t end = s.size() + chunk;
    while (s.size() < end) {
      if (text) {
        uint32_t r = g();
        // One 32-bit draw gives every field of a text record, each from different bits of r. For
        // example, the day is 1 + r % 28 (1..28), the month 1..12 and the year "20" followed by
        // 00..29.
        int n = std::snprintf(line, sizeof line, "%06u;%s %s;%02u/%02u/20%02u;%u,%02u;%s\r\n", r % 1000000,
                              words[r % nwords], words[(r >> 8) % nwords], 1 + r % 28, 1 + (r >> 5) % 12,
                              (r >> 9) % 30, (r >> 12) % 10000, (r >> 3) % 100, words[(r >> 16) % nwords]);
        s.append(line, size_t(n));
      } else {
        // A binary record is four 32-bit values written low byte first, 16 bytes, the last value
        // always zero.
        uint32_t id = g() % 50000, amount = g() % 1000000, flags = g() % 4;
        for (uint32_t v : {id, amount, flags, uint32_t(0)})
          for (int k = 0; k < 4; ++k)
            s.push_back(char(v >> (8 * k)));
        // One binary record in eight is followed by 8 random bytes, which no coder can shrink.
        if (g() % 8 == 0)
          for (int k = 0; k < 8; ++k)
            s.push_back(char(g()));
      }
    }
  }
  // Cuts off the part of the last record that went past the requested size.
  s.resize(size);
  return s;
}

// Prefers /dev/shm when it is a writable folder, so the tools' timings are not dominated by a
// disk; otherwise TMPDIR when set and not empty, else /tmp.
std::string TempFolder()
{
  struct stat st;
  if (stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && access("/dev/shm", W_OK) == 0)
    return "/dev/shm";
  const char* t = std::getenv("TMPDIR");
  return t && *t ? t : "/tmp";
}

void WriteFile(const std::string& path, const std::string& bytes)
{
  // trunc replaces whatever an earlier run left under the same name.
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), std::streamsize(bytes.size()));
}

std::string ReadFile(const std::string& path)
{
  // A file that cannot be opened reads as an empty string.
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Runs argv with stdin and stdout redirected to files; seconds taken, or a
// negative number when the program could not run or failed.
double RunTool(const std::vector<std::string>& args, const std::string& in, const std::string& out)
{
  // The pointers come from args' own strings and stay valid only while args lives, which covers
  // the spawn below.
  std::vector<char*> argv;
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child's stdin is the input file and its stdout the output file, created or emptied with
  // mode 0600, so each tool is run with -c and writes to stdout.
  posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The clock starts before the spawn, so the tool's process start-up is counted in its time.
  auto t0 = Clock::now();
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0)
    return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  double s = bench::Seconds(t0);
  // Only a normal exit with status 0 counts; a crash or any error status gives -1.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? s : -1;
}

// Best of a few runs.
double Best(int runs, const std::function<double()>& f)
{
  double best = -1;
  for (int i = 0; i < runs; ++i) {
    double s = f();
    // The first failed run ends the measuring and its negative value is returned, so a missing
    // tool is not retried.
    if (s < 0)
      return s;
    if (best < 0 || s < best)
      best = s;
  }
  return best;
}

// Turns a void action into its elapsed seconds; it is nested inside Best as Best(runs, [&] {
// return Seconds(...); }).
double Seconds(const std::function<void()>& f)
{
  auto t0 = Clock::now();
  f();
  return bench::Seconds(t0);
}

// Decimal megabytes, while the corpus size is in units of 2^20 bytes: 33554432 bytes in 0.5 s
// gives 67.1 MB/s. A time that is not positive (a failed run) prints as 0.
double MBps(size_t bytes, double seconds) { return seconds > 0 ? bytes / 1e6 / seconds : 0; }

CTovVar AsText(const std::string& s)
{
  // Appends the bytes by length to an empty text, so zero bytes in the binary records are kept.
  CTovVar t("");
  t.AppendText(s.data(), int32_t(s.size()));
  return t;
}

struct Result {
  // -1 marks a time not measured or failed.
  double pack = -1, unpack = -1;
  size_t size = 0;
};

void PrintPair(const char* ours, const Result& a, const char* theirs, const Result& b, size_t n)
{
  std::printf("  %-22s pack %8.1f MB/s  unpack %8.1f MB/s  size %10zu (%.3f of the input)\n", ours,
              MBps(n, a.pack), MBps(n, a.unpack), a.size, double(a.size) / n);
  // The tool's figures count only when both of its directions worked.
  if (b.pack < 0 || b.unpack < 0) {
    std::printf("  %-22s not available\n", theirs);
    return;
  }
  std::printf("  %-22s pack %8.1f MB/s  unpack %8.1f MB/s  size %10zu (%.3f of the input)\n", theirs,
              MBps(n, b.pack), MBps(n, b.unpack), b.size, double(b.size) / n);
  // b.pack / a.pack is a ratio of times, that is, our speed over theirs. The size ratio is ours
  // over theirs, so below 1 means we pack smaller.
  std::printf("  ratio ours/theirs: pack speed %.2f, unpack speed %.2f, packed size %.3f\n", b.pack / a.pack,
              b.unpack / a.unpack, double(a.size) / double(b.size));
}

}  // namespace

int main(int argc, char** argv)
{
  // A non-numeric or zero argument gives 0 from atoi and falls back to 32, which is 33554432 bytes
  // after the shift.
  size_t mb = argc > 1 ? size_t(std::atoi(argv[1])) : 32;
  if (mb == 0)
    mb = 32;
  const size_t n = mb << 20;
  const int runs = 3;
  std::string corpus = MakeCorpus(n);
  CTovVar text = AsText(corpus);
  std::string dir = TempFolder();
  // The process id in the names keeps two runs that share the folder from overwriting each other's
  // files.
  std::string fin = dir + "/pack_bench_" + std::to_string(getpid()) + ".in";
  std::string fz = fin + ".Z", fbz = fin + ".bz2", fback = fin + ".back";
  WriteFile(fin, corpus);
  std::printf("corpus: %zu bytes (text-like records with binary records between them), files in %s\n", n,
              dir.c_str());

  // ---- method 2 against compress -b12 ------------------------------------------
  {
    Result ours, theirs;
    CTovVar packed;
    ours.pack = Best(runs, [&] { return Seconds([&] { packed = PackData(text, 2); }); });
    ours.size = size_t(packed.Length());
    // The second character of the packed result is printed as the method PackData used, which can
    // differ from the 2 asked for.
    int method = uint8_t(packed.GetChar(1));
    CTovVar back;
    ours.unpack = Best(runs, [&] { return Seconds([&] { back = UnpackData(packed, false); }); });
    // The round trip counts only when the length and every byte match the corpus.
    bool same = back.Length() == int32_t(n) && std::memcmp(back.TextBuffer(), corpus.data(), n) == 0;

    // The bare coder, with room for any output (PackData stops when it would not fit).
    std::vector<uint8_t> room(n + n / 2 + 16), out(n);
    // Both streams are set up again inside each timed run, so every encode and decode starts at
    // the beginning of its buffers.
    MemByteStream a, b;
    int32_t coded = 0;
    double enc = Best(runs, [&] {
      return Seconds([&] {
        a.Init(const_cast<char*>(corpus.data()), int32_t(n));
        b.Init(room.data(), int32_t(room.size()));
        LzwEncode(a, b);
        // The write position after encoding is the number of code bytes; the decode reads exactly
        // that many.
        coded = b.position;
      });
    });
    double dec = Best(runs, [&] {
      return Seconds([&] {
        a.Init(room.data(), coded);
        b.Init(out.data(), int32_t(n));
        LzwDecode(a, b);
      });
    });

    theirs.pack = Best(runs, [&] { return RunTool({"compress", "-b12", "-c"}, fin, fz); });
    // compress -c wrote to stdout, which RunTool sent to this file.
    theirs.size = ReadFile(fz).size();
    theirs.unpack = Best(runs, [&] { return RunTool({"compress", "-d", "-c"}, fz, fback); });
    // A decompression whose output differs from the corpus is marked -1 and printed as not
    // available.
    if (theirs.unpack > 0 && ReadFile(fback) != corpus)
      theirs.unpack = -1;

    std::printf("\nmethod 2 (LZW, 12-bit) against compress -b12:\n");
    std::printf("  PackData chose method %d; round trip %s\n", method, same ? "exact" : "FAILED");
    PrintPair("PackData/UnpackData", ours, "compress -b12", theirs, n);
    std::printf("  bare coder: encode %.1f MB/s, decode %.1f MB/s, %d code bytes (%.3f of the input)\n",
                MBps(n, enc), MBps(n, dec), coded, double(coded) / n);
  }

  // ---- method 3 against bzip2 -5 ------------------------------------------------------
  {
    Result ours, theirs;
    CTovVar packed;
    ours.pack = Best(runs, [&] { return Seconds([&] { packed = PackData(text, 3); }); });
    ours.size = size_t(packed.Length());
    int method = uint8_t(packed.GetChar(1));
    CTovVar back;
    ours.unpack = Best(runs, [&] { return Seconds([&] { back = UnpackData(packed, false); }); });
    bool same = back.Length() == int32_t(n) && std::memcmp(back.TextBuffer(), corpus.data(), n) == 0;

    theirs.pack = Best(runs, [&] { return RunTool({"bzip2", "-5", "-c"}, fin, fbz); });
    theirs.size = ReadFile(fbz).size();
    theirs.unpack = Best(runs, [&] { return RunTool({"bzip2", "-d", "-c"}, fbz, fback); });
    // Same check as for compress: wrong output counts as failed.
    if (theirs.unpack > 0 && ReadFile(fback) != corpus)
      theirs.unpack = -1;

    std::printf("\nmethod 3 (bzip2, block size 5) against bzip2 -5:\n");
    std::printf("  PackData chose method %d; round trip %s\n", method, same ? "exact" : "FAILED");
    PrintPair("PackData/UnpackData", ours, "bzip2 -5", theirs, n);
  }

  // ---- CRC-32 against zlib -------------------------------------------------------------
  {
    // Twenty passes make each timing long enough. Each pass starts from the previous CRC, and a
    // and b are never reset between Best's runs, so both end as the CRC of the same 60 chained
    // passes and can be compared.
    const int rounds = 20;
    uint32_t a = 0, b = 0;
    double ours = Best(runs, [&] {
      return Seconds([&] {
        for (int i = 0; i < rounds; ++i)
          a = Crc32(corpus.data(), n, a);
      });
    });
    double zl = Best(runs, [&] {
      return Seconds([&] {
        for (int i = 0; i < rounds; ++i)
          b = uint32_t(crc32(b, reinterpret_cast<const Bytef*>(corpus.data()), uInt(n)));
      });
    });
    std::printf("\nCRC-32 against zlib %s crc32:\n", zlibVersion());
    // Decimal MB/s divided by 1000 gives GB/s over n * rounds bytes.
    std::printf("  Crc32 %.2f GB/s, zlib %.2f GB/s, ratio ours/zlib %.2f, %s\n", MBps(n * rounds, ours) / 1000,
                MBps(n * rounds, zl) / 1000, zl / ours, a == b ? "same values" : "VALUES DIFFER");
  }

  // Removes every temporary file; a file that a failed tool never wrote simply fails to remove.
  for (const std::string& f : {fin, fz, fbz, fback})
    std::remove(f.c_str());
  return 0;
}

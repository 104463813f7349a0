// vantiro-pack: writes the files through which a program version reaches
// the workstations, from the program file and its version number:
//
//   Vantiro.ver  the version answer: the serialised list [version, CRC-32]
//   Vantiro.pz1  the program in the packed-data format
//   Vantiro.p1   the program as it is
//   Vantiro.sig  the Ed25519 signature of Vantiro.ver and Vantiro.pz1
//   Vantiro.vsg  the Ed25519 signature of Vantiro.ver alone
//
// The same files serve an update folder ("/ATUALIZAR=<folder>") and an
// update server (under /Atualizacoes-Software/ of its web root).
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "base/pack.h"
#include "base/serialize.h"
#include "base/text.h"
#include "shell/signature.h"

namespace {

// Printed to standard output on --help with exit 0, and to standard error with exit 2 whenever the
// arguments cannot be used.
const char* const kHelp =
    "vantiro-pack: makes the update files of a Vantiro program version.\n"
    "\n"
    "  vantiro-pack --program FILE --version MAJOR.MINOR.BUILD --out DIR [--sign-key KEYFILE]\n"
    "      Writes DIR/Vantiro.ver (version and CRC-32), DIR/Vantiro.pz1 (the program\n"
    "      packed), DIR/Vantiro.p1 (the program as it is) and, with --sign-key,\n"
    "      DIR/Vantiro.sig (Ed25519 signature of Vantiro.ver and Vantiro.pz1) and\n"
    "      DIR/Vantiro.vsg (Ed25519 signature of Vantiro.ver alone).\n"
    "      MAJOR and MINOR are 0 to 99, BUILD 0 to 9999; the stored version number\n"
    "      is MAJOR*1000000 + MINOR*10000 + BUILD.\n"
    "\n"
    "  vantiro-pack --new-key KEYFILE\n"
    "      Makes a signing key pair: the secret key goes into KEYFILE (created\n"
    "      new, readable by you only); the public key is printed, for the setting\n"
    "      Update/PublicKey of the workstations' configuration.\n"
    "\n"
    "Anyone can make update folders and update-server files with it:\n"
    "  - an update folder: start the program with \"/ATUALIZAR=DIR\"; the folder is\n"
    "    trusted as it is, no signature is needed;\n"
    "  - an update server: serve the files of DIR as /Atualizacoes-Software/Vantiro.*\n"
    "    over HTTP and set Update/Server (host or host:port) on the workstations;\n"
    "    a download is taken only with a signature made by the key whose public\n"
    "    half is in Update/PublicKey.\n";

// Returns 1 so that callers can hand the result straight back as the exit code of main.
int Fail(const std::string& text)
{
  std::fprintf(stderr, "vantiro-pack: %s\n", text.c_str());
  return 1;
}

// Reads in 64 KiB chunks and fails once the content passes kMaxUnpackedLength, possibly leaving
// part of the file in out. An empty file still succeeds with an empty out, so Pack checks for
// emptiness on its own.
bool ReadFile(const std::string& path, std::string* out)
{
  out->clear();
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f)
    return false;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
    out->append(buffer, n);
    // The test comes after the append, so a file of exactly kMaxUnpackedLength bytes is accepted.
    if (out->size() > size_t(kMaxUnpackedLength)) {
      std::fclose(f);
      return false;
    }
  }
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

bool WriteFile(const std::string& path, const std::string& bytes, mode_t mode, bool exclusive)
{
  // With exclusive set, O_EXCL makes the call fail if the path already exists, so an existing key
  // file is never overwritten. Otherwise O_TRUNC replaces the old contents. O_NOFOLLOW refuses a
  // symbolic link as the last path component.
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (exclusive ? O_EXCL : O_TRUNC);
  int fd = open(path.c_str(), flags, mode);
  if (fd < 0)
    return false;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    // An interrupted write is retried. A write that returns 0 is counted as a failure, so the loop
    // cannot spin without making progress.
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      close(fd);
      return false;
    }
    done += size_t(n);
  }
  // Close can report a write error that showed up late, so its result decides success too.
  return close(fd) == 0;
}

bool MakeFolders(const std::string& folder)
{
  // Every prefix that ends before a '/' is created in turn, as well as the whole path. For "a/b/c"
  // that is "a", "a/b" and "a/b/c". Starting at 1 keeps an absolute path from producing an empty
  // prefix.
  for (size_t i = 1; i <= folder.size(); ++i) {
    if (i == folder.size() || folder[i] == '/') {
      std::string part = folder.substr(0, i);
      if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
        return false;
    }
  }
  struct stat st;
  // EEXIST is also returned when a plain file has the name, so this check makes sure the result is
  // really a folder.
  return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// "MAJOR.MINOR.BUILD" into the stored number; -1 when it is not one.
int32_t ParseVersion(const std::string& text)
{
  int32_t parts[3] = {0, 0, 0};
  const int32_t limits[3] = {99, 99, 9999};
  size_t p = 0;
  for (int i = 0; i < 3; ++i) {
    size_t start = p;
    int64_t value = 0;
    // Each part takes at most six digits, so value cannot overflow before the limit check.
    // "1234567" stops after six digits, and the part is then rejected by its limit.
    while (p < text.size() && text[p] >= '0' && text[p] <= '9' && p - start < 6)
      value = value * 10 + (text[p++] - '0');
    if (p == start || value > limits[i])
      return -1;
    parts[i] = int32_t(value);
    if (i < 2) {
      if (p >= text.size() || text[p] != '.')
        return -1;
      ++p;
    }
  }
  if (p != text.size())
    return -1;
  // Example: "1.2.345" gives 1*1000000 + 2*10000 + 345 = 1020345. The largest value, 99999999,
  // fits in int32_t.
  int32_t version = parts[0] * 1000000 + parts[1] * 10000 + parts[2];
  // "0.0.0" gives 0, and that is refused like malformed text.
  return version > 0 ? version : -1;
}

// Copies Length() bytes rather than stopping at a zero byte, so binary contents stay whole.
std::string Bytes(const CTovVar& text) { return std::string(text.GetText(), size_t(text.Length())); }

int NewKey(const std::string& keyFile)
{
  std::string secret, pub;
  if (!NewSigningKey(&secret, &pub))
    return Fail("could not make a key pair");
  // The secret key gets mode 0600 and must be a new file; on failure errno from open is reported.
  if (!WriteFile(keyFile, secret + "\n", 0600, true))
    return Fail("cannot create " + keyFile + " (it must not exist yet): " + std::strerror(errno));
  // Only the public key goes to standard output, so it can be captured; the instructions go to
  // standard error.
  std::printf("%s\n", pub.c_str());
  std::fprintf(stderr,
               "Secret key written to %s. Put the public key above into the workstations' configuration:\n"
               "  [Update]\n  PublicKey=%s\n",
               keyFile.c_str(), pub.c_str());
  return 0;
}

int Pack(const std::string& programFile, const std::string& versionText, const std::string& out,
         const std::string& keyFile)
{
  // The version is checked before any file is read.
  int32_t version = ParseVersion(versionText);
  if (version < 0)
    return Fail("the version must be MAJOR.MINOR.BUILD (MAJOR, MINOR 0-99, BUILD 0-9999, not all zero): " +
                versionText);
  std::string program;
  if (!ReadFile(programFile, &program))
    return Fail("cannot read " + programFile);
  if (program.empty())
    return Fail(programFile + " is empty");
  std::string secretKey;
  if (!keyFile.empty() && !ReadFile(keyFile, &secretKey))
    return Fail("cannot read the key file " + keyFile);

  // The CRC is taken over the raw program bytes with seed 0. It is stored as a signed 32-bit
  // number in the list and printed unsigned below.
  int32_t crc = int32_t(Crc32(program.data(), program.size(), 0));
  // The version answer is the list [version, crc], in that order.
  CTovVar answer(ListDim{0, 1});
  answer.Append(CTovVar(version));
  answer.Append(CTovVar(crc));
  std::string ver = Bytes(SerializeToText(answer));
  // An empty packed result is taken as a packing failure.
  std::string pz1 = Bytes(PackData(BytesToText(program.data(), int32_t(program.size())), PACK_BZIP2));
  if (pz1.empty())
    return Fail("packing failed");

  std::string signature;
  std::string versionSignature;
  // Both signatures are made before anything is written, so a bad key file leaves the output
  // folder untouched.
  if (!keyFile.empty() &&
      (!SignPackage(ver, pz1, secretKey, &signature) || !SignVersionAnswer(ver, secretKey, &versionSignature)))
    return Fail("the key file " + keyFile + " does not hold a secret key made by --new-key");

  if (!MakeFolders(out))
    return Fail("cannot create the folder " + out);
  // Avoids a double slash when out already ends in '/'.
  std::string base = out + (out.back() == '/' ? "" : "/") + "Vantiro";
  // The writes stop at the first failure, so files written before it stay in place.
  if (!WriteFile(base + ".ver", ver, 0644, false) || !WriteFile(base + ".pz1", pz1, 0644, false) ||
      !WriteFile(base + ".p1", program, 0644, false))
    return Fail("cannot write the files into " + out);
  if (!signature.empty()) {
    if (!WriteFile(base + ".sig", signature, 0644, false) || !WriteFile(base + ".vsg", versionSignature, 0644, false))
      return Fail("cannot write " + base + ".sig and .vsg");
  } else {
    // A signature left over from another version would only be refused.
    unlink((base + ".sig").c_str());
    // Unlink errors are ignored; a missing file is the expected case.
    unlink((base + ".vsg").c_str());
  }
  // Example: version 1020345 prints as "Vantiro 1.2:345 (1020345)".
  std::printf("Vantiro %d.%d:%d (%d), CRC-32 %08X: %s.ver, .pz1, .p1%s\n", version / 1000000,
              (version / 10000) % 100, version % 10000, version, unsigned(crc), base.c_str(),
              signature.empty() ? "" : ", .sig, .vsg");
  return 0;
}

}  // namespace

int main(int argc, char** argv)
{
  std::string program, version, out, signKey, newKey;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argument as the option's value; fails when the option is the last argument.
    auto value = [&](std::string& target) {
      if (i + 1 >= argc)
        return false;
      target = argv[++i];
      return true;
    };
    bool ok = true;
    if (a == "--help" || a == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    } else if (a == "--program") {
      ok = value(program);
    } else if (a == "--version") {
      ok = value(version);
    } else if (a == "--out") {
      ok = value(out);
    } else if (a == "--sign-key") {
      ok = value(signKey);
    } else if (a == "--new-key") {
      ok = value(newKey);
    } else {
      // Any unknown argument leads to the help text on standard error and exit code 2.
      ok = false;
    }
    if (!ok) {
      std::fputs(kHelp, stderr);
      return 2;
    }
  }
  if (!newKey.empty()) {
    // --new-key cannot be combined with any other option.
    if (!program.empty() || !version.empty() || !out.empty() || !signKey.empty()) {
      std::fputs(kHelp, stderr);
      return 2;
    }
    return NewKey(newKey);
  }
  // Packing needs --program, --version and --out; --sign-key is optional, and without it no
  // signatures are written.
  if (program.empty() || version.empty() || out.empty()) {
    std::fputs(kHelp, stderr);
    return 2;
  }
  return Pack(program, version, out, signKey);
}

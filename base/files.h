#pragma once
// Moving values between memory and the outside world: whole files, folder
// paths, a child process fed from a value, and whole buffers written to a
// toolkit protocol's socket.

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/tovvar.h"

class wxProtocol;

// The file-system name of a path held as a program text (CP1252).
std::string NativeFileName(const CTovVar& path);

// Reads the whole file into out as a VAR_BINARY. A file that cannot be opened
// shows "Erro na abertura do arquivo" and leaves an empty binary value; an
// empty file, or one that cannot be read, leaves an empty binary value
// without a message.
void ReadFileToVar(const CTovVar* path, CTovVar* out);

// Creates or truncates the file and writes the bytes of a text or binary
// value; any other value writes nothing and leaves an empty file. False, after
// a message naming the path, when the file cannot be created or written.
bool WriteVarToFile(const CTovVar* path, const CTovVar* value);

// Writes all size bytes to the descriptor, again after an interruption;
// false, with errno telling why, when a write fails or takes nothing. Safe in
// a signal handler.
bool WriteAll(int fd, const char* data, size_t size);

// A file the user keeps, replaced whole: the new content is written beside
// it under a temporary name in the same folder and renamed over it only by
// Commit, so a failure, a cancel or a job that writes nothing leaves the old
// file as it was and nothing beside it. The new file keeps the permissions of
// the one it replaces (a new one: 0666 less the umask). A target that exists
// and is not a regular file (a device, a pipe) is written directly, there
// being nothing to keep. Destroying an uncommitted object abandons it.
class FileBeside {
 public:
  FileBeside() = default;
  ~FileBeside() { Abandon(); }
  FileBeside(const FileBeside&) = delete;
  FileBeside& operator=(const FileBeside&) = delete;

  // Creates the temporary file for the target (a native name); false, with
  // errno telling why, when the folder takes no new file.
  bool Open(const std::string& target);
  bool IsOpen() const { return fd_ >= 0; }
  // The temporary file's descriptor, for writing; -1 when not open.
  int Fd() const { return fd_; }
  // Flushes and closes the file and puts it in the target's place; false,
  // with errno telling why, when that fails (the temporary file is removed).
  bool Commit();
  // Closes and removes the temporary file; the target is not touched.
  void Abandon();

 private:
  int fd_ = -1;
  std::string target_;
  std::string temporary_;
};

// The trimmed path with a folder separator ("/") at its end; the empty text
// stays empty.
CTovVar AppendPathSeparator(const CTovVar& path);

// Runs the command line (split into words as the Windows rules do, no shell)
// with its standard input fed from input and returns what it wrote to its
// standard output and standard error. The whole run is bounded by timeout
// seconds. On failure the empty text, with the reason in error. environment
// (a list of [name, value] lists) replaces the whole environment when it has
// an element.
CTovVar RunProcess(const CTovVar& commandLine, const CTovVar* input, CTovVar* error,
                   int32_t timeoutSeconds, const char* workDir, const CTovVar* environment);

// Write all of the text (without its NUL) or all count bytes to the
// protocol's socket; false as soon as the socket reports an error.
bool ProtocolWriteAll(wxProtocol* protocol, const char* text);
bool ProtocolWriteBytes(wxProtocol* protocol, const void* bytes, size_t count);

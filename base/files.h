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

// A file the user keeps, replaced whole. Writing it changes nothing about the
// file but its contents: owner, group, mode and links stay as they were, and
// it is allowed exactly where opening the file for writing would be (a file
// this user may not write is refused with EACCES, as that open would be).
//
// The new content is written beside the file under a temporary name in the
// same folder and renamed over it by Commit, so a failure, a cancel or a job
// that writes nothing leaves the old file as it was and nothing beside it.
// Links are followed: the file a link names is the one replaced (a dangling
// link's file is created). The file that takes the old one's place gets the
// old one's extended attributes. Where a rename would change what the file is
// (it belongs to someone else, it has other hard links, it carries an access
// list or an attribute this user cannot give a file, or its folder takes no
// new file: read-only, full), the content is gathered in an unnamed scratch
// file and put into the file itself by Commit. The scratch file lies beside
// the target, on its file system, wherever its folder lets it (else in the
// private temporary folder, else in memory), and Commit moves the content
// across while cutting it from the scratch file: the limit is the target's
// own disk, as for a direct write, which however would have the old
// content's room too. Commit first writes what
// lies beyond the file's old end (a full disk or a size limit shows there and
// only cuts the file back), then overwrites the old bytes keeping each one in
// the scratch file in place of the new one, so any failure it sees puts the
// old content back; only a kill in the middle, or a file this user may write
// but not read, can leave the file partly rewritten (OldContentLost tells
// the latter). Two writers of one file put their contents in one after the
// other, each whole: Commit waits for another writer's Commit to end (at
// most 30 seconds, then fails with EWOULDBLOCK), a rename waits for a writer
// in place, and a writer in place whose file was replaced meanwhile writes
// the file that took its place. A target that
// exists and is not a regular file (a device, a pipe) is written directly,
// there being nothing to keep.
//
// A stop signal, a fatal error and a crash remove the temporary files of the
// objects still open (RemoveOpenTemporaries). Destroying an uncommitted object
// abandons it.
class FileBeside {
 public:
  FileBeside() = default;
  ~FileBeside() { Abandon(); }
  FileBeside(const FileBeside&) = delete;
  FileBeside& operator=(const FileBeside&) = delete;

  // Prepares the new content of the target (a native name); false, with
  // errno telling why, when the file may not be written or nothing can take
  // its new content. newFileMode: the permission bits a file that does not
  // exist yet gets; by default 0666 less the umask, as a direct creation
  // gives. A file that exists keeps its own.
  bool Open(const std::string& target, int newFileMode = -1);
  bool IsOpen() const { return fd_ >= 0; }
  // Where the new content is written; -1 when not open.
  int Fd() const { return fd_; }
  // Flushes and closes the new content and puts it in the target's place;
  // false, with errno telling why, when that fails (the temporary file is
  // removed).
  bool Commit();
  // Drops the new content; the target is not touched.
  void Abandon();
  // After a Commit that failed: the target could not be given back its old
  // content whole.
  bool OldContentLost() const { return oldContentLost_; }

 private:
  int fd_ = -1;
  int inPlaceFd_ = -1;  // the target itself, when the content is copied into it
  bool inPlaceReadable_ = false;  // ...and its old bytes can be read back
  bool oldContentLost_ = false;
  std::string target_;
  std::string temporary_;
  int slot_ = -1;  // in the list RemoveOpenTemporaries reads
};

// Removes the temporary file of every FileBeside of this process still open:
// for the ends of the process that run no destructor (stop signals, fatal
// errors, crashes). Safe in a signal handler.
void RemoveOpenTemporaries();

// For the end of the process on a stop signal: lets the contents going into
// files in place on other threads end (at most maxMs) and starts no other
// (such a Commit fails, the file as it was), so that no file is left part
// new, part old.
void EndFilesGoingIn(int maxMs);

// The user's words for why a file could not be written (an errno value).
CTovVar FileErrorText(int error);

// Writes the bytes to the file as FileBeside does, so the file is either
// whole or as it was; mode is the permission bits of a file it creates. False
// with the message for the user in error: the file, why, and whether the old
// content could not be put back.
bool WriteFileAtomically(const std::string& path, const std::string& bytes, unsigned mode, CTovVar* error);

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

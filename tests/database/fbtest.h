#pragma once
// Test support for the database layer: a private folder with its own
// Firebird lock folder, fresh databases on the embedded engine, the private
// network server when the environment names it, and a scripted user who
// answers the message boxes.

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

class CTovDb;
class CTovTable;

namespace fbtest {

// The private folder of this process (created on first use; FIREBIRD_LOCK
// points into it before the first client call).
const std::string& Folder();

// A new, empty database file in the private folder (ISO8859_1), created with
// CTovDb::CreateDatabase. Returns its path.
std::string CreateDatabase(const std::string& name);

// The process's default connection (gDatabase), constructed on first use
// and attached to path; a previous attachment is closed first.
CTovDb* OpenDefault(const std::string& path);

// The statements of a file under tests/fixtures (";" ends one, "--" starts a
// comment line).
std::vector<std::string> FixtureStatements(const char* name);

// Runs each statement through its own raw attachment; aborts on failure.
void RawScript(const std::string& path, const std::vector<std::string>& statements);

// The network server of scripts/fbserver.sh: "127.0.0.1/port", its SYSDBA
// password and a folder for database files on it; empty when not running.
std::string ServerAddress();
std::string ServerPassword();
std::string ServerFolder();

// Runs SQL through a separate raw attachment (commits it); false on error.
bool RawExecute(const std::string& path, const std::string& sql, const char* user = "SYSDBA",
                const char* password = "");

// Hands `use` the table `name` at `recno` (-2: no row, for a query of its
// own) opened through an attachment of its own, so it sees only what was
// committed; the table's transaction is rolled back afterwards. False when
// the attachment could not be made (`use` is not called then).
bool ReadElsewhere(const std::string& path, const char* name, int64_t recno,
                   const std::function<void(CTovTable&)>& use, bool native = false);

// Answers the boxes of ShowMessage/AskRetry while alive: notices get OK;
// questions (Yes/No, OK/Cancel) take the queued answers (ANSWER_YES, ...),
// then No or Cancel.
class ScriptedUser {
 public:
  ScriptedUser();
  ~ScriptedUser();
  void Answer(int32_t answer) { answers_.push_back(answer); }
  const std::vector<std::string>& Seen() const { return seen_; }
  std::vector<std::string> Questions() const;
  void Forget() { seen_.clear(); styles_.clear(); }

 private:
  std::deque<int32_t> answers_;
  std::vector<std::string> seen_;
  std::vector<int32_t> styles_;
};

}  // namespace fbtest

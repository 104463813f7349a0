/*
 * Shared helpers for the database tests. They provide a private temporary folder that also holds
 * the embedded engine's lock files, database creation and single statements through the Firebird
 * client API, fixture scripts split into statements, server settings read from the environment,
 * and a scripted user that answers message boxes. Folder() is the base for the rest:
 * CreateDatabase and RawExecute call it before any client call, so FIREBIRD_LOCK is already set.
 * ScriptedUser installs an answer hook while it lives and records every box in order.
 */
#include "fbtest.h"

#include <ibase.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/messages.h"
#include "database/tovdb.h"
#include "database/tovtable.h"

namespace fbtest {

namespace {

std::string MakeFolder()
{
  const char* tmp = std::getenv("TMPDIR");
  // TMPDIR is used only when it is set and not empty; mkdtemp replaces the trailing XXXXXX, so it
  // needs a writable, NUL-terminated copy of the pattern.
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vt-fbtest-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back(0);
  if (!mkdtemp(buf.data())) {
    std::perror("mkdtemp");
    std::abort();
  }
  std::string folder = buf.data();
  std::filesystem::create_directory(folder + "/lock");
  // Before the first client call: the embedded engine keeps its lock files here.
  setenv("FIREBIRD_LOCK", (folder + "/lock").c_str(), 1);
  return folder;
}

std::string* gFolder = nullptr;
pid_t gOwner = 0;

void RemoveFolder()
{
  // Death tests fork and call std::exit, which runs this handler in the child too; the pid check
  // keeps a child from deleting the parent's folder.
  if (gFolder && getpid() == gOwner) {
    std::error_code ec;
    std::filesystem::remove_all(*gFolder, ec);
  }
}

std::string Status(const ISC_STATUS* status)
{
  std::string text;
  char line[512];
  const ISC_STATUS* p = status;
  // fb_interpret moves p past each message it formats, so the loop gathers every message in the
  // status vector, one line each.
  while (fb_interpret(line, sizeof line, &p) > 0) {
    text += line;
    text += "\n";
  }
  return text;
}

// A box the user answers (Yes/No, OK/Cancel), as opposed to a notice.
bool IsQuestion(int32_t style) { return (style & MSG_YES_NO) == MSG_YES_NO || (style & 0x10); }

}  // namespace

const std::string& Folder()
{
  // Created on the first call only and registered for removal at exit; later calls return the same
  // folder.
  if (!gFolder) {
    gFolder = new std::string(MakeFolder());
    gOwner = getpid();
    std::atexit(RemoveFolder);
  }
  return *gFolder;
}

std::string CreateDatabase(const std::string& name)
{
  std::string path = Folder() + "/" + name + ".fdb";
  // Any file left from an earlier run is removed, so CREATE DATABASE always starts from nothing; a
  // failure aborts the whole test binary.
  std::filesystem::remove(path);
  std::string sql = "CREATE DATABASE '" + path + "' USER 'SYSDBA' DEFAULT CHARACTER SET ISO8859_1";
  ISC_STATUS_ARRAY status;
  isc_db_handle db = 0;
  isc_tr_handle tr = 0;
  // The 3 is the SQL dialect; both handles start at 0 and the statement itself fills in the
  // attachment that is detached below.
  if (isc_dsql_execute_immediate(status, &db, &tr, 0, sql.c_str(), 3, nullptr)) {
    std::fprintf(stderr, "CREATE DATABASE failed: %s\n", Status(status).c_str());
    std::abort();
  }
  isc_detach_database(status, &db);
  return path;
}

std::vector<std::string> FixtureStatements(const char* name)
{
  std::ifstream in(std::string(VANTIRO_TEST_FIXTURES) + "/" + name);
  std::vector<std::string> out;
  std::string line, statement;
  while (std::getline(in, line)) {
    // Only lines that begin with "--" count as comments. A statement ends at a line whose last
    // character is ';'. The erase cuts from that ';' to the end, so "CREATE TABLE T (A INT);\n" is
    // stored as "CREATE TABLE T (A INT)".
    if (line.rfind("--", 0) == 0)
      continue;
    statement += line + "\n";
    if (!line.empty() && line.back() == ';') {
      statement.erase(statement.find_last_of(';'));
      out.push_back(statement);
      statement.clear();
    }
  }
  return out;
}

std::string ServerAddress()
{
  const char* v = std::getenv("VANTIRO_TEST_FBSERVER");
  return v ? v : "";
}

std::string ServerPassword()
{
  const char* v = std::getenv("VANTIRO_TEST_FBPASSWORD");
  return v ? v : "";
}

std::string ServerFolder()
{
  const char* v = std::getenv("VANTIRO_TEST_FBDIR");
  return v ? v : "";
}

bool ReadElsewhere(const std::string& path, const char* name, int64_t recno,
                   const std::function<void(CTovTable&)>& use, bool native)
{
  // A second attachment that is separate from the default connection. The table lives in the inner
  // scope, so it is gone before Close, and the rollback discards whatever the callback changed.
  CTovDb other;
  if (!other.Open("SYSDBA", "", path.c_str()))
    return false;
  {
    CTovTable t(name, false, native, nullptr, recno, &other);
    use(t);
    t.Rollback();
  }
  other.Close();
  return true;
}

bool RawExecute(const std::string& path, const std::string& sql, const char* user, const char* password)
{
  // Called only for its side effect: the lock folder must be set before the first client call.
  Folder();
  ISC_STATUS_ARRAY status;
  isc_db_handle db = 0;
  isc_tr_handle tr = 0;
  std::string dpb;
  // Each parameter is a tag, a one-byte length and the text; 9 is the length of "ISO8859_1".
  dpb += char(isc_dpb_version1);
  dpb += char(isc_dpb_user_name);
  dpb += char(std::strlen(user));
  dpb += user;
  dpb += char(isc_dpb_password);
  dpb += char(std::strlen(password));
  dpb += password;
  dpb += char(isc_dpb_lc_ctype);
  dpb += char(9);
  dpb += "ISO8859_1";
  if (isc_attach_database(status, 0, path.c_str(), &db, short(dpb.size()), dpb.data())) {
    std::fprintf(stderr, "attach: %s\n", Status(status).c_str());
    return false;
  }
  bool ok = true;
  // tr stays 0 when the start fails, so the block below commits only a transaction that ran its
  // statement and rolls back one whose statement failed.
  if (isc_start_transaction(status, &tr, 1, &db, 0, nullptr) ||
      isc_dsql_execute_immediate(status, &db, &tr, 0, sql.c_str(), 3, nullptr)) {
    std::fprintf(stderr, "%s: %s\n", sql.c_str(), Status(status).c_str());
    ok = false;
  }
  if (tr) {
    if (ok)
      isc_commit_transaction(status, &tr);
    else
      isc_rollback_transaction(status, &tr);
  }
  isc_detach_database(status, &db);
  return ok;
}

CTovDb* OpenDefault(const std::string& path)
{
  // A single connection is created on the first call; each call opens it at the given path, and a
  // failure aborts.
  static CTovDb* db = new CTovDb();
  if (!db->Open("SYSDBA", "", path.c_str())) {
    std::fprintf(stderr, "open %s: %s\n", path.c_str(), db->GetErrorText());
    std::abort();
  }
  return db;
}

void RawScript(const std::string& path, const std::vector<std::string>& statements)
{
  // Each statement gets its own attachment and transaction, so statements before a failing one
  // stay committed.
  for (const std::string& sql : statements)
    if (!RawExecute(path, sql))
      std::abort();
}

ScriptedUser::ScriptedUser()
{
  // Every box is recorded with its style. Notices get OK at once. Questions take the queued
  // answers in order; once the queue is empty, a Yes/No box gets No and any other question gets
  // Cancel.
  SetMessageAnswerHook([this](const char* message, const char*, int32_t style) -> int32_t {
    seen_.push_back(message ? message : "");
    styles_.push_back(style);
    if (!IsQuestion(style))
      return ANSWER_OK;
    if (!answers_.empty()) {
      int32_t a = answers_.front();
      answers_.pop_front();
      return a;
    }
    return (style & MSG_YES_NO) == MSG_YES_NO ? ANSWER_NO : ANSWER_CANCEL;
  });
}

ScriptedUser::~ScriptedUser() { SetMessageAnswerHook(nullptr); }

std::vector<std::string> ScriptedUser::Questions() const
{
  std::vector<std::string> out;
  // seen_ and styles_ grow together in the hook, so index i of one matches index i of the other.
  for (size_t i = 0; i < seen_.size(); ++i)
    if (IsQuestion(styles_[i]))
      out.push_back(seen_[i]);
  return out;
}

}  // namespace fbtest

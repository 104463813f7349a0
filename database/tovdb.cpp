// The connection: attachment, transactions, statements, blobs and dates over
// the Firebird client, every call inside the retry protocol.
#include "database/tovdb.h"

#include <wx/thread.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <ctime>
#include <string>
#include <vector>

#include "base/dates.h"
#include "base/format.h"
#include "base/memory.h"
#include "base/messages.h"
#include "base/uuid.h"
#include "database/servertime.h"
#include "database/sqltext.h"
#include "database/stopsignals.h"
#include "database/tovtable.h"
#include "platform/textconv.h"

std::recursive_mutex gDbLock;
CTovDb* gDatabase = nullptr;
int32_t gAreaSerial = 0;

const char kConnectionRenewedText[] = "A conexão com o banco de dados caiu e foi refeita.";
const char kLostWorkText[] =
    "O que ainda não estava confirmado (registros bloqueados e alterações) se perdeu com ela: "
    "feche a tela e refaça a operação.";
const char kInterruptedText[] = "A operação em andamento foi interrompida e precisa ser repetida.";
const char kLostReadText[] = "A leitura em andamento foi interrompida: repita a pesquisa.";
const char kCommitKeptText[] =
    "A confirmação das alterações chegou ao banco de dados antes da queda: elas estão gravadas e não devem ser "
    "refeitas.";
const char kCommitUnknownText[] =
    "Não se sabe se a confirmação das alterações chegou ao banco de dados antes da queda: consulte os registros "
    "alterados antes de refazer a operação, para não gravá-la duas vezes.";
const char kCommitMarkTable[] = "CONFIRMACOES";

namespace {
// Hooks are added by static objects of other files: built on first use.
std::mutex& ReattachHooksMutex()
{
  static std::mutex mutex;
  return mutex;
}
std::vector<ReattachHook>& ReattachHooks()
{
  static std::vector<ReattachHook> hooks;
  return hooks;
}
}  // namespace

void AddReattachHook(ReattachHook hook)
{
  std::lock_guard<std::mutex> guard(ReattachHooksMutex());
  ReattachHooks().push_back(hook);
}

void TellConnectionRenewed(const char* detail)
{
  std::string text = kConnectionRenewedText;
  text += "\n";
  text += detail;
  ShowMessage(CTovVar(text.c_str()));
}

namespace {

// One item of a database parameter block: its tag, one length byte and the
// value's bytes (callers keep values under 256 bytes).
void AddDpbItem(std::string& dpb, char tag, const std::string& value)
{
  dpb += tag;
  dpb += char(value.size());
  dpb += value;
}

// The path is a program text (CP1252); the file system's names are UTF-8,
// and the client takes them as such with isc_dpb_utf8_filename
// ("operações" would otherwise name another file or none).
std::string Utf8FileName(const char* path) { return path ? std::string(ToWx(path).utf8_str()) : std::string(); }

const int32_t kSegment = 65535;

// Commit marks: a connection removes its own as it goes; marks older than
// this many days (left by a program that ended without closing) go at any
// connection's close. A mark is looked for within moments of its commit;
// after a question left open for days, one not found is not taken as proof.
const int kMarkKeptDays = 7;
const auto kMarkSurelyThere = std::chrono::hours(24 * 3);
// How long the lookup waits for the lost attachment's transaction to end
// (the server may not yet have seen that its connection went).
const int32_t kMarkLookupWaitSeconds = 10;
// Earlier marks removed at once, in a transaction of their own that then
// comes once per this many marked commits: under forced writes each such
// transaction writes about as many pages as a one-row commit, so small
// batches would cost every commit a good part of one.
const size_t kMarksRemovedAtOnce = 64;

// A descriptor area of n variables in a buffer of its own.
class SmallArea {
 public:
  explicit SmallArea(size_t n) : buffer_(XSQLDA_LENGTH(n ? n : 1))
  {
    Get()->version = SQLDA_VERSION1;
    Get()->sqln = Get()->sqld = short(n);
  }
  XSQLDA* Get() { return reinterpret_cast<XSQLDA*>(buffer_.data()); }
  XSQLVAR& operator[](size_t i) { return Get()->sqlvar[i]; }

 private:
  std::vector<char> buffer_;
};

// A mark is a UUID text made here; it is bound all the same.
void BindMark(XSQLVAR& var, const std::string& mark)
{
  var.sqltype = SQL_TEXT;
  var.sqllen = short(mark.size());
  var.sqldata = const_cast<char*>(mark.data());
}

// The mark table has no index: an index would cost every marked commit the
// write of its leaf page besides the row's own page. A mark is found again
// by the row's record key, which the insert returns: the mark a transaction
// carries is the UUID stored in MARCA, a space, the record key in hex, a
// space and the number of the transaction that stored it.
const size_t kRecordKeyBytes = 8;

std::string MarkText(const std::string& uuid, const unsigned char* key, int64_t transaction)
{
  static const char kHex[] = "0123456789ABCDEF";
  std::string text = uuid + ' ';
  for (size_t i = 0; i < kRecordKeyBytes; ++i) {
    text += kHex[key[i] >> 4];
    text += kHex[key[i] & 15];
  }
  if (transaction > 0)
    text += ' ' + std::to_string(transaction);
  return text;
}

// The stored UUID of a mark, its record key (empty when the mark has none)
// and the number of its transaction (0 when unknown).
std::string MarkUuid(const std::string& mark) { return mark.substr(0, mark.find(' ')); }

std::string MarkRecordKey(const std::string& mark)
{
  const size_t space = mark.find(' ');
  std::string key;
  if (space == std::string::npos)
    return key;
  const size_t end = std::min(mark.find(' ', space + 1), mark.size());
  if (end - space - 1 != 2 * kRecordKeyBytes)
    return key;
  auto nibble = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1; };
  for (size_t i = space + 1; i < end; i += 2) {
    const int high = nibble(mark[i]), low = nibble(mark[i + 1]);
    if (high < 0 || low < 0)
      return std::string();
    key += char(high * 16 + low);
  }
  return key;
}

int64_t MarkTransaction(const std::string& mark)
{
  const size_t space = mark.find(' ');
  const size_t second = space == std::string::npos ? space : mark.find(' ', space + 1);
  if (second == std::string::npos || second + 1 >= mark.size() || mark.size() - second - 1 > 18)
    return 0;
  int64_t number = 0;
  for (size_t i = second + 1; i < mark.size(); ++i) {
    if (mark[i] < '0' || mark[i] > '9')
      return 0;
    number = number * 10 + (mark[i] - '0');
  }
  return number;
}

void BindRecordKey(XSQLVAR& var, std::string& key)
{
  var.sqltype = SQL_TEXT;
  var.sqlsubtype = 1;  // OCTETS: raw bytes, never transliterated
  var.sqllen = short(key.size());
  var.sqldata = key.data();
}

// A nullable integer read into value (SQL_LONG or SQL_INT64).
template <class Integer>
void BindIntegerOut(XSQLVAR& var, Integer* value, short* null)
{
  var.sqltype = short((sizeof(Integer) == 8 ? SQL_INT64 : SQL_LONG) + 1);
  var.sqllen = short(sizeof(Integer));
  var.sqldata = reinterpret_cast<char*>(value);
  var.sqlind = null;
}

const char kReadTpb[] = {isc_tpb_version3, isc_tpb_read, isc_tpb_concurrency, isc_tpb_nowait};
const char kWriteTpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_concurrency, isc_tpb_nowait};
// Read committed without record versions, waiting: an uncommitted row is
// waited for until its transaction ends, for so long at most.
const char kWaitingReadTpb[] = {isc_tpb_version3,
                                isc_tpb_read,
                                isc_tpb_read_committed,
                                isc_tpb_no_rec_version,
                                isc_tpb_wait,
                                isc_tpb_lock_timeout,
                                4,
                                char(kMarkLookupWaitSeconds & 0xff),
                                char((kMarkLookupWaitSeconds >> 8) & 0xff),
                                0,
                                0};
// Read committed with record versions, not waiting: the last committed
// version of a row, whatever transaction holds it now.
const char kCommittedReadTpb[] = {isc_tpb_version3, isc_tpb_read, isc_tpb_read_committed, isc_tpb_rec_version,
                                  isc_tpb_nowait};

bool Failed(const ISC_STATUS* status) { return status[0] == 1 && status[1] != 0; }

// Whether a failure says the connection to the server is gone (the server
// stopped or was restarted, the network dropped): the attachment and all its
// handles are then dead, and only a new attachment can go on.
bool ConnectionLost(const ISC_STATUS* status)
{
  if (!Failed(status))
    return false;
  for (const ISC_STATUS* p = status; *p != isc_arg_end; p += *p == isc_arg_cstring ? 3 : 2) {
    if (*p != isc_arg_gds)
      continue;
    switch (p[1]) {
      case isc_network_error:
      case isc_net_read_err:
      case isc_net_write_err:
      case isc_lost_db_connection:
      case isc_conn_lost:
      case isc_att_shutdown:
      case isc_shutdown:
        return true;
      default:
        break;
    }
  }
  return false;
}

// The engine's lines about a status vector, one after the other, each ended
// by a line feed.
// The system's cause of a failed file operation, when the engine passed it
// on (the embedded engine does; a server passes only its text): 0 otherwise.
int UnixCause(const ISC_STATUS* status)
{
  for (const ISC_STATUS* p = status; *p != isc_arg_end; p += *p == isc_arg_cstring ? 3 : 2)
    if (*p == isc_arg_unix)
      return int(p[1]);
  return 0;
}

std::string StatusLines(const ISC_STATUS* status)
{
  // A full disk is the user's to mend: it is told in the user's words, not
  // in the engine's lines about the write that failed.
  switch (UnixCause(status)) {
    case ENOSPC: return "não há espaço livre no disco do banco de dados.\nLibere espaço no disco e tente de novo.\n";
    case EDQUOT:
      return "a cota de disco do usuário acabou no disco do banco de dados.\nLibere espaço no disco e tente de novo.\n";
    default: break;
  }
  std::string lines;
  char line[1024];
  const ISC_STATUS* p = status;
  while (fb_interpret(line, sizeof line, &p) > 0) {
    lines += line;
    lines += '\n';
  }
  return lines;
}

// The kind of a failed attachment. A missing file is an I/O error of the
// "open" operation whose cause is ENOENT; a server passes the cause on as
// its own text only, so a server's failure to open the file counts as not
// found, as it always did: the creation then tells what is really wrong.
AttachFailure ClassifyAttachFailure(const ISC_STATUS* status)
{
  if (!Failed(status))
    return AttachFailure::kNone;
  switch (status[1]) {
    case isc_login:
    case isc_login_error:
      return AttachFailure::kLoginRefused;
    case isc_network_error:
    case isc_net_connect_err:
      return AttachFailure::kUnreachable;
    case isc_io_error:
      break;
    default:
      return AttachFailure::kOther;
  }
  bool openFailed = false;
  for (const ISC_STATUS* p = status + 2; *p != isc_arg_end; p += 2) {
    if (*p == isc_arg_cstring) {
      ++p;
      continue;
    }
    if (*p == isc_arg_gds && p[1] == isc_io_open_err)
      openFailed = true;
    if (*p == isc_arg_unix)
      return openFailed && p[1] == ENOENT ? AttachFailure::kNotFound : AttachFailure::kOther;
  }
  return openFailed ? AttachFailure::kNotFound : AttachFailure::kOther;
}

// A path the embedded engine opens itself: no "host:" (or "host/port:", or
// "inet://...") in front of it.
bool IsLocalFile(const std::string& path)
{
  return !path.empty() && (path[0] == '/' || path.find(':') == std::string::npos);
}

bool PathExists(const std::string& path)
{
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Whether the engine refused because the file was already there (another
// creation got there first): that file is not ours to remove.
bool FailedOnExistingFile(const ISC_STATUS* status)
{
  for (const ISC_STATUS* p = status; *p != isc_arg_end; p += *p == isc_arg_cstring ? 3 : 2)
    if (*p == isc_arg_unix && p[1] == EEXIST)
      return true;
  return false;
}

// Whether a database answers at the place with these credentials. A server
// passes the cause of a failed creation on as text only ("File exists" when
// the file was there, "object DATABASE is in use" when another program has
// it open): the server itself is asked whether a database is there already.
bool DatabaseAnswersAt(const std::string& file, const std::string& dpb)
{
  ISC_STATUS_ARRAY status;
  isc_db_handle db = 0;
  isc_attach_database(status, short(file.size()), file.c_str(), &db, short(dpb.size()), dpb.data());
  if (Failed(status))
    return false;
  isc_detach_database(status, &db);
  return true;
}

// How many times this thread holds gDbLock (through DbLock).
thread_local int tDbLockDepth = 0;

class DbLock {
 public:
  DbLock()
  {
    gDbLock.lock();
    ++tDbLockDepth;
  }
  ~DbLock()
  {
    --tDbLockDepth;
    gDbLock.unlock();
  }
  DbLock(const DbLock&) = delete;
  DbLock& operator=(const DbLock&) = delete;
};

}  // namespace

DbLockLetGo::DbLockLetGo() : depth_(tDbLockDepth)
{
  for (int i = 0; i < depth_; ++i)
    gDbLock.unlock();
}

DbLockLetGo::~DbLockLetGo()
{
  for (int i = 0; i < depth_; ++i)
    gDbLock.lock();
}

namespace {

// A worker thread's box is shown by the main thread while the worker waits
// for the answer. Were the worker to keep gDbLock meanwhile, the main thread
// would freeze for good the moment it reached the database, and the box
// would never appear. So a worker lets go of every level it holds for the
// wait and takes them back before it goes on; the main thread keeps the lock
// while it asks, and the other threads wait for its user.
class DbLockReleasedForAnswer {
 public:
  DbLockReleasedForAnswer() : depth_(wxIsMainThread() ? 0 : tDbLockDepth)
  {
    for (int i = 0; i < depth_; ++i)
      gDbLock.unlock();
  }
  ~DbLockReleasedForAnswer()
  {
    for (int i = 0; i < depth_; ++i)
      gDbLock.lock();
  }
  DbLockReleasedForAnswer(const DbLockReleasedForAnswer&) = delete;
  DbLockReleasedForAnswer& operator=(const DbLockReleasedForAnswer&) = delete;

 private:
  const int depth_;
};

void ToTm(std::tm* tm, int year, int month, int day, int hour, int minute, int second)
{
  std::memset(tm, 0, sizeof *tm);
  tm->tm_sec = second;
  tm->tm_min = minute;
  tm->tm_hour = hour;
  tm->tm_mday = day;
  tm->tm_mon = month - 1;
  tm->tm_year = year - 1900;
}

// The calendar and clock parts of a decoded tm, for the date, time and timestamp forms.
template <class T>
void DayFromTm(T* out, const std::tm& tm)
{
  out->year = int16_t(tm.tm_year + 1900);
  out->month = uint8_t(tm.tm_mon + 1);
  out->day = uint8_t(tm.tm_mday);
}

template <class T>
void ClockFromTm(T* out, const std::tm& tm)
{
  out->hour = uint8_t(tm.tm_hour);
  out->minute = uint8_t(tm.tm_min);
  out->second = uint8_t(tm.tm_sec);
}

}  // namespace

// ---- construction -------------------------------------------------------------

CTovDb::CTovDb()
{
  std::memset(dpb_, 0, sizeof dpb_);
  std::memset(status_, 0, sizeof status_);
  if (!gDatabase)
    gDatabase = this;
}

CTovDb::CTovDb(const char* user, const char* password, const char* path) : CTovDb()
{
  Open(user, password, path);
  ownTransaction_ = 0;
}

CTovDb::~CTovDb()
{
  Close();
  tables_.Clear();
  // Today and Now must not reach a connection that no longer exists.
  if (this == gDatabase)
    SetServerClock(ServerClock());
}

// ---- the failure protocol -------------------------------------------------------

namespace {
thread_local int tRetryQuestionsOff = 0;
}  // namespace

RetryQuestionsOff::RetryQuestionsOff() { ++tRetryQuestionsOff; }
RetryQuestionsOff::~RetryQuestionsOff() { --tRetryQuestionsOff; }
bool RetryQuestionsOff::Active() { return tRetryQuestionsOff > 0; }

void CTovDb::AppendStatusMessages() { errorText_ += StatusLines(status_); }

template <class Call>
bool CTovDb::Protected(const char* operation, int attempts, bool ask, bool showInfo, Call&& call,
                       AfterReattach after)
{
  DbLock lock;
  reattached_ = false;
  int tries = attempts;
  for (;;) {
    errorText_ = operation;
    if (tries <= 0) {
      errorText_ += ": ";
      lastSqlCode_ = isc_sqlcode(status_);
      AppendStatusMessages();
      errorText_ += "\nRetentar ?";
      if (!ask || RetryQuestionsOff::Active())
        return false;
      // Repeating a call on an attachment whose server went away fails for
      // ever: a Yes then attaches again first. Another thread may have done
      // so while this one waited for its answer.
      // A reattach that failed left no handle: whatever the server answered
      // then, the connection is still the lost one.
      const bool lost = after != AfterReattach::kNever && !path_.empty() && (db_ == 0 || ConnectionLost(status_));
      const uint32_t epoch = reattachments_;
      // Copies: while a worker waits for the answer, another thread may use
      // this connection and overwrite its texts (see DbLockReleasedForAnswer).
      const std::string question = errorText_;
      const std::string lastSql = lastSql_;
      const bool lastSqlSet = lastSqlSet_;
      const int32_t sqlCode = lastSqlCode_;
      const bool showSql = showInfo && lastSqlSet && !lastSql.empty();
      bool no;
      {
        DbLockReleasedForAnswer released;
        no = AskRetry(showSql ? lastSql.c_str() : nullptr, question.c_str());
      }
      lastSql_ = lastSql;
      lastSqlSet_ = lastSqlSet;
      lastSqlCode_ = sqlCode;
      if (no) {
        errorText_ = question;
        return false;
      }
      if (lost) {
        if (reattachments_ == epoch && !Reattach()) {
          // Still no server: the question comes again with the reason.
          tries = 0;
          continue;
        }
        if (after == AfterReattach::kEnd) {
          reattached_ = true;
          errorText_ = std::string(operation) + ": " + kConnectionRenewedText;
          return false;
        }
      }
      errorText_ = operation;
      tries = attempts;
    }
    --tries;
    call();
    if (!Failed(status_))
      return true;
  }
}

bool CTovDb::CheckStatus(const char* operation, bool show)
{
  DbLock lock;
  if (!Failed(status_))
    return false;
  errorText_ = operation ? operation : "";
  errorText_ += ": ";
  AppendStatusMessages();
  const std::string text = errorText_;
  SetErrorText(text, show);
  return true;
}

void CTovDb::SetErrorText(const std::string& text, bool show)
{
  DbLock lock;
  errorText_ = text;
  if (!show)
    return;
  MessageBoxArgs args;
  args.message = text.c_str();
  args.caption = "";
  args.style = MSG_OK_CENTRE;
  {
    DbLockReleasedForAnswer released;
    ShowMessage(args);
  }
  errorText_ = text;
}

void CTovDb::SetLastSql(const char* sql)
{
  // What is kept here is shown before a retry question: never a password.
  lastSql_ = MaskSqlSecrets(sql);
  lastSqlSet_ = true;
}

// ---- attachment -----------------------------------------------------------------

bool CTovDb::Open(const char* user, const char* password, const char* path)
{
  Close();
  db_ = 0;
  DbLock lock;
  lastSql_.clear();
  lastSqlSet_ = false;
  attachFailure_ = AttachFailure::kNone;
  attachMessages_.clear();

  user = user ? user : "";
  password = password ? password : "";
  size_t userLen = std::strlen(user), passwordLen = std::strlen(password);
  if (userLen > 255 || passwordLen > 255) {
    // Each is one length byte in the parameter block.
    errorText_ = "OPEN: usuário ou senha longos demais\n\nRetentar ?";
    attachFailure_ = AttachFailure::kOther;
    attachMessages_ = "usuário ou senha longos demais";
    return false;
  }
  std::string dpb(1, char(isc_dpb_version1));
  AddDpbItem(dpb, isc_dpb_user_name, user);
  AddDpbItem(dpb, isc_dpb_password, password);
  AddDpbItem(dpb, isc_dpb_lc_ctype, "ISO8859_1");
  AddDpbItem(dpb, isc_dpb_connect_timeout, std::string("\x68\x01", 2));  // 360 seconds, little-endian
  AddDpbItem(dpb, isc_dpb_dummy_packet_interval, std::string(1, char(30)));
  AddDpbItem(dpb, isc_dpb_utf8_filename, "");
  std::memset(dpb_, 0, sizeof dpb_);
  std::memcpy(dpb_, dpb.data(), dpb.size());
  const size_t n = dpb.size();

  SetOpen(false);
  std::string target = Utf8FileName(path);
  bool ok = Protected("OPEN", 3, false, true, [&] {
    std::vector<char> copy(target.begin(), target.end());
    copy.push_back(0);
    isc_attach_database(status_, short(target.size()), copy.data(), &db_, short(n), dpb_);
  });
  // The engine has put its own signal handlers in place by now.
  InstallStopSignals();
  if (!ok) {
    attachFailure_ = ClassifyAttachFailure(status_);
    std::string messages = StatusLines(status_);
    if (!messages.empty())
      messages.pop_back();  // no line feed after the last line
    attachMessages_ = messages;
    return false;
  }
  SetOpen(true);
  path_ = target;
  dpbLength_ = n;
  // Another database, perhaps: its marks are its own.
  commitMarks_ = -1;
  {
    std::lock_guard<std::mutex> guard(marksMutex_);
    keptMarks_.clear();
  }
  if (this == gDatabase)
    InstallServerClock();
  return true;
}

bool CTovDb::Reattach()
{
  DbLock lock;
  // The dead attachment is let go of first: the client library keeps it
  // otherwise, and cannot shut down cleanly at exit.
  ISC_STATUS_ARRAY local;
  ForgetMarkStatement(false);
  schemaPending_.clear();
  isc_detach_database(local, &db_);
  db_ = 0;
  ownTransaction_ = 0;
  std::vector<char> copy(path_.begin(), path_.end());
  copy.push_back(0);
  isc_attach_database(status_, short(path_.size()), copy.data(), &db_, short(dpbLength_), dpb_);
  if (Failed(status_)) {
    db_ = 0;
    return false;
  }
  ++reattachments_;
  // An attachment can put the engine's signal handlers back.
  InstallStopSignals();
  // Whose work was lost is decided before any table lets go of its handles.
  const std::vector<CTovTable*> open = OpenTablesLocked();
  for (CTovTable* table : open)
    table->NoteLostAttachment();
  for (CTovTable* table : open)
    table->ForgetAttachment();
  std::vector<ReattachHook> hooks;
  {
    std::lock_guard<std::mutex> guard(ReattachHooksMutex());
    hooks = ReattachHooks();
  }
  // The statement that met the lost connection keeps its texts for its
  // caller and its question.
  const std::string lastSql = lastSql_;
  const bool lastSqlSet = lastSqlSet_;
  for (ReattachHook hook : hooks)
    hook(this);
  lastSql_ = lastSql;
  lastSqlSet_ = lastSqlSet;
  return true;
}

std::vector<CTovTable*> CTovDb::OpenTablesLocked() const
{
  std::vector<CTovTable*> open;
  for (int32_t i = 0; i < tables_.Count(); ++i)
    open.push_back(reinterpret_cast<CTovTable*>(static_cast<intptr_t>(tables_.At(i))));
  return open;
}

bool CTovDb::MayRunAgain(isc_tr_handle* transaction)
{
  if (!transaction) {
    TellInterrupted(kInterruptedText);
    return false;
  }
  bool owned = false, lostWork = false;
  {
    DbLock lock;
    for (CTovTable* table : OpenTablesLocked())
      if (table->RootTransaction() == transaction) {
        owned = true;
        lostWork = lostWork || table->LostWork();
      }
  }
  // Only a table's transaction is known to have been renewed with the
  // attachment; any other handle belongs to the lost one.
  if (!owned) {
    TellInterrupted(kInterruptedText);
    return false;
  }
  if (lostWork) {
    TellInterrupted(kLostWorkText);
    return false;
  }
  return *transaction != 0 || StartTransaction(transaction, false, false, nullptr, false);
}

void CTovDb::TellInterrupted(const char* detail)
{
  const std::string text = errorText_;
  {
    DbLockReleasedForAnswer released;
    TellConnectionRenewed(detail);
  }
  errorText_ = text;
}

bool CTovDb::Detach()
{
  return Protected(
      "CLOSE", 3, true, true, [&] { isc_detach_database(status_, &db_); }, AfterReattach::kNever);
}

bool CTovDb::Close()
{
  ForgetGenerators();
  if (!IsOpen())
    return true;
  DbLock lock;
  ForgetMarkStatement(true);
  schemaPending_.clear();
  if (tables_.Count() > 0) {
    std::string text = "Existem tabelas abertas\n";
    // Closing a table unregisters it: walk a copy.
    const std::vector<CTovTable*> open = OpenTablesLocked();
    for (CTovTable* table : open) {
      const char* name = table->GetName();
      if (name) {
        text += name;
        text += "\n";
      }
    }
    for (CTovTable* table : open) {
      table->Close();
      UnregisterTable(table);
    }
    if (!EndOwnTransaction(false))
      return false;
    DropCommitMarks();
    SetOpen(false);
    if (!Detach())
      return false;
    // A table the caller forgot is closed with what it did not commit rolled
    // back: the connection is closed as asked, and the call tells the slip.
    SetErrorText(text, false);
    WriteErrorOutput(text.data(), text.size());
    return false;
  }
  if (!EndOwnTransaction(false))
    return false;
  DropCommitMarks();
  SetOpen(false);
  return Detach();
}

bool CTovDb::CreateDatabase(const char* user, const char* password, const char* path)
{
  DbLock lock;
  Close();
  db_ = 0;
  createFailure_ = CreateFailure::kOther;
  // Through the parameter block, not a statement: the file name then goes
  // as UTF-8 with its mark, which a statement's text cannot carry.
  std::string file = Utf8FileName(path);
  std::string userText = user ? user : "";
  std::string passwordText = password ? password : "";
  if (userText.size() > 255 || passwordText.size() > 255 || file.size() > 32767) {
    SetErrorText("CREATE DATABASE: usuário, senha ou caminho longos demais", !RetryQuestionsOff::Active());
    return false;
  }
  std::string dpb(1, char(isc_dpb_version1));
  AddDpbItem(dpb, isc_dpb_user_name, userText);
  AddDpbItem(dpb, isc_dpb_password, passwordText);
  AddDpbItem(dpb, isc_dpb_set_db_charset, "ISO8859_1");
  AddDpbItem(dpb, isc_dpb_sql_dialect, std::string(1, char(3)));
  AddDpbItem(dpb, isc_dpb_utf8_filename, "");
  std::string probe(1, char(isc_dpb_version1));
  AddDpbItem(probe, isc_dpb_user_name, userText);
  AddDpbItem(probe, isc_dpb_password, passwordText);
  AddDpbItem(probe, isc_dpb_utf8_filename, "");
  // A creation that fails part-way (a full disk) leaves its file behind, and
  // every retry would then fail on it: what this call created goes, a file
  // that was there before never does. A server's files are its own.
  const bool local = IsLocalFile(file);
  const char* const shown = path ? path : "";
  bool created = false;
  bool existed = false;
  for (;;) {
    errorText_ = "CREATE DATABASE";
    existed = local && PathExists(file);
    isc_create_database(status_, short(file.size()), file.c_str(), &db_, short(dpb.size()), dpb.data(), 0);
    if (!Failed(status_)) {
      created = true;
      break;
    }
    if (local && !existed && !FailedOnExistingFile(status_) && PathExists(file))
      ::unlink(file.c_str());
    lastSqlCode_ = isc_sqlcode(status_);
    const int cause = UnixCause(status_);
    // A file at the place: trying again changes nothing, and the caller
    // knows what it may be (another start of the program that created it).
    if (cause == EEXIST || (!local && DatabaseAnswersAt(file, probe))) {
      createFailure_ = CreateFailure::kExists;
      errorText_ = Format("O banco de dados %s não foi criado: já existe um arquivo com esse nome.", shown).GetText();
      break;
    }
    if (cause == ENOSPC || cause == EDQUOT) {
      createFailure_ = CreateFailure::kNoRoom;
      errorText_ = Format("O banco de dados %s não pôde ser criado: %s.\nLibere espaço no disco e tente de novo.",
                          shown, cause == ENOSPC ? "não há espaço livre no disco" : "a cota de disco do usuário acabou")
                       .GetText();
    } else {
      createFailure_ = CreateFailure::kOther;
      errorText_ += ": ";
      AppendStatusMessages();
    }
    errorText_ += "\nRetentar ?";
    if (RetryQuestionsOff::Active())
      break;
    // Copies: while a worker waits for the answer, another thread may use
    // this connection and overwrite its texts.
    const std::string question = errorText_;
    bool no;
    {
      DbLockReleasedForAnswer released;
      no = AskRetry(nullptr, question.c_str());
    }
    errorText_ = question;
    if (no)
      break;
  }
  // The engine set its own signal handlers: ours go back.
  InstallStopSignals();
  // A failed creation leaves no attachment to detach. A file whose detach
  // failed may not have been written whole: it goes too.
  if (db_ && !Protected(
                 "CREATE DATABASE DETACH", 1, true, false, [&] { isc_detach_database(status_, &db_); },
                 AfterReattach::kNever)) {
    if (created && local && !existed)
      ::unlink(file.c_str());
    created = false;
    createFailure_ = CreateFailure::kOther;
  }
  db_ = 0;
  if (created)
    createFailure_ = CreateFailure::kNone;
  return created;
}

// ---- transactions ---------------------------------------------------------------

bool CTovDb::StartOwnTransaction()
{
  DbLock lock;
  ownTransaction_ = 0;
  static const char kTpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_concurrency, isc_tpb_nowait};
  return Protected(
      "DB TRANSACTION START", 1, true, true,
      [&] { isc_start_transaction(status_, &ownTransaction_, 1, &db_, short(sizeof kTpb), kTpb); },
      AfterReattach::kRepeat);
}

bool CTovDb::EndOwnTransaction(bool commit)
{
  DbLock lock;
  if (!ownTransaction_)
    return true;
  const isc_tr_handle before = ownTransaction_;
  bool ok = commit ? Protected("DB TRANSACTION COMMIT", 1, true, true,
                               [&] { isc_commit_transaction(status_, &ownTransaction_); })
                   : Protected("DB TRANSACTION ROLLBACK", 1, true, true,
                               [&] { isc_rollback_transaction(status_, &ownTransaction_); });
  if (ok) {
    ownTransaction_ = 0;
    SchemaSettled(before);
  } else if (WasReattached())
    // It went with the lost attachment: rolled back by the server.
    return !commit;
  return ok;
}

bool CTovDb::StartTransaction(isc_tr_handle* handle, bool readOnly, bool wait, const char* tableName,
                              bool exclusive, bool ask)
{
  DbLock lock;
  if (ownTransaction_) {
    *handle = ownTransaction_;
    return true;
  }
  *handle = 0;
  std::string tpb;
  tpb += char(isc_tpb_version3);
  tpb += char(readOnly ? isc_tpb_read : isc_tpb_write);
  tpb += char(isc_tpb_concurrency);
  tpb += char(wait ? isc_tpb_wait : isc_tpb_nowait);
  if (tableName) {
    size_t len = std::strlen(tableName);
    tpb += char(readOnly ? isc_tpb_lock_read : isc_tpb_lock_write);
    tpb += char(len > 255 ? 255 : len);
    tpb.append(tableName, len > 255 ? 255 : len);
    tpb += char(exclusive ? isc_tpb_exclusive : isc_tpb_shared);
  }
  return Protected(
      "TRANSACTION START", 1, ask, true,
      [&] { isc_start_transaction(status_, handle, 1, &db_, short(tpb.size()), tpb.data()); },
      AfterReattach::kRepeat);
}

bool CTovDb::EndTransaction(isc_tr_handle* handle, bool commit, bool ask, const char* mark)
{
  DbLock lock;
  if (ownTransaction_ && *handle == ownTransaction_) {
    // The connection's own transaction outlives the tables that use it. A
    // commit or rollback of it that failed is told to the caller as failed:
    // the table's work is then not in the database.
    return commit ? CommitRetaining(handle, ask, mark) : RollbackRetaining(handle, ask);
  }
  const auto sent = std::chrono::steady_clock::now();
  const isc_tr_handle before = *handle;
  const bool ok = commit ? Protected("TRANSACTION COMMIT", 1, ask, true,
                                     [&] { isc_commit_transaction(status_, handle); })
                          : Protected("TRANSACTION ROLLBACK", 1, ask, true,
                                      [&] { isc_rollback_transaction(status_, handle); });
  if (ok)
    SchemaSettled(before);
  if (ok && commit)
    KeepCommitMark(mark);
  return ok || EndedWithLostAttachment(handle, commit, mark, sent);
}

bool CTovDb::EndedWithLostAttachment(isc_tr_handle* handle, bool commit, const char* mark,
                                     std::chrono::steady_clock::time_point sent)
{
  if (!WasReattached())
    return false;
  *handle = 0;
  // A rollback is done: the server rolled the transaction back when the
  // connection went.
  if (!commit)
    return true;
  // A commit may have gone in with only its answer lost: the transaction's
  // mark, looked for on the new attachment, tells.
  const std::string error = errorText_;
  int found = mark && *mark ? FindCommitMark(mark) : -1;
  // Marks that old are removed at other connections' close: one not found
  // may have gone that way (a question left unanswered for days).
  if (found == 0 && std::chrono::steady_clock::now() - sent > kMarkSurelyThere)
    found = -1;
  errorText_ = error;
  if (found > 0) {
    KeepCommitMark(mark);
    TellInterrupted(kCommitKeptText);
    return true;
  }
  TellInterrupted(found == 0 ? kLostWorkText : kCommitUnknownText);
  return false;
}

bool CTovDb::RunAside(const char* tpb, size_t tpbLength, const std::string& sql, XSQLDA* in, XSQLDA* out,
                      bool commit)
{
  DbLock lock;
  const std::string error = errorText_;
  const std::string lastSql = lastSql_;
  const bool lastSqlSet = lastSqlSet_;
  const int32_t sqlCode = lastSqlCode_;
  isc_tr_handle transaction = 0;
  bool ok = Protected("TRANSACTION START", 1, false, false, [&] {
    isc_start_transaction(status_, &transaction, 1, &db_, short(tpbLength), tpb);
  });
  if (ok) {
    ok = Protected("QUERY EXECUTE IMMEDIATE", 1, false, false, [&] {
      isc_dsql_exec_immed2(status_, &db_, &transaction, 0, sql.c_str(), 3, in, out);
    });
    if (ok && commit)
      ok = Protected("TRANSACTION COMMIT", 1, false, false, [&] { isc_commit_transaction(status_, &transaction); });
    if (transaction)
      Protected("TRANSACTION ROLLBACK", 1, false, false, [&] { isc_rollback_transaction(status_, &transaction); });
  }
  errorText_ = error;
  lastSql_ = lastSql;
  lastSqlSet_ = lastSqlSet;
  lastSqlCode_ = sqlCode;
  return ok;
}

int64_t CTovDb::ReadCount(const char* sql)
{
  SmallArea out(1);
  ISC_INT64 value = 0;
  short null = 0;
  BindIntegerOut(out[0], &value, &null);
  return RunAside(kReadTpb, sizeof kReadTpb, sql, nullptr, out.Get(), false) && !null ? int64_t(value) : -1;
}

bool CTovDb::HasCommitMarks()
{
  int known = commitMarks_;
  if (known < 0) {
    const int64_t n = ReadCount((std::string("SELECT COUNT(*) FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME = '") +
                                 kCommitMarkTable + "' AND RDB$FIELD_NAME IN ('MARCA', 'HORA')")
                                    .c_str());
    if (n < 0)
      return false;  // asked again next time
    known = n == 2 ? 1 : 0;
    commitMarks_ = known;
  }
  return known == 1;
}

namespace {

// A statement that changes the schema may drop or create generators.
bool IsSchemaStatement(const char* sql)
{
  while (*sql == ' ' || *sql == '\t' || *sql == '\r' || *sql == '\n')
    ++sql;
  for (const char* word : {"CREATE", "ALTER", "DROP", "RECREATE", "DECLARE"}) {
    size_t n = std::strlen(word);
    if (strncasecmp(sql, word, n) == 0 && (sql[n] == ' ' || sql[n] == '\t' || sql[n] == '\r' || sql[n] == '\n'))
      return true;
  }
  return false;
}

std::string MarkInsertSql()
{
  return std::string("INSERT INTO ") + kCommitMarkTable +
         " (MARCA, HORA) VALUES (?, CURRENT_TIMESTAMP) RETURNING RDB$DB_KEY, CURRENT_TRANSACTION";
}
}  // namespace

bool CTovDb::WriteCommitMark(isc_tr_handle* handle, std::string& mark)
{
  DbLock lock;
  mark.clear();
  if (!IsSqlIdentifier(kCommitMarkTable))
    return true;
  RemoveKeptMarks();
  const std::string made = NewUuidText().GetText();
  // A plain insert in the committing transaction, prepared once: a mark
  // costs the commit one small statement and the pages that row writes, and
  // the marks of earlier commits go in batches (RemoveKeptMarks), not one
  // removal per commit.
  SmallArea in(1);
  BindMark(in[0], made);
  unsigned char key[kRecordKeyBytes] = {};
  ISC_INT64 transaction = 0;
  short transactionNull = 0;
  SmallArea out(2);
  out[0].sqltype = SQL_TEXT;
  out[0].sqllen = short(kRecordKeyBytes);
  out[0].sqldata = reinterpret_cast<char*>(key);
  BindIntegerOut(out[1], &transaction, &transactionNull);

  const std::string error = errorText_;
  const std::string lastSql = lastSql_;
  const bool lastSqlSet = lastSqlSet_;
  const int32_t sqlCode = lastSqlCode_;
  bool written = InsertCommitMark(handle, in.Get(), out.Get());
  // A lost connection is met as by any statement: the user is asked, and a
  // Yes attaches again (the transaction's work is then told as lost).
  const bool lost = !written && (db_ == 0 || ConnectionLost(status_));
  if (lost)
    written = ExecuteImmediate(MarkInsertSql().c_str(), handle, in.Get(), true, out.Get());
  if (!lost || written) {
    errorText_ = error;
    lastSql_ = lastSql;
    lastSqlSet_ = lastSqlSet;
    lastSqlCode_ = sqlCode;
  }
  if (written)
    mark = MarkText(made, key, transactionNull ? 0 : int64_t(transaction));
  return written || !lost;
}

bool CTovDb::InsertCommitMark(isc_tr_handle* handle, XSQLDA* in, XSQLDA* out)
{
  DbLock lock;
  if (!markInsert_) {
    const std::string sql = MarkInsertSql();
    SetLastSql(sql.c_str());
    if (!Protected("STATEMENT ALLOC", 1, false, false,
                   [&] { isc_dsql_alloc_statement2(status_, &db_, &markInsert_); })) {
      markInsert_ = 0;
      return false;
    }
    if (!Protected("QUERY PREPARE", 1, false, false, [&] {
          ++prepares_;
          isc_dsql_prepare(status_, handle, &markInsert_, 0, sql.c_str(), 3, nullptr);
        })) {
      ForgetMarkStatement(!ConnectionLost(status_));
      return false;
    }
  }
  if (Protected("QUERY EXECUTE", 1, false, false,
                [&] { isc_dsql_execute2(status_, handle, &markInsert_, 1, in, out); })) {
    // Kept, it would stand in the way of a schema change waiting for its
    // commit on this connection.
    if (!schemaPending_.empty())
      ForgetMarkStatement(true);
    return true;
  }
  // The table may have changed under it; the next mark prepares it again.
  ForgetMarkStatement(!ConnectionLost(status_));
  return false;
}

void CTovDb::ForgetMarkStatement(bool free)
{
  DbLock lock;
  if (markInsert_ && free && db_) {
    ISC_STATUS_ARRAY local;
    isc_dsql_free_statement(local, &markInsert_, DSQL_drop);
  }
  markInsert_ = 0;
}

void CTovDb::NoteSchemaChange(const char* sql, isc_tr_handle* transaction)
{
  DbLock lock;
  if (!IsSchemaStatement(sql))
    return;
  ForgetGenerators();
  commitMarks_ = -1;
  // A prepared statement holds on to its table: the mark table's own
  // schema may be what changes.
  ForgetMarkStatement(true);
  // Without a transaction the engine commits the change at once.
  if (transaction && *transaction)
    schemaPending_.insert(*transaction);
}

void CTovDb::SchemaSettled(isc_tr_handle handle)
{
  DbLock lock;
  schemaPending_.erase(handle);
}

void CTovDb::RemoveKeptMarks()
{
  std::vector<std::string> taken;
  {
    std::lock_guard<std::mutex> guard(marksMutex_);
    if (keptMarks_.size() < kMarksRemovedAtOnce)
      return;
    taken.assign(keptMarks_.end() - long(kMarksRemovedAtOnce), keptMarks_.end());
    keptMarks_.resize(keptMarks_.size() - kMarksRemovedAtOnce);
  }
  // The earlier marks are removed in a transaction of their own: the
  // committing one may be a snapshot older than their commits, which would
  // not see them. A removal that fails (a row another connection's close is
  // removing) leaves them for a later batch and costs the commit nothing.
  // The table is read whole (it holds a few batches of marks per
  // connection): a snapshot reads past other connections' marks not yet
  // committed, without waiting for them, and removes only these.
  std::string sql = std::string("DELETE FROM ") + kCommitMarkTable + " WHERE MARCA IN (";
  std::vector<std::string> uuids;
  for (const std::string& mark : taken)
    uuids.push_back(MarkUuid(mark));
  SmallArea in(taken.size());
  for (size_t i = 0; i < taken.size(); ++i) {
    sql += i ? ", ?" : "?";
    BindMark(in[i], uuids[i]);
  }
  sql += ")";
  if (!RunAside(kWriteTpb, sizeof kWriteTpb, sql, in.Get(), nullptr, true)) {
    std::lock_guard<std::mutex> guard(marksMutex_);
    keptMarks_.insert(keptMarks_.begin(), taken.begin(), taken.end());
  }
}

int CTovDb::FindCommitMark(const std::string& mark)
{
  if (!IsSqlIdentifier(kCommitMarkTable))
    return -1;
  // The old transaction may still be in flight at the server, which has not
  // yet seen its connection go: its uncommitted mark row is waited for
  // (a snapshot would not see it and call the commit lost). The row is read
  // by its record key alone: a wait is for that row only, never for the
  // marks other connections hold uncommitted (one whose user is being
  // asked whether to try again holds it for as long as the question). A
  // key whose row went (its transaction rolled back) and was taken by
  // another mark meanwhile holds another UUID: not this mark. That other
  // mark may not be committed yet: the row is waited for only while the
  // mark's own transaction is still running at the server; once it ended,
  // the row's last committed version tells, without a wait.
  std::string uuid = MarkUuid(mark);
  std::string key = MarkRecordKey(mark);
  if (key.empty())
    return -1;
  bool wait = true;
  if (const int64_t transaction = MarkTransaction(mark)) {
    // The lost attachment was this user's: the server shows its
    // transactions to the user.
    SmallArea in(1);
    ISC_INT64 number = transaction;
    in[0].sqltype = SQL_INT64;
    in[0].sqllen = sizeof number;
    in[0].sqldata = reinterpret_cast<char*>(&number);
    SmallArea out(1);
    ISC_INT64 running = 0;
    short null = 0;
    BindIntegerOut(out[0], &running, &null);
    if (RunAside(kReadTpb, sizeof kReadTpb, "SELECT COUNT(*) FROM MON$TRANSACTIONS WHERE MON$TRANSACTION_ID = ?",
                 in.Get(), out.Get(), false) &&
        !null && running == 0)
      wait = false;
  }
  SmallArea in(2);
  BindRecordKey(in[0], key);
  BindMark(in[1], uuid);
  SmallArea out(1);
  ISC_INT64 count = 0;
  short null = 0;
  BindIntegerOut(out[0], &count, &null);
  if (!RunAside(wait ? kWaitingReadTpb : kCommittedReadTpb, wait ? sizeof kWaitingReadTpb : sizeof kCommittedReadTpb,
                std::string("SELECT COUNT(*) FROM ") + kCommitMarkTable + " WHERE RDB$DB_KEY = ? AND MARCA = ?",
                in.Get(), out.Get(), false) ||
      null)
    return -1;
  return count > 0 ? 1 : 0;
}

void CTovDb::KeepCommitMark(const char* mark)
{
  if (!mark || !*mark)
    return;
  std::lock_guard<std::mutex> guard(marksMutex_);
  keptMarks_.push_back(mark);
}

void CTovDb::DropCommitMarks()
{
  std::vector<std::string> marks;
  {
    std::lock_guard<std::mutex> guard(marksMutex_);
    marks.swap(keptMarks_);
  }
  // Marks of its own mean the table is there (a schema statement since may
  // have made the connection forget that).
  if ((marks.empty() && commitMarks_ != 1) || !IsSqlIdentifier(kCommitMarkTable))
    return;
  // Nothing is asked: a mark left behind only takes room until it is old.
  std::vector<std::string> uuids;
  for (const std::string& mark : marks)
    uuids.push_back(MarkUuid(mark));
  size_t done = 0;
  do {
    const size_t n = std::min(marks.size() - done, kMarksRemovedAtOnce);
    std::string sql = std::string("DELETE FROM ") + kCommitMarkTable + " WHERE HORA < CURRENT_TIMESTAMP - " +
                      std::to_string(kMarkKeptDays);
    SmallArea in(n);
    for (size_t i = 0; i < n; ++i) {
      sql += i ? ", ?" : " OR MARCA IN (?";
      BindMark(in[i], uuids[done + i]);
    }
    if (n > 0)
      sql += ")";
    if (!RunAside(kWriteTpb, sizeof kWriteTpb, sql, n ? in.Get() : nullptr, nullptr, true))
      return;
    done += n;
  } while (done < marks.size());
}

bool CTovDb::CommitRetaining(isc_tr_handle* handle, bool ask, const char* mark)
{
  const auto sent = std::chrono::steady_clock::now();
  if (Protected("TRANSACTION COMMIT RETAINING", 1, ask, true, [&] { isc_commit_retaining(status_, handle); })) {
    SchemaSettled(*handle);
    KeepCommitMark(mark);
    return true;
  }
  return EndedWithLostAttachment(handle, true, mark, sent);
}

bool CTovDb::RollbackRetaining(isc_tr_handle* handle, bool ask)
{
  if (Protected("TRANSACTION ROLLBACK RETAINING", 1, ask, true, [&] { isc_rollback_retaining(status_, handle); })) {
    SchemaSettled(*handle);
    return true;
  }
  return EndedWithLostAttachment(handle, false, nullptr);
}

// ---- descriptor areas --------------------------------------------------------------

int32_t CTovDb::AreaBytes(int32_t variables)
{
  return int32_t(XSQLDA_LENGTH(variables < 1 ? 1 : variables));
}

XSQLDA* CTovDb::NewDescriptorArea(int32_t variables)
{
  if (variables < 1)
    variables = 1;
  size_t bytes = size_t(AreaBytes(variables)) + sizeof(int32_t);
  auto* area = static_cast<XSQLDA*>(AllocOrDie(bytes));
  std::memset(area, 0, bytes);
  area->version = SQLDA_VERSION1;
  area->sqln = short(variables);
  area->sqld = 0;
  area->sqldabc = ISC_LONG(AreaBytes(variables));
  int32_t serial = ++gAreaSerial;
  std::memcpy(reinterpret_cast<char*>(area) + AreaBytes(variables), &serial, sizeof serial);
  return area;
}

int32_t CTovDb::AreaSerial(const XSQLDA* area)
{
  if (!area)
    return 0;
  int32_t serial;
  std::memcpy(&serial, reinterpret_cast<const char*>(area) + AreaBytes(area->sqln), sizeof serial);
  return serial;
}

void CTovDb::AllocateBuffers(XSQLDA* area)
{
  for (int i = 0; i < area->sqld; ++i) {
    XSQLVAR& var = area->sqlvar[i];
    size_t bytes = size_t(var.sqllen) + 32;
    var.sqldata = static_cast<ISC_SCHAR*>(AllocOrDie(bytes));
    std::memset(var.sqldata, 0, bytes);
    var.sqlind = nullptr;
    if (var.sqltype & 1) {
      var.sqlind = static_cast<ISC_SHORT*>(AllocOrDie(sizeof(ISC_SHORT)));
      *var.sqlind = 0;
    }
  }
}

void CTovDb::FreeDescriptorArea(XSQLDA** area)
{
  if (!area || !*area)
    return;
  XSQLDA* a = *area;
  int n = a->sqld < a->sqln ? a->sqld : a->sqln;
  for (int i = 0; i < n; ++i) {
    std::free(a->sqlvar[i].sqldata);
    std::free(a->sqlvar[i].sqlind);
  }
  std::free(a);
  *area = nullptr;
}

void CTovDb::CopyDescriptorArea(XSQLDA** target, const XSQLDA* source)
{
  if (*target && (!source || (*target)->sqld != source->sqld || AreaSerial(*target) != AreaSerial(source)))
    FreeDescriptorArea(target);
  if (!source)
    return;
  if (!*target) {
    size_t bytes = size_t(AreaBytes(source->sqln)) + sizeof(int32_t);
    auto* copy = static_cast<XSQLDA*>(AllocOrDie(bytes));
    std::memcpy(copy, source, bytes);
    AllocateBuffers(copy);
    *target = copy;
  }
  XSQLDA* t = *target;
  for (int i = 0; i < source->sqld; ++i) {
    const XSQLVAR& from = source->sqlvar[i];
    XSQLVAR& to = t->sqlvar[i];
    if (from.sqldata && to.sqldata)
      std::memcpy(to.sqldata, from.sqldata, size_t(from.sqllen) + 32);
    if (from.sqlind && to.sqlind)
      *to.sqlind = *from.sqlind;
  }
}

// ---- statements -----------------------------------------------------------------------

bool CTovDb::AllocStatement(isc_stmt_handle* statement)
{
  return Protected(
      "STATEMENT ALLOC", 1, true, true, [&] { isc_dsql_alloc_statement2(status_, &db_, statement); },
      AfterReattach::kRepeat);
}

bool CTovDb::DropStatement(isc_stmt_handle* statement)
{
  if (Protected("STATEMENT FREE", 1, true, true,
                [&] { isc_dsql_free_statement(status_, statement, DSQL_drop); }))
    return true;
  if (!WasReattached())
    return false;
  // It went with the lost attachment.
  *statement = 0;
  return true;
}

bool CTovDb::FreeStatement(isc_stmt_handle* statement)
{
  return Protected("STATEMENT FREE", 1, false, true,
                   [&] { isc_dsql_free_statement(status_, statement, DSQL_close); });
}

bool CTovDb::SetCursorName(isc_stmt_handle* statement, const char* name)
{
  if (!name || !*name) {
    SetErrorText("CURSOR SET NAME: nome de cursor vazio", false);
    return false;
  }
  return Protected("CURSOR SET NAME", 1, true, true,
                   [&] { isc_dsql_set_cursor_name(status_, statement, name, 0); }) ||
         Interrupted(kInterruptedText);
}

bool CTovDb::Interrupted(const char* detail)
{
  if (WasReattached())
    TellInterrupted(detail);
  return false;
}

bool CTovDb::Prepare(const char* sql, char** lastText, isc_stmt_handle* statement, isc_tr_handle* transaction,
                     XSQLDA* in, XSQLDA** out, bool ask, int32_t* areaSize, const char* shownSql)
{
  DbLock lock;
  NoteSchemaChange(sql, transaction);
  // A statement cut by a lost connection is prepared again on the new
  // attachment (its table forgot the old text), unless its transaction
  // lost work that the statement would silently go on without.
  for (;;) {
    if (PrepareOnce(sql, lastText, statement, transaction, in, out, ask, areaSize, shownSql))
      return true;
    if (!WasReattached() || !MayRunAgain(transaction))
      return false;
  }
}

bool CTovDb::PrepareOnce(const char* sql, char** lastText, isc_stmt_handle* statement,
                         isc_tr_handle* transaction, XSQLDA* in, XSQLDA** out, bool ask, int32_t* areaSize,
                         const char* shownSql)
{
  SetLastSql(shownSql ? shownSql : sql);
  // A text that failed is forgotten, so that the next call prepares it again
  // instead of executing a statement that has no output area.
  auto forget = [&] {
    std::free(*lastText);
    *lastText = nullptr;
  };
  if (!(*lastText && std::strcmp(*lastText, sql) == 0)) {
    forget();
    FreeDescriptorArea(out);
    XSQLDA* area = NewDescriptorArea(5);
    *out = area;
    if (areaSize)
      *areaSize = AreaBytes(5);
    if (!Protected("QUERY PREPARE", 1, ask, true, [&] {
          ++prepares_;
          isc_dsql_prepare(status_, transaction, statement, 0, sql, 3, *out);
        })) {
      FreeDescriptorArea(out);
      return false;
    }
    if ((*out)->sqld > (*out)->sqln) {
      int32_t n = (*out)->sqld;
      FreeDescriptorArea(out);
      *out = NewDescriptorArea(n);
      if (areaSize)
        *areaSize = AreaBytes(n);
      if (!Protected("QUERY DESCRIBE", 1, ask, true,
                     [&] { isc_dsql_describe(status_, statement, 1, *out); })) {
        FreeDescriptorArea(out);
        return false;
      }
    }
    AllocateBuffers(*out);
    *lastText = static_cast<char*>(AllocOrDie(std::strlen(sql) + 1));
    std::strcpy(*lastText, sql);
  }
  if (!Protected("QUERY EXECUTE", 1, ask, true,
                 [&] { isc_dsql_execute(status_, transaction, statement, 1, in); })) {
    FreeDescriptorArea(out);
    forget();
    return false;
  }
  return true;
}

bool CTovDb::Fetch(isc_stmt_handle* statement, XSQLDA* out, bool* failed)
{
  if (failed)
    *failed = false;
  int32_t result = 0;
  if (!Protected("FETCH", 1, true, true, [&] {
        result = int32_t(isc_dsql_fetch(status_, statement, 1, out));
        lastFetch_ = result;
      })) {
    if (failed)
      *failed = true;
    return Interrupted(kLostReadText);
  }
  return result == 0;
}

bool CTovDb::DescribeRelationAliases(isc_stmt_handle* statement, std::vector<std::string>& aliases)
{
  aliases.clear();
  if (!statement || !*statement)
    return false;
  DbLock lock;
  // A local status: asking about a statement is no operation whose failure
  // the connection's error text should tell.
  ISC_STATUS_ARRAY status = {0};
  std::vector<char> answer(16384);
  int32_t expected = -1;
  // An answer cut for room is asked again from the first column it lacked.
  for (int32_t round = 0;; ++round) {
    const uint16_t first = uint16_t(aliases.size() + 1);
    const char items[] = {char(isc_info_sql_sqlda_start), 2, char(first & 0xFF), char(first >> 8),
                          char(isc_info_sql_select), char(isc_info_sql_describe_vars), char(isc_info_sql_sqlda_seq),
                          char(isc_info_sql_relation_alias), char(isc_info_sql_describe_end)};
    if (isc_dsql_sql_info(status, statement, short(sizeof items), items, short(answer.size()), answer.data())) {
      aliases.clear();
      return false;
    }
    const char* p = answer.data();
    const char* end = p + answer.size();
    bool truncated = false, progressed = false;
    int32_t seq = 0;
    std::string alias;
    while (p < end && *p != isc_info_end) {
      const char item = *p++;
      if (item == isc_info_truncated) {
        truncated = true;
        break;
      }
      if (item == isc_info_sql_select)
        continue;
      if (item == isc_info_sql_describe_end) {
        // A column is complete once its end mark came.
        if (seq == int32_t(aliases.size()) + 1) {
          aliases.push_back(alias);
          progressed = true;
        }
        seq = 0;
        alias.clear();
        continue;
      }
      if (end - p < 2)
        break;
      const int32_t length = int32_t(isc_vax_integer(p, 2));
      p += 2;
      if (length < 0 || end - p < length)
        break;
      if (item == isc_info_sql_describe_vars)
        expected = int32_t(isc_vax_integer(p, short(length)));
      else if (item == isc_info_sql_sqlda_seq)
        seq = int32_t(isc_vax_integer(p, short(length)));
      else if (item == isc_info_sql_relation_alias)
        alias.assign(p, size_t(length));
      p += length;
    }
    if (expected >= 0 && int32_t(aliases.size()) >= expected)
      break;
    // An answer that neither ends the columns nor brings one more is not
    // understood: better no description than a wrong one.
    if (!truncated || !progressed || round > 4096) {
      aliases.clear();
      return false;
    }
  }
  aliases.resize(size_t(expected));
  return true;
}

bool CTovDb::ExecuteImmediate(const char* sql, isc_tr_handle* transaction, XSQLDA* in, bool ask, XSQLDA* out)
{
  DbLock lock;
  SetLastSql(sql);
  NoteSchemaChange(sql, transaction);
  for (;;) {
    if (Protected("QUERY EXECUTE IMMEDIATE", 1, ask, true, [&] {
          ++prepares_;
          isc_dsql_exec_immed2(status_, &db_, transaction, 0, sql, 3, in, out);
        }))
      return true;
    if (!WasReattached() || !MayRunAgain(transaction))
      return false;
  }
}

bool CTovDb::KnowsGenerator(const std::string& upperName)
{
  std::lock_guard<std::mutex> guard(generatorsMutex_);
  return generators_.count(upperName) != 0;
}

void CTovDb::NoteGenerator(const std::string& upperName)
{
  std::lock_guard<std::mutex> guard(generatorsMutex_);
  generators_.insert(upperName);
}

void CTovDb::ForgetGenerators()
{
  std::lock_guard<std::mutex> guard(generatorsMutex_);
  generators_.clear();
}

// ---- blobs -----------------------------------------------------------------------

namespace {

// Total length from an isc_blob_info answer; 0 when absent.
int32_t BlobTotalLength(const char* info, size_t size)
{
  int32_t total = 0;
  size_t p = 0;
  while (p < size && static_cast<unsigned char>(info[p]) != isc_info_end) {
    char item = info[p++];
    if (p + 2 > size)
      break;
    short len = short(isc_vax_integer(info + p, 2));
    p += 2;
    if (len < 0 || p + size_t(len) > size)
      break;
    if (item == isc_info_blob_total_length)
      total = int32_t(isc_vax_integer(info + p, len));
    p += size_t(len);
  }
  return total;
}

}  // namespace

bool CTovDb::GetBlobSize(int32_t* size, ISC_QUAD* blobId, isc_tr_handle* transaction)
{
  DbLock lock;
  isc_blob_handle blob = 0;
  if (!Protected("BLOB OPEN", 1, true, true,
                 [&] { isc_open_blob2(status_, &db_, transaction, &blob, blobId, 0, nullptr); }))
    return Interrupted(kInterruptedText);
  char item = isc_info_blob_total_length;
  char info[20];
  if (!Protected("BLOB INFO", 1, true, true,
                 [&] { isc_blob_info(status_, &blob, 1, &item, short(sizeof info), info); })) {
    ISC_STATUS_ARRAY local;
    isc_close_blob(local, &blob);
    return Interrupted(kInterruptedText);
  }
  *size = BlobTotalLength(info, sizeof info);
  ISC_STATUS_ARRAY local;
  isc_close_blob(local, &blob);
  return true;
}

bool CTovDb::ReadBlob(void** block, int32_t* size, ISC_QUAD* blobId, isc_tr_handle* transaction)
{
  DbLock lock;
  isc_blob_handle blob = 0;
  ISC_STATUS_ARRAY local;
  if (!Protected("BLOB OPEN", 1, true, true,
                 [&] { isc_open_blob2(status_, &db_, transaction, &blob, blobId, 0, nullptr); }))
    return Interrupted(kInterruptedText);
  char item = isc_info_blob_total_length;
  char info[20];
  if (!Protected("BLOB INFO", 1, true, true,
                 [&] { isc_blob_info(status_, &blob, 1, &item, short(sizeof info), info); })) {
    isc_close_blob(local, &blob);
    return Interrupted(kInterruptedText);
  }
  *size = BlobTotalLength(info, sizeof info);
  if (*size <= 0) {
    *size = 0;
    isc_close_blob(local, &blob);
    return false;
  }
  char* data = static_cast<char*>(BlobAlloc(size_t(*size)));
  if (!data) {
    isc_close_blob(local, &blob);
    return false;
  }
  int32_t done = 0;
  while (done < *size) {
    unsigned short want = static_cast<unsigned short>(*size - done < kSegment ? *size - done : kSegment);
    unsigned short got = 0;
    lastSegment_ = int32_t(isc_get_segment(status_, &blob, &got, want, data + done));
    if (Failed(status_) && status_[1] != isc_segment)
      break;
    if (got == 0)
      break;
    done += got;
  }
  isc_close_blob(local, &blob);
  if (done < *size) {
    // A blob that arrived only in part is not handed out as if it were whole.
    errorText_ = "BLOB READ: ";
    AppendStatusMessages();
    BlobFree(data);
    *size = 0;
    return false;
  }
  *block = data;
  return true;
}

bool CTovDb::WriteBlob(void* block, int32_t size, ISC_QUAD* blobId, isc_tr_handle* transaction)
{
  if (size == 0)
    return true;
  std::memset(blobId, 0, sizeof *blobId);
  DbLock lock;
  isc_blob_handle blob = 0;
  ISC_STATUS_ARRAY local;
  if (!Protected("BLOB CREATE", 1, true, true,
                 [&] { isc_create_blob2(status_, &db_, transaction, &blob, blobId, 0, nullptr); }))
    return Interrupted(kInterruptedText);
  char* data = static_cast<char*>(BlobLock(block));
  if (!data) {
    isc_cancel_blob(local, &blob);
    return false;
  }
  int32_t done = 0;
  bool ok = true;
  while (done < size) {
    unsigned short part = static_cast<unsigned short>(size - done < kSegment ? size - done : kSegment);
    lastSegment_ = int32_t(isc_put_segment(status_, &blob, part, data + done));
    if (Failed(status_)) {
      ok = false;
      break;
    }
    done += part;
  }
  BlobUnlock(block);
  if (!ok) {
    // Never store a blob cut short as if it had been written.
    errorText_ = "BLOB WRITE: ";
    AppendStatusMessages();
    isc_cancel_blob(local, &blob);
    std::memset(blobId, 0, sizeof *blobId);
    return false;
  }
  if (isc_close_blob(status_, &blob)) {
    errorText_ = "BLOB CLOSE: ";
    AppendStatusMessages();
    return false;
  }
  return true;
}

// ---- dates and times ---------------------------------------------------------------

void CTovDb::EncodeTimestamp(ISC_TIMESTAMP* out, const DbTimestamp& in)
{
  DbLock lock;
  std::tm tm;
  ToTm(&tm, in.year, in.month, in.day, in.hour, in.minute, in.second);
  isc_encode_timestamp(&tm, out);
}

void CTovDb::DecodeTimestamp(DbTimestamp* out, const ISC_TIMESTAMP& in)
{
  DbLock lock;
  std::tm tm{};
  isc_decode_timestamp(&in, &tm);
  DayFromTm(out, tm);
  ClockFromTm(out, tm);
}

void CTovDb::EncodeDate(ISC_DATE* out, const DbDate& in)
{
  DbLock lock;
  std::tm tm;
  ToTm(&tm, in.year, in.month, in.day, 0, 0, 0);
  isc_encode_sql_date(&tm, out);
}

void CTovDb::DecodeDate(DbDate* out, const ISC_DATE& in)
{
  DbLock lock;
  std::tm tm{};
  isc_decode_sql_date(&in, &tm);
  DayFromTm(out, tm);
}

void CTovDb::EncodeTime(ISC_TIME* out, const DbTime& in)
{
  DbLock lock;
  std::tm tm;
  ToTm(&tm, 0, 0, 0, in.hour, in.minute, in.second);
  isc_encode_sql_time(&tm, out);
}

void CTovDb::DecodeTime(DbTime* out, const ISC_TIME& in)
{
  DbLock lock;
  std::tm tm{};
  isc_decode_sql_time(&in, &tm);
  ClockFromTm(out, tm);
}

// ---- registry of open tables -----------------------------------------------------------

void CTovDb::RegisterTable(CTovTable* table)
{
  DbLock lock;
  // A table whose Close failed (the rollback was refused) is still
  // registered when it is opened again; a second entry would outlive the
  // object and reach freed memory when the connection closes.
  int64_t key = static_cast<int64_t>(reinterpret_cast<intptr_t>(table));
  if (tables_.Find(key) < 0)
    tables_.Push(key);
}

void CTovDb::UnregisterTable(CTovTable* table)
{
  DbLock lock;
  int64_t key = static_cast<int64_t>(reinterpret_cast<intptr_t>(table));
  int32_t i = tables_.Find(key);
  if (i >= 0)
    tables_.RemoveAt(i);
}

int32_t CTovDb::RegisteredTableCount()
{
  DbLock lock;
  return tables_.Count();
}

CTovTable* CTovDb::RegisteredTable(int32_t i)
{
  DbLock lock;
  if (i < 0 || i >= tables_.Count())
    return nullptr;
  return reinterpret_cast<CTovTable*>(static_cast<intptr_t>(tables_.At(i)));
}

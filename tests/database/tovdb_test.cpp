// The connection on a real Firebird: attachment, the retry protocol, statements
// and their areas, blobs, dates, and the registry of open tables.
#include <gtest/gtest.h>
#include <unistd.h>
#include <wx/init.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/http_fixture.h"
#include "base/memory.h"
#include "base/messages.h"
#include "database/tovdb.h"
#include "database/tovtable.h"
#include "fbtest.h"

namespace {

bool EndsWith(const std::string& s, const std::string& tail)
{
  // The size check comes first so the compare offset never goes below zero; "ab" against
  // "\nRetentar ?" is simply false.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// One database and one connection serve the whole suite and are made in SetUpTestSuite. Each test
// gets a fresh transaction in SetUp. TearDown ends it with false as the second argument, which
// these tests use for rollback, unless the handle is already 0.
class TovDbTest : public testing::Test {
 protected:
  static void SetUpTestSuite()
  {
    path_ = new std::string(fbtest::CreateDatabase("tovdb"));
    db_ = new CTovDb();
    ASSERT_TRUE(db_->Open("SYSDBA", "", path_->c_str())) << db_->GetErrorText();
  }
  static void TearDownTestSuite()
  {
    db_->Close();
    delete db_;
    delete path_;
  }
  void SetUp() override { ASSERT_TRUE(db_->StartTransaction(&tr_, false, false, nullptr, false)); }
  void TearDown() override
  {
    if (tr_)
      db_->EndTransaction(&tr_, false, false);
  }

  static std::string* path_;
  static CTovDb* db_;
  isc_tr_handle tr_ = 0;
};

std::string* TovDbTest::path_ = nullptr;
CTovDb* TovDbTest::db_ = nullptr;

TEST(TovDbStandalone, FirstConnectionBecomesTheDefault)
{
  // In a child process, where no connection was constructed yet.
  EXPECT_EXIT(
      {
        CTovDb first;
        CTovDb second;
        std::exit(gDatabase == &first ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(TovDbStandalone, CloseOfANeverAttachedConnectionIsTrue)
{
  fbtest::ScriptedUser user;
  CTovDb db;
  // A connection that was never attached has nothing to detach, so Close returns true and shows no
  // box.
  EXPECT_TRUE(db.Close());
  EXPECT_TRUE(user.Seen().empty());
}

TEST(TovDbStandalone, CreateDatabaseMakesAnIso8859Database)
{
  std::string path = fbtest::Folder() + "/created.fdb";
  std::filesystem::remove(path);
  fbtest::ScriptedUser user;
  CTovDb db;
  db.CreateDatabase("SYSDBA", "", path.c_str());
  EXPECT_TRUE(user.Seen().empty());
  ASSERT_TRUE(db.Open("SYSDBA", "", path.c_str())) << db.GetErrorText();
  isc_tr_handle tr = 0;
  ASSERT_TRUE(db.StartTransaction(&tr, false, false, nullptr, false));
  isc_stmt_handle st = 0;
  ASSERT_TRUE(db.AllocStatement(&st));
  char* last = nullptr;
  XSQLDA* area = nullptr;
  // After Prepare the caller owns last and area: the test frees them with std::free and
  // FreeDescriptorArea.
  ASSERT_TRUE(db.Prepare("SELECT RDB$CHARACTER_SET_NAME FROM RDB$DATABASE", &last, &st, &tr, nullptr, &area,
                         false, nullptr));
  ASSERT_TRUE(db.Fetch(&st, area));
  const XSQLVAR& var = area->sqlvar[0];
  std::string charset(var.sqldata, size_t(var.sqllen));
  // A CHAR column is padded to sqllen with blanks, so only the first 9 characters are compared.
  EXPECT_EQ(charset.substr(0, 9), "ISO8859_1");
  CTovDb::FreeDescriptorArea(&area);
  std::free(last);
  db.DropStatement(&st);
  db.EndTransaction(&tr, false, false);
  EXPECT_TRUE(db.Close());

  // Creating it again fails: no question (trying again would change
  // nothing), the caller is told why, and no detach of an attachment that
  // never came.
  user.Forget();
  // The same path again, now that a database exists there.
  EXPECT_FALSE(db.CreateDatabase("SYSDBA", "", path.c_str()));
  EXPECT_TRUE(user.Seen().empty());
  EXPECT_EQ(db.GetCreateFailure(), CreateFailure::kExists);
  EXPECT_EQ(std::string(db.GetErrorText()),
            "O banco de dados " + path + " não foi criado: já existe um arquivo com esse nome.");
  EXPECT_TRUE(db.Open("SYSDBA", "", path.c_str())) << "the database there is untouched";
  EXPECT_TRUE(db.Close());
}

TEST_F(TovDbTest, FailedStatementAsksAndRepeatsOnYes)
{
  fbtest::ScriptedUser user;
  // One Yes is queued. The first failure repeats the statement, and the second question finds the
  // queue empty and gets No, so the statement runs twice.
  user.Answer(ANSWER_YES);  // then No
  const char* sql = "SELECT NOTHING FROM NOWHERE";
  EXPECT_FALSE(db_->ExecuteImmediate(sql, &tr_, nullptr, true, nullptr));
  auto questions = user.Questions();
  ASSERT_EQ(questions.size(), 2u);
  for (const std::string& q : questions) {
    EXPECT_EQ(q.rfind("QUERY EXECUTE IMMEDIATE: ", 0), 0u) << q;
    EXPECT_TRUE(EndsWith(q, "\nRetentar ?")) << q;
    EXPECT_NE(q.find("NOWHERE"), std::string::npos) << q;  // the server's message
  }
  // Each question comes after the statement, shown as information.
  ASSERT_EQ(user.Seen().size(), 4u);
  EXPECT_EQ(user.Seen()[0], sql);
  EXPECT_EQ(std::string(db_->GetErrorText()), questions[1]);
  EXPECT_NE(db_->GetLastSqlCode(), 0);
}

TEST_F(TovDbTest, FailureWithoutAskBuildsTheTextAndAsksNothing)
{
  fbtest::ScriptedUser user;
  // ask is false, so the failure text is built in the same form but no box is shown.
  EXPECT_FALSE(db_->ExecuteImmediate("SELEC 1", &tr_, nullptr, false, nullptr));
  EXPECT_TRUE(user.Seen().empty());
  std::string text = db_->GetErrorText();
  EXPECT_EQ(text.rfind("QUERY EXECUTE IMMEDIATE: ", 0), 0u);
  EXPECT_TRUE(EndsWith(text, "\n\nRetentar ?"));
}

// A worker that reads its failure after another thread's statement must see
// its own texts, and a pointer it was handed must not change under it.
TEST_F(TovDbTest, FailureTextsBelongToTheThreadThatFailed)
{
  fbtest::ScriptedUser user;
  EXPECT_FALSE(db_->ExecuteImmediate("SELECT UM FROM NENHUMA", &tr_, nullptr, false, nullptr));
  const char* error = db_->GetErrorText();
  const char* sql = db_->GetLastSql();
  ASSERT_NE(sql, nullptr);
  // Copies taken before the other thread runs; error and sql are compared against them after the
  // join.
  const std::string errorBefore = error, sqlBefore = sql;
  EXPECT_NE(errorBefore.find("NENHUMA"), std::string::npos);

  std::string otherError, otherSql;
  std::thread other([&] {
    // The worker starts its own transaction, because tr_ belongs to this test's thread.
    isc_tr_handle tr = 0;
    db_->StartTransaction(&tr, false, false, nullptr, false);
    db_->ExecuteImmediate("SELECT DOIS FROM OUTRA_COISA", &tr, nullptr, false, nullptr);
    otherError = db_->GetErrorText();
    otherSql = db_->GetLastSql() ? db_->GetLastSql() : "";
    db_->EndTransaction(&tr, false, false);
  });
  other.join();
  EXPECT_NE(otherError.find("OUTRA_COISA"), std::string::npos);
  EXPECT_EQ(otherSql, "SELECT DOIS FROM OUTRA_COISA");
  EXPECT_EQ(std::string(error), errorBefore);
  EXPECT_EQ(std::string(sql), sqlBefore);
  EXPECT_EQ(std::string(db_->GetErrorText()), errorBefore);
  EXPECT_EQ(std::string(db_->GetLastSql()), sqlBefore);
}

TEST_F(TovDbTest, PasswordsNeverReachTheShownStatement)
{
  fbtest::ScriptedUser user;
  // A syntax error behind the literal: the statement fails at the server.
  EXPECT_FALSE(db_->ExecuteImmediate("ALTER USER NOBODY_HERE PASSWORD 'se''gredo' NONSENSE", &tr_, nullptr, true,
                                     nullptr));
  ASSERT_FALSE(user.Seen().empty());
  for (const std::string& box : user.Seen())
    EXPECT_EQ(box.find("gredo"), std::string::npos) << box;
  EXPECT_EQ(std::string(db_->GetLastSql()), "ALTER USER NOBODY_HERE PASSWORD '********' NONSENSE");
}

TEST_F(TovDbTest, AreasGrowToTheColumnCountAndStayPrepared)
{
  isc_stmt_handle st = 0;
  ASSERT_TRUE(db_->AllocStatement(&st));
  char* last = nullptr;
  XSQLDA* area = nullptr;
  int32_t size = 0;
  const char* twelve = "SELECT 1,2,3,4,5,6,7,8,9,10,11,12 FROM RDB$DATABASE";
  ASSERT_TRUE(db_->Prepare(twelve, &last, &st, &tr_, nullptr, &area, true, &size));
  // For 12 columns the area has room for exactly 12; for 3 columns below it has room for 5, so
  // sqln is not always the column count.
  EXPECT_EQ(area->sqln, 12);
  EXPECT_EQ(area->sqld, 12);
  EXPECT_EQ(size, CTovDb::AreaBytes(12));
  int32_t serial = CTovDb::AreaSerial(area);
  ASSERT_TRUE(db_->Fetch(&st, area));
  // The single row is read; the next fetch returns false, and the last result is 100, the end of
  // the cursor.
  EXPECT_FALSE(db_->Fetch(&st, area));
  EXPECT_EQ(db_->GetLastFetchResult(), 100);

  // The same text again only re-executes: the area stays.
  ASSERT_TRUE(db_->FreeStatement(&st));
  XSQLDA* before = area;
  // The text matches the one kept in last, so the area is reused and its serial is unchanged.
  ASSERT_TRUE(db_->Prepare(twelve, &last, &st, &tr_, nullptr, &area, true, &size));
  EXPECT_EQ(area, before);
  EXPECT_EQ(CTovDb::AreaSerial(area), serial);

  ASSERT_TRUE(db_->FreeStatement(&st));
  CTovDb::FreeDescriptorArea(&area);
  // The area was freed, so Prepare allocates a new one and its serial is larger than the old one.
  ASSERT_TRUE(db_->Prepare("SELECT 1,2,3 FROM RDB$DATABASE", &last, &st, &tr_, nullptr, &area, true, &size));
  EXPECT_EQ(area->sqln, 5);
  EXPECT_EQ(area->sqld, 3);
  EXPECT_GT(CTovDb::AreaSerial(area), serial);

  // A text that fails is forgotten with its area.
  ASSERT_TRUE(db_->FreeStatement(&st));
  fbtest::ScriptedUser user;
  // ask is false: the failed prepare clears both last and area and shows no box.
  EXPECT_FALSE(db_->Prepare("SELECT NOPE FROM RDB$DATABASE", &last, &st, &tr_, nullptr, &area, false, nullptr));
  EXPECT_EQ(last, nullptr);
  EXPECT_EQ(area, nullptr);
  EXPECT_TRUE(user.Seen().empty());
  db_->DropStatement(&st);
}

TEST_F(TovDbTest, FetchPastTheLastRowAsksNothing)
{
  fbtest::ScriptedUser user;
  isc_stmt_handle st = 0;
  ASSERT_TRUE(db_->AllocStatement(&st));
  char* last = nullptr;
  XSQLDA* area = nullptr;
  ASSERT_TRUE(db_->Prepare("SELECT 1 FROM RDB$DATABASE WHERE 1 = 2", &last, &st, &tr_, nullptr, &area, true,
                           nullptr));
  // WHERE 1 = 2 gives no rows, so the first fetch already ends with 100; this is treated as the
  // end of the data, not as a failure.
  EXPECT_FALSE(db_->Fetch(&st, area));
  EXPECT_EQ(db_->GetLastFetchResult(), 100);
  EXPECT_TRUE(user.Seen().empty());
  CTovDb::FreeDescriptorArea(&area);
  std::free(last);
  db_->DropStatement(&st);
}

TEST_F(TovDbTest, CopyOfAnAreaCarriesTheValues)
{
  isc_stmt_handle st = 0;
  ASSERT_TRUE(db_->AllocStatement(&st));
  char* last = nullptr;
  XSQLDA* area = nullptr;
  ASSERT_TRUE(db_->Prepare("SELECT 41 + 1, CAST(NULL AS INTEGER) FROM RDB$DATABASE", &last, &st, &tr_, nullptr,
                           &area, true, nullptr));
  ASSERT_TRUE(db_->Fetch(&st, area));
  XSQLDA* copy = nullptr;
  CTovDb::CopyDescriptorArea(&copy, area);
  ASSERT_NE(copy, nullptr);
  // The copy has its own data buffers: the pointers differ but the bytes match.
  EXPECT_NE(copy->sqlvar[0].sqldata, area->sqlvar[0].sqldata);
  EXPECT_EQ(std::memcmp(copy->sqlvar[0].sqldata, area->sqlvar[0].sqldata, size_t(area->sqlvar[0].sqllen)), 0);
  ASSERT_NE(copy->sqlvar[1].sqlind, nullptr);
  // The second column is NULL, so its copied indicator is nonzero.
  EXPECT_NE(*copy->sqlvar[1].sqlind, 0);
  // Copying from nullptr frees the copy and sets it to nullptr.
  CTovDb::CopyDescriptorArea(&copy, nullptr);
  EXPECT_EQ(copy, nullptr);
  CTovDb::FreeDescriptorArea(&area);
  std::free(last);
  db_->DropStatement(&st);
}

TEST_F(TovDbTest, BlobsMoveInSegments)
{
  ASSERT_TRUE(db_->ExecuteImmediate("CREATE TABLE BLOBS (B BLOB SUB_TYPE 0)", &tr_, nullptr, false, nullptr));
  // The new table is committed and a fresh transaction is started, so the blob writes below can
  // use it and TearDown still has a transaction to end.
  ASSERT_TRUE(db_->EndTransaction(&tr_, true, false));
  ASSERT_TRUE(db_->StartTransaction(&tr_, false, false, nullptr, false));

  ISC_QUAD untouched;
  // The id is filled with a known pattern; it is still equal after writing zero bytes, so an empty
  // write succeeds without creating a blob.
  std::memset(&untouched, 0x5A, sizeof untouched);
  ISC_QUAD id = untouched;
  EXPECT_TRUE(db_->WriteBlob(nullptr, 0, &id, &tr_));
  EXPECT_EQ(std::memcmp(&id, &untouched, sizeof id), 0);

  const int32_t size = 200000;  // three full segments and a part
  char* data = static_cast<char*>(BlobAlloc(size));
  for (int32_t i = 0; i < size; ++i)
    data[i] = char((i * 7 + i / 1000) & 0xFF);
  ASSERT_TRUE(db_->WriteBlob(data, size, &id, &tr_));

  int32_t length = 0;
  ASSERT_TRUE(db_->GetBlobSize(&length, &id, &tr_));
  EXPECT_EQ(length, size);
  void* back = nullptr;
  // ReadBlob allocates the buffer it returns, and the test releases it with BlobFree, like the
  // buffer from BlobAlloc.
  ASSERT_TRUE(db_->ReadBlob(&back, &length, &id, &tr_));
  ASSERT_EQ(length, size);
  EXPECT_EQ(std::memcmp(back, data, size_t(size)), 0);
  BlobFree(back);
  BlobFree(data);
}

TEST_F(TovDbTest, DatesAndTimesRoundTrip)
{
  DbTimestamp t{2012, 6, 13, 10, 15, 0};
  ISC_TIMESTAMP ts;
  db_->EncodeTimestamp(&ts, t);
  DbTimestamp back{};
  db_->DecodeTimestamp(&back, ts);
  EXPECT_EQ(back.year, 2012);
  EXPECT_EQ(back.month, 6);
  EXPECT_EQ(back.day, 13);
  EXPECT_EQ(back.hour, 10);
  EXPECT_EQ(back.minute, 15);
  EXPECT_EQ(back.second, 0);

  // February 29 in a leap year and 23:59:58 near the end of a day.
  DbDate d{2000, 2, 29};
  ISC_DATE date;
  db_->EncodeDate(&date, d);
  DbDate dback{};
  db_->DecodeDate(&dback, date);
  EXPECT_EQ(dback.year, 2000);
  EXPECT_EQ(dback.month, 2);
  EXPECT_EQ(dback.day, 29);

  DbTime tm{23, 59, 58};
  ISC_TIME time;
  db_->EncodeTime(&time, tm);
  DbTime tback{};
  db_->DecodeTime(&tback, time);
  EXPECT_EQ(tback.hour, 23);
  EXPECT_EQ(tback.minute, 59);
  EXPECT_EQ(tback.second, 58);
}

// A table left open at Close is the caller's slip, not the end of the
// program: the tables are closed with what they did not commit rolled back,
// the connection is closed all the same, and the call returns false naming
// them.
TEST(TovDbStandalone, CloseWithOpenTablesClosesThemAndNamesThem)
{
  fbtest::ScriptedUser user;
  std::string path = fbtest::CreateDatabase("closing");
  fbtest::RawExecute(path, "CREATE TABLE CLIENTES (RECNO NUMERIC(18,0))");
  fbtest::RawExecute(path, "CREATE TABLE PRODUTOS (RECNO NUMERIC(18,0))");
  CTovDb db;
  ASSERT_TRUE(db.Open("SYSDBA", "", path.c_str()));
  CTovTable a("CLIENTES", false, false, nullptr, -2, &db);
  CTovTable b("PRODUTOS", false, false, nullptr, -2, &db);
  ASSERT_TRUE(a.Execute("INSERT INTO CLIENTES (RECNO) VALUES (1)", false));  // not committed
  EXPECT_FALSE(db.Close());
  // Each open table is named in the order it was opened, each name followed by a newline.
  EXPECT_STREQ(db.GetErrorText(), "Existem tabelas abertas\nCLIENTES\nPRODUTOS\n");
  EXPECT_FALSE(db.IsOpen());
  EXPECT_FALSE(a.IsOpen());
  EXPECT_FALSE(b.IsOpen());
  // Close ended with no table registered, so the second Close below has nothing to report.
  EXPECT_EQ(db.RegisteredTableCount(), 0);
  EXPECT_TRUE(db.Close()) << "nothing is left to close";
  EXPECT_TRUE(user.Seen().empty());

  ASSERT_TRUE(db.Open("SYSDBA", "", path.c_str()));
  CTovTable count("CLIENTES", false, true, nullptr, -2, &db);
  ASSERT_TRUE(count.Query("SELECT COUNT(*) FROM CLIENTES", true, true, false));
  // The count reads 0 because the insert made through table a was rolled back when Close closed
  // it.
  EXPECT_EQ(CTovVar(count.GetColumnValue(0)).ToInt64(), 0) << "the uncommitted row is rolled back";
  count.Close();
  EXPECT_TRUE(db.Close());
}

// A worker's question is answered by the main thread, as ShowMessage does
// under the GUI, and the main thread reaches the database while the question
// is open. Exit code 0 when both went on.
int MainThreadUsesTheDatabaseWhileAWorkerAsks()
{
  wxInitializer wx;  // tells the main thread from the worker
  std::string path = fbtest::CreateDatabase("worker_question");
  CTovDb db;
  if (!db.Open("SYSDBA", "", path.c_str()))
    return 3;
  std::mutex mutex;
  std::condition_variable changed;
  bool asked = false;
  bool answered = false;
  // Notices return at once, so only the worker's retry question blocks here until the main thread
  // has used the database; the answer No then ends the worker's retries.
  SetMessageAnswerHook([&](const char*, const char*, int32_t style) -> int32_t {
    if (!(style & MSG_YES_NO))
      return ANSWER_OK;
    std::unique_lock<std::mutex> lock(mutex);
    asked = true;
    changed.notify_all();
    changed.wait(lock, [&] { return answered; });
    return ANSWER_NO;
  });
  std::string workerText;
  std::thread worker([&] {
    isc_tr_handle tr = 0;
    db.StartTransaction(&tr, false, false, nullptr, false);
    db.ExecuteImmediate("SELECT NOTHING FROM NOWHERE", &tr, nullptr, true, nullptr);
    workerText = db.GetErrorText();
    db.EndTransaction(&tr, false, false);
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    // The main thread waits until the worker is inside its question before touching the database.
    changed.wait(lock, [&] { return asked; });
  }
  isc_tr_handle tr = 0;
  // If the waiting worker still held the database, this would never return, and the alarm in the
  // test would end the child.
  bool mainRan = db.StartTransaction(&tr, false, false, nullptr, false) && db.EndTransaction(&tr, true, false);
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Set under the mutex so the worker's wait sees it; this releases the question.
    answered = true;
    changed.notify_all();
  }
  worker.join();
  // The hook uses locals of this function, so it is removed before they go out of scope.
  SetMessageAnswerHook(nullptr);
  db.Close();
  // Exit codes: 3 the open failed, 4 the main thread's transaction failed, 5 the worker read some
  // text other than its own failure.
  if (!mainRan)
    return 4;
  // The worker's caller still reads its own failure, not the operation the
  // main thread ran in between.
  return workerText.rfind("QUERY EXECUTE IMMEDIATE: ", 0) == 0 ? 0 : 5;
}

TEST(TovDbStandalone, WorkerWaitingForAnAnswerLeavesTheDatabaseFree)
{
  // Were the worker to keep the database lock while it waits, neither thread
  // could go on: the alarm ends the child then.
  EXPECT_EXIT(
      {
        alarm(30);
        std::exit(MainThreadUsesTheDatabaseWhileAWorkerAsks());
      },
      testing::ExitedWithCode(0), "");
}

TEST(TovDbNetwork, WrongPasswordFailsWithoutAQuestion)
{
  // Network tests run only when the environment names a server.
  if (fbtest::ServerAddress().empty())
    GTEST_SKIP() << "VANTIRO_TEST_FBSERVER not set (scripts/fbserver.sh start)";
  std::string path = fbtest::ServerAddress() + ":" + fbtest::ServerFolder() + "/tovdb_net.fdb";
  std::filesystem::remove(fbtest::ServerFolder() + "/tovdb_net.fdb");
  fbtest::ScriptedUser user;
  CTovDb db;
  db.CreateDatabase("SYSDBA", fbtest::ServerPassword().c_str(), path.c_str());
  ASSERT_TRUE(user.Seen().empty()) << user.Seen()[0];

  // A refused login fails at once without a question, though the error text still has the OPEN
  // prefix and the retry line.
  EXPECT_FALSE(db.Open("SYSDBA", "not-the-password", path.c_str()));
  EXPECT_TRUE(user.Seen().empty());
  std::string text = db.GetErrorText();
  EXPECT_EQ(text.rfind("OPEN: ", 0), 0u) << text;
  EXPECT_TRUE(EndsWith(text, "\nRetentar ?")) << text;
  EXPECT_FALSE(db.IsOpen());

  ASSERT_TRUE(db.Open("SYSDBA", fbtest::ServerPassword().c_str(), path.c_str())) << db.GetErrorText();
  EXPECT_TRUE(db.Close());
}

// A server tells why it could not create a database in its own text only: a
// database already at the place is found by asking the server, and told to
// the caller without a question.
TEST(TovDbNetwork, CreatingOverADatabaseOfTheServerAsksNothing)
{
  if (fbtest::ServerAddress().empty())
    GTEST_SKIP() << "VANTIRO_TEST_FBSERVER not set (scripts/fbserver.sh start)";
  const std::string path = fbtest::ServerAddress() + ":" + fbtest::ServerFolder() + "/tovdb_twice.fdb";
  std::filesystem::remove(fbtest::ServerFolder() + "/tovdb_twice.fdb");
  fbtest::ScriptedUser user;
  CTovDb db;
  ASSERT_TRUE(db.CreateDatabase("SYSDBA", fbtest::ServerPassword().c_str(), path.c_str())) << db.GetErrorText();
  // The second create finds the database through the server and reports kExists without asking.
  EXPECT_FALSE(db.CreateDatabase("SYSDBA", fbtest::ServerPassword().c_str(), path.c_str()));
  EXPECT_TRUE(user.Seen().empty());
  EXPECT_EQ(db.GetCreateFailure(), CreateFailure::kExists) << db.GetErrorText();

  // The same while another connection has it open (the server then says
  // the database is in use).
  CTovDb holder;
  ASSERT_TRUE(holder.Open("SYSDBA", fbtest::ServerPassword().c_str(), path.c_str())) << holder.GetErrorText();
  // With another attachment open the server gives a different reason, but the result is still
  // kExists.
  EXPECT_FALSE(db.CreateDatabase("SYSDBA", fbtest::ServerPassword().c_str(), path.c_str()));
  EXPECT_TRUE(user.Seen().empty());
  EXPECT_EQ(db.GetCreateFailure(), CreateFailure::kExists) << db.GetErrorText();
  EXPECT_TRUE(holder.Close());
}

// Only a database that is not there may be created: a refused account and
// a server that does not answer are told apart by the engine's status, and
// its own lines come with them.
TEST(TovDbNetwork, AttachFailuresAreToldApart)
{
  if (fbtest::ServerAddress().empty())
    GTEST_SKIP() << "VANTIRO_TEST_FBSERVER not set (scripts/fbserver.sh start)";
  std::string server = fbtest::ServerAddress() + ":";
  std::string existing = server + fbtest::ServerFolder() + "/tovdb_failures.fdb";
  std::filesystem::remove(fbtest::ServerFolder() + "/tovdb_failures.fdb");
  std::string notADatabase = fbtest::Folder() + "/lixo.fdb";
  // A file of plain text, so attaching to it fails as something other than missing, refused or
  // unreachable.
  FILE* f = std::fopen(notADatabase.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("isto não é um banco de dados", f);
  std::fclose(f);
  fbtest::ScriptedUser user;
  CTovDb db;
  db.CreateDatabase("SYSDBA", fbtest::ServerPassword().c_str(), existing.c_str());
  ASSERT_TRUE(user.Seen().empty()) << user.Seen()[0];

  const std::string password = fbtest::ServerPassword();
  // Each case gives the expected kind of failure and a fragment that must appear in the engine's
  // own messages.
  struct Case {
    const char* what;
    std::string path, user, password;
    AttachFailure failure;
    const char* engineSays;
  } cases[] = {
      {"embedded, no file", fbtest::Folder() + "/nada/nada.fdb", "CNGNWV", "x", AttachFailure::kNotFound,
       "No such file"},
      {"server, no file", server + fbtest::ServerFolder() + "/nada.fdb", "SYSDBA", password,
       AttachFailure::kNotFound, "No such file"},
      {"wrong password", existing, "SYSDBA", "nao-e-a-senha", AttachFailure::kLoginRefused, "user name and password"},
      {"unknown account", existing, "NINGUEM_AQUI", "x", AttachFailure::kLoginRefused, "user name and password"},
      {"stopped server", "127.0.0.1/" + std::to_string(httptest::ClosedPort()) + ":/x/nada.fdb", "SYSDBA", password,
       AttachFailure::kUnreachable, "network request"},
      {"not a database", notADatabase, "SYSDBA", "", AttachFailure::kOther, "I/O error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(db.Open(c.user.c_str(), c.password.c_str(), c.path.c_str()));
    EXPECT_EQ(int(db.GetAttachFailure()), int(c.failure));
    EXPECT_NE(std::string(db.GetAttachMessages()).find(c.engineSays), std::string::npos) << db.GetAttachMessages();
  }
  EXPECT_TRUE(user.Seen().empty()) << "no question while attaching";

  ASSERT_TRUE(db.Open("SYSDBA", password.c_str(), existing.c_str())) << db.GetErrorText();
  // A successful open resets both the failure kind and the messages left by the failed cases
  // above.
  EXPECT_EQ(int(db.GetAttachFailure()), int(AttachFailure::kNone));
  EXPECT_STREQ(db.GetAttachMessages(), "");
  EXPECT_TRUE(db.Close());
}

}  // namespace

namespace {

// A commit of the connection's own transaction that the server refuses is
// told as refused: the work the table did is not in the database.
TEST(TovDbStandalone, ARefusedCommitOfTheOwnTransactionIsToldAsFailed)
{
  const std::string path = fbtest::CreateDatabase("owntransaction");
  CTovDb db;
  ASSERT_TRUE(db.Open("SYSDBA", "", path.c_str())) << db.GetErrorText();
  isc_tr_handle tr = 0;
  ASSERT_TRUE(db.StartTransaction(&tr, false, false, nullptr, false));
  ASSERT_TRUE(db.ExecuteImmediate("CREATE EXCEPTION RECUSADA 'recusada'", &tr, nullptr, false, nullptr));
  ASSERT_TRUE(db.ExecuteImmediate("CREATE TABLE NOTAS (N INTEGER)", &tr, nullptr, false, nullptr));
  // The commit trigger raises RECUSADA only when the transaction has set RECUSAR to '1', so every
  // commit before that point succeeds.
  ASSERT_TRUE(db.ExecuteImmediate(
      "CREATE TRIGGER RECUSA ON TRANSACTION COMMIT AS BEGIN "
      "IF (RDB$GET_CONTEXT('USER_TRANSACTION', 'RECUSAR') = '1') THEN EXCEPTION RECUSADA; END",
      &tr, nullptr, false, nullptr));
  ASSERT_TRUE(db.EndTransaction(&tr, true, false));

  ASSERT_TRUE(db.StartOwnTransaction());
  ASSERT_TRUE(db.StartTransaction(&tr, false, false, nullptr, false));
  // While the own transaction is active, StartTransaction hands back that same handle.
  ASSERT_EQ(tr, db.OwnTransaction());
  ASSERT_TRUE(db.ExecuteImmediate("INSERT INTO NOTAS VALUES (1)", &tr, nullptr, false, nullptr));
  // RECUSAR is set inside the same transaction as the insert, so it is this transaction's commit
  // that is refused.
  ASSERT_TRUE(db.ExecuteImmediate("EXECUTE BLOCK AS DECLARE X INTEGER; BEGIN "
                                  "X = RDB$SET_CONTEXT('USER_TRANSACTION', 'RECUSAR', '1'); END",
                                  &tr, nullptr, false, nullptr));
  EXPECT_FALSE(db.EndTransaction(&tr, true, false));
  // Still alive: it can be ended by a rollback, and the row is not there.
  EXPECT_TRUE(db.EndOwnTransaction(false));
  isc_tr_handle reader = 0;
  ASSERT_TRUE(db.StartTransaction(&reader, true, false, nullptr, false));
  XSQLDA* out = nullptr;
  ISC_LONG count = -1;
  short null = 0;
  // A one-column output area built by hand: SQL_LONG + 1 marks the column as nullable, and sqldata
  // points at count. count starts at -1, so a result that was never written would not read as 0.
  out = static_cast<XSQLDA*>(std::calloc(1, XSQLDA_LENGTH(1)));
  out->version = SQLDA_VERSION1;
  out->sqln = out->sqld = 1;
  out->sqlvar[0].sqltype = SQL_LONG + 1;
  out->sqlvar[0].sqllen = sizeof count;
  out->sqlvar[0].sqldata = reinterpret_cast<char*>(&count);
  out->sqlvar[0].sqlind = &null;
  ASSERT_TRUE(db.ExecuteImmediate("SELECT CAST(COUNT(*) AS INTEGER) FROM NOTAS", &reader, nullptr, false, out));
  std::free(out);
  EXPECT_EQ(count, 0);
  db.EndTransaction(&reader, false, false);
  db.Close();
}

}  // namespace

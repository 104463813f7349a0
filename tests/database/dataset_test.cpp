// Dataset helpers on a real Firebird: choices from rows, locking the current
// row while another attachment holds it, conditional writes, rows of named
// columns with bound values, blob columns as text; and the server's clock.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "base/dates.h"
#include "base/messages.h"
#include "base/text.h"
#include "database/dataset.h"
#include "database/servertime.h"
#include "database/tovdb.h"
#include "database/tovtable.h"
#include "fbtest.h"
#include "itemlist.h"
#include "platform/textconv.h"

namespace {

const char kStandard[] =
    "RECNO NUMERIC(18,0), ACAO CHAR(1), ULT_USUARIO NUMERIC(18,0), ULT_ESTACAO INTEGER, ULT_HORA TIMESTAMP";

class DatasetTest : public testing::Test {
 protected:
  static void SetUpTestSuite()
  {
    path_ = new std::string(fbtest::CreateDatabase("dataset"));
    fbtest::RawScript(*path_, {
        std::string("CREATE TABLE CADUSU (") + kStandard +
            ", CAD_NOM CHAR(20) CHARACTER SET ISO8859_1 COLLATE PT_BR, CAD_SEN CHAR(10), CAD_OBS BLOB, CAD_NUM INTEGER)",
        "CREATE GENERATOR BANCO_DADOS",
        "INSERT INTO CADUSU (RECNO, ACAO, CAD_NOM, CAD_SEN, CAD_NUM) VALUES (1, 'a', 'ADMIN', 'x', 10)",
        "INSERT INTO CADUSU (RECNO, ACAO, CAD_NOM, CAD_SEN, CAD_NUM) VALUES (2, 'a', 'JOÃO', 'y', 20)",
        "INSERT INTO CADUSU (RECNO, ACAO, CAD_NOM, CAD_SEN, CAD_NUM) VALUES (3, 'a', 'O''BRIEN', 'z', 30)",
    });
    fbtest::OpenDefault(*path_);
  }
  static void TearDownTestSuite() { delete path_; }

  static std::string* path_;
};

std::string* DatasetTest::path_ = nullptr;

TEST_F(DatasetTest, ChoicesFilledFromRows)
{
  CTovTable t("CADUSU");
  ASSERT_TRUE(t.Query("SELECT * FROM CADUSU ORDER BY RECNO"));
  ItemList choice;
  choice.Append(ToWx("velho"));
  CTovVar keys;
  FillChoiceFromQuery(&choice, keys, &t, "CAD_NOM", "RECNO", true);
  ASSERT_EQ(choice.GetCount(), 3u);
  EXPECT_EQ(FromWx(choice.GetString(1)), "JOÃO                ");
  ASSERT_EQ(keys.Count(), 3);
  EXPECT_EQ(keys.Item(2).ToInt64(), 2);  // item i has its key at i + 1
  EXPECT_TRUE(t.IsEof());

  ASSERT_FALSE(t.Query("SELECT * FROM CADUSU WHERE 1 = 2"));
  FillChoiceFromQuery(&choice, keys, &t, "CAD_NOM", "RECNO", false);
  EXPECT_EQ(choice.GetCount(), 3u);
  EXPECT_EQ(keys.Count(), 3);
}

TEST_F(DatasetTest, RowsOfNamedColumnsWithBoundValues)
{
  CTovVar rows;
  QueryRows(rows, "CADUSU", "", "CAD_NOM", "CAD_NUM", nullptr);
  ASSERT_EQ(rows.Count(), 3);
  EXPECT_EQ(std::string(rows.Item(1).Item(1).GetText()), "ADMIN");  // trimmed
  EXPECT_EQ(rows.Item(1).Item(2).ToInt(), 10);

  // A value that carries a quote is bound, not pasted into the statement.
  CTovVar params(ListDim{0, 1});
  params.Append(CTovVar("O'BRIEN"));
  params.Append(CTovVar(25));
  QueryRowsWithParams(rows, "CADUSU", "CAD_NOM = ? AND CAD_NUM > ?", params, "RECNO", nullptr);
  ASSERT_EQ(rows.Count(), 1);
  EXPECT_EQ(rows.Item(1).Item(1).ToInt64(), 3);
  params.Item(1) = CTovVar("JOÃO");
  params.Item(2) = CTovVar(int64_t(0));
  QueryRowsWithParams(rows, "CADUSU", "CAD_NOM = ? AND CAD_NUM > ?", params, "RECNO", nullptr);
  ASSERT_EQ(rows.Count(), 1);
  EXPECT_EQ(rows.Item(1).Item(1).ToInt64(), 2);

  EXPECT_EXIT(QueryRows(rows, "CADUSU WHERE 1=1 --", "", "RECNO", nullptr), testing::ExitedWithCode(1),
              "Invalid identifier");
}

TEST_F(DatasetTest, ConditionalWritesAndBlobText)
{
  CTovTable t("CADUSU", false, false, nullptr, 1);
  SetFieldIfChanged(&t, "CAD_NOM", "ADMIN  ");
  SetFieldIfSet(&t, "CAD_NUM", 0);
  SetFieldIfSet(&t, "CAD_SEN", "   ");
  EXPECT_FALSE(t.IsModified());
  SetFieldIfSet(&t, "CAD_NUM", 11);
  EXPECT_TRUE(t.IsModified());
  std::string bytes("a\0b", 3);
  ASSERT_TRUE(t.SetField("CAD_OBS", BytesToText(bytes.data(), 3)));
  ASSERT_TRUE(t.Post());
  ASSERT_TRUE(t.GoTo(1, true));
  CTovVar text = BlobColumnText(&t, "CAD_OBS");
  ASSERT_EQ(text.Length(), 3);
  EXPECT_EQ(std::string(text.GetText(), 3), bytes);
  EXPECT_EQ(BlobColumnText(&t, "CAD_SEN").Length(), 0);
  t.Rollback();
}

TEST_F(DatasetTest, LockingTheCurrentRowWaitsForTheOtherAttachment)
{
  CTovDb second;
  ASSERT_TRUE(second.Open("SYSDBA", "", path_->c_str()));
  fbtest::ScriptedUser user;
  {
    CTovTable theirs("CADUSU", false, false, nullptr, 2, &second);
    ASSERT_TRUE(theirs.LockRecord());
    CTovTable mine("CADUSU", false, false, nullptr, 2);

    // An empty question gives up after the third failure, asking nothing.
    EXPECT_FALSE(TryLockCurrentRow(&mine, "", false, ""));
    EXPECT_TRUE(user.Seen().empty());
    // Yes goes on trying, No gives up.
    user.Answer(ANSWER_YES);
    EXPECT_FALSE(TryLockCurrentRow(&mine, "Tentar de novo?", false, ""));
    EXPECT_EQ(user.Questions().size(), 2u);
    user.Forget();

    // The waiting message lets the user give up; the work already posted in
    // the transaction is kept.
    CTovTable other("CADUSU", false, false, &mine, 3);
    ASSERT_TRUE(other.SetField("CAD_NUM", 33));
    ASSERT_TRUE(other.Post());
    EXPECT_FALSE(LockCurrentRow(&mine, "Aguardando o registro", true, ""));
    ASSERT_EQ(user.Seen().size(), 1u);
    EXPECT_EQ(user.Seen()[0], "Aguardando o registro");
    EXPECT_TRUE(other.IsLocked(3));
    ASSERT_TRUE(other.GoTo(3, true));
    EXPECT_EQ(CTovVar(other.GetField("CAD_NUM")).ToInt(), 33);
    other.Close();
    mine.Rollback();
    user.Forget();

    // The other attachment commits its change while this one waits: the row
    // is then locked and read again.
    std::thread release([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      theirs.SetField("CAD_NUM", 21);
      theirs.Commit();
    });
    for (int i = 0; i < 100; ++i)
      user.Answer(ANSWER_OK);
    EXPECT_TRUE(LockCurrentRow(&mine, "Aguardando o registro", true, ""));
    release.join();
    EXPECT_TRUE(mine.IsLocked(2));
    EXPECT_EQ(CTovVar(mine.GetField("CAD_NUM")).ToInt(), 21);
    mine.Rollback();
  }
  second.Close();
}

TEST_F(DatasetTest, WaitingForALockKeepsRowsWrittenInTheTransaction)
{
  // Rows inserted, deleted or changed by a statement in the transaction are
  // the caller's work as much as posted ones: renewing the snapshot between
  // two tries must not throw them away.
  CTovDb second;
  ASSERT_TRUE(second.Open("SYSDBA", "", path_->c_str()));
  fbtest::ScriptedUser user;
  {
    CTovTable theirs("CADUSU", false, false, nullptr, 2, &second);
    ASSERT_TRUE(theirs.LockRecord());
    CTovTable mine("CADUSU", false, false, nullptr, 2);
    CTovTable other("CADUSU", false, false, &mine, -1);
    ASSERT_TRUE(other.SetField("RECNO", int64_t(90)));
    ASSERT_TRUE(other.SetField("CAD_NOM", "INSERIDO"));
    ASSERT_TRUE(other.Insert(true));
    ASSERT_TRUE(other.Execute("UPDATE CADUSU SET CAD_NUM = 31 WHERE RECNO = 3"));
    ASSERT_TRUE(other.Delete(true, 1));

    EXPECT_FALSE(LockCurrentRow(&mine, "Aguardando o registro", true, ""));
    ASSERT_EQ(user.Seen().size(), 1u);  // given up at the first message
    ASSERT_TRUE(other.Query("SELECT * FROM CADUSU ORDER BY RECNO"));
    std::string rows;
    do {
      rows += std::to_string(other.GetRecno()) + " ";
      if (other.GetRecno() == 3) {
        EXPECT_EQ(CTovVar(other.GetField("CAD_NUM")).ToInt(), 31);
      }
    } while (other.Next());
    EXPECT_EQ(rows, "2 3 90 ");
    other.Close();
    mine.Rollback();

    // Once the transaction has committed its work, waiting renews it again,
    // so the lock comes as soon as the other attachment lets go.
    user.Forget();
    std::thread release([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      theirs.SetField("CAD_NUM", 22);
      theirs.Commit();
    });
    for (int i = 0; i < 100; ++i)
      user.Answer(ANSWER_OK);
    ASSERT_TRUE(mine.Execute("UPDATE CADUSU SET CAD_NUM = 32 WHERE RECNO = 3"));
    ASSERT_TRUE(mine.Commit(false, true));
    EXPECT_TRUE(LockCurrentRow(&mine, "Aguardando o registro", true, ""));
    release.join();
    EXPECT_EQ(CTovVar(mine.GetField("CAD_NUM")).ToInt(), 22);
    mine.Rollback();
  }
  second.Close();
}

TEST_F(DatasetTest, TodayAndNowComeFromTheServer)
{
  CTovDb* db = gDatabase;
  ASSERT_TRUE(db && db->IsOpen());
  CTovVar date, seconds;
  FetchServerDateTime(date, seconds);
  ASSERT_EQ(date.GetType(), VAR_DATE);
  ASSERT_EQ(seconds.GetType(), VAR_INT32);
  EXPECT_EQ(std::string(db->GetLastSql()), "SELECT CURRENT_TIME AS HORA,CURRENT_DATE AS DATA FROM RDB$DATABASE");

  CTovVar today = Today();
  EXPECT_EQ(today.GetDate().ToInt32(), date.GetDate().ToInt32());
  // Read once a minute at most: the next calls do not ask the server.
  CTovTable t("CADUSU", false, false, nullptr, 1);
  std::string marker = db->GetLastSql();
  Today();
  std::string now = Now(1).GetText();
  EXPECT_EQ(std::string(db->GetLastSql()), marker);
  int32_t s = (std::stoi(now.substr(0, 2)) * 60 + std::stoi(now.substr(3, 2))) * 60 + std::stoi(now.substr(6, 2));
  EXPECT_LE(std::abs(s - seconds.ToInt()) % (86400 - 5), 5);
}

}  // namespace

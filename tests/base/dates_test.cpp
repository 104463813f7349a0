// Dates: calendar arithmetic, names, parsing and writing, and the cache of
// the server's clock (fed here by a stand-in clock; the database's own clock
// is tested with the database layer).
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>
#include <thread>

#include "base/dates.h"

namespace {

// Packs day, month and year into a PackedDate value. The narrowing casts mean day and month must
// fit in int8_t and the year in int16_t.
CTovVar Date(int day, int month, int year)
{
  PackedDate d;
  d.day = int8_t(day);
  d.month = int8_t(month);
  d.year = int16_t(year);
  return CTovVar(d);
}

// Copies the value's text into a std::string, so EXPECT_EQ compares characters and not pointers.
std::string S(const CTovVar& v) { return v.GetText(); }

TEST(Dates, DaysBetween)
{
  // The expected counts follow the calendar. 20/12/2020 to 10/01/2021 is 11 days left in December
  // plus 10, which is 21. 1900 to 2000 is 100 × 365 + 24 leap days = 36524, because 1900 is not a
  // leap year. A first date later than the second gives 0, not a negative count.
  struct Case {
    CTovVar from, to;
    int32_t days;
  } cases[] = {
      {Date(20, 12, 2020), Date(10, 1, 2021), 21},
      {Date(10, 2, 2020), Date(10, 3, 2021), 394},
      {Date(1, 11, 2020), Date(1, 2, 2021), 92},
      {Date(28, 2, 2000), Date(1, 3, 2000), 2},
      {Date(1, 1, 1900), Date(1, 1, 2000), 36524},
      {Date(3, 7, 2000), Date(22, 2, 2025), 9000},
      {Date(5, 5, 2005), Date(5, 5, 2005), 0},
      {Date(6, 5, 2005), Date(5, 5, 2005), 0},  // a later first date
  };
  for (const Case& c : cases)
    EXPECT_EQ(DaysBetween(c.from, c.to).ToInt(), c.days) << DateToText(c.from).GetText();
  // The count comes back as a 32-bit integer value, not as a date.
  EXPECT_EQ(DaysBetween(Date(1, 1, 2020), Date(2, 1, 2020)).GetType(), VAR_INT32);
}

TEST(Dates, DifferenceInThirtyDayMonths)
{
  // The later date comes first. The expected 15 days, 2 months and 0 years match borrowing in
  // 30-day months: the day is 5 + 30 − 20 = 15, the month is 3 − 1 − 12 + 12 = 2, and the year is
  // 2012 − 1 − 2011 = 0.
  PackedDate d = DateDifference(Date(5, 3, 2012), Date(20, 12, 2011)).GetDate();
  EXPECT_EQ(d.day, 15);
  EXPECT_EQ(d.month, 2);
  EXPECT_EQ(d.year, 0);
}

TEST(Dates, WeekdaysAndNames)
{
  // Weekdays are numbered from 0 for Sunday to 6 for Saturday, so 7/1/2024 is a Sunday and
  // 29/2/2000 a Tuesday.
  EXPECT_EQ(DayOfWeek(Date(7, 1, 2024)), 0);
  EXPECT_EQ(DayOfWeek(Date(29, 2, 2000)), 2);
  EXPECT_EQ(DayOfWeek(Date(25, 12, 2012)), 2);
  EXPECT_EQ(DayOfWeek(Date(1, 1, 1583)), 6);
  // Month and weekday numbers outside their ranges give empty text. A fractional month such as 2.9
  // is cut to 2, not rounded to 3.
  EXPECT_EQ(S(MonthName(13)), "");
  EXPECT_EQ(S(MonthName(0)), "");
  EXPECT_EQ(S(MonthName(2.9)), "fevereiro");
  EXPECT_EQ(S(MonthName(3)), "março");
  EXPECT_EQ(S(WeekdayName(6)), "Sábado");
  EXPECT_EQ(S(WeekdayName(7)), "");
}

// Holiday callback that marks Christmas only when the context is 1. This shows that IsBusinessDay
// hands its second argument on to the callback.
bool ChristmasIsAHoliday(CTovVar date, CTovVar context)
{
  PackedDate d = date.GetDate();
  return d.day == 25 && d.month == 12 && context.ToInt() == 1;
}

TEST(Dates, BusinessDays)
{
  EXPECT_EQ(IsBusinessDay(Date(7, 1, 2024), 0).ToInt(), 0);  // Sunday
  EXPECT_EQ(IsBusinessDay(Date(6, 1, 2024), 0).ToInt(), 0);  // Saturday
  EXPECT_EQ(IsBusinessDay(Date(25, 12, 2012), 1).ToInt(), 1);
  SetHolidayCallback(ChristmasIsAHoliday);
  EXPECT_EQ(IsBusinessDay(Date(25, 12, 2012), 1).ToInt(), 0);
  EXPECT_EQ(IsBusinessDay(Date(25, 12, 2012), 0).ToInt(), 1);
  // The callback is process-wide state, so it is cleared before later tests run.
  SetHolidayCallback(nullptr);
}

TEST(Dates, Validation)
{
  // Codes expected here: 0 for a valid date, 12 for a day the month lacks, 13 for a bad month and
  // 11 for a value that is not a date. A year out of range gives 18 and is checked before the
  // month. An empty date passes whatever the range.
  EXPECT_EQ(ValidateDate(Date(29, 2, 2011), 1900, 2100), 12);
  EXPECT_EQ(ValidateDate(Date(29, 2, 2012), 1900, 2100), 0);
  EXPECT_EQ(ValidateDate(CTovVar(PackedDate()), 2000, 2001), 0);
  EXPECT_EQ(ValidateDate(Date(1, 13, 1800), 1900, 2100), 18);
  EXPECT_EQ(ValidateDate(Date(1, 13, 2000), 1900, 2100), 13);
  EXPECT_EQ(ValidateDate(CTovVar("01/01/2000"), 1900, 2100), 11);
}

TEST(Dates, ParsingAndWriting)
{
  // Either '/' or '.' separates the parts. A two-digit year is not accepted and gives an empty
  // date.
  PackedDate d = ParseDate("31/12/2012").GetDate();
  EXPECT_EQ(d.day, 31);
  EXPECT_EQ(d.month, 12);
  EXPECT_EQ(d.year, 2012);
  EXPECT_EQ(ParseDate("31.12.2012").GetDate().ToInt32(), d.ToInt32());
  EXPECT_TRUE(ParseDate("31/12/12").GetDate().IsEmpty());
  EXPECT_EQ(S(DateToText(Date(5, 3, 2012))), "05/03/2012");
  // An empty date is written as blanks around the separators, while the month-first form writes
  // zeros.
  EXPECT_EQ(S(DateToText(CTovVar(PackedDate()))), "  /  /    ");
  EXPECT_EQ(S(DateToMonthFirstText(Date(5, 3, 2012))), "03/05/2012");
  EXPECT_EQ(S(DateToMonthFirstText(CTovVar(PackedDate()))), "00/00/0000");
  // The sort key is year, month and day, each zero-padded, so year 812 becomes 0812. A value that
  // is not a date gives empty text.
  EXPECT_EQ(S(DateToSortKey(Date(5, 3, 812))), "08120305");
  EXPECT_EQ(S(DateToSortKey(CTovVar(5))), "");
}

TEST(Dates, InWords)
{
  // Mode 0 writes the day and the month name, mode 1 puts the weekday name in front, and mode 2
  // spells the day and year out in words.
  EXPECT_EQ(S(DateInWords(Date(25, 12, 2012), 0)), "25 de dezembro de 2012");
  EXPECT_EQ(S(DateInWords(Date(25, 12, 2012), 1)), "Terça-feira, 25 de dezembro de 2012");
  EXPECT_EQ(S(DateInWords(Date(5, 1, 2012), 0)), "05 de janeiro de 2012");
  EXPECT_EQ(S(DateInWords(Date(21, 4, 2012), 2)), "vinte e um dias do mês de abril do ano de dois mil e doze");
}

TEST(Dates, Emptiness)
{
  // Text of only spaces, zero numbers of either kind, the empty date and a value built with no
  // argument all count as empty.
  EXPECT_TRUE(IsEmptyVar(CTovVar("   ")));
  EXPECT_TRUE(IsEmptyVar(CTovVar("")));
  EXPECT_FALSE(IsEmptyVar(CTovVar(" a ")));
  EXPECT_TRUE(IsEmptyVar(CTovVar(0.0)));
  EXPECT_FALSE(IsEmptyVar(CTovVar(0.5)));
  EXPECT_TRUE(IsEmptyVar(CTovVar(int64_t(0))));
  EXPECT_TRUE(IsEmptyVar(CTovVar(PackedDate())));
  EXPECT_FALSE(IsEmptyVar(Date(1, 1, 2000)));
  CTovVar list(ListDim{2, 1});
  EXPECT_TRUE(IsEmptyVar(list));  // lists always count as empty
  EXPECT_TRUE(IsEmptyVar(CTovVar()));
}

// ---- the clock ---------------------------------------------------------------------------

struct FakeServer {
  // Counts clock reads, which tells a cached answer from a fresh one.
  int reads = 0;
  bool open = true;
  CTovVar date = Date(31, 12, 2020);
  // Seconds since midnight: 86399, one second before the day ends.
  int32_t seconds = 23 * 3600 + 59 * 60 + 59;
};

// The clock callbacks capture nothing and reach the fake through this pointer, which must stay
// valid until the clock is reset.
FakeServer* gServer = nullptr;

void UseFakeServer(FakeServer& server)
{
  gServer = &server;
  ServerClock clock;
  clock.available = [] { return gServer->open; };
  clock.fetch = [](CTovVar& date, CTovVar& seconds) {
    ++gServer->reads;
    date = gServer->date;
    seconds = CTovVar(gServer->seconds);
  };
  SetServerClock(clock);
}

TEST(Clock, LocalClockWithoutServer)
{
  SetServerClock(ServerClock());
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  PackedDate d = Today().GetDate();
  EXPECT_EQ(d.year, local.tm_year + 1900);
  EXPECT_EQ(d.month, local.tm_mon + 1);
  // Now(0) writes HHMMSS in 6 characters and Now(1) writes HH:MM:SS in 8.
  std::string hhmmss = S(Now(0));
  ASSERT_EQ(hhmmss.size(), 6u);
  EXPECT_EQ(S(Now(1)).size(), 8u);
  EXPECT_EQ(S(Now(1))[2], ':');
}

TEST(Clock, ServerTimeIsCachedAndExtrapolatedPastMidnight)
{
  FakeServer server;  // 23:59:59 on 31/12/2020
  UseFakeServer(server);
  // The first call reads the server, and Today right after is served from that same reading.
  EXPECT_EQ(S(Now(1)), "23:59:59");
  EXPECT_EQ(server.reads, 1);
  EXPECT_EQ(DateToText(Today()).GetText(), std::string("31/12/2020"));
  EXPECT_EQ(server.reads, 1);  // within the minute: from the cache

  server.date = Date(1, 1, 2021);
  server.seconds = 1;
  // After 2.1 s the cached 86399 seconds advance by 2 to 86401, which wraps to 00:00:01 of the
  // next day. The new values set on the fake are seen only on a fresh read.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  EXPECT_EQ(S(Now(1)), "00:00:01");  // extrapolated, no new read
  EXPECT_EQ(server.reads, 1);
  // Midnight has passed since the read: the date is asked again.
  EXPECT_EQ(DateToText(Today()).GetText(), std::string("01/01/2021"));
  EXPECT_EQ(server.reads, 2);

  server.open = false;  // a closed connection bypasses the cache
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // With the server unavailable, the local date is used and no read is made.
  EXPECT_EQ(Today().GetDate().year, local.tm_year + 1900);
  EXPECT_EQ(server.reads, 2);
  // Restores the local clock, so no later test calls through gServer.
  SetServerClock(ServerClock());
}

}  // namespace

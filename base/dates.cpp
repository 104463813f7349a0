// Dates and the clock, with the cache of the database server's clock.
#include "base/dates.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "base/mask.h"
#include "base/numwords.h"
#include "base/text.h"

namespace {

const char* const kMonths[] = {"janeiro", "fevereiro", "março",    "abril",   "maio",     "junho",
                               "julho",   "agosto",    "setembro", "outubro", "novembro", "dezembro"};

const char* const kWeekdays[] = {"Domingo",      "Segunda-feira", "Terça-feira", "Quarta-feira",
                                 "Quinta-feira", "Sexta-feira",   "Sábado"};

// Marks a cache that has never been filled; the freshness checks test for it before measuring
// elapsed time.
const uint32_t kNeverRead = 0xFFFFFFFFu;
// A server read counts as fresh for 60 seconds of the tick count.
const uint32_t kCacheMs = 60000;

// The server clock cache (gServerDate, gServerSeconds, gServerTick). Workers
// may ask for the date too, so the cache is read and written under a lock;
// the server itself is asked outside it (the database lock may be held for a
// long time by a retry question). Allocated once and never destroyed: the
// program's connection may still uninstall its clock during exit.
struct ClockCache {
  std::mutex mutex;
  ServerClock clock;
  CTovVar gServerDate;
  CTovVar gServerSeconds;
  // Tick count taken right after the last fetch; Today and Now measure elapsed time from it.
  uint32_t gServerTick = kNeverRead;
};

ClockCache& Cache()
{
  static ClockCache* cache = new ClockCache;
  return *cache;
}

HolidayCallback gHolidayCallback = nullptr;

bool ServerAvailable(ServerClock& clock)
{
  {
    std::lock_guard<std::mutex> lock(Cache().mutex);
    // The clock is copied under the lock and its available() is called outside it, so a slow
    // server question never blocks the cache.
    clock = Cache().clock;
  }
  return clock.available && clock.fetch && clock.available();
}

// One read of the server; fills the whole cache.
void ReadServer(ServerClock& clock)
{
  ClockCache& c = Cache();
  CTovVar date, seconds;
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    // The cached values are handed in, so when fetch leaves the seconds alone the previous seconds
    // survive the read.
    date = c.gServerDate;
    seconds = c.gServerSeconds;
  }
  clock.fetch(date, seconds);
  // Taken after the fetch returns, so the time spent asking the server is not counted as elapsed
  // server time.
  uint32_t tick = TickCount();
  std::lock_guard<std::mutex> lock(c.mutex);
  c.gServerDate = date;
  c.gServerSeconds = seconds;
  c.gServerTick = tick;
}

std::tm LocalNow()
{
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

std::string Pad(int32_t value, int32_t width)
{
  // Every date shown in a list passes here three times: a part that fits its
  // width is written digit by digit, the same zero-filled digits PadZeros gives.
  if (value >= 0 && width > 0 && width <= 9) {
    // limit is 10^width: width 2 gives 100, so 7 becomes «07» while 123 falls through to PadZeros.
    int32_t limit = 1;
    for (int32_t i = 0; i < width; ++i)
      limit *= 10;
    if (value < limit) {
      std::string text(size_t(width), '0');
      for (int32_t i = width - 1; i >= 0 && value > 0; --i, value /= 10)
        text[size_t(i)] = char('0' + value % 10);
      return text;
    }
  }
  CTovVar text = PadZeros(CTovVar(value), width, 0);
  return text.GetText();
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d)
{
  // Counts years from March so that the leap day ends the year. For 1970-01-01: y 1969, era 4, yoe
  // 369, doy 306, doe 135080, and 4 × 146097 + 135080 − 719468 gives 0.
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

void SetServerClock(ServerClock clock)
{
  std::lock_guard<std::mutex> lock(Cache().mutex);
  Cache().clock = std::move(clock);
}

int64_t SteadyMs()
{
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Keeps the low 32 bits; unsigned subtraction of two ticks still gives the right interval across a
// wrap.
uint32_t TickCount() { return uint32_t(uint64_t(SteadyMs())); }

CTovVar Today()
{
  ServerClock clock;
  if (ServerAvailable(clock)) {
    ClockCache& c = Cache();
    {
      std::lock_guard<std::mutex> lock(c.mutex);
      if (c.gServerTick != kNeverRead) {
        // With 86390 cached seconds and 15000 ms elapsed the sum is 86405, past 86400, so the
        // server is read again.
        uint32_t elapsed = TickCount() - c.gServerTick;
        // A read that is fresh but from before midnight no longer names today.
        if (elapsed < kCacheMs && int64_t(c.gServerSeconds.ToInt()) + elapsed / 1000 < 86400)
          return c.gServerDate;
      }
    }
    // Reached when the cache is empty, older than a minute or past midnight; the read runs without
    // the lock held.
    ReadServer(clock);
    std::lock_guard<std::mutex> lock(c.mutex);
    return c.gServerDate;
  }
  std::tm local = LocalNow();
  PackedDate d;
  d.day = int8_t(local.tm_mday);
  d.month = int8_t(local.tm_mon + 1);
  d.year = int16_t(local.tm_year + 1900);
  return CTovVar(d);
}

CTovVar Now(int32_t withColons)
{
  int64_t hours, minutes, seconds;
  ServerClock clock;
  if (ServerAvailable(clock)) {
    ClockCache& c = Cache();
    bool stale;
    {
      std::lock_guard<std::mutex> lock(c.mutex);
      stale = c.gServerTick == kNeverRead || TickCount() - c.gServerTick >= kCacheMs;
    }
    if (stale)
      ReadServer(clock);
    std::lock_guard<std::mutex> lock(c.mutex);
    // Extrapolates from the last read; % 24 wraps past midnight, so 86410 seconds shows 00:00:10.
    int64_t s = int64_t(c.gServerSeconds.ToInt()) + (TickCount() - c.gServerTick) / 1000;
    hours = (s / 3600) % 24;
    minutes = (s / 60) % 60;
    seconds = s % 60;
  } else {
    std::tm local = LocalNow();
    hours = local.tm_hour;
    minutes = local.tm_min;
    seconds = local.tm_sec;
  }
  std::string text = Pad(int32_t(hours), 2);
  if (withColons)
    text += ":";
  text += Pad(int32_t(minutes), 2);
  if (withColons)
    text += ":";
  text += Pad(int32_t(seconds), 2);
  return CTovVar(text.c_str());
}

CTovVar DaysBetween(CTovVar from, const CTovVar& to)
{
  // A later from gives 0 rather than a negative count.
  if (CompareVars(from, to) > 0)
    return CTovVar(0);
  PackedDate a = from.GetDate(), b = to.GetDate();
  // Subtracting day numbers counts leap days: 2024-02-28 to 2024-03-01 gives 2.
  int64_t days = DaysFromCivil(b.year, b.month, b.day) - DaysFromCivil(a.year, a.month, a.day);
  return CTovVar(int32_t(days));
}

CTovVar DateDifference(CTovVar a, CTovVar b)
{
  PackedDate x = a.GetDate(), y = b.GetDate();
  int day = x.day - y.day, month = x.month - y.month, year = x.year - y.year;
  // Borrows a 30-day month and then a year: 05/03/2024 minus 20/01/2023 gives 15 days, 1 month, 1
  // year.
  if (day < 0) {
    day += 30;
    --month;
  }
  if (month < 0) {
    month += 12;
    --year;
  }
  PackedDate d;
  d.day = int8_t(day);
  d.month = int8_t(month);
  d.year = int16_t(year);
  return CTovVar(d);
}

int32_t DayOfWeek(const CTovVar& date)
{
  PackedDate p = date.GetDate();
  int64_t y = p.year, m = p.month, d = p.day;
  // For 1970-01-01 the sum is 719527, and 719527 % 7 is 4, Thursday; llabs turns negative
  // remainders of early years positive.
  int64_t e = 367 * y + (7 * (-y - (m + 9) / 12)) / 4 - (3 * ((y + (m - 9) / 7) / 100 + 1)) / 4 + (275 * m) / 9 +
              d - 32;
  return int32_t(std::llabs(e % 7));
}

CTovVar MonthName(const CTovVar& number)
{
  double n = number.ToDouble();
  // Fractions are truncated after the range check: 3.7 names «março», while 12.5 is above 12 and
  // gives the empty text.
  if (n < 1 || n > 12)
    return CTovVar("");
  return CTovVar(kMonths[int(n) - 1]);
}

CTovVar WeekdayName(uint32_t index)
{
  // The index is unsigned, so a negative value passed in arrives as a large number and also gives
  // the empty text.
  if (index > 6)
    return CTovVar("");
  return CTovVar(kWeekdays[index]);
}

void SetHolidayCallback(HolidayCallback callback) { gHolidayCallback = callback; }

CTovVar IsBusinessDay(CTovVar date, CTovVar context)
{
  int32_t weekday = DayOfWeek(date);
  // Saturdays and Sundays are never business days; the holiday routine is asked only about
  // weekdays.
  if (weekday == 0 || weekday == 6)
    return CTovVar(0);
  if (gHolidayCallback)
    return CTovVar(gHolidayCallback(date, context) ? 0 : 1);
  return CTovVar(1);
}

int32_t ValidateDate(const CTovVar& value, int32_t minYear, int32_t maxYear)
{
  if (value.GetType() != VAR_DATE)
    return 11;
  PackedDate d = value.GetDate();
  // The empty date passes before any range check, so an unfilled field is not an error.
  if (d.IsEmpty())
    return 0;
  if (d.year < minYear || d.year > maxYear)
    return 18;
  if (d.month < 1 || d.month > 12)
    return 13;
  if (d.day >= 1 && d.day <= DaysInMonth(d.year, d.month))
    return 0;
  return 12;
}

CTovVar DateToSortKey(const CTovVar& value)
{
  if (value.GetType() != VAR_DATE)
    return CTovVar("");
  PackedDate d = value.GetDate();
  char buf[32];
  // Fields are blank-padded and the blanks then become zeros: 2024, 3, 5 gives «2024 3 5» and then
  // «20240305».
  std::snprintf(buf, sizeof buf, "%4d%2d%2d", int(d.year), int(d.month), int(d.day));
  for (char* p = buf; *p; ++p)
    if (*p == ' ')
      *p = '0';
  return CTovVar(buf);
}

CTovVar ParseDate(const CTovVar& text)
{
  PackedDate d;
  // Any other text, or any value that is not text, gives the date as PackedDate is
  // default-constructed; the separators at offsets 2 and 5 are skipped unread.
  if (text.IsText() && text.Length() == 10) {
    const char* t = text.GetText();
    // part[2] stays NUL after each two-byte copy; the memset clears the day digits before the
    // month, and the four year digits leave part[4] as the terminator.
    char part[5] = {0};
    std::memcpy(part, t, 2);
    d.day = int8_t(std::atoi(part));
    std::memset(part, 0, sizeof part);
    std::memcpy(part, t + 3, 2);
    d.month = int8_t(std::atoi(part));
    std::memcpy(part, t + 6, 4);
    d.year = int16_t(std::atoi(part));
  }
  return CTovVar(d);
}

CTovVar DateToText(const CTovVar& date)
{
  PackedDate d = date.GetDate();
  // Zero parts become blanks, so the empty date shows «  /  /    ».
  std::string text = d.day ? Pad(d.day, 2) : "  ";
  text += "/";
  text += d.month ? Pad(d.month, 2) : "  ";
  text += "/";
  text += d.year ? Pad(d.year, 4) : "    ";
  return CTovVar(text.c_str());
}

CTovVar DateToMonthFirstText(const CTovVar& date)
{
  PackedDate d = date.GetDate();
  std::string text = Pad(d.month, 2) + "/" + Pad(d.day, 2) + "/" + Pad(d.year, 4);
  return CTovVar(text.c_str());
}

CTovVar DateInWords(const CTovVar& date, int32_t mode)
{
  PackedDate d = date.GetDate();
  std::string text;
  // Only mode exactly 2 gives the legal form; mode 3 has bit 0 set and takes the weekday form.
  if (mode == 2) {
    text = AmountInWords(CTovVar(int32_t(d.day)), nullptr, nullptr).GetText();
    text += " dias do mês de ";
    text += MonthName(CTovVar(int32_t(d.month))).GetText();
    text += " do ano de ";
    text += AmountInWords(CTovVar(int32_t(d.year)), nullptr, nullptr).GetText();
    return CTovVar(text.c_str());
  }
  if (mode & 1) {
    text += WeekdayName(uint32_t(DayOfWeek(date))).GetText();
    text += ", ";
  }
  text += Pad(d.day, 2);
  text += " de ";
  text += MonthName(CTovVar(int32_t(d.month))).GetText();
  text += " de ";
  // The year goes through PadBlanks and Trim, not Pad, so a year below 1000 is written without
  // leading zeros.
  text += Trim(PadBlanks(CTovVar(int32_t(d.year)), 4, 0)).GetText();
  return CTovVar(text.c_str());
}

bool IsEmptyVar(const CTovVar& value)
{
  switch (value.GetType()) {
    case VAR_TEXT: return Trim(value).Length() == 0;
    case VAR_DOUBLE: return value.ToDouble() == 0.0;
    case VAR_INT32:
    case VAR_INT64: return value.ToInt64() == 0;
    case VAR_DATE: return value.GetDate().IsEmpty();
    // Blocks are tested by length alone; a non-empty block is never empty, whatever its bytes.
    case VAR_BINARY: return value.Length() <= 0;
    default: return true;
  }
}

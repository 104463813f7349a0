#pragma once
// Dates and the clock. Today's date and the time of day come from the
// database server while the program's connection is open, so that every
// workstation agrees on them (read at most once a minute, extrapolated in
// between), and from the local clock otherwise. Dates are VAR_DATE values.

#include <cstdint>
#include <functional>

#include "base/tovvar.h"

// How the value layer reaches the server's clock without knowing the
// database: the database layer installs this when the program's connection
// opens. available() says whether the server can be asked now; fetch() fills
// the server's date and its time of day in seconds (it leaves the seconds
// alone when the server's answer is unusable).
struct ServerClock {
  std::function<bool()> available;
  std::function<void(CTovVar& date, CTovVar& seconds)> fetch;
};
void SetServerClock(ServerClock clock);

// Milliseconds of a steady clock, for measuring how long something took or
// how long is left.
int64_t SteadyMs();
// The same, wrapping at 2^32 like the tick count the cache is measured in.
uint32_t TickCount();

CTovVar Today();                 // VAR_DATE
CTovVar Now(int32_t withColons);  // «09:05:07» or «090507»

CTovVar DaysBetween(CTovVar from, const CTovVar& to);  // VAR_INT32; 0 when from is later
CTovVar DateDifference(CTovVar a, CTovVar b);          // day/month/year counts in 30-day months
int32_t DayOfWeek(const CTovVar& date);                // 0 Sunday ... 6 Saturday
CTovVar MonthName(const CTovVar& number);              // «janeiro» ...; empty outside 1 ... 12
CTovVar WeekdayName(uint32_t index);                   // «Domingo» ...; empty above 6

// A routine that answers true for a holiday (the context is the caller's).
using HolidayCallback = bool (*)(CTovVar date, CTovVar context);
void SetHolidayCallback(HolidayCallback callback);
CTovVar IsBusinessDay(CTovVar date, CTovVar context);  // VAR_INT32 1 or 0

// 0 valid or empty; 11 not a date, 18 year outside the range, 13 bad month,
// 12 bad day (the codes of FatalError's texts).
int32_t ValidateDate(const CTovVar& value, int32_t minYear, int32_t maxYear);

CTovVar DateToSortKey(const CTovVar& value);         // «YYYYMMDD»
CTovVar ParseDate(const CTovVar& text);              // «dd/mm/yyyy», separators unchecked
CTovVar DateToText(const CTovVar& date);             // «dd/mm/yyyy», zero parts blank
CTovVar DateToMonthFirstText(const CTovVar& date);   // «mm/dd/yyyy», zeros kept
CTovVar DateInWords(const CTovVar& date, int32_t mode);  // bit 0 weekday first; 2 legal form

// Blank texts, zero numbers, the empty date, empty blocks and every other
// kind of value count as empty.
bool IsEmptyVar(const CTovVar& value);

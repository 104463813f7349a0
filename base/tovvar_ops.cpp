// Comparison, arithmetic and conversion of values, and the bridge to the
// database layer's column values. The macro language, the grid and the screens
// depend on exactly these rules, including the fatal error for tags that do
// not fit together.
#include <cinttypes>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <memory>
#include <string>
#include <string_view>

#include <unicode/ucol.h>

#include "base/columnvalue.h"
#include "base/memory.h"
#include "base/messages.h"
#include "base/tovvar.h"
#include "platform/textconv.h"

namespace {

// Absolute tolerance of double comparisons: 2^-52.
const double kTolerance = 2.220446049250313e-16;

// Days in 400 Gregorian years; stepping a date by this many days moves it
// exactly 400 years, which keeps large steps from walking month by month.
const int64_t kDaysIn400Years = 146097;

// Only these three tags mix with each other in comparisons and arithmetic; every other tag has to
// meet its own tag, or the operation ends in FatalError(10).
bool IsNumericTag(int tag) { return tag == VAR_DOUBLE || tag == VAR_INT32 || tag == VAR_INT64; }

// Differences within plus or minus kTolerance count as equal, and the tolerance is absolute, not
// relative. So 0.0 and 1e-17 are equal, but 1e20 and 1e20 + 1e5 are not. A NaN difference fails
// both tests and reads as equal.
int CompareDoubles(double a, double b)
{
  double diff = a - b;
  if (diff < -kTolerance)
    return -1;
  if (diff > kTolerance)
    return 1;
  return 0;
}

// Uses only operator< and gives -1, 0 or 1, so it works for any ordered scalar type.
template <typename T>
int Order(T a, T b)
{
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Doubles to integers, defined outside the target range: NaN reads as 0,
// everything else saturates.
int32_t TruncToInt32(double d)
{
  // NaN is tested first because every comparison with NaN is false and would fall through to the
  // undefined cast. For example 3e9 gives INT32_MAX, -2.9 gives -2 (truncation toward zero), and
  // -1e12 gives INT32_MIN.
  if (std::isnan(d))
    return 0;
  if (d >= 2147483647.0)
    return INT32_MAX;
  if (d <= -2147483648.0)
    return INT32_MIN;
  return int32_t(d);
}

// 9223372036854775808.0 is 2^63. INT64_MAX itself has no exact double, so values from 2^63 up
// saturate before the cast rather than overflowing it.
int64_t TruncToInt64(double d)
{
  if (std::isnan(d))
    return 0;
  if (d >= 9223372036854775808.0)
    return INT64_MAX;
  if (d <= -9223372036854775808.0)
    return INT64_MIN;
  return int64_t(d);
}

// Space plus the control bytes tab, line feed, vertical tab, form feed and carriage return ('\t'
// to '\r').
bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The C library's reading of a decimal number at the start of n bytes: leading
// blanks, sign, digits, point, exponent; it stops at the first other byte and
// never reads past n (binary blocks carry no NUL). No number reads as 0.
// Hexadecimal forms, "inf" and "nan" are not numbers here.
double ReadNumber(const char* p, size_t n)
{
  // The scan only validates the extent of the number. Example "  -12.5e3x" reads -12500; "1e"
  // reads 1, because an exponent without digits is left out; "." and "-" read 0, because no digit
  // was seen.
  size_t i = 0;
  while (i < n && IsBlank(p[i]))
    ++i;
  size_t start = i;
  if (i < n && (p[i] == '+' || p[i] == '-'))
    ++i;
  size_t digits = 0;
  while (i < n && IsDigit(p[i])) {
    ++i;
    ++digits;
  }
  if (i < n && p[i] == '.') {
    ++i;
    while (i < n && IsDigit(p[i])) {
      ++i;
      ++digits;
    }
  }
  if (digits == 0)
    return 0.0;
  if (i < n && (p[i] == 'e' || p[i] == 'E')) {
    size_t j = i + 1;
    if (j < n && (p[j] == '+' || p[j] == '-'))
      ++j;
    if (j < n && IsDigit(p[j])) {
      while (j < n && IsDigit(p[j]))
        ++j;
      i = j;
    }
  }
  // The numeric locale of the process is "C", but a number read here must not
  // depend on it.
  static locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
  // Copies exactly the validated span, so strtod_l gets a NUL-terminated string and can never read
  // past the n bytes it was given.
  std::string number(p + start, i - start);
  return strtod_l(number.c_str(), nullptr, cLocale);
}

// A decimal integer at the start of n bytes (leading blanks, sign, digits),
// saturating at the 64-bit range.
int64_t ReadInteger(const char* p, size_t n)
{
  // Stops at the first non-digit, so "12.9" reads 12 and "1e3" reads 1; no digits read 0.
  size_t i = 0;
  while (i < n && IsBlank(p[i]))
    ++i;
  bool negative = false;
  if (i < n && (p[i] == '+' || p[i] == '-'))
    negative = p[i++] == '-';
  // A negative number may reach one more than INT64_MAX, that is the magnitude of INT64_MIN.
  uint64_t limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
  uint64_t v = 0;
  for (; i < n && IsDigit(p[i]); ++i) {
    unsigned digit = unsigned(p[i] - '0');
    // Rearranged form of v*10 + digit > limit that cannot overflow. Example:
    // "99999999999999999999" stops at INT64_MAX and "-9999999999999999999" at INT64_MIN.
    if (v > (limit - digit) / 10) {
      v = limit;
      break;
    }
    v = v * 10 + digit;
  }
  // Negating in unsigned arithmetic lets the magnitude 2^63 come out as INT64_MIN without signed
  // overflow.
  return negative ? int64_t(0 - v) : int64_t(v);
}

// A field of a date text: the bytes from 0-based start, at most count of them,
// and only those inside the text.
int ReadDateField(const char* text, int32_t length, int32_t start, int32_t count)
{
  // A field that starts past the end reads 0, and a field is clamped to the bytes left. Example
  // "12-31-1999": month from 0 (2 bytes) is 12, day from 3 is 31, year from 6 (4 bytes) is 1999.
  // For "1-5" (length 3) the month reads "1-" as 1 and the day starting at 3 reads 0.
  if (start >= length)
    return 0;
  int32_t n = length - start < count ? length - start : count;
  int64_t v = ReadInteger(text + start, size_t(n));
  // The caller narrows the result further, to the int8 and int16 fields of a date.
  return int(v);
}

// A new text of exactly these bytes (the empty text without buffer for none).
CTovVar MakeText(const char* bytes, int64_t n)
{
  // Follows the text contract: Reserve first, write the bytes into TextBuffer, then SetTextLength
  // to set the length and the NUL.
  CTovVar r("");
  if (n <= 0)
    return r;
  // Lengths of INT32_MAX or more end in FatalError(2).
  if (n >= INT32_MAX)
    FatalError(2);
  r.Reserve(int32_t(n));
  std::memcpy(r.TextBuffer(), bytes, size_t(n));
  r.SetTextLength(int32_t(n));
  return r;
}

// TextView gives an empty view for texts without buffer and for other tags, so only the bytes of
// real texts are joined. NULs inside the texts are kept.
CTovVar Concat(const CTovVar& a, const CTovVar& b)
{
  std::string_view ta = a.TextView(), tb = b.TextView();
  // The lengths are summed in 64 bits so two large texts cannot overflow before the INT32_MAX
  // check.
  int64_t la = int64_t(ta.size()), lb = int64_t(tb.size());
  CTovVar r("");
  if (la + lb == 0)
    return r;
  if (la + lb >= INT32_MAX)
    FatalError(2);
  r.Reserve(int32_t(la + lb));
  char* buf = r.TextBuffer();
  if (la)
    std::memcpy(buf, ta.data(), size_t(la));
  if (lb)
    std::memcpy(buf + la, tb.data(), size_t(lb));
  r.SetTextLength(int32_t(la + lb));
  return r;
}

// The integer value of a double as text: the truncated value in full, also
// outside the 32-bit range.
std::string DoubleAsIntegerText(double d)
{
  // The first branch covers every double whose truncation fits int32; for example -2147483648.7
  // truncates to -2147483648. Larger finite values print every digit, so 1e20 gives
  // "100000000000000000000", and 400 bytes hold the longest double printed with %.0f. Infinities
  // and NaN go through TruncToInt64, so +inf prints INT64_MAX and NaN prints "0".
  char buf[400];
  if (d > -2147483649.0 && d < 2147483648.0)
    std::snprintf(buf, sizeof buf, "%d", int32_t(d));
  else if (std::isfinite(d))
    std::snprintf(buf, sizeof buf, "%.0f", std::trunc(d));
  else
    std::snprintf(buf, sizeof buf, "%" PRId64, TruncToInt64(d));
  return buf;
}

std::string DateText(const PackedDate& d)
{
  char buf[32];
  // Month, day and year, padded to widths 2, 2 and 4; the loop below turns the padding spaces into
  // zeros. So month 3, day 7, year 2024 gives " 3- 7-2024", which becomes "03-07-2024", and year
  // 99 becomes "0099".
  std::snprintf(buf, sizeof buf, "%2d-%2d-%4d", int(d.month), int(d.day), int(d.year));
  for (char* p = buf; *p; ++p)
    if (*p == ' ')
      *p = '0';
  return buf;
}

// ---- calendar -----------------------------------------------------------------

bool IsLeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Returns 0 for months outside 1..12. In the walking loops such a month consumes no days and only
// moves the month on.
int DaysIn(int64_t year, int64_t month)
{
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12)
    return 0;
  if (month == 2 && IsLeapYear(year))
    return 29;
  return kDays[month - 1];
}

// Keeps only the low 8 and 16 bits, so fields out of their range wrap instead of saturating. For
// example year 70000 is stored modulo 65536.
PackedDate PackFields(int64_t day, int64_t month, int64_t year)
{
  PackedDate d;
  d.day = int8_t(uint8_t(uint64_t(day)));
  d.month = int8_t(uint8_t(uint64_t(month)));
  d.year = int16_t(uint16_t(uint64_t(year)));
  return d;
}

// The month is brought into 1..12 first, carrying into the year, and the day is fitted afterwards.
// Examples: month 14 of 2020 becomes month 2 of 2021; month 0 of 2020 becomes December 2019; month
// -13 of 2020 becomes November 2018.
PackedDate Normalize(int64_t day, int64_t month, int64_t year)
{
  if (month >= 13) {
    year += (month - 13) / 12 + 1;
    month = (month - 13) % 12 + 1;
  } else if (month <= 0) {
    year -= (-month) / 12 + 1;
    month = 12 - (-month) % 12;
  }
  // Day 32 of January 2021 becomes February 1. A day of 0 or below borrows from earlier months:
  // day 0 of March 2021 becomes February 28.
  if (day > 0) {
    // One 400-year step shifts the same month and day by exactly kDaysIn400Years, because the
    // leap-year cycle repeats every 400 years. The month walk therefore only handles the
    // remainder.
    while (day > kDaysIn400Years) {
      day -= kDaysIn400Years;
      year += 400;
    }
    while (day > DaysIn(year, month)) {
      day -= DaysIn(year, month);
      if (++month > 12) {
        month = 1;
        ++year;
      }
    }
  } else {
    while (day + kDaysIn400Years <= 0) {
      day += kDaysIn400Years;
      year -= 400;
    }
    while (day <= 0) {
      if (--month < 1) {
        month = 12;
        --year;
      }
      day += DaysIn(year, month);
    }
  }
  return PackFields(day, month, year);
}

// The date moved by n days, month by month from the month it names.
PackedDate StepDate(const PackedDate& date, int64_t n)
{
  // n is added to the day first, and the walk then consumes whole months. Example: January 31,
  // 2021 plus 1 gives d = 32, which is more than 31, so the result is day 1 of month 2.
  int64_t year = date.year, month = date.month;
  int64_t d = date.day + n;
  if (n > 0) {
    while (d > DaysIn(year, month)) {
      // The 400-year jump is taken only from a month in 1..12. From any other month the walk first
      // moves month by month until the month is in range.
      if (month >= 1 && month <= 12 && d > kDaysIn400Years) {
        d -= kDaysIn400Years;
        year += 400;
        continue;
      }
      d -= DaysIn(year, month);
      if (++month > 12) {
        month = 1;
        ++year;
      }
    }
  } else if (n < 0) {
    while (d <= 0) {
      if (month >= 1 && month <= 12 && d + kDaysIn400Years <= 0) {
        d += kDaysIn400Years;
        year -= 400;
        continue;
      }
      if (--month < 1) {
        month = 12;
        --year;
      }
      d += DaysIn(year, month);
    }
  }
  // Normalize also fixes what the walk left outside the calendar. This covers a step of 0, and a
  // positive step from a day that stays at 0 or below, such as day -5 plus 1.
  return Normalize(d, month, year);
}

// ---- collation ----------------------------------------------------------------

struct CollatorCloser {
  // Deleter that lets a unique_ptr close the collator with ucol_close.
  void operator()(UCollator* c) const { ucol_close(c); }
};

// One collator per thread: a collator is cheap to share read-only, but
// opening it lazily from several threads at once is not.
UCollator* PortugueseCollator()
{
  // Both the collator and the flag are per thread. The flag makes a failed open happen only once
  // per thread; after that the function keeps returning null.
  thread_local std::unique_ptr<UCollator, CollatorCloser> collator;
  thread_local bool tried = false;
  if (!tried) {
    tried = true;
    UErrorCode status = U_ZERO_ERROR;
    // A collator for the pt_BR (Portuguese, Brazil) locale. If ucol_open fails, any partially
    // opened collator is closed and the result stays null.
    UCollator* c = ucol_open("pt_BR", &status);
    if (U_SUCCESS(status))
      collator.reset(c);
    else if (c)
      ucol_close(c);
  }
  return collator.get();
}

// Each byte up to the first NUL becomes one UTF-16 unit through Cp1252ToUnicode.
std::u16string ToUtf16(const char* cp1252)
{
  std::u16string out;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(cp1252); *p; ++p)
    out.push_back(char16_t(Cp1252ToUnicode(*p)));
  return out;
}

// Both texts are read only up to their first NUL, so bytes after an inner NUL take no part in the
// order. If no collator could be opened, the locale order falls back to the byte order.
int CompareTexts(const char* a, const char* b, bool useLocale)
{
  if (useLocale) {
    if (UCollator* c = PortugueseCollator()) {
      std::u16string ua = ToUtf16(a), ub = ToUtf16(b);
      UCollationResult r = ucol_strcoll(c, reinterpret_cast<const UChar*>(ua.data()), int32_t(ua.size()),
                                        reinterpret_cast<const UChar*>(ub.data()), int32_t(ub.size()));
      return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
    }
  }
  int r = std::strcmp(a, b);  // bytes as unsigned, up to the first NUL
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// Negative lengths count as 0, and an empty block sorts before any non-empty one. Otherwise the
// common prefix is compared with memcmp and, on a tie, the shorter block comes first: "ab" sorts
// before "abc". Each lock is paired with an unlock once the bytes have been compared.
int CompareBlocks(const CTovVar& a, const CTovVar& b)
{
  int32_t la = a.length > 0 ? a.length : 0, lb = b.length > 0 ? b.length : 0;
  if (la == 0 || lb == 0)
    return Order(la, lb);
  const unsigned char* pa = static_cast<const unsigned char*>(BlobLock(a.u.block));
  const unsigned char* pb = static_cast<const unsigned char*>(BlobLock(b.u.block));
  int r = std::memcmp(pa, pb, size_t(la < lb ? la : lb));
  BlobUnlock(b.u.block);
  BlobUnlock(a.u.block);
  if (r != 0)
    return r < 0 ? -1 : 1;
  return Order(la, lb);
}

}  // namespace

// ---- calendar -------------------------------------------------------------------

int DaysInMonth(int year, int month) { return DaysIn(year, month); }

// Unpacks, normalises and repacks. For example February 30, 2021 comes back as March 2 (30 - 28
// days), and month 13 becomes January of the next year.
int32_t NormalizeDate(int32_t packed)
{
  PackedDate d = PackedDate::FromInt32(packed);
  return Normalize(d.day, d.month, d.year).ToInt32();
}

// ---- comparison -----------------------------------------------------------------

bool IsCompatible(const CTovVar& a, const CTovVar& b)
{
  // The same rule by which CompareVars decides between comparing and FatalError(10).
  return a.tag == b.tag || (IsNumericTag(a.tag) && IsNumericTag(b.tag));
}

bool CTovVar::IsCompatible(const CTovVar& other) const { return ::IsCompatible(*this, other); }

int CompareVars(const CTovVar& a, const CTovVar& b, bool useLocale)
{
  // Mixed tags are allowed only among the numeric tags. If a double is involved, the tolerant
  // double comparison is used. An int32 and an int64 are compared exactly, as 64-bit integers.
  if (a.tag != b.tag) {
    if (!IsNumericTag(a.tag) || !IsNumericTag(b.tag))
      FatalError(10);
    if (a.tag == VAR_DOUBLE || b.tag == VAR_DOUBLE)
      return CompareDoubles(a.ToDouble(), b.ToDouble());
    return Order(a.ToInt64(), b.ToInt64());
  }
  switch (a.tag) {
    case VAR_TEXT:
      // A text with buffer sorts after one without, and two texts without buffer are equal.
      if (a.hasBuffer && b.hasBuffer)
        return CompareTexts(a.u.text.buf, b.u.text.buf, useLocale);
      return Order(int(a.hasBuffer != 0), int(b.hasBuffer != 0));
    case VAR_DOUBLE:
      return CompareDoubles(a.u.d, b.u.d);
    case VAR_DATE: {
      const PackedDate& x = a.u.date;
      const PackedDate& y = b.u.date;
      // The weights keep the fields in rank for dates inside the calendar: month differences reach
      // at most 11*32 = 352 plus 30 days, which is below 400. Example: 03-15-2021 against
      // 12-01-2020 gives 400 - 288 + 14 = 126, so the first date is later.
      int32_t v = (x.year - y.year) * 400 + (x.month - y.month) * 32 + (x.day - y.day);
      return Order(v, 0);
    }
    case VAR_LIST: {
      // Lists of different counts return the difference of counts rather than -1 or 1; the
      // operators only look at the sign. Lists of equal count compare element by element, so
      // elements of incompatible tags end in FatalError(10).
      if (a.length != b.length)
        return a.length - b.length;
      for (int32_t i = 0; i < a.length; ++i) {
        int r = CompareVars(*a.u.list.slots[i], *b.u.list.slots[i], useLocale);
        if (r != 0)
          return r;
      }
      return 0;
    }
    case VAR_BINARY:
      return CompareBlocks(a, b);
    case VAR_INT32:
      return Order(a.u.i32, b.u.i32);
    case VAR_INT64:
      return Order(a.u.i64, b.u.i64);
    case VAR_POINTER:
      return Order(reinterpret_cast<uintptr_t>(a.u.ptr), reinterpret_cast<uintptr_t>(b.u.ptr));
    // Nulls, indexes and pointer arrays of the same tag always compare equal.
    default:
      return 0;
  }
}

// The operators always use the byte order. The locale order is reached only by calling CompareVars
// with useLocale set.
bool CTovVar::operator==(const CTovVar& b) const { return CompareVars(*this, b, false) == 0; }
bool CTovVar::operator!=(const CTovVar& b) const { return CompareVars(*this, b, false) != 0; }
bool CTovVar::operator<(const CTovVar& b) const { return CompareVars(*this, b, false) < 0; }
bool CTovVar::operator<=(const CTovVar& b) const { return CompareVars(*this, b, false) <= 0; }
bool CTovVar::operator>(const CTovVar& b) const { return CompareVars(*this, b, false) > 0; }
bool CTovVar::operator>=(const CTovVar& b) const { return CompareVars(*this, b, false) >= 0; }

// ---- readings -------------------------------------------------------------------

bool CTovVar::IsTrue() const
{
  switch (tag) {
    // A text is true only when it is exactly the one byte "S". Dates, lists, binaries and every
    // other tag are false, and a NaN double is true.
    case VAR_TEXT: return hasBuffer && length == 1 && u.text.buf[0] == 'S';
    case VAR_DOUBLE: return u.d != 0.0;
    case VAR_INT32: return u.i32 != 0;
    case VAR_INT64: return u.i64 != 0;
    default: return false;
  }
}

// A double saturates through TruncToInt32, and a date gives its packed int32. An int64 keeps only
// its low 32 bits, so 2^32 + 5 gives 5.
int32_t CTovVar::ToInt() const
{
  switch (tag) {
    case VAR_DOUBLE: return TruncToInt32(u.d);
    case VAR_DATE: return u.date.ToInt32();
    case VAR_INT32: return u.i32;
    case VAR_INT64: return int32_t(uint32_t(uint64_t(u.i64)));
    default: return 0;
  }
}

int64_t CTovVar::ToInt64() const
{
  switch (tag) {
    case VAR_DOUBLE: return TruncToInt64(u.d);
    case VAR_DATE: return u.date.ToInt32();
    case VAR_INT32: return u.i32;
    case VAR_INT64: return u.i64;
    default: return 0;
  }
}

double CTovVar::ToDouble() const
{
  switch (tag) {
    case VAR_DOUBLE: return u.d;
    case VAR_DATE: return u.date.ToInt32();
    case VAR_INT32: return u.i32;
    case VAR_INT64: return double(u.i64);
    default: return 0.0;
  }
}

// Every other tag gives the empty date.
PackedDate CTovVar::GetDate() const { return tag == VAR_DATE ? u.date : PackedDate(); }

const char* CTovVar::GetText() const
{
  if (tag == VAR_TEXT)
    return hasBuffer ? u.text.buf : "";
  if (tag == VAR_DATE) {
    // One text per thread, overwritten by the next date the thread asks for
    // (the longest date text, "-128--128--32768", fits well).
    thread_local char dateText[32];
    std::snprintf(dateText, sizeof dateText, "%s", DateText(u.date).c_str());
    return dateText;
  }
  return "";
}

// ---- conversion -----------------------------------------------------------------

CTovVar CTovVar::ConvertTo(int target) const
{
  // The switch is first on the target and then on the source. A double becomes the text of its
  // truncated integer, so 3.75 gives "3". A binary block's bytes are copied unchanged, inner NULs
  // included. Lists, nulls and pointers give the empty text.
  switch (target) {
    case VAR_TEXT:
      switch (tag) {
        case VAR_TEXT: return *this;
        case VAR_DOUBLE: return CTovVar(DoubleAsIntegerText(u.d).c_str());
        case VAR_DATE: return CTovVar(DateText(u.date).c_str());
        case VAR_BINARY: {
          if (length <= 0)
            return CTovVar("");
          CTovVar r = MakeText(static_cast<const char*>(BlobLock(u.block)), length);
          BlobUnlock(u.block);
          return r;
        }
        case VAR_INT32: {
          char buf[16];
          std::snprintf(buf, sizeof buf, "%d", u.i32);
          return CTovVar(buf);
        }
        case VAR_INT64: {
          char buf[24];
          std::snprintf(buf, sizeof buf, "%" PRId64, u.i64);
          return CTovVar(buf);
        }
        default: return CTovVar("");
      }

    // Texts and binaries are parsed. Double and int32 targets read a decimal number, int32 then
    // truncating and saturating it, while int64 reads an integer only. So "12.9" gives 12 for both
    // integer targets, but "1e3" gives 1000 as int32 and 1 as int64.
    case VAR_DOUBLE:
    case VAR_INT32:
    case VAR_INT64: {
      // Sources that give no number leave the int32 0 the result starts from.
      const char* bytes = nullptr;
      int32_t n = 0;
      bool binary = false;
      switch (tag) {
        case VAR_TEXT:
          if (!hasBuffer)
            return CTovVar(0);
          bytes = u.text.buf;
          n = length;
          break;
        case VAR_BINARY:
          if (length <= 0)
            return CTovVar(0);
          bytes = static_cast<const char*>(BlobLock(u.block));
          n = length;
          binary = true;
          break;
        case VAR_DOUBLE:
          if (target == VAR_DOUBLE)
            return *this;
          if (target == VAR_INT32)
            return CTovVar(TruncToInt32(u.d));
          // int64_t is long here, so this selects the 64-bit constructor and the tag becomes
          // VAR_INT64.
          return CTovVar(int64_t(TruncToInt64(u.d)));
        case VAR_INT32:
          if (target == VAR_DOUBLE)
            return CTovVar(double(u.i32));
          if (target == VAR_INT32)
            return *this;
          return CTovVar(int64_t(u.i32));
        case VAR_INT64:
          if (target == VAR_DOUBLE)
            return CTovVar(double(u.i64));
          // Keeps the low 32 bits, as ToInt does.
          if (target == VAR_INT32)
            return CTovVar(int32_t(uint32_t(uint64_t(u.i64))));
          return *this;
        // Dates give int32 0 here, unlike ToInt, which gives the packed value.
        default:
          return CTovVar(0);
      }
      CTovVar r;
      if (target == VAR_DOUBLE)
        r = CTovVar(ReadNumber(bytes, size_t(n)));
      else if (target == VAR_INT32)
        r = CTovVar(TruncToInt32(ReadNumber(bytes, size_t(n))));
      else
        r = CTovVar(int64_t(ReadInteger(bytes, size_t(n))));
      // The unlock waits until parsing is done, because bytes points into the locked block.
      if (binary)
        BlobUnlock(u.block);
      return r;
    }

    // A text is read at fixed positions as MM-DD-YYYY, so "07-04-1999" gives July 4, 1999. The
    // fields are neither checked nor normalised: "13-40-2000" keeps month 13 and day 40. Tags
    // other than text and date give the empty date.
    case VAR_DATE:
      if (tag == VAR_DATE)
        return *this;
      if (tag == VAR_TEXT) {
        std::string_view t = TextView();
        int32_t n = int32_t(t.size());
        PackedDate d;
        d.month = int8_t(ReadDateField(t.data(), n, 0, 2));
        d.day = int8_t(ReadDateField(t.data(), n, 3, 2));
        d.year = int16_t(ReadDateField(t.data(), n, 6, 4));
        return CTovVar(d);
      }
      return CTovVar(PackedDate());

    case VAR_LIST:
      if (tag == VAR_LIST)
        return *this;  // copies carry no index
      // Every non-list source gives an empty list with base 1.
      return CTovVar(ListDim{0, 1});

    case VAR_BINARY:
      switch (tag) {
        case VAR_BINARY: return *this;
        // The bytes of the text are copied into a new block that the result owns; the empty text
        // gives an empty blob.
        case VAR_TEXT: {
          std::string_view t = TextView();
          int32_t n = int32_t(t.size());
          if (n <= 0)
            return CTovVar(MakeBlob(0, nullptr));
          void* block = BlobAlloc(size_t(n));
          std::memcpy(BlobLock(block), t.data(), size_t(n));
          BlobUnlock(block);
          return CTovVar(MakeBlob(n, block));
        }
        case VAR_DOUBLE:
        case VAR_DATE:
        case VAR_INT32:
        case VAR_INT64:
          // Numbers and dates go through their text, so 42 becomes the two bytes "42" and 3.7
          // becomes "3".
          return ConvertTo(VAR_TEXT).ConvertTo(VAR_BINARY);
        default:
          return CTovVar();
      }

    default:
      return CTovVar();
  }
}

// ---- arithmetic -----------------------------------------------------------------

CTovVar operator+(const CTovVar& a, const CTovVar& b)
{
  // Equal integer tags wrap in unsigned arithmetic, so INT32_MAX + 1 gives INT32_MIN. An int32
  // plus an int64 gives a double. Only a date on the left combines with a number; a number plus a
  // date is FatalError(10).
  if (a.tag == VAR_TEXT && b.tag == VAR_TEXT)
    return Concat(a, b);
  if (IsNumericTag(a.tag) && IsNumericTag(b.tag)) {
    if (a.tag == b.tag) {
      if (a.tag == VAR_INT32)
        return CTovVar(int32_t(uint32_t(a.u.i32) + uint32_t(b.u.i32)));
      if (a.tag == VAR_INT64)
        return CTovVar(int64_t(uint64_t(a.u.i64) + uint64_t(b.u.i64)));
    }
    return CTovVar(a.ToDouble() + b.ToDouble());
  }
  if (a.tag == VAR_DATE) {
    if (b.tag == VAR_DATE) {
      const PackedDate& x = a.u.date;
      const PackedDate& y = b.u.date;
      // Two dates are added field by field and then normalised, as if the second date were a
      // duration.
      return CTovVar(Normalize(int64_t(x.day) + y.day, int64_t(x.month) + y.month, int64_t(x.year) + y.year));
    }
    if (IsNumericTag(b.tag))
      return CTovVar(StepDate(a.u.date, b.ToInt()));
  }
  if (a.tag == VAR_LIST && b.tag == VAR_LIST) {
    // The result starts as a copy of a, and b's elements are appended to it in order. Neither
    // operand is changed.
    CTovVar r(a);
    for (int32_t i = 0; i < b.length; ++i)
      r.Append(*b.u.list.slots[i]);
    return r;
  }
  FatalError(10);
}

CTovVar operator-(const CTovVar& a, const CTovVar& b)
{
  // Two texts are joined here exactly as in operator+.
  if (a.tag == VAR_TEXT && b.tag == VAR_TEXT)
    return Concat(a, b);
  if (IsNumericTag(a.tag) && IsNumericTag(b.tag)) {
    if (a.tag == b.tag) {
      if (a.tag == VAR_INT32)
        return CTovVar(int32_t(uint32_t(a.u.i32) - uint32_t(b.u.i32)));
      if (a.tag == VAR_INT64)
        return CTovVar(int64_t(uint64_t(a.u.i64) - uint64_t(b.u.i64)));
    }
    return CTovVar(a.ToDouble() - b.ToDouble());
  }
  if (a.tag == VAR_DATE) {
    if (b.tag == VAR_DATE) {
      const PackedDate& x = a.u.date;
      const PackedDate& y = b.u.date;
      return CTovVar(Normalize(int64_t(x.day) - y.day, int64_t(x.month) - y.month, int64_t(x.year) - y.year));
    }
    if (IsNumericTag(b.tag))
      return CTovVar(StepDate(a.u.date, -int64_t(b.ToInt())));
  }
  FatalError(10);
}

// Only numbers multiply.
CTovVar operator*(const CTovVar& a, const CTovVar& b)
{
  if (!IsNumericTag(a.tag) || !IsNumericTag(b.tag))
    FatalError(10);
  if (a.tag == b.tag) {
    // Two int32 values give an int64 result: 100000 * 100000 gives the int64 value 10^10. Two
    // int64 values wrap.
    if (a.tag == VAR_INT32)
      return CTovVar(int64_t(a.u.i32) * int64_t(b.u.i32));
    if (a.tag == VAR_INT64)
      return CTovVar(int64_t(uint64_t(a.u.i64) * uint64_t(b.u.i64)));
  }
  return CTovVar(a.ToDouble() * b.ToDouble());
}

CTovVar operator/(const CTovVar& a, const CTovVar& b)
{
  if (!IsNumericTag(a.tag) || !IsNumericTag(b.tag))
    FatalError(10);
  // The quotient is always a double: 7 / 2 gives 3.5, and division by zero gives an infinity or
  // NaN by IEEE rules.
  return CTovVar(a.ToDouble() / b.ToDouble());
}

CTovVar& CTovVar::operator+=(const CTovVar& b)
{
  // The in-place path is taken only when the left side is a non-empty text with buffer and the
  // right side is a text. Every other case builds a new value through operator+.
  if (tag == VAR_TEXT && hasBuffer && length > 0 && b.tag == VAR_TEXT) {
    // In place, so that a text with block growth grows block by block.
    int32_t old = length;
    int32_t add = int32_t(b.TextView().size());
    if (int64_t(old) + add >= INT32_MAX)
      FatalError(2);
    // If b is this value, b.u.text.buf is read after Reserve, so the copy comes from the
    // reallocated buffer. An empty right text adds 0 bytes and skips the copy.
    Reserve(old + add);
    if (add)
      std::memmove(u.text.buf + old, b.u.text.buf, size_t(add));  // b may be this value
    length = old + add;
    u.text.buf[length] = 0;
    return *this;
  }
  *this = *this + b;
  return *this;
}

CTovVar& CTovVar::operator-=(const CTovVar& b)
{
  *this = *this - b;
  return *this;
}

CTovVar& CTovVar::operator*=(const CTovVar& b)
{
  *this = *this * b;
  return *this;
}

CTovVar& CTovVar::operator/=(const CTovVar& b)
{
  *this = *this / b;
  return *this;
}

CTovVar CTovVar::operator++()
{
  // A text gains a trailing space. Other tags add int32 1: integers wrap, dates step one day, and
  // lists or nulls end in FatalError(10).
  if (tag == VAR_TEXT)
    AppendChar(' ');
  else
    *this = *this + CTovVar(1);
  return *this;
}

// Like the prefix form, this returns the value after the increment.
CTovVar CTovVar::operator++(int) { return ++*this; }

CTovVar CTovVar::operator--()
{
  // The empty text stays empty: its size minus one is -1, and MakeText returns the empty text for
  // that.
  if (tag == VAR_TEXT) {
    // All but the last byte, as a fresh text.
    std::string_view t = TextView();
    CTovVar shorter = MakeText(t.data(), int64_t(t.size()) - 1);
    *this = shorter;
  } else {
    *this = *this - CTovVar(1);
  }
  return *this;
}

// Returns the value after the decrement, as the prefix form does.
CTovVar CTovVar::operator--(int) { return --*this; }

// ---- the database bridge --------------------------------------------------------

ColumnValue CTovVar::ToColumnValue() const
{
  // The column's text and block fields point at this value's own buffer and block, not at copies.
  // So they stay valid only while this value is neither changed nor destroyed.
  ColumnValue cv;
  switch (tag) {
    case VAR_TEXT:
      cv.type = COL_TEXT;
      cv.value.text = hasBuffer ? u.text.buf : nullptr;
      cv.length = hasBuffer ? length : 0;
      break;
    case VAR_INT32:
      cv.type = COL_INT32;
      cv.value.i32 = u.i32;
      cv.length = 4;
      break;
    case VAR_DOUBLE:
      cv.type = COL_DOUBLE;
      cv.value.d = u.d;
      cv.length = 8;
      break;
    case VAR_BINARY:
      cv.type = COL_BINARY;
      cv.value.block = length > 0 ? u.block : nullptr;
      cv.length = length > 0 ? length : 0;
      break;
    case VAR_DATE:
      cv.type = COL_DATE;
      cv.value.date.year = u.date.year;
      // Month and day go to the column as unsigned bytes; FromColumn turns them back into signed
      // fields.
      cv.value.date.month = uint8_t(u.date.month);
      cv.value.date.day = uint8_t(u.date.day);
      cv.length = 4;
      break;
    case VAR_INT64:
      cv.type = COL_INT64;
      cv.value.i64 = u.i64;
      cv.length = 8;
      break;
    // Lists, nulls, pointers, indexes and pointer arrays all become the int32 0.
    default:
      cv.type = COL_INT32;
      cv.value.i32 = 0;
      cv.length = 4;
      break;
  }
  return cv;
}

namespace {

// The value of a column. A binary block is either taken over or copied and
// released: the column never owns it afterwards.
CTovVar FromColumn(const ColumnValue& cv, bool copyBlock)
{
  // The buffer holds the digit texts of timestamps and times.
  char buf[64];
  switch (cv.type) {
    case COL_TEXT:
      if (cv.length <= 0 || !cv.value.text)
        return CTovVar("");
      return MakeText(cv.value.text, cv.length);
    case COL_INT32:
      return CTovVar(cv.value.i32);
    case COL_DOUBLE:
      return CTovVar(cv.value.d);
    case COL_BINARY: {
      void* block = cv.value.block;
      // An empty or absent block still frees any block the column held, and the result is the
      // empty blob.
      if (cv.length <= 0 || !block) {
        if (block)
          BlobFree(block);
        return CTovVar(MakeBlob(0, nullptr));
      }
      if (!copyBlock)
        return CTovVar(MakeBlob(cv.length, block));
      void* own = BlobAlloc(size_t(cv.length));
      // Both blocks stay locked while the bytes are copied. The column's block is freed
      // afterwards, so the column must not be used for it again.
      std::memcpy(BlobLock(own), BlobLock(block), size_t(cv.length));
      BlobUnlock(block);
      BlobUnlock(own);
      BlobFree(block);
      return CTovVar(MakeBlob(cv.length, own));
    }
    case COL_TIMESTAMP: {
      const DbTimestamp& t = cv.value.timestamp;
      // Digits only, padded with zeros: 2021-03-05 10:02:09 becomes "20210305100209".
      std::snprintf(buf, sizeof buf, "%.4d%.2d%.2d%.2d%.2d%.2d", int(t.year), int(t.month), int(t.day),
                    int(t.hour), int(t.minute), int(t.second));
      return CTovVar(buf);
    }
    case COL_DATE: {
      PackedDate d;
      d.year = cv.value.date.year;
      d.month = int8_t(cv.value.date.month);
      d.day = int8_t(cv.value.date.day);
      return CTovVar(d);
    }
    case COL_TIME: {
      const DbTime& t = cv.value.time;
      // Six digits, hhmmss: 09:05:00 becomes "090500".
      std::snprintf(buf, sizeof buf, "%.2d%.2d%.2d", int(t.hour), int(t.minute), int(t.second));
      return CTovVar(buf);
    }
    case COL_INT64:
      return CTovVar(int64_t(cv.value.i64));
    default:
      // Column types without a case here give the null value.
      return CTovVar();
  }
}

}  // namespace

// Takes the column's block over rather than copying it.
void CTovVar::FromColumnValue(const ColumnValue& cv)
{
  // Built aside first: the column may point into this value's own text.
  CTovVar v = FromColumn(cv, false);
  *this = std::move(v);
}

CTovVar::CTovVar(const ColumnValue& cv)
{
  // The record is set to null, owning nothing, before the value built aside is moved in.
  InitNull();
  CTovVar v = FromColumn(cv, true);
  *this = std::move(v);
  // The block-growth flag is cleared, whatever the move brought along.
  blockGrowth = 0;
}

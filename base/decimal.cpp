#include "base/decimal.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kN = CTovDecimal::kDigits;
constexpr int32_t kExpMin = -16384;
constexpr int32_t kExpMax = 16383;
constexpr uint32_t kExpMask = 0x7FFF;

// Moves the digits n places towards the end (the last ones are lost).
void ShiftDigitsRight(int8_t* d, int64_t n)
{
  if (n <= 0) return;
  if (n >= kN) {
    std::memset(d, 0, kN);
    return;
  }
  std::memmove(d + n, d, size_t(kN - n));
  std::memset(d, 0, size_t(n));
}

// Two numbers' digits lined up for adding or subtracting: b's digit j sits
// under a's digit j + k; ea is a's exponent.
struct AlignedDigits {
  int8_t* a;
  const int8_t* b;
  int64_t ea;
  int64_t k;

  // Moves a's digits n places right, keeping its value.
  void Shift(int64_t n)
  {
    ShiftDigitsRight(a, n);
    ea += n;
    k += n;
  }

  // Takes b's digits from its last one, each with what the one before passed
  // on (carry or borrow), to step(a's digit below it, value), which returns
  // what it passes on; returns what the first digit passed on. a moves right
  // whenever a digit would land before its first one; digits below its last
  // one are dropped.
  template <class Step>
  int Combine(Step step)
  {
    int passed = 0;
    for (int j = kN - 1; j >= 0; --j) {
      int64_t pos = j + k;
      if (pos > kN - 1) continue;
      int v = b[j] + passed;
      if (v == 0) continue;
      if (pos < 0) {
        Shift(-pos);
        pos = 0;
      }
      passed = step(a[pos], v);
    }
    return passed;
  }
};

bool AllZero(const int8_t* d, int n)
{
  for (int i = 0; i < n; ++i)
    if (d[i] != 0) return false;
  return true;
}

}  // namespace

CTovDecimal::CTovDecimal() : flags(0), exponentWord(0)
{
  std::memset(digits, 0, sizeof digits);
}

CTovDecimal& CTovDecimal::operator=(const CTovDecimal& other)
{
  if (this == &other) return *this;
  flags = uint8_t((flags & ~1) | (other.flags & 1));
  exponentWord = (exponentWord & ~kExpMask) | (other.exponentWord & kExpMask);
  std::memcpy(digits, other.digits, sizeof digits);
  return *this;
}

int32_t CTovDecimal::Exponent() const
{
  int32_t e = int32_t(exponentWord & kExpMask);
  return (e & 0x4000) ? e - 0x8000 : e;
}

void CTovDecimal::SetExponent(int32_t e)
{
  // The field is 15 bits wide: out-of-range values wrap, as in the stored word.
  exponentWord = (exponentWord & ~kExpMask) | (uint32_t(e) & kExpMask);
}

void CTovDecimal::ClearValue()
{
  SetNegative(false);
  SetExponent(0);
  std::memset(digits, 0, sizeof digits);
}

bool CTovDecimal::IsZero() const
{
  for (uint8_t b : digits)
    if (b != 0) return false;
  return true;
}

int32_t CTovDecimal::GetDigit(int32_t index) const
{
  if (index < 0 || index >= kN) return 0;
  uint8_t b = digits[index / 2];
  return (index & 1) ? (b & 0x0F) : (b >> 4);
}

void CTovDecimal::SetDigit(int32_t index, int32_t value)
{
  if (index < 0 || index >= kN) return;
  uint8_t& b = digits[index / 2];
  uint8_t v = uint8_t(value & 0x0F);
  b = (index & 1) ? uint8_t((b & 0xF0) | v) : uint8_t((b & 0x0F) | (v << 4));
}

void CTovDecimal::IncrementDigit(int32_t index)
{
  SetDigit(index, GetDigit(index) + 1);
}

void CTovDecimal::Unpack(Unpacked out) const
{
  for (int i = 0; i < kN; ++i) out[i] = int8_t(GetDigit(i));
}

void CTovDecimal::Pack(const Unpacked in)
{
  for (int i = 0; i < kN; ++i) SetDigit(i, in[i]);
}

int32_t CTovDecimal::ShiftLeft()
{
  int32_t before = int32_t(exponentWord);
  Unpacked d;
  Unpack(d);
  std::memmove(d, d + 1, kN - 1);
  d[kN - 1] = 0;
  Pack(d);
  SetExponent(Exponent() - 1);
  return before;
}

int32_t CTovDecimal::ShiftRight()
{
  int32_t before = int32_t(exponentWord);
  Unpacked d;
  Unpack(d);
  ShiftDigitsRight(d, 1);
  Pack(d);
  SetExponent(Exponent() + 1);
  return before;
}

void CTovDecimal::Normalise()
{
  Unpacked d;
  Unpack(d);
  if (AllZero(d, kN)) {
    ClearValue();
    return;
  }
  int lead = 0;
  while (d[lead] == 0) ++lead;
  if (lead == 0) return;
  std::memmove(d, d + lead, size_t(kN - lead));
  std::memset(d + kN - lead, 0, size_t(lead));
  Pack(d);
  SetExponent(Exponent() - lead);
}

int32_t CTovDecimal::SetText(const char* text)
{
  ClearValue();
  if (!text) return 0;
  size_t len = std::strlen(text);
  Unpacked d = {};
  int count = 0;
  bool negative = false, point = false, significant = false, refused = false;
  int64_t e = 0;
  for (size_t i = 0; i < len; ++i) {
    char c = text[i];
    bool digit = c >= '0' && c <= '9';
    if (count >= kN) {
      // The digits are full. Further integer digits still count their places,
      // so the magnitude stays right; one that is not zero would be lost.
      if (point || c == '.') break;
      if (digit) {
        ++e;
        if (c != '0') refused = true;
      }
      continue;
    }
    if (c == '-') {
      negative = true;
    } else if (c == '.') {
      if (!point) {
        point = true;
        if (!significant) --e;
      }
    } else if (digit) {
      if (c == '0' && !significant) {
        if (point) --e;
      } else {
        d[count++] = int8_t(c - '0');
        if (significant && !point) ++e;
        significant = true;
      }
    }
  }
  if (refused || e < kExpMin || e > kExpMax) return -1;
  if (count == 0) e = 0;  // zero has exponent 0, however many zeros were written
  Pack(d);
  SetExponent(int32_t(e));
  SetNegative(negative);
  return int32_t(len);
}

CTovDecimal& CTovDecimal::AssignText(const char* text)
{
  SetText(text);
  return *this;
}

int32_t CTovDecimal::SetDouble(double value, int32_t decimals)
{
  if (!std::isfinite(value)) {
    ClearValue();
    return -1;
  }
  if (decimals < 0) decimals = 6;
  // Beyond this, no double has a digit left to round.
  if (decimals > 400) decimals = 400;

  // The shortest decimal form that reads back as the same double: this is the
  // number the user typed or computed, free of binary noise (0.45, not
  // 0.4500000000000000111…).
  double mag = std::fabs(value);
  char buf[64];
  for (int p = 0; p <= 17; ++p) {
    std::snprintf(buf, sizeof buf, "%.*e", p, mag);
    if (std::strtod(buf, nullptr) == mag) break;
  }
  std::string mant;
  const char* s = buf;
  for (; *s && *s != 'e'; ++s)
    if (*s >= '0' && *s <= '9') mant += *s;
  int e10 = *s == 'e' ? std::atoi(s + 1) : 0;  // value = m0.m1m2… × 10^e10
  if (mag == 0) {
    mant = "0";
    e10 = 0;
  }

  // Round half away from zero at the last kept place (place of digit i is e10 - i).
  int keep = e10 + decimals + 1;
  int n = int(mant.size());
  if (keep < n) {
    if (keep < 0) {
      mant = "0";
      e10 = 0;
    } else {
      bool up = mant[size_t(keep)] >= '5';
      mant.resize(size_t(keep));
      if (up) {
        int i = keep - 1;
        while (i >= 0 && mant[size_t(i)] == '9') mant[size_t(i--)] = '0';
        if (i >= 0) {
          ++mant[size_t(i)];
        } else {
          mant.insert(mant.begin(), '1');
          ++e10;
        }
      }
      if (mant.empty()) {
        mant = "0";
        e10 = 0;
      }
    }
  }

  // Fixed form with exactly that many decimals, as "%.*lf" writes it.
  auto digitAt = [&](int place) -> char {
    int i = e10 - place;
    return (i >= 0 && i < int(mant.size())) ? mant[size_t(i)] : '0';
  };
  std::string text;
  bool zero = mant.find_first_not_of('0') == std::string::npos;
  if (value < 0 && !zero) text += '-';
  for (int place = e10 > 0 ? e10 : 0; place >= 0; --place) text += digitAt(place);
  if (decimals > 0) {
    text += '.';
    for (int place = -1; place >= -decimals; --place) text += digitAt(place);
  }
  return SetText(text.c_str());
}

CTovDecimal& CTovDecimal::AssignDouble(double value, int32_t decimals)
{
  SetDouble(value, decimals);
  return *this;
}

// |this| += |other|, keeping this's sign. Other's digits are placed from its
// last one; this moves right whenever a digit or the carry would land before
// its first digit.
void CTovDecimal::AddMagnitude(const CTovDecimal& other)
{
  Unpacked a, b;
  Unpack(a);
  other.Unpack(b);
  AlignedDigits x{a, b, Exponent(), int64_t(Exponent()) - other.Exponent()};
  int carry = x.Combine([](int8_t& digit, int v) {
    int s = digit + v;
    digit = int8_t(s % 10);
    return s / 10;
  });
  int64_t p = x.k - 1;
  while (carry) {
    if (p < 0) {
      int64_t n = -p;
      x.Shift(n);
      p += n;
    }
    int s = a[p] + carry;
    a[p] = int8_t(s % 10);
    carry = s / 10;
    --p;
  }
  Pack(a);
  SetExponent(int32_t(x.ea));
}

// |this| -= |other| with borrow; a borrow left at the front turns the digits
// into their ten's complement and flips the sign.
void CTovDecimal::SubtractMagnitude(const CTovDecimal& other)
{
  Unpacked a, b;
  Unpack(a);
  other.Unpack(b);
  AlignedDigits x{a, b, Exponent(), int64_t(Exponent()) - other.Exponent()};
  int borrow = x.Combine([](int8_t& digit, int v) {
    int s = digit - v;
    digit = int8_t(s < 0 ? s + 10 : s);
    return s < 0 ? 1 : 0;
  });
  for (int64_t p = x.k - 1; borrow && p >= 0; --p) {
    int s = a[p] - 1;
    borrow = s < 0;
    a[p] = int8_t(s < 0 ? s + 10 : s);
  }
  if (borrow) {
    int last = kN - 1;
    while (last >= 0 && a[last] == 0) --last;
    if (last >= 0) {
      a[last] = int8_t(10 - a[last]);
      for (int i = 0; i < last; ++i) a[i] = int8_t(9 - a[i]);
    }
    SetNegative(!IsNegative());
  }
  Pack(a);
  SetExponent(int32_t(x.ea));
}

CTovDecimal& CTovDecimal::Add(const CTovDecimal& other)
{
  if (IsNegative() == other.IsNegative()) {
    AddMagnitude(other);
  } else if (!IsNegative()) {
    CTovDecimal m = other;
    m.SetNegative(false);
    Subtract(m);
  } else {
    CTovDecimal mine = *this, theirs = other;
    mine.SetNegative(false);
    theirs.SetNegative(false);
    *this = Difference(theirs, mine);
  }
  return *this;
}

CTovDecimal& CTovDecimal::Subtract(const CTovDecimal& other)
{
  if (IsNegative() != other.IsNegative()) {
    AddMagnitude(other);
    SetNegative(!other.IsNegative());
  } else {
    SubtractMagnitude(other);
  }
  Normalise();
  return *this;
}

CTovDecimal CTovDecimal::Difference(const CTovDecimal& a, const CTovDecimal& b)
{
  CTovDecimal r = a;
  r.Subtract(b);
  return r;
}

CTovDecimal& CTovDecimal::Multiply(const CTovDecimal& other)
{
  Unpacked a, b;
  Unpack(a);
  other.Unpack(b);
  // The whole product first, then the first 60 places: truncation of the exact
  // product, whatever carries the lower places bring.
  int prod[2 * kN + 1] = {};
  for (int i = 0; i < kN; ++i) {
    if (!a[i]) continue;
    for (int j = 0; j < kN; ++j) prod[i + j + 1] += a[i] * b[j];
  }
  for (int i = 2 * kN; i > 0; --i) {
    prod[i - 1] += prod[i] / 10;
    prod[i] %= 10;
  }
  int64_t e = int64_t(Exponent()) + other.Exponent();
  int from = 1;
  if (prod[0] != 0) {
    from = 0;
    ++e;
  }
  Unpacked r;
  for (int i = 0; i < kN; ++i) r[i] = int8_t(prod[from + i]);
  bool negative = IsNegative() != other.IsNegative();
  Pack(r);
  if (AllZero(r, kN)) {
    ClearValue();
  } else {
    SetExponent(int32_t(e));
    SetNegative(negative);
  }
  return *this;
}

CTovDecimal& CTovDecimal::Divide(const CTovDecimal& other)
{
  if (other.IsZero()) {
    ClearValue();
    SetDigit(0, 0xF);
    return *this;
  }
  if (IsZero()) {
    ClearValue();
    return *this;
  }
  CTovDecimal x = *this, y = other;
  x.Normalise();
  y.Normalise();
  bool negative = IsNegative() != other.IsNegative();

  // Restoring long division of the two 60-digit mantissas; the remainder
  // stays below ten divisors, so one extra digit in front holds it.
  int8_t rem[kN + 1], div[kN + 1];
  rem[0] = 0;
  div[0] = 0;
  x.Unpack(rem + 1);
  y.Unpack(div + 1);
  auto remNotBelowDiv = [&] {
    for (int i = 0; i <= kN; ++i)
      if (rem[i] != div[i]) return rem[i] > div[i];
    return true;
  };
  Unpacked q = {};
  int count = 0;
  int64_t e = int64_t(x.Exponent()) - y.Exponent();
  bool first = true;
  for (;;) {
    int digit = 0;
    while (remNotBelowDiv()) {
      int borrow = 0;
      for (int i = kN; i >= 0; --i) {
        int s = rem[i] - div[i] - borrow;
        borrow = s < 0;
        rem[i] = int8_t(s < 0 ? s + 10 : s);
      }
      ++digit;
    }
    if (first && digit == 0)
      --e;
    else
      q[count++] = int8_t(digit);
    first = false;
    if (count == kN || AllZero(rem, kN + 1)) break;
    std::memmove(rem, rem + 1, kN);
    rem[kN] = 0;
  }
  Pack(q);
  SetExponent(int32_t(e));
  SetNegative(negative);
  return *this;
}

char CTovDecimal::ToText(std::string& out) const
{
  out.clear();
  if (IsNegative()) out += '-';
  int32_t e = Exponent();
  char last = 0;
  if (e >= 0) {
    out.reserve(size_t(kN + 2 + (e > kN ? e - kN : 0)));
    for (int i = 0; i < kN; ++i) {
      last = char('0' + GetDigit(i));
      out += last;
      if (i == e && e < kN - 1) out += '.';
    }
    // A number with more integer places than digits keeps its magnitude.
    if (e > kN - 1) {
      out.append(size_t(e - (kN - 1)), '0');
      last = '0';
    }
  } else {
    out.reserve(size_t(kN + 3 - e));
    out += "0.";
    out.append(size_t(-e - 1), '0');
    for (int i = 0; i < kN; ++i) {
      last = char('0' + GetDigit(i));
      out += last;
    }
  }
  return last;
}

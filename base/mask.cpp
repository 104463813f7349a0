#include "base/mask.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <string>

#include "base/chartables.h"
#include "base/dates.h"
#include "base/maskplaces.h"
#include "base/messages.h"

namespace {

std::string PrintNumber(double x, int32_t width, int32_t decimals)
{
  // Masks print numbers for every cell of a search and every part of a date:
  // whole numbers without decimals take the integer printer, which writes
  // the same digits as "%.0f" at a fraction of its cost, and the text is
  // printed once into a buffer, measured again only when it does not fit.
  char buffer[64];
  int len;
  if (decimals == 0 && x == std::trunc(x) && std::fabs(x) < 1e15 && !(x == 0 && std::signbit(x)))
    len = std::snprintf(buffer, sizeof buffer, "%*" PRId64, int(width), int64_t(x));
  else
    len = std::snprintf(buffer, sizeof buffer, "%*.*f", int(width), int(decimals), x);
  if (len <= 0) return std::string();
  if (size_t(len) < sizeof buffer) return std::string(buffer, size_t(len));
  std::string s(size_t(len) + 1, '\0');
  std::snprintf(&s[0], s.size(), "%*.*f", int(width), int(decimals), x);
  s.resize(size_t(len));
  return s;
}

CTovVar Pad(const CTovVar& value, int32_t width, int32_t decimals, bool zeros)
{
  if (width == 0 && decimals == 0) return CTovVar("");
  if (width < 0) width = 0;
  if (decimals < 0) decimals = 0;
  std::string s;
  if (value.GetType() == VAR_INT64) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%" PRId64, value.ToInt64());
    std::string digits = buf;
    if (int32_t(digits.size()) > width) {
      ShowMessage(CTovVar(("Estouro de capacidade da mascara utilizada " + digits).c_str()));
      digits = digits.substr(digits.size() - size_t(width));
    }
    s = std::string(size_t(width) - digits.size(), ' ') + digits;
    if (decimals > 0) s += "." + std::string(size_t(decimals), '0');
  } else {
    int32_t n = decimals > 0 ? width + decimals + 1 : width;
    s = PrintNumber(value.ToDouble(), n, decimals);
    if (int32_t(s.size()) > n) s = s.substr(s.size() - size_t(n));
  }
  if (zeros) {
    bool negative = false;
    for (size_t i = 0; i < s.size() && (s[i] == ' ' || s[i] == '-'); ++i) {
      negative |= s[i] == '-';
      s[i] = '0';
    }
    if (negative) s[0] = '-';
  }
  return CTovVar(s.c_str());
}

bool IsFillPlace(unsigned char m)
{
  return m == MASK_ANY || m == MASK_DIGIT || m == MASK_DIGIT_OR_BLANK || m == MASK_NOT_BLANK;
}

// FillMaskSlot over plain bytes; passedLiteral sees every literal passed over
// on the way to the place.
// Returns the position written, -1 when nothing was.
template <typename OnLiteral>
int32_t FillSlot(char c, char* out, const unsigned char* mask, int32_t len, int32_t& pos, OnLiteral passedLiteral)
{
  for (; pos < len; ++pos) {
    unsigned char m = mask[pos];
    if (m == MASK_NOT_BLANK) {
      if (c == ' ') return -1;  // the next byte tries the same place
      out[pos] = c;
      return pos++;
    }
    if (m == MASK_ANY || m == MASK_DIGIT || m == MASK_DIGIT_OR_BLANK) {
      out[pos] = c;
      return pos++;
    }
    if (m != MASK_SIGN) passedLiteral(pos);
  }
  return -1;
}

const unsigned char* Bytes(const CTovVar& text)
{
  const char* p = text.TextBuffer();
  return reinterpret_cast<const unsigned char*>(p ? p : "");
}

}  // namespace

CTovVar PadZeros(const CTovVar& value, int32_t width, int32_t decimals)
{
  return Pad(value, width, decimals, true);
}

CTovVar PadBlanks(const CTovVar& value, int32_t width, int32_t decimals)
{
  return Pad(value, width, decimals, false);
}

double RoundDecimal(double x, int32_t decimals)
{
  // A double has no digit left to round this far behind the point.
  if (decimals > 330 || !std::isfinite(x)) return x;
  long double scale = 1.0L;
  if (decimals > 0) {
    long double base = 10.0L;
    for (uint32_t e = uint32_t(decimals); e; e >>= 1) {
      if (e & 1) scale *= base;
      base *= base;
    }
  }
  long double y = decimals > 0 ? static_cast<long double>(x) * scale : static_cast<long double>(x);
  long double magnitude = std::fabs(y);
  long double whole = std::floor(magnitude);
  long double fraction = magnitude - whole;
  if (fraction > 0.5L || (fraction == 0.5L && std::fmod(whole, 2.0L) == 1.0L)) whole += 1.0L;
  if (y < 0) whole = -whole;
  if (decimals > 0) whole /= scale;
  return double(whole);
}

CTovVar RoundValue(CTovVar value, int32_t decimals)
{
  return CTovVar(RoundDecimal(value.ToDouble(), decimals));
}

CTovVar CompileMask(const CTovVar& mask)
{
  const char* p = mask.IsText() ? mask.TextBuffer() : nullptr;
  int32_t len = p ? mask.Length() : 0;
  unsigned char flags = MASK_FLAG_BASE;
  std::string out(1, '\0');
  for (int32_t i = 0; i < len; ++i) {
    char c = p[i];
    switch (c) {
      case '9': out += char(MASK_DIGIT); break;
      case '#': out += char(MASK_DIGIT_OR_BLANK); break;
      case 'X':
      case 'x': out += char(MASK_ANY); break;
      case '%': out += char(MASK_SIGN); break;
      case '&': {
        if (++i >= len) break;  // a trailing "&" is dropped
        char e = p[i];
        if (e == 'R' || e == 'r')
          out += char(MASK_NOT_BLANK);
        else if (e == 'Z' || e == 'z')
          flags |= MASK_FLAG_ZERO_FILL;
        else if (e == 'M' || e == 'm')
          flags |= MASK_FLAG_UPPER;
        else
          out += e;
        break;
      }
      default: out += c;
    }
  }
  out[0] = char(flags);
  CTovVar result("");
  result.AppendText(out.data(), int32_t(out.size()));
  return result;
}

void FillMaskSlot(char c, char* buffer, const CTovVar& compiled, int32_t& pos)
{
  FillSlot(c, buffer, Bytes(compiled), compiled.IsText() ? compiled.Length() : 0, pos, [](int32_t) {});
}

CTovVar FormatValue(const CTovVar& value, const CTovVar& mask, bool maskIsCompiled)
{
  CTovVar compiled = maskIsCompiled ? mask : CompileMask(mask);
  const unsigned char* cm = Bytes(compiled);
  int32_t clen = compiled.IsText() ? compiled.Length() : 0;
  unsigned char flags = clen > 0 ? cm[0] : static_cast<unsigned char>(MASK_FLAG_BASE);
  const unsigned char* m = clen > 0 ? cm + 1 : cm;
  int32_t len = clen > 0 ? clen - 1 : 0;
  std::string out(reinterpret_cast<const char*>(m), size_t(len));
  // Places are told by the mask, not by the output: a value's own byte 0xA0
  // or 0xB7 placed into a position is kept.
  std::string written(size_t(len), '\0');
  auto mark = [&](int32_t at) {
    if (at >= 0) written[size_t(at)] = 1;
  };

  switch (value.GetType()) {
    case VAR_TEXT: {
      CTovVar text = (flags & MASK_FLAG_UPPER) ? ToUpper(value) : value;
      if (len == 0) return text;
      const char* v = text.TextBuffer();
      int32_t pos = 0;
      for (int32_t i = 0; i < text.Length() && pos < len; ++i)
        mark(FillSlot(v[i], &out[0], m, len, pos, [](int32_t) {}));
      break;
    }
    case VAR_DOUBLE:
    case VAR_INT32:
    case VAR_INT64: {
      if (len == 0) {
        // A whole number shows its own digits: through a double, codes
        // beyond 2^53 would round onto their neighbours.
        if (value.GetType() != VAR_DOUBLE) {
          char digits[32];
          std::snprintf(digits, sizeof digits, "%" PRId64, value.ToInt64());
          return CTovVar(digits);
        }
        return CTovVar(PrintNumber(value.ToDouble(), 0, 6).c_str());
      }
      // "9" and "#" are both digit places of a number: a "#" differs only in
      // what the edit control lets the user type into it.
      int32_t whole = 0, decimals = 0;
      bool afterComma = false;
      for (int32_t i = 0; i < len; ++i) {
        if (m[i] == ',') afterComma = true;
        if (m[i] == MASK_DIGIT || m[i] == MASK_DIGIT_OR_BLANK) ++(afterComma ? decimals : whole);
      }
      bool negative;
      CTovVar magnitude;
      if (value.GetType() == VAR_INT64 && value.ToInt64() != INT64_MIN) {
        int64_t v = value.ToInt64();
        negative = v < 0;
        magnitude = CTovVar(long(negative ? -v : v));
      } else {
        double v = value.ToDouble();
        negative = v < 0;
        magnitude = CTovVar(std::fabs(v));
      }
      bool zeroFill = (flags & MASK_FLAG_ZERO_FILL) != 0;
      CTovVar padded = zeroFill ? PadZeros(magnitude, whole, decimals) : PadBlanks(magnitude, whole, decimals);
      // Thousands separators vanish in the blank lead of a number.
      bool placedDigit = zeroFill;
      auto blankSeparator = [&](int32_t at) {
        if (!placedDigit && m[at] == '.') out[size_t(at)] = ' ';
      };
      const char* p = padded.TextBuffer();
      int32_t pos = 0;
      for (int32_t i = 0; i < padded.Length() && pos < len; ++i) {
        if (p[i] == '.') continue;
        mark(FillSlot(p[i], &out[0], m, len, pos, blankSeparator));
        if (p[i] != ' ') placedDigit = true;
      }
      for (int32_t i = 0; i < len; ++i)
        if (m[i] == MASK_SIGN) out[size_t(i)] = negative ? '-' : ' ';
      break;
    }
    case VAR_DATE:
      return DateToText(value);
    default:
      return CTovVar("");
  }
  for (int32_t i = 0; i < len; ++i)
    if (!written[size_t(i)] && IsFillPlace(m[i])) out[size_t(i)] = ' ';
  CTovVar result("");
  result.AppendText(out.data(), int32_t(out.size()));
  return result;
}

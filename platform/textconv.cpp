/*
 * Converts between CP1252 bytes and wide characters one character at a time. Only 0x80..0x9F go
 * through the table; every other byte maps to the code point of the same value, and back. ToWx and
 * FromWx apply this to whole strings.
 */
#include "platform/textconv.h"

#include <cstring>

namespace {

// 0x80..0x9F of Windows-1252; the undefined bytes keep their C1 value.
const wchar_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

}  // namespace

wchar_t Cp1252ToUnicode(unsigned char c)
{
  if (c >= 0x80 && c < 0xA0)
    return kHigh[c - 0x80];
  return wchar_t(c);
}

int UnicodeToCp1252(wchar_t c)
{
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
    return int(c);
  for (int i = 0; i < 32; ++i)
    if (kHigh[i] == c)
      return 0x80 + i;
  // Returns 0 both here and for U+0000 itself, so FromWx checks c == 0 before writing '?'.
  return 0;
}

wxString ToWx(const char* cp1252, size_t len)
{
  if (!cp1252)
    return wxString();
  if (len == std::string::npos)
    len = std::strlen(cp1252);
  std::wstring w;
  w.reserve(len);
  for (size_t i = 0; i < len; ++i)
    w.push_back(Cp1252ToUnicode(static_cast<unsigned char>(cp1252[i])));
  return wxString(w);
}

std::string FromWx(const wxString& text)
{
  std::string out;
  out.reserve(text.length());
  for (wxString::const_iterator it = text.begin(); it != text.end(); ++it) {
    wchar_t c = wchar_t((*it).GetValue());
    int b = UnicodeToCp1252(c);
    // A NUL stays a NUL byte; anything else without a CP1252 form becomes '?'.
    out.push_back(b || c == 0 ? char(b) : '?');
  }
  return out;
}

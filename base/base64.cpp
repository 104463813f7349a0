/*
 * Encodes the text's bytes three at a time into four characters of kAlphabet, padding a short last
 * group with "=". All output passes through the put lambda, which counts columns and adds a line
 * feed after every 72nd character when wrapLines is set.
 */
#include "base/base64.h"

#include <cstdint>

#include "base/messages.h"

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const int32_t kLineLength = 72;

}  // namespace

CTovVar Base64Encode(const CTovVar& text, bool wrapLines)
{
  CTovVar out("");
  out.SetBlockGrowth(true);
  if (text.GetType() != VAR_TEXT || text.Length() <= 0)
    return out;

  const unsigned char* in = reinterpret_cast<const unsigned char*>(text.TextBuffer());
  int32_t n = text.Length();
  // Reserved up front: the flag would otherwise grow the buffer block by block.
  int64_t encoded = (int64_t(n) + 2) / 3 * 4;
  // Every 3 bytes, rounded up, give 4 characters, plus one feed per full line: 100 bytes give 136
  // characters and 1 feed.
  int64_t total = encoded + (wrapLines ? encoded / kLineLength : 0);
  if (total >= INT32_MAX)
    FatalError(2);  // a value's length is an int32: more cannot be held
  out.Reserve(int32_t(total));

  int32_t column = 0;
  auto put = [&](char c) {
    out.AppendChar(c);
    if (wrapLines && ++column == kLineLength) {
      out.AppendChar('\n');
      column = 0;
    }
  };
  for (int32_t i = 0; i < n; i += 3) {
    int32_t left = n - i;
    uint32_t group = uint32_t(in[i]) << 16;
    if (left > 1)
      group |= uint32_t(in[i + 1]) << 8;
    if (left > 2)
      group |= in[i + 2];
    put(kAlphabet[(group >> 18) & 63]);
    put(kAlphabet[(group >> 12) & 63]);
    put(left > 1 ? kAlphabet[(group >> 6) & 63] : '=');
    put(left > 2 ? kAlphabet[group & 63] : '=');
  }
  return out;
}

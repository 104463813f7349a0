/*
 * Implements the text buffer's growth and number appends, and the two integer compare routines the
 * search arrays use by default. Append keeps the block NUL-terminated, growing it to the new
 * length plus 64 bytes whenever the text would reach the capacity. The copy constructor and
 * assignment rebuild through Append, so a copy's capacity follows its own length, not the
 * source's.
 */
#include "base/containers.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>

CTovStrBuf::CTovStrBuf(const CTovStrBuf& other)
{
  if (other.data)
    Append(other.data);
}

CTovStrBuf& CTovStrBuf::operator=(const CTovStrBuf& other)
{
  if (this != &other) {
    Clear();
    if (other.data)
      Append(other.data);
  }
  return *this;
}

const char* CTovStrBuf::Append(const char* text)
{
  if (!text)
    text = "";
  size_t add = std::strlen(text);
  int64_t newLength = int64_t(length) + int64_t(add);
  // Length plus the 64 spare bytes must stay within int32 range; past it the process stops with
  // error 2 instead of wrapping the capacity.
  if (newLength + 64 > INT32_MAX)
    FatalError(2);
  // Growing when newLength equals the capacity keeps room for the NUL: capacity always ends above
  // length.
  if (newLength >= capacity) {
    // Room for the NUL and 64 bytes more, so short appends rarely reallocate.
    bool fresh = data == nullptr;
    capacity = int32_t(newLength + 64);
    data = static_cast<char*>(ReallocOrDie(data, size_t(capacity)));
    if (fresh)
      data[0] = 0;
  }
  // Copies add + 1 bytes, the terminator included; appending "abc" to 5 characters writes bytes 5
  // to 8.
  std::memcpy(data + length, text, add + 1);
  length = int32_t(newLength);
  data[length] = 0;
  return data;
}

void CTovStrBuf::AppendInt(int32_t value)
{
  char buf[16];
  std::snprintf(buf, sizeof buf, "%d", value);
  Append(buf);
}

void CTovStrBuf::AppendInt64(int64_t value)
{
  char buf[24];
  std::snprintf(buf, sizeof buf, "%" PRId64, value);
  Append(buf);
}

void CTovStrBuf::AppendDouble(double value)
{
  // SQL texts need the decimal point; the process keeps the "C" numeric locale.
  char buf[400];
  std::snprintf(buf, sizeof buf, "%f", value);
  Append(buf);
}

void CTovStrBuf::MakeUpper()
{
  for (int32_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(data[i]);
    if (c >= 'a' && c <= 'z')
      data[i] = char(c - 'a' + 'A');
  }
}

void CTovStrBuf::Clear()
{
  std::free(data);
  data = nullptr;
  length = 0;
  capacity = 0;
}

int32_t CompareInt(const int32_t* element, const int32_t* key)
{
  // The difference is taken in unsigned arithmetic so it cannot overflow; it is zero exactly when
  // the two values are equal, which is what Find tests.
  return int32_t(uint32_t(*element) - uint32_t(*key));
}

int32_t CompareInt64(const int64_t* element, const int64_t* key)
{
  if (*element == *key)
    return 0;
  return *element < *key ? -1 : 1;
}

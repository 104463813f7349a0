/*
 * Serialises fixed-size integers and doubles as little-endian bytes over each stream's abstract
 * DoWrite and DoRead. Each stream keeps a sticky failed_ flag: after one short write or read,
 * every later call returns false or 0, so a caller may run a whole sequence and test Ok once. The
 * memory and file classes supply only the raw transfer and, for readers, position and length.
 */
#include "base/bytestream.h"

#include <cstring>

#include <sys/stat.h>

namespace {

void PutLE(uint8_t* out, uint64_t v, int bytes)
{
  for (int i = 0; i < bytes; ++i)
    out[i] = uint8_t(v >> (8 * i));
}

uint64_t GetLE(const uint8_t* in, int bytes)
{
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i)
    v |= uint64_t(in[i]) << (8 * i);
  return v;
}

}  // namespace

// ---- writer -------------------------------------------------------------------

bool CTovOutStream::Write(const void* data, size_t n)
{
  // This is checked before the n == 0 case, so a failed stream refuses even empty writes.
  if (failed_)
    return false;
  if (n == 0)
    return true;
  if (!DoWrite(data, n))
    failed_ = true;
  return !failed_;
}

bool CTovOutStream::WriteInt16(int16_t v)
{
  uint8_t b[2];
  PutLE(b, uint16_t(v), 2);
  return Write(b, 2);
}

bool CTovOutStream::WriteInt32(int32_t v) { return WriteUInt32(uint32_t(v)); }

bool CTovOutStream::WriteUInt32(uint32_t v)
{
  uint8_t b[4];
  PutLE(b, v, 4);
  return Write(b, 4);
}

bool CTovOutStream::WriteInt64(int64_t v)
{
  uint8_t b[8];
  PutLE(b, uint64_t(v), 8);
  return Write(b, 8);
}

bool CTovOutStream::WriteDouble(double v)
{
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  // The double's bit pattern is stored unchanged, so it round-trips exactly through ReadDouble.
  return WriteInt64(int64_t(bits));
}

// ---- reader -------------------------------------------------------------------

size_t CTovInStream::Read(void* data, size_t n)
{
  if (failed_ || n == 0)
    return 0;
  size_t got = 0;
  char* to = static_cast<char*>(data);
  // DoRead may return fewer bytes than asked, as fread does, so it is called until n bytes have
  // come or it returns 0.
  while (got < n) {
    size_t k = DoRead(to + got, n - got);
    if (k == 0) {
      failed_ = true;
      break;
    }
    got += k;
  }
  return got;
}

bool CTovInStream::ReadInt16(int16_t& v)
{
  uint8_t b[2];
  if (!ReadExact(b, 2))
    return false;
  // Reading through the unsigned type and casting back restores negative values written by
  // WriteInt16.
  v = int16_t(uint16_t(GetLE(b, 2)));
  return true;
}

bool CTovInStream::ReadInt32(int32_t& v)
{
  uint32_t u;
  if (!ReadUInt32(u))
    return false;
  v = int32_t(u);
  return true;
}

bool CTovInStream::ReadUInt32(uint32_t& v)
{
  uint8_t b[4];
  if (!ReadExact(b, 4))
    return false;
  v = uint32_t(GetLE(b, 4));
  return true;
}

bool CTovInStream::ReadInt64(int64_t& v)
{
  uint8_t b[8];
  if (!ReadExact(b, 8))
    return false;
  v = int64_t(GetLE(b, 8));
  return true;
}

bool CTovInStream::ReadDouble(double& v)
{
  int64_t bits;
  if (!ReadInt64(bits))
    return false;
  std::memcpy(&v, &bits, 8);
  return true;
}

int64_t CTovInStream::BytesLeft() const
{
  int64_t at = Tell(), end = Length();
  // A position past the end gives 0, not a negative count.
  return at < 0 || end < 0 ? -1 : (end > at ? end - at : 0);
}

// ---- memory -------------------------------------------------------------------

bool CTovMemOutStream::DoWrite(const void* data, size_t n)
{
  bytes_.append(static_cast<const char*>(data), n);
  return true;
}

size_t CTovMemInStream::DoRead(void* data, size_t n)
{
  // Copies at most what is left of the buffer. At the end k is 0, which Read treats as failure.
  size_t k = n < size_ - pos_ ? n : size_ - pos_;
  if (k)
    std::memcpy(data, data_ + pos_, k);
  pos_ += k;
  return k;
}

bool CTovMemInStream::Rewind()
{
  pos_ = 0;
  return true;
}

// ---- files --------------------------------------------------------------------

bool CTovFileOutStream::Open(const char* path)
{
  Close();
  file_ = std::fopen(path, "wbe");
  // Only a file this stream opened is closed by Close; one passed in is just flushed.
  owns_ = file_ != nullptr;
  return file_ != nullptr;
}

bool CTovFileOutStream::Close()
{
  if (!file_)
    return Ok();
  // A write that failed earlier still makes Close return false, even when the close itself
  // succeeds.
  bool ok = Ok();
  if (owns_)
    ok = std::fclose(file_) == 0 && ok;
  else
    ok = std::fflush(file_) == 0 && ok;
  file_ = nullptr;
  owns_ = false;
  return ok;
}

bool CTovFileOutStream::DoWrite(const void* data, size_t n)
{
  return file_ && std::fwrite(data, 1, n, file_) == n;
}

bool CTovFileInStream::Open(const char* path)
{
  Close();
  file_ = std::fopen(path, "rbe");
  owns_ = file_ != nullptr;
  return file_ != nullptr;
}

void CTovFileInStream::Close()
{
  if (file_ && owns_)
    std::fclose(file_);
  file_ = nullptr;
  owns_ = false;
}

size_t CTovFileInStream::DoRead(void* data, size_t n)
{
  return file_ ? std::fread(data, 1, n, file_) : 0;
}

bool CTovFileInStream::Rewind()
{
  return file_ && std::fseek(file_, 0, SEEK_SET) == 0;
}

int64_t CTovFileInStream::Tell() const
{
  return file_ ? int64_t(ftello(file_)) : -1;
}

int64_t CTovFileInStream::Length() const
{
  struct stat st;
  // A pipe or device has no usable size, so only a regular file reports one.
  if (!file_ || fstat(fileno(file_), &st) != 0 || !S_ISREG(st.st_mode))
    return -1;
  return int64_t(st.st_size);
}

#pragma once
// The packed-data format of program versions, downloaded updates and
// replication packets: a 16-byte header (0x10, method, total length, CRC-32
// of the unpacked bytes, unpacked length, two zero bytes; little-endian)
// followed by the bytes stored as they are (method 1), the 12-bit LZW code
// stream of the program's own coder (method 2) or a bzip2 stream (method 3).

#include <cstdint>

#include "base/tovvar.h"

enum PackMethod : int {
  PACK_STORED = 1,
  PACK_LZW = 2,
  PACK_BZIP2 = 3,
};

constexpr int kPackHeaderSize = 16;

// Unpacked lengths above this are taken as damaged headers and refused
// before anything is allocated.
constexpr int32_t kMaxUnpackedLength = 1 << 30;

// The packed form of a text's or binary's bytes, as a text; stored whenever
// the chosen method would not fit in the unpacked size. The empty text for
// another tag or no bytes.
CTovVar PackData(const CTovVar& value, int method);

// The unpacked bytes as a text, or the empty text when the packed form is
// damaged (then, with showErrors, the reason in a message box). maxLength is
// the longest unpacked form the caller can use: a packed form announcing more
// is refused before anything is unpacked, and tooLong (when given) tells
// that refusal from damage.
CTovVar UnpackData(const CTovVar& packed, bool showErrors, int32_t maxLength = kMaxUnpackedLength,
                   bool* tooLong = nullptr);

// A byte stream over a caller's buffer: reads give -1 at the limit, writes
// beyond it are dropped and set the overflow flag.
struct MemByteStream {
  int32_t overflow = 0;
  int32_t limit = 0;
  int32_t position = 0;
  uint8_t* buffer = nullptr;

  void Init(void* data, int32_t size)
  {
    buffer = static_cast<uint8_t*>(data);
    limit = size > 0 ? size : 0;
    position = 0;
    overflow = 0;
  }
  int ReadByte() { return position < limit ? buffer[position++] : -1; }
  void WriteByte(int byte)
  {
    if (position < limit)
      buffer[position++] = uint8_t(byte);
    else
      overflow = 1;
  }
  void SetPosition(int32_t p) { position = p < 0 ? 0 : (p > limit ? limit : p); }
  int32_t Position() const { return position; }
  uint8_t* Buffer() const { return buffer; }
};

// The LZW coder of method 2 (4096-entry table, never reset; 12-bit codes two
// to three bytes, high bits first). Both start at position 0 of each stream.
// Each call keeps its own table, so coders may run on several threads at once.
void LzwEncode(MemByteStream& in, MemByteStream& out);
void LzwDecode(MemByteStream& in, MemByteStream& out);

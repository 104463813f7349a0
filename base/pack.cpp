#include "base/pack.h"

#include <bzlib.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/crc32.h"
#include "base/memory.h"
#include "base/messages.h"

namespace {

// ---- LZW table ------------------------------------------------------------------------

constexpr int kTableSize = 4096;
constexpr int kMaxAdded = kTableSize - 256;  // strings added after the 256 single bytes
constexpr uint32_t kNoPrefix = 0xFFFF;
constexpr int kNotFound = 0xFFFF;

// The encoder's lookup of a string (prefix code, byte): the code of each
// (prefix, byte) pair, 0 for none (entry 0 holds a single byte, never a
// longer string).
//
// The coder's own lookup walks the hash chain from the string's hash entry.
// It gives the same answer as this table: a new string is placed at its hash
// entry or linked behind the chain that starts there, so it stays reachable
// from it (a link to entry 0 would read as the chain's end, but entry 0 holds
// a single byte from the start and is never handed out again); the encoder
// adds a string only after failing to find it, so no pair is in the table
// twice; and the zero fields of an unused entry could match only the pair
// (0, 0), whose hash entry is entry 0, always used. One load answers where
// the chains, joined by probing, grow long once the table fills. The 2 MB come zeroed from the system, and only
// the pages the input reaches are ever touched.
class StringIndex {
 public:
  StringIndex() : codes_(static_cast<uint16_t*>(std::calloc(size_t(kTableSize) * 256, sizeof(uint16_t))))
  {
    if (!codes_)
      FatalError(2);
  }
  ~StringIndex() { std::free(codes_); }
  StringIndex(const StringIndex&) = delete;
  StringIndex& operator=(const StringIndex&) = delete;
  int Find(uint32_t key) const
  {
    uint16_t c = codes_[key];
    return c ? c : kNotFound;
  }
  void Insert(uint32_t key, int code) { codes_[key] = uint16_t(code); }

 private:
  uint16_t* codes_;
};

// A string is (prefix code, last byte); its code is the index of its entry.
// Prefix and byte are kept as one key, prefix << 8 | byte.
struct LzwCoder {
  uint32_t key[kTableSize];
  uint16_t next[kTableSize];  // next entry of the same hash chain, 0 = end
  uint8_t used[kTableSize];
  uint8_t stack[kTableSize];
  int32_t stackCount;
  int32_t pendingRead;   // low half-code waiting to be read, kNoPrefix when none
  int32_t pendingWrite;  // low half-code waiting to be written
  int32_t singleByte[256];
  // Where the decoder wrote each string of two bytes or more, and its length.
  int32_t spanStart[kTableSize];
  uint16_t spanLength[kTableSize];

  static uint32_t KeyOf(uint32_t prefix, uint32_t byte) { return prefix << 8 | byte; }
  static uint32_t PrefixOf(uint32_t key) { return key >> 8; }
  static uint8_t SuffixOf(uint32_t key) { return uint8_t(key); }

  static int Hash(uint32_t prefix, uint32_t byte)
  {
    uint32_t x = (prefix + byte) | 0x800;
    return int(((x * x) >> 6) & 0xFFF);
  }

  // Chains are joined by linear probing from 101 entries past their end.
  // Without link, only tells which entry the string would get.
  int FreeEntry(uint32_t prefix, uint32_t byte, bool link = true)
  {
    int h = Hash(prefix, byte);
    if (!used[h])
      return h;
    int last = h;
    while (next[last] != 0)
      last = next[last];
    int i = (last + 101) & 0xFFF;
    while (used[i])
      i = (i + 1) & 0xFFF;
    if (link)
      next[last] = uint16_t(i);
    return i;
  }

  int Add(uint32_t prefix, uint32_t byte)
  {
    int i = FreeEntry(prefix, byte);
    key[i] = KeyOf(prefix, byte);
    used[i] = 1;
    next[i] = 0;
    return i;
  }

  void Init()
  {
    std::memset(key, 0, sizeof key);
    std::memset(next, 0, sizeof next);
    std::memset(used, 0, sizeof used);
    stackCount = 0;
    pendingRead = kNoPrefix;
    pendingWrite = kNoPrefix;
    for (uint32_t b = 0; b < 256; ++b)
      singleByte[b] = Add(kNoPrefix, b);
  }

  template <class Out>
  void WriteCode(Out& out, int code)
  {
    if (pendingWrite == int32_t(kNoPrefix)) {
      out.WriteByte((code >> 4) & 0xFF);
      pendingWrite = code & 0x0F;
    } else {
      out.WriteByte(((pendingWrite << 4) | (code >> 8)) & 0xFF);
      out.WriteByte(code & 0xFF);
      pendingWrite = kNoPrefix;
    }
  }

  int ReadCode(MemByteStream& in)
  {
    if (pendingRead == int32_t(kNoPrefix)) {
      int b0 = in.ReadByte();
      if (b0 < 0)
        return -1;
      int b1 = in.ReadByte();
      if (b1 < 0)
        return -1;
      pendingRead = b1 & 0x0F;
      return b0 << 4 | b1 >> 4;
    }
    int b2 = in.ReadByte();
    if (b2 < 0)
      return -1;
    int code = pendingRead << 8 | b2;
    pendingRead = kNoPrefix;
    return code;
  }

  void Push(uint8_t b)
  {
    if (stackCount < kTableSize)
      stack[stackCount++] = b;
    else
      stack[kTableSize - 1] = b;
  }

  // Writes the string of entry e (its first byte, then the rest from the
  // stack) and returns its first byte. Damaged input may link entries in a
  // circle; no honest string is longer than the table, so the walk stops there.
  template <class Out>
  uint8_t WriteString(Out& out, int e)
  {
    for (int steps = 0; steps < kTableSize; ++steps) {
      uint32_t prefix = PrefixOf(key[e]);
      if (prefix == kNoPrefix || prefix == uint32_t(e))
        break;
      Push(SuffixOf(key[e]));
      e = int(prefix & 0xFFF);
    }
    uint8_t first = SuffixOf(key[e]);
    out.WriteByte(first);
    while (stackCount > 0)
      out.WriteByte(stack[--stackCount]);
    return first;
  }

  template <class Out>
  void Encode(MemByteStream& in, Out& out)
  {
    Init();
    const uint8_t* p = in.buffer + in.position;
    const uint8_t* end = in.buffer + in.limit;
    if (p >= end)
      return;
    StringIndex index;
    int freeCount = kMaxAdded;
    int s = singleByte[*p++];
    for (; p < end; ++p) {
      const uint32_t k = KeyOf(uint32_t(s), *p);
      int code = index.Find(k);
      if (code != kNotFound) {
        s = code;
        continue;
      }
      WriteCode(out, s);
      if (freeCount > 0) {
        index.Insert(k, Add(uint32_t(s), *p));
        --freeCount;
      }
      s = singleByte[*p];
      if (out.Full())
        break;  // the caller stores the data instead
    }
    in.position = int32_t(p - in.buffer);
    if (out.Full())
      return;
    WriteCode(out, s);
    if (pendingWrite != int32_t(kNoPrefix))
      WriteCode(out, 0);
  }

  // Decoding. While the code stream is one the encoder could have made, each
  // string in the table is a copy of bytes already written: the string added
  // at a step is the previous string (written just before) plus the first
  // byte of the current one (written right behind it). Strings are then
  // copied from the output, not walked through the table. A stream that
  // leaves that road (a code that is neither in the table nor the one being
  // defined, a code read before anything that long was defined) is decoded by
  // walking the table from there on, which is the coder's rule for any input.
  template <class Out>
  void Decode(MemByteStream& in, Out& out)
  {
    Init();
    int old = ReadCode(in);
    if (old < 0)
      return;
    uint8_t first = SuffixOf(key[old]);
    out.WriteByte(first);
    int freeCount = kMaxAdded;
    int c = -1;

    bool copying = used[old] && PrefixOf(key[old]) == kNoPrefix;
    int32_t prevStart = 0, prevLength = 1;  // where the string of old was written
    while (copying) {
      if (out.Full() || (c = ReadCode(in)) < 0)
        return;
      const int32_t start = out.Size();
      int32_t length;
      uint8_t head;
      if (used[c]) {
        if (PrefixOf(key[c]) == kNoPrefix) {
          head = SuffixOf(key[c]);
          out.WriteByte(head);
          length = 1;
        } else {
          head = out.ByteAt(spanStart[c]);
          length = spanLength[c];
          out.CopyWithin(spanStart[c], length);
        }
        if (freeCount > 0) {
          int e = Add(uint32_t(old), head);
          spanStart[e] = prevStart;
          spanLength[e] = uint16_t(prevLength + 1);
          --freeCount;
        }
      } else {
        // The string this very step defines: the previous one and its own
        // first byte; it must land on the code that names it.
        if (freeCount == 0 || FreeEntry(uint32_t(old), first, false) != c) {
          copying = false;
          break;
        }
        head = first;
        out.CopyWithin(prevStart, prevLength);
        out.WriteByte(first);
        length = prevLength + 1;
        Add(uint32_t(old), first);
        spanStart[c] = prevStart;
        spanLength[c] = uint16_t(length);
        --freeCount;
      }
      old = c;
      first = head;
      prevStart = start;
      prevLength = length;
    }

    if (c < 0 && (out.Full() || (c = ReadCode(in)) < 0))
      return;
    for (;;) {
      // A code not yet in the table is the string this very step defines:
      // the previous string followed by its own first byte.
      bool pendingString = !used[c];
      uint8_t head = WriteString(out, pendingString ? old : c);
      uint8_t added = head;
      if (pendingString) {
        out.WriteByte(first);
        added = first;
      }
      if (freeCount > 0) {
        Add(uint32_t(old), added);
        --freeCount;
      }
      old = c;
      first = head;
      if (out.Full() || (c = ReadCode(in)) < 0)
        return;
    }
  }
};

// Adapts the caller's memory stream to the coder.
struct StreamOut {
  MemByteStream& s;
  void WriteByte(int b) { s.WriteByte(b); }
  bool Full() const { return s.overflow != 0; }
  int32_t Size() const { return s.position; }
  uint8_t ByteAt(int32_t at) const { return s.buffer[at]; }
  // Appends n bytes already written from at on (at + n <= Size()).
  void CopyWithin(int32_t at, int32_t n)
  {
    int32_t room = s.limit - s.position;
    int32_t k = n < room ? n : room;
    std::memcpy(s.buffer + s.position, s.buffer + at, size_t(k));
    s.position += k;
    if (k < n)
      s.overflow = 1;
  }
};

// The output text of an unpacking, grown as bytes arrive up to the length
// the header announces, so that a damaged header costs no memory up front.
class GrowingText {
 public:
  GrowingText(int32_t limit, int64_t firstGuess) : limit_(limit)
  {
    int64_t cap = firstGuess < limit ? firstGuess : limit;
    Resize(int32_t(cap));
  }
  void WriteByte(int b)
  {
    if (size_ == capacity_ && !Grow()) {
      full_ = true;
      return;
    }
    buffer_[size_++] = char(b);
  }
  bool Full() const { return full_; }
  uint8_t ByteAt(int32_t at) const { return uint8_t(buffer_[at]); }
  // Appends n bytes already written from at on (at + n <= Size()).
  void CopyWithin(int32_t at, int32_t n)
  {
    while (capacity_ - size_ < n && Grow()) {
    }
    int32_t room = capacity_ - size_;
    int32_t k = n < room ? n : room;
    std::memcpy(buffer_ + size_, buffer_ + at, size_t(k));
    size_ += k;
    if (k < n)
      full_ = true;
  }
  // Room behind the bytes written, growing when there is none.
  char* Room(int32_t& room)
  {
    if (size_ == capacity_)
      Grow();
    room = capacity_ - size_;
    return buffer_ + size_;
  }
  void Advance(int32_t n) { size_ += n; }
  int32_t Size() const { return size_; }
  CTovVar Take()
  {
    text_.Reserve(size_);
    text_.SetTextLength(size_);
    return std::move(text_);
  }

 private:
  bool Grow()
  {
    if (capacity_ >= limit_)
      return false;
    int64_t cap = int64_t(capacity_) * 2;
    if (cap < 65536)
      cap = 65536;
    if (cap > limit_)
      cap = limit_;
    Resize(int32_t(cap));
    return true;
  }
  void Resize(int32_t cap)
  {
    text_.Reserve(cap);
    buffer_ = text_.TextBuffer();
    capacity_ = cap;
  }

  CTovVar text_{""};
  char* buffer_ = nullptr;
  int32_t limit_;
  int32_t capacity_ = 0;
  int32_t size_ = 0;
  bool full_ = false;
};

// ---- helpers of the packed form ---------------------------------------------------

void PutUInt32(char* at, uint32_t v)
{
  for (int i = 0; i < 4; ++i)
    at[i] = char(uint8_t(v >> (8 * i)));
}

uint32_t GetUInt32(const char* at)
{
  const uint8_t* p = reinterpret_cast<const uint8_t*>(at);
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The bytes of a text or binary value, locked for as long as the view lives.
class ValueBytes {
 public:
  explicit ValueBytes(const CTovVar& v)
  {
    if (v.tag == VAR_TEXT) {
      data_ = v.TextBuffer();
    } else if (v.tag == VAR_BINARY && v.length > 0 && v.u.block) {
      block_ = v.u.block;
      data_ = static_cast<const char*>(BlobLock(block_));
    }
    size_ = data_ ? v.length : 0;
  }
  ~ValueBytes()
  {
    if (block_)
      BlobUnlock(block_);
  }
  ValueBytes(const ValueBytes&) = delete;
  ValueBytes& operator=(const ValueBytes&) = delete;
  const char* Data() const { return data_; }
  int32_t Size() const { return size_; }
  bool Empty() const { return !data_ || size_ <= 0; }

 private:
  const char* data_ = nullptr;
  void* block_ = nullptr;
  int32_t size_ = 0;
};

void ShowUnpackError(bool show, const char* text)
{
  if (!show)
    return;
  ShowMessage(CTovVar(text), MSG_OK_INFO);
}

// Compresses with bzip2 into room bytes; the compressed size, or -1 when it
// does not fit or bzip2 fails.
int64_t Bzip2Compress(const char* from, int32_t n, char* to, int32_t room)
{
  bz_stream s;
  std::memset(&s, 0, sizeof s);
  if (BZ2_bzCompressInit(&s, 5, 0, 30) != BZ_OK)
    return -1;
  s.next_in = const_cast<char*>(from);
  s.avail_in = unsigned(n);
  s.next_out = to;
  s.avail_out = unsigned(room);
  int rc = BZ2_bzCompress(&s, BZ_FINISH);
  while (rc == BZ_FINISH_OK && s.avail_out > 0)
    rc = BZ2_bzCompress(&s, BZ_FINISH);
  int64_t produced = rc == BZ_STREAM_END ? int64_t(room) - s.avail_out : -1;
  BZ2_bzCompressEnd(&s);
  return produced;
}

}  // namespace

void LzwEncode(MemByteStream& in, MemByteStream& out)
{
  in.position = 0;
  out.position = 0;
  auto coder = std::make_unique<LzwCoder>();
  StreamOut sink{out};
  coder->Encode(in, sink);
}

void LzwDecode(MemByteStream& in, MemByteStream& out)
{
  in.position = 0;
  out.position = 0;
  auto coder = std::make_unique<LzwCoder>();
  StreamOut sink{out};
  coder->Decode(in, sink);
}

CTovVar PackData(const CTovVar& value, int method)
{
  ValueBytes src(value);
  const int32_t n = src.Size();
  if (src.Empty() || n > INT32_MAX - kPackHeaderSize - 1)
    return CTovVar("");

  CTovVar packed("");
  packed.Reserve(n + kPackHeaderSize);
  char* buf = packed.TextBuffer();
  std::memset(buf, 0, kPackHeaderSize);
  char* area = buf + kPackHeaderSize;

  int32_t total = 0;
  bool store = false;
  switch (method) {
    case PACK_STORED:
      store = true;
      break;
    case PACK_LZW: {
      MemByteStream in, out;
      in.Init(const_cast<char*>(src.Data()), n);
      out.Init(area, n);
      LzwEncode(in, out);
      if (out.overflow) {
        store = true;
      } else {
        buf[1] = PACK_LZW;
        total = out.position + kPackHeaderSize;
      }
      break;
    }
    case PACK_BZIP2: {
      int64_t produced = Bzip2Compress(src.Data(), n, area, n);
      if (produced < 0) {
        store = true;
      } else {
        buf[1] = PACK_BZIP2;
        total = int32_t(produced) + kPackHeaderSize;
      }
      break;
    }
    default:
      // An unknown method leaves method and total 0 and the data zero: a form
      // UnpackData refuses.
      std::memset(area, 0, size_t(n));
      break;
  }
  if (store) {
    buf[1] = PACK_STORED;
    std::memcpy(area, src.Data(), size_t(n));
    total = n + kPackHeaderSize;
  }

  buf[0] = kPackHeaderSize;
  PutUInt32(buf + 2, uint32_t(total));
  PutUInt32(buf + 6, Crc32(src.Data(), size_t(n), 0));
  PutUInt32(buf + 10, uint32_t(n));
  int32_t length = total != 0 ? total : n + kPackHeaderSize;
  packed.Reserve(length);
  packed.SetTextLength(length);
  return packed;
}

CTovVar UnpackData(const CTovVar& packed, bool showErrors, int32_t maxLength, bool* tooLong)
{
  if (tooLong)
    *tooLong = false;
  ValueBytes src(packed);
  if (src.Empty())
    return CTovVar("");
  const char* p = src.Data();
  if (uint8_t(p[0]) != kPackHeaderSize) {
    ShowUnpackError(showErrors, "Versão inválida dos dados compactados.");
    return CTovVar("");
  }
  if (src.Size() < kPackHeaderSize || uint32_t(src.Size()) != GetUInt32(p + 2)) {
    ShowUnpackError(showErrors, "Tamanho dos dados compactados inválido.");
    return CTovVar("");
  }
  const int method = uint8_t(p[1]);
  const uint32_t storedCrc = GetUInt32(p + 6);
  const int32_t expected = int32_t(GetUInt32(p + 10));
  const char* area = p + kPackHeaderSize;
  const int32_t areaSize = src.Size() - kPackHeaderSize;

  const char* sizeMessage = "Dados descompactados não possuem o mesmo tamanho dos dados originais.";
  // No method makes a negative length, and none makes more than the limit;
  // LZW makes at most a table's worth of bytes per code.
  const int64_t lzwCodes = int64_t(areaSize) * 2 / 3 + 1;
  if (expected < 0 || expected > kMaxUnpackedLength ||
      (method == PACK_LZW && int64_t(expected) > lzwCodes * (kTableSize + 2))) {
    ShowUnpackError(showErrors, sizeMessage);
    return CTovVar("");
  }
  // The output only grows up to the announced length: refusing that length
  // bounds all the work.
  if (expected > maxLength) {
    if (tooLong)
      *tooLong = true;
    ShowUnpackError(showErrors, "Dados descompactados maiores que o permitido.");
    return CTovVar("");
  }

  CTovVar result("");
  bool made = false;
  int32_t restored = expected;
  switch (method) {
    case PACK_STORED:
      made = true;
      if (areaSize < expected) {
        restored = 0;
      } else if (expected > 0) {
        result.Reserve(expected);
        std::memcpy(result.TextBuffer(), area, size_t(expected));
        result.SetTextLength(expected);
      }
      break;
    case PACK_LZW: {
      made = true;
      GrowingText out(expected, int64_t(areaSize) * 4);
      MemByteStream in;
      in.Init(const_cast<char*>(area), areaSize);
      auto coder = std::make_unique<LzwCoder>();
      coder->Decode(in, out);
      restored = out.Size();
      result = out.Take();
      break;
    }
    case PACK_BZIP2: {
      bz_stream s;
      std::memset(&s, 0, sizeof s);
      if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK)
        break;
      made = true;
      GrowingText out(expected, int64_t(areaSize) * 8);
      s.next_in = const_cast<char*>(area);
      s.avail_in = unsigned(areaSize);
      int rc;
      for (;;) {
        int32_t room = 0;
        s.next_out = out.Room(room);
        s.avail_out = unsigned(room);
        rc = BZ2_bzDecompress(&s);
        out.Advance(room - int32_t(s.avail_out));
        // Stop at the end of the stream, on an error, when the input ran out
        // (room was left), or when the announced length is reached.
        if (rc != BZ_OK || s.avail_out > 0 || out.Size() >= expected)
          break;
      }
      BZ2_bzDecompressEnd(&s);
      restored = rc == BZ_STREAM_END ? out.Size() : 0;
      result = out.Take();
      break;
    }
    default:
      break;
  }

  if (restored != expected) {
    ShowUnpackError(showErrors, sizeMessage);
    return CTovVar("");
  }
  uint32_t crc = made && restored > 0 ? Crc32(result.TextBuffer(), size_t(restored), 0) : 0;
  if (crc != storedCrc) {
    ShowUnpackError(showErrors, "Dados compactados corrompidos.");
    return CTovVar("");
  }
  if (!made)
    return CTovVar("");
  return result;
}

#include "base/serialize.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "base/memory.h"

namespace {

// ---- writing --------------------------------------------------------------------

void WriteValue(CTovOutStream& s, const CTovVar& v)
{
  s.WriteInt32(int32_t(int8_t(v.tag)));
  switch (v.tag) {
    case VAR_TEXT: {
      const char* bytes = v.TextBuffer();
      int32_t n = bytes ? v.length : 0;
      s.WriteInt32(n);
      if (n > 0)
        s.Write(bytes, size_t(n));
      break;
    }
    case VAR_DOUBLE:
      s.WriteDouble(v.u.d);
      break;
    case VAR_DATE:
      s.WriteUInt8(uint8_t(v.u.date.day));
      s.WriteUInt8(uint8_t(v.u.date.month));
      s.WriteInt16(v.u.date.year);
      break;
    case VAR_LIST: {
      int32_t count = v.length;
      s.WriteInt32(count);
      s.WriteInt32(int32_t(v.u.list.base));
      for (int32_t i = 0; i < count && s.Ok(); ++i)
        WriteValue(s, *v.u.list.slots[i]);
      break;
    }
    case VAR_BINARY: {
      if (v.length < 1) {
        s.WriteInt32(v.length);
        break;
      }
      const void* bytes = v.u.block ? BlobLock(v.u.block) : nullptr;
      if (!bytes) {
        s.WriteInt32(0);
        break;
      }
      s.WriteInt32(v.length);
      s.Write(bytes, size_t(v.length));
      BlobUnlock(v.u.block);
      break;
    }
    case VAR_INT32:
      s.WriteInt32(v.u.i32);
      break;
    case VAR_INT64:
      s.WriteInt64(v.u.i64);
      break;
    default:  // null, pointer, index, pointer array: the tag alone
      break;
  }
}

// ---- building values ------------------------------------------------------------

CTovVar MakeText(const char* bytes, int32_t n)
{
  CTovVar t("");
  if (n > 0) {
    t.Reserve(n);
    std::memcpy(t.TextBuffer(), bytes, size_t(n));
    t.SetTextLength(n);
  }
  return t;
}

CTovVar MakeBinary(const char* bytes, int32_t n)
{
  if (n <= 0)
    return CTovVar(MakeBlob(0, nullptr));
  void* block = BlobAlloc(size_t(n));
  if (!block)
    return CTovVar(MakeBlob(0, nullptr));
  std::memcpy(BlobLock(block), bytes, size_t(n));
  BlobUnlock(block);
  return CTovVar(MakeBlob(n, block));
}

// A pointer, an index or a pointer array is not carried: the tag comes back
// without its payload.
CTovVar MakeBareTag(uint8_t tag)
{
  switch (tag) {
    case VAR_POINTER:
      return CTovVar(static_cast<void*>(nullptr));
    case VAR_PTRARRAY:
      return CTovVar(MakePtrArrayHeader(nullptr, 0, 0, 0));
    case VAR_INDEX: {
      CTovVar v;
      v.tag = VAR_INDEX;
      v.u.index = nullptr;
      v.length = 4;
      return v;
    }
    default:
      // VAR_NULL, and tag bytes the format does not define: a value must never
      // carry a tag outside the table, which code over values indexes by tag.
      return CTovVar();
  }
}

int32_t Int32At(const uint8_t* p)
{
  return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

int64_t Int64At(const uint8_t* p)
{
  return int64_t(uint64_t(uint32_t(Int32At(p))) | uint64_t(uint32_t(Int32At(p + 4))) << 32);
}

// ---- reading from a buffer ----------------------------------------------------------

// Four bytes of input make one element record of far more memory (the
// record, its slot and the allocator's header): the count of elements one
// read may build is bounded by their memory, not by the input alone.
constexpr int64_t kElementCost = int64_t(sizeof(CTovVar) + sizeof(CTovVar*) + 16);
constexpr int64_t kMaxReadElements = kMaxReadValueMemory / kElementCost;

struct BufferReader {
  const uint8_t* data;
  int64_t length;
  // List elements that may still be created. Every element present in the
  // bytes takes at least 4 of them, so honest data never runs out; it keeps
  // missing elements of nested lists from multiplying.
  int64_t elementBudget;
  // A list was refused somewhere in the value: the whole read is refused,
  // so that nothing after it is read from inside the refused bytes.
  bool refused = false;
};

void ReadAt(BufferReader& r, int64_t& position, CTovVar& out, int depth)
{
  out = CTovVar("");
  const int64_t p = position;
  if (p < 0 || r.length < p + 4)
    return;
  const uint8_t* at = r.data + p;
  const uint8_t tag = at[0];
  const int64_t remaining = r.length - p;
  switch (tag) {
    case VAR_TEXT:
    case VAR_BINARY: {
      if (remaining < 8) {
        if (tag == VAR_BINARY)
          out = MakeBinary(nullptr, 0);
        position = p + 4;
        return;
      }
      int32_t n = Int32At(at + 4);
      position = p + 8;
      bool present = n > 0 && int64_t(n) <= remaining - 8;
      if (tag == VAR_BINARY)
        out = MakeBinary(reinterpret_cast<const char*>(at + 8), present ? n : 0);
      else if (present)
        out = MakeText(reinterpret_cast<const char*>(at + 8), n);
      if (present)
        position = p + 8 + n;
      return;
    }
    case VAR_DOUBLE:
      if (remaining < 12) {
        out = CTovVar(0);
        position = p + 4;
        return;
      }
      {
        uint64_t bits = uint64_t(Int64At(at + 4));
        double d;
        std::memcpy(&d, &bits, 8);
        out = CTovVar(d);
      }
      position = p + 12;
      return;
    case VAR_DATE: {
      PackedDate d;
      if (remaining < 8) {
        out = CTovVar(d);
        position = p + 4;
        return;
      }
      d.day = int8_t(at[4]);
      d.month = int8_t(at[5]);
      d.year = int16_t(uint16_t(at[6] | at[7] << 8));
      out = CTovVar(d);
      position = p + 8;
      return;
    }
    case VAR_LIST: {
      int32_t count = remaining >= 12 ? Int32At(at + 4) : -1;
      if (count < 0 || depth >= kMaxSerializedNesting || int64_t(count) > (remaining - 12) / 4 ||
          int64_t(count) > r.elementBudget) {
        out = CTovVar(ListDim{0, 1});
        position = p + 4;
        r.refused = true;
        return;
      }
      r.elementBudget -= count;
      out = CTovVar(ListDim{uint32_t(count), int8_t(at[8])});
      int64_t q = p + 12;
      for (int32_t i = 0; i < count && !r.refused; ++i)
        ReadAt(r, q, *out.u.list.slots[i], depth + 1);
      position = q;
      return;
    }
    case VAR_INT32:
      if (remaining < 8) {
        out = CTovVar(0);
        position = p + 4;
        return;
      }
      out = CTovVar(int(Int32At(at + 4)));
      position = p + 8;
      return;
    case VAR_INT64:
      if (remaining < 12) {
        out = CTovVar(0);
        position = p + 4;
        return;
      }
      out = CTovVar(long(Int64At(at + 4)));
      position = p + 12;
      return;
    default:
      out = MakeBareTag(tag);
      position = p + 4;
      return;
  }
}

// ---- reading from a stream ----------------------------------------------------------

struct StreamReader {
  CTovInStream& s;
  bool stopped = false;  // the stream ended or the data was refused: read nothing more
  bool refused = false;
  int64_t elementBudget = kMaxReadElements;
};

// Reads n bytes, growing the buffer only as they arrive, so that a damaged
// length costs no more memory than the stream really holds.
bool ReadBytes(StreamReader& r, int32_t n, std::string& bytes)
{
  bytes.clear();
  const size_t chunk = 1 << 20;
  while (bytes.size() < size_t(n)) {
    size_t want = size_t(n) - bytes.size();
    if (want > chunk)
      want = chunk;
    size_t old = bytes.size();
    bytes.resize(old + want);
    size_t got = r.s.Read(&bytes[old], want);
    if (got < want) {
      r.stopped = true;
      bytes.clear();
      return false;
    }
  }
  return true;
}

bool ReadFromStream(StreamReader& r, CTovVar& out, int depth)
{
  out = CTovVar("");
  int32_t tagWord;
  if (r.stopped || !r.s.ReadInt32(tagWord)) {
    r.stopped = true;
    return false;
  }
  const uint8_t tag = uint8_t(tagWord);
  switch (tag) {
    case VAR_TEXT:
    case VAR_BINARY: {
      int32_t n = 0;
      std::string bytes;
      bool ok = r.s.ReadInt32(n);
      if (ok && n > 0)
        ok = ReadBytes(r, n, bytes);
      if (!ok)
        r.stopped = true;
      int32_t got = ok && n > 0 ? n : 0;
      out = tag == VAR_TEXT ? MakeText(bytes.data(), got) : MakeBinary(bytes.data(), got);
      return ok;
    }
    case VAR_DOUBLE: {
      double d = 0;
      bool ok = r.s.ReadDouble(d);
      out = CTovVar(ok ? d : 0.0);
      r.stopped = !ok;
      return ok;
    }
    case VAR_DATE: {
      uint8_t day = 0, month = 0;
      int16_t year = 0;
      bool ok = r.s.ReadUInt8(day) && r.s.ReadUInt8(month) && r.s.ReadInt16(year);
      PackedDate d;
      if (ok) {
        d.day = int8_t(day);
        d.month = int8_t(month);
        d.year = year;
      }
      out = CTovVar(d);
      r.stopped = !ok;
      return ok;
    }
    case VAR_LIST: {
      int32_t count = 0, baseWord = 0;
      bool ok = r.s.ReadInt32(count) && r.s.ReadInt32(baseWord);
      if (!ok || count < 0 || depth >= kMaxSerializedNesting || count > r.elementBudget) {
        out = CTovVar(ListDim{0, 1});
        r.stopped = true;
        r.refused = ok;
        // The stream fails with the value: every caller that checks it sees
        // the refusal instead of taking what follows as its next field.
        r.s.Fail();
        return false;
      }
      r.elementBudget -= count;
      // Elements are added as they arrive, never count of them in advance.
      out = CTovVar(ListDim{0, int8_t(baseWord & 0xFF)});
      for (int32_t i = 0; i < count; ++i) {
        CTovVar element;
        if (!ReadFromStream(r, element, depth + 1))
          return false;
        out.Item(out.AddItem()) = std::move(element);
      }
      return true;
    }
    case VAR_INT32: {
      int32_t v = 0;
      bool ok = r.s.ReadInt32(v);
      out = CTovVar(int(ok ? v : 0));
      r.stopped = !ok;
      return ok;
    }
    case VAR_INT64: {
      int64_t v = 0;
      bool ok = r.s.ReadInt64(v);
      out = CTovVar(long(ok ? v : 0));
      r.stopped = !ok;
      return ok;
    }
    default:
      out = MakeBareTag(tag);
      return true;
  }
}

}  // namespace

void* SerializeVar(const CTovVar& value, int32_t* size, CTovOutStream* stream)
{
  if (stream) {
    WriteValue(*stream, value);
    return nullptr;
  }
  CTovMemOutStream memory;
  WriteValue(memory, value);
  if (!size)
    return nullptr;
  if (memory.Size() > size_t(INT32_MAX)) {
    *size = 0;
    return nullptr;
  }
  *size = int32_t(memory.Size());
  if (*size == 0)
    return nullptr;
  void* block = AllocOrDie(memory.Size());
  std::memcpy(block, memory.Data(), memory.Size());
  return block;
}

bool WriteVarToStream(CTovOutStream& stream, const CTovVar& value)
{
  WriteValue(stream, value);
  return stream.Ok();
}

CTovVar SerializeToText(const CTovVar& value)
{
  CTovMemOutStream memory;
  WriteValue(memory, value);
  if (memory.Size() > size_t(INT32_MAX) - 1)
    return CTovVar("");
  return MakeText(memory.Data(), int32_t(memory.Size()));
}

void ReadVarFromBuffer(const char* data, int32_t length, CTovVar& out, int32_t* position)
{
  int64_t p = position ? *position : 0;
  if (!data || length < 0 || p < 0 || p > length) {
    out = CTovVar("");
    return;
  }
  const int64_t start = p;
  BufferReader r{reinterpret_cast<const uint8_t*>(data), length,
                 std::min((int64_t(length) - p) / 4, kMaxReadElements)};
  ReadAt(r, p, out, 0);
  if (r.refused) {
    // Only a list holds a refused list, so the value read is one: it reads
    // as a list refused at its own header.
    out = CTovVar(ListDim{0, 1});
    p = start + 4;
  }
  if (position)
    *position = int32_t(p);
}

CTovVar ReadVarFromStream(CTovInStream& stream)
{
  StreamReader r{stream};
  CTovVar value;
  if (!ReadFromStream(r, value, 0) && r.refused)
    value = CTovVar(ListDim{0, 1});
  return value;
}

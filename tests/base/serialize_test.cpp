// The serialised value format: golden bytes written by hand from the layout,
// the readers' fallback values and positions on short input, and the bounds
// that keep damaged data from costing memory or stack.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/bytestream.h"
#include "base/memory.h"
#include "base/pack.h"
#include "base/serialize.h"
#include "base/text.h"
#include "childbound.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string Hex(const Bytes& b)
{
  std::string s;
  char t[4];
  for (uint8_t c : b) {
    std::snprintf(t, sizeof t, "%02X ", c);
    s += t;
  }
  return s;
}

Bytes Serialized(const CTovVar& v)
{
  int32_t size = -1;
  void* block = SerializeVar(v, &size, nullptr);
  Bytes out;
  if (block) {
    out.assign(static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + size);
    std::free(block);
  }
  return out;
}

CTovVar Text(const char* bytes, int32_t n)
{
  CTovVar t("");
  t.AppendText(bytes, n);
  return t;
}

CTovVar Binary(const char* bytes, int32_t n)
{
  void* block = BlobAlloc(size_t(n));
  std::memcpy(block, bytes, size_t(n));
  return CTovVar(MakeBlob(n, block));
}

CTovVar List(int8_t base, std::vector<CTovVar> items)
{
  CTovVar l(ListDim{0, base});
  for (auto& i : items)
    l.Append(i);
  return l;
}

CTovVar Read(const Bytes& b, int32_t& pos)
{
  CTovVar v(7);  // whatever the reader is given, it starts from the empty text
  ReadVarFromBuffer(reinterpret_cast<const char*>(b.data()), int32_t(b.size()), v, &pos);
  return v;
}

CTovVar ReadStream(const Bytes& b)
{
  CTovMemInStream s(b.data(), b.size());
  return ReadVarFromStream(s);
}

Bytes Cat(std::initializer_list<Bytes> parts)
{
  Bytes out;
  for (auto& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes I32(int32_t v)
{
  uint32_t u = uint32_t(v);
  return {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
}

struct Golden {
  const char* name;
  CTovVar value;
  Bytes bytes;
};

std::vector<Golden> GoldenCases()
{
  PackedDate christmas;
  christmas.day = 25;
  christmas.month = 12;
  christmas.year = 2023;
  return {
      {"empty text", CTovVar(""), {0, 0, 0, 0, 0, 0, 0, 0}},
      {"text S", CTovVar("S"), {0, 0, 0, 0, 1, 0, 0, 0, 0x53}},
      {"text with NUL", Text("a\0b", 3), {0, 0, 0, 0, 3, 0, 0, 0, 'a', 0, 'b'}},
      {"double 1.5", CTovVar(1.5), {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F}},
      {"date 25/12/2023", CTovVar(christmas), {2, 0, 0, 0, 25, 12, 0xE7, 0x07}},
      {"example list", List(1, {CTovVar(7), CTovVar("ab")}),
       {3, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 7, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0x61, 0x62}},
      {"list base 0", List(0, {CTovVar()}), {3, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0}},
      {"list base -1", List(-1, {}), {3, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"nested list", List(1, {List(0, {CTovVar(-2)}), CTovVar()}),
       {3, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0,                   //
        3, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0,                   //
        7, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF,                   //
        5, 0, 0, 0}},
      {"binary", Binary("\x01\x00\xFF", 3), {4, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0xFF}},
      {"empty binary", CTovVar(MakeBlob(0, nullptr)), {4, 0, 0, 0, 0, 0, 0, 0}},
      {"null", CTovVar(), {5, 0, 0, 0}},
      {"int32 -2", CTovVar(-2), {7, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF}},
      {"int64", CTovVar(long(0x0102030405060708)), {8, 0, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1}},
  };
}

}  // namespace

TEST(SerializedFormat, WritesTheGoldenBytesAndReadsThemBack)
{
  for (const Golden& g : GoldenCases()) {
    SCOPED_TRACE(g.name);
    EXPECT_EQ(Hex(Serialized(g.value)), Hex(g.bytes));

    int32_t pos = 0;
    CTovVar back = Read(g.bytes, pos);
    EXPECT_EQ(pos, int32_t(g.bytes.size()));
    EXPECT_EQ(back.GetType(), g.value.GetType());
    EXPECT_EQ(Hex(Serialized(back)), Hex(g.bytes));

    CTovVar fromStream = ReadStream(g.bytes);
    EXPECT_EQ(Hex(Serialized(fromStream)), Hex(g.bytes));
  }
}

TEST(SerializedFormat, ReadValuesKeepTheirPayload)
{
  int32_t pos = 0;
  Bytes list = GoldenCases()[8].bytes;  // nested list
  CTovVar v = Read(list, pos);
  ASSERT_EQ(v.GetType(), VAR_LIST);
  EXPECT_EQ(v.Count(), 2);
  EXPECT_EQ(v.Base(), 1);
  const CTovVar& inner = v.Item(1);
  ASSERT_EQ(inner.GetType(), VAR_LIST);
  EXPECT_EQ(inner.Base(), 0);
  EXPECT_EQ(inner.Item(0).ToInt(), -2);
  EXPECT_TRUE(v.Item(2).IsNull());

  pos = 0;
  CTovVar t = Read({0, 0, 0, 0, 3, 0, 0, 0, 'a', 0, 'b'}, pos);
  ASSERT_TRUE(t.IsText());
  EXPECT_EQ(t.Length(), 3);
  EXPECT_EQ(std::memcmp(t.TextBuffer(), "a\0b", 4), 0);  // NUL behind the bytes

  pos = 0;
  CTovVar b = Read({4, 0, 0, 0, 2, 0, 0, 0, 0xAB, 0xCD}, pos);
  ASSERT_EQ(b.GetType(), VAR_BINARY);
  ASSERT_EQ(b.GetBlob().length, 2);
  EXPECT_EQ(static_cast<uint8_t*>(b.GetBlob().data)[1], 0xCD);

  pos = 0;
  CTovVar d = Read({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF8, 0xBF}, pos);
  EXPECT_EQ(d.ToDouble(), -1.5);
}

TEST(SerializedFormat, CarriesOnlyTheTagOfPointersIndexesAndPointerArrays)
{
  int anything = 0;
  CTovVar p(static_cast<void*>(&anything));
  EXPECT_EQ(Hex(Serialized(p)), Hex({6, 0, 0, 0}));
  EXPECT_EQ(Hex(Serialized(CTovVar(MakePtrArrayHeader(&anything, 3, 10, 10)))), Hex({10, 0, 0, 0}));

  for (uint8_t tag : {6, 9, 10}) {
    SCOPED_TRACE(int(tag));
    int32_t pos = 0;
    CTovVar v = Read({tag, 0, 0, 0, 0x99}, pos);
    EXPECT_EQ(v.GetType(), tag);
    EXPECT_EQ(pos, 4);
    EXPECT_EQ(v.GetPointer(), nullptr);
    EXPECT_EQ(v.GetIndex(), nullptr);
    EXPECT_EQ(v.GetPtrArray().items, nullptr);
    EXPECT_EQ(v.GetPtrArray().count, 0);
    EXPECT_EQ(ReadStream({tag, 0, 0, 0}).GetType(), tag);
  }
}

TEST(SerializedFormat, ReadersLookOnlyAtTheLowByteOfTagAndBase)
{
  int32_t pos = 0;
  CTovVar v = Read({7, 0xFF, 0x12, 0x34, 9, 0, 0, 0}, pos);
  EXPECT_EQ(v.GetType(), VAR_INT32);
  EXPECT_EQ(v.ToInt(), 9);

  Bytes list = {3, 0, 0, 0, 1, 0, 0, 0, 0xFE, 0x00, 0x00, 0x00, 5, 0, 0, 0};
  pos = 0;
  v = Read(list, pos);
  EXPECT_EQ(v.Base(), -2);
  EXPECT_EQ(ReadStream(list).Base(), -2);
}

TEST(SerializedFormat, WriterEntryPoints)
{
  // Without a stream and with a size: a malloc block of the bytes.
  int32_t size = 0;
  void* block = SerializeVar(CTovVar(""), &size, nullptr);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(size, 8);
  std::free(block);
  // Without a size there is nowhere to say how long it is: nothing is returned.
  EXPECT_EQ(SerializeVar(CTovVar("abc"), nullptr, nullptr), nullptr);

  // With a stream: written there, nothing returned.
  CTovMemOutStream memory;
  EXPECT_EQ(SerializeVar(CTovVar(5), nullptr, &memory), nullptr);
  EXPECT_EQ(memory.Size(), 8u);
  EXPECT_TRUE(WriteVarToStream(memory, CTovVar()));
  EXPECT_EQ(memory.Size(), 12u);

  CTovVar text = SerializeToText(CTovVar(""));
  ASSERT_TRUE(text.IsText());
  EXPECT_EQ(text.Length(), 8);
  text = SerializeToText(GoldenCases()[5].value);
  EXPECT_EQ(text.Length(), 30);
  EXPECT_EQ(std::memcmp(text.TextBuffer(), GoldenCases()[5].bytes.data(), 30), 0);
}

TEST(SerializedFormat, WriteToAFailingStreamIsReported)
{
  FILE* full = std::fopen("/dev/full", "wb");
  if (!full)
    GTEST_SKIP() << "no /dev/full";
  std::setvbuf(full, nullptr, _IONBF, 0);
  CTovFileOutStream s(full, true);
  EXPECT_FALSE(WriteVarToStream(s, CTovVar("texto que não cabe")));
  EXPECT_FALSE(s.Close());
}

TEST(SerializedFormat, ValuesFollowOneAnotherInABuffer)
{
  Bytes b = Cat({Serialized(CTovVar("um")), Serialized(CTovVar(2)), Serialized(CTovVar())});
  int32_t pos = 0;
  EXPECT_STREQ(Read(b, pos).GetText(), "um");
  EXPECT_EQ(pos, 10);
  EXPECT_EQ(Read(b, pos).ToInt(), 2);
  EXPECT_EQ(pos, 18);
  EXPECT_TRUE(Read(b, pos).IsNull());
  EXPECT_EQ(pos, 22);
  // At the end: the empty text, position unchanged.
  CTovVar end = Read(b, pos);
  EXPECT_TRUE(end.IsText());
  EXPECT_EQ(end.Length(), 0);
  EXPECT_EQ(pos, 22);

  // A null position pointer reads from the start.
  CTovVar first;
  ReadVarFromBuffer(reinterpret_cast<const char*>(b.data()), int32_t(b.size()), first, nullptr);
  EXPECT_STREQ(first.GetText(), "um");

  // A position outside the buffer reads nothing and stays.
  for (int32_t bad : {-4, 23, 1000}) {
    int32_t p = bad;
    CTovVar v = Read(b, p);
    EXPECT_TRUE(v.IsText());
    EXPECT_EQ(p, bad);
  }
}

TEST(SerializedFormat, ShortInputGivesTheFallbackValueAndPosition)
{
  struct Case {
    const char* name;
    Bytes bytes;
    int tag;
    int32_t position;
  } cases[] = {
      {"three bytes", {7, 0, 0}, VAR_TEXT, 0},
      {"text without length", {0, 0, 0, 0, 5}, VAR_TEXT, 4},
      {"text of 10 with 4 present", {0, 0, 0, 0, 10, 0, 0, 0, 'a', 'b', 'c', 'd'}, VAR_TEXT, 8},
      {"negative text length", {0, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 'a', 'b'}, VAR_TEXT, 8},
      {"double short", {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF8}, VAR_INT32, 4},
      {"date short", {2, 0, 0, 0, 1, 2, 3}, VAR_DATE, 4},
      {"list header short", {3, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0}, VAR_LIST, 4},
      {"binary without length", {4, 0, 0, 0}, VAR_BINARY, 4},
      {"binary of 5 with 1 present", {4, 0, 0, 0, 5, 0, 0, 0, 9}, VAR_BINARY, 8},
      {"negative binary length", {4, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, VAR_BINARY, 8},
      {"int32 short", {7, 0, 0, 0, 1, 2}, VAR_INT32, 4},
      {"int64 short", {8, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7}, VAR_INT32, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t pos = 0;
    CTovVar v = Read(c.bytes, pos);
    EXPECT_EQ(v.GetType(), c.tag);
    EXPECT_EQ(pos, c.position);
    switch (v.GetType()) {
      case VAR_TEXT:
      case VAR_BINARY:
        EXPECT_EQ(v.Length(), 0);
        EXPECT_EQ(v.GetBlob().data, nullptr);
        break;
      case VAR_INT32:
        EXPECT_EQ(v.ToInt(), 0);
        break;
      case VAR_DATE:
        EXPECT_TRUE(v.GetDate().IsEmpty());
        break;
      case VAR_LIST:
        EXPECT_EQ(v.Count(), 0);
        EXPECT_EQ(v.Base(), 1);
        break;
    }
  }

  // The next read after a cut text starts at the 4 bytes that were there.
  Bytes cut = {0, 0, 0, 0, 10, 0, 0, 0, 5, 0, 0, 0};
  int32_t pos = 0;
  Read(cut, pos);
  EXPECT_EQ(pos, 8);
  EXPECT_TRUE(Read(cut, pos).IsNull());
  EXPECT_EQ(pos, 12);
}

TEST(SerializedFormat, ListRunningPastTheEndFillsWithEmptyTexts)
{
  Bytes b = Cat({{3, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0}, Serialized(CTovVar(42))});
  int32_t pos = 0;
  CTovVar v = Read(b, pos);
  ASSERT_EQ(v.Count(), 2);
  EXPECT_EQ(v.Item(1).ToInt(), 42);
  EXPECT_TRUE(v.Item(2).IsText());
  EXPECT_EQ(v.Item(2).Length(), 0);
  EXPECT_EQ(pos, 20);
}

TEST(SerializedFormat, DamagedCountsAndDeepNestingAreRefused)
{
  // Counts that the bytes cannot hold: the short-header fallback.
  for (int32_t count : {INT32_MAX, -1, 1000000, 3}) {
    SCOPED_TRACE(count);
    Bytes b = Cat({{3, 0, 0, 0}, I32(count), {1, 0, 0, 0}, Serialized(CTovVar(1))});
    int32_t pos = 0;
    CTovVar v = Read(b, pos);
    ASSERT_EQ(v.GetType(), VAR_LIST);
    EXPECT_EQ(v.Count(), 0);
    EXPECT_EQ(v.Base(), 1);
    EXPECT_EQ(pos, 4);
  }

  // Lists inside lists: 64 levels are read, the 65th is refused.
  auto nested = [](int levels) {
    Bytes b;
    for (int i = 0; i < levels; ++i)
      b.insert(b.end(), {3, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0});
    return Cat({b, Serialized(CTovVar(5))});
  };
  int32_t pos = 0;
  Bytes ok = nested(kMaxSerializedNesting);
  CTovVar v = Read(ok, pos);
  EXPECT_EQ(pos, int32_t(ok.size()));
  const CTovVar* at = &v;
  for (int i = 0; i < kMaxSerializedNesting; ++i)
    at = &at->Item(1);
  EXPECT_EQ(at->ToInt(), 5);
  EXPECT_EQ(Hex(Serialized(ReadStream(ok))), Hex(ok));

  Bytes deep = nested(100000);  // would overflow the stack if followed
  pos = 0;
  v = Read(deep, pos);
  EXPECT_EQ(v.GetType(), VAR_LIST);
  CTovVar s = ReadStream(deep);
  EXPECT_EQ(s.GetType(), VAR_LIST);
}

// A small packed body that unpacks to a list of 16 million null elements:
// four input bytes each, many times that as element records. The readers
// refuse it instead of building it. Run in a fresh child so that its peak
// memory is the reading's own.
TEST(SerializedFormat, ElementBombIsRefusedWithinBoundedMemory)
{
  auto bomb = [] {
    const int32_t count = 16 << 20;
    std::string bytes(12 + size_t(count) * 4, '\0');
    bytes[0] = VAR_LIST;
    std::memcpy(&bytes[4], &count, 4);  // the test machine is little-endian too
    bytes[8] = 1;
    for (int32_t i = 0; i < count; ++i)
      bytes[12 + size_t(i) * 4] = VAR_NULL;
    return PackData(BytesToText(bytes.data(), int32_t(bytes.size())), PACK_BZIP2);
  };
  childbound::ExpectInChild([&] {
    // Guard the machine should the bound be gone: die rather than swap.
    childbound::LimitAddressSpace(size_t(3) << 30);
    CTovVar packed = bomb();
    const childbound::PeakGrowth growth;
    CTovVar plain = UnpackData(packed, false);
    packed.Clear();
    int32_t pos = 0;
    CTovVar v;
    ReadVarFromBuffer(plain.GetText(), plain.Length(), v, &pos);
    bool bufferRefused = v.GetType() == VAR_LIST && v.Count() == 0 && pos == 4;
    v.Clear();
    CTovMemInStream in(plain.GetText(), size_t(plain.Length()));
    CTovVar w = ReadVarFromStream(in);
    bool streamRefused = w.GetType() == VAR_LIST && w.Count() == 0;
    long grown = growth.MiB();
    std::fprintf(stderr, "peak grew by %ld MiB\n", grown);
    // The unpacked 64 MiB and some slack; building the list took > 700.
    return bufferRefused && streamRefused && grown < 200;
  });
}

TEST(SerializedFormat, UndefinedTagReadsAsNull)
{
  int32_t pos = 0;
  CTovVar v = Read({0x42, 0, 0, 0, 1, 2, 3, 4}, pos);
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(pos, 4);
  EXPECT_TRUE(ReadStream({0xC8, 0, 0, 0}).IsNull());
}

TEST(SerializedFormat, StreamReaderStopsAtTheEnd)
{
  EXPECT_TRUE(ReadStream({}).IsText());
  EXPECT_TRUE(ReadStream({7, 0, 0}).IsText());

  // A list cut inside its third element keeps the two read in full.
  CTovVar list = List(1, {CTovVar("um"), CTovVar(2), CTovVar("três")});
  Bytes all = Serialized(list);
  Bytes cut(all.begin(), all.end() - 2);
  CTovVar v = ReadStream(cut);
  ASSERT_EQ(v.GetType(), VAR_LIST);
  EXPECT_EQ(v.Count(), 2);
  EXPECT_STREQ(v.Item(1).GetText(), "um");

  // A text length far beyond the stream costs only what the stream holds.
  Bytes huge = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 'x'};
  v = ReadStream(huge);
  EXPECT_TRUE(v.IsText());
  EXPECT_EQ(v.Length(), 0);

  // A list count with little behind it keeps what came; a count whose
  // elements alone would pass the memory bound is refused at its header.
  v = ReadStream(Cat({{3, 0, 0, 0}, I32(1000000), {1, 0, 0, 0}, Serialized(CTovVar(3))}));
  ASSERT_EQ(v.GetType(), VAR_LIST);
  EXPECT_EQ(v.Count(), 1);
  v = ReadStream(Cat({{3, 0, 0, 0}, I32(INT32_MAX), {1, 0, 0, 0}, Serialized(CTovVar(3))}));
  ASSERT_EQ(v.GetType(), VAR_LIST);
  EXPECT_EQ(v.Count(), 0);
}

// A refused list refuses the value it lies in: the stream reader fails the
// stream, so the bytes after the refusal are never read as the next value
// (the int32 77 written after it), and the buffer reader gives the value of
// a list refused at its header instead of one read on from inside it.
TEST(SerializedFormat, RefusedListRefusesTheWholeValue)
{
  Bytes deep;
  for (int i = 0; i <= kMaxSerializedNesting; ++i)
    deep.insert(deep.end(), {3, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0});
  deep = Cat({deep, Serialized(CTovVar(5))});
  const std::vector<std::pair<const char*, Bytes>> refused = {
      {"nested 65 deep", deep},
      {"count beyond the element budget", Cat({{3, 0, 0, 0}, I32(INT32_MAX), {1, 0, 0, 0}})},
      {"negative count", Cat({{3, 0, 0, 0}, I32(-5), {1, 0, 0, 0}})},
  };
  for (const auto& [name, inner] : refused) {
    SCOPED_TRACE(name);
    // [ "a", <refused>, 9 ] followed by the value 77.
    const Bytes value = Cat({{3, 0, 0, 0}, I32(3), {1, 0, 0, 0}, Serialized(CTovVar("a")), inner,
                             Serialized(CTovVar(9))});
    const Bytes stream = Cat({value, Serialized(CTovVar(77))});

    CTovMemInStream in(stream.data(), stream.size());
    CTovVar v = ReadVarFromStream(in);
    EXPECT_FALSE(in.Ok());
    ASSERT_EQ(v.GetType(), VAR_LIST);
    EXPECT_EQ(v.Count(), 0);
    CTovVar next = ReadVarFromStream(in);
    EXPECT_TRUE(next.IsText());
    EXPECT_EQ(next.Length(), 0);

    int32_t pos = 0;
    v = Read(stream, pos);
    ASSERT_EQ(v.GetType(), VAR_LIST);
    EXPECT_EQ(v.Count(), 0);
    EXPECT_EQ(v.Base(), 1);
    EXPECT_EQ(pos, 4);
  }

  // Lists that are merely cut short stay what they were: the elements read
  // in full, and the end of the stream.
  CTovVar list = List(1, {CTovVar("um"), CTovVar(2)});
  Bytes cut = Serialized(list);
  cut.pop_back();
  CTovMemInStream in(cut.data(), cut.size());
  CTovVar v = ReadVarFromStream(in);
  EXPECT_EQ(v.Count(), 1);
}

TEST(SerializedFormat, RoundTripThroughAFile)
{
  CTovVar value = List(1, {CTovVar("Relatório"), CTovVar(3.25), CTovVar(long(-7)), Binary("\0\1\2", 3),
                          List(0, {CTovVar(""), CTovVar()})});
  std::string path = testing::TempDir() + "serialize_roundtrip.bin";
  {
    CTovFileOutStream out;
    ASSERT_TRUE(out.Open(path.c_str()));
    EXPECT_TRUE(WriteVarToStream(out, value));
    EXPECT_TRUE(WriteVarToStream(out, CTovVar(11)));
    EXPECT_TRUE(out.Close());
  }
  CTovFileInStream in;
  ASSERT_TRUE(in.Open(path.c_str()));
  CTovVar back = ReadVarFromStream(in);
  EXPECT_EQ(Hex(Serialized(back)), Hex(Serialized(value)));
  EXPECT_EQ(ReadVarFromStream(in).ToInt(), 11);
  EXPECT_TRUE(ReadVarFromStream(in).IsText());  // past the end
  std::remove(path.c_str());
}

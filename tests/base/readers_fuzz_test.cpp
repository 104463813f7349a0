// Damaged bytes through the readers of outside data: random, truncated and
// bit-flipped serialised values and packed forms must read as some value (or
// the empty text), stay within their buffers, and cost bounded memory and time.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/bytestream.h"
#include "base/crc32.h"
#include "base/memory.h"
#include "base/messages.h"
#include "base/pack.h"
#include "base/serialize.h"

namespace {

using Bytes = std::string;

// Bytes is std::string here, and the length is passed explicitly so NULs survive.
Bytes Serialized(const CTovVar& v)
{
  CTovVar t = SerializeToText(v);
  return t.TextBuffer() ? Bytes(t.TextBuffer(), size_t(t.Length())) : Bytes();
}

CTovVar ToText(const Bytes& b)
{
  CTovVar t("");
  if (!b.empty())
    t.AppendText(b.data(), int32_t(b.size()));
  return t;
}

// Picks one of eight kinds. From depth 4 on, the modulus 7 excludes the list branch, so recursion
// stops.
CTovVar SampleValue(std::mt19937& g, int depth)
{
  switch (g() % (depth < 4 ? 8 : 7)) {
    case 0: {
      std::string s(g() % 40, 'x');
      for (auto& c : s)
        c = char(g());
      return ToText(s);
    }
    case 1:
      // Dividing by 7 gives fractional doubles across the int32 range.
      return CTovVar(double(int32_t(g())) / 7.0);
    case 2: {
      PackedDate d;
      d.day = int8_t(g() % 31 + 1);
      d.month = int8_t(g() % 12 + 1);
      d.year = int16_t(1990 + g() % 60);
      return CTovVar(d);
    }
    case 3:
      return CTovVar(int(g()));
    case 4:
      // Joins two 32-bit draws into one 64-bit value.
      return CTovVar(long(int64_t(uint64_t(g()) << 32 | g())));
    case 5:
      return CTovVar();
    case 6: {
      int32_t n = int32_t(g() % 20);
      if (n == 0)
        return CTovVar(MakeBlob(0, nullptr));
      void* block = BlobAlloc(size_t(n));
      for (int32_t i = 0; i < n; ++i)
        static_cast<char*>(block)[i] = char(g());
      return CTovVar(MakeBlob(n, block));
    }
    default: {
      // A new empty list whose base is drawn from -2 to 2.
      CTovVar list(ListDim{0, int8_t(int(g() % 5) - 2)});
      int n = int(g() % 6);
      for (int i = 0; i < n; ++i)
        list.Append(SampleValue(g, depth + 1));
      return list;
    }
  }
}

// Truncation, bit flips and words replaced by extreme counts and lengths.
Bytes Mutate(Bytes b, std::mt19937& g)
{
  static const uint32_t extremes[] = {0x7FFFFFFF, 0xFFFFFFFF, 0x80000000, 0x40000000, 0x00010000, 3, 0};
  int rounds = 1 + int(g() % 4);
  // Stops early once truncation has emptied the buffer.
  for (int r = 0; r < rounds && !b.empty(); ++r) {
    size_t at = g() % b.size();
    switch (g() % 4) {
      case 0:
        // Truncates at a random point, which may be 0.
        b.resize(at);
        break;
      case 1:
        b[at] = char(b[at] ^ (1 << (g() % 8)));
        break;
      case 2:
        // Skipped when fewer than four bytes remain after the position.
        if (at + 4 <= b.size()) {
          uint32_t v = extremes[g() % 7];
          for (int i = 0; i < 4; ++i)
            b[at + size_t(i)] = char(v >> (8 * i));
        }
        break;
      default:
        b[at] = char(g());
        break;
    }
  }
  return b;
}

}  // namespace

TEST(ReadersFuzz, SerializedValuesSurviveDamage)
{
  std::mt19937 g(20240531);
  for (int i = 0; i < 20000; ++i) {
    Bytes b;
    // Every tenth input is raw bytes below 12, so most tags are defined but the layouts are
    // arbitrary.
    if (i % 10 == 0) {
      b.resize(g() % 64);
      for (auto& c : b)
        c = char(g() % 12);  // mostly valid tags
    } else {
      b = Mutate(Serialized(SampleValue(g, 0)), g);
    }
    // The start may equal the size, which checks a read at the very end.
    int32_t start = int32_t(b.empty() ? 0 : g() % (b.size() + 1));
    int32_t pos = start;
    CTovVar v;
    ReadVarFromBuffer(b.data(), int32_t(b.size()), v, &pos);
    // The reader moves only forward and never past the buffer's end.
    ASSERT_GE(pos, start);
    ASSERT_LE(pos, int32_t(b.size()));

    // What was read writes and reads back to the same bytes.
    Bytes again = Serialized(v);
    CTovVar w;
    int32_t p2 = 0;
    ReadVarFromBuffer(again.data(), int32_t(again.size()), w, &p2);
    ASSERT_EQ(p2, int32_t(again.size()));
    ASSERT_EQ(Serialized(w), again);

    // The stream reader always starts at byte 0, not at start.
    CTovMemInStream s(b.data(), b.size());
    CTovVar fromStream = ReadVarFromStream(s);
    Bytes streamed = Serialized(fromStream);
    CTovMemInStream s2(streamed.data(), streamed.size());
    ASSERT_EQ(Serialized(ReadVarFromStream(s2)), streamed);
  }
}

TEST(ReadersFuzz, PackedFormsSurviveDamage)
{
  int shown = 0;
  // Counts messages; none are expected because UnpackData is called with false.
  SetMessageAnswerHook([&](const char*, const char*, int32_t) {
    ++shown;
    return int32_t(ANSWER_OK);
  });
  std::mt19937 g(77);
  std::vector<Bytes> samples;
  for (int k = 0; k < 3; ++k) {
    std::string s;
    // Samples of at least 3000, 5000 and 7000 bytes. About one record in three ends in a random
    // byte instead of " ok".
    while (s.size() < 3000 + 2000 * size_t(k))
      s += "registro " + std::to_string(g() % 300) + (g() % 3 ? " ok\r\n" : std::string(1, char(g())));
    samples.push_back(s);
  }
  std::vector<Bytes> forms;
  for (const Bytes& s : samples)
    for (int method : {1, 2, 3}) {
      CTovVar p = PackData(ToText(s), method);
      forms.emplace_back(p.TextBuffer(), size_t(p.Length()));
    }

  for (int i = 0; i < 6000; ++i) {
    // Cycles through the nine forms (three samples × three methods).
    const Bytes& original = forms[size_t(i) % forms.size()];
    Bytes damaged = Mutate(original, g);
    if (i % 7 == 0 && damaged.size() >= 6) {  // keep the total in step so the data is reached
      uint32_t n = uint32_t(damaged.size());
      // Writes the damaged size into bytes 2–5 as the little-endian total.
      for (int k = 0; k < 4; ++k)
        damaged[2 + size_t(k)] = char(n >> (8 * k));
    }
    CTovVar back = UnpackData(ToText(damaged), false);
    ASSERT_TRUE(back.IsText());
    if (back.Length() > 0) {
      // Only a form whose bytes check out is accepted.
      const uint8_t* h = reinterpret_cast<const uint8_t*>(damaged.data());
      // CRC from bytes 6–9 and unpacked length from bytes 10–13. An accepted result must match
      // both.
      uint32_t crc = uint32_t(h[6]) | uint32_t(h[7]) << 8 | uint32_t(h[8]) << 16 | uint32_t(h[9]) << 24;
      int32_t n = int32_t(uint32_t(h[10]) | uint32_t(h[11]) << 8 | uint32_t(h[12]) << 16 | uint32_t(h[13]) << 24);
      ASSERT_EQ(back.Length(), n);
      ASSERT_EQ(Crc32(back.TextBuffer(), size_t(n), 0), crc);
    }
  }
  EXPECT_EQ(shown, 0);
  SetMessageAnswerHook(nullptr);
}

TEST(ReadersFuzz, LzwDecoderOnNoise)
{
  std::mt19937 g(5);
  std::vector<uint8_t> in(6000), out(20000);
  for (int i = 0; i < 300; ++i) {
    size_t n = g() % in.size();
    for (size_t k = 0; k < n; ++k)
      in[k] = uint8_t(i % 2 ? g() : g() % 16);  // small codes reach unused entries often
    MemByteStream a, b;
    a.Init(in.data(), int32_t(n));
    // A random output limit below 20000 often cuts the decoder off.
    b.Init(out.data(), int32_t(g() % out.size()));
    LzwDecode(a, b);
    // Output must never pass the limit, whatever the input.
    ASSERT_LE(b.position, b.limit);
  }
}

// The packed-data format: header bytes written by hand, the LZW coder against
// a code stream worked out from its rules, bzip2 against the bzip2 command,
// the refusals of damaged forms, and CRC-32 against zlib.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/crc32.h"
#include "base/memory.h"
#include "base/messages.h"
#include "base/pack.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copies a text value's bytes into a vector using its stored length, so NUL bytes are kept. A null
// text buffer gives the empty vector, which lets empty results compare equal to {}.
Bytes FromText(const CTovVar& t)
{
  const uint8_t* p = reinterpret_cast<const uint8_t*>(t.TextBuffer());
  return p ? Bytes(p, p + t.Length()) : Bytes();
}

// Builds a text value holding exactly these bytes, NULs included, because the length is passed
// explicitly. Empty input skips the append and yields the empty text.
CTovVar ToText(const Bytes& b)
{
  CTovVar t("");
  if (!b.empty())
    t.AppendText(reinterpret_cast<const char*>(b.data()), int32_t(b.size()));
  return t;
}

// Least significant byte first. For example, 0x00000413 gives {0x13, 0x04, 0x00, 0x00}.
Bytes Le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// Lays out the 16-byte packed header: mark 0x10, method byte, little-endian total length, CRC-32
// and unpacked length, then two zero bytes. The total counts the header too, so one stored byte
// gives 16 + 1 = 17.
Bytes Header(uint8_t method, uint32_t total, uint32_t crc, uint32_t unpacked)
{
  Bytes h = {0x10, method};
  for (const Bytes& f : {Le32(total), Le32(crc), Le32(unpacked)})
    h.insert(h.end(), f.begin(), f.end());
  h.insert(h.end(), {0, 0});
  return h;
}

// Takes a by value so the joined vector is built in that copy and returned.
Bytes Cat(Bytes a, const Bytes& b)
{
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Reads the whole file as binary. A missing fixture gives an empty vector, which the size
// assertions then reject.
Bytes ReadFile(const std::string& path)
{
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const Bytes& b)
{
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// The same seed always gives the same bytes, because mt19937's sequence is fixed by the standard;
// each byte is the low 8 bits of one draw.
Bytes RandomBytes(size_t n, uint32_t seed)
{
  std::mt19937 g(seed);
  Bytes b(n);
  for (auto& c : b)
    c = uint8_t(g());
  return b;
}

// Text-like bytes that repeat enough for LZW to fill its table.
Bytes Wordy(size_t n, uint32_t seed)
{
  static const char* words[] = {"cliente ", "nota ", "fiscal ", "valor ", "total ", "pedido ", "R$ ", "\r\n"};
  std::mt19937 g(seed);
  std::string s;
  // Adds a random word, plus a number below 1000 on one draw in five, until n bytes are reached.
  // The resize then cuts the last word, so the data may end mid-word.
  while (s.size() < n) {
    uint32_t r = g();
    s += words[r % 8];
    if (r % 5 == 0)
      s += std::to_string(r % 1000);
  }
  s.resize(n);
  return Bytes(s.begin(), s.end());
}

// room is the size of the output buffer. Running past it sets overflow and fails the test, and the
// final position gives the number of code bytes written.
Bytes LzwEncoded(const Bytes& in, size_t room)
{
  Bytes out(room);
  MemByteStream i, o;
  i.Init(const_cast<uint8_t*>(in.data()), int32_t(in.size()));
  o.Init(out.data(), int32_t(out.size()));
  LzwEncode(i, o);
  EXPECT_EQ(o.overflow, 0);
  out.resize(size_t(o.position));
  return out;
}

// The output is sized to limit and then cut to wherever the decoder stopped, so at most limit
// bytes come back.
Bytes LzwDecoded(const Bytes& in, size_t limit)
{
  Bytes out(limit);
  MemByteStream i, o;
  i.Init(const_cast<uint8_t*>(in.data()), int32_t(in.size()));
  o.Init(out.data(), int32_t(out.size()));
  LzwDecode(i, o);
  out.resize(size_t(o.position));
  return out;
}

// Records the message boxes instead of showing them.
class MessageLog {
 public:
  // There is only one hook. Its destructor clears it, so two logs must never be alive at once, or
  // the inner one's destruction silences the outer one.
  MessageLog()
  {
    SetMessageAnswerHook([this](const char* message, const char* caption, int32_t style) {
      messages.push_back(message);
      captions.push_back(caption);
      styles.push_back(style);
      return int32_t(ANSWER_OK);
    });
  }
  ~MessageLog() { SetMessageAnswerHook(nullptr); }
  std::vector<std::string> messages, captions;
  std::vector<int32_t> styles;
};

// Discards the shell's output and treats exit status 0 as "command found".
bool HaveCommand(const char* name)
{
  std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// Compared byte for byte with what UnpackData shows, accents included, so these must match the
// library's text exactly.
const char* const kBadVersion = "Versão inválida dos dados compactados.";
const char* const kBadSize = "Tamanho dos dados compactados inválido.";
const char* const kBadLength = "Dados descompactados não possuem o mesmo tamanho dos dados originais.";
const char* const kCorrupt = "Dados compactados corrompidos.";

}  // namespace

// ---- CRC-32 -------------------------------------------------------------------------

TEST(Crc32, StandardValuesAndContinuation)
{
  // 0xCBF43926 is the standard CRC-32 check value for "123456789". Both argument orders of Crc32
  // must produce it.
  EXPECT_EQ(Crc32(0u, "123456789", 9u), 0xCBF43926u);
  EXPECT_EQ(Crc32("123456789", 9, 0), 0xCBF43926u);
  // A null pointer with a nonzero length returns the start value instead of reading.
  EXPECT_EQ(Crc32(0u, nullptr, 5u), 0u);
  // Continuation: the CRC of "ab", passed as the start value for "c", equals the CRC of "abc".
  EXPECT_EQ(Crc32(0u, "abc", 3u), Crc32(Crc32(0u, "ab", 2u), "c", 1u));
  // No bytes leaves the start value unchanged.
  EXPECT_EQ(Crc32(0x12345678u, "", 0u), 0x12345678u);
  const uint32_t* table = GetCrcTable();
  EXPECT_EQ(table[0], 0u);
  EXPECT_EQ(table[1], 0x77073096u);
  EXPECT_EQ(table[255], 0x2D02EF8Du);
}

TEST(Crc32, AgreesWithZlib)
{
  Bytes data = RandomBytes(1 << 20, 7);
  std::mt19937 g(11);
  for (int i = 0; i < 3000; ++i) {
    size_t offset = g() % 64;
    // The first 2000 lengths are short. The rest reach up to the buffer size minus 64, so offset +
    // length stays inside the buffer. A random start value also checks continuation against zlib.
    size_t length = i < 2000 ? g() % 700 : g() % (data.size() - 64);
    uint32_t start = g();
    ASSERT_EQ(Crc32(data.data() + offset, length, start), uint32_t(crc32(start, data.data() + offset, uInt(length))))
        << "offset " << offset << " length " << length;
  }
}

// ---- packed form: golden bytes ------------------------------------------------------

TEST(PackData, OneByteIsStoredEvenWhenLzwIsAsked)
{
  // One code and the padding code take 3 bytes, more than the 1 to pack.
  Bytes expected = Cat(Header(1, 17, 0xD3D99E8B, 1), {'A'});
  // Every requested method gives method byte 1 (stored). The form records what was done, not what
  // was asked for.
  for (int method : {1, 2, 3}) {
    SCOPED_TRACE(method);
    CTovVar packed = PackData(CTovVar("A"), method);
    EXPECT_EQ(FromText(packed), expected);
    EXPECT_STREQ(UnpackData(packed, false).GetText(), "A");
  }
}

TEST(PackData, ThreeEqualBytesKeepLzw)
{
  // 'A' is the single-byte string at entry 0x040; "AA" is added at 0x144:
  // codes 040 and 144 fill the three bytes exactly.
  Bytes expected = Cat(Header(2, 19, 0x66A031A7, 3), {0x04, 0x01, 0x44});
  // Total 19 = the 16-byte header plus three code bytes, two 12-bit codes.
  CTovVar packed = PackData(CTovVar("AAA"), 2);
  EXPECT_EQ(FromText(packed), expected);
  // Decodes the hand-written bytes rather than the packed result, so the decoder is checked on its
  // own.
  EXPECT_STREQ(UnpackData(ToText(expected), false).GetText(), "AAA");
}

TEST(PackData, ARunOfAThousandBytes)
{
  // The string lengths sum to 1 + 2 + … + 44 = 990, plus 10 gives 1000. 46 codes at 12 bits each
  // take 69 bytes.
  Bytes run(1000, 'A');
  // 45 codes (strings of 1 … 44 bytes, then 10) and the padding code.
  Bytes codes = {
      0x04, 0x01, 0x44, 0xA7, 0xCD, 0x3E, 0x89, 0x48, 0x04, 0x18, 0xAF, 0x9B, 0xE1, 0x45, 0xA0, 0x27, 0xFE, 0x40,
      0x97, 0x48, 0xE7, 0xF5, 0x9D, 0xA2, 0x35, 0xDB, 0xD6, 0x8A, 0x8D, 0x90, 0xB9, 0x2F, 0x3F, 0x1C, 0xA3, 0x71,
      0x31, 0xF5, 0xF5, 0x7C, 0xD3, 0xE8, 0xF7, 0xAD, 0xCA, 0x4D, 0x1B, 0x55, 0x8E, 0xF1, 0xA4, 0x79, 0xBE, 0x79,
      0x37, 0xC7, 0x26, 0x4E, 0xD6, 0xD1, 0xC7, 0x56, 0x45, 0xBB, 0x8D, 0x60, 0x5A, 0x00, 0x00};
  CTovVar packed = PackData(ToText(run), 2);
  EXPECT_EQ(FromText(packed), Cat(Header(2, 16 + 69, 0x51A02E01, 1000), codes));
  EXPECT_EQ(FromText(UnpackData(packed, false)), run);
}

TEST(PackData, LzwMatchesTheCoderOnATableFillingSample)
{
  // 48000 bytes whose code stream was worked out from the coder's rules: the
  // table fills (3840 strings added) long before the end.
  Bytes input = ReadFile(VANTIRO_TEST_FIXTURES "/lzw_sample.bin");
  Bytes codes = ReadFile(VANTIRO_TEST_FIXTURES "/lzw_sample.lzw");
  ASSERT_EQ(input.size(), 48000u);
  ASSERT_EQ(codes.size(), 14208u);
  // Room equal to the input size is enough here. Needing more would show as an overflow inside
  // LzwEncoded.
  Bytes ours = LzwEncoded(input, input.size());
  ASSERT_EQ(ours.size(), codes.size());
  // Compares byte by byte so a failure names the first differing byte instead of printing both
  // buffers.
  for (size_t i = 0; i < codes.size(); ++i)
    ASSERT_EQ(ours[i], codes[i]) << "first difference at byte " << i;
  EXPECT_EQ(LzwDecoded(codes, input.size()), input);

  CTovVar packed = PackData(ToText(input), 2);
  // The header CRC is computed with zlib's crc32, independent of the library's Crc32.
  EXPECT_EQ(FromText(packed), Cat(Header(2, 16 + 14208, crc32(0, input.data(), 48000), 48000), codes));
}

TEST(PackData, OtherTagsAndEmptyValues)
{
  // With messages requested (true), none of these inputs may show one.
  MessageLog log;
  // The empty text packs to the empty text, not to a bare header.
  EXPECT_EQ(PackData(CTovVar(""), 2).Length(), 0);
  EXPECT_TRUE(PackData(CTovVar(""), 2).IsText());
  // Values that are neither text nor binary, and a zero-length binary, pack to nothing.
  EXPECT_EQ(PackData(CTovVar(5), 1).Length(), 0);
  EXPECT_EQ(PackData(CTovVar(MakeBlob(0, nullptr)), 1).Length(), 0);
  EXPECT_EQ(UnpackData(CTovVar(""), true).Length(), 0);
  EXPECT_EQ(UnpackData(CTovVar(7), true).Length(), 0);
  EXPECT_TRUE(log.messages.empty());
}

TEST(PackData, BinaryValuesPackTheirBlock)
{
  Bytes data = Wordy(5000, 3);
  void* block = BlobAlloc(data.size());
  std::memcpy(block, data.data(), data.size());
  CTovVar binary(MakeBlob(int32_t(data.size()), block));
  for (int method : {1, 2, 3}) {
    CTovVar packed = PackData(binary, method);
    // Byte 1 of the form is the method byte. This compressible sample keeps the method asked for.
    EXPECT_EQ(uint8_t(packed.GetChar(1)), method);
    CTovVar back = UnpackData(packed, false);
    // The form does not record the original type, so a packed binary unpacks as text.
    EXPECT_TRUE(back.IsText());
    EXPECT_EQ(FromText(back), data);
  }
}

// ---- LZW round trips ------------------------------------------------------------------

TEST(Lzw, RoundTrips)
{
  struct Case {
    const char* name;
    Bytes data;
  } cases[] = {
      {"empty", {}},
      {"one byte", {'x'}},
      {"KwKwK", {'A', 'B', 'A', 'B', 'A', 'B', 'A'}},
      {"all byte values", [] {
         Bytes b;
         // Since 7 is odd, i * 7 modulo 256 runs through every byte value once per 256 steps. 512
         // steps give each value twice.
         for (int i = 0; i < 512; ++i)
           b.push_back(uint8_t(i * 7));
         return b;
       }()},
      {"table filled by text", Wordy(300000, 1)},
      {"table filled by noise", RandomBytes(20000, 2)},
      {"long run", Bytes(3000000, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // At worst each input byte costs one 12-bit code (1.5 bytes), plus a padding code. 2n + 16
    // covers that.
    Bytes codes = LzwEncoded(c.data, c.data.size() * 2 + 16);
    // Empty input writes no codes, not even padding.
    if (c.data.empty()) {
      EXPECT_TRUE(codes.empty());
    }
    // Codes are written in pairs of 12 bits per 3 bytes. An odd count gets a padding code, so the
    // length is always a multiple of 3.
    EXPECT_EQ(codes.size() % 3, 0u);
    // A limit of exactly the input size cuts off whatever the padding code decodes to.
    Bytes back = LzwDecoded(codes, c.data.size());
    EXPECT_TRUE(back == c.data);
    // With room to spare, the padding code's string shows behind the data.
    Bytes more = LzwDecoded(codes, c.data.size() + 5000);
    ASSERT_GE(more.size(), c.data.size());
    EXPECT_TRUE(std::equal(c.data.begin(), c.data.end(), more.begin()));
  }
}

TEST(Lzw, CodersRunOnSeveralThreadsAtOnce)
{
  Bytes data = Wordy(200000, 9);
  // The reference form is made once on the main thread and then compared in every thread.
  Bytes expected = FromText(PackData(ToText(data), 2));
  // Uses int rather than bool because vector<bool> packs bits, and threads writing neighbouring
  // elements would race.
  std::vector<int> ok(6, 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < ok.size(); ++t)
    threads.emplace_back([&, t] {
      bool good = true;
      for (int round = 0; round < 5; ++round) {
        CTovVar packed = PackData(ToText(data), 2);
        // Short-circuiting stops the comparisons after the first mismatch in a thread.
        good = good && FromText(packed) == expected && FromText(UnpackData(packed, false)) == data;
      }
      ok[t] = good;
    });
  for (auto& th : threads)
    th.join();
  for (int v : ok)
    EXPECT_TRUE(v);
}

// ---- bzip2 ------------------------------------------------------------------------------

TEST(PackData, SmallRandomDataIsStoredByBzip2)
{
  // Random bytes do not shrink, so method 3 falls back to stored: method 1 and total 16 + 100 =
  // 116.
  Bytes data = RandomBytes(100, 5);
  CTovVar packed = PackData(ToText(data), 3);
  EXPECT_EQ(FromText(packed), Cat(Header(1, 116, crc32(0, data.data(), 100), 100), data));
}

TEST(PackData, Bzip2PayloadIsAStandardStream)
{
  if (!HaveCommand("bzip2"))
    GTEST_SKIP() << "bzip2 command not installed";
  // bzip2 level 5 uses 500 000-byte blocks, so 2.5 MB spans several of them.
  Bytes data = Wordy(2500000, 4);  // several 500 000-byte blocks
  CTovVar packed = PackData(ToText(data), 3);
  Bytes form = FromText(packed);
  ASSERT_EQ(form[1], 3);
  // The bzip2 stream starts right after the 16-byte header.
  Bytes payload(form.begin() + 16, form.end());

  std::string dir = testing::TempDir();
  // The gtest temporary directory path ends in a separator, so names are appended directly.
  std::string ours = dir + "pack_test_ours.bz2", plain = dir + "pack_test_plain", theirs = dir + "pack_test_theirs.bz2";
  WriteFile(ours, payload);
  WriteFile(plain, data);
  // -dc decompresses to standard output, written beside the plain file.
  ASSERT_EQ(std::system(("bzip2 -dc '" + ours + "' > '" + plain + ".back'").c_str()), 0);
  EXPECT_TRUE(ReadFile(plain + ".back") == data);

  // The same block size gives the same stream.
  ASSERT_EQ(std::system(("bzip2 -5 -c '" + plain + "' > '" + theirs + "'").c_str()), 0);
  // The command's level-5 output must be byte-identical to the payload.
  Bytes made = ReadFile(theirs);
  EXPECT_TRUE(made == payload);

  // A stream made by the command, wrapped in a header, unpacks.
  Bytes wrapped = Cat(Header(3, uint32_t(16 + made.size()), crc32(0, data.data(), uInt(data.size())),
                             uint32_t(data.size())),
                      made);
  EXPECT_TRUE(FromText(UnpackData(ToText(wrapped), false)) == data);
  // Removes the temporary files; failures to remove are ignored.
  for (const std::string& f : {ours, plain, plain + ".back", theirs})
    std::remove(f.c_str());
}

// ---- damaged forms ---------------------------------------------------------------------

TEST(UnpackData, RefusesDamagedForms)
{
  // Each form is packed from the same 20000 bytes; the assertions make sure LZW and bzip2 were
  // really used.
  Bytes data = Wordy(20000, 6);
  Bytes stored = FromText(PackData(ToText(data), 1));
  Bytes lzw = FromText(PackData(ToText(data), 2));
  Bytes bz = FromText(PackData(ToText(data), 3));
  ASSERT_EQ(lzw[1], 2);
  ASSERT_EQ(bz[1], 3);

  // Overwrites bytes at an offset in a copy of the form.
  auto with = [](Bytes b, size_t at, std::initializer_list<uint8_t> v) {
    std::copy(v.begin(), v.end(), b.begin() + long(at));
    return b;
  };
  // Drops the last n bytes but leaves the header alone, so the total no longer matches the size.
  auto cut = [](Bytes b, size_t n) {
    b.resize(b.size() - n);
    return b;
  };
  // Truncates and rewrites the total length (bytes 2–5) so the size check passes and damage is
  // found later.
  auto resized = [&](Bytes b, size_t n) {  // total length kept in step
    b.resize(n);
    Bytes t = Le32(uint32_t(n));
    std::copy(t.begin(), t.end(), b.begin() + 2);
    return b;
  };
  // Offsets follow the header layout: byte 1 is the method, 6–9 the CRC, 10–13 the unpacked
  // length, and data starts at 16. Adding 1 to byte 11 adds 256 to the length.
  struct Case {
    const char* name;
    Bytes form;
    const char* message;
  } cases[] = {
      {"format mark 0x11", with(stored, 0, {0x11}), kBadVersion},
      {"one byte cut off", cut(stored, 1), kBadSize},
      {"shorter than a header", {0x10, 1, 5, 0, 0, 0}, kBadSize},
      {"stored data byte changed", with(stored, 100, {uint8_t(stored[100] ^ 1)}), kCorrupt},
      {"stored data cut short", resized(stored, 1000), kBadLength},
      {"unpacked length 256 more", with(lzw, 11, {uint8_t(lzw[11] + 1)}), kBadLength},
      {"negative unpacked length", with(lzw, 10, {0xFF, 0xFF, 0xFF, 0xFF}), kBadLength},
      {"absurd unpacked length", with(lzw, 10, {0xFF, 0xFF, 0xFF, 0x7F}), kBadLength},
      {"absurd stored length", with(stored, 10, {0x00, 0x00, 0x00, 0x50}), kBadLength},
      {"stored CRC changed", with(lzw, 6, {uint8_t(lzw[6] ^ 0x80)}), kCorrupt},
      {"bzip2 stream cut", resized(bz, bz.size() - 10), kBadLength},
      {"bzip2 stream damaged", with(bz, 60, {uint8_t(bz[60] ^ 0xFF)}), kBadLength},
      {"bzip2 length one less", with(bz, 10, {uint8_t(bz[10] - 1)}), kBadLength},
      {"unknown method", with(stored, 1, {9}), kCorrupt},
      {"method made by an unknown PackData method", FromText(PackData(ToText(data), 7)), kBadSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // First pass: without messages requested, the refusal must be silent.
      MessageLog quiet;
      EXPECT_EQ(UnpackData(ToText(c.form), false).Length(), 0);
      EXPECT_TRUE(quiet.messages.empty());
    }
    // Built only after quiet is destroyed, because each destructor clears the single hook.
    MessageLog log;
    CTovVar back = UnpackData(ToText(c.form), true);
    EXPECT_TRUE(back.IsText());
    EXPECT_EQ(back.Length(), 0);
    ASSERT_EQ(log.messages.size(), 1u);
    EXPECT_EQ(log.messages[0], c.message);
    EXPECT_EQ(log.captions[0], "TOV Software");
    // The exact style value expected for these message boxes.
    EXPECT_EQ(log.styles[0], 0x804);
  }
}

TEST(UnpackData, UnknownMethodWithZeroCrcGivesTheEmptyTextQuietly)
{
  // Unlike the "unknown method" case, which keeps a real CRC and is reported corrupt, a zero CRC
  // field gives the empty text with no message. Zero is also the CRC-32 of no bytes from start 0,
  // as the continuation check above shows.
  MessageLog log;
  Bytes form = Cat(Header(9, 20, 0, 4), {1, 2, 3, 4});
  EXPECT_EQ(UnpackData(ToText(form), true).Length(), 0);
  EXPECT_TRUE(log.messages.empty());
}

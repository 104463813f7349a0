#pragma once
// Object types and a fill kind that exist only in the form tests, so the
// stream framing is tested apart from the real kinds (which bring their own
// golden bytes). Their layouts match tests/fixtures/make_form_streams.py:
// type 901 has no type part and no fill; type 902 has int32 corner, then
// (from version 0x2005) double minimum, and a fill; fill kind 901 is int32
// colour and a serialised text after the kind. Include in one file per test
// program: the entries register themselves. The fuzz harness uses them too.

#include <cstdint>
#include <string>

#include "base/bytestream.h"
#include "base/serialize.h"
#include "reports/form.h"
#include "reports/objecttypes.h"

namespace formkinds {

constexpr int32_t kPlain = 901;
constexpr int32_t kBoxed = 902;
constexpr int32_t kTestFill = 901;

class TestFill : public CTF_Fill {
 public:
  explicit TestFill(CTF_Graphic* owner) : CTF_Fill(owner, kTestFill) {}
  bool Write(CTovOutStream& out) override
  {
    return CTF_Fill::Write(out) && out.WriteUInt32(colour) && WriteVarToStream(out, text);
  }
  bool Read(CTovInStream& in) override
  {
    if (!in.ReadUInt32(colour))
      return false;
    text = ReadVarFromStream(in);
    return in.Ok() && text.IsText();
  }
  uint32_t colour = 0;
  CTovVar text{""};
};

class Plain : public CTF_Graphic {
 public:
  Plain(CTF_Form* form, CTF_Class* cls) : CTF_Graphic(form, cls, kPlain) {}
};

class Boxed : public CTF_Graphic {
 public:
  Boxed(CTF_Form* form, CTF_Class* cls) : CTF_Graphic(form, cls, kBoxed) { SetFill(new TestFill(this)); }
  bool ReadExtra(CTovInStream& in) override
  {
    minimum = 0;
    return in.ReadInt32(corner) && (form->header.version < kFormVersionAfterMacro || in.ReadDouble(minimum));
  }
  bool WriteExtra(CTovOutStream& out) override { return out.WriteInt32(corner) && out.WriteDouble(minimum); }
  int32_t corner = 0;
  double minimum = 0;
};

inline CTF_Graphic* MakePlain(CTF_Form* form, CTF_Class* cls) { return new Plain(form, cls); }
inline CTF_Graphic* MakeBoxed(CTF_Form* form, CTF_Class* cls) { return new Boxed(form, cls); }
inline CTF_Fill* MakeTestFill(CTF_Graphic* owner) { return new TestFill(owner); }

static ObjectTypeEntry gPlainEntry(kPlain, "&Plano", &MakePlain, false);
static ObjectTypeEntry gBoxedEntry(kBoxed, "&Caixa", &MakeBoxed, true);
static FillTypeEntry gTestFillEntry(kTestFill, "&Teste", &MakeTestFill);

inline std::string Written(CTF_Form& form)
{
  CTovMemOutStream out;
  form.Write(out);
  return out.Bytes();
}

inline bool ReadBytes(CTF_Form& form, const std::string& bytes)
{
  CTovMemInStream in(bytes.data(), bytes.size());
  return form.Read(in);
}

inline std::string ErrorOf(const CTF_Form& form) { return form.ReadError().GetText(); }

}  // namespace formkinds

#ifdef VANTIRO_TEST_FIXTURES
#include <fstream>
#include <iterator>

namespace formkinds {

// A stream made by tests/fixtures/make_form_streams.py.
inline std::string Fixture(const std::string& name)
{
  std::ifstream f(std::string(VANTIRO_TEST_FIXTURES "/form_streams/") + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace formkinds
#endif

// Update-server answers: a ".ver" is one serialised value, a ".pz1" packed
// data. Both come from outside; neither reader may crash, hang or build more
// than the input can justify.
#include <cstddef>
#include <cstdint>

#include "base/pack.h"
#include "base/serialize.h"
#include "base/tovvar.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const char* bytes = reinterpret_cast<const char*>(data);
  CTovVar value;
  int32_t position = 0;
  ReadVarFromBuffer(bytes, static_cast<int32_t>(size), value, &position);

  if (size == 0) return 0;
  CTovVar packed("");
  packed.AppendText(bytes, static_cast<int32_t>(size));
  CTovVar unpacked = UnpackData(packed, false);
  return 0;
}

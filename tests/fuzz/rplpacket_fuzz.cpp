// Replication packets come from a server or a file: every check the applier
// makes before it looks at a table runs here on outside bytes. The first
// byte chooses what the rest is: a whole packet, a serialised inner list
// (so that the checks of the entries are reached without a valid bzip2
// stream), or a packed body.
#include <ibase.h>

#include <cstddef>
#include <cstdint>

#include "base/serialize.h"
#include "base/text.h"
#include "base/tovvar.h"
#include "database/rplpacket.h"

namespace {

const int32_t kColumnTypes[] = {SQL_TEXT,      SQL_VARYING,   SQL_BLOB,  SQL_TIMESTAMP, SQL_TYPE_DATE,
                                SQL_TYPE_TIME, SQL_LONG + 1,  SQL_INT64, SQL_DOUBLE,    SQL_SHORT};

// Every content value against every kind of column, as the applier does
// once it knows the column.
void CheckValues(const CTovVar& inner)
{
  for (int32_t i = 2; i <= inner.Count(); ++i) {
    const CTovVar& entry = inner.Item(inner.Base() + i - 1);
    if (!entry.IsList() || entry.Count() < 7)
      continue;
    const CTovVar& contents = entry.Item(entry.Base() + 6);
    if (!contents.IsList())
      continue;
    for (int32_t k = 0; k < contents.Count(); ++k) {
      const CTovVar& pair = contents.Item(contents.Base() + k);
      if (!pair.IsList() || pair.Count() < 2)
        continue;
      for (int32_t type : kColumnTypes)
        PacketValueFitsColumnType(type, pair.Item(pair.Base() + 1));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 1 || size > (1u << 20))
    return 0;
  const char* bytes = reinterpret_cast<const char*>(data) + 1;
  const int32_t length = static_cast<int32_t>(size - 1);
  CTovVar text = BytesToText(bytes, length);
  bool unreadable = false;
  CTovVar inner;
  switch (data[0] % 3) {
    case 0: {
      PacketOuter outer;
      if (!ReadPacketOuter(text, outer, unreadable) &&
          !ReadPacketEntries(outer.body, false, inner, unreadable))
        CheckValues(inner);
      break;
    }
    case 1: {
      ReadVarFromBuffer(bytes, length, inner, nullptr);
      if (!CheckPacketEntries(inner))
        CheckValues(inner);
      break;
    }
    default:
      if (!ReadPacketEntries(text, false, inner, unreadable))
        CheckValues(inner);
  }
  return 0;
}

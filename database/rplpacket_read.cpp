// Reading a received replication packet: its outer list and its entries,
// checked before any table is looked at, and the helpers the other
// replication files share for reading lists and the log.
#include "database/rplpacket.h"

#include <ibase.h>

#include <cctype>
#include <cstring>

#include "base/columnvalue.h"
#include "base/pack.h"
#include "base/serialize.h"
#include "base/text.h"
#include "database/replication.h"
#include "database/rplpacket_internal.h"
#include "database/sqltext.h"
#include "database/tovtable.h"

// The product code packets carry and check; the application object sets it
// again from the product name.
int32_t gProductCode = 9;

namespace rplpacket {

const char* const kHeaderMark = "XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX";
const char* const kVersionMismatch = "Versão dos dados de replicação não confere com a versão do executável";
const char* const kDamaged = "Erro nos dados da replicação";
const char* const kTooLarge = "Pacote de replicação grande demais";

const CTovVar* Element(const CTovVar& list, int32_t k)
{
  if (!list.IsList() || k < 1 || k > list.Count())
    return nullptr;
  return &list.Item(list.Base() + k - 1);
}

CTovVar& ElementRef(CTovVar& list, int32_t k) { return list.Item(list.Base() + k - 1); }

bool EqualsIgnoringCase(const char* a, const char* b)
{
  for (; *a && *b; ++a, ++b)
    if (std::toupper(static_cast<unsigned char>(*a)) != std::toupper(static_cast<unsigned char>(*b)))
      return false;
  return *a == *b;
}

namespace {

bool AllDigits(const CTovVar& text, int32_t length)
{
  if (!text.IsText() || text.Length() != length)
    return false;
  const char* p = text.GetText();
  for (int32_t i = 0; i < length; ++i)
    if (!std::isdigit(static_cast<unsigned char>(p[i])))
      return false;
  return true;
}

int DigitsValue(const char* p, int n)
{
  int v = 0;
  for (int i = 0; i < n; ++i)
    v = v * 10 + (p[i] - '0');
  return v;
}

bool AllZeros(const char* p, int n)
{
  for (int i = 0; i < n; ++i)
    if (p[i] != '0')
      return false;
  return true;
}

// YYYYMMDD: no date at all, or a day of the calendar the database can store.
bool IsCalendarDay(int year, int month, int day)
{
  return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month);
}

bool ValidDigitsDate(const char* p)
{
  return AllZeros(p, 8) || IsCalendarDay(DigitsValue(p, 4), DigitsValue(p + 4, 2), DigitsValue(p + 6, 2));
}

// hhmmss of one day.
bool ValidDigitsClock(const char* p)
{
  return DigitsValue(p, 2) < 24 && DigitsValue(p + 2, 2) < 60 && DigitsValue(p + 4, 2) < 60;
}

}  // namespace

// YYYYMMDDhhmmss: all zeros (no time), or a real day and a time of it.
bool ValidDigitsTimestamp(const CTovVar& text)
{
  if (!AllDigits(text, 14))
    return false;
  const char* p = text.GetText();
  if (AllZeros(p, 14))
    return true;
  return !AllZeros(p, 8) && ValidDigitsDate(p) && ValidDigitsClock(p + 8);
}

namespace {

bool IsPlainColumnName(const CTovVar& name)
{
  // The column lookup reads "REL.COL" as COL of REL: only a bare name of the
  // table's own columns may pass the guards that compare names.
  return name.IsText() && int32_t(std::strlen(name.GetText())) == name.Length() && IsSqlIdentifier(name.GetText());
}

}  // namespace

int64_t ReadInt64(CTovTable& table, const char* column) { return CTovVar(table.GetField(column)).ToInt64(); }

bool RowsCut(CTovTable& table) { return table.CurrentRowArea() == nullptr || table.ReadFailed(); }

CTovVar ReadTrimmedText(CTovTable& table, const char* column)
{
  ColumnValue cv = table.GetField(column);
  return cv.type == COL_TEXT ? Trim(CTovVar(cv)) : CTovVar("");
}

bool KeyedByCode(const char* table, const char* keyField)
{
  return !EqualsIgnoringCase(keyField, "RECNO") && !EqualsIgnoringCase(table, "RPL_DATABASES");
}

int64_t EntryRowRecno(const CTovVar& contents, const char* keyField, int64_t keyValue, bool registry)
{
  if (registry)
    return 0;
  if (EqualsIgnoringCase(keyField, "RECNO"))
    return keyValue;
  for (int32_t i = 1; i <= contents.Count(); ++i) {
    const CTovVar& pair = *Element(contents, i);
    if (EqualsIgnoringCase(Element(pair, 1)->GetText(), "RECNO"))
      return Element(pair, 2)->IsNumeric() ? Element(pair, 2)->ToInt64() : 0;
  }
  return 0;
}

// One entry: [log number, table, function, key, key column, version,
// [[column, value] ...], station, user, time, identity]. Entries marked "X"
// are passed over by the applier and need only their number and function.
// Elements after the eleventh, which packets of earlier versions add, are
// read past.
bool IsSoundEntry(const CTovVar& entry)
{
  const CTovVar* number = Element(entry, 1);
  const CTovVar* function = Element(entry, 3);
  if (!IsNumber(number) || !IsText(function))
    return false;
  if (std::strcmp(function->GetText(), "X") == 0)
    return true;
  const CTovVar* contents = Element(entry, 7);
  const CTovVar* time = Element(entry, 10);
  if (!IsText(Element(entry, 2)) || !IsNumber(Element(entry, 4)) || !IsText(Element(entry, 5)) ||
      !IsNumber(Element(entry, 6)) || !contents || !contents->IsList() || !IsNumber(Element(entry, 8)) ||
      !IsNumber(Element(entry, 9)) || !time || !ValidDigitsTimestamp(*time))
    return false;
  for (int32_t i = 1; i <= contents->Count(); ++i) {
    const CTovVar* pair = Element(*contents, i);
    const CTovVar* column = pair ? Element(*pair, 1) : nullptr;
    if (!column || !Element(*pair, 2) || !IsPlainColumnName(*column))
      return false;
  }
  return true;
}

}  // namespace rplpacket

using namespace rplpacket;

bool PacketValueFitsColumnType(int32_t sqltype, const CTovVar& value)
{
  // The column layer ends the process on a value its column cannot take, and
  // the server refuses dates out of the calendar: values of a packet come
  // from outside, so both are checked here.
  int type = sqltype & ~1;
  bool numeric = type == SQL_DOUBLE || type == SQL_D_FLOAT || type == SQL_FLOAT || type == SQL_LONG ||
                 type == SQL_SHORT || type == SQL_INT64;
  switch (value.GetType()) {
    case VAR_TEXT:
      switch (type) {
        case SQL_TEXT:
        case SQL_VARYING:
        case SQL_BLOB:
          return true;
        case SQL_TIMESTAMP:
          return ValidDigitsTimestamp(value);
        case SQL_TYPE_DATE:
          return (AllDigits(value, 8) || AllDigits(value, 14)) && ValidDigitsDate(value.GetText());
        case SQL_TYPE_TIME:
          return (AllDigits(value, 6) && ValidDigitsClock(value.GetText())) ||
                 (AllDigits(value, 14) && ValidDigitsClock(value.GetText() + 8));
        default:
          return false;
      }
    case VAR_INT32:
    case VAR_INT64:
    case VAR_DOUBLE:
      return numeric;
    case VAR_BINARY:
      return type == SQL_BLOB;
    case VAR_DATE: {
      PackedDate d = value.GetDate();
      if (d.IsEmpty())
        return true;
      return (type == SQL_TIMESTAMP || type == SQL_TYPE_DATE) && IsCalendarDay(d.year, d.month, d.day);
    }
    default:
      return false;
  }
}

const char* ReadPacketOuter(const CTovVar& packet, PacketOuter& out, bool& unreadable)
{
  unreadable = false;
  if (!packet.IsText() || packet.Length() == 0) {
    unreadable = true;
    return "Pacote inválido";
  }
  CTovVar outer;
  ReadVarFromBuffer(packet.TextBuffer(), packet.Length(), outer, nullptr);
  if (!outer.IsList()) {
    unreadable = true;
    return kDamaged;
  }
  const CTovVar* version = Element(outer, 2);
  if (outer.Count() < 5 || !IsNumber(version) || version->ToInt64() != kPacketFormatVersion)
    return kVersionMismatch;
  const CTovVar* product = Element(outer, 5);
  if (!IsNumber(product) || product->ToInt64() != gProductCode)
    return "Dados de replicação são de outro sistema";
  const CTovVar* sender = Element(outer, 1);
  const CTovVar* lastExamined = Element(outer, 3);
  const CTovVar* body = Element(outer, 4);
  if (!IsNumber(sender) || !IsValidDatabaseNumber(sender->ToInt64()) || !IsNumber(lastExamined) || !IsText(body))
    return kDamaged;
  out.sender = int32_t(sender->ToInt64());
  out.lastExamined = lastExamined->ToInt64();
  out.body = *body;
  return nullptr;
}

const char* ReadPacketEntries(const CTovVar& body, bool showErrors, CTovVar& inner, bool& unreadable)
{
  unreadable = false;
  inner = CTovVar();
  bool tooLong = false;
  CTovVar unpacked = UnpackData(body, showErrors, kMaxPacketBodyBytes, &tooLong);
  if (tooLong)
    return kTooLarge;
  if (unpacked.IsText() && unpacked.Length() > 0)
    ReadVarFromBuffer(unpacked.TextBuffer(), unpacked.Length(), inner, nullptr);
  if (!inner.IsList() || inner.Count() < 2) {
    unreadable = true;
    return "Erro nos dados compactados";
  }
  return CheckPacketEntries(inner);
}

const char* CheckPacketEntries(const CTovVar& inner)
{
  if (!inner.IsList() || inner.Count() < 2)
    return "Erro nos dados compactados";
  const CTovVar* header = Element(inner, 1);
  const CTovVar* headerVersion = header ? Element(*header, 2) : nullptr;
  if (!IsNumber(headerVersion) || headerVersion->ToInt64() != kPacketFormatVersion)
    return kVersionMismatch;
  // Every entry is checked before the first is written: a damaged packet
  // writes nothing.
  for (int32_t i = 2; i <= inner.Count(); ++i)
    if (!IsSoundEntry(*Element(inner, i)))
      return kDamaged;
  return nullptr;
}

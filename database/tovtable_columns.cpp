// Column access of the table object: lookup by name, reading a column as a
// ColumnValue and writing one into the row buffers, with the conversions
// between the Firebird column types and the value codes.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "base/memory.h"
#include "base/messages.h"
#include "base/text.h"
#include "database/tovtable.h"

namespace {

// Returned for NULL text columns, so a caller always gets a non-null pointer with length 0.
const char kEmptyText[] = "";

std::string ColumnAlias(const XSQLVAR& var)
{
  // A negative alias length is taken as 0, so the string constructor never receives a huge size_t.
  return std::string(var.aliasname, size_t(var.aliasname_length > 0 ? var.aliasname_length : 0));
}

// Lengths must match before any byte is compared. Bytes go through unsigned char because toupper
// on a negative char is undefined. For example, "name" and "NAME" match, but "name" and "names" do
// not.
bool SameIgnoringCase(const char* a, size_t na, const char* b, size_t nb)
{
  if (na != nb)
    return false;
  for (size_t i = 0; i < na; ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Multiplies by ten n times, and n <= 0 gives 1. For example, n = 2 gives 100.
double PowerOfTen(int n)
{
  double p = 1;
  for (int i = 0; i < n; ++i)
    p *= 10;
  return p;
}

// Doubles outside the target range take the nearest end instead of an
// undefined conversion.
int64_t ClampToInt64(double d)
{
  // NaN has no nearest end, so it maps to 0.
  if (std::isnan(d))
    return 0;
  // The literal rounds to exactly 2^63 as a double, so every value that reaches the final cast
  // lies inside the int64 range. That cast truncates toward zero, so 2.9 gives 2.
  if (d >= 9223372036854775807.0)
    return std::numeric_limits<int64_t>::max();
  if (d <= -9223372036854775808.0)
    return std::numeric_limits<int64_t>::min();
  return int64_t(d);
}

int32_t ClampToInt32(double d)
{
  if (std::isnan(d))
    return 0;
  // Both bounds are exact doubles. For example, 3e9 gives 2147483647 and -7.8 gives -7.
  if (d >= 2147483647.0)
    return std::numeric_limits<int32_t>::max();
  if (d <= -2147483648.0)
    return std::numeric_limits<int32_t>::min();
  return int32_t(d);
}

// Reads a run of decimal digits as the C library's atoi would.
int DecimalPart(const char* text, int start, int count)
{
  // The zeroed buffer leaves a NUL after the copied digits only while count stays below 8; callers
  // pass 2 or 4. For example, text "123456" with start 2 and count 2 gives 34.
  char buf[8] = {0};
  std::memcpy(buf, text + start, size_t(count));
  return std::atoi(buf);
}

// A column's stored value of type T; 0 for a NULL-like value.
template <class T>
T StoredValue(const char* data, bool null)
{
  // Starts at zero so a NULL value yields 0. memcpy reads the possibly unaligned row bytes without
  // aliasing casts.
  T v = 0;
  if (!null)
    std::memcpy(&v, data, sizeof v);
  return v;
}

}  // namespace

// ---- the column-name index ----------------------------------------------------------

int32_t CTovColumnIndex::ColumnHashKey(const char* name, size_t length)
{
  // Sums the uppercased bytes, so the key ignores case and order. For example, "id" and "ID" both
  // give 73 + 68 = 141, and "AB" shares a key with "BA"; Find tells such names apart by comparing
  // the aliases.
  int32_t key = 0;
  for (size_t i = 0; i < length; ++i)
    key += std::toupper(static_cast<unsigned char>(name[i]));
  return key;
}

CTovColumnIndex::CTovColumnIndex(const XSQLDA* area) : area_(area)
{
  // A null area is treated as having no columns.
  int32_t n = area ? area->sqld : 0;
  // Uses one bucket per column, up to 53. For example, 10 columns give 10 buckets and 200 columns
  // give 53.
  bucketCount_ = n < 53 ? n : 53;
  if (bucketCount_ <= 0)
    return;
  buckets_.resize(size_t(bucketCount_));
  for (int32_t i = 0; i < n; ++i) {
    const XSQLVAR& var = area->sqlvar[i];
    int32_t key = ColumnHashKey(var.aliasname, size_t(var.aliasname_length));
    // Stores the column's 1-based position next to its key, and Find subtracts 1. The key is a sum
    // of non-negative toupper results, so the modulo never goes negative. Duplicate aliases are
    // kept in column order, so the lower index is found first.
    buckets_[size_t(key % bucketCount_)].emplace_back(key, i + 1);
  }
}

int32_t CTovColumnIndex::Find(const char* column, size_t columnLength, const char* relation) const
{
  // A table with no columns has no buckets, so there is nothing to search.
  if (bucketCount_ <= 0)
    return -1;
  int32_t key = ColumnHashKey(column, columnLength);
  // A null or empty relation lets a column of any relation match.
  size_t relationLength = relation ? std::strlen(relation) : 0;
  for (const auto& pair : buckets_[size_t(key % bucketCount_)]) {
    // The cached key is checked first, so names from other keys in the same bucket skip the
    // case-insensitive comparison.
    if (pair.first != key)
      continue;
    const XSQLVAR& var = area_->sqlvar[pair.second - 1];
    if (!SameIgnoringCase(var.aliasname, size_t(var.aliasname_length), column, columnLength))
      continue;
    if (relationLength &&
        !SameIgnoringCase(var.relname, size_t(var.relname_length), relation, relationLength))
      continue;
    // Converts back to the 0-based column index.
    return pair.second - 1;
  }
  return -1;
}

// ---- lookup --------------------------------------------------------------------------

CTovColumnIndex* CTovTable::BuildColumnIndex(XSQLDA* area)
{
  Complete();
  // Returns null when the table is not open.
  if (!Has(F_OPEN))
    return nullptr;
  XSQLDA* a = area ? area : rowArea_;
  if (!a)
    return nullptr;
  // An area freed and another allocated at the same address has a new serial.
  if (columnIndex_ && columnIndex_->Area() == a && indexSerial_ == CTovDb::AreaSerial(a))
    return columnIndex_;
  // The cached index belongs to the table and is replaced here, so a pointer returned earlier
  // becomes invalid once a different area or serial forces a rebuild.
  delete columnIndex_;
  columnIndex_ = new CTovColumnIndex(a);
  indexSerial_ = CTovDb::AreaSerial(a);
  return columnIndex_;
}

// Looks a name up in the column index and returns its 0-based index, or -1 when the area or the
// column is missing.
int32_t CTovTable::FindColumn(const CTovVar& name, XSQLDA* area, const char* relation)
{
  Complete();
  if (!Has(F_OPEN))
    return 0;
  XSQLDA* a = area ? area : rowArea_;
  if (!a)
    return -1;
  const char* text = name.IsText() ? name.GetText() : "";
  size_t length = size_t(name.IsText() ? name.Length() : 0);
  // Splits "REL.COL" at the first dot. For example, "EMP.NAME" gives column "NAME" (length 8 - 4 =
  // 4) and relation "EMP". A non-text name gives length 0, so memchr finds nothing and the search
  // is for an empty name.
  const char* point = static_cast<const char*>(std::memchr(text, '.', length));
  std::string relationName = relation ? relation : "";
  const char* column = text;
  size_t columnLength = length;
  if (point) {
    column = point + 1;
    columnLength = length - size_t(point + 1 - text);
    // An explicit relation argument takes precedence over the prefix before the dot.
    if (!relation)
      relationName.assign(text, size_t(point - text));
  }
  CTovColumnIndex* index = BuildColumnIndex(a);
  if (!index)
    return -1;
  return index->Find(column, columnLength, relationName.c_str());
}

CTovVar CTovTable::GetColumnName(int32_t index, XSQLDA* area, CTovVar* relation)
{
  Complete();
  if (!Has(F_OPEN))
    FatalSqlError("Table not open", name_, "");
  XSQLDA* a = area ? area : rowArea_;
  // Out-of-range indexes are reported as zero-padded numbers. For example, 7 becomes "000007" and
  // -3 becomes "-00003".
  if (!a || index < 0 || index >= a->sqld) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%06d", index);
    FatalSqlError("Field not defined", digits, "");
  }
  const XSQLVAR& var = a->sqlvar[index];
  // The relation name is written only when the caller asks for it.
  if (relation)
    *relation = CTovVar(std::string(var.relname, size_t(var.relname_length)).c_str());
  return CTovVar(ColumnAlias(var).c_str());
}

int32_t CTovTable::GetColumnCount(XSQLDA* area)
{
  Complete();
  if (!Has(F_OPEN))
    return 0;
  XSQLDA* a = area ? area : rowArea_;
  return a ? a->sqld : 0;
}

// ---- where columns come from ------------------------------------------------------

const std::vector<std::string>* CTovTable::RelationAliases()
{
  // Describes the relation alias of each result column. The result is cached per statement handle
  // and statement text, and recomputed when either changes.
  Complete();
  if (!Has(F_OPEN) || !db_ || !statement_ || !rowArea_ || !lastText_)
    return nullptr;
  if (!aliasesKnown_ || aliasesStatement_ != statement_ || aliasesText_ != lastText_) {
    // The list is kept only when it holds exactly one entry per result column, so later indexing
    // by column number stays in range.
    aliasesKnown_ = db_->DescribeRelationAliases(&statement_, relationAliases_) &&
                    int32_t(relationAliases_.size()) == rowArea_->sqld;
    aliasesStatement_ = statement_;
    aliasesText_ = lastText_;
  }
  return aliasesKnown_ ? &relationAliases_ : nullptr;
}

bool CTovTable::GetColumnSource(int32_t index, std::string& qualifier, std::string& field)
{
  // Both outputs are cleared first, so they are empty whenever false is returned.
  qualifier.clear();
  field.clear();
  const std::vector<std::string>* aliases = RelationAliases();
  if (!aliases || index < 0 || index >= rowArea_->sqld)
    return false;
  const XSQLVAR& var = rowArea_->sqlvar[index];
  const std::string& alias = (*aliases)[size_t(index)];
  // Prefers the statement's alias and falls back to the relation name. A column with neither gets
  // both outputs empty but still returns true.
  qualifier =
      !alias.empty() ? alias : std::string(var.relname, size_t(var.relname_length > 0 ? var.relname_length : 0));
  if (!qualifier.empty())
    field.assign(var.sqlname, size_t(var.sqlname_length > 0 ? var.sqlname_length : 0));
  return true;
}

int32_t CTovTable::FindColumnOf(const std::string& qualifier, const std::string& field)
{
  // Empty inputs never match, since GetColumnSource leaves columns without a source empty.
  if (qualifier.empty() || field.empty())
    return -1;
  const std::vector<std::string>* aliases = RelationAliases();
  if (!aliases)
    return -1;
  std::string q, f;
  // Scans every column and returns the first one whose qualifier and field match exactly, case
  // included.
  for (int32_t i = 0; i < rowArea_->sqld; ++i)
    if (GetColumnSource(i, q, f) && q == qualifier && f == field)
      return i;
  return -1;
}

// ---- reading -------------------------------------------------------------------------

void CTovTable::InvalidFieldType(const XSQLVAR& var)
{
  FatalSqlError("Invalid field type", ColumnAlias(var).c_str(), "");
}

ColumnValue CTovTable::GetColumnValue(int32_t index, XSQLDA* area)
{
  Complete();
  if (!Has(F_OPEN))
    FatalSqlError("Table not open", name_, "");
  XSQLDA* a = area ? area : rowArea_;
  if (!a || index < 0 || index >= a->sqld) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%06d", index);
    FatalSqlError("Field not defined", digits, "");
  }
  const XSQLVAR& var = a->sqlvar[index];
  // A value counts as NULL when the row area has no current row, or when the column is nullable
  // (low bit of sqltype) and its indicator is non-zero.
  bool null = (a == rowArea_ && Has(F_NOROW)) || ((var.sqltype & 1) && var.sqlind && *var.sqlind != 0);
  // Clears the nullable bit so the switch sees only the base type.
  int type = var.sqltype & ~1;
  const char* data = var.sqldata;
  ColumnValue cv;
  // Scaled numerics (NUMERIC(p,s) with s > 0) are handed out as doubles.
  auto scaled = [&](int64_t raw) {
    cv.type = COL_DOUBLE;
    cv.length = 8;
    // For example, a stored raw value of 12345 with sqlscale -2 becomes 12345 / 100 = 123.45. A
    // NULL value becomes 0.0.
    cv.value.d = null ? 0.0 : double(raw) / PowerOfTen(-var.sqlscale);
  };
  switch (type) {
    case SQL_VARYING: {
      cv.type = COL_TEXT;
      if (null) {
        cv.value.text = kEmptyText;
        cv.length = 0;
      } else {
        ISC_SHORT count;
        std::memcpy(&count, data, sizeof count);
        // The text is not copied. It points into the row buffer behind the 2-byte count, so it is
        // valid only while that buffer holds this row, and the length must be used instead of a
        // terminator.
        cv.value.text = data + 2;
        cv.length = count;
      }
      break;
    }
    case SQL_TEXT:
      cv.type = COL_TEXT;
      cv.value.text = null ? kEmptyText : data;
      // CHAR columns report their declared length, trailing pad spaces included.
      cv.length = null ? 0 : var.sqllen;
      break;
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
    case SQL_FLOAT:
      cv.type = COL_DOUBLE;
      cv.length = 8;
      // FLOAT values are widened to double; the other two types are read directly as doubles.
      cv.value.d = type == SQL_FLOAT ? double(StoredValue<float>(data, null)) : StoredValue<double>(data, null);
      break;
    case SQL_LONG:
    case SQL_SHORT: {
      // A SHORT is sign-extended to the int32.
      ISC_LONG v = type == SQL_LONG ? StoredValue<ISC_LONG>(data, null) : StoredValue<ISC_SHORT>(data, null);
      // Only a negative scale means decimals; scale 0 gives a plain integer.
      if (var.sqlscale < 0) {
        scaled(v);
      } else {
        cv.type = COL_INT32;
        cv.length = 4;
        cv.value.i32 = v;
      }
      break;
    }
    case SQL_INT64: {
      ISC_INT64 v = StoredValue<ISC_INT64>(data, null);
      if (var.sqlscale < 0) {
        scaled(v);
      } else {
        cv.type = COL_INT64;
        cv.length = null ? 8 : 4;
        cv.value.i64 = v;
      }
      break;
    }
    case SQL_TIMESTAMP: {
      cv.type = COL_TIMESTAMP;
      cv.length = 8;
      if (!null) {
        ISC_TIMESTAMP ts;
        std::memcpy(&ts, data, sizeof ts);
        // The table's database object converts the stored timestamp into the broken-down fields.
        // The date and time cases below do the same.
        db_->DecodeTimestamp(&cv.value.timestamp, ts);
      }
      break;
    }
    case SQL_TYPE_DATE: {
      cv.type = COL_DATE;
      cv.length = 4;
      if (!null) {
        ISC_DATE d;
        std::memcpy(&d, data, sizeof d);
        db_->DecodeDate(&cv.value.date, d);
      }
      break;
    }
    case SQL_TYPE_TIME: {
      cv.type = COL_TIME;
      cv.length = 3;
      if (!null) {
        ISC_TIME t;
        std::memcpy(&t, data, sizeof t);
        db_->DecodeTime(&cv.value.time, t);
      }
      break;
    }
    case SQL_BLOB: {
      cv.type = COL_BINARY;
      cv.length = 0;
      cv.value.block = nullptr;
      if (!null) {
        ISC_QUAD id;
        std::memcpy(&id, data, sizeof id);
        void* block = nullptr;
        int32_t size = 0;
        // A zero blob id means no blob, so the value keeps a null block and length 0. A failed or
        // empty read leaves the same result.
        if ((id.gds_quad_high || id.gds_quad_low) && db_->ReadBlob(&block, &size, &id, WorkTransaction()) &&
            block && size > 0) {
          cv.value.block = block;
          cv.length = size;
        }
      }
      break;
    }
    default:
      // Any base type without a case here is reported as an invalid field type.
      InvalidFieldType(var);
  }
  return cv;
}

ColumnValue CTovTable::GetField(const CTovVar& name, XSQLDA* area, const char* relation)
{
  Complete();
  if (!Has(F_OPEN))
    FatalSqlError("Table not open", name_, "");
  int32_t index = FindColumn(name, area, relation);
  if (index < 0) {
    // The error names the column and the table as "COLUMN->table".
    std::string object = name.IsText() ? name.GetText() : "";
    object += "->";
    object += name_;
    FatalSqlError("Field not defined", object.c_str(), "");
  }
  return GetColumnValue(index, area);
}

int32_t CTovTable::GetFieldLength(int32_t index, XSQLDA* area)
{
  Complete();
  if (!Has(F_OPEN))
    FatalSqlError("Table not open", name_, "");
  XSQLDA* a = area ? area : rowArea_;
  if (!a || index < 0 || index >= a->sqld) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%06d", index);
    FatalSqlError("Field not defined", digits, "");
  }
  const XSQLVAR& var = a->sqlvar[index];
  // A NULL value, or no current row, has length 0.
  if ((a == rowArea_ && Has(F_NOROW)) || ((var.sqltype & 1) && var.sqlind && *var.sqlind != 0))
    return 0;
  // Reports the same lengths GetColumnValue puts into ColumnValue.length for non-NULL values.
  switch (var.sqltype & ~1) {
    case SQL_VARYING: {
      ISC_SHORT count;
      std::memcpy(&count, var.sqldata, sizeof count);
      return count;
    }
    case SQL_TEXT: return var.sqllen;
    case SQL_DOUBLE:
    case SQL_FLOAT:
    case SQL_TIMESTAMP:
    case SQL_D_FLOAT: return 8;
    case SQL_LONG:
    case SQL_SHORT:
    case SQL_TYPE_DATE:
    case SQL_INT64: return 4;
    case SQL_TYPE_TIME: return 3;
    case SQL_BLOB: {
      ISC_QUAD id;
      std::memcpy(&id, var.sqldata, sizeof id);
      int32_t size = 0;
      // Asks the database for a size only for a non-zero blob id; otherwise the size stays 0.
      if (id.gds_quad_high || id.gds_quad_low)
        db_->GetBlobSize(&size, &id, WorkTransaction());
      return size;
    }
    default: return 0;
  }
}

int32_t CTovTable::GetFieldLength(const CTovVar& name, XSQLDA* area, const char* relation)
{
  Complete();
  if (!Has(F_OPEN))
    FatalSqlError("Table not open", name_, "");
  int32_t index = FindColumn(name, area, relation);
  if (index < 0) {
    std::string object = name.IsText() ? name.GetText() : "";
    object += "->";
    object += name_;
    FatalSqlError("Field not defined", object.c_str(), "");
  }
  return GetFieldLength(index, area);
}

// ---- writing into the row --------------------------------------------------------------

bool CTovTable::SetText(XSQLVAR& var, const ColumnValue& value, bool& empty)
{
  // A null text is treated as empty, and a negative length as 0.
  const char* text = value.value.text ? value.value.text : "";
  int32_t length = value.value.text && value.length > 0 ? value.length : 0;
  char* data = var.sqldata;
  std::string column = ColumnAlias(var);
  switch (var.sqltype & ~1) {
    case SQL_VARYING: {
      // sqllen is the declared length; the 2-byte count comes in front of it.
      ISC_SHORT count = 0;
      if (length == 0) {
        // Empty input fills the declared length with spaces but stores a count of 0, so the column
        // reads back as empty text.
        std::memset(data + 2, ' ', size_t(var.sqllen));
        data[2 + var.sqllen] = 0;
      } else {
        // Longer text is cut to the declared length. For example, 30 characters into a
        // 20-character column store a count of 20.
        count = ISC_SHORT(length < var.sqllen ? length : var.sqllen);
        std::memcpy(data + 2, text, size_t(count));
        data[2 + count] = 0;
      }
      std::memcpy(data, &count, sizeof count);
      empty = false;
      return true;
    }
    case SQL_TEXT: {
      // Copies up to the declared length and pads the rest with spaces. For example, "AB" into a
      // 5-character column gives "AB" followed by three spaces.
      int32_t n = length < var.sqllen ? length : var.sqllen;
      std::memcpy(data, text, size_t(n));
      std::memset(data + n, ' ', size_t(var.sqllen - n));
      data[var.sqllen] = 0;
      empty = false;
      return true;
    }
    case SQL_TIMESTAMP: {
      // Expects 14 digits laid out as YYYYMMDDHHMMSS; the fields are read at offsets 0, 4, 6, 8,
      // 10 and 12.
      if (length != 14)
        FatalSqlError("Invalid data for timestamp field", column.c_str(), "");
      DbTimestamp t{};
      t.year = int16_t(DecimalPart(text, 0, 4));
      t.month = uint8_t(DecimalPart(text, 4, 2));
      t.day = uint8_t(DecimalPart(text, 6, 2));
      t.hour = uint8_t(DecimalPart(text, 8, 2));
      t.minute = uint8_t(DecimalPart(text, 10, 2));
      t.second = uint8_t(DecimalPart(text, 12, 2));
      ISC_TIMESTAMP ts;
      db_->EncodeTimestamp(&ts, t);
      std::memcpy(data, &ts, sizeof ts);
      // A timestamp whose parts are all zero marks the column empty, which SetColumnValue turns
      // into a NULL indicator.
      empty = !t.year && !t.month && !t.day && !t.hour && !t.minute && !t.second;
      return true;
    }
    case SQL_BLOB: {
      ISC_QUAD id{};
      if (length > 0) {
        // The text goes into a blob allocation that is written and then freed, whether or not the
        // write succeeded. The failure is reported only after the free.
        void* block = BlobAlloc(size_t(length));
        if (!block)
          FatalSqlError("Error allocating memory", column.c_str(), "");
        std::memcpy(BlobLock(block), text, size_t(length));
        BlobUnlock(block);
        bool ok = db_->WriteBlob(block, length, &id, WorkTransaction());
        BlobFree(block);
        if (!ok)
          FatalSqlError("Error writing blob", column.c_str(), "");
      }
      std::memcpy(data, &id, sizeof id);
      // Empty text stores a zero blob id and marks the column empty.
      empty = length == 0;
      return true;
    }
    case SQL_TYPE_TIME: {
      // Accepts either six digits HHMMSS or 14 digits with the time starting at offset 8.
      int start;
      if (length == 6)
        start = 0;
      else if (length == 14)
        start = 8;
      else
        FatalSqlError("Invalid data for time field", column.c_str(), "");
      DbTime t{};
      t.hour = uint8_t(DecimalPart(text, start, 2));
      t.minute = uint8_t(DecimalPart(text, start + 2, 2));
      t.second = uint8_t(DecimalPart(text, start + 4, 2));
      ISC_TIME encoded;
      db_->EncodeTime(&encoded, t);
      std::memcpy(data, &encoded, sizeof encoded);
      empty = !t.hour && !t.minute && !t.second;
      return true;
    }
    case SQL_TYPE_DATE: {
      // Accepts 8 or 14 digits, but only the first 8 (YYYYMMDD) are read.
      if (length != 8 && length != 14)
        FatalSqlError("Invalid data for date field", column.c_str(), "");
      DbDate d{};
      d.year = int16_t(DecimalPart(text, 0, 4));
      d.month = uint8_t(DecimalPart(text, 4, 2));
      d.day = uint8_t(DecimalPart(text, 6, 2));
      ISC_DATE encoded;
      db_->EncodeDate(&encoded, d);
      std::memcpy(data, &encoded, sizeof encoded);
      empty = !d.year && !d.month && !d.day;
      return true;
    }
    default:
      InvalidFieldType(var);
  }
}

bool CTovTable::SetColumnValue(int32_t index, const ColumnValue& value, XSQLDA* area)
{
  Complete();
  if (!Has(F_OPEN))
    return false;
  XSQLDA* a = area ? area : rowArea_;
  if (!a || index < 0 || index >= a->sqld) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%06d", index);
    FatalSqlError("Field not defined", digits, "");
  }
  XSQLVAR& var = a->sqlvar[index];
  int type = var.sqltype & ~1;
  char* data = var.sqldata;
  // Set by each case, this decides the NULL indicator after the switch.
  bool empty = false;
  switch (value.type) {
    case COL_TEXT:
      SetText(var, value, empty);
      break;
    case COL_INT32:
    case COL_DOUBLE:
    case COL_INT64: {
      // The value as the column stores it: integers of a scaled column carry
      // its decimals.
      int scale = var.sqlscale < 0 ? -var.sqlscale : 0;
      double asDouble = value.type == COL_INT32    ? double(value.value.i32)
                        : value.type == COL_INT64 ? double(value.value.i64)
                                                  : value.value.d;
      auto integral = [&]() -> int64_t {
        if (scale)
          return ClampToInt64(std::llround(asDouble * PowerOfTen(scale)));
        if (value.type == COL_INT32)
          return value.value.i32;
        if (value.type == COL_INT64)
          return value.value.i64;
        // An unscaled double is truncated toward zero and clamped to the int64 range.
        return ClampToInt64(value.value.d);
      };
      switch (type) {
        case SQL_DOUBLE:
        case SQL_D_FLOAT:
          std::memcpy(data, &asDouble, sizeof asDouble);
          break;
        case SQL_FLOAT: {
          float f = float(asDouble);
          std::memcpy(data, &f, sizeof f);
          break;
        }
        case SQL_LONG: {
          // An unscaled double is clamped to the int32 range directly; any other value takes the
          // 64-bit result and narrows it to 32 bits.
          ISC_LONG v = value.type == COL_DOUBLE && !scale ? ClampToInt32(value.value.d) : ISC_LONG(integral());
          std::memcpy(data, &v, sizeof v);
          break;
        }
        case SQL_SHORT: {
          int32_t wide = value.type == COL_DOUBLE && !scale ? ClampToInt32(value.value.d) : int32_t(integral());
          // Keeps the low 16 bits through unsigned casts. For example, 70000 becomes 70000 - 65536
          // = 4464.
          ISC_SHORT v = ISC_SHORT(uint16_t(uint32_t(wide)));
          std::memcpy(data, &v, sizeof v);
          break;
        }
        case SQL_INT64: {
          ISC_INT64 v = integral();
          std::memcpy(data, &v, sizeof v);
          break;
        }
        default:
          InvalidFieldType(var);
      }
      break;
    }
    case COL_BINARY: {
      if (type != SQL_BLOB)
        InvalidFieldType(var);
      ISC_QUAD id{};
      // A null or empty block writes a zero blob id and marks the column empty.
      if (value.value.block && value.length > 0) {
        if (!db_->WriteBlob(value.value.block, value.length, &id, WorkTransaction()))
          FatalSqlError("Error writing blob", ColumnAlias(var).c_str(), "");
      } else {
        empty = true;
      }
      std::memcpy(data, &id, sizeof id);
      break;
    }
    case COL_TIMESTAMP: {
      if (type != SQL_TIMESTAMP)
        InvalidFieldType(var);
      const DbTimestamp& t = value.value.timestamp;
      ISC_TIMESTAMP ts;
      db_->EncodeTimestamp(&ts, t);
      std::memcpy(data, &ts, sizeof ts);
      empty = !t.year && !t.month && !t.day && !t.hour && !t.minute && !t.second;
      break;
    }
    case COL_DATE: {
      const DbDate& d = value.value.date;
      // An all-zero date writes no data; only the indicator below changes.
      if (!d.year && !d.month && !d.day) {
        empty = true;
        break;
      }
      // A date written into a timestamp column has its time fields set to zero.
      if (type == SQL_TIMESTAMP) {
        DbTimestamp t{};
        t.year = d.year;
        t.month = d.month;
        t.day = d.day;
        ISC_TIMESTAMP ts;
        db_->EncodeTimestamp(&ts, t);
        std::memcpy(data, &ts, sizeof ts);
      } else if (type == SQL_TYPE_DATE) {
        ISC_DATE encoded;
        db_->EncodeDate(&encoded, d);
        std::memcpy(data, &encoded, sizeof encoded);
      } else {
        InvalidFieldType(var);
      }
      break;
    }
    case COL_TIME: {
      const DbTime& t = value.value.time;
      if (!t.hour && !t.minute && !t.second) {
        empty = true;
        break;
      }
      // A time written into a timestamp column has its date fields set to zero.
      if (type == SQL_TIMESTAMP) {
        DbTimestamp ts{};
        ts.hour = t.hour;
        ts.minute = t.minute;
        ts.second = t.second;
        ISC_TIMESTAMP encoded;
        db_->EncodeTimestamp(&encoded, ts);
        std::memcpy(data, &encoded, sizeof encoded);
      } else if (type == SQL_TYPE_TIME) {
        ISC_TIME encoded;
        db_->EncodeTime(&encoded, t);
        std::memcpy(data, &encoded, sizeof encoded);
      } else {
        InvalidFieldType(var);
      }
      break;
    }
    default:
      InvalidFieldType(var);
  }
  // Firebird reads a negative indicator as NULL.
  if ((var.sqltype & 1) && var.sqlind)
    *var.sqlind = empty ? -1 : 0;
  // Each column is recorded once, in the order of its first change, and the table is flagged as
  // having pending changes.
  if (modified_.Find(index) < 0)
    modified_.Push(index);
  SetFlag(F_PENDING, true);
  return true;
}

bool CTovTable::SetColumnValueByName(const CTovVar& name, const ColumnValue& value, XSQLDA* area,
                                     const char* relation)
{
  Complete();
  if (!Has(F_OPEN))
    FatalSqlError("Table not open", name_, "");
  int32_t index;
  // A numeric name is used directly as the column index; SetColumnValue checks its range.
  if (name.IsNumeric()) {
    index = name.ToInt();
  } else {
    index = FindColumn(name, area, relation);
    if (index < 0) {
      std::string object = name.IsText() ? name.GetText() : "";
      object += "->";
      object += name_;
      FatalSqlError("Field not defined", object.c_str(), "");
    }
  }
  return SetColumnValue(index, value, area);
}

bool CTovTable::SetField(const CTovVar& name, const CTovVar& value, XSQLDA* area, const char* relation)
{
  // The generic value is converted to a ColumnValue first, so SetColumnValue picks the conversion
  // from its type.
  ColumnValue cv = value.ToColumnValue();
  return SetColumnValueByName(name, cv, area, relation);
}

bool CTovTable::SetFieldIfChanged(const CTovVar& name, const CTovVar& value, XSQLDA* area, const char* relation)
{
  // The current value is always read from the default row area, whatever area the write below
  // uses.
  CTovVar current(GetField(name, nullptr, relation));
  if (value.IsText()) {
    // Compared as texts: a blob, date or number column is read as its text.
    if (!current.IsText())
      current = current.ConvertTo(VAR_TEXT);
    // Texts that differ only in surrounding spaces count as equal. For example, "ABC" followed by
    // two spaces equals "ABC", so nothing is written and false is returned.
    if (Trim(current) == Trim(value))
      return false;
    return SetField(name, value, area, relation);
  }
  // Non-text values are skipped only when they are comparable and equal; otherwise they are
  // written.
  if (current.IsCompatible(value) && current == value)
    return false;
  return SetField(name, value, area, relation);
}

CTovVar CTovTable::GetModifiedColumnNames(CTovVar& out, XSQLDA* area, CTovVar* relation)
{
  // The output is reset to a fresh list before the modified columns are appended.
  out = CTovVar(ListDim{0, 1});
  XSQLDA* a = area ? area : rowArea_;
  if (a) {
    for (int32_t i = 0; i < modified_.Count(); ++i) {
      int32_t column = modified_.At(i);
      // Recorded indexes outside the given area are skipped.
      if (column < 0 || column >= a->sqld)
        continue;
      const XSQLVAR& var = a->sqlvar[column];
      out.Append(CTovVar(ColumnAlias(var).c_str()));
      if (relation)
        *relation = CTovVar(std::string(var.relname, size_t(var.relname_length)).c_str());
    }
  }
  return out;
}

#pragma once
// The typed column value that the table object hands out and takes in, and the
// date and time records the Firebird client conversions exchange. Plain data:
// the value layer converts it to and from CTovVar, the database layer fills it.

#include <cstdint>

// Aggregates: write DbDate d{} for a zeroed record.

struct DbTimestamp {
  int16_t year;
  uint8_t month;  // 1-12
  uint8_t day;
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
};

struct DbDate {
  int16_t year;
  uint8_t month;
  uint8_t day;
};

struct DbTime {
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
};

// Type codes; the same codes name column types in the table declarations.
enum ColumnType : int32_t {
  COL_NONE = 0,  // not filled yet
  COL_TEXT = 1,
  COL_INT32 = 2,
  COL_DOUBLE = 3,
  COL_BINARY = 4,
  COL_TIMESTAMP = 5,
  COL_DATE = 6,
  COL_TIME = 7,
  COL_INT64 = 8,
};

struct ColumnValue {
  int32_t type = COL_NONE;
  // Per type: the characters of a text (not always NUL-terminated: length
  // counts), the integer or double, a binary block (owned by whoever receives
  // the value; null when empty) or one of the date and time records.
  union Value {
    int64_t i64;  // first, so that value-initialisation zeroes all 8 bytes
    const char* text;
    int32_t i32;
    double d;
    void* block;
    DbTimestamp timestamp;
    DbDate date;
    DbTime time;
  } value;
  // Characters of a text, bytes of a block, 4 for int32, 8 for double and
  // timestamp, 4 for date, 3 for time; 4 for an int64 read from a column and
  // 8 for a NULL int64.
  int32_t length = 0;

  ColumnValue() { value.i64 = 0; }
};

static_assert(sizeof(ColumnValue::Value) == 8, "the value of a column is 8 bytes");

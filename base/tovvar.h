#pragma once
// CTovVar: the one value type of the framework. A plain record passed and
// returned by value, copied deeply, owning its text, block, list elements and
// list indexes.

#include <cstddef>
#include <cstdint>
#include <string_view>

enum VarTag : uint8_t {
  VAR_TEXT = 0,
  VAR_DOUBLE = 1,
  VAR_DATE = 2,
  VAR_LIST = 3,
  VAR_BINARY = 4,
  VAR_NULL = 5,
  VAR_POINTER = 6,
  VAR_INT32 = 7,
  VAR_INT64 = 8,
  VAR_INDEX = 9,
  VAR_PTRARRAY = 10,
};

// A date as day, month and year; as one int32 it is year*65536 + month*256 + day.
// Day and month are signed: arithmetic may move them outside the calendar until
// the date is normalised. All zero is the empty date.
struct PackedDate {
  int8_t day = 0;
  int8_t month = 0;
  int16_t year = 0;

  int32_t ToInt32() const {
    return int32_t(uint32_t(uint16_t(year)) << 16 | uint32_t(uint8_t(month)) << 8 | uint8_t(day));
  }
  static PackedDate FromInt32(int32_t v) {
    PackedDate d;
    d.day = int8_t(v & 0xFF);
    d.month = int8_t((v >> 8) & 0xFF);
    d.year = int16_t(uint32_t(v) >> 16);
    return d;
  }
  bool IsEmpty() const { return day == 0 && month == 0 && year == 0; }
};

// A binary block: its length and the block (allocated through BlobAlloc).
// A binary value (a form stream, a picture) is made as
//   void* b = BlobAlloc(n); std::memcpy(b, bytes, n); CTovVar v(MakeBlob(n, b));
// the value then owns the block and frees it with BlobFree (an empty one is
// MakeBlob(0, nullptr)).
struct Blob {
  int32_t length = 0;
  void* data = nullptr;
};

// Argument of the list constructor.
struct ListDim {
  uint32_t count = 0;
  int8_t base = 1;
};

// The header words of a pointer array, as a VAR_PTRARRAY value carries them
// (the array itself is not owned by the value).
struct PtrArrayHeader {
  void* items = nullptr;
  int32_t count = 0;
  int32_t capacity = 0;
  int32_t step = 10;
};

// Argument of the index constructor: a VAR_INDEX value owning a new index.
struct IndexBuckets {
  int32_t count = 503;
};

struct ColumnValue;   // database column value, bridged by the conversions
class CTovVarIndex;   // hash index over a list's key column

Blob MakeBlob(int32_t length, void* data);
int32_t PackDate(int day, int month, int year);
PtrArrayHeader MakePtrArrayHeader(void* items, int32_t count, int32_t capacity, int32_t step);
int64_t MakeInt64(uint32_t low, uint32_t high);
void SplitInt64(uint32_t& low, uint32_t& high, int64_t value);

class CTovVar {
 public:
  // One index attached to a list, in a chain in the order they were attached.
  struct IndexNode {
    CTovVarIndex* index;
    int32_t column;  // 0: the element itself is the key; else the row's element at that index
    IndexNode* next;
  };

  // ---- construction -------------------------------------------------------
  CTovVar() { InitNull(); }
  CTovVar(const char* text) { InitNull(); InitText(text); }
  // Numbers are made inline: lookups and arithmetic make them by the million.
  CTovVar(double v) { InitNull(); tag = VAR_DOUBLE; u.d = v; length = 8; }
  CTovVar(float v) : CTovVar(double(v)) {}
  CTovVar(long double v) : CTovVar(double(v)) {}
  CTovVar(int v) { InitNull(); tag = VAR_INT32; u.i64 = 0; u.i32 = v; length = 4; }
  CTovVar(unsigned int v) : CTovVar(int(v)) {}
  CTovVar(short v) : CTovVar(int(v)) {}
  CTovVar(unsigned short v) : CTovVar(int(v)) {}
  CTovVar(char v) : CTovVar(int(v)) {}
  CTovVar(signed char v) : CTovVar(int(v)) {}
  CTovVar(unsigned char v) : CTovVar(int(v)) {}
  CTovVar(bool v) : CTovVar(int(v ? 1 : 0)) {}
  // 64-bit integers (long is 64-bit here, so it is never narrowed to 32 bits).
  CTovVar(long v) { InitNull(); tag = VAR_INT64; u.i64 = v; length = 8; }
  CTovVar(unsigned long v) : CTovVar(long(v)) {}
  CTovVar(long long v) : CTovVar(long(v)) {}
  CTovVar(unsigned long long v) : CTovVar(long(v)) {}
  CTovVar(const PackedDate& d);
  CTovVar(const Blob& b);  // takes the block over, no copy
  CTovVar(void* p);
  CTovVar(const PtrArrayHeader& h);
  CTovVar(const IndexBuckets& buckets);
  CTovVar(const ListDim& dim);
  CTovVar(const ColumnValue& cv);
  CTovVar(const CTovVar& other);
  CTovVar(CTovVar&& other) noexcept;
  // Only texts, lists, binaries and indexes own memory: the rest end with no call.
  ~CTovVar() { if (tag == VAR_TEXT || tag == VAR_LIST || tag == VAR_BINARY || tag == VAR_INDEX) Clear(); }

  CTovVar& operator=(const CTovVar& other) { return Assign(other); }
  CTovVar& operator=(CTovVar&& other) noexcept;
  CTovVar& Assign(const CTovVar& other);

  // Builds the text in place (the record must own nothing).
  void InitText(const char* text);

  // ---- kind and payload ---------------------------------------------------
  int GetType() const { return tag; }
  bool IsNull() const { return tag == VAR_NULL; }
  bool IsText() const { return tag == VAR_TEXT; }
  bool IsList() const { return tag == VAR_LIST; }
  bool IsNumeric() const { return tag == VAR_DOUBLE || tag == VAR_INT32 || tag == VAR_INT64; }
  bool IsCompatible(const CTovVar& other) const;
  void* GetPointer() const { return tag == VAR_POINTER ? u.ptr : nullptr; }
  CTovVarIndex* GetIndex() const { return tag == VAR_INDEX ? u.index : nullptr; }
  Blob GetBlob() const;
  PackedDate GetDate() const;
  PtrArrayHeader GetPtrArray() const;
  int32_t Length() const { return length; }

  // Bytes of a text; "" for the empty text; a date's MM-DD-YYYY text; "" otherwise.
  const char* GetText() const;

  // ---- readings and conversions ------------------------------------------
  bool IsTrue() const;
  int32_t ToInt() const;
  int64_t ToInt64() const;
  double ToDouble() const;
  CTovVar ConvertTo(int targetTag) const;
  ColumnValue ToColumnValue() const;
  void FromColumnValue(const ColumnValue& cv);

  // ---- text ---------------------------------------------------------------
  char GetChar(int32_t pos) const;
  void SetChar(int32_t pos, char c);
  void Reserve(int32_t n);
  void AppendText(const char* bytes, int32_t count = 0);
  void AppendChar(char c);
  // Text built piece by piece grows its buffer in 4096-byte blocks.
  void SetBlockGrowth(bool on) { blockGrowth = on ? 1 : 0; }
  bool GetBlockGrowth() const { return blockGrowth != 0; }
  // Sets the length of a text whose bytes the caller wrote after Reserve, and the NUL.
  void SetTextLength(int32_t n);
  // The bytes of a text (NULs inside included); an empty view for the empty
  // text and for every other tag. data() is never null and always has a NUL
  // right behind the viewed bytes.
  std::string_view TextView() const
  {
    return tag == VAR_TEXT && hasBuffer && length > 0 ? std::string_view(u.text.buf, size_t(length))
                                                      : std::string_view("", 0);
  }
  // Direct access to a text's buffer (null for the empty text).
  char* TextBuffer() { return tag == VAR_TEXT ? u.text.buf : nullptr; }
  const char* TextBuffer() const { return tag == VAR_TEXT ? u.text.buf : nullptr; }
  bool HasBuffer() const { return tag == VAR_TEXT && hasBuffer; }
  int32_t BlockCapacity() const { return tag == VAR_TEXT ? u.text.blockCapacity : 0; }

  // ---- lists --------------------------------------------------------------
  int32_t Count() const;  // element count of a list (FatalError 11 otherwise)
  int Base() const;       // index of the first element
  int32_t SlotCapacity() const;
  CTovVar& Item(int32_t index);
  const CTovVar& Item(int32_t index) const;
  CTovVar& operator[](const CTovVar& index);
  const CTovVar& operator[](const CTovVar& index) const;
  int32_t AddItem();
  int32_t NewItem() { return AddItem(); }
  int32_t InsertItem(int32_t index);
  int32_t NewItemAt(int32_t index);
  void RemoveItem(int32_t index);
  void DeleteItem(int32_t index);
  int32_t Append(const CTovVar& value);
  int32_t InsertAt(int32_t index, CTovVar value);
  int32_t FindOrAppend(CTovVar value, int32_t column);
  // Position of the element whose key in that column equals the value, 0 when none.
  int32_t Lookup(const CTovVar& value, int32_t column);
  // Index of the first element whose key equals the value; base - 1 when none.
  int32_t Find(const CTovVar& value, int32_t column) const;
  void Sort(int32_t column);
  IndexNode* IndexChain() const { return tag == VAR_LIST ? u.list.chain : nullptr; }
  // Attaches a new (empty) index for that column at the end of the chain.
  IndexNode* AttachIndex(CTovVarIndex* index, int32_t column);
  // Key of an element for an index column: the element itself for column 0 or
  // a non-list element, else the element's own element at that column.
  static const CTovVar& KeyOf(const CTovVar& element, int32_t column);
  // Rebuilds every attached index from the current elements.
  void RebuildIndexes();

  // ---- copy and clear -----------------------------------------------------
  static void CopyFrom(CTovVar* target, const CTovVar* source);
  void Clear();

  // ---- comparison and arithmetic ----------------------------------------
  bool operator==(const CTovVar& b) const;
  bool operator!=(const CTovVar& b) const;
  bool operator<(const CTovVar& b) const;
  bool operator<=(const CTovVar& b) const;
  bool operator>(const CTovVar& b) const;
  bool operator>=(const CTovVar& b) const;
  CTovVar& operator+=(const CTovVar& b);
  CTovVar& operator-=(const CTovVar& b);
  CTovVar& operator*=(const CTovVar& b);
  CTovVar& operator/=(const CTovVar& b);
  CTovVar operator++();
  CTovVar operator++(int);
  CTovVar operator--();
  CTovVar operator--(int);

  // ---- record ---------------------------------------------------------------
  uint8_t tag;
  uint8_t hasBuffer;    // a text buffer is allocated
  uint8_t blockGrowth;  // kept outside the payload: it survives other tags
  int32_t length;
  union Payload {
    Payload() : i64(0) {}
    struct {
      char* buf;
      int32_t blockCapacity;
    } text;
    double d;
    int32_t i32;
    int64_t i64;
    void* ptr;
    CTovVarIndex* index;
    PackedDate date;
    struct {
      CTovVar** slots;
      IndexNode* chain;
      int32_t capacity;
      int8_t base;
    } list;
    void* block;
    PtrArrayHeader parr;
  } u;

 private:
  void InitNull() {
    tag = VAR_NULL;
    hasBuffer = 0;
    blockGrowth = 0;
    length = 0;
    u.list = {nullptr, nullptr, 0, 0};
    u.text.blockCapacity = 0;
  }
  void RequireList() const;
  int32_t SlotOf(int32_t index) const;  // FatalError 16 outside the list
  void InitList(uint32_t count, int8_t base);
};

int CompareVars(const CTovVar& a, const CTovVar& b, bool useLocale = false);
bool IsCompatible(const CTovVar& a, const CTovVar& b);
CTovVar operator+(const CTovVar& a, const CTovVar& b);
CTovVar operator-(const CTovVar& a, const CTovVar& b);
CTovVar operator*(const CTovVar& a, const CTovVar& b);
CTovVar operator/(const CTovVar& a, const CTovVar& b);

// Calendar of the date arithmetic: days of a month (0 outside 1..12) and a
// packed date brought back into the calendar.
int DaysInMonth(int year, int month);
int32_t NormalizeDate(int32_t packed);

// Index of the first element whose key in that column equals the value
// (base - 1 when none), and the ascending sort by that key.
int32_t ListFind(const CTovVar& list, const CTovVar& value, int32_t column);
void ListSort(CTovVar& list, int32_t column);

#pragma once
// Small containers of the database layer and the schema registry: the text
// buffer in which SQL texts are assembled, a growable array of plain elements,
// and the same array with a compare routine for linear search and removal.
// Each owns one heap block.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "base/memory.h"
#include "base/messages.h"
#include "base/tovvar.h"

class CTovStrBuf {
 public:
  CTovStrBuf() = default;
  CTovStrBuf(const CTovStrBuf& other);
  CTovStrBuf& operator=(const CTovStrBuf& other);
  ~CTovStrBuf() { Clear(); }

  // Appends a NUL-terminated text (null counts as empty) and returns the whole text.
  const char* Append(const char* text);
  void AppendInt(int32_t value);
  void AppendInt64(int64_t value);
  void AppendDouble(double value);  // six decimals, decimal point
  void MakeUpper();                 // ASCII letters only, as the C locale does
  const char* Data() const { return data; }  // null while nothing was appended
  int32_t Length() const { return length; }
  void Clear();

  char* data = nullptr;
  int32_t length = 0;
  int32_t capacity = 0;  // bytes of the block
};

// Element compare routine: 0 when the element matches the key.
template <typename T>
using CompareRoutine = int32_t (*)(const T* element, const T* key);

int32_t CompareInt(const int32_t* element, const int32_t* key);
int32_t CompareInt64(const int64_t* element, const int64_t* key);

// The growth and access shared by both arrays; Grow decides the new capacity.
template <typename T>
class CTovArrayBase {
  static_assert(std::is_trivially_copyable<T>::value, "elements are moved as bytes");

 public:
  int32_t Count() const { return count; }
  T& At(int32_t index)
  {
    if (index < 0 || index >= count)
      FatalError(16);
    return items[index];
  }
  const T& At(int32_t index) const
  {
    if (index < 0 || index >= count)
      FatalError(16);
    return items[index];
  }
  T& operator[](int32_t index) { return At(index); }
  const T& operator[](int32_t index) const { return At(index); }
  void Clear()
  {
    std::free(items);
    items = nullptr;
    count = 0;
    capacity = 0;
  }
  // The header words a VAR_PTRARRAY value carries (it does not own the block).
  PtrArrayHeader Header() const { return MakePtrArrayHeader(items, count, capacity, step); }

  T* items = nullptr;
  int32_t count = 0;
  int32_t capacity = 0;
  int32_t step = 10;

 protected:
  CTovArrayBase() = default;
  CTovArrayBase(const CTovArrayBase& other) { CopyItems(other); }
  CTovArrayBase& operator=(const CTovArrayBase& other)
  {
    if (this != &other) {
      Clear();
      CopyItems(other);
    }
    return *this;
  }
  ~CTovArrayBase() { Clear(); }

  void Resize(int32_t newCapacity)
  {
    if (newCapacity <= 0) {
      std::free(items);
      items = nullptr;
      capacity = 0;
      return;
    }
    items = static_cast<T*>(ReallocOrDie(items, size_t(newCapacity) * sizeof(T)));
    capacity = newCapacity;
  }

  int32_t PushWithGrowth(const T& value, int32_t growth)
  {
    if (count >= capacity)
      Resize(capacity + growth);
    items[count] = value;
    return count++;
  }

 private:
  void CopyItems(const CTovArrayBase& other)
  {
    step = other.step;
    count = 0;
    capacity = 0;
    items = nullptr;
    if (other.capacity > 0) {
      Resize(other.capacity);
      std::memcpy(static_cast<void*>(items), other.items, size_t(other.count) * sizeof(T));
      count = other.count;
    }
  }
};

// A growable array; a step of 0 or less becomes 10 on the next growth.
template <typename T>
class CTovPtrArray : public CTovArrayBase<T> {
 public:
  int32_t Push(const T& value)
  {
    if (this->step <= 0)
      this->step = 10;
    return this->PushWithGrowth(value, this->step);
  }
};

namespace containers_detail {
template <typename T>
inline CompareRoutine<T> DefaultCompare() { return nullptr; }
template <>
inline CompareRoutine<int32_t> DefaultCompare<int32_t>() { return &CompareInt; }
template <>
inline CompareRoutine<int64_t> DefaultCompare<int64_t>() { return &CompareInt64; }
}  // namespace containers_detail

// A growable array searched linearly with its compare routine. Int32 and int64
// arrays get CompareInt and CompareInt64; others must be given theirs.
template <typename T>
class CTovSearchArray : public CTovArrayBase<T> {
 public:
  CTovSearchArray() : compare(containers_detail::DefaultCompare<T>()) {}
  explicit CTovSearchArray(CompareRoutine<T> routine) : compare(routine) {}

  // A step of 0 or less grows by one element at a time.
  int32_t Push(const T& value) { return this->PushWithGrowth(value, GrowthStep()); }

  int32_t Find(const T& key) const
  {
    for (int32_t i = 0; i < this->count; ++i)
      if (compare(&this->items[i], &key) == 0)
        return i;
    return -1;
  }

  void RemoveAt(int32_t index)
  {
    // Outside the array nothing could be removed: the last element would be
    // dropped silently.
    if (index < 0 || index >= this->count)
      FatalError(16);
    --this->count;
    if (index < this->count)
      std::memmove(static_cast<void*>(this->items + index), this->items + index + 1,
                   size_t(this->count - index) * sizeof(T));
    int32_t s = GrowthStep();
    if (this->count < this->capacity - s || this->count == 0) {
      int32_t newCapacity = this->capacity - s;
      this->Resize(newCapacity < 0 ? 0 : newCapacity);
    }
  }

  void SetCompare(CompareRoutine<T> routine) { compare = routine; }

  CompareRoutine<T> compare;

 private:
  int32_t GrowthStep() const { return this->step > 1 ? this->step : 1; }
};

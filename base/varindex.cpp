// The hash index of list keys, and the list operations that use it.
#include "base/varindex.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "base/crc32.h"
#include "base/memory.h"
#include "base/messages.h"

namespace {

const int32_t kListIndexBuckets = 503;

size_t BucketBytes(int32_t capacity)
{
  return offsetof(CTovVarIndex::Bucket, entries) + size_t(capacity) * sizeof(CTovVarIndex::Entry);
}

// Appends an entry to a bucket, growing it by a third (at least 10 places).
uint32_t AddToBucket(CTovVarIndex::Bucket*& bucket, const CTovVarIndex::Entry& entry)
{
  uint32_t used = bucket ? bucket->used : 0;
  int32_t capacity = bucket ? bucket->capacity : 0;
  if (int64_t(used) + 1 > capacity) {
    int32_t grow = capacity / 3 > 10 ? capacity / 3 : 10;
    capacity += grow;
    bucket = static_cast<CTovVarIndex::Bucket*>(ReallocOrDie(bucket, BucketBytes(capacity)));
    bucket->used = used;
    bucket->capacity = capacity;
  }
  bucket->entries[used] = entry;
  bucket->used = used + 1;
  return bucket->used;
}

// The key of an element when the index is built: with a column, every
// element must be a row that has it.
const CTovVar& RowKey(const CTovVar& element, int32_t column)
{
  return column == 0 ? element : element.Item(column);
}

}  // namespace

CTovVarIndex::CTovVarIndex(int32_t bucketCount)
    : bucketCount_(bucketCount > 0 ? bucketCount : 1),
      minBuckets_(bucketCount_),
      modMagic_(ModMagic(bucketCount_)),
      buckets_(nullptr)
{
  buckets_ = static_cast<Bucket**>(AllocOrDie(size_t(bucketCount_) * sizeof(Bucket*)));
  for (int32_t i = 0; i < bucketCount_; ++i)
    buckets_[i] = nullptr;
}

CTovVarIndex::CTovVarIndex(const CTovVar& list, int32_t column, int32_t bucketCount) : CTovVarIndex(bucketCount)
{
  Build(list, column);
}

CTovVarIndex::CTovVarIndex(const CTovVarIndex& other) : CTovVarIndex(other.bucketCount_)
{
  minBuckets_ = other.minBuckets_;
  entries_ = other.entries_;
  for (int32_t i = 0; i < bucketCount_; ++i) {
    const Bucket* from = other.buckets_[i];
    if (!from)
      continue;
    size_t bytes = BucketBytes(from->capacity);
    buckets_[i] = static_cast<Bucket*>(AllocOrDie(bytes));
    std::memcpy(buckets_[i], from, bytes);
  }
}

CTovVarIndex::~CTovVarIndex()
{
  Empty();
  std::free(buckets_);
}

void CTovVarIndex::Empty()
{
  for (int32_t i = 0; i < bucketCount_; ++i) {
    std::free(buckets_[i]);
    buckets_[i] = nullptr;
  }
  entries_ = 0;
}

// Moves every entry into a table of the new size. Entries are taken bucket by
// bucket in order, so entries of one hash keep their order (the older first).
// The new buckets are counted first and allocated in bucket order, each with
// the room appends would have given it: neighbouring buckets then sit close
// in memory and a lookup reaches its bucket without a cold miss per key.
void CTovVarIndex::Rehash(int64_t bucketCount)
{
  if (bucketCount < minBuckets_)
    bucketCount = minBuckets_;
  if (bucketCount > INT32_MAX / 2)
    bucketCount = INT32_MAX / 2;
  if (bucketCount == bucketCount_)
    return;
  auto** fresh = static_cast<Bucket**>(AllocOrDie(size_t(bucketCount) * sizeof(Bucket*)));
  auto* counts = static_cast<uint32_t*>(AllocOrDie(size_t(bucketCount) * sizeof(uint32_t)));
  for (int64_t i = 0; i < bucketCount; ++i)
    counts[i] = 0;
  for (int32_t i = 0; i < bucketCount_; ++i) {
    const Bucket* from = buckets_[i];
    if (!from)
      continue;
    for (uint32_t k = 0; k < from->used; ++k)
      ++counts[from->entries[k].hash % uint64_t(bucketCount)];
  }
  for (int64_t i = 0; i < bucketCount; ++i) {
    fresh[i] = nullptr;
    if (counts[i] == 0)
      continue;
    int32_t capacity = 0;
    while (int64_t(capacity) < counts[i])
      capacity += capacity / 3 > 10 ? capacity / 3 : 10;
    fresh[i] = static_cast<Bucket*>(AllocOrDie(BucketBytes(capacity)));
    fresh[i]->used = 0;
    fresh[i]->capacity = capacity;
  }
  std::free(counts);
  for (int32_t i = 0; i < bucketCount_; ++i) {
    Bucket* from = buckets_[i];
    if (!from)
      continue;
    for (uint32_t k = 0; k < from->used; ++k) {
      Bucket* to = fresh[from->entries[k].hash % uint64_t(bucketCount)];
      to->entries[to->used++] = from->entries[k];
    }
    std::free(from);
  }
  std::free(buckets_);
  buckets_ = fresh;
  bucketCount_ = int32_t(bucketCount);
  modMagic_ = ModMagic(bucketCount_);
}

uint32_t CTovVarIndex::Hash(const CTovVar& key)
{
  switch (key.tag) {
    case VAR_TEXT:
      if (!key.hasBuffer || key.length <= 0)
        return 0;
      return Crc32(key.u.text.buf, size_t(key.length), 0);
    case VAR_DOUBLE:
    case VAR_INT32:
    case VAR_INT64:
      // Equal numbers of different numeric tags share a hash.
      return uint32_t(key.ToInt());
    case VAR_DATE:
      return uint32_t(key.u.date.ToInt32());
    case VAR_POINTER:
      return uint32_t(reinterpret_cast<uintptr_t>(key.u.ptr));
    default:
      return 0;
  }
}

uint32_t CTovVarIndex::Add(uint32_t hash, int32_t position)
{
  uint32_t used = AddToBucket(BucketFor(hash), Entry{hash, position});
  ++entries_;
  if (entries_ > int64_t(bucketCount_) * kMaxLoad) {
    Rehash(int64_t(bucketCount_) * 2 + 1);
    used = BucketFor(hash)->used;
  }
  return used;
}

void CTovVarIndex::Remove(const CTovVar& key, int32_t position)
{
  uint32_t hash = Hash(key);
  Bucket*& bucket = BucketFor(hash);
  if (!bucket)
    return;
  for (uint32_t i = 0; i < bucket->used; ++i) {
    Entry& e = bucket->entries[i];
    if (e.hash != hash || e.position != position)
      continue;
    std::memmove(&bucket->entries[i], &bucket->entries[i + 1], (bucket->used - i - 1) * sizeof(Entry));
    --bucket->used;
    --entries_;
    if (int64_t(bucket->capacity) - bucket->used >= 10) {
      int32_t capacity = bucket->capacity - 10;
      if (capacity <= 0) {
        std::free(bucket);
        bucket = nullptr;
      } else {
        bucket = static_cast<Bucket*>(ReallocOrDie(bucket, BucketBytes(capacity)));
        bucket->capacity = capacity;
      }
    }
    if (bucketCount_ > minBuckets_ && entries_ < int64_t(bucketCount_) * kMinLoad)
      Rehash(bucketCount_ / 2);
    return;
  }
}

int32_t CTovVarIndex::FindFirst(uint32_t hash, uint32_t& cursor) const
{
  cursor = 0;
  return FindNext(hash, cursor);
}

int32_t CTovVarIndex::FindNext(uint32_t hash, uint32_t& cursor) const
{
  const Bucket* bucket = BucketFor(hash);
  if (!bucket)
    return 0;
  while (cursor < bucket->used) {
    const Entry& e = bucket->entries[cursor++];
    if (e.hash == hash)
      return e.position;
  }
  return 0;
}

int32_t CTovVarIndex::Lookup(const CTovVar& list, const CTovVar& key, int32_t column) const
{
  if (list.tag != VAR_LIST)
    FatalError(11);
  // Integer keys (RECNOs) hash here without a call: a lookup stays short
  // enough for the processor to overlap the memory waits of calls in a row.
  uint32_t hash = key.tag == VAR_INT64 ? uint32_t(uint64_t(key.u.i64))
                  : key.tag == VAR_INT32 ? uint32_t(key.u.i32)
                                          : Hash(key);
  const Bucket* bucket = BucketFor(hash);
  if (!bucket)
    return 0;
  int64_t first = list.u.list.base;
  int64_t last = first + list.length - 1;
  for (uint32_t i = 0; i < bucket->used; ++i) {
    const Entry& e = bucket->entries[i];
    if (e.hash != hash)
      continue;
    if (e.position == 0)
      break;
    // An index left stale by changes it does not follow may name positions
    // that are gone or elements that no longer match: both are passed over.
    if (e.position < first || e.position > last)
      continue;
    const CTovVar& element = *list.u.list.slots[e.position - first];
    const CTovVar& candidate = column == 0 ? element : CTovVar::KeyOf(element, column);
    // Keys of one integer tag, the usual RECNO case, compare directly.
    if (candidate.tag == key.tag && (key.tag == VAR_INT64 || key.tag == VAR_INT32)) {
      if (key.tag == VAR_INT64 ? candidate.u.i64 == key.u.i64 : candidate.u.i32 == key.u.i32)
        return e.position;
      continue;
    }
    // A text and a number may share a hash; they simply do not match.
    if (IsCompatible(candidate, key) && CompareVars(candidate, key, false) == 0)
      return e.position;
  }
  return 0;
}

void CTovVarIndex::Build(const CTovVar& list, int32_t column)
{
  if (list.tag != VAR_LIST)
    FatalError(11);
  Empty();
  // Sized for the rows at once: no rehash while they go in.
  Rehash(std::max<int64_t>(minBuckets_, int64_t(list.length) / kMaxLoad * 2 + 1));
  int32_t base = list.u.list.base;
  for (int32_t i = 0; i < list.length; ++i)
    Insert(RowKey(*list.u.list.slots[i], column), base + i);
}

// ---- list operations ------------------------------------------------------------

int32_t CTovVar::Lookup(const CTovVar& value, int32_t column)
{
  if (tag != VAR_LIST)
    FatalError(11);
  IndexNode* node = u.list.chain;
  while (node && node->column != column)
    node = node->next;
  if (!node) {
    // Built before it is attached: a row that lacks the column ends the
    // process before the list holds a half-made index.
    CTovVarIndex* index = new CTovVarIndex(*this, column, kListIndexBuckets);
    node = AttachIndex(index, column);
  }
  return node->index->Lookup(*this, value, column);
}

int32_t ListFind(const CTovVar& list, const CTovVar& value, int32_t column)
{
  int32_t base = list.Base();  // FatalError 11 when not a list
  for (int32_t i = 0; i < list.length; ++i) {
    const CTovVar& element = *list.u.list.slots[i];
    if (column != 0 && !element.IsList())
      FatalError(11);
    const CTovVar& candidate = column == 0 ? element : element.Item(column);
    if (IsCompatible(candidate, value) && CompareVars(candidate, value, false) == 0)
      return base + i;
  }
  return base - 1;
}

int32_t CTovVar::Find(const CTovVar& value, int32_t column) const { return ListFind(*this, value, column); }

void CTovVar::Sort(int32_t column)
{
  ListSort(*this, column);
  RebuildIndexes();
}

int32_t CTovVar::FindOrAppend(CTovVar value, int32_t column)
{
  int32_t pos = Lookup(value, column);
  if (pos != 0)
    return pos;
  return Append(value);
}

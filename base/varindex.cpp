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

using Bucket = CTovVarIndex::Bucket;
using Entry = CTovVarIndex::Entry;
constexpr uint32_t kInline = CTovVarIndex::kInlineEntries;

// The spill block grows by a third of its places, at least 10.
int32_t GrownSpill(int32_t capacity) { return capacity + (capacity / 3 > 10 ? capacity / 3 : 10); }

Bucket* NewBuckets(int64_t count)
{
  // At a million rows the bucket array is some 16 MB, each lookup touching
  // one line of it somewhere: on 4 KB pages most lookups also missed the
  // address cache.
  auto* buckets = static_cast<Bucket*>(LargeTableAllocOrDie(alignof(Bucket), size_t(count) * sizeof(Bucket)));
  for (int64_t i = 0; i < count; ++i) {
    buckets[i].used = 0;
    buckets[i].spillCapacity = 0;
    buckets[i].spill = nullptr;
  }
  return buckets;
}

// Appends an entry to a bucket, past the inline places into the spill block.
uint32_t AddToBucket(Bucket& bucket, const Entry& entry)
{
  uint32_t used = bucket.used;
  if (used >= kInline) {
    uint32_t spilled = used - kInline;
    if (int64_t(spilled) + 1 > bucket.spillCapacity) {
      bucket.spillCapacity = GrownSpill(bucket.spillCapacity);
      bucket.spill = static_cast<Entry*>(ReallocOrDie(bucket.spill, size_t(bucket.spillCapacity) * sizeof(Entry)));
    }
  }
  bucket.At(used) = entry;
  bucket.used = used + 1;
  return bucket.used;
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
      buckets_(NewBuckets(bucketCount_))
{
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
    const Bucket& from = other.buckets_[i];
    Bucket& to = buckets_[i];
    to = from;
    if (from.spill) {
      size_t bytes = size_t(from.spillCapacity) * sizeof(Entry);
      to.spill = static_cast<Entry*>(AllocOrDie(bytes));
      std::memcpy(to.spill, from.spill, bytes);
    }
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
    Bucket& bucket = buckets_[i];
    std::free(bucket.spill);
    bucket.spill = nullptr;
    bucket.spillCapacity = 0;
    bucket.used = 0;
  }
  entries_ = 0;
}

// Moves every entry into a table of the new size. Entries are taken bucket by
// bucket in order, so entries of one hash keep their order (the older first).
// The new buckets are counted first so that each spill block is allocated
// once, with the room appends would have given it.
void CTovVarIndex::Rehash(int64_t bucketCount)
{
  if (bucketCount < minBuckets_)
    bucketCount = minBuckets_;
  if (bucketCount > INT32_MAX / 2)
    bucketCount = INT32_MAX / 2;
  if (bucketCount == bucketCount_)
    return;
  const uint64_t magic = ModMagic(int32_t(bucketCount));
  const uint32_t count = uint32_t(bucketCount);
  Bucket* fresh = NewBuckets(bucketCount);
  for (int32_t i = 0; i < bucketCount_; ++i) {
    const Bucket& from = buckets_[i];
    for (uint32_t k = 0; k < from.used; ++k)
      ++fresh[SlotIn(from.At(k).hash, magic, count)].used;
  }
  for (int64_t i = 0; i < bucketCount; ++i) {
    Bucket& to = fresh[i];
    if (to.used > kInline) {
      while (int64_t(to.spillCapacity) < int64_t(to.used - kInline))
        to.spillCapacity = GrownSpill(to.spillCapacity);
      to.spill = static_cast<Entry*>(AllocOrDie(size_t(to.spillCapacity) * sizeof(Entry)));
    }
    to.used = 0;
  }
  for (int32_t i = 0; i < bucketCount_; ++i) {
    Bucket& from = buckets_[i];
    for (uint32_t k = 0; k < from.used; ++k) {
      const Entry& entry = from.At(k);
      AddToBucket(fresh[SlotIn(entry.hash, magic, count)], entry);
    }
    std::free(from.spill);
  }
  std::free(buckets_);
  buckets_ = fresh;
  bucketCount_ = int32_t(bucketCount);
  modMagic_ = magic;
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
    used = BucketFor(hash).used;
  }
  return used;
}

void CTovVarIndex::Remove(const CTovVar& key, int32_t position)
{
  uint32_t hash = Hash(key);
  Bucket& bucket = BucketFor(hash);
  for (uint32_t i = 0; i < bucket.used; ++i) {
    const Entry& e = bucket.At(i);
    if (e.hash != hash || e.position != position)
      continue;
    for (uint32_t k = i + 1; k < bucket.used; ++k)
      bucket.At(k - 1) = bucket.At(k);
    --bucket.used;
    --entries_;
    uint32_t spilled = bucket.used > kInline ? bucket.used - kInline : 0;
    if (int64_t(bucket.spillCapacity) - spilled >= 10) {
      bucket.spillCapacity -= 10;
      if (bucket.spillCapacity <= 0) {
        std::free(bucket.spill);
        bucket.spill = nullptr;
        bucket.spillCapacity = 0;
      } else {
        bucket.spill = static_cast<Entry*>(ReallocOrDie(bucket.spill, size_t(bucket.spillCapacity) * sizeof(Entry)));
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
  const Bucket& bucket = BucketFor(hash);
  while (cursor < bucket.used) {
    const Entry& e = bucket.At(cursor++);
    if (e.hash == hash)
      return e.position;
  }
  return 0;
}

namespace {

// A candidate of another tag than an integer key, or any candidate of a key
// that is no integer: a text and a number may share a hash; they simply do
// not match.
__attribute__((noinline)) bool SameKey(const CTovVar& candidate, const CTovVar& key)
{
  return IsCompatible(candidate, key) && CompareVars(candidate, key, false) == 0;
}

}  // namespace

int32_t CTovVarIndex::Lookup(const CTovVar& list, const CTovVar& key, int32_t column) const
{
  if (list.tag != VAR_LIST)
    FatalError(11);
  // Integer keys (RECNOs) hash and compare here without a call: a lookup
  // stays short enough for the processor to overlap the memory waits of
  // lookups in a row.
  const bool int64Key = key.tag == VAR_INT64;
  const bool int32Key = key.tag == VAR_INT32;
  const uint32_t hash = int64Key ? uint32_t(uint64_t(key.u.i64)) : int32Key ? uint32_t(key.u.i32) : Hash(key);
  const Bucket& bucket = BucketFor(hash);
  const uint32_t used = bucket.used;
  const int64_t first = list.u.list.base;
  const uint64_t count = uint64_t(list.length);
  CTovVar* const* slots = list.u.list.slots;
  const Entry* e = bucket.entries;
  for (uint32_t i = 0; i < used; ++i, ++e) {
    if (i == kInline)
      e = bucket.spill;
    if (e->hash != hash)
      continue;
    if (e->position == 0)
      break;
    // An index left stale by changes it does not follow may name positions
    // that are gone or elements that no longer match: both are passed over.
    uint64_t at = uint64_t(int64_t(e->position) - first);
    if (at >= count)
      continue;
    const CTovVar& element = *slots[at];
    const CTovVar& candidate = column == 0 ? element : CTovVar::KeyOf(element, column);
    if (candidate.tag == key.tag && (int64Key || int32Key)) {
      if (int64Key ? candidate.u.i64 == key.u.i64 : candidate.u.i32 == key.u.i32)
        return e->position;
      continue;
    }
    if (SameKey(candidate, key))
      return e->position;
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

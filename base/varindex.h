#pragma once
// Hash index over the key column of a list of CTovVar rows. A list builds one
// for a column on its first Lookup and keeps it attached; a VAR_INDEX value
// can also hold one on its own.

#include <cstdint>

#include "base/tovvar.h"

class CTovVarIndex {
 public:
  struct Entry {
    uint32_t hash;
    int32_t position;  // list index as callers see it; 0 means none
  };
  // A bucket fills one cache line and holds its first entries itself, so a
  // lookup in a bucket of few entries costs one memory load; entries past
  // those go to a spill block grown by a third (at least 10 places) and
  // shrunk by 10 as entries leave.
  static constexpr uint32_t kInlineEntries = 6;
  struct alignas(64) Bucket {
    uint32_t used;          // entries in all, inline and spilled
    int32_t spillCapacity;  // places of the spill block; 0 when there is none
    Entry* spill;
    Entry entries[kInlineEntries];

    const Entry& At(uint32_t k) const { return k < kInlineEntries ? entries[k] : spill[k - kInlineEntries]; }
    Entry& At(uint32_t k) { return k < kInlineEntries ? entries[k] : spill[k - kInlineEntries]; }
  };

  explicit CTovVarIndex(int32_t bucketCount);
  CTovVarIndex(const CTovVar& list, int32_t column, int32_t bucketCount);
  CTovVarIndex(const CTovVarIndex& other);
  CTovVarIndex& operator=(const CTovVarIndex&) = delete;
  ~CTovVarIndex();

  static uint32_t Hash(const CTovVar& key);

  uint32_t Add(uint32_t hash, int32_t position);
  uint32_t Insert(const CTovVar& key, int32_t position) { return Add(Hash(key), position); }
  void Remove(const CTovVar& key, int32_t position);
  int32_t FindFirst(uint32_t hash, uint32_t& cursor) const;
  int32_t FindNext(uint32_t hash, uint32_t& cursor) const;
  int32_t Lookup(const CTovVar& list, const CTovVar& key, int32_t column) const;
  void Build(const CTovVar& list, int32_t column);

  int32_t BucketCount() const { return bucketCount_; }
  // The bucket at an index, or null while it holds no entry.
  const Bucket* BucketAt(int32_t i) const { return buckets_[i].used ? &buckets_[i] : nullptr; }
  int64_t EntryCount() const { return entries_; }

  // Lookups stay constant-time on average: past kMaxLoad entries per bucket
  // the bucket count doubles; below kMinLoad it halves, never under the count
  // the index was made with.
  static constexpr int32_t kMaxLoad = 4;
  static constexpr int32_t kMinLoad = 1;

 private:
  // hash % bucketCount_ by multiplication (exact for every 32-bit hash): a
  // division would sit on the path of every lookup before its bucket loads.
  static uint32_t SlotIn(uint32_t hash, uint64_t magic, uint32_t count)
  {
    uint64_t low = magic * hash;
    return uint32_t((static_cast<unsigned __int128>(low) * count) >> 64);
  }
  uint32_t Slot(uint32_t hash) const { return SlotIn(hash, modMagic_, uint32_t(bucketCount_)); }
  static uint64_t ModMagic(int32_t divisor) { return UINT64_MAX / uint32_t(divisor) + 1; }
  Bucket& BucketFor(uint32_t hash) { return buckets_[Slot(hash)]; }
  const Bucket& BucketFor(uint32_t hash) const { return buckets_[Slot(hash)]; }
  void Empty();
  void Rehash(int64_t bucketCount);

  int32_t bucketCount_;
  int32_t minBuckets_;
  uint64_t modMagic_;
  int64_t entries_ = 0;
  Bucket* buckets_;
};

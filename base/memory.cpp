#include "base/memory.h"

#include <sys/mman.h>

#include <cstdlib>

#include "base/messages.h"

void* AllocOrDie(size_t size)
{
  void* p = std::malloc(size ? size : 1);
  if (!p)
    FatalError(2);
  return p;
}

void* ReallocOrDie(void* block, size_t size)
{
  void* p = std::realloc(block, size ? size : 1);
  if (!p)
    FatalError(2);
  return p;
}

void* AlignedAllocOrDie(size_t alignment, size_t size)
{
  // aligned_alloc wants a size that is a multiple of the alignment.
  size_t rounded = (size + alignment - 1) / alignment * alignment;
  void* p = std::aligned_alloc(alignment, rounded ? rounded : alignment);
  if (!p)
    FatalError(2);
  return p;
}

void* LargeTableAllocOrDie(size_t alignment, size_t size)
{
  const size_t huge = size_t(2) << 20;
  if (size < huge || alignment > huge)
    return AlignedAllocOrDie(alignment, size);
  // Rounded to whole huge pages, so the advice covers only this block.
  void* p = AlignedAllocOrDie(huge, size);
  madvise(p, (size + huge - 1) / huge * huge, MADV_HUGEPAGE);
  return p;
}

void* BlobAlloc(size_t size) { return AllocOrDie(size); }
void BlobFree(void* block) { std::free(block); }
void* BlobLock(void* block) { return block; }
void BlobUnlock(void*) {}

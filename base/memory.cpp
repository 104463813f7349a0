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
  size_t rounded = (size + huge - 1) / huge * huge;
  void* p = std::aligned_alloc(huge, rounded);
  if (!p) {
    // Huge pages are a speed-up, not a need: where the address space has no
    // room for the aligned block (it asks for up to 2 MB more), the table
    // takes the plain block it would have had without them.
    return AlignedAllocOrDie(alignment, size);
  }
  madvise(p, rounded, MADV_HUGEPAGE);
  return p;
}

void* BlobAlloc(size_t size) { return AllocOrDie(size); }
void BlobFree(void* block) { std::free(block); }
void* BlobLock(void* block) { return block; }
void BlobUnlock(void*) {}

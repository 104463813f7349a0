#pragma once
// Heap blocks of the library: plain allocations that end the program when the
// heap is exhausted, and the hooks through which binary values reach their bytes.

#include <cstddef>

void* AllocOrDie(size_t size);
void* ReallocOrDie(void* block, size_t size);
// A block whose address is a multiple of alignment (a power of two); freed by std::free.
void* AlignedAllocOrDie(size_t alignment, size_t size);
// The same for a large table read at random places: from 2 MB on it lies on
// huge pages where the system grants them, so each read no longer also walks
// the page tables for its 4 KB page.
void* LargeTableAllocOrDie(size_t alignment, size_t size);

// The block of a binary value: a CTovVar made from it with MakeBlob takes
// it over and frees it (base/tovvar.h).
void* BlobAlloc(size_t size);
void BlobFree(void* block);
void* BlobLock(void* block);
void BlobUnlock(void* block);

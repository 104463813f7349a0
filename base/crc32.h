#pragma once
// CRC-32 of the packed-data format, the update checks and the text-key hash:
// the standard reflected CRC-32 (polynomial 0xEDB88320), the value zlib's
// crc32 gives. Both forms continue a previous result, so a long input may be
// fed in pieces: Crc32(Crc32(0, "ab", 2), "c", 1) == Crc32(0, "abc", 3).

#include <cstddef>
#include <cstdint>

// Continues crc over length bytes; a null data pointer gives 0.
uint32_t Crc32(const void* data, size_t length, uint32_t crc);
uint32_t Crc32(uint32_t crc, const void* data, uint32_t length);

// The 256-entry table of the polynomial (entry i is the CRC register after
// shifting byte i through it).
const uint32_t* GetCrcTable();

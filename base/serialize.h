#pragma once
// The serialised value format: one CTovVar of any tag, lists nested, as it
// travels in update-server answers, replication packets, report-form streams
// and database blobs. Little-endian: a tag word, then the payload of the tag
// (text: length and bytes; double: 8 bytes; date: day, month, year16; list:
// count, base word and the elements; binary: length and bytes; int32, int64:
// their bytes; null, pointer, index, pointer array: nothing).

#include <cstdint>

#include "base/bytestream.h"
#include "base/tovvar.h"

// Lists nested deeper than this in outside bytes are refused by the readers
// (each level is a recursion of the reader).
constexpr int kMaxSerializedNesting = 64;

// The memory of list elements one read of outside bytes may build. Four
// input bytes make an element record many times their size, so a list
// within the input's length may still exceed it: such a list is refused.
constexpr int64_t kMaxReadValueMemory = int64_t(512) << 20;

// With a stream: writes the value into it and returns null. Without one: when
// size is given, stores the byte count there and returns a malloc block with
// the bytes (null for none; the caller frees it); without size, returns null.
void* SerializeVar(const CTovVar& value, int32_t* size, CTovOutStream* stream);

// Writes the value; false when the stream failed.
bool WriteVarToStream(CTovOutStream& stream, const CTovVar& value);

// A text holding the serialised bytes.
CTovVar SerializeToText(const CTovVar& value);

// Reads one value at data + *position (0 when position is null) within length
// bytes from data and moves the position past what it used. Never fails: short
// or damaged input reads as the format's fallback values (an empty text, an
// int32 0, an empty date, an empty list of base 1, an empty binary), and the
// position tells how far it got. A list whose count cannot fit in the bytes
// that remain, nested deeper than kMaxSerializedNesting, or whose elements
// would take the read beyond kMaxReadValueMemory, is refused, and with it the
// whole value it lies in: the value reads as the empty list of a short list
// header (position moved by 4 only), never as what came before the refusal.
void ReadVarFromBuffer(const char* data, int32_t length, CTovVar& out, int32_t* position);

// Reads one value from the stream; the empty text when not even the tag word
// came. A value cut short by the end of the stream keeps what was complete:
// a list the elements read in full, a text or binary nothing, a number zero.
// A list refused as the buffer reader refuses it (a negative count, nesting
// deeper than kMaxSerializedNesting, elements beyond kMaxReadValueMemory)
// refuses the whole value: it reads as an empty list and the stream is
// marked failed, so the caller sees the refusal and nothing more is read.
CTovVar ReadVarFromStream(CTovInStream& stream);

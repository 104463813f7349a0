// The value type: construction, text storage, list storage, copy and clear.
#include "base/tovvar.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "base/memory.h"
#include "base/messages.h"
#include "base/varindex.h"

// A zero length stores a null data pointer whatever was passed, the same rule the Blob constructor
// keeps.
Blob MakeBlob(int32_t length, void* data)
{
  Blob b;
  b.length = length;
  b.data = length != 0 ? data : nullptr;
  return b;
}

// Day and month are narrowed to 8 bits and the year to 16 before packing; values outside those
// ranges do not survive the narrowing.
int32_t PackDate(int day, int month, int year)
{
  PackedDate d;
  d.day = int8_t(day);
  d.month = int8_t(month);
  d.year = int16_t(year);
  return d.ToInt32();
}

PtrArrayHeader MakePtrArrayHeader(void* items, int32_t count, int32_t capacity, int32_t step)
{
  PtrArrayHeader h;
  h.items = items;
  h.count = count;
  h.capacity = capacity;
  h.step = step;
  return h;
}

// high fills the upper 32 bits: low 1 with high 2 gives 8589934593.
int64_t MakeInt64(uint32_t low, uint32_t high) { return int64_t(uint64_t(high) << 32 | low); }

// The inverse of MakeInt64: -1 gives 0xFFFFFFFF in both halves.
void SplitInt64(uint32_t& low, uint32_t& high, int64_t value)
{
  low = uint32_t(uint64_t(value));
  high = uint32_t(uint64_t(value) >> 32);
}

// ---- construction ----------------------------------------------------------

void CTovVar::InitText(const char* text)
{
  tag = VAR_TEXT;
  blockGrowth = 0;
  u.text.buf = nullptr;
  u.text.blockCapacity = 0;
  hasBuffer = 0;
  length = 0;
  // A null or empty string keeps no buffer, with length 0. strlen stops at the first NUL, so
  // embedded NULs cannot enter through this constructor.
  if (text && *text) {
    size_t n = std::strlen(text);
    u.text.buf = static_cast<char*>(AllocOrDie(n + 1));
    std::memcpy(u.text.buf, text, n + 1);
    hasBuffer = 1;
    length = int32_t(n);
  }
}

CTovVar::CTovVar(const PackedDate& d)
{
  InitNull();
  tag = VAR_DATE;
  // The whole payload is zeroed before the date is written, so the bytes past the date read as
  // zero.
  u.i64 = 0;
  u.date = d;
  length = 4;
}

CTovVar::CTovVar(const Blob& b)
{
  InitNull();
  tag = VAR_BINARY;
  // The block pointer is taken as it is. Clear frees it when length is above 0, so from here on
  // the value owns the block.
  u.block = b.length != 0 ? b.data : nullptr;
  length = b.length;
}

CTovVar::CTovVar(void* p)
{
  InitNull();
  tag = VAR_POINTER;
  u.ptr = p;
  length = 4;
}

CTovVar::CTovVar(const PtrArrayHeader& h)
{
  InitNull();
  tag = VAR_PTRARRAY;
  u.parr = h;
  length = 16;
}

CTovVar::CTovVar(const IndexBuckets& buckets)
{
  InitNull();
  tag = VAR_INDEX;
  // The index is allocated here and deleted by Clear; a copy made by CopyFrom gets its own index.
  u.index = new CTovVarIndex(buckets.count);
  length = 4;
}

CTovVar::CTovVar(const ListDim& dim)
{
  InitNull();
  InitList(dim.count, dim.base);
}

// The element count is an int32 and the slot count rounds it up to the next
// ten: anything larger cannot be held, and must not wrap into a small array.
static constexpr uint32_t kMaxListCount = uint32_t(INT32_MAX) / 10 * 10 - 1;

void CTovVar::InitList(uint32_t count, int8_t base)
{
  // kMaxListCount is 2147483639, for which the slot count comes to 2147483640, still within int32.
  if (count > kMaxListCount)
    FatalError(16);
  // Overwrites the payload without freeing it, so it expects a value that holds nothing, as after
  // InitNull.
  tag = VAR_LIST;
  // Slots are the next multiple of ten above count: 0 gives 10, 10 gives 20 and 25 gives 30.
  int32_t slots = (int32_t(count) / 10 + 1) * 10;
  u.list.slots = static_cast<CTovVar**>(AllocOrDie(size_t(slots) * sizeof(CTovVar*)));
  u.list.capacity = slots;
  u.list.base = base;
  u.list.chain = nullptr;
  length = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // Each element is allocated separately and the slots hold pointers, so resizing the slot array
    // never moves an element.
    CTovVar* e = new (std::nothrow) CTovVar();
    if (!e)
      FatalError(14);
    u.list.slots[i] = e;
    length = int32_t(i + 1);
  }
}

CTovVar::CTovVar(const CTovVar& other)
{
  InitNull();
  // A deep copy through CopyFrom; lists are copied element by element.
  CopyFrom(this, &other);
}

CTovVar::CTovVar(CTovVar&& other) noexcept
{
  // Takes over the payload. other is left null but keeps its block-growth flag, so a text built in
  // it later grows in blocks again.
  tag = other.tag;
  hasBuffer = other.hasBuffer;
  blockGrowth = other.blockGrowth;
  length = other.length;
  u = other.u;
  other.InitNull();
  other.blockGrowth = blockGrowth;
}

CTovVar& CTovVar::operator=(CTovVar&& other) noexcept
{
  if (this != &other) {
    // The source may be an element of this list, which Clear would free:
    // its payload is taken out first.
    CTovVar taken(std::move(other));
    // Unlike with the move constructor, the source is left without the growth flag.
    other.blockGrowth = 0;
    // A text arriving in a value that grows in blocks keeps growing in blocks.
    bool keepGrowth = taken.tag == VAR_TEXT && blockGrowth;
    Clear();
    tag = taken.tag;
    hasBuffer = taken.hasBuffer;
    blockGrowth = taken.blockGrowth || keepGrowth;
    length = taken.length;
    u = taken.u;
    taken.InitNull();
  }
  return *this;
}

CTovVar& CTovVar::Assign(const CTovVar& other)
{
  // Self-assignment does nothing, since CopyFrom returns when target and source are the same.
  CopyFrom(this, &other);
  return *this;
}

// ---- payload readings -------------------------------------------------------

Blob CTovVar::GetBlob() const
{
  Blob b;
  // Any other tag gives a default Blob.
  if (tag == VAR_BINARY) {
    b.length = length;
    b.data = u.block;
  }
  return b;
}

PtrArrayHeader CTovVar::GetPtrArray() const
{
  if (tag == VAR_PTRARRAY)
    return u.parr;
  // Any other tag gives an all-zero header.
  return PtrArrayHeader{nullptr, 0, 0, 0};
}

// ---- text -------------------------------------------------------------------

char CTovVar::GetChar(int32_t pos) const
{
  // A value that is not text is fatal. A position out of range, or a text with no buffer, only
  // reads as 0.
  if (tag != VAR_TEXT)
    FatalError(11);
  if (pos < 0 || pos >= length || !hasBuffer)
    return 0;
  return u.text.buf[pos];
}

void CTovVar::SetChar(int32_t pos, char c)
{
  if (tag != VAR_TEXT)
    FatalError(11);
  // A write out of range is dropped without notice.
  if (pos < 0 || pos >= length || !hasBuffer)
    return;
  u.text.buf[pos] = c;
}

void CTovVar::Reserve(int32_t n)
{
  // A value of another kind first becomes the empty text, and its old payload is cleared.
  if (tag != VAR_TEXT) {
    CTovVar empty("");
    CopyFrom(this, &empty);
  }
  if (n < 0)
    n = 0;
  // Without block growth, the buffer is resized to exactly n + 1 bytes on every call.
  if (!blockGrowth) {
    u.text.buf = static_cast<char*>(hasBuffer ? ReallocOrDie(u.text.buf, size_t(n) + 1)
                                              : AllocOrDie(size_t(n) + 1));
    if (!hasBuffer)
      u.text.buf[0] = 0;
    hasBuffer = 1;
    // The buffer no longer has the size of a recorded block: were the flag
    // set again, that record must not spare a needed reallocation.
    u.text.blockCapacity = 0;
    return;
  }
  // Block growth rounds up to the multiple of 4096 strictly above n: n = 0 and n = 4095 give 4096,
  // and n = 4096 gives 8192. The buffer holds one byte more for the NUL.
  int32_t block = ((n >> 12) + 1) << 12;
  if (hasBuffer) {
    // The recorded size is already the one needed, so nothing is done.
    if (block == u.text.blockCapacity)
      return;
    u.text.buf = static_cast<char*>(ReallocOrDie(u.text.buf, size_t(block) + 1));
    u.text.blockCapacity = block;
  } else {
    // The capacity is recorded only when an existing buffer is resized, so the
    // next call of the same size reallocates once and records it.
    u.text.buf = static_cast<char*>(AllocOrDie(size_t(block) + 1));
    u.text.buf[0] = 0;
    hasBuffer = 1;
  }
}

void CTovVar::SetTextLength(int32_t n)
{
  if (tag != VAR_TEXT)
    return;
  // A length of 0 or less frees the buffer and leaves a text with no buffer.
  if (n <= 0) {
    if (hasBuffer)
      std::free(u.text.buf);
    u.text.buf = nullptr;
    hasBuffer = 0;
    u.text.blockCapacity = 0;
    length = 0;
    return;
  }
  // n must lie within the buffer as Reserve sized it, since the NUL is written at n.
  length = n;
  u.text.buf[n] = 0;
}

void CTovVar::AppendText(const char* bytes, int32_t count)
{
  if (tag != VAR_TEXT)
    return;
  // A count of 0 means bytes is a NUL-ended string, which is measured here.
  if (count == 0 && bytes)
    count = int32_t(std::strlen(bytes));
  int32_t newLength = length + count;
  // A negative count drops that many bytes from the end: «abcdef» with -2 becomes «abcd». Dropping
  // as many bytes as the text holds, or more, empties it and frees its buffer.
  if (newLength <= 0) {
    SetTextLength(0);
    return;
  }
  // The count is still 0, for an empty string or null bytes, so there is nothing to append.
  if (count == 0)
    return;
  Reserve(newLength);
  // Only a positive count copies bytes; for a negative count, Reserve has already shrunk the
  // buffer.
  if (count > 0)
    std::memcpy(u.text.buf + length, bytes, size_t(count));
  length = newLength;
  hasBuffer = 1;
  u.text.buf[newLength] = 0;
}

void CTovVar::AppendChar(char c)
{
  if (tag != VAR_TEXT)
    return;
  // Reserve runs on every append; without block growth, each call reallocates.
  Reserve(length + 1);
  u.text.buf[length] = c;
  ++length;
  hasBuffer = 1;
  u.text.buf[length] = 0;
}

// ---- lists ------------------------------------------------------------------

void CTovVar::RequireList() const
{
  if (tag != VAR_LIST)
    FatalError(11);
}

int32_t CTovVar::SlotOf(int32_t index) const
{
  RequireList();
  // Computed in 64 bits, so an index far from base cannot wrap. With base 1, index 1 is slot 0 and
  // index 0 is fatal.
  int64_t slot = int64_t(index) - u.list.base;
  if (slot < 0 || slot >= length)
    FatalError(16);
  return int32_t(slot);
}

int32_t CTovVar::Count() const
{
  RequireList();
  // For a list, length holds the element count rather than a byte count.
  return length;
}

int CTovVar::Base() const
{
  RequireList();
  return u.list.base;
}

int32_t CTovVar::SlotCapacity() const
{
  RequireList();
  return u.list.capacity;
}

// References stay valid while the list grows, because elements are allocated apart from the slots.
CTovVar& CTovVar::Item(int32_t index) { return *u.list.slots[SlotOf(index)]; }

const CTovVar& CTovVar::Item(int32_t index) const { return *u.list.slots[SlotOf(index)]; }

// The index a value names: numbers and dates; 0 for every other tag.
static int32_t IndexFromVar(const CTovVar& v)
{
  switch (v.tag) {
    case VAR_DOUBLE: {
      double d = v.u.d;
      // Outside int32 (or NaN) no element can have the index; 0 would name the
      // first element of a list based at 0, INT32_MIN names none of any list.
      if (!(d > -2147483649.0 && d < 2147483648.0))
        return INT32_MIN;
      return int32_t(d);
    }
    case VAR_INT32: return v.u.i32;
    // An int64 index uses its low 32 bits: 2^32 + 5 names 5.
    case VAR_INT64: return int32_t(uint32_t(uint64_t(v.u.i64)));
    case VAR_DATE: return v.u.date.ToInt32();
    default: return 0;
  }
}

CTovVar& CTovVar::operator[](const CTovVar& index) { return Item(IndexFromVar(index)); }

const CTovVar& CTovVar::operator[](const CTovVar& index) const { return Item(IndexFromVar(index)); }

int32_t CTovVar::AddItem()
{
  RequireList();
  int32_t count = length;
  if (uint32_t(count) >= kMaxListCount)
    FatalError(16);
  // The growth step is a third of the count, at least 10, and the slots grow to the next multiple
  // of step above count. count 30 gives step 10 and 40 slots; 33 gives step 11 and 44; 300 gives
  // step 100 and 400.
  int32_t step = count / 3;
  if (step <= 10)
    step = 10;
  int64_t wanted = int64_t(step) * (count / step + 1);
  int32_t needed = wanted > INT32_MAX ? INT32_MAX : int32_t(wanted);
  // Capacity only grows here; RemoveItem is what shrinks it.
  if (needed > u.list.capacity) {
    u.list.slots = static_cast<CTovVar**>(
        u.list.capacity == 0 ? AllocOrDie(size_t(needed) * sizeof(CTovVar*))
                             : ReallocOrDie(u.list.slots, size_t(needed) * sizeof(CTovVar*)));
    u.list.capacity = needed;
  }
  CTovVar* e = new (std::nothrow) CTovVar();
  if (!e)
    FatalError(14);
  u.list.slots[count] = e;
  length = count + 1;
  // The index of the new element, which is null.
  return u.list.base + count;
}

int32_t CTovVar::InsertItem(int32_t index)
{
  RequireList();
  int64_t slot = int64_t(index) - u.list.base;
  // slot may equal length, which inserts after the last element.
  if (slot < 0 || slot > length)
    FatalError(16);
  int32_t oldCount = length;
  AddItem();
  // The fresh element made at the end is rotated into place: [a, b, c] based at 1, with index 2,
  // becomes [a, null, b, c]. Attached indexes are not touched.
  if (slot < oldCount) {
    CTovVar* fresh = u.list.slots[oldCount];
    std::memmove(u.list.slots + slot + 1, u.list.slots + slot,
                 size_t(oldCount - slot) * sizeof(CTovVar*));
    u.list.slots[slot] = fresh;
  }
  return index;
}

int32_t CTovVar::NewItemAt(int32_t index)
{
  RequireList();
  // For a list based at 1, the index just past the end appends. Any other index goes through
  // InsertItem, which checks its range.
  if (index == length + 1)
    return AddItem();
  return InsertItem(index);
}

void CTovVar::RemoveItem(int32_t index)
{
  int32_t slot = SlotOf(index);
  --length;
  delete u.list.slots[slot];
  std::memmove(u.list.slots + slot, u.list.slots + slot + 1, size_t(length - slot) * sizeof(CTovVar*));
  // When the slot array is larger than the next multiple of ten above the new count, it shrinks to
  // that size: 25 left with capacity 40 gives 30. Attached indexes are not updated here.
  int32_t wanted = (length / 10 + 1) * 10;
  if (wanted < u.list.capacity) {
    u.list.slots = static_cast<CTovVar**>(ReallocOrDie(u.list.slots, size_t(wanted) * sizeof(CTovVar*)));
    u.list.capacity = wanted;
  }
}

// Frees every node and the index each one owns.
static void FreeIndexChain(CTovVar::IndexNode* node)
{
  while (node) {
    CTovVar::IndexNode* next = node->next;
    delete node->index;
    delete node;
    node = next;
  }
}

void CTovVar::DeleteItem(int32_t index)
{
  RequireList();
  // All attached indexes are dropped, not rebuilt, so the list has none after a delete.
  FreeIndexChain(u.list.chain);
  u.list.chain = nullptr;
  RemoveItem(index);
}

const CTovVar& CTovVar::KeyOf(const CTovVar& element, int32_t column)
{
  // Column 0, or an element that is not a list, makes the element its own key. Otherwise the
  // column indexes into the element, which is fatal when out of range.
  if (column == 0 || element.tag != VAR_LIST)
    return element;
  return element.Item(column);
}

CTovVar::IndexNode* CTovVar::AttachIndex(CTovVarIndex* index, int32_t column)
{
  RequireList();
  // The node is appended at the end of the chain and the list owns the node and its index from
  // here; this call does not fill the index.
  IndexNode* node = new IndexNode{index, column, nullptr};
  IndexNode** link = &u.list.chain;
  while (*link)
    link = &(*link)->next;
  *link = node;
  return node;
}

void CTovVar::RebuildIndexes()
{
  RequireList();
  for (IndexNode* n = u.list.chain; n; n = n->next)
    n->index->Build(*this, n->column);
}

int32_t CTovVar::Append(const CTovVar& value)
{
  RequireList();
  // The value may live inside this list: copy it before the slots move.
  CTovVar copy(value);
  int32_t pos = AddItem();
  CTovVar& element = *u.list.slots[length - 1];
  element = std::move(copy);
  // Each attached index receives the new element's key and position, so no rebuild is needed.
  for (IndexNode* n = u.list.chain; n; n = n->next)
    n->index->Insert(KeyOf(element, n->column), pos);
  return pos;
}

int32_t CTovVar::InsertAt(int32_t index, CTovVar value)
{
  RequireList();
  if (index == length + 1)
    return Append(value);
  // Elements after the insertion point shift by one, so every attached index is rebuilt whole.
  InsertItem(index);
  Item(index) = std::move(value);
  RebuildIndexes();
  return index;
}

// ---- copy and clear --------------------------------------------------------

void CTovVar::CopyFrom(CTovVar* target, const CTovVar* source)
{
  if (!target || !source || target == source)
    return;
  if (source->tag == VAR_LIST) {
    // The source may be an element of the target: copy before clearing.
    CTovVar copy;
    // InitList(0, ...) gives 10 slots, which are resized below to the rounded size for the
    // source's count.
    copy.InitList(0, source->u.list.base);
    if (source->length > 0) {
      int32_t slots = (source->length / 10 + 1) * 10;
      copy.u.list.slots = static_cast<CTovVar**>(
          ReallocOrDie(copy.u.list.slots, size_t(slots) * sizeof(CTovVar*)));
      copy.u.list.capacity = slots;
      for (int32_t i = 0; i < source->length; ++i) {
        CTovVar* e = new (std::nothrow) CTovVar();
        if (!e)
          FatalError(14);
        // Elements are copied deeply, lists within lists included. The index chain is not copied,
        // so the copy has none.
        CopyFrom(e, source->u.list.slots[i]);
        copy.u.list.slots[i] = e;
        copy.length = i + 1;
      }
    }
    // The target's growth flag survives the clearing.
    uint8_t growth = target->blockGrowth;
    target->Clear();
    target->u = copy.u;
    target->tag = VAR_LIST;
    target->length = copy.length;
    target->hasBuffer = 0;
    target->blockGrowth = growth;
    copy.InitNull();
    return;
  }

  if (target->tag == VAR_LIST) {
    // The source may be an element of the target at any depth, which the
    // clearing would free: it is copied aside first.
    CTovVar detached;
    CopyFrom(&detached, source);
    target->Clear();  // keeps the block-growth flag for the copy below
    CopyFrom(target, &detached);
    return;
  }

  // A text keeps block growth when either side had it.
  bool keepGrowth = source->tag == VAR_TEXT && target->blockGrowth;
  target->Clear();
  switch (source->tag) {
    case VAR_TEXT:
      target->blockGrowth = (source->blockGrowth || keepGrowth) ? 1 : 0;
      target->u.text.blockCapacity = 0;
      target->u.text.buf = nullptr;
      target->hasBuffer = 0;
      target->length = 0;
      // An empty source text, or one without a buffer, gives a text with no buffer.
      if (source->length > 0 && source->hasBuffer) {
        target->u.text.buf = static_cast<char*>(AllocOrDie(size_t(source->length) + 1));
        std::memcpy(target->u.text.buf, source->u.text.buf, size_t(source->length));
        target->u.text.buf[source->length] = 0;
        target->hasBuffer = 1;
        target->length = source->length;
      }
      break;
    case VAR_DOUBLE:
    case VAR_INT64:
      target->u.i64 = source->u.i64;
      target->length = 8;
      break;
    case VAR_DATE:
    case VAR_INT32:
      target->u.i64 = 0;
      target->u.i32 = source->u.i32;
      target->length = 4;
      break;
    case VAR_POINTER:
      // The pointer is shared; what it points to is not copied.
      target->u.ptr = source->u.ptr;
      target->length = source->length;
      break;
    case VAR_BINARY:
      target->u.block = nullptr;
      target->length = 0;
      if (source->length > 0) {
        // A new block of the same size is made, and both blocks are locked only while the bytes
        // are copied.
        target->u.block = BlobAlloc(size_t(source->length));
        void* to = BlobLock(target->u.block);
        void* from = BlobLock(source->u.block);
        std::memcpy(to, from, size_t(source->length));
        BlobUnlock(source->u.block);
        BlobUnlock(target->u.block);
        target->length = source->length;
      }
      break;
    case VAR_INDEX:
      // The index is duplicated through its copy constructor; a null index stays null.
      target->u.index = source->u.index ? new CTovVarIndex(*source->u.index) : nullptr;
      target->length = source->length;
      break;
    case VAR_PTRARRAY:
      // The header is copied, and its items pointer is shared.
      target->u.parr = source->u.parr;
      target->length = 16;
      break;
    default:
      break;
  }
  // The tag is set last. For a tag with no case above, only the tag is set and the payload stays
  // empty.
  target->tag = source->tag;
}

void CTovVar::Clear()
{
  switch (tag) {
    case VAR_TEXT:
      if (hasBuffer)
        std::free(u.text.buf);
      u.text.buf = nullptr;
      hasBuffer = 0;
      break;
    case VAR_LIST:
      for (int32_t i = 0; i < length; ++i)
        delete u.list.slots[i];
      std::free(u.list.slots);
      u.list.slots = nullptr;
      u.list.capacity = 0;
      FreeIndexChain(u.list.chain);
      u.list.chain = nullptr;
      break;
    case VAR_BINARY:
      if (length > 0)
        BlobFree(u.block);
      u.block = nullptr;
      break;
    case VAR_INDEX:
      delete u.index;
      u.index = nullptr;
      break;
    // Pointer, number, date and pointer-array payloads own nothing, so nothing is freed for them.
    default:
      break;
  }
  // blockGrowth is left as it was, and so is blockCapacity for a text.
  tag = VAR_NULL;
  length = 0;
}

/*
 * Keeps the data behind a grid: column and line records, the values of every cell column by
 * column, selected cells, cell formats and registered command handlers, plus a lock with a fast
 * path for one favoured thread. Every record list is a Grid_Array whose capacity follows a
 * per-owner rule passed through Amortised, so growth and shrinking happen in bounded steps.
 * Grid_Values holds one value store per column, either fixed-width or variable-length; a variable
 * store may count fewer lines than the grid, since lines past its count read as empty. Selections
 * and formats hold plain line and column numbers, so each insert, removal, reorder or swap must
 * also be reported to them through their own methods, as nothing here does that.
 */
#include "grid/gridstores.h"

#include <linux/futex.h>
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

GridMutex gGridLock;

namespace {

// Thin wrapper over the futex system call: the atomic's address is passed as the 32-bit futex
// word, with no second word and no extra value. The raw syscall result comes back: -1 with errno
// set on failure, otherwise 0 for a wait or the number woken for a wake.
long Futex(std::atomic<int32_t>* word, int op, int32_t value, const timespec* timeout = nullptr)
{
  static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t), "the futex word is the atomic itself");
  return syscall(SYS_futex, reinterpret_cast<int32_t*>(word), op, value, timeout, nullptr, 0);
}

// True only when the kernel offers private expedited membarrier and this process registered for
// it; from then on MEMBARRIER_CMD_PRIVATE_EXPEDITED runs a full memory barrier on every running
// thread of the process. Under ThreadSanitizer it reports false, so no thread is ever favoured and
// every lock goes through the futex word.
bool MembarrierReady()
{
#if defined(__SANITIZE_THREAD__)
  return false;
#else
  // QUERY returns a bitmask of the supported commands, or -1 when membarrier is not available,
  // hence the test for a positive result before the mask.
  long commands = syscall(SYS_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
  return commands > 0 && (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) &&
         syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
#endif
}

}  // namespace

// A thread other than the favoured one counts among the others of a mutex
// from the first time it takes it until the thread ends. A mutex is known by
// its address and its serial: another mutex made later at the address of a
// destroyed one is a new mutex to every thread.
struct GridMutexAnnouncements {
  // One registration: the mutex's address and the serial it had when this thread was counted.
  struct Entry {
    GridMutex* mutex;
    uint64_t serial;
  };
  std::vector<Entry> entries;
  // Runs when the owning thread ends, since the object is thread_local in Announce, and takes the
  // thread back out of each mutex's others_ count. It does so only where the serial still matches,
  // so a new mutex at a reused address is not decremented for a registration it never received.
  ~GridMutexAnnouncements()
  {
    for (const Entry& entry : entries)
      if (entry.mutex->serial_.load(std::memory_order_relaxed) == entry.serial)
        entry.mutex->others_.fetch_sub(1, std::memory_order_release);
  }
};

namespace {
// Source of mutex serials. It starts at 0 and each serial handed out is the incremented value, so
// a serial_ of 0 means none has been given yet.
std::atomic<uint64_t> gGridMutexSerials{0};
}

void GridMutex::Announce(const void* me)
{
  // Registered once for the process, before any thread is favoured.
  static const bool membarrier = MembarrierReady();
  // The favoured slot is claimed only when membarrier is usable. A failed compare-exchange writes
  // the current favoured thread into none, and the next check rereads favoured_ to see whether
  // that is this thread.
  const void* none = nullptr;
  if (membarrier && favoured_.compare_exchange_strong(none, me, std::memory_order_relaxed))
    return;  // the first thread to come: favoured from now on
  if (favoured_.load(std::memory_order_relaxed) == me)
    return;
  // Serials are given lazily, on the first announcement by a non-favoured thread. If two threads
  // race, the loser's failed compare-exchange loads the winner's value into serial, so both record
  // the same serial. Example: counter at 6, thread A draws 7 and stores it, thread B draws 8,
  // fails and records 7; 8 is never used.
  uint64_t serial = serial_.load(std::memory_order_relaxed);
  if (serial == 0) {
    uint64_t next = gGridMutexSerials.fetch_add(1, std::memory_order_relaxed) + 1;
    serial = serial_.compare_exchange_strong(serial, next, std::memory_order_relaxed) ? next : serial;
  }
  // Per-thread list of the mutexes this thread is already counted in; the linear scan keeps each
  // thread counted once per mutex, however often it locks.
  static thread_local GridMutexAnnouncements announced;
  for (const GridMutexAnnouncements::Entry& entry : announced.entries)
    if (entry.mutex == this && entry.serial == serial)
      return;
  announced.entries.push_back({this, serial});
  // seq_cst orders the increment ahead of the membarrier below, which forces a full barrier on
  // every running thread, so from then on the favoured thread's view includes this count.
  others_.fetch_add(1, std::memory_order_seq_cst);
  // Without the barrier the favoured thread may be inside unseen: going on
  // would let two threads in together. Registration succeeded, so the kernel
  // refuses it only in a state this process can't continue in.
  if (membarrier && syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) != 0) {
    std::fputs("GridMutex: membarrier refused after registration\n", stderr);
    std::abort();
  }
}

// With the futex word held: until the favoured thread is out of its way in
// (its next try sees the others and takes the futex word).
void GridMutex::WaitForFavoured()
{
  // A wake the favoured thread sends may cross this wait: sleeps are short.
  const timespec slice{0, 1000000};
  // The wait returns at once if favouredInside_ is no longer 1, and otherwise after at most the 1
  // ms slice, so a wake lost between the load and the wait costs at most one slice. sleepers_
  // counts the threads sleeping here at each moment.
  while (favouredInside_.load(std::memory_order_acquire) != 0) {
    sleepers_.fetch_add(1, std::memory_order_seq_cst);
    Futex(&favouredInside_, FUTEX_WAIT_PRIVATE, 1, &slice);
    sleepers_.fetch_sub(1, std::memory_order_relaxed);
  }
}

// INT32_MAX wakes every thread sleeping on favouredInside_; each rechecks the word in its loop.
void GridMutex::WakeFromFavoured() { Futex(&favouredInside_, FUTEX_WAKE_PRIVATE, INT32_MAX); }

void GridMutex::LockShared(const void* me)
{
  Announce(me);
  int32_t free = 0;
  // State 0 means free, 1 taken, 2 taken with possible sleepers. On failure the compare-exchange
  // leaves the seen value, 1 or 2, in free, and Wait uses it to skip a needless exchange.
  if (!state_.compare_exchange_strong(free, 1, std::memory_order_acquire))
    Wait(free);
  // The favoured thread's own way is closed to it now; wait for it to leave.
  if (me != favoured_.load(std::memory_order_relaxed))
    WaitForFavoured();
  // Set only after both waits, when this thread holds the futex word and the favoured thread is
  // out.
  owner_.store(me, std::memory_order_relaxed);
  depth_ = 1;
}

bool GridMutex::TryLockShared(const void* me)
{
  Announce(me);
  int32_t free = 0;
  if (!state_.compare_exchange_strong(free, 1, std::memory_order_acquire))
    return false;
  // A try must not wait, so a non-favoured thread that got the futex word while the favoured one
  // is inside gives the word back.
  if (me != favoured_.load(std::memory_order_relaxed) && favouredInside_.load(std::memory_order_acquire) != 0) {
    // A previous value of 1 means nobody waits and fetch_sub has already freed the word; 2 means
    // sleepers may exist, so Wake sets it to 0 and wakes one.
    if (state_.fetch_sub(1, std::memory_order_release) != 1)
      Wake();
    return false;
  }
  owner_.store(me, std::memory_order_relaxed);
  depth_ = 1;
  return true;
}

// A taken mutex is marked as having sleepers before this thread sleeps, so
// the unlock that frees it wakes one; a woken thread takes it marked so too,
// as it can't tell whether others still sleep.
void GridMutex::Wait(int32_t seen)
{
  // Marking 2 and reading what was there does two things at once: a returned 0 means the lock was
  // free and now belongs to this thread, still marked 2.
  if (seen != 2)
    seen = state_.exchange(2, std::memory_order_acquire);
  while (seen != 0) {
    // The wait returns at once if the word is no longer 2, for example because an unlock already
    // stored 0; the loop then retries the exchange.
    Futex(&state_, FUTEX_WAIT_PRIVATE, 2);
    seen = state_.exchange(2, std::memory_order_acquire);
  }
}

void GridMutex::Wake()
{
  // Stores 0 rather than decrementing, because the woken thread marks the word 2 again when it
  // takes it.
  state_.store(0, std::memory_order_release);
  Futex(&state_, FUTEX_WAKE_PRIVATE, 1);
}

namespace {

// Capacity rules for Grid_Array, always above the count they are given: TensAbove(0) is 10, (9) is
// 10, (10) is 20; HundredsAbove(150) is 200.
int32_t TensAbove(int32_t count) { return (count / 10 + 1) * 10; }
int32_t HundredsAbove(int32_t count) { return (count / 100 + 1) * 100; }

// Copies at most 31 characters and zero-fills the rest, so the 32-byte name always ends in a NUL;
// a null or empty source leaves all 32 bytes zero.
void CopyName(char (&to)[32], const char* from)
{
  size_t length = from ? strnlen(from, sizeof to - 1) : 0;
  if (length)
    std::memcpy(to, from, length);
  std::memset(to + length, 0, sizeof to - length);
}

// The capacity an owner's rule asks for, made amortised: growing takes at
// least half the current capacity more, and shrinking waits until less than
// half of it would be kept. Filling a grid line by line then copies each
// value a bounded number of times instead of once per step of the rule.
int64_t Amortised(int64_t current, int64_t ruled)
{
  // Examples with current 100: ruled 110 gives 150, ruled 300 gives 300, ruled 60 keeps 100
  // because 120 > 100, ruled 40 gives 40. From a current of 0 any larger ruled value is taken as
  // is.
  if (ruled > current)
    return std::max(ruled, current + current / 2);
  if (ruled * 2 > current)
    return current;
  return ruled;
}

// Gathers the records lo … hi of an array into the order given.
template <typename T>
void Gather(T* items, const int32_t* order, int32_t lo, int32_t hi)
{
  // order[k] holds the old index of the record that goes to position k. Records are copied out
  // first so that no source is overwritten before it is read; order[lo..hi] must name indexes
  // inside the array.
  std::vector<T> moved(size_t(hi - lo + 1));
  for (int32_t k = lo; k <= hi; ++k)
    moved[size_t(k - lo)] = items[order[k]];
  std::copy(moved.begin(), moved.end(), items + lo);
}

void* Reallocate(void* block, size_t bytes)
{
  // A size of 0 frees the block and yields null, so a capacity of 0 never holds a block.
  if (bytes == 0) {
    std::free(block);
    return nullptr;
  }
  void* moved = std::realloc(block, bytes);
  if (!moved)
    std::abort();  // the stores assume memory is there
  return moved;
}

}  // namespace

// --- Grid_Array ---------------------------------------------------------

template <typename T>
Grid_Array<T>::~Grid_Array()
{
  std::free(items_);
}

template <typename T>
void Grid_Array<T>::Fit()
{
  static_assert(std::is_trivially_copyable<T>::value, "records are moved as bytes");
  // rule_ maps a count to the capacity it wants; Amortised then decides whether the change is
  // large enough to act on, in either direction.
  int32_t wanted = int32_t(Amortised(capacity_, rule_(count_)));
  if (wanted == capacity_)
    return;
  Resize(wanted);
}

template <typename T>
void Grid_Array<T>::Resize(int32_t wanted)
{
  items_ = static_cast<T*>(Reallocate(items_, size_t(wanted) * sizeof(T)));
  capacity_ = wanted;
}

template <typename T>
int32_t Grid_Array<T>::Insert(int32_t position, const T& item)
{
  // An out-of-range position, -1 included, appends; the position actually used is returned.
  if (position < 0 || position > count_)
    position = count_;
  // count_ is raised for the call so that the rule sizes the array for the record about to be
  // added; Fit only grows here, as every rule in this file asks for more than the count it is
  // given.
  if (count_ + 1 > capacity_) {
    ++count_;
    Fit();
    --count_;
  }
  if (position < count_)
    std::memmove(items_ + position + 1, items_ + position, size_t(count_ - position) * sizeof(T));
  items_[position] = item;
  ++count_;
  return position;
}

template <typename T>
void Grid_Array<T>::Remove(int32_t position)
{
  if (position < 0 || position >= count_)
    return;
  std::memmove(items_ + position, items_ + position + 1, size_t(count_ - position - 1) * sizeof(T));
  --count_;
  // Room is given back once the rule asks for half the capacity or less. Example with TensAbove:
  // capacity 100, count falling to 40 asks for 50, and the array shrinks to 50.
  Fit();
}

template <typename T>
void Grid_Array<T>::Clear()
{
  if (capacity_ == 0)
    return;
  // The room kept is the room the records took, as if they were removed one
  // by one: an array refilled after a clear moves nothing and touches no new
  // memory, and one that held few records gives its room back.
  int32_t wanted = int32_t(Amortised(capacity_, rule_(count_)));
  count_ = 0;
  if (wanted != capacity_)
    Resize(wanted);
}

// Explicit instantiations for each record type used below, since the members defined in this file
// are compiled only for these.
template class Grid_Array<Grid_Column>;
template class Grid_Array<Grid_Line>;
template class Grid_Array<Grid_Selection>;
template class Grid_Array<Grid_FormatEntry>;
template class Grid_Array<Grid_CommandProcessor>;

// --- Grid_Columns -------------------------------------------------------

Grid_Columns::Grid_Columns() : items_(TensAbove), release_(std::free) {}

Grid_Columns::~Grid_Columns() { Clear(); }

void Grid_Columns::ReleaseData(Grid_Column* column)
{
  // Data is freed through release_, std::free by default, only when the column owns it; afterwards
  // the column holds no data in either case.
  if (column->owned && column->data && release_)
    release_(column->data);
  column->data = nullptr;
  column->owned = 0;
}

int32_t Grid_Columns::Insert(int32_t position, int32_t width, const char* name, GridCnt* editor, void* data,
                             bool owned)
{
  Grid_Column column{};
  // The width is kept in 16 bits, so values outside the int16_t range do not survive.
  column.width = int16_t(width);
  CopyName(column.name, name);
  column.editor = editor;
  column.data = data;
  column.owned = owned ? 1 : 0;
  position = items_.Insert(position, column);
  // Each column's id is its index; an insert shifts every later column up by one, so ids from the
  // insertion point on are rewritten.
  for (int32_t i = position; i < items_.Count(); ++i)
    items_.At(i)->id = int16_t(i);
  return position;
}

void Grid_Columns::Remove(int32_t position)
{
  Grid_Column* column = items_.At(position);
  if (!column)
    return;
  // The data is released before the record goes, because items_.Remove overwrites the record with
  // the next one.
  ReleaseData(column);
  items_.Remove(position);
  for (int32_t i = position; i < items_.Count(); ++i)
    items_.At(i)->id = int16_t(i);
}

void Grid_Columns::Clear()
{
  for (int32_t i = 0; i < items_.Count(); ++i)
    ReleaseData(items_.At(i));
  items_.Clear();
}

int32_t Grid_Columns::GetWidth(int32_t column) const
{
  const Grid_Column* c = items_.At(column);
  return c ? c->width : 0;
}

void Grid_Columns::SetWidth(int32_t column, int32_t width)
{
  if (Grid_Column* c = items_.At(column))
    c->width = int16_t(width);
}

const char* Grid_Columns::GetName(int32_t column) const
{
  const Grid_Column* c = items_.At(column);
  return c ? c->name : "";
}

void Grid_Columns::SetName(int32_t column, const char* name)
{
  if (Grid_Column* c = items_.At(column))
    CopyName(c->name, name);
}

void Grid_Columns::SetEditor(int32_t column, GridCnt* editor)
{
  if (Grid_Column* c = items_.At(column))
    c->editor = editor;
}

void* Grid_Columns::GetData(int32_t column) const
{
  const Grid_Column* c = items_.At(column);
  return c ? c->data : nullptr;
}

void Grid_Columns::SetData(int32_t column, void* data, bool owned)
{
  Grid_Column* c = items_.At(column);
  if (!c)
    return;
  // Setting the same pointer again keeps it and only changes ownership; a different pointer first
  // releases the old one if it was owned.
  if (c->data != data)
    ReleaseData(c);
  c->data = data;
  c->owned = owned ? 1 : 0;
}

int32_t Grid_Columns::GetId(int32_t column) const
{
  const Grid_Column* c = items_.At(column);
  return c ? c->id : 0;
}

// --- Grid_Lines ---------------------------------------------------------

Grid_Lines::Grid_Lines() : items_(HundredsAbove), release_(std::free) {}

Grid_Lines::~Grid_Lines() { Clear(); }

void Grid_Lines::ReleaseKey(Grid_Line* line)
{
  // An owned key is treated as a pointer stored as an integer and freed through release_; the key
  // value stays, only the ownership mark is cleared.
  if (line->owned && line->key != 0 && release_)
    release_(reinterpret_cast<void*>(static_cast<intptr_t>(line->key)));
  line->owned = 0;
}

int32_t Grid_Lines::Insert(int32_t position, int32_t height, const char* title, int64_t key, bool owned)
{
  Grid_Line line{};
  line.height = height;
  line.key = key;
  line.owned = owned ? 1 : 0;
  // Most lines have no title: theirs is all zeros already.
  if (title && *title)
    CopyName(line.title, title);
  return items_.Insert(position, line);
}

void Grid_Lines::Remove(int32_t position)
{
  Grid_Line* line = items_.At(position);
  if (!line)
    return;
  ReleaseKey(line);
  items_.Remove(position);
}

void Grid_Lines::Clear()
{
  for (int32_t i = 0; i < items_.Count(); ++i)
    ReleaseKey(items_.At(i));
  items_.Clear();
}

int32_t Grid_Lines::GetHeight(int32_t line) const
{
  const Grid_Line* l = items_.At(line);
  // Read through uint16_t, so the result is always 0 to 65535: any height comes back as its low 16
  // bits.
  return l ? int32_t(uint16_t(l->height)) : 0;
}

void Grid_Lines::SetHeight(int32_t line, int32_t height)
{
  if (Grid_Line* l = items_.At(line))
    l->height = height;
}

const char* Grid_Lines::GetTitle(int32_t line) const
{
  const Grid_Line* l = items_.At(line);
  return l ? l->title : "";
}

void Grid_Lines::SetTitle(int32_t line, const char* title)
{
  if (Grid_Line* l = items_.At(line))
    CopyName(l->title, title);
}

int64_t Grid_Lines::GetKey(int32_t line) const
{
  const Grid_Line* l = items_.At(line);
  return l ? l->key : 0;
}

void Grid_Lines::SetKey(int32_t line, int64_t key, bool owned)
{
  Grid_Line* l = items_.At(line);
  if (!l)
    return;
  if (l->key != key)
    ReleaseKey(l);
  l->key = key;
  l->owned = owned ? 1 : 0;
}

void Grid_Lines::Reorder(const int32_t* order, int32_t lo, int32_t hi)
{
  // A range of fewer than two lines or one reaching outside the list is ignored.
  if (lo < 0 || hi >= items_.Count() || lo >= hi)
    return;
  Gather(items_.Data(), order, lo, hi);
}

void Grid_Lines::Swap(int32_t a, int32_t b)
{
  Grid_Line* la = items_.At(a);
  Grid_Line* lb = items_.At(b);
  if (!la || !lb || a == b)
    return;
  // Whole records are swapped, so titles, keys and ownership marks go with their lines.
  Grid_Line t = *la;
  *la = *lb;
  *lb = t;
}

// --- Grid_Line_Values_Fixed ---------------------------------------------

Grid_Line_Values_Fixed::Grid_Line_Values_Fixed(int32_t elementSize) : size_(elementSize > 0 ? elementSize : 1)
{
  // size_ is at least 1, so an element size of 0 or less still gives one byte per line. The first
  // Fit makes room for 100 elements.
  Fit();
}

Grid_Line_Values_Fixed::~Grid_Line_Values_Fixed() { std::free(buffer_); }

// Always one spare element beyond the last value, and zeros in every
// element past the last value. Room is given back on removals and clears.
void Grid_Line_Values_Fixed::Fit(bool shrink)
{
  // Rule: the next multiple of 100 above count_ + 1, which leaves at least one spare element. A
  // count_ of 98 asks for 100; 99 asks for 200.
  int32_t wanted = int32_t(Amortised(capacity_, 100 * ((count_ + 1) / 100 + 1)));
  if (wanted == capacity_ || (!shrink && wanted < capacity_))
    return;
  buffer_ = static_cast<char*>(Reallocate(buffer_, size_t(wanted) * size_t(size_)));
  if (wanted > capacity_)
    std::memset(At(capacity_), 0, size_t(wanted - capacity_) * size_t(size_));
  capacity_ = wanted;
}

void Grid_Line_Values_Fixed::InsertLine(int32_t line)
{
  if (line < 0 || line > count_)
    line = count_;
  ++count_;
  Fit(false);
  // Fit(false) only grows. The values from line on move up one, into room that was the zeroed
  // spare.
  if (line < count_ - 1)
    std::memmove(At(line + 1), At(line), size_t(count_ - 1 - line) * size_t(size_));
  std::memset(At(line), 0, size_t(size_));
}

void Grid_Line_Values_Fixed::SetLineCount(int32_t count)
{
  if (count <= count_)
    return;
  int32_t old = count_;
  count_ = count;
  Fit(false);
  // Only growth is handled; a smaller count is ignored.
  std::memset(At(old), 0, size_t(count - old) * size_t(size_));
}

void Grid_Line_Values_Fixed::Clear()
{
  // The room the values took stays (see Grid_Array::Clear), zeroed.
  std::memset(buffer_, 0, size_t(std::min(count_ + 1, capacity_)) * size_t(size_));
  Fit();
  count_ = 0;
}

bool Grid_Line_Values_Fixed::CopyValue(int32_t line, std::string& out) const
{
  out.clear();
  if (line < 0 || line >= count_)
    return false;
  // A fixed value always has size_ bytes, so an all-zero line still copies size_ zeros and returns
  // true.
  out.assign(At(line), size_t(size_));
  return true;
}

void Grid_Line_Values_Fixed::SetValue(int32_t line, const char* bytes, int32_t length)
{
  if (line < 0 || line >= count_)
    return;
  // Bytes are taken only when their length matches the element size exactly; anything else, null
  // included, sets the line to zeros.
  if (bytes && length == size_)
    std::memcpy(At(line), bytes, size_t(size_));
  else
    std::memset(At(line), 0, size_t(size_));
}

void Grid_Line_Values_Fixed::RemoveLine(int32_t line)
{
  if (line < 0 || line >= count_)
    return;
  std::memmove(At(line), At(line + 1), size_t(count_ - line - 1) * size_t(size_));
  --count_;
  // The freed last element is zeroed so all room past the last value stays zero before Fit may
  // shrink the buffer.
  std::memset(At(count_), 0, size_t(size_));
  Fit();
}

void Grid_Line_Values_Fixed::GetValueRef(int32_t line, const char** bytes, int32_t* length) const
{
  // The pointer refers into buffer_ and holds only until the next call that can resize or shift
  // it, such as an insert, removal or clear.
  bool ok = line >= 0 && line < count_;
  *bytes = ok ? At(line) : nullptr;
  *length = ok ? size_ : 0;
}

void Grid_Line_Values_Fixed::ReorderLines(const int32_t* order, int32_t lo, int32_t hi)
{
  if (lo < 0 || hi >= count_ || lo >= hi)
    return;
  // Values are gathered through a scratch copy, as in Gather: order[k] is the old line placed at
  // k.
  std::vector<char> moved(size_t(hi - lo + 1) * size_t(size_));
  for (int32_t k = lo; k <= hi; ++k)
    std::memcpy(moved.data() + size_t(k - lo) * size_t(size_), At(order[k]), size_t(size_));
  std::memcpy(At(lo), moved.data(), moved.size());
}

void Grid_Line_Values_Fixed::SwapLines(int32_t a, int32_t b)
{
  if (a < 0 || b < 0 || a >= count_ || b >= count_ || a == b)
    return;
  char* scratch = At(count_);  // the spare element
  std::memcpy(scratch, At(a), size_t(size_));
  std::memcpy(At(a), At(b), size_t(size_));
  std::memcpy(At(b), scratch, size_t(size_));
  // The spare is zeroed again so every element past the last value stays zero.
  std::memset(scratch, 0, size_t(size_));
}

// --- Grid_Line_Values_Variable ------------------------------------------

Grid_Line_Values_Variable::~Grid_Line_Values_Variable()
{
  std::free(index_);
  std::free(heap_);
}

// Room is given back on removals and clears only.
void Grid_Line_Values_Variable::FitIndex(bool shrink)
{
  // Index rule: the next multiple of 128 above count_; a count_ of 0 or 127 asks for 128, 128 asks
  // for 256.
  int32_t wanted = int32_t(Amortised(indexCapacity_, count_ / 128 * 128 + 128));
  if (wanted == indexCapacity_ || (!shrink && wanted < indexCapacity_))
    return;
  index_ = static_cast<Entry*>(Reallocate(index_, size_t(wanted) * sizeof(Entry)));
  indexCapacity_ = wanted;
}

void Grid_Line_Values_Variable::FitHeap(uint32_t needed, bool shrink)
{
  // Heap rule: the next multiple of 8192 above the bytes needed, worked out in 64 bits; 8191 asks
  // for 8192, 8192 asks for 16384.
  uint32_t wanted = uint32_t(Amortised(heapCapacity_, int64_t(needed) / 8192 * 8192 + 8192));
  if (wanted == heapCapacity_ || (!shrink && wanted < heapCapacity_))
    return;
  heap_ = static_cast<char*>(Reallocate(heap_, wanted));
  heapCapacity_ = wanted;
}

// A store whose values are all empty (the display texts of most columns)
// keeps no index: its lines are only counted until a value arrives.
void Grid_Line_Values_Variable::MakeIndex()
{
  FitIndex(false);
  // Every line gets Entry{0, 0}, the empty value; an empty entry's offset carries no meaning.
  std::memset(static_cast<void*>(index_), 0, size_t(count_) * sizeof(Entry));
}

void Grid_Line_Values_Variable::InsertLineMoving(int32_t line)
{
  // Without an index every value is empty, so only the count changes.
  if (!index_) {
    ++count_;
    return;
  }
  if (line < 0 || line > count_)
    line = count_;
  ++count_;
  FitIndex(false);
  if (line < count_ - 1)
    std::memmove(index_ + line + 1, index_ + line, size_t(count_ - 1 - line) * sizeof(Entry));
  // The new line starts empty; the heap is not touched, because entries point to their bytes by
  // offset, not by line.
  index_[line] = Entry{0, 0};
}

void Grid_Line_Values_Variable::SetLineCount(int32_t count)
{
  if (count <= count_)
    return;
  int32_t old = count_;
  count_ = count;
  if (!index_)
    return;
  FitIndex(false);
  for (int32_t i = old; i < count; ++i)
    index_[i] = Entry{0, 0};
}

void Grid_Line_Values_Variable::Clear()
{
  // The room the index and the bytes took stays (see Grid_Array::Clear); a
  // store that never had a value keeps none.
  if (index_)
    FitIndex();
  if (heap_)
    FitHeap(used_);
  // The index is not zeroed here: lines added later get fresh empty entries from SetLineCount or
  // the insert.
  count_ = 0;
  used_ = 0;
}

bool Grid_Line_Values_Variable::CopyValue(int32_t line, std::string& out) const
{
  out.clear();
  // Unlike the fixed store, an empty value returns false.
  if (line < 0 || line >= count_ || !index_ || index_[line].length == 0)
    return false;
  out.assign(heap_ + index_[line].offset, size_t(index_[line].length));
  return true;
}

void Grid_Line_Values_Variable::RemoveBytes(Entry& entry)
{
  if (entry.length == 0)
    return;
  uint32_t start = entry.offset;
  uint32_t length = uint32_t(entry.length);
  // The heap stays packed: the bytes after the removed value move down, and each value stored
  // above it has its offset lowered by the removed length. Example: A at 0 (3 bytes), B at 3 (5),
  // C at 8 (2), used_ 10; removing B moves C to offset 3 and leaves used_ at 5.
  std::memmove(heap_ + start, heap_ + start + length, used_ - start - length);
  for (int32_t i = 0; i < count_; ++i)
    if (index_[i].length != 0 && index_[i].offset > start)
      index_[i].offset -= length;
  used_ -= length;
  entry = Entry{0, 0};
}

void Grid_Line_Values_Variable::SetValueGrowingAnyhow(int32_t line, const char* bytes, int32_t length)
{
  // Lines at or past the count are already empty, so an empty value there is dropped without
  // growing the count; otherwise the count first grows to include line.
  if (line >= count_) {
    // Past the end every value is empty already.
    if (!bytes || length <= 0)
      return;
    SetLineCount(line + 1);
  }
  SetValue(line, bytes, length);
}

void Grid_Line_Values_Variable::SetValueAnyhow(int32_t line, const char* bytes, int32_t length)
{
  if (line < 0 || line >= count_)
    return;
  // A null pointer or a negative length is stored as an empty value.
  if (!bytes || length < 0)
    length = 0;
  // The first non-empty value builds the index; an empty one needs nothing while no index exists.
  if (!index_) {
    if (length == 0)
      return;
    MakeIndex();
  }
  // A value taken by reference from this very store would move under us.
  if (length > 0 && heap_ && bytes >= heap_ && bytes < heap_ + heapCapacity_) {
    // The copy is taken before any byte moves; the recursive call sees a pointer outside the heap
    // and takes the normal path.
    std::string own(bytes, size_t(length));
    SetValueAnyhow(line, own.data(), length);
    return;
  }
  Entry& entry = index_[line];
  // A value of the same length is overwritten in place; any other length removes the old bytes,
  // compacting the heap, and appends the new ones at used_. Example: used_ 10, replacing a 2-byte
  // value with 4 bytes leaves used_ 8 after removal, then the new value lands at offset 8 and
  // used_ becomes 12.
  if (length != entry.length) {
    RemoveBytes(entry);
    if (length == 0)
      return;
    // FitHeap(false) only grows, and entry stays valid because the index itself is not
    // reallocated.
    FitHeap(used_ + uint32_t(length), false);
    entry.offset = used_;
    entry.length = length;
    used_ += uint32_t(length);
  }
  if (length > 0)
    std::memmove(heap_ + entry.offset, bytes, size_t(length));
}

void Grid_Line_Values_Variable::RemoveLine(int32_t line)
{
  if (line < 0 || line >= count_)
    return;
  // A store without an index holds only empty values, so only the count drops.
  if (!index_) {
    --count_;
    return;
  }
  RemoveBytes(index_[line]);
  // Once the bytes are gone the heap may shrink, and the index may shrink after its entries move
  // down.
  FitHeap(used_);
  std::memmove(index_ + line, index_ + line + 1, size_t(count_ - line - 1) * sizeof(Entry));
  --count_;
  FitIndex();
}

void Grid_Line_Values_Variable::GetValueRef(int32_t line, const char** bytes, int32_t* length) const
{
  // As in CopyValue, an empty value yields null and 0. The pointer is into heap_, and any later
  // set or removal in this store may move or free those bytes.
  if (line < 0 || line >= count_ || !index_ || index_[line].length == 0) {
    *bytes = nullptr;
    *length = 0;
    return;
  }
  *bytes = heap_ + index_[line].offset;
  *length = index_[line].length;
}

void Grid_Line_Values_Variable::ReorderLines(const int32_t* order, int32_t lo, int32_t hi)
{
  // Only the index moves; the bytes stay where they are in the heap.
  if (lo < 0 || hi >= count_ || lo >= hi || !index_)
    return;
  Gather(index_, order, lo, hi);
}

void Grid_Line_Values_Variable::SwapLines(int32_t a, int32_t b)
{
  if (a < 0 || b < 0 || a >= count_ || b >= count_ || a == b || !index_)
    return;
  Entry t = index_[a];
  index_[a] = index_[b];
  index_[b] = t;
}

// --- Grid_Values --------------------------------------------------------

void Grid_Values::InsertLineInStores(int32_t line)
{
  // A negative line, or one at or past lines_, appends. Fixed stores always follow lines_ and get
  // every insert; a variable store needs it only when the line falls inside its own count, as
  // values move up only there.
  bool append = line < 0 || line >= lines_;
  for (int32_t i = 0; i < count_; ++i) {
    Grid_Line_Values* store = stores_[i];
    // A line appended or inserted past a store's count is empty there
    // already: the store is left as it is.
    if (!store->IsVariable())
      store->InsertLine(append ? -1 : line);
    else if (!append && line < store->Count())
      store->InsertLine(line);
  }
  ++lines_;
}

void Grid_Values::RemoveLine(int32_t line)
{
  if (line < 0 || line >= lines_)
    return;
  // A store whose count ends at or before line holds nothing for it.
  for (int32_t i = 0; i < count_; ++i)
    if (line < stores_[i]->Count())
      stores_[i]->RemoveLine(line);
  --lines_;
}

void Grid_Values::Clear()
{
  for (int32_t i = 0; i < count_; ++i)
    stores_[i]->Clear();
  lines_ = 0;
}

void Grid_Values::ReorderLines(const int32_t* order, int32_t lo, int32_t hi)
{
  if (lo < 0 || hi >= lines_ || lo >= hi)
    return;
  for (int32_t i = 0; i < count_; ++i) {
    Grid_Line_Values* store = stores_[i];
    // Lines that are all past the store's count are all empty: no order
    // changes them.
    if (lo >= store->Count())
      continue;
    // Reach gets hi + 1 first because each store's ReorderLines ignores a range whose hi is at or
    // past that store's count.
    Reach(store, hi + 1);
    store->ReorderLines(order, lo, hi);
  }
}

void Grid_Values::SwapLines(int32_t a, int32_t b)
{
  if (a < 0 || b < 0 || a >= lines_ || b >= lines_ || a == b)
    return;
  for (int32_t i = 0; i < count_; ++i) {
    Grid_Line_Values* store = stores_[i];
    if (a >= store->Count() && b >= store->Count())
      continue;
    // As in ReorderLines, Reach gets the higher line plus one, since SwapLines in each store
    // ignores lines at or past its count.
    Reach(store, std::max(a, b) + 1);
    store->SwapLines(a, b);
  }
}

void Grid_Values::InsertStore(int32_t column, int32_t elementSize)
{
  if (column < 0 || column > count_)
    column = count_;
  // A positive element size makes a fixed store with that many bytes per line; 0 or less makes a
  // variable store.
  Grid_Line_Values* store = elementSize > 0 ? static_cast<Grid_Line_Values*>(new Grid_Line_Values_Fixed(elementSize))
                                            : new Grid_Line_Values_Variable;
  // The new store starts with the grid's line count; a variable store only counts the lines, since
  // all its values are empty.
  store->SetLineCount(lines_);
  // The pointer array grows by exactly one slot per store; Reallocate aborts if memory runs out.
  stores_ = static_cast<Grid_Line_Values**>(Reallocate(stores_, size_t(count_ + 1) * sizeof(Grid_Line_Values*)));
  std::memmove(stores_ + column + 1, stores_ + column, size_t(count_ - column) * sizeof(Grid_Line_Values*));
  stores_[column] = store;
  ++count_;
  if (elementSize > 0)
    ++fixed_;
}

void Grid_Values::RemoveStore(int32_t column)
{
  if (column < 0 || column >= count_)
    return;
  if (!stores_[column]->IsVariable())
    --fixed_;
  delete stores_[column];
  std::memmove(stores_ + column, stores_ + column + 1, size_t(count_ - column - 1) * sizeof(Grid_Line_Values*));
  --count_;
  // When the last store goes the size is 0, so the array is freed and stores_ becomes null.
  stores_ = static_cast<Grid_Line_Values**>(Reallocate(stores_, size_t(count_) * sizeof(Grid_Line_Values*)));
}

bool Grid_Values::CopyValue(int32_t column, int32_t line, std::string& out) const
{
  Grid_Line_Values* store = Store(column);
  if (!store) {
    out.clear();
    return false;
  }
  return store->CopyValue(line, out);
}

void Grid_Values::GetValueRef(int32_t column, int32_t line, const char** bytes, int32_t* length) const
{
  Grid_Line_Values* store = Store(column);
  if (!store) {
    *bytes = nullptr;
    *length = 0;
    return;
  }
  store->GetValueRef(line, bytes, length);
}

void Grid_Values::Destroy()
{
  // Unlike Clear, the stores themselves are deleted, leaving no columns at all.
  for (int32_t i = 0; i < count_; ++i)
    delete stores_[i];
  std::free(stores_);
  stores_ = nullptr;
  count_ = 0;
  fixed_ = 0;
  lines_ = 0;
}

// --- Grid_Selections ----------------------------------------------------

Grid_Selections::Grid_Selections() : items_(TensAbove) {}

void Grid_Selections::Add(int32_t line, int32_t column)
{
  // Add keeps the list free of duplicates; pairs stay unsorted in the order added, and each lookup
  // is a linear scan.
  if (!Contains(line, column))
    items_.Insert(-1, Grid_Selection{line, column});
}

void Grid_Selections::Remove(int32_t line, int32_t column)
{
  for (int32_t i = 0; i < items_.Count(); ++i)
    if (items_.At(i)->line == line && items_.At(i)->column == column) {
      items_.Remove(i);
      return;
    }
}

bool Grid_Selections::Contains(int32_t line, int32_t column) const
{
  for (int32_t i = 0; i < items_.Count(); ++i)
    if (items_.At(i)->line == line && items_.At(i)->column == column)
      return true;
  return false;
}

bool Grid_Selections::Get(int32_t index, int32_t& line, int32_t& column) const
{
  const Grid_Selection* s = items_.At(index);
  if (!s)
    return false;
  line = s->line;
  column = s->column;
  return true;
}

int32_t Grid_Selections::MinLine() const
{
  // -1 stands for none and is what an empty list returns.
  int32_t best = -1;
  for (int32_t i = 0; i < items_.Count(); ++i)
    if (best < 0 || items_.At(i)->line < best)
      best = items_.At(i)->line;
  return best;
}

int32_t Grid_Selections::MaxLine() const
{
  int32_t best = -1;
  // Starting at -1, an empty list, or one holding only negative lines, gives -1.
  for (int32_t i = 0; i < items_.Count(); ++i)
    if (items_.At(i)->line > best)
      best = items_.At(i)->line;
  return best;
}

int32_t Grid_Selections::MinColumn(int32_t line) const
{
  // Only pairs on the given line count; -1 if there are none.
  int32_t best = -1;
  for (int32_t i = 0; i < items_.Count(); ++i)
    if (items_.At(i)->line == line && (best < 0 || items_.At(i)->column < best))
      best = items_.At(i)->column;
  return best;
}

int32_t Grid_Selections::MaxColumn(int32_t line) const
{
  int32_t best = -1;
  for (int32_t i = 0; i < items_.Count(); ++i)
    if (items_.At(i)->line == line && items_.At(i)->column > best)
      best = items_.At(i)->column;
  return best;
}

void Grid_Selections::MoveLinesFrom(int32_t line)
{
  // For a line inserted at line: each selection at or below it moves down by one.
  for (int32_t i = 0; i < items_.Count(); ++i)
    if (items_.At(i)->line >= line)
      ++items_.At(i)->line;
}

void Grid_Selections::LineRemoved(int32_t line)
{
  // Runs from the end so that a removal does not skip the record that slides into its slot.
  for (int32_t i = items_.Count() - 1; i >= 0; --i) {
    if (items_.At(i)->line == line)
      items_.Remove(i);
    else if (items_.At(i)->line > line)
      --items_.At(i)->line;
  }
}

void Grid_Selections::ColumnInserted(int32_t column)
{
  for (int32_t i = 0; i < items_.Count(); ++i)
    if (items_.At(i)->column >= column)
      ++items_.At(i)->column;
}

void Grid_Selections::ColumnRemoved(int32_t column)
{
  for (int32_t i = items_.Count() - 1; i >= 0; --i) {
    if (items_.At(i)->column == column)
      items_.Remove(i);
    else if (items_.At(i)->column > column)
      --items_.At(i)->column;
  }
}

// --- Grid_Formats -------------------------------------------------------

Grid_Format MakeGridFormat(int32_t background, int32_t flags, int32_t border, int32_t selection, int32_t spare,
                           int32_t editLeft, int32_t editTop, int32_t editWidth, int32_t editHeight)
{
  return Grid_Format{background, flags, border, selection, spare, editLeft, editTop, editWidth, editHeight};
}

namespace {
// A count of 0 asks for no room at all, so a formats list that empties gives back its whole block.
int32_t TensAboveOrNone(int32_t count) { return count == 0 ? 0 : TensAbove(count); }
}  // namespace

Grid_Formats::Grid_Formats() : items_(TensAboveOrNone) {}

// One entry per line and column pair: an existing one is overwritten in place, otherwise the new
// one is appended, which fixes its place in Find's order.
void Grid_Formats::Set(int32_t line, int32_t column, const Grid_Format& format)
{
  for (int32_t i = 0; i < items_.Count(); ++i) {
    Grid_FormatEntry* e = items_.At(i);
    if (e->line == line && e->column == column) {
      e->format = format;
      return;
    }
  }
  items_.Insert(-1, Grid_FormatEntry{format, line, column});
}

void Grid_Formats::Remove(int32_t line, int32_t column)
{
  for (int32_t i = 0; i < items_.Count(); ++i)
    if (items_.At(i)->line == line && items_.At(i)->column == column) {
      items_.Remove(i);
      return;
    }
}

const Grid_Format* Grid_Formats::FindExact(int32_t line, int32_t column) const
{
  for (int32_t i = 0; i < items_.Count(); ++i)
    if (items_.At(i)->line == line && items_.At(i)->column == column)
      return &items_.At(i)->format;
  return nullptr;
}

const Grid_Format* Grid_Formats::Find(int32_t line, int32_t column) const
{
  // An exact line and column match wins at once. Otherwise -1 acts as a wildcard: entries with
  // line -1 apply to a whole column, entries with column -1 to a whole line, and the one latest in
  // the list wins. Example: entries (-1, 2) then (5, -1); Find(5, 2) returns the second, as it
  // comes later.
  const Grid_Format* last = nullptr;
  for (int32_t i = 0; i < items_.Count(); ++i) {
    const Grid_FormatEntry* e = items_.At(i);
    if (e->line == line && e->column == column)
      return &e->format;
    bool columnFormat = e->line == -1 && column != -1 && e->column == column;
    bool lineFormat = e->column == -1 && line != -1 && e->line == line;
    if (columnFormat || lineFormat)
      last = &e->format;
  }
  return last;
}

void Grid_Formats::MoveLinesFrom(int32_t line)
{
  for (int32_t i = 0; i < items_.Count(); ++i)
    if (items_.At(i)->line >= line)
      ++items_.At(i)->line;
}

void Grid_Formats::LineRemoved(int32_t line)
{
  for (int32_t i = items_.Count() - 1; i >= 0; --i) {
    if (items_.At(i)->line == line)
      items_.Remove(i);
    else if (items_.At(i)->line > line)
      --items_.At(i)->line;
  }
}

void Grid_Formats::ColumnInserted(int32_t column)
{
  for (int32_t i = 0; i < items_.Count(); ++i)
    if (items_.At(i)->column >= column)
      ++items_.At(i)->column;
}

void Grid_Formats::ColumnRemoved(int32_t column)
{
  for (int32_t i = items_.Count() - 1; i >= 0; --i) {
    if (items_.At(i)->column == column)
      items_.Remove(i);
    else if (items_.At(i)->column > column)
      --items_.At(i)->column;
  }
}

void Grid_Formats::LinesReordered(const int32_t* order, int32_t lo, int32_t hi)
{
  if (items_.Count() == 0 || lo < 0 || lo >= hi)
    return;
  // Where each line of the range went.
  std::vector<int32_t> to(size_t(hi - lo + 1));
  // order[k] is the old line placed at k, as in Gather, so to is its inverse. Example: lo 2, hi 4,
  // order 4, 2, 3 sends old 2 to 3, old 3 to 4 and old 4 to 2. order[lo..hi] must be a permutation
  // of lo..hi.
  for (int32_t k = lo; k <= hi; ++k)
    to[size_t(order[k] - lo)] = k;
  for (int32_t i = 0; i < items_.Count(); ++i) {
    Grid_FormatEntry* e = items_.At(i);
    if (e->line >= lo && e->line <= hi)
      e->line = to[size_t(e->line - lo)];
  }
}

void Grid_Formats::LinesSwapped(int32_t a, int32_t b)
{
  for (int32_t i = 0; i < items_.Count(); ++i) {
    Grid_FormatEntry* e = items_.At(i);
    if (e->line == a)
      e->line = b;
    else if (e->line == b)
      e->line = a;
  }
}

void Grid_Formats::LinesCleared()
{
  // Column formats, with line -1, survive the clearing of all lines.
  for (int32_t i = items_.Count() - 1; i >= 0; --i)
    if (items_.At(i)->line != -1)
      items_.Remove(i);
}

// --- Grid_CommandProcessors ---------------------------------------------

Grid_CommandProcessors::Grid_CommandProcessors() : items_(TensAbove) {}

void Grid_CommandProcessors::Add(wxWindow* handler, int32_t code)
{
  // Appended without a duplicate check, so the same handler and code can be registered twice.
  items_.Insert(-1, Grid_CommandProcessor{handler, code});
}

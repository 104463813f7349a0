#pragma once
// The containers behind the grid control: columns, lines, per-column value
// stores, selections, cell formats and event receivers. The grid keeps none
// of its data in toolkit structures; a cell value is an opaque run of bytes
// whose meaning belongs to the column's cell editor.
//
// Indexes are 0-based; an index out of range is never an error: getters give
// 0, "" or null and setters and removers do nothing.
//
// gGridLock guards the line data of every grid, so a worker thread can fill a
// grid while the GUI thread paints it. The containers do not lock; the grid
// operations that drive them do.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

class GridCnt;
class wxWindow;

// A recursive mutex (lock, try_lock, unlock, as std::recursive_mutex) made
// for a fill, which takes it once per cell it stores.
//
// Usually one thread (the GUI thread) takes it by itself most of the time:
// that thread, the first ever to take it, goes in with no atomic
// read-modify-write while no other thread has taken it since it started
// (one such instruction costs more than storing a cell). It marks itself
// inside and checks that no other thread has come; another thread announces
// itself once (until it ends), makes every thread of the process pass a
// memory barrier (the kernel's membarrier), and then waits until the first
// thread is out. From then until the other thread ends, the first thread
// goes in as any other: a compare-and-swap on a futex word.
//
// Without membarrier, and under ThreadSanitizer (which can't see the
// barrier), every thread goes in the second way.
class GridMutex {
 public:
  GridMutex() = default;
  GridMutex(const GridMutex&) = delete;
  GridMutex& operator=(const GridMutex&) = delete;

  // Inlined: a fill takes the mutex once per cell.
  [[gnu::always_inline]] void lock()
  {
    const void* me = Self();
    // Only this thread ever stores its own mark, and clears it before it
    // gives the mutex back: another thread's mark or none means "not mine".
    if (owner_.load(std::memory_order_relaxed) == me) {
      ++depth_;
      return;
    }
    if (me == favoured_.load(std::memory_order_relaxed) && EnterFavoured()) {
      owner_.store(me, std::memory_order_relaxed);
      depth_ = 1;
      favouredWay_ = true;
      return;
    }
    LockShared(me);
  }
  bool try_lock()
  {
    const void* me = Self();
    if (owner_.load(std::memory_order_relaxed) == me) {
      ++depth_;
      return true;
    }
    if (me == favoured_.load(std::memory_order_relaxed) && EnterFavoured()) {
      owner_.store(me, std::memory_order_relaxed);
      depth_ = 1;
      favouredWay_ = true;
      return true;
    }
    return TryLockShared(me);
  }
  // The favoured thread's quick way in, for a short section that calls
  // nothing (a fill's store of one cell): true when the calling thread is
  // the favoured one, does not hold the mutex yet and no other thread has
  // come; it is then inside until UnlockQuick. False: take lock() instead.
  [[gnu::always_inline]] bool TryLockQuick()
  {
    const void* me = Self();
    return me == favoured_.load(std::memory_order_relaxed) && owner_.load(std::memory_order_relaxed) != me &&
           EnterFavoured();
  }
  // Leaves after TryLockQuick. False: a thread sleeps until the favoured
  // thread is out; call WakeAfterQuick.
  [[gnu::always_inline]] bool UnlockQuick()
  {
    favouredInside_.store(0, std::memory_order_release);
    return sleepers_.load(std::memory_order_relaxed) == 0;
  }
  void WakeAfterQuick() { WakeFromFavoured(); }
  void unlock()
  {
    if (--depth_ != 0)
      return;
    owner_.store(nullptr, std::memory_order_relaxed);
    if (favouredWay_) {
      favouredWay_ = false;
      favouredInside_.store(0, std::memory_order_release);
      if (sleepers_.load(std::memory_order_relaxed) != 0)
        WakeFromFavoured();
      return;
    }
    if (state_.fetch_sub(1, std::memory_order_release) != 1)
      Wake();
  }

 private:
  // The address of a thread-local object: one per thread, never null.
  static const void* Self()
  {
    static thread_local char mark;
    return &mark;
  }
  // The favoured thread's way in: false once another thread has come.
  [[gnu::always_inline]] bool EnterFavoured()
  {
    // Others there already: the shared way, without touching the mark.
    if (others_.load(std::memory_order_relaxed) != 0)
      return false;
    favouredInside_.store(1, std::memory_order_relaxed);
    // Against reordering by the compiler; the processor's order is made by
    // the other thread's membarrier.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (others_.load(std::memory_order_relaxed) == 0) {
      std::atomic_thread_fence(std::memory_order_acquire);
      return true;
    }
    favouredInside_.store(0, std::memory_order_release);
    if (sleepers_.load(std::memory_order_relaxed) != 0)
      WakeFromFavoured();
    return false;
  }
  void LockShared(const void* me);
  bool TryLockShared(const void* me);
  void Announce(const void* me);
  void WaitForFavoured();
  void WakeFromFavoured();
  void Wait(int32_t seen);
  void Wake();
  // 0 free, 1 taken, 2 taken with threads (maybe) asleep on it.
  std::atomic<int32_t> state_{0};
  std::atomic<const void*> owner_{nullptr};
  // Read and written by the owner only.
  uint32_t depth_ = 0;
  bool favouredWay_ = false;
  // The thread that may go in without read-modify-write (null: none).
  std::atomic<const void*> favoured_{nullptr};
  // 1 while the favoured thread is inside by its own way.
  std::atomic<int32_t> favouredInside_{0};
  // Other threads that took the mutex and have not ended.
  std::atomic<int32_t> others_{0};
  // Threads asleep until the favoured thread is out (a wake may cross a
  // sleep: each sleep is short).
  std::atomic<int32_t> sleepers_{0};
  // Told apart from a destroyed mutex that had the same address (0: not yet
  // given; given when a thread first counts among the others).
  std::atomic<uint64_t> serial_{0};
  friend struct GridMutexAnnouncements;
};

// Process-wide, recursive: a grid operation called from inside another one on
// the same thread does not block.
extern GridMutex gGridLock;

// Releases data a column or line owns (column data, line keys that are
// pointers). Owned data are malloc blocks unless the owner sets another
// routine before adding any.
using Grid_Release = void (*)(void* data);

// A growable array of plain records whose capacity follows a rule of its
// owner: it grows on insertion and shrinks on removal; a clear keeps the room
// the records took (and gives back room they did not need), so a refill
// moves nothing.
template <typename T>
class Grid_Array {
 public:
  using CapacityRule = int32_t (*)(int32_t count);
  explicit Grid_Array(CapacityRule rule) : rule_(rule) {}
  ~Grid_Array();
  Grid_Array(const Grid_Array&) = delete;
  Grid_Array& operator=(const Grid_Array&) = delete;

  int32_t Count() const { return count_; }
  int32_t Capacity() const { return capacity_; }
  T* At(int32_t i) { return i >= 0 && i < count_ ? &items_[i] : nullptr; }
  const T* At(int32_t i) const { return i >= 0 && i < count_ ? &items_[i] : nullptr; }
  // Position or −1 (or beyond the end) appends; returns the position.
  int32_t Insert(int32_t position, const T& item);
  void Remove(int32_t position);
  void Clear();
  T* Data() { return items_; }

 private:
  void Fit();
  void Resize(int32_t capacity);
  CapacityRule rule_;
  T* items_ = nullptr;
  int32_t count_ = 0;
  int32_t capacity_ = 0;
};

struct Grid_Column {
  int16_t width;
  char name[32];
  GridCnt* editor;
  void* data;
  int16_t owned;
  int16_t id;  // always the column's position
};

class Grid_Columns {
 public:
  Grid_Columns();
  ~Grid_Columns();
  void SetRelease(Grid_Release release) { release_ = release; }
  int32_t Count() const { return items_.Count(); }
  int32_t Insert(int32_t position, int32_t width, const char* name, GridCnt* editor, void* data, bool owned);
  void Remove(int32_t position);
  void Clear();
  int32_t GetWidth(int32_t column) const;
  void SetWidth(int32_t column, int32_t width);
  const char* GetName(int32_t column) const;
  void SetName(int32_t column, const char* name);
  // Asked for every cell a fill stores.
  GridCnt* GetEditor(int32_t column) const
  {
    const Grid_Column* c = items_.At(column);
    return c ? c->editor : nullptr;
  }
  void SetEditor(int32_t column, GridCnt* editor);
  void* GetData(int32_t column) const;
  // Releases the previous data when the column owned it.
  void SetData(int32_t column, void* data, bool owned);
  int32_t GetId(int32_t column) const;

 private:
  void ReleaseData(Grid_Column* column);
  Grid_Array<Grid_Column> items_;
  Grid_Release release_;
};

struct Grid_Line {
  int32_t height;  // only the low 16 bits are read back
  int64_t key;
  uint8_t owned;
  char title[32];
};

class Grid_Lines {
 public:
  Grid_Lines();
  ~Grid_Lines();
  void SetRelease(Grid_Release release) { release_ = release; }
  int32_t Count() const { return items_.Count(); }
  int32_t Insert(int32_t position, int32_t height, const char* title, int64_t key, bool owned);
  void Remove(int32_t position);
  void Clear();
  int32_t GetHeight(int32_t line) const;
  void SetHeight(int32_t line, int32_t height);
  const char* GetTitle(int32_t line) const;  // "" for a bad index
  void SetTitle(int32_t line, const char* title);
  int64_t GetKey(int32_t line) const;
  // Releases the previous key when the line owned it.
  void SetKey(int32_t line, int64_t key, bool owned);
  void Swap(int32_t a, int32_t b);
  // As Grid_Line_Values::ReorderLines.
  void Reorder(const int32_t* order, int32_t lo, int32_t hi);

 private:
  void ReleaseKey(Grid_Line* line);
  Grid_Array<Grid_Line> items_;
  Grid_Release release_;
};

// The values of one column, one per line.
class Grid_Line_Values {
 public:
  virtual ~Grid_Line_Values() = default;
  // Before the line; −1 or any index at or beyond the end appends.
  virtual void InsertLine(int32_t line) = 0;
  // Grows to that many values (new ones empty); never shrinks.
  virtual void SetLineCount(int32_t count) = 0;
  virtual void Clear() = 0;
  // A copy of the value; false (and out empty) for an empty value or a bad line.
  virtual bool CopyValue(int32_t line, std::string& out) const = 0;
  virtual void SetValue(int32_t line, const char* bytes, int32_t length) = 0;
  virtual void RemoveLine(int32_t line) = 0;
  // The stored bytes, valid until the store next changes; (null, 0) for a bad line.
  virtual void GetValueRef(int32_t line, const char** bytes, int32_t* length) const = 0;
  virtual void SwapLines(int32_t a, int32_t b) = 0;
  // Puts the lines lo … hi in a new order: line k becomes the one that was at
  // order[k], order[lo … hi] being lo … hi in some order. One move per line,
  // where a sort by swaps would move each line many times.
  virtual void ReorderLines(const int32_t* order, int32_t lo, int32_t hi) = 0;
  virtual int32_t Count() const = 0;
  // The size every value has; 0 for values of varying size.
  virtual int32_t ElementSize() const { return 0; }
  // A Grid_Line_Values_Variable, reached without a virtual call by a fill.
  bool IsVariable() const { return variable_; }

 protected:
  bool variable_ = false;
};

// Every value has the same size and lies in one buffer, element after
// element; an empty value is all zero bytes.
class Grid_Line_Values_Fixed : public Grid_Line_Values {
 public:
  explicit Grid_Line_Values_Fixed(int32_t elementSize);
  ~Grid_Line_Values_Fixed() override;
  void InsertLine(int32_t line) override;
  void SetLineCount(int32_t count) override;
  void Clear() override;
  bool CopyValue(int32_t line, std::string& out) const override;
  // A length other than the element size zero-fills the element.
  void SetValue(int32_t line, const char* bytes, int32_t length) override;
  void RemoveLine(int32_t line) override;
  void GetValueRef(int32_t line, const char** bytes, int32_t* length) const override;
  void SwapLines(int32_t a, int32_t b) override;
  void ReorderLines(const int32_t* order, int32_t lo, int32_t hi) override;
  int32_t Count() const override { return count_; }
  int32_t ElementSize() const override { return size_; }

 private:
  void Fit(bool shrink = true);
  char* At(int32_t line) const { return buffer_ + size_t(line) * size_t(size_); }
  int32_t size_;
  char* buffer_ = nullptr;
  int32_t count_ = 0;
  int32_t capacity_ = 0;
};

// Values of any length: an index of (offset, length) entries into one heap
// that holds all value bytes back to back. Offsets, not pointers, so growing
// the heap moves nothing in the index.
class Grid_Line_Values_Variable final : public Grid_Line_Values {
 public:
  struct Entry {
    uint32_t offset;
    int32_t length;
  };
  Grid_Line_Values_Variable() { variable_ = true; }
  ~Grid_Line_Values_Variable() override;
  void InsertLine(int32_t line) override
  {
    // A line appended where there is room (every line of a fill) is one
    // empty entry, or only counted while the store keeps no index.
    if (!index_ || ((line < 0 || line >= count_) && count_ < indexCapacity_)) {
      if (index_)
        index_[count_] = Entry{0, 0};
      ++count_;
      return;
    }
    InsertLineMoving(line);
  }
  void SetLineCount(int32_t count) override;
  void Clear() override;
  bool CopyValue(int32_t line, std::string& out) const override;
  // As SetValue, for a line at or past the end too: the store grows to it
  // (the lines between stay empty). A short value for the line just past the
  // end (most cells of a fill) is appended in place.
  [[gnu::always_inline]] void SetValueGrowing(int32_t line, const char* bytes, int32_t length)
  {
    if (!TryAppend(line, bytes, length))
      SetValueGrowingAnyhow(line, bytes, length);
  }
  // The in-place append of SetValueGrowing; false: nothing done.
  [[gnu::always_inline]] bool TryAppend(int32_t line, const char* bytes, int32_t length)
  {
    // Read into locals: the copy's byte stores would make the compiler read
    // every member again.
    int32_t count = count_;
    Entry* index = index_;
    uint32_t used = used_;
    // The heap does not move here, and its bytes past used_ belong to no
    // value: a value taken from this very store is copied safely. (Room in
    // the index means there is an index.)
    if (line == count && count < indexCapacity_ && uint32_t(length - 1) < 16u && bytes &&
        uint32_t(length) <= heapCapacity_ - used) {
      char* heap = heap_;
      CopyShort(heap + used, bytes, uint32_t(length));
      index[count] = Entry{used, length};
      count_ = count + 1;
      used_ = used + uint32_t(length);
      return true;
    }
    return false;
  }
  void SetValue(int32_t line, const char* bytes, int32_t length) override
  {
    // A short value given to an empty cell goes to the end of the heap: most
    // cells of a fill, unless the heap must grow first.
    if (index_ && uint32_t(line) < uint32_t(count_) && length > 0 && bytes && index_[line].length == 0 &&
        length <= 16 && uint32_t(length) <= heapCapacity_ - used_ &&
        uintptr_t(bytes) - uintptr_t(heap_) >= heapCapacity_) {
      CopyShort(heap_ + used_, bytes, uint32_t(length));
      index_[line] = Entry{used_, length};
      used_ += uint32_t(length);
      return;
    }
    SetValueAnyhow(line, bytes, length);
  }
  void RemoveLine(int32_t line) override;
  void GetValueRef(int32_t line, const char** bytes, int32_t* length) const override;
  void SwapLines(int32_t a, int32_t b) override;
  void ReorderLines(const int32_t* order, int32_t lo, int32_t hi) override;
  int32_t Count() const override { return count_; }
  const Entry* EntryAt(int32_t line) const
  {
    static const Entry kEmpty{0, 0};
    return line >= 0 && line < count_ ? (index_ ? &index_[line] : &kEmpty) : nullptr;
  }
  uint32_t HeapUsed() const { return used_; }

 private:
  // 1 to 16 bytes, copied without a library call (most values are short).
  [[gnu::always_inline]] static void CopyShort(char* to, const char* from, uint32_t length)
  {
    if (length >= 8) {
      uint64_t head, tail;
      std::memcpy(&head, from, 8);
      std::memcpy(&tail, from + length - 8, 8);
      std::memcpy(to, &head, 8);
      std::memcpy(to + length - 8, &tail, 8);
    } else if (length >= 4) {
      uint32_t head, tail;
      std::memcpy(&head, from, 4);
      std::memcpy(&tail, from + length - 4, 4);
      std::memcpy(to, &head, 4);
      std::memcpy(to + length - 4, &tail, 4);
    } else {
      to[0] = from[0];
      to[length / 2] = from[length / 2];
      to[length - 1] = from[length - 1];
    }
  }
  void InsertLineMoving(int32_t line);
  void SetValueAnyhow(int32_t line, const char* bytes, int32_t length);
  void SetValueGrowingAnyhow(int32_t line, const char* bytes, int32_t length);
  void FitIndex(bool shrink = true);
  void MakeIndex();
  void FitHeap(uint32_t needed, bool shrink = true);
  void RemoveBytes(Entry& entry);
  // Null while every value is empty (or room kept by a clear).
  Entry* index_ = nullptr;
  int32_t count_ = 0;
  int32_t indexCapacity_ = 0;
  char* heap_ = nullptr;
  uint32_t used_ = 0;
  uint32_t heapCapacity_ = 0;
};

// One store per column, in column order, each holding one value per line.
//
// A line appended to the set is only counted: a store of values of varying
// size holds the lines up to its last value set, and the lines past its own
// count are empty (a fill that appends lines touches no store but the ones it
// gives values). Stores of fixed-size values always hold every line.
class Grid_Values {
 public:
  Grid_Values() = default;
  ~Grid_Values() { Destroy(); }
  Grid_Values(const Grid_Values&) = delete;
  Grid_Values& operator=(const Grid_Values&) = delete;

  int32_t LineCount() const { return lines_; }
  int32_t StoreCount() const { return count_; }
  // A store of varying-size values may count fewer lines than the set: the
  // ones past its count are empty.
  Grid_Line_Values* Store(int32_t column) const { return column >= 0 && column < count_ ? stores_[column] : nullptr; }
  void InsertLine(int32_t line)
  {
    if ((line < 0 || line >= lines_) && fixed_ == 0) {
      ++lines_;
      return;
    }
    InsertLineInStores(line);
  }
  void RemoveLine(int32_t line);
  void Clear();
  void SwapLines(int32_t a, int32_t b);
  void ReorderLines(const int32_t* order, int32_t lo, int32_t hi);
  // A fixed store of that element size, or a variable one for size 0,
  // at the column (−1 appends), filled to the set's line count.
  void InsertStore(int32_t column, int32_t elementSize);
  void RemoveStore(int32_t column);
  bool CopyValue(int32_t column, int32_t line, std::string& out) const;
  void GetValueRef(int32_t column, int32_t line, const char** bytes, int32_t* length) const;
  // Inlined into the grid's per-cell calls.
  [[gnu::always_inline]] void SetValue(int32_t column, int32_t line, const char* bytes, int32_t length)
  {
    if (uint32_t(column) >= uint32_t(count_) || uint32_t(line) >= uint32_t(lines_))
      return;
    Grid_Line_Values* store = stores_[column];
    if (store->IsVariable())
      static_cast<Grid_Line_Values_Variable*>(store)->SetValueGrowing(line, bytes, length);
    else
      store->SetValue(line, bytes, length);
  }
  // Appends the value as the line's when the column's store takes it in
  // place: a short value for the line just past the store's count. Calls
  // nothing; false leaves the store as it was (SetValue then).
  [[gnu::always_inline]] bool TryAppendValue(int32_t column, int32_t line, const char* bytes, int32_t length)
  {
    if (uint32_t(column) >= uint32_t(count_) || uint32_t(line) >= uint32_t(lines_) || !stores_[column]->IsVariable())
      return false;
    return static_cast<Grid_Line_Values_Variable*>(stores_[column])->TryAppend(line, bytes, length);
  }
  // The size every value of the column's store has; 0 for values of varying
  // size (and for a bad column).
  int32_t ElementSize(int32_t column) const
  {
    // Asked for every cell a worker stores.
    const Grid_Line_Values* store = Store(column);
    return !store || store->IsVariable() ? 0 : store->ElementSize();
  }
  // Clears and deletes every store.
  void Destroy();

 private:
  void InsertLineInStores(int32_t line);
  // Makes a store of varying-size values count at least that many lines.
  static void Reach(Grid_Line_Values* store, int32_t count)
  {
    if (store->Count() < count)
      store->SetLineCount(count);
  }
  Grid_Line_Values** stores_ = nullptr;
  int32_t count_ = 0;
  // How many of the stores hold fixed-size values.
  int32_t fixed_ = 0;
  int32_t lines_ = 0;
};

struct Grid_Selection {
  int32_t line;
  int32_t column;
};

class Grid_Selections {
 public:
  Grid_Selections();
  int32_t Count() const { return items_.Count(); }
  // Nothing when the pair is already there.
  void Add(int32_t line, int32_t column);
  void Remove(int32_t line, int32_t column);
  void Clear() { items_.Clear(); }
  bool Contains(int32_t line, int32_t column) const;
  // The pair at that index; false past the end.
  bool Get(int32_t index, int32_t& line, int32_t& column) const;
  // −1 when there is none.
  int32_t MinLine() const;
  int32_t MaxLine() const;
  int32_t MinColumn(int32_t line) const;
  int32_t MaxColumn(int32_t line) const;
  // Index upkeep when lines and columns come and go.
  void LineInserted(int32_t line)
  {
    if (items_.Count() != 0)
      MoveLinesFrom(line);
  }
  void LineRemoved(int32_t line);
  void ColumnInserted(int32_t column);
  void ColumnRemoved(int32_t column);

 private:
  // Every pair at or after the line moves one line down.
  void MoveLinesFrom(int32_t line);
  Grid_Array<Grid_Selection> items_;
};

// Format flags.
enum : int32_t {
  kGridBorderLeft = 0x01,
  kGridBorderRight = 0x02,
  kGridBorderBottom = 0x04,
  kGridBorderTop = 0x08,
  kGridReadOnly = 0x10,
  kGridHidden = 0x20,
  kGridPassive = 0x40,
  kGridResizable = 0x80,
  kGridCollapsed = 0x200,
};

// Colours are packed RGB: red in the lowest byte, then green, then blue.
struct Grid_Format {
  int32_t background;
  int32_t flags;
  int32_t border;
  int32_t selection;
  int32_t spare;
  int32_t editLeft;
  int32_t editTop;
  int32_t editWidth;
  int32_t editHeight;
};

Grid_Format MakeGridFormat(int32_t background, int32_t flags, int32_t border, int32_t selection, int32_t spare,
                           int32_t editLeft = 0, int32_t editTop = 0, int32_t editWidth = 0, int32_t editHeight = 0);

struct Grid_FormatEntry {
  Grid_Format format;
  int32_t line;    // −1: a column format
  int32_t column;  // −1: a line format
};

class Grid_Formats {
 public:
  Grid_Formats();
  int32_t Count() const { return items_.Count(); }
  const Grid_FormatEntry* At(int32_t i) const { return items_.At(i); }
  // Replaces the entry of exactly that line and column, or appends one.
  void Set(int32_t line, int32_t column, const Grid_Format& format);
  void Remove(int32_t line, int32_t column);
  // The exact entry, else the column or line format added last, else null.
  const Grid_Format* Find(int32_t line, int32_t column) const;
  // The entry with exactly that line and column, or null.
  const Grid_Format* FindExact(int32_t line, int32_t column) const;
  void Clear() { items_.Clear(); }
  void LineInserted(int32_t line)
  {
    if (items_.Count() != 0)
      MoveLinesFrom(line);
  }
  void LineRemoved(int32_t line);
  void ColumnInserted(int32_t column);
  void ColumnRemoved(int32_t column);
  void LinesSwapped(int32_t a, int32_t b);
  // The lines lo … hi took the order of Grid_Line_Values::ReorderLines.
  void LinesReordered(const int32_t* order, int32_t lo, int32_t hi);
  // Drops every entry with a line (column formats stay).
  void LinesCleared();

 private:
  // Every entry at or after the line moves one line down.
  void MoveLinesFrom(int32_t line);
  Grid_Array<Grid_FormatEntry> items_;
};

struct Grid_CommandProcessor {
  wxWindow* handler;
  int32_t code;
};

// Windows that receive every grid event of a code after the grid itself.
// Not owned, never removed.
class Grid_CommandProcessors {
 public:
  Grid_CommandProcessors();
  int32_t Count() const { return items_.Count(); }
  void Add(wxWindow* handler, int32_t code);
  const Grid_CommandProcessor* At(int32_t i) const { return items_.At(i); }

 private:
  Grid_Array<Grid_CommandProcessor> items_;
};

#pragma once
// A value that one thread replaces whole and any thread reads: a reader takes
// the value as it stood at one moment and keeps it alive while it reads,
// however often the writer replaces it meanwhile. Replacing never waits for
// readers; the old value is freed by whoever lets it go last.

#include <memory>
#include <mutex>
#include <utility>

template <typename T>
class Published {
 public:
  Published() : value_(std::make_shared<const T>()) {}
  explicit Published(T value) : value_(std::make_shared<const T>(std::move(value))) {}
  Published(const Published&) = delete;
  Published& operator=(const Published&) = delete;

  std::shared_ptr<const T> Get() const
  {
    std::lock_guard<std::mutex> lock(lock_);
    return value_;
  }

  void Set(T value)
  {
    std::shared_ptr<const T> fresh = std::make_shared<const T>(std::move(value));
    {
      std::lock_guard<std::mutex> lock(lock_);
      value_.swap(fresh);
    }
    // fresh now holds the old value: freed here, outside the lock, unless a
    // reader still has it.
  }

 private:
  mutable std::mutex lock_;
  std::shared_ptr<const T> value_;
};

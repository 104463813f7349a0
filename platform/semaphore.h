#pragma once
// A named counting semaphore shared between the start-up program and the
// program it launches (POSIX named semaphore "/<name>").

#include <semaphore.h>

#include <cstdint>
#include <string>

class NamedSemaphore {
 public:
  // The highest count a release may reach.
  static constexpr int32_t kMaxCount = 1000;

  NamedSemaphore() = default;
  ~NamedSemaphore() { Close(); }
  NamedSemaphore(const NamedSemaphore&) = delete;
  NamedSemaphore& operator=(const NamedSemaphore&) = delete;

  // Creates the semaphore with count 0, private to this user (0600). One
  // that exists already (another start of the same user, or a leftover) is
  // opened and shared, never replaced, and the count it holds is taken away.
  // False when it can be neither created nor opened.
  bool Create(const std::string& name);

  // Opens a semaphore another process created (the launched program's side).
  bool Open(const std::string& name);

  // Adds one to the count; false when it is not open or the count would pass
  // kMaxCount.
  bool Release();

  // Takes one from the count, waiting at most timeoutMs for it (< 0: without
  // limit, 0: only when it is there now). True when taken.
  bool Wait(int32_t timeoutMs);

  // Closes this process's handle; the creator (not a start that shared it)
  // also removes the name, so a later Open fails instead of reaching a
  // semaphore nobody waits on.
  void Close();

  // Removes the name (only the creator does) and keeps the handle: a thread
  // may still be inside a wait on it, and closing the handle would take the
  // semaphore away from under that thread. For a process that is ending.
  void RemoveName();

  // The count now, without taking any of it (0 when it is not open).
  int32_t Count() const;

  bool IsOpen() const { return m_sem != SEM_FAILED; }
  // The system name ("/" + name + "." + user number) used for the semaphore.
  static std::string SystemName(const std::string& name);

 private:
  sem_t* m_sem = SEM_FAILED;
  std::string m_systemName;
  bool m_created = false;
};

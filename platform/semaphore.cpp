#include "platform/semaphore.h"

#include <errno.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

std::string NamedSemaphore::SystemName(const std::string& name)
{
  // A POSIX name is one "/" and then no other "/". The names are shared by
  // every user of the machine: the user's number keeps each user's apart, so
  // another user's semaphore neither blocks nor releases this user's.
  std::string out = "/";
  for (char c : name)
    out += (c == '/') ? '_' : c;
  out += "." + std::to_string(geteuid());
  return out;
}

bool NamedSemaphore::Create(const std::string& name)
{
  Close();
  m_systemName = SystemName(name);
  m_sem = sem_open(m_systemName.c_str(), O_CREAT | O_EXCL, 0600, 0);
  m_created = m_sem != SEM_FAILED;
  if (m_created || errno != EEXIST)
    return m_created;
  // Another start may be waiting on it: replacing it would leave that start
  // waiting on a name its program can no longer reach. It is shared instead.
  m_sem = sem_open(m_systemName.c_str(), 0);
  if (m_sem == SEM_FAILED)
    return false;
  // A count found now was left by a run that ended without taking it; it
  // must not release the waiter of this start at once.
  while (sem_trywait(m_sem) == 0) {
  }
  return true;
}

bool NamedSemaphore::Open(const std::string& name)
{
  Close();
  m_systemName = SystemName(name);
  m_sem = sem_open(m_systemName.c_str(), 0);
  m_created = false;
  return m_sem != SEM_FAILED;
}

bool NamedSemaphore::Release()
{
  if (m_sem == SEM_FAILED)
    return false;
  int value = 0;
  if (sem_getvalue(m_sem, &value) == 0 && value >= kMaxCount)
    return false;
  return sem_post(m_sem) == 0;
}

bool NamedSemaphore::Wait(int32_t timeoutMs)
{
  if (m_sem == SEM_FAILED)
    return false;
  if (timeoutMs < 0) {
    while (sem_wait(m_sem) != 0) {
      if (errno != EINTR)
        return false;
    }
    return true;
  }
  if (timeoutMs == 0) {
    while (sem_trywait(m_sem) != 0) {
      if (errno != EINTR)
        return false;
    }
    return true;
  }
  // Measured on the monotonic clock: a change of the wall clock neither
  // shortens nor stretches the wait.
  struct timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += timeoutMs / 1000;
  deadline.tv_nsec += long(timeoutMs % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  while (sem_clockwait(m_sem, CLOCK_MONOTONIC, &deadline) != 0) {
    if (errno != EINTR)
      return false;
  }
  return true;
}

int32_t NamedSemaphore::Count() const
{
  int value = 0;
  if (m_sem == SEM_FAILED || sem_getvalue(m_sem, &value) != 0)
    return 0;
  return value > 0 ? int32_t(value) : 0;
}

void NamedSemaphore::Close()
{
  if (m_sem != SEM_FAILED) {
    sem_close(m_sem);
    m_sem = SEM_FAILED;
  }
  if (m_created)
    sem_unlink(m_systemName.c_str());
  m_created = false;
}

void NamedSemaphore::RemoveName()
{
  if (m_created)
    sem_unlink(m_systemName.c_str());
  m_created = false;
}

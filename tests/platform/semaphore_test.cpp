// The named semaphore between the start-up program and the program it
// launches: counts, timed waits, another process's release, stale leftovers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "platform/semaphore.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string UniqueName(const char* tag)
{
  return std::string("VantiroTeste_") + tag + "_" + std::to_string(getpid());
}

int64_t MillisecondsSince(Clock::time_point start)
{
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST(NamedSemaphore, CountsAndTimedWaits)
{
  NamedSemaphore s;
  ASSERT_TRUE(s.Create(UniqueName("conta")));
  EXPECT_FALSE(s.Wait(0));  // created with count 0
  Clock::time_point start = Clock::now();
  EXPECT_FALSE(s.Wait(150));
  int64_t waited = MillisecondsSince(start);
  EXPECT_GE(waited, 145);
  EXPECT_LT(waited, 2000);

  EXPECT_TRUE(s.Release());
  EXPECT_TRUE(s.Release());
  EXPECT_TRUE(s.Wait(0));
  EXPECT_TRUE(s.Wait(1000));
  EXPECT_FALSE(s.Wait(0));

  // The count stops at its maximum.
  for (int i = 0; i < NamedSemaphore::kMaxCount; ++i)
    ASSERT_TRUE(s.Release()) << i;
  EXPECT_FALSE(s.Release());
}

TEST(NamedSemaphore, AnotherProcessReleasesTheWaiter)
{
  std::string name = UniqueName("processo");
  NamedSemaphore s;
  ASSERT_TRUE(s.Create(name));
  struct stat st;
  ASSERT_EQ(stat(("/dev/shm/sem." + NamedSemaphore::SystemName(name).substr(1)).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // this user's only

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    NamedSemaphore other;
    usleep(200 * 1000);
    _exit(other.Open(name) && other.Release() ? 0 : 1);
  }
  Clock::time_point start = Clock::now();
  EXPECT_TRUE(s.Wait(10000));
  EXPECT_GE(MillisecondsSince(start), 150);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(NamedSemaphore, ExistingOneIsSharedNotReplaced)
{
  std::string name = UniqueName("velho");
  EXPECT_NE(NamedSemaphore::SystemName(name).find("." + std::to_string(geteuid())), std::string::npos)
      << "the name is this user's";
  // A semaphore left behind by a run that died with count 3.
  sem_t* stale = sem_open(NamedSemaphore::SystemName(name).c_str(), O_CREAT, 0600, 3);
  ASSERT_NE(stale, SEM_FAILED);
  sem_close(stale);

  NamedSemaphore first;
  ASSERT_TRUE(first.Create(name));
  EXPECT_FALSE(first.Wait(0));  // the stale count does not release the new waiter

  // A second start while the first waits: both reach the same semaphore, so
  // the first start's program still releases a waiter.
  NamedSemaphore second;
  ASSERT_TRUE(second.Create(name));
  NamedSemaphore program;
  ASSERT_TRUE(program.Open(name));
  EXPECT_TRUE(program.Release());
  EXPECT_TRUE(first.Wait(0));
  second.Close();  // it did not create it: the name stays
  EXPECT_TRUE(program.Open(name));
  program.Close();

  first.Close();
  EXPECT_FALSE(first.IsOpen());
  EXPECT_FALSE(first.Release());
  sem_unlink(NamedSemaphore::SystemName(name).c_str());

  // The start that created it removes the name when it closes.
  std::string fresh = UniqueName("novo");
  NamedSemaphore creator;
  ASSERT_TRUE(creator.Create(fresh));
  creator.Close();
  EXPECT_FALSE(program.Open(fresh));

  // A name holding "/" still makes one valid system name.
  NamedSemaphore slashed;
  EXPECT_TRUE(slashed.Create(UniqueName("a/b")));
}

TEST(NamedSemaphore, FailureToCreateIsReported)
{
  // A name the system cannot hold: neither created nor opened, and said so.
  NamedSemaphore s;
  EXPECT_FALSE(s.Create(std::string(300, 'x')));
  EXPECT_FALSE(s.IsOpen());
  EXPECT_FALSE(s.Release());
}

}  // namespace

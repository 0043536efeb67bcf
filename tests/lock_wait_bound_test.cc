// The bound a program sets on its store locks' waits (lock_wait_bound.h):
// a wait that AcquireBounded makes ends without the lock when the bound
// gives it up, is woken through the bound's descriptor, takes a lock let go
// of meanwhile, and calls the bound's `begins` and `ends` around a wait
// only; without a bound set it is Acquire's.
#include "lock_wait_bound.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

#include "store_fs.h"
#include "store_lock.h"
#include "temp_dir.h"

namespace nvram_test {
namespace {

using nvram_posix::LockFailure;
using nvram_posix::LockWaitBound;
using nvram_posix::PosixFs;
using nvram_posix::SetLockWaitBound;
using nvram_posix::StoreLock;

// What the bound's functions saw, and what `give_up` answers: true from
// its call number `give_up_at` on (-1: never); at call number `release_at`
// the other holder lets go.
int give_up_calls = 0;
int give_up_at = -1;
int release_at = -1;
int other_fd = -1;
int begins = 0;
int ends = 0;

bool GiveUp() {
  const int call = give_up_calls++;
  if (call == release_at) flock(other_fd, LOCK_UN);
  return give_up_at >= 0 && call >= give_up_at;
}
void Begins() { ++begins; }
void Ends() { ++ends; }

class LockWaitBoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    give_up_calls = 0;
    give_up_at = -1;
    release_at = -1;
    begins = 0;
    ends = 0;
    ASSERT_EQ(pipe2(wake_, O_CLOEXEC), 0);
    bound_ = {GiveUp, Begins, Ends, wake_[0]};
    // Another open file description of the lock file: its flock excludes
    // the lock's as another process's would.
    other_fd = open(path_.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(other_fd, 0);
  }
  void TearDown() override {
    SetLockWaitBound(nullptr);
    close(other_fd);
    close(wake_[0]);
    close(wake_[1]);
  }

  TempDir tmp_;
  const std::string path_ = tmp_ / ".lock";
  int wake_[2] = {-1, -1};
  LockWaitBound bound_ = {};
};

// Held by another: the wait asks the bound before it blocks and after each
// wake, and ends without the lock, kInterrupted, once it says so.
TEST_F(LockWaitBoundTest, WaitEndsWhenTheBoundGivesItUp) {
  ASSERT_EQ(flock(other_fd, LOCK_EX | LOCK_NB), 0);
  give_up_at = 3;
  EXPECT_EQ(SetLockWaitBound(&bound_), nullptr);
  StoreLock lock(PosixFs(), path_, 0600);
  EXPECT_FALSE(lock.AcquireBounded());
  EXPECT_EQ(lock.failure(), LockFailure::kInterrupted);
  EXPECT_FALSE(lock.held());
  EXPECT_EQ(give_up_calls, 4);
  EXPECT_EQ(begins, 1);
  EXPECT_EQ(ends, 1);
  // Given up at once: no wait at all.
  give_up_calls = 0;
  give_up_at = 0;
  EXPECT_FALSE(lock.AcquireBounded());
  EXPECT_EQ(give_up_calls, 1);
  EXPECT_EQ(SetLockWaitBound(nullptr), &bound_);
}

// Let go of during the wait: the lock is taken, held on the file at the
// path. A descriptor made readable wakes the wait, which asks the bound
// again.
TEST_F(LockWaitBoundTest, TakesTheLockLetGoOfMeanwhile) {
  ASSERT_EQ(flock(other_fd, LOCK_EX | LOCK_NB), 0);
  release_at = 2;
  ASSERT_EQ(write(wake_[1], "x", 1), 1);
  SetLockWaitBound(&bound_);
  StoreLock lock(PosixFs(), path_, 0600);
  EXPECT_TRUE(lock.AcquireBounded());
  EXPECT_TRUE(lock.held());
  EXPECT_EQ(give_up_calls, 3);
  EXPECT_EQ(begins, 1);
  EXPECT_EQ(ends, 1);
  EXPECT_NE(flock(other_fd, LOCK_EX | LOCK_NB), 0);
  lock.Release();
  EXPECT_EQ(flock(other_fd, LOCK_EX | LOCK_NB), 0);
}

// A lock that is free is taken without a wait, and the bound is not asked;
// without a bound set, AcquireBounded is Acquire.
TEST_F(LockWaitBoundTest, FreeLockAndNoBound) {
  give_up_at = 0;
  SetLockWaitBound(&bound_);
  StoreLock lock(PosixFs(), path_, 0600);
  EXPECT_TRUE(lock.AcquireBounded());
  lock.Release();
  EXPECT_EQ(give_up_calls, 0);
  EXPECT_EQ(begins, 0);
  EXPECT_EQ(ends, 0);
  SetLockWaitBound(nullptr);
  EXPECT_TRUE(lock.AcquireBounded());
  EXPECT_EQ(give_up_calls, 0);
  lock.Release();
  // Acquire and Held without `bounded` never ask it.
  SetLockWaitBound(&bound_);
  {
    const StoreLock::Held held(lock);
    EXPECT_TRUE(held.ok());
  }
  EXPECT_EQ(give_up_calls, 0);
}

}  // namespace
}  // namespace nvram_test

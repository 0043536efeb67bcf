// The store lock: it excludes every other holder of the lock file while it
// is held, and does not nest, so that an inner Acquire cannot end the outer
// holder's turn early. It keeps its file open between turns and closes it
// when asked to while not held, and at its end, on whatever descriptor the
// file got (0 included).
#include "store_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include "open_descriptors.h"
#include "store_fs.h"
#include "temp_dir.h"

namespace nvram_test {
namespace {

using nvram_standin::PosixFs;
using nvram_standin::StoreLock;

class StoreLockTest : public ::testing::Test {
 protected:
  StoreLockTest() : path_(tmp_ / ".lock"), lock_(PosixFs(), path_, 0600) {}

  // Whether another open file description could take the lock now.
  bool FreeForOthers() const {
    const int fd = open(path_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return true;
    const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return free;
  }

  TempDir tmp_;
  std::string path_;
  StoreLock lock_;
};

TEST_F(StoreLockTest, ExcludesOthersWhileHeldAndCreatesItsFilePrivately) {
  const mode_t old_umask = umask(0);
  EXPECT_FALSE(FileExists(path_));
  ASSERT_TRUE(lock_.Acquire());
  umask(old_umask);
  EXPECT_TRUE(lock_.held());
  EXPECT_FALSE(FreeForOthers());
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  lock_.Release();
  EXPECT_FALSE(lock_.held());
  EXPECT_TRUE(FreeForOthers());
  EXPECT_TRUE(FileExists(path_));
}

TEST_F(StoreLockTest, DoesNotNest) {
  {
    const StoreLock::Held outer(lock_);
    ASSERT_TRUE(outer.ok());
    {
      const StoreLock::Held inner(lock_);
      EXPECT_FALSE(inner.ok());
    }
    // The inner attempt did not end the outer turn.
    EXPECT_TRUE(lock_.held());
    EXPECT_FALSE(FreeForOthers());
  }
  EXPECT_FALSE(lock_.held());
  EXPECT_TRUE(FreeForOthers());
  // Taken again once released.
  const StoreLock::Held again(lock_);
  EXPECT_TRUE(again.ok());
}

TEST_F(StoreLockTest, FailsWhenItsFileCannotBeOpened) {
  StoreLock lock(PosixFs(), tmp_ / "missing/.lock", 0600);
  EXPECT_FALSE(lock.Acquire());
  EXPECT_FALSE(lock.held());
}

// A program keeps the lock for its whole life: the file stays open between
// turns, and CloseFile closes it (not while held), without a descriptor
// left behind.
TEST_F(StoreLockTest, CloseFileClosesTheLockFileUnlessHeld) {
  const std::map<int, std::string> before = OpenDescriptors();
  ASSERT_TRUE(lock_.Acquire());
  const std::map<int, std::string> open = OpenDescriptors();
  ASSERT_EQ(open.size(), before.size() + 1);

  lock_.CloseFile();
  EXPECT_TRUE(lock_.held());
  EXPECT_FALSE(FreeForOthers());
  EXPECT_EQ(OpenDescriptors(), open);

  lock_.Release();
  EXPECT_EQ(OpenDescriptors(), open);
  lock_.CloseFile();
  EXPECT_EQ(OpenDescriptors(), before);

  // Taken again on the file opened anew.
  ASSERT_TRUE(lock_.Acquire());
  EXPECT_FALSE(FreeForOthers());
  lock_.Release();
}

// With standard input closed the lock file gets descriptor 0, a descriptor
// like any other: it is locked, kept between turns, and closed by CloseFile
// and at the lock's end.
TEST_F(StoreLockTest, LockFileOnDescriptorZeroIsLockedAndClosed) {
  const std::map<int, std::string> before = OpenDescriptors();
  {
    const ClosedStdin closed;
    ASSERT_FALSE(IsOpen(0));
    ASSERT_TRUE(lock_.Acquire());
    ASSERT_TRUE(IsOpen(0));
    EXPECT_FALSE(FreeForOthers());
    lock_.Release();
    EXPECT_TRUE(FreeForOthers());
    ASSERT_TRUE(lock_.Acquire());
    EXPECT_FALSE(FreeForOthers());
    lock_.Release();
    EXPECT_TRUE(IsOpen(0));
    lock_.CloseFile();
    EXPECT_FALSE(IsOpen(0)) << "CloseFile left descriptor 0 open";

    {
      StoreLock other(PosixFs(), path_, 0600);
      ASSERT_TRUE(other.Acquire());
      ASSERT_TRUE(IsOpen(0));
      other.Release();
    }
    EXPECT_FALSE(IsOpen(0)) << "the lock's end left descriptor 0 open";
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
}  // namespace nvram_test

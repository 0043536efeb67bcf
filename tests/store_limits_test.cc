// The limits of the store's look-ups, at their bounds: a file replaced
// between its look-up and its open exactly kMaxLookUpRaces times is still
// opened, once more is not; a lock file replaced after each flock exactly
// kMaxLockReopens times is still locked, once more is not.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "forwarding_fs.h"
#include "regular_file.h"
#include "store_lock.h"
#include "temp_dir.h"

namespace nvram_test {
namespace {

using nvram_posix::RegularOpen;

// Puts a new regular file holding `content` at `path`, by a rename, as a
// writer that replaces a record does.
void ReplaceWith(const std::string& path, const std::string& content) {
  const std::string next = path + ".next";
  WriteFileOrDie(next, content);
  ASSERT_EQ(rename(next.c_str(), path.c_str()), 0);
}

// The real file system without /proc (the open through the look-up's
// descriptor fails with ENOENT, so the name is opened again), and the file
// at `path` replaced just before each of the first `replacements` opens of
// it by name.
class ReplacingBeforeOpenFs final : public ForwardingFs {
 public:
  ReplacingBeforeOpenFs(std::string path, int replacements)
      : path_(std::move(path)), replacements_(replacements) {}
  int OpenLookedUp(int /*path_fd*/, int /*dir_fd*/, const std::string& /*name*/,
                   int /*flags*/) override {
    errno = ENOENT;
    return -1;
  }
  int replaced = 0;

 private:
  bool Before(Call& call) override {
    if (call.kind == Kind::kOpen && *call.path == path_ &&
        (call.flags & O_PATH) == 0 && replaced < replacements_) {
      ++replaced;
      ReplaceWith(path_, "replaced " + std::to_string(replaced));
    }
    return true;
  }
  std::string path_;
  int replacements_;
};

TEST(StoreLimitsTest, FileReplacedAsOftenAsTheLimitIsStillOpened) {
  for (const int replacements :
       {nvram_posix::kMaxLookUpRaces, nvram_posix::kMaxLookUpRaces + 1}) {
    SCOPED_TRACE(replacements);
    TempDir tmp;
    const std::string path = tmp / "42.bin";
    WriteFileOrDie(path, "first");
    ReplacingBeforeOpenFs fs(path, replacements);
    int fd = -1;
    struct stat st;
    const RegularOpen opened =
        nvram_posix::OpenRegularFile(fs, AT_FDCWD, path, O_RDONLY, 0, &fd, &st);
    EXPECT_EQ(fs.replaced, replacements);
    if (replacements == nvram_posix::kMaxLookUpRaces) {
      ASSERT_EQ(opened, RegularOpen::kOpened);
      char bytes[32] = {};
      EXPECT_EQ(std::string(bytes, read(fd, bytes, sizeof(bytes))),
                "replaced " + std::to_string(replacements));
      close(fd);
    } else {
      EXPECT_EQ(opened, RegularOpen::kFailed);
    }
  }
}

// The real file system; after each of the first `replacements` flocks
// that take the lock, the lock file at the path is replaced, as a process
// that makes the store anew does.
class ReplacingAfterFlockFs final : public ForwardingFs {
 public:
  ReplacingAfterFlockFs(std::string path, int replacements)
      : path_(std::move(path)), replacements_(replacements) {}
  int replaced = 0;

 private:
  void After(const Call& call, long result) override {
    if (call.kind == Kind::kFlock && result == 0 &&
        (call.operation & LOCK_EX) != 0 && replaced < replacements_) {
      ++replaced;
      ReplaceWith(path_, "");
    }
  }
  std::string path_;
  int replacements_;
};

TEST(StoreLimitsTest, LockReplacedAsOftenAsTheLimitIsStillTaken) {
  for (const int replacements :
       {nvram_posix::kMaxLockReopens, nvram_posix::kMaxLockReopens + 1}) {
    SCOPED_TRACE(replacements);
    TempDir tmp;
    const std::string path = tmp / ".lock";
    ReplacingAfterFlockFs fs(path, replacements);
    nvram_posix::StoreLock lock(fs, path, 0600);
    const bool taken = lock.Acquire();
    EXPECT_EQ(fs.replaced, replacements);
    if (replacements == nvram_posix::kMaxLockReopens) {
      EXPECT_TRUE(taken);
      EXPECT_TRUE(lock.held());
      lock.Release();
    } else {
      EXPECT_FALSE(taken);
      EXPECT_EQ(lock.failure(), nvram_posix::LockFailure::kReplaced);
    }
  }
}

}  // namespace
}  // namespace nvram_test

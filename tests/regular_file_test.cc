// Opening only a regular file, when the file at the name changes between
// its look-up and its open: an open that finds the name gone (ENOENT) or a
// symbolic link (ELOOP) looks it up again and opens the file there then;
// what was opened must itself be a regular file, so a FIFO or a directory
// swapped in just before the open is refused, never handed out.
#include "regular_file.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "forwarding_fs.h"
#include "temp_dir.h"

namespace nvram_test {
namespace {

using nvram_posix::RegularOpen;

// What the file system does to the name just before the first open of it
// by name (the look-up, an O_PATH open, aside), and to undo it before the
// look-up that follows.
enum class Swap {
  kRemoved,    // moved away: ENOENT; back for the next look-up
  kLink,       // a symbolic link to it in its place: ELOOP; back after
  kFifo,       // a FIFO in its place, to stay
  kDirectory,  // the exclusive create of a missing file opens a
               // directory made there instead (a file system that gave
               // back another file than the one created)
};

struct SwapCase {
  const char* name;
  Swap swap;
  RegularOpen result;
};
void PrintTo(const SwapCase& c, std::ostream* os) { *os << c.name; }

// The real file system without /proc (the open through the look-up's
// descriptor fails with ENOENT, so the name is opened again), swapping the
// file at `path` as the case says.
class SwappingFs final : public ForwardingFs {
 public:
  SwappingFs(std::string path, Swap swap)
      : path_(std::move(path)), away_(path_ + ".away"), swap_(swap) {}
  int OpenLookedUp(int /*path_fd*/, int /*dir_fd*/, const std::string& /*name*/,
                   int /*flags*/) override {
    errno = ENOENT;
    return -1;
  }
  int OpenAt(int dir_fd, const std::string& name, int flags,
             mode_t mode) override {
    const bool looking_up = (flags & O_PATH) != 0;
    if (name == path_ && looking_up && undo_) {
      undo_ = false;
      unlink(path_.c_str());  // the link, if there is one
      EXPECT_EQ(rename(away_.c_str(), path_.c_str()), 0);
    } else if (name == path_ && !looking_up && !swapped_) {
      swapped_ = true;
      return SwapAndOpen(dir_fd, name, flags, mode);
    }
    return ForwardingFs::OpenAt(dir_fd, name, flags, mode);
  }

 private:
  int SwapAndOpen(int dir_fd, const std::string& name, int flags, mode_t mode) {
    switch (swap_) {
      case Swap::kRemoved:
        EXPECT_EQ(rename(path_.c_str(), away_.c_str()), 0);
        undo_ = true;
        return ForwardingFs::OpenAt(dir_fd, name, flags, mode);
      case Swap::kLink:
        EXPECT_EQ(rename(path_.c_str(), away_.c_str()), 0);
        EXPECT_EQ(symlink(away_.c_str(), path_.c_str()), 0);
        undo_ = true;
        return ForwardingFs::OpenAt(dir_fd, name, flags, mode);
      case Swap::kFifo:
        EXPECT_EQ(rename(path_.c_str(), away_.c_str()), 0);
        EXPECT_EQ(mkfifo(path_.c_str(), 0600), 0);
        return ForwardingFs::OpenAt(dir_fd, name, flags, mode);
      case Swap::kDirectory:
        EXPECT_EQ(mkdir(path_.c_str(), 0700), 0);
        return ForwardingFs::OpenAt(dir_fd, name, O_RDONLY | O_CLOEXEC, 0);
    }
    return -1;
  }
  std::string path_;
  std::string away_;
  Swap swap_;
  bool swapped_ = false;
  bool undo_ = false;
};

class RegularFileTest : public ::testing::TestWithParam<SwapCase> {};

TEST_P(RegularFileTest, LooksAgainOrRefusesWhatIsNotTheFileLookedUp) {
  TempDir tmp;
  const std::string path = tmp / "42.bin";
  const bool create = GetParam().swap == Swap::kDirectory;
  if (!create) WriteFileOrDie(path, "the record");
  SwappingFs fs(path, GetParam().swap);
  int fd = -1;
  struct stat st;
  const RegularOpen opened = nvram_posix::OpenRegularFile(
      fs, AT_FDCWD, path, create ? O_RDWR | O_CREAT : O_RDONLY, 0600, &fd, &st);
  EXPECT_EQ(opened, GetParam().result);
  if (opened == RegularOpen::kOpened) {
    char bytes[32] = {};
    EXPECT_EQ(std::string(bytes, read(fd, bytes, sizeof(bytes))), "the record");
    close(fd);
  }
  if (opened == RegularOpen::kNotRegular) {
    EXPECT_FALSE(S_ISREG(st.st_mode));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Swaps, RegularFileTest,
    ::testing::Values(
        SwapCase{"GoneAtTheOpen", Swap::kRemoved, RegularOpen::kOpened},
        SwapCase{"LinkAtTheOpen", Swap::kLink, RegularOpen::kOpened},
        SwapCase{"FifoAtTheOpen", Swap::kFifo, RegularOpen::kNotRegular},
        SwapCase{"DirectoryCreated", Swap::kDirectory,
                 RegularOpen::kNotRegular}),
    [](const ::testing::TestParamInfo<SwapCase>& info) {
      return std::string(info.param.name);
    });

// The test file systems' base: the open through a look-up's descriptor is
// shown to them as an open of the name, with its flags, and made through
// the descriptor, so it opens the file looked up even once another has
// taken its place at the name.
class SeenOpensFs final : public ForwardingFs {
 public:
  std::vector<std::string> seen;

 private:
  bool Before(Call& call) override {
    if (call.kind == Kind::kOpen) {
      seen.push_back(*call.path +
                     ((call.flags & O_PATH) != 0 ? " O_PATH" : " O_RDONLY"));
    }
    return true;
  }
};

TEST(ForwardingFsTest, OpenThroughTheLookUpIsShownAsAnOpenOfTheName) {
  if (access("/proc/self/fd", F_OK) != 0) GTEST_SKIP() << "no /proc";
  TempDir tmp;
  const std::string path = tmp / "42.bin";
  WriteFileOrDie(path, "looked up");
  SeenOpensFs fs;
  const int path_fd = fs.OpenAt(AT_FDCWD, path, O_PATH | O_CLOEXEC, 0);
  ASSERT_GE(path_fd, 0);
  WriteFileOrDie(path + ".next", "put in its place");
  ASSERT_EQ(rename((path + ".next").c_str(), path.c_str()), 0);
  const int fd = fs.OpenLookedUp(path_fd, AT_FDCWD, path, O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  char bytes[32] = {};
  EXPECT_EQ(std::string(bytes, read(fd, bytes, sizeof(bytes))), "looked up");
  EXPECT_EQ(fs.seen,
            (std::vector<std::string>{path + " O_PATH", path + " O_RDONLY"}));
  close(fd);
  close(path_fd);
}

}  // namespace
}  // namespace nvram_test

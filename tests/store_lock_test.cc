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
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "bounded_read.h"
#include "forwarding_fs.h"
#include "open_descriptors.h"
#include "store_fs.h"
#include "temp_dir.h"

namespace nvram_test {
namespace {

using nvram_posix::LockFailure;
using nvram_posix::PosixFs;
using nvram_posix::StoreFs;
using nvram_posix::StoreLock;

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

// With standard input closed the lock file never gets descriptor 0, which
// a program's next open of its own would expect: it is locked on a
// descriptor above 2, kept between turns, and closed by CloseFile and at
// the lock's end, and descriptor 0 stays closed throughout.
TEST_F(StoreLockTest, LockFileNeverTakesDescriptorZero) {
  const std::map<int, std::string> before = OpenDescriptors();
  {
    const ClosedStdin closed;
    ASSERT_FALSE(IsOpen(0));
    ASSERT_TRUE(lock_.Acquire());
    EXPECT_FALSE(IsOpen(0)) << "the lock file took descriptor 0";
    EXPECT_FALSE(FreeForOthers());
    lock_.Release();
    EXPECT_TRUE(FreeForOthers());
    ASSERT_TRUE(lock_.Acquire());
    EXPECT_FALSE(FreeForOthers());
    lock_.Release();
    lock_.CloseFile();
    {
      StoreLock other(PosixFs(), path_, 0600);
      ASSERT_TRUE(other.Acquire());
      EXPECT_FALSE(IsOpen(0)) << "the lock file took descriptor 0";
      other.Release();
    }
    EXPECT_FALSE(IsOpen(0));
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

// The real file system, but a flock that would wait first says so through
// `waiting` (a descriptor), then waits: a test learns that the lock is
// waiting for a holder without guessing how long that takes.
class WaitReportingFs final : public ForwardingFs {
 public:
  int waiting = -1;
  int waits = 0;
  // Calls named here fail with EIO.
  std::string fail;
  // This many flock calls fail with EINTR, as a signal makes them; every
  // flock call is counted.
  int interrupted_flocks = 0;
  int flocks = 0;
  int open_flags = 0;  // of the last Open

  int OpenAt(int dir_fd, const std::string& name, int flags,
             mode_t mode) override {
    open_flags = flags;
    return ForwardingFs::OpenAt(dir_fd, name, flags, mode);
  }
  int Fstat(int fd, struct stat* st) override {
    if (Fails("fstat")) return -1;
    return ForwardingFs::Fstat(fd, st);
  }
  int Stat(const std::string& path, struct stat* st) override {
    if (Fails("stat")) return -1;
    return ForwardingFs::Stat(path, st);
  }
  int Flock(int fd, int operation) override {
    ++flocks;
    if (interrupted_flocks > 0) {
      --interrupted_flocks;
      errno = EINTR;
      return -1;
    }
    if (operation == LOCK_EX) {
      if (flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
      if (errno != EWOULDBLOCK) return -1;
      ++waits;
      if (waiting >= 0 && write(waiting, "w", 1) != 1) return -1;
    }
    return flock(fd, operation);
  }

 private:
  bool Fails(const std::string& call) const {
    if (call != fail) return false;
    errno = EIO;
    return true;
  }
};

// A second process that takes the lock on the file at `path` and holds it
// until the test tells it to let go: its lock is dropped when it exits.
class OtherHolder {
 public:
  explicit OtherHolder(const std::string& path) {
    int held[2];
    int release[2];
    if (pipe(held) != 0 || pipe(release) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(held[0]);
      close(release[1]);
      const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      char byte = 0;
      const bool ok = fd >= 0 && flock(fd, LOCK_EX) == 0 &&
                      write(held[1], "h", 1) == 1 &&
                      read(release[0], &byte, 1) >= 0;
      _exit(ok ? 0 : 1);
    }
    close(held[1]);
    close(release[0]);
    release_ = release[1];
    // Its byte within the guard: a holder that never gets the lock fails the
    // test rather than hang it.
    holds_ =
        pid_ > 0 &&
        ReadUntil(held[0], Clock::now() + Guard(), [](const std::string& t) {
          return !t.empty();
        }).done;
    close(held[0]);
  }
  ~OtherHolder() { Release(); }
  OtherHolder(const OtherHolder&) = delete;
  OtherHolder& operator=(const OtherHolder&) = delete;

  bool holds() const { return holds_; }
  // The descriptor that tells it to let go; written once, it exits.
  int release() const { return release_; }
  // Lets go and waits for it to exit; true when it held the lock all along.
  bool Release() {
    if (release_ >= 0) {
      close(release_);
      release_ = -1;
    }
    if (pid_ <= 0) return false;
    int status = 0;
    const bool exited = ReapBefore(pid_, Clock::now() + Guard(), &status);
    pid_ = -1;
    return exited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool holds_ = false;
};

// Another process replaces the file at the lock's path after the lock file
// was opened here, and holds the lock on the new file: Acquire waits for it
// (the lock on the old file would exclude nobody), and then holds the lock
// on the file at the path.
struct Replacement {
  const char* name;
  // Replaces the lock file at `link`/.lock, where `link` points to
  // `first`; `second` is another directory.
  void (*replace)(const std::string& link, const std::string& first,
                  const std::string& second);
};

void PrintTo(const Replacement& r, std::ostream* os) { *os << r.name; }

const Replacement kReplacements[] = {
    {"LockFileRemoved",
     [](const std::string& link, const std::string&, const std::string&) {
       ASSERT_EQ(unlink((link + "/.lock").c_str()), 0);
     }},
    {"DirectoryMadeAnew",
     [](const std::string&, const std::string& first, const std::string&) {
       RemoveTree(first);
       ASSERT_EQ(mkdir(first.c_str(), 0700), 0);
     }},
    {"LinkRepointed",
     [](const std::string& link, const std::string&,
        const std::string& second) {
       const std::string next = link + ".next";
       ASSERT_EQ(symlink(second.c_str(), next.c_str()), 0);
       ASSERT_EQ(rename(next.c_str(), link.c_str()), 0);
     }},
};

class ReplacedLockTest : public ::testing::TestWithParam<Replacement> {};

TEST_P(ReplacedLockTest, WaitsForTheHolderOfTheFileAtThePath) {
  TempDir tmp;
  const std::string first = tmp / "first";
  const std::string second = tmp / "second";
  const std::string link = tmp / "store";
  ASSERT_EQ(mkdir(first.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(second.c_str(), 0700), 0);
  ASSERT_EQ(symlink(first.c_str(), link.c_str()), 0);
  const std::string path = link + "/.lock";

  WaitReportingFs fs;
  StoreLock lock(fs, path, 0600);
  // The lock file is opened and kept open between turns.
  ASSERT_TRUE(lock.Acquire());
  lock.Release();
  GetParam().replace(link, first, second);

  OtherHolder other(path);
  ASSERT_TRUE(other.holds());
  // The one flock that waits tells the other process to let go.
  fs.waiting = other.release();
  ASSERT_TRUE(lock.Acquire());
  EXPECT_EQ(fs.waits, 1) << "the lock was taken while another process held it";
  EXPECT_TRUE(other.Release());
  EXPECT_TRUE(lock.held());

  // Held on the file at the path: nobody else takes it.
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0);
  close(fd);
  lock.Release();
}

INSTANTIATE_TEST_SUITE_P(Replacements, ReplacedLockTest,
                         ::testing::ValuesIn(kReplacements),
                         [](const ::testing::TestParamInfo<Replacement>& r) {
                           return std::string(r.param.name);
                         });

// TryAcquire never waits: while another process holds the lock it answers
// false at once, without a flock that would wait and without the lock;
// once the lock is free it takes it, and, held, it does not nest.
TEST_F(StoreLockTest, TryAcquireNeverWaits) {
  WaitReportingFs fs;
  StoreLock lock(fs, path_, 0600);
  {
    OtherHolder other(path_);
    ASSERT_TRUE(other.holds());
    EXPECT_FALSE(lock.TryAcquire());
    EXPECT_FALSE(lock.held());
    EXPECT_EQ(fs.waits, 0);
    EXPECT_TRUE(other.Release());
  }
  EXPECT_TRUE(lock.TryAcquire());
  EXPECT_TRUE(lock.held());
  EXPECT_FALSE(FreeForOthers());
  EXPECT_FALSE(lock.TryAcquire());
  EXPECT_TRUE(lock.held());
  lock.Release();
  EXPECT_TRUE(FreeForOthers());
  EXPECT_EQ(fs.waits, 0);
}

// A lock whose file cannot be checked against the path is not taken, and
// what was locked is let go: others are not kept waiting.
TEST_F(StoreLockTest, FailsWhenTheLockedFileCannotBeChecked) {
  for (const char* call : {"fstat", "stat"}) {
    SCOPED_TRACE(call);
    WaitReportingFs fs;
    StoreLock lock(fs, path_, 0600);
    ASSERT_TRUE(lock.Acquire());
    lock.Release();
    fs.fail = call;
    EXPECT_FALSE(lock.Acquire());
    EXPECT_FALSE(lock.held());
    EXPECT_EQ(lock.failure(), LockFailure::kIo);
    EXPECT_TRUE(FreeForOthers());
    fs.fail.clear();
    EXPECT_TRUE(lock.Acquire());
    lock.Release();
  }
}

// The real file system, with chosen calls failing. Each Failure fails the
// calls of one kind (of Flock, those of one operation; of Stat, those with
// one set of flags: 0 is the check against the path, which follows a link,
// AT_SYMLINK_NOFOLLOW the look-up before an open) from the `first`-th
// of them on, counted from 0, `times` of them (-1: every one), with
// `error`. The calls are counted by kind, and the descriptors opened and
// closed noted. A lock that retried for ever could not hang the test:
// past kMaxFlocks calls every flock fails with EDEADLK.
class ChosenFailuresFs final : public ForwardingFs {
 public:
  struct Failure {
    Kind kind;
    int operation;  // Flock: LOCK_EX or LOCK_UN; Stat: its flags; else 0
    int error;
    int first;
    int times;
  };
  static constexpr int kMaxFlocks = 1000;

  explicit ChosenFailuresFs(std::vector<Failure> failures)
      : failures_(std::move(failures)) {}

  int calls(Kind kind, int operation = 0) const {
    const auto found = calls_.find({kind, operation});
    return found == calls_.end() ? 0 : found->second;
  }
  // Sorted.
  std::vector<int> opened() const { return Sorted(opened_); }
  std::vector<int> closed() const { return Sorted(closed_); }

 private:
  bool Before(Call& call) override {
    const int operation = call.kind == Kind::kFlock  ? call.operation
                          : call.kind == Kind::kStat ? call.flags
                                                     : 0;
    const int index = calls_[{call.kind, operation}]++;
    if (call.kind == Kind::kClose) closed_.push_back(call.fd);
    if (call.kind == Kind::kFlock && ++flocks_ > kMaxFlocks) {
      errno = EDEADLK;
      return false;
    }
    for (const Failure& f : failures_) {
      if (f.kind == call.kind && f.operation == operation && index >= f.first &&
          (f.times < 0 || index < f.first + f.times)) {
        errno = f.error;
        return false;
      }
    }
    return true;
  }
  void After(const Call& call, long result) override {
    if (call.kind == Kind::kOpen && result >= 0) {
      opened_.push_back(static_cast<int>(result));
    }
  }
  static std::vector<int> Sorted(std::vector<int> fds) {
    std::sort(fds.begin(), fds.end());
    return fds;
  }

  const std::vector<Failure> failures_;
  std::map<std::pair<Kind, int>, int> calls_;
  int flocks_ = 0;
  std::vector<int> opened_;
  std::vector<int> closed_;
};

// A flock interrupted by a signal (a handler without SA_RESTART) is made
// again; a lock file that is replaced at every turn, or one that cannot be
// checked and then not unlocked, is no lock taken; an unlock that fails
// drops the lock by closing the file. Whatever failed, every other process
// can take the lock once it is not held, and the lock closes each
// descriptor it opened, once, and no other (descriptor 0 included) by its
// end.
TEST_F(StoreLockTest, InterruptedAndFailedCalls) {
  using Kind = ForwardingFs::Kind;
  struct Case {
    const char* name;
    std::vector<ChosenFailuresFs::Failure> failures;
    bool acquired;
    int exclusive_flocks;  // flock(LOCK_EX) calls, -1: not counted
  };
  const Case cases[] = {
      {"wait interrupted once",
       {{Kind::kFlock, LOCK_EX, EINTR, 0, 1}},
       true,
       2},
      {"lock file replaced at every turn",
       {{Kind::kStat, 0, ENOENT, 0, -1}},
       false,
       -1},
      {"check and unlock fail",
       {{Kind::kFstat, 0, EIO, 1, -1}, {Kind::kFlock, LOCK_UN, EIO, 0, -1}},
       false,
       -1},
      {"unlock fails at the release",
       {{Kind::kFlock, LOCK_UN, EIO, 0, -1}},
       true,
       -1},
  };
  const std::map<int, std::string> before = OpenDescriptors();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChosenFailuresFs fs(c.failures);
    {
      StoreLock lock(fs, path_, 0600);
      EXPECT_EQ(lock.Acquire(), c.acquired);
      EXPECT_EQ(lock.held(), c.acquired);
      EXPECT_EQ(FreeForOthers(), !c.acquired);
      if (lock.held()) {
        lock.Release();
        EXPECT_FALSE(lock.held());
        EXPECT_TRUE(FreeForOthers());
      }
    }
    if (c.exclusive_flocks >= 0) {
      EXPECT_EQ(fs.calls(Kind::kFlock, LOCK_EX), c.exclusive_flocks);
    }
    EXPECT_LE(fs.calls(Kind::kFlock, LOCK_EX), ChosenFailuresFs::kMaxFlocks);
    EXPECT_FALSE(fs.opened().empty());
    EXPECT_EQ(fs.closed(), fs.opened());
    EXPECT_EQ(OpenDescriptors(), before);
  }
}

// Only a regular file serves as the lock file: a FIFO does not hold the
// open up, and a symbolic link, dangling or not, is not followed, so
// nothing is made where it points.
TEST_F(StoreLockTest, OnlyARegularFileServes) {
  const std::string target = tmp_ / "target";
  struct Odd {
    const char* name;
    int (*make)(const std::string& path, const std::string& target);
  };
  const Odd odds[] = {
      {"fifo", [](const std::string& path,
                  const std::string&) { return mkfifo(path.c_str(), 0600); }},
      {"dangling link",
       [](const std::string& path, const std::string& target) {
         return symlink(target.c_str(), path.c_str());
       }},
      {"link to a file",
       [](const std::string& path, const std::string& target) {
         WriteFileOrDie(target, "");
         return symlink(target.c_str(), path.c_str());
       }},
      {"directory",
       [](const std::string& path, const std::string&) {
         return mkdir(path.c_str(), 0700);
       }},
  };
  const std::map<int, std::string> before = OpenDescriptors();
  for (const Odd& odd : odds) {
    SCOPED_TRACE(odd.name);
    RemoveTree(path_);
    RemoveTree(target);
    ASSERT_EQ(odd.make(path_, target), 0);
    StoreLock lock(PosixFs(), path_, 0600);
    EXPECT_FALSE(lock.Acquire());
    EXPECT_FALSE(lock.held());
    EXPECT_EQ(lock.failure(), LockFailure::kNotAFile);
    EXPECT_EQ(OpenDescriptors(), before);
    if (std::string(odd.name) == "dangling link") {
      EXPECT_FALSE(FileExists(target));
    }
  }
}

// A lock file that may not be opened: the reason says so.
TEST_F(StoreLockTest, TellsALockFileItMayNotOpen) {
  if (geteuid() == 0) GTEST_SKIP() << "root opens any file";
  WriteFileOrDie(path_, "");
  ASSERT_EQ(chmod(path_.c_str(), 0), 0);
  EXPECT_FALSE(lock_.Acquire());
  EXPECT_EQ(lock_.failure(), LockFailure::kPermission);
}

// TryAcquire takes a free lock, and answers at once, without it and with
// no failure, when another holds it.
TEST_F(StoreLockTest, TryAcquireDoesNotWait) {
  const int other = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX), 0);
  EXPECT_FALSE(lock_.TryAcquire());
  EXPECT_FALSE(lock_.held());
  EXPECT_EQ(lock_.failure(), LockFailure::kNone);
  ASSERT_EQ(flock(other, LOCK_UN), 0);
  EXPECT_TRUE(lock_.TryAcquire());
  EXPECT_TRUE(lock_.held());
  EXPECT_EQ(lock_.failure(), LockFailure::kNone);
  EXPECT_FALSE(FreeForOthers());
  lock_.Release();
  close(other);
}

bool never_give_up() { return false; }
bool give_up() { return true; }

// An interrupted wait is waited again unless the caller's predicate says
// to give up: then the lock is not held, and the reason says why.
TEST_F(StoreLockTest, AcquireUnlessGivesUpOnlyWhenAsked) {
  WaitReportingFs fs;
  StoreLock lock(fs, path_, 0600);
  fs.interrupted_flocks = 2;
  EXPECT_TRUE(lock.AcquireUnless(never_give_up));
  EXPECT_EQ(fs.flocks, 3);
  lock.Release();
  fs.flocks = 0;
  fs.interrupted_flocks = 1;
  EXPECT_FALSE(lock.AcquireUnless(give_up));
  EXPECT_EQ(fs.flocks, 1);
  EXPECT_FALSE(lock.held());
  EXPECT_EQ(lock.failure(), LockFailure::kInterrupted);
  EXPECT_TRUE(FreeForOthers());
  // Acquire itself never gives up.
  fs.interrupted_flocks = 1;
  EXPECT_TRUE(lock.Acquire());
  lock.Release();
}

// The lock file is opened for reading only, unless its holder is to write
// to it.
TEST_F(StoreLockTest, OpensItsFileReadOnlyUnlessAsked) {
  for (const bool read_write : {false, true}) {
    SCOPED_TRACE(read_write);
    WaitReportingFs fs;
    StoreLock lock(fs, path_, 0600);
    if (read_write) lock.OpenReadWrite();
    ASSERT_TRUE(lock.Acquire());
    EXPECT_EQ(fs.open_flags & O_ACCMODE, read_write ? O_RDWR : O_RDONLY);
    EXPECT_EQ(write(lock.fd(), "1\n", 2) == 2, read_write);
    lock.Release();
  }
}

}  // namespace
}  // namespace nvram_test

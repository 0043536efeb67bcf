// The store under the programs that link it: a program started with a
// standard descriptor closed, a daemon that forks, a store directory
// replaced under a run, a lock held by another process while a read finds
// a stale temporary file, and device nodes and FIFOs in the store's place.
#include "mw/utils/NVRamHelper"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "backup_reference.h"
#include "bounded_read.h"
#include "forwarding_fs.h"
#include "open_descriptors.h"
#include "own_process.h"
#include "process_store.h"
#include "record_store.h"
#include "records.h"
#include "store_fs.h"
#include "temp_dir.h"

namespace nvram_test {
namespace {

using nvram_posix::PosixFs;
using nvram_standin::RecordStore;

const Address kMac = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

class StoreCallersTest : public ::testing::Test {
 protected:
  StoreCallersTest() : dir_(tmp_ / "store") {}

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // A write of `bytes` to record `lid` as the record functions make it.
  static bool WriteRecord(RecordStore& store, int lid,
                          const std::string& bytes) {
    int rec_size = 0;
    int rec_num = 0;
    const F_ID id = store.Open(lid, &rec_size, &rec_num, false);
    if (id.iFileDesc < 0) return false;
    const bool written = write(id.iFileDesc, bytes.data(), bytes.size()) ==
                         static_cast<ssize_t>(bytes.size());
    return store.Close(id) && written;
  }

  TempDir tmp_;
  std::string dir_;
};

// --- A standard descriptor closed ------------------------------------------

// A program started with descriptor 0, 1 or 2 closed, stdout unbuffered,
// whether or not the store already had its lock file open: no file of the
// store takes that descriptor, so the library's own line goes neither into
// the record's temporary file nor into the lock file, the write is stored,
// and the descriptor is still closed after it.
class ClosedStreamTest
    : public StoreCallersTest,
      public ::testing::WithParamInterface<std::tuple<int, bool>> {};

TEST_P(ClosedStreamTest, WriteIsStoredAndTheDescriptorStaysClosed) {
  const int closed = std::get<0>(GetParam());
  const bool lock_open_first = std::get<1>(GetParam());
  const std::string problems = InProcessOfItsOwn([&]() -> std::string {
    RecordStore store(dir_, PosixFs());
    nvram_standin::SetProcessStoreForTesting(&store);
    // The library's lines go to stdout: nowhere while it is closed, else to
    // /dev/null rather than the test's log.
    if (closed != STDOUT_FILENO) {
      const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
      if (null < 0 || dup2(null, STDOUT_FILENO) < 0) return "no /dev/null";
      close(null);
    }
    setvbuf(stdout, nullptr, _IONBF, 0);
    // A backup opens the lock file, and makes no record.
    if (lock_open_first && store.Backup() != 1) return "first backup failed";
    close(closed);
    std::string found;
    const int result = kelo_middleware::NVRamHelper::WriteWifiMac(
        reinterpret_cast<const char*>(kMac.data()), 6);
    if (result != 1) found += "WriteWifiMac returned 0; ";
    if (IsOpen(closed)) found += "the store's file took the descriptor; ";
    nvram_standin::SetProcessStoreForTesting(nullptr);
    return found;
  });
  EXPECT_EQ(problems, "");
  EXPECT_EQ(ReadFileOrDie(Path(kWifiFile)),
            WithWifiMac(std::string(kWifiRecordSize, '\0'), kMac));
  EXPECT_EQ(ReadFileOrDie(Path(kLockFile)), "");
}

INSTANTIATE_TEST_SUITE_P(
    Descriptors, ClosedStreamTest,
    ::testing::Combine(::testing::Values(STDIN_FILENO, STDOUT_FILENO,
                                         STDERR_FILENO),
                       ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<int, bool>>& param) {
      const int fd = std::get<0>(param.param);
      return std::string(fd == STDIN_FILENO    ? "Stdin"
                         : fd == STDOUT_FILENO ? "Stdout"
                                               : "Stderr") +
             (std::get<1>(param.param) ? "LockOpenFirst" : "");
    });

// A temporary file that something else wrote into as well holds more than
// one record: nothing is published, Close fails, and so does the backup.
TEST_F(StoreCallersTest, TemporaryHoldingMoreThanTheRecordIsALostWrite) {
  RecordStore store(dir_, PosixFs());
  int rec_size = 0;
  int rec_num = 0;
  const F_ID id = store.Open(kWifiLid, &rec_size, &rec_num, false);
  ASSERT_GE(id.iFileDesc, 0);
  const std::string stray = "write wifi mac:02:11:22:33:44:55";
  const std::string record =
      WithWifiMac(std::string(kWifiRecordSize, '\0'), kMac);
  ASSERT_EQ(write(id.iFileDesc, stray.data(), stray.size()),
            static_cast<ssize_t>(stray.size()));
  ASSERT_EQ(write(id.iFileDesc, record.data(), record.size()),
            static_cast<ssize_t>(record.size()));
  EXPECT_FALSE(store.Close(id));
  EXPECT_EQ(store.Backup(), 0);
  EXPECT_EQ(ReadFileOrDie(Path(kWifiFile)), std::string(kWifiRecordSize, '\0'));
}

// --- fork
// ---------------------------------------------------------------------

// The real file system; the first rename, when armed, says so through
// `in_rename` and waits for a byte (or the end) on `resume` before it is
// made, noting the byte; a flock that would wait first says so through
// `waiting`.
class PausingFs final : public ForwardingFs {
 public:
  int in_rename = -1;
  int resume = -1;
  char resumed_by = 0;
  int waiting = -1;

  int RenameAt(int dir_fd, const std::string& from,
               const std::string& to) override {
    if (in_rename >= 0) {
      const int signal_fd = in_rename;
      in_rename = -1;
      if (write(signal_fd, "r", 1) != 1) return -1;
      resumed_by = ReadByteWithin(resume);
    }
    return ForwardingFs::RenameAt(dir_fd, from, to);
  }
  int Flock(int fd, int operation) override {
    if (waiting >= 0 && operation == LOCK_EX) {
      if (ForwardingFs::Flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
      if (errno != EWOULDBLOCK || write(waiting, "w", 1) != 1) return -1;
    }
    return ForwardingFs::Flock(fd, operation);
  }
};

// A child forked after the store's lock file was opened, and the parent
// inside its locked rename: the child's write waits for the parent's turn
// to end, rather than sharing it, and both records are stored.
TEST_F(StoreCallersTest, ForkedChildWaitsForTheParentsTurn) {
  PausingFs fs;
  RecordStore store(dir_, fs);
  const std::string bt = Filler(kBtRecordSize, 3);
  const std::string custom1 = "7654321";
  ASSERT_TRUE(WriteRecord(store, kCustom1Lid, std::string("1111111")));

  int go[2];
  int waits[2];
  ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(waits, O_CLOEXEC), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(go[1]);
    close(waits[0]);
    fs.waiting = waits[1];
    if (ReadByteWithin(go[0]) != 'r') _exit(2);
    _exit(WriteRecord(store, kCustom1Lid, custom1) ? 0 : 1);
  }
  close(go[0]);
  close(waits[1]);
  // The child is let go once the parent is inside its locked rename; the
  // rename goes on once the child says it waits, or has ended.
  fs.in_rename = go[1];
  fs.resume = waits[0];
  EXPECT_TRUE(WriteRecord(store, kBtLid, bt));
  close(go[1]);
  EXPECT_EQ(fs.resumed_by, 'w') << "the child's write did not wait";
  int status = 0;
  ASSERT_TRUE(ReapBefore(child, Clock::now() + Guard(), &status))
      << "the child did not end within the guard";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(waits[0]);
  EXPECT_EQ(ReadFileOrDie(Path(kBtFile)), bt);
  EXPECT_EQ(ReadFileOrDie(Path(kCustom1File)), custom1);
}

// The real file system; inside the first rename, a worker is forked that
// never uses the store: it says it runs through `worker_runs` and waits on
// `worker_waits` to end. Then the process is killed while it holds the
// lock.
class KilledHolderFs final : public ForwardingFs {
 public:
  int worker_runs = -1;
  int worker_waits = -1;
  int RenameAt(int dir_fd, const std::string& from,
               const std::string& to) override {
    const pid_t worker = fork();
    if (worker == 0) {
      if (write(worker_runs, "s", 1) == 1) ReadByteWithin(worker_waits);
      _exit(0);
    }
    raise(SIGKILL);
    return ForwardingFs::RenameAt(dir_fd, from, to);
  }
};

// A holder killed inside its locked step leaves its lock to nobody, though
// a worker it forked, which never used the store, lives on.
TEST_F(StoreCallersTest, ForkedWorkerKeepsNoDeadHoldersLock) {
  int worker_runs[2];
  int worker_waits[2];
  ASSERT_EQ(pipe2(worker_runs, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(worker_waits, O_CLOEXEC), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    close(worker_runs[0]);
    close(worker_waits[1]);
    KilledHolderFs fs;
    fs.worker_runs = worker_runs[1];
    fs.worker_waits = worker_waits[0];
    RecordStore store(dir_, fs);
    WriteRecord(store, kCustom1Lid, std::string("1111111"));
    _exit(1);
  }
  close(worker_runs[1]);
  close(worker_waits[0]);
  int status = 0;
  ASSERT_TRUE(ReapBefore(holder, Clock::now() + Guard(), &status))
      << "the holder did not end within the guard";
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  // The worker runs its own code: whatever the fork left it is in place.
  ASSERT_EQ(ReadByteWithin(worker_runs[0]), 's');
  close(worker_runs[0]);

  const int lock = open(Path(kLockFile).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  EXPECT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0)
      << "the lock of the killed holder is still held";
  close(lock);
  // The worker ends once the pipe's last writer is closed.
  close(worker_waits[1]);
}

// --- A store directory replaced under a run
// -----------------------------------

// The real file system; after the first successful call of kind `armed`
// that names the file `name` (a rename by its new name), or when asked,
// the store directory is moved away and made anew, as a late mount over
// the store's path or a reset script does.
class ReplacingFs final : public ForwardingFs {
 public:
  explicit ReplacingFs(std::string dir) : dir_(std::move(dir)) {}
  void Arm(Kind kind, const std::string& name) {
    armed_ = true;
    kind_ = kind;
    name_ = "/" + name;
  }
  void ReplaceNow() {
    ASSERT_EQ(rename(dir_.c_str(), (dir_ + ".old").c_str()), 0);
    ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
  }

 private:
  void After(const Call& call, long result) override {
    const std::string& named = call.kind == Kind::kRename ? *call.to
                               : call.path != nullptr     ? *call.path
                                                          : name_;
    if (armed_ && call.kind == kind_ && result >= 0 &&
        named.size() >= name_.size() &&
        named.compare(named.size() - name_.size(), name_.size(), name_) == 0) {
      armed_ = false;
      ReplaceNow();
    }
  }
  std::string dir_;
  bool armed_ = false;
  Kind kind_ = Kind::kRename;
  std::string name_;
};

// A write run: Wi-Fi, then Bluetooth, then the backup, its directory
// replaced after its first rename or between its first two calls. No step
// that follows answers success for what it did not store: the write that
// went into the directory that is gone fails (replaced inside it), and the
// backup fails either way, since the store at the path holds no Wi-Fi
// record.
struct ReplacedCase {
  const char* name;
  bool inside_first_write;
};

void PrintTo(const ReplacedCase& replaced, std::ostream* os) {
  *os << replaced.name;
}

class ReplacedDirTest : public StoreCallersTest,
                        public ::testing::WithParamInterface<ReplacedCase> {};

TEST_P(ReplacedDirTest, RunFailsRatherThanGoOnInTheNewDirectory) {
  ReplacingFs fs(dir_);
  RecordStore store(dir_, fs);
  const std::string wifi =
      WithWifiMac(std::string(kWifiRecordSize, '\0'), kMac);
  // The run's first rename is its Wi-Fi record's: the record is there.
  ASSERT_TRUE(WriteRecord(store, kWifiLid, std::string(kWifiRecordSize, 1)));
  ASSERT_EQ(store.Backup(), 1);
  if (GetParam().inside_first_write) {
    fs.Arm(ForwardingFs::Kind::kRename, kWifiFile);
    EXPECT_FALSE(WriteRecord(store, kWifiLid, wifi));
    // The write that failed did not go on in the new directory.
    EXPECT_EQ(ListDir(dir_), std::vector<std::string>{});
  } else {
    EXPECT_TRUE(WriteRecord(store, kWifiLid, wifi));
    fs.ReplaceNow();
  }
  WriteRecord(store, kBtLid, Filler(kBtRecordSize, 5));
  EXPECT_EQ(store.Backup(), 0);
  // The Wi-Fi record stayed in the directory that was moved away.
  EXPECT_EQ(ReadFileOrDie(dir_ + ".old/" + kWifiFile), wifi);
  EXPECT_FALSE(FileExists(Path(kWifiFile)));
  // A run after it works in the new directory from its start.
  EXPECT_TRUE(WriteRecord(store, kWifiLid, wifi));
  EXPECT_EQ(store.Backup(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    When, ReplacedDirTest,
    ::testing::Values(ReplacedCase{"AfterTheFirstRename", true},
                      ReplacedCase{"BetweenTwoWrites", false}),
    [](const ::testing::TestParamInfo<ReplacedCase>& param) {
      return std::string(param.param.name);
    });

// A backup whose directory is replaced while it reads the records finishes
// in the directory it began in, and fails: nothing of it is written into
// the new one.
TEST_F(StoreCallersTest, BackupReplacedUnderItTouchesNotTheNewDirectory) {
  ReplacingFs fs(dir_);
  RecordStore store(dir_, fs);
  const std::string wifi =
      WithWifiMac(std::string(kWifiRecordSize, '\0'), kMac);
  ASSERT_TRUE(WriteRecord(store, kWifiLid, wifi));
  fs.Arm(ForwardingFs::Kind::kOpen, kWifiFile);
  EXPECT_EQ(store.Backup(), 0);
  EXPECT_EQ(ListDir(dir_), std::vector<std::string>{});
  EXPECT_EQ(ReadFileOrDie(dir_ + ".old/" + kBackupFile),
            BackupImage({{kWifiLid, wifi}}));
}

// --- Reads and a lock held elsewhere ----------------------------------------

// The real file system; a flock that would wait fails instead with
// EWOULDBLOCK, and is counted, so that a test sees whether a call would
// have waited without waiting itself.
class NoWaitFs final : public ForwardingFs {
 public:
  int would_wait = 0;
  int Flock(int fd, int operation) override {
    if (operation != LOCK_EX) return ForwardingFs::Flock(fd, operation);
    if (ForwardingFs::Flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno == EWOULDBLOCK) ++would_wait;
    return -1;
  }
};

// The name of a temporary file of a process that is gone.
std::string StaleTempName() {
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  return std::string(kTempPrefix) + std::to_string(gone) + ".0." + kWifiFile;
}

// With the lock held by another holder, a read that finds a stale temporary
// file does not wait to remove it: it reads, and the file is removed by a
// later sweep. A read that must restore a missing record writes, and waits.
TEST_F(StoreCallersTest, ReadWithAStaleTemporarySkipsTheSweep) {
  {
    RecordStore store(dir_, PosixFs());
    ASSERT_TRUE(WriteRecord(store, kCustom1Lid, std::string("7654321")));
  }
  const std::string stale = StaleTempName();
  WriteFileOrDie(Path(stale), "torn");
  const int other = open(Path(kLockFile).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX), 0);

  NoWaitFs fs;
  {
    RecordStore store(dir_, fs);
    int rec_size = 0;
    int rec_num = 0;
    const F_ID id = store.Open(kCustom1Lid, &rec_size, &rec_num, true);
    ASSERT_GE(id.iFileDesc, 0);
    EXPECT_EQ(rec_num, 1);
    EXPECT_TRUE(store.Close(id));
    EXPECT_EQ(fs.would_wait, 0) << "the read waited for the lock";
    EXPECT_TRUE(FileExists(Path(stale)));

    // A missing record: its restore takes the lock, waiting.
    const F_ID missing = store.Open(kBtLid, &rec_size, &rec_num, true);
    EXPECT_LT(missing.iFileDesc, 0);
    EXPECT_EQ(fs.would_wait, 1);
  }
  close(other);
  RecordStore store(dir_, fs);
  int rec_size = 0;
  int rec_num = 0;
  const F_ID id = store.Open(kCustom1Lid, &rec_size, &rec_num, true);
  ASSERT_GE(id.iFileDesc, 0);
  EXPECT_TRUE(store.Close(id));
  EXPECT_FALSE(FileExists(Path(stale)));
}

// --- What is not a regular file ---------------------------------------------

// The real file system, noting each open that would read or write a file,
// as against an O_PATH look-up.
class OpenNotingFs final : public ForwardingFs {
 public:
  std::vector<std::string> opened;

 private:
  bool Before(Call& call) override {
    if (call.kind == Kind::kOpen && (call.flags & O_PATH) == 0) {
      opened.push_back(*call.path);
    }
    return true;
  }
};

struct NodeCase {
  const char* name;
  const char* file;
  bool device;  // a character device (needs root); else a FIFO
};

void PrintTo(const NodeCase& node, std::ostream* os) { *os << node.name; }

class NotRegularTest : public StoreCallersTest,
                       public ::testing::WithParamInterface<NodeCase> {};

// A FIFO or a device node at a record's place or the lock's is never
// opened: a read-open reports no record, and at the lock's place every
// locked step fails.
TEST_P(NotRegularTest, IsNeverOpened) {
  ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
  const std::string node = Path(GetParam().file);
  if (GetParam().device) {
    // The null device's numbers: opening it has no effect of its own, so a
    // fault here harms nothing.
    if (mknod(node.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) {
      GTEST_SKIP() << "mknod needs root: " << strerror(errno);
    }
  } else {
    ASSERT_EQ(mkfifo(node.c_str(), 0600), 0);
  }
  OpenNotingFs fs;
  RecordStore store(dir_, fs);
  int rec_size = 0;
  int rec_num = 0;
  if (std::string(GetParam().file) == kLockFile) {
    // The Bluetooth record is missing: its restore takes the lock.
    EXPECT_LT(store.Open(kBtLid, &rec_size, &rec_num, true).iFileDesc, 0);
    EXPECT_EQ(store.Backup(), 0);
  } else {
    const F_ID id = store.Open(kWifiLid, &rec_size, &rec_num, true);
    ASSERT_GE(id.iFileDesc, 0);
    EXPECT_EQ(rec_num, 0);
    EXPECT_TRUE(store.Close(id));
    EXPECT_EQ(store.Backup(), 1);
  }
  for (const std::string& path : fs.opened) EXPECT_NE(path, node);
}

INSTANTIATE_TEST_SUITE_P(
    Nodes, NotRegularTest,
    ::testing::Values(NodeCase{"RecordFifo", kWifiFile, false},
                      NodeCase{"RecordDevice", kWifiFile, true},
                      NodeCase{"LockFifo", kLockFile, false},
                      NodeCase{"LockDevice", kLockFile, true}),
    [](const ::testing::TestParamInfo<NodeCase>& param) {
      return std::string(param.param.name);
    });

// The lock file is opened read-only: a program that keeps it open does not
// stop the store's file system from being remounted read-only.
TEST_F(StoreCallersTest, LockFileIsOpenReadOnly) {
  RecordStore store(dir_, PosixFs());
  ASSERT_TRUE(WriteRecord(store, kCustom1Lid, std::string("7654321")));
  int lock_flags = -1;
  for (const auto& open : OpenDescriptors()) {
    if (open.second == Path(kLockFile)) {
      lock_flags = fcntl(open.first, F_GETFL);
    }
  }
  ASSERT_GE(lock_flags, 0) << "the lock file is not kept open";
  EXPECT_EQ(lock_flags & O_ACCMODE, O_RDONLY);
}

// --- The directory listing
// ----------------------------------------------------

// The real file system, noting how many names each listing gave.
class ListCountingFs final : public ForwardingFs {
 public:
  std::vector<size_t> listed;
  bool ListDir(const std::string& dir, const std::string& prefix,
               std::vector<std::string>* names) override {
    const size_t before = names->size();
    const bool listed_ok = ForwardingFs::ListDir(dir, prefix, names);
    listed.push_back(names->size() - before);
    return listed_ok;
  }
};

// The sweep keeps only the temporary files' names, whatever else the store
// directory holds.
TEST_F(StoreCallersTest, SweepKeepsOnlyTemporaryNames) {
  ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
  for (int i = 0; i < 500; ++i) {
    WriteFileOrDie(Path("other." + std::to_string(i)), "");
  }
  const std::string stale = StaleTempName();
  WriteFileOrDie(Path(stale), "torn");
  ListCountingFs fs;
  RecordStore store(dir_, fs);
  ASSERT_TRUE(WriteRecord(store, kCustom1Lid, std::string("7654321")));
  EXPECT_EQ(fs.listed, std::vector<size_t>{1});
  EXPECT_FALSE(FileExists(Path(stale)));
}

}  // namespace
}  // namespace nvram_test

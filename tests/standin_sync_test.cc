// What the stand-in makes durable, and when: the order of its fsync and
// rename calls for a record write and its backup, what a failed directory
// fsync reports, a store directory made directly under the root, and the
// store directory checked again when it goes away during a run. And what a
// failed call leaves: no descriptor open, no temporary file, the store's
// files as they were.
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdint.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "backup_reference.h"
#include "forwarding_fs.h"
#include "record_store.h"
#include "records.h"
#include "store_fs.h"
#include "temp_dir.h"

namespace nvram_test {
namespace {

using nvram_posix::PosixFs;
using nvram_posix::StoreFs;
using nvram_standin::RecordStore;

// The real file system, with a log of the calls that decide durability:
// "fsync <name>" and "rename <from> <to>", names relative to the store
// directory ("." for the directory itself, ".." for its parent) and
// temporary names without their process and sequence numbers.
//
// Any call can be made to fail with EIO, named the same way: "open 42.bin"
// ("lookup 42.bin" for an O_PATH open, which only looks the file up),
// "write .tmp.backup.bin", "flock .lock", "rename .tmp.42.bin 42.bin"; "*"
// fails every call. A close that fails releases the descriptor all the same,
// as Linux does.
//
// Given a `root`, an absolute path is taken under it, as in a chroot: the
// store's "/store" is the real "<root>/store", and "/" is `root` itself, so
// that a store directly under the root directory is made without touching
// the real one. Calls are named by the paths the store gives.
class RecordingFs final : public ForwardingFs {
 public:
  explicit RecordingFs(std::string dir, std::string root = "")
      : dir_(std::move(dir)), root_(std::move(root)) {}

  std::vector<std::string> log;
  bool fail_dir_fsync = false;
  std::set<std::string> fail;
  // One call that fails once, after `fail_later_after` calls so named were
  // let through.
  std::string fail_later;
  int fail_later_after = 0;
  // Every call made, named as for `fail`.
  std::vector<std::string> calls;

  // The names of the descriptors open now, sorted.
  std::vector<std::string> OpenFiles() const {
    std::vector<std::string> names;
    for (const auto& open : paths_) names.push_back(Name(open.second));
    std::sort(names.begin(), names.end());
    return names;
  }

  int Open(const std::string& path, int flags, mode_t mode) override {
    if (Fails("open " + Name(path))) return -1;
    const int fd = ForwardingFs::Open(Real(path), flags, mode);
    if (fd >= 0) paths_[fd] = path;
    return fd;
  }
  ssize_t Read(int fd, void* buffer, size_t count) override {
    if (Fails("read " + FdName(fd))) return -1;
    return ForwardingFs::Read(fd, buffer, count);
  }
  ssize_t Write(int fd, const void* buffer, size_t count) override {
    if (Fails("write " + FdName(fd))) return -1;
    return ForwardingFs::Write(fd, buffer, count);
  }
  int Fsync(int fd) override {
    const std::string name = FdName(fd);
    log.push_back("fsync " + name);
    if (Fails("fsync " + name) || (fail_dir_fsync && name == ".")) {
      errno = EIO;
      return -1;
    }
    return ForwardingFs::Fsync(fd);
  }
  int Close(int fd) override {
    const bool fails = Fails("close " + FdName(fd));
    paths_.erase(fd);
    const int result = ForwardingFs::Close(fd);
    if (!fails) return result;
    errno = EIO;
    return -1;
  }
  int Fstat(int fd, struct stat* st) override {
    if (Fails("fstat " + FdName(fd))) return -1;
    return ForwardingFs::Fstat(fd, st);
  }
  int Stat(const std::string& path, struct stat* st) override {
    if (Fails("stat " + Name(path))) return -1;
    return ForwardingFs::Stat(Real(path), st);
  }
  int Rename(const std::string& from, const std::string& to) override {
    const std::string call = "rename " + Name(from) + " " + Name(to);
    log.push_back(call);
    if (Fails(call)) return -1;
    return ForwardingFs::Rename(Real(from), Real(to));
  }
  int Unlink(const std::string& path) override {
    if (Fails("unlink " + Name(path))) return -1;
    return ForwardingFs::Unlink(Real(path));
  }
  int Mkdir(const std::string& path, mode_t mode) override {
    if (Fails("mkdir " + Name(path))) return -1;
    return ForwardingFs::Mkdir(Real(path), mode);
  }
  bool ListDir(const std::string& dir, const std::string& prefix,
               std::vector<std::string>* names) override {
    if (Fails("list " + Name(dir))) return false;
    return ForwardingFs::ListDir(Real(dir), prefix, names);
  }
  // The at-calls, named as the calls above by the path of the name in the
  // directory; AT_FDCWD takes it under the root, as a path.
  int OpenAt(int dir_fd, const std::string& name, int flags,
             mode_t mode) override {
    const std::string path = At(dir_fd, name);
    // An O_PATH open only looks the file up.
    if (Fails(((flags & O_PATH) != 0 ? "lookup " : "open ") + Name(path)))
      return -1;
    const int fd =
        ForwardingFs::OpenAt(dir_fd, RealAt(dir_fd, name), flags, mode);
    if (fd >= 0) paths_[fd] = path;
    return fd;
  }
  int FstatAt(int dir_fd, const std::string& name, struct stat* st,
              int flags) override {
    if (Fails("stat " + Name(At(dir_fd, name)))) return -1;
    return ForwardingFs::FstatAt(dir_fd, RealAt(dir_fd, name), st, flags);
  }
  int RenameAt(int dir_fd, const std::string& from,
               const std::string& to) override {
    const std::string call =
        "rename " + Name(At(dir_fd, from)) + " " + Name(At(dir_fd, to));
    log.push_back(call);
    if (Fails(call)) return -1;
    return ForwardingFs::RenameAt(dir_fd, from, to);
  }
  int UnlinkAt(int dir_fd, const std::string& name) override {
    if (Fails("unlink " + Name(At(dir_fd, name)))) return -1;
    return ForwardingFs::UnlinkAt(dir_fd, name);
  }
  int Flock(int fd, int operation) override {
    if (Fails("flock " + FdName(fd))) return -1;
    return ForwardingFs::Flock(fd, operation);
  }

 private:
  // The name of the file open as `fd`, without noting a descriptor that
  // was not opened here.
  std::string FdName(int fd) const {
    const auto open = paths_.find(fd);
    return open == paths_.end() ? "?" : Name(open->second);
  }

  // Notes the call; true, with errno EIO, when it is to fail.
  bool Fails(const std::string& call) {
    calls.push_back(call);
    const bool later = call == fail_later && fail_later_after-- == 0;
    if (later) fail_later.clear();
    if (!later && fail.count(call) == 0 && fail.count("*") == 0) return false;
    errno = EIO;
    return true;
  }

  // The store's path of `name` in the directory open as `dir_fd`.
  std::string At(int dir_fd, const std::string& name) const {
    const auto dir = paths_.find(dir_fd);
    if (dir == paths_.end()) return name;
    return name == "." ? dir->second : dir->second + "/" + name;
  }
  // What the at-call is given: a path under the root for AT_FDCWD.
  std::string RealAt(int dir_fd, const std::string& name) const {
    return dir_fd == AT_FDCWD ? Real(name) : name;
  }

  // The real path of the store's `path`: under the root, if there is one.
  // A relative path (and "", which names no file) is taken as it is.
  std::string Real(const std::string& path) const {
    return !root_.empty() && path.compare(0, 1, "/") == 0 ? root_ + path : path;
  }

  std::string Name(const std::string& path) const {
    if (path == dir_) return ".";
    if (path.compare(0, dir_.size() + 1, dir_ + "/") != 0) {
      const size_t slash = dir_.rfind('/');
      const std::string parent = slash == 0 ? "/" : dir_.substr(0, slash);
      return slash != std::string::npos && path == parent ? ".." : path;
    }
    std::string name = path.substr(dir_.size() + 1);
    // ".tmp.<pid>.<n>.<target>" -> ".tmp.<target>"
    if (name.compare(0, 5, ".tmp.") == 0) {
      const size_t pid_end = name.find('.', 5);
      const size_t seq_end = name.find('.', pid_end + 1);
      name = ".tmp." + name.substr(seq_end + 1);
    }
    return name;
  }

  std::string dir_;
  std::string root_;
  std::map<int, std::string> paths_;
};

// The backup image of the four records with these contents, in LID order.
std::string BackupOf(const std::string& bt, const std::string& wifi,
                     const std::string& info, const std::string& custom1) {
  return BackupImage({{kBtLid, bt},
                      {kWifiLid, wifi},
                      {kInfoLid, info},
                      {kCustom1Lid, custom1}});
}

const std::string kBtDefault(kBtRecordSize, '\0');
const std::string kWifiDefault(kWifiRecordSize, '\0');
const std::string kInfoDefault(kInfoRecordSize, '\0');
const std::string& kCustom1Default = kShippedCustom1;

// Reads a record of `store` the way the record functions do.
std::string ReadFrom(RecordStore& store, int lid) {
  int rec_size = 0, rec_num = 0;
  F_ID id = store.Open(lid, &rec_size, &rec_num, true);
  if (id.iFileDesc < 0) return "<open failed>";
  std::string bytes(static_cast<size_t>(rec_size), '\0');
  const ssize_t got = read(id.iFileDesc, &bytes[0], bytes.size());
  store.Close(id);
  return got == rec_size && rec_num == 1 ? bytes : "<not one record>";
}

class StandInSyncTest : public ::testing::Test {
 protected:
  StandInSyncTest()
      : dir_(temp_.path() + "/store"),
        fs_(dir_),
        store_(std::make_unique<RecordStore>(dir_, fs_)) {}

  std::string Read(int lid) { return ReadFrom(*store_, lid); }

  // Opens for writing, writes `bytes` whole and closes: Close's result.
  bool Write(int lid, const std::string& bytes) {
    int rec_size = 0, rec_num = 0;
    F_ID id = store_->Open(lid, &rec_size, &rec_num, false);
    if (id.iFileDesc < 0 || rec_num != 1) return false;
    EXPECT_EQ(write(id.iFileDesc, bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
    return store_->Close(id);
  }

  // Every record in place and backed up; the log starts empty.
  void PrepareFullStore() {
    for (int lid : {1, 42, 48, 62}) Read(lid);
    ASSERT_EQ(store_->Backup(), 1);
    fs_.log.clear();
  }

  std::string File(const std::string& name) {
    return ReadFileOrDie(dir_ + "/" + name);
  }

  TempDir temp_;
  std::string dir_;
  RecordingFs fs_;
  std::unique_ptr<RecordStore> store_;
};

TEST_F(StandInSyncTest, WritesSyncTheirContentBeforeTheRenameAndTheNameAfter) {
  PrepareFullStore();
  const std::string wifi = Filler(512, 7);

  // The close returns only once the new record survives a power cut.
  ASSERT_TRUE(Write(42, wifi));
  EXPECT_EQ(fs_.log,
            (std::vector<std::string>{"fsync .tmp.42.bin",
                                      "rename .tmp.42.bin 42.bin", "fsync ."}));
  ASSERT_EQ(store_->Backup(), 1);

  EXPECT_EQ(fs_.log, (std::vector<std::string>{
                         "fsync .tmp.42.bin",
                         "rename .tmp.42.bin 42.bin",
                         "fsync .",
                         "fsync .tmp.backup.bin",
                         "rename .tmp.backup.bin backup.bin",
                         "fsync .",
                     }));
  EXPECT_EQ(File("42.bin"), wifi);
  EXPECT_EQ(File("backup.bin"),
            BackupOf(kBtDefault, wifi, kInfoDefault, kCustom1Default));
  EXPECT_EQ(ListDir(dir_),
            (std::vector<std::string>{".lock", "1.bin", "42.bin", "48.bin",
                                      "62.bin", "backup.bin"}));
}

TEST_F(StandInSyncTest, ReadsOfAFullStoreSyncNothing) {
  PrepareFullStore();
  EXPECT_EQ(Read(42), kWifiDefault);
  EXPECT_EQ(Read(1), kBtDefault);
  EXPECT_EQ(Read(48), kInfoDefault);
  EXPECT_EQ(Read(62), kCustom1Default);
  store_.reset();
  EXPECT_EQ(fs_.log, std::vector<std::string>{});
}

TEST_F(StandInSyncTest, NewStoreAndRestoredRecordsAreDurableBeforeTheyAreRead) {
  EXPECT_EQ(Read(42), kWifiDefault);
  EXPECT_EQ(Read(62), kCustom1Default);
  EXPECT_EQ(fs_.log,
            (std::vector<std::string>{"fsync ..", "fsync .tmp.42.bin",
                                      "rename .tmp.42.bin 42.bin", "fsync .",
                                      "fsync .tmp.62.bin",
                                      "rename .tmp.62.bin 62.bin", "fsync ."}));
  store_.reset();
  EXPECT_EQ(fs_.log.size(), 7u);
  EXPECT_EQ(File("42.bin"), kWifiDefault);
  EXPECT_EQ(File("62.bin"), kCustom1Default);
}

// The parent of a store directly under the root directory is "/" itself:
// the store is made there, and "/" synced, before the store is used. The
// root here is a temporary directory (RecordingFs).
TEST(StandInRootTest, StoreDirectlyUnderTheRootIsMadeAndTheRootSynced) {
  TempDir root;
  RecordingFs fs("/store", root.path());
  RecordStore store("/store", fs);
  EXPECT_EQ(ReadFrom(store, 62), kCustom1Default);
  // ".." is the store's parent: "/".
  EXPECT_EQ(fs.log,
            (std::vector<std::string>{"fsync ..", "fsync .tmp.62.bin",
                                      "rename .tmp.62.bin 62.bin", "fsync ."}));
  EXPECT_EQ(ListDir(root.path()), std::vector<std::string>{"store"});
  struct stat st;
  ASSERT_EQ(stat((root / "store").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(ListDir(root / "store"),
            (std::vector<std::string>{".lock", "62.bin"}));
  EXPECT_EQ(ReadFileOrDie(root / "store/62.bin"), kCustom1Default);
}

TEST_F(StandInSyncTest, FailedDirectorySyncFailsTheCloseAndTheNextBackup) {
  PrepareFullStore();
  const std::string info = Filler(1024, 3);
  fs_.fail_dir_fsync = true;

  // Renamed, but not known to survive a power cut: neither the close nor
  // the write's backup may report success.
  EXPECT_FALSE(Write(48, info));
  EXPECT_EQ(store_->Backup(), 0);
  EXPECT_EQ(File("48.bin"), info);
  EXPECT_EQ(fs_.log.back(), "fsync .");

  fs_.fail_dir_fsync = false;
  fs_.log.clear();
  EXPECT_EQ(store_->Backup(), 1);
  EXPECT_EQ(fs_.log, (std::vector<std::string>{
                         "fsync .tmp.backup.bin",
                         "rename .tmp.backup.bin backup.bin",
                         "fsync .",
                     }));
  EXPECT_EQ(File("backup.bin"),
            BackupOf(kBtDefault, kWifiDefault, info, kCustom1Default));
}

TEST_F(StandInSyncTest, StoreDirectoryRemovedDuringARunIsCreatedAgain) {
  PrepareFullStore();
  RemoveTree(dir_);

  const std::string bt = Filler(64, 11);
  ASSERT_TRUE(Write(1, bt));
  struct stat st;
  ASSERT_EQ(stat(dir_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(File("1.bin"), bt);

  // The lock file that went with the old directory is closed: the only
  // descriptor the store keeps is the new one's.
  EXPECT_EQ(fs_.OpenFiles(), std::vector<std::string>{".lock"});

  RemoveTree(dir_);
  EXPECT_EQ(Read(62), kCustom1Default);
  // The store made afresh has a lock file of its own again.
  EXPECT_EQ(ListDir(dir_), (std::vector<std::string>{".lock", "62.bin"}));
  EXPECT_EQ(fs_.OpenFiles(), std::vector<std::string>{".lock"});
}

// --- What a failed call leaves ----------------------------------------------

TEST_F(StandInSyncTest, FailedParentSyncIsTriedAgainBeforeTheDirectoryIsUsed) {
  fs_.fail = {"fsync .."};
  EXPECT_EQ(Read(62), "<open failed>");
  EXPECT_EQ(Read(62), "<open failed>");
  // Made, but not used while a power cut could still take it.
  EXPECT_EQ(ListDir(dir_), std::vector<std::string>{});

  fs_.fail.clear();
  EXPECT_EQ(Read(62), kCustom1Default);
  EXPECT_EQ(fs_.log, (std::vector<std::string>{
                         "fsync ..",
                         "fsync ..",
                         "fsync ..",
                         "fsync .tmp.62.bin",
                         "rename .tmp.62.bin 62.bin",
                         "fsync .",
                     }));
  EXPECT_EQ(ListDir(dir_), (std::vector<std::string>{".lock", "62.bin"}));
}

TEST(StandInEmptyPathTest, MakesNoFileSystemCall) {
  RecordingFs fs("");
  // Whatever a faulty store tried would fail: nothing reaches the disk.
  fs.fail = {"*"};
  RecordStore store("", fs);
  for (int lid : {1, 42, 48, 62}) {
    for (bool is_read : {true, false}) {
      int rec_size = 0, rec_num = 0;
      EXPECT_LT(store.Open(lid, &rec_size, &rec_num, is_read).iFileDesc, 0);
    }
  }
  EXPECT_EQ(store.Backup(), 0);
  EXPECT_EQ(fs.calls, std::vector<std::string>{});
}

// A missing record is looked for again once the store holds the lock, so
// that a record another process stored meanwhile is kept. When that second
// look fails with anything but "missing", the open fails: the record is
// neither restored nor replaced, and the backup stays as it was.
class SecondLookTest : public StandInSyncTest,
                       public ::testing::WithParamInterface<bool> {};

TEST_P(SecondLookTest, FailedSecondLookFailsTheOpenAndRestoresNothing) {
  PrepareFullStore();
  const std::string wifi = Filler(512, 23);
  ASSERT_TRUE(Write(42, wifi));
  ASSERT_EQ(store_->Backup(), 1);
  const std::string backup = File("backup.bin");
  ASSERT_EQ(unlink((dir_ + "/42.bin").c_str()), 0);
  const std::vector<std::string> files = {".lock", "1.bin", "48.bin", "62.bin",
                                          "backup.bin"};

  fs_.calls.clear();
  // The record is looked up without following a link (fstatat) before the
  // lock is taken, and again under it; a read's look-up before it would
  // open the record is an O_PATH open ("lookup 42.bin").
  fs_.fail_later = "stat 42.bin";
  fs_.fail_later_after = 1;
  int rec_size = 0, rec_num = 0;
  EXPECT_LT(store_->Open(42, &rec_size, &rec_num, GetParam()).iFileDesc, 0);
  ASSERT_EQ(fs_.fail_later, "") << "the second look was not made";

  EXPECT_EQ(ListDir(dir_), files);
  EXPECT_EQ(File("backup.bin"), backup);
  EXPECT_EQ(fs_.OpenFiles(), std::vector<std::string>{".lock"});
  // The next open restores the record from the backup.
  EXPECT_EQ(Read(42), wifi);
  EXPECT_EQ(File("42.bin"), wifi);
}

INSTANTIATE_TEST_SUITE_P(Opens, SecondLookTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Read" : "Write");
                         });

// A call that fails while Open opens the Wi-Fi record of a full store.
struct OpenFault {
  const char* name;
  const char* call;
  bool is_read;
};
void PrintTo(const OpenFault& fault, std::ostream* os) { *os << fault.call; }

class FailedOpenTest : public StandInSyncTest,
                       public ::testing::WithParamInterface<OpenFault> {};

TEST_P(FailedOpenTest, FailsAndLeavesNoDescriptorOpenAndNoTemporaryFile) {
  PrepareFullStore();
  const std::vector<std::string> files = {".lock",  "1.bin",  "42.bin",
                                          "48.bin", "62.bin", "backup.bin"};
  const std::string backup =
      BackupOf(kBtDefault, kWifiDefault, kInfoDefault, kCustom1Default);

  fs_.fail = {GetParam().call};
  int rec_size = 0, rec_num = 0;
  EXPECT_LT(store_->Open(42, &rec_size, &rec_num, GetParam().is_read).iFileDesc,
            0);
  fs_.fail.clear();

  EXPECT_EQ(fs_.OpenFiles(), std::vector<std::string>{".lock"});
  EXPECT_EQ(ListDir(dir_), files);
  EXPECT_EQ(File("42.bin"), kWifiDefault);
  EXPECT_EQ(File("backup.bin"), backup);
  // Nothing of the failed open is left to get in the way of the next ones.
  const std::string wifi = Filler(512, 17);
  EXPECT_TRUE(Write(42, wifi));
  EXPECT_EQ(Read(42), wifi);
  EXPECT_EQ(fs_.OpenFiles(), std::vector<std::string>{".lock"});
  EXPECT_EQ(ListDir(dir_), files);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, FailedOpenTest,
    ::testing::Values(
        OpenFault{"ReadOpen", "open 42.bin", true},
        // Opened, but its size cannot be known: the descriptor is closed.
        OpenFault{"ReadFstat", "fstat 42.bin", true},
        // The type looked up before the open (O_PATH).
        OpenFault{"ReadLookup", "lookup 42.bin", true},
        OpenFault{"WriteLookup", "stat 42.bin", false},
        OpenFault{"WriteTempOpen", "open .tmp.42.bin", false}),
    [](const ::testing::TestParamInfo<OpenFault>& info) {
      return std::string(info.param.name);
    });

// A call that fails while Close publishes a whole Wi-Fi record.
struct PublishFault {
  const char* name;
  const char* call;
  bool renamed;  // the record file holds the new record all the same
};
void PrintTo(const PublishFault& fault, std::ostream* os) { *os << fault.call; }

class FailedPublishTest : public StandInSyncTest,
                          public ::testing::WithParamInterface<PublishFault> {};

TEST_P(FailedPublishTest, ClosesTheDescriptorAndLeavesNoTemporaryFile) {
  PrepareFullStore();
  const std::string wifi = Filler(512, 9);
  int rec_size = 0, rec_num = 0;
  const F_ID id = store_->Open(42, &rec_size, &rec_num, false);
  ASSERT_GE(id.iFileDesc, 0);
  ASSERT_EQ(write(id.iFileDesc, wifi.data(), wifi.size()), 512);
  // The write-open's directory stays open with its temporary file.
  ASSERT_EQ(fs_.OpenFiles(),
            (std::vector<std::string>{".", ".lock", ".tmp.42.bin"}));

  fs_.fail = {GetParam().call};
  EXPECT_FALSE(store_->Close(id));
  EXPECT_EQ(fcntl(id.iFileDesc, F_GETFD), -1);
  fs_.fail.clear();

  EXPECT_EQ(fs_.OpenFiles(), std::vector<std::string>{".lock"});
  EXPECT_EQ(ListDir(dir_),
            (std::vector<std::string>{".lock", "1.bin", "42.bin", "48.bin",
                                      "62.bin", "backup.bin"}));
  const std::string stored = GetParam().renamed ? wifi : kWifiDefault;
  EXPECT_EQ(File("42.bin"), stored);
  EXPECT_EQ(File("backup.bin"),
            BackupOf(kBtDefault, kWifiDefault, kInfoDefault, kCustom1Default));
  // The next backup copies the records as they are, and fails: it cannot
  // hold a write that was lost.
  EXPECT_EQ(store_->Backup(), 0);
  EXPECT_EQ(File("backup.bin"),
            BackupOf(kBtDefault, stored, kInfoDefault, kCustom1Default));
  EXPECT_EQ(store_->Backup(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, FailedPublishTest,
    ::testing::Values(PublishFault{"Fstat", "fstat .tmp.42.bin", false},
                      PublishFault{"Fsync", "fsync .tmp.42.bin", false},
                      PublishFault{"Close", "close .tmp.42.bin", false},
                      PublishFault{"Lock", "flock .lock", false},
                      PublishFault{"Rename", "rename .tmp.42.bin 42.bin",
                                   false},
                      PublishFault{"DirectoryFsync", "fsync .", true},
                      // The check that the directory is still the store's.
                      PublishFault{"DirectoryCheck", "stat .", true}),
    [](const ::testing::TestParamInfo<PublishFault>& info) {
      return std::string(info.param.name);
    });

// A call that fails during a backup, after a write of the Wi-Fi record.
struct BackupFault {
  const char* name;
  const char* call;
  const char* removed;  // a record file removed before the backup, or null
  bool replaced;        // backup.bin holds the new backup all the same
};
void PrintTo(const BackupFault& fault, std::ostream* os) { *os << fault.call; }

class FailedBackupTest : public StandInSyncTest,
                         public ::testing::WithParamInterface<BackupFault> {};

TEST_P(FailedBackupTest, ReturnsZeroClosesEveryDescriptorAndLeavesNoTempFile) {
  PrepareFullStore();
  const std::string old_backup = File("backup.bin");
  const std::string wifi = Filler(512, 13);
  ASSERT_TRUE(Write(42, wifi));
  std::vector<std::string> files = {".lock",  "1.bin",  "42.bin",
                                    "48.bin", "62.bin", "backup.bin"};
  if (GetParam().removed != nullptr) {
    ASSERT_EQ(unlink((dir_ + "/" + GetParam().removed).c_str()), 0);
    files.erase(std::find(files.begin(), files.end(), GetParam().removed));
  }

  fs_.fail = {GetParam().call};
  EXPECT_EQ(store_->Backup(), 0);
  fs_.fail.clear();

  EXPECT_EQ(fs_.OpenFiles(), std::vector<std::string>{".lock"});
  EXPECT_EQ(ListDir(dir_), files);
  const std::string new_backup =
      BackupOf(kBtDefault, wifi, kInfoDefault, kCustom1Default);
  EXPECT_EQ(File("backup.bin"), GetParam().replaced ? new_backup : old_backup);
  EXPECT_EQ(File("42.bin"), wifi);
  EXPECT_EQ(store_->Backup(), 1);
  EXPECT_EQ(File("backup.bin"), new_backup);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, FailedBackupTest,
    ::testing::Values(
        // A record file that is there but cannot be read: a copy without it
        // would hold an older record.
        BackupFault{"RecordOpen", "open 42.bin", nullptr, false},
        BackupFault{"RecordFstat", "fstat 42.bin", nullptr, false},
        BackupFault{"RecordRead", "read 42.bin", nullptr, false},
        BackupFault{"RecordClose", "close 42.bin", nullptr, false},
        // A missing record keeps the previous backup's copy, which cannot
        // be read.
        BackupFault{"PreviousOpen", "open backup.bin", "48.bin", false},
        BackupFault{"PreviousRead", "read backup.bin", "48.bin", false},
        // Writing and publishing the new backup.
        BackupFault{"Lock", "flock .lock", nullptr, false},
        // The locked file cannot be checked against the one at the path.
        BackupFault{"LockCheckFstat", "fstat .lock", nullptr, false},
        BackupFault{"LockCheckStat", "stat .lock", nullptr, false},
        BackupFault{"TempOpen", "open .tmp.backup.bin", nullptr, false},
        BackupFault{"TempWrite", "write .tmp.backup.bin", nullptr, false},
        BackupFault{"TempFsync", "fsync .tmp.backup.bin", nullptr, false},
        BackupFault{"TempClose", "close .tmp.backup.bin", nullptr, false},
        BackupFault{"Rename", "rename .tmp.backup.bin backup.bin", nullptr,
                    false},
        BackupFault{"DirectoryFsync", "fsync .", nullptr, true}),
    [](const ::testing::TestParamInfo<BackupFault>& info) {
      return std::string(info.param.name);
    });

// Removing stale temporary files is best effort: whichever of its calls
// fails, the read that made it reads the record all the same, and the file
// stays, for a later store to remove.
class FailedSweepTest : public StandInSyncTest,
                        public ::testing::WithParamInterface<const char*> {};

TEST_P(FailedSweepTest, FailsNoRead) {
  ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
  const std::string wifi = Filler(512, 31);
  WriteFileOrDie(dir_ + "/42.bin", wifi);
  // Of this process, with no name made here yet: left by an earlier one.
  const std::string stale = ".tmp." + std::to_string(getpid()) + ".0.48.bin";
  WriteFileOrDie(dir_ + "/" + stale, "stale");
  WriteFileOrDie(dir_ + "/.lock", "");

  fs_.fail = {GetParam()};
  EXPECT_EQ(Read(42), wifi);
  EXPECT_EQ(Read(42), wifi);
  fs_.fail.clear();
  // The lock file, if the sweep got as far as opening it.
  for (const std::string& open : fs_.OpenFiles()) EXPECT_EQ(open, ".lock");
  EXPECT_EQ(ListDir(dir_),
            (std::vector<std::string>{".lock", stale, "42.bin"}));

  store_ = std::make_unique<RecordStore>(dir_, fs_);
  EXPECT_EQ(Read(42), wifi);
  EXPECT_EQ(ListDir(dir_), (std::vector<std::string>{".lock", "42.bin"}));
}

INSTANTIATE_TEST_SUITE_P(Calls, FailedSweepTest,
                         ::testing::Values("list .", "flock .lock",
                                           "unlink .tmp.48.bin"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           for (char& c : name) {
                             if (!isalnum(static_cast<unsigned char>(c))) {
                               c = '_';
                             }
                           }
                           return name;
                         });

// A backup that is there but unusable is kept aside before it is replaced;
// when that fails, the backup fails and leaves it where it was.
TEST_F(StandInSyncTest, FailedKeepAsideFailsTheBackup) {
  PrepareFullStore();
  std::string corrupt = File("backup.bin");
  corrupt[30] = static_cast<char>(corrupt[30] ^ 1);
  WriteFileOrDie(dir_ + "/backup.bin", corrupt);

  fs_.fail = {"rename backup.bin backup.bin.unusable"};
  EXPECT_EQ(store_->Backup(), 0);
  fs_.fail.clear();
  EXPECT_EQ(fs_.OpenFiles(), std::vector<std::string>{".lock"});
  EXPECT_EQ(File("backup.bin"), corrupt);
  EXPECT_EQ(ListDir(dir_),
            (std::vector<std::string>{".lock", "1.bin", "42.bin", "48.bin",
                                      "62.bin", "backup.bin"}));

  fs_.log.clear();
  EXPECT_EQ(store_->Backup(), 1);
  EXPECT_EQ(fs_.log, (std::vector<std::string>{
                         "rename backup.bin backup.bin.unusable",
                         "fsync .tmp.backup.bin",
                         "rename .tmp.backup.bin backup.bin",
                         "fsync .",
                     }));
  EXPECT_EQ(File("backup.bin.unusable"), corrupt);
  EXPECT_EQ(File("backup.bin"),
            BackupOf(kBtDefault, kWifiDefault, kInfoDefault, kCustom1Default));
}

}  // namespace
}  // namespace nvram_test

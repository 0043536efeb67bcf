// What the stand-in makes durable, and when: the order of its fsync and
// rename calls for a record write and its backup, what a failed directory
// fsync reports, and the store directory checked again when it goes away
// during a run.
#include <errno.h>
#include <gtest/gtest.h>
#include <stdint.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "backup_reference.h"
#include "record_store.h"
#include "records.h"
#include "store_fs.h"
#include "temp_dir.h"

namespace nvram_test {
namespace {

using nvram_standin::PosixFs;
using nvram_standin::RecordStore;
using nvram_standin::StoreFs;

// The real file system, with a log of the calls that decide durability:
// "fsync <name>" and "rename <from> <to>", names relative to the store
// directory ("." for the directory itself, ".." for its parent) and
// temporary names without their process and sequence numbers.
class RecordingFs final : public StoreFs {
 public:
  explicit RecordingFs(std::string dir) : dir_(std::move(dir)) {}

  std::vector<std::string> log;
  bool fail_dir_fsync = false;

  int Open(const std::string& path, int flags, mode_t mode) override {
    const int fd = PosixFs().Open(path, flags, mode);
    if (fd >= 0) paths_[fd] = path;
    return fd;
  }
  ssize_t Read(int fd, void* buffer, size_t count) override {
    return PosixFs().Read(fd, buffer, count);
  }
  ssize_t Write(int fd, const void* buffer, size_t count) override {
    return PosixFs().Write(fd, buffer, count);
  }
  int Fsync(int fd) override {
    const std::string name = Name(paths_[fd]);
    log.push_back("fsync " + name);
    if (fail_dir_fsync && name == ".") {
      errno = EIO;
      return -1;
    }
    return PosixFs().Fsync(fd);
  }
  int Close(int fd) override {
    paths_.erase(fd);
    return PosixFs().Close(fd);
  }
  int Fstat(int fd, struct stat* st) override {
    return PosixFs().Fstat(fd, st);
  }
  int Stat(const std::string& path, struct stat* st) override {
    return PosixFs().Stat(path, st);
  }
  int Rename(const std::string& from, const std::string& to) override {
    log.push_back("rename " + Name(from) + " " + Name(to));
    return PosixFs().Rename(from, to);
  }
  int Unlink(const std::string& path) override {
    return PosixFs().Unlink(path);
  }
  int Mkdir(const std::string& path, mode_t mode) override {
    return PosixFs().Mkdir(path, mode);
  }
  bool ListDir(const std::string& dir,
               std::vector<std::string>* names) override {
    return PosixFs().ListDir(dir, names);
  }

 private:
  std::string Name(const std::string& path) const {
    if (path == dir_) return ".";
    if (path.compare(0, dir_.size() + 1, dir_ + "/") != 0) {
      return dir_.compare(0, path.size() + 1, path + "/") == 0 &&
                     dir_.find('/', path.size() + 1) == std::string::npos
                 ? ".."
                 : path;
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

class StandInSyncTest : public ::testing::Test {
 protected:
  StandInSyncTest()
      : dir_(temp_.path() + "/store"),
        fs_(dir_),
        store_(std::make_unique<RecordStore>(dir_, fs_)) {}

  std::string Read(int lid) {
    int rec_size = 0, rec_num = 0;
    F_ID id = store_->Open(lid, &rec_size, &rec_num, true);
    if (id.iFileDesc < 0) return "<open failed>";
    std::string bytes(static_cast<size_t>(rec_size), '\0');
    const ssize_t got = read(id.iFileDesc, &bytes[0], bytes.size());
    store_->Close(id);
    return got == rec_size && rec_num == 1 ? bytes : "<not one record>";
  }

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

  RemoveTree(dir_);
  EXPECT_EQ(Read(62), kCustom1Default);
  // The store made afresh has a lock file of its own again.
  EXPECT_EQ(ListDir(dir_), (std::vector<std::string>{".lock", "62.bin"}));
}

}  // namespace
}  // namespace nvram_test

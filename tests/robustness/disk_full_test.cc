// Full disks and short writes. A write run whose files may not grow past a
// limit (RLIMIT_FSIZE with SIGXFSZ ignored: writes come back short or fail
// with EFBIG), and write runs on a small memory file system that has no
// block or no inode left (ENOSPC). The run prints the record layer's lines
// for each failed write, byte for byte, and never success; a record whose
// write failed and the backup stay byte-identical; no temporary file is
// left; and once there is room again the next run completes normally.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "expected_output.h"
#include "store_check.h"
#include "store_files.h"
#include "temp_dir.h"
#include "tool_runner.h"

namespace nvram_test {
namespace {

// The lines of one failed write run; each record write's line is either
// its short-write line ("ret:...") or, when the record was stored but the
// backup could not be written, its backup line.
struct FailedRun {
  const char* wifi;
  const char* bt;
  const char* info;     // WriteInfo
  const char* infover;  // WriteInfover
};

std::string FailedOutput(const Identity& id, const FailedRun& lines) {
  return WriteHead(id.type) + AddressEchoes(id) + WifiMacLine(id) + lines.wifi +
         lines.bt + lines.info + "version:" + std::to_string(id.version) +
         lines.infover + "Write NVRAM Failed\n";
}

bool Stored(const char* line) { return strncmp(line, "ret:", 4) != 0; }

// The records a failed run leaves: those whose write went through are new.
Records AfterFailedRun(const Records& before, const Identity& id,
                       const FailedRun& lines) {
  const Records after = WithIdentity(before, id);
  Records records = before;
  if (Stored(lines.wifi)) records[kWifiFile] = after.at(kWifiFile);
  if (Stored(lines.bt)) records[kBtFile] = after.at(kBtFile);
  if (Stored(lines.info))
    records[kInfoFile] = InfoRecordWithText(before.at(kInfoFile), id);
  if (Stored(lines.infover)) records[kInfoFile] = after.at(kInfoFile);
  return records;
}

// Checks the store after a failed run and that a run with room completes.
void ExpectStoreAfterFailedRun(const std::string& dir, const Records& before,
                               const Identity& id, const FailedRun& lines) {
  const Records expected = AfterFailedRun(before, id, lines);
  for (const auto& record : expected) {
    EXPECT_EQ(ReadFileOrDie(dir + "/" + record.first), record.second)
        << record.first;
  }
  EXPECT_EQ(ReadFileOrDie(dir + "/" + kBackupFile), BackupOf(before))
      << "the backup changed";
  EXPECT_EQ(TempFilesIn(dir), std::vector<std::string>{});
}

void ExpectNextRunCompletes(const std::string& dir, const Records& records) {
  const Identity next = MakeIdentity(77);
  const ToolResult result =
      RunTool({"-w", next.ProductWord(), next.ConfigString()}, dir);
  EXPECT_EQ(result.out, SuccessOutput(next));
  const Records expected = WithIdentity(records, next);
  for (const auto& record : expected) {
    EXPECT_EQ(ReadFileOrDie(dir + "/" + record.first), record.second)
        << record.first;
  }
  EXPECT_EQ(ReadFileOrDie(dir + "/" + kBackupFile), BackupOf(expected));
  EXPECT_EQ(TempFilesIn(dir), std::vector<std::string>{});
}

struct LimitCase {
  const char* name;
  long long limit;  // bytes a file may hold
  FailedRun lines;
};
// Names the case in test listings.
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class FileSizeLimitTest : public ::testing::TestWithParam<LimitCase> {};

// The records are 512 (Wi-Fi), 64 (Bluetooth) and 1024 (product
// information) bytes; the backup of all four records is 1655 bytes.
TEST_P(FileSizeLimitTest, ShortWritesPrintTheirLinesAndKeepRecordAndBackup) {
  TempDir store;
  const Records before = BaseRecords(5);
  WriteStore(store.path(), before);
  const Identity id = MakeIdentity(9);
  SpawnOptions options;
  options.file_size_limit = GetParam().limit;
  const ToolResult result = RunTool({"-w", id.ProductWord(), id.ConfigString()},
                                    store.path(), options);
  EXPECT_EQ(result.out, FailedOutput(id, GetParam().lines));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_status, 0);
  ExpectStoreAfterFailedRun(store.path(), before, id, GetParam().lines);
  ExpectNextRunCompletes(store.path(),
                         AfterFailedRun(before, id, GetParam().lines));
}

INSTANTIATE_TEST_SUITE_P(
    Limits, FileSizeLimitTest,
    ::testing::Values(
        LimitCase{
            "Nothing",
            0,
            {"ret:-1,WriteWifi,346\n", "ret:-1,WriteBt,272\n",
             "ret:-1,WriteProductInfo,118\n", "ret:-1,WriteProductInfo,118\n"}},
        LimitCase{
            "OneByte",
            1,
            {"ret:1,WriteWifi,346\n", "ret:1,WriteBt,272\n",
             "ret:1,WriteProductInfo,118\n", "ret:1,WriteProductInfo,118\n"}},
        LimitCase{
            "OneByteShortOfBluetooth",
            63,
            {"ret:63,WriteWifi,346\n", "ret:63,WriteBt,272\n",
             "ret:63,WriteProductInfo,118\n", "ret:63,WriteProductInfo,118\n"}},
        LimitCase{"BluetoothFits",
                  100,
                  {"ret:100,WriteWifi,346\n", "WriteBt,280\n",
                   "ret:100,WriteProductInfo,118\n",
                   "ret:100,WriteProductInfo,118\n"}},
        LimitCase{"OneByteShortOfWifi",
                  511,
                  {"ret:511,WriteWifi,346\n", "WriteBt,280\n",
                   "ret:511,WriteProductInfo,118\n",
                   "ret:511,WriteProductInfo,118\n"}},
        LimitCase{"WifiFits",
                  512,
                  {"WriteWifi,354\n", "WriteBt,280\n",
                   "ret:512,WriteProductInfo,118\n",
                   "ret:512,WriteProductInfo,118\n"}},
        LimitCase{"OneByteShortOfProductInfo",
                  1023,
                  {"WriteWifi,354\n", "WriteBt,280\n",
                   "ret:1023,WriteProductInfo,118\n",
                   "ret:1023,WriteProductInfo,118\n"}},
        LimitCase{"EveryRecordFitsNotTheBackup",
                  1024,
                  {"WriteWifi,354\n", "WriteBt,280\n", "WriteProductInfo,126\n",
                   "WriteProductInfo,126\n"}},
        LimitCase{"OneByteShortOfTheBackup",
                  1654,
                  {"WriteWifi,354\n", "WriteBt,280\n", "WriteProductInfo,126\n",
                   "WriteProductInfo,126\n"}}),
    [](const ::testing::TestParamInfo<LimitCase>& info) {
      return info.param.name;
    });

TEST(FileSizeLimitReadTest, ReadsNeedNoRoom) {
  TempDir store;
  const Records records = BaseRecords(5);
  WriteStore(store.path(), records);
  SpawnOptions options;
  options.file_size_limit = 0;
  const ToolResult result = RunTool({"-r"}, store.path(), options);
  EXPECT_EQ(result.out, ReadReportOf(records));
  EXPECT_EQ(ReadFileOrDie(store / kBackupFile), BackupOf(records));
}

TEST(FileSizeLimitReadTest, AMissingRecordThatCannotBeRestoredFailsItsRead) {
  TempDir store;
  Records records = BaseRecords(5);
  WriteStore(store.path(), records);
  unlink((store / kWifiFile).c_str());
  SpawnOptions options;
  options.file_size_limit = 0;
  const ToolResult result = RunTool({"-r"}, store.path(), options);
  // The report shows zeros for the record that could not be restored.
  records[kWifiFile] = std::string(kWifiRecordSize, '\0');
  const std::string report = ReadReportOf(records);
  const std::string success = "Read NVRAM Success\n";
  EXPECT_EQ(result.out, "ReadWifi,293\n" +
                            report.substr(0, report.size() - success.size()) +
                            "Read NVRAM Failed\n");
  EXPECT_FALSE(FileExists(store / kWifiFile));
  EXPECT_EQ(TempFilesIn(store.path()), std::vector<std::string>{});
}

// A small memory file system mounted for one test, where the machine lets
// us mount one.
class SmallFsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mount_point_ = root_ / "mnt";
    ASSERT_EQ(mkdir(mount_point_.c_str(), 0700), 0);
    if (mount("tmpfs", mount_point_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
              "size=64k,nr_inodes=64,mode=0700") != 0) {
      GTEST_SKIP() << "cannot mount a small tmpfs here (" << strerror(errno)
                   << "): the ENOSPC cases are skipped; the RLIMIT_FSIZE "
                      "cases still cover short and failed writes";
    }
    mounted_ = true;
    store_ = mount_point_ + "/store";
    ASSERT_EQ(mkdir(store_.c_str(), 0700), 0);
  }
  void TearDown() override {
    if (mounted_) umount2(mount_point_.c_str(), MNT_DETACH);
  }

  // Fills the file system: every block, or every inode.
  void FillBlocks() {
    const int fd =
        open((mount_point_ + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    const std::string chunk(4096, 'f');
    while (write(fd, chunk.data(), chunk.size()) > 0) {
    }
    ASSERT_EQ(errno, ENOSPC);
    close(fd);
  }
  void FillInodes() {
    for (int i = 0;; ++i) {
      const std::string path = mount_point_ + "/f" + std::to_string(i);
      const int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0600);
      if (fd < 0) {
        ASSERT_EQ(errno, ENOSPC);
        return;
      }
      close(fd);
    }
  }
  void MakeRoom() {
    for (const std::string& name : ListDir(mount_point_)) {
      if (name != "store") unlink((mount_point_ + "/" + name).c_str());
    }
  }

  TempDir root_;
  std::string mount_point_;
  std::string store_;
  bool mounted_ = false;
};

TEST_F(SmallFsTest, NoBlockLeftFailsEveryWriteAndKeepsEverything) {
  const Records before = BaseRecords(6);
  WriteStore(store_, before);
  FillBlocks();
  const Identity id = MakeIdentity(10);
  const FailedRun lines = {"ret:-1,WriteWifi,346\n", "ret:-1,WriteBt,272\n",
                           "ret:-1,WriteProductInfo,118\n",
                           "ret:-1,WriteProductInfo,118\n"};
  const ToolResult result =
      RunTool({"-w", id.ProductWord(), id.ConfigString()}, store_);
  EXPECT_EQ(result.out, FailedOutput(id, lines));
  ExpectStoreAfterFailedRun(store_, before, id, lines);
  MakeRoom();
  ExpectNextRunCompletes(store_, before);
}

TEST_F(SmallFsTest, NoInodeLeftFailsEveryOpenForWritingAndKeepsEverything) {
  const Records before = BaseRecords(7);
  WriteStore(store_, before);
  FillInodes();
  const Identity id = MakeIdentity(11);
  const ToolResult result =
      RunTool({"-w", id.ProductWord(), id.ConfigString()}, store_);
  // The open for writing fails before the MAC line would be printed.
  EXPECT_EQ(result.out, WriteHead(id.type) + AddressEchoes(id) +
                            "WriteWifi,327\nWriteBt,251\nWriteProductInfo,102\n"
                            "version:" +
                            std::to_string(id.version) +
                            "WriteProductInfo,102\nWrite NVRAM Failed\n");
  for (const auto& record : before) {
    EXPECT_EQ(ReadFileOrDie(store_ + "/" + record.first), record.second);
  }
  EXPECT_EQ(ReadFileOrDie(store_ + "/" + kBackupFile), BackupOf(before));
  EXPECT_EQ(TempFilesIn(store_), std::vector<std::string>{});
  MakeRoom();
  ExpectNextRunCompletes(store_, before);
}

TEST_F(SmallFsTest, AFullDiskStillReads) {
  const Records records = BaseRecords(8);
  WriteStore(store_, records);
  FillBlocks();
  FillInodes();
  const ToolResult result = RunTool({"-r"}, store_);
  EXPECT_EQ(result.out, ReadReportOf(records));
}

}  // namespace
}  // namespace nvram_test

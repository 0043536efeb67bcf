// What no ordinary store holds, in place of a record, the backup or the
// lock: a FIFO, a symbolic link (to a good file, or dangling) and a sparse
// file of 4 GiB. Through the built tool: "-r" and "-w" never wait for it,
// never follow the link, never read more than a record or the largest
// backup, and never abort. A record that is not one is refused with its
// record function's own line; a backup that is not one is none; a lock file
// that is not one fails every locked step. Everything else goes as on an
// ordinary store.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "backup_reference.h"
#include "expected_output.h"
#include "identity.h"
#include "records.h"
#include "temp_dir.h"
#include "tool_runner.h"

namespace nvram_test {
namespace {

enum class Kind { kFifo, kLinkToFile, kDanglingLink, kSparse };

// What the tool makes of the odd file.
enum class Outcome {
  kWifiRefused,     // the Wi-Fi record's read fails with `diagnostic`
  kPreviousCopy,    // custom1: the backup keeps its previous copy
  kBackupReplaced,  // the backup is none, and is replaced
  kLockRefused,     // every locked step fails
};

struct Case {
  const char* name;
  const char* file;
  Kind kind;
  Outcome outcome;
  const char* diagnostic;  // kWifiRefused: the read's line
};

const Case kCases[] = {
    {"WifiFifo", "42.bin", Kind::kFifo, Outcome::kWifiRefused,
     "ReadWifi,297\n"},
    {"WifiLink", "42.bin", Kind::kLinkToFile, Outcome::kWifiRefused,
     "ReadWifi,293\n"},
    {"WifiDanglingLink", "42.bin", Kind::kDanglingLink, Outcome::kWifiRefused,
     "ReadWifi,293\n"},
    {"WifiSparse", "42.bin", Kind::kSparse, Outcome::kWifiRefused,
     "ReadWifi,297\n"},
    // The tool never opens custom1, but every backup copies it.
    {"Custom1Fifo", "62.bin", Kind::kFifo, Outcome::kPreviousCopy, ""},
    {"Custom1Link", "62.bin", Kind::kLinkToFile, Outcome::kPreviousCopy, ""},
    {"Custom1Sparse", "62.bin", Kind::kSparse, Outcome::kPreviousCopy, ""},
    {"BackupFifo", "backup.bin", Kind::kFifo, Outcome::kBackupReplaced, ""},
    {"BackupLink", "backup.bin", Kind::kLinkToFile, Outcome::kBackupReplaced,
     ""},
    {"LockFifo", ".lock", Kind::kFifo, Outcome::kLockRefused, ""},
    {"LockDanglingLink", ".lock", Kind::kDanglingLink, Outcome::kLockRefused,
     ""},
};

constexpr off_t kSparseSize = off_t{4} << 30;
const std::string kCustom1("123456\0", 7);
const std::string kLinkedCustom1("999999\0", 7);

std::string BtRecord(const Identity& id) {
  return WithBtAddr(std::string(kBtRecordSize, '\0'), id.bt);
}
std::string WifiRecord(const Identity& id) {
  return WithWifiMac(std::string(kWifiRecordSize, '\0'), id.wifi);
}
std::string InfoRecord(const Identity& id) {
  return InfoRecordWith(std::string(kInfoRecordSize, '\0'), id);
}
std::string BackupOf(const std::string& bt, const std::string& wifi,
                     const std::string& info) {
  return BackupImage({{1, bt}, {42, wifi}, {48, info}, {62, kCustom1}});
}

// The report of a store that holds `id` but whose Wi-Fi record cannot be
// read: the read's line first, an address of zeros, and the failure.
std::string ReportWithoutWifi(const std::string& diagnostic, Identity id) {
  id.wifi = {};
  std::string report = ReadReport(id);
  const std::string success = "Read NVRAM Success\n";
  report.replace(report.size() - success.size(), success.size(),
                 "Read NVRAM Failed\n");
  return diagnostic + report;
}

// No run of the tool so far in this process (its only children) held a
// file of 4 GiB in memory: the most any of them held stays far below.
void ExpectNoRunReadItWhole() {
  struct rusage usage;
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
  // ru_maxrss is in KiB.
  EXPECT_LT(usage.ru_maxrss, 512L * 1024);
}

bool IsKind(const std::string& path, mode_t kind) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == kind;
}

std::string LinkTarget(const std::string& path) {
  char target[4096];
  const ssize_t n = readlink(path.c_str(), target, sizeof(target));
  return n < 0 ? "" : std::string(target, static_cast<size_t>(n));
}

class OddStoreFileTest : public ::testing::TestWithParam<Case> {};

TEST_P(OddStoreFileTest, IsRefusedAtOnceAndTheRestGoesOn) {
  const Case& c = GetParam();
  TempDir tmp;
  const std::string store = tmp / "store";
  const std::string path = store + "/" + c.file;
  const std::string target = tmp / "elsewhere";
  const Identity before = MakeIdentity(80);
  const Identity id = MakeIdentity(81);

  ASSERT_EQ(mkdir(store.c_str(), 0700), 0);
  WriteFileOrDie(store + "/62.bin", kCustom1);
  ASSERT_EQ(RunTool({"-w", "cadmira", before.ConfigString()}, store).out,
            SuccessOutput(before));
  const std::string backup_before = ReadFileOrDie(store + "/backup.bin");
  ASSERT_EQ(backup_before,
            BackupOf(BtRecord(before), WifiRecord(before), InfoRecord(before)));

  // A good record of its own kind where the link points.
  const std::string linked = c.outcome == Outcome::kPreviousCopy
                                 ? kLinkedCustom1
                                 : WifiRecord(MakeIdentity(82));
  RemoveTree(path);
  switch (c.kind) {
    case Kind::kFifo:
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
      break;
    case Kind::kLinkToFile:
      WriteFileOrDie(target, linked);
      ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
      break;
    case Kind::kDanglingLink:
      ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
      break;
    case Kind::kSparse:
      WriteFileOrDie(path, "");
      ASSERT_EQ(truncate(path.c_str(), kSparseSize), 0);
      break;
  }

  const std::string read = RunTool({"-r"}, store).out;
  const std::string wrote =
      RunTool({"-w", "cadmira", id.ConfigString()}, store).out;

  const std::string head = WriteHead(id.type) + AddressEchoes(id);
  const std::string version = "version:" + std::to_string(id.version);
  std::vector<std::string> names = {".lock",  "1.bin",  "42.bin",
                                    "48.bin", "62.bin", "backup.bin"};
  switch (c.outcome) {
    case Outcome::kWifiRefused:
      EXPECT_EQ(read, ReportWithoutWifi(c.diagnostic, before));
      EXPECT_EQ(wrote, head + c.diagnostic + version + "Write NVRAM Failed\n");
      // The other records are written and backed up; the Wi-Fi record keeps
      // its copy in the backup.
      EXPECT_EQ(ReadFileOrDie(store + "/1.bin"), BtRecord(id));
      EXPECT_EQ(ReadFileOrDie(store + "/48.bin"), InfoRecord(id));
      EXPECT_EQ(ReadFileOrDie(store + "/backup.bin"),
                BackupOf(BtRecord(id), WifiRecord(before), InfoRecord(id)));
      break;
    case Outcome::kPreviousCopy:
    case Outcome::kBackupReplaced:
      EXPECT_EQ(read, ReadReport(before));
      EXPECT_EQ(wrote, SuccessOutput(id));
      EXPECT_EQ(ReadFileOrDie(store + "/42.bin"), WifiRecord(id));
      EXPECT_EQ(ReadFileOrDie(store + "/backup.bin"),
                BackupOf(BtRecord(id), WifiRecord(id), InfoRecord(id)));
      break;
    case Outcome::kLockRefused:
      EXPECT_EQ(read, ReadReport(before));
      EXPECT_EQ(wrote, head + WifiMacLine(id) +
                           "WriteWifi,351\nWriteWifi,354\n"
                           "WriteBt,277\nWriteBt,280\n"
                           "WriteProductInfo,123\nWriteProductInfo,126\n" +
                           version +
                           "WriteProductInfo,123\nWriteProductInfo,126\n"
                           "Write NVRAM Failed\n");
      EXPECT_EQ(ReadFileOrDie(store + "/42.bin"), WifiRecord(before));
      EXPECT_EQ(ReadFileOrDie(store + "/backup.bin"), backup_before);
      break;
  }
  EXPECT_EQ(ListDir(store), names);

  // The odd file is as it was, unless the backup was replaced over it; a
  // link's target is untouched, and a dangling one's is not made.
  const bool replaced = c.outcome == Outcome::kBackupReplaced;
  switch (c.kind) {
    case Kind::kFifo:
      EXPECT_EQ(IsKind(path, S_IFIFO), !replaced);
      break;
    case Kind::kLinkToFile:
      EXPECT_EQ(IsKind(path, S_IFLNK), !replaced);
      EXPECT_EQ(ReadFileOrDie(target), linked);
      break;
    case Kind::kDanglingLink:
      EXPECT_EQ(LinkTarget(path), target);
      EXPECT_FALSE(FileExists(target));
      break;
    case Kind::kSparse: {
      struct stat st;
      ASSERT_EQ(lstat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_size, kSparseSize);
      ExpectNoRunReadItWhole();
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, OddStoreFileTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

// A backup of 4 GiB is larger than any image: it is not read, and is kept
// aside (it may be the only copy of what it held) before the next backup
// replaces it. A record lost meanwhile is made afresh, as with no backup.
TEST(OddBackupTest, SparseBackupIsKeptAsideUnread) {
  TempDir tmp;
  const std::string store = tmp / "store";
  const Identity before = MakeIdentity(83);
  const Identity id = MakeIdentity(84);
  ASSERT_EQ(mkdir(store.c_str(), 0700), 0);
  WriteFileOrDie(store + "/62.bin", kCustom1);
  ASSERT_EQ(RunTool({"-w", "cadmira", before.ConfigString()}, store).out,
            SuccessOutput(before));
  ASSERT_EQ(truncate((store + "/backup.bin").c_str(), kSparseSize), 0);
  RemoveTree(store + "/42.bin");

  Identity restored = before;
  restored.wifi = {};
  EXPECT_EQ(RunTool({"-r"}, store).out, ReadReport(restored));
  EXPECT_EQ(RunTool({"-w", "cadmira", id.ConfigString()}, store).out,
            SuccessOutput(id));
  EXPECT_EQ(ListDir(store), (std::vector<std::string>{
                                ".lock", "1.bin", "42.bin", "48.bin", "62.bin",
                                "backup.bin", "backup.bin.unusable"}));
  EXPECT_EQ(ReadFileOrDie(store + "/backup.bin"),
            BackupOf(BtRecord(id), WifiRecord(id), InfoRecord(id)));
  struct stat st;
  ASSERT_EQ(stat((store + "/backup.bin.unusable").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, kSparseSize);
  ExpectNoRunReadItWhole();
}

}  // namespace
}  // namespace nvram_test

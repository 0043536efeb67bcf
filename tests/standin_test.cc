// The host stand-in for the platform libraries: a file-backed record store
// in a temporary directory, reached through RecordStore and through the C
// entry points the helper links against.
#include "mw/utils/NVRamHelper"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdint.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "backup_reference.h"
#include "capture_stdout.h"
#include "durable_file.h"
#include "fault_fs.h"
#include "file_op_lib.h"
#include "forwarding_fs.h"
#include "nvram_lib.h"
#include "open_descriptors.h"
#include "process_store.h"
#include "record_store.h"
#include "records.h"
#include "store_fs.h"
#include "temp_dir.h"

namespace nvram_test {
namespace {

using nvram_posix::PosixFs;
using nvram_posix::StoreFs;
using nvram_standin::RecordStore;

// One row for each LID the store accepts, as the tests see it: `size` is the exact length a whole
// record has, and `default_content` is what an open creates when neither the file nor a usable
// backup holds the record. Tests that loop over the rows cover records of different lengths with
// the same code.
struct KnownRecord {
  int lid;
  const char* file;
  size_t size;
  std::string default_content;
};

// The default contents are built with an explicit count because they hold zero bytes, at which a
// plain C string would end. The tests below also use the numbers directly: LID 1 has 64 bytes, 42
// has 512, 48 has 1024 and 62 has 7.
const KnownRecord kRecords[] = {
    {kBtLid, kBtFile, kBtRecordSize, std::string(kBtRecordSize, '\0')},
    {kWifiLid, kWifiFile, kWifiRecordSize, std::string(kWifiRecordSize, '\0')},
    {kInfoLid, kInfoFile, kInfoRecordSize, std::string(kInfoRecordSize, '\0')},
    {kCustom1Lid, kCustom1File, kCustom1RecordSize, kShippedCustom1},
};

// Gives the permission bits without the file type, so a result can be compared with a plain 0600
// or 0700. A path that cannot be examined gives 0, which matches none of the modes expected here,
// so a missing file fails the comparison. stat() follows links.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// --- The backup format, from the reference image builder -----------------

TEST(BackupChecksumTest, TestCrcIsTheIeeeCrc) {
  // This is the customary check value of the CRC over the digits 1 to 9. It ties the reference to
  // a number from outside this code, so that it and the store cannot agree merely by sharing a
  // mistake.
  EXPECT_EQ(ReferenceCrc32("123456789"), 0xCBF43926u);
}

// --- Store fixture ----------------------------------------------------------

class StandInTest : public ::testing::Test {
 protected:
  // Names the store directory but does not create it. A test either leaves that to the store, or
  // calls mkdir itself and puts files in place before the store first looks.
  StandInTest() : dir_(tmp_ / "store") {}

  // What one open reports. The counts start at 0, so an open that fails without setting them
  // leaves defined values. The descriptor in `id` is valid only when it is 0 or more, and must
  // then go back through Close.
  struct Opened {
    F_ID id;
    int rec_size = 0;
    int rec_num = 0;
  };

  static Opened OpenRecord(RecordStore& store, int lid, bool is_read) {
    Opened opened;
    opened.id = store.Open(lid, &opened.rec_size, &opened.rec_num, is_read);
    return opened;
  }

  // Reads a record the way the record functions do; "" when it cannot.
  static std::string ReadRecord(RecordStore& store, int lid) {
    // Asks for 16 bytes more than the reported size, so a file longer than its record shows up as
    // a longer result instead of being cut to fit: for LID 62 the buffer has 23 bytes and a proper
    // read returns 7. A failed read gives "" too, after the descriptor has been closed.
    Opened opened = OpenRecord(store, lid, true);
    if (opened.id.iFileDesc < 0) return "";
    std::string bytes(static_cast<size_t>(opened.rec_size) + 16, '\0');
    const ssize_t n = read(opened.id.iFileDesc, &bytes[0], bytes.size());
    EXPECT_TRUE(store.Close(opened.id));
    bytes.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return bytes;
  }

  // Writes `bytes` through a write-open in one write() and closes.
  static bool WriteRecord(RecordStore& store, int lid,
                          const std::string& bytes) {
    // The result is that of Close, because a write becomes the record only when it is closed. A
    // short write is noted with EXPECT, not ASSERT, so the descriptor is still closed afterwards.
    Opened opened = OpenRecord(store, lid, false);
    if (opened.id.iFileDesc < 0) return false;
    const ssize_t n = write(opened.id.iFileDesc, bytes.data(), bytes.size());
    EXPECT_EQ(n, static_cast<ssize_t>(bytes.size()));
    return store.Close(opened.id);
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // Must stay declared before `dir_`: members are initialized in declaration order, and the
  // constructor builds `dir_` from `tmp_`.
  TempDir tmp_;
  std::string dir_;
};

TEST_F(StandInTest, FreshStoreHoldsDefaults) {
  // A umask of 022 leaves the owner's bits alone and lets others keep read access, so the 0600 and
  // 0700 checked below must come from the modes the store asks for. The umask belongs to the whole
  // process, hence the restore afterwards.
  const mode_t old_umask = umask(022);
  {
    RecordStore store(dir_, PosixFs());
    for (const KnownRecord& record : kRecords) {
      SCOPED_TRACE(record.file);
      Opened opened = OpenRecord(store, record.lid, true);
      ASSERT_GE(opened.id.iFileDesc, 0);
      EXPECT_EQ(opened.id.ifile_lid, record.lid);
      EXPECT_EQ(opened.id.bIsRead, 1);
      EXPECT_EQ(opened.rec_size, static_cast<int>(record.size));
      EXPECT_EQ(opened.rec_num, 1);
      // One byte more than the record, filled with a value that the defaults do not use. For the
      // 64-byte record the read asks for 65 bytes and must return 64, which shows that the file
      // ends where the record does.
      std::string bytes(record.size + 1, '\x7f');
      EXPECT_EQ(read(opened.id.iFileDesc, &bytes[0], bytes.size()),
                static_cast<ssize_t>(record.size));
      bytes.resize(record.size);
      EXPECT_EQ(bytes, record.default_content);
      EXPECT_TRUE(store.Close(opened.id));
      // The read-open has put the default content on disk, not merely handed it out through the
      // descriptor.
      EXPECT_EQ(ReadFileOrDie(Path(record.file)), record.default_content);
      EXPECT_EQ(ModeOf(Path(record.file)), 0600u);
    }
  }
  umask(old_umask);
  EXPECT_EQ(ModeOf(dir_), 0700u);
  // Besides the four records there is the lock file, which is left in place once creating a record
  // has needed it. The exact list also shows that no temporary file remains.
  EXPECT_EQ(ListDir(dir_), (std::vector<std::string>{".lock", "1.bin", "42.bin",
                                                     "48.bin", "62.bin"}));
}

// Missing parents are made so that other users can still reach what else
// they will hold; only the store itself is private.
// However its path is spelt: a slash at its end names the same store,
// which is still made private.
TEST_F(StandInTest, CreatesMissingParentsReachableAndTheStorePrivately) {
  for (const char* spelling : {"a/b/store", "c/d/store/", "e/store//"}) {
    SCOPED_TRACE(spelling);
    const std::string path = tmp_ / spelling;
    const std::string nested = path.substr(0, path.find_last_not_of('/') + 1);
    const std::string first = tmp_ / std::string(spelling, 1);
    const mode_t old_umask = umask(022);
    RecordStore store(path, PosixFs());
    EXPECT_EQ(ReadRecord(store, 62), std::string("555555\0", 7));
    EXPECT_EQ(store.Backup(), 1);
    umask(old_umask);
    EXPECT_EQ(ModeOf(first), 0755u);
    EXPECT_EQ(ModeOf(nested.substr(0, nested.rfind('/'))), 0755u);
    EXPECT_EQ(ModeOf(nested), 0700u);
    EXPECT_EQ(ModeOf(nested + "/62.bin"), 0600u);
    EXPECT_EQ(ModeOf(nested + "/backup.bin"), 0600u);
  }
}

TEST_F(StandInTest, ExistingDirectoryKeepsItsMode) {
  ASSERT_EQ(mkdir(dir_.c_str(), 0750), 0);
  // mkdir reduces its mode by the umask, so under a umask of 077 the directory would start as
  // 0700, the very mode the store uses for one it makes. chmod sets 0750 whatever the umask is,
  // and the check below can tell the two apart.
  ASSERT_EQ(chmod(dir_.c_str(), 0750), 0);
  RecordStore store(dir_, PosixFs());
  EXPECT_EQ(ReadRecord(store, 1), std::string(64, '\0'));
  EXPECT_EQ(ModeOf(dir_), 0750u);
}

// Follows a full write through its steps: the open creates the missing record with its default and
// reports it as present (`rec_num` 1), the bytes go elsewhere while the descriptor is open, and
// Close puts them in place of the file.
TEST_F(StandInTest, WholeWriteReplacesRecordPrivately) {
  RecordStore store(dir_, PosixFs());
  for (const KnownRecord& record : kRecords) {
    SCOPED_TRACE(record.file);
    const std::string bytes = Filler(record.size, record.lid);
    Opened opened = OpenRecord(store, record.lid, false);
    ASSERT_GE(opened.id.iFileDesc, 0);
    EXPECT_EQ(opened.id.ifile_lid, record.lid);
    EXPECT_EQ(opened.id.bIsRead, 0);
    EXPECT_EQ(opened.rec_size, static_cast<int>(record.size));
    EXPECT_EQ(opened.rec_num, 1);
    ASSERT_EQ(write(opened.id.iFileDesc, bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
    // Not visible before the close publishes it.
    EXPECT_EQ(ReadFileOrDie(Path(record.file)), record.default_content);
    EXPECT_TRUE(store.Close(opened.id));
    EXPECT_EQ(ReadFileOrDie(Path(record.file)), bytes);
    EXPECT_EQ(ModeOf(Path(record.file)), 0600u);
    EXPECT_EQ(ReadRecord(store, record.lid), bytes);
  }
  // The files that took the writes are gone under their temporary names, and no backup was made,
  // since closing a record does not call for one.
  EXPECT_EQ(ListDir(dir_), (std::vector<std::string>{".lock", "1.bin", "42.bin",
                                                     "48.bin", "62.bin"}));
}

TEST_F(StandInTest, RecordWrittenInPiecesIsPublished) {
  RecordStore store(dir_, PosixFs());
  const std::string bytes = Filler(64, 11);
  Opened opened = OpenRecord(store, 1, false);
  ASSERT_GE(opened.id.iFileDesc, 0);
  // 20 and 44 bytes add up to the 64 of the record. The length is judged at the close, on the
  // total, so no single write() has to carry the whole record.
  ASSERT_EQ(write(opened.id.iFileDesc, bytes.data(), 20), 20);
  ASSERT_EQ(write(opened.id.iFileDesc, bytes.data() + 20, 44), 44);
  EXPECT_TRUE(store.Close(opened.id));
  EXPECT_EQ(ReadFileOrDie(Path("1.bin")), bytes);
}

// The parameter is the number of bytes written to the 64-byte record of LID 1 before the close;
// none of the values is 64.
class PartialWriteTest : public StandInTest,
                         public ::testing::WithParamInterface<size_t> {};

TEST_P(PartialWriteTest, LeavesRecordUntouchedAndNoTempFile) {
  ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
  const std::string stored = Filler(64, 21);
  WriteFileOrDie(Path("1.bin"), stored);
  RecordStore store(dir_, PosixFs());

  Opened opened = OpenRecord(store, 1, false);
  ASSERT_GE(opened.id.iFileDesc, 0);
  const std::string bytes(GetParam(), '\xab');
  if (!bytes.empty()) {
    ASSERT_EQ(write(opened.id.iFileDesc, bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
  }
  // Nothing written is a write given up; anything else that is not one
  // record is a write lost, and the next backup says so too.
  EXPECT_EQ(store.Close(opened.id), bytes.empty());

  EXPECT_EQ(ReadFileOrDie(Path("1.bin")), stored);
  EXPECT_EQ(ListDir(dir_), std::vector<std::string>{"1.bin"});
  EXPECT_EQ(ReadRecord(store, 1), stored);
  EXPECT_EQ(store.Backup(), bytes.empty() ? 1 : 0);
}

// No write at all, a single byte, a small part, one byte either side of the record's 64, and
// exactly two records' worth.
INSTANTIATE_TEST_SUITE_P(Lengths, PartialWriteTest,
                         ::testing::Values(0u, 1u, 10u, 63u, 65u, 128u));

// The parameter is the length of the file found at 42.bin, where a whole record has 512 bytes.
class WrongLengthTest : public StandInTest,
                        public ::testing::WithParamInterface<size_t> {};

TEST_P(WrongLengthTest, ReportsNoRecordAndLeavesFileAsItIs) {
  ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
  const std::string odd = Filler(GetParam(), 31);
  // Mode 0644 differs from the 0600 of files the store writes, so a rewrite would show in the mode
  // even if the contents came out the same.
  WriteFileOrDie(Path("42.bin"), odd, 0644);
  RecordStore store(dir_, PosixFs());

  for (bool is_read : {true, false}) {
    SCOPED_TRACE(is_read ? "read-open" : "write-open");
    Opened opened = OpenRecord(store, 42, is_read);
    ASSERT_GE(opened.id.iFileDesc, 0);
    EXPECT_EQ(opened.rec_size, 512);
    // A file of the wrong length still opens, with the size a record should have but a count of 0.
    // It is not treated as missing: neither a backup copy nor the default replaces it.
    EXPECT_EQ(opened.rec_num, 0);
    EXPECT_TRUE(store.Close(opened.id));
  }
  // The odd file does not make the backup fail; it is left out, and the image has no entries
  // because no earlier backup could supply one.
  EXPECT_EQ(store.Backup(), 1);
  EXPECT_EQ(ReadFileOrDie(Path("42.bin")), odd);
  EXPECT_EQ(ModeOf(Path("42.bin")), 0644u);
  // A record that is not whole has no copy in the backup.
  EXPECT_EQ(ReadFileOrDie(Path("backup.bin")), BackupImage({}));
}

// An empty file, one byte too few, one too many, and two records' worth, which must not be
// reported as two records.
INSTANTIATE_TEST_SUITE_P(Lengths, WrongLengthTest,
                         ::testing::Values(0u, 511u, 513u, 1024u));

TEST_F(StandInTest, UnknownLidFailsToOpen) {
  RecordStore store(dir_, PosixFs());
  // Mostly the neighbours of the four known LIDs, which would catch a range test used in place of
  // an exact match, along with 0 and a negative number.
  for (int lid : {0, 2, 41, 43, 47, 49, 61, 63, 99, -1}) {
    for (bool is_read : {true, false}) {
      Opened opened = OpenRecord(store, lid, is_read);
      EXPECT_LT(opened.id.iFileDesc, 0) << "LID " << lid;
    }
  }
  for (const std::string& name : ListDir(dir_)) {
    EXPECT_EQ(name.find(".tmp."), std::string::npos) << name;
    // The lock file is not among the names allowed here, so refusing an unknown LID must happen
    // before the store locks anything. Temporary files are ruled out by the check above.
    EXPECT_TRUE(name == "backup.bin" || name == "1.bin" || name == "42.bin" ||
                name == "48.bin" || name == "62.bin")
        << name;
  }
}

// The parameter is a path below the temporary directory that cannot serve as a store, because
// `plain` is a regular file: it is either the store path itself or the parent of it.
class UnusableDirTest : public StandInTest,
                        public ::testing::WithParamInterface<const char*> {};

TEST_P(UnusableDirTest, EveryOpenFailsAndBackupGivesZero) {
  WriteFileOrDie(tmp_ / "plain", "not a directory");
  const std::string dir = tmp_ / GetParam();
  RecordStore store(dir, PosixFs());
  for (const KnownRecord& record : kRecords) {
    for (bool is_read : {true, false}) {
      Opened opened = OpenRecord(store, record.lid, is_read);
      EXPECT_LT(opened.id.iFileDesc, 0)
          << record.file << (is_read ? " read" : " write");
    }
  }
  EXPECT_EQ(store.Backup(), 0);
  EXPECT_EQ(ReadFileOrDie(tmp_ / "plain"), "not a directory");
  // The failed opens and the failed backup have created nothing beside the file and have not
  // replaced it with a directory.
  EXPECT_EQ(ListDir(tmp_.path()), std::vector<std::string>{"plain"});
}

INSTANTIATE_TEST_SUITE_P(Paths, UnusableDirTest,
                         ::testing::Values("plain", "plain/store"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           // Test names may not hold characters such as the slash in
                           // "plain/store", so the name comes from the position of the value. A
                           // value added to the list needs a name of its own here, since two tests
                           // may not share one.
                           return std::string(info.index == 0
                                                  ? "RegularFile"
                                                  : "UnderRegularFile");
                         });

TEST_F(StandInTest, EmptyDirectoryPathFails) {
  // Joined plainly, an empty directory and "62.bin" would give "/62.bin", a file in the root
  // directory. The store has to refuse the empty path instead.
  RecordStore store("", PosixFs());
  EXPECT_LT(OpenRecord(store, 62, true).id.iFileDesc, 0);
  EXPECT_EQ(store.Backup(), 0);
}

// --- Backup -----------------------------------------------------------------

TEST_F(StandInTest, BackupImageIsByteExact) {
  RecordStore store(dir_, PosixFs());
  // Written out of LID order; the image lists them in LID order.
  ASSERT_TRUE(WriteRecord(store, 62, std::string("123456\0", 7)));
  ASSERT_TRUE(WriteRecord(store, 48, Filler(1024, 48)));
  ASSERT_TRUE(WriteRecord(store, 1, Filler(64, 1)));
  ASSERT_TRUE(WriteRecord(store, 42, Filler(512, 42)));
  EXPECT_EQ(store.Backup(), 1);
  EXPECT_EQ(ReadFileOrDie(Path("backup.bin")),
            BackupImage({{1, Filler(64, 1)},
                         {42, Filler(512, 42)},
                         {48, Filler(1024, 48)},
                         {62, std::string("123456\0", 7)}}));
  EXPECT_EQ(ModeOf(Path("backup.bin")), 0600u);
  EXPECT_EQ(ListDir(dir_),
            (std::vector<std::string>{".lock", "1.bin", "42.bin", "48.bin",
                                      "62.bin", "backup.bin"}));
}

TEST_F(StandInTest, BackupHoldsOnlyRecordsThatExist) {
  RecordStore store(dir_, PosixFs());
  // Reading LID 62 creates its file with the default content. The other three records are not
  // opened, so they have no files, and the backup neither creates them nor lists defaults for
  // them.
  EXPECT_EQ(ReadRecord(store, 62), std::string("555555\0", 7));
  EXPECT_EQ(store.Backup(), 1);
  // "NVBK", version 1, one entry: LID 62, 7 bytes.
  const std::string body(
      "NVBK\x01\0\0\0\x01\0\0\0>\0\0\0\x07\0\0\0"
      "555555\0",
      27);
  // The body is spelled out by hand, so the image builder is checked here as well. It has 4 bytes
  // of magic, 4 of version, 4 of count, 4 of LID, 4 of size and 7 of data, 27 in all, with numbers
  // stored low byte first; '>' is 62. The literal is split before the digits because "\0" followed
  // by 5s would be read as one longer octal escape.
  EXPECT_EQ(ReadFileOrDie(Path("backup.bin")), WithBackupChecksum(body));
}

TEST_F(StandInTest, BackupKeepsPreviousCopyOfMissingOrBrokenRecord) {
  RecordStore store(dir_, PosixFs());
  ASSERT_TRUE(WriteRecord(store, 1, Filler(64, 1)));
  ASSERT_TRUE(WriteRecord(store, 42, Filler(512, 42)));
  ASSERT_TRUE(WriteRecord(store, 48, Filler(1024, 48)));
  ASSERT_TRUE(WriteRecord(store, 62, std::string("111111\0", 7)));
  ASSERT_EQ(store.Backup(), 1);

  // Three fates for the second backup: 42 has a newer whole record, which replaces its old entry,
  // while 48 is gone and 1 is a byte too long, so both keep the entry of the first backup. 62 is
  // unchanged.
  ASSERT_TRUE(WriteRecord(store, 42, Filler(512, 142)));
  ASSERT_EQ(unlink(Path("48.bin").c_str()), 0);
  WriteFileOrDie(Path("1.bin"), Filler(65, 7));  // not a whole record
  EXPECT_EQ(store.Backup(), 1);
  EXPECT_EQ(ReadFileOrDie(Path("backup.bin")),
            BackupImage({{1, Filler(64, 1)},
                         {42, Filler(512, 142)},
                         {48, Filler(1024, 48)},
                         {62, std::string("111111\0", 7)}}));
  // A backup does not restore: 48 stays missing on disk until something opens it.
  EXPECT_FALSE(FileExists(Path("48.bin")));
}

TEST_F(StandInTest, BackupIgnoresCorruptPreviousImage) {
  ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
  std::string corrupt = BackupImage({{48, Filler(1024, 48)}});
  // Offset 20 is the first byte of the record's data, after 12 bytes of header and 8 of LID and
  // size. The structure is still well formed, so only the checksum tells that the image is
  // damaged.
  corrupt[20] ^= 0x01;
  WriteFileOrDie(Path("backup.bin"), corrupt);
  RecordStore store(dir_, PosixFs());
  ASSERT_TRUE(WriteRecord(store, 62, std::string("222222\0", 7)));
  EXPECT_EQ(store.Backup(), 1);
  EXPECT_EQ(ReadFileOrDie(Path("backup.bin")),
            BackupImage({{62, std::string("222222\0", 7)}}));
  // It may hold the only copy of a record: it is kept aside, not replaced.
  EXPECT_EQ(ReadFileOrDie(Path("backup.bin.unusable")), corrupt);
}

// What is at "backup.bin" when a backup replaces it. Only a regular file
// that is not an intact image (or is larger than any) is kept aside, in
// place of one kept before; nothing else is: a FIFO or a link holds no copy
// of a record, and an intact image was usable.
struct PreviousBackup {
  // Also the last part of the test's name, so it must be unique and made of letters and digits.
  const char* name;
  // Puts the file in place at the given path. A plain function pointer is enough because the
  // lambdas capture nothing, and the void return type lets them use ASSERT macros.
  void (*make)(const std::string& path);
  bool kept;
};

// GoogleTest finds this by its name and parameter type and uses it to show the parameter; without
// it the struct would be printed as raw bytes.
void PrintTo(const PreviousBackup& p, std::ostream* os) { *os << p.name; }

const PreviousBackup kPreviousBackups[] = {
    {"Missing", [](const std::string&) {}, false},
    // Of the one record the store holds, so the new one holds none of it.
    {"Intact",
     [](const std::string& path) {
       WriteFileOrDie(path, BackupImage({{62, std::string("999999\0", 7)}}));
     },
     false},
    {"Corrupt",
     [](const std::string& path) {
       std::string image = BackupImage({{48, Filler(1024, 48)}});
       // Offset 100 lies 80 bytes into the record's data, which starts at 20, so the header and
       // the entry stay readable and the checksum no longer fits.
       image[100] ^= 0x40;
       WriteFileOrDie(path, image);
     },
     true},
    {"Empty", [](const std::string& path) { WriteFileOrDie(path, ""); }, true},
    // An intact image with a byte more than any image of the four records.
    {"LargerThanAnyImage",
     [](const std::string& path) {
       // The entry for LID 62 has 8 bytes where the record has 7. Before the checksum that makes
       // 12 + 4 * 8 + 64 + 512 + 1024 + 8 = 1652 bytes, against 1651 for the largest real image.
       WriteFileOrDie(path, BackupImage({{1, Filler(64, 1)},
                                         {42, Filler(512, 2)},
                                         {48, Filler(1024, 3)},
                                         {62, Filler(8, 4)}}));
     },
     true},
    {"Fifo",
     [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
     false},
    {"Link",
     [](const std::string& path) {
       // The target is never created, so the link dangles.
       ASSERT_EQ(symlink((path + ".target").c_str(), path.c_str()), 0);
     },
     false},
};

class PreviousBackupTest
    : public StandInTest,
      public ::testing::WithParamInterface<PreviousBackup> {};

TEST_P(PreviousBackupTest, IsKeptAsideOnlyWhenUnusable) {
  ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
  // One kept before, of an earlier unusable backup.
  WriteFileOrDie(Path("backup.bin.unusable"), "kept before");
  GetParam().make(Path("backup.bin"));
  std::string before;
  struct stat st;
  // lstat looks at the link itself, not at its target, and the type check keeps the test from
  // reading the FIFO, where an open for reading would wait for a writer. In those cases `before`
  // stays empty and is not compared, since nothing is kept.
  if (lstat(Path("backup.bin").c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    before = ReadFileOrDie(Path("backup.bin"));
  }
  RecordStore store(dir_, PosixFs());
  const std::string custom1("333333\0", 7);
  // The write-open first restores the missing record, from the intact image in one of the cases,
  // and the close then replaces it. The backup below must therefore show the new bytes, whatever
  // was in the old image.
  ASSERT_TRUE(WriteRecord(store, 62, custom1));
  ASSERT_EQ(store.Backup(), 1);
  // Whatever stood at the path, the new backup takes its place with an entry for the one record
  // the store holds.
  EXPECT_EQ(ReadFileOrDie(Path("backup.bin")), BackupImage({{62, custom1}}));
  EXPECT_EQ(ReadFileOrDie(Path("backup.bin.unusable")),
            GetParam().kept ? before : "kept before");
  // A usable backup now: the next backup keeps nothing aside.
  ASSERT_EQ(store.Backup(), 1);
  EXPECT_EQ(ReadFileOrDie(Path("backup.bin.unusable")),
            GetParam().kept ? before : "kept before");
}

INSTANTIATE_TEST_SUITE_P(
    Backups, PreviousBackupTest, ::testing::ValuesIn(kPreviousBackups),
    [](const ::testing::TestParamInfo<PreviousBackup>& info) {
      return std::string(info.param.name);
    });

// The backup of a store whose records are not records: a FIFO, a link, a
// file larger than the record. None is read (none holds the backup up or
// is copied); each keeps its copy in the previous backup.
TEST_F(StandInTest, BackupKeepsThePreviousCopyOfWhatIsNotARecord) {
  ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
  // The entry for LID 62 is a byte short of its record. That does not spoil the image: the other
  // three entries are still carried over, and 62 is taken from its whole file below.
  WriteFileOrDie(Path("backup.bin"), BackupImage({{1, Filler(64, 1)},
                                                  {42, Filler(512, 2)},
                                                  {48, Filler(1024, 3)},
                                                  {62, "123456"}}));
  const std::string linked = tmp_ / "linked";
  WriteFileOrDie(linked, Filler(512, 9));
  ASSERT_EQ(mkfifo(Path("1.bin").c_str(), 0600), 0);
  ASSERT_EQ(symlink(linked.c_str(), Path("42.bin").c_str()), 0);
  // One byte more than the 1024 of the record.
  WriteFileOrDie(Path("48.bin"), Filler(1025, 4));
  WriteFileOrDie(Path("62.bin"), std::string("777777\0", 7));

  RecordStore store(dir_, PosixFs());
  EXPECT_EQ(store.Backup(), 1);
  EXPECT_EQ(ReadFileOrDie(Path("backup.bin")),
            BackupImage({{1, Filler(64, 1)},
                         {42, Filler(512, 2)},
                         {48, Filler(1024, 3)},
                         {62, std::string("777777\0", 7)}}));
  // The target of the link has the right length for LID 42, yet it was neither copied into the
  // backup nor changed.
  EXPECT_EQ(ReadFileOrDie(linked), Filler(512, 9));
}

// Opens of what is not a record: a link is not followed (the open fails,
// and a dangling one is not restored over), a FIFO does not hold the open
// up, and neither it nor a file larger than the record counts as one.
TEST_F(StandInTest, OpensOfWhatIsNotARecord) {
  ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
  const std::string linked = tmp_ / "linked";
  WriteFileOrDie(linked, Filler(512, 9));
  ASSERT_EQ(symlink(linked.c_str(), Path("42.bin").c_str()), 0);
  const std::string dangling = tmp_ / "dangling";
  ASSERT_EQ(symlink(dangling.c_str(), Path("1.bin").c_str()), 0);
  ASSERT_EQ(mkfifo(Path("48.bin").c_str(), 0600), 0);
  // Eight bytes, one more than the record of LID 62.
  WriteFileOrDie(Path("62.bin"), "12345678");
  RecordStore store(dir_, PosixFs());
  // Compared again after each round of opens, so that a descriptor left open shows up, also one
  // from an open that reported failure.
  const std::map<int, std::string> before = OpenDescriptors();

  for (bool is_read : {true, false}) {
    SCOPED_TRACE(is_read ? "read" : "write");
    // A read does not follow a link; a write-open reports it as no record.
    Opened link = OpenRecord(store, kWifiLid, is_read);
    Opened dangling_link = OpenRecord(store, kBtLid, is_read);
    if (is_read) {
      EXPECT_LT(link.id.iFileDesc, 0);
      EXPECT_LT(dangling_link.id.iFileDesc, 0);
    } else {
      // For a write the link counts as something that is not a record, so the open succeeds with a
      // count of 0. Closing without having written anything publishes nothing, and the link stays.
      for (Opened* opened : {&link, &dangling_link}) {
        ASSERT_GE(opened->id.iFileDesc, 0);
        EXPECT_EQ(opened->rec_num, 0);
        EXPECT_TRUE(store.Close(opened->id));
      }
    }
    // LID 48 is the FIFO and 62 the file that is too long. Unlike the links, these two open in
    // both modes, with a count of 0.
    for (int lid : {kInfoLid, kCustom1Lid}) {
      Opened opened = OpenRecord(store, lid, is_read);
      ASSERT_GE(opened.id.iFileDesc, 0);
      EXPECT_EQ(opened.rec_num, 0);
      EXPECT_TRUE(store.Close(opened.id));
    }
    EXPECT_EQ(OpenDescriptors(), before);
  }
  EXPECT_EQ(ReadFileOrDie(linked), Filler(512, 9));
  // A create that went through the link would have made this file.
  EXPECT_FALSE(FileExists(dangling));
  // Nothing was locked: nothing was restored or published.
  EXPECT_EQ(ListDir(dir_),
            (std::vector<std::string>{"1.bin", "42.bin", "48.bin", "62.bin"}));
}

TEST_F(StandInTest, MissingRecordIsRestoredFromBackup) {
  {
    // This store is gone before the record files are removed. The one made below starts from the
    // directory alone, so what it returns must come from backup.bin and not from memory.
    RecordStore store(dir_, PosixFs());
    for (const KnownRecord& record : kRecords) {
      ASSERT_TRUE(WriteRecord(store, record.lid, Filler(record.size, 60)));
    }
    ASSERT_EQ(store.Backup(), 1);
  }
  for (const KnownRecord& record : kRecords) {
    ASSERT_EQ(unlink(Path(record.file).c_str()), 0);
  }
  RecordStore store(dir_, PosixFs());
  for (const KnownRecord& record : kRecords) {
    SCOPED_TRACE(record.file);
    // The read-open performs the restore. The contents differ from the defaults, so a record that
    // was merely recreated would not pass.
    EXPECT_EQ(ReadRecord(store, record.lid), Filler(record.size, 60));
    EXPECT_EQ(ReadFileOrDie(Path(record.file)), Filler(record.size, 60));
    EXPECT_EQ(ModeOf(Path(record.file)), 0600u);
  }
}

// A backup image placed in the store before the record is first opened.
struct ImageCase {
  const char* name;
  // A function and not a finished string, so that a test builds its image when it runs. Each
  // broken image starts from a good one and has one thing wrong with it.
  std::function<std::string()> image;
  bool restored;  // else the record gets its default content
};

void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.name; }

// The right length for LID 42 and different from that record's default of 512 zero bytes, so a
// test can tell a restored record from a default one.
const std::string kBackedUp = Filler(512, 77);

const ImageCase kImageCases[] = {
    {"Intact",
     [] {
       return BackupImage({{42, kBackedUp}});
     },
     true},
    {"IntactAmongOthers",
     [] {
       // The entry for LID 62 has 6 bytes instead of 7. A wrong size there does not stop 42 from
       // being restored out of the same image.
       return BackupImage(
           {{1, Filler(64, 1)}, {42, kBackedUp}, {62, "ABCDEF"}});
     },
     true},
    {"RecordByteFlipped",
     [] {
       std::string image = BackupImage({{42, kBackedUp}});
       image[100] ^= 0x40;
       return image;
     },
     false},
    {"ChecksumByteFlipped",
     [] {
       std::string image = BackupImage({{42, kBackedUp}});
       image.back() ^= 0x01;
       return image;
     },
     false},
    {"BadMagic",
     [] {
       std::string body = BackupImageBody({{42, kBackedUp}});
       // The checksum is computed after the change, here and in the next three cases, so it is
       // correct and the image has to be refused for what it contains.
       body[0] = 'X';
       return WithBackupChecksum(body);
     },
     false},
    {"FormatVersion2",
     [] {
       return WithBackupChecksum(BackupImageBody({{42, kBackedUp}}, 2));
     },
     false},
    {"CountTooHigh",
     [] {
       std::string body = BackupImageBody({{42, kBackedUp}});
       // Byte 8 is the low byte of the count, after 4 bytes of magic and 4 of version. The header
       // now promises two entries while one follows.
       body[8] = 2;
       return WithBackupChecksum(body);
     },
     false},
    {"TrailingByteBeforeChecksum",
     [] {
       // The extra byte is covered by the checksum, so the store has to notice that the entries
       // end before the body does.
       return WithBackupChecksum(BackupImageBody({{42, kBackedUp}}) + "x");
     },
     false},
    {"Truncated",
     [] {
       std::string image = BackupImage({{42, kBackedUp}});
       image.pop_back();
       return image;
     },
     false},
    {"WrongRecordSize",
     [] {
       // The image is intact in itself, but its entry is one byte short of the 512 that LID 42
       // needs, so it cannot stand in for the record.
       return BackupImage({{42, kBackedUp.substr(0, 511)}});
     },
     false},
    {"Empty", [] { return std::string(); }, false},
};

class RestoreTest : public StandInTest,
                    public ::testing::WithParamInterface<ImageCase> {};

TEST_P(RestoreTest, UsesOnlyAnIntactBackup) {
  ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
  const std::string image = GetParam().image();
  WriteFileOrDie(Path("backup.bin"), image);
  RecordStore store(dir_, PosixFs());
  // An unusable image does not fail the open; the record falls back to its default of 512 zero
  // bytes.
  const std::string expected =
      GetParam().restored ? kBackedUp : std::string(512, '\0');
  EXPECT_EQ(ReadRecord(store, 42), expected);
  EXPECT_EQ(ReadFileOrDie(Path("42.bin")), expected);
  // An open leaves the backup as it found it, even a broken one. Setting an unusable image aside
  // happens when a backup is about to replace it.
  EXPECT_EQ(ReadFileOrDie(Path("backup.bin")), image);
}

INSTANTIATE_TEST_SUITE_P(Images, RestoreTest, ::testing::ValuesIn(kImageCases),
                         [](const ::testing::TestParamInfo<ImageCase>& info) {
                           return std::string(info.param.name);
                         });

// --- Whole-file reads
// ---------------------------------------------------------

// With standard input closed the file read does not get descriptor 0,
// which stays closed: the file is read whole and closed.
TEST(ReadWholeFileTest, ReadsAndClosesAFileOnDescriptorZero) {
  TempDir tmp;
  const std::string path = tmp / "backup.bin";
  WriteFileOrDie(path, Filler(4096, 8));
  const std::map<int, std::string> before = OpenDescriptors();
  std::string contents;
  nvram_standin::FileRead read;
  {
    const ClosedStdin closed;
    ASSERT_FALSE(IsOpen(0));
    read = nvram_standin::ReadWholeFile(PosixFs(), AT_FDCWD, path, 4096,
                                        &contents);
    EXPECT_FALSE(IsOpen(0)) << "the file read on descriptor 0 is left open";
  }
  EXPECT_EQ(read, nvram_standin::FileRead::kRead);
  EXPECT_EQ(contents, Filler(4096, 8));
  EXPECT_EQ(OpenDescriptors(), before);
}

// --- Temporary files --------------------------------------------------------

// The real file system never hands out descriptor 0, but another one
// may: a temporary file that a file system opened on descriptor 0 is
// closed like any other when it is discarded, by Discard or at its end.
class DescriptorZeroFs final : public ForwardingFs {
 public:
  int OpenAt(int dir_fd, const std::string& name, int flags,
             mode_t mode) override {
    const int fd = ForwardingFs::OpenAt(dir_fd, name, flags, mode);
    if (fd < 0) return fd;
    // Standard input is closed: the lowest free descriptor is 0.
    const int zero = fcntl(fd, F_DUPFD, 0);
    close(fd);
    return zero;
  }
};

TEST(TempFileTest, TemporaryFileOnDescriptorZeroIsClosedWhenDiscarded) {
  TempDir tmp;
  const std::string name = ".tmp.1.0.42.bin";
  const std::string path = tmp / name;
  const std::map<int, std::string> before = OpenDescriptors();
  DescriptorZeroFs fs;
  {
    const ClosedStdin closed;
    {
      nvram_standin::TempFile temp(fs, AT_FDCWD, path, 0600);
      ASSERT_EQ(temp.fd(), 0);
      EXPECT_TRUE(temp.Discard());
      EXPECT_FALSE(IsOpen(0)) << "Discard left descriptor 0 open";
      EXPECT_FALSE(FileExists(path));
    }
    {
      nvram_standin::TempFile temp(fs, AT_FDCWD, path, 0600);
      ASSERT_EQ(temp.fd(), 0);
    }
    EXPECT_FALSE(IsOpen(0))
        << "the temporary file's end left descriptor 0 open";
    EXPECT_FALSE(FileExists(path));
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

pid_t DeadPid() {
  pid_t pid = fork();
  // _exit ends the child without running the exit handlers or flushing the output buffers it has
  // copied from the test process.
  if (pid == 0) _exit(0);
  int status;
  // Until it is waited for, an ended child remains as a zombie and its id still counts as
  // existing, so the store would take its temporary files to be in use.
  waitpid(pid, &status, 0);
  return pid;
}

TEST_F(StandInTest, StaleTempFilesOfDeadProcessAreRemoved) {
  ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
  const std::string stored = Filler(512, 5);
  WriteFileOrDie(Path("42.bin"), stored);
  const std::string dead = std::to_string(DeadPid());
  // The name holds the id of the writing process, a number counted by the store and the name of
  // the file being replaced. The store decides by the process id whether the file is stale.
  const std::string stale_record = ".tmp." + dead + ".0.42.bin";
  const std::string stale_backup = ".tmp." + dead + ".3.backup.bin";
  // Process 1 always runs: its temporary file is in use.
  const std::string live = ".tmp.1.0.42.bin";
  WriteFileOrDie(Path(stale_record), Filler(512, 6));
  WriteFileOrDie(Path(stale_backup), "half a backup");
  WriteFileOrDie(Path(live), Filler(100, 6));

  RecordStore store(dir_, PosixFs());
  EXPECT_EQ(ReadRecord(store, 42), stored);
  // The lock file is there although the record existed and nothing was written, unlike in a
  // directory without temporary files: the removal is done under the lock.
  EXPECT_EQ(ListDir(dir_), (std::vector<std::string>{".lock", live, "42.bin"}));
}

// Removing stale temporary files is best effort: one that cannot be
// removed (here a directory bearing a stale temporary name) fails no read
// or write and stays; the others are removed all the same.
TEST_F(StandInTest, StaleTempFileThatCannotBeRemovedFailsNothing) {
  ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
  const std::string stored = Filler(512, 5);
  WriteFileOrDie(Path("42.bin"), stored);
  const std::string dead = std::to_string(DeadPid());
  const std::string stuck = ".tmp." + dead + ".0.42.bin";
  const std::string stale = ".tmp." + dead + ".1.48.bin";
  // unlink does not remove a directory, so this name stays however often the store tries.
  ASSERT_EQ(mkdir(Path(stuck).c_str(), 0700), 0);
  WriteFileOrDie(Path(stale), Filler(1024, 6));

  RecordStore store(dir_, PosixFs());
  EXPECT_EQ(ReadRecord(store, 42), stored);
  EXPECT_EQ(ListDir(dir_),
            (std::vector<std::string>{".lock", stuck, "42.bin"}));
  // Later operations meet the same leftover again, and a write and a backup must get past it as
  // the read did.
  EXPECT_TRUE(WriteRecord(store, 42, Filler(512, 7)));
  EXPECT_EQ(store.Backup(), 1);
  EXPECT_EQ(ReadRecord(store, 42), Filler(512, 7));
}

// A temporary file whose exclusive create fails (a file of its name is in
// the way) owns nothing: the file in its way is someone else's, and stays.
TEST(TempFileTest, FailedCreateLeavesTheFileInItsWay) {
  TempDir tmp;
  const std::string path = tmp / ".tmp.1.0.42.bin";
  WriteFileOrDie(path, "someone else's");
  {
    nvram_standin::TempFile temp(PosixFs(), AT_FDCWD, path, 0600);
    EXPECT_FALSE(temp.created());
    nvram_standin::TempFile moved(std::move(temp));
    EXPECT_FALSE(moved.created());
    EXPECT_TRUE(moved.Discard());
  }
  EXPECT_EQ(ReadFileOrDie(path), "someone else's");
}

// Through the store: a write whose temporary name is taken fails, and
// touches neither that file nor the record.
TEST_F(StandInTest, TakenTemporaryNameFailsTheWriteAndTouchesNothing) {
  RecordStore store(dir_, PosixFs());
  // The restore made this store's first name; the write-open makes the next.
  ASSERT_EQ(ReadRecord(store, 42), std::string(512, '\0'));
  // The number in the name counts per store: the restore of 42.bin used 0, so the write-open will
  // ask for 1. The process id is that of the running test, so the file is not stale and is not
  // cleared out of the way first.
  const std::string taken =
      Path(".tmp." + std::to_string(getpid()) + ".1.42.bin");
  WriteFileOrDie(taken, "someone else's");
  EXPECT_EQ(OpenRecord(store, 42, false).id.iFileDesc, -1);
  EXPECT_EQ(ReadFileOrDie(taken), "someone else's");
  EXPECT_EQ(ReadFileOrDie(Path("42.bin")), std::string(512, '\0'));
}

// A process id of 0 or less names no process that could be writing the
// file, however kill(2) answers for it (0 is the caller's process group, -1
// every process it may signal): such a file is stale too.
TEST_F(StandInTest, TempFilesOfNoProcessAreRemoved) {
  ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
  const std::string stored = Filler(512, 5);
  WriteFileOrDie(Path("42.bin"), stored);
  WriteFileOrDie(Path(".tmp.0.0.42.bin"), Filler(512, 6));
  WriteFileOrDie(Path(".tmp.-1.2.backup.bin"), "half a backup");

  RecordStore store(dir_, PosixFs());
  EXPECT_EQ(ReadRecord(store, 42), stored);
  EXPECT_EQ(ListDir(dir_), (std::vector<std::string>{".lock", "42.bin"}));
}

// A file system whose rename fails, as when the disk goes away between
// writing a record and publishing it.
class FailingRenameFs final : public ForwardingFs {
 public:
  bool fail_rename = false;
  int Rename(const std::string& from, const std::string& to) override {
    if (fail_rename) {
      errno = EIO;
      return -1;
    }
    return ForwardingFs::Rename(from, to);
  }
  int RenameAt(int dir_fd, const std::string& from,
               const std::string& to) override {
    if (fail_rename) {
      errno = EIO;
      return -1;
    }
    return ForwardingFs::RenameAt(dir_fd, from, to);
  }
};

TEST_F(StandInTest, LostWriteFailsCloseAndNextBackup) {
  // Declared before the store that uses it, so it is destroyed after it.
  FailingRenameFs fs;
  RecordStore store(dir_, fs);
  EXPECT_EQ(ReadRecord(store, 62), std::string("555555\0", 7));

  fs.fail_rename = true;
  EXPECT_FALSE(WriteRecord(store, 62, std::string("654321\0", 7)));
  fs.fail_rename = false;

  EXPECT_EQ(ReadFileOrDie(Path("62.bin")), std::string("555555\0", 7));
  // The temporary file of the failed publish has been removed, and the old record is still in
  // place.
  EXPECT_EQ(ListDir(dir_), (std::vector<std::string>{".lock", "62.bin"}));
  // The lost write is reported once more, by the next backup, for a caller that ignored the result
  // of the close. That clears it, and the backup after it succeeds with the record as it is on
  // disk.
  EXPECT_EQ(store.Backup(), 0);
  EXPECT_EQ(store.Backup(), 1);
  EXPECT_EQ(ReadFileOrDie(Path("backup.bin")),
            BackupImage({{62, std::string("555555\0", 7)}}));
}

// A missing record is restored from the backup, and made afresh with its
// default content only where there is no backup: while the backup cannot
// be read, the record is not opened at all, for reading or for writing,
// and nothing in the store changes. Once the backup reads, the record
// comes back from it.
TEST_F(StandInTest, MissingRecordIsNotOpenedWhileTheBackupCannotBeRead) {
  {
    RecordStore store(dir_, PosixFs());
    ASSERT_TRUE(WriteRecord(store, 42, Filler(512, 61)));
    ASSERT_EQ(store.Backup(), 1);
  }
  ASSERT_EQ(unlink(Path("42.bin").c_str()), 0);
  const std::vector<std::string> names = ListDir(dir_);
  const std::string backup = ReadFileOrDie(Path("backup.bin"));
  for (const bool is_read : {true, false}) {
    SCOPED_TRACE(is_read ? "read-open" : "write-open");
    FaultFs fs(dir_, -1, Fault::kEio);
    fs.FailAlways("Read(backup.bin)");
    {
      RecordStore store(dir_, fs);
      EXPECT_EQ(OpenRecord(store, 42, is_read).id.iFileDesc, -1);
    }
    EXPECT_TRUE(fs.faulted());
    EXPECT_EQ(ListDir(dir_), names);
    EXPECT_EQ(ReadFileOrDie(Path("backup.bin")), backup);
  }
  RecordStore store(dir_, PosixFs());
  EXPECT_EQ(ReadRecord(store, 42), Filler(512, 61));
}

// --- The C entry points -----------------------------------------------------

class EntryPointTest : public StandInTest {
 protected:
  // The C functions take no store argument and use one store for the whole process, so the test
  // puts its own in that place. The base class has set `dir_` by the time `store_` is built from
  // it.
  EntryPointTest() : store_(dir_, PosixFs()) {
    nvram_standin::SetProcessStoreForTesting(&store_);
  }
  ~EntryPointTest() override {
    // Runs before `store_` is destroyed, so the C functions are not left with a pointer to a store
    // that is gone.
    nvram_standin::SetProcessStoreForTesting(nullptr);
  }
  RecordStore store_;
};

TEST_F(EntryPointTest, OpenCloseAndBackupReachTheStore) {
  int rec_size = 0, rec_num = 0;
  F_ID id = NVM_GetFileDesc(62, &rec_size, &rec_num, true);
  ASSERT_GE(id.iFileDesc, 0);
  EXPECT_EQ(id.ifile_lid, 62);
  EXPECT_EQ(id.bIsRead, 1);
  EXPECT_EQ(rec_size, 7);
  EXPECT_EQ(rec_num, 1);
  char bytes[7];
  EXPECT_EQ(read(id.iFileDesc, bytes, sizeof(bytes)), 7);
  EXPECT_EQ(std::string(bytes, 7), std::string("555555\0", 7));
  EXPECT_TRUE(NVM_CloseFileDesc(id));

  id = NVM_GetFileDesc(62, &rec_size, &rec_num, false);
  ASSERT_GE(id.iFileDesc, 0);
  EXPECT_EQ(id.bIsRead, 0);
  // Seven bytes: the six digits and the zero that ends the literal.
  EXPECT_EQ(write(id.iFileDesc, "123456", 7), 7);
  EXPECT_TRUE(NVM_CloseFileDesc(id));
  EXPECT_EQ(FileOp_BackupToBinRegion_All(), 1);

  EXPECT_EQ(ReadFileOrDie(Path("62.bin")), std::string("123456\0", 7));
  EXPECT_EQ(ReadFileOrDie(Path("backup.bin")),
            BackupImage({{62, std::string("123456\0", 7)}}));
  EXPECT_LT(NVM_GetFileDesc(99, &rec_size, &rec_num, true).iFileDesc, 0);
}

TEST_F(EntryPointTest, HelperWritesReachTheFilesAndTheBackup) {
  const char mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
  CaptureStdout capture;
  const int wrote = kelo_middleware::NVRamHelper::WriteWifiMac(mac, 6);
  const int wrote_version = kelo_middleware::NVRamHelper::WriteVersion(52);
  // The capture ends before the checks, so a failure message goes to the real output and not into
  // the captured text.
  const std::string out = capture.Finish();
  EXPECT_EQ(wrote, 1);
  EXPECT_EQ(wrote_version, 1);
  // The address is printed without a line end, so the sizes of the 7-byte record that WriteVersion
  // opens follow on the same line.
  EXPECT_EQ(out, "write wifi mac:02:11:22:33:44:55size 7,num 1,struct 7\n");

  const std::string wifi = WithWifiMac(std::string(kWifiRecordSize, '\0'),
                                       AddressAt(std::string(mac, 6), 0));
  EXPECT_EQ(ReadFileOrDie(Path("42.bin")), wifi);
  // 52 is the character code of '4'. It replaces the first byte of the default "555555" and leaves
  // the other six bytes as they were.
  EXPECT_EQ(ReadFileOrDie(Path("62.bin")), std::string("455555\0", 7));
  // The test makes no backup itself, so the image shows that the helper's writes do. It lists the
  // two records the helper touched; 1 and 48 were never opened and have no files.
  EXPECT_EQ(ReadFileOrDie(Path("backup.bin")),
            BackupImage({{42, wifi}, {62, std::string("455555\0", 7)}}));
}

}  // namespace
}  // namespace nvram_test

// A write's result is its own: a record write answers for its own record,
// whatever another store call made between its close and its backup (a
// call made by the output function on the line that the write prints), and
// a write whose store directory was replaced between its publish and its
// backup is not acknowledged.
#include "mw/utils/NVRamHelper"

#include <errno.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <string>

#include "backup_reference.h"
#include "default_output_afterwards.h"
#include "forwarding_fs.h"
#include "process_store.h"
#include "record_store.h"
#include "records.h"
#include "temp_dir.h"

namespace nvram_test {
namespace {

using kelo_middleware::NVRamHelper;
using nvram_standin::RecordStore;

const Address kMac = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
const Address kBtAddr = {0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};

// The real file system, except that while `fail_publish` names a record
// file ("42.bin"), the rename of a temporary file over it fails with EIO;
// and that once `replace_after_publish` is set, the first open of the store
// directory after a record was published finds it moved away and made
// anew, as a reset script that runs between a write and its backup does.
class StoreFaultFs final : public ForwardingFs {
 public:
  explicit StoreFaultFs(std::string dir) : dir_(std::move(dir)) {}
  std::string fail_publish;
  bool replace_after_publish = false;

 private:
  bool Before(Call& call) override {
    if (call.kind == Kind::kRename && !fail_publish.empty() &&
        EndsWith(*call.to, "/" + fail_publish)) {
      errno = EIO;
      return false;
    }
    if (call.kind == Kind::kOpen && published_ && *call.path == dir_) {
      published_ = false;
      replace_after_publish = false;
      if (rename(dir_.c_str(), (dir_ + ".old").c_str()) != 0 ||
          mkdir(dir_.c_str(), 0700) != 0) {
        ADD_FAILURE() << "the store directory could not be replaced";
      }
    }
    return true;
  }
  void After(const Call& call, long result) override {
    if (call.kind == Kind::kRename && result == 0 && replace_after_publish &&
        IsRecordFile(*call.to)) {
      published_ = true;
    }
  }
  static bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
  }
  static bool IsRecordFile(const std::string& path) {
    return EndsWith(path, "/42.bin") || EndsWith(path, "/1.bin") ||
           EndsWith(path, "/48.bin") || EndsWith(path, "/62.bin");
  }

  std::string dir_;
  bool published_ = false;
};

// What the library printed, and the nested write it makes from the output
// function when the line `nest_on` is printed.
struct Printed {
  std::string text;
  std::string nest_on;
  int nested_result = -1;
};

void Collect(void* context, const char* text, size_t length) {
  Printed* printed = static_cast<Printed*>(context);
  printed->text.append(text, length);
  if (!printed->nest_on.empty() && printed->nest_on == std::string(text)) {
    printed->nest_on.clear();
    printed->nested_result = NVRamHelper::WriteBtAddr(
        reinterpret_cast<const char*>(kBtAddr.data()), 6);
  }
}

class WriteOutcomesTest : public ::testing::Test {
 protected:
  // A store that holds the Wi-Fi and Bluetooth records as shipped.
  WriteOutcomesTest() : dir_(tmp_ / "store"), fs_(dir_), store_(dir_, fs_) {
    EXPECT_EQ(mkdir(dir_.c_str(), 0700), 0);
    WriteFileOrDie(dir_ + "/" + kWifiFile, std::string(kWifiRecordSize, '\0'));
    WriteFileOrDie(dir_ + "/" + kBtFile, std::string(kBtRecordSize, '\0'));
    nvram_standin::SetProcessStoreForTesting(&store_);
    NVRamHelper::SetOutputFunction(Collect, &printed_);
  }
  ~WriteOutcomesTest() override {
    nvram_standin::SetProcessStoreForTesting(nullptr);
  }

  std::string File(const std::string& name) const {
    return ReadFileOrDie(dir_ + "/" + name);
  }

  TempDir tmp_;
  std::string dir_;
  StoreFaultFs fs_;
  RecordStore store_;
  DefaultOutputAfterwards default_output_;
  Printed printed_;
};

// The Wi-Fi write's publish fails; on the line its failed close prints, the
// output function writes the Bluetooth address, which is stored. Each
// result answers for its own record: the Wi-Fi write 0, the nested
// Bluetooth write 1.
TEST_F(WriteOutcomesTest, NestedWriteTakesNotTheOuterWritesResult) {
  const std::string wifi_default(kWifiRecordSize, '\0');
  const std::string bt_written =
      WithBtAddr(std::string(kBtRecordSize, '\0'), kBtAddr);
  fs_.fail_publish = kWifiFile;
  printed_.nest_on = "WriteWifi,351\n";

  EXPECT_EQ(
      NVRamHelper::WriteWifiMac(reinterpret_cast<const char*>(kMac.data()), 6),
      0);
  EXPECT_EQ(printed_.nested_result, 1);
  EXPECT_EQ(printed_.text,
            "write wifi mac:02:11:22:33:44:55WriteWifi,351\nWriteWifi,354\n");
  EXPECT_EQ(File(kWifiFile), wifi_default);
  EXPECT_EQ(File(kBtFile), bt_written);
  EXPECT_EQ(File(kBackupFile),
            BackupImage({{kBtLid, bt_written}, {kWifiLid, wifi_default}}));
}

// The store directory is replaced after the Wi-Fi record was published and
// before its backup opens the directory: the store at the path does not
// hold the address, so the write answers 0, and the next write, in the new
// directory, 1.
TEST_F(WriteOutcomesTest, BackupOfAReplacedDirectoryFailsItsWrite) {
  const std::string wifi_written =
      WithWifiMac(std::string(kWifiRecordSize, '\0'), kMac);
  fs_.replace_after_publish = true;

  EXPECT_EQ(
      NVRamHelper::WriteWifiMac(reinterpret_cast<const char*>(kMac.data()), 6),
      0);
  EXPECT_EQ(printed_.text, "write wifi mac:02:11:22:33:44:55WriteWifi,354\n");
  EXPECT_FALSE(FileExists(dir_ + "/" + kWifiFile));
  EXPECT_EQ(ReadFileOrDie(dir_ + ".old/" + kWifiFile), wifi_written);

  printed_.text.clear();
  EXPECT_EQ(
      NVRamHelper::WriteWifiMac(reinterpret_cast<const char*>(kMac.data()), 6),
      1);
  EXPECT_EQ(printed_.text, "write wifi mac:02:11:22:33:44:55");
  EXPECT_EQ(File(kWifiFile), wifi_written);
  EXPECT_EQ(File(kBackupFile), BackupImage({{kWifiLid, wifi_written}}));
}

}  // namespace
}  // namespace nvram_test

// A write's result is its own under threads: one thread's Wi-Fi writes all
// fail to publish while another thread's Bluetooth writes are stored, and
// neither thread's backup takes the other's outcome. Run under
// ThreadSanitizer too (the ctest label "threads").
#include "mw/utils/NVRamHelper"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <thread>

#include "forwarding_fs.h"
#include "process_store.h"
#include "record_store.h"
#include "records.h"
#include "temp_dir.h"

namespace nvram_test {
namespace {

using kelo_middleware::NVRamHelper;

constexpr int kRounds = 300;
const Address kMac = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
const Address kBtAddr = {0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};

// The real file system, except that a rename over the Wi-Fi record fails
// with EIO.
class WifiUnpublishedFs final : public ForwardingFs {
  bool Before(Call& call) override {
    const std::string end = std::string("/") + kWifiFile;
    if (call.kind == Kind::kRename && call.to->size() >= end.size() &&
        call.to->compare(call.to->size() - end.size(), end.size(), end) == 0) {
      errno = EIO;
      return false;
    }
    return true;
  }
};

TEST(WriteOutcomesThreadsTest, EachThreadsBackupAnswersForItsOwnWrite) {
  TempDir tmp;
  const std::string dir = tmp / "store";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  WriteFileOrDie(dir + "/" + kWifiFile, std::string(kWifiRecordSize, '\0'));
  WifiUnpublishedFs fs;
  nvram_standin::RecordStore store(dir, fs);
  nvram_standin::SetProcessStoreForTesting(&store);
  NVRamHelper::SilenceOutput();

  int wifi_acknowledged = 0;
  int bt_failed = 0;
  std::thread wifi([&] {
    for (int round = 0; round < kRounds; ++round) {
      wifi_acknowledged += NVRamHelper::WriteWifiMac(
          reinterpret_cast<const char*>(kMac.data()), 6);
    }
  });
  std::thread bt([&] {
    for (int round = 0; round < kRounds; ++round) {
      bt_failed += 1 - NVRamHelper::WriteBtAddr(
                           reinterpret_cast<const char*>(kBtAddr.data()), 6);
    }
  });
  wifi.join();
  bt.join();
  NVRamHelper::SetOutputStream(stdout);
  nvram_standin::SetProcessStoreForTesting(nullptr);

  EXPECT_EQ(wifi_acknowledged, 0) << "Wi-Fi writes answered 1, not stored";
  EXPECT_EQ(bt_failed, 0) << "Bluetooth writes answered 0, though stored";
  EXPECT_EQ(ReadFileOrDie(dir + "/" + kWifiFile),
            std::string(kWifiRecordSize, '\0'));
  EXPECT_EQ(ReadFileOrDie(dir + "/" + kBtFile),
            WithBtAddr(std::string(kBtRecordSize, '\0'), kBtAddr));
}

}  // namespace
}  // namespace nvram_test

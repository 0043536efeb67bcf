// Threads of one program using one store: its calls take turns, so two
// threads writing different records and backing up, and one reading
// meanwhile, neither deadlock nor fail, and every record and the backup
// end whole. Run under ThreadSanitizer too (the ctest label "threads").
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "backup_reference.h"
#include "file_op_lib.h"
#include "nvram_lib.h"
#include "process_store.h"
#include "record_store.h"
#include "records.h"
#include "store_fs.h"
#include "temp_dir.h"

namespace nvram_test {
namespace {

using nvram_posix::PosixFs;
using nvram_standin::RecordStore;

constexpr int kRounds = 150;

// What one thread did wrong, or "".
std::string WriteRounds(int lid, size_t size, int seed) {
  for (int round = 0; round < kRounds; ++round) {
    const std::string bytes = Filler(size, seed + round);
    int rec_size = 0;
    int rec_num = 0;
    const F_ID id = NVM_GetFileDesc(lid, &rec_size, &rec_num, false);
    if (id.iFileDesc < 0)
      return "open failed in round " + std::to_string(round);
    const bool written = write(id.iFileDesc, bytes.data(), bytes.size()) ==
                         static_cast<ssize_t>(bytes.size());
    if (!NVM_CloseFileDesc(id) || !written) {
      return "write failed in round " + std::to_string(round);
    }
    if (FileOp_BackupToBinRegion_All() != 1) {
      return "backup failed in round " + std::to_string(round);
    }
  }
  return "";
}

std::string ReadRounds(int lid, size_t size) {
  for (int round = 0; round < kRounds; ++round) {
    int rec_size = 0;
    int rec_num = 0;
    const F_ID id = NVM_GetFileDesc(lid, &rec_size, &rec_num, true);
    if (id.iFileDesc < 0)
      return "read failed in round " + std::to_string(round);
    std::string bytes(size + 1, '\0');
    const ssize_t n = read(id.iFileDesc, &bytes[0], bytes.size());
    if (!NVM_CloseFileDesc(id) || rec_num != 1 ||
        n != static_cast<ssize_t>(size)) {
      return "torn read in round " + std::to_string(round);
    }
  }
  return "";
}

TEST(StoreThreadsTest, TwoWritersAndAReaderTakeTurns) {
  TempDir tmp;
  const std::string dir = tmp / "store";
  RecordStore store(dir, PosixFs());
  nvram_standin::SetProcessStoreForTesting(&store);
  // The custom1 record is there before the threads start: every backup
  // holds it.
  ASSERT_EQ(ReadRounds(kCustom1Lid, kCustom1RecordSize), "");

  std::string bt_problem;
  std::string wifi_problem;
  std::string read_problem;
  std::thread bt(
      [&] { bt_problem = WriteRounds(kBtLid, kBtRecordSize, 1000); });
  std::thread wifi(
      [&] { wifi_problem = WriteRounds(kWifiLid, kWifiRecordSize, 2000); });
  std::thread reader(
      [&] { read_problem = ReadRounds(kCustom1Lid, kCustom1RecordSize); });
  bt.join();
  wifi.join();
  reader.join();
  nvram_standin::SetProcessStoreForTesting(nullptr);

  EXPECT_EQ(bt_problem, "");
  EXPECT_EQ(wifi_problem, "");
  EXPECT_EQ(read_problem, "");
  const std::string last_bt = Filler(kBtRecordSize, 1000 + kRounds - 1);
  const std::string last_wifi = Filler(kWifiRecordSize, 2000 + kRounds - 1);
  EXPECT_EQ(ReadFileOrDie(dir + "/" + kBtFile), last_bt);
  EXPECT_EQ(ReadFileOrDie(dir + "/" + kWifiFile), last_wifi);
  // The last backup, whichever thread took it, came after both threads'
  // last writes; the information record was never made.
  EXPECT_EQ(ReadFileOrDie(dir + "/" + kBackupFile),
            BackupImage({{kBtLid, last_bt},
                         {kWifiLid, last_wifi},
                         {kCustom1Lid, kShippedCustom1}}));
}

}  // namespace
}  // namespace nvram_test

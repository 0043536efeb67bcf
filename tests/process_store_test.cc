// The store of the process: NVRAM_STORE_DIR, relative to the working
// directory of the first call, stays the directory it named then, whatever
// chdir() the program makes later. Each case runs in a process of its own,
// where the store is made afresh.
#include "mw/utils/NVRamHelper"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "own_process.h"
#include "records.h"
#include "temp_dir.h"

namespace nvram_test {
namespace {

using kelo_middleware::NVRamHelper;

const Address kMac = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

TEST(ProcessStoreTest, RelativeDirectoryIsTheOneNamedAtTheFirstCall) {
  TempDir tmp;
  const std::string first = tmp / "first";
  const std::string later = tmp / "later";
  ASSERT_EQ(mkdir(first.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(later.c_str(), 0700), 0);
  EXPECT_EQ(InProcessOfItsOwn([&]() -> std::string {
              NVRamHelper::SilenceOutput();
              if (setenv("NVRAM_STORE_DIR", "store", 1) != 0 ||
                  chdir(first.c_str()) != 0)
                return "no set-up";
              if (NVRamHelper::WriteWifiMac(
                      reinterpret_cast<const char*>(kMac.data()), 6) != 1)
                return "the write failed";
              if (chdir(later.c_str()) != 0) return "no chdir";
              Address read{};
              if (NVRamHelper::ReadWifiMac(reinterpret_cast<char*>(read.data()),
                                           6) != 1)
                return "the read failed";
              return read == kMac ? "" : "read " + AddressText(read);
            }),
            "");
  EXPECT_EQ(ReadFileOrDie(first + "/store/" + kWifiFile),
            WithWifiMac(std::string(kWifiRecordSize, '\0'), kMac));
  EXPECT_FALSE(FileExists(later + "/store"));
}

// The harness itself: what the process returned comes back whole; a
// process that ends before its report is said to.
TEST(ProcessStoreTest, OwnProcessReportsWhatItsBodyReturned) {
  EXPECT_EQ(InProcessOfItsOwn([] { return std::string("seen in the child"); }),
            "seen in the child");
  EXPECT_EQ(InProcessOfItsOwn([]() -> std::string { _exit(0); }),
            "no report: ");
}

}  // namespace
}  // namespace nvram_test

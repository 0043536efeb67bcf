// Every NVRamHelper operation that starts by reading its record, when that
// read fails, on the in-memory platform: it prints the read's diagnostic
// line and nothing more of its own (the version text's debug line comes
// before it), returns 0, assigns nothing, opens nothing for writing and
// leaves every record as it was.
#include "mw/utils/NVRamHelper"

#include <gtest/gtest.h>
#include <string.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "capture_stdout.h"
#include "fake_record_platform.h"
#include "filled_records_test.h"
#include "records.h"

namespace nvram_test {
namespace {

using kelo_middleware::NVRamHelper;

// The buffer the address operations get: 32 bytes of 0x5a, of which they
// are told 6.
std::string AddressBuffer(int (*call)(char*, int)) {
  char buffer[32];
  memset(buffer, 0x5a, sizeof(buffer));
  EXPECT_EQ(call(buffer, 6), 0);
  return std::string(buffer, sizeof(buffer));
}
std::string AddressBuffer(int (*call)(const char*, int)) {
  char buffer[32];
  memset(buffer, 0x5a, sizeof(buffer));
  EXPECT_EQ(call(buffer, 6), 0);
  return std::string(buffer, sizeof(buffer));
}

struct UnreadableCase {
  const char* name;
  int lid;
  // How the read-open of the record fails.
  void (*fault)(OpenScript& script);
  // Calls the operation, expects 0 from it, and gives back what it was
  // handed to assign (as text), "" when nothing.
  std::string (*call)();
  std::string out;       // everything it prints
  std::string assigned;  // what it was handed to assign, afterwards
};

void PrintTo(const UnreadableCase& c, std::ostream* os) { *os << c.name; }

void OpenFails(OpenScript& script) { script.fail_open = true; }
void TwoRecords(OpenScript& script) { script.rec_num = 2; }
void ReadFails(OpenScript& script) { script.read_result = -1; }
void ShortRead(OpenScript& script) { script.read_result = 100; }
void SizeTooLarge(OpenScript& script) { script.rec_size = 8; }

const std::string kAddressBuffer(32, '\x5a');

const UnreadableCase kCases[] = {
    {"ReadWifiMac", kWifiLid, OpenFails,
     [] { return AddressBuffer(NVRamHelper::ReadWifiMac); }, "ReadWifi,293\n",
     kAddressBuffer},
    {"WriteWifiMac", kWifiLid, OpenFails,
     [] { return AddressBuffer(NVRamHelper::WriteWifiMac); }, "ReadWifi,293\n",
     kAddressBuffer},
    {"ReadBtAddr", kBtLid, OpenFails,
     [] { return AddressBuffer(NVRamHelper::ReadBtAddr); }, "ReadBt,216\n",
     kAddressBuffer},
    {"WriteBtAddr", kBtLid, OpenFails,
     [] { return AddressBuffer(NVRamHelper::WriteBtAddr); }, "ReadBt,216\n",
     kAddressBuffer},
    {"ReadInfo", kInfoLid, TwoRecords,
     [] {
       std::string sn = "old sn", flag = "old flag", key = "old key";
       EXPECT_EQ(NVRamHelper::ReadInfo(sn, flag, key), 0);
       return sn + "|" + flag + "|" + key;
     },
     "ReadProductInfo,72\n", "old sn|old flag|old key"},
    {"WriteInfo", kInfoLid, OpenFails,
     [] {
       EXPECT_EQ(NVRamHelper::WriteInfo("SN1", "F", "K"), 0);
       return std::string();
     },
     "ReadProductInfo,68\n", ""},
    {"ReadInfover", kInfoLid, ReadFails,
     [] {
       EXPECT_EQ(NVRamHelper::ReadInfover(), 0u);
       return std::string();
     },
     "ReadProductInfo,82\n", ""},
    {"WriteInfover", kInfoLid, ShortRead,
     [] {
       EXPECT_EQ(NVRamHelper::WriteInfover(123456), 0);
       return std::string();
     },
     "ReadProductInfo,82\n", ""},
    {"ReadVersion", kCustom1Lid, OpenFails,
     [] {
       EXPECT_EQ(NVRamHelper::ReadVersion(), 0u);
       return std::string();
     },
     "ReadCustom1Info,140\n", ""},
    {"ReadVersionStr", kCustom1Lid, OpenFails,
     [] {
       std::string version = "old";
       EXPECT_EQ(NVRamHelper::ReadVersionStr(version), 0);
       return version;
     },
     "ReadCustom1Info,140\n", "old"},
    {"WriteVersion", kCustom1Lid, SizeTooLarge,
     [] {
       EXPECT_EQ(NVRamHelper::WriteVersion(7), 0);
       return std::string();
     },
     "ReadCustom1Info,149\n", ""},
    {"WriteVersionStr", kCustom1Lid, SizeTooLarge,
     [] {
       EXPECT_EQ(NVRamHelper::WriteVersionStr("123456"), 0);
       return std::string();
     },
     "str 123456 verint 123456 verlen 6ReadCustom1Info,149\n", ""},
};

// The filled records, with custom1 as it ships.
class UnreadableRecordTest
    : public FilledRecordsTest,
      public ::testing::WithParamInterface<UnreadableCase> {
 protected:
  UnreadableRecordTest() {
    platform_.records[kCustom1Lid] = kShippedCustom1;
    before_ = platform_.records;
  }
};

TEST_P(UnreadableRecordTest, PrintsTheReadDiagnosticAndChangesNothing) {
  const UnreadableCase& c = GetParam();
  c.fault(platform_.read_script[c.lid]);

  CaptureStdout capture;
  const std::string assigned = c.call();
  EXPECT_EQ(capture.Finish(), c.out);

  EXPECT_EQ(assigned, c.assigned);
  EXPECT_EQ(Opens(), (std::vector<std::pair<int, bool>>{{c.lid, true}}));
  EXPECT_EQ(platform_.records, before_);
  EXPECT_EQ(platform_.backups, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Operations, UnreadableRecordTest, ::testing::ValuesIn(kCases),
    [](const ::testing::TestParamInfo<UnreadableCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace nvram_test

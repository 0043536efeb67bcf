// A working copy that cannot be made while the string is split and its
// addresses converted: the write is refused, as for a string that does not
// split, and every record keeps its bytes; the check never passes. The
// copies are made with strdup, which this binary wraps at link time
// (-Wl,--wrap=strdup): a copy of the text the test names fails as out of
// memory.
#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <string>

#include "capture_stdout.h"
#include "expected_output.h"
#include "fake_record_platform.h"
#include "front_end.h"
#include "identity.h"
#include "records.h"
#include "station_modes.h"

namespace {

// The text whose copy fails; nullptr: none does.
const char* failing_copy = nullptr;
int failed_copies = 0;

}  // namespace

extern "C" char* __real_strdup(const char* text);

extern "C" char* __wrap_strdup(const char* text) {
  if (failing_copy != nullptr && strcmp(text, failing_copy) == 0) {
    ++failed_copies;
    errno = ENOMEM;
    return nullptr;
  }
  return __real_strdup(text);
}

namespace nvram_test {
namespace {

class AddressAllocationTest : public ::testing::Test {
 protected:
  AddressAllocationTest() {
    fake_.records[kBtLid] = Filler(kBtRecordSize, 11);
    fake_.records[kWifiLid] = Filler(kWifiRecordSize, 21);
    fake_.records[kInfoLid] = Filler(kInfoRecordSize, 31);
    prior_ = fake_.records;
  }
  ~AddressAllocationTest() override { failing_copy = nullptr; }

  void ExpectNothingTouched() {
    EXPECT_TRUE(fake_.opens.empty());
    EXPECT_EQ(fake_.backups, 0);
    EXPECT_EQ(fake_.records, prior_);
  }

  FakeRecordPlatform fake_;
  std::map<int, std::string> prior_;
};

TEST_F(AddressAllocationTest, RefusesTheWriteAndLeavesTheRecords) {
  const Identity id = MakeIdentity(81);
  const std::string config = id.ConfigString();
  const std::string bt = AddressText(id.bt) + "\n";
  struct Case {
    const char* name;
    std::string copy;   // the text whose copy fails
    std::string write;  // what WriteNVRAM prints
    std::string check;  // what "-c" prints
  };
  const Case cases[] = {
      {"the string's copy for its split", config, "Parse Error\n",
       "field-count: Parse Error, Check NVRAM Failed\n"},
      {"the Bluetooth address's copy", AddressText(id.bt), "Parse Error\n",
       "bt-address: Parse Error, Check NVRAM Failed\n"},
      {"the Wi-Fi address's copy", AddressText(id.wifi), bt + "Parse Error\n",
       "wifi-address: Parse Error, Check NVRAM Failed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    failing_copy = c.copy.c_str();
    failed_copies = 0;
    {
      CaptureStdout capture;
      EXPECT_FALSE(WriteNVRAM(id.type, config.c_str()));
      EXPECT_EQ(capture.Finish(), c.write);
    }
    EXPECT_EQ(failed_copies, 1);
    ExpectNothingTouched();
    {
      CaptureStdout capture;
      DoWrite(id.type, config.c_str());
      EXPECT_EQ(capture.Finish(),
                WriteHead(id.type) + c.write + "Write NVRAM Failed\n");
    }
    ExpectNothingTouched();
    {
      CaptureStdout capture;
      EXPECT_EQ(DoCheck(id.ProductWord().c_str(), config.c_str()), 1);
      EXPECT_EQ(capture.Finish(), c.check);
    }
    EXPECT_EQ(failed_copies, 3);
    ExpectNothingTouched();
  }
  // And with every copy made, the same string is written.
  failing_copy = nullptr;
  CaptureStdout capture;
  DoWrite(id.type, config.c_str());
  EXPECT_EQ(capture.Finish(), SuccessOutput(id));
}

}  // namespace
}  // namespace nvram_test

// "nvram_helper -r" through the built binary on a temporary record store:
// the whole report, byte for byte.
#include <gtest/gtest.h>
#include <stdint.h>
#include <sys/stat.h>

#include <ostream>
#include <string>
#include <vector>

#include "records.h"
#include "temp_dir.h"
#include "tool_runner.h"

namespace nvram_test {
namespace {

// Definition order matters: kText is built from kFlag and kKey, and both case tables from kText,
// and strings in one source file are initialised from top to bottom.
const std::string kFlag = "0123456789abcdef-0123456789ABCDEF-0a";
const std::string kKey =
    "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210-abcdef";
// The SN, FLAG and KEY parts joined by colons: 15 + 1 + 36 + 1 + 71 = 124 characters, so
// InfoRecord replaces 125 bytes, the closing zero included.
const std::string kText = "CDM123456789012:" + kFlag + ":" + kKey;

// The bytes 0x02 and 0x00 make the report prove its padding to two digits, and that a zero byte
// does not end the address early.
std::string WifiRecord() {
  return WithWifiMac(Filler(kWifiRecordSize, 1),
                     {0x02, 0xab, 0x00, 0xcd, 0xef, 0x10});
}

std::string BtRecord() {
  return WithBtAddr(Filler(kBtRecordSize, 2),
                    {0xa0, 0x0b, 0xc1, 0xd2, 0x0e, 0xff});
}

// Product information over filler: the text ends at its zero byte, after
// which the field keeps non-zero filler.
std::string InfoRecord(const std::string& text, uint32_t version) {
  std::string record = WithInfoVersion(Filler(kInfoRecordSize, 3), version);
  // The text and its zero replace exactly as many bytes as they hold, so the record keeps its
  // length: "S:F:K" overwrites 6 bytes. The zero is added as a one-character string because
  // appending the literal "\0" would add nothing.
  record.replace(kInfoTextOffset, text.size() + 1, text + std::string(1, '\0'));
  return record;
}

const char kAddressLines[] =
    "BTMAC: a0:0b:c1:d2:0e:ff\n"
    "WIFIMAC: 02:ab:00:cd:ef:10\n";
const char kZeroAddressLines[] =
    "BTMAC: 00:00:00:00:00:00\n"
    "WIFIMAC: 00:00:00:00:00:00\n";

// Each test runs the tool through RunRead against store_ and compares the returned stdout. Tests
// that need records call Prepare first; the others leave the path absent or put a plain file
// there.
class ReadReportTest : public ::testing::Test {
 protected:
  ReadReportTest() : store_(tmp_ / "store") {}

  // Call at most once per test, as mkdir fails when the directory exists. No lock file is written,
  // so one found after the run came from the tool. A failed ASSERT leaves this function only, not
  // the test.
  void Prepare(const std::string& wifi, const std::string& bt,
               const std::string& info) {
    ASSERT_EQ(mkdir(store_.c_str(), 0700), 0);
    WriteFileOrDie(store_ + "/" + kWifiFile, wifi);
    WriteFileOrDie(store_ + "/" + kBtFile, bt);
    WriteFileOrDie(store_ + "/" + kInfoFile, info);
  }

  // Runs "-r" and checks what every run must: nothing on stderr, status 0,
  // and the records exactly as they were.
  std::string RunRead() {
    const std::vector<std::string> names_before = ListDir(store_);
    std::vector<std::string> contents_before;
    for (const std::string& name : names_before) {
      contents_before.push_back(ReadFileOrDie(store_ + "/" + name));
    }
    const ToolResult result = RunTool({"-r"}, store_);
    // EXPECT, because ASSERT cannot be used in a function that returns a string; the caller still
    // gets the report to compare.
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_status, 0);
    for (size_t i = 0; i < names_before.size(); ++i) {
      EXPECT_EQ(ReadFileOrDie(store_ + "/" + names_before[i]),
                contents_before[i])
          << names_before[i] << " changed";
    }
    return result.out;
  }

  // Declared before store_, since members are initialised in declaration order and the constructor
  // builds store_ from tmp_.
  TempDir tmp_;
  std::string store_;
};

TEST_F(ReadReportTest, FreshStore) {
  EXPECT_EQ(RunRead(),
            "product info:\n"
            "info ver:0\n"
            "SN: \n"
            "ver: 0\n" +
                std::string(kZeroAddressLines) +
                "FLAG: \n"
                "KEY: \n"
                "Read NVRAM Failed\n");
  // Reading creates the store privately and the three records it reads,
  // with their defaults.
  struct stat st;
  ASSERT_EQ(stat(store_.c_str(), &st), 0);
  // The mask drops the file type bits but keeps setuid, setgid and sticky, so the mode must be
  // 0700 and nothing more.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // Restoring the missing records took the store lock.
  EXPECT_EQ(ListDir(store_), (std::vector<std::string>{kLockFile, kBtFile,
                                                       kWifiFile, kInfoFile}));
  EXPECT_EQ(ReadFileOrDie(store_ + "/" + kWifiFile),
            std::string(kWifiRecordSize, '\0'));
  EXPECT_EQ(ReadFileOrDie(store_ + "/" + kBtFile),
            std::string(kBtRecordSize, '\0'));
  EXPECT_EQ(ReadFileOrDie(store_ + "/" + kInfoFile),
            std::string(kInfoRecordSize, '\0'));
}

struct PreparedCase {
  const char* name;
  std::string text;
  uint32_t version;
  std::string out;
};

void PrintTo(const PreparedCase& c, std::ostream* os) { *os << c.name; }

// The version is stored unsigned but printed signed, and one that prints as negative still
// succeeds, while 0 fails even with complete text. "SNONLY12345:FLAGKEY" has one colon, so its SN
// is shown but FLAG and KEY stay empty. "S:F:K" has both colons yet is too short, so all three
// stay empty, though the raw text is still echoed after "product info:".
const PreparedCase kPreparedCases[] = {
    {"Complete", kText, 123456,
     "product info:" + kText + "\n" +
         "info ver:123456\n"
         "SN: CDM123456789012\n"
         "ver: 123456\n" +
         kAddressLines + "FLAG: " + kFlag + "\n" + "KEY: " + kKey + "\n" +
         "Read NVRAM Success\n"},
    {"VersionFrom2To31PrintsNegative", kText, 0x80000000u,
     "product info:" + kText + "\n" +
         "info ver:-2147483648\n"
         "SN: CDM123456789012\n"
         "ver: -2147483648\n" +
         kAddressLines + "FLAG: " + kFlag + "\n" + "KEY: " + kKey + "\n" +
         "Read NVRAM Success\n"},
    {"HighestVersionPrintsMinusOne", kText, 0xFFFFFFFFu,
     "product info:" + kText + "\n" +
         "info ver:-1\n"
         "SN: CDM123456789012\n"
         "ver: -1\n" +
         kAddressLines + "FLAG: " + kFlag + "\n" + "KEY: " + kKey + "\n" +
         "Read NVRAM Success\n"},
    {"VersionZeroFails", kText, 0,
     "product info:" + kText + "\n" +
         "info ver:0\n"
         "SN: CDM123456789012\n"
         "ver: 0\n" +
         kAddressLines + "FLAG: " + kFlag + "\n" + "KEY: " + kKey + "\n" +
         "Read NVRAM Failed\n"},
    {"SecondColonMissing", "SNONLY12345:FLAGKEY", 100001,
     "product info:SNONLY12345:FLAGKEY\n"
     "info ver:100001\n"
     "SN: SNONLY12345\n"
     "ver: 100001\n" +
         std::string(kAddressLines) +
         "FLAG: \n"
         "KEY: \n"
         "Read NVRAM Failed\n"},
    {"TextTooShort", "S:F:K", 999999,
     "product info:S:F:K\n"
     "info ver:999999\n"
     "SN: \n"
     "ver: 999999\n" +
         std::string(kAddressLines) +
         "FLAG: \n"
         "KEY: \n"
         "Read NVRAM Failed\n"},
};

// WithParamInterface adds GetParam without the second ::testing::Test base that TestWithParam
// would bring in beside the one from ReadReportTest.
class PreparedReadTest : public ReadReportTest,
                         public ::testing::WithParamInterface<PreparedCase> {};

TEST_P(PreparedReadTest, PrintsWholeReport) {
  const PreparedCase& c = GetParam();
  Prepare(WifiRecord(), BtRecord(), InfoRecord(c.text, c.version));
  EXPECT_EQ(RunRead(), c.out);
  // No lock file here, unlike FreshStore: with all three records present, nothing has to be
  // restored.
  EXPECT_EQ(ListDir(store_),
            (std::vector<std::string>{kBtFile, kWifiFile, kInfoFile}));
}

INSTANTIATE_TEST_SUITE_P(
    Records, PreparedReadTest, ::testing::ValuesIn(kPreparedCases),
    [](const ::testing::TestParamInfo<PreparedCase>& info) {
      return std::string(info.param.name);
    });

struct WrongLengthCase {
  const char* name;
  const char* file;
  size_t length;
  std::string out;
};

void PrintTo(const WrongLengthCase& c, std::ostream* os) { *os << c.name; }

// A wrong length is reported as a count failure and blanks just that record: a Wi-Fi file of 513
// instead of 512 bytes gives ReadWifi,297 and a zero WIFIMAC while the other values stay. A failed
// info record is reported twice and also drops the "product info:" and "info ver:" lines.
const WrongLengthCase kWrongLengthCases[] = {
    {"WifiOneByteLong", kWifiFile, kWifiRecordSize + 1,
     "ReadWifi,297\n"
     "product info:" +
         kText + "\n" +
         "info ver:123456\n"
         "SN: CDM123456789012\n"
         "ver: 123456\n"
         "BTMAC: a0:0b:c1:d2:0e:ff\n"
         "WIFIMAC: 00:00:00:00:00:00\n"
         "FLAG: " +
         kFlag + "\n" + "KEY: " + kKey + "\n" + "Read NVRAM Failed\n"},
    {"BtOneByteShort", kBtFile, kBtRecordSize - 1,
     "ReadBt,220\n"
     "product info:" +
         kText + "\n" +
         "info ver:123456\n"
         "SN: CDM123456789012\n"
         "ver: 123456\n"
         "BTMAC: 00:00:00:00:00:00\n"
         "WIFIMAC: 02:ab:00:cd:ef:10\n"
         "FLAG: " +
         kFlag + "\n" + "KEY: " + kKey + "\n" + "Read NVRAM Failed\n"},
    {"InfoEmpty", kInfoFile, 0,
     "ReadProductInfo,72\n"
     "ReadProductInfo,72\n"
     "SN: \n"
     "ver: 0\n" +
         std::string(kAddressLines) +
         "FLAG: \n"
         "KEY: \n"
         "Read NVRAM Failed\n"},
};

class WrongLengthReadTest
    : public ReadReportTest,
      public ::testing::WithParamInterface<WrongLengthCase> {};

TEST_P(WrongLengthReadTest, ReportsCountFailureAndLeavesFile) {
  const WrongLengthCase& c = GetParam();
  Prepare(WifiRecord(), BtRecord(), InfoRecord(kText, 123456));
  // Prepare has stored three good records first, so the report shows real values for the other two
  // and the damage can be seen to stay within one.
  WriteFileOrDie(store_ + "/" + c.file, Filler(c.length, 40));
  EXPECT_EQ(RunRead(), c.out);  // RunRead checks the file is left as it is
  EXPECT_EQ(ReadFileOrDie(store_ + "/" + c.file), Filler(c.length, 40));
}

INSTANTIATE_TEST_SUITE_P(
    Records, WrongLengthReadTest, ::testing::ValuesIn(kWrongLengthCases),
    [](const ::testing::TestParamInfo<WrongLengthCase>& info) {
      return std::string(info.param.name);
    });

TEST_F(ReadReportTest, StoreDirectoryIsARegularFile) {
  WriteFileOrDie(store_, "not a directory");
  EXPECT_EQ(RunRead(),
            "ReadWifi,293\n"
            "ReadBt,216\n"
            "ReadProductInfo,68\n"
            "ReadProductInfo,68\n"
            "SN: \n"
            "ver: 0\n" +
                std::string(kZeroAddressLines) +
                "FLAG: \n"
                "KEY: \n"
                "Read NVRAM Failed\n");
  // RunRead has no records to compare in this case, so the test itself checks that the file is
  // intact and that nothing was created beside it.
  EXPECT_EQ(ReadFileOrDie(store_), "not a directory");
  EXPECT_EQ(ListDir(tmp_.path()), std::vector<std::string>{"store"});
}

}  // namespace
}  // namespace nvram_test

// WriteNVRAM called directly, on in-memory records: the six-field split,
// the address conversion and its echo, the version conversion and window,
// and the write sequence with its combined result.
#include <gtest/gtest.h>
#include <stdint.h>

#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "capture_stdout.h"
#include "fake_record_platform.h"
#include "front_end.h"
#include "records.h"
#include "same_bytes.h"

namespace nvram_test {
namespace {

// Feeds one comma-separated string per case to WriteNVRAM over a fake record platform, then
// compares the returned result, the exact stdout text and the stored record bytes. Three
// parameterised suites share one fixture, which seeds three records and keeps a copy of them from
// before the call. The expected bytes are built from that copy, so a changed byte outside the
// intended fields also shows up. The suites cover strings refused before any open, strings written
// whole, and writes that fail part way. Faults have to be scripted into the fake before the write
// is run.
const std::string kSn = "CDM123456789012";
const std::string kVer = "123456";
const std::string kBt = "12:34:56:78:9a:bc";
const std::string kWifi = "de:f0:12:34:56:78";
const std::string kFlag = "0123456789abcdefABCDEF-0123456789abc";
const std::string kKey =
    "00112233-4455-6677-8899-aabbccddeeffFFEEDDCC-BBAA-9988-7766-554433221100";
// The bytes that kBt and kWifi convert to. The two differ at each position, so a mix-up of the
// Bluetooth and Wi-Fi addresses cannot pass unnoticed.
const Address kBtBytes = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc};
const Address kWifiBytes = {0xde, 0xf0, 0x12, 0x34, 0x56, 0x78};
// The echoes are separate constants because the Bluetooth line is printed before the Wi-Fi address
// is converted: a bad Wi-Fi address leaves this line alone in the output.
const std::string kBtLine = "12:34:56:78:9a:bc\n";
const std::string kWifiLine = "de:f0:12:34:56:78\n";

// An empty field still gets its comma, which is how the cases make empty positions: Join({"a", "",
// "b"}) gives "a,,b".
std::string Join(const std::vector<std::string>& fields) {
  std::string text;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) text += ",";
    text += fields[i];
  }
  return text;
}

// Varies just the three fields that are converted. Serial, flag and key stay fixed, so the product
// text expected in the record is the same for each string built here.
std::string Config(const std::string& ver = kVer, const std::string& bt = kBt,
                   const std::string& wifi = kWifi) {
  return Join({kSn, ver, bt, wifi, kFlag, kKey});
}

// Records with non-zero filler, a fake platform serving them, and a call of
// WriteNVRAM with its stdout captured.
class WriteSequenceTest {
 protected:
  WriteSequenceTest() {
    fake_.records[kBtLid] = Filler(kBtRecordSize, 10);
    fake_.records[kWifiLid] = Filler(kWifiRecordSize, 20);
    fake_.records[kInfoLid] = Filler(kInfoRecordSize, 30);
    // Copied after all three records are seeded; an earlier copy would lack some of them and spoil
    // each later comparison.
    prior_ = fake_.records;
  }

  // Runs WriteNVRAM on `data`; keeps its result and its output.
  void Write(const std::string& data) {
    // A separate copy, because WriteNVRAM gets a pointer into `data` itself. Splitting the fields
    // in place through that pointer would change `data`, and the comparison below would catch it.
    const std::string before = data;
    CaptureStdout capture;
    result_ = WriteNVRAM(PRODUCT_TYPE_CDM, data.c_str());
    // The capture is finished before the EXPECT, so a failure message that gtest prints to stdout
    // does not end up in out_.
    out_ = capture.Finish();
    EXPECT_EQ(data, before) << "the caller's text was changed";
  }

  // Nothing was opened, written or backed up.
  void ExpectNothingTouched() {
    // Stricter than comparing records: an open for reading, or a write of identical bytes, would
    // leave the records equal but still fail here.
    EXPECT_TRUE(fake_.opens.empty());
    EXPECT_EQ(fake_.backups, 0);
    EXPECT_EQ(fake_.records, prior_);
  }

  // Looks the record up with operator[], which inserts an empty one for a missing LID. A check on
  // the number of records therefore has to come before this call.
  void ExpectRecord(int lid, const std::string& expected) {
    EXPECT_TRUE(SameBytes(fake_.records[lid], expected)) << "LID " << lid;
  }

  FakeRecordPlatform fake_;
  std::map<int, std::string> prior_;
  // Starts as true so that a test expecting failure cannot pass on the initial value.
  bool result_ = true;
  std::string out_;
};

// ---------------------------------------------------------------------------
// Strings that are refused before any record is opened.

struct RefusedCase {
  // Also used as the gtest parameter name, so it must be unique within its suite and hold only
  // letters, digits and underscores.
  const char* name;
  std::string data;
  std::string out;
};

// Ordered by how far WriteNVRAM gets, which the output reveals: the error alone for a bad split or
// Bluetooth address, one echo before it for a bad Wi-Fi address, two echoes for a version that
// does not convert, and two echoes plus the number for a version outside the window.
std::vector<RefusedCase> RefusedCases() {
  const std::string parse_error = "Parse Error\n";
  const std::string both_lines = kBtLine + kWifiLine + parse_error;
  // The version is converted in 64 bits and then cut to its low 32. So 18446744073709551616 (2^64)
  // overflows and is a parse error, while one less converts and prints as 4294967295. 4294967296
  // (2^32) leaves 0, and "99999x" stops at the x and gives 99999, just under the window.
  return {
      // Fewer than six fields.
      {"Empty", "", parse_error},
      {"OnlyCommas", ",,,,,,,", parse_error},
      {"FiveFieldsWithoutVersion", Join({kSn, kBt, kWifi, kFlag, kKey}),
       parse_error},
      {"FiveFieldsWithoutKey", Join({kSn, kVer, kBt, kWifi, kFlag}),
       parse_error},
      // Six positions, one of them empty: only five fields.
      {"EmptySerial", Join({"", kVer, kBt, kWifi, kFlag, kKey}), parse_error},
      {"EmptyVersion", Join({kSn, "", kBt, kWifi, kFlag, kKey}), parse_error},
      {"EmptyBt", Join({kSn, kVer, "", kWifi, kFlag, kKey}), parse_error},
      {"EmptyWifi", Join({kSn, kVer, kBt, "", kFlag, kKey}), parse_error},
      {"EmptyFlag", Join({kSn, kVer, kBt, kWifi, "", kKey}), parse_error},
      {"EmptyKey", Join({kSn, kVer, kBt, kWifi, kFlag, ""}), parse_error},
      // A Bluetooth address of fewer than six groups: no echo at all, and
      // the Wi-Fi address is not looked at.
      {"BtFiveGroups", Config(kVer, "12:34:56:78:9a"), parse_error},
      {"BtFiveGroupsTrailingColon", Config(kVer, "12:34:56:78:9a:"),
       parse_error},
      {"BtFiveGroupsDoubleColon", Config(kVer, "12::34:56:78:9a"), parse_error},
      {"BtOnlyColons", Config(kVer, ":::::"), parse_error},
      {"BtAndWifiFiveGroups", Config(kVer, "12:34:56:78:9a", "de:f0:12:34:56"),
       parse_error},
      // A valid Bluetooth address, then a Wi-Fi address that is not.
      {"WifiFiveGroups", Config(kVer, kBt, "de:f0:12:34:56"),
       kBtLine + parse_error},
      {"WifiHyphens", Config(kVer, kBt, "de-f0-12-34-56-78"),
       kBtLine + parse_error},
      // Versions that do not convert, or overflow, after both echoes.
      {"VersionLetters", Config("abc"), both_lines},
      {"VersionBlank", Config(" "), both_lines},
      {"VersionSignOnly", Config("-"), both_lines},
      {"VersionLettersFirst", Config("x123456"), both_lines},
      {"VersionOverflow", Config("99999999999999999999999"), both_lines},
      {"VersionNegativeOverflow", Config("-99999999999999999999999"),
       both_lines},
      {"VersionTwoToThe64", Config("18446744073709551616"), both_lines},
      // Converted, but outside 100001 to 999998: the number is printed
      // without a line end and nothing is written.
      {"Version100000", Config("100000"),
       kBtLine + kWifiLine + "version:100000"},
      {"Version999999", Config("999999"),
       kBtLine + kWifiLine + "version:999999"},
      {"VersionLeadingZeros", Config("000001"),
       kBtLine + kWifiLine + "version:1"},
      {"VersionZero", Config("000000"), kBtLine + kWifiLine + "version:0"},
      {"VersionSevenDigits", Config("1000000"),
       kBtLine + kWifiLine + "version:1000000"},
      {"VersionDigitsThenText", Config("99999x"),
       kBtLine + kWifiLine + "version:99999"},
      {"VersionMinusOne", Config("-1"),
       kBtLine + kWifiLine + "version:4294967295"},
      {"VersionLargest64Bit", Config("18446744073709551615"),
       kBtLine + kWifiLine + "version:4294967295"},
      {"VersionTwoToThe32", Config("4294967296"),
       kBtLine + kWifiLine + "version:0"},
  };
}

// gtest finds this overload by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it, a failing case would be shown as raw bytes instead of its name.
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

// The shared fixture does not derive from ::testing::Test; TestWithParam brings that base in.
// Deriving it there as well would give two Test bases and make the class ambiguous.
class RefusedTest : public WriteSequenceTest,
                    public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedTest, PrintsExactlyAndWritesNothing) {
  Write(GetParam().data);
  EXPECT_FALSE(result_);
  EXPECT_EQ(out_, GetParam().out);
  ExpectNothingTouched();
}

INSTANTIATE_TEST_SUITE_P(Strings, RefusedTest,
                         ::testing::ValuesIn(RefusedCases()),
                         [](const ::testing::TestParamInfo<RefusedCase>& info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// Strings that are written whole, with what each must store.

struct AcceptedCase {
  // The addresses and version below are the values after conversion, not the text in `data`.
  const char* name;
  std::string data;
  Address bt;
  Address wifi;
  uint32_t version;
};

// Empty positions are skipped rather than counted, so a seventh position makes up for an empty
// one. Address groups keep their low byte: "1ff" is 0x1ff and stores 0xff, "-1" stores 0xff, "4g"
// stops at the g and stores 0x04, and "zz" stores 0. The version 4295067297 is 2^32 + 100001, so
// it passes as 100001.
std::vector<AcceptedCase> AcceptedCases() {
  const std::string plain = Config();
  return {
      {"Plain", plain, kBtBytes, kWifiBytes, 123456},
      {"LeadingComma", "," + plain, kBtBytes, kWifiBytes, 123456},
      {"TrailingComma", plain + ",", kBtBytes, kWifiBytes, 123456},
      {"RunsOfCommas",
       ",," + Join({kSn, kVer, kBt, kWifi, kFlag}) + ",,," + kKey + ",,",
       kBtBytes, kWifiBytes, 123456},
      // Seven positions, one of them empty: the six others in order.
      {"SevenPositionsOneEmpty", Join({kSn, "", kVer, kBt, kWifi, kFlag, kKey}),
       kBtBytes, kWifiBytes, 123456},
      {"ExtraFieldsIgnored", plain + ",extra,99:99", kBtBytes, kWifiBytes,
       123456},
      {"UpperCaseAddresses",
       Config(kVer, "12:34:56:78:9A:BC", "DE:F0:12:34:56:78"), kBtBytes,
       kWifiBytes, 123456},
      {"SevenGroupsUsesFirstSix",
       Config(kVer, "12:34:56:78:9a:bc:de", "de:f0:12:34:56:78:zz:1"), kBtBytes,
       kWifiBytes, 123456},
      {"DoubleColonIsOneSeparator",
       Config(kVer, "12::34:56:78:9a:bc", "de:f0:12:34:56::78"), kBtBytes,
       kWifiBytes, 123456},
      {"OuterColonsIgnored",
       Config(kVer, ":12:34:56:78:9a:bc:", "::de:f0:12:34:56:78::"), kBtBytes,
       kWifiBytes, 123456},
      {"OneDigitGroups",
       Config(kVer, "1:2:3:a:b:c", "0:d:e:f:9:8"),
       {0x01, 0x02, 0x03, 0x0a, 0x0b, 0x0c},
       {0x00, 0x0d, 0x0e, 0x0f, 0x09, 0x08},
       123456},
      {"GroupWithoutHexDigitIsZero",
       Config(kVer, "zz:34:56:78:9a:bc", "de:f0:12:34:56:g1"),
       {0x00, 0x34, 0x56, 0x78, 0x9a, 0xbc},
       {0xde, 0xf0, 0x12, 0x34, 0x56, 0x00},
       123456},
      {"ThreeHexDigitsKeepLastTwo",
       Config(kVer, "abc:34:56:78:9a:1ff", "de:f0:12:34:56:100"),
       {0xbc, 0x34, 0x56, 0x78, 0x9a, 0xff},
       {0xde, 0xf0, 0x12, 0x34, 0x56, 0x00},
       123456},
      {"GroupsReadAsStrtolDoes",
       Config(kVer, " 1f:-1:+7:0x2a:0Xbc:4g", kWifi),
       {0x1f, 0xff, 0x07, 0x2a, 0xbc, 0x04},
       kWifiBytes,
       123456},
      {"Version100001", Config("100001"), kBtBytes, kWifiBytes, 100001},
      {"Version999998", Config("999998"), kBtBytes, kWifiBytes, 999998},
      {"VersionWithBlankAndSign", Config(" +123456"), kBtBytes, kWifiBytes,
       123456},
      {"VersionWithTrailingText", Config("123456abc"), kBtBytes, kWifiBytes,
       123456},
      // Only the low 32 bits of the converted value count.
      {"VersionLow32BitsInWindow", Config("4295067297"), kBtBytes, kWifiBytes,
       100001},
  };
}

void PrintTo(const AcceptedCase& c, std::ostream* os) { *os << c.name; }

class AcceptedTest : public WriteSequenceTest,
                     public ::testing::TestWithParam<AcceptedCase> {};

TEST_P(AcceptedTest, WritesWifiBtInfoThenVersion) {
  const AcceptedCase& c = GetParam();
  Write(c.data);
  EXPECT_TRUE(result_);
  // Both echoes come first, then the text of the Wi-Fi write, then the version. The last two have
  // no line end, so they run together.
  EXPECT_EQ(out_, AddressText(c.bt) + "\n" + AddressText(c.wifi) + "\n" +
                      "write wifi mac:" + AddressText(c.wifi) +
                      "version:" + std::to_string(c.version));

  // Each write reads its record first; Wi-Fi, Bluetooth, product
  // information, then product information again for the version.
  std::vector<std::pair<int, bool>> opens;
  for (const auto& open : fake_.opens)
    opens.push_back({open.lid, open.is_read});
  // The second read of the product information matters: the version goes into the same record as
  // the text, and building it on bytes read before the text was stored would put the old text
  // back.
  const std::vector<std::pair<int, bool>> expected_opens = {
      {kWifiLid, true}, {kWifiLid, false}, {kBtLid, true},   {kBtLid, false},
      {kInfoLid, true}, {kInfoLid, false}, {kInfoLid, true}, {kInfoLid, false}};
  EXPECT_EQ(opens, expected_opens);
  EXPECT_EQ(fake_.open_descriptors(), 0);
  // One backup for each of the four writes; the product information record is backed up twice.
  EXPECT_EQ(fake_.backups, 4);

  // A write to an unexpected LID would add a fourth entry.
  EXPECT_EQ(fake_.records.size(), 3u);
  ExpectRecord(kWifiLid, WithWifiMac(prior_[kWifiLid], c.wifi));
  ExpectRecord(kBtLid, WithBtAddr(prior_[kBtLid], c.bt));
  // Both changes land in one record, so the expectation applies the text first and the version on
  // top of it.
  ExpectRecord(kInfoLid,
               WithInfoVersion(WithInfoText(prior_[kInfoLid],
                                            kSn + ":" + kFlag + ":" + kKey),
                               c.version));
}

INSTANTIATE_TEST_SUITE_P(
    Strings, AcceptedTest, ::testing::ValuesIn(AcceptedCases()),
    [](const ::testing::TestParamInfo<AcceptedCase>& info) {
      return std::string(info.param.name);
    });

// ---------------------------------------------------------------------------
// A write that fails does not stop the ones after it; the result is false.

struct FailingWriteCase {
  const char* name;
  // A plain function pointer, so a case's lambda cannot capture anything; it reaches the fake
  // through its parameter.
  void (*script)(FakeRecordPlatform&);
  std::string data;
  std::string out;  // after the two address lines
  // The four flags tell what the record holds afterwards, not whether the write reported success.
  // When the backup fails all four are true, yet the result is false.
  bool wifi_written;
  bool bt_written;
  bool text_written;
  bool version_written;
};

// Has no line end, so whatever is printed next follows directly. It is missing when the Wi-Fi
// record cannot be opened for reading, since that failure comes before this text.
const std::string kWifiMacLine = "write wifi mac:de:f0:12:34:56:78";

// The expected messages are compared literally, including the numbers after the function names. In
// the too-long case the product text is 15 + 1 + 36 + 1 + 900 = 953 characters, over the limit of
// 915.
std::vector<FailingWriteCase> FailingWriteCases() {
  const std::string plain = Config();
  return {
      {"WifiRecordCannotBeOpened",
       [](FakeRecordPlatform& f) { f.read_script[kWifiLid].fail_open = true; },
       plain, "ReadWifi,293\nversion:123456", false, true, true, true},
      {"BtWriteShort",
       [](FakeRecordPlatform& f) { f.write_script[kBtLid].write_result = 10; },
       plain, kWifiMacLine + "ret:10,WriteBt,272\nversion:123456", true, false,
       true, true},
      {"ProductInfoWriteFails",
       [](FakeRecordPlatform& f) {
         // Hits both writes to this LID, the text and the version, so the same error appears on
         // either side of the version number.
         f.write_script[kInfoLid].write_result = -1;
       },
       plain,
       kWifiMacLine + "ret:-1,WriteProductInfo,118\nversion:123456" +
           "ret:-1,WriteProductInfo,118\n",
       true, true, false, false},
      // The record layer stores each record, then its backup fails.
      {"BackupFails", [](FakeRecordPlatform& f) { f.backup_result = 0; }, plain,
       kWifiMacLine + "WriteWifi,354\nWriteBt,280\nWriteProductInfo,126\n" +
           "version:123456WriteProductInfo,126\n",
       true, true, true, true},
      // A product text over 915 characters is refused without a line; the
      // version is still written.
      {"ProductTextTooLong", [](FakeRecordPlatform& /*platform*/) {},
       Join({kSn, kVer, kBt, kWifi, kFlag, std::string(900, '-')}),
       kWifiMacLine + "version:123456", true, true, false, true},
  };
}

void PrintTo(const FailingWriteCase& c, std::ostream* os) { *os << c.name; }

class FailingWriteTest : public WriteSequenceTest,
                         public ::testing::TestWithParam<FailingWriteCase> {};

TEST_P(FailingWriteTest, LaterWritesAreStillMade) {
  const FailingWriteCase& c = GetParam();
  // Must come before Write. The fixture is built anew for each case, so a scripted fault does not
  // carry over to the next.
  c.script(fake_);
  Write(c.data);
  EXPECT_FALSE(result_);
  EXPECT_EQ(out_, kBtLine + kWifiLine + c.out);
  EXPECT_EQ(fake_.open_descriptors(), 0);

  // Follows the order of the writes, each step applied only if its flag is set. A case that sets
  // text_written must use the default serial, flag and key, and one that sets version_written must
  // use version 123456, because these values are fixed here.
  std::string info = prior_[kInfoLid];
  if (c.text_written) info = WithInfoText(info, kSn + ":" + kFlag + ":" + kKey);
  if (c.version_written) info = WithInfoVersion(info, 123456);
  // A failed write must leave the old record whole, so the expectation falls back to the bytes
  // from before the call.
  ExpectRecord(kWifiLid, c.wifi_written
                             ? WithWifiMac(prior_[kWifiLid], kWifiBytes)
                             : prior_[kWifiLid]);
  ExpectRecord(kBtLid, c.bt_written ? WithBtAddr(prior_[kBtLid], kBtBytes)
                                    : prior_[kBtLid]);
  ExpectRecord(kInfoLid, info);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FailingWriteTest, ::testing::ValuesIn(FailingWriteCases()),
    [](const ::testing::TestParamInfo<FailingWriteCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace nvram_test

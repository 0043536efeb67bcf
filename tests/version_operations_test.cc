// The version operations of NVRamHelper on the 7-byte custom1 record: the
// version byte and the version text that overlays it.
#include "mw/utils/NVRamHelper"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "capture_stdout.h"
#include "fake_record_platform.h"
#include "filled_records_test.h"
#include "records.h"

namespace nvram_test {
namespace {

using kelo_middleware::NVRamHelper;

// What WriteCustom1Info prints before a good write.
const char kSizeLine[] = "size 7,num 1,struct 7\n";

// Tests compare the platform's whole record map, not custom1 alone, so a version operation that
// disturbs another record fails them too.
class VersionTest : public FilledRecordsTest {
 protected:
  // Replaces custom1 directly in the platform's map, then takes before_ again, so that a later
  // comparison with before_ means "as set here". Call it before the operation under test.
  void SetCustom1(const std::string& bytes) {
    // A failed ASSERT leaves only this helper: the calling test runs on, with custom1 and before_
    // not updated.
    ASSERT_EQ(bytes.size(), kCustom1RecordSize);
    platform_.records[kCustom1Lid] = bytes;
    before_ = platform_.records;
  }

  std::map<int, std::string> WithCustom1(const std::string& bytes) const {
    return RecordsWith(kCustom1Lid, bytes);
  }
};

// The version byte is the first character of the text: '5' is 53. Writing 52, which is '4',
// therefore turns the text into "455555" and leaves the other six bytes alone.
TEST_F(VersionTest, ShippedTextReadsAsVersionByte53AndWriteKeepsTheRest) {
  SetCustom1(kShippedCustom1);
  {
    CaptureStdout capture;
    EXPECT_EQ(NVRamHelper::ReadVersion(), 53u);
    EXPECT_EQ(capture.Finish(), "custom1 info:53\n");
  }
  // Drops the open logged by ReadVersion, because the list checked below must hold the opens of
  // WriteVersion alone.
  platform_.opens.clear();
  {
    CaptureStdout capture;
    EXPECT_EQ(NVRamHelper::WriteVersion(52), 1);
    EXPECT_EQ(capture.Finish(), kSizeLine);
    EXPECT_EQ(platform_.records, WithCustom1(std::string("455555\0", 7)));
    // The pair's flag is true for a read-open. The write first reads the record, which is how it
    // keeps the bytes it does not change, and then opens it for writing.
    EXPECT_EQ(Opens(), (std::vector<std::pair<int, bool>>{
                           {kCustom1Lid, true}, {kCustom1Lid, false}}));
    EXPECT_EQ(platform_.backups, 1);
  }
  {
    std::string version = "old";
    CaptureStdout capture;
    EXPECT_EQ(NVRamHelper::ReadVersionStr(version), 1);
    EXPECT_EQ(capture.Finish(), "custom1 info:455555\n");
    EXPECT_EQ(version, "455555");
  }
}

class WriteVersionStoredTest : public VersionTest,
                               public ::testing::WithParamInterface<unsigned> {
};

TEST_P(WriteVersionStoredTest, ChangesOnlyTheFirstByte) {
  const unsigned version = GetParam();
  SetCustom1(Filler(kCustom1RecordSize, 4));
  CaptureStdout capture;
  EXPECT_EQ(NVRamHelper::WriteVersion(version), 1);
  EXPECT_EQ(capture.Finish(), kSizeLine);
  std::string expected = Filler(kCustom1RecordSize, 4);
  // 128 and 255 become negative where char is signed. ReadVersion must still give them back as 128
  // and 255, so a sign-extended byte would fail the read below.
  expected[0] = static_cast<char>(version);
  EXPECT_EQ(platform_.records, WithCustom1(expected));

  CaptureStdout read_capture;
  EXPECT_EQ(NVRamHelper::ReadVersion(), version);
  EXPECT_EQ(read_capture.Finish(),
            "custom1 info:" + std::to_string(version) + "\n");
}

// 1 and 255 are the ends of the range that is stored, and 128 is the first value with the top bit
// set.
INSTANTIATE_TEST_SUITE_P(Versions, WriteVersionStoredTest,
                         ::testing::Values(1u, 52u, 128u, 255u));

class WriteVersionRefusedTest : public VersionTest,
                                public ::testing::WithParamInterface<unsigned> {
};

TEST_P(WriteVersionRefusedTest, OpensNothing) {
  SetCustom1(kShippedCustom1);
  CaptureStdout capture;
  EXPECT_EQ(NVRamHelper::WriteVersion(GetParam()), 0);
  EXPECT_EQ(capture.Finish(), "");
  // SetCustom1 logs no open, so an empty list shows that the value is refused before the record is
  // even read.
  EXPECT_TRUE(platform_.opens.empty());
  EXPECT_EQ(platform_.records, before_);
}

// 256 to 999999 do not fit the version byte; their low byte would store a
// different version (256 would read back as 0, 999999 as 63).
INSTANTIATE_TEST_SUITE_P(Versions, WriteVersionRefusedTest,
                         ::testing::Values(0u, 256u, 309u, 999999u, 1000000u,
                                           4294967295u));

// One text given to WriteVersionStr. For "1.2.3" the number read is 1 and the length 5; the record
// becomes the text and two zero bytes, ReadVersionStr returns 0, and the version byte is '1', 49.
struct TextCase {
  const char* name;
  std::string text;
  std::string debug_line;             // printed first, no line end
  std::optional<std::string> stored;  // the record afterwards; none = refused
  int read_back = 0;          // ReadVersionStr's result on the stored text
  unsigned version_byte = 0;  // ReadVersion on the stored text
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

// The leading number decides first: 0 and 1000000 are refused, while -1 passes. The text must then
// fit the 7 bytes with its zero byte, so six characters is the longest stored. The explicit length
// 7 keeps the zero bytes that a plain literal would lose.
const TextCase kTextCases[] = {
    {"SixNines", "999999", "str 999999 verint 999999 verlen 6",
     std::string("999999\0", 7), 1, 57},
    {"SixDigits", "123456", "str 123456 verint 123456 verlen 6",
     std::string("123456\0", 7), 1, 49},
    {"Dotted", "1.2.3", "str 1.2.3 verint 1 verlen 5",
     std::string("1.2.3\0\0", 7), 0, 49},
    {"MinusOne", "-1", "str -1 verint -1 verlen 2",
     std::string("-1\0\0\0\0\0", 7), 0, 45},
    {"LeadingBlank", " 42", "str  42 verint 42 verlen 3",
     std::string(" 42\0\0\0\0", 7), 0, 32},
    {"Empty", "", "str  verint 0 verlen 0", std::nullopt},
    {"Zero", "0", "str 0 verint 0 verlen 1", std::nullopt},
    {"Letters", "abc", "str abc verint 0 verlen 3", std::nullopt},
    {"OneMillion", "1000000", "str 1000000 verint 1000000 verlen 7",
     std::nullopt},
    {"SevenNines", "9999999", "str 9999999 verint 9999999 verlen 7",
     std::nullopt},
    // Pass the value check but do not fit the record with their zero byte.
    {"SevenCharsValueOne", "0000001", "str 0000001 verint 1 verlen 7",
     std::nullopt},
    {"NineCharsValue12", "12abcdefg", "str 12abcdefg verint 12 verlen 9",
     std::nullopt},
};

class WriteVersionStrTest : public VersionTest,
                            public ::testing::WithParamInterface<TextCase> {};

TEST_P(WriteVersionStrTest, StoresTextOrRefusesAfterDebugLine) {
  const TextCase& c = GetParam();
  // Filler in the whole record shows that the bytes after a short text are cleared: "-1" must
  // leave five zero bytes, not old content.
  SetCustom1(Filler(kCustom1RecordSize, 4));
  CaptureStdout capture;
  const int result = NVRamHelper::WriteVersionStr(c.text);
  const std::string out = capture.Finish();

  // A refused text has printed its debug line but opened nothing. There is no stored text to read
  // back, so the case ends here.
  if (!c.stored) {
    EXPECT_EQ(out, c.debug_line);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(platform_.opens.empty());
    EXPECT_EQ(platform_.records, before_);
    return;
  }
  // The debug line has no line end, so the size line follows it directly.
  EXPECT_EQ(out, c.debug_line + kSizeLine);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(platform_.records, WithCustom1(*c.stored));
  EXPECT_EQ(platform_.backups, 1);

  std::string version = "old";
  CaptureStdout read_capture;
  EXPECT_EQ(NVRamHelper::ReadVersionStr(version), c.read_back);
  EXPECT_EQ(NVRamHelper::ReadVersion(), c.version_byte);
  EXPECT_EQ(read_capture.Finish(),
            "custom1 info:" + c.text + "\n" +
                "custom1 info:" + std::to_string(c.version_byte) + "\n");
  // The text is assigned even where ReadVersionStr returned 0, as for "1.2.3".
  EXPECT_EQ(version, c.text);
}

// GoogleTest builds test names from these, so each must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Texts, WriteVersionStrTest,
                         ::testing::ValuesIn(kTextCases),
                         [](const ::testing::TestParamInfo<TextCase>& info) {
                           return std::string(info.param.name);
                         });

struct StoredTextCase {
  const char* name;
  std::string record;
  std::string text;  // what ReadVersionStr assigns
  // 1 for the six and seven character texts, 0 for the shorter ones. It does not tell whether the
  // text was assigned.
  int result;
};

void PrintTo(const StoredTextCase& c, std::ostream* os) { *os << c.name; }

class ReadVersionStrTest
    : public VersionTest,
      public ::testing::WithParamInterface<StoredTextCase> {};

TEST_P(ReadVersionStrTest, AssignsTextWhateverItsLength) {
  const StoredTextCase& c = GetParam();
  SetCustom1(c.record);
  // A value that no case expects, so that the "Empty" case proves an empty text is assigned too.
  std::string version = "old";
  CaptureStdout capture;
  EXPECT_EQ(NVRamHelper::ReadVersionStr(version), c.result);
  EXPECT_EQ(capture.Finish(), "custom1 info:" + c.text + "\n");
  EXPECT_EQ(version, c.text);
  EXPECT_EQ(platform_.records, before_);
}

// "FiveChars" has a non-zero byte after its zero byte, which shows that the text ends at the first
// zero.
INSTANTIATE_TEST_SUITE_P(
    Records, ReadVersionStrTest,
    ::testing::Values(
        StoredTextCase{"Empty", std::string(7, '\0'), "", 0},
        StoredTextCase{"FiveChars", std::string("12345\0\x7f", 7), "12345", 0},
        StoredTextCase{"SixChars", std::string("654321\0", 7), "654321", 1},
        // Other software left no zero byte: at most the 7 bytes are taken.
        StoredTextCase{"NoZeroByte", "ABCDEFG", "ABCDEFG", 1}),
    [](const ::testing::TestParamInfo<StoredTextCase>& info) {
      return std::string(info.param.name);
    });

// Both operations share byte 0: '9' replaces the '1' of "123456", and the text then reads
// "923456".
TEST_F(VersionTest, TextThenByteOverlay) {
  SetCustom1(kShippedCustom1);
  std::string version;
  CaptureStdout capture;
  EXPECT_EQ(NVRamHelper::WriteVersionStr("123456"), 1);
  EXPECT_EQ(NVRamHelper::WriteVersion('9'), 1);
  EXPECT_EQ(NVRamHelper::ReadVersionStr(version), 1);
  EXPECT_EQ(capture.Finish(), std::string("str 123456 verint 123456 verlen 6") +
                                  kSizeLine + kSizeLine +
                                  "custom1 info:923456\n");
  EXPECT_EQ(platform_.records, WithCustom1(std::string("923456\0", 7)));
  EXPECT_EQ(version, "923456");
}

TEST_F(VersionTest, WritesReportFailedBackup) {
  SetCustom1(kShippedCustom1);
  // Makes both backups fail. Each write then returns 0 although its record is already changed, so
  // a 0 here does not mean that nothing was stored.
  platform_.backup_result = 0;
  CaptureStdout capture;
  EXPECT_EQ(NVRamHelper::WriteVersion(52), 0);
  EXPECT_EQ(NVRamHelper::WriteVersionStr("123456"), 0);
  EXPECT_EQ(capture.Finish(), std::string(kSizeLine) +
                                  "WriteCustom1Info,201\n" +
                                  "str 123456 verint 123456 verlen 6" +
                                  kSizeLine + "WriteCustom1Info,201\n");
  // The record is written before the backup fails.
  EXPECT_EQ(platform_.records, WithCustom1(std::string("123456\0", 7)));
}

}  // namespace
}  // namespace nvram_test

// The identity operations of NVRamHelper (addresses, product-information
// text, information version) on the in-memory platform. Every record starts
// as recognisable non-zero filler, and after a write the whole record is
// compared, so a write that touches one byte too many shows.
#include "mw/utils/NVRamHelper"

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <map>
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

// Overwrites in place, so the length stays the same as long as `part` ends within `bytes`; a part
// running past the end would lengthen the record and fail the comparison.
std::string Replaced(std::string bytes, size_t offset,
                     const std::string& part) {
  bytes.replace(offset, part.size(), part);
  return bytes;
}

using IdentityTest = FilledRecordsTest;

// --- Addresses --------------------------------------------------------------

struct AddressOp {
  const char* name;
  int lid;
  size_t offset;  // of the address in the record
  // Selects which of the two pointers below is called; the other one is null.
  bool is_write;
  int (*read)(char*, int);
  int (*write)(const char*, int);
};

// Reads and writes share one table, so each size check below runs over both kinds of operation for
// both addresses.
const AddressOp kAddressOps[] = {
    {"ReadWifiMac", kWifiLid, kWifiMacOffset, false, NVRamHelper::ReadWifiMac,
     nullptr},
    {"WriteWifiMac", kWifiLid, kWifiMacOffset, true, nullptr,
     NVRamHelper::WriteWifiMac},
    {"ReadBtAddr", kBtLid, kBtAddrOffset, false, NVRamHelper::ReadBtAddr,
     nullptr},
    {"WriteBtAddr", kBtLid, kBtAddrOffset, true, nullptr,
     NVRamHelper::WriteBtAddr},
};

// Relies on the row's is_write matching its non-null pointer, as a mismatch would call through
// null.
int CallAddressOp(const AddressOp& op, char* buffer, int size) {
  return op.is_write ? op.write(buffer, size) : op.read(buffer, size);
}

struct AddressCase {
  // Points into kAddressOps, whose static storage outlives the generated cases.
  const AddressOp* op;
  int size;
};

void PrintTo(const AddressCase& c, std::ostream* os) {
  *os << c.op->name << " size " << c.size;
}

// Test names may hold only letters, digits and underscores, so a minus sign is spelled out: size
// -1 on ReadBtAddr gives "ReadBtAddr_SizeMinus1".
std::string AddressCaseName(const ::testing::TestParamInfo<AddressCase>& info) {
  return std::string(info.param.op->name) + "_Size" +
         (info.param.size < 0 ? "Minus" + std::to_string(-info.param.size)
                              : std::to_string(info.param.size));
}

// The address handed to the write operations; the rest of the 32-byte
// buffer holds other bytes that must never reach a record.
const char kNewAddress[6] = {
    0x10, 0x2f, 0x00, static_cast<char>(0xa0), static_cast<char>(0xff), 0x07};

// The fixture already derives from the gtest base class, so the parameter comes in through
// WithParamInterface rather than TestWithParam, which would bring in a second base.
class AddressTransferTest : public IdentityTest,
                            public ::testing::WithParamInterface<AddressCase> {
};

// Runs with sizes 6 and 32 and expects the same outcome for both: the size says how much room the
// buffer has, not how many bytes to move.
TEST_P(AddressTransferTest, MovesExactlySixBytes) {
  const AddressOp& op = *GetParam().op;
  char buffer[32];
  memset(buffer, 0x5a, sizeof(buffer));
  // Only the first six bytes become the address. The other 26 stay 0x5a, so a write that copied
  // `size` bytes would put 0x5a into the record after the address and fail the comparison.
  if (op.is_write) memcpy(buffer, kNewAddress, 6);
  const std::string buffer_before(buffer, sizeof(buffer));

  CaptureStdout capture;
  const int result = CallAddressOp(op, buffer, GetParam().size);
  const std::string out = capture.Finish();

  EXPECT_EQ(result, 1);
  // The record's filler from before the call, which is the source of a read and the base of the
  // expected record after a write.
  const std::string stored = before_[op.lid];
  if (op.is_write) {
    // Only the Wi-Fi write prints, and without a newline. The bytes 0xa0 and 0xff are negative
    // where char is signed, so formatting them without a cast to unsigned would show up here as
    // ffffffa0 and ffffffff.
    EXPECT_EQ(out,
              op.lid == kWifiLid ? "write wifi mac:10:2f:00:a0:ff:07" : "");
    EXPECT_EQ(std::string(buffer, sizeof(buffer)), buffer_before);
    // Compares all records, not just the one written, so a change to a neighbour is caught too.
    EXPECT_EQ(platform_.records,
              RecordsWith(op.lid, Replaced(stored, op.offset,
                                           std::string(kNewAddress, 6))));
    // A write opens its record twice, in this order: first the way a read does, then with the flag
    // false.
    EXPECT_EQ(Opens(), (std::vector<std::pair<int, bool>>{{op.lid, true},
                                                          {op.lid, false}}));
    EXPECT_EQ(platform_.backups, 1);
  } else {
    EXPECT_EQ(out, "");
    // Bytes 0 to 5 take the stored address and bytes 6 to 31 keep 0x5a, also when the caller
    // passes 32.
    EXPECT_EQ(std::string(buffer, sizeof(buffer)),
              Replaced(buffer_before, 0, stored.substr(op.offset, 6)));
    EXPECT_EQ(platform_.records, before_);
    EXPECT_EQ(Opens(), (std::vector<std::pair<int, bool>>{{op.lid, true}}));
    EXPECT_EQ(platform_.backups, 0);
  }
}

// Gives eight cases, four operations with two sizes each: 6 is the smallest size accepted, and 32
// is the whole buffer.
std::vector<AddressCase> TransferCases() {
  std::vector<AddressCase> cases;
  for (const AddressOp& op : kAddressOps) {
    cases.push_back({&op, 6});
    cases.push_back({&op, 32});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Sizes, AddressTransferTest,
                         ::testing::ValuesIn(TransferCases()), AddressCaseName);

class AddressSizeRefusedTest
    : public IdentityTest,
      public ::testing::WithParamInterface<AddressCase> {};

// The size is checked before the platform is touched: the call returns 0, prints nothing, opens no
// record and leaves the buffer as it was.
TEST_P(AddressSizeRefusedTest, OpensNothing) {
  const AddressOp& op = *GetParam().op;
  char buffer[32];
  memset(buffer, 0x5a, sizeof(buffer));

  CaptureStdout capture;
  const int result = CallAddressOp(op, buffer, GetParam().size);
  EXPECT_EQ(capture.Finish(), "");

  EXPECT_EQ(result, 0);
  EXPECT_EQ(std::string(buffer, sizeof(buffer)), std::string(32, '\x5a'));
  EXPECT_TRUE(platform_.opens.empty());
  EXPECT_EQ(platform_.records, before_);
}

std::vector<AddressCase> RefusedSizeCases() {
  std::vector<AddressCase> cases;
  for (const AddressOp& op : kAddressOps) {
    // 5 is the nearest size below the limit. -1 checks that the comparison is signed, since as an
    // unsigned value it would be huge and pass.
    for (int size : {5, 0, -1}) cases.push_back({&op, size});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(BelowSix, AddressSizeRefusedTest,
                         ::testing::ValuesIn(RefusedSizeCases()),
                         AddressCaseName);

// A failed backup turns the result into 0 for both writes, and each reports it on a line of its
// own. The Wi-Fi message has no newline, so its failure line follows directly on the same line.
TEST_F(IdentityTest, AddressWriteReportsFailedBackup) {
  platform_.backup_result = 0;
  CaptureStdout capture;
  EXPECT_EQ(NVRamHelper::WriteBtAddr(kNewAddress, 6), 0);
  EXPECT_EQ(NVRamHelper::WriteWifiMac(kNewAddress, 6), 0);
  EXPECT_EQ(capture.Finish(),
            "WriteBt,280\n"
            "write wifi mac:10:2f:00:a0:ff:07WriteWifi,354\n");
}

// --- Product-information text -----------------------------------------------

struct SplitCase {
  const char* name;
  std::string reserved;  // the field's bytes; zero-padded to 916
  // What ReadInfo returns: 1 when the text was split in full, otherwise 0.
  int result;
  std::string sn, flag, key;  // after the call; "old ..." = not assigned
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

// "SN0001:FLAG:" takes 12 characters, so the run of k's brings the text to exactly 916 bytes and
// leaves no room for a zero byte.
const std::string kNoZeroText =
    "SN0001:FLAG:" + std::string(kInfoTextSize - 12, 'k');

// A text under ten characters is not split: "ab:cd:efg" has nine and is refused, "ab:cd:efgh" has
// ten and passes. The first colon ends the serial, the second ends the flag, and the key takes the
// rest with any further colons. The serial is assigned before the second colon is looked for, so
// OneColon changes it although the result is 0.
const SplitCase kSplitCases[] = {
    {"Empty", "", 0, "old sn", "old flag", "old key"},
    {"SevenChars", "SN1:F:K", 0, "old sn", "old flag", "old key"},
    {"NineChars", "ab:cd:efg", 0, "old sn", "old flag", "old key"},
    {"TenChars", "ab:cd:efgh", 1, "ab", "cd", "efgh"},
    {"NoColon", "ABCDEFGHIJ", 0, "old sn", "old flag", "old key"},
    {"LeadingColon", ":BCDEF:HIJ", 0, "old sn", "old flag", "old key"},
    {"OneColon", "SN12345:FLAGKEY", 0, "SN12345", "old flag", "old key"},
    {"AdjacentColons", "SN12345::KEYKEY", 1, "SN12345", "", "KEYKEY"},
    {"TrailingColon", "SN12345:FLAG:", 1, "SN12345", "FLAG", ""},
    {"FourColons", "SN1:FL:K1:K2:K3", 1, "SN1", "FL", "K1:K2:K3"},
    {"TypicalRecord",
     "CDM123456789012:0123456789abcdef-0123456789ABCDEF-012:"
     "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef-1234567",
     1, "CDM123456789012", "0123456789abcdef-0123456789ABCDEF-012",
     "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef-"
     "1234567"},
    // Other software left no zero byte: the text is all 916 bytes.
    {"NoZeroByte", kNoZeroText, 1, "SN0001", "FLAG",
     std::string(kInfoTextSize - 12, 'k')},
};

class ReadInfoSplitTest : public IdentityTest,
                          public ::testing::WithParamInterface<SplitCase> {};

TEST_P(ReadInfoSplitTest, AssignsWhatTheTextHolds) {
  const SplitCase& c = GetParam();
  // After the text's zero byte the field keeps filler, which is not text.
  std::string field = c.reserved;
  // A ten-character text gets one zero byte and 905 bytes of filler, 916 in all. A text that
  // already has 916 bytes gets neither, which is the NoZeroByte case.
  if (field.size() < kInfoTextSize) {
    field.push_back('\0');
    // field.size() already counts the zero byte just added, so the field ends at exactly 916
    // bytes.
    field += Filler(kInfoTextSize - field.size(), 9);
  }
  platform_.records[kInfoLid] =
      Replaced(before_[kInfoLid], kInfoTextOffset, field);
  const std::string text = c.reserved;

  // The starting values are not empty, so an output assigned an empty string, as the flag is in
  // AdjacentColons, can be told from one left alone.
  std::string sn = "old sn", flag = "old flag", key = "old key";
  CaptureStdout capture;
  const int result = NVRamHelper::ReadInfo(sn, flag, key);
  // The text is printed whether or not it can be split, and it stops at the zero byte, so no
  // filler may appear.
  EXPECT_EQ(capture.Finish(), "product info:" + text + "\n");

  EXPECT_EQ(result, c.result);
  EXPECT_EQ(sn, c.sn);
  EXPECT_EQ(flag, c.flag);
  EXPECT_EQ(key, c.key);
  EXPECT_EQ(Opens(), (std::vector<std::pair<int, bool>>{{kInfoLid, true}}));
}

INSTANTIATE_TEST_SUITE_P(Texts, ReadInfoSplitTest,
                         ::testing::ValuesIn(kSplitCases),
                         [](const ::testing::TestParamInfo<SplitCase>& info) {
                           return std::string(info.param.name);
                         });

// Shows that WriteInfo accepts a text that ReadInfo then refuses: "SN1:F:K" has seven characters,
// fewer than the ten needed for a split.
TEST_F(IdentityTest, WriteInfoReplacesOnlyTheText) {
  CaptureStdout capture;
  EXPECT_EQ(NVRamHelper::WriteInfo("SN1", "F", "K"), 1);
  EXPECT_EQ(capture.Finish(), "");
  // The 7-character text and 909 zero bytes; barcode, IMEI and version keep
  // their bytes.
  EXPECT_EQ(platform_.records,
            RecordsWith(kInfoLid, WithInfoText(before_[kInfoLid], "SN1:F:K")));
  // The same two opens as an address write, here on the product-information record.
  EXPECT_EQ(Opens(), (std::vector<std::pair<int, bool>>{{kInfoLid, true},
                                                        {kInfoLid, false}}));
  EXPECT_EQ(platform_.backups, 1);

  // Too short to be split when read back.
  std::string sn = "old sn", flag = "old flag", key = "old key";
  // The earlier capture is already finished, so this one holds only what ReadInfo prints.
  CaptureStdout read_capture;
  EXPECT_EQ(NVRamHelper::ReadInfo(sn, flag, key), 0);
  EXPECT_EQ(read_capture.Finish(), "product info:SN1:F:K\n");
  EXPECT_EQ(sn, "old sn");
  EXPECT_EQ(flag, "old flag");
  EXPECT_EQ(key, "old key");
}

// The new text has 38 characters over an old one of 200, so the 162 bytes of x that it does not
// cover must be zeroed. Otherwise ReadInfo would take them as part of the key.
TEST_F(IdentityTest, WriteInfoOverLongerTextLeavesNoTail) {
  platform_.records[kInfoLid] =
      WithInfoText(before_[kInfoLid], std::string(200, 'x'));
  // Taken after the long text is in place, so the expected record starts from what WriteInfo
  // finds.
  const std::string prepared = platform_.records[kInfoLid];
  EXPECT_EQ(
      NVRamHelper::WriteInfo("CDM123456789012", "flag-1", "key:with:colons"),
      1);
  EXPECT_EQ(platform_.records[kInfoLid],
            WithInfoText(prepared, "CDM123456789012:flag-1:key:with:colons"));

  // Writing puts no limit on colons in the key; they come back whole because only the first two
  // colons of the text separate fields.
  std::string sn, flag, key;
  CaptureStdout capture;
  EXPECT_EQ(NVRamHelper::ReadInfo(sn, flag, key), 1);
  EXPECT_EQ(capture.Finish(),
            "product info:CDM123456789012:flag-1:key:with:colons\n");
  EXPECT_EQ(sn, "CDM123456789012");
  EXPECT_EQ(flag, "flag-1");
  EXPECT_EQ(key, "key:with:colons");
}

// The longest text accepted: 915 characters and one closing zero byte fill the 916-byte field.
TEST_F(IdentityTest, WriteInfoFillsReservedWith915Characters) {
  const std::string sn(911, 'S');  // 911 + ":F:K" = 915 characters
  CaptureStdout capture;
  EXPECT_EQ(NVRamHelper::WriteInfo(sn, "F", "K"), 1);
  EXPECT_EQ(capture.Finish(), "");
  const std::string text = sn + ":F:K";
  // Guards the arithmetic of the test itself, since a text of another length would no longer sit
  // at the limit.
  ASSERT_EQ(text.size(), 915u);
  EXPECT_EQ(platform_.records,
            RecordsWith(kInfoLid, Replaced(before_[kInfoLid], kInfoTextOffset,
                                           text + std::string(1, '\0'))));
  // The field starts at byte 108, so its last byte is 108 + 915 = 1023, which is also the last
  // byte of the record.
  EXPECT_EQ(platform_.records[kInfoLid][1023], '\0');
}

struct RefusedInfo {
  const char* name;
  std::string sn, flag, key;
};

void PrintTo(const RefusedInfo& c, std::ostream* os) { *os << c.name; }

class WriteInfoRefusedTest : public IdentityTest,
                             public ::testing::WithParamInterface<RefusedInfo> {
};

// Bad arguments are refused before any record is opened and without a message, so the result 0 is
// the only sign of the refusal.
TEST_P(WriteInfoRefusedTest, OpensNothing) {
  const RefusedInfo& c = GetParam();
  CaptureStdout capture;
  EXPECT_EQ(NVRamHelper::WriteInfo(c.sn, c.flag, c.key), 0);
  EXPECT_EQ(capture.Finish(), "");
  EXPECT_TRUE(platform_.opens.empty());
  EXPECT_EQ(platform_.records, before_);
}

// Each part must be non-empty when written, although ReadInfo accepts an empty flag or key in a
// text that is already stored.
INSTANTIATE_TEST_SUITE_P(
    Arguments, WriteInfoRefusedTest,
    ::testing::Values(RefusedInfo{"EmptySerial", "", "F", "K"},
                      RefusedInfo{"EmptyFlag", "SN1", "", "K"},
                      RefusedInfo{"EmptyKey", "SN1", "F", ""},
                      RefusedInfo{"AllEmpty", "", "", ""},
                      // 912 + ":F:K": one character more than fits.
                      RefusedInfo{"Text916", std::string(912, 'S'), "F", "K"},
                      RefusedInfo{"HugeKey", "SN1", "F",
                                  std::string(5000, 'k')}),
    [](const ::testing::TestParamInfo<RefusedInfo>& info) {
      return std::string(info.param.name);
    });

// --- Information version ----------------------------------------------------

class WriteInfoverStoredTest : public IdentityTest,
                               public ::testing::WithParamInterface<uint32_t> {
};

// Compares the whole record after the write, so the text behind the version must be unchanged,
// then reads the version back through the helper.
TEST_P(WriteInfoverStoredTest, ChangesOnlyTheVersionAndReadsBack) {
  const uint32_t version = GetParam();
  CaptureStdout capture;
  EXPECT_EQ(NVRamHelper::WriteInfover(version), 1);
  EXPECT_EQ(capture.Finish(), "");
  EXPECT_EQ(platform_.records,
            RecordsWith(kInfoLid, WithInfoVersion(before_[kInfoLid], version)));
  EXPECT_EQ(platform_.backups, 1);

  CaptureStdout read_capture;
  EXPECT_EQ(NVRamHelper::ReadInfover(), version);
  EXPECT_EQ(read_capture.Finish(),
            "info ver:" + std::to_string(version) + "\n");
}

// 1 and 999999 are the ends of the accepted range; their neighbours 0 and 1000000 are in the
// refused list below.
INSTANTIATE_TEST_SUITE_P(Versions, WriteInfoverStoredTest,
                         ::testing::Values(1u, 100001u, 123456u, 999999u));

class WriteInfoverRefusedTest : public IdentityTest,
                                public ::testing::WithParamInterface<uint32_t> {
};

TEST_P(WriteInfoverRefusedTest, OpensNothing) {
  CaptureStdout capture;
  EXPECT_EQ(NVRamHelper::WriteInfover(GetParam()), 0);
  EXPECT_EQ(capture.Finish(), "");
  EXPECT_TRUE(platform_.opens.empty());
  EXPECT_EQ(platform_.records, before_);
}

// 4294967295 is -1 when taken as a signed int, so an upper limit compared as signed would let it
// through.
INSTANTIATE_TEST_SUITE_P(Versions, WriteInfoverRefusedTest,
                         ::testing::Values(0u, 1000000u, 4294967295u));

// The version is returned unsigned but printed as a signed int: 0x80000000 comes back unchanged
// and prints as -2147483648. It is put into the record directly because WriteInfover refuses
// values of 1000000 and above.
TEST_F(IdentityTest, ReadInfoverPrintsLargeVersionSigned) {
  platform_.records[kInfoLid] = WithInfoVersion(before_[kInfoLid], 0x80000000u);
  CaptureStdout capture;
  EXPECT_EQ(NVRamHelper::ReadInfover(), 0x80000000u);
  EXPECT_EQ(capture.Finish(), "info ver:-2147483648\n");
}

// Both writes go to the same record, the text from byte 108 and the version in bytes 104 to 107.
// The second must start from the record as the first left it, or the new text would be lost.
TEST_F(IdentityTest, WriteInfoThenWriteInfoverKeepsBoth) {
  EXPECT_EQ(NVRamHelper::WriteInfo("SN0001", "FLAG", "KEY"), 1);
  EXPECT_EQ(NVRamHelper::WriteInfover(654321), 1);
  EXPECT_EQ(
      platform_.records,
      RecordsWith(kInfoLid, WithInfoVersion(WithInfoText(before_[kInfoLid],
                                                         "SN0001:FLAG:KEY"),
                                            654321)));
  // One backup for each successful write; the two are not combined.
  EXPECT_EQ(platform_.backups, 2);

  std::string sn, flag, key;
  CaptureStdout capture;
  EXPECT_EQ(NVRamHelper::ReadInfo(sn, flag, key), 1);
  EXPECT_EQ(NVRamHelper::ReadInfover(), 654321u);
  EXPECT_EQ(capture.Finish(),
            "product info:SN0001:FLAG:KEY\n"
            "info ver:654321\n");
  EXPECT_EQ(sn, "SN0001");
  EXPECT_EQ(flag, "FLAG");
  EXPECT_EQ(key, "KEY");
}

// With the record write made to fail, both operations return 0 and print the same line, result -1
// included. The records stay as they were and no backup is made, so a backup follows only a write
// that succeeded.
TEST_F(IdentityTest, InfoWriteReportsFailedRecordWrite) {
  platform_.write_script[kInfoLid].write_result = -1;
  CaptureStdout capture;
  EXPECT_EQ(NVRamHelper::WriteInfo("SN0001", "FLAG", "KEY"), 0);
  EXPECT_EQ(NVRamHelper::WriteInfover(123456), 0);
  EXPECT_EQ(capture.Finish(),
            "ret:-1,WriteProductInfo,118\n"
            "ret:-1,WriteProductInfo,118\n");
  EXPECT_EQ(platform_.records, before_);
  EXPECT_EQ(platform_.backups, 0);
}

}  // namespace
}  // namespace nvram_test

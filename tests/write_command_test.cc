// The write command "-w <product> <CONFIG_STRING>" through the built binary,
// on a record store in a temporary directory whose records were prepared
// with non-zero filler: what it prints, byte for byte, what every record
// file and the backup hold afterwards, and what "-r" then reports.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "backup_image.h"
#include "expected_text.h"
#include "identity_records.h"
#include "temp_dir.h"
#include "tool_runner.h"

namespace nvram_test {
namespace {

// ---------------------------------------------------------------------------
// Patterns as the tool prints them.

// The pattern and the size text that start every write command's output,
// with no line end between them or after them.
std::string PatternLine(const std::string& word) {
  for (int type = 0; type < kProductCount; ++type) {
    if (word == kProductWords[type]) {
      return PatternText(type) + "unsigned int size 4";
    }
  }
  ADD_FAILURE() << "no product " << word;
  return "";
}

// ---------------------------------------------------------------------------
// Identities.

constexpr char kFlag[] = "0123456789abcdefABCDEF-0123456789abc";
constexpr char kKey[] =
    "00112233-4455-6677-8899-aabbccddeeffFFEEDDCC-BBAA-9988-7766-554433221100";
static_assert(sizeof(kFlag) == 37, "flag of 36 characters");
static_assert(sizeof(kKey) == 73, "key of 72 characters");

struct Identity {
  std::string sn;
  std::string ver;
  std::string bt;
  std::string wifi;
  std::string flag;
  std::string key;

  std::string Config() const {
    return sn + "," + ver + "," + bt + "," + wifi + "," + flag + "," + key;
  }
  std::string InfoText() const { return sn + ":" + flag + ":" + key; }
};

// One valid string for a product and what it must store.
struct ProductCase {
  const char* word;
  Identity id;
  Address bt;
  Address wifi;
  uint32_t version;
};

const ProductCase kProducts[] = {
    {"vornak",
     {"QD0312345678901234", "123456", "00:1a:2b:3c:4d:5e", "00:1a:2b:3c:4d:5f",
      kFlag, kKey},
     {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e},
     {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5f},
     123456},
    {"tessil",
     {"QD04000000000001", "100001", "a0:b1:c2:d3:e4:f5", "A0:B1:C2:D3:E4:F6",
      std::string(36, '-'), kKey},
     {0xa0, 0xb1, 0xc2, 0xd3, 0xe4, 0xf5},
     {0xa0, 0xb1, 0xc2, 0xd3, 0xe4, 0xf6},
     100001},
    {"brom",
     {"QD06123456789012", "999998", "ff:ff:ff:ff:ff:fe", "01:02:03:04:05:06",
      kFlag, std::string(72, '-')},
     {0xff, 0xff, 0xff, 0xff, 0xff, 0xfe},
     {0x01, 0x02, 0x03, 0x04, 0x05, 0x06},
     999998},
    {"pelgar",
     {"PW01987654321098", "654321", "10:20:30:40:50:60", "70:80:90:a0:b0:c0",
      kFlag, kKey},
     {0x10, 0x20, 0x30, 0x40, 0x50, 0x60},
     {0x70, 0x80, 0x90, 0xa0, 0xb0, 0xc0},
     654321},
    {"zunta",
     {"HM038410K27ZTaB3xY9z", "200000", "de:ad:be:ef:00:01",
      "de:ad:be:ef:00:02", kFlag, kKey},
     {0xde, 0xad, 0xbe, 0xef, 0x00, 0x01},
     {0xde, 0xad, 0xbe, 0xef, 0x00, 0x02},
     200000},
    {"drex",
     {"471581234567890123", "300000", "02:00:00:00:00:01", "02:00:00:00:00:02",
      "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF", kKey},
     {0x02, 0x00, 0x00, 0x00, 0x00, 0x01},
     {0x02, 0x00, 0x00, 0x00, 0x00, 0x02},
     300000},
    {"sabrix",
     {"LB07555555555555", "400000", "5a:5a:5a:5a:5a:5a", "a5:a5:a5:a5:a5:a5",
      kFlag, kKey},
     {0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a},
     {0xa5, 0xa5, 0xa5, 0xa5, 0xa5, 0xa5},
     400000},
    // Upper-case hexadecimal throughout: accepted, echoed in lower case.
    {"cadmira",
     {"CDM1234567890123", "777777", "AB:CD:EF:01:23:45", "FE:DC:BA:98:76:54",
      "ABCDEF01-2345-6789-ABCD-EF0123456789",
      "ABCDEF01-2345-6789-ABCD-EF0123456789FEDCBA98-7654-3210-FEDC-"
      "BA9876543210"},
     {0xab, 0xcd, 0xef, 0x01, 0x23, 0x45},
     {0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54},
     777777},
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ProductCase& c, std::ostream* os) { *os << c.word; }

const ProductCase& Product(const std::string& word) {
  for (const ProductCase& product : kProducts) {
    if (word == product.word) return product;
  }
  abort();
}

// ---------------------------------------------------------------------------
// The store.

const char kBtFile[] = "1.bin";
const char kWifiFile[] = "42.bin";
const char kInfoFile[] = "48.bin";
const char kCustom1File[] = "62.bin";
const char kBackupFile[] = "backup.bin";

// The four records as prepared before a run: non-zero filler throughout,
// so that every byte the tool does not own is seen to keep its value.
struct Records {
  std::string bt = Filler(kBtRecordSize, 10);
  std::string wifi = Filler(kWifiRecordSize, 20);
  std::string info = Filler(kInfoRecordSize, 30);
  std::string custom1 = Filler(kCustom1RecordSize, 40);
};

void Prepare(const TempDir& store, const Records& records) {
  WriteFileOrDie(store / kBtFile, records.bt);
  WriteFileOrDie(store / kWifiFile, records.wifi);
  WriteFileOrDie(store / kInfoFile, records.info);
  WriteFileOrDie(store / kCustom1File, records.custom1);
}

// The records after the whole identity of `product` was written over
// `prior`, with `version` as the information version.
Records Written(const Records& prior, const ProductCase& product,
                uint32_t version) {
  Records records = prior;
  records.wifi = WithWifiMac(prior.wifi, product.wifi);
  records.bt = WithBtAddr(prior.bt, product.bt);
  records.info =
      WithInfoVersion(WithInfoText(prior.info, product.id.InfoText()), version);
  return records;
}

void ExpectRecords(const TempDir& store, const Records& expected) {
  EXPECT_TRUE(SameBytes(ReadFileOrDie(store / kBtFile), expected.bt))
      << kBtFile;
  EXPECT_TRUE(SameBytes(ReadFileOrDie(store / kWifiFile), expected.wifi))
      << kWifiFile;
  EXPECT_TRUE(SameBytes(ReadFileOrDie(store / kInfoFile), expected.info))
      << kInfoFile;
  EXPECT_TRUE(SameBytes(ReadFileOrDie(store / kCustom1File), expected.custom1))
      << kCustom1File;
}

// The backup holds exactly these records, in LID order.
void ExpectBackup(const TempDir& store,
                  const std::vector<std::pair<uint32_t, std::string>>& want) {
  std::vector<nvram_standin::BackupEntry> entries;
  ASSERT_TRUE(nvram_standin::DecodeBackup(ReadFileOrDie(store / kBackupFile),
                                          &entries));
  std::vector<uint32_t> lids;
  std::vector<uint32_t> want_lids;
  for (const auto& entry : entries) lids.push_back(entry.lid);
  for (const auto& entry : want) want_lids.push_back(entry.first);
  ASSERT_EQ(lids, want_lids);
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_TRUE(SameBytes(entries[i].bytes, want[i].second))
        << "backup of LID " << want[i].first;
  }
}

void ExpectBackupOf(const TempDir& store, const Records& records) {
  ExpectBackup(store, {{1, records.bt},
                       {42, records.wifi},
                       {48, records.info},
                       {62, records.custom1}});
}

const std::vector<std::string> kPreparedFiles = {kBtFile, kWifiFile, kInfoFile,
                                                 kCustom1File};
// A write takes the store lock, whose file stays in the store.
const std::vector<std::string> kFilesWithBackup = {
    ".lock", kBtFile, kWifiFile, kInfoFile, kCustom1File, kBackupFile};

// ---------------------------------------------------------------------------
// Expected outputs.

// Pattern, size text and both address echoes: the Bluetooth address first.
std::string ParsedPrefix(const std::string& word, const ProductCase& product) {
  return PatternLine(word) + AddressText(product.bt) + "\n" +
         AddressText(product.wifi) + "\n";
}

std::string WifiMacLine(const ProductCase& product) {
  return "write wifi mac:" + AddressText(product.wifi);
}

std::string SuccessOutput(const std::string& word, const ProductCase& product,
                          uint32_t version) {
  return ParsedPrefix(word, product) + WifiMacLine(product) +
         "version:" + std::to_string(version) + "Write NVRAM Success\n";
}

std::string ReadReport(const ProductCase& product, uint32_t version) {
  const Identity& id = product.id;
  const std::string ver = std::to_string(version);
  return "product info:" + id.InfoText() + "\n" + "info ver:" + ver + "\n" +
         "SN: " + id.sn + "\n" + "ver: " + ver + "\n" +
         "BTMAC: " + AddressText(product.bt) + "\n" +
         "WIFIMAC: " + AddressText(product.wifi) + "\n" + "FLAG: " + id.flag +
         "\n" + "KEY: " + id.key + "\n" + "Read NVRAM Success\n";
}

void ExpectClean(const ToolResult& result) {
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_status, 0);
}

// ---------------------------------------------------------------------------
// A valid string for every product writes the whole identity.

class ProductWriteTest : public ::testing::TestWithParam<ProductCase> {};

TEST_P(ProductWriteTest, WritesEveryRecordAndReadsItBack) {
  const ProductCase& product = GetParam();
  TempDir store;
  const Records prior;
  Prepare(store, prior);

  const ToolResult write =
      RunTool({"-w", product.word, product.id.Config()}, store.path());
  EXPECT_EQ(write.out, SuccessOutput(product.word, product, product.version));
  ExpectClean(write);

  const Records written = Written(prior, product, product.version);
  EXPECT_EQ(ListDir(store.path()), kFilesWithBackup);
  ExpectRecords(store, written);
  ExpectBackupOf(store, written);

  const ToolResult read = RunTool({"-r"}, store.path());
  EXPECT_EQ(read.out, ReadReport(product, product.version));
  ExpectClean(read);
  // Reading changes nothing.
  EXPECT_EQ(ListDir(store.path()), kFilesWithBackup);
  ExpectRecords(store, written);
  ExpectBackupOf(store, written);
}

INSTANTIATE_TEST_SUITE_P(EightProducts, ProductWriteTest,
                         ::testing::ValuesIn(kProducts),
                         [](const ::testing::TestParamInfo<ProductCase>& info) {
                           return std::string(info.param.word);
                         });

// ---------------------------------------------------------------------------
// Strings that do not match their product's pattern touch nothing.

struct NoMatchCase {
  const char* name;
  const char* word;
  std::string config;
};

Identity IdentityOf(const char* word) { return Product(word).id; }

Identity WithSn(Identity id, const std::string& sn) {
  id.sn = sn;
  return id;
}
Identity WithVer(Identity id, const std::string& ver) {
  id.ver = ver;
  return id;
}
Identity WithBt(Identity id, const std::string& bt) {
  id.bt = bt;
  return id;
}
Identity WithWifi(Identity id, const std::string& wifi) {
  id.wifi = wifi;
  return id;
}
Identity WithFlag(Identity id, const std::string& flag) {
  id.flag = flag;
  return id;
}
Identity WithKey(Identity id, const std::string& key) {
  id.key = key;
  return id;
}

std::string FiveFields(const Identity& id) {
  return id.sn + "," + id.bt + "," + id.wifi + "," + id.flag + "," + id.key;
}

std::vector<NoMatchCase> NoMatchCases() {
  const Identity cdm = IdentityOf("cadmira");
  const Identity vornak = IdentityOf("vornak");
  const Identity zunta = IdentityOf("zunta");
  return {
      {"Empty", "cadmira", ""},
      {"TrailingLineEnd", "cadmira", cdm.Config() + "\n"},
      {"TrailingBlank", "cadmira", cdm.Config() + " "},
      {"TrailingComma", "cadmira", cdm.Config() + ","},
      {"ExtraField", "cadmira", cdm.Config() + ",00"},
      {"LeadingBlank", "vornak", " " + vornak.Config()},
      {"LeadingComma", "vornak", "," + vornak.Config()},
      {"LowerCaseCdmPrefix", "cadmira",
       WithSn(cdm, "cdm1234567890123").Config()},
      {"LowerCaseQdPrefix", "vornak",
       WithSn(vornak, "qd0312345678901234").Config()},
      {"LowerCaseZuntaPrefix", "zunta",
       WithSn(zunta, "hm038410k27ztaB3xY9z").Config()},
      {"CdmElevenDigits", "cadmira", WithSn(cdm, "CDM12345678901").Config()},
      {"CdmFifteenDigits", "cadmira",
       WithSn(cdm, "CDM123456789012345").Config()},
      {"VornakElevenDigits", "vornak",
       WithSn(vornak, "QD0312345678901").Config()},
      {"VornakFifteenDigits", "vornak",
       WithSn(vornak, "QD03123456789012345").Config()},
      {"TessilThirteenDigits", "tessil",
       WithSn(IdentityOf("tessil"), "QD041234567890123").Config()},
      {"DrexTwelveDigits", "drex",
       WithSn(IdentityOf("drex"), "47158123456789012").Config()},
      {"ZuntaHyphen", "zunta", WithSn(zunta, "HM038410K27ZTaB3-Y9z").Config()},
      {"ZuntaUnderscore", "zunta",
       WithSn(zunta, "HM038410K27ZTaB3_Y9z").Config()},
      {"ZuntaSixCharacters", "zunta",
       WithSn(zunta, "HM038410K27ZTaB3xY9").Config()},
      {"VersionFiveDigits", "cadmira", WithVer(cdm, "12345").Config()},
      {"VersionSevenDigits", "cadmira", WithVer(cdm, "1234567").Config()},
      {"VersionWithSign", "sabrix",
       WithVer(IdentityOf("sabrix"), "+12345").Config()},
      {"FiveFieldsWithoutVersion", "vornak", FiveFields(vornak)},
      {"FiveFieldsForCadmira", "cadmira", FiveFields(cdm)},
      {"OtherProductsString", "vornak", cdm.Config()},
      {"BtFiveGroups", "cadmira", WithBt(cdm, "AB:CD:EF:01:23").Config()},
      {"BtOneDigitGroup", "cadmira", WithBt(cdm, "A:CD:EF:01:23:45").Config()},
      {"BtHyphens", "cadmira", WithBt(cdm, "AB-CD-EF-01-23-45").Config()},
      {"WifiSevenGroups", "cadmira",
       WithWifi(cdm, "FE:DC:BA:98:76:54:32").Config()},
      {"FlagThirtyFiveCharacters", "pelgar",
       WithFlag(IdentityOf("pelgar"), std::string(35, 'a')).Config()},
      {"FlagNotHex", "pelgar",
       WithFlag(IdentityOf("pelgar"), std::string(35, 'a') + "g").Config()},
      {"KeySeventyThreeCharacters", "brom",
       WithKey(IdentityOf("brom"), std::string(73, '-')).Config()},
  };
}

void PrintTo(const NoMatchCase& c, std::ostream* os) { *os << c.name; }

class NoMatchTest : public ::testing::TestWithParam<NoMatchCase> {};

TEST_P(NoMatchTest, PrintsNoMatchAndTouchesNoRecord) {
  const NoMatchCase& c = GetParam();
  TempDir store;
  const Records prior;
  Prepare(store, prior);

  const ToolResult result = RunTool({"-w", c.word, c.config}, store.path());
  EXPECT_EQ(result.out,
            PatternLine(c.word) + "Regex Not Match, Write NVRAM Failed\n");
  ExpectClean(result);
  EXPECT_EQ(ListDir(store.path()), kPreparedFiles);
  ExpectRecords(store, prior);
}

INSTANTIATE_TEST_SUITE_P(EdgeCases, NoMatchTest,
                         ::testing::ValuesIn(NoMatchCases()),
                         [](const ::testing::TestParamInfo<NoMatchCase>& info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// The version window: only 100001 to 999998 is written, and a version
// outside it leaves every record as it was.

struct VersionCase {
  const char* word;
  const char* ver;
  uint32_t printed;
  bool written;
};

void PrintTo(const VersionCase& c, std::ostream* os) {
  *os << c.word << " " << c.ver;
}

class VersionWindowTest : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionWindowTest, WritesAllOrNothing) {
  const VersionCase& c = GetParam();
  ProductCase product = Product(c.word);
  product.id.ver = c.ver;
  TempDir store;
  const Records prior;
  Prepare(store, prior);

  const ToolResult result =
      RunTool({"-w", c.word, product.id.Config()}, store.path());
  ExpectClean(result);
  if (c.written) {
    EXPECT_EQ(result.out, SuccessOutput(c.word, product, c.printed));
    const Records written = Written(prior, product, c.printed);
    EXPECT_EQ(ListDir(store.path()), kFilesWithBackup);
    ExpectRecords(store, written);
    ExpectBackupOf(store, written);
  } else {
    EXPECT_EQ(result.out, ParsedPrefix(c.word, product) +
                              "version:" + std::to_string(c.printed) +
                              "Write NVRAM Failed\n");
    EXPECT_EQ(ListDir(store.path()), kPreparedFiles);
    ExpectRecords(store, prior);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Boundaries, VersionWindowTest,
    ::testing::Values(VersionCase{"cadmira", "100000", 100000, false},
                      VersionCase{"vornak", "100001", 100001, true},
                      VersionCase{"sabrix", "999998", 999998, true},
                      VersionCase{"cadmira", "999999", 999999, false},
                      VersionCase{"tessil", "000001", 1, false},
                      VersionCase{"cadmira", "000000", 0, false},
                      VersionCase{"brom", "099999", 99999, false}),
    [](const ::testing::TestParamInfo<VersionCase>& info) {
      return std::string(info.param.word) + "_" + info.param.ver;
    });

// ---------------------------------------------------------------------------
// A write that fails in the middle: the later writes are still made, and
// the records hold a mix of new and prior values.

struct BrokenRecordCase {
  const char* name;
  const char* file;     // the record file of the wrong length
  std::string content;  // what it holds
  std::string write_out;
  std::string read_out;
};

std::vector<BrokenRecordCase> BrokenRecordCases() {
  const ProductCase& p = Product("cadmira");
  const Identity& id = p.id;
  const std::string prefix = ParsedPrefix("cadmira", p);
  const std::string bt = AddressText(p.bt);
  const std::string wifi = AddressText(p.wifi);
  const std::string zero = "00:00:00:00:00:00";
  const std::string info =
      "product info:" + id.InfoText() + "\n" + "info ver:777777\n";
  const std::string strings =
      "FLAG: " + id.flag + "\n" + "KEY: " + id.key + "\n";
  return {
      {"WifiRecordOneByteShort", kWifiFile, Filler(kWifiRecordSize - 1, 20),
       prefix + "ReadWifi,297\n" + "version:777777" + "Write NVRAM Failed\n",
       "ReadWifi,297\n" + info + "SN: " + id.sn + "\n" + "ver: 777777\n" +
           "BTMAC: " + bt + "\n" + "WIFIMAC: " + zero + "\n" + strings +
           "Read NVRAM Failed\n"},
      {"BtRecordOneByteLong", kBtFile, Filler(kBtRecordSize + 1, 10),
       prefix + WifiMacLine(p) + "ReadBt,220\n" + "version:777777" +
           "Write NVRAM Failed\n",
       "ReadBt,220\n" + info + "SN: " + id.sn + "\n" + "ver: 777777\n" +
           "BTMAC: " + zero + "\n" + "WIFIMAC: " + wifi + "\n" + strings +
           "Read NVRAM Failed\n"},
      {"ProductInfoOneByteShort", kInfoFile, Filler(kInfoRecordSize - 1, 30),
       prefix + WifiMacLine(p) + "ReadProductInfo,72\n" + "version:777777" +
           "ReadProductInfo,72\n" + "Write NVRAM Failed\n",
       "ReadProductInfo,72\nReadProductInfo,72\nSN: \nver: 0\nBTMAC: " + bt +
           "\n" + "WIFIMAC: " + wifi + "\n" + "FLAG: \nKEY: \n" +
           "Read NVRAM Failed\n"},
  };
}

void PrintTo(const BrokenRecordCase& c, std::ostream* os) { *os << c.name; }

class BrokenRecordTest : public ::testing::TestWithParam<BrokenRecordCase> {};

TEST_P(BrokenRecordTest, LaterWritesAreStillMade) {
  const BrokenRecordCase& c = GetParam();
  const ProductCase& product = Product("cadmira");
  TempDir store;
  const Records prior;
  Prepare(store, prior);
  WriteFileOrDie(store / c.file, c.content);

  const ToolResult write =
      RunTool({"-w", "cadmira", product.id.Config()}, store.path());
  EXPECT_EQ(write.out, c.write_out);
  ExpectClean(write);

  // The broken record keeps its bytes; the others are written and backed
  // up, and a record that is not whole stays out of the backup.
  Records expected = Written(prior, product, product.version);
  std::vector<std::pair<uint32_t, std::string>> backup;
  const std::string file = c.file;
  if (file == kBtFile) {
    expected.bt = c.content;
  } else {
    backup.push_back({1, expected.bt});
  }
  if (file == kWifiFile) {
    expected.wifi = c.content;
  } else {
    backup.push_back({42, expected.wifi});
  }
  if (file == kInfoFile) {
    expected.info = c.content;
  } else {
    backup.push_back({48, expected.info});
  }
  backup.push_back({62, prior.custom1});
  EXPECT_EQ(ListDir(store.path()), kFilesWithBackup);
  ExpectRecords(store, expected);
  ExpectBackup(store, backup);

  const ToolResult read = RunTool({"-r"}, store.path());
  EXPECT_EQ(read.out, c.read_out);
  ExpectClean(read);
}

INSTANTIATE_TEST_SUITE_P(
    WrongLength, BrokenRecordTest, ::testing::ValuesIn(BrokenRecordCases()),
    [](const ::testing::TestParamInfo<BrokenRecordCase>& info) {
      return std::string(info.param.name);
    });

// Every backup fails (its file's place is taken by a directory): each record
// is written all the same, each write reports its backup line, and the run
// ends failed.
TEST(BackupFailureTest, EveryWriteStandsAndReportsItsBackup) {
  const ProductCase& product = Product("vornak");
  TempDir store;
  const Records prior;
  Prepare(store, prior);
  ASSERT_EQ(mkdir((store / kBackupFile).c_str(), 0700), 0);

  const ToolResult write =
      RunTool({"-w", "vornak", product.id.Config()}, store.path());
  EXPECT_EQ(write.out, ParsedPrefix("vornak", product) + WifiMacLine(product) +
                           "WriteWifi,354\n" + "WriteBt,280\n" +
                           "WriteProductInfo,126\n" + "version:123456" +
                           "WriteProductInfo,126\n" + "Write NVRAM Failed\n");
  ExpectClean(write);

  const Records written = Written(prior, product, product.version);
  EXPECT_EQ(ListDir(store.path()), kFilesWithBackup);
  EXPECT_EQ(ListDir(store / kBackupFile), std::vector<std::string>{});
  ExpectRecords(store, written);

  const ToolResult read = RunTool({"-r"}, store.path());
  EXPECT_EQ(read.out, ReadReport(product, product.version));
  ExpectClean(read);
}

}  // namespace
}  // namespace nvram_test

// The write command "-w <product> <CONFIG_STRING>" through the built binary,
// on a record store in a temporary directory whose records were prepared
// with non-zero filler: what it prints, byte for byte, what every record
// file and the backup hold afterwards, and what "-r" then reports.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <iterator>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "backup_image.h"
#include "expected_output.h"
#include "identity.h"
#include "records.h"
#include "same_bytes.h"
#include "temp_dir.h"
#include "tool_runner.h"

namespace nvram_test {
namespace {

// ---------------------------------------------------------------------------
// Identities.

constexpr char kFlag[] = "0123456789abcdefABCDEF-0123456789abc";
constexpr char kKey[] =
    "00112233-4455-6677-8899-aabbccddeeffFFEEDDCC-BBAA-9988-7766-554433221100";
static_assert(sizeof(kFlag) == 37, "flag of 36 characters");
static_assert(sizeof(kKey) == 73, "key of 72 characters");

// One valid string for a product: the identity it must store, and the
// address texts it sends where they are not the lower-case form.
struct ProductCase {
  Identity id;
  const char* bt_text = nullptr;
  const char* wifi_text = nullptr;

  ConfigFields Fields() const {
    ConfigFields fields = id.Fields();
    if (bt_text != nullptr) fields.bt = bt_text;
    if (wifi_text != nullptr) fields.wifi = wifi_text;
    return fields;
  }
  std::string Config() const { return Fields().Joined(); }
};

const ProductCase kProducts[] = {
    {{PRODUCT_TYPE_VORNAK,
      "QD0312345678901234",
      123456,
      {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e},
      {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5f},
      kFlag,
      kKey}},
    {{PRODUCT_TYPE_TESSIL,
      "QD04000000000001",
      100001,
      {0xa0, 0xb1, 0xc2, 0xd3, 0xe4, 0xf5},
      {0xa0, 0xb1, 0xc2, 0xd3, 0xe4, 0xf6},
      std::string(36, '-'),
      kKey},
     nullptr,
     "A0:B1:C2:D3:E4:F6"},
    {{PRODUCT_TYPE_BROM,
      "QD06123456789012",
      999998,
      {0xff, 0xff, 0xff, 0xff, 0xff, 0xfe},
      {0x01, 0x02, 0x03, 0x04, 0x05, 0x06},
      kFlag,
      std::string(72, '-')}},
    {{PRODUCT_TYPE_PELGAR,
      "PW01987654321098",
      654321,
      {0x10, 0x20, 0x30, 0x40, 0x50, 0x60},
      {0x70, 0x80, 0x90, 0xa0, 0xb0, 0xc0},
      kFlag,
      kKey}},
    {{PRODUCT_TYPE_ZUNTA,
      "HM038410K27ZTaB3xY9z",
      200000,
      {0xde, 0xad, 0xbe, 0xef, 0x00, 0x01},
      {0xde, 0xad, 0xbe, 0xef, 0x00, 0x02},
      kFlag,
      kKey}},
    {{PRODUCT_TYPE_DREX,
      "471581234567890123",
      300000,
      {0x02, 0x00, 0x00, 0x00, 0x00, 0x01},
      {0x02, 0x00, 0x00, 0x00, 0x00, 0x02},
      "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF",
      kKey}},
    {{PRODUCT_TYPE_SABRIX,
      "LB07555555555555",
      400000,
      {0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a},
      {0xa5, 0xa5, 0xa5, 0xa5, 0xa5, 0xa5},
      kFlag,
      kKey}},
    // Upper-case hexadecimal throughout: accepted, echoed in lower case.
    {{PRODUCT_TYPE_CDM,
      "CDM1234567890123",
      777777,
      {0xab, 0xcd, 0xef, 0x01, 0x23, 0x45},
      {0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54},
      "ABCDEF01-2345-6789-ABCD-EF0123456789",
      "ABCDEF01-2345-6789-ABCD-EF0123456789FEDCBA98-7654-3210-FEDC-"
      "BA9876543210"},
     "AB:CD:EF:01:23:45",
     "FE:DC:BA:98:76:54"},
};
static_assert(std::size(kProducts) == PRODUCT_TYPE_TOTAL,
              "one valid string for every product");

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ProductCase& c, std::ostream* os) {
  *os << c.id.ProductWord();
}

const ProductCase& Product(const std::string& word) {
  for (const ProductCase& product : kProducts) {
    if (word == product.id.ProductWord()) return product;
  }
  abort();
}

// ---------------------------------------------------------------------------
// The store.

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

// The records after the whole identity `id` was written over `prior`.
Records Written(const Records& prior, const Identity& id) {
  Records records = prior;
  records.wifi = WithWifiMac(prior.wifi, id.wifi);
  records.bt = WithBtAddr(prior.bt, id.bt);
  records.info = InfoRecordWith(prior.info, id);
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
  ExpectBackup(store, {{kBtLid, records.bt},
                       {kWifiLid, records.wifi},
                       {kInfoLid, records.info},
                       {kCustom1Lid, records.custom1}});
}

const std::vector<std::string> kPreparedFiles = {kBtFile, kWifiFile, kInfoFile,
                                                 kCustom1File};
// A write takes the store lock, whose file stays in the store.
const std::vector<std::string> kFilesWithBackup = {
    kLockFile, kBtFile, kWifiFile, kInfoFile, kCustom1File, kBackupFile};

void ExpectClean(const ToolResult& result) {
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_status, 0);
}

// ---------------------------------------------------------------------------
// A valid string for every product writes the whole identity.

// Writes the product's identity over a prepared store, then reads it back,
// both runs started with `options`: what each prints, and every record and
// the backup after each.
void WriteAndReadBack(const ProductCase& product, const SpawnOptions& options) {
  TempDir store;
  const Records prior;
  Prepare(store, prior);

  const ToolResult write =
      RunTool({"-w", product.id.ProductWord(), product.Config()}, store.path(),
              options);
  EXPECT_EQ(write.out, SuccessOutput(product.id));
  ExpectClean(write);

  const Records written = Written(prior, product.id);
  EXPECT_EQ(ListDir(store.path()), kFilesWithBackup);
  ExpectRecords(store, written);
  ExpectBackupOf(store, written);

  const ToolResult read = RunTool({"-r"}, store.path(), options);
  EXPECT_EQ(read.out, ReadReport(product.id));
  ExpectClean(read);
  // Reading changes nothing.
  EXPECT_EQ(ListDir(store.path()), kFilesWithBackup);
  ExpectRecords(store, written);
  ExpectBackupOf(store, written);
}

class ProductWriteTest : public ::testing::TestWithParam<ProductCase> {};

TEST_P(ProductWriteTest, WritesEveryRecordAndReadsItBack) {
  WriteAndReadBack(GetParam(), {});
}

INSTANTIATE_TEST_SUITE_P(EveryProduct, ProductWriteTest,
                         ::testing::ValuesIn(kProducts),
                         [](const ::testing::TestParamInfo<ProductCase>& info) {
                           return info.param.id.ProductWord();
                         });

// Descriptor 0 is a descriptor like any other. With standard input closed
// it is the lowest free one, so on a store whose records are all there the
// first record the run reads, and the first temporary file it writes, get
// it (the lock file then keeps it for the rest of a write run; every read
// of a read run gets it).
TEST(ClosedStdinTest, RecordsOnDescriptorZeroAreReadAndWritten) {
  SpawnOptions options;
  options.close_stdin = true;
  WriteAndReadBack(Product("vornak"), options);
}

// ---------------------------------------------------------------------------
// Strings that do not match their product's pattern touch nothing.

struct NoMatchCase {
  const char* name;
  const char* word;
  std::string config;
};

// The fields the valid string of a product sends.
ConfigFields FieldsOf(const char* word) { return Product(word).Fields(); }

ConfigFields WithSn(ConfigFields fields, const std::string& sn) {
  fields.sn = sn;
  return fields;
}
ConfigFields WithVer(ConfigFields fields, const std::string& ver) {
  fields.ver = ver;
  return fields;
}
ConfigFields WithBt(ConfigFields fields, const std::string& bt) {
  fields.bt = bt;
  return fields;
}
ConfigFields WithWifi(ConfigFields fields, const std::string& wifi) {
  fields.wifi = wifi;
  return fields;
}
ConfigFields WithFlag(ConfigFields fields, const std::string& flag) {
  fields.flag = flag;
  return fields;
}
ConfigFields WithKey(ConfigFields fields, const std::string& key) {
  fields.key = key;
  return fields;
}

std::string FiveFields(const ConfigFields& f) {
  return f.sn + "," + f.bt + "," + f.wifi + "," + f.flag + "," + f.key;
}

std::vector<NoMatchCase> NoMatchCases() {
  const ConfigFields cdm = FieldsOf("cadmira");
  const ConfigFields vornak = FieldsOf("vornak");
  const ConfigFields zunta = FieldsOf("zunta");
  return {
      {"Empty", "cadmira", ""},
      {"TrailingLineEnd", "cadmira", cdm.Joined() + "\n"},
      {"TrailingBlank", "cadmira", cdm.Joined() + " "},
      {"TrailingComma", "cadmira", cdm.Joined() + ","},
      {"ExtraField", "cadmira", cdm.Joined() + ",00"},
      {"LeadingBlank", "vornak", " " + vornak.Joined()},
      {"LeadingComma", "vornak", "," + vornak.Joined()},
      {"LowerCaseCdmPrefix", "cadmira",
       WithSn(cdm, "cdm1234567890123").Joined()},
      {"LowerCaseQdPrefix", "vornak",
       WithSn(vornak, "qd0312345678901234").Joined()},
      {"LowerCaseZuntaPrefix", "zunta",
       WithSn(zunta, "hm038410k27ztaB3xY9z").Joined()},
      {"CdmElevenDigits", "cadmira", WithSn(cdm, "CDM12345678901").Joined()},
      {"CdmFifteenDigits", "cadmira",
       WithSn(cdm, "CDM123456789012345").Joined()},
      {"VornakElevenDigits", "vornak",
       WithSn(vornak, "QD0312345678901").Joined()},
      {"VornakFifteenDigits", "vornak",
       WithSn(vornak, "QD03123456789012345").Joined()},
      {"TessilThirteenDigits", "tessil",
       WithSn(FieldsOf("tessil"), "QD041234567890123").Joined()},
      {"DrexTwelveDigits", "drex",
       WithSn(FieldsOf("drex"), "47158123456789012").Joined()},
      {"ZuntaHyphen", "zunta", WithSn(zunta, "HM038410K27ZTaB3-Y9z").Joined()},
      {"ZuntaUnderscore", "zunta",
       WithSn(zunta, "HM038410K27ZTaB3_Y9z").Joined()},
      {"ZuntaSixCharacters", "zunta",
       WithSn(zunta, "HM038410K27ZTaB3xY9").Joined()},
      {"VersionFiveDigits", "cadmira", WithVer(cdm, "12345").Joined()},
      {"VersionSevenDigits", "cadmira", WithVer(cdm, "1234567").Joined()},
      {"VersionWithSign", "sabrix",
       WithVer(FieldsOf("sabrix"), "+12345").Joined()},
      {"FiveFieldsWithoutVersion", "vornak", FiveFields(vornak)},
      {"FiveFieldsForCadmira", "cadmira", FiveFields(cdm)},
      {"OtherProductsString", "vornak", cdm.Joined()},
      {"BtFiveGroups", "cadmira", WithBt(cdm, "AB:CD:EF:01:23").Joined()},
      {"BtOneDigitGroup", "cadmira", WithBt(cdm, "A:CD:EF:01:23:45").Joined()},
      {"BtHyphens", "cadmira", WithBt(cdm, "AB-CD-EF-01-23-45").Joined()},
      {"WifiSevenGroups", "cadmira",
       WithWifi(cdm, "FE:DC:BA:98:76:54:32").Joined()},
      {"FlagThirtyFiveCharacters", "pelgar",
       WithFlag(FieldsOf("pelgar"), std::string(35, 'a')).Joined()},
      {"FlagNotHex", "pelgar",
       WithFlag(FieldsOf("pelgar"), std::string(35, 'a') + "g").Joined()},
      {"KeySeventyThreeCharacters", "brom",
       WithKey(FieldsOf("brom"), std::string(73, '-')).Joined()},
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
  EXPECT_EQ(result.out, WriteHead(Product(c.word).id.type) +
                            "Regex Not Match, Write NVRAM Failed\n");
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
  const ProductCase& product = Product(c.word);
  const ConfigFields fields = WithVer(product.Fields(), c.ver);
  Identity id = product.id;
  id.version = c.printed;
  TempDir store;
  const Records prior;
  Prepare(store, prior);

  const ToolResult result =
      RunTool({"-w", c.word, fields.Joined()}, store.path());
  ExpectClean(result);
  if (c.written) {
    EXPECT_EQ(result.out, SuccessOutput(id));
    const Records written = Written(prior, id);
    EXPECT_EQ(ListDir(store.path()), kFilesWithBackup);
    ExpectRecords(store, written);
    ExpectBackupOf(store, written);
  } else {
    EXPECT_EQ(result.out, WriteHead(id.type) + AddressEchoes(id) +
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
  const Identity& id = Product("cadmira").id;
  const std::string prefix = WriteHead(id.type) + AddressEchoes(id);
  const std::string bt = AddressText(id.bt);
  const std::string wifi = AddressText(id.wifi);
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
       prefix + WifiMacLine(id) + "ReadBt,220\n" + "version:777777" +
           "Write NVRAM Failed\n",
       "ReadBt,220\n" + info + "SN: " + id.sn + "\n" + "ver: 777777\n" +
           "BTMAC: " + zero + "\n" + "WIFIMAC: " + wifi + "\n" + strings +
           "Read NVRAM Failed\n"},
      {"ProductInfoOneByteShort", kInfoFile, Filler(kInfoRecordSize - 1, 30),
       prefix + WifiMacLine(id) + "ReadProductInfo,72\n" + "version:777777" +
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
      RunTool({"-w", "cadmira", product.Config()}, store.path());
  EXPECT_EQ(write.out, c.write_out);
  ExpectClean(write);

  // The broken record keeps its bytes; the others are written and backed
  // up, and a record that is not whole stays out of the backup.
  Records expected = Written(prior, product.id);
  std::vector<std::pair<uint32_t, std::string>> backup;
  const std::string file = c.file;
  if (file == kBtFile) {
    expected.bt = c.content;
  } else {
    backup.push_back({kBtLid, expected.bt});
  }
  if (file == kWifiFile) {
    expected.wifi = c.content;
  } else {
    backup.push_back({kWifiLid, expected.wifi});
  }
  if (file == kInfoFile) {
    expected.info = c.content;
  } else {
    backup.push_back({kInfoLid, expected.info});
  }
  backup.push_back({kCustom1Lid, prior.custom1});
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
      RunTool({"-w", "vornak", product.Config()}, store.path());
  EXPECT_EQ(write.out, WriteHead(product.id.type) + AddressEchoes(product.id) +
                           WifiMacLine(product.id) + "WriteWifi,354\n" +
                           "WriteBt,280\n" + "WriteProductInfo,126\n" +
                           "version:123456" + "WriteProductInfo,126\n" +
                           "Write NVRAM Failed\n");
  ExpectClean(write);

  const Records written = Written(prior, product.id);
  EXPECT_EQ(ListDir(store.path()), kFilesWithBackup);
  EXPECT_EQ(ListDir(store / kBackupFile), std::vector<std::string>{});
  ExpectRecords(store, written);

  const ToolResult read = RunTool({"-r"}, store.path());
  EXPECT_EQ(read.out, ReadReport(product.id));
  ExpectClean(read);
}

}  // namespace
}  // namespace nvram_test

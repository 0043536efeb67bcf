// The configuration string's module: the patterns built from the field and
// product tables against the tests' literal copies, the fields by name,
// the order in which the split reports its faults, and the bytes "-g" lets
// a stored value hold.
#include "config_string.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "expected_text.h"

namespace nvram_test {
namespace {

// Every product's pattern, head and tail, byte for byte as "-w" prints it.
TEST(ConfigStringTest, PatternsAreTheTestsCopies) {
  EXPECT_STREQ(PatternTail(), kPatternTail);
  for (int t = 0; t < kProductCount; ++t) {
    SCOPED_TRACE(kProductWords[t]);
    EXPECT_EQ(ProductPatternText(static_cast<PRODUCT_TYPE_T>(t)),
              PatternText(t));
  }
}

// The names "-g", "-c" and the verdict use, in the string's order; a name
// matched exactly.
TEST(ConfigStringTest, FieldsByName) {
  const char* const names[] = {"serial",       "version", "bt-address",
                               "wifi-address", "flag",    "key"};
  ASSERT_EQ(std::size(names), kConfigFieldCount);
  for (size_t i = 0; i < kConfigFieldCount; ++i) {
    SCOPED_TRACE(names[i]);
    const FieldDefinition* row = FieldNamed(names[i]);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(static_cast<size_t>(row->field), i);
    EXPECT_STREQ(row->name, names[i]);
    EXPECT_EQ(FieldNamed((std::string(names[i]) + " ").c_str()), nullptr);
    EXPECT_EQ(FieldNamed(std::string(names[i]).substr(1).c_str()), nullptr);
  }
  EXPECT_EQ(FieldNamed(""), nullptr);
  EXPECT_EQ(FieldNamed("Serial"), nullptr);
  EXPECT_EQ(FieldNamed("field-count"), nullptr);
}

// The first fault in the order the write has always checked: the split,
// the Bluetooth address, the Wi-Fi address, the version's number, then its
// window; the fields before a fault are set.
TEST(ConfigStringTest, SplitReportsTheFirstFaultInTheWritesOrder) {
  const std::string sn = "CDM123456789012", flag(36, 'a'), key(72, '-');
  const auto config = [&](const std::string& ver, const std::string& bt,
                          const std::string& wifi) {
    return sn + "," + ver + "," + bt + "," + wifi + "," + flag + "," + key;
  };
  const std::string bt = "12:34:56:78:9A:bc", wifi = "de:f0:12:34:56:78";
  struct Case {
    std::string data;
    ConfigFault fault;
  };
  const std::vector<Case> cases = {
      {config("123456", bt, wifi), ConfigFault::kNone},
      {config("123456", bt, wifi) + ",seventh", ConfigFault::kNone},
      {sn + "," + bt + "," + wifi + "," + flag + "," + key,
       ConfigFault::kFieldCount},
      {config("123456", "", wifi), ConfigFault::kFieldCount},
      {config("123456", bt, wifi).substr(0, 60), ConfigFault::kFieldCount},
      {config("x", "1:2:3:4:5", "1:2:3:4:5"), ConfigFault::kBtAddress},
      {config("x", bt, "1:2:3:4:5"), ConfigFault::kWifiAddress},
      {config("x", bt, wifi), ConfigFault::kVersionNumber},
      {config("99999999999999999999999", bt, wifi),
       ConfigFault::kVersionNumber},
      {config("100000", bt, wifi), ConfigFault::kVersionRange},
      {config("999999", bt, wifi), ConfigFault::kVersionRange},
      {config("100001", bt, wifi), ConfigFault::kNone},
      {config("999998", bt, wifi), ConfigFault::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    ParsedConfig parsed;
    EXPECT_EQ(ParseConfig(c.data.c_str(), &parsed), c.fault);
    if (c.fault == ConfigFault::kNone ||
        c.fault == ConfigFault::kVersionRange ||
        c.fault == ConfigFault::kVersionNumber) {
      EXPECT_EQ(parsed.sn, sn);
      EXPECT_EQ(parsed.flag, flag);
      EXPECT_EQ(parsed.key, key);
      EXPECT_EQ(AddressText(parsed.bt), "12:34:56:78:9a:bc");
      EXPECT_EQ(AddressText(parsed.wifi), wifi);
    }
  }
  ParsedConfig parsed;
  ASSERT_EQ(ParseConfig(config("654321", bt, wifi).c_str(), &parsed),
            ConfigFault::kNone);
  EXPECT_EQ(parsed.verint, 654321u);
}

// What "-g" lets a stored serial number (every product's serial rule:
// letters and digits) and a flag or key (hexadecimal digits and "-") hold,
// over every byte; the values the tool formats itself are not examined.
TEST(ConfigStringTest, StoredBytesOfEachField) {
  for (int b = 0; b < 256; ++b) {
    const auto c = static_cast<unsigned char>(b);
    SCOPED_TRACE(b);
    const bool digit = c >= '0' && c <= '9';
    const bool hex = digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    const bool alnum =
        digit || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    EXPECT_EQ(IsStoredByte(FieldRow(ConfigField::kSerial).stored_bytes, c),
              alnum);
    for (const ConfigField field : {ConfigField::kFlag, ConfigField::kKey}) {
      EXPECT_EQ(IsStoredByte(FieldRow(field).stored_bytes, c), hex || c == '-');
    }
  }
}

}  // namespace
}  // namespace nvram_test

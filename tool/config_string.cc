// The configuration string's fields, patterns, split and check faults.
#include "config_string.h"

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "secret_wipe.h"

namespace {

// Information versions outside this window are not written.
constexpr uint32_t kVersionFirst = 100001;
constexpr uint32_t kVersionLast = 999998;

// A heap copy of a text for strtok_r to cut up, wiped and released with its
// owner: it may hold the key.
struct WipeAndFree {
  void operator()(char* text) const {
    WipeBytes(text, strlen(text));
    free(text);
  }
};
using TokenCopy = std::unique_ptr<char, WipeAndFree>;

TokenCopy CopyForTokens(const char* text) { return TokenCopy(strdup(text)); }

// Converts six colon-separated hexadecimal groups into six bytes, printing
// nothing. Consecutive colons count as one separator; each group keeps the
// low 8 bits of what strtol() makes of it, and groups after the sixth are
// ignored. Returns false when there are fewer than six groups, or when the
// working copy cannot be made.
bool ConvertMAC(const std::string& macStr, unsigned char* macBit) {
  const TokenCopy tmpdata = CopyForTokens(macStr.c_str());
  if (!tmpdata) return false;
  char* saveptr = nullptr;
  int index = 0;
  for (char* token = strtok_r(tmpdata.get(), ":", &saveptr); token != nullptr;
       token = strtok_r(nullptr, ":", &saveptr)) {
    macBit[index] = static_cast<unsigned char>(strtol(token, nullptr, 16));
    if (++index == kAddressSize) return true;
  }
  return false;
}

// Splits `data` into its six comma-separated fields. Consecutive commas
// count as one separator, so an empty field moves the later ones up; fields
// after the sixth are ignored.
bool SplitFields(const char* data, std::string (&fields)[kConfigFieldCount]) {
  const TokenCopy tmpdata = CopyForTokens(data);
  if (!tmpdata) return false;
  char* saveptr = nullptr;
  char* start = tmpdata.get();
  for (std::string& field : fields) {
    const char* token = strtok_r(start, ",", &saveptr);
    if (token == nullptr) return false;
    field = token;
    start = nullptr;
  }
  return true;
}

// An address that was never stored: all six bytes zero, as a record made
// afresh holds it.
bool IsZeroAddress(const unsigned char* bits) {
  static const unsigned char kZero[kAddressSize] = {};
  return memcmp(bits, kZero, sizeof(kZero)) == 0;
}

bool PrintText(const std::string& text, std::string* value) {
  *value = text;
  return !value->empty();
}

bool PrintAddress(const unsigned char* bits, std::string* value) {
  *value = AddressText(bits);
  return !IsZeroAddress(bits);
}

// The order in which the write has always converted the fields, and so
// which fault it reports first and which address echoes come before it.
constexpr ConfigField kConversionOrder[] = {
    ConfigField::kSerial,    ConfigField::kFlag,        ConfigField::kKey,
    ConfigField::kBtAddress, ConfigField::kWifiAddress, ConfigField::kVersion,
};
static_assert(std::size(kConversionOrder) == kConfigFieldCount,
              "every field is converted");

// The rule of `field` in product `type`'s pattern.
std::string FieldRule(PRODUCT_TYPE_T type, ConfigField field) {
  const char* rule = FieldRow(field).rule;
  return rule != nullptr ? rule : kProductTable[type].serial_rule;
}

}  // namespace

namespace config_field_functions {

ConfigFault ParseText(const std::string& text, ParsedConfig* parsed) {
  parsed->sn = text;
  return ConfigFault::kNone;
}

ConfigFault ParseFlag(const std::string& text, ParsedConfig* parsed) {
  parsed->flag = text;
  return ConfigFault::kNone;
}

ConfigFault ParseKey(const std::string& text, ParsedConfig* parsed) {
  parsed->key = text;
  return ConfigFault::kNone;
}

ConfigFault ParseBtAddress(const std::string& text, ParsedConfig* parsed) {
  return ConvertMAC(text, parsed->bt) ? ConfigFault::kNone
                                      : ConfigFault::kBtAddress;
}

ConfigFault ParseWifiAddress(const std::string& text, ParsedConfig* parsed) {
  return ConvertMAC(text, parsed->wifi) ? ConfigFault::kNone
                                        : ConfigFault::kWifiAddress;
}

// Converted as std::stoul does in base 10, keeping the low 32 bits: no
// digits, or a value too large for an unsigned long, is no number.
ConfigFault ParseVersion(const std::string& text, ParsedConfig* parsed) {
  try {
    parsed->verint = static_cast<uint32_t>(std::stoul(text, nullptr, 10));
  } catch (const std::logic_error&) {
    return ConfigFault::kVersionNumber;
  }
  if (parsed->verint < kVersionFirst || parsed->verint > kVersionLast) {
    return ConfigFault::kVersionRange;
  }
  return ConfigFault::kNone;
}

bool PrintSerial(const IdentityRead& id, std::string* value) {
  return PrintText(id.sn, value);
}

bool PrintVersion(const IdentityRead& id, std::string* value) {
  // Signed, as the read report prints it. Never 0 here: a version of 0
  // fails the whole read.
  *value = std::to_string(static_cast<int>(id.ver));
  return id.ver != 0;
}

bool PrintBtAddress(const IdentityRead& id, std::string* value) {
  return PrintAddress(id.btmac_bits, value);
}

bool PrintWifiAddress(const IdentityRead& id, std::string* value) {
  return PrintAddress(id.wifimac_bits, value);
}

bool PrintFlag(const IdentityRead& id, std::string* value) {
  return PrintText(id.flag, value);
}

bool PrintKey(const IdentityRead& id, std::string* value) {
  return PrintText(id.key, value);
}

bool SameSerial(const IdentityRead& id, const ParsedConfig& want) {
  return id.sn == want.sn;
}

bool SameVersion(const IdentityRead& id, const ParsedConfig& want) {
  return id.ver == want.verint;
}

bool SameBtAddress(const IdentityRead& id, const ParsedConfig& want) {
  return memcmp(id.btmac_bits, want.bt, kAddressSize) == 0;
}

bool SameWifiAddress(const IdentityRead& id, const ParsedConfig& want) {
  return memcmp(id.wifimac_bits, want.wifi, kAddressSize) == 0;
}

bool SameFlag(const IdentityRead& id, const ParsedConfig& want) {
  return id.flag == want.flag;
}

bool SameKey(const IdentityRead& id, const ParsedConfig& want) {
  return id.key == want.key;
}

}  // namespace config_field_functions

ParsedConfig::~ParsedConfig() {
  WipeString(&sn);
  WipeString(&flag);
  WipeString(&key);
}

const FieldDefinition* FieldNamed(const char* name) {
  for (const FieldDefinition& row : kConfigFields) {
    if (strcmp(name, row.name) == 0) return &row;
  }
  return nullptr;
}

bool IsStoredByte(StoredBytes bytes, unsigned char c) {
  const bool digit = c >= '0' && c <= '9';
  switch (bytes) {
    case StoredBytes::kFormatted:
      return true;
    case StoredBytes::kAlphanumeric:
      return digit || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    case StoredBytes::kHexOrDash:
      return digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
             c == '-';
  }
  return false;
}

std::string ProductPatternText(PRODUCT_TYPE_T type) {
  return std::string(regex_strings[type]) + PatternTail();
}

ConfigFault ParseConfig(const char* data, ParsedConfig* parsed) {
  std::string fields[kConfigFieldCount];
  const auto wipe = [&fields] {
    for (std::string& field : fields) WipeString(&field);
  };
  if (!SplitFields(data, fields)) {
    wipe();
    return ConfigFault::kFieldCount;
  }
  ConfigFault fault = ConfigFault::kNone;
  for (const ConfigField field : kConversionOrder) {
    const size_t i = static_cast<size_t>(field);
    fault = kConfigFields[i].parse(fields[i], parsed);
    if (fault != ConfigFault::kNone) break;
  }
  wipe();
  return fault;
}

std::string AddressText(const unsigned char* bits) {
  // As "%02x:%02x:%02x:%02x:%02x:%02x" prints it, without printf's reading
  // of a format: each of the station's runs formats six addresses.
  static const char kHex[] = "0123456789abcdef";
  constexpr size_t kBytes = kAddressSize;
  std::string text(3 * kBytes - 1, ':');
  for (size_t i = 0; i < kBytes; ++i) {
    text[3 * i] = kHex[bits[i] >> 4];
    text[3 * i + 1] = kHex[bits[i] & 0x0f];
  }
  return text;
}

bool MatchesProductPattern(PRODUCT_TYPE_T type, const char* data,
                           std::string* regex_error) {
  regex_error->clear();
  try {
    return SearchProductPattern(type, data);
  } catch (const std::regex_error& e) {
    *regex_error = e.what();
    return false;
  }
}

std::string FirstFailingField(PRODUCT_TYPE_T type, const std::string& data) {
  size_t commas = 0;
  for (const char c : data) commas += c == ',' ? 1 : 0;
  if (commas != kConfigFieldCount - 1) return "field-count";
  try {
    size_t at = 0;
    for (const FieldDefinition& row : kConfigFields) {
      const size_t comma = data.find(',', at);
      if (!WholeMatchesRule(FieldRule(type, row.field),
                            data.substr(at, comma - at))) {
        return row.name;
      }
      at = comma + 1;
    }
  } catch (const std::regex_error&) {
    return FieldRow(ConfigField::kSerial).name;  // the product's own rule
  }
  return std::string();
}

CheckResult FaultResult(CheckFault fault) {
  CheckResult result;
  result.fault = fault;
  const char* word = kCheckFaultTexts[static_cast<size_t>(fault)].word;
  if (word != nullptr) result.word = word;
  return result;
}

std::string CheckFaultReason(const CheckResult& result) {
  const char* text = kCheckFaultTexts[static_cast<size_t>(result.fault)].text;
  if (result.fault == CheckFault::kVersionRange) {
    return "version:" + std::to_string(result.version) + text;
  }
  return text;
}

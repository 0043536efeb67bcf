// The configuration string "serial,version,bt-address,wifi-address,flag,key"
// in one place: the table of its six fields (the name "-g" and the verdict
// give each, its piece of the pattern, how it is parsed, printed and
// compared with a read-back, and the bytes a stored value may hold), the
// product patterns built from that table and the product table
// (regex_strings and the common tail), the one compile of a pattern, the
// split and conversion of a string, and the check's faults with their
// words and texts.
//
// A field is defined by its enumerator in ConfigField and its row in
// kConfigFields; what it does by its row's functions (config_string.cc).
#ifndef NVRAM_HELPER_CONFIG_STRING_H_
#define NVRAM_HELPER_CONFIG_STRING_H_

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <iterator>
#include <regex>
#include <string>

#include "byte_regex_traits.h"
#include "front_end.h"
#include "product_table.h"

constexpr int kAddressSize = 6;

// The fields, in the order of the string.
enum class ConfigField {
  kSerial,
  kVersion,
  kBtAddress,
  kWifiAddress,
  kFlag,
  kKey,
};
constexpr size_t kConfigFieldCount = 6;

// Why a string cannot be written as it splits, in the order the write
// checks: the split, both addresses, then the version.
enum class ConfigFault {
  kNone,
  kFieldCount,     // fewer than six fields (empty ones skipped)
  kBtAddress,      // fewer than six groups
  kWifiAddress,    // fewer than six groups
  kVersionNumber,  // no number, or too large for an unsigned long
  kVersionRange,   // outside 100001 to 999998
};

// A configuration string split and converted, as the write takes it. The
// serial number, flag and key are wiped when it ends; it is not copied.
struct ParsedConfig {
  ParsedConfig() = default;
  ParsedConfig(const ParsedConfig&) = delete;
  ParsedConfig& operator=(const ParsedConfig&) = delete;
  ~ParsedConfig();

  std::string sn, flag, key;
  unsigned char bt[kAddressSize] = {};
  unsigned char wifi[kAddressSize] = {};
  uint32_t verint = 0;
};

// The bytes a stored value of a field may hold, as "-g" prints it.
enum class StoredBytes {
  kFormatted,     // the tool prints the value from a number or from bytes
  kAlphanumeric,  // ASCII letters and digits: every product's serial rule
  kHexOrDash,     // hexadecimal digits of either case and "-"
};

struct FieldDefinition {
  ConfigField field;
  // The field's name, as "-g" takes it and as the verdict and "-c" name it.
  const char* name;
  // Its piece of the product pattern; nullptr for the serial number, whose
  // rule is the product's (kProductTable).
  const char* rule;
  // Parses the field's text into `*parsed`: kNone, or the field's fault.
  ConfigFault (*parse)(const std::string& text, ParsedConfig* parsed);
  // Its value in `id` as "-g" prints it; false when it holds nothing (an
  // all-zero address, an empty text).
  bool (*print)(const IdentityRead& id, std::string* value);
  // Whether the value read back in `id` is the one written from `want`.
  bool (*same)(const IdentityRead& id, const ParsedConfig& want);
  StoredBytes stored_bytes;
  // Shown, as read back, in the verdict of a run that passed
  // ("NAME=VALUE", in table order, after "serial=").
  bool in_verdict;
};

namespace config_field_functions {
ConfigFault ParseText(const std::string& text, ParsedConfig* parsed);
ConfigFault ParseVersion(const std::string& text, ParsedConfig* parsed);
ConfigFault ParseBtAddress(const std::string& text, ParsedConfig* parsed);
ConfigFault ParseWifiAddress(const std::string& text, ParsedConfig* parsed);
ConfigFault ParseFlag(const std::string& text, ParsedConfig* parsed);
ConfigFault ParseKey(const std::string& text, ParsedConfig* parsed);
bool PrintSerial(const IdentityRead& id, std::string* value);
bool PrintVersion(const IdentityRead& id, std::string* value);
bool PrintBtAddress(const IdentityRead& id, std::string* value);
bool PrintWifiAddress(const IdentityRead& id, std::string* value);
bool PrintFlag(const IdentityRead& id, std::string* value);
bool PrintKey(const IdentityRead& id, std::string* value);
bool SameSerial(const IdentityRead& id, const ParsedConfig& want);
bool SameVersion(const IdentityRead& id, const ParsedConfig& want);
bool SameBtAddress(const IdentityRead& id, const ParsedConfig& want);
bool SameWifiAddress(const IdentityRead& id, const ParsedConfig& want);
bool SameFlag(const IdentityRead& id, const ParsedConfig& want);
bool SameKey(const IdentityRead& id, const ParsedConfig& want);
}  // namespace config_field_functions

// The six fields, in the order of the string.
inline constexpr FieldDefinition kConfigFields[] = {
    {ConfigField::kSerial, "serial", nullptr, config_field_functions::ParseText,
     config_field_functions::PrintSerial, config_field_functions::SameSerial,
     StoredBytes::kAlphanumeric, false},
    {ConfigField::kVersion, "version", "[0-9]{6}",
     config_field_functions::ParseVersion, config_field_functions::PrintVersion,
     config_field_functions::SameVersion, StoredBytes::kFormatted, false},
    {ConfigField::kBtAddress, "bt-address",
     "(?:[0-9a-fA-F]{2}:){5}[0-9a-fA-F]{2}",
     config_field_functions::ParseBtAddress,
     config_field_functions::PrintBtAddress,
     config_field_functions::SameBtAddress, StoredBytes::kFormatted, true},
    {ConfigField::kWifiAddress, "wifi-address",
     "(?:[0-9a-fA-F]{2}:){5}[0-9a-fA-F]{2}",
     config_field_functions::ParseWifiAddress,
     config_field_functions::PrintWifiAddress,
     config_field_functions::SameWifiAddress, StoredBytes::kFormatted, true},
    {ConfigField::kFlag, "flag", "[0-9a-fA-F-]{36}",
     config_field_functions::ParseFlag, config_field_functions::PrintFlag,
     config_field_functions::SameFlag, StoredBytes::kHexOrDash, false},
    {ConfigField::kKey, "key", "[0-9a-fA-F-]{72}",
     config_field_functions::ParseKey, config_field_functions::PrintKey,
     config_field_functions::SameKey, StoredBytes::kHexOrDash, false},
};

namespace config_string_checks {

constexpr bool FieldsInOrder() {
  for (size_t i = 0; i < std::size(kConfigFields); ++i) {
    if (static_cast<size_t>(kConfigFields[i].field) != i) return false;
  }
  return true;
}

constexpr size_t TextLength(const char* text) {
  size_t n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

}  // namespace config_string_checks

static_assert(std::size(kConfigFields) == kConfigFieldCount,
              "one row of kConfigFields per field");
static_assert(config_string_checks::FieldsInOrder(),
              "row i of kConfigFields defines field i");
static_assert(kConfigFields[0].rule == nullptr &&
                  kConfigFields[0].field == ConfigField::kSerial,
              "the serial number comes first, with the product's rule");

// The row of `field`.
constexpr const FieldDefinition& FieldRow(ConfigField field) {
  return kConfigFields[static_cast<size_t>(field)];
}

// The row whose name is `name`, matched exactly; nullptr for none.
const FieldDefinition* FieldNamed(const char* name);

// Whether `c` is one of the bytes `bytes` lets a stored value hold.
bool IsStoredByte(StoredBytes bytes, unsigned char c);

// --- The product patterns ---------------------------------------------------

// A pattern head: "^(", the anchor and the opening of the group that the
// common tail closes, the product's serial rule, "," and the version's rule.
struct PatternHeadText {
  char text[48];
};

constexpr PatternHeadText BuildPatternHead(const char* serial_rule) {
  PatternHeadText head{};
  size_t n = 0;
  // A head too long for its buffer fails the build here.
  for (const char* part :
       {"^(", serial_rule, ",", FieldRow(ConfigField::kVersion).rule}) {
    for (size_t i = 0; part[i] != '\0'; ++i) head.text[n++] = part[i];
  }
  head.text[n] = '\0';
  return head;
}

constexpr std::array<PatternHeadText, PRODUCT_TYPE_TOTAL> BuildPatternHeads() {
  std::array<PatternHeadText, PRODUCT_TYPE_TOTAL> heads{};
  for (const ProductDefinition& product : kProductTable) {
    heads[product.type] = BuildPatternHead(product.serial_rule);
  }
  return heads;
}
inline constexpr std::array<PatternHeadText, PRODUCT_TYPE_TOTAL>
    kPatternHeadTexts = BuildPatternHeads();

constexpr std::array<const char*, PRODUCT_TYPE_TOTAL> PointPatternHeads() {
  std::array<const char*, PRODUCT_TYPE_TOTAL> heads{};
  for (size_t i = 0; i < PRODUCT_TYPE_TOTAL; ++i) {
    heads[i] = kPatternHeadTexts[i].text;
  }
  return heads;
}
// The pattern heads, indexed by product type.
inline constexpr std::array<const char*, PRODUCT_TYPE_TOTAL> regex_strings =
    PointPatternHeads();

// The tail every product shares: the rules of the fields after the
// version, each after a ",", the same rule twice in a row as one group
// repeated ("(?:RULE,){2}"), and the ")" and "$" that end the pattern.
// Matches 146 characters of input.
struct PatternTailText {
  char text[160];
};

constexpr PatternTailText BuildPatternTail() {
  PatternTailText tail{};
  size_t n = 0;
  // A tail too long for its buffer fails the build here.
  const auto put = [&tail, &n](const char* part) {
    for (size_t i = 0; part[i] != '\0'; ++i) tail.text[n++] = part[i];
  };
  const auto put_count = [&tail, &n](size_t count) {
    size_t scale = 1;
    while (count / scale >= 10) scale *= 10;
    for (; scale > 0; scale /= 10) {
      tail.text[n++] = static_cast<char>('0' + count / scale % 10);
    }
  };
  constexpr size_t kFirst = static_cast<size_t>(ConfigField::kVersion) + 1;
  for (size_t i = kFirst; i < kConfigFieldCount;) {
    const char* rule = kConfigFields[i].rule;
    size_t repeats = 1;
    while (
        i + repeats < kConfigFieldCount &&
        product_table_checks::SameText(rule, kConfigFields[i + repeats].rule)) {
      ++repeats;
    }
    i += repeats;
    put(",");
    if (repeats == 1) {
      put(rule);
      continue;
    }
    // Each with the comma after it, and the next field right after them;
    // the last field without one.
    const bool last = i == kConfigFieldCount;
    put("(?:");
    put(rule);
    put(",){");
    put_count(last ? repeats - 1 : repeats);
    put("}");
    put(last ? rule : kConfigFields[i++].rule);
  }
  put(")$");
  tail.text[n] = '\0';
  return tail;
}
inline constexpr PatternTailText kPatternTailText = BuildPatternTail();

constexpr const char* PatternTail() { return kPatternTailText.text; }

// Product `type`'s whole pattern, regex_strings[type] and the tail: the
// text "-w" prints.
std::string ProductPatternText(PRODUCT_TYPE_T type);

// The one compile of a pattern: ECMAScript, no further option. Throws
// std::regex_error where the pattern cannot be built. This and the two
// searches below are config_pattern.cc's, the one source that builds the
// engine's code.
using PatternRegex = ByteRegex;
PatternRegex CompilePattern(const std::string& pattern);

// Whether `data` matches product `type`'s pattern (a search: the pattern is
// anchored at both ends). Throws std::regex_error as CompilePattern.
bool SearchProductPattern(PRODUCT_TYPE_T type, const char* data);

// Whether `text` as a whole matches `rule` (a field's piece of a pattern).
// Searched with the rule anchored at both ends rather than with
// regex_match: the same engine instance as the product pattern's search,
// which keeps the device binary small. Throws std::regex_error as
// CompilePattern.
bool WholeMatchesRule(const std::string& rule, const std::string& text);

// Checks `data` against the pattern of product `type`, printing nothing.
// False when it does not match, or when the pattern cannot be built: then
// `*regex_error` holds the regex library's message.
bool MatchesProductPattern(PRODUCT_TYPE_T type, const char* data,
                           std::string* regex_error);

// The first of the six fields of `data` (split at every comma) that fails
// its rule in product `type`'s pattern, by its name in kConfigFields.
// "field-count" when `data` does not have six fields, empty when every
// field passes. For six fields, empty exactly when the pattern matches.
std::string FirstFailingField(PRODUCT_TYPE_T type, const std::string& data);

// --- The split
// ----------------------------------------------------------------

// Splits `data` at its commas and converts its fields, printing nothing:
// the first fault (in ConfigFault's order), or kNone with every member of
// `*parsed` set. Consecutive commas count as one separator, so an empty
// field moves the later ones up; fields after the sixth are ignored. Where
// an address or the version fails, the fields before it in that order are
// set. The one split of a command: the write and "-c" take its result.
ConfigFault ParseConfig(const char* data, ParsedConfig* parsed);

// An address's first six bytes as the read report prints them,
// "xx:xx:xx:xx:xx:xx" in lower case: the one formatting of an address.
std::string AddressText(const unsigned char* bits);

// --- The check's faults
// ---------------------------------------------------------

// The faults of the check ("-c", and the station's "reason="), in the order
// it finds them: the line's bytes, the product word, the fields' rules,
// then what the write would refuse.
enum class CheckFault {
  kNone,
  kTooLong,       // more than kConfigLineMax bytes before the line end
  kLines,         // no line at all, or text after the first line end
  kBadByte,       // a control byte, NUL included
  kFieldCount,    // not six comma-separated fields
  kProduct,       // a word that names no product
  kNoMatch,       // a field fails its rule: its name is the word
  kParse,         // the write cannot convert a field: its name is the word
  kVersionRange,  // the version lies outside the write's window
  kRegexError,    // the pattern cannot be built: no word
};

struct CheckFaultText {
  CheckFault fault;
  // Its reason word; nullptr where the field at fault gives it.
  const char* word;
  // The text beside the word in "-c"'s answer.
  const char* text;
};

inline constexpr CheckFaultText kCheckFaultTexts[] = {
    {CheckFault::kNone, "", ""},
    {CheckFault::kTooLong, "too-long", "Line Too Long"},
    {CheckFault::kLines, "lines", "Not One Line"},
    {CheckFault::kBadByte, "bad-byte", "Control Byte"},
    {CheckFault::kFieldCount, "field-count", "Not Six Fields"},
    {CheckFault::kProduct, "product", "Unknown Product"},
    {CheckFault::kNoMatch, nullptr, "Regex Not Match"},
    {CheckFault::kParse, nullptr, "Parse Error"},
    // After "version:" and the number.
    {CheckFault::kVersionRange, "version", " Out Of Range"},
    {CheckFault::kRegexError, "", "Parse Regex Error"},
};

namespace config_string_checks {
constexpr bool CheckFaultsInOrder() {
  for (size_t i = 0; i < std::size(kCheckFaultTexts); ++i) {
    if (static_cast<size_t>(kCheckFaultTexts[i].fault) != i) return false;
  }
  return true;
}
}  // namespace config_string_checks
static_assert(config_string_checks::CheckFaultsInOrder() &&
                  std::size(kCheckFaultTexts) ==
                      static_cast<size_t>(CheckFault::kRegexError) + 1,
              "one row of kCheckFaultTexts per check fault, in order");

// The check's answer: no fault, or the first one with what its line says.
struct CheckResult {
  CheckFault fault = CheckFault::kNone;
  // The reason word: the fault's own, or the name of the field at fault;
  // empty for kNone and kRegexError.
  std::string word;
  uint32_t version = 0;     // kVersionRange: the version given
  std::string regex_error;  // kRegexError: the regex library's message
};

// The result of `fault` whose word is its own.
CheckResult FaultResult(CheckFault fault);

// The reason beside the word in "-c"'s answer: the fault's text, for
// kVersionRange "version:N Out Of Range".
std::string CheckFaultReason(const CheckResult& result);

#endif  // NVRAM_HELPER_CONFIG_STRING_H_

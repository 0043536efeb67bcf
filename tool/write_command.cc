// The write command of "-w": checks the configuration string against its
// product's pattern and, on a match, hands it to WriteNVRAM.
#include <algorithm>
#include <array>
#include <memory>
#include <regex>
#include <string>

#include "byte_regex_traits.h"
#include "front_end.h"
#include "product_table.h"
#include "station_modes.h"
#include "tool_output.h"

namespace {

// Pattern heads, indexed by product type, from the product table.
constexpr std::array<const char*, PRODUCT_TYPE_TOTAL> PatternHeads() {
  std::array<const char*, PRODUCT_TYPE_TOTAL> heads{};
  for (const ProductDefinition& product : kProductTable) {
    heads[product.type] = product.pattern_head;
  }
  return heads;
}
constexpr std::array<const char*, PRODUCT_TYPE_TOTAL> regex_strings =
    PatternHeads();

// The rules of the common tail's fields: an address of six two-digit
// hexadecimal groups, the 36-character flag and the 72-character key.
constexpr char kAddressRule[] = "(?:[0-9a-fA-F]{2}:){5}[0-9a-fA-F]{2}";
constexpr char kFlagRule[] = "[0-9a-fA-F-]{36}";
constexpr char kKeyRule[] = "[0-9a-fA-F-]{72}";

// Common tail: Bluetooth address, Wi-Fi MAC address, flag and key; 146
// characters of input in all. Built from the field rules; its text is
// printed by "-w", byte for byte.
std::string RegexTail() {
  return std::string(",(?:") + kAddressRule + ",){2}" + kFlagRule + "," +
         kKeyRule + ")$";
}

// Product `type`'s whole pattern, built at its first use and kept for the
// process: the check and the write of one station run share it, so that it
// is built once. Throws std::regex_error where it cannot be built (then
// nothing is kept, and the next use tries again). Never destroyed: taking
// the automaton apart at exit would cost a tenth of its building.
const ByteRegex& ProductPattern(PRODUCT_TYPE_T type) {
  static auto* const built =
      new std::array<std::unique_ptr<ByteRegex>, PRODUCT_TYPE_TOTAL>();
  std::unique_ptr<ByteRegex>& pattern = (*built)[type];
  if (!pattern) {
    pattern = std::make_unique<ByteRegex>(
        std::string(regex_strings[type]) + RegexTail(), ByteRegex::ECMAScript);
  }
  return *pattern;
}

// Whether `data` matches product `type`'s pattern. The last string found
// to match is remembered, so that the write of a string its check has just
// passed does not search again.
bool SearchProductPattern(PRODUCT_TYPE_T type, const char* data) {
  static auto* const last_match = new std::string();
  static PRODUCT_TYPE_T last_type = PRODUCT_TYPE_TOTAL;
  if (type == last_type && *last_match == data) return true;
  if (!std::regex_search(data, ProductPattern(type))) return false;
  *last_match = data;
  last_type = type;
  return true;
}

// Whether `text` as a whole matches `rule`. Searched with the rule anchored
// at both ends rather than with regex_match: the same engine instance as the
// product pattern's search, which keeps the device binary small.
bool FieldMatches(const std::string& rule, const std::string& text) {
  if (text.find('\0') != std::string::npos) return false;
  return std::regex_search(
      text.c_str(), ByteRegex("^(?:" + rule + ")$", ByteRegex::ECMAScript));
}

}  // namespace

void DoWrite(PRODUCT_TYPE_T type, const char* data) {
  WriteChecked(type, data, nullptr);
}

WriteOutcome WriteChecked(PRODUCT_TYPE_T type, const char* data,
                          bool (*stop)()) {
  bool foundmatch = false;
  try {
    std::string regex_string(regex_strings[type]);
    regex_string += RegexTail();
    ToolPrintf("%s", regex_string.c_str());
    // Reads like leftover debug output, but stations parse the pattern and
    // this text, both without a line end, byte for byte: it stays.
    const int lsize = sizeof(unsigned int);
    ToolPrintf("unsigned int size %d", lsize);
    foundmatch = SearchProductPattern(type, data);
  } catch (const std::regex_error& e) {
    ToolPrintf("%sParse Regex Error, Write NVRAM Failed\n", e.what());
    return WriteOutcome::kRefused;
  }

  if (!foundmatch) {
    ToolPrintf("Regex Not Match, Write NVRAM Failed\n");
    return WriteOutcome::kRefused;
  }
  const WriteOutcome outcome = WriteIdentity(type, data, stop);
  switch (outcome) {
    case WriteOutcome::kWritten:
      ToolPrintf("Write NVRAM Success\n");
      break;
    case WriteOutcome::kFailed:
    case WriteOutcome::kRefused:
      ToolPrintf("Write NVRAM Failed\n");
      break;
    case WriteOutcome::kStopped:
      break;
  }
  return outcome;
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
  // The head is "^(", the serial number's rule, "," and the version's: the
  // last comma of the head parts them (a serial rule may hold a comma, as
  // in "{12,14}", a version rule does not).
  const std::string head = regex_strings[type];
  const size_t head_comma = head.rfind(',');
  const std::string rules[6] = {head.substr(2, head_comma - 2),
                                head.substr(head_comma + 1),
                                kAddressRule,
                                kAddressRule,
                                kFlagRule,
                                kKeyRule};
  const char* const names[6] = {"serial",       "version", "bt-address",
                                "wifi-address", "flag",    "key"};
  if (std::count(data.begin(), data.end(), ',') != 5) return "field-count";
  try {
    size_t at = 0;
    for (size_t i = 0; i < 6; ++i) {
      const size_t comma = data.find(',', at);
      if (!FieldMatches(rules[i], data.substr(at, comma - at))) {
        return names[i];
      }
      at = comma + 1;
    }
  } catch (const std::regex_error&) {
    return "serial";  // the product's own rule cannot be built
  }
  return std::string();
}

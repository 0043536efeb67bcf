// The write command of "-w": checks the configuration string against its
// product's pattern and, on a match, hands it to WriteNVRAM.
#include <array>
#include <iostream>
#include <regex>
#include <string>

#include "front_end.h"
#include "product_table.h"
#include "station_modes.h"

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

// Common tail: Bluetooth address, Wi-Fi MAC address, 36-character flag and
// 72-character key; 146 characters of input in all.
const char* const regex_tail =
    ",(?:(?:[0-9a-fA-F]{2}:){5}[0-9a-fA-F]{2},){2}[0-9a-fA-F-]{36},"
    "[0-9a-fA-F-]{72})$";

}  // namespace

void DoWrite(PRODUCT_TYPE_T type, const char* data) {
  bool foundmatch = false;
  try {
    std::string regex_string(regex_strings[type]);
    regex_string += regex_tail;
    std::cout << regex_string;
    // Reads like leftover debug output, but stations parse the pattern and
    // this text, both without a line end, byte for byte: it stays.
    const int lsize = sizeof(unsigned int);
    std::cout << "unsigned int size " << lsize;
    const std::regex re(regex_string, std::regex::ECMAScript);
    foundmatch = std::regex_search(data, re);
  } catch (const std::regex_error& e) {
    std::cout << e.what() << "Parse Regex Error, Write NVRAM Failed\n";
    return;
  }

  if (!foundmatch) {
    std::cout << "Regex Not Match, Write NVRAM Failed\n";
    return;
  }
  if (WriteNVRAM(type, data)) {
    std::cout << "Write NVRAM Success\n";
  } else {
    std::cout << "Write NVRAM Failed\n";
  }
}

bool MatchesProductPattern(PRODUCT_TYPE_T type, const char* data,
                           std::string* regex_error) {
  regex_error->clear();
  try {
    const std::regex re(std::string(regex_strings[type]) + regex_tail,
                        std::regex::ECMAScript);
    return std::regex_search(data, re);
  } catch (const std::regex_error& e) {
    *regex_error = e.what();
    return false;
  }
}

// Fuzzes the check's pattern match: the input, up to its first zero byte, is
// a configuration string, as a command line would pass it, and is matched
// against every product's pattern.
//
// Property: the check takes a string for a product exactly when the standard
// engine on its default traits, with the pattern text the write prints,
// finds a match; and the pattern always builds.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <regex>
#include <string>
#include <vector>

#include "expected_text.h"
#include "front_end.h"
#include "fuzz_support.h"
#include "station_modes.h"

namespace {

const std::vector<std::regex>* standard;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  auto* patterns = new std::vector<std::regex>();
  for (int type = 0; type < nvram_test::kProductCount; ++type) {
    patterns->emplace_back(nvram_test::PatternText(type),
                           std::regex::ECMAScript);
  }
  standard = patterns;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string config(reinterpret_cast<const char*>(data),
                           strnlen(reinterpret_cast<const char*>(data), size));
  for (int type = 0; type < nvram_test::kProductCount; ++type) {
    std::string error;
    const bool ours = MatchesProductPattern(static_cast<PRODUCT_TYPE_T>(type),
                                            config.c_str(), &error);
    if (!error.empty()) {
      nvram_fuzz::Violated(
          "the product's pattern builds",
          std::string(nvram_test::kProductWords[type]) + ": " + error);
    }
    const bool expected = std::regex_search(
        config.c_str(), (*standard)[static_cast<size_t>(type)]);
    if (ours != expected) {
      nvram_fuzz::Violated(
          "the check takes what the standard engine on its default traits "
          "takes",
          std::string(nvram_test::kProductWords[type]) + ": " +
              (ours ? "taken" : "refused") + ": " + config);
    }
  }
  return 0;
}

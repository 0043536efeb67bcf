// The verdict lines of nvram_provision, as a station reads them.
#ifndef NVRAM_TEST_EXPECTED_VERDICT_H_
#define NVRAM_TEST_EXPECTED_VERDICT_H_

#include <string>

#include "identity.h"
#include "records.h"

namespace nvram_test {

// The verdict line of `result` for a product word and a serial number,
// with `extra` fields after them; no line end.
inline std::string Verdict(const std::string& result,
                           const std::string& product,
                           const std::string& serial,
                           const std::string& extra = "") {
  std::string line =
      "result=" + result + " product=" + product + " serial=" + serial;
  if (!extra.empty()) line += " " + extra;
  return line;
}

// The addresses a passing verdict carries, as read back.
inline std::string Addresses(const Identity& id) {
  return "bt-address=" + AddressText(id.bt) +
         " wifi-address=" + AddressText(id.wifi);
}

}  // namespace nvram_test

#endif  // NVRAM_TEST_EXPECTED_VERDICT_H_

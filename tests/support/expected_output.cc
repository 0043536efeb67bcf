/*
 * Joins literal labels with an identity's values; the smaller pieces are reused in the whole
 * output of a write.
 */
#include "expected_output.h"

#include <stdint.h>

#include "expected_text.h"

namespace nvram_test {

std::string WriteHead(PRODUCT_TYPE_T type) {
  return PatternText(type) + "unsigned int size 4";
}

std::string AddressEchoes(const Identity& id) {
  return AddressText(id.bt) + "\n" + AddressText(id.wifi) + "\n";
}

std::string WifiMacLine(const Identity& id) {
  return "write wifi mac:" + AddressText(id.wifi);
}

std::string SuccessOutput(const Identity& id) {
  // Neither the head nor the Wi-Fi line ends its line, so the first address comes straight after
  // "size 4", and "version:" straight after the Wi-Fi address.
  return WriteHead(id.type) + AddressEchoes(id) + WifiMacLine(id) +
         "version:" + std::to_string(id.version) + "Write NVRAM Success\n";
}

// Version 4294967295 shows as -1 in both places here, whereas SuccessOutput prints it unsigned.
std::string ReadReport(const Identity& id) {
  // The report prints the version as a signed number.
  const std::string ver = std::to_string(static_cast<int32_t>(id.version));
  return "product info:" + id.InfoText() + "\n" + "info ver:" + ver + "\n" +
         "SN: " + id.sn + "\n" + "ver: " + ver + "\n" +
         "BTMAC: " + AddressText(id.bt) + "\n" +
         "WIFIMAC: " + AddressText(id.wifi) + "\n" + "FLAG: " + id.flag + "\n" +
         "KEY: " + id.key + "\n" + "Read NVRAM Success\n";
}

}  // namespace nvram_test

// Expected record bytes after an identity write, built from a record's
// prior bytes and the record layouts, independently of the helper's own
// structures: the Wi-Fi MAC address at bytes 4 to 9 of the 512-byte Wi-Fi
// record, the Bluetooth address at bytes 0 to 5 of the 64-byte Bluetooth
// record, and in the 1024-byte product-information record the version
// (32-bit little-endian) at byte 104 and the zero-padded text in the 916
// bytes from byte 108.
#ifndef NVRAM_TESTS_IDENTITY_RECORDS_H_
#define NVRAM_TESTS_IDENTITY_RECORDS_H_

#include <gtest/gtest.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <array>
#include <string>

namespace nvram_test {

constexpr size_t kWifiRecordSize = 512;
constexpr size_t kBtRecordSize = 64;
constexpr size_t kInfoRecordSize = 1024;
constexpr size_t kCustom1RecordSize = 7;

constexpr size_t kWifiMacOffset = 4;
constexpr size_t kBtAddrOffset = 0;
constexpr size_t kInfoVersionOffset = 104;
constexpr size_t kInfoTextOffset = 108;
constexpr size_t kInfoTextSize = 916;

using Address = std::array<uint8_t, 6>;

// "xx:xx:xx:xx:xx:xx" in lower case.
inline std::string AddressText(const Address& address) {
  char text[18];
  snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", address[0],
           address[1], address[2], address[3], address[4], address[5]);
  return text;
}

inline std::string WithAddress(std::string record, size_t offset,
                               const Address& address) {
  for (size_t i = 0; i < address.size(); ++i) {
    record.at(offset + i) = static_cast<char>(address[i]);
  }
  return record;
}

inline std::string WithWifiMac(const std::string& record,
                               const Address& address) {
  return WithAddress(record, kWifiMacOffset, address);
}

inline std::string WithBtAddr(const std::string& record,
                              const Address& address) {
  return WithAddress(record, kBtAddrOffset, address);
}

// The text, then zero bytes to the end of the 916-byte field.
inline std::string WithInfoText(std::string record, const std::string& text) {
  std::string field = text;
  field.resize(kInfoTextSize, '\0');
  record.replace(kInfoTextOffset, kInfoTextSize, field);
  return record;
}

inline std::string WithInfoVersion(std::string record, uint32_t version) {
  for (size_t i = 0; i < 4; ++i) {
    record.at(kInfoVersionOffset + i) = static_cast<char>(version >> (8 * i));
  }
  return record;
}

// Equal byte strings; on a difference, names the first offset that differs
// instead of printing both records whole.
inline ::testing::AssertionResult SameBytes(const std::string& actual,
                                            const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  if (actual.size() != expected.size()) {
    return ::testing::AssertionFailure()
           << "size " << actual.size() << ", expected " << expected.size();
  }
  size_t at = 0;
  while (actual[at] == expected[at]) ++at;
  return ::testing::AssertionFailure()
         << "byte " << at << " is "
         << static_cast<int>(static_cast<uint8_t>(actual[at])) << ", expected "
         << static_cast<int>(static_cast<uint8_t>(expected[at]));
}

}  // namespace nvram_test

#endif  // NVRAM_TESTS_IDENTITY_RECORDS_H_

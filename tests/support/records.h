// The four records the helper reads and writes, as the tests name them: LIDs,
// the file names of the host store, sizes and field offsets (from the layout
// header), the custom1 record as it ships, recognisable filler, and record
// bytes with one identity field replaced. Header-only and free of
// GoogleTest, so that the fuzz targets use it too.
#ifndef NVRAM_TESTS_RECORDS_H_
#define NVRAM_TESTS_RECORDS_H_

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <array>
#include <string>

#include "nvram_lids.h"
#include "nvram_records.h"

namespace nvram_test {

// --- LIDs -----------------------------------------------------------------

constexpr int kBtLid = AP_CFG_RDEB_FILE_BT_ADDR_LID;         // 1
constexpr int kWifiLid = AP_CFG_RDEB_FILE_WIFI_LID;          // 42
constexpr int kInfoLid = AP_CFG_REEB_PRODUCT_INFO_LID;       // 48
constexpr int kCustom1Lid = AP_CFG_CUSTOM_FILE_CUSTOM1_LID;  // 62

// --- Sizes and offsets ----------------------------------------------------

constexpr size_t kBtRecordSize = sizeof(ap_nvram_btradio_struct);   // 64
constexpr size_t kWifiRecordSize = sizeof(WIFI_CFG_PARAM_STRUCT);   // 512
constexpr size_t kInfoRecordSize = sizeof(PRODUCT_INFO);            // 1024
constexpr size_t kCustom1RecordSize = sizeof(File_Custom1_Struct);  // 7

constexpr size_t kAddressSize = 6;
// The Wi-Fi MAC address in the Wi-Fi record.
constexpr size_t kWifiMacOffset =
    offsetof(WIFI_CFG_PARAM_STRUCT, aucMacAddress);
// The Bluetooth address in the Bluetooth record.
constexpr size_t kBtAddrOffset = offsetof(ap_nvram_btradio_struct, addr);
// The information version, 32-bit little-endian, in the product information.
constexpr size_t kInfoVersionOffset = offsetof(PRODUCT_INFO, version);
// The product-information text "sn:flag:key", zero-terminated unless it
// fills the field.
constexpr size_t kInfoTextOffset = offsetof(PRODUCT_INFO, reserved);
constexpr size_t kInfoTextSize = sizeof(PRODUCT_INFO::reserved);

// --- The host store's files -----------------------------------------------

// One file per record, named by its LID.
constexpr char kBtFile[] = "1.bin";
constexpr char kWifiFile[] = "42.bin";
constexpr char kInfoFile[] = "48.bin";
constexpr char kCustom1File[] = "62.bin";
constexpr char kBackupFile[] = "backup.bin";
constexpr char kLockFile[] = ".lock";
// Temporary files start with it: ".tmp.<pid>.<n>.<target name>".
constexpr char kTempPrefix[] = ".tmp.";

inline bool IsTempFileName(const std::string& name) {
  return name.compare(0, sizeof(kTempPrefix) - 1, kTempPrefix) == 0;
}

// One record: its LID, its file and its size.
struct RecordKind {
  int lid;
  const char* file;
  size_t size;
};

// The four records, in LID order.
constexpr RecordKind kRecordKinds[] = {
    {kBtLid, kBtFile, kBtRecordSize},
    {kWifiLid, kWifiFile, kWifiRecordSize},
    {kInfoLid, kInfoFile, kInfoRecordSize},
    {kCustom1Lid, kCustom1File, kCustom1RecordSize},
};

// The custom1 record as it ships (and as a fresh store creates it); the
// other three ship as zero bytes.
inline const std::string kShippedCustom1("555555\0", 7);

// --- Record bytes ---------------------------------------------------------

// `size` bytes of recognisable non-zero filler: byte i is (seed + i) % 251 + 1.
inline std::string Filler(size_t size, int seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>((static_cast<size_t>(seed) + i) % 251 + 1);
  }
  return bytes;
}

using Address = std::array<uint8_t, kAddressSize>;

// "xx:xx:xx:xx:xx:xx" in lower case.
inline std::string AddressText(const Address& address) {
  char text[18];
  snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", address[0],
           address[1], address[2], address[3], address[4], address[5]);
  return text;
}

// The six bytes of `bytes` from `offset`.
inline Address AddressAt(const std::string& bytes, size_t offset) {
  Address address;
  for (size_t i = 0; i < address.size(); ++i) {
    address[i] = static_cast<uint8_t>(bytes.at(offset + i));
  }
  return address;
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

// The text, then zero bytes to the end of the field.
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

// The information version stored in a product-information record.
inline uint32_t InfoVersionOf(const std::string& record) {
  uint32_t version = 0;
  for (size_t i = 4; i-- > 0;) {
    version = (version << 8) |
              static_cast<uint8_t>(record.at(kInfoVersionOffset + i));
  }
  return version;
}

}  // namespace nvram_test

#endif  // NVRAM_TESTS_RECORDS_H_

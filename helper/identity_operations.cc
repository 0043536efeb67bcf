// The identity operations of NVRamHelper: Wi-Fi MAC address, Bluetooth
// address, product-information text and information version.
#include "mw/utils/NVRamHelper"

#include <string.h>

#include "library_output.h"
#include "record_functions.h"
#include "wipe.h"

namespace kelo_middleware {
namespace {

constexpr int kAddressSize = 6;
constexpr size_t kInfoTextCapacity = sizeof(PRODUCT_INFO::reserved);
// The text and its terminating zero must fit `reserved`.
constexpr size_t kInfoTextMaxLength = kInfoTextCapacity - 1;
// The shortest product-information text that ReadInfo splits.
constexpr size_t kInfoTextMinSplitLength = 10;
constexpr unsigned int kInfoVersionMax = 999999;

static_assert(sizeof(WIFI_CFG_PARAM_STRUCT::aucMacAddress) == kAddressSize,
              "Wi-Fi MAC address width");
static_assert(sizeof(ap_nvram_btradio_struct::addr) == kAddressSize,
              "Bluetooth address width");

// The product-information text: `reserved` up to its first zero byte, or all
// of it when other software left no zero byte there.
std::string InfoText(const PRODUCT_INFO& product_nvram) {
  const char* text = reinterpret_cast<const char*>(product_nvram.reserved);
  return std::string(text, strnlen(text, kInfoTextCapacity));
}

// An address field of a record: six raw bytes, first octet first.
template <typename Record>
using AddressField = uint8_t (Record::*)[kAddressSize];

// Copies the address field of a freshly read record into the first six
// bytes of `out`; `out` is untouched on failure.
template <typename Record>
int ReadAddress(int (*read_record)(Record*), AddressField<Record> field,
                char* out, int size) {
  if (size < kAddressSize) return 0;
  Record record{};
  if (!read_record(&record)) return 0;
  memcpy(out, record.*field, kAddressSize);
  return 1;
}

// Read-modify-write of the address field: every other byte of the record
// keeps its stored value.
template <typename Record>
int WriteAddress(int (*read_record)(Record*),
                 int (*write_record)(const Record*), AddressField<Record> field,
                 const char* in, int size) {
  if (size < kAddressSize) return 0;
  Record record{};
  if (!read_record(&record)) return 0;
  memcpy(record.*field, in, kAddressSize);
  return write_record(&record);
}

}  // namespace

int NVRamHelper::ReadWifiMac(char* mac, int size) {
  return ReadAddress(ReadWifi, &WIFI_CFG_PARAM_STRUCT::aucMacAddress, mac,
                     size);
}

int NVRamHelper::WriteWifiMac(const char* mac, int size) {
  return WriteAddress(ReadWifi, WriteWifi,
                      &WIFI_CFG_PARAM_STRUCT::aucMacAddress, mac, size);
}

int NVRamHelper::ReadBtAddr(char* addr, int size) {
  return ReadAddress(ReadBt, &ap_nvram_btradio_struct::addr, addr, size);
}

int NVRamHelper::WriteBtAddr(const char* addr, int size) {
  return WriteAddress(ReadBt, WriteBt, &ap_nvram_btradio_struct::addr, addr,
                      size);
}

// The record and the text hold the key and the flag: each is cleared when
// it goes out of scope, and the parts are copied into the caller's strings
// without a temporary of their own (AssignWiping).
int NVRamHelper::ReadInfo(std::string& sn, std::string& flag,
                          std::string& key) {
  PRODUCT_INFO product_nvram{};
  const nvram_posix::WipedObjectOnExit<PRODUCT_INFO> wipe_record(
      &product_nvram);
  if (!ReadProductInfo(&product_nvram)) return 0;
  std::string text = InfoText(product_nvram);
  const nvram_posix::WipedOnExit wipe_text(&text);
  LibraryPrintf("product info:%s\n", text.c_str());
  if (text.size() < kInfoTextMinSplitLength) return 0;

  const size_t first = text.find(':');
  if (first == std::string::npos || first == 0) return 0;
  nvram_posix::AssignWiping(&sn, text.data(), first);

  const size_t second = text.find(':', first + 1);
  if (second == std::string::npos) return 0;
  nvram_posix::AssignWiping(&flag, text.data() + first + 1, second - first - 1);
  nvram_posix::AssignWiping(&key, text.data() + second + 1,
                            text.size() - second - 1);
  return 1;
}

int NVRamHelper::WriteInfo(const std::string& sn, const std::string& flag,
                           const std::string& key) {
  if (sn.empty() || flag.empty() || key.empty()) return 0;
  // Made in one buffer of its size: no buffer that held a part is freed
  // on the way, and the text is cleared at the end.
  std::string text;
  const nvram_posix::WipedOnExit wipe_text(&text);
  text.reserve(sn.size() + flag.size() + key.size() + 2);
  text.append(sn).append(1, ':').append(flag).append(1, ':').append(key);
  if (text.size() > kInfoTextMaxLength) return 0;

  PRODUCT_INFO product_nvram{};
  const nvram_posix::WipedObjectOnExit<PRODUCT_INFO> wipe_record(
      &product_nvram);
  if (!ReadProductInfo(&product_nvram)) return 0;
  memset(product_nvram.reserved, 0, sizeof(product_nvram.reserved));
  memcpy(product_nvram.reserved, text.c_str(), text.size() + 1);
  return WriteProductInfo(&product_nvram);
}

unsigned int NVRamHelper::ReadInfover() {
  PRODUCT_INFO product_nvram{};
  const nvram_posix::WipedObjectOnExit<PRODUCT_INFO> wipe_record(
      &product_nvram);
  if (!ReadProductInfo(&product_nvram)) return 0;
  LibraryPrintf("info ver:%d\n", static_cast<int>(product_nvram.version));
  return product_nvram.version;
}

int NVRamHelper::WriteInfover(unsigned int version) {
  if (version == 0 || version > kInfoVersionMax) return 0;
  PRODUCT_INFO product_nvram{};
  const nvram_posix::WipedObjectOnExit<PRODUCT_INFO> wipe_record(
      &product_nvram);
  if (!ReadProductInfo(&product_nvram)) return 0;
  product_nvram.version = version;
  return WriteProductInfo(&product_nvram);
}

}  // namespace kelo_middleware

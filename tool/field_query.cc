// "-g": one identity field for the device's own scripts.
#include "mw/utils/NVRamHelper"

#include <stdio.h>
#include <string.h>

#include <iostream>
#include <string>

#include "station_modes.h"

using kelo_middleware::NVRamHelper;

namespace {

// An address as the read report prints it.
std::string AddressText(const unsigned char* bits) {
  char text[18];
  // Always 17 characters: the buffer holds them and the terminator.
  static_cast<void>(snprintf(text, sizeof(text),
                             "%02x:%02x:%02x:%02x:%02x:%02x", bits[0], bits[1],
                             bits[2], bits[3], bits[4], bits[5]));
  return text;
}

// Reads the identity with the calls the read report makes, in its order,
// and gives `field`'s value. False where the report says "Read NVRAM
// Failed": a call failed, or the stored version is 0.
bool ReadField(const std::string& field, std::string* value) {
  unsigned char wifimac_bits[32];
  unsigned char btmac_bits[32];
  memset(wifimac_bits, 0, sizeof(wifimac_bits));
  memset(btmac_bits, 0, sizeof(btmac_bits));
  std::string sn, flag, key;
  const int ret1 =
      NVRamHelper::ReadWifiMac(reinterpret_cast<char*>(wifimac_bits), 6);
  const int ret2 =
      NVRamHelper::ReadBtAddr(reinterpret_cast<char*>(btmac_bits), 6);
  const int ret3 = NVRamHelper::ReadInfo(sn, flag, key);
  const uint32_t ver = NVRamHelper::ReadInfover();
  if (ret1 == 0 || ret2 == 0 || ret3 == 0 || ver == 0) return false;
  if (field == "serial") {
    *value = sn;
  } else if (field == "version") {
    // Signed, as the read report prints it.
    *value = std::to_string(static_cast<int>(ver));
  } else if (field == "bt-address") {
    *value = AddressText(btmac_bits);
  } else if (field == "wifi-address") {
    *value = AddressText(wifimac_bits);
  } else if (field == "flag") {
    *value = flag;
  } else {
    *value = key;
  }
  return true;
}

}  // namespace

int DoGet(const char* field) {
  static const char* const kFields[] = {"serial",       "version", "bt-address",
                                        "wifi-address", "flag",    "key"};
  bool known = false;
  for (const char* name : kFields) known = known || strcmp(field, name) == 0;
  if (!known) {
    std::cerr << "nvram_helper: unknown field \"" << field
              << "\" (serial, version, bt-address, wifi-address, flag, key)\n";
    return 2;
  }
  NVRamHelper::SilenceOutput();
  std::string value;
  if (!ReadField(field, &value)) {
    std::cerr << "nvram_helper: cannot read the identity\n";
    return 1;
  }
  std::cout << value << "\n";
  return 0;
}

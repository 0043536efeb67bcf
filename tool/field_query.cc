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
  snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", bits[0],
           bits[1], bits[2], bits[3], bits[4], bits[5]);
  return text;
}

// Reads `field` with the call the read report makes for it. False when the
// call fails (a version of 0 counts as failed, as in the report).
bool ReadField(const std::string& field, std::string* value) {
  if (field == "serial" || field == "flag" || field == "key") {
    std::string sn, flag, key;
    if (NVRamHelper::ReadInfo(sn, flag, key) == 0) return false;
    *value = field == "serial" ? sn : field == "flag" ? flag : key;
    return true;
  }
  if (field == "version") {
    const uint32_t ver = NVRamHelper::ReadInfover();
    if (ver == 0) return false;
    // Signed, as the read report prints it.
    *value = std::to_string(static_cast<int>(ver));
    return true;
  }
  unsigned char bits[32];
  memset(bits, 0, sizeof(bits));
  char* const out = reinterpret_cast<char*>(bits);
  const int ret = field == "bt-address" ? NVRamHelper::ReadBtAddr(out, 6)
                                        : NVRamHelper::ReadWifiMac(out, 6);
  if (ret == 0) return false;
  *value = AddressText(bits);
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
    std::cerr << "nvram_helper: cannot read the " << field << "\n";
    return 1;
  }
  std::cout << value << "\n";
  return 0;
}

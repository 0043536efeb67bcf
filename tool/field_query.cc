// "-g": one identity field for the device's own scripts.
#include "mw/utils/NVRamHelper"

#include <stdio.h>
#include <string.h>

#include <string>

#include "station_modes.h"

using kelo_middleware::NVRamHelper;

std::string AddressText(const unsigned char* bits) {
  char text[18];
  // Always 17 characters: the buffer holds them and the terminator.
  static_cast<void>(snprintf(text, sizeof(text),
                             "%02x:%02x:%02x:%02x:%02x:%02x", bits[0], bits[1],
                             bits[2], bits[3], bits[4], bits[5]));
  return text;
}

namespace {

// An address that was never stored: all six bytes zero, as a record made
// afresh holds it.
bool IsZeroAddress(const unsigned char* bits) {
  static const unsigned char kZero[6] = {};
  return memcmp(bits, kZero, sizeof(kZero)) == 0;
}

// `field`'s value in `id`, read as "-r" reads it. False when the field holds
// nothing: an all-zero address, or an empty serial, flag or key. (The
// version is never 0 here: a version of 0 fails the whole read.)
bool FieldValue(const IdentityRead& id, const std::string& field,
                std::string* value) {
  if (field == "serial") {
    *value = id.sn;
  } else if (field == "version") {
    // Signed, as the read report prints it.
    *value = std::to_string(static_cast<int>(id.ver));
    return id.ver != 0;
  } else if (field == "bt-address") {
    *value = AddressText(id.btmac_bits);
    return !IsZeroAddress(id.btmac_bits);
  } else if (field == "wifi-address") {
    *value = AddressText(id.wifimac_bits);
    return !IsZeroAddress(id.wifimac_bits);
  } else if (field == "flag") {
    *value = id.flag;
  } else {
    *value = id.key;
  }
  return !value->empty();
}

}  // namespace

int DoGet(const char* field) {
  static const char* const kFields[] = {"serial",       "version", "bt-address",
                                        "wifi-address", "flag",    "key"};
  bool known = false;
  for (const char* name : kFields) known = known || strcmp(field, name) == 0;
  if (!known) {
    static_cast<void>(fprintf(stderr,
                              "nvram_helper: unknown field \"%s\" (serial, "
                              "version, bt-address, wifi-address, flag, key)\n",
                              field));
    return 2;
  }
  NVRamHelper::SilenceOutput();
  const IdentityRead id = ReadIdentity();
  if (!id.ok) {
    static_cast<void>(fputs("nvram_helper: cannot read the identity\n", stderr));
    return 1;
  }
  std::string value;
  if (!FieldValue(id, field, &value)) {
    static_cast<void>(fprintf(stderr, "nvram_helper: no %s is stored\n", field));
    return 1;
  }
  static_cast<void>(printf("%s\n", value.c_str()));
  return 0;
}

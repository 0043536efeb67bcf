// Reads the Wi-Fi MAC address and the information version through the
// installed NVRamHelper and compares them with the values given:
//
//   nvram_consumer <wifi-mac xx:xx:xx:xx:xx:xx> <information-version>
//
// Prints what it read; exits 0 when both match, 1 when not (or when the
// read fails), 2 on a wrong command line.
#include <stdio.h>

#include <mw/utils/NVRamHelper>
#include <string>

using kelo_middleware::NVRamHelper;

int main(int argc, char** argv) {
  if (argc != 3) {
    printf("usage: %s <wifi-mac> <information-version>\n", argv[0]);
    return 2;
  }
  char mac[6] = {};
  if (NVRamHelper::ReadWifiMac(mac, sizeof(mac)) != 1) {
    printf("consumer: ReadWifiMac failed\n");
    return 1;
  }
  char mac_text[18];
  snprintf(
      mac_text, sizeof(mac_text), "%02x:%02x:%02x:%02x:%02x:%02x",
      static_cast<unsigned char>(mac[0]), static_cast<unsigned char>(mac[1]),
      static_cast<unsigned char>(mac[2]), static_cast<unsigned char>(mac[3]),
      static_cast<unsigned char>(mac[4]), static_cast<unsigned char>(mac[5]));
  const unsigned int version = NVRamHelper::ReadInfover();

  printf("consumer: wifi mac %s, information version %u\n", mac_text, version);
  const bool match =
      argv[1] == std::string(mac_text) && argv[2] == std::to_string(version);
  printf("consumer: %s\n", match ? "match" : "MISMATCH");
  return match ? 0 : 1;
}

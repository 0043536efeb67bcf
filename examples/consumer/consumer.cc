// Reads the Wi-Fi MAC address and the information version through the
// installed NVRamHelper and compares them with the values given:
//
//   nvram_consumer [--quiet] <wifi-mac xx:xx:xx:xx:xx:xx> <information-version>
//
// Prints what it read; exits 0 when both match, 1 when not (or when the
// read fails), 2 on a wrong command line. The library prints its own lines
// on standard output ("info ver:..." here, and a diagnostic line for a
// record it cannot read); --quiet silences it first, so that only the
// program's own lines remain, as a service whose standard output goes to
// the system log wants.
#include <stdio.h>
#include <string.h>

#include <mw/utils/NVRamHelper>
#include <string>

using kelo_middleware::NVRamHelper;

int main(int argc, char** argv) {
  const bool quiet = argc == 4 && strcmp(argv[1], "--quiet") == 0;
  if (argc != 3 && !quiet) {
    printf("usage: %s [--quiet] <wifi-mac> <information-version>\n", argv[0]);
    return 2;
  }
  // Chosen once, before the first operation (library version 1.1).
  if (quiet) NVRamHelper::SilenceOutput();
  const std::string want_mac = argv[argc - 2];
  const std::string want_version = argv[argc - 1];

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
  // The information version: what nvram_helper -r prints as "ver:" (not
  // ReadVersion, a byte of another record). 0 means not read, or never
  // written.
  const unsigned int version = NVRamHelper::ReadInfover();

  printf("consumer: wifi mac %s, information version %u\n", mac_text, version);
  const bool match =
      want_mac == mac_text && want_version == std::to_string(version);
  printf("consumer: %s\n", match ? "match" : "MISMATCH");
  return match ? 0 : 1;
}

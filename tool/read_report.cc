// The read report of "-r".
#include "mw/utils/NVRamHelper"

#include <stdio.h>
#include <string.h>

#include <iostream>
#include <string>

#include "front_end.h"

using kelo_middleware::NVRamHelper;

void DoRead() {
  unsigned char wifimac_bits[32];
  unsigned char btmac_bits[32];
  memset(wifimac_bits, 0, sizeof(wifimac_bits));
  memset(btmac_bits, 0, sizeof(btmac_bits));
  std::string sn;
  std::string flag;
  std::string key;

  // All four reads run, whatever the earlier ones gave.
  const int ret1 =
      NVRamHelper::ReadWifiMac(reinterpret_cast<char*>(wifimac_bits), 6);
  const int ret2 =
      NVRamHelper::ReadBtAddr(reinterpret_cast<char*>(btmac_bits), 6);
  const int ret3 = NVRamHelper::ReadInfo(sn, flag, key);
  const uint32_t ver = NVRamHelper::ReadInfover();

  printf("SN: %s\n", sn.c_str());
  // Printed signed, as stations have always parsed it.
  printf("ver: %d\n", static_cast<int>(ver));
  printf("BTMAC: %02x:%02x:%02x:%02x:%02x:%02x\n", btmac_bits[0], btmac_bits[1],
         btmac_bits[2], btmac_bits[3], btmac_bits[4], btmac_bits[5]);
  printf("WIFIMAC: %02x:%02x:%02x:%02x:%02x:%02x\n", wifimac_bits[0],
         wifimac_bits[1], wifimac_bits[2], wifimac_bits[3], wifimac_bits[4],
         wifimac_bits[5]);
  printf("FLAG: %s\n", flag.c_str());
  printf("KEY: %s\n", key.c_str());

  // A stored version of 0 counts as a failed read.
  if (ret1 != 0 && ret2 != 0 && ret3 != 0 && ver != 0) {
    std::cout << "Read NVRAM Success\n";
  } else {
    std::cout << "Read NVRAM Failed\n";
  }
}

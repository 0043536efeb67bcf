// The read report of "-r", and the identity reads it shares with "-g".
#include "mw/utils/NVRamHelper"

#include <stdio.h>
#include <string.h>

#include <iostream>
#include <string>

#include "front_end.h"

using kelo_middleware::NVRamHelper;

IdentityRead ReadIdentity() {
  IdentityRead id;
  memset(id.wifimac_bits, 0, sizeof(id.wifimac_bits));
  memset(id.btmac_bits, 0, sizeof(id.btmac_bits));

  // All four reads run, whatever the earlier ones gave.
  const int ret1 =
      NVRamHelper::ReadWifiMac(reinterpret_cast<char*>(id.wifimac_bits), 6);
  const int ret2 =
      NVRamHelper::ReadBtAddr(reinterpret_cast<char*>(id.btmac_bits), 6);
  const int ret3 = NVRamHelper::ReadInfo(id.sn, id.flag, id.key);
  id.ver = NVRamHelper::ReadInfover();
  // A stored version of 0 counts as a failed read.
  id.ok = ret1 != 0 && ret2 != 0 && ret3 != 0 && id.ver != 0;
  return id;
}

void DoRead() {
  const IdentityRead id = ReadIdentity();

  printf("SN: %s\n", id.sn.c_str());
  // Printed signed, as stations have always parsed it.
  printf("ver: %d\n", static_cast<int>(id.ver));
  printf("BTMAC: %02x:%02x:%02x:%02x:%02x:%02x\n", id.btmac_bits[0],
         id.btmac_bits[1], id.btmac_bits[2], id.btmac_bits[3], id.btmac_bits[4],
         id.btmac_bits[5]);
  printf("WIFIMAC: %02x:%02x:%02x:%02x:%02x:%02x\n", id.wifimac_bits[0],
         id.wifimac_bits[1], id.wifimac_bits[2], id.wifimac_bits[3],
         id.wifimac_bits[4], id.wifimac_bits[5]);
  printf("FLAG: %s\n", id.flag.c_str());
  printf("KEY: %s\n", id.key.c_str());

  if (id.ok) {
    std::cout << "Read NVRAM Success\n";
  } else {
    std::cout << "Read NVRAM Failed\n";
  }
}

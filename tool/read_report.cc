// The read report of "-r", and the identity reads it shares with "-g".
#include "mw/utils/NVRamHelper"

#include <stdio.h>
#include <string.h>

#include <string>

#include "front_end.h"
#include "tool_output.h"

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

void DoRead() { PrintReadReport(ReadIdentity()); }

void PrintReadReport(const IdentityRead& id) {
  ToolPrintf("SN: %s\n", id.sn.c_str());
  // Printed signed, as stations have always parsed it.
  ToolPrintf("ver: %d\n", static_cast<int>(id.ver));
  ToolPrintf("BTMAC: %02x:%02x:%02x:%02x:%02x:%02x\n", id.btmac_bits[0],
         id.btmac_bits[1], id.btmac_bits[2], id.btmac_bits[3], id.btmac_bits[4],
         id.btmac_bits[5]);
  ToolPrintf("WIFIMAC: %02x:%02x:%02x:%02x:%02x:%02x\n", id.wifimac_bits[0],
         id.wifimac_bits[1], id.wifimac_bits[2], id.wifimac_bits[3],
         id.wifimac_bits[4], id.wifimac_bits[5]);
  ToolPrintf("FLAG: %s\n", id.flag.c_str());
  ToolPrintf("KEY: %s\n", id.key.c_str());

  ToolPrintf(id.ok ? "Read NVRAM Success\n" : "Read NVRAM Failed\n");
}

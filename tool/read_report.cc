// The read report of "-r", and the identity reads it shares with "-g".
#include "mw/utils/NVRamHelper"

#include <stdio.h>
#include <string.h>

#include <string>

#include "config_string.h"
#include "front_end.h"
#include "secret_wipe.h"
#include "tool_output.h"

using kelo_middleware::NVRamHelper;

IdentityRead::~IdentityRead() {
  WipeString(&flag);
  WipeString(&key);
}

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
  ToolPrintf("BTMAC: %s\n", AddressText(id.btmac_bits).c_str());
  ToolPrintf("WIFIMAC: %s\n", AddressText(id.wifimac_bits).c_str());
  ToolPrintf("FLAG: %s\n", id.flag.c_str());
  ToolPrintf("KEY: %s\n", id.key.c_str());

  ToolPrintf(id.ok ? "Read NVRAM Success\n" : "Read NVRAM Failed\n");
}

// libnvram_custom of the stand-in sysroot. On the device this library holds
// the customer part of the NVRAM stack; the stand-in's record store keeps its
// own record table, so the library is empty: it is here so that a device
// build links as it does on the device.

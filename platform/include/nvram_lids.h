// Logical identifiers (LIDs) of the NVRAM records that the helper touches.
// Only the LIDs in use are named; the values are fixed by the device.
#ifndef NVRAM_PLATFORM_NVRAM_LIDS_H_
#define NVRAM_PLATFORM_NVRAM_LIDS_H_

// Base enumeration of the NVRAM stack.
typedef enum {
  AP_CFG_RDEB_FILE_BT_ADDR_LID = 1,  // Bluetooth radio record
} CFG_FILE_LID;

// Customer enumeration of the NVRAM stack.
typedef enum {
  AP_CFG_RDEB_FILE_WIFI_LID = 42,       // Wi-Fi configuration record
  AP_CFG_REEB_PRODUCT_INFO_LID = 48,    // product-information record
  AP_CFG_CUSTOM_FILE_CUSTOM1_LID = 62,  // custom1 record
} CUSTOM_CFG_FILE_LID;

#endif  // NVRAM_PLATFORM_NVRAM_LIDS_H_

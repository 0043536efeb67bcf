// Layouts of the four NVRAM records that the helper reads and writes.
//
// Each record is stored as its raw bytes in the device's byte order
// (little-endian), with no header, checksum or length of its own, and is
// always moved whole. Every field is naturally aligned, so no packing is
// needed; the static_asserts below pin every size and every offset.
#ifndef NVRAM_PLATFORM_NVRAM_RECORDS_H_
#define NVRAM_PLATFORM_NVRAM_RECORDS_H_

#include <stddef.h>
#include <stdint.h>

// ---------------------------------------------------------------------------
// Wi-Fi configuration record, LID 42, 512 bytes.

typedef struct {
  int8_t cTxPwrSettings[40];  // transmit-power settings
} TX_PWR_PARAM_T;

typedef struct {
  uint16_t u2Part1OwnVersion;
  uint16_t u2Part1PeerVersion;
  uint8_t aucMacAddress[6];  // the Wi-Fi MAC address, first octet first
  uint8_t aucCountryCode[2];
  TX_PWR_PARAM_T rTxPwr;
  uint8_t aucEFUSE[144];
  uint8_t ucTxPwrValid;
  uint8_t ucSupport5GBand;
  uint8_t fg2G4BandEdgePwrUsed;
  int8_t cBandEdgeMaxPwrCCK;
  int8_t cBandEdgeMaxPwrOFDM20;
  int8_t cBandEdgeMaxPwrOFDM40;
  uint8_t ucRegChannelListMap;
  uint8_t ucRegChannelListIndex;
  uint8_t aucRegSubbandInfo[36];
  uint8_t ucDefaultTestMode;
  uint8_t aucReserved2[15];
  uint16_t u2Part2OwnVersion;
  uint16_t u2Part2PeerVersion;
  uint8_t uc2G4BwFixed20M;
  uint8_t uc5GBwFixed20M;
  uint8_t ucEnable5GBand;
  uint8_t aucPreTailReserved;
  uint8_t aucTailReserved[248];
} WIFI_CFG_PARAM_STRUCT;

// ---------------------------------------------------------------------------
// Bluetooth radio record, LID 1, 64 bytes.

typedef struct {
  uint8_t addr[6];  // the Bluetooth device address, first octet first
  uint8_t Voice[2];
  uint8_t Codec[4];
  uint8_t Radio[6];
  uint8_t Sleep[7];
  uint8_t BtFTR[2];
  uint8_t TxPWOffset[3];
  uint8_t CoexAdjust[6];
  uint8_t Reserved1[2];
  uint8_t Reserved2[2];
  uint8_t Reserved3[4];
  uint8_t Reserved4[4];
  uint8_t Reserved5[8];
  uint8_t Reserved6[8];
} ap_nvram_btradio_struct;

// ---------------------------------------------------------------------------
// Product-information record, LID 48, 1024 bytes.

typedef struct {
  uint8_t imei[8];
  uint8_t svn;
  uint8_t pad;
} nvram_ef_imei_imeisv_struct;

typedef struct {
  uint8_t barcode[64];
  nvram_ef_imei_imeisv_struct IMEI[4];
  uint32_t version;       // the information version
  uint8_t reserved[916];  // the product-information text, zero-terminated
} PRODUCT_INFO;

// ---------------------------------------------------------------------------
// Custom1 record, LID 62, 7 bytes.

typedef struct {
  char Array[7];  // version byte and version text, overlaid
} File_Custom1_Struct;

// ---------------------------------------------------------------------------
// Sizes and offsets the helper relies on.

#ifdef __cplusplus
#define NVRAM_RECORDS_STATIC_ASSERT static_assert
#else
#define NVRAM_RECORDS_STATIC_ASSERT _Static_assert
#endif

// clang-format off
NVRAM_RECORDS_STATIC_ASSERT(sizeof(TX_PWR_PARAM_T) == 40, "TX_PWR_PARAM_T size");
NVRAM_RECORDS_STATIC_ASSERT(sizeof(WIFI_CFG_PARAM_STRUCT) == 512, "Wi-Fi record size");
NVRAM_RECORDS_STATIC_ASSERT(offsetof(WIFI_CFG_PARAM_STRUCT, u2Part1OwnVersion) == 0, "u2Part1OwnVersion");
NVRAM_RECORDS_STATIC_ASSERT(offsetof(WIFI_CFG_PARAM_STRUCT, u2Part1PeerVersion) == 2, "u2Part1PeerVersion");
NVRAM_RECORDS_STATIC_ASSERT(offsetof(WIFI_CFG_PARAM_STRUCT, aucMacAddress) == 4, "aucMacAddress");
NVRAM_RECORDS_STATIC_ASSERT(offsetof(WIFI_CFG_PARAM_STRUCT, aucCountryCode) == 10, "aucCountryCode");
NVRAM_RECORDS_STATIC_ASSERT(offsetof(WIFI_CFG_PARAM_STRUCT, rTxPwr) == 12, "rTxPwr");
NVRAM_RECORDS_STATIC_ASSERT(offsetof(WIFI_CFG_PARAM_STRUCT, aucEFUSE) == 52, "aucEFUSE");
NVRAM_RECORDS_STATIC_ASSERT(offsetof(WIFI_CFG_PARAM_STRUCT, ucTxPwrValid) == 196, "ucTxPwrValid");
NVRAM_RECORDS_STATIC_ASSERT(offsetof(WIFI_CFG_PARAM_STRUCT, cBandEdgeMaxPwrCCK) == 199, "cBandEdgeMaxPwrCCK");
NVRAM_RECORDS_STATIC_ASSERT(offsetof(WIFI_CFG_PARAM_STRUCT, ucRegChannelListMap) == 202, "ucRegChannelListMap");
NVRAM_RECORDS_STATIC_ASSERT(offsetof(WIFI_CFG_PARAM_STRUCT, aucRegSubbandInfo) == 204, "aucRegSubbandInfo");
NVRAM_RECORDS_STATIC_ASSERT(offsetof(WIFI_CFG_PARAM_STRUCT, ucDefaultTestMode) == 240, "ucDefaultTestMode");
NVRAM_RECORDS_STATIC_ASSERT(offsetof(WIFI_CFG_PARAM_STRUCT, aucReserved2) == 241, "aucReserved2");
NVRAM_RECORDS_STATIC_ASSERT(offsetof(WIFI_CFG_PARAM_STRUCT, u2Part2OwnVersion) == 256, "u2Part2OwnVersion");
NVRAM_RECORDS_STATIC_ASSERT(offsetof(WIFI_CFG_PARAM_STRUCT, u2Part2PeerVersion) == 258, "u2Part2PeerVersion");
NVRAM_RECORDS_STATIC_ASSERT(offsetof(WIFI_CFG_PARAM_STRUCT, uc2G4BwFixed20M) == 260, "uc2G4BwFixed20M");
NVRAM_RECORDS_STATIC_ASSERT(offsetof(WIFI_CFG_PARAM_STRUCT, aucPreTailReserved) == 263, "aucPreTailReserved");
NVRAM_RECORDS_STATIC_ASSERT(offsetof(WIFI_CFG_PARAM_STRUCT, aucTailReserved) == 264, "aucTailReserved");

NVRAM_RECORDS_STATIC_ASSERT(sizeof(ap_nvram_btradio_struct) == 64, "Bluetooth record size");
NVRAM_RECORDS_STATIC_ASSERT(offsetof(ap_nvram_btradio_struct, addr) == 0, "addr");
NVRAM_RECORDS_STATIC_ASSERT(offsetof(ap_nvram_btradio_struct, Voice) == 6, "Voice");
NVRAM_RECORDS_STATIC_ASSERT(offsetof(ap_nvram_btradio_struct, CoexAdjust) == 30, "CoexAdjust");
NVRAM_RECORDS_STATIC_ASSERT(offsetof(ap_nvram_btradio_struct, Reserved6) == 56, "Reserved6");

NVRAM_RECORDS_STATIC_ASSERT(sizeof(nvram_ef_imei_imeisv_struct) == 10, "IMEI entry size");
NVRAM_RECORDS_STATIC_ASSERT(sizeof(PRODUCT_INFO) == 1024, "product-information record size");
NVRAM_RECORDS_STATIC_ASSERT(offsetof(PRODUCT_INFO, barcode) == 0, "barcode");
NVRAM_RECORDS_STATIC_ASSERT(offsetof(PRODUCT_INFO, IMEI) == 64, "IMEI");
NVRAM_RECORDS_STATIC_ASSERT(offsetof(PRODUCT_INFO, version) == 104, "version");
NVRAM_RECORDS_STATIC_ASSERT(offsetof(PRODUCT_INFO, reserved) == 108, "reserved");
NVRAM_RECORDS_STATIC_ASSERT(sizeof(((PRODUCT_INFO*)0)->reserved) == 916, "reserved size");

NVRAM_RECORDS_STATIC_ASSERT(sizeof(File_Custom1_Struct) == 7, "custom1 record size");
NVRAM_RECORDS_STATIC_ASSERT(offsetof(File_Custom1_Struct, Array) == 0, "Array");
// clang-format on

#undef NVRAM_RECORDS_STATIC_ASSERT

#endif  // NVRAM_PLATFORM_NVRAM_RECORDS_H_

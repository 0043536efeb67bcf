/*
 * Moves four fixed-size NVRAM records between caller structs and the record platform. Each public
 * function pairs one constant descriptor with ReadRecord or WriteRecord, which open the record,
 * check its count and size, transfer it whole and close it; a write then also asks for a backup. A
 * failed step prints a line through LibraryPrintf and, except for a failed close, makes the result
 * 0. Writes replace the entire record, so a caller that changes one field first reads the record
 * and passes the same struct back.
 */
#include "record_functions.h"

#include "library_output.h"
#include "nvram_lids.h"
#include "record_platform.h"

namespace kelo_middleware {
namespace {

// What tells one record function from another: its record, its name in the
// diagnostic lines, and the number of each check.
struct RecordFunction {
  const char* name;
  int lid;
  // Both the size the platform must report and the number of bytes transferred.
  int size;
  int open_check;
  int count_check;
  int size_check;
  int transfer_check;
  int close_check;
  // Stays 0 in the read descriptors, since ReadRecord makes no backup.
  int backup_check;  // write functions only
};

// clang-format off
constexpr RecordFunction kReadProductInfo = {
    "ReadProductInfo", AP_CFG_REEB_PRODUCT_INFO_LID, sizeof(PRODUCT_INFO),
    68, 72, 77, 82, 87, 0};
// The numbers fill the check fields by position: here 102 is open, 106 count, 111 size, 118
// transfer, 123 close and 126 backup. Swapping two would change the printed diagnostics without a
// compile error.
constexpr RecordFunction kWriteProductInfo = {
    "WriteProductInfo", AP_CFG_REEB_PRODUCT_INFO_LID, sizeof(PRODUCT_INFO),
    102, 106, 111, 118, 123, 126};
constexpr RecordFunction kReadCustom1Info = {
    "ReadCustom1Info", AP_CFG_CUSTOM_FILE_CUSTOM1_LID,
    sizeof(File_Custom1_Struct), 140, 144, 149, 154, 159, 0};
constexpr RecordFunction kWriteCustom1Info = {
    "WriteCustom1Info", AP_CFG_CUSTOM_FILE_CUSTOM1_LID,
    sizeof(File_Custom1_Struct), 175, 179, 186, 193, 198, 201};
constexpr RecordFunction kReadBt = {
    "ReadBt", AP_CFG_RDEB_FILE_BT_ADDR_LID, sizeof(ap_nvram_btradio_struct),
    216, 220, 226, 231, 236, 0};
constexpr RecordFunction kWriteBt = {
    "WriteBt", AP_CFG_RDEB_FILE_BT_ADDR_LID, sizeof(ap_nvram_btradio_struct),
    251, 255, 261, 272, 277, 280};
constexpr RecordFunction kReadWifi = {
    "ReadWifi", AP_CFG_RDEB_FILE_WIFI_LID, sizeof(WIFI_CFG_PARAM_STRUCT),
    293, 297, 302, 307, 312, 0};
constexpr RecordFunction kWriteWifi = {
    "WriteWifi", AP_CFG_RDEB_FILE_WIFI_LID, sizeof(WIFI_CFG_PARAM_STRUCT),
    327, 331, 336, 346, 351, 354};
// clang-format on

void Diagnose(const RecordFunction& fn, int check) {
  // A Wi-Fi read whose open fails prints "ReadWifi,293".
  LibraryPrintf("%s,%d\n", fn.name, check);
}

int ReadRecord(const RecordFunction& fn, void* record) {
  RecordPlatform& platform = CurrentRecordPlatform();
  int rec_size = 0;
  int rec_num = 0;
  F_ID file_id = platform.GetFileDesc(fn.lid, &rec_size, &rec_num, true);
  // Nothing was opened, so this is the one failure exit before the close that has no descriptor to
  // release.
  if (file_id.iFileDesc < 0) {
    Diagnose(fn, fn.open_check);
    return 0;
  }
  if (rec_num != 1) {
    Diagnose(fn, fn.count_check);
    platform.CloseFileDesc(file_id);
    return 0;
  }
  if (rec_size != fn.size) {
    Diagnose(fn, fn.size_check);
    platform.CloseFileDesc(file_id);
    return 0;
  }
  // A short read without an error counts as a failed transfer too: a caller
  // that changes one field would otherwise write a partial record back whole.
  ssize_t got = platform.Read(file_id.iFileDesc, record, fn.size);
  // A negative result fails here as well. The caller's struct may then be partly filled, so its
  // contents count only when the result is 1.
  if (got != fn.size) {
    Diagnose(fn, fn.transfer_check);
    platform.CloseFileDesc(file_id);
    return 0;
  }
  // The bytes are already in the caller's struct, so a failed close is reported but the read still
  // succeeds.
  if (!platform.CloseFileDesc(file_id)) {
    Diagnose(fn, fn.close_check);
  }
  return 1;
}

// Hooks for the two write functions that print a line of their own.
using SizeLine = void (*)(int rec_size, int rec_num);
using RecordLine = void (*)(const void* record);

int WriteRecord(const RecordFunction& fn, const void* record,
                SizeLine size_line, RecordLine record_line) {
  RecordPlatform& platform = CurrentRecordPlatform();
  int rec_size = 0;
  int rec_num = 0;
  F_ID file_id = platform.GetFileDesc(fn.lid, &rec_size, &rec_num, false);
  if (file_id.iFileDesc < 0) {
    Diagnose(fn, fn.open_check);
    return 0;
  }
  if (rec_num != 1) {
    Diagnose(fn, fn.count_check);
    platform.CloseFileDesc(file_id);
    return 0;
  }
  // Runs before the size check, so the line also appears for a record of the wrong size, ahead of
  // its diagnostic.
  if (size_line != nullptr) size_line(rec_size, rec_num);
  if (rec_size != fn.size) {
    Diagnose(fn, fn.size_check);
    platform.CloseFileDesc(file_id);
    return 0;
  }
  // Printed before the transfer, so this line does not show that the write succeeded.
  if (record_line != nullptr) record_line(record);
  // Equals fn.size after the checks above: a 7-byte record gives 7 * 1 = 7, and a write returning
  // 3 fails.
  const int expected = rec_size * rec_num;
  int ret =
      static_cast<int>(platform.Write(file_id.iFileDesc, record, fn.size));
  if (ret != expected) {
    LibraryPrintf("ret:%d,%s,%d\n", ret, fn.name, fn.transfer_check);
    platform.CloseFileDesc(file_id);
    return 0;
  }
  if (!platform.CloseFileDesc(file_id)) {
    Diagnose(fn, fn.close_check);
  }
  // Comes after the close. A failure here returns 0 although the record itself has already been
  // written.
  if (platform.BackupAll() != 1) {
    Diagnose(fn, fn.backup_check);
    return 0;
  }
  return 1;
}

// Reads like leftover debug output, but it is part of the output that
// stations parse byte for byte, as it has always been printed: it stays.
void PrintCustom1SizeLine(int rec_size, int rec_num) {
  LibraryPrintf("size %d,num %d,struct %d\n", rec_size, rec_num,
                static_cast<int>(sizeof(File_Custom1_Struct)));
}

void PrintWifiMacLine(const void* record) {
  const uint8_t* mac =
      static_cast<const WIFI_CFG_PARAM_STRUCT*>(record)->aucMacAddress;
  // Has no newline, so whatever is printed next continues on the same line.
  LibraryPrintf("write wifi mac:%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1],
                mac[2], mac[3], mac[4], mac[5]);
}

}  // namespace

int ReadWifi(WIFI_CFG_PARAM_STRUCT* wifi_nvram) {
  return ReadRecord(kReadWifi, wifi_nvram);
}

int WriteWifi(const WIFI_CFG_PARAM_STRUCT* wifi_nvram) {
  return WriteRecord(kWriteWifi, wifi_nvram, nullptr, PrintWifiMacLine);
}

int ReadBt(ap_nvram_btradio_struct* bt_nvram) {
  return ReadRecord(kReadBt, bt_nvram);
}

int WriteBt(const ap_nvram_btradio_struct* bt_nvram) {
  return WriteRecord(kWriteBt, bt_nvram, nullptr, nullptr);
}

int ReadProductInfo(PRODUCT_INFO* product_nvram) {
  return ReadRecord(kReadProductInfo, product_nvram);
}

int WriteProductInfo(const PRODUCT_INFO* product_nvram) {
  return WriteRecord(kWriteProductInfo, product_nvram, nullptr, nullptr);
}

int ReadCustom1Info(File_Custom1_Struct* custom1_nvram) {
  return ReadRecord(kReadCustom1Info, custom1_nvram);
}

int WriteCustom1Info(const File_Custom1_Struct* custom1_nvram) {
  return WriteRecord(kWriteCustom1Info, custom1_nvram, PrintCustom1SizeLine,
                     nullptr);
}

}  // namespace kelo_middleware

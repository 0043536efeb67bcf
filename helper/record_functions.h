// Record functions: each moves one whole NVRAM record between a caller's
// buffer and the store, in one direction.
//
// A function opens the record file by its LID, insists that it holds exactly
// one record of exactly the record's size, moves the record with one read()
// or write(), and closes the file. A successful write is followed by a
// backup of the whole NVRAM file set. Every failure prints one diagnostic
// line, "<function>,<check>\n" (for a write that stored anything but the
// whole record "ret:<n>,<function>,<check>\n"), and returns 0; success
// returns 1. Lines go to the library's output (library_output.h): standard
// output unless the program chose another. A read that delivers fewer bytes
// than the record is a failed transfer, so no caller ever holds a partial
// record.
//
// The check numbers are part of the output that stations parse; the tables
// in record_functions.cc hold them.
//
// Internal to the helper library: other software uses NVRamHelper.
#ifndef NVRAM_HELPER_RECORD_FUNCTIONS_H_
#define NVRAM_HELPER_RECORD_FUNCTIONS_H_

#include "nvram_records.h"

namespace kelo_middleware {

int ReadWifi(WIFI_CFG_PARAM_STRUCT* wifi_nvram);
// Prints "write wifi mac:xx:xx:xx:xx:xx:xx" (no line end) before writing.
int WriteWifi(const WIFI_CFG_PARAM_STRUCT* wifi_nvram);

int ReadBt(ap_nvram_btradio_struct* bt_nvram);
int WriteBt(const ap_nvram_btradio_struct* bt_nvram);

int ReadProductInfo(PRODUCT_INFO* product_nvram);
int WriteProductInfo(const PRODUCT_INFO* product_nvram);

int ReadCustom1Info(File_Custom1_Struct* custom1_nvram);
// Prints "size <rec_size>,num <rec_num>,struct 7\n" before its size check.
int WriteCustom1Info(const File_Custom1_Struct* custom1_nvram);

}  // namespace kelo_middleware

#endif  // NVRAM_HELPER_RECORD_FUNCTIONS_H_

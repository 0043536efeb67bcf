// Declarations of the device's NVRAM library (libnvram with libnvram_custom).
//
// On the device these calls are served by the platform's own libraries; on a
// host they are served by the file-backed stand-in under platform/standin.
// Either way the contract is the same:
//
//  - NVM_GetFileDesc opens the record file of one LID. A negative iFileDesc
//    means nothing was opened and nothing is to be closed. Otherwise
//    iFileDesc is a POSIX descriptor positioned at the start of the record
//    data, ready for read() (is_read true) or write() (is_read false), and
//    *rec_size and *rec_num hold the record size in bytes and the number of
//    records in the file.
//  - NVM_CloseFileDesc takes the F_ID exactly as the open returned it and
//    returns true when the file was closed.
#ifndef NVRAM_PLATFORM_NVRAM_LIB_H_
#define NVRAM_PLATFORM_NVRAM_LIB_H_

#include <stddef.h>

#ifndef __cplusplus
#include <stdbool.h>
#endif

#include "nvram_lids.h"

#ifdef __cplusplus
extern "C" {
#endif

// Handle of an open record file, passed back unchanged to NVM_CloseFileDesc.
typedef struct {
  int iFileDesc;  // POSIX descriptor; negative when the open failed
  int ifile_lid;  // the LID that was opened
  int bIsRead;    // the read flag given at the open
} F_ID;

F_ID NVM_GetFileDesc(int file_lid, int* rec_size, int* rec_num, bool is_read);
bool NVM_CloseFileDesc(F_ID file_id);

#ifdef __cplusplus
}  // extern "C"
#endif

#ifdef __cplusplus
static_assert(sizeof(F_ID) == 12, "F_ID is three ints");
static_assert(offsetof(F_ID, iFileDesc) == 0, "F_ID.iFileDesc");
static_assert(offsetof(F_ID, ifile_lid) == 4, "F_ID.ifile_lid");
static_assert(offsetof(F_ID, bIsRead) == 8, "F_ID.bIsRead");
#endif

#endif  // NVRAM_PLATFORM_NVRAM_LIB_H_

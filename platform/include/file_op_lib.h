// Declarations of the device's file-operation library (libfile_op).
#ifndef NVRAM_PLATFORM_FILE_OP_LIB_H_
#define NVRAM_PLATFORM_FILE_OP_LIB_H_

#ifdef __cplusplus
extern "C" {
#endif

// Copies all NVRAM record files to the device's backup region. Returns exactly
// 1 on success; every other value is a failure.
int FileOp_BackupToBinRegion_All(void);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // NVRAM_PLATFORM_FILE_OP_LIB_H_

// The seam between the record functions and the device platform.
//
// The record functions reach the NVRAM library, POSIX read()/write() on the
// descriptor it hands out, and the file-operation library only through the
// current RecordPlatform. By default that is the device platform, which
// forwards each call unchanged; tests install a fake to script results.
#ifndef NVRAM_HELPER_RECORD_PLATFORM_H_
#define NVRAM_HELPER_RECORD_PLATFORM_H_

#include <stddef.h>
#include <sys/types.h>

#include "nvram_lib.h"

namespace kelo_middleware {

class RecordPlatform {
 public:
  virtual ~RecordPlatform() = default;

  // NVM_GetFileDesc.
  virtual F_ID GetFileDesc(int lid, int* rec_size, int* rec_num,
                           bool is_read) = 0;
  // POSIX read()/write() on the descriptor that GetFileDesc handed out.
  virtual ssize_t Read(int fd, void* buffer, size_t count) = 0;
  virtual ssize_t Write(int fd, const void* buffer, size_t count) = 0;
  // NVM_CloseFileDesc.
  virtual bool CloseFileDesc(F_ID file_id) = 0;
  // FileOp_BackupToBinRegion_All.
  virtual int BackupAll() = 0;
};

// The platform the record functions use now.
RecordPlatform& CurrentRecordPlatform();

// Makes the record functions use `platform` until the next call; nullptr
// goes back to the device platform. For tests; not thread-safe.
void SetRecordPlatform(RecordPlatform* platform);

}  // namespace kelo_middleware

#endif  // NVRAM_HELPER_RECORD_PLATFORM_H_

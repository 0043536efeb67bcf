/*
 * Routes record I/O through one process-wide pointer that starts at a static forwarding object and
 * can be swapped at run time. A swap takes effect at the next CurrentRecordPlatform() call; a
 * reference obtained earlier still names the old object.
 */
#include "record_platform.h"

#include <unistd.h>

#include "file_op_lib.h"

namespace kelo_middleware {
namespace {

// Forwards every call to the platform libraries the tool is linked with.
class DeviceRecordPlatform final : public RecordPlatform {
 public:
  F_ID GetFileDesc(int lid, int* rec_size, int* rec_num,
                   bool is_read) override {
    return NVM_GetFileDesc(lid, rec_size, rec_num, is_read);
  }
  ssize_t Read(int fd, void* buffer, size_t count) override {
    return ::read(fd, buffer, count);
  }
  ssize_t Write(int fd, const void* buffer, size_t count) override {
    return ::write(fd, buffer, count);
  }
  bool CloseFileDesc(F_ID file_id) override {
    return NVM_CloseFileDesc(file_id);
  }
  int BackupAll() override { return FileOp_BackupToBinRegion_All(); }
};

DeviceRecordPlatform device_platform;
RecordPlatform* current_platform = &device_platform;

}  // namespace

RecordPlatform& CurrentRecordPlatform() { return *current_platform; }

void SetRecordPlatform(RecordPlatform* platform) {
  // The pointer is borrowed: an installed platform must outlive its use and is not deleted here.
  current_platform = platform != nullptr ? platform : &device_platform;
}

}  // namespace kelo_middleware

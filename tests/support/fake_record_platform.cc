/*
 * Serves record opens, reads, writes and closes from the records map, with outcomes bent by the
 * script for the LID. An open copies its script into open_ under a new descriptor, and later calls
 * on that descriptor look it up there. Changing a script therefore affects only opens made
 * afterwards.
 */
#include "fake_record_platform.h"

#include <string.h>

#include <algorithm>

namespace nvram_test {

FakeRecordPlatform::FakeRecordPlatform() {
  kelo_middleware::SetRecordPlatform(this);
}

FakeRecordPlatform::~FakeRecordPlatform() {
  kelo_middleware::SetRecordPlatform(nullptr);
}

F_ID FakeRecordPlatform::GetFileDesc(int lid, int* rec_size, int* rec_num,
                                     bool is_read) {
  // Logged before any check, so failed opens are listed too.
  opens.push_back({lid, is_read});
  const OpenScript script = is_read ? read_script[lid] : write_script[lid];
  F_ID file_id = {-1, lid, is_read ? 1 : 0};
  auto record = records.find(lid);
  // A failed open leaves rec_size and rec_num untouched.
  if (script.fail_open || record == records.end()) return file_id;
  file_id.iFileDesc = next_fd_++;
  if (!script.leave_rec_num) *rec_num = script.rec_num.value_or(1);
  *rec_size = script.rec_size.value_or(static_cast<int>(record->second.size()));
  open_[file_id.iFileDesc] = {file_id, script};
  return file_id;
}

ssize_t FakeRecordPlatform::Read(int fd, void* buffer, size_t count) {
  auto file = open_.find(fd);
  if (file == open_.end() || !file->second.file_id.bIsRead) return -1;
  const std::string& record = records[file->second.file_id.ifile_lid];
  size_t n = std::min(count, record.size());
  if (file->second.script.read_result) {
    if (*file->second.script.read_result < 0) return -1;
    // The script can only shorten a read: with an 8-byte record and a count of 20, a read_result
    // of 5 gives 5 bytes, and 12 still gives 8. No position is kept, so each read starts at the
    // record's first byte.
    n = std::min(n, static_cast<size_t>(*file->second.script.read_result));
  }
  memcpy(buffer, record.data(), n);
  return static_cast<ssize_t>(n);
}

ssize_t FakeRecordPlatform::Write(int fd, const void* buffer, size_t count) {
  auto file = open_.find(fd);
  if (file == open_.end() || file->second.file_id.bIsRead) return -1;
  size_t n = count;
  if (file->second.script.write_result) {
    if (*file->second.script.write_result < 0) return -1;
    n = std::min(n, static_cast<size_t>(*file->second.script.write_result));
  }
  // Like the real store, only a whole record replaces the stored one.
  std::string& record = records[file->second.file_id.ifile_lid];
  if (n == record.size()) {
    record.assign(static_cast<const char*>(buffer), n);
  }
  // The count is returned even when nothing was stored: 5 bytes written to an 8-byte record report
  // 5 and leave it as it was.
  return static_cast<ssize_t>(n);
}

bool FakeRecordPlatform::CloseFileDesc(F_ID file_id) {
  ++closes;
  auto file = open_.find(file_id.iFileDesc);
  // Only the handle exactly as the open returned it closes the file.
  if (file == open_.end() ||
      file->second.file_id.ifile_lid != file_id.ifile_lid ||
      file->second.file_id.bIsRead != file_id.bIsRead) {
    return false;
  }
  // Copied out first because the erase destroys the script. A scripted false still removes the
  // descriptor, so open_descriptors() drops either way.
  const bool result = file->second.script.close_result;
  open_.erase(file);
  return result;
}

int FakeRecordPlatform::BackupAll() {
  ++backups;
  return backup_result;
}

}  // namespace nvram_test

#include "store_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>

#include <utility>

namespace nvram_standin {

StoreLock::StoreLock(StoreFs& fs, std::string path, mode_t mode)
    : fs_(fs), path_(std::move(path)), mode_(mode) {}

StoreLock::~StoreLock() {
  if (fd_ >= 0) fs_.Close(fd_);
}

bool StoreLock::Acquire() {
  if (held_) return false;
  if (fd_ < 0) {
    fd_ = fs_.Open(path_, O_RDWR | O_CREAT | O_CLOEXEC, mode_);
    if (fd_ < 0) return false;
  }
  int result;
  while ((result = fs_.Flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
  }
  if (result != 0) return false;
  held_ = true;
  return true;
}

void StoreLock::Release() {
  if (!held_) return;
  held_ = false;
  if (fs_.Flock(fd_, LOCK_UN) != 0) {
    fs_.Close(fd_);
    fd_ = -1;
  }
}

void StoreLock::CloseFile() {
  if (fd_ < 0 || held_) return;
  fs_.Close(fd_);
  fd_ = -1;
}

}  // namespace nvram_standin

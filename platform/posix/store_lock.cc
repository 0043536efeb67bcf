#include "store_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <utility>

namespace nvram_standin {
namespace {

// How often Acquire opens the lock file anew because the one it locked was
// replaced meanwhile. Each time takes a process that replaces it; a file
// replaced this often is not a lock that anybody could take turns through.
constexpr int kMaxReopens = 64;

}  // namespace

StoreLock::StoreLock(StoreFs& fs, std::string path, mode_t mode)
    : fs_(fs), path_(std::move(path)), mode_(mode) {}

StoreLock::~StoreLock() {
  if (fd_ >= 0) fs_.Close(fd_);
}

bool StoreLock::OpenFile() {
  // Not through a symbolic link, which could make the lock create a file
  // anywhere, and without waiting for a writer of a FIFO. flock needs no
  // write access: only a holder that notes itself in the file asks for it.
  const int access = read_write_ ? O_RDWR : O_RDONLY;
  fd_ = fs_.Open(path_,
                 access | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY |
                     O_CLOEXEC,
                 mode_);
  if (fd_ < 0) {
    // ELOOP: a symbolic link; EISDIR: a directory; ENXIO: a FIFO or a
    // device without its other side.
    if (errno == ELOOP || errno == EISDIR || errno == ENXIO) {
      failure_ = LockFailure::kNotAFile;
    } else if (errno == EACCES || errno == EPERM) {
      failure_ = LockFailure::kPermission;
    } else {
      failure_ = LockFailure::kIo;
    }
    return false;
  }
  struct stat st;
  const bool checked = fs_.Fstat(fd_, &st) == 0;
  if (checked && S_ISREG(st.st_mode)) return true;
  failure_ = checked ? LockFailure::kNotAFile : LockFailure::kIo;
  fs_.Close(fd_);
  fd_ = -1;
  return false;
}

StoreLock::Locked StoreLock::LockedFileIsAtPath() {
  struct stat locked;
  struct stat at_path;
  if (fs_.Fstat(fd_, &locked) != 0) return Locked::kFailed;
  if (fs_.Stat(path_, &at_path) != 0) {
    return errno == ENOENT ? Locked::kReplaced : Locked::kFailed;
  }
  return locked.st_nlink > 0 && locked.st_dev == at_path.st_dev &&
                 locked.st_ino == at_path.st_ino
             ? Locked::kAtPath
             : Locked::kReplaced;
}

bool StoreLock::Acquire() { return Take(LOCK_EX, nullptr); }

bool StoreLock::AcquireUnless(bool (*give_up)()) {
  return Take(LOCK_EX, give_up);
}

bool StoreLock::TryAcquire() { return Take(LOCK_EX | LOCK_NB, nullptr); }

bool StoreLock::Take(int operation, bool (*give_up)()) {
  failure_ = LockFailure::kIo;
  if (held_) return false;
  for (int reopens = 0; reopens <= kMaxReopens; ++reopens) {
    if (fd_ < 0 && !OpenFile()) return false;
    int result;
    while ((result = fs_.Flock(fd_, operation)) != 0 && errno == EINTR) {
      if (give_up != nullptr && give_up()) {
        failure_ = LockFailure::kInterrupted;
        return false;
      }
    }
    if (result != 0) {
      failure_ = errno == EWOULDBLOCK && (operation & LOCK_NB) != 0
                     ? LockFailure::kNone
                     : LockFailure::kIo;
      return false;
    }
    switch (LockedFileIsAtPath()) {
      case Locked::kAtPath:
        held_ = true;
        failure_ = LockFailure::kNone;
        return true;
      case Locked::kReplaced:
        // Closing the file drops the lock on it; the next turn locks the
        // file that is at the path now.
        break;
      case Locked::kFailed:
        // Let go of what was locked, as Release does.
        if (fs_.Flock(fd_, LOCK_UN) != 0) {
          fs_.Close(fd_);
          fd_ = -1;
        }
        return false;
    }
    fs_.Close(fd_);
    fd_ = -1;
  }
  failure_ = LockFailure::kReplaced;
  return false;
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

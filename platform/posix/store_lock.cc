#include "store_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <utility>

#include "regular_file.h"

namespace nvram_posix {

// Every lock of the process, so that the child of a fork lets go of the
// lock files it inherited (ForgetInChild). The mutex is held across the
// fork, so the list is whole in the child.
std::mutex StoreLock::all_mutex_;
StoreLock* StoreLock::all_ = nullptr;

void StoreLock::RegisterForkHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    pthread_atfork([] { all_mutex_.lock(); }, [] { all_mutex_.unlock(); },
                   [] {
                     for (StoreLock* lock = all_; lock != nullptr;
                          lock = lock->next_) {
                       lock->ForgetInChild();
                     }
                     all_mutex_.unlock();
                   });
  });
}

StoreLock::StoreLock(StoreFs& fs, std::string path, mode_t mode)
    : fs_(fs), path_(std::move(path)), mode_(mode) {
  RegisterForkHandlers();
  const std::lock_guard<std::mutex> all(all_mutex_);
  next_ = all_;
  if (all_ != nullptr) all_->prev_ = this;
  all_ = this;
}

StoreLock::~StoreLock() {
  {
    const std::lock_guard<std::mutex> all(all_mutex_);
    (prev_ != nullptr ? prev_->next_ : all_) = next_;
    if (next_ != nullptr) next_->prev_ = prev_;
  }
  if (fd_ >= 0) fs_.Close(fd_);
}

void StoreLock::ForgetInChild() {
  // Only close(2), which is safe in the child of a threaded program. The
  // parent's descriptor keeps the parent's lock; this one would keep it
  // alive after the parent died, or let a step of this child through as if
  // it held the parent's turn.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  held_ = false;
}

bool StoreLock::OpenFile() {
  // Read-only unless the holder notes itself in the file (flock needs no
  // write access, and a file open for writing stops its file system from
  // being remounted read-only), only a regular file, never through a
  // symbolic link, which could make the lock create a file anywhere.
  const int access = read_write_ ? O_RDWR : O_RDONLY;
  struct stat st;
  switch (OpenRegularFile(fs_, AT_FDCWD, path_, access | O_CREAT, mode_, &fd_,
                          &st)) {
    case RegularOpen::kOpened:
      opened_by_ = getpid();
      return true;
    case RegularOpen::kNotRegular:
      failure_ = LockFailure::kNotAFile;
      break;
    case RegularOpen::kMissing:
    case RegularOpen::kFailed:
      failure_ = errno == EACCES || errno == EPERM ? LockFailure::kPermission
                                                   : LockFailure::kIo;
      break;
  }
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

bool StoreLock::AcquireBounded() { return Take(LOCK_EX, nullptr, true); }

bool StoreLock::TryAcquire() { return Take(LOCK_EX | LOCK_NB, nullptr); }

bool StoreLock::Take(int operation, bool (*give_up)(), bool bounded) {
  failure_ = LockFailure::kIo;
  if (held_) return false;
  // A file opened by the parent of a fork that ran no fork handler (a raw
  // clone): its lock is the parent's.
  if (fd_ >= 0 && opened_by_ != getpid()) CloseFile();
  for (int reopens = 0; reopens <= kMaxLockReopens; ++reopens) {
    if (fd_ < 0 && !OpenFile()) return false;
    int result;
    const LockWaitBound* bound = bounded ? CurrentLockWaitBound() : nullptr;
    if (bound != nullptr) {
      result = FlockWithin(fs_, fd_, *bound);
      if (result == 1) {
        failure_ = LockFailure::kInterrupted;
        return false;
      }
    } else {
      while ((result = fs_.Flock(fd_, operation)) != 0 && errno == EINTR) {
        if (give_up != nullptr && give_up()) {
          failure_ = LockFailure::kInterrupted;
          return false;
        }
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

}  // namespace nvram_posix

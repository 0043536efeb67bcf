// The provisioning lock over StoreLock.
#include "provision_lock.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "stop_signals.h"

using nvram_posix::LockFailure;

namespace {

constexpr mode_t kLockMode = 0600;

// The bounded wait's end, for GiveUp (a plain function for StoreLock).
struct timespec wait_deadline;
bool wait_bounded = false;
bool (*wait_stop)() = nullptr;

bool DeadlinePassed() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec > wait_deadline.tv_sec ||
         (now.tv_sec == wait_deadline.tv_sec &&
          now.tv_nsec >= wait_deadline.tv_nsec);
}

bool GiveUp() {
  return (wait_stop != nullptr && wait_stop()) ||
         (wait_bounded && DeadlinePassed());
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string ProvisionLockPath(const LockPlace& place,
                              const char* store_dir_env) {
  if (place.device_path != nullptr) return place.device_path;
  const std::string dir = store_dir_env != nullptr && store_dir_env[0] != '\0'
                              ? store_dir_env
                              : place.default_store_dir;
  return dir + "/" + kStoreLockName;
}

ProvisionLock::ProvisionLock(nvram_posix::StoreFs& fs, const std::string& path,
                             MakeLockDir make_dir)
    : fs_(fs), path_(path), make_dir_(make_dir), lock_(fs, path, kLockMode) {
  lock_.OpenReadWrite();
}

LockTaken ProvisionLock::NoLock() {
  switch (lock_.failure()) {
    case LockFailure::kNotAFile:
      reason_ = "not-a-file";
      break;
    case LockFailure::kPermission:
      reason_ = "permission";
      break;
    case LockFailure::kReplaced:
      reason_ = "replaced";
      break;
    case LockFailure::kInterrupted:
      return LockTaken::kInterrupted;
    case LockFailure::kNone:
    case LockFailure::kIo:
      reason_ = "io";
      break;
  }
  return LockTaken::kNoLock;
}

std::string ProvisionLock::ReadHolder() {
  // The holder writes its id just after it took the lock: an empty file is
  // read again for a short while.
  for (int attempt = 0; attempt < 50; ++attempt) {
    char text[24];
    const ssize_t n = pread(lock_.fd(), text, sizeof(text), 0);
    std::string pid;
    for (ssize_t i = 0; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
      pid.push_back(text[i]);
    }
    if (!pid.empty() || n < 0) return pid;
    const struct timespec pause = {0, 2L * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  return std::string();
}

bool ProvisionLock::NoteHolder() {
  const std::string pid = std::to_string(getpid()) + "\n";
  // A fresh descriptor writes at the start; a longer id left by an earlier
  // holder is cut off after it.
  return pwrite(lock_.fd(), pid.data(), pid.size(), 0) ==
             static_cast<ssize_t>(pid.size()) &&
         ftruncate(lock_.fd(), static_cast<off_t>(pid.size())) == 0;
}

LockTaken ProvisionLock::Take(long wait_seconds, bool (*stop)(),
                              ProvisionLog* log) {
  if (make_dir_ != nullptr && !make_dir_(fs_, DirectoryOf(path_))) {
    reason_ = "io";
    return LockTaken::kNoLock;
  }
  bool taken = lock_.TryAcquire();
  if (!taken && lock_.failure() != LockFailure::kNone) return NoLock();
  if (!taken) {
    holder_ = ReadHolder();
    log->Entry("waits for the run of process " + holder_ + "\n");
    if (wait_seconds == 0) return LockTaken::kBusy;
    wait_stop = stop;
    wait_bounded = wait_seconds > 0;
    if (wait_bounded) {
      clock_gettime(CLOCK_MONOTONIC, &wait_deadline);
      wait_deadline.tv_sec += wait_seconds;
      WakeAt(wait_deadline);
    }
    taken = lock_.AcquireUnless(GiveUp);
    if (wait_bounded) WakeAt({0, 0});
    if (!taken && lock_.failure() == LockFailure::kInterrupted) {
      if (stop != nullptr && stop()) return LockTaken::kInterrupted;
      return LockTaken::kBusy;
    }
    if (!taken) return NoLock();
  }
  if (!NoteHolder()) {
    lock_.Release();
    reason_ = "io";
    return LockTaken::kNoLock;
  }
  return LockTaken::kHeld;
}

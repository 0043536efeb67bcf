// The provisioning lock: flock(2) on a directory.
#include "provision_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <utility>

namespace {

constexpr mode_t kNoteMode = 0600;
// How often the lock is taken again on the directory that is at its path
// now, when the one locked was replaced meanwhile.
constexpr int kMaxReopens = 8;

}  // namespace

std::string ProvisionLockDir(const LockPlace& place,
                             const char* store_dir_env) {
  if (place.device_dir != nullptr) return place.device_dir;
  return store_dir_env != nullptr && store_dir_env[0] != '\0'
             ? store_dir_env
             : place.default_store_dir;
}

const char* HolderNoteName(const LockPlace& place) {
  return place.device_dir != nullptr ? kDeviceHolderNote : kStoreHolderNote;
}

ProvisionLock::ProvisionLock(nvram_posix::StoreFs& fs, std::string dir,
                             std::string note, MakeLockDir make_dir)
    : fs_(fs),
      dir_(std::move(dir)),
      note_(std::move(note)),
      make_dir_(make_dir) {}

ProvisionLock::~ProvisionLock() {
  if (fd_ >= 0) fs_.Close(fd_);
}

LockTaken ProvisionLock::NoLock(const char* reason) {
  reason_ = reason;
  if (fd_ >= 0) fs_.Close(fd_);
  fd_ = -1;
  return LockTaken::kNoLock;
}

bool ProvisionLock::Open() {
  // A directory only: O_DIRECTORY opens no FIFO or device. A symbolic
  // link to the store is followed: the lock is the directory's.
  fd_ = fs_.Open(dir_,
                 O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
  if (fd_ >= 0) return true;
  reason_ = errno == ENOTDIR                    ? "not-a-file"
            : errno == EACCES || errno == EPERM ? "permission"
                                                : "io";
  return false;
}

bool ProvisionLock::StillAtPath() {
  struct stat locked;
  struct stat at_path;
  return fs_.Fstat(fd_, &locked) == 0 && fs_.Stat(dir_, &at_path) == 0 &&
         locked.st_dev == at_path.st_dev && locked.st_ino == at_path.st_ino;
}

std::string ProvisionLock::ReadHolder() {
  // The holder writes its note just after it took the lock: a note that is
  // missing or empty is read again for a short while.
  for (int attempt = 0; attempt < 50; ++attempt) {
    const int fd = fs_.OpenAt(
        fd_, note_, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
        0);
    if (fd < 0 && errno != ENOENT) return std::string();
    std::string pid;
    if (fd >= 0) {
      struct stat st;
      // Only a note that a run of this user made: a link to another file,
      // or another user's file, tells nothing of the holder.
      const bool note = fs_.Fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                        st.st_nlink == 1 && st.st_uid == geteuid();
      char text[24];
      const ssize_t n = note ? fs_.Read(fd, text, sizeof(text)) : -1;
      fs_.Close(fd);
      if (n < 0) return std::string();
      for (ssize_t i = 0; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
        pid.push_back(text[i]);
      }
      if (!pid.empty()) return pid;
    }
    const struct timespec pause = {0, 2L * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  return std::string();
}

void ProvisionLock::NoteHolder() {
  // Whatever is at the note's name goes (a hard link to another file loses
  // only this name), and the note is made anew: the id goes into no file
  // but this one. Best effort: the note only tells the runs that wait.
  if (fs_.UnlinkAt(fd_, note_) != 0 && errno != ENOENT) return;
  const int fd = fs_.OpenAt(fd_, note_,
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW |
                                O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                            kNoteMode);
  if (fd < 0) return;
  const std::string pid = std::to_string(getpid()) + "\n";
  (void)fs_.Write(fd, pid.data(), pid.size());
  fs_.Close(fd);
}

LockTaken ProvisionLock::Take(const LockWaits& waits, ProvisionLog* log) {
  if (make_dir_ != nullptr && !make_dir_(fs_, dir_)) return NoLock("io");
  bool logged = false;
  for (int reopens = 0; reopens <= kMaxReopens; ++reopens) {
    if (fd_ < 0 && !Open()) return NoLock(reason_);
    if (fs_.Flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK) return NoLock("io");
      if (!logged) {
        holder_ = ReadHolder();
        log->Entry("waits for the run of process " + holder_ + "\n");
        logged = true;
      }
      if (waits.seconds() == 0) return LockTaken::kBusy;
      switch (nvram_posix::FlockWithin(fs_, fd_, waits.own_bound())) {
        case 0:
          break;
        case 1:
          return waits.Stopped() ? LockTaken::kInterrupted : LockTaken::kBusy;
        default:
          return NoLock("io");
      }
    }
    if (StillAtPath()) {
      NoteHolder();
      return LockTaken::kHeld;
    }
    // Another directory at the path now (the store moved away and made
    // anew): the lock on the old one excludes nobody.
    fs_.Close(fd_);
    fd_ = -1;
  }
  return NoLock("replaced");
}

#include "lock_wait_bound.h"

#include <errno.h>
#include <poll.h>
#include <sys/file.h>

#include <atomic>

namespace nvram_posix {
namespace {

std::atomic<const LockWaitBound*> current_bound{nullptr};

}  // namespace

const LockWaitBound* SetLockWaitBound(const LockWaitBound* bound) {
  return current_bound.exchange(bound);
}

const LockWaitBound* CurrentLockWaitBound() { return current_bound.load(); }

int FlockWithin(StoreFs& fs, int fd, const LockWaitBound& bound) {
  // Free now: no wait, nothing to bound.
  if (fs.Flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
  if (errno != EWOULDBLOCK && errno != EINTR) return -1;
  if (bound.begins != nullptr) bound.begins();
  int result = 1;
  while (!bound.give_up()) {
    if (bound.wake_fd < 0) {
      // Blocks until the lock is free or a signal interrupts it.
      if (fs.Flock(fd, LOCK_EX) == 0) {
        result = 0;
        break;
      }
      if (errno == EINTR) continue;
    } else {
      struct pollfd wake = {bound.wake_fd, POLLIN, 0};
      (void)poll(&wake, 1, kBoundedRetryMs);
      if (fs.Flock(fd, LOCK_EX | LOCK_NB) == 0) {
        result = 0;
        break;
      }
      if (errno == EWOULDBLOCK || errno == EINTR) continue;
    }
    result = -1;
    break;
  }
  const int error = errno;
  if (bound.ends != nullptr) bound.ends();
  errno = error;
  return result;
}

}  // namespace nvram_posix

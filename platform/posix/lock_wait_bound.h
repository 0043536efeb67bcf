// A bound on this process's waits for a StoreLock (store_lock.h): what a
// program sets that must be able to end such a wait before the lock is
// free, the station's command on a stop signal or when its time for the
// locks is up. None is set unless a program sets one, and a wait then
// lasts until the lock is free, as it always has.
//
// Only the waits that a lock's caller lets end are bounded
// (StoreLock::AcquireBounded): the record store's, before its call has
// changed anything (record_store.h). A wait given up ends without the lock,
// and the call that wanted it fails as when the lock cannot be taken.
//
// The bound is the process's, in this layer's own copy: it reaches the
// stores of the program that links this layer (the host tool's stand-in),
// not a store of another library that carries a copy of its own.
#ifndef NVRAM_POSIX_LOCK_WAIT_BOUND_H_
#define NVRAM_POSIX_LOCK_WAIT_BOUND_H_

#include "store_fs.h"

namespace nvram_posix {

struct LockWaitBound {
  // Whether to give the wait up now: asked before the wait and each time it
  // is interrupted (EINTR) or woken. Not nullptr.
  bool (*give_up)();
  // Called as a wait begins and as it ends (either may be nullptr): a
  // program whose signals interrupt the wait arms its timer in `begins`.
  void (*begins)();
  void (*ends)();
  // A descriptor that turns readable when `give_up` may have turned true,
  // or -1. With one, the wait polls it and tries the lock again every
  // kBoundedRetryMs rather than blocking in flock(2), so that it ends
  // without a signal; without one it blocks and only a signal (EINTR)
  // makes it ask `give_up` again.
  int wake_fd;
};

// How often a wait with a wake descriptor tries the lock again.
constexpr int kBoundedRetryMs = 10;

// Makes `bound` (nullptr: none; it must outlive its use) the bound of every
// StoreLock wait of the process that may be bounded; returns the one set
// before.
const LockWaitBound* SetLockWaitBound(const LockWaitBound* bound);

// The bound set, or nullptr.
const LockWaitBound* CurrentLockWaitBound();

// Takes flock(2) LOCK_EX on `fd` over `fs`, waiting while `bound` lets the
// wait go on (`begins` and `ends` called around a wait, none when the lock
// is free at once): 0 when locked, 1 when given up, -1 when flock failed
// (errno set).
int FlockWithin(StoreFs& fs, int fd, const LockWaitBound& bound);

}  // namespace nvram_posix

#endif  // NVRAM_POSIX_LOCK_WAIT_BOUND_H_

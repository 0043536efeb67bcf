// The bound on a station run's waits for a lock. From its lock step to its
// verdict, every wait of the run for a lock ends when a stop is asked (INT,
// TERM, HUP) or when the time that --wait gives is up: the wait for the
// provisioning lock, and the waits of the library's calls for the store's
// own lock (".lock", lock_wait_bound.h), which the platform layer gives up
// only before its call changed anything.
//
// How a blocked wait learns that its time is up is the waker's: the run's
// timer (stop_signals.h), which interrupts it with a signal, or a
// descriptor that turns readable.
#ifndef NVRAM_HELPER_LOCK_WAITS_H_
#define NVRAM_HELPER_LOCK_WAITS_H_

#include <time.h>

#include "lock_wait_bound.h"

struct WaitWaker {
  // Interrupts a blocked wait at `deadline` (CLOCK_MONOTONIC) and now and
  // then after it; all zero turns it off. nullptr: none.
  void (*wake_at)(const struct timespec& deadline);
  // Readable once a stop came or the deadline passed, or -1.
  int fd;
};

// The run's timer (stop_signals.h).
WaitWaker SignalWaker();

// One at a time: while it lives, the process's store lock waits are
// bounded by it.
class LockWaits {
 public:
  // Bounded by `stop` (nullptr: none) and, when `seconds` is 0 or more, by
  // a deadline that many seconds from now.
  LockWaits(bool (*stop)(), long seconds, WaitWaker waker);
  ~LockWaits();
  LockWaits(const LockWaits&) = delete;
  LockWaits& operator=(const LockWaits&) = delete;

  long seconds() const { return seconds_; }
  // Whether a stop was asked or the deadline has passed.
  bool GiveUp() const;
  bool Stopped() const { return stop_ != nullptr && stop_(); }
  // The bound of a wait of the caller's own (the provisioning lock's), for
  // nvram_posix::FlockWithin.
  const nvram_posix::LockWaitBound& own_bound() const { return own_bound_; }
  // Whether the platform layer gave a wait for the store's lock up.
  bool StoreWaitGivenUp() const { return store_given_up_; }
  // Stopped(), or a wait for the store's lock given up, of the one that
  // lives: the stop that the write asks between its calls.
  static bool StopOrGivenUp();

 private:
  void BeginWait() const;
  void EndWait() const;
  static bool OwnGiveUp();
  static bool StoreGiveUp();
  static void Begins();
  static void Ends();

  bool (*stop_)();
  long seconds_;
  WaitWaker waker_;
  struct timespec deadline_ = {0, 0};
  bool store_given_up_ = false;
  nvram_posix::LockWaitBound own_bound_;
  nvram_posix::LockWaitBound store_bound_;
  const nvram_posix::LockWaitBound* before_;
};

#endif  // NVRAM_HELPER_LOCK_WAITS_H_

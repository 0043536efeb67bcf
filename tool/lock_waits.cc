// The bound on a station run's waits for a lock.
#include "lock_waits.h"

#include <time.h>

#include "stop_signals.h"

namespace {

// The one that lives, for the platform layer's plain functions.
LockWaits* live = nullptr;

}  // namespace

WaitWaker SignalWaker() { return {WakeAt, -1}; }

LockWaits::LockWaits(bool (*stop)(), long seconds, WaitWaker waker)
    : stop_(stop),
      seconds_(seconds),
      waker_(waker),
      own_bound_{OwnGiveUp, Begins, Ends, waker.fd},
      store_bound_{StoreGiveUp, Begins, Ends, waker.fd} {
  if (seconds_ >= 0) {
    clock_gettime(CLOCK_MONOTONIC, &deadline_);
    deadline_.tv_sec += seconds_;
  }
  live = this;
  before_ = nvram_posix::SetLockWaitBound(&store_bound_);
}

LockWaits::~LockWaits() {
  nvram_posix::SetLockWaitBound(before_);
  live = nullptr;
}

bool LockWaits::GiveUp() const {
  if (Stopped()) return true;
  if (seconds_ < 0) return false;
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec > deadline_.tv_sec ||
         (now.tv_sec == deadline_.tv_sec && now.tv_nsec >= deadline_.tv_nsec);
}

void LockWaits::BeginWait() const {
  if (seconds_ >= 0 && waker_.wake_at != nullptr) waker_.wake_at(deadline_);
}

void LockWaits::EndWait() const {
  if (seconds_ >= 0 && waker_.wake_at != nullptr) waker_.wake_at({0, 0});
}

bool LockWaits::StopOrGivenUp() {
  return live != nullptr && (live->Stopped() || live->store_given_up_);
}

bool LockWaits::OwnGiveUp() { return live != nullptr && live->GiveUp(); }

bool LockWaits::StoreGiveUp() {
  if (live == nullptr || !live->GiveUp()) return false;
  live->store_given_up_ = true;
  return true;
}

void LockWaits::Begins() {
  if (live != nullptr) live->BeginWait();
}

void LockWaits::Ends() {
  if (live != nullptr) live->EndWait();
}

// The stop flag, its signal handlers and the timer that keeps a wait from
// missing them.
#include "stop_signals.h"

#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <time.h>

namespace {

volatile sig_atomic_t stop_requested = 0;
timer_t wake_timer;
volatile sig_atomic_t have_timer = 0;

// A wait begun just after the signal came would not see it: every 5 ms the
// timer interrupts it again.
constexpr long kWakeIntervalNs = 5L * 1000 * 1000;

void ArmRepeating(const struct timespec& first) {
  struct itimerspec timing = {};
  timing.it_value = first;
  timing.it_interval.tv_nsec = kWakeIntervalNs;
  // Async-signal-safe; a timer that cannot be armed leaves the wait as it
  // is.
  (void)timer_settime(wake_timer, TIMER_ABSTIME, &timing, nullptr);
}

void OnStopSignal(int /*signo*/) {
  stop_requested = 1;
  if (have_timer == 0) return;
  struct timespec soon = {};
  // An absolute time in the past fires at once.
  soon.tv_nsec = 1;
  ArmRepeating(soon);
}

// The timer's own signal: it only interrupts.
void OnWake(int /*signo*/) {}

bool Handle(int signo, void (*handler)(int)) {
  struct sigaction action;
  memset(&action, 0, sizeof(action));
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked call ends with EINTR
  return sigaction(signo, &action, nullptr) == 0;
}

}  // namespace

bool InstallStopSignals() {
  if (!Handle(SIGALRM, OnWake)) return false;
  struct sigevent event;
  memset(&event, 0, sizeof(event));
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = SIGALRM;
  if (timer_create(CLOCK_MONOTONIC, &event, &wake_timer) != 0) return false;
  have_timer = 1;
  struct sigaction old;
  const bool int_ignored =
      sigaction(SIGINT, nullptr, &old) == 0 && old.sa_handler == SIG_IGN;
  if (!int_ignored && !Handle(SIGINT, OnStopSignal)) return false;
  // A log or a standard output whose reader went away fails its write
  // (log=failed) and does not end the run: the run never stops between a
  // write and its read back unasked.
  if (!Handle(SIGPIPE, SIG_IGN)) return false;
  return Handle(SIGTERM, OnStopSignal) && Handle(SIGHUP, OnStopSignal);
}

bool StopRequested() { return stop_requested != 0; }

void WakeAt(const struct timespec& deadline) {
  if (have_timer == 0) return;
  if (deadline.tv_sec == 0 && deadline.tv_nsec == 0) {
    // The stop signals held off meanwhile: one that came between the test
    // and the disarm would find its timer disarmed.
    sigset_t stops;
    sigset_t before;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stops, &before);
    if (stop_requested == 0) {
      const struct itimerspec off = {};
      (void)timer_settime(wake_timer, 0, &off, nullptr);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return;
  }
  ArmRepeating(deadline);
}

// The stop flag, its signal handlers and the timer that keeps a wait from
// missing them.
#include "stop_signals.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>

#include <initializer_list>

namespace {

volatile sig_atomic_t stop_requested = 0;
volatile sig_atomic_t have_timer = 0;

// A wait begun just after the signal came would not see it: every 5 ms the
// timer interrupts it again.
constexpr long kWakeIntervalUs = 5L * 1000;
constexpr long kNsPerUs = 1000;
constexpr long kUsPerSecond = 1000L * 1000;

// Arms the interval timer to fire at `first` (CLOCK_MONOTONIC) or at once
// when that has passed, then every 5 ms. Only calls that are safe in a
// signal handler: it is made from one.
void ArmRepeating(const struct timespec& first) {
  struct timespec now = {};
  (void)clock_gettime(CLOCK_MONOTONIC, &now);
  long long us =
      (static_cast<long long>(first.tv_sec) - now.tv_sec) * kUsPerSecond +
      (first.tv_nsec - now.tv_nsec) / kNsPerUs;
  // A zero value would disarm the timer: at once is one microsecond.
  if (us < 1) us = 1;
  struct itimerval timing = {};
  timing.it_value.tv_sec = static_cast<time_t>(us / kUsPerSecond);
  timing.it_value.tv_usec = static_cast<suseconds_t>(us % kUsPerSecond);
  timing.it_interval.tv_usec = kWakeIntervalUs;
  // A timer that cannot be armed leaves the wait as it is.
  // NOLINTNEXTLINE(bugprone-signal-handler,cert-msc54-cpp): one system call on
  // Linux, safe in a handler
  (void)setitimer(ITIMER_REAL, &timing, nullptr);
}

void OnStopSignal(int /*signo*/) {
  const int saved_errno = errno;
  stop_requested = 1;
  if (have_timer != 0) {
    // In the past: it fires at once.
    const struct timespec soon = {0, 1};
    ArmRepeating(soon);
  }
  errno = saved_errno;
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
  have_timer = 1;
  struct sigaction old;
  const bool int_ignored =
      sigaction(SIGINT, nullptr, &old) == 0 && old.sa_handler == SIG_IGN;
  if (!int_ignored && !Handle(SIGINT, OnStopSignal)) return false;
  // A log or a standard output whose reader went away fails its write
  // (log=failed) and does not end the run: the run never stops between a
  // write and its read back unasked.
  if (!Handle(SIGPIPE, SIG_IGN)) return false;
  if (!Handle(SIGTERM, OnStopSignal) || !Handle(SIGHUP, OnStopSignal)) {
    return false;
  }
  // A caller's mask is inherited across exec: a blocked TERM would never
  // stop the run, a blocked ALRM would never end a bounded wait. Unblocked
  // once handled, so that one already pending is taken as a stop (or
  // interrupts) instead of ending the process.
  sigset_t wanted;
  sigemptyset(&wanted);
  for (const int signo : {SIGINT, SIGTERM, SIGHUP, SIGALRM}) {
    sigaddset(&wanted, signo);
  }
  return pthread_sigmask(SIG_UNBLOCK, &wanted, nullptr) == 0;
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
      const struct itimerval off = {};
      (void)setitimer(ITIMER_REAL, &off, nullptr);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return;
  }
  ArmRepeating(deadline);
}

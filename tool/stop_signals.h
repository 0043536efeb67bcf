// INT, TERM and HUP for nvram_provision: each asks the run to stop, and the
// run stops at its next point between the library's calls. The handlers
// are installed without SA_RESTART, so a wait for the lock or for input
// ends with EINTR; and a signal that comes just before such a wait begins
// is not lost: from the first signal on, a timer interrupts the process
// every few milliseconds until it exits. INT stays ignored when it was
// ignored at start (a shell's background job). SIGPIPE is ignored: a log
// or an output whose reader went away is a failed write, not an end.
//
// Whatever signal state the caller left (a mask is inherited across exec,
// and so are limits): the four signals are unblocked, and the timer is the
// process's real-time interval timer (setitimer), whose SIGALRM the kernel
// sends without queueing anything, so that RLIMIT_SIGPENDING 0, which
// makes timer_create fail, does not take it away.
#ifndef NVRAM_HELPER_STOP_SIGNALS_H_
#define NVRAM_HELPER_STOP_SIGNALS_H_

#include <time.h>

// Unblocks INT, TERM, HUP and ALRM, installs the handlers (ALRM's only
// interrupts). False when a handler cannot be installed: then signals end
// the process as by default.
bool InstallStopSignals();

// Whether INT, TERM or HUP has come.
bool StopRequested();

// Interrupts the process at `deadline` (CLOCK_MONOTONIC) and every few
// milliseconds after it, so that a wait bounded by it ends. A deadline of
// zero seconds and nanoseconds disarms it, unless a signal has come.
void WakeAt(const struct timespec& deadline);

#endif  // NVRAM_HELPER_STOP_SIGNALS_H_

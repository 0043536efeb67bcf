// The station's steps of nvram_provision, in one process: the input, the
// lock, the check, the read of the identity held, the write, the read back
// and the comparison, each made with the calls that nvram_helper's "-c",
// "-r" and "-w" make, and logged with what they printed (the key masked
// once the check has accepted it). Answers with the verdict. The check
// reads nothing of the store and is made before the lock, so that a
// refused string never waits for it; a check that passes is logged after
// the lock's entries.
//
// The seams: the log (and its clock), the descriptor CONFIG "-" is read
// from, the lock (over any StoreFs), and the stop flag, asked before each
// step and between the write's calls. The store is the process's (the
// stand-in's can be replaced for tests, with its own fault seam).
#ifndef NVRAM_HELPER_PROVISION_RUN_H_
#define NVRAM_HELPER_PROVISION_RUN_H_

#include <string>

#include "lock_waits.h"
#include "provision_lock.h"
#include "provision_log.h"

// The command's exit statuses.
enum ProvisionStatus {
  kProvisioned = 0,
  kWriteFailed = 1,
  kUsageError = 2,
  kReadFailed = 3,
  kMismatch = 4,
  kNoLock = 5,  // no-lock and no-status
  kLogFailed = 6,
  kRefused = 7,
  kInterrupted = 8,
  kOccupied = 9,
  kBusy = 10,
};

struct ProvisionRequest {
  std::string product;  // the product word as given
  std::string config;   // CONFIG as given: "-" reads it from `input_fd`
  bool verify_only = false;
  bool replace = false;
  long wait_seconds = -1;  // --wait; -1: as long as it takes
};

struct StationSeams {
  ProvisionLog* log;
  ProvisionLock* lock;
  int input_fd;
  bool (*stop)();  // a stop asked for (INT, TERM, HUP)
  // Where the one line goes that says why a terminal was not read.
  int err_fd = 2;
  // What wakes a wait for a lock when --wait's time is up.
  WaitWaker waker = SignalWaker();
};

struct ProvisionVerdict {
  int status;
  std::string line;  // "result=... product=... serial=...", no line end
};

// Whether `c` is a letter, a digit or one of "._:-": what a verdict's
// value and a log's tag may hold.
bool IsVerdictCharacter(char c);

// `text` with every byte but letters, digits and "._:-" shown as "?".
std::string VerdictValue(const std::string& text);

// Runs the station's steps (the start entry first) and answers; the
// verdict is logged, not printed.
ProvisionVerdict RunStation(const ProvisionRequest& request,
                            StationSeams& seams);

#endif  // NVRAM_HELPER_PROVISION_RUN_H_

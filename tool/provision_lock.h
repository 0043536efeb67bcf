// The provisioning lock: one run per store from its check to its verdict.
// A regular file locked with flock(2) through the store's own lock class
// (StoreLock), so the kernel drops it with the run that dies; its holder
// writes its process id and a line end into it, for the runs that wait.
//
// Where it lives (ProvisionLockPath): on the device's NVRAM,
// /run/nvram_provision.lock; on a host's file-backed store,
// ".provision.lock" in the store's directory (NVRAM_STORE_DIR, or the
// compiled-in default), so that one store has one lock however its path is
// spelt, as private as the store.
#ifndef NVRAM_HELPER_PROVISION_LOCK_H_
#define NVRAM_HELPER_PROVISION_LOCK_H_

#include <string>

#include "provision_log.h"
#include "store_fs.h"
#include "store_lock.h"

// Makes the lock's directory `dir` when it is missing; false when it
// cannot.
using MakeLockDir = bool (*)(nvram_posix::StoreFs& fs, const std::string& dir);

// A host store's directory, made as the store makes its own when it is
// missing: with its missing parents, in the store's modes, and durably
// (the store, finding it there, relies on it lasting a power cut).
bool MakeStoreDir(nvram_posix::StoreFs& fs, const std::string& dir);

// Where the lock of this build's store is: the device's fixed path, or the
// default store directory of a host build, and how its directory is made
// (nullptr: it is always there, as the device's /run is, and the device
// build carries no code to make it).
struct LockPlace {
  const char* device_path;        // set on the device, else nullptr
  const char* default_store_dir;  // on a host
  MakeLockDir make_dir;
};

constexpr const char kDeviceLockPath[] = "/run/nvram_provision.lock";
constexpr const char kStoreLockName[] = ".provision.lock";

// The lock's path: `place.device_path`, or ".provision.lock" in
// `store_dir_env` (NVRAM_STORE_DIR's value, nullptr when unset) when it is
// not empty, else in `place.default_store_dir`.
std::string ProvisionLockPath(const LockPlace& place,
                              const char* store_dir_env);

enum class LockTaken { kHeld, kBusy, kNoLock, kInterrupted };

class ProvisionLock {
 public:
  // The lock file `path` over `fs`, its directory made by `make_dir` when
  // it is missing (nullptr: not at all). Nothing is opened yet.
  ProvisionLock(nvram_posix::StoreFs& fs, const std::string& path,
                MakeLockDir make_dir = MakeStoreDir);

  // Takes the lock. When another run holds it: logs once "waits for the
  // run of process PID" and waits, at most `wait_seconds` when that is 0 or
  // more (0: not at all), until it is free (kHeld), the time is up
  // (kBusy), or `stop` says to stop (kInterrupted; asked whenever a signal
  // interrupts the wait). kNoLock at once, with reason(), when there can be
  // no lock at the path. Held, it writes this process's id into the file.
  // Its directory is made first (kNoLock "io" when it cannot be).
  LockTaken Take(long wait_seconds, bool (*stop)(), ProvisionLog* log);

  // The process id of the holder found, as its file told it (empty when
  // it had written none yet).
  const std::string& holder() const { return holder_; }
  // kNoLock's reason word: "not-a-file", "permission", "replaced", "io".
  const char* reason() const { return reason_; }

 private:
  LockTaken NoLock();
  std::string ReadHolder();
  bool NoteHolder();

  nvram_posix::StoreFs& fs_;
  std::string path_;
  MakeLockDir make_dir_;
  nvram_posix::StoreLock lock_;
  std::string holder_;
  const char* reason_ = "io";
};

#endif  // NVRAM_HELPER_PROVISION_LOCK_H_

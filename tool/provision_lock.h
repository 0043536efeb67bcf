// The provisioning lock: one run per store from its lock step to its
// verdict. It is flock(2) on a directory's own descriptor, so the kernel
// drops it with the run that dies, and no removal or replacement of a file
// can defeat it while it is held:
//
//  - on a host's file-backed store, the store's directory itself
//    (NVRAM_STORE_DIR, or the compiled-in default): one store has one lock
//    however its path is spelt, and nothing but the store is there to
//    remove;
//  - on the device, /run, a mount point that nothing removes while the
//    system runs (ProvisionLockDir).
//
// The record store never locks its directory: its own lock is flock on
// another file, ".lock" in it (store_lock.h), so the two never meet in one
// open file description, and a run that holds the provisioning lock takes
// the store's in its library calls as any other writer does.
//
// The holder notes its process id and a line end for the runs that wait,
// in a file beside (HolderNoteName): it removes what is at that name and
// makes the file anew, exclusively, so it writes into no file but one it
// made. A waiter reads the note only when it is a regular file with one
// link, owned by the waiter's own user. The note only tells: removing it
// is harmless, and a holder that cannot write it (a read-only store) goes
// on without.
#ifndef NVRAM_HELPER_PROVISION_LOCK_H_
#define NVRAM_HELPER_PROVISION_LOCK_H_

#include <string>

#include "lock_waits.h"
#include "provision_log.h"
#include "store_fs.h"

// Makes the lock's directory `dir` when it is missing; false when it
// cannot.
using MakeLockDir = bool (*)(nvram_posix::StoreFs& fs, const std::string& dir);

// A host store's directory, made as the store makes its own when it is
// missing: with its missing parents, in the store's modes, and durably
// (the store, finding it there, relies on it lasting a power cut).
bool MakeStoreDir(nvram_posix::StoreFs& fs, const std::string& dir);

// Where the lock of this build's store is: the device's directory, or the
// default store directory of a host build, and how its directory is made
// (nullptr: it is always there, as the device's /run is, and the device
// build carries no code to make it).
struct LockPlace {
  const char* device_dir;         // set on the device, else nullptr
  const char* default_store_dir;  // on a host
  MakeLockDir make_dir;
};

constexpr const char kDeviceLockDir[] = "/run";
constexpr const char kDeviceHolderNote[] = "nvram_provision.pid";
constexpr const char kStoreHolderNote[] = ".provision.pid";

// The directory that is the lock: `place.device_dir`, or `store_dir_env`
// (NVRAM_STORE_DIR's value, nullptr when unset) when it is not empty, else
// `place.default_store_dir`.
std::string ProvisionLockDir(const LockPlace& place, const char* store_dir_env);
// The holder's note's name in that directory.
const char* HolderNoteName(const LockPlace& place);

enum class LockTaken { kHeld, kBusy, kNoLock, kInterrupted };

class ProvisionLock {
 public:
  // The lock on the directory `dir` over `fs`, the holder's note `note` in
  // it, `dir` made by `make_dir` when it is missing (nullptr: not at all).
  // Nothing is opened yet.
  ProvisionLock(nvram_posix::StoreFs& fs, std::string dir, std::string note,
                MakeLockDir make_dir = MakeStoreDir);
  // Lets go of the lock, when held.
  ~ProvisionLock();
  ProvisionLock(const ProvisionLock&) = delete;
  ProvisionLock& operator=(const ProvisionLock&) = delete;

  // Takes the lock. When another run holds it: logs once "waits for the
  // run of process PID" and waits until it is free (kHeld), or `waits`
  // gives the wait up: kInterrupted when a stop was asked, kBusy when its
  // time is up (at once for a time of 0). kNoLock at once, with reason(),
  // when there can be no lock: the directory cannot be made, opened or
  // locked. Held, it writes this process's id into its note, when it can.
  LockTaken Take(const LockWaits& waits, ProvisionLog* log);

  // The process id of the holder found, as its note told it (empty when
  // there was none to read).
  const std::string& holder() const { return holder_; }
  // kNoLock's reason word: "not-a-file", "permission", "replaced", "io".
  const char* reason() const { return reason_; }

 private:
  LockTaken NoLock(const char* reason);
  // Opens the directory into fd_; false with reason_ set.
  bool Open();
  // Whether the directory open as fd_ is still the one at its path.
  bool StillAtPath();
  std::string ReadHolder();
  void NoteHolder();

  nvram_posix::StoreFs& fs_;
  std::string dir_;
  std::string note_;
  MakeLockDir make_dir_;
  int fd_ = -1;
  std::string holder_;
  const char* reason_ = "io";
};

#endif  // NVRAM_HELPER_PROVISION_LOCK_H_

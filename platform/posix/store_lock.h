// The store lock: the processes that share a store directory take turns
// through flock(2) on a lock file of the store's own, ".lock" in the store
// directory (created when first needed and left in place). The kernel drops
// the lock of a process that dies.
//
// The lock file is opened read-only (flock needs no write access, and a
// file open for writing would stop its file system from being remounted
// read-only), and only when it is a regular file: its type is looked up
// first without following a symbolic link and without opening it
// (regular_file.h), so a symbolic link, a dangling one included, or any
// other kind of file at ".lock" (a FIFO, a device node) is never opened
// and makes every Acquire that would open it fail, and nothing is created
// where a link points. The descriptor is never 0, 1 or 2 (store_fs.h).
//
// A child of fork() never shares its parent's lock: a fork handler closes,
// in the child, every lock file inherited (which frees nothing of the
// parent's), so that a child that never uses the store keeps no lock of a
// parent gone alive, and the child's first Acquire opens a lock of its
// own. The process id that opened the file is checked too, for a child
// made without the fork handlers.
//
// What a child may do: take the lock at once (Acquire and the others open
// its own lock file, and wait for the parent's turn like any other
// process), or never use it. A lock that the parent held when it forked
// is not held in the child (held() is false) and stays the parent's: the
// child's Release and destructor free nothing of it. The handlers make
// only close(2) in the child, which is safe in the child of a threaded
// program.
//
// A program keeps the file open between turns, but the file at the path may
// be replaced meanwhile: the store directory or ".lock" removed and made
// anew, or a store reached through a symbolic link repointed. A lock on the
// old file would exclude nobody. So after each flock Acquire checks that the
// locked file is still the one at the path, as the path resolves now (same
// device and inode, and a link count above zero); when it is not, it closes
// it, which drops that lock, and opens and locks the file at the path again.
// (The check follows a final symbolic link: one put in place of ".lock",
// pointing at the file held here, passes it, but no other process can open
// the lock through it, so none takes a turn.)
//
// The lock does not nest: a function that takes it says so in its contract,
// and is never called with it held; one that needs it held says so too.
#ifndef NVRAM_POSIX_STORE_LOCK_H_
#define NVRAM_POSIX_STORE_LOCK_H_

#include <sys/types.h>

#include <mutex>
#include <string>

#include "lock_wait_bound.h"
#include "store_fs.h"

namespace nvram_posix {

constexpr const char kLockFileName[] = ".lock";

// How often Acquire opens the lock file anew because the one it locked was
// replaced meanwhile: a file replaced this many times is still locked, once
// more fails (kReplaced). Each time takes a process that replaces it; a
// file replaced this often is not a lock that anybody could take turns
// through.
constexpr int kMaxLockReopens = 64;

// Why the last Acquire, AcquireUnless, AcquireBounded or TryAcquire did not
// take the lock.
enum class LockFailure {
  kNone,         // taken, or (TryAcquire) held by another process
  kNotAFile,     // not a regular file at the path: a directory, a symbolic
                 // link (dangling or not), a FIFO, a device
  kPermission,   // the file may not be opened (EACCES, EPERM)
  kReplaced,     // replaced again and again
  kIo,           // any other failure to open, lock or check it
  kInterrupted,  // AcquireUnless, AcquireBounded: a wait given up
};

class StoreLock {
 public:
  // The lock on the file `path`, created with `mode` when it is first
  // taken. Nothing is opened yet.
  StoreLock(StoreFs& fs, std::string path, mode_t mode);
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;
  // Closes the lock file, which drops the lock if it is held.
  ~StoreLock();

  // Takes the lock, waiting for any other process that holds it, and opens
  // the lock file first when it is not open. Holds it, when true, on the
  // file that is at the path once the lock is taken. False, without the
  // lock (a file locked but not checked is let go of, as Release does),
  // when the file cannot be opened or locked, is not a regular file,
  // cannot be checked against the path or is replaced again and again;
  // and when the lock is already held here: it does not nest.
  bool Acquire();
  // As Acquire, but an interrupted wait (EINTR) asks `give_up`, when given,
  // and ends, false with kInterrupted, when it says so.
  bool AcquireUnless(bool (*give_up)());
  // As Acquire, but a wait for another process ends, false with
  // kInterrupted, when the process's wait bound gives it up
  // (lock_wait_bound.h); without a bound set it waits as Acquire does.
  bool AcquireBounded();
  // As Acquire, without waiting: false, with failure() kNone, when another
  // process holds the lock.
  bool TryAcquire();
  // Why the last of the three did not take the lock.
  LockFailure failure() const { return failure_; }
  // Opens the lock file for reading and writing (for the holder to note
  // itself in it). Before the first Acquire.
  void OpenReadWrite() { read_write_ = true; }
  // The lock file's descriptor, -1 when it is not open.
  int fd() const { return fd_; }
  // Requires: held. A lock that cannot be released is dropped by closing
  // the lock file, since a lock that stayed held would stop every other
  // process sharing the store; the next Acquire opens the file again.
  void Release();
  bool held() const { return held_; }
  // Requires: not held. Closes the lock file, so that the next Acquire
  // opens it anew: once the store directory went away, a file still open
  // there is no longer the one that other processes lock.
  void CloseFile();

  // Holds the lock for its lifetime, when ok().
  class Held {
   public:
    explicit Held(StoreLock& lock) : lock_(lock), ok_(lock.Acquire()) {}
    // With `bounded`, taken by AcquireBounded: for a caller that has changed
    // nothing yet, and may give its wait up.
    Held(StoreLock& lock, bool bounded)
        : lock_(lock), ok_(bounded ? lock.AcquireBounded() : lock.Acquire()) {}
    ~Held() {
      if (ok_) lock_.Release();
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    bool ok() const { return ok_; }

   private:
    StoreLock& lock_;
    bool ok_;
  };

 private:
  enum class Locked { kAtPath, kReplaced, kFailed };
  // The ways to take the lock: flock `operation` (LOCK_EX, with LOCK_NB or
  // not), its EINTR retried unless `give_up` says to stop; `bounded`, a
  // wait as the process's wait bound has it, when one is set.
  bool Take(int operation, bool (*give_up)(), bool bounded = false);
  // Opens the lock file into fd_; false, with fd_ -1 and failure_ set,
  // when it cannot be opened or is not a regular file.
  bool OpenFile();
  // Whether the file open as fd_ is still the one at the path.
  Locked LockedFileIsAtPath();

  StoreFs& fs_;
  std::string path_;
  mode_t mode_;
  int fd_ = -1;
  bool held_ = false;
  pid_t opened_by_ = -1;  // the process that opened fd_

  // Every lock of the process, for the fork handlers.
  static void RegisterForkHandlers();
  // In the child of a fork: lets go of the lock file inherited.
  void ForgetInChild();
  static std::mutex all_mutex_;
  static StoreLock* all_;
  StoreLock* prev_ = nullptr;
  StoreLock* next_ = nullptr;
  bool read_write_ = false;
  LockFailure failure_ = LockFailure::kNone;
};

}  // namespace nvram_posix

#endif  // NVRAM_POSIX_STORE_LOCK_H_

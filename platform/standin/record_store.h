// A file-backed NVRAM record store: the host stand-in for the device's NVRAM
// and file-operation libraries. This header is the stand-in's contract; the
// records are listed in record_catalogue.h, the backup's layout in
// backup_image.h, the lock in store_lock.h and the temporary files in
// temp_files.h.
//
// Contract:
//  - One file per record in the store directory, named by its LID in
//    decimal with ".bin", holding the raw record bytes and nothing else.
//    Every file the store creates (records, "backup.bin", the lock file,
//    temporary files) has mode 0600. A missing directory is created with
//    mode 0700 and its missing parents with mode 0755 (so that other users
//    still reach what else they hold), each made durable by an fsync of
//    its parent; when that fsync fails, the open fails and every later one
//    tries it again before it uses the directory. A path that cannot serve
//    as the directory (a regular file, say) makes every open and every
//    backup fail; an empty one does so without a single file-system call.
//  - An open reports the record's size as rec_size, and rec_num 1 when the
//    file is a regular file that holds exactly one record, else 0 (the file
//    is left as it is). An unknown LID fails to open, and so does a record
//    file that cannot be looked up for any reason but ENOENT.
//  - No file in the store's place makes a call wait, follow a link, open a
//    device or FIFO, or read more than a record or the largest backup
//    image. The type of a record, the backup and the lock file is looked
//    up first without following a symbolic link (an O_PATH open), and only
//    a regular file is opened, through that descriptor (regular_file.h; by
//    its name with O_NOFOLLOW | O_NONBLOCK | O_NOCTTY where there is no
//    /proc, then checked to be the file looked up), and read never beyond
//    the size expected. So a read-open of a symbolic link, dangling or not,
//    fails (nothing is restored in its place); a read-open of any other file
//    that is not a regular one (a FIFO, a device node) hands out, with
//    rec_num 0, a descriptor that names it without opening it (O_PATH: a
//    read of it fails); a write-open reports a link, like a FIFO or a file
//    larger than a record, with rec_num 0; and the record functions refuse
//    each with their own line. A record handed out for reading with
//    rec_num 1 is a regular file, on which O_NONBLOCK changes nothing.
//  - A missing record file (ENOENT) is restored from the backup when the
//    backup holds that record, else created with the record's default
//    content: when there is no backup (ENOENT), or it is not a regular file
//    (a symbolic link included), or not an intact image (one larger than
//    the largest image is not read). When the backup is there but cannot be
//    opened or read in full, the open fails and nothing is created; a
//    record file that exists is never written over by a restore.
//  - A write never tears a record: the write-open hands out a descriptor to
//    a temporary file, and Close publishes it (fsync it, rename it over the
//    record file, fsync the directory) only when exactly one whole record was
//    written; otherwise it is discarded and the record stays as it was.
//    A temporary file that holds anything else than one record (something
//    else wrote to its descriptor too, or the caller stopped short) is a
//    lost write: Close fails, and so does the backup of that write. One that
//    holds nothing is a write given up (a caller refusing what it found): Close
//    succeeds.
//    A call that fails closes and removes the temporary file it made.
//    Temporary files left by a process that died are removed when the
//    store is first used, as best effort: one that cannot be removed (a
//    store mounted read-only, a directory bearing a temporary name) or a
//    directory that cannot be listed fails nothing; the sweep is tried
//    again the next time the directory is checked (a record found missing).
//    A temporary file whose exclusive create fails owns nothing: the file
//    in its way is never removed.
//  - Backup copies every record into "backup.bin", replaced the same way. A
//    record file that is missing (ENOENT) or not whole (not a regular file,
//    a symbolic link included, or not of the record's size) keeps the
//    previous backup's copy; one that cannot be opened, stat-ed, read or
//    closed fails the backup, and so does a previous backup that such a
//    copy needs and that cannot be read: the backup then leaves backup.bin
//    as it was, since a copy without that record would hold an older one.
//    A power cut at any moment leaves each record and the backup with
//    either their old or their new content.
//  - A previous "backup.bin" that is a regular file but not an intact image
//    (or larger than any) is never replaced in place: it may be the only
//    copy of a record that could not be restored from it and was made
//    afresh. The backup first renames it to "backup.bin.unusable" (the
//    one kept before, if any, goes: one such file at most), and fails,
//    leaving it where it was, when that rename fails. Nothing is printed;
//    an ordinary store never has one. A backup that is missing, not a
//    regular file, or cannot be read is not kept aside: it holds nothing
//    the store could use, or (unreadable) a record made afresh never took
//    its place, since a restore fails while the backup cannot be read.
//  - Processes sharing a store take turns through the store lock (the file
//    locked is checked to be the one at the path, store_lock.h):
//    publishing a record, restoring a missing one, taking the backup and
//    removing stale temporary files each hold it, so a backup is a snapshot
//    of whole records that no later backup of older records replaces. A
//    read waits for it only to restore a missing record, since a restore
//    writes; the removal of stale temporary files never waits (TryAcquire:
//    while another holds the lock it is skipped, and tried again later).
//    Reads see whole records all the same, since a record is only ever
//    replaced by a rename. A program that sets a wait bound
//    (lock_wait_bound.h) ends the waits that come before a call changed
//    anything: a restore's, a publish's (the record written is then lost,
//    and the store holds the one before it) and the backup's when no
//    record was published since the last one began; the call fails. The
//    backup that follows a publish is never given up.
//  - The threads of a process take turns too: every public call holds a
//    mutex of the store from start to end, so that two threads neither
//    open two lock files nor wait on each other's.
//  - A write's result is its own: Close's result, and that of the backup
//    that follows it on the same thread, answer for that write's record
//    only (write_outcomes.h), whatever other threads, or calls nested
//    between the two (from an output function), store or lose meanwhile.
//  - fork(): a fork made while another thread is inside a call of the
//    store waits until that call has ended (fork_safe_mutex.h), so the
//    child may use the store at once. A child never shares its parent's
//    lock (store_lock.h), and never touches a file of a parent's write in
//    flight (opened but not yet closed, on any thread): in the child that
//    write's descriptor writes to /dev/null, its Close fails, the backup
//    after it fails, and neither its Close nor the child's exit() (the
//    store's destructor) removes the parent's temporary file.
//  - No descriptor the store opens or hands out is 0, 1 or 2 (store_fs.h),
//    so a program started with one of them closed never has its own input
//    or output go into a record, a temporary file or the lock file.
//  - Each call works in one store directory from start to end: it opens
//    the directory once and reaches every file in it through that
//    descriptor (openat, fstatat, renameat, fsync of it; a write-open's
//    directory stays open with its temporary file until Close). Before it
//    answers success it checks that the directory at the store's path is
//    still that one (device and inode), and fails when it is not (a late
//    mount over the store's path, a reset script that made it anew): it
//    never goes on in the new one.
//    The next call then takes the directory at the path as the store; a
//    backup that copies another directory than the one its own write was
//    published into fails (write_outcomes.h), since the store at the path
//    does not hold that record.
#ifndef NVRAM_STANDIN_RECORD_STORE_H_
#define NVRAM_STANDIN_RECORD_STORE_H_

#include <sys/stat.h>

#include <string>
#include <vector>

#include "backup_image.h"
#include "durable_file.h"
#include "fork_safe_mutex.h"
#include "nvram_lib.h"
#include "record_catalogue.h"
#include "store_fs.h"
#include "store_lock.h"
#include "temp_files.h"
#include "write_outcomes.h"

namespace nvram_standin {

constexpr const char kBackupFileName[] = "backup.bin";
// Where a backup that is there but not an intact image is kept aside.
constexpr const char kUnusableBackupFileName[] = "backup.bin.unusable";

// Every public call takes the store lock when it needs it, and is made
// without it held.
class RecordStore {
 public:
  RecordStore(std::string dir, nvram_posix::StoreFs& fs);
  RecordStore(const RecordStore&) = delete;
  RecordStore& operator=(const RecordStore&) = delete;
  // Discards the writes whose descriptors were never closed.
  ~RecordStore() = default;

  // NVM_GetFileDesc.
  F_ID Open(int lid, int* rec_size, int* rec_num, bool is_read);
  // NVM_CloseFileDesc. False when the descriptor was not closed, or when a
  // write-open's file holds something but not exactly one record, or its
  // record could not be made durable (it is then discarded).
  bool Close(F_ID file_id);
  // FileOp_BackupToBinRegion_All: 1 on success, 0 when the backup cannot be
  // written or made durable, when a record file or the previous backup it
  // needs cannot be read, or when the write it follows on this thread was
  // lost or went into another directory than the one backed up
  // (write_outcomes.h: the backup then cannot hold what the caller wrote).
  // Either way, records published before it are durable when it returns,
  // unless the directory fsync failed (it then returns 0).
  int Backup();

  const std::string& dir() const { return dir_; }
  std::string PathOf(const std::string& name) const;

 private:
  // A write-open's temporary file, published or discarded by Close, in the
  // directory of the write-open, kept open with it (and closed after it).
  struct PendingWrite {
    int lid;
    OpenDir dir;
    TempFile temp;
  };

  // Prepares the directory (PrepareDir) and opens it into `dir`, for one
  // call to work in from start to end. A directory that is not the one
  // this store used before takes its place.
  bool OpenStoreDir(OpenDir* dir);
  // Whether the directory at the store's path is still `dir` (device and
  // inode), checked before a call answers success. When it is not, the
  // next call prepares the one there afresh.
  bool StillAtPath(const OpenDir& dir);
  // In the child of a fork, with mutex_ held: the parent's writes in flight
  // are dropped (TempFile::DropInChild).
  static void DropWritesInChild(void* store);
  // Makes sure the directory is there and usable, removes stale temporary
  // files the first time, and keeps the answer until a record is missing.
  // Takes the store lock to remove stale files.
  bool PrepareDir();
  // Makes sure the record file exists, restoring it when it does not, and
  // leaves its status in `st`. Takes the store lock to restore.
  bool EnsureRecord(const OpenDir& dir, const RecordInfo& record,
                    struct stat* st);
  // What ReadBackup found at "backup.bin": an intact image; none (ENOENT,
  // or a file that is not a regular file); a regular file that is not an
  // intact image, or larger than any image (unusable); or a failed call.
  enum class BackupFound { kIntact, kNone, kUnusable, kUnreadable };
  // Reads the backup, at most the largest image, and gives its entries:
  // none unless it is intact. Called with the store lock held, so that no
  // other process replaces it meanwhile.
  BackupFound ReadBackup(const OpenDir& dir, std::vector<BackupEntry>* entries);
  // The entries of the backup (ReadBackup): none when there is none or it
  // is not an intact image. False when it cannot be read.
  bool LoadBackup(const OpenDir& dir, std::vector<BackupEntry>* entries);
  // Replaces the store's file `name` with `bytes` (ReplaceFile). Requires:
  // the store lock held.
  bool ReplaceLocked(const OpenDir& dir, const std::string& name,
                     const std::string& bytes);

  std::string dir_;
  nvram_posix::StoreFs& fs_;
  nvram_posix::StoreLock lock_;
  TempNames temp_names_;
  bool stale_temps_removed_ = false;
  // The directory was found usable; checked again when a record is missing.
  bool dir_ready_ = false;
  // Parents of directories created here whose fsync failed.
  std::vector<std::string> unsynced_parents_;
  // What became of each write, for its own backup.
  WriteOutcomes outcomes_;
  // The directory prepared: its device and inode, once known.
  bool dir_known_ = false;
  dev_t dir_dev_ = 0;
  ino_t dir_ino_ = 0;
  // After lock_: the temporary files are discarded before the lock file is
  // closed.
  std::vector<PendingWrite> pending_;
  // Held by each public call from start to end: the threads of a process
  // take turns, beside the store lock through which processes do. Last:
  // made after, and gone before, what its fork handler drops.
  ForkSafeMutex mutex_{DropWritesInChild, this};
};

}  // namespace nvram_standin

#endif  // NVRAM_STANDIN_RECORD_STORE_H_

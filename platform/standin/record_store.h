// A file-backed NVRAM record store: the host stand-in for the device's NVRAM
// and file-operation libraries.
//
// Contract:
//  - One file per record in the store directory, named by its LID in
//    decimal with ".bin", holding the raw record bytes and nothing else,
//    created with mode 0600. A missing directory is created with mode 0700;
//    a path that cannot serve as the directory makes every open fail.
//  - An open reports the record's size as rec_size, and rec_num 1 when the
//    file holds exactly one record, else 0 (the file is left as it is).
//  - A missing record file is restored from the backup when the backup
//    holds that record, else created with the record's default content
//    (no backup, or one that is not intact). When the backup is there but
//    cannot be read, the open fails and nothing is created; a record file
//    that exists is never written over by a restore.
//  - A write never tears a record: the write-open hands out a descriptor to
//    a temporary file, and Close publishes it (fsync it, rename it over the
//    record file, fsync the directory) only when exactly one whole record was
//    written; otherwise it is discarded and the record stays as it was.
//    Temporary files left by a process that died are removed; an open
//    fails when the directory cannot be listed or one of them removed.
//  - Backup copies every record into "backup.bin" (see backup_image.h),
//    replaced the same way. A record file that is missing or not whole
//    keeps the previous backup's copy; one that cannot be read (any error
//    but ENOENT at its open) fails the backup, which then leaves backup.bin
//    as it was. A power cut at any moment leaves each record
//    and the backup with either their old or their new content.
//  - Processes sharing a store take turns through flock on ".lock" in the
//    store directory: publishing a record, restoring a missing one, taking
//    the backup and removing stale temporary files each hold it, so a backup
//    is a snapshot of whole records that no later backup of older records
//    replaces. The kernel drops the lock when its process dies.
#ifndef NVRAM_STANDIN_RECORD_STORE_H_
#define NVRAM_STANDIN_RECORD_STORE_H_

#include <stddef.h>

#include <string>
#include <vector>

#include "backup_image.h"
#include "nvram_lib.h"
#include "store_fs.h"

namespace nvram_standin {

// A record the store knows: its LID, size and default content.
struct RecordInfo {
  int lid;
  size_t size;
  // The first bytes of the default content; the rest is zero.
  const char* default_prefix;
  size_t default_prefix_size;
};

// The known records, in LID order. Nullptr for an unknown LID.
const std::vector<RecordInfo>& KnownRecords();
const RecordInfo* FindRecord(int lid);
// The default content of a record.
std::string DefaultContent(const RecordInfo& record);

constexpr const char kBackupFileName[] = "backup.bin";
// Temporary files are named ".tmp.<pid>.<n>.<target name>".
constexpr const char kTempPrefix[] = ".tmp.";
constexpr const char kLockFileName[] = ".lock";

class RecordStore {
 public:
  RecordStore(std::string dir, StoreFs& fs);
  RecordStore(const RecordStore&) = delete;
  RecordStore& operator=(const RecordStore&) = delete;
  ~RecordStore();

  // NVM_GetFileDesc.
  F_ID Open(int lid, int* rec_size, int* rec_num, bool is_read);
  // NVM_CloseFileDesc. False when the descriptor was not closed, or when a
  // written record could not be made durable (it is then discarded).
  bool Close(F_ID file_id);
  // FileOp_BackupToBinRegion_All: 1 on success, 0 when the backup cannot be
  // written or made durable, when a record file or the previous backup it
  // needs cannot be read, or when a record write of this store was lost
  // since the last backup (the backup then cannot hold what the caller
  // wrote). Either way, records published before it are durable when it
  // returns, unless the directory fsync failed (it then returns 0).
  int Backup();

  const std::string& dir() const { return dir_; }
  std::string PathOf(const std::string& name) const;
  static std::string RecordFileName(int lid);

 private:
  struct PendingWrite {
    int fd;
    int lid;
    std::string temp_path;
  };

  // Holds the store lock for its lifetime; nests within one store.
  class Locked {
   public:
    explicit Locked(RecordStore& store) : store_(store), ok_(store.Lock()) {}
    ~Locked() {
      if (ok_) store_.Unlock();
    }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    bool ok() const { return ok_; }

   private:
    RecordStore& store_;
    bool ok_;
  };
  bool Lock();
  void Unlock();

  bool PrepareDir();
  // False when the directory cannot be listed or a stale file removed.
  bool RemoveStaleTempFiles();
  // Makes sure the record file exists, restoring it when it does not, and
  // leaves its status in `st`.
  bool EnsureRecord(const RecordInfo& record, struct stat* st);
  // The entries of the backup: none when there is none or it is not an
  // intact image. False when it cannot be read.
  bool LoadBackup(std::vector<BackupEntry>* entries);
  // What reading a whole file found. kMissing only for ENOENT at the open;
  // any other failed call is kFailed.
  enum class FileRead { kRead, kMissing, kNotRegular, kFailed };
  FileRead ReadFile(const std::string& path, std::string* contents);
  bool WriteFileAtomically(const std::string& name, const std::string& bytes);
  bool Publish(int fd, const std::string& temp_path, const std::string& path);
  bool SyncDirAt(const std::string& dir);
  std::string NewTempPath(const std::string& name);

  std::string dir_;
  StoreFs& fs_;
  bool stale_temps_removed_ = false;
  // The directory was found usable; checked again when a record is missing.
  bool dir_ready_ = false;
  // Parents of directories created here whose fsync failed.
  std::vector<std::string> unsynced_parents_;
  // A record write was lost since the last backup.
  bool lost_write_ = false;
  unsigned temp_counter_ = 0;
  int lock_fd_ = -1;
  int lock_depth_ = 0;
  std::vector<PendingWrite> pending_;
};

// The store of this process: NVRAM_STORE_DIR, or the compiled-in default
// when it is unset or empty.
RecordStore& ProcessStore();
// Makes the C entry points use `store`; nullptr goes back to the process
// store. For tests.
void SetProcessStoreForTesting(RecordStore* store);

}  // namespace nvram_standin

#endif  // NVRAM_STANDIN_RECORD_STORE_H_

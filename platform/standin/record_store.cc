#include "record_store.h"

#include <errno.h>
#include <fcntl.h>

#include <algorithm>
#include <mutex>
#include <utility>

namespace nvram_standin {
namespace {

constexpr mode_t kFileMode = 0600;

// The largest backup image: one entry for every known record.
size_t MaxBackupSize() {
  size_t size = kBackupHeaderSize + kBackupChecksumSize;
  for (const RecordInfo& record : KnownRecords()) {
    size += kBackupEntryHeaderSize + record.size;
  }
  return size;
}

}  // namespace

RecordStore::RecordStore(std::string dir, nvram_posix::StoreFs& fs)
    : dir_(std::move(dir)),
      fs_(fs),
      lock_(fs, PathOf(nvram_posix::kLockFileName), kFileMode) {}

std::string RecordStore::PathOf(const std::string& name) const {
  return dir_ + "/" + name;
}

bool RecordStore::OpenStoreDir(OpenDir* dir) {
  if (!PrepareDir()) return false;
  int fd = fs_.Open(dir_, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0 && errno == ENOENT) {
    // Gone since it was prepared: made again.
    dir_ready_ = false;
    if (!PrepareDir()) return false;
    fd = fs_.Open(dir_, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  }
  if (fd < 0) return false;
  struct stat st;
  if (fs_.Fstat(fd, &st) != 0) {
    fs_.Close(fd);
    return false;
  }
  *dir = OpenDir(fs_, fd, st);
  if (dir_known_ && (st.st_dev != dir_dev_ || st.st_ino != dir_ino_)) {
    // Not the directory this store worked in: what it published there
    // since the last backup began is not in this one, and the lock file
    // open there is not the one other processes lock.
    if (published_) lost_write_ = true;
    lock_.CloseFile();
  }
  dir_known_ = true;
  dir_dev_ = st.st_dev;
  dir_ino_ = st.st_ino;
  return true;
}

bool RecordStore::StillAtPath(const OpenDir& dir) {
  struct stat st;
  if (fs_.Stat(dir_, &st) == 0 && S_ISDIR(st.st_mode) && dir.Is(st)) {
    return true;
  }
  // Another directory, or none, at the store's path: what this store
  // published since the last backup began went into the one that is gone
  // from it, and the next call takes the one at the path afresh.
  if (published_) lost_write_ = true;
  dir_ready_ = false;
  return false;
}

bool RecordStore::PrepareDir() {
  if (dir_ready_) return true;
  // An empty path names no directory (PathOf would name files in the root
  // directory): nothing is tried, so nothing is created.
  if (dir_.empty()) return false;
  struct stat st;
  if (fs_.Stat(dir_, &st) != 0) {
    if (errno != ENOENT) return false;
    // The directory went away during the run: a lock file still open there
    // would no longer be the one other processes lock.
    lock_.CloseFile();
    if (!nvram_posix::CreateDirDurably(fs_, dir_, nvram_posix::kStoreDirMode,
                                       nvram_posix::kStoreParentDirMode,
                                       &unsynced_parents_) ||
        fs_.Stat(dir_, &st) != 0) {
      return false;
    }
  }
  if (!S_ISDIR(st.st_mode)) return false;
  // A directory created earlier whose parent could not be synced then is
  // not durable yet: it is not used until the sync succeeds.
  while (!unsynced_parents_.empty()) {
    if (!nvram_posix::SyncDir(fs_, unsynced_parents_.back())) return false;
    unsynced_parents_.pop_back();
  }
  // Best effort: a stale file that cannot be removed (a read-only store, a
  // directory bearing a temporary name) only takes room, and is tried
  // again the next time the directory is checked.
  if (!stale_temps_removed_) {
    stale_temps_removed_ = RemoveStaleTempFiles(fs_, dir_, temp_names_, lock_);
  }
  dir_ready_ = true;
  return true;
}

bool RecordStore::ReplaceLocked(const OpenDir& dir, const std::string& name,
                                const std::string& bytes) {
  return ReplaceFile(fs_, dir.fd(), temp_names_.Next(name), name, bytes,
                     kFileMode);
}

RecordStore::BackupFound RecordStore::ReadBackup(
    const OpenDir& dir, std::vector<BackupEntry>* entries) {
  entries->clear();
  std::string image;
  switch (
      ReadWholeFile(fs_, dir.fd(), kBackupFileName, MaxBackupSize(), &image)) {
    case FileRead::kRead:
      return DecodeBackup(image, entries) ? BackupFound::kIntact
                                          : BackupFound::kUnusable;
    case FileRead::kTooLarge:
      return BackupFound::kUnusable;
    case FileRead::kMissing:
    case FileRead::kNotRegular:
      return BackupFound::kNone;
    case FileRead::kFailed:
      break;
  }
  return BackupFound::kUnreadable;
}

bool RecordStore::LoadBackup(const OpenDir& dir,
                             std::vector<BackupEntry>* entries) {
  // An image that is not intact is never used: it holds no record.
  return ReadBackup(dir, entries) != BackupFound::kUnreadable;
}

bool RecordStore::EnsureRecord(const OpenDir& dir, const RecordInfo& record,
                               struct stat* st) {
  const std::string name = RecordFileName(record.lid);
  if (nvram_posix::StatNoFollow(fs_, dir.fd(), name, st) == 0) return true;
  if (errno != ENOENT) return false;
  // The directory may have gone since it was prepared: check it again (a
  // call still working in one that went away fails at its end).
  dir_ready_ = false;
  if (!PrepareDir()) return false;
  // Restore under the lock, and only if no other process has stored the
  // record meanwhile: its write must not be replaced by older content.
  // Nothing is changed yet: the wait may be given up (lock_wait_bound.h).
  const nvram_posix::StoreLock::Held locked(lock_, true);
  if (!locked.ok()) return false;
  if (nvram_posix::StatNoFollow(fs_, dir.fd(), name, st) == 0) return true;
  if (errno != ENOENT) return false;

  // A backup that could not be read may hold the record: the default
  // content must not take its place.
  std::vector<BackupEntry> entries;
  if (!LoadBackup(dir, &entries)) return false;
  std::string content = DefaultContent(record);
  for (const BackupEntry& entry : entries) {
    if (static_cast<int>(entry.lid) == record.lid &&
        entry.bytes.size() == record.size) {
      content = entry.bytes;
    }
  }
  return ReplaceLocked(dir, name, content) &&
         nvram_posix::StatNoFollow(fs_, dir.fd(), name, st) == 0;
}

F_ID RecordStore::Open(int lid, int* rec_size, int* rec_num, bool is_read) {
  const std::lock_guard<std::mutex> turn(mutex_);
  F_ID file_id = {-1, lid, is_read ? 1 : 0};
  const RecordInfo* record = FindRecord(lid);
  OpenDir dir;
  if (record == nullptr || !OpenStoreDir(&dir)) return file_id;

  const std::string name = RecordFileName(lid);
  int fd = -1;
  struct stat st;
  if (is_read) {
    // Open first; only a record that is not there needs restoring. Only a
    // regular file is opened; O_NONBLOCK does not change how one is read.
    nvram_posix::RegularOpen found = nvram_posix::OpenRegularFile(
        fs_, dir.fd(), name, O_RDONLY, 0, &fd, &st);
    if (found == nvram_posix::RegularOpen::kMissing) {
      if (!EnsureRecord(dir, *record, &st)) return file_id;
      found = nvram_posix::OpenRegularFile(fs_, dir.fd(), name, O_RDONLY, 0,
                                           &fd, &st);
    }
    if (found == nvram_posix::RegularOpen::kNotRegular) {
      // A symbolic link fails the open. Any other file is handed out as
      // not a record (rec_num 0), without being opened: the descriptor
      // names the file (O_PATH) and reads nothing.
      if (S_ISLNK(st.st_mode)) return file_id;
      fd = fs_.OpenAt(dir.fd(), name, O_PATH | O_NOFOLLOW | O_CLOEXEC, 0);
      if (fd < 0) return file_id;
      if (fs_.Fstat(fd, &st) != 0) {
        fs_.Close(fd);
        return file_id;
      }
    } else if (found != nvram_posix::RegularOpen::kOpened) {
      return file_id;
    }
    if (!StillAtPath(dir)) {
      fs_.Close(fd);
      return file_id;
    }
  } else {
    if (!EnsureRecord(dir, *record, &st)) return file_id;
    // The temporary file lives in this call's directory, which stays open
    // with it until Close publishes it there.
    PendingWrite write{lid, std::move(dir), TempFile()};
    write.temp =
        TempFile(fs_, write.dir.fd(), temp_names_.Next(name), kFileMode);
    if (!write.temp.created() || !StillAtPath(write.dir)) return file_id;
    fd = write.temp.fd();
    pending_.push_back(std::move(write));
  }

  *rec_size = static_cast<int>(record->size);
  *rec_num =
      S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) == record->size
          ? 1
          : 0;
  file_id.iFileDesc = fd;
  return file_id;
}

bool RecordStore::Close(F_ID file_id) {
  const std::lock_guard<std::mutex> turn(mutex_);
  auto pending = std::find_if(
      pending_.begin(), pending_.end(),
      [&](const PendingWrite& p) { return p.temp.fd() == file_id.iFileDesc; });
  if (pending == pending_.end()) {
    return fs_.Close(file_id.iFileDesc) == 0;
  }
  PendingWrite write = std::move(*pending);
  pending_.erase(pending);

  const RecordInfo* record = FindRecord(write.lid);
  struct stat st;
  if (record == nullptr || fs_.Fstat(write.temp.fd(), &st) != 0) {
    // What was written is not known, so nothing is published: the write is
    // lost.
    write.temp.Discard();
    lost_write_ = true;
    return false;
  }
  // Nothing written: the caller gave the write up (a record it refused).
  if (st.st_size == 0) return write.temp.Discard();
  if (static_cast<size_t>(st.st_size) != record->size) {
    // Not exactly one record (something else wrote to the descriptor too,
    // or the caller stopped short): the stored record stays as it was, and
    // the write is lost.
    write.temp.Discard();
    lost_write_ = true;
    return false;
  }
  // The content is made durable before the rename, so that after a power
  // cut the record file holds either the old or the new record, never a
  // torn one. The rename and the directory fsync after it are made under
  // the store lock; the new name must be durable before the close reports
  // the record published: a caller may rely on it without a backup
  // following.
  // The store is as it was until the rename: the wait for the lock may be
  // given up, and then the write is lost (lock_wait_bound.h).
  const bool synced = write.temp.SyncAndClose();
  const nvram_posix::StoreLock::Held locked(lock_, true);
  if (synced && locked.ok() &&
      write.temp.RenameOver(RecordFileName(write.lid))) {
    // Published, but only in the store when its directory is still the
    // one at the store's path.
    published_ = true;
    if (fs_.Fsync(write.dir.fd()) == 0 && StillAtPath(write.dir)) return true;
  } else {
    write.temp.Discard();
  }
  lost_write_ = true;
  return false;
}

int RecordStore::Backup() {
  const std::lock_guard<std::mutex> turn(mutex_);
  // This backup's result answers for every write before it.
  const bool lost_write = lost_write_;
  // A record published since the last backup began is in no backup yet:
  // this one is not given up for a wait bound. Without one, the backup
  // changes nothing before it holds the lock, and its wait may be.
  const bool published = published_;
  lost_write_ = false;
  published_ = false;
  OpenDir dir;
  if (!OpenStoreDir(&dir)) return 0;
  // Under the lock no record changes while it is copied, and backups replace
  // one another in the order in which they read the records.
  const nvram_posix::StoreLock::Held locked(lock_, !published);
  if (!locked.ok()) return 0;

  std::vector<BackupEntry> previous;
  bool previous_read = false;
  BackupFound found = BackupFound::kNone;
  const auto read_previous = [&]() {
    if (!previous_read) found = ReadBackup(dir, &previous);
    previous_read = true;
    return found;
  };
  std::vector<BackupEntry> entries;
  entries.reserve(KnownRecords().size());
  for (const RecordInfo& record : KnownRecords()) {
    std::string bytes;
    const FileRead read = ReadWholeFile(
        fs_, dir.fd(), RecordFileName(record.lid), record.size, &bytes);
    // A record that is there but cannot be read is neither missing nor
    // torn: keeping its previous copy would back up an older record.
    if (read == FileRead::kFailed) return 0;
    if (read == FileRead::kRead && bytes.size() == record.size) {
      entries.push_back({static_cast<uint32_t>(record.lid), std::move(bytes)});
      continue;
    }
    // A record that is missing or not whole keeps its previous copy; a
    // previous backup that cannot be read would lose that copy.
    if (read_previous() == BackupFound::kUnreadable) return 0;
    for (const BackupEntry& entry : previous) {
      if (static_cast<int>(entry.lid) == record.lid) entries.push_back(entry);
    }
  }
  // A backup that is there but not an intact image may be the only copy of
  // a record that could not be restored from it (and was made afresh): it
  // is kept aside rather than replaced, in place of one kept before. The
  // directory sync after the replacement makes both renames durable.
  if (read_previous() == BackupFound::kUnusable &&
      fs_.RenameAt(dir.fd(), kBackupFileName, kUnusableBackupFileName) != 0) {
    return 0;
  }
  if (!ReplaceLocked(dir, kBackupFileName, EncodeBackup(entries)) ||
      !StillAtPath(dir)) {
    return 0;
  }
  return lost_write ? 0 : 1;
}

}  // namespace nvram_standin

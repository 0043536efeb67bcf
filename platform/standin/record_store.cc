#include "record_store.h"

#include <errno.h>
#include <fcntl.h>

#include <algorithm>
#include <utility>

#include "wipe.h"

namespace nvram_standin {
namespace {

constexpr mode_t kFileMode = 0600;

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
    // Not the directory this store worked in: the lock file open there is
    // not the one other processes lock.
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
  // Another directory, or none, at the store's path: the next call takes
  // the one at the path afresh.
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
  const nvram_posix::WipedOnExit wipe_content(&content);
  for (const BackupEntry& entry : entries) {
    if (static_cast<int>(entry.lid) == record.lid &&
        entry.bytes.size() == record.size) {
      content = entry.bytes;
    }
  }
  return ReplaceLocked(dir, name, content) &&
         nvram_posix::StatNoFollow(fs_, dir.fd(), name, st) == 0;
}

void RecordStore::DropWritesInChild(void* store) {
  for (PendingWrite& write : static_cast<RecordStore*>(store)->pending_) {
    write.temp.DropInChild();
  }
}

F_ID RecordStore::Open(int lid, int* rec_size, int* rec_num, bool is_read) {
  const std::lock_guard<ForkSafeMutex> turn(mutex_);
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
  const std::lock_guard<ForkSafeMutex> turn(mutex_);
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
  // A write that the parent of a fork had in flight is the parent's: this
  // child publishes nothing of it, and the write is lost here.
  if (!write.temp.CreatedHere() || record == nullptr ||
      fs_.Fstat(write.temp.fd(), &st) != 0) {
    // What was written is not known, so nothing is published: the write is
    // lost.
    write.temp.Discard();
    outcomes_.Closed(true, nullptr);
    return false;
  }
  // Nothing written: the caller gave the write up (a record it refused).
  if (st.st_size == 0) return write.temp.Discard();
  if (static_cast<size_t>(st.st_size) != record->size) {
    // Not exactly one record (something else wrote to the descriptor too,
    // or the caller stopped short): the stored record stays as it was, and
    // the write is lost.
    write.temp.Discard();
    outcomes_.Closed(true, nullptr);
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
    const bool stored =
        fs_.Fsync(write.dir.fd()) == 0 && StillAtPath(write.dir);
    outcomes_.Closed(!stored, &write.dir);
    return stored;
  }
  write.temp.Discard();
  outcomes_.Closed(true, nullptr);
  return false;
}

}  // namespace nvram_standin

#include "record_store.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "default_store_dir.h"
#include "nvram_lids.h"
#include "nvram_records.h"

namespace nvram_standin {
namespace {

constexpr mode_t kDirMode = 0700;
constexpr mode_t kFileMode = 0600;

// The custom1 record ships holding the version text "555555".
constexpr char kCustom1Default[] = "555555";

bool WriteAll(StoreFs& fs, int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = fs.Write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Whether process `pid` is gone, so that its temporary files are stale.
bool ProcessIsGone(long pid) {
  if (pid <= 0) return true;
  return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace

const std::vector<RecordInfo>& KnownRecords() {
  static const std::vector<RecordInfo> records = {
      {AP_CFG_RDEB_FILE_BT_ADDR_LID, sizeof(ap_nvram_btradio_struct), nullptr,
       0},
      {AP_CFG_RDEB_FILE_WIFI_LID, sizeof(WIFI_CFG_PARAM_STRUCT), nullptr, 0},
      {AP_CFG_REEB_PRODUCT_INFO_LID, sizeof(PRODUCT_INFO), nullptr, 0},
      {AP_CFG_CUSTOM_FILE_CUSTOM1_LID, sizeof(File_Custom1_Struct),
       kCustom1Default, sizeof(kCustom1Default)},
  };
  return records;
}

const RecordInfo* FindRecord(int lid) {
  for (const RecordInfo& record : KnownRecords()) {
    if (record.lid == lid) return &record;
  }
  return nullptr;
}

std::string DefaultContent(const RecordInfo& record) {
  std::string content(record.size, '\0');
  if (record.default_prefix != nullptr) {
    content.replace(0, record.default_prefix_size, record.default_prefix,
                    record.default_prefix_size);
  }
  return content;
}

RecordStore::RecordStore(std::string dir, StoreFs& fs)
    : dir_(std::move(dir)), fs_(fs) {}

RecordStore::~RecordStore() {
  // Descriptors that were never closed: their writes are not published.
  for (const PendingWrite& pending : pending_) {
    fs_.Close(pending.fd);
    fs_.Unlink(pending.temp_path);
  }
  if (lock_fd_ >= 0) fs_.Close(lock_fd_);
}

bool RecordStore::Lock() {
  if (lock_depth_ > 0) {
    ++lock_depth_;
    return true;
  }
  if (lock_fd_ < 0) {
    lock_fd_ = fs_.Open(PathOf(kLockFileName), O_RDWR | O_CREAT | O_CLOEXEC,
                        kFileMode);
    if (lock_fd_ < 0) return false;
  }
  int result;
  while ((result = fs_.Flock(lock_fd_, LOCK_EX)) != 0 && errno == EINTR) {
  }
  if (result != 0) return false;
  lock_depth_ = 1;
  return true;
}

void RecordStore::Unlock() {
  if (--lock_depth_ > 0) return;
  if (fs_.Flock(lock_fd_, LOCK_UN) != 0) {
    // A lock that stays held would stop every other process sharing the
    // store: closing the lock file's descriptor drops it, and the next Lock
    // opens the file again.
    fs_.Close(lock_fd_);
    lock_fd_ = -1;
  }
}

std::string RecordStore::PathOf(const std::string& name) const {
  return dir_ + "/" + name;
}

std::string RecordStore::RecordFileName(int lid) {
  return std::to_string(lid) + ".bin";
}

std::string RecordStore::NewTempPath(const std::string& name) {
  return PathOf(std::string(kTempPrefix) + std::to_string(getpid()) + "." +
                std::to_string(temp_counter_++) + "." + name);
}

bool RecordStore::PrepareDir() {
  if (dir_ready_) return true;
  if (dir_.empty()) return false;
  struct stat st;
  if (fs_.Stat(dir_, &st) != 0) {
    if (errno != ENOENT) return false;
    // The directory went away during the run: a lock file still open there
    // would no longer be the one other processes lock.
    if (lock_fd_ >= 0 && lock_depth_ == 0) {
      fs_.Close(lock_fd_);
      lock_fd_ = -1;
    }
    // Create the directory and any missing parent.
    for (size_t slash = dir_.find('/', 1);; slash = dir_.find('/', slash + 1)) {
      const std::string prefix = dir_.substr(0, slash);
      if (fs_.Mkdir(prefix, kDirMode) == 0) {
        // A new directory lasts a power cut only once its parent is synced.
        const size_t last = prefix.rfind('/');
        const std::string parent = last == std::string::npos ? "."
                                   : last == 0               ? "/"
                                               : prefix.substr(0, last);
        if (!SyncDirAt(parent)) {
          unsynced_parents_.push_back(parent);
          return false;
        }
      } else if (errno != EEXIST) {
        return false;
      }
      if (slash == std::string::npos) break;
    }
    if (fs_.Stat(dir_, &st) != 0) return false;
  }
  if (!S_ISDIR(st.st_mode)) return false;
  // A directory created earlier whose parent could not be synced then is
  // not durable yet: it is not used until the sync succeeds.
  while (!unsynced_parents_.empty()) {
    if (!SyncDirAt(unsynced_parents_.back())) return false;
    unsynced_parents_.pop_back();
  }
  if (!stale_temps_removed_) {
    if (!RemoveStaleTempFiles()) return false;
    stale_temps_removed_ = true;
  }
  dir_ready_ = true;
  return true;
}

bool RecordStore::RemoveStaleTempFiles() {
  std::vector<std::string> names;
  if (!fs_.ListDir(dir_, &names)) return false;
  const size_t prefix_size = strlen(kTempPrefix);
  std::vector<std::string> stale;
  for (const std::string& name : names) {
    if (name.compare(0, prefix_size, kTempPrefix) != 0) continue;
    const long pid = strtol(name.c_str() + prefix_size, nullptr, 10);
    if (pid == getpid()) {
      // This runs before the store makes its first temporary file, so one
      // that bears this process's id was left by an earlier process with
      // the same id: after a power cut and reboot the next run may well get
      // the id of the run that was cut, and its file would block this one.
      if (temp_counter_ > 0) continue;
    } else if (!ProcessIsGone(pid)) {
      continue;
    }
    stale.push_back(name);
  }
  if (stale.empty()) return true;
  Locked locked(*this);
  if (!locked.ok()) return false;
  // Nothing depends on the removal being durable, so the directory is not
  // synced for it: a temporary file that comes back after a power cut is
  // removed again by the next run. One already gone was removed by another
  // run that found it too.
  for (const std::string& name : stale) {
    if (fs_.Unlink(PathOf(name)) != 0 && errno != ENOENT) return false;
  }
  return true;
}

bool RecordStore::SyncDirAt(const std::string& dir) {
  int fd = fs_.Open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool ok = fs_.Fsync(fd) == 0;
  return fs_.Close(fd) == 0 && ok;
}

RecordStore::FileRead RecordStore::ReadFile(const std::string& path,
                                            std::string* contents) {
  int fd = fs_.Open(path, O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return errno == ENOENT ? FileRead::kMissing : FileRead::kFailed;
  struct stat st;
  FileRead result = FileRead::kRead;
  if (fs_.Fstat(fd, &st) != 0) {
    result = FileRead::kFailed;
  } else if (!S_ISREG(st.st_mode)) {
    result = FileRead::kNotRegular;
  } else {
    contents->assign(static_cast<size_t>(st.st_size), '\0');
    size_t done = 0;
    while (result == FileRead::kRead && done < contents->size()) {
      ssize_t n = fs_.Read(fd, &(*contents)[done], contents->size() - done);
      if (n < 0 && errno == EINTR) continue;
      // An end before the size that fstat gave is an error too: the bytes
      // read are not the whole file.
      if (n <= 0) {
        result = FileRead::kFailed;
      } else {
        done += static_cast<size_t>(n);
      }
    }
  }
  if (fs_.Close(fd) != 0) result = FileRead::kFailed;
  return result;
}

// The content is made durable before the rename, so that after a power cut
// the name holds either the old or the new content, never a torn one; the
// directory fsync after the rename makes the new name itself durable.
bool RecordStore::Publish(int fd, const std::string& temp_path,
                          const std::string& path) {
  bool ok = fs_.Fsync(fd) == 0;
  ok = (fs_.Close(fd) == 0) && ok;
  Locked locked(*this);
  ok = ok && locked.ok() && fs_.Rename(temp_path, path) == 0;
  if (!ok) {
    fs_.Unlink(temp_path);
    return false;
  }
  // The new name must be durable before the close reports the record
  // published: a caller may rely on it without a backup following.
  return SyncDirAt(dir_);
}

bool RecordStore::WriteFileAtomically(const std::string& name,
                                      const std::string& bytes) {
  const std::string temp_path = NewTempPath(name);
  int fd =
      fs_.Open(temp_path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
  if (fd < 0) return false;
  if (!WriteAll(fs_, fd, bytes)) {
    fs_.Close(fd);
    fs_.Unlink(temp_path);
    return false;
  }
  return Publish(fd, temp_path, PathOf(name));
}

bool RecordStore::LoadBackup(std::vector<BackupEntry>* entries) {
  entries->clear();
  std::string image;
  switch (ReadFile(PathOf(kBackupFileName), &image)) {
    case FileRead::kRead:
      // An image that is not intact is never used: it holds no record.
      DecodeBackup(image, entries);
      return true;
    case FileRead::kMissing:
    case FileRead::kNotRegular:
      return true;
    case FileRead::kFailed:
      break;
  }
  return false;
}

bool RecordStore::EnsureRecord(const RecordInfo& record, struct stat* st) {
  const std::string name = RecordFileName(record.lid);
  const std::string path = PathOf(name);
  if (fs_.Stat(path, st) == 0) return true;
  if (errno != ENOENT) return false;
  // The directory may have gone since it was prepared: check it again.
  dir_ready_ = false;
  if (!PrepareDir()) return false;
  // Restore under the lock, and only if no other process has stored the
  // record meanwhile: its write must not be replaced by older content.
  Locked locked(*this);
  if (!locked.ok()) return false;
  if (fs_.Stat(path, st) == 0) return true;
  if (errno != ENOENT) return false;

  // A backup that could not be read may hold the record: the default
  // content must not take its place.
  std::vector<BackupEntry> entries;
  if (!LoadBackup(&entries)) return false;
  std::string content = DefaultContent(record);
  for (const BackupEntry& entry : entries) {
    if (static_cast<int>(entry.lid) == record.lid &&
        entry.bytes.size() == record.size) {
      content = entry.bytes;
    }
  }
  return WriteFileAtomically(name, content) && fs_.Stat(path, st) == 0;
}

F_ID RecordStore::Open(int lid, int* rec_size, int* rec_num, bool is_read) {
  F_ID file_id = {-1, lid, is_read ? 1 : 0};
  const RecordInfo* record = FindRecord(lid);
  if (record == nullptr || !PrepareDir()) return file_id;

  const std::string path = PathOf(RecordFileName(lid));
  int fd = -1;
  struct stat st;
  if (is_read) {
    // Open first; only a record that is not there needs restoring.
    fd = fs_.Open(path, O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) {
      if (errno != ENOENT || !EnsureRecord(*record, &st)) return file_id;
      fd = fs_.Open(path, O_RDONLY | O_CLOEXEC, 0);
      if (fd < 0) return file_id;
    }
    if (fs_.Fstat(fd, &st) != 0) {
      fs_.Close(fd);
      return file_id;
    }
  } else {
    if (!EnsureRecord(*record, &st)) return file_id;
    const std::string temp_path = NewTempPath(RecordFileName(lid));
    fd =
        fs_.Open(temp_path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
    if (fd < 0) return file_id;
    pending_.push_back({fd, lid, temp_path});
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
  auto pending = std::find_if(
      pending_.begin(), pending_.end(),
      [&](const PendingWrite& p) { return p.fd == file_id.iFileDesc; });
  if (pending == pending_.end()) {
    return fs_.Close(file_id.iFileDesc) == 0;
  }
  const PendingWrite write = *pending;
  pending_.erase(pending);

  const RecordInfo* record = FindRecord(write.lid);
  struct stat st;
  if (record == nullptr || fs_.Fstat(write.fd, &st) != 0) {
    // What was written is not known, so nothing is published: the write is
    // lost.
    fs_.Close(write.fd);
    fs_.Unlink(write.temp_path);
    lost_write_ = true;
    return false;
  }
  if (static_cast<size_t>(st.st_size) != record->size) {
    // Not exactly one record: the stored record stays as it was.
    const bool closed = fs_.Close(write.fd) == 0;
    fs_.Unlink(write.temp_path);
    return closed;
  }
  if (!Publish(write.fd, write.temp_path, PathOf(RecordFileName(write.lid)))) {
    lost_write_ = true;
    return false;
  }
  return true;
}

int RecordStore::Backup() {
  const bool lost_write = lost_write_;
  lost_write_ = false;
  if (!PrepareDir()) return 0;
  // Under the lock no record changes while it is copied, and backups replace
  // one another in the order in which they read the records.
  Locked locked(*this);
  if (!locked.ok()) return 0;

  std::vector<BackupEntry> previous;
  bool previous_loaded = false;
  std::vector<BackupEntry> entries;
  entries.reserve(KnownRecords().size());
  for (const RecordInfo& record : KnownRecords()) {
    std::string bytes;
    const FileRead read = ReadFile(PathOf(RecordFileName(record.lid)), &bytes);
    // A record that is there but cannot be read is neither missing nor
    // torn: keeping its previous copy would back up an older record.
    if (read == FileRead::kFailed) return 0;
    if (read == FileRead::kRead && bytes.size() == record.size) {
      entries.push_back({static_cast<uint32_t>(record.lid), std::move(bytes)});
      continue;
    }
    // A record that is missing or not whole keeps its previous copy; a
    // previous backup that cannot be read would lose that copy.
    if (!previous_loaded) {
      previous_loaded = true;
      if (!LoadBackup(&previous)) return 0;
    }
    for (const BackupEntry& entry : previous) {
      if (static_cast<int>(entry.lid) == record.lid) entries.push_back(entry);
    }
  }
  if (!WriteFileAtomically(kBackupFileName, EncodeBackup(entries))) return 0;
  return lost_write ? 0 : 1;
}

namespace {
RecordStore* store_for_testing = nullptr;
}  // namespace

RecordStore& ProcessStore() {
  if (store_for_testing != nullptr) return *store_for_testing;
  static RecordStore store(
      [] {
        // NOLINTNEXTLINE(concurrency-mt-unsafe): once; the library sets no env
        const char* dir = getenv("NVRAM_STORE_DIR");
        return std::string(
            dir != nullptr && dir[0] != '\0' ? dir : DefaultStoreDir());
      }(),
      PosixFs());
  return store;
}

void SetProcessStoreForTesting(RecordStore* store) {
  store_for_testing = store;
}

}  // namespace nvram_standin

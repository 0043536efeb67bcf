// The backup of a RecordStore: every record copied into "backup.bin", and
// the previous backup read, for the copies it keeps and for restoring a
// missing record (record_store.h).
#include <string>
#include <vector>

#include "record_store.h"
#include "wipe.h"

namespace nvram_standin {
namespace {

// The largest backup image: one entry for every known record.
size_t MaxBackupSize() {
  size_t size = kBackupHeaderSize + kBackupChecksumSize;
  for (const RecordInfo& record : KnownRecords()) {
    size += kBackupEntryHeaderSize + record.size;
  }
  return size;
}

}  // namespace

RecordStore::BackupFound RecordStore::ReadBackup(
    const OpenDir& dir, std::vector<BackupEntry>* entries) {
  entries->clear();
  std::string image;
  const nvram_posix::WipedOnExit wipe_image(&image);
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

int RecordStore::Backup() {
  const std::lock_guard<ForkSafeMutex> turn(mutex_);
  // Taken whatever the backup finds: its result answers for its own write.
  const BackupDue due = outcomes_.TakeForBackup();
  OpenDir dir;
  if (!OpenStoreDir(&dir)) return 0;
  // Under the lock no record changes while it is copied, and backups replace
  // one another in the order in which they read the records. A record this
  // write published is in no backup yet: that backup is never given up for
  // a wait bound (lock_wait_bound.h). Without one, the backup changes
  // nothing before it holds the lock, and its wait may be.
  const nvram_posix::StoreLock::Held locked(lock_, due.published_into.empty());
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
    const nvram_posix::WipedOnExit wipe_bytes(&bytes);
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
  std::string image = EncodeBackup(entries);
  const nvram_posix::WipedOnExit wipe_image(&image);
  if (!ReplaceLocked(dir, kBackupFileName, image) || !StillAtPath(dir)) {
    return 0;
  }
  return due.HeldBy(dir) ? 1 : 0;
}

}  // namespace nvram_standin

// The backup region of the stand-in: one file, "backup.bin", in the store
// directory, holding a copy of every record and a checksum over all of it.
//
// Layout, all integers unsigned 32-bit little-endian:
//   offset 0   magic "NVBK"
//   offset 4   format version, 1
//   offset 8   entry count N
//   offset 12  N entries, each: LID, size S, then S record bytes
//   end - 4    CRC-32 (IEEE 802.3: reflected polynomial 0xEDB88320, initial
//              value and final XOR 0xFFFFFFFF) of every byte before it
// An image whose magic, version, lengths or checksum do not hold is never
// used.
#ifndef NVRAM_STANDIN_BACKUP_IMAGE_H_
#define NVRAM_STANDIN_BACKUP_IMAGE_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "wipe.h"

namespace nvram_standin {

constexpr char kBackupMagic[4] = {'N', 'V', 'B', 'K'};
constexpr uint32_t kBackupFormatVersion = 1;
constexpr size_t kBackupHeaderSize = 12;
constexpr size_t kBackupEntryHeaderSize = 8;
constexpr size_t kBackupChecksumSize = 4;

// One record's copy. Its bytes (the product-information record holds the
// device's key) are cleared when it goes, and when it is moved from.
struct BackupEntry {
  uint32_t lid;
  std::string bytes;

  // Not explicit: made as {lid, bytes}.
  BackupEntry(uint32_t entry_lid, std::string entry_bytes)
      : lid(entry_lid), bytes(std::move(entry_bytes)) {}
  ~BackupEntry() { nvram_posix::WipeString(&bytes); }
  BackupEntry(const BackupEntry&) = default;
  BackupEntry& operator=(const BackupEntry&) = default;
  BackupEntry(BackupEntry&& other) noexcept
      : lid(other.lid), bytes(std::move(other.bytes)) {
    nvram_posix::WipeString(&other.bytes);
  }
  BackupEntry& operator=(BackupEntry&& other) noexcept {
    lid = other.lid;
    nvram_posix::WipeString(&bytes);
    bytes = std::move(other.bytes);
    nvram_posix::WipeString(&other.bytes);
    return *this;
  }
};

uint32_t Crc32(const void* data, size_t size);

// The image, made in one buffer of its size (no buffer that held a record
// is freed on the way); the caller clears it (WipeString).
std::string EncodeBackup(const std::vector<BackupEntry>& entries);

// False, with `entries` cleared, when `image` is not a whole, intact backup.
bool DecodeBackup(const std::string& image, std::vector<BackupEntry>* entries);

}  // namespace nvram_standin

#endif  // NVRAM_STANDIN_BACKUP_IMAGE_H_

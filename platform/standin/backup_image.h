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
#include <vector>

namespace nvram_standin {

constexpr char kBackupMagic[4] = {'N', 'V', 'B', 'K'};
constexpr uint32_t kBackupFormatVersion = 1;
constexpr size_t kBackupHeaderSize = 12;
constexpr size_t kBackupEntryHeaderSize = 8;
constexpr size_t kBackupChecksumSize = 4;

struct BackupEntry {
  uint32_t lid;
  std::string bytes;
};

uint32_t Crc32(const void* data, size_t size);

std::string EncodeBackup(const std::vector<BackupEntry>& entries);

// False, with `entries` cleared, when `image` is not a whole, intact backup.
bool DecodeBackup(const std::string& image, std::vector<BackupEntry>* entries);

}  // namespace nvram_standin

#endif  // NVRAM_STANDIN_BACKUP_IMAGE_H_

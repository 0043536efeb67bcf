// The stand-in's backup image ("backup.bin") written out independently of
// the stand-in's own encoder, for tests to compare against: "NVBK", the
// format version, the entry count, then per entry its LID, its size and its
// bytes, all integers 32-bit little-endian, and last the IEEE CRC-32 of
// every byte before it.
#ifndef NVRAM_TESTS_BACKUP_REFERENCE_H_
#define NVRAM_TESTS_BACKUP_REFERENCE_H_

#include <stdint.h>

#include <string>
#include <vector>

namespace nvram_test {

// CRC-32 (reflected polynomial 0xEDB88320, initial value and final XOR
// 0xFFFFFFFF), bit by bit.
uint32_t ReferenceCrc32(const std::string& bytes);

// `value` as 4 bytes, least significant first.
std::string Le32(uint32_t value);

struct ReferenceEntry {
  uint32_t lid;
  std::string bytes;
};

// Header and entries, in the order given, without the checksum.
std::string BackupImageBody(const std::vector<ReferenceEntry>& entries,
                            uint32_t version = 1);
// `body` followed by its checksum.
std::string WithBackupChecksum(const std::string& body);
// A whole version-1 image of `entries`.
std::string BackupImage(const std::vector<ReferenceEntry>& entries);

}  // namespace nvram_test

#endif  // NVRAM_TESTS_BACKUP_REFERENCE_H_

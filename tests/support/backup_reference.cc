/*
 * Assembles a backup image by joining strings: the body comes first, and the checksum is computed
 * over that finished body and appended, so a body altered beforehand still gets a matching
 * checksum.
 */
#include "backup_reference.h"

namespace nvram_test {

uint32_t ReferenceCrc32(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
  }
  return ~crc;
}

std::string Le32(uint32_t value) {
  // Each cast keeps the low 8 bits, so 0x01020304 becomes the bytes 04 03 02 01.
  return {static_cast<char>(value), static_cast<char>(value >> 8),
          static_cast<char>(value >> 16), static_cast<char>(value >> 24)};
}

std::string BackupImageBody(const std::vector<ReferenceEntry>& entries,
                            uint32_t version) {
  std::string body =
      "NVBK" + Le32(version) + Le32(static_cast<uint32_t>(entries.size()));
  for (const ReferenceEntry& entry : entries) {
    // Entries follow one another without padding: 3 bytes of data take 4 + 4 + 3 = 11.
    body += Le32(entry.lid) + Le32(static_cast<uint32_t>(entry.bytes.size())) +
            entry.bytes;
  }
  return body;
}

std::string WithBackupChecksum(const std::string& body) {
  return body + Le32(ReferenceCrc32(body));
}

std::string BackupImage(const std::vector<ReferenceEntry>& entries) {
  return WithBackupChecksum(BackupImageBody(entries));
}

}  // namespace nvram_test

#include "backup_image.h"

#include <string.h>

namespace nvram_standin {
namespace {

void PutU32(std::string* out, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    out->push_back(static_cast<char>(value >> (8 * i)));
}

uint32_t GetU32(const std::string& in, size_t offset) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) {
    // The cast stops sign extension: where char is signed, a byte of 0x80 would otherwise set the
    // upper 24 bits too.
    value = (value << 8) | static_cast<unsigned char>(in[offset + i]);
  }
  return value;
}

// The CRC register after shifting a byte through it bit by bit, one entry
// per byte value (entry[0]); entry[k] shifts the byte and k zero bytes after
// it, so that eight bytes are taken at a time. Built at compile time.
struct Crc32Table {
  uint32_t entry[8][256];
  constexpr Crc32Table() : entry() {
    for (uint32_t byte = 0; byte < 256; ++byte) {
      uint32_t crc = byte;
      for (int bit = 0; bit < 8; ++bit) {
        crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
      }
      entry[0][byte] = crc;
    }
    for (int k = 1; k < 8; ++k) {
      for (uint32_t byte = 0; byte < 256; ++byte) {
        const uint32_t before = entry[k - 1][byte];
        entry[k][byte] = (before >> 8) ^ entry[0][before & 0xFFu];
      }
    }
  }
};
constexpr Crc32Table kCrc32Table;

// Four bytes as the CRC register takes them: the first in the low bits.
uint32_t LowFirst(const unsigned char* bytes) {
  return static_cast<uint32_t>(bytes[0]) |
         static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 |
         static_cast<uint32_t>(bytes[3]) << 24;
}

}  // namespace

uint32_t Crc32(const void* data, size_t size) {
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  const auto& t = kCrc32Table.entry;
  uint32_t crc = 0xFFFFFFFFu;
  for (; size >= 8; bytes += 8, size -= 8) {
    const uint32_t low = crc ^ LowFirst(bytes);
    const uint32_t high = LowFirst(bytes + 4);
    crc = t[7][low & 0xFFu] ^ t[6][(low >> 8) & 0xFFu] ^
          t[5][(low >> 16) & 0xFFu] ^ t[4][low >> 24] ^ t[3][high & 0xFFu] ^
          t[2][(high >> 8) & 0xFFu] ^ t[1][(high >> 16) & 0xFFu] ^
          t[0][high >> 24];
  }
  for (; size > 0; ++bytes, --size) {
    crc = (crc >> 8) ^ t[0][(crc ^ *bytes) & 0xFFu];
  }
  return crc ^ 0xFFFFFFFFu;
}

std::string EncodeBackup(const std::vector<BackupEntry>& entries) {
  size_t size = kBackupHeaderSize + kBackupChecksumSize;
  for (const BackupEntry& entry : entries) {
    size += kBackupEntryHeaderSize + entry.bytes.size();
  }
  std::string image;
  image.reserve(size);
  image.append(kBackupMagic, sizeof(kBackupMagic));
  PutU32(&image, kBackupFormatVersion);
  PutU32(&image, static_cast<uint32_t>(entries.size()));
  for (const BackupEntry& entry : entries) {
    PutU32(&image, entry.lid);
    PutU32(&image, static_cast<uint32_t>(entry.bytes.size()));
    image += entry.bytes;
  }
  PutU32(&image, Crc32(image.data(), image.size()));
  return image;
}

bool DecodeBackup(const std::string& image, std::vector<BackupEntry>* entries) {
  entries->clear();
  if (image.size() < kBackupHeaderSize + kBackupChecksumSize) return false;
  const size_t body = image.size() - kBackupChecksumSize;
  if (memcmp(image.data(), kBackupMagic, sizeof(kBackupMagic)) != 0 ||
      GetU32(image, 4) != kBackupFormatVersion ||
      GetU32(image, body) != Crc32(image.data(), body)) {
    return false;
  }
  const uint32_t count = GetU32(image, 8);
  size_t offset = kBackupHeaderSize;
  std::vector<BackupEntry> decoded;
  for (uint32_t i = 0; i < count; ++i) {
    if (body - offset < kBackupEntryHeaderSize) return false;
    const uint32_t lid = GetU32(image, offset);
    const uint32_t size = GetU32(image, offset + 4);
    offset += kBackupEntryHeaderSize;
    if (body - offset < size) return false;
    // Copied in place: no temporary copy of the record to clear.
    decoded.push_back({lid, std::string()});
    decoded.back().bytes.assign(image, offset, size);
    offset += size;
  }
  if (offset != body) return false;
  *entries = std::move(decoded);
  return true;
}

}  // namespace nvram_standin

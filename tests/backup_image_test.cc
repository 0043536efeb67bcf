// The backup image decoder: it gives back exactly the entries that were
// encoded, and refuses, with no entry, every image whose magic, format
// version or checksum is wrong, and every image whose lengths do not fit its
// body, whatever its checksum says.
#include "backup_image.h"

#include <gtest/gtest.h>
#include <stddef.h>
#include <stdint.h>

#include <ostream>
#include <string>
#include <vector>

#include "backup_reference.h"

namespace nvram_test {
namespace {

using nvram_standin::BackupEntry;
using nvram_standin::DecodeBackup;

// An image and what decoding it must give.
struct DecodeCase {
  const char* name;
  std::string image;
  bool intact;
  std::vector<ReferenceEntry> entries;  // when intact
};
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

const std::string kCustom1("123456\0", 7);
const std::string kWifi(512, '\x5a');

// The header of an image with `count` entries, then `rest`.
std::string Header(uint32_t count, const std::string& rest) {
  return "NVBK" + Le32(1) + Le32(count) + rest;
}
// One entry: its LID, the size it claims, then `bytes`.
std::string Entry(uint32_t lid, uint32_t size, const std::string& bytes) {
  return Le32(lid) + Le32(size) + bytes;
}

// `image` with its byte at `offset` changed.
std::string Flipped(std::string image, size_t offset) {
  image.at(offset) ^= 0x01;
  return image;
}

const DecodeCase kDecodeCases[] = {
    {"NoEntries", BackupImage({}), true, {}},
    {"OneEntry", BackupImage({{62, kCustom1}}), true, {{62, kCustom1}}},
    {"TwoEntries",
     BackupImage({{42, kWifi}, {62, kCustom1}}),
     true,
     {{42, kWifi}, {62, kCustom1}}},
    // The header is not this format's, under a checksum that holds.
    {"BadMagic",
     WithBackupChecksum("NVBJ" + Le32(1) + Le32(1) + Entry(62, 7, kCustom1)),
     false,
     {}},
    {"FormatVersion0",
     WithBackupChecksum(BackupImageBody({{62, kCustom1}}, 0)),
     false,
     {}},
    {"FormatVersion2",
     WithBackupChecksum(BackupImageBody({{62, kCustom1}}, 2)),
     false,
     {}},
    // The checksum does not hold: a record byte or a checksum byte changed.
    {"RecordByteChanged",
     Flipped(BackupImage({{62, kCustom1}}), 20),
     false,
     {}},
    {"ChecksumByteChanged",
     Flipped(BackupImage({{62, kCustom1}}), 27),
     false,
     {}},
    // The checksum holds over a body too short for the header.
    {"ShorterThanTheHeader", WithBackupChecksum("NVBK" + Le32(1)), false, {}},
    // The entry count runs past the body.
    {"CountOneTooHigh",
     WithBackupChecksum(Header(2, Entry(62, 7, kCustom1))),
     false,
     {}},
    {"CountWithoutEntries", WithBackupChecksum(Header(1, "")), false, {}},
    {"CountAtItsLargest",
     WithBackupChecksum(Header(0xFFFFFFFFu, Entry(62, 7, kCustom1))),
     false,
     {}},
    {"EntryHeaderCut",
     WithBackupChecksum(Header(1, Le32(62) + std::string("\x07\0", 2))),
     false,
     {}},
    // An entry's size runs past the body: alone, and followed by another
    // entry that would be read from beyond it.
    {"EntrySizeOnePastTheBody",
     WithBackupChecksum(Header(1, Entry(62, 8, kCustom1))),
     false,
     {}},
    {"EntrySizePastTheBodyThenAnother",
     WithBackupChecksum(
         Header(2, Entry(42, 600, kCustom1) + Entry(62, 7, kCustom1))),
     false,
     {}},
    // Bytes after the last entry.
    {"TrailingByte",
     WithBackupChecksum(Header(1, Entry(62, 7, kCustom1) + "x")),
     false,
     {}},
};

class DecodeBackupTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeBackupTest, GivesTheEncodedEntriesOrNone) {
  // Left from an earlier image: a refused image must not keep it.
  std::vector<BackupEntry> entries = {{1, std::string(64, '\1')}};
  EXPECT_EQ(DecodeBackup(GetParam().image, &entries), GetParam().intact);
  std::vector<ReferenceEntry> decoded;
  for (const BackupEntry& entry : entries)
    decoded.push_back({entry.lid, entry.bytes});
  ASSERT_EQ(decoded.size(), GetParam().entries.size());
  for (size_t i = 0; i < decoded.size(); ++i) {
    EXPECT_EQ(decoded[i].lid, GetParam().entries[i].lid);
    EXPECT_EQ(decoded[i].bytes, GetParam().entries[i].bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(Images, DecodeBackupTest,
                         ::testing::ValuesIn(kDecodeCases),
                         [](const ::testing::TestParamInfo<DecodeCase>& info) {
                           return std::string(info.param.name);
                         });

// The checksum, which takes eight bytes at a time and the rest one by one,
// is the bit-by-bit CRC-32 of every length around those steps, wherever the
// bytes start.
TEST(BackupChecksum, IsTheCrc32OfEveryLengthAndStart) {
  std::string bytes;
  for (int i = 0; i < 80; ++i) bytes.push_back(static_cast<char>(i * 37 + 11));
  for (size_t start = 0; start < 8; ++start) {
    for (size_t size = 0; start + size <= bytes.size(); ++size) {
      EXPECT_EQ(nvram_standin::Crc32(bytes.data() + start, size),
                ReferenceCrc32(bytes.substr(start, size)))
          << "start " << start << ", " << size << " bytes";
    }
  }
}

}  // namespace
}  // namespace nvram_test

/*
 * Builds repeatable test identities and computes the records, backup and printed text that writing
 * them should give. MakeIdentity derives the fields from a seed; BaseRecords supplies the starting
 * contents, and WithIdentity overlays an identity on a copy at fixed offsets. BackupOf and
 * DecodeBackupImage convert between such records and a backup image, while the remaining helpers
 * write and inspect whole store directories.
 */
#include "identity.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "backup_image.h"
#include "backup_reference.h"
#include "expected_text.h"
#include "temp_dir.h"

namespace nvram_test {

const char kBtFile[] = "1.bin";
const char kWifiFile[] = "42.bin";
const char kProductFile[] = "48.bin";
const char kCustom1File[] = "62.bin";
const char kBackupFile[] = "backup.bin";
const char kLockFile[] = ".lock";

namespace {

static_assert(PRODUCT_TYPE_TOTAL == kProductCount,
              "one word and pattern per product");

// BackupOf walks this table, so it sets the order of entries in the image, and a file name not
// listed here never gets into one.
const std::pair<int, const char*> kRecordFiles[] = {
    {1, kBtFile}, {42, kWifiFile}, {48, kProductFile}, {62, kCustom1File}};

// Fills from the right, padding with zeros and dropping digits that do not fit: 12345 gives
// "000000012345" for count 12 and "345" for count 3.
std::string Digits(uint64_t value, int count) {
  std::string text(static_cast<size_t>(count), '0');
  for (int i = count - 1; i >= 0; --i, value /= 10) {
    text[static_cast<size_t>(i)] = static_cast<char>('0' + value % 10);
  }
  return text;
}

std::string Hex(uint64_t state, size_t count, bool with_dashes) {
  static const char kHex[] = "0123456789abcdefABCDEF";
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // The low bits of such a generator repeat after short periods, so only the top 31 are used.
    const unsigned pick = static_cast<unsigned>(state >> 33);
    // A multiple of 11 falls on index 0 or 11 of the 22 digits, so with dashes on, '-' takes the
    // place of '0' and 'b'.
    text.push_back(with_dashes && pick % 11 == 0 ? '-' : kHex[pick % 22]);
  }
  return text;
}

std::string MacText(const unsigned char* mac) {
  char text[32];
  snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1],
           mac[2], mac[3], mac[4], mac[5]);
  return text;
}

}  // namespace

// The type indexes the table unchecked, so it must be one of the real products.
std::string Identity::ProductWord() const { return kProductWords[type]; }

std::string Identity::ConfigString() const {
  std::string bt_text = MacText(bt);
  std::string wifi_text = MacText(wifi);
  return sn + "," + Digits(version, 6) + "," + bt_text + "," + wifi_text + "," +
         flag + "," + key;
}

Identity MakeIdentity(int seed, PRODUCT_TYPE_T type) {
  Identity id;
  id.type = type;
  const uint64_t s = static_cast<uint64_t>(seed) * 2654435761u + 12345u;
  switch (type) {
    case PRODUCT_TYPE_VORNAK:
      // The length varies with the seed: 12, 13 or 14 digits for remainders 0, 1 and 2.
      id.sn = "QD03" + Digits(s, 12 + seed % 3);
      break;
    case PRODUCT_TYPE_TESSIL:
      id.sn = "QD04" + Digits(s, 12);
      break;
    case PRODUCT_TYPE_BROM:
      id.sn = "QD06" + Digits(s, 12 + seed % 3);
      break;
    case PRODUCT_TYPE_PELGAR:
      id.sn = "PW01" + Digits(s, 12);
      break;
    case PRODUCT_TYPE_ZUNTA:
      // Only three digits depend on the seed, so seeds 1000 apart share this serial number and
      // differ in their MAC addresses.
      id.sn = "HM038410K27ZT" + Digits(s, 3) + "aZ9q";
      break;
    case PRODUCT_TYPE_DREX:
      id.sn = "47158" + Digits(s, 13);
      break;
    case PRODUCT_TYPE_SABRIX:
      id.sn = "LB07" + Digits(s, 12);
      break;
    default:
      id.sn = "CDM" + Digits(s, 12 + seed % 3);
      break;
  }
  // Stays within 100001 to 999998, so it has six digits without padding. Seed 0 gives s = 12345
  // and version 660272.
  id.version = 100001 + static_cast<uint32_t>((s * 7919u) % 899998u);
  for (int i = 0; i < 6; ++i) {
    // Takes s byte by byte from the lowest: for seed 0, 0x39 and 0x30 become 0x63 and 0x6a, and
    // the other four bytes are 0x5a.
    id.bt[i] = static_cast<unsigned char>(s >> (8 * i)) ^ 0x5a;
    id.wifi[i] = static_cast<unsigned char>((s * 31 + 7) >> (8 * i)) ^ 0xa5;
  }
  id.flag = Hex(s ^ 0x1111, 36, true);
  id.key = Hex(s ^ 0x2222, 72, true);
  return id;
}

std::string PatternOf(PRODUCT_TYPE_T type) { return PatternText(type); }

// Compared as exact text: the pieces without "\n" run together on one line, as in "write wifi
// mac:" followed by the address and "version:".
std::string SuccessOutput(const Identity& id) {
  return PatternOf(id.type) + "unsigned int size 4" + MacText(id.bt) + "\n" +
         MacText(id.wifi) + "\n" + "write wifi mac:" + MacText(id.wifi) +
         "version:" + std::to_string(id.version) + "Write NVRAM Success\n";
}

Records BaseRecords(int seed) {
  Records records;
  records[kBtFile] = Filler(64, seed);
  records[kWifiFile] = Filler(512, seed + 1);
  std::string product = Filler(1024, seed + 2);
  // A text the read report can split, then zero bytes, as a device ships.
  const std::string text =
      "CDM000000000000:" + std::string(36, '0') + ":" + std::string(72, '0');
  memset(&product[108], 0, 916);
  memcpy(&product[108], text.data(), text.size());
  records[kProductFile] = product;
  // The explicit length keeps the terminating zero byte as part of the record.
  records[kCustom1File] = std::string("555555\0", 7);
  return records;
}

std::string WithInfoText(const std::string& product, const Identity& id) {
  std::string record = product;
  const std::string text = id.InfoText();
  // Clears bytes 108 to 1023 first, so a longer old text leaves no tail behind the new one. The
  // record must have all 1024 bytes.
  memset(&record[108], 0, 916);
  memcpy(&record[108], text.data(), text.size());
  return record;
}

// The wifi, bt and product records must be present at full size, as the copies write straight into
// them.
Records WithIdentity(const Records& records, const Identity& id) {
  Records out = records;
  memcpy(&out[kWifiFile][4], id.wifi, 6);
  memcpy(&out[kBtFile][0], id.bt, 6);
  std::string product = WithInfoText(out[kProductFile], id);
  for (int i = 0; i < 4; ++i) {
    // Stored lowest byte first whatever the host's byte order: 660272 becomes 30 13 0a 00 in hex
    // at bytes 104 to 107.
    product[104 + i] = static_cast<char>(id.version >> (8 * i));
  }
  out[kProductFile] = product;
  return out;
}

std::string BackupOf(const Records& records) {
  std::vector<ReferenceEntry> entries;
  for (const auto& file : kRecordFiles) {
    auto record = records.find(file.second);
    if (record != records.end()) {
      entries.push_back({static_cast<uint32_t>(file.first), record->second});
    }
  }
  return BackupImage(entries);
}

bool DecodeBackupImage(const std::string& image, Records* records) {
  // Cleared before decoding, so a rejected image leaves no records from an earlier use.
  records->clear();
  std::vector<nvram_standin::BackupEntry> entries;
  if (!nvram_standin::DecodeBackup(image, &entries)) return false;
  for (const auto& entry : entries) {
    (*records)[std::to_string(entry.lid) + ".bin"] = entry.bytes;
  }
  return true;
}

void WriteStore(const std::string& dir, const Records& records) {
  for (const auto& record : records) {
    WriteFileOrDie(dir + "/" + record.first, record.second);
  }
  // Built from the same records, so the store starts with files and backup in agreement.
  WriteFileOrDie(dir + "/" + kBackupFile, BackupOf(records));
}

std::map<std::string, std::string> ReadStoreFiles(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const std::string& name : ListDir(dir)) {
    files[name] = ReadFileOrDie(dir + "/" + name);
  }
  return files;
}

std::vector<std::string> TempFilesIn(const std::string& dir) {
  std::vector<std::string> temps;
  for (const std::string& name : ListDir(dir)) {
    // A name shorter than five characters is compared as it is and does not match.
    if (name.compare(0, 5, ".tmp.") == 0) temps.push_back(name);
  }
  return temps;
}

void UseMemoryTempDirs() {
  struct stat st;
  if (stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) &&
      access("/dev/shm", W_OK) == 0) {
    // Replaces any TMPDIR already set and lasts for the rest of the process, so call it before
    // creating the directories it should affect.
    setenv("TMPDIR", "/dev/shm", 1);
  }
}

}  // namespace nvram_test

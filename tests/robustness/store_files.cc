/*
 * Builds the stores the robustness tests start from and reads them back for comparison. A Records
 * map is the common form: BaseRecords makes one, WithIdentity derives the expected result of a
 * write, and WriteStore puts it on disk with a backup made from the same map. ReadStoreFiles and
 * DecodeBackupImage turn files and backup images back into maps by file name.
 */
#include "store_files.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "backup_image.h"
#include "backup_reference.h"
#include "temp_dir.h"

namespace nvram_test {

Records BaseRecords(int seed) {
  Records records;
  // Each filler gets its own seed: BaseRecords(1) uses 1, 2 and 3. custom1 is the same for every
  // seed.
  records[kBtFile] = Filler(kBtRecordSize, seed);
  records[kWifiFile] = Filler(kWifiRecordSize, seed + 1);
  // A text the read report can split, then zero bytes, as a device ships.
  records[kInfoFile] = WithInfoText(
      Filler(kInfoRecordSize, seed + 2),
      "CDM000000000000:" + std::string(36, '0') + ":" + std::string(72, '0'));
  records[kCustom1File] = kShippedCustom1;
  return records;
}

Records WithIdentity(const Records& records, const Identity& id) {
  // Works on a copy, so the caller's map stays as it was.
  Records out = records;
  out[kWifiFile] = WithWifiMac(out[kWifiFile], id.wifi);
  out[kBtFile] = WithBtAddr(out[kBtFile], id.bt);
  out[kInfoFile] = InfoRecordWith(out[kInfoFile], id);
  return out;
}

std::string BackupOf(const Records& records) {
  std::vector<ReferenceEntry> entries;
  // Entries follow the order of kRecordKinds; a kind without a record is left out, and names of no
  // known kind are ignored.
  for (const RecordKind& kind : kRecordKinds) {
    auto record = records.find(kind.file);
    if (record != records.end()) {
      entries.push_back({static_cast<uint32_t>(kind.lid), record->second});
    }
  }
  return BackupImage(entries);
}

bool DecodeBackupImage(const std::string& image, Records* records) {
  // Cleared first, so a failed decode leaves no records from an earlier call.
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
    if (IsTempFileName(name)) temps.push_back(name);
  }
  return temps;
}

void UseMemoryTempDirs() {
  struct stat st;
  if (stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) &&
      access("/dev/shm", W_OK) == 0) {
    // Replaces a TMPDIR that is already set; without a writable /dev/shm the environment is left
    // alone.
    setenv("TMPDIR", "/dev/shm", 1);
  }
}

}  // namespace nvram_test

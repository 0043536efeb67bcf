// Whole stores as the robustness tests lay them out and look at them: record
// contents by file name, the records an identity write leaves, backups of
// them, and snapshots of a store directory.
#ifndef NVRAM_TESTS_ROBUSTNESS_STORE_FILES_H_
#define NVRAM_TESTS_ROBUSTNESS_STORE_FILES_H_

#include <map>
#include <string>
#include <vector>

#include "identity.h"
#include "records.h"

namespace nvram_test {

// Record contents by file name (kBtFile, ...).
using Records = std::map<std::string, std::string>;

// Recognisable non-zero contents for the three identity records and custom1.
Records BaseRecords(int seed);
// The records after `id` was written over `records`: every byte the write
// does not own keeps its value.
Records WithIdentity(const Records& records, const Identity& id);

// A backup image holding `records` (record files only), built by the
// reference image builder, not by the stand-in's encoder.
std::string BackupOf(const Records& records);
// Decodes a backup image into record contents by file name; false when the
// image is not whole and intact.
bool DecodeBackupImage(const std::string& image, Records* records);

// Writes every record and a matching backup into `dir`.
void WriteStore(const std::string& dir, const Records& records);
// Every file in `dir` by name, with its contents.
std::map<std::string, std::string> ReadStoreFiles(const std::string& dir);
// Names in `dir` that are temporary files of the stand-in.
std::vector<std::string> TempFilesIn(const std::string& dir);

// Makes later TempDirs live on a memory file system (/dev/shm) where there
// is one, where fsync costs nothing: for stores whose durability across a
// power cut is not what a test checks.
void UseMemoryTempDirs();

}  // namespace nvram_test

#endif  // NVRAM_TESTS_ROBUSTNESS_STORE_FILES_H_

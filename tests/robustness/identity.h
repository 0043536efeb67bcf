// Device identities for the robustness tests, the records and tool output
// that writing one must produce, and whole-store snapshots and checks.
#ifndef NVRAM_TESTS_ROBUSTNESS_IDENTITY_H_
#define NVRAM_TESTS_ROBUSTNESS_IDENTITY_H_

#include <stdint.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "front_end.h"

namespace nvram_test {

// Record file names of the stand-in, by LID.
extern const char kBtFile[];       // "1.bin"
extern const char kWifiFile[];     // "42.bin"
extern const char kProductFile[];  // "48.bin"
extern const char kCustom1File[];  // "62.bin"
extern const char kBackupFile[];   // "backup.bin"
extern const char kLockFile[];     // ".lock", the stand-in's lock file

// One device identity as the configuration string carries it.
struct Identity {
  PRODUCT_TYPE_T type = PRODUCT_TYPE_CDM;
  std::string sn;
  uint32_t version = 0;
  unsigned char bt[6] = {};
  unsigned char wifi[6] = {};
  std::string flag;  // 36 characters
  std::string key;   // 72 characters

  std::string ProductWord() const;
  std::string ConfigString() const;
  std::string InfoText() const { return sn + ":" + flag + ":" + key; }
};

// A distinct, valid identity of product `type` for every seed.
Identity MakeIdentity(int seed, PRODUCT_TYPE_T type = PRODUCT_TYPE_CDM);

// The pattern that DoWrite prints for `type`.
std::string PatternOf(PRODUCT_TYPE_T type);
// Everything a write run of `id` prints when every record write succeeds.
std::string SuccessOutput(const Identity& id);

// Record contents by file name ("1.bin", ...).
using Records = std::map<std::string, std::string>;

// Recognisable non-zero contents for the three identity records and custom1.
Records BaseRecords(int seed);
// The records after `id` was written over `records`: every byte the write
// does not own keeps its value.
Records WithIdentity(const Records& records, const Identity& id);
// The product-information record after only WriteInfo of `id`.
std::string WithInfoText(const std::string& product, const Identity& id);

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

#endif  // NVRAM_TESTS_ROBUSTNESS_IDENTITY_H_

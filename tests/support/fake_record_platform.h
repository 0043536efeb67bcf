// An in-memory RecordPlatform for the record functions and the NVRamHelper
// operations: records live in memory, and every step of a record access
// (open, count, size, read, write, close, backup) can be scripted to fail.
// Installs itself on construction and restores the device platform when it
// goes out of scope.
#ifndef NVRAM_TESTS_FAKE_RECORD_PLATFORM_H_
#define NVRAM_TESTS_FAKE_RECORD_PLATFORM_H_

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "record_platform.h"

namespace nvram_test {

// What the next opens of one LID report and do. Unset fields behave like a
// healthy store.
struct OpenScript {
  bool fail_open = false;               // iFileDesc -1
  std::optional<int> rec_num;           // default 1
  bool leave_rec_num = false;           // the library does not fill rec_num
  std::optional<int> rec_size;          // default: the stored record's size
  std::optional<ssize_t> read_result;   // -1, or a short count
  std::optional<ssize_t> write_result;  // -1, or a short count
  bool close_result = true;
};

class FakeRecordPlatform final : public kelo_middleware::RecordPlatform {
 public:
  FakeRecordPlatform();
  ~FakeRecordPlatform() override;

  // Stored records by LID. A LID with no record fails to open.
  std::map<int, std::string> records;
  // Scripts for read-opens and write-opens, by LID.
  std::map<int, OpenScript> read_script;
  std::map<int, OpenScript> write_script;
  int backup_result = 1;

  // What happened.
  struct Open {
    int lid;
    bool is_read;
  };
  std::vector<Open> opens;
  int closes = 0;  // every call of CloseFileDesc
  int backups = 0;
  int open_descriptors() const { return static_cast<int>(open_.size()); }

  F_ID GetFileDesc(int lid, int* rec_size, int* rec_num, bool is_read) override;
  ssize_t Read(int fd, void* buffer, size_t count) override;
  ssize_t Write(int fd, const void* buffer, size_t count) override;
  bool CloseFileDesc(F_ID file_id) override;
  int BackupAll() override;

 private:
  struct OpenFile {
    F_ID file_id;  // as handed out; a close must give it back unchanged
    OpenScript script;
  };
  std::map<int, OpenFile> open_;
  int next_fd_ = 100;
};

}  // namespace nvram_test

#endif  // NVRAM_TESTS_FAKE_RECORD_PLATFORM_H_

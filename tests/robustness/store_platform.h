// The record functions served from one RecordStore, as the stand-in's
// platform libraries serve them from the process's store, with POSIX
// read() and write() on the descriptors it hands out. Installed for the
// object's lifetime. Tests derive from it to watch the store's answers: an
// override calls the base and looks at the result.
#ifndef NVRAM_TESTS_ROBUSTNESS_STORE_PLATFORM_H_
#define NVRAM_TESTS_ROBUSTNESS_STORE_PLATFORM_H_

#include <unistd.h>

#include "record_platform.h"
#include "record_store.h"

namespace nvram_test {

class StorePlatform : public kelo_middleware::RecordPlatform {
 public:
  explicit StorePlatform(nvram_standin::RecordStore& store) : store_(store) {
    kelo_middleware::SetRecordPlatform(this);
  }
  ~StorePlatform() override { kelo_middleware::SetRecordPlatform(nullptr); }
  StorePlatform(const StorePlatform&) = delete;
  StorePlatform& operator=(const StorePlatform&) = delete;

  F_ID GetFileDesc(int lid, int* rec_size, int* rec_num,
                   bool is_read) override {
    return store_.Open(lid, rec_size, rec_num, is_read);
  }
  ssize_t Read(int fd, void* buffer, size_t count) override {
    return ::read(fd, buffer, count);
  }
  ssize_t Write(int fd, const void* buffer, size_t count) override {
    return ::write(fd, buffer, count);
  }
  bool CloseFileDesc(F_ID file_id) override { return store_.Close(file_id); }
  int BackupAll() override { return store_.Backup(); }

 protected:
  nvram_standin::RecordStore& store() const { return store_; }

 private:
  nvram_standin::RecordStore& store_;
};

}  // namespace nvram_test

#endif  // NVRAM_TESTS_ROBUSTNESS_STORE_PLATFORM_H_

#include "process_store.h"

#include <stdlib.h>

#include <string>

#include "default_store_dir.h"
#include "store_fs.h"

namespace nvram_standin {
namespace {

RecordStore* store_for_testing = nullptr;

}  // namespace

RecordStore& ProcessStore() {
  if (store_for_testing != nullptr) return *store_for_testing;
  static RecordStore store(
      [] {
        // NOLINTNEXTLINE(concurrency-mt-unsafe): once; the library sets no env
        const char* dir = getenv("NVRAM_STORE_DIR");
        return std::string(
            dir != nullptr && dir[0] != '\0' ? dir : DefaultStoreDir());
      }(),
      nvram_posix::PosixFs());
  return store;
}

void SetProcessStoreForTesting(RecordStore* store) {
  store_for_testing = store;
}

}  // namespace nvram_standin

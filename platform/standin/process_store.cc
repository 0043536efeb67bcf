#include "process_store.h"

#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "default_store_dir.h"
#include "store_fs.h"

namespace nvram_standin {
namespace {

RecordStore* store_for_testing = nullptr;

// `dir` as an absolute path: a relative one is taken against the working
// directory now, so that a program's later chdir() does not move its store.
// Empty, which names no directory (every call fails), when the working
// directory cannot be told.
std::string Absolute(const std::string& dir) {
  if (dir.empty() || dir[0] == '/') return dir;
  char* cwd = getcwd(nullptr, 0);
  if (cwd == nullptr) return std::string();
  std::string path(cwd);
  free(cwd);  // getcwd's own buffer
  if (path.empty() || path.back() != '/') path += '/';
  return path + dir;
}

}  // namespace

RecordStore& ProcessStore() {
  if (store_for_testing != nullptr) return *store_for_testing;
  static RecordStore store(
      [] {
        // NOLINTNEXTLINE(concurrency-mt-unsafe): once; the library sets no env
        const char* dir = getenv("NVRAM_STORE_DIR");
        return Absolute(dir != nullptr && dir[0] != '\0' ? dir
                                                         : DefaultStoreDir());
      }(),
      nvram_posix::PosixFs());
  return store;
}

void SetProcessStoreForTesting(RecordStore* store) {
  store_for_testing = store;
}

}  // namespace nvram_standin

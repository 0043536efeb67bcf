#include "durable_dir.h"

#include <errno.h>
#include <fcntl.h>

namespace nvram_posix {

bool SyncDir(StoreFs& fs, const std::string& dir) {
  const int fd = fs.Open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool ok = fs.Fsync(fd) == 0;
  return fs.Close(fd) == 0 && ok;
}

bool CreateDirDurably(StoreFs& fs, const std::string& dir, mode_t mode,
                      mode_t parent_mode,
                      std::vector<std::string>* unsynced_parents) {
  // Slashes at the end name the same directory: without them, the last
  // prefix made is the directory itself, in its own mode.
  const size_t end = dir.find_last_not_of('/');
  const std::string path =
      end == std::string::npos ? dir : dir.substr(0, end + 1);
  // Each prefix of the path that ends before a slash, then the whole path.
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string prefix = path.substr(0, slash);
    if (fs.Mkdir(prefix, slash == std::string::npos ? mode : parent_mode) ==
        0) {
      // A new directory lasts a power cut only once its parent is synced.
      const size_t last = prefix.rfind('/');
      const std::string parent = last == std::string::npos ? "."
                                 : last == 0               ? "/"
                                             : prefix.substr(0, last);
      if (!SyncDir(fs, parent)) {
        unsynced_parents->push_back(parent);
        return false;
      }
    } else if (errno != EEXIST) {
      return false;
    }
    if (slash == std::string::npos) return true;
  }
}

}  // namespace nvram_posix

#include "store_fs.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

namespace nvram_posix {
namespace {

// A descriptor of 3 or above for `fd`, close-on-exec: a program started
// with descriptor 0, 1 or 2 closed gets that number from its next open, and
// a file of the store there would take in what the program reads or
// prints. The descriptor below 3 is closed; -1, with errno set, when the
// copy cannot be made (and `fd` is closed then too).
int AboveStandardStreams(int fd) {
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  const int dup_errno = errno;
  ::close(fd);
  errno = dup_errno;
  return moved;
}

class PosixStoreFs final : public StoreFs {
 public:
  int Open(const std::string& path, int flags, mode_t mode) override {
    return AboveStandardStreams(::open(path.c_str(), flags, mode));
  }
  int OpenAt(int dir_fd, const std::string& name, int flags,
             mode_t mode) override {
    return AboveStandardStreams(::openat(dir_fd, name.c_str(), flags, mode));
  }
  int OpenLookedUp(int path_fd, int /*dir_fd*/, const std::string& /*name*/,
                   int flags) override {
    const std::string path = "/proc/self/fd/" + std::to_string(path_fd);
    return AboveStandardStreams(::open(path.c_str(), flags));
  }
  int FstatAt(int dir_fd, const std::string& name, struct stat* st,
              int flags) override {
    return ::fstatat(dir_fd, name.c_str(), st, flags);
  }
  int RenameAt(int dir_fd, const std::string& from,
               const std::string& to) override {
    return ::renameat(dir_fd, from.c_str(), dir_fd, to.c_str());
  }
  int UnlinkAt(int dir_fd, const std::string& name) override {
    return ::unlinkat(dir_fd, name.c_str(), 0);
  }
  ssize_t Read(int fd, void* buffer, size_t count) override {
    return ::read(fd, buffer, count);
  }
  ssize_t Write(int fd, const void* buffer, size_t count) override {
    return ::write(fd, buffer, count);
  }
  int Fsync(int fd) override { return ::fsync(fd); }
  int Close(int fd) override { return ::close(fd); }
  int Fstat(int fd, struct stat* st) override { return ::fstat(fd, st); }
  int Stat(const std::string& path, struct stat* st) override {
    return ::stat(path.c_str(), st);
  }
  int Rename(const std::string& from, const std::string& to) override {
    return ::rename(from.c_str(), to.c_str());
  }
  int Unlink(const std::string& path) override {
    return ::unlink(path.c_str());
  }
  int Mkdir(const std::string& path, mode_t mode) override {
    return ::mkdir(path.c_str(), mode);
  }
  int Flock(int fd, int operation) override { return ::flock(fd, operation); }
  bool ListDir(const std::string& dir, const std::string& prefix,
               std::vector<std::string>* names) override {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return false;
    // readdir returns null at the end and on an error; only an error sets
    // errno.
    errno = 0;
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the stream is this call's own
    while (const struct dirent* entry = ::readdir(d)) {
      if (strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0 &&
          strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
        names->push_back(entry->d_name);
      errno = 0;
    }
    const int read_errno = errno;
    ::closedir(d);
    errno = read_errno;
    return read_errno == 0;
  }
};

}  // namespace

StoreFs& PosixFs() {
  static PosixStoreFs fs;
  return fs;
}

}  // namespace nvram_posix

// The file-system calls of the record store, behind one small interface so
// that tests can inject faults (a failing fsync, a full disk, a power cut)
// between the store and the disk. Each call has the meaning, result and
// errno of the POSIX call of the same name, except that the real file
// system's Open and OpenAt never give descriptor 0, 1 or 2: a file opened there
// while one of them is closed is moved to 3 or above (close-on-exec), so
// that none of the store's files takes in a program's standard input or
// output.
#ifndef NVRAM_POSIX_STORE_FS_H_
#define NVRAM_POSIX_STORE_FS_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace nvram_posix {

class StoreFs {
 public:
  virtual ~StoreFs() = default;

  virtual int Open(const std::string& path, int flags, mode_t mode) = 0;
  virtual ssize_t Read(int fd, void* buffer, size_t count) = 0;
  virtual ssize_t Write(int fd, const void* buffer, size_t count) = 0;
  virtual int Fsync(int fd) = 0;
  virtual int Close(int fd) = 0;
  virtual int Fstat(int fd, struct stat* st) = 0;
  virtual int Stat(const std::string& path, struct stat* st) = 0;
  virtual int Rename(const std::string& from, const std::string& to) = 0;
  virtual int Unlink(const std::string& path) = 0;
  virtual int Mkdir(const std::string& path, mode_t mode) = 0;
  // The names in `dir` that begin with `prefix` ("" for all of them, "."
  // and ".." aside), appended to `names`. The directory is read as a
  // stream and only those names are kept, so that the memory taken stays
  // the same whatever else it holds. False when it cannot be read.
  virtual bool ListDir(const std::string& dir, const std::string& prefix,
                       std::vector<std::string>* names) = 0;
  // The calls on a name in the directory open as `dir_fd`, as openat(2),
  // fstatat(2), renameat(2) (both names in that directory) and
  // unlinkat(2) with no flags: a caller that opened its directory keeps
  // working in it even when another has taken its place at the path.
  // AT_FDCWD takes `name` as a path, as the calls above do.
  virtual int OpenAt(int dir_fd, const std::string& name, int flags,
                     mode_t mode) = 0;
  virtual int FstatAt(int dir_fd, const std::string& name, struct stat* st,
                      int flags) = 0;
  virtual int RenameAt(int dir_fd, const std::string& from,
                       const std::string& to) = 0;
  virtual int UnlinkAt(int dir_fd, const std::string& name) = 0;
  // Opens, with `flags`, the file that `path_fd` names: an O_PATH
  // descriptor of the look-up of `name` in the directory open as `dir_fd`.
  // The real file system opens it through /proc/self/fd/<path_fd>, so that
  // the file opened is the one looked up whatever is at `name` now, and
  // fails with ENOENT where /proc is not mounted. This default opens
  // `name` again (OpenAt), as the caller does without /proc.
  virtual int OpenLookedUp(int path_fd, int dir_fd, const std::string& name,
                           int flags) {
    (void)path_fd;
    return OpenAt(dir_fd, name, flags, 0);
  }
  // flock(2). The default does nothing and succeeds, for fakes whose store
  // no other process shares (and whose descriptors may not be real); the
  // real file system makes the call.
  virtual int Flock(int /*fd*/, int /*operation*/) { return 0; }
};

// The real file system.
StoreFs& PosixFs();

}  // namespace nvram_posix

#endif  // NVRAM_POSIX_STORE_FS_H_

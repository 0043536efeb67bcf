// The real file system, with each call shown to a subclass before it is
// made and after: the one list of the store's file-system calls that every
// test file system forwards, so that a call added to the store's seam is
// forwarded by all of them. A test file system derives from it and
// overrides only what it changes: Before and After to see or fail any call,
// or one call (calling ForwardingFs's own to make it).
#ifndef NVRAM_TESTS_SUPPORT_FORWARDING_FS_H_
#define NVRAM_TESTS_SUPPORT_FORWARDING_FS_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "store_fs.h"

namespace nvram_test {

class ForwardingFs : public nvram_posix::StoreFs {
 public:
  enum class Kind {
    kOpen,
    kRead,
    kWrite,
    kFsync,
    kClose,
    kFstat,
    kStat,
    kRename,
    kUnlink,
    kMkdir,
    kListDir,
    kFlock,
  };
  // One call: what it is and the arguments that say what it acts on.
  struct Call {
    Kind kind;
    const std::string* path = nullptr;  // Open, Stat, Rename's from, Unlink,
                                        // Mkdir, ListDir
    const std::string* to = nullptr;    // Rename
    int fd = -1;              // Read, Write, Fsync, Close, Fstat, Flock
    size_t* count = nullptr;  // Read, Write: Before may lower it
    int operation = 0;        // Flock
    int flags = 0;            // Open; Stat: FstatAt's flags (0 for Stat)
  };

  // "Open", "Read" and so on: the call's name in StoreFs.
  static const char* Name(Kind kind);

  int Open(const std::string& path, int flags, mode_t mode) override;
  ssize_t Read(int fd, void* buffer, size_t count) override;
  ssize_t Write(int fd, const void* buffer, size_t count) override;
  int Fsync(int fd) override;
  int Close(int fd) override;
  int Fstat(int fd, struct stat* st) override;
  int Stat(const std::string& path, struct stat* st) override;
  int Rename(const std::string& from, const std::string& to) override;
  int Unlink(const std::string& path) override;
  int Mkdir(const std::string& path, mode_t mode) override;
  bool ListDir(const std::string& dir, const std::string& prefix,
               std::vector<std::string>* names) override;
  int Flock(int fd, int operation) override;
  // Shown to Before and After as Open, Stat, Rename and Unlink of the path
  // that the name has in the directory open as `dir_fd` (the directory's
  // path as it was opened here, then "/" and the name; "." is the
  // directory itself), so that a subclass sees one kind of call whichever
  // form the store makes.
  int OpenAt(int dir_fd, const std::string& name, int flags,
             mode_t mode) override;
  int FstatAt(int dir_fd, const std::string& name, struct stat* st,
              int flags) override;
  int RenameAt(int dir_fd, const std::string& from,
               const std::string& to) override;
  int UnlinkAt(int dir_fd, const std::string& name) override;

  // Shown to subclasses as an OpenAt of `name` with `flags` (so that every
  // test file system sees it, names it and may fail it as the open of that
  // name), and made, when it gets here, as the real file system's
  // OpenLookedUp of `path_fd`.
  int OpenLookedUp(int path_fd, int dir_fd, const std::string& name,
                   int flags) override;

  // The path of `name` in the directory open as `dir_fd`, as the at-calls
  // show it; `name` itself for AT_FDCWD or a descriptor not opened here as
  // a directory.
  std::string PathAt(int dir_fd, const std::string& name) const;

 protected:
  // Before the call is made. False, with errno set, fails it without making
  // it: it returns -1 (ListDir false), and After is not called. A failed
  // close is made all the same, as Linux releases the descriptor whatever
  // close returns, and keeps the errno given here.
  virtual bool Before(Call& /*call*/) { return true; }
  // After a call that was made, with its result (ListDir: 0 or -1).
  virtual void After(const Call& /*call*/, long /*result*/) {}

  nvram_posix::StoreFs& real() { return real_; }

 private:
  // Notes a directory opened as `fd` at `path`.
  void NoteOpened(int fd, int flags, const std::string& path);

  nvram_posix::StoreFs& real_ = nvram_posix::PosixFs();
  std::map<int, std::string> dirs_;
  int looked_up_ = -1;  // OpenLookedUp's path_fd, while it is made  //
                        // directory descriptor -> its path
};

}  // namespace nvram_test

#endif  // NVRAM_TESTS_SUPPORT_FORWARDING_FS_H_

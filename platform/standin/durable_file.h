// The file operations that the record store builds on, over StoreFs: read a
// whole file, write all of a buffer, sync a directory, create a directory
// that lasts a power cut, and replace a file atomically through a temporary
// file, which TempFile owns so that whatever fails, it is closed and
// removed.
//
// None of them takes the store lock; a caller that shares the files with
// other processes holds it as the file requires (store_lock.h).
#ifndef NVRAM_STANDIN_DURABLE_FILE_H_
#define NVRAM_STANDIN_DURABLE_FILE_H_

#include <stddef.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "durable_dir.h"
#include "regular_file.h"
#include "store_fs.h"

namespace nvram_standin {

// What reading a whole file found. kMissing only for ENOENT at the look-up;
// kNotRegular for a symbolic link or any file but a regular one, which is
// never opened; kTooLarge for a regular file larger than the most that was
// asked for, which is not read; any other failed call, a file replaced
// between its look-up and its open again and again, and an end of file
// before the size that fstat gave, is kFailed.
enum class FileRead { kRead, kMissing, kNotRegular, kTooLarge, kFailed };
// Reads the whole regular file `name` in the directory open as `dir_fd`
// (AT_FDCWD: the path `name`), of at most `max_size` bytes, into
// `contents` (kRead); `contents` is unspecified for any other result. Only
// a regular file is opened (OpenRegularFile), so no file at `path` makes
// it wait or open a device, and none makes it read or allocate more than
// `max_size`.
FileRead ReadWholeFile(nvram_posix::StoreFs& fs, int dir_fd,
                       const std::string& name, size_t max_size,
                       std::string* contents);

// Writes all of `bytes` to `fd`, again after a short count or EINTR. False
// when a write fails or writes nothing.
bool WriteAll(nvram_posix::StoreFs& fs, int fd, const std::string& bytes);

// A directory kept open, so that the calls made in it reach it, through
// the at-calls, even once another directory has taken its place at the
// path: one call of the store works in one directory from start to end.
// Closed at its end.
class OpenDir {
 public:
  OpenDir() = default;
  // Owns `fd`, the directory whose status is `st`.
  OpenDir(nvram_posix::StoreFs& fs, int fd, const struct stat& st)
      : fs_(&fs), fd_(fd), dev_(st.st_dev), ino_(st.st_ino) {}
  OpenDir(OpenDir&& other) noexcept { *this = std::move(other); }
  OpenDir& operator=(OpenDir&& other) noexcept;
  OpenDir(const OpenDir&) = delete;
  OpenDir& operator=(const OpenDir&) = delete;
  ~OpenDir() { Close(); }

  int fd() const { return fd_; }
  dev_t dev() const { return dev_; }
  ino_t ino() const { return ino_; }
  // Whether `st` is the status of this directory (device and inode).
  bool Is(const struct stat& st) const {
    return fd_ >= 0 && st.st_dev == dev_ && st.st_ino == ino_;
  }

 private:
  void Close();

  nvram_posix::StoreFs* fs_ = nullptr;
  int fd_ = -1;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

// A temporary file, created for writing and owned until it is renamed over
// its target or discarded. Whatever happens first, the owner cleans up:
// while it is owned, destroying it discards it (closes its descriptor if
// open, then removes it). Only the process that created it removes it: in
// the child of a fork (one that calls exit(), say) it is the parent's
// file, and discarding it there only closes the child's descriptor.
class TempFile {
 public:
  // Creates `name` (it must not exist) in the directory open as `dir_fd`,
  // which must stay open while the file is owned, with `mode`, open for
  // writing. created() is false when it could not be created; there is
  // nothing to clean up then.
  TempFile(nvram_posix::StoreFs& fs, int dir_fd, std::string name, mode_t mode);
  // Owns nothing.
  TempFile() = default;
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() { Discard(); }

  bool created() const { return fd_ >= 0; }
  // The descriptor to write to; -1 once closed.
  int fd() const { return fd_; }

  // Makes the content durable before a rename: fsyncs the file and closes
  // it. The descriptor is closed whatever the result; the file stays owned.
  bool SyncAndClose();
  // Requires: closed by SyncAndClose. Renames the file over `target`, in
  // its directory; the file is no longer owned once the rename succeeds. False,
  // still owned, when it fails.
  bool RenameOver(const std::string& target);
  // Closes the descriptor if it is open and removes the file, if owned
  // and created by this process. False when the close failed.
  bool Discard();
  // Whether this process created it: false in the child of a fork.
  bool CreatedHere() const;
  // In the child of a fork, in a fork handler: the file is the parent's.
  // Its descriptor is pointed at /dev/null, so that nothing written to it
  // here reaches the parent's file (closing it would let the number be
  // reused; without /dev/null it stays as it is, and what the child writes
  // there makes the parent's write fail rather than store anything), and it
  // is owned no more. Only calls that are safe in the
  // child of a threaded program.
  void DropInChild();

 private:
  nvram_posix::StoreFs* fs_ = nullptr;
  int dir_fd_ = -1;
  std::string name_;  // empty when nothing is owned
  int fd_ = -1;
  pid_t created_by_ = -1;
};

// Replaces the file `name` in the directory open as `dir_fd` with `bytes`,
// atomically: they are written to a new temporary file `temp_name` there
// (with `mode`), made durable and renamed over `name`, and the directory is
// synced after the rename, so that after a power cut `name` holds either
// its old or its new content, and once this returns true the new one.
// False when any call fails; the temporary file is gone then, and `name`
// holds its old content unless only the directory sync failed.
bool ReplaceFile(nvram_posix::StoreFs& fs, int dir_fd,
                 const std::string& temp_name, const std::string& name,
                 const std::string& bytes, mode_t mode);

}  // namespace nvram_standin

#endif  // NVRAM_STANDIN_DURABLE_FILE_H_

// Opening a store's file only when it is a regular file. Opening a device
// node can have effects of its own (a watchdog started, a tape rewound, a
// terminal taken as the controlling one), and opening a FIFO can wait for a
// writer; so the type of the file at a path is looked up first, without
// opening it and without following a symbolic link, and only a regular
// file is opened.
#ifndef NVRAM_POSIX_REGULAR_FILE_H_
#define NVRAM_POSIX_REGULAR_FILE_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "store_fs.h"

namespace nvram_posix {

// The status of the file `name` in the directory open as `dir_fd`
// (AT_FDCWD: the path `name`) itself, by fstatat without following a
// symbolic link: the file is not opened. Returns 0, or -1 with errno set.
int StatNoFollow(StoreFs& fs, int dir_fd, const std::string& name,
                 struct stat* st);

// What OpenRegularFile found at the path.
enum class RegularOpen {
  kOpened,      // a regular file, open as the descriptor given
  kMissing,     // nothing (ENOENT), and nothing created
  kNotRegular,  // a symbolic link or any other kind of file, not opened
  kFailed,      // a call failed (errno set), or the file was replaced
                // between its look-up and its open again and again
};

// Opens the regular file `name` in the directory open as `dir_fd`
// (AT_FDCWD: the path `name`) with `flags` (O_RDONLY, O_RDWR; O_CREAT to
// create it with `mode` when it is missing), and O_NOFOLLOW | O_NONBLOCK |
// O_NOCTTY | O_CLOEXEC besides. Its type is looked up first
// (StatNoFollow), and only a regular file is opened; the open file is then
// checked by fstat to be a regular file with the device and inode looked
// up, so a file put in its place between the two is closed again unread,
// and the one at the path now is looked up in turn (a record replaced by a
// rename is opened as it is now). A missing file is created exclusively,
// so one made meanwhile by another process is looked up in turn. On kOpened,
// `*fd` is the descriptor and
// `*st` its status; on kNotRegular, `*st` is the status of what is there;
// otherwise both are unspecified.
RegularOpen OpenRegularFile(StoreFs& fs, int dir_fd, const std::string& name,
                            int flags, mode_t mode, int* fd, struct stat* st);

}  // namespace nvram_posix

#endif  // NVRAM_POSIX_REGULAR_FILE_H_

// Opening a store's file only when it is a regular file. Opening a device
// node can have effects of its own (a watchdog started, a tape rewound, a
// terminal taken as the controlling one), and opening a FIFO can wait for a
// writer; so the type of the file at a path is looked up first, without
// opening it and without following a symbolic link, and only a regular
// file is opened.
//
// The look-up opens the name with O_PATH | O_NOFOLLOW, which names the
// file without opening it (no device's open routine runs, no FIFO waits)
// and without following a link, and fstat()s that descriptor. A regular
// file is then opened through that descriptor, as /proc/self/fd/<n>: the
// very file looked up, whatever has been put at its name meanwhile, so a
// FIFO or device node swapped in is never opened.
//
// Where /proc is not mounted (an early boot step, a container given none),
// that open fails with ENOENT, and the name is opened again instead, with
// O_NOFOLLOW | O_NONBLOCK | O_NOCTTY. What holds then: a file swapped in
// between the look-up and this open may be opened, but never waited on
// (O_NONBLOCK), never made the controlling terminal (O_NOCTTY) and never
// read or written: fstat shows that it is not the regular file looked up,
// it is closed at once and the name is looked up again. A device node's
// own open routine may still have run; the store's directory being 0700,
// only its owner could have swapped one in.
#ifndef NVRAM_POSIX_REGULAR_FILE_H_
#define NVRAM_POSIX_REGULAR_FILE_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "store_fs.h"

namespace nvram_posix {

// How often OpenRegularFile looks the name up again because the file there
// was replaced between its look-up and its open (a record replaced by a
// rename, a missing file made by another process, a file removed): a file
// replaced this many times is still opened, once more fails. Each turn
// takes another replacement; past this, the path is not a file anybody
// could use.
constexpr int kMaxLookUpRaces = 8;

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
// create it with `mode` when it is missing), and O_NONBLOCK | O_NOCTTY |
// O_CLOEXEC besides. Its type is looked up first (O_PATH, above), and only
// a regular file is opened, through the look-up's descriptor; the open
// file is then checked by fstat to be a regular file with the device and
// inode looked up. Without /proc, a file put in its place between the two
// is closed again unread, and the one at the path now is looked up in turn
// (a record replaced by a rename is opened as it is now); an open that
// finds the name gone (ENOENT) or a link (ELOOP) looks again too. A missing
// file is created exclusively, so one made meanwhile by another process is
// looked up in turn. On kOpened,
// `*fd` is the descriptor and
// `*st` its status; on kNotRegular, `*st` is the status of what is there;
// otherwise both are unspecified.
RegularOpen OpenRegularFile(StoreFs& fs, int dir_fd, const std::string& name,
                            int flags, mode_t mode, int* fd, struct stat* st);

}  // namespace nvram_posix

#endif  // NVRAM_POSIX_REGULAR_FILE_H_

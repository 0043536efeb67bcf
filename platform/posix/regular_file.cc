#include "regular_file.h"

#include <errno.h>
#include <fcntl.h>

namespace nvram_posix {
namespace {

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Closes `fd` and keeps errno as it was.
void CloseKeepingErrno(StoreFs& fs, int fd) {
  const int saved = errno;
  fs.Close(fd);
  errno = saved;
}

}  // namespace

int StatNoFollow(StoreFs& fs, int dir_fd, const std::string& name,
                 struct stat* st) {
  return fs.FstatAt(dir_fd, name, st, AT_SYMLINK_NOFOLLOW);
}

RegularOpen OpenRegularFile(StoreFs& fs, int dir_fd, const std::string& name,
                            int flags, mode_t mode, int* fd, struct stat* st) {
  constexpr int kAlways = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  const bool create = (flags & O_CREAT) != 0;
  const int open_flags = (flags & ~(O_CREAT | O_EXCL)) | kAlways;
  for (int races = 0; races <= kMaxLookUpRaces; ++races) {
    struct stat looked_up;
    bool created = false;
    // The look-up: the name opened without following a link and without
    // opening the file itself, which only names it.
    const int path_fd =
        fs.OpenAt(dir_fd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC, 0);
    if (path_fd < 0) {
      if (errno != ENOENT) return RegularOpen::kFailed;
      if (!create) return RegularOpen::kMissing;
      // Nothing there: a file created exclusively is a new regular file.
      *fd = fs.OpenAt(dir_fd, name, open_flags | O_NOFOLLOW | O_CREAT | O_EXCL,
                      mode);
      if (*fd < 0 && errno == EEXIST) continue;
      created = true;
    } else {
      if (fs.Fstat(path_fd, &looked_up) != 0) {
        CloseKeepingErrno(fs, path_fd);
        return RegularOpen::kFailed;
      }
      if (!S_ISREG(looked_up.st_mode)) {
        fs.Close(path_fd);
        *st = looked_up;
        return RegularOpen::kNotRegular;
      }
      *fd = fs.OpenLookedUp(path_fd, dir_fd, name, open_flags);
      // No /proc: the name is opened again, and checked below.
      if (*fd < 0 && errno == ENOENT) {
        *fd = fs.OpenAt(dir_fd, name, open_flags | O_NOFOLLOW, 0);
      }
      CloseKeepingErrno(fs, path_fd);
    }
    if (*fd < 0) {
      // Removed, or replaced by a link, since the look-up: look again.
      if (errno == ENOENT || errno == ELOOP) continue;
      return RegularOpen::kFailed;
    }
    const bool stat_ok = fs.Fstat(*fd, st) == 0;
    if (stat_ok && S_ISREG(st->st_mode) &&
        (created || SameFile(*st, looked_up))) {
      return RegularOpen::kOpened;
    }
    const int stat_errno = errno;
    fs.Close(*fd);
    *fd = -1;
    errno = stat_errno;
    // Another file than the one looked up: replaced since; look again.
    if (!stat_ok) return RegularOpen::kFailed;
  }
  return RegularOpen::kFailed;
}

}  // namespace nvram_posix

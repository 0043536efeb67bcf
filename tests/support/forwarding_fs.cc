#include "forwarding_fs.h"

#include <errno.h>
#include <fcntl.h>

namespace nvram_test {

const char* ForwardingFs::Name(Kind kind) {
  switch (kind) {
    case Kind::kOpen:
      return "Open";
    case Kind::kRead:
      return "Read";
    case Kind::kWrite:
      return "Write";
    case Kind::kFsync:
      return "Fsync";
    case Kind::kClose:
      return "Close";
    case Kind::kFstat:
      return "Fstat";
    case Kind::kStat:
      return "Stat";
    case Kind::kRename:
      return "Rename";
    case Kind::kUnlink:
      return "Unlink";
    case Kind::kMkdir:
      return "Mkdir";
    case Kind::kListDir:
      return "ListDir";
    case Kind::kFlock:
      return "Flock";
  }
  return "";
}

int ForwardingFs::Open(const std::string& path, int flags, mode_t mode) {
  Call call{Kind::kOpen};
  call.path = &path;
  call.flags = flags;
  if (!Before(call)) return -1;
  const int result = real_.Open(path, flags, mode);
  NoteOpened(result, flags, path);
  After(call, result);
  return result;
}

void ForwardingFs::NoteOpened(int fd, int flags, const std::string& path) {
  if (fd >= 0 && (flags & O_DIRECTORY) != 0) dirs_[fd] = path;
}

std::string ForwardingFs::PathAt(int dir_fd, const std::string& name) const {
  const auto dir = dirs_.find(dir_fd);
  if (dir == dirs_.end()) return name;
  return name == "." ? dir->second : dir->second + "/" + name;
}

int ForwardingFs::OpenAt(int dir_fd, const std::string& name, int flags,
                         mode_t mode) {
  const std::string path = PathAt(dir_fd, name);
  Call call{Kind::kOpen};
  call.path = &path;
  call.flags = flags;
  if (!Before(call)) return -1;
  const int looked_up = looked_up_;
  looked_up_ = -1;
  const int result = looked_up >= 0
                         ? real_.OpenLookedUp(looked_up, dir_fd, name, flags)
                         : real_.OpenAt(dir_fd, name, flags, mode);
  NoteOpened(result, flags, path);
  After(call, result);
  return result;
}

int ForwardingFs::OpenLookedUp(int path_fd, int dir_fd, const std::string& name,
                               int flags) {
  looked_up_ = path_fd;
  const int result = OpenAt(dir_fd, name, flags, 0);
  looked_up_ = -1;
  return result;
}

int ForwardingFs::FstatAt(int dir_fd, const std::string& name, struct stat* st,
                          int flags) {
  const std::string path = PathAt(dir_fd, name);
  Call call{Kind::kStat};
  call.path = &path;
  call.flags = flags;
  if (!Before(call)) return -1;
  const int result = real_.FstatAt(dir_fd, name, st, flags);
  After(call, result);
  return result;
}

int ForwardingFs::RenameAt(int dir_fd, const std::string& from,
                           const std::string& to) {
  const std::string from_path = PathAt(dir_fd, from);
  const std::string to_path = PathAt(dir_fd, to);
  Call call{Kind::kRename};
  call.path = &from_path;
  call.to = &to_path;
  if (!Before(call)) return -1;
  const int result = real_.RenameAt(dir_fd, from, to);
  After(call, result);
  return result;
}

int ForwardingFs::UnlinkAt(int dir_fd, const std::string& name) {
  const std::string path = PathAt(dir_fd, name);
  Call call{Kind::kUnlink};
  call.path = &path;
  if (!Before(call)) return -1;
  const int result = real_.UnlinkAt(dir_fd, name);
  After(call, result);
  return result;
}

ssize_t ForwardingFs::Read(int fd, void* buffer, size_t count) {
  Call call{Kind::kRead};
  call.fd = fd;
  call.count = &count;
  if (!Before(call)) return -1;
  const ssize_t result = real_.Read(fd, buffer, count);
  After(call, result);
  return result;
}

ssize_t ForwardingFs::Write(int fd, const void* buffer, size_t count) {
  Call call{Kind::kWrite};
  call.fd = fd;
  call.count = &count;
  if (!Before(call)) return -1;
  const ssize_t result = real_.Write(fd, buffer, count);
  After(call, result);
  return result;
}

int ForwardingFs::Fsync(int fd) {
  Call call{Kind::kFsync};
  call.fd = fd;
  if (!Before(call)) return -1;
  const int result = real_.Fsync(fd);
  After(call, result);
  return result;
}

int ForwardingFs::Close(int fd) {
  dirs_.erase(fd);
  Call call{Kind::kClose};
  call.fd = fd;
  if (!Before(call)) {
    const int saved = errno;
    real_.Close(fd);
    errno = saved;
    return -1;
  }
  const int result = real_.Close(fd);
  After(call, result);
  return result;
}

int ForwardingFs::Fstat(int fd, struct stat* st) {
  Call call{Kind::kFstat};
  call.fd = fd;
  if (!Before(call)) return -1;
  const int result = real_.Fstat(fd, st);
  After(call, result);
  return result;
}

int ForwardingFs::Stat(const std::string& path, struct stat* st) {
  Call call{Kind::kStat};
  call.path = &path;
  if (!Before(call)) return -1;
  const int result = real_.Stat(path, st);
  After(call, result);
  return result;
}

int ForwardingFs::Rename(const std::string& from, const std::string& to) {
  Call call{Kind::kRename};
  call.path = &from;
  call.to = &to;
  if (!Before(call)) return -1;
  const int result = real_.Rename(from, to);
  After(call, result);
  return result;
}

int ForwardingFs::Unlink(const std::string& path) {
  Call call{Kind::kUnlink};
  call.path = &path;
  if (!Before(call)) return -1;
  const int result = real_.Unlink(path);
  After(call, result);
  return result;
}

int ForwardingFs::Mkdir(const std::string& path, mode_t mode) {
  Call call{Kind::kMkdir};
  call.path = &path;
  if (!Before(call)) return -1;
  const int result = real_.Mkdir(path, mode);
  After(call, result);
  return result;
}

bool ForwardingFs::ListDir(const std::string& dir, const std::string& prefix,
                           std::vector<std::string>* names) {
  Call call{Kind::kListDir};
  call.path = &dir;
  if (!Before(call)) return false;
  const bool listed = real_.ListDir(dir, prefix, names);
  After(call, listed ? 0 : -1);
  return listed;
}

int ForwardingFs::Flock(int fd, int operation) {
  Call call{Kind::kFlock};
  call.fd = fd;
  call.operation = operation;
  if (!Before(call)) return -1;
  const int result = real_.Flock(fd, operation);
  After(call, result);
  return result;
}

}  // namespace nvram_test

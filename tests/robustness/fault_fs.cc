#include "fault_fs.h"

#include <errno.h>
#include <sys/file.h>

namespace nvram_test {
namespace {

int ErrnoOf(Fault fault) {
  switch (fault) {
    case Fault::kEio:
      return EIO;
    case Fault::kEacces:
      return EACCES;
    default:
      return ENOSPC;
  }
}

}  // namespace

const char* FaultName(Fault fault) {
  switch (fault) {
    case Fault::kEio:
      return "EIO";
    case Fault::kEacces:
      return "EACCES";
    case Fault::kEnospc:
      return "ENOSPC";
    case Fault::kShort:
      return "short count";
  }
  return "";
}

FaultFs::FaultFs(const std::string& dir, int fault_at, Fault fault)
    : dir_(dir),
      parent_(dir.substr(0, dir.rfind('/'))),
      fault_at_(fault_at),
      fault_(fault) {}

int FaultFs::Open(const std::string& path, int flags, mode_t mode) {
  if (Fails("Open(" + Base(path) + ")")) return -1;
  const int opened = real_.Open(path, flags, mode);
  if (opened >= 0) fd_names_[opened] = path == parent_ ? "parent" : Base(path);
  return opened;
}

ssize_t FaultFs::Read(int fd, void* buffer, size_t count) {
  if (Shortened("Read", fd, &count)) return real_.Read(fd, buffer, count);
  if (Fails("Read(" + fd_names_[fd] + ")")) return -1;
  return real_.Read(fd, buffer, count);
}

ssize_t FaultFs::Write(int fd, const void* buffer, size_t count) {
  if (Shortened("Write", fd, &count)) return real_.Write(fd, buffer, count);
  if (Fails("Write(" + fd_names_[fd] + ")")) return -1;
  return real_.Write(fd, buffer, count);
}

int FaultFs::Fsync(int fd) {
  if (Fails("Fsync(" + fd_names_[fd] + ")")) return -1;
  const int result = real_.Fsync(fd);
  if (result == 0 && fd_names_[fd] == "parent") parent_synced_ = made_dir_;
  return result;
}

int FaultFs::Close(int fd) {
  const bool fails = Fails("Close(" + fd_names_[fd] + ")");
  fd_names_.erase(fd);
  if (!fails) return real_.Close(fd);
  const int saved = errno;
  real_.Close(fd);
  errno = saved;
  return -1;
}

int FaultFs::Fstat(int fd, struct stat* st) {
  if (Fails("Fstat(" + fd_names_[fd] + ")")) return -1;
  return real_.Fstat(fd, st);
}

int FaultFs::Stat(const std::string& path, struct stat* st) {
  if (Fails("Stat(" + Base(path) + ")")) return -1;
  return real_.Stat(path, st);
}

int FaultFs::Rename(const std::string& from, const std::string& to) {
  if (Fails("Rename(" + Base(from) + ", " + Base(to) + ")")) return -1;
  return real_.Rename(from, to);
}

int FaultFs::Unlink(const std::string& path) {
  if (Fails("Unlink(" + Base(path) + ")")) return -1;
  return real_.Unlink(path);
}

int FaultFs::Mkdir(const std::string& path, mode_t mode) {
  if (Fails("Mkdir(" + Base(path) + ")")) return -1;
  const int result = real_.Mkdir(path, mode);
  if (result == 0 && path == dir_) made_dir_ = true;
  return result;
}

bool FaultFs::ListDir(const std::string& dir, std::vector<std::string>* names) {
  if (Fails("ListDir(" + Base(dir) + ")")) return false;
  return real_.ListDir(dir, names);
}

int FaultFs::Flock(int fd, int operation) {
  if (Fails(operation == LOCK_UN ? "Flock(unlock)" : "Flock")) return -1;
  return real_.Flock(fd, operation);
}

std::string FaultFs::Base(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool FaultFs::Fails(const std::string& name) {
  names_.push_back(name);
  if (stopped_) return false;
  if (name == fail_always_) {
    faulted_ = true;
    errno = ErrnoOf(fault_);
    return true;
  }
  if (calls() - 1 != fault_at_ || fault_ == Fault::kShort) return false;
  faulted_ = true;
  errno = ErrnoOf(fault_);
  return true;
}

bool FaultFs::Shortened(const char* what, int fd, size_t* count) {
  if (*count < 2) return false;
  if (stopped_ || fault_ != Fault::kShort || calls() != fault_at_) {
    if (fault_at_ < 0) shortenable_.push_back(calls());
    return false;
  }
  names_.push_back(std::string(what) + "(" + fd_names_[fd] + ")");
  faulted_ = true;
  *count /= 2;
  return true;
}

}  // namespace nvram_test

/*
 * Reads and replaces whole files through a StoreFs, with calls relative to an open directory.
 * Ownership is kept in two values: a descriptor of -1 means nothing to close, and an empty name
 * means nothing to remove. Moves, renames and discards reset them, so cleanup can run again
 * without harm. ReplaceFile shows the order a TempFile needs: create, write, SyncAndClose,
 * RenameOver, then a sync of the directory.
 */
#include "durable_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace nvram_standin {

FileRead ReadWholeFile(nvram_posix::StoreFs& fs, int dir_fd,
                       const std::string& name, size_t max_size,
                       std::string* contents) {
  int fd = -1;
  struct stat st;
  switch (
      nvram_posix::OpenRegularFile(fs, dir_fd, name, O_RDONLY, 0, &fd, &st)) {
    case nvram_posix::RegularOpen::kOpened:
      break;
    case nvram_posix::RegularOpen::kMissing:
      return FileRead::kMissing;
    case nvram_posix::RegularOpen::kNotRegular:
      return FileRead::kNotRegular;
    case nvram_posix::RegularOpen::kFailed:
      return FileRead::kFailed;
  }
  FileRead result = FileRead::kRead;
  // The sign is tested first, since a negative size cast to unsigned would become a huge one.
  if (st.st_size < 0 || static_cast<uintmax_t>(st.st_size) > max_size) {
    result = FileRead::kTooLarge;
  } else {
    // O_NONBLOCK does not change how a regular file is read.
    contents->assign(static_cast<size_t>(st.st_size), '\0');
    size_t done = 0;
    // Each pass asks for what is left: if 1000 of 1024 bytes arrive, the next read asks for 24 at
    // offset 1000. An empty file skips the loop and is kRead.
    while (result == FileRead::kRead && done < contents->size()) {
      const ssize_t n =
          fs.Read(fd, &(*contents)[done], contents->size() - done);
      if (n < 0 && errno == EINTR) continue;
      // An end before the size that fstat gave is an error too: the bytes
      // read are not the whole file.
      if (n <= 0) {
        result = FileRead::kFailed;
      } else {
        done += static_cast<size_t>(n);
      }
    }
  }
  if (fs.Close(fd) != 0) result = FileRead::kFailed;
  return result;
}

bool WriteAll(nvram_posix::StoreFs& fs, int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = fs.Write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as failure, since retrying a write that makes no progress could loop forever.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

OpenDir& OpenDir::operator=(OpenDir&& other) noexcept {
  if (this != &other) {
    Close();
    fs_ = other.fs_;
    fd_ = other.fd_;
    dev_ = other.dev_;
    ino_ = other.ino_;
    // Leaves one owner, so the descriptor is closed once; Is() on the moved-from object is now
    // false.
    other.fd_ = -1;
  }
  return *this;
}

void OpenDir::Close() {
  if (fd_ >= 0) fs_->Close(fd_);
  fd_ = -1;
}

TempFile::TempFile(nvram_posix::StoreFs& fs, int dir_fd, std::string name,
                   mode_t mode)
    : fs_(&fs), dir_fd_(dir_fd), name_(std::move(name)), created_by_(getpid()) {
  fd_ = fs_->OpenAt(dir_fd_, name_, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                    mode);
  // With O_EXCL the name may belong to an existing file, which Discard must not remove.
  if (fd_ < 0) name_.clear();
}

TempFile::TempFile(TempFile&& other) noexcept
    : fs_(other.fs_),
      dir_fd_(other.dir_fd_),
      name_(std::move(other.name_)),
      fd_(other.fd_),
      created_by_(other.created_by_) {
  // A moved-from string may still hold text, and the destructor would then unlink the new owner's
  // file.
  other.name_.clear();
  other.fd_ = -1;
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    Discard();
    fs_ = other.fs_;
    dir_fd_ = other.dir_fd_;
    name_ = std::move(other.name_);
    fd_ = other.fd_;
    created_by_ = other.created_by_;
    other.name_.clear();
    other.fd_ = -1;
  }
  return *this;
}

bool TempFile::SyncAndClose() {
  const bool synced = fs_->Fsync(fd_) == 0;
  const bool closed = fs_->Close(fd_) == 0;
  // Forgotten even after a failed close, so that Discard cannot close a reused number.
  fd_ = -1;
  return synced && closed;
}

bool TempFile::RenameOver(const std::string& target) {
  if (fs_->RenameAt(dir_fd_, name_, target) != 0) return false;
  name_.clear();
  return true;
}

bool TempFile::Discard() {
  bool closed = true;
  if (fd_ >= 0) {
    closed = fs_->Close(fd_) == 0;
    fd_ = -1;
  }
  if (!name_.empty()) {
    if (CreatedHere()) fs_->UnlinkAt(dir_fd_, name_);
    name_.clear();
  }
  return closed;
}

bool TempFile::CreatedHere() const { return created_by_ == getpid(); }

// fd_ keeps its number, so RecordStore::Close in the child still finds the write, sees that
// CreatedHere() is false and reports it lost.
void TempFile::DropInChild() {
  if (fd_ >= 0) {
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd >= 0) {
      ::dup3(null_fd, fd_, O_CLOEXEC);
      ::close(null_fd);
    }
  }
  // clear() frees nothing: no allocator call in the child.
  name_.clear();
}

bool ReplaceFile(nvram_posix::StoreFs& fs, int dir_fd,
                 const std::string& temp_name, const std::string& name,
                 const std::string& bytes, mode_t mode) {
  TempFile temp(fs, dir_fd, temp_name, mode);
  // Early returns leave the cleanup to the destructor of temp.
  if (!temp.created() || !WriteAll(fs, temp.fd(), bytes)) return false;
  if (!temp.SyncAndClose() || !temp.RenameOver(name)) return false;
  return fs.Fsync(dir_fd) == 0;
}

}  // namespace nvram_standin

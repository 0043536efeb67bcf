/*
 * Decides the fate of each file-system call by its position in the run: it goes through, fails
 * with an errno or moves fewer bytes. Before picks the outcome and records the call's name; After
 * learns from successful results which file a descriptor stands for and whether the parent was
 * synced. The name list doubles as the call counter, so each call must enter it exactly once.
 */
#include "fault_fs.h"

#include <errno.h>
#include <sys/file.h>

namespace nvram_test {
namespace {

// The errno of a call the fault fails. Every fault has its case, so that
// the compiler names one added without its own (-Wswitch).
int ErrnoOf(Fault fault) {
  switch (fault) {
    case Fault::kEio:
      return EIO;
    case Fault::kEacces:
      return EACCES;
    case Fault::kEnospc:
      return ENOSPC;
    case Fault::kShort:
    case Fault::kOneByte:
      // A short count fails no call by itself; the call named to fail
      // always (fail_always_) then fails as a write on a full disk does.
      return ENOSPC;
  }
  return EIO;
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
    case Fault::kOneByte:
      return "one-byte count";
  }
  return "";
}

FaultFs::FaultFs(const std::string& dir, int fault_at, Fault fault)
    : dir_(dir),
      parent_(dir.substr(0, dir.rfind('/'))),
      fault_at_(fault_at),
      fault_(fault) {}

std::string FaultFs::NameOf(const Call& call) {
  const std::string name = Name(call.kind);
  switch (call.kind) {
    case Kind::kOpen:
    case Kind::kStat:
    case Kind::kUnlink:
    case Kind::kMkdir:
    case Kind::kListDir:
      return name + "(" + Base(*call.path) + ")";
    case Kind::kRename:
      return name + "(" + Base(*call.path) + ", " + Base(*call.to) + ")";
    case Kind::kFlock:
      // Fails compares whole names, so failing "Flock" always still lets unlocks through.
      return call.operation == LOCK_UN ? name + "(unlock)" : name;
    case Kind::kRead:
    case Kind::kWrite:
    case Kind::kFsync:
    case Kind::kClose:
    case Kind::kFstat:
      return name + "(" + fd_names_[call.fd] + ")";
  }
  return name;
}

bool FaultFs::Before(Call& call) {
  // A short count is made, on half the bytes, instead of failing.
  if ((call.kind == Kind::kRead || call.kind == Kind::kWrite) &&
      Shortened(Name(call.kind), call.fd, call.count)) {
    return true;
  }
  const bool fails = Fails(NameOf(call));
  // Erased only after NameOf has looked the name up, or the close would be listed without its
  // file.
  if (call.kind == Kind::kClose) fd_names_.erase(call.fd);
  return !fails;
}

void FaultFs::After(const Call& call, long result) {
  if (call.kind == Kind::kOpen && result >= 0) {
    fd_names_[static_cast<int>(result)] =
        *call.path == parent_ ? "parent" : Base(*call.path);
  }
  if (call.kind == Kind::kFsync && result == 0 &&
      fd_names_[call.fd] == "parent") {
    // A sync made before the directory exists proves nothing about its entry, so it leaves this
    // false.
    parent_synced_ = made_dir_;
  }
  if (call.kind == Kind::kMkdir && result == 0 && *call.path == dir_) {
    made_dir_ = true;
  }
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
  // The name is already in the list here, so the first call has index 0, and -1 matches none.
  if (calls() - 1 != fault_at_ || ShortCount()) return false;
  faulted_ = true;
  errno = ErrnoOf(fault_);
  return true;
}

bool FaultFs::ShortCount() const {
  return fault_ == Fault::kShort || fault_ == Fault::kOneByte;
}

bool FaultFs::Shortened(const char* what, int fd, size_t* count) {
  // Half of one byte would be 0, which a reader takes for end of file.
  if (*count < 2) return false;
  // This call is not in the list yet, so calls() is its own index. On false, Fails adds the name.
  // At the chosen call, a count of 5 becomes 2, or 1 for kOneByte.
  if (stopped_ || !ShortCount() || calls() != fault_at_) {
    if (fault_at_ < 0) shortenable_.push_back(calls());
    return false;
  }
  names_.push_back(std::string(what) + "(" + fd_names_[fd] + ")");
  faulted_ = true;
  *count = fault_ == Fault::kShort ? *count / 2 : 1;
  return true;
}

}  // namespace nvram_test

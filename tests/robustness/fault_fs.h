// A file system whose calls fail on demand: the real one, except that the
// n-th call of a run fails, or that every call of one kind does. The
// I/O-error suite fails each call of a run in turn through it; the soak
// does so over a long run.
#ifndef NVRAM_TESTS_ROBUSTNESS_FAULT_FS_H_
#define NVRAM_TESTS_ROBUSTNESS_FAULT_FS_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "forwarding_fs.h"

namespace nvram_test {

// How the chosen call fails: with an errno, or (a read or write) by a short
// count, of half its bytes (kShort) or of one byte (kOneByte). A short
// count is no error: the store reads and writes the rest.
enum class Fault { kEio, kEacces, kEnospc, kShort, kOneByte };

const char* FaultName(Fault fault);

// The real file system, except that call number `fault_at` (counted from
// 0) fails with the fault's errno without being made; a close is made all
// the same, as Linux releases the descriptor whatever close returns. A
// short count makes a read or write of more than one byte move half of it,
// or one byte.
// fault_at -1: no fault, the calls are only counted and named. It also
// notes whether the store directory `dir` was created, and its parent
// synced after that.
class FaultFs final : public ForwardingFs {
 public:
  FaultFs(const std::string& dir, int fault_at, Fault fault);

  int calls() const { return static_cast<int>(names_.size()); }
  // "Read(backup.bin)" and the like, one per call.
  const std::vector<std::string>& names() const { return names_; }
  // The calls that a short count can fault.
  const std::vector<int>& shortenable() const { return shortenable_; }
  bool faulted() const { return faulted_; }
  bool made_dir() const { return made_dir_; }
  bool parent_synced() const { return parent_synced_; }

  // Also fails every call named `name` ("Flock": no lock is taken), with
  // the fault's errno (ENOSPC for a short count).
  void FailAlways(const std::string& name) { fail_always_ = name; }
  // From now on nothing fails: the calls are only counted and named.
  void Stop() { stopped_ = true; }

 private:
  bool Before(Call& call) override;
  void After(const Call& call, long result) override;

  static std::string Base(const std::string& path);
  // "Open(backup.bin)", "Rename(a, b)", "Flock(unlock)" and the like.
  std::string NameOf(const Call& call);

  // Names the call; true, with errno set, when it is the chosen call and
  // the fault is an errno, or a call that always fails.
  bool Fails(const std::string& name);

  // Whether the fault is a short count.
  bool ShortCount() const;
  // A read or write: names it and, at the chosen call with a short count,
  // lowers `count` and returns true.
  bool Shortened(const char* what, int fd, size_t* count);

  const std::string dir_;
  const std::string parent_;
  const int fault_at_;
  const Fault fault_;
  std::string fail_always_;
  bool stopped_ = false;
  bool faulted_ = false;
  bool made_dir_ = false;
  bool parent_synced_ = false;
  std::vector<std::string> names_;
  std::vector<int> shortenable_;
  std::map<int, std::string> fd_names_;
};

}  // namespace nvram_test

#endif  // NVRAM_TESTS_ROBUSTNESS_FAULT_FS_H_

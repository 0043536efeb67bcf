// What became of each record write, kept from its Close for its own backup,
// so that the backup's result answers for that write and for no other.
//
// The NVRAM library's calls carry no token from NVM_CloseFileDesc to the
// FileOp_BackupToBinRegion_All that follows it, so a write is known by the
// thread that makes it and by the order of its calls: a write's Close and
// its backup come on one thread, and every write closed on that thread in
// between (a call made from the library's output function on the line that
// a failed Close prints, say) has had its own backup by then. Each thread
// keeps, per store, the outcomes of its writes closed and not yet backed
// up, newest last; a backup takes the newest, its own:
//  - a write lost (not stored, or not known to be) makes its backup fail;
//  - a write published into a directory that is not the one its backup
//    copies (the store's directory replaced between the two) makes its
//    backup fail, since the store at the path does not hold it.
// Older outcomes on the thread (writes that had no backup of their own,
// such as one whose transfer failed) are looked at too: a record this
// thread published into another directory fails the backup as well, since
// the store then lacks what this thread stored, and the published ones are
// done with; a lost one is kept for the backup of its own write, if one
// comes. What other threads write never changes a backup's result.
//
// A thread keeps at most kMaxOutcomesKept outcomes per store: past that,
// the oldest goes, and a lost one that went still fails the next backup
// that finds nothing of its own.
#ifndef NVRAM_STANDIN_WRITE_OUTCOMES_H_
#define NVRAM_STANDIN_WRITE_OUTCOMES_H_

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <vector>

#include "durable_file.h"

namespace nvram_standin {

constexpr size_t kMaxOutcomesKept = 32;

// A directory by device and inode.
struct DirId {
  dev_t dev;
  ino_t ino;
};

// What a backup answers for: its own write's outcome, and the directories
// that this thread's records went into.
struct BackupDue {
  bool lost = false;
  std::vector<DirId> published_into;
  // Whether the backup of `dir` may answer success for them: nothing lost,
  // and every record published into `dir`.
  bool HeldBy(const OpenDir& dir) const;
};

// The outcomes of one store's writes, on each thread apart.
class WriteOutcomes {
 public:
  WriteOutcomes();
  WriteOutcomes(const WriteOutcomes&) = delete;
  WriteOutcomes& operator=(const WriteOutcomes&) = delete;

  // A write closed on this thread: lost or not, and published (renamed over
  // its record file) into `published_into`, or not at all (nullptr).
  void Closed(bool lost, const OpenDir* published_into) const;
  // For a backup on this thread: what it answers for (see above).
  BackupDue TakeForBackup() const;

 private:
  uint64_t id_;  // which store: never reused, unlike an address
};

}  // namespace nvram_standin

#endif  // NVRAM_STANDIN_WRITE_OUTCOMES_H_

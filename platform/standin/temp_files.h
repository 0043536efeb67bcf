// The store's temporary files, where a record or the backup is written
// before it is renamed over its file: their names, and the sweep that
// removes those left behind by a process that died.
//
// A temporary file is named ".tmp.<pid>.<n>.<target name>": the process's
// id, a count of the names this store has made, and the file it is to
// replace.
#ifndef NVRAM_STANDIN_TEMP_FILES_H_
#define NVRAM_STANDIN_TEMP_FILES_H_

#include <string>
#include <vector>

#include "store_fs.h"
#include "store_lock.h"

namespace nvram_standin {

constexpr const char kTempPrefix[] = ".tmp.";

class TempNames {
 public:
  // A new temporary name for the file `target`.
  std::string Next(const std::string& target);
  // Of `names` (the store directory's), the temporary files that no running
  // process writes: those of a process that is gone, and those that bear
  // this process's id while no name has been made here yet, left by an
  // earlier process with the same id: after a power cut and reboot the next
  // run may well get the id of the run that was cut, and its file would
  // block this one.
  std::vector<std::string> Stale(const std::vector<std::string>& names) const;

 private:
  unsigned made_ = 0;
};

// Removes the stale temporary files (TempNames::Stale) from `dir`, as many
// as it can. Only the names of temporary files are kept from the listing,
// so its memory and time do not grow with what else `dir` holds. False
// when the directory cannot be listed, the lock cannot be taken at once
// (another holder has it: the sweep never waits), or one of them cannot be
// removed (one that is already gone was removed by another process that
// found it too); the others are removed all the same. The store's caller
// treats the sweep as best effort: a false result fails nothing, and the
// sweep is tried again later.
// Takes `lock` without waiting (TryAcquire), when there is anything to
// remove, while it removes. Requires: `lock` not held.
//
// Nothing depends on the removal being durable, so the directory is not
// synced for it: a temporary file that comes back after a power cut is
// removed again by the next run.
bool RemoveStaleTempFiles(nvram_posix::StoreFs& fs, const std::string& dir,
                          const TempNames& temp_names,
                          nvram_posix::StoreLock& lock);

}  // namespace nvram_standin

#endif  // NVRAM_STANDIN_TEMP_FILES_H_

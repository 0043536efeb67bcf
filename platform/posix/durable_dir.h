// Directories made so that they last a power cut: the store's directory,
// and the provisioning lock's, which is the same directory.
#ifndef NVRAM_POSIX_DURABLE_DIR_H_
#define NVRAM_POSIX_DURABLE_DIR_H_

#include <sys/types.h>

#include <string>
#include <vector>

#include "store_fs.h"

namespace nvram_posix {

// The store's directory is private to its owner; its missing parents are
// made so that other users still reach what else they will hold.
constexpr mode_t kStoreDirMode = 0700;
constexpr mode_t kStoreParentDirMode = 0755;

// Makes the names in directory `dir` durable: opens it, fsyncs it and
// closes it. False when any of the three fails.
bool SyncDir(StoreFs& fs, const std::string& dir);

// Creates `dir` with `mode` and each missing parent with `parent_mode`
// (so that other users can still reach what else the parents will hold),
// and makes each new directory durable with a SyncDir of its parent. False when
// a mkdir fails (EEXIST aside) or such a sync fails; the parent that could not
// be synced is then appended to `unsynced_parents`, and what it holds lasts a
// power cut only once a later sync of it succeeds.
bool CreateDirDurably(StoreFs& fs, const std::string& dir, mode_t mode,
                      mode_t parent_mode,
                      std::vector<std::string>* unsynced_parents);

}  // namespace nvram_posix

#endif  // NVRAM_POSIX_DURABLE_DIR_H_

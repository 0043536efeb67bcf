// A host store's directory, made for its provisioning lock. Built into
// host builds only: the device's lock lives in /run, which is always there.
#include <errno.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "durable_dir.h"
#include "provision_lock.h"

bool MakeStoreDir(nvram_posix::StoreFs& fs, const std::string& dir) {
  struct stat st;
  if (fs.Stat(dir, &st) == 0) return true;
  std::vector<std::string> unsynced;
  return errno == ENOENT && nvram_posix::CreateDirDurably(
                                fs, dir, nvram_posix::kStoreDirMode,
                                nvram_posix::kStoreParentDirMode, &unsynced);
}

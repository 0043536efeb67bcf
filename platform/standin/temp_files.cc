#include "temp_files.h"

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace nvram_standin {
namespace {

// Whether process `pid` is gone, so that its temporary files are stale.
bool ProcessIsGone(long pid) {
  // kill() takes zero and negative ids as process groups, so they are not probed; strtol gives 0
  // for a name without a number.
  if (pid <= 0) return true;
  // Signal 0 only probes; a failure such as EPERM still means the process exists.
  return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace

std::string TempNames::Next(const std::string& target) {
  return std::string(kTempPrefix) + std::to_string(getpid()) + "." +
         std::to_string(made_++) + "." + target;
}

std::vector<std::string> TempNames::Stale(
    const std::vector<std::string>& names) const {
  const size_t prefix_size = strlen(kTempPrefix);
  std::vector<std::string> stale;
  for (const std::string& name : names) {
    if (name.compare(0, prefix_size, kTempPrefix) != 0) continue;
    // strtol stops at the dot: ".tmp.123.0.x" gives 123.
    const long pid = strtol(name.c_str() + prefix_size, nullptr, 10);
    if (pid == getpid()) {
      if (made_ > 0) continue;
    } else if (!ProcessIsGone(pid)) {
      continue;
    }
    stale.push_back(name);
  }
  return stale;
}

bool RemoveStaleTempFiles(nvram_posix::StoreFs& fs, const std::string& dir,
                          const TempNames& temp_names,
                          nvram_posix::StoreLock& lock) {
  std::vector<std::string> names;
  if (!fs.ListDir(dir, kTempPrefix, &names)) return false;
  const std::vector<std::string> stale = temp_names.Stale(names);
  if (stale.empty()) return true;
  // Never waits: a read must not wait for a writer, and the files are as
  // stale the next time.
  if (!lock.TryAcquire()) return false;
  bool removed = true;
  for (const std::string& name : stale) {
    std::string path = dir + "/";
    path += name;
    if (fs.Unlink(path) != 0 && errno != ENOENT) removed = false;
  }
  lock.Release();
  return removed;
}

}  // namespace nvram_standin

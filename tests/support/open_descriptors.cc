#include "open_descriptors.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

namespace nvram_test {

std::map<int, std::string> OpenDescriptors() {
  std::map<int, std::string> open;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) abort();
  const int own = dirfd(dir);
  while (const struct dirent* entry = readdir(dir)) {
    char* end = nullptr;
    const long fd = strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd == own) continue;
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    char target[PATH_MAX + 16];
    const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
    open[static_cast<int>(fd)] =
        n < 0 ? "?" : std::string(target, static_cast<size_t>(n));
  }
  closedir(dir);
  return open;
}

bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

ClosedStdin::ClosedStdin() : saved_(fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3)) {
  close(STDIN_FILENO);
}

ClosedStdin::~ClosedStdin() {
  if (saved_ < 0) return;
  dup2(saved_, STDIN_FILENO);
  close(saved_);
}

}  // namespace nvram_test

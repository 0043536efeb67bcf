// The station command's log.
#include "provision_log.h"

#include <errno.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <utility>

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

ProvisionLog::ProvisionLog(int fd, std::string path, std::string tag,
                           time_t (*now)(), int err_fd)
    : fd_(fd),
      path_(std::move(path)),
      tag_(std::move(tag)),
      now_(now),
      err_fd_(err_fd) {}

ProvisionLog::~ProvisionLog() {
  if (fd_ >= 0) close(fd_);
}

int ProvisionLog::OpenForAppend(const std::string& path) {
  // A log made here is readable by the owner's group at most.
  return open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY,
              0640);
}

void ProvisionLog::Entry(const std::string& what) {
  if (fd_ < 0) return;
  // The opening of the entries of one second, made once.
  const time_t now = now_();
  if (opening_.empty() || now != opened_at_) {
    struct tm utc = {};
    char stamp[32];
    if (gmtime_r(&now, &utc) == nullptr ||
        strftime(stamp, sizeof(stamp), "%Y-%m-%dT%H:%M:%SZ", &utc) == 0) {
      stamp[0] = '\0';
    }
    opening_ = stamp;
    opening_ += " nvram_provision";
    if (!tag_.empty()) opening_ += " tag=" + tag_;
    opening_ += ": ";
    opened_at_ = now;
  }
  std::string entry;
  entry.reserve(opening_.size() + what.size());
  entry += opening_;
  entry += what;
  if (what.empty() || what.back() != '\n') entry.push_back('\n');
  // One write per entry: entries of runs that share a log do not mix.
  if (WriteAll(fd_, entry)) return;
  if (!failed_) {
    WriteAll(err_fd_, "nvram_provision: cannot append to " + path_ + "\n");
  }
  failed_ = true;
}

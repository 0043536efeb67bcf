// nvram_provision's log: entries "TIME nvram_provision[ tag=TEXT]: WHAT",
// TIME in UTC (ISO 8601), appended as the run goes on. A log that cannot
// take an entry is told once on the error descriptor ("nvram_provision:
// cannot append to FILE") and the run goes on; the verdict then ends with
// "log=failed".
#ifndef NVRAM_HELPER_PROVISION_LOG_H_
#define NVRAM_HELPER_PROVISION_LOG_H_

#include <time.h>

#include <string>

class ProvisionLog {
 public:
  // No log: every entry is dropped.
  ProvisionLog() = default;
  // The log open for appending as `fd` (owned), named `path` in the
  // failure message written to `err_fd`; `tag` empty for none; `now` the
  // clock.
  ProvisionLog(int fd, std::string path, std::string tag, time_t (*now)(),
               int err_fd);
  ~ProvisionLog();
  ProvisionLog(const ProvisionLog&) = delete;
  ProvisionLog& operator=(const ProvisionLog&) = delete;

  // Opens `path` for appending, created with mode 0640 less the umask; -1
  // when it cannot be. A symbolic link is followed, as a shell's ">>"
  // follows it. Never waits: a FIFO that no process reads fails at once
  // (errno ENXIO), and a log that is no regular file keeps O_NONBLOCK, so
  // that a full pipe fails an entry rather than stop the run. A regular
  // file is opened for reading too, so that an entry can see how the log
  // ends.
  static int OpenForAppend(const std::string& path);

  // Appends one entry: its opening line holds `what`'s first line, and
  // `what` ends with a line end (one is added when it does not). An entry
  // starts on a line of its own: after a log that does not end with a line
  // end (an entry cut by a full disk or a size limit, this run's or
  // another's), it begins with one.
  void Entry(const std::string& what);
  bool failed() const { return failed_; }

 private:
  // Whether the log ends with a line end, or is empty: read from a regular
  // file open for reading, else what this run's last entry left.
  bool EndsLine() const;

  int fd_ = -1;
  std::string path_;
  std::string tag_;
  time_t (*now_)() = nullptr;
  int err_fd_ = -1;
  bool failed_ = false;
  bool cut_ = false;     // this run's last entry was not written whole
  std::string opening_;  // "TIME nvram_provision[ tag=TEXT]: "
  time_t opened_at_ = 0;
};

// `time` as the log's entries open with it, "YYYY-MM-DDTHH:MM:SSZ" in
// UTC; empty for a year before 0 or after 9999.
std::string UtcStamp(time_t time);

// Writes all of `text` to `fd`, a write that a signal interrupts made
// again. False when it cannot be written whole.
bool WriteAll(int fd, const std::string& text);

#endif  // NVRAM_HELPER_PROVISION_LOG_H_

// The station command's log.
#include "provision_log.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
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

namespace {

// Writes `value` as `width` decimal digits at `out`.
void PutDigits(char* out, int width, long long value) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

}  // namespace

std::string UtcStamp(time_t time) {
  // The date of a day count from 1970-01-01 in the proleptic Gregorian
  // calendar, by 400-year eras that begin on a 1 March.
  long long days = time / 86400;
  long long second = time % 86400;
  if (second < 0) {
    second += 86400;
    --days;
  }
  days += 719468;  // from 0000-03-01
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const long long day_of_era = days - era * 146097;
  const long long year_of_era = (day_of_era - day_of_era / 1460 +
                                 day_of_era / 36524 - day_of_era / 146096) /
                                365;
  const long long day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const long long month_from_march = (5 * day_of_year + 2) / 153;
  const long long day = day_of_year - (153 * month_from_march + 2) / 5 + 1;
  const long long month =
      month_from_march < 10 ? month_from_march + 3 : month_from_march - 9;
  const long long year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  if (year < 0 || year > 9999) return std::string();
  std::string stamp = "0000-00-00T00:00:00Z";
  PutDigits(stamp.data(), 4, year);
  PutDigits(&stamp[5], 2, month);
  PutDigits(&stamp[8], 2, day);
  PutDigits(&stamp[11], 2, second / 3600);
  PutDigits(&stamp[14], 2, second / 60 % 60);
  PutDigits(&stamp[17], 2, second % 60);
  return stamp;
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
  // A log made here is readable by the owner's group at most. O_NONBLOCK:
  // the open of a FIFO waits for no reader.
  const int fd = open(
      path.c_str(),
      O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0640);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return fd;
  // The same file for reading and appending, when this user may read it;
  // else the one opened.
  const int both =
      open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  struct stat again;
  if (both >= 0 && fstat(both, &again) == 0 && again.st_dev == st.st_dev &&
      again.st_ino == st.st_ino) {
    close(fd);
    return both;
  }
  if (both >= 0) close(both);
  return fd;
}

bool ProvisionLog::EndsLine() const {
  struct stat st;
  char last = '\0';
  if (fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
    if (st.st_size == 0) return true;
    if (pread(fd_, &last, 1, st.st_size - 1) == 1) return last == '\n';
  }
  return !cut_;
}

void ProvisionLog::Entry(const std::string& what) {
  if (fd_ < 0) return;
  // The opening of the entries of one second, made once.
  const time_t now = now_();
  if (opening_.empty() || now != opened_at_) {
    // Not gmtime: it loads the time zone's file, which UTC does not need.
    opening_ = UtcStamp(now);
    opening_ += " nvram_provision";
    if (!tag_.empty()) opening_ += " tag=" + tag_;
    opening_ += ": ";
    opened_at_ = now;
  }
  std::string entry;
  entry.reserve(opening_.size() + what.size() + 2);
  if (!EndsLine()) entry.push_back('\n');
  entry += opening_;
  entry += what;
  if (what.empty() || what.back() != '\n') entry.push_back('\n');
  // One write per entry: entries of runs that share a log do not mix.
  cut_ = !WriteAll(fd_, entry);
  if (!cut_) return;
  if (!failed_) {
    WriteAll(err_fd_, "nvram_provision: cannot append to " + path_ + "\n");
  }
  failed_ = true;
}

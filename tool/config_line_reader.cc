// One configuration line, a byte at a time, bounded.
#include "config_line_reader.h"

#include <errno.h>
#include <termios.h>
#include <unistd.h>

#include <string>

namespace {

// The terminal at `fd`, if it is one, with echo off for the lifetime of
// this object.
class EchoOff {
 public:
  explicit EchoOff(int fd) : fd_(fd) {
    if (tcgetattr(fd_, &saved_) != 0) return;
    struct termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK);
    // The line end still shows, so that what follows starts a line.
    quiet.c_lflag |= ECHONL;
    active_ = tcsetattr(fd_, TCSANOW, &quiet) == 0;
  }
  ~EchoOff() {
    if (!active_) return;
    // A signal may interrupt the call itself: it is made again.
    while (tcsetattr(fd_, TCSANOW, &saved_) != 0 && errno == EINTR) {
    }
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  int fd_;
  struct termios saved_ = {};
  bool active_ = false;
};

}  // namespace

LineRead ReadBoundedLine(int fd, size_t bound, std::string* text,
                         bool (*give_up)()) {
  text->clear();
  const EchoOff echo_off(fd);
  for (;;) {
    char byte;
    const ssize_t n = read(fd, &byte, 1);
    if (n < 0) {
      if (errno != EINTR) return LineRead::kFailed;
      if (give_up != nullptr && give_up()) return LineRead::kInterrupted;
      continue;
    }
    if (n == 0) return text->empty() ? LineRead::kNothing : LineRead::kLine;
    if (byte == '\n') return LineRead::kLine;
    text->push_back(byte);
    const bool cr_pending = text->size() == bound + 1 && byte == '\r';
    if (text->size() > bound && !cr_pending) return LineRead::kTooLong;
  }
}

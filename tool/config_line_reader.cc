// One configuration line, a byte at a time, bounded.
#include "config_line_reader.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "secret_wipe.h"

const LineSource kSystemLineSource = {::read, ::poll};

const char kNotOwnTerminalText[] =
    "standard input is a terminal of another process group (a background "
    "job): nothing read; under timeout(1), use timeout --foreground\n";

namespace {

// The terminal that echo is off on, and its modes as they were, for the
// handler below. Set before echo goes off, cleared once it is back on.
volatile sig_atomic_t echo_fd = -1;
struct termios echo_saved;

// The signals whose default action would end the process with echo off.
constexpr int kEchoSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
constexpr size_t kEchoSignalCount = sizeof(kEchoSignals) / sizeof(int);

// Sets the terminal back, then lets the signal end the process as by
// default: the exit status stays the signal's.
void RestoreEchoAndRaise(int signo) {
  const int fd = echo_fd;
  if (fd >= 0) (void)tcsetattr(fd, TCSANOW, &echo_saved);
  struct sigaction by_default;
  memset(&by_default, 0, sizeof(by_default));
  by_default.sa_handler = SIG_DFL;
  sigemptyset(&by_default.sa_mask);
  (void)sigaction(signo, &by_default, nullptr);
  // Delivered once this handler returns, which unblocks it.
  (void)raise(signo);
}

// Whether `fd` is a terminal of the process's own session (its
// controlling terminal) whose foreground is another process group. A
// terminal of no session or of another (a pseudo-terminal's master among
// them) stops no reader.
bool TerminalOfAnotherGroup(int fd) {
  if (isatty(fd) == 0) return false;
  const pid_t session = tcgetsid(fd);
  if (session < 0 || session != getsid(0)) return false;
  return tcgetpgrp(fd) != getpgrp();
}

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
    echo_saved = saved_;
    echo_fd = fd_;
    CatchEndingSignals();
    active_ = tcsetattr(fd_, TCSANOW, &quiet) == 0;
    if (!active_) Restore();
  }
  ~EchoOff() {
    if (!active_) return;
    // A signal may interrupt the call itself: it is made again.
    while (tcsetattr(fd_, TCSANOW, &saved_) != 0 && errno == EINTR) {
    }
    Restore();
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  // Each signal of kEchoSignals whose action is the default gets the
  // handler that sets the terminal back first; a handled or ignored one is
  // left as it is (a handler of the caller's returns to the read, which
  // ends or goes on, and this object sets the terminal back).
  void CatchEndingSignals() {
    for (size_t i = 0; i < kEchoSignalCount; ++i) {
      caught_[i] = false;
      if (sigaction(kEchoSignals[i], nullptr, &before_[i]) != 0 ||
          before_[i].sa_handler != SIG_DFL ||
          (before_[i].sa_flags & SA_SIGINFO) != 0) {
        continue;
      }
      struct sigaction action;
      memset(&action, 0, sizeof(action));
      action.sa_handler = RestoreEchoAndRaise;
      sigemptyset(&action.sa_mask);
      // Each of them held off while another one sets the terminal back.
      for (const int other : kEchoSignals) sigaddset(&action.sa_mask, other);
      caught_[i] = sigaction(kEchoSignals[i], &action, nullptr) == 0;
    }
  }
  // The signals' actions as they were, and the handler's terminal cleared.
  void Restore() {
    for (size_t i = 0; i < kEchoSignalCount; ++i) {
      if (caught_[i]) (void)sigaction(kEchoSignals[i], &before_[i], nullptr);
    }
    echo_fd = -1;
  }

  int fd_;
  struct termios saved_ = {};
  bool active_ = false;
  struct sigaction before_[kEchoSignalCount] = {};
  bool caught_[kEchoSignalCount] = {};
};

// Waits until `fd` can be read. False, with errno set, when poll fails;
// true also when `give_up` says to stop (the caller asks it again).
bool WaitReadable(int fd, bool (*give_up)(), const LineSource& source) {
  for (;;) {
    struct pollfd ready = {fd, POLLIN, 0};
    const int n = source.poll(&ready, 1, -1);
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
    if (give_up != nullptr && give_up()) return true;
  }
}

}  // namespace

LineRead ReadBoundedLine(int fd, size_t bound, std::string* text,
                         bool (*give_up)(), const LineSource& source) {
  WipeString(text);
  // Room for the whole line at once: growing would leave copies of its
  // first part behind.
  text->reserve(bound + 2);
  // Before any read and before the terminal's modes are touched: either
  // would stop a process of a background group.
  if (TerminalOfAnotherGroup(fd)) return LineRead::kNotOwnTerminal;
  const EchoOff echo_off(fd);
  const auto stop = [give_up] { return give_up != nullptr && give_up(); };
  for (;;) {
    char byte;
    const ssize_t n = source.read(fd, &byte, 1);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (!WaitReadable(fd, give_up, source)) return LineRead::kFailed;
      } else if (errno != EINTR) {
        return LineRead::kFailed;
      }
      if (stop()) return LineRead::kInterrupted;
      continue;
    }
    if (n == 0) {
      // End of input that came with a stop: the stop decides.
      if (stop()) return LineRead::kInterrupted;
      return text->empty() ? LineRead::kNothing : LineRead::kLine;
    }
    if (byte == '\n') return LineRead::kLine;
    text->push_back(byte);
    const bool cr_pending = text->size() == bound + 1 && byte == '\r';
    if (text->size() > bound && !cr_pending) return LineRead::kTooLong;
  }
}

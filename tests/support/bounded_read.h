// Reads of a pipe, a terminal or a process's output, and waits for a child
// process's end, that end at a deadline: a test that waits for what a
// program writes, or for its end, fails with what it saw instead of
// hanging when the program never writes it or never ends. The guard is the
// bound of every such wait, far above what a busy machine takes.
#ifndef NVRAM_TESTS_BOUNDED_READ_H_
#define NVRAM_TESTS_BOUNDED_READ_H_

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>

namespace nvram_test {

using Clock = std::chrono::steady_clock;

// The bound of one wait for an event: 60 s, times the build's scale of the
// tests' time limits (an emulator's).
Clock::duration Guard();

// The milliseconds from now to `deadline` for poll(2), rounded up so that
// a poll does not end before it; 0 once it is past.
int MsLeft(Clock::time_point deadline);

// Whether `fd` becomes readable (data, its end, or an error) before
// `deadline`; a poll interrupted by a signal is made again.
bool ReadableBefore(int fd, Clock::time_point deadline);

struct ReadSoFar {
  std::string text;    // every byte read
  bool done = false;   // the reader's condition held
  bool ended = false;  // end of file came
  int error = 0;       // errno of a read that failed, else 0
  bool timed_out = false;
};
// "done", or why not, and the bytes read: for a failure message.
std::ostream& operator<<(std::ostream& out, const ReadSoFar& read);

// Reads `fd` until `done` holds of all that was read (asked first, and
// after each read), end of file, a failed read or `deadline`.
ReadSoFar ReadUntil(int fd, Clock::time_point deadline,
                    const std::function<bool(const std::string&)>& done);
// Until what was read holds `part`.
ReadSoFar ReadUntilContains(int fd, const std::string& part,
                            Clock::time_point deadline);
// To end of file: `done` is end of file.
ReadSoFar ReadToEnd(int fd, Clock::time_point deadline);

// Waits for the child `pid` to end (through a pidfd; where there is none,
// as long as it takes) and reaps it, its wait status in `*status`. At the
// deadline the child is killed (SIGKILL) and reaped: false.
bool ReapBefore(pid_t pid, Clock::time_point deadline, int* status);

}  // namespace nvram_test

#endif  // NVRAM_TESTS_BOUNDED_READ_H_

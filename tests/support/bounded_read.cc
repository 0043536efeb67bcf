/*
 * Polls descriptors against a fixed point in time, so that neither signals nor output arriving in
 * pieces push the end of a wait back. ReadUntil is the loop under the other two readers: it polls
 * through ReadableBefore, reads a chunk and asks its condition again. ReapBefore puts the same
 * poll on a process descriptor before it collects the child.
 */
#include "bounded_read.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef NVRAM_TEST_TIME_SCALE
#define NVRAM_TEST_TIME_SCALE 1
#endif

namespace nvram_test {

Clock::duration Guard() {
  return std::chrono::seconds(60) * NVRAM_TEST_TIME_SCALE;
}

int MsLeft(Clock::time_point deadline) {
  // With 0.3 ms left this gives 1; truncation would give 0, and the poll would not wait at all.
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

bool ReadableBefore(int fd, Clock::time_point deadline) {
  for (;;) {
    pollfd p = {fd, POLLIN, 0};
    // The time left is computed anew on each pass. Past the deadline it is 0, and poll still
    // reports data that is already there.
    const int n = poll(&p, 1, MsLeft(deadline));
    if (n == 1) return true;
    if (n == 0 || errno != EINTR) return false;
  }
}

std::ostream& operator<<(std::ostream& out, const ReadSoFar& read) {
  if (read.done) {
    out << "done";
  } else if (read.timed_out) {
    out << "nothing more before the deadline";
  } else if (read.ended) {
    out << "end of file";
  } else {
    out << "a read failed (errno " << read.error << ")";
  }
  return out << "; read " << read.text.size() << " bytes: \"" << read.text
             << "\"";
}

ReadSoFar ReadUntil(int fd, Clock::time_point deadline,
                    const std::function<bool(const std::string&)>& done) {
  ReadSoFar read;
  while (!(read.done = done(read.text))) {
    if (!ReadableBefore(fd, deadline)) {
      read.timed_out = true;
      break;
    }
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    // Nothing was consumed, so the loop polls again under the same deadline.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) {
      read.error = errno;
      break;
    }
    if (n == 0) {
      read.ended = true;
      break;
    }
    read.text.append(buffer, static_cast<size_t>(n));
  }
  return read;
}

ReadSoFar ReadUntilContains(int fd, const std::string& part,
                            Clock::time_point deadline) {
  return ReadUntil(fd, deadline, [&part](const std::string& text) {
    return text.find(part) != std::string::npos;
  });
}

ReadSoFar ReadToEnd(int fd, Clock::time_point deadline) {
  ReadSoFar read =
      ReadUntil(fd, deadline, [](const std::string&) { return false; });
  // The condition above is never true, so only end of file counts as success here.
  read.done = read.ended;
  return read;
}

bool ReapBefore(pid_t pid, Clock::time_point deadline, int* status) {
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  bool ended = true;
  if (pidfd >= 0) {
    ended = ReadableBefore(pidfd, deadline);
    close(pidfd);
  }
  // Killing comes before waitpid, which has no time limit of its own; the unreaped child still
  // owns its pid.
  if (!ended) kill(pid, SIGKILL);
  *status = 0;
  while (waitpid(pid, status, 0) < 0 && errno == EINTR) {
  }
  return ended;
}

}  // namespace nvram_test

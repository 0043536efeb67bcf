#include "own_process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "bounded_read.h"

namespace nvram_test {

bool ReadyWithin(int fd, int bound_ms) {
  return ReadableBefore(fd, Clock::now() + std::chrono::milliseconds(bound_ms));
}

char ReadByteWithin(int fd) {
  char byte = 0;
  ssize_t n = -1;
  while (ReadableBefore(fd, Clock::now() + Guard()) &&
         (n = read(fd, &byte, 1)) < 0 && errno == EINTR) {
  }
  return n == 1 ? byte : 0;
}

std::string InProcessOfItsOwn(const std::function<std::string()>& body) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    close(report[0]);
    const std::string said = body() + "\n";
    _exit(write(report[1], said.data(), said.size()) ==
                  static_cast<ssize_t>(said.size())
              ? 0
              : 1);
  }
  close(report[1]);
  // Both within the guard: a process that never ends is killed.
  const Clock::time_point deadline = Clock::now() + Guard();
  const ReadSoFar report_read = ReadToEnd(report[0], deadline);
  close(report[0]);
  int status = 0;
  const bool ended = ReapBefore(pid, deadline, &status);
  std::string said = report_read.text;
  if (!report_read.done || !ended || said.empty() || said.back() != '\n') {
    return "no report: " + said;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "ended abnormally: " + said;
  }
  said.pop_back();
  return said;
}

}  // namespace nvram_test

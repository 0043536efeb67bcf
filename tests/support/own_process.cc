#include "own_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace nvram_test {

bool ReadyWithin(int fd, int bound_ms) {
  struct pollfd p = {fd, POLLIN, 0};
  int ready;
  while ((ready = poll(&p, 1, bound_ms)) < 0 && errno == EINTR) {
  }
  return ready == 1;
}

char ReadByteWithin(int fd) {
  if (!ReadyWithin(fd)) return 0;
  char byte = 0;
  ssize_t n;
  while ((n = read(fd, &byte, 1)) < 0 && errno == EINTR) {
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
  std::string said;
  for (char byte; (byte = ReadByteWithin(report[0])) != 0;) said += byte;
  close(report[0]);
  int status = 0;
  if (said.empty() || said.back() != '\n') {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return "no report: " + said;
  }
  waitpid(pid, &status, 0);
  said.pop_back();
  return said;
}

}  // namespace nvram_test

/*
 * Runs the tool as a child process on a chosen store directory and collects how it ended and what
 * it printed. StartTool forks and returns once the exec has succeeded or failed; FinishTool then
 * waits, reads the output and closes the descriptors, so each Child is finished once. Output goes
 * to files, not pipes, so a child that prints much does not block while the parent is not reading.
 */
#include "spawn.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tool_runner.h"

extern char** environ;

namespace nvram_test {
namespace {

// The name is removed at once, so the file disappears with its last open descriptor. Returns -1 if
// mkstemp fails.
int AnonymousFile() {
  char path[] = "/tmp/nvram_child_out_XXXXXX";
  int fd = mkstemp(path);
  if (fd >= 0) unlink(path);
  return fd;
}

std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  // The child wrote through duplicates that share this file offset, which therefore stands at the
  // end of the output.
  lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = read(fd, buffer, sizeof(buffer))) > 0;) {
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

}  // namespace

Child StartTool(const std::vector<std::string>& args,
                const std::string& store_dir, const SpawnOptions& options) {
  // Everything the child needs is built before the fork: between fork and
  // exec it makes only async-signal-safe calls.
  std::vector<std::string> command = ToolCommand();
  command.insert(command.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers go into the strings of command, which must not change from here to the exec.
  for (std::string& word : command) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    if (strncmp(*e, "NVRAM_STORE_DIR=", 16) != 0) env_strings.push_back(*e);
  }
  env_strings.push_back("NVRAM_STORE_DIR=" + store_dir);
  std::vector<char*> envp;
  for (std::string& s : env_strings) envp.push_back(&s[0]);
  envp.push_back(nullptr);

  Child child;
  child.out_fd = AnonymousFile();
  child.err_fd = AnonymousFile();
  int report[2];
  // Close-on-exec turns the pipe into a signal: a successful exec closes the write end and the
  // parent reads 0 bytes, a failed one sends its errno.
  if (pipe2(report, O_CLOEXEC) != 0) abort();
  const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  child.pid = fork();
  if (child.pid == 0) {
    dup2(null_fd, STDIN_FILENO);
    dup2(child.out_fd, STDOUT_FILENO);
    dup2(child.err_fd, STDERR_FILENO);
    if (options.file_size_limit >= 0) {
      // An ignored SIGXFSZ stays ignored across exec: a write past the limit
      // then comes back short or fails with EFBIG.
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit;
      limit.rlim_cur = static_cast<rlim_t>(options.file_size_limit);
      limit.rlim_max = static_cast<rlim_t>(options.file_size_limit);
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    execve(argv[0], argv.data(), envp.data());
    const int error = errno;
    (void)!write(report[1], &error, sizeof(error));
    _exit(127);
  }
  // While the parent held this end open, the read below would never see end of file.
  close(report[1]);
  close(null_fd);
  int error = 0;
  ssize_t n;
  while ((n = read(report[0], &error, sizeof(error))) < 0 && errno == EINTR) {
  }
  if (n == sizeof(error)) child.spawn_errno = error;
  close(report[0]);
  return child;
}

ChildResult FinishTool(Child* child) {
  ChildResult result;
  result.spawn_errno = child->spawn_errno;
  // A pid of -1 would make waitpid take any child.
  if (child->pid > 0) {
    int status = 0;
    while (waitpid(child->pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  }
  result.out = ReadAll(child->out_fd);
  result.err = ReadAll(child->err_fd);
  close(child->out_fd);
  close(child->err_fd);
  child->pid = -1;
  return result;
}

ChildResult RunToolWith(const std::vector<std::string>& args,
                        const std::string& store_dir,
                        const SpawnOptions& options) {
  Child child = StartTool(args, store_dir, options);
  return FinishTool(&child);
}

}  // namespace nvram_test

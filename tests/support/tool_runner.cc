#include "tool_runner.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <utility>

#include "bounded_read.h"

extern char** environ;

// NVRAM_HELPER_TOOL (the built binary) and NVRAM_TOOL_LAUNCHER (launcher
// words, ';'-separated; empty on a host), written by the build.
#include "nvram_tool_command.h"

namespace nvram_test {

int AnonymousFile() {
  char path[] = "/tmp/nvram_tool_out_XXXXXX";
  int fd = mkstemp(path);
  if (fd >= 0) unlink(path);
  return fd;
}

std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = read(fd, buffer, sizeof(buffer))) > 0;) {
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

std::vector<std::string> ToolCommand() {
  std::vector<std::string> command;
  // The launcher is a ';'-separated list, as CMake writes it.
  std::stringstream launcher(NVRAM_TOOL_LAUNCHER);
  for (std::string word; std::getline(launcher, word, ';');) {
    if (!word.empty()) command.push_back(word);
  }
  command.push_back(NVRAM_HELPER_TOOL);
  return command;
}

Child StartTool(const std::vector<std::string>& args,
                const std::string& store_dir, const SpawnOptions& options) {
  std::vector<std::string> command = ToolCommand();
  command.insert(command.end(), args.begin(), args.end());
  return StartCommand(std::move(command), store_dir, options);
}

Child StartCommand(std::vector<std::string> command,
                   const std::string& store_dir, const SpawnOptions& options) {
  // Everything the child needs is built before the fork: between fork and
  // exec it makes only async-signal-safe calls.
  std::vector<char*> argv;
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
  // Under a file-size limit the output goes through pipes, which the limit
  // does not cut short; the tool's output is far below a pipe's capacity.
  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  if (options.file_size_limit >= 0) {
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
      abort();
    child.out_fd = out_pipe[0];
    child.err_fd = err_pipe[0];
  } else {
    child.out_fd = AnonymousFile();
    child.err_fd = AnonymousFile();
  }
  const int child_out = out_pipe[1] >= 0 ? out_pipe[1] : child.out_fd;
  const int child_err = err_pipe[1] >= 0 ? err_pipe[1] : child.err_fd;
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) abort();
  int null_fd = -1;
  if (options.feed_input) {
    null_fd = AnonymousFile();
    if (null_fd < 0 ||
        write(null_fd, options.input.data(), options.input.size()) !=
            static_cast<ssize_t>(options.input.size()) ||
        lseek(null_fd, 0, SEEK_SET) != 0 ||
        fcntl(null_fd, F_SETFD, FD_CLOEXEC) != 0) {
      abort();
    }
  } else if (options.input_fd >= 0) {
    null_fd = fcntl(options.input_fd, F_DUPFD_CLOEXEC, 0);
  } else {
    null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
  child.pid = fork();
  if (child.pid == 0) {
    dup2(child_out, STDOUT_FILENO);
    dup2(child_err, STDERR_FILENO);
    // After the dup2 calls: one of the output files may be descriptor 0
    // when the test itself runs with standard input closed.
    if (options.close_stdin) {
      close(STDIN_FILENO);
    } else {
      dup2(null_fd, STDIN_FILENO);
    }
    if (!options.stdout_file.empty()) {
      const int fd = open(options.stdout_file.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(126);
    }
    if (options.ignore_interrupt) signal(SIGINT, SIG_IGN);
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
  close(report[1]);
  close(null_fd);
  if (out_pipe[1] >= 0) close(out_pipe[1]);
  if (err_pipe[1] >= 0) close(err_pipe[1]);
  // The report pipe ends at the exec (close-on-exec), or carries the
  // exec's errno; at most until the guard.
  const ReadSoFar report_read = ReadToEnd(report[0], Clock::now() + Guard());
  if (!report_read.done) {
    ADD_FAILURE() << "the child neither ran the command nor failed to: "
                  << report_read;
  }
  if (report_read.text.size() == sizeof(int)) {
    memcpy(&child.spawn_errno, report_read.text.data(), sizeof(int));
  }
  close(report[0]);
  return child;
}

namespace {

// Appends what `fd` holds to `*text` while it is readable; true at its end.
bool DrainReady(int fd, std::string* text) {
  char buffer[4096];
  const ssize_t n = read(fd, buffer, sizeof(buffer));
  if (n > 0) text->append(buffer, static_cast<size_t>(n));
  return n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN);
}

// Reads both pipes to their ends, at most until `deadline`; true when both
// ended.
bool DrainPipes(int out_fd, int err_fd, Clock::time_point deadline,
                ToolResult* result) {
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    pollfd p[2] = {{out_open ? out_fd : -1, POLLIN, 0},
                   {err_open ? err_fd : -1, POLLIN, 0}};
    const int n = poll(p, 2, MsLeft(deadline));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (p[0].revents != 0 && DrainReady(out_fd, &result->out)) out_open = false;
    if (p[1].revents != 0 && DrainReady(err_fd, &result->err)) err_open = false;
  }
  return true;
}

}  // namespace

ToolResult FinishTool(Child* child) {
  ToolResult result;
  result.spawn_errno = child->spawn_errno;
  // Every wait ends at the guard: a child still going then is killed, and
  // the test fails with what the child printed.
  const Clock::time_point deadline = Clock::now() + Guard();
  // Pipes are drained before the wait; files are read after it.
  struct stat st;
  const bool pipes = fstat(child->out_fd, &st) == 0 && S_ISFIFO(st.st_mode);
  bool in_time = true;
  if (pipes) {
    in_time = DrainPipes(child->out_fd, child->err_fd, deadline, &result);
  }
  if (child->pid > 0) {
    int status = 0;
    in_time = ReapBefore(child->pid, deadline, &status) && in_time;
    if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  }
  if (!pipes) {
    result.out = ReadAll(child->out_fd);
    result.err = ReadAll(child->err_fd);
  }
  if (!in_time) {
    ADD_FAILURE() << "the command did not end within the guard (killed); "
                     "standard output: \""
                  << result.out << "\"; standard error: \"" << result.err
                  << "\"";
  }
  close(child->out_fd);
  close(child->err_fd);
  child->pid = -1;
  return result;
}

ToolResult RunCommand(const std::vector<std::string>& command,
                      const std::string& store_dir,
                      const SpawnOptions& options) {
  Child child = StartCommand(command, store_dir, options);
  return FinishTool(&child);
}

ToolResult RunTool(const std::vector<std::string>& args,
                   const std::string& store_dir, const SpawnOptions& options) {
  Child child = StartTool(args, store_dir, options);
  return FinishTool(&child);
}

}  // namespace nvram_test

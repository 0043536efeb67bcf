#include "tool_runner.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

extern char** environ;

// NVRAM_HELPER_TOOL (the built binary) and NVRAM_TOOL_LAUNCHER (launcher
// words, ';'-separated; empty on a host), written by the build.
#include "nvram_tool_command.h"

namespace nvram_test {
namespace {

std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = read(fd, buffer, sizeof(buffer))) > 0;) {
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

int AnonymousFile() {
  char path[] = "/tmp/nvram_tool_out_XXXXXX";
  int fd = mkstemp(path);
  if (fd >= 0) unlink(path);
  return fd;
}

}  // namespace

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

ToolResult RunTool(const std::vector<std::string>& args,
                   const std::string& store_dir) {
  std::vector<std::string> command = ToolCommand();
  command.insert(command.end(), args.begin(), args.end());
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

  ToolResult result;
  int out_fd = AnonymousFile();
  int err_fd = AnonymousFile();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null",
                                   O_RDONLY, 0);
  pid_t pid;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  result.out = ReadAll(out_fd);
  result.err = ReadAll(err_fd);
  close(out_fd);
  close(err_fd);
  return result;
}

}  // namespace nvram_test

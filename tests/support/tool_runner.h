// Runs the built nvram_helper binary as a station would, on a store
// directory of the test's choosing, and collects its output. The child can
// also be started and waited for separately (so that a test can kill it at
// any moment), started under a file-size limit, started with its standard
// input closed or fed from given bytes, or with its standard output sent
// to a file of the test's choosing.
#ifndef NVRAM_TESTS_TOOL_RUNNER_H_
#define NVRAM_TESTS_TOOL_RUNNER_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace nvram_test {

struct SpawnOptions {
  // RLIMIT_FSIZE for the child, with SIGXFSZ ignored; negative: no limit.
  long long file_size_limit = -1;
  // Standard input closed rather than /dev/null: descriptor 0 is then the
  // lowest free one, and the first file the tool opens gets it.
  bool close_stdin = false;
  // Standard input from these bytes (an unlinked file), when `feed_input`.
  bool feed_input = false;
  std::string input;
  // Standard output to this file, opened for writing (/dev/full, say),
  // rather than collected; empty: collected.
  std::string stdout_file;
  // Standard input from this descriptor when 0 or more (a pipe that the
  // test writes to and keeps open); the child gets a copy.
  int input_fd = -1;
  // SIGINT ignored in the child, as a shell's background job has it.
  bool ignore_interrupt = false;
};

struct ToolResult {
  std::string out;       // everything on stdout
  std::string err;       // everything on stderr
  int exit_status = -1;  // -1 when it did not exit normally
  int signal = 0;        // the signal that ended it, 0 when it exited
  int spawn_errno = 0;   // errno of a failed exec, 0 when the tool started
};

// A started tool that has not been waited for yet.
struct Child {
  pid_t pid = -1;
  int out_fd = -1;  // stdout and stderr of the child, kept apart
  int err_fd = -1;
  int spawn_errno = 0;  // errno of a failed exec, 0 when the tool started
};

// Starts `command` (its first word a path, no PATH search) with
// NVRAM_STORE_DIR set to `store_dir`, standard input from /dev/null (or
// closed, with `options.close_stdin`, or `options.input`).
Child StartCommand(std::vector<std::string> command,
                   const std::string& store_dir,
                   const SpawnOptions& options = {});
// Starts the command and waits for it.
ToolResult RunCommand(const std::vector<std::string>& command,
                      const std::string& store_dir,
                      const SpawnOptions& options = {});

// Starts nvram_helper with `args` (not counting the program name) and
// NVRAM_STORE_DIR set to `store_dir`. The binary and any launcher (an
// emulator in a cross build) come from the build.
Child StartTool(const std::vector<std::string>& args,
                const std::string& store_dir, const SpawnOptions& options = {});
// Waits for the child and collects its output; at most for the guard
// (bounded_read.h): a child still going then is killed, and the test fails
// with what it printed.
ToolResult FinishTool(Child* child);
// Starts the tool and waits for it.
ToolResult RunTool(const std::vector<std::string>& args,
                   const std::string& store_dir,
                   const SpawnOptions& options = {});

// A file for a child's output: created in /tmp and unlinked at once, so
// that only its descriptor names it; -1 when it cannot be made.
int AnonymousFile();

// The command that starts the tool: launcher words, then the binary.
std::vector<std::string> ToolCommand();

// Everything `fd`, a file, holds, read from its start.
std::string ReadAll(int fd);

}  // namespace nvram_test

#endif  // NVRAM_TESTS_TOOL_RUNNER_H_

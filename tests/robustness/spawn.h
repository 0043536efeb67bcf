// Starting nvram_helper as a child process that the test can wait for, kill
// at any moment, or start under a file-size limit.
#ifndef NVRAM_TESTS_ROBUSTNESS_SPAWN_H_
#define NVRAM_TESTS_ROBUSTNESS_SPAWN_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace nvram_test {

struct SpawnOptions {
  // RLIMIT_FSIZE for the child, with SIGXFSZ ignored; negative: no limit.
  long long file_size_limit = -1;
};

struct Child {
  pid_t pid = -1;
  int out_fd = -1;  // stdout and stderr of the child, kept apart
  int err_fd = -1;
  int spawn_errno = 0;  // errno of a failed exec, 0 when the tool started
};

struct ChildResult {
  std::string out;
  std::string err;
  int exit_status = -1;  // -1 when it did not exit normally
  int signal = 0;        // the signal that ended it, 0 when it exited
  int spawn_errno = 0;
};

// Starts the tool with `args` and NVRAM_STORE_DIR set to `store_dir`.
Child StartTool(const std::vector<std::string>& args,
                const std::string& store_dir, const SpawnOptions& options = {});
// Waits for the child and collects its output.
ChildResult FinishTool(Child* child);
// Starts the tool and waits for it.
ChildResult RunToolWith(const std::vector<std::string>& args,
                        const std::string& store_dir,
                        const SpawnOptions& options = {});

}  // namespace nvram_test

#endif  // NVRAM_TESTS_ROBUSTNESS_SPAWN_H_

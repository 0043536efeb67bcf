// Runs the built nvram_helper binary as a station would, on a store
// directory of the test's choosing, and collects its output.
#ifndef NVRAM_TESTS_TOOL_RUNNER_H_
#define NVRAM_TESTS_TOOL_RUNNER_H_

#include <string>
#include <vector>

namespace nvram_test {

struct ToolResult {
  std::string out;  // everything on stdout
  std::string err;  // everything on stderr
  int exit_status = -1;  // -1 when it did not exit normally
};

// Runs nvram_helper with `args` (not counting the program name) and
// NVRAM_STORE_DIR set to `store_dir`. The binary and any launcher (an
// emulator in a cross build) come from the build.
ToolResult RunTool(const std::vector<std::string>& args,
                   const std::string& store_dir);

// The command that starts the tool: launcher words, then the binary.
std::vector<std::string> ToolCommand();

}  // namespace nvram_test

#endif  // NVRAM_TESTS_TOOL_RUNNER_H_

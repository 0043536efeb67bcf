// The shell examples of a document run as one session: each command, then
// a mark line, which keeps the command's status for the next one
// ("echo $?"), so that what the session prints can be compared whole with
// what the document shows.
#ifndef NVRAM_TESTS_EXAMPLE_SESSION_H_
#define NVRAM_TESTS_EXAMPLE_SESSION_H_

#include <ostream>
#include <string>
#include <vector>

#include "tool_runner.h"

namespace nvram_test {

struct ShellExample {
  std::string command;  // its lines joined by line ends
  std::string output;   // every line with its line end
  bool operator==(const ShellExample& other) const {
    return command == other.command && output == other.output;
  }
};
std::ostream& operator<<(std::ostream& out, const ShellExample& example);

struct ExampleSession {
  ToolResult result;  // what /bin/sh printed and how it ended
  std::string want;   // the outputs the examples show, with the marks
};

// Writes the session to `dir`/examples.sh and runs it with /bin/sh in
// `dir`, NVRAM_STORE_DIR set to `store_dir` and TMPDIR to `dir`, so that
// what the examples make there goes with `dir`: `prologue` (lines that end
// with a line end) first, then each example's command and its mark.
ExampleSession RunExampleSession(const std::vector<ShellExample>& examples,
                                 const std::string& dir,
                                 const std::string& prologue,
                                 const std::string& store_dir);

}  // namespace nvram_test

#endif  // NVRAM_TESTS_EXAMPLE_SESSION_H_

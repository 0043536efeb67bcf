// The configuration line reader (ReadBoundedLine) over a pipe: one line, to
// its first LF, never waiting for end of file, and the bound.
#include "config_line_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "provision_log.h"
#include "station_modes.h"

namespace nvram_test {
namespace {

// The line reader that "-w -", "-c -" and nvram_provision share: one line,
// to its first LF, never waiting for end of file; a CR before the LF kept
// for the line rules; the bound.
TEST(ReadBoundedLine, OneLineNeverToEndOfFile) {
  struct LineCase {
    std::string bytes;
    LineRead result;
    std::string text;
    size_t left;  // bytes still unread in the pipe
  };
  const std::string full(kConfigLineMax, 'a');
  const std::vector<LineCase> cases = {
      {"abc\nrest", LineRead::kLine, "abc", 4},
      {"abc\r\n", LineRead::kLine, "abc\r", 0},
      {"\n", LineRead::kLine, "", 0},
      {full + "\r\nx", LineRead::kLine, full + "\r", 1},
      {full + "\n", LineRead::kLine, full, 0},
      {full + "bc", LineRead::kTooLong, full + "b", 1},
      {full + "\rb", LineRead::kTooLong, full + "\rb", 0},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.text.size());
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    // The pipe stays open for writing: the reader must not wait for its end.
    std::thread writer([&] { WriteAll(fds[1], c.bytes); });
    std::string text;
    EXPECT_EQ(ReadBoundedLine(fds[0], kConfigLineMax, &text), c.result);
    EXPECT_EQ(text, c.text);
    writer.join();
    close(fds[1]);
    std::string rest;
    char buffer[64];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof(buffer))) > 0;) {
      rest.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_EQ(rest.size(), c.left);
    close(fds[0]);
  }
  // End of file ends a line; before any byte, there is none.
  for (const auto& [bytes, result] :
       {std::pair<std::string, LineRead>{"abc", LineRead::kLine},
        {"", LineRead::kNothing}}) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    WriteAll(fds[1], bytes);
    close(fds[1]);
    std::string text;
    EXPECT_EQ(ReadBoundedLine(fds[0], kConfigLineMax, &text), result);
    EXPECT_EQ(text, bytes);
    close(fds[0]);
  }
}

}  // namespace
}  // namespace nvram_test

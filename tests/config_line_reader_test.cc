// The configuration line reader (ReadBoundedLine) over a pipe: one line, to
// its first LF, never waiting for end of file, and the bound; a descriptor
// not ready waited on, an error after part of a line, a stop with the end
// of the input.
#include "config_line_reader.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "bounded_read.h"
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
    int returned[2];
    ASSERT_EQ(pipe2(returned, O_CLOEXEC), 0);
    // The pipe stays open for writing: the reader must not wait for its
    // end. It is held open until the reader has returned, or for the guard:
    // then it is closed, and a reader that waits for the end returns.
    bool closed_by_guard = false;
    std::thread writer([&] {
      WriteAll(fds[1], c.bytes);
      if (!ReadableBefore(returned[0], Clock::now() + Guard())) {
        closed_by_guard = true;
        close(fds[1]);
        fds[1] = -1;
      }
    });
    std::string text;
    const LineRead result = ReadBoundedLine(fds[0], kConfigLineMax, &text);
    EXPECT_TRUE(WriteAll(returned[1], "x"));
    writer.join();
    close(returned[0]);
    close(returned[1]);
    EXPECT_FALSE(closed_by_guard) << "the reader waited for the pipe's end";
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(text, c.text);
    if (fds[1] >= 0) close(fds[1]);
    const ReadSoFar rest = ReadToEnd(fds[0], Clock::now() + Guard());
    EXPECT_TRUE(rest.done) << rest;
    EXPECT_EQ(rest.text.size(), c.left);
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

// The reader's calls through a test's seam: a descriptor that is not
// ready (EAGAIN) is waited on with poll, and what comes then is read; an
// error after part of the line is no line.
namespace seam {

int write_end = -1;       // the pipe's other end
std::string rest;         // written when the reader first polls
int polls = 0;            // polls made
ssize_t fail_after = -1;  // bytes read before every read fails (EIO)
ssize_t bytes_read = 0;

ssize_t Read(int fd, void* buffer, size_t size) {
  if (fail_after >= 0 && bytes_read >= fail_after) {
    errno = EIO;
    return -1;
  }
  const ssize_t n = read(fd, buffer, size);
  if (n > 0) bytes_read += n;
  return n;
}

int Poll(struct pollfd* fds, nfds_t count, int timeout_ms) {
  if (polls++ == 0 && !rest.empty()) WriteAll(write_end, rest);
  return poll(fds, count, timeout_ms);
}

}  // namespace seam

TEST(ReadBoundedLine, WaitsOnADescriptorNotReadyAndFailsOnAnError) {
  struct SeamCase {
    const char* name;
    std::string first;  // in the pipe before the read
    std::string rest;   // written when the reader polls
    ssize_t fail_after;
    LineRead result;
    std::string text;
    int polls;
  };
  const std::string line = "CDM1,654321,a,b,c,d";
  const std::vector<SeamCase> cases = {
      {"empty_at_first", "", line + "\n", -1, LineRead::kLine, line, 1},
      {"part_at_first", line.substr(0, 7), line.substr(7) + "\n", -1,
       LineRead::kLine, line, 1},
      {"ready_at_once", line + "\n", "", -1, LineRead::kLine, line, 0},
      {"error_after_the_line", line, "", static_cast<ssize_t>(line.size()),
       LineRead::kFailed, line, 0},
      {"error_after_part", line, "", 4, LineRead::kFailed, line.substr(0, 4),
       0},
      {"error_at_once", line + "\n", "", 0, LineRead::kFailed, "", 0},
  };
  const LineSource source = {seam::Read, seam::Poll};
  for (const SeamCase& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    WriteAll(fds[1], c.first);
    seam::write_end = fds[1];
    seam::rest = c.rest;
    seam::polls = 0;
    seam::fail_after = c.fail_after;
    seam::bytes_read = 0;
    std::string text;
    EXPECT_EQ(ReadBoundedLine(fds[0], kConfigLineMax, &text, nullptr, source),
              c.result);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(seam::polls, c.polls);
    close(fds[0]);
    close(fds[1]);
  }
}

bool stop_asked = false;
bool AskedToStop() { return stop_asked; }

// A stop that came with the end of the input decides: kInterrupted, not
// the line or no line that the end of file would make.
TEST(ReadBoundedLine, StopThatCameWithTheEndOfInput) {
  for (const auto& [bytes, stop, result] :
       {std::tuple<std::string, bool, LineRead>{"", true,
                                                LineRead::kInterrupted},
        {"abc", true, LineRead::kInterrupted},
        {"", false, LineRead::kNothing},
        {"abc", false, LineRead::kLine},
        // A whole line is a line: the caller asks the stop after it.
        {"abc\n", true, LineRead::kLine}}) {
    SCOPED_TRACE(bytes + (stop ? " stop" : ""));
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    WriteAll(fds[1], bytes);
    close(fds[1]);
    stop_asked = stop;
    std::string text;
    EXPECT_EQ(ReadBoundedLine(fds[0], kConfigLineMax, &text, AskedToStop),
              result);
    close(fds[0]);
  }
  stop_asked = false;
}

}  // namespace
}  // namespace nvram_test

// The tests' bounded reads and waits (bounded_read.h): what they return
// when the writer wrote what was waited for, wrote part of it and went
// silent, closed its end, or when the read fails; that a silent writer
// ends the wait at its deadline, with what was read; and a child's end, or
// its kill at the deadline.
#include "bounded_read.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "temp_dir.h"

namespace nvram_test {
namespace {

// A pipe whose writing end stays open unless the test closes it.
class Pipe {
 public:
  Pipe() { EXPECT_EQ(pipe2(fds_, O_CLOEXEC), 0); }
  ~Pipe() {
    for (const int fd : fds_) {
      if (fd >= 0) close(fd);
    }
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  int in() const { return fds_[0]; }
  void Write(const std::string& text) {
    ASSERT_EQ(write(fds_[1], text.data(), text.size()),
              static_cast<ssize_t>(text.size()));
  }
  void CloseWriter() {
    close(fds_[1]);
    fds_[1] = -1;
  }

 private:
  int fds_[2] = {-1, -1};
};

// How each read ends: the condition met, end of file, the deadline (the
// writer silent, its end open), a failed read; with the bytes read.
TEST(BoundedRead, EndsWithWhatItSaw) {
  struct Case {
    const char* name;
    std::string written;
    bool close_writer;
    std::string part;  // waited for
    bool done, ended, timed_out;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"what_was_waited_for", "abc\nrest", false, "\n", true, false, false,
       "abc\nrest"},
      {"silent_after_part", "ab", false, "\n", false, false, true, "ab"},
      {"silent", "", false, "\n", false, false, true, ""},
      {"end_of_file", "xy", true, "\n", false, true, false, "xy"},
      {"waited_for_then_end", "x\n", true, "\n", true, false, false, "x\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe pipe;
    pipe.Write(c.written);
    if (c.close_writer) pipe.CloseWriter();
    // A short deadline: the silent cases wait it out.
    const auto deadline = Clock::now() + std::chrono::milliseconds(100);
    const ReadSoFar read = ReadUntilContains(pipe.in(), c.part, deadline);
    EXPECT_EQ(read.done, c.done);
    EXPECT_EQ(read.ended, c.ended);
    EXPECT_EQ(read.timed_out, c.timed_out);
    EXPECT_EQ(read.error, 0);
    EXPECT_EQ(read.text, c.text);
    if (c.timed_out) {
      EXPECT_GE(Clock::now(), deadline);
    }
  }
}

// The condition is asked before the first read: one that holds already
// reads nothing, even past the deadline.
TEST(BoundedRead, AsksTheConditionFirst) {
  Pipe pipe;
  pipe.Write("unread");
  const ReadSoFar read = ReadUntil(pipe.in(), Clock::now(),
                                   [](const std::string&) { return true; });
  EXPECT_TRUE(read.done);
  EXPECT_FALSE(read.timed_out);
  EXPECT_EQ(read.text, "");
  const ReadSoFar rest = ReadUntilContains(pipe.in(), "unread", Clock::now());
  EXPECT_TRUE(rest.done);
  EXPECT_EQ(rest.text, "unread");
}

// To end of file: done when the writer closes, not while it stays.
TEST(BoundedRead, ToEndOfFile) {
  Pipe open_pipe;
  open_pipe.Write("more to come");
  const ReadSoFar cut =
      ReadToEnd(open_pipe.in(), Clock::now() + std::chrono::milliseconds(50));
  EXPECT_FALSE(cut.done);
  EXPECT_TRUE(cut.timed_out);
  EXPECT_EQ(cut.text, "more to come");
  Pipe closed;
  closed.Write("all");
  closed.CloseWriter();
  const ReadSoFar whole = ReadToEnd(closed.in(), Clock::now() + Guard());
  EXPECT_TRUE(whole.done);
  EXPECT_TRUE(whole.ended);
  EXPECT_EQ(whole.text, "all");
}

// A read that fails ends the wait with its errno.
TEST(BoundedRead, AFailedRead) {
  TempDir dir;
  const int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const ReadSoFar read = ReadUntilContains(fd, "x", Clock::now() + Guard());
  close(fd);
  EXPECT_FALSE(read.done);
  EXPECT_EQ(read.error, EISDIR);
}

// What a failure message shows.
TEST(BoundedRead, Message) {
  const auto shown = [](const ReadSoFar& read) {
    std::ostringstream out;
    out << read;
    return out.str();
  };
  ReadSoFar read;
  read.text = "ab\n";
  read.timed_out = true;
  EXPECT_EQ(shown(read),
            "nothing more before the deadline; read 3 bytes: \"ab\n\"");
  read.timed_out = false;
  read.ended = true;
  EXPECT_EQ(shown(read), "end of file; read 3 bytes: \"ab\n\"");
  read.ended = false;
  read.error = EIO;
  EXPECT_EQ(shown(read), "a read failed (errno " + std::to_string(EIO) +
                             "); read 3 bytes: \"ab\n\"");
  read.done = true;
  EXPECT_EQ(shown(read), "done; read 3 bytes: \"ab\n\"");
}

// The guard, on a host: a minute.
TEST(BoundedRead, Guard) {
  EXPECT_GE(Guard(), std::chrono::seconds(60));
  EXPECT_EQ(MsLeft(Clock::now() - std::chrono::seconds(1)), 0);
  EXPECT_GT(MsLeft(Clock::now() + std::chrono::seconds(10)), 9000);
}

// A child's end: reaped with its status; one that does not end by the
// deadline is killed and reaped, and the wait says so.
TEST(ReapBefore, EndedOrKilledAtTheDeadline) {
  const pid_t exits = fork();
  ASSERT_GE(exits, 0);
  if (exits == 0) _exit(3);
  int status = 0;
  EXPECT_TRUE(ReapBefore(exits, Clock::now() + Guard(), &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0));
  if (pidfd < 0) GTEST_SKIP() << "no pidfd here: the wait has no deadline";
  close(pidfd);
  const pid_t stays = fork();
  ASSERT_GE(stays, 0);
  if (stays == 0) {
    for (;;) pause();
  }
  const auto deadline = Clock::now() + std::chrono::milliseconds(100);
  EXPECT_FALSE(ReapBefore(stays, deadline, &status));
  EXPECT_GE(Clock::now(), deadline);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  // Reaped: no child is left.
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace nvram_test

// nvram_provision's log (provision_log.h): the UTC stamp its entries open
// with, the mode of a log it creates, entries on lines of their own, and
// what it opens without waiting.
#include "provision_log.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "temp_dir.h"

namespace nvram_test {
namespace {

// The fixed clock of the station's in-process runs.
constexpr time_t kClock = 1797399000;  // 2026-12-16T05:30:00Z

// The entries' time, computed without the time zone's file, is the one
// the C library gives for UTC, across the calendar's turns.
TEST(UtcStamp, AsTheLibraryGivesUtc) {
  const time_t times[] = {
      0,               // the epoch
      -1,              // the second before it
      951782400,       // 2000-02-29, a leap day of a century's year
      1709164799,      // the last second of 2024-02-28
      1709251199,      // the last second of 2024-02-29
      1735689599,      // the last second of 2024
      kClock,          // the station suites' fixed clock
      2147483648,      // past 32-bit time
      4102444800,      // 2100-01-01, a century's year that is no leap year
      253402300799LL,  // the last second of 9999
  };
  for (const time_t t : times) {
    SCOPED_TRACE(static_cast<long long>(t));
    struct tm utc = {};
    char expected[32];
    ASSERT_NE(gmtime_r(&t, &utc), nullptr);
    ASSERT_GT(strftime(expected, sizeof(expected), "%Y-%m-%dT%H:%M:%SZ", &utc),
              0u);
    EXPECT_EQ(UtcStamp(t), expected);
  }
  // The year in four digits, as strftime's %Y does not give it below 1000.
  EXPECT_EQ(UtcStamp(-62135596800LL), "0001-01-01T00:00:00Z");
  EXPECT_EQ(UtcStamp(253402300800LL), "");  // 10000-01-01
}

// A log the command creates is readable by the owner's group at most,
// whatever the umask; one that is there keeps its mode.
TEST(ProvisionLogFile, CreatedWithMode0640AtMost) {
  TempDir work;
  WriteFileOrDie(work / "kept.log", "", 0666);
  ASSERT_EQ(chmod((work / "kept.log").c_str(), 0666), 0);
  for (const auto& [mask, log, mode] :
       {std::tuple<mode_t, std::string, mode_t>{0, work / "new.log", 0640},
        {022, work / "new-022.log", 0640},
        {077, work / "new-077.log", 0600},
        {0, work / "kept.log", 0666}}) {
    SCOPED_TRACE(log);
    const mode_t before = umask(mask);
    const int fd = ProvisionLog::OpenForAppend(log);
    umask(before);
    ASSERT_GE(fd, 0);
    close(fd);
    struct stat st = {};
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
  }
}

// The clock of the log below, set by the test.
time_t clock_now = 0;
time_t TestClock() { return clock_now; }

// Each entry opens with the second it was made in: a later second, minute
// or day, and a clock set back a second, each carry their own; entries of
// one second share it.
TEST(ProvisionLog, EachEntryCarriesItsSecond) {
  for (const std::string tag : {"", "st7.slot-2"}) {
    SCOPED_TRACE(tag);
    TempDir work;
    const std::string path = work / "log";
    ProvisionLog log(ProvisionLog::OpenForAppend(path), path, tag, TestClock,
                     -1);
    const std::string head =
        std::string(" nvram_provision") + (tag.empty() ? "" : " tag=" + tag);
    std::string want;
    for (const auto& [time, stamp] :
         std::vector<std::pair<time_t, std::string>>{
             {kClock, "2026-12-16T05:30:00Z"},
             {kClock, "2026-12-16T05:30:00Z"},
             {kClock + 1, "2026-12-16T05:30:01Z"},
             {kClock + 61, "2026-12-16T05:31:01Z"},
             {kClock + 86400, "2026-12-17T05:30:00Z"},
             {kClock - 1, "2026-12-16T05:29:59Z"},
         }) {
      clock_now = time;
      const std::string what = "entry at " + std::to_string(time) + "\n";
      log.Entry(what);
      want += stamp + head + ": " + what;
    }
    EXPECT_FALSE(log.failed());
    EXPECT_EQ(ReadFileOrDie(path), want);
  }
}

time_t FixedClock() { return kClock; }
constexpr char kOpening[] = "2026-12-16T05:30:00Z nvram_provision tag=t1: ";

// Every entry starts on a line of its own: after a log whose last entry was
// cut (a full disk, a size limit) it begins with a line end, after a whole
// one or an empty log it does not.
TEST(ProvisionLogFile, EntryStartsOnALineOfItsOwn) {
  TempDir work;
  for (const auto& [name, before, first] :
       {std::tuple<const char*, std::string, std::string>{"empty", "", ""},
        {"whole", "an entry\n", ""},
        {"cut", "2027-01-03T21:02:40Z nvra", "\n"},
        {"cut_at_a_cr", "an entry\r", "\n"}}) {
    SCOPED_TRACE(name);
    const std::string path = work / (std::string(name) + ".log");
    WriteFileOrDie(path, before);
    {
      ProvisionLog log(ProvisionLog::OpenForAppend(path), path, "t1",
                       FixedClock, -1);
      log.Entry("start product=cadmira\n");
      log.Entry("second");
      EXPECT_FALSE(log.failed());
    }
    EXPECT_EQ(ReadFileOrDie(path), before + first + kOpening +
                                       "start product=cadmira\n" + kOpening +
                                       "second\n");
  }
}

// A FIFO that no process reads fails the open at once (ENXIO), where an
// open for writing would wait for a reader; one that a process reads takes
// the entries. A symbolic link to a file is followed, as ">>" follows it.
TEST(ProvisionLogFile, FifoWithoutReaderFailsAtOnce) {
  TempDir work;
  const std::string fifo = work / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // In a child, so that an open that waits fails the test within its bound
  // instead of hanging it.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    errno = 0;
    const int fd = ProvisionLog::OpenForAppend(fifo);
    _exit(fd == -1 && errno == ENXIO ? 0 : 1);
  }
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
  ASSERT_GE(pidfd, 0);
  pollfd gone = {pidfd, POLLIN, 0};
  const int ready = poll(&gone, 1, 5000);
  if (ready != 1) kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  close(pidfd);
  EXPECT_EQ(ready, 1) << "the open waits for a reader";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "not ENXIO: " << status;
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  {
    ProvisionLog log(ProvisionLog::OpenForAppend(fifo), fifo, "t1", FixedClock,
                     -1);
    log.Entry("start\n");
    EXPECT_FALSE(log.failed());
  }
  char text[128];
  const ssize_t n = read(reader, text, sizeof(text));
  close(reader);
  EXPECT_EQ(std::string(text, n > 0 ? static_cast<size_t>(n) : 0),
            std::string(kOpening) + "start\n");

  const std::string file = work / "file.log";
  WriteFileOrDie(file, "kept\n");
  ASSERT_EQ(symlink(file.c_str(), (work / "link.log").c_str()), 0);
  {
    ProvisionLog log(ProvisionLog::OpenForAppend(work / "link.log"), "link",
                     "t1", FixedClock, -1);
    log.Entry("start\n");
  }
  EXPECT_EQ(ReadFileOrDie(file), std::string("kept\n") + kOpening + "start\n");
}

}  // namespace
}  // namespace nvram_test

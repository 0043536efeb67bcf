// nvram_provision's log (provision_log.h): the UTC stamp its entries open
// with, and the mode of a log it creates.
#include "provision_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <tuple>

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

}  // namespace
}  // namespace nvram_test

// The start of the one executable (program_start.h): the name that picks
// the command, the process made non-dumpable first, and the standard
// descriptors left closed.
#include "program_start.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "provision_lock.h"

namespace nvram_test {
namespace {

// Both commands make themselves non-dumpable before anything else: no core
// file and no other process's ptrace shows the key they read.
TEST(ProgramMain, MakesTheProcessNonDumpable) {
  ASSERT_EQ(prctl(PR_SET_DUMPABLE, 1, 0, 0, 0), 0);
  std::string words[] = {"nvram_helper", "-g", "no-such-field"};
  char* argv[] = {words[0].data(), words[1].data(), words[2].data(), nullptr};
  const LockPlace place = {nullptr, "/nonexistent", MakeStoreDir};
  EXPECT_EQ(ProgramMain(3, argv, place), 2);
  EXPECT_EQ(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
  ASSERT_EQ(prctl(PR_SET_DUMPABLE, 1, 0, 0, 0), 0);
}

TEST(RunsByName, TheLastPathComponent) {
  EXPECT_TRUE(RunsByName("nvram_provision", "nvram_provision"));
  EXPECT_TRUE(RunsByName("/usr/bin/nvram_provision", "nvram_provision"));
  EXPECT_TRUE(RunsByName("./build/tool/nvram_provision", "nvram_provision"));
  EXPECT_FALSE(RunsByName("/usr/bin/nvram_helper", "nvram_provision"));
  EXPECT_FALSE(RunsByName("nvram_provision.old", "nvram_provision"));
  EXPECT_FALSE(RunsByName("/nvram_provision/nvram_helper", "nvram_provision"));
  EXPECT_FALSE(RunsByName(nullptr, "nvram_provision"));
}

// A standard descriptor left closed gets a place-holder that the next
// open cannot take and that fails every read and write as a closed one
// does (EBADF); one that is open is left as it is. In a child, whose
// descriptors the test may close.
TEST(FillClosedStandardDescriptors, TakesTheSlotAndStillFailsAsClosed) {
  int report[2];
  ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // One line of words, each 1 when its check held.
    close(STDIN_FILENO);
    close(STDOUT_FILENO);
    const bool filled = FillClosedStandardDescriptors();
    char byte = 'x';
    errno = 0;
    const bool read_fails = read(STDIN_FILENO, &byte, 1) < 0 && errno == EBADF;
    errno = 0;
    const bool write_fails =
        write(STDOUT_FILENO, &byte, 1) < 0 && errno == EBADF;
    const int next = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const bool stderr_kept = fcntl(STDERR_FILENO, F_GETFL) != -1 &&
                             (fcntl(STDERR_FILENO, F_GETFL) & O_PATH) == 0;
    const std::string words = std::to_string(filled) + " " +
                              std::to_string(read_fails) + " " +
                              std::to_string(write_fails) + " " +
                              std::to_string(next > STDERR_FILENO) + " " +
                              std::to_string(stderr_kept) + "\n";
    (void)!write(report[1], words.data(), words.size());
    _exit(0);
  }
  close(report[1]);
  std::string words;
  char buffer[64];
  for (ssize_t n; (n = read(report[0], buffer, sizeof(buffer))) > 0;) {
    words.append(buffer, static_cast<size_t>(n));
  }
  close(report[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Filled, read fails, write fails, the next open is above 2, stderr kept.
  EXPECT_EQ(words, "1 1 1 1 1\n");
}

}  // namespace
}  // namespace nvram_test

// The start of the one executable (program_start.h): the name that picks
// the command, and the process made non-dumpable first.
#include "program_start.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>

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

}  // namespace
}  // namespace nvram_test

// Where the provisioning lock lives (ProvisionLockDir, HolderNoteName): a
// host store's directory itself, however its path is spelt, or the
// device's /run; and the note of its holder beside.
#include "provision_lock.h"

#include <gtest/gtest.h>

namespace nvram_test {
namespace {

// The lock's directory: the store's, the device's own /run.
TEST(ProvisionLockDir, TheStoreItselfOrRun) {
  const LockPlace host = {nullptr, "/var/lib/nvram-helper", MakeStoreDir};
  EXPECT_EQ(ProvisionLockDir(host, nullptr), "/var/lib/nvram-helper");
  EXPECT_EQ(ProvisionLockDir(host, ""), "/var/lib/nvram-helper");
  EXPECT_EQ(ProvisionLockDir(host, "store"), "store");
  EXPECT_STREQ(HolderNoteName(host), ".provision.pid");
  const LockPlace device = {kDeviceLockDir, nullptr, nullptr};
  EXPECT_EQ(ProvisionLockDir(device, "store"), "/run");
  EXPECT_STREQ(HolderNoteName(device), "nvram_provision.pid");
}

}  // namespace
}  // namespace nvram_test

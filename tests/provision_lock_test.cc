// Where the provisioning lock lives (ProvisionLockPath): in a host store's
// directory, however its path is spelt, or at the device's fixed path.
#include "provision_lock.h"

#include <gtest/gtest.h>

namespace nvram_test {
namespace {

// The lock's path: one per store, whatever the spelling of its directory,
// the device's own under /run.
TEST(ProvisionLockPath, OnePerStore) {
  const LockPlace host = {nullptr, "/var/lib/nvram-helper", MakeStoreDir};
  EXPECT_EQ(ProvisionLockPath(host, nullptr),
            "/var/lib/nvram-helper/.provision.lock");
  EXPECT_EQ(ProvisionLockPath(host, ""),
            "/var/lib/nvram-helper/.provision.lock");
  EXPECT_EQ(ProvisionLockPath(host, "store"), "store/.provision.lock");
  const LockPlace device = {kDeviceLockPath, nullptr, nullptr};
  EXPECT_EQ(ProvisionLockPath(device, "store"), "/run/nvram_provision.lock");
}

}  // namespace
}  // namespace nvram_test

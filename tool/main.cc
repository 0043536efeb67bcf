// nvram_helper, and nvram_provision by that name. The build says where the
// provisioning lock of its store is: the device's fixed directory
// (NVRAM_PROVISION_DEVICE_LOCK), or the default store directory of a host
// build (NVRAM_PROVISION_STORE_DIR).
#include "program_start.h"
#include "provision_lock.h"

namespace {

#if defined(NVRAM_PROVISION_DEVICE_LOCK)
constexpr LockPlace kLockPlace = {kDeviceLockDir, nullptr, nullptr};
#else
constexpr LockPlace kLockPlace = {nullptr, NVRAM_PROVISION_STORE_DIR,
                                  MakeStoreDir};
#endif

}  // namespace

int main(int argc, char** argv) { return ProgramMain(argc, argv, kLockPlace); }

// nvram_provision: the station's provisioning command, the same program as
// nvram_helper run by another name (program_start.h).
//
//   nvram_provision [--log FILE] [--tag TEXT] [--wait SECONDS]
//                   [--verify-only | --replace] PRODUCT CONFIG_STRING|-
//
// One verdict line on standard output and an exit status (ProvisionStatus,
// provision_run.h). Standard error holds only a usage error's message with
// the usage line, and the log's one failure line.
#ifndef NVRAM_HELPER_PROVISION_COMMAND_H_
#define NVRAM_HELPER_PROVISION_COMMAND_H_

#include "provision_lock.h"

// The command's usage line, without its line end.
extern const char kProvisionUsage[];

// Runs the command line `argv` (argv[0] its name) against the store's lock
// at `place`; returns the exit status.
int RunProvisionCommand(int argc, char** argv, const LockPlace& place);

#endif  // NVRAM_HELPER_PROVISION_COMMAND_H_

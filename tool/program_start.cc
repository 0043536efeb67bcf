// One executable, two names.
#include "program_start.h"

#include <string.h>
#include <sys/prctl.h>

#include "front_end.h"
#include "provision_command.h"

bool RunsByName(const char* argv0, const char* name) {
  if (argv0 == nullptr) return false;
  const char* slash = strrchr(argv0, '/');
  return strcmp(slash != nullptr ? slash + 1 : argv0, name) == 0;
}

int ProgramMain(int argc, char** argv, const LockPlace& place) {
  // Before CONFIG is read: a core file or a debugger would show the key.
  // A failure leaves the process as it was, which it has always been.
  static_cast<void>(prctl(PR_SET_DUMPABLE, 0, 0, 0, 0));
  if (argc > 0 && RunsByName(argv[0], "nvram_provision")) {
    return RunProvisionCommand(argc, argv, place);
  }
  return RunCommandLine(argc, argv);
}

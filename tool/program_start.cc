// One executable, two names.
#include "program_start.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <string>

#include "front_end.h"
#include "provision_command.h"
#include "provision_log.h"

bool RunsByName(const char* argv0, const char* name) {
  if (argv0 == nullptr) return false;
  const char* slash = strrchr(argv0, '/');
  return strcmp(slash != nullptr ? slash + 1 : argv0, name) == 0;
}

bool FillClosedStandardDescriptors() {
  bool filled = true;
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is `fd` itself: those below it are open.
    int placed = open("/dev/null", O_PATH | O_CLOEXEC);
    if (placed < 0) placed = open("/", O_PATH | O_CLOEXEC);
    if (placed != fd) {
      if (placed >= 0) close(placed);
      filled = false;
    }
  }
  return filled;
}

std::string VersionText(const char* name) {
  return std::string(name) + " " NVRAM_PROGRAM_VERSION "\n" +
         "libnvramhelper " NVRAM_LIBRARY_VERSION "\n";
}

int ProgramMain(int argc, char** argv, const LockPlace& place) {
  // Before anything is opened. A slot that stays closed is left as the
  // caller made it: the store keeps its own descriptors off 0, 1 and 2.
  static_cast<void>(FillClosedStandardDescriptors());
  // A file-size limit (ulimit -f) makes a write fail (EFBIG), which every
  // write reports, instead of ending the process between two writes.
  static_cast<void>(signal(SIGXFSZ, SIG_IGN));
  // Before CONFIG is read: a core file or a debugger would show the key.
  // A failure leaves the process as it was, which it has always been.
  static_cast<void>(prctl(PR_SET_DUMPABLE, 0, 0, 0, 0));
  const char* name = argc > 0 ? argv[0] : nullptr;
  if (RunsByName(name, "nvram_provision")) {
    return RunProvisionCommand(argc, argv, place);
  }
  if (RunsByName(name, "nvram_helper")) return RunCommandLine(argc, argv);
  // Another name is no command of this program: a station that ran it
  // by a wrong name must not read an answer from it. The name itself is
  // not shown (it may be anything, a configuration string too).
  static_cast<void>(WriteAll(
      STDERR_FILENO,
      "this program runs as nvram_helper or nvram_provision only: not run\n"));
  return 2;
}

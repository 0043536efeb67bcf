// The start of both commands of the one executable: nvram_helper, and
// nvram_provision when it runs by that name; by any other name it runs
// neither. Either makes itself non-dumpable before it reads anything (no
// core file, no other process's ptrace, holds the key it reads), takes a
// descriptor for each standard one that its caller left closed, and
// ignores SIGXFSZ.
#ifndef NVRAM_HELPER_PROGRAM_START_H_
#define NVRAM_HELPER_PROGRAM_START_H_

#include <string>

#include "provision_lock.h"

// Whether `argv0`'s last path component is `name`.
bool RunsByName(const char* argv0, const char* name);

// Descriptors 0, 1 and 2 that are closed get /dev/null opened with O_PATH
// in their place ("/" where /dev/null cannot be opened), so that no file
// that the program opens later (the log, a record) lands on one of them
// and takes a standard stream's bytes. An O_PATH descriptor reads and
// writes nothing (EBADF), as a closed one: a standard input that was
// closed still fails its read, a standard output that was closed still
// fails its write. False when a slot could not be filled.
bool FillClosedStandardDescriptors();

// The text of "--version" for the command `name`: its version and the
// helper library's, as the build made them, one line each.
std::string VersionText(const char* name);

// The program's main: the start above (the standard descriptors, SIGXFSZ
// ignored, non-dumpable), then nvram_provision's command when run by that
// name (its lock at `place`), nvram_helper's when run by its own. By any
// other name: one line on standard error and status 2, nothing run.
int ProgramMain(int argc, char** argv, const LockPlace& place);

#endif  // NVRAM_HELPER_PROGRAM_START_H_

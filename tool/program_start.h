// The start of both commands of the one executable: nvram_helper, and
// nvram_provision when it runs by that name. Either makes itself
// non-dumpable before it reads anything (no core file, no other process's
// ptrace, holds the key it reads).
#ifndef NVRAM_HELPER_PROGRAM_START_H_
#define NVRAM_HELPER_PROGRAM_START_H_

#include "provision_lock.h"

// Whether `argv0`'s last path component is `name`.
bool RunsByName(const char* argv0, const char* name);

// The program's main: non-dumpable, then nvram_provision's command when
// run by that name (its lock at `place`), else nvram_helper's.
int ProgramMain(int argc, char** argv, const LockPlace& place);

#endif  // NVRAM_HELPER_PROGRAM_START_H_

// Running part of a test in a process of its own, forked from the test, so
// that what is made once per process (the library's store, its fork
// handlers, its output) is made afresh there and gone afterwards; and
// reading a pipe within a bound, so that a process that hangs fails the
// test with what it said instead of hanging it.
#ifndef NVRAM_TESTS_SUPPORT_OWN_PROCESS_H_
#define NVRAM_TESTS_SUPPORT_OWN_PROCESS_H_

#include <functional>
#include <string>

namespace nvram_test {

// How long a test waits for one event before it fails.
constexpr int kEventBoundMs = 20000;

// Whether `fd` has something to read, or its end, within `bound_ms`.
bool ReadyWithin(int fd, int bound_ms = kEventBoundMs);
// One byte from `fd` within the bound: the byte, or 0 at its end, on an
// error or when none came.
char ReadByteWithin(int fd);

// Runs `body` in a forked process and gives what it returned ("" when all
// went well, by the convention of the tests); "no report: <what came>"
// when it ended, or did not end within the guard, before its report was
// whole (the process is killed then); "ended abnormally: <report>" when it
// reported and then did not exit with status 0.
std::string InProcessOfItsOwn(const std::function<std::string()>& body);

}  // namespace nvram_test

#endif  // NVRAM_TESTS_SUPPORT_OWN_PROCESS_H_

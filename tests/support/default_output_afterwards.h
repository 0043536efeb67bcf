// Puts the library's default output (standard output) back when it goes
// out of scope, however a test ends.
#ifndef NVRAM_TESTS_DEFAULT_OUTPUT_AFTERWARDS_H_
#define NVRAM_TESTS_DEFAULT_OUTPUT_AFTERWARDS_H_

#include "mw/utils/NVRamHelper"

#include <stdio.h>

namespace nvram_test {

class DefaultOutputAfterwards {
 public:
  DefaultOutputAfterwards() = default;
  ~DefaultOutputAfterwards() {
    kelo_middleware::NVRamHelper::SetOutputStream(stdout);
  }
  DefaultOutputAfterwards(const DefaultOutputAfterwards&) = delete;
  DefaultOutputAfterwards& operator=(const DefaultOutputAfterwards&) = delete;
};

}  // namespace nvram_test

#endif  // NVRAM_TESTS_DEFAULT_OUTPUT_AFTERWARDS_H_

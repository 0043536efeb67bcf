// Comparing records: equal byte strings, and on a difference the first
// offset that differs instead of both records printed whole.
#ifndef NVRAM_TESTS_SAME_BYTES_H_
#define NVRAM_TESTS_SAME_BYTES_H_

#include <gtest/gtest.h>
#include <stddef.h>
#include <stdint.h>

#include <string>

namespace nvram_test {

inline ::testing::AssertionResult SameBytes(const std::string& actual,
                                            const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  if (actual.size() != expected.size()) {
    return ::testing::AssertionFailure()
           << "size " << actual.size() << ", expected " << expected.size();
  }
  size_t at = 0;
  while (actual[at] == expected[at]) ++at;
  return ::testing::AssertionFailure()
         << "byte " << at << " is "
         << static_cast<int>(static_cast<uint8_t>(actual[at])) << ", expected "
         << static_cast<int>(static_cast<uint8_t>(expected[at]));
}

}  // namespace nvram_test

#endif  // NVRAM_TESTS_SAME_BYTES_H_

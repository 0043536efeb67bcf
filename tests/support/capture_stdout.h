// Captures everything written to standard output (printf and std::cout
// alike) between construction and Finish().
#ifndef NVRAM_TESTS_CAPTURE_STDOUT_H_
#define NVRAM_TESTS_CAPTURE_STDOUT_H_

#include <string>

namespace nvram_test {

class CaptureStdout {
 public:
  CaptureStdout();
  ~CaptureStdout();
  CaptureStdout(const CaptureStdout&) = delete;
  CaptureStdout& operator=(const CaptureStdout&) = delete;

  // Stops capturing and returns what was written.
  std::string Finish();

 private:
  int saved_fd_ = -1;
  int capture_fd_ = -1;
};

}  // namespace nvram_test

#endif  // NVRAM_TESTS_CAPTURE_STDOUT_H_

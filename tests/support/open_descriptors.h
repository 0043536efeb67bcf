// The descriptors this process has open, from /proc/self/fd: each with what
// it names ("/tmp/x/.lock", "/dev/null", "pipe:[123]"; a file removed since
// it was opened ends in " (deleted)"), and standard input closed for a
// while. Free of GoogleTest, for programs that link the shared library
// alone.
#ifndef NVRAM_TESTS_OPEN_DESCRIPTORS_H_
#define NVRAM_TESTS_OPEN_DESCRIPTORS_H_

#include <map>
#include <string>

namespace nvram_test {

// Descriptor -> what it names. The descriptor that lists the directory is
// not among them.
std::map<int, std::string> OpenDescriptors();

// Whether descriptor `fd` is open.
bool IsOpen(int fd);

// Standard input closed for the object's lifetime, so that descriptor 0 is
// the lowest free one: the next file opened gets it. Given back at the end.
class ClosedStdin {
 public:
  ClosedStdin();
  ~ClosedStdin();
  ClosedStdin(const ClosedStdin&) = delete;
  ClosedStdin& operator=(const ClosedStdin&) = delete;

 private:
  int saved_;
};

}  // namespace nvram_test

#endif  // NVRAM_TESTS_OPEN_DESCRIPTORS_H_

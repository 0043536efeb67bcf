// Shared by the fuzz targets: standard output captured in memory, and a
// stop that libFuzzer reports as a crash when a property does not hold.
#ifndef NVRAM_FUZZ_FUZZ_SUPPORT_H_
#define NVRAM_FUZZ_FUZZ_SUPPORT_H_

#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <iostream>
#include <string>

namespace nvram_fuzz {

// Standard output goes to a memory file for the whole fuzzing run; each
// input starts with it empty.
class StdoutCapture {
 public:
  StdoutCapture() {
    fd_ = memfd_create("nvram_fuzz_stdout", 0);
    if (fd_ < 0 || dup2(fd_, STDOUT_FILENO) < 0) abort();
  }
  void Start() {
    std::cout.flush();
    fflush(stdout);
    if (ftruncate(STDOUT_FILENO, 0) != 0 ||
        lseek(STDOUT_FILENO, 0, SEEK_SET) != 0)
      abort();
  }
  std::string Take() {
    std::cout.flush();
    fflush(stdout);
    const off_t size = lseek(STDOUT_FILENO, 0, SEEK_CUR);
    std::string text(static_cast<size_t>(size), '\0');
    if (size > 0 && pread(STDOUT_FILENO, &text[0], text.size(), 0) != size)
      abort();
    return text;
  }

 private:
  int fd_ = -1;
};

// A property that does not hold: say which, with the text that shows it,
// and stop so that libFuzzer keeps the input.
[[noreturn]] inline void Violated(const char* property,
                                  const std::string& detail) {
  fprintf(stderr, "property violated: %s\n%s\n", property, detail.c_str());
  abort();
}

}  // namespace nvram_fuzz

#endif  // NVRAM_FUZZ_FUZZ_SUPPORT_H_

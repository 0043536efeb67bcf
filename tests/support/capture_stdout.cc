/*
 * Redirects descriptor 1 to an unlinked temporary file, then restores it and reads the file back.
 */
#include "capture_stdout.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <iostream>

namespace nvram_test {

CaptureStdout::CaptureStdout() {
  // Text buffered earlier would otherwise land in the capture file at the next flush.
  std::cout.flush();
  fflush(stdout);
  char path[] = "/tmp/nvram_capture_XXXXXX";
  capture_fd_ = mkstemp(path);
  if (capture_fd_ < 0) abort();
  unlink(path);
  saved_fd_ = dup(STDOUT_FILENO);
  dup2(capture_fd_, STDOUT_FILENO);
}

CaptureStdout::~CaptureStdout() { Finish(); }

std::string CaptureStdout::Finish() {
  // Already finished, as when the destructor follows an explicit call.
  if (saved_fd_ < 0) return std::string();
  std::cout.flush();
  fflush(stdout);
  dup2(saved_fd_, STDOUT_FILENO);
  close(saved_fd_);
  saved_fd_ = -1;
  std::string text;
  char buffer[4096];
  // The duplicated descriptor shares this file offset, which the writes left at the end.
  lseek(capture_fd_, 0, SEEK_SET);
  for (ssize_t n; (n = read(capture_fd_, buffer, sizeof(buffer))) > 0;) {
    text.append(buffer, static_cast<size_t>(n));
  }
  close(capture_fd_);
  capture_fd_ = -1;
  return text;
}

}  // namespace nvram_test

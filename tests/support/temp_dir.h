// A temporary directory removed with everything in it, and whole-file
// helpers for preparing and inspecting record stores.
#ifndef NVRAM_TESTS_TEMP_DIR_H_
#define NVRAM_TESTS_TEMP_DIR_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace nvram_test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const {
    return path_ + "/" + name;
  }

 private:
  std::string path_;
};

// Whole-file reads and writes; ReadFileOrDie fails the test on error.
bool FileExists(const std::string& path);
std::string ReadFileOrDie(const std::string& path);
void WriteFileOrDie(const std::string& path, const std::string& bytes,
                    mode_t mode = 0600);
// Names in `dir`, sorted, without "." and "..".
std::vector<std::string> ListDir(const std::string& dir);
// Removes `path` and, for a directory, everything under it.
void RemoveTree(const std::string& path);

}  // namespace nvram_test

#endif  // NVRAM_TESTS_TEMP_DIR_H_

// Runs a fuzz target once over each input, as libFuzzer does over a corpus,
// so that the ordinary test build (no clang, no libFuzzer) builds the
// targets and checks their seeds. Arguments: input files, or directories
// whose files are all inputs. A property that does not hold stops the run
// (nvram_fuzz::Violated); an input that cannot be read, or a directory with
// no input, is an error too.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// The inputs an argument names, in name order; false when there are none.
bool Inputs(const std::string& arg, std::vector<std::string>* inputs) {
  std::error_code error;
  if (!std::filesystem::is_directory(arg, error)) {
    inputs->push_back(arg);
    return true;
  }
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(arg, error)) {
    if (entry.is_regular_file()) files.push_back(entry.path().string());
  }
  if (error || files.empty()) return false;
  std::sort(files.begin(), files.end());
  inputs->insert(inputs->end(), files.begin(), files.end());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> inputs;
  for (int i = 1; i < argc; ++i) {
    if (!Inputs(argv[i], &inputs)) {
      fprintf(stderr, "%s: no input in %s\n", argv[0], argv[i]);
      return 1;
    }
  }
  if (inputs.empty()) {
    fprintf(stderr, "usage: %s INPUT|DIRECTORY...\n", argv[0]);
    return 2;
  }
  // The target takes standard output for itself; messages go to stderr.
  LLVMFuzzerInitialize(&argc, &argv);
  for (const std::string& path : inputs) {
    std::ifstream file(path, std::ios::binary);
    const std::string input((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    if (!file.is_open() || file.bad()) {
      fprintf(stderr, "%s: cannot read %s\n", argv[0], path.c_str());
      return 1;
    }
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()),
                           input.size());
  }
  fprintf(stderr, "%zu inputs ran, every property held\n", inputs.size());
  return 0;
}

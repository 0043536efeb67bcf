// The output of the helper library: every line that the operations and the
// record functions print goes through LibraryPrintf, to the output that the
// program chose with NVRamHelper::SetOutputStream, SetOutputFunction or
// SilenceOutput. The default is standard output through vprintf, so a
// program that chooses nothing sees exactly what printf would have printed,
// in program order with its own printf and std::cout output.
//
// Internal to the helper library.
#ifndef NVRAM_HELPER_LIBRARY_OUTPUT_H_
#define NVRAM_HELPER_LIBRARY_OUTPUT_H_

namespace kelo_middleware {

// printf to the library's output: one piece of text, handed to an output
// function whole.
void LibraryPrintf(const char* format, ...)
    __attribute__((format(printf, 1, 2)));

}  // namespace kelo_middleware

#endif  // NVRAM_HELPER_LIBRARY_OUTPUT_H_

// Where the helper library's lines go: the output chosen through
// NVRamHelper, and LibraryPrintf, which writes to it.
#include "mw/utils/NVRamHelper"

#include "library_output.h"

#include <stdarg.h>
#include <stdio.h>

#include <mutex>
#include <string>

namespace kelo_middleware {
namespace {

struct Output {
  enum class Kind { kStandardOutput, kStream, kFunction, kNothing };
  Kind kind = Kind::kStandardOutput;
  FILE* stream = nullptr;
  NVRamHelper::OutputFunction function = nullptr;
  void* context = nullptr;
};

// The output in force. The mutex makes a change and a print that happen at
// the same time safe: a print copies the output under it and writes after
// releasing it, so an output function may itself change the output.
std::mutex output_mutex;
Output current_output;

Output CurrentOutput() {
  const std::lock_guard<std::mutex> lock(output_mutex);
  return current_output;
}

void SetOutput(const Output& output) {
  const std::lock_guard<std::mutex> lock(output_mutex);
  current_output = output;
}

// Formats into a buffer of the stack, or of the heap for a text that does
// not fit it (a caller's version text may be of any length), and hands the
// text to `output`'s function.
void CallOutputFunction(const Output& output, const char* format,
                        va_list args) {
  char small[1024];
  va_list again;
  va_copy(again, args);
  const int length = vsnprintf(small, sizeof(small), format, args);
  if (length < 0) {
    va_end(again);
    return;  // an encoding error: printf would have printed nothing either
  }
  if (static_cast<size_t>(length) < sizeof(small)) {
    va_end(again);
    output.function(output.context, small, static_cast<size_t>(length));
    return;
  }
  std::string large(static_cast<size_t>(length), '\0');
  // Its length is known from the first pass: the result tells nothing new.
  (void)vsnprintf(large.data(), large.size() + 1, format, again);
  va_end(again);
  output.function(output.context, large.c_str(), large.size());
}

}  // namespace

// Variadic as printf is, so that the format attribute checks every call.
// NOLINTNEXTLINE(cert-dcl50-cpp): printf's interface, see above
void LibraryPrintf(const char* format, ...) {
  const Output output = CurrentOutput();
  va_list args;
  va_start(args, format);
  switch (output.kind) {
    case Output::Kind::kStandardOutput:
      vprintf(format, args);
      break;
    case Output::Kind::kStream:
      // As with printf before, a stream that fails loses the text; the
      // operation's result does not depend on its output.
      (void)vfprintf(output.stream, format, args);
      break;
    case Output::Kind::kFunction:
      CallOutputFunction(output, format, args);
      break;
    case Output::Kind::kNothing:
      break;
  }
  va_end(args);
}

int NVRamHelper::SetOutputStream(FILE* stream) {
  if (stream == nullptr) return 0;
  Output output;
  if (stream != stdout) {
    output.kind = Output::Kind::kStream;
    output.stream = stream;
  }
  SetOutput(output);
  return 1;
}

int NVRamHelper::SetOutputFunction(OutputFunction function, void* context) {
  if (function == nullptr) return 0;
  Output output;
  output.kind = Output::Kind::kFunction;
  output.function = function;
  output.context = context;
  SetOutput(output);
  return 1;
}

void NVRamHelper::SilenceOutput() {
  Output output;
  output.kind = Output::Kind::kNothing;
  SetOutput(output);
}

}  // namespace kelo_middleware

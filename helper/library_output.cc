// Where the helper library's lines go: the output chosen through
// NVRamHelper, and LibraryPrintf, which writes to it.
#include "mw/utils/NVRamHelper"

#include "library_output.h"

#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>

#include <string>

#include "wipe.h"

namespace kelo_middleware {
namespace {

struct Output {
  enum class Kind { kStandardOutput, kStream, kFunction, kNothing };
  Kind kind = Kind::kStandardOutput;
  FILE* stream = nullptr;
  NVRamHelper::OutputFunction function = nullptr;
  void* context = nullptr;
};

// The output in force, and the write of a text to it that is in progress.
//
// One thread at a time writes a text (calls vprintf, vfprintf or the output
// function), and it writes with the mutex released, so that an output
// function may itself print or change the output. A print on another
// thread waits until that write has ended; a print on the writing thread
// itself (an output function that calls an operation) is nested in it and
// goes ahead. A setter changes the output under the mutex and then, unless
// it is called on the writing thread, waits until the write in progress
// has ended: once it has returned, the old output is never written to
// again, and its stream may be closed or its context freed.
//
// Plain POSIX objects, constant-initialised: usable before any constructor
// has run, and the condition variable can be made afresh in a forked child
// (see the fork handlers below).
struct OutputState {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t write_ended = PTHREAD_COND_INITIALIZER;
  Output output;
  pthread_t writer{};  // the thread writing, while depth > 0
  int depth = 0;       // the writes in progress on it, nested ones included
  unsigned long writes_ended = 0;  // outermost writes ended so far
};
OutputState state;

class StateLock {
 public:
  StateLock() { pthread_mutex_lock(&state.mutex); }
  ~StateLock() { pthread_mutex_unlock(&state.mutex); }
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;
};

bool WritingOnThisThread() {
  return state.depth > 0 && pthread_equal(state.writer, pthread_self()) != 0;
}

bool MayWrite() { return state.depth == 0 || WritingOnThisThread(); }

// The write of one text: begun under the mutex once no other thread is
// writing, and ended (on every path out, an exception included) with the
// mutex taken again, waking the threads that wait for it.
class Write {
 public:
  // Waits for its turn; `output` is then the output in force.
  explicit Write(Output& output) {
    const StateLock lock;
    while (state.output.kind != Output::Kind::kNothing && !MayWrite()) {
      pthread_cond_wait(&state.write_ended, &state.mutex);
    }
    output = state.output;
    begun_ = output.kind != Output::Kind::kNothing;
    if (!begun_) return;
    state.writer = pthread_self();
    ++state.depth;
  }
  ~Write() {
    if (!begun_) return;
    const StateLock lock;
    if (--state.depth == 0) {
      ++state.writes_ended;
      pthread_cond_broadcast(&state.write_ended);
    }
  }
  Write(const Write&) = delete;
  Write& operator=(const Write&) = delete;

 private:
  bool begun_ = false;
};

void SetOutput(const Output& output) {
  const StateLock lock;
  state.output = output;
  if (MayWrite()) return;
  const unsigned long ended = state.writes_ended;
  while (state.writes_ended == ended) {
    pthread_cond_wait(&state.write_ended, &state.mutex);
  }
}

// fork(): the child has only the thread that forked. A write in progress
// on another thread of the parent never ends in the child, and a thread
// that waited on the condition variable left it in a state that the child
// cannot use, so the child drops that write and makes the condition
// variable afresh; the mutex is held across the fork so that its state is
// whole. A write in progress on the forking thread itself (an output
// function that forks) goes on in the child and ends there.
void BeforeFork() { pthread_mutex_lock(&state.mutex); }
void AfterForkInParent() { pthread_mutex_unlock(&state.mutex); }
void AfterForkInChild() {
  if (state.depth > 0 && !WritingOnThisThread()) {
    state.depth = 0;
    ++state.writes_ended;
  }
  pthread_cond_init(&state.write_ended, nullptr);
  pthread_mutex_unlock(&state.mutex);
}
[[maybe_unused]] const int fork_handlers_registered =
    pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild);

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
  // A text may hold the key ("product info:..."): both buffers are cleared
  // once the function has had it.
  if (static_cast<size_t>(length) < sizeof(small)) {
    va_end(again);
    output.function(output.context, small, static_cast<size_t>(length));
    nvram_posix::Wipe(small, sizeof(small));
    return;
  }
  nvram_posix::Wipe(small, sizeof(small));
  std::string large(static_cast<size_t>(length), '\0');
  const nvram_posix::WipedOnExit wipe_large(&large);
  // Its length is known from the first pass: the result tells nothing new.
  (void)vsnprintf(large.data(), large.size() + 1, format, again);
  va_end(again);
  output.function(output.context, large.c_str(), large.size());
}

}  // namespace

// Variadic as printf is, so that the format attribute checks every call.
// NOLINTNEXTLINE(cert-dcl50-cpp): printf's interface, see above
void LibraryPrintf(const char* format, ...) {
  Output output;
  const Write write(output);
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

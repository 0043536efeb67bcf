// The front end's output: standard output, or a capture's text.
#include "mw/utils/NVRamHelper"

#include "tool_output.h"

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <utility>

#include "secret_wipe.h"

using kelo_middleware::NVRamHelper;

namespace {

std::string* capture_text = nullptr;

constexpr size_t kCaptureRoom = 2048;

// Shows the bytes of `text` from `from` on as ShowAsCaptured does, but for
// a line end that ends it when `piece`.
void ShowFrom(std::string* text, size_t from, bool piece) {
  char* const begin = text->data();
  size_t end = text->size();
  if (piece && end > from && begin[end - 1] == '\n') --end;
  char* at = begin + from;
  // Eight bytes at a time while all are printable (a capture is some
  // kilobytes a run, nearly all of it printable): a word holds a byte below
  // ' ' when the first test sees a borrow into a clear high bit, a byte
  // above '~' (or with its high bit set) when the second sees a carry into
  // one or a set one.
  constexpr uint64_t kOnes = 0x0101010101010101u;
  constexpr uint64_t kHighs = 0x8080808080808080u;
  for (; begin + end - at >= 8; at += 8) {
    uint64_t word;
    memcpy(&word, at, sizeof(word));
    const uint64_t below = (word - kOnes * ' ') & ~word & kHighs;
    const uint64_t above = ((word + kOnes * (0x7f - '~')) | word) & kHighs;
    if ((below | above) != 0) break;
  }
  for (; at < begin + end; ++at) {
    const auto byte = static_cast<unsigned char>(*at);
    if (byte < ' ' || byte > '~') *at = '?';
  }
}

// Appends one piece printed, as a capture keeps it.
void AppendShown(std::string* to, const char* text, size_t length) {
  const size_t from = to->size();
  to->append(text, length);
  ShowFrom(to, from, true);
}

void AppendLibraryText(void* context, const char* text, size_t length) {
  AppendShown(static_cast<std::string*>(context), text, length);
}

}  // namespace

void ShowAsCaptured(std::string* value) { ShowFrom(value, 0, false); }

// NOLINTNEXTLINE(cert-dcl50-cpp): printf's interface
void ToolPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  if (capture_text == nullptr) {
    vprintf(format, args);
    va_end(args);
    return;
  }
  // A plain text, or one string as it is: nothing to format (the pattern
  // and the status lines are most of what a capture takes).
  if (strchr(format, '%') == nullptr) {
    AppendShown(capture_text, format, strlen(format));
    va_end(args);
    return;
  }
  if (strcmp(format, "%s") == 0) {
    const char* text = va_arg(args, const char*);
    AppendShown(capture_text, text, strlen(text));
    va_end(args);
    return;
  }
  // Formatted on the stack, or on the heap when longer; either copy may
  // hold the key (the read report's line), and is wiped.
  char small[256];
  va_list again;
  va_copy(again, args);
  const int length = vsnprintf(small, sizeof(small), format, args);
  va_end(args);
  if (length >= 0 && static_cast<size_t>(length) < sizeof(small)) {
    AppendShown(capture_text, small, static_cast<size_t>(length));
    WipeBytes(small, static_cast<size_t>(length));
  } else if (length > 0) {
    std::string large(static_cast<size_t>(length), '\0');
    (void)vsnprintf(large.data(), large.size() + 1, format, again);
    AppendShown(capture_text, large.data(), large.size());
    WipeString(&large);
  }
  va_end(again);
}

OutputCapture::OutputCapture() {
  // Room for a step's whole output (a read report is some 300 bytes): a
  // text that grew would leave copies of what it held, the key among
  // them, in memory given back.
  text_.reserve(kCaptureRoom);
  capture_text = &text_;
  NVRamHelper::SetOutputFunction(AppendLibraryText, &text_);
}

OutputCapture::~OutputCapture() {
  capture_text = nullptr;
  NVRamHelper::SetOutputStream(stdout);
  WipeString(&text_);
}

std::string OutputCapture::Take() {
  return std::exchange(text_, std::string());
}

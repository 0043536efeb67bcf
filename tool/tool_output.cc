// The front end's output: standard output, or a capture's text.
#include "mw/utils/NVRamHelper"

#include "tool_output.h"

#include <stdarg.h>
#include <stdio.h>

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
  for (size_t i = from; i < text->size(); ++i) {
    char& c = (*text)[i];
    const bool ends = piece && c == '\n' && i + 1 == text->size();
    if ((c < ' ' || c > '~') && !ends) c = '?';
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
  char small[256];
  va_list again;
  va_copy(again, args);
  const int length = vsnprintf(small, sizeof(small), format, args);
  va_end(args);
  if (length >= 0 && static_cast<size_t>(length) < sizeof(small)) {
    AppendShown(capture_text, small, static_cast<size_t>(length));
  } else if (length > 0) {
    std::string large(static_cast<size_t>(length), '\0');
    (void)vsnprintf(large.data(), large.size() + 1, format, again);
    AppendShown(capture_text, large.data(), large.size());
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

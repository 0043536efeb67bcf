// The configuration string from standard input, so that the key is on no
// command line, and the faults of a configuration line as bytes.
#include <unistd.h>

#include <string>
#include <utility>

#include "config_line_reader.h"
#include "provision_log.h"
#include "secret_wipe.h"
#include "station_modes.h"

namespace {

// A terminal that is not the run's own is not read: the line says why.
void TellNotOwnTerminal() {
  static_cast<void>(WriteAll(
      STDERR_FILENO, std::string("nvram_helper: ") + kNotOwnTerminalText));
}

// The line end: LF, or CR LF. A last line may come without it, and then a
// CR that ends it is still part of the line end.
void DropCarriageReturn(std::string* line) {
  if (!line->empty() && line->back() == '\r') line->pop_back();
}

}  // namespace

std::string ReadConfigLine() {
  std::string line;
  switch (ReadBoundedLine(STDIN_FILENO, kConfigLineMax, &line)) {
    case LineRead::kLine:
      DropCarriageReturn(&line);
      return line;
    case LineRead::kTooLong:
      // Refused by the pattern, with the write's own text, as before.
      return line;
    case LineRead::kNotOwnTerminal:
      TellNotOwnTerminal();
      break;
    case LineRead::kNothing:
    case LineRead::kFailed:
    case LineRead::kInterrupted:
      break;
  }
  // No line: nothing of a part read is kept.
  WipeString(&line);
  return line;
}

bool ReadConfigInput(std::string* text) {
  switch (ReadBoundedLine(STDIN_FILENO, kConfigLineMax, text)) {
    case LineRead::kLine:
    case LineRead::kTooLong:
      // A last line without a line end is a line all the same.
      return true;
    case LineRead::kNotOwnTerminal:
      TellNotOwnTerminal();
      break;
    case LineRead::kNothing:
    case LineRead::kFailed:
    case LineRead::kInterrupted:
      break;
  }
  WipeString(text);
  return false;
}

namespace {

CheckFault LineFault(const std::string& head, bool more) {
  if (head.size() > kConfigLineMax) return CheckFault::kTooLong;
  if (more) return CheckFault::kLines;
  size_t commas = 0;
  for (const char c : head) {
    if (IsControlByte(c)) return CheckFault::kBadByte;
    if (c == ',') ++commas;
  }
  if (commas != kConfigFieldCount - 1) return CheckFault::kFieldCount;
  return CheckFault::kNone;
}

}  // namespace

CheckFault ConfigLineFault(const std::string* text, std::string* line) {
  if (text == nullptr) return CheckFault::kLines;
  const size_t end = text->find('\n');
  std::string head = text->substr(0, end);
  DropCarriageReturn(&head);
  const CheckFault fault = LineFault(head, end != std::string::npos);
  if (fault == CheckFault::kNone) {
    *line = std::move(head);
  } else {
    WipeString(&head);
  }
  return fault;
}

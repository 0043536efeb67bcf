// The configuration string from standard input, so that the key is on no
// command line, and the faults of a configuration line as bytes.
#include <unistd.h>

#include <string>

#include "config_line_reader.h"
#include "provision_log.h"
#include "station_modes.h"
#include "wipe_string.h"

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

bool ReadConfigInput(std::string* input) {
  switch (ReadBoundedLine(STDIN_FILENO, kConfigLineMax, input)) {
    case LineRead::kLine:
      // The line end back, for the line rules; a last line without one
      // is a line all the same.
      input->push_back('\n');
      return true;
    case LineRead::kNothing:
    case LineRead::kTooLong:
      return true;
    case LineRead::kNotOwnTerminal:
      TellNotOwnTerminal();
      break;
    case LineRead::kFailed:
    case LineRead::kInterrupted:
      break;
  }
  WipeString(input);
  return false;
}

std::string ConfigLineFault(const std::string& input, std::string* line) {
  if (input.empty()) return "lines";
  const size_t end = input.find('\n');
  std::string text = input.substr(0, end);
  DropCarriageReturn(&text);
  if (text.size() > kConfigLineMax) return "too-long";
  if (end != std::string::npos && end + 1 < input.size()) return "lines";
  size_t commas = 0;
  for (const char c : text) {
    if (IsControlByte(c)) return "bad-byte";
    if (c == ',') ++commas;
  }
  if (commas != 5) return "field-count";
  *line = text;
  return std::string();
}

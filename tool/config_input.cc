// The configuration string from standard input, so that the key is on no
// command line, and the faults of a configuration line as bytes.
#include <iostream>
#include <string>

#include "station_modes.h"

namespace {

// The line end: LF, or CR LF. A last line may come without it, and then a
// CR that ends it is still part of the line end.
void DropCarriageReturn(std::string* line) {
  if (!line->empty() && line->back() == '\r') line->pop_back();
}

bool IsControlByte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f;
}

}  // namespace

std::string ReadConfigLine() {
  std::string line;
  if (!std::getline(std::cin, line)) return std::string();
  DropCarriageReturn(&line);
  return line;
}

bool ReadConfigInput(std::string* input) {
  // The line, CR LF, and one byte more.
  char buffer[kConfigLineMax + 3];
  std::cin.read(buffer, sizeof(buffer));
  if (std::cin.bad()) return false;
  input->assign(buffer, static_cast<size_t>(std::cin.gcount()));
  return true;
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

// "-c": the write's checks without the write.
#include <string.h>

#include <iostream>
#include <string>

#include "product_table.h"
#include "station_modes.h"

namespace {

int Refused(const std::string& word, const std::string& reason) {
  std::cout << word << ": " << reason << ", Check NVRAM Failed\n";
  return 1;
}

// The text beside a reason word of ConfigLineFault.
const char* LineFaultText(const std::string& word) {
  if (word == "too-long") return "Line Too Long";
  if (word == "lines") return "Not One Line";
  if (word == "bad-byte") return "Control Byte";
  return "Not Six Fields";
}

// Prints the check's answer on standard output and returns its status.
int Check(const char* word, const char* data) {
  std::string input;
  if (strcmp(data, "-") != 0) {
    input = std::string(data) + "\n";
  } else if (!ReadConfigInput(&input)) {
    input.clear();  // unreadable: no line
  }
  std::string config;
  const std::string fault = ConfigLineFault(input, &config);
  if (!fault.empty()) return Refused(fault, LineFaultText(fault));
  PRODUCT_TYPE_T type;
  if (!ProductTypeFromWord(word, &type)) {
    return Refused("product", "Unknown Product");
  }
  std::string reason;
  if (!MatchesProductPattern(type, config.c_str(), &reason)) {
    if (!reason.empty()) {
      std::cout << reason << "Parse Regex Error, Check NVRAM Failed\n";
      return 1;
    }
    const std::string field = FirstFailingField(type, config);
    // Six fields that each pass their rule match the pattern: a field
    // always fails here.
    return Refused(field.empty() ? "serial" : field, "Regex Not Match");
  }
  std::string field;
  if (!FieldsWouldBeWritten(config.c_str(), &reason, &field)) {
    return Refused(field, reason);
  }
  std::cout << "Check NVRAM Success\n";
  return 0;
}

}  // namespace

int DoCheck(const char* word, const char* data) {
  return AnswerStatus(Check(word, data));
}

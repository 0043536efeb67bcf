// "-c": the write's checks without the write.
#include <string.h>

#include <string>

#include "product_table.h"
#include "station_modes.h"
#include "tool_output.h"

namespace {

int Refused(const std::string& word, const std::string& reason,
            std::string* reason_word) {
  ToolPrintf("%s: %s, Check NVRAM Failed\n", word.c_str(), reason.c_str());
  *reason_word = word;
  return 1;
}

// The text beside a reason word of ConfigLineFault.
const char* LineFaultText(const std::string& word) {
  if (word == "too-long") return "Line Too Long";
  if (word == "lines") return "Not One Line";
  if (word == "bad-byte") return "Control Byte";
  return "Not Six Fields";
}

}  // namespace

int DoCheck(const char* word, const char* data) {
  std::string input;
  if (strcmp(data, "-") != 0) {
    input = std::string(data) + "\n";
  } else if (!ReadConfigInput(&input)) {
    input.clear();  // unreadable: no line
  }
  std::string reason_word;
  return CheckConfigInput(word, input, &reason_word);
}

int CheckConfigInput(const char* word, const std::string& input,
                     std::string* reason_word) {
  reason_word->clear();
  std::string config;
  const std::string fault = ConfigLineFault(input, &config);
  if (!fault.empty()) {
    return Refused(fault, LineFaultText(fault), reason_word);
  }
  return CheckConfigLine(word, config, reason_word);
}

int CheckConfigLine(const char* word, const std::string& config,
                    std::string* reason_word) {
  reason_word->clear();
  PRODUCT_TYPE_T type;
  if (!ProductTypeFromWord(word, &type)) {
    return Refused("product", "Unknown Product", reason_word);
  }
  std::string reason;
  if (!MatchesProductPattern(type, config.c_str(), &reason)) {
    if (!reason.empty()) {
      ToolPrintf("%sParse Regex Error, Check NVRAM Failed\n", reason.c_str());
      return 1;
    }
    const std::string field = FirstFailingField(type, config);
    // Six fields that each pass their rule match the pattern: a field
    // always fails here.
    return Refused(field.empty() ? "serial" : field, "Regex Not Match",
                   reason_word);
  }
  std::string field;
  if (!FieldsWouldBeWritten(config.c_str(), &reason, &field)) {
    return Refused(field, reason, reason_word);
  }
  ToolPrintf("Check NVRAM Success\n");
  return 0;
}

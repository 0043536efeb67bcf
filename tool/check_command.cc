// "-c": the write's checks without the write.
#include <string.h>

#include <string>

#include "config_string.h"
#include "product_table.h"
#include "secret_wipe.h"
#include "station_modes.h"
#include "tool_output.h"

namespace {

CheckResult Refused(CheckResult result) {
  ToolPrintf("%s: %s, Check NVRAM Failed\n", result.word.c_str(),
             CheckFaultReason(result).c_str());
  return result;
}

// The fault of a field `name` names.
CheckResult FieldFault(CheckFault fault, const char* name) {
  CheckResult result = FaultResult(fault);
  result.word = name;
  return result;
}

// What the write, given `parsed` with `fault`, would refuse.
CheckResult WriteFault(ConfigFault fault, const ParsedConfig& parsed) {
  switch (fault) {
    case ConfigFault::kNone:
      break;
    case ConfigFault::kFieldCount:
      return FieldFault(CheckFault::kParse, "field-count");
    case ConfigFault::kBtAddress:
      return FieldFault(CheckFault::kParse,
                        FieldRow(ConfigField::kBtAddress).name);
    case ConfigFault::kWifiAddress:
      return FieldFault(CheckFault::kParse,
                        FieldRow(ConfigField::kWifiAddress).name);
    case ConfigFault::kVersionNumber:
      return FieldFault(CheckFault::kParse,
                        FieldRow(ConfigField::kVersion).name);
    case ConfigFault::kVersionRange: {
      CheckResult result = FaultResult(CheckFault::kVersionRange);
      result.version = parsed.verint;
      return result;
    }
  }
  return CheckResult();
}

}  // namespace

CheckResult CheckConfigInput(const char* word, const std::string* text) {
  std::string config;
  const CheckFault fault = ConfigLineFault(text, &config);
  if (fault != CheckFault::kNone) return Refused(FaultResult(fault));
  ParsedConfig parsed;
  CheckResult result = CheckConfigLine(word, config, &parsed);
  WipeString(&config);
  return result;
}

CheckResult CheckConfigLine(const char* word, const std::string& config,
                            ParsedConfig* parsed) {
  PRODUCT_TYPE_T type;
  if (!ProductTypeFromWord(word, &type)) {
    return Refused(FaultResult(CheckFault::kProduct));
  }
  CheckResult result;
  if (!MatchesProductPattern(type, config.c_str(), &result.regex_error)) {
    if (!result.regex_error.empty()) {
      ToolPrintf("%sParse Regex Error, Check NVRAM Failed\n",
                 result.regex_error.c_str());
      result.fault = CheckFault::kRegexError;
      return result;
    }
    const std::string field = FirstFailingField(type, config);
    // Six fields that each pass their rule match the pattern: a field
    // always fails here.
    return Refused(FieldFault(
        CheckFault::kNoMatch,
        field.empty() ? FieldRow(ConfigField::kSerial).name : field.c_str()));
  }
  result = WriteFault(ParseConfig(config.c_str(), parsed), *parsed);
  if (result.fault != CheckFault::kNone) return Refused(result);
  ToolPrintf("Check NVRAM Success\n");
  return result;
}

namespace {

// Prints the check's answer on standard output and returns its status.
int Check(const char* word, const char* data) {
  std::string text;
  bool have_line = true;
  if (strcmp(data, "-") != 0) {
    text = data;
  } else {
    have_line = ReadConfigInput(&text);
  }
  const CheckResult result =
      CheckConfigInput(word, have_line ? &text : nullptr);
  WipeString(&text);
  return result.fault == CheckFault::kNone ? 0 : 1;
}

}  // namespace

int DoCheck(const char* word, const char* data) {
  return AnswerStatus(Check(word, data));
}

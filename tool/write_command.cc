// The write command of "-w": checks the configuration string against its
// product's pattern and, on a match, writes its fields.
#include <regex>
#include <string>

#include "config_string.h"
#include "front_end.h"
#include "tool_output.h"

namespace {

// The pattern and the size text, both without a line end. Reads like
// leftover debug output, but stations parse the pattern and this text byte
// for byte: it stays.
void PrintPattern(PRODUCT_TYPE_T type) {
  ToolPrintf("%s", ProductPatternText(type).c_str());
  const int lsize = sizeof(unsigned int);
  ToolPrintf("unsigned int size %d", lsize);
}

// The status text that ends a write that was made, or refused by the split.
WriteOutcome EndWrite(WriteOutcome outcome) {
  switch (outcome) {
    case WriteOutcome::kWritten:
      ToolPrintf("Write NVRAM Success\n");
      break;
    case WriteOutcome::kFailed:
    case WriteOutcome::kRefused:
      ToolPrintf("Write NVRAM Failed\n");
      break;
    case WriteOutcome::kStopped:
      break;
  }
  return outcome;
}

}  // namespace

void DoWrite(PRODUCT_TYPE_T type, const char* data) {
  WriteChecked(type, data, nullptr);
}

WriteOutcome WriteChecked(PRODUCT_TYPE_T type, const char* data,
                          bool (*stop)()) {
  bool foundmatch = false;
  try {
    PrintPattern(type);
    foundmatch = SearchProductPattern(type, data);
  } catch (const std::regex_error& e) {
    ToolPrintf("%sParse Regex Error, Write NVRAM Failed\n", e.what());
    return WriteOutcome::kRefused;
  }
  if (!foundmatch) {
    ToolPrintf("Regex Not Match, Write NVRAM Failed\n");
    return WriteOutcome::kRefused;
  }
  ParsedConfig parsed;
  const ConfigFault fault = ParseConfig(data, &parsed);
  return EndWrite(WriteParsed(parsed, fault, stop));
}

WriteOutcome WriteCheckedFields(PRODUCT_TYPE_T type, const ParsedConfig& parsed,
                                bool (*stop)()) {
  PrintPattern(type);
  return EndWrite(WriteParsed(parsed, ConfigFault::kNone, stop));
}

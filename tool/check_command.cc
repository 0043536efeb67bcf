// "-c": the write's checks without the write.
#include <string.h>

#include <iostream>
#include <string>

#include "product_table.h"
#include "station_modes.h"

namespace {

int Refused(const std::string& reason) {
  std::cout << reason << ", Check NVRAM Failed\n";
  return 1;
}

}  // namespace

int DoCheck(const char* word, const char* data) {
  const std::string config =
      strcmp(data, "-") == 0 ? ReadConfigLine() : std::string(data);
  PRODUCT_TYPE_T type;
  if (!ProductTypeFromWord(word, &type)) return Refused("Unknown Product");
  std::string reason;
  if (!MatchesProductPattern(type, config.c_str(), &reason)) {
    return Refused(reason.empty() ? "Regex Not Match"
                                  : reason + "Parse Regex Error");
  }
  if (!FieldsWouldBeWritten(config.c_str(), &reason)) return Refused(reason);
  std::cout << "Check NVRAM Success\n";
  return 0;
}

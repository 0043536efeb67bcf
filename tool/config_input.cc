// The configuration string from standard input, so that the key is on no
// command line.
#include <iostream>
#include <string>

#include "station_modes.h"

std::string ReadConfigLine() {
  std::string line;
  if (!std::getline(std::cin, line)) return std::string();
  return line;
}

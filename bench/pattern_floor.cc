// The pattern floor: a process that does nothing but what validating one
// configuration string takes. It compiles the pattern given as its first
// argument with the standard library's ECMAScript engine on the tool's
// traits, searches its second argument with it, and exits 0 on a match, 1
// otherwise.
#include <regex>
#include <string>

#include "byte_regex_traits.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const ByteRegex re(std::string(argv[1]), ByteRegex::ECMAScript);
  return std::regex_search(argv[2], re) ? 0 : 1;
}

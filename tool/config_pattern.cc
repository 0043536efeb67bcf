// The configuration string's patterns on the regular-expression engine: the
// one source that compiles and searches them, and so the one that holds the
// engine's templates. It is built for speed where the rest of the front end
// is built for size (CMakeLists.txt): compiling a pattern is most of a
// check's and a write's instructions.
#include <memory>
#include <regex>
#include <string>

#include "config_string.h"

PatternRegex CompilePattern(const std::string& pattern) {
  return PatternRegex(pattern, PatternRegex::ECMAScript);
}

bool SearchProductPattern(PRODUCT_TYPE_T type, const char* data) {
  // Taking the automaton apart would cost a twentieth of building it, and
  // a command ends soon after its one search: the pattern is left standing
  // until the next search takes its place (it is never searched again).
  static auto* const standing = new std::unique_ptr<PatternRegex>();
  *standing =
      std::make_unique<PatternRegex>(CompilePattern(ProductPatternText(type)));
  return std::regex_search(data, **standing);
}

bool WholeMatchesRule(const std::string& rule, const std::string& text) {
  if (text.find('\0') != std::string::npos) return false;
  return std::regex_search(text.c_str(), CompilePattern("^(?:" + rule + ")$"));
}

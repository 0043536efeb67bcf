// The tool's regex traits against the standard library's default traits:
// the check accepts exactly the strings the standard engine on its default
// traits accepts, for every product, on strings at each pattern's edges and
// on seeded random edits of valid strings; patterns beyond the tool's (named
// classes, equivalence classes, case folding, bad syntax) compile, match and
// fail alike, digits have the same values, collating element names name the
// same characters; and building a pattern asks the locale's collation
// nothing.
#include "byte_regex_traits.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <locale>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "expected_text.h"
#include "identity.h"
#include "serial_forms.h"
#include "station_modes.h"

namespace nvram_test {
namespace {

// `text` with every byte outside printable ASCII as \xHH.
std::string Escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7f && b != '\\') {
      out.push_back(c);
    } else {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02x", b);
      out += hex;
    }
  }
  return out;
}

// Product `type`'s pattern on the standard engine with its default traits.
const std::regex& StandardPattern(int type) {
  static const std::vector<std::regex>* const patterns = [] {
    auto* built = new std::vector<std::regex>();
    for (int i = 0; i < kProductCount; ++i) {
      built->emplace_back(PatternText(i), std::regex::ECMAScript);
    }
    return built;
  }();
  return (*patterns)[static_cast<size_t>(type)];
}

// Whether the check's pattern match and the standard engine's agree on
// `config`; on a disagreement, says so with the product and the string.
::testing::AssertionResult SameAcceptance(int type, const std::string& config) {
  std::string error;
  const bool ours = MatchesProductPattern(static_cast<PRODUCT_TYPE_T>(type),
                                          config.c_str(), &error);
  const bool standard =
      std::regex_search(config.c_str(), StandardPattern(type));
  if (!error.empty()) {
    return ::testing::AssertionFailure()
           << kProductWords[type] << ": the pattern did not build: " << error;
  }
  if (ours != standard) {
    return ::testing::AssertionFailure()
           << kProductWords[type] << ": the check "
           << (ours ? "takes" : "refuses") << ", the standard engine "
           << (standard ? "takes" : "refuses") << " \"" << Escaped(config)
           << "\"";
  }
  return ::testing::AssertionSuccess();
}

std::string Joined(const std::vector<std::string>& fields) {
  std::string text;
  for (size_t i = 0; i < fields.size(); ++i) {
    text += (i == 0 ? "" : ",") + fields[i];
  }
  return text;
}

std::vector<std::string> Split(const ConfigFields& f) {
  return {f.sn, f.ver, f.bt, f.wifi, f.flag, f.key};
}

std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Letters alternately lower and upper case.
std::string Mixed(std::string text) {
  bool upper = false;
  for (char& c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      c = upper ? Upper(std::string(1, c))[0] : Lower(std::string(1, c))[0];
      upper = !upper;
    }
  }
  return text;
}

// Product `type`'s serial number with `count` characters after its prefix.
std::string Serial(int type, int count) {
  const nvram_fuzz::SerialForm& form = nvram_fuzz::kSerialForms[type];
  std::string sn = form.prefix;
  for (int i = 0; i < count; ++i) {
    sn.push_back(form.alnum && i % 2 == 1 ? 'z'
                                          : static_cast<char>('0' + i % 10));
  }
  return sn;
}

// The strings at the edges of product `type`'s pattern, from its valid
// string `valid`.
std::vector<std::string> EdgeStrings(int type, const ConfigFields& valid) {
  const std::vector<std::string> fields = Split(valid);
  const std::string config = Joined(fields);
  std::vector<std::string> edges = {config, "", ",,,,,", config + config};
  auto with_field = [&](size_t i, const std::string& text) {
    std::vector<std::string> changed = fields;
    changed[i] = text;
    return Joined(changed);
  };
  // Serial lengths at and beside each bound.
  const nvram_fuzz::SerialForm& form = nvram_fuzz::kSerialForms[type];
  for (const int count : {form.min_digits - 1, form.min_digits, form.max_digits,
                          form.max_digits + 1}) {
    edges.push_back(with_field(0, Serial(type, count)));
  }
  // Every field a character short and a character long, and left out.
  for (size_t i = 0; i < fields.size(); ++i) {
    const std::string& field = fields[i];
    edges.push_back(with_field(i, field.substr(0, field.size() - 1)));
    edges.push_back(with_field(i, field + field.back()));
    edges.push_back(with_field(i, field.substr(1)));
    edges.push_back(with_field(i, ""));
    std::vector<std::string> fewer = fields;
    fewer.erase(fewer.begin() + static_cast<std::ptrdiff_t>(i));
    edges.push_back(Joined(fewer));
  }
  // Upper, lower and mixed case, whole and field by field.
  for (std::string (*change)(std::string) : {Upper, Lower, Mixed}) {
    edges.push_back(change(config));
    for (size_t i = 0; i < fields.size(); ++i) {
      edges.push_back(with_field(i, change(fields[i])));
    }
  }
  // Other separators, for each comma and each address colon in turn.
  for (const char separator : {';', ' ', '.', '\t', ':', '-', '\n'}) {
    for (size_t at = config.find(','); at != std::string::npos;
         at = config.find(',', at + 1)) {
      std::string changed = config;
      changed[at] = separator;
      edges.push_back(changed);
    }
    for (const size_t i : {size_t{2}, size_t{3}}) {
      std::string address = fields[i];
      address[2] = separator;
      edges.push_back(with_field(i, address));
    }
  }
  // Something after the string, or before it.
  for (const std::string more :
       {",", " ", ",x", ",0", "\n", "\r", "\r\n", "\x80", "\xff", ",,"}) {
    edges.push_back(config + more);
    edges.push_back(more + config);
  }
  // Another product's serial number, and this one's in another's place.
  for (int other = 0; other < kProductCount; ++other) {
    const nvram_fuzz::SerialForm& them = nvram_fuzz::kSerialForms[other];
    edges.push_back(with_field(0, Serial(other, them.min_digits)));
    edges.push_back(with_field(0, Serial(other, them.max_digits)));
  }
  // Versions at the edges of the six digits and of the written window.
  for (const std::string version :
       {"000000", "100000", "100001", "999998", "999999", "99999", "1000000",
        "12345a", "+12345", "-12345", " 12345", "\xef\xbc\x91\xef\xbc\x92"}) {
    edges.push_back(with_field(1, version));
  }
  // Addresses, flag and key with a byte no rule holds.
  for (size_t i = 2; i < fields.size(); ++i) {
    for (const char bad : {'g', 'G', ' ', ':', '\x80', '\x9b', '\xc2'}) {
      std::string changed = fields[i];
      changed[changed.size() / 2] = bad;
      edges.push_back(with_field(i, changed));
    }
  }
  return edges;
}

TEST(ByteRegexTraitsAcceptance, EdgeStringsAsTheStandardEngine) {
  for (int type = 0; type < kProductCount; ++type) {
    for (const int seed : {1, 2, 3}) {
      const Identity id = MakeIdentity(seed, static_cast<PRODUCT_TYPE_T>(type));
      for (const std::string& config : EdgeStrings(type, id.Fields())) {
        EXPECT_TRUE(SameAcceptance(type, config));
      }
    }
  }
}

// The valid strings themselves are taken: the comparison above is not
// between two engines that refuse everything.
TEST(ByteRegexTraitsAcceptance, ValidStringsAreTaken) {
  for (int type = 0; type < kProductCount; ++type) {
    const std::string config =
        MakeIdentity(7, static_cast<PRODUCT_TYPE_T>(type)).ConfigString();
    std::string error;
    EXPECT_TRUE(MatchesProductPattern(static_cast<PRODUCT_TYPE_T>(type),
                                      config.c_str(), &error))
        << kProductWords[type] << ": " << config;
    EXPECT_EQ(error, "");
  }
}

// A valid string of each product under one to four random edits: a byte
// inserted, deleted or replaced (bytes the rules hold, separators, controls
// and bytes above 0x7f), or a span repeated. The seed is fixed; a failure
// names it with the edit's number.
TEST(ByteRegexTraitsAcceptance, RandomEditsAsTheStandardEngine) {
  constexpr unsigned kSeed = 48031;
  constexpr int kEditsPerProduct = 3000;
  static const char kBytes[] =
      "0123456789abcdefABCDEFgzGZ,:- ;.\t\r\n\x01\x1b\x7f\x80\x9b\xc2\xff";
  std::mt19937 random(kSeed);
  auto below = [&random](size_t bound) {
    return std::uniform_int_distribution<size_t>(0, bound - 1)(random);
  };
  int taken = 0;
  for (int type = 0; type < kProductCount; ++type) {
    for (int n = 0; n < kEditsPerProduct; ++n) {
      std::string config =
          MakeIdentity(n, static_cast<PRODUCT_TYPE_T>(type)).ConfigString();
      const size_t edits = 1 + below(4);
      for (size_t e = 0; e < edits; ++e) {
        const size_t at = below(config.size() + 1);
        char byte = kBytes[below(sizeof kBytes - 1)];
        if (below(8) == 0) byte = static_cast<char>(1 + below(255));
        switch (below(5)) {
          case 0:
            config.insert(at, 1, byte);
            break;
          case 1:
            if (at < config.size()) config.erase(at, 1);
            break;
          case 2:
            if (at < config.size()) config[at] = byte;
            break;
          case 3:
            config.insert(at, config.substr(at, below(8)));
            break;
          default:  // the edit a station's typo makes: a case changed
            if (at < config.size()) config[at] = Upper(config.substr(at, 1))[0];
            break;
        }
      }
      const ::testing::AssertionResult same = SameAcceptance(type, config);
      EXPECT_TRUE(same) << "seed " << kSeed << ", product " << type << ", edit "
                        << n;
      if (!same) return;
      std::string error;
      if (MatchesProductPattern(static_cast<PRODUCT_TYPE_T>(type),
                                config.c_str(), &error)) {
        ++taken;
      }
    }
  }
  // Some edits keep a string valid (a case change in a hexadecimal field):
  // both answers occur.
  EXPECT_GT(taken, 0);
  EXPECT_LT(taken, kProductCount * kEditsPerProduct);
}

// Patterns that use what the product patterns do not - classes, equivalence
// classes, collating elements, case folding, escapes in other bases - match
// each byte as on the default traits. (Not a range under icase and collate
// at once: there the library gives its own traits a case-folding range test
// that no other traits get.)
TEST(ByteRegexTraits, OtherPatternsMatchEachByteAlike) {
  struct Case {
    const char* pattern;
    std::regex::flag_type flags;
  };
  const Case cases[] = {
      {"[0-9a-fA-F-]", std::regex::ECMAScript},
      {"[^0-9]", std::regex::ECMAScript},
      {"\\d", std::regex::ECMAScript},
      {"\\w", std::regex::ECMAScript},
      {"\\s", std::regex::ECMAScript},
      {"[\\D]", std::regex::ECMAScript},
      {"[^\\W]", std::regex::ECMAScript},
      {"[[:alpha:]]", std::regex::ECMAScript},
      {"[[:xdigit:][:punct:]]", std::regex::ECMAScript},
      {"[^[:space:]]", std::regex::ECMAScript},
      {"[[=a=]]", std::regex::ECMAScript},
      {"[[=Z=]x]", std::regex::ECMAScript},
      {"[[.hyphen.]a]", std::regex::ECMAScript},
      {"[a-f]", std::regex::ECMAScript | std::regex::icase},
      {"[A-F]", std::regex::ECMAScript | std::regex::collate},
      {"q", std::regex::ECMAScript | std::regex::icase},
      {"\\x41|\\u0062|\\0", std::regex::ECMAScript},
      {"a{1}|\\b", std::regex::ECMAScript},
      {".", std::regex::ECMAScript},
  };
  for (const Case& c : cases) {
    ByteRegex ours;
    std::regex standard;
    ASSERT_NO_THROW(ours.assign(c.pattern, c.flags)) << c.pattern;
    ASSERT_NO_THROW(standard.assign(c.pattern, c.flags)) << c.pattern;
    for (int b = 0; b < 256; ++b) {
      const std::string text(1, static_cast<char>(b));
      EXPECT_EQ(std::regex_search(text, ours),
                std::regex_search(text, standard))
          << c.pattern << " on \\x" << std::hex << b;
    }
  }
}

// A pattern the engine cannot build fails with the same code and text.
TEST(ByteRegexTraits, BadPatternsFailAlike) {
  const char* const patterns[] = {
      "[z-a]", "(",           ")",           "[0-9",     "a{2,1}", "a{", "*",
      "\\",    "[[:bogus:]]", "[[.bogus.]]", "[[=ab=]]", "(?<x)",  "\\9"};
  for (const char* pattern : patterns) {
    std::string ours = "built", standard = "built";
    int ours_code = -1, standard_code = -1;
    try {
      ByteRegex built(pattern, ByteRegex::ECMAScript);
    } catch (const std::regex_error& e) {
      ours = e.what();
      ours_code = e.code();
    }
    try {
      std::regex built(pattern, std::regex::ECMAScript);
    } catch (const std::regex_error& e) {
      standard = e.what();
      standard_code = e.code();
    }
    EXPECT_EQ(ours, standard) << pattern;
    EXPECT_EQ(ours_code, standard_code) << pattern;
  }
}

// Every collating element name the default traits know names the same
// character on ours, and what is no name (a prefix, another case, a name
// with more after it, an embedded NUL) names none on either. The default
// traits' answers to the names cover all 128 ASCII characters, so the list
// is theirs whole.
TEST(ByteRegexTraits, CollatingNamesAsTheDefaultTraits) {
  // The names as the default traits spell them, one blank after each.
  const std::string names =
      "NUL SOH STX ETX EOT ENQ ACK alert backspace tab newline vertical-tab "
      "form-feed carriage-return SO SI DLE DC1 DC2 DC3 DC4 NAK SYN ETB CAN "
      "EM SUB ESC IS4 IS3 IS2 IS1 space exclamation-mark quotation-mark "
      "number-sign dollar-sign percent-sign ampersand apostrophe "
      "left-parenthesis right-parenthesis asterisk plus-sign comma hyphen "
      "period slash zero one two three four five six seven eight nine colon "
      "semicolon less-than-sign equals-sign greater-than-sign question-mark "
      "commercial-at A B C D E F G H I J K L M N O P Q R S T U V W X Y Z "
      "left-square-bracket backslash right-square-bracket circumflex "
      "underscore grave-accent a b c d e f g h i j k l m n o p q r s t u v w "
      "x y z left-curly-bracket vertical-line right-curly-bracket tilde DEL";
  const ByteRegexTraits ours;
  const std::regex_traits<char> standard;
  std::string named;
  for (size_t at = 0; at < names.size();) {
    const size_t blank = names.find(' ', at);
    const std::string text = names.substr(at, blank - at);
    at = blank == std::string::npos ? names.size() : blank + 1;
    const std::string expected =
        standard.lookup_collatename(text.begin(), text.end());
    ASSERT_EQ(expected.size(), 1u) << text;
    named += expected;
    EXPECT_EQ(ours.lookup_collatename(text.begin(), text.end()), expected)
        << text;
  }
  std::string ascii;
  for (int c = 0; c < 128; ++c) ascii.push_back(static_cast<char>(c));
  EXPECT_EQ(named, ascii);

  const std::string not_names[] = {"",
                                   "NU",
                                   "NULL",
                                   "nul",
                                   "Del",
                                   "DELx",
                                   "DEL ",
                                   " DEL",
                                   "a-",
                                   "hyphen-minus",
                                   "tildes",
                                   std::string("DEL\0", 4),
                                   std::string("a\0", 2),
                                   "\x7f"};
  for (const std::string& text : not_names) {
    EXPECT_EQ(standard.lookup_collatename(text.begin(), text.end()), "")
        << Escaped(text);
    EXPECT_EQ(ours.lookup_collatename(text.begin(), text.end()), "")
        << Escaped(text);
  }
}

// A digit's value in each base the engine reads, and no value for a byte
// that is no digit of the base, as on the default traits.
TEST(ByteRegexTraits, DigitValuesAsTheDefaultTraits) {
  const ByteRegexTraits ours;
  const std::regex_traits<char> standard;
  for (const int radix : {8, 10, 16}) {
    for (int b = 0; b < 256; ++b) {
      const char c = static_cast<char>(b);
      EXPECT_EQ(ours.value(c, radix), standard.value(c, radix))
          << "base " << radix << ", byte " << b;
    }
  }
}

// A collation facet that counts its sort keys.
class CountingCollate : public std::collate<char> {
 public:
  explicit CountingCollate(int* keys) : keys_(keys) {}

 protected:
  string_type do_transform(const char* low, const char* high) const override {
    ++*keys_;
    return std::collate<char>::do_transform(low, high);
  }

 private:
  int* keys_;
};

// Building and searching a product pattern asks the collation for no key;
// on the default traits it asks for one per byte of each bracket
// expression, so the count is seen where it is made.
TEST(ByteRegexTraits, BuildsWithoutTheLocalesCollation) {
  int keys = 0;
  const std::locale counting(std::locale::classic(),
                             new CountingCollate(&keys));
  const std::string config = MakeIdentity(3).ConfigString();

  std::regex standard;
  standard.imbue(counting);
  standard.assign(PatternText(PRODUCT_TYPE_CDM), std::regex::ECMAScript);
  EXPECT_TRUE(std::regex_search(config, standard));
  EXPECT_GE(keys, 256);

  keys = 0;
  ByteRegex ours;
  ours.imbue(counting);
  ours.assign(PatternText(PRODUCT_TYPE_CDM), ByteRegex::ECMAScript);
  EXPECT_TRUE(std::regex_search(config, ours));
  EXPECT_EQ(keys, 0);
}

}  // namespace
}  // namespace nvram_test

// The character traits the tool's regular expressions are compiled with:
// the standard library's own, with collation by byte value.
//
// The configuration-string patterns hold literal bytes, plain ranges and
// repeat counts: no character class, equivalence class, collating element or
// case folding. The standard traits still consult the locale for every one of
// the 256 bytes of each bracket expression while the engine prepares it (a
// collation key through strxfrm and a class test through the ctype facet,
// each after a facet look-up), and parse every digit of a repeat count
// through a string stream. Here the collation of a byte is the byte itself,
// a class test of no class answers at once, and a digit's value is its
// place in the digit sequence. Everything else - the grammar, the classes
// that a pattern does name, the locale the engine scans with and the error
// texts - is the standard traits' own, so a pattern compiles, matches and
// fails exactly as with std::regex in the "C" locale the tool runs in; but
// for a range under the icase and collate flags together, which the library
// folds case in only for its own traits.
#ifndef NVRAM_HELPER_BYTE_REGEX_TRAITS_H_
#define NVRAM_HELPER_BYTE_REGEX_TRAITS_H_

#include <regex>
#include <string>

class ByteRegexTraits : public std::regex_traits<char> {
 public:
  // The sort key of a sequence: its bytes.
  template <typename ForwardIterator>
  string_type transform(ForwardIterator first, ForwardIterator last) const {
    return string_type(first, last);
  }

  // The primary sort key: the bytes with ASCII letters in lower case, the
  // key the standard traits give in the "C" locale, where collation is by
  // byte value and only A-Z have another case.
  template <typename ForwardIterator>
  string_type transform_primary(ForwardIterator first,
                                ForwardIterator last) const {
    string_type key(first, last);
    for (char& c : key) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
  }

  // Whether `c` belongs to class `mask`; the empty class holds no byte and
  // is answered without the locale. Any class a pattern names is the
  // standard traits' question.
  bool isctype(char_type c, char_class_type mask) const {
    if (mask == char_class_type()) return false;
    return std::regex_traits<char>::isctype(c, mask);
  }

  // The value of digit `c` in base `radix` (8, 10 or 16), or -1 when `c` is
  // no digit of that base.
  static int value(char_type c, int radix) {
    int digit = -1;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    }
    return digit < radix ? digit : -1;
  }
};

// A regular expression over bytes with the traits above.
using ByteRegex = std::basic_regex<char, ByteRegexTraits>;

#endif  // NVRAM_HELPER_BYTE_REGEX_TRAITS_H_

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

#include <string.h>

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

  // The character that collating element `[first, last)` names ("NUL" to
  // "DEL", the names of the 128 ASCII characters that the standard traits
  // know), or an empty text when it names none, as the standard traits
  // answer. The names are one constant text: the standard traits keep them
  // as 128 pointers, which a position-independent program relocates as it
  // starts, 4 KiB of the device's load with their relocations.
  template <typename ForwardIterator>
  string_type lookup_collatename(ForwardIterator first,
                                 ForwardIterator last) const {
    const string_type name(first, last);
    const char* known = kCollateNames;
    for (int c = 0; c < kCollateNameCount; ++c, known += strlen(known) + 1) {
      if (name == known) return string_type(1, static_cast<char_type>(c));
    }
    return string_type();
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

 private:
  // The names of characters 0 to 127, in order, each ended by a NUL.
  static constexpr int kCollateNameCount = 128;
  static constexpr char kCollateNames[] =
      "NUL\0SOH\0STX\0ETX\0EOT\0ENQ\0ACK\0alert\0backspace\0tab\0newline\0"
      "vertical-tab\0form-feed\0carriage-return\0SO\0SI\0DLE\0DC1\0DC2\0DC3\0"
      "DC4\0NAK\0SYN\0ETB\0CAN\0EM\0SUB\0ESC\0IS4\0IS3\0IS2\0IS1\0space\0"
      "exclamation-mark\0quotation-mark\0number-sign\0dollar-sign\0"
      "percent-sign\0ampersand\0apostrophe\0left-parenthesis\0"
      "right-parenthesis\0asterisk\0plus-sign\0comma\0hyphen\0period\0slash\0"
      "zero\0one\0two\0three\0four\0five\0six\0seven\0eight\0nine\0colon\0"
      "semicolon\0less-than-sign\0equals-sign\0greater-than-sign\0"
      "question-mark\0commercial-at\0A\0B\0C\0D\0E\0F\0G\0H\0I\0J\0K\0L\0M\0N\0"
      "O\0P\0Q\0R\0S\0T\0U\0V\0W\0X\0Y\0Z\0left-square-bracket\0backslash\0"
      "right-square-bracket\0circumflex\0underscore\0grave-accent\0a\0b\0c\0d\0"
      "e\0f\0g\0h\0i\0j\0k\0l\0m\0n\0o\0p\0q\0r\0s\0t\0u\0v\0w\0x\0y\0z\0"
      "left-curly-bracket\0vertical-line\0right-curly-bracket\0tilde\0DEL";
};

// A regular expression over bytes with the traits above.
using ByteRegex = std::basic_regex<char, ByteRegexTraits>;

#endif  // NVRAM_HELPER_BYTE_REGEX_TRAITS_H_

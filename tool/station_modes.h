// The tool's modes for stations and device scripts, beside "-r" and "-w":
// a configuration string read from standard input ("-"), the check-only
// mode "-c" and the one-field query "-g". Unlike "-r" and "-w", "-c" and
// "-g" answer with their exit status too.
#ifndef NVRAM_HELPER_STATION_MODES_H_
#define NVRAM_HELPER_STATION_MODES_H_

#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <system_error>

#include "front_end.h"

// The longest configuration line "-c" accepts, in bytes, its line end not
// counted. Every product's pattern admits far less.
constexpr size_t kConfigLineMax = 4096;

// The configuration string given to "-w" as "-": one line of standard
// input (ReadBoundedLine, kConfigLineMax), its line end (LF, or CR LF)
// dropped; nothing after the first LF is read. A line over the bound is
// the bytes read, one more than it allows, which the pattern refuses.
// Empty when standard input is empty or cannot be read (an error after
// part of a line included), and when it is a terminal that the process
// does not own, which is not read (one line on standard error says so).
std::string ReadConfigLine();

// The configuration string given to "-c" as "-": one line of standard
// input (ReadBoundedLine, kConfigLineMax) with a LF after it, the bytes
// read of a line over the bound without one, nothing for end of file
// before any byte: what ConfigLineFault takes. Nothing after the first LF
// is read. False when standard input cannot be read (an error after part
// of a line included, nothing kept), and when it is a terminal that the
// process does not own, which is not read (one line on standard error says
// so).
bool ReadConfigInput(std::string* input);

// The faults of a configuration line as bytes, before any product's rules:
// `input` is the line with its line end ("-" gives it so; a command-line
// string gets a LF). Returns the reason word of the first fault, in this
// order: "too-long" (more than kConfigLineMax bytes before the line end),
// "lines" (no line at all, or text after the first line end), "bad-byte"
// (a control byte, NUL included; a CR just before the line end is part of
// the line end), "field-count" (not six comma-separated fields). Empty
// when there is none; then `*line` holds the line without its line end.
std::string ConfigLineFault(const std::string& input, std::string* line);

// Checks `data` against the pattern of product `type`, printing nothing.
// False when it does not match, or when the pattern cannot be built: then
// `*regex_error` holds the regex library's message.
bool MatchesProductPattern(PRODUCT_TYPE_T type, const char* data,
                           std::string* regex_error);

// The first of the six fields of `data` (split at every comma) that fails
// its rule in product `type`'s pattern, by the name "-g" gives it:
// "serial", "version", "bt-address", "wifi-address", "flag" or "key".
// "field-count" when `data` does not have six fields, empty when every
// field passes. For six fields, empty exactly when the pattern matches.
std::string FirstFailingField(PRODUCT_TYPE_T type, const std::string& data);

// Why WriteNVRAM writes nothing, in the order it checks.
enum class ConfigFault {
  kNone,
  kFieldCount,     // fewer than six fields (empty ones skipped)
  kBtAddress,      // fewer than six groups
  kWifiAddress,    // fewer than six groups
  kVersionNumber,  // no number, or too large for an unsigned long
  kVersionRange,   // outside 100001 to 999998
};

constexpr int kAddressSize = 6;

// A configuration string split and converted as WriteNVRAM writes it.
struct ParsedConfig {
  std::string sn, btmac, wifimac, flag, key;
  unsigned char bt[kAddressSize] = {};
  unsigned char wifi[kAddressSize] = {};
  uint32_t verint = 0;
};

// Splits `data` and converts its addresses and version, printing nothing:
// the first fault, or kNone with every member of `*parsed` set. The one
// validation of the fields that WriteNVRAM and "-c" share.
ConfigFault ParseConfig(const char* data, ParsedConfig* parsed);

// The checks WriteNVRAM makes before its first write, printing nothing:
// false where it would write nothing, with the reason in `*reason` and the
// field at fault, by its "-g" name or "field-count", in `*field`.
bool FieldsWouldBeWritten(const char* data, std::string* reason,
                          std::string* field);

// Ends the answer of "-c" or "-g", printed on standard output: flushes it,
// and returns `status` when the whole answer was written. When it was not
// (a full disk, a closed descriptor), a script would read a missing answer
// as an empty one: prints "nvram_helper: cannot write the answer: REASON\n"
// on standard error, REASON being the system's text for the error, and
// returns 1.
inline int AnswerStatus(int status) {
  errno = 0;
  if (fflush(stdout) == 0 && ferror(stdout) == 0) return status;
  const int error = errno != 0 ? errno : EIO;
  static_cast<void>(fprintf(stderr,
                            "nvram_helper: cannot write the answer: %s\n",
                            std::generic_category().message(error).c_str()));
  return 1;
}

// A byte that no field of a configuration string holds: a line break, an
// escape or any other control byte, DEL included.
inline bool IsControlByte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f;
}

// "-c <product> <CONFIG_STRING>": every check "-w" makes before its first
// write, and no write. Prints "Check NVRAM Success\n" and returns 0, or
// prints one line "WORD: REASON, Check NVRAM Failed\n" and returns 1. WORD
// is the reason word of the first fault, in this order: those of
// ConfigLineFault, "product" (a word that names no product), then the
// first field that fails its rule (FirstFailingField, FieldsWouldBeWritten).
// REASON is the write's own text where the write has one ("Regex Not
// Match", "Parse Error", "version:N Out Of Range"). A pattern that cannot be
// built prints the regex library's message and "Parse Regex Error, Check
// NVRAM Failed" with no word. `data` "-" is read from standard input. An
// answer that cannot be written fails the check (AnswerStatus).
int DoCheck(const char* word, const char* data);

// DoCheck's checks and answer for `input` as ConfigLineFault takes it:
// returns 0, or 1 with the reason word in `*reason_word` (empty for a
// pattern that cannot be built).
int CheckConfigInput(const char* word, const std::string& input,
                     std::string* reason_word);
// CheckConfigInput for a line that ConfigLineFault has passed: the checks
// after the line rules.
int CheckConfigLine(const char* word, const std::string& config,
                    std::string* reason_word);

// "-g <field>": reads the identity as "-r" does (ReadIdentity) and prints
// the value of one field and a line end, and returns 0. An unknown field
// name (returns 2), an identity that "-r" would report as failed (returns
// 1), a field that holds nothing (returns 1: an all-zero address, or an
// empty serial, flag or key, as a record made afresh holds them), or a
// stored text that holds a control byte (returns 1: "nvram_helper: the
// stored FIELD holds a control byte") prints one line on standard error
// and nothing on standard output. A value that cannot be written returns 1
// (AnswerStatus). The library's own lines are silenced.
int DoGet(const char* field);

// An address's first six bytes as the read report prints them,
// "xx:xx:xx:xx:xx:xx" in lower case.
std::string AddressText(const unsigned char* bits);

#endif  // NVRAM_HELPER_STATION_MODES_H_

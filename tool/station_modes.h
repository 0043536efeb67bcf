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

#include "config_string.h"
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
// input (ReadBoundedLine, kConfigLineMax), its line end not kept, or the
// bytes read of a line over the bound: what ConfigLineFault takes. Nothing
// after the first LF is read. False, with `*text` empty, where there is no
// line: end of file before any byte, standard input cannot be read (an
// error after part of a line included, nothing kept), or it is a terminal
// that the process does not own, which is not read (one line on standard
// error says so).
bool ReadConfigInput(std::string* text);

// The faults of a configuration line as bytes, before any product's rules.
// `text` is the line as given, nothing added: a command-line argument
// whole, or a line as ReadBoundedLine reads it; nullptr where there is no
// line at all. Returns the first fault, in this order: kTooLong (more than
// kConfigLineMax bytes before a line end), kLines (no line, or a LF in the
// text), kBadByte (a control byte, NUL included; a CR that ends the line is
// its line end), kFieldCount (not six comma-separated fields); kNone, with
// `*line` the line without its line end, where there is none.
CheckFault ConfigLineFault(const std::string* text, std::string* line);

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
// is the reason word of the first fault (CheckFault's order): those of
// ConfigLineFault, "product" (a word that names no product), then the
// first field that fails its rule (FirstFailingField) or that the write
// would refuse. REASON is the fault's text (kCheckFaultTexts), the write's
// own where the write has one ("Regex Not Match", "Parse Error",
// "version:N Out Of Range"). A pattern that cannot be built prints the
// regex library's message and "Parse Regex Error, Check NVRAM Failed" with
// no word. `data` "-" is read from standard input. An answer that cannot be
// written fails the check (AnswerStatus).
int DoCheck(const char* word, const char* data);

// DoCheck's checks for `text` as ConfigLineFault takes it, its answer
// printed (ToolPrintf); the result, kNone where the check passed.
CheckResult CheckConfigInput(const char* word, const std::string* text);
// CheckConfigInput for a line that ConfigLineFault has passed: the checks
// after the line rules. Where it passes, `*parsed` holds the fields as the
// write takes them.
CheckResult CheckConfigLine(const char* word, const std::string& config,
                            ParsedConfig* parsed);

// "-g <field>": reads the identity as "-r" does (ReadIdentity) and prints
// the value of one field and a line end, and returns 0. An unknown field
// name (returns 2), an identity that "-r" would report as failed (returns
// 1), a field that holds nothing (returns 1: an all-zero address, or an
// empty serial, flag or key, as a record made afresh holds them), or a
// stored text that holds a byte its field's rule does not allow (returns
// 1: "nvram_helper: the stored FIELD holds a control byte" for a control
// byte, "... holds a byte no write stores" for any other, a byte above 127
// included) prints one line on standard error and nothing on standard
// output. A value that cannot be written returns 1
// (AnswerStatus). The library's own lines are silenced.
int DoGet(const char* field);

#endif  // NVRAM_HELPER_STATION_MODES_H_

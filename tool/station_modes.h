// The tool's modes for stations and device scripts, beside "-r" and "-w":
// a configuration string read from standard input ("-"), the check-only
// mode "-c" and the one-field query "-g". Unlike "-r" and "-w", "-c" and
// "-g" answer with their exit status too.
#ifndef NVRAM_HELPER_STATION_MODES_H_
#define NVRAM_HELPER_STATION_MODES_H_

#include <string>

#include "front_end.h"

// The configuration string given as "-": one line of standard input, its
// line end dropped (text after the first line end is not read). Empty when
// standard input is empty or cannot be read.
std::string ReadConfigLine();

// Checks `data` against the pattern of product `type`, printing nothing.
// False when it does not match, or when the pattern cannot be built: then
// `*regex_error` holds the regex library's message.
bool MatchesProductPattern(PRODUCT_TYPE_T type, const char* data,
                           std::string* regex_error);

// The checks WriteNVRAM makes before its first write, printing nothing:
// false, with the reason in `*reason`, where it would write nothing.
bool FieldsWouldBeWritten(const char* data, std::string* reason);

// "-c <product> <CONFIG_STRING>": every check "-w" makes before its first
// write, and no write. Prints "Check NVRAM Success\n" and returns 0, or
// prints the reason and "Check NVRAM Failed" on one line and returns 1.
// `data` "-" is read from standard input.
int DoCheck(const char* word, const char* data);

// "-g <field>": reads the identity as "-r" does (ReadIdentity) and prints
// the value of one field and a line end, and returns 0. An unknown field
// name (returns 2), an identity that "-r" would report as failed (returns
// 1), or a field that holds nothing (returns 1: an all-zero address, or an
// empty serial, flag or key, as a record made afresh holds them) prints one
// line on standard error and nothing on standard output. The library's own
// lines are silenced.
int DoGet(const char* field);

#endif  // NVRAM_HELPER_STATION_MODES_H_

// The command-line front end of nvram_helper: dispatch, usage text, read
// report, and the write command with its validation and write sequence.
// Everything "-r" and "-w" print goes to standard output; their exit status
// is always 0 and a station tells the outcome by the status text that ends
// the run. The station modes "-c" and "-g" (station_modes.h) answer with
// their exit status too.
#ifndef NVRAM_HELPER_FRONT_END_H_
#define NVRAM_HELPER_FRONT_END_H_

#include <stdint.h>

#include <string>

// Product types, selected by their command-line word. Each one's word and
// pattern are in its row of kProductTable (product_table.h); a new product
// takes the next value, before PRODUCT_TYPE_TOTAL, which counts them.
enum PRODUCT_TYPE_T : uint32_t {
  PRODUCT_TYPE_VORNAK = 0,
  PRODUCT_TYPE_TESSIL = 1,
  PRODUCT_TYPE_BROM = 2,
  PRODUCT_TYPE_PELGAR = 3,
  PRODUCT_TYPE_ZUNTA = 4,
  PRODUCT_TYPE_DREX = 5,
  PRODUCT_TYPE_SABRIX = 6,
  PRODUCT_TYPE_CDM = 7,
  PRODUCT_TYPE_TOTAL = 8,
};

// Runs the one action that the command line asks for: "-r" reads, "-w
// <product> <CONFIG_STRING>" writes, "-c" and "-g" run the station modes,
// anything else prints the usage text. Returns the exit status: always 0
// for "-r", "-w" and the usage text, that of DoCheck or DoGet for theirs,
// and 2, with one line on standard error and nothing on standard output,
// for "-c" or "-g" with another number of arguments.
int RunCommandLine(int argc, char** argv);

// Prints the usage text.
void ShowHelp();

// The identity as the read report reads it (ReadIdentity). The flag and
// the key are wiped when it ends.
struct IdentityRead {
  ~IdentityRead();
  unsigned char wifimac_bits[32];  // the Wi-Fi MAC address in its first 6
  unsigned char btmac_bits[32];    // the Bluetooth address in its first 6
  std::string sn;
  std::string flag;
  std::string key;
  uint32_t ver;
  // Every read succeeded and the stored version is not 0: the report says
  // "Read NVRAM Success".
  bool ok;
};

// Makes the read report's four reads, in its order, each whatever the
// earlier ones gave: Wi-Fi MAC address, Bluetooth address, product
// information, version. The addresses are zero where a read failed.
IdentityRead ReadIdentity();

// Reads the identity back (ReadIdentity) and prints the six report lines
// and "Read NVRAM Success\n" or "Read NVRAM Failed\n" (PrintReadReport).
void DoRead();
void PrintReadReport(const IdentityRead& id);

// How a write ended.
enum class WriteOutcome {
  kWritten,  // every write succeeded
  kFailed,   // the store failed a write
  kRefused,  // the string was refused: nothing written
  kStopped,  // `stop` said to stop between two writes
};

// The configuration string split and converted, and why it cannot be
// written (config_string.h).
struct ParsedConfig;
enum class ConfigFault;

// Checks `data` against the pattern of product `type` and, on a match,
// stores it; ends with one of the write status texts.
void DoWrite(PRODUCT_TYPE_T type, const char* data);
// DoWrite, and how it ended. `stop`, when given, is asked before each of
// the identity's writes (WriteParsed); nothing is printed after a stop.
WriteOutcome WriteChecked(PRODUCT_TYPE_T type, const char* data,
                          bool (*stop)());
// WriteChecked for fields that "-c"'s checks have passed (CheckConfigLine):
// prints what WriteChecked prints for their string, without a second
// search or split.
WriteOutcome WriteCheckedFields(PRODUCT_TYPE_T type, const ParsedConfig& parsed,
                                bool (*stop)());

// Splits a configuration string "sn,ver,btmac,wifimac,flag,key" and makes
// the identity writes. Returns true only when every write succeeded; prints
// "Parse Error\n" and writes nothing when a field is missing, an address has
// fewer than six groups or the version is not a number. A version outside
// 100001 to 999998 is printed and nothing is written. Never throws.
bool WriteNVRAM(PRODUCT_TYPE_T type, const char* data);
// WriteNVRAM's writes, for the string as ParseConfig gave it: kRefused where
// `fault` is one (printing what WriteNVRAM prints), kStopped when `stop`
// (when given), asked before each of the four writes, said so.
WriteOutcome WriteParsed(const ParsedConfig& parsed, ConfigFault fault,
                         bool (*stop)());

#endif  // NVRAM_HELPER_FRONT_END_H_

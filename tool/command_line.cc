// Command-line dispatch and the usage text.
#include <stdio.h>
#include <string.h>

#include <string>

#include "front_end.h"
#include "product_table.h"
#include "program_start.h"
#include "secret_wipe.h"
#include "station_modes.h"

namespace {

int StationUsage(const char* form) {
  static_cast<void>(
      fprintf(stderr, "nvram_helper: usage: nvram_helper %s\n", form));
  return 2;
}

}  // namespace

void ShowHelp() {
  // Every product word, in type order, between "<" and ">".
  static_cast<void>(fputs("-w <", stdout));
  const char* separator = "";
  for (const ProductDefinition& product : kProductTable) {
    static_cast<void>(printf("%s%s", separator, product.word));
    separator = "/";
  }
  static_cast<void>(
      fputs("> <CONFIG_STRING> : Write Config To NVRAM\n"
            "-r : Read Config From NVRAM\n",
            stdout));
}

int RunCommandLine(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "--version") == 0) {
    static_cast<void>(fputs(VersionText("nvram_helper").c_str(), stdout));
    return AnswerStatus(0);
  }
  if (argc == 2 && strcmp(argv[1], "-r") == 0) {
    DoRead();
    return 0;
  }
  PRODUCT_TYPE_T type;
  if (argc == 4 && strcmp(argv[1], "-w") == 0 &&
      ProductTypeFromWord(argv[2], &type)) {
    // "-": the configuration string from standard input.
    if (strcmp(argv[3], "-") == 0) {
      std::string line = ReadConfigLine();
      DoWrite(type, line.c_str());
      WipeString(&line);  // it holds the key
    } else {
      DoWrite(type, argv[3]);
    }
    return 0;
  }
  // The station modes answer a wrong number of arguments with one line on
  // standard error and status 2: their callers take standard output, or
  // the status, as the answer.
  if (argc >= 2 && strcmp(argv[1], "-c") == 0) {
    if (argc == 4) return DoCheck(argv[2], argv[3]);
    return StationUsage("-c <product> <CONFIG_STRING|->");
  }
  if (argc >= 2 && strcmp(argv[1], "-g") == 0) {
    if (argc == 3) return DoGet(argv[2]);
    return StationUsage("-g <field>");
  }
  // Every other shape, a product word that names no product included.
  ShowHelp();
  return 0;
}

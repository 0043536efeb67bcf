// The version operations of NVRamHelper. They keep a version in the 7-byte
// custom1 record in two overlaid forms: a number in its first byte and a
// text of at most 6 characters ended by a zero byte.
#include "mw/utils/NVRamHelper"

#include <stdlib.h>
#include <string.h>

#include "library_output.h"
#include "record_functions.h"

namespace kelo_middleware {
namespace {

constexpr size_t kVersionCapacity = sizeof(File_Custom1_Struct::Array);
// The text and its terminating zero must fit `Array`.
constexpr size_t kVersionTextMaxLength = kVersionCapacity - 1;
// A version text reads back successfully only at this length.
constexpr size_t kVersionTextReadLength = 6;
// The version byte holds no more than this.
constexpr unsigned int kVersionByteMax = 255;
constexpr int kVersionTextValueMax = 999999;

}  // namespace

unsigned int NVRamHelper::ReadVersion() {
  File_Custom1_Struct custom1_nvram{};
  if (!ReadCustom1Info(&custom1_nvram)) return 0;
  const unsigned int version =
      static_cast<unsigned char>(custom1_nvram.Array[0]);
  LibraryPrintf("custom1 info:%d\n", static_cast<int>(version));
  return version;
}

int NVRamHelper::WriteVersion(unsigned int version) {
  // Versions above 255 are refused rather than cut to their low byte, which
  // would store a different version.
  if (version == 0 || version > kVersionByteMax) return 0;
  File_Custom1_Struct custom1_nvram{};
  if (!ReadCustom1Info(&custom1_nvram)) return 0;
  custom1_nvram.Array[0] = static_cast<char>(version);
  return WriteCustom1Info(&custom1_nvram);
}

int NVRamHelper::ReadVersionStr(std::string& version) {
  File_Custom1_Struct custom1_nvram{};
  if (!ReadCustom1Info(&custom1_nvram)) return 0;
  // Other software may have left no zero byte: take at most the 7 bytes.
  const std::string text(custom1_nvram.Array,
                         strnlen(custom1_nvram.Array, kVersionCapacity));
  LibraryPrintf("custom1 info:%s\n", text.c_str());
  version = text;
  return text.size() >= kVersionTextReadLength ? 1 : 0;
}

int NVRamHelper::WriteVersionStr(const std::string& version) {
  const char* text = version.c_str();
  // The value as atoi() reads it; strtol() is atoi() with defined overflow.
  const int verint = static_cast<int>(strtol(text, nullptr, 10));
  const size_t verlen = strlen(text);
  // Reads like leftover debug output, but programs on the device parse it as
  // it has always been printed, without a line end: it stays.
  LibraryPrintf("str %s verint %d verlen %d", text, verint,
                static_cast<int>(verlen));
  if (verint == 0 || verint > kVersionTextValueMax) return 0;
  if (verlen > kVersionTextMaxLength) return 0;

  File_Custom1_Struct custom1_nvram{};
  if (!ReadCustom1Info(&custom1_nvram)) return 0;
  memset(custom1_nvram.Array, 0, sizeof(custom1_nvram.Array));
  memcpy(custom1_nvram.Array, text, verlen + 1);
  return WriteCustom1Info(&custom1_nvram);
}

}  // namespace kelo_middleware

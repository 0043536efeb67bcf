// Splitting a validated configuration string and the identity writes.
#include "mw/utils/NVRamHelper"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "front_end.h"
#include "station_modes.h"

using kelo_middleware::NVRamHelper;

namespace {

// A heap copy of a text for strtok_r to cut up, released with its owner.
using TokenCopy = std::unique_ptr<char, decltype(&free)>;

TokenCopy CopyForTokens(const char* text) {
  return TokenCopy(strdup(text), &free);
}

constexpr int kAddressGroups = 6;
// Information versions outside this window are not written.
constexpr uint32_t kVersionFirst = 100001;
constexpr uint32_t kVersionLast = 999998;

// Converts six colon-separated hexadecimal groups into six bytes, printing
// nothing. Consecutive colons count as one separator; each group keeps the
// low 8 bits of what strtol() makes of it, and groups after the sixth are
// ignored. Returns false when there are fewer than six groups.
bool ConvertMAC(const std::string& macStr, unsigned char* macBit) {
  TokenCopy tmpdata = CopyForTokens(macStr.c_str());
  if (!tmpdata) return false;
  char* saveptr = nullptr;
  int index = 0;
  for (char* token = strtok_r(tmpdata.get(), ":", &saveptr); token != nullptr;
       token = strtok_r(nullptr, ":", &saveptr)) {
    macBit[index] = static_cast<unsigned char>(strtol(token, nullptr, 16));
    if (++index == kAddressGroups) return true;
  }
  return false;
}

// As ConvertMAC, and echoes the six bytes as "xx:xx:xx:xx:xx:xx\n". Returns
// false, printing nothing, when there are fewer than six groups.
bool ParseMAC(const std::string& macStr, unsigned char* macBit) {
  if (!ConvertMAC(macStr, macBit)) return false;
  printf("%02x:%02x:%02x:%02x:%02x:%02x\n", macBit[0], macBit[1], macBit[2],
         macBit[3], macBit[4], macBit[5]);
  return true;
}

// Splits `data` into its six comma-separated fields. Consecutive commas
// count as one separator, so an empty field moves the later ones up; fields
// after the sixth are ignored.
bool SplitFields(const char* data, std::string* const fields[6]) {
  TokenCopy tmpdata = CopyForTokens(data);
  if (!tmpdata) return false;
  char* saveptr = nullptr;
  char* start = tmpdata.get();
  for (int i = 0; i < 6; ++i) {
    const char* token = strtok_r(start, ",", &saveptr);
    if (token == nullptr) return false;
    *fields[i] = token;
    start = nullptr;
  }
  return true;
}

// Converts the version field as std::stoul does in base 10, keeping the low
// 32 bits. Returns false when stoul would throw: no digits, or a value too
// large for an unsigned long.
bool ConvertVersion(const std::string& ver, uint32_t* verint) {
  try {
    *verint = static_cast<uint32_t>(std::stoul(ver, nullptr, 10));
    return true;
  } catch (const std::logic_error&) {
    return false;
  }
}

bool ParseError() {
  printf("Parse Error\n");
  return false;
}

}  // namespace

// `type` is unused: DoWrite has already checked `data` against the
// product's pattern, and every product's string splits the same way.
bool WriteNVRAM([[maybe_unused]] PRODUCT_TYPE_T type, const char* data) {
  unsigned char wifimac_bits[32];
  unsigned char btmac_bits[32];
  memset(wifimac_bits, 0, sizeof(wifimac_bits));
  memset(btmac_bits, 0, sizeof(btmac_bits));
  std::string sn, ver, btmac, wifimac, flag, key;

  std::string* const fields[6] = {&sn, &ver, &btmac, &wifimac, &flag, &key};
  const bool parseOk = SplitFields(data, fields);
  if (!parseOk) return ParseError();
  if (!ParseMAC(btmac, btmac_bits)) return ParseError();
  if (!ParseMAC(wifimac, wifimac_bits)) return ParseError();

  // Everything is checked before the first write, so a refused string never
  // leaves a half-written identity behind.
  uint32_t verint = 0;
  if (!ConvertVersion(ver, &verint)) return ParseError();
  if (verint < kVersionFirst || verint > kVersionLast) {
    printf("version:%u", verint);
    return false;
  }

  // The three identity writes run whatever their results.
  const int ret1 =
      NVRamHelper::WriteWifiMac(reinterpret_cast<char*>(wifimac_bits), 6);
  const int ret2 =
      NVRamHelper::WriteBtAddr(reinterpret_cast<char*>(btmac_bits), 6);
  const int ret3 = NVRamHelper::WriteInfo(sn, flag, key);
  printf("version:%u", verint);
  const int ret4 = NVRamHelper::WriteInfover(verint);
  return ret1 != 0 && ret2 != 0 && ret3 != 0 && ret4 != 0;
}

bool FieldsWouldBeWritten(const char* data, std::string* reason) {
  std::string sn, ver, btmac, wifimac, flag, key;
  std::string* const fields[6] = {&sn, &ver, &btmac, &wifimac, &flag, &key};
  unsigned char address_bits[kAddressGroups];
  uint32_t verint = 0;
  if (!SplitFields(data, fields) || !ConvertMAC(btmac, address_bits) ||
      !ConvertMAC(wifimac, address_bits) || !ConvertVersion(ver, &verint)) {
    *reason = "Parse Error";
    return false;
  }
  if (verint < kVersionFirst || verint > kVersionLast) {
    *reason = "version:" + std::to_string(verint) + " Out Of Range";
    return false;
  }
  return true;
}

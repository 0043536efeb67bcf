// Splitting a validated configuration string and the identity writes.
#include "mw/utils/NVRamHelper"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "front_end.h"
#include "station_modes.h"
#include "tool_output.h"

using kelo_middleware::NVRamHelper;

namespace {

// A heap copy of a text for strtok_r to cut up, released with its owner.
using TokenCopy = std::unique_ptr<char, decltype(&free)>;

TokenCopy CopyForTokens(const char* text) {
  return TokenCopy(strdup(text), &free);
}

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
    if (++index == kAddressSize) return true;
  }
  return false;
}

// Echoes an address's six bytes as "xx:xx:xx:xx:xx:xx\n".
void EchoMAC(const unsigned char* macBit) {
  ToolPrintf("%02x:%02x:%02x:%02x:%02x:%02x\n", macBit[0], macBit[1], macBit[2],
         macBit[3], macBit[4], macBit[5]);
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

WriteOutcome ParseError() {
  ToolPrintf("Parse Error\n");
  return WriteOutcome::kRefused;
}

}  // namespace

namespace {

ConfigFault SplitAndConvert(const char* data, ParsedConfig* parsed) {
  std::string ver;
  std::string* const fields[6] = {&parsed->sn,    &ver,
                                  &parsed->btmac, &parsed->wifimac,
                                  &parsed->flag,  &parsed->key};
  if (!SplitFields(data, fields)) return ConfigFault::kFieldCount;
  if (!ConvertMAC(parsed->btmac, parsed->bt)) return ConfigFault::kBtAddress;
  if (!ConvertMAC(parsed->wifimac, parsed->wifi)) {
    return ConfigFault::kWifiAddress;
  }
  if (!ConvertVersion(ver, &parsed->verint)) {
    return ConfigFault::kVersionNumber;
  }
  if (parsed->verint < kVersionFirst || parsed->verint > kVersionLast) {
    return ConfigFault::kVersionRange;
  }
  return ConfigFault::kNone;
}

}  // namespace

ConfigFault ParseConfig(const char* data, ParsedConfig* parsed) {
  // The last string that passed is remembered with its fields, so that the
  // write of a string its check has just passed splits it once.
  static auto* const last = new std::pair<std::string, ParsedConfig>();
  static bool have_last = false;
  if (have_last && last->first == data) {
    *parsed = last->second;
    return ConfigFault::kNone;
  }
  const ConfigFault fault = SplitAndConvert(data, parsed);
  if (fault == ConfigFault::kNone) {
    last->first = data;
    last->second = *parsed;
    have_last = true;
  }
  return fault;
}

// `type` is unused: DoWrite has already checked `data` against the
// product's pattern, and every product's string splits the same way.
// Everything is checked before the first write, so a refused string never
// leaves a half-written identity behind; what is printed is what the
// checks, made one after another, would print up to the first that fails.
bool WriteNVRAM(PRODUCT_TYPE_T type, const char* data) {
  return WriteIdentity(type, data, nullptr) == WriteOutcome::kWritten;
}

WriteOutcome WriteIdentity([[maybe_unused]] PRODUCT_TYPE_T type,
                           const char* data, bool (*stop)()) {
  ParsedConfig parsed;
  const ConfigFault fault = ParseConfig(data, &parsed);
  if (fault == ConfigFault::kFieldCount || fault == ConfigFault::kBtAddress) {
    return ParseError();
  }
  EchoMAC(parsed.bt);
  if (fault == ConfigFault::kWifiAddress) return ParseError();
  EchoMAC(parsed.wifi);
  if (fault == ConfigFault::kVersionNumber) return ParseError();
  if (fault == ConfigFault::kVersionRange) {
    ToolPrintf("version:%u", parsed.verint);
    return WriteOutcome::kRefused;
  }
  // A stop asked for is heeded between the writes, never inside one.
  const auto stopped = [stop] { return stop != nullptr && stop(); };

  // The three identity writes run whatever their results. Only the first
  // six bytes of an address are handed on.
  unsigned char wifimac_bits[32];
  unsigned char btmac_bits[32];
  memset(wifimac_bits, 0, sizeof(wifimac_bits));
  memset(btmac_bits, 0, sizeof(btmac_bits));
  memcpy(wifimac_bits, parsed.wifi, sizeof(parsed.wifi));
  memcpy(btmac_bits, parsed.bt, sizeof(parsed.bt));
  if (stopped()) return WriteOutcome::kStopped;
  const int ret1 =
      NVRamHelper::WriteWifiMac(reinterpret_cast<char*>(wifimac_bits), 6);
  if (stopped()) return WriteOutcome::kStopped;
  const int ret2 =
      NVRamHelper::WriteBtAddr(reinterpret_cast<char*>(btmac_bits), 6);
  if (stopped()) return WriteOutcome::kStopped;
  const int ret3 = NVRamHelper::WriteInfo(parsed.sn, parsed.flag, parsed.key);
  ToolPrintf("version:%u", parsed.verint);
  if (stopped()) return WriteOutcome::kStopped;
  const int ret4 = NVRamHelper::WriteInfover(parsed.verint);
  return ret1 != 0 && ret2 != 0 && ret3 != 0 && ret4 != 0
             ? WriteOutcome::kWritten
             : WriteOutcome::kFailed;
}

bool FieldsWouldBeWritten(const char* data, std::string* reason,
                          std::string* field) {
  ParsedConfig parsed;
  switch (ParseConfig(data, &parsed)) {
    case ConfigFault::kNone:
      return true;
    case ConfigFault::kFieldCount:
      *field = "field-count";
      break;
    case ConfigFault::kBtAddress:
      *field = "bt-address";
      break;
    case ConfigFault::kWifiAddress:
      *field = "wifi-address";
      break;
    case ConfigFault::kVersionNumber:
      *field = "version";
      break;
    case ConfigFault::kVersionRange:
      *field = "version";
      *reason = "version:" + std::to_string(parsed.verint) + " Out Of Range";
      return false;
  }
  *reason = "Parse Error";
  return false;
}

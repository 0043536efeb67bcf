// The identity writes of a configuration string split and converted.
#include "mw/utils/NVRamHelper"

#include <string.h>

#include "config_string.h"
#include "front_end.h"
#include "tool_output.h"

using kelo_middleware::NVRamHelper;

namespace {

// Echoes an address's six bytes as "xx:xx:xx:xx:xx:xx\n".
void EchoMAC(const unsigned char* macBit) {
  ToolPrintf("%s\n", AddressText(macBit).c_str());
}

WriteOutcome ParseError() {
  ToolPrintf("Parse Error\n");
  return WriteOutcome::kRefused;
}

}  // namespace

// `type` is unused: every product's string splits the same way.
bool WriteNVRAM([[maybe_unused]] PRODUCT_TYPE_T type, const char* data) {
  ParsedConfig parsed;
  const ConfigFault fault = ParseConfig(data, &parsed);
  return WriteParsed(parsed, fault, nullptr) == WriteOutcome::kWritten;
}

// Everything is checked before the first write, so a refused string never
// leaves a half-written identity behind; what is printed is what the
// checks, made one after another, would print up to the first that fails.
WriteOutcome WriteParsed(const ParsedConfig& parsed, ConfigFault fault,
                         bool (*stop)()) {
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

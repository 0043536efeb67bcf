// Fuzzes the read operations over arbitrary record bytes. Input: one
// control byte, then the product-information record (1024 bytes) and the
// custom1 record (7 bytes), zero-padded when the input is shorter. The
// control byte makes the store fail the read in one of the ways the record
// layer checks for, or not at all.
//
// Properties, besides ASan and UBSan finding nothing: ReadInfo prints
// exactly the stored text, returns 1 only when the text splits into
// serial number, flag and key that join back to it, and assigns nothing
// else; ReadVersionStr and ReadVersion print and return exactly the stored
// version; a failed record read prints its one diagnostic line, returns 0
// and assigns nothing; the read report runs to its status line.
#include "mw/utils/NVRamHelper"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "fake_record_platform.h"
#include "front_end.h"
#include "fuzz_support.h"
#include "records.h"

using kelo_middleware::NVRamHelper;

namespace {

nvram_fuzz::StdoutCapture* capture;

enum Failure { kNone, kOpen, kCount, kSize, kShortRead, kFailures };

// Makes every read-open of `lid` fail as `failure` says.
void Script(nvram_test::FakeRecordPlatform& platform, int lid, Failure failure,
            int short_count) {
  nvram_test::OpenScript& script = platform.read_script[lid];
  switch (failure) {
    case kOpen:
      script.fail_open = true;
      break;
    case kCount:
      script.rec_num = 2;
      break;
    case kSize:
      script.rec_size = static_cast<int>(platform.records[lid].size()) + 1;
      break;
    case kShortRead:
      script.read_result = short_count;
      break;
    default:
      break;
  }
}

// The diagnostic line of a failed read of the product information
// (checks 68, 72, 77, 82) or of custom1 (140, 144, 149, 154).
std::string Diagnostic(const char* function, const int checks[4],
                       Failure failure) {
  return std::string(function) + "," + std::to_string(checks[failure - 1]) +
         "\n";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  capture = new nvram_fuzz::StdoutCapture();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace nvram_test;
  std::string input(reinterpret_cast<const char*>(data), size);
  input.resize(1 + kInfoRecordSize + kCustom1RecordSize, '\0');
  const Failure failure =
      static_cast<Failure>(static_cast<uint8_t>(input[0]) % kFailures);
  const int short_count = static_cast<uint8_t>(input[0]) / kFailures % 7;
  const std::string product = input.substr(1, kInfoRecordSize);
  const std::string custom1 =
      input.substr(1 + kInfoRecordSize, kCustom1RecordSize);

  FakeRecordPlatform platform;
  platform.records[kInfoLid] = product;
  platform.records[kCustom1Lid] = custom1;
  platform.records[kWifiLid] = std::string(kWifiRecordSize, '\x11');
  platform.records[kBtLid] = std::string(kBtRecordSize, '\x22');
  Script(platform, kInfoLid, failure, short_count);
  Script(platform, kCustom1Lid, failure, short_count);
  const int product_checks[4] = {68, 72, 77, 82};
  const int custom1_checks[4] = {140, 144, 149, 154};

  // ReadInfo.
  const std::string text(
      product.c_str() + kInfoTextOffset,
      strnlen(product.c_str() + kInfoTextOffset, kInfoTextSize));
  std::string sn = "sn?", flag = "flag?", key = "key?";
  capture->Start();
  const int info = NVRamHelper::ReadInfo(sn, flag, key);
  std::string out = capture->Take();
  if (failure != kNone) {
    if (info != 0 || sn != "sn?" || flag != "flag?" || key != "key?" ||
        out != Diagnostic("ReadProductInfo", product_checks, failure)) {
      nvram_fuzz::Violated(
          "a failed ReadInfo prints its line and assigns nothing", out);
    }
  } else {
    if (out != "product info:" + text + "\n") {
      nvram_fuzz::Violated("ReadInfo prints the stored text", out);
    }
    const size_t first = text.find(':');
    const bool splits = text.size() >= 10 && first != std::string::npos &&
                        first != 0 &&
                        text.find(':', first + 1) != std::string::npos;
    if (info != (splits ? 1 : 0))
      nvram_fuzz::Violated("ReadInfo splits the text", text);
    if (info == 1 && (sn + ":" + flag + ":" + key != text || sn.empty() ||
                      sn.find(':') != std::string::npos ||
                      flag.find(':') != std::string::npos)) {
      nvram_fuzz::Violated("sn:flag:key joins back to the stored text", text);
    }
    if (info == 0 && (flag != "flag?" || key != "key?")) {
      nvram_fuzz::Violated("a text that does not split assigns no flag or key",
                           text);
    }
  }

  // ReadVersionStr and ReadVersion.
  const std::string version_text(custom1.c_str(),
                                 strnlen(custom1.c_str(), kCustom1RecordSize));
  std::string version = "version?";
  capture->Start();
  const int version_read = NVRamHelper::ReadVersionStr(version);
  out = capture->Take();
  if (failure != kNone) {
    if (version_read != 0 || version != "version?" ||
        out != Diagnostic("ReadCustom1Info", custom1_checks, failure)) {
      nvram_fuzz::Violated(
          "a failed ReadVersionStr prints its line and assigns nothing", out);
    }
  } else if (out != "custom1 info:" + version_text + "\n" ||
             version != version_text ||
             version_read != (version_text.size() >= 6 ? 1 : 0)) {
    nvram_fuzz::Violated("ReadVersionStr gives exactly the stored text", out);
  }
  capture->Start();
  const unsigned int version_byte = NVRamHelper::ReadVersion();
  out = capture->Take();
  const unsigned int stored_byte = static_cast<unsigned char>(custom1[0]);
  if (failure == kNone &&
      (version_byte != stored_byte ||
       out != "custom1 info:" + std::to_string(stored_byte) + "\n")) {
    nvram_fuzz::Violated("ReadVersion gives exactly the stored byte", out);
  }
  if (failure != kNone && version_byte != 0) {
    nvram_fuzz::Violated("a failed ReadVersion returns 0", out);
  }

  // The whole read report.
  capture->Start();
  DoRead();
  out = capture->Take();
  const char kSuccess[] = "Read NVRAM Success\n";
  const char kFailed[] = "Read NVRAM Failed\n";
  const bool ends_success = out.size() >= strlen(kSuccess) &&
                            out.compare(out.size() - strlen(kSuccess),
                                        strlen(kSuccess), kSuccess) == 0;
  const bool ends_failed =
      out.size() >= strlen(kFailed) &&
      out.compare(out.size() - strlen(kFailed), strlen(kFailed), kFailed) == 0;
  if (!ends_success && !ends_failed)
    nvram_fuzz::Violated("the read report ends with its status", out);
  if (ends_success && (failure != kNone || info != 1)) {
    nvram_fuzz::Violated("the read report succeeds only when every read does",
                         out);
  }
  return 0;
}

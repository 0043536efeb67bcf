// Fuzzes the write command: the first input byte picks the product type
// (its value modulo 8), the rest up to the first zero byte is the
// configuration string, as a command line would pass it. The records live
// in memory.
//
// Property: a string that matches its product's pattern (checked here by
// hand, independently of the tool's regular expression) is stored field for
// field, with the whole output as expected (unless its version lies outside
// 100001..999998: then it is printed and nothing is written); a string that
// does not match opens no record, leaves every record byte-identical and
// prints the mismatch line.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "expected_text.h"
#include "fake_record_platform.h"
#include "front_end.h"
#include "fuzz_support.h"
#include "nvram_lids.h"

namespace {

struct Head {
  const char* prefix;
  int min_digits;
  int max_digits;
  bool alnum;  // the serial number goes on in letters or digits, not digits
};

// Serial-number forms, by product type.
const Head kHeads[PRODUCT_TYPE_TOTAL] = {
    {"QD03", 12, 14, false},       {"QD04", 12, 12, false},
    {"QD06", 12, 14, false},       {"PW01", 12, 12, false},
    {"HM038410K27ZT", 7, 7, true}, {"47158", 13, 13, false},
    {"LB07", 12, 12, false},       {"CDM", 12, 14, false}};

static_assert(PRODUCT_TYPE_TOTAL == nvram_test::kProductCount,
              "one pattern per product");

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool IsAlnum(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The fields of a string that matches its product's pattern.
struct Fields {
  std::string sn;
  uint32_t version = 0;
  unsigned char bt[6] = {};
  unsigned char wifi[6] = {};
  std::string flag;
  std::string key;
};

int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

bool ParseAddress(const std::string& s, size_t* at, unsigned char* mac) {
  for (int i = 0; i < 6; ++i) {
    if (*at + 2 > s.size() || !IsHex(s[*at]) || !IsHex(s[*at + 1]))
      return false;
    mac[i] = static_cast<unsigned char>(HexValue(s[*at]) * 16 +
                                        HexValue(s[*at + 1]));
    *at += 2;
    if (i < 5) {
      if (*at >= s.size() || s[*at] != ':') return false;
      ++*at;
    }
  }
  return true;
}

bool TakeRun(const std::string& s, size_t* at, size_t count, std::string* out) {
  if (*at + count > s.size()) return false;
  for (size_t i = 0; i < count; ++i) {
    const char c = s[*at + i];
    if (!IsHex(c) && c != '-') return false;
  }
  *out = s.substr(*at, count);
  *at += count;
  return true;
}

bool Take(const std::string& s, size_t* at, char c) {
  if (*at >= s.size() || s[*at] != c) return false;
  ++*at;
  return true;
}

// Whether `s` matches the pattern of `type`; fills `fields` when it does.
bool Matches(PRODUCT_TYPE_T type, const std::string& s, Fields* fields) {
  const Head& head = kHeads[type];
  const size_t prefix = strlen(head.prefix);
  if (s.compare(0, prefix, head.prefix) != 0) return false;
  size_t at = prefix;
  int count = 0;
  while (at < s.size() && count < head.max_digits &&
         (head.alnum ? IsAlnum(s[at]) : IsDigit(s[at]))) {
    ++at;
    ++count;
  }
  if (count < head.min_digits) return false;
  fields->sn = s.substr(0, at);
  if (!Take(s, &at, ',')) return false;
  uint32_t version = 0;
  for (int i = 0; i < 6; ++i, ++at) {
    if (at >= s.size() || !IsDigit(s[at])) return false;
    version = version * 10 + static_cast<uint32_t>(s[at] - '0');
  }
  fields->version = version;
  if (!Take(s, &at, ',') || !ParseAddress(s, &at, fields->bt) ||
      !Take(s, &at, ',') || !ParseAddress(s, &at, fields->wifi) ||
      !Take(s, &at, ',') || !TakeRun(s, &at, 36, &fields->flag) ||
      !Take(s, &at, ',') || !TakeRun(s, &at, 72, &fields->key)) {
    return false;
  }
  return at == s.size();
}

std::string Mac(const unsigned char* m) {
  char text[32];
  snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1],
           m[2], m[3], m[4], m[5]);
  return text;
}

std::string Filler(size_t size, int seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>((seed + i) % 251 + 1);
  return bytes;
}

nvram_fuzz::StdoutCapture* capture;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  capture = new nvram_fuzz::StdoutCapture();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const PRODUCT_TYPE_T type =
      static_cast<PRODUCT_TYPE_T>(data[0] % PRODUCT_TYPE_TOTAL);
  const std::string config(
      reinterpret_cast<const char*>(data + 1),
      strnlen(reinterpret_cast<const char*>(data + 1), size - 1));

  nvram_test::FakeRecordPlatform platform;
  platform.records[AP_CFG_RDEB_FILE_WIFI_LID] = Filler(512, 1);
  platform.records[AP_CFG_RDEB_FILE_BT_ADDR_LID] = Filler(64, 2);
  platform.records[AP_CFG_REEB_PRODUCT_INFO_LID] = Filler(1024, 3);
  platform.records[AP_CFG_CUSTOM_FILE_CUSTOM1_LID] = Filler(7, 4);
  const std::map<int, std::string> before = platform.records;

  capture->Start();
  DoWrite(type, config.c_str());
  const std::string out = capture->Take();

  const std::string prefix =
      nvram_test::PatternText(type) + "unsigned int size 4";
  Fields fields;
  if (!Matches(type, config, &fields)) {
    if (out != prefix + "Regex Not Match, Write NVRAM Failed\n") {
      nvram_fuzz::Violated(
          "a string that does not match prints the mismatch line", out);
    }
    if (!platform.opens.empty() || platform.records != before) {
      nvram_fuzz::Violated(
          "a string that does not match leaves every record untouched", config);
    }
    return 0;
  }

  // A version outside 100001..999998 is printed and nothing is written.
  const bool in_window = fields.version >= 100001 && fields.version <= 999998;
  const std::string expected_out =
      prefix + Mac(fields.bt) + "\n" + Mac(fields.wifi) + "\n" +
      (in_window ? "write wifi mac:" + Mac(fields.wifi) : std::string()) +
      "version:" + std::to_string(fields.version) +
      (in_window ? "Write NVRAM Success\n" : "Write NVRAM Failed\n");
  if (out != expected_out) {
    nvram_fuzz::Violated("a matching string prints its write lines",
                         "input: " + config + "\noutput: " + out +
                             "\nexpected: " + expected_out);
  }
  std::map<int, std::string> expected = before;
  if (in_window) {
    memcpy(&expected[AP_CFG_RDEB_FILE_WIFI_LID][4], fields.wifi, 6);
    memcpy(&expected[AP_CFG_RDEB_FILE_BT_ADDR_LID][0], fields.bt, 6);
    std::string& product = expected[AP_CFG_REEB_PRODUCT_INFO_LID];
    const std::string text = fields.sn + ":" + fields.flag + ":" + fields.key;
    memset(&product[108], 0, 916);
    memcpy(&product[108], text.data(), text.size());
    for (int i = 0; i < 4; ++i)
      product[104 + i] = static_cast<char>(fields.version >> (8 * i));
  }
  if (platform.records != expected) {
    nvram_fuzz::Violated(in_window
                             ? "a matching string is stored field for field"
                             : "a version outside its window writes nothing",
                         config);
  }
  return 0;
}

// Fuzzes the write command: the input, up to its first zero byte, is a
// product word, one space and the configuration string, as a command line
// would pass them. The word is looked up as the command line looks it up, so
// a seed names the same product whatever products are added after it. The
// records live in memory.
//
// Property: the word selects the product the tests know by that word, or
// none when they know none (and then nothing runs); a string that matches its
// product's pattern (checked here by hand, independently of the tool's regular
// expression) is stored field for field, with the whole output as expected
// (unless its version lies outside 100001..999998: then it is printed and
// nothing is written); a string that does not match opens no record, leaves
// every record byte-identical and prints the mismatch line.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "expected_text.h"
#include "fake_record_platform.h"
#include "front_end.h"
#include "fuzz_support.h"
#include "product_table.h"
#include "records.h"
#include "serial_forms.h"

namespace {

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
  nvram_test::Address bt = {};
  nvram_test::Address wifi = {};
  std::string flag;
  std::string key;
};

int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

bool ParseAddress(const std::string& s, size_t* at, nvram_test::Address* mac) {
  for (size_t i = 0; i < mac->size(); ++i) {
    if (*at + 2 > s.size() || !IsHex(s[*at]) || !IsHex(s[*at + 1]))
      return false;
    (*mac)[i] =
        static_cast<uint8_t>(HexValue(s[*at]) * 16 + HexValue(s[*at + 1]));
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
  const nvram_fuzz::SerialForm& head = nvram_fuzz::kSerialForms[type];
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
  if (!Take(s, &at, ',') || !ParseAddress(s, &at, &fields->bt) ||
      !Take(s, &at, ',') || !ParseAddress(s, &at, &fields->wifi) ||
      !Take(s, &at, ',') || !TakeRun(s, &at, 36, &fields->flag) ||
      !Take(s, &at, ',') || !TakeRun(s, &at, 72, &fields->key)) {
    return false;
  }
  return at == s.size();
}

nvram_fuzz::StdoutCapture* capture;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  capture = new nvram_fuzz::StdoutCapture();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data),
                          strnlen(reinterpret_cast<const char*>(data), size));
  const size_t space = input.find(' ');
  if (space == std::string::npos) return 0;
  const std::string word = input.substr(0, space);
  const std::string config = input.substr(space + 1);

  int known = -1;
  for (int i = 0; i < nvram_test::kProductCount; ++i) {
    if (word == nvram_test::kProductWords[i]) known = i;
  }
  PRODUCT_TYPE_T type = PRODUCT_TYPE_TOTAL;
  const bool found = ProductTypeFromWord(word.c_str(), &type);
  if (found != (known >= 0) ||
      (found && type != static_cast<PRODUCT_TYPE_T>(known))) {
    nvram_fuzz::Violated("a word selects the product the tests know by it",
                         word);
  }
  if (!found) return 0;

  using namespace nvram_test;
  FakeRecordPlatform platform;
  platform.records[kWifiLid] = Filler(kWifiRecordSize, 1);
  platform.records[kBtLid] = Filler(kBtRecordSize, 2);
  platform.records[kInfoLid] = Filler(kInfoRecordSize, 3);
  platform.records[kCustom1Lid] = Filler(kCustom1RecordSize, 4);
  const std::map<int, std::string> before = platform.records;

  capture->Start();
  DoWrite(type, config.c_str());
  const std::string out = capture->Take();

  const std::string prefix = PatternText(type) + "unsigned int size 4";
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
      prefix + AddressText(fields.bt) + "\n" + AddressText(fields.wifi) + "\n" +
      (in_window ? "write wifi mac:" + AddressText(fields.wifi)
                 : std::string()) +
      "version:" + std::to_string(fields.version) +
      (in_window ? "Write NVRAM Success\n" : "Write NVRAM Failed\n");
  if (out != expected_out) {
    nvram_fuzz::Violated("a matching string prints its write lines",
                         "input: " + config + "\noutput: " + out +
                             "\nexpected: " + expected_out);
  }
  std::map<int, std::string> expected = before;
  if (in_window) {
    expected[kWifiLid] = WithWifiMac(expected[kWifiLid], fields.wifi);
    expected[kBtLid] = WithBtAddr(expected[kBtLid], fields.bt);
    expected[kInfoLid] = WithInfoVersion(
        WithInfoText(expected[kInfoLid],
                     fields.sn + ":" + fields.flag + ":" + fields.key),
        fields.version);
  }
  if (platform.records != expected) {
    nvram_fuzz::Violated(in_window
                             ? "a matching string is stored field for field"
                             : "a version outside its window writes nothing",
                         config);
  }
  return 0;
}

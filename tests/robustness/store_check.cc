/*
 * Judges store contents and printed reports against the field values that writes could have left.
 * FieldSets gathers the Wi-Fi address, Bluetooth address, text and version of the base and of each
 * added identity, so identities must be added before a check that may meet them. Fields are
 * matched one by one: an address from one identity beside the text of another passes.
 * CheckReadReport maps printed lines back to known fields and rebuilds the report from them, while
 * ReadReportOf predicts a report straight from record bytes.
 */
#include "store_check.h"

#include <stdio.h>
#include <string.h>

#include <vector>

#include "expected_output.h"

namespace nvram_test {
namespace {

// The fields a write owns, as bytes.
std::string InfoText(const std::string& info) {
  // Runs to the end of the record, so bytes after the text's terminating zero count as part of the
  // field.
  return info.substr(kInfoTextOffset);
}
std::string WifiMacBytes(const std::string& wifi) {
  return wifi.substr(kWifiMacOffset, kAddressSize);
}
std::string BtAddrBytes(const std::string& bt) {
  return bt.substr(kBtAddrOffset, kAddressSize);
}
std::string AddressTextOf(const std::string& bytes) {
  return AddressText(AddressAt(bytes, 0));
}

// `bytes` with [offset, offset + size) taken out.
std::string Without(const std::string& bytes, size_t offset, size_t size) {
  // Cutting 3 bytes at offset 2 from "abcdef" gives "abf". The cut must lie within `bytes`, or
  // substr throws.
  return bytes.substr(0, offset) + bytes.substr(offset + size);
}

}  // namespace

FieldSets::FieldSets(const Records& base) : base_(base) {
  wifi_.insert(WifiMacBytes(base.at(kWifiFile)));
  bt_.insert(BtAddrBytes(base.at(kBtFile)));
  text_.insert(InfoText(base.at(kInfoFile)));
  version_.insert(InfoVersionOf(base.at(kInfoFile)));
}

void FieldSets::Add(const Identity& id) {
  // Each identity is laid over the base, not over the one added before, so the order of Add calls
  // does not matter.
  const Records records = WithIdentity(base_, id);
  wifi_.insert(WifiMacBytes(records.at(kWifiFile)));
  bt_.insert(BtAddrBytes(records.at(kBtFile)));
  text_.insert(InfoText(records.at(kInfoFile)));
  version_.insert(InfoVersionOf(records.at(kInfoFile)));
}

std::string FieldSets::CheckRecord(const std::string& name,
                                   const std::string& bytes) const {
  auto base = base_.find(name);
  if (base == base_.end()) return name + ": not a record file";
  // Checked before any field is cut out: with the base's length, the offsets that fit the base fit
  // here too.
  if (bytes.size() != base->second.size()) {
    return name + ": " + std::to_string(bytes.size()) + " bytes, not " +
           std::to_string(base->second.size());
  }
  if (name == kWifiFile) {
    if (Without(bytes, kWifiMacOffset, kAddressSize) !=
        Without(base->second, kWifiMacOffset, kAddressSize))
      return name + ": a byte outside the MAC address changed";
    if (!wifi_.count(WifiMacBytes(bytes)))
      return name + ": unknown MAC address";
  } else if (name == kBtFile) {
    if (Without(bytes, kBtAddrOffset, kAddressSize) !=
        Without(base->second, kBtAddrOffset, kAddressSize))
      return name + ": a byte outside the address changed";
    if (!bt_.count(BtAddrBytes(bytes))) return name + ": unknown address";
  } else if (name == kInfoFile) {
    if (bytes.substr(0, kInfoVersionOffset) !=
        base->second.substr(0, kInfoVersionOffset))
      return name + ": a byte before the version changed";
    if (!version_.count(InfoVersionOf(bytes)))
      return name + ": unknown version";
    if (!text_.count(InfoText(bytes))) return name + ": unknown text";
  } else if (bytes != base->second) {
    // No identity field lives in the remaining records, so they must equal the base byte for byte.
    return name + ": changed";
  }
  return "";
}

// The identity a store with these fields holds: the text split at its
// first two colons.
Identity IdentityOf(const std::string& wifi, const std::string& bt,
                    const std::string& info_text, uint32_t version) {
  const size_t first = info_text.find(':');
  const size_t second = info_text.find(':', first + 1);
  Identity id;
  id.sn = info_text.substr(0, first);
  id.flag = info_text.substr(first + 1, second - first - 1);
  // Later colons stay in the key: "A:B:C:D" gives sn "A", flag "B" and key "C:D".
  id.key = info_text.substr(second + 1);
  id.version = version;
  // `bt` and `wifi` are bare address fields, not whole records, hence offset 0.
  id.bt = AddressAt(bt, 0);
  id.wifi = AddressAt(wifi, 0);
  return id;
}

std::string FieldSets::CheckReadReport(const std::string& out) const {
  const std::string bad = "read report made of unknown or torn fields:\n" + out;
  std::vector<std::string> lines;
  for (size_t at = 0; at < out.size();) {
    const size_t end = out.find('\n', at);
    // A last line without its newline means the report was cut short.
    if (end == std::string::npos) return bad;
    lines.push_back(out.substr(at, end - at));
    at = end + 1;
  }
  if (lines.size() != 9) return bad;
  auto after = [&](size_t line, const std::string& label) -> std::string {
    // Marks a missing label. An empty string would not do: it would match a known text that starts
    // with a zero byte.
    if (lines[line].compare(0, label.size(), label) != 0) return "\x01";
    return lines[line].substr(label.size());
  };
  const std::string info = after(0, "product info:");
  const std::string ver = after(1, "info ver:");
  const std::string bt = after(4, "BTMAC: ");
  const std::string wifi = after(5, "WIFIMAC: ");
  std::string info_found, bt_found, wifi_found;
  uint32_t version_found = 0;
  bool have_info = false, have_version = false;
  for (const std::string& text : text_) {
    // The report shows the text only up to its first zero byte, while the set holds it with
    // everything after. A matching text may be empty, so a flag records the match.
    if (std::string(text.c_str()) == info) info_found = info, have_info = true;
  }
  for (const uint32_t version : version_) {
    // Versions are printed signed: 0xFFFFFFFF appears as "-1". Zero is a possible version, hence
    // the separate flag.
    if (std::to_string(static_cast<int>(version)) == ver) {
      version_found = version;
      have_version = true;
    }
  }
  for (const std::string& b : bt_) {
    if (AddressTextOf(b) == bt) bt_found = b;
  }
  for (const std::string& w : wifi_) {
    if (AddressTextOf(w) == wifi) wifi_found = w;
  }
  if (!have_info || !have_version || bt_found.empty() || wifi_found.empty())
    return bad;
  // The SN, ver, FLAG, KEY and result lines were not looked up above; comparing the whole report
  // ties them to the same text and version.
  if (out !=
      ReadReport(IdentityOf(wifi_found, bt_found, info_found, version_found)))
    return bad;
  return "";
}

std::string ReadReportOf(const Records& records) {
  const std::string& info = records.at(kInfoFile);
  // strnlen keeps the text within its field when no zero byte ends it.
  const std::string text(
      info.c_str() + kInfoTextOffset,
      strnlen(info.c_str() + kInfoTextOffset, kInfoTextSize));
  const uint32_t version = InfoVersionOf(info);
  std::string sn, flag, key;
  bool info_read = false;
  const size_t first = text.find(':');
  // A text under 10 characters, such as "a:b:c", is not split at all, and SN, FLAG and KEY print
  // empty.
  if (text.size() >= 10 && first != std::string::npos && first != 0) {
    // Set before the second colon is sought: "1234567890:x" still prints its SN, but with empty
    // FLAG and KEY and a failed result.
    sn = text.substr(0, first);
    const size_t second = text.find(':', first + 1);
    if (second != std::string::npos) {
      flag = text.substr(first + 1, second - first - 1);
      key = text.substr(second + 1);
      info_read = true;
    }
  }
  const std::string ver = std::to_string(static_cast<int>(version));
  return "product info:" + text + "\n" + "info ver:" + ver + "\n" +
         "SN: " + sn + "\n" + "ver: " + ver + "\n" + "BTMAC: " +
         AddressText(AddressAt(records.at(kBtFile), kBtAddrOffset)) + "\n" +
         "WIFIMAC: " +
         AddressText(AddressAt(records.at(kWifiFile), kWifiMacOffset)) + "\n" +
         "FLAG: " + flag + "\n" + "KEY: " + key + "\n" +
         (info_read && version != 0 ? "Read NVRAM Success\n"
                                    : "Read NVRAM Failed\n");
}

}  // namespace nvram_test

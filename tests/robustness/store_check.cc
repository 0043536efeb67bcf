#include "store_check.h"

#include <stdio.h>
#include <string.h>

#include <vector>

namespace nvram_test {
namespace {

std::string Reserved(const std::string& product) { return product.substr(108); }
std::string VersionBytes(const std::string& product) {
  return product.substr(104, 4);
}
uint32_t VersionOf(const std::string& bytes) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  }
  return value;
}
std::string MacText(const std::string& mac) {
  char text[32];
  const unsigned char* m = reinterpret_cast<const unsigned char*>(mac.data());
  snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1],
           m[2], m[3], m[4], m[5]);
  return text;
}

// `bytes` with [offset, offset + size) taken out.
std::string Without(const std::string& bytes, size_t offset, size_t size) {
  return bytes.substr(0, offset) + bytes.substr(offset + size);
}

}  // namespace

FieldSets::FieldSets(const Records& base) : base_(base) {
  wifi_.insert(base.at(kWifiFile).substr(4, 6));
  bt_.insert(base.at(kBtFile).substr(0, 6));
  text_.insert(Reserved(base.at(kProductFile)));
  version_.insert(VersionBytes(base.at(kProductFile)));
}

void FieldSets::Add(const Identity& id) {
  const Records records = WithIdentity(base_, id);
  wifi_.insert(records.at(kWifiFile).substr(4, 6));
  bt_.insert(records.at(kBtFile).substr(0, 6));
  text_.insert(Reserved(records.at(kProductFile)));
  version_.insert(VersionBytes(records.at(kProductFile)));
}

std::string FieldSets::CheckRecord(const std::string& name,
                                   const std::string& bytes) const {
  auto base = base_.find(name);
  if (base == base_.end()) return name + ": not a record file";
  if (bytes.size() != base->second.size()) {
    return name + ": " + std::to_string(bytes.size()) + " bytes, not " +
           std::to_string(base->second.size());
  }
  if (name == kWifiFile) {
    if (Without(bytes, 4, 6) != Without(base->second, 4, 6))
      return name + ": a byte outside the MAC address changed";
    if (!wifi_.count(bytes.substr(4, 6))) return name + ": unknown MAC address";
  } else if (name == kBtFile) {
    if (Without(bytes, 0, 6) != Without(base->second, 0, 6))
      return name + ": a byte outside the address changed";
    if (!bt_.count(bytes.substr(0, 6))) return name + ": unknown address";
  } else if (name == kProductFile) {
    if (bytes.substr(0, 104) != base->second.substr(0, 104))
      return name + ": a byte before the version changed";
    if (!version_.count(VersionBytes(bytes))) return name + ": unknown version";
    if (!text_.count(Reserved(bytes))) return name + ": unknown text";
  } else if (bytes != base->second) {
    return name + ": changed";
  }
  return "";
}

std::string ReadReport(const std::string& wifi, const std::string& bt,
                       const std::string& info_text, uint32_t version) {
  const size_t first = info_text.find(':');
  const size_t second = info_text.find(':', first + 1);
  const std::string sn = info_text.substr(0, first);
  const std::string flag = info_text.substr(first + 1, second - first - 1);
  const std::string key = info_text.substr(second + 1);
  const std::string ver = std::to_string(static_cast<int>(version));
  return "product info:" + info_text + "\n" + "info ver:" + ver + "\n" +
         "SN: " + sn + "\n" + "ver: " + ver + "\n" + "BTMAC: " + MacText(bt) +
         "\n" + "WIFIMAC: " + MacText(wifi) + "\n" + "FLAG: " + flag + "\n" +
         "KEY: " + key + "\n" + "Read NVRAM Success\n";
}

std::string FieldSets::CheckReadReport(const std::string& out) const {
  const std::string bad = "read report made of unknown or torn fields:\n" + out;
  std::vector<std::string> lines;
  for (size_t at = 0; at < out.size();) {
    const size_t end = out.find('\n', at);
    if (end == std::string::npos) return bad;
    lines.push_back(out.substr(at, end - at));
    at = end + 1;
  }
  if (lines.size() != 9) return bad;
  auto after = [&](size_t line, const std::string& label) -> std::string {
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
    if (std::string(text.c_str()) == info) info_found = info, have_info = true;
  }
  for (const std::string& v : version_) {
    if (std::to_string(static_cast<int>(VersionOf(v))) == ver) {
      version_found = VersionOf(v);
      have_version = true;
    }
  }
  for (const std::string& b : bt_) {
    if (MacText(b) == bt) bt_found = b;
  }
  for (const std::string& w : wifi_) {
    if (MacText(w) == wifi) wifi_found = w;
  }
  if (!have_info || !have_version || bt_found.empty() || wifi_found.empty())
    return bad;
  if (out != ReadReport(wifi_found, bt_found, info_found, version_found))
    return bad;
  return "";
}

std::string ReadReportOf(const Records& records) {
  const std::string& product = records.at(kProductFile);
  const std::string text(product.c_str() + 108,
                         strnlen(product.c_str() + 108, 916));
  const uint32_t version = VersionOf(VersionBytes(product));
  std::string sn, flag, key;
  bool info_read = false;
  const size_t first = text.find(':');
  if (text.size() >= 10 && first != std::string::npos && first != 0) {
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
         "SN: " + sn + "\n" + "ver: " + ver + "\n" +
         "BTMAC: " + MacText(records.at(kBtFile).substr(0, 6)) + "\n" +
         "WIFIMAC: " + MacText(records.at(kWifiFile).substr(4, 6)) + "\n" +
         "FLAG: " + flag + "\n" + "KEY: " + key + "\n" +
         (info_read && version != 0 ? "Read NVRAM Success\n"
                                    : "Read NVRAM Failed\n");
}

}  // namespace nvram_test

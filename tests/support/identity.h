// A device identity as the tests write it: the product, and the values a
// write stores (serial number, information version, both addresses, flag
// and key). Its configuration string is built from the values; tests that
// send other text (upper-case hexadecimal, a field too long or left out)
// change the fields of the string, not the identity.
#ifndef NVRAM_TESTS_IDENTITY_H_
#define NVRAM_TESTS_IDENTITY_H_

#include <stdint.h>

#include <string>

#include "front_end.h"
#include "records.h"

namespace nvram_test {

// The six fields of a configuration string, as text.
struct ConfigFields {
  std::string sn;
  std::string ver;
  std::string bt;
  std::string wifi;
  std::string flag;
  std::string key;

  // "sn,ver,bt,wifi,flag,key".
  std::string Joined() const;
};

struct Identity {
  PRODUCT_TYPE_T type = PRODUCT_TYPE_CDM;
  std::string sn;
  uint32_t version = 0;
  Address bt = {};
  Address wifi = {};
  std::string flag;  // 36 characters
  std::string key;   // 72 characters

  // The product's command-line word.
  std::string ProductWord() const;
  // The fields as a station sends them: addresses in lower case, the
  // version in six digits.
  ConfigFields Fields() const;
  std::string ConfigString() const { return Fields().Joined(); }
  // What the product-information record holds: "sn:flag:key".
  std::string InfoText() const { return sn + ":" + flag + ":" + key; }
};

// A distinct, valid identity of product `type` for every seed.
Identity MakeIdentity(int seed, PRODUCT_TYPE_T type = PRODUCT_TYPE_CDM);

// The product-information record after a write of `id`, from its bytes
// before: every byte the write does not own keeps its value. Only the text
// written (WriteInfo), or the text and the version.
inline std::string InfoRecordWithText(const std::string& record,
                                      const Identity& id) {
  return WithInfoText(record, id.InfoText());
}
inline std::string InfoRecordWith(const std::string& record,
                                  const Identity& id) {
  return WithInfoVersion(InfoRecordWithText(record, id), id.version);
}

}  // namespace nvram_test

#endif  // NVRAM_TESTS_IDENTITY_H_
